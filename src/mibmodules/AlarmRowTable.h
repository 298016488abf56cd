// An alarm table of the MIB: one row per alarm present, indexed by a row
// number that only grows (a removed number is not given out again while the
// process runs). The facade adds a row in every alarm table when a mirrored
// device raises an alarm (the number becomes the alarm's row index) and
// removes that row from each when the alarm clears.
//
// Thread safety: addrow and delrow are serialised by "ZelvoSnmpMutex" (the
// facade holds it); the present count is read by the agent's loop thread
// without it.
#pragma once

#include <atomic>
#include <cstdint>

#include "mib/MibTable.h"

class AlarmRowTable : public MibTable {
public:
    AlarmRowTable(const Oidx& entryOid, FacadeTableId slot);

    // Adds the row of the next number and returns that number.
    int addrow();
    // Removes the row `row` and counts one alarm less; an absent row
    // changes nothing (so the count always equals the rows a walk shows).
    // Returns row.
    unsigned int delrow(unsigned int row);

    // The facade's calls: one new row (its number), or the row `index`.
    int facadeAddRows(int device, int count) override;
    void facadeDeleteRow(unsigned int index) override;

    unsigned long alarmCount() const { return m_nAlarmCount.load(); }

private:
    uint32_t m_nCount;                    // the last number given out
    std::atomic<uint32_t> m_nAlarmCount;  // rows present
};
