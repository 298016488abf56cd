// The 32-bit engine key that addresses every value the engine serves to the
// MIB, and the value triple that carries it.
//
// Key: bits 24-31 class byte (scalars: 0x82 control, 0x83 alarm, 0x85 value,
// 0x87 load group, 0 engine properties; table cells: one value per table),
// bits 16-23 the group the server dispatches on, bits 8-15 the column of a
// table cell, bits 0-7 the row of a cell or the scalar id.
//
// Value triple: type (an SMI tag: 2 INTEGER, 4 OCTET STRING, 64 IpAddress),
// a pointer-sized value slot (the 32-bit integer or address itself, or a
// pointer to engine-owned text), and the length (4, or the text's bytes).
#pragma once

#include <cstdint>
#include <cstring>

typedef intptr_t KeyedSlot;

enum KeyedType : uint32_t {
    KEYED_INTEGER = 2,
    KEYED_OCTET_STRING = 4,
    KEYED_IPADDRESS = 64,
};

// What a keyed SET answers. Every refusal leaves the engine as it was, so a
// GET afterwards shows the old value, as a restart would.
enum class KeyedSetResult {
    Done,         // applied, or ignored as the key's owner ignores values it does not take
    WrongValue,   // a value the key can never take
    WrongLength,  // a value longer than the key can take
    Failed,       // the change could not be made or kept: a lock not had, a failed save
    NotUndone,    // the change failed partway, and what it had made could not be put back
};

namespace EngineKey {

inline uint32_t classByte(uint32_t key) { return key >> 24; }
inline uint32_t group(uint32_t key) { return (key >> 16) & 0xFF; }
inline uint32_t column(uint32_t key) { return (key >> 8) & 0xFF; }
inline uint32_t row(uint32_t key) { return key & 0xFF; }
inline uint32_t make(uint32_t classByte, uint32_t group, uint32_t column, uint32_t row) {
    return (classByte & 0xFF) << 24 | (group & 0xFF) << 16 | (column & 0xFF) << 8 | (row & 0xFF);
}

// The integer a slot holds.
inline int32_t integerOf(KeyedSlot slot) { return static_cast<int32_t>(static_cast<uint32_t>(slot)); }
inline KeyedSlot slotOf(int32_t value) { return static_cast<KeyedSlot>(static_cast<uint32_t>(value)); }
inline KeyedSlot slotOf(const char* text) { return reinterpret_cast<KeyedSlot>(text); }
inline const char* textOf(KeyedSlot slot) { return reinterpret_cast<const char*>(slot); }

}  // namespace EngineKey

// Fills a value triple with an INTEGER.
inline void answerInteger(uint32_t* type, KeyedSlot* value, uint32_t* length, int32_t number) {
    *type = KEYED_INTEGER;
    *value = EngineKey::slotOf(number);
    *length = 4;
}

// Fills a value triple with text that stays valid after the call (a
// literal, or engine-owned storage such as CServer::TextAnswer's).
inline void answerText(uint32_t* type, KeyedSlot* value, uint32_t* length, const char* text, size_t size) {
    *type = KEYED_OCTET_STRING;
    *value = EngineKey::slotOf(text);
    *length = static_cast<uint32_t>(size);
}

// The integer of an INTEGER or IpAddress SET; false for any other value.
inline bool integerValue(uint32_t type, const void* value, uint32_t length, int32_t* number) {
    if ((type != KEYED_INTEGER && type != KEYED_IPADDRESS) || value == nullptr || length < 4) {
        return false;
    }
    std::memcpy(number, value, sizeof(*number));
    return true;
}
