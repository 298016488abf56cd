// One console: a management station known by its IPv4 address, bound to
// its record in the console table. The consoles' one watchdog thread
// (ConsoleWatchdog) drops it from the active set when its manager stays
// silent for a whole watchdog period.
//
// The entry holds no record pointer: it finds its record by key in its
// owner's table each time, since the packed table moves when it grows (the
// table's index makes that a binary search, however many records it holds).
//
// Thread safety: every member and the record are guarded by the owner's
// console lock (CConsoles::GetLock). Operations marked REQUIRES run with
// that lock held by the caller; Deactivate takes it itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "engine/consoles/ConsoleTable.h"
#include "engine/server/EngineKey.h"
#include "foundation/Types.h"

class CConsoles;

// Pending activities that a SET asks of the watchdog; it only clears them
// (the engine keeps no event or data log).
enum CONSOLE_ACTIVITY : uint32_t {
    CONSOLE_ACTIVITY_NONE = 0,
    CONSOLE_ACTIVITY_EVENT_LOG_RETRIEVE = 1,
    CONSOLE_ACTIVITY_EVENT_LOG_CLEAR = 2,
    CONSOLE_ACTIVITY_DATA_LOG_RETRIEVE = 3,
    CONSOLE_ACTIVITY_DATA_LOG_CLEAR = 4,
};

class CConsoleEntry {
public:
    // The watchdog period of every console: 60 s.
    static constexpr unsigned int DEFAULT_WATCHDOG_PERIOD_MS = 60000;
    // The default read-write community, the console's until its record is
    // bound (or when the record names none).
    static const char* const DEFAULT_COMMUNITY;

    CConsoleEntry(CConsoles* parent, const char* threadName);
    CConsoleEntry(const CConsoleEntry&) = delete;
    CConsoleEntry& operator=(const CConsoleEntry&) = delete;

    // REQUIRES the console lock. Binds the entry to its record: address,
    // ports and community from the record (the community's text from the
    // console string table, "harborkey" when none is set or found); clears
    // bits 16-19 of the record's dwFlags. The entry starts inactive.
    BOOL Initialize(ConsoleEntry* record);
    // REQUIRES the console lock. The manager was heard: marks it pinged
    // and, when inactive, activates it with its first watchdog period.
    // Returns whether it is active: a console stays inactive when the
    // watchdog thread cannot be started (logged), since nothing would
    // ever end its activity.
    BOOL Activate();
    // Without the console lock. Marks the console inactive (the watchdog
    // passes it by from then on).
    BOOL Deactivate();
    // REQUIRES the console lock. The selected device, corrected to the
    // devices there are: 0 without a record, 1 for a stored 0 (or one above
    // deviceCount) when devices exist, 0 when none do.
    uint32_t GetDeviceIndex(uint32_t deviceCount);

    // REQUIRES the console lock. The answer to a console key (group 0x02);
    // the caller preset INTEGER 0, which stands for keys without a value.
    void SnmpGetValByKey(uint32_t key, uint32_t deviceCount, uint32_t* type, KeyedSlot* value, uint32_t* length);
    // REQUIRES the console lock. Applies a SET of a console key to the
    // record; FALSE when nothing was applied: the console has no record, or
    // the key's SETs are ignored.
    BOOL SnmpSetValByKey(uint32_t key, uint32_t type, const void* value, uint32_t length);
    // Whether a SET of console key `key` is accepted and ignored (the
    // gauges and the console type): SnmpSetValByKey applies nothing of it.
    static bool IgnoresSet(uint32_t key);
    // Writes into record every field a manager's SET can write (the filters,
    // limits, dates and times, the selected device, the ports and the
    // community's key) as stored holds it, and nothing else: the header,
    // the address, the device sub-records and the flags the engine keeps
    // (dwFlags from bit 16 on) stay as they are.
    static void PutBackSettings(const ConsoleEntry& stored, ConsoleEntry& record);

    // Read under the console lock (fixed once the entry is bound, except
    // the ports, the community and the state words).
    uint32_t GetKey() const { return m_dwKey; }
    uint32_t GetIp() const { return m_dwIp; }
    const char* GetIpAddress() const { return m_szIpAddress; }
    uint32_t GetTrapPort() const { return m_snmpTrapPort; }
    uint32_t GetQueryPort() const { return m_snmpQueryPort; }
    const char* GetCommunity() const { return m_szCommunity; }
    BOOL IsActive() const { return m_bActive; }
    BOOL IsPinged() const { return m_bPinged; }
    uint32_t GetNextActivity() const { return m_uNextActivity; }
    const std::string& GetThreadName() const { return m_strThreadName; }

    // The period every watchdog waits. Tests shorten it; the daemon keeps
    // DEFAULT_WATCHDOG_PERIOD_MS.
    static void SetWatchdogPeriodForTesting(unsigned int ms);
    static unsigned int GetWatchdogPeriod();

private:
    friend class CConsoles;

    // REQUIRES the console lock: this entry's record, or null.
    ConsoleEntry* Record();
    // REQUIRES the console lock: the ports and the community from the
    // record (the community's text from the console string table,
    // "harborkey" when none is set or found); without a record nothing
    // changes.
    void LoadSettings(const ConsoleEntry* record);
    void LoadSettings();
    // REQUIRES the console lock: the work of one watchdog period. FALSE
    // when the console was silent for the period (it is now inactive) or
    // was deactivated meanwhile: the watchdog has no more periods for it.
    BOOL OnWatchdogPeriod();
    // REQUIRES the console lock: marks the console inactive and logs it.
    void MarkInactive();
    // REQUIRES the console lock: a pending activity for the watchdog, which
    // runs the console's pass at once.
    void RequestActivity(uint32_t activity);

    BOOL m_bThreadCallbackActive;
    uint32_t m_uNextActivity;
    CConsoles* m_pParent;
    uint32_t m_dwKey;
    uint32_t m_dwIp;
    char m_szIpAddress[16];
    uint32_t m_snmpTrapPort;
    uint32_t m_snmpQueryPort;
    char m_szCommunity[64];
    BOOL m_bActive;
    BOOL m_bPinged;
    uint32_t m_uDtaLogRecordCount;
    uint32_t m_uEvtLogRecordCount;
    std::string m_strThreadName;
    // When the watchdog's next pass is due (CConsoles's watchdog clock, ms;
    // under the console lock): the schedule's entries of other times are
    // stale.
    int64_t m_watchdogDueMs;

    static std::atomic<unsigned int> s_watchdogPeriod;
};
