/*
 * Tests the writer and reader of block-structured data files against byte images built by hand.
 * Each image has a 28-byte master header, a block table of 16-byte entries and then the blocks.
 * The tests build tables, hand them to CBinaryFile with AddBlock, and write them with
 * WriteSerializedFile. They read single blocks back with ReadFileBlock and compare both the bytes
 * and the logged messages. Later cases damage a sample file one field at a time and make saves
 * fail, run concurrently or meet a full disk, checking that the old file and its mode survive and
 * no temporary file remains.
 */
#include "foundation/BinaryFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/DataFileFixtures.h"
#include "foundation/StringTable.h"
#include "support/Process.h"
#include "support/TinyDisk.h"

namespace {

using datafile::Bytes;
using datafile::ByteWriter;
using datafile::CRecordTable;
using datafile::record;
using datafile::recordBlock;

// Keys and the version word written into headers and block tables; the tests only compare them
// word for word with what is written and read.
const uint32_t kProps = 0xA2000000u;
const uint32_t kManagers = 0xA40C0000u;
const uint32_t kRemote = 0xA8000000u;
const uint32_t kVersion = 0x0C043500u;

// Kills the test process if a read loops instead of failing.
class HangGuard {
public:
    // alarm arms one timer per process, so a later HangGuard replaces an earlier deadline;
    // SIGALRM's default action ends the process, failing the run instead of hanging it.
    explicit HangGuard(unsigned int seconds) { ::alarm(seconds); }
    // Cancels the pending timer so a test that finished in time is not ended later by a stale
    // alarm.
    ~HangGuard() { ::alarm(0); }
};

// The engine property block of the user data file example: a 20-byte header
// and one 172-byte record.
Bytes propertiesBlock() {
    // The block's size, 20 + 172 = 192, is the size its entry in userFileExample's block table
    // must carry.
    return recordBlock(kProps, {record(172, kProps + 1, {0x04400000u, 0xFFFFu, 0, 0, 0, 0, 0})});
}

// Inherits the temporary directory dir, fileWith and the log capture helpers loggedAt and
// forgetLogged used below.
class BinaryFileTest : public datafile::DataFileTest {};

// ------------------------------------------------------------ layout

// A user data file with an engine property block of 192 bytes, a string
// block of 20 bytes and an SNMP manager block of 20 bytes: three blocks from
// byte 76, table offsets 48, 240 and 260, 308 bytes in all.
Bytes userFileExample() {
    // Master header words are its size 28, the file key, table offset 28, table size 48 (3 entries
    // × 16), count 3, the version and 0. Block offsets count from the table's start: 28 + 48 =
    // byte 76, then 48 + 192 = 240 and 240 + 20 = 260, ending at 28 + 260 + 20 = 308.
    return ByteWriter()
        .words({28, DATA_FILE_KEY_USER, 28, 48, 3, kVersion, 0})
        .words({16, kProps, 48, 192})
        .words({16, STRING_TABLE_KEY, 240, 20})
        .words({16, kManagers, 260, 20})
        .raw(propertiesBlock())
        .words({20, STRING_TABLE_KEY, 20, 0, 0})
        .words({20, kManagers, 20, 0, 0})
        .bytes;
}

TEST_F(BinaryFileTest, UserFileExampleIsWrittenByteForByte) {
    const Bytes expected = userFileExample();
    // 308 = 28 header + 48 table + 192 + 20 + 20.
    ASSERT_EQ(308u, expected.size());

    CRecordTable props;
    ASSERT_TRUE(props.SetBlock(propertiesBlock()));
    CStringTable strings;
    // Reading a string block from a file that does not exist still succeeds and leaves an empty
    // table, which serializes as the 20-byte block expected here.
    ASSERT_TRUE(strings.ReadFileBlock(dir.file("none.dat").c_str(), STRING_TABLE_KEY));
    CRecordTable managers;
    // An empty record table gives only the 20-byte header, matching the third block of the
    // example.
    ASSERT_TRUE(managers.MakeEmpty(kManagers));

    CBinaryFile file;
    // The order of the AddBlock calls sets the order of both the table entries and the blocks in
    // the written file.
    ASSERT_TRUE(file.AddBlock(&props, kProps));
    ASSERT_TRUE(file.AddBlock(&strings, STRING_TABLE_KEY));
    ASSERT_TRUE(file.AddBlock(&managers, kManagers));
    const std::string path = dir.file("gwusrext.dat");
    ASSERT_TRUE(file.WriteSerializedFile(path.c_str(), DATA_FILE_KEY_USER, kVersion));
    EXPECT_EQ(expected, datafile::readFile(path));
    // Nothing but the file itself is left in the directory.
    EXPECT_EQ((std::vector<std::string>{"gwusrext.dat"}), gwtest::filesIn(dir.path));
}

TEST_F(BinaryFileTest, UserFileExampleReadsBackBlockByBlock) {
    const std::string path = fileWith(userFileExample());
    CRecordTable props;
    ASSERT_TRUE(props.ReadFileBlock(path.c_str(), kProps));
    EXPECT_EQ(propertiesBlock(), datafile::blockBytes(props));
    EXPECT_EQ(kVersion, props.GetVersion());
    // After a read, the last key is the highest record key in the block, here that of its one
    // record.
    EXPECT_EQ(kProps + 1, props.GetLastKey());

    CStringTable strings;
    ASSERT_TRUE(strings.ReadFileBlock(path.c_str(), STRING_TABLE_KEY));
    EXPECT_EQ(ByteWriter().words({20, STRING_TABLE_KEY, 20, 0, 0}).bytes, datafile::blockBytes(strings));

    CRecordTable managers;
    ASSERT_TRUE(managers.ReadFileBlock(path.c_str(), kManagers));
    EXPECT_EQ(ByteWriter().words({20, kManagers, 20, 0, 0}).bytes, datafile::blockBytes(managers));
    // With no records the last key stays the block's own key.
    EXPECT_EQ(kManagers, managers.GetLastKey());

    // Asking for a block the file lacks.
    forgetLogged();
    CRecordTable consoles;
    EXPECT_FALSE(consoles.ReadFileBlock(path.c_str(), 0xA7000000u));
    // A failed read still leaves the requested key as the last key.
    EXPECT_EQ(0xA7000000u, consoles.GetLastKey());
    // A missing block is logged at debug level only, with the key in decimal and hex, and no error
    // is logged.
    EXPECT_EQ((std::vector<std::string>{"[DataHeader::ReadFileBlock]: Key was not located (2801795072) hex (0xa7000000)"}),
              loggedAt(APPLOG_DEBUG));
    EXPECT_TRUE(loggedAt(APPLOG_ERROR).empty());
}

TEST_F(BinaryFileTest, TablesWithoutBlocksAreLeftOutAndLogged) {
    CRecordTable first;
    ASSERT_TRUE(first.SetBlock(recordBlock(kRemote, {record(52, kRemote + 1)})));
    CRecordTable empty;  // list mode, no block
    CStringTable strings;
    ASSERT_TRUE(strings.ReadFileBlock(dir.file("none.dat").c_str(), STRING_TABLE_KEY));
    // The first string added takes the key right after the table's base key.
    ASSERT_EQ(STRING_TABLE_KEY + 1, strings.AddString("public", DATA_KEY_NEXT));

    CBinaryFile file;
    // Of these four entries, only the first and the string table have blocks and are written; the
    // others are skipped.
    file.AddBlock(&first, kRemote);
    file.AddBlock(&empty, 0xA7000000u);
    file.AddBlock(nullptr, 0xA1000000u);
    file.AddBlock(&strings, STRING_TABLE_KEY);
    const std::string path = dir.file("gwrmtext.dat");
    ASSERT_TRUE(file.WriteSerializedFile(path.c_str(), DATA_FILE_KEY_REMOTE, kVersion));

    const Bytes bytes = datafile::readFile(path);
    // The first block is a 20-byte header plus one 52-byte record, 72 bytes.
    const uint32_t firstSize = 20 + 52;
    ASSERT_GE(bytes.size(), 60u);
    // Word 16 of the master header is the block count; word 12 is the table size, 2 entries × 16 =
    // 32.
    EXPECT_EQ(2u, datafile::wordAt(bytes, 16));
    EXPECT_EQ(32u, datafile::wordAt(bytes, 12));
    // Each entry's offset word sits 8 bytes in; the first block starts right after the 32-byte
    // table, and the second 72 bytes later, at 104.
    EXPECT_EQ(32u, datafile::wordAt(bytes, 28 + 8));
    EXPECT_EQ(32u + firstSize, datafile::wordAt(bytes, 44 + 8));
    EXPECT_EQ(STRING_TABLE_KEY, datafile::wordAt(bytes, 44 + 4));

    // The table without a block is logged as a notice, the null table as a warning.
    const std::vector<std::string> notices = loggedAt(APPLOG_NOTICE);
    ASSERT_EQ(1u, notices.size());
    EXPECT_NE(std::string::npos, notices[0].find("[CBinaryFile::WriteSerializedFile]: Block 0xA7000000 left out"));
    const std::vector<std::string> warnings = loggedAt(APPLOG_WARNING);
    ASSERT_EQ(1u, warnings.size());
    EXPECT_NE(std::string::npos, warnings[0].find("Block 0xA1000000 left out"));

    // And both blocks read back.
    CRecordTable again;
    ASSERT_TRUE(again.ReadFileBlock(path.c_str(), kRemote));
    EXPECT_EQ(datafile::blockBytes(first), datafile::blockBytes(again));
    CStringTable stringsAgain;
    ASSERT_TRUE(stringsAgain.ReadFileBlock(path.c_str(), STRING_TABLE_KEY));
    EXPECT_EQ(datafile::blockBytes(strings), datafile::blockBytes(stringsAgain));
}

TEST_F(BinaryFileTest, MasterKeyMark) {
    CRecordTable table;
    ASSERT_TRUE(table.SetBlock(recordBlock(kRemote, {record(24, kRemote + 1)})));
    // Any lower half passes the reader's check.
    Bytes file = ByteWriter().words({28, 0x2478FFFFu, 28, 16, 1, 7, 0}).words({16, kRemote, 16, 44}).bytes;
    ByteWriter more;
    more.raw(file).raw(recordBlock(kRemote, {record(24, kRemote + 1)}));
    CRecordTable reader;
    EXPECT_TRUE(reader.ReadFileBlock(fileWith(more.bytes, "any.dat").c_str(), kRemote));
    EXPECT_EQ(7u, reader.GetVersion());

    // Another upper half is not a data file.
    datafile::setWord(more.bytes, 4, 0x2479FFFFu);
    forgetLogged();
    CRecordTable other;
    EXPECT_FALSE(other.ReadFileBlock(fileWith(more.bytes, "other.dat").c_str(), kRemote));
    // The refusal is logged at error level by the master table reader.
    EXPECT_EQ((std::vector<std::string>{"[CMasterFileTable::Read]: Data file specified is not a Zelvo Ware file"}),
              loggedAt(APPLOG_ERROR));

    // A writer never produces a file the reader would refuse.
    CBinaryFile writer;
    writer.AddBlock(&table, kRemote);
    // Neither file key carries the upper half the reader checks, so the writer refuses both and
    // creates no file.
    EXPECT_FALSE(writer.WriteSerializedFile(dir.file("nomark.dat").c_str(), 0, kVersion));
    EXPECT_FALSE(writer.WriteSerializedFile(dir.file("nomark.dat").c_str(), 0x12340207u, kVersion));
    EXPECT_TRUE(gwtest::filesIn(dir.path).size() == 2u);  // any.dat and other.dat only
}

// ------------------------------------------------------------ corrupt files

// A remote-engine file: a block of two 24-byte records (76..143), a string
// block with "UPS" and "Gridwarden" (144..211) and an empty block (212..231).
Bytes sampleFile() {
    // Records block: 20 + 2 × 24 = 68 bytes at 76..143.
    const Bytes records = recordBlock(kRemote, {record(24, kRemote + 1, {1, 2}), record(24, kRemote + 2, {3, 4})});
    // Each string record has a 16-byte header (size, key, length with its terminator, stored
    // bytes) and then its text. "UPS" takes 16 + 4 = 20 bytes; "Gridwarden" takes 16 + 11 + 1 pad
    // = 28. That gives 48 bytes of records and a 68-byte block.
    const Bytes strings = ByteWriter()
                              .words({20, STRING_TABLE_KEY, 20, 20 + 28, 2})
                              .words({16, STRING_TABLE_KEY + 1, 4, 4})
                              .raw("UPS", 4)
                              .words({16, STRING_TABLE_KEY + 2, 11, 12})
                              .raw("Gridwarden", 11)
                              .zeros(1)
                              .bytes;
    const Bytes empty = recordBlock(kManagers, {});
    // Offsets 48, 116 and 184 from the table's start land on bytes 76, 144 and 212; the file is
    // 232 bytes.
    return ByteWriter()
        .words({28, DATA_FILE_KEY_REMOTE, 28, 48, 3, kVersion, 0})
        .words({16, kRemote, 48, static_cast<uint32_t>(records.size())})
        .words({16, STRING_TABLE_KEY, 48 + 68, static_cast<uint32_t>(strings.size())})
        .words({16, kManagers, 48 + 68 + 68, static_cast<uint32_t>(empty.size())})
        .raw(records)
        .raw(strings)
        .raw(empty)
        .bytes;
}

struct CorruptCase {
    const char* name;
    // Edits a copy of the intact sample in place.
    std::function<void(Bytes&)> damage;
    uint32_t key;          // the block that must read as missing
    bool othersReadable;   // the intact blocks of the file still read
};

// The resulting length is cut to length bytes.
std::function<void(Bytes&)> truncateTo(size_t length) {
    return [length](Bytes& bytes) { bytes.resize(length); };
}

// Overwrites one little-endian-free word of the image at a byte offset, through datafile::setWord.
std::function<void(Bytes&)> setWordAt(size_t offset, uint32_t value) {
    return [offset, value](Bytes& bytes) { datafile::setWord(bytes, offset, value); };
}

TEST_F(BinaryFileTest, CorruptAndTruncatedFilesReadAsMissingBlocks) {
    const Bytes good = sampleFile();
    ASSERT_EQ(232u, good.size());
    const uint32_t S = STRING_TABLE_KEY;
    // Master header words are at 0, 8, 12 and 16. The entries start at 28 (size, key, offset,
    // block size) and at 44. The record block header starts at 76, with its first record at 96 and
    // the second record's key at 124. The string block starts at 144 with its count at 160, the
    // first string record at 164 and the second string's key at 188. Damage to the header or table
    // makes the whole file unreadable; damage inside a block spares the others.
    const std::vector<CorruptCase> cases = {
        {"empty file", truncateTo(0), kRemote, false},
        {"master key cut off", truncateTo(6), kRemote, false},
        {"master header cut off", truncateTo(20), kRemote, false},
        {"block table cut off", truncateTo(50), kRemote, false},
        {"first block cut off", truncateTo(100), kRemote, false},
        {"one byte short", truncateTo(231), kRemote, false},
        {"master header size 0", setWordAt(0, 0), kRemote, false},
        {"block table offset past the file", setWordAt(8, 5000), kRemote, false},
        {"block table offset inside the master header", setWordAt(8, 12), kRemote, false},
        {"block count larger than the file", setWordAt(16, 0x10000000u), kRemote, false},
        {"block count overflowing the table size",
         [](Bytes& b) {
             datafile::setWord(b, 16, 0x10000000u);
             datafile::setWord(b, 12, 0);
         },
         kRemote, false},
        {"table size without its count", setWordAt(12, 64), kRemote, false},
        {"entry size 0", setWordAt(28, 0), kRemote, false},
        {"block offset past the file", setWordAt(36, 10000), kRemote, false},
        {"block offset inside the block table", setWordAt(36, 0), kRemote, false},
        {"block offset overflowing", setWordAt(36, 0xFFFFFFF0u), kRemote, false},
        {"block size 0", setWordAt(40, 0), kRemote, false},
        {"block size past the file", setWordAt(40, 0xFFFFFFF0u), kRemote, false},
        {"blocks overlapping", setWordAt(52, 48 + 8), kRemote, false},
        {"block key twice", setWordAt(48, kRemote), kRemote, false},
        {"block header size 0", setWordAt(76, 0), kRemote, true},
        {"block header size past the block",
         [](Bytes& b) {
             datafile::setWord(b, 76, 0x1000);
             datafile::setWord(b, 84, 0x1000);
         },
         kRemote, true},
        {"block header size not a multiple of 4", setWordAt(76, 22), kRemote, true},
        {"first record offset past the block", setWordAt(84, 0x400), kRemote, true},
        {"record bytes past the block", setWordAt(88, 0xFFFFFFF0u), kRemote, true},
        {"record count overflowing", setWordAt(92, 0xFFFFFFFFu), kRemote, true},
        {"record count above the records", setWordAt(92, 3), kRemote, true},
        {"record count below the records", setWordAt(92, 1), kRemote, true},
        {"record size 0", setWordAt(96, 0), kRemote, true},
        {"record size below a header", setWordAt(96, 8), kRemote, true},
        {"record size past the block", setWordAt(96, 0x7FFFFFF0u), kRemote, true},
        {"record size unaligned", setWordAt(96, 22), kRemote, true},
        {"record variable bytes overflowing", setWordAt(108, 0xFFFFFFF0u), kRemote, true},
        {"record key twice", setWordAt(124, kRemote + 1), kRemote, true},
        {"string count overflowing", setWordAt(160, 0xFFFFFFFFu), S, true},
        // A record that is whole as a record but not a string record.
        {"string header of 20 bytes",
         [](Bytes& b) {
             datafile::setWord(b, 164, 20);
             datafile::setWord(b, 172, 0);
             datafile::setWord(b, 176, 0);
         },
         S, true},
        {"string longer than its stored bytes", setWordAt(172, 9), S, true},
        {"string stored bytes 0", setWordAt(176, 0), S, true},
        {"string key twice", setWordAt(188, S + 1), S, true},
        {"string block header of 24 bytes",
         [](Bytes& b) {
             datafile::setWord(b, 144, 24);
             datafile::setWord(b, 152, 24);
         },
         S, true},
    };
    // One guard covers the whole loop, so a read that loops on any case ends the process within a
    // minute.
    HangGuard guard(60);
    for (const CorruptCase& one : cases) {
        SCOPED_TRACE(one.name);
        // Each case starts from the intact sample.
        Bytes bytes = good;
        one.damage(bytes);
        const std::string path = fileWith(bytes, "corrupt.dat");
        forgetLogged();
        if (one.key == STRING_TABLE_KEY) {
            // The string table always ends packed: empty, with fresh keys.
            CStringTable strings;
            // A damaged string block still reads as success, but with no strings.
            EXPECT_TRUE(strings.ReadFileBlock(path.c_str(), S));
            EXPECT_EQ(0u, strings.GetStringCount());
            EXPECT_EQ(ByteWriter().words({20, S, 20, 0, 0}).bytes, datafile::blockBytes(strings));
            EXPECT_EQ(S + 1, strings.AddString("fresh", DATA_KEY_NEXT));
        } else {
            CRecordTable table;
            // A damaged record block fails, leaves no active block and keeps the requested key as
            // last key.
            EXPECT_FALSE(table.ReadFileBlock(path.c_str(), one.key));
            EXPECT_FALSE(table.IsFileBlockActive());
            EXPECT_EQ(one.key, table.GetLastKey());
        }
        const std::vector<std::string> errors = loggedAt(APPLOG_ERROR);
        ASSERT_FALSE(errors.empty());
        // rfind with position 0 tests for a prefix: the first error must come from a class method,
        // logged as "[C...::...".
        EXPECT_EQ(0u, errors[0].rfind("[C", 0)) << errors[0];
        EXPECT_NE(std::string::npos, errors[0].find("::")) << errors[0];

        CRecordTable intact;
        // The empty block, last in the file, reads only when the damage stayed inside another
        // block.
        EXPECT_EQ(one.othersReadable ? TRUE : FALSE, intact.ReadFileBlock(path.c_str(), kManagers));
    }
}

TEST_F(BinaryFileTest, TheUndamagedSampleReadsWhole) {
    const std::string path = fileWith(sampleFile());
    CRecordTable records;
    ASSERT_TRUE(records.ReadFileBlock(path.c_str(), kRemote));
    EXPECT_EQ(2, records.GetCount());
    EXPECT_EQ(kRemote + 2, records.GetLastKey());
    CStringTable strings;
    ASSERT_TRUE(strings.ReadFileBlock(path.c_str(), STRING_TABLE_KEY));
    // "Gridwarden" is the second string, so its key is base + 2.
    EXPECT_EQ(STRING_TABLE_KEY + 2, strings.GetKeyByString("Gridwarden"));
    EXPECT_TRUE(loggedAt(APPLOG_ERROR).empty());
}

// ------------------------------------------------------------ saving

// A table whose Serialize writes only its header, whatever its block holds.
class CShortWriter : public CRecordTable {
public:
    // Serializes only the base header, so fewer bytes are written than its block holds, and
    // WriteSerializedFile detects the shortfall.
    void Serialize(CDataArchive& archive) override { CDataHeader::Serialize(archive); }
};

TEST_F(BinaryFileTest, FailedSavesKeepTheOldFile) {
    const std::string path = fileWith(userFileExample(), "gwusrext.dat");
    const Bytes old = datafile::readFile(path);

    CShortWriter liar;
    ASSERT_TRUE(liar.SetBlock(recordBlock(kRemote, {record(24, kRemote + 1)})));
    CBinaryFile file;
    file.AddBlock(&liar, kRemote);
    // The log names the block: 16 header bytes written against a 20 + 24 = 44-byte block.
    EXPECT_FALSE(file.WriteSerializedFile(path.c_str(), DATA_FILE_KEY_USER, kVersion));
    // The failed save leaves the old bytes and no temporary file beside them.
    EXPECT_EQ(old, datafile::readFile(path));
    EXPECT_EQ((std::vector<std::string>{"gwusrext.dat"}), gwtest::filesIn(dir.path));
    bool named = false;
    for (const std::string& text : loggedAt(APPLOG_ERROR)) {
        named = named || text.find("Block 0xA8000000 wrote 16 bytes, its block holds 44") != std::string::npos;
    }
    EXPECT_TRUE(named);

    forgetLogged();
    // The parent directories do not exist, so the file cannot be created.
    const std::string nowhere = dir.file("no/such/dir/gwusrext.dat");
    CRecordTable table;
    ASSERT_TRUE(table.MakeEmpty(kRemote));
    CBinaryFile other;
    other.AddBlock(&table, kRemote);
    EXPECT_FALSE(other.WriteSerializedFile(nowhere.c_str(), DATA_FILE_KEY_USER, kVersion));
    const std::vector<std::string> errors = loggedAt(APPLOG_ERROR);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ("[CBinaryFile::WriteSerializedFile]: Data file \"" + nowhere + "\" was not created", errors[0]);
}

// A save killed half-way leaves its temporary file; the next save removes
// those of processes that are gone and leaves those of live ones alone.
TEST_F(BinaryFileTest, SavesRemoveTemporaryFilesOfEndedProcesses) {
    const std::string path = fileWith(userFileExample(), "gwusrext.dat");
    // The child exits at once and is reaped, so its pid names a process that has ended.
    const pid_t gone = ::fork();
    if (gone == 0) {
        ::_exit(0);
    }
    ASSERT_GT(gone, 0);
    ASSERT_EQ(gwtest::reapChild(gone, nullptr), gone);
    // Temporary files are named after the file, a pid and a counter, ending in .tmp.
    const std::string stale = "gwusrext.dat." + std::to_string(gone) + ".0.tmp";
    const std::string live = "gwusrext.dat.1.0.tmp";  // the init process never ends
    // A temporary file of another data file is left even when its process has ended.
    const std::string other = "gwcnsext.dat." + std::to_string(gone) + ".0.tmp";
    for (const std::string& name : {stale, live, other}) {
        datafile::writeFile(dir.file(name), Bytes(8, 0));
    }
    CRecordTable table;
    ASSERT_TRUE(table.MakeEmpty(kRemote));
    CBinaryFile file;
    file.AddBlock(&table, kRemote);
    ASSERT_TRUE(file.WriteSerializedFile(path.c_str(), DATA_FILE_KEY_USER, kVersion));
    EXPECT_EQ((std::vector<std::string>{other, "gwusrext.dat", live}), gwtest::filesIn(dir.path));
}

// A save replaces the file and keeps its mode, less what the file's access
// forbids (write for others; for a private file any access for others); a
// new file takes the mode of its kind.
TEST_F(BinaryFileTest, SavingReplacesTheFileAndKeepsItsMode) {
    // With the process mask cleared, the created file's mode is decided by the writer alone; the
    // old mask is restored at the end.
    const mode_t mask = ::umask(0);
    struct Case {
        int old;  // -1: no file yet
        FileUtility::FileAccess access;
        unsigned int expected;
    };
    const std::vector<Case> cases = {
        {0640, FileUtility::FILE_SHARED, 0640}, {0666, FileUtility::FILE_SHARED, 0664},
        {0666, FileUtility::FILE_PRIVATE, 0660}, {-1, FileUtility::FILE_SHARED, 0644},
        {-1, FileUtility::FILE_PRIVATE, 0600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.old);
        const std::string path = dir.file("gwcnsext.dat");
        ::unlink(path.c_str());
        if (c.old >= 0) {
            // The old file is 5000 bytes, larger than the new one, so the size check below shows
            // it was replaced rather than overwritten in place.
            fileWith(Bytes(5000, 0x55), "gwcnsext.dat");
            ASSERT_EQ(0, ::chmod(path.c_str(), static_cast<mode_t>(c.old)));
        }
        CRecordTable table;
        ASSERT_TRUE(table.SetBlock(recordBlock(0xA7000000u, {record(128, 0xA7000001u)})));
        CBinaryFile file;
        file.SetAccess(c.access);
        file.AddBlock(&table, 0xA7000000u);
        ASSERT_TRUE(file.WriteSerializedFile(path.c_str(), DATA_FILE_KEY_CONSOLE, kVersion));
        // 28 master header + 16 table entry + 148 block (20 header + 128 record) = 192 bytes.
        EXPECT_EQ(28u + 16u + 148u, datafile::readFile(path).size());
        struct stat info;
        ASSERT_EQ(0, ::stat(path.c_str(), &info));
        // 07777 also keeps the setuid, setgid and sticky bits in the comparison.
        EXPECT_EQ(c.expected, info.st_mode & 07777);
        EXPECT_EQ((std::vector<std::string>{"gwcnsext.dat"}), gwtest::filesIn(dir.path));
    }
    ::umask(mask);
}

// Saves of one file from several threads run one after the other; a reader
// meanwhile always finds a whole file.
TEST_F(BinaryFileTest, ConcurrentSavesOfOneFileAreWhole) {
    const std::string path = dir.file("gwdevext.dat");
    const int writers = 4;
    const int rounds = 25;
    std::atomic<int> failures{0};
    std::atomic<bool> done{false};
    std::atomic<int> goodReads{0};
    std::atomic<int> badReads{0};

    std::thread reader([&] {
        while (!done.load()) {
            CStringTable strings;
            // Before the first save there is no file, and reading a missing file gives an empty
            // string table that would count as a bad read.
            if (::access(path.c_str(), F_OK) != 0) {
                continue;
            }
            strings.ReadFileBlock(path.c_str(), STRING_TABLE_KEY);
            // Every save writes 50 strings, so any other count means a partly written file was
            // seen.
            if (strings.GetStringCount() == 50) {
                ++goodReads;
            } else {
                ++badReads;
            }
        }
    });
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&, w] {
            for (int round = 0; round < rounds; ++round) {
                CStringTable strings;
                // The base key has to be set before strings are added so that their keys follow
                // it.
                strings.SetKeyBase(STRING_TABLE_KEY);
                for (int i = 0; i < 50; ++i) {
                    const std::string text = "writer " + std::to_string(w) + " round " + std::to_string(round) +
                                             " text " + std::to_string(i);
                    strings.AddString(text.c_str(), DATA_KEY_NEXT);
                }
                // Builds the block from the added strings so that WriteSerializedFile has a block
                // to write.
                strings.CreateFileBlock(STRING_TABLE_KEY);
                CBinaryFile file;
                file.AddBlock(&strings, STRING_TABLE_KEY);
                if (!file.WriteSerializedFile(path.c_str(), DATA_FILE_KEY_DEVICE, kVersion)) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Set only after every writer has joined, so the reader overlaps all saves.
    done = true;
    reader.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(0, badReads.load());
    EXPECT_GT(goodReads.load(), 0);
    // No temporary file of any writer remains.
    EXPECT_EQ((std::vector<std::string>{"gwdevext.dat"}), gwtest::filesIn(dir.path));
}

// ------------------------------------------------------------ full disk

std::string saveStrings(const std::string& path, size_t count, size_t length) {
    CStringTable strings;
    strings.SetKeyBase(STRING_TABLE_KEY);
    for (size_t i = 0; i < count; ++i) {
        // For example i = 3 with length 40 gives "3:" followed by 38 'z'.
        std::string text = std::to_string(i) + ":";
        text.resize(length, 'z');
        strings.AddString(text.c_str(), DATA_KEY_NEXT);
    }
    strings.CreateFileBlock(STRING_TABLE_KEY);
    CBinaryFile file;
    file.AddBlock(&strings, STRING_TABLE_KEY);
    // Returns text rather than a bool so the checks in the tiny-disk lambda can compare it
    // directly.
    return file.WriteSerializedFile(path.c_str(), DATA_FILE_KEY_USER, kVersion) ? "saved" : "failed";
}

TEST_F(BinaryFileTest, SaveOntoAFullDiskKeepsTheOldFile) {
    const std::string mountPoint = dir.file("tiny");
    ASSERT_EQ(0, ::mkdir(mountPoint.c_str(), 0755));
    // The lambda's returned text is its report: "OK" on success, a text starting with "SKIP" when
    // the small disk cannot be set up, otherwise the failed step.
    const std::string report = gwtest::runOnTinyDisk(mountPoint, [&]() -> std::string {
        const std::string path = mountPoint + "/gwusrext.dat";
        if (saveStrings(path, 20, 40) != "saved") {
            return "the first small save failed";
        }
        const Bytes old = datafile::readFile(path);
        // Larger than the whole file system.
        if (saveStrings(path, 2000, 60) != "failed") {
            return "a save larger than the disk reported success";
        }
        if (datafile::readFile(path) != old) {
            return "the old file changed after the large save";
        }
        if (gwtest::filesIn(mountPoint) != std::vector<std::string>{"gwusrext.dat"}) {
            return "a temporary file was left after the large save";
        }
        // Fill the disk to the last byte, then even a small save fails.
        const std::string filler = mountPoint + "/filler";
        // After this no space remains, so even a save barely larger than the old one cannot write
        // its temporary file.
        gwtest::fillDisk(filler);
        if (saveStrings(path, 21, 40) != "failed") {
            return "a save onto a full disk reported success";
        }
        if (datafile::readFile(path) != old) {
            return "the old file changed on the full disk";
        }
        CStringTable strings;
        strings.ReadFileBlock(path.c_str(), STRING_TABLE_KEY);
        // The old file still reads with its 20 strings.
        if (strings.GetStringCount() != 20) {
            return "the old file no longer reads";
        }
        ::unlink(filler.c_str());
        if (saveStrings(path, 21, 40) != "saved") {
            return "a save after space was freed failed";
        }
        return "OK";
    });
    // A report starting with "SKIP" marks an environment where the small file system could not be
    // set up.
    if (report.rfind("SKIP", 0) == 0) {
        GTEST_SKIP() << report;
    }
    EXPECT_EQ("OK", report);
    // The tmpfs lived only in the child's namespace.
    EXPECT_TRUE(gwtest::filesIn(mountPoint).empty());
}

}  // namespace
