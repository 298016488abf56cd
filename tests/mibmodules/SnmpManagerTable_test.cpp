// The SNMP manager table of the private MIB (1.3.6.1.4.1.32473.14.2) end to
// end with Net-SNMP's tools: rows created through the row-status column,
// their cells set and walked, active rows kept across a restart and inactive
// ones dropped, rows destroyed with the rows after them moving up, the
// [IPAddresses] section seeding a new table, and the consoles told of each
// change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/SandboxedDaemon.h"
#include "support/SnmpTools.h"
#include "support/TrapCatcher.h"

namespace {

using gwtest::CommandResult;
using gwtest::SandboxedDaemon;
using gwtest::VarBind;

const std::string kGroup = "1.3.6.1.4.1.32473.14.2";
const std::string kNumIPs = kGroup + ".1.0";
const std::string kTable = kGroup + ".2";
const std::string kEntry = kGroup + ".2.1";
const std::string kConfigFile = "/var/zelvoware/gridwarden/gwconfig.ini";
const std::vector<std::string> kReader = {"-v2c", "-c", "wicket"};
const std::vector<std::string> kWriter = {"-v2c", "-c", "harborkey"};

std::string cell(int column, int row) { return "." + kEntry + "." + std::to_string(column) + "." + std::to_string(row); }

// One row as the walk shows it, column by column (values as the tools print
// them).
struct Row {
    std::string status;
    std::string address;
    std::string name;
    std::string community;
    std::string port;
    std::string column7;
    std::string password;
};

// The group's walk: zwNumIPs, then columns 1 to 8 of every row, column
// after column.
std::vector<VarBind> expectedWalk(const std::string& count, const std::vector<Row>& rows) {
    std::vector<VarBind> vbs = {{kNumIPs, "INTEGER", count}};
    for (int column = 1; column <= 8; ++column) {
        for (size_t i = 0; i < rows.size(); ++i) {
            const Row& row = rows[i];
            const std::string oid = kEntry + "." + std::to_string(column) + "." + std::to_string(i + 1);
            const auto text = [&](const std::string& value) {
                return value.empty() ? VarBind{oid, "", "\"\""} : VarBind{oid, "STRING", "\"" + value + "\""};
            };
            switch (column) {
            case 1: vbs.push_back({oid, "INTEGER", std::to_string(i + 1)}); break;
            case 2: vbs.push_back({oid, "INTEGER", row.status}); break;
            case 3: vbs.push_back({oid, "IpAddress", row.address}); break;
            case 4: vbs.push_back(text(row.name)); break;
            case 5: vbs.push_back(text(row.community)); break;
            case 6: vbs.push_back({oid, "INTEGER", row.port}); break;
            case 7: vbs.push_back({oid, "INTEGER", row.column7}); break;
            default: vbs.push_back(text(row.password)); break;
            }
        }
    }
    return vbs;
}

void expectWalk(SandboxedDaemon& daemon, const std::string& count, const std::vector<Row>& rows,
                const char* when) {
    const CommandResult walk = daemon.snmpwalk(kReader, {"." + kGroup});
    ASSERT_EQ(walk.status, 0) << when << "\n" << walk.err;
    const std::vector<VarBind> got = gwtest::parseVarBinds(walk.out);
    const std::vector<VarBind> want = expectedWalk(count, rows);
    ASSERT_EQ(got.size(), want.size()) << when << "\n" << walk.out;
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].oid, want[i].oid) << when;
        EXPECT_EQ(got[i].type, want[i].type) << when << " " << want[i].oid;
        EXPECT_EQ(got[i].value, want[i].value) << when << " " << want[i].oid;
    }
}

CommandResult set(SandboxedDaemon& daemon, const std::vector<std::string>& args) {
    return daemon.snmpset(kWriter, args);
}

// Rows made by managers: createAndGo activates at once, createAndWait waits
// for its activation; active rows are saved and come back after a restart,
// rows left inactive do not; destroying a row moves the later rows up.
TEST(SnmpManagerTable, RowsCreatedByManagersPersistWhileActive) {
    SandboxedDaemon daemon;
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    expectWalk(daemon, "0", {}, "empty at first");

    struct Step {
        const char* name;
        std::vector<std::string> args;
        bool succeeds;
        std::string expect;  // in the output on success, in the error otherwise
    };
    const std::vector<Step> steps = {
        {"createAndGo row 1", {cell(2, 1), "i", "4"}, true, "INTEGER: 4"},
        {"its columns", {cell(3, 1), "a", "192.168.0.1", cell(4, 1), "s", "Station A", cell(5, 1), "s", "public",
                         cell(6, 1), "i", "162", cell(7, 1), "i", "3", cell(8, 1), "s", "pw"},
         true, "STRING: \"pw\""},
        {"createAndWait row 2", {cell(2, 2), "i", "5"}, true, "INTEGER: 5"},
        {"a column of the waiting row", {cell(4, 2), "s", "Waiting"}, true, "STRING: \"Waiting\""},
        {"createAndWait row 3", {cell(2, 3), "i", "5"}, true, "INTEGER: 5"},
        {"columns of row 3", {cell(3, 3), "a", "10.0.0.3", cell(4, 3), "s", "Station C", cell(5, 3), "s", "c3",
                              cell(6, 3), "i", "3665"},
         true, "INTEGER: 3665"},
        {"activate row 3", {cell(2, 3), "i", "1"}, true, "INTEGER: 1"},
        {"not the next row", {cell(2, 5), "i", "4"}, false, "commitFailed"},
        {"row 1 exists", {cell(2, 1), "i", "4"}, false, "commitFailed"},
        {"row number is read-only", {cell(1, 1), "i", "9"}, false, "notWritable"},
        {"a column of an absent row", {cell(4, 4), "s", "x"}, false, "noCreation"},
        {"an address is an IpAddress", {cell(3, 1), "s", "10.0.0.1"}, false, "wrongType"},
    };
    for (const Step& step : steps) {
        const CommandResult result = set(daemon, step.args);
        EXPECT_EQ(result.status == 0, step.succeeds) << step.name << "\n" << result.out << result.err;
        EXPECT_NE((step.succeeds ? result.out : result.err).find(step.expect), std::string::npos)
            << step.name << "\n" << result.out << result.err;
    }
    const Row stationA = {"1", "192.168.0.1", "Station A", "public", "162", "3", "pw"};
    const Row waiting = {"2", "0.0.0.0", "Waiting", "", "0", "0", ""};
    const Row stationC = {"1", "10.0.0.3", "Station C", "c3", "3665", "0", ""};
    expectWalk(daemon, "3", {stationA, waiting, stationC}, "three rows");

    // The inactive row does not survive the restart; the rows after it
    // move up.
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    expectWalk(daemon, "2", {stationA, stationC}, "after a restart");

    // Destroying row 1 leaves the engine's other record as row 1.
    const CommandResult destroy = set(daemon, {cell(2, 1), "i", "6"});
    EXPECT_EQ(destroy.status, 0) << destroy.err;
    expectWalk(daemon, "1", {stationC}, "after the destroy");
    const CommandResult gone = set(daemon, {cell(2, 2), "i", "6"});
    EXPECT_NE(gone.err.find("commitFailed"), std::string::npos) << gone.out << gone.err;

    // Taken out of service, the last row is saved so and is gone after the
    // next start.
    ASSERT_EQ(set(daemon, {cell(2, 1), "i", "2"}).status, 0);
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    expectWalk(daemon, "0", {}, "after deactivation and a restart");
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}

// A new engine takes its SNMP managers from the [IPAddresses] section of
// the engine configuration file; lines naming the engine itself or without
// a community are left out.
TEST(SnmpManagerTable, NewEngineImportsItsManagersFromTheConfigurationFile) {
    gwtest::DaemonOptions options;
    options.files = {{kConfigFile,
                      "[IPAddresses]\n"
                      "IP=10.1.1.1,Console One,162,public\n"
                      "IP=10.1.1.2,Gridwarden peer,162,public\n"
                      "IP=10.1.1.3,,3665,with,commas\n"
                      "IP=10.1.1.4,No community,162,\n"}};
    SandboxedDaemon daemon(options);
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    expectWalk(daemon, "2",
               {{"1", "10.1.1.1", "Console One", "public", "162", "0", ""},
                {"1", "10.1.1.3", "", "with,commas", "3665", "0", ""}},
               "imported");
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}

// Changes of active rows reach the consoles: the table-changed notification
// (1002) on activation (0) and removal (6), the value-changed notification
// (1001) with the cell and its new value.
TEST(SnmpManagerTable, ConsolesHearOfChangesToActiveRows) {
    SandboxedDaemon daemon;
    ASSERT_TRUE(daemon.openSandbox()) << daemon.diagnostics();
    gwtest::TrapCatcher traps(daemon.namespacePid(), 3700, "format2 %B [%b]: %P\\n%v\\n\n");
    ASSERT_TRUE(traps.start()) << traps.output();
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    // A manager at 127.0.0.2 becomes a console with its trap port.
    ASSERT_EQ(daemon.snmpset({"-v2c", "-c", "harborkey", "--clientaddr=127.0.0.2"},
                             {".1.3.6.1.4.1.32473.11.4.0", "i", "3700"})
                  .status,
              0);

    const std::string tableChanged = "Enterprise Specific Trap (1002)";
    ASSERT_EQ(set(daemon, {cell(2, 1), "i", "5"}).status, 0);
    ASSERT_EQ(set(daemon, {cell(4, 1), "s", "quiet"}).status, 0);
    ASSERT_EQ(set(daemon, {cell(2, 1), "i", "1"}).status, 0);
    ASSERT_TRUE(traps.waitFor("." + kTable + " = INTEGER: 0", 30000)) << traps.output() << daemon.log();
    ASSERT_EQ(set(daemon, {cell(4, 1), "s", "heard"}).status, 0);
    ASSERT_TRUE(traps.waitFor(cell(4, 1) + " = STRING: \"heard\"", 30000)) << traps.output();
    ASSERT_EQ(set(daemon, {cell(3, 1), "a", "10.0.0.9"}).status, 0);
    // Trap varbinds carry an address as the engine holds it: an INTEGER
    // whose lowest byte is the first octet.
    ASSERT_TRUE(traps.waitFor(cell(3, 1) + " = INTEGER: " + std::to_string(0x0900000A), 30000)) << traps.output();
    ASSERT_EQ(set(daemon, {cell(2, 1), "i", "6"}).status, 0);
    ASSERT_TRUE(traps.waitFor("." + kTable + " = INTEGER: 6", 30000)) << traps.output();

    const std::string heard = traps.output();
    EXPECT_EQ(heard.find("quiet"), std::string::npos) << "an inactive row is not announced\n" << heard;
    EXPECT_EQ(traps.count(tableChanged), 2) << heard;
    EXPECT_EQ(traps.count("Enterprise Specific Trap (1001)"), 2) << heard;
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}

}  // namespace
