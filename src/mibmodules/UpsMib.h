// The supported part of the standard UPS MIB (1.3.6.1.2.1.33, "upsmib"):
// identification, battery, input, output and bypass scalars, each a keyed
// leaf that the engine answers for the device the manager's console has
// selected; the alarms-present count; and the alarm table, whose rows come
// and go through the agent facade as alarms of the mirrored devices appear
// and clear. The input, output and bypass tables are registered and hold
// no rows (nothing in the daemon adds any).
//
// Thread safety: rows change only through the facade (see AlarmRowTable).
#pragma once

#include "mibmodules/AlarmRowTable.h"
#include "mib/MibGroup.h"
#include "mib/MibTable.h"
#include "mib/TableInstance.h"

// The alarm table (upsAlarmEntry, 1.3.6.1.2.1.33.1.6.2.1): upsAlarmId,
// upsAlarmDescr (the description as text, not the standard's object
// identifier) and upsAlarmTime (seconds of host uptime); the facade's slot
// UpsMibAlarms.
class ups_alarm_entry : public WithInstance<ups_alarm_entry, AlarmRowTable> {
public:
    ups_alarm_entry();
};

// The input, output and bypass tables: read-only integer columns, no rows.
class ups_input_entry : public WithInstance<ups_input_entry, MibTable> {
public:
    ups_input_entry();
};

class ups_output_entry : public WithInstance<ups_output_entry, MibTable> {
public:
    ups_output_entry();
};

class ups_bypass_entry : public WithInstance<ups_bypass_entry, MibTable> {
public:
    ups_bypass_entry();
};

class ups_mib : public MibGroup {
public:
    ups_mib();
    ~ups_mib() override;
};
