// A change to one table's packed block, and to the string table its
// records name texts in, that must reach the table's file or be taken
// back: Begin keeps the block's bytes, AddString stores texts and notes the
// strings that are new (a text equal to one held shares its key and is not
// noted), and Finish, told whether the file was saved, keeps the change or,
// when the save failed after the change altered the block or stored a
// string, puts the bytes back and removes those strings, so the table holds
// what its file holds.
//
// The change alters words of the block in place (its size stays); a block
// of another size at Finish is left as it is, and so are the strings the
// change added, since its records may name them.
//
// Thread safety: none inside; the table's owner holds the table's lock from
// Begin to the end of the change.
#pragma once

#include <cstdint>
#include <vector>

class CDataHeader;
class CStringTable;
struct KeptString;

class CBlockChange {
public:
    // Starts a change of block (strings: its string table, or null).
    void Begin(CDataHeader& block, CStringTable* strings);
    bool IsActive() const { return m_pBlock != nullptr; }
    // strings.AddString(text, length, DATA_KEY_NEXT); during a change a new
    // string is noted.
    uint32_t AddString(CStringTable& strings, const char* text, uint32_t length);
    // strings.PutBack(kept); a string stored again is noted as new.
    uint32_t PutBack(CStringTable& strings, const KeptString& kept);
    // Whether the change altered the block or stored a string.
    bool Changed() const;
    // Ends the change: kept when saved or when nothing of it can be lost
    // (true), else taken back (false).
    bool Finish(bool saved);
    // Ends the change and takes it back: the block's bytes, and with them
    // the strings the change added. A block whose size changed cannot be put
    // back; it keeps its bytes, and the strings stay, since its records may
    // name them.
    void Revert();
    // Ends the change and keeps it unsaved.
    void End();

private:
    // Notes key as a new string when the table holds more strings than
    // `held` (the count before it was stored).
    uint32_t Noted(CStringTable& strings, uint32_t held, uint32_t key);

    CDataHeader* m_pBlock = nullptr;
    CStringTable* m_pStrings = nullptr;
    std::vector<unsigned char> m_before;
    std::vector<uint32_t> m_added;
};
