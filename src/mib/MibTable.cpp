/*
 * Serves a MIB table whose rows are index OIDs in a set under the row lock and whose columns sit
 * in a map by column number. Reads go through split, which cuts an instance into column and index,
 * and then ask the column; walks search the column map and the row set together. A SET is checked
 * by prepare_set and applied by commit_set, which, when the request carries a journal, first maps
 * the row through the request's earlier destroys and notes how to take the write back. Counted
 * tables change their count only through resize_locked.
 */
#include "mib/MibTable.h"

#include <algorithm>

#include "agent/FacadeMutexHold.h"

int MibColumn::set(const Oidx& index, MibRequest& request, const MibValue& value) {
    (void)index;
    (void)request;
    (void)value;
    return SNMP_ERR_NOTWRITABLE;
}

// Returns an empty step when the cell cannot be read or already holds the value. The step copies
// the index and old value because it runs at undo time, after this call has returned; it is
// mutable since set takes the request by non-const reference.
SetJournal::Step MibColumn::undo_step(const Oidx& index, MibRequest& request, const MibValue& value) {
    MibValue old;
    if (get_value(index, request, old) != SNMP_ERR_NOERROR || old.sameAs(value)) {
        return {};
    }
    return [this, index, again = request.withoutJournal(), old]() mutable {
        return set(index, again, old) == SNMP_ERR_NOERROR;
    };
}

bool MibColumn::record_name(const Oidx& index, MibRequest& request, RecordName& name) {
    (void)index;
    (void)request;
    (void)name;
    return false;
}

std::unique_ptr<CRecordCopy> MibColumn::copy_record(const Oidx& index, MibRequest& request) {
    (void)index;
    (void)request;
    return nullptr;
}

MibTable::MibTable(const Oidx& entryOid, size_t parts, oid limit)
    : MibEntry(entryOid, NOTACCESSIBLE), indexParts(parts), indexLimit(limit), rowLock("MibTableRows#"), m_nCount(0) {}

MibTable::~MibTable() {
    // Clears the slot only while it still holds this table; Count means serve_facade was never
    // called.
    if (facadeId != FacadeTableId::Count && facadeTable(facadeId) == this) {
        registerFacadeTable(facadeId, nullptr);
    }
}

bool MibTable::add_col(MibColumn* column) {
    if (column == nullptr) {
        return false;
    }
    const oid number = static_cast<oid>(column->column());
    // Column numbers must be positive and unique; a refused column is deleted here, since
    // ownership was taken on entry.
    if (column->column() <= 0 || columns.count(number) != 0) {
        delete column;
        return false;
    }
    column->set_reference_to_table(this);
    columns[number].reset(column);
    return true;
}

// Example with one part and limit 255: {0} and {255} pass, {256} and {1,1} fail.
bool MibTable::is_index_valid(const Oidx& index) const {
    if (index.size() != indexParts) {
        return false;
    }
    for (size_t i = 0; i < index.size(); ++i) {
        if (index[i] > indexLimit) {
            return false;
        }
    }
    return true;
}

Oidx MibTable::index(std::initializer_list<oid> parts) { return Oidx(parts.begin(), parts.size()); }

bool MibTable::add_row(const Oidx& index) {
    if (!is_index_valid(index)) {
        return false;
    }
    ScopedLock<Mutex> rows(rowLock);
    rowSet.insert(index);
    return true;
}

void MibTable::remove_row(const Oidx& index) {
    ScopedLock<Mutex> rows(rowLock);
    rowSet.erase(index);
}

void MibTable::clear() {
    ScopedLock<Mutex> rows(rowLock);
    rowSet.clear();
    // Resetting the count means a later addrow() starts again at row 1.
    m_nCount = 0;
}

bool MibTable::has_row(const Oidx& index) const {
    ScopedLock<Mutex> rows(rowLock);
    return rowSet.count(index) != 0;
}

size_t MibTable::size() const {
    ScopedLock<Mutex> rows(rowLock);
    return rowSet.size();
}

std::vector<Oidx> MibTable::rows() const {
    ScopedLock<Mutex> rows(rowLock);
    return std::vector<Oidx>(rowSet.begin(), rowSet.end());
}

unsigned long MibTable::count() const {
    ScopedLock<Mutex> rows(rowLock);
    return m_nCount;
}

// Only rows 1..count are touched: from count 2, n 4 inserts {3} and {4}, and n 1 erases {2}. Rows
// added with add_row outside that range stay.
void MibTable::resize_locked(unsigned long n) {
    while (m_nCount < n) {
        ++m_nCount;
        rowSet.insert(index({m_nCount}));
    }
    while (m_nCount > n) {
        rowSet.erase(index({m_nCount}));
        --m_nCount;
    }
}

// An n of zero or less empties the counted rows; n 300 with limit 255 gives rows 1..255.
int MibTable::addrow(int n) {
    if (indexParts != 1) {
        return -1;
    }
    // Rows beyond the index limit cannot be addressed: the table stops there.
    const unsigned long wanted = n > 0 ? std::min<unsigned long>(static_cast<unsigned long>(n), indexLimit) : 0;
    ScopedLock<Mutex> rows(rowLock);
    resize_locked(wanted);
    return 0;
}

int MibTable::addrow() {
    ScopedLock<Mutex> rows(rowLock);
    // The limit check and the append share one hold of the lock, so two callers cannot both pass
    // the check.
    if (indexParts != 1 || m_nCount >= indexLimit) {
        return -1;
    }
    resize_locked(m_nCount + 1);
    return static_cast<int>(m_nCount);
}

int MibTable::delrow() {
    ScopedLock<Mutex> rows(rowLock);
    if (m_nCount > 0) {
        resize_locked(m_nCount - 1);
    }
    return static_cast<int>(m_nCount);
}

bool MibTable::commit_created_row() {
    // Taken before the row lock, keeping the documented lock order.
    FacadeMutexHold facade;
    ScopedLock<Mutex> rows(rowLock);
    if (indexParts != 1 || m_nCount >= indexLimit) {
        return false;
    }
    resize_locked(m_nCount + 1);
    return true;
}

bool MibTable::commit_destroyed_row() {
    FacadeMutexHold facade;
    ScopedLock<Mutex> rows(rowLock);
    if (m_nCount == 0) {
        return false;
    }
    resize_locked(m_nCount - 1);
    return true;
}

void MibTable::serve_facade(FacadeTableId id, FacadeRowMode mode) {
    // Mode and id are set before registering, so a facade call arriving right after registration
    // sees them.
    facadeMode = mode;
    facadeId = id;
    registerFacadeTable(id, this);
}

int MibTable::facadeAddRows(int device, int count) {
    (void)device;
    return facadeMode == FacadeRowMode::AppendOne ? addrow() : addrow(count);
}

void MibTable::facadeDeleteRow(unsigned int index) {
    (void)index;
    delrow();
}

MibColumn* MibTable::split(const Oidx& instance, Oidx& index) const {
    const Oidx& entry = key();
    // An instance needs the entry, a column and at least one index sub-identifier: with entry E,
    // E.2.5 gives column 2 and index {5}, while E.2 gives null.
    if (instance.size() < entry.size() + 2 || !instance.startsWith(entry)) {
        return nullptr;
    }
    const auto column = columns.find(instance[entry.size()]);
    if (column == columns.end()) {
        return nullptr;
    }
    index = Oidx(instance.data() + entry.size() + 1, instance.size() - entry.size() - 1);
    return column->second.get();
}

bool MibTable::next(const Oidx& target, bool inclusive, Oidx& found) {
    const Oidx& entry = key();
    // Where the search starts: the column the target names (0: the first
    // column) and, within it, the row index after which to look.
    oid startColumn = 0;
    bool inStartColumn = false;
    Oidx after;
    // A target equal to the entry starts at the first column's first row.
    if (target.startsWith(entry)) {
        if (target.size() > entry.size()) {
            startColumn = target[entry.size()];
            inStartColumn = true;
            after = Oidx(target.data() + entry.size() + 1, target.size() - entry.size() - 1);
        }
    } else if (entry < target) {
        return false;  // the target lies beyond the whole table
    }
    ScopedLock<Mutex> rows(rowLock);
    if (rowSet.empty()) {
        return false;
    }
    // lower_bound moves on to the next existing column when the target names a missing one; only
    // the named column itself starts after `after`. An empty `after` (target E.2) gives the first
    // row with either bound, since an empty OID sorts before every other.
    for (auto column = columns.lower_bound(startColumn); column != columns.end(); ++column) {
        auto row = rowSet.begin();
        if (inStartColumn && column->first == startColumn) {
            // With rows {1},{3},{5}, an exclusive E.2.3 gives E.2.5, and E.2.5 moves on to the
            // first row of the next column.
            row = inclusive ? rowSet.lower_bound(after) : rowSet.upper_bound(after);
        }
        if (row != rowSet.end()) {
            // found is built from copies while the lock is held, so it never refers into the row
            // set.
            found = entry;
            found += column->first;
            found += *row;
            return true;
        }
    }
    return false;
}

int MibTable::get(const Oidx& instance, MibRequest& request, MibValue& out) {
    Oidx index;
    MibColumn* column = split(instance, index);
    if (column == nullptr || !has_row(index)) {
        return SNMP_NOSUCHINSTANCE;
    }
    return column->get_value(index, request, out);
}

int MibTable::prepare_set(const Oidx& instance, MibRequest& request, const MibValue& value) {
    (void)request;
    Oidx index;
    MibColumn* column = split(instance, index);
    if (column == nullptr) {
        return SNMP_ERR_NOCREATION;
    }
    // The check order decides the error: a read-only column at an absent row gives notWritable,
    // not noCreation, and the syntax is checked only after creation is allowed.
    if (column->get_access() != READWRITE && column->get_access() != READCREATE) {
        return SNMP_ERR_NOTWRITABLE;
    }
    if (!has_row(index) && (column->get_access() != READCREATE || !is_index_valid(index))) {
        return SNMP_ERR_NOCREATION;
    }
    if (value.type != column->get_syntax()) {
        return SNMP_ERR_WRONGTYPE;
    }
    return SNMP_ERR_NOERROR;
}

int MibTable::commit_set(const Oidx& instance, MibRequest& request, const MibValue& value) {
    Oidx index;
    MibColumn* column = split(instance, index);
    if (column == nullptr) {
        return SNMP_ERR_NOCREATION;
    }
    SetJournal* journal = request.journal;
    // Without a journal the column writes directly: no row mapping and no undo step.
    if (journal == nullptr) {
        return column->set(index, request, value);
    }
    Oidx asked = index;
    if (!index_now(asked, *journal, index)) {
        // The request destroyed the row already: nothing of it is left to
        // change, and no other row is meant.
        return SNMP_ERR_NOERROR;
    }
    const auto write = [&] { return column->set(index, request, value); };
    RecordName record;
    // A column that names an engine record is journaled by record: the journal receives a callback
    // that copies that record, together with the write, instead of an undo step.
    if (column->record_name(index, request, record)) {
        return journal->applyToRecord(record, [&] { return column->copy_record(index, request); }, write);
    }
    // Read just before the write: an earlier varbind may have changed it.
    return journal->apply(column->undo_step(index, request, value), write);
}

// Example: the request already destroyed row 2 of this table; asked {4} becomes {3}, and asked {2}
// gives false. Mark 0 and group 0 count every destroy the request noted for this table under group
// 0.
bool MibTable::index_now(const Oidx& asked, const SetJournal& journal, Oidx& now) const {
    now = asked;
    // Row 0 is no row: the column refuses it as it is.
    if (asked.size() != 1 || asked[0] == 0) {
        return true;
    }
    const uint32_t row = journal.rowNow(this, static_cast<uint32_t>(asked[0]), 0);
    if (row == 0) {
        return false;
    }
    now = index({row});
    return true;
}
