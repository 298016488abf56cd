// Column 2 of a counted table (rows 1..count, one index part): the
// RowStatus column through which a manager creates and destroys rows. It is
// a plain read-create INTEGER column that interprets the RowStatus values of
// RFC 2579 itself; the engine's side (the status cell, adding and deleting a
// record) is left to the table's subclass.
//
// SET results (`set`), any non-zero one reaching the manager as
// commitFailed, with the rows and the count then unchanged:
//   index 0                                   ROW_EXISTS
//   1 active, 2 notInService   row present:   the status written, ROW_DONE;
//                                             the engine could not keep it
//                                             (a failed save): ROW_NOT_KEPT
//                              row absent:    ROW_ABSENT
//   3 notReady                 present: ROW_EXISTS; absent: ROW_ABSENT
//   4 createAndGo,             present:       ROW_EXISTS
//   5 createAndWait            not row count+1, beyond the index limit, or
//                              the table's create limit reached: ROW_ABSENT
//                              the engine refuses: ROW_REFUSED
//                              else the status written, row count+1 added,
//                              ROW_DONE; when the engine could not keep
//                              the status, the record it made is destroyed
//                              again and no row is added: ROW_NOT_KEPT
//   6 destroy                  absent: ROW_ABSENT; the engine refuses:
//                              ROW_REFUSED; else the LAST row is removed
//                              (row i always shows the engine's i-th
//                              record), 6 written to the destroyed row
//                              (the engine ignores it), ROW_DONE
//   any other value            present: nothing done, ROW_DONE;
//                              absent: ROW_ABSENT (no row is made)
//
// Within a SET request (the request carries its journal): a create is
// taken back by destroying the row again, a status change by writing the
// old status (only active and notInService can be written back), and a
// destroy cannot be taken back (the request then answers undoFailed); a
// destroy is also noted as such in the journal, since the rows after it
// moved down. A step finds its row again through the request's later
// destroys (SetJournal::rowNow) and, where the table gives its rows an
// identity (rowIdentity), writes only when the row found is still the
// record it was noted for (for a create, the record made); otherwise it
// fails. Where an activation is final (activationIsFinal), active is
// applied at the request's commit, and createAndGo makes its row now, not
// in service, and activates it at the commit; that activation finds its row
// as the steps do.
//
// Thread safety: runs on the agent's loop thread without the Net-SNMP lock.
// The engine is called first, outside every lock of the agent; only the row
// change itself takes "ZelvoSnmpMutex" (MibTable::commit_created_row).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "mib/MibTable.h"

class MibRowStatus : public MibColumn {
public:
    enum Status { active = 1, notInService = 2, notReady = 3, createAndGo = 4, createAndWait = 5, destroy = 6 };
    enum Result { ROW_DONE = 0, ROW_ABSENT = 2, ROW_EXISTS = 4, ROW_REFUSED = 5, ROW_NOT_KEPT = 6 };

    static const int COLUMN = 2;

    // createLimit: the most rows a manager may create up to (0: no limit).
    explicit MibRowStatus(unsigned long createLimit = 0);

    // The engine's status of the row.
    int get_value(const Oidx& index, MibRequest& request, MibValue& out) override;
    // With the request's journal, also notes a destroyed row, completes the
    // step undo_step just gave (the row's identity once the change is made)
    // and defers a final activation (see above).
    int set(const Oidx& index, MibRequest& request, const MibValue& value) override;
    // The step that takes the SET back (see above); none for an activation
    // applied at the commit.
    SetJournal::Step undo_step(const Oidx& index, MibRequest& request, const MibValue& value) override;

    // The undo step of a RowStatus SET of `newStatus` on a row that was
    // `present` with `oldStatus`; `setStatus` sets the row's status as a
    // manager's SET would (0: done). Shared by every RowStatus column.
    static SetJournal::Step undoOf(bool present, long oldStatus, long newStatus,
                                   std::function<int(long)> setStatus);

protected:
    // The engine's side; `row` is the row number (1-based).
    virtual long readStatus(oid row) = 0;
    // True when the engine took the status and kept it (or ignores it);
    // false when it could not make or save the change, which then leaves
    // the row as it was.
    virtual bool writeStatus(oid row, long status) = 0;
    // True when the engine added (deleted) the record of the row.
    virtual bool createEngineRow(oid row) = 0;
    virtual bool destroyEngineRow(oid row) = 0;
    // What stays with the engine's record of a row while rows move; 0 when
    // the table keeps nothing of the kind (the default: a step then writes
    // the row the journal maps it to).
    virtual uint64_t rowIdentity(oid row);
    // Whether an activation starts something that cannot be taken back (the
    // default: no).
    virtual bool activationIsFinal() const { return false; }

private:
    // A row as a step of the request noted it: its number, the journal's
    // destroy mark then, and its identity.
    struct NotedRow {
        oid row = 0;
        size_t mark = 0;
        uint64_t identity = 0;
    };

    // The change itself; a destroy is noted in `journal` when there is one.
    int change(MibTable& table, oid row, long status, SetJournal* journal);
    int create(MibTable& table, oid row, unsigned long count, long status);
    int remove(MibTable& table, oid row, SetJournal* journal);
    // createAndGo and active where the activation is final.
    int activateAtCommit(MibTable& table, oid row, long status, SetJournal& journal);
    NotedRow noteRow(oid row, const SetJournal& journal);
    // Where the noted row is now: 0 when the request destroyed it or another
    // record stands in its place.
    oid rowNow(const NotedRow& noted, const SetJournal& journal);

    // The row of the step undo_step gave last, filled in by the set that
    // follows it (MibTable::commit_set calls the two in turn, on the
    // agent's loop thread).
    std::shared_ptr<NotedRow> pending;
    const unsigned long createLimit;
};
