/*
 * Runs one console: its keyed GETs and SETs, its activation and the work of each watchdog period.
 * The ports and the community are cached in the entry, and GETs of them are answered from that
 * cache. Every other key reads or writes the record, which is found again by key on each call.
 * SETs of the log commands become pending activities and wake the watchdog. A SET of the community
 * stores its text through the parent's change and updates the cache as well. Activate sets the
 * pinged flag, and each period OnWatchdogPeriod clears it again or deactivates a console that was
 * not heard since the last period. PutBackSettings uses the table of manager-writable fields to
 * copy those fields, and only those, from one record into another.
 */
#include "engine/consoles/ConsoleEntry.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "engine/consoles/Consoles.h"
#include "engine/server/Server.h"
#include "foundation/AppLog.h"

namespace {

using namespace EngineKey;

// The console keys (group 0x02, class 0x85).
enum : uint32_t {
    KEY_DEVICE_INDEX = 0x85020006,
    KEY_EVT_LOG_RETRIEVE = 0x85020007,
    KEY_EVT_LOG_CLEAR = 0x85020008,
    KEY_EVT_LOG_MASK = 0x85020009,
    KEY_EVT_LOG_MAX_RECORDS = 0x8502000A,
    KEY_EVT_LOG_START_DATE = 0x8502000B,
    KEY_EVT_LOG_END_DATE = 0x8502000C,
    KEY_EVT_LOG_CATEGORY = 0x8502000D,
    KEY_EVT_LOG_GROUP = 0x8502000E,
    KEY_GAUGE1 = 0x8502000F,
    KEY_GAUGE2 = 0x85020010,
    KEY_TRAP_PORT = 0x85020011,
    KEY_TYPE = 0x85020012,
    KEY_QUERY_PORT = 0x85020013,
    KEY_COMMUNITY = 0x85020014,
    KEY_DTA_LOG_RETRIEVE = 0x85020015,
    KEY_DTA_LOG_CLEAR = 0x85020016,
    KEY_DTA_LOG_MASK = 0x85020017,
    KEY_DTA_LOG_MAX_RECORDS = 0x85020018,
    KEY_DTA_LOG_START_DATE = 0x85020019,
    KEY_DTA_LOG_END_DATE = 0x8502001A,
    KEY_DTA_LOG_START_TIME = 0x8502001B,
    KEY_DTA_LOG_END_TIME = 0x8502001C,
};

// The event log's maximum accepts only 1 to this value; the data log's maximum is clamped down to
// it.
const uint32_t MAX_LOG_RECORDS = 1000;
// dwEvtLogFlags keeps the category code in bits 0-3 and the group in bits 4-7.
const uint32_t EVENT_CATEGORY_MASK = 0x0F;
const uint32_t EVENT_CATEGORY_CODES = 7;  // 0 to 6
const uint32_t EVENT_GROUP_MASK = 0xF0;
// In dwFlags, bits 8-15 hold the event filter and bits 0-7 the data filter; bits 16 and up belong
// to the engine.
const uint32_t EVENT_FILTER_MASK = 0xFF00;
const uint32_t DATA_FILTER_MASK = 0x00FF;
const uint32_t BOUND_FLAGS_CLEARED = 0x000F0000;

// A text answer that stays valid after the console lock is released.
void answerCopiedText(uint32_t* type, KeyedSlot* value, uint32_t* length, const char* text, size_t size) {
    // strnlen stops at the field's size, so a stamp that fills its field with no terminator still
    // answers at most that many bytes.
    const std::string answer(text, strnlen(text, size));
    const char* copy = CServer::TextAnswer(answer);
    *type = KEYED_OCTET_STRING;
    *value = slotOf(copy);
    *length = static_cast<uint32_t>(answer.size());
}

// The integer of a SET, when the SET carries one.
bool readInteger(uint32_t type, const void* value, uint32_t length, uint32_t* number) {
    // A short or non-INTEGER value yields false; memcpy reads the four bytes regardless of their
    // alignment.
    if (type != KEYED_INTEGER || value == nullptr || length < 4) {
        return false;
    }
    std::memcpy(number, value, sizeof(*number));
    return true;
}

// A date or time SET: the text, when valid, without a terminator into its
// zeroed field.
template <size_t N>
void storeStamp(unsigned char (&field)[N], uint32_t type, const void* value, uint32_t length, bool date) {
    const char* text = static_cast<const char*>(value);
    // A non-string or null value is dropped silently; the SET still reports TRUE.
    if (type != KEYED_OCTET_STRING || text == nullptr) {
        return;
    }
    const BOOL valid = date ? CServer::IsValidDate(text, length) : CServer::IsValidTime(text, length);
    // The field is zeroed first so that a shorter text ends in zeros; a text of exactly N bytes
    // fills the field with no terminator, and a longer one is dropped.
    if (valid && length <= N) {
        std::memset(field, 0, N);
        std::memcpy(field, text, length);
    }
}

// Only the bits under mask change; for example, word 0x1234 with mask 0xFF00 and bits 0x5600
// becomes 0x5634.
void setBits(uint32_t& word, uint32_t mask, uint32_t bits) { word = (word & ~mask) | (bits & mask); }

// The fields of a console record that a manager's SET writes: a word's
// bits (mask) or a stamp's bytes (mask 0). The record's other fields (its
// header, device sub-records, address, the flags above bit 15) are the
// engine's.
struct ConsoleSetting {
    // offset is a byte offset into ConsoleEntry; size is 4 for a word or the field's size for a
    // stamp; mask 0 marks a stamp.
    uint32_t offset;
    uint32_t size;
    uint32_t mask;
};

#define SETTING_WORD(field, mask) \
    { static_cast<uint32_t>(offsetof(ConsoleEntry, field)), 4, mask }
#define SETTING_STAMP(field) \
    { static_cast<uint32_t>(offsetof(ConsoleEntry, field)), static_cast<uint32_t>(sizeof(ConsoleEntry::field)), 0 }

// dwFlags is listed with its low 16 bits only, so the engine's flags from bit 16 on are never
// copied.
const ConsoleSetting CONSOLE_SETTINGS[] = {
    SETTING_WORD(dwFlags, EVENT_FILTER_MASK | DATA_FILTER_MASK),
    SETTING_WORD(dwDeviceIndex, 0xFFFFFFFFu),
    SETTING_WORD(dwDtaLogMaxRecords, 0xFFFFFFFFu),
    SETTING_STAMP(yDtaLogStartDate),
    SETTING_STAMP(yDtaLogEndDate),
    SETTING_WORD(dwEvtLogFlags, EVENT_CATEGORY_MASK | EVENT_GROUP_MASK),
    SETTING_WORD(dwEvtLogMaxRecords, 0xFFFFFFFFu),
    SETTING_STAMP(yEvtLogStartDate),
    SETTING_STAMP(yEvtLogEndDate),
    SETTING_WORD(dwSnmpTrapPort, 0xFFFFFFFFu),
    SETTING_WORD(dwSnmpQueryPort, 0xFFFFFFFFu),
    SETTING_WORD(dwCommunity, 0xFFFFFFFFu),
    SETTING_STAMP(yDtaLogStartTime),
    SETTING_STAMP(yDtaLogEndTime),
};

#undef SETTING_WORD
#undef SETTING_STAMP

}  // namespace

void CConsoleEntry::PutBackSettings(const ConsoleEntry& stored, ConsoleEntry& record) {
    const unsigned char* from = reinterpret_cast<const unsigned char*>(&stored);
    unsigned char* into = reinterpret_cast<unsigned char*>(&record);
    // Stamps are copied whole. For words, the bits under the mask come from stored and the rest
    // stay as record holds them; memcpy is used because the offsets are raw byte positions.
    for (const ConsoleSetting& setting : CONSOLE_SETTINGS) {
        if (setting.mask == 0) {
            std::memcpy(into + setting.offset, from + setting.offset, setting.size);
            continue;
        }
        uint32_t word = 0;
        uint32_t old = 0;
        std::memcpy(&word, into + setting.offset, sizeof(word));
        std::memcpy(&old, from + setting.offset, sizeof(old));
        setBits(word, setting.mask, old);
        std::memcpy(into + setting.offset, &word, sizeof(word));
    }
}

const char* const CConsoleEntry::DEFAULT_COMMUNITY = "harborkey";
std::atomic<unsigned int> CConsoleEntry::s_watchdogPeriod(CConsoleEntry::DEFAULT_WATCHDOG_PERIOD_MS);

// Zero is raised to 1, so the period can never be zero.
void CConsoleEntry::SetWatchdogPeriodForTesting(unsigned int ms) { s_watchdogPeriod = ms > 0 ? ms : 1; }

unsigned int CConsoleEntry::GetWatchdogPeriod() { return s_watchdogPeriod; }

CConsoleEntry::CConsoleEntry(CConsoles* parent, const char* threadName)
    : m_bThreadCallbackActive(FALSE), m_uNextActivity(CONSOLE_ACTIVITY_NONE),
      m_pParent(parent), m_dwKey(0), m_dwIp(0), m_szIpAddress{}, m_snmpTrapPort(3665), m_snmpQueryPort(3664),
      m_szCommunity{}, m_bActive(FALSE), m_bPinged(FALSE), m_uDtaLogRecordCount(0), m_uEvtLogRecordCount(0),
      m_strThreadName(threadName != nullptr ? threadName : ""), m_watchdogDueMs(0) {
    // Copying at most size-1 bytes keeps the last byte zero, because the array was
    // value-initialised.
    strncpy(m_szCommunity, DEFAULT_COMMUNITY, sizeof(m_szCommunity) - 1);
}

BOOL CConsoleEntry::Initialize(ConsoleEntry* record) {
    if (record == nullptr) {
        return FALSE;
    }
    m_dwIp = record->dwIpAddress;
    // Bits 16-19 of the record's flags are cleared each time an entry is bound.
    record->dwFlags &= ~BOUND_FLAGS_CLEARED;
    LoadSettings(record);
    snprintf(m_szIpAddress, sizeof(m_szIpAddress), "%u.%u.%u.%u", m_dwIp & 0xFF, (m_dwIp >> 8) & 0xFF,
             (m_dwIp >> 16) & 0xFF, m_dwIp >> 24);
    AppLog::instance()->logFormatted(APPLOG_DEBUG, "[%X] Initializing console at %s", record->header.dwKey,
                                     m_szIpAddress);
    m_bActive = FALSE;
    // The key is set last; Record() and every later lookup find the record through it.
    m_dwKey = record->header.dwKey;
    return TRUE;
}

void CConsoleEntry::LoadSettings(const ConsoleEntry* record) {
    m_snmpTrapPort = record->dwSnmpTrapPort;
    m_snmpQueryPort = record->dwSnmpQueryPort;
    unsigned char* text = nullptr;
    uint32_t length = 0;
    // The community is cleared first, then gets the string's bytes up to its first zero or its
    // length and at most 63 bytes; a key of 0, a failed lookup or a null text leaves the default.
    memset(m_szCommunity, 0, sizeof(m_szCommunity));
    if (record->dwCommunity != 0 && m_pParent->m_dynamic.GetStringPtrByKey(record->dwCommunity, &text, &length) &&
        text != nullptr) {
        memcpy(m_szCommunity, text, std::min<size_t>(strnlen(reinterpret_cast<const char*>(text), length),
                                                     sizeof(m_szCommunity) - 1));
    } else {
        strncpy(m_szCommunity, DEFAULT_COMMUNITY, sizeof(m_szCommunity) - 1);
    }
}

void CConsoleEntry::LoadSettings() {
    const ConsoleEntry* record = Record();
    if (record != nullptr) {
        LoadSettings(record);
    }
}

// The record is looked up by key on every call instead of being kept, since the packed table can
// move.
ConsoleEntry* CConsoleEntry::Record() { return m_pParent->m_consoles.GetRecord(m_dwKey); }

BOOL CConsoleEntry::Activate() {
    // The flag is set even when the console is already active, so the next watchdog period sees
    // the manager as heard.
    m_bPinged = TRUE;
    if (!m_bActive) {
        // When scheduling fails, the console stays inactive while m_bPinged stays TRUE.
        if (!m_pParent->ScheduleWatchdog(this)) {
            AppLog::instance()->logFormatted(APPLOG_ERROR,
                                             "[%X] Console at %s is not activated: the console watchdog could not "
                                             "be started",
                                             m_dwKey, m_szIpAddress);
            return FALSE;
        }
        m_bActive = TRUE;
        AppLog::instance()->logFormatted(APPLOG_DEBUG, "[%X] Console Activated at %s", m_dwKey, m_szIpAddress);
    }
    return m_bActive;
}

BOOL CConsoleEntry::Deactivate() {
    BOOL wasActive = FALSE;
    {
        // Only the flag change holds the lock; the log line is written after the lock is released.
        ScopedLock<Mutex> guard(m_pParent->m_lock);
        wasActive = m_bActive;
        m_bActive = FALSE;
    }
    if (wasActive) {
        AppLog::instance()->logFormatted(APPLOG_DEBUG, "[%X] Console Deactivated at %s", m_dwKey, m_szIpAddress);
    }
    return TRUE;
}

void CConsoleEntry::MarkInactive() {
    // Nothing is logged for a console that is already inactive.
    if (m_bActive) {
        m_bActive = FALSE;
        AppLog::instance()->logFormatted(APPLOG_DEBUG, "[%X] Console Deactivated at %s", m_dwKey, m_szIpAddress);
    }
}

BOOL CConsoleEntry::OnWatchdogPeriod() {
    // Trace: after Activate, the first period finds the console pinged, clears the flag and
    // returns TRUE; if no Activate follows, the next period finds it unpinged, marks it inactive
    // and returns FALSE.
    if (!m_bActive) {
        return FALSE;
    }
    if (!m_bPinged) {
        MarkInactive();
        return FALSE;
    }
    // While the callback flag is TRUE the pass is skipped, and the ping is kept for the next
    // period.
    if (!m_bThreadCallbackActive) {
        m_bThreadCallbackActive = TRUE;
        // The pending activity is only cleared: there is no log to retrieve
        // or clear.
        m_uNextActivity = CONSOLE_ACTIVITY_NONE;
        m_bPinged = FALSE;
        m_bThreadCallbackActive = FALSE;
    }
    return TRUE;
}

void CConsoleEntry::RequestActivity(uint32_t activity) {
    // Clearing the callback flag lets the woken watchdog run the activity step on its very next
    // pass.
    m_bThreadCallbackActive = FALSE;
    m_uNextActivity = activity;
    AppLog::instance()->logFormatted(APPLOG_DEBUG, "[%X] Console activity %u for %s", m_dwKey, activity,
                                     m_szIpAddress);
    m_pParent->WakeWatchdog(this);
}

uint32_t CConsoleEntry::GetDeviceIndex(uint32_t deviceCount) {
    ConsoleEntry* record = Record();
    if (record == nullptr) {
        return 0;
    }
    // The correction is written back into the record; for example, with 3 devices a stored 0 or 5
    // becomes 1, and with 0 devices any stored value becomes 0.
    if (record->dwDeviceIndex == 0 && deviceCount > 0) {
        record->dwDeviceIndex = 1;
    } else if (record->dwDeviceIndex > deviceCount) {
        record->dwDeviceIndex = deviceCount > 0 ? 1 : 0;
    }
    return record->dwDeviceIndex;
}

void CConsoleEntry::SnmpGetValByKey(uint32_t key, uint32_t deviceCount, uint32_t* type, KeyedSlot* value,
                                    uint32_t* length) {
    // Answers of the entry itself.
    switch (key) {
    case KEY_TRAP_PORT:
        answerInteger(type, value, length, m_snmpTrapPort);
        return;
    case KEY_QUERY_PORT:
        answerInteger(type, value, length, m_snmpQueryPort);
        return;
    case KEY_COMMUNITY:
        answerCopiedText(type, value, length, m_szCommunity, sizeof(m_szCommunity));
        return;
    case KEY_DEVICE_INDEX:
        answerInteger(type, value, length, GetDeviceIndex(deviceCount));
        return;
    default:
        break;
    }
    const ConsoleEntry* record = Record();
    if (record == nullptr) {
        return;
    }
    switch (key) {
    case KEY_EVT_LOG_MASK:
        // Bits 8-15 are shifted down, giving a value from 0 to 255.
        answerInteger(type, value, length, (record->dwFlags & EVENT_FILTER_MASK) >> 8);
        return;
    case KEY_EVT_LOG_MAX_RECORDS:
        answerInteger(type, value, length, record->dwEvtLogMaxRecords);
        return;
    case KEY_EVT_LOG_START_DATE:
        answerCopiedText(type, value, length, reinterpret_cast<const char*>(record->yEvtLogStartDate),
                   sizeof(record->yEvtLogStartDate));
        return;
    case KEY_EVT_LOG_END_DATE:
        answerCopiedText(type, value, length, reinterpret_cast<const char*>(record->yEvtLogEndDate),
                   sizeof(record->yEvtLogEndDate));
        return;
    case KEY_EVT_LOG_CATEGORY: {
        const uint32_t code = record->dwEvtLogFlags & EVENT_CATEGORY_MASK;
        // A stored code becomes a single bit; for example, code 3 answers 8, and a code of 7 or
        // more answers 0.
        answerInteger(type, value, length, code < EVENT_CATEGORY_CODES ? 1u << code : 0);
        return;
    }
    case KEY_EVT_LOG_GROUP:
        // Bits 4-7 are shifted down, giving 0 to 15.
        answerInteger(type, value, length, (record->dwEvtLogFlags & EVENT_GROUP_MASK) >> 4);
        return;
    default:
        // Commands, gauges, the type and the data-log filters answer the
        // preset INTEGER 0 (an empty text to a string object).
        return;
    }
}

bool CConsoleEntry::IgnoresSet(uint32_t key) { return key == KEY_GAUGE1 || key == KEY_GAUGE2 || key == KEY_TYPE; }

BOOL CConsoleEntry::SnmpSetValByKey(uint32_t key, uint32_t type, const void* value, uint32_t length) {
    ConsoleEntry* record = Record();
    if (record == nullptr) {
        return FALSE;
    }
    // The record is checked before the ignored keys, so either case gives FALSE.
    if (IgnoresSet(key)) {
        return FALSE;
    }
    uint32_t number = 0;
    const bool integer = readInteger(type, value, length, &number);
    switch (key) {
    // The date and time keys report TRUE even when the text was invalid and nothing was stored.
    case KEY_EVT_LOG_START_DATE:
        storeStamp(record->yEvtLogStartDate, type, value, length, true);
        return TRUE;
    case KEY_EVT_LOG_END_DATE:
        storeStamp(record->yEvtLogEndDate, type, value, length, true);
        return TRUE;
    case KEY_DTA_LOG_START_DATE:
        storeStamp(record->yDtaLogStartDate, type, value, length, true);
        return TRUE;
    case KEY_DTA_LOG_END_DATE:
        storeStamp(record->yDtaLogEndDate, type, value, length, true);
        return TRUE;
    case KEY_DTA_LOG_START_TIME:
        storeStamp(record->yDtaLogStartTime, type, value, length, false);
        return TRUE;
    case KEY_DTA_LOG_END_TIME:
        storeStamp(record->yDtaLogEndTime, type, value, length, false);
        return TRUE;
    case KEY_COMMUNITY: {
        const char* text = static_cast<const char*>(value);
        // A null text is accepted only with length 0, and the length must stay below 64 so the
        // cached copy keeps a terminator; when AddString returns 0, both the record and the cache
        // stay unchanged.
        if (type == KEYED_OCTET_STRING && (text != nullptr || length == 0) && length < sizeof(m_szCommunity)) {
            const uint32_t stored =
                m_pParent->m_change.AddString(m_pParent->m_dynamic, text != nullptr ? text : "", length);
            if (stored != 0) {
                record->dwCommunity = stored;
                memset(m_szCommunity, 0, sizeof(m_szCommunity));
                if (length > 0) {
                    memcpy(m_szCommunity, text, length);
                }
            }
        }
        return TRUE;
    }
    default:
        break;
    }
    // A SET without an INTEGER to any of the remaining keys is accepted and changes nothing.
    if (!integer) {
        return TRUE;
    }
    switch (key) {
    case KEY_DEVICE_INDEX:
        // Stored as given; a read corrects it to the devices there are.
        record->dwDeviceIndex = number;
        break;
    case KEY_EVT_LOG_RETRIEVE:
        RequestActivity(CONSOLE_ACTIVITY_EVENT_LOG_RETRIEVE);
        break;
    case KEY_EVT_LOG_CLEAR:
        RequestActivity(CONSOLE_ACTIVITY_EVENT_LOG_CLEAR);
        break;
    case KEY_EVT_LOG_MASK:
        // Only the low 8 bits of the number land in bits 8-15; for example, 0x1FF stores 0xFF.
        setBits(record->dwFlags, EVENT_FILTER_MASK, number << 8);
        break;
    case KEY_EVT_LOG_MAX_RECORDS:
        // A value outside 1 to 1000 is ignored and the old maximum kept.
        if (number >= 1 && number <= MAX_LOG_RECORDS) {
            record->dwEvtLogMaxRecords = number;
        }
        break;
    case KEY_EVT_LOG_CATEGORY: {
        // One of 1, 2, 4 ... 64 selects the code 0 to 6; anything else 0.
        uint32_t code = 0;
        // An exact power of two selects its exponent; for example, 16 gives code 4, while 3 or 128
        // gives code 0.
        for (uint32_t bit = 0; bit < EVENT_CATEGORY_CODES; ++bit) {
            if (number == (1u << bit)) {
                code = bit;
            }
        }
        setBits(record->dwEvtLogFlags, EVENT_CATEGORY_MASK, code);
        break;
    }
    case KEY_EVT_LOG_GROUP:
        // Only the number's low 4 bits reach bits 4-7.
        setBits(record->dwEvtLogFlags, EVENT_GROUP_MASK, number << 4);
        break;
    case KEY_TRAP_PORT:
        // Both the record and the cache are written, because GETs of the ports read the cache.
        record->dwSnmpTrapPort = number;
        m_snmpTrapPort = number;
        break;
    case KEY_QUERY_PORT:
        record->dwSnmpQueryPort = number;
        m_snmpQueryPort = number;
        break;
    case KEY_DTA_LOG_RETRIEVE:
        // 1 requests a retrieval, 2 only clears the callback flag, and any other value does
        // nothing.
        if (number == 1) {
            RequestActivity(CONSOLE_ACTIVITY_DATA_LOG_RETRIEVE);
        } else if (number == 2) {
            m_bThreadCallbackActive = FALSE;
        }
        break;
    case KEY_DTA_LOG_CLEAR:
        RequestActivity(CONSOLE_ACTIVITY_DATA_LOG_CLEAR);
        break;
    case KEY_DTA_LOG_MASK:
        setBits(record->dwFlags, DATA_FILTER_MASK, number);
        break;
    case KEY_DTA_LOG_MAX_RECORDS:
        // 0 is ignored and larger values are clamped; for example, 5000 stores 1000.
        if (number != 0) {
            record->dwDtaLogMaxRecords = std::min(number, MAX_LOG_RECORDS);
        }
        break;
    default:
        break;
    }
    return TRUE;
}
