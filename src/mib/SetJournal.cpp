/*
 * Holds what one SET request needs to finish or take back: undo steps, the records already copied,
 * the rows it destroyed and the effects deferred to commit. undo runs the steps newest first and
 * clears them; commit runs the deferred effects in order and stops at the first that does not
 * succeed.
 */
#include "mib/SetJournal.h"

#include <utility>

void SetJournal::note(Step undo) {
    if (undo) {
        undoSteps.push_back(std::move(undo));
    }
}

bool SetJournal::holdsRecord(const RecordName& name) const {
    for (const RecordName& held : records) {
        if (held == name) {
            return true;
        }
    }
    return false;
}

// Only the first copy per record name is kept, so the restore returns to the state before the
// request's first write; a null copy notes nothing.
void SetJournal::keepRecord(const RecordName& name, std::shared_ptr<CRecordCopy> copy) {
    if (!copy || holdsRecord(name)) {
        return;
    }
    records.push_back(name);
    note([copy] { return copy->Restore(); });
}

void SetJournal::noteDestroyedRow(const void* table, uint32_t row, uint64_t group) {
    destroyed.push_back({table, group, row});
}

// Replays this table's and group's destroys from `mark` on, in order: each lower destroyed row
// moves the row down by one, and the same row gives 0. Destroys of rows 2 then 3 turn 5 into 3,
// and 4 into 0.
uint32_t SetJournal::rowNow(const void* table, uint32_t row, size_t mark, uint64_t group) const {
    for (size_t i = mark; i < destroyed.size() && row != 0; ++i) {
        if (destroyed[i].table != table || destroyed[i].group != group) {
            continue;
        }
        if (destroyed[i].row == row) {
            row = 0;
        } else if (destroyed[i].row < row) {
            --row;
        }
    }
    return row;
}

void SetJournal::defer(Step action) {
    if (action) {
        defer(Effect([action = std::move(action)] { return action() ? Outcome::Done : Outcome::Failed; }));
    }
}

void SetJournal::defer(Effect action) {
    if (action) {
        deferred.push_back({std::move(action), current});
    }
}

bool SetJournal::undo() {
    bool complete = true;
    // Newest first: a row created and then filled in is emptied before it
    // is removed, and two changes of one setting end at the older value.
    for (auto step = undoSteps.rbegin(); step != undoSteps.rend(); ++step) {
        if (!(*step)()) {
            complete = false;
        }
    }
    undoSteps.clear();
    records.clear();
    destroyed.clear();
    return complete;
}

// Example: the second of three effects fails; refused names its varbind, the outcome becomes
// NotTakenBack since the first already ran, and the third never runs.
SetJournal::Outcome SetJournal::commit() {
    Outcome outcome = Outcome::Done;
    bool anyMade = false;
    for (Deferred& effect : deferred) {
        outcome = effect.run();
        if (outcome != Outcome::Done) {
            refused = effect.varbind;
            // An effect made before this one stays: nothing takes it back.
            if (anyMade) {
                outcome = Outcome::NotTakenBack;
            }
            break;
        }
        anyMade = true;
    }
    deferred.clear();
    return outcome;
}

SetJournal::Step SetJournal::irreversible() {
    return [] { return false; };
}
