// Named recursive mutex and the Lockable mixin that owns one.
//
// Every lock of the system is one of these. The debug name is built from the
// name given to the constructor: a name ending in "#" becomes
// "<name>_MUTEX_<address>", so each object of a class gets its own name; any
// other non-empty name becomes "<name>_MUTEX"; no name gives "MUTEX_<address>".
// Names are cut to 63 characters.
//
// Thread safety: all operations may be called from any thread. The mutex is
// recursive: the owner may lock again and must unlock as often.
#pragma once

#include <pthread.h>
#include <string>

#include "foundation/Types.h"

struct PosixMutexExtra {
    pthread_mutexattr_t attributes;
    std::string mutexName;
};

class Mutex {
public:
    enum MutexLockResult { MUTEX_LOCK_ERROR = 0, MUTEX_LOCK_LOCKED = 1, MUTEX_LOCK_TIMEOUT = 2 };

    explicit Mutex(const char* name);
    virtual ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    virtual const char* getName() const;

    // 1 on success, 0 on failure.
    int lock();
    int unlock();
    // ms 0 tries once; otherwise waits up to ms milliseconds from now.
    MutexLockResult tryLock(unsigned int ms);

private:
    pthread_mutex_t nativeMutex;
    PosixMutexExtra* mutexExtra;
    bool valid;
};

// Builds a mutex debug name the way Mutex does; exposed for the other named
// primitives and for tests.
std::string makeMutexName(const char* name, const void* owner);

// Mixin for classes that need one lock.
class Lockable {
public:
    explicit Lockable(const char* name) : lockableMutex(name) {}
    Lockable(const Lockable&) = delete;
    Lockable& operator=(const Lockable&) = delete;

    int lock() { return lockableMutex.lock(); }
    Mutex::MutexLockResult tryLock(unsigned int ms) { return lockableMutex.tryLock(ms); }
    int unlock() { return lockableMutex.unlock(); }
    const char* getName() const { return lockableMutex.getName(); }

private:
    Mutex lockableMutex;
};

// Scoped holder for a Mutex or a Lockable: locks on construction, unlocks on
// destruction.
template <typename T>
class ScopedLock {
public:
    explicit ScopedLock(T& lockable) : target(lockable) { target.lock(); }
    ~ScopedLock() { target.unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    T& target;
};
