/*
 * Records UDP datagrams that arrive on a port inside a sandbox's network namespace, each with the
 * kernel's receive time. start launches a reader thread that enters the namespace, binds there and
 * reports the result through an atomic start waits on. The reader appends (time, bytes) pairs
 * under the mutex that arrivalsOf and waitFor also take. stop clears running and joins the reader,
 * and the destructor calls stop.
 */
#include "support/TrapArrivals.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>

#include "support/Namespaces.h"
#include "support/WaitUntil.h"

namespace gwtest {

TrapArrivals::TrapArrivals(pid_t namespacePid, int port) : targetPid(namespacePid), listenPort(port) {}

TrapArrivals::~TrapArrivals() { stop(); }

bool TrapArrivals::start() {
    // A second start while the reader still runs returns false and leaves that reader alone.
    if (reader.joinable() || !hasPrivateNamespaces(targetPid)) return false;
    // 0 while binding, 1 bound, -1 failed.
    std::atomic<int> bound{0};
    // Set before the thread starts so its loop does not end at once.
    running = true;
    reader = std::thread([this, &bound] { receive(&bound); });
    const bool settled = waitUntil([&bound] { return bound != 0; }, kPatience, std::chrono::milliseconds(1));
    if (!settled || bound < 0) {
        stop();
        return false;
    }
    return true;
}

void TrapArrivals::stop() {
    running = false;
    if (reader.joinable()) reader.join();
}

void TrapArrivals::receive(std::atomic<int>* bound) {
    // Only this thread enters the sandbox's network namespace: the socket
    // it makes there stays there.
    const std::string path = "/proc/" + std::to_string(targetPid) + "/ns/net";
    const int ns = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // setns moves only this thread; the test's thread keeps its own network namespace.
    const bool entered = ns >= 0 && setns(ns, CLONE_NEWNET) == 0;
    if (ns >= 0) close(ns);
    const int fd = entered ? socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0) : -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(listenPort));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    const int on = 1;
    // SO_TIMESTAMPNS asks for the receive time as a control message; the 100 ms receive timeout
    // lets the loop notice running going false, so stop can take about that long.
    timeval wait{0, 100000};
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on)) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait)) != 0 ||
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        if (fd >= 0) close(fd);
        *bound = -1;
        return;
    }
    *bound = 1;
    while (running) {
        // 65536 bytes hold any UDP payload, so datagrams are kept whole.
        char bytes[65536];
        char control[CMSG_SPACE(sizeof(timespec))];
        iovec part{bytes, sizeof(bytes)};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        const ssize_t got = recvmsg(fd, &message, 0);
        // Includes the timeout when nothing arrived; the loop goes back to check running.
        if (got < 0) continue;
        // Stays zero when no timestamp came with the datagram; otherwise wall-clock time since the
        // epoch.
        std::chrono::nanoseconds at{0};
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_TIMESTAMPNS) {
                timespec stamp;
                std::memcpy(&stamp, CMSG_DATA(header), sizeof(stamp));
                at = std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec);
            }
        }
        std::lock_guard<std::mutex> guard(lock);
        received.emplace_back(at, std::string(bytes, static_cast<size_t>(got)));
    }
    close(fd);
}

// The marker is a plain substring of the raw datagram, so an empty marker matches every datagram;
// times come in arrival order.
std::vector<std::chrono::nanoseconds> TrapArrivals::arrivalsOf(const std::string& marker) const {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<std::chrono::nanoseconds> times;
    for (const auto& datagram : received) {
        if (datagram.second.find(marker) != std::string::npos) times.push_back(datagram.first);
    }
    return times;
}

bool TrapArrivals::waitFor(const std::string& marker, size_t count, int timeoutMs) const {
    // Checks every 20 ms; a count of 0 is met at once.
    return waitUntil([&] { return arrivalsOf(marker).size() >= count; }, std::chrono::milliseconds(timeoutMs),
                     std::chrono::milliseconds(20));
}

}  // namespace gwtest
