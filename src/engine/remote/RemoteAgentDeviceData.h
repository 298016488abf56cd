// The identity of one device of a remote engine, as the remote engine
// reports it when its details are collected (648 bytes per device): kept
// by the remote engine's entry from collection until its devices are
// mirrored, and read by the device list when it mirrors them.
#pragma once

#include <cstdint>

typedef struct _tag_RemoteAgentDeviceData {
    char szManufacturer[128];  // NUL-terminated texts
    char szModel[128];
    char szPortName[128];
    char szRegion[128];
    char szLocation[128];
    uint32_t nPortType;   // ORed with 0x18 into the mirrored device's flags
    uint32_t dwProtocol;  // a protocol code; not carried into the device record
} RemoteAgentDeviceData;

static_assert(sizeof(RemoteAgentDeviceData) == 648, "a remote device identity is 648 bytes");
