/*
 * Answers host queries from the kernel's interface list and, for other machines, from the ARP
 * cache. getMyIpAddress walks the getifaddrs entries and prefers an IPv4 address on an interface
 * not named "lo…". GetMacAddress first compares the dotted text with each local IPv4 address and
 * reads the matching interface's hardware address by ioctl. Only when no local address matches
 * does it run one ping and one arp through Arp and parse the first output line. InterfaceList owns
 * the list so that every return frees it, and GetSystemUptime reads a single line from a file.
 */
#include "foundation/HostNetwork.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/AppLog.h"
#include "foundation/Arp.h"
#include "foundation/IpHelpers.h"

namespace {

// Releases the interface list on every path.
class InterfaceList {
public:
    // ok records whether getifaddrs succeeded; on failure head stays null, first() gives null and
    // the destructor frees nothing.
    InterfaceList() : ok(::getifaddrs(&head) == 0) {}
    ~InterfaceList() {
        if (ok) {
            ::freeifaddrs(head);
        }
    }
    // Copying is deleted so the list is freed exactly once.
    InterfaceList(const InterfaceList&) = delete;
    InterfaceList& operator=(const InterfaceList&) = delete;

    bool listed() const { return ok; }
    const ifaddrs* first() const { return ok ? head : nullptr; }

private:
    ifaddrs* head = nullptr;
    bool ok;
};

// The IPv4 value of an interface address entry; false for other families.
bool ipv4Of(const ifaddrs* entry, uint32_t& address) {
    // Entries with a null ifa_addr are skipped along with every non-IPv4 family.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) {
        return false;
    }
    sockaddr_in inet;
    // The copy into a local sockaddr_in avoids reading through a pointer of another type; s_addr
    // keeps the octets in memory order, the form IpHelpers uses.
    memcpy(&inet, entry->ifa_addr, sizeof inet);
    address = inet.sin_addr.s_addr;
    return true;
}

// Any name beginning "lo" counts, so both "lo" and "lo0" are treated as loopback.
bool isLoopbackName(const char* name) { return name != nullptr && strncmp(name, "lo", 2) == 0; }

// The hardware address of the named interface as a MAC text.
bool interfaceMac(const char* name, std::string& mac) {
    ifreq request;
    memset(&request, 0, sizeof request);
    // A name that would not fit with its NUL is refused, not cut; the memset leaves the terminator
    // after strncpy.
    if (name == nullptr || strlen(name) >= sizeof request.ifr_name) {
        return false;
    }
    strncpy(request.ifr_name, name, sizeof request.ifr_name - 1);
    // The datagram socket only serves as a handle for the ioctl and is closed on both the success
    // and failure paths.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::ioctl(fd, SIOCGIFHWADDR, &request) == 0;
    ::close(fd);
    if (!ok) {
        return false;
    }
    // The first six bytes are printed as two lower-case digits each (0x0A gives "0a"), 17
    // characters that fit MAC_TEXT_SIZE.
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(request.ifr_hwaddr.sa_data);
    char text[MAC_TEXT_SIZE];
    snprintf(text, sizeof text, "%.2x:%.2x:%.2x:%.2x:%.2x:%.2x", bytes[0], bytes[1], bytes[2], bytes[3], bytes[4],
             bytes[5]);
    mac = text;
    return true;
}

// The first line of arp's output for one address, split at blanks:
// "? (10.0.0.7) at 00:11:22:aa:bb:cc [ether] on eth0" holds the MAC text in
// its fourth piece.
bool macFromArpLine(const std::string& line, std::string& mac) {
    std::vector<std::string> pieces;
    size_t begin = 0;
    // Runs of blanks and tabs separate pieces, and the scan stops after four; any fourth piece
    // that is not a 17-character MAC text fails normalizeMacText.
    while (begin < line.size() && pieces.size() < 4) {
        const size_t start = line.find_first_not_of(" \t", begin);
        if (start == std::string::npos) {
            break;
        }
        size_t end = line.find_first_of(" \t", start);
        if (end == std::string::npos) {
            end = line.size();
        }
        pieces.push_back(line.substr(start, end - start));
        begin = end;
    }
    return pieces.size() == 4 && normalizeMacText(pieces[3], mac);
}

// Copies a MAC text into the caller's buffer (at least MAC_TEXT_SIZE bytes).
BOOL deliver(const std::string& mac, char* out, unsigned int size) {
    // Callers have checked size against MAC_TEXT_SIZE, so the 17-character text is never cut.
    snprintf(out, size, "%s", mac.c_str());
    return TRUE;
}

}  // namespace

BOOL normalizeMacText(const std::string& text, std::string& mac) {
    // Positions 2, 5, 8, 11 and 14 must be ':' and the rest hex digits; "AA:bb:0C:1d:2E:3f"
    // becomes "aa:bb:0c:1d:2e:3f". mac is only written once every character has passed.
    if (text.size() != MAC_TEXT_SIZE - 1) {
        return FALSE;
    }
    std::string lower(text);
    for (size_t i = 0; i < lower.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(lower[i]);
        if (i % 3 == 2 ? c != ':' : !isxdigit(c)) {
            return FALSE;
        }
        lower[i] = static_cast<char>(tolower(c));
    }
    mac = lower;
    return TRUE;
}

BOOL getMyIpAddress(uint32_t& address) {
    address = 0;
    InterfaceList interfaces;
    if (!interfaces.listed()) {
        return FALSE;
    }
    // The last loopback address seen is kept as a fallback; the first non-loopback IPv4 address
    // returns at once.
    uint32_t loopback = 0;
    for (const ifaddrs* entry = interfaces.first(); entry != nullptr; entry = entry->ifa_next) {
        uint32_t value = 0;
        if (!ipv4Of(entry, value)) {
            continue;
        }
        if (!isLoopbackName(entry->ifa_name)) {
            address = value;
            return TRUE;
        }
        loopback = value;
    }
    address = loopback;
    return address != 0 ? TRUE : FALSE;
}

BOOL getMyIpAddress(std::string& text) {
    uint32_t address = 0;
    getMyIpAddress(address);
    char dotted[16];
    IpLong2Str(address, dotted, sizeof dotted);
    text = dotted;
    return text != "0.0.0.0" ? TRUE : FALSE;
}

BOOL GetMacAddress(const char* ipText, char* out, unsigned int size) {
    // These refusals happen before out is written; after them out starts empty, so every later
    // failure leaves an empty string.
    if (size < MAC_TEXT_SIZE || ipText == nullptr || ipText[0] == '\0' || out == nullptr) {
        return FALSE;
    }
    out[0] = '\0';
    // At most 16 characters of the input are read.
    const std::string ip(ipText, strnlen(ipText, 16));
    if (!Arp::isDottedIpv4(ip)) {
        AppLog::instance()->log(APPLOG_ERROR, "[GetMacAddress] refused an IP Address that is not a dotted IPv4 address");
        return FALSE;
    }

    {
        // The inner scope frees the interface list before any ping or arp runs.
        InterfaceList interfaces;
        if (!interfaces.listed()) {
            return FALSE;
        }
        for (const ifaddrs* entry = interfaces.first(); entry != nullptr; entry = entry->ifa_next) {
            uint32_t value = 0;
            char dotted[16];
            // Local addresses are matched by their dotted text. A match is final: if that
            // interface's hardware address cannot be read, the result is FALSE and arp is not
            // tried.
            if (!ipv4Of(entry, value) || !IpLong2Str(value, dotted, sizeof dotted) || ip != dotted) {
                continue;
            }
            std::string mac;
            return interfaceMac(entry->ifa_name, mac) ? deliver(mac, out, size) : FALSE;
        }
    }

    // Another machine: one probe fills the ARP cache, then arp reads it.
    Arp arp;
    std::vector<std::string> lines;
    std::string mac;
    // Each step runs only if the one before it succeeded, and only the first line arp reports is
    // parsed.
    if (arp.ping(ip) && arp.arp(ip, lines) && !lines.empty() && macFromArpLine(lines.front(), mac)) {
        return deliver(mac, out, size);
    }
    return FALSE;
}

BOOL GetMacAddress(uint32_t address, char* out, unsigned int size) {
    char dotted[16];
    IpLong2Str(address, dotted, sizeof dotted);
    return GetMacAddress(dotted, out, size);
}

long GetSystemUptime(const char* path) {
    // The "e" in the mode is the glibc flag for opening close-on-exec.
    FILE* file = path != nullptr ? fopen(path, "re") : nullptr;
    if (file == nullptr) {
        return -1;
    }
    // Eleven characters plus NUL are read. A first line of "12345.67 …" gives 12345 because strtol
    // stops at the '.'; an empty file, a negative value or text without leading digits gives 0.
    char first[12] = "";
    const bool read = fgets(first, sizeof first, file) != nullptr;
    fclose(file);
    if (!read) {
        return 0;
    }
    const long seconds = strtol(first, nullptr, 10);
    return seconds > 0 ? seconds : 0;
}
