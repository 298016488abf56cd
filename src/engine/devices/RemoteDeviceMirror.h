// How the remote-engine model reaches the mirrored devices of a remote
// engine in the device list: device d (1..n) of an engine is found by the
// engine's SNMP index and d. The model and its entries go through this one
// seam, so tests can watch alarms, states and device values without a
// device list, and the device list's remote operations sit in one place.
//
// CDevicesRemoteMirror is the product's implementation on the server's
// device list; it takes the list lock for every call (FetchMissingEvents
// only around its own steps: never while it asks the engine).
//
// Thread safety: implementations may be called from the workers, the trap
// queue's thread and request threads at once.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "engine/remote/RemoteAgentDeviceData.h"

class CDevices;
class CRemoteAgentEntry;

class RemoteDeviceMirror {
public:
    virtual ~RemoteDeviceMirror() = default;

    // Mirrors the engine's devices from its identities (engine row index).
    virtual void AddDevices(CRemoteAgentEntry* entry, uint32_t snmpIndex) = 0;
    // Removes every mirrored device of the engine with that SNMP index.
    virtual void RemoveDevices(uint32_t snmpIndex) = 0;
    // The engine's address changed: its devices follow, saved at once.
    // False when the device file could not be written (the devices keep
    // the new name in memory; the save is owed).
    virtual bool RelocateDevices(CRemoteAgentEntry* entry) = 0;
    // The engine answers: its devices still without events ask it for them
    // (on the engine's worker, with its client).
    virtual void FetchMissingEvents(uint32_t snmpIndex) = 0;
    // Devices in the device list, mirrored or not.
    virtual int DeviceCount() = 0;
    // The devices the list holds for the engine with that SNMP index (those
    // the device file restored at start): each device number with its
    // identity as stored.
    virtual std::vector<std::pair<uint32_t, RemoteAgentDeviceData>> RestoredDevices(uint32_t snmpIndex) = 0;

    // Device d of the engine with that SNMP index.
    virtual bool HasDevice(uint32_t snmpIndex, uint32_t d) = 0;
    virtual uint32_t DeviceKey(uint32_t snmpIndex, uint32_t d) = 0;
    virtual uint32_t DeviceSnmpIndex(uint32_t snmpIndex, uint32_t d) = 0;
    virtual void AddAlarm(uint32_t snmpIndex, uint32_t d, uint32_t id, const char* description, uint32_t code) = 0;
    virtual void RemoveAlarm(uint32_t snmpIndex, uint32_t d, uint32_t id) = 0;
    virtual bool IsAlarm(uint32_t snmpIndex, uint32_t d, uint32_t id) = 0;
    // The ids of the alarms device d holds, in no particular order.
    virtual std::vector<uint32_t> AlarmIds(uint32_t snmpIndex, uint32_t d) = 0;
    // keepConfiguration: alarms of category 7 stay.
    virtual void RemoveAllAlarms(uint32_t snmpIndex, uint32_t d, bool keepConfiguration) = 0;
    virtual bool IsInAlarm(uint32_t snmpIndex, uint32_t d) = 0;
    virtual uint32_t GetAlarmStatus(uint32_t snmpIndex, uint32_t d) = 0;
    virtual void EnableDevice(uint32_t snmpIndex, uint32_t d) = 0;
    virtual void DisableDevice(uint32_t snmpIndex, uint32_t d) = 0;
    // A device-table column (sub-table 0) set to text.
    virtual void SetDeviceValue(uint32_t snmpIndex, uint32_t d, uint32_t column, const char* text) = 0;
};

class CDevicesRemoteMirror : public RemoteDeviceMirror {
public:
    explicit CDevicesRemoteMirror(CDevices* devices) : m_pDevices(devices) {}

    void AddDevices(CRemoteAgentEntry* entry, uint32_t snmpIndex) override;
    void RemoveDevices(uint32_t snmpIndex) override;
    bool RelocateDevices(CRemoteAgentEntry* entry) override;
    void FetchMissingEvents(uint32_t snmpIndex) override;
    int DeviceCount() override;
    std::vector<std::pair<uint32_t, RemoteAgentDeviceData>> RestoredDevices(uint32_t snmpIndex) override;
    bool HasDevice(uint32_t snmpIndex, uint32_t d) override;
    uint32_t DeviceKey(uint32_t snmpIndex, uint32_t d) override;
    uint32_t DeviceSnmpIndex(uint32_t snmpIndex, uint32_t d) override;
    void AddAlarm(uint32_t snmpIndex, uint32_t d, uint32_t id, const char* description, uint32_t code) override;
    void RemoveAlarm(uint32_t snmpIndex, uint32_t d, uint32_t id) override;
    bool IsAlarm(uint32_t snmpIndex, uint32_t d, uint32_t id) override;
    std::vector<uint32_t> AlarmIds(uint32_t snmpIndex, uint32_t d) override;
    void RemoveAllAlarms(uint32_t snmpIndex, uint32_t d, bool keepConfiguration) override;
    bool IsInAlarm(uint32_t snmpIndex, uint32_t d) override;
    uint32_t GetAlarmStatus(uint32_t snmpIndex, uint32_t d) override;
    void EnableDevice(uint32_t snmpIndex, uint32_t d) override;
    void DisableDevice(uint32_t snmpIndex, uint32_t d) override;
    void SetDeviceValue(uint32_t snmpIndex, uint32_t d, uint32_t column, const char* text) override;

private:
    CDevices* m_pDevices;
};
