// Three small keyed-scalar groups of the private MIB beside the engine data
// group: the engine's data-log and event-log settings (1.3.6.1.4.1.32473.10.4,
// "zwEngineLogData"), the seconds left before a scheduled host shutdown
// (.10.5, "zwEngineShutdown") and the per-manager console settings (.11,
// "zwDevConsole"). Every value lives in the engine and is asked for on each
// read; the console objects are answered for the requesting manager's
// console, and every read or write of one of them registers or refreshes
// that manager as a console. The groups hold no state.
//
// Thread safety: built once on the main thread while the MIB is
// initialised; afterwards only the agent's handler uses them.
#pragma once

#include "mib/KeyedLeaves.h"
#include "mib/MibGroup.h"

#define ZW_ENGINELOG_OID "1.3.6.1.4.1.32473.10.4"
#define ZW_ENGINESHUTDOWN_OID "1.3.6.1.4.1.32473.10.5"
#define ZW_DEVCONSOLE_OID "1.3.6.1.4.1.32473.11"

inline constexpr char oid_zwsEngineLogData[] = ZW_ENGINELOG_OID;
inline constexpr char oid_zwsEngineDataLogMaxSize[] = ZW_ENGINELOG_OID ".1.1.0";
inline constexpr char oid_zwsEngineDataLogInterval[] = ZW_ENGINELOG_OID ".1.2.0";
inline constexpr char oid_zwsEngineDataLogDuration[] = ZW_ENGINELOG_OID ".1.3.0";
inline constexpr char oid_zwsEngineDataLogTextFile[] = ZW_ENGINELOG_OID ".1.4.0";
inline constexpr char oid_zwsEngineDataLogAppend[] = ZW_ENGINELOG_OID ".1.5.0";
inline constexpr char oid_zwsEngineEventLogMaxSize[] = ZW_ENGINELOG_OID ".2.1.0";
inline constexpr char oid_zwsEngineEventLogTextFile[] = ZW_ENGINELOG_OID ".2.2.0";
inline constexpr char oid_zwsEngineEventLogAppend[] = ZW_ENGINELOG_OID ".2.3.0";
inline constexpr char oid_zwsEngineEventLogEmailFreq[] = ZW_ENGINELOG_OID ".2.4.1.0";
inline constexpr char oid_zwsEngineEventLogEmailTime[] = ZW_ENGINELOG_OID ".2.4.2.0";
inline constexpr char oid_zwsEngineEventLogEmailContacts[] = ZW_ENGINELOG_OID ".2.4.3.0";
inline constexpr char oid_zwsEngineEventLogEmailMaxSize[] = ZW_ENGINELOG_OID ".2.4.4.0";
inline constexpr char oid_zwsEngineEventLogEmailFreqParam[] = ZW_ENGINELOG_OID ".2.4.5.0";

inline constexpr char oid_zwsEngineShutdown[] = ZW_ENGINESHUTDOWN_OID;
inline constexpr char oid_zwsEngineSecsBeforeShutdown[] = ZW_ENGINESHUTDOWN_OID ".1.0";

inline constexpr char oid_zwsDevConsole[] = ZW_DEVCONSOLE_OID;
inline constexpr char oid_zwsConDeviceIndex[] = ZW_DEVCONSOLE_OID ".1.0";
inline constexpr char oid_zwsConDataLogRetrieve[] = ZW_DEVCONSOLE_OID ".2.1.1.0";
inline constexpr char oid_zwsConDataLogClear[] = ZW_DEVCONSOLE_OID ".2.1.2.0";
inline constexpr char oid_zwsConDataLogFilterMask[] = ZW_DEVCONSOLE_OID ".2.1.3.1.0";
inline constexpr char oid_zwsConDataLogFilterMaxRecords[] = ZW_DEVCONSOLE_OID ".2.1.3.2.0";
inline constexpr char oid_zwsConDataLogFilterStartDate[] = ZW_DEVCONSOLE_OID ".2.1.3.3.0";
inline constexpr char oid_zwsConDataLogFilterEndDate[] = ZW_DEVCONSOLE_OID ".2.1.3.4.0";
inline constexpr char oid_zwsConDataLogFilterStartTime[] = ZW_DEVCONSOLE_OID ".2.1.3.5.0";
inline constexpr char oid_zwsConDataLogFilterEndTime[] = ZW_DEVCONSOLE_OID ".2.1.3.6.0";
inline constexpr char oid_zwsConEventLogRetrieve[] = ZW_DEVCONSOLE_OID ".2.2.1.0";
inline constexpr char oid_zwsConEventLogClear[] = ZW_DEVCONSOLE_OID ".2.2.2.0";
inline constexpr char oid_zwsConEventLogFilterMask[] = ZW_DEVCONSOLE_OID ".2.2.3.1.0";
inline constexpr char oid_zwsConEventLogFilterMaxRecords[] = ZW_DEVCONSOLE_OID ".2.2.3.2.0";
inline constexpr char oid_zwsConEventLogFilterStartDate[] = ZW_DEVCONSOLE_OID ".2.2.3.3.0";
inline constexpr char oid_zwsConEventLogFilterEndDate[] = ZW_DEVCONSOLE_OID ".2.2.3.4.0";
inline constexpr char oid_zwsConEventLogFilterCategory[] = ZW_DEVCONSOLE_OID ".2.2.3.5.0";
inline constexpr char oid_zwsConEventLogFilterGroup[] = ZW_DEVCONSOLE_OID ".2.2.3.6.0";
inline constexpr char oid_zwsConSettingsGauge1[] = ZW_DEVCONSOLE_OID ".3.1.1.0";
inline constexpr char oid_zwsConSettingsGauge2[] = ZW_DEVCONSOLE_OID ".3.1.2.0";
inline constexpr char oid_zwsConSettingsType[] = ZW_DEVCONSOLE_OID ".3.2.1.0";
inline constexpr char oid_zwsConSettingsTrapPort[] = ZW_DEVCONSOLE_OID ".3.2.2.0";
inline constexpr char oid_zwsConSettingsQueryPort[] = ZW_DEVCONSOLE_OID ".3.2.3.0";
inline constexpr char oid_zwsConSettingsCommunity[] = ZW_DEVCONSOLE_OID ".3.2.4.0";
inline constexpr char oid_zwsConTrapPort[] = ZW_DEVCONSOLE_OID ".4.0";

#undef ZW_ENGINELOG_OID
#undef ZW_ENGINESHUTDOWN_OID
#undef ZW_DEVCONSOLE_OID

// "zwEngineLogData": 13 keyed scalars of the engine's log settings.
class zelvoware_enginelogdata_mib : public MibGroup {
public:
    zelvoware_enginelogdata_mib();
    ~zelvoware_enginelogdata_mib() override = default;
    // The scalars the group adds, in order.
    static KeyedScalars scalars();
};

// "zwEngineShutdown": the seconds before the scheduled host shutdown.
class zelvoware_engineshutdowndata_mib : public MibGroup {
public:
    zelvoware_engineshutdowndata_mib();
    ~zelvoware_engineshutdowndata_mib() override = default;
    // The scalars the group adds, in order.
    static KeyedScalars scalars();
};

// "zwDevConsole": 24 keyed scalars of the requesting manager's console
// (zwConSettingsTrapPort and zwConTrapPort share one key).
class zelvoware_devconsole_mib : public MibGroup {
public:
    zelvoware_devconsole_mib();
    ~zelvoware_devconsole_mib() override = default;
    // The scalars the group adds, in order.
    static KeyedScalars scalars();
};
