/*
 * Tests the file helpers in FileUtility: copying, existence checks, removing, renaming, and the
 * two replacing writes, replaceFile and replaceWithCopy. Each test runs in its own new directory
 * under /tmp, made by the fixture's SetUp and deleted with everything in it by TearDown, and it
 * reads and writes files as raw bytes through the fixture's helpers. The tests check the bytes and
 * the permission bits that result, and they check that failed calls leave the source and any
 * earlier target as they were. They also check that no temporary ".tmp" file is left behind and
 * that a planted link is never followed. The last test runs its steps on a small disk from the
 * test support code, and it is skipped when that disk cannot be used.
 */
#include "foundation/FileUtility.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "support/Process.h"
#include "support/TinyDisk.h"

namespace {

class FileUtilityTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the XXXXXX in place, so the template must be a writable array and not
        // a pointer to a string literal.
        char name[] = "/tmp/gw_fileutil_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override {
        // The quotes keep the path as one shell argument, and -r also removes the subdirectories
        // and links some tests create.
        std::string command = "rm -rf '" + dir + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    std::string path(const std::string& name) const { return dir + "/" + name; }

    void write(const std::string& name, const std::string& content) const {
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before the caller reads or copies it.
        std::ofstream(path(name), std::ios::binary) << content;
    }

    std::string read(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        // Reads the whole file as bytes; if the file cannot be opened, the stream fails and the
        // result is an empty string.
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string dir;
};

TEST_F(FileUtilityTest, CopyCreatesTargetWithSourceBytesAndMode) {
    // The length 16 is given so that the embedded NUL is kept: 4 + 1 + 4 + 1 + 6 bytes.
    write("src", std::string("data\0with\nbinary", 16));
    ASSERT_EQ(chmod(path("src").c_str(), 0640), 0);

    EXPECT_EQ(FileUtility::copyFile(path("src").c_str(), path("dst").c_str(), 0), TRUE);
    EXPECT_EQ(read("dst"), read("src"));

    // umask can only be read by setting it, so it is set to 0 and at once put back.
    mode_t mask = umask(0);
    umask(mask);
    struct stat status;
    ASSERT_EQ(stat(path("dst").c_str(), &status), 0);
    // A new target gets the source mode less the umask; with a mask of 077, for example, 0640
    // becomes 0600.
    EXPECT_EQ(status.st_mode & 07777, 0640u & ~mask);
}

TEST_F(FileUtilityTest, CopyOverLongerTargetLeavesExactlySourceBytes) {
    write("src", "short");
    write("dst", "a much longer previous content");
    EXPECT_EQ(FileUtility::copyFile(path("src").c_str(), path("dst").c_str(), 0), TRUE);
    EXPECT_EQ(read("dst"), "short");
}

TEST_F(FileUtilityTest, CopyOfEmptyAndLargeFiles) {
    std::string large;
    for (unsigned int i = 0; i < 300000; ++i) {
        // A 300000-byte pattern with varying byte values, including NUL, so a copy that stops
        // early or changes bytes shows up.
        large += static_cast<char>((i * 7919u) % 251u);
    }
    for (const std::string& content : {std::string(), large}) {
        SCOPED_TRACE(content.size());
        write("src", content);
        // The target is given older content each time, so copying an empty source must also
        // truncate it.
        write("dst", "old");
        EXPECT_EQ(FileUtility::copyFile(path("src").c_str(), path("dst").c_str(), 0), TRUE);
        // Compared with == inside EXPECT_TRUE so that a failure does not print a 300000-byte
        // string.
        EXPECT_TRUE(read("dst") == content);
    }
}

TEST_F(FileUtilityTest, FailIfExistsOnlyRefusesExistingTarget) {
    write("src", "new");
    write("dst", "old");
    // A nonzero third argument makes the copy refuse an existing target, and it leaves that target
    // untouched.
    EXPECT_EQ(FileUtility::copyFile(path("src").c_str(), path("dst").c_str(), 1), FALSE);
    EXPECT_EQ(read("dst"), "old");

    EXPECT_EQ(FileUtility::copyFile(path("src").c_str(), path("fresh").c_str(), 1), TRUE);
    EXPECT_EQ(read("fresh"), "new");
}

// Every case must fail and leave the source intact.
TEST_F(FileUtilityTest, CopyFailureTable) {
    write("src", "original");
    ASSERT_EQ(mkdir(path("sub").c_str(), 0700), 0);
    // The hard link and the symbolic link give two more paths to the same file as src, for the
    // same-file cases below.
    ASSERT_EQ(link(path("src").c_str(), path("hardlink").c_str()), 0);
    ASSERT_EQ(symlink(path("src").c_str(), path("symlink").c_str()), 0);

    struct Case {
        const char* name;
        std::string source, target;
    };
    // /dev/full accepts the open but fails every write for lack of space, and sub/../src names src
    // through a directory.
    const std::vector<Case> cases = {
        {"missing source", path("absent"), path("dst")},
        {"source is a directory (read error)", path("sub"), path("dst-after-read-error")},
        {"target directory missing", path("src"), path("nodir/dst")},
        {"target is a directory", path("src"), path("sub")},
        {"write error on a full device", path("src"), "/dev/full"},
        {"same path", path("src"), path("src")},
        {"same file by another path", path("src"), dir + "/sub/../src"},
        {"same file by hard link", path("src"), path("hardlink")},
        {"same file by symbolic link", path("src"), path("symlink")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FileUtility::copyFile(c.source.c_str(), c.target.c_str(), 0), FALSE);
        // A copy onto the same file that opened its target for writing first would empty the
        // source, so the source is checked after every case.
        EXPECT_EQ(read("src"), "original");
    }
    // A failed copy from a missing source creates no target.
    EXPECT_EQ(FileUtility::fileExists(path("dst").c_str()), FALSE);
}

TEST_F(FileUtilityTest, NullPathsFail) {
    write("src", "x");
    // Each helper returns FALSE for a null path rather than touching the file system.
    EXPECT_EQ(FileUtility::copyFile(nullptr, path("dst").c_str(), 0), FALSE);
    EXPECT_EQ(FileUtility::copyFile(path("src").c_str(), nullptr, 0), FALSE);
    EXPECT_EQ(FileUtility::fileExists(nullptr), FALSE);
    EXPECT_EQ(FileUtility::removeFile(nullptr), FALSE);
    EXPECT_EQ(FileUtility::renameFile(nullptr, path("dst").c_str()), FALSE);
}

TEST_F(FileUtilityTest, ExistsRemoveRename) {
    write("a", "content");
    EXPECT_EQ(FileUtility::fileExists(path("a").c_str()), TRUE);
    // A directory counts as existing too.
    EXPECT_EQ(FileUtility::fileExists(dir.c_str()), TRUE);
    EXPECT_EQ(FileUtility::fileExists(path("b").c_str()), FALSE);

    EXPECT_EQ(FileUtility::renameFile(path("a").c_str(), path("b").c_str()), TRUE);
    EXPECT_EQ(FileUtility::fileExists(path("a").c_str()), FALSE);
    EXPECT_EQ(read("b"), "content");
    // The first rename already moved "a" away, so renaming it again fails.
    EXPECT_EQ(FileUtility::renameFile(path("a").c_str(), path("c").c_str()), FALSE);

    EXPECT_EQ(FileUtility::removeFile(path("b").c_str()), TRUE);
    EXPECT_EQ(FileUtility::fileExists(path("b").c_str()), FALSE);
    // The second remove finds nothing and fails.
    EXPECT_EQ(FileUtility::removeFile(path("b").c_str()), FALSE);
}

}  // namespace

namespace {

TEST_F(FileUtilityTest, ReplaceFileSwapsInTheNewContentsWhole) {
    write("config.ini", "old contents\n");
    // A leftover temporary file, and one planted as a link to another file:
    // neither is followed, the other file keeps its bytes.
    write("victim", "keep me");
    // The temporary name is the target path with ".tmp" added; here that name is already taken by
    // a link to another file.
    ASSERT_EQ(symlink(path("victim").c_str(), path("config.ini.tmp").c_str()), 0);
    EXPECT_EQ(FileUtility::replaceFile(path("config.ini").c_str(), "[Section]\nkey=value\n"), FileUtility::REPLACED);
    EXPECT_EQ(read("config.ini"), "[Section]\nkey=value\n");
    EXPECT_EQ(read("victim"), "keep me");
    EXPECT_FALSE(FileUtility::fileExists(path("config.ini.tmp").c_str()));
    struct stat status;
    ASSERT_EQ(stat(path("config.ini").c_str(), &status), 0);
    // The mask 0133 covers owner execute and group and other write and execute, so none of those
    // bits may be set.
    EXPECT_EQ(status.st_mode & 0133, 0u) << "at most rw-r--r--";

    // A target that cannot be renamed over (a directory) keeps its place and
    // leaves no temporary file.
    ASSERT_EQ(mkdir(path("taken").c_str(), 0755), 0);
    // The directory is given an entry so that it is not empty.
    ASSERT_EQ(mkdir(path("taken/inside").c_str(), 0755), 0);
    EXPECT_EQ(FileUtility::replaceFile(path("taken").c_str(), "x"), FileUtility::CANNOT_RENAME);
    // The temporary file written before the failed rename must have been removed.
    EXPECT_FALSE(FileUtility::fileExists(path("taken.tmp").c_str()));
    // A directory that does not exist: nothing can be written.
    EXPECT_EQ(FileUtility::replaceFile(path("missing/config.ini").c_str(), "x"), FileUtility::CANNOT_WRITE);
    // A null path is reported as a write failure.
    EXPECT_EQ(FileUtility::replaceFile(nullptr, "x"), FileUtility::CANNOT_WRITE);
}

// Sets the process umask for one test and puts the old one back.
class ScopedUmask {
public:
    // umask returns the previous mask, and it is kept so the destructor can put it back.
    explicit ScopedUmask(mode_t mask) : old(umask(mask)) {}
    ~ScopedUmask() { umask(old); }

private:
    mode_t old;
};

// Files written in place of others keep their mode, less what their access
// forbids: never writable by others, a private file not open to others at
// all. New files take the mode of their kind. Copies are never more open
// than their originals. Checked with a umask of 0, as the worst starter.
TEST_F(FileUtilityTest, WrittenFilesAreNeverOpenToOthers) {
    // With a mask of 0, only the mode that replaceFile or the copy chooses decides the bits that
    // result.
    const ScopedUmask noMask(0);
    const FileUtility::FileAccess SHARED = FileUtility::FILE_SHARED;
    const FileUtility::FileAccess PRIVATE = FileUtility::FILE_PRIVATE;
    struct Case {
        int old;  // the mode of the file replaced; -1: none
        FileUtility::FileAccess access;
        unsigned int expected;
    };
    // Traced: an old file of 0666 keeps 0664 when shared but drops to 0660 when private, and 0604
    // private becomes 0600; with no old file, shared gives 0644 and private gives 0600.
    const std::vector<Case> cases = {
        {-1, SHARED, 0644},   {-1, PRIVATE, 0600},  {0640, SHARED, 0640}, {0755, SHARED, 0755},
        {0666, SHARED, 0664}, {0666, PRIVATE, 0660}, {0604, PRIVATE, 0600}, {0600, PRIVATE, 0600},
    };
    auto modeOf = [](const std::string& file) {
        struct stat status;
        // The 0xFFFF returned when stat fails can never equal a mode masked with 07777.
        return stat(file.c_str(), &status) == 0 ? static_cast<unsigned int>(status.st_mode & 07777) : 0xFFFFu;
    };
    int n = 0;
    for (const Case& c : cases) {
        // n keeps counting through both tables, so every case writes to a name no earlier case
        // used.
        const std::string name = "file" + std::to_string(n++);
        if (c.old >= 0) {
            write(name, "old");
            ASSERT_EQ(chmod(path(name).c_str(), static_cast<mode_t>(c.old)), 0);
        }
        EXPECT_EQ(FileUtility::replaceFile(path(name).c_str(), "new", c.access), FileUtility::REPLACED);
        EXPECT_EQ(read(name), "new");
        EXPECT_EQ(modeOf(path(name)), c.expected) << std::oct << "old " << c.old << " access " << c.access;
    }

    // Copies: {source mode, target mode (-1: none), expected of copyFile,
    // expected of replaceWithCopy}. A new target of replaceWithCopy is a
    // new shared file, less what the source does not allow.
    const std::vector<std::vector<int>> copies = {
        {0644, -1, 0644, 0644},     {0666, -1, 0664, 0644},     {0600, -1, 0600, 0600},
        {0600, 0666, 0600, 0600},   {0640, 0604, 0600, 0600},   {0644, 0640, 0640, 0640},
    };
    // Traced: a 0666 source copied to a new target gives 0664 by copyFile but 0644 by
    // replaceWithCopy, while source 0640 over target 0604 gives 0600 from both.
    for (const std::vector<int>& c : copies) {
        for (const bool replacing : {false, true}) {
            const std::string target = "copy" + std::to_string(n++);
            // The source is rewritten and given its mode again for each case, because each case
            // sets its own mode on it.
            write("source", "bytes");
            ASSERT_EQ(chmod(path("source").c_str(), static_cast<mode_t>(c[0])), 0);
            if (c[1] >= 0) {
                write(target, "old");
                ASSERT_EQ(chmod(path(target).c_str(), static_cast<mode_t>(c[1])), 0);
            }
            // Both functions get the same source and target modes, each on its own fresh target
            // name.
            const BOOL copied = replacing ? FileUtility::replaceWithCopy(path("source").c_str(), path(target).c_str())
                                          : FileUtility::copyFile(path("source").c_str(), path(target).c_str(), 0);
            EXPECT_EQ(copied, TRUE);
            EXPECT_EQ(read(target), "bytes");
            EXPECT_EQ(modeOf(path(target)), static_cast<unsigned int>(c[replacing ? 3 : 2]))
                << std::oct << "source " << c[0] << " target " << c[1] << (replacing ? " replaced" : " copied");
        }
    }
}

// ------------------------------------------------------------ replaceWithCopy

TEST_F(FileUtilityTest, ReplaceWithCopyPutsTheWholeCopyInPlace) {
    std::string large;
    for (unsigned int i = 0; i < 300000; ++i) {
        large += static_cast<char>((i * 7919u) % 251u);
    }
    // Over a longer file, a new file, an empty source, a large one.
    write("longer", "a much longer previous content");
    // "longer" is replaced each round, so every round writes over the content of the round before;
    // the fresh target's name holds the size, giving a new file each round.
    for (const std::string& content : {std::string("short"), std::string(), large}) {
        SCOPED_TRACE(content.size());
        write("src", content);
        EXPECT_EQ(FileUtility::replaceWithCopy(path("src").c_str(), path("longer").c_str()), TRUE);
        EXPECT_TRUE(read("longer") == content);
        const std::string fresh = "fresh" + std::to_string(content.size());
        EXPECT_EQ(FileUtility::replaceWithCopy(path("src").c_str(), path(fresh).c_str()), TRUE);
        EXPECT_TRUE(read(fresh) == content);
    }
    // A temporary file planted as a link to another file is not followed.
    write("victim", "keep me");
    // The temporary name of target.bak is target.bak.tmp, and here it is already taken by a link
    // to another file.
    ASSERT_EQ(symlink(path("victim").c_str(), path("target.bak.tmp").c_str()), 0);
    write("src", "new");
    EXPECT_EQ(FileUtility::replaceWithCopy(path("src").c_str(), path("target.bak").c_str()), TRUE);
    EXPECT_EQ(read("target.bak"), "new");
    EXPECT_EQ(read("victim"), "keep me");
    // A copy onto itself keeps the file.
    EXPECT_EQ(FileUtility::replaceWithCopy(path("src").c_str(), path("src").c_str()), TRUE);
    EXPECT_EQ(read("src"), "new");
    // The search for ".tmp" files must come back empty, so the planted link is gone as well.
    EXPECT_TRUE(gwtest::filesIn(dir, ".tmp").empty());
}

// Every case fails, leaves the previous target whole (or absent) and no
// temporary file.
TEST_F(FileUtilityTest, AFailedReplaceWithCopyLeavesThePreviousTargetWhole) {
    write("src", "original");
    write("dst", "previous backup");
    ASSERT_EQ(mkdir(path("sub").c_str(), 0700), 0);
    // An entry keeps sub from being an empty directory.
    write("sub/inside", "x");
    struct Case {
        const char* name;
        std::string source, target;
    };
    const std::vector<Case> cases = {
        {"missing source", path("absent"), path("dst")},
        {"source is a directory (read error after the target was begun)", path("sub"), path("dst")},
        {"target directory missing", path("src"), path("nodir/dst")},
        {"target is a directory (cannot be replaced)", path("src"), path("sub")},
        {"no source path", "", path("dst")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The empty source string in the table stands for passing a null pointer.
        EXPECT_EQ(FileUtility::replaceWithCopy(c.source.empty() ? nullptr : c.source.c_str(), c.target.c_str()),
                  FALSE);
        EXPECT_EQ(read("dst"), "previous backup");
        EXPECT_EQ(read("src"), "original");
        EXPECT_EQ(read("sub/inside"), "x");
        // Checked after every case, so a temporary file left by any one case fails that case.
        EXPECT_TRUE(gwtest::filesIn(dir, ".tmp").empty());
    }
    EXPECT_EQ(FileUtility::replaceWithCopy(path("src").c_str(), nullptr), FALSE);
    // A failed copy to a target that did not exist must not create that target.
    EXPECT_EQ(FileUtility::replaceWithCopy(path("absent").c_str(), path("new").c_str()), FALSE);
    EXPECT_FALSE(FileUtility::fileExists(path("new").c_str()));
}

// On a full disk a copy fails and the previous target stays whole: a copy
// larger than the disk, and a small copy onto a disk full to its last byte.
TEST_F(FileUtilityTest, AReplaceWithCopyOntoAFullDiskLeavesThePreviousTargetWhole) {
    const std::string mountPoint = path("tiny");
    ASSERT_EQ(mkdir(mountPoint.c_str(), 0755), 0);
    write("large", std::string(200 * 1024, 'L'));
    write("small", "a new backup");
    // The steps run inside a callback that returns a text report instead of asserting, and the
    // test checks that report once the callback has finished.
    const std::string report = gwtest::runOnTinyDisk(mountPoint, [&]() -> std::string {
        const std::string target = mountPoint + "/gwdvcext.bak";
        if (!FileUtility::replaceWithCopy(path("small").c_str(), target.c_str())) {
            return "the first small copy failed";
        }
        // The target is given known content, so any damage from the failed copies below can be
        // seen.
        std::ofstream(target, std::ios::binary) << "previous backup";
        // The 200 KiB source does not fit on the small disk, so this copy must fail.
        if (FileUtility::replaceWithCopy(path("large").c_str(), target.c_str())) {
            return "a copy larger than the disk reported success";
        }
        if (!gwtest::filesIn(mountPoint, ".tmp").empty()) {
            return "a temporary file was left after the large copy";
        }
        if (!gwtest::fillDisk(mountPoint + "/filler")) {
            return "the disk could not be filled";
        }
        // After the filler has used up the space, even a copy this small must fail.
        if (FileUtility::replaceWithCopy(path("small").c_str(), target.c_str())) {
            return "a copy onto a full disk reported success";
        }
        std::ifstream in(target, std::ios::binary);
        const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (kept != "previous backup") {
            return "the previous target changed: '" + kept.substr(0, 40) + "'";
        }
        if (!gwtest::filesIn(mountPoint, ".tmp").empty()) {
            return "a temporary file was left on the full disk";
        }
        ::unlink((mountPoint + "/filler").c_str());
        // Once the filler is deleted the same copy succeeds, which shows the earlier failure came
        // from the lack of space.
        if (!FileUtility::replaceWithCopy(path("small").c_str(), target.c_str())) {
            return "a copy after space was freed failed";
        }
        return "OK";
    });
    // rfind with position 0 only matches at the start, so this tests whether the report begins
    // with "SKIP".
    if (report.rfind("SKIP", 0) == 0) {
        GTEST_SKIP() << report;
    }
    EXPECT_EQ("OK", report);
}

}  // namespace
