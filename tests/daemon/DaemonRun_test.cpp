// One run of the daemon as managers meet it: a start, a walk of the whole
// agent, a burst of SETs of every kind and an ordered stop. In the
// AddressSanitizer build (cmake -DGW_SANITIZE=address, `make asan-test`)
// gwsda runs under ASan, LeakSanitizer and UBSan with the options below:
// any report they make, or an exit status other than 0, fails the test. In
// other builds the same run checks the answers and the ordered stop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/SandboxedDaemon.h"
#include "support/SanitizerReports.h"
#include "support/SnmpTools.h"

namespace {

using gwtest::CommandResult;
using gwtest::SandboxedDaemon;
using gwtest::sanitizerReports;

const std::string E = "1.3.6.1.4.1.32473";
const std::string M = E + ".14.2.2.1";   // SNMP managers
const std::string R = E + ".10.6.2.1";   // remote engines
const std::vector<std::string> kReader = {"-v2c", "-c", "wicket", "-t", "5"};
const std::vector<std::string> kWriter = {"-v2c", "-c", "harborkey", "-t", "5"};

std::string cell(const std::string& entry, int column, int row) {
    return entry + "." + std::to_string(column) + "." + std::to_string(row);
}

struct SetStep {
    const char* name;
    std::vector<std::string> args;
    std::string refusal;  // empty: the SET succeeds; else in the tool's error
};

TEST(DaemonRun, StartWalkSetsAndOrderedStopLeaveNoSanitizerReport) {
    gwtest::DaemonOptions options;
    options.consoleLevel = "info";
    // Reports end the process (UBSan) or its exit status (ASan, leaks), and
    // are looked for in its output as well.
    options.environment = {"ASAN_OPTIONS=detect_leaks=1", "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"};
    SandboxedDaemon daemon(options);
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();

    // The whole agent: the standard groups, the UPS MIB and the private MIB.
    const CommandResult walk = daemon.snmpwalk(kReader, {".1"});
    EXPECT_EQ(walk.status, 0) << walk.err;
    for (const std::string& subtree : {std::string(".1.3.6.1.2.1.1.1.0"), std::string(".1.3.6.1.2.1.33.1.1"),
                                       std::string(".1.3.6.1.6.3.15.1.2.2.1"), "." + E + ".10.1.",
                                       "." + E + ".11.", "." + E + ".100.1."}) {
        EXPECT_NE(walk.out.find(subtree), std::string::npos) << subtree << " not walked\n" << walk.out;
    }
    const CommandResult bulk = daemon.snmpbulkwalk(kReader, {"." + E});
    EXPECT_EQ(bulk.status, 0) << bulk.err;
    EXPECT_NE(bulk.out.find("." + E + ".10.1."), std::string::npos) << bulk.out;

    const std::vector<SetStep> steps = {
        {"engine settings", {E + ".10.1.6.1.0", "s", "mail.example", E + ".10.1.6.3.0", "i", "2525",
                             E + ".10.1.2.7.1.0", "i", "1", E + ".10.1.2.7.2.0", "i", "2"}, ""},
        {"engine log settings", {E + ".10.4.2.1.0", "i", "500", E + ".10.4.1.3.0", "i", "30"}, ""},
        {"an ignored engine setting", {E + ".10.1.13.2.0", "i", "163"}, ""},
        {"the configuration file rewritten", {E + ".10.1.2.14.0", "i", "1"}, ""},
        {"a community with a NUL byte", {E + ".10.1.2.15.0", "x", "610062"}, "wrongValue"},
        {"a community too long", {E + ".10.1.2.15.0", "s", std::string(128, 'c')}, "wrongLength"},
        {"a number as text", {E + ".10.1.6.3.0", "s", "2525"}, "wrongType"},
        {"a read-only object", {E + ".10.1.2.2.0", "i", "3"}, "notWritable"},
        {"console settings", {E + ".11.4.0", "i", "3700", E + ".11.3.2.4.0", "s", "console",
                              E + ".11.2.2.3.3.0", "s", "01012025", E + ".11.2.2.3.2.0", "i", "50"}, ""},
        {"a manager row created", {cell(M, 2, 1), "i", "4"}, ""},
        {"its cells", {cell(M, 3, 1), "a", "10.0.0.1", cell(M, 4, 1), "s", "Station", cell(M, 5, 1), "s", "pub",
                       cell(M, 6, 1), "i", "162"}, ""},
        {"not the next manager row", {cell(M, 2, 5), "i", "4"}, "commitFailed"},
        {"the manager row out of service", {cell(M, 2, 1), "i", "2"}, ""},
        {"and active again", {cell(M, 2, 1), "i", "1"}, ""},
        {"the manager row destroyed", {cell(M, 2, 1), "i", "6"}, ""},
        {"a remote engine row waiting", {cell(R, 2, 1), "i", "5"}, ""},
        {"its address and community", {cell(R, 3, 1), "s", "127.0.0.9", cell(R, 5, 1), "s", "peer"}, ""},
        {"the remote engine row destroyed", {cell(R, 2, 1), "i", "6"}, ""},
        {"a setting with a refused create", {E + ".10.1.6.2.0", "s", "from@example", E + ".14.1.2.1.2.1", "i", "4"},
         "Failed object: ." + E + ".14.1.2.1.2.1"},
    };
    for (const SetStep& step : steps) {
        const CommandResult result = daemon.snmpset(kWriter, step.args);
        if (step.refusal.empty()) {
            EXPECT_EQ(result.status, 0) << step.name << "\n" << result.out << result.err;
        } else {
            EXPECT_NE(result.status, 0) << step.name << "\n" << result.out;
            EXPECT_NE(result.err.find(step.refusal), std::string::npos) << step.name << "\n" << result.err;
        }
    }
    const CommandResult engines = daemon.snmpwalk(kReader, {"." + R});
    EXPECT_EQ(engines.out.find("." + R + "."), std::string::npos) << "the remote engine row is gone\n" << engines.out;

    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
    std::string reports;
    for (const std::string& line : sanitizerReports(daemon.errors() + daemon.log())) reports += line + "\n";
    EXPECT_EQ(reports, "") << daemon.diagnostics();
}

}  // namespace
