// A trap the engine wants sent, as a plain record, so that the engine needs
// no SNMP library type: the trap (receiver, community, notification OID,
// generic type and code) and its varbinds. The consoles fill one record and
// hand it, once per receiving console, to the agent facade's SendTrap.
//
// The caller owns both records and everything they point to; the sender
// only reads them (it may point `peername` at `agent`, see the facade) and
// keeps nothing after it returns. Plain data: no thread safety of its own.
#pragma once

#include <cstdint>

// One varbind of a trap to send.
typedef struct _tag_SnmpTrapVarData {
    const uint32_t* varoid;   // the object's OID, nvaroid_length sub-identifiers
    uint32_t nvaroid_length;
    uint32_t type;            // 2 INTEGER, 4 OCTET STRING, 6 OBJECT IDENTIFIER, 64 IpAddress
    // The value's bytes: a 32-bit integer in machine order for 2 and 64, the
    // octets for 4 (not terminated), val_length sub-identifiers of 32 bits
    // for 6.
    const char* value;
    uint32_t val_length;      // octets for 4, sub-identifiers for 6, 4 for 2 and 64
} SnmpTrapVarData;

// SNMP versions of SnmpTrapData::version.
const int32_t TRAP_VERSION_V1 = 0;
const int32_t TRAP_VERSION_V2C = 1;
const int32_t TRAP_VERSION_V3 = 3;

// The most varbinds a record may carry: the engine's MAC address goes out as
// one more, the last, and a trap carries at most 32.
const int TRAP_MAX_RECORD_VARBINDS = 31;

// One trap to send.
typedef struct _tag_SnmpTrapData {
    const char* engine;                // engine name; only logged
    int32_t version;                   // TRAP_VERSION_V1, _V2C or _V3
    const char* peername;              // receiver: dotted IPv4 or a host name
    uint32_t remote_port;              // receiver's UDP port
    const unsigned char* community;    // community text of the trap
    const uint32_t* trapoid;           // notification OID (1.3.6.1.4.1.32473.15.0.N.0)
    int ntrapoid_len;                  // sub-identifiers in trapoid, at least 1
    const char* agent;                 // the engine's host name; receiver in place of "127.0.0.1"
    int type;                          // generic trap type, 6; only logged
    int specific;                      // notification code; only logged (the wire takes it from trapoid)
    SnmpTrapVarData* pVarData;         // the varbinds, in order
    int nVarCount;                     // 0 to TRAP_MAX_RECORD_VARBINDS
} SnmpTrapData;
