/*
 * Builds the engine-data MIB group from a constant table of scalar rows, each giving a leaf name,
 * its OID, its value kind, its access and the engine key it is bound to. The constructor gets the
 * rows through scalars(), which wraps that same array, and turns each row into one leaf with
 * makeKeyedLeaf, adding the leaves in array order. After every scalar it adds the protocol table
 * and the port table. Adding a scalar therefore means adding a row to SCALARS, with its OID
 * constant; nothing else in the group has to change.
 */
#include "mibmodules/EngineDataGroup.h"

#include <cstdint>

#include "mib/KeyedLeaves.h"
#include "mibmodules/ServerKeyedTables.h"

namespace {


// These one-word aliases for the value kinds keep each SCALARS row on one line. INT and STR carry
// integer and text values, and ADR marks the rows whose value is an IP address rather than a
// string.
constexpr KeyedLeafKind INT = KeyedLeafKind::Integer;
constexpr KeyedLeafKind STR = KeyedLeafKind::String;
constexpr KeyedLeafKind ADR = KeyedLeafKind::IpAddress;
// Each row's access is passed to makeKeyedLeaf unchanged. RO and RW are the only two modes the
// table uses, so a row's mode is the one thing that sets read-only or read-write access for its
// leaf.
constexpr mib_access RO = READONLY;
constexpr mib_access RW = READWRITE;

// Keys below 0x100 are engine scalars (the server itself or its property
// table); 0x8501xxxx are engine-information keys.
const KeyedScalar SCALARS[] = {
    {"zwEngineOnline", oid_zwsEngineOnline, INT, RO, 0x0A},
    {"zwEngineIPAddr", oid_zwsEngineIPAddr, ADR, RO, 0x85010007},
    {"zwEngineType", oid_zwsEngineType, INT, RO, 0x0B},
    {"zwEngineSoftwareVersion", oid_zwsEngineSoftwareVersion, STR, RO, 0x85010003},
    {"zwEngineReadConfig", oid_zwsEngineReadConfig, INT, RW, 0x01},
    {"zwEngineShutdownReq", oid_zwsEngineShutdownReq, INT, RW, 0x04},
    {"zwEngineMACAddr", oid_zwsEngineMACAddr, STR, RO, 0x14},
    {"zwEngineEnableBroadcastLoc", oid_zwsEngineEnableBroadcastLoc, INT, RW, 0x23},
    {"zwEngineEnableBroadcastNet", oid_zwsEngineEnableBroadcastNet, INT, RW, 0x24},
    {"zwEngineEnableBroadcastIPLoc", oid_zwsEngineEnableBroadcastIPLoc, INT, RW, 0x25},
    {"zwEngineBroadcastIPAddr", oid_zwsEngineBroadcastIPAddr, STR, RW, 0x26},
    {"zwEngineEnableBroadcast", oid_zwsEngineEnableBroadcast, INT, RW, 0x15},
    {"zwEngineEnableShutdownTimer", oid_zwsEngineEnableShutdownTimer, INT, RW, 0x27},
    {"zwEngineEvtSupportedMask", oid_zwsEngineEvtSupportedMask, INT, RO, 0x0F},
    {"zwEngineDriverVersion", oid_zwsEngineDriverVersion, STR, RO, 0x2A},
    {"zwEngineWriteExtValues", oid_zwsEngineWriteExtValues, INT, RW, 0x31},
    {"zwEngineAutoUpdateTrapMinutes", oid_zwsEngineAutoUpdateTrapMinutes, INT, RW, 0x1E},
    {"zwEngineWriteConfig", oid_zwsEngineWriteConfig, INT, RW, 0x43},
    {"zwEngineLocalCommunity", oid_zwsEngineLocalCommunity, STR, RW, 0x11},
    {"zwEngineCriticalStates", oid_zwsEngineCriticalStates, INT, RO, 0x1B},
    {"zwEngineAttributesSupported", oid_zwsEngineAttributesSupported, INT, RO, 0x46},
    {"zwEngineAttributesHttpPort", oid_zwsEngineAttributesHttpPort, INT, RO, 0x47},
    {"zwEngineAttributesHttpsPort", oid_zwsEngineAttributesHttpsPort, INT, RO, 0x48},
    {"zwEngineAttributesTelnetPort", oid_zwsEngineAttributesTelnetPort, INT, RO, 0x49},
    {"zwEngineAttributesFtpPort", oid_zwsEngineAttributesFtpPort, INT, RO, 0x4A},
    {"zwEngineLastLocalIpAddress", oid_zwsEngineLastLocalIpAddress, ADR, RW, 0x1D},
    {"zwEnginePowerSchemeType", oid_zwsEnginePowerSchemeType, INT, RW, 0x05},
    {"zwEngineHomeShutdownType", oid_zwsEngineHomeShutdownType, INT, RW, 0x12},
    {"zwEngineCanHibernate", oid_zwsEngineCanHibernate, INT, RO, 0x06},
    {"zwEngineHibernateEnable", oid_zwsEngineHibernateEnable, INT, RW, 0x07},
    {"zwEngineAutoDiscoverEnable", oid_zwsEngineAutoDiscoverEnable, INT, RW, 0x02},
    {"zwEngineForceAutoDiscover", oid_zwsEngineForceAutoDiscover, INT, RW, 0x03},
    {"zwEngineAddDeviceProtocol", oid_zwsEngineAddDeviceProtocol, INT, RW, 0x16},
    {"zwEngineAddDevicePort", oid_zwsEngineAddDevicePort, STR, RW, 0x17},
    {"zwEngineAddDeviceForce", oid_zwsEngineAddDeviceForce, INT, RW, 0x18},
    {"zwEngineAutoDiscoverAtStartup", oid_zwsEngineAutoDiscoverAtStartup, INT, RW, 0x28},
    {"zwEngineSMTPServer", oid_zwsEngineSMTPServer, STR, RW, 0x08},
    {"zwEngineSMTPFrom", oid_zwsEngineSMTPFrom, STR, RW, 0x09},
    {"zwEngineSMTPPort", oid_zwsEngineSMTPPort, INT, RW, 0x19},
    {"zwEngineSMTPAuth", oid_zwsEngineSMTPAuth, INT, RW, 0x20},
    {"zwEngineSMTPLogin", oid_zwsEngineSMTPLogin, STR, RW, 0x21},
    {"zwEngineSMTPPasswd", oid_zwsEngineSMTPPasswd, STR, RW, 0x22},
    {"zwEngineModemPort", oid_zwsEngineModemPort, STR, RW, 0x10},
    {"zwNumProtocols", oid_zwsNumProtocols, INT, RO, 0x8501000B},
    {"zwNumPorts", oid_zwsNumPorts, INT, RO, 0x8501000A},
    {"zwEngineIpAutoDiscoverNetworkIp", oid_zwsEngineIpAutoDiscoverNetworkIp, STR, RW, 0x33},
    {"zwEngineIpAutoDiscoverNumCommunities", oid_zwsEngineIpAutoDiscoverNumCommunities, INT, RW, 0x34},
    {"zwEngineIpAutoDiscoverCommStr", oid_zwsEngineIpAutoDiscoverCommStr, STR, RW, 0x35},
    {"zwEngineForceIpAutoDiscover", oid_zwsEngineForceIpAutoDiscover, INT, RW, 0x36},
    {"zwEngineCancelIpAutoDiscover", oid_zwsEngineCancelIpAutoDiscover, INT, RW, 0x37},
    {"zwEngineMassConfigRefContact", oid_zwsEngineMassConfigRefContact, STR, RW, 0x3B},
    {"zwEngineMassConfigNumRemContacts", oid_zwsEngineMassConfigNumRemContacts, INT, RW, 0x3C},
    {"zwEngineMassConfigRemContacts", oid_zwsEngineMassConfigRemContacts, STR, RW, 0x3D},
    {"zwEngineMassConfigQueueData", oid_zwsEngineMassConfigQueueData, STR, RW, 0x3E},
    {"zwEngineMassConfigProcessData", oid_zwsEngineMassConfigProcessData, INT, RW, 0x3F},
    {"zwEngineMassConfigForce", oid_zwsEngineMassConfigForce, INT, RW, 0x40},
    {"zwEngineMassConfigCancel", oid_zwsEngineMassConfigCancel, INT, RW, 0x41},
    {"zwEngineMassConfigTrap", oid_zwsEngineMassConfigTrap, INT, RW, 0x42},
    {"zwEngineMassConfigRequest", oid_zwsEngineMassConfigRequest, INT, RW, 0x44},
    {"zwEngineMassConfigProcessMultiData", oid_zwsEngineMassConfigProcessMultiData, INT, RW, 0x45},
    {"zwEngineMaxRemoteNodes", oid_zwsEngineMaxRemoteNodes, INT, RO, 0x39},
    {"zwEngineRemoteTrapPort", oid_zwsEngineRemoteTrapPort, INT, RW, 0x3A},
    {"zwEngineRemoteLoopbackDelay", oid_zwsEngineRemoteLoopbackDelay, INT, RW, 0x1A},
    {"zwEngineRemoteThreadCount", oid_zwsEngineRemoteThreadCount, INT, RW, 0x1C},
    {"zwEngineRemoteMacAddress", oid_zwsEngineRemoteMacAddress, STR, RW, 0x4B},
    {"zwRemoteAlarmConfigSnmpCategory", oid_zwsRemoteAlarmConfigSnmpCategory, INT, RW, 0x53},
    {"zwRemoteAlarmConfigSnmpContacts", oid_zwsRemoteAlarmConfigSnmpContacts, INT, RW, 0x54},
    {"zwRemoteAlarmConfigEmailCategory", oid_zwsRemoteAlarmConfigEmailCategory, INT, RW, 0x55},
    {"zwRemoteAlarmConfigEmailContacts", oid_zwsRemoteAlarmConfigEmailContacts, INT, RW, 0x56},
    {"zwEngineRemoteAllowReconfiguration", oid_zwsEngineRemoteAllowReconfiguration, INT, RW, 0x5C},
    {"zwEngineRemoteResetHeartbeat", oid_zwsEngineRemoteResetHeartbeat, INT, RW, 0x5D},
    {"zwEngineRemoteTrapIpAndPort", oid_zwsEngineRemoteTrapIpAndPort, STR, RW, 0x5E},
};

}  // namespace

// Wraps the SCALARS array through keyedScalars, so the constructor and any other caller walk the
// same rows in the same order. Adding, removing or moving a row in SCALARS changes what every
// caller sees.
KeyedScalars zelvoware_enginedata_mib::scalars() { return keyedScalars(SCALARS); }

// The group is rooted at oid_zwsEngineData under the name zwEngineData. Every scalar leaf is added
// before either table.
zelvoware_enginedata_mib::zelvoware_enginedata_mib() : MibGroup(Oidx(oid_zwsEngineData), "zwEngineData") {
    for (const KeyedScalar& scalar : scalars()) {
        // Each row gives one leaf, built from that row alone. For example, the row
        // zwEngineReadConfig (INT, RW, key 0x01) gives a read-write integer leaf bound to engine
        // scalar key 0x01. The row zwEngineIPAddr (ADR, RO, key 0x85010007) gives a read-only
        // address leaf bound to an engine-information key.
        add(makeKeyedLeaf(scalar));
    }
    // The protocol table (.9.2, counted by zwNumProtocols) and the port
    // table (.10.2, counted by zwNumPorts). They hold no rows, so a walk
    // passes from each count straight to the next scalar.
    add(new zw_protocoltable_entry());
    // The port table goes in last. Like the protocol table, it is constructed without arguments
    // and handed to add with new, the same way each scalar leaf is.
    add(new zw_porttable_entry());
}
