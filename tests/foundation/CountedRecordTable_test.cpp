// The counted record table's index and room: after every add (appended
// with the next key, or inserted under a lower one), replacement by a
// record of another size, removal, reload and whole-block change, the index
// holds exactly the block's records at their offsets, a key it lacks is
// absent, and lookups give the record a walk of the block gives. Appends
// grow the block's room geometrically rather than copying it each time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "foundation/BinaryFile.h"
#include "foundation/CountedRecordTable.h"
#include "foundation/DataFileFixtures.h"

namespace {

using datafile::ByteWriter;
using datafile::Bytes;

const uint32_t K = 0xA5000000u;

class CTestCountedTable : public CCountedRecordTable {
public:
    CTestCountedTable() : CCountedRecordTable(K) { CreateEmptyFileBlock(K); SetKeyBase(K); }
    ~CTestCountedTable() override { RemoveAll(); }
    using CDataHeader::BlockCopy;
    // Loads the block word by word (the block is checked before and after).
    void Serialize(CDataArchive& archive) override {
        uint32_t* words = reinterpret_cast<uint32_t*>(m_pyFileBlock);
        for (uint32_t i = 0; archive.IsLoading() && i < m_uFileBlockSize / 4; ++i) {
            archive >> words[i];
        }
    }
    BOOL Put(const BlockCopy& copy) { return RestoreBlock(copy) ? TRUE : FALSE; }
    BlockCopy Hold() { return CopyBlock(); }
};

// A record of size bytes (a multiple of 4, at least 20) whose first payload
// word is `tag`.
Bytes recordOf(uint32_t size, uint32_t tag) {
    ByteWriter writer;
    writer.words({size, 0, 0, 0, tag});
    writer.zeros(size - writer.bytes.size());
    return writer.bytes;
}

uint32_t tagOf(const DataHeader* record) { return reinterpret_cast<const uint32_t*>(record)[4]; }

class CountedRecordTableIndex : public datafile::DataFileTest {
protected:
    // The index holds every record of the block, once, at its offset, in
    // key order; each key is found where the walk finds it, and keys the
    // block lacks are not found.
    static void expectIndexMatchesBlock(CTestCountedTable& table, const std::vector<uint32_t>& absent = {}) {
        std::map<uint32_t, uint32_t> walked;
        for (DataHeader* one = table.GetFirstBlockRecord(); one != nullptr; one = table.GetNextBlockRecord(one)) {
            walked.emplace(one->dwKey, static_cast<uint32_t>(reinterpret_cast<unsigned char*>(one) -
                                                             table.GetFileBlock()));
        }
        EXPECT_EQ(static_cast<int>(walked.size()), table.GetCount());
        for (const auto& one : walked) {
            const DataHeader* found = table.GetObjectByKey(one.first);
            ASSERT_NE(nullptr, found) << std::hex << one.first;
            EXPECT_EQ(table.GetFileBlock() + one.second, reinterpret_cast<const unsigned char*>(found));
        }
        for (uint32_t key : absent) {
            EXPECT_EQ(nullptr, table.GetObjectByKey(key)) << std::hex << key;
        }
        // Lookups rebuild an index left out of step: it is in step now.
        ASSERT_TRUE(table.IsIndexComplete());
        ASSERT_EQ(walked.size(), table.GetIndex().size());
        size_t i = 0;
        for (const auto& one : walked) {
            EXPECT_EQ(one.first, table.GetIndex()[i].dwKey);
            EXPECT_EQ(one.second, table.GetIndex()[i].dwOffset);
            ++i;
        }
        std::string reason;
        EXPECT_TRUE(CDataHeader::ValidateRecordBlock(table.GetFileBlock(), table.GetFileBlockSize(), 16, &reason))
            << reason;
    }

    std::string dataFileWith(const Bytes& block) {
        ByteWriter file;
        file.words({28, DATA_FILE_KEY_REMOTE, 28, 16, 1, 0x0C043500u, 0});
        file.words({16, K, 16, static_cast<uint32_t>(block.size())});
        file.raw(block);
        return fileWith(file.bytes);
    }
};

TEST_F(CountedRecordTableIndex, AppendsAreIndexedAsTheyComeAndTheRoomGrowsGeometrically) {
    CTestCountedTable table;
    int roomChanges = 0;
    uint32_t room = table.GetFileBlockRoom();
    const int count = 5000;
    for (int i = 0; i < count; ++i) {
        // Sizes as console records have: 128 bytes and 36 per device.
        Bytes record = recordOf(128 + 36 * (i % 3), static_cast<uint32_t>(i));
        const uint32_t key = table.Add(reinterpret_cast<DataHeader*>(record.data()), DATA_KEY_NEXT, nullptr);
        ASSERT_EQ(K + 1 + i, key);
        // In step after every add, without a rebuild: the append itself
        // kept the index.
        ASSERT_TRUE(table.IsIndexComplete()) << i;
        ASSERT_EQ(static_cast<uint32_t>(i + 1), table.GetIndexCount());
        ASSERT_GE(table.GetFileBlockRoom(), table.GetFileBlockSize());
        if (table.GetFileBlockRoom() != room) {
            room = table.GetFileBlockRoom();
            ++roomChanges;
        }
    }
    // Doubling from 20 bytes to about 800 kB: some 16 growths, not 5,000.
    EXPECT_LE(roomChanges, 24);
    expectIndexMatchesBlock(table, {K, K + count + 1, 0xFFFFFFF0u});
    for (int i = 0; i < count; i += 997) {
        EXPECT_EQ(static_cast<uint32_t>(i), tagOf(table.GetObjectByKey(K + 1 + i)));
    }
    // The block holds its records and nothing of the room.
    EXPECT_EQ(static_cast<uint32_t>(count), datafile::wordAt(datafile::blockBytes(table), 16));
}

// Each step changes the block one way; the index follows it, and lookups
// give the records as a plain model of the block holds them.
TEST_F(CountedRecordTableIndex, EveryChangeOfTheBlockKeepsTheIndexInStep) {
    CTestCountedTable table;
    std::map<uint32_t, uint32_t> tags;  // key -> tag of the record held
    std::vector<uint32_t> gone;
    std::mt19937 random(42);
    uint32_t nextTag = 1;
    const auto add = [&](uint32_t key, uint32_t size) {
        Bytes record = recordOf(size, nextTag);
        BOOL replaced = FALSE;
        const uint32_t used = table.Add(reinterpret_cast<DataHeader*>(record.data()), key, &replaced);
        ASSERT_NE(0u, used);
        EXPECT_EQ(tags.count(used) != 0, replaced != FALSE);
        tags[used] = nextTag++;
        gone.erase(std::remove(gone.begin(), gone.end(), used), gone.end());
    };
    for (int i = 0; i < 40; ++i) {
        ASSERT_NO_FATAL_FAILURE(add(DATA_KEY_NEXT, 128));
    }
    for (int round = 0; round < 1500; ++round) {
        SCOPED_TRACE(round);
        const uint32_t pick = K + 1 + random() % (table.GetLastKey() - K);
        switch (random() % 6) {
        case 0:  // appended under the next key
            ASSERT_NO_FATAL_FAILURE(add(DATA_KEY_NEXT, 128));
            break;
        case 1:  // a key below the greatest: inserted in key order
            if (tags.count(pick) == 0) {
                ASSERT_NO_FATAL_FAILURE(add(pick, 128 + 36 * (random() % 3)));
            }
            break;
        case 2:  // a record grows by a device sub-record
        case 3:  // ... or shrinks, or keeps its size
            if (tags.count(pick) != 0) {
                const uint32_t size = table.GetObjectByKey(pick)->dwSize;
                const uint32_t resized = random() % 3 == 0 ? size : (random() % 2 == 0 ? size + 36 : 128);
                ASSERT_NO_FATAL_FAILURE(add(pick, resized));
            }
            break;
        default:  // cut out
            if (tags.count(pick) != 0) {
                ASSERT_TRUE(table.Remove(pick));
                tags.erase(pick);
                gone.push_back(pick);
            } else {
                EXPECT_FALSE(table.Remove(pick));
            }
            break;
        }
        ASSERT_TRUE(table.IsIndexComplete()) << "out of step without a whole-block change";
        if (round % 50 == 0) {
            ASSERT_NO_FATAL_FAILURE(expectIndexMatchesBlock(table, gone));
        }
    }
    ASSERT_NO_FATAL_FAILURE(expectIndexMatchesBlock(table, gone));
    for (const auto& one : tags) {
        ASSERT_NE(nullptr, table.GetObjectByKey(one.first));
        EXPECT_EQ(one.second, tagOf(table.GetObjectByKey(one.first)));
    }
}

// Whole-block changes (a reload, a block put back, a resize) leave the
// index out of step; the next lookup rebuilds it, and misses stay right.
TEST_F(CountedRecordTableIndex, AReloadedOrReplacedBlockIsIndexedAgain) {
    // A stored block with keys out of order and records of three sizes.
    const Bytes stored = datafile::recordBlock(
        K, {datafile::record(128, K + 7, {70}), datafile::record(164, K + 2, {20}), datafile::record(200, K + 9, {90}),
            datafile::record(128, K + 4, {40})});
    CTestCountedTable table;
    ASSERT_TRUE(table.ReadFileBlock(dataFileWith(stored).c_str(), K)) << ::testing::PrintToString(loggedAt(APPLOG_ERROR));
    EXPECT_EQ(4u, table.GetIndexCount());
    ASSERT_NO_FATAL_FAILURE(expectIndexMatchesBlock(table, {K + 1, K + 3, K + 8, K + 10}));
    EXPECT_EQ(90u, tagOf(table.GetObjectByKey(K + 9)));
    EXPECT_EQ(K + 9, table.GetLastKey());

    // A new key is the greatest: appended after the last record.
    const CTestCountedTable::BlockCopy before = table.Hold();
    Bytes record = recordOf(128, 100);
    ASSERT_EQ(K + 10, table.Add(reinterpret_cast<DataHeader*>(record.data()), DATA_KEY_NEXT, nullptr));
    ASSERT_NO_FATAL_FAILURE(expectIndexMatchesBlock(table));
    EXPECT_EQ(stored.size() + 128, table.GetFileBlockSize());
    EXPECT_EQ(100u, datafile::wordAt(datafile::blockBytes(table), stored.size() + 16));

    // Put back as it was: the appended record is gone again.
    ASSERT_TRUE(table.Put(before));
    ASSERT_NO_FATAL_FAILURE(expectIndexMatchesBlock(table, {K + 10}));
    EXPECT_EQ(stored, datafile::blockBytes(table));

    // Widened records (as a layout update does): every offset moves.
    ASSERT_TRUE(table.ResizeFileBlock(20, 240, 4));
    ASSERT_NO_FATAL_FAILURE(expectIndexMatchesBlock(table, {K + 10}));
    EXPECT_EQ(40u, tagOf(table.GetObjectByKey(K + 4)));

    // A file whose block cannot be read leaves the empty block.
    ASSERT_FALSE(table.ReadFileBlock(dir.file("missing.dat").c_str(), K));
    EXPECT_EQ(0, table.GetCount());
    ASSERT_NO_FATAL_FAILURE(expectIndexMatchesBlock(table, {K + 2, K + 4, K + 7, K + 9}));
}

}  // namespace
