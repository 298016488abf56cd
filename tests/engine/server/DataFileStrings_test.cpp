// The strings of every data file: a save keeps exactly the strings that
// some record names. A text replaced again and again leaves each file the
// size it was, and every text of every record kind (device records, held
// back or not, and their events; active and inactive remote-engine rows;
// consoles; engine settings) reads back from the files, as the next start
// reads them.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/consoles/ConsoleTable.h"
#include "engine/devices/DeviceDataRemoteEvt.h"
#include "engine/devices/RemoteDeviceFixture.h"
#include "engine/remote/RemoteAgent.h"
#include "engine/remote/RemoteAgentTable.h"
#include "foundation/FileUtility.h"
#include "foundation/StringTable.h"

namespace {

using remotetest::CannedDevice;
using remotetest::RemoteDeviceTest;
using remotetest::TestEngine;
using userdata::ip;

const uint32_t kConsoleCommunity = 0x85020014;
const uint32_t kManagers[] = {ip(192, 168, 1, 20), ip(192, 168, 1, 21)};
// Remote-engine cells: column << 8 | row.
uint32_t remoteCell(uint32_t column, uint32_t row) { return REMOTE_KEY_BASE | column << 8 | row; }

// The text of key in strings: empty for 0, a mark for a key it lacks.
std::string textOf(CStringTable& strings, uint32_t key) {
    if (key == 0) {
        return "";
    }
    std::string text;
    return strings.GetStringByKey(key, text) ? std::string(text.c_str()) : "(no string " + std::to_string(key) + ")";
}

RemoteAgentDeviceData identityOf(const std::string& n, const char* port) {
    RemoteAgentDeviceData data = remotetest::identity(("Maker " + n).c_str(), ("Model " + n).c_str(), port);
    std::snprintf(data.szRegion, sizeof(data.szRegion), "Region %s", n.c_str());
    std::snprintf(data.szLocation, sizeof(data.szLocation), "Location %s", n.c_str());
    return data;
}

class DataFileStringsTest : public RemoteDeviceTest {
protected:
    void SetUp() override {
        RemoteDeviceTest::SetUp();
        ASSERT_EQ(server.InitializeUserData(), 1);
        start();
        ASSERT_TRUE(server.GetConsoles().Initialize());
        // The model without workers: an activation adds the engine only.
        CRemoteAgent& remote = server.GetRemote();
        ASSERT_TRUE(remote.GetTable().ReadFileBlock(g_szRmtFile, REMOTE_TABLE_BLOCK_KEY));
        remote.SetUpdateBlocked(0);
        remote.SetRemoteScan(1);
    }
    void TearDown() override {
        server.GetRemote().Destroy();
        server.GetConsoles().Destroy();
        RemoteDeviceTest::TearDown();
    }

    void setDeviceText(uint32_t d, uint32_t subKey, uint32_t column, const std::string& text) {
        devices().SnmpSetDeviceData(d, subKey, column, KEYED_OCTET_STRING, text.data(),
                                    static_cast<uint32_t>(text.size()));
    }
    void setConsoleText(uint32_t manager, const std::string& text) {
        server.SnmpSetValByKey(kConsoleCommunity, manager, KEYED_OCTET_STRING, text.data(),
                               static_cast<uint32_t>(text.size()));
    }

    // Gives every text of every record kind its own value, saves every file
    // and notes what each file must hold (see storedTexts).
    void fillEveryText() {
        // An active remote engine with every text, and an inactive row.
        CRemoteAgent& remote = server.GetRemote();
        ASSERT_EQ(server.SnmpAddRow(0x00090001), REMOTE_KEY_BASE + 1);
        server.setText(remoteCell(3, 1), "127.0.0.21");
        server.setText(remoteCell(5, 1), "harborkey");
        server.setText(remoteCell(10, 1), "00:11:22:33:44:0a");
        server.setText(remoteCell(11, 1), "peer-host");
        server.setInt(remoteCell(2, 1), 1);
        ASSERT_EQ(remote.GetEntryCount(), 1u);
        // The software version is the engine's own, stored at activation.
        ASSERT_TRUE(remote.GetTable().SetRecordText(REMOTE_KEY_BASE + 1, 9, "12.04.0053"));
        ASSERT_EQ(server.SnmpAddRow(0x00090002), REMOTE_KEY_BASE + 2);
        server.setText(remoteCell(3, 2), "127.0.0.22");
        server.setText(remoteCell(5, 2), "dockyard");
        server.setText(remoteCell(11, 2), "second-host");
        ASSERT_TRUE(remote.Update());
        expected["gwrmtext.dat row 1 address"] = "127.0.0.21";
        expected["gwrmtext.dat row 1 community"] = "harborkey";
        expected["gwrmtext.dat row 1 MAC address"] = "00:11:22:33:44:0a";
        expected["gwrmtext.dat row 1 host name"] = "peer-host";
        expected["gwrmtext.dat row 1 version"] = "12.04.0053";
        expected["gwrmtext.dat row 2 address"] = "127.0.0.22";
        expected["gwrmtext.dat row 2 community"] = "dockyard";
        expected["gwrmtext.dat row 2 host name"] = "second-host";
        // As once the engine's details are collected: device saves go on.
        devices().AllowUpdates(1);
        devices().AllowNotifications(1);


        // Two mirrored devices of engine 1, their texts and event scripts.
        engines[1] = std::make_unique<TestEngine>(
            "server1", std::vector<RemoteAgentDeviceData>{identityOf("1", "COM1"), identityOf("2", "COM2")});
        devices().Add(engines[1].get(), 1);
        devices().FetchMissingEvents(1);
        ASSERT_EQ(devices().GetCount(), 2);
        for (uint32_t d = 1; d <= 2; ++d) {
            const std::string n = std::to_string(d);
            const std::string record = "gwdvcext.dat record " + n;
            expected[record + " maker"] = "Maker " + n;
            expected[record + " model"] = "Model " + n;
            expected[record + " port"] = "COM" + n;
            expected[record + " engine"] = "server1";
            setDeviceText(d, 0, 10, "ups-" + n);
            expected[record + " name"] = "ups-" + n + "@server1";
            setDeviceText(d, 0, 12, "Room " + n);
            expected[record + " location"] = "Room " + n;
            setDeviceText(d, 0, 13, "North " + n);
            expected[record + " region"] = "North " + n;
            for (uint32_t e = 1; e <= 3; ++e) {
                const std::string event = record + " event " + std::to_string(e);
                const std::string script = "/opt/" + n + "-" + std::to_string(e);
                setDeviceText(d, 0x30000 | e, 8, script + "-set.sh");
                setDeviceText(d, 0x30000 | e, 9, script + "-clear.sh");
                expected[event + " set script"] = script + "-set.sh";
                expected[event + " clear script"] = script + "-clear.sh";
            }
        }
        // The record of a device whose engine was not known at the start:
        // held back from the list, kept in the file.
        {
            ScopedLock<Mutex> guard(devices().GetLock());
            CStringTable& texts = devices().GetDynamic();
            DeviceAttachedEntry held{};
            held.header.dwSize = DEVICE_ATTACHED_RECORD_SIZE;
            held.dwFlags = DEVICE_FLAG_REMOTE | DEVICE_FLAG_ACTIVE | DEVICE_FLAG_INITIALIZED;
            held.dwRemoteAgentIndex = 2u << 16 | 1;
            const std::string record = "gwdvcext.dat record 3";
            const std::pair<uint32_t*, const char*> fields[] = {
                {&held.dwManufNameKey, "maker"},   {&held.dwModelNameKey, "model"}, {&held.dwPortNameKey, "port"},
                {&held.dwRemoteAgentKey, "engine"}, {&held.dwNameKey, "name"},       {&held.dwRegionKey, "region"},
                {&held.dwLocationKey, "location"}};
            for (const auto& field : fields) {
                const std::string text = std::string("held ") + field.second;
                *field.first = texts.AddString(text.c_str(), DATA_KEY_NEXT);
                expected[record + " " + field.second] = text;
            }
            ASSERT_NE(devices().GetAttachedTable().Add(&held.header, DATA_KEY_NEXT, nullptr), 0u);
            ASSERT_TRUE(devices().Update());
        }

        // Two consoles with their communities.
        for (int c = 0; c < 2; ++c) {
            setConsoleText(kManagers[c], "ops-" + std::to_string(c + 1));
            expected["gwcnsext.dat console " + std::to_string(c + 1) + " community"] = "ops-" + std::to_string(c + 1);
        }

        // Engine settings.
        server.setText(8, "smtp.example");
        server.setText(9, "from@example");
        expected["gwusrext.dat SMTP server"] = "smtp.example";
        expected["gwusrext.dat SMTP from"] = "from@example";
    }

    // Every text that the four files hold, read back with fresh tables as
    // the next start reads them, by file, record and field.
    std::map<std::string, std::string> storedTexts() {
        std::map<std::string, std::string> texts;
        auto put = [&texts](const std::string& name, CStringTable& strings, uint32_t key) {
            if (key != 0) {
                texts[name] = textOf(strings, key);
            }
        };
        {
            CStringTable strings;
            strings.ReadFileBlock(g_szExtFile, STRING_TABLE_KEY);
            CDeviceAttachedTable attached;
            attached.ReadFileBlock(g_szExtFile, DEVICE_ATTACHED_TABLE_KEY);
            for (int i = 0; i < attached.GetCount(); ++i) {
                const DeviceAttachedEntry* record = attached.GetRecordAt(i);
                if (record == nullptr) {
                    ADD_FAILURE() << "device record " << i << " is not of the current layout";
                    continue;
                }
                const std::string name = "gwdvcext.dat record " + std::to_string(i + 1);
                put(name + " maker", strings, record->dwManufNameKey);
                put(name + " model", strings, record->dwModelNameKey);
                put(name + " port", strings, record->dwPortNameKey);
                put(name + " engine", strings, record->dwRemoteAgentKey);
                put(name + " name", strings, record->dwNameKey);
                put(name + " region", strings, record->dwRegionKey);
                put(name + " location", strings, record->dwLocationKey);
                CDeviceDataRemoteEvt events;
                EXPECT_TRUE(events.Load(g_szExtFile, record->header.dwKey));
                for (int e = 0; e < events.GetCount(); ++e) {
                    const RemoteEventEntry* event = events.GetEvent(e);
                    if (event == nullptr) {
                        ADD_FAILURE() << name << " event " << e + 1 << " is not of the current layout";
                        continue;
                    }
                    const std::string prefix = name + " event " + std::to_string(e + 1);
                    put(prefix + " set script", strings, event->dwExecCmdKey[0]);
                    put(prefix + " clear script", strings, event->dwExecCmdKey[1]);
                }
            }
        }
        {
            CStringTable strings;
            strings.ReadFileBlock(g_szRmtFile, STRING_TABLE_KEY);
            CRemoteAgentTable table;
            table.SetOwner(nullptr, &strings);
            table.ReadFileBlock(g_szRmtFile, REMOTE_TABLE_BLOCK_KEY);
            for (uint32_t row = 1; row <= static_cast<uint32_t>(table.GetCount()); ++row) {
                RemoteAgentEntry record{};
                EXPECT_TRUE(table.CopyRecord(REMOTE_KEY_BASE + row, &record));
                const std::string name = "gwrmtext.dat row " + std::to_string(row);
                put(name + " address", strings, record.dwServerKey);
                put(name + " community", strings, record.dwCommunityKey);
                put(name + " MAC address", strings, record.dwMacAddress);
                put(name + " host name", strings, record.dwHostName);
                put(name + " version", strings, record.dwVersion);
            }
        }
        {
            CStringTable strings;
            strings.ReadFileBlock(g_szCnsFile, STRING_TABLE_KEY);
            CConsoleTable table;
            table.ReadFileBlock(g_szCnsFile, CONSOLE_TABLE_KEY);
            for (int i = 0; i < table.GetCount(); ++i) {
                const ConsoleEntry* record = table.GetRecordAt(i);
                if (record == nullptr) {
                    ADD_FAILURE() << "console record " << i << " is missing";
                    continue;
                }
                put("gwcnsext.dat console " + std::to_string(i + 1) + " community", strings, record->dwCommunity);
            }
        }
        {
            CStringTable strings;
            strings.ReadFileBlock(g_szUsrFile, STRING_TABLE_KEY);
            CDeviceEngineTable table;
            table.ReadFileBlock(g_szUsrFile, ENGINE_PROPERTY_BLOCK_KEY);
            const DeviceEngineTable* record = table.GetRecord();
            EXPECT_NE(record, nullptr);
            if (record != nullptr) {
                put("gwusrext.dat SMTP server", strings, record->dwSMTPServerKey);
                put("gwusrext.dat SMTP from", strings, record->dwSMTPFromKey);
            }
        }
        return texts;
    }

    std::map<std::string, std::string> expected;
};

size_t sizeOf(const char* path) { return userdata::readBytes(path).size(); }

// One text of each file replaced many times, each time by a new text of
// one length: the file keeps its size, and every text of every file still
// reads back.
TEST_F(DataFileStringsTest, ReplacedTextsLeaveEveryFileItsSize) {
    ASSERT_NO_FATAL_FAILURE(fillEveryText());
    ASSERT_EQ(storedTexts(), expected);

    struct Case {
        const char* name;
        const char* file;
        std::string field;  // as storedTexts names it
        std::function<void(const std::string&)> set;
        std::function<std::string(const std::string&)> stored;  // the text stored for a given one
    };
    auto same = [](const std::string& text) { return text; };
    const std::vector<Case> cases = {
        {"device name", g_szExtFile, "gwdvcext.dat record 1 name",
         [this](const std::string& text) { setDeviceText(1, 0, 10, text); },
         [](const std::string& text) { return text + "@server1"; }},
        {"device region", g_szExtFile, "gwdvcext.dat record 2 region",
         [this](const std::string& text) { setDeviceText(2, 0, 13, text); }, same},
        {"event script", g_szExtFile, "gwdvcext.dat record 1 event 2 clear script",
         [this](const std::string& text) { setDeviceText(1, 0x30002, 9, text); }, same},
        {"remote-engine community", g_szRmtFile, "gwrmtext.dat row 1 community",
         [this](const std::string& text) { server.setText(remoteCell(5, 1), text); }, same},
        {"remote-engine host name", g_szRmtFile, "gwrmtext.dat row 1 host name",
         [this](const std::string& text) { server.setText(remoteCell(11, 1), text); }, same},
        {"console community", g_szCnsFile, "gwcnsext.dat console 2 community",
         [this](const std::string& text) { setConsoleText(kManagers[1], text); }, same},
        {"SMTP server", g_szUsrFile, "gwusrext.dat SMTP server",
         [this](const std::string& text) { server.setText(8, text); }, same},
    };
    const int kReplacements = 60;
    char tag = 'a';
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t first = 0;
        // Texts of one length, each case its own (equal texts would share a
        // string across cases).
        ++tag;
        for (int n = 1; n <= kReplacements; ++n) {
            char text[16];
            std::snprintf(text, sizeof(text), "%c-text-%04d", tag, n);
            c.set(text);
            expected[c.field] = c.stored(text);
            if (n == 1) {
                first = sizeOf(c.file);
            }
        }
        EXPECT_EQ(sizeOf(c.file), first) << kReplacements << " replacements";
        EXPECT_EQ(storedTexts(), expected);
    }
}

// Texts of records the running engine holds but does not save: a device
// that never became ready is left out of the device data, yet its own
// record keeps naming its texts, which saves of the other devices must
// not drop from memory.
TEST_F(DataFileStringsTest, ADeviceThatIsNotReadyKeepsItsTexts) {
    class NeverReady : public CannedDevice {
    public:
        using CannedDevice::CannedDevice;
        BOOL StartThread() override { return 0; }
    };
    devices().SetRemoteEntryCreator([this](CDevices* list, CRemoteAgentEntry* engine, uint32_t position) {
        return (position & 0xFFFFu) == 1 ? new NeverReady(list, engine, position, events)
                                          : new CannedDevice(list, engine, position, events);
    });
    addEngine(1, 2);
    ASSERT_EQ(devices().GetCount(), 2);
    ASSERT_FALSE(devices().GetAt(0)->IsInitialized());
    setDeviceText(1, 0, 10, "waiting");
    setDeviceText(1, 0x30001, 8, "/opt/waiting.sh");
    for (int n = 0; n < 3; ++n) {
        setDeviceText(2, 0, 10, "other-" + std::to_string(n));
    }
    EXPECT_STREQ(devices().SnmpGetStrDeviceData(1, 0, 10), "waiting@server1");
    EXPECT_STREQ(devices().SnmpGetStrDeviceData(1, 0x30001, 8), "/opt/waiting.sh");
    EXPECT_STREQ(devices().SnmpGetStrDeviceData(2, 0, 10), "other-2@server1");
}

}  // namespace
