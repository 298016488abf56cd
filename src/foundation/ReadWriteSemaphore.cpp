/*
 * Readers hold the mutex only while they change the count. acquireWrite polls: it takes the mutex,
 * and if readers remain it releases the mutex, sleeps 100 and retries. It returns still holding
 * the mutex, which releaseWrite gives back.
 */
#include "foundation/ReadWriteSemaphore.h"

#include "foundation/GridwardenThread.h"

ReadWriteSemaphore::ReadWriteSemaphore(const char* name) : m_mutex(name), m_readers(0) {}

void ReadWriteSemaphore::acquireRead() {
    ScopedLock<Mutex> guard(m_mutex);
    ++m_readers;
}

void ReadWriteSemaphore::releaseRead() {
    ScopedLock<Mutex> guard(m_mutex);
    if (m_readers > 0) {
        --m_readers;
    }
}

void ReadWriteSemaphore::acquireWrite() {
    for (;;) {
        m_mutex.lock();
        if (m_readers == 0) {
            return;
        }
        m_mutex.unlock();
        GridwardenThread::sleep(100);
    }
}

void ReadWriteSemaphore::releaseWrite() {
    m_mutex.unlock();
}

unsigned int ReadWriteSemaphore::readers() {
    ScopedLock<Mutex> guard(m_mutex);
    return m_readers;
}
