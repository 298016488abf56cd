// The remote events of one mirrored device: the kinds of alarm its remote
// engine reports, by name, each with the local actions it calls for (host
// shutdown after a delay, the seconds left before that shutdown sent to the
// consoles every 5 s, a script when it is set and another when it clears).
// An event is in alarm while the device has an alarm whose text equals the
// event's name (SetState). The table answers the MIB's event table, fires
// and cancels the actions through the agent timer, and reads and writes the
// [RemoteEvent] section of the engine configuration file.
//
// The events are the device's events sub-block (0x83000000) of the device
// file: a 20-byte block header and 104-byte records, packed.
//
// Timers: each armed action is an agent timer {id = the action's bit,
// device key, event key, state 1, the device list, interval}. The callback
// finds the device again by its key under the list lock, so a timer that
// outlives its device or its event does nothing. A set timer whose event
// cleared meanwhile, or that a kill marked do-not-refire while it waited,
// does nothing either.
//
// Thread safety: none inside. Every operation runs under the device list's
// lock (CDevices::GetLock): request threads (event cells), the threads that
// change alarms (SetState) and the timer callback all take it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/server/AgentTimer.h"
#include "engine/devices/DeviceDataEntry.h"
#include "engine/server/EngineKey.h"
#include "foundation/Types.h"

class CDevices;

typedef struct _tag_RemoteEventEntry {
    DataHeader header;  // dwSize 104, dwKey the event's key
    char szName[64];    // NUL-terminated
    uint32_t dwFlags;   // bit 0 in alarm, bits 4-7 category
    uint32_t dwActionFlags;  // bits 0-15 enabled actions, bits 16-31 fired marks
    uint32_t dwOSDelay;      // shutdown delay, seconds
    uint32_t dwExecCmdDelay;  // script delay, seconds
    uint32_t dwExecCmdKey[2];  // string keys of the set [0] and clear [1] scripts
} RemoteEventEntry;

static_assert(sizeof(RemoteEventEntry) == 104, "a remote event record is 104 bytes");

const uint32_t REMOTE_EVENT_RECORD_SIZE = sizeof(RemoteEventEntry);
const uint32_t REMOTE_EVENT_FLAG_IN_ALARM = 0x01u;
const uint32_t REMOTE_EVENT_ACTION_SCRIPT = 0x0004u;
const uint32_t REMOTE_EVENT_ACTION_SHUTDOWN = 0x0008u;
const uint32_t REMOTE_EVENT_ACTION_NOTIFY = 0x0100u;
const uint32_t REMOTE_EVENT_DEFAULT_OS_DELAY = 15;
// The seconds-left notifications repeat this often, in seconds.
const uint32_t REMOTE_EVENT_NOTIFY_INTERVAL = 5;

class CDeviceDataRemoteEvt : public CDeviceDataEntry {
public:
    CDeviceDataRemoteEvt();
    ~CDeviceDataRemoteEvt() override;

    // The block's record count.
    int GetCount() override;
    // Writing: block header, count, each record's header, name and six
    // words. Loading: the same; the three script words only from files of
    // a version that stores them (else they read 0).
    void Serialize(CDataArchive& archive) override;
    // Records of at least the words up to dwOSDelay.
    BOOL ValidateFileBlock(const unsigned char* block, uint32_t size, std::string* reason) const override;
    // The string keys of every event's set and clear scripts (dwExecCmdKey;
    // event names are held in the records themselves).
    void CollectTextKeys(std::vector<uint32_t>& keys) override;
    // Binds the block to its device, completes the actions (notification
    // with shutdown), takes the configured scripts into the string table.
    BOOL Initialize(CDeviceEntry* device) override;

    // Reads the device's events from the data file at path; when it has
    // none, starts an empty block (its header carrying the device key). 0
    // only when that block cannot be allocated.
    BOOL Load(const char* path, uint32_t deviceKey);
    // Appends an event {name (cut to 63 characters), shutdown delay 15}.
    // Its key, 0 when it could not be added.
    uint32_t Add(const char* name);
    using CDataHeader::Add;

    // Applies the [RemoteEvent] section of the engine configuration file
    // (g_szCfgFile) to every event.
    void SetConfigurationValues();
    // Layout of 20-byte header and 104-byte records.
    BOOL IsStructureUpdateAvailable();
    BOOL Resize();

    // Every event named exactly name whose in-alarm bit differs from state
    // takes state, the device's alarm status is announced and (unless the
    // list's actions are disabled) its actions fire or are cancelled.
    // Whether the last matching event changed.
    BOOL SetState(const char* name, BOOL state);

    // Event table cells (row 1-based). A SET of a writable cell (7, 8, 9,
    // 18, 19) saves the device file and then tells the consoles of 7, 18
    // and 19; when the save fails the event is put back as it was, nobody
    // is told, and the answer is Failed. Other cells and values of the
    // wrong type are ignored (Done).
    BOOL SnmpGetDeviceData(uint32_t row, uint32_t column, uint32_t* type, KeyedSlot* value, uint32_t* length);
    KeyedSetResult SnmpSetDeviceData(uint32_t row, uint32_t column, uint32_t type, const void* value,
                                     uint32_t length);
    // Whether a SET of event-table column `column` is accepted and ignored:
    // every column but 7 (actions), 8 and 9 (scripts), 18 and 19 (delays).
    static bool IgnoresSet(uint32_t column);

    // Notification 1001 of event cell (row 1-based, column) with an
    // INTEGER value (0xFFFFFFFF: none is sent), unless notifications are
    // blocked or the device has no row.
    void NotifyCell(uint32_t column, uint32_t row, uint32_t value);

    // The [RemoteEvent] section as this device's events describe it (text
    // is emptied first).
    void GetConfigFileData(std::string& text);

    // Events in alarm that have a supported shutdown action (counted from
    // the events, so it follows changes of their actions).
    uint32_t GetActionableAlarmCount();
    RemoteEventEntry* GetEvent(int index);
    RemoteEventEntry* FindEvent(uint32_t key);

    // The agent timer's callback of every event action.
    static void EventTimerExpired(AgentTimerData* data);

    // Scripts taken from the configuration file until Initialize stores
    // them in the records.
    const std::string& GetConfiguredSetScript() const { return m_strEventTriggeredScript; }
    const std::string& GetConfiguredClearScript() const { return m_strEventClearedScript; }

private:
    CDevices* GetList() const;
    // The timer data an action of event is armed and killed with.
    AgentTimerData TimerData(uint32_t action, const RemoteEventEntry* event) const;
    BOOL IsSupported(uint32_t action) const;
    void FireActionsSet(RemoteEventEntry* event);
    void FireActionsClr(RemoteEventEntry* event);
    // The expiry of one action (state 1 set, 0 clear).
    void OnTimerExpired(const AgentTimerData& data);
    std::string TextOf(uint32_t key) const;
    uint32_t StoreText(const char* text, uint32_t length);

    std::string m_strEventTriggeredScript;
    std::string m_strEventClearedScript;
};
