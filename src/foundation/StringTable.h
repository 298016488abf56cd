// The string table of a data file.
//
// CStringTable holds the texts and byte strings of one data file, each
// under a 32-bit key; the records of the file's other tables store only
// these keys. Its block (key STRING_TABLE_KEY in every file) is:
//   StringTable header {DataHeader {20, block key, 20, bytes after the
//   header}, dwCount}, then per string a 16-byte DataHeader {16, key, byte
//   length (a text's characters and its NUL), length rounded up to a
//   multiple of 4}, the bytes, and zero bytes up to the rounded length.
// Strings are compared by length and bytes, so byte strings that hold a NUL
// are told apart from their shorter prefixes. Adding a string that is
// already held (with DATA_KEY_NEXT) returns the key it has, so texts are
// shared; a new string never takes a key the table still holds.
//
// Once read from a file (ReadFileBlock always leaves a block, empty when the
// file has none) the table is packed; before that, strings are kept in a
// list and CreateFileBlock packs them.
//
// The table notes every key AddBytes hands out (a new string's or a shared
// one's) until it next takes strings (TakeStrings): a save that keeps only
// the strings records name (CSavedStrings) keeps these too, since the record
// meant to name such a text may not be in place yet when a save runs.
//
// Thread safety: none inside. Pointers handed out by GetBytePtrByKey and
// GetStringPtrByKey stay valid until the table changes; the table's owner
// guards it and those pointers with its own lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "foundation/IndexedDataHeader.h"

// Block key of the string table in every data file.
const uint32_t STRING_TABLE_KEY = 0x06000000u;

// A string as a table held it, with its key: kept by whoever may have to
// name it again after a save dropped it (CStringTable::PutBack). Empty bytes
// when the table did not hold the key.
struct KeptString {
    uint32_t key = 0;
    std::vector<unsigned char> bytes;
};

typedef struct _tag_StringTable {
    DataHeader header;  // {20, block key, 20, bytes of all strings}
    uint32_t dwCount;   // number of strings
} StringTable;

// A string in list mode: header {20, key, byte length, padded length} and
// the table's own copy of the bytes (padded length bytes, zero padded).
typedef struct _tag_StringTableEntry {
    DataHeader header;
    unsigned char* pyData;
} StringTableEntry;

class CStringTable : public CIndexedDataHeader {
public:
    CStringTable();
    ~CStringTable() override;

    // The number of list-mode strings (0 when packed; the block header's
    // dwCount gives the packed count, GetStringCount() both).
    int GetCount() override;
    // Reads the string block. When the file has none and the table no block
    // either, the table gets an empty block of blockKey (its list strings,
    // if any, packed into it). Always 1: afterwards the table is packed and
    // new keys continue above every key it holds.
    BOOL ReadFileBlock(const char* path, uint32_t blockKey) override;
    // Header, dwCount, then per string its header and its padded bytes; in
    // either direction, never outside the block.
    void Serialize(CDataArchive& archive) override;
    // Packs the list strings, in list order, into a block of blockKey and
    // empties the list; 1. With strings already packed they are kept (list
    // strings are added to them). 0 only when there is no string at all.
    BOOL CreateFileBlock(uint32_t blockKey) override;
    // Refused (0, logged): a string table holds only what AddBytes builds.
    uint32_t Add(DataHeader* record, uint32_t key, BOOL* replaced) override;
    // Removes a string, keeping the block's dwCount.
    BOOL Remove(uint32_t key) override;
    using CDataHeader::Remove;
    // Frees a list record and its bytes.
    void OnRemove(POSITION position) override;
    // A block of records with a 20-byte header, 16-byte string headers and
    // byte lengths within the stored lengths.
    BOOL ValidateFileBlock(const unsigned char* block, uint32_t size, std::string* reason) const override;

    // Stores length bytes and returns their key, or 0 (null bytes, length
    // 0, key 0, an explicit key the list holds, or too large). key
    // DATA_KEY_NEXT: the key of an equal string when one is held, else the
    // next free key. An explicit key that the packed block holds is
    // replaced.
    virtual uint32_t AddBytes(const unsigned char* bytes, uint32_t length, uint32_t key);
    // The text with its NUL.
    virtual uint32_t AddString(const char* text, uint32_t key);
    // The first length bytes of text (which need not be terminated, and may
    // hold NULs), then a NUL.
    virtual uint32_t AddString(const char* text, uint32_t length, uint32_t key);
    // The key of the first string equal to the text and its NUL; 0 if none.
    virtual uint32_t GetKeyByString(const std::string& text);
    // Absent key: 0, *length untouched. Otherwise, when *length is at least
    // the padded length the stored bytes (with their padding) are copied and
    // the result is 1, else nothing is copied and the result is 0; in both
    // cases *length becomes the padded length minus 1.
    virtual BOOL GetStringByKey(uint32_t key, unsigned char* buffer, uint32_t* length);
    // The text (stored bytes without the final NUL); absent key: empty and 0.
    virtual BOOL GetStringByKey(uint32_t key, std::string& text);
    // Pointer to the stored bytes and their length (NUL included).
    virtual BOOL GetBytePtrByKey(uint32_t key, unsigned char** bytes, uint32_t* length);
    // The same with the length less the NUL (a stored length of 0 stays 0).
    virtual BOOL GetStringPtrByKey(uint32_t key, unsigned char** bytes, uint32_t* length);

    // Packed and list strings together.
    uint32_t GetStringCount();

    // The string of key as stored (its bytes with the NUL), to be put back
    // later; key 0 or a key the table lacks keeps no bytes.
    KeptString Keep(uint32_t key);
    // Puts a kept string back so that a record can name it again, and
    // returns the key to name it by: its own key when the table holds these
    // bytes there or does not hold that key at all (a save that dropped it
    // leaves the file as it was before, byte for byte), else the key of
    // equal bytes or a new one (AddBytes). A kept string without bytes gives
    // its key back unchanged (the record named a key the table lacked).
    // 0 when the bytes cannot be stored.
    uint32_t PutBack(const KeptString& kept);

    // Makes into a packed table of those strings of this table whose keys
    // are listed (keys it does not hold are passed over): the same keys and
    // bytes, this table's block key, this table's last key. This table is
    // not changed. For saving only the strings that records refer to.
    void CopyStrings(const std::vector<uint32_t>& keys, CStringTable& into);
    // Takes the packed strings of other (a copy made by CopyStrings) in place
    // of its own strings; its last key stays, so new strings still get keys
    // it never handed out before. other is left with this table's old block.
    // The keys noted as handed out are forgotten.
    void TakeStrings(CStringTable& other);
    // The keys AddBytes handed out since the table last took strings (a
    // removed string's key leaves the set with it).
    const std::set<uint32_t>& GetRecentKeys() const { return m_recent; }
    // A record's texts are put back (the undo of a failed request): the
    // `count` keys it held give way to those `restored`. A held key that is
    // not restored is no longer one handed out for a record to come, so
    // that a save drops its string unless a record names it; nothing else
    // of the request's texts reaches a file.
    void ForgetReplaced(const uint32_t* held, const uint32_t* restored, size_t count);

private:
    // Key of a string of exactly these bytes, block first, then list.
    BOOL FindBytes(const unsigned char* bytes, uint32_t length, uint32_t* key);
    BOOL Lookup(uint32_t key, unsigned char** bytes, uint32_t* length, uint32_t* padded);
    // Puts one string into the packed block and counts it unless it
    // replaced one.
    void PutPacked(const unsigned char* bytes, uint32_t length, uint32_t key);
    // Notes key as handed out; passes it on.
    uint32_t Recent(uint32_t key);

    std::set<uint32_t> m_recent;
};
