// One device of the device list (CDevices): its attached record, its device
// index and SNMP index, its state flags, its texts, and the answers to the
// columns of the MIB's device table. Abstract: every device of this system
// is a device of a remote engine mirrored by a subclass, which answers the
// cells it owns (SnmpGetDeviceValue) and gives the default name.
//
// Identities: the key (the attached record's key, fixed), the device index
// (position at creation, never renumbered) and the SNMP index (the 1-based
// row the facade gave at registration, renumbered by the list when a device
// before it goes). A device whose registration failed has no row: it is
// unregistered, keeps DEVICE_SNMP_INDEX_NONE and is never addressed,
// renumbered or removed from the MIB.
//
// Thread safety: none inside. The device list creates, reads, changes and
// deletes entries only under its list lock; an entry reaches its list (texts,
// saves, notification flags) under that lock too.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "engine/devices/DeviceAttachedTable.h"
#include "engine/server/EngineKey.h"
#include "foundation/DeviceData.h"
#include "foundation/Types.h"

class AgentFacade;
class CDevices;

// The SNMP index of a device that has no row in the MIB.
const uint32_t DEVICE_SNMP_INDEX_NONE = 0xFFFFFFFFu;

// Device status (device-table column 2 and status notifications).
enum DEVICE_STATUS { DEVICE_STATUS_READY = 1, DEVICE_STATUS_SUSPENDED = 2, DEVICE_STATUS_OTHER = 3 };

class CDeviceEntry {
public:
    explicit CDeviceEntry(CDevices* parent);
    virtual ~CDeviceEntry();
    CDeviceEntry(const CDeviceEntry&) = delete;
    CDeviceEntry& operator=(const CDeviceEntry&) = delete;

    // Base part of the set-up, run by a subclass after its own (which sets
    // the record with Attach): registers the device and its sub-table rows
    // with the facade, then (unless suspended) opens the port and starts the
    // thread. 1 on success; on failure the device is disabled.
    virtual BOOL Initialize(uint32_t deviceIndex, const DeviceAttachedEntry* record, const char* model,
                            const char* port, const void* catalogueEntry);
    // StopThread, then ClosePort.
    virtual void Destroy();
    // Only when not initialised: set it, status notification, save the list.
    virtual void SetInitialized();
    virtual uint32_t GetAlarmStatus() = 0;
    virtual uint32_t GetCtlCount() { return 0; }
    virtual uint32_t GetDeviceType() { return 0; }
    virtual uint32_t GetEvtCount() { return 0; }
    virtual uint32_t GetLodCount() { return 0; }
    virtual uint32_t GetLodGrpCount() { return 0; }
    virtual uint32_t GetLodGrpSupported() { return 0; }
    virtual uint32_t GetPort() { return 0; }
    virtual uint32_t GetRampShedSupport() { return 0; }
    virtual uint32_t GetRemoteAgentIndex() { return 0; }
    virtual uint32_t GetRemoteSnmpIndex() { return 0; }
    virtual uint32_t GetVarCount() { return 0; }
    virtual uint32_t GetSchedCount() { return 0; }
    virtual BOOL IsInternational() { return 0; }
    virtual BOOL IsRemote() { return 0; }
    // Only when active: log, stamp, clear active, status notification.
    virtual void DisableDevice();
    // A cell of the device (sub-key: sub-table id << 16 | row). Text
    // answers point into the entry or the list's string table: valid while
    // the list lock is held.
    virtual BOOL SnmpGetDeviceValue(uint32_t subKey, uint32_t column, uint32_t* type, KeyedSlot* value,
                                    uint32_t* length) = 0;
    // A SET of a cell: Done when made and saved, or ignored; Failed when
    // it could not be kept, which leaves the cell as it was.
    virtual KeyedSetResult SnmpSetDeviceValue(uint32_t subKey, uint32_t column, uint32_t type, const void* value,
                                              uint32_t length) = 0;
    // An alarm-table cell (keys 0x8301000B to 0x83010011) of the alarm whose
    // row index is given in *length; 0 when the device has no such alarm.
    // Devices that keep alarms override it.
    virtual BOOL SnmpGetAlarmDetail(uint32_t key, uint32_t* type, KeyedSlot* value, uint32_t* length) {
        (void)key;
        (void)type;
        (void)value;
        (void)length;
        return 0;
    }
    virtual BOOL OpenPort() { return 1; }
    virtual BOOL ClosePort() { return 1; }
    virtual BOOL PauseThread() { return 1; }
    virtual void ResumeThread() {}
    virtual std::string GetTemporaryName(uint32_t number) = 0;
    virtual BOOL StartThread() { return 1; }
    virtual void StopThread() {}
    virtual void SignalThread() {}
    // The string keys of the list's string table that the device names,
    // appended: those of its attached record and of the tables of its data
    // sub-blocks, saved or not. A save of the list keeps their strings.
    virtual void CollectTextKeys(std::vector<uint32_t>& keys);

    // Only when not active: set active, reopen a suspended device, status
    // notification.
    void EnableDevice();
    // Only when not suspended: kill the device's timers, close the port,
    // set suspended, status notification, save the list.
    void SuspendDevice();
    void NotifyStatus();
    void NotifyAlarmStatus();

    // The device-table column `item` (1 to 28); 0 when not answered.
    // Preset INTEGER 0, length 4.
    BOOL SnmpGetDeviceData(uint32_t item, uint32_t* type, KeyedSlot* value, uint32_t* length);

    // Same device: equal maker key, model key and protocol.
    bool operator==(const DeviceAttachedEntry& record) const;
    BOOL IsDeviceAttached(uint32_t key) const { return m_attachProps.header.dwKey == key ? 1 : 0; }
    // Protocol text from a protocol code (see the table in the source).
    void SetProtocolName(uint32_t code);

    uint32_t GetKey() const { return m_attachProps.header.dwKey; }
    uint32_t GetDevIndex() const { return m_uDevIndex; }
    uint32_t GetSnmpIndex() const { return m_uSnmpIndex; }
    BOOL IsRegistered() const { return m_bRegistered ? 1 : 0; }
    // The list renumbers registered devices only.
    void DecrementSnmpIndex();
    int GetStatus() const;
    BOOL IsActive() const { return (m_attachProps.dwFlags & DEVICE_FLAG_ACTIVE) != 0 ? 1 : 0; }
    BOOL IsInitialized() const { return (m_attachProps.dwFlags & DEVICE_FLAG_INITIALIZED) != 0 ? 1 : 0; }
    BOOL IsSuspended() const { return (m_attachProps.dwFlags & DEVICE_FLAG_SUSPENDED) != 0 ? 1 : 0; }
    BOOL IsUsb() const { return (m_attachProps.dwFlags & (DEVICE_FLAG_USB | DEVICE_FLAG_HID)) != 0 ? 1 : 0; }
    const DeviceAttachedEntry& GetAttachProps() const { return m_attachProps; }
    DeviceAttachedEntry& GetAttachProps() { return m_attachProps; }
    DeviceBlock* GetDeviceBlock() { return &m_deviceBlock; }
    const std::string& GetPortName() const { return m_strPortName; }
    const std::string& GetProtocolName() const { return m_strProtocolName; }
    time_t GetDeactivationTime() const { return m_tDeactivation; }
    CDevices* GetParent() const { return m_pParent; }

protected:
    // Takes a copy of the record (initialised flag cleared), the device
    // index and the port text; the subclass's set-up starts with it.
    void Attach(uint32_t deviceIndex, const DeviceAttachedEntry* record, const char* port);
    // Gives the registered device's sub-tables in the MIB the rows of its
    // counts now (again when they changed).
    void RegisterSubTableRows(AgentFacade* facade);

    CDevices* m_pParent;
    int32_t m_nErrorCount;
    uint32_t m_dwPollInterval;
    uint32_t m_dwPauseDelay;
    uint32_t m_uDevIndex;
    uint32_t m_uSnmpIndex;
    bool m_bRegistered;
    time_t m_tDeactivation;
    DeviceAttachedEntry m_attachProps;
    DeviceBlock m_deviceBlock;
    std::string m_strPortName;
    std::string m_strProtocolName;
    std::string m_strTemporaryName;

private:
    void SetFlag(uint32_t flag, bool on);
};
