/*
 * Converts between dotted text and sub-identifier lists and tests prefixes; parse builds into a
 * local vector, so a failure leaves the target empty.
 */
#include "mib/Oidx.h"

#include <cerrno>
#include <cstdlib>

Oidx::Oidx(const char* dotted) {
    parse(dotted, *this);
}

// Accepted: one optional leading dot, then decimal parts that each fit 32 bits, at most
// MAX_OID_LEN of them, joined by single dots. "1.3" and ".1.3" parse; "1..3", "1.3." and "1.-3"
// fail. An empty string succeeds with an empty OID.
bool Oidx::parse(const char* dotted, Oidx& out) {
    out.ids.clear();
    if (dotted == nullptr) {
        return false;
    }
    const char* p = dotted;
    if (*p == '.') {
        ++p;
    }
    std::vector<oid> parsed;
    while (*p != '\0') {
        if (*p < '0' || *p > '9') {
            return false;
        }
        errno = 0;
        char* end = nullptr;
        const unsigned long value = strtoul(p, &end, 10);
        if (errno != 0 || value > 0xFFFFFFFFUL || parsed.size() >= MAX_OID_LEN) {
            return false;
        }
        parsed.push_back(static_cast<oid>(value));
        p = end;
        if (*p == '.') {
            ++p;
            if (*p == '\0') {
                return false;
            }
        } else if (*p != '\0') {
            return false;
        }
    }
    out.ids = std::move(parsed);
    return true;
}

bool Oidx::startsWith(const Oidx& prefix) const {
    if (prefix.ids.size() > ids.size()) {
        return false;
    }
    for (size_t i = 0; i < prefix.ids.size(); ++i) {
        if (ids[i] != prefix.ids[i]) {
            return false;
        }
    }
    return true;
}

// No leading dot; an empty OID gives empty text.
std::string Oidx::toString() const {
    std::string text;
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i > 0) {
            text += '.';
        }
        text += std::to_string(ids[i]);
    }
    return text;
}
