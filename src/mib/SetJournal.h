// What one SET request (one PDU) changed in the engine, so that a request
// whose later varbind fails leaves none of its varbinds applied.
//
// Net-SNMP runs a SET in phases: every varbind's ACTION, then either every
// COMMIT (all succeeded) or every UNDO (one failed). Our entries write to
// the engine in ACTION; just before each write they note here how to put
// the engine's value back (or, for a row the request creates, how to remove
// it). UNDO replays the notes newest first, each through the engine again,
// so that what is put back is saved and announced as any change is. A change
// that cannot be taken back (a destroyed row) is noted as such, and the undo
// then reports failure (undoFailed). Effects that are never to be taken back
// at all are deferred: they run in COMMIT, which only a request whose every
// varbind succeeded reaches.
//
// One journal lives with each SET request (attached to Net-SNMP's request
// info, freed with it). Used only on the agent's loop thread, which serves
// one request at a time; the steps themselves call the engine and so run
// without the Net-SNMP lock.
#pragma once

#include <functional>
#include <utility>
#include <vector>

class SetJournal {
public:
    // Puts one change back; true when it could.
    using Step = std::function<bool()>;

    SetJournal() = default;
    SetJournal(const SetJournal&) = delete;
    SetJournal& operator=(const SetJournal&) = delete;

    // A change made; an empty step means there is nothing to put back.
    void note(Step undo);
    // Makes a change through `write` (0 on success) and, when it succeeds,
    // notes its undo step, taken before the write; gives write's result.
    template <class Write>
    int apply(Step undo, Write write) {
        const int status = write();
        if (status == 0) {
            note(std::move(undo));
        }
        return status;
    }
    // A varbind of the request failed: the request will be undone, so its
    // later varbinds are not applied at all.
    void fail() { failed = true; }
    bool hasFailed() const { return failed; }
    // An effect to run only once the whole request has succeeded.
    void defer(Step action);

    // Puts back every noted change, newest first; false when one could not
    // be put back. The notes are used up: a second call does nothing.
    bool undo();
    // Runs the deferred effects in the order given; false when one failed.
    // They are used up as well.
    bool commit();

    // A step that always fails: the mark of a change nothing can take back.
    static Step irreversible();

private:
    std::vector<Step> undoSteps;
    std::vector<Step> deferred;
    bool failed = false;
};
