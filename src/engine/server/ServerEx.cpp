/*
 * Fills in CServer's platform hooks for the daemon's engine, running outside programs (uname,
 * wall, scripts) through ChildProcess after finding them with Arp. The data-table lock is the
 * object's own Lockable mutex, so LockDataTables and UnlockDataTables must be paired by the
 * caller. OS shutdown and restart are handed to a ShutdownEngine that the object owns once
 * attached; until then both refuse with FALSE.
 */
#include "engine/server/ServerEx.h"

#include <unistd.h>

#include <cstring>
#include <vector>

#include "engine/server/ShutdownEngine.h"
#include "foundation/AppLog.h"
#include "foundation/Arp.h"
#include "foundation/ChildProcess.h"
#include "foundation/FileUtility.h"
#include "foundation/StringUtility.h"

namespace {

// A program found in the absolute directories of PATH, then in the usual
// binary directories; empty when there is none.
std::string findProgram(const char* name) {
    std::vector<std::string> directories = Arp::searchDirectories(name);
    std::string path;
    Arp().findFile(name, directories, path);
    return path;
}

}  // namespace

// shutdownEngine stays null until AttachShutdownEngine hands one over.
CServerEx::CServerEx(const char* name) : Lockable(name), shutdownEngine(nullptr) {}

CServerEx::~CServerEx() { delete shutdownEngine; }

// Takes ownership of `engine`. Attaching the pointer already held does not delete it, so it stays
// valid. Attaching null deletes the current engine and detaches it.
void CServerEx::AttachShutdownEngine(ShutdownEngine* engine) {
    if (engine != shutdownEngine) {
        delete shutdownEngine;
    }
    shutdownEngine = engine;
}

int CServerEx::OnInitialize(int flag, uint32_t snmpVersion, uint32_t trapPort, const char* community) {
    AppLog* log = AppLog::instance();
    // gethostname need not terminate a truncated name, so the last byte is forced to '\0'.
    if (gethostname(m_szHostName, sizeof(m_szHostName)) == 0) {
        m_szHostName[sizeof(m_szHostName) - 1] = '\0';
        log->logFormatted(APPLOG_INFO, "Host name returned '%s'", m_szHostName);
    } else {
        m_szHostName[0] = '\0';
        log->log(APPLOG_ERROR, "Failed to retrieve host name");
    }

    // When uname is missing or fails, m_strOSName keeps its value. The base initialization still
    // runs either way, so neither the host name nor the OS name can stop start-up.
    const std::string uname = findProgram("uname");
    std::string output;
    if (!uname.empty() && ChildProcess::run(uname.c_str(), {uname, "-srv"}, output, 5000, nullptr, 255) == 0) {
        m_strOSName = output;
        StringUtility::trim(m_strOSName);
        log->logFormatted(APPLOG_INFO, "Operating System information = '%s'", m_strOSName.c_str());
    }
    return CServer::OnInitialize(flag, snmpVersion, trapPort, community);
}

// Only the first text is logged, and only when non-empty. Every call answers 1.
int CServerEx::OnLogEvent(uint32_t, uint32_t, uint32_t, const char* text, const char*, const char*, uint32_t) {
    if (text != nullptr && *text != '\0') {
        AppLog::instance()->logFormatted(APPLOG_INFO, "Event: %s", text);
    }
    return 1;
}

// FALSE only for a missing or empty text. A wall that cannot be found or started is logged but
// still answers TRUE.
BOOL CServerEx::SendBroadcast(const char* text, int a, int b) {
    (void)a;
    (void)b;
    if (text == nullptr || *text == '\0') {
        AppLog::instance()->log(APPLOG_ERROR, "[CServerEx::SendBroadcast] invoked with null or empty message");
        return FALSE;
    }
    // No shell: the text reaches wall as one argument, whatever it holds.
    const std::string wall = findProgram("wall");
    if (wall.empty() || ChildProcess::startDetached(wall.c_str(), {wall, text}) != 0) {
        AppLog::instance()->logFormatted(APPLOG_ERROR, "[CServerEx::SendBroadcast] failed to run wall");
    }
    return TRUE;
}

void CServerEx::SpawnCommand(const char* path) {
    AppLog* log = AppLog::instance();
    if (path == nullptr || *path == '\0') {
        log->log(APPLOG_ERROR, "[CServerEx::SpawnCommand] invoked with null or empty command script");
        return;
    }
    // The script must exist before it is started. It runs detached and is not waited for, so its
    // own failure is never seen here.
    if (!FileUtility::fileExists(path)) {
        log->logFormatted(APPLOG_ERROR, "[CServerEx::SpawnCommand] script '%s' does not exist", path);
        return;
    }
    if (ChildProcess::startDetached(path, {path}) != 0) {
        log->logFormatted(APPLOG_ERROR, "[CServerEx::SpawnCommand] failed to spawn '%s", path);
    }
}

BOOL CServerEx::LockDataTables() {
    // 10000 is the wait in milliseconds, as the timeout message says. Only MUTEX_LOCK_LOCKED
    // counts as held; a timeout and any other result both answer FALSE, each with its own log
    // line.
    const Mutex::MutexLockResult result = tryLock(10000);
    if (result == Mutex::MUTEX_LOCK_TIMEOUT) {
        AppLog::instance()->log(APPLOG_ERROR, "[CServerEx::LockDataTables] failed to achieve lock in ten seconds!");
    } else if (result != Mutex::MUTEX_LOCK_LOCKED) {
        AppLog::instance()->log(APPLOG_ERROR,
                                "[CServerEx::LockDataTables] encountered an error trying to achieve lock!");
    }
    return result == Mutex::MUTEX_LOCK_LOCKED ? TRUE : FALSE;
}

BOOL CServerEx::UnlockDataTables() {
    if (unlock() == 0) {
        AppLog::instance()->log(APPLOG_ERROR, "[CServerEx::UnlockDataTables] failed!");
        return FALSE;
    }
    return TRUE;
}

BOOL CServerEx::ShutdownOS() {
    // Answers TRUE once shutdown() is called, whatever that call then does.
    if (shutdownEngine == nullptr) {
        AppLog::instance()->log(APPLOG_ERROR, "[CServerEx::ShutdownOS] invoked, but there is no ShutdownEngine configured");
        return FALSE;
    }
    shutdownEngine->shutdown();
    return TRUE;
}

BOOL CServerEx::ShutdownRestart() {
    if (shutdownEngine == nullptr) {
        AppLog::instance()->log(APPLOG_ERROR,
                                "[CServerEx::ShutdownRestart] invoked, but there is no ShutdownEngine configured");
        return FALSE;
    }
    shutdownEngine->reboot();
    return TRUE;
}
