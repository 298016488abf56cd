// The MIB table layer called directly: instance order of a walk, the
// counted row operations, the row-status results, the facade's row calls
// through FacadeTable, and where the row-status commit takes the facade's
// mutex. The tables here are not registered with the agent.
#include "mib/MibTable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "agent_inprocess/TestTables.h"
#include "support/WaitUntil.h"

namespace {

using testtables::TestRecord;
using testtables::TestRecords;

// Entry OID of the tables built here. Instances are ENTRY.column.index, and walk and the Start
// cases show them with ENTRY and its dot cut off.
const char* const ENTRY = "1.3.6.1.4.1.32473.997.2.1";

// Every cell answers its column number times 1000 plus the first index part.
class EchoColumn : public MibColumn {
public:
    // A read-only integer column with the given number. Its value depends only on the instance, so
    // a walk shows which cell it visited.
    explicit EchoColumn(int column) : MibColumn(column, ASN_INTEGER, READONLY) {}
    // For column 4 and index 1.10, index[0] is 1, so the cell answers 4001.
    int get_value(const Oidx& index, MibRequest&, MibValue& out) override {
        out = MibValue::Integer(column() * 1000 + static_cast<long>(index[0]));
        return SNMP_ERR_NOERROR;
    }
};

// Follows next from the given start, each time excluding the instance just found, until the table
// has nothing further. Returns each instance as column.index.
std::vector<std::string> walk(MibTable& table, const Oidx& from) {
    std::vector<std::string> seen;
    Oidx target = from;
    Oidx found;
    while (table.next(target, false, found)) {
        seen.push_back(found.toString().substr(std::string(ENTRY).size() + 1));
        target = found;
    }
    return seen;
}

// The table's row indices as dotted text, in the order rows() gives them.
std::vector<std::string> rowsOf(const MibTable& table) {
    std::vector<std::string> rows;
    for (const Oidx& row : table.rows()) rows.push_back(row.toString());
    return rows;
}

// The strings from "from" to "to" inclusive. With to below from, as in numbered(1, 0), the list is
// empty.
std::vector<std::string> numbered(unsigned long from, unsigned long to) {
    std::vector<std::string> rows;
    for (unsigned long i = from; i <= to; ++i) rows.push_back(std::to_string(i));
    return rows;
}

// The instance of a cell in a table with a one-part index: ENTRY.column.row.
Oidx cell(int column, oid row) {
    Oidx instance(ENTRY);
    instance += static_cast<oid>(column);
    instance += row;
    return instance;
}

TEST(MibTable, WalksColumnByColumnWithRowsInIndexOrder) {
    // Rows of this table have two-part indices, so a one-part index is refused below.
    MibTable table(ENTRY, 2);
    // Columns and rows added out of order; column 2 does not exist.
    table.add_col(new EchoColumn(4));
    table.add_col(new EchoColumn(1));
    // A second column 1 and a column 0 are both refused.
    EXPECT_FALSE(table.add_col(new EchoColumn(1)));
    EXPECT_FALSE(table.add_col(new EchoColumn(0)));
    Oidx found;
    // A start before the entry. With no rows there is nothing to find, even though columns exist.
    EXPECT_FALSE(table.next(Oidx("1.3.6.1.4.1.32473.997"), false, found)) << "an empty table has no instance";

    table.add_row(MibTable::index({2, 1}));
    table.add_row(MibTable::index({1, 10}));
    table.add_row(MibTable::index({1, 2}));
    EXPECT_FALSE(table.add_row(MibTable::index({3})));  // one part short
    // Columns come in number order. Within each column, rows are compared part by part as numbers,
    // so 1.2 comes before 1.10, which comes before 2.1.
    const std::vector<std::string> all = {"1.1.2", "1.1.10", "1.2.1", "4.1.2", "4.1.10", "4.2.1"};
    EXPECT_EQ(walk(table, Oidx("1.3.6.1.4.1.32473.997")), all);

    struct Start {
        const char* target;  // below the entry, "" for the entry itself
        bool inclusive;
        const char* expect;  // below the entry, "" for none
    };
    // An exclusive start takes the first instance after the target; an inclusive one may return
    // the target itself. A target that is a prefix of an instance, such as 1.1, precedes it. The
    // target 1.1.3 lies between rows 1.2 and 1.10.
    const std::vector<Start> starts = {
        {"", false, "1.1.2"},
        {"1", false, "1.1.2"},
        {"1.1", false, "1.1.2"},      // a partial index
        {"1.1.2", false, "1.1.10"},
        {"1.1.2", true, "1.1.2"},     // inclusive: the instance itself
        {"1.1.3", true, "1.1.10"},
        {"1.2.1", false, "4.1.2"},    // the last row leads to the next column
        {"2.7", false, "4.1.2"},      // no column 2: on to column 4
        {"4.2.1", false, ""},
        {"5", false, ""},
    };
    for (const Start& start : starts) {
        Oidx target(ENTRY);
        // An empty target means the entry itself.
        if (start.target[0] != '\0') target += Oidx(start.target);
        Oidx next;
        const bool any = table.next(target, start.inclusive, next);
        EXPECT_EQ(any ? next.toString().substr(std::string(ENTRY).size() + 1) : "", start.expect) << start.target;
    }
    // .997.3 sorts after every instance under .997.2.1.
    EXPECT_FALSE(table.next(Oidx("1.3.6.1.4.1.32473.997.3"), false, found)) << "beyond the table";

    MibRequest request;
    MibValue value;
    // 4000 plus the first index part, 1.
    ASSERT_EQ(table.get(Oidx(std::string(ENTRY).append(".4.1.10").c_str()), request, value), SNMP_ERR_NOERROR);
    EXPECT_EQ(value.integer, 4001);
    // An absent row and the missing column 2 both answer noSuchInstance.
    EXPECT_EQ(table.get(Oidx(std::string(ENTRY).append(".4.1.3").c_str()), request, value), SNMP_NOSUCHINSTANCE);
    EXPECT_EQ(table.get(Oidx(std::string(ENTRY).append(".2.1.2").c_str()), request, value), SNMP_NOSUCHINSTANCE);

    table.remove_row(MibTable::index({1, 10}));
    // Removing a row that is not there leaves the others alone, as the walk shows.
    table.remove_row(MibTable::index({9, 9}));
    EXPECT_EQ(walk(table, Oidx(ENTRY)), (std::vector<std::string>{"1.1.2", "1.2.1", "4.1.2", "4.2.1"}));
    // clear drops every row; the columns stay but have nothing to show.
    table.clear();
    EXPECT_TRUE(walk(table, Oidx(ENTRY)).empty());
}

TEST(MibTable, CountedRowsFollowAddrowAndDelrow) {
    // Both tables have one-part indices. The second stops at KEYED_ROW_LIMIT rows, which is 255 as
    // the steps show.
    MibTable table(ENTRY, 1);
    MibTable keyed(ENTRY, 1, MibTable::KEYED_ROW_LIMIT);
    struct Step {
        const char* name;
        MibTable& table;
        int (*operation)(MibTable&);
        int result;
        unsigned long from, to;  // the rows afterwards
    };
    // Steps run in order on the two shared tables. addrow(n) sets the rows to 1..n and returns 0,
    // adding or dropping rows at the top. addrow() appends and returns the new row's number.
    // delrow drops the last row and returns how many remain, 0 on an empty table. addrow(-1)
    // empties the table. At the limit, addrow() returns -1 and add_row of 256 fails.
    const std::vector<Step> steps = {
        {"delrow on an empty table", table, [](MibTable& t) { return t.delrow(); }, 0, 1, 0},
        {"addrow(5) on an empty table", table, [](MibTable& t) { return t.addrow(5); }, 0, 1, 5},
        {"addrow(7) adds 6 and 7", table, [](MibTable& t) { return t.addrow(7); }, 0, 1, 7},
        {"addrow(3) drops the rows above 3", table, [](MibTable& t) { return t.addrow(3); }, 0, 1, 3},
        {"addrow() appends", table, [](MibTable& t) { return t.addrow(); }, 4, 1, 4},
        {"delrow removes the last row", table, [](MibTable& t) { return t.delrow(); }, 3, 1, 3},
        {"addrow(-1) empties", table, [](MibTable& t) { return t.addrow(-1); }, 0, 1, 0},
        {"keyed table stops at 255", keyed, [](MibTable& t) { return t.addrow(300); }, 0, 1, 255},
        {"no row 256 to append", keyed, [](MibTable& t) { return t.addrow(); }, -1, 1, 255},
        {"and none to add", keyed, [](MibTable& t) { return t.add_row(MibTable::index({256})) ? 1 : 0; }, 0, 1, 255},
        {"delrow below the limit", keyed, [](MibTable& t) { return t.delrow(); }, 254, 1, 254},
    };
    // Besides the result, both the row list and count() must match rows 1 to "to".
    for (const Step& step : steps) {
        EXPECT_EQ(step.operation(step.table), step.result) << step.name;
        EXPECT_EQ(rowsOf(step.table), numbered(step.from, step.to)) << step.name;
        EXPECT_EQ(step.table.count(), step.to) << step.name;
    }
}

TEST(MibRowStatus, ResultsFollowTheProtocol) {
    // The first field of each record is its row status.
    const std::vector<TestRecord> three = {{1, "a", 1}, {2, "b", 2}, {1, "c", 3}};
    // Each case builds fresh records and a fresh table, so the cases do not depend on each other.
    // calls lists the engine operations in order, and rowsAfter the rows 1..rowsAfter left
    // afterwards.
    struct Case {
        const char* name;
        size_t records;  // the engine's first records
        size_t rows;     // rows 1..rows
        bool acceptCreates;
        unsigned long createLimit;
        oid row;
        long value;
        int result;
        unsigned long rowsAfter;
        std::vector<std::string> calls;
    };
    // A create adds the record, then writes its status. A destroy deletes the record, then writes
    // status 6, and the table drops its last row. Some commits never reach the engine: any at an
    // absent row, create or notReady at a present row, and a create at row 0 or beyond the next
    // row. At a present row, 0, 7 and -1 succeed with no call. An engine refusal stops after the
    // add or delete, with no status write and no row change. With createLimit 2 and two rows, row
    // 3 is refused before the engine is asked.
    const std::vector<Case> cases = {
        {"active at a present row", 3, 3, true, 0, 2, 1, 0, 3, {"status 2=1"}},
        {"notInService at a present row", 3, 3, true, 0, 1, 2, 0, 3, {"status 1=2"}},
        {"active at an absent row", 3, 3, true, 0, 4, 1, 2, 3, {}},
        {"notReady at a present row", 3, 3, true, 0, 1, 3, 4, 3, {}},
        {"notReady at an absent row", 3, 3, true, 0, 4, 3, 2, 3, {}},
        {"createAndGo at a present row", 3, 3, true, 0, 3, 4, 4, 3, {}},
        {"createAndGo at the next row", 3, 3, true, 0, 4, 4, 0, 4, {"add 4", "status 4=4"}},
        {"createAndWait at the next row", 0, 0, true, 0, 1, 5, 0, 1, {"add 1", "status 1=5"}},
        {"create beyond the next row", 3, 3, true, 0, 5, 4, 2, 3, {}},
        {"create at index 0", 3, 3, true, 0, 0, 4, 4, 3, {}},
        {"create refused by the engine", 3, 3, false, 0, 4, 5, 5, 3, {"add 4"}},
        {"create at the create limit", 2, 2, true, 2, 3, 4, 2, 2, {}},
        {"create below the create limit", 1, 1, true, 2, 2, 4, 0, 2, {"add 2", "status 2=4"}},
        {"destroy removes the last row", 3, 3, true, 0, 1, 6, 0, 2, {"delete 1", "status 1=6"}},
        {"destroy at an absent row", 3, 3, true, 0, 4, 6, 2, 3, {}},
        {"destroy refused by the engine", 0, 2, true, 0, 1, 6, 5, 2, {"delete 1"}},
        {"0 at a present row", 3, 3, true, 0, 1, 0, 0, 3, {}},
        {"7 at a present row", 3, 3, true, 0, 1, 7, 0, 3, {}},
        {"-1 at a present row", 3, 3, true, 0, 1, -1, 0, 3, {}},
        {"0 at an absent row", 3, 3, true, 0, 4, 0, 2, 3, {}},
        {"7 at an absent row", 3, 3, true, 0, 4, 7, 2, 3, {}},
    };
    for (const Case& c : cases) {
        TestRecords records;
        // acceptCreates decides whether the engine accepts an add.
        records.reset(std::vector<TestRecord>(three.begin(), three.begin() + static_cast<long>(c.records)),
                      c.acceptCreates);
        std::unique_ptr<MibTable> table(testtables::makeRecordTable(ENTRY, records, c.createLimit));
        // The rows can outnumber the records, as in the destroy-refused case with two rows and no
        // records.
        table->addrow(static_cast<int>(c.rows));
        MibRequest request;
        EXPECT_EQ(table->commit_set(cell(2, c.row), request, MibValue::Integer(c.value)), c.result) << c.name;
        EXPECT_EQ(rowsOf(*table), numbered(1, c.rowsAfter)) << c.name;
        EXPECT_EQ(records.calls(), c.calls) << c.name;
    }
}

// Records alpha and beta are active, gamma is notInService.
TEST(MibRowStatus, DestroyKeepsRowsInStepWithTheEngine) {
    TestRecords records;
    records.reset({{1, "alpha", 1}, {1, "beta", 2}, {2, "gamma", 3}});
    std::unique_ptr<MibTable> table(testtables::makeRecordTable(ENTRY, records));
    table->addrow(3);
    MibRequest request;
    // Destroying row 1 deletes the engine's first record, alpha, and drops the table's last row.
    ASSERT_EQ(table->commit_set(cell(2, 1), request, MibValue::Integer(6)), 0);
    // Row 3 went; rows 1 and 2 show the engine's remaining records.
    EXPECT_EQ(rowsOf(*table), numbered(1, 2));
    MibValue value;
    // Row 1 now reads beta, the new first record.
    ASSERT_EQ(table->get(cell(3, 1), request, value), SNMP_ERR_NOERROR);
    EXPECT_EQ(value.octets, "beta");
    // Row 2's status is gamma's, 2.
    ASSERT_EQ(table->get(cell(2, 2), request, value), SNMP_ERR_NOERROR);
    EXPECT_EQ(value.integer, 2);
    EXPECT_EQ(table->get(cell(3, 3), request, value), SNMP_NOSUCHINSTANCE);
}

TEST(MibTable, FacadeChangesRowsThroughTheInterface) {
    CZelvoSnmp facade;
    // The agent's own remote-engine table holds the slot outside the scopes.
    FacadeTable* const agentsRemotes = facadeTable(FacadeTableId::RemoteEngines);
    TestRecords records;
    records.reset({});
    std::unique_ptr<MibTable> managers(testtables::makeRecordTable(ENTRY, records));
    // The remotes table lets at most two rows be created.
    std::unique_ptr<MibTable> remotes(testtables::makeRecordTable(ENTRY, records, 2));
    std::unique_ptr<MibTable> keyed(testtables::makeKeyedTable(ENTRY));
    {
        // Each ServedTable puts its table in the facade's slot for the scope. ResizeTo makes
        // registration set the row count; AppendOne makes it add one row.
        testtables::ServedTable servedManagers(FacadeTableId::SnmpManagers, *managers, FacadeRowMode::ResizeTo);
        testtables::ServedTable servedRemotes(FacadeTableId::RemoteEngines, *remotes, FacadeRowMode::AppendOne);
        // Registering 4 and then 2 resizes the table to rows 1 to 4, then to rows 1 and 2.
        EXPECT_EQ(facade.SnmpRegisterSnmpIpData(4), 0);
        EXPECT_EQ(rowsOf(*managers), numbered(1, 4));
        EXPECT_EQ(facade.SnmpRegisterSnmpIpData(2), 0);
        EXPECT_EQ(rowsOf(*managers), numbered(1, 2));

        // Each append returns the new row's number.
        EXPECT_EQ(facade.SnmpRegisterRemoteAgentData(), 1);
        EXPECT_EQ(facade.SnmpRegisterRemoteAgentData(), 2);
        facade.SnmpDeleteRemote(1);  // the last row goes, whatever the index
        EXPECT_EQ(rowsOf(*remotes), numbered(1, 1));
    }
    // Leaving the scope restored the agent's own remote-engine table.
    EXPECT_EQ(facadeTable(FacadeTableId::RemoteEngines), agentsRemotes);
    {
        testtables::ServedTable served(FacadeTableId::RemoteEngines, *keyed, FacadeRowMode::AppendOne);
        // 254 rows, one below the keyed limit.
        keyed->addrow(254);
        // The 255th row is appended. The next append finds the table full and returns -1 without
        // changing it.
        EXPECT_EQ(facade.SnmpRegisterRemoteAgentData(), 255);
        EXPECT_EQ(facade.SnmpRegisterRemoteAgentData(), -1);
        EXPECT_EQ(keyed->count(), 255u);
    }
    // A table that goes leaves its slot.
    managers->serve_facade(FacadeTableId::SnmpManagers, FacadeRowMode::ResizeTo);
    managers.reset();
    EXPECT_EQ(facadeTable(FacadeTableId::SnmpManagers), nullptr);
}

// True when another thread cannot take the facade's mutex now.
bool heldElsewhere(CZelvoSnmp& facade) {
    // Tries the lock with no wait on a new thread and joins it. A successful try is unlocked at
    // once, so the probe leaves the mutex as it found it.
    bool taken = false;
    std::thread other([&] {
        taken = facade.tryLock(0) == Mutex::MUTEX_LOCK_LOCKED;
        if (taken) facade.unlock();
    });
    other.join();
    return !taken;
}

TEST(MibRowStatus, CommitCallsTheEngineOutsideTheFacadeMutex) {
    testtables::AttachedFacade attached;
    CZelvoSnmp& facade = attached.facade();
    TestRecords records;
    records.reset({{1, "a", 1}});
    std::unique_ptr<MibTable> table(testtables::makeRecordTable(ENTRY, records));
    table->addrow(1);
    MibRequest request;

    // Nobody else holds the mutex: the commit must not hold it either while
    // it calls the engine.
    std::vector<bool> heldDuringEngineCalls;
    // The watcher runs at each engine call and records whether the mutex was held at that moment.
    records.watch([&] { heldDuringEngineCalls.push_back(heldElsewhere(facade)); });
    // createAndGo at row 2 makes two engine calls, add and status. The destroy of row 1 makes two
    // more, delete and status. All four must find the mutex free.
    ASSERT_EQ(table->commit_set(cell(2, 2), request, MibValue::Integer(4)), 0);
    ASSERT_EQ(table->commit_set(cell(2, 1), request, MibValue::Integer(6)), 0);
    EXPECT_EQ(heldDuringEngineCalls, (std::vector<bool>{false, false, false, false}));
    // One row created and one destroyed leave one.
    EXPECT_EQ(table->count(), 1u);
    records.watch(nullptr);

    // An engine thread holds the mutex: the commit reaches the engine, and
    // its row change waits for the mutex.
    std::atomic<bool> engineCalled{false};
    records.watch([&] { engineCalled = true; });
    // The test thread now holds the mutex, as an engine thread would.
    ASSERT_TRUE(facade.lock());
    std::atomic<int> result{-1};
    // createAndWait at row 2 on its own thread. It must reach the engine yet block before changing
    // rows.
    std::thread commit([&] { result = table->commit_set(cell(2, 2), request, MibValue::Integer(5)); });
    EXPECT_TRUE(gwtest::waitUntil([&] { return engineCalled.load(); }));
    // A grace period in which a commit that ignored the mutex would have added its row.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(table->count(), 1u) << "rows changed without the facade's mutex";
    // Releasing the mutex lets the commit add row 2 and return.
    facade.unlock();
    commit.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(table->count(), 2u);
    EXPECT_EQ(records.snapshot().size(), 2u);
}

}  // namespace
