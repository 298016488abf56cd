/*
 * Collects owed file saves and crash-recovery marks as bit sets. Settle retries each owed save,
 * then clears the marks only once no file save is still owed.
 */
#include "engine/remote/OwedSaves.h"

void OwedSaves::Owe(unsigned files, uint32_t marks) {
    m_files |= files & (REMOTE_FILE | DEVICE_FILE);
    m_marks |= marks;
}

bool OwedSaves::Settle(const std::function<bool(unsigned)>& save, const std::function<bool(uint32_t)>& clear) {
    for (unsigned file : {REMOTE_FILE, DEVICE_FILE}) {
        if ((m_files & file) != 0 && save(file)) {
            m_files &= ~file;
        }
    }
    if (m_files == 0 && m_marks != 0 && clear(m_marks)) {
        m_marks = 0;
    }
    return !IsOwed();
}
