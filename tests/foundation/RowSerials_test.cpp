// The serials of a dense table's records: they follow their records when
// rows are inserted and removed, never name two records, and are all new
// when the table is loaded again or found out of step with its rows.
#include "foundation/RowSerials.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

std::vector<uint64_t> serialsOf(CRowSerials& serials, size_t count) {
    std::vector<uint64_t> all;
    for (size_t row = 1; row <= count; ++row) {
        all.push_back(serials.SerialOf(row, count));
    }
    return all;
}

TEST(RowSerials, ASerialFollowsItsRecordWhileOtherRowsComeAndGo) {
    CRowSerials serials;
    serials.Renew(3);
    const std::vector<uint64_t> loaded = serialsOf(serials, 3);
    EXPECT_EQ(std::set<uint64_t>(loaded.begin(), loaded.end()).size(), 3u);
    EXPECT_EQ(std::set<uint64_t>(loaded.begin(), loaded.end()).count(0), 0u);

    serials.Insert(4);  // appended
    const uint64_t appended = serials.SerialOf(4, 4);
    serials.Erase(1);   // rows 2.. move down one
    EXPECT_EQ(serials.SerialOf(1, 3), loaded[1]);
    EXPECT_EQ(serials.SerialOf(2, 3), loaded[2]);
    EXPECT_EQ(serials.SerialOf(3, 3), appended);
    EXPECT_EQ(serials.RowOf(loaded[2], 3), 2u);
    EXPECT_EQ(serials.RowOf(loaded[0], 3), 0u) << "the removed record";
    EXPECT_EQ(serials.SerialOf(0, 3), 0u);
    EXPECT_EQ(serials.SerialOf(4, 3), 0u);
    EXPECT_EQ(serials.RowOf(0, 3), 0u);

    // A copy is put back with a block's bytes.
    const CRowSerials held = serials;
    serials.Erase(2);
    serials = held;
    EXPECT_EQ(serials.RowOf(loaded[2], 3), 2u);

    // Loaded again, or out of step with the table: every record is new.
    serials.Renew(3);
    EXPECT_EQ(serials.RowOf(loaded[2], 3), 0u);
    const uint64_t renewed = serials.SerialOf(1, 3);
    EXPECT_EQ(serials.RowOf(renewed, 4), 0u) << "a table of another count";
    EXPECT_NE(serials.SerialOf(1, 4), 0u);
}

}  // namespace
