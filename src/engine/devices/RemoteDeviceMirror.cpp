/*
 * Forwards the remote-engine model's calls about mirrored devices to the CDevices list. Each
 * device is addressed by the engine's SNMP index and its device number, packed into one list
 * position by positionOf. Calls on a whole engine (Add, RemoveRemote, RelocateRemote,
 * FetchMissingEvents, RemoteIdentities) pass straight through without taking the list lock here.
 * Calls on one device take the list lock for both the lookup and the call, because entry pointers
 * are valid only under it. With no list set, every call does nothing and answers false, 0 or
 * empty, except RelocateDevices, which answers true.
 */
#include "engine/devices/RemoteDeviceMirror.h"

#include <cstring>

#include "engine/devices/DeviceEntry.h"
#include "engine/devices/DeviceEntryRemote.h"
#include "engine/devices/Devices.h"
#include "engine/remote/RemoteAgentEntry.h"
#include "foundation/Mutex.h"

namespace {

// The position of a mirrored device in the device list: the engine's SNMP
// index in the upper half, the device number in the lower.
uint32_t positionOf(uint32_t snmpIndex, uint32_t d) { return snmpIndex << 16 | (d & 0xFFFFu); }

}  // namespace

namespace {

// The mirrored device at position, or null. REQUIRES the list lock.
CDeviceEntryRemote* remoteAt(CDevices* devices, uint32_t snmpIndex, uint32_t d) {
    // The dynamic_cast keeps this to mirrored devices: an entry at the position that is not a
    // CDeviceEntryRemote counts as absent, so the alarm calls below reach only remote entries. For
    // example, snmpIndex 2 and d 3 give position 0x00020003.
    return devices != nullptr ? dynamic_cast<CDeviceEntryRemote*>(devices->Find(positionOf(snmpIndex, d))) : nullptr;
}

}  // namespace

void CDevicesRemoteMirror::AddDevices(CRemoteAgentEntry* entry, uint32_t snmpIndex) {
    if (m_pDevices != nullptr && entry != nullptr) {
        // The engine's SNMP index serves as its engine number, which makes up the high 16 bits of
        // every position of its devices.
        m_pDevices->Add(entry, snmpIndex);
    }
}

void CDevicesRemoteMirror::RemoveDevices(uint32_t snmpIndex) {
    if (m_pDevices != nullptr) {
        m_pDevices->RemoveRemote(snmpIndex);
    }
}

bool CDevicesRemoteMirror::RelocateDevices(CRemoteAgentEntry* entry) {
    if (m_pDevices == nullptr || entry == nullptr) {
        // With no list or no engine there is nothing to relocate, so the caller sees success
        // rather than a failed save.
        return true;
    }
    // Answers whether the device file was written. When the save failed or was held back, the
    // devices keep the new name in memory, the save is owed, and the answer is false.
    return m_pDevices->RelocateRemote(entry->GetSnmpIndex(), entry->GetServerName().c_str()) != FALSE;
}

void CDevicesRemoteMirror::FetchMissingEvents(uint32_t snmpIndex) {
    if (m_pDevices != nullptr) {
        m_pDevices->FetchMissingEvents(snmpIndex);
    }
}

// Counts every device in the list, local and remote alike, not just those of one engine.
int CDevicesRemoteMirror::DeviceCount() { return m_pDevices != nullptr ? m_pDevices->GetCount() : 0; }

std::vector<std::pair<uint32_t, RemoteAgentDeviceData>> CDevicesRemoteMirror::RestoredDevices(uint32_t snmpIndex) {
    if (m_pDevices == nullptr) {
        return {};
    }
    // Each pair holds a device's SNMP index on the engine and its identity from its attached
    // record, in list order.
    return m_pDevices->RemoteIdentities(snmpIndex);
}

bool CDevicesRemoteMirror::HasDevice(uint32_t snmpIndex, uint32_t d) {
    if (m_pDevices == nullptr) {
        return false;
    }
    // The lock spans both the lookup and the null check, since the entry could be deleted as soon
    // as it is released.
    ScopedLock<Mutex> guard(m_pDevices->GetLock());
    return remoteAt(m_pDevices, snmpIndex, d) != nullptr;
}

uint32_t CDevicesRemoteMirror::DeviceKey(uint32_t snmpIndex, uint32_t d) {
    if (m_pDevices == nullptr) {
        return 0;
    }
    ScopedLock<Mutex> guard(m_pDevices->GetLock());
    // A plain Find, so any entry at that position answers, not only a mirrored one. An answer of 0
    // also stands for no device there.
    CDeviceEntry* device = m_pDevices->Find(positionOf(snmpIndex, d));
    return device != nullptr ? device->GetKey() : 0;
}

uint32_t CDevicesRemoteMirror::DeviceSnmpIndex(uint32_t snmpIndex, uint32_t d) {
    if (m_pDevices == nullptr) {
        return 0;
    }
    ScopedLock<Mutex> guard(m_pDevices->GetLock());
    CDeviceEntry* device = m_pDevices->Find(positionOf(snmpIndex, d));
    // The device's row in the local MIB device tables, which moves down when an earlier registered
    // device is deleted. An answer of 0 means no device there.
    return device != nullptr ? device->GetSnmpIndex() : 0;
}

void CDevicesRemoteMirror::AddAlarm(uint32_t snmpIndex, uint32_t d, uint32_t id, const char* description,
                                    uint32_t code) {
    if (m_pDevices == nullptr) {
        return;
    }
    ScopedLock<Mutex> guard(m_pDevices->GetLock());
    CDeviceEntryRemote* device = remoteAt(m_pDevices, snmpIndex, d);
    if (device != nullptr) {
        // A null description is stored as an empty text.
        device->AddAlarm(id, description != nullptr ? description : "", code);
    }
}

void CDevicesRemoteMirror::RemoveAlarm(uint32_t snmpIndex, uint32_t d, uint32_t id) {
    if (m_pDevices == nullptr) {
        return;
    }
    ScopedLock<Mutex> guard(m_pDevices->GetLock());
    CDeviceEntryRemote* device = remoteAt(m_pDevices, snmpIndex, d);
    if (device != nullptr) {
        device->RemoveAlarm(id);
    }
}

bool CDevicesRemoteMirror::IsAlarm(uint32_t snmpIndex, uint32_t d, uint32_t id) {
    if (m_pDevices == nullptr) {
        return false;
    }
    ScopedLock<Mutex> guard(m_pDevices->GetLock());
    CDeviceEntryRemote* device = remoteAt(m_pDevices, snmpIndex, d);
    return device != nullptr && device->IsAlarm(id);
}

std::vector<uint32_t> CDevicesRemoteMirror::AlarmIds(uint32_t snmpIndex, uint32_t d) {
    std::vector<uint32_t> ids;
    if (m_pDevices == nullptr) {
        return ids;
    }
    ScopedLock<Mutex> guard(m_pDevices->GetLock());
    CDeviceEntryRemote* device = remoteAt(m_pDevices, snmpIndex, d);
    if (device != nullptr) {
        // The ids come back in the order the device keeps its alarms.
        for (const RemoteAlarmEntry& alarm : device->GetAlarms()) {
            ids.push_back(alarm.nAlarmId);
        }
    }
    return ids;
}

void CDevicesRemoteMirror::RemoveAllAlarms(uint32_t snmpIndex, uint32_t d, bool keepConfiguration) {
    if (m_pDevices == nullptr) {
        return;
    }
    ScopedLock<Mutex> guard(m_pDevices->GetLock());
    CDeviceEntryRemote* device = remoteAt(m_pDevices, snmpIndex, d);
    if (device != nullptr) {
        // The bool is turned into the BOOL 1 or 0 that the entry takes.
        device->RemoveAllAlarms(keepConfiguration ? 1 : 0);
    }
}

bool CDevicesRemoteMirror::IsInAlarm(uint32_t snmpIndex, uint32_t d) {
    if (m_pDevices == nullptr) {
        return false;
    }
    ScopedLock<Mutex> guard(m_pDevices->GetLock());
    CDeviceEntryRemote* device = remoteAt(m_pDevices, snmpIndex, d);
    return device != nullptr && device->IsInAlarm();
}

uint32_t CDevicesRemoteMirror::GetAlarmStatus(uint32_t snmpIndex, uint32_t d) {
    if (m_pDevices == nullptr) {
        return 0;
    }
    ScopedLock<Mutex> guard(m_pDevices->GetLock());
    CDeviceEntry* device = m_pDevices->Find(positionOf(snmpIndex, d));
    return device != nullptr ? device->GetAlarmStatus() : 0;
}

void CDevicesRemoteMirror::EnableDevice(uint32_t snmpIndex, uint32_t d) {
    if (m_pDevices == nullptr) {
        return;
    }
    ScopedLock<Mutex> guard(m_pDevices->GetLock());
    CDeviceEntry* device = m_pDevices->Find(positionOf(snmpIndex, d));
    if (device != nullptr) {
        device->EnableDevice();
    }
}

void CDevicesRemoteMirror::DisableDevice(uint32_t snmpIndex, uint32_t d) {
    if (m_pDevices == nullptr) {
        return;
    }
    ScopedLock<Mutex> guard(m_pDevices->GetLock());
    CDeviceEntry* device = m_pDevices->Find(positionOf(snmpIndex, d));
    if (device != nullptr) {
        device->DisableDevice();
    }
}

void CDevicesRemoteMirror::SetDeviceValue(uint32_t snmpIndex, uint32_t d, uint32_t column, const char* text) {
    // A null text is dropped before the lock is taken.
    if (m_pDevices == nullptr || text == nullptr) {
        return;
    }
    ScopedLock<Mutex> guard(m_pDevices->GetLock());
    CDeviceEntry* device = m_pDevices->Find(positionOf(snmpIndex, d));
    if (device != nullptr) {
        // The text goes to the device sub-table (sub-key 0) as an octet string of strlen bytes,
        // without its terminator. The entry's KeyedSetResult is discarded, so the caller cannot
        // tell whether the cell took it.
        device->SnmpSetDeviceValue(DEVICE_SUB_TABLE_DEVICE, column, KEYED_OCTET_STRING, text,
                                   static_cast<uint32_t>(strlen(text)));
    }
}
