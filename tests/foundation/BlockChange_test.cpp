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

// A saved text comes back under its own key while that key is free (so a
// file that dropped it holds it again where it was), shares the key of its
// own bytes, and takes another key only where another text holds its own;
// a string it adds during a change goes again when the change is taken
// back.
TEST(BlockChange, ASavedTextComesBackUnderItsOwnKeyWhereThatIsFree) {
    struct Case {
        const char* name;
        bool removed;           // the string went (a save dropped it)
        const char* heldThere;  // another text took its key ("" none)
        bool keySame;
    };
    const std::vector<Case> cases = {
        {"still held", false, "", true},
        {"dropped, the key free", true, "", true},
        {"dropped, another text under the key", true, "other", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NamedTexts data;
        // Bytes after a NUL belong to the text as stored.
        const char stored[] = {'a', 'b', '\0', 'c'};
        const uint32_t key = data.strings.AddString(stored, sizeof(stored), DATA_KEY_NEXT);
        ASSERT_NE(0u, key);
        const SavedText saved = SavedText::Of(data.strings, key);
        ASSERT_EQ(saved.bytes.size(), sizeof(stored) + 1);
        if (c.removed) {
            ASSERT_TRUE(data.strings.Remove(key));
        }
        if (c.heldThere[0] != '\0') {
            ASSERT_EQ(key, data.strings.AddString(c.heldThere, key));
        }
        CBlockChange change;
        change.Begin(data.table, &data.strings);
        const uint32_t back = change.PutBack(data.strings, saved);
        ASSERT_NE(back, DATA_KEY_NEXT);
        EXPECT_EQ(back == key, c.keySame);
        EXPECT_EQ(SavedText::Of(data.strings, back).bytes, saved.bytes);
        change.Revert();
        EXPECT_EQ(data.holds(back), !c.removed) << "a string the put-back added goes with the change";
    }
    // No text, and a key whose text was missing: kept only while free.
    NamedTexts data;
    CBlockChange change;
    EXPECT_EQ(change.PutBack(data.strings, SavedText::Of(data.strings, 0)), 0u);
    EXPECT_EQ(change.PutBack(data.strings, SavedText::Of(data.strings, 0x777)), 0x777u);
    EXPECT_EQ(change.PutBack(data.strings, SavedText{data.heldKey, {}}), 0u);
}

}  // namespace
