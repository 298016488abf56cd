// Object identifiers of the engine properties that the consoles are told
// about when a manager changes them (notification 1001 carries the object's
// OID and the new value). The engine keeps its own table so that it needs no
// header of the MIB layer; each OID lies under 1.3.6.1.4.1.32473.10 (engine
// data .10.1, engine log settings .10.4) and is kept here as the
// sub-identifiers after that prefix.
//
// Constants only; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

// 1.3.6.1.4.1.32473.10, the prefix of every OID below.
inline constexpr uint32_t ENGINE_PROPERTY_OID_PREFIX[] = {1, 3, 6, 1, 4, 1, 32473, 10};
constexpr unsigned int ENGINE_PROPERTY_OID_PREFIX_LENGTH = 8;
// Sub-identifiers after the prefix, at most.
constexpr unsigned int ENGINE_PROPERTY_OID_SUFFIX_MAX = 6;
// A whole OID of the table, at most.
constexpr unsigned int ENGINE_PROPERTY_OID_MAX = ENGINE_PROPERTY_OID_PREFIX_LENGTH + ENGINE_PROPERTY_OID_SUFFIX_MAX;

struct EnginePropertyOid {
    uint32_t id;  // engine property id (the scalar id of the engine key)
    unsigned int length;
    uint32_t suffix[ENGINE_PROPERTY_OID_SUFFIX_MAX];
};

inline constexpr EnginePropertyOid ENGINE_PROPERTY_OIDS[] = {
    {2, 4, {1, 5, 1, 0}},         // zwEngineAutoDiscoverEnable
    {4, 4, {1, 2, 5, 0}},         // zwEngineShutdownReq
    {5, 4, {1, 3, 1, 0}},         // zwEnginePowerSchemeType
    {7, 4, {1, 4, 2, 0}},         // zwEngineHibernateEnable
    {8, 4, {1, 6, 1, 0}},         // zwEngineSMTPServer
    {9, 4, {1, 6, 2, 0}},         // zwEngineSMTPFrom
    {14, 4, {4, 2, 1, 0}},        // zwEngineEventLogMaxSize
    {16, 4, {1, 7, 1, 0}},        // zwEngineModemPort
    {18, 5, {1, 3, 2, 1, 0}},     // zwEngineHomeShutdownType
    {21, 5, {1, 2, 7, 5, 0}},     // zwEngineEnableBroadcast
    {25, 4, {1, 6, 3, 0}},        // zwEngineSMTPPort
    {32, 4, {1, 6, 4, 0}},        // zwEngineSMTPAuth
    {33, 4, {1, 6, 5, 0}},        // zwEngineSMTPLogin
    {34, 4, {1, 6, 6, 0}},        // zwEngineSMTPPasswd
    {35, 5, {1, 2, 7, 1, 0}},     // zwEngineEnableBroadcastLoc
    {36, 5, {1, 2, 7, 2, 0}},     // zwEngineEnableBroadcastNet
    {37, 5, {1, 2, 7, 3, 0}},     // zwEngineEnableBroadcastIPLoc
    {38, 5, {1, 2, 7, 4, 0}},     // zwEngineBroadcastIPAddr
    {39, 4, {1, 2, 8, 0}},        // zwEngineEnableShutdownTimer
    {40, 4, {1, 5, 4, 0}},        // zwEngineAutoDiscoverAtStartup
    {43, 4, {4, 1, 2, 0}},        // zwEngineDataLogInterval
    {44, 4, {4, 1, 3, 0}},        // zwEngineDataLogDuration
    {45, 4, {4, 1, 4, 0}},        // zwEngineDataLogTextFile
    {46, 4, {4, 1, 5, 0}},        // zwEngineDataLogAppend
    {47, 4, {4, 2, 2, 0}},        // zwEngineEventLogTextFile
    {48, 4, {4, 2, 3, 0}},        // zwEngineEventLogAppend
    {49, 4, {1, 2, 11, 0}},       // zwEngineWriteExtValues
    {51, 4, {1, 11, 1, 0}},       // zwEngineIpAutoDiscoverNetworkIp
    {52, 4, {1, 11, 2, 0}},       // zwEngineIpAutoDiscoverNumCommunities
    {53, 4, {1, 11, 3, 0}},       // zwEngineIpAutoDiscoverCommStr
    {54, 4, {1, 11, 4, 0}},       // zwEngineForceIpAutoDiscover
    {55, 4, {1, 11, 5, 0}},       // zwEngineCancelIpAutoDiscover
};

// The entry of a property id, or null when its changes are not announced.
inline const EnginePropertyOid* findEnginePropertyOid(uint32_t id) {
    for (const EnginePropertyOid& entry : ENGINE_PROPERTY_OIDS) {
        if (entry.id == id) {
            return &entry;
        }
    }
    return nullptr;
}

// Writes the whole OID of a property id into oid (room for
// ENGINE_PROPERTY_OID_MAX sub-identifiers) and returns its length; 0 when
// the id has no entry.
inline unsigned int buildEnginePropertyOid(uint32_t id, uint32_t (&oid)[ENGINE_PROPERTY_OID_MAX]) {
    const EnginePropertyOid* entry = findEnginePropertyOid(id);
    if (entry == nullptr) {
        return 0;
    }
    unsigned int length = 0;
    for (uint32_t sub : ENGINE_PROPERTY_OID_PREFIX) {
        oid[length++] = sub;
    }
    for (unsigned int i = 0; i < entry->length; ++i) {
        oid[length++] = entry->suffix[i];
    }
    return length;
}
