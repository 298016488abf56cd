// Counts the datagrams that reach a loopback port the counter binds, for
// tests that send traps and only need to know how many arrived. countSoFar()
// tells how many arrived before it was called, without a fixed wait.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "support/Process.h"
#include "support/WaitUntil.h"

namespace agenttest {

class DatagramCounter {
public:
    DatagramCounter() {
        fd = gwtest::openLoopbackUdp(&port);
        int size = 4 << 20;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
        reader = std::thread([this] {
            char buffer[2048];
            while (!done) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 100) <= 0) continue;
                const ssize_t length = recv(fd, buffer, sizeof(buffer), 0);
                if (length == 1 && buffer[0] == kMarker) {
                    ++markersSeen;
                } else if (length > 0) {
                    ++count;
                }
            }
        });
    }
    ~DatagramCounter() {
        done = true;
        reader.join();
        close(fd);
    }
    // Sends a one-byte marker (no SNMP message is that short) and waits
    // until it has been read: loopback keeps the order, so every datagram
    // sent before this call is counted by then. -1 when the marker is lost.
    int countSoFar() {
        const int sender = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        const bool sent =
            sendto(sender, &kMarker, 1, 0, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 1;
        close(sender);
        if (!sent) return -1;
        const int expected = ++markersSent;
        return gwtest::waitUntil([&] { return markersSeen >= expected; }) ? count.load() : -1;
    }

    unsigned short port = 0;
    std::atomic<int> count{0};

private:
    static constexpr char kMarker = 'm';
    int markersSent = 0;
    std::atomic<int> markersSeen{0};
    int fd;
    std::atomic<bool> done{false};
    std::thread reader;
};

}  // namespace agenttest
