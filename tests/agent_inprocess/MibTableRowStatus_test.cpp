// Tables of the MIB layer end to end through Net-SNMP's tools: the
// row-status protocol of column 2 (create, activate, deactivate, destroy,
// values outside RowStatus), the creation rules of the other columns, walk
// order, empty tables, and the row limit of server-keyed tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent_inprocess/AgentFixture.h"
#include "agent_inprocess/TestTables.h"
#include "support/SnmpTools.h"

namespace {

using agenttest::tool;

// Options for a v2c writer. The SETs below succeed with "harborkey", so the agent lets this
// community write. Every Case uses these options unless it names others.
const std::vector<std::string> kWriter = {"-v2c", "-c", "harborkey"};
// The same community over SNMPv1. That protocol has no commitFailed, so a refused row-status SET
// must surface as genErr instead.
const std::vector<std::string> kWriterV1 = {"-v1", "-c", "harborkey"};
// The group's scalar that counts the records table's rows. It reads 3 after three rows are
// registered and follows every create and destroy below.
const std::string kCount = ".1.3.6.1.4.1.32473.998.1.0";
// Entry of the records table. Its instances are entry.column.row, and column 2 holds the row
// status.
const std::string kRecords = ".1.3.6.1.4.1.32473.998.2.1";
// Entry of the keyed table. The engine neither creates nor destroys its rows, and the table holds
// at most 255 of them.
const std::string kKeyed = ".1.3.6.1.4.1.32473.998.3.1";
// A scalar after both tables in OID order, answering 99. A getnext or walk that lands on it shows
// that no table instance lay in between.
const std::string kMarker = ".1.3.6.1.4.1.32473.998.9.0";

// One tool run and what it must show. succeeds is compared with a zero exit status, and expect
// need only occur somewhere in standard output or error, so a short word like "noCreation" is
// enough.
struct Case {
    const char* name;
    std::string tool;
    std::vector<std::string> args;
    bool succeeds;
    std::string expect;  // in standard output or error
    std::vector<std::string> options = kWriter;
};

// Runs the cases in order against the one agent, so each case sees the rows and records that
// earlier ones left. A failing case is reported with its name and both streams, and the remaining
// cases still run.
void run(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        const gwtest::Finished result = tool(c.tool, c.options, c.args);
        EXPECT_EQ(result.exitStatus == 0, c.succeeds) << c.name << "\n" << result.out << result.err;
        EXPECT_NE((result.out + result.err).find(c.expect), std::string::npos)
            << c.name << "\n" << result.out << result.err;
    }
}

// Walks the whole test group and returns the OIDs in the order the agent gave them. Each is
// prefixed with a dot so it compares equal with the constants above.
std::vector<std::string> walkOids(const std::string& walker, const std::vector<std::string>& options) {
    const gwtest::Finished result = tool(walker, options, {testtables::GROUP});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    std::vector<std::string> oids;
    for (const gwtest::VarBind& vb : gwtest::parseVarBinds(result.out)) oids.push_back("." + vb.oid);
    return oids;
}

TEST(MibTableRowStatus, ProtocolAtPresentAndAbsentRows) {
    testtables::TestGroup& group = testtables::testGroup();
    // The first field of a record is its row status: rows 1 and 3 start active, row 2
    // notInService.
    group.records.reset({{1, "alpha", 10}, {2, "beta", 20}, {1, "gamma", 30}});
    // Emptied so that the only rows are those the registration below makes.
    group.recordTable->clear();
    // The rows come as the engine registers its records, through the facade.
    testtables::ServedTable served(FacadeTableId::SnmpManagers, *group.recordTable, FacadeRowMode::ResizeTo);
    CZelvoSnmp facade;
    // Registering three entries resizes the served table to rows 1 to 3, one per record.
    ASSERT_EQ(facade.SnmpRegisterSnmpIpData(3), 0);
    const std::string& t = kRecords;
    const std::string commitFailed = "commitFailed";
    const std::string absent = "No Such Instance";
    // Status values follow RowStatus: 1 active, 2 notInService, 3 notReady, 4 createAndGo, 5
    // createAndWait, 6 destroy. Only the next row, 4 while three exist, can be created. The values
    // 0 and 7 are echoed at a present row but leave its status as it was; at an absent row they
    // are refused. Destroying row 1 removes the engine's first record and the table's last row, so
    // row 1 then reads beta and the count falls from 5 to 4.
    run({
        {"status of a row", "snmpget", {t + ".2.1"}, true, t + ".2.1 = INTEGER: 1"},
        {"a cell of a row", "snmpget", {t + ".3.2"}, true, t + ".3.2 = STRING: \"beta\""},
        {"a cell of an absent row", "snmpget", {t + ".3.4"}, true, absent},
        {"the count", "snmpget", {kCount}, true, "INTEGER: 3"},
        {"notInService at a present row", "snmpset", {t + ".2.1", "i", "2"}, true, t + ".2.1 = INTEGER: 2"},
        {"the engine took it", "snmpget", {t + ".2.1"}, true, t + ".2.1 = INTEGER: 2"},
        {"active at a present row", "snmpset", {t + ".2.1", "i", "1"}, true, t + ".2.1 = INTEGER: 1"},
        {"active at an absent row", "snmpset", {t + ".2.4", "i", "1"}, false, commitFailed},
        {"notReady at a present row", "snmpset", {t + ".2.2", "i", "3"}, false, commitFailed},
        {"notReady at an absent row", "snmpset", {t + ".2.4", "i", "3"}, false, commitFailed},
        {"createAndGo at a present row", "snmpset", {t + ".2.1", "i", "4"}, false, commitFailed},
        {"createAndGo beyond the next row", "snmpset", {t + ".2.5", "i", "4"}, false, commitFailed},
        {"createAndGo at row 0", "snmpset", {t + ".2.0", "i", "4"}, false, commitFailed},
        {"destroy at an absent row", "snmpset", {t + ".2.4", "i", "6"}, false, commitFailed},
        {"0 at a present row does nothing", "snmpset", {t + ".2.2", "i", "0"}, true, t + ".2.2 = INTEGER: 0"},
        {"7 at a present row does nothing", "snmpset", {t + ".2.2", "i", "7"}, true, t + ".2.2 = INTEGER: 7"},
        {"status unchanged", "snmpget", {t + ".2.2"}, true, t + ".2.2 = INTEGER: 2"},
        {"0 at an absent row is refused", "snmpset", {t + ".2.4", "i", "0"}, false, commitFailed},
        {"7 at an absent row is refused", "snmpset", {t + ".2.4", "i", "7"}, false, commitFailed},
        {"no row left behind", "snmpgetnext", {t + ".2.3"}, true, t + ".3.1 = STRING: \"alpha\""},
        {"count unchanged", "snmpget", {kCount}, true, "INTEGER: 3"},
        {"read-write column at an absent row", "snmpset", {t + ".3.4", "s", "x"}, false, "noCreation"},
        {"read-only column at an absent row", "snmpset", {t + ".1.4", "i", "4"}, false, "notWritable"},
        {"read-only column at a present row", "snmpset", {t + ".1.1", "i", "1"}, false, "notWritable"},
        {"row status of another type", "snmpset", {t + ".2.4", "s", "x"}, false, "wrongType"},
        {"a create cannot carry other columns", "snmpset", {t + ".2.4", "i", "5", t + ".3.4", "s", "x"}, false,
         "noCreation"},
        {"nothing was created", "snmpget", {t + ".2.4"}, true, absent},
        {"v1: a refusal is a genErr", "snmpset", {t + ".2.9", "i", "4"}, false, "genErr", kWriterV1},
        {"createAndWait at the next row", "snmpset", {t + ".2.4", "i", "5"}, true, t + ".2.4 = INTEGER: 5"},
        {"the new record is inactive", "snmpget", {t + ".2.4"}, true, t + ".2.4 = INTEGER: 2"},
        {"count grew", "snmpget", {kCount}, true, "INTEGER: 4"},
        {"a column of the new row", "snmpset", {t + ".3.4", "s", "delta"}, true, "STRING: \"delta\""},
        {"activate the new row", "snmpset", {t + ".2.4", "i", "1"}, true, t + ".2.4 = INTEGER: 1"},
        {"the new row reads back", "snmpget", {t + ".3.4", t + ".2.4"}, true,
         t + ".3.4 = STRING: \"delta\"\n" + t + ".2.4 = INTEGER: 1"},
        {"createAndGo at the next row", "snmpset", {t + ".2.5", "i", "4"}, true, t + ".2.5 = INTEGER: 4"},
        {"active at once", "snmpget", {t + ".2.5"}, true, t + ".2.5 = INTEGER: 1"},
        {"destroy row 1", "snmpset", {t + ".2.1", "i", "6"}, true, t + ".2.1 = INTEGER: 6"},
        {"row 1 shows the engine's first record", "snmpget", {t + ".3.1"}, true, "STRING: \"beta\""},
        {"the last row went", "snmpget", {t + ".2.5"}, true, absent},
        {"count shrank", "snmpget", {kCount}, true, "INTEGER: 4"},
    });
    // Three records, plus one each from createAndWait and createAndGo, less the destroyed alpha,
    // leave four: beta, gamma, delta and the record createAndGo made.
    const std::vector<testtables::TestRecord> left = group.records.snapshot();
    ASSERT_EQ(left.size(), 4u);
    EXPECT_EQ(left[0].name, "beta");
    EXPECT_EQ(left[2].name, "delta");
    // The table's row count stays equal to the engine's record count.
    EXPECT_EQ(group.recordTable->count(), 4u);
}

// A status the engine cannot keep (its save failed) is answered
// commitFailed and changes nothing: a present row keeps its status, and a
// create destroys the record it made again and adds no row, so that the
// failing varbind leaves nothing applied.
TEST(MibTableRowStatus, AStatusTheEngineDoesNotKeepChangesNothing) {
    testtables::TestGroup& group = testtables::testGroup();
    // Row 1 starts active and row 2 notInService, which the statuses read back below must still
    // show.
    group.records.reset({{1, "alpha", 10}, {2, "beta", 20}});
    group.recordTable->clear();
    testtables::ServedTable served(FacadeTableId::SnmpManagers, *group.recordTable, FacadeRowMode::ResizeTo);
    CZelvoSnmp facade;
    ASSERT_EQ(facade.SnmpRegisterSnmpIpData(2), 0);
    // From here on, the engine reports every status save as failed.
    group.records.keepStatusWrites(false);
    const std::string& t = kRecords;
    const std::string commitFailed = "commitFailed";
    // Two present rows and two creates at row 3, each refused with commitFailed.
    run({
        {"notInService of an active row", "snmpset", {t + ".2.1", "i", "2"}, false, commitFailed},
        {"activate an inactive row", "snmpset", {t + ".2.2", "i", "1"}, false, commitFailed},
        {"createAndGo", "snmpset", {t + ".2.3", "i", "4"}, false, commitFailed},
        {"createAndWait", "snmpset", {t + ".2.3", "i", "5"}, false, commitFailed},
        {"the statuses stay", "snmpget", {t + ".2.1", t + ".2.2"}, true,
         t + ".2.1 = INTEGER: 1\n" + t + ".2.2 = INTEGER: 2"},
        {"no row was added", "snmpget", {t + ".2.3"}, true, "No Such Instance"},
        {"the count stays", "snmpget", {kCount}, true, "INTEGER: 2"},
    });
    // Each create added its record before the status save failed, then deleted it again, so two
    // records remain.
    EXPECT_EQ(group.records.snapshot().size(), 2u) << "each new record went again";
    // The engine's call log, in order. Each present row gets one status write. Each create adds
    // record 3, writes its status and, on the failure, deletes record 3 again, so the second
    // create starts from the same state as the first.
    EXPECT_EQ(group.records.calls(),
              (std::vector<std::string>{"status 1=2", "status 2=1", "add 3", "status 3=4", "delete 3", "add 3",
                                        "status 3=5", "delete 3"}));
    // Kept again, the same create makes the row.
    group.records.keepStatusWrites(true);
    // The same createAndGo at row 3 now succeeds, and the count reaches three.
    run({
        {"createAndGo kept", "snmpset", {t + ".2.3", "i", "4"}, true, t + ".2.3 = INTEGER: 4"},
        {"the row is there", "snmpget", {kCount}, true, "INTEGER: 3"},
    });
    EXPECT_EQ(group.recordTable->count(), 3u);
}

TEST(MibTableRowStatus, KeyedTableRefusalsAndTheRowLimit) {
    testtables::TestGroup& group = testtables::testGroup();
    // No rows yet, so the creates below are refused by the engine and not by a row limit.
    group.keyedTable->clear();
    testtables::ServedTable served(FacadeTableId::SnmpManagers, *group.keyedTable, FacadeRowMode::ResizeTo);
    CZelvoSnmp facade;
    const std::string& k = kKeyed;
    // The engine refuses creates and destroys of this table's rows.
    run({
        {"createAndGo refused by the engine", "snmpset", {k + ".2.1", "i", "4"}, false, "commitFailed"},
        {"createAndWait refused by the engine", "snmpset", {k + ".2.1", "i", "5"}, false, "commitFailed"},
        {"no row left behind", "snmpgetnext", {k}, true, kMarker + " = INTEGER: 99"},
    });
    // Asking for 300 rows stops at the keyed table's limit of 255.
    ASSERT_EQ(facade.SnmpRegisterSnmpIpData(300), 0);
    EXPECT_EQ(group.keyedTable->count(), 255u);
    // Column 1 answers a row's number, taken from its key. Row 256 is beyond the limit, so a
    // create there is noCreation, while a destroy at row 255 reaches the engine and is refused.
    // The integer SET is answered with 5, but the engine keeps its own value, so the next GET
    // reads 0.
    run({
        {"row 255, its number from its key", "snmpget", {k + ".1.255"}, true, k + ".1.255 = INTEGER: 255"},
        {"row 256 is absent", "snmpget", {k + ".1.256"}, true, "No Such Instance"},
        {"after row 255 the next column", "snmpgetnext", {k + ".1.255"}, true, k + ".2.1 = INTEGER: 0"},
        {"row 256 cannot be created", "snmpset", {k + ".2.256", "i", "4"}, false, "noCreation"},
        {"destroy refused by the engine", "snmpset", {k + ".2.255", "i", "6"}, false, "commitFailed"},
        {"the row stays", "snmpget", {k + ".1.255"}, true, k + ".1.255 = INTEGER: 255"},
        {"string cell SET handed to the engine", "snmpset", {k + ".3.1", "s", "x"}, true, "STRING: \"x\""},
        {"integer cell SET handed to the engine", "snmpset", {k + ".4.1", "i", "5"}, true, "INTEGER: 5"},
        {"the engine keeps its value", "snmpget", {k + ".4.1"}, true, k + ".4.1 = INTEGER: 0"},
    });
    // Fewer rows than the table holds: the rows above go.
    ASSERT_EQ(facade.SnmpRegisterSnmpIpData(2), 0);
    // Registering two rows drops rows 3 to 255, so a getnext after row 2 of column 1 goes on to
    // column 2.
    run({
        {"row 2 stays", "snmpget", {k + ".1.2"}, true, k + ".1.2 = INTEGER: 2"},
        {"row 3 went", "snmpgetnext", {k + ".1.2"}, true, k + ".2.1 = INTEGER: 0"},
    });
    // Emptied so the group's walks in other tests see no keyed rows.
    group.keyedTable->clear();
}

TEST(MibTableRowStatus, WalksColumnByColumnAndSkipsEmptyTables) {
    testtables::TestGroup& group = testtables::testGroup();
    group.records.reset({{1, "alpha", 10}, {2, "beta", 20}});
    group.recordTable->clear();
    // Rows 1 and 2 are made directly, without the facade, one for each record.
    group.recordTable->addrow(2);
    // An empty keyed table, which the walk must skip.
    group.keyedTable->clear();
    const std::string& t = kRecords;
    // The expected order: the count scalar, then records columns 1 to 4, each over rows 1 and 2,
    // then the marker. Nothing comes from the keyed table.
    const std::vector<std::string> filled = {kCount,     t + ".1.1", t + ".1.2", t + ".2.1", t + ".2.2",
                                             t + ".3.1", t + ".3.2", t + ".4.1", t + ".4.2", kMarker};
    // Uses the read-only community. -Cr3 asks for three repetitions per GETBULK, so the walk needs
    // several requests and crosses table boundaries within them.
    EXPECT_EQ(walkOids("snmpbulkwalk", {"-v2c", "-c", "wicket", "-Cr3"}), filled);
    // The same order from SNMPv1's getnext walk.
    EXPECT_EQ(walkOids("snmpwalk", {"-v1", "-c", "wicket"}), filled);

    // With no rows, the records table is skipped too, and the walk goes from the count straight to
    // the marker.
    group.recordTable->clear();
    const std::vector<std::string> empty = {kCount, kMarker};
    EXPECT_EQ(walkOids("snmpbulkwalk", {"-v2c", "-c", "wicket"}), empty);
    EXPECT_EQ(walkOids("snmpwalk", {"-v1", "-c", "wicket"}), empty);
}

}  // namespace
