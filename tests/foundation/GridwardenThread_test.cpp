/*
 * Tests for Condition and GridwardenThread, checked through elapsed time and counters. The
 * Condition cases cover timeouts, a signal given before any waiter being kept for exactly one
 * wait, one signal waking every current waiter, and a wait while the test thread holds the
 * condition's lock. The thread cases use small subclasses whose main() runs bodyLoop with a period
 * and a pass callback. They check the start delay after run(), that no signal is lost, that
 * terminate() joins and allows a restart, sleep rounding and isSelf. Counters shared with the
 * worker are atomics, polled with waitUntil.
 */
#include "foundation/GridwardenThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/WaitUntil.h"

namespace {

using gwtest::waitUntil;
using Clock = std::chrono::steady_clock;

// Whole milliseconds since a point, truncated by duration_cast; steady_clock keeps wall-clock
// changes out of the timings.
long long elapsedMs(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

TEST(Condition, TimesOutPromptlyWhenNobodySignals) {
    Condition c("Quiet");
    for (unsigned int ms : {0u, 1u, 120u}) {
        const auto start = Clock::now();
        EXPECT_EQ(c.wait(ms), Condition::CONDITION_WAIT_TIMEOUT) << ms;
        // The 2000 ms upper slack allows for a loaded machine; the 5 ms lower slack allows for
        // timer rounding, so for 0 ms only the upper bound matters.
        EXPECT_LE(elapsedMs(start), static_cast<long long>(ms) + 2000) << ms;
        EXPECT_GE(elapsedMs(start), static_cast<long long>(ms) - 5) << ms;
    }
}

TEST(Condition, SignalGivenBeforeTheWaitIsKept) {
    Condition c("Latched");
    EXPECT_EQ(c.signal(), 1);
    const auto start = Clock::now();
    EXPECT_EQ(c.wait(5000), Condition::CONDITION_WAIT_SIGNALED);
    // The 2500 ms bound is half the 5000 ms limit, so passing shows the wait did not run to its
    // timeout.
    EXPECT_LT(elapsedMs(start), 2500) << "ended by the kept signal, not by the time limit";
    // Consumed by that wait: the next one times out.
    EXPECT_EQ(c.wait(20), Condition::CONDITION_WAIT_TIMEOUT);
    // reset() is expected to report 1 even with no signal pending.
    EXPECT_EQ(c.reset(), 1);
}

TEST(Condition, SignalWakesEveryWaiter) {
    Condition c("Broadcast");
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            if (c.wait(60000) == Condition::CONDITION_WAIT_SIGNALED) ++woken;
        });
    }
    // One signal, given once all three are waiting.
    const bool allWaiting = waitUntil([&] { return c.waiters() == 3; });
    // The signal is given even when waitUntil failed, so the threads can end; the assertion comes
    // after the joins because leaving joinable std::thread objects to be destroyed calls
    // std::terminate.
    c.signal();
    for (auto& t : waiters) t.join();
    ASSERT_TRUE(allWaiting);
    EXPECT_EQ(woken, 3);
    // Woken threads leave the count, so waiters() counts only threads still inside wait.
    EXPECT_EQ(c.waiters(), 0u);
}

TEST(Condition, WaitSucceedsWhileAnotherThreadHoldsTheNamedMutex) {
    Condition c("Held");
    // The test thread keeps this lock across the whole wait, so the waiter must reach the wait and
    // be signalled without taking it.
    ASSERT_EQ(c.lock(), 1);
    // ERROR is the starting value, so a wait that never writes the result fails the check; the
    // join orders the write before the read.
    Condition::ConditionWaitResult result = Condition::CONDITION_WAIT_ERROR;
    std::thread waiter([&] { result = c.wait(60000); });
    const bool waiting = waitUntil([&] { return c.waiters() == 1; });
    c.signal();
    waiter.join();
    c.unlock();
    EXPECT_TRUE(waiting);
    EXPECT_EQ(result, Condition::CONDITION_WAIT_SIGNALED);
}

// A worker with the standard body loop that counts its passes.
class CountingThread : public GridwardenThread {
public:
    // With WAIT_FOREVER as the period, passes happen only on signals.
    explicit CountingThread(unsigned int period = Condition::WAIT_FOREVER)
        : GridwardenThread("CountingThread#"), period(period) {}
    // Stops the body before its counters are destroyed, even when a test fails early.
    ~CountingThread() override { terminate(); }

    void main() override {
        started = Clock::now();
        ++bodies;
        // started is written before bodies is incremented, so once a test sees bodies > 0 it can
        // read started.
        bodyLoop([this] { return period; }, [this] { ++passes; });
        ++exits;
    }

    unsigned int period;
    std::atomic<int> bodies{0};
    std::atomic<int> passes{0};
    std::atomic<int> exits{0};
    Clock::time_point started;
};

TEST(GridwardenThread, BodyStartsAboutOneSecondAfterRunAndOnlyOnce) {
    CountingThread thread;
    const auto start = Clock::now();
    thread.run();
    // A second run() while running must not start another body (checked by bodies == 1 below).
    thread.run();
    EXPECT_TRUE(thread.isRunning());
    ASSERT_TRUE(waitUntil([&] { return thread.bodies > 0; }));
    // The delay is a minimum; the upper bound leaves room for a loaded machine.
    const long long delay = std::chrono::duration_cast<std::chrono::milliseconds>(thread.started - start).count();
    // 950 leaves 50 ms below the one-second delay for timer rounding.
    EXPECT_GE(delay, 950);
    EXPECT_LE(delay, 6000);
    thread.run();
    // Gives a wrongly started second body time to show up in bodies.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(thread.bodies, 1);
    thread.terminate();
    EXPECT_FALSE(thread.isRunning());
    // terminate() returns only after main() has ended, so exits can be checked without waiting.
    EXPECT_EQ(thread.exits, 1);
}

TEST(GridwardenThread, SignalsGivenWhileNobodyWaitsAreNotLost) {
    CountingThread thread;
    thread.run();
    // Signalled during the start delay, before the body waits for the first time.
    thread.signal();
    EXPECT_TRUE(waitUntil([&] { return thread.passes > 0; }));
    // Exactly one pass: the kept signal is used once.
    EXPECT_EQ(thread.passes, 1);
    for (int i = 0; i < 5; ++i) {
        const int before = thread.passes;
        thread.signal();
        // Polling every 1 ms, so one signal must give exactly one pass, not more.
        EXPECT_TRUE(waitUntil([&] { return thread.passes != before; }, gwtest::kPatience,
                              std::chrono::milliseconds(1)));
        EXPECT_EQ(thread.passes, before + 1);
    }
}

TEST(GridwardenThread, TerminateJoinsTheBodyAndAllowsARestart) {
    // A 20 ms period makes the body pass without signals.
    CountingThread thread(20);
    // Never started: returns at once.
    auto start = Clock::now();
    thread.terminate();
    EXPECT_LT(elapsedMs(start), 2500) << "nothing to join, nothing to sleep for";

    thread.run();
    EXPECT_TRUE(waitUntil([&] { return thread.passes > 0; }));
    start = Clock::now();
    thread.terminate();
    EXPECT_LT(elapsedMs(start), 2500) << "stop joins instead of sleeping 3 s";
    EXPECT_EQ(thread.exits, 1);
    const int passes = thread.passes;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // No pass after terminate() shows the body no longer runs.
    EXPECT_EQ(thread.passes, passes);

    thread.run();
    EXPECT_TRUE(waitUntil([&] { return thread.bodies >= 2; }));
    EXPECT_EQ(thread.bodies, 2);
    thread.terminate();
    EXPECT_EQ(thread.exits, 2);
}

TEST(GridwardenThread, StopDuringTheStartDelayIsQuick) {
    CountingThread thread;
    thread.run();
    const auto start = Clock::now();
    thread.terminate();
    // 900 ms is below the one-second start delay.
    EXPECT_LT(elapsedMs(start), 900) << "the one-second start delay is cut short";
    EXPECT_EQ(thread.passes, 0);
    EXPECT_EQ(thread.exits, 1);
}

// A pass that holds the thread's own mutex, as several engine threads do,
// while another thread takes that mutex and stops the thread.
class LockingThread : public GridwardenThread {
public:
    LockingThread() : GridwardenThread("LockingThread#") {}
    ~LockingThread() override { terminate(); }
    void main() override {
        // Each pass waits up to 1000 ms for the thread's own mutex, so the test thread's 5 ms
        // holds only delay a pass.
        bodyLoop([] { return 5u; }, [this] {
            if (tryLock(1000) == MUTEX_LOCK_LOCKED) {
                ++passes;
                unlock();
            }
        });
    }
    std::atomic<int> passes{0};
};

TEST(GridwardenThread, BodyKeepsRunningWhileOthersHoldItsMutexAndStopsCleanly) {
    LockingThread thread;
    thread.run();
    ASSERT_TRUE(waitUntil([&] { return thread.passes > 0; }));
    // Twenty 5 ms holds that contend with the body's passes.
    for (int i = 0; i < 20; ++i) {
        thread.lock();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        thread.unlock();
    }
    EXPECT_TRUE(thread.isRunning());
    const int before = thread.passes;
    EXPECT_TRUE(waitUntil([&] { return thread.passes > before; }));
    thread.terminate();
    EXPECT_FALSE(thread.isRunning());
}

TEST(GridwardenThread, SleepRoundsLongWaitsToWholeSeconds) {
    // The lower bounds are the sleep itself. Only 1499 ms needs a close
    // upper bound: it shows the sleep was rounded down (below 1499); the
    // others only must not run on for long.
    struct Case {
        double ms;
        long long expectMs;
        long long atMostMs;
    };
    for (const Case& c : {Case{0, 0, 2000}, Case{50, 50, 2050}, Case{999, 999, 3000}, Case{1000, 1000, 3000},
                          Case{1499, 1000, 1450}, Case{1500, 2000, 4000}}) {
        const auto start = Clock::now();
        GridwardenThread::sleep(c.ms);
        const long long took = elapsedMs(start);
        EXPECT_GE(took, c.expectMs) << c.ms;
        EXPECT_LE(took, c.atMostMs) << c.ms;
    }
}

TEST(GridwardenThread, IdentifiesItsOwnThread) {
    struct SelfThread : GridwardenThread {
        SelfThread() : GridwardenThread("Self") {}
        ~SelfThread() override { terminate(); }
        void main() override {
            self = isSelf();
            ran = true;
        }
        std::atomic<bool> self{false};
        std::atomic<bool> ran{false};
    } thread;
    EXPECT_FALSE(thread.isSelf());
    // The id is the object's address cast to unsigned long, already before run().
    EXPECT_EQ(thread.getThreadId(), static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&thread)));
    thread.run();
    ASSERT_TRUE(waitUntil([&] { return thread.ran.load(); }));
    EXPECT_TRUE(thread.self);
    // Called from the test thread, isSelf() stays false after the body has run.
    EXPECT_FALSE(thread.isSelf());
}

}  // namespace
