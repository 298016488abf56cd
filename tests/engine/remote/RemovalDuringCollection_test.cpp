// Work for an engine on its way out. An engine destroyed while a worker
// collects its details: the collection ends by asking for the engine's
// mirroring, after the destroy marked it or after a second worker's
// removal took it out of the model and waits for the collecting worker.
// Either way the engine is put on no work list again, no worker mirrors or
// polls it, its removal runs once, and the other engine is served as
// before. Nor is a trap set aside for it, or a check of a trap's claim
// about it made once it is removed.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/remote/RemoteAgent.h"
#include "engine/remote/RemoteAgentEntry.h"
#include "engine/remote/RemoteAgentTestSupport.h"
#include "engine/settings/UserDataFixture.h"
#include "support/LogTestSupport.h"
#include "support/WaitUntil.h"

namespace {

using namespace userdata;

const std::string kGoing = "127.0.0.21";
const std::string kStaying = "127.0.0.22";

// A model whose collection of the going engine waits until the test lets
// it end, and then asks for the engine's mirroring, as a collection does.
class HeldCollection : public remotetest::ScriptedRemote {
public:
    void CollectEntry(CRemoteAgentEntry* entry) override {
        remotetest::ScriptedRemote::CollectEntry(entry);
        if (entry->GetServerName() != kGoing) {
            return;
        }
        std::unique_lock<std::mutex> guard(gate);
        inCollection = true;
        changed.notify_all();
        changed.wait(guard, [this] { return released; });
        activation = Activate(entry);
    }
    void waitInCollection() {
        std::unique_lock<std::mutex> guard(gate);
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(30), [this] { return inCollection; }));
    }
    void endCollection() {
        std::lock_guard<std::mutex> guard(gate);
        released = true;
        changed.notify_all();
    }

    std::mutex gate;
    std::condition_variable changed;
    bool inCollection = false;
    bool released = false;
    BOOL activation = -1;
};

struct Moment {
    const char* name;
    // A second worker's removal has taken the engine out of the model and
    // waits for the collecting worker when the collection ends.
    bool removalBegun;
};

class RemoteAgentRemovalDuringCollection : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path.empty());
        setPath(g_szRmtFile, dir.file("gwrmtext.dat").c_str());
        setPath(g_szRmtBackup, dir.file("gwrmtext.bak").c_str());
    }
    void TearDown() override {
        setPath(g_szRmtFile, "");
        setPath(g_szRmtBackup, "");
    }
    void endCollectionAt(const Moment& moment);
    logtest::TempDir dir;
};

void RemoteAgentRemovalDuringCollection::endCollectionAt(const Moment& moment) {
    HeldCollection remote;
    remote.SetRemoteScan(1);
    ASSERT_EQ(remote.addEngine(kGoing, "00:11:22:33:44:0a"), REMOTE_KEY_BASE + 1);
    ASSERT_EQ(remote.addEngine(kStaying, "00:11:22:33:44:0b"), REMOTE_KEY_BASE + 2);
    // The worker started for them stays held (it was started during a
    // discovery): the test runs the workers' steps itself.
    remote.SetRemoteScan(0);

    // A worker collects the going engine and is held inside.
    auto collecting = std::async(std::launch::async, [&] { remote.OnAgentThread(); });
    remote.waitInCollection();
    // A manager destroys its row.
    ASSERT_TRUE(remote.SnmpDeleteRow(1));
    ASSERT_EQ(remote.GetRemoveCount(), 1u);
    std::future<void> removing;
    if (moment.removalBegun) {
        // A second worker's removal takes it out of the model and waits.
        removing = std::async(std::launch::async, [&] { remote.OnAgentThread(); });
        ASSERT_TRUE(gwtest::waitUntil([&] { return remote.GetEntryCount() == 1; }, std::chrono::seconds(30)));
        EXPECT_EQ(removing.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
            << "the removal waits for the collecting worker";
    }

    remote.endCollection();
    ASSERT_EQ(collecting.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(remote.activation, FALSE) << "the engine on its way out is not to be mirrored";
    EXPECT_EQ(remote.GetActivateCount(), 0u);
    EXPECT_EQ(remote.GetCollectCount(), 1u) << "only the other engine's collection waits";
    if (moment.removalBegun) {
        ASSERT_EQ(removing.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        EXPECT_EQ(remote.GetRemoveCount(), 0u);
    } else {
        EXPECT_EQ(remote.GetRemoveCount(), 1u) << "its removal alone waits";
    }

    // The workers go on: the removal (when not made yet), the other
    // engine's collection and mirroring, then rounds of polls.
    for (int step = 0; step < 6; ++step) {
        remote.OnAgentThread();
        if (step == 2) {
            ASSERT_TRUE(remote.Activate(remote.entry(kStaying)));
        }
    }
    EXPECT_EQ(remote.GetEntryCount(), 1u);
    EXPECT_EQ(remote.GetCollectCount() + remote.GetActivateCount() + remote.GetRemoveCount(), 0u);
    std::lock_guard<std::mutex> guard(remote.lock);
    EXPECT_EQ(remote.unconfigured, std::vector<std::string>{kGoing}) << "removed once";
    EXPECT_EQ(remote.mirror.removed, std::vector<uint32_t>{1});
    EXPECT_EQ(remote.activated, std::vector<std::string>{kStaying});
    EXPECT_FALSE(remote.polled.empty());
    for (const std::string& polled : remote.polled) {
        EXPECT_EQ(polled, kStaying) << "the destroyed engine is polled";
    }
}

TEST_F(RemoteAgentRemovalDuringCollection, PutsTheEngineOnNoWorkList) {
    for (const Moment& moment : {Moment{"destroyed only", false}, Moment{"removal under way", true}}) {
        SCOPED_TRACE(moment.name);
        endCollectionAt(moment);
    }
}

// A trap for the destroyed engine while another thread uses it is done
// with, not set aside; a check of a claim about it that waited is dropped
// with its removal.
TEST_F(RemoteAgentRemovalDuringCollection, ItsTrapsAndChecksAreDropped) {
    for (const bool destroyed : {false, true}) {
        SCOPED_TRACE(destroyed ? "destroyed" : "kept");
        remotetest::ScriptedRemote remote;
        remote.SetRemoteScan(1);
        ASSERT_EQ(remote.addEngine(kGoing, "00:11:22:33:44:0a", 1161, "harborkey"), REMOTE_KEY_BASE + 1);
        // A trap from elsewhere with the engine's MAC address: a check
        // waits.
        ListenerTrapEvent* claim = remotetest::trapEvent(
            "127.0.0.41", "1.3.6.1.4.1.32473.15.0.1010", 1010,
            {{"1.3.6.1.4.1.32473.10.1.2.1.0", "1"}, {"1.3.6.1.4.1.32473.10.1.2.3.0", "12.04.0053"},
             {"1.3.6.1.4.1.32473.10.1.2.6.0", "00:11:22:33:44:0a"}});
        remote.ProcessTrap(claim);
        DeleteListenerTrapEvent(claim);
        if (destroyed) {
            ASSERT_TRUE(remote.SnmpDeleteRow(1));
        }

        // Another thread uses the engine: a trap of its waits aside, unless
        // the engine is going.
        CRemoteAgentEntry* entry = remote.entry(kGoing);
        ASSERT_NE(entry, nullptr);
        std::promise<void> held;
        std::promise<void> release;
        std::thread user([&] {
            entry->LockUse();
            held.set_value();
            release.get_future().wait();
            entry->UnlockUse();
        });
        held.get_future().wait();
        ListenerTrapEvent* alarm = remotetest::trapEvent(kGoing, "1.3.6.1.4.1.32473.100.2.3.0", 0,
                                                         {{"1.3.6.1.4.1.32473.100.1.6.2.1.1", "7"}});
        const RemoteAgentModel::TrapHold hold = remote.ProcessQueuedTrap(alarm);
        DeleteListenerTrapEvent(alarm);
        release.set_value();
        user.join();
        EXPECT_EQ(hold.engine != nullptr, !destroyed);

        // A worker's units: the removal first, then the check, if any.
        remote.OnAgentThread();
        remote.OnAgentThread();
        std::lock_guard<std::mutex> guard(remote.lock);
        EXPECT_EQ(remote.probes.size(), destroyed ? 0u : 1u);
        EXPECT_EQ(remote.unconfigured.size(), destroyed ? 1u : 0u);
    }
}

}  // namespace
