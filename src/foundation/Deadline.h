// Absolute deadlines for timed waits, on the monotonic clock so that a step
// of the wall clock neither shortens nor stretches a wait.
#pragma once

#include <ctime>

namespace deadline {

// The monotonic time now plus ms milliseconds.
inline timespec monotonicAfter(unsigned int ms) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += ms / 1000;
    ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

}  // namespace deadline
