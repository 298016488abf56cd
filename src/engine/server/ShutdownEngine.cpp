/*
 * Turns configuration text into the host's shutdown, reboot and cancel command lines and starts
 * them without waiting. The setters check their text and store an option, a time, a message and a
 * wait for each command. The build functions assemble an argument vector from those fields, and
 * shutdown(), reboot() and cancel() pass it to spawn(). Only after a shutdown or reboot command
 * has started does signalOwnProcess() send SIGTERM. The executable starts empty, so
 * setShutdownExecutable must run first, for example with the result of findShutdownExecutable;
 * otherwise spawn refuses every command.
 */
#include "engine/server/ShutdownEngine.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/AppLog.h"
#include "foundation/ChildProcess.h"
#include "foundation/FileUtility.h"
#include "foundation/StringUtility.h"

namespace {

// Tried only when no absolute PATH element holds an executable "shutdown".
const char* const kFallbackExecutable = "/sbin/shutdown";

struct OptionName {
    const char* name;
    const char* option;
};

// "DEFAULT" maps to empty option text, so choosing it has the same effect as a null name:
// buildShutdownArguments then adds no option.
const OptionName kShutdownOptions[] = {
    {"HALT", "-h"}, {"POWEROFF", "-P"}, {"BOOTMONITOR", "-H"}, {"NO_SHUTDOWN", "-k"}, {"DEFAULT", ""},
};

// There is no DEFAULT or empty entry, so the setters can never make the reboot option empty and
// the reboot command always carries one.
const OptionName kRebootOptions[] = {
    {"REBOOT", "-r"}, {"FORCEFSCK", "-F"}, {"SKIPFSCK", "-f"}, {"NO_SHUTDOWN", "-k"},
};

// Looks the trimmed, upper-cased name up in the table; FALSE leaves target.
template <size_t N>
BOOL selectOption(const OptionName (&table)[N], const char* name, std::string& target) {
    if (name == nullptr) {
        return FALSE;
    }
    std::string key = name;
    // The key is trimmed and upper-cased before an exact comparison, so " poweroff " becomes
    // "POWEROFF" and stores "-P", while a blank name becomes "" and matches nothing.
    StringUtility::toUpper(StringUtility::trim(key));
    for (const OptionName& entry : table) {
        if (key == entry.name) {
            target = entry.option;
            return TRUE;
        }
    }
    return FALSE;
}

// Stores the trimmed text when it is not empty.
BOOL setTrimmed(const char* text, std::string& target) {
    if (text == nullptr) {
        return FALSE;
    }
    std::string trimmed = text;
    if (StringUtility::trim(trimmed).empty()) {
        return FALSE;
    }
    target = trimmed;
    return TRUE;
}

// Reads an unsigned decimal at p (leading white space skipped) and moves p
// past it. False when no digit follows or the value exceeds UINT_MAX.
bool readUnsigned(const char*& p, unsigned int& value) {
    // Only leading white space is skipped; whatever follows the digits is left at p for the
    // caller.
    while (std::isspace(static_cast<unsigned char>(*p))) {
        ++p;
    }
    if (!std::isdigit(static_cast<unsigned char>(*p))) {
        return false;
    }
    unsigned long long number = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        // The overflow test runs after every digit, so number stays at most UINT_MAX before each
        // multiply and the 64-bit product cannot wrap; "4294967296" fails on its last digit.
        number = number * 10 + static_cast<unsigned long long>(*p - '0');
        if (number > UINT_MAX) {
            return false;
        }
    }
    value = static_cast<unsigned int>(number);
    return true;
}

bool isExecutableFile(const std::string& path) {
    struct stat status;
    // 0111 accepts any of the owner, group or other execute bits; stat follows symbolic links, so
    // a link to an executable file also counts.
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & 0111) != 0;
}

void appendWaitOption(std::vector<std::string>& argv, unsigned int seconds) {
    // A wait of 0 means the command gets no "-t" pair at all.
    if (seconds != 0) {
        argv.push_back("-t");
        argv.push_back(StringUtility::toString(seconds));
    }
}

}  // namespace

// Defaults: no shutdown option, reboot "-r", both times "now", both waits 0 and an empty
// executable.
ShutdownEngine::ShutdownEngine()
    : shutdownTime("now"),
      shutdownMessage("Gridwarden invoking system shutdown"),
      shutdownInitWait(0),
      rebootOption("-r"),
      rebootTime("now"),
      rebootMessage("Gridwarden invoking system reboot"),
      rebootInitWait(0) {}

BOOL ShutdownEngine::findShutdownExecutable(std::string& result) {
    AppLog* log = AppLog::instance();
    result.clear();
    // Read from the daemon's own environment; an unset or empty PATH goes straight to the
    // fallback.
    const char* path = std::getenv("PATH");
    if (path != nullptr && *path != '\0') {
        log->logFormatted(APPLOG_DEBUG, "Searching for shutdown executable on '%s'", path);
        std::vector<std::string> elements;
        StringUtility::split(path, ":", elements);
        for (const std::string& element : elements) {
            if (element[0] != '/') {
                continue;  // relative to whatever directory we are in: never as root
            }
            std::string candidate = element + "/shutdown";
            if (isExecutableFile(candidate)) {
                // The first match wins and the loop stops, so earlier PATH elements take
                // precedence over later ones.
                result = StringUtility::trim(candidate);
                break;
            }
        }
    }
    if (result.empty() && isExecutableFile(kFallbackExecutable)) {
        result = kFallbackExecutable;
    }
    if (result.empty()) {
        log->log(APPLOG_ERROR, "Failed to locate system shutdown executable; shutdown not possible");
        return FALSE;
    }
    log->logFormatted(APPLOG_DEBUG, "Using '%s' as shutdown excutable", result.c_str());
    return TRUE;
}

BOOL ShutdownEngine::setShutdownExecutable(const char* path) {
    // Only existence is checked here, not the execute bit; a file that cannot run fails later in
    // spawn with a logged error.
    if (path == nullptr || *path == '\0' || !FileUtility::fileExists(path)) {
        return FALSE;
    }
    shutdownExecutable = path;
    return TRUE;
}

BOOL ShutdownEngine::setShutdownOption(const char* name) {
    // An empty name clears the option, but a blank one such as "  " reaches selectOption and is
    // rejected.
    if (name == nullptr || *name == '\0') {
        shutdownOption.clear();
        return TRUE;
    }
    return selectOption(kShutdownOptions, name, shutdownOption);
}

BOOL ShutdownEngine::setRebootOption(const char* name) {
    return selectOption(kRebootOptions, name, rebootOption);
}

BOOL ShutdownEngine::setShutdownTime(const char* text) {
    return parseAndSetTime(text, shutdownTime);
}

BOOL ShutdownEngine::setRebootTime(const char* text) {
    return parseAndSetTime(text, rebootTime);
}

BOOL ShutdownEngine::setShutdownMessage(const char* text) {
    return setTrimmed(text, shutdownMessage);
}

BOOL ShutdownEngine::setRebootMessage(const char* text) {
    return setTrimmed(text, rebootMessage);
}

void ShutdownEngine::setShutdownInitWait(unsigned int seconds) {
    shutdownInitWait = seconds;
}

void ShutdownEngine::setRebootInitWait(unsigned int seconds) {
    rebootInitWait = seconds;
}

BOOL ShutdownEngine::parseAndSetTime(const char* text, std::string& target) {
    AppLog* log = AppLog::instance();
    // This runs before validation, so a failed parse on an empty target still leaves "now" in it.
    if (target.empty()) {
        target = "now";
    }
    if (text == nullptr || *text == '\0') {
        log->log(APPLOG_ERROR, "[ShutdownEngine::parseAndSetTime] passed an invalid time");
        return FALSE;
    }
    // An exact comparison that ignores case only, so "now " with a trailing space falls through
    // and fails as a count.
    if (StringUtility::isCaseInsensitiveEqual(text, "now")) {
        target = "now";
        return TRUE;
    }

    unsigned int first = 0;
    unsigned int second = 0;
    const char* p = text;
    // Any colon anywhere selects the absolute hh:mm form.
    if (std::strchr(text, ':') != nullptr) {
        // Hours, then a colon immediately after them, then minutes; white space is allowed only
        // before each number, so "09:05" is stored as "9:5" and "9 :5" fails.
        if (!readUnsigned(p, first) || *p++ != ':' || !readUnsigned(p, second)) {
            log->logFormatted(APPLOG_ERROR,
                              "[ShutdownEngine::parseAndSetTime] failed to parse '%s' into an absolute time (hh:mm)",
                              text);
            return FALSE;
        }
        // Minutes are checked before hours, so "25:75" is reported as an invalid number of
        // minutes.
        if (second >= 60) {
            log->logFormatted(APPLOG_ERROR,
                              "[ShutdownEngine::parseAndSetTime] parsing '%s' yields an invalid number of minutes", text);
            return FALSE;
        }
        if (first >= 24) {
            log->logFormatted(APPLOG_ERROR,
                              "[ShutdownEngine::parseAndSetTime] parsing '%s' yields an invalid number of hours", text);
            return FALSE;
        }
        target = StringUtility::toString(first) + ":" + StringUtility::toString(second);
        return TRUE;
    }

    // At most one plus sign is accepted, and a "+" with nothing after it gets its own error.
    if (*p == '+') {
        ++p;
        if (*p == '\0') {
            log->logFormatted(APPLOG_ERROR,
                              "[ShutdownEngine::parseAndSetTime] cannot convert '%s' into an offset of minutes", text);
            return FALSE;
        }
    }
    if (!readUnsigned(p, first)) {
        log->logFormatted(APPLOG_ERROR,
                          "[ShutdownEngine::parseAndSetTime] failed to parse '%s' into an offset of minutes", text);
        return FALSE;
    }
    // "+015" is stored as "+15", while "0" and "+0" both become "now".
    target = first == 0 ? std::string("now") : "+" + StringUtility::toString(first);
    return TRUE;
}

std::vector<std::string> ShutdownEngine::buildShutdownArguments() const {
    // argv[0] is the executable path itself.
    std::vector<std::string> argv = {shutdownExecutable};
    appendWaitOption(argv, shutdownInitWait);
    if (!shutdownOption.empty()) {
        argv.push_back(shutdownOption);
    }
    argv.push_back(shutdownTime);
    argv.push_back(shutdownMessage);
    return argv;
}

std::vector<std::string> ShutdownEngine::buildRebootArguments() const {
    std::vector<std::string> argv = {shutdownExecutable};
    appendWaitOption(argv, rebootInitWait);
    argv.push_back(rebootOption);
    argv.push_back(rebootTime);
    argv.push_back(rebootMessage);
    return argv;
}

std::vector<std::string> ShutdownEngine::buildCancelArguments() const {
    return {shutdownExecutable, "-c"};
}

BOOL ShutdownEngine::shutdown() {
    AppLog* log = AppLog::instance();
    log->log(APPLOG_INFO, "Processing system shutdown request");
    const std::vector<std::string> argv = buildShutdownArguments();
    log->logFormatted(APPLOG_INFO, "SYSTEM SHUTDOWN: '%s'", shutdownMessage.c_str());
    // When the start fails, spawn has already logged the error, and no signal is sent.
    if (!spawn(shutdownExecutable.c_str(), argv)) {
        return FALSE;  // keep running: the host is still up and still watched
    }
    // The signal is sent only after a successful start, so the daemon stops in order while the
    // host goes down; the call is virtual so that it can be replaced.
    signalOwnProcess();
    return TRUE;
}

BOOL ShutdownEngine::reboot() {
    AppLog* log = AppLog::instance();
    log->log(APPLOG_INFO, "Processing system rebot request");
    const std::vector<std::string> argv = buildRebootArguments();
    log->logFormatted(APPLOG_INFO, "SYSTEM REBOOT: '%s'", rebootMessage.c_str());
    if (!spawn(shutdownExecutable.c_str(), argv)) {
        return FALSE;
    }
    signalOwnProcess();
    return TRUE;
}

BOOL ShutdownEngine::cancel() {
    AppLog::instance()->log(APPLOG_INFO, "Cancelling any active system shutdown request");
    // Cancelling never signals the own process; the result is just whether the cancel command
    // started.
    return spawn(shutdownExecutable.c_str(), buildCancelArguments());
}

BOOL ShutdownEngine::spawn(const char* executable, const std::vector<std::string>& argv) {
    AppLog* log = AppLog::instance();
    if (executable == nullptr || *executable == '\0') {
        log->log(APPLOG_ERROR, "[ShutdownEngine::spawn] called with null or empty executable name");
        return FALSE;
    }
    // Returns 0 on success or an error number, which is turned into text for the debug line below.
    const int error = ChildProcess::startDetached(executable, argv);
    if (error != 0) {
        char reason[128];
        log->logFormatted(APPLOG_ERROR, "[ShutdownEngine::spawn] failed to spawn '%s", executable);
        log->logFormatted(APPLOG_DEBUG, "[ShutdownEngine::spawn] posix_spawn: %s",
                          strerror_r(error, reason, sizeof(reason)));
        return FALSE;
    }
    return TRUE;
}

// The signal goes to this process's own pid, so the daemon receives the same SIGTERM it would get
// from outside.
void ShutdownEngine::signalOwnProcess() {
    ::kill(::getpid(), SIGTERM);
}
