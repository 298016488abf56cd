/*
 * Tests how `timeStampConfigFileInterface` reads and writes the `[ConfigFileVersion]` section of
 * the configuration file named by `g_szCfgFile`. A reader's `process()` fills the five shared
 * texts, which `get` returns by `Index` and `clearAll` empties. Each case therefore starts from
 * cleared texts, and stdout is captured around `process()` to check the out-of-order message. A
 * writer given a stream writes a time stamp and source name, and a later reader must get the same
 * stamp back.
 */
#include "engine/settings/ConfigFileInterface.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "engine/server/EngineGlobals.h"
#include "support/LogTestSupport.h"
#include "support/Process.h"

namespace {

using namespace ConfigTimeStamps;

// One file's text, the texts expected for indices 0 to `COUNT` - 1, and whether the warning must
// appear.
struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> expected;  // the five texts after reading
    bool printed;                       // the out-of-order message
};

TEST(ConfigTimeStamps, ReadFromTheConfigurationFile) {
    logtest::TempDir dir;
    setPath(g_szCfgFile, dir.file("gwconfig.ini").c_str());
    // Longer than the 31 characters the "cut to capacity" case expects to be kept.
    const std::string longStamp(40, 'x');
    const std::vector<Case> cases = {
        {"all five", "[GW_Engine]\nEngineIPAddress=10.0.0.1\n[ConfigFileVersion]\nSourceTimeStamp=Sat, 12 Dec 2026\n"
                     "SourceName=host1\nServerTimeStamp=s1\nServerName=srv\nFileVersionName=v12\n",
         {"Sat, 12 Dec 2026", "host1", "s1", "srv", "v12"}, false},
        {"source time stamp only", "[ConfigFileVersion]\nsourcetimestamp = T1\n[Other]\nSourceName=x\n",
         {"T1", "", "", "", ""}, false},
        {"out of order clears all", "[ConfigFileVersion]\nServerName=srv\n", {"", "", "", "", ""}, true},
        {"cut to capacity", "[ConfigFileVersion]\nSourceTimeStamp=a\nSourceName=b\nServerTimeStamp=" + longStamp + "\n",
         {"a", "b", longStamp.substr(0, 31), "", ""}, false},
        {"no section", "[GW_Engine]\nx=1\n", {"", "", "", "", ""}, false},
    };
    for (const Case& c : cases) {
        // Texts left by the previous case would otherwise show through where a case expects empty
        // text.
        clearAll();
        gwtest::writeFile(g_szCfgFile, c.file);
        testing::internal::CaptureStdout();
        timeStampConfigFileInterface reader;
        reader.process();
        const std::string printed = testing::internal::GetCapturedStdout();
        for (int i = 0; i < COUNT; ++i) {
            EXPECT_EQ(get(static_cast<Index>(i)), c.expected[i]) << c.name << " text " << i;
        }
        EXPECT_EQ(printed.find("Invalid time stamp config section keyword: \"ServerName\", clearing values and "
                               "ignoring section") != std::string::npos,
                  c.printed)
            << c.name << ": " << printed;
    }
    // Leaves the shared texts empty and the path unset, so no later test reads this deleted
    // temporary file.
    clearAll();
    setPath(g_szCfgFile, "");
}

TEST(ConfigTimeStamps, WrittenSectionReadsBack) {
    logtest::TempDir dir;
    setPath(g_szCfgFile, dir.file("gwconfig.ini").c_str());
    {
        std::ofstream out(g_szCfgFile, std::ios::trunc);
        timeStampConfigFileInterface writer(out);
        writer.process();
    }
    const std::string text = gwtest::readFile(g_szCfgFile);
    EXPECT_TRUE(std::regex_match(text, std::regex("\\[ConfigFileVersion\\]\nSourceTimeStamp=(Sun|Mon|Tue|Wed|Thu|Fri|Sat),"
                                                  " [0-9]{1,2} [A-Z][a-z]{2} [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} "
                                                  "GMT\nSourceName=[^\n]+\n\n\n")))
        << text;
    // The writer stored its stamp in the shared texts; the stamp is cleared and must return from
    // the file alone.
    const std::string stamp = get(SOURCE_TIME_STAMP);
    clearAll();
    timeStampConfigFileInterface reader;
    reader.process();
    EXPECT_EQ(get(SOURCE_TIME_STAMP), stamp);
    EXPECT_FALSE(get(SOURCE_NAME).empty());
    EXPECT_TRUE(timeStampConfigFileInterface::wasRead());
    clearAll();
    setPath(g_szCfgFile, "");
}

}  // namespace
