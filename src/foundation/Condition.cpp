/*
 * Implements the condition with its own pthread mutex and a condition variable on the monotonic
 * clock, apart from the inherited named mutex. signal() sets a latch and raises a generation
 * counter under waitMutex, then broadcasts. wait() ends once either has changed since it began, so
 * a signal given before a wait ends it at once and one given during a wait wakes every waiter.
 */
#include "foundation/Condition.h"

#include <cerrno>

#include "foundation/Deadline.h"

Condition::Condition(const char* name) : Mutex(name), conditionValid(false) {
    conditionExtra.signalled = false;
    conditionExtra.generation = 0;
    conditionExtra.waiting = 0;
    pthread_mutex_init(&conditionExtra.waitMutex, nullptr);
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    // On the monotonic clock, changes to wall-clock time neither stretch nor cut timed waits;
    // deadline::monotonicAfter is expected to use the same clock.
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    // When the condition cannot be created, wait() returns CONDITION_WAIT_ERROR and signal()
    // returns 0.
    conditionValid = pthread_cond_init(&nativeCondition, &attributes) == 0;
    pthread_condattr_destroy(&attributes);
}

Condition::~Condition() {
    if (conditionValid) {
        pthread_cond_destroy(&nativeCondition);
    }
    pthread_mutex_destroy(&conditionExtra.waitMutex);
}

Condition::ConditionWaitResult Condition::wait(unsigned int ms) {
    if (!conditionValid || pthread_mutex_lock(&conditionExtra.waitMutex) != 0) {
        return CONDITION_WAIT_ERROR;
    }
    const unsigned long startGeneration = conditionExtra.generation;
    const bool forever = ms == WAIT_FOREVER;
    // The deadline is fixed once, so spurious wakeups do not extend the wait. It is computed even
    // for WAIT_FOREVER but unused there.
    const timespec until = deadline::monotonicAfter(ms == 0 ? 1 : ms);
    ConditionWaitResult result = CONDITION_WAIT_SIGNALED;
    ++conditionExtra.waiting;
    // Comparing generations lets a woken waiter leave even after another waiter has already
    // cleared the latch.
    while (!conditionExtra.signalled && conditionExtra.generation == startGeneration) {
        const int rc = forever ? pthread_cond_wait(&nativeCondition, &conditionExtra.waitMutex)
                               : pthread_cond_timedwait(&nativeCondition, &conditionExtra.waitMutex, &until);
        if (rc == ETIMEDOUT) {
            result = CONDITION_WAIT_TIMEOUT;
            break;
        }
        if (rc != 0) {
            result = CONDITION_WAIT_ERROR;
            break;
        }
    }
    // A signal that arrived together with a timeout or an error still counts as signalled.
    if (conditionExtra.signalled || conditionExtra.generation != startGeneration) {
        result = CONDITION_WAIT_SIGNALED;
    }
    // Each leaving waiter clears the latch, so a signal already seen by waiters is not kept over
    // for a later wait.
    conditionExtra.signalled = false;
    --conditionExtra.waiting;
    pthread_mutex_unlock(&conditionExtra.waitMutex);
    return result;
}

unsigned int Condition::waiters() {
    if (pthread_mutex_lock(&conditionExtra.waitMutex) != 0) {
        return 0;
    }
    const unsigned int count = conditionExtra.waiting;
    pthread_mutex_unlock(&conditionExtra.waitMutex);
    return count;
}

int Condition::signal() {
    if (!conditionValid || pthread_mutex_lock(&conditionExtra.waitMutex) != 0) {
        return 0;
    }
    conditionExtra.signalled = true;
    ++conditionExtra.generation;
    pthread_cond_broadcast(&nativeCondition);
    pthread_mutex_unlock(&conditionExtra.waitMutex);
    return 1;
}
