// The synchronous client session against a peer that never answers: a
// request ends only once every retry has gone out and the last one timed
// out, so no request outlives the call that made it.
#include <gtest/gtest.h>

#include <string>

#include "engine/remote/NetSnmpTestSetup.h"
#include "engine/remote/SilentPeer.h"
#include "engine/remote/SnmpClientSession.h"
#include "support/WaitUntil.h"

namespace {

using remotetest::SilentPeer;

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
