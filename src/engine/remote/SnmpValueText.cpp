/*
 * Turns Net-SNMP varbind values and OID sub-identifier arrays into text. SnmpPrintableValue
 * switches on the ASN type: numbers are formatted in decimal, strings go to octetText, which keeps
 * printable bytes as they are and otherwise falls back to hexBytes, and object IDs go through
 * SnmpDottedOid. A null value pointer, a wrongly sized address or an unhandled type yields the
 * empty string.
 */
#include "engine/remote/SnmpValueText.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdint>
#include <cstdio>

namespace {

std::string hexBytes(const u_char* bytes, size_t length) {
    std::string hex;
    char pair[4];
    for (size_t i = 0; i < length; ++i) {
        // Each byte becomes two upper-case hex digits, with a leading space from the second byte
        // on, so pair needs at most 4 chars (" XX" plus NUL). For the bytes 0x0A, 0x1B the result
        // is "0A 1B".
        snprintf(pair, sizeof(pair), i == 0 ? "%02X" : " %02X", static_cast<unsigned int>(bytes[i]));
        hex += pair;
    }
    return hex;
}

// The text of a string whose bytes are all printable, else its bytes in hex.
std::string octetText(const u_char* bytes, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        const int c = bytes[i];
        // Tab, CR and LF count as printable here. A single byte outside that set, such as 0x00,
        // turns the whole value into hex, not just that byte.
        if (std::isprint(c) == 0 && c != '\t' && c != '\r' && c != '\n') {
            return hexBytes(bytes, length);
        }
    }
    return std::string(reinterpret_cast<const char*>(bytes), length);
}

}  // namespace

std::string SnmpDottedOid(const oid* subids, size_t length) {
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        if (i > 0) {
            text += '.';
        }
        text += std::to_string(static_cast<unsigned long>(subids[i]));
    }
    return text;
}

std::string SnmpPrintableValue(const netsnmp_variable_list* vb) {
    if (vb == nullptr) {
        return std::string();
    }
    switch (vb->type) {
    case ASN_INTEGER:
        return vb->val.integer != nullptr ? std::to_string(*vb->val.integer) : std::string();
    case ASN_COUNTER:
    case ASN_GAUGE:
    case ASN_TIMETICKS:
    case ASN_UINTEGER:
        // Masking keeps the 32-bit unsigned value: an integer stored as -1 for a Counter prints as
        // 4294967295.
        return vb->val.integer != nullptr
                   ? std::to_string(static_cast<unsigned long>(*vb->val.integer) & 0xFFFFFFFFul)
                   : std::string();
    case ASN_COUNTER64:
        if (vb->val.counter64 == nullptr) {
            return std::string();
        }
        // Counter64 is rebuilt from its two 32-bit halves: high 1 and low 5 give 4294967296 + 5 =
        // 4294967301.
        return std::to_string((static_cast<uint64_t>(vb->val.counter64->high & 0xFFFFFFFFul) << 32) |
                              (vb->val.counter64->low & 0xFFFFFFFFul));
    case ASN_IPADDRESS: {
        // Only a value of exactly 4 bytes is formatted as an IPv4 address.
        if (vb->val.string == nullptr || vb->val_len != 4) {
            return std::string();
        }
        char text[INET_ADDRSTRLEN];
        return inet_ntop(AF_INET, vb->val.string, text, sizeof(text)) != nullptr ? std::string(text)
                                                                                 : std::string();
    }
    case ASN_OBJECT_ID:
        // val_len counts bytes, so dividing by sizeof(oid) gives the number of sub-identifiers.
        return vb->val.objid != nullptr ? SnmpDottedOid(vb->val.objid, vb->val_len / sizeof(oid)) : std::string();
    case ASN_OCTET_STR:
        return vb->val.string != nullptr ? octetText(vb->val.string, vb->val_len) : std::string();
    case ASN_OPAQUE:
    case ASN_BIT_STR:
        return vb->val.string != nullptr ? hexBytes(vb->val.string, vb->val_len) : std::string();
    default:
        // NULL, noSuchObject, noSuchInstance, endOfMibView.
        return std::string();
    }
}

