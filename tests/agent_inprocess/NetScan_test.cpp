// Network discovery probes against the running agent inside the test's
// network namespace: the refusals, and a whole scan of a few silent
// loopback addresses.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "agent_inprocess/AgentFixture.h"
#include "engine/NetDiscoveryProgress.h"
#include "engine/NetScan.h"

namespace {

// The agent in this process has no engine settings loaded, so it answers
// engine type 0: an agent, but no engine to mirror.
TEST(NetScanProbe, AnAgentWithoutAnEngineTypeIsNoFind) {
    CNetScan scan;
    CNetScanThread worker(&scan);
    const unsigned int port = agenttest::agentPort();
    NetDiscoveryProgress::instance()->Start(5);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(worker.scanForRemoteDevice("127.0.0.1", port, "wicket"));
    // An unanswered probe takes its whole second; an answer comes long before.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900)) << "it answered";
    // Another community gets no answer: no find, after the probe's second.
    EXPECT_FALSE(worker.scanForRemoteDevice("127.0.0.1", port, "no-such-community"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(NetDiscoveryProgress::instance()->GetCounters().countFound, 0u);
}

TEST(NetScanProbe, AWholeScanCountsEveryAddress) {
    CNetScan scan;
    const auto start = std::chrono::steady_clock::now();
    // Three silent addresses: every probe goes unanswered (or refused).
    ASSERT_TRUE(scan.discoverRemoteDevices("wicket", "127.0.0.2-4", 0));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    const NetDiscoveryProgress::Counters counters = NetDiscoveryProgress::instance()->GetCounters();
    EXPECT_EQ(counters.status, NETDISCOVERY_COMPLETED);
    EXPECT_EQ(counters.count, 3u);
    EXPECT_EQ(counters.countScanned, 3u);
    EXPECT_EQ(counters.countFound, 0u);
    EXPECT_FALSE(scan.hasWork());
}

}  // namespace
