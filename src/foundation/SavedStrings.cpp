/*
 * Gathers string keys from the tables and builds the block once, from those keys plus the string
 * table's recent keys. Commit then hands that same block to the string table, building it first if
 * Block was never called.
 */
#include "foundation/SavedStrings.h"

#include "foundation/DataHeader.h"

CSavedStrings::CSavedStrings(CStringTable& strings) : m_strings(strings), m_built(false), m_committed(false) {}

void CSavedStrings::KeepNamedBy(CDataHeader& table) { table.CollectTextKeys(m_keys); }

CStringTable* CSavedStrings::Block() {
    if (!m_built) {
        std::vector<uint32_t> kept(m_keys);
        kept.insert(kept.end(), m_strings.GetRecentKeys().begin(), m_strings.GetRecentKeys().end());
        m_strings.CopyStrings(kept, m_block);
        m_built = true;
    }
    return &m_block;
}

void CSavedStrings::Commit() {
    if (m_committed) {
        return;
    }
    Block();
    m_strings.TakeStrings(m_block);
    m_committed = true;
}
