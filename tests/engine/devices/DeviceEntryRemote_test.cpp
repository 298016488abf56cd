// A mirrored device of a remote engine: its alarms (rows of the agent's
// alarm tables, alarm status, alarm details), its own device-table columns
// and its event table.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/devices/RemoteDeviceFixture.h"

namespace {

using userdata::Notice;

class MirroredDeviceTest : public remotetest::OneMirroredDeviceTest {
protected:
    // An alarm-table cell through the server's device keys (the alarm's row
    // index travels in the length).
    bool alarmCell(uint32_t key, uint32_t row, uint32_t* type, std::string* text, int32_t* number) {
        KeyedSlot value = 0;
        uint32_t length = row;
        *type = KEYED_INTEGER;
        if (!devices().SnmpGetValByKey(key, 1, type, &value, &length)) {
            return false;
        }
        if (*type == KEYED_OCTET_STRING) {
            *text = std::string(EngineKey::textOf(value), length);
        } else {
            *number = EngineKey::integerOf(value);
        }
        return true;
    }
    std::string deviceText(uint32_t column) {
        // Sub-key 0 addresses the device's own row of the device table, not a sub-table.
        return devices().SnmpGetStrDeviceData(snmpIndex, 0, column);
    }
};

TEST_F(MirroredDeviceTest, DuplicateAlarmIdIsRefusedAndKeepsOneRow) {
    EXPECT_EQ(entry->AddAlarm(5, "On Battery", 3), 1);
    // A second alarm with id 5 is refused (0), and the first keeps its text, category and time
    // with a single table row.
    EXPECT_EQ(entry->AddAlarm(5, "Overload", 2), 0);
    EXPECT_EQ(server.facade->alarmRows[snmpIndex], 1);
    RemoteAlarmEntry alarm{};
    ASSERT_TRUE(entry->GetAlarmById(5, &alarm));
    EXPECT_STREQ(alarm.szDesc, "On Battery");
    EXPECT_EQ(alarm.nCategory, 3u);
    EXPECT_EQ(alarm.dwAlarmTime, 4242u);
    // The refused duplicate did not put its event into alarm.
    EXPECT_EQ(devices().SnmpGetLongDeviceData(snmpIndex, 0x30000 | 3, 6), 2);
    EXPECT_EQ(devices().SnmpGetLongDeviceData(snmpIndex, 0x30000 | 1, 6), 1);

    entry->RemoveAlarm(5);
    // Removing the same id again changes nothing: one row goes and one deletion is reported.
    entry->RemoveAlarm(5);
    EXPECT_EQ(server.facade->alarmRows[snmpIndex], 0);
    EXPECT_EQ(server.facade->deletedAlarms, (std::vector<unsigned int>{1}));
    EXPECT_EQ(devices().SnmpGetLongDeviceData(snmpIndex, 0x30000 | 1, 6), 2);
}

TEST_F(MirroredDeviceTest, AlarmStatusIsTakenFromTheCategories) {
    struct Case {
        std::vector<uint32_t> categories;
        int32_t status;
    };
    // The status is the lowest category so far, but a status of 0 is replaced by the next alarm's
    // category. {0,4}: 0, then 4 replaces it, giving 4. {4,0}: 4, then 0 is lower, giving 0.
    const Case cases[] = {
        {{}, 0},
        {{3, 5}, 3},
        {{5, 3}, 3},
        {{7}, 7},
        // A category 0 counts as "none yet" for the alarms after it.
        {{0, 4}, 4},
        {{4, 0}, 0},
    };
    for (const Case& c : cases) {
        uint32_t id = 100;
        for (uint32_t category : c.categories) {
            ASSERT_EQ(entry->AddAlarm(++id, "alarm", category), 1);
        }
        EXPECT_EQ(devices().SnmpGetLongDeviceData(snmpIndex, 0, 25), c.status) << ::testing::PrintToString(c.categories);
        // Every alarm is removed so that each case starts from no alarms.
        entry->RemoveAllAlarms(0);
    }
}

TEST_F(MirroredDeviceTest, RemoveAllAlarmsKeepsCategorySevenOnlyWhenAsked) {
    struct Case {
        BOOL keep7;
        std::vector<uint32_t> left;
    };
    // With keep7 set, only alarm 2 (category 7) stays and the status reads 7. Without it, all go
    // and the status reads 0.
    for (const Case& c : {Case{1, {2}}, Case{0, {}}}) {
        // Texts that name no event: only the alarm status is announced.
        ASSERT_EQ(entry->AddAlarm(1, "Fan Failure", 3), 1);
        ASSERT_EQ(entry->AddAlarm(2, "Configuration", 7), 1);
        ASSERT_EQ(entry->AddAlarm(3, "Temperature High", 5), 1);
        server.clearNotices();
        entry->RemoveAllAlarms(c.keep7);
        std::vector<uint32_t> left;
        for (const RemoteAlarmEntry& alarm : entry->GetAlarms()) {
            left.push_back(alarm.nAlarmId);
        }
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(server.facade->alarmRows[snmpIndex], static_cast<int>(c.left.size()));
        // One alarm-status notification for the whole removal.
        const std::vector<Notice> status = server.noticesFor("1.3.6.1.4.1.32473.10.2.2.1.25.1");
        ASSERT_EQ(status.size(), 1u);
        EXPECT_EQ(status[0].integer, c.keep7 ? 7 : 0);
        entry->RemoveAllAlarms(0);
    }
}

TEST_F(MirroredDeviceTest, AlarmTextsThatDoNotFitAreStoredEmpty) {
    // Texts up to 63 characters are kept. A 64-character or longer text is still accepted as an
    // alarm, but its text cell reads empty.
    const std::string fits(63, 'a');
    const std::string tooLong(64, 'b');
    const std::string muchTooLong(5000, 'c');
    ASSERT_EQ(entry->AddAlarm(1, fits.c_str(), 2), 1);
    ASSERT_EQ(entry->AddAlarm(2, tooLong.c_str(), 2), 1);
    ASSERT_EQ(entry->AddAlarm(3, muchTooLong.c_str(), 2), 1);
    const std::vector<RemoteAlarmEntry> alarms = entry->GetAlarms();
    ASSERT_EQ(alarms.size(), 3u);
    uint32_t type = 0;
    std::string text;
    int32_t number = 0;
    const std::string expected[] = {fits, "", ""};
    for (size_t i = 0; i < alarms.size(); ++i) {
        // Each alarm's local id is its row in the alarm table.
        ASSERT_TRUE(alarmCell(0x8301000C, alarms[i].dwLocalAlarmId, &type, &text, &number));
        EXPECT_EQ(text, expected[i]);
    }
}

TEST_F(MirroredDeviceTest, AlarmDetailsAnswerTheAlarmOfTheirRow) {
    ASSERT_EQ(entry->AddAlarm(9, "Overload", 4), 1);
    // The only alarm's local id is the row that all the keys below are read at.
    const uint32_t row = entry->GetAlarms().at(0).dwLocalAlarmId;
    struct Cell {
        uint32_t key;
        uint32_t type;
        std::string text;
        int32_t number;
    };
    const Cell cells[] = {
        {0x8301000B, 6, "", 0},
        {0x8301000C, KEYED_OCTET_STRING, "Overload", 0},
        {0x8301000D, KEYED_INTEGER, "", 4242},
        {0x8301000E, KEYED_INTEGER, "", 1},
        {0x8301000F, KEYED_OCTET_STRING, "Device " + std::to_string(entry->GetKey() & 0xFFFF) + "@server1", 0},
        {0x83010010, KEYED_OCTET_STRING, "", 0},
        {0x83010011, KEYED_INTEGER, "", 4},
    };
    for (const Cell& cell : cells) {
        uint32_t type = 0;
        std::string text;
        int32_t number = 0;
        ASSERT_TRUE(alarmCell(cell.key, row, &type, &text, &number)) << std::hex << cell.key;
        EXPECT_EQ(type, cell.type) << std::hex << cell.key;
        EXPECT_EQ(text, cell.text) << std::hex << cell.key;
        EXPECT_EQ(number, cell.number) << std::hex << cell.key;
    }
    uint32_t type = 0;
    std::string text;
    int32_t number = 0;
    // A row past the only alarm, and a key past the last detail column, both give no cell.
    EXPECT_FALSE(alarmCell(0x8301000C, row + 1, &type, &text, &number));
    EXPECT_FALSE(alarmCell(0x83010012, row, &type, &text, &number));
}

TEST_F(MirroredDeviceTest, NamesCarryTheServerNameAndUnchangedTextsSendNothing) {
    // The default name uses the key's low 16 bits: a key of 0x00020005 gives "Device 5@server1".
    const std::string temporary = "Device " + std::to_string(entry->GetKey() & 0xFFFF) + "@server1";
    EXPECT_EQ(deviceText(10), temporary);
    EXPECT_EQ(deviceText(12), "");
    EXPECT_EQ(deviceText(13), "");
    EXPECT_EQ(devices().SnmpGetLongDeviceData(snmpIndex, 0, 11), 0);

    struct Case {
        uint32_t column;
        std::string given;
        std::string stored;
    };
    const Case cases[] = {{10, "Rack A", "Rack A@server1"}, {12, "Room 4", "Room 4"}, {13, "North", "North"}};
    for (const Case& c : cases) {
        server.clearNotices();
        const std::string oid = "1.3.6.1.4.1.32473.10.2.2.1." + std::to_string(c.column) + ".1";
        // The same text is set twice. The second set sends no notice, so exactly one is expected.
        for (int round = 0; round < 2; ++round) {
            devices().SnmpSetDeviceData(snmpIndex, 0, c.column, KEYED_OCTET_STRING, c.given.data(),
                                        static_cast<uint32_t>(c.given.size()));
        }
        // Only the name gets "@server1" added when stored. The notice carries the text as given.
        EXPECT_EQ(deviceText(c.column), c.stored);
        const std::vector<Notice> sent = server.noticesFor(oid);
        ASSERT_EQ(sent.size(), 1u) << "the same text again sends nothing, column " << c.column;
        EXPECT_EQ(sent[0].text, c.given);
        EXPECT_EQ(sent[0].type, static_cast<uint32_t>(KEYED_OCTET_STRING));
    }
    // The name is kept in the device file.
    const DeviceAttachedEntry saved = entry->GetAttachProps();
    std::string name;
    // The saved attach entry keeps the name as a key into the dynamic strings.
    devices().GetDynamic().GetStringByKey(saved.dwNameKey, name);
    EXPECT_EQ(name, "Rack A@server1");
}

// A device or event cell whose save of the device file fails, or is held
// back while a change of the remote engines holds the device saves, is
// refused (Failed) and changes nothing: the GET answers the stored value,
// no new string stays, the file is as it was and no console hears of it.
// With the file writable and the saves allowed again the same SET is saved
// and announced.
TEST_F(MirroredDeviceTest, ACellWhoseSaveFailsKeepsItsValueAndTellsNoOne) {
    const uint32_t event = 0x30000 | 2;
    struct Case {
        const char* name;
        uint32_t subKey;
        uint32_t column;
        bool text;
        std::string kept;  // set first, and answered after the refused SET
        std::string lost;
        std::string answer;  // the GET after the good SET ("" = kept)
    };
    // The device name's answer keeps its "@server1" suffix. The clear script's lost value is an
    // empty text.
    const std::vector<Case> cases = {
        {"device name", 0, 10, true, "Rack A", "Rack B", "Rack A@server1"},
        {"device location", 0, 12, true, "Room 4", "Room 5", ""},
        {"device region", 0, 13, true, "North", "South", ""},
        {"event actions", event, 7, false, "4", "8", ""},
        {"event set script", event, 8, true, "/opt/on.sh", "/opt/other.sh", ""},
        {"event clear script", event, 9, true, "/opt/off.sh", "", ""},
        {"event script delay", event, 18, false, "7", "9", ""},
        {"event shutdown delay", event, 19, false, "30", "45", ""},
    };
    const auto set = [&](const Case& c, const std::string& value) {
        if (c.text) {
            return devices().SnmpSetDeviceData(snmpIndex, c.subKey, c.column, KEYED_OCTET_STRING, value.data(),
                                               static_cast<uint32_t>(value.size()));
        }
        // Numeric cells take their value from the case text through stoi.
        return devices().SnmpSetLongDeviceData(snmpIndex, c.subKey, c.column, std::stoi(value));
    };
    const auto get = [&](const Case& c) {
        return c.text ? std::string(devices().SnmpGetStrDeviceData(snmpIndex, c.subKey, c.column))
                      : std::to_string(devices().SnmpGetLongDeviceData(snmpIndex, c.subKey, c.column));
    };
    for (const Case& c : cases) {
        ASSERT_EQ(set(c, c.kept), KeyedSetResult::Done) << c.name;
    }
    // The file bytes and the string count are taken after the good sets, so the refused sets can
    // be compared against them.
    const userdata::Bytes stored = userdata::readBytes(g_szExtFile);
    const uint32_t strings = devices().GetDynamic().GetStringCount();
    const std::string good = g_szExtFile;
    server.clearNotices();

    // A path inside a directory that does not exist makes every save of the device file fail.
    setPath(g_szExtFile, dir.file("missing/gwdvcext.dat").c_str());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(set(c, c.lost), KeyedSetResult::Failed);
        EXPECT_EQ(get(c), c.answer.empty() ? c.kept : c.answer);
    }
    setPath(g_szExtFile, good.c_str());
    devices().AllowUpdates(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", saves held");
        EXPECT_EQ(set(c, c.lost), KeyedSetResult::Failed);
        EXPECT_EQ(get(c), c.answer.empty() ? c.kept : c.answer);
    }
    // Saves are allowed again before the file and string checks, and no held change is written
    // when they are.
    devices().AllowUpdates(1);
    EXPECT_EQ(devices().GetDynamic().GetStringCount(), strings);
    EXPECT_EQ(userdata::readBytes(g_szExtFile), stored);
    EXPECT_TRUE(server.notices.empty());

    // The same SETs succeed now, so the device name becomes "Rack B@server1" and one notice each
    // is heard for the name and for row 2's shutdown delay.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(set(c, c.lost), KeyedSetResult::Done);
    }
    EXPECT_EQ(deviceText(10), "Rack B@server1");
    EXPECT_EQ(server.noticesFor("1.3.6.1.4.1.32473.10.2.2.1.10.1").size(), 1u);
    EXPECT_EQ(server.noticesFor("1.3.6.1.4.1.32473.10.2.3.2.1.19.1.2").size(), 1u);
    EXPECT_NE(userdata::readBytes(g_szExtFile), stored);
}

TEST_F(MirroredDeviceTest, OtherSubTablesReadZeroAndIgnoreWrites) {
    for (uint32_t table : {1u, 2u, 4u, 5u, 0x0Bu, 0x0Eu}) {
        uint32_t type = KEYED_OCTET_STRING;
        // The type, value and length are preset so the check proves they are overwritten.
        KeyedSlot value = 99;
        uint32_t length = 9;
        // Each of these sub-tables answers an integer 0 whatever is asked, and the SET after it
        // leaves the device row's values below unchanged.
        EXPECT_EQ(devices().SnmpGetDeviceData(snmpIndex, table << 16 | 1, 3, &type, &value, &length), 1);
        EXPECT_EQ(type, static_cast<uint32_t>(KEYED_INTEGER));
        EXPECT_EQ(EngineKey::integerOf(value), 0);
        devices().SnmpSetLongDeviceData(snmpIndex, table << 16 | 1, 3, 5);
    }
    EXPECT_EQ(devices().SnmpGetLongDeviceData(snmpIndex, 0, 18), 3) << "event count";
    EXPECT_EQ(devices().SnmpGetLongDeviceData(snmpIndex, 0, 24), 1) << "remote engine number";
}

TEST_F(MirroredDeviceTest, EventTableCells) {
    const uint32_t row2 = 0x30000 | 2;
    EXPECT_EQ(devices().SnmpGetLongDeviceData(snmpIndex, row2, 1), 2);
    EXPECT_STREQ(devices().SnmpGetStrDeviceData(snmpIndex, row2, 4), "Battery Low");
    EXPECT_EQ(devices().SnmpGetLongDeviceData(snmpIndex, row2, 3), 0);
    // Column 6 reads 2 while the event is not in alarm.
    EXPECT_EQ(devices().SnmpGetLongDeviceData(snmpIndex, row2, 6), 2);
    EXPECT_EQ(devices().SnmpGetLongDeviceData(snmpIndex, row2, 19), 15) << "a new event waits 15 s";

    // Enabling the shutdown enables its countdown notifications too.
    devices().SnmpSetLongDeviceData(snmpIndex, row2, 7, 8);
    EXPECT_EQ(devices().SnmpGetLongDeviceData(snmpIndex, row2, 7), 0x0108);
    // Only the action bits are the manager's.
    devices().SnmpSetLongDeviceData(snmpIndex, row2, 7, 0x7FFF0004);
    EXPECT_EQ(devices().SnmpGetLongDeviceData(snmpIndex, row2, 7), 0x0004);

    const std::string script = "/usr/local/bin/on-battery";
    devices().SnmpSetDeviceData(snmpIndex, row2, 8, KEYED_OCTET_STRING, script.data(),
                                static_cast<uint32_t>(script.size()));
    EXPECT_EQ(devices().SnmpGetStrDeviceData(snmpIndex, row2, 8), script);
    EXPECT_STREQ(devices().SnmpGetStrDeviceData(snmpIndex, row2, 9), "");

    server.clearNotices();
    // Each delay that changes sends exactly one notice, carrying the new value.
    devices().SnmpSetLongDeviceData(snmpIndex, row2, 19, 30);
    devices().SnmpSetLongDeviceData(snmpIndex, row2, 18, 7);
    EXPECT_EQ(devices().SnmpGetLongDeviceData(snmpIndex, row2, 19), 30);
    EXPECT_EQ(devices().SnmpGetLongDeviceData(snmpIndex, row2, 18), 7);
    const std::vector<Notice> delay = server.noticesFor("1.3.6.1.4.1.32473.10.2.3.2.1.19.1.2");
    ASSERT_EQ(delay.size(), 1u);
    EXPECT_EQ(delay[0].integer, 30);
    EXPECT_EQ(server.noticesFor("1.3.6.1.4.1.32473.10.2.3.2.1.18.1.2").size(), 1u);

    // Rows outside the table answer the preset; unknown columns do not answer.
    uint32_t type = KEYED_INTEGER;
    KeyedSlot value = 0;
    uint32_t length = 0;
    // Row 4 lies past the three events, yet it answers 1 with an integer.
    EXPECT_EQ(devices().SnmpGetDeviceData(snmpIndex, 0x30000 | 4, 4, &type, &value, &length), 1);
    EXPECT_EQ(type, static_cast<uint32_t>(KEYED_INTEGER));
    EXPECT_EQ(devices().SnmpGetDeviceData(snmpIndex, row2, 5, &type, &value, &length), 0);
    EXPECT_EQ(devices().SnmpGetDeviceData(snmpIndex, row2, 20, &type, &value, &length), 0);
}

// Alarms change on engine threads while request threads read the alarm
// cells and the device's status: every read sees a whole alarm list.
TEST_F(MirroredDeviceTest, AlarmsChangeWhileManagersRead) {
    std::atomic<bool> stop{false};
    std::thread reader([&]() {
        while (!stop) {
            devices().SnmpGetLongDeviceData(snmpIndex, 0, 25);
            for (uint32_t row = 1; row < 40; ++row) {
                uint32_t type = 0;
                std::string text;
                int32_t number = 0;
                alarmCell(0x8301000C, row, &type, &text, &number);
            }
        }
    });
    for (uint32_t round = 0; round < 200; ++round) {
        // Categories cycle from 0 to 4, so no alarm has category 7 and each RemoveAllAlarms(1)
        // removes everything. Overload ids 100 to 102 are refused after their first add until
        // removed.
        entry->AddAlarm(round % 7, "On Battery", round % 5);
        entry->AddAlarm(100 + round % 3, "Overload", 2);
        entry->RemoveAlarm((round + 3) % 7);
        if (round % 50 == 0) {
            entry->RemoveAllAlarms(1);
        }
    }
    stop = true;
    reader.join();
    // The reader's results are not checked; the test ends with the threads joined and the row
    // count back at 0.
    entry->RemoveAllAlarms(0);
    EXPECT_EQ(server.facade->alarmRows[snmpIndex], 0);
}

}  // namespace
