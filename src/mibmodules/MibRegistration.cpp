#include "mibmodules/MibRegistration.h"

#include "mibmodules/ConsoleGroups.h"
#include "mibmodules/EngineDataGroup.h"
#include "mibmodules/UpsGroup.h"
#include "mibmodules/UpsMib.h"
#include "mibmodules/DeviceTables.h"
#include "mibmodules/ServerKeyedTables.h"

namespace {

template <class Group>
MibGroup* create() {
    return new Group();
}

// The private MIB's groups and the standard UPS MIB in registration order;
// the remote-engine table joins it after the SNMP manager table.
MibGroup* (*const GROUPS[])() = {
    create<zelvoware_enginedata_mib>,
    create<zelvoware_enginelogdata_mib>,
    create<zelvoware_engineshutdowndata_mib>,
    create<zelvoware_devconsole_mib>,
    create<zelvoware_ups_mib>,
    create<zelvoware_devtable_mib>,
    create<zelvoware_grouptable_mib>,
    create<zelvoware_contacttable_mib>,
    create<zelvoware_syslogtable_mib>,
    create<zelvoware_snmpiptable_mib>,
    create<zelvoware_remotetable_mib>,
    // The standard UPS MIB comes last.
    create<ups_mib>,
};

}  // namespace

void initializeMib(Mib& mib) {
    for (MibGroup* (*make)() : GROUPS) {
        mib.add(make());
    }
}
