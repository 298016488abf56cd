// The agent's MIB of our own groups: each group is registered with
// Net-SNMP as one subtree whose handler answers GET, GETNEXT (GETBULK
// arrives as repeated GETNEXT) and the SET phases from the group's entries.
//
// Thread safety: add() runs on the main thread during assembly, with the
// Net-SNMP lock held. Handlers run on the loop thread with the Net-SNMP
// lock held and release it while an entry answers.
#pragma once

#include <vector>

#include "mib/MibGroup.h"

struct netsnmp_handler_registration_s;

class Mib {
public:
    Mib() = default;
    // Deletes the groups. Call after the agent's registrations are gone
    // (shutdown_agent), so no handler can reach them.
    ~Mib();
    Mib(const Mib&) = delete;
    Mib& operator=(const Mib&) = delete;

    // Registers the group's subtree; takes ownership. 0 on success, else the
    // registration error of Net-SNMP (the group is then deleted).
    int add(MibGroup* group);

    const std::vector<MibGroup*>& groups() const { return registered; }

private:
    std::vector<MibGroup*> registered;
};
