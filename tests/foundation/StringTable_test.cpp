#include "foundation/StringTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "foundation/BinaryFile.h"
#include "foundation/DataFileFixtures.h"
#include "foundation/SavedStrings.h"

namespace {

using datafile::Bytes;
using datafile::ByteWriter;

const uint32_t S = STRING_TABLE_KEY;

class StringTableTest : public datafile::DataFileTest {
protected:
    // A data file with the given blocks (key, bytes) in order.
    std::string dataFile(const std::vector<std::pair<uint32_t, Bytes>>& blocks, const std::string& name = "in.dat") {
        ByteWriter file;
        const uint32_t n = static_cast<uint32_t>(blocks.size());
        file.words({28, DATA_FILE_KEY_USER, 28, 16 * n, n, 0x0C043500u, 0});
        uint32_t offset = 16 * n;
        for (const auto& block : blocks) {
            file.words({16, block.first, offset, static_cast<uint32_t>(block.second.size())});
            offset += static_cast<uint32_t>(block.second.size());
        }
        for (const auto& block : blocks) {
            file.raw(block.second);
        }
        return fileWith(file.bytes, name);
    }

    // A table read from a file that has no string block: packed and empty.
    void readEmpty(CStringTable& table) {
        const std::string path = dataFile({{0xA2000000u, datafile::recordBlock(0xA2000000u, {})}}, "nostrings.dat");
        ASSERT_TRUE(table.ReadFileBlock(path.c_str(), S));
    }

    static std::string text(CStringTable& table, uint32_t key) {
        std::string out;
        EXPECT_TRUE(table.GetStringByKey(key, out)) << std::hex << key;
        return out;
    }

    // Every byte between a string's length and its padded length is zero.
    static void expectZeroPadding(const CStringTable& table) {
        for (DataHeader* one = table.GetFirstBlockRecord(); one != nullptr; one = table.GetNextBlockRecord(one)) {
            const unsigned char* bytes = reinterpret_cast<unsigned char*>(one) + 16;
            ASSERT_LE(one->dwOffset, one->dwTotalSize);
            EXPECT_EQ(0u, one->dwTotalSize % 4);
            EXPECT_LT(one->dwTotalSize - one->dwOffset, 4u);
            for (uint32_t i = one->dwOffset; i < one->dwTotalSize; ++i) {
                EXPECT_EQ(0, bytes[i]) << "key " << std::hex << one->dwKey << " byte " << i;
            }
        }
    }
};

// ------------------------------------------------------------ layout

// The block after adding "UPS" and a six-character text to a table read
// from a file without strings, as bytes.
Bytes upsBlock() {
    return ByteWriter()
        .words({20, S, 20, 20 + 24, 2})
        .words({16, S + 1, 4, 4})
        .raw("UPS", 4)
        .words({16, S + 2, 7, 8})
        .raw("Gridwd", 7)
        .zeros(1)
        .bytes;
}

TEST_F(StringTableTest, TextsAreStoredPaddedAsTheFilesHoldThem) {
    CStringTable table;
    readEmpty(table);
    EXPECT_EQ(ByteWriter().words({20, S, 20, 0, 0}).bytes, datafile::blockBytes(table));
    EXPECT_EQ(S + 1, table.AddString("UPS", DATA_KEY_NEXT));
    EXPECT_EQ(S + 2, table.AddString("Gridwd", DATA_KEY_NEXT));
    EXPECT_EQ(upsBlock(), datafile::blockBytes(table));

    // Packing the same texts from list mode gives the same block.
    CStringTable list;
    list.SetKeyBase(S);
    EXPECT_EQ(S + 1, list.AddString("UPS", DATA_KEY_NEXT));
    EXPECT_EQ(S + 2, list.AddString("Gridwd", DATA_KEY_NEXT));
    EXPECT_EQ(2, list.GetCount());
    EXPECT_EQ(S + 1, list.GetKeyByString("UPS"));
    ASSERT_TRUE(list.CreateFileBlock(S));
    EXPECT_EQ(0, list.GetCount());
    EXPECT_EQ(upsBlock(), datafile::blockBytes(list));
}

TEST_F(StringTableTest, BlockReadsBackFromItsBytes) {
    CStringTable table;
    ASSERT_TRUE(table.ReadFileBlock(dataFile({{S, upsBlock()}}).c_str(), S));
    EXPECT_EQ(upsBlock(), datafile::blockBytes(table));
    EXPECT_EQ(2u, table.GetStringCount());
    EXPECT_EQ("UPS", text(table, S + 1));
    EXPECT_EQ("Gridwd", text(table, S + 2));
    EXPECT_EQ(S + 2, table.GetKeyByString("Gridwd"));
    EXPECT_EQ(S + 3, table.AddString("third", DATA_KEY_NEXT));
}

TEST_F(StringTableTest, LookupsReportLengthsAndBuffers) {
    CStringTable table;
    readEmpty(table);
    const uint32_t key = table.AddString("Gridwd", DATA_KEY_NEXT);

    unsigned char* bytes = nullptr;
    uint32_t length = 0;
    ASSERT_TRUE(table.GetBytePtrByKey(key, &bytes, &length));
    EXPECT_EQ(7u, length);
    EXPECT_EQ(0, std::memcmp(bytes, "Gridwd", 7));
    ASSERT_TRUE(table.GetStringPtrByKey(key, &bytes, &length));
    EXPECT_EQ(6u, length);

    unsigned char buffer[16];
    std::memset(buffer, 0xEE, sizeof(buffer));
    length = 7;  // below the padded length 8
    EXPECT_FALSE(table.GetStringByKey(key, buffer, &length));
    EXPECT_EQ(7u, length);
    EXPECT_EQ(0xEE, buffer[0]);
    length = 8;
    EXPECT_TRUE(table.GetStringByKey(key, buffer, &length));
    EXPECT_EQ(7u, length);
    EXPECT_STREQ("Gridwd", reinterpret_cast<char*>(buffer));
    EXPECT_EQ(0xEE, buffer[8]);

    length = 99;
    EXPECT_FALSE(table.GetStringByKey(S + 50, buffer, &length));
    EXPECT_EQ(99u, length);
    std::string out = "old";
    EXPECT_FALSE(table.GetStringByKey(S + 50, out));
    EXPECT_EQ("", out);
    EXPECT_FALSE(table.GetBytePtrByKey(S + 50, &bytes, &length));

    // Texts longer than any fixed buffer come back whole.
    const std::string longText(300, 'x');
    const uint32_t longKey = table.AddString(longText.c_str(), DATA_KEY_NEXT);
    EXPECT_EQ(longText, text(table, longKey));
}

// ------------------------------------------------------------ key rules

TEST_F(StringTableTest, EqualStringsShareOneKeyInBothModes) {
    for (bool packed : {false, true}) {
        SCOPED_TRACE(packed ? "packed" : "list");
        CStringTable table;
        if (packed) {
            readEmpty(table);
        } else {
            table.SetKeyBase(S);
        }
        const uint32_t key = table.AddString("community", DATA_KEY_NEXT);
        EXPECT_EQ(S + 1, key);
        EXPECT_EQ(key, table.AddString("community", DATA_KEY_NEXT));
        EXPECT_EQ(key, table.AddString("community and more", 9, DATA_KEY_NEXT));
        EXPECT_EQ(1u, table.GetStringCount());
        EXPECT_EQ(key, table.GetKeyByString("community"));
        EXPECT_EQ(0u, table.GetKeyByString("communit"));
        EXPECT_EQ(0u, table.GetKeyByString("community2"));
    }
}

// Octet strings may hold NULs: they are told apart by length and bytes,
// not compared as C texts.
TEST_F(StringTableTest, ByteStringsWithNulsAreNotTheirPrefixes) {
    for (bool packed : {false, true}) {
        SCOPED_TRACE(packed ? "packed" : "list");
        CStringTable table;
        if (packed) {
            readEmpty(table);
        } else {
            table.SetKeyBase(S);
        }
        const unsigned char octets[] = {'a', 'b', 0, 'c'};
        const uint32_t withNul = table.AddBytes(octets, 4, DATA_KEY_NEXT);
        const uint32_t plain = table.AddString("ab", DATA_KEY_NEXT);  // 'a' 'b' NUL
        const uint32_t cut = table.AddBytes(octets, 2, DATA_KEY_NEXT);  // 'a' 'b'
        const uint32_t viaLength = table.AddString(reinterpret_cast<const char*>(octets), 4, DATA_KEY_NEXT);
        EXPECT_NE(0u, withNul);
        EXPECT_NE(withNul, plain);
        EXPECT_NE(withNul, cut);
        EXPECT_NE(plain, cut);
        EXPECT_NE(withNul, viaLength);  // five bytes: a b NUL c NUL
        EXPECT_EQ(4u, table.GetStringCount());
        EXPECT_EQ(plain, table.GetKeyByString("ab"));
        EXPECT_EQ(viaLength, table.GetKeyByString(std::string("ab\0c", 4)));

        unsigned char* bytes = nullptr;
        uint32_t length = 0;
        ASSERT_TRUE(table.GetBytePtrByKey(withNul, &bytes, &length));
        EXPECT_EQ(4u, length);
        EXPECT_EQ(0, std::memcmp(bytes, octets, 4));
        EXPECT_EQ(std::string("ab\0c", 4), text(table, viaLength));
    }
}

TEST_F(StringTableTest, ExplicitKeys) {
    // List mode: a key the list holds is refused; explicit keys keep the
    // list in key order and next keys skip them.
    CStringTable list;
    list.SetKeyBase(S);
    EXPECT_EQ(S + 2, list.AddString("two", S + 2));
    EXPECT_EQ(0u, list.AddString("again", S + 2));
    EXPECT_EQ(S + 1, list.AddString("one", DATA_KEY_NEXT));
    EXPECT_EQ(S + 3, list.AddString("three", DATA_KEY_NEXT));
    EXPECT_EQ(S + 9, list.AddString("nine", S + 9));
    EXPECT_EQ(S + 5, list.AddString("five", S + 5));
    EXPECT_EQ(0u, list.AddString("zero", 0));
    EXPECT_EQ(0u, list.AddBytes(nullptr, 3, DATA_KEY_NEXT));
    EXPECT_EQ(0u, list.AddBytes(reinterpret_cast<const unsigned char*>("x"), 0, DATA_KEY_NEXT));
    std::vector<uint32_t> order;
    for (int i = 0; i < list.GetCount(); ++i) {
        order.push_back(list.GetAt(i)->dwKey);
    }
    EXPECT_EQ((std::vector<uint32_t>{S + 2, S + 1, S + 3, S + 5, S + 9}), order);
    EXPECT_EQ("two", text(list, S + 2));

    // Packed: an explicit key the block holds is replaced, the count stays.
    CStringTable packed;
    readEmpty(packed);
    EXPECT_EQ(S + 1, packed.AddString("first", DATA_KEY_NEXT));
    EXPECT_EQ(S + 2, packed.AddString("second", DATA_KEY_NEXT));
    EXPECT_EQ(S + 1, packed.AddString("a much longer first text", S + 1));
    EXPECT_EQ(2u, packed.GetStringCount());
    EXPECT_EQ("a much longer first text", text(packed, S + 1));
    EXPECT_EQ("second", text(packed, S + 2));
    std::string reason;
    EXPECT_TRUE(packed.ValidateFileBlock(packed.GetFileBlock(), packed.GetFileBlockSize(), &reason)) << reason;

    // Records that are not strings cannot enter through the base's Add.
    DataHeader foreign = {16, 0, 0, 0};
    EXPECT_EQ(0u, packed.Add(&foreign, S + 7, nullptr));
    EXPECT_EQ(0u, list.Add(&foreign, S + 7, nullptr));
    EXPECT_EQ(2u, packed.GetStringCount());
}

TEST_F(StringTableTest, AFileWithoutStringsStartsAnEmptyBlock) {
    CStringTable table;
    readEmpty(table);
    EXPECT_TRUE(table.IsFileBlockActive());
    EXPECT_EQ(20u, table.GetFileBlockSize());
    EXPECT_EQ(S + 1, table.AddString("first", DATA_KEY_NEXT));

    CStringTable missing;
    EXPECT_TRUE(missing.ReadFileBlock(dir.file("absent.dat").c_str(), S));
    EXPECT_EQ(ByteWriter().words({20, S, 20, 0, 0}).bytes, datafile::blockBytes(missing));
    EXPECT_EQ(S + 1, missing.AddString("first", DATA_KEY_NEXT));
}

// Reading again from a file that lacks the string block must not reset the
// keys below strings the table still holds.
TEST_F(StringTableTest, RereadingAFileWithoutStringsKeepsKeysAboveHeldOnes) {
    CStringTable table;
    ASSERT_TRUE(table.ReadFileBlock(dataFile({{S, upsBlock()}}, "with.dat").c_str(), S));
    ASSERT_EQ(S + 2, table.GetLastKey());

    const std::string without = dataFile({{0xA2000000u, datafile::recordBlock(0xA2000000u, {})}}, "without.dat");
    EXPECT_TRUE(table.ReadFileBlock(without.c_str(), S));
    EXPECT_EQ(upsBlock(), datafile::blockBytes(table));
    const uint32_t key = table.AddString("new text", DATA_KEY_NEXT);
    EXPECT_EQ(S + 3, key);
    EXPECT_EQ("UPS", text(table, S + 1));
    EXPECT_EQ("Gridwd", text(table, S + 2));

    // The same with strings still in list mode: they are packed and kept.
    CStringTable list;
    list.SetKeyBase(S);
    ASSERT_EQ(S + 1, list.AddString("kept", DATA_KEY_NEXT));
    list.SetKeyBase(S);
    EXPECT_TRUE(list.ReadFileBlock(without.c_str(), S));
    EXPECT_TRUE(list.IsFileBlockActive());
    EXPECT_EQ(S + 2, list.AddString("later", DATA_KEY_NEXT));
    EXPECT_EQ("kept", text(list, S + 1));
}

TEST_F(StringTableTest, CreateFileBlockKeepsPackedStrings) {
    CStringTable table;
    ASSERT_TRUE(table.ReadFileBlock(dataFile({{S, upsBlock()}}).c_str(), S));
    EXPECT_TRUE(table.CreateFileBlock(S));
    EXPECT_EQ(upsBlock(), datafile::blockBytes(table));

    CStringTable none;
    EXPECT_FALSE(none.CreateFileBlock(S));
    EXPECT_FALSE(none.IsFileBlockActive());
}

TEST_F(StringTableTest, RemovingAStringKeepsTheBlockConsistent) {
    CStringTable table;
    ASSERT_TRUE(table.ReadFileBlock(dataFile({{S, upsBlock()}}).c_str(), S));
    EXPECT_TRUE(table.Remove(S + 1));
    EXPECT_FALSE(table.Remove(S + 1));
    EXPECT_EQ(1u, table.GetStringCount());
    std::string reason;
    EXPECT_TRUE(table.ValidateFileBlock(table.GetFileBlock(), table.GetFileBlockSize(), &reason)) << reason;
    EXPECT_FALSE(table.GetBytePtrByKey(S + 1, nullptr, nullptr));
    EXPECT_EQ("Gridwd", text(table, S + 2));
}

TEST_F(StringTableTest, PaddingStaysZeroThroughAddsAndReplacements) {
    CStringTable table;
    readEmpty(table);
    uint32_t seed = 12345;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFFu;
    };
    for (int i = 0; i < 300; ++i) {
        std::string value(1 + next() % 23, static_cast<char>('A' + next() % 26));
        value[0] = static_cast<char>('a' + i % 26);
        if (next() % 3 == 0) {
            // Replace an existing key with a text of another length.
            const uint32_t key = S + 1 + next() % 40;
            table.AddBytes(reinterpret_cast<const unsigned char*>(value.data()), static_cast<uint32_t>(value.size()),
                           key);
        } else {
            table.AddString(value.c_str(), DATA_KEY_NEXT);
        }
    }
    expectZeroPadding(table);
    std::string reason;
    EXPECT_TRUE(table.ValidateFileBlock(table.GetFileBlock(), table.GetFileBlockSize(), &reason)) << reason;
    EXPECT_EQ(table.CountBlockRecords(), table.GetStringCount());
}

// A copy of the listed strings, as a save of only the referenced strings
// makes it: same keys and bytes, the original untouched until it takes the
// copy; keys handed out before are never handed out again.
TEST_F(StringTableTest, CopiesOfListedStringsAndTakingThemBack) {
    CStringTable table;
    readEmpty(table);
    for (const char* one : {"alpha", "beta", "gamma", "delta"}) {
        table.AddString(one, DATA_KEY_NEXT);
    }
    const Bytes original = datafile::blockBytes(table);

    CStringTable copy;
    table.CopyStrings({S + 3, S + 1, S + 1, S + 99, 0}, copy);
    EXPECT_EQ(original, datafile::blockBytes(table));
    EXPECT_EQ(ByteWriter()
                  .words({20, S, 20, 2 * (16 + 8), 2})
                  .words({16, S + 1, 6, 8})
                  .raw("alpha", 6)
                  .zeros(2)
                  .words({16, S + 3, 6, 8})
                  .raw("gamma", 6)
                  .zeros(2)
                  .bytes,
              datafile::blockBytes(copy));

    CStringTable none;
    table.CopyStrings({}, none);
    EXPECT_EQ(ByteWriter().words({20, S, 20, 0, 0}).bytes, datafile::blockBytes(none)) << "an empty block, not none";

    table.TakeStrings(copy);
    EXPECT_EQ(2u, table.GetStringCount());
    EXPECT_EQ("gamma", text(table, S + 3));
    EXPECT_FALSE(table.GetBytePtrByKey(S + 2, nullptr, nullptr));
    EXPECT_EQ(S + 3, table.GetKeyByString("gamma"));
    EXPECT_EQ(S + 5, table.AddString("beta", DATA_KEY_NEXT)) << "a dropped string's key is not reused";
    std::string reason;
    EXPECT_TRUE(table.ValidateFileBlock(table.GetFileBlock(), table.GetFileBlockSize(), &reason)) << reason;
}

// A save of only the strings records name: the block holds the named
// strings and those stored since the last commit (a record meant to name
// one may not be in place yet), the table is untouched until the commit,
// and then holds what the block holds; a new string never takes a dropped
// string's key.
TEST_F(StringTableTest, SavedStringsAreTheNamedAndTheRecentOnes) {
    CStringTable table;
    readEmpty(table);
    for (const char* one : {"alpha", "beta", "gamma", "delta"}) {
        table.AddString(one, DATA_KEY_NEXT);
    }
    EXPECT_EQ((std::set<uint32_t>{S + 1, S + 2, S + 3, S + 4}), table.GetRecentKeys());
    {
        CSavedStrings all(table);
        all.Keys() = {S + 1, S + 2, S + 3, S + 4};
        all.Commit();
    }
    EXPECT_TRUE(table.GetRecentKeys().empty()) << "a commit forgets what was stored before it";
    EXPECT_EQ(4u, table.GetStringCount());

    // Stored since: a new text, a text shared with a held string, and one
    // stored and taken back.
    EXPECT_EQ(S + 5, table.AddString("epsilon", DATA_KEY_NEXT));
    EXPECT_EQ(S + 3, table.AddString("gamma", DATA_KEY_NEXT));
    EXPECT_EQ(S + 6, table.AddString("zeta", DATA_KEY_NEXT));
    ASSERT_TRUE(table.Remove(S + 6));
    EXPECT_EQ((std::set<uint32_t>{S + 3, S + 5}), table.GetRecentKeys());

    const Bytes before = datafile::blockBytes(table);
    CSavedStrings saved(table);
    saved.Keys().push_back(S + 2);
    saved.Keys().push_back(0);
    saved.Keys().push_back(S + 99);
    CStringTable* block = saved.Block();
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(ByteWriter()
                  .words({20, S, 20, 3 * (16 + 8), 3})
                  .words({16, S + 2, 5, 8})
                  .raw("beta", 5)
                  .zeros(3)
                  .words({16, S + 3, 6, 8})
                  .raw("gamma", 6)
                  .zeros(2)
                  .words({16, S + 5, 8, 8})
                  .raw("epsilon", 8)
                  .bytes,
              datafile::blockBytes(*block));
    EXPECT_EQ(before, datafile::blockBytes(table)) << "nothing changes before the commit";

    saved.Commit();
    EXPECT_EQ(3u, table.GetStringCount());
    EXPECT_EQ("beta", text(table, S + 2));
    EXPECT_EQ("epsilon", text(table, S + 5));
    EXPECT_FALSE(table.GetBytePtrByKey(S + 1, nullptr, nullptr));
    EXPECT_FALSE(table.GetBytePtrByKey(S + 4, nullptr, nullptr));
    EXPECT_TRUE(table.GetRecentKeys().empty());
    saved.Commit();
    EXPECT_EQ(3u, table.GetStringCount()) << "a second commit changes nothing";
    EXPECT_EQ(S + 7, table.AddString("alpha", DATA_KEY_NEXT)) << "no key is handed out twice";
    std::string reason;
    EXPECT_TRUE(table.ValidateFileBlock(table.GetFileBlock(), table.GetFileBlockSize(), &reason)) << reason;
}

// A kept string put back after a save dropped it takes its old key again,
// so the block is byte for byte what it was; held bytes are named by their
// key; a key another string took gives the kept bytes a key of their own;
// a kept key without bytes stays what it was.
TEST_F(StringTableTest, AKeptStringComesBackUnderItsKey) {
    CStringTable table;
    readEmpty(table);
    const std::string withNul("ke\0pd", 6);
    for (const std::string& one : {std::string("alpha"), withNul, std::string("gamma")}) {
        table.AddString(one.data(), static_cast<uint32_t>(one.size()), DATA_KEY_NEXT);
    }
    const Bytes all = datafile::blockBytes(table);
    const auto saveNamed = [&table](const std::vector<uint32_t>& keys) {
        CSavedStrings saved(table);
        saved.Keys() = keys;
        saved.Commit();
    };
    saveNamed({S + 1, S + 2, S + 3});
    const KeptString kept = table.Keep(S + 2);
    EXPECT_EQ(S + 2, kept.key);
    EXPECT_EQ(withNul.size() + 1, kept.bytes.size()) << "the bytes as stored, NULs and all";
    saveNamed({S + 1, S + 3});
    ASSERT_FALSE(table.GetBytePtrByKey(S + 2, nullptr, nullptr));

    EXPECT_EQ(S + 2, table.PutBack(kept));
    EXPECT_EQ(all, datafile::blockBytes(table));
    EXPECT_EQ(withNul, text(table, S + 2));
    EXPECT_EQ(S + 2, table.PutBack(kept)) << "held bytes: the same key";
    EXPECT_EQ(3u, table.GetStringCount());

    const KeptString alpha = table.Keep(S + 1);
    ASSERT_TRUE(table.Remove(S + 1));
    EXPECT_EQ(S + 1, table.AddBytes(reinterpret_cast<const unsigned char*>("other"), 6, S + 1));
    EXPECT_EQ(S + 4, table.PutBack(alpha)) << "its key holds other bytes";
    EXPECT_EQ("alpha", text(table, S + 4));
    EXPECT_EQ(S + 4, table.PutBack(alpha));

    const KeptString absent = table.Keep(S + 99);
    EXPECT_TRUE(absent.bytes.empty());
    EXPECT_EQ(S + 99, table.PutBack(absent));
    EXPECT_EQ(0u, table.PutBack(table.Keep(0)));
    EXPECT_EQ(4u, table.GetStringCount()) << "nothing stored for those";
    std::string reason;
    EXPECT_TRUE(table.ValidateFileBlock(table.GetFileBlock(), table.GetFileBlockSize(), &reason)) << reason;
}

}  // namespace
