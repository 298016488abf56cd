/*
 * Builds three keyed-scalar groups from fixed tables whose entries hold a name, an OID, a syntax,
 * an access and an engine key. Each group's constructor roots the group at its subtree and adds
 * one keyed leaf per table entry, in table order. Each class's static scalars() hands out that
 * same table, so the list callers read and the leaves registered come from one array. The tables
 * are const and the groups keep nothing else.
 */
#include "mibmodules/ConsoleGroups.h"

#include <cstdint>

#include "mib/KeyedLeaves.h"

namespace {

// Short aliases for the leaf kinds and access modes used in the tables below.
constexpr KeyedLeafKind INT = KeyedLeafKind::Integer;
constexpr KeyedLeafKind STR = KeyedLeafKind::String;
constexpr mib_access RO = READONLY;
constexpr mib_access RW = READWRITE;

// Keys below 0x100 are engine scalars (the server or its property table).
const KeyedScalar ENGINE_LOG_SCALARS[] = {
    {"zwEngineDataLogMaxSize", oid_zwsEngineDataLogMaxSize, INT, RO, 0x0D},
    {"zwEngineDataLogInterval", oid_zwsEngineDataLogInterval, INT, RW, 0x2B},
    {"zwEngineDataLogDuration", oid_zwsEngineDataLogDuration, INT, RW, 0x2C},
    {"zwEngineDataLogTextFile", oid_zwsEngineDataLogTextFile, INT, RW, 0x2D},
    {"zwEngineDataLogAppend", oid_zwsEngineDataLogAppend, INT, RW, 0x2E},
    {"zwEngineEventLogMaxSize", oid_zwsEngineEventLogMaxSize, INT, RW, 0x0E},
    {"zwEngineEventLogTextFile", oid_zwsEngineEventLogTextFile, INT, RW, 0x2F},
    {"zwEngineEventLogAppend", oid_zwsEngineEventLogAppend, INT, RW, 0x30},
    {"zwEngineEventLogEmailFreq", oid_zwsEngineEventLogEmailFreq, INT, RW, 0x57},
    {"zwEngineEventLogEmailTime", oid_zwsEngineEventLogEmailTime, INT, RW, 0x58},
    {"zwEngineEventLogEmailContacts", oid_zwsEngineEventLogEmailContacts, INT, RW, 0x59},
    {"zwEngineEventLogEmailMaxSize", oid_zwsEngineEventLogEmailMaxSize, INT, RW, 0x5A},
    {"zwEngineEventLogEmailFreqParam", oid_zwsEngineEventLogEmailFreqParam, INT, RW, 0x5B},
};

// A single entry, read-only like zwEngineDataLogMaxSize in the log table.
const KeyedScalar ENGINE_SHUTDOWN_SCALARS[] = {
    {"zwEngineSecsBeforeShutdown", oid_zwsEngineSecsBeforeShutdown, INT, RO, 0x13},
};

// Console keys (group 0x02): the engine answers them for the requesting
// manager's console.
const KeyedScalar CONSOLE_SCALARS[] = {
    {"zwConDeviceIndex", oid_zwsConDeviceIndex, INT, RW, 0x85020006},
    {"zwConDataLogRetrieve", oid_zwsConDataLogRetrieve, INT, RW, 0x85020015},
    {"zwConDataLogClear", oid_zwsConDataLogClear, INT, RW, 0x85020016},
    {"zwConDataLogFilterMask", oid_zwsConDataLogFilterMask, INT, RW, 0x85020017},
    {"zwConDataLogFilterMaxRecords", oid_zwsConDataLogFilterMaxRecords, INT, RW, 0x85020018},
    {"zwConDataLogFilterStartDate", oid_zwsConDataLogFilterStartDate, STR, RW, 0x85020019},
    {"zwConDataLogFilterEndDate", oid_zwsConDataLogFilterEndDate, STR, RW, 0x8502001A},
    {"zwConDataLogFilterStartTime", oid_zwsConDataLogFilterStartTime, STR, RW, 0x8502001B},
    {"zwConDataLogFilterEndTime", oid_zwsConDataLogFilterEndTime, STR, RW, 0x8502001C},
    {"zwConEventLogRetrieve", oid_zwsConEventLogRetrieve, INT, RW, 0x85020007},
    {"zwConEventLogClear", oid_zwsConEventLogClear, INT, RW, 0x85020008},
    {"zwConEventLogFilterMask", oid_zwsConEventLogFilterMask, INT, RW, 0x85020009},
    {"zwConEventLogFilterMaxRecords", oid_zwsConEventLogFilterMaxRecords, INT, RW, 0x8502000A},
    {"zwConEventLogFilterStartDate", oid_zwsConEventLogFilterStartDate, STR, RW, 0x8502000B},
    {"zwConEventLogFilterEndDate", oid_zwsConEventLogFilterEndDate, STR, RW, 0x8502000C},
    {"zwConEventLogFilterCategory", oid_zwsConEventLogFilterCategory, INT, RW, 0x8502000D},
    {"zwConEventLogFilterGroup", oid_zwsConEventLogFilterGroup, INT, RW, 0x8502000E},
    {"zwConSettingsGauge1", oid_zwsConSettingsGauge1, INT, RW, 0x8502000F},
    {"zwConSettingsGauge2", oid_zwsConSettingsGauge2, INT, RW, 0x85020010},
    {"zwConSettingsType", oid_zwsConSettingsType, INT, RW, 0x85020012},
    {"zwConSettingsTrapPort", oid_zwsConSettingsTrapPort, INT, RW, 0x85020011},
    {"zwConSettingsQueryPort", oid_zwsConSettingsQueryPort, INT, RW, 0x85020013},
    {"zwConSettingsCommunity", oid_zwsConSettingsCommunity, STR, RW, 0x85020014},
    {"zwConTrapPort", oid_zwsConTrapPort, INT, RW, 0x85020011},
};

// Each entry becomes one leaf of group, built by makeKeyedLeaf from that entry alone.
void addScalars(MibGroup& group, KeyedScalars scalars) {
    for (const KeyedScalar& scalar : scalars) {
        group.add(makeKeyedLeaf(scalar));
    }
}

}  // namespace

// Each returns its group's fixed array as KeyedScalars, which is the same list its constructor
// adds, so callers can read a group's contents without building the group.
KeyedScalars zelvoware_enginelogdata_mib::scalars() { return keyedScalars(ENGINE_LOG_SCALARS); }
KeyedScalars zelvoware_engineshutdowndata_mib::scalars() { return keyedScalars(ENGINE_SHUTDOWN_SCALARS); }
KeyedScalars zelvoware_devconsole_mib::scalars() { return keyedScalars(CONSOLE_SCALARS); }

// Roots the group at the engine-log OID and adds its 13 scalars.
zelvoware_enginelogdata_mib::zelvoware_enginelogdata_mib()
    : MibGroup(Oidx(oid_zwsEngineLogData), "zwEngineLogData") {
    addScalars(*this, scalars());
}

// Roots the group at the shutdown OID and adds its one scalar.
zelvoware_engineshutdowndata_mib::zelvoware_engineshutdowndata_mib()
    : MibGroup(Oidx(oid_zwsEngineShutdown), "zwEngineShutdown") {
    addScalars(*this, scalars());
}

// Roots the group at the console OID and adds the 24 console scalars.
zelvoware_devconsole_mib::zelvoware_devconsole_mib() : MibGroup(Oidx(oid_zwsDevConsole), "zwDevConsole") {
    addScalars(*this, scalars());
}
