// The user data file: loading by version, the layout it is saved in, the
// user template, the dirty marks with their backups and restore, the
// [GW_Engine] section in both directions, the engine address check and the
// daemon's early read of the pinned address.
#include "engine/settings/UserExtension.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "engine/settings/UserDataFixture.h"
#include "support/TinyDisk.h"

namespace {

using userdata::appendWord;
using userdata::blockOf;
using userdata::Bytes;
using userdata::dataFile;
using userdata::readBytes;
using userdata::recordOnDisk;
using userdata::TestServer;
using userdata::UserDataTest;
using userdata::wordAt;

uint32_t& wordOf(DeviceEngineTable& record, size_t offset) {
    return *reinterpret_cast<uint32_t*>(reinterpret_cast<unsigned char*>(&record) + offset);
}

Bytes recordBytes(const DeviceEngineTable& record) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(&record);
    return Bytes(p, p + sizeof(record));
}

Bytes emptyStringBlock() {
    Bytes block;
    for (uint32_t word : {20u, 0x06000000u, 20u, 0u, 0u}) {
        appendWord(block, word);
    }
    return block;
}

struct Range {
    uint32_t from;
    uint32_t words;
};

// A marker per offset, clear of the dirty marks.
uint32_t marker(uint32_t offset) { return 0x00A00000u + offset; }

// Each version of the file holds the words its writer knew; the others keep
// the values of a new record.
TEST_F(UserDataTest, RecordsLoadByTheirFilesVersion) {
    const std::vector<Range> all = {{16, 13}, {68, 2}, {76, 13}, {128, 1}, {132, 9}, {168, 1}};
    struct Case {
        const char* name;
        uint32_t version;
        std::vector<Range> ranges;
        uint32_t addedFlags1;
    };
    const std::vector<Case> cases = {
        {"12.4.20", 0x0C041400, {{16, 13}}, ENGINE_FLAG1_REMOTE_RECONFIGURATION},
        {"12.4.39", 0x0C042700, {{16, 13}, {68, 2}}, ENGINE_FLAG1_REMOTE_RECONFIGURATION},
        {"12.4.40", 0x0C042800, {{16, 13}, {68, 2}, {76, 13}}, ENGINE_FLAG1_REMOTE_RECONFIGURATION},
        {"12.4.45", 0x0C042D00, {{16, 13}, {68, 2}, {76, 13}, {128, 1}, {132, 9}},
         ENGINE_FLAG1_NO_DISCOVERY_AT_STARTUP},
        {"12.4.53", 0x0C043500, all, 0},
        {"12.5.40", 0x0C052800, all, ENGINE_FLAG1_NO_DISCOVERY_AT_STARTUP},
        {"13.0.0", 0x0D000000, all, ENGINE_FLAG1_NO_DISCOVERY_AT_STARTUP},
    };
    for (const Case& c : cases) {
        uint32_t words = 0;
        for (const Range& range : c.ranges) {
            words += range.words;
        }
        Bytes block;
        for (uint32_t word : {16 + 4 * words, ENGINE_PROPERTY_BLOCK_KEY, 0u, 0u}) {
            appendWord(block, word);
        }
        DeviceEngineTable expected;
        CDeviceEngineTable::FillDefaults(expected, ENGINE_PROPERTY_BLOCK_KEY);
        for (const Range& range : c.ranges) {
            for (uint32_t i = 0; i < range.words; ++i) {
                const uint32_t offset = range.from + 4 * i;
                appendWord(block, marker(offset));
                wordOf(expected, offset) = marker(offset);
            }
        }
        expected.dwFlags1 |= c.addedFlags1;
        userdata::writeBytes(g_szUsrFile, dataFile(c.version, {{ENGINE_PROPERTY_BLOCK_KEY, block}}));

        auto server = startServer();
        DeviceEngineTable loaded = server->record();
        EXPECT_EQ(recordBytes(loaded), recordBytes(expected)) << c.name;
        // Rewritten at once in the current layout.
        const Bytes file = readBytes(g_szUsrFile);
        EXPECT_EQ(wordAt(file, 20), 0x0C043500u) << c.name;
        EXPECT_EQ(blockOf(file, ENGINE_PROPERTY_BLOCK_KEY), recordBytes(expected)) << c.name;
    }
}

// Words of a file that would make the engine misbehave are mended when they
// are loaded.
TEST_F(UserDataTest, LoadedRecordsAreMended) {
    DeviceEngineTable stored;
    CDeviceEngineTable::FillDefaults(stored, ENGINE_PROPERTY_BLOCK_KEY);
    stored.dwRemoteLoopbackDelay = 0;
    userdata::writeBytes(g_szUsrFile, dataFile(0x0C043500, {{ENGINE_PROPERTY_BLOCK_KEY, recordBytes(stored)}}));
    auto server = startServer();
    EXPECT_EQ(server->getInt(26), 1);

    // A record of an older, shorter layout (12.4.39: 76 bytes) is grown;
    // the words it lacks take the defaults.
    stored.dwRemoteThreadCount = 0;
    stored.dwEventLogMaxSize = 0;
    Bytes block = recordBytes(stored);
    block.resize(76);
    block[0] = 76;
    userdata::writeBytes(g_szUsrFile, dataFile(0x0C042700, {{ENGINE_PROPERTY_BLOCK_KEY, block}}));
    auto grown = startServer();
    const DeviceEngineTable record = grown->record();
    EXPECT_EQ(record.header.dwSize, 172u);
    EXPECT_EQ(record.dwRemoteThreadCount, 25u);
    EXPECT_EQ(record.dwEventLogMaxSize, 1000u);
    EXPECT_EQ(blockOf(readBytes(g_szUsrFile), ENGINE_PROPERTY_BLOCK_KEY).size(), 172u);
}

// An engine property record shorter than its file's version writes (an
// older layout, or a record cut short with its sizes fixed up) keeps the
// words it holds; the words it lacks take the defaults of a new record, so
// that no count or interval becomes 0. The daemon's early read of the
// pinned address reads the same words, and nothing is read beyond the
// block (AddressSanitizer runs these fixtures).
TEST_F(UserDataTest, ShortPropertyRecordsKeepWhatTheyHold) {
    const std::vector<Range> all = {{16, 13}, {68, 2}, {76, 13}, {128, 1}, {132, 9}, {168, 1}};
    const std::vector<Range> upTo48 = {{16, 13}, {68, 2}, {76, 13}, {128, 1}, {132, 9}};
    struct Case {
        const char* name;
        uint32_t version;
        uint32_t size;  // of the record as stored
        std::vector<Range> ranges;  // the words the version writes
        uint32_t addedFlags1;
        bool zeros;  // the stored words are 0 rather than markers
    };
    const std::vector<Case> cases = {
        {"12.4.53 record cut to 168 bytes", 0x0C043500, 168, all, 0, false},
        {"12.4.53 record cut to 100 bytes", 0x0C043500, 100, all, 0, false},
        {"13.0 record cut to 168 bytes", 0x0D000000, 168, all, ENGINE_FLAG1_NO_DISCOVERY_AT_STARTUP, false},
        {"12.4.48 record cut to 128 bytes", 0x0C043000, 128, upTo48, 0, false},
        {"12.4.45 record cut to 128 bytes", 0x0C042D00, 128, upTo48, ENGINE_FLAG1_NO_DISCOVERY_AT_STARTUP, false},
        {"12.4.20 record cut to 64 bytes", 0x0C041400, 64, {{16, 13}}, ENGINE_FLAG1_REMOTE_RECONFIGURATION, false},
        {"12.4.20 record cut before its second flag word", 0x0C041400, 56, {{16, 13}}, 0, false},
        {"a header alone", 0x0C043500, 16, all, 0, false},
        // The block found by fuzzing the readers: {36, key, 0, 0} and 20
        // zero bytes, 80 bytes of file in all.
        {"fuzzed 36-byte block, version 0", 0, 36, {{16, 13}}, 0, true},
        {"fuzzed 36-byte block, version 0.4.53", 0x00043500, 36, all, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceEngineTable expected;
        CDeviceEngineTable::FillDefaults(expected, ENGINE_PROPERTY_BLOCK_KEY);
        Bytes block;
        for (uint32_t word : {c.size, ENGINE_PROPERTY_BLOCK_KEY, 0u, 0u}) {
            appendWord(block, word);
        }
        for (const Range& range : c.ranges) {
            for (uint32_t i = 0; i < range.words && block.size() < c.size; ++i) {
                const uint32_t offset = range.from + 4 * i;
                uint32_t stored = c.zeros ? 0 : marker(offset);
                if (offset == offsetof(DeviceEngineTable, dwFlags1) && !c.zeros) {
                    stored |= ENGINE_FLAG1_USE_LAST_LOCAL_IP;
                }
                appendWord(block, stored);
                wordOf(expected, offset) = stored;
            }
        }
        ASSERT_EQ(block.size(), c.size);
        expected.dwFlags1 |= c.addedFlags1;
        const Bytes file = dataFile(c.version, {{ENGINE_PROPERTY_BLOCK_KEY, block}});
        if (c.zeros) {
            EXPECT_EQ(file.size(), 80u);
        }
        const std::string refused = "Block 0xA2000000 of \"" + std::string(g_szUsrFile) + "\" is corrupt";

        // The daemon's early read: the pinned address when the record holds
        // the flag word and the address.
        userdata::writeBytes(g_szUsrFile, file);
        uint32_t address = 0;
        const bool pinned = (expected.dwFlags1 & ENGINE_FLAG1_USE_LAST_LOCAL_IP) != 0;
        EXPECT_EQ(CDeviceEngineTable::ReadPinnedAddress(g_szUsrFile, &address) != FALSE, pinned);
        if (pinned) {
            EXPECT_EQ(address, expected.dwLastLocalIpAddress);
        }

        const size_t from = sink.count();
        auto server = startServer();
        EXPECT_FALSE(loggedContaining(APPLOG_ERROR, refused, from));
        const DeviceEngineTable loaded = server->record();
        EXPECT_EQ(recordBytes(loaded), recordBytes(expected));
        if (c.size <= offsetof(DeviceEngineTable, dwRemoteThreadCount)) {
            EXPECT_EQ(loaded.dwRemoteThreadCount, 25u);
            EXPECT_EQ(loaded.dwRemoteLoopbackDelay, 2u);
        }
        if (c.size <= offsetof(DeviceEngineTable, dwDataLogInterval)) {
            EXPECT_EQ(loaded.dwDataLogInterval, 300u);
        }
        EXPECT_EQ(loaded.dwEventLogMaxSize, 1000u);
        // Saved at once in the current layout.
        EXPECT_EQ(blockOf(readBytes(g_szUsrFile), ENGINE_PROPERTY_BLOCK_KEY), recordBytes(expected));
    }
}

// An engine property block whose header does not describe one aligned
// record counts as missing: logged, and both the engine's start-up load and
// the daemon's early read of the pinned address take the defaults instead
// of reading or writing past the block.
TEST_F(UserDataTest, MisshapenPropertyBlocksReadAsMissing) {
    // What the blocks would carry if they were read: a pinned address and
    // an SMTP port that the defaults do not have.
    DeviceEngineTable stored;
    CDeviceEngineTable::FillDefaults(stored, ENGINE_PROPERTY_BLOCK_KEY);
    stored.dwFlags1 |= ENGINE_FLAG1_USE_LAST_LOCAL_IP;
    stored.dwLastLocalIpAddress = userdata::ip(203, 0, 113, 9);
    stored.dwSMTPServerPort = 4242;
    const Bytes full = recordBytes(stored);
    auto withHeaderWord = [&full](size_t offset, uint32_t value) {
        Bytes block = full;
        for (int i = 0; i < 4; ++i) {
            block[offset + i] = static_cast<unsigned char>(value >> (8 * i));
        }
        return block;
    };
    Bytes unaligned(full.begin(), full.begin() + 170);
    struct Case {
        const char* name;
        uint32_t version;
        Bytes block;
    };
    const std::vector<Case> cases = {
        {"block size not a multiple of 4", 0x0C043500, unaligned},
        {"header size not a multiple of 4", 0x0C043500, withHeaderWord(0, 170)},
        {"header size below a header", 0x0C043500, withHeaderWord(0, 12)},
        {"header size past the block", 0x0C043500, withHeaderWord(0, 176)},
        {"record announcing further bytes", 0x0C043500, withHeaderWord(12, 8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = dataFile(c.version, {{ENGINE_PROPERTY_BLOCK_KEY, c.block}});
        const std::string refused = "Block 0xA2000000 of \"" + std::string(g_szUsrFile) + "\" is corrupt";
        auto loggedSince = [this, &refused](size_t from) {
            const std::vector<logtest::Record> records = sink.taken();
            for (size_t i = from; i < records.size(); ++i) {
                if (records[i].severity == APPLOG_ERROR && records[i].text.find(refused) != std::string::npos) {
                    return true;
                }
            }
            return false;
        };
        userdata::writeBytes(g_szUsrFile, file);
        size_t from = sink.count();
        uint32_t address = 0;
        EXPECT_FALSE(CDeviceEngineTable::ReadPinnedAddress(g_szUsrFile, &address));
        EXPECT_TRUE(loggedSince(from));

        userdata::writeBytes(g_szUsrFile, file);
        from = sink.count();
        auto server = startServer();
        EXPECT_TRUE(loggedSince(from));
        const DeviceEngineTable loaded = server->record();
        EXPECT_EQ(loaded.header.dwSize, 172u);
        EXPECT_EQ(loaded.dwSMTPServerPort, 25u);
        EXPECT_EQ(loaded.dwFlags1 & ENGINE_FLAG1_USE_LAST_LOCAL_IP, 0u);
        EXPECT_EQ(blockOf(readBytes(g_szUsrFile), ENGINE_PROPERTY_BLOCK_KEY).size(), 172u);
    }
}

// The saved file: master header with the user data's key and the server's
// version, the blocks in the order properties, strings, SNMP managers, and
// the record word for word.
TEST_F(UserDataTest, SavedFileLayoutAndRecordBytes) {
    auto server = startServer();
    server->setInt(25, 587);
    server->setInt(35, 2);
    server->setText(8, "mail.example");
    server->setInt(14, 50);

    const Bytes file = readBytes(g_szUsrFile);
    for (const auto& word : std::vector<std::pair<size_t, uint32_t>>{
             {0, 28}, {4, 0x24780203}, {8, 28}, {12, 48}, {16, 3}, {20, 0x0C043500}, {24, 0},
             {32, 0xA2000000}, {48, 0x06000000}, {64, 0xA40C0000}}) {
        EXPECT_EQ(wordAt(file, word.first), word.second) << "offset " << word.first;
    }
    DeviceEngineTable expected;
    CDeviceEngineTable::FillDefaults(expected, ENGINE_PROPERTY_BLOCK_KEY);
    expected.dwSMTPServerPort = 587;
    expected.dwFlags1 &= ~ENGINE_FLAG1_BROADCAST_LOCAL;
    expected.dwEventLogMaxSize = 100;
    expected.dwLastLocalIpAddress = userdata::ip(192, 0, 2, 7);
    expected.dwSMTPServerKey = server->record().dwSMTPServerKey;
    EXPECT_NE(expected.dwSMTPServerKey, 0u);
    EXPECT_EQ(blockOf(file, ENGINE_PROPERTY_BLOCK_KEY), recordBytes(expected));
    const Bytes managers = blockOf(file, SNMP_IP_BLOCK_KEY);
    EXPECT_EQ(managers.size(), 20u) << "an empty SNMP manager block";

    // A later start reads it all back.
    auto next = startServer();
    EXPECT_EQ(recordBytes(next->record()), recordBytes(expected));
    EXPECT_EQ(next->getText(8), "mail.example");
    EXPECT_EQ(readBytes(g_szUsrFile), file) << "a load without changes saves the same bytes";

    // A raised file version is stamped into the file.
    next->SetFileVersion(0x0C050000);
    next->setInt(25, 25);
    EXPECT_EQ(wordAt(readBytes(g_szUsrFile), 20), 0x0C050000u);
}

// The SNMP manager block is kept as stored; short rows grow to 52 bytes.
TEST_F(UserDataTest, SnmpManagerBlockIsKept) {
    Bytes managers;
    for (uint32_t word : {20u, SNMP_IP_BLOCK_KEY, 20u, 72u, 2u}) {
        appendWord(managers, word);
    }
    for (uint32_t row = 1; row <= 2; ++row) {
        for (uint32_t word : {36u, SNMP_IP_BLOCK_KEY + row, 0u, 0u, row == 1 ? 1u : 0x31u, userdata::ip(10, 0, 0, row),
                              0u, 0u, 161u}) {
            appendWord(managers, word);
        }
    }
    userdata::writeBytes(g_szUsrFile, dataFile(0x0C042D00, {{SNMP_IP_BLOCK_KEY, managers}}));
    auto server = startServer();
    const Bytes saved = blockOf(readBytes(g_szUsrFile), SNMP_IP_BLOCK_KEY);
    ASSERT_EQ(saved.size(), 20u + 2 * 52u);
    EXPECT_EQ(wordAt(saved, 16), 2u);
    for (uint32_t row = 1; row <= 2; ++row) {
        const size_t at = 20 + 52 * (row - 1);
        EXPECT_EQ(wordAt(saved, at), 52u);
        EXPECT_EQ(wordAt(saved, at + 4), SNMP_IP_BLOCK_KEY + row);
        EXPECT_EQ(wordAt(saved, at + 16), row == 1 ? 1u : 0x31u) << "the flags are kept";
        EXPECT_EQ(wordAt(saved, at + 20), userdata::ip(10, 0, 0, row));
        EXPECT_EQ(wordAt(saved, at + 32), 161u);
        EXPECT_EQ(wordAt(saved, at + 36), 0u);
    }
    EXPECT_EQ(server->GetSnmpIps().GetCount(), 2);
}

// A manager row cut short (its sizes fixed up) keeps the words it holds and
// grows to 52 bytes with the rest 0, as in a new row; the whole row beside
// it stays as stored. A row cut before its flag word is inactive and goes
// like any inactive row.
TEST_F(UserDataTest, ShortSnmpManagerRowsKeepWhatTheyHold) {
    // Flags (active), address, name, community, port, password, retry count,
    // timeout, rebroadcast delay.
    const std::vector<uint32_t> whole = {1, userdata::ip(10, 0, 0, 9), 0, 0, 161, 0, 3, 5, 7};
    struct Case {
        const char* name;
        uint32_t version;
        size_t words;  // the second row holds whole[0, words)
        bool kept;
    };
    const std::vector<Case> cases = {
        {"12.4.53 row cut to 48 bytes", 0x0C043500, 8, true},
        {"12.4.53 row cut to 36 bytes", 0x0C043500, 5, true},
        {"12.4.53 row cut to 20 bytes", 0x0C043500, 1, true},
        {"12.4.53 row cut to its header", 0x0C043500, 0, false},
        {"12.4.45 row cut to 28 bytes", 0x0C042D00, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t secondSize = static_cast<uint32_t>(16 + 4 * c.words);
        Bytes managers;
        for (uint32_t word : {20u, SNMP_IP_BLOCK_KEY, 20u, 52u + secondSize, 2u}) {
            appendWord(managers, word);
        }
        for (uint32_t word : {52u, SNMP_IP_BLOCK_KEY + 1, 0u, 0u}) {
            appendWord(managers, word);
        }
        for (uint32_t word : whole) {
            appendWord(managers, word);
        }
        for (uint32_t word : {secondSize, SNMP_IP_BLOCK_KEY + 2, 0u, 0u}) {
            appendWord(managers, word);
        }
        for (size_t i = 0; i < c.words; ++i) {
            appendWord(managers, whole[i]);
        }
        userdata::writeBytes(g_szUsrFile, dataFile(c.version, {{SNMP_IP_BLOCK_KEY, managers}}));
        const size_t from = sink.count();
        auto server = startServer();
        EXPECT_FALSE(loggedContaining(APPLOG_ERROR, "is corrupt", from));
        const uint32_t rows = c.kept ? 2 : 1;
        EXPECT_EQ(server->GetSnmpIps().GetCount(), static_cast<int>(rows));
        const Bytes saved = blockOf(readBytes(g_szUsrFile), SNMP_IP_BLOCK_KEY);
        ASSERT_EQ(saved.size(), 20u + 52u * rows);
        for (uint32_t row = 1; row <= rows; ++row) {
            const size_t at = 20 + 52 * (row - 1);
            EXPECT_EQ(wordAt(saved, at), 52u);
            EXPECT_EQ(wordAt(saved, at + 4), SNMP_IP_BLOCK_KEY + row);
            const size_t held = row == 1 ? whole.size() : c.words;
            for (size_t i = 0; i < whole.size(); ++i) {
                EXPECT_EQ(wordAt(saved, at + 16 + 4 * i), i < held ? whole[i] : 0u) << "row " << row << ", word " << i;
            }
        }
    }
}

TEST_F(UserDataTest, MissingFileIsSeededFromTheTemplate) {
    auto first = startServer();
    first->setText(8, "template.example");
    first->setInt(25, 2525);
    ASSERT_TRUE(FileUtility::copyFile(g_szUsrFile, templatePath().c_str(), 0));
    const Bytes templateBytes = readBytes(templatePath());
    ASSERT_TRUE(FileUtility::removeFile(g_szUsrFile));

    auto seeded = startServer();
    EXPECT_EQ(seeded->getText(8), "template.example");
    EXPECT_EQ(seeded->getInt(25), 2525);
    EXPECT_TRUE(FileUtility::fileExists(g_szUsrFile));
    EXPECT_EQ(wordAt(readBytes(g_szUsrFile), 20), 0x0C043500u);
    seeded->setInt(25, 25);
    EXPECT_EQ(readBytes(templatePath()), templateBytes) << "the template is only read";

    // A template that cannot be copied is reported and the defaults load.
    setPath(g_szUsrFile, dir.file("missing/gwusrext.dat").c_str());
    auto uncopied = startServer();
    EXPECT_TRUE(logged(APPLOG_ERROR, "Failed to copy user extension template file " + templatePath()));
    EXPECT_EQ(uncopied->getText(8), "");
    EXPECT_EQ(uncopied->getInt(25), 25);
}

class DirtyMarkTest : public UserDataTest {
protected:
    void SetUp() override {
        UserDataTest::SetUp();
        userdata::writeText(g_szCnsFile, "consoles v1");
        server = startServer();
        server->setText(8, "before");
        userBefore = readBytes(g_szUsrFile);
    }
    uint32_t marksOnDisk() { return recordOnDisk().dwFlags1 & ENGINE_DIRTY_MASK; }

    std::unique_ptr<TestServer> server;
    Bytes userBefore;
};

// The first mark backs up every data file; a second mark makes no new
// backups; the user file carries the marks, the backups do not.
TEST_F(DirtyMarkTest, FirstMarkBacksUpEveryDataFile) {
    CDeviceEngineTable& props = server->GetProps();
    props.SetDirtyBit(ENGINE_DIRTY_REMOTE_ADDED);
    EXPECT_EQ(userdata::readText(g_szCnsBackup), "consoles v1");
    EXPECT_EQ(readBytes(g_szUsrBackup), userBefore);
    EXPECT_EQ(marksOnDisk(), ENGINE_DIRTY_REMOTE_ADDED);
    EXPECT_TRUE(props.IsDirtyBit());
    EXPECT_EQ(server->getInt(27), 0x10);

    userdata::writeText(g_szCnsFile, "consoles v2");
    props.SetDirtyBit(ENGINE_DIRTY_REMOTE_DELETED);
    EXPECT_EQ(userdata::readText(g_szCnsBackup), "consoles v1");
    EXPECT_EQ(readBytes(g_szUsrBackup), userBefore);
    EXPECT_EQ(marksOnDisk(), ENGINE_DIRTY_REMOTE_ADDED | ENGINE_DIRTY_REMOTE_DELETED);

    // Setting a mark that is set already changes nothing.
    FileUtility::removeFile(g_szUsrFile);
    props.SetDirtyBit(ENGINE_DIRTY_REMOTE_ADDED);
    EXPECT_FALSE(FileUtility::fileExists(g_szUsrFile));
    server->UpdateUserFile();

    // Clearing saves only when no mark remains.
    FileUtility::removeFile(g_szUsrFile);
    props.ClrDirtyBit(ENGINE_DIRTY_REMOTE_ADDED);
    EXPECT_FALSE(FileUtility::fileExists(g_szUsrFile));
    props.ClrDirtyBit(ENGINE_DIRTY_REMOTE_DELETED | 0x00000021);
    EXPECT_TRUE(FileUtility::fileExists(g_szUsrFile));
    EXPECT_EQ(marksOnDisk(), 0u);
    EXPECT_FALSE(props.IsDirtyBit());
    EXPECT_EQ(server->record().dwFlags1 & 0x21u, 0x21u) << "bits outside the marks are not touched";

    // With no mark left, the next mark backs up again.
    props.SetDirtyBit(ENGINE_DIRTY_REMOTE_ACTIVATED);
    EXPECT_EQ(userdata::readText(g_szCnsBackup), "consoles v2");
}

// A start that finds a mark restores only a data file that cannot be read
// (here the device file, half written), and only from a backup there is;
// the remote data file it cannot read and has no backup for stays, and the
// user and console files, which hold the SETs answered since, are never
// restored. The marks go once the device file is saved.
TEST_F(DirtyMarkTest, AStartWithAMarkRestoresOnlyAFileThatCannotBeRead) {
    userdata::writeText(g_szExtFile, "devices v1");
    server->GetProps().SetDirtyBit(ENGINE_DIRTY_REMOTE_ACTIVATED);
    // The change that was interrupted, and SETs answered meanwhile.
    userdata::writeText(g_szCnsFile, "consoles written after the backup");
    userdata::writeText(g_szExtFile, "devices half written");
    userdata::writeText(g_szRmtFile, "remote engines written after the backup");
    server->setText(8, "after");
    ASSERT_EQ(marksOnDisk(), ENGINE_DIRTY_REMOTE_ACTIVATED);
    server.reset();

    auto restarted = startServer();
    EXPECT_EQ(userdata::readText(g_szExtFile), "devices v1");
    EXPECT_EQ(userdata::readText(g_szRmtFile), "remote engines written after the backup")
        << "a file without a backup stays";
    EXPECT_EQ(userdata::readText(g_szCnsFile), "consoles written after the backup");
    EXPECT_EQ(restarted->getText(8), "after");
    EXPECT_TRUE(loggedContaining(APPLOG_WARNING, "gwdvcext.dat' cannot be read; it is restored from its backup"));
    EXPECT_FALSE(loggedContaining(APPLOG_WARNING, "gwrmtext.dat' cannot be read"));
    restarted->FinishRemoteRemoval();
    EXPECT_FALSE(restarted->GetProps().IsDirtyBit());
    EXPECT_EQ(marksOnDisk(), 0u);
    restarted->GetDevices().AllowUpdates(0);
}

// A start after an interrupted change of the remote engines finishes it
// forward, whatever the marks and whatever the remote data file holds
// against its backup: records dropped, added, activated or at another
// address. The remote data file is kept with what was answered since, the
// device file is saved and only then the mark is cleared. The user and
// console files are kept too.
TEST_F(DirtyMarkTest, AStartFinishesAnInterruptedChangeForward) {
    using Engines = userdata::StoredEngines;
    const Engines two = {{"10.0.0.2", 161}, {"10.0.0.3", 161}};
    const Engines three = {two[0], two[1], {"10.0.0.4", 161}};
    struct Case {
        const char* what;
        uint32_t marks;
        Engines now;
        std::vector<std::string> active;
        const char* logged;
    };
    const Case cases[] = {
        {"a removal whose record is gone", ENGINE_DIRTY_REMOTE_DELETED, {two[0]}, {}, "(1 removed, 0 activated)"},
        {"a removal whose record is still there", ENGINE_DIRTY_REMOTE_DELETED, two, {}, "(0 removed, 0 activated)"},
        {"a removal and an addition", ENGINE_DIRTY_REMOTE_DELETED | ENGINE_DIRTY_REMOTE_ADDED, {two[0]}, {},
         "(1 removed, 0 activated)"},
        {"an activation whose record is saved", ENGINE_DIRTY_REMOTE_ADDED, three, {"10.0.0.4"},
         "(0 removed, 1 activated)"},
        {"an activation and a removal", ENGINE_DIRTY_REMOTE_ADDED | ENGINE_DIRTY_REMOTE_DELETED,
         {two[1], three[2]}, {"10.0.0.4"}, "(1 removed, 1 activated)"},
        {"a record dropped under an activation's mark", ENGINE_DIRTY_REMOTE_ACTIVATED, {two[0]}, {},
         "(1 removed, 0 activated)"},
        {"a record added under a removal's mark", ENGINE_DIRTY_REMOTE_DELETED, three, {},
         "(0 removed, 0 activated)"},
        {"a removal and another record", ENGINE_DIRTY_REMOTE_DELETED, {{"10.0.0.9", 161}}, {},
         "(2 removed, 0 activated)"},
        {"a mark of no remote change", 0x01000000u, two, {}, "(0 removed, 0 activated)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server = startServer();
        userdata::writeText(g_szCnsFile, "consoles v1");
        server->setText(8, "before");
        ASSERT_NO_FATAL_FAILURE(userdata::writeRemoteEngines(g_szRmtFile, two));
        FileUtility::removeFile(g_szExtFile);
        ASSERT_TRUE(server->GetProps().SetDirtyBit(c.marks));
        // What the change and the requests answered meanwhile wrote.
        ASSERT_NO_FATAL_FAILURE(userdata::writeRemoteEngines(g_szRmtFile, c.now, c.active));
        const Bytes remoteNow = readBytes(g_szRmtFile);
        userdata::writeText(g_szCnsFile, "consoles v2");
        server->setText(8, "after");
        server.reset();

        const size_t from = sink.count();
        auto restarted = startServer();
        EXPECT_EQ(restarted->getText(8), "after");
        EXPECT_EQ(userdata::readText(g_szCnsFile), "consoles v2");
        EXPECT_EQ(readBytes(g_szRmtFile), remoteNow);
        EXPECT_EQ(marksOnDisk(), c.marks) << "the mark waits for the device file";
        ASSERT_TRUE(restarted->GetDevices().Initialize());
        restarted->FinishRemoteRemoval();
        EXPECT_TRUE(FileUtility::fileExists(g_szExtFile)) << "the device file is saved first";
        EXPECT_EQ(marksOnDisk(), 0u);
        EXPECT_FALSE(restarted->GetProps().IsDirtyBit());
        EXPECT_TRUE(loggedContaining(APPLOG_WARNING, std::string("is finished ") + c.logged, from));
        EXPECT_FALSE(loggedContaining(APPLOG_WARNING, "restored from its backup", from));
        restarted->GetDevices().AllowUpdates(0);
    }
}

// A finished removal whose device file cannot be saved at start keeps the
// mark, in memory as on disk, and owes the save and the clearing to the
// remote engines' workers: the mark goes once the device file is written.
TEST_F(DirtyMarkTest, AFinishedRemovalKeepsItsMarkUntilTheDeviceFileIsSaved) {
    ASSERT_NO_FATAL_FAILURE(userdata::writeRemoteEngines(g_szRmtFile, {{"10.0.0.2", 161}, {"10.0.0.3", 161}}));
    ASSERT_TRUE(server->GetProps().SetDirtyBit(ENGINE_DIRTY_REMOTE_DELETED));
    ASSERT_NO_FATAL_FAILURE(userdata::writeRemoteEngines(g_szRmtFile, {{"10.0.0.2", 161}}));
    server.reset();

    auto restarted = startServer();
    ASSERT_TRUE(restarted->GetDevices().Initialize());
    const std::string devices = g_szExtFile;
    setPath(g_szExtFile, dir.file("missing/gwdvcext.dat").c_str());
    restarted->FinishRemoteRemoval();
    EXPECT_TRUE(restarted->GetProps().IsDirtyBit());
    EXPECT_EQ(marksOnDisk(), ENGINE_DIRTY_REMOTE_DELETED);
    EXPECT_TRUE(restarted->GetRemote().AreSavesOwed());
    EXPECT_FALSE(restarted->GetRemote().SettleOwedSaves());
    EXPECT_EQ(marksOnDisk(), ENGINE_DIRTY_REMOTE_DELETED);

    setPath(g_szExtFile, devices.c_str());
    EXPECT_TRUE(restarted->GetRemote().SettleOwedSaves());
    EXPECT_TRUE(FileUtility::fileExists(g_szExtFile));
    EXPECT_FALSE(restarted->GetProps().IsDirtyBit());
    EXPECT_EQ(marksOnDisk(), 0u);
    restarted->GetDevices().AllowUpdates(0);
}

// A mark is set only over whole backups and only once it is on disk: when
// a backup cannot be made, or the user file with the first mark cannot be
// saved, SetDirtyBit answers FALSE and no mark is set, in memory or on disk.
TEST_F(DirtyMarkTest, AMarkWhoseBackupOrSaveFailsIsNotSet) {
    CDeviceEngineTable& props = server->GetProps();
    struct Case {
        const char* name;
        char (*path)[GW_PATH_SIZE];
        const char* logged;
    };
    const Case cases[] = {
        {"the console backup cannot be made", &g_szCnsBackup, "no dirty mark is set and the change is refused"},
        {"the user file cannot be saved", &g_szUsrFile, "The dirty mark could not be saved"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string kept = *c.path;
        setPath(*c.path, dir.file("missing/file").c_str());
        EXPECT_FALSE(props.SetDirtyBit(ENGINE_DIRTY_REMOTE_ADDED));
        EXPECT_FALSE(props.IsDirtyBit());
        EXPECT_EQ(server->record().dwFlags1 & ENGINE_DIRTY_MASK, 0u);
        setPath(*c.path, kept.c_str());
        EXPECT_EQ(marksOnDisk(), 0u);
        EXPECT_EQ(readBytes(g_szUsrFile), userBefore);
        EXPECT_TRUE(loggedContaining(APPLOG_ERROR, c.logged));
    }
    // With the paths whole again the mark is set over fresh backups.
    EXPECT_TRUE(props.SetDirtyBit(ENGINE_DIRTY_REMOTE_ADDED));
    EXPECT_EQ(userdata::readText(g_szCnsBackup), "consoles v1");
    EXPECT_EQ(marksOnDisk(), ENGINE_DIRTY_REMOTE_ADDED);
    // A later mark makes no backup, so a backup path that fails now does not
    // matter: the first mark is on disk.
    setPath(g_szCnsBackup, dir.file("missing/file").c_str());
    EXPECT_TRUE(props.SetDirtyBit(ENGINE_DIRTY_REMOTE_DELETED));
    EXPECT_EQ(marksOnDisk(), ENGINE_DIRTY_REMOTE_ADDED | ENGINE_DIRTY_REMOTE_DELETED);
}

// A start that cannot restore a device file it cannot read keeps the mark,
// and the user file it is in, until the device file is saved: the next
// start restores it (the user and console files are never restored).
TEST_F(DirtyMarkTest, AFailedRestoreKeepsTheMarkForTheNextStart) {
    userdata::writeText(g_szExtFile, "devices v1");
    ASSERT_TRUE(server->GetProps().SetDirtyBit(ENGINE_DIRTY_REMOTE_ACTIVATED));
    // The change that was interrupted.
    userdata::writeText(g_szCnsFile, "consoles half written");
    userdata::writeText(g_szExtFile, "devices half written");
    server->setText(8, "after");
    server.reset();

    // A directory stands where the device file was: it cannot be replaced.
    const std::string devices = g_szExtFile;
    ASSERT_TRUE(FileUtility::removeFile(devices.c_str()));
    ASSERT_EQ(mkdir(devices.c_str(), 0755), 0);
    userdata::writeText(devices + "/entry", "x");
    auto failed = startServer();
    EXPECT_TRUE(loggedContaining(APPLOG_ERROR, "cannot be read, and its backup could not be copied over it"));
    failed->FinishRemoteRemoval();
    EXPECT_TRUE(failed->GetProps().IsDirtyBit());
    EXPECT_EQ(marksOnDisk(), ENGINE_DIRTY_REMOTE_ACTIVATED);
    EXPECT_EQ(failed->getText(8), "after") << "the user file is never restored";
    EXPECT_EQ(userdata::readText(g_szCnsFile), "consoles half written") << "nor the console file";
    failed->GetDevices().AllowUpdates(0);
    failed.reset();

    ASSERT_TRUE(FileUtility::removeFile((devices + "/entry").c_str()));
    ASSERT_EQ(rmdir(devices.c_str()), 0);
    auto restored = startServer();
    EXPECT_EQ(userdata::readText(g_szExtFile), "devices v1");
    EXPECT_EQ(restored->getText(8), "after");
    restored->FinishRemoteRemoval();
    EXPECT_FALSE(restored->GetProps().IsDirtyBit());
    EXPECT_EQ(marksOnDisk(), 0u);
    restored->GetDevices().AllowUpdates(0);
}

// A mark is cleared only once the user file without it is saved: when
// that save fails the mark stays, in memory as on disk, and ClrDirtyBit
// answers FALSE. Clearing a mark that is not set saves nothing.
TEST_F(DirtyMarkTest, AClearingWhoseSaveFailsKeepsTheMark) {
    CDeviceEngineTable& props = server->GetProps();
    ASSERT_TRUE(props.SetDirtyBit(ENGINE_DIRTY_REMOTE_DELETED));
    const std::string kept = g_szUsrFile;
    setPath(g_szUsrFile, dir.file("missing/gwusrext.dat").c_str());
    EXPECT_FALSE(props.ClrDirtyBit(ENGINE_DIRTY_MASK));
    EXPECT_TRUE(props.IsDirtyBit());
    EXPECT_EQ(server->record().dwFlags1 & ENGINE_DIRTY_MASK, ENGINE_DIRTY_REMOTE_DELETED);
    EXPECT_TRUE(loggedContaining(APPLOG_ERROR, "The cleared dirty mark could not be saved"));
    EXPECT_TRUE(props.ClrDirtyBit(ENGINE_DIRTY_REMOTE_ADDED)) << "not set: nothing to save";
    setPath(g_szUsrFile, kept.c_str());
    EXPECT_EQ(marksOnDisk(), ENGINE_DIRTY_REMOTE_DELETED);

    EXPECT_TRUE(props.ClrDirtyBit(ENGINE_DIRTY_MASK));
    EXPECT_FALSE(props.IsDirtyBit());
    EXPECT_EQ(marksOnDisk(), 0u);
}

// A start that finishes a change while the data disk is full keeps the
// mark, in memory as on disk, and owes its clearing to the remote engines'
// workers, which clear it once the disk has room.
TEST_F(DirtyMarkTest, AMarkAStartCannotClearIsClearedOnceTheDiskHasRoom) {
    ASSERT_TRUE(server->GetProps().SetDirtyBit(ENGINE_DIRTY_REMOTE_ADDED));
    server.reset();
    // No backups: the start restores nothing and then clears the mark.
    for (const char* backup : {g_szCnsBackup, g_szUsrBackup}) {
        FileUtility::removeFile(backup);
    }
    const std::string mountPoint = dir.file("tiny");
    ASSERT_EQ(mkdir(mountPoint.c_str(), 0755), 0);
    const Bytes user = readBytes(g_szUsrFile);
    const std::string report = gwtest::runOnTinyDisk(mountPoint, [&]() -> std::string {
        setPath(g_szUsrFile, (mountPoint + "/gwusrext.dat").c_str());
        userdata::writeBytes(g_szUsrFile, user);
        if (!gwtest::fillDisk(mountPoint + "/filler")) {
            return "the disk could not be filled";
        }
        TestServer restarted;
        restarted.GetUserData().SetTemplatePath(templatePath());
        if (restarted.InitializeUserData() != 1) {
            return "the user data did not load";
        }
        restarted.FinishRemoteRemoval();
        if (!restarted.GetProps().IsDirtyBit() || marksOnDisk() != ENGINE_DIRTY_REMOTE_ADDED) {
            return "the mark did not stay while the disk was full";
        }
        if (!restarted.GetRemote().AreSavesOwed() || restarted.GetRemote().SettleOwedSaves()) {
            return "the clearing is not owed while the disk is full";
        }
        ::unlink((mountPoint + "/filler").c_str());
        if (!restarted.GetRemote().SettleOwedSaves() || restarted.GetRemote().AreSavesOwed()) {
            return "the owed clearing was not settled once the disk had room";
        }
        if (restarted.GetProps().IsDirtyBit() || marksOnDisk() != 0) {
            return "the mark was not cleared once the disk had room";
        }
        return "OK";
    });
    if (report.rfind("SKIP", 0) == 0) {
        GTEST_SKIP() << report;
    }
    EXPECT_EQ("OK", report);
}

// A mark without any backup (a backup that was lost) is cleared at start
// once the device file is saved; the user file itself is loaded.
TEST_F(DirtyMarkTest, MarkWithoutBackupsIsCleared) {
    server->GetProps().SetDirtyBit(ENGINE_DIRTY_REMOTE_ADDED);
    server->setText(8, "after");
    for (const char* backup : {g_szCnsBackup, g_szUsrBackup}) {
        FileUtility::removeFile(backup);
    }
    auto restarted = startServer();
    EXPECT_EQ(restarted->getText(8), "after");
    restarted->FinishRemoteRemoval();
    EXPECT_EQ(marksOnDisk(), 0u);
    restarted->GetDevices().AllowUpdates(0);
}

const char* const kFullSection =
    "[GW_Engine]\n"
    "EnableAutoDiscovery=1\n"
    "DisableAutoDiscoveryAtStartup=0\n"
    "EnableBroadcast=0\n"
    "EnableLocalBroadcast=yes\n"
    "EnableNetworkBroadcast=1\n"
    "EnableShutdownTimer=1\n"
    "EnableHibernation=1\n"
    "RemoteTrapPort=1162\n"
    "RemoteLoopbackDelay=7\n"
    "remotethreadcount=5\n"
    "ShutdownRequired=All\n"
    "SMTPServer=smtp.example\n"
    "SMTPPort=2525\n"
    "SMTPFrom=gw@example\n"
    "SMTPAuthenticationRequired=1\n"
    "SMTPLogin=admin\n"
    "SMTPPassword=pw\n"
    "DataLogInterval=60\n"
    "DataLogDuration=30\n"
    "DataLogTextFile=1\n"
    "DataLogAppend=1\n"
    "EventLogTextFile=1\n"
    "EventLogAppend=1\n"
    "EventLogMaxSize=5000\n"
    "WriteExtendedValues=1\n"
    "AutoUpdateTrapMinutes=15\n"
    "EngineIPAddress=192.0.2.7\n"
    "[GW_Remote]\n"
    "SMTPPort=1\n";

// A record that the user file lacks is seeded from [GW_Engine].
TEST_F(UserDataTest, GwEngineSeedsARecordTheFileLacks) {
    writeConfig(kFullSection);
    userdata::writeBytes(g_szUsrFile, dataFile(0x0C043500, {{0x06000000, emptyStringBlock()}}));
    auto server = startServer();
    struct Case {
        uint32_t id;
        int32_t value;
    };
    for (const Case& c : std::vector<Case>{{2, 1},  {40, 2},   {21, 2},  {35, 2},  {36, 1},   {39, 1},  {7, 2},
                                           {58, 1162}, {26, 7}, {28, 5},  {4, 1},   {25, 2525}, {32, 1}, {43, 60},
                                           {44, 30}, {45, 1},  {46, 1},  {47, 1},  {48, 1},   {14, 5000}, {49, 1},
                                           {30, 15}}) {
        EXPECT_EQ(server->getInt(c.id), c.value) << "id " << c.id;
    }
    EXPECT_EQ(server->getText(8), "smtp.example");
    EXPECT_EQ(server->getText(9), "gw@example");
    EXPECT_EQ(server->getText(33), "admin");
    EXPECT_EQ(server->getText(34), "pw");
    EXPECT_TRUE(server->record().dwFlags & ENGINE_FLAG_HIBERNATION);
    // The configured address is the agent's: the engine uses it.
    EXPECT_TRUE(server->GetProps().isUseLastLocalIp());

    // A file that holds the record is not seeded again.
    writeConfig("[GW_Engine]\nSMTPPort=1\n");
    auto again = startServer();
    EXPECT_EQ(again->getInt(25), 2525);
}

TEST_F(UserDataTest, GwEngineValueRules) {
    struct Case {
        std::string line;
        uint32_t id;
        int32_t value;
    };
    const std::vector<Case> cases = {
        {"ShutdownRequired=All", 4, 1},          {"ShutdownRequired=all", 4, 2},
        {"ShutdownRequired=ALL", 4, 2},          {"ShutdownRequired=One", 4, 2},
        {"EnableAutoDiscovery=1", 2, 1},         {"EnableAutoDiscovery=true", 2, 2},
        {"EnableAutoDiscovery=01", 2, 2},        {"EnableBroadcast=", 21, 2},
        {"DataLogInterval=12abc", 43, 12},       {"SMTPPort=", 25, 0},
        {"RemoteLoopbackDelay=0", 26, 1},        {"ENABLESHUTDOWNTIMER=1", 39, 1},
    };
    for (const Case& c : cases) {
        writeConfig("[GW_Engine]\n" + c.line + "\n");
        FileUtility::removeFile(g_szUsrFile);
        auto server = startServer();
        EXPECT_EQ(server->getInt(c.id), c.value) << c.line;
    }
    // An address that is not the agent's is stored but not used; an invalid
    // one is ignored.
    for (const char* line : {"EngineIPAddress=10.9.9.9", "EngineIPAddress=192.0.2.300"}) {
        writeConfig(std::string("[GW_Engine]\n") + line + "\n");
        FileUtility::removeFile(g_szUsrFile);
        auto server = startServer();
        EXPECT_FALSE(server->GetProps().isUseLastLocalIp()) << line;
    }
    // An empty text stores no text.
    writeConfig("[GW_Engine]\nSMTPServer=\n");
    FileUtility::removeFile(g_szUsrFile);
    auto server = startServer();
    EXPECT_EQ(server->record().dwSMTPServerKey, 0u);
}

TEST_F(UserDataTest, WriteConfigFileBlockText) {
    auto plain = startServer();
    std::ostringstream defaults;
    plain->GetProps().WriteConfigFileBlock(defaults);
    EXPECT_EQ(defaults.str(),
              "[GW_Engine]\n"
              "DataLogAppend=0\n"
              "DataLogDuration=7\n"
              "DataLogInterval=300\n"
              "DataLogTextFile=0\n"
              "EnableAutoDiscovery=0\n"
              "DisableAutoDiscoveryAtStartup=1\n"
              "EnableBroadcast=1\n"
              "EnableHibernation=0\n"
              "EnableLocalBroadcast=1\n"
              "EnableNetworkBroadcast=0\n"
              "EnableShutdownTimer=0\n"
              "EventLogAppend=0\n"
              "EventLogTextFile=0\n"
              "AutoUpdateTrapMinutes=0\n"
              "RemoteLoopbackDelay=2\n"
              "RemoteThreadCount=25\n"
              "RemoteTrapPort=0\n"
              "ShutdownRequired=One\n"
              "SMTPAuthenticationRequired=0\n"
              "SMTPPort=25\n"
              "WriteExtendedValues=0\n"
              "\n");

    writeConfig(kFullSection);
    FileUtility::removeFile(g_szUsrFile);
    auto seeded = startServer();
    seeded->setText(9, "line1\r\nline2\n");
    std::ostringstream full;
    seeded->GetProps().WriteConfigFileBlock(full);
    const std::string expected =
        "[GW_Engine]\n"
        "DataLogAppend=1\n"
        "DataLogDuration=30\n"
        "DataLogInterval=60\n"
        "DataLogTextFile=1\n"
        "EnableAutoDiscovery=1\n"
        "DisableAutoDiscoveryAtStartup=0\n"
        "EnableBroadcast=0\n"
        "EnableHibernation=1\n"
        "EnableLocalBroadcast=0\n"
        "EnableNetworkBroadcast=1\n"
        "EnableShutdownTimer=1\n"
        "EventLogAppend=1\n"
        "EventLogTextFile=1\n"
        "AutoUpdateTrapMinutes=15\n"
        "RemoteLoopbackDelay=7\n"
        "RemoteThreadCount=5\n"
        "RemoteTrapPort=1162\n"
        "ShutdownRequired=All\n"
        "SMTPAuthenticationRequired=1\n"
        "SMTPFrom=line1  line2 \n"
        "SMTPLogin=admin\n"
        "SMTPPassword=pw\n"
        "SMTPPort=2525\n"
        "SMTPServer=smtp.example\n"
        "WriteExtendedValues=1\n"
        "\n";
    EXPECT_EQ(full.str(), expected);

    // What is written seeds the same settings again.
    writeConfig(full.str());
    FileUtility::removeFile(g_szUsrFile);
    auto reread = startServer();
    DeviceEngineTable a = seeded->record();
    DeviceEngineTable b = reread->record();
    EXPECT_EQ(a.dwFlags, b.dwFlags);
    EXPECT_EQ(a.dwFlags1 & ~ENGINE_FLAG1_USE_LAST_LOCAL_IP, b.dwFlags1 & ~ENGINE_FLAG1_USE_LAST_LOCAL_IP);
    EXPECT_EQ(reread->getText(9), "line1  line2") << "values are trimmed when read";
    EXPECT_EQ(reread->getText(8), "smtp.example");
}

// The end of start-up compares the agent's address with the stored one.
TEST_F(UserDataTest, ChangedEngineAddressIsStoredOnce) {
    auto server = startServer();
    FileUtility::removeFile(g_szUsrFile);
    server->SetInitialized();
    EXPECT_FALSE(logged(APPLOG_WARNING, "IP Address has changed since last run!"));
    EXPECT_FALSE(FileUtility::fileExists(g_szUsrFile));

    facadeOf(*server)->address = userdata::ip(198, 51, 100, 4);
    server->SetInitialized();
    EXPECT_TRUE(logged(APPLOG_WARNING, "IP Address has changed since last run!"));
    EXPECT_TRUE(FileUtility::fileExists(g_szUsrFile));
    EXPECT_EQ(recordOnDisk().dwLastLocalIpAddress, userdata::ip(198, 51, 100, 4));
    EXPECT_EQ(server->getAddress(29), userdata::ip(198, 51, 100, 4));
}

// The daemon reads the pinned address before any server exists.
TEST_F(UserDataTest, PinnedAddressForTheDaemon) {
    uint32_t address = 0;
    EXPECT_FALSE(CDeviceEngineTable::ReadPinnedAddress(g_szUsrFile, &address)) << "no file";

    writeConfig("[GW_Engine]\nEngineIPAddress=192.0.2.7\n");
    startServer();
    EXPECT_TRUE(CDeviceEngineTable::ReadPinnedAddress(g_szUsrFile, &address));
    EXPECT_EQ(address, userdata::ip(192, 0, 2, 7));

    writeConfig("");
    FileUtility::removeFile(g_szUsrFile);
    startServer();
    EXPECT_FALSE(CDeviceEngineTable::ReadPinnedAddress(g_szUsrFile, &address)) << "not the stored address";

    writeConfig("[GW_Engine]\nEngineIPAddress=192.0.2.7\n");
    userdata::writeBytes(g_szUsrFile, dataFile(0x0C043500, {{0x06000000, emptyStringBlock()}}));
    EXPECT_FALSE(CDeviceEngineTable::ReadPinnedAddress(g_szUsrFile, &address)) << "no record block";
}

// ------------------------------------------------------------ strings

// The string block of the user file on disk.
Bytes stringBlockOnDisk() { return blockOf(readBytes(g_szUsrFile), STRING_TABLE_KEY); }

// A text of 200 characters, different for every n.
std::string longText(int n) {
    std::string text = "text-" + std::to_string(n) + "-";
    text.resize(200, 'x');
    return text;
}

// A save keeps only the strings that the records refer to, so the file
// holds what the settings hold however many texts were set before; texts
// that share one string keep it while any setting still refers to it.
TEST_F(UserDataTest, SavesKeepOnlyTheStringsTheRecordsReferTo) {
    auto server = startServer();
    // Shared: two settings with one text, then one of them changes.
    server->setText(9, "shared@example");
    server->setText(33, "shared@example");
    EXPECT_EQ(server->record().dwSMTPFromKey, server->record().dwSMTPLoginKey) << "equal texts share one key";
    server->setText(33, "login");
    // A manager row's texts are referred to by its record.
    const uint32_t row = server->SnmpAddRow(0x00070000u) - SNMP_IP_BLOCK_KEY;
    server->setInt(SNMP_IP_BLOCK_KEY | 2u << 8 | row, 1);
    server->setText(SNMP_IP_BLOCK_KEY | 4u << 8 | row, "console-name");
    server->setText(SNMP_IP_BLOCK_KEY | 5u << 8 | row, "console-community");

    server->setText(8, longText(0));
    const size_t fileSize = readBytes(g_szUsrFile).size();
    const Bytes strings = stringBlockOnDisk();
    // Five texts: "shared@example", "login", the two of the row, the long
    // one.
    EXPECT_EQ(wordAt(strings, 16), 5u);
    for (int n = 1; n <= 400; ++n) {
        server->setText(8, longText(n));
    }
    EXPECT_EQ(readBytes(g_szUsrFile).size(), fileSize) << "400 replaced texts of one length leave the size as it was";
    EXPECT_EQ(wordAt(stringBlockOnDisk(), 16), 5u);
    EXPECT_EQ(server->GetDynamic().GetStringCount(), 5u) << "and leave no string behind in memory";

    // Everything still reads back, before and after a restart.
    auto restarted = startServer();
    for (TestServer* engine : {server.get(), restarted.get()}) {
        EXPECT_EQ(engine->getText(8), longText(400));
        EXPECT_EQ(engine->getText(9), "shared@example");
        EXPECT_EQ(engine->getText(33), "login");
        EXPECT_EQ(engine->getText(SNMP_IP_BLOCK_KEY | 4u << 8 | row), "console-name");
        EXPECT_EQ(engine->getText(SNMP_IP_BLOCK_KEY | 5u << 8 | row), "console-community");
    }
    // A new text never takes the key of a dropped one while the engine runs.
    const uint32_t before = server->record().dwSMTPServerKey;
    server->setText(16, "/dev/ttyS1");
    EXPECT_GT(server->record().dwModemPortKey, before);
}

// A save that fails keeps every string in memory, so the values held
// before it can still be read.
TEST_F(UserDataTest, AFailedSaveDropsNoString) {
    auto server = startServer();
    server->setText(8, "first.example");
    const uint32_t first = server->record().dwSMTPServerKey;
    const std::string good = g_szUsrFile;
    setPath(g_szUsrFile, dir.file("missing/gwusrext.dat").c_str());
    server->setText(8, "second.example");
    EXPECT_FALSE(server->GetUserData().Update());
    setPath(g_szUsrFile, good.c_str());
    std::string text;
    EXPECT_TRUE(server->GetDynamic().GetStringByKey(first, text));
    EXPECT_EQ(text, "first.example");
}

// A file written before saves dropped unreferenced strings still loads,
// and the save at start-up shrinks it to what its records refer to.
TEST_F(UserDataTest, ABloatedFileShrinksAtItsNextSave) {
    const uint32_t S = STRING_TABLE_KEY;
    DeviceEngineTable stored;
    CDeviceEngineTable::FillDefaults(stored, ENGINE_PROPERTY_BLOCK_KEY);
    stored.dwSMTPServerKey = S + 1000;  // the one text still referred to
    stored.dwSMTPFromKey = S + 3;
    Bytes strings;
    for (uint32_t word : {20u, S, 20u, 0u, 0u}) {
        appendWord(strings, word);
    }
    const uint32_t count = 1000;
    for (uint32_t n = 1; n <= count; ++n) {
        const std::string text = n == 1000 ? "kept.example" : (n == 3 ? "from@example" : longText(n));
        const uint32_t padded = static_cast<uint32_t>((text.size() + 1 + 3) & ~size_t{3});
        for (uint32_t word : {16u, S + n, static_cast<uint32_t>(text.size() + 1), padded}) {
            appendWord(strings, word);
        }
        strings.insert(strings.end(), text.begin(), text.end());
        strings.resize(strings.size() + padded - text.size(), 0);
    }
    const uint32_t total = static_cast<uint32_t>(strings.size() - 20);
    for (int i = 0; i < 4; ++i) {
        strings[12 + i] = static_cast<unsigned char>(total >> (8 * i));
        strings[16 + i] = static_cast<unsigned char>(count >> (8 * i));
    }
    const Bytes bloated = dataFile(0x0C043500, {{ENGINE_PROPERTY_BLOCK_KEY, recordBytes(stored)}, {S, strings}});
    ASSERT_GT(bloated.size(), 200000u);
    userdata::writeBytes(g_szUsrFile, bloated);

    auto server = startServer();
    EXPECT_EQ(server->getText(8), "kept.example");
    EXPECT_EQ(server->getText(9), "from@example");
    // Two strings: 20 + (16 + 16) + (16 + 16) bytes.
    const Bytes saved = stringBlockOnDisk();
    EXPECT_EQ(saved.size(), 84u);
    EXPECT_EQ(wordAt(saved, 16), 2u);
    EXPECT_EQ(readBytes(g_szUsrFile).size(), 76u + 172u + 84u + 20u);
    auto next = startServer();
    EXPECT_EQ(next->getText(8), "kept.example");
    EXPECT_EQ(next->getText(9), "from@example");
}

}  // namespace
