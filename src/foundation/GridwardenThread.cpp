/*
 * Runs a named object's main on its own pthread. run starts the thread under lifecycleMutex; the
 * new thread waits until run has stored its handle, delays up to one second in 50 ms slices that
 * stop at a cancel, then calls main. terminate calls cancel and processPendingCancel, then joins
 * unless it runs on that thread itself; the destructor goes through terminate. handleMutex guards
 * nativeThread and hasHandle, read by isSelf, getThreadId and joinLocked.
 */
#include "foundation/GridwardenThread.h"

#include <sched.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "foundation/AppLog.h"

namespace {

// Process-wide test hook: when set and it returns true for the thread's name, run fails with
// EAGAIN without calling pthread_create.
std::atomic<GridwardenThread::StartFailure> startFailure(nullptr);

}  // namespace

void GridwardenThread::SetStartFailureForTesting(StartFailure failure) { startFailure = failure; }

GridwardenThread::GridwardenThread(const char* name, unsigned int stackSizeIn)
    : Condition(name), nativeThread(), hasHandle(false), shouldCancel(FALSE), threadRunning(FALSE),
      stackSize(stackSizeIn) {
    pthread_mutex_init(&lifecycleMutex, nullptr);
    pthread_mutex_init(&handleMutex, nullptr);
}

GridwardenThread::~GridwardenThread() {
    terminate();
    pthread_mutex_destroy(&lifecycleMutex);
    pthread_mutex_destroy(&handleMutex);
}

bool GridwardenThread::run() {
    pthread_mutex_lock(&lifecycleMutex);
    int error = 0;
    if (!threadRunning) {
        // A thread that was stopped may still be leaving its body: collect it
        // before starting the next one.
        joinLocked();
        shouldCancel = FALSE;
        threadRunning = TRUE;
        // handleMutex is held across pthread_create so the new thread cannot pass its first lock
        // before nativeThread and hasHandle are stored.
        pthread_mutex_lock(&handleMutex);
        const StartFailure failure = startFailure.load();
        error = failure != nullptr && failure(getName()) ? EAGAIN
                                                         : pthread_create(&nativeThread, nullptr,
                                                                          &GridwardenThread::startNativeThread, this);
        if (error == 0) {
            hasHandle = true;
        } else {
            threadRunning = FALSE;
        }
        pthread_mutex_unlock(&handleMutex);
    }
    pthread_mutex_unlock(&lifecycleMutex);
    if (error != 0) {
        AppLog::instance()->logFormatted(APPLOG_ERROR, "[GridwardenThread::run] Thread '%s' could not be started: %s",
                                         getName(), strerror(error));
        return false;
    }
    return true;
}

void* GridwardenThread::startNativeThread(void* selfPointer) {
    GridwardenThread* self = static_cast<GridwardenThread*>(selfPointer);
    // Wait until run() has stored the handle.
    pthread_mutex_lock(&self->handleMutex);
    pthread_mutex_unlock(&self->handleMutex);
    sched_yield();
    // The body starts one second after run(); a stop in that second ends the
    // delay early and the body sees the cancel at its first wait.
    for (int slice = 0; slice < 20 && !self->shouldCancel; ++slice) {
        // Twenty slices of 50 ms make the one-second start delay; this sleep takes milliseconds.
        sleep(50);
    }
    self->main();
    self->threadRunning = FALSE;
    return nullptr;
}

void GridwardenThread::processPendingCancel() {
    if (shouldCancel) {
        threadRunning = FALSE;
        signal();
    }
}

void GridwardenThread::terminate() {
    pthread_mutex_lock(&lifecycleMutex);
    if (hasHandle) {
        cancel();
        processPendingCancel();
        if (!isSelf()) {
            joinLocked();
        }
    }
    pthread_mutex_unlock(&lifecycleMutex);
}

void GridwardenThread::joinLocked() {
    pthread_mutex_lock(&handleMutex);
    // A thread cannot join itself, so a handle equal to the calling thread is left unjoined.
    const bool joinable = hasHandle && pthread_equal(nativeThread, pthread_self()) == 0;
    const pthread_t handle = nativeThread;
    pthread_mutex_unlock(&handleMutex);
    if (joinable) {
        pthread_join(handle, nullptr);
        pthread_mutex_lock(&handleMutex);
        hasHandle = false;
        pthread_mutex_unlock(&handleMutex);
    }
}

bool GridwardenThread::isSelf() const {
    pthread_mutex_lock(&handleMutex);
    const bool self = hasHandle && pthread_equal(nativeThread, pthread_self()) != 0;
    pthread_mutex_unlock(&handleMutex);
    return self;
}

unsigned long GridwardenThread::getThreadId() const {
    pthread_mutex_lock(&handleMutex);
    // Without a handle, the object's own address is returned as the id.
    const unsigned long id = hasHandle ? static_cast<unsigned long>(nativeThread)
                                       : static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this));
    pthread_mutex_unlock(&handleMutex);
    return id;
}

void GridwardenThread::sleep(double ms) {
    if (ms <= 0) {
        sched_yield();
        return;
    }
    timespec ts;
    if (ms <= 1000) {
        const long us = static_cast<long>(ms * 1000);
        ts.tv_sec = us / 1000000;
        ts.tv_nsec = (us % 1000000) * 1000;
    } else {
        // Above one second the time is rounded to whole seconds: 1499 ms sleeps 1 s, 1500 ms
        // sleeps 2 s.
        ts.tv_sec = static_cast<time_t>((ms + 500) / 1000);
        ts.tv_nsec = 0;
    }
    // On interruption nanosleep writes the time left into ts, so each retry sleeps only the
    // remainder.
    while (nanosleep(&ts, &ts) != 0) {
    }
}
