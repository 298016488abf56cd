#include "agent/MibRegistration.h"

#include "agent/ConsoleGroups.h"
#include "agent/EngineDataGroup.h"
#include "mibtables/ServerKeyedTables.h"

namespace {

template <class Group>
MibGroup* create() {
    return new Group();
}

// The private MIB's groups in registration order; further groups join this
// list in that order as they are built: the UPS group, the device, group,
// contact and syslog tables before the SNMP manager table, the remote-engine
// table and then the standard UPS MIB after it.
MibGroup* (*const GROUPS[])() = {
    create<zelvoware_enginedata_mib>,
    create<zelvoware_enginelogdata_mib>,
    create<zelvoware_engineshutdowndata_mib>,
    create<zelvoware_devconsole_mib>,
    create<zelvoware_snmpiptable_mib>,
};

}  // namespace

void initializeMib(Mib& mib) {
    for (MibGroup* (*make)() : GROUPS) {
        mib.add(make());
    }
}
