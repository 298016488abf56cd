// The SNMP manager table through the server's keyed get, set, add-row and
// delete-row: what each cell answers, which SETs are saved and announced,
// rows created, activated and deleted with the rows after them moving down,
// the [IPAddresses] section in both directions, and inactive rows dropped
// when the user file is loaded again.
#include "engine/settings/SnmpIpTable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/settings/UserDataFixture.h"
#include "engine/settings/UserExtension.h"

namespace {

using userdata::Bytes;
using userdata::ip;
using userdata::Notice;
using userdata::TestServer;
using userdata::UserDataTest;
using userdata::wordAt;

const std::string kTable = "1.3.6.1.4.1.32473.14.2.2";
const uint32_t kBase = SNMP_IP_BLOCK_KEY;

uint32_t cell(uint32_t column, uint32_t row) { return kBase | column << 8 | row; }
uint32_t rowTag(uint32_t row) { return 0x00070000u | row; }

// A facade that remembers the row counts the table registered.
class CountingFacade : public userdata::FakeFacade {
public:
    int SnmpRegisterSnmpIpData(int count) override {
        registered.push_back(count);
        return 0;
    }
    std::vector<int> registered;
};

class SnmpIpTest : public UserDataTest {
protected:
    void SetUp() override {
        UserDataTest::SetUp();
        server = start();
    }

    std::unique_ptr<TestServer> start() {
        auto made = std::make_unique<TestServer>();
        facade = new CountingFacade();
        made->SetSnmp(facade);
        made->GetUserData().SetTemplatePath(templatePath());
        EXPECT_EQ(made->InitializeUserData(), 1);
        return made;
    }
    // Restarts the engine on the user file as it is now.
    void restart() {
        server.reset();
        server = start();
    }

    // A new, active row with these values; its row number.
    uint32_t addActive(uint32_t address, const std::string& name, int32_t port, const std::string& community) {
        const uint32_t key = server->SnmpAddRow(rowTag(0));
        EXPECT_NE(key, 0xFFFFFFFFu);
        const uint32_t row = key - kBase;
        server->setInt(cell(2, row), 1);
        server->setAddress(cell(3, row), address);
        server->setText(cell(4, row), name);
        server->setInt(cell(6, row), port);
        server->setText(cell(5, row), community);
        return row;
    }

    // Whether f, run with the user file removed, saved it.
    template <typename F>
    bool saves(F f) {
        FileUtility::removeFile(g_szUsrFile);
        f();
        return FileUtility::fileExists(g_szUsrFile) != 0;
    }

    std::string exported() {
        std::ostringstream out;
        server->GetSnmpIps().WriteConfigFileBlock(out);
        return out.str();
    }

    // The record keys of the block on disk, in block order.
    std::vector<uint32_t> keysOnDisk() {
        const Bytes block = userdata::blockOf(userdata::readBytes(g_szUsrFile), kBase);
        std::vector<uint32_t> keys;
        for (size_t at = 20; at + 52 <= block.size(); at += wordAt(block, at)) {
            keys.push_back(wordAt(block, at + 4));
            if (wordAt(block, at) == 0) break;
        }
        return keys;
    }

    std::unique_ptr<TestServer> server;
    CountingFacade* facade = nullptr;  // owned by the server
};

// Every cell of a row, and the keys that address no cell.
TEST_F(SnmpIpTest, CellsAnswerByColumnAndRow) {
    addActive(ip(192, 168, 0, 1), "first", 162, "public");
    const uint32_t row = addActive(ip(10, 0, 0, 2), "second", 3665, "private");
    server->setText(cell(8, row), "secret");
    server->setInt(cell(7, row), 9);
    ASSERT_EQ(row, 2u);

    struct Case {
        uint32_t key;
        uint32_t type;
        int64_t integer;  // INTEGER or IpAddress
        const char* text;
    };
    const uint32_t I = KEYED_INTEGER, S = KEYED_OCTET_STRING, A = KEYED_IPADDRESS;
    const std::vector<Case> cases = {
        {cell(1, 2), I, 2, nullptr},
        {cell(2, 2), I, 1, nullptr},
        {cell(3, 2), A, ip(10, 0, 0, 2), nullptr},
        {cell(3, 1), A, ip(192, 168, 0, 1), nullptr},
        {cell(4, 2), S, 0, "second"},
        {cell(5, 2), S, 0, "private"},
        {cell(6, 2), I, 3665, nullptr},
        {cell(7, 2), I, 9, nullptr},
        {cell(8, 2), S, 0, "secret"},
        {cell(8, 1), S, 0, ""},
        // Outside the table: INTEGER 0 whatever the caller expected.
        {cell(1, 0), I, 0, nullptr},
        {cell(4, 3), I, 0, nullptr},
        {cell(0, 1), I, 0, nullptr},
        {cell(9, 1), I, 0, nullptr},
        {cell(0xFF, 2), I, 0, nullptr},
    };
    for (const Case& c : cases) {
        for (uint32_t preset : {I, S}) {
            uint32_t type = preset;
            KeyedSlot value = 0;
            uint32_t length = 99;
            EXPECT_TRUE(server->SnmpGetValByKey(c.key, 0, &type, &value, &length));
            ASSERT_EQ(type, c.type) << std::hex << c.key;
            if (c.type == S) {
                EXPECT_EQ(std::string(EngineKey::textOf(value), length), c.text) << std::hex << c.key;
            } else {
                EXPECT_EQ(length, 4u) << std::hex << c.key;
                EXPECT_EQ(static_cast<uint32_t>(value), static_cast<uint32_t>(c.integer)) << std::hex << c.key;
            }
        }
    }
    // The wrappers the MIB columns use.
    EXPECT_EQ(server->SnmpGetStrValByKey(cell(4, 1), 0, 0), std::string("first"));
    EXPECT_EQ(server->SnmpGetLongValByKey(cell(6, 1), 0, 0), 162);
}

// SETs that address no cell, or carry a value of another type, change
// nothing and save nothing; column 7 keeps to its four bits.
TEST_F(SnmpIpTest, SetsOutsideTheCellsOrOfTheWrongTypeChangeNothing) {
    const uint32_t row = addActive(ip(10, 0, 0, 1), "name", 162, "public");
    const int32_t five = 5;
    struct Case {
        const char* name;
        uint32_t key;
        uint32_t type;
        const void* value;
        uint32_t length;
    };
    const std::vector<Case> cases = {
        {"column 1 is read-only", cell(1, row), KEYED_INTEGER, &five, 4},
        {"column 9", cell(9, row), KEYED_INTEGER, &five, 4},
        {"row 0", cell(6, 0), KEYED_INTEGER, &five, 4},
        {"row beyond the table", cell(6, 2), KEYED_INTEGER, &five, 4},
        {"text into the port", cell(6, row), KEYED_OCTET_STRING, "5", 1},
        {"integer into the name", cell(4, row), KEYED_INTEGER, &five, 4},
        {"short integer", cell(6, row), KEYED_INTEGER, &five, 2},
        {"null integer", cell(6, row), KEYED_INTEGER, nullptr, 4},
        {"status without its four bytes", cell(2, row), KEYED_INTEGER, &five, 0},
    };
    for (const Case& c : cases) {
        server->notices.clear();
        EXPECT_FALSE(saves([&] { server->SnmpSetValByKey(c.key, 0, c.type, c.value, c.length); })) << c.name;
        EXPECT_TRUE(server->notices.empty()) << c.name;
    }
    EXPECT_EQ(exported(), "[IPAddresses]\nIP=10.0.0.1,name,162,public\n\n");
    for (int32_t status : {0, 6, 7, -1}) {
        EXPECT_FALSE(saves([&] { server->setInt(cell(2, row), status); })) << status;
        EXPECT_EQ(server->getInt(cell(2, row)), 1) << status;
    }
    EXPECT_TRUE(server->notices.empty());

    // Column 7: bits 4-7 of the flags, nothing beyond them.
    for (int32_t value : {15, 16, -1, 3}) {
        server->setInt(cell(7, row), value);
        EXPECT_EQ(server->getInt(cell(7, row)), value & 0xF) << value;
        EXPECT_EQ(server->getInt(cell(2, row)), 1) << value;
    }
    server->setInt(cell(7, row), -1);
    restart();
    const Bytes block = userdata::blockOf(userdata::readBytes(g_szUsrFile), kBase);
    EXPECT_EQ(wordAt(block, 20 + 16), 0xF1u) << "flags: active and column 7 only";
}

// A new row is inactive: its SETs are kept but neither saved nor announced
// until column 2 makes it active; from then on each SET is saved and
// announced, and taking it out of service is saved and announced too.
TEST_F(SnmpIpTest, RowsAreSavedAndAnnouncedWhileActive) {
    EXPECT_EQ(server->getInt(0x85010009), 0) << "zwNumIPs";
    uint32_t key = 0;
    EXPECT_FALSE(saves([&] { key = server->SnmpAddRow(rowTag(1)); }));
    ASSERT_EQ(key, kBase + 1);
    EXPECT_EQ(server->getInt(0x85010009), 1) << "zwNumIPs";
    EXPECT_EQ(server->getInt(cell(2, 1)), 2);
    EXPECT_EQ(server->getAddress(cell(3, 1)), 0u);
    EXPECT_EQ(server->getText(cell(4, 1)), "");

    EXPECT_FALSE(saves([&] { server->setText(cell(4, 1), "waiting"); }));
    EXPECT_FALSE(saves([&] { server->setInt(cell(2, 1), 5); })) << "createAndWait leaves it inactive";
    EXPECT_FALSE(saves([&] { server->setInt(cell(2, 1), 3); }));
    EXPECT_EQ(server->getText(cell(4, 1)), "waiting") << "kept in memory";
    EXPECT_TRUE(server->notices.empty());

    struct Step {
        const char* name;
        std::function<void()> set;
        int32_t status;   // column 2 afterwards
        bool saved;
        std::string oid;  // of the announcement, empty: none
        uint32_t code;
        int32_t integer;
        std::string text;
    };
    const uint32_t address = ip(10, 1, 2, 3);
    const std::vector<Step> steps = {
        {"active", [&] { server->setInt(cell(2, 1), 1); }, 1, true, kTable, 1002, 0, ""},
        {"name", [&] { server->setText(cell(4, 1), "manager"); }, 1, true, kTable + ".1.4.1", 1001, 0, "manager"},
        {"address", [&] { server->setAddress(cell(3, 1), address); }, 1, true, kTable + ".1.3.1", 1001,
         static_cast<int32_t>(address), ""},
        {"port", [&] { server->setInt(cell(6, 1), 3665); }, 1, true, kTable + ".1.6.1", 1001, 3665, ""},
        {"community", [&] { server->setText(cell(5, 1), "public"); }, 1, true, kTable + ".1.5.1", 1001, 0, "public"},
        {"password", [&] { server->setText(cell(8, 1), "pw"); }, 1, true, kTable + ".1.8.1", 1001, 0, "pw"},
        {"column 7", [&] { server->setInt(cell(7, 1), 4); }, 1, true, kTable + ".1.7.1", 1001, 4, ""},
        {"empty name", [&] { server->setText(cell(4, 1), ""); }, 1, true, kTable + ".1.4.1", 1001, 0, ""},
        {"notInService", [&] { server->setInt(cell(2, 1), 2); }, 2, true, kTable, 1002, 0, ""},
        {"inactive again", [&] { server->setInt(cell(6, 1), 1); }, 2, false, "", 0, 0, ""},
        {"createAndGo", [&] { server->setInt(cell(2, 1), 4); }, 1, true, kTable, 1002, 0, ""},
    };
    for (const Step& step : steps) {
        server->notices.clear();
        EXPECT_EQ(saves(step.set), step.saved) << step.name;
        EXPECT_EQ(server->getInt(cell(2, 1)), step.status) << step.name;
        if (step.oid.empty()) {
            EXPECT_TRUE(server->notices.empty()) << step.name;
            continue;
        }
        ASSERT_EQ(server->notices.size(), 1u) << step.name;
        const Notice& notice = server->notices[0];
        EXPECT_EQ(notice.oid, step.oid) << step.name;
        EXPECT_EQ(notice.code, step.code) << step.name;
        EXPECT_EQ(notice.integer, step.integer) << step.name;
        EXPECT_EQ(notice.text, step.text) << step.name;
    }
    EXPECT_EQ(exported(), "[IPAddresses]\nIP=10.1.2.3,,1,public\n\n");
    restart();
    EXPECT_EQ(server->getInt(cell(6, 1)), 1) << "saved with the activation";
    EXPECT_EQ(server->getText(cell(8, 1)), "pw");
}

// A SET of an active row whose save fails is refused and taken back, and
// so is its destroy; an inactive row keeps its change unsaved as before,
// and goes at its destroy (a load drops it anyway).
TEST_F(SnmpIpTest, FailedSaveRefusesTheSetAndKeepsTheRow) {
    const uint32_t row = addActive(ip(10, 0, 0, 1), "kept", 162, "public");
    addActive(ip(10, 0, 0, 2), "after", 163, "public");
    const Bytes before = userdata::readBytes(g_szUsrFile);
    const uint32_t strings = server->GetDynamic().GetStringCount();
    const std::string good = g_szUsrFile;
    server->notices.clear();
    setPath(g_szUsrFile, dir.file("missing/gwusrext.dat").c_str());
    const std::string name = "lost";
    EXPECT_EQ(server->SnmpSetValByKey(cell(4, row), 0, KEYED_OCTET_STRING, name.data(), 4), KeyedSetResult::Failed);
    EXPECT_EQ(server->SnmpSetLongValByKey(cell(6, row), 0, 1162), KeyedSetResult::Failed);
    EXPECT_EQ(server->SnmpSetLongValByKey(cell(2, row), 0, 2), KeyedSetResult::Failed);
    EXPECT_FALSE(server->SnmpDeleteRow(rowTag(row)));
    setPath(g_szUsrFile, good.c_str());
    EXPECT_EQ(server->GetSnmpIps().GetCount(), 2);
    EXPECT_EQ(server->getText(cell(4, row)), "kept");
    EXPECT_EQ(server->getInt(cell(6, row)), 162);
    EXPECT_EQ(server->getInt(cell(2, row)), 1);
    EXPECT_EQ(server->getText(cell(4, row + 1)), "after");
    EXPECT_EQ(server->GetDynamic().GetStringCount(), strings);
    EXPECT_TRUE(server->notices.empty());
    EXPECT_EQ(userdata::readBytes(g_szUsrFile), before);
    EXPECT_EQ(server->SnmpAddRow(rowTag(0)), kBase + 3) << "the key base is the last record's again";
    EXPECT_TRUE(server->SnmpDeleteRow(rowTag(3)));

    // An inactive row is not saved, so its change stays.
    const uint32_t waiting = server->SnmpAddRow(rowTag(0)) - kBase;
    setPath(g_szUsrFile, dir.file("missing/gwusrext.dat").c_str());
    EXPECT_EQ(server->SnmpSetLongValByKey(cell(6, waiting), 0, 99), KeyedSetResult::Done);
    setPath(g_szUsrFile, good.c_str());
    EXPECT_EQ(server->getInt(cell(6, waiting)), 99);
    setPath(g_szUsrFile, dir.file("missing/gwusrext.dat").c_str());
    EXPECT_TRUE(server->SnmpDeleteRow(rowTag(waiting)));
    setPath(g_szUsrFile, good.c_str());
    EXPECT_EQ(server->GetSnmpIps().GetCount(), 2);
}

// Deleting a row moves every later row down one key; the removal is saved
// and announced (table changed, 6), and new rows continue after the last.
TEST_F(SnmpIpTest, DeletingARowRenumbersTheRest) {
    addActive(ip(10, 0, 0, 1), "a", 1, "ca");
    addActive(ip(10, 0, 0, 2), "b", 2, "cb");
    addActive(ip(10, 0, 0, 3), "c", 3, "cc");
    server->notices.clear();

    BOOL deleted = FALSE;
    EXPECT_TRUE(saves([&] { deleted = server->SnmpDeleteRow(rowTag(1)); }));
    EXPECT_EQ(deleted, TRUE);
    ASSERT_EQ(server->notices.size(), 1u);
    EXPECT_EQ(server->notices[0].oid, kTable);
    EXPECT_EQ(server->notices[0].code, 1002u);
    EXPECT_EQ(server->notices[0].type, static_cast<uint32_t>(KEYED_INTEGER));
    EXPECT_EQ(server->notices[0].integer, 6);
    EXPECT_EQ(keysOnDisk(), (std::vector<uint32_t>{kBase + 1, kBase + 2}));
    EXPECT_EQ(server->GetSnmpIps().GetCount(), 2);
    EXPECT_EQ(server->getText(cell(4, 1)), "b");
    EXPECT_EQ(server->getInt(cell(1, 1)), 1);
    EXPECT_EQ(server->getText(cell(4, 2)), "c");
    EXPECT_EQ(server->getInt(cell(6, 2)), 3);
    EXPECT_EQ(server->getInt(cell(1, 3)), 0) << "row 3 is gone";

    // A new row takes the next key; rows in the middle go the same way.
    EXPECT_EQ(server->SnmpAddRow(rowTag(3)), kBase + 3);
    EXPECT_EQ(server->SnmpDeleteRow(rowTag(2)), TRUE);
    EXPECT_EQ(server->getText(cell(4, 1)), "b");
    EXPECT_EQ(server->getInt(cell(2, 2)), 2) << "the new, inactive row moved to row 2";
    EXPECT_EQ(server->SnmpAddRow(rowTag(3)), kBase + 3);

    // Rows that are not there are not deleted; other tags are not ours.
    server->notices.clear();
    EXPECT_EQ(server->SnmpDeleteRow(rowTag(4)), FALSE);
    EXPECT_EQ(server->SnmpDeleteRow(rowTag(0)), FALSE);
    EXPECT_EQ(server->SnmpDeleteRow(rowTag(0x101)), FALSE);
    EXPECT_EQ(server->SnmpAddRow(0x00050000), 0xFFFFFFFFu);
    EXPECT_EQ(server->SnmpDeleteRow(0x00020001), FALSE);
    EXPECT_TRUE(server->notices.empty());

    // The last row of all: the table is empty and starts again at row 1.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(server->SnmpDeleteRow(rowTag(1)), TRUE);
    }
    EXPECT_EQ(server->GetSnmpIps().GetCount(), 0);
    EXPECT_EQ(server->SnmpAddRow(rowTag(1)), kBase + 1);
}

// A record copy for a SET request's undo: it puts back what a manager's
// SET writes (texts under their old keys, though a save dropped them, so
// the file comes back byte for byte), saved and announced as any change of
// an active row; it follows its record while earlier rows are removed;
// the row's status is left to its own column; a copy whose record went
// puts nothing back.
TEST_F(SnmpIpTest, ARecordCopyPutsItsRecordBackAsStoredWhereverItIs) {
    addActive(ip(10, 0, 0, 1), "a", 1, "ca");
    addActive(ip(10, 0, 0, 2), "b", 2, "cb");
    addActive(ip(10, 0, 0, 3), "c", 3, "cc");
    server->setInt(cell(7, 3), 4);
    server->setText(cell(8, 3), "pw");
    const Bytes fileBefore = userdata::readBytes(g_szUsrFile);
    std::unique_ptr<CRecordCopy> copy = server->CopyRecordOfKey(cell(6, 3), 0);
    ASSERT_NE(copy, nullptr);
    server->setAddress(cell(3, 3), ip(10, 9, 9, 9));
    server->setText(cell(4, 3), "changed");
    server->setText(cell(5, 3), "");
    server->setInt(cell(6, 3), 999);
    server->setInt(cell(7, 3), 9);
    server->setText(cell(8, 3), "other");
    ASSERT_NE(userdata::readBytes(g_szUsrFile), fileBefore);
    server->notices.clear();
    EXPECT_TRUE(saves([&] { EXPECT_TRUE(copy->Restore()); }));
    EXPECT_TRUE(userdata::readBytes(g_szUsrFile) == fileBefore) << "the file changed";
    ASSERT_EQ(server->notices.size(), 1u);
    EXPECT_EQ(server->notices[0].oid, kTable);
    EXPECT_EQ(server->notices[0].code, 1002u);
    EXPECT_FALSE(saves([&] { EXPECT_TRUE(copy->Restore()); })) << "nothing left to put back";

    // Row 1 goes: row 3's record is row 2 now, found by its serial.
    RecordName noted;
    ASSERT_TRUE(server->RecordOfKey(cell(4, 3), 0, noted));
    copy = server->CopyRecordOfKey(cell(4, 3), 0);
    std::unique_ptr<CRecordCopy> gone = server->CopyRecordOfKey(cell(4, 1), 0);
    ASSERT_NE(gone, nullptr);
    server->setText(cell(4, 3), "changed");
    ASSERT_EQ(server->SnmpDeleteRow(rowTag(1)), TRUE);
    RecordName now;
    ASSERT_TRUE(server->RecordOfKey(cell(2, 2), 0, now));
    EXPECT_TRUE(now == noted);
    ASSERT_TRUE(server->RecordOfKey(cell(2, 1), 0, now));
    EXPECT_FALSE(now == noted);
    EXPECT_FALSE(server->RecordOfKey(cell(2, 3), 0, now)) << "no row 3";
    EXPECT_FALSE(saves([&] { EXPECT_FALSE(gone->Restore()); }));
    EXPECT_TRUE(copy->Restore());
    EXPECT_EQ(server->getText(cell(4, 2)), "c");
    EXPECT_EQ(server->getText(cell(4, 1)), "b");

    // Out of service, a row takes the put-back unsaved, as a SET.
    copy = server->CopyRecordOfKey(cell(4, 2), 0);
    server->setText(cell(4, 2), "later");
    server->setInt(cell(2, 2), 2);
    server->notices.clear();
    EXPECT_FALSE(saves([&] { EXPECT_TRUE(copy->Restore()); }));
    EXPECT_TRUE(server->notices.empty());
    EXPECT_EQ(server->getText(cell(4, 2)), "c");
    EXPECT_EQ(server->getInt(cell(2, 2)), 2) << "the status is its own column's";
}

// The row number takes one byte of the key: a 256th row is refused.
TEST_F(SnmpIpTest, AtMost255Rows) {
    for (uint32_t row = 1; row <= 255; ++row) {
        ASSERT_EQ(server->SnmpAddRow(rowTag(row)), kBase + row);
    }
    EXPECT_EQ(server->SnmpAddRow(rowTag(256)), 0xFFFFFFFFu);
    EXPECT_EQ(server->getInt(cell(1, 255)), 255);
    EXPECT_EQ(server->GetSnmpIps().GetCount(), 255);
}

// Rows left inactive are gone after the next start; the rows after them
// move down and the MIB is told the new count.
TEST_F(SnmpIpTest, InactiveRowsAreDroppedOnLoad) {
    addActive(ip(10, 0, 0, 1), "one", 1, "c1");
    server->SnmpAddRow(rowTag(2));  // created, never activated
    addActive(ip(10, 0, 0, 3), "three", 3, "c3");
    addActive(ip(10, 0, 0, 4), "four", 4, "c4");
    server->setInt(cell(2, 4), 2);  // taken out of service
    server->setText(cell(4, 1), "one!");
    ASSERT_EQ(server->GetSnmpIps().GetCount(), 4);
    EXPECT_EQ(facade->registered, std::vector<int>{0});

    restart();
    EXPECT_EQ(facade->registered, std::vector<int>{2});
    EXPECT_EQ(server->GetSnmpIps().GetCount(), 2);
    EXPECT_EQ(server->getText(cell(4, 1)), "one!");
    EXPECT_EQ(server->getText(cell(4, 2)), "three");
    EXPECT_EQ(server->getInt(cell(2, 2)), 1);
    EXPECT_EQ(keysOnDisk(), (std::vector<uint32_t>{kBase + 1, kBase + 2})) << "saved in the new numbering";
    EXPECT_EQ(server->SnmpAddRow(rowTag(3)), kBase + 3);
    EXPECT_TRUE(server->notices.empty()) << "loading announces nothing";
}

// With no block in the user file the table imports [IPAddresses]; each line
// is taken or skipped as a whole.
TEST_F(SnmpIpTest, IPAddressesSectionSeedsAMissingTable) {
    struct Line {
        const char* line;
        bool taken;
        uint32_t address;
        const char* name;
        int32_t port;
        const char* community;
    };
    const std::vector<Line> lines = {
        {"IP=10.0.0.1,Station,162,public", true, ip(10, 0, 0, 1), "Station", 162, "public"},
        {"IP=10.0.0.2,,3665,private", true, ip(10, 0, 0, 2), "", 3665, "private"},
        {"IP=10.0.0.3,Gridwarden 2,162,public", false, 0, "", 0, ""},
        {"IP=10.0.0.4,My Gridwarden,162,public", false, 0, "", 0, ""},
        {"IP=10.0.0.5,Empty community,162,", false, 0, "", 0, ""},
        {"IP=10.0.0.6,Three fields,162", false, 0, "", 0, ""},
        {"IP=10.0.0.7", false, 0, "", 0, ""},
        {"IP=10.0.0.1,Same address,1,again", false, 0, "", 0, ""},
        {"IP=10.0.0.8,Commas,161,a,b,c", true, ip(10, 0, 0, 8), "Commas", 161, "a,b,c"},
        {"ip = 10.0.0.9, lower case key ,7x,c9 # a comment", true, ip(10, 0, 0, 9), " lower case key ", 7, "c9"},
        {"IP=10.0.0.10,Huge port,99999999999,c10", true, ip(10, 0, 0, 10), "Huge port", 2147483647, "c10"},
        {"Address=10.0.0.11,Other key,1,c11", false, 0, "", 0, ""},
        {"IP=10.0.0.12,Negative,-5,c12", true, ip(10, 0, 0, 12), "Negative", -5, "c12"},
    };
    std::string section = "[GW_Engine]\nIP=10.9.9.9,Not this section,1,x\n[IPAddresses]\n";
    for (const Line& line : lines) {
        section += std::string(line.line) + "\n";
    }
    section += "[GW_Remote]\nIP=10.9.9.8,Nor this one,1,y\n";
    writeConfig(section);
    server.reset();
    FileUtility::removeFile(g_szUsrFile);
    server = start();

    uint32_t row = 0;
    for (const Line& line : lines) {
        if (!line.taken) {
            continue;
        }
        ++row;
        EXPECT_EQ(server->getInt(cell(2, row)), 1) << line.line;
        EXPECT_EQ(server->getAddress(cell(3, row)), line.address) << line.line;
        EXPECT_EQ(server->getText(cell(4, row)), line.name) << line.line;
        EXPECT_EQ(server->getInt(cell(6, row)), line.port) << line.line;
        EXPECT_EQ(server->getText(cell(5, row)), line.community) << line.line;
    }
    EXPECT_EQ(server->GetSnmpIps().GetCount(), static_cast<int>(row));
    EXPECT_EQ(facade->registered, std::vector<int>{static_cast<int>(row)});
    // A row without a name stores no text for it.
    Bytes block = userdata::blockOf(userdata::readBytes(g_szUsrFile), kBase);
    EXPECT_EQ(wordAt(block, 20 + 52 + 24), 0u);

    // The section seeds only a missing block: a table the file holds stays
    // as it is, even when it is empty.
    server->SnmpDeleteRow(rowTag(1));
    restart();
    EXPECT_EQ(server->GetSnmpIps().GetCount(), static_cast<int>(row) - 1);
    while (server->GetSnmpIps().GetCount() > 0) {
        server->SnmpDeleteRow(rowTag(1));
    }
    restart();
    EXPECT_EQ(server->GetSnmpIps().GetCount(), 0);
}

TEST_F(SnmpIpTest, NoSectionOrNoConfigurationLeavesTheTableEmpty) {
    for (const std::string& config : {std::string("[GW_Engine]\nBroadcastIP=1.2.3.4\n"), std::string()}) {
        server.reset();
        FileUtility::removeFile(g_szUsrFile);
        FileUtility::removeFile(g_szCfgFile);
        if (!config.empty()) {
            writeConfig(config);
        }
        server = start();
        EXPECT_EQ(server->GetSnmpIps().GetCount(), 0);
        EXPECT_EQ(exported(), "[IPAddresses]\n\n");
        EXPECT_EQ(server->SnmpAddRow(rowTag(1)), kBase + 1);
    }
}

// The section as written: every row in order, active or not, texts on one
// line; what it writes reads back as the same rows.
TEST_F(SnmpIpTest, WrittenSectionReadsBackAsTheSameRows) {
    addActive(ip(192, 168, 1, 20), "Station A", 162, "public");
    addActive(ip(10, 0, 0, 2), "", 3665, "two,parts");
    addActive(ip(10, 0, 0, 3), "Line\r\nbreak", -1, "comm\nunity");
    // A comma would end the name's field: it is written as a semicolon.
    addActive(ip(10, 0, 0, 4), "Ops, east,", 162, "public");
    server->SnmpAddRow(rowTag(5));
    server->setText(cell(4, 5), "not yet active");
    const std::string expected =
        "[IPAddresses]\n"
        "IP=192.168.1.20,Station A,162,public\n"
        "IP=10.0.0.2,,3665,two,parts\n"
        "IP=10.0.0.3,Line  break,-1,comm unity\n"
        "IP=10.0.0.4,Ops; east;,162,public\n"
        "IP=0.0.0.0,not yet active,0,\n"
        "\n";
    EXPECT_EQ(exported(), expected);

    writeConfig(expected);
    server.reset();
    FileUtility::removeFile(g_szUsrFile);
    server = start();
    EXPECT_EQ(exported(),
              "[IPAddresses]\n"
              "IP=192.168.1.20,Station A,162,public\n"
              "IP=10.0.0.2,,3665,two,parts\n"
              "IP=10.0.0.3,Line  break,-1,comm unity\n"
              "IP=10.0.0.4,Ops; east;,162,public\n"
              "\n")
        << "the row without a community is not imported";
    EXPECT_EQ(server->getText(cell(4, 4)), "Ops; east;");
    EXPECT_EQ(server->getInt(cell(6, 4)), 162);
    EXPECT_EQ(server->getText(cell(5, 4)), "public");
}

// Managers creating, changing, deleting and reading rows at once: every
// answer is a value some SET gave, and what is saved loads again.
TEST_F(SnmpIpTest, ConcurrentRowChangesStayConsistent) {
    for (int i = 0; i < 4; ++i) {
        addActive(ip(10, 0, 0, static_cast<unsigned>(i + 1)), "start", 1, "c");
    }
    std::atomic<bool> bad{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                const uint32_t key = server->SnmpAddRow(rowTag(0));
                if (key != 0xFFFFFFFFu) {
                    server->setInt(cell(2, key - kBase), 1);
                }
                server->setText(cell(4, 1 + static_cast<uint32_t>(i % 4)), "name-" + std::to_string(t));
                server->SnmpDeleteRow(rowTag(5));
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < 400; ++i) {
            const std::string text = server->getText(cell(4, 1 + static_cast<uint32_t>(i % 6)));
            // A row that is not there (at the moment) answers INTEGER 0.
            if (!(text.empty() || text == "(not a text)" || text == "start" || text.rfind("name-", 0) == 0)) {
                bad = true;
            }
            std::ostringstream out;
            server->GetSnmpIps().WriteConfigFileBlock(out);
        }
    });
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_FALSE(bad);
    // A row whose activation went to another row (the rows moved between
    // the add and the SET) is still inactive: it would not survive the
    // restart.
    for (int row = server->GetSnmpIps().GetCount(); row >= 1; --row) {
        if (server->getInt(cell(2, static_cast<uint32_t>(row))) != 1) {
            server->SnmpDeleteRow(rowTag(static_cast<uint32_t>(row)));
        }
    }
    ASSERT_TRUE(server->UpdateUserFile());
    const std::string before = exported();
    const int count = server->GetSnmpIps().GetCount();
    EXPECT_GE(count, 4);
    std::vector<uint32_t> dense;
    for (int row = 1; row <= count; ++row) {
        dense.push_back(kBase + static_cast<uint32_t>(row));
    }
    EXPECT_EQ(keysOnDisk(), dense);
    restart();
    EXPECT_EQ(exported(), before);
}

}  // namespace
