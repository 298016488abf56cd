#include "mib/MibRowStatus.h"

MibRowStatus::MibRowStatus(unsigned long limit) : MibColumn(COLUMN, ASN_INTEGER, READCREATE), createLimit(limit) {}

int MibRowStatus::get_value(const Oidx& index, MibRequest& request, MibValue& out) {
    (void)request;
    if (index.size() != 1) {
        return SNMP_NOSUCHINSTANCE;
    }
    out = MibValue::Integer(readStatus(index[0]));
    return SNMP_ERR_NOERROR;
}

int MibRowStatus::set(const Oidx& index, MibRequest& request, const MibValue& value) {
    (void)request;
    MibTable* table = my_table();
    if (table == nullptr || index.size() != 1) {
        return ROW_ABSENT;
    }
    const oid row = index[0];
    if (row == 0) {
        return ROW_EXISTS;
    }
    // One look at the count decides; the engine is asked outside the row lock.
    const unsigned long count = table->count();
    const bool present = row <= count;
    const long status = value.integer;
    switch (status) {
    case active:
    case notInService:
        if (!present) {
            return ROW_ABSENT;
        }
        return writeStatus(row, status) ? ROW_DONE : ROW_NOT_KEPT;
    case notReady:
        return present ? ROW_EXISTS : ROW_ABSENT;
    case createAndGo:
    case createAndWait:
        return present ? ROW_EXISTS : create(*table, row, count, status);
    case destroy:
        return present ? remove(*table, row) : ROW_ABSENT;
    default:
        // Not a RowStatus value: a present row is left as it is; at an
        // absent index it is refused, so that no row is left behind.
        return present ? ROW_DONE : ROW_ABSENT;
    }
}

int MibRowStatus::create(MibTable& table, oid row, unsigned long count, long status) {
    if (row != count + 1 || row > table.index_limit() || (createLimit != 0 && count >= createLimit)) {
        return ROW_ABSENT;
    }
    if (!createEngineRow(row)) {
        return ROW_REFUSED;
    }
    if (!writeStatus(row, status)) {
        // The failing varbind leaves nothing applied: the engine's new
        // record goes again and the table keeps its count.
        destroyEngineRow(row);
        return ROW_NOT_KEPT;
    }
    table.commit_created_row();
    return ROW_DONE;
}

int MibRowStatus::remove(MibTable& table, oid row) {
    if (!destroyEngineRow(row)) {
        return ROW_REFUSED;
    }
    table.commit_destroyed_row();
    // The row is gone already: what the engine makes of the status is of
    // no consequence.
    writeStatus(row, destroy);
    return ROW_DONE;
}

SetJournal::Step MibRowStatus::undo_step(const Oidx& index, MibRequest& request, const MibValue& value) {
    MibTable* table = my_table();
    if (table == nullptr || index.size() != 1 || index[0] == 0) {
        return {};
    }
    const bool present = index[0] <= table->count();
    const long old = present ? readStatus(index[0]) : 0;
    return undoOf(present, old, value.integer, [this, index, again = request.withoutJournal()](long status) mutable {
        return set(index, again, MibValue::Integer(status));
    });
}

SetJournal::Step MibRowStatus::undoOf(bool present, long oldStatus, long newStatus,
                                      std::function<int(long)> setStatus) {
    if (!present) {
        // Only a create makes a row at an absent index.
        if (newStatus == createAndGo || newStatus == createAndWait) {
            return [setStatus] { return setStatus(destroy) == ROW_DONE; };
        }
        return {};
    }
    switch (newStatus) {
    case destroy:
        return SetJournal::irreversible();
    case active:
    case notInService:
        if (oldStatus == newStatus) {
            return {};
        }
        if (oldStatus != active && oldStatus != notInService) {
            // No manager's SET puts a row back to any other status.
            return SetJournal::irreversible();
        }
        return [setStatus, oldStatus] { return setStatus(oldStatus) == ROW_DONE; };
    default:
        return {};
    }
}
