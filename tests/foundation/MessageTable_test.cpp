/*
 * Tests MessageTable, a map from keys to message texts loaded from a file of "key = value" lines.
 * The reader cuts '#' comments and trims blanks and tabs around key and value. It joins lines
 * ending in a backslash with one blank, turns the escapes "\n" and "\r" into control characters,
 * and keeps the last value for a repeated key. getMessage returns the stored value or the default
 * it was given, and insert adds or replaces an entry. Each parse case gets its own temporary file.
 */
#include "foundation/MessageTable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// A default no file text uses, so getting it back from getMessage means the key is not stored.
const char* const kAbsent = "<absent>";

// A file holding the given text, removed again at scope exit.
class TempTextFile {
public:
    // mkstemp creates a new file from the template and fills in the X's. The descriptor is closed
    // at once, and the text is written through a stream opened on the name mkstemp produced.
    explicit TempTextFile(const std::string& text) {
        char name[] = "/tmp/gw_msgtable_XXXXXX";
        int fd = mkstemp(name);
        path = name;
        if (fd >= 0) {
            close(fd);
        }
        std::ofstream(path, std::ios::binary) << text;
    }
    // The file is removed when the object goes out of scope, after the table built from it has
    // been checked.
    ~TempTextFile() { unlink(path.c_str()); }
    const char* c_str() const { return path.c_str(); }

private:
    std::string path;
};

// expectedSize is the number of distinct keys stored. An expected value of kAbsent means the key
// must not be found.
struct ParseCase {
    const char* name;
    std::string fileText;
    size_t expectedSize;
    std::vector<std::pair<std::string, std::string>> expected;  // kAbsent: not found
};

// A continuation line is plain text even when it contains '=', so "Other" is never a key. A
// backslash at the very end of the file simply ends the value. A line starting with '=' stores the
// empty key.
const std::vector<ParseCase> kParseCases = {
    {"comment cut and last key wins", "Key = a # note\nKey=b\n", 1, {{"Key", "b"}}},
    {"keys are case-sensitive", "Key = v\n", 1, {{"Key", "v"}, {"key", kAbsent}, {"KEY", kAbsent}}},
    {"continuation joins with one blank", "Msg = first \\\n  second\n", 1, {{"Msg", "first second"}}},
    {"continuation over several lines", "Msg = a\\\nb \\\n c\nNext = n\n", 2,
     {{"Msg", "a b c"}, {"Next", "n"}}},
    {"continuation line loses its comment", "Msg = a \\\n b # c\n", 1, {{"Msg", "a b"}}},
    {"continuation stops at end of file", "Msg = end\\", 1, {{"Msg", "end"}}},
    {"continuation line with = is not a new key", "Msg = a\\\nOther = b\n", 1,
     {{"Msg", "a Other = b"}, {"Other", kAbsent}}},
    {"line feed and carriage return escapes", "Msg = one\\ntwo\\rthree\n", 1,
     {{"Msg", std::string("one\ntwo\rthree")}}},
    {"empty value is stored", "key =\n", 1, {{"key", ""}}},
    {"line starting with = uses the empty key", "= v\n", 1, {{"", "v"}}},
    {"only the first = separates", "url = a=b\n", 1, {{"url", "a=b"}}},
    {"lines without = and comments are skipped", "# a = b\nplain text\n\n   \n", 0, {{"a", kAbsent}}},
    {"CRLF line endings", "a = 1\r\nb = 2\r\n", 2, {{"a", "1"}, {"b", "2"}}},
    {"tabs around key and value", "\tkey\t=\tvalue\t\n", 1, {{"key", "value"}}},
    {"empty file", "", 0, {}},
};

TEST(MessageTable, ParsesFileTable) {
    for (const ParseCase& c : kParseCases) {
        SCOPED_TRACE(c.name);
        TempTextFile file(c.fileText);
        MessageTable table(file.c_str());
        // The size check catches keys stored in addition to the ones listed.
        EXPECT_EQ(table.size(), c.expectedSize);
        for (const auto& entry : c.expected) {
            EXPECT_EQ(table.getMessage(entry.first, kAbsent), entry.second) << "key '" << entry.first << "'";
        }
    }
}

// A null path, a missing file and a directory all leave the table empty, without failing the
// construction.
TEST(MessageTable, NullOrUnreadablePathGivesEmptyTable) {
    EXPECT_EQ(MessageTable(nullptr).size(), 0u);
    EXPECT_EQ(MessageTable("/nonexistent/gw/messages.conf").size(), 0u);
    EXPECT_EQ(MessageTable("/tmp").size(), 0u);
}

TEST(MessageTable, InsertSetsAndReplaces) {
    MessageTable table(nullptr);
    // Inserting an existing key replaces its value, and keys differ by case, so three inserts
    // leave two entries.
    table.insert("k", "1");
    table.insert("k", "2");
    table.insert("K", "3");
    EXPECT_EQ(table.size(), 2u);
    EXPECT_EQ(table.getMessage("k", kAbsent), "2");
    EXPECT_EQ(table.getMessage("K", kAbsent), "3");
    EXPECT_EQ(table.getMessage("missing", "fallback"), "fallback");
}

}  // namespace
