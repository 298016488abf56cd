/*
 * Gives the blocks of the user data file their owner's server, string table, lock and save, and
 * wraps a keyed SET in a change that can be undone. BeginChange snapshots the block's bytes and
 * starts recording the string keys that StoreText newly adds. SaveChange then either ends the
 * change or, when the save failed and something differs, hands over to RevertChange, which copies
 * the snapshot back and removes those strings. Without an owner, Strings is null, Lock and Unlock
 * do nothing and Save reports success, so text reads come back empty and stores give key 0.
 */
#include "engine/UserDataBlock.h"

#include <cstring>

#include "engine/EngineKey.h"
#include "engine/Server.h"
#include "engine/UserExtension.h"
#include "foundation/AppLog.h"
#include "foundation/StringTable.h"

CServer* CUserDataBlock::Server() const { return m_pOwner != nullptr ? m_pOwner->GetServer() : nullptr; }

CStringTable* CUserDataBlock::Strings() const { return m_pOwner != nullptr ? &m_pOwner->GetDynamic() : nullptr; }

void CUserDataBlock::Lock() {
    if (m_pOwner != nullptr) {
        m_pOwner->lock();
    }
}

void CUserDataBlock::Unlock() {
    if (m_pOwner != nullptr) {
        m_pOwner->unlock();
    }
}

// With no owner this reports success, so SaveChange on a stand-alone table always ends the change
// rather than reverting it.
BOOL CUserDataBlock::Save() { return m_pOwner != nullptr ? m_pOwner->Update() : TRUE; }

void CUserDataBlock::BeginChange() {
    const unsigned char* block = GetFileBlock();
    // A null block gives an empty snapshot, since the range runs from null to null.
    m_blockBefore.assign(block, block != nullptr ? block + GetFileBlockSize() : block);
    m_textsAdded.clear();
    m_bChanging = true;
}

bool CUserDataBlock::ChangedSinceBegin() const {
    const unsigned char* block = GetFileBlock();
    // The sizes are compared first, so memcmp only runs when the block and the snapshot have equal
    // sizes and never reads past either one.
    return !m_textsAdded.empty() || GetFileBlockSize() != m_blockBefore.size() ||
           (block != nullptr && std::memcmp(block, m_blockBefore.data(), m_blockBefore.size()) != 0);
}

KeyedSetResult CUserDataBlock::SaveChange() {
    // Save is tried first; a failed save still counts as Done when neither the bytes nor the
    // strings changed, because a revert would restore nothing.
    if (Save() || !ChangedSinceBegin()) {
        // Saved, or nothing the change did can be lost.
        EndChange();
        return KeyedSetResult::Done;
    }
    RevertChange();
    return KeyedSetResult::Failed;
}

void CUserDataBlock::RevertChange() {
    // A keyed SET changes words in place; the block keeps its size.
    unsigned char* block = GetFileBlock();
    // When the block's size has changed, its bytes are left as they are; only the added strings
    // are removed.
    if (block != nullptr && GetFileBlockSize() == m_blockBefore.size()) {
        std::memcpy(block, m_blockBefore.data(), m_blockBefore.size());
    }
    CStringTable* strings = Strings();
    for (uint32_t key : m_textsAdded) {
        if (strings != nullptr) {
            strings->Remove(key);
        }
    }
    EndChange();
}

void CUserDataBlock::EndChange() {
    m_bChanging = false;
    m_blockBefore.clear();
    m_textsAdded.clear();
}

std::string CUserDataBlock::TextOf(uint32_t textKey) {
    CStringTable* strings = Strings();
    unsigned char* bytes = nullptr;
    uint32_t length = 0;
    // Key 0 returns before any lookup, as does a missing string table, a key the table lacks, or a
    // null text pointer.
    if (textKey == 0 || strings == nullptr || !strings->GetStringPtrByKey(textKey, &bytes, &length) ||
        bytes == nullptr) {
        return std::string();
    }
    return std::string(reinterpret_cast<const char*>(bytes), length);
}

uint32_t CUserDataBlock::StoreText(const char* text, uint32_t length, bool* ok) {
    *ok = true;
    // An empty text is not an error: *ok stays true and no string is stored.
    if (text == nullptr || length == 0) {
        return 0;
    }
    CStringTable* strings = Strings();
    // Only keys that raised the count are recorded, so RevertChange never removes a string that an
    // unchanged record shares.
    const uint32_t held = strings != nullptr ? strings->GetStringCount() : 0;
    const uint32_t key = strings != nullptr ? strings->AddString(text, length, DATA_KEY_NEXT) : 0;
    if (key != 0 && m_bChanging && strings->GetStringCount() > held) {
        // A new string, not one shared with an equal text.
        m_textsAdded.push_back(key);
    }
    if (key == 0) {
        AppLog::instance()->logFormatted(APPLOG_ERROR, "[%s::StoreText] Cannot store a text of %u bytes", m_szName,
                                         length);
        *ok = false;
    }
    return key;
}

void CUserDataBlock::AnswerCopy(uint32_t* type, intptr_t* value, uint32_t* length, const std::string& text) {
    // The answer's length is the full text.size(), embedded zero bytes included.
    answerText(type, value, length, CServer::TextAnswer(text), text.size());
}
