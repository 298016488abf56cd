// The remote-engine model: the at-most-two rule, the worker count, the
// work lists served by a worker step and the polling delay, removal that
// waits for a thread still using the engine, Find and Relocate, received
// traps and notifications, and the notification a manager writes as text.
#include "engine/remote/RemoteAgent.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <mutex>

#include "engine/server/NetSnmpLock.h"
#include "engine/remote/NetSnmpTestSetup.h"
#include "engine/remote/FakeAlarmPeer.h"
#include "engine/remote/RemoteAgentEntry.h"
#include "engine/remote/RemoteSnmpServer.h"
#include "engine/remote/RemoteAgentTestSupport.h"
#include "engine/settings/UserDataFixture.h"
#include "foundation/BinaryFile.h"
#include "foundation/StringTable.h"
#include "support/LogTestSupport.h"
#include "support/Process.h"
#include "support/TinyDisk.h"
#include "support/WaitUntil.h"

namespace {

using remotetest::ScriptedRemote;
using namespace userdata;

const char* const MAC_A = "00:11:22:33:44:0a";
const char* const MAC_B = "00:11:22:33:44:0b";
const char* const MAC_C = "00:11:22:33:44:0c";

// A trap event from `from` with the given trap OID, code and varbinds
// (OID text, value).
ListenerTrapEvent* trap(const std::string& from, const std::string& trapOid, int code,
                        const std::vector<std::pair<std::string, std::string>>& vars) {
    return remotetest::trapEvent(from, trapOid, code, vars);
}

// A notification 1009-1011 of an engine: varbind 2 carries its MAC address.
ListenerTrapEvent* notification(const std::string& from, int code, const std::string& mac,
                                std::vector<std::pair<std::string, std::string>> more = {}) {
    std::vector<std::pair<std::string, std::string>> vars = {{"1.3.6.1.4.1.32473.10.1.2.1.0", "1"},
                                                             {"1.3.6.1.4.1.32473.10.1.2.3.0", "12.04.0053"},
                                                             {"1.3.6.1.4.1.32473.10.1.2.6.0", mac}};
    vars.insert(vars.end(), more.begin(), more.end());
    return trap(from, "1.3.6.1.4.1.32473.15.0." + std::to_string(code), code, vars);
}

void process(CRemoteAgent& remote, ListenerTrapEvent* event) {
    remote.ProcessTrap(event);
    DeleteListenerTrapEvent(event);
}

// An arriving notification handed to the model as the listener hands it:
// true when queued.
bool offerTrap(CRemoteAgent& remote, const std::string& from) {
    ListenerTrapEvent* event = notification(from, 1011, MAC_A);
    const bool taken = remote.AddTrap(event) == TRUE;
    if (!taken) {
        DeleteListenerTrapEvent(event);
    }
    return taken;
}

class RemoteAgentTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path.empty());
        setPath(g_szRmtFile, dir.file("gwrmtext.dat").c_str());
        setPath(g_szRmtBackup, dir.file("gwrmtext.bak").c_str());
        AppLog::instance()->addAppLogger(&sink);
    }
    void TearDown() override {
        AppLog::instance()->removeAppLogger(&sink);
        setPath(g_szRmtFile, "");
        setPath(g_szRmtBackup, "");
    }
    bool logged(APPLOG_SEVERITY severity, const std::string& text) {
        for (const logtest::Record& record : sink.taken()) {
            if (record.severity == severity && record.text == text) {
                return true;
            }
        }
        return false;
    }

    logtest::TempDir dir;
    logtest::RecordingSink sink;
};

TEST_F(RemoteAgentTest, AtMostTwoEngines) {
    ScriptedRemote remote;
    remote.SetRemoteScan(1);
    EXPECT_NE(remote.addEngine("127.0.0.21", MAC_A), 0u);
    // The same address again is refused while its engine stays.
    EXPECT_EQ(remote.addEngine("127.0.0.21", MAC_A), 0u);
    EXPECT_NE(remote.addEngine("127.0.0.22", MAC_B), 0u);
    EXPECT_EQ(remote.addEngine("127.0.0.23", MAC_C), 0u);
    EXPECT_TRUE(logged(APPLOG_ERROR, "Maximum agent count was exceeded"));
    EXPECT_EQ(remote.GetEntryCount(), 2u);
    EXPECT_EQ(remote.GetCount(), 2);
    EXPECT_EQ(remote.GetMaxNodes(), 2u);
    EXPECT_EQ(remote.GetCollectCount(), 2u);
    // SNMP indexes follow the records' rows.
    EXPECT_EQ(remote.entry("127.0.0.22")->GetSnmpIndex(), 2u);
}

TEST_F(RemoteAgentTest, WorkersFollowTheEnginesAndTheCollectList) {
    ScriptedRemote remote;
    remote.ManageThreads();
    EXPECT_EQ(remote.GetThreadCount(), 0u);

    remote.SetRemoteScan(1);  // no workers started by Add
    ASSERT_NE(remote.addEngine("127.0.0.21", MAC_A), 0u);
    remote.SetRemoteScan(0);
    // One engine waiting to be collected with 25 engines per worker: one
    // worker for the engines and one for the collection.
    remote.ManageThreads();
    EXPECT_EQ(remote.GetThreadCount(), 2u);
    // The workers collect it.
    ASSERT_TRUE(gwtest::waitUntil([&] { return remote.GetCollectCount() == 0; }));
    remote.ManageThreads();
    EXPECT_EQ(remote.GetThreadCount(), 1u);
    remote.RemoveAllThreads();
    EXPECT_EQ(remote.GetThreadCount(), 0u);
}

TEST_F(RemoteAgentTest, WorkerStepsServeTheListsThenPollRoundRobin) {
    ScriptedRemote remote;
    remote.SetRemoteScan(1);
    ASSERT_NE(remote.addEngine("127.0.0.21", MAC_A), 0u);
    ASSERT_NE(remote.addEngine("127.0.0.22", MAC_B), 0u);
    remote.SetRemoteScan(0);
    remote.ManageThreads();
    ASSERT_EQ(remote.GetThreadCount(), 3u);
    remote.SuspendAllThreads();  // this test runs the steps itself

    remote.OnAgentThread();
    remote.OnAgentThread();
    EXPECT_EQ(remote.collected, (std::vector<std::string>{"127.0.0.21", "127.0.0.22"}));
    EXPECT_TRUE(remote.polled.empty());
    // Collection asks for activation; a worker mirrors and polls.
    ASSERT_TRUE(remote.Activate(remote.entry("127.0.0.22")));
    remote.OnAgentThread();
    EXPECT_EQ(remote.activated, std::vector<std::string>{"127.0.0.22"});
    EXPECT_EQ(remote.polled, std::vector<std::string>{"127.0.0.22"});

    // Polling: the first engine, then the second, which ends a round with
    // nothing pending: every worker waits the loop-back delay (2 minutes).
    remote.polled.clear();
    remote.OnAgentThread();
    EXPECT_EQ(remote.polled, std::vector<std::string>{"127.0.0.21"});
    for (unsigned int delay : remote.GetThreadDelays()) {
        EXPECT_NE(delay, 120000u);
    }
    remote.OnAgentThread();
    EXPECT_EQ(remote.polled, (std::vector<std::string>{"127.0.0.21", "127.0.0.22"}));
    for (unsigned int delay : remote.GetThreadDelays()) {
        EXPECT_EQ(delay, 120000u);
    }
    // A wake before the next round is due (a signal, a relocation check)
    // polls nothing: the loop-back delay holds.
    remote.OnAgentThread();
    EXPECT_EQ(remote.polled.size(), 2u);
}

// Once a round's delay has passed, the next round polls again, in order;
// never while a discovery runs.
TEST_F(RemoteAgentTest, TheNextRoundPollsOnceItsDelayHasPassed) {
    ScriptedRemote remote;
    remote.SetRemoteScan(1);
    ASSERT_NE(remote.addEngine("127.0.0.21", MAC_A), 0u);
    ASSERT_NE(remote.addEngine("127.0.0.22", MAC_B), 0u);
    remote.OnAgentThread();
    remote.OnAgentThread();  // both collected
    remote.SetRemoteScan(0);
    remote.SetLoopbackDelayForTest(300);
    remote.OnAgentThread();
    remote.OnAgentThread();
    ASSERT_EQ(remote.polled, (std::vector<std::string>{"127.0.0.21", "127.0.0.22"}));
    ASSERT_TRUE(gwtest::waitUntil([&] {
        remote.OnAgentThread();
        return remote.polled.size() == 3;
    }));
    EXPECT_EQ(remote.polled.back(), "127.0.0.21");

    // No polling while a discovery runs.
    remote.SetRemoteScan(1);
    remote.OnAgentThread();
    EXPECT_EQ(remote.polled.size(), 3u);
}

TEST_F(RemoteAgentTest, RowDeletionRemovesOnAWorkerAndRenumbers) {
    ScriptedRemote remote;
    remote.SetRemoteScan(1);
    ASSERT_EQ(remote.addEngine("127.0.0.21", MAC_A), REMOTE_KEY_BASE + 1);
    ASSERT_EQ(remote.addEngine("127.0.0.22", MAC_B), REMOTE_KEY_BASE + 2);
    remote.SetRemoteScan(0);

    EXPECT_TRUE(remote.SnmpDeleteRow(1));
    // The marked engine has lost its row: the rows count the other alone.
    EXPECT_EQ(remote.GetRowCount(), 1);
    EXPECT_TRUE(remote.SnmpDeleteRow(2));  // no such row any more
    EXPECT_TRUE(remote.SnmpDeleteRow(9));  // no such engine
    EXPECT_EQ(remote.GetRemoveCount(), 1u);
    EXPECT_TRUE(remote.entry("127.0.0.21")->IsMarkedForDeletion());
    // Nor is it written to a configuration file.
    std::ostringstream exported;
    remote.WriteConfigFileBlock(exported);
    EXPECT_EQ(exported.str().find("127.0.0.21"), std::string::npos) << exported.str();
    EXPECT_EQ(exported.str().find("[GW_Remote]\nServer=127.0.0.22\n"), 0u) << exported.str();

    // A thread still using the engine holds its removal back.
    CRemoteAgentEntry* going = remote.entry("127.0.0.21");
    going->Pin();
    auto step = std::async(std::launch::async, [&] { remote.OnAgentThread(); });
    EXPECT_EQ(step.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    EXPECT_EQ(remote.GetEntryCount(), 1u);  // out of the model already
    EXPECT_TRUE(remote.unconfigured.empty());
    going->Unpin();
    step.get();

    EXPECT_EQ(remote.unconfigured, std::vector<std::string>{"127.0.0.21"});
    EXPECT_EQ(remote.mirror.removed, std::vector<uint32_t>{1});
    EXPECT_EQ(remote.GetCount(), 1);
    CRemoteAgentEntry* left = remote.entry("127.0.0.22");
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(left->GetKey(), REMOTE_KEY_BASE + 1);
    EXPECT_EQ(left->GetSnmpIndex(), 1u);
    EXPECT_EQ(remote.GetCollectCount(), 1u);  // the other engine still waits
    // The next engine takes row 2 again.
    EXPECT_EQ(remote.addEngine("127.0.0.23", MAC_C), REMOTE_KEY_BASE + 2);
}

// A destroy that cannot have the model's lock fails and keeps the row: the
// engine is not marked and stays in the model.
TEST_F(RemoteAgentTest, RowDeletionWithoutTheLockFailsAndKeepsTheEngine) {
    ScriptedRemote remote;
    remote.SetRemoteScan(1);
    ASSERT_EQ(remote.addEngine("127.0.0.21", MAC_A), REMOTE_KEY_BASE + 1);
    remote.SetRemoteScan(0);

    std::promise<void> held;
    std::promise<void> release;
    std::thread holder([&] {
        ASSERT_TRUE(remote.LockAccess());
        held.set_value();
        release.get_future().wait();
        remote.UnlockAccess();
    });
    held.get_future().wait();
    EXPECT_FALSE(remote.SnmpDeleteRow(1));
    release.set_value();
    holder.join();

    EXPECT_EQ(remote.GetRemoveCount(), 0u);
    ASSERT_NE(remote.entry("127.0.0.21"), nullptr);
    EXPECT_FALSE(remote.entry("127.0.0.21")->IsMarkedForDeletion());
    EXPECT_EQ(remote.GetCount(), 1);
    EXPECT_TRUE(
        logged(APPLOG_WARNING, "[CRemoteAgent::SnmpDeleteRow] The remote engines are busy; row 1 is not deleted"));
    // With the lock free the destroy goes ahead.
    EXPECT_TRUE(remote.SnmpDeleteRow(1));
    EXPECT_EQ(remote.GetRemoveCount(), 1u);
}

// The active flags of the records the remote data file holds, in row order.
std::vector<bool> storedActiveRows() {
    CRemoteAgentTable stored;
    stored.ReadFileBlock(g_szRmtFile, REMOTE_TABLE_BLOCK_KEY);
    std::vector<bool> active;
    for (int row = 1; row <= stored.GetCount(); ++row) {
        RemoteAgentEntry record;
        if (stored.CopyRecord(REMOTE_KEY_BASE + static_cast<uint32_t>(row), &record)) {
            active.push_back((record.dwFlags & REMOTE_FLAG_ACTIVE) != 0);
        }
    }
    return active;
}

// A row-status change, or a change of an active row, whose save of the
// remote data file fails or is held back is refused and changes nothing:
// no engine joins, goes, is marked or loses its devices, no record goes or
// changes, and the file stays as it was. With a good save the file has the
// change before the answer: an activation before its engine is collected,
// a destroy before a worker removes the engine.
TEST_F(RemoteAgentTest, ARowStatusWhoseSaveFailsChangesNothing) {
    ScriptedRemote remote;
    remote.SetRemoteScan(1);
    CRemoteAgentTable& table = remote.GetTable();
    // Row 1 created and waiting, with an address; row 2 an active engine.
    ASSERT_EQ(table.SnmpAddRow(), REMOTE_KEY_BASE + 1);
    ASSERT_TRUE(table.SetRecordText(REMOTE_KEY_BASE + 1, 3, "127.0.0.21"));
    ASSERT_EQ(remote.addEngine("127.0.0.22", MAC_B, 1161, "wicket", REMOTE_FLAG_ACTIVE), REMOTE_KEY_BASE + 2);
    // A save of the active engine takes the waiting row along.
    ASSERT_TRUE(remote.Update());
    ASSERT_EQ(storedActiveRows(), (std::vector<bool>{false, true}));
    const Bytes stored = readBytes(g_szRmtFile);
    const size_t collecting = remote.GetCollectCount();
    const auto status = [&](uint32_t row) {
        uint32_t type = KEYED_INTEGER;
        KeyedSlot value = 0;
        uint32_t length = 4;
        remote.SnmpGetValByKey(0xA8100200 | row, 0, &type, &value, &length);
        return EngineKey::integerOf(value);
    };
    const auto setStatus = [&](uint32_t row, int32_t value) {
        return remote.SnmpSetValByKey(0xA8100200 | row, 0, KEYED_INTEGER, &value, 4) == KeyedSetResult::Done;
    };
    const auto preferred = [&](uint32_t row) {
        uint32_t type = KEYED_INTEGER;
        KeyedSlot value = 0;
        uint32_t length = 4;
        remote.SnmpGetValByKey(0xA8100C00 | row, 0, &type, &value, &length);
        return EngineKey::integerOf(value);
    };
    struct Case {
        const char* name;
        std::function<bool()> set;
    };
    const std::vector<Case> cases = {
        {"notInService of the active engine", [&] { return setStatus(2, 2); }},
        {"destroy of the active engine", [&] { return remote.SnmpDeleteRow(2) != FALSE; }},
        {"activation of the waiting row", [&] { return setStatus(1, 1); }},
        {"createAndGo of the waiting row", [&] { return setStatus(1, 4); }},
        {"destroy of the waiting row", [&] { return remote.SnmpDeleteRow(1) != FALSE; }},
        {"the active engine's preferred device", [&] {
             int32_t value = 1;
             return remote.SnmpSetValByKey(0xA8100C02, 0, KEYED_INTEGER, &value, 4) == KeyedSetResult::Done;
         }},
    };
    // The ways a save is not made: the file cannot be written, or saves are
    // held back (as while the model starts).
    const std::string good = g_szRmtFile;
    struct Failure {
        const char* name;
        std::function<void(bool)> apply;
    };
    const Failure failures[] = {
        {"the file cannot be written",
         [&](bool on) { setPath(g_szRmtFile, on ? dir.file("missing/gwrmtext.dat").c_str() : good.c_str()); }},
        {"saves are held back", [&](bool on) { remote.SetUpdateBlocked(on ? 1 : 0); }},
    };
    for (const Failure& failure : failures) {
        SCOPED_TRACE(failure.name);
        failure.apply(true);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_FALSE(c.set());
            EXPECT_EQ(remote.GetEntryCount(), 1u);
            EXPECT_EQ(remote.GetCount(), 2);
            EXPECT_EQ(remote.GetRemoveCount(), 0u);
            EXPECT_EQ(remote.GetCollectCount(), collecting);
            EXPECT_FALSE(remote.entry("127.0.0.22")->IsMarkedForDeletion());
            EXPECT_EQ(remote.entry("127.0.0.22")->GetSnmpIndex(), 2u);
            EXPECT_EQ(status(1), 2);
            EXPECT_EQ(status(2), 1);
            EXPECT_EQ(preferred(2), 0);
            EXPECT_TRUE(remote.mirror.removed.empty()) << "no engine's devices are touched";
        }
        failure.apply(false);
        EXPECT_EQ(readBytes(g_szRmtFile), stored);
    }

    EXPECT_TRUE(setStatus(1, 1));
    EXPECT_EQ(remote.GetEntryCount(), 2u);
    EXPECT_EQ(storedActiveRows(), (std::vector<bool>{true, true})) << "saved before the engine is collected";
    EXPECT_EQ(remote.GetCollectCount(), collecting + 1);
    EXPECT_TRUE(remote.SnmpDeleteRow(2));
    EXPECT_EQ(remote.GetRemoveCount(), 1u);
    EXPECT_EQ(remote.GetCount(), 2) << "the worker removes the record";
    EXPECT_EQ(storedActiveRows(), (std::vector<bool>{true})) << "the file lost it before the answer";
    remote.OnAgentThread();
    EXPECT_EQ(remote.GetCount(), 1);
    EXPECT_EQ(storedActiveRows(), (std::vector<bool>{true}));
}

// At start every engine whose row is active and that mirrors no device is
// collected, whatever the start made of the marks; an engine with devices
// (restored for it from the device file), one whose row is not active and
// one on its way out are not.
TEST_F(RemoteAgentTest, AStartCollectsEveryActiveEngineThatMirrorsNoDevice) {
    struct Case {
        const char* name;
        uint32_t flags;
        bool devices;
        bool leaving;
        bool collected;
    };
    const Case cases[] = {
        {"active, no device", REMOTE_FLAG_ACTIVE, false, false, true},
        {"active, devices restored", REMOTE_FLAG_ACTIVE, true, false, false},
        {"not active, no device", 0, false, false, false},
        {"active, no device, on its way out", REMOTE_FLAG_ACTIVE, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRemote remote;
        remote.SetRemoteScan(1);
        ASSERT_EQ(remote.addEngine("127.0.0.21", MAC_A, 1161, "wicket", c.flags), REMOTE_KEY_BASE + 1);
        // The engine's own collection, as a start finds it done.
        remote.OnAgentThread();
        ASSERT_EQ(remote.GetCollectCount(), 0u);
        remote.collected.clear();
        if (c.devices) {
            remote.mirror.addDevice(1, 1);
        }
        if (c.leaving) {
            ASSERT_TRUE(remote.SnmpDeleteRow(1));
        }
        remote.CollectUnmirrored();
        EXPECT_EQ(remote.GetCollectCount(), c.collected ? 1u : 0u);
        remote.OnAgentThread();
        EXPECT_EQ(remote.collected, c.collected ? std::vector<std::string>{"127.0.0.21"} : std::vector<std::string>{});
    }
}

TEST_F(RemoteAgentTest, FindAndRelocate) {
    ScriptedRemote remote;
    remote.SetRemoteScan(1);
    const uint32_t key = remote.addEngine("127.0.0.21", MAC_A);
    ASSERT_NE(key, 0u);

    struct Case {
        const char* server;
        const char* mac;
        unsigned int result;
        bool found;
    };
    const Case cases[] = {
        {"127.0.0.21", nullptr, CRemoteAgent::FIND_FOUND, true},
        {"127.0.0.21", "00-11-22-33-44-0A", CRemoteAgent::FIND_FOUND, true},
        {"127.0.0.29", MAC_A, CRemoteAgent::FIND_MAC_ELSEWHERE, false},
        {"127.0.0.21", MAC_B, CRemoteAgent::FIND_ADDRESS_REPLACED, false},
        {"127.0.0.29", MAC_B, CRemoteAgent::FIND_NONE, false},
        {"127.0.0.29", nullptr, CRemoteAgent::FIND_NONE, false},
    };
    for (const Case& c : cases) {
        unsigned int result = 99;
        CRemoteAgentEntry* entry = remote.Find(c.server, c.mac, 0, &result);
        EXPECT_EQ(result, c.result) << c.server << " " << (c.mac ? c.mac : "-");
        EXPECT_EQ(entry != nullptr, c.found) << c.server;
    }

    EXPECT_EQ(remote.Relocate("127.0.0.31", MAC_B), nullptr);
    CRemoteAgentEntry* moved = remote.Relocate("127.0.0.31", MAC_A);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->GetServerName(), "127.0.0.31");
    EXPECT_EQ(remote.mirror.relocated, std::vector<std::string>{"127.0.0.31"});
    RemoteAgentEntry record;
    ASSERT_TRUE(remote.GetTable().CopyRecord(key, &record));
    EXPECT_EQ(remote.GetTable().TextOf(record.dwServerKey), "127.0.0.31");
    EXPECT_EQ(remote.GetTable().TextOf(record.dwHostName), "127.0.0.31");
    ASSERT_NE(moved->GetSnmpServer(), nullptr);
    EXPECT_STREQ(moved->GetSnmpServer()->GetComputer(), "127.0.0.31");

    // Saved with the relocation, as the device file is: a restart finds the
    // engine at its new address.
    remote.SetUpdateBlocked(0);
    ASSERT_NE(remote.Relocate("127.0.0.32", MAC_A), nullptr);
    CStringTable texts;
    CRemoteAgentTable stored;
    stored.SetOwner(nullptr, &texts);
    ASSERT_TRUE(texts.ReadFileBlock(g_szRmtFile, REMOTE_STRING_BLOCK_KEY));
    ASSERT_TRUE(stored.ReadFileBlock(g_szRmtFile, REMOTE_TABLE_BLOCK_KEY));
    ASSERT_TRUE(stored.CopyRecord(key, &record));
    EXPECT_EQ(stored.TextOf(record.dwServerKey), "127.0.0.32");
    EXPECT_EQ(stored.TextOf(record.dwHostName), "127.0.0.32");
    EXPECT_EQ(stored.TextOf(record.dwMacAddress), MAC_A);
}

// A claim is followed even while the device file's saves are held back (a
// change under way, an ordered stop) or fail: the engine moves, and the
// saves it could not make are owed, so that the stop's last saves
// (SaveHeldFilesAtStop) or the next settling write the device file too.
// Without them, the two files would name different addresses.
TEST_F(RemoteAgentTest, AFollowedClaimOwesTheSavesItCouldNotMake) {
    ScriptedRemote remote;
    remote.SetRemoteScan(1);
    ASSERT_NE(remote.addEngine("127.0.0.21", MAC_A), 0u);
    EXPECT_FALSE(remote.AreSavesOwed());
    remote.mirror.relocationSaves = {true};
    ASSERT_NE(remote.Relocate("127.0.0.31", MAC_A), nullptr);
    EXPECT_FALSE(remote.AreSavesOwed()) << "both files took the move";

    remote.mirror.relocationSaves = {false};
    ASSERT_NE(remote.Relocate("127.0.0.32", MAC_A), nullptr);
    EXPECT_EQ(remote.entry("127.0.0.32")->GetServerName(), "127.0.0.32") << "followed all the same";
    EXPECT_TRUE(remote.AreSavesOwed());
    EXPECT_TRUE(remote.SaveHeldFilesAtStop());
}

// A manager's move is answered as kept only once both files hold it: the
// device file (the mirror's save) first, then the remote data file. A move
// that a file does not take is taken back whole; when the remote data file
// fails after the device file took the move and the device file cannot be
// put back, the answer says so (NotPutBack). Held saves count as failed.
TEST_F(RemoteAgentTest, AManagersMoveIsKeptOnlyWhenBothFilesHoldIt) {
    using Move = CRemoteAgent::MoveResult;
    struct Case {
        const char* name;
        std::vector<bool> deviceSaves;  // the device file's saves, in turn
        bool remoteSaves;
        bool held;
        Move expected;
        std::vector<std::string> relocated;  // the devices' server names, in turn
    };
    const std::string from = "127.0.0.21";
    const std::string to = "127.0.0.51";
    const std::vector<Case> cases = {
        {"the device file fails", {false, false}, true, false, Move::NotSaved, {to, from}},
        {"the remote file fails, the device file is put back", {true, true}, false, false, Move::NotSaved, {to, from}},
        {"the remote file fails, the device file is not put back", {true, false}, false, false, Move::NotPutBack,
         {to, from}},
        {"saves are held", {}, true, true, Move::NotSaved, {}},
        {"both files take it", {true}, true, false, Move::Moved, {to}},
    };
    const std::string file = g_szRmtFile;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRemote remote;
        remote.SetRemoteScan(1);
        const uint32_t key = remote.addEngine(from, MAC_A);
        ASSERT_NE(key, 0u);
        ASSERT_TRUE(remote.Update());
        const std::string fileBefore = gwtest::readFile(file);
        remote.mirror.relocationSaves = c.deviceSaves;
        setPath(g_szRmtFile, c.remoteSaves ? file.c_str() : dir.file("none/gwrmtext.dat").c_str());
        remote.SetUpdateBlocked(c.held ? 1 : 0);

        EXPECT_EQ(remote.MoveSaved(to.c_str(), MAC_A), c.expected);
        setPath(g_szRmtFile, file.c_str());
        remote.SetUpdateBlocked(0);
        EXPECT_EQ(remote.mirror.relocated, c.relocated);
        const std::string address = c.expected == Move::Moved ? to : from;
        unsigned int found = 0;
        CRemoteAgentEntry* entry = remote.Find(address.c_str(), MAC_A, 0, &found);
        ASSERT_NE(entry, nullptr) << "the engine at " << address;
        ASSERT_NE(entry->GetSnmpServer(), nullptr);
        EXPECT_STREQ(entry->GetSnmpServer()->GetComputer(), address.c_str());
        RemoteAgentEntry record;
        ASSERT_TRUE(remote.GetTable().CopyRecord(key, &record));
        EXPECT_EQ(remote.GetTable().TextOf(record.dwServerKey), address);
        if (c.expected != Move::Moved) {
            EXPECT_EQ(remote.GetTable().TextOf(record.dwHostName), "");
            EXPECT_EQ(gwtest::readFile(file), fileBefore) << "the remote data file as it was";
        } else {
            EXPECT_NE(gwtest::readFile(file), fileBefore);
        }
    }
    ScriptedRemote remote;
    EXPECT_EQ(remote.MoveSaved(to.c_str(), MAC_B), Move::NoEngine);
}

TEST_F(RemoteAgentTest, NotificationsUpdateTheirEngine) {
    ScriptedRemote remote;
    remote.SetRemoteScan(1);
    ASSERT_NE(remote.addEngine("127.0.0.21", MAC_A), 0u);
    CRemoteAgentEntry* entry = remote.entry("127.0.0.21");
    EXPECT_EQ(entry->GetLastKnownState(), -1);

    // Offline from a matching address and MAC address.
    process(remote, notification("127.0.0.21", 1010, MAC_A));
    EXPECT_EQ(entry->GetLastKnownState(), 0);
    // Online again.
    process(remote, notification("127.0.0.21", 1009, MAC_A));
    EXPECT_EQ(entry->GetLastKnownState(), 1);
    // An unknown engine and other notification codes change nothing.
    process(remote, notification("127.0.0.29", 1010, MAC_C));
    process(remote, notification("127.0.0.21", 1001, MAC_A));
    EXPECT_EQ(entry->GetLastKnownState(), 1);
    EXPECT_EQ(remote.GetEntryCount(), 1u);

    // Data changed: device-table cells go to the mirrored devices.
    process(remote, notification("127.0.0.21", 1011, MAC_A, {{"1.3.6.1.4.1.32473.10.2.2.1.12.2", "Rack 4"}}));
    ASSERT_EQ(remote.mirror.values.size(), 1u);
    EXPECT_TRUE((remote.mirror.values[0] == std::make_tuple(1u, 2u, 12u, std::string("Rack 4"))));
}

// A trap's word that an engine moved: the trap from another address that
// carries the engine's MAC address (a notification, or any trap with
// zwEngineMACAddr). The engine moves only when that address answers a GET
// of its MAC address with the same one, asked by a worker; then the trap
// is processed as from the engine at its new address.
TEST_F(RemoteAgentTest, ATrapMovesAnEngineOnlyWhenTheNewAddressAnswersWithItsMac) {
    const auto alarmWithMac = [](const std::string& from) {
        return trap(from, "1.3.6.1.4.1.32473.100.2.3.0", 0,
                    {{"1.3.6.1.4.1.32473.100.1.6.2.1.1", "7"}, {"1.3.6.1.2.1.1.3.0", "0"},
                     {"1.3.6.1.4.1.32473.100.1.6.2.1.4", "On battery"}, {"1.3.6.1.4.1.32473.100.1.6.2.1.5", "1"},
                     {"1.3.6.1.4.1.32473.10.1.2.6.0", MAC_A}});
    };
    struct Case {
        const char* name;
        ListenerTrapEvent* event;
        const char* answer;  // the MAC address the sender gives; null: none
        bool moves;
        bool alarm;  // an alarm trap (else the notification "offline")
    };
    const Case cases[] = {
        {"a stranger's notification, nothing answers there", notification("127.0.3.9", 1010, MAC_A), nullptr,
         false, false},
        {"a stranger's notification, another engine answers", notification("127.0.3.9", 1010, MAC_A), MAC_C, false,
         false},
        {"a stranger's alarm, another engine answers", alarmWithMac("127.0.3.9"), MAC_C, false, true},
        {"the engine's notification from its new address", notification("127.0.0.41", 1010, MAC_A), MAC_A, true,
         false},
        {"the engine's alarm from its new address", alarmWithMac("127.0.0.41"), "00-11-22-33-44-0A", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string from = c.event->szFrom;
        ScriptedRemote remote;
        remote.SetRemoteScan(1);
        remote.StartTrapQueueForTest();
        ASSERT_NE(remote.addEngine("127.0.0.21", MAC_A, 1161, "harborkey", 5u << 8), 0u);
        remote.mirror.addDevice(1, 1);
        CRemoteAgentEntry* entry = remote.entry("127.0.0.21");
        process(remote, notification("127.0.0.21", 1009, MAC_A));
        if (c.answer != nullptr) {
            remote.macAt[from] = c.answer;
        }

        process(remote, c.event);
        EXPECT_EQ(remote.entry("127.0.0.21"), entry) << "nothing moves before the check";
        remote.OnAgentThread();  // a worker's unit: the check
        EXPECT_EQ(remote.probes, std::vector<std::string>{from + " harborkey 1161"});
        if (c.moves) {
            // Processed again on the queue's thread; read as a thread of the
            // model reads (under the mirror's lock and the entry's use lock).
            const auto relocated = [&] {
                std::lock_guard<std::mutex> guard(remote.mirror.lock);
                return remote.mirror.relocated;
            };
            const auto state = [&] {
                entry->LockUse();
                const int32_t known = entry->GetLastKnownState();
                entry->UnlockUse();
                return known;
            };
            ASSERT_TRUE(gwtest::waitUntil([&] { return relocated() == std::vector<std::string>{from}; }));
            EXPECT_EQ(remote.entry(from), entry);
            EXPECT_TRUE(remote.entry("127.0.0.21") == nullptr);
            if (c.alarm) {
                EXPECT_TRUE(gwtest::waitUntil([&] { return remote.mirror.alarmsOf(1, 1).count(7) == 1; }));
            } else {
                EXPECT_TRUE(gwtest::waitUntil([&] { return state() == 0; }));
            }
        } else {
            EXPECT_EQ(remote.entry("127.0.0.21"), entry);
            EXPECT_TRUE(remote.mirror.relocated.empty());
            EXPECT_EQ(entry->GetLastKnownState(), 1);
            EXPECT_TRUE(remote.mirror.alarmsOf(1, 1).empty());
        }
    }
}

// A flood of forged traps costs at most one check per engine in a few
// seconds: the claims for one engine after the first wait for nothing.
TEST_F(RemoteAgentTest, ForgedTrapsCostOneCheckPerEngine) {
    ScriptedRemote remote;
    remote.SetRemoteScan(1);
    ASSERT_NE(remote.addEngine("127.0.0.21", MAC_A), 0u);
    ASSERT_NE(remote.addEngine("127.0.0.22", MAC_B), 0u);
    for (int i = 1; i <= 50; ++i) {
        process(remote, notification("127.0.3." + std::to_string(i), 1010, i % 2 == 0 ? MAC_A : MAC_B));
    }
    for (int unit = 0; unit < 5; ++unit) {
        remote.OnAgentThread();
    }
    EXPECT_EQ(remote.probes, (std::vector<std::string>{"127.0.3.1 wicket 1161", "127.0.3.2 wicket 1161"}));
    EXPECT_TRUE(remote.entry("127.0.0.21") != nullptr);
    EXPECT_TRUE(remote.entry("127.0.0.22") != nullptr);
    EXPECT_TRUE(logged(APPLOG_WARNING, "A trap from 127.0.3.1 claimed MAC address 00:11:22:33:44:0b, but 127.0.3.1 "
                                       "does not answer: no remote agent is moved or replaced"));
}

// The check itself: a GET of zwEngineMACAddr at the address, with the
// engine's community and port, that gives up after a second.
TEST_F(RemoteAgentTest, TheMacAddressIsAskedOfTheAddress) {
    enginetest::initNetSnmpOnce();
    using Peer = remotetest::FakeAlarmPeer;
    Peer peer({{{1, 3, 6, 1, 4, 1, 32473, 10, 1, 2, 6, 0}, Peer::textValue(MAC_A)}});
    ScriptedRemote remote;
    remote.realProbe = true;
    std::string mac;
    EXPECT_TRUE(remote.ProbeMacAddress("127.0.0.1", "wicket", peer.port(), &mac));
    EXPECT_EQ(mac, MAC_A);
    peer.silence({1, 3, 6, 1, 4, 1, 32473, 10, 1, 2, 6, 0});
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_FALSE(remote.ProbeMacAddress("127.0.0.1", "wicket", peer.port(), &mac));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(30)) << "one try, no long wait";
}

// A trap from a known engine's address that carries another MAC address:
// another engine replaces it only when the address answers with that MAC
// address (a forged sender address gets the real engine's answer). The
// old engine is marked for removal once the new one has joined.
TEST_F(RemoteAgentTest, ANewEngineAtAKnownAddressReplacesTheOld) {
    {
        ScriptedRemote forged;
        forged.SetRemoteScan(1);
        ASSERT_NE(forged.addEngine("127.0.0.1", MAC_A, 1, "dockyard"), 0u);
        forged.macAt["127.0.0.1"] = MAC_A;
        process(forged, notification("127.0.0.1", 1010, MAC_B));
        forged.OnAgentThread();
        EXPECT_EQ(forged.probes, std::vector<std::string>{"127.0.0.1 dockyard 1"});
        EXPECT_FALSE(forged.entry("127.0.0.1")->IsMarkedForDeletion());
        EXPECT_EQ(forged.GetEntryCount(), 1u);
    }
    ScriptedRemote remote;
    remote.SetRemoteScan(1);
    remote.StartTrapQueueForTest();
    // A port where nothing answers: the host name comes from the look-up or
    // the address itself.
    ASSERT_NE(remote.addEngine("127.0.0.1", MAC_A, 1, "dockyard"), 0u);
    CRemoteAgentEntry* old = remote.entry("127.0.0.1");
    remote.macAt["127.0.0.1"] = MAC_B;

    process(remote, notification("127.0.0.1", 1010, MAC_B));
    EXPECT_FALSE(old->IsMarkedForDeletion());
    remote.OnAgentThread();
    ASSERT_TRUE(gwtest::waitUntil([&] { return remote.GetEntryCount() == 2u && old->IsMarkedForDeletion(); }))
        << "processed again, replaced";
    EXPECT_EQ(remote.GetRemoveCount(), 1u);
    // The new engine's record keeps the old community and port.
    RemoteAgentEntry record;
    ASSERT_TRUE(remote.GetTable().CopyRecord(REMOTE_KEY_BASE + 2, &record));
    EXPECT_EQ(remote.GetTable().TextOf(record.dwServerKey), "127.0.0.1");
    EXPECT_EQ(remote.GetTable().TextOf(record.dwMacAddress), MAC_B);
    EXPECT_EQ(remote.GetTable().TextOf(record.dwCommunityKey), "dockyard");
    EXPECT_EQ(record.dwPort, 1u);
    EXPECT_EQ(record.dwTrapPort, 3665u);
    EXPECT_FALSE(remote.GetTable().TextOf(record.dwHostName).empty());
}

// A new engine at a known address while the model holds two: the model
// refuses it (the engine it would replace still counts), and its record
// goes with the refusal (it would be a third engine at the next start);
// the old engine stays, with its row: a replacement never loses the engine
// it replaces.
TEST_F(RemoteAgentTest, ARefusedEngineFromATrapLeavesNoRecordAndKeepsTheOld) {
    ScriptedRemote remote;
    remote.SetRemoteScan(1);
    remote.StartTrapQueueForTest();
    ASSERT_NE(remote.addEngine("127.0.0.1", MAC_A, 1, "dockyard"), 0u);
    ASSERT_NE(remote.addEngine("127.0.0.22", MAC_C), 0u);
    CRemoteAgentEntry* old = remote.entry("127.0.0.1");
    remote.macAt["127.0.0.1"] = MAC_B;

    process(remote, notification("127.0.0.1", 1010, MAC_B));
    remote.OnAgentThread();
    // Processed again on the queue's thread: refused, its record removed.
    ASSERT_TRUE(gwtest::waitUntil([&] {
        return logged(APPLOG_ERROR, "Maximum agent count was exceeded") && remote.GetCount() == 2;
    }));
    EXPECT_FALSE(old->IsMarkedForDeletion());
    EXPECT_EQ(remote.GetEntryCount(), 2u);
    EXPECT_EQ(remote.GetCount(), 2) << "the refused engine's record is gone";
    EXPECT_EQ(remote.GetRemoveCount(), 0u);
    EXPECT_EQ(remote.GetTable().Describe(REMOTE_KEY_BASE + 1), "127.0.0.1 (MAC address 00:11:22:33:44:0a) in row 1");
}

// An engine whose row has no MAC address (127.0.0.21, two devices) and a
// second one (127.0.0.22); the engine at 127.0.0.21 announces itself with
// a MAC address, and the address answers with it. The row takes the MAC
// address only when no other record has it and the engine there reports
// the row's engine's device count; otherwise the row's engine stays as it
// is. Either way it is never replaced: no engine is marked, none joins.
TEST_F(RemoteAgentTest, ARowWithoutAMacTakesTheAnnouncedOneOnlyWhenItIsSafe) {
    struct Case {
        const char* name;
        const char* mac;
        int reported;  // the device count the address reports; -1: none
        bool taken;
        const char* warning;
    };
    const Case cases[] = {
        {"the same engine", MAC_B, 2, true, ""},
        {"another device count", MAC_B, 3, false, "but it reports 3 devices, the row's engine 2"},
        {"no device count", MAC_B, -1, false, "but its device count cannot be read"},
        {"the other engine's MAC address", MAC_C, 2, false, "but 127.0.0.22 (MAC address 00:11:22:33:44:0c) in row 2 "
                                                            "has that MAC address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t logBefore = sink.count();
        ScriptedRemote remote;
        remote.SetRemoteScan(1);
        remote.StartTrapQueueForTest();
        remote.mirror.addDevice(1, 1);
        remote.mirror.addDevice(1, 2);
        ASSERT_EQ(remote.addEngine("127.0.0.21", "", 1161, "wicket", REMOTE_FLAG_ACTIVE), REMOTE_KEY_BASE + 1);
        ASSERT_NE(remote.addEngine("127.0.0.22", MAC_C), 0u);
        remote.AdoptRestoredDevices();
        CRemoteAgentEntry* row = remote.entry("127.0.0.21");
        ASSERT_EQ(row->GetDeviceCount(), 2u);
        const size_t collecting = remote.GetCollectCount();
        remote.macAt["127.0.0.21"] = c.mac;
        if (c.reported >= 0) {
            remote.devicesAt["127.0.0.21"] = c.reported;
        }

        process(remote, notification("127.0.0.21", 1009, c.mac));
        remote.OnAgentThread();  // the check: the address answers with the MAC address
        const std::string announced = "The remote agent at 127.0.0.21 (row 1) ";
        ASSERT_TRUE(gwtest::waitUntil([&] {
            const std::vector<logtest::Record> records = sink.taken();
            for (size_t i = logBefore; i < records.size(); ++i) {
                if (records[i].text.find(announced) == 0 && records[i].text.find(c.warning) != std::string::npos) {
                    return true;
                }
            }
            return false;
        })) << "processed again once checked";
        RemoteAgentEntry record;
        ASSERT_TRUE(remote.GetTable().CopyRecord(REMOTE_KEY_BASE + 1, &record));
        EXPECT_EQ(remote.GetTable().TextOf(record.dwMacAddress), c.taken ? c.mac : "");
        EXPECT_EQ(row->GetMacAddress(), c.taken ? c.mac : "");
        EXPECT_EQ(remote.GetTable().TextOf(record.dwServerKey), "127.0.0.21");
        EXPECT_FALSE(row->IsMarkedForDeletion());
        EXPECT_EQ(remote.GetEntryCount(), 2u);
        EXPECT_EQ(remote.GetCount(), 2);
        EXPECT_EQ(remote.GetRemoveCount(), 0u);
        EXPECT_EQ(remote.GetCollectCount(), collecting);
        EXPECT_TRUE(remote.mirror.removed.empty());
        if (c.taken) {
            // Saved, and found by its MAC address from now on.
            CStringTable texts;
            CRemoteAgentTable stored;
            stored.SetOwner(nullptr, &texts);
            ASSERT_TRUE(texts.ReadFileBlock(g_szRmtFile, REMOTE_STRING_BLOCK_KEY));
            ASSERT_TRUE(stored.ReadFileBlock(g_szRmtFile, REMOTE_TABLE_BLOCK_KEY));
            ASSERT_TRUE(stored.CopyRecord(REMOTE_KEY_BASE + 1, &record));
            EXPECT_EQ(stored.TextOf(record.dwMacAddress), c.mac);
            unsigned int found = CRemoteAgent::FIND_NONE;
            EXPECT_EQ(remote.Find("127.0.0.21", c.mac, 0, &found), row);
        }
    }
}

// Engines at 127.0.0.21 (MAC A) and 127.0.0.22 (MAC C). A claim, checked
// and confirmed, that would put one engine at the other's address, or a
// new engine with the other's MAC address at one's address, is not
// followed (a WARNING); a manager's move onto the other's address is
// refused, also once the other is on its way out, and so is a new engine
// at a leaving engine's address. Nothing of the engines changes.
TEST_F(RemoteAgentTest, NoClaimOrMovePutsTwoEnginesAtOneAddressOrMac) {
    const auto warned = [this](const std::string& part) {
        for (const logtest::Record& record : sink.taken()) {
            if (record.severity == APPLOG_WARNING && record.text.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    struct Case {
        const char* name;
        const char* from;
        const char* mac;
        const char* warning;
    };
    const Case cases[] = {
        {"a move onto the other's address", "127.0.0.22", MAC_A,
         "[CRemoteAgent::Relocate] The remote agent 127.0.0.21 with MAC address 00:11:22:33:44:0a is not moved to "
         "127.0.0.22: 127.0.0.22 (MAC address 00:11:22:33:44:0c) in row 2 has that address"},
        {"a replacement by the other's MAC address", "127.0.0.21", MAC_C,
         "The remote agent at 127.0.0.21 is not replaced by one with MAC address 00:11:22:33:44:0c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRemote remote;
        remote.SetRemoteScan(1);
        remote.StartTrapQueueForTest();
        ASSERT_NE(remote.addEngine("127.0.0.21", MAC_A), 0u);
        ASSERT_NE(remote.addEngine("127.0.0.22", MAC_C), 0u);
        CRemoteAgentEntry* first = remote.entry("127.0.0.21");
        CRemoteAgentEntry* second = remote.entry("127.0.0.22");
        remote.macAt[c.from] = c.mac;
        process(remote, notification(c.from, 1010, c.mac));
        remote.OnAgentThread();
        ASSERT_TRUE(gwtest::waitUntil([&] { return warned(c.warning); })) << "checked, confirmed, not followed";
        EXPECT_EQ(first->GetServerName(), "127.0.0.21");
        EXPECT_EQ(second->GetServerName(), "127.0.0.22");
        EXPECT_FALSE(first->IsMarkedForDeletion());
        EXPECT_FALSE(second->IsMarkedForDeletion());
        EXPECT_EQ(remote.GetEntryCount(), 2u);
        EXPECT_EQ(remote.GetCount(), 2);
        EXPECT_EQ(remote.GetTable().Describe(REMOTE_KEY_BASE + 1), "127.0.0.21 (MAC address 00:11:22:33:44:0a) in row 1");
        EXPECT_EQ(remote.GetTable().Describe(REMOTE_KEY_BASE + 2), "127.0.0.22 (MAC address 00:11:22:33:44:0c) in row 2");
    }
    ScriptedRemote remote;
    remote.SetRemoteScan(1);
    ASSERT_NE(remote.addEngine("127.0.0.21", MAC_A), 0u);
    ASSERT_NE(remote.addEngine("127.0.0.22", MAC_C), 0u);
    EXPECT_EQ(remote.MoveSaved("127.0.0.22", MAC_A), CRemoteAgent::MoveResult::Shared);
    EXPECT_EQ(remote.entry("127.0.0.21")->GetServerName(), "127.0.0.21");
    EXPECT_TRUE(remote.SnmpDeleteRow(2));
    EXPECT_EQ(remote.MoveSaved("127.0.0.22", MAC_A), CRemoteAgent::MoveResult::Shared) << "leaving, still there";
    EXPECT_EQ(remote.addEngine("127.0.0.22", MAC_B), 0u) << "a new engine at a leaving engine's address";
    EXPECT_EQ(remote.addEngine("127.0.0.23", MAC_C), 0u) << "a new engine with a leaving engine's MAC address";
    EXPECT_EQ(remote.MoveSaved("127.0.0.24", MAC_A), CRemoteAgent::MoveResult::Moved);
    EXPECT_EQ(remote.entry("127.0.0.24")->GetServerName(), "127.0.0.24");
}

// An engine restored at start is never collected: it takes the devices the
// device file restored for it, so that going offline reaches them.
TEST_F(RemoteAgentTest, RestoredEnginesTakeTheirRestoredDevices) {
    ScriptedRemote remote;
    remote.SetRemoteScan(1);
    ASSERT_NE(remote.addEngine("127.0.0.21", MAC_A), 0u);
    ASSERT_NE(remote.addEngine("127.0.0.22", MAC_B), 0u);
    // Devices 1 and 3 of engine 1 (2 was deleted by a manager); none of 2.
    remote.mirror.addDevice(1, 1);
    remote.mirror.addDevice(1, 3);
    CRemoteAgentEntry* first = remote.entry("127.0.0.21");
    CRemoteAgentEntry* second = remote.entry("127.0.0.22");
    ASSERT_EQ(first->GetDeviceCount(), 0u);

    remote.AdoptRestoredDevices();
    EXPECT_EQ(first->GetDeviceCount(), 3u);
    ASSERT_NE(first->GetDeviceData(3), nullptr);
    EXPECT_STREQ(first->GetDeviceData(3)->szModel, "Model 3");
    EXPECT_EQ(second->GetDeviceCount(), 0u);
    // Adopting again changes nothing.
    remote.mirror.addDevice(1, 4);
    remote.AdoptRestoredDevices();
    EXPECT_EQ(first->GetDeviceCount(), 3u);

    first->SetCommunicationState(0, 1);
    EXPECT_EQ(remote.mirror.alarmsOf(1, 1), (std::map<uint32_t, std::string>{{65000, "Offline"}}));
    EXPECT_EQ(remote.mirror.alarmsOf(1, 3), (std::map<uint32_t, std::string>{{65000, "Offline"}}));
    EXPECT_FALSE(remote.mirror.isEnabled(1, 3));
    EXPECT_TRUE(first->IsInAlarm());
}

// Alarm traps of the private and the well-known kind and the device filter
// of the engine's record.
TEST_F(RemoteAgentTest, AlarmTrapsReachTheirDevice) {
    ScriptedRemote remote;
    remote.SetRemoteScan(1);
    // Engine 1 names devices 1 and 2 (type 3); engine 2 is of type 5.
    ASSERT_NE(remote.addEngine("127.0.0.21", MAC_A, 1161, "wicket", 3u << 8, 0x0201), 0u);
    ASSERT_NE(remote.addEngine("127.0.0.22", MAC_B, 1161, "wicket", 5u << 8, 0), 0u);
    for (uint32_t d = 1; d <= 3; ++d) {
        remote.mirror.addDevice(1, d);
        remote.mirror.addDevice(2, d);
    }
    auto privateAlarm = [](const std::string& from, const std::string& oid, int code, const std::string& id,
                           const std::string& device) {
        return trap(from, oid, code,
                    {{"1.3.6.1.4.1.32473.100.1.6.2.1.1", id}, {"1.3.6.1.2.1.1.3.0", "0"},
                     {"1.3.6.1.4.1.32473.100.1.6.2.1.4", "On battery"}, {"1.3.6.1.4.1.32473.100.1.6.2.1.5", device},
                     {"1.3.6.1.4.1.32473.100.1.6.2.1.6", "x"}, {"1.3.6.1.4.1.32473.100.1.6.2.1.7", "x"},
                     {"1.3.6.1.4.1.32473.100.1.6.2.1.8", "4"}});
    };
    process(remote, privateAlarm("127.0.0.21", "1.3.6.1.4.1.32473.100.2.3.0", 0, "7", "3"));
    EXPECT_TRUE(remote.mirror.alarmsOf(1, 3).empty());  // device 3 is not named
    process(remote, privateAlarm("127.0.0.21", "1.3.6.1.4.1.32473.100.2.3.0", 0, "7", "2"));
    EXPECT_EQ(remote.mirror.alarmsOf(1, 2).at(7), "On battery");
    EXPECT_EQ((remote.mirror.categories[{1, 2}][7]), 4u);
    process(remote, privateAlarm("127.0.0.21", "1.3.6.1.4.1.32473.100.2.0.4", 0, "7", "2"));
    EXPECT_TRUE(remote.mirror.alarmsOf(1, 2).empty());
    // Under the private traps, the code decides: 3 adds, 4 removes.
    process(remote, privateAlarm("127.0.0.21", "1.3.6.1.4.1.32473.100.2.9", 3, "8", "1"));
    EXPECT_EQ(remote.mirror.alarmsOf(1, 1).count(8), 1u);
    process(remote, privateAlarm("127.0.0.21", "1.3.6.1.4.1.32473.100.2.9", 4, "8", "1"));
    EXPECT_TRUE(remote.mirror.alarmsOf(1, 1).empty());
    // Type 5: no filter.
    process(remote, privateAlarm("127.0.0.22", "1.3.6.1.4.1.32473.100.2.3.0", 0, "7", "3"));
    EXPECT_EQ(remote.mirror.alarmsOf(2, 3).count(7), 1u);

    // Well-known alarms toggle.
    auto wellKnown = [](const std::string& device) {
        return trap("127.0.0.22", "1.3.6.1.2.1.33.1.6.3.2", 0,
                    {{"1.3.6.1.2.1.33.1.6.2.1.1", "12"}, {"1.3.6.1.2.1.33.1.6.2.1.2", "Low battery"},
                     {"1.3.6.1.2.1.33.1.6.2.1.3", device}, {"1", "x"}, {"1", "x"}, {"1", "x"}});
    };
    process(remote, wellKnown("1"));
    EXPECT_EQ(remote.mirror.alarmsOf(2, 1).at(12), "Low battery");
    process(remote, wellKnown("1"));
    EXPECT_TRUE(remote.mirror.alarmsOf(2, 1).empty());
    // Too few varbinds for the row: ignored.
    process(remote, trap("127.0.0.22", "1.3.6.1.2.1.33.1.6.3.2", 0, {{"1", "12"}, {"1", "x"}, {"1", "1"}}));
    EXPECT_TRUE(remote.mirror.alarmsOf(2, 1).empty());
    // A device the engine does not mirror.
    process(remote, privateAlarm("127.0.0.22", "1.3.6.1.4.1.32473.100.2.3.0", 0, "7", "9"));
    EXPECT_TRUE(logged(APPLOG_ERROR, "ProcessTrap pDevice==NULL"));
}

TEST_F(RemoteAgentTest, PreferredDeviceZeroFiltersEveryAlarmOfATypedEngine) {
    ScriptedRemote remote;
    remote.SetRemoteScan(1);
    ASSERT_NE(remote.addEngine("127.0.0.21", MAC_A, 1161, "wicket", 3u << 8, 0), 0u);
    remote.mirror.addDevice(1, 1);
    process(remote, trap("127.0.0.21", "1.3.6.1.4.1.32473.100.2.3.0", 0,
                         {{"1", "7"}, {"1", "0"}, {"1", "On battery"}, {"1", "1"}, {"1", "x"}, {"1", "x"}, {"1", "4"}}));
    EXPECT_TRUE(remote.mirror.alarmsOf(1, 1).empty());
}

// A manager's notification text, split into a trap event.
class CapturingRemote : public ScriptedRemote {
public:
    ~CapturingRemote() override {
        for (ListenerTrapEvent* event : events) {
            DeleteListenerTrapEvent(event);
        }
    }
    BOOL AddTrap(ListenerTrapEvent* event) override {
        if (refuse) {
            return FALSE;
        }
        events.push_back(event);
        return TRUE;
    }
    bool refuse = false;
    std::vector<ListenerTrapEvent*> events;
};

TEST_F(RemoteAgentTest, AddNotificationParsesTheText) {
    const std::string longOid = "1." + std::string(130, '1');
    const std::string longValue(70, 'v');
    struct Case {
        const char* name;
        std::string text;
        size_t drop;  // octets at the end not handed over
        bool queued;
        std::string trapOid;
        int code;
        std::vector<std::pair<std::string, std::string>> vars;
    };
    const Case cases[] = {
        {"two varbinds",
         "1.3.6.1.4.1.32473.15.0.1010|1010|2|1.3.6.1.4.1.32473.10.1.2.3.0|s|12.04.0053|1.3.6.1.4.1.32473.10.1.2.6.0|s|"
         "00:11:22:33:44:0a",
         0,
         true,
         "1.3.6.1.4.1.32473.15.0.1010",
         1010,
         {{"1.3.6.1.4.1.32473.10.1.2.3.0", "12.04.0053"}, {"1.3.6.1.4.1.32473.10.1.2.6.0", "00:11:22:33:44:0a"}}},
        {"read no further than the count", "1.3.6.1.4.1.32473.15|1009|1|1.3.6|s|abcdef", 3, true,
         "1.3.6.1.4.1.32473.15", 1009, {{"1.3.6", "abc"}}},
        {"too long fields stay empty", longOid + "|1011|1|1.3.6|s|" + longValue, 0, true, "", 1011,
         {{"1.3.6", ""}}},
        {"more than six varbinds: six are read",
         "1.3|1011|8|1.1|s|a|1.2|s|b|1.3|s|c|1.4|s|d|1.5|s|e|1.6|s|f|1.7|s|g|1.8|s|h", 0, true,
         "1.3", 1011,
         {{"1.1", "a"}, {"1.2", "b"}, {"1.3", "c"}, {"1.4", "d"}, {"1.5", "e"}, {"1.6", "f"}}},
        {"a missing varbind OID frees the event", "1.3|1011|2|1.1|s|a", 0, false, "", 0, {}},
        {"an OID that is no OID frees the event", "1.3|1011|1|one.two|s|a", 0, false, "", 0, {}},
        {"no varbinds", "1.3.6.1.4.1.32473.15|1010", 0, true, "1.3.6.1.4.1.32473.15", 1010, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const long alive = ListenerTrapEventsAlive();
        {
            CapturingRemote remote;
            const size_t count = c.text.size() - c.drop;
            EXPECT_EQ(remote.AddNotification(0x0200007F, c.text.data(), static_cast<unsigned int>(count)), 0);
            ASSERT_EQ(remote.events.size(), c.queued ? 1u : 0u);
            if (c.queued) {
                const ListenerTrapEvent* event = remote.events[0];
                EXPECT_STREQ(event->szFrom, "127.0.0.2");
                EXPECT_EQ(event->nReason, 0);
                EXPECT_EQ(event->nType, 6);
                EXPECT_EQ(event->szOid, c.trapOid);
                EXPECT_EQ(event->nTrapType, c.code);
                ASSERT_EQ(event->nVarCount, static_cast<int>(c.vars.size()));
                for (size_t i = 0; i < c.vars.size(); ++i) {
                    const ListenerTrapVar& var = ListenerTrapVars(event)[i];
                    std::string oidText;
                    for (uint32_t k = 0; k < var.len; ++k) {
                        oidText += (k ? "." : "") + std::to_string(var.oid[k]);
                    }
                    EXPECT_EQ(oidText, c.vars[i].first);
                    EXPECT_EQ(std::string(var.szValue), c.vars[i].second);
                }
            }
        }
        EXPECT_EQ(ListenerTrapEventsAlive(), alive);
    }
    // A queue that refuses the event: freed here, not leaked.
    const long alive = ListenerTrapEventsAlive();
    CapturingRemote remote;
    remote.refuse = true;
    const std::string text = "1.3|1010|0";
    remote.AddNotification(0x0200007F, text.data(), static_cast<unsigned int>(text.size()));
    EXPECT_EQ(ListenerTrapEventsAlive(), alive);
}

TEST_F(RemoteAgentTest, EmptyModelIsAllInAlarm) {
    ScriptedRemote remote;
    EXPECT_TRUE(remote.IsAllInAlarm());
}

// The server's keyed access reaches the model: group 0x10, row tag 0x09,
// engine ids 41 and 57, the relocation by a manager (id 75) and the scan
// mark (ids 54 and 55).
class RemoteAgentServerTest : public UserDataTest {
protected:
    // The server's model with its table read from the (missing) file, saves
    // allowed, and no workers started by an activation.
    CRemoteAgent& quietModel(TestServer& server) {
        CRemoteAgent& remote = server.GetRemote();
        EXPECT_TRUE(remote.GetTable().ReadFileBlock(g_szRmtFile, REMOTE_TABLE_BLOCK_KEY));
        remote.SetUpdateBlocked(0);
        remote.SetRemoteScan(1);
        return remote;
    }
};

TEST_F(RemoteAgentServerTest, KeyedAccessReachesTheModel) {
    auto server = startServer();
    CRemoteAgent& remote = server->GetRemote();
    ASSERT_TRUE(remote.GetTable().ReadFileBlock(g_szRmtFile, REMOTE_TABLE_BLOCK_KEY));
    remote.SetUpdateBlocked(0);

    EXPECT_EQ(server->getInt(41), 0);
    EXPECT_EQ(server->getInt(57), 2);
    ASSERT_EQ(server->SnmpAddRow(0x00090001), REMOTE_KEY_BASE + 1);
    server->setText(0xA8100301, "127.0.0.21");
    server->setText(0xA8100501, "harborkey");
    server->setInt(0xA8100601, 1161);
    server->setText(0xA8100A01, "00:11:22:33:44:0a");
    EXPECT_EQ(remote.GetEntryCount(), 0u);
    server->setInt(0xA8100201, 1);  // active: the engine joins the model
    EXPECT_EQ(remote.GetEntryCount(), 1u);
    EXPECT_EQ(server->getInt(0xA8100201), 1);
    EXPECT_EQ(server->getInt(41), 1);
    EXPECT_NE(server->record().dwFlags1 & ENGINE_DIRTY_REMOTE_ADDED, 0u);

    // A manager at a new address says which MAC address is its own. While
    // the activation holds the device file's saves, the move is refused: a
    // crash would lose it with the activation.
    const std::string mac = "00-11-22-33-44-0A";
    EXPECT_EQ(server->SnmpSetValByKey(75, ip(127, 0, 0, 31), KEYED_OCTET_STRING, mac.data(),
                                      static_cast<uint32_t>(mac.size())),
              KeyedSetResult::Failed);
    EXPECT_EQ(server->getText(0xA8100301), "127.0.0.21");
    server->GetDevices().AllowUpdates(1);  // the activation's change is over
    EXPECT_EQ(server->SnmpSetValByKey(75, ip(127, 0, 0, 31), KEYED_OCTET_STRING, mac.data(),
                                      static_cast<uint32_t>(mac.size())),
              KeyedSetResult::Done);
    EXPECT_EQ(server->getText(0xA8100301), "127.0.0.31");
    EXPECT_EQ(server->getText(0xA8100B01), "127.0.0.31");

    server->setInt(54, 1);
    EXPECT_TRUE(remote.IsRemoteScanning());
    server->setInt(55, 1);
    EXPECT_FALSE(remote.IsRemoteScanning());

    EXPECT_TRUE(server->SnmpDeleteRow(0x00090001));
    EXPECT_EQ(remote.GetRemoveCount(), 1u);
    EXPECT_NE(server->record().dwFlags1 & ENGINE_DIRTY_REMOTE_DELETED, 0u);
    remote.Destroy();
}

// Setting active a row whose engine the model holds changes nothing: the
// engine, its record and its row stay (also after notInService, and for
// createAndGo, which a manager's tool may send for an existing row).
TEST_F(RemoteAgentServerTest, ARowSetActiveAgainKeepsItsEngine) {
    auto server = startServer();
    CRemoteAgent& remote = quietModel(*server);
    ASSERT_EQ(server->SnmpAddRow(0x00090001), REMOTE_KEY_BASE + 1);
    server->setText(0xA8100301, "127.0.0.21");
    server->setText(0xA8100A01, "00:11:22:33:44:0a");
    server->setInt(0xA8100201, 1);
    ASSERT_EQ(remote.GetEntryCount(), 1u);
    CRemoteAgentEntry* engine = remote.Find("127.0.0.21", nullptr, 0, nullptr);

    for (int32_t status : {1, 4, 2, 1}) {
        SCOPED_TRACE(status);
        server->setInt(0xA8100201, status);
        EXPECT_EQ(remote.GetEntryCount(), 1u);
        EXPECT_EQ(remote.Find("127.0.0.21", nullptr, 0, nullptr), engine);
        EXPECT_EQ(remote.GetCount(), 1);
        EXPECT_EQ(server->getText(0xA8100301), "127.0.0.21");
        EXPECT_EQ(server->getInt(0xA8100201), status == 2 ? 2 : 1);
        EXPECT_EQ(server->GetTimers().GetCount(), 0u) << "no row removal is set";
    }
    EXPECT_FALSE(loggedContaining(APPLOG_ERROR, "Unable to connect to remote agent."));
    remote.Destroy();
}

// An activation the model refuses answers Failed (commitFailed for the
// manager) and leaves everything as it was: no engine joins, the row stays
// with its values and not in service, nothing is saved, no dirty mark is
// set, and no removal of the row is set. Whatever the reason: no address,
// a third engine, an engine on its way out (it still counts toward the
// limit of two), no worker thread that could collect the engine. (A row
// cannot be given an address another engine has: that SET is refused
// first.)
TEST_F(RemoteAgentServerTest, ARefusedActivationAnswersFailedAndLeavesTheRowAsItWas) {
    struct Case {
        const char* name;
        // Active engines at these addresses first (rows 1, 2, ...).
        std::vector<std::string> engines;
        // Then the MIB rows destroyed (their engines wait on the remove
        // list: the model runs no worker here).
        std::vector<uint32_t> destroyed;
        // The new row's address (none: empty).
        std::string address;
        // No worker thread can be started.
        bool workersFail = false;
    };
    const std::vector<Case> cases = {
        {"a row without an address", {}, {}, ""},
        {"a third engine", {"127.0.0.21", "127.0.0.22"}, {}, "127.0.0.23"},
        {"an engine on its way out still counts", {"127.0.0.21", "127.0.0.22"}, {1}, "127.0.0.23"},
        {"no worker thread can be started", {}, {}, "127.0.0.23", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(g_szRmtFile);
        ::unlink(g_szRmtBackup);
        auto server = startServer();
        CRemoteAgent& remote = quietModel(*server);
        uint32_t row = 0;
        for (const std::string& address : c.engines) {
            ++row;
            ASSERT_EQ(server->SnmpAddRow(0x00090000 | row), REMOTE_KEY_BASE + row);
            server->setText(0xA8100300 | row, address);
            server->setText(0xA8100A00 | row, "00:11:22:33:44:" + std::to_string(10 + row));
            ASSERT_EQ(server->SnmpSetLongValByKey(0xA8100200 | row, 0, 1), KeyedSetResult::Done);
        }
        for (uint32_t destroyed : c.destroyed) {
            ASSERT_TRUE(server->SnmpDeleteRow(0x00090000 | destroyed));
            --row;
        }
        ++row;
        ASSERT_EQ(server->SnmpAddRow(0x00090000 | row), REMOTE_KEY_BASE + row + c.destroyed.size());
        if (!c.address.empty()) {
            server->setText(0xA8100300 | row, c.address);
        }
        server->setText(0xA8100500 | row, "newcomer");
        server->setInt(0xA8100600 | row, 1234);
        const size_t engines = remote.GetEntryCount();
        const int records = remote.GetCount();
        const size_t collecting = remote.GetCollectCount();
        const Bytes stored = readBytes(g_szRmtFile);
        const uint32_t marks = server->record().dwFlags1 & ENGINE_DIRTY_MASK;
        const size_t seen = sink.taken().size();

        if (c.workersFail) {
            GridwardenThread::SetStartFailureForTesting(
                [](const char* name) { return std::strstr(name, "RemoteAgentThread") != nullptr; });
        }
        for (int32_t status : {1, 4}) {
            SCOPED_TRACE(status);
            EXPECT_EQ(server->SnmpSetLongValByKey(0xA8100200 | row, 0, status), KeyedSetResult::Failed);
            EXPECT_EQ(remote.GetEntryCount(), engines);
            EXPECT_EQ(remote.GetCount(), records);
            EXPECT_EQ(remote.GetRowCount(), static_cast<int>(row));
            EXPECT_EQ(remote.GetCollectCount(), collecting);
            EXPECT_EQ(server->getInt(0xA8100200 | row), 2);
            EXPECT_EQ(server->getText(0xA8100300 | row), c.address);
            EXPECT_EQ(server->getText(0xA8100500 | row), "newcomer");
            EXPECT_EQ(server->getInt(0xA8100600 | row), 1234);
            EXPECT_EQ(readBytes(g_szRmtFile), stored) << "nothing is saved";
            EXPECT_EQ(server->record().dwFlags1 & ENGINE_DIRTY_MASK, marks) << "no change began";
            EXPECT_EQ(server->GetTimers().GetCount(), 0u) << "no removal of the row is set";
        }
        GridwardenThread::SetStartFailureForTesting(nullptr);
        EXPECT_TRUE(loggedContaining(APPLOG_ERROR, "Unable to connect to remote agent.", seen));
        remote.Destroy();
    }
}

// A change of the remote engines whose backup of the data files fails is
// refused, and no dirty mark is set, so a later start restores no partial
// backups: an activation fails and its row stays as it was, the mirroring of an engine's devices
// does not start, and a row destroy fails and keeps the engine. With the
// backups possible again each change is made under its mark.
TEST_F(RemoteAgentServerTest, AChangeWhoseBackupFailsIsRefusedAndSetsNoMark) {
    auto server = startServer();
    CRemoteAgent& remote = quietModel(*server);
    writeText(g_szCnsFile, "consoles");
    const std::string backup = g_szCnsBackup;
    const auto backupsFail = [&](bool fail) {
        setPath(g_szCnsBackup, fail ? dir.file("missing/gwcnsext.bak").c_str() : backup.c_str());
    };
    const auto marks = [&] { return server->record().dwFlags1 & ENGINE_DIRTY_MASK; };
    const auto describeRow = [&] {
        server->setText(0xA8100301, "127.0.0.21");
        server->setText(0xA8100A01, "00:11:22:33:44:0a");
    };

    ASSERT_EQ(server->SnmpAddRow(0x00090001), REMOTE_KEY_BASE + 1);
    describeRow();
    backupsFail(true);
    server->setInt(0xA8100201, 1);
    EXPECT_EQ(remote.GetEntryCount(), 0u);
    EXPECT_EQ(remote.GetCollectCount(), 0u);
    EXPECT_EQ(marks(), 0u);
    EXPECT_EQ(server->getInt(0xA8100201), 2);
    EXPECT_TRUE(loggedContaining(APPLOG_ERROR, "The data files could not be backed up; cannot add"));
    EXPECT_EQ(server->GetTimers().GetCount(), 0u) << "the row stays, as it was";
    EXPECT_FALSE(FileUtility::fileExists(backup.c_str()));

    backupsFail(false);
    describeRow();
    server->setInt(0xA8100201, 1);
    ASSERT_EQ(remote.GetEntryCount(), 1u);
    EXPECT_EQ(remote.GetCollectCount(), 1u);
    EXPECT_EQ(marks(), ENGINE_DIRTY_REMOTE_ADDED);
    EXPECT_EQ(readText(backup), "consoles");
    CRemoteAgentEntry* engine = remote.Find("127.0.0.21", nullptr, 0, nullptr);
    ASSERT_NE(engine, nullptr);

    // The mirroring of its devices, and its removal, each as the first
    // change after the marks were cleared.
    server->GetProps().ClrDirtyBit(ENGINE_DIRTY_MASK);
    backupsFail(true);
    EXPECT_FALSE(remote.Activate(engine));
    EXPECT_EQ(remote.GetActivateCount(), 0u);
    EXPECT_FALSE(server->SnmpDeleteRow(0x00090001));
    EXPECT_EQ(remote.GetRemoveCount(), 0u);
    EXPECT_FALSE(engine->IsMarkedForDeletion());
    EXPECT_EQ(server->getInt(0xA8100201), 1);
    EXPECT_EQ(marks(), 0u);

    backupsFail(false);
    EXPECT_TRUE(remote.Activate(engine));
    EXPECT_EQ(remote.GetActivateCount(), 1u);
    EXPECT_EQ(marks(), ENGINE_DIRTY_REMOTE_ACTIVATED);
    EXPECT_TRUE(server->SnmpDeleteRow(0x00090001));
    EXPECT_EQ(remote.GetRemoveCount(), 1u);
    EXPECT_EQ(marks(), ENGINE_DIRTY_REMOTE_ACTIVATED | ENGINE_DIRTY_REMOTE_DELETED);
    remote.Destroy();
}

// The crash-recovery mark of a change of the engines is cleared only once
// what it guards is on disk. On a data disk full when the change ends, the
// remote data file and the device file cannot be saved: the mark stays, in
// memory and in the user file, and the workers try the saves again, with
// nothing cleared while another change is under way, until the disk has
// room; then the files are written and the mark is cleared. Once the
// model stops, a device save held back by the server settles nothing.
TEST_F(RemoteAgentServerTest, AMarkIsClearedOnlyOnceWhatItGuardsIsOnDisk) {
    const std::string mountPoint = dir.file("tiny");
    ASSERT_EQ(mkdir(mountPoint.c_str(), 0755), 0);
    const std::string report = gwtest::runOnTinyDisk(
        mountPoint,
        [&]() -> std::string {
            const std::pair<char(*)[GW_PATH_SIZE], const char*> onDisk[] = {
                {&g_szExtFile, "gwdvcext.dat"}, {&g_szExtBackup, "gwdvcext.bak"}, {&g_szRmtFile, "gwrmtext.dat"},
                {&g_szRmtBackup, "gwrmtext.bak"}, {&g_szUsrFile, "gwusrext.dat"}, {&g_szUsrBackup, "gwusrext.bak"}};
            for (const auto& path : onDisk) {
                setPath(*path.first, (mountPoint + "/" + path.second).c_str());
            }
            TestServer server;
            server.GetUserData().SetTemplatePath(templatePath());
            if (server.InitializeUserData() != 1) {
                return "the user data did not load";
            }
            server.markInitialized();
            ScriptedRemote remote(&server);
            remote.SetSaveRetryDelayForTest(0);
            const auto marks = [&] { return server.record().dwFlags1 & ENGINE_DIRTY_MASK; };
            const auto marked = [&](uint32_t mask) {
                return marks() == mask && (recordOnDisk().dwFlags1 & ENGINE_DIRTY_MASK) == mask;
            };
            remote.SetRemoteScan(1);
            if (remote.addEngine("127.0.0.21", MAC_A) == 0 || !marked(ENGINE_DIRTY_REMOTE_ADDED)) {
                return "the engine was not added under its mark";
            }
            remote.SetRemoteScan(0);

            const std::string filler = mountPoint + "/filler";
            if (!gwtest::fillDisk(filler)) {
                return "the disk could not be filled";
            }
            remote.OnAgentThread();  // collects the engine: the change ends
            if (remote.collected != std::vector<std::string>{"127.0.0.21"}) {
                return "the engine was not collected";
            }
            for (int retry = 0; retry < 2; ++retry) {
                if (!marked(ENGINE_DIRTY_REMOTE_ADDED) || !remote.AreSavesOwed()) {
                    return "the mark did not stay while the disk was full (try " + std::to_string(retry) + ")";
                }
                remote.OnAgentThread();
            }
            // A second engine's change is under way: nothing is cleared.
            ::unlink(filler.c_str());
            remote.SetRemoteScan(1);
            if (remote.addEngine("127.0.0.22", MAC_B) == 0) {
                return "the second engine was not added";
            }
            remote.SetRemoteScan(0);
            if (remote.SettleOwedSaves() || !marked(ENGINE_DIRTY_REMOTE_ADDED)) {
                return "the saves were settled while a change was under way";
            }
            remote.OnAgentThread();  // collects it: no change is left
            if (remote.AreSavesOwed() || !marked(0)) {
                return "the mark was not cleared once the disk had room";
            }
            CRemoteAgentTable stored;
            stored.ReadFileBlock(g_szRmtFile, REMOTE_TABLE_BLOCK_KEY);
            if (stored.GetCount() != 2 || !FileUtility::fileExists(g_szExtFile)) {
                return "the files were not written";
            }

            // At an ordered stop: the server blocks the device saves after
            // the last try; a removal then keeps its mark.
            if (!remote.SettleOwedSavesAtStop()) {
                return "something was owed at the stop";
            }
            server.GetDevices().AllowUpdates(0);
            if (!remote.SnmpDeleteRow(2)) {
                return "the destroy was refused";
            }
            remote.OnAgentThread();  // removes the engine
            if (remote.GetEntryCount() != 1 || !marked(ENGINE_DIRTY_REMOTE_DELETED) || !remote.AreSavesOwed() ||
                !server.GetDevices().IsUpdateNeeded()) {
                return "a device save held back settled the removal's mark";
            }
            remote.Destroy();
            return "OK";
        },
        "512k");
    if (report.rfind("SKIP", 0) == 0) {
        GTEST_SKIP() << report;
    }
    EXPECT_EQ("OK", report);
}

// A SET of an active engine's cell whose save of the remote data file
// fails is refused and taken back: the GET shows the stored value, no new
// string stays and no console hears of it. A SET that changes nothing, or
// one of an inactive row (kept unsaved until it is activated), succeeds.
TEST_F(RemoteAgentServerTest, AFailedSaveRefusesTheCellSetAndKeepsTheRow) {
    auto server = startServer();
    CRemoteAgent& remote = quietModel(*server);
    ASSERT_EQ(server->SnmpAddRow(0x00090001), REMOTE_KEY_BASE + 1);
    server->setText(0xA8100301, "127.0.0.21");
    server->setText(0xA8100501, "harborkey");
    server->setInt(0xA8100601, 1161);
    server->setText(0xA8100A01, "00:11:22:33:44:0a");
    server->setInt(0xA8100C01, 0x0201);
    server->setInt(0xA8100201, 1);
    ASSERT_EQ(remote.GetEntryCount(), 1u);
    const Bytes stored = readBytes(g_szRmtFile);
    const uint32_t strings = remote.GetDynamic().GetStringCount();
    const std::string good = g_szRmtFile;
    server->notices.clear();

    struct Case {
        uint32_t key;
        bool text;
        std::string value;
        std::string kept;
    };
    const Case cases[] = {
        {0xA8100301, true, "127.0.0.99", "127.0.0.21"},
        {0xA8100501, true, "dockyard", "harborkey"},
        {0xA8100B01, true, "peer-host", ""},
        {0xA8100A01, true, "00:11:22:33:44:0b", "00:11:22:33:44:0a"},
        {0xA8100401, false, "2", "0"},
        {0xA8100601, false, "2161", "1161"},
        {0xA8100701, false, "4000", "0"},
        {0xA8100C01, false, "258", "513"},
    };
    setPath(g_szRmtFile, dir.file("missing/gwrmtext.dat").c_str());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        KeyedSetResult result = KeyedSetResult::Done;
        if (c.text) {
            result = server->SnmpSetValByKey(c.key, 0, KEYED_OCTET_STRING, c.value.data(),
                                             static_cast<uint32_t>(c.value.size()));
            EXPECT_EQ(server->getText(c.key), c.kept);
        } else {
            result = server->SnmpSetLongValByKey(c.key, 0, std::stoi(c.value));
            EXPECT_EQ(std::to_string(server->getInt(c.key)), c.kept);
        }
        EXPECT_EQ(result, KeyedSetResult::Failed);
    }
    EXPECT_EQ(remote.GetDynamic().GetStringCount(), strings);
    EXPECT_TRUE(server->notices.empty());
    // What changes nothing keeps its success.
    EXPECT_EQ(server->SnmpSetLongValByKey(0xA8100601, 0, 1161), KeyedSetResult::Done);
    const std::string same = "harborkey";
    EXPECT_EQ(server->SnmpSetValByKey(0xA8100501, 0, KEYED_OCTET_STRING, same.data(), 9), KeyedSetResult::Done);
    // An inactive row is not saved: its change stays.
    ASSERT_EQ(server->SnmpAddRow(0x00090002), REMOTE_KEY_BASE + 2);
    EXPECT_EQ(server->SnmpSetLongValByKey(0xA8100602, 0, 99), KeyedSetResult::Done);
    EXPECT_EQ(server->getInt(0xA8100602), 99);
    setPath(g_szRmtFile, good.c_str());
    EXPECT_EQ(readBytes(g_szRmtFile), stored);

    // With the file writable again the same SET is stored and announced.
    EXPECT_EQ(server->SnmpSetLongValByKey(0xA8100C01, 0, 0x0102), KeyedSetResult::Done);
    EXPECT_EQ(server->getInt(0xA8100C01), 0x0102);
    EXPECT_EQ(server->notices.size(), 1u);
    EXPECT_NE(readBytes(g_szRmtFile), stored);
    remote.Destroy();
}

// Start and stop against the stored file: an old file's records become
// engines and the file is rewritten in the current layout.
class RemoteAgentStartTest : public UserDataTest {
protected:
    // One record of a remote data file: its address (empty: none) and
    // whether it is active. A record without either is empty, as a refused
    // activation leaves it.
    struct Stored {
        std::string server;
        bool active;
        std::string mac = "";
    };
    // Writes the remote data file holding these records, in order.
    void writeStoredEngines(const std::vector<Stored>& engines) {
        CStringTable strings;
        CRemoteAgentTable stored;
        stored.SetOwner(nullptr, &strings);
        ASSERT_TRUE(stored.ReadFileBlock(g_szRmtFile, REMOTE_TABLE_BLOCK_KEY));
        for (const Stored& engine : engines) {
            RemoteAgentEntry record;
            std::memset(&record, 0, sizeof(record));
            record.header.dwSize = REMOTE_RECORD_SIZE;
            if (!engine.server.empty() || engine.active) {
                record.dwFlags = engine.active ? REMOTE_FLAG_ACTIVE : 0;
                record.dwServerKey = stored.StoreText(engine.server.c_str(), engine.server.size());
                record.dwCommunityKey = stored.StoreText("wicket", 6);
                record.dwPort = 1161;
                record.dwMacAddress = stored.StoreText(engine.mac.c_str(), engine.mac.size());
            }
            ASSERT_NE(stored.Add(&record.header, DATA_KEY_NEXT, nullptr), DATA_KEY_NEXT);
        }
        strings.CreateFileBlock(REMOTE_STRING_BLOCK_KEY);
        CBinaryFile out;
        out.AddBlock(&stored, REMOTE_TABLE_BLOCK_KEY);
        out.AddBlock(&strings, REMOTE_STRING_BLOCK_KEY);
        ASSERT_TRUE(out.WriteSerializedFile(g_szRmtFile, REMOTE_FILE_MASTER_KEY, REMOTE_FILE_VERSION));
    }
    // The addresses of the records the remote data file holds, in order.
    std::vector<std::string> storedServers() {
        CStringTable texts;
        CRemoteAgentTable reread;
        reread.SetOwner(nullptr, &texts);
        EXPECT_TRUE(texts.ReadFileBlock(g_szRmtFile, REMOTE_STRING_BLOCK_KEY));
        EXPECT_TRUE(reread.ReadFileBlock(g_szRmtFile, REMOTE_TABLE_BLOCK_KEY));
        std::vector<std::string> servers;
        for (int row = 1; row <= reread.GetCount(); ++row) {
            RemoteAgentEntry record;
            EXPECT_TRUE(reread.CopyRecord(REMOTE_KEY_BASE + static_cast<uint32_t>(row), &record));
            servers.push_back(reread.TextOf(record.dwServerKey));
        }
        return servers;
    }
};

TEST_F(RemoteAgentStartTest, StoredEnginesJoinAtStartAndOldFilesAreRewritten) {
    // An old file (12.4.39): one 36-byte record and its strings.
    {
        Bytes table;
        for (uint32_t word : {20u, REMOTE_TABLE_BLOCK_KEY, 20u, 36u, 1u, 36u, REMOTE_KEY_BASE + 1, 0u, 0u, 0x11u, 0u,
                              0u, 1161u, 3665u}) {
            appendWord(table, word);
        }
        Bytes file = dataFile(0x0C042700, {{REMOTE_TABLE_BLOCK_KEY, table}});
        for (int i = 0; i < 4; ++i) {
            file[4 + i] = static_cast<unsigned char>((REMOTE_FILE_MASTER_KEY >> (8 * i)) & 0xFF);
        }
        writeBytes(g_szRmtFile, file);
        CStringTable strings;
        CRemoteAgentTable old;
        old.SetOwner(nullptr, &strings);
        ASSERT_TRUE(old.ReadFileBlock(g_szRmtFile, REMOTE_TABLE_BLOCK_KEY));
        DataHeader* record = old.GetObjectByKey(REMOTE_KEY_BASE + 1);
        ASSERT_NE(record, nullptr);
        reinterpret_cast<uint32_t*>(record)[5] = old.StoreText("127.0.0.21", 10);
        reinterpret_cast<uint32_t*>(record)[6] = old.StoreText("wicket", 6);
        strings.CreateFileBlock(REMOTE_STRING_BLOCK_KEY);
        CBinaryFile out;
        out.AddBlock(&old, REMOTE_TABLE_BLOCK_KEY);
        out.AddBlock(&strings, REMOTE_STRING_BLOCK_KEY);
        ASSERT_TRUE(out.WriteSerializedFile(g_szRmtFile, REMOTE_FILE_MASTER_KEY, 0x0C042700));
        ASSERT_EQ(blockOf(readBytes(g_szRmtFile), REMOTE_TABLE_BLOCK_KEY).size(), 20u + 36u);
        ASSERT_GT(blockOf(readBytes(g_szRmtFile), REMOTE_STRING_BLOCK_KEY).size(), 20u);
    }

    enginetest::initNetSnmpOnce();
    auto server = startServer();
    server->GetProps().SetRemoteTrapPort(gwtest::freeUdpPort());
    CRemoteAgent& remote = server->GetRemote();
    ASSERT_EQ(remote.Initialize(), 1);
    EXPECT_EQ(remote.GetEntryCount(), 1u);
    EXPECT_EQ(server->getInt(41), 1);
    EXPECT_EQ(server->getInt(57), 2);
    EXPECT_EQ(server->getText(0xA8100301), "127.0.0.21");
    EXPECT_EQ(server->getText(0xA8100501), "wicket");
    // Entries from the file are polled, never collected.
    EXPECT_EQ(remote.GetCollectCount(), 0u);
    EXPECT_EQ(remote.GetThreadCount(), 1u);
    const Bytes block = blockOf(readBytes(g_szRmtFile), REMOTE_TABLE_BLOCK_KEY);
    ASSERT_EQ(block.size(), 20u + 52u);
    EXPECT_EQ(wordAt(block, 20), 52u);
    remote.Destroy();
    EXPECT_EQ(remote.GetEntryCount(), 0u);
    EXPECT_EQ(remote.GetThreadCount(), 0u);
}

// A file holding more records than the model's two engines: the first
// two are loaded, the rest is named in a warning and dropped from the file.
TEST_F(RemoteAgentStartTest, AtMostTwoStoredEnginesAreLoaded) {
    ASSERT_NO_FATAL_FAILURE(
        writeStoredEngines({{"127.0.0.21", false}, {"127.0.0.22", false}, {"127.0.0.23", false}}));
    enginetest::initNetSnmpOnce();
    auto server = startServer();
    server->GetProps().SetRemoteTrapPort(gwtest::freeUdpPort());
    CRemoteAgent& remote = server->GetRemote();
    ASSERT_EQ(remote.Initialize(), 1);
    EXPECT_EQ(remote.GetEntryCount(), 2u);
    EXPECT_EQ(remote.GetCount(), 2);
    EXPECT_EQ(server->getText(0xA8100302), "127.0.0.22");
    EXPECT_TRUE(loggedContaining(APPLOG_WARNING, "127.0.0.23 (row 3) exceeds the maximum of 2 remote agents"));
    // The file no longer holds the third.
    EXPECT_EQ(storedServers(), (std::vector<std::string>{"127.0.0.21", "127.0.0.22"}));
    remote.Destroy();
}

// A file an earlier build left with two records at one address or one MAC
// address: the first is loaded, the later one is kept with its texts, out
// of service, with no engine made of it, and a WARNING names both; nothing
// is dropped from the file.
TEST_F(RemoteAgentStartTest, RecordsSharingAnAddressOrAMacAreKeptOutOfService) {
    const char* mac = "00:11:22:33:44:55";
    struct Case {
        const char* name;
        std::vector<Stored> stored;
        const char* warning;
    };
    const std::vector<Case> cases = {
        {"one address", {{"127.0.0.21", true}, {"127.0.0.21", true}, {"127.0.0.22", true}},
         "127.0.0.21 (MAC address , row 2) has the address or MAC address of 127.0.0.21"},
        {"one MAC address", {{"127.0.0.21", true, mac}, {"127.0.0.23", true, "0:11:22:33:44:55"}, {"127.0.0.22", true}},
         "127.0.0.23 (MAC address 0:11:22:33:44:55, row 2) has the address or MAC address of 127.0.0.21"},
    };
    enginetest::initNetSnmpOnce();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileUtility::removeFile(g_szRmtFile);
        ASSERT_NO_FATAL_FAILURE(writeStoredEngines(c.stored));
        auto server = startServer();
        server->GetProps().SetRemoteTrapPort(gwtest::freeUdpPort());
        CRemoteAgent& remote = server->GetRemote();
        ASSERT_EQ(remote.Initialize(), 1);
        EXPECT_EQ(remote.GetEntryCount(), 2u);
        EXPECT_EQ(server->getInt(41), 3);
        EXPECT_EQ(server->getInt(0xA8100201), 1);
        EXPECT_EQ(server->getInt(0xA8100202), 2) << "the later record is out of service";
        EXPECT_EQ(server->getInt(0xA8100203), 1);
        EXPECT_EQ(server->getText(0xA8100302), c.stored[1].server);
        EXPECT_TRUE(loggedContaining(APPLOG_WARNING, c.warning));
        EXPECT_EQ(storedServers(), (std::vector<std::string>{c.stored[0].server, c.stored[1].server, "127.0.0.22"}));
        CRemoteAgentEntry* engine = remote.Find("127.0.0.22", nullptr, 0, nullptr);
        ASSERT_NE(engine, nullptr);
        EXPECT_EQ(engine->GetSnmpIndex(), 3u);
        remote.Destroy();
    }
}

// A record without an address that is not active (a refused activation's,
// saved while its row waited to go) is dropped at load, with its row, and
// the later records move down; the rest stay, also those whose engine does
// not load: an active row without an address, and an engine whose session
// cannot be opened at this start (a host name the resolver cannot take).
TEST_F(RemoteAgentStartTest, RecordsWithoutAnAddressOrActivationAreDroppedAtLoad) {
    const std::string unopened(300, 'h');
    struct Case {
        const char* name;
        std::vector<Stored> stored;
        std::vector<std::string> kept;
        int engineRow;  // the row of the engine at 127.0.0.22 after the load
    };
    const std::vector<Case> cases = {
        {"refused records around an engine", {{"", false}, {"127.0.0.22", false}, {"", false}}, {"127.0.0.22"}, 1},
        {"an active row without an address", {{"", true}, {"", false}, {"127.0.0.22", true}}, {"", "127.0.0.22"}, 2},
        {"an engine whose session cannot open", {{unopened, false}, {"", false}, {"127.0.0.22", false}},
         {unopened, "127.0.0.22"}, 2},
    };
    enginetest::initNetSnmpOnce();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileUtility::removeFile(g_szRmtFile);
        ASSERT_NO_FATAL_FAILURE(writeStoredEngines(c.stored));
        auto server = startServer();
        server->GetProps().SetRemoteTrapPort(gwtest::freeUdpPort());
        CRemoteAgent& remote = server->GetRemote();
        ASSERT_EQ(remote.Initialize(), 1);
        EXPECT_EQ(remote.GetEntryCount(), 1u);
        EXPECT_EQ(server->getInt(41), static_cast<int32_t>(c.kept.size()));
        for (size_t row = 1; row <= c.kept.size(); ++row) {
            EXPECT_EQ(server->getText(0xA8100300 + static_cast<uint32_t>(row)), c.kept[row - 1]) << "row " << row;
        }
        CRemoteAgentEntry* engine = remote.Find("127.0.0.22", nullptr, 0, nullptr);
        ASSERT_NE(engine, nullptr);
        EXPECT_EQ(engine->GetKey(), REMOTE_KEY_BASE + static_cast<uint32_t>(c.engineRow));
        EXPECT_EQ(engine->GetSnmpIndex(), static_cast<unsigned int>(c.engineRow));
        EXPECT_TRUE(loggedContaining(APPLOG_WARNING, "has no address and is not active; it is removed"));
        EXPECT_EQ(storedServers(), c.kept);
        remote.Destroy();
    }
}

// Arriving traps: with no engine in the model none is queued (nothing
// could come of it); with one, its own traps take the queue's places while
// senders that are no engine's address get only its small allowance.
TEST_F(RemoteAgentTest, ArrivingTrapsAreQueuedByTheirSender) {
    ScriptedRemote remote;
    const auto offer = [&remote](const std::string& from) { return offerTrap(remote, from); };
    EXPECT_FALSE(offer("127.0.0.21")) << "no engine in the model";
    ASSERT_NE(remote.addEngine("127.0.0.21", MAC_A), 0u);
    size_t strangers = 0;
    for (int i = 1; i <= 10; ++i) {
        strangers += offer("10.9.0." + std::to_string(i)) ? 1 : 0;
    }
    EXPECT_EQ(strangers, CRemoteTrapQueue::MAX_QUEUED_FROM_STRANGERS);
    size_t fromEngine = 0;
    for (size_t i = 0; i < CRemoteTrapQueue::MAX_QUEUED; ++i) {
        fromEngine += offer("127.0.0.21") ? 1 : 0;
    }
    EXPECT_EQ(fromEngine, CRemoteTrapQueue::MAX_QUEUED - CRemoteTrapQueue::MAX_QUEUED_FROM_STRANGERS);
}

// The listener tells an engine's trap from a stranger's without the
// model's lock, which another thread may hold meanwhile; the engines'
// addresses follow a move and a removal.
TEST_F(RemoteAgentTest, ArrivingTrapsAreToldWithoutTheModelsLock) {
    ScriptedRemote remote;
    remote.SetRemoteScan(1);
    ASSERT_NE(remote.addEngine("127.0.0.21", MAC_A), 0u);
    const auto offer = [&remote](const std::string& from) { return offerTrap(remote, from); };
    for (size_t i = 0; i < CRemoteTrapQueue::MAX_QUEUED_FROM_STRANGERS; ++i) {
        ASSERT_TRUE(offer("10.9.0.1"));
    }
    std::promise<void> held;
    std::promise<void> release;
    std::thread holder([&] {
        const bool locked = remote.LockThreads() == TRUE;
        held.set_value();
        release.get_future().wait();
        if (locked) {
            remote.UnlockThreads();
        }
    });
    held.get_future().wait();
    EXPECT_TRUE(offer("127.0.0.21")) << "the engine's trap while the model's lock is held";
    EXPECT_FALSE(offer("10.9.0.2")) << "a stranger's, its places taken";
    release.set_value();
    holder.join();

    ASSERT_NE(remote.Relocate("127.0.0.41", MAC_A), nullptr);
    EXPECT_TRUE(offer("127.0.0.41"));
    EXPECT_FALSE(offer("127.0.0.21")) << "no engine's address any more";
    ASSERT_TRUE(remote.SnmpDeleteRow(1));
    remote.OnAgentThread();  // removes the engine
    ASSERT_EQ(remote.GetEntryCount(), 0u);
    EXPECT_FALSE(offer("127.0.0.41")) << "no engine: nothing is queued";
}

}  // namespace
