#include "foundation/BlockChange.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/DataFileFixtures.h"
#include "foundation/StringTable.h"

namespace {

using datafile::Bytes;
using datafile::CRecordTable;
using datafile::record;
using datafile::recordBlock;

const uint32_t K = 0xA8000000u;

// A table whose records name a text by their first payload word, as the
// engine's records do, and the string table beside it, holding "held".
struct NamedTexts {
    CRecordTable table;
    CStringTable strings;
    uint32_t heldKey = 0;

    NamedTexts() {
        heldKey = strings.AddString("held", 4, DATA_KEY_NEXT);
        table.SetBlock(recordBlock(K, {record(24, K + 1, {heldKey, 7})}));
    }
    static uint32_t& textWord(DataHeader* one) { return reinterpret_cast<uint32_t*>(one)[4]; }
    Bytes bytes() const { return datafile::blockBytes(table); }
    bool holds(uint32_t key) {
        std::string text;
        return strings.GetStringByKey(key, text) != FALSE;
    }
};

// What a change leaves when its save fails: the bytes of a block of
// unchanged size and the strings the change added are taken back together;
// a block whose size changed keeps its bytes, and so the strings its
// records may name. A saved change keeps everything.
TEST(BlockChange, AFailedSaveTakesBackTheNewStringsOnlyWithTheBytes) {
    struct Case {
        const char* name;
        const char* text;   // stored by the change and named by record 1
        bool grow;          // the change also adds a record naming the text
        bool saved;
        bool finishAnswer;
        bool bytesPutBack;  // the block is as it was before the change
        bool textKept;
    };
    const std::vector<Case> cases = {
        {"saved", "new text", false, true, true, false, true},
        {"saved, block grown", "new text", true, true, true, false, true},
        {"not saved", "new text", false, false, false, true, false},
        {"not saved, block grown", "new text", true, false, false, false, true},
        {"not saved, a text held before", "held", false, false, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NamedTexts data;
        ASSERT_NE(0u, data.heldKey);
        ASSERT_NE(nullptr, data.table.GetObjectByKey(K + 1));
        const Bytes before = data.bytes();

        CBlockChange change;
        change.Begin(data.table, &data.strings);
        const uint32_t key = change.AddString(data.strings, c.text, static_cast<uint32_t>(std::string(c.text).size()));
        ASSERT_NE(0u, key);
        NamedTexts::textWord(data.table.GetObjectByKey(K + 1)) = key;
        reinterpret_cast<uint32_t*>(data.table.GetObjectByKey(K + 1))[5] = 8;
        if (c.grow) {
            Bytes extra = record(24, 0, {key, 9});
            ASSERT_EQ(K + 2, data.table.Add(reinterpret_cast<DataHeader*>(extra.data()), K + 2, nullptr));
        }
        const Bytes changed = data.bytes();
        ASSERT_TRUE(change.Changed());

        EXPECT_EQ(c.finishAnswer, change.Finish(c.saved));
        EXPECT_FALSE(change.IsActive());
        EXPECT_EQ(c.bytesPutBack ? before : changed, data.bytes());
        EXPECT_EQ(c.textKept, data.holds(key));
        EXPECT_TRUE(data.holds(data.heldKey));
        // Whatever stays, every text a record names is there.
        for (DataHeader* one = data.table.GetFirstBlockRecord(); one != nullptr;
             one = data.table.GetNextBlockRecord(one)) {
            EXPECT_TRUE(data.holds(NamedTexts::textWord(one))) << std::hex << one->dwKey;
        }
    }
}

// A string put back during a change is taken back with the change's bytes
// when the save fails, unless the table held it before.
TEST(BlockChange, AFailedSaveTakesBackAStringPutBack) {
    NamedTexts data;
    const uint32_t dropped = data.strings.AddString("dropped", 7, DATA_KEY_NEXT);
    const KeptString kept = data.strings.Keep(dropped);
    const KeptString held = data.strings.Keep(data.heldKey);
    ASSERT_TRUE(data.strings.Remove(dropped));
    const Bytes before = data.bytes();

    CBlockChange change;
    change.Begin(data.table, &data.strings);
    EXPECT_EQ(dropped, change.PutBack(data.strings, kept));
    EXPECT_EQ(data.heldKey, change.PutBack(data.strings, held));
    NamedTexts::textWord(data.table.GetObjectByKey(K + 1)) = dropped;
    EXPECT_FALSE(change.Finish(false));
    EXPECT_EQ(before, data.bytes());
    EXPECT_FALSE(data.holds(dropped));
    EXPECT_TRUE(data.holds(data.heldKey));
}

}  // namespace
