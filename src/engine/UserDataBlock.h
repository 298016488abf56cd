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

#include "foundation/DataHeader.h"

class CServer;
class CStringTable;
class CUserExtension;

class CUserDataBlock : public CDataHeader {
public:
    // `name` prefixes the block's log lines ("[name::StoreText] ...").
    explicit CUserDataBlock(const char* name) : m_szName(name), m_pOwner(nullptr) {}

    // The user data this table belongs to (null: a stand-alone table).
    void SetOwner(CUserExtension* owner) { m_pOwner = owner; }

    // Appends the string keys that the table's records hold (0 and keys the
    // string table lacks included; the caller passes them over): the strings
    // a save of the user file must keep.
    virtual void CollectTextKeys(std::vector<uint32_t>& keys) = 0;

protected:
    CServer* Server() const;
    CStringTable* Strings() const;
    void Lock();
    void Unlock();
    // Saves the user file (through the owner); a failure is logged there.
    void Save();

    // The text of a string key; empty for 0 or a key the table lacks.
    std::string TextOf(uint32_t textKey);
    // Stores text as a new string; 0 for an empty text. On failure *ok
    // becomes false and an ERROR is logged.
    uint32_t StoreText(const char* text, uint32_t length, bool* ok);

    CUserExtension* owner() const { return m_pOwner; }

    // Answers a copy of text, kept in the calling thread's answer storage
    // (CServer::TextAnswer), so it stays valid after the lock is released.
    static void AnswerCopy(uint32_t* type, intptr_t* value, uint32_t* length, const std::string& text);

private:
    const char* m_szName;
    CUserExtension* m_pOwner;
};
