// The progress of a network discovery, counted for the whole process and
// announced to the consoles as notification 1007 (6 varbinds, or 9 with
// the address, community and port of a find) after every change.
//
// Thread safety: the counters change under the object's lock; the
// notification is built from a copy taken under it and sent after it is
// released.
#pragma once

#include <cstdint>

#include "foundation/Mutex.h"

enum NETDISCOVERY_STATUS : uint32_t {
    NETDISCOVERY_UNKNOWN = 0,
    NETDISCOVERY_STARTED = 1,
    NETDISCOVERY_SCANNING = 2,
    NETDISCOVERY_PROCESSING = 3,
    NETDISCOVERY_COMPLETED = 4,
    NETDISCOVERY_GENERICERROR = 5,
    NETDISCOVERY_NETWORKERROR = 6,
    NETDISCOVERY_COMMUNITYERROR = 7,
};

class NetDiscoveryProgress : public Lockable {
public:
    struct Counters {
        NETDISCOVERY_STATUS status = NETDISCOVERY_UNKNOWN;
        uint32_t count = 0;
        uint32_t countScanned = 0;
        uint32_t countFound = 0;
        uint32_t countQueued = 0;
        uint32_t countAdded = 0;
    };

    // The process's one progress object (kept until the process ends).
    static NetDiscoveryProgress* instance();

    // Status STARTED with `count` addresses to scan; the rest 0.
    void Start(unsigned int count);
    void SetStatus(NETDISCOVERY_STATUS status);
    // One more, but never beyond count (scanned, found) or the finds
    // (queued). A find is announced with its address, community and port.
    void IncrementScanned();
    void IncrementFound(const char* address, const char* community, unsigned int port);
    void IncrementQueued();
    // Sends notification 1007 from the current counters, with a find when
    // address is not null.
    void Notify(const char* address, const char* community, unsigned int port);
    NETDISCOVERY_STATUS GetStatus();
    Counters GetCounters();

private:
    NetDiscoveryProgress() : Lockable("NetDiscoveryMutex") {}
    void send(const Counters& counters, const char* address, const char* community, unsigned int port);

    Counters counters;
};
