/*
 * Keeps the group's entries in a std::map keyed by OID. find and next both take upper_bound of an
 * OID and step back one key to reach the entry whose subtree may hold it, then check the prefix.
 * next then walks on in map order, so a walk runs through the entries in key order.
 */
#include "mib/MibGroup.h"

#include "foundation/AppLog.h"

MibGroup::MibGroup(const Oidx& root, const char* name) : rootOid(root), groupName(name != nullptr ? name : "") {}

MibGroup::~MibGroup() {
    for (auto& item : entries) {
        delete item.second;
    }
}

bool MibGroup::add(MibEntry* entry) {
    if (entry == nullptr) {
        return false;
    }
    // Refuses three cases: an OID outside the root, the root itself, and an OID already taken.
    // With root 1.2, the keys 1.3.1 and 1.2 are refused, and so is a second 1.2.1.
    if (!entry->key().startsWith(rootOid) || entry->key() == rootOid || entries.count(entry->key()) != 0) {
        AppLog::instance()->logFormatted(APPLOG_ERROR, "[MibGroup::add] %s: refused object %s", groupName.c_str(),
                                         entry->key().toString().c_str());
        delete entry;
        return false;
    }
    entries[entry->key()] = entry;
    return true;
}

MibEntry* MibGroup::find(const Oidx& instance) const {
    auto it = entries.upper_bound(instance);
    if (it == entries.begin()) {
        return nullptr;
    }
    --it;
    return instance.startsWith(it->first) ? it->second : nullptr;
}

MibEntry* MibGroup::next(const Oidx& target, bool inclusive, Oidx& found) const {
    // Start with the entry that holds the target, if any, then go on in order.
    auto it = entries.upper_bound(target);
    if (it != entries.begin()) {
        auto holder = std::prev(it);
        // A target inside an entry's subtree is passed to that entry first, so a walk goes on
        // within a table.
        if (target.startsWith(holder->first)) {
            it = holder;
        }
    }
    for (; it != entries.end(); ++it) {
        // An entry with nothing after the target, such as an empty table, returns false, and the
        // walk moves to the next key.
        if (it->second->next(target, inclusive, found)) {
            return it->second;
        }
    }
    return nullptr;
}
