// A peer that never answers: a UDP socket on loopback that counts the
// datagrams it receives.
#pragma once

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "support/Process.h"

namespace remotetest {

// A UDP socket on loopback that counts the datagrams it receives and
// answers none.
class SilentPeer {
public:
    SilentPeer() {
        fd = gwtest::openLoopbackUdp(&port);
        // The reader looks at the stop flag at least every 100 ms.
        timeval wait{0, 100000};
        ready = fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait)) == 0;
        if (!ready) {
            return;
        }
        reader = std::thread([this] {
            char buffer[2048];
            while (!stopping) {
                if (recv(fd, buffer, sizeof(buffer), 0) > 0) {
                    ++received;
                }
            }
        });
    }
    ~SilentPeer() {
        stopping = true;
        if (reader.joinable()) {
            reader.join();
        }
        if (fd >= 0) {
            ::close(fd);
        }
    }

    bool ready = false;
    unsigned short port = 0;
    std::atomic<int> received{0};

private:
    int fd = -1;
    std::atomic<bool> stopping{false};
    std::thread reader;
};

}  // namespace remotetest
