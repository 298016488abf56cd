// Base class of every worker thread.
//
// A subclass implements main(), usually with bodyLoop(). run() starts the
// thread; the body begins about one second later. run() says whether the
// thread runs: a thread the system cannot create (no memory for its stack,
// the limit of threads or mappings reached) is a failure its caller must
// answer for, never a worker that silently does nothing. terminate() stops it:
// cancel, signal, then join, so when terminate() returns the body has
// returned. terminate() must be called by the subclass's stop operation or
// destructor, before the subclass's members go away; called on the thread
// itself it only cancels (a thread cannot join itself).
//
// Thread safety: run(), terminate(), cancel(), isRunning() may be called from
// any thread; run() and terminate() are serialised by a lifecycle lock that
// the body never takes, and neither holds the thread's named mutex while
// joining, so a body that takes that mutex cannot deadlock a stop.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "foundation/Condition.h"

class GridwardenThread : public Condition {
public:
    GridwardenThread(const char* name, unsigned int stackSize = 0);
    ~GridwardenThread() override;

    // The thread body.
    virtual void main() = 0;

    // Starts the thread unless it runs already. True when it runs (started
    // now or before); false when it could not be created (logged).
    bool run();
    void cancel() { shouldCancel = TRUE; }
    void processPendingCancel();
    void terminate();
    BOOL isRunning() const { return threadRunning; }
    bool isSelf() const;
    unsigned long getThreadId() const;

    static void sleep(double ms);
    static void* startNativeThread(void* self);

    // Seam for tests: while set, run() of a thread whose name the predicate
    // accepts fails as if the system could not create it (null: none does).
    using StartFailure = bool (*)(const char* name);
    static void SetStartFailureForTesting(StartFailure failure);

protected:
    // The body loop shared by engine threads: while wait(nextWait()) gives a
    // signal or a time-out, process a pending cancel, do one pass, process a
    // pending cancel again. Ends when cancelled or when wait() fails.
    template <typename WaitFn, typename PassFn>
    void bodyLoop(WaitFn nextWait, PassFn pass) {
        while (wait(nextWait()) != CONDITION_WAIT_ERROR) {
            processPendingCancel();
            if (!isRunning()) break;
            pass();
            processPendingCancel();
            if (!isRunning()) break;
            reset();
        }
    }

private:
    pthread_t nativeThread;
    bool hasHandle;
    std::atomic<BOOL> shouldCancel;
    std::atomic<BOOL> threadRunning;
    uint32_t stackSize;
    pthread_mutex_t lifecycleMutex;  // serialises run() and terminate()
    mutable pthread_mutex_t handleMutex;  // guards nativeThread and hasHandle

    void joinLocked();
};
