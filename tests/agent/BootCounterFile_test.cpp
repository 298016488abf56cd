/*
 * Checks BootCounterFile, which keeps one boot count per SNMP engine ID in a text file whose lines
 * pair an encoded ID with a decimal count. The helpers read, plant and probe the file's raw bytes,
 * so each test can set exact file contents and compare them byte for byte. The fixture gives every
 * test a fresh directory and passes its counter path and the ID bytes to read() and write(). A
 * start-up is modelled by calling read(), then nextBoots() on the value it gives, then write().
 * The tests also cover failure statuses, the rewrite through a .tmp file, and a forked child that
 * has dropped root's file-access capabilities.
 */
#include "agent/BootCounterFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/LogTestSupport.h"
#include "support/Process.h"

namespace {

using Bytes = std::vector<unsigned char>;

// 80 00 7F encodes as "H@@@GO".
const Bytes kOurId = {0x80, 0x00, 0x7F};
const Bytes kOtherId = {0x12, 0xAB};  // "ABJK"

// Binary mode keeps CR and NUL bytes as they are, so the expected strings can name every line end.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Truncation means each case starts from exactly the given bytes, with nothing left from the case
// before.
void plant(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// lstat does not follow links, so a symlink left under the .tmp name counts as present even if its
// target is gone.
bool exists(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

// A fresh directory holding the counter file's path.
class BootCounterFileTest : public testing::Test {
protected:
    int read(const Bytes& id, unsigned int& boots) {
        return BootCounterFile::read(path, id.data(), id.size(), boots);
    }
    int write(const Bytes& id, unsigned int boots) {
        return BootCounterFile::write(path, id.data(), id.size(), boots);
    }

    logtest::TempDir dir;
    // The file is not created here; until write() succeeds, read() sees no file.
    std::string path = dir.file("snmp_boot_counter.txt");
};

// Each byte becomes two characters, the high nibble plus '@' and then the low nibble plus '@'. For
// example, 0x12 gives 'A' (0x40+1) and 'B' (0x40+2), and an empty ID gives an empty string.
TEST(BootCounterFileEncoding, TwoCharactersPerByteFromAt) {
    struct Case {
        Bytes id;
        const char* encoded;
    };
    const Case cases[] = {
        {{}, ""},
        {{0x80, 0x00, 0x7F}, "H@@@GO"},
        {{0xFF}, "OO"},
        {{0x12, 0xAB}, "ABJK"},
        {{0x80, 0x00, 0x7E, 0x69, 0x03, 0x0A, 0x0B}, "H@@@GNFI@C@J@K"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.encoded, BootCounterFile::encodeEngineId(c.id.data(), c.id.size()));
    }
}

// The result is capped at 2147483647 (2^31-1). Inputs at or above the cap, including 4294967295,
// give the cap and never wrap to 0.
TEST(BootCounterFileNextBoots, AddsOneAndStopsAtTheLargestEngineBoots) {
    const unsigned int cases[][2] = {
        {0, 1},
        {1, 2},
        {2147483646u, 2147483647u},
        {2147483647u, 2147483647u},
        {4294967295u, 2147483647u},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c[1], BootCounterFile::nextBoots(c[0])) << c[0];
    }
}

TEST_F(BootCounterFileTest, MissingFileIsCreatedWithTheExactLine) {
    // Starting at 99 shows that a failed read() sets boots to 0.
    unsigned int boots = 99;
    EXPECT_EQ(BootCounterFile::CANNOT_OPEN, read(kOurId, boots));
    EXPECT_EQ(0u, boots);

    ASSERT_EQ(BootCounterFile::FOUND, write(kOurId, 1));
    EXPECT_EQ("H@@@GO 1\n", slurp(path));
    // No .tmp file may be left after a successful write.
    EXPECT_FALSE(exists(path + ".tmp"));
    EXPECT_EQ(BootCounterFile::FOUND, read(kOurId, boots));
    EXPECT_EQ(1u, boots);
}

TEST_F(BootCounterFileTest, CountsRoundTripInDecimal) {
    // 4294967295 is above nextBoots' cap, yet write() and read() keep it whole, so the file
    // carries the full unsigned range.
    const unsigned int counts[] = {0, 1, 10, 2147483647u, 4294967295u};
    for (unsigned int count : counts) {
        ASSERT_EQ(BootCounterFile::FOUND, write(kOurId, count));
        EXPECT_EQ("H@@@GO " + std::to_string(count) + "\n", slurp(path));
        unsigned int boots = 0;
        EXPECT_EQ(BootCounterFile::FOUND, read(kOurId, boots));
        EXPECT_EQ(count, boots);
    }
}

TEST_F(BootCounterFileTest, LongestEngineIdRoundTripsAndOneByteMoreIsRefused) {
    const Bytes longest(BootCounterFile::MAX_ENGINE_ID_LENGTH, 0xA5);
    ASSERT_EQ(BootCounterFile::FOUND, write(longest, 7));
    unsigned int boots = 0;
    EXPECT_EQ(BootCounterFile::FOUND, read(longest, boots));
    EXPECT_EQ(7u, boots);

    // The bytes taken here show that the refused write below leaves the file untouched.
    const std::string before = slurp(path);
    const Bytes tooLong(BootCounterFile::MAX_ENGINE_ID_LENGTH + 1, 0xA5);
    boots = 5;
    EXPECT_EQ(BootCounterFile::ENGINE_ID_TOO_LONG, read(tooLong, boots));
    EXPECT_EQ(0u, boots);
    EXPECT_EQ(BootCounterFile::ENGINE_ID_TOO_LONG, write(tooLong, 8));
    EXPECT_EQ(before, slurp(path));

    // The length is checked before the file: a missing file still gives -3.
    ASSERT_EQ(0, ::unlink(path.c_str()));
    EXPECT_EQ(BootCounterFile::ENGINE_ID_TOO_LONG, read(tooLong, boots));
    EXPECT_EQ(BootCounterFile::ENGINE_ID_TOO_LONG, write(tooLong, 8));
    EXPECT_FALSE(exists(path));
}

// Writing kOurId a second time replaces its line where it stands instead of appending, so its line
// stays ahead of ABJK's. An ID with no line gives NO_ENTRY and a count of 0.
TEST_F(BootCounterFileTest, TwoEnginesKeepTheirOwnCounts) {
    ASSERT_EQ(BootCounterFile::FOUND, write(kOurId, 3));
    ASSERT_EQ(BootCounterFile::FOUND, write(kOtherId, 7));
    ASSERT_EQ(BootCounterFile::FOUND, write(kOurId, 4));
    EXPECT_EQ("H@@@GO 4\nABJK 7\n", slurp(path));

    unsigned int boots = 0;
    EXPECT_EQ(BootCounterFile::FOUND, read(kOurId, boots));
    EXPECT_EQ(4u, boots);
    EXPECT_EQ(BootCounterFile::FOUND, read(kOtherId, boots));
    EXPECT_EQ(7u, boots);
    EXPECT_EQ(BootCounterFile::NO_ENTRY, read(Bytes{0x01, 0x02, 0x03}, boots));
    EXPECT_EQ(0u, boots);
}

// What read() makes of this engine's line (and of lines that only look
// like it) in files someone else may have written or damaged.
TEST_F(BootCounterFileTest, ReadsOnlyAWellFormedLineOfThisEngine) {
    struct Case {
        const char* name;
        std::string text;
        int status;
        unsigned int boots;
    };
    // A 100000-character line shows that a very long line does not stop the search for later
    // lines.
    const std::string longLine(100000, 'A');
    // Only a line that starts with the exact ID, followed by a blank or a line end, belongs to
    // this engine. The first such line decides the result, so a bad count on it is reported even
    // when a good line follows.
    const Case cases[] = {
        {"empty file", "", BootCounterFile::NO_ENTRY, 0},
        {"plain", "H@@@GO 5\n", BootCounterFile::FOUND, 5},
        {"CR LF", "H@@@GO 5\r\n", BootCounterFile::FOUND, 5},
        {"CR only", "H@@@GO 5\rABJK 6\r", BootCounterFile::FOUND, 5},
        {"no final line end", "H@@@GO 5", BootCounterFile::FOUND, 5},
        {"blanks around the count", "H@@@GO \t 5 \t\r\n", BootCounterFile::FOUND, 5},
        {"leading zeros", "H@@@GO 007\n", BootCounterFile::FOUND, 7},
        {"largest count", "H@@@GO 4294967295\n", BootCounterFile::FOUND, 4294967295u},
        {"first of two lines wins", "H@@@GO 7\nH@@@GO 8\n", BootCounterFile::FOUND, 7},
        {"after comments, blank and long lines",
         "# H@@@GO 1\n\n" + longLine + "\n" + longLine + " 3\nH@@@GO 9\n",
         BootCounterFile::FOUND, 9},
        {"commented out", "# H@@@GO 5\n#H@@@GO 5\n", BootCounterFile::NO_ENTRY, 0},
        {"odd length ID", "H@@@G 5\nH@@@GOO 5\n", BootCounterFile::NO_ENTRY, 0},
        {"lower case ID", "h@@@go 5\n", BootCounterFile::NO_ENTRY, 0},
        {"longer ID", "XH@@@GO 5\nH@@@GOH@ 5\n", BootCounterFile::NO_ENTRY, 0},
        {"leading blank", " H@@@GO 5\n", BootCounterFile::NO_ENTRY, 0},
        {"ID alone", "H@@@GO\n", BootCounterFile::NO_COUNT, 0},
        {"ID and blank", "H@@@GO \n", BootCounterFile::NO_COUNT, 0},
        {"ID alone, last line", "ABJK 1\nH@@@GO", BootCounterFile::NO_COUNT, 0},
        {"not a number", "H@@@GO abc\n", BootCounterFile::NO_COUNT, 0},
        {"trailing junk", "H@@@GO 5x\n", BootCounterFile::NO_COUNT, 0},
        {"two numbers", "H@@@GO 5 6\n", BootCounterFile::NO_COUNT, 0},
        {"negative", "H@@@GO -1\n", BootCounterFile::NO_COUNT, 0},
        {"plus sign", "H@@@GO +1\n", BootCounterFile::NO_COUNT, 0},
        {"overflow by one", "H@@@GO 4294967296\n", BootCounterFile::NO_COUNT, 0},
        {"overflow by far", "H@@@GO 99999999999999999999999\n", BootCounterFile::NO_COUNT, 0},
        {"NUL in the count", std::string("H@@@GO 5\0 6\n", 12), BootCounterFile::NO_COUNT, 0},
        {"damaged first line hides a later one", "H@@@GO x\nH@@@GO 5\n",
         BootCounterFile::NO_COUNT, 0},
    };
    for (const Case& c : cases) {
        plant(path, c.text);
        // The 12345 is overwritten in every case, and every status other than FOUND leaves 0.
        unsigned int boots = 12345;
        EXPECT_EQ(c.status, read(kOurId, boots)) << c.name;
        EXPECT_EQ(c.boots, boots) << c.name;
    }
}

// write() keeps every other line byte for byte and puts this engine's line
// where the first one was, or at the end.
TEST_F(BootCounterFileTest, RewriteKeepsEveryOtherLineAsItWas) {
    struct Case {
        const char* name;
        std::string before;
        std::string after;
    };
    const std::string longLine(100000, 'O');
    // A missing final line end is added before the appended line, and the rewritten line ends in
    // "\n" even among CR LF lines. Later lines with this ID, with or without a count, are dropped.
    const Case cases[] = {
        {"comments kept, line appended", "# boot counters\n#\n", "# boot counters\n#\nH@@@GO 6\n"},
        {"unterminated last line gets its end", "ABJK 7", "ABJK 7\nH@@@GO 6\n"},
        {"line replaced in place, CR LF elsewhere kept",
         "# head\r\nABJK 7\r\nH@@@GO 5\r\n# tail", "# head\r\nABJK 7\r\nH@@@GO 6\n# tail"},
        {"look-alikes are other engines' lines",
         "H@@@G 1\nh@@@go 2\n H@@@GO 3\nH@@@GOO 4\n", "H@@@G 1\nh@@@go 2\n H@@@GO 3\nH@@@GOO 4\nH@@@GO 6\n"},
        {"long lines and blank lines kept", longLine + " 1\n\n\n" + longLine,
         longLine + " 1\n\n\n" + longLine + "\nH@@@GO 6\n"},
        {"damaged line replaced", "H@@@GO 5x\nABJK 7\n", "H@@@GO 6\nABJK 7\n"},
        {"later duplicates dropped", "H@@@GO 5\nABJK 7\nH@@@GO 9\nH@@@GO\n", "H@@@GO 6\nABJK 7\n"},
    };
    for (const Case& c : cases) {
        plant(path, c.before);
        ASSERT_EQ(BootCounterFile::FOUND, write(kOurId, 6)) << c.name;
        EXPECT_EQ(c.after, slurp(path)) << c.name;
        unsigned int boots = 0;
        EXPECT_EQ(BootCounterFile::FOUND, read(kOurId, boots)) << c.name;
        EXPECT_EQ(6u, boots) << c.name;
    }
}

TEST_F(BootCounterFileTest, UnopenablePathsAreReported) {
    unsigned int boots = 3;
    // Under a missing directory, read() gives CANNOT_OPEN and write() gives CANNOT_CREATE, and
    // write() does not create the directory.
    const std::string nowhere = dir.file("missing/snmp_boot_counter.txt");
    EXPECT_EQ(BootCounterFile::CANNOT_OPEN,
              BootCounterFile::read(nowhere, kOurId.data(), kOurId.size(), boots));
    EXPECT_EQ(0u, boots);
    EXPECT_EQ(BootCounterFile::CANNOT_CREATE,
              BootCounterFile::write(nowhere, kOurId.data(), kOurId.size(), 1));
    EXPECT_FALSE(exists(dir.file("missing")));

    // A directory in place of the file: nothing to read, and the new file
    // cannot be renamed over it; the .tmp file does not stay behind.
    ASSERT_EQ(0, ::mkdir(path.c_str(), 0755));
    // The file inside the directory is checked at the end to show that the failed rename left the
    // directory as it was.
    plant(path + "/keep", "x");
    boots = 3;
    EXPECT_EQ(BootCounterFile::CANNOT_OPEN, read(kOurId, boots));
    EXPECT_EQ(0u, boots);
    EXPECT_EQ(BootCounterFile::CANNOT_RENAME, write(kOurId, 1));
    EXPECT_FALSE(exists(path + ".tmp"));
    EXPECT_EQ("x", slurp(path + "/keep"));
}

// Drops the capabilities that let root read and write any file, for the
// calling process only (the test runs its check in a child).
bool dropFileOverrides() {
    // Version 3 of the header uses two data words for capabilities 0 to 63, so a capability's bit
    // sits at index capability/32, bit capability%32. A pid of 0 targets the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        // Only the effective bits are cleared. CAP_DAC_OVERRIDE (1) and CAP_DAC_READ_SEARCH (2)
        // both land in data[0].
        data[capability / 32].effective &= ~(1u << (capability % 32));
    }
    return ::syscall(SYS_capset, &header, data) == 0;
}

TEST_F(BootCounterFileTest, UnreadableFileIsNotReplaced) {
    plant(path, "ABJK 7\nH@@@GO 5\n");
    // Mode 0 lets no reader open the file unless it has the capabilities dropped above.
    ASSERT_EQ(0, ::chmod(path.c_str(), 0));
    // Root reads a file whatever its mode: the write runs in a child that
    // has given up that power.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Exit code 77 means the capabilities could not be dropped. _exit runs no destructors or
        // exit handlers from the child's copy of the test.
        if (::geteuid() == 0 && !dropFileOverrides()) {
            ::_exit(77);
        }
        ::_exit(write(kOurId, 6) == BootCounterFile::CANNOT_OPEN ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, gwtest::reapChild(child, &status));
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(77, WEXITSTATUS(status)) << "cannot drop the file capabilities here";
    EXPECT_EQ(0, WEXITSTATUS(status)) << "the unreadable file was not reported as such";
    // The mode is restored so the parent can read the file and show it is unchanged.
    ASSERT_EQ(0, ::chmod(path.c_str(), 0644));
    EXPECT_EQ("ABJK 7\nH@@@GO 5\n", slurp(path));
    EXPECT_FALSE(exists(path + ".tmp"));
}

// A stale .tmp file, or a link someone planted under that name, is replaced
// rather than written through.
TEST_F(BootCounterFileTest, LeftoverTmpIsReplacedNotFollowed) {
    const std::string victim = dir.file("victim");
    plant(victim, "precious\n");
    // A symlink at the .tmp name points to victim. write() must replace the link rather than write
    // through it, so victim keeps "precious\n".
    ASSERT_EQ(0, ::symlink(victim.c_str(), (path + ".tmp").c_str()));
    ASSERT_EQ(BootCounterFile::FOUND, write(kOurId, 2));
    EXPECT_EQ("precious\n", slurp(victim));
    EXPECT_EQ("H@@@GO 2\n", slurp(path));
    EXPECT_FALSE(exists(path + ".tmp"));

    // A hard link shares victim's inode, so writing into the existing .tmp file would change
    // victim as well. Only a freshly made file keeps it intact.
    ASSERT_EQ(0, ::link(victim.c_str(), (path + ".tmp").c_str()));
    ASSERT_EQ(BootCounterFile::FOUND, write(kOurId, 3));
    EXPECT_EQ("precious\n", slurp(victim));
    EXPECT_EQ("H@@@GO 3\n", slurp(path));
}

// The start-up sequence: a missing file or line starts at 1, and each
// start adds one.
TEST_F(BootCounterFileTest, SuccessiveStartsCountUp) {
    for (unsigned int expected = 1; expected <= 3; ++expected) {
        unsigned int boots = 0;
        // On the first pass no file exists, so the status is CANNOT_OPEN and boots is 0.
        // nextBoots(0) is then 1, which starts the count.
        const int status = read(kOurId, boots);
        ASSERT_TRUE(status == BootCounterFile::FOUND || status == BootCounterFile::NO_ENTRY ||
                    status == BootCounterFile::CANNOT_OPEN);
        ASSERT_EQ(BootCounterFile::FOUND, write(kOurId, BootCounterFile::nextBoots(boots)));
        ASSERT_EQ(BootCounterFile::FOUND, read(kOurId, boots));
        EXPECT_EQ(expected, boots);
    }
}

}  // namespace
