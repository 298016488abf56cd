// Keyed get and set: the server routes each engine key, by its group byte,
// to the part that owns the value.
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "engine/consoles/ConsoleEntry.h"
#include "engine/settings/ConfigFileInterface.h"
#include "engine/settings/DeviceEngineTable.h"
#include "engine/settings/EngineConfigFile.h"
#include "engine/server/EngineGlobals.h"
#include "engine/server/Server.h"

namespace {

using namespace EngineKey;

void answerText(uint32_t* type, KeyedSlot* value, uint32_t* length, const char* text) {
    *type = KEYED_OCTET_STRING;
    *value = slotOf(text);
    *length = static_cast<uint32_t>(strlen(text));
}

// The empty value of the type the caller preset.
void answerEmpty(uint32_t* type, KeyedSlot* value, uint32_t* length) {
    if (*type == KEYED_OCTET_STRING) {
        answerText(type, value, length, "");
    } else {
        answerInteger(type, value, length, 0);
    }
}

// Groups that are registered in the MIB but have no data source.
bool isEmptyGroup(uint32_t group) {
    return group == 0x04 || group == 0x0B || group == 0x0E || group == 0x0F || group == 0x30;
}

// Keys the engine property table serves on a set: group 0 apart from the
// device controls and the ids the server handles itself.
bool isPropertySetKey(uint32_t key) {
    return group(key) == 0x00 && classByte(key) != 0x82 && key != 3 && key != 67 && key != 82;
}

// The part a SET of a key goes to.
enum class SetRoute { Devices, Consoles, SnmpManagers, RemoteEngines, WriteConfig, FileVersionName, Properties, None };

SetRoute setRoute(uint32_t key) {
    if (classByte(key) == 0x82 || group(key) == 0x03) {
        return SetRoute::Devices;
    }
    if (group(key) == 0x02) {
        return SetRoute::Consoles;
    }
    if (group(key) == 0x0C) {
        return SetRoute::SnmpManagers;
    }
    if (group(key) == 0x10) {
        return SetRoute::RemoteEngines;
    }
    if (key == 67) {
        return SetRoute::WriteConfig;
    }
    if (key == 82) {
        return SetRoute::FileVersionName;
    }
    return isPropertySetKey(key) ? SetRoute::Properties : SetRoute::None;
}

}  // namespace

const char* CServer::TextAnswer(const std::string& text) {
    thread_local std::string answer;
    answer = text;
    return answer.c_str();
}

BOOL CServer::GetEngineScalar(uint32_t key, uint32_t managerIp, uint32_t* type, KeyedSlot* value,
                              uint32_t* length) {
    switch (key) {
    case 1:
    case 3:
    case 67:
        answerInteger(type, value, length, 0);
        return TRUE;
    case 6:
        answerInteger(type, value, length, IsHibernationAllowed() ? 1 : 2);
        return TRUE;
    case 19: {
        const time_t left = m_tShutdownTime - time(nullptr);
        answerInteger(type, value, length, left > 0 ? static_cast<int32_t>(left) : 0);
        return TRUE;
    }
    case 20:
        answerText(type, value, length, g_szMacAddress);
        return TRUE;
    case 42:
        answerText(type, value, length, g_szDriverVersion);
        return TRUE;
    case 78:
    case 79:
    case 80:
    case 81:
    case 82:
        answerText(type, value, length,
                   TextAnswer(ConfigTimeStamps::get(static_cast<ConfigTimeStamps::Index>(key - 78))));
        return TRUE;
    case 41:
        answerInteger(type, value, length, m_remote.GetRowCount());
        return TRUE;
    case 57:
        answerInteger(type, value, length, static_cast<int32_t>(m_remote.GetMaxNodes()));
        return TRUE;
    default:
        // Every other id, and every other key of group 0: the engine
        // property table (INTEGER 0 for keys it does not serve).
        return m_userData.GetProps().SnmpGetValByKey(key, managerIp, type, value, length);
    }
}

BOOL CServer::GetEngineInformation(uint32_t key, uint32_t managerIp, uint32_t* type, KeyedSlot* value,
                                   uint32_t* length) {
    if (key >= 0x8301000B && key <= 0x83010011) {
        // Alarm rows: the caller's length carries the alarm's row number.
        *type = KEYED_INTEGER;
        *value = slotOf(0);
        return m_devices.SnmpGetValByKey(key, m_consoles.GetDeviceIndex(managerIp), type, value, length);
    }
    answerInteger(type, value, length, 0);
    switch (key) {
    case 0x85010003:
        answerText(type, value, length, g_szVersion);
        return TRUE;
    case 0x85010006:
        answerInteger(type, value, length, m_consoles.GetCount());
        return TRUE;
    case 0x85010009:
        // zwNumIPs: the rows of the SNMP manager table.
        answerInteger(type, value, length, m_userData.GetSnmpIps().GetCount());
        return TRUE;
    case 0x85010007:
        // The agent's own address, first octet lowest.
        *type = KEYED_IPADDRESS;
        *value = slotOf(static_cast<int32_t>(m_snmp ? m_snmp->GetIp() : 0));
        *length = 4;
        return TRUE;
    case 0x83010002:
    case 0x83010003:
    case 0x83010009:
    case 0x8501000A:
    case 0x85010041:
        return TRUE;
    case 0x85010005:
        answerInteger(type, value, length, m_devices.GetCount());
        return TRUE;
    default:
        return TRUE;
    }
}

BOOL CServer::SnmpGetValByKey(uint32_t key, uint32_t managerIp, uint32_t* type, KeyedSlot* value, uint32_t* length) {
    const uint32_t keyGroup = group(key);
    if (keyGroup == 0x00) {
        if (classByte(key) == 0x82) {
            // Device controls: the device list, for the manager's device.
            return m_devices.SnmpGetValByKey(key, m_consoles.GetDeviceIndex(managerIp), type, value, length);
        }
        return GetEngineScalar(key, managerIp, type, value, length);
    }
    if (keyGroup == 0x01) {
        return GetEngineInformation(key, managerIp, type, value, length);
    }
    if (keyGroup == 0x0D) {
        // Constants: column 1 answers the row, column 2 the empty text.
        answerInteger(type, value, length, 0);
        if (column(key) == 0x01) {
            answerInteger(type, value, length, static_cast<int32_t>(row(key)));
        } else if (column(key) == 0x02) {
            answerText(type, value, length, "");
        }
        return TRUE;
    }
    if (keyGroup == 0x02) {
        return m_consoles.SnmpGetValByKey(key, managerIp, type, value, length);
    }
    if (isEmptyGroup(keyGroup)) {
        answerEmpty(type, value, length);
        return TRUE;
    }
    if (keyGroup == 0x0C) {
        return m_userData.GetSnmpIps().SnmpGetValByKey(key, managerIp, type, value, length);
    }
    if (keyGroup == 0x10) {
        return m_remote.SnmpGetValByKey(key, managerIp, type, value, length);
    }
    // Every other group: the device list, for the manager's device.
    return m_devices.SnmpGetValByKey(key, m_consoles.GetDeviceIndex(managerIp), type, value, length);
}

KeyedSetResult CServer::SnmpSetValByKey(uint32_t key, uint32_t managerIp, uint32_t type, const void* value,
                                        uint32_t length) {
    switch (setRoute(key)) {
    case SetRoute::Devices:
        return m_devices.SnmpSetValByKey(key, m_consoles.GetDeviceIndex(managerIp), type, value, length);
    case SetRoute::Consoles:
        return m_consoles.SnmpSetValByKey(key, managerIp, type, value, length);
    case SetRoute::SnmpManagers:
        return m_userData.GetSnmpIps().SnmpSetValByKey(key, managerIp, type, value, length);
    case SetRoute::RemoteEngines:
        return m_remote.SnmpSetValByKey(key, managerIp, type, value, length);
    case SetRoute::WriteConfig:
        // A final SET, run at the request's commit on the agent's thread,
        // which holds no lock then: the rewrite takes the engine data locks
        // one at a time, and its result is the answer. It does not wait for
        // the system queue, which may be busy with a long discovery.
        return WriteEngineConfigFile(*this) ? KeyedSetResult::Done : KeyedSetResult::Failed;
    case SetRoute::FileVersionName:
        if (value != nullptr) {
            ConfigTimeStamps::set(ConfigTimeStamps::FILE_VERSION_NAME,
                                  std::string(static_cast<const char*>(value), type == KEYED_OCTET_STRING ? length : 0));
        }
        break;
    case SetRoute::Properties:
        // Every other engine property: the property table.
        return m_userData.GetProps().SnmpSetValByKey(key, managerIp, type, value, length);
    case SetRoute::None:
        // Every other set is ignored.
        break;
    }
    return KeyedSetResult::Done;
}

bool CServer::IgnoresSet(uint32_t key) {
    switch (setRoute(key)) {
    case SetRoute::Devices:
        return CDevices::IgnoresSet(key);
    case SetRoute::Consoles:
        return CConsoleEntry::IgnoresSet(key);
    case SetRoute::Properties:
        return CDeviceEngineTable::IgnoresSet(key);
    case SetRoute::None:
        return true;
    case SetRoute::SnmpManagers:
    case SetRoute::RemoteEngines:
        // Row tables: each takes every column the MIB lets a manager write
        // (and the remote engines the notification object as well).
    case SetRoute::WriteConfig:
    case SetRoute::FileVersionName:
        break;
    }
    return false;
}

bool CServer::SetIsFinal(uint32_t key) {
    switch (setRoute(key)) {
    case SetRoute::WriteConfig:
        return true;
    case SetRoute::Properties:
        return CDeviceEngineTable::SetIsFinal(key);
    case SetRoute::RemoteEngines:
        // zwRemoteUpdateNotification queues a notification.
        return key == REMOTE_NOTIFICATION_KEY;
    default:
        return false;
    }
}

bool CServer::ActivationIsFinal(uint32_t tableKey) { return setRoute(tableKey) == SetRoute::RemoteEngines; }

namespace {

// The file version name's text, as the engine keeps it (no file holds it;
// a configuration file's rewrite writes it out).
class FileVersionNameCopy : public CRecordCopy {
public:
    FileVersionNameCopy() : m_text(ConfigTimeStamps::get(ConfigTimeStamps::FILE_VERSION_NAME)) {}
    bool Restore() override {
        ConfigTimeStamps::set(ConfigTimeStamps::FILE_VERSION_NAME, m_text);
        return true;
    }

private:
    const std::string m_text;
};

// Names the file version name's record (any stable address will do).
const char FILE_VERSION_NAME_OWNER = 0;

}  // namespace

bool CServer::RecordOfKey(uint32_t key, uint32_t managerIp, RecordName& name) {
    switch (setRoute(key)) {
    case SetRoute::Properties:
        name = {&m_userData.GetProps(), key};
        return m_userData.GetProps().WritesRecord(key);
    case SetRoute::Consoles:
        name = {&m_consoles, managerIp};
        return managerIp != 0 && !CConsoleEntry::IgnoresSet(key);
    case SetRoute::FileVersionName:
        name = {&FILE_VERSION_NAME_OWNER, key};
        return true;
    case SetRoute::SnmpManagers:
        return m_userData.GetSnmpIps().RecordOfKey(key, name);
    case SetRoute::RemoteEngines:
        return m_remote.GetTable().RecordOfKey(key, name);
    case SetRoute::Devices:
        // Every device key's SET is ignored at this level (CDevices).
    case SetRoute::WriteConfig:
        // Final: run only once the whole request succeeded.
    case SetRoute::None:
        break;
    }
    return false;
}

std::unique_ptr<CRecordCopy> CServer::CopyRecordOfKey(uint32_t key, uint32_t managerIp) {
    RecordName name;
    if (!RecordOfKey(key, managerIp, name)) {
        return nullptr;
    }
    switch (setRoute(key)) {
    case SetRoute::Properties:
        return m_userData.GetProps().CopyForSet(key);
    case SetRoute::Consoles:
        return m_consoles.CopySettings(managerIp);
    case SetRoute::FileVersionName:
        return std::unique_ptr<CRecordCopy>(new FileVersionNameCopy());
    case SetRoute::SnmpManagers:
        return m_userData.GetSnmpIps().CopyRecordOfKey(key);
    case SetRoute::RemoteEngines:
        return m_remote.GetTable().CopyRecordOfKey(key);
    case SetRoute::Devices:
    case SetRoute::WriteConfig:
    case SetRoute::None:
        break;
    }
    return nullptr;
}

KeyedSetResult CServer::SnmpCheckValByKey(uint32_t key, uint32_t managerIp, uint32_t type, const void* value,
                                          uint32_t length) {
    (void)managerIp;
    if (isPropertySetKey(key)) {
        return CDeviceEngineTable::SnmpCheckValByKey(key, type, value, length);
    }
    // The other parts take every value of the key's type.
    return KeyedSetResult::Done;
}

int32_t CServer::SnmpGetLongValByKey(uint32_t key, uint32_t managerIp, uint32_t lengthIn) {
    uint32_t type = KEYED_INTEGER;
    KeyedSlot value = 0;
    uint32_t length = lengthIn;
    if (!SnmpGetValByKey(key, managerIp, &type, &value, &length)) {
        return 0;
    }
    return type == KEYED_OCTET_STRING ? 0 : integerOf(value);
}

const char* CServer::SnmpGetStrValByKey(uint32_t key, uint32_t managerIp, uint32_t lengthIn) {
    uint32_t type = KEYED_OCTET_STRING;
    KeyedSlot value = 0;
    uint32_t length = lengthIn;
    if (!SnmpGetValByKey(key, managerIp, &type, &value, &length) || type != KEYED_OCTET_STRING ||
        textOf(value) == nullptr) {
        return "";
    }
    return textOf(value);
}

KeyedSetResult CServer::SnmpSetLongValByKey(uint32_t key, uint32_t managerIp, int32_t value) {
    return SnmpSetValByKey(key, managerIp, KEYED_INTEGER, &value, 4);
}

// Row tags: the upper 16 bits select the table (0x0007 SNMP managers,
// 0x0009 remote engines), the lower 16 bits name the row.
const uint32_t ROW_TAG_SNMP_MANAGERS = 0x0007;
const uint32_t ROW_TAG_REMOTE_ENGINES = 0x0009;

uint32_t CServer::SnmpAddRow(uint32_t tag) {
    if ((tag >> 16) == ROW_TAG_SNMP_MANAGERS) {
        return m_userData.GetSnmpIps().SnmpAddRow();
    }
    if ((tag >> 16) == ROW_TAG_REMOTE_ENGINES) {
        return m_remote.SnmpAddRow(tag & 0xFFFF);
    }
    return 0xFFFFFFFF;
}

BOOL CServer::SnmpDeleteRow(uint32_t tag) {
    if ((tag >> 16) == ROW_TAG_SNMP_MANAGERS) {
        return m_userData.GetSnmpIps().SnmpDeleteRow(tag & 0xFFFF);
    }
    if ((tag >> 16) == ROW_TAG_REMOTE_ENGINES) {
        return m_remote.SnmpDeleteRow(tag & 0xFFFF);
    }
    if (tag <= 0xFFFF) {
        // A device row.
        return m_devices.SnmpDeleteRow(tag);
    }
    return FALSE;
}
