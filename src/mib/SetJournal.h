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
// varbind succeeded reaches. A deferred effect that fails says whether it
// changed nothing (the request is then taken back: commitFailed, naming the
// varbind that deferred it) or left part of itself in place (undoFailed).
//
// Where an entry writes an engine record, the journal keeps a copy of the
// record as stored before the request's first write to it (RecordCopy.h),
// and the undo restores that copy instead of SETting values back.
//
// Rows of the dense tables move: a destroy removes a record and every later
// row moves down one. The journal notes the request's destroys, so that a
// step noted for a row finds that row again (rowNow), and so that each
// varbind finds the row it named, as the rows stood when the request began
// (rowNow from mark 0; MibTable::index_now).
//
// One journal lives with each SET request (attached to Net-SNMP's request
// info, freed with it). Used only on the agent's loop thread, which serves
// one request at a time; the steps themselves call the engine and so run
// without the Net-SNMP lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "engine/server/RecordCopy.h"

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
    // Writes to an engine record through `write` (0 on success). Before the
    // request's first write to the record `name`, `copy()` gives the
    // record's copy (null: none could be taken, and the write is refused
    // with -1); once a write succeeded, the copy's restore is noted as an
    // undo step. Later writes to the same record note nothing more.
    template <class Copy, class Write>
    int applyToRecord(const RecordName& name, Copy copy, Write write) {
        std::shared_ptr<CRecordCopy> kept;
        if (!holdsRecord(name)) {
            kept = copy();
            if (!kept) {
                return -1;
            }
        }
        const int status = write();
        if (status == 0 && kept) {
            keepRecord(name, std::move(kept));
        }
        return status;
    }
    bool holdsRecord(const RecordName& name) const;
    void keepRecord(const RecordName& name, std::shared_ptr<CRecordCopy> copy);

    // A row of a dense table (any stable pointer names the table) that the
    // request destroyed: every later row moved down one. A table whose rows
    // are numbered per group (a device's load groups) names the group too:
    // a destroy moves only the later rows of its own group.
    void noteDestroyedRow(const void* table, uint32_t row, uint64_t group = 0);
    // A mark of how far the request's destroys have gone, to note with a
    // step that addresses a row.
    size_t destroyMark() const { return destroyed.size(); }
    // Where row `row` of `table` (and `group`), as it was at `mark`, is
    // now: moved down by every later destroy of an earlier row; 0 when the
    // request destroyed that row since.
    uint32_t rowNow(const void* table, uint32_t row, size_t mark, uint64_t group = 0) const;

    // A varbind of the request failed: the request will be undone, so its
    // later varbinds are not applied at all.
    void fail() { failed = true; }
    bool hasFailed() const { return failed; }
    // What a deferred effect did.
    enum class Outcome {
        Done,          // made
        Failed,        // not made, and nothing of it is left
        NotTakenBack,  // not made, and what it changed on the way could not be put back
    };
    using Effect = std::function<Outcome()>;
    // The varbind (its index in the request, from 1) whose change is made
    // now: what is deferred from here on is that varbind's, so that a
    // refusal at the commit names it.
    void applying(int varbind) { current = varbind; }
    // An effect to run only once the whole request has succeeded: one that
    // changes nothing when it fails (false), or one that tells its outcome.
    // It belongs to the varbind being applied.
    void defer(Step action);
    void defer(Effect action);

    // Puts back every noted change, newest first; false when one could not
    // be put back. The notes are used up: a second call does nothing.
    bool undo();
    // Runs the deferred effects in the order given, up to the first that
    // fails (the request is then taken back, so the later ones never run).
    // Done when every one was made; Failed when one failed cleanly before
    // any was made; NotTakenBack when one failed after another was made
    // (that one is final) or left part of itself. They are used up as well.
    Outcome commit();
    // The varbind whose deferred effect failed at the commit: the one a
    // commitFailed names. 0 while none failed (or the effect was deferred
    // before any varbind was named).
    int refusedVarbind() const { return refused; }

    // A step that always fails: the mark of a change nothing can take back.
    static Step irreversible();

private:
    struct DestroyedRow {
        const void* table;
        uint64_t group;
        uint32_t row;
    };

    struct Deferred {
        Effect run;
        int varbind;
    };

    std::vector<Step> undoSteps;
    std::vector<RecordName> records;
    std::vector<DestroyedRow> destroyed;
    std::vector<Deferred> deferred;
    int current = 0;
    int refused = 0;
    bool failed = false;
};
