// A copy of one engine record as it is stored, taken just before a manager's
// SET request first writes to it, so that a request that fails can put the
// record back as it was rather than SET back what a GET answered (a GET may
// answer a default, a derived value or a cut text, and a SET may have effects
// beyond its value).
//
// The copy is taken under the owner's lock, which is released at once:
// nothing is held between the write and a later restore.
#pragma once

#include <cstdint>

// One record: its owner (the collection that holds it) and an id that stays
// with the record while a request runs (a device's key, a console's
// address, a row's identity). Two names are the same record when both are
// equal.
struct RecordName {
    const void* owner = nullptr;
    uint64_t id = 0;
    bool operator==(const RecordName& other) const { return owner == other.owner && id == other.id; }
};

class CRecordCopy {
public:
    virtual ~CRecordCopy() = default;
    // Writes back, through the owner, what a manager's SET can write in the
    // record, and nothing the engine keeps for itself (dirty marks, states,
    // a row's status): saved, and announced to the consoles, as any change
    // is. False when the record is gone, another record stands in its
    // place, or the save failed.
    virtual bool Restore() = 0;
};
