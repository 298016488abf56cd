// The remote-engine records: the file round trip (old 36-byte records and
// the current 52-byte ones), dense keys after a removal, the keyed columns
// of group 0x10, and the [GW_Remote] import and export.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "engine/remote/RemoteAgent.h"
#include "engine/remote/RemoteAgentEntry.h"
#include "engine/remote/RemoteAgentTable.h"
#include "engine/settings/UserDataFixture.h"
#include "foundation/BinaryFile.h"
#include "foundation/StringTable.h"

namespace {

using namespace userdata;

// A remote data file: dataFile's layout under the remote master key.
Bytes remoteFile(uint32_t version, const std::vector<std::pair<uint32_t, Bytes>>& blocks) {
    Bytes file = dataFile(version, blocks);
    const uint32_t key = REMOTE_FILE_MASTER_KEY;
    for (int i = 0; i < 4; ++i) {
        file[4 + i] = static_cast<unsigned char>((key >> (8 * i)) & 0xFF);
    }
    return file;
}

// A table block of records of `words` words after the header each.
Bytes tableBlock(const std::vector<std::vector<uint32_t>>& records) {
    Bytes records_bytes;
    for (size_t i = 0; i < records.size(); ++i) {
        const uint32_t size = static_cast<uint32_t>(16 + 4 * records[i].size());
        for (uint32_t word : {size, REMOTE_KEY_BASE + static_cast<uint32_t>(i) + 1, 0u, 0u}) {
            appendWord(records_bytes, word);
        }
        for (uint32_t word : records[i]) {
            appendWord(records_bytes, word);
        }
    }
    Bytes block;
    for (uint32_t word : {20u, REMOTE_TABLE_BLOCK_KEY, 20u, static_cast<uint32_t>(records_bytes.size()),
                          static_cast<uint32_t>(records.size())}) {
        appendWord(block, word);
    }
    block.insert(block.end(), records_bytes.begin(), records_bytes.end());
    return block;
}

class RemoteAgentTableTest : public UserDataTest {
protected:
    void SetUp() override {
        UserDataTest::SetUp();
        table.SetOwner(nullptr, &strings);
    }

    RemoteAgentEntry record(uint32_t key) {
        RemoteAgentEntry copy;
        std::memset(&copy, 0xEE, sizeof(copy));
        EXPECT_TRUE(table.CopyRecord(key, &copy)) << std::hex << key;
        return copy;
    }

    // The table and its strings written as the model writes them.
    void save(uint32_t version) {
        CBinaryFile file;
        file.AddBlock(&table, REMOTE_TABLE_BLOCK_KEY);
        file.AddBlock(&strings, REMOTE_STRING_BLOCK_KEY);
        ASSERT_TRUE(file.WriteSerializedFile(g_szRmtFile, REMOTE_FILE_MASTER_KEY, version));
    }

    CStringTable strings;
    CRemoteAgentTable table;
};

TEST_F(RemoteAgentTableTest, OldFileLoadsFiveWordsAndResizesToFullRecords) {
    // Version 12.4.39: records end after dwTrapPort.
    writeBytes(g_szRmtFile,
               remoteFile(0x0C042700, {{REMOTE_TABLE_BLOCK_KEY, tableBlock({{0x11, 7, 8, 161, 3665}, {0x10, 9, 10, 1161, 3666}})}}));
    ASSERT_TRUE(table.ReadFileBlock(g_szRmtFile, REMOTE_TABLE_BLOCK_KEY));
    EXPECT_TRUE(table.WasReadFromFile());
    EXPECT_EQ(table.GetCount(), 2);
    ASSERT_TRUE(table.IsStructureUpdateAvailable());
    ASSERT_TRUE(table.Resize());
    EXPECT_FALSE(table.IsStructureUpdateAvailable());

    const RemoteAgentEntry second = record(REMOTE_KEY_BASE + 2);
    EXPECT_EQ(second.header.dwSize, REMOTE_RECORD_SIZE);
    EXPECT_EQ(second.dwFlags, 0x10u);
    EXPECT_EQ(second.dwServerKey, 9u);
    EXPECT_EQ(second.dwCommunityKey, 10u);
    EXPECT_EQ(second.dwPort, 1161u);
    EXPECT_EQ(second.dwTrapPort, 3666u);
    EXPECT_EQ(second.dwVersion, 0u);
    EXPECT_EQ(second.dwMacAddress, 0u);
    EXPECT_EQ(second.dwHostName, 0u);
    EXPECT_EQ(second.dwPreferredDevice, 0u);

    // Written again, the file carries 52-byte records with every word.
    table.SetVersion(REMOTE_FILE_VERSION);
    save(REMOTE_FILE_VERSION);
    const Bytes block = blockOf(readBytes(g_szRmtFile), REMOTE_TABLE_BLOCK_KEY);
    ASSERT_EQ(block.size(), 20u + 2 * 52u);
    EXPECT_EQ(wordAt(block, 20), 52u);
    EXPECT_EQ(wordAt(block, 20 + 52 + 16 + 4 * 4), 3666u);
}

// A record shorter than its file's version writes (cut short, its sizes
// fixed up) keeps the words it holds and grows like an old record: the
// words it lacks are 0, as in a new row. The other records stay as stored.
TEST_F(RemoteAgentTableTest, ShortRecordsKeepWhatTheyHold) {
    const std::vector<uint32_t> whole = {0x511, 1, 2, 161, 3665, 3, 4, 5, 0x0201};
    const std::vector<uint32_t> old(whole.begin(), whole.begin() + 5);
    struct Case {
        const char* name;
        uint32_t version;
        std::vector<uint32_t> first;  // stored whole
        size_t words;                 // the second record holds whole[0, words)
    };
    const std::vector<Case> cases = {
        {"12.4.53 record cut to 48 bytes", REMOTE_FILE_VERSION, whole, 8},
        {"12.4.53 record cut to 32 bytes", REMOTE_FILE_VERSION, whole, 4},
        {"12.4.53 record cut to its header", REMOTE_FILE_VERSION, whole, 0},
        {"12.4.39 record cut to 28 bytes", 0x0C042700, old, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint32_t> second(whole.begin(), whole.begin() + static_cast<long>(c.words));
        writeBytes(g_szRmtFile, remoteFile(c.version, {{REMOTE_TABLE_BLOCK_KEY, tableBlock({c.first, second})}}));
        CRemoteAgentTable loaded;
        const size_t from = sink.count();
        ASSERT_TRUE(loaded.ReadFileBlock(g_szRmtFile, REMOTE_TABLE_BLOCK_KEY));
        EXPECT_TRUE(loaded.WasReadFromFile());
        EXPECT_FALSE(loggedContaining(APPLOG_ERROR, "is corrupt", from));
        ASSERT_EQ(loaded.GetCount(), 2);
        ASSERT_TRUE(loaded.IsStructureUpdateAvailable());
        ASSERT_TRUE(loaded.Resize());
        for (uint32_t row = 1; row <= 2; ++row) {
            RemoteAgentEntry entry;
            ASSERT_TRUE(loaded.CopyRecord(REMOTE_KEY_BASE + row, &entry));
            EXPECT_EQ(entry.header.dwSize, REMOTE_RECORD_SIZE);
            const std::vector<uint32_t>& held = row == 1 ? c.first : second;
            const uint32_t* words = &entry.dwFlags;
            for (size_t i = 0; i < whole.size(); ++i) {
                EXPECT_EQ(words[i], i < held.size() ? held[i] : 0u) << "row " << row << ", word " << i;
            }
        }
    }
}

TEST_F(RemoteAgentTableTest, NewFileRoundTripsEveryWord) {
    writeBytes(g_szRmtFile, remoteFile(REMOTE_FILE_VERSION,
                                       {{REMOTE_TABLE_BLOCK_KEY, tableBlock({{0x511, 1, 2, 161, 3665, 3, 4, 5, 0x0201}})}}));
    ASSERT_TRUE(table.ReadFileBlock(g_szRmtFile, REMOTE_TABLE_BLOCK_KEY));
    EXPECT_FALSE(table.IsStructureUpdateAvailable());
    RemoteAgentEntry loaded = record(REMOTE_KEY_BASE + 1);
    EXPECT_EQ(loaded.dwVersion, 3u);
    EXPECT_EQ(loaded.dwMacAddress, 4u);
    EXPECT_EQ(loaded.dwHostName, 5u);
    EXPECT_EQ(loaded.dwPreferredDevice, 0x0201u);

    save(REMOTE_FILE_VERSION);
    CRemoteAgentTable again;
    ASSERT_TRUE(again.ReadFileBlock(g_szRmtFile, REMOTE_TABLE_BLOCK_KEY));
    RemoteAgentEntry reread;
    ASSERT_TRUE(again.CopyRecord(REMOTE_KEY_BASE + 1, &reread));
    EXPECT_EQ(std::memcmp(&reread, &loaded, sizeof(reread)), 0);
    // The next row follows the last one read.
    EXPECT_EQ(again.SnmpAddRow(), REMOTE_KEY_BASE + 2);
}

TEST_F(RemoteAgentTableTest, MissingFileGivesAnEmptyTable) {
    ASSERT_TRUE(table.ReadFileBlock(g_szRmtFile, REMOTE_TABLE_BLOCK_KEY));
    EXPECT_FALSE(table.WasReadFromFile());
    EXPECT_EQ(table.GetCount(), 0);
    EXPECT_EQ(table.SnmpAddRow(), REMOTE_KEY_BASE + 1);
}

TEST_F(RemoteAgentTableTest, RemovalKeepsRowsDense) {
    ASSERT_TRUE(table.ReadFileBlock(g_szRmtFile, REMOTE_TABLE_BLOCK_KEY));
    ASSERT_EQ(table.SnmpAddRow(), REMOTE_KEY_BASE + 1);
    ASSERT_EQ(table.SnmpAddRow(), REMOTE_KEY_BASE + 2);
    ASSERT_TRUE(table.SetRecordWord(REMOTE_KEY_BASE + 2, 6, 2161));

    ASSERT_TRUE(table.Remove(REMOTE_KEY_BASE + 1));
    EXPECT_EQ(table.GetCount(), 1);
    EXPECT_EQ(record(REMOTE_KEY_BASE + 1).dwPort, 2161u);
    EXPECT_EQ(table.GetRecord(REMOTE_KEY_BASE + 2), nullptr);
    EXPECT_EQ(table.SnmpAddRow(), REMOTE_KEY_BASE + 2);
    EXPECT_FALSE(table.Remove(REMOTE_KEY_BASE + 7));
    EXPECT_EQ(table.GetCount(), 2);

    ASSERT_TRUE(table.Remove(REMOTE_KEY_BASE + 1));
    ASSERT_TRUE(table.Remove(REMOTE_KEY_BASE + 1));
    EXPECT_EQ(table.GetCount(), 0);
    EXPECT_EQ(table.SnmpAddRow(), REMOTE_KEY_BASE + 1);
}

// A file against its earlier copy, by MAC address first, then by server
// address among the records left unpaired: the addresses of the engines it
// lost, of those it gained, of those it holds at another address, and of
// its active records that were not active before (new or activated since).
// Two records of one address or MAC address are paired in row order; a
// file without the table tells nothing.
TEST_F(RemoteAgentTableTest, EnginesChangedSinceAnEarlierCopy) {
    using Engines = userdata::StoredEngines;
    using Names = std::vector<std::string>;
    const Engines three = {{"10.0.0.1", 161}, {"10.0.0.2", 161}, {"10.0.0.3", 1161}};
    struct Case {
        const char* what;
        Engines before;
        Names activeBefore;
        Engines now;
        Names activeNow;
        bool known;
        Names dropped;
        Names added;
        Names activated;
    };
    const std::vector<Case> cases = {
        {"the middle record gone", three, {}, {three[0], three[2]}, {}, true, {"10.0.0.2"}, {}, {}},
        {"the first and the last gone", three, {}, {three[1]}, {}, true, {"10.0.0.1", "10.0.0.3"}, {}, {}},
        {"every record gone", three, {}, {}, {}, true, {"10.0.0.1", "10.0.0.2", "10.0.0.3"}, {}, {}},
        {"nothing changed", three, {"10.0.0.1"}, three, {"10.0.0.1"}, true, {}, {}, {}},
        {"a port changed", three, {}, {three[0], {"10.0.0.3", 161}}, {}, true, {"10.0.0.2"}, {}, {}},
        {"an address changed", three, {}, {three[0], {"10.0.0.9", 1161}}, {}, true, {"10.0.0.2", "10.0.0.3"},
         {"10.0.0.9"}, {}},
        {"the order changed", three, {}, {three[2], three[0]}, {}, true, {"10.0.0.2"}, {}, {}},
        {"a record added, not active", {three[0]}, {}, {three[0], three[1]}, {}, true, {}, {"10.0.0.2"}, {}},
        {"a record added, active", {three[0]}, {}, {three[0], three[1]}, {"10.0.0.2"}, true, {}, {"10.0.0.2"},
         {"10.0.0.2"}},
        {"a record activated", {three[0], three[1]}, {}, {three[0], three[1]}, {"10.0.0.2"}, true, {}, {},
         {"10.0.0.2"}},
        {"a record added and one gone", {three[0], three[1]}, {"10.0.0.1"}, {three[0], three[2]},
         {"10.0.0.1", "10.0.0.3"}, true, {"10.0.0.2"}, {"10.0.0.3"}, {"10.0.0.3"}},
        {"two records of one address before", {three[0], three[0], three[1]}, {}, {three[0], three[1]}, {}, true,
         {"10.0.0.1"}, {}, {}},
        {"two records of one address now", {three[0]}, {}, {three[0], three[0]}, {}, true, {}, {"10.0.0.1"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeRemoteEngines(g_szRmtBackup, c.before, c.activeBefore);
        writeRemoteEngines(g_szRmtFile, c.now, c.activeNow);
        CRemoteAgentTable::StoredEngineChange change;
        EXPECT_EQ(CRemoteAgentTable::EnginesChangedSince(g_szRmtBackup, g_szRmtFile, &change), c.known);
        if (c.known) {
            EXPECT_EQ(change.dropped, c.dropped);
            EXPECT_EQ(change.added, c.added);
            EXPECT_EQ(change.activated, c.activated);
        }
    }
    // Records with MAC addresses: an engine is told by its MAC address
    // where both copies have one, so a move is no drop and no add, and an
    // engine removed and another added at its address are two engines.
    struct MacCase {
        const char* what;
        Engines before;
        Names macsBefore;
        Engines now;
        Names macsNow;
        Names activeNow;
        Names dropped;
        Names added;
        Names activated;
        Names moved;
    };
    const char* a = "00:11:22:33:44:01";
    const char* b = "00:11:22:33:44:02";
    const std::vector<MacCase> macCases = {
        {"an engine moved, another removed", {three[0], three[1]}, {a, b}, {{"10.0.0.4", 161}}, {a}, {},
         {"10.0.0.2"}, {}, {}, {"10.0.0.1"}},
        {"another engine at a removed one's address", {three[1]}, {a}, {three[1]}, {b}, {"10.0.0.2"},
         {"10.0.0.2"}, {"10.0.0.2"}, {"10.0.0.2"}, {}},
        {"a replacement under way", {three[1]}, {a}, {three[1], three[1]}, {a, b}, {}, {}, {"10.0.0.2"}, {}, {}},
        {"a MAC address set meanwhile", {three[1]}, {""}, {three[1]}, {b}, {}, {}, {}, {}, {}},
        {"two records of one MAC address", {three[0]}, {a}, {three[0], three[1]}, {a, a}, {}, {}, {"10.0.0.2"}, {},
         {}},
        {"moved, and a row without a MAC at the old address", {three[0]}, {a}, {{"10.0.0.5", 161}, three[0]},
         {a, ""}, {}, {}, {"10.0.0.1"}, {}, {"10.0.0.1"}},
    };
    for (const MacCase& c : macCases) {
        SCOPED_TRACE(c.what);
        writeRemoteEngines(g_szRmtBackup, c.before, {}, c.macsBefore);
        writeRemoteEngines(g_szRmtFile, c.now, c.activeNow, c.macsNow);
        CRemoteAgentTable::StoredEngineChange change;
        ASSERT_TRUE(CRemoteAgentTable::EnginesChangedSince(g_szRmtBackup, g_szRmtFile, &change));
        EXPECT_EQ(change.dropped, c.dropped);
        EXPECT_EQ(change.added, c.added);
        EXPECT_EQ(change.activated, c.activated);
        EXPECT_EQ(change.moved, c.moved);
        EXPECT_EQ(change.before.size(), c.before.size());
        EXPECT_EQ(change.now.size(), c.now.size());
    }
    // A file without the table (or no file), or a copy without it, tells
    // nothing.
    CRemoteAgentTable::StoredEngineChange change;
    writeRemoteEngines(g_szRmtBackup, three);
    writeBytes(g_szRmtFile, remoteFile(REMOTE_FILE_VERSION, {}));
    EXPECT_FALSE(CRemoteAgentTable::EnginesChangedSince(g_szRmtBackup, g_szRmtFile, &change));
    std::remove(g_szRmtFile);
    EXPECT_FALSE(CRemoteAgentTable::EnginesChangedSince(g_szRmtBackup, g_szRmtFile, &change));
    writeRemoteEngines(g_szRmtFile, {three[0]}, {"10.0.0.1"});
    writeBytes(g_szRmtBackup, remoteFile(REMOTE_FILE_VERSION, {}));
    EXPECT_FALSE(CRemoteAgentTable::EnginesChangedSince(g_szRmtBackup, g_szRmtFile, &change));
    // No copy: the file did not exist when the copy was made; its records
    // are all new.
    std::remove(g_szRmtBackup);
    ASSERT_TRUE(CRemoteAgentTable::EnginesChangedSince(g_szRmtBackup, g_szRmtFile, &change));
    EXPECT_TRUE(change.dropped.empty());
    EXPECT_EQ(change.added, std::vector<std::string>{"10.0.0.1"});
    EXPECT_EQ(change.activated, std::vector<std::string>{"10.0.0.1"});
}

// A destroy answered while its engine waits for a worker's removal: no
// later save writes its record back, the records in memory keep their
// texts, a removal moves the noted keys with their records, and a destroy
// whose save failed is not noted.
TEST_F(RemoteAgentTableTest, ADestroyedRecordStaysOutOfEverySave) {
    CRemoteAgent remote(nullptr);
    remote.SetUpdateBlocked(0);
    CRemoteAgentTable& rows = remote.GetTable();
    ASSERT_TRUE(rows.ReadFileBlock(g_szRmtFile, REMOTE_TABLE_BLOCK_KEY));
    const auto key = [](uint32_t row) { return REMOTE_KEY_BASE + row; };
    for (uint32_t row = 1; row <= 3; ++row) {
        ASSERT_EQ(rows.SnmpAddRow(), key(row));
        ASSERT_TRUE(rows.SetRecordText(key(row), 3, "127.0.0.2" + std::to_string(row)));
        ASSERT_TRUE(rows.SetRecordText(key(row), 5, "community" + std::to_string(row)));
    }
    ASSERT_TRUE(remote.Update());
    // Address and community of every record, in row order: of the file, or
    // of memory.
    const auto describe = [&](CRemoteAgentTable& table) {
        std::vector<std::string> described;
        for (int row = 1; row <= table.GetCount(); ++row) {
            RemoteAgentEntry copy;
            if (table.CopyRecord(key(static_cast<uint32_t>(row)), &copy)) {
                described.push_back(table.TextOf(copy.dwServerKey) + " " + table.TextOf(copy.dwCommunityKey));
            }
        }
        return described;
    };
    const auto stored = [&] {
        CStringTable texts;
        CRemoteAgentTable file;
        file.SetOwner(nullptr, &texts);
        texts.ReadFileBlock(g_szRmtFile, REMOTE_STRING_BLOCK_KEY);
        file.ReadFileBlock(g_szRmtFile, REMOTE_TABLE_BLOCK_KEY);
        return describe(file);
    };
    using Rows = std::vector<std::string>;
    const Rows all = {"127.0.0.21 community1", "127.0.0.22 community2", "127.0.0.23 community3"};
    ASSERT_EQ(stored(), all);

    ASSERT_TRUE(rows.SaveWithout(key(2)));
    EXPECT_EQ(stored(), (Rows{"127.0.0.21 community1", "127.0.0.23 community3"}));
    EXPECT_EQ(describe(rows), all) << "the record waits in memory, with its texts";
    // Another row's change is saved: the destroyed record stays out.
    ASSERT_TRUE(rows.SetRecordText(key(1), 5, "dockyard"));
    ASSERT_TRUE(remote.Update());
    EXPECT_EQ(stored(), (Rows{"127.0.0.21 dockyard", "127.0.0.23 community3"}));
    EXPECT_EQ(describe(rows), (Rows{"127.0.0.21 dockyard", "127.0.0.22 community2", "127.0.0.23 community3"}));

    // A second destroy; then the first record is removed, and the second
    // destroyed record keeps its key, the last one moves down.
    ASSERT_TRUE(rows.SaveWithout(key(1)));
    EXPECT_TRUE(rows.SaveWithout(key(1))) << "noted once";
    EXPECT_EQ(stored(), Rows{"127.0.0.23 community3"});
    ASSERT_TRUE(rows.Remove(key(2)));
    ASSERT_TRUE(remote.Update());
    EXPECT_EQ(stored(), Rows{"127.0.0.23 community3"});
    EXPECT_EQ(describe(rows), (Rows{"127.0.0.21 dockyard", "127.0.0.23 community3"}));
    ASSERT_TRUE(rows.Remove(key(1)));
    ASSERT_TRUE(remote.Update());
    EXPECT_EQ(stored(), Rows{"127.0.0.23 community3"});
    EXPECT_EQ(describe(rows), Rows{"127.0.0.23 community3"});
    // The removed records' texts are gone with them.
    EXPECT_EQ(remote.GetDynamic().GetStringCount(), 2u);

    // A destroy whose save fails is not noted: the next save keeps the row.
    const std::string good = g_szRmtFile;
    setPath(g_szRmtFile, dir.file("missing/gwrmtext.dat").c_str());
    EXPECT_FALSE(rows.SaveWithout(key(1)));
    setPath(g_szRmtFile, good.c_str());
    ASSERT_TRUE(remote.Update());
    EXPECT_EQ(stored(), Rows{"127.0.0.23 community3"});
    remote.Destroy();
}

// Keyed access of one row: what a SET leaves and what the GET answers.
TEST_F(RemoteAgentTableTest, KeyedColumns) {
    ASSERT_TRUE(table.ReadFileBlock(g_szRmtFile, REMOTE_TABLE_BLOCK_KEY));
    ASSERT_EQ(table.SnmpAddRow(), REMOTE_KEY_BASE + 1);
    auto key = [](uint32_t column, uint32_t row) { return 0xA8100000u | column << 8 | row; };
    auto setInt = [&](uint32_t column, int32_t value) {
        table.SnmpSetValByKey(key(column, 1), 0, KEYED_INTEGER, &value, 4);
    };
    auto setText = [&](uint32_t column, const std::string& text) {
        table.SnmpSetValByKey(key(column, 1), 0, KEYED_OCTET_STRING, text.data(), static_cast<uint32_t>(text.size()));
    };
    auto get = [&](uint32_t k, uint32_t* type) {
        KeyedSlot value = 0;
        uint32_t length = 0;
        *type = 0;
        EXPECT_TRUE(table.SnmpGetValByKey(k, 0, type, &value, &length));
        return *type == KEYED_OCTET_STRING ? std::string(EngineKey::textOf(value), length)
                                           : std::to_string(EngineKey::integerOf(value));
    };

    setInt(4, 1);
    setInt(4, 0x13);    // bits 4-7 replaced; a value above 15 stays in them
    setText(5, "dockyard");
    setInt(6, 1161);
    setInt(7, 3665);
    setInt(8, 9);       // read-only
    setText(9, "x");    // read-only
    // Text beyond its count is not read.
    const char mac[] = "00:11:22:33:44:55trailing";
    table.SnmpSetValByKey(key(10, 1), 0, KEYED_OCTET_STRING, mac, 17);
    setText(11, "peer-host");
    setInt(12, 0x0201);
    setInt(2, 5);

    struct Case {
        uint32_t key;
        uint32_t type;
        std::string value;
    };
    const Case cases[] = {
        {key(1, 1), KEYED_INTEGER, "1"},
        {key(2, 1), KEYED_INTEGER, "2"},
        {key(3, 1), KEYED_OCTET_STRING, ""},
        {key(4, 1), KEYED_INTEGER, "3"},
        {key(5, 1), KEYED_OCTET_STRING, "dockyard"},
        {key(6, 1), KEYED_INTEGER, "1161"},
        {key(7, 1), KEYED_INTEGER, "3665"},
        {key(8, 1), KEYED_INTEGER, "0"},
        {key(9, 1), KEYED_OCTET_STRING, ""},
        {key(10, 1), KEYED_OCTET_STRING, "00:11:22:33:44:55"},
        {key(11, 1), KEYED_OCTET_STRING, "peer-host"},
        {key(12, 1), KEYED_INTEGER, std::to_string(0x0201)},
        {key(13, 1), KEYED_INTEGER, "0"},
        {key(1, 2), KEYED_INTEGER, "0"},
        {REMOTE_NOTIFICATION_KEY, KEYED_OCTET_STRING, ""},
    };
    for (const Case& c : cases) {
        uint32_t type = 0;
        EXPECT_EQ(get(c.key, &type), c.value) << std::hex << c.key;
        EXPECT_EQ(type, c.type) << std::hex << c.key;
    }
    // Destroy is not a row-status value for this table's SET.
    setInt(2, 6);
    uint32_t type = 0;
    EXPECT_EQ(get(key(2, 1), &type), "2");
    EXPECT_EQ(table.GetCount(), 1);
}

// An address is stored as the address it names ("127.000.000.002" as
// "127.0.0.2"), so that no two spellings of one address stand in two rows;
// a host name stays as written. A SET of an address or a MAC address asks
// only about the value it brings: two records that share both (a file an
// earlier build wrote) are parted one SET at a time. A create of a row that
// has its record, or of a row beyond the next, makes nothing.
TEST_F(RemoteAgentTableTest, AddressesAreStoredAsTheAddressTheyName) {
    ASSERT_TRUE(table.ReadFileBlock(g_szRmtFile, REMOTE_TABLE_BLOCK_KEY));
    auto key = [](uint32_t column, uint32_t row) { return 0xA8100000u | column << 8 | row; };
    auto setText = [&](uint32_t column, uint32_t row, const std::string& text) {
        return table.SnmpSetValByKey(key(column, row), 0, KEYED_OCTET_STRING, text.data(),
                                     static_cast<uint32_t>(text.size()));
    };
    auto text = [&](uint32_t column, uint32_t row) {
        uint32_t type = 0;
        KeyedSlot value = 0;
        uint32_t length = 0;
        table.SnmpGetValByKey(key(column, row), 0, &type, &value, &length);
        return type == KEYED_OCTET_STRING ? std::string(EngineKey::textOf(value), length) : std::string("?");
    };

    ASSERT_EQ(table.SnmpAddRow(1), REMOTE_KEY_BASE + 1);
    EXPECT_EQ(table.SnmpAddRow(1), DATA_KEY_NEXT) << "row 1 has its record";
    EXPECT_EQ(table.SnmpAddRow(3), DATA_KEY_NEXT) << "row 3 does not follow the last row";
    ASSERT_EQ(table.SnmpAddRow(2), REMOTE_KEY_BASE + 2);
    EXPECT_EQ(table.GetCount(), 2);

    EXPECT_EQ(setText(3, 1, "127.000.000.002"), KeyedSetResult::Done);
    EXPECT_EQ(text(3, 1), "127.0.0.2");
    for (const char* spelling : {"127.0.0.2", "127.0.0.02", "0x7f.0.0.2", "2130706434"}) {
        EXPECT_EQ(setText(3, 2, spelling), KeyedSetResult::Failed) << spelling;
        EXPECT_EQ(text(3, 2), "") << spelling;
    }
    EXPECT_EQ(setText(3, 2, "127.0.0.010"), KeyedSetResult::Done);
    EXPECT_EQ(text(3, 2), "127.0.0.8");
    EXPECT_EQ(setText(3, 2, "127.0.0.08"), KeyedSetResult::Done) << "no address: kept as written";
    EXPECT_EQ(text(3, 2), "127.0.0.08");

    // Rows 3 and 4 share both the address and the MAC address of row 1, as
    // stored by an earlier build; the start reads the address as the
    // address it names.
    EXPECT_EQ(setText(10, 1, "00:11:22:33:44:01"), KeyedSetResult::Done);
    for (const char* address : {"127.0.0.2", "0x7f.0.0.2"}) {
        RemoteAgentEntry stored{};
        stored.header.dwSize = REMOTE_RECORD_SIZE;
        stored.dwServerKey = table.StoreText(address, strlen(address));
        stored.dwMacAddress = table.StoreText("00:11:22:33:44:01", 17);
        ASSERT_NE(table.Add(&stored.header, DATA_KEY_NEXT, nullptr), DATA_KEY_NEXT);
    }
    EXPECT_EQ(text(3, 4), "0x7f.0.0.2");
    EXPECT_TRUE(table.CanonicalizeAddresses());
    EXPECT_FALSE(table.CanonicalizeAddresses());
    EXPECT_EQ(text(3, 4), "127.0.0.2");
    EXPECT_EQ(table.SharedBy(REMOTE_KEY_BASE + 4, "127.0.0.2", ""), REMOTE_KEY_BASE + 1);

    EXPECT_EQ(setText(10, 4, "0:11:22:33:44:1"), KeyedSetResult::Failed) << "rows 1 and 3 have it";
    EXPECT_EQ(setText(10, 4, "00:11:22:33:44:04"), KeyedSetResult::Done);
    EXPECT_EQ(setText(3, 4, "127.0.0.3"), KeyedSetResult::Done);
    EXPECT_EQ(setText(10, 4, "00:11:22:33:44:01"), KeyedSetResult::Failed);
    EXPECT_EQ(setText(3, 4, "2130706434"), KeyedSetResult::Failed);
    EXPECT_EQ(text(3, 4), "127.0.0.3");
    EXPECT_EQ(text(10, 4), "00:11:22:33:44:04");
    EXPECT_EQ(table.SharedBy(REMOTE_KEY_BASE + 4, "127.0.0.3", "00:11:22:33:44:04"), 0u);
}

// A record copy for a SET request's undo: it puts back every word and text
// a manager's SET writes (the MAC address a new server address replaced
// among them; texts under their old keys, though they were dropped) in its
// record, wherever the removal of an earlier row moved it; a copy whose
// record went puts nothing back.
TEST_F(RemoteAgentTableTest, ARecordCopyPutsItsRecordBackWhereverItIs) {
    ASSERT_TRUE(table.ReadFileBlock(g_szRmtFile, REMOTE_TABLE_BLOCK_KEY));
    auto key = [](uint32_t column, uint32_t row) { return 0xA8100000u | column << 8 | row; };
    auto setInt = [&](uint32_t column, uint32_t row, int32_t value) {
        table.SnmpSetValByKey(key(column, row), 0, KEYED_INTEGER, &value, 4);
    };
    auto setText = [&](uint32_t column, uint32_t row, const std::string& text) {
        table.SnmpSetValByKey(key(column, row), 0, KEYED_OCTET_STRING, text.data(),
                              static_cast<uint32_t>(text.size()));
    };
    for (uint32_t row = 1; row <= 2; ++row) {
        ASSERT_EQ(table.SnmpAddRow(), REMOTE_KEY_BASE + row);
        setText(3, row, "10.0.0." + std::to_string(row));
        setInt(4, row, 2);
        setText(5, row, "community" + std::to_string(row));
        setInt(6, row, 1160 + static_cast<int32_t>(row));
        setInt(7, row, 162);
        setText(10, row, "00:11:22:33:44:5" + std::to_string(row));
        setText(11, row, "host" + std::to_string(row));
        setInt(12, row, 0x0102);
    }
    const RemoteAgentEntry stored = record(REMOTE_KEY_BASE + 2);
    RecordName noted;
    ASSERT_TRUE(table.RecordOfKey(key(5, 2), noted));
    std::unique_ptr<CRecordCopy> copy = table.CopyRecordOfKey(key(5, 2));
    std::unique_ptr<CRecordCopy> gone = table.CopyRecordOfKey(key(5, 1));
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(gone, nullptr);

    // The host's own address: the MAC address it finds replaces the row's.
    setText(3, 2, "127.0.0.1");
    ASSERT_NE(record(REMOTE_KEY_BASE + 2).dwMacAddress, stored.dwMacAddress);
    setInt(4, 2, 3);
    setText(5, 2, "");
    setInt(6, 2, 1);
    setInt(7, 2, 2);
    setText(11, 2, "other");
    setInt(12, 2, 0);
    for (const uint32_t text : {stored.dwServerKey, stored.dwCommunityKey, stored.dwMacAddress, stored.dwHostName}) {
        ASSERT_TRUE(strings.Remove(text)) << "a save dropped it";
    }
    ASSERT_TRUE(table.Remove(REMOTE_KEY_BASE + 1));
    RecordName now;
    ASSERT_TRUE(table.RecordOfKey(key(2, 1), now));
    EXPECT_TRUE(now == noted);
    EXPECT_FALSE(table.RecordOfKey(key(2, 2), now)) << "no row 2";

    EXPECT_FALSE(gone->Restore());
    EXPECT_TRUE(copy->Restore());
    RemoteAgentEntry back = record(REMOTE_KEY_BASE + 1);
    EXPECT_EQ(std::memcmp(&back.dwServerKey, &stored.dwServerKey,
                          sizeof(stored) - offsetof(RemoteAgentEntry, dwServerKey)),
              0);
    EXPECT_EQ(table.TextOf(back.dwMacAddress), "00:11:22:33:44:52");
    EXPECT_EQ(table.TextOf(back.dwCommunityKey), "community2");
    EXPECT_EQ(back.dwFlags, stored.dwFlags);
    EXPECT_EQ(table.GetCount(), 1);
}

// The configuration-file import into a running model, and the export.
class RemoteAgentImportTest : public UserDataTest {
protected:
    void SetUp() override {
        UserDataTest::SetUp();
        server = startServer();
    }
    void TearDown() override {
        server->GetRemote().Destroy();
        server.reset();
        UserDataTest::TearDown();
    }

    std::unique_ptr<TestServer> server;
};

TEST_F(RemoteAgentImportTest, SectionsAreImportedAndWrittenBack) {
    struct Case {
        const char* name;
        const char* config;
        std::vector<std::string> servers;
        std::vector<int> versions;  // column 4 of each
    };
    const Case cases[] = {
        {"both sections",
         "[GW_Remote]\nServer=127.0.0.21\nSNMPMacAddress=00:11:22:33:44:01\nSNMPVersion=1\nSNMPCommunity=wicket\n"
         "SNMPPort=1161\nSNMPTrapPort=3665\n\n[GW_Remote_2]\nserver=127.0.0.22\nsnmpmacaddress=00:11:22:33:44:02\n"
         "SNMPPort=2161\n",
         {"127.0.0.21", "127.0.0.22"},
         {1, 0}},
        // A version above 15 keeps to its four bits: the engine type stays 0.
        {"second section alone", "[GW_Remote_2]\nServer=127.0.0.23\nSNMPMacAddress=00:11:22:33:44:03\nSNMPVersion=18\n",
         {"127.0.0.23"},
         {2}},
        {"section without server", "[GW_Remote]\nSNMPMacAddress=00:11:22:33:44:04\n", {}, {}},
        {"no section", "[GW_Engine]\nRemoteThreadCount=25\n", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server->GetRemote().Destroy();
        server.reset();
        FileUtility::removeFile(g_szRmtFile);
        writeConfig(c.config);
        server = startServer();
        CRemoteAgent& remote = server->GetRemote();
        CRemoteAgentTable& table = remote.GetTable();
        ASSERT_TRUE(table.ReadFileBlock(g_szRmtFile, REMOTE_TABLE_BLOCK_KEY));
        remote.SetUpdateBlocked(0);
        table.SetConfigurationValues();
        ASSERT_EQ(remote.GetEntryCount(), c.servers.size());
        ASSERT_EQ(table.GetCount(), static_cast<int>(c.servers.size()));
        for (size_t i = 0; i < c.servers.size(); ++i) {
            EXPECT_EQ(server->getText(0xA8100300u | static_cast<uint32_t>(i + 1)), c.servers[i]);
            // The import does not set the active bit.
            EXPECT_EQ(server->getInt(0xA8100200u | static_cast<uint32_t>(i + 1)), 2);
            EXPECT_EQ(server->getInt(0xA8100400u | static_cast<uint32_t>(i + 1)), c.versions[i]);
            EXPECT_EQ(server->getInt(0xA8100800u | static_cast<uint32_t>(i + 1)), 0);
        }
        // Each import was saved: a second model reads the records back.
        if (!c.servers.empty()) {
            CStringTable texts;
            CRemoteAgentTable reread;
            reread.SetOwner(nullptr, &texts);
            texts.ReadFileBlock(g_szRmtFile, REMOTE_STRING_BLOCK_KEY);
            ASSERT_TRUE(reread.ReadFileBlock(g_szRmtFile, REMOTE_TABLE_BLOCK_KEY));
            ASSERT_EQ(reread.GetCount(), static_cast<int>(c.servers.size()));
            RemoteAgentEntry last;
            ASSERT_TRUE(reread.CopyRecord(REMOTE_KEY_BASE + static_cast<uint32_t>(c.servers.size()), &last));
            EXPECT_EQ(reread.TextOf(last.dwServerKey), c.servers.back());
        }
    }
}

TEST_F(RemoteAgentImportTest, ExportWritesOneSectionPerEngine) {
    writeConfig("[GW_Remote]\nServer=127.0.0.21\nSNMPMacAddress=00:11:22:33:44:01\nSNMPVersion=1\nSNMPCommunity=wicket\n"
                "SNMPPort=1161\nSNMPTrapPort=3665\n[GW_Remote_2]\nServer=127.0.0.22\nSNMPMacAddress=00:11:22:33:44:02\n"
                "SNMPCommunity=dockyard\nSNMPPort=2161\nSNMPTrapPort=3666\n");
    CRemoteAgent& remote = server->GetRemote();
    ASSERT_TRUE(remote.GetTable().ReadFileBlock(g_szRmtFile, REMOTE_TABLE_BLOCK_KEY));
    remote.SetUpdateBlocked(0);
    remote.GetTable().SetConfigurationValues();

    const std::string path = dir.file("export.ini");
    {
        std::fstream out(path, std::ios::out | std::ios::trunc);
        remote.WriteConfigFileBlock(out);
    }
    EXPECT_EQ(readText(path),
              "[GW_Remote]\nServer=127.0.0.21\nSNMPMacAddress=00:11:22:33:44:01\nSNMPVersion=1\nSNMPCommunity=wicket\n"
              "SNMPPort=1161\nSNMPTrapPort=3665\n"
              "[GW_Remote_2]\nServer=127.0.0.22\nSNMPMacAddress=00:11:22:33:44:02\nSNMPVersion=1\n"
              "SNMPCommunity=dockyard\nSNMPPort=2161\nSNMPTrapPort=3666\n");
}

TEST_F(RemoteAgentImportTest, DataFromTheFileIsNotImportedAgain) {
    writeBytes(g_szRmtFile, remoteFile(REMOTE_FILE_VERSION, {{REMOTE_TABLE_BLOCK_KEY, tableBlock({})}}));
    writeConfig("[GW_Remote]\nServer=127.0.0.21\nSNMPMacAddress=00:11:22:33:44:01\n");
    CRemoteAgent& remote = server->GetRemote();
    ASSERT_TRUE(remote.GetTable().ReadFileBlock(g_szRmtFile, REMOTE_TABLE_BLOCK_KEY));
    remote.GetTable().SetConfigurationValues();
    EXPECT_EQ(remote.GetEntryCount(), 0u);
    EXPECT_TRUE(logged(APPLOG_DEBUG, "[CRemoteAgentTable::SetConfigurationValues] data retrieved from .dat file"));
}

}  // namespace
