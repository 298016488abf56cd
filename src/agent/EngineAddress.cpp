/*
 * Picks the IPv4 address the engine is pinned to. The candidate comes from the user data file's
 * pinned address or, when that file is absent, from the engine configuration file. It is kept only
 * when it is a valid dotted address held by one of the host's interfaces. isLocalIp compares the
 * interface addresses as text.
 */
#include "agent/EngineAddress.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/settings/DeviceEngineTable.h"
#include "foundation/AppLog.h"
#include "foundation/FileUtility.h"
#include "foundation/IniFile.h"
#include "foundation/IpHelpers.h"
#include "foundation/ZelvoApp.h"

int isLocalIp(const char* address) {
    AppLog* log = AppLog::instance();
    ifaddrs* interfaces = nullptr;
    // A null address or a failed interface query counts as not local; nothing was allocated then,
    // so there is nothing to free.
    if (address == nullptr || getifaddrs(&interfaces) != 0) {
        log->log(APPLOG_ERROR, "[isLocalIp] failed to retrieve list of network interfaces");
        return 0;
    }
    int local = 0;
    for (ifaddrs* entry = interfaces; entry != nullptr && !local; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        char text[INET_ADDRSTRLEN] = {0};
        const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text)) == nullptr) {
            log->log(APPLOG_DEBUG, "[isLocalIp] Ip address can not be converted to string format.");
            continue;
        }
        // The comparison is textual, so only the canonical dotted form that inet_ntop produces can
        // match; an address written with leading zeros never does.
        if (strcmp(text, address) == 0) {
            log->logFormatted(APPLOG_DEBUG, "[isLocalIp] '%s' is one of my IP addresses", address);
            local = 1;
        } else {
            log->logFormatted(APPLOG_DEBUG, "[isLocalIp] '%s' does not match '%s'", text, address);
        }
    }
    freeifaddrs(interfaces);
    return local;
}

void findEngineIpAddress(ZelvoApp* app, char* dst, AppLog* log) {
    // Emptied first, so every early return leaves no pinned address.
    dst[0] = '\0';
    std::string configFile;
    std::string userFile;
    std::string userBackup;
    if (app->getApplicationFile(configFile, GW_FILE_CONFIG, 0) != 0) {
        log->log(APPLOG_ERROR, "Failed to determine configuration file name");
        return;
    }
    if (app->getApplicationFile(userFile, GW_FILE_EXT_USER, 0) != 0) {
        log->log(APPLOG_ERROR, "Failed to determine user ext file name");
        return;
    }
    if (app->getApplicationFile(userBackup, GW_FILE_EXT_USER, 1) != 0) {
        log->log(APPLOG_ERROR, "Failed to determine user ext backup file name");
        return;
    }

    std::string candidate;
    if (FileUtility::fileExists(userFile.c_str())) {
        uint32_t address = 0;
        if (CDeviceEngineTable::ReadPinnedAddress(userFile.c_str(), &address)) {
            char text[16];
            // The lowest byte of the stored value is printed first, so the value holds the first
            // octet in its low byte.
            snprintf(text, sizeof(text), "%u.%u.%u.%u", address & 0xFF, (address >> 8) & 0xFF,
                     (address >> 16) & 0xFF, address >> 24);
            candidate = text;
        }
    } else {
        CIniFile ini;
        if (ini.Open(configFile.c_str(), std::ios::in)) {
            if (ini.SeekSection("[GW_Engine]")) {
                while (ini.ReadNextLine()) {
                    // Each valid EngineIPAddress line overwrites the candidate, so the last one in
                    // the section wins; the cut to 15 characters fits dst's 16 bytes.
                    if (ini.IsKeyword("EngineIPAddress") && isValidIp(ini.GetToken().c_str())) {
                        candidate = ini.GetToken().substr(0, 15);
                    }
                }
            }
            ini.Close();
        }
    }
    // Both sources pass the same final test, a valid address that is local; otherwise dst stays
    // empty.
    if (!candidate.empty() && isValidIp(candidate.c_str()) && isLocalIp(candidate.c_str())) {
        // At most 15 characters and the terminator.
        snprintf(dst, 16, "%s", candidate.c_str());
    }
}
