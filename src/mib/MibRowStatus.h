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
// Thread safety: runs on the agent's loop thread without the Net-SNMP lock.
// The engine is called first, outside every lock of the agent; only the row
// change itself takes "ZelvoSnmpMutex" (MibTable::commit_created_row).
#pragma once

#include <functional>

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
    int set(const Oidx& index, MibRequest& request, const MibValue& value) override;
    // A create is taken back by destroying the row again, a status change by
    // writing the old status; a destroy cannot be taken back.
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

private:
    int create(MibTable& table, oid row, unsigned long count, long status);
    int remove(MibTable& table, oid row);

    const unsigned long createLimit;
};
