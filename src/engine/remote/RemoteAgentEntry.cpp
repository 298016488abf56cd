/*
 * Mirrors one remote engine reached through an SNMP session into the local device list and the
 * engine's stored record. Initialize copies the stored record and opens the session.
 * CollectDetails reads the device count, engine type, software version and each device's identity
 * into m_pDeviceData, and then hands the entry to the parent. Activate writes the type and version
 * into the record, passes the devices to the mirror and frees the identities. Poll,
 * SetCommunicationState, SetRemoteSettings and the alarm walks then keep reachability, trap
 * delivery and alarms in step, and Update applies trap events. Most steps check ExchangeEnded
 * afterwards, so that a request cut short changes nothing.
 */
#include "engine/remote/RemoteAgentEntry.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "engine/remote/EngineIdentity.h"
#include "engine/remote/ListenerTrapEvent.h"
#include "engine/remote/RemoteAgent.h"
#include "engine/remote/RemoteAgentTable.h"
#include "engine/remote/RemoteSnmpServer.h"
#include "engine/server/Server.h"
#include "foundation/AppLog.h"

namespace {

// Objects of the remote engine (enterprise 1.3.6.1.4.1.32473).
const char* const OID_NUM_DEVICES = "1.3.6.1.4.1.32473.10.2.1.0";
const char* const OID_ENGINE_TYPE = "1.3.6.1.4.1.32473.10.1.2.2.0";
const char* const OID_SOFTWARE_VERSION = "1.3.6.1.4.1.32473.10.1.2.3.0";
const char* const OID_POWER_SCHEME = "1.3.6.1.4.1.32473.10.1.3.1.0";
const char* const OID_TRAP_IP_AND_PORT = "1.3.6.1.4.1.32473.10.1.13.9.0";
const char* const OID_NUM_IPS = "1.3.6.1.4.1.32473.14.2.1.0";
// The arrays are base OIDs, passed with their length to calls that append column and index
// sub-ids. The dotted strings above are complete scalar OIDs, read or written as they are.
const oid REMOTE_TRAP_PORT[] = {1, 3, 6, 1, 4, 1, 32473, 10, 1, 13, 2, 0};
const oid POWER_SCHEME[] = {1, 3, 6, 1, 4, 1, 32473, 10, 1, 3, 1, 0};
const oid DEVICE_ENTRY[] = {1, 3, 6, 1, 4, 1, 32473, 10, 2, 2, 1};
const oid EVENT_ACTION_MASK[] = {1, 3, 6, 1, 4, 1, 32473, 10, 2, 3, 2, 1, 7};
const oid EVENT_IP_CONTACT[] = {1, 3, 6, 1, 4, 1, 32473, 10, 2, 3, 2, 1, 22};
const oid MANAGER_ENTRY[] = {1, 3, 6, 1, 4, 1, 32473, 14, 2, 2, 1};
const oid ALARM_TABLE[] = {1, 3, 6, 1, 4, 1, 32473, 100, 1, 6, 2};
const oid ALARM_ENTRY[] = {1, 3, 6, 1, 4, 1, 32473, 100, 1, 6, 2, 1};
// Kept as uint32_t so that they can be compared sub-id by sub-id with trap variable OIDs in
// Update.
const uint32_t DEVICE_TABLE_PREFIX[] = {1, 3, 6, 1, 4, 1, 32473, 10, 2, 2};
const uint32_t SOFTWARE_VERSION_PREFIX[] = {1, 3, 6, 1, 4, 1, 32473, 10, 1, 2, 3};

// Gives the element count of an oid array in the unsigned int form that the server calls take; for
// example, DEVICE_ENTRY gives 11.
template <size_t N>
constexpr unsigned int lengthOf(const oid (&)[N]) {
    return static_cast<unsigned int>(N);
}

// Device-table columns read at collection.
const oid COL_PORT_TYPE = 4;
const oid COL_PORT_NAME = 5;
const oid COL_MANUFACTURER = 8;
const oid COL_MODEL = 9;
const oid COL_LOCATION = 12;
const oid COL_REGION = 13;
const oid COL_PROTOCOL = 15;
const oid COL_EVENT_COUNT = 18;
const uint32_t COL_ALARM_STATUS = 25;

// Alarm ids this entry raises by itself: offline from SetCommunicationState and configuration from
// raiseConfigurationAlarm. ReconcileAlarms never removes them.
const uint32_t ALARM_OFFLINE = 65000;
const uint32_t ALARM_CONFIGURATION = 65001;
// The engine's own alarms of a mirrored device: no alarm table shows them.
bool isOwnAlarm(uint32_t id) { return id == ALARM_OFFLINE || id == ALARM_CONFIGURATION; }
// These categories serve both as the alarm code and as the event code that is logged for the
// device.
const uint32_t CATEGORY_OFFLINE = 5;
const uint32_t CATEGORY_CONFIGURATION = 7;
// The notify bit is checked and set in event action masks. The flag is ORed into the trap port
// that modes 1 and 3 write.
const uint32_t ACTION_NOTIFY_MANAGER = 0x20;
const uint32_t TRAP_PORT_FLAG = 0x10000;
// A manager row bearing this name counts as ours even when it holds another address.
const char* const MANAGER_NAME = "Gridwarden Shutdown Management";
const char* const MANAGER_COMMUNITY = "dockyard";

// Counts a remote engine reports are bounded before they size a buffer or
// a loop of requests: a device number, a manager row and an event number
// each fit one byte of the keys that address them.
const int MAX_REMOTE_COUNT = 255;

// Clamps a reported count to the range 0 to MAX_REMOTE_COUNT: -4 gives 0, 12 gives 12 and 300
// gives 255.
uint32_t boundedCount(int reported) {
    if (reported < 0) {
        return 0;
    }
    return static_cast<uint32_t>(reported > MAX_REMOTE_COUNT ? MAX_REMOTE_COUNT : reported);
}

// True when the variable's OID begins with all `length` sub-ids of the prefix. An OID shorter than
// the prefix never matches.
bool hasPrefix(const ListenerTrapVar& var, const uint32_t* prefix, size_t length) {
    if (var.len < length) {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        if (var.oid[i] != prefix[i]) {
            return false;
        }
    }
    return true;
}

struct ProtocolName {
    const char* text;
    uint32_t code;
};
// ProtocolOf matches these names exactly and with case, so "Chorda" never matches the "Chorda RT"
// row, and their order does not matter.
const ProtocolName PROTOCOLS[] = {
    {"2.9", 0x10000},
    {"Bastion", 0x20000},
    {"Chorda RT", 0x30000},
    {"Chorda", 0x40000},
    {"Vireline", 0x50000},
    {"Contact Closure (NONO)", 0x60000},
    {"Contact Closure (NONC)", 0x70000},
    {"Contact Closure (NCNO)", 0x80000},
    {"Contact Closure (NCNC)", 0x90000},
    {"HID", 0xA0000},
    {"Thermowatch", 0xB0000},
    {"Virecell", 0xC0000},
};

std::string addressText(uint32_t ip) {
    char text[32];
    snprintf(text, sizeof(text), "%u.%u.%u.%u", ip & 0xFF, (ip >> 8) & 0xFF, (ip >> 16) & 0xFF, ip >> 24);
    return text;
}

}  // namespace

// m_nLastKnownState starts at -1, meaning no state is known yet, so the first
// SetCommunicationState call is forced through.
CRemoteAgentEntry::CRemoteAgentEntry(CRemoteAgent* parent)
    : m_pParent(parent), m_uSnmpIndex(0), m_bConfigured(FALSE), m_bDataRetrieved(FALSE), m_bInitialized(FALSE),
      m_bOffline(FALSE), m_bSettingsChecked(FALSE), m_bHasSetConfigProblem(FALSE), m_bTaggedForDeletion(FALSE),
      m_nLastKnownState(-1), m_dwKey(0), m_nDeviceCount(0), m_nOnlineFailureCount(0), m_nPollingCyclesPassed(0),
      m_uSnmpVersion(0), m_nQueryPort(0), m_nTrapPort(0), m_nType(0), m_szVersion{}, m_dwVersion(0),
      m_uCommunicationsMode(0), m_snmpServer(nullptr), m_pDeviceData(nullptr), m_useLock("RemoteAgentEntry#"),
      m_nPins(0) {}

// The session is shut down with Destroy before it is deleted, in the same order that Discard and
// InitializeServer use.
CRemoteAgentEntry::~CRemoteAgentEntry() {
    delete[] m_pDeviceData;
    if (m_snmpServer != nullptr) {
        m_snmpServer->Destroy();
        delete m_snmpServer;
    }
}

// ---------------------------------------------------------------- versions

CRemoteAgentEntry::Version CRemoteAgentEntry::Version::Of(const char* text) {
    // Reads decimal numbers at the fixed offsets 0, 3 and 6, which fits two-digit fields:
    // "12.04.031" gives 12, 4 and 31. An offset at or beyond the text's length (up to 64) yields
    // 0, a negative value becomes 0 and a large one is capped at 0xFFFFFF.
    Version version{0, 0, 0};
    if (text == nullptr) {
        return version;
    }
    const size_t length = strnlen(text, 64);
    auto part = [text](size_t at) {
        const long value = std::strtol(text + at, nullptr, 10);
        return value < 0 ? 0u : static_cast<uint32_t>(std::min<long>(value, 0xFFFFFFL));
    };
    version.major = length > 0 ? part(0) : 0;
    version.minor = length > 3 ? part(3) : 0;
    version.build = length > 6 ? part(6) : 0;
    return version;
}

// Caps each field at 255 and packs major, minor and build into the top three bytes, leaving the
// low byte 0; 12.4.31 becomes 0x0C041F00.
uint32_t CRemoteAgentEntry::Version::Packed() const {
    auto byte = [](uint32_t value) { return std::min<uint32_t>(value, 0xFF); };
    return byte(major) << 24 | byte(minor) << 16 | byte(build) << 8;
}

// Orders versions by major, then minor, then build.
bool CRemoteAgentEntry::Version::operator<(const Version& other) const {
    if (major != other.major) {
        return major < other.major;
    }
    if (minor != other.minor) {
        return minor < other.minor;
    }
    return build < other.build;
}

uint32_t CRemoteAgentEntry::VersionOf(const char* text) { return Version::Of(text).Packed(); }

uint32_t CRemoteAgentEntry::ModeOf(const Version& version) {
    if (version.major < 13 && version.minor < 5 && version.build < 40) {
        return 2;
    }
    return version.build < 48 ? 1 : 3;
}

// Returns the code of a name in PROTOCOLS. Any other text is parsed as hex from its first four
// characters at most: "1A2Bxyz" gives 0x1A2B, and text without a leading hex digit gives 0. Null
// gives 0.
uint32_t CRemoteAgentEntry::ProtocolOf(const char* text) {
    if (text == nullptr) {
        return 0;
    }
    for (const ProtocolName& name : PROTOCOLS) {
        if (strcmp(text, name.text) == 0) {
            return name.code;
        }
    }
    char hex[5] = {0};
    strncpy(hex, text, 4);
    return static_cast<uint32_t>(std::strtoul(hex, nullptr, 16));
}

// ---------------------------------------------------------------- set-up

BOOL CRemoteAgentEntry::Initialize(_tag_RemoteAgentEntry* record, unsigned int snmpIndex) {
    // Clears the configuration flags and takes the key and both ports from the stored record
    // before anything can fail. A record given as null returns 0 with the entry untouched.
    AppLog* log = AppLog::instance();
    if (record == nullptr) {
        return 0;
    }
    m_bConfigured = FALSE;
    m_bHasSetConfigProblem = FALSE;
    m_dwKey = record->header.dwKey;
    m_nQueryPort = record->dwPort;
    m_nTrapPort = record->dwTrapPort;
    CServer* server = m_pParent != nullptr ? m_pParent->GetServer() : nullptr;
    if (snmpIndex != 0) {
        log->logFormatted(APPLOG_DEBUG, "Remote Agent [%08X] already registered with SNMP index %u", m_dwKey,
                          snmpIndex);
        m_uSnmpIndex = snmpIndex;
    } else {
        // With no index given, the server's SNMP data is registered first and the index is taken
        // from the low 16 bits of the key: key 0x00020005 gets index 5.
        if (server != nullptr && server->GetSnmp() != nullptr) {
            server->GetSnmp()->SnmpRegisterRemoteAgentData();
        }
        m_uSnmpIndex = m_dwKey & 0xFFFF;
        log->logFormatted(APPLOG_DEBUG, "Remote Agent [%08X] assigned SNMP index %u", m_dwKey, m_uSnmpIndex);
    }
    if (m_pParent != nullptr) {
        CRemoteAgentTable& table = m_pParent->GetTable();
        // The record holds keys into the table's text store, not the texts themselves, so each one
        // is resolved here.
        m_strServerName = table.TextOf(record->dwServerKey);
        m_strCommunity = table.TextOf(record->dwCommunityKey);
        m_strMacAddress = table.TextOf(record->dwMacAddress);
        m_strHostName = table.TextOf(record->dwHostName);
        m_pParent->NoteEngineAddress(this, m_strServerName);
    }
    BOOL result = 0;
    // A session is opened only for a known address and only when none exists; in every other case
    // result stays 0.
    if (!m_strServerName.empty() && m_snmpServer == nullptr) {
        result = InitializeServer();
    }
    if (result) {
        if (log->isLoggingInfo()) {
            log->logFormatted(APPLOG_INFO,
                              "CRemoteAgentEntry::Initialize( ) succeeded. Agent [%08X] has SNMP index %u.", m_dwKey,
                              m_uSnmpIndex);
        }
    } else if (m_strServerName.empty()) {
        log->logFormatted(APPLOG_WARNING,
                          "CRemoteAgentEntry::Initialize( ) failed. Agent [%08X] (SNMP index %u) has no address.",
                          m_dwKey, m_uSnmpIndex);
    } else {
        log->logFormatted(APPLOG_WARNING,
                          "CRemoteAgentEntry::Initialize( ) failed. Agent [%08X] (SNMP index %u): no SNMP session to "
                          "%s.",
                          m_dwKey, m_uSnmpIndex, m_strServerName.c_str());
    }
    return result;
}

// Replaces any existing session. The end signal is wired to m_exchangeEnd so that ExchangeEnded
// can report a request that was cut short. The session uses the stored address, community, query
// port and m_uSnmpVersion.
BOOL CRemoteAgentEntry::InitializeServer() {
    if (m_snmpServer != nullptr) {
        m_snmpServer->Destroy();
        delete m_snmpServer;
        m_snmpServer = nullptr;
    }
    m_snmpServer = new (std::nothrow) RemoteSnmpServer();
    if (m_snmpServer == nullptr) {
        AppLog::instance()->log(APPLOG_ERROR, "[CRemoteAgentEntry::Initialize]: Remote snmp server creation failed.");
        return 0;
    }
    m_snmpServer->SetEndSignal(&m_exchangeEnd);
    return m_snmpServer->Initialize(m_strServerName.c_str(), m_strCommunity.c_str(),
                                    static_cast<unsigned short>(m_nQueryPort), m_uSnmpVersion);
}

// The lock is released before the parent is told, so the parent sees the entry as free when
// UseReleased runs.
void CRemoteAgentEntry::UnlockUse() {
    m_useLock.unlock();
    if (m_pParent != nullptr) {
        m_pParent->UseReleased();
    }
}

// With no session there is nothing to end, so this gives 0.
BOOL CRemoteAgentEntry::ExchangeEnded() const {
    return m_snmpServer != nullptr && m_snmpServer->WasEnded() ? 1 : 0;
}

// Frees the identities and the session, then drops this engine's devices from the mirror, keyed by
// the SNMP index.
void CRemoteAgentEntry::Destroy() {
    Discard();
    if (m_pParent != nullptr) {
        m_pParent->GetMirror().RemoveDevices(m_uSnmpIndex);
    }
}

// Leaves the mirror untouched. The pointers are nulled, so a second call, and the destructor after
// it, find nothing left to free.
void CRemoteAgentEntry::Discard() {
    delete[] m_pDeviceData;
    m_pDeviceData = nullptr;
    if (m_snmpServer != nullptr) {
        m_snmpServer->Destroy();
        delete m_snmpServer;
        m_snmpServer = nullptr;
    }
}

// Lowers the key and the SNMP index together by one.
void CRemoteAgentEntry::DecrementIndex() {
    --m_dwKey;
    --m_uSnmpIndex;
}

// Device numbers are 1-based: with a count of 3, device 3 is slot 2. Device 0, a number beyond the
// count, or a call after Activate has freed the identities gives null.
const RemoteAgentDeviceData* CRemoteAgentEntry::GetDeviceData(uint32_t device) const {
    if (m_pDeviceData == nullptr || device == 0 || device > m_nDeviceCount) {
        return nullptr;
    }
    return &m_pDeviceData[device - 1];
}

void CRemoteAgentEntry::SetServerName(const char* name) {
    // Null becomes empty, which Initialize treats as having no address.
    m_strServerName = name != nullptr ? name : "";
    if (m_pParent != nullptr) {
        m_pParent->NoteEngineAddress(this, m_strServerName);
    }
}

BOOL CRemoteAgentEntry::IsServer(const char* text) const {
    return text != nullptr && EngineIdentity::SameAddress(m_strServerName, text) ? 1 : 0;
}

BOOL CRemoteAgentEntry::IsMacAddress(const char* text) const {
    // An entry with no stored MAC address never matches.
    return !m_strMacAddress.empty() && SameMacAddress(m_strMacAddress.c_str(), text) ? 1 : 0;
}

bool CRemoteAgentEntry::SameMacAddress(const char* one, const char* other) {
    return EngineIdentity::SameMac(one, other);
}

// ---------------------------------------------------------------- collection

void CRemoteAgentEntry::CollectDetails() {
    // Reads the count, type and version in that order, and a failed read returns at once. The
    // count is kept even when a later read fails, and m_bDataRetrieved keeps its old value on
    // every early return.
    if (m_snmpServer == nullptr) {
        return;
    }
    int devices = 0;
    int type = 0;
    char version[sizeof(m_szVersion)] = {0};
    unsigned int length = sizeof(version);
    if (!m_snmpServer->GetIntValue(&devices, OID_NUM_DEVICES)) {
        return;
    }
    m_nDeviceCount = boundedCount(devices);
    if (!m_snmpServer->GetIntValue(&type, OID_ENGINE_TYPE)) {
        return;
    }
    m_nType = static_cast<uint32_t>(type);
    if (!m_snmpServer->GetStrValue(version, &length, OID_SOFTWARE_VERSION)) {
        return;
    }
    // The whole buffer is copied and then terminated, so an over-long version is cut to the field.
    memcpy(m_szVersion, version, sizeof(m_szVersion));
    m_szVersion[sizeof(m_szVersion) - 1] = '\0';
    m_dwVersion = VersionOf(m_szVersion);
    m_uCommunicationsMode = ModeOf(Version::Of(m_szVersion));

    // With no devices there is nothing to mirror: the details count as retrieved and the parent is
    // not asked to activate.
    if (m_nDeviceCount == 0) {
        m_bDataRetrieved = TRUE;
        return;
    }
    // Identities from an earlier collection or from AdoptRestoredDevices are replaced here.
    delete[] m_pDeviceData;
    m_pDeviceData = new (std::nothrow) RemoteAgentDeviceData[m_nDeviceCount];
    if (m_pDeviceData == nullptr) {
        return;
    }
    // Zeroing leaves every text terminated and both numbers 0 for any field that a failed request
    // does not fill.
    memset(m_pDeviceData, 0, sizeof(RemoteAgentDeviceData) * m_nDeviceCount);
    for (uint32_t d = 1; d <= m_nDeviceCount; ++d) {
        RemoteAgentDeviceData& data = m_pDeviceData[d - 1];
        // A size of 128 matches each text field of RemoteAgentDeviceData. A failed read leaves an
        // empty text.
        auto text = [&](char* buffer, oid column) {
            unsigned int size = 128;
            if (!m_snmpServer->GetStrValue(buffer, &size, DEVICE_ENTRY, lengthOf(DEVICE_ENTRY), column, d, 0)) {
                buffer[0] = '\0';
            }
        };
        text(data.szManufacturer, COL_MANUFACTURER);
        text(data.szModel, COL_MODEL);
        text(data.szPortName, COL_PORT_NAME);
        // The protocol text is read into a local buffer and kept only as the code that ProtocolOf
        // gives.
        char protocol[128] = {0};
        text(protocol, COL_PROTOCOL);
        int portType = 0;
        if (!m_snmpServer->GetIntValue(&portType, DEVICE_ENTRY, lengthOf(DEVICE_ENTRY), COL_PORT_TYPE, d)) {
            portType = 0;
        }
        data.nPortType = static_cast<uint32_t>(portType);
        text(data.szRegion, COL_REGION);
        text(data.szLocation, COL_LOCATION);
        data.dwProtocol = ProtocolOf(protocol);
    }
    // Identities read in part (another thread needed the engine) are not
    // mirrored: the details are collected again.
    if (ExchangeEnded()) {
        return;
    }
    // Only a full, uninterrupted collection marks the data retrieved and passes the entry to the
    // parent.
    m_bDataRetrieved = TRUE;
    if (m_pParent != nullptr) {
        m_pParent->Activate(this);
    }
}

void CRemoteAgentEntry::AdoptRestoredDevices(
    const std::vector<std::pair<uint32_t, RemoteAgentDeviceData>>& devices) {
    // Restored identities are used only while nothing has been collected and no count is known.
    if (m_bDataRetrieved || m_nDeviceCount != 0) {
        return;
    }
    // The count is the highest device number between 1 and MAX_REMOTE_COUNT. For numbers {2, 5,
    // 300}, the count is 5, slots 2 and 5 are filled, and slots 1, 3 and 4 stay zeroed.
    uint32_t count = 0;
    for (const auto& device : devices) {
        if (device.first != 0 && device.first <= static_cast<uint32_t>(MAX_REMOTE_COUNT) && device.first > count) {
            count = device.first;
        }
    }
    if (count == 0) {
        return;
    }
    RemoteAgentDeviceData* identities = new (std::nothrow) RemoteAgentDeviceData[count];
    if (identities == nullptr) {
        return;
    }
    memset(identities, 0, sizeof(RemoteAgentDeviceData) * count);
    for (const auto& device : devices) {
        if (device.first != 0 && device.first <= count) {
            identities[device.first - 1] = device.second;
        }
    }
    delete[] m_pDeviceData;
    m_pDeviceData = identities;
    m_nDeviceCount = count;
}

void CRemoteAgentEntry::Activate() {
    if (m_pParent != nullptr) {
        CRemoteAgentTable& table = m_pParent->GetTable();
        bool found = false;
        {
            // The table lock covers only the text store and the record. The server and the mirror
            // are called after it is released.
            ScopedLock<Mutex> guard(table.GetLock());
            const uint32_t versionKey = table.StoreText(m_szVersion, strnlen(m_szVersion, sizeof(m_szVersion)));
            RemoteAgentEntry* record = table.GetRecord(m_dwKey);
            if (record != nullptr) {
                // The type bits are ORed into the flags and never cleared here, so a changed type
                // adds to the bits already set.
                record->dwFlags |= (m_nType << REMOTE_FLAG_TYPE_SHIFT);
                record->dwVersion = versionKey;
                found = true;
            }
        }
        if (found) {
            CServer* server = m_pParent->GetServer();
            // The business power scheme is set when this engine has two or more devices or the
            // mirror already holds devices.
            if (server != nullptr && (m_nDeviceCount >= 2 || m_pParent->GetMirror().DeviceCount() > 0)) {
                server->GetProps().setBusinessPowerScheme();
            }
            m_pParent->GetMirror().AddDevices(this, m_uSnmpIndex);
        }
    }
    // The identities are freed whether or not the record was found, so GetDeviceData returns null
    // from here on.
    delete[] m_pDeviceData;
    m_pDeviceData = nullptr;
}

// ---------------------------------------------------------------- polling

BOOL CRemoteAgentEntry::Poll() {
    AppLog::instance()->logFormatted(APPLOG_DEBUG, "[CRemoteAgentEntry::Poll] Polling %s", m_strServerName.c_str());
    int devices = 0;
    // The device count serves only as a reachability test; its value is discarded.
    const BOOL result = m_snmpServer != nullptr && m_snmpServer->GetIntValue(&devices, OID_NUM_DEVICES) ? 1 : 0;
    // A poll ended early (another thread needs the engine) is neither a
    // good nor a failed one: nothing changes.
    if (!result && ExchangeEnded()) {
        return 0;
    }
    // With force 0, a failed poll is counted rather than taking the engine offline at once.
    SetCommunicationState(result, 0);
    // Devices that started without events get them now, before the
    // engine's alarms are read: alarms find their events by name.
    if (result && m_pParent != nullptr) {
        m_pParent->GetMirror().FetchMissingEvents(m_uSnmpIndex);
    }
    // One walk of the engine's alarm table per good poll: the configuring
    // poll's fresh reading, or else a reconciliation. So an alarm whose
    // trap never came (lost on the network, dropped here, or applied out
    // of order) is acted on by the next poll at the latest. A walk that was
    // held, did not finish or met a trap is made good by the next poll's.
    if (result && !m_bConfigured) {
        // An unconfigured engine gets its settings and then a full alarm read. Otherwise the
        // settings are sent again only while a configuration problem stands.
        SetRemoteSettings();
        ProcessAlarms();
    } else {
        if (m_bHasSetConfigProblem) {
            SetRemoteSettings();
        }
        if (result) {
            ReconcileAlarms();
        }
    }
    // A configuration ended early is made again by the next poll.
    if (ExchangeEnded()) {
        return result;
    }
    // A poll that ends without an interrupted exchange marks the engine configured and restarts
    // the cycle count, whatever the settings call returned.
    m_bConfigured = TRUE;
    m_nPollingCyclesPassed = 0;
    return result;
}

// Builds the alarm-status column OID of the device table and appends the mirrored device's SNMP
// index as the 13th sub-id, then sends the status to the console as a 4-byte keyed integer.
void CRemoteAgentEntry::notifyDeviceStatus(uint32_t d, int32_t status) {
    CServer* server = m_pParent != nullptr ? m_pParent->GetServer() : nullptr;
    if (server == nullptr) {
        return;
    }
    uint32_t oidValue[12] = {1, 3, 6, 1, 4, 1, 32473, 10, 2, 2, 1, COL_ALARM_STATUS};
    uint32_t full[13];
    memcpy(full, oidValue, sizeof(oidValue));
    full[12] = m_pParent->GetMirror().DeviceSnmpIndex(m_uSnmpIndex, d);
    server->ConsoleNotify(full, 13, 1001, KEYED_INTEGER, &status, 4);
}

// The event is keyed by the mirrored device and carries the engine's address and MAC address.
void CRemoteAgentEntry::logDeviceEvent(uint32_t d, uint32_t code, const char* text) {
    CServer* server = m_pParent != nullptr ? m_pParent->GetServer() : nullptr;
    if (server != nullptr) {
        server->LogEvent(m_pParent->GetMirror().DeviceKey(m_uSnmpIndex, d), code, 1, text, m_strServerName.c_str(),
                         m_strMacAddress.c_str(), 0);
    }
}

// A state that is already known returns before the failure counter moves, so a good poll while
// online does not reset it. The sequence fail, good, fail, good, fail therefore declares the
// engine offline on its third failure.
void CRemoteAgentEntry::SetCommunicationState(int online, int force) {
    online = online ? 1 : 0;
    if (m_nLastKnownState == -1) {
        force = 1;
    }
    if (online == m_nLastKnownState) {
        return;
    }
    if (!force && !online) {
        // Only the third failure since the engine was last brought online
        // declares it offline.
        ++m_nOnlineFailureCount;
        if (m_nOnlineFailureCount < 3) {
            return;
        }
    }
    RemoteDeviceMirror* mirror = m_pParent != nullptr ? &m_pParent->GetMirror() : nullptr;
    // Only mirrored devices are changed. Going online removes the offline alarm, logs the event,
    // enables the device and reports its current alarm status. Going offline clears the device's
    // alarms, disables it, raises the offline alarm, logs the event and reports status 5.
    for (uint32_t d = 1; mirror != nullptr && d <= m_nDeviceCount; ++d) {
        if (!mirror->HasDevice(m_uSnmpIndex, d)) {
            continue;
        }
        const std::string text = "Device " + std::to_string(mirror->DeviceSnmpIndex(m_uSnmpIndex, d)) +
                                 (online ? " online" : " offline");
        if (online) {
            mirror->RemoveAlarm(m_uSnmpIndex, d, ALARM_OFFLINE);
            logDeviceEvent(d, 0, text.c_str());
            mirror->EnableDevice(m_uSnmpIndex, d);
            notifyDeviceStatus(d, static_cast<int32_t>(mirror->GetAlarmStatus(m_uSnmpIndex, d)));
        } else {
            mirror->RemoveAllAlarms(m_uSnmpIndex, d, m_bHasSetConfigProblem != 0);
            mirror->DisableDevice(m_uSnmpIndex, d);
            mirror->AddAlarm(m_uSnmpIndex, d, ALARM_OFFLINE, "Offline", CATEGORY_OFFLINE);
            logDeviceEvent(d, CATEGORY_OFFLINE, text.c_str());
            notifyDeviceStatus(d, 5);
        }
    }
    // The counter is reset only on the way online. An engine returning from offline is configured
    // again by the next poll.
    if (online) {
        m_nOnlineFailureCount = 0;
        if (m_bOffline) {
            // Back from offline: configure the engine again.
            m_bConfigured = FALSE;
            m_bOffline = FALSE;
        }
    } else {
        m_bOffline = TRUE;
    }
    m_nLastKnownState = online;
}

// ---------------------------------------------------------------- configuration

void CRemoteAgentEntry::raiseConfigurationAlarm() {
    // A request ended early tells nothing about the engine's settings.
    if (ExchangeEnded()) {
        return;
    }
    // Every mirrored device gets the configuration alarm and an event. The flag then stops
    // SetRemoteSettings and configureManagerTable from raising it again.
    RemoteDeviceMirror* mirror = m_pParent != nullptr ? &m_pParent->GetMirror() : nullptr;
    for (uint32_t d = 1; mirror != nullptr && d <= m_nDeviceCount; ++d) {
        if (mirror->HasDevice(m_uSnmpIndex, d)) {
            mirror->AddAlarm(m_uSnmpIndex, d, ALARM_CONFIGURATION, "Configuration", CATEGORY_CONFIGURATION);
            logDeviceEvent(d, CATEGORY_CONFIGURATION, "Configuration");
        }
    }
    m_bHasSetConfigProblem = TRUE;
}

void CRemoteAgentEntry::clearConfigurationAlarm() {
    // Only devices that actually hold the configuration alarm are changed and logged. The flag is
    // cleared in every case.
    RemoteDeviceMirror* mirror = m_pParent != nullptr ? &m_pParent->GetMirror() : nullptr;
    for (uint32_t d = 1; mirror != nullptr && d <= m_nDeviceCount; ++d) {
        if (mirror->HasDevice(m_uSnmpIndex, d) && mirror->IsAlarm(m_uSnmpIndex, d, ALARM_CONFIGURATION)) {
            mirror->RemoveAlarm(m_uSnmpIndex, d, ALARM_CONFIGURATION);
            logDeviceEvent(d, CATEGORY_CONFIGURATION, "Configuration alarm removed");
        }
    }
    m_bHasSetConfigProblem = FALSE;
}

// When the mode is unknown, the version is read again to choose it. Modes 1 and 3 point the
// engine's trap output here, and any other mode goes through the manager table. The resulting trap
// port is then stored as word 7 of the record. The call returns 0 only when the engine is missing
// or a first trap-port write fails.
BOOL CRemoteAgentEntry::SetRemoteSettings() {
    if (m_snmpServer == nullptr || m_pParent == nullptr) {
        return 0;
    }
    const uint32_t ourIp = m_pParent->GetIp();
    const uint32_t ourTrapPort = m_pParent->GetGlobalTrapPort();
    if (m_uCommunicationsMode == 0) {
        char version[sizeof(m_szVersion)] = {0};
        unsigned int length = sizeof(version);
        if (m_snmpServer->GetStrValue(version, &length, OID_SOFTWARE_VERSION)) {
            memcpy(m_szVersion, version, sizeof(m_szVersion));
            m_szVersion[sizeof(m_szVersion) - 1] = '\0';
            m_dwVersion = VersionOf(m_szVersion);
            m_uCommunicationsMode = ModeOf(Version::Of(m_szVersion));
        }
    }
    if (m_uCommunicationsMode == 1 || m_uCommunicationsMode == 3) {
        // With a global trap port of 162, the stored and written port becomes 162 | 0x10000 =
        // 65698. Mode 3 writes it as text after our address, as in "a.b.c.d:65698".
        m_nTrapPort = ourTrapPort | TRAP_PORT_FLAG;
        BOOL set = 0;
        if (m_uCommunicationsMode == 1) {
            set = m_snmpServer->SetIntValue(static_cast<int>(m_nTrapPort), REMOTE_TRAP_PORT, lengthOf(REMOTE_TRAP_PORT),
                                            0, 0);
        } else {
            char text[64];
            snprintf(text, sizeof(text), "%s:%d", addressText(ourIp).c_str(), static_cast<int>(m_nTrapPort));
            set = m_snmpServer->SetStrValue(text, OID_TRAP_IP_AND_PORT);
        }
        // A failure before any write has succeeded raises the alarm once and stops without storing
        // the port. After an earlier success, a failure still goes on to store the port.
        if (!set) {
            if (!m_bSettingsChecked) {
                if (!m_bHasSetConfigProblem) {
                    raiseConfigurationAlarm();
                }
                return 0;
            }
        } else {
            if (m_bHasSetConfigProblem) {
                clearConfigurationAlarm();
            }
            m_bSettingsChecked = TRUE;
        }
    } else {
        if (configureManagerTable()) {
            return 1;
        }
    }
    // The copy only shows whether the record exists; the word is written through the table itself.
    RemoteAgentEntry record;
    if (m_pParent->GetTable().CopyRecord(m_dwKey, &record)) {
        m_pParent->GetTable().SetRecordWord(m_dwKey, 7, m_nTrapPort);
        m_pParent->Update();
    }
    return 1;
}

// Returns 1 when SetRemoteSettings is to return 1 at once (another address
// of this engine is already configured), else 0 (go on to store the port).
BOOL CRemoteAgentEntry::configureManagerTable() {
    // A failed row-count read counts as an empty table, so a new row is appended.
    const uint32_t ourIp = m_pParent->GetIp();
    const uint32_t ourTrapPort = m_pParent->GetGlobalTrapPort();
    const unsigned int entryLength = lengthOf(MANAGER_ENTRY);
    int rows = 0;
    if (!m_snmpServer->GetIntValue(&rows, OID_NUM_IPS)) {
        rows = 0;
    }
    const uint32_t n = boundedCount(rows);
    bool found = false;
    bool problem = false;
    for (uint32_t r = 1; r <= n && !found; ++r) {
        unsigned int address = 0;
        char name[64] = {0};
        unsigned int length = sizeof(name);
        const BOOL haveAddress = m_snmpServer->GetIpValue(&address, MANAGER_ENTRY, entryLength, 3, r);
        if (!m_snmpServer->GetStrValue(name, &length, MANAGER_ENTRY, entryLength, 4, r, 0)) {
            name[0] = '\0';
        }
        // A row holding our address is ours. Its trap port column (6) is written only when our
        // stored port differs from the global one.
        if (haveAddress && address == ourIp) {
            if (m_nTrapPort != ourTrapPort) {
                m_snmpServer->SetIntValue(static_cast<int>(ourTrapPort), MANAGER_ENTRY, entryLength, 6, r);
                m_nTrapPort = ourTrapPort;
            }
            found = true;
        } else if (strcmp(name, MANAGER_NAME) == 0) {
            found = true;
            int mask = 0;
            int contacts = 0;
            const BOOL haveMask =
                m_snmpServer->GetIntValue(&mask, EVENT_ACTION_MASK, lengthOf(EVENT_ACTION_MASK), 1, 1);
            const BOOL haveContacts =
                m_snmpServer->GetIntValue(&contacts, EVENT_IP_CONTACT, lengthOf(EVENT_IP_CONTACT), 1, 1);
            bool listed = false;
            for (int i = 0; i < 4 && haveContacts; ++i) {
                if (((static_cast<uint32_t>(contacts) >> (8 * i)) & 0xFF) == r) {
                    listed = true;
                }
            }
            if (haveMask && (mask & ACTION_NOTIFY_MANAGER) != 0 && listed) {
                if (m_bHasSetConfigProblem) {
                    clearConfigurationAlarm();
                }
                return 1;
            }
            // With the problem already flagged, the row is not flagged again and the manager table
            // is left as it is.
            if (m_bHasSetConfigProblem) {
                return 1;
            }
            problem = true;
        }
    }
    // Appends our row as number n + 1. Column 2 is written 5 before the address, name, community
    // and port, and 1 after them.
    if (!found) {
        const uint32_t r = n + 1;
        char managerName[] = "Gridwarden Shutdown Management";
        char community[] = "dockyard";
        m_snmpServer->SetIntValue(5, MANAGER_ENTRY, entryLength, 2, r);
        m_snmpServer->SetIpValue(ourIp, MANAGER_ENTRY, entryLength, 3, r);
        m_snmpServer->SetStrValue(managerName, MANAGER_ENTRY, entryLength, 4, r);
        m_snmpServer->SetStrValue(community, MANAGER_ENTRY, entryLength, 5, r);
        m_snmpServer->SetIntValue(static_cast<int>(ourTrapPort), MANAGER_ENTRY, entryLength, 6, r);
        m_snmpServer->SetIntValue(1, MANAGER_ENTRY, entryLength, 2, r);
        for (uint32_t d = 1; d <= m_nDeviceCount; ++d) {
            int events = 0;
            if (!m_snmpServer->GetIntValue(&events, DEVICE_ENTRY, lengthOf(DEVICE_ENTRY), COL_EVENT_COUNT, d)) {
                continue;
            }
            const uint32_t eventCount = boundedCount(events);
            for (uint32_t e = 1; e <= eventCount; ++e) {
                int mask = 0;
                if (m_snmpServer->GetIntValue(&mask, EVENT_ACTION_MASK, lengthOf(EVENT_ACTION_MASK), d, e) &&
                    (mask & ACTION_NOTIFY_MANAGER) == 0) {
                    m_snmpServer->SetIntValue(mask | ACTION_NOTIFY_MANAGER, EVENT_ACTION_MASK,
                                              lengthOf(EVENT_ACTION_MASK), d, e);
                    // Only the first event of the first device is read back. If the bit did not
                    // hold, the rest of device 1's events are skipped, device 2 onward are still
                    // handled, and a problem is recorded.
                    if (d == 1 && e == 1) {
                        int again = 0;
                        if (!m_snmpServer->GetIntValue(&again, EVENT_ACTION_MASK, lengthOf(EVENT_ACTION_MASK), d, e) ||
                            (again & ACTION_NOTIFY_MANAGER) == 0) {
                            problem = true;
                            break;
                        }
                    }
                }
                int contactsValue = 0;
                if (!m_snmpServer->GetIntValue(&contactsValue, EVENT_IP_CONTACT, lengthOf(EVENT_IP_CONTACT), d, e)) {
                    continue;
                }
                const uint32_t contacts = static_cast<uint32_t>(contactsValue);
                // Each byte of the contact list holds one manager row number. Our row goes into
                // the first empty byte, and only the bytes below it are kept. For example,
                // 0x00000201 with row 3 gives 0x00030201. A full list such as 0x04030201 loses its
                // top byte: row 5 gives 0x05030201.
                for (int i = 0; i < 4; ++i) {
                    const uint32_t byte = (contacts >> (8 * i)) & 0xFF;
                    if (byte == r) {
                        break;
                    }
                    if (byte == 0 || i == 3) {
                        const uint32_t kept = i == 0 ? 0 : contacts & ((1u << (8 * i)) - 1);
                        const uint32_t updated = kept | (r << (8 * i));
                        m_snmpServer->SetIntValue(static_cast<int>(updated), EVENT_IP_CONTACT,
                                                  lengthOf(EVENT_IP_CONTACT), d, e);
                        break;
                    }
                }
            }
        }
        // The row counts as written only if its address column reads back as our address.
        unsigned int written = 0;
        if (!m_snmpServer->GetIpValue(&written, MANAGER_ENTRY, entryLength, 3, r) || written != ourIp) {
            problem = true;
        }
    }
    int scheme = 0;
    // A power scheme that reads 1 is set to 2.
    if (m_snmpServer->GetIntValue(&scheme, OID_POWER_SCHEME) && scheme == 1) {
        m_snmpServer->SetIntValue(2, POWER_SCHEME, lengthOf(POWER_SCHEME), 0, 0);
    }
    if (problem && !m_bHasSetConfigProblem) {
        raiseConfigurationAlarm();
    }
    return 0;
}

BOOL CRemoteAgentEntry::RemoveRemoteSettings() {
    // An offline engine, or one with no session, is left alone. Every path returns 1, so callers
    // cannot tell whether the engine was changed.
    if (m_bOffline || m_snmpServer == nullptr || m_pParent == nullptr) {
        return 1;
    }
    const uint32_t ourIp = m_pParent->GetIp();
    const uint32_t ourTrapPort = m_pParent->GetGlobalTrapPort();
    if (m_uCommunicationsMode == 1) {
        m_snmpServer->SetIntValue(0, REMOTE_TRAP_PORT, lengthOf(REMOTE_TRAP_PORT), 0, 0);
        return 1;
    }
    if (m_uCommunicationsMode == 3) {
        char text[64];
        snprintf(text, sizeof(text), "%s:0", addressText(ourIp).c_str());
        m_snmpServer->SetStrValue(text, OID_TRAP_IP_AND_PORT);
        return 1;
    }
    int rows = 0;
    if (!m_snmpServer->GetIntValue(&rows, OID_NUM_IPS)) {
        return 1;
    }
    const unsigned int entryLength = lengthOf(MANAGER_ENTRY);
    const uint32_t n = boundedCount(rows);
    // Only the first row matching by address or by name is changed. The trap port is written back
    // when it differs, and then column 2 is set to 6.
    for (uint32_t r = 1; r <= n; ++r) {
        unsigned int address = 0;
        char name[64] = {0};
        unsigned int length = sizeof(name);
        const BOOL haveAddress = m_snmpServer->GetIpValue(&address, MANAGER_ENTRY, entryLength, 3, r);
        if (!m_snmpServer->GetStrValue(name, &length, MANAGER_ENTRY, entryLength, 4, r, 0)) {
            name[0] = '\0';
        }
        if ((haveAddress && address == ourIp) || strcmp(name, MANAGER_NAME) == 0) {
            if (m_nTrapPort != ourTrapPort) {
                m_snmpServer->SetIntValue(static_cast<int>(ourTrapPort), MANAGER_ENTRY, entryLength, 6, r);
            }
            m_snmpServer->SetIntValue(6, MANAGER_ENTRY, entryLength, 2, r);
            break;
        }
    }
    return 1;
}

bool CRemoteAgentEntry::readAlarmTable(std::vector<AlarmRow>* rows) {
    // Walks the alarm table with get-next from the table OID. Each reply must come strictly after
    // the previous one, and only column 1 entries with exactly one index sub-id are taken. That
    // sub-id is the alarm id; for example, ALARM_ENTRY then 1 then 7 gives id 7. Rows read before
    // a failure stay in *rows, even when the result is false.
    const unsigned int entryLength = lengthOf(ALARM_ENTRY);
    std::vector<oid> from(ALARM_TABLE, ALARM_TABLE + lengthOf(ALARM_TABLE));
    bool everyRow = true;
    // A peer that answers an OID not after the one asked for, or without
    // end, would hold this worker (and the engine) for ever: the walk stops
    // there, and after as many rows as an alarm id byte can number.
    for (int row = 0; row < MAX_REMOTE_COUNT; ++row) {
        unsigned long result[512];
        unsigned int length = 512;
        unsigned char type = 0;
        if (!m_snmpServer->GetNextOid(result, &length, from.data(), static_cast<unsigned int>(from.size()), &type)) {
            return false;
        }
        if (type == SNMP_ENDOFMIBVIEW) {
            return everyRow;
        }
        if (length > 512 ||
            snmp_oid_compare(result, length, from.data(), static_cast<unsigned int>(from.size())) <= 0) {
            return false;
        }
        // Column 1 of the alarm table: the entry OID, 1, then the alarm id.
        // Past that column, the table has been read.
        if (length < entryLength + 1 || memcmp(result, ALARM_ENTRY, sizeof(ALARM_ENTRY)) != 0 ||
            result[entryLength] != 1) {
            return everyRow;
        }
        // An entry whose index has more or fewer than one sub-id ends the walk as incomplete.
        if (length != entryLength + 2) {
            return false;
        }
        const oid id = result[length - 1];
        int device = 0;
        int code = 0;
        char description[256] = {0};
        unsigned int size = sizeof(description);
        // The device (column 5), description (column 4) and code (column 8) are read for the id.
        // If any read fails, the row is dropped and the walk is marked incomplete, and the walk
        // goes on.
        if (m_snmpServer->GetIntValue(&device, ALARM_ENTRY, entryLength, 5, id) &&
            m_snmpServer->GetStrValue(description, &size, ALARM_ENTRY, entryLength, 4, id, 0) &&
            m_snmpServer->GetIntValue(&code, ALARM_ENTRY, entryLength, 8, id)) {
            rows->push_back(AlarmRow{static_cast<uint32_t>(device < 0 ? 0 : device), static_cast<uint32_t>(id),
                                     description, static_cast<uint32_t>(code)});
        } else {
            everyRow = false;
        }
        // The next request starts from the reply just taken.
        from.assign(result, result + length);
    }
    return false;
}

BOOL CRemoteAgentEntry::ProcessAlarms() {
    if (m_snmpServer == nullptr || m_pParent == nullptr) {
        return 0;
    }
    RemoteDeviceMirror& mirror = m_pParent->GetMirror();
    // The mark is taken before the walk, so traps that arrive during it make the result 0.
    const AlarmTrapTally::Mark mark = m_alarmTraps->Take();
    std::vector<AlarmRow> rows;
    if (!readAlarmTable(&rows)) {
        AppLog::instance()->logFormatted(APPLOG_DEBUG,
                                         "The alarm table of remote agent %s could not be read whole; its alarms "
                                         "stay as they were until a later poll reconciles them",
                                         m_strServerName.c_str());
        return 0;
    }
    // Only a complete walk replaces the alarms, so a partial read never clears an alarm that is
    // still active. Rows with device 0, or for devices that are not mirrored, are ignored.
    RemoveAllAlarms();
    for (const AlarmRow& row : rows) {
        if (row.device > 0 && mirror.HasDevice(m_uSnmpIndex, row.device)) {
            mirror.AddAlarm(m_uSnmpIndex, row.device, row.id, row.description.c_str(), row.code);
        }
    }
    return m_alarmTraps->Quiet(mark) ? 1 : 0;
}

BOOL CRemoteAgentEntry::ReconcileAlarms() {
    if (m_snmpServer == nullptr || m_pParent == nullptr) {
        return 0;
    }
    AppLog* log = AppLog::instance();
    RemoteDeviceMirror& mirror = m_pParent->GetMirror();
    // An alarm trap waiting for this engine (the poll holds it) is applied
    // after the walk, to what the walk has already brought up to date; one
    // arriving during the walk likewise. A toggling trap would then flip
    // the alarm wrongly: nothing is changed, and a later poll tries again.
    const AlarmTrapTally::Mark mark = m_alarmTraps->Take();
    const char* const unsettled = "Alarm traps of remote agent %s wait to be applied; its alarms are reconciled later";
    if (!m_alarmTraps->Quiet(mark)) {
        log->logFormatted(APPLOG_DEBUG, unsettled, m_strServerName.c_str());
        return 0;
    }
    std::vector<AlarmRow> rows;
    const bool complete = readAlarmTable(&rows);
    if (!m_alarmTraps->Quiet(mark)) {
        log->logFormatted(APPLOG_DEBUG, unsettled, m_strServerName.c_str());
        return 0;
    }
    // Missing alarms are added even after a partial walk, since any row that was read proves the
    // alarm is active.
    for (const AlarmRow& row : rows) {
        if (row.device > 0 && mirror.HasDevice(m_uSnmpIndex, row.device) &&
            !mirror.IsAlarm(m_uSnmpIndex, row.device, row.id)) {
            log->logFormatted(APPLOG_WARNING, "Alarm %u (%s) of device %u of remote agent %s was missed; it is raised now",
                              row.id, row.description.c_str(), row.device, m_strServerName.c_str());
            mirror.AddAlarm(m_uSnmpIndex, row.device, row.id, row.description.c_str(), row.code);
        }
    }
    // Removal needs the whole table: a row that was not read would otherwise look like a cleared
    // alarm.
    if (!complete) {
        log->logFormatted(APPLOG_DEBUG, "The alarm table of remote agent %s could not be read whole",
                          m_strServerName.c_str());
        return 0;
    }
    // For example, if device 2 holds ids 12 and 65000 and the table shows only id 14 for device 2,
    // then 14 is added first, 12 is removed here and 65000 is kept as the entry's own alarm.
    for (uint32_t d = 1; d <= m_nDeviceCount; ++d) {
        if (!mirror.HasDevice(m_uSnmpIndex, d)) {
            continue;
        }
        for (uint32_t id : mirror.AlarmIds(m_uSnmpIndex, d)) {
            const bool shown = std::any_of(rows.begin(), rows.end(),
                                           [d, id](const AlarmRow& row) { return row.device == d && row.id == id; });
            if (!shown && !isOwnAlarm(id)) {
                log->logFormatted(APPLOG_WARNING, "Alarm %u of device %u of remote agent %s was cleared unnoticed; it is "
                                  "removed now",
                                  id, d, m_strServerName.c_str());
                mirror.RemoveAlarm(m_uSnmpIndex, d, id);
            }
        }
    }
    return 1;
}

void CRemoteAgentEntry::Update(_tag_ListenerTrapEvent* event, int force) {
    if (event == nullptr) {
        return;
    }
    // Trap 1010 only takes the engine offline. Trap 1009 sets it online and then applies its
    // variables, trap 1011 only applies variables, and any other type is ignored.
    if (event->nTrapType == 1010) {
        SetCommunicationState(0, force);
        return;
    }
    if (event->nTrapType == 1009) {
        SetCommunicationState(1, force);
    } else if (event->nTrapType != 1011) {
        return;
    }
    const ListenerTrapVar* vars = ListenerTrapVars(event);
    const size_t devicePrefix = sizeof(DEVICE_TABLE_PREFIX) / sizeof(DEVICE_TABLE_PREFIX[0]);
    const size_t versionPrefix = sizeof(SOFTWARE_VERSION_PREFIX) / sizeof(SOFTWARE_VERSION_PREFIX[0]);
    for (int i = 0; i < event->nVarCount; ++i) {
        const ListenerTrapVar& var = vars[i];
        // In a device-table variable, the last two sub-ids are the column and the device. An OID
        // ending in 8 and 3 updates column 8 of device 3 in the mirror with the variable's text.
        if (hasPrefix(var, DEVICE_TABLE_PREFIX, devicePrefix) && var.len >= devicePrefix + 2) {
            const uint32_t d = var.oid[var.len - 1];
            const uint32_t column = var.oid[var.len - 2];
            if (m_pParent != nullptr) {
                m_pParent->GetMirror().SetDeviceValue(m_uSnmpIndex, d, column, var.szValue);
            }
        } else if (hasPrefix(var, SOFTWARE_VERSION_PREFIX, versionPrefix) &&
                   strncmp(var.szValue, m_szVersion, sizeof(m_szVersion)) != 0) {
            m_uCommunicationsMode = 0;
            m_bConfigured = FALSE;
        }
    }
}

BOOL CRemoteAgentEntry::IsInAlarm() {
    if (m_pParent == nullptr) {
        return 0;
    }
    RemoteAgentEntry record;
    if (!m_pParent->GetTable().CopyRecord(m_dwKey, &record)) {
        return 0;
    }
    RemoteDeviceMirror& mirror = m_pParent->GetMirror();
    // With no preferred devices, the engine is in alarm if any mirrored device is. Otherwise the
    // low byte names one device and the remaining bits another: 0x0201 names devices 1 and 2.
    const uint32_t preferred = record.dwPreferredDevice;
    if (preferred == 0) {
        for (uint32_t d = 1; d <= m_nDeviceCount; ++d) {
            if (mirror.HasDevice(m_uSnmpIndex, d) && mirror.IsInAlarm(m_uSnmpIndex, d)) {
                return 1;
            }
        }
        return 0;
    }
    const uint32_t first = preferred & 0xFF;
    const uint32_t second = preferred >> 8;
    // One named, mirrored device out of alarm is enough to give 0. When none of the named devices
    // is mirrored, the result is 1.
    for (uint32_t d = 1; d <= m_nDeviceCount; ++d) {
        if ((d == first || d == second) && mirror.HasDevice(m_uSnmpIndex, d) && !mirror.IsInAlarm(m_uSnmpIndex, d)) {
            return 0;
        }
    }
    return 1;
}

void CRemoteAgentEntry::RemoveAllAlarms() {
    if (m_pParent == nullptr) {
        return;
    }
    RemoteDeviceMirror& mirror = m_pParent->GetMirror();
    // Every device number up to the count is cleared, whether or not the mirror holds it. The
    // configuration-problem flag is passed on each time.
    for (uint32_t d = 1; d <= m_nDeviceCount; ++d) {
        mirror.RemoveAllAlarms(m_uSnmpIndex, d, m_bHasSetConfigProblem != 0);
    }
}
