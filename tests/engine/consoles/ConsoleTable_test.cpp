// The console block of the console data file: every field at its offset in
// a saved file and back, and the stored layouts that load (older versions,
// older record and sub-record sizes, gauge counts that disagree with their
// sub-record) or are refused as corrupt (an empty table is used instead).
#include "engine/consoles/ConsoleTable.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/consoles/ConsoleTestSupport.h"
#include "foundation/BinaryFile.h"

namespace {

using namespace consoletest;

// One device sub-record as stored: header {size, key, 0, 0}, the gauge
// count word and as many gauge words as fit, then zero padding.
Bytes device(uint32_t key, uint32_t size = 36, uint32_t gaugeCount = 4,
             std::vector<uint32_t> gauges = {11, 12, 13, 14}) {
    // The first four words are the sub-record header (size, key, two zeros) and the gauge count
    // sits at byte 16. Gauge words follow from byte 20, so the default size of 36 holds exactly
    // four of them.
    ByteWriter writer;
    writer.words({size, key, 0, 0}).w(gaugeCount);
    for (uint32_t gauge : gauges) {
        // A gauge is written only if it still fits inside `size`. With size 28, two gauges fit
        // (ending at 24 and 28) and a third would need 32. Size 20 holds none, and size 44 holds
        // six.
        if (writer.bytes.size() + 4 <= size) {
            writer.w(gauge);
        }
    }
    // Pads with zeros up to `size`. It truncates when `size` is below the 20 bytes already
    // written: size 16 drops the gauge-count word itself.
    writer.bytes.resize(size, 0);
    return writer.bytes;
}

// A console record with distinct values in every field; `fixed` is the
// stored fixed part (its device offset), which older records had shorter.
struct Record {
    // Every field gets a distinct value, so a field read from the wrong offset shows up as a wrong
    // value rather than passing by chance.
    uint32_t key = 0xA7000001;
    uint32_t address = ip(10, 0, 0, 7);
    uint32_t trapPort = 4001;
    // The fixed part that fixedPart lays out ends at byte 128 when each text field takes its given
    // width. A smaller value truncates it and a larger one zero-pads it before the sub-records.
    uint32_t fixed = 128;
    std::vector<Bytes> devices = {device(0x0A100001), device(0x0A100002)};
    // Overrides of the stored count, device offset and size (0: computed).
    uint32_t count = 0xFFFFFFFF;
    uint32_t deviceOffset = 0;
    uint32_t size = 0;
};

// The layout by byte offset is: size 0, key 4, count 16, device offset 20, address 32, dates 44
// and 56, 0x35 at 68, 400 at 72, dates 76 and 88, trap port 100, 0x06000001 at 108, times 112 and
// 120.
Bytes fixedPart(const Record& r) {
    ByteWriter writer;
    writer.words({0, r.key, 0, 0});
    // The first two words here are placeholders at offsets 16 and 20; recordBytes overwrites them
    // after the sub-records are appended.
    writer.words({static_cast<uint32_t>(r.devices.size()), 128, 0x0000A5C3, 2, r.address, 0x77, 300});
    writer.text("20240101", 12).text("20241231", 12);
    writer.words({0x35, 400}).text("20230301", 12).text("20230331", 12);
    writer.words({r.trapPort, 3700, 0x06000001}).text("081500", 8).text("173000", 8);
    return writer.bytes;
}

// Steps run in this order: fix the fixed part to `r.fixed` bytes, append the sub-records, and only
// then patch the size, count and offset words. The size must cover the appended bytes, so a
// default record is 128 + 2 × 36 = 200 bytes.
Bytes recordBytes(const Record& r) {
    Bytes bytes = fixedPart(r);
    bytes.resize(r.fixed, 0);
    for (const Bytes& one : r.devices) {
        bytes.insert(bytes.end(), one.begin(), one.end());
    }
    // The size word is written after the resize and the appends. A fixed part cut below 4 bytes
    // would have no room for it, so `fixed` stays at least 24 in every use here.
    putWord(bytes, 0, r.size != 0 ? r.size : static_cast<uint32_t>(bytes.size()));
    putWord(bytes, 16, r.count != 0xFFFFFFFF ? r.count : static_cast<uint32_t>(r.devices.size()));
    putWord(bytes, 20, r.deviceOffset != 0 ? r.deviceOffset : r.fixed);
    return bytes;
}

// This record follows the first in most cases. Its one sub-record keeps the next key, so a first
// record whose odd sizes spill over would corrupt a value that expectGauges checks.
Record second() {
    Record r;
    r.key = 0xA7000002;
    r.address = ip(10, 0, 0, 8);
    r.trapPort = 4002;
    r.devices = {device(0x0A100003)};
    return r;
}

// strnlen stops at the first NUL or at `size`, so a field filled to its full width without a
// terminator is still bounded. A zeroed field gives "".
std::string text(const unsigned char* field, size_t size) {
    return std::string(reinterpret_cast<const char*>(field), strnlen(reinterpret_cast<const char*>(field), size));
}

// Writes the table through a data file and reads it back into another.
Bytes saveAndReload(CConsoleTable& table, const std::string& path, CConsoleTable& back) {
    // Exactly one block goes into the file. The raw bytes are returned so callers can check
    // offsets, and `back` lets them compare the in-memory blocks.
    CBinaryFile file;
    EXPECT_TRUE(file.AddBlock(&table, CONSOLE_TABLE_KEY));
    EXPECT_TRUE(file.WriteSerializedFile(path.c_str(), DATA_FILE_KEY_CONSOLE, CONSOLE_FILE_VERSION));
    EXPECT_TRUE(back.ReadFileBlock(path.c_str(), CONSOLE_TABLE_KEY));
    return readBytes(path);
}

// Copies the table's in-memory block, so two tables can be compared byte for byte, header
// included.
Bytes blockOf(const CDataHeader& table) {
    return Bytes(table.GetFileBlock(), table.GetFileBlock() + table.GetFileBlockSize());
}

TEST(ConsoleTable, EveryFieldIsSavedAtItsOffsetAndReadBack) {
    ConsoleFiles files;
    CConsoleTable table;
    Bytes first = recordBytes(Record());
    Bytes other = recordBytes(second());
    // Both records go in with DATA_KEY_NEXT, and the keys expected back are 0xA7000001 and
    // 0xA7000002, in the order of adding.
    EXPECT_EQ(table.Add(reinterpret_cast<DataHeader*>(first.data()), DATA_KEY_NEXT, nullptr), 0xA7000001u);
    EXPECT_EQ(table.Add(reinterpret_cast<DataHeader*>(other.data()), DATA_KEY_NEXT, nullptr), 0xA7000002u);
    EXPECT_EQ(table.GetCount(), 2);

    CConsoleTable back;
    const Bytes file = saveAndReload(table, files.file(), back);
    // The file holds exactly the records as laid out by hand, after the
    // master header and its one-entry block table.
    EXPECT_EQ(file, consoleFile(CONSOLE_FILE_VERSION, {{CONSOLE_TABLE_KEY, consoleBlock({first, other})}}));
    EXPECT_EQ(blockOf(back), blockOf(table));
    EXPECT_EQ(back.GetCount(), 2);
    // A file just written in the current layout must load without asking for a rebuild.
    EXPECT_FALSE(back.IsStructureUpdateNeeded());
    ConsoleEntry* record = back.GetRecord(0xA7000001);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->dwIpAddress, ip(10, 0, 0, 7));
    EXPECT_EQ(text(record->yDtaLogStartTime, 8), "081500");
    // Sub-records lie directly after the ConsoleEntry in memory, so `record + 1` is the first
    // sub-record and index 1 is the second.
    EXPECT_EQ(reinterpret_cast<ConsoleDeviceEntry*>(record + 1)[1].header.dwKey, 0x0A100002u);
    // New keys continue above the loaded ones.
    Bytes third = recordBytes(Record());
    // The third record carries the same key bytes as the first. It is still expected to get
    // 0xA7000003, one above the highest key loaded.
    EXPECT_EQ(back.Add(reinterpret_cast<DataHeader*>(third.data()), DATA_KEY_NEXT, nullptr), 0xA7000003u);
}

// One stored layout: the file version, the raw records, the block header size given to
// consoleBlock (20 is what a save writes), and what loading should do with it.
struct LoadCase {
    const char* name;
    uint32_t version;
    std::vector<Bytes> records;
    uint32_t headerSize;
    bool loads;        // false: refused, the table is the empty block
    bool rebuilt;      // the layout is not current and is rebuilt
    std::function<void(CConsoleTable&)> check;  // after the rebuild
};

// A record cut to its first `size` bytes, its size word fixed up.
Bytes cut(Bytes record, uint32_t size) {
    // Only the size word is fixed up; the count word still states the original number of
    // sub-records. For example, 128 + 36 + 20 = 184 keeps the first sub-record whole and only the
    // header and count of the second.
    record.resize(size);
    putWord(record, 0, size);
    return record;
}

// A default Record with one change applied, so each case differs from the current layout in a
// single respect.
Record with(std::function<void(Record&)> change) {
    Record r;
    change(r);
    return r;
}

void expectTimes(CConsoleTable& table, const char* start, const char* end) {
    const ConsoleEntry* record = table.GetRecordAt(0);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(text(record->yDtaLogStartTime, 8), start);
    EXPECT_EQ(text(record->yDtaLogEndTime, 8), end);
    // The fields before the times are read whatever the version.
    EXPECT_EQ(record->dwSnmpTrapPort, 4001u);
    EXPECT_EQ(record->dwCommunity, 0x06000001u);
    EXPECT_EQ(text(record->yEvtLogEndDate, 12), "20230331");
}

// The gauge words of record `index`'s sub-records, and that the record after
// it is intact.
void expectGauges(CConsoleTable& table, std::vector<std::vector<uint32_t>> gauges) {
    const ConsoleEntry* record = table.GetRecordAt(0);
    ASSERT_NE(record, nullptr);
    // The loaded count must equal the number of expected sub-records. This shows when a load keeps
    // only the whole ones, even though the stored count says more.
    ASSERT_EQ(record->dwCount, gauges.size());
    const ConsoleDeviceEntry* devices = reinterpret_cast<const ConsoleDeviceEntry*>(record + 1);
    for (size_t i = 0; i < gauges.size(); ++i) {
        // Keys must run 0x0A100001 upward, so sub-records are kept in their stored order.
        EXPECT_EQ(devices[i].header.dwKey, 0x0A100001u + i);
        // Only four gauge words are compared, the sub-record's in-memory size. Words beyond them
        // in the file must be dropped and missing ones read as 0.
        EXPECT_EQ(std::vector<uint32_t>(devices[i].dwGauge, devices[i].dwGauge + 4), gauges[i]) << "device " << i;
    }
    // The record after the odd one must still hold its own address and trap port, which shows the
    // first record's sizes did not shift where the next one starts.
    const ConsoleEntry* next = table.GetRecordAt(1);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->dwIpAddress, ip(10, 0, 0, 8));
    EXPECT_EQ(next->dwSnmpTrapPort, 4002u);
}

TEST(ConsoleTable, StoredLayoutsLoadOrAreRefused) {
    const uint32_t v12_4_53 = 0x0C043500;
    const std::vector<LoadCase> cases = {
        {"current layout", v12_4_53, {recordBytes(Record()), recordBytes(second())}, 20, true, false,
         [](CConsoleTable& t) { expectTimes(t, "081500", "173000"); }},
        {"12.4.39 stores no times", 0x0C042700, {recordBytes(Record()), recordBytes(second())}, 20, true, false,
         [](CConsoleTable& t) { expectTimes(t, "", ""); }},
        {"12.4.40 stores times", 0x0C042800, {recordBytes(Record())}, 20, true, false,
         [](CConsoleTable& t) { expectTimes(t, "081500", "173000"); }},
        {"12.5.0 stores times", 0x0C050000, {recordBytes(Record())}, 20, true, false,
         [](CConsoleTable& t) { expectTimes(t, "081500", "173000"); }},
        {"13.0.0 stores times", 0x0D000000, {recordBytes(Record())}, 20, true, false,
         [](CConsoleTable& t) { expectTimes(t, "081500", "173000"); }},
        {"a gauge count of 1000 reads four words", v12_4_53,
         {recordBytes(with([](Record& r) { r.devices[0] = device(0x0A100001, 36, 1000); })), recordBytes(second())},
         20, true, false, [](CConsoleTable& t) { expectGauges(t, {{11, 12, 13, 14}, {11, 12, 13, 14}}); }},
        {"a gauge count of 2 reads two words", v12_4_53,
         {recordBytes(with([](Record& r) { r.devices[0] = device(0x0A100001, 36, 2); })), recordBytes(second())},
         20, true, false, [](CConsoleTable& t) { expectGauges(t, {{11, 12, 0, 0}, {11, 12, 13, 14}}); }},
        {"larger sub-records are skipped by their size", v12_4_53,
         {recordBytes(with([](Record& r) {
              // Size 44 holds six gauges (20 + 24 bytes). Only the first four of each survive, and
              // the next sub-record is found by the stored size, not by 36.
              r.devices = {device(0x0A100001, 44, 6, {1, 2, 3, 4, 5, 6}),
                           device(0x0A100002, 44, 6, {7, 8, 9, 10, 11, 12})};
          })),
          recordBytes(second())},
         20, true, true, [](CConsoleTable& t) { expectGauges(t, {{1, 2, 3, 4}, {7, 8, 9, 10}}); }},
        {"shorter sub-records keep what they hold", v12_4_53,
         {recordBytes(with([](Record& r) { r.devices = {device(0x0A100001, 28, 2), device(0x0A100002, 20, 0)}; })),
          recordBytes(second())},
         20, true, true, [](CConsoleTable& t) { expectGauges(t, {{11, 12, 0, 0}, {0, 0, 0, 0}}); }},
        {"an older fixed part of 112 bytes has no times", v12_4_53,
         {recordBytes(with([](Record& r) { r.fixed = 112; })), recordBytes(second())}, 20, true, true,
         [](CConsoleTable& t) {
             // With the fixed part cut at 112, the two 8-byte time fields at 112 and 120 are
             // missing and read as empty.
             expectTimes(t, "", "");
             expectGauges(t, {{11, 12, 13, 14}, {11, 12, 13, 14}});
         }},
        {"an older fixed part of 72 bytes keeps its leading fields", v12_4_53,
         {recordBytes(with([](Record& r) { r.fixed = 72; }))}, 20, true, true,
         [](CConsoleTable& t) {
             // Only bytes 0–71 are stored. Fields through 0x35 at 68 survive, while 400 at 72 and
             // the trap port at 100 read as 0.
             const ConsoleEntry* record = t.GetRecordAt(0);
             ASSERT_NE(record, nullptr);
             EXPECT_EQ(record->dwIpAddress, ip(10, 0, 0, 7));
             EXPECT_EQ(text(record->yDtaLogEndDate, 12), "20241231");
             EXPECT_EQ(record->dwEvtLogFlags, 0x35u);
             EXPECT_EQ(record->dwEvtLogMaxRecords, 0u);
             EXPECT_EQ(record->dwSnmpTrapPort, 0u);
         }},
        {"a larger block header", v12_4_53, {recordBytes(Record()), recordBytes(second())}, 28, true, true,
         [](CConsoleTable& t) { expectGauges(t, {{11, 12, 13, 14}, {11, 12, 13, 14}}); }},
        {"no records", v12_4_53, {}, 20, true, false, [](CConsoleTable& t) { EXPECT_EQ(t.GetCount(), 0); }},
        // Cut short, its sizes fixed up: a record keeps its fixed part up to
        // its end and the sub-records that are whole, and counts those.
        {"a record cut inside its second sub-record", v12_4_53, {cut(recordBytes(Record()), 128 + 36 + 20),
         recordBytes(second())}, 20, true, true, [](CConsoleTable& t) { expectGauges(t, {{11, 12, 13, 14}}); }},
        {"a record cut after its fixed part", v12_4_53, {cut(recordBytes(Record()), 128), recordBytes(second())}, 20,
         true, false, [](CConsoleTable& t) {
             // All 128 fixed bytes are present but no sub-record is, so none is counted. The count
             // word still says 2, yet no rebuild is expected.
             expectTimes(t, "081500", "173000");
             expectGauges(t, {});
         }},
        {"a record cut inside its fixed part", v12_4_53, {cut(recordBytes(Record()), 100), recordBytes(second())},
         20, true, true, [](CConsoleTable& t) {
             // Cut at 100, the value 400 at offset 72 and the date ending at 99 survive, while the
             // trap port at offset 100 is lost.
             const ConsoleEntry* record = t.GetRecordAt(0);
             ASSERT_NE(record, nullptr);
             EXPECT_EQ(record->dwIpAddress, ip(10, 0, 0, 7));
             EXPECT_EQ(record->dwEvtLogMaxRecords, 400u);
             EXPECT_EQ(text(record->yEvtLogEndDate, 12), "20230331");
             EXPECT_EQ(record->dwSnmpTrapPort, 0u) << "no defaults given";
             expectGauges(t, {});
         }},
        {"a record cut to its leading words", v12_4_53, {cut(recordBytes(Record()), 24), recordBytes(second())}, 20,
         true, true, [](CConsoleTable& t) {
             ASSERT_NE(t.GetRecordAt(0), nullptr);
             // Only 24 bytes remain, so the address at offset 32 is absent and reads as 0.
             EXPECT_EQ(t.GetRecordAt(0)->dwIpAddress, 0u);
             expectGauges(t, {});
         }},
        {"a device offset past the record keeps the record as its fixed part", v12_4_53,
         {recordBytes(with([](Record& r) { r.deviceOffset = 1000; })), recordBytes(second())}, 20, true, true,
         [](CConsoleTable& t) {
             // An offset of 1000 lies past the record's 200 bytes, so the whole record counts as
             // its fixed part and no sub-record is found.
             expectTimes(t, "081500", "173000");
             expectGauges(t, {});
         }},
        {"more sub-records than the record holds", v12_4_53,
         {recordBytes(with([](Record& r) { r.count = 3; })), recordBytes(second())}, 20, true, false,
         [](CConsoleTable& t) { expectGauges(t, {{11, 12, 13, 14}, {11, 12, 13, 14}}); }},
        {"a huge sub-record count", v12_4_53,
         {recordBytes(with([](Record& r) { r.count = 0x40000000; })), recordBytes(second())}, 20, true, false,
         [](CConsoleTable& t) { expectGauges(t, {{11, 12, 13, 14}, {11, 12, 13, 14}}); }},
        {"a sub-record running past its record", v12_4_53,
         {recordBytes(with([](Record& r) {
              r.devices[1] = device(0x0A100002, 36);
              // The second sub-record's size word now says 40, but only 36 bytes remain before the
              // record ends at 200. That sub-record is dropped and the first is kept.
              putWord(r.devices[1], 0, 40);
          })),
          recordBytes(second())},
         20, true, true, [](CConsoleTable& t) { expectGauges(t, {{11, 12, 13, 14}}); }},
        // Refused: the table starts empty.
        {"a record without its device offset", v12_4_53, {ByteWriter().words({20, 0xA7000001, 0, 0, 0}).bytes}, 20,
         false, false, nullptr},
        {"a device offset inside the words it must follow", v12_4_53,
         {recordBytes(with([](Record& r) { r.deviceOffset = 16; }))}, 20, false, false, nullptr},
        {"a sub-record shorter than its gauge count", v12_4_53,
         {recordBytes(with([](Record& r) { r.devices[1] = device(0x0A100002, 16); }))}, 20, false, false, nullptr},
        {"a sub-record size off the word grid", v12_4_53,
         {recordBytes(with([](Record& r) { putWord(r.devices[0], 0, 34); }))}, 20, false, false, nullptr},
        {"a record size beyond the block", v12_4_53, {recordBytes(with([](Record& r) { r.size = 4000; }))}, 20,
         false, false, nullptr},
        {"two records with one key", v12_4_53, {recordBytes(Record()), recordBytes(Record())}, 20, false, false,
         nullptr},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleFiles files;
        // A second, empty block under another key sits beside the console block, so reading must
        // pick its block by key.
        writeBytes(files.file(), consoleFile(c.version, {{CONSOLE_TABLE_KEY, consoleBlock(c.records, c.headerSize)},
                                                         {0x06000000, emptyStringBlock()}}));
        CConsoleTable table;
        // A nonzero result from ReadFileBlock means the block loaded.
        EXPECT_EQ(table.ReadFileBlock(files.file().c_str(), CONSOLE_TABLE_KEY) != 0, c.loads);
        if (!c.loads) {
            // A refused file leaves exactly the block of an empty table: no records, and a last
            // key equal to the table key itself.
            EXPECT_EQ(blockOf(table), consoleBlock({}));
            EXPECT_EQ(table.GetCount(), 0);
            EXPECT_EQ(table.GetLastKey(), CONSOLE_TABLE_KEY);
            continue;
        }
        EXPECT_EQ(table.GetCount(), static_cast<int>(c.records.size()));
        // A rebuild is asked for only when the stored sizes differ from the current ones. Once it
        // is done the table must report the current layout.
        EXPECT_EQ(table.IsStructureUpdateNeeded() != 0, c.rebuilt);
        if (c.rebuilt) {
            ASSERT_TRUE(table.UpdateStructure());
            EXPECT_FALSE(table.IsStructureUpdateNeeded());
        }
        c.check(table);

        // Saved, every record has the current sizes and every sub-record
        // four gauge words; it reads back unchanged.
        CConsoleTable back;
        const Bytes file = saveAndReload(table, g_szCnsFile, back);
        EXPECT_EQ(blockOf(back), blockOf(table));
        // The saved file has one block, so 28 bytes of master header plus one 16-byte block-table
        // entry put the block at byte 44.
        const size_t blockStart = 28 + 16;
        EXPECT_EQ(wordAt(file, blockStart), 20u);
        size_t at = blockStart + 20;
        for (size_t i = 0; i < c.records.size(); ++i) {
            const uint32_t count = wordAt(file, at + 16);
            // A record saved with two sub-records is 128 + 2 × 36 = 200 bytes, whatever sizes it
            // was loaded with.
            EXPECT_EQ(wordAt(file, at), 128 + 36 * count) << "record " << i;
            EXPECT_EQ(wordAt(file, at + 20), 128u) << "record " << i;
            for (uint32_t d = 0; d < count; ++d) {
                EXPECT_EQ(wordAt(file, at + 128 + 36 * d), 36u) << "record " << i << " device " << d;
                // Every saved sub-record has a gauge count of 4, even where the stored one said
                // 1000, 2 or 6.
                EXPECT_EQ(wordAt(file, at + 128 + 36 * d + 16), 4u) << "record " << i << " device " << d;
            }
            // Records are packed back to back, so the next one starts right after this one's
            // sub-records.
            at += 128 + 36 * count;
        }
    }
}

TEST(ConsoleTable, FileVersionsThatStoreTheTimes) {
    struct Case {
        uint32_t version;
        bool times;
    };
    // Each version is paired with whether the times are stored. 0x00003000 is expected to store
    // them although it is below every version expected not to, so the rule is not a single
    // threshold.
    for (const Case& c : {Case{0x0C043500, true}, Case{0x0C042700, false}, Case{0x0C042800, true},
                          Case{0x0C040000, false}, Case{0x0C050000, true}, Case{0x0B000000, false},
                          Case{0x0D000000, true}, Case{0x00003000, true}}) {
        EXPECT_EQ(ConsoleFileHasTimes(c.version), c.times) << std::hex << c.version;
    }
}

}  // namespace
