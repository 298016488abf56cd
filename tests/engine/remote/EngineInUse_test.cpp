// An engine that one thread uses while another needs it: a poll that waits
// for a peer that does not answer is ended when the engine moves (and then
// counts neither as a good nor as a failed poll) or when its worker is
// stopped or suspended, and the trap queue sets the engine's traps aside,
// in order, while the other engines' traps go on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/remote/NetSnmpTestSetup.h"
#include "engine/remote/RemoteAgentTestSupport.h"
#include "engine/remote/RemoteAgentThread.h"
#include "engine/remote/RemoteTrapQueue.h"
#include "engine/remote/SilentPeer.h"
#include "engine/remote/SnmpClientSession.h"
#include "engine/server/EngineGlobals.h"
#include "support/LogTestSupport.h"
#include "support/WaitUntil.h"

namespace {

using remotetest::ScriptedRemote;
using remotetest::SilentPeer;
using Clock = std::chrono::steady_clock;

const char* const MAC_A = "00:11:22:33:44:0a";
const char* const MAC_B = "00:11:22:33:44:0b";
const oid SYSNAME_OID[] = {1, 3, 6, 1, 2, 1, 1, 5, 0};

// Lines of the sink that hold `part`, and all its lines.
size_t logged(logtest::RecordingSink& sink, const std::string& part) {
    size_t count = 0;
    for (const std::string& text : sink.texts()) {
        count += text.find(part) != std::string::npos ? 1 : 0;
    }
    return count;
}
std::string allLines(logtest::RecordingSink& sink) {
    std::string all;
    for (const std::string& text : sink.texts()) {
        all += text + "\n";
    }
    return all;
}

long millisecondsSince(Clock::time_point then) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - then).count());
}

// A request waiting for a silent peer ends soon after the session's end
// signal is raised, and says it was ended; while the signal stays raised a
// request fails at once; once it is lowered the session asks again (its
// socket opened anew).
TEST(SnmpClientSession, AnEndSignalEndsARequestAndTheSessionAsksAgainAfterwards) {
    enginetest::initNetSnmpOnce();
    SilentPeer peer;
    ASSERT_TRUE(peer.ready);
    SnmpClientSession::EndSignal signal;
    SnmpClientSession session;
    session.setEndSignal(&signal);
    // Ten tries of 10 s: only the signal ends it early.
    ASSERT_TRUE(session.open("127.0.0.1", peer.port, "wicket", 10000, 9));
    SnmpClientSession::Value value;
    auto waiting = std::async(std::launch::async, [&] { return session.get(SYSNAME_OID, 9, value); });
    ASSERT_TRUE(gwtest::waitUntil([&] { return peer.received >= 1; }));
    const Clock::time_point raised = Clock::now();
    signal.Raise();
    EXPECT_FALSE(waiting.get());
    EXPECT_LT(millisecondsSince(raised), 5000);
    EXPECT_TRUE(session.wasEnded());
    EXPECT_EQ(session.lastError(), -1);

    const int sent = peer.received;
    EXPECT_FALSE(session.get(SYSNAME_OID, 9, value));
    EXPECT_TRUE(session.wasEnded());
    signal.Lower();
    ASSERT_TRUE(session.open("127.0.0.1", peer.port, "wicket", 200, 0));
    EXPECT_FALSE(session.get(SYSNAME_OID, 9, value));
    EXPECT_FALSE(session.wasEnded()) << "a time-out is no ended request";
    EXPECT_TRUE(gwtest::waitUntil([&] { return peer.received > sent; }));
}

// A worker whose unit waits for a silent peer: stopping it (a surplus
// worker, which the engine's thread management joins while a manager's
// activation may wait for it) or suspending it (a discovery) ends that
// exchange instead of waiting out the peer's time-out.
TEST(RemoteAgentThread, StopAndSuspendEndTheExchangeOfAUnitInProgress) {
    enginetest::initNetSnmpOnce();
    class AskingModel : public RemoteAgentModel {
    public:
        explicit AskingModel(unsigned short port) { session.open("127.0.0.1", port, "wicket", 10000, 9); }
        void OnAgentThread() override {
            SnmpClientSession::Value value;
            session.get(SYSNAME_OID, 9, value);
            ended = ended || session.wasEnded();
        }
        void ProcessTrap(ListenerTrapEvent*) override {}
        BOOL AddTrap(ListenerTrapEvent*) override { return FALSE; }
        SnmpClientSession session;
        std::atomic<bool> ended{false};
    };
    for (const bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "stopped" : "suspended");
        SilentPeer peer;
        ASSERT_TRUE(peer.ready);
        AskingModel model(peer.port);
        CRemoteAgentThread worker(&model, "RemoteAgentThread#");
        worker.StartThread();
        ASSERT_TRUE(gwtest::waitUntil([&] { return peer.received >= 1; }));
        const Clock::time_point asked = Clock::now();
        if (stop) {
            worker.StopThread();
        } else {
            EXPECT_TRUE(worker.SuspendThread());
        }
        EXPECT_LT(millisecondsSince(asked), 5000);
        EXPECT_TRUE(model.ended);
        worker.StopThread();
    }
}

class EngineInUseTest : public ::testing::Test {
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
    logtest::TempDir dir;
};

// A worker polls the engine at its old address, which answers nothing (a
// poll that would wait 20 s); the engine's confirmed move to a new address
// and a manager's move each end that poll and go on at once. The ended
// poll changes nothing of the engine's state: not online, not a failure.
TEST_F(EngineInUseTest, AMoveEndsThePollOfTheSilentOldAddressWhichCountsForNothing) {
    enginetest::initNetSnmpOnce();
    for (const bool manager : {false, true}) {
        SCOPED_TRACE(manager ? "a manager's move" : "a confirmed relocation");
        SilentPeer peer;
        ASSERT_TRUE(peer.ready);
        ScriptedRemote remote;
        remote.SetRemoteScan(1);
        ASSERT_NE(remote.addEngine("127.0.0.1", MAC_A, peer.port), 0u);
        CRemoteAgentEntry* entry = remote.entry("127.0.0.1");
        ASSERT_NE(entry, nullptr);
        entry->Pin();
        std::thread worker([&] {
            RemoteAgentEntryUse use(entry);
            entry->Poll();
        });
        ASSERT_TRUE(gwtest::waitUntil([&] { return peer.received >= 1; }));
        const Clock::time_point moving = Clock::now();
        if (manager) {
            EXPECT_EQ(remote.MoveSaved("127.0.0.9", MAC_A), CRemoteAgent::MoveResult::Moved);
        } else {
            EXPECT_EQ(remote.Relocate("127.0.0.9", MAC_A), entry);
        }
        EXPECT_LT(millisecondsSince(moving), 5000);
        worker.join();
        EXPECT_EQ(remote.entry("127.0.0.9"), entry);
        EXPECT_EQ(entry->GetLastKnownState(), -1) << "neither online nor offline";
        EXPECT_EQ(entry->GetOnlineFailureCount(), 0u);
        EXPECT_FALSE(entry->IsConfigured());
    }
}

// The engine's use lock is held (a worker's poll): its traps wait aside, in
// arrival order, while the other engine's trap is applied at once; an alarm
// trap waiting aside still counts as waiting for the engine's readings.
// Once the lock is free, they are applied in order (the alarm raised, then
// cleared).
TEST_F(EngineInUseTest, TrapsOfAnEngineInUseWaitAsideInOrderWhileOthersGoOn) {
    ScriptedRemote remote;
    remote.SetRemoteScan(1);
    ASSERT_NE(remote.addEngine("127.0.0.21", MAC_A, 1161, "wicket", 5u << 8), 0u);
    ASSERT_NE(remote.addEngine("127.0.0.22", MAC_B, 1161, "wicket", 5u << 8), 0u);
    remote.mirror.addDevice(1, 1);
    remote.mirror.addDevice(2, 1);
    remote.StartTrapQueueForTest();
    auto alarm = [](const std::string& from, bool raise, const std::string& id) {
        return remotetest::trapEvent(
            from, raise ? "1.3.6.1.4.1.32473.100.2.3.0" : "1.3.6.1.4.1.32473.100.2.0.4", 0,
            {{"1.3.6.1.4.1.32473.100.1.6.2.1.1", id}, {"1.3.6.1.2.1.1.3.0", "0"},
             {"1.3.6.1.4.1.32473.100.1.6.2.1.4", "On battery"}, {"1.3.6.1.4.1.32473.100.1.6.2.1.5", "1"},
             {"1.3.6.1.4.1.32473.100.1.6.2.1.6", "x"}, {"1.3.6.1.4.1.32473.100.1.6.2.1.7", "x"},
             {"1.3.6.1.4.1.32473.100.1.6.2.1.8", "4"}});
    };
    CRemoteAgentEntry* busy = remote.entry("127.0.0.21");
    ASSERT_NE(busy, nullptr);
    const AlarmTrapTally::Mark before = busy->GetAlarmTraps()->Take();
    // Held on another thread, as a worker holds it.
    std::promise<void> release;
    std::promise<void> held;
    std::thread worker([&] {
        busy->LockUse();
        held.set_value();
        release.get_future().wait();
        busy->UnlockUse();
    });
    held.get_future().wait();
    ASSERT_TRUE(remote.AddTrap(alarm("127.0.0.21", true, "7")));
    ASSERT_TRUE(remote.AddTrap(alarm("127.0.0.21", false, "7")));
    ASSERT_TRUE(remote.AddTrap(alarm("127.0.0.22", true, "8")));
    EXPECT_TRUE(gwtest::waitUntil([&] { return remote.mirror.alarmsOf(2, 1).count(8) == 1; }))
        << "the other engine's trap is not held up";
    EXPECT_TRUE(remote.mirror.alarmsOf(1, 1).empty());
    EXPECT_FALSE(busy->GetAlarmTraps()->Quiet(before)) << "its traps still wait";

    // Its next trap waits behind them, even once the lock is free.
    release.set_value();
    worker.join();
    ASSERT_TRUE(remote.AddTrap(alarm("127.0.0.21", true, "9")));
    EXPECT_TRUE(gwtest::waitUntil([&] { return remote.mirror.alarmsOf(1, 1).count(9) == 1; }));
    EXPECT_EQ(remote.mirror.alarmsOf(1, 1).count(7), 0u) << "raised, then cleared: in order";
}

// The engine's traps are set aside while a worker holds it; the engine
// moves meanwhile (a confirmed relocation or a manager's move, which waits
// for the worker). Each trap is then applied to the engine at its new
// address, in order (alarm 7 raised and cleared, alarm 8 raised), and
// none is read as a claim that the engine is back at its old address.
TEST_F(EngineInUseTest, SetAsideTrapsFollowTheirEngineWhereverItMoved) {
    for (const bool manager : {false, true}) {
        SCOPED_TRACE(manager ? "a manager's move" : "a confirmed relocation");
        logtest::RecordingSink sink;
        AppLog::instance()->addAppLogger(&sink);
        ScriptedRemote remote;
        remote.SetRemoteScan(1);
        ASSERT_NE(remote.addEngine("127.0.0.21", MAC_A, 1161, "wicket", 5u << 8), 0u);
        remote.mirror.addDevice(1, 1);
        remote.StartTrapQueueForTest();
        auto alarm = [](bool raise, const std::string& id) {
            return remotetest::trapEvent(
                "127.0.0.21", raise ? "1.3.6.1.4.1.32473.100.2.3.0" : "1.3.6.1.4.1.32473.100.2.0.4", 0,
                {{"1.3.6.1.4.1.32473.100.1.6.2.1.1", id}, {"1.3.6.1.2.1.1.3.0", "0"},
                 {"1.3.6.1.4.1.32473.100.1.6.2.1.4", "On battery"}, {"1.3.6.1.4.1.32473.100.1.6.2.1.5", "1"},
                 {"1.3.6.1.4.1.32473.100.1.6.2.1.6", "x"}, {"1.3.6.1.4.1.32473.100.1.6.2.1.7", "x"},
                 {"1.3.6.1.4.1.32473.100.1.6.2.1.8", "4"}, {"1.3.6.1.4.1.32473.10.1.2.6.0", MAC_A}});
        };
        CRemoteAgentEntry* engine = remote.entry("127.0.0.21");
        ASSERT_NE(engine, nullptr);
        std::promise<void> release;
        std::promise<void> held;
        std::thread worker([&] {
            engine->LockUse();
            held.set_value();
            release.get_future().wait();
            engine->UnlockUse();
        });
        held.get_future().wait();
        ASSERT_TRUE(remote.AddTrap(alarm(true, "7")));
        ASSERT_TRUE(remote.AddTrap(alarm(false, "7")));
        ASSERT_TRUE(remote.AddTrap(alarm(true, "8")));
        ASSERT_TRUE(gwtest::waitUntil([&] {
            return logged(sink, "A trap waits for a remote agent in use (3 waiting)") == 1;
        })) << allLines(sink);
        // The move takes the engine's address at once, then waits for the
        // worker.
        std::thread mover([&] {
            if (manager) {
                EXPECT_EQ(remote.MoveSaved("127.0.0.29", MAC_A), CRemoteAgent::MoveResult::Moved);
            } else {
                EXPECT_EQ(remote.Relocate("127.0.0.29", MAC_A), engine);
            }
        });
        ASSERT_TRUE(gwtest::waitUntil([&] { return remote.entry("127.0.0.29") == engine; }));
        release.set_value();
        worker.join();
        mover.join();
        EXPECT_TRUE(gwtest::waitUntil([&] { return remote.mirror.alarmsOf(1, 1).count(8) == 1; })) << allLines(sink);
        EXPECT_EQ(remote.mirror.alarmsOf(1, 1).count(7), 0u) << "raised, then cleared: in order";
        EXPECT_TRUE(gwtest::waitUntil([&] { return engine->GetAlarmTraps()->Quiet(engine->GetAlarmTraps()->Take()); }))
            << "every trap settled";
        EXPECT_EQ(remote.entry("127.0.0.29"), engine);
        EXPECT_EQ(logged(sink, "says that the remote agent"), 0) << allLines(sink);
        EXPECT_EQ(logged(sink, "IP/MAC Mismatch"), 0) << allLines(sink);
        remote.Destroy();
        AppLog::instance()->removeAppLogger(&sink);
    }
}

}  // namespace
