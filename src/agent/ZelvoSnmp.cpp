/*
 * Implements the agent facade that the engine calls. Each call takes the object's own lock, passes
 * the request either to the facade table registered for an id or to the trap sender, and then
 * unlocks. When the lock cannot be taken, a call gives up at once and returns -1, 0 or nothing,
 * depending on its return type. Row-adding calls return what the table hands back, or -1 when no
 * table is registered for the id.
 */
#include "agent/ZelvoSnmp.h"

#include "agent/AccessControl.h"
#include "agent/EngineAddress.h"
#include "mib/FacadeTable.h"
#include "agent/TrapSender.h"
#include "engine/server/Server.h"
#include "foundation/AppLog.h"
#include "foundation/HostNetwork.h"
#include "foundation/IpHelpers.h"

namespace {

// The engine's community when the agent's defaults are in force.
const char* const DEFAULT_COMMUNITY = "harborkey";

// -1 stands for a table id that no table has registered.
int addRows(FacadeTableId id, int device, int count) {
    FacadeTable* table = facadeTable(id);
    return table != nullptr ? table->facadeAddRows(device, count) : -1;
}

void deleteRow(FacadeTableId id, unsigned int index) {
    FacadeTable* table = facadeTable(id);
    if (table != nullptr) {
        table->facadeDeleteRow(index);
    }
}

// The sub-tables of one device, in the order they grow.
const FacadeTableId DEVICE_SUB_TABLES[] = {FacadeTableId::DeviceVariables, FacadeTableId::DeviceEvents,
                                           FacadeTableId::DeviceControls,  FacadeTableId::DeviceLoads,
                                           FacadeTableId::DeviceSchedules, FacadeTableId::DeviceLoadGroups};

}  // namespace

CZelvoSnmp::CZelvoSnmp() : Lockable("ZelvoSnmpMutex") {}

CZelvoSnmp::~CZelvoSnmp() = default;

// A pinned engine address wins; otherwise the host's own address is used, and 0 when that cannot
// be found.
uint32_t CZelvoSnmp::EngineIp() {
    const char* pinned = getEngineAddress();
    if (pinned != nullptr && pinned[0] != '\0') {
        return IpStr2Long(pinned);
    }
    uint32_t address = 0;
    if (!getMyIpAddress(address)) {
        return 0;
    }
    return address;
}

int CZelvoSnmp::SendTrap(SnmpTrapData* data) {
    AppLog* log = AppLog::instance();
    // The dump is built before the lock is taken, only when debug logging is on and never for a
    // null record, so a quiet log costs no formatting.
    if (data != nullptr && log->isLoggingDebug()) {
        log->logEntry(APPLOG_DEBUG, describeTrap(*data));
    }
    if (!lock()) {
        return -1;
    }
    // The mutex serialises sends, so two engine threads never build or send a trap at the same
    // time.
    const int result = zelvoware_trap_sender::instance().sendtrap(data);
    unlock();
    return result;
}

int CZelvoSnmp::SnmpRegisterDevice() {
    if (!lock()) {
        return -1;
    }
    const int result = addRows(FacadeTableId::Devices, 0, 0);
    unlock();
    return result;
}

void CZelvoSnmp::SnmpDeleteDevice(unsigned int deviceIndex) {
    if (!lock()) {
        return;
    }
    deleteRow(FacadeTableId::Devices, deviceIndex);
    unlock();
}

int CZelvoSnmp::SnmpRegisterDeviceData(int device, int controls, int variables, int events, int loads,
                                       int schedules, int loadGroups) {
    AppLog* log = AppLog::instance();
    log->logFormatted(APPLOG_INFO,
                      "SnmpRegisterDeviceData( DeviceIndex='%d', CtlCount='%d', VarCount='%d', EvtCount='%d', "
                      "LodCount='%d', SchedCount='%d') invoked",
                      device, controls, variables, events, loads, schedules);
    int result = -1;
    if (lock()) {
        // counts is ordered to match DEVICE_SUB_TABLES: variables go to DeviceVariables, events to
        // DeviceEvents and so on, so changing one list means changing the other in the same way.
        const int counts[] = {variables, events, controls, loads, schedules, loadGroups};
        for (size_t i = 0; i < sizeof(counts) / sizeof(counts[0]); ++i) {
            // result keeps only the last call's answer: for device 2 it is whatever
            // DeviceLoadGroups returned.
            result = addRows(DEVICE_SUB_TABLES[i], device, counts[i]);
        }
        if (device == 1) {
            // The UPS group of the private MIB shows the first device.
            addRows(FacadeTableId::UpsLoads, device, loads);
            addRows(FacadeTableId::UpsLoadCurrents, device, loads);
            addRows(FacadeTableId::UpsLoadPowers, device, loads);
            // For device 1 the result becomes UpsLoadGroups' answer instead.
            result = addRows(FacadeTableId::UpsLoadGroups, device, loadGroups);
        }
        unlock();
    }
    // -1 here also covers a lock that could not be taken.
    if (result == -1) {
        log->log(APPLOG_ERROR, "SnmpRegisterDeviceData failed!");
    } else {
        log->log(APPLOG_DEBUG, "SnmpRegisterDeviceData succeeded");
    }
    return result;
}

int CZelvoSnmp::SnmpAddAlarm(unsigned int alarmId) {
    (void)alarmId;
    if (!lock()) {
        return -1;
    }
    // Each alarm adds one row to both alarm tables, and the caller gets the index that UpsAlarms
    // handed back.
    addRows(FacadeTableId::UpsMibAlarms, 0, 0);
    const int result = addRows(FacadeTableId::UpsAlarms, 0, 0);
    unlock();
    return result;
}

void CZelvoSnmp::SnmpDeleteAlarm(unsigned int deviceIndex, unsigned int alarmIndex) {
    (void)deviceIndex;
    if (!lock()) {
        return;
    }
    // The same index is removed from both alarm tables that SnmpAddAlarm adds to.
    deleteRow(FacadeTableId::UpsMibAlarms, alarmIndex);
    deleteRow(FacadeTableId::UpsAlarms, alarmIndex);
    unlock();
}

int CZelvoSnmp::SnmpRegisterSnmpIpData(int count) {
    if (!lock()) {
        return -1;
    }
    const int result = addRows(FacadeTableId::SnmpManagers, 0, count);
    unlock();
    return result;
}

int CZelvoSnmp::SnmpRegisterRemoteAgentData() {
    AppLog* log = AppLog::instance();
    log->log(APPLOG_DEBUG, "CZelvoSnmp::SnmpRegisterRemoteAgentData( ) invoked");
    int result = -1;
    if (lock()) {
        result = addRows(FacadeTableId::RemoteEngines, 0, 0);
        unlock();
    }
    log->logFormatted(APPLOG_DEBUG, "CZelvoSnmp::SnmpRegisterRemoteAgentData( ) returning %d", result);
    return result;
}

void CZelvoSnmp::SnmpDeleteRemote(unsigned int rowIndex) {
    if (!lock()) {
        return;
    }
    deleteRow(FacadeTableId::RemoteEngines, rowIndex);
    unlock();
}

int CZelvoSnmp::SnmpChangeCommunity(const char* community, unsigned int length) {
    if (!lock()) {
        return 0;
    }
    const int result = ChangeCommunity(community, length);
    // The engine's community changes only after ChangeCommunity accepted the change; a null or
    // empty community falls back to the default.
    if (result != 0 && g_pServer != nullptr) {
        if (community != nullptr && length > 0) {
            g_pServer->SetCommunity(community, length);
        } else {
            // The text alone: a stored terminating zero would travel as part
            // of the community of every trap.
            g_pServer->SetCommunity(DEFAULT_COMMUNITY, 9);
        }
    }
    unlock();
    return result;
}

long CZelvoSnmp::SnmpGetSysUpTime() {
    if (!lock()) {
        return 0;
    }
    // When the lock fails the answer is 0, the same as an uptime of zero.
    const long seconds = GetSystemUptime("/proc/uptime");
    unlock();
    return seconds;
}
