/*
 * Copies the cells a manager may write in a mirrored device, under the device list's lock, so that
 * a failed SET can put them back. Take keeps the name, location and region texts and, for each
 * event, the enabled action bits, both delays and both script texts. Restore finds the device
 * again by its key and writes back only what differs. It saves the device file, and if anything
 * fails it reverts the attached table, the event block and any strings it added. Only after a
 * successful save does it announce the changed cells. The free functions map between SNMP index
 * and key for the undo steps.
 */
#include "engine/devices/DeviceRecordCopy.h"

#include <cstring>

#include "engine/devices/DeviceEntryRemote.h"
#include "engine/devices/Devices.h"
#include "foundation/BlockChange.h"
#include "foundation/StringTable.h"

namespace {

// The actions a manager enables: the low half of dwActionFlags (the upper
// half marks the actions that fired, which the engine keeps).
const uint32_t ENABLED_ACTIONS = 0xFFFFu;

// Device-table columns of the texts a manager writes, and event-table
// columns a SET announces.
const uint32_t COLUMN_NAME = 10;
const uint32_t COLUMN_LOCATION = 12;
const uint32_t COLUMN_REGION = 13;
const uint32_t COLUMN_ACTIONS = 7;
const uint32_t COLUMN_COMMAND_DELAY = 18;
const uint32_t COLUMN_SHUTDOWN_DELAY = 19;

// Null both when no device has SNMP index d and when the device there is not a mirrored one.
CDeviceEntryRemote* mirroredAt(CDevices& list, uint32_t d) {
    return dynamic_cast<CDeviceEntryRemote*>(list.FindBySnmpIndex(d));
}

}  // namespace

// ------------------------------------------------------------ texts

bool CDeviceRecordCopy::PutBack(CStringTable& texts, const KeptString& kept, uint32_t& key,
                                std::vector<uint32_t>& added) {
    // Comparing the string count before and after tells whether PutBack stored a new string. Only
    // such keys go to `added`, so a rollback never removes a string that other records already
    // name. Key 0 counts as failure only when the kept text has bytes.
    const uint32_t strings = texts.GetStringCount();
    key = texts.PutBack(kept);
    if (key == 0 && !kept.bytes.empty()) {
        return false;
    }
    if (texts.GetStringCount() > strings) {
        added.push_back(key);
    }
    return true;
}

// ------------------------------------------------------------ copy

bool CDeviceRecordCopy::NameOf(CDevices& list, uint32_t d, uint32_t subKey, uint32_t column, RecordName& name) {
    // Checked before the lock because it depends only on the cell. An ignored cell writes nothing,
    // so no record is named and no copy is taken.
    if (CDeviceEntryRemote::IgnoresSet(subKey, column)) {
        return false;
    }
    ScopedLock<Mutex> guard(list.GetLock());
    const CDeviceEntryRemote* device = mirroredAt(list, d);
    if (device == nullptr) {
        return false;
    }
    name.owner = &list;
    name.id = device->GetKey();
    return true;
}

std::unique_ptr<CDeviceRecordCopy> CDeviceRecordCopy::Take(CDevices& list, uint32_t d) {
    ScopedLock<Mutex> guard(list.GetLock());
    CDeviceEntryRemote* device = mirroredAt(list, d);
    if (device == nullptr) {
        return nullptr;
    }
    std::unique_ptr<CDeviceRecordCopy> copy(new CDeviceRecordCopy(list, device->GetKey()));
    CStringTable& texts = list.GetDynamic();
    const DeviceAttachedEntry& record = device->GetAttachProps();
    copy->m_name = texts.Keep(record.dwNameKey);
    copy->m_location = texts.Keep(record.dwLocationKey);
    copy->m_region = texts.Keep(record.dwRegionKey);
    CDeviceDataRemoteEvt& events = device->GetEvents();
    for (int i = 0; i < events.GetCount(); ++i) {
        const RemoteEventEntry* event = events.GetEvent(i);
        if (event == nullptr) {
            continue;  // a record a SET leaves alone
        }
        KeptEvent kept;
        kept.key = event->header.dwKey;
        kept.actions = event->dwActionFlags & ENABLED_ACTIONS;
        kept.commandDelay = event->dwExecCmdDelay;
        kept.shutdownDelay = event->dwOSDelay;
        for (int script = 0; script < 2; ++script) {
            kept.scripts[script] = texts.Keep(event->dwExecCmdKey[script]);
        }
        copy->m_events.push_back(std::move(kept));
    }
    return copy;
}

// ------------------------------------------------------------ restore

bool CDeviceRecordCopy::Restore() {
    // Looked up by key, not SNMP index, because the index shifts when earlier devices go between
    // the copy and the restore.
    ScopedLock<Mutex> guard(m_list.GetLock());
    CDeviceEntryRemote* device = dynamic_cast<CDeviceEntryRemote*>(m_list.FindAttached(m_key));
    if (device == nullptr) {
        return false;
    }
    CStringTable& texts = m_list.GetDynamic();
    CDeviceDataRemoteEvt& events = device->GetEvents();
    DeviceAttachedEntry& record = device->GetAttachProps();
    // The record's fields are edited in place below, so this copy is what takeBack restores them
    // from.
    const DeviceAttachedEntry before = record;
    // The save writes the device's record into the attached table and its
    // events' block as it is: both are put back, with the strings added
    // here, when it fails.
    CBlockChange attached;
    // Both blocks start recording before the first edit, so Revert can undo every write made here,
    // including those done by a failed save.
    attached.Begin(m_list.GetAttachedTable(), nullptr);
    CBlockChange eventBlock;
    eventBlock.Begin(events, nullptr);
    std::vector<uint32_t> added;
    // Shared by every failure path. It undoes the record, both blocks and the newly stored
    // strings, then yields false for the caller to return.
    const auto takeBack = [&]() {
        record = before;
        attached.Revert();
        eventBlock.Revert();
        for (uint32_t key : added) {
            texts.Remove(key);
        }
        return false;
    };

    struct TextField {
        uint32_t column;
        uint32_t* field;
        const KeptString* kept;
    };
    const TextField fields[] = {{COLUMN_NAME, &record.dwNameKey, &m_name},
                                {COLUMN_LOCATION, &record.dwLocationKey, &m_location},
                                {COLUMN_REGION, &record.dwRegionKey, &m_region}};
    std::vector<uint32_t> textColumns;
    for (const TextField& text : fields) {
        uint32_t key = 0;
        if (!PutBack(texts, *text.kept, key, added)) {
            return takeBack();
        }
        // PutBack reuses the original key when it is free. An unchanged text therefore gives an
        // equal key, and its column is neither rewritten nor announced.
        if (*text.field != key) {
            *text.field = key;
            textColumns.push_back(text.column);
        }
    }

    struct EventCell {
        uint32_t column;
        uint32_t row;
        uint32_t value;
    };
    std::vector<EventCell> eventCells;
    bool eventsChanged = false;
    for (const KeptEvent& kept : m_events) {
        uint32_t scriptKeys[2] = {0, 0};
        for (int script = 0; script < 2; ++script) {
            if (!PutBack(texts, kept.scripts[script], scriptKeys[script], added)) {
                return takeBack();
            }
        }
        RemoteEventEntry* event = nullptr;
        uint32_t row = 0;  // the event's row in the event table
        // Events are matched by key, not by position. The row is 1-based: the third event gives
        // row 3.
        for (int i = 0; i < events.GetCount() && event == nullptr; ++i) {
            RemoteEventEntry* candidate = events.GetEvent(i);
            if (candidate != nullptr && candidate->header.dwKey == kept.key) {
                event = candidate;
                row = static_cast<uint32_t>(i) + 1;
            }
        }
        // A missing event fails the whole restore, and takeBack removes any strings already added.
        if (event == nullptr) {
            return takeBack();
        }
        // Fired marks in the high half are kept from the live word. For example, stored 0x00030005
        // and kept 0x0001 give 0x00030001.
        const uint32_t actions = (event->dwActionFlags & ~ENABLED_ACTIONS) | kept.actions;
        // The announced action value is only the enabled bits, matching what a SET of column 7
        // carries.
        const EventCell words[] = {{COLUMN_ACTIONS, row, kept.actions},
                                   {COLUMN_COMMAND_DELAY, row, kept.commandDelay},
                                   {COLUMN_SHUTDOWN_DELAY, row, kept.shutdownDelay}};
        uint32_t* const stored[] = {&event->dwActionFlags, &event->dwExecCmdDelay, &event->dwOSDelay};
        const uint32_t wanted[] = {actions, kept.commandDelay, kept.shutdownDelay};
        for (size_t word = 0; word < 3; ++word) {
            if (*stored[word] != wanted[word]) {
                *stored[word] = wanted[word];
                eventCells.push_back(words[word]);
            }
        }
        // Script changes mark the block as changed and force a save, but no cell is announced for
        // them.
        for (int script = 0; script < 2; ++script) {
            if (event->dwExecCmdKey[script] != scriptKeys[script]) {
                event->dwExecCmdKey[script] = scriptKeys[script];
                eventsChanged = true;
            }
        }
    }

    // With nothing different and no string added, the blocks are closed without a save, and the
    // call still succeeds.
    if (textColumns.empty() && eventCells.empty() && !eventsChanged && added.empty()) {
        attached.End();
        eventBlock.End();
        return true;
    }
    // The save covers the device file. Its failure is undone like any other failure.
    if (!m_list.Update()) {
        return takeBack();
    }
    attached.End();
    eventBlock.End();
    // The consoles hear of what came back as they hear of a SET.
    for (uint32_t column : textColumns) {
        // The text is read back through a GET so that consoles receive exactly what a GET would
        // answer. A column that does not come back as an octet string is not announced.
        uint32_t type = KEYED_OCTET_STRING;
        KeyedSlot value = 0;
        uint32_t length = 0;
        if (device->SnmpGetDeviceData(column, &type, &value, &length) && type == KEYED_OCTET_STRING) {
            device->NotifyTextColumn(column, EngineKey::textOf(value), length);
        }
    }
    for (const EventCell& cell : eventCells) {
        events.NotifyCell(cell.column, cell.row, cell.value);
    }
    return true;
}

// ------------------------------------------------------------ look-ups

uint32_t DeviceKeyAt(CDevices& list, uint32_t d) {
    ScopedLock<Mutex> guard(list.GetLock());
    // Any device counts here, local or mirrored.
    const CDeviceEntry* device = list.FindBySnmpIndex(d);
    return device != nullptr ? device->GetKey() : 0;
}

uint32_t DeviceIndexOf(CDevices& list, uint32_t key) {
    ScopedLock<Mutex> guard(list.GetLock());
    // Key 0 never matches. A device that is found but not registered also gives 0.
    const CDeviceEntry* device = key != 0 ? list.FindAttached(key) : nullptr;
    return device != nullptr && device->IsRegistered() ? device->GetSnmpIndex() : 0;
}

bool DeviceIgnoresSet(CDevices& list, uint32_t d, uint32_t subKey, uint32_t column) {
    ScopedLock<Mutex> guard(list.GetLock());
    if (list.FindBySnmpIndex(d) == nullptr) {
        return true;  // the list answers Done and writes nothing
    }
    // A local device never ignores a SET. A mirrored one ignores every cell except its own.
    return mirroredAt(list, d) != nullptr && CDeviceEntryRemote::IgnoresSet(subKey, column);
}
