/*
 * Runs the system's ping and arp programs for one IPv4 address. Each call first checks the address
 * with isDottedIpv4, builds the directory list with searchDirectories and takes the first
 * executable that findFile finds. It then runs the program through ChildProcess::run with a time
 * limit. For ping it only matters that the program ran; for arp the captured output is split into
 * lines for the caller. Every failure is logged to the application log and reported as FALSE.
 */
#include "foundation/Arp.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iterator>

#include "foundation/AppLog.h"
#include "foundation/ChildProcess.h"
#include "foundation/IpHelpers.h"

namespace {

// Searched after PATH, in this order: arp lives with the administration
// programs, ping and every other program with the user programs.
const char* const kAdministrationDirectories[] = {"/sbin", "/usr/sbin", "/usr/local/sbin"};
const char* const kProgramDirectories[] = {"/bin", "/usr/bin", "/usr/local/bin"};

// A path counts only when it exists, is a regular file rather than a directory, and the process
// may execute it.
BOOL isExecutableFile(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Splits on LF and strips one trailing CR from each line. A last line without LF is kept, and
// output ending in LF adds no empty last line; empty lines in the middle stay, e.g. "a\r\n\nb"
// gives "a", "", "b".
void appendLines(const std::string& output, std::vector<std::string>& lines) {
    size_t begin = 0;
    while (begin < output.size()) {
        size_t end = output.find('\n', begin);
        if (end == std::string::npos) {
            end = output.size();
        }
        std::string line = output.substr(begin, end - begin);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
        begin = end + 1;
    }
}

}  // namespace

Arp::~Arp() = default;

BOOL Arp::isDottedIpv4(const std::string& ip) {
    // The canonical text of the parsed value is the text itself only for a
    // strict dotted address without leading zeros (which ping would read as
    // octal) or anything after it.
    if (ip.size() > 15) {
        return FALSE;
    }
    // Room for the longest accepted form: 15 characters plus the terminator.
    char canonical[16];
    return IpLong2Str(IpStr2Long(ip.c_str()), canonical, sizeof canonical) && ip == canonical ? TRUE : FALSE;
}

std::vector<std::string> Arp::searchDirectories(const std::string& program) {
    std::vector<std::string> directories;
    const char* path = ::getenv("PATH");
    if (path != nullptr) {
        const std::string text(path);
        size_t begin = 0;
        // Running until begin passes the end lets a trailing empty element be seen and skipped;
        // e.g. PATH "/usr/bin::bin:" yields only "/usr/bin", since empty and relative elements are
        // dropped.
        while (begin <= text.size()) {
            size_t end = text.find(':', begin);
            if (end == std::string::npos) {
                end = text.size();
            }
            const std::string directory = text.substr(begin, end - begin);
            // Relative elements are dropped so the program found never depends on the working
            // directory.
            if (!directory.empty() && directory[0] == '/') {
                directories.push_back(directory);
            }
            begin = end + 1;
        }
    }
    // The fixed fallbacks come after PATH, so a PATH directory holding the same program wins.
    if (program == "arp") {
        directories.insert(directories.end(), std::begin(kAdministrationDirectories),
                           std::end(kAdministrationDirectories));
    } else {
        directories.insert(directories.end(), std::begin(kProgramDirectories), std::end(kProgramDirectories));
    }
    return directories;
}

BOOL Arp::findFile(const std::string& program, std::vector<std::string>& directories, std::string& path) {
    AppLog* log = AppLog::instance();
    if (program.empty()) {
        log->log(APPLOG_ERROR, "[Arp::findFile] passed empty executable string");
        return FALSE;
    }
    if (directories.empty()) {
        log->log(APPLOG_ERROR, "[Arp::findFile] passed empty search path container");
        return FALSE;
    }
    // Directories are tried in order and the first executable hit is returned; later directories
    // are not looked at.
    for (const std::string& directory : directories) {
        if (directory.empty() || directory[0] != '/') {
            continue;
        }
        const std::string candidate = directory + "/" + program;
        if (isExecutableFile(candidate)) {
            path = candidate;
            return TRUE;
        }
    }
    // Cleared so a caller never keeps a stale path from an earlier search after FALSE.
    path.clear();
    log->logFormatted(APPLOG_ERROR, "[Arp::findFile] failed to find '%s' executable path", program.c_str());
    return FALSE;
}

BOOL Arp::ping(const std::string& ip) {
    AppLog* log = AppLog::instance();
    if (ip.empty()) {
        log->log(APPLOG_ERROR, "[Arp::ping] passed empty IP Address");
        return FALSE;
    }
    if (!isDottedIpv4(ip)) {
        log->log(APPLOG_ERROR, "[Arp::ping] refused an IP Address that is not a dotted IPv4 address");
        return FALSE;
    }
    std::vector<std::string> directories = searchDirectories("ping");
    std::string program;
    if (!findFile("ping", directories, program)) {
        return FALSE;
    }
    std::string output;
    // The found path is also argv[0]; "-c 1" sends one probe and "-W 1" waits one second for a
    // reply. The arguments go to the program as a list, so the address is never parsed by a shell.
    const int error = ChildProcess::run(program.c_str(), {program, "-c", "1", "-W", "1", ip}, output, PING_TIMEOUT_MS,
                                        nullptr, 4096);
    // Any nonzero result other than a timeout counts as a failure to run ping.
    if (error != 0 && error != ETIMEDOUT) {
        log->logFormatted(APPLOG_ERROR, "[Arp::ping] failed to spawn '%s", program.c_str());
        return FALSE;
    }
    // A ping killed at its time limit has still sent its probe.
    return TRUE;
}

BOOL Arp::arp(const std::string& ip, std::vector<std::string>& lines) {
    AppLog* log = AppLog::instance();
    if (ip.empty()) {
        log->log(APPLOG_ERROR, "[Arp::arp] passed empty IP Address");
        return FALSE;
    }
    if (!isDottedIpv4(ip)) {
        log->log(APPLOG_ERROR, "[Arp::arp] refused an IP Address that is not a dotted IPv4 address");
        return FALSE;
    }
    std::vector<std::string> directories = searchDirectories("arp");
    std::string program;
    if (!findFile("arp", directories, program)) {
        return FALSE;
    }
    std::string output;
    // Only the first ARP_OUTPUT_LIMIT bytes of output are kept; arp prints one address's entry,
    // which is far shorter.
    const int error = ChildProcess::run(program.c_str(), {program, "-a", ip}, output, ARP_TIMEOUT_MS, nullptr,
                                        ARP_OUTPUT_LIMIT);
    // Unlike ping, a timed-out arp fails, because its output may not be complete.
    if (error == ETIMEDOUT) {
        log->logFormatted(APPLOG_ERROR, "[Arp::arp] '%s' did not end within %u ms", program.c_str(), ARP_TIMEOUT_MS);
        return FALSE;
    }
    if (error != 0) {
        log->logFormatted(APPLOG_ERROR, "[Arp::arp] failed to open pipe for '%s'", program.c_str());
        return FALSE;
    }
    // Lines are appended, so whatever the caller already had in `lines` stays in front.
    appendLines(output, lines);
    return TRUE;
}
