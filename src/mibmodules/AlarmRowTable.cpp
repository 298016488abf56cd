/*
 * Keeps an alarm table's rows and its present count. addrow raises the last number before adding,
 * so rows are numbered from 1. The facade's calls go to addrow and delrow, and the device and
 * count are ignored.
 */
#include "mibmodules/AlarmRowTable.h"

AlarmRowTable::AlarmRowTable(const Oidx& entryOid, FacadeTableId slot)
    : MibTable(entryOid, 1), m_nCount(0), m_nAlarmCount(0) {
    serve_facade(slot, FacadeRowMode::AppendOne);
}

int AlarmRowTable::addrow() {
    ++m_nCount;
    add_row(MibTable::index({m_nCount}));
    ++m_nAlarmCount;
    return static_cast<int>(m_nCount);
}

unsigned int AlarmRowTable::delrow(unsigned int row) {
    const Oidx index = MibTable::index({row});
    if (has_row(index)) {
        remove_row(index);
        --m_nAlarmCount;
    }
    return row;
}

int AlarmRowTable::facadeAddRows(int device, int count) {
    (void)device;
    (void)count;
    return addrow();
}

void AlarmRowTable::facadeDeleteRow(unsigned int index) { delrow(index); }
