// One remote engine: the version texts and the communication mode they
// give, protocol codes, the online and offline state machine over the
// mirrored devices, the notifications it is handed, and its alarm state.
#include "engine/remote/RemoteAgentEntry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "engine/remote/AlarmTrapTally.h"
#include "engine/remote/FakeAlarmPeer.h"
#include "engine/remote/ListenerTrapEvent.h"
#include "engine/remote/NetSnmpTestSetup.h"
#include "engine/remote/RemoteAgentTestSupport.h"
#include "support/WaitUntil.h"

namespace {

using remotetest::ScriptedRemote;

TEST(RemoteAgentEntryVersion, VersionGivesTheCommunicationMode) {
    struct Case {
        const char* text;
        uint32_t version;
        uint32_t mode;
    };
    const Case cases[] = {
        {"12.04.0039", 0x0C042700, 2}, {"12.04.0040", 0x0C042800, 1}, {"12.04.0047", 0x0C042F00, 1},
        {"12.04.0048", 0x0C043000, 3}, {"12.04.0053", 0x0C043500, 3}, {"13.00.0010", 0x0D000A00, 1},
        {"12.03.0050", 0x0C033200, 3}, {"", 0, 2},
        // A build above 255 stays in its byte of the word and gives the
        // mode of its own build, not that of a build 44 of minor 5.
        {"12.04.0300", 0x0C04FF00, 3}, {"12.04.0296", 0x0C04FF00, 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CRemoteAgentEntry::VersionOf(c.text), c.version) << c.text;
        EXPECT_EQ(CRemoteAgentEntry::ModeOf(CRemoteAgentEntry::Version::Of(c.text)), c.mode) << c.text;
    }
}

TEST(RemoteAgentEntryVersion, VersionsRankByTheirParts) {
    using Version = CRemoteAgentEntry::Version;
    const char* const ascending[] = {"12.04.0039", "12.04.0053", "12.04.0255", "12.04.0256", "12.04.0300",
                                     "12.05.0000", "13.00.0010"};
    const size_t count = sizeof(ascending) / sizeof(ascending[0]);
    for (size_t i = 0; i < count; ++i) {
        for (size_t j = 0; j < count; ++j) {
            EXPECT_EQ(Version::Of(ascending[i]) < Version::Of(ascending[j]), i < j)
                << ascending[i] << " against " << ascending[j];
        }
    }
}

TEST(RemoteAgentEntryVersion, ProtocolTextsGiveCodes) {
    struct Case {
        const char* text;
        uint32_t code;
    };
    const Case cases[] = {
        {"2.9", 0x10000},       {"Bastion", 0x20000},   {"Chorda RT", 0x30000},
        {"Chorda", 0x40000},    {"Vireline", 0x50000},  {"Contact Closure (NONO)", 0x60000},
        {"Contact Closure (NCNC)", 0x90000},            {"HID", 0xA0000},
        {"Thermowatch", 0xB0000}, {"Virecell", 0xC0000}, {"1A2B and more", 0x1A2B},
        {"zz", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CRemoteAgentEntry::ProtocolOf(c.text), c.code) << c.text;
    }
}

TEST(RemoteAgentEntryVersion, MacAddressesCompareByValue) {
    ScriptedRemote remote;
    CRemoteAgentEntry entry(&remote);
    EXPECT_FALSE(entry.IsMacAddress("00:11:22:33:44:55"));  // none of its own
    entry.SetMacAddress("00:11:22:33:44:aa");
    EXPECT_TRUE(entry.IsMacAddress("00-11-22-33-44-AA"));
    EXPECT_FALSE(entry.IsMacAddress("00:11:22:33:44:ab"));
    EXPECT_FALSE(entry.IsMacAddress("00:11:22:33:44"));
    EXPECT_FALSE(entry.IsMacAddress(nullptr));
}

// An engine of the model with its devices mirrored.
class TestEntry : public CRemoteAgentEntry {
public:
    using CRemoteAgentEntry::CRemoteAgentEntry;
    void setDeviceCount(uint32_t count) { m_nDeviceCount = count; }
    void setConfigured() { m_bConfigured = TRUE; }
    void setVersion(const char* text) { std::strncpy(m_szVersion, text, sizeof(m_szVersion) - 1); }
};

class RemoteAgentEntryTest : public ::testing::Test {
protected:
    void SetUp() override {
        remote.SetRemoteScan(1);
        key = remote.addEngine("127.0.0.21", "00:11:22:33:44:0a");
        ASSERT_NE(key, 0u);
        RemoteAgentEntry record;
        ASSERT_TRUE(remote.GetTable().CopyRecord(key, &record));
        ASSERT_TRUE(entry.Initialize(&record, 1));
        entry.setDeviceCount(2);
        remote.mirror.addDevice(1, 1);
        remote.mirror.addDevice(1, 2);
    }
    void TearDown() override { entry.Destroy(); }

    bool offlineAlarm(uint32_t d) { return remote.mirror.alarmsOf(1, d).count(65000) != 0; }

    ScriptedRemote remote;
    TestEntry entry{&remote};
    uint32_t key = 0;
};

TEST_F(RemoteAgentEntryTest, ThirdFailedPollSinceOnlineDeclaresOffline) {
    entry.SetCommunicationState(1, 0);  // first result applies at once
    EXPECT_EQ(entry.GetLastKnownState(), 1);
    entry.SetCommunicationState(0, 0);
    entry.SetCommunicationState(0, 0);
    EXPECT_EQ(entry.GetLastKnownState(), 1);
    EXPECT_FALSE(offlineAlarm(1));
    // A good poll in between does not reset the count.
    entry.SetCommunicationState(1, 0);
    entry.SetCommunicationState(0, 0);
    EXPECT_EQ(entry.GetLastKnownState(), 0);
    EXPECT_TRUE(entry.IsOffline());
    for (uint32_t d = 1; d <= 2; ++d) {
        EXPECT_TRUE(offlineAlarm(d));
        EXPECT_EQ(remote.mirror.alarmsOf(1, d).at(65000), "Offline");
        EXPECT_FALSE(remote.mirror.isEnabled(1, d));
    }

    // The next good poll brings it back and asks for configuration again.
    entry.setConfigured();
    entry.SetCommunicationState(1, 0);
    EXPECT_EQ(entry.GetLastKnownState(), 1);
    EXPECT_FALSE(entry.IsOffline());
    EXPECT_FALSE(entry.IsConfigured());
    for (uint32_t d = 1; d <= 2; ++d) {
        EXPECT_FALSE(offlineAlarm(d));
        EXPECT_TRUE(remote.mirror.isEnabled(1, d));
    }
    // Counting starts again from the return.
    entry.SetCommunicationState(0, 0);
    entry.SetCommunicationState(0, 0);
    EXPECT_EQ(entry.GetLastKnownState(), 1);
}

TEST_F(RemoteAgentEntryTest, NoAnswerToTheFirstPollIsOfflineAtOnce) {
    entry.SetCommunicationState(0, 0);
    EXPECT_EQ(entry.GetLastKnownState(), 0);
    EXPECT_TRUE(offlineAlarm(1));
}

TEST_F(RemoteAgentEntryTest, GoingOfflineReplacesTheAlarmsByOffline) {
    entry.SetCommunicationState(1, 0);
    remote.mirror.AddAlarm(1, 1, 65001, "Configuration", 7);
    remote.mirror.AddAlarm(1, 1, 12, "Low battery", 3);
    // Without a configuration problem every alarm goes.
    entry.SetCommunicationState(0, 1);
    EXPECT_EQ(remote.mirror.alarmsOf(1, 1).size(), 1u);
    EXPECT_TRUE(offlineAlarm(1));
}

TEST_F(RemoteAgentEntryTest, NotificationsChangeStateAndData) {
    auto event = [](int code, const char* oid, const char* value) {
        ListenerTrapEvent* made = NewListenerTrapEvent(1);
        made->nTrapType = code;
        ListenerTrapVar& var = ListenerTrapVars(made)[0];
        std::string text = oid;
        size_t at = 0;
        while (at < text.size()) {
            const size_t dot = text.find('.', at);
            var.oid[var.len++] = static_cast<uint32_t>(std::stoul(text.substr(at, dot - at)));
            at = dot == std::string::npos ? text.size() : dot + 1;
        }
        CopyListenerText(var.szValue, sizeof(var.szValue), value);
        return made;
    };
    entry.SetCommunicationState(1, 0);
    ListenerTrapEvent* offline = event(1010, "1.3.6.1.2.1.1.3.0", "0");
    entry.Update(offline, 1);  // forced: at once
    EXPECT_EQ(entry.GetLastKnownState(), 0);
    ListenerTrapEvent* online = event(1009, "1.3.6.1.4.1.32473.10.2.2.1.5.2", "COM3");
    entry.Update(online, 1);
    EXPECT_EQ(entry.GetLastKnownState(), 1);
    ASSERT_EQ(remote.mirror.values.size(), 1u);
    EXPECT_TRUE((remote.mirror.values[0] == std::make_tuple(1u, 2u, 5u, std::string("COM3"))));

    // A new software version asks for configuration again.
    entry.setVersion("12.04.0053");
    entry.setConfigured();
    ListenerTrapEvent* same = event(1011, "1.3.6.1.4.1.32473.10.1.2.3.0", "12.04.0053");
    entry.Update(same, 1);
    EXPECT_TRUE(entry.IsConfigured());
    ListenerTrapEvent* newer = event(1011, "1.3.6.1.4.1.32473.10.1.2.3.0", "12.04.0054");
    entry.Update(newer, 1);
    EXPECT_FALSE(entry.IsConfigured());
    EXPECT_EQ(entry.GetCommunicationsMode(), 0u);
    for (ListenerTrapEvent* made : {offline, online, same, newer}) {
        DeleteListenerTrapEvent(made);
    }
}

TEST_F(RemoteAgentEntryTest, AlarmStateFollowsThePreferredDevices) {
    // Word 0: any device in alarm counts.
    EXPECT_FALSE(entry.IsInAlarm());
    remote.mirror.AddAlarm(1, 2, 12, "Low battery", 3);
    EXPECT_TRUE(entry.IsInAlarm());
    // Devices 1 and 2 named: both must be in alarm.
    ASSERT_TRUE(remote.GetTable().SetRecordWord(key, 12, 0x0201));
    EXPECT_FALSE(entry.IsInAlarm());
    remote.mirror.AddAlarm(1, 1, 12, "Low battery", 3);
    EXPECT_TRUE(entry.IsInAlarm());
    // Only device 2 named.
    ASSERT_TRUE(remote.GetTable().SetRecordWord(key, 12, 0x0002));
    remote.mirror.RemoveAlarm(1, 1, 12);
    EXPECT_TRUE(entry.IsInAlarm());
    // The model: all engines in alarm.
    EXPECT_TRUE(remote.IsAllInAlarm());
}

// An engine created from its stored record at start has no devices: its
// state changes, nothing else.
TEST_F(RemoteAgentEntryTest, AnEngineWithoutDevicesOnlyChangesState) {
    entry.setDeviceCount(0);
    entry.SetCommunicationState(0, 0);
    EXPECT_EQ(entry.GetLastKnownState(), 0);
    EXPECT_FALSE(offlineAlarm(1));
    EXPECT_FALSE(entry.IsInAlarm());
    ASSERT_TRUE(remote.GetTable().SetRecordWord(key, 12, 0x0201));
    EXPECT_TRUE(entry.IsInAlarm());
}

// The walk of a peer's alarm table ends when the peer answers a row that
// does not follow the one asked for, and after 255 rows of a table without
// end; a worker is never held there. Such a walk did not finish: the
// alarms stay as they were (here: none, beside one kept from before).
TEST(RemoteAgentEntryAlarms, TheAlarmWalkEndsOnAMisbehavingPeer) {
    enginetest::initNetSnmpOnce();
    struct Case {
        const char* name;
        bool sameRow;
        int getNexts;
    };
    const Case cases[] = {
        {"the same row again", true, 2},
        {"rows without end", false, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        remotetest::FakeAlarmPeer peer(c.sameRow);
        auto remote = std::make_shared<ScriptedRemote>();
        remote->SetRemoteScan(1);
        ASSERT_NE(remote->addEngine("127.0.0.1", "00:11:22:33:44:0a", peer.port()), 0u);
        remote->mirror.addDevice(1, 1);
        remote->mirror.AddAlarm(1, 1, 3, "Low battery", 4);
        CRemoteAgentEntry* entry = remote->entry("127.0.0.1");
        ASSERT_NE(entry, nullptr);
        // On its own thread, so that a walk without end fails the test
        // instead of hanging it.
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> walked = done->get_future();
        auto read = std::make_shared<std::atomic<BOOL>>(TRUE);
        std::thread([remote, entry, done, read] {
            *read = entry->ProcessAlarms();
            done->set_value();
        }).detach();
        ASSERT_EQ(walked.wait_for(std::chrono::seconds(120)), std::future_status::ready);
        EXPECT_EQ(peer.getNexts(), c.getNexts);
        EXPECT_FALSE(*read);
        EXPECT_EQ(remote->mirror.alarmsOf(1, 1), (std::map<uint32_t, std::string>{{3, "Low battery"}}));
    }
}

// An engine of a model whose peer is a FakeAlarmPeer answering from a table
// (on 127.0.0.1), with two mirrored devices.
class TableEngine {
public:
    using Peer = remotetest::FakeAlarmPeer;

    explicit TableEngine(std::map<Peer::Oid, Peer::Value> objects) : peer(std::move(objects)) {
        enginetest::initNetSnmpOnce();
        remote.SetRemoteScan(1);
        const uint32_t key = remote.addEngine("127.0.0.1", "00:11:22:33:44:0a", peer.port());
        RemoteAgentEntry record;
        initialized = key != 0 && remote.GetTable().CopyRecord(key, &record) && entry.Initialize(&record, 1);
        entry.setDeviceCount(2);
        remote.mirror.addDevice(1, 1);
        remote.mirror.addDevice(1, 2);
    }
    ~TableEngine() { entry.Destroy(); }

    // A row of the alarm table: column 1 (the id), 4 (text), 5 (device) and
    // 8 (code).
    static Peer::Oid cell(uint32_t column, uint32_t id) {
        return {1, 3, 6, 1, 4, 1, 32473, 100, 1, 6, 2, 1, column, id};
    }
    static void addRow(std::map<Peer::Oid, Peer::Value>& objects, uint32_t id, long device, const std::string& text) {
        objects[cell(1, id)] = Peer::integerValue(id);
        objects[cell(4, id)] = Peer::textValue(text);
        objects[cell(5, id)] = Peer::integerValue(device);
        objects[cell(8, id)] = Peer::integerValue(4);
    }

    Peer peer;
    ScriptedRemote remote;
    TestEntry entry{&remote};
    bool initialized = false;
};

// Reconciling the mirrored alarms with the peer's alarm table: a row the
// devices lack is added, an alarm on both sides is left as it is (its
// text is not rewritten), an alarm the table no longer shows goes, but
// only after a complete walk, and the engine's own alarms stay.
TEST(RemoteAgentEntryAlarms, ReconcilingKeepsWhatBothSidesHold) {
    using Alarms = std::map<uint32_t, std::string>;
    struct Case {
        const char* name;
        bool lastInTheMib;      // the walk ends with endOfMibView
        bool rowUnread;         // row 9's text is gone when asked for (noSuchInstance)
        BOOL complete;
        Alarms device1;
        Alarms device2;
    };
    const Case cases[] = {
        {"a complete walk", false, false, TRUE, {{5, "A"}, {8, "D"}, {65001, "Configuration"}}, {{9, "E"}}},
        {"a complete walk to the end of the MIB", true, false, TRUE, {{5, "A"}, {8, "D"}, {65001, "Configuration"}},
         {{9, "E"}}},
        {"a row not read", false, true, FALSE, {{5, "A"}, {6, "B"}, {8, "D"}, {65001, "Configuration"}}, {{7, "C"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<TableEngine::Peer::Oid, TableEngine::Peer::Value> objects;
        TableEngine::addRow(objects, 5, 1, "A again");
        TableEngine::addRow(objects, 8, 1, "D");
        TableEngine::addRow(objects, 9, 2, "E");
        TableEngine::addRow(objects, 10, 3, "F");  // a device not mirrored
        if (!c.lastInTheMib) {
            objects[{1, 3, 6, 1, 4, 1, 32473, 100, 1, 7, 0}] = TableEngine::Peer::integerValue(0);
        }
        TableEngine engine(objects);
        ASSERT_TRUE(engine.initialized);
        if (c.rowUnread) {
            engine.peer.erase(TableEngine::cell(4, 9));
        }
        remotetest::FakeMirror& mirror = engine.remote.mirror;
        mirror.AddAlarm(1, 1, 5, "A", 4);
        mirror.AddAlarm(1, 1, 6, "B", 4);
        mirror.AddAlarm(1, 1, 65001, "Configuration", 7);
        mirror.AddAlarm(1, 2, 7, "C", 4);

        EXPECT_EQ(engine.entry.ReconcileAlarms(), c.complete);
        EXPECT_EQ(mirror.alarmsOf(1, 1), c.device1);
        EXPECT_EQ(mirror.alarmsOf(1, 2), c.device2);
    }
}

// Every good poll reconciles the peer's alarms with its alarm table, with
// no trap lost: an alarm raised or cleared at the peer unnoticed (its trap
// never came) is acted on by the next poll, with one walk of the table. A
// poll the peer does not answer walks nothing.
TEST(RemoteAgentEntryAlarms, EveryGoodPollReconcilesTheAlarms) {
    const TableEngine::Peer::Oid numDevices = {1, 3, 6, 1, 4, 1, 32473, 10, 2, 1, 0};
    std::map<TableEngine::Peer::Oid, TableEngine::Peer::Value> objects;
    objects[numDevices] = TableEngine::Peer::integerValue(2);
    objects[{1, 3, 6, 1, 4, 1, 32473, 100, 1, 7, 0}] = TableEngine::Peer::integerValue(0);
    TableEngine::addRow(objects, 5, 1, "On battery");
    TableEngine engine(objects);
    ASSERT_TRUE(engine.initialized);
    engine.entry.setConfigured();
    const auto alarms = [&] { return engine.remote.mirror.alarmsOf(1, 1); };

    EXPECT_TRUE(engine.entry.Poll());
    EXPECT_EQ(alarms(), (std::map<uint32_t, std::string>{{5, "On battery"}}));
    EXPECT_EQ(engine.peer.getNexts(), 2) << "one walk: row 5, then past the table";

    // Cleared at the peer, and another raised.
    for (uint32_t column : {1u, 4u, 5u, 8u}) {
        engine.peer.erase(TableEngine::cell(column, 5));
    }
    engine.peer.set(TableEngine::cell(1, 6), TableEngine::Peer::integerValue(6));
    engine.peer.set(TableEngine::cell(4, 6), TableEngine::Peer::textValue("Overload"));
    engine.peer.set(TableEngine::cell(5, 6), TableEngine::Peer::integerValue(1));
    engine.peer.set(TableEngine::cell(8, 6), TableEngine::Peer::integerValue(4));
    EXPECT_TRUE(engine.entry.Poll());
    EXPECT_EQ(alarms(), (std::map<uint32_t, std::string>{{6, "Overload"}}));
    EXPECT_EQ(engine.peer.getNexts(), 4);

    // The peer stops answering the poll: no walk, nothing changes.
    engine.peer.erase(numDevices);
    engine.peer.erase(TableEngine::cell(1, 6));
    EXPECT_FALSE(engine.entry.Poll());
    EXPECT_EQ(engine.peer.getNexts(), 4);
    EXPECT_EQ(alarms(), (std::map<uint32_t, std::string>{{6, "Overload"}}));
}

// The model's own engine at a FakeAlarmPeer answering from a table (on
// 127.0.0.1), of type 5 (an alarm trap of either of its two mirrored
// devices applies), configured by a first poll while its alarm table is
// empty (unless told not to be). It is polled as a worker polls it, holding its use lock; the
// model's trap queue hands its traps over as they arrive, and the trap
// path waits for that lock.
class PolledEngine {
public:
    using Peer = remotetest::FakeAlarmPeer;
    using Alarms = std::map<uint32_t, std::string>;
    static constexpr const char* ADDRESS = "127.0.0.1";

    explicit PolledEngine(bool configured = true)
        : peer(std::map<Peer::Oid, Peer::Value>{{{1, 3, 6, 1, 4, 1, 32473, 10, 2, 1, 0}, Peer::integerValue(2)},
                                                 {{1, 3, 6, 1, 4, 1, 32473, 100, 1, 7, 0}, Peer::integerValue(0)}}) {
        enginetest::initNetSnmpOnce();
        remote.SetRemoteScan(1);
        remote.SetUpdateBlocked(1);  // the settings' save writes no file
        remote.mirror.addDevice(1, 1);
        remote.mirror.addDevice(1, 2);
        if (remote.addEngine(ADDRESS, "00:11:22:33:44:0a", peer.port(), "wicket", 5u << 8) == 0) {
            return;
        }
        entry = remote.entry(ADDRESS);
        remote.AdoptRestoredDevices();
        ready = entry != nullptr && entry->GetDeviceCount() == 2 && (!configured || poll());
    }

    BOOL poll() {
        entry->LockUse();
        const BOOL polled = entry->Poll();
        entry->UnlockUse();
        return polled;
    }
    void raiseAtPeer(uint32_t id, long device, const std::string& text) {
        peer.set(TableEngine::cell(1, id), Peer::integerValue(id));
        peer.set(TableEngine::cell(4, id), Peer::textValue(text));
        peer.set(TableEngine::cell(5, id), Peer::integerValue(device));
        peer.set(TableEngine::cell(8, id), Peer::integerValue(4));
    }
    void clearAtPeer(uint32_t id) {
        for (uint32_t column : {1u, 4u, 5u, 8u}) {
            peer.erase(TableEngine::cell(column, id));
        }
    }
    // An arriving trap, handed over as the listener hands it.
    void offer(ListenerTrapEvent* event) {
        if (!remote.AddTrap(event)) {
            ADD_FAILURE() << "a trap from " << event->szFrom << " was not queued";
            DeleteListenerTrapEvent(event);
        }
    }
    // Every alarm trap of the engine received was applied, passed by or
    // dropped.
    bool settled() {
        const AlarmTrapTally::Mark own = entry->GetAlarmTraps()->Take();
        return own.settled == own.received;
    }
    // The peer's alarms on device d: without the engine's own (its
    // configuration alarm: the fake peer takes no settings).
    Alarms alarms(uint32_t d) {
        Alarms peers = remote.mirror.alarmsOf(1, d);
        peers.erase(65000);
        peers.erase(65001);
        return peers;
    }

    // Traps of the well-known kind, which toggle the alarm, and of the
    // private kind, which raise or clear it.
    static ListenerTrapEvent* toggleTrap(const std::string& from, uint32_t id, uint32_t d, const std::string& text) {
        return remotetest::trapEvent(from, "1.3.6.1.2.1.33.1.6.3.2", 0,
                                     {{"1.3.6.1.2.1.33.1.6.2.1.1", std::to_string(id)},
                                      {"1.3.6.1.2.1.33.1.6.2.1.2", text},
                                      {"1.3.6.1.2.1.33.1.6.2.1.3", std::to_string(d)},
                                      {"1.3.6.1.2.1.1.3.0", "0"},
                                      {"1.3.6.1.2.1.1.3.0", "0"},
                                      {"1.3.6.1.2.1.1.3.0", "4"}});
    }
    static ListenerTrapEvent* privateTrap(const std::string& from, bool raise, uint32_t id, uint32_t d,
                                          const std::string& text) {
        return remotetest::trapEvent(from, raise ? "1.3.6.1.4.1.32473.100.2.0.3" : "1.3.6.1.4.1.32473.100.2.0.4", 0,
                                     {{"1.3.6.1.4.1.32473.100.1.6.2.1.1", std::to_string(id)},
                                      {"1.3.6.1.2.1.1.3.0", "0"},
                                      {"1.3.6.1.4.1.32473.100.1.6.2.1.4", text},
                                      {"1.3.6.1.4.1.32473.100.1.6.2.1.5", std::to_string(d)}});
    }

    Peer peer;
    remotetest::ScriptedRemote remote;
    CRemoteAgentEntry* entry = nullptr;
    bool ready = false;
};

// Alarms 5 (device 1) and 8 (device 2) were raised at the peer unnoticed
// (their traps never came). Alarm 5's toggling trap waits for the poll
// that reconciles, from before its walk or from the moment the walk has
// read row 5; applied after the poll, it must find the alarm as the poll
// left it. So the poll changes nothing (alarm 8 stays missing too), and
// without a walk when the trap waits already; the trap raises alarm 5, and
// the next poll, with no trap waiting, reconciles the rest; the poll after
// it walks again and finds nothing to change.
TEST(RemoteAgentEntryAlarms, AToggleWaitingForTheWalkFindsTheAlarmAsBeforeIt) {
    using Alarms = PolledEngine::Alarms;
    for (const bool duringTheWalk : {true, false}) {
        SCOPED_TRACE(duringTheWalk ? "arriving during the walk" : "waiting when the walk begins");
        PolledEngine engine;
        ASSERT_TRUE(engine.ready);
        engine.raiseAtPeer(5, 1, "On battery");
        engine.raiseAtPeer(8, 2, "Overload");
        engine.remote.StartTrapQueueForTest();
        const int walked = engine.peer.getNexts();
        ListenerTrapEvent* toggle = PolledEngine::toggleTrap(PolledEngine::ADDRESS, 5, 1, "On battery");

        engine.entry->LockUse();
        if (duringTheWalk) {
            engine.peer.onReaching(TableEngine::cell(1, 8), [&engine, toggle] { engine.offer(toggle); });
        } else {
            engine.offer(toggle);
        }
        EXPECT_TRUE(engine.entry->Poll());
        engine.entry->UnlockUse();
        if (!duringTheWalk) {
            EXPECT_EQ(engine.peer.getNexts(), walked) << "no walk while a trap waits";
        }
        ASSERT_TRUE(gwtest::waitUntil([&engine] { return engine.settled(); }));
        EXPECT_EQ(engine.alarms(1), (Alarms{{5, "On battery"}}));
        EXPECT_TRUE(engine.alarms(2).empty()) << "the poll changed nothing";

        EXPECT_TRUE(engine.poll());
        EXPECT_EQ(engine.alarms(1), (Alarms{{5, "On battery"}}));
        EXPECT_EQ(engine.alarms(2), (Alarms{{8, "Overload"}}));
        const int reconciled = engine.peer.getNexts();
        EXPECT_GT(reconciled, walked);
        EXPECT_TRUE(engine.poll());
        EXPECT_GT(engine.peer.getNexts(), reconciled);
        EXPECT_EQ(engine.alarms(1), (Alarms{{5, "On battery"}}));
        EXPECT_EQ(engine.alarms(2), (Alarms{{8, "Overload"}}));
    }
}

// Raise and clear traps that arrive during the walk of a reconciling poll
// set their alarm's state: once they are applied, the devices show the
// peer's alarms, except alarm 8 (raised unnoticed), which the poll left
// alone; the next poll reconciles it.
TEST(RemoteAgentEntryAlarms, RaiseAndClearTrapsDuringAWalkLeaveThePeersState) {
    using Alarms = PolledEngine::Alarms;
    struct Case {
        const char* name;
        std::function<void(PolledEngine&)> atRow8;  // at the peer, as the walk reaches row 8
        Alarms device1;
    };
    const std::string from = PolledEngine::ADDRESS;
    const Case cases[] = {
        {"a raise of an alarm the walk has passed",
         [from](PolledEngine& engine) {
             engine.raiseAtPeer(3, 1, "Low battery");
             engine.offer(PolledEngine::privateTrap(from, true, 3, 1, "Low battery"));
         },
         {{3, "Low battery"}, {5, "On battery"}}},
        {"a raise of an alarm the walk reads next",
         [from](PolledEngine& engine) {
             engine.raiseAtPeer(9, 1, "Low battery");
             engine.offer(PolledEngine::privateTrap(from, true, 9, 1, "Low battery"));
         },
         {{5, "On battery"}, {9, "Low battery"}}},
        {"a clear of an alarm the walk has read",
         [from](PolledEngine& engine) {
             engine.clearAtPeer(5);
             engine.offer(PolledEngine::privateTrap(from, false, 5, 1, "On battery"));
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PolledEngine engine;
        ASSERT_TRUE(engine.ready);
        engine.raiseAtPeer(5, 1, "On battery");
        engine.remote.mirror.AddAlarm(1, 1, 5, "On battery", 4);
        engine.raiseAtPeer(8, 2, "Overload");
        engine.remote.StartTrapQueueForTest();
        engine.peer.onReaching(TableEngine::cell(1, 8), [&engine, &c] { c.atRow8(engine); });

        EXPECT_TRUE(engine.poll());
        ASSERT_TRUE(gwtest::waitUntil([&engine] { return engine.settled(); }));
        EXPECT_EQ(engine.alarms(1), c.device1);
        EXPECT_TRUE(engine.alarms(2).empty()) << "the poll changed nothing";

        EXPECT_TRUE(engine.poll());
        EXPECT_EQ(engine.alarms(1), c.device1);
        EXPECT_EQ(engine.alarms(2), (Alarms{{8, "Overload"}}));
    }
}

// The first poll of an engine reads its alarms afresh, whatever traps
// wait, and that walk is the poll's one walk. When an alarm trap arrived
// during it, it is applied after it (here a toggle flips alarm 5 the walk
// has just added); the next poll reconciles, as every poll does.
TEST(RemoteAgentEntryAlarms, AFirstReadingThatMetAnAlarmTrapIsMadeGoodByTheNextPoll) {
    PolledEngine engine(false);
    ASSERT_TRUE(engine.ready);
    engine.raiseAtPeer(5, 1, "On battery");
    engine.raiseAtPeer(8, 2, "Overload");
    engine.remote.StartTrapQueueForTest();
    engine.peer.onReaching(TableEngine::cell(1, 8), [&engine] {
        engine.offer(PolledEngine::toggleTrap(PolledEngine::ADDRESS, 5, 1, "On battery"));
    });
    EXPECT_TRUE(engine.poll());
    EXPECT_EQ(engine.peer.getNexts(), 3) << "one walk: rows 5 and 8, then past the table";
    ASSERT_TRUE(gwtest::waitUntil([&engine] { return engine.settled(); }));

    EXPECT_TRUE(engine.poll());
    EXPECT_EQ(engine.alarms(1), (PolledEngine::Alarms{{5, "On battery"}}));
    EXPECT_EQ(engine.alarms(2), (PolledEngine::Alarms{{8, "Overload"}}));
    EXPECT_EQ(engine.peer.getNexts(), 6);
}

// A first reading whose walk does not finish (a request of it fails, as
// one that was ended does) leaves the alarms as they were, and walks no
// more in that poll; the next poll reconciles them.
TEST(RemoteAgentEntryAlarms, AnUnfinishedFirstReadingLeavesTheAlarmsForTheNextPoll) {
    PolledEngine engine(false);
    ASSERT_TRUE(engine.ready);
    engine.remote.mirror.AddAlarm(1, 1, 6, "Cleared meanwhile", 4);
    engine.raiseAtPeer(5, 1, "On battery");
    engine.raiseAtPeer(8, 2, "Overload");
    engine.peer.erase(TableEngine::cell(4, 8));
    EXPECT_TRUE(engine.poll());
    EXPECT_EQ(engine.alarms(1), (PolledEngine::Alarms{{6, "Cleared meanwhile"}}));
    EXPECT_TRUE(engine.alarms(2).empty());
    EXPECT_EQ(engine.peer.getNexts(), 3);

    engine.peer.set(TableEngine::cell(4, 8), PolledEngine::Peer::textValue("Overload"));
    EXPECT_TRUE(engine.poll());
    EXPECT_EQ(engine.alarms(1), (PolledEngine::Alarms{{5, "On battery"}}));
    EXPECT_EQ(engine.alarms(2), (PolledEngine::Alarms{{8, "Overload"}}));
}

// An alarm trap whose sender is no engine's address holds no engine's
// reconciliation while it waits (strangers could otherwise hold them all
// for ever): the poll reconciles, and the stranger's trap, applied after
// it, changes no engine's alarms.
TEST(RemoteAgentEntryAlarms, AStrangersAlarmTrapHoldsNoReconciliation) {
    PolledEngine engine;
    ASSERT_TRUE(engine.ready);
    engine.raiseAtPeer(8, 2, "Overload");
    // The queue's thread starts only after the poll.
    engine.offer(PolledEngine::privateTrap("127.0.0.9", true, 3, 1, "Low battery"));
    const int walked = engine.peer.getNexts();
    EXPECT_TRUE(engine.poll());
    EXPECT_GT(engine.peer.getNexts(), walked);
    EXPECT_EQ(engine.alarms(2), (PolledEngine::Alarms{{8, "Overload"}}));

    // The engine's own trap behind it (for a device it does not have): once
    // that is settled, the stranger's was processed.
    engine.offer(PolledEngine::privateTrap(PolledEngine::ADDRESS, true, 4, 3, "Low battery"));
    engine.remote.StartTrapQueueForTest();
    ASSERT_TRUE(gwtest::waitUntil([&engine] { return engine.settled(); }));
    EXPECT_TRUE(engine.alarms(1).empty());
    EXPECT_EQ(engine.alarms(2), (PolledEngine::Alarms{{8, "Overload"}}));
}

// An alarm trap from a new address that carries an engine's MAC address
// waits for a worker's check of that address before it is processed again
// as the engine's: all that time it counts as waiting in the engine's
// count, until its claim is refuted, or confirmed and the trap processed
// again. A claim that gets no check (refused) counts for nothing.
TEST(RemoteAgentEntryAlarms, AnAlarmTrapWaitingForARelocationCheckCountsAsWaiting) {
    const char* const mac = "00:11:22:33:44:0a";
    const auto alarmWithMac = [mac] {
        return remotetest::trapEvent("127.0.0.41", "1.3.6.1.4.1.32473.100.2.3.0", 0,
                                     {{"1.3.6.1.4.1.32473.100.1.6.2.1.1", "7"},
                                      {"1.3.6.1.2.1.1.3.0", "0"},
                                      {"1.3.6.1.4.1.32473.100.1.6.2.1.4", "On battery"},
                                      {"1.3.6.1.4.1.32473.100.1.6.2.1.5", "1"},
                                      {"1.3.6.1.4.1.32473.10.1.2.6.0", mac}});
    };
    for (const bool confirmed : {false, true}) {
        SCOPED_TRACE(confirmed ? "the engine answers there" : "nothing answers there");
        ScriptedRemote remote;
        remote.SetRemoteScan(1);
        remote.SetUpdateBlocked(1);  // the move's save writes no file
        ASSERT_NE(remote.addEngine("127.0.0.21", mac, 1161, "wicket", 5u << 8), 0u);
        remote.mirror.addDevice(1, 1);
        CRemoteAgentEntry* entry = remote.entry("127.0.0.21");
        ASSERT_NE(entry, nullptr);
        const std::shared_ptr<AlarmTrapTally> tally = entry->GetAlarmTraps();
        const auto waiting = [&tally] {
            const AlarmTrapTally::Mark mark = tally->Take();
            return mark.received - mark.settled;
        };
        if (confirmed) {
            remote.macAt["127.0.0.41"] = mac;
        }

        ListenerTrapEvent* event = alarmWithMac();
        remote.ProcessTrap(event);
        EXPECT_EQ(waiting(), 1u) << "its claim waits for a check";
        // Another claim for the engine so soon is refused: it is not
        // checked, and counts for nothing.
        remote.ProcessTrap(event);
        DeleteListenerTrapEvent(event);
        EXPECT_EQ(waiting(), 1u);
        EXPECT_EQ(tally->Take().received, 1u);

        remote.OnAgentThread();  // a worker's unit: the check
        ASSERT_EQ(remote.probes.size(), 1u);
        if (!confirmed) {
            EXPECT_EQ(waiting(), 0u);
            EXPECT_TRUE(remote.mirror.alarmsOf(1, 1).empty());
            continue;
        }
        EXPECT_EQ(waiting(), 1u) << "queued again, unprocessed";
        remote.StartTrapQueueForTest();
        EXPECT_TRUE(gwtest::waitUntil([&] { return waiting() == 0; }));
        EXPECT_EQ(remote.mirror.alarmsOf(1, 1).count(7), 1u);
        EXPECT_EQ(tally->Take().received, 1u);
    }
}

}  // namespace
