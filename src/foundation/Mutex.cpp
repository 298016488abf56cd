/*
 * Wraps a pthread recursive mutex with a debug name. The constructor records in valid whether
 * pthread_mutex_init succeeded; when it did not, lock, unlock and tryLock report failure without
 * touching the native mutex. makeMutexName builds the name both here and for other primitives.
 */
#include "foundation/Mutex.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "foundation/Deadline.h"

std::string makeMutexName(const char* name, const void* owner) {
    char buffer[64];
    // Only the low 32 bits of the owner's address go into the name, printed as eight hex digits.
    const unsigned int address = static_cast<unsigned int>(reinterpret_cast<uintptr_t>(owner));
    if (name == nullptr || *name == '\0') {
        snprintf(buffer, sizeof(buffer), "MUTEX_%08X", address);
    } else if (name[strlen(name) - 1] == '#') {
        snprintf(buffer, sizeof(buffer), "%s_MUTEX_%08X", name, address);
    } else {
        snprintf(buffer, sizeof(buffer), "%s_MUTEX", name);
    }
    return buffer;
}

Mutex::Mutex(const char* name) : mutexExtra(new PosixMutexExtra), valid(false) {
    mutexExtra->mutexName = makeMutexName(name, this);
    pthread_mutexattr_init(&mutexExtra->attributes);
    pthread_mutexattr_settype(&mutexExtra->attributes, PTHREAD_MUTEX_RECURSIVE);
    valid = pthread_mutex_init(&nativeMutex, &mutexExtra->attributes) == 0;
}

Mutex::~Mutex() {
    if (valid) {
        pthread_mutex_destroy(&nativeMutex);
    }
    pthread_mutexattr_destroy(&mutexExtra->attributes);
    delete mutexExtra;
}

const char* Mutex::getName() const {
    return mutexExtra != nullptr ? mutexExtra->mutexName.c_str() : "UNNAMED_MUTEX";
}

int Mutex::lock() {
    return valid && pthread_mutex_lock(&nativeMutex) == 0 ? 1 : 0;
}

int Mutex::unlock() {
    return valid && pthread_mutex_unlock(&nativeMutex) == 0 ? 1 : 0;
}

Mutex::MutexLockResult Mutex::tryLock(unsigned int ms) {
    if (!valid) {
        return MUTEX_LOCK_ERROR;
    }
    int rc;
    if (ms == 0) {
        rc = pthread_mutex_trylock(&nativeMutex);
        if (rc == EBUSY) {
            return MUTEX_LOCK_TIMEOUT;
        }
    } else {
        // pthread_mutex_timedlock takes an absolute realtime deadline, so the relative wait is
        // first turned into one.
        const timespec until = deadline::realtimeAfter(ms);
        rc = pthread_mutex_timedlock(&nativeMutex, &until);
        if (rc == ETIMEDOUT) {
            return MUTEX_LOCK_TIMEOUT;
        }
    }
    // Any other error code from either call becomes MUTEX_LOCK_ERROR.
    return rc == 0 ? MUTEX_LOCK_LOCKED : MUTEX_LOCK_ERROR;
}
