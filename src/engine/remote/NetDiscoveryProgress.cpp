/*
 * Keeps one process-wide set of discovery counters behind the object's lock and sends notification
 * 1007 to the consoles after each change. Every mutator changes the counters and copies them under
 * the lock, then releases the lock, and only then calls send. This means the consoles are never
 * notified while the lock is held. send turns the copy into six integer varbinds, plus three more
 * describing a find when an address is given.
 */
#include "engine/remote/NetDiscoveryProgress.h"

#include <cstring>
#include <string>

#include "engine/server/Server.h"
#include "engine/server/TrapData.h"

namespace {

const uint32_t NOTIFY_DISCOVERY = 1007;
// zwNotifyIpAutoDiscovery
const uint32_t TRAP_OID[] = {1, 3, 6, 1, 4, 1, 32473, 15, 0, 1007, 0};

// zwEngineIpAutoDiscover...: 1.3.6.1.4.1.32473.10.1.11.<n>.0
struct VarOid {
    uint32_t ids[12];
};
// The varbind OIDs are twelve sub-identifiers each and differ only in the eleventh, n.
constexpr VarOid varOid(uint32_t n) { return {{1, 3, 6, 1, 4, 1, 32473, 10, 1, 11, n, 0}}; }
const VarOid STATUS = varOid(6), COUNT = varOid(7), SCANNED = varOid(8), FOUND = varOid(9), QUEUED = varOid(10),
             ADDED = varOid(11), IP_FOUND = varOid(12), COMMUNITY_FOUND = varOid(13), PORT_FOUND = varOid(14);

// The varbind is given the address of value with length 4, not the value itself, so the referenced
// integer must stay alive until the notification is sent.
SnmpTrapVarData integerVar(const VarOid& oid, const uint32_t& value) {
    return {oid.ids, 12, 2, reinterpret_cast<const char*>(&value), 4};
}

SnmpTrapVarData textVar(const VarOid& oid, const char* text) {
    // strlen needs a non-null text, which is why send substitutes empty text for a null community.
    return {oid.ids, 12, 4, text, static_cast<uint32_t>(std::strlen(text))};
}

}  // namespace

NetDiscoveryProgress* NetDiscoveryProgress::instance() {
    // The object is created on the first call and never deleted. C++11 makes the initialisation of
    // this static thread-safe.
    static NetDiscoveryProgress* progress = new NetDiscoveryProgress();
    return progress;
}

void NetDiscoveryProgress::Start(unsigned int count) {
    Counters copy;
    {
        ScopedLock<NetDiscoveryProgress> hold(*this);
        counters = Counters();
        counters.status = NETDISCOVERY_STARTED;
        counters.count = count;
        copy = counters;
    }
    send(copy, nullptr, nullptr, 0);
}

void NetDiscoveryProgress::SetStatus(NETDISCOVERY_STATUS status) {
    Counters copy;
    {
        ScopedLock<NetDiscoveryProgress> hold(*this);
        counters.status = status;
        copy = counters;
    }
    send(copy, nullptr, nullptr, 0);
}

void NetDiscoveryProgress::IncrementScanned() {
    Counters copy;
    {
        ScopedLock<NetDiscoveryProgress> hold(*this);
        // The count is clamped: with count 3 and countScanned 3, a further call leaves it at 3 but
        // still sends a notification.
        if (counters.countScanned < counters.count) {
            ++counters.countScanned;
        }
        copy = counters;
    }
    send(copy, nullptr, nullptr, 0);
}

void NetDiscoveryProgress::IncrementFound(const char* address, const char* community, unsigned int port) {
    Counters copy;
    {
        ScopedLock<NetDiscoveryProgress> hold(*this);
        if (counters.countFound < counters.count) {
            ++counters.countFound;
        }
        copy = counters;
    }
    send(copy, address, community, port);
}

void NetDiscoveryProgress::IncrementQueued() {
    Counters copy;
    {
        ScopedLock<NetDiscoveryProgress> hold(*this);
        // Queued never passes found: with found 2 and queued 2, another call keeps queued at 2 and
        // still notifies.
        if (counters.countQueued < counters.countFound) {
            ++counters.countQueued;
        }
        copy = counters;
    }
    send(copy, nullptr, nullptr, 0);
}

void NetDiscoveryProgress::Notify(const char* address, const char* community, unsigned int port) {
    send(GetCounters(), address, community, port);
}

NETDISCOVERY_STATUS NetDiscoveryProgress::GetStatus() { return GetCounters().status; }

NetDiscoveryProgress::Counters NetDiscoveryProgress::GetCounters() {
    ScopedLock<NetDiscoveryProgress> hold(*this);
    return counters;
}

void NetDiscoveryProgress::send(const Counters& copy, const char* address, const char* community,
                                unsigned int port) {
    // Without a server the counters still change, but nothing is sent.
    if (g_pServer == nullptr) {
        return;
    }
    // The enum and the port are copied into uint32_t locals because each integer varbind holds
    // their address, which must stay valid until Notify returns.
    const uint32_t status = copy.status;
    const uint32_t foundPort = port;
    SnmpTrapVarData vars[9] = {
        integerVar(STATUS, status),        integerVar(COUNT, copy.count),   integerVar(SCANNED, copy.countScanned),
        integerVar(FOUND, copy.countFound), integerVar(QUEUED, copy.countQueued), integerVar(ADDED, copy.countAdded),
    };
    // Elements 6 to 8 stay value-initialised and are not sent unless a find is reported.
    int count = 6;
    if (address != nullptr) {
        vars[6] = textVar(IP_FOUND, address);
        vars[7] = textVar(COMMUNITY_FOUND, community != nullptr ? community : "");
        vars[8] = integerVar(PORT_FOUND, foundPort);
        count = 9;
    }
    g_pServer->GetConsoles().Notify(TRAP_OID, sizeof(TRAP_OID) / sizeof(TRAP_OID[0]), NOTIFY_DISCOVERY, vars, count,
                                    nullptr);
}
