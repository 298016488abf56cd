// The consoles through the server's keyed get and set and its console
// hooks: a manager becomes a console by any access, its settings follow
// their keys and are saved at once, the file is loaded at start (one console
// per address), notifications reach the active consoles 50 ms apart from
// the consoles' own notification thread, and a silent console drops out
// after its watchdog period.
#include "engine/consoles/Consoles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/consoles/ConsoleTestSupport.h"
#include "engine/settings/UserDataFixture.h"
#include "engine/server/NotificationOids.h"
#include "support/WaitUntil.h"

namespace {

using namespace consoletest;

// A generous limit for the notification thread to send what was raised.
const int kSentMs = 10000;

const uint32_t kManager = ip(192, 168, 1, 20);
const uint32_t kOther = ip(192, 168, 1, 21);

// Console keys.
const uint32_t kDeviceIndex = 0x85020006;
const uint32_t kEvtRetrieve = 0x85020007;
const uint32_t kEvtMask = 0x85020009;
const uint32_t kEvtMaxRecords = 0x8502000A;
const uint32_t kEvtStartDate = 0x8502000B;
const uint32_t kEvtEndDate = 0x8502000C;
const uint32_t kCategory = 0x8502000D;
const uint32_t kGroup = 0x8502000E;
const uint32_t kGauge1 = 0x8502000F;
const uint32_t kTrapPort = 0x85020011;
const uint32_t kType = 0x85020012;
const uint32_t kQueryPort = 0x85020013;
const uint32_t kCommunity = 0x85020014;
const uint32_t kDtaRetrieve = 0x85020015;
const uint32_t kDtaMask = 0x85020017;
const uint32_t kDtaMaxRecords = 0x85020018;
const uint32_t kDtaStartDate = 0x85020019;
const uint32_t kDtaEndDate = 0x8502001A;
const uint32_t kDtaStartTime = 0x8502001B;
const uint32_t kDtaEndTime = 0x8502001C;

class ConsolesTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(consoles().Initialize()); }

    CConsoles& consoles() { return server.GetConsoles(); }
    void setInt(uint32_t key, int32_t value, uint32_t manager = kManager) {
        server.SnmpSetLongValByKey(key, manager, value);
    }
    void setText(uint32_t key, const std::string& text, uint32_t manager = kManager) {
        server.SnmpSetValByKey(key, manager, KEYED_OCTET_STRING, text.data(), static_cast<uint32_t>(text.size()));
    }
    int32_t getInt(uint32_t key, uint32_t manager = kManager) { return server.SnmpGetLongValByKey(key, manager, 0); }
    std::string getText(uint32_t key, uint32_t manager = kManager) {
        return server.SnmpGetStrValByKey(key, manager, 0);
    }
    // The saved record of a manager, read back from the console file (a
    // new console's record is saved shortly after it is made).
    ConsoleEntry saved(uint32_t manager = kManager) {
        ConsoleEntry found{};
        const bool present = gwtest::waitUntil([&] {
            CConsoleTable table;
            table.ReadFileBlock(files.file().c_str(), CONSOLE_TABLE_KEY);
            for (int i = 0; i < table.GetCount(); ++i) {
                const ConsoleEntry* record = table.GetRecordAt(i);
                if (record != nullptr && record->dwIpAddress == manager) {
                    found = *record;
                    return true;
                }
            }
            return false;
        });
        if (!present) {
            ADD_FAILURE() << "no saved record for the manager";
        }
        return found;
    }

    ConsoleFiles files;
    TestServer server;
};

std::string field(const unsigned char* bytes, size_t size) {
    return std::string(reinterpret_cast<const char*>(bytes), strnlen(reinterpret_cast<const char*>(bytes), size));
}

TEST_F(ConsolesTest, ANewConsoleStartsWithTheDefaults) {
    FixedDevices devices({0x0A100001, 0x0A100002});
    consoles().SetDeviceSource(&devices);
    EXPECT_EQ(consoles().GetDeviceIndex(kManager), 1u) << "a manager that is no console sees device 1";
    EXPECT_EQ(consoles().GetCount(), 0) << "asking for the device does not make a console";

    EXPECT_EQ(getInt(kTrapPort), 3665);
    EXPECT_EQ(consoles().GetCount(), 1);
    EXPECT_EQ(consoles().GetActiveCount(), 1);
    const ConsoleEntry record = saved();
    EXPECT_EQ(record.header.dwSize, 128u + 2 * 36);
    EXPECT_EQ(record.header.dwKey, 0xA7000001u);
    EXPECT_EQ(record.dwCount, 2u);
    EXPECT_EQ(record.dwDeviceOffset, 128u);
    EXPECT_EQ(record.dwDeviceIndex, 1u);
    EXPECT_EQ(record.dwIpAddress, kManager);
    EXPECT_EQ(record.dwDtaLogMaxRecords, 50u);
    EXPECT_EQ(record.dwEvtLogMaxRecords, 50u);
    EXPECT_EQ(record.dwSnmpTrapPort, 3665u);
    EXPECT_EQ(record.dwSnmpQueryPort, 3664u);
    EXPECT_EQ(record.dwFlags, 0u);
    EXPECT_EQ(record.dwCommunity, 0u);
    CConsoleTable table;
    table.ReadFileBlock(files.file().c_str(), CONSOLE_TABLE_KEY);
    const ConsoleDeviceEntry* subs = reinterpret_cast<const ConsoleDeviceEntry*>(table.GetRecordAt(0) + 1);
    EXPECT_EQ(subs[0].header.dwKey, 0x0A100001u);
    EXPECT_EQ(subs[1].header.dwKey, 0x0A100002u);
    EXPECT_EQ(subs[1].dwGaugeCount, 4u);

    // Its entry: named after the address, bound to the record.
    CConsoleEntry* entry = consoles().Find(kManager);
    ASSERT_NE(entry, nullptr);
    ScopedLock<Mutex> guard(consoles().GetLock());
    EXPECT_EQ(entry->GetThreadName(), "CONSOLE_" + std::to_string(kManager));
    EXPECT_STREQ(entry->GetIpAddress(), "192.168.1.20");
    EXPECT_STREQ(entry->GetCommunity(), "harborkey");
    consoles().SetDeviceSource(nullptr);
}

TEST_F(ConsolesTest, TheSelectedDeviceFollowsTheDevicesThereAre) {
    EXPECT_EQ(getInt(kDeviceIndex), 0) << "no device";
    EXPECT_EQ(saved().dwCount, 0u);
    FixedDevices devices({0x0A100001, 0x0A100002});
    consoles().SetDeviceSource(&devices);
    EXPECT_EQ(getInt(kDeviceIndex), 1);
    setInt(kDeviceIndex, 7);
    EXPECT_EQ(saved().dwDeviceIndex, 7u) << "stored as given";
    EXPECT_EQ(consoles().GetDeviceIndex(kManager), 1u) << "corrected on the next read";
    setInt(kDeviceIndex, 2);
    EXPECT_EQ(getInt(kDeviceIndex), 2);
    EXPECT_EQ(consoles().GetDeviceIndex(kManager), 2u);
    EXPECT_EQ(consoles().GetDeviceIndex(kOther), 1u);
    consoles().SetDeviceSource(nullptr);
}

// A SET (or none), then what GET answers.
struct KeyStep {
    const char* name;
    uint32_t key;
    enum { READ, SET_INTEGER, SET_TEXT } action;
    int32_t integer;         // the integer set
    std::string text;        // the text set
    int32_t answer;          // the answer of an integer key
    const char* textAnswer;  // the answer of a text key; null for an integer key
};

TEST_F(ConsolesTest, SettingsFollowTheirKeys) {
    const std::string c63(63, 'a');
    const std::string c64(64, 'b');
    const std::vector<KeyStep> steps = {
        {"event max records default", kEvtMaxRecords, KeyStep::READ, 0, "", 50, nullptr},
        {"event max records 0 ignored", kEvtMaxRecords, KeyStep::SET_INTEGER, 0, "", 50, nullptr},
        {"event max records 1001 ignored", kEvtMaxRecords, KeyStep::SET_INTEGER, 1001, "", 50, nullptr},
        {"event max records -1 ignored", kEvtMaxRecords, KeyStep::SET_INTEGER, -1, "", 50, nullptr},
        {"event max records 1000", kEvtMaxRecords, KeyStep::SET_INTEGER, 1000, "", 1000, nullptr},
        {"event max records 1", kEvtMaxRecords, KeyStep::SET_INTEGER, 1, "", 1, nullptr},
        {"category default code 0", kCategory, KeyStep::READ, 0, "", 1, nullptr},
        {"category 64 is code 6", kCategory, KeyStep::SET_INTEGER, 64, "", 64, nullptr},
        {"category 4 is code 2", kCategory, KeyStep::SET_INTEGER, 4, "", 4, nullptr},
        {"category 3 leaves code 0", kCategory, KeyStep::SET_INTEGER, 3, "", 1, nullptr},
        {"category 128 leaves code 0", kCategory, KeyStep::SET_INTEGER, 128, "", 1, nullptr},
        {"group keeps its low 4 bits", kGroup, KeyStep::SET_INTEGER, 0x1F, "", 15, nullptr},
        {"category unchanged by the group", kCategory, KeyStep::READ, 0, "", 1, nullptr},
        {"event mask keeps its low byte", kEvtMask, KeyStep::SET_INTEGER, 0x1AB, "", 0xAB, nullptr},
        {"event start date", kEvtStartDate, KeyStep::SET_TEXT, 0, "20240229", 0, "20240229"},
        {"31 February passes", kEvtStartDate, KeyStep::SET_TEXT, 0, "20240231", 0, "20240231"},
        {"1989 refused", kEvtStartDate, KeyStep::SET_TEXT, 0, "19891231", 0, "20240231"},
        {"2039 refused", kEvtStartDate, KeyStep::SET_TEXT, 0, "20390101", 0, "20240231"},
        {"7 characters refused", kEvtStartDate, KeyStep::SET_TEXT, 0, "2024022", 0, "20240231"},
        {"month 13 refused", kEvtStartDate, KeyStep::SET_TEXT, 0, "20241301", 0, "20240231"},
        {"an integer is no date", kEvtStartDate, KeyStep::SET_INTEGER, 20240101, "", 0, "20240231"},
        {"event end date", kEvtEndDate, KeyStep::SET_TEXT, 0, "20381231", 0, "20381231"},
        {"trap port default", kTrapPort, KeyStep::READ, 0, "", 3665, nullptr},
        {"trap port", kTrapPort, KeyStep::SET_INTEGER, 4000, "", 4000, nullptr},
        {"query port default", kQueryPort, KeyStep::READ, 0, "", 3664, nullptr},
        {"query port", kQueryPort, KeyStep::SET_INTEGER, 1234, "", 1234, nullptr},
        {"community default", kCommunity, KeyStep::READ, 0, "", 0, "harborkey"},
        {"community of 63 bytes", kCommunity, KeyStep::SET_TEXT, 0, c63, 0, c63.c_str()},
        {"community of 64 bytes ignored", kCommunity, KeyStep::SET_TEXT, 0, c64, 0, c63.c_str()},
        {"community", kCommunity, KeyStep::SET_TEXT, 0, "ops", 0, "ops"},
        {"empty community", kCommunity, KeyStep::SET_TEXT, 0, "", 0, ""},
        {"gauge ignored", kGauge1, KeyStep::SET_INTEGER, 9, "", 0, nullptr},
        {"type ignored", kType, KeyStep::SET_INTEGER, 9, "", 0, nullptr},
        {"data max records answers 0", kDtaMaxRecords, KeyStep::SET_INTEGER, 20, "", 0, nullptr},
        {"data mask answers 0", kDtaMask, KeyStep::SET_INTEGER, 0x3C, "", 0, nullptr},
        {"data start date answers nothing", kDtaStartDate, KeyStep::SET_TEXT, 0, "20200101", 0, ""},
        {"data start time answers nothing", kDtaStartTime, KeyStep::SET_TEXT, 0, "235959", 0, ""},
    };
    for (const KeyStep& step : steps) {
        if (step.action == KeyStep::SET_INTEGER) {
            setInt(step.key, step.integer);
        } else if (step.action == KeyStep::SET_TEXT) {
            setText(step.key, step.text);
        }
        if (step.textAnswer != nullptr) {
            EXPECT_EQ(getText(step.key), step.textAnswer) << step.name;
        } else {
            EXPECT_EQ(getInt(step.key), step.answer) << step.name;
        }
    }
    // What only the saved record shows.
    ConsoleEntry record = saved();
    EXPECT_EQ(record.dwDtaLogMaxRecords, 20u);
    EXPECT_EQ(record.dwFlags, 0xAB3Cu);
    EXPECT_EQ(record.dwEvtLogFlags, 0xF0u);
    EXPECT_EQ(field(record.yDtaLogStartDate, 12), "20200101");
    EXPECT_EQ(field(record.yDtaLogStartTime, 8), "235959");
    EXPECT_EQ(record.dwSnmpTrapPort, 4000u);
    EXPECT_EQ(record.dwSnmpQueryPort, 1234u);
    EXPECT_NE(record.dwCommunity, 0u);

    struct Saved {
        const char* name;
        uint32_t key;
        bool text;
        int32_t integer;
        std::string value;
        std::function<bool(const ConsoleEntry&)> holds;
    };
    const std::vector<Saved> more = {
        {"data max records 0 ignored", kDtaMaxRecords, false, 0, "",
         [](const ConsoleEntry& r) { return r.dwDtaLogMaxRecords == 20; }},
        {"data max records 5000 stored as 1000", kDtaMaxRecords, false, 5000, "",
         [](const ConsoleEntry& r) { return r.dwDtaLogMaxRecords == 1000; }},
        {"data end date", kDtaEndDate, true, 0, "20201231",
         [](const ConsoleEntry& r) { return field(r.yDtaLogEndDate, 12) == "20201231"; }},
        {"data end date refused", kDtaEndDate, true, 0, "2020123",
         [](const ConsoleEntry& r) { return field(r.yDtaLogEndDate, 12) == "20201231"; }},
        {"end time", kDtaEndTime, true, 0, "000000",
         [](const ConsoleEntry& r) { return field(r.yDtaLogEndTime, 8) == "000000"; }},
        {"end time 24:00 refused", kDtaEndTime, true, 0, "240000",
         [](const ConsoleEntry& r) { return field(r.yDtaLogEndTime, 8) == "000000"; }},
        {"end time with 60 seconds refused", kDtaEndTime, true, 0, "235960",
         [](const ConsoleEntry& r) { return field(r.yDtaLogEndTime, 8) == "000000"; }},
    };
    for (const Saved& s : more) {
        if (s.text) {
            setText(s.key, s.value);
        } else {
            setInt(s.key, s.integer);
        }
        EXPECT_TRUE(s.holds(saved())) << s.name;
    }
}

// A SET whose save of the console file fails is refused and taken back:
// the console answers, and sends its traps with, what the file holds. A SET
// that changes nothing in the record keeps its success.
TEST_F(ConsolesTest, AFailedSaveRefusesTheSetAndKeepsTheSettings) {
    setInt(kTrapPort, 4000);
    setText(kCommunity, "ops");
    setInt(kEvtMaxRecords, 100);
    const Bytes stored = readBytes(files.file());
    const std::string good = files.file();
    setPath(g_szCnsFile, files.dir.file("missing/gwcnsext.dat").c_str());

    struct Case {
        const char* name;
        uint32_t key;
        bool text;
        int32_t integer;
        std::string value;
        std::string kept;
    };
    const Case cases[] = {
        {"trap port", kTrapPort, false, 5000, "", "4000"},
        {"query port", kQueryPort, false, 1234, "", "3664"},
        {"event max records", kEvtMaxRecords, false, 200, "", "100"},
        {"event mask", kEvtMask, false, 0x12, "", "0"},
        {"community", kCommunity, true, 0, "other", "ops"},
        {"event start date", kEvtStartDate, true, 0, "20240229", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.text) {
            EXPECT_EQ(server.SnmpSetValByKey(c.key, kManager, KEYED_OCTET_STRING, c.value.data(),
                                             static_cast<uint32_t>(c.value.size())),
                      KeyedSetResult::Failed);
            EXPECT_EQ(getText(c.key), c.kept);
        } else {
            EXPECT_EQ(server.SnmpSetLongValByKey(c.key, kManager, c.integer), KeyedSetResult::Failed);
            EXPECT_EQ(std::to_string(getInt(c.key)), c.kept);
        }
    }
    const CConsoleEntry* entry = consoles().Find(kManager);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetTrapPort(), 4000u) << "traps still go to the stored port";
    EXPECT_STREQ(entry->GetCommunity(), "ops");
    // Nothing changes in the record: success as before.
    EXPECT_EQ(server.SnmpSetLongValByKey(kTrapPort, kManager, 4000), KeyedSetResult::Done);
    EXPECT_EQ(server.SnmpSetLongValByKey(kEvtRetrieve, kManager, 1), KeyedSetResult::Done);
    EXPECT_EQ(server.SnmpSetLongValByKey(kGauge1, kManager, 9), KeyedSetResult::Done);
    setPath(g_szCnsFile, good.c_str());
    EXPECT_EQ(readBytes(files.file()), stored);

    // Writable again, the SET is stored.
    EXPECT_EQ(server.SnmpSetLongValByKey(kTrapPort, kManager, 5000), KeyedSetResult::Done);
    EXPECT_EQ(saved().dwSnmpTrapPort, 5000u);
}

// The copy a failed request restores: taken before the request's first
// SET of the manager's console, it puts back every setting the request's
// SETs wrote, one key at a time and all at once, so that the console file
// is as it was, byte for byte, and the console sends its traps as before.
// What the engine keeps for itself stays as it is now.
TEST_F(ConsolesTest, ACopyPutsBackEverySettingTheSetsWrote) {
    setInt(kTrapPort, 4000);
    setText(kCommunity, "ops");
    setInt(kDtaMask, 0x12);
    setText(kEvtStartDate, "20240101");
    struct Set {
        uint32_t key;
        bool text;
        int32_t integer;
        std::string value;
    };
    const std::vector<Set> sets = {
        {kDeviceIndex, false, 7, ""},         {kEvtMask, false, 0x5A, ""},
        {kEvtMaxRecords, false, 999, ""},     {kEvtStartDate, true, 0, "20300101"},
        {kEvtEndDate, true, 0, "20301231"},   {kCategory, false, 8, ""},
        {kGroup, false, 9, ""},               {kTrapPort, false, 5000, ""},
        {kQueryPort, false, 6000, ""},        {kCommunity, true, 0, std::string("new\0one", 7)},
        {kDtaMask, false, 0x34, ""},          {kDtaMaxRecords, false, 777, ""},
        {kDtaStartDate, true, 0, "20300202"}, {kDtaEndDate, true, 0, "20300303"},
        {kDtaStartTime, true, 0, "101010"},   {kDtaEndTime, true, 0, "202020"},
        {kEvtRetrieve, false, 1, ""},         {kDtaRetrieve, false, 2, ""},
    };
    const auto apply = [this](const Set& set) {
        if (set.text) {
            setText(set.key, set.value);
        } else {
            setInt(set.key, set.integer);
        }
    };
    const Bytes stored = readBytes(files.file());
    for (const Set& set : sets) {
        SCOPED_TRACE(std::to_string(set.key));
        RecordName name;
        ASSERT_TRUE(server.RecordOfKey(set.key, kManager, name));
        EXPECT_TRUE(name.owner == &consoles() && name.id == kManager);
        std::unique_ptr<CRecordCopy> copy = server.CopyRecordOfKey(set.key, kManager);
        ASSERT_NE(copy, nullptr);
        apply(set);
        EXPECT_TRUE(copy->Restore());
        EXPECT_TRUE(readBytes(files.file()) == stored);
    }

    std::unique_ptr<CRecordCopy> copy = server.CopyRecordOfKey(kTrapPort, kManager);
    for (const Set& set : sets) {
        apply(set);
    }
    ASSERT_FALSE(readBytes(files.file()) == stored);
    EXPECT_TRUE(copy->Restore());
    EXPECT_TRUE(readBytes(files.file()) == stored);
    EXPECT_EQ(getInt(kTrapPort), 4000);
    EXPECT_EQ(getText(kCommunity), "ops");
    EXPECT_EQ(getText(kEvtStartDate), "20240101");
    const CConsoleEntry* entry = consoles().Find(kManager);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetTrapPort(), 4000u);
    EXPECT_EQ(entry->GetQueryPort(), 3664u);
    EXPECT_STREQ(entry->GetCommunity(), "ops");

    // Ignored keys, and a request with no manager, name no console.
    RecordName name;
    EXPECT_FALSE(server.RecordOfKey(kGauge1, kManager, name));
    EXPECT_FALSE(server.RecordOfKey(kType, kManager, name));
    EXPECT_FALSE(server.RecordOfKey(kTrapPort, 0, name));
}

// What a restore writes into a console record: the settings, and none of
// the words the engine keeps (header, device count and offset, address,
// the data-log flags, the flags above the two filter masks).
TEST(ConsoleSettings, APutBackWritesTheSettingsAndNothingElse) {
    ConsoleEntry stored;
    ConsoleEntry record;
    std::memset(&stored, 0xAA, sizeof(stored));
    std::memset(&record, 0x55, sizeof(record));
    CConsoleEntry::PutBackSettings(stored, record);
    ConsoleEntry expected;
    std::memset(&expected, 0xAA, sizeof(expected));
    std::memset(&expected.header, 0x55, sizeof(expected.header));
    expected.dwCount = expected.dwDeviceOffset = expected.dwIpAddress = expected.dwDtaLogFlags = 0x55555555u;
    expected.dwFlags = 0x5555AAAAu;
    expected.dwEvtLogFlags = 0x555555AAu;
    EXPECT_EQ(std::memcmp(&record, &expected, sizeof(record)), 0);
}

// A community replaced and dropped by the save that followed comes back
// under its old key.
TEST_F(ConsolesTest, ACommunityDroppedByASaveComesBackUnderItsKey) {
    setText(kCommunity, "ops");
    const uint32_t key = saved().dwCommunity;
    const Bytes stored = readBytes(files.file());
    std::unique_ptr<CRecordCopy> copy = server.CopyRecordOfKey(kCommunity, kManager);
    setText(kCommunity, "abc");
    setText(kCommunity, "xyz");
    EXPECT_EQ(readBytes(files.file()).size(), stored.size()) << "the replaced texts were dropped";
    EXPECT_TRUE(copy->Restore());
    EXPECT_EQ(saved().dwCommunity, key);
    EXPECT_TRUE(readBytes(files.file()) == stored);

    // A community never set reads as the default again.
    std::unique_ptr<CRecordCopy> unset = server.CopyRecordOfKey(kCommunity, kOther);
    saved(kOther);
    const Bytes withOther = readBytes(files.file());
    setText(kCommunity, "harborkey", kOther);
    EXPECT_TRUE(unset->Restore());
    EXPECT_EQ(saved(kOther).dwCommunity, 0u);
    EXPECT_TRUE(readBytes(files.file()) == withOther);
}

// A manager whose first SET makes it a console stays one when its request
// fails, as any access would leave it: its copy is taken once the console
// exists, and puts back a new console's settings.
TEST_F(ConsolesTest, AConsoleTheRequestMadeStaysWithNewSettings) {
    ASSERT_EQ(consoles().GetCount(), 0);
    std::unique_ptr<CRecordCopy> copy = server.CopyRecordOfKey(kTrapPort, kManager);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(consoles().GetCount(), 1);
    saved();
    const Bytes made = readBytes(files.file());
    setInt(kTrapPort, 5000);
    setText(kCommunity, "ops");
    EXPECT_TRUE(copy->Restore());
    EXPECT_EQ(consoles().GetCount(), 1);
    EXPECT_TRUE(readBytes(files.file()) == made);
    EXPECT_EQ(getInt(kTrapPort), 3665);
    EXPECT_EQ(getText(kCommunity), "harborkey");
}

// A restore whose save fails answers false: the console keeps what its
// file holds, and the next restore that can be saved is.
TEST_F(ConsolesTest, ARestoreWhoseSaveFailsKeepsWhatTheFileHolds) {
    setText(kCommunity, "ops");
    std::unique_ptr<CRecordCopy> copy = server.CopyRecordOfKey(kCommunity, kManager);
    setText(kCommunity, "other");
    setInt(kTrapPort, 4000);
    const Bytes now = readBytes(files.file());
    const std::string good = files.file();
    setPath(g_szCnsFile, files.dir.file("missing/gwcnsext.dat").c_str());
    EXPECT_FALSE(copy->Restore());
    setPath(g_szCnsFile, good.c_str());
    EXPECT_EQ(getText(kCommunity), "other");
    EXPECT_EQ(getInt(kTrapPort), 4000);
    EXPECT_TRUE(readBytes(files.file()) == now);
    EXPECT_TRUE(copy->Restore());
    EXPECT_EQ(getText(kCommunity), "ops");
    EXPECT_EQ(getInt(kTrapPort), 3665);
}

TEST_F(ConsolesTest, ManagersHaveTheirOwnConsoles) {
    setInt(kTrapPort, 4000, kManager);
    EXPECT_EQ(getInt(kTrapPort, kOther), 3665);
    EXPECT_EQ(getInt(kTrapPort, kManager), 4000);
    EXPECT_EQ(consoles().GetCount(), 2);
    // The console count of the engine information group.
    EXPECT_EQ(getInt(0x85010006), 2);
    // No manager (address 0, as the table columns pass): no console.
    EXPECT_EQ(consoles().Ping(0), nullptr);
    EXPECT_EQ(getInt(kTrapPort, 0), 0);
    EXPECT_EQ(consoles().GetCount(), 2);
    // The server's ping hook makes a console too.
    server.ConsolePing(ip(10, 1, 1, 1));
    EXPECT_EQ(consoles().GetCount(), 3);
    EXPECT_NE(consoles().Find(ip(10, 1, 1, 1)), nullptr);
}

TEST_F(ConsolesTest, AtStartEveryStoredConsoleIsLoadedInactive) {
    setInt(kTrapPort, 4000, kManager);
    setText(kCommunity, "ops", kManager);
    setInt(kTrapPort, 4001, kOther);
    TestServer restarted;
    CConsoles& loaded = restarted.GetConsoles();
    ASSERT_TRUE(loaded.Initialize());
    EXPECT_EQ(loaded.GetCount(), 2);
    EXPECT_EQ(loaded.GetActiveCount(), 0);
    {
        ScopedLock<Mutex> guard(loaded.GetLock());
        CConsoleEntry* entry = loaded.Find(kManager);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->GetThreadName(), "CONSOLE_0");
        EXPECT_EQ(entry->GetTrapPort(), 4000u);
        EXPECT_STREQ(entry->GetCommunity(), "ops");
        EXPECT_FALSE(entry->IsActive());
    }
    // Inactive consoles hear nothing until their manager is heard.
    loaded.Notify(oid_zwNotifySimpleData, 11, 1002, 0);
    EXPECT_TRUE(restarted.facade->sent().empty());
    EXPECT_EQ(restarted.SnmpGetLongValByKey(kTrapPort, kOther, 0), 4001);
    EXPECT_EQ(loaded.GetActiveCount(), 1);
    loaded.Notify(oid_zwNotifySimpleData, 11, 1002, 1);
    ASSERT_TRUE(restarted.facade->waitForSent(1, kSentMs));
    const std::vector<SentTrap> sent = restarted.facade->sent();
    ASSERT_EQ(sent.size(), 1u) << "only the one raised after the manager was heard";
    EXPECT_EQ(sent[0].peer, "192.168.1.21");
    EXPECT_EQ(wordAt(sent[0].vars[0].value, 0), 1u);
}

TEST_F(ConsolesTest, OneConsolePerAddressAlsoInTheFile) {
    // Many first accesses at once: each address gets one console.
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([this, t] {
            for (int round = 0; round < 20; ++round) {
                consoles().Ping(ip(10, 2, 0, 1 + (t + round) % 3));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(consoles().GetCount(), 3);
    EXPECT_TRUE(gwtest::waitUntil([&] {
        CConsoleTable table;
        table.ReadFileBlock(files.file().c_str(), CONSOLE_TABLE_KEY);
        return table.GetCount() == 3;
    }));

    // A file that holds one address twice: the first record wins.
    CConsoleTable twice;
    ASSERT_TRUE(twice.ReadFileBlock(files.file().c_str(), CONSOLE_TABLE_KEY));
    ConsoleEntry copy = *twice.GetRecordAt(0);
    copy.header.dwSize = sizeof(copy);
    copy.dwCount = 0;
    copy.dwSnmpTrapPort = 9999;
    ASSERT_NE(twice.Add(&copy.header, DATA_KEY_NEXT, nullptr), 0u);
    CBinaryFile file;
    file.AddBlock(&twice, CONSOLE_TABLE_KEY);
    ASSERT_TRUE(file.WriteSerializedFile(files.file().c_str(), DATA_FILE_KEY_CONSOLE, CONSOLE_FILE_VERSION));
    TestServer restarted;
    ASSERT_TRUE(restarted.GetConsoles().Initialize());
    EXPECT_EQ(restarted.GetConsoles().GetCount(), 3);
    EXPECT_NE(restarted.SnmpGetLongValByKey(kTrapPort, ip(10, 2, 0, 1), 0), 9999);
}

TEST_F(ConsolesTest, AnOlderFileIsRebuiltAndSavedAtStart) {
    // One console of the older 112-byte layout, without devices.
    ByteWriter record;
    record.words({112, 0xA7000001, 0, 0, 0, 112, 0, 1, kManager, 0, 50}).text("", 24).words({0, 50});
    record.text("", 24).words({4321, 3664, 0});
    writeBytes(files.file(), consoleFile(0x0C020000, {{CONSOLE_TABLE_KEY, consoleBlock({record.bytes})},
                                                      {0x06000000, emptyStringBlock()}}));
    TestServer restarted;
    ASSERT_TRUE(restarted.GetConsoles().Initialize());
    const Bytes file = readBytes(files.file());
    ASSERT_GT(file.size(), 28u + 32 + 20 + 128);
    EXPECT_EQ(wordAt(file, 20), restarted.GetFileVersion());
    EXPECT_EQ(wordAt(file, 28 + 32 + 20), 128u) << "the record has the current size";
    EXPECT_EQ(restarted.SnmpGetLongValByKey(kTrapPort, kManager, 0), 4321);
}

// A console record cut short (its sizes fixed up) keeps the fields it
// holds; the fields it lacks take a new console's values, so that no trap
// port or query port is 0. The console after it is whole.
TEST_F(ConsolesTest, AShortRecordKeepsWhatItHoldsAndTakesTheDefaults) {
    setInt(kTrapPort, 4000, kManager);
    setInt(kEvtMaxRecords, 400, kManager);
    setInt(kTrapPort, 4001, kOther);
    const Bytes file = readBytes(files.file());
    // The first record, cut inside its fixed part before the trap port.
    const size_t record = userdata::blockStart(file, CONSOLE_TABLE_KEY) + 20;
    const uint32_t size = wordAt(file, record);
    const uint32_t kept = 100;
    Bytes cut = userdata::withBlockBytesCut(file, CONSOLE_TABLE_KEY, 20 + kept, size - kept);
    putWord(cut, record, kept);
    putWord(cut, record - 20 + 12, wordAt(file, record - 20 + 12) - (size - kept));
    writeBytes(files.file(), cut);

    TestServer restarted(1, 3777);
    ASSERT_TRUE(restarted.GetConsoles().Initialize());
    EXPECT_EQ(restarted.GetConsoles().GetCount(), 2);
    EXPECT_EQ(restarted.SnmpGetLongValByKey(kEvtMaxRecords, kManager, 0), 400) << "held";
    EXPECT_EQ(restarted.SnmpGetLongValByKey(kTrapPort, kManager, 0), 3777) << "the default";
    EXPECT_EQ(restarted.SnmpGetLongValByKey(kQueryPort, kManager, 0), 3664) << "the default";
    EXPECT_EQ(restarted.SnmpGetLongValByKey(kTrapPort, kOther, 0), 4001);
    EXPECT_EQ(wordAt(readBytes(files.file()), record), 128u) << "saved in the current layout";
}

TEST_F(ConsolesTest, ActivitiesWakeTheWatchdogWhichOnlyClearsThem) {
    setInt(kEvtRetrieve, 1);
    CConsoleEntry* entry = consoles().Find(kManager);
    ASSERT_NE(entry, nullptr);
    const auto pending = [&] {
        ScopedLock<Mutex> guard(consoles().GetLock());
        return entry->GetNextActivity();
    };
    EXPECT_EQ(pending(), static_cast<uint32_t>(CONSOLE_ACTIVITY_EVENT_LOG_RETRIEVE));
    // The 60 s watchdog is woken (after its start delay of 1 s) and clears it.
    EXPECT_TRUE(gwtest::waitUntil([&] { return pending() == CONSOLE_ACTIVITY_NONE; }));
    EXPECT_EQ(consoles().GetActiveCount(), 1) << "the SET pinged the console";
    // A data-log retrieve of 2 asks for nothing.
    setInt(kDtaRetrieve, 2);
    EXPECT_EQ(pending(), static_cast<uint32_t>(CONSOLE_ACTIVITY_NONE));
}

TEST_F(ConsolesTest, BackupAndRestoreOfTheFile) {
    EXPECT_FALSE(consoles().Backup()) << "no file yet";
    setInt(kTrapPort, 4000);
    EXPECT_TRUE(consoles().Backup());
    setInt(kTrapPort, 5000);
    EXPECT_TRUE(consoles().Restore());
    EXPECT_EQ(saved().dwSnmpTrapPort, 4000u);
}

// ------------------------------------------------------------ notifications

class ConsoleNotifications : public ConsolesTest {
protected:
    static double millisecondsBetween(Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double, std::milli>(b - a).count();
    }
};

TEST_F(ConsoleNotifications, EachActiveConsoleGetsTheTrap50MillisecondsApart) {
    // Three consoles: two active with their own trap ports, one loaded from
    // the file and never heard (inactive).
    setInt(kTrapPort, 4001, kManager);
    setInt(kTrapPort, 4002, kOther);
    const uint32_t silent = ip(10, 9, 9, 9);
    setInt(kTrapPort, 4003, silent);
    ASSERT_TRUE(consoles().Find(silent)->Deactivate());
    EXPECT_EQ(consoles().GetActiveCount(), 2);

    const uint32_t object[] = {1, 3, 6, 1, 4, 1, 32473, 10, 4, 2, 1, 0};
    const int32_t value = 5000;
    server.ConsoleNotify(object, 12, 1001, KEYED_INTEGER, &value, 4);

    ASSERT_TRUE(server.facade->waitForSent(2, kSentMs));
    const std::vector<SentTrap> sent = server.facade->sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].peer, "192.168.1.20");
    EXPECT_EQ(sent[0].port, 4001u);
    EXPECT_EQ(sent[1].peer, "192.168.1.21");
    EXPECT_EQ(sent[1].port, 4002u);
    // The pause is a minimum; the upper bound leaves room for a loaded machine.
    const double gap = millisecondsBetween(sent[0].at, sent[1].at);
    EXPECT_GE(gap, 49.0);
    EXPECT_LT(gap, 2000.0);

    for (const SentTrap& trap : sent) {
        EXPECT_EQ(trap.engine, "gwagent12");
        EXPECT_EQ(trap.version, TRAP_VERSION_V1);
        EXPECT_EQ(trap.community, "public") << "the engine's community, not the console's";
        EXPECT_EQ(trap.trapOid, (std::vector<uint32_t>{1, 3, 6, 1, 4, 1, 32473, 15, 0, 1001, 0}));
        EXPECT_EQ(trap.agent, "enginehost");
        EXPECT_EQ(trap.type, 6);
        EXPECT_EQ(trap.specific, 1001);
        ASSERT_EQ(trap.vars.size(), 1u);
        EXPECT_EQ(trap.vars[0].oid, std::vector<uint32_t>(object, object + 12));
        EXPECT_EQ(trap.vars[0].type, 2u);
        EXPECT_EQ(wordAt(trap.vars[0].value, 0), 5000u);
    }
}

TEST_F(ConsoleNotifications, TheFormsOfANotification) {
    consoles().Ping(kManager);
    const uint32_t table[] = {1, 3, 6, 1, 4, 1, 32473, 10, 2, 1};
    consoles().Notify(table, 10, 1002, 6);
    const std::string text = "ups-room";
    consoles().Notify(table, 10, 1001, KEYED_OCTET_STRING, text.data(), static_cast<uint32_t>(text.size()));
    uint32_t discovery[11];
    memcpy(discovery, oid_zwNotifyIpAutoDiscovery, sizeof(discovery));
    const int32_t counters[] = {3, 4};
    SnmpTrapVarData vars[] = {{table, 10, 2, reinterpret_cast<const char*>(&counters[0]), 4},
                              {table, 10, 2, reinterpret_cast<const char*>(&counters[1]), 4}};
    consoles().Notify(discovery, 11, 1007, vars, 2, nullptr);
    // Addressed to one console that is not active: nothing.
    CConsoleEntry* other = consoles().Add(kOther);
    consoles().Notify(discovery, 11, 1007, vars, 2, other);
    // Sent in the order raised: this one comes after everything above.
    consoles().Notify(table, 10, 1002, 1);

    ASSERT_TRUE(server.facade->waitForSent(4, kSentMs));
    const std::vector<SentTrap> sent = server.facade->sent();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].trapOid[9], 1002u);
    EXPECT_EQ(sent[0].specific, 1002);
    ASSERT_EQ(sent[0].vars.size(), 1u);
    EXPECT_EQ(sent[0].vars[0].type, 2u);
    EXPECT_EQ(wordAt(sent[0].vars[0].value, 0), 6u);
    EXPECT_EQ(sent[1].vars[0].type, 4u);
    EXPECT_EQ(std::string(sent[1].vars[0].value.begin(), sent[1].vars[0].value.end()), text);
    EXPECT_EQ(sent[2].trapOid[9], 1007u);
    EXPECT_EQ(sent[2].vars.size(), 2u);
    EXPECT_EQ(wordAt(sent[3].vars[0].value, 0), 1u);
}

// The caller does not wait for the sends: Notify returns while the first
// trap is still being handed over. Notifications raised meanwhile follow in
// the order raised, each with the values the caller gave at that moment
// (its buffers may change right after the call).
TEST_F(ConsoleNotifications, TheCallerDoesNotWaitAndTrapsCarryWhatWasRaisedInOrder) {
    consoles().Ping(kManager);
    consoles().Ping(kOther);
    server.facade->closeGate();
    uint32_t object[] = {1, 3, 6, 1, 4, 1, 32473, 10, 4, 2, 1, 0};
    int32_t value = 1;
    server.ConsoleNotify(object, 12, 1001, KEYED_INTEGER, &value, 4);
    ASSERT_TRUE(server.facade->waitForEntered(1, kSentMs));
    for (value = 2; value <= 3; ++value) {
        object[11] = static_cast<uint32_t>(value);
        server.ConsoleNotify(object, 12, 1001, KEYED_INTEGER, &value, 4);
    }
    std::string text = "abc";
    server.ConsoleNotify(object, 12, 1001, KEYED_OCTET_STRING, text.data(), 3);
    text = "xyz";
    object[11] = 99;
    value = 99;
    EXPECT_EQ(consoles().GetNotifier().GetPendingCount(), 3u);
    EXPECT_TRUE(server.facade->sent().empty());
    server.facade->openGate();

    ASSERT_TRUE(server.facade->waitForSent(8, kSentMs));
    const std::vector<SentTrap> sent = server.facade->sent();
    ASSERT_EQ(sent.size(), 8u);
    const std::vector<std::string> values = {"1", "1", "2", "2", "3", "3", "abc", "abc"};
    const std::vector<uint32_t> lastSubids = {0, 0, 2, 2, 3, 3, 3, 3};
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sent[i].peer, i % 2 == 0 ? "192.168.1.20" : "192.168.1.21");
        ASSERT_EQ(sent[i].vars.size(), 1u);
        EXPECT_EQ(sent[i].vars[0].oid.back(), lastSubids[i]);
        const Bytes& bytes = sent[i].vars[0].value;
        const std::string carried =
            sent[i].vars[0].type == 2u ? std::to_string(wordAt(bytes, 0)) : std::string(bytes.begin(), bytes.end());
        EXPECT_EQ(carried, values[i]);
    }
}

// The stop takes nothing more and waits a short while for the queue; a
// send that does not finish by then is the last: what is still queued is
// dropped and logged, so a backlog never holds up the engine's stop.
TEST_F(ConsoleNotifications, DestroyDropsWhatIsStillQueued) {
    logtest::RecordingSink sink;
    AppLog::instance()->addAppLogger(&sink);
    consoles().Ping(kManager);
    consoles().Ping(kOther);
    server.facade->closeGate();
    for (uint32_t code = 1; code <= 3; ++code) {
        consoles().Notify(oid_zwNotifySimpleData, 11, 1002, code);
    }
    ASSERT_TRUE(server.facade->waitForEntered(1, kSentMs));
    ConsoleNotifier& notifier = consoles().GetNotifier();
    std::thread stopper([this] { consoles().Destroy(); });
    // Told to stop (after its short wait) while the first send is held.
    const auto until = Clock::now() + std::chrono::milliseconds(kSentMs);
    while (notifier.isRunning() && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_FALSE(notifier.isRunning());
    server.facade->openGate();
    stopper.join();
    AppLog::instance()->removeAppLogger(&sink);

    EXPECT_EQ(server.facade->sent().size(), 1u) << "only the send in progress";
    EXPECT_EQ(notifier.GetPendingCount(), 0u);
    const std::vector<std::string> texts = sink.texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "2 console notifications were not sent: the engine stops"),
              texts.end());
    SnmpTrapData trap{};
    trap.trapoid = oid_zwNotifySimpleData;
    trap.ntrapoid_len = 11;
    EXPECT_FALSE(notifier.Enqueue(std::unique_ptr<ConsoleNotifier::Notification>(
        new ConsoleNotifier::Notification(server.facade, trap, {ConsoleNotifier::Receiver{"10.0.0.1", 162}}))));
}

TEST(ConsoleNotificationVersion, AnEngineStartedForVersion2SendsSnmpV2cTraps) {
    ConsoleFiles files;
    TestServer server(2);
    ASSERT_TRUE(server.GetConsoles().Initialize());
    server.ConsolePing(kManager);
    server.GetConsoles().Notify(oid_zwNotifySimpleData, 11, 1002, 0);
    ASSERT_TRUE(server.facade->waitForSent(1, kSentMs));
    const std::vector<SentTrap> sent = server.facade->sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].version, TRAP_VERSION_V2C);
}

// ------------------------------------------------------------ watchdog

class ConsoleWatchdog : public ConsolesTest {
protected:
    void SetUp() override {
        CConsoleEntry::SetWatchdogPeriodForTesting(600);
        ConsolesTest::SetUp();
    }
    void TearDown() override {
        consoles().Destroy();
        CConsoleEntry::SetWatchdogPeriodForTesting(CConsoleEntry::DEFAULT_WATCHDOG_PERIOD_MS);
    }
    // Milliseconds from since until the console is seen inactive, or -1
    // when it is still active after the test's patience.
    long waitInactive(Clock::time_point since) {
        if (!gwtest::waitUntil([&] { return consoles().GetActiveCount() == 0; })) {
            return -1;
        }
        return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
    }
};

TEST_F(ConsoleWatchdog, ASilentConsoleGoesInactiveAndComesBackWhenHeard) {
    const long period = static_cast<long>(CConsoleEntry::GetWatchdogPeriod());
    EXPECT_EQ(period, 600);
    consoles().Ping(kManager);
    // Heard every 100 ms, it stays active over several periods.
    const auto start = Clock::now();
    Clock::time_point lastPing = start;
    while (Clock::now() - start < std::chrono::milliseconds(1800)) {
        lastPing = Clock::now();
        consoles().Ping(kManager);
        EXPECT_EQ(consoles().GetActiveCount(), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Silent: the watchdog's next pass clears the last ping, the pass after
    // finds none. Passes are a period apart but run on the watchdog's own
    // schedule, so the console goes inactive between one and two periods
    // after it was last heard: never sooner than one period (the upper
    // bound leaves room for a loaded machine).
    const long silentFor = waitInactive(lastPing);
    ASSERT_NE(silentFor, -1);
    EXPECT_GE(silentFor, period);
    EXPECT_LE(silentFor, 2 * period + 5000);
    EXPECT_EQ(consoles().GetCount(), 1) << "the console stays in the list";

    // Notifications skip it until it is heard again, with a new watchdog.
    consoles().Notify(oid_zwNotifySimpleData, 11, 1002, 0);
    EXPECT_TRUE(server.facade->sent().empty());
    EXPECT_EQ(getInt(kTrapPort), 3665);
    EXPECT_EQ(consoles().GetActiveCount(), 1);
    consoles().Notify(oid_zwNotifySimpleData, 11, 1002, 0);
    ASSERT_TRUE(server.facade->waitForSent(1, kSentMs));
    EXPECT_EQ(server.facade->sent().size(), 1u) << "the one raised while the console was inactive went nowhere";
    EXPECT_NE(waitInactive(Clock::now()), -1) << "the new watchdog expires too";
}

// The process's threads, from /proc/self/status.
long processThreads() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0) {
            return std::atol(line.c_str() + 8);
        }
    }
    return -1;
}

// Many consoles share the one watchdog thread: however many managers are
// heard, the process gains that one thread, and each console keeps its own
// period: the silent ones go inactive no sooner than a period after they
// were heard, while one heard all along stays active, and goes inactive a
// period or more after its own last ping.
TEST_F(ConsoleWatchdog, ManyConsolesShareOneThreadAndKeepTheirOwnPeriods) {
    const long period = static_cast<long>(CConsoleEntry::GetWatchdogPeriod());
    const long threadsBefore = processThreads();
    const int silent = 300;
    const auto silentPing = Clock::now();
    for (int i = 0; i < silent; ++i) {
        consoles().Ping(ip(10, 20, i / 250, 1 + i % 250));
    }
    EXPECT_EQ(consoles().GetActiveCount(), silent);
    EXPECT_LE(processThreads(), threadsBefore + 1) << "one watchdog thread for all of them";
    EXPECT_TRUE(consoles().IsWatchdogRunning());
    const uint32_t heard = ip(10, 21, 0, 1);
    Clock::time_point lastPing;
    const bool silentGone = gwtest::waitUntil(
        [&] {
            lastPing = Clock::now();
            consoles().Ping(heard);
            return consoles().GetActiveCount() == 1;
        },
        gwtest::kPatience, std::chrono::milliseconds(50));
    ASSERT_TRUE(silentGone);
    EXPECT_GE(Clock::now() - silentPing, std::chrono::milliseconds(period));
    CConsoleEntry* heardEntry = consoles().Find(heard);
    ASSERT_NE(heardEntry, nullptr);
    {
        ScopedLock<Mutex> guard(consoles().GetLock());
        EXPECT_TRUE(heardEntry->IsActive()) << "the one heard all along";
    }
    ASSERT_TRUE(gwtest::waitUntil([&] { return consoles().GetActiveCount() == 0; }));
    EXPECT_GE(Clock::now() - lastPing, std::chrono::milliseconds(period));
    EXPECT_EQ(consoles().GetCount(), silent + 1) << "the consoles stay in the list";
}

// New consoles' records reach the file shortly after they are made, all in
// the saves of the watchdog thread, and a stop saves what is still owed.
TEST_F(ConsolesTest, NewConsolesAreSavedSoonAndAtTheStop) {
    for (int i = 0; i < 50; ++i) {
        consoles().Ping(ip(10, 30, 0, 1 + i));
    }
    const auto count = [&] {
        CConsoleTable table;
        table.ReadFileBlock(files.file().c_str(), CONSOLE_TABLE_KEY);
        return table.GetCount();
    };
    EXPECT_TRUE(gwtest::waitUntil([&] { return count() == 50; }));
    // Made and stopped at once: the stop saves it.
    consoles().Ping(ip(10, 30, 1, 1));
    consoles().Destroy();
    EXPECT_EQ(count(), 51);
    EXPECT_EQ(saved(ip(10, 30, 1, 1)).dwSnmpTrapPort, 3665u);
}

TEST(ConsoleWatchdogPeriod, DefaultsToOneMinute) {
    EXPECT_EQ(CConsoleEntry::DEFAULT_WATCHDOG_PERIOD_MS, 60000u);
    EXPECT_EQ(CConsoleEntry::GetWatchdogPeriod(), 60000u);
}

}  // namespace
