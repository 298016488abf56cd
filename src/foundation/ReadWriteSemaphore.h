// Reader counter with writers that wait for readers to leave.
//
// acquireWrite() takes the mutex once no reader is inside and returns holding
// it, so writers exclude each other and readers that arrive later. A thread
// must never take the write side while it holds the read side (it would wait
// for itself).
#pragma once

#include "foundation/Mutex.h"

class ReadWriteSemaphore {
public:
    explicit ReadWriteSemaphore(const char* name);
    virtual ~ReadWriteSemaphore() = default;
    ReadWriteSemaphore(const ReadWriteSemaphore&) = delete;
    ReadWriteSemaphore& operator=(const ReadWriteSemaphore&) = delete;

    void acquireRead();
    void releaseRead();
    void acquireWrite();
    void releaseWrite();
    unsigned int readers();

private:
    Mutex m_mutex;
    unsigned int m_readers;
};
