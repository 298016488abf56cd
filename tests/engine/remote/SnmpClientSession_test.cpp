// The synchronous client session against a peer that never answers: a
// request ends only once every retry has gone out and the last one timed
// out, so no request outlives the call that made it.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "engine/remote/NetSnmpTestSetup.h"
#include "engine/remote/SnmpClientSession.h"
#include "support/Process.h"
#include "support/WaitUntil.h"

namespace {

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

TEST(SnmpClientSession, ARequestToASilentPeerEndsOnlyAfterItsLastRetry) {
    enginetest::initNetSnmpOnce();
    const oid name[] = {1, 3, 6, 1, 2, 1, 1, 5, 0};
    for (const int retries : {0, 1, 3}) {
        SCOPED_TRACE(std::to_string(retries) + " retries");
        SilentPeer peer;
        ASSERT_TRUE(peer.ready);
        SnmpClientSession session;
        ASSERT_TRUE(session.open("127.0.0.1", peer.port, "wicket", 200, retries));
        SnmpClientSession::Value value;
        EXPECT_FALSE(session.get(name, sizeof(name) / sizeof(name[0]), value));
        // The request and every retry were sent before the call returned,
        // and none is sent after it: nothing of it is left in the session.
        const int sent = retries + 1;
        EXPECT_TRUE(gwtest::waitUntil([&] { return peer.received >= sent; }));
        EXPECT_EQ(peer.received, sent);
        // A second request on the same session goes out once more, whole.
        EXPECT_FALSE(session.get(name, sizeof(name) / sizeof(name[0]), value));
        EXPECT_TRUE(gwtest::waitUntil([&] { return peer.received >= 2 * sent; }));
        EXPECT_EQ(peer.received, 2 * sent);
        EXPECT_TRUE(session.isOpen());
    }
}

}  // namespace
