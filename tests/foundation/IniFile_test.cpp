/*
 * Tests CIniFile, a reader for sectioned INI files. The reader is opened on a file, positioned
 * with SeekSection on an exact bracketed header, then stepped with ReadNextLine, taking GetKey and
 * GetToken after each TRUE until it returns FALSE. At that point GetNextSection names the header
 * that ended the read, or gives "" at end of file. The fixture writes each test's text to one file
 * in a temporary directory and attaches a recording sink to the process log, so tests can check
 * which warnings and errors the reader reported. The static KeyLine writer is checked by reading
 * its output back through the same reader.
 */
#include "foundation/IniFile.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/LogTestSupport.h"

namespace {

using KeyValues = std::vector<std::pair<std::string, std::string>>;

// A temporary INI file and a sink on the process log that records what the
// reader reports.
class IniFileTest : public ::testing::Test {
protected:
    // addAppLogger takes the sink's address and must report 1. The sink is a fixture member, so
    // TearDown detaches it before the fixture and the sink are destroyed.
    void SetUp() override { ASSERT_EQ(1, AppLog::instance()->addAppLogger(&sink)); }
    void TearDown() override { AppLog::instance()->removeAppLogger(&sink); }

    std::string write(const std::string& text) {
        // The file name is fixed, so each call replaces the text of the previous one within a
        // test.
        const std::string path = dir.file("gwconfig.ini");
        // Binary mode keeps "\r\n" exactly as given, which the CRLF test needs. The temporary
        // stream closes at the end of this statement, so the text is on disk before the path is
        // returned.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        return path;
    }

    bool logged(APPLOG_SEVERITY severity, const std::string& text) {
        // A record counts only when both its severity and its whole text match; a substring is not
        // enough.
        const std::vector<logtest::Record> records = sink.taken();
        return std::any_of(records.begin(), records.end(), [&](const logtest::Record& r) {
            return r.severity == severity && r.text == text;
        });
    }

    // Every key line ReadNextLine hands out for the current section.
    static KeyValues readSection(CIniFile& ini) {
        // Lines with an empty key are collected too, so a "= value" line shows up as {"", value}.
        KeyValues lines;
        // The loop ends only on FALSE. A section that is missing or already ended yields an empty
        // list.
        while (ini.ReadNextLine() == TRUE) {
            lines.emplace_back(ini.GetKey(), ini.GetToken());
        }
        return lines;
    }

    logtest::TempDir dir;
    logtest::RecordingSink sink;
};

// The text exercises several reader rules at once. Comment lines, blank lines and whitespace-only
// lines are skipped. A header keeps matching despite a trailing comment. Key lines lose their
// leading blanks and trailing comments. Only the first '=' splits a line. A line without '=' is
// dropped, while a line starting with '=' is kept. Duplicate keys are both returned in file order.
// "\t[gw_engine]\t" is a second section, distinct from "[GW_Engine]".
const char* const kConfig =
    "# engine configuration\n"
    "\n"
    "   \t\n"
    "[GW_Engine]   # the engine\n"
    "  EngineIPAddress = 10.0.0.5   # pinned\n"
    "EngineName=\n"
    "Url = http://host/?a=b=c\n"
    "this line has no equals sign\n"
    "= no keyword\n"
    "Dup=1\n"
    "Dup=2\n"
    "[IPAddresses]\n"
    "IP=10.0.0.9,mgr,162,public\n"
    "\t[gw_engine]\t\n"
    "EngineIPAddress=10.9.9.9\n";

// The keys the reader yields for [GW_Engine], up to the [IPAddresses] header. The line without '='
// is absent, "EngineName=" gives an empty token, and "Url" keeps "a=b=c" whole.
const KeyValues kEngineKeys = {{"EngineIPAddress", "10.0.0.5"},
                               {"EngineName", ""},
                               {"Url", "http://host/?a=b=c"},
                               {"", "no keyword"},
                               {"Dup", "1"},
                               {"Dup", "2"}};
const KeyValues kManagerKeys = {{"IP", "10.0.0.9,mgr,162,public"}};
const KeyValues kLowerKeys = {{"EngineIPAddress", "10.9.9.9"}};

// Sections are sought one after another on one open file, in an order that
// comes back to earlier sections after a read met the end of the file.
TEST_F(IniFileTest, SeeksEverySectionOnOneOpenFile) {
    // header is the text passed to SeekSection and found its expected result. keys are what
    // readSection should collect. nextSection is what GetNextSection should report afterwards, ""
    // when the read ran into the end of the file.
    struct SeekStep {
        const char* header;
        BOOL found;
        KeyValues keys;
        const char* nextSection;
    };
    // The second step reads to end of file, and the third must still find the earlier [GW_Engine].
    // SeekSection therefore has to rewind a stream already at end of file. "[GW_ENGINE]" fails
    // although two case variants exist, and "GW_Engine" fails without its brackets.
    const std::vector<SeekStep> steps = {
        {"[IPAddresses]", TRUE, kManagerKeys, "[gw_engine]"},
        {"[gw_engine]", TRUE, kLowerKeys, ""},      // runs to the end of the file
        {"[GW_Engine]", TRUE, kEngineKeys, "[IPAddresses]"},
        {"[gw_engine]", TRUE, kLowerKeys, ""},
        {"[Missing]", FALSE, {}, ""},               // scans to the end as well
        {"[IPAddresses]", TRUE, kManagerKeys, "[gw_engine]"},
        {"[GW_ENGINE]", FALSE, {}, ""},             // headers match exactly
        {"GW_Engine", FALSE, {}, ""},               // brackets are part of it
        {"[GW_Engine]", TRUE, kEngineKeys, "[IPAddresses]"},
    };
    CIniFile ini;
    // The file is opened once, and every step seeks on this same stream.
    ASSERT_EQ(TRUE, ini.Open(write(kConfig).c_str(), std::ios::in));
    for (const SeekStep& step : steps) {
        SCOPED_TRACE(step.header);
        EXPECT_EQ(step.found, ini.SeekSection(step.header));
        EXPECT_EQ(step.keys, readSection(ini));
        EXPECT_EQ(step.nextSection, ini.GetNextSection());
        // The section stays ended until the next seek.
        EXPECT_EQ(FALSE, ini.ReadNextLine());
        EXPECT_EQ("", ini.GetKey());
        EXPECT_EQ("", ini.GetToken());
    }
    // Only the missing header is warned about, quoted in the message. The rewind error must not
    // appear, even though several seeks start from end of file.
    EXPECT_TRUE(logged(APPLOG_WARNING, "CIniFile::SeekSection - failed to find section '[Missing]'."));
    EXPECT_FALSE(logged(APPLOG_ERROR, "CIniFile::SeekSection - failed to seek to beginning of file."));
}

// IsKeyword compares the whole current key without regard to case. A name one character shorter or
// longer fails, as do "" and null. GetKey keeps the key in the spelling the file used.
TEST_F(IniFileTest, KeywordsCompareWithoutCase) {
    CIniFile ini;
    ASSERT_EQ(TRUE, ini.Open(write("[GW_Engine]\nengineipaddress = 1.2.3.4\n").c_str(), std::ios::in));
    ASSERT_EQ(TRUE, ini.SeekSection("[GW_Engine]"));
    ASSERT_EQ(TRUE, ini.ReadNextLine());
    const std::vector<std::pair<const char*, BOOL>> names = {
        {"EngineIPAddress", TRUE}, {"ENGINEIPADDRESS", TRUE}, {"engineipaddress", TRUE},
        {"EngineIPAddres", FALSE}, {"EngineIPAddressX", FALSE}, {"", FALSE}, {nullptr, FALSE},
    };
    for (const auto& name : names) {
        SCOPED_TRACE(name.first == nullptr ? "(null)" : name.first);
        EXPECT_EQ(name.second, ini.IsKeyword(name.first));
    }
    // The IsKeyword calls leave the current key and token as ReadNextLine set them.
    EXPECT_EQ("engineipaddress", ini.GetKey());
    EXPECT_EQ("1.2.3.4", ini.GetToken());
}

// The "\r" before each "\n" is dropped, so "Name = engine one \r" trims to "engine one" and
// "[Next]\r" matches "[Next]".
TEST_F(IniFileTest, CrLfLineEnds) {
    CIniFile ini;
    const std::string path =
        write("[GW_Engine]\r\nEngineIPAddress=10.0.0.5\r\nName = engine one \r\n[Next]\r\nX=1\r\n");
    ASSERT_EQ(TRUE, ini.Open(path.c_str(), std::ios::in));
    ASSERT_EQ(TRUE, ini.SeekSection("[GW_Engine]"));
    EXPECT_EQ((KeyValues{{"EngineIPAddress", "10.0.0.5"}, {"Name", "engine one"}}), readSection(ini));
    EXPECT_EQ("[Next]", ini.GetNextSection());
    ASSERT_EQ(TRUE, ini.SeekSection("[Next]"));
    EXPECT_EQ((KeyValues{{"X", "1"}}), readSection(ini));
}

// Lines are read whole: a long line is never cut into pieces that would be
// taken for lines of their own.
TEST_F(IniFileTest, VeryLongLinesAreReadWhole) {
    // The first line is a comment of more than 10000 characters with header-like text near its
    // end. A reader that split long lines into pieces could take that tail for a header. The
    // 100000-character value must arrive as one token. On the next line the 5000 'x' belong to the
    // key, and the comment after "Tail=2" is cut.
    const std::string longValue(100000, 'v');
    const std::string text = "# " + std::string(10000, 'c') + " [Injected] Hidden=1\n" +
                             "[GW_Engine]\n" +
                             "Long=" + longValue + "\n" +
                             std::string(5000, 'x') + "Tail=2 # " + std::string(5000, 'y') + "\n" +
                             "After=3\n";
    CIniFile ini;
    ASSERT_EQ(TRUE, ini.Open(write(text).c_str(), std::ios::in));
    // Seeking the header-like text from inside the comment must fail, so no piece of that line was
    // read as a header.
    EXPECT_EQ(FALSE, ini.SeekSection("[Injected] Hidden=1"));
    ASSERT_EQ(TRUE, ini.SeekSection("[GW_Engine]"));
    EXPECT_EQ((KeyValues{{"Long", longValue}, {std::string(5000, 'x') + "Tail", "2"}, {"After", "3"}}),
              readSection(ini));
}

// Several rules are checked in turn. Close with nothing open reports TRUE. Null or empty paths are
// refused with an error. A path that fails to open is still kept by GetFilePath. A second Open on
// an open instance is refused and keeps the first path. Close followed by Open starts a fresh pass
// over the file.
TEST_F(IniFileTest, OpenAndCloseRules) {
    const std::string path = write("[A]\nk=v\n");
    CIniFile ini;
    EXPECT_EQ(FALSE, ini.IsOpen());
    EXPECT_EQ(TRUE, ini.Close());  // nothing open

    EXPECT_EQ(FALSE, ini.Open(nullptr, std::ios::in));
    EXPECT_EQ(FALSE, ini.Open("", std::ios::in));
    EXPECT_TRUE(logged(APPLOG_ERROR, "CIniFile::Open - null or empty file path rejected."));

    // The file does not exist, so Open fails and the instance stays closed.
    EXPECT_EQ(FALSE, ini.Open(dir.file("absent.ini").c_str(), std::ios::in));
    EXPECT_EQ(FALSE, ini.IsOpen());
    EXPECT_EQ(dir.file("absent.ini"), ini.GetFilePath());

    ASSERT_EQ(TRUE, ini.Open(path.c_str(), std::ios::in));
    EXPECT_EQ(TRUE, ini.IsOpen());
    // The instance is already open, so this Open is refused even for the same path.
    EXPECT_EQ(FALSE, ini.Open(path.c_str(), std::ios::in));
    EXPECT_TRUE(logged(APPLOG_ERROR, "CIniFile::Open - there is an open file associated with this instance."));
    EXPECT_EQ(path, ini.GetFilePath());

    // Read to the end, close and open again: the new pass starts fresh.
    ASSERT_EQ(TRUE, ini.SeekSection("[A]"));
    EXPECT_EQ((KeyValues{{"k", "v"}}), readSection(ini));
    EXPECT_EQ(TRUE, ini.Close());
    EXPECT_EQ(FALSE, ini.IsOpen());
    ASSERT_EQ(TRUE, ini.Open(path.c_str(), std::ios::in));
    ASSERT_EQ(TRUE, ini.SeekSection("[A]"));
    EXPECT_EQ((KeyValues{{"k", "v"}}), readSection(ini));
}

// Without an open file, SeekSection logs an error and ReadNextLine reports FALSE. With a file
// open, a null or empty header is refused.
TEST_F(IniFileTest, RefusesToSeekWithoutFileOrHeader) {
    CIniFile ini;
    EXPECT_EQ(FALSE, ini.SeekSection("[A]"));
    EXPECT_TRUE(logged(APPLOG_ERROR, "CIniFile::SeekSection - cannot seek on a non-open file."));
    EXPECT_EQ(FALSE, ini.ReadNextLine());

    ASSERT_EQ(TRUE, ini.Open(write("[A]\nk=v\n").c_str(), std::ios::in));
    EXPECT_EQ(FALSE, ini.SeekSection(nullptr));
    EXPECT_EQ(FALSE, ini.SeekSection(""));
    EXPECT_TRUE(logged(APPLOG_ERROR, "CIniFile::SeekSection - null or empty section requested."));
}

// An empty file has no sections. The second seek starts from end of file and must rewind without
// logging the seek error.
TEST_F(IniFileTest, EmptyFileHasNoSections) {
    CIniFile ini;
    ASSERT_EQ(TRUE, ini.Open(write("").c_str(), std::ios::in));
    EXPECT_EQ(FALSE, ini.SeekSection("[GW_Engine]"));
    EXPECT_EQ(FALSE, ini.ReadNextLine());
    EXPECT_EQ(FALSE, ini.SeekSection("[GW_Engine]"));
    EXPECT_FALSE(logged(APPLOG_ERROR, "CIniFile::SeekSection - failed to seek to beginning of file."));
}

}  // namespace

// A key line as a writer makes it reads back as that one key with the whole
// value: line breaks become spaces and '#' becomes '_' (nothing refused),
// with a WARNING naming the key whenever a character was replaced.
TEST_F(IniFileTest, KeyLinesReadBackWhole) {
    // value is passed to KeyLine, and written is what should follow "SNMPCommunity=" in its
    // output. warned tells whether a WARNING naming the key is expected, which is the case exactly
    // when a character was replaced.
    struct Case {
        const char* name;
        std::string value;
        std::string written;  // the value as the line carries it
        bool warned;
    };
    // '=', ',' and ';' pass unchanged, each '#' becomes '_', and each line break character becomes
    // a space. A CR LF pair therefore gives two spaces, as in "first  second". Attempts to add a
    // key or start a section stay on the one line.
    const std::vector<Case> cases = {
        {"a plain value", "mail.example", "mail.example", false},
        {"an empty value", "", "", false},
        {"a value with '=' and ','", "a=b,c;d", "a=b,c;d", false},
        {"a '#' inside", "pass#word", "pass_word", true},
        {"a '#' first", "#1 UPS", "_1 UPS", true},
        {"only '#'", "##", "__", true},
        {"a LF inside", "first\nsecond", "first second", true},
        {"a CR LF inside", "first\r\nsecond", "first  second", true},
        {"a line that would add a key", "x\nExtra=1", "x Extra=1", true},
        {"a line that would start a section", "x\n[GW_Remote_2]\nServer=evil", "x [GW_Remote_2] Server=evil", true},
        {"a command with a comment", "/usr/bin/logger \"UPS #2\" # note", "/usr/bin/logger \"UPS _2\" _ note",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The record count is taken before KeyLine so that only warnings from this call are
        // searched. Records from earlier cases are skipped.
        const size_t from = sink.count();
        const std::string line = CIniFile::KeyLine("SNMPCommunity", c.value);
        EXPECT_EQ(line, "SNMPCommunity=" + c.written + "\n");
        // A single '\n' at the end means the value can never open a line of its own.
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
        const std::vector<logtest::Record> records = sink.taken();
        const bool warned = std::any_of(records.begin() + static_cast<long>(from), records.end(),
                                        [](const logtest::Record& r) {
                                            return r.severity == APPLOG_WARNING &&
                                                   r.text.find("SNMPCommunity") != std::string::npos;
                                        });
        EXPECT_EQ(warned, c.warned);

        CIniFile ini;
        // The written line sits between a header and another key. Reading back exactly those two
        // keys shows that the value neither ended early at a '#' nor spilled into a new key or
        // section.
        ASSERT_TRUE(ini.Open(write("[GW_Remote]\n" + line + "SNMPPort=161\n").c_str(), std::ios::in));
        ASSERT_TRUE(ini.SeekSection("[GW_Remote]"));
        EXPECT_EQ(readSection(ini), (KeyValues{{"SNMPCommunity", c.written}, {"SNMPPort", "161"}}));
    }
}
