// The supported part of the standard UPS MIB (1.3.6.1.2.1.33, "upsmib"):
// identification, battery, input, output and bypass scalars, each a keyed
// leaf that the engine answers for the device the manager's console has
// selected; the alarms-present count; and the alarm table, whose rows come
// and go through the agent facade as alarms of the mirrored devices appear
// and clear. The input, output and bypass tables are registered and hold
// no rows (nothing in the daemon adds any).
//
// Thread safety: rows change only through the facade (under
// "ZelvoSnmpMutex", which serialises addrow and delrow); the alarm count is
// read by the agent's loop thread without it (atomic).
#pragma once

#include <atomic>
#include <cstdint>

#include "agent/MibGroup.h"
#include "agent/MibTable.h"

// The alarm table (upsAlarmEntry, 1.3.6.1.2.1.33.1.6.2.1): one INTEGER
// index that only grows (a removed index is not given out again while the
// process runs).
class ups_alarm_entry : public MibTable {
public:
    ups_alarm_entry();
    ~ups_alarm_entry() override;

    // Adds the row of the next index and returns that index.
    int addrow();
    // Removes the row of `index` and counts one alarm less; an absent index
    // changes nothing. Returns the index.
    unsigned int delrow(unsigned int index);

    // The facade's calls: one new row (its index), or the row `index`.
    int facadeAddRows(int device, int count) override;
    void facadeDeleteRow(unsigned int index) override;

    unsigned long alarmCount() const { return m_nAlarmCount.load(); }

    static ups_alarm_entry* instance;

private:
    uint32_t m_nCount;                      // the last index given out
    std::atomic<uint32_t> m_nAlarmCount;    // rows present
};

// The input, output and bypass tables: read-only integer columns, no rows.
class ups_input_entry : public MibTable {
public:
    ups_input_entry();
    ~ups_input_entry() override;
    static ups_input_entry* instance;
};

class ups_output_entry : public MibTable {
public:
    ups_output_entry();
    ~ups_output_entry() override;
    static ups_output_entry* instance;
};

class ups_bypass_entry : public MibTable {
public:
    ups_bypass_entry();
    ~ups_bypass_entry() override;
    static ups_bypass_entry* instance;
};

class ups_mib : public MibGroup {
public:
    ups_mib();
    ~ups_mib() override;
};
