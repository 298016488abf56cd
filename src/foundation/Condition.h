// A named mutex with a condition to wait on.
//
// signal() wakes every thread waiting in wait(). A signal given while nobody
// waits is kept (latched) and ends the next wait() at once, so work queued
// just before a thread starts waiting is never stranded. wait() does not take
// the named mutex: holding it (for example around a work pass) never makes a
// waiter fail.
//
// Thread safety: all operations may be called from any thread.
#pragma once

#include <pthread.h>

#include "foundation/Mutex.h"

struct PosixConditionExtra {
    pthread_mutex_t waitMutex;     // guards the fields below
    bool signalled;                // latched signal not yet consumed by a wait
    unsigned long generation;      // counts signals, so every waiter sees one
    unsigned int waiting;          // threads now inside wait()
};

class Condition : public Mutex {
public:
    enum ConditionWaitResult {
        CONDITION_WAIT_ERROR = 0,
        CONDITION_WAIT_SIGNALED = 1,
        CONDITION_WAIT_TIMEOUT = 2
    };
    static constexpr unsigned int WAIT_FOREVER = 0xFFFFFFFFu;

    explicit Condition(const char* name);
    ~Condition() override;

    // Waits until signalled or ms milliseconds have passed (0 counts as 1,
    // WAIT_FOREVER has no limit). A latched signal ends the wait at once.
    ConditionWaitResult wait(unsigned int ms);
    // Wakes every waiter, or latches the signal for the next wait. Returns 1.
    int signal();
    // Kept for the body loops; the latched signal is consumed by wait().
    int reset() { return 1; }
    // How many threads are now inside wait(). Once a thread is counted, a
    // signal() is certain to end its wait.
    unsigned int waiters();

private:
    pthread_cond_t nativeCondition;
    PosixConditionExtra conditionExtra;
    bool conditionValid;
};
