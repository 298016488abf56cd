/*
 * Tests Mutex naming, recursive ownership and timed tryLock, the forwarding of Lockable and
 * ScopedLock, and the way ReadWriteSemaphore holds writers back while readers are inside. A lock
 * is probed from a second thread because the owning thread would simply enter again. Waits are
 * measured on the steady clock so that clock changes cannot skew them.
 */
#include "foundation/Mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "foundation/ReadWriteSemaphore.h"

namespace {

using Clock = std::chrono::steady_clock;

long long elapsedMs(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// A name ending in '#' gets "_MUTEX_" and 8 uppercase hex digits, different for each object. Any
// other name gets a plain "_MUTEX" suffix, and a null or empty name gives "MUTEX_" with 8 hex
// digits. Names longer than 63 characters are cut to 63.
TEST(MutexName, FollowsTheNamingRules) {
    Mutex a("SystemQueueThread#");
    Mutex b("SystemQueueThread#");
    const std::regex perObject("SystemQueueThread#_MUTEX_[0-9A-F]{8}");
    EXPECT_TRUE(std::regex_match(a.getName(), perObject)) << a.getName();
    EXPECT_TRUE(std::regex_match(b.getName(), perObject)) << b.getName();
    EXPECT_STRNE(a.getName(), b.getName());

    EXPECT_STREQ(Mutex("AppLogMutex").getName(), "AppLogMutex_MUTEX");
    EXPECT_TRUE(std::regex_match(Mutex(nullptr).getName(), std::regex("MUTEX_[0-9A-F]{8}")));
    EXPECT_TRUE(std::regex_match(Mutex("").getName(), std::regex("MUTEX_[0-9A-F]{8}")));

    const std::string longName(70, 'n');
    EXPECT_EQ(std::string(Mutex(longName.c_str()).getName()), longName.substr(0, 63));
}

// The owner locks twice and succeeds a third time with tryLock(0). It takes three unlocks before
// another thread gets the mutex, so each lock must be matched by one unlock.
TEST(MutexLocking, IsRecursiveForItsOwner) {
    Mutex m("Recursive");
    ASSERT_EQ(m.lock(), 1);
    ASSERT_EQ(m.lock(), 1);
    EXPECT_EQ(m.tryLock(0), Mutex::MUTEX_LOCK_LOCKED);
    EXPECT_EQ(m.unlock(), 1);
    EXPECT_EQ(m.unlock(), 1);
    EXPECT_EQ(m.unlock(), 1);
    // Fully released: another thread gets it at once.
    Mutex::MutexLockResult other = Mutex::MUTEX_LOCK_ERROR;
    std::thread([&] {
        other = m.tryLock(0);
        if (other == Mutex::MUTEX_LOCK_LOCKED) m.unlock();
    }).join();
    EXPECT_EQ(other, Mutex::MUTEX_LOCK_LOCKED);
}

TEST(MutexLocking, TryLockWaitsTheWholeTimeForABusyMutex) {
    // The main thread holds the mutex, so a tryLock from another thread must time out after about
    // its full wait.
    Mutex m("Busy");
    ASSERT_EQ(m.lock(), 1);
    struct Case {
        unsigned int ms;
        long long minMs;
        long long maxMs;
    };
    // A short wait must not expire at once (the deadline keeps the fraction
    // of the current second), and no wait runs on for long past its time
    // (the upper bounds leave room for a loaded machine).
    for (const Case& c : {Case{0, 0, 2000}, Case{150, 140, 2150}, Case{1000, 990, 3000}}) {
        Mutex::MutexLockResult result = Mutex::MUTEX_LOCK_ERROR;
        long long took = 0;
        // The wait runs on another thread, since the owner's own tryLock would succeed at once.
        std::thread([&] {
            const auto start = Clock::now();
            result = m.tryLock(c.ms);
            took = elapsedMs(start);
        }).join();
        EXPECT_EQ(result, Mutex::MUTEX_LOCK_TIMEOUT) << c.ms;
        EXPECT_GE(took, c.minMs) << c.ms;
        EXPECT_LE(took, c.maxMs) << c.ms;
    }
    m.unlock();
}

TEST(MutexLocking, TryLockGetsAMutexReleasedDuringTheWait) {
    // The waiter is allowed 30 seconds, but the mutex is released after 100 ms and the waiter must
    // get it then, not at the end of its timeout.
    Mutex m("Handover");
    ASSERT_EQ(m.lock(), 1);
    Mutex::MutexLockResult result = Mutex::MUTEX_LOCK_ERROR;
    std::thread waiter([&] {
        result = m.tryLock(30000);
        if (result == Mutex::MUTEX_LOCK_LOCKED) m.unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    m.unlock();
    waiter.join();
    EXPECT_EQ(result, Mutex::MUTEX_LOCK_LOCKED);
}

TEST(MutexLocking, LockableForwardsToItsMutex) {
    // Lockable names its mutex after the given name, with the "_MUTEX" suffix. The guard holds the
    // lock for its scope, so another thread times out inside the scope, and the lock is free again
    // once the scope ends.
    Lockable l("Owner");
    EXPECT_STREQ(l.getName(), "Owner_MUTEX");
    {
        ScopedLock<Lockable> guard(l);
        Mutex::MutexLockResult other = Mutex::MUTEX_LOCK_ERROR;
        std::thread([&] { other = l.tryLock(0); }).join();
        EXPECT_EQ(other, Mutex::MUTEX_LOCK_TIMEOUT);
    }
    EXPECT_EQ(l.tryLock(0), Mutex::MUTEX_LOCK_LOCKED);
    l.unlock();
}

// Two reads are taken and counted. The writer must stay blocked after the first read is released
// and proceed only after the second.
TEST(ReadWriteSemaphore, WriterWaitsForReadersToLeave) {
    ReadWriteSemaphore semaphore("DevicesRWSemaphore");
    semaphore.acquireRead();
    semaphore.acquireRead();
    EXPECT_EQ(semaphore.readers(), 2u);

    std::atomic<bool> writing{false};
    std::thread writer([&] {
        semaphore.acquireWrite();
        writing = true;
        semaphore.releaseWrite();
    });
    // The pauses give the writer time to try, so a writer that wrongly got through would have set
    // the flag by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_FALSE(writing);
    semaphore.releaseRead();
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_FALSE(writing);
    semaphore.releaseRead();
    writer.join();
    EXPECT_TRUE(writing);

    // Releasing more reads than were taken never underflows.
    semaphore.releaseRead();
    EXPECT_EQ(semaphore.readers(), 0u);
    semaphore.acquireWrite();
    semaphore.releaseWrite();
}

}  // namespace
