// What a finished change of the remote engines still owes to the disk: the
// saves of the remote data file and of the device file that failed or were
// held back, and the clearing of the crash-recovery marks (dirty marks of
// the user data file) that guard them. A mark is cleared only once every
// owed save is on disk, so that a crash meanwhile still restores the
// backups; the remote-engine model tries again until nothing is owed.
//
// Thread safety: none inside; the model guards it with its mark lock.
#pragma once

#include <cstdint>
#include <functional>

class OwedSaves {
public:
    static constexpr unsigned REMOTE_FILE = 1u;
    static constexpr unsigned DEVICE_FILE = 2u;

    // Adds saves (REMOTE_FILE, DEVICE_FILE) and marks to what is owed.
    void Owe(unsigned files, uint32_t marks);
    // Tries every owed save: save(file) answers true only when it wrote
    // that file now (a save held back writes nothing and settles nothing).
    // Once no save is owed, clear(marks) clears the owed marks and answers
    // true once that is on disk. True when nothing is owed afterwards.
    bool Settle(const std::function<bool(unsigned)>& save, const std::function<bool(uint32_t)>& clear);

    bool IsOwed() const { return m_files != 0 || m_marks != 0; }
    unsigned Files() const { return m_files; }
    uint32_t Marks() const { return m_marks; }

private:
    unsigned m_files = 0;
    uint32_t m_marks = 0;
};
