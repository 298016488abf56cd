// Doubles for the remote-engine model tests: mirrored devices kept in
// memory (alarms, enabled state, values set), and a model whose workers'
// entry work (collect, activate, poll, remove settings) is recorded instead
// of talking to a remote engine.
#pragma once

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/remote/RemoteAgent.h"
#include "engine/remote/ListenerTrapEvent.h"
#include "engine/remote/RemoteAgentEntry.h"
#include "engine/devices/RemoteDeviceMirror.h"
#include "engine/remote/SnmpClientSession.h"

namespace remotetest {

// A received trap as the listener builds it: from `from`, with the trap
// OID, code and varbinds (OID in dotted text, value).
inline ListenerTrapEvent* trapEvent(const std::string& from, const std::string& trapOid, int code,
                                    const std::vector<std::pair<std::string, std::string>>& vars) {
    // The event is made with room for one varbind per pair in vars, and ListenerTrapVars gives the
    // array those varbinds are written to below.
    ListenerTrapEvent* event = NewListenerTrapEvent(static_cast<unsigned int>(vars.size()));
    event->nType = 167;
    CopyListenerText(event->szFrom, sizeof(event->szFrom), from.c_str());
    CopyListenerText(event->szOid, sizeof(event->szOid), trapOid.c_str());
    event->nTrapType = code;
    ListenerTrapVar* out = ListenerTrapVars(event);
    // Each dotted OID is split at its dots into numbers, e.g. "1.3.6" gives 1 (at 0 to 1), 3 (at 2
    // to 3), then 6 from at 4 to the end because find returns npos; len ends at 3.
    for (size_t i = 0; i < vars.size(); ++i) {
        size_t at = 0;
        const std::string& text = vars[i].first;
        // Components past LISTENER_TRAP_MAX_SUBIDS are dropped, and an empty component such as the
        // middle of "1..2" makes std::stoul throw std::invalid_argument.
        while (at < text.size() && out[i].len < LISTENER_TRAP_MAX_SUBIDS) {
            const size_t dot = text.find('.', at);
            out[i].oid[out[i].len++] = static_cast<uint32_t>(std::stoul(text.substr(at, dot - at)));
            at = dot == std::string::npos ? text.size() : dot + 1;
        }
        CopyListenerText(out[i].szValue, sizeof(out[i].szValue), vars[i].second.c_str());
    }
    return event;
}

// Devices, alarms and enabled flags live in maps keyed by (engine, device), and the mirror calls
// the model makes are appended to vectors. Every member takes lock, so model workers and the test
// thread can use it at the same time.
class FakeMirror : public RemoteDeviceMirror {
public:
    using Device = std::pair<uint32_t, uint32_t>;  // engine SNMP index, device number

    void addDevice(uint32_t engine, uint32_t d) {
        std::lock_guard<std::mutex> guard(lock);
        devices.insert({engine, d});
        enabled[{engine, d}] = true;
    }
    // Returns a copy; operator[] creates an empty entry for a device never seen, so an unknown
    // device reads as having no alarms.
    std::map<uint32_t, std::string> alarmsOf(uint32_t engine, uint32_t d) {
        std::lock_guard<std::mutex> guard(lock);
        return alarms[{engine, d}];
    }
    // An unknown device reads as false (the map's default) and gains a false entry.
    bool isEnabled(uint32_t engine, uint32_t d) {
        std::lock_guard<std::mutex> guard(lock);
        return enabled[{engine, d}];
    }

    // Only the index is recorded; devices is filled by addDevice alone.
    void AddDevices(CRemoteAgentEntry*, uint32_t snmpIndex) override {
        std::lock_guard<std::mutex> guard(lock);
        added.push_back(snmpIndex);
    }
    void RemoveDevices(uint32_t snmpIndex) override {
        std::lock_guard<std::mutex> guard(lock);
        removed.push_back(snmpIndex);
    }
    // relocationSaves is used front first and falls back to success once empty, e.g. {true, false}
    // gives true, then false, then true for every later call.
    bool RelocateDevices(CRemoteAgentEntry* entry) override {
        std::lock_guard<std::mutex> guard(lock);
        relocated.push_back(entry->GetServerName());
        // The device file's saves, in turn: each false one fails.
        if (relocationSaves.empty()) {
            return true;
        }
        const bool saved = relocationSaves.front();
        relocationSaves.erase(relocationSaves.begin());
        return saved;
    }
    void FetchMissingEvents(uint32_t snmpIndex) override {
        std::lock_guard<std::mutex> guard(lock);
        fetched.push_back(snmpIndex);
    }
    // Counts the devices of all engines together.
    int DeviceCount() override {
        std::lock_guard<std::mutex> guard(lock);
        return static_cast<int>(devices.size());
    }
    // std::set orders by (engine, device), so the restored devices come out in ascending device
    // number, each with a model text built from that number.
    std::vector<std::pair<uint32_t, RemoteAgentDeviceData>> RestoredDevices(uint32_t engine) override {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<std::pair<uint32_t, RemoteAgentDeviceData>> held;
        for (const Device& device : devices) {
            if (device.first == engine) {
                RemoteAgentDeviceData identity{};
                snprintf(identity.szModel, sizeof(identity.szModel), "Model %u", device.second);
                held.emplace_back(device.second, identity);
            }
        }
        return held;
    }
    bool HasDevice(uint32_t engine, uint32_t d) override {
        std::lock_guard<std::mutex> guard(lock);
        return devices.count({engine, d}) != 0;
    }
    // << binds tighter than |, so engine 2, device 3 gives 0xA1000203; devices above 255 or
    // engines above 0xFFFF overlap other bits.
    uint32_t DeviceKey(uint32_t engine, uint32_t d) override { return 0xA1000000u | engine << 8 | d; }
    // Engines are taken as starting at 1: engine 2, device 3 gives 13. Indexes stay distinct only
    // while d is below 10.
    uint32_t DeviceSnmpIndex(uint32_t engine, uint32_t d) override { return (engine - 1) * 10 + d; }
    // The code is kept beside the description so that RemoveAllAlarms can tell which alarms to
    // keep.
    void AddAlarm(uint32_t engine, uint32_t d, uint32_t id, const char* description, uint32_t code) override {
        std::lock_guard<std::mutex> guard(lock);
        alarms[{engine, d}][id] = description;
        categories[{engine, d}][id] = code;
    }
    // The alarm's code is left in categories.
    void RemoveAlarm(uint32_t engine, uint32_t d, uint32_t id) override {
        std::lock_guard<std::mutex> guard(lock);
        alarms[{engine, d}].erase(id);
    }
    bool IsAlarm(uint32_t engine, uint32_t d, uint32_t id) override {
        std::lock_guard<std::mutex> guard(lock);
        return alarms[{engine, d}].count(id) != 0;
    }
    std::vector<uint32_t> AlarmIds(uint32_t engine, uint32_t d) override {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<uint32_t> ids;
        for (const auto& alarm : alarms[{engine, d}]) {
            ids.push_back(alarm.first);
        }
        return ids;
    }
    // With keepConfiguration set, alarms added with code 7 stay and all others are erased; without
    // it every alarm goes. erase returns the next iterator, so the loop only steps forward itself
    // when it keeps one.
    void RemoveAllAlarms(uint32_t engine, uint32_t d, bool keepConfiguration) override {
        std::lock_guard<std::mutex> guard(lock);
        auto& held = alarms[{engine, d}];
        for (auto at = held.begin(); at != held.end();) {
            if (keepConfiguration && categories[{engine, d}][at->first] == 7) {
                ++at;
            } else {
                at = held.erase(at);
            }
        }
    }
    bool IsInAlarm(uint32_t engine, uint32_t d) override {
        std::lock_guard<std::mutex> guard(lock);
        return !alarms[{engine, d}].empty();
    }
    // 2 for a device with no alarms, 3 for one with any.
    uint32_t GetAlarmStatus(uint32_t engine, uint32_t d) override {
        std::lock_guard<std::mutex> guard(lock);
        return alarms[{engine, d}].empty() ? 2 : 3;
    }
    void EnableDevice(uint32_t engine, uint32_t d) override {
        std::lock_guard<std::mutex> guard(lock);
        enabled[{engine, d}] = true;
    }
    void DisableDevice(uint32_t engine, uint32_t d) override {
        std::lock_guard<std::mutex> guard(lock);
        enabled[{engine, d}] = false;
    }
    // Every call is appended in order, so repeated sets of the same column all stay visible.
    void SetDeviceValue(uint32_t engine, uint32_t d, uint32_t column, const char* text) override {
        std::lock_guard<std::mutex> guard(lock);
        values.push_back(std::make_tuple(engine, d, column, std::string(text)));
    }

    // Guards every container below.
    std::mutex lock;
    std::set<Device> devices;
    std::map<Device, std::map<uint32_t, std::string>> alarms;
    std::map<Device, std::map<uint32_t, uint32_t>> categories;
    std::map<Device, bool> enabled;
    std::vector<uint32_t> added;
    std::vector<uint32_t> removed;
    std::vector<std::string> relocated;
    // The script read by RelocateDevices.
    std::vector<bool> relocationSaves;  // scripted results of RelocateDevices
    std::vector<uint32_t> fetched;
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t, std::string>> values;
};

// A model whose entry work is recorded, without a server unless given one
// (whose dirty marks, device file and system queue it then uses).
class ScriptedRemote : public CRemoteAgent {
public:
    // mirror, a member, is already built when this body runs, so its address can be handed to the
    // base.
    explicit ScriptedRemote(CServer* server = nullptr) : CRemoteAgent(server) {
        // A server stopped by an earlier test in this process ends every
        // client request at once, and only a server's start lifts that; a
        // model without a server lifts it itself.
        SnmpClientSession::AbortAllRequests(false);
        // Device work from the model goes to the in-memory mirror rather than a device file.
        SetMirror(&mirror);
        SetIpForTest(0x0100007F);
        SetGlobalTrapPortForTest(3665);
        GetTable().ReadFileBlock("", REMOTE_TABLE_BLOCK_KEY);
        SetUpdateBlocked(0);
    }
    // Destroy runs while this object's members and overrides are still alive, so any work it does
    // still reaches them.
    ~ScriptedRemote() override { Destroy(); }

    // A stored record for an engine and the engine added from it (index 0:
    // a new MIB row). The record's key, or 0 when the model refused it.
    uint32_t addEngine(const std::string& server, const std::string& mac, uint32_t port = 1161,
                       const std::string& community = "wicket", uint32_t flags = 0, uint32_t preferred = 0) {
        // Zeroing leaves every field not set below at 0.
        RemoteAgentEntry record;
        std::memset(&record, 0, sizeof(record));
        record.header.dwSize = REMOTE_RECORD_SIZE;
        record.dwFlags = flags;
        // Strings go into the table, and the record holds only their keys.
        record.dwServerKey = GetTable().StoreText(server.c_str(), server.size());
        record.dwMacAddress = GetTable().StoreText(mac.c_str(), mac.size());
        record.dwCommunityKey = GetTable().StoreText(community.c_str(), community.size());
        record.dwPort = port;
        record.dwTrapPort = 3665;
        record.dwPreferredDevice = preferred;
        const uint32_t key = GetTable().Add(&record.header, DATA_KEY_NEXT, nullptr);
        GetTable().CopyRecord(key, &record);
        // A refused record is taken out of the table again, so the table holds no record the model
        // lacks, and the caller gets 0.
        if (!Add(&record, 0)) {
            GetTable().Remove(key);
            return 0;
        }
        return key;
    }

    CRemoteAgentEntry* entry(const std::string& server) {
        unsigned int result = 0;
        // The lookup is by server name alone, and its result code is dropped.
        return Find(server.c_str(), nullptr, 0, &result);
    }

    // Each worker override records the entry's server name under the model's own lock, since
    // several workers may call at once, and reports success where a result is asked for.
    BOOL PollEntry(CRemoteAgentEntry* entry) override {
        std::lock_guard<std::mutex> guard(lock);
        polled.push_back(entry->GetServerName());
        return 1;
    }
    void CollectEntry(CRemoteAgentEntry* entry) override {
        std::lock_guard<std::mutex> guard(lock);
        collected.push_back(entry->GetServerName());
    }
    void ActivateEntry(CRemoteAgentEntry* entry) override {
        std::lock_guard<std::mutex> guard(lock);
        activated.push_back(entry->GetServerName());
    }
    BOOL RemoveEntrySettings(CRemoteAgentEntry* entry) override {
        std::lock_guard<std::mutex> guard(lock);
        unconfigured.push_back(entry->GetServerName());
        return 1;
    }
    // The MAC address each address answers with (none: no answer), unless
    // the model's own GET is asked for.
    BOOL ProbeMacAddress(const std::string& address, const std::string& community, uint32_t port,
                         std::string* mac) override {
        // With realProbe set, the base GET is used and nothing is recorded.
        if (realProbe) {
            return CRemoteAgent::ProbeMacAddress(address, community, port, mac);
        }
        std::lock_guard<std::mutex> guard(lock);
        probes.push_back(address + " " + community + " " + std::to_string(port));
        const auto answer = macAt.find(address);
        // An address missing from macAt gives no answer and leaves mac untouched.
        if (answer == macAt.end()) {
            return 0;
        }
        *mac = answer->second;
        return 1;
    }

    // The device count each address reports (none: no answer).
    BOOL ProbeDeviceCount(const std::string& address, const std::string&, uint32_t, int* count) override {
        std::lock_guard<std::mutex> guard(lock);
        const auto answer = devicesAt.find(address);
        if (answer == devicesAt.end()) {
            return 0;
        }
        *count = answer->second;
        return 1;
    }

    // Guards the recordings and scripted answers below, separately from the mirror's lock.
    std::mutex lock;
    FakeMirror mirror;
    std::vector<std::string> polled;
    std::vector<std::string> collected;
    std::vector<std::string> activated;
    std::vector<std::string> unconfigured;
    // Set before probing to use the base ProbeMacAddress.
    bool realProbe = false;
    // Scripted MAC answers keyed by address.
    std::map<std::string, std::string> macAt;
    std::vector<std::string> probes;  // "address community port"
    // Scripted device counts keyed by address.
    std::map<std::string, int> devicesAt;
};

}  // namespace remotetest
