// A device of a remote engine, mirrored by this engine as one of its own
// devices. It knows its remote engine and its SNMP index there, answers the
// device-table columns a mirrored device owns (name, location, region) and
// the event table, holds the device's remote events and their actions
// (CDeviceDataRemoteEvt), and keeps the device's alarms as the remote
// engine reports them, each also a row of the agent's alarm tables.
//
// Position value: the remote engine's number in the model in bits 16-31,
// the device's SNMP index on that engine in bits 0-15.
//
// Thread safety: the alarm operations, the name and engine changes take the
// device list's lock themselves (it is recursive), so the threads that
// change alarms (trap queue, remote-engine workers) and the request threads
// that read them never meet half-changed state. Everything else runs under
// that lock too (see CDevices). The remote engine entry is only read for
// its key, server name and SNMP client.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "engine/devices/DeviceDataRemoteEvt.h"
#include "engine/devices/DeviceEntry.h"

class CRemoteAgentEntry;

// One alarm of the device as its remote engine reported it.
typedef struct _tag_RemoteAlarmEntry {
    uint32_t nAlarmId;        // the remote engine's alarm id
    char szDesc[64];          // alarm text, NUL-terminated
    uint32_t nCategory;       // severity class
    uint32_t dwLocalAlarmId;  // row index in the agent's alarm tables
    uint32_t dwAlarmTime;     // host uptime in seconds when added
} RemoteAlarmEntry;

static_assert(sizeof(RemoteAlarmEntry) == 80, "an alarm record is 80 bytes");

// Alarm-table keys a device answers (SnmpGetAlarmDetail).
const uint32_t REMOTE_ALARM_KEY_FIRST = 0x8301000Bu;
const uint32_t REMOTE_ALARM_KEY_LAST = 0x83010011u;
// Alarms of this category survive RemoveAllAlarms(1).
const uint32_t REMOTE_ALARM_CATEGORY_KEPT = 7;
// At most this many events are asked of a remote engine for one device.
const uint32_t REMOTE_EVENT_FETCH_LIMIT = 256;

class CDeviceEntryRemote : public CDeviceEntry {
public:
    CDeviceEntryRemote(CDevices* list, CRemoteAgentEntry* engine, uint32_t position);
    ~CDeviceEntryRemote() override;

    // Own set-up (record, names, events from the device file), then the
    // base set-up; on success the device is marked initialised. It asks the
    // remote engine nothing: a device without stored events waits for them
    // (AwaitsEvents) until its engine answers a poll (TakeEvents).
    BOOL Initialize(uint32_t deviceIndex, const DeviceAttachedEntry* record, const char* model, const char* port,
                    const void* catalogueEntry) override;
    // The base Destroy, then every alarm removed.
    void Destroy() override;
    // The smallest alarm category (0 when an alarm has category 0 first or
    // there is none); see the source for the exact walk.
    uint32_t GetAlarmStatus() override;
    uint32_t GetEvtCount() override;
    uint32_t GetRemoteAgentIndex() override { return m_uRemoteAgentIndex; }
    uint32_t GetRemoteSnmpIndex() override { return m_uRemoteSnmpIndex; }
    BOOL IsRemote() override { return 1; }
    BOOL SnmpGetDeviceValue(uint32_t subKey, uint32_t column, uint32_t* type, KeyedSlot* value,
                            uint32_t* length) override;
    KeyedSetResult SnmpSetDeviceValue(uint32_t subKey, uint32_t column, uint32_t type, const void* value,
                                      uint32_t length) override;
    // Whether SnmpSetDeviceValue accepts a SET of that cell and ignores it:
    // every cell but the name, location and region of the device table
    // (sub-table 0, columns 10, 12, 13) and the event cells the events take.
    static bool IgnoresSet(uint32_t subKey, uint32_t column);
    BOOL SnmpGetAlarmDetail(uint32_t key, uint32_t* type, KeyedSlot* value, uint32_t* length) override;
    // "Device <number>@<server name>".
    std::string GetTemporaryName(uint32_t number) override;
    // The base's keys and the event scripts' (also before the events are
    // named in the device's data block).
    void CollectTextKeys(std::vector<uint32_t>& keys) override;
    // Tells the consoles that device-table text column `column` (10 name,
    // 12 location, 13 region) now holds these bytes (notification 1001),
    // unless notifications are blocked or the device has no row.
    // REQUIRES the list lock.
    void NotifyTextColumn(uint32_t column, const void* value, uint32_t length);

    // Alarms. AddAlarm: 0 for an id the device has already; a text of 64
    // characters or more is stored empty. Each change puts the events named
    // like the alarm's text into or out of alarm and announces the device's
    // alarm status.
    BOOL AddAlarm(uint32_t id, const char* text, uint32_t category);
    void RemoveAlarm(uint32_t id);
    // Every alarm, or with keep7 every alarm but those of category 7.
    void RemoveAllAlarms(BOOL keep7);
    // A copy of the alarm with that id; 0 when there is none.
    BOOL GetAlarmById(uint32_t id, RemoteAlarmEntry* alarm);
    BOOL IsAlarm(uint32_t id);
    // Copies of the alarms, in order of arrival.
    std::vector<RemoteAlarmEntry> GetAlarms();

    // Same remote engine and the low 16 bits of position are the device's
    // SNMP index there.
    BOOL IsDevice(const CRemoteAgentEntry* engine, uint32_t position) const;
    BOOL IsRemoteIndex(uint32_t engineNumber) const { return m_uRemoteAgentIndex == engineNumber ? 1 : 0; }
    // The remote engine's number one less (the model renumbered it).
    void DecrementAgentIndex();
    // The remote engine's server name changed: stored, not saved (the list
    // saves all the devices of the engine at once). False when there was
    // nothing to store (no name, or no room for its text).
    bool SetHostName(const char* name);
    // An event with a supported shutdown action is in alarm.
    BOOL IsInAlarm();

    // The server name as the device stores it (the engine's when none).
    std::string GetServerName();
    CRemoteAgentEntry* GetRemoteAgent() const { return m_pRemoteAgent; }
    CDeviceDataRemoteEvt& GetEvents() { return m_evt; }

    // Events of a device that started without any (none in the device
    // file): asked of its remote engine on that engine's worker once it
    // answers, never during the start or under the list lock.
    //
    // Fills names with the device's event names as its remote engine
    // reports them (event count in its device table, then each event's
    // name); FALSE when the engine has no client or does not answer the
    // count. A fetch touches nothing of the device, so it runs without the
    // list lock and may outlive the device.
    typedef std::function<BOOL(std::vector<std::string>& names)> EventNameFetch;
    // The device still waits for its events.
    BOOL AwaitsEvents() const { return m_bAwaitingEvents ? 1 : 0; }
    // The fetch for this device (taken under the list lock, run without it).
    virtual EventNameFetch EventNameFetcher();
    // The events fetched: each added with the [RemoteEvent] settings, the
    // event rows of the MIB registered again, the events named like the
    // device's present alarms put in alarm; the caller saves the device
    // file (once for every device that took events). 1 when
    // an event was added; 0 when none was, or the device was not waiting
    // (nothing changes then). The device waits no more either way.
    BOOL TakeEvents(const std::vector<std::string>& names);

private:
    // Text of a key of the list's string table ("" when none).
    std::string TextOf(uint32_t key);
    // A device-table text column set by a manager (10 name, 12 location,
    // 13 region): stored, saved with the device file, then announced to the
    // consoles. A text that cannot be stored or saved leaves the column as
    // it was and is announced to no one (Failed). REQUIRES the list lock.
    KeyedSetResult SetTextColumn(uint32_t column, uint32_t* key, const std::string& text, const void* value,
                                 uint32_t length);
    void RemoveAlarmAt(std::list<RemoteAlarmEntry>::iterator at);

    CDeviceDataRemoteEvt m_evt;
    std::list<RemoteAlarmEntry> m_alarms;
    CRemoteAgentEntry* m_pRemoteAgent;
    uint32_t m_uRemoteAgentIndex;
    uint32_t m_uRemoteSnmpIndex;
    bool m_bAwaitingEvents;
};
