/*
 * Converts between dotted IPv4 text and the 32-bit form whose octets lie in memory order. It also
 * checks host addresses and parses dotted OID text. parseDotted is the strict grammar shared by
 * IpStr2Long and isValidIp. NumericIpv4 instead leaves parsing to getaddrinfo restricted to
 * numeric hosts. IpLong2Str formats into a local buffer and copies only a text that fits whole.
 */
#include "foundation/IpHelpers.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

namespace {

// The longest dotted IPv4 text: "255.255.255.255".
constexpr size_t MAX_DOTTED_LENGTH = 15;

// Reads a strict dotted IPv4 text into its four octets; false when the text
// is null or does not hold exactly four decimal fields of 0 to 255.
bool parseDotted(const char* text, unsigned char octets[4]) {
    if (text == nullptr) {
        return false;
    }
    const char* p = text;
    for (int field = 0; field < 4; ++field) {
        if (field > 0) {
            if (*p != '.') {
                return false;
            }
            ++p;
        }
        unsigned int value = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9') {
            // The digit limit keeps value at 999 or less, so it cannot overflow.
            if (++digits > 3) {
                return false;
            }
            value = value * 10 + static_cast<unsigned int>(*p - '0');
            ++p;
        }
        if (digits == 0 || value > 255) {
            return false;
        }
        octets[field] = static_cast<unsigned char>(value);
    }
    // Any text after the fourth field, such as ".5" in "1.2.3.4.5", fails.
    return *p == '\0';
}

}  // namespace

uint32_t IpStr2Long(const char* text) {
    unsigned char octets[4];
    if (!parseDotted(text, octets)) {
        return 0;
    }
    uint32_t value;
    memcpy(&value, octets, sizeof(value));
    return value;
}

BOOL IpLong2Str(uint32_t value, char* buffer, uint32_t size) {
    if (buffer == nullptr || size == 0) {
        return FALSE;
    }
    unsigned char octets[4];
    memcpy(octets, &value, sizeof(octets));
    char text[MAX_DOTTED_LENGTH + 1];
    const int length = snprintf(text, sizeof(text), "%u.%u.%u.%u", octets[0], octets[1], octets[2],
                                octets[3]);
    if (length < 0 || static_cast<uint32_t>(length) >= size) {
        buffer[0] = '\0';
        return FALSE;
    }
    memcpy(buffer, text, static_cast<size_t>(length) + 1);
    return TRUE;
}

BOOL NumericIpv4(const char* text, uint32_t* value) {
    if (text == nullptr || text[0] == '\0') {
        return FALSE;
    }
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    // Numbers only: a host name fails at once, nothing is looked up.
    hints.ai_flags = AI_NUMERICHOST;
    struct addrinfo* found = nullptr;
    // A non-zero result or an empty result list means FALSE.
    if (getaddrinfo(text, nullptr, &hints, &found) != 0 || found == nullptr) {
        return FALSE;
    }
    BOOL read = FALSE;
    if (found->ai_family == AF_INET && found->ai_addr != nullptr &&
        found->ai_addrlen >= static_cast<socklen_t>(sizeof(struct sockaddr_in))) {
        struct sockaddr_in address;
        memcpy(&address, found->ai_addr, sizeof(address));
        // A null value only tests the text.
        if (value != nullptr) {
            memcpy(value, &address.sin_addr.s_addr, sizeof(*value));
        }
        read = TRUE;
    }
    freeaddrinfo(found);
    return read;
}

BOOL isValidIp(const char* text) {
    // The bounded length read stops after 16 bytes, so longer inputs are refused without being
    // scanned further.
    if (text == nullptr || strnlen(text, MAX_DOTTED_LENGTH + 1) > MAX_DOTTED_LENGTH) {
        return FALSE;
    }
    unsigned char octets[4];
    if (!parseDotted(text, octets)) {
        return FALSE;
    }
    // A host address: neither the first nor the last octet may be 0.
    return octets[0] != 0 && octets[3] != 0 ? TRUE : FALSE;
}

BOOL String2Oid(const char* text, unsigned long* out, unsigned int* count) {
    // count is 0 on every failure, even when some sub-identifiers were already written to out.
    if (count != nullptr) {
        *count = 0;
    }
    if (text == nullptr || out == nullptr || count == nullptr) {
        return FALSE;
    }
    const char* p = text;
    // One leading dot is allowed, so ".1.3.6" reads the same as "1.3.6".
    if (*p == '.') {
        ++p;
    }
    if (*p == '\0') {
        return FALSE;
    }
    unsigned int found = 0;
    for (;;) {
        if (*p < '0' || *p > '9') {
            // An empty field ("1..3", "1.3.") or a character that is no digit.
            return FALSE;
        }
        unsigned long long value = 0;
        while (*p >= '0' && *p <= '9') {
            value = value * 10 + static_cast<unsigned long long>(*p - '0');
            // The check runs after each digit, so the 64-bit value never exceeds ten times
            // 0xFFFFFFFF plus 9; each sub-identifier fits 32 bits.
            if (value > 0xFFFFFFFFull) {
                return FALSE;
            }
            ++p;
        }
        // out must hold STRING2OID_MAX_SUBIDS values, and one more field fails the whole text.
        if (found == STRING2OID_MAX_SUBIDS) {
            return FALSE;
        }
        out[found++] = static_cast<unsigned long>(value);
        if (*p == '\0') {
            break;
        }
        if (*p != '.') {
            return FALSE;
        }
        ++p;
    }
    *count = found;
    return TRUE;
}
