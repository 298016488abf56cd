// An object identifier as a value: built from dotted text ("1.3.6.1.2.1",
// a leading dot allowed) or from sub-identifiers, compared and ordered
// lexicographically as SNMP orders instances.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "mib/NetSnmp.h"

class Oidx {
public:
    Oidx() = default;
    Oidx(const char* dotted);  // NOLINT: dotted constants read naturally as OIDs
    Oidx(const oid* subids, size_t length) : ids(subids, subids + length) {}

    // False when the text was not a valid dotted OID (the OID is then empty).
    static bool parse(const char* dotted, Oidx& out);

    size_t size() const { return ids.size(); }
    bool empty() const { return ids.empty(); }
    const oid* data() const { return ids.data(); }
    oid operator[](size_t i) const { return ids[i]; }
    Oidx& operator+=(oid subid) {
        ids.push_back(subid);
        return *this;
    }
    Oidx& operator+=(const Oidx& tail) {
        ids.insert(ids.end(), tail.ids.begin(), tail.ids.end());
        return *this;
    }
    // True when this OID begins with `prefix` (or equals it).
    bool startsWith(const Oidx& prefix) const;
    std::string toString() const;

    friend bool operator<(const Oidx& a, const Oidx& b) { return a.ids < b.ids; }
    friend bool operator==(const Oidx& a, const Oidx& b) { return a.ids == b.ids; }
    friend bool operator!=(const Oidx& a, const Oidx& b) { return a.ids != b.ids; }

private:
    std::vector<oid> ids;
};
