// The copy of a mirrored device as stored, taken before a manager's SET
// request first writes to it, so that a request that fails puts the device
// back as it was (see RecordCopy.h): what a manager can write in it, and
// nothing else. That is, of its attached record, the name, location and
// region (device-table columns 10, 12, 13) with their texts; of each of
// its events (by event key), the enabled actions (the low 16 bits of
// dwActionFlags, column 7), the set and clear scripts with their texts
// (8, 9) and the two delays (18, 19). The device's state flags, the fired
// marks of its actions and the in-alarm bits of its events stay as the
// engine keeps them meanwhile.
//
// A device is found again by its key, which stays with it while the
// devices before it go (its SNMP index does not). A text is put back under
// the key it had, when that key is free (a save drops a string that no
// record names): the device file then comes back byte for byte.
//
// Also the look-ups the device tables' undo steps need: a device's key
// from its SNMP index and back, and whether a device ignores a SET of a
// cell (then nothing is written, and nothing is to be put back).
//
// Thread safety: each call takes the device list's lock and releases it
// before it returns; nothing is held between the copy and the restore.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/server/RecordCopy.h"
#include "foundation/StringTable.h"

class CDevices;
class CStringTable;

class CDeviceRecordCopy : public CRecordCopy {
public:
    // The record a SET of cell (subKey, column) of the device with SNMP
    // index d writes: that of the mirrored device there (its list and its
    // key). False when no mirrored device has that index, or when it
    // ignores a SET of that cell.
    static bool NameOf(CDevices& list, uint32_t d, uint32_t subKey, uint32_t column, RecordName& name);
    // The copy of the mirrored device with SNMP index d; null when there
    // is none.
    static std::unique_ptr<CDeviceRecordCopy> Take(CDevices& list, uint32_t d);

    // Writes back what differs from the copy, saves the device file and
    // announces the cells a SET announces (device columns 10, 12, 13 with
    // the text a GET answers, event columns 7, 18, 19). Nothing differs:
    // true, nothing saved. False when the device is gone, one of its
    // events is gone, or a text or the save failed; the device is then
    // left as it was before the call.
    bool Restore() override;

    uint32_t GetKey() const { return m_key; }

private:
    struct KeptEvent {
        uint32_t key = 0;
        uint32_t actions = 0;  // the enabled actions (low 16 bits)
        uint32_t commandDelay = 0;
        uint32_t shutdownDelay = 0;
        KeptString scripts[2];
    };

    CDeviceRecordCopy(CDevices& list, uint32_t key) : m_list(list), m_key(key) {}

    // Stores a kept text again (CStringTable::PutBack) and gives the key to
    // name it by; the key of a string added goes to `added`. False when the
    // string could not be stored.
    static bool PutBack(CStringTable& texts, const KeptString& kept, uint32_t& key, std::vector<uint32_t>& added);

    CDevices& m_list;
    const uint32_t m_key;
    KeptString m_name;
    KeptString m_location;
    KeptString m_region;
    std::vector<KeptEvent> m_events;
};

// The key of the registered device with SNMP index d; 0 when there is none.
uint32_t DeviceKeyAt(CDevices& list, uint32_t d);
// The SNMP index of the registered device with that key; 0 when there is
// none.
uint32_t DeviceIndexOf(CDevices& list, uint32_t key);
// Whether the device with SNMP index d accepts a SET of cell (subKey,
// column) and ignores it (a mirrored device's cells but its own).
bool DeviceIgnoresSet(CDevices& list, uint32_t d, uint32_t subKey, uint32_t column);
