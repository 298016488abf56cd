/*
 * Tests parseCommandLine against a table of argument lists, checking its return value and the six
 * daemon globals it writes, then checks the usage and version texts written to a stream. Each case
 * resets the globals first, builds a real argv with a program name and a terminating null, and
 * silences standard output while parsing. The table shows the rules the parser keeps: an option's
 * value must be joined with "=", unknown options are skipped, later options overwrite earlier
 * ones, and help or version stop the parse with 0 after applying what came before.
 */
#include "daemon/CommandLineOptions.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "agent/DaemonGlobals.h"

namespace {

// Expected values of the globals, in the order they are compared below: background flag, get/set
// port, trap port, community, configuration path and SNMP version.
struct Settings {
    int background;
    unsigned int port;
    unsigned int trapPort;
    std::string community;
    std::string conf;
    int version;
};

// Puts every global the parser may write back to the values of the defaults row, so no case sees
// what an earlier case set.
void resetGlobals() {
    runningInBackground = 1;
    snmpGetSetPort = 3664;
    snmpTrapPort = 3665;
    snmpCommunity = "harborkey";
    confPath.clear();
    consoleVersion = 1;
}

// One parse: the arguments after the program name, the expected return (0 where help or version
// stop the parse, 1 otherwise) and the expected settings afterwards.
struct Case {
    std::vector<std::string> args;
    int result;
    Settings expected;
};

TEST(CommandLineOptions, OptionsSetTheDaemonSettings) {
    const Settings defaults{1, 3664, 3665, "harborkey", "", 1};
    const std::vector<Case> cases = {
        {{}, 1, defaults},
        {{"-n"}, 1, {0, 3664, 3665, "harborkey", "", 1}},
        {{"--console"}, 1, {0, 3664, 3665, "harborkey", "", 1}},
        {{"--noservice"}, 1, {0, 3664, 3665, "harborkey", "", 1}},
        {{"--port=4000"}, 1, {1, 4000, 3665, "harborkey", "", 1}},
        {{"-p=4001", "-t=9162"}, 1, {1, 4001, 9162, "harborkey", "", 1}},
        {{"--po=4002", "--tr=9163"}, 1, {1, 4002, 9163, "harborkey", "", 1}},
        // Not a number, or the value not joined with "=": the port stays.
        {{"--port=abc"}, 1, defaults},
        {{"--port", "4000"}, 1, defaults},
        {{"-p4000"}, 1, defaults},
        {{"--community=secret", "--file=/etc/gw.conf"}, 1, {1, 3664, 3665, "secret", "/etc/gw.conf", 1}},
        {{"-y=a", "-y=b"}, 1, {1, 3664, 3665, "b", "", 1}},
        // "-f path" is skipped without a message.
        {{"-f", "/etc/gw.conf"}, 1, defaults},
        {{"--snmpversion=2"}, 1, {1, 3664, 3665, "harborkey", "", 2}},
        // Unknown options are skipped.
        {{"--bogus", "-x", "--port=5000"}, 1, {1, 5000, 3665, "harborkey", "", 1}},
        // Help and version stop; options before them are applied, later ones not.
        {{"--port=4100", "-h", "--port=4200"}, 0, {1, 4100, 3665, "harborkey", "", 1}},
        {{"-n", "--version", "--community=x"}, 0, {0, 3664, 3665, "harborkey", "", 1}},
        {{"-?"}, 0, defaults},
    };
    for (const Case& c : cases) {
        resetGlobals();
        // argv[0] is the program name, so argc is one more than the case's arguments; for
        // {"-p=4001", "-t=9162"} it is 3.
        std::vector<std::string> storage{"gwsda"};
        storage.insert(storage.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        // The pointers point into storage, which is not changed again in this iteration, so they
        // stay valid through the parse.
        for (std::string& s : storage) argv.push_back(s.data());
        // A real argv ends with a null pointer that argc does not count.
        argv.push_back(nullptr);
        std::string label;
        // Joins the arguments, e.g. "-p=4001 -t=9162 ", so a failing expectation names its case.
        for (const std::string& a : c.args) label += a + " ";

        // Help and version print to standard output; it is captured only to keep the test log
        // quiet, and the captured text is dropped.
        testing::internal::CaptureStdout();
        const int result = parseCommandLine(static_cast<int>(storage.size()), argv.data());
        testing::internal::GetCapturedStdout();

        EXPECT_EQ(result, c.result) << label;
        EXPECT_EQ(runningInBackground, c.expected.background) << label;
        EXPECT_EQ(snmpGetSetPort, c.expected.port) << label;
        EXPECT_EQ(snmpTrapPort, c.expected.trapPort) << label;
        EXPECT_EQ(snmpCommunity, c.expected.community) << label;
        EXPECT_EQ(confPath, c.expected.conf) << label;
        EXPECT_EQ(consoleVersion, c.expected.version) << label;
    }
    // Leaves the globals at known values for tests that run later in the same process.
    resetGlobals();
}

TEST(CommandLineOptions, UsageAndVersionTexts) {
    std::ostringstream usageText;
    usage("gwsda", usageText);
    const std::string text = usageText.str();
    // rfind with position 0 only matches at the start, so this checks that the text begins with
    // this header; the rest of the web line is not checked.
    EXPECT_EQ(text.rfind("\nUsage: gwsda [OPTIONS]\n\n   Version:  12.04.0053\n   Web:      ", 0), 0u);
    // The whole option list must appear as one block, with a blank line before and after it.
    EXPECT_NE(text.find("\n\n   -h | -? | --help                       Display this help message\n"
                        "   -v | --version                         Display version information\n"
                        "   -n | --noservice | --console           Run application from the console\n"
                        "   -s=SNMPV | --snmpversion=SNMPV         Set SNMP version to use\n"
                        "   -p=PORT | --port=PORT                  Set SNMP listener port\n"
                        "   -t=TRAPPORT | --trapport=TRAPPORT      Set SNMP trap port\n"
                        "   -y=COMMUNITY | --community=COMMUNITY   SNMPv1 Community string\n"
                        "   -f=CONFIG | --file=CONFIG              Configuration file name and path\n\n"),
              std::string::npos);

    std::ostringstream versionText;
    version(versionText);
    EXPECT_EQ(versionText.str().rfind("\nGridwarden Version:  12.04.0053\nWeb:                 ", 0), 0u);
    // The version text must end with a blank line.
    EXPECT_EQ(versionText.str().substr(versionText.str().size() - 2), "\n\n");
}

}  // namespace
