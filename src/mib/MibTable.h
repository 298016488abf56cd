// A conceptual table of the MIB, served as one entry of its group: it covers
// the table's entry OID and answers the cells <entry>.<column>.<index>, a
// walk visiting column after column and, within a column, the rows in index
// order; an empty table has no instance at all. The table holds no data:
// its rows are index placeholders kept in step with the engine, and each
// column (MibColumn) asks the engine for a cell on every read and hands a
// SET to it at once.
//
// Rows are numbered by index OIDs of `indexParts` INTEGER sub-identifiers,
// each 0..indexLimit. Counted tables (one index part) hold the rows
// 1..count(); their row operations (addrow, delrow) and the row-status
// column (MibRowStatus) keep it that way.
//
// Thread safety: the rows and the count live under the table's row lock, a
// leaf lock: while holding it the table calls nothing (no column, engine,
// facade or Net-SNMP). Readers receive copies taken under it (the instance
// OIDs of next(), the index a column is asked about), never the table's own
// row data, so a concurrent remove cannot free what a reader uses. Columns
// are added before the table is registered and never change afterwards.
// Lock order: engine data locks, "ZelvoSnmpMutex", the Net-SNMP lock, the
// row lock. Row changes are serialised by "ZelvoSnmpMutex": the facade holds
// it around facadeAddRows / facadeDeleteRow, and the row-status commit takes
// it for its own change (after its engine calls, never around them).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "mib/FacadeTable.h"
#include "mib/MibEntry.h"
#include "mib/SetJournal.h"
#include "foundation/Mutex.h"

class MibTable;

// One column of a table: its number (the sub-identifier under the entry
// OID), its syntax and access, and how a cell is read and written.
// Called without the table's row lock, on the agent's loop thread.
class MibColumn {
public:
    MibColumn(int column, unsigned char syntax, mib_access access)
        : m_col(column), syntax(syntax), access(access) {}
    virtual ~MibColumn() = default;
    MibColumn(const MibColumn&) = delete;
    MibColumn& operator=(const MibColumn&) = delete;

    int column() const { return m_col; }
    unsigned char get_syntax() const { return syntax; }
    mib_access get_access() const { return access; }

    // The cell of the row `index` (present when asked; a concurrent remove
    // may take it meanwhile): SNMP_ERR_NOERROR with `out`, or
    // SNMP_NOSUCHINSTANCE.
    virtual int get_value(const Oidx& index, MibRequest& request, MibValue& out) = 0;
    // Applies a SET that the table's prepare accepted: 0 on success; any
    // other result reaches the manager as commitFailed. Read-only columns
    // keep this default (never called: prepare refuses them).
    virtual int set(const Oidx& index, MibRequest& request, const MibValue& value);
    // How a SET about to be applied is taken back (see SetJournal): by
    // default the cell's value just before it is set again, nothing when the
    // row has no such cell or the value stays the same.
    virtual SetJournal::Step undo_step(const Oidx& index, MibRequest& request, const MibValue& value);
    // The engine record a SET of the cell writes, when it writes one (the
    // default writes none): the journal then keeps a copy of the record as
    // stored before the request's first write to it, and the undo restores
    // that copy instead of running undo_step (see MibLeaf::record_name).
    virtual bool record_name(const Oidx& index, MibRequest& request, RecordName& name);
    // That record's copy; null when none can be taken.
    virtual std::unique_ptr<CRecordCopy> copy_record(const Oidx& index, MibRequest& request);

protected:
    // The table the column belongs to (set by MibTable::add_col).
    MibTable* my_table() const { return table; }

private:
    friend class MibTable;
    void set_reference_to_table(MibTable* owner) { table = owner; }

    const int m_col;
    const unsigned char syntax;
    const mib_access access;
    MibTable* table = nullptr;
};

// What facadeAddRows does with its row count.
enum class FacadeRowMode {
    ResizeTo,   // addrow(count): the table then holds rows 1..count; result 0
    AppendOne,  // addrow(): one more row; result the new count
};

class MibTable : public MibEntry, public FacadeTable {
public:
    // The largest INTEGER index value.
    static constexpr oid MAX_INDEX = 2147483647;
    // Server-keyed tables: the engine key has one byte for the row.
    static constexpr oid KEYED_ROW_LIMIT = 255;

    MibTable(const Oidx& entryOid, size_t indexParts, oid indexLimit = MAX_INDEX);
    // Leaves the facade's slot when the table is still registered there.
    ~MibTable() override;

    // Takes ownership. Before registration only. A null column, column
    // number 0 or a number already taken is refused (deleted): false.
    bool add_col(MibColumn* column);

    size_t index_parts() const { return indexParts; }
    oid index_limit() const { return indexLimit; }
    // An index of the table's number of parts, each within 0..indexLimit.
    bool is_index_valid(const Oidx& index) const;
    // The index OID of the given parts, e.g. index({device, row}).
    static Oidx index(std::initializer_list<oid> parts);

    // Rows. add_row of a present index changes nothing; of an invalid index
    // it adds nothing and gives false. remove_row of an absent index does
    // nothing. clear() removes every row and sets the count to 0.
    bool add_row(const Oidx& index);
    void remove_row(const Oidx& index);
    void clear();
    bool has_row(const Oidx& index) const;
    size_t size() const;
    // A copy of the row indexes, in index order.
    std::vector<Oidx> rows() const;

    // Counted tables (one index part, rows 1..count); on a table of more
    // index parts addrow gives -1 and changes nothing.
    unsigned long count() const;
    // Rows up to n (at most indexLimit): adds rows count+1..n, or removes
    // the rows above n; returns 0.
    int addrow(int n);
    // Appends row count+1 and returns the new count; -1 when the table
    // already holds row indexLimit.
    int addrow();
    // Removes the last row and returns the new count; 0 on an empty table.
    int delrow();
    // The row changes of a row-status commit, made after the engine has
    // accepted the create or destroy: under "ZelvoSnmpMutex" (when the
    // server has the facade attached) the table appends row count+1, or
    // removes its last row whichever row the engine destroyed. False when
    // there was nothing to change (the limit, or an empty table).
    bool commit_created_row();
    bool commit_destroyed_row();

    // Puts the table in the facade's slot `id`; facadeAddRows then works as
    // `mode` says. Call before any engine thread can reach the slot.
    void serve_facade(FacadeTableId id, FacadeRowMode mode);
    int facadeAddRows(int device, int count) override;
    // The last row, whatever the index.
    void facadeDeleteRow(unsigned int index) override;

    bool next(const Oidx& target, bool inclusive, Oidx& found) override;
    int get(const Oidx& instance, MibRequest& request, MibValue& out) override;
    // Access, creation and syntax: a read-only column gives notWritable; at
    // an absent row a read-write column gives noCreation, and a read-create
    // one is accepted when the index is valid; then a value of another
    // syntax gives wrongType.
    int prepare_set(const Oidx& instance, MibRequest& request, const MibValue& value) override;
    // The column's set; non-zero results are reported as commitFailed. A
    // set that succeeds notes its undo step in the request's journal.
    // Every varbind of a request names a row as the rows stood when the
    // request began: the set acts on the row index_now finds for it, and a
    // varbind whose row the request destroyed already does nothing.
    int commit_set(const Oidx& instance, MibRequest& request, const MibValue& value) override;

    // Where the row `asked` (as the rows stood when the request began) is
    // now that the request's destroys so far moved the later rows down;
    // false when the request destroyed it. By default a one-part index
    // follows the table's own destroys and other indexes stay as they are.
    virtual bool index_now(const Oidx& asked, const SetJournal& journal, Oidx& now) const;

private:
    // The column of an instance and its row index; null when the instance
    // names no column of this table.
    MibColumn* split(const Oidx& instance, Oidx& index) const;
    // Sets the count to n under the row lock (held by the caller).
    void resize_locked(unsigned long n);

    const size_t indexParts;
    const oid indexLimit;
    std::map<oid, std::unique_ptr<MibColumn>> columns;

    mutable Mutex rowLock;
    std::set<Oidx> rowSet;   // guarded by rowLock
    unsigned long m_nCount;  // guarded by rowLock

    FacadeTableId facadeId = FacadeTableId::Count;
    FacadeRowMode facadeMode = FacadeRowMode::ResizeTo;
};
