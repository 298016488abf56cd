// A SET request that fails leaves none of its varbinds applied: the journal
// on its own, then whole requests through Net-SNMP whose last varbind fails
// in the commit phase, across groups, tables, row creation and leaves.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "agent_inprocess/AgentFixture.h"
#include "agent_inprocess/TestTables.h"
#include "mib/SetJournal.h"
#include "support/SnmpTools.h"

namespace {

using agenttest::tool;

TEST(SetJournal, UndoesNewestFirstOnceAndReportsWhatCouldNotBeUndone) {
    struct Case {
        const char* name;
        bool irreversibleInTheMiddle;
        bool failingStep;
        bool expectComplete;
    };
    const std::vector<Case> cases = {
        {"every step undone", false, false, true},
        {"a change nothing takes back", true, false, false},
        {"a step that fails", false, true, false},
    };
    for (const Case& c : cases) {
        std::vector<int> order;
        SetJournal journal;
        journal.note([&] { order.push_back(1); return true; });
        journal.note({});  // nothing to take back
        if (c.irreversibleInTheMiddle) journal.note(SetJournal::irreversible());
        journal.note([&] { order.push_back(2); return !c.failingStep; });
        journal.note([&] { order.push_back(3); return true; });
        EXPECT_EQ(journal.undo(), c.expectComplete) << c.name;
        // Every step runs, newest first, even after one failed.
        EXPECT_EQ(order, (std::vector<int>{3, 2, 1})) << c.name;
        EXPECT_TRUE(journal.undo()) << c.name << ": a second undo does nothing";
        EXPECT_EQ(order.size(), 3u) << c.name;
    }
}

TEST(SetJournal, DeferredEffectsRunAtCommitInOrderOnce) {
    std::vector<int> order;
    SetJournal journal;
    journal.defer([&] { order.push_back(1); return true; });
    journal.defer([&] { order.push_back(2); return true; });
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(journal.commit(), SetJournal::Outcome::Done);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(journal.commit(), SetJournal::Outcome::Done);
    EXPECT_EQ(order.size(), 2u);
    // An undone request never runs what it deferred.
    SetJournal undone;
    undone.defer([&] { order.push_back(3); return true; });
    EXPECT_TRUE(undone.undo());
    EXPECT_EQ(order.size(), 2u);
}

// A record copy that counts its restores.
class CountedCopy : public CRecordCopy {
public:
    explicit CountedCopy(std::vector<int>& log, int id) : log(log), id(id) {}
    bool Restore() override {
        log.push_back(id);
        return true;
    }

private:
    std::vector<int>& log;
    int id;
};

TEST(SetJournal, KeepsTheFirstCopyOfARecordAndRestoresItOnlyAfterAGoodWrite) {
    std::vector<int> restored;
    int copies = 0;
    SetJournal journal;
    const int a = 0;
    const int b = 0;
    const auto copyOf = [&](int id) {
        return [&, id] {
            ++copies;
            return std::make_shared<CountedCopy>(restored, id);
        };
    };
    EXPECT_EQ(journal.applyToRecord({&a, 1}, copyOf(1), [] { return 0; }), 0);
    EXPECT_EQ(journal.applyToRecord({&a, 1}, copyOf(99), [] { return 0; }), 0);  // the same record
    EXPECT_EQ(journal.applyToRecord({&a, 2}, copyOf(2), [] { return 5; }), 5);   // a write that failed
    EXPECT_EQ(journal.applyToRecord({&b, 1}, copyOf(3), [] { return 0; }), 0);   // another owner
    EXPECT_EQ(journal.applyToRecord({&b, 2}, [] { return std::shared_ptr<CRecordCopy>(); }, [] { return 0; }), -1);
    EXPECT_EQ(copies, 3);
    EXPECT_TRUE(journal.undo());
    EXPECT_EQ(restored, (std::vector<int>{3, 1}));
}

TEST(SetJournal, FindsARowAgainAfterTheRequestDestroyedRowsOfItsTable) {
    const int table = 0;
    const int other = 0;
    SetJournal journal;
    const size_t start = journal.destroyMark();
    journal.noteDestroyedRow(&table, 2);  // rows 3.. move down one
    const size_t afterFirst = journal.destroyMark();
    journal.noteDestroyedRow(&other, 1);  // another table: no move here
    journal.noteDestroyedRow(&table, 4);  // as numbered after the first destroy
    struct Case {
        uint32_t row;
        size_t mark;
        uint32_t now;
    };
    const std::vector<Case> cases = {
        {1, start, 1},       // before every destroyed row
        {2, start, 0},       // destroyed
        {3, start, 2},       // moved down once
        {5, start, 0},       // became row 4, destroyed next
        {6, start, 4},       // moved down twice
        {4, afterFirst, 0},  // noted after the first destroy: destroyed by the second
        {3, afterFirst, 3},  // noted after the first destroy: the second is beyond it
        {6, journal.destroyMark(), 6},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(journal.rowNow(&table, c.row, c.mark), c.now) << "row " << c.row << " at mark " << c.mark;
    }
}

TEST(SetJournal, ADestroyMovesOnlyTheRowsOfItsOwnGroup) {
    const int table = 0;
    SetJournal journal;
    const size_t start = journal.destroyMark();
    journal.noteDestroyedRow(&table, 1, 7);  // group 7's rows 2.. move down one
    EXPECT_EQ(journal.rowNow(&table, 3, start, 7), 2u);
    EXPECT_EQ(journal.rowNow(&table, 1, start, 7), 0u);
    EXPECT_EQ(journal.rowNow(&table, 3, start, 8), 3u) << "another group";
    EXPECT_EQ(journal.rowNow(&table, 3, start), 3u) << "the table without a group";
}

TEST(SetJournal, ADeferredEffectThatFailsStopsTheCommitAndSaysWhatStays) {
    using Outcome = SetJournal::Outcome;
    struct Case {
        const char* name;
        std::vector<Outcome> effects;
        Outcome expected;
        size_t run;  // effects run: none after the first that failed
    };
    const std::vector<Case> cases = {
        {"the first fails and changes nothing", {Outcome::Failed, Outcome::Done}, Outcome::Failed, 1},
        {"the first leaves part of itself", {Outcome::NotTakenBack, Outcome::Done}, Outcome::NotTakenBack, 1},
        {"one fails after another was made", {Outcome::Done, Outcome::Failed, Outcome::Done}, Outcome::NotTakenBack,
         2},
    };
    for (const Case& c : cases) {
        size_t run = 0;
        SetJournal journal;
        for (Outcome effect : c.effects) {
            journal.defer(SetJournal::Effect([&run, effect] {
                ++run;
                return effect;
            }));
        }
        EXPECT_EQ(journal.commit(), c.expected) << c.name;
        EXPECT_EQ(run, c.run) << c.name;
        EXPECT_EQ(journal.commit(), Outcome::Done) << c.name << ": used up";
    }
    // A plain step that fails is a clean failure.
    SetJournal plain;
    plain.defer([] { return false; });
    EXPECT_EQ(plain.commit(), Outcome::Failed);
}

// A deferred effect belongs to the varbind being applied when it was
// deferred, through either kind of effect; the one that fails at the
// commit is the refused varbind, and none is while every effect is made.
TEST(SetJournal, ARefusedEffectNamesTheVarbindThatDeferredIt) {
    using Outcome = SetJournal::Outcome;
    struct Case {
        const char* name;
        std::vector<std::pair<int, Outcome>> effects;  // the varbind applied, the effect's outcome
        Outcome expected;
        int refused;
    };
    const std::vector<Case> cases = {
        {"the third varbind refused", {{1, Outcome::Done}, {3, Outcome::Failed}}, Outcome::NotTakenBack, 3},
        {"the second of three refused first", {{2, Outcome::Failed}, {3, Outcome::Failed}}, Outcome::Failed, 2},
        {"one varbind's second effect refused", {{2, Outcome::Done}, {2, Outcome::Failed}}, Outcome::NotTakenBack, 2},
        {"every effect made", {{1, Outcome::Done}, {2, Outcome::Done}}, Outcome::Done, 0},
        {"deferred before any varbind was named", {{0, Outcome::Failed}}, Outcome::Failed, 0},
    };
    for (const Case& c : cases) {
        SetJournal journal;
        for (const auto& effect : c.effects) {
            if (effect.first != 0) {
                journal.applying(effect.first);
            }
            const Outcome outcome = effect.second;
            journal.defer(SetJournal::Effect([outcome] { return outcome; }));
        }
        EXPECT_EQ(journal.commit(), c.expected) << c.name;
        EXPECT_EQ(journal.refusedVarbind(), c.refused) << c.name;
    }
    // A plain step that fails names its varbind too.
    SetJournal plain;
    plain.applying(4);
    plain.defer([] { return false; });
    EXPECT_EQ(plain.commit(), Outcome::Failed);
    EXPECT_EQ(plain.refusedVarbind(), 4);
}

const std::vector<std::string> kWriter = {"-v2c", "-c", "harborkey"};
const std::string kRecords = ".1.3.6.1.4.1.32473.998.2.1";
const std::string kKeyed = ".1.3.6.1.4.1.32473.998.3.1";
const std::string kPlainLeaf = ".1.3.6.1.4.1.32473.999.3.0";

// A create in the keyed table: the engine refuses every create there, so
// the varbind fails in the commit phase, after the others were applied.
const std::vector<std::string> kFailsLast = {kKeyed + ".2.1", "i", "4"};

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// A leaf whose SET starts something final: applied only at commit. Counts
// its applications.
class FinalLeaf : public MibLeaf {
public:
    explicit FinalLeaf(const char* oid) : MibLeaf(oid, READWRITE, ASN_INTEGER) { set_value(0L); }
    bool applies_at_commit() const override { return true; }
    // 99 stands for an effect that fails when it is started, 98 for one
    // that fails partway and cannot put back what it made.
    int commit_set_request(MibRequest& request, const MibValue& newValue) override {
        if (newValue.integer == 99) {
            return SNMP_ERR_COMMITFAILED;
        }
        if (newValue.integer == 98) {
            return SNMP_ERR_UNDOFAILED;
        }
        ++applied;
        return MibLeaf::commit_set_request(request, newValue);
    }
    std::atomic<int> applied{0};
};

const std::string kFinalLeaf = ".1.3.6.1.4.1.32473.995.1.0";
const std::string kOtherFinalLeaf = ".1.3.6.1.4.1.32473.995.2.0";

// The two final leaves of group .997, registered once.
FinalLeaf& finalLeaf(int which = 1) {
    static FinalLeaf* leaves[2] = {nullptr, nullptr};
    static const bool registered = [] {
        leaves[0] = new FinalLeaf(kFinalLeaf.c_str() + 1);
        leaves[1] = new FinalLeaf(kOtherFinalLeaf.c_str() + 1);
        MibGroup* group = new MibGroup(".1.3.6.1.4.1.32473.995", "finalLeafGroup");
        group->add(leaves[0]);
        group->add(leaves[1]);
        if (agenttest::registerGroup(group) != 0) {
            fprintf(stderr, "the final-leaf group was not registered\n");
            exit(1);
        }
        return true;
    }();
    (void)registered;
    return *leaves[which == 1 ? 0 : 1];
}

class FailedSetRequest : public testing::Test {
protected:
    void SetUp() override {
        group.records.reset({{1, "alpha", 10}});
        group.recordTable->clear();
        ASSERT_EQ(facade.SnmpRegisterSnmpIpData(1), 0);
        ASSERT_EQ(tool("snmpset", kWriter, {kPlainLeaf, "i", "7"}).exitStatus, 0);
    }
    std::string plainLeaf() {
        const gwtest::Finished result = tool("snmpget", kWriter, {kPlainLeaf});
        return result.out;
    }

    testtables::TestGroup& group = testtables::testGroup();
    testtables::ServedTable served{FacadeTableId::SnmpManagers, *group.recordTable, FacadeRowMode::ResizeTo};
    CZelvoSnmp facade;
};

TEST_F(FailedSetRequest, TakesBackEveryVarbindAcrossGroupsAndRows) {
    // Row 1's cells and status, a new row 2, and a leaf of another group;
    // then the failing create.
    const std::vector<std::string> args =
        with({kRecords + ".4.1", "i", "55", kRecords + ".3.1", "s", "changed", kRecords + ".2.1", "i", "2",
              kRecords + ".2.2", "i", "5", kPlainLeaf, "i", "11"},
             kFailsLast);
    const gwtest::Finished result = tool("snmpset", kWriter, args);
    EXPECT_NE(result.exitStatus, 0);
    EXPECT_NE(result.err.find("commitFailed"), std::string::npos) << result.out << result.err;

    const std::vector<testtables::TestRecord> records = group.records.snapshot();
    ASSERT_EQ(records.size(), 1u) << "the row the request created is gone";
    EXPECT_EQ(records[0].name, "alpha");
    EXPECT_EQ(records[0].number, 10);
    EXPECT_EQ(records[0].status, 1);
    EXPECT_EQ(group.recordTable->count(), 1u);
    EXPECT_NE(plainLeaf().find("INTEGER: 7"), std::string::npos) << plainLeaf();
    // Taken back newest first: the new row goes before row 1 is active again.
    const std::vector<std::string> calls = group.records.calls();
    const std::vector<std::string> expected = {"status 1=2", "add 2", "status 2=5", "delete 2", "status 2=6", "status 1=1"};
    EXPECT_EQ(calls, expected);
}

TEST_F(FailedSetRequest, ChangesOfOneCellEndAtTheValueBeforeTheRequest) {
    const gwtest::Finished result = tool(
        "snmpset", kWriter,
        with({kRecords + ".4.1", "i", "20", kRecords + ".4.1", "i", "30", kRecords + ".2.1", "i", "2"}, kFailsLast));
    EXPECT_NE(result.exitStatus, 0);
    EXPECT_EQ(group.records.number(1), 10);
    EXPECT_EQ(group.records.status(1), 1) << "the row is active again";
}

// undoFailed names no varbind: its error index is 0, so the tool names no
// failed object.
void expectUndoFailed(const gwtest::Finished& result) {
    EXPECT_NE(result.exitStatus, 0);
    EXPECT_NE(result.err.find("Reason: undoFailed"), std::string::npos) << result.out << result.err;
    EXPECT_EQ(result.err.find("Failed object"), std::string::npos) << "error index 0\n" << result.err;
}

TEST_F(FailedSetRequest, ADestroyThatCannotBeTakenBackAnswersUndoFailed) {
    const gwtest::Finished result =
        tool("snmpset", kWriter, with({kPlainLeaf, "i", "12", kRecords + ".2.1", "i", "6"}, kFailsLast));
    expectUndoFailed(result);
    // What could be taken back was.
    EXPECT_NE(plainLeaf().find("INTEGER: 7"), std::string::npos) << plainLeaf();
}

// A failure at COMMIT that leaves a change in place reaches the manager as
// undoFailed, not as noError with its values echoed: a final effect that
// fails in a request that destroyed a row, one that fails partway, and one
// that fails after another final effect was made.
TEST_F(FailedSetRequest, AChangeLeftInPlaceAtCommitAnswersUndoFailed) {
    FinalLeaf& leaf = finalLeaf();
    FinalLeaf& other = finalLeaf(2);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int leafApplied;   // applications of the first final leaf
        int otherApplied;  // of the second
    };
    const std::vector<Case> cases = {
        {"a destroyed row", {kPlainLeaf, "i", "21", kRecords + ".2.1", "i", "6", kFinalLeaf, "i", "99"}, 0, 0},
        {"an effect that fails partway", {kPlainLeaf, "i", "22", kFinalLeaf, "i", "98"}, 0, 0},
        {"a final effect made before", {kPlainLeaf, "i", "23", kOtherFinalLeaf, "i", "1", kFinalLeaf, "i", "99"}, 0,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        group.records.reset({{1, "alpha", 10}});
        group.recordTable->clear();
        ASSERT_EQ(facade.SnmpRegisterSnmpIpData(1), 0);
        const int leafBefore = leaf.applied;
        const int otherBefore = other.applied;
        expectUndoFailed(tool("snmpset", kWriter, c.args));
        // What could be taken back was.
        EXPECT_NE(plainLeaf().find("INTEGER: 7"), std::string::npos) << plainLeaf();
        EXPECT_EQ(leaf.applied - leafBefore, c.leafApplied);
        EXPECT_EQ(other.applied - otherBefore, c.otherApplied);
    }
}

TEST_F(FailedSetRequest, AFinalEffectRunsOnlyWhenTheWholeRequestSucceeds) {
    FinalLeaf& leaf = finalLeaf();
    const int before = leaf.applied;
    const std::string oid = kFinalLeaf;
    EXPECT_NE(tool("snmpset", kWriter, with({oid, "i", "1"}, kFailsLast)).exitStatus, 0);
    EXPECT_EQ(leaf.applied, before);
    const gwtest::Finished alone = tool("snmpset", kWriter, {oid, "i", "1", kPlainLeaf, "i", "14"});
    EXPECT_EQ(alone.exitStatus, 0) << alone.err;
    EXPECT_EQ(leaf.applied, before + 1);
    // A final effect that fails takes the request's other changes back.
    const gwtest::Finished failing = tool("snmpset", kWriter, {kPlainLeaf, "i", "15", oid, "i", "99"});
    EXPECT_NE(failing.exitStatus, 0);
    EXPECT_NE(failing.err.find("commitFailed"), std::string::npos) << failing.out << failing.err;
    EXPECT_NE(plainLeaf().find("INTEGER: 14"), std::string::npos) << plainLeaf();
}

// A varbind refused after the check phase is the one the error index names,
// whichever group holds it and whichever group's COMMIT ran the deferred
// effects: a final effect refused at the commit, a final activation refused
// there, and a varbind refused in the ACTION phase (its own mark).
TEST_F(FailedSetRequest, TheErrorIndexNamesTheRefusedVarbind) {
    FinalLeaf& leaf = finalLeaf();
    const std::string row1 = kRecords + ".2.1";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool inactiveFinalRow;  // row 1 not in service, its activation final and refused
        int refused;
    };
    const std::vector<Case> cases = {
        {"a final effect third, in a group after the others'",
         {kPlainLeaf, "i", "31", kRecords + ".4.1", "i", "56", kFinalLeaf, "i", "99"}, false, 3},
        {"a final effect first, before another group's varbind", {kFinalLeaf, "i", "99", kPlainLeaf, "i", "32"},
         false, 1},
        {"a final effect second, before another final effect",
         {kPlainLeaf, "i", "33", kFinalLeaf, "i", "99", kOtherFinalLeaf, "i", "1"}, false, 2},
        {"a final activation second", {kRecords + ".4.1", "i", "57", row1, "i", "1", kPlainLeaf, "i", "34"}, true, 2},
        {"a refusal in the ACTION phase after a final effect", with({kPlainLeaf, "i", "35", kFinalLeaf, "i", "1"},
         kFailsLast), false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        group.records.reset({{c.inactiveFinalRow ? 2L : 1L, "alpha", 10}});
        group.records.makeActivationFinal(c.inactiveFinalRow);
        group.records.keepStatusWrites(!c.inactiveFinalRow);
        group.recordTable->clear();
        ASSERT_EQ(facade.SnmpRegisterSnmpIpData(1), 0);
        const int applied = leaf.applied;
        const gwtest::Finished result = tool("snmpset", kWriter, c.args);
        EXPECT_NE(result.err.find("Reason: commitFailed"), std::string::npos) << result.out << result.err;
        EXPECT_EQ(gwtest::failedVarbind(result.err, c.args), c.refused) << result.err;
        // The request was taken back, and the final leaf never applied.
        EXPECT_NE(plainLeaf().find("INTEGER: 7"), std::string::npos) << plainLeaf();
        EXPECT_EQ(group.records.number(1), 10);
        EXPECT_EQ(leaf.applied, applied);
    }
}

TEST_F(FailedSetRequest, ARequestThatSucceedsKeepsEveryVarbind) {
    const gwtest::Finished result =
        tool("snmpset", kWriter, {kRecords + ".4.1", "i", "77", kRecords + ".2.2", "i", "5", kPlainLeaf, "i", "13"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(group.records.number(1), 77);
    EXPECT_EQ(group.records.snapshot().size(), 2u);
    EXPECT_NE(plainLeaf().find("INTEGER: 13"), std::string::npos) << plainLeaf();
}

// Steps that address rows of the record table, which is dense: a destroy
// moves every later record down one row.
class FailedRowRequest : public FailedSetRequest {
protected:
    // Three active records a, b, c in rows 1-3.
    void threeRows() {
        group.records.reset({{1, "a", 1}, {1, "b", 2}, {1, "c", 3}});
        ASSERT_EQ(facade.SnmpRegisterSnmpIpData(3), 0);
    }
    std::string answer(const std::vector<std::string>& args) {
        const gwtest::Finished result = tool("snmpset", kWriter, with(args, kFailsLast));
        for (const char* error : {"undoFailed", "commitFailed"}) {
            if (result.err.find(error) != std::string::npos) {
                return error;
            }
        }
        return result.exitStatus == 0 ? "" : result.err;
    }
    std::vector<std::string> rows() {
        std::vector<std::string> all;
        for (const testtables::TestRecord& record : group.records.snapshot()) {
            all.push_back(record.name + "=" + std::to_string(record.status));
        }
        return all;
    }
};

// A status change and a create noted before a destroy of an earlier row
// are taken back in the rows their records moved to; the destroy itself
// cannot be, so the request answers undoFailed.
TEST_F(FailedRowRequest, AStepFindsItsRowThroughTheRequestsDestroys) {
    threeRows();
    EXPECT_EQ(answer({kRecords + ".2.4", "i", "5", kRecords + ".2.3", "i", "2", kRecords + ".2.1", "i", "6"}),
              "undoFailed");
    EXPECT_EQ(rows(), (std::vector<std::string>{"b=1", "c=1"}));
    EXPECT_EQ(group.recordTable->count(), 2u);
    const std::vector<std::string> expected = {"add 4",    "status 4=5", "status 3=2", "delete 1",
                                               "status 1=6", "status 2=1", "delete 3",   "status 3=6"};
    EXPECT_EQ(group.records.calls(), expected);
}

// Another record in the noted row's place (the engine replaced it while
// the request ran): the step leaves it alone and fails.
TEST_F(FailedRowRequest, AStepLeavesAnotherRecordInItsRowAlone) {
    threeRows();
    int changes = 0;
    group.records.watch([&] {
        if (++changes == 2) {
            group.records.replace(2, "other");
        }
    });
    EXPECT_EQ(answer({kRecords + ".2.2", "i", "2", kRecords + ".2.1", "i", "2"}), "undoFailed");
    EXPECT_EQ(rows(), (std::vector<std::string>{"a=1", "other=2", "c=1"}));
    const std::vector<std::string> expected = {"status 2=2", "status 1=2", "status 1=1"};
    EXPECT_EQ(group.records.calls(), expected);
}

// Where an activation is final, it waits for the request's commit: a
// failed request never activates, and a createAndGo makes its row (not in
// service) at once, which the undo removes again.
TEST_F(FailedRowRequest, AFinalActivationWaitsForTheCommit) {
    group.records.reset({{2, "alpha", 10}});
    group.records.makeActivationFinal(true);
    EXPECT_EQ(answer({kRecords + ".2.1", "i", "1", kRecords + ".2.2", "i", "4"}), "commitFailed");
    EXPECT_EQ(rows(), (std::vector<std::string>{"alpha=2"}));
    EXPECT_EQ(group.recordTable->count(), 1u);
    const std::vector<std::string> undone = {"add 2", "status 2=5", "delete 2", "status 2=6"};
    EXPECT_EQ(group.records.calls(), undone);

    group.records.reset({{2, "alpha", 10}});
    group.records.makeActivationFinal(true);
    const gwtest::Finished done =
        tool("snmpset", kWriter, {kRecords + ".2.1", "i", "1", kRecords + ".2.2", "i", "4", kRecords + ".4.1", "i", "5"});
    EXPECT_EQ(done.exitStatus, 0) << done.err;
    EXPECT_EQ(rows(), (std::vector<std::string>{"alpha=1", "=1"}));
    const std::vector<std::string> committed = {"add 2", "status 2=5", "status 1=1", "status 2=1"};
    EXPECT_EQ(group.records.calls(), committed);

    // An activation that fails at the commit takes the request back.
    group.records.reset({{2, "alpha", 10}});
    group.records.makeActivationFinal(true);
    group.records.keepStatusWrites(false);
    const gwtest::Finished failing = tool("snmpset", kWriter, {kRecords + ".4.1", "i", "55", kRecords + ".2.1", "i", "1"});
    EXPECT_NE(failing.err.find("commitFailed"), std::string::npos) << failing.out << failing.err;
    EXPECT_EQ(group.records.number(1), 10);
}

}  // namespace
