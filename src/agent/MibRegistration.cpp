#include "agent/MibRegistration.h"

#include "agent/EngineDataGroup.h"

namespace {

template <class Group>
MibGroup* create() {
    return new Group();
}

// The private MIB's groups in registration order; further groups (engine
// log, shutdown countdown, consoles, UPS group, the device, group, contact,
// syslog, SNMP manager and remote-engine tables, then the standard UPS MIB)
// join this list in that order as they are built.
MibGroup* (*const GROUPS[])() = {
    create<zelvoware_enginedata_mib>,
};

}  // namespace

void initializeMib(Mib& mib) {
    for (MibGroup* (*make)() : GROUPS) {
        mib.add(make());
    }
}
