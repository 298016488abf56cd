// Registration of the daemon's own MIB groups (the maker's private MIB and,
// as they come, the standard UPS MIB) in the order the daemon registers
// them. Net-SNMP's standard groups are initialised by the agent itself and
// are not listed here.
//
// Thread safety: call once, on the main thread, with the Net-SNMP lock held
// (as Mib::add requires), before the agent serves requests.
#pragma once

#include "mib/Mib.h"

// Creates each group and adds it to `mib`, in registration order. A group
// that cannot be registered is logged by Mib::add and the rest still go on.
void initializeMib(Mib& mib);
