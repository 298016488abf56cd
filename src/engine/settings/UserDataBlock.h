// The base of the blocks that live in the user data file and share its
// string table, lock and save (see CUserExtension): the engine property
// table and the SNMP manager table. Without an owner (a stand-alone table,
// e.g. read early at start-up) there is no lock, no string table and no
// save.
//
// Thread safety: Lock/Unlock take the owner's recursive user-data lock,
// which guards the records, the strings and the save.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/server/EngineKey.h"
#include "foundation/BlockChange.h"
#include "foundation/DataHeader.h"
#include "foundation/StringTable.h"

class CServer;
class CStringTable;
class CUserExtension;

class CUserDataBlock : public CDataHeader {
public:
    // `name` prefixes the block's log lines ("[name::StoreText] ...").
    explicit CUserDataBlock(const char* name) : m_szName(name), m_pOwner(nullptr) {}

    // The user data this table belongs to (null: a stand-alone table).
    void SetOwner(CUserExtension* owner) { m_pOwner = owner; }

    // The string keys that the table's records hold: the strings a save of
    // the user file must keep (CDataHeader::CollectTextKeys). Every table of
    // the user file names texts.
    void CollectTextKeys(std::vector<uint32_t>& keys) override = 0;

protected:
    CServer* Server() const;
    CStringTable* Strings() const;
    void Lock();
    void Unlock();
    // Saves the user file (through the owner); a failure is logged there.
    // FALSE when the file could not be written; TRUE without an owner.
    BOOL Save();

    // A change that must reach the file or be taken back, made under the
    // lock: BeginChange keeps the block's bytes and notes the strings that
    // StoreText adds from then on; SaveChange saves, and when the save fails
    // after the change altered the block or stored a string, puts the
    // bytes back and removes those strings (KeyedSetResult::Failed), so the
    // table holds what the file holds. RevertChange takes the change back
    // without saving; EndChange keeps it unsaved. The change ends with any
    // of the three.
    void BeginChange();
    KeyedSetResult SaveChange();
    void RevertChange();
    void EndChange();

    // The text of a string key; empty for 0 or a key the table lacks.
    std::string TextOf(uint32_t textKey);
    // Stores text as a new string; 0 for an empty text. On failure *ok
    // becomes false and an ERROR is logged.
    uint32_t StoreText(const char* text, uint32_t length, bool* ok);
    // The string of a key as stored, to be put back after a save dropped it
    // (no bytes without an owner).
    KeptString KeepText(uint32_t textKey);
    // Puts a kept string back during a change (CStringTable::PutBack) and
    // gives the key to name it by; on failure *ok becomes false and an
    // ERROR is logged.
    uint32_t PutBackText(const KeptString& kept, bool* ok);

    CUserExtension* owner() const { return m_pOwner; }

    // Answers a copy of text, kept in the calling thread's answer storage
    // (CServer::TextAnswer), so it stays valid after the lock is released.
    static void AnswerCopy(uint32_t* type, intptr_t* value, uint32_t* length, const std::string& text);

private:
    const char* m_szName;
    CUserExtension* m_pOwner;
    // The change in progress (under the lock).
    CBlockChange m_change;
};
