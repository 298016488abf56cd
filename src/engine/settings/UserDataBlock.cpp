/*
 * Gives the user-data tables access to the CUserExtension that owns them. The server, string
 * table, lock and save come from the owner when one is set; without one, each gives nothing, or
 * success for the save. The text helpers read and add strings through that table, and strings
 * added during a change are noted in m_change so that SaveChange can take them out again.
 */
#include "engine/settings/UserDataBlock.h"

#include "engine/server/EngineKey.h"
#include "engine/server/Server.h"
#include "engine/settings/UserExtension.h"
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

BOOL CUserDataBlock::Save() { return m_pOwner != nullptr ? m_pOwner->Update() : TRUE; }

void CUserDataBlock::BeginChange() { m_change.Begin(*this, Strings()); }

// Finish is given the save's outcome and decides whether the change's bytes and strings are put
// back; the result is Done only when Finish reports success.
KeyedSetResult CUserDataBlock::SaveChange() {
    return m_change.Finish(Save() != FALSE) ? KeyedSetResult::Done : KeyedSetResult::Failed;
}

void CUserDataBlock::RevertChange() { m_change.Revert(); }

void CUserDataBlock::EndChange() { m_change.End(); }

std::string CUserDataBlock::TextOf(uint32_t textKey) {
    CStringTable* strings = Strings();
    unsigned char* bytes = nullptr;
    uint32_t length = 0;
    if (textKey == 0 || strings == nullptr || !strings->GetStringPtrByKey(textKey, &bytes, &length) ||
        bytes == nullptr) {
        return std::string();
    }
    // The stored bytes are copied with their stored length, so the returned text stays valid after
    // the lock is released.
    return std::string(reinterpret_cast<const char*>(bytes), length);
}

uint32_t CUserDataBlock::StoreText(const char* text, uint32_t length, bool* ok) {
    *ok = true;
    if (text == nullptr || length == 0) {
        return 0;
    }
    CStringTable* strings = Strings();
    // Without a string table (no owner) the key stays 0, so every non-empty text fails here and is
    // logged.
    const uint32_t key = strings != nullptr ? m_change.AddString(*strings, text, length) : 0;
    if (key == 0) {
        AppLog::instance()->logFormatted(APPLOG_ERROR, "[%s::StoreText] Cannot store a text of %u bytes", m_szName,
                                         length);
        *ok = false;
    }
    return key;
}

KeptString CUserDataBlock::KeepText(uint32_t textKey) {
    CStringTable* strings = Strings();
    if (strings == nullptr) {
        KeptString kept;
        kept.key = textKey;
        return kept;
    }
    return strings->Keep(textKey);
}

uint32_t CUserDataBlock::PutBackText(const KeptString& kept, bool* ok) {
    CStringTable* strings = Strings();
    // Without a string table the kept key is handed back unchanged; a kept key of 0 stands for no
    // text, so a result of 0 then still counts as success.
    const uint32_t key = strings != nullptr ? m_change.PutBack(*strings, kept) : kept.key;
    *ok = key != 0 || kept.key == 0;
    if (!*ok) {
        AppLog::instance()->logFormatted(APPLOG_ERROR, "[%s::PutBackText] Cannot store a text of %u bytes again",
                                         m_szName, static_cast<unsigned>(kept.bytes.size()));
    }
    return key;
}

void CUserDataBlock::AnswerCopy(uint32_t* type, intptr_t* value, uint32_t* length, const std::string& text) {
    answerText(type, value, length, CServer::TextAnswer(text), text.size());
}
