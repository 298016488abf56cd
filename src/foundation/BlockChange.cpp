/*
 * Implements the change record. Begin snapshots the block's bytes. AddString and PutBack route
 * every store through Noted, so only strings that raised the table's count are recorded. Finish
 * and Revert both end the change through End.
 */
#include "foundation/BlockChange.h"

#include <cstring>

#include "foundation/DataHeader.h"
#include "foundation/StringTable.h"

void CBlockChange::Begin(CDataHeader& block, CStringTable* strings) {
    const unsigned char* bytes = block.GetFileBlock();
    // A table without a packed block yields an empty range, so m_before stays empty and any block
    // present later counts as a change by its size.
    m_before.assign(bytes, bytes != nullptr ? bytes + block.GetFileBlockSize() : bytes);
    m_added.clear();
    m_pBlock = &block;
    m_pStrings = strings;
}

uint32_t CBlockChange::AddString(CStringTable& strings, const char* text, uint32_t length) {
    // The count taken before the store lets Noted tell a new string from a text that only shared a
    // key already held.
    const uint32_t held = strings.GetStringCount();
    return Noted(strings, held, strings.AddString(text, length, DATA_KEY_NEXT));
}

uint32_t CBlockChange::PutBack(CStringTable& strings, const KeptString& kept) {
    const uint32_t held = strings.GetStringCount();
    return Noted(strings, held, strings.PutBack(kept));
}

uint32_t CBlockChange::Noted(CStringTable& strings, uint32_t held, uint32_t key) {
    // Nothing is noted for key 0, when no change is active, for a different string table, or when
    // the count did not grow (the text matched one held).
    if (key != 0 && IsActive() && &strings == m_pStrings && strings.GetStringCount() > held) {
        m_added.push_back(key);
    }
    return key;
}

bool CBlockChange::Changed() const {
    if (!IsActive()) {
        return false;
    }
    const unsigned char* bytes = m_pBlock->GetFileBlock();
    return !m_added.empty() || m_pBlock->GetFileBlockSize() != m_before.size() ||
           (bytes != nullptr && std::memcmp(bytes, m_before.data(), m_before.size()) != 0);
}

bool CBlockChange::Finish(bool saved) {
    // A change that altered nothing needs no rollback, so Finish(false) still returns true in that
    // case.
    if (saved || !Changed()) {
        End();
        return true;
    }
    Revert();
    return false;
}

void CBlockChange::Revert() {
    if (IsActive()) {
        unsigned char* bytes = m_pBlock->GetFileBlock();
        // Only a block of the size it had can be put back. One left as it
        // is (or a table without a block) may name the new strings: they
        // stay.
        const bool restored = bytes != nullptr && m_pBlock->GetFileBlockSize() == m_before.size();
        if (restored) {
            std::memcpy(bytes, m_before.data(), m_before.size());
        }
        // Strings are removed only together with the bytes, since an unrestored block may still
        // name them.
        if (restored && m_pStrings != nullptr) {
            for (uint32_t key : m_added) {
                m_pStrings->Remove(key);
            }
        }
    }
    End();
}

void CBlockChange::End() {
    m_pBlock = nullptr;
    m_pStrings = nullptr;
    m_before.clear();
    m_added.clear();
}
