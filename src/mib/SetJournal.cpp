#include "mib/SetJournal.h"

#include <utility>

void SetJournal::note(Step undo) {
    if (undo) {
        undoSteps.push_back(std::move(undo));
    }
}

void SetJournal::defer(Step action) {
    if (action) {
        deferred.push_back(std::move(action));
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
    return complete;
}

bool SetJournal::commit() {
    bool complete = true;
    for (Step& action : deferred) {
        if (!action()) {
            complete = false;
        }
    }
    deferred.clear();
    return complete;
}

SetJournal::Step SetJournal::irreversible() {
    return [] { return false; };
}
