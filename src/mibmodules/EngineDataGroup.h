// The engine data group of the private MIB (1.3.6.1.4.1.32473.10.1,
// "zwEngineData"): the engine's own settings and commands as 72 keyed
// scalars (identity and state, broadcasts, shutdown, power scheme,
// hibernation, device autodiscovery, mail, modem, network discovery, mass
// configuration, remote engines), plus the protocol and port
// tables. Every value lives in the engine and is asked for on each read;
// the group itself holds no state.
//
// Thread safety: built once on the main thread while the MIB is initialised;
// afterwards only the agent's handler uses it (see MibEntry and Mib).
#pragma once

#include "mib/KeyedLeaves.h"
#include "mib/MibGroup.h"

// Dotted OIDs of the group's scalars, one constant per object, named oid_zws
// followed by the object name without its zw prefix.
#define ZW_ENGINEDATA_OID "1.3.6.1.4.1.32473.10.1"

inline constexpr char oid_zwsEngineData[] = ZW_ENGINEDATA_OID;
inline constexpr char oid_zwsEngineOnline[] = ZW_ENGINEDATA_OID ".1.0";
inline constexpr char oid_zwsEngineIPAddr[] = ZW_ENGINEDATA_OID ".2.1.0";
inline constexpr char oid_zwsEngineType[] = ZW_ENGINEDATA_OID ".2.2.0";
inline constexpr char oid_zwsEngineSoftwareVersion[] = ZW_ENGINEDATA_OID ".2.3.0";
inline constexpr char oid_zwsEngineReadConfig[] = ZW_ENGINEDATA_OID ".2.4.0";
inline constexpr char oid_zwsEngineShutdownReq[] = ZW_ENGINEDATA_OID ".2.5.0";
inline constexpr char oid_zwsEngineMACAddr[] = ZW_ENGINEDATA_OID ".2.6.0";
inline constexpr char oid_zwsEngineEnableBroadcastLoc[] = ZW_ENGINEDATA_OID ".2.7.1.0";
inline constexpr char oid_zwsEngineEnableBroadcastNet[] = ZW_ENGINEDATA_OID ".2.7.2.0";
inline constexpr char oid_zwsEngineEnableBroadcastIPLoc[] = ZW_ENGINEDATA_OID ".2.7.3.0";
inline constexpr char oid_zwsEngineBroadcastIPAddr[] = ZW_ENGINEDATA_OID ".2.7.4.0";
inline constexpr char oid_zwsEngineEnableBroadcast[] = ZW_ENGINEDATA_OID ".2.7.5.0";
inline constexpr char oid_zwsEngineEnableShutdownTimer[] = ZW_ENGINEDATA_OID ".2.8.0";
inline constexpr char oid_zwsEngineEvtSupportedMask[] = ZW_ENGINEDATA_OID ".2.9.0";
inline constexpr char oid_zwsEngineDriverVersion[] = ZW_ENGINEDATA_OID ".2.10.0";
inline constexpr char oid_zwsEngineWriteExtValues[] = ZW_ENGINEDATA_OID ".2.11.0";
inline constexpr char oid_zwsEngineAutoUpdateTrapMinutes[] = ZW_ENGINEDATA_OID ".2.12.0";
inline constexpr char oid_zwsEngineWriteConfig[] = ZW_ENGINEDATA_OID ".2.14.0";
inline constexpr char oid_zwsEngineLocalCommunity[] = ZW_ENGINEDATA_OID ".2.15.0";
inline constexpr char oid_zwsEngineCriticalStates[] = ZW_ENGINEDATA_OID ".2.17.0";
inline constexpr char oid_zwsEngineAttributesSupported[] = ZW_ENGINEDATA_OID ".2.18.1.0";
inline constexpr char oid_zwsEngineAttributesHttpPort[] = ZW_ENGINEDATA_OID ".2.18.2.0";
inline constexpr char oid_zwsEngineAttributesHttpsPort[] = ZW_ENGINEDATA_OID ".2.18.3.0";
inline constexpr char oid_zwsEngineAttributesTelnetPort[] = ZW_ENGINEDATA_OID ".2.18.4.0";
inline constexpr char oid_zwsEngineAttributesFtpPort[] = ZW_ENGINEDATA_OID ".2.18.5.0";
inline constexpr char oid_zwsEngineLastLocalIpAddress[] = ZW_ENGINEDATA_OID ".2.19.0";
inline constexpr char oid_zwsEnginePowerSchemeType[] = ZW_ENGINEDATA_OID ".3.1.0";
inline constexpr char oid_zwsEngineHomeShutdownType[] = ZW_ENGINEDATA_OID ".3.2.1.0";
inline constexpr char oid_zwsEngineCanHibernate[] = ZW_ENGINEDATA_OID ".4.1.0";
inline constexpr char oid_zwsEngineHibernateEnable[] = ZW_ENGINEDATA_OID ".4.2.0";
inline constexpr char oid_zwsEngineAutoDiscoverEnable[] = ZW_ENGINEDATA_OID ".5.1.0";
inline constexpr char oid_zwsEngineForceAutoDiscover[] = ZW_ENGINEDATA_OID ".5.2.0";
inline constexpr char oid_zwsEngineAddDeviceProtocol[] = ZW_ENGINEDATA_OID ".5.3.1.0";
inline constexpr char oid_zwsEngineAddDevicePort[] = ZW_ENGINEDATA_OID ".5.3.2.0";
inline constexpr char oid_zwsEngineAddDeviceForce[] = ZW_ENGINEDATA_OID ".5.3.3.0";
inline constexpr char oid_zwsEngineAutoDiscoverAtStartup[] = ZW_ENGINEDATA_OID ".5.4.0";
inline constexpr char oid_zwsEngineSMTPServer[] = ZW_ENGINEDATA_OID ".6.1.0";
inline constexpr char oid_zwsEngineSMTPFrom[] = ZW_ENGINEDATA_OID ".6.2.0";
inline constexpr char oid_zwsEngineSMTPPort[] = ZW_ENGINEDATA_OID ".6.3.0";
inline constexpr char oid_zwsEngineSMTPAuth[] = ZW_ENGINEDATA_OID ".6.4.0";
inline constexpr char oid_zwsEngineSMTPLogin[] = ZW_ENGINEDATA_OID ".6.5.0";
inline constexpr char oid_zwsEngineSMTPPasswd[] = ZW_ENGINEDATA_OID ".6.6.0";
inline constexpr char oid_zwsEngineModemPort[] = ZW_ENGINEDATA_OID ".7.1.0";
inline constexpr char oid_zwsNumProtocols[] = ZW_ENGINEDATA_OID ".9.1.0";
inline constexpr char oid_zwsNumPorts[] = ZW_ENGINEDATA_OID ".10.1.0";
inline constexpr char oid_zwsEngineIpAutoDiscoverNetworkIp[] = ZW_ENGINEDATA_OID ".11.1.0";
inline constexpr char oid_zwsEngineIpAutoDiscoverNumCommunities[] = ZW_ENGINEDATA_OID ".11.2.0";
inline constexpr char oid_zwsEngineIpAutoDiscoverCommStr[] = ZW_ENGINEDATA_OID ".11.3.0";
inline constexpr char oid_zwsEngineForceIpAutoDiscover[] = ZW_ENGINEDATA_OID ".11.4.0";
inline constexpr char oid_zwsEngineCancelIpAutoDiscover[] = ZW_ENGINEDATA_OID ".11.5.0";
inline constexpr char oid_zwsEngineMassConfigRefContact[] = ZW_ENGINEDATA_OID ".12.1.0";
inline constexpr char oid_zwsEngineMassConfigNumRemContacts[] = ZW_ENGINEDATA_OID ".12.2.0";
inline constexpr char oid_zwsEngineMassConfigRemContacts[] = ZW_ENGINEDATA_OID ".12.3.0";
inline constexpr char oid_zwsEngineMassConfigQueueData[] = ZW_ENGINEDATA_OID ".12.4.0";
inline constexpr char oid_zwsEngineMassConfigProcessData[] = ZW_ENGINEDATA_OID ".12.5.0";
inline constexpr char oid_zwsEngineMassConfigForce[] = ZW_ENGINEDATA_OID ".12.6.0";
inline constexpr char oid_zwsEngineMassConfigCancel[] = ZW_ENGINEDATA_OID ".12.7.0";
inline constexpr char oid_zwsEngineMassConfigTrap[] = ZW_ENGINEDATA_OID ".12.8.0";
inline constexpr char oid_zwsEngineMassConfigRequest[] = ZW_ENGINEDATA_OID ".12.9.0";
inline constexpr char oid_zwsEngineMassConfigProcessMultiData[] = ZW_ENGINEDATA_OID ".12.10.0";
inline constexpr char oid_zwsEngineMaxRemoteNodes[] = ZW_ENGINEDATA_OID ".13.1.0";
inline constexpr char oid_zwsEngineRemoteTrapPort[] = ZW_ENGINEDATA_OID ".13.2.0";
inline constexpr char oid_zwsEngineRemoteLoopbackDelay[] = ZW_ENGINEDATA_OID ".13.3.0";
inline constexpr char oid_zwsEngineRemoteThreadCount[] = ZW_ENGINEDATA_OID ".13.4.0";
inline constexpr char oid_zwsEngineRemoteMacAddress[] = ZW_ENGINEDATA_OID ".13.5.0";
inline constexpr char oid_zwsRemoteAlarmConfigSnmpCategory[] = ZW_ENGINEDATA_OID ".13.6.1.1.0";
inline constexpr char oid_zwsRemoteAlarmConfigSnmpContacts[] = ZW_ENGINEDATA_OID ".13.6.1.2.0";
inline constexpr char oid_zwsRemoteAlarmConfigEmailCategory[] = ZW_ENGINEDATA_OID ".13.6.2.1.0";
inline constexpr char oid_zwsRemoteAlarmConfigEmailContacts[] = ZW_ENGINEDATA_OID ".13.6.2.2.0";
inline constexpr char oid_zwsEngineRemoteAllowReconfiguration[] = ZW_ENGINEDATA_OID ".13.7.0";
inline constexpr char oid_zwsEngineRemoteResetHeartbeat[] = ZW_ENGINEDATA_OID ".13.8.0";
inline constexpr char oid_zwsEngineRemoteTrapIpAndPort[] = ZW_ENGINEDATA_OID ".13.9.0";

#undef ZW_ENGINEDATA_OID

// The group. Its constructor adds every scalar (each a keyed leaf that the
// engine answers), the protocol table (.9.2) and the port table (.10.2).
// Nothing refers to the group after it is registered; the MIB owns it.
class zelvoware_enginedata_mib : public MibGroup {
public:
    zelvoware_enginedata_mib();
    ~zelvoware_enginedata_mib() override = default;
    // The scalars the group adds, in order.
    static KeyedScalars scalars();
};
