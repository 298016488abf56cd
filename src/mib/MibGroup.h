// A group of MIB objects under one subtree, registered with the agent as
// one unit. The group owns its entries; they are ordered by OID whatever
// the order in which they were added, so a walk visits them in OID order.
// Entries are added only before the group is registered; afterwards the
// set of entries never changes (tables change their own rows).
#pragma once

#include <map>
#include <string>

#include "mib/MibEntry.h"

class MibGroup {
public:
    MibGroup(const Oidx& root, const char* name);
    virtual ~MibGroup();
    MibGroup(const MibGroup&) = delete;
    MibGroup& operator=(const MibGroup&) = delete;

    // Takes ownership. An entry outside the group's subtree, or one whose
    // OID is already taken, is refused (deleted) and false returned.
    bool add(MibEntry* entry);

    const Oidx& root() const { return rootOid; }
    const std::string& name() const { return groupName; }
    size_t size() const { return entries.size(); }

    // The entry whose subtree holds `instance`, or null.
    MibEntry* find(const Oidx& instance) const;
    // The first instance after (or at, when inclusive) `target` in the
    // group; null when there is none.
    MibEntry* next(const Oidx& target, bool inclusive, Oidx& found) const;

private:
    Oidx rootOid;
    std::string groupName;
    std::map<Oidx, MibEntry*> entries;
};
