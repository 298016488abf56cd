// Network discovery probes against the running agent inside the test's
// network namespace: the refusals, and a whole scan of a few silent
// loopback addresses.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "agent_inprocess/AgentFixture.h"
#include "engine/remote/NetDiscoveryProgress.h"
#include "engine/remote/NetScan.h"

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

// A scan whose first `failing` workers cannot be started.
class FailingStartScan : public CNetScan {
public:
    explicit FailingStartScan(uint32_t failing) : failing(failing) {}

protected:
    BOOL startWorker(CNetScanThread* worker) override {
        if (attempts++ < failing) {
            return FALSE;
        }
        return CNetScan::startWorker(worker);
    }

private:
    uint32_t failing;
    uint32_t attempts = 0;
};

// A worker that does not start is not waited for: its addresses go to the
// others, and with none started the scan ends at once as an error.
TEST(NetScanProbe, AWorkerThatDoesNotStartIsNotWaitedFor) {
    struct Case {
        const char* name;
        uint32_t failing;
        BOOL result;
        NETDISCOVERY_STATUS status;
        unsigned int scanned;
    };
    const Case cases[] = {
        {"no worker starts", 2, FALSE, NETDISCOVERY_GENERICERROR, 0},
        {"the first worker does not start", 1, TRUE, NETDISCOVERY_COMPLETED, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto scan = std::make_shared<FailingStartScan>(c.failing);
        // On its own thread, so that a scan that never ends fails the test
        // instead of hanging it.
        auto done = std::make_shared<std::promise<BOOL>>();
        std::future<BOOL> result = done->get_future();
        std::thread([scan, done] { done->set_value(scan->discoverRemoteDevices("wicket", "127.0.0.2-3", 0)); })
            .detach();
        ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_EQ(result.get(), c.result);
        const NetDiscoveryProgress::Counters counters = NetDiscoveryProgress::instance()->GetCounters();
        EXPECT_EQ(counters.status, c.status);
        EXPECT_EQ(counters.countScanned, c.scanned);
        EXPECT_EQ(scan->workers(), 0u) << "the workers are gone";
    }
}

}  // namespace
