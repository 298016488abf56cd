/*
 * Runs the base part of a device's life and answers the MIB's device table. Initialize gets a row
 * from the agent facade, gives that row its sub-table rows, and then opens the port and starts the
 * thread; any failure leaves the device disabled. Enable, Disable, Suspend and SetInitialized
 * change bits of the attached record's dwFlags and then announce the resulting status through
 * NotifyStatus. Suspend and SetInitialized also ask the list to Update. SnmpGetDeviceData maps
 * device-table columns to fields of the record, to texts of the list's string table, and to the
 * counts that subclasses supply through virtuals.
 */
#include "engine/devices/DeviceEntry.h"

#include <cstdio>
#include <cstring>

#include "engine/devices/Devices.h"
#include "engine/server/Server.h"
#include "foundation/AppLog.h"

namespace {

using namespace EngineKey;

// Protocol texts by bits 16-23 of a protocol code.
const char* const PROTOCOL_NAMES[] = {
    nullptr,
    "2.9",
    "Bastion",
    "Chorda RT",
    "Chorda",
    "Vireline",
    "Contact Closure (NONO)",
    "Contact Closure (NONC)",
    "Contact Closure (NCNO)",
    "Contact Closure (NCNC)",
    "HID",
    "Thermowatch",
    "Virecell",
};

// zwDevValue 1.3.6.1.4.1.32473.10.2.2.1.<column>.<SNMP index>.
const unsigned int DEVICE_VALUE_OID_LENGTH = 13;
// Copies the fixed 13-arc prefix, whose last two arcs are 0, and then overwrites arc 11 with the
// column and arc 12 with the SNMP index. For example, column 2 and SNMP index 5 end the OID with
// ...1.2.5.
void deviceValueOid(uint32_t (&oid)[DEVICE_VALUE_OID_LENGTH], uint32_t column, uint32_t snmpIndex) {
    const uint32_t base[DEVICE_VALUE_OID_LENGTH] = {1, 3, 6, 1, 4, 1, 32473, 10, 2, 2, 1, 0, 0};
    std::memcpy(oid, base, sizeof(base));
    oid[11] = column;
    oid[12] = snmpIndex;
}

}  // namespace

// A new entry has no row (DEVICE_SNMP_INDEX_NONE, unregistered) and a zeroed record. Its flags are
// therefore all clear, so it starts neither active, initialised nor suspended.
CDeviceEntry::CDeviceEntry(CDevices* parent)
    : m_pParent(parent), m_nErrorCount(0), m_dwPollInterval(0), m_dwPauseDelay(0), m_uDevIndex(0),
      m_uSnmpIndex(DEVICE_SNMP_INDEX_NONE), m_bRegistered(false), m_tDeactivation(0), m_attachProps{},
      m_deviceBlock{} {
    m_deviceBlock.bExternal = TRUE;
}

CDeviceEntry::~CDeviceEntry() = default;

// With a null record the props keep what they held before, which is the zeroed record of a fresh
// entry.
void CDeviceEntry::Attach(uint32_t deviceIndex, const DeviceAttachedEntry* record, const char* port) {
    m_uDevIndex = deviceIndex;
    if (record != nullptr) {
        m_attachProps = *record;
    }
    // The flag is cleared in both cases, so the later SetInitialized always passes its guard and
    // notifies and saves.
    m_attachProps.dwFlags &= ~DEVICE_FLAG_INITIALIZED;
    m_strPortName = port != nullptr ? port : "";
}

// The parameters are not used here, because the subclass has already taken them through Attach.
BOOL CDeviceEntry::Initialize(uint32_t deviceIndex, const DeviceAttachedEntry* record, const char* model,
                              const char* port, const void* catalogueEntry) {
    (void)deviceIndex;
    (void)record;
    (void)model;
    (void)port;
    (void)catalogueEntry;
    AppLog* log = AppLog::instance();
    AgentFacade* facade = m_pParent->GetServer() != nullptr ? m_pParent->GetServer()->GetSnmp() : nullptr;
    // No facade, or a row number of 0 or below, counts as a failed registration.
    const int row = facade != nullptr ? facade->SnmpRegisterDevice() : -1;
    if (row > 0) {
        m_uSnmpIndex = static_cast<uint32_t>(row);
        m_bRegistered = true;
        RegisterSubTableRows(facade);
    } else {
        // No row: the device cannot be addressed by the MIB, and nothing
        // may later renumber or remove a row in its name.
        m_uSnmpIndex = DEVICE_SNMP_INDEX_NONE;
        m_bRegistered = false;
        log->logFormatted(APPLOG_ERROR, "[%08X] CDeviceEntry::Initialize Device was not registered with the MIB",
                          GetKey());
    }
    // The result stays 0 for a suspended device, so a suspended device also ends up disabled
    // below.
    BOOL result = 0;
    if (!IsSuspended()) {
        if (!OpenPort()) {
            log->logFormatted(APPLOG_ERROR, "[%08X] Communications port was not opened", GetKey());
            // A port that will not open suspends the device, which kills its timers, closes the
            // port and saves the list, and then falls through to DisableDevice.
            SuspendDevice();
        } else if (StartThread()) {
            log->logFormatted(APPLOG_DEBUG, "[%08X] CDeviceEntry::Initialize Started device thread", GetKey());
            result = 1;
        } else {
            log->logFormatted(APPLOG_ERROR, "[%08X] Could not start device thread", GetKey());
        }
    }
    // Every path without a running thread ends here. DisableDevice acts only when the active flag
    // is set.
    if (!result) {
        DisableDevice();
    }
    return result;
}

// The attached record's keys come first, then those of each sub-block slot that holds a table;
// empty slots are skipped.
void CDeviceEntry::CollectTextKeys(std::vector<uint32_t>& keys) {
    CDeviceAttachedTable::AppendTextKeys(m_attachProps, keys);
    for (const DeviceSubBlock& slot : m_deviceBlock.data) {
        if (slot.pdh != nullptr) {
            slot.pdh->CollectTextKeys(keys);
        }
    }
}

// Does nothing for an unregistered device. The counts are read through the virtuals at call time,
// so a later call gives rows that match changed counts.
void CDeviceEntry::RegisterSubTableRows(AgentFacade* facade) {
    if (facade == nullptr || !m_bRegistered) {
        return;
    }
    facade->SnmpRegisterDeviceData(static_cast<int>(m_uSnmpIndex), static_cast<int>(GetCtlCount()),
                                   static_cast<int>(GetVarCount()), static_cast<int>(GetEvtCount()),
                                   static_cast<int>(GetLodCount()), static_cast<int>(GetSchedCount()),
                                   static_cast<int>(GetLodGrpCount()));
}

void CDeviceEntry::Destroy() {
    StopThread();
    ClosePort();
}

void CDeviceEntry::SetFlag(uint32_t flag, bool on) {
    if (on) {
        m_attachProps.dwFlags |= flag;
    } else {
        m_attachProps.dwFlags &= ~flag;
    }
}

// The flag is set before the notification, so the notification already reports READY when the
// device is active; the list is saved afterwards.
void CDeviceEntry::SetInitialized() {
    if (IsInitialized()) {
        return;
    }
    SetFlag(DEVICE_FLAG_INITIALIZED, true);
    NotifyStatus();
    m_pParent->Update();
}

// The active flag is set before the port is tried, so a suspended device whose port fails stays
// active and suspended and reports SUSPENDED.
void CDeviceEntry::EnableDevice() {
    if (IsActive()) {
        return;
    }
    SetFlag(DEVICE_FLAG_ACTIVE, true);
    if (IsSuspended()) {
        AppLog* log = AppLog::instance();
        if (!OpenPort()) {
            log->logFormatted(APPLOG_ERROR, "[%0X] Communications port was not opened", GetKey());
            NotifyStatus();
            return;
        }
        // When the thread does not start, the suspended flag stays set.
        if (StartThread()) {
            log->logFormatted(APPLOG_DEBUG, "[%0X] CDeviceEntry::EnableDevice Started device thread", GetKey());
            SetFlag(DEVICE_FLAG_SUSPENDED, false);
        } else {
            log->logFormatted(APPLOG_ERROR, "[%0X] Could not start device thread", GetKey());
        }
    }
    NotifyStatus();
}

void CDeviceEntry::DisableDevice() {
    if (!IsActive()) {
        return;
    }
    AppLog::instance()->logFormatted(APPLOG_DEBUG, "[%X] DEACTIVATED DEVICE", GetKey());
    // The stamp is what GetDeactivationTime later reports.
    m_tDeactivation = time(nullptr);
    SetFlag(DEVICE_FLAG_ACTIVE, false);
    NotifyStatus();
}

void CDeviceEntry::SuspendDevice() {
    if (IsSuspended()) {
        return;
    }
    if (m_pParent->GetServer() != nullptr) {
        // The server's timers for this device's key are killed before the port closes.
        m_pParent->GetServer()->GetTimers().KillAllTimers(GetKey());
    }
    ClosePort();
    AppLog::instance()->logFormatted(APPLOG_DEBUG, "[%X] SUSPENDED DEVICE", GetKey());
    SetFlag(DEVICE_FLAG_SUSPENDED, true);
    NotifyStatus();
    m_pParent->Update();
}

// Suspended outranks every other state. READY needs both active and initialised, so a device that
// is active but not initialised answers OTHER (3).
int CDeviceEntry::GetStatus() const {
    if (IsSuspended()) {
        return DEVICE_STATUS_SUSPENDED;
    }
    return IsActive() && IsInitialized() ? DEVICE_STATUS_READY : DEVICE_STATUS_OTHER;
}

void CDeviceEntry::NotifyStatus() {
    CServer* server = m_pParent->GetServer();
    if (server == nullptr) {
        return;
    }
    // Only the console notification is gated. ChangeDeviceStatus below runs whenever a server
    // exists, even for a device with DEVICE_SNMP_INDEX_NONE.
    if (!m_pParent->IsNotifificationsBlocked() && m_bRegistered) {
        uint32_t oid[DEVICE_VALUE_OID_LENGTH];
        deviceValueOid(oid, 2, m_uSnmpIndex);
        const int32_t status = GetStatus();
        server->ConsoleNotify(oid, DEVICE_VALUE_OID_LENGTH, 1001, KEYED_INTEGER, &status, 4);
    }
    server->ChangeDeviceStatus(m_uSnmpIndex, 1);
}

void CDeviceEntry::NotifyAlarmStatus() {
    CServer* server = m_pParent->GetServer();
    if (server == nullptr || m_pParent->IsNotifificationsBlocked() || !m_bRegistered) {
        return;
    }
    uint32_t oid[DEVICE_VALUE_OID_LENGTH];
    // Column 25 carries GetAlarmStatus, the same value that SnmpGetDeviceData answers for item 25.
    deviceValueOid(oid, 25, m_uSnmpIndex);
    const int32_t status = static_cast<int32_t>(GetAlarmStatus());
    server->ConsoleNotify(oid, DEVICE_VALUE_OID_LENGTH, 1001, KEYED_INTEGER, &status, 4);
}

void CDeviceEntry::DecrementSnmpIndex() {
    // The index never goes below 1, and an unregistered device keeps DEVICE_SNMP_INDEX_NONE.
    if (m_bRegistered && m_uSnmpIndex > 1) {
        --m_uSnmpIndex;
    }
}

bool CDeviceEntry::operator==(const DeviceAttachedEntry& record) const {
    // Keys, names and flags are not compared, so two records of the same maker and model on the
    // same protocol compare equal.
    return m_attachProps.dwManufNameKey == record.dwManufNameKey &&
           m_attachProps.dwModelNameKey == record.dwModelNameKey && m_attachProps.dwProtocol == record.dwProtocol;
}

void CDeviceEntry::SetProtocolName(uint32_t code) {
    // Nonzero low 16 bits give four hex digits; for example, 0x0001002A gives "002A".
    if ((code & 0xFFFFu) != 0) {
        char text[8];
        std::snprintf(text, sizeof(text), "%04X", code & 0xFFFFu);
        m_strProtocolName = text;
        return;
    }
    // Otherwise bits 16-23 index the table, so 0x00030000 gives PROTOCOL_NAMES[3]. A kind of 0 or
    // one past the table's end leaves the previous name in place.
    const uint32_t kind = (code >> 16) & 0xFFu;
    if (kind >= 1 && kind < sizeof(PROTOCOL_NAMES) / sizeof(PROTOCOL_NAMES[0])) {
        m_strProtocolName = PROTOCOL_NAMES[kind];
    }
}

BOOL CDeviceEntry::SnmpGetDeviceData(uint32_t item, uint32_t* type, KeyedSlot* value, uint32_t* length) {
    // Column 11 answers this preset 0. Columns that no case handles, such as 16, 22 and 23, return
    // FALSE instead.
    answerInteger(type, value, length, 0);
    CStringTable& texts = m_pParent->GetDynamic();
    // A text of the list's string table; length 0 when absent.
    auto stored = [&](uint32_t key) {
        unsigned char* bytes = nullptr;
        uint32_t size = 0;
        // Key 0, a key missing from the table, and a null pointer all answer empty text. The
        // lambda returns TRUE in every case.
        if (key == 0 || !texts.GetStringPtrByKey(key, &bytes, &size) || bytes == nullptr) {
            answerText(type, value, length, "", 0);
        } else {
            answerText(type, value, length, reinterpret_cast<const char*>(bytes), size);
        }
        return TRUE;
    };
    switch (item) {
    case 1:
        answerInteger(type, value, length, m_uSnmpIndex);
        return TRUE;
    case 2:
        answerInteger(type, value, length, static_cast<uint32_t>(GetStatus()));
        return TRUE;
    case 3:
        answerInteger(type, value, length, GetDeviceType());
        return TRUE;
    case 4:
        answerInteger(type, value, length, m_attachProps.dwFlags & DEVICE_FLAG_PORT_MASK);
        return TRUE;
    case 5:
        // A device with the USB or HID flag answers "USB" instead of its port name.
        if (IsUsb()) {
            answerText(type, value, length, "USB", 3);
        } else {
            answerText(type, value, length, m_strPortName.c_str(), static_cast<uint32_t>(m_strPortName.size()));
        }
        return TRUE;
    case 6:
        answerInteger(type, value, length, m_attachProps.dwBoardNumber);
        return TRUE;
    case 7:
        answerInteger(type, value, length, m_attachProps.dwPortNumber);
        return TRUE;
    case 8:
        return stored(m_attachProps.dwManufNameKey);
    case 9:
        return stored(m_attachProps.dwModelNameKey);
    case 10:
        if (m_attachProps.dwNameKey != 0) {
            return stored(m_attachProps.dwNameKey);
        }
        // The name is kept in a member so that the answered text pointer stays valid after the
        // return. The number is the low 16 bits of the key.
        m_strTemporaryName = GetTemporaryName(m_attachProps.header.dwKey & 0xFFFFu);
        answerText(type, value, length, m_strTemporaryName.c_str(), static_cast<uint32_t>(m_strTemporaryName.size()));
        return TRUE;
    case 11:
        return TRUE;
    case 12:
        return stored(m_attachProps.dwLocationKey);
    case 13:
        return stored(m_attachProps.dwRegionKey);
    case 14:
        // 1 when the subclass reports international, 2 otherwise.
        answerInteger(type, value, length, IsInternational() ? 1 : 2);
        return TRUE;
    case 15:
        answerText(type, value, length, m_strProtocolName.c_str(), static_cast<uint32_t>(m_strProtocolName.size()));
        return TRUE;
    case 17:
        answerInteger(type, value, length, GetVarCount());
        return TRUE;
    case 18:
        answerInteger(type, value, length, GetEvtCount());
        return TRUE;
    case 19:
        answerInteger(type, value, length, GetCtlCount());
        return TRUE;
    case 20:
        answerInteger(type, value, length, GetLodCount());
        return TRUE;
    case 21:
        answerInteger(type, value, length, GetRampShedSupport());
        return TRUE;
    case 24:
        answerInteger(type, value, length, GetRemoteAgentIndex());
        return TRUE;
    case 25:
        answerInteger(type, value, length, GetAlarmStatus());
        return TRUE;
    case 26:
        answerInteger(type, value, length, GetSchedCount());
        return TRUE;
    case 27:
        answerInteger(type, value, length, GetLodGrpCount());
        return TRUE;
    case 28:
        answerInteger(type, value, length, GetLodGrpSupported());
        return TRUE;
    default:
        return FALSE;
    }
}
