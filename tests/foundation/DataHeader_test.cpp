/*
 * Tests for the keyed record tables, where a packed block is a 20-byte table header followed by
 * records that each start with their size and key. Most tests build bytes with recordBlock and
 * record and load them into a CRecordTable with SetBlock. They then change the table through Add,
 * Remove or ResizeFileBlock and compare blockBytes with a layout written out word by word. Other
 * tests cover list mode, where records are gathered before CreateFileBlock packs them, and reading
 * a block back from a hand-written data file. The last test covers an indexed table whose lookups
 * must stay right after the base changes its block.
 */
#include "foundation/DataHeader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/BinaryFile.h"
#include "foundation/IndexedDataHeader.h"
#include "foundation/DataFileFixtures.h"

namespace {

using datafile::Bytes;
using datafile::ByteWriter;
using datafile::CRecordTable;
using datafile::record;
using datafile::recordBlock;

// Key of the test tables; records in them take keys just above it, K + 1, K + 2 and so on.
const uint32_t K = 0xA8000000u;

// Fixture adding two helpers on top of datafile::DataFileTest, whose dir and fileWith give the
// temporary files used here.
class DataHeaderTest : public datafile::DataFileTest {
protected:
    // Keys of the packed records in block order.
    static std::vector<uint32_t> blockKeys(const CDataHeader& table) {
        std::vector<uint32_t> keys;
        // Follows GetFirstBlockRecord and GetNextBlockRecord until null, so the result lists only
        // the records the walk reaches, which the misaligned cases below rely on.
        for (DataHeader* one = table.GetFirstBlockRecord(); one != nullptr; one = table.GetNextBlockRecord(one)) {
            keys.push_back(one->dwKey);
        }
        return keys;
    }

    // A one-block data file holding block.
    std::string dataFileWith(uint32_t blockKey, const Bytes& block, uint32_t version = 0x0C043500u) {
        ByteWriter file;
        // A 28-byte file header: the word at byte 16 is the block count (1), and the sixth word is
        // the version that GetVersion later reports.
        file.words({28, DATA_FILE_KEY_REMOTE, 28, 16, 1, version, 0});
        // The one directory entry: 16 bytes, the block key, an offset of 16 counted from the end
        // of the 28-byte header so the block follows this entry directly, and the block size.
        file.words({16, blockKey, 16, static_cast<uint32_t>(block.size())});
        file.raw(block);
        return fileWith(file.bytes);
    }
};

// ------------------------------------------------------------ packed adds

TEST_F(DataHeaderTest, PackedAddKeepsKeyOrderAndReplacesEqualKeys) {
    CRecordTable table;
    ASSERT_TRUE(table.SetBlock(recordBlock(K, {record(24, K + 1, {11, 12}), record(24, K + 3, {31, 32})})));

    Bytes middle = record(24, 0, {21, 22});
    BOOL replaced = TRUE;
    // Calls the base Add with an explicit key; K + 2 falls between the held K + 1 and K + 3, so
    // the record is inserted in the middle and stored under K + 2 although it was built with key
    // 0.
    EXPECT_EQ(K + 2, table.CDataHeader::Add(reinterpret_cast<DataHeader*>(middle.data()), K + 2, &replaced));
    EXPECT_FALSE(replaced);
    EXPECT_EQ((std::vector<uint32_t>{K + 1, K + 2, K + 3}), blockKeys(table));
    // The base leaves the count to the table; the bytes after the header
    // are the three records.
    EXPECT_EQ(2u, table.Count());
    // dwTotalSize counts only the record bytes after the header: three 24-byte records make 72.
    EXPECT_EQ(72u, table.GetTableHeader()->header.dwTotalSize);

    Bytes again = record(32, 0, {91, 92, 93, 94});
    // The same key again: the 32-byte record takes the place of the 24-byte one, so the order is
    // kept and the total grows by 8, from 72 to 80.
    EXPECT_EQ(K + 3, table.CDataHeader::Add(reinterpret_cast<DataHeader*>(again.data()), K + 3, &replaced));
    EXPECT_TRUE(replaced);
    EXPECT_EQ((std::vector<uint32_t>{K + 1, K + 2, K + 3}), blockKeys(table));
    EXPECT_EQ(80u, table.GetTableHeader()->header.dwTotalSize);
    // The file block size is the 20-byte header plus the 80 record bytes.
    EXPECT_EQ(20u + 80u, table.GetFileBlockSize());

    // The count word is still 2, as SetBlock left it, while the records are three.
    const Bytes expected = ByteWriter()
                               .words({20, K, 20, 80, 2})
                               .raw(record(24, K + 1, {11, 12}))
                               .raw(record(24, K + 2, {21, 22}))
                               .raw(record(32, K + 3, {91, 92, 93, 94}))
                               .bytes;
    EXPECT_EQ(expected, datafile::blockBytes(table));
}

TEST_F(DataHeaderTest, KeysFollowTheKeyBaseAndNeverReuseHeldKeys) {
    CRecordTable table;
    ASSERT_TRUE(table.MakeEmpty(K));
    // With the key base at K, DATA_KEY_NEXT hands out K + 1 and then K + 2.
    table.SetKeyBase(K);
    Bytes one = record(20, 0);
    EXPECT_EQ(K + 1, table.Add(reinterpret_cast<DataHeader*>(one.data()), DATA_KEY_NEXT, nullptr));
    EXPECT_EQ(K + 2, table.Add(reinterpret_cast<DataHeader*>(one.data()), DATA_KEY_NEXT, nullptr));

    // Key 0 and a null record add nothing and take no key.
    const Bytes before = datafile::blockBytes(table);
    BOOL replaced = TRUE;
    // replaced was primed TRUE to show that even a refused add clears it.
    EXPECT_EQ(0u, table.Add(reinterpret_cast<DataHeader*>(one.data()), 0, &replaced));
    EXPECT_FALSE(replaced);
    EXPECT_EQ(0u, table.Add(nullptr, DATA_KEY_NEXT, nullptr));
    EXPECT_EQ(before, datafile::blockBytes(table));
    // GetLastKey stays at the last key actually handed out.
    EXPECT_EQ(K + 2, table.GetLastKey());

    // A key base below held keys: the next key skips them instead of
    // replacing a record.
    table.SetKeyBase(K);
    Bytes marked = record(20, 0, {7});
    // The base again gives K + 1, which is held, and so is K + 2; the add moves on to K + 3.
    EXPECT_EQ(K + 3, table.Add(reinterpret_cast<DataHeader*>(marked.data()), DATA_KEY_NEXT, &replaced));
    EXPECT_FALSE(replaced);
    // Three adds through CRecordTable's own Add leave a count of 3, unlike the base Add in the
    // first test.
    EXPECT_EQ(3u, table.Count());
    EXPECT_EQ((std::vector<uint32_t>{K + 1, K + 2, K + 3}), blockKeys(table));
}

TEST_F(DataHeaderTest, RecordsThatCannotBeStoredAreRefused) {
    CRecordTable table;
    ASSERT_TRUE(table.MakeEmpty(K));
    // Pairs of record size and variable bytes: sizes 0 and 12 are below the 16-byte DataHeader, 18
    // is off a word boundary, and 16 with 2 variable bytes is off one as well.
    const std::vector<std::pair<uint32_t, uint32_t>> sizes = {{0, 0}, {12, 0}, {18, 0}, {16, 2}};
    for (const auto& size : sizes) {
        DataHeader header = {size.first, 0, 0, size.second};
        EXPECT_EQ(0u, table.Add(&header, K + 1, nullptr)) << size.first << "+" << size.second;
    }
    // Every refused add leaves the empty table at its bare 20-byte header.
    EXPECT_EQ(20u, table.GetFileBlockSize());
}

TEST_F(DataHeaderTest, ReAddingARecordOfTheBlockItself) {
    CRecordTable table;
    ASSERT_TRUE(table.SetBlock(recordBlock(K, {record(24, K + 1, {5, 6}), record(24, K + 2, {7, 8})})));
    // The record lies inside the block that the add rebuilds.
    DataHeader* inside = table.GetObjectByKey(K + 1);
    ASSERT_NE(nullptr, inside);
    // The copy under K + 5 must still hold 5 and 6 in words 4 and 5, so the record's bytes have to
    // be read before the block they lie in is rebuilt.
    EXPECT_EQ(K + 5, table.Add(inside, K + 5, nullptr));
    EXPECT_EQ((std::vector<uint32_t>{K + 1, K + 2, K + 5}), blockKeys(table));
    const DataHeader* copy = table.GetObjectByKey(K + 5);
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(5u, reinterpret_cast<const uint32_t*>(copy)[4]);
    EXPECT_EQ(6u, reinterpret_cast<const uint32_t*>(copy)[5]);
}

// ------------------------------------------------------------ removal

TEST_F(DataHeaderTest, RemoveCutsRecordsOut) {
    CRecordTable table;
    ASSERT_TRUE(table.SetBlock(recordBlock(K, {record(24, K + 1), record(28, K + 2)})));
    const Bytes before = datafile::blockBytes(table);
    // Removing an absent key returns FALSE and leaves every byte as it was.
    EXPECT_FALSE(table.Remove(K + 9));
    EXPECT_EQ(before, datafile::blockBytes(table));

    EXPECT_TRUE(table.Remove(K + 1));
    EXPECT_EQ(recordBlock(K, {record(28, K + 2)}), datafile::blockBytes(table));
    EXPECT_TRUE(table.Remove(K + 2));
    // Removing the last record leaves only the header, with a total of 0 and a count of 0.
    EXPECT_EQ(ByteWriter().words({20, K, 20, 0, 0}).bytes, datafile::blockBytes(table));
}

// ------------------------------------------------------------ list mode

TEST_F(DataHeaderTest, ListModeKeepsRecordsInOrderAddedAndFindsThemByPosition) {
    CRecordTable table;
    // With no block set, adds go to a list; an explicit K + 7 does not move the next key, so the
    // following DATA_KEY_NEXT still gives K + 2.
    table.SetKeyBase(K);
    EXPECT_EQ(K + 1, table.Add(datafile::newListRecord(24, {1}), DATA_KEY_NEXT, nullptr));
    EXPECT_EQ(K + 7, table.Add(datafile::newListRecord(24, {7}), K + 7, nullptr));
    EXPECT_EQ(K + 2, table.Add(datafile::newListRecord(24, {2}), DATA_KEY_NEXT, nullptr));
    EXPECT_TRUE(table.IsDataListActive());
    EXPECT_FALSE(table.IsFileBlockActive());
    EXPECT_EQ(3, table.GetCount());

    // A key the list holds is refused: a packed list never holds one key
    // twice. The refused record stays the caller's.
    DataHeader* refused = datafile::newListRecord(24);
    EXPECT_EQ(0u, table.Add(refused, K + 7, nullptr));
    std::free(refused);

    // In list mode GetObjectByKey finds nothing, while GetIndexByKey gives the position in the
    // order added: K + 7 is second, index 1, and an unknown key gives -1.
    EXPECT_EQ(nullptr, table.GetObjectByKey(K + 7));
    EXPECT_EQ(1, table.GetIndexByKey(K + 7));
    EXPECT_EQ(-1, table.GetIndexByKey(K + 3));
    // Find hands back the list POSITION of K + 2 for the Remove below.
    POSITION where = nullptr;
    EXPECT_TRUE(table.Find(K + 2, &where));
    ASSERT_NE(nullptr, table.GetAt(2));
    EXPECT_EQ(K + 2, table.GetAt(2)->dwKey);
    // GetAt takes indexes 0 to count - 1; 3 and -1 give null.
    EXPECT_EQ(nullptr, table.GetAt(3));
    EXPECT_EQ(nullptr, table.GetAt(-1));

    EXPECT_TRUE(table.Remove(where));
    EXPECT_FALSE(table.Remove(static_cast<POSITION>(nullptr)));
    EXPECT_EQ(2, table.GetCount());

    // Packing writes the list into a block in list order, keeps each record's key and values and
    // ends list mode; K + 2 is already gone.
    ASSERT_TRUE(table.CreateFileBlock(K));
    EXPECT_FALSE(table.IsDataListActive());
    EXPECT_EQ(recordBlock(K, {record(24, K + 1, {1}), record(24, K + 7, {7})}), datafile::blockBytes(table));
    EXPECT_EQ(2, table.GetCount());
    EXPECT_EQ(K + 7, table.GetAt(1)->dwKey);
    EXPECT_EQ(nullptr, table.GetAt(table.GetCount()));
}

// ------------------------------------------------------------ layouts

TEST_F(DataHeaderTest, ResizeGrowsRecordsWithZeroedFields) {
    CRecordTable table;
    ASSERT_TRUE(table.SetBlock(recordBlock(K, {record(24, K + 1, {11, 12}), record(24, K + 2, {21, 22})})));
    // For a 20-byte header, 24-byte records match a layout of 24 and fall short of one of 32.
    EXPECT_FALSE(table.IsStructureUpdateAvailable(20, 24));
    EXPECT_TRUE(table.IsStructureUpdateAvailable(20, 32));
    EXPECT_TRUE(table.IsStructureUpdateAvailable(24));

    // Each record grows to 32 bytes with its two new trailing words zero, so the total is 2 * 32 =
    // 64.
    ASSERT_TRUE(table.ResizeFileBlock(20, 32, table.Count()));
    const Bytes expected = ByteWriter()
                               .words({20, K, 20, 64, 2})
                               .words({32, K + 1, 0, 0, 11, 12, 0, 0})
                               .words({32, K + 2, 0, 0, 21, 22, 0, 0})
                               .bytes;
    EXPECT_EQ(expected, datafile::blockBytes(table));
    EXPECT_FALSE(table.IsStructureUpdateAvailable(20, 32));

    // A shorter record after one of the right size asks for the update too.
    ASSERT_TRUE(table.SetBlock(recordBlock(K, {record(32, K + 1, {11, 12, 13, 14}), record(24, K + 2, {21, 22})})));
    EXPECT_TRUE(table.IsStructureUpdateAvailable(20, 32));
}

// With a new record's values, the words a shorter record lacks take them;
// the words it holds, and its header, stay its own.
TEST_F(DataHeaderTest, ResizeGivesMissingWordsTheDefaults) {
    CRecordTable table;
    ASSERT_TRUE(table.SetBlock(recordBlock(K, {record(32, K + 1, {11, 12, 13, 14}), record(20, K + 2, {21})})));
    const Bytes defaults = ByteWriter().words({32, 0xDEAD, 0xBEEF, 0xF00D, 91, 92, 93, 94}).bytes;
    // The 20-byte record holds one data word, 21; words 5 to 7 come from the defaults (92, 93,
    // 94), and the 32-byte record keeps all of its own.
    ASSERT_TRUE(table.ResizeFileBlock(20, 32, 2, defaults.data()));
    EXPECT_EQ(ByteWriter()
                  .words({20, K, 20, 64, 2})
                  .words({32, K + 1, 0, 0, 11, 12, 13, 14})
                  .words({32, K + 2, 0, 0, 21, 92, 93, 94})
                  .bytes,
              datafile::blockBytes(table));
}

TEST_F(DataHeaderTest, ResizeCopiesTheSmallerOfOldAndNewSizes) {
    // A layout smaller than the stored one must not write past the new
    // slots (the sanitizer build watches this).
    CRecordTable table;
    ASSERT_TRUE(table.SetBlock(
        recordBlock(K, {record(40, K + 1, {1, 2, 3, 4, 5, 6}), record(40, K + 2, {7, 8, 9, 10, 11, 12})})));
    // Shrinking 40-byte records to 24 keeps their first 24 bytes, data words 1, 2 and 7, 8, for a
    // total of 48.
    ASSERT_TRUE(table.ResizeFileBlock(20, 24, 2));
    EXPECT_EQ(ByteWriter().words({20, K, 20, 48, 2}).words({24, K + 1, 0, 0, 1, 2}).words({24, K + 2, 0, 0, 7, 8}).bytes,
              datafile::blockBytes(table));

    // A header growing from 20 to 24 bytes moves the records behind it.
    ASSERT_TRUE(table.ResizeFileBlock(24, 24, 2));
    // The header's added sixth word is zero, and its first and third words become 24.
    EXPECT_EQ(ByteWriter().words({24, K, 24, 48, 2, 0}).words({24, K + 1, 0, 0, 1, 2}).words({24, K + 2, 0, 0, 7, 8}).bytes,
              datafile::blockBytes(table));

    // A record size of 8 is below the 16-byte DataHeader and is refused.
    EXPECT_FALSE(table.ResizeFileBlock(20, 8, 2));
    // 0x10000 records of 0x10000 bytes, 2^32 bytes in all, is refused as well.
    EXPECT_FALSE(table.ResizeFileBlock(20, 0x10000, 0x10000));
    CRecordTable none;
    // Without a block the resize has nothing to do: it reports success and creates no block.
    EXPECT_TRUE(none.ResizeFileBlock(20, 32, 4));
    EXPECT_FALSE(none.IsFileBlockActive());
}

TEST_F(DataHeaderTest, ResizeOfOneStructure) {
    CRecordTable table;
    // The block here is a single structure, not a table, and ResizeFileBlock(size) resizes that
    // one record.
    ASSERT_TRUE(table.SetBlock(record(24, 0xA2000000u, {0x04400000u, 0xFFFFu})));
    // Growing to 32 adds two zero words; shrinking to 20 then drops the last data word.
    EXPECT_TRUE(table.ResizeFileBlock(32));
    EXPECT_EQ(ByteWriter().words({32, 0xA2000000u, 0, 0, 0x04400000u, 0xFFFFu, 0, 0}).bytes,
              datafile::blockBytes(table));
    EXPECT_TRUE(table.ResizeFileBlock(20));
    EXPECT_EQ(ByteWriter().words({20, 0xA2000000u, 0, 0, 0x04400000u}).bytes, datafile::blockBytes(table));
    EXPECT_FALSE(table.ResizeFileBlock(8));

    std::string reason;
    const Bytes structure = record(172, 0xA2000000u, {1});
    // A structure whose size word matches its 172 bytes passes, while asking for 176 fails.
    EXPECT_TRUE(CDataHeader::ValidateStructureBlock(structure.data(), 172, 172, &reason)) << reason;
    EXPECT_FALSE(CDataHeader::ValidateStructureBlock(structure.data(), 172, 176, &reason));
    Bytes claimsMore = structure;
    datafile::setWord(claimsMore, 0, 176);
    // A size word that claims more bytes than are held, or one off a word boundary, fails even
    // with a third argument as low as 16.
    EXPECT_FALSE(CDataHeader::ValidateStructureBlock(claimsMore.data(), 172, 16, &reason));
    Bytes unaligned = structure;
    datafile::setWord(unaligned, 0, 170);
    EXPECT_FALSE(CDataHeader::ValidateStructureBlock(unaligned.data(), 172, 16, &reason));
}

// A block whose sizes put a record off a word boundary (the table never
// checked it, or changed it itself) is walked only up to that record, so no
// record is ever reached through a misaligned pointer.
TEST_F(DataHeaderTest, WalksStopAtRecordsOffWordBoundaries) {
    // Each case lists the keys that the walk is expected to reach.
    struct Case {
        const char* name;
        Bytes block;
        std::vector<uint32_t> walked;
    };
    const Bytes good = recordBlock(K, {record(24, K + 1), record(24, K + 2), record(24, K + 3)});
    // Copies the good block and overwrites the word at the given byte offset.
    auto with = [&good](size_t offset, uint32_t value) {
        Bytes block = good;
        datafile::setWord(block, offset, value);
        return block;
    };
    // Records sit at 20, 44 and 68. Header size 22 puts the first record at 22, first record size
    // 26 puts the second at 46, and the second record's word at byte 56 shifts the third.
    const std::vector<Case> cases = {
        {"aligned", good, {K + 1, K + 2, K + 3}},
        {"header size 22", with(0, 22), {}},
        {"first record size 26", with(20, 26), {K + 1}},
        {"second record's variable bytes 2", with(44 + 12, 2), {K + 1, K + 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRecordTable table;
        ASSERT_TRUE(table.SetBlock(c.block));
        EXPECT_EQ(c.walked, blockKeys(table));
        // CountBlockRecords and GetObjectByKey agree with the walk: a record past the stop is
        // neither counted nor found.
        EXPECT_EQ(c.walked.size(), table.CountBlockRecords());
        for (uint32_t key : {K + 1, K + 2, K + 3}) {
            const bool walked = std::find(c.walked.begin(), c.walked.end(), key) != c.walked.end();
            EXPECT_EQ(walked, table.GetObjectByKey(key) != nullptr) << key;
        }
    }
}

// The string keys a table names: by default none; a table lists the words
// of its records that are keys, and a record shorter than a word's offset
// (an older layout) gives only the words it holds.
TEST_F(DataHeaderTest, RecordWordsAreTakenOnlyFromWithinEachRecord) {
    class KeyedRecords : public datafile::CRecordTable {
    public:
        // Takes words at byte offsets 16 and 24. The 28-byte record gives 11 and 13, the 20-byte
        // one only 21, and the 24-byte one only 31, since offset 24 is its end; the 16-byte record
        // gives none.
        void CollectTextKeys(std::vector<uint32_t>& keys) override { CollectRecordWords({16, 24}, keys); }
    };
    const Bytes block = recordBlock(K, {record(28, K + 1, {11, 12, 13}), record(20, K + 2, {21}),
                                        record(24, K + 3, {31, 32}), record(16, K + 4)});
    datafile::CRecordTable plain;
    ASSERT_TRUE(plain.SetBlock(block));
    // keys starts with 7 to show that collecting appends and never clears.
    std::vector<uint32_t> keys = {7};
    plain.CollectTextKeys(keys);
    EXPECT_EQ(std::vector<uint32_t>{7}, keys) << "a table names no strings unless it says so";

    KeyedRecords table;
    ASSERT_TRUE(table.SetBlock(block));
    keys.clear();
    table.CollectTextKeys(keys);
    EXPECT_EQ((std::vector<uint32_t>{11, 13, 21, 31}), keys);
}

// ------------------------------------------------------------ reading

TEST_F(DataHeaderTest, ReadingContinuesKeysAboveTheStoredOnes) {
    const Bytes block = recordBlock(K, {record(24, K + 1, {1}), record(24, K + 5, {5})});
    const std::string path = dataFileWith(K, block, 0x0D000000u);
    CRecordTable table;
    ASSERT_TRUE(table.ReadFileBlock(path.c_str(), K));
    EXPECT_EQ(block, datafile::blockBytes(table));
    EXPECT_EQ(0x0D000000u, table.GetVersion());
    // The last key is the highest one stored, K + 5, so new keys continue at K + 6.
    EXPECT_EQ(K + 5, table.GetLastKey());
    EXPECT_EQ(K + 6, table.GetNextKey());
    EXPECT_EQ(2, table.GetCount());
    EXPECT_EQ(nullptr, table.GetAt(table.GetCount()));
}

TEST_F(DataHeaderTest, AFailedReadKeepsWhatTheTableHeld) {
    const Bytes held = recordBlock(K, {record(24, K + 1), record(24, K + 4)});
    CRecordTable table;
    ASSERT_TRUE(table.SetBlock(held));

    // Corrupt block (record size 0), missing block, missing file: the table
    // keeps its block, and keys go on above the held ones.
    Bytes corrupt = recordBlock(K, {record(24, K + 1)});
    // Byte 20 is the first record's size word, set to 0.
    datafile::setWord(corrupt, 20, 0);
    const std::string corruptPath = dataFileWith(K, corrupt);
    // The only block in this file has another key, so block K is missing from it.
    const std::string otherPath = dataFileWith(K + 0x10000, recordBlock(K + 0x10000, {}));
    for (const std::string& path : {corruptPath, otherPath, dir.file("missing.dat")}) {
        EXPECT_FALSE(table.ReadFileBlock(path.c_str(), K)) << path;
        EXPECT_EQ(held, datafile::blockBytes(table)) << path;
        EXPECT_EQ(K + 4, table.GetLastKey()) << path;
    }

    CRecordTable fresh;
    EXPECT_FALSE(fresh.ReadFileBlock(otherPath.c_str(), K));
    EXPECT_FALSE(fresh.IsFileBlockActive());
    // A fresh table whose read failed keeps no block, and its last key is the requested K.
    EXPECT_EQ(K, fresh.GetLastKey());
}

// The device block of the device data file (one device, an events sub-block
// of 228 bytes and six empty sub-blocks) is 380 bytes and passes as a block
// of records: each device entry is a record whose variable part holds its
// sub-block headers and sub-blocks.
TEST_F(DataHeaderTest, DeviceDataBlockLayoutReadsBack) {
    const uint32_t deviceKey = 0xA1000001u;
    const Bytes events = recordBlock(deviceKey, {record(104, 0x83000001u, {1}), record(104, 0x83000002u, {2})});
    ASSERT_EQ(228u, events.size());
    const uint32_t keys[7] = {0x81000000u, 0x82000000u, 0x83000000u, 0x84000000u,
                              0x85000000u, 0x86000000u, 0x87000000u};
    // Each offset counts from its own sub-block header at 40 + 16 * slot. Slots 0 to 2 point at
    // 152, where the events start (40 + 112, 56 + 96, 72 + 80), and slots 3 to 6 point at 380, the
    // end of the block.
    const uint32_t offsets[7] = {112, 96, 80, 292, 276, 260, 244};
    ByteWriter block;
    // One device, and 360 record bytes after this 20-byte header.
    block.words({20, 0x09000000u, 20, 360, 1});
    // The device entry: total 112 bytes of sub-block headers plus the 228 event bytes, and 7
    // sub-blocks; 20 + 340 makes the 360.
    block.words({20, deviceKey, 20, 112 + 228, 7});
    for (int slot = 0; slot < 7; ++slot) {
        // Only slot 2, the events, has a nonzero size.
        block.words({16, keys[slot], offsets[slot], slot == 2 ? 228u : 0u});
    }
    block.raw(events);
    ASSERT_EQ(380u, block.bytes.size());

    std::string reason;
    // The whole 380 bytes also pass as a plain record block with 16-byte record headers.
    EXPECT_TRUE(CDataHeader::ValidateRecordBlock(block.bytes.data(), 380, 16, &reason)) << reason;
    CRecordTable table;
    ASSERT_TRUE(table.ReadFileBlock(dataFileWith(0x09000000u, block.bytes).c_str(), 0x09000000u));
    EXPECT_EQ(block.bytes, datafile::blockBytes(table));
}

// ------------------------------------------------------------ index

class CIndexedRecordTable : public CIndexedDataHeader {
public:
    // RemoveAll runs OnRemove for each list entry, so list records are freed with std::free.
    ~CIndexedRecordTable() override { RemoveAll(); }
    // The count is read from the block header, and is 0 while no block is allocated.
    int GetCount() override { return GetTableHeader() != nullptr ? static_cast<int>(GetTableHeader()->dwCount) : 0; }
    BOOL CreateFileBlock(uint32_t) override { return FALSE; }
    void OnRemove(POSITION position) override { std::free(m_list.GetAt(position)); }
    // Copies the bytes into a block from AllocateFileBlock and builds the index over it; the
    // result of RebuildIndex is what SetBlock returns.
    BOOL SetBlock(const Bytes& bytes) {
        unsigned char* block = AllocateFileBlock(static_cast<uint32_t>(bytes.size()));
        std::memcpy(block, bytes.data(), bytes.size());
        return RebuildIndex();
    }
};

TEST_F(DataHeaderTest, IndexedLookupsStayRightWhenTheBlockChanges) {
    CIndexedRecordTable table;
    // Keys out of order in the block: the index is sorted anyway.
    ASSERT_TRUE(table.SetBlock(recordBlock(K, {record(24, K + 9, {9}), record(24, K + 2, {2}), record(28, K + 5, {5})})));
    EXPECT_EQ(3u, table.GetIndexCount());
    for (uint32_t key : {K + 9, K + 2, K + 5}) {
        const DataHeader* found = table.GetObjectByKey(key);
        ASSERT_NE(nullptr, found);
        EXPECT_EQ(key, found->dwKey);
        // Word 4 of each record holds key - K, which proves the lookup landed on the right record.
        EXPECT_EQ(key - K, reinterpret_cast<const uint32_t*>(found)[4]);
    }
    EXPECT_EQ(nullptr, table.GetObjectByKey(K + 3));

    // Changes through the base leave the index stale; lookups still give
    // the right record or none.
    ASSERT_TRUE(table.Remove(K + 9));
    EXPECT_EQ(nullptr, table.GetObjectByKey(K + 9));
    ASSERT_NE(nullptr, table.GetObjectByKey(K + 5));
    EXPECT_EQ(5u, reinterpret_cast<const uint32_t*>(table.GetObjectByKey(K + 5))[4]);
    Bytes added = record(24, 0, {3});
    // The add also goes through the base after the index was built, yet the new record must still
    // be found.
    ASSERT_EQ(K + 3, table.Add(reinterpret_cast<DataHeader*>(added.data()), K + 3, nullptr));
    ASSERT_NE(nullptr, table.GetObjectByKey(K + 3));
    EXPECT_EQ(3u, reinterpret_cast<const uint32_t*>(table.GetObjectByKey(K + 3))[4]);
}

}  // namespace
