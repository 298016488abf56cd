// Absolute deadlines for timed waits. Condition waits use the monotonic
// clock, so that a step of the wall clock neither shortens nor stretches them.
#pragma once

#include <ctime>

namespace deadline {

// The time of `clock` now (fraction of the second included) plus ms
// milliseconds.
inline timespec after(clockid_t clock, unsigned int ms) {
    timespec ts;
    clock_gettime(clock, &ts);
    ts.tv_sec += ms / 1000;
    ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

inline timespec monotonicAfter(unsigned int ms) { return after(CLOCK_MONOTONIC, ms); }

// For pthread_mutex_timedlock, which only takes the wall clock (its
// monotonic variant is not understood by ThreadSanitizer).
inline timespec realtimeAfter(unsigned int ms) { return after(CLOCK_REALTIME, ms); }

}  // namespace deadline
