// When traps arrive, for end-to-end checks of their pacing that snmptrapd
// (TrapCatcher), whose clock shows whole seconds, cannot make: a UDP socket
// bound to one port on every address of another process's network
// namespace (a sandbox's), keeping each datagram with the time the kernel
// received it (SO_TIMESTAMPNS), so a busy test process cannot move the
// times. It decodes nothing: a test picks its traps by bytes they carry
// (a text value, say). Stopped on destruction. Not thread-safe: use it from
// the test's thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace gwtest {

class TrapArrivals {
public:
    TrapArrivals(pid_t namespacePid, int port);
    ~TrapArrivals();
    TrapArrivals(const TrapArrivals&) = delete;
    TrapArrivals& operator=(const TrapArrivals&) = delete;

    // Binds the port inside the namespace (refused when it is the test's
    // own) and starts receiving. False when that failed.
    bool start();
    void stop();

    // The arrival times (the kernel's real-time clock) of the datagrams
    // whose bytes contain `marker`, in the order they arrived.
    std::vector<std::chrono::nanoseconds> arrivalsOf(const std::string& marker) const;
    // Polls until `count` such datagrams have arrived, at most timeoutMs.
    bool waitFor(const std::string& marker, size_t count, int timeoutMs) const;

private:
    const pid_t targetPid;
    const int listenPort;
    std::thread reader;
    std::atomic<bool> running{false};
    mutable std::mutex lock;
    std::vector<std::pair<std::chrono::nanoseconds, std::string>> received;  // guarded by lock

    // The reader thread: enters the namespace, binds, reports through
    // `bound`, then receives until stopped.
    void receive(std::atomic<int>* bound);
};

}  // namespace gwtest
