#include "agent/MibRegistration.h"

#include "agent/ConsoleGroups.h"
#include "agent/EngineDataGroup.h"

namespace {

template <class Group>
MibGroup* create() {
    return new Group();
}

// The private MIB's groups in registration order; further groups (UPS
// group, the device, group, contact, syslog, SNMP manager and remote-engine
// tables, then the standard UPS MIB) join this list in that order as they
// are built.
MibGroup* (*const GROUPS[])() = {
    create<zelvoware_enginedata_mib>,
    create<zelvoware_enginelogdata_mib>,
    create<zelvoware_engineshutdowndata_mib>,
    create<zelvoware_devconsole_mib>,
};

}  // namespace

void initializeMib(Mib& mib) {
    for (MibGroup* (*make)() : GROUPS) {
        mib.add(make());
    }
}
