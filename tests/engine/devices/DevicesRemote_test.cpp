// The device list's remote operations: mirroring the devices of remote
// engines, removing and relocating them, and the device file with the
// mirrored devices and their events.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/devices/RemoteDeviceFixture.h"
#include "foundation/BinaryFile.h"
#include "foundation/DataArchive.h"
#include "foundation/DeviceData.h"

namespace {

using remotetest::CannedDevice;
using remotetest::identity;
using remotetest::RemoteDeviceTest;
using remotetest::RemoteServer;

// Events as an older version stored them: 92-byte records without the
// script words, moved word by word.
class OldLayoutEvents : public CDeviceDataEntry {
public:
    OldLayoutEvents() {
        CreateEmptyFileBlock(DEVICE_SUB_KEY_EVENTS);
        SetKeyBase(DEVICE_SUB_KEY_EVENTS);
    }
    void Serialize(CDataArchive& archive) override {
        for (uint32_t at = 0; at + 4 <= GetFileBlockSize(); at += 4) {
            uint32_t word = 0;
            std::memcpy(&word, GetFileBlock() + at, 4);
            archive << word;
        }
    }
    // The first `size` bytes of an event, as a record of that size.
    void AddStored(const RemoteEventEntry& event, uint32_t size) {
        uint32_t record[sizeof(RemoteEventEntry) / 4] = {};
        std::memcpy(record, &event, size);
        record[0] = size;
        if (Add(reinterpret_cast<DataHeader*>(record), DATA_KEY_NEXT, nullptr) != 0) {
            ++GetTableHeader()->dwCount;
        }
    }
    void AddEvent(const char* name, uint32_t actions, uint32_t delay) {
        uint32_t record[23] = {92, 0, 0, 0};
        std::strncpy(reinterpret_cast<char*>(record + 4), name, 63);
        record[21] = actions;
        record[22] = delay;
        if (Add(reinterpret_cast<DataHeader*>(record), DATA_KEY_NEXT, nullptr) != 0) {
            ++GetTableHeader()->dwCount;
        }
    }
};

class RemoteDevicesTest : public RemoteDeviceTest {
protected:
    void SetUp() override {
        RemoteDeviceTest::SetUp();
        start();
    }
    // (engine number, device number, SNMP index) of the devices in list order.
    std::vector<std::vector<uint32_t>> layout(CDevices& list) {
        ScopedLock<Mutex> guard(list.GetLock());
        std::vector<std::vector<uint32_t>> result;
        for (int i = 0; i < list.GetCount(); ++i) {
            CDeviceEntry* entry = list.GetAt(i);
            result.push_back({entry->GetRemoteAgentIndex(), entry->GetRemoteSnmpIndex(), entry->GetSnmpIndex()});
            EXPECT_EQ(entry->GetAttachProps().dwRemoteAgentIndex,
                      entry->GetRemoteAgentIndex() << 16 | entry->GetRemoteSnmpIndex());
        }
        return result;
    }
    std::string name(CDevices& list, uint32_t snmpIndex) { return list.SnmpGetStrDeviceData(snmpIndex, 0, 10); }
    // A device file of these blocks (device data only when given).
    void writeDeviceFile(CDeviceAttachedTable& attached, CStringTable& texts, CDeviceData* data) {
        CBinaryFile file;
        if (data != nullptr) {
            ASSERT_TRUE(data->CreateFileBlock(DEVICE_DATA_BLOCK_KEY));
            file.AddBlock(data, DEVICE_DATA_BLOCK_KEY);
        }
        ASSERT_TRUE(attached.CreateFileBlock(DEVICE_ATTACHED_TABLE_KEY));
        ASSERT_TRUE(texts.CreateFileBlock(STRING_TABLE_KEY));
        file.AddBlock(&attached, DEVICE_ATTACHED_TABLE_KEY);
        file.AddBlock(&texts, STRING_TABLE_KEY);
        ASSERT_TRUE(file.WriteSerializedFile(g_szExtFile, DATA_FILE_KEY_DEVICE, 0x0C043500));
    }
    // The list of a restarted server finds every stored device's engine in
    // engine 1.
    static void findEngineOne(CDevices& list, CRemoteAgentEntry* engine) {
        list.SetEntryFactory(CDevices::RemoteEntryFactory([engine](const std::string&) { return engine; }));
    }
    // A device file with one mirrored device of engine 1 ("server1") whose
    // events sub-block is `events`.
    void writeDeviceFileWithEvents(OldLayoutEvents& events) {
        CStringTable texts;
        DeviceAttachedEntry record{};
        record.header.dwSize = DEVICE_ATTACHED_RECORD_SIZE;
        record.dwManufNameKey = texts.AddString("Maker", DATA_KEY_NEXT);
        record.dwModelNameKey = texts.AddString("Model", DATA_KEY_NEXT);
        record.dwPortNameKey = texts.AddString("COM1", DATA_KEY_NEXT);
        record.dwRemoteAgentKey = texts.AddString("server1", DATA_KEY_NEXT);
        record.dwFlags = DEVICE_FLAG_REMOTE | DEVICE_FLAG_ACTIVE | DEVICE_FLAG_INITIALIZED;
        record.dwRemoteAgentIndex = 1u << 16 | 1;
        CDeviceAttachedTable attached;
        const uint32_t key = attached.Add(&record.header, DATA_KEY_NEXT, nullptr);
        ASSERT_NE(key, 0u);
        DeviceBlock block{};
        block.bExternal = TRUE;
        block.data[DEVICE_SUB_EVENTS].pdh = &events;
        CDeviceData data;
        data.SetKeyBase(DEVICE_DATA_BLOCK_KEY);
        ASSERT_EQ(data.AddBlock(&block, key, TRUE), key);
        writeDeviceFile(attached, texts, &data);
    }
    // Starts a restarted server's list on the device file; engine 1 is
    // there, and its devices would name their events "asked again" if the
    // file held none.
    void startAgain(CDevices& loaded) {
        addEngine(1, 0);
        loaded.SetRemoteEntryCreator([](CDevices* list, CRemoteAgentEntry* engine, uint32_t position) {
            return new CannedDevice(list, engine, position, {"asked again"});
        });
        findEngineOne(loaded, engines[1].get());
        ASSERT_TRUE(loaded.Initialize());
    }
};

TEST_F(RemoteDevicesTest, RemovingAnEngineRenumbersTheRest) {
    addEngine(1, 3);
    addEngine(2, 2);
    addEngine(3, 1);
    using Layout = std::vector<std::vector<uint32_t>>;
    EXPECT_EQ(layout(devices()), (Layout{{1, 1, 1}, {1, 2, 2}, {1, 3, 3}, {2, 1, 4}, {2, 2, 5}, {3, 1, 6}}));
    // The texts and flags of each mirrored device.
    EXPECT_STREQ(devices().SnmpGetStrDeviceData(4, 0, 8), "Maker");
    EXPECT_STREQ(devices().SnmpGetStrDeviceData(4, 0, 9), "Model");
    EXPECT_STREQ(devices().SnmpGetStrDeviceData(4, 0, 5), "COM1");
    EXPECT_EQ(devices().SnmpGetLongDeviceData(4, 0, 4), 0x08);
    EXPECT_EQ(devices().SnmpGetLongDeviceData(4, 0, 2), DEVICE_STATUS_READY);

    devices().RemoveRemote(2);
    EXPECT_EQ(layout(devices()), (Layout{{1, 1, 1}, {1, 2, 2}, {1, 3, 3}, {2, 1, 4}}));
    EXPECT_EQ(server.facade->deletedDevices.size(), 2u);
    EXPECT_EQ(server.facade->rows, 4);
    devices().RemoveRemote(1);
    EXPECT_EQ(layout(devices()), (Layout{{1, 1, 1}}));
    EXPECT_EQ(name(devices(), 1), "Device " + std::to_string(devices().GetKey(5) & 0xFFFF) + "@server3");
    // Engine 3, now number 1, is found at its new position.
    EXPECT_NE(devices().Find(engines[3].get(), 1u << 16 | 1), nullptr);
    EXPECT_EQ(devices().Find(engines[3].get(), 3u << 16 | 1), nullptr);
    devices().RemoveRemote(7);
    EXPECT_EQ(devices().GetCount(), 1);
}

// At start after an interrupted change (engine 2 removed, engine 3 moved
// to server9 and now in row 2): before any device is made of the stored
// records, those of engine 2 go and those of engine 3 take its new address
// and row, as RemoveRemote and RelocateRemote would have made them. A
// device file that holds the change already (written by them) is left as
// it is, and so is one that holds it after a first start.
TEST_F(RemoteDevicesTest, AnInterruptedChangeIsFinishedOnTheStoredDevicesAtStart) {
    addEngine(1, 2);
    addEngine(2, 1);
    addEngine(3, 2);
    const uint32_t firstOfThree = devices().GetKey(3);
    using Layout = std::vector<std::vector<uint32_t>>;
    const Layout finished = {{1, 1, 1}, {1, 2, 2}, {2, 1, 3}, {2, 2, 4}};
    const std::map<std::string, std::string> follow = {
        {"server1", "server1"}, {"server2", ""}, {"server3", "server9"}};
    const std::map<std::string, uint32_t> rows = {{"server1", 1}, {"server9", 2}};
    // The list of a restarted server, whose model lost engine 2 and holds
    // engine 3 at server9.
    const auto restart = [&](RemoteServer& restarted) {
        CDevices& loaded = restarted.GetDevices();
        loaded.SetRemoteEntryCreator([](CDevices* list, CRemoteAgentEntry* engine, uint32_t position) {
            return new CannedDevice(list, engine, position, {"Overload"});
        });
        loaded.SetEntryFactory(CDevices::RemoteEntryFactory([this](const std::string& serverName) {
            return serverName == "server1"   ? engines[1].get()
                   : serverName == "server9" ? engines[3].get()
                                             : nullptr;
        }));
        loaded.FollowStoredEngines(follow, rows);
        ASSERT_TRUE(loaded.Initialize());
    };
    const auto storedRecords = []() {
        CDeviceAttachedTable stored;
        stored.ReadFileBlock(g_szExtFile, DEVICE_ATTACHED_TABLE_KEY);
        return stored.GetCount();
    };
    for (bool fileHoldsChange : {false, true}) {
        SCOPED_TRACE(fileHoldsChange ? "the device file holds the change" : "the device file lacks it");
        if (fileHoldsChange) {
            devices().RemoveRemote(2);
            ASSERT_TRUE(devices().RelocateRemote(2, "server9"));
            ASSERT_EQ(layout(devices()), finished);
        } else {
            ASSERT_EQ(storedRecords(), 5);
        }
        for (int start = 1; start <= 2; ++start) {
            SCOPED_TRACE(start);
            RemoteServer restarted;
            ASSERT_NO_FATAL_FAILURE(restart(restarted));
            CDevices& loaded = restarted.GetDevices();
            EXPECT_EQ(layout(loaded), finished);
            EXPECT_EQ(name(loaded, 3), "Device " + std::to_string(firstOfThree & 0xFFFF) + "@server9");
            {
                ScopedLock<Mutex> guard(loaded.GetLock());
                EXPECT_EQ(loaded.Find(2u << 16 | 1), loaded.FindAttached(firstOfThree));
            }
            EXPECT_EQ(storedRecords(), 4) << "the start saves the records as they followed their engines";
            loaded.AllowUpdates(0);
        }
    }
}

TEST_F(RemoteDevicesTest, SameDevicesAgainCreateNothingAndAreEnabled) {
    addEngine(1, 2);
    const uint32_t key1 = devices().GetKey(0);
    const uint32_t key2 = devices().GetKey(1);
    device(1, 2)->DisableDevice();
    EXPECT_EQ(devices().SnmpGetLongDeviceData(2, 0, 2), DEVICE_STATUS_OTHER);
    addEngine(1, 2);
    EXPECT_EQ(devices().GetCount(), 2);
    EXPECT_EQ(devices().GetKey(0), key1);
    EXPECT_EQ(devices().GetKey(1), key2);
    EXPECT_EQ(devices().SnmpGetLongDeviceData(2, 0, 2), DEVICE_STATUS_READY);
    EXPECT_EQ(server.facade->rows, 2);
}

TEST_F(RemoteDevicesTest, DifferentDeviceAtAPositionReplacesTheOld) {
    addEngine(1, 3);
    const uint32_t oldKey = devices().GetKey(1);
    std::vector<RemoteAgentDeviceData> identities = {identity("Maker", "Model", "COM1"),
                                                     identity("Maker", "Other Model", "COM1"),
                                                     identity("Maker", "Model", "COM1")};
    engines[1]->setIdentities(identities);
    devices().Add(engines[1].get(), 1);
    ASSERT_EQ(devices().GetCount(), 3);
    EXPECT_EQ(devices().FindAttached(oldKey), nullptr);
    CDeviceEntryRemote* replaced = device(1, 2);
    ASSERT_NE(replaced, nullptr);
    EXPECT_NE(replaced->GetKey(), oldKey);
    EXPECT_EQ(replaced->GetSnmpIndex(), 3u) << "the new device takes the next row";
    EXPECT_STREQ(devices().SnmpGetStrDeviceData(3, 0, 9), "Other Model");
    EXPECT_EQ(device(1, 3)->GetSnmpIndex(), 2u);
    EXPECT_EQ(server.facade->deletedDevices.size(), 1u);
}

TEST_F(RemoteDevicesTest, RelocatedEngineGivesItsDevicesTheNewName) {
    addEngine(1, 2);
    addEngine(2, 1);
    devices().SnmpSetDeviceData(1, 0, 10, KEYED_OCTET_STRING, "ups", 3);
    EXPECT_EQ(devices().RelocateRemote(1, "10.0.0.9"), 1) << "saved";
    EXPECT_EQ(devices().IsUpdateNeeded(), 0);
    const uint32_t key2 = devices().GetKey(1);
    EXPECT_EQ(name(devices(), 1), "ups@server1") << "a name set before keeps the name it was given";
    EXPECT_EQ(name(devices(), 2), "Device " + std::to_string(key2 & 0xFFFF) + "@10.0.0.9");
    EXPECT_EQ(name(devices(), 3), "Device " + std::to_string(devices().GetKey(2) & 0xFFFF) + "@server2");
    devices().SnmpSetDeviceData(1, 0, 10, KEYED_OCTET_STRING, "ups", 3);
    EXPECT_EQ(name(devices(), 1), "ups@10.0.0.9");

    // A move the device file cannot take is answered as such; the devices
    // follow in memory and the save is owed.
    const std::string file = g_szExtFile;
    setPath(g_szExtFile, (file + ".d/none").c_str());
    EXPECT_EQ(devices().RelocateRemote(1, "10.0.0.10"), 0);
    setPath(g_szExtFile, file.c_str());
    EXPECT_EQ(devices().IsUpdateNeeded(), 1);
    EXPECT_EQ(name(devices(), 2), "Device " + std::to_string(key2 & 0xFFFF) + "@10.0.0.10");
}

TEST_F(RemoteDevicesTest, WithoutIdentitiesNothingIsMirrored) {
    EXPECT_EQ(devices().Add(nullptr, 1), 1);
    remotetest::TestEngine empty("server9", {});
    EXPECT_EQ(devices().Add(&empty, 1), 1);
    EXPECT_EQ(devices().GetCount(), 0);
}

// The device file keeps the mirrored devices with their names, positions
// and events; at the next start each comes back on its engine, found by
// server name, with its events as they were set, not asked again.
TEST_F(RemoteDevicesTest, DeviceFileRoundTripWithEvents) {
    writeConfig(
        "[RemoteEvent]\nShutdownEvents=On Battery\nShutdownDelay=20\nEnableExecuteCommand=true\n"
        "ExecuteCommandOnSet=/opt/set.sh\nExecuteCommandDelay=2\n");
    addEngine(1, 1);
    addEngine(2, 2, "Model B");
    devices().SnmpSetDeviceData(2, 0, 10, KEYED_OCTET_STRING, "left", 4);
    devices().SnmpSetDeviceData(3, 0, 13, KEYED_OCTET_STRING, "North", 5);
    devices().SnmpSetLongDeviceData(3, 0x30002, 7, 8);
    devices().SnmpSetLongDeviceData(3, 0x30002, 19, 45);
    devices().SnmpSetDeviceData(3, 0x30003, 9, KEYED_OCTET_STRING, "/opt/clear.sh", 13);
    const std::vector<uint32_t> keys = {devices().GetKey(0), devices().GetKey(1), devices().GetKey(2)};

    for (bool scriptWordsStored : {true, false}) {
        SCOPED_TRACE(scriptWordsStored);
        if (!scriptWordsStored) {
            // A file of an older version holds no script words for events.
            std::vector<unsigned char> bytes = userdata::readBytes(g_szExtFile);
            ASSERT_GT(bytes.size(), 24u);
            const uint32_t old = 0x0C042F00;
            std::memcpy(bytes.data() + 20, &old, 4);
            userdata::writeBytes(g_szExtFile, bytes);
        }
        RemoteServer restarted;
        CDevices& loaded = restarted.GetDevices();
        // The engines are known; events are never asked of them again.
        loaded.SetRemoteEntryCreator([](CDevices* list, CRemoteAgentEntry* engine, uint32_t position) {
            return new CannedDevice(list, engine, position, {"asked again"});
        });
        loaded.SetEntryFactory(CDevices::RemoteEntryFactory([this](const std::string& serverName) {
            for (auto& held : engines) {
                if (held.second->GetServerName() == serverName) {
                    return static_cast<CRemoteAgentEntry*>(held.second.get());
                }
            }
            return static_cast<CRemoteAgentEntry*>(nullptr);
        }));
        ASSERT_TRUE(loaded.Initialize());
        loaded.FetchMissingEvents(1);
        loaded.FetchMissingEvents(2);
        ASSERT_EQ(layout(loaded), (std::vector<std::vector<uint32_t>>{{1, 1, 1}, {2, 1, 2}, {2, 2, 3}}));
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(loaded.GetKey(static_cast<uint32_t>(i)), keys[static_cast<size_t>(i)]);
        }
        EXPECT_EQ(loaded.Find(engines[2].get(), 2u << 16 | 2), loaded.FindAttached(keys[2]));
        EXPECT_EQ(name(loaded, 2), "left@server2");
        EXPECT_EQ(name(loaded, 1), "Device " + std::to_string(keys[0] & 0xFFFF) + "@server1");
        EXPECT_STREQ(loaded.SnmpGetStrDeviceData(3, 0, 13), "North");
        EXPECT_STREQ(loaded.SnmpGetStrDeviceData(3, 0, 9), "Model B");

        EXPECT_EQ(loaded.SnmpGetLongDeviceData(3, 0, 18), 3);
        EXPECT_STREQ(loaded.SnmpGetStrDeviceData(3, 0x30003, 4), "Overload");
        EXPECT_EQ(loaded.SnmpGetLongDeviceData(3, 0x30001, 7), 0x010C);
        EXPECT_EQ(loaded.SnmpGetLongDeviceData(3, 0x30002, 7), 0x0108);
        EXPECT_EQ(loaded.SnmpGetLongDeviceData(3, 0x30003, 7), 0);
        EXPECT_EQ(loaded.SnmpGetLongDeviceData(3, 0x30001, 19), 20);
        EXPECT_EQ(loaded.SnmpGetLongDeviceData(3, 0x30002, 19), 45);
        if (scriptWordsStored) {
            EXPECT_EQ(loaded.SnmpGetLongDeviceData(3, 0x30001, 18), 2);
            EXPECT_STREQ(loaded.SnmpGetStrDeviceData(3, 0x30001, 8), "/opt/set.sh");
            EXPECT_STREQ(loaded.SnmpGetStrDeviceData(3, 0x30003, 9), "/opt/clear.sh");
        } else {
            EXPECT_EQ(loaded.SnmpGetLongDeviceData(3, 0x30001, 18), 0);
            EXPECT_STREQ(loaded.SnmpGetStrDeviceData(3, 0x30001, 8), "");
            EXPECT_STREQ(loaded.SnmpGetStrDeviceData(3, 0x30003, 9), "");
        }
        loaded.AllowUpdates(0);
    }
}

// A device restored without events asks its engine nothing while the list
// starts (a silent engine would hold the start and every device request).
// At each answered poll of its engine it asks for them, without the list
// lock; once named, the events get what the start gives stored ones: the
// [RemoteEvent] settings, their MIB rows, a 1002 notification, the alarms
// already present, and a save. A silent engine leaves the device waiting,
// and a device deleted while its engine is asked is skipped.
TEST_F(RemoteDevicesTest, ARestoredDeviceWithoutEventsTakesThemWhenItsEngineAnswers) {
    writeConfig("[RemoteEvent]\nShutdownEvents=On Battery\nShutdownDelay=20\n");
    devices().SetRemoteEntryCreator([](CDevices* list, CRemoteAgentEntry* engine, uint32_t position) {
        return new CannedDevice(list, engine, position, std::vector<std::string>{});
    });
    addEngine(1, 2);
    ASSERT_EQ(devices().SnmpGetLongDeviceData(1, 0, 18), 0) << "the engine named no event";

    RemoteServer restarted;
    restarted.GetProps().ReadFileBlock(g_szUsrFile, ENGINE_PROPERTY_BLOCK_KEY);
    restarted.GetProps().SetConfigurationValues();
    CDevices& loaded = restarted.GetDevices();
    loaded.SetTimers(&manual.timer);
    auto peer = std::make_shared<remotetest::CannedEvents>();
    peer->names = {"On Battery", "Overload"};
    loaded.SetRemoteEntryCreator([peer](CDevices* list, CRemoteAgentEntry* engine, uint32_t position) {
        return new CannedDevice(list, engine, position, peer);
    });
    findEngineOne(loaded, engines[1].get());
    ASSERT_TRUE(loaded.Initialize());
    ASSERT_EQ(loaded.GetCount(), 2);
    EXPECT_EQ(peer->asked, 0) << "the start asks no engine";
    EXPECT_EQ(loaded.SnmpGetLongDeviceData(1, 0, 18), 0);
    // The engine's alarm arrives before the events it names.
    {
        ScopedLock<Mutex> guard(loaded.GetLock());
        CDeviceEntryRemote* first = dynamic_cast<CDeviceEntryRemote*>(loaded.Find(1u << 16 | 1));
        ASSERT_NE(first, nullptr);
        ASSERT_TRUE(first->AddAlarm(7, "On Battery", 3));
    }
    const uint32_t firstKey = loaded.GetKey(0);

    peer->answers = false;
    loaded.FetchMissingEvents(1);
    EXPECT_EQ(peer->asked, 2);
    EXPECT_EQ(loaded.SnmpGetLongDeviceData(1, 0, 18), 0) << "a silent engine leaves the device waiting";

    // Answered now; a manager deletes device 2 during the first fetch, and
    // the fetch holds no list lock another thread could wait for.
    peer->answers = true;
    std::atomic<bool> deleted{false};
    std::atomic<bool> listFree{false};
    peer->during = [&] {
        if (deleted.exchange(true)) {
            return;
        }
        std::thread([&] {
            if (loaded.GetLock().tryLock(0) == Mutex::MUTEX_LOCK_LOCKED) {
                listFree = true;
                loaded.GetLock().unlock();
            }
        }).join();
        loaded.SnmpDeleteRow(2);
    };
    restarted.clearNotices();
    loaded.FetchMissingEvents(1);
    EXPECT_TRUE(listFree);
    EXPECT_EQ(peer->asked, 4);
    ASSERT_EQ(loaded.GetCount(), 1);
    EXPECT_EQ(loaded.GetKey(0), firstKey);
    EXPECT_EQ(loaded.SnmpGetLongDeviceData(1, 0, 18), 2);
    EXPECT_STREQ(loaded.SnmpGetStrDeviceData(1, 0x30002, 4), "Overload");
    EXPECT_EQ(loaded.SnmpGetLongDeviceData(1, 0x30001, 7), 0x0108) << "the [RemoteEvent] settings";
    EXPECT_EQ(loaded.SnmpGetLongDeviceData(1, 0x30001, 19), 20);
    EXPECT_EQ(restarted.facade->eventRows.back(), std::make_pair(1, 2)) << "the event rows registered";
    std::vector<int32_t> tableChanges;
    for (const userdata::Notice& notice : restarted.noticesFor("1.3.6.1.4.1.32473.10.2.2")) {
        if (notice.code == 1002) {
            tableChanges.push_back(notice.integer);
        }
    }
    EXPECT_EQ(tableChanges, (std::vector<int32_t>{6, 0})) << "device 2 removed, device 1's events added";
    // The alarm that came first acts on its event.
    EXPECT_EQ(loaded.SnmpGetLongDeviceData(1, 0x30001, 6), 1);
    EXPECT_EQ(loaded.SnmpGetLongDeviceData(1, 0x30002, 6), 2);
    manual.advance(20);
    EXPECT_EQ(restarted.shutdowns, 1);
    // Saved with the device file, and never asked again.
    CDeviceDataRemoteEvt saved;
    ASSERT_TRUE(saved.Load(g_szExtFile, firstKey));
    EXPECT_EQ(saved.GetCount(), 2);
    loaded.FetchMissingEvents(1);
    EXPECT_EQ(peer->asked, 4);
    loaded.AllowUpdates(0);
    loaded.Destroy();
    loaded.SetTimers(nullptr);
}

TEST_F(RemoteDevicesTest, UnknownEngineInTheDeviceFileIsSkippedAndKept) {
    addEngine(1, 1);
    addEngine(2, 1);
    RemoteServer restarted;
    CDevices& loaded = restarted.GetDevices();
    loaded.SetEntryFactory(CDevices::RemoteEntryFactory([this](const std::string& serverName) {
        return serverName == "server2" ? static_cast<CRemoteAgentEntry*>(engines[2].get()) : nullptr;
    }));
    ASSERT_TRUE(loaded.Initialize());
    EXPECT_EQ(layout(loaded), (std::vector<std::vector<uint32_t>>{{2, 1, 1}}));
    EXPECT_EQ(loaded.GetAttachedTable().GetCount(), 2) << "the record of the unknown engine stays";
    loaded.AllowUpdates(0);
}

// A peer may give no maker, model or port text: the device is stored with
// empty texts and comes back after a restart under its own key, with its
// settings; the engine's identities built from the list give the same
// device again, not a new one.
TEST_F(RemoteDevicesTest, DevicesWithEmptyTextsComeBackUnderTheirKeys) {
    engines[1] = std::make_unique<remotetest::TestEngine>(
        "server1", std::vector<RemoteAgentDeviceData>{identity("", "", ""), identity("Maker", "Model B", "")});
    devices().Add(engines[1].get(), 1);
    devices().FetchMissingEvents(1);
    ASSERT_EQ(devices().GetCount(), 2);
    devices().SnmpSetDeviceData(1, 0, 10, KEYED_OCTET_STRING, "left", 4);
    devices().SnmpSetLongDeviceData(2, 0x30002, 19, 45);
    const std::vector<uint32_t> keys = {devices().GetKey(0), devices().GetKey(1)};

    RemoteServer restarted;
    CDevices& loaded = restarted.GetDevices();
    findEngineOne(loaded, engines[1].get());
    ASSERT_TRUE(loaded.Initialize());
    ASSERT_EQ(layout(loaded), (std::vector<std::vector<uint32_t>>{{1, 1, 1}, {1, 2, 2}}));
    EXPECT_EQ(loaded.GetKey(0), keys[0]);
    EXPECT_EQ(loaded.GetKey(1), keys[1]);
    EXPECT_EQ(loaded.GetAttachedTable().GetCount(), 2) << "no record is orphaned";
    EXPECT_EQ(name(loaded, 1), "left@server1");
    EXPECT_EQ(loaded.SnmpGetLongDeviceData(2, 0x30002, 19), 45);
    EXPECT_STREQ(loaded.SnmpGetStrDeviceData(1, 0, 5), "");

    // The identities the list gives for the engine, and the same devices
    // mirrored from them again: nothing new, the same keys.
    const auto restored = loaded.RemoteIdentities(1);
    ASSERT_EQ(restored.size(), 2u);
    EXPECT_EQ(restored[1].first, 2u);
    EXPECT_STREQ(restored[1].second.szManufacturer, "Maker");
    EXPECT_STREQ(restored[1].second.szModel, "Model B");
    EXPECT_STREQ(restored[0].second.szModel, "");
    engines[1]->setIdentities({restored[0].second, restored[1].second});
    loaded.Add(engines[1].get(), 1);
    EXPECT_EQ(loaded.GetCount(), 2);
    EXPECT_EQ(loaded.GetKey(0), keys[0]);
    EXPECT_EQ(loaded.GetKey(1), keys[1]);
    loaded.AllowUpdates(0);
}

// Device files written while empty texts were stored as key 0 load too.
TEST_F(RemoteDevicesTest, StoredEmptyTextKeysOfZeroLoad) {
    uint32_t key = 0;
    {
        CStringTable texts;
        DeviceAttachedEntry record{};
        record.header.dwSize = DEVICE_ATTACHED_RECORD_SIZE;
        record.dwModelNameKey = texts.AddString("Model", DATA_KEY_NEXT);
        record.dwRemoteAgentKey = texts.AddString("server1", DATA_KEY_NEXT);
        record.dwFlags = DEVICE_FLAG_REMOTE | DEVICE_FLAG_ACTIVE | DEVICE_FLAG_INITIALIZED;
        record.dwRemoteAgentIndex = 1u << 16 | 1;
        CDeviceAttachedTable attached;
        key = attached.Add(&record.header, DATA_KEY_NEXT, nullptr);
        ASSERT_NE(key, 0u);
        writeDeviceFile(attached, texts, nullptr);
    }
    addEngine(1, 0);
    RemoteServer restarted;
    CDevices& loaded = restarted.GetDevices();
    findEngineOne(loaded, engines[1].get());
    ASSERT_TRUE(loaded.Initialize());
    ASSERT_EQ(loaded.GetCount(), 1);
    EXPECT_EQ(loaded.GetKey(0), key);
    EXPECT_STREQ(loaded.SnmpGetStrDeviceData(1, 0, 5), "");
    EXPECT_STREQ(loaded.SnmpGetStrDeviceData(1, 0, 8), "");
    EXPECT_STREQ(loaded.SnmpGetStrDeviceData(1, 0, 9), "Model");
    // The engine reporting the same device (no maker, no port) keeps it.
    engines[1]->setIdentities({identity("", "Model", "")});
    loaded.Add(engines[1].get(), 1);
    EXPECT_EQ(loaded.GetCount(), 1);
    EXPECT_EQ(loaded.GetKey(0), key);
    loaded.AllowUpdates(0);
}

// A device file an earlier build wrote may name its engine's address as
// the manager spelled it ("127.0.0.02"): the start reads it as the address
// it names, as the remote-engine table does, finds the engine by it and
// saves it so; a host name stays as written.
TEST_F(RemoteDevicesTest, StoredEngineAddressesAreReadAsTheAddressTheyName) {
    {
        CStringTable texts;
        CDeviceAttachedTable attached;
        uint32_t engine = 0;
        for (const char* server : {"127.0.0.02", "peer.example"}) {
            DeviceAttachedEntry record{};
            record.header.dwSize = DEVICE_ATTACHED_RECORD_SIZE;
            record.dwModelNameKey = texts.AddString("Model", DATA_KEY_NEXT);
            record.dwRemoteAgentKey = texts.AddString(server, DATA_KEY_NEXT);
            record.dwFlags = DEVICE_FLAG_REMOTE | DEVICE_FLAG_ACTIVE | DEVICE_FLAG_INITIALIZED;
            record.dwRemoteAgentIndex = ++engine << 16 | 1;
            ASSERT_NE(attached.Add(&record.header, DATA_KEY_NEXT, nullptr), 0u);
        }
        writeDeviceFile(attached, texts, nullptr);
    }
    addEngine(1, 0);
    std::vector<std::string> asked;
    RemoteServer restarted;
    CDevices& loaded = restarted.GetDevices();
    loaded.SetEntryFactory(CDevices::RemoteEntryFactory([&](const std::string& serverName) {
        asked.push_back(serverName);
        return engines[1].get();
    }));
    ASSERT_TRUE(loaded.Initialize());
    EXPECT_EQ(asked, (std::vector<std::string>{"127.0.0.2", "peer.example"}));
    ASSERT_EQ(loaded.GetCount(), 2);
    EXPECT_EQ(name(loaded, 1), "Device " + std::to_string(loaded.GetKey(0) & 0xFFFF) + "@127.0.0.2");
    EXPECT_EQ(name(loaded, 2), "Device " + std::to_string(loaded.GetKey(1) & 0xFFFF) + "@peer.example");
    loaded.AllowUpdates(0);

    CStringTable texts;
    CDeviceAttachedTable stored;
    texts.ReadFileBlock(g_szExtFile, STRING_TABLE_KEY);
    stored.ReadFileBlock(g_szExtFile, DEVICE_ATTACHED_TABLE_KEY);
    ASSERT_EQ(stored.GetCount(), 2);
    std::vector<std::string> saved;
    for (int i = 0; i < stored.GetCount(); ++i) {
        std::string server;
        ASSERT_NE(stored.GetRecordAt(i), nullptr);
        texts.GetStringByKey(stored.GetRecordAt(i)->dwRemoteAgentKey, server);
        saved.push_back(server.c_str());
    }
    EXPECT_EQ(saved, (std::vector<std::string>{"127.0.0.2", "peer.example"}));
}

// A move of an engine writes the device file and the remote data file one
// after the other with no mark set: after a crash between the two, the
// stored devices name the address the engine left while its row names the
// new one, or the other way round. Every start brings them into agreement:
// the devices of an address that names no stored engine take the address
// of the engine in their row when no device names that engine, and keep
// their settings; the file is saved so. Anything else is left as it is.
TEST_F(RemoteDevicesTest, StoredDevicesFollowAMoveCutShortAtEveryStart) {
    struct Stored {
        std::string engine;  // the address the device names
        uint32_t row;        // its engine's row
    };
    const struct {
        const char* name;
        std::vector<Stored> devices;
        std::map<std::string, uint32_t> rows;  // the stored engines
        std::vector<std::string> after;        // each device's address after the start
    } cases[] = {
        {"the device file names the address the engine left",
         {{"127.0.0.12", 1}, {"127.0.0.12", 1}, {"127.0.0.3", 2}},
         {{"127.0.0.2", 1}, {"127.0.0.3", 2}},
         {"127.0.0.2", "127.0.0.2", "127.0.0.3"}},
        {"the device file names the address the engine went to",
         {{"127.0.0.3", 1}, {"127.0.0.2", 2}, {"127.0.0.2", 2}},
         {{"127.0.0.3", 1}, {"127.0.0.12", 2}},
         {"127.0.0.3", "127.0.0.12", "127.0.0.12"}},
        {"every engine has its own devices",
         {{"127.0.0.12", 1}, {"127.0.0.3", 2}},
         {{"127.0.0.12", 1}, {"127.0.0.3", 2}},
         {"127.0.0.12", "127.0.0.3"}},
        {"the engine of the row has devices",
         {{"127.0.0.12", 1}, {"127.0.0.9", 1}},
         {{"127.0.0.12", 1}, {"127.0.0.3", 2}},
         {"127.0.0.12", "127.0.0.9"}},
        {"the engine of the row has a device naming it otherwise spelled",
         {{"127.0.0.02", 1}, {"127.0.0.9", 1}},
         {{"127.0.0.2", 1}},
         {"127.0.0.2", "127.0.0.9"}},
        {"two unknown addresses in one row",
         {{"127.0.0.8", 1}, {"127.0.0.9", 1}},
         {{"127.0.0.2", 1}},
         {"127.0.0.8", "127.0.0.9"}},
        {"one unknown address in two rows",
         {{"127.0.0.9", 1}, {"127.0.0.9", 2}},
         {{"127.0.0.2", 1}, {"127.0.0.3", 2}},
         {"127.0.0.9", "127.0.0.9"}},
        {"no engine in the row",
         {{"127.0.0.9", 3}},
         {{"127.0.0.2", 1}},
         {"127.0.0.9"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> keys;
        {
            CStringTable texts;
            CDeviceAttachedTable attached;
            uint32_t position = 0;
            for (const Stored& device : c.devices) {
                DeviceAttachedEntry record{};
                record.header.dwSize = DEVICE_ATTACHED_RECORD_SIZE;
                record.dwModelNameKey = texts.AddString("Model", DATA_KEY_NEXT);
                record.dwRemoteAgentKey = texts.AddString(device.engine.c_str(), DATA_KEY_NEXT);
                record.dwLocationKey = texts.AddString(("Room " + std::to_string(++position)).c_str(), DATA_KEY_NEXT);
                record.dwFlags = DEVICE_FLAG_REMOTE | DEVICE_FLAG_ACTIVE | DEVICE_FLAG_INITIALIZED;
                record.dwRemoteAgentIndex = device.row << 16 | position;
                keys.push_back(attached.Add(&record.header, DATA_KEY_NEXT, nullptr));
                ASSERT_NE(keys.back(), 0u);
            }
            ASSERT_NO_FATAL_FAILURE(writeDeviceFile(attached, texts, nullptr));
        }
        // The model's engines, found by address (the engines outlive the
        // restarted list).
        std::map<std::string, std::unique_ptr<remotetest::TestEngine>> model;
        for (const auto& row : c.rows) {
            model[row.first] = std::make_unique<remotetest::TestEngine>(row.first, std::vector<RemoteAgentDeviceData>{});
        }
        {
            RemoteServer restarted;
            CDevices& loaded = restarted.GetDevices();
            loaded.SetEntryFactory(CDevices::RemoteEntryFactory([&](const std::string& serverName) {
                const auto engine = model.find(serverName);
                return engine != model.end() ? static_cast<CRemoteAgentEntry*>(engine->second.get()) : nullptr;
            }));
            loaded.FollowStoredEngines({}, c.rows);
            ASSERT_TRUE(loaded.Initialize());
            // A device is made of each record whose engine is stored; the
            // others are skipped and kept, as before.
            ScopedLock<Mutex> guard(loaded.GetLock());
            for (size_t i = 0; i < keys.size(); ++i) {
                EXPECT_EQ(loaded.FindAttached(keys[i]) != nullptr, model.count(c.after[i]) != 0) << i;
            }
            loaded.AllowUpdates(0);
        }
        // The file as saved: each record under its key and in its row, with
        // its settings, names the address expected.
        CStringTable texts;
        CDeviceAttachedTable stored;
        texts.ReadFileBlock(g_szExtFile, STRING_TABLE_KEY);
        stored.ReadFileBlock(g_szExtFile, DEVICE_ATTACHED_TABLE_KEY);
        ASSERT_EQ(stored.GetCount(), static_cast<int>(keys.size()));
        for (size_t i = 0; i < keys.size(); ++i) {
            const DeviceAttachedEntry* record = stored.GetRecordAt(static_cast<int>(i));
            ASSERT_NE(record, nullptr);
            std::string engine;
            std::string location;
            texts.GetStringByKey(record->dwRemoteAgentKey, engine);
            texts.GetStringByKey(record->dwLocationKey, location);
            EXPECT_EQ(record->header.dwKey, keys[i]);
            EXPECT_EQ(engine.c_str(), c.after[i]) << i;
            EXPECT_EQ(location.c_str(), "Room " + std::to_string(i + 1)) << i;
            EXPECT_EQ(record->dwRemoteAgentIndex, c.devices[i].row << 16 | static_cast<uint32_t>(i + 1)) << i;
        }
    }
}

TEST_F(RemoteDevicesTest, EventsOfAnOlderLayoutAreGrownAtStart) {
    // A device file with one mirrored device whose events have the older
    // record layout.
    {
        OldLayoutEvents events;
        events.AddEvent("On Battery", REMOTE_EVENT_ACTION_SHUTDOWN, 33);
        events.AddEvent("Overload", 0, 15);
        writeDeviceFileWithEvents(events);
    }
    RemoteServer restarted;
    CDevices& loaded = restarted.GetDevices();
    startAgain(loaded);
    ASSERT_EQ(loaded.GetCount(), 1);
    EXPECT_EQ(loaded.SnmpGetLongDeviceData(1, 0, 18), 2);
    EXPECT_STREQ(loaded.SnmpGetStrDeviceData(1, 0x30001, 4), "On Battery");
    EXPECT_EQ(loaded.SnmpGetLongDeviceData(1, 0x30001, 7), 0x0108);
    EXPECT_EQ(loaded.SnmpGetLongDeviceData(1, 0x30001, 19), 33);
    EXPECT_EQ(loaded.SnmpGetLongDeviceData(1, 0x30001, 18), 0);
    EXPECT_STREQ(loaded.SnmpGetStrDeviceData(1, 0x30002, 4), "Overload");
    EXPECT_EQ(loaded.SnmpGetLongDeviceData(1, 0x30002, 19), 15);

    // Saved again, the events have the current layout.
    CDeviceDataRemoteEvt saved;
    ASSERT_TRUE(saved.Load(g_szExtFile, loaded.GetKey(0)));
    EXPECT_EQ(saved.GetCount(), 2);
    EXPECT_FALSE(saved.IsStructureUpdateAvailable());
    ASSERT_NE(saved.GetEvent(0), nullptr);
    EXPECT_EQ(saved.GetEvent(0)->dwOSDelay, 33u);
    loaded.AllowUpdates(0);
}

// An event record cut short (its sizes fixed up) keeps what it holds: its
// name as far as it goes and its words; what it lacks takes the values of a
// new event, so a shutdown delay it lost is the default 15 s, not 0. The
// whole event before it stays as stored.
TEST_F(RemoteDevicesTest, ShortEventRecordsKeepWhatTheyHold) {
    RemoteEventEntry whole{};
    whole.header.dwSize = REMOTE_EVENT_RECORD_SIZE;
    std::strncpy(whole.szName, "Battery discharged below 20 percent", sizeof(whole.szName) - 1);
    whole.dwFlags = 2u << 4;
    whole.dwActionFlags = REMOTE_EVENT_ACTION_SHUTDOWN | REMOTE_EVENT_ACTION_NOTIFY;
    whole.dwOSDelay = 33;
    whole.dwExecCmdDelay = 7;
    struct Case {
        uint32_t size;
        const char* name;
        int32_t category;
        int32_t actions;
        int32_t shutdownDelay;
        int32_t scriptDelay;
    };
    const std::vector<Case> cases = {
        {100, whole.szName, 2, 0x0108, 33, 7},
        {92, whole.szName, 2, 0x0108, 33, 0},
        {88, whole.szName, 2, 0x0108, 15, 0},
        {84, whole.szName, 2, 0, 15, 0},
        {80, whole.szName, 0, 0, 15, 0},
        {40, "Battery discharged below", 0, 0, 15, 0},
        {16, "", 0, 0, 15, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("second event cut to " + std::to_string(c.size) + " bytes");
        {
            OldLayoutEvents events;
            events.AddStored(whole, REMOTE_EVENT_RECORD_SIZE);
            events.AddStored(whole, c.size);
            writeDeviceFileWithEvents(events);
        }
        RemoteServer restarted;
        CDevices& loaded = restarted.GetDevices();
        startAgain(loaded);
        ASSERT_EQ(loaded.GetCount(), 1);
        EXPECT_EQ(loaded.SnmpGetLongDeviceData(1, 0, 18), 2) << "both events, none asked again";
        for (uint32_t row = 1; row <= 2; ++row) {
            const Case expected = row == 1 ? Case{REMOTE_EVENT_RECORD_SIZE, whole.szName, 2, 0x0108, 33, 7} : c;
            const uint32_t cell = 0x30000u | row;
            EXPECT_STREQ(loaded.SnmpGetStrDeviceData(1, cell, 4), expected.name) << "event " << row;
            EXPECT_EQ(loaded.SnmpGetLongDeviceData(1, cell, 3), expected.category) << "event " << row;
            EXPECT_EQ(loaded.SnmpGetLongDeviceData(1, cell, 7), expected.actions) << "event " << row;
            EXPECT_EQ(loaded.SnmpGetLongDeviceData(1, cell, 19), expected.shutdownDelay) << "event " << row;
            EXPECT_EQ(loaded.SnmpGetLongDeviceData(1, cell, 18), expected.scriptDelay) << "event " << row;
        }
        loaded.AllowUpdates(0);
    }
}

}  // namespace
