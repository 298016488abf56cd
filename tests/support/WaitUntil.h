// Waiting for a condition in a test: poll until it holds or a deadline has
// passed. Tests wait for what they expect to happen, never for a fixed time,
// and never without a deadline; give a limit many times the usual duration,
// as a loaded machine or a sanitizer build is many times slower.
#pragma once

#include <chrono>
#include <thread>

namespace gwtest {

// Many times the usual wait for something a test triggers itself.
constexpr std::chrono::milliseconds kPatience{30000};

// True as soon as done() holds; false when it still does not hold once
// limit has passed.
template <typename Predicate>
bool waitUntil(Predicate done, std::chrono::milliseconds limit = kPatience,
               std::chrono::milliseconds poll = std::chrono::milliseconds(5)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) {
            return done();
        }
        std::this_thread::sleep_for(poll);
    }
    return true;
}

}  // namespace gwtest
