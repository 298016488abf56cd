// The one instance of a process-wide object (the log, the application
// object, ...), created by its first use and destroyed at process exit.
//
// Use: a function-local static holder in the class's instance():
//     static ProcessSingleton<AppLog> holder("AppLogCreationMutex");
//     return holder.get([] { return new AppLog(); });
// Creation is guarded by the named creation mutex; later calls take no lock.
#pragma once

#include <atomic>

#include "foundation/Mutex.h"

template <typename T>
class ProcessSingleton {
public:
    explicit ProcessSingleton(const char* creationMutexName) : creationMutex(creationMutexName) {}
    ~ProcessSingleton() { delete slot.exchange(nullptr); }
    ProcessSingleton(const ProcessSingleton&) = delete;
    ProcessSingleton& operator=(const ProcessSingleton&) = delete;

    template <typename Factory>
    T* get(Factory create) {
        T* object = slot.load(std::memory_order_acquire);
        if (object != nullptr) {
            return object;
        }
        ScopedLock<Mutex> guard(creationMutex);
        object = slot.load(std::memory_order_acquire);
        if (object == nullptr) {
            object = create();
            slot.store(object, std::memory_order_release);
        }
        return object;
    }

private:
    std::atomic<T*> slot{nullptr};
    Mutex creationMutex;
};
