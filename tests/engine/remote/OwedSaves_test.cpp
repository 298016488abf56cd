// What a finished change of the remote engines owes to the disk: a mark is
// cleared only once every owed save was written, a save held back or
// failed stays owed, and only what is still owed is tried again.
#include "engine/remote/OwedSaves.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const uint32_t MARKS = 0x30000000u;

// One try: which saves write and whether the clearing is saved; what is
// tried, and what is owed afterwards.
struct Try {
    const char* name;
    bool remoteWrites;
    bool deviceWrites;
    bool clearSaved;
    std::vector<std::string> tried;
    unsigned owedFiles;
    uint32_t owedMarks;
};

TEST(OwedSaves, AMarkIsClearedOnlyOnceEveryOwedSaveIsWritten) {
    OwedSaves owed;
    EXPECT_FALSE(owed.IsOwed());
    EXPECT_TRUE(owed.Settle([](unsigned) { return false; }, [](uint32_t) { return false; })) << "nothing owed";

    owed.Owe(OwedSaves::REMOTE_FILE | OwedSaves::DEVICE_FILE, 0x10000000u);
    owed.Owe(0, 0x20000000u);
    EXPECT_EQ(owed.Marks(), MARKS);
    const unsigned both = OwedSaves::REMOTE_FILE | OwedSaves::DEVICE_FILE;
    const std::vector<Try> tries = {
        {"both saves fail", false, false, true, {"remote", "device"}, both, MARKS},
        {"the device save is held back", true, false, true, {"remote", "device"}, OwedSaves::DEVICE_FILE, MARKS},
        {"the device file is written, the clearing is not", true, true, false, {"device", "clear"}, 0, MARKS},
        {"only the clearing is tried again", false, false, true, {"clear"}, 0, 0},
    };
    for (const Try& t : tries) {
        SCOPED_TRACE(t.name);
        std::vector<std::string> tried;
        const bool settled = owed.Settle(
            [&](unsigned file) {
                const bool remote = file == OwedSaves::REMOTE_FILE;
                tried.push_back(remote ? "remote" : "device");
                return remote ? t.remoteWrites : t.deviceWrites;
            },
            [&](uint32_t marks) {
                tried.push_back("clear");
                EXPECT_EQ(marks, MARKS);
                return t.clearSaved;
            });
        EXPECT_EQ(tried, t.tried);
        EXPECT_EQ(owed.Files(), t.owedFiles);
        EXPECT_EQ(owed.Marks(), t.owedMarks);
        EXPECT_EQ(settled, t.owedFiles == 0 && t.owedMarks == 0);
        EXPECT_EQ(owed.IsOwed(), !settled);
    }
}

}  // namespace
