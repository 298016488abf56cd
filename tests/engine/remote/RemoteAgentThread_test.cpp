#include "engine/remote/RemoteAgentThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/AppLog.h"
#include "support/LogTestSupport.h"
#include "support/WaitUntil.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A model whose unit of work is recorded; a test may hook into the unit.
class RecordingModel : public RemoteAgentModel {
public:
    void OnAgentThread() override {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> guard(lock);
            hook = duringUnit;
            entered.push_back(Clock::now());
        }
        changed.notify_all();
        if (hook) hook();
    }
    void ProcessTrap(ListenerTrapEvent*) override {}
    BOOL AddTrap(ListenerTrapEvent*) override { return FALSE; }

    void setHook(std::function<void()> hook) {
        std::lock_guard<std::mutex> guard(lock);
        duringUnit = std::move(hook);
    }
    size_t units() {
        std::lock_guard<std::mutex> guard(lock);
        return entered.size();
    }
    std::vector<Clock::time_point> times() {
        std::lock_guard<std::mutex> guard(lock);
        return entered;
    }
    // True when at least n units have started within timeoutMs.
    bool waitForUnits(size_t n, int timeoutMs) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, milliseconds(timeoutMs), [&] { return entered.size() >= n; });
    }
    // True when no further unit starts for ms (the count stays at n).
    bool staysAt(size_t n, int ms) {
        std::unique_lock<std::mutex> guard(lock);
        return !changed.wait_for(guard, milliseconds(ms), [&] { return entered.size() > n; }) && entered.size() == n;
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Clock::time_point> entered;
    std::function<void()> duringUnit;
};

// A gate the unit of work waits at until the test opens it (or, should the
// test fail first, until the test's patience has run out).
class Gate {
public:
    void wait() {
        std::unique_lock<std::mutex> guard(lock);
        waiting = true;
        changed.notify_all();
        changed.wait_for(guard, gwtest::kPatience, [&] { return open; });
    }
    bool waitUntilWaiting(int timeoutMs) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, milliseconds(timeoutMs), [&] { return waiting; });
    }
    void release() {
        std::lock_guard<std::mutex> guard(lock);
        open = true;
        changed.notify_all();
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    bool waiting = false;
    bool open = false;
};

long gapMs(Clock::time_point from, Clock::time_point to) {
    return static_cast<long>(std::chrono::duration_cast<milliseconds>(to - from).count());
}

// The body starts about a second after run(); every wait below allows that
// many times over.
const int FIRST_UNIT_MS = static_cast<int>(gwtest::kPatience.count());

}  // namespace

TEST(RemoteAgentThread, WaitsTheDefaultDelayBetweenUnits) {
    RecordingModel model;
    CRemoteAgentThread worker(&model, "RemoteAgentThread#");
    EXPECT_EQ(250u, worker.GetThreadDelay());
    EXPECT_EQ(1, worker.StartThread());
    ASSERT_TRUE(model.waitForUnits(3, FIRST_UNIT_MS));
    worker.StopThread();
    const std::vector<Clock::time_point> times = model.times();
    for (size_t i = 1; i < times.size(); ++i) {
        EXPECT_GE(gapMs(times[i - 1], times[i]), 240) << "unit " << i;
    }
    EXPECT_EQ(250u, worker.GetThreadDelay());
}

// The unit sets the delay back to 250 ms first, so a delay the model sets
// during the unit is the one the worker then waits.
TEST(RemoteAgentThread, DelaySetByTheModelDuringAUnitWins) {
    RecordingModel model;
    CRemoteAgentThread worker(&model, "RemoteAgentThread#");
    model.setHook([&worker] { worker.SetThreadDelay(40); });
    worker.StartThread();
    ASSERT_TRUE(model.waitForUnits(8, FIRST_UNIT_MS));
    worker.StopThread();
    // Every gap is at least the model's delay. With the worker's own 250 ms
    // every gap would be at least 250 ms; a loaded machine may stretch some
    // gaps, never shorten one, so the shortest shows which delay won.
    const std::vector<Clock::time_point> times = model.times();
    long shortest = -1;
    for (size_t i = 1; i < times.size(); ++i) {
        const long gap = gapMs(times[i - 1], times[i]);
        EXPECT_GE(gap, 35) << "unit " << i;
        shortest = shortest < 0 ? gap : std::min(shortest, gap);
    }
    EXPECT_LT(shortest, 240);
}

TEST(RemoteAgentThread, WaitForeverSetByTheModelWaitsForASignal) {
    RecordingModel model;
    CRemoteAgentThread worker(&model, "RemoteAgentThread#");
    model.setHook([&worker] { worker.SetThreadDelay(Condition::WAIT_FOREVER); });
    worker.StartThread();
    ASSERT_TRUE(model.waitForUnits(1, FIRST_UNIT_MS));
    EXPECT_TRUE(model.staysAt(1, 600));
    EXPECT_EQ(Condition::WAIT_FOREVER, worker.GetThreadDelay());

    worker.SignalThread();
    ASSERT_TRUE(model.waitForUnits(2, FIRST_UNIT_MS));
    EXPECT_TRUE(model.staysAt(2, 400));
    worker.StopThread();
}

TEST(RemoteAgentThread, SuspendedWorkerDoesNoWorkUntilResumed) {
    RecordingModel model;
    CRemoteAgentThread worker(&model, "RemoteAgentThread#");
    worker.StartThread();
    ASSERT_TRUE(model.waitForUnits(1, FIRST_UNIT_MS));

    ASSERT_EQ(TRUE, worker.SuspendThread());
    EXPECT_EQ(Condition::WAIT_FOREVER, worker.GetThreadDelay());
    const size_t before = model.units();
    worker.SignalThread();  // wakes it, but it stays idle
    EXPECT_TRUE(model.staysAt(before, 500));

    worker.ResumeThread();
    worker.SignalThread();
    EXPECT_TRUE(model.waitForUnits(before + 1, FIRST_UNIT_MS));
    worker.StopThread();
}

// Suspending waits for the unit in progress: the worker's mutex keeps the
// two apart, so no unit runs once SuspendThread has returned.
TEST(RemoteAgentThread, SuspendWaitsForTheUnitInProgress) {
    RecordingModel model;
    Gate gate;
    std::atomic<bool> first{true};
    model.setHook([&] {
        if (first.exchange(false)) gate.wait();
    });
    CRemoteAgentThread worker(&model, "RemoteAgentThread#");
    worker.StartThread();
    ASSERT_TRUE(gate.waitUntilWaiting(FIRST_UNIT_MS));

    std::future<BOOL> suspended = std::async(std::launch::async, [&worker] { return worker.SuspendThread(); });
    EXPECT_EQ(std::future_status::timeout, suspended.wait_for(milliseconds(200)));
    gate.release();
    ASSERT_EQ(std::future_status::ready, suspended.wait_for(gwtest::kPatience));
    EXPECT_EQ(TRUE, suspended.get());
    EXPECT_TRUE(model.staysAt(1, 500));
    worker.StopThread();
}

// Stopping lets the unit in progress end and leaves the worker's mutex free.
TEST(RemoteAgentThread, StopWaitsForTheUnitAndReleasesTheWorkersMutex) {
    RecordingModel model;
    Gate gate;
    model.setHook([&] { gate.wait(); });
    CRemoteAgentThread worker(&model, "RemoteAgentThread#");
    worker.StartThread();
    ASSERT_TRUE(gate.waitUntilWaiting(FIRST_UNIT_MS));

    // The gate opens a while after the stop has begun; the stop must not
    // return before that.
    std::atomic<bool> stopping{false};
    std::atomic<bool> released{false};
    std::thread opener([&] {
        gwtest::waitUntil([&] { return stopping.load(); });
        std::this_thread::sleep_for(milliseconds(150));
        released = true;
        gate.release();
    });
    stopping = true;
    worker.StopThread();
    EXPECT_TRUE(released) << "the stop returned before the unit ended";
    opener.join();

    EXPECT_FALSE(worker.isRunning());
    ASSERT_EQ(Mutex::MUTEX_LOCK_LOCKED, worker.tryLock(0));
    worker.unlock();
    EXPECT_EQ(1u, model.units());
    EXPECT_EQ(FALSE, worker.SuspendThread());  // a stopped worker cannot be suspended
}

TEST(RemoteAgentThread, SuspendAndResumeOfAWorkerThatDoesNotRunAreRefusedAndLogged) {
    logtest::RecordingSink sink;
    AppLog::instance()->addAppLogger(&sink);
    RecordingModel model;
    CRemoteAgentThread worker(&model, "RemoteAgentThread#");
    EXPECT_EQ(FALSE, worker.SuspendThread());
    worker.ResumeThread();
    AppLog::instance()->removeAppLogger(&sink);

    bool pauseLogged = false;
    bool resumeLogged = false;
    for (const logtest::Record& record : sink.taken()) {
        if (record.text.find("] Could not pause remote agent thread") != std::string::npos) {
            pauseLogged = record.severity == APPLOG_ERROR;
        }
        if (record.text.find("] Could not resume remote agent thread") != std::string::npos) {
            resumeLogged = record.severity == APPLOG_DEBUG;
        }
    }
    EXPECT_TRUE(pauseLogged);
    EXPECT_TRUE(resumeLogged);
    EXPECT_EQ(CRemoteAgentThread::DEFAULT_DELAY_MS, worker.GetThreadDelay());
}
