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
    // The row of the step undo_step gave for this change, if it gave one.
    const std::shared_ptr<NotedRow> noted = std::move(pending);
    MibTable* table = my_table();
    if (table == nullptr || index.size() != 1) {
        return ROW_ABSENT;
    }
    const oid row = index[0];
    if (row == 0) {
        return ROW_EXISTS;
    }
    const long status = value.integer;
    SetJournal* journal = request.journal;
    const int result = journal != nullptr && (status == active || status == createAndGo) && activationIsFinal()
                           ? activateAtCommit(*table, row, status, *journal)
                           : change(*table, row, status, journal);
    if (result == ROW_DONE && noted && status != destroy) {
        // The record the step is for: a created row has one only now.
        noted->identity = rowIdentity(row);
    }
    return result;
}

int MibRowStatus::change(MibTable& table, oid row, long status, SetJournal* journal) {
    // One look at the count decides; the engine is asked outside the row lock.
    const unsigned long count = table.count();
    const bool present = row <= count;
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
        return present ? ROW_EXISTS : create(table, row, count, status);
    case destroy:
        return present ? remove(table, row, journal) : ROW_ABSENT;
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

int MibRowStatus::remove(MibTable& table, oid row, SetJournal* journal) {
    if (!destroyEngineRow(row)) {
        return ROW_REFUSED;
    }
    table.commit_destroyed_row();
    if (journal != nullptr) {
        journal->noteDestroyedRow(&table, static_cast<uint32_t>(row));
    }
    // The row is gone already: what the engine makes of the status is of
    // no consequence.
    writeStatus(row, destroy);
    return ROW_DONE;
}

int MibRowStatus::activateAtCommit(MibTable& table, oid row, long status, SetJournal& journal) {
    if (status == createAndGo) {
        // The row is made now, not in service, so that the request's later
        // varbinds can fill it in and its undo can remove it; only the
        // activation waits.
        const int made = change(table, row, createAndWait, &journal);
        if (made != ROW_DONE) {
            return made;
        }
    } else if (row > table.count()) {
        return ROW_ABSENT;
    }
    const NotedRow noted = noteRow(row, journal);
    journal.defer([this, noted, &journal] {
        const oid now = rowNow(noted, journal);
        return now != 0 && writeStatus(now, active);
    });
    return ROW_DONE;
}

uint64_t MibRowStatus::rowIdentity(oid row) {
    (void)row;
    return 0;
}

MibRowStatus::NotedRow MibRowStatus::noteRow(oid row, const SetJournal& journal) {
    return NotedRow{row, journal.destroyMark(), rowIdentity(row)};
}

oid MibRowStatus::rowNow(const NotedRow& noted, const SetJournal& journal) {
    MibTable* table = my_table();
    if (table == nullptr) {
        return 0;
    }
    const oid now = journal.rowNow(table, static_cast<uint32_t>(noted.row), noted.mark);
    if (now == 0 || now > table->count() || (noted.identity != 0 && rowIdentity(now) != noted.identity)) {
        return 0;
    }
    return now;
}

SetJournal::Step MibRowStatus::undo_step(const Oidx& index, MibRequest& request, const MibValue& value) {
    pending.reset();
    MibTable* table = my_table();
    const SetJournal* journal = request.journal;
    if (table == nullptr || journal == nullptr || index.size() != 1 || index[0] == 0) {
        return {};
    }
    const oid row = index[0];
    const long status = value.integer;
    if (status == active && activationIsFinal()) {
        // Applied at the commit: nothing to take back.
        return {};
    }
    const bool present = row <= table->count();
    const long old = present ? readStatus(row) : 0;
    // Its identity follows once the change is made (set).
    const std::shared_ptr<NotedRow> noted = std::make_shared<NotedRow>(NotedRow{row, journal->destroyMark(), 0});
    pending = noted;
    return undoOf(present, old, status, [this, noted, journal, plain = request.withoutJournal()](long next) mutable {
        const oid now = rowNow(*noted, *journal);
        if (now == 0) {
            return static_cast<int>(ROW_ABSENT);
        }
        return set(MibTable::index({now}), plain, MibValue::Integer(next));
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
