/*
 * Reads and writes sections of the engine configuration file, including the section that stamps
 * where and when the file was written. A section object built with an output stream writes its
 * "[name]" header and then processWrite. One built with only a name opens g_szCfgFile when process
 * runs, seeks the header and calls processRead. The time-stamp values live in one process-wide
 * array guarded by a single mutex and reached only through ConfigTimeStamps::get, set and
 * clearAll. A stored value keeps at most its key's capacity less one characters. processRead
 * expects the keys in table order; processWrite records the current UTC time and host name and
 * writes the two source keys.
 */
#include "engine/settings/ConfigFileInterface.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <iostream>

#include "engine/server/EngineGlobals.h"
#include "foundation/Mutex.h"

namespace {

// The stream a section in read mode holds; never written.
std::ofstream NEVER_USED_FSTREAM;

struct TimeStampKey {
    const char* key;
    size_t capacity;
};
// The order must match ConfigTimeStamps::Index: set uses an index into this table, and processRead
// expects keys in this order.
const TimeStampKey TIME_STAMP_KEYS[ConfigTimeStamps::COUNT] = {
    {"SourceTimeStamp", 32}, {"SourceName", 67}, {"ServerTimeStamp", 32}, {"ServerName", 32}, {"FileVersionName", 128},
};

// A function-local static, built on first use, so it exists whenever any of these functions runs.
Mutex& timeStampMutex() {
    static Mutex mutex("ConfigTimeStampMutex");
    return mutex;
}
std::string timeStamps[ConfigTimeStamps::COUNT];
bool timeStampsRead = false;

}  // namespace

namespace ConfigTimeStamps {

std::string get(Index index) {
    ScopedLock<Mutex> guard(timeStampMutex());
    // An index outside the table yields an empty string rather than an error.
    return index < COUNT ? timeStamps[index] : std::string();
}

void set(Index index, const std::string& text) {
    if (index >= COUNT) {
        return;
    }
    ScopedLock<Mutex> guard(timeStampMutex());
    // The text is cut to capacity less one, so with capacity 32 ServerName keeps at most 31
    // characters.
    timeStamps[index] = text.substr(0, TIME_STAMP_KEYS[index].capacity - 1);
}

void clearAll() {
    ScopedLock<Mutex> guard(timeStampMutex());
    for (std::string& text : timeStamps) {
        text.clear();
    }
}

}  // namespace ConfigTimeStamps

// In write mode the section counts as found when the stream is good.
genericConfigFileInterface::genericConfigFileInterface(std::ostream& stream, const char* section)
    : _oFile(stream), _section(section != nullptr ? section : ""), _readNotWrite(FALSE),
      _sectionFound(stream.good() ? TRUE : FALSE) {}

genericConfigFileInterface::genericConfigFileInterface(const char* section)
    : _oFile(NEVER_USED_FSTREAM), _section(section != nullptr ? section : ""), _readNotWrite(TRUE),
      _sectionFound(FALSE) {}

genericConfigFileInterface::~genericConfigFileInterface() {
    if (_iFile.IsOpen()) {
        _iFile.Close();
    }
}

void genericConfigFileInterface::process() {
    const std::string header = "[" + _section + "]";
    if (!_readNotWrite) {
        if (_oFile.good()) {
            _oFile << header << '\n';
            processWrite();
        }
        return;
    }
    // If the file cannot be opened, the section stays not found and nothing is read.
    if (!_iFile.Open(g_szCfgFile, std::ios::in)) {
        return;
    }
    if (_iFile.SeekSection(header.c_str())) {
        _sectionFound = TRUE;
        processRead();
    }
    _iFile.Close();
}

timeStampConfigFileInterface::timeStampConfigFileInterface()
    : genericConfigFileInterface("ConfigFileVersion"), type(ENGINE_GSA) {}

timeStampConfigFileInterface::timeStampConfigFileInterface(std::ostream& stream)
    : genericConfigFileInterface(stream, "ConfigFileVersion"), type(ENGINE_GSA) {}

bool timeStampConfigFileInterface::wasRead() {
    ScopedLock<Mutex> guard(timeStampMutex());
    return timeStampsRead;
}

void timeStampConfigFileInterface::processRead() {
    // Reading stops at the first line with no key or at the end of the section, leaving later
    // values unchanged; timeStampsRead is still set afterwards.
    for (int position = 0; position < ConfigTimeStamps::COUNT; ++position) {
        if (!iFile().ReadNextLine() || iFile().GetKey().empty()) {
            break;
        }
        // A key out of order clears every value and returns before timeStampsRead is set.
        if (!iFile().IsKeyword(TIME_STAMP_KEYS[position].key)) {
            std::cout << "Invalid time stamp config section keyword: \"" << iFile().GetKey()
                      << "\", clearing values and ignoring section" << std::endl;
            ConfigTimeStamps::clearAll();
            return;
        }
        ConfigTimeStamps::set(static_cast<ConfigTimeStamps::Index>(position), iFile().GetToken());
    }
    ScopedLock<Mutex> guard(timeStampMutex());
    timeStampsRead = true;
}

void timeStampConfigFileInterface::processWrite() {
    static const char* const DAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    time_t now = time(nullptr);
    // If the clock read fails, the time falls back to 0, which prints as "Thu, 1 Jan 1970 00:00:00
    // GMT".
    if (now == static_cast<time_t>(-1)) {
        now = 0;
    }
    tm utc{};
    gmtime_r(&now, &utc);
    char stamp[64];
    // The modulo operations keep the indexes inside DAYS and MONTHS even if the tm fields are out
    // of range.
    snprintf(stamp, sizeof(stamp), "%s, %d %s %d %02d:%02d:%02d GMT", DAYS[utc.tm_wday % 7], utc.tm_mday,
             MONTHS[utc.tm_mon % 12], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    ConfigTimeStamps::set(ConfigTimeStamps::SOURCE_TIME_STAMP, stamp);

    char host[67] = {0};
    // Passing one byte less than the buffer keeps a terminating zero even if a long name is cut
    // without one.
    if (gethostname(host, sizeof(host) - 1) != 0) {
        snprintf(host, sizeof(host), "localhost");
    }
    ConfigTimeStamps::set(ConfigTimeStamps::SOURCE_NAME, host);

    // The values written are read back through get, so they carry the same truncation as the
    // stored copies.
    oFile() << CIniFile::KeyLine("SourceTimeStamp", ConfigTimeStamps::get(ConfigTimeStamps::SOURCE_TIME_STAMP));
    oFile() << CIniFile::KeyLine("SourceName", ConfigTimeStamps::get(ConfigTimeStamps::SOURCE_NAME));
    oFile() << "\n\n";
}
