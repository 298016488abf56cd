// Counts the datagrams that reach a loopback port the counter binds, for
// tests that send traps and only need to know how many arrived.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "support/Process.h"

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
                if (poll(&p, 1, 100) > 0 && recv(fd, buffer, sizeof(buffer), 0) > 0) ++count;
            }
        });
    }
    ~DatagramCounter() {
        done = true;
        reader.join();
        close(fd);
    }
    unsigned short port = 0;
    std::atomic<int> count{0};

private:
    int fd;
    std::atomic<bool> done{false};
    std::thread reader;
};

}  // namespace agenttest
