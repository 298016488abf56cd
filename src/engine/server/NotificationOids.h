// The OIDs of the maker's notifications: 1.3.6.1.4.1.32473.15.0.N.0, N the
// notification code, each as 11 sub-identifiers (the trap OID of a
// SnmpTrapData) and as dotted text; and the two alarm notifications of the
// UPS group, which are defined but never sent. Constants only.
#pragma once

#include <cstdint>

// Expands to an 11-element brace list: the fixed prefix 1.3.6.1.4.1.32473.15.0, then the
// notification code, then a trailing 0. For example, code 1009 gives {1, 3, 6, 1, 4, 1, 32473, 15,
// 0, 1009, 0}.
#define GW_NOTIFICATION_OID(code) {1, 3, 6, 1, 4, 1, 32473, 15, 0, code, 0}

// Sub-identifiers of every notification OID below; the code is the tenth.
constexpr int NOTIFICATION_OID_LENGTH = 11;
// This index is zero-based, so oid_zwNotifyStartup[9] is 1009. In the two UPS arrays the same
// index holds 3 and 4, which are not notification codes.
constexpr int NOTIFICATION_CODE_POSITION = 9;

// The codes run without gaps from 1000 to 1012, one array for each.
inline constexpr uint32_t oid_zwNotifyVarTableData[] = GW_NOTIFICATION_OID(1000);
inline constexpr uint32_t oid_zwNotifySimpleData[] = GW_NOTIFICATION_OID(1001);
inline constexpr uint32_t oid_zwNotifyTableChanged[] = GW_NOTIFICATION_OID(1002);
inline constexpr uint32_t oid_zwNotifyVarThresholdCrossing[] = GW_NOTIFICATION_OID(1003);
inline constexpr uint32_t oid_zwNotifyDataLogEntry[] = GW_NOTIFICATION_OID(1004);
inline constexpr uint32_t oid_zwNotifyEventLogEntry[] = GW_NOTIFICATION_OID(1005);
inline constexpr uint32_t oid_zwNotifyEvtTableData[] = GW_NOTIFICATION_OID(1006);
inline constexpr uint32_t oid_zwNotifyIpAutoDiscovery[] = GW_NOTIFICATION_OID(1007);
inline constexpr uint32_t oid_zwNotifySchedEvent[] = GW_NOTIFICATION_OID(1008);
// The server passes 1009 to NotifySystemUpdate once start-up completes, and 1010 as it stops.
inline constexpr uint32_t oid_zwNotifyStartup[] = GW_NOTIFICATION_OID(1009);
inline constexpr uint32_t oid_zwNotifyShutdown[] = GW_NOTIFICATION_OID(1010);
inline constexpr uint32_t oid_zwNotifyUpdate[] = GW_NOTIFICATION_OID(1011);
inline constexpr uint32_t oid_zwNotifyDupSchedEvent[] = GW_NOTIFICATION_OID(1012);

#undef GW_NOTIFICATION_OID

// These sit under the 32473.100.2 branch, so the macro's prefix does not fit them and they are
// written out in full. They keep the same 11 sub-identifiers as the arrays above.
inline constexpr uint32_t oid_zwUpsTrapAlarmEntryAdded[] = {1, 3, 6, 1, 4, 1, 32473, 100, 2, 3, 0};
inline constexpr uint32_t oid_zwUpsTrapAlarmEntryRemoved[] = {1, 3, 6, 1, 4, 1, 32473, 100, 2, 4, 0};

// Each dotted text spells out the array with the matching name, minus the "s" in the prefix, so a
// code changed in one place must be changed in the other.
inline constexpr const char* oid_zwsNotifyVarTableData = "1.3.6.1.4.1.32473.15.0.1000.0";
inline constexpr const char* oid_zwsNotifySimpleData = "1.3.6.1.4.1.32473.15.0.1001.0";
inline constexpr const char* oid_zwsNotifyTableChanged = "1.3.6.1.4.1.32473.15.0.1002.0";
inline constexpr const char* oid_zwsNotifyVarThresholdCrossing = "1.3.6.1.4.1.32473.15.0.1003.0";
inline constexpr const char* oid_zwsNotifyDataLogEntry = "1.3.6.1.4.1.32473.15.0.1004.0";
inline constexpr const char* oid_zwsNotifyEventLogEntry = "1.3.6.1.4.1.32473.15.0.1005.0";
inline constexpr const char* oid_zwsNotifyEvtTableData = "1.3.6.1.4.1.32473.15.0.1006.0";
inline constexpr const char* oid_zwsNotifyIpAutoDiscovery = "1.3.6.1.4.1.32473.15.0.1007.0";
inline constexpr const char* oid_zwsNotifySchedEvent = "1.3.6.1.4.1.32473.15.0.1008.0";
inline constexpr const char* oid_zwsNotifyStartup = "1.3.6.1.4.1.32473.15.0.1009.0";
inline constexpr const char* oid_zwsNotifyShutdown = "1.3.6.1.4.1.32473.15.0.1010.0";
inline constexpr const char* oid_zwsNotifyUpdate = "1.3.6.1.4.1.32473.15.0.1011.0";
inline constexpr const char* oid_zwsNotifyDupSchedEvent = "1.3.6.1.4.1.32473.15.0.1012.0";
inline constexpr const char* oid_zwsUpsTrapAlarmEntryAdded = "1.3.6.1.4.1.32473.100.2.3.0";
inline constexpr const char* oid_zwsUpsTrapAlarmEntryRemoved = "1.3.6.1.4.1.32473.100.2.4.0";
