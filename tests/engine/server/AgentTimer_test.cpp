/*
 * Tests CAgentTimer, a list of timers whose due times are kept in whole seconds of a monotonic
 * clock and reported in wall-clock seconds. Most tests inject a FakeClock through AgentTimerClock
 * and run passes by calling OnTimerThread directly, so firing order, delay rounding and kills are
 * checked without the timer thread. Later groups start the thread with Initialize, wake it with
 * SignalThread, and use Latch to hold a callback open while another thread kills or destroys.
 * Every timer's data routes its callback to recordingCallback with a Recorder in dwParam, which
 * collects "label@second" strings for comparison. The last group attaches a RecordingSink to
 * AppLog and checks log lines in order.
 */
#include "engine/server/AgentTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "foundation/AppLog.h"
#include "support/LogTestSupport.h"
#include "support/WaitUntil.h"

namespace {

using Clock = std::chrono::steady_clock;

// A clock the test moves by hand. The monotonic time starts inside a second
// (100.5 s) so that whole-second rounding shows; the wall clock follows it
// plus a step the test may change at will.
class FakeClock {
public:
    // Half a second into second 100. With runSeconds stepping 1000 ms, the fake time is always at
    // .5 s, so a 500 ms delay and a 1999 ms delay both fire after one step ("@1"), which shows
    // that delays round down.
    static constexpr int64_t START_MS = 100500;
    static constexpr int64_t WALL_BASE = 1700000000;

    AgentTimerClock clock() {
        AgentTimerClock result;
        result.monotonicMs = [this] { return mono.load(); };
        // Wall seconds follow the whole monotonic seconds elapsed since START_MS, plus wallStep.
        // Example: mono 103500 with wallStep 0 gives WALL_BASE + 3.
        result.wallSeconds = [this] { return WALL_BASE + wallStep.load() + (mono.load() / 1000 - START_MS / 1000); };
        // Records each pause instead of sleeping, so passes return at once; the order tests expect
        // one 50 ms entry per callback.
        result.pauseMs = [this](unsigned int ms) {
            std::lock_guard<std::mutex> guard(pauseLock);
            pauses.push_back(ms);
        };
        return result;
    }

    // Only moves the time; nothing fires until a pass runs, either through OnTimerThread or
    // through SignalThread waking the thread.
    void advanceMs(int64_t ms) { mono += ms; }
    // Returns a copy under the lock, because the timer thread may append pauses while the test
    // reads them.
    std::vector<unsigned int> takenPauses() {
        std::lock_guard<std::mutex> guard(pauseLock);
        return pauses;
    }

    // Public and atomic because the test writes them while the timer thread reads them through the
    // clock lambdas; recordingCallback also reads mono.
    std::atomic<int64_t> mono{START_MS};
    std::atomic<int64_t> wallStep{0};

private:
    std::mutex pauseLock;
    std::vector<unsigned int> pauses;
};

// What the callbacks see: the context travels in dwParam, the label of a
// timer in dwItemKey.
struct Recorder {
    CAgentTimer* timer = nullptr;
    // When null, every firing is recorded at second 0, as in the real-time test, where all labels
    // end in "@0".
    FakeClock* fake = nullptr;
    std::mutex lock;
    std::vector<std::string> fired;  // "label@second"
    std::vector<Clock::time_point> firedAt;
    // Run inside the callback after recording, when set.
    std::function<void(AgentTimerData*)> onFire;

    std::vector<std::string> taken() {
        std::lock_guard<std::mutex> guard(lock);
        return fired;
    }
};

// Recovers the Recorder from dwParam, records under the lock, then runs onFire after the lock is
// released. onFire may call recorder.taken(), which takes the same non-recursive mutex, so running
// it inside the block would deadlock.
void recordingCallback(AgentTimerData* data) {
    Recorder* recorder = reinterpret_cast<Recorder*>(data->dwParam);
    {
        std::lock_guard<std::mutex> guard(recorder->lock);
        // Whole fake seconds since the start. Example: mono 102500 gives (102500 - 100500) / 1000
        // = 2, recorded as "label@2".
        const int64_t second = recorder->fake != nullptr ? (recorder->fake->mono.load() - FakeClock::START_MS) / 1000 : 0;
        recorder->fired.push_back(std::to_string(data->dwItemKey) + "@" + std::to_string(second));
        recorder->firedAt.push_back(Clock::now());
    }
    if (recorder->onFire) {
        recorder->onFire(data);
    }
}

// Defaults are id 8, device 1 and state 1. dwParam holds the recorder's address, so the recorder
// has to outlive any timer set with this data that may still fire.
AgentTimerData makeData(Recorder& recorder, uint32_t label, uintptr_t id = 8, uint32_t device = 1,
                        uintptr_t state = 1) {
    // Value-initialization zeroes every field first, so any field not assigned below starts at
    // zero.
    AgentTimerData data = AgentTimerData();
    data.dwTimerId = id;
    data.dwDeviceKey = device;
    data.dwItemKey = label;
    data.dwItemState = state;
    data.dwParam = reinterpret_cast<uintptr_t>(&recorder);
    data.dwIntervalDelay = 0;
    data.dwDoNotRefire = 0;
    data.pFunc = &recordingCallback;
    return data;
}

// Steps the fake clock one second at a time and runs a pass after each step.
void runSeconds(CAgentTimer& timer, FakeClock& fake, int seconds) {
    // After n steps the fake time is START_MS + n * 1000, so a timer firing in step n is recorded
    // as "@n".
    for (int i = 0; i < seconds; ++i) {
        fake.advanceMs(1000);
        timer.OnTimerThread();
    }
}

// Lets a callback block until the test releases it (or, should the test
// fail first, until the test's patience has run out). True when opened.
class Latch {
public:
    void open() {
        std::lock_guard<std::mutex> guard(lock);
        opened = true;
        changed.notify_all();
    }
    // Gives up after gwtest::kPatience, so a failing test cannot leave a callback blocked forever.
    // The predicate covers an open() that comes before the wait, and spurious wakeups.
    bool waitOpen() {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, gwtest::kPatience, [this] { return opened; });
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    bool opened = false;
};

// ---------------------------------------------------------------------------
// Ordering and kills, driven by the fake clock without the timer thread.

struct Op {
    // SET arms a timer; the other kinds call KillTimer, KillAllTimersById and KillAllTimers with
    // the fields below.
    enum Kind { SET, KILL_DATA, KILL_ID, KILL_DEVICE } kind;
    uint32_t label;
    uintptr_t id;
    uint32_t device;
    unsigned int ms;     // SET: the delay
    // SET and both kill-all helpers always expect 1; only killData gives a value, such as 0 for a
    // kill that matches nothing.
    int expected;        // the operation's result
    uintptr_t state;
};

Op set(uint32_t label, unsigned int ms, uintptr_t id = 8, uint32_t device = 1) {
    return {Op::SET, label, id, device, ms, 1, 1};
}
// The last three parameters default to the same values as makeData, so a killData with only a
// label matches a timer set by set() with that label.
Op killData(uint32_t label, int expected, uintptr_t id = 8, uint32_t device = 1, uintptr_t state = 1) {
    return {Op::KILL_DATA, label, id, device, 0, expected, state};
}
Op killId(uintptr_t id) { return {Op::KILL_ID, 0, id, 0, 0, 1, 1}; }
Op killDevice(uint32_t device) { return {Op::KILL_DEVICE, 0, 0, device, 0, 1, 1}; }

struct OrderCase {
    const char* name;
    std::vector<Op> ops;
    std::vector<std::string> fired;  // "label@second" in firing order
};

// In each case all ops run at the start time, then five one-second passes follow. Example: 2999 ms
// rounds down to 2 s ("5@2"), and 0 ms is raised to 1 s ("1@1"). In the every-field case, each
// killData differs from timer 1 in exactly one field (state, id, device or label), so each returns
// 0.
const OrderCase kOrderCases[] = {
    {"earliest due first", {set(1, 3000), set(2, 1000), set(3, 2000)}, {"2@1", "3@2", "1@3"}},
    {"delays round down to whole seconds, at least one",
     {set(1, 0), set(2, 500), set(3, 999), set(4, 1999), set(5, 2999), set(6, 3000)},
     {"1@1", "2@1", "3@1", "4@1", "5@2", "6@3"}},
    {"equal due times fire in the order set", {set(1, 1000), set(2, 1500), set(3, 1000)}, {"1@1", "2@1", "3@1"}},
    {"kill by data removes that timer only", {set(1, 1000), set(2, 2000), set(3, 3000), killData(2, 1)},
     {"1@1", "3@3"}},
    {"kill by data must match every field",
     {set(1, 1000), killData(1, 0, 8, 1, 0), killData(1, 0, 9), killData(1, 0, 8, 2), killData(7, 0)},
     {"1@1"}},
    {"kill by data on an empty list", {killData(1, 0)}, {}},
    {"kill by data takes the first of two equal timers", {set(1, 1000), set(1, 2000), killData(1, 1)}, {"1@2"}},
    {"kill by id removes every timer of that kind",
     {set(1, 1000, 8), set(2, 1000, 256), set(3, 2000, 8), set(4, 3000, 4), killId(8)},
     {"2@1", "4@3"}},
    {"kill by device removes that device's timers",
     {set(1, 1000, 8, 1), set(2, 1000, 8, 2), set(3, 2000, 256, 1), killDevice(1)},
     {"2@1"}},
    {"kill all with device 0 empties the list", {set(1, 1000, 8, 1), set(2, 2000, 4, 2), killDevice(0)}, {}},
    {"a kill does not touch timers set after it", {set(1, 2000), killId(8), set(2, 1000)}, {"2@1"}},
};

// Each case gets a fresh clock, timer and recorder, so pauses and firings do not carry over from
// one case to the next.
TEST(AgentTimerOrder, FiresAndKillsAsTabled) {
    for (const OrderCase& c : kOrderCases) {
        SCOPED_TRACE(c.name);
        FakeClock fake;
        CAgentTimer timer("AgentTimerOrder", fake.clock());
        Recorder recorder;
        recorder.fake = &fake;
        for (const Op& op : c.ops) {
            AgentTimerData data = makeData(recorder, op.label, op.id, op.device, op.state);
            switch (op.kind) {
                case Op::SET:
                    EXPECT_EQ(op.expected, timer.SetTimer(op.ms, &data));
                    break;
                case Op::KILL_DATA:
                    EXPECT_EQ(op.expected, timer.KillTimer(&data)) << "label " << op.label;
                    break;
                case Op::KILL_ID:
                    EXPECT_EQ(op.expected, timer.KillAllTimersById(op.id));
                    break;
                case Op::KILL_DEVICE:
                    EXPECT_EQ(op.expected, timer.KillAllTimers(op.device));
                    break;
            }
        }
        // At 100.5 s no timer is due yet, because every delay counts as at least one second.
        timer.OnTimerThread();  // nothing is due before the first second
        EXPECT_TRUE(recorder.taken().empty());
        runSeconds(timer, fake, 5);
        EXPECT_EQ(c.fired, recorder.taken());
        // Five seconds cover every delay in the table (the largest is 3 s), so all surviving
        // timers have fired and left the list.
        EXPECT_EQ(0u, timer.GetCount());
        // One 50 ms pause after each callback.
        EXPECT_EQ(std::vector<unsigned int>(c.fired.size(), 50u), fake.takenPauses());
    }
}

// A null pointer is refused by both calls, which return 0, and the list stays empty.
TEST(AgentTimerOrder, NullDataSetsNothing) {
    FakeClock fake;
    CAgentTimer timer("AgentTimerOrder", fake.clock());
    EXPECT_EQ(0, timer.SetTimer(1000, nullptr));
    EXPECT_EQ(0, timer.KillTimer(nullptr));
    EXPECT_EQ(0u, timer.GetCount());
}

// The zeroed data has no pFunc. SetTimer still accepts it, and the pass removes it when it comes
// due, with no callback to run.
TEST(AgentTimerOrder, DataWithoutCallbackIsFreedWhenDue) {
    FakeClock fake;
    CAgentTimer timer("AgentTimerOrder", fake.clock());
    AgentTimerData data = AgentTimerData();
    data.dwTimerId = 4;
    ASSERT_EQ(1, timer.SetTimer(1000, &data));
    runSeconds(timer, fake, 1);
    EXPECT_EQ(0u, timer.GetCount());
}

TEST(AgentTimerDataCompare, ComparesNamedFieldsNotPadding) {
    // Same fields, different bytes in the padding between them.
    alignas(AgentTimerData) unsigned char first[sizeof(AgentTimerData)];
    alignas(AgentTimerData) unsigned char second[sizeof(AgentTimerData)];
    // Different fill bytes before construction, so only padding and never a named field can tell
    // the two structs apart.
    memset(first, 0x00, sizeof first);
    memset(second, 0xA5, sizeof second);
    Recorder recorder;
    // Placement new without parentheses default-initializes, leaving the memset bytes in place
    // instead of zeroing them.
    AgentTimerData* a = new (first) AgentTimerData;
    AgentTimerData* b = new (second) AgentTimerData;
    const AgentTimerData fields = makeData(recorder, 3, 256, 7, 1);
    *a = fields;
    *b = fields;
    EXPECT_TRUE(AgentTimerDataEqual(*a, *b));

    // And a timer set from one is killed by the other.
    FakeClock fake;
    CAgentTimer timer("AgentTimerCompare", fake.clock());
    // The timer is set from a and killed with b, so the kill must match by the named fields.
    ASSERT_EQ(1, timer.SetTimer(1000, a));
    EXPECT_EQ(1, timer.KillTimer(b));
    EXPECT_EQ(0u, timer.GetCount());

    // A change to one named field makes the two unequal, so dwIntervalDelay takes part in the
    // comparison.
    b->dwIntervalDelay = 5;
    EXPECT_FALSE(AgentTimerDataEqual(*a, *b));
}

// ---------------------------------------------------------------------------
// Monotonic due times; wall-clock times reported.

TEST(AgentTimerClockTest, WallClockStepsNeitherDelayNorAdvanceATimer) {
    FakeClock fake;
    CAgentTimer timer("AgentTimerClock", fake.clock());
    Recorder recorder;
    recorder.fake = &fake;
    AgentTimerData shutdown = makeData(recorder, 1, 8);
    ASSERT_EQ(1, timer.SetTimer(10000, &shutdown));
    // 10000 ms is 10 s from the start, reported as WALL_BASE + 0 elapsed + 10.
    EXPECT_EQ(FakeClock::WALL_BASE + 10, timer.GetEarliestTime(8));

    // The wall clock jumps an hour ahead: nothing fires, and the due time
    // answered moves with the wall clock (still ten seconds away).
    fake.wallStep = 3600;
    timer.OnTimerThread();
    EXPECT_TRUE(recorder.taken().empty());
    EXPECT_EQ(FakeClock::WALL_BASE + 3600 + 10, timer.GetEarliestTime(8));
    // The wait still reports ten seconds, so the due time itself did not move with the wall clock.
    EXPECT_EQ(10000u, timer.GetNextCallbackTime());

    // Then an hour back, past the start: the timer still fires ten seconds
    // after it was set.
    fake.wallStep = -3600;
    runSeconds(timer, fake, 9);
    EXPECT_TRUE(recorder.taken().empty());
    // After nine steps the wall time is WALL_BASE - 3600 + 9, and one monotonic second remains,
    // giving WALL_BASE - 3600 + 10.
    EXPECT_EQ(FakeClock::WALL_BASE - 3600 + 10, timer.GetEarliestTime(8));
    runSeconds(timer, fake, 1);
    EXPECT_EQ(std::vector<std::string>{"1@10"}, recorder.taken());
    // 0 means no pending timer with id 8.
    EXPECT_EQ(0, timer.GetEarliestTime(8));
}

TEST(AgentTimerClockTest, EarliestTimeAndNextWaitFollowTheList) {
    FakeClock fake;
    CAgentTimer timer("AgentTimerClock", fake.clock());
    Recorder recorder;
    // With the list empty, the next wait is Condition::WAIT_FOREVER.
    EXPECT_EQ(Condition::WAIT_FOREVER, timer.GetNextCallbackTime());
    AgentTimerData late = makeData(recorder, 1, 8);
    AgentTimerData early = makeData(recorder, 2, 8);
    AgentTimerData other = makeData(recorder, 3, 256);
    ASSERT_EQ(1, timer.SetTimer(7000, &late));
    ASSERT_EQ(1, timer.SetTimer(1000, &other));
    ASSERT_EQ(1, timer.SetTimer(3500, &early));
    // GetEarliestTime picks the earliest timer of one id. For id 8, 3500 ms rounds to 3 s, ahead
    // of late's 7 s; id 4 has no timer, so the answer is 0.
    EXPECT_EQ(FakeClock::WALL_BASE + 3, timer.GetEarliestTime(8));
    EXPECT_EQ(FakeClock::WALL_BASE + 1, timer.GetEarliestTime(256));
    EXPECT_EQ(0, timer.GetEarliestTime(4));
    // GetNextCallbackTime looks across all ids, so the 1 s timer with id 256 sets the wait.
    EXPECT_EQ(1000u, timer.GetNextCallbackTime());
    fake.advanceMs(400);  // the fraction of a second does not count
    // At 100.9 s the answer is still 1000: the wait counts whole seconds. At 101.5 s, with the 1 s
    // timer due, it drops to 0.
    EXPECT_EQ(1000u, timer.GetNextCallbackTime());
    fake.advanceMs(600);
    EXPECT_EQ(0u, timer.GetNextCallbackTime());
}

// ---------------------------------------------------------------------------
// Callbacks that change the timers.

class AgentTimerCallbackTest : public ::testing::Test {
protected:
    // fake is declared before timer, so it exists when fake.clock() captures it. Members are
    // destroyed in reverse, so timer goes before fake and its clock lambdas never outlive it.
    AgentTimerCallbackTest() : timer("AgentTimerCallback", fake.clock()) {
        recorder.timer = &timer;
        recorder.fake = &fake;
    }

    FakeClock fake;
    CAgentTimer timer;
    Recorder recorder;
};

// first and second are both due at second 1. first's callback kills second, still pending, and
// every id-256 timer; both calls return 1, and only "1@1" fires.
TEST_F(AgentTimerCallbackTest, KillsAnotherTimerDueInTheSameSecond) {
    AgentTimerData first = makeData(recorder, 1, 8);
    AgentTimerData second = makeData(recorder, 2, 8);
    AgentTimerData later = makeData(recorder, 3, 256);
    ASSERT_EQ(1, timer.SetTimer(1000, &first));
    ASSERT_EQ(1, timer.SetTimer(1000, &second));
    ASSERT_EQ(1, timer.SetTimer(2000, &later));
    std::vector<int> results;
    recorder.onFire = [&](AgentTimerData* data) {
        if (data->dwItemKey == 1) {
            results.push_back(timer.KillTimer(&second));
            results.push_back(timer.KillAllTimersById(256));
        }
    };
    runSeconds(timer, fake, 3);
    EXPECT_EQ((std::vector<std::string>{"1@1"}), recorder.taken());
    EXPECT_EQ((std::vector<int>{1, 1}), results);
    EXPECT_EQ(0u, timer.GetCount());
}

TEST_F(AgentTimerCallbackTest, SetsANewTimerTheWayIntervalsRepeat) {
    // Re-arms its own data every second until the third firing.
    AgentTimerData repeating = makeData(recorder, 1, 256);
    repeating.dwIntervalDelay = 1;
    ASSERT_EQ(1, timer.SetTimer(1000, &repeating));
    int firings = 0;
    recorder.onFire = [&](AgentTimerData* data) {
        // The mark check makes the re-arm stop if a kill-all hits this timer during its callback.
        // The firings counter caps the re-arms at two, giving three firings.
        if (++firings < 3 && !CAgentTimer::IsDoNotRefire(data)) {
            EXPECT_EQ(1, timer.SetTimer(data->dwIntervalDelay * 1000, data));
            // Two entries: the re-armed one and the running one, which stays listed until its
            // callback returns.
            EXPECT_EQ(2u, timer.GetCount());  // the running entry goes after the callback
        }
    };
    runSeconds(timer, fake, 5);
    EXPECT_EQ((std::vector<std::string>{"1@1", "1@2", "1@3"}), recorder.taken());
    EXPECT_EQ(0u, timer.GetCount());
}

// A kill that meets the timer whose callback runs: the entry stays until the
// callback returns; the kill-all operations mark it, KillTimer does not.
struct SelfKillCase {
    const char* name;
    std::function<int(CAgentTimer&, AgentTimerData*)> kill;
    // The value IsDoNotRefire is expected to return inside the callback after the kill.
    BOOL doNotRefire;
};

TEST_F(AgentTimerCallbackTest, KillingItselfLeavesTheEntryToTheTimerThread) {
    // In every case the kill returns 1 and the entry stays during the callback. Only the kill-all
    // forms set the do-not-refire mark.
    const SelfKillCase cases[] = {
        {"KillTimer", [](CAgentTimer& t, AgentTimerData* d) { return t.KillTimer(d); }, FALSE},
        {"KillAllTimersById", [](CAgentTimer& t, AgentTimerData* d) { return t.KillAllTimersById(d->dwTimerId); },
         TRUE},
        {"KillAllTimers(device)",
         [](CAgentTimer& t, AgentTimerData* d) { return t.KillAllTimers(d->dwDeviceKey); }, TRUE},
        {"KillAllTimers(0)", [](CAgentTimer& t, AgentTimerData*) { return t.KillAllTimers(0); }, TRUE},
    };
    for (const SelfKillCase& c : cases) {
        SCOPED_TRACE(c.name);
        AgentTimerData self = makeData(recorder, 1, 8, 5);
        // The same fixture is reused across cases; the final check of each case (count 0) leaves
        // the list empty for the next.
        ASSERT_EQ(1, timer.SetTimer(1000, &self));
        int result = -1;
        size_t countInside = 0;
        // -1 is neither TRUE nor FALSE, so a callback that never ran fails the mark check.
        BOOL markInside = -1;
        recorder.onFire = [&](AgentTimerData* data) {
            result = c.kill(timer, data);
            countInside = timer.GetCount();
            markInside = CAgentTimer::IsDoNotRefire(data);
        };
        runSeconds(timer, fake, 1);
        EXPECT_EQ(1, result);
        EXPECT_EQ(1u, countInside);
        EXPECT_EQ(c.doNotRefire, markInside);
        EXPECT_EQ(0u, timer.GetCount());
    }
}

// KillTimer(&notify) matches both the running entry and the twin just re-armed from it. The test
// expects the twin to go, so there is no "1@2", and the running entry still leaves after its
// callback.
TEST_F(AgentTimerCallbackTest, KillTimerPrefersAPendingTwinOverTheRunningEntry) {
    // The callback re-arms the same data, then the kill comes: it is the
    // re-armed timer that must go, or it would fire once more.
    AgentTimerData notify = makeData(recorder, 1, 256);
    ASSERT_EQ(1, timer.SetTimer(1000, &notify));
    int result = -1;
    recorder.onFire = [&](AgentTimerData* data) {
        // Only on the first firing. Calling taken() here is allowed because recordingCallback
        // released the lock before onFire.
        if (recorder.taken().size() == 1) {
            timer.SetTimer(1000, data);
            result = timer.KillTimer(&notify);
        }
    };
    runSeconds(timer, fake, 3);
    EXPECT_EQ(1, result);
    EXPECT_EQ((std::vector<std::string>{"1@1"}), recorder.taken());
    EXPECT_EQ(0u, timer.GetCount());
}

// ---------------------------------------------------------------------------
// With the timer thread.

TEST(AgentTimerThread, DestroyFreesPendingTimersWithoutFiringThem) {
    FakeClock fake;
    Recorder recorder;
    recorder.fake = &fake;
    CAgentTimer timer("AgentTimerThread", fake.clock());
    ASSERT_EQ(1, timer.Initialize());
    for (uint32_t label = 1; label <= 3; ++label) {
        // Three timers at 1, 2 and 3 s, with ids 8, 256 and 8 and devices 1 to 3, so no single
        // kill-by-id or kill-by-device could clear them all.
        AgentTimerData data = makeData(recorder, label, label == 2 ? 256 : 8, label);
        ASSERT_EQ(1, timer.SetTimer(label * 1000, &data));
    }
    EXPECT_EQ(3u, timer.GetCount());
    EXPECT_EQ(1, timer.Destroy());
    EXPECT_FALSE(timer.isRunning());
    EXPECT_EQ(0u, timer.GetCount());
    // Passes run directly after Destroy fire nothing, so the list was emptied, not just left
    // behind by a stopped thread.
    runSeconds(timer, fake, 5);
    EXPECT_TRUE(recorder.taken().empty());
}

TEST(AgentTimerThread, FiresOnTheThreadWhenTheClockReachesTheDueTime) {
    FakeClock fake;
    Recorder recorder;
    recorder.fake = &fake;
    CAgentTimer timer("AgentTimerThread", fake.clock());
    ASSERT_EQ(1, timer.Initialize());
    AgentTimerData first = makeData(recorder, 1);
    AgentTimerData second = makeData(recorder, 2);
    ASSERT_EQ(1, timer.SetTimer(1000, &first));
    ASSERT_EQ(1, timer.SetTimer(2000, &second));
    // Moving the fake clock notifies nobody, so SignalThread is what makes the thread run a pass.
    fake.advanceMs(1000);
    timer.SignalThread();
    ASSERT_TRUE(gwtest::waitUntil([&] { return recorder.taken().size() == 1; }));
    // second, due at 2 s, is still pending; the Destroy below frees it without firing it.
    EXPECT_EQ(1u, timer.GetCount());
    timer.Destroy();
    EXPECT_EQ((std::vector<std::string>{"1@1"}), recorder.taken());
}

// A kill from another thread while the callback runs: the entry survives the
// kill and is marked, so the callback does not re-arm.
TEST(AgentTimerThread, KillFromAnotherThreadDuringTheCallbackStopsTheRepeat) {
    FakeClock fake;
    Recorder recorder;
    recorder.fake = &fake;
    CAgentTimer timer("AgentTimerThread", fake.clock());
    recorder.timer = &timer;
    Latch entered;
    Latch release;
    std::atomic<int> rearmed{0};
    // Atomic because the timer thread writes it and the test thread reads it after waitUntil.
    std::atomic<BOOL> sawMark{FALSE};
    recorder.onFire = [&](AgentTimerData* data) {
        entered.open();
        release.waitOpen();
        sawMark = CAgentTimer::IsDoNotRefire(data);
        if (!sawMark) {
            timer.SetTimer(1000, data);
            ++rearmed;
        }
    };
    AgentTimerData notify = makeData(recorder, 1, 256);
    // The timer is set before Initialize, so the thread finds it on its first pass.
    ASSERT_EQ(1, timer.SetTimer(1000, &notify));
    ASSERT_EQ(1, timer.Initialize());
    fake.advanceMs(1000);
    timer.SignalThread();
    ASSERT_TRUE(entered.waitOpen());
    // The kill comes from the test thread while the callback is held in release.waitOpen(); it
    // returns 1 but only marks the running entry.
    EXPECT_EQ(1, timer.KillAllTimersById(256));
    EXPECT_EQ(1u, timer.GetCount());  // left to the timer thread
    release.open();
    ASSERT_TRUE(gwtest::waitUntil([&] { return timer.GetCount() == 0; }));
    EXPECT_TRUE(sawMark);
    EXPECT_EQ(0, rearmed);
    timer.Destroy();
}

TEST(AgentTimerThread, DestroyDuringACallbackWaitsForIt) {
    FakeClock fake;
    Recorder recorder;
    recorder.fake = &fake;
    CAgentTimer timer("AgentTimerThread", fake.clock());
    Latch entered;
    Latch release;
    std::atomic<BOOL> sawMark{FALSE};
    recorder.onFire = [&](AgentTimerData* data) {
        entered.open();
        release.waitOpen();
        sawMark = CAgentTimer::IsDoNotRefire(data);
        // The callback re-arms even though it is marked; the test still expects the list to end
        // empty and label 2 never to fire.
        timer.SetTimer(1000, data);  // even an unconditional re-arm is freed
    };
    AgentTimerData running = makeData(recorder, 1);
    AgentTimerData pending = makeData(recorder, 2);
    ASSERT_EQ(1, timer.SetTimer(1000, &running));
    ASSERT_EQ(1, timer.SetTimer(1000, &pending));
    ASSERT_EQ(1, timer.Initialize());
    fake.advanceMs(1000);
    timer.SignalThread();
    ASSERT_TRUE(entered.waitOpen());
    // A third thread opens the latch after 100 ms, since the test thread is blocked inside
    // Destroy. Destroy therefore has to wait for the running callback before it returns.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        release.open();
    });
    EXPECT_EQ(1, timer.Destroy());
    releaser.join();
    // The mark was set by Destroy while the callback was blocked.
    EXPECT_TRUE(sawMark);
    EXPECT_EQ(0u, timer.GetCount());
    EXPECT_EQ((std::vector<std::string>{"1@1"}), recorder.taken());
}

TEST(AgentTimerRealTime, FiresAboutOneSecondLaterAndPausesBetweenCallbacks) {
    Recorder recorder;
    // No clock argument, so the real clock and real pauses are used; recorder.fake stays null, and
    // every firing is recorded at "@0".
    CAgentTimer timer("AgentTimerRealTime");
    ASSERT_EQ(1, timer.Initialize());
    // Waits until the thread is waiting, so the timers below are set while the thread is blocked
    // in its wait.
    ASSERT_TRUE(gwtest::waitUntil([&] { return timer.waiters() == 1; }));  // the body is waiting now
    AgentTimerData half = makeData(recorder, 1);
    AgentTimerData one = makeData(recorder, 2);
    AgentTimerData almostThree = makeData(recorder, 3);
    const Clock::time_point start = Clock::now();
    ASSERT_EQ(1, timer.SetTimer(500, &half));
    ASSERT_EQ(1, timer.SetTimer(1000, &one));
    ASSERT_EQ(1, timer.SetTimer(2999, &almostThree));
    ASSERT_TRUE(gwtest::waitUntil([&] { return recorder.taken().size() == 3; }));
    timer.Destroy();

    std::vector<Clock::time_point> at;
    {
        std::lock_guard<std::mutex> guard(recorder.lock);
        at = recorder.firedAt;
    }
    auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    EXPECT_EQ((std::vector<std::string>{"1@0", "2@0", "3@0"}), recorder.taken());
    // Due times are whole seconds of the monotonic clock: the first timer
    // fires once that clock has reached the next whole second. Those and the
    // pause are minimums; the upper bounds only show that the timers fire
    // about when due, with room for a loaded machine.
    auto second = [](Clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    };
    // The 500 ms timer counts as one second, so it fires no earlier than the next whole second
    // after start.
    EXPECT_GE(second(at[0]), second(start) + 1);
    EXPECT_LE(ms(at[0] - start), 2000 + 5000);
    // half and one are due in the same second, so the 50 ms pause falls between their callbacks.
    EXPECT_GE(ms(at[1] - at[0]), 45);   // the pause between two due callbacks
    EXPECT_LE(ms(at[1] - at[0]), 1000 + 5000);
    // 2999 ms rounds down to 2 s.
    EXPECT_GE(second(at[2]), second(start) + 2);
    EXPECT_LE(ms(at[2] - start), 3000 + 5000);
}

// ---------------------------------------------------------------------------
// Log texts.

std::string severityWord(APPLOG_SEVERITY severity) {
    static const char* const words[] = {"EMERGENCY", "ALERT", "CRITICAL", "ERROR", "WARNING",
                                        "NOTICE",    "INFO",  "DEBUG",    "TRACE"};
    // The array is indexed by the severity value, so its order must follow APPLOG_SEVERITY from 0
    // to APPLOG_TRACE; anything outside that range becomes "?".
    return severity >= 0 && severity <= APPLOG_TRACE ? words[severity] : "?";
}

class AgentTimerLogTest : public ::testing::Test {
protected:
    // If the sink cannot be added, ASSERT_EQ stops the test in SetUp. TearDown removes the sink
    // because AppLog::instance() outlives the fixture and its member sink.
    void SetUp() override { ASSERT_EQ(1, AppLog::instance()->addAppLogger(&sink)); }
    void TearDown() override { AppLog::instance()->removeAppLogger(&sink); }

    std::vector<std::string> lines() {
        std::vector<std::string> result;
        for (const logtest::Record& record : sink.taken()) {
            result.push_back(severityWord(record.severity) + " " + record.text);
        }
        return result;
    }
    // True when `expected` occurs in the log in this order (other lines may
    // come between).
    ::testing::AssertionResult loggedInOrder(const std::vector<std::string>& expected) {
        // Matches greedily in order, allowing other lines in between. Example: expected {A, B}
        // succeeds on the log {A, X, B}, but on {B, A} next stops at 1 and the message names B as
        // missing, then prints the whole log.
        const std::vector<std::string> all = lines();
        size_t next = 0;
        for (const std::string& line : all) {
            if (next < expected.size() && line == expected[next]) {
                ++next;
            }
        }
        if (next == expected.size()) {
            return ::testing::AssertionSuccess();
        }
        ::testing::AssertionResult failure = ::testing::AssertionFailure();
        failure << "missing \"" << expected[next] << "\"; log was:";
        for (const std::string& line : all) {
            failure << "\n  " << line;
        }
        return failure;
    }

    logtest::RecordingSink sink;
};

TEST_F(AgentTimerLogTest, SetFireAndKillLogTheirLines) {
    FakeClock fake;
    CAgentTimer timer("LogTimers", fake.clock());
    Recorder recorder;
    AgentTimerData data = makeData(recorder, 1, 8);
    const std::string name = timer.getName();
    // Asked on an empty list, this also writes the INFINITE-timeout warning, which the expected
    // lines start with.
    EXPECT_EQ(Condition::WAIT_FOREVER, timer.GetNextCallbackTime());
    ASSERT_EQ(1, timer.SetTimer(2500, &data));
    // 2500 ms rounds down to 2 s, which the log also reports as WALL_BASE + 2.
    EXPECT_EQ(2000u, timer.GetNextCallbackTime());
    runSeconds(timer, fake, 2);
    // The null call still logs the Initialize line before the error, as the expected lines show.
    EXPECT_EQ(0, timer.SetTimer(1000, nullptr));
    timer.KillTimer(&data);
    timer.KillAllTimersById(256);
    timer.KillAllTimers(0);
    EXPECT_TRUE(loggedInOrder({
        "WARNING CAgentTimer returning with an INFINITE timeout!",
        "TRACE CAgentTimer::SetTimer '" + name + "'",
        "DEBUG CAgentTimerEntry::Initialize( 2500 milliseconds ) invoked",
        "DEBUG CAgentTimerEntry will kick off at " + std::to_string(FakeClock::WALL_BASE + 2),
        "DEBUG CAgentTimer::SignalThread '" + name + "'",
        "DEBUG CAgentTimer::GetNextCallbackTime returning 2000 milliseconds",
        "DEBUG CAgentTimer::OnTimerThread '" + name + "'",
        "DEBUG CAgentTimer::OnTimerThread '" + name + "'",
        "TRACE CAgentTimer::SetTimer '" + name + "'",
        "DEBUG CAgentTimerEntry::Initialize( 1000 milliseconds ) invoked",
        "ERROR Cannot initialize agent timer entry with null data pointer",
        "TRACE CAgentTimer::KillTimer '" + name + "'",
        "TRACE CAgentTimer::KillAllTimersById (256)",
        "TRACE CAgentTimer::KillAllTimers '" + name + "'",
    }));
    // The timer fired in the second step, but recorder.fake is unset here, so it is recorded at 0.
    EXPECT_EQ(std::vector<std::string>{"1@0"}, recorder.taken());
}

TEST_F(AgentTimerLogTest, ThreadLifecycleLogsItsLines) {
    {
        CAgentTimer timer("CServerTimers");
        // The name given to the constructor comes back from getName() with "_MUTEX" added.
        ASSERT_STREQ("CServerTimers_MUTEX", timer.getName());
        ASSERT_EQ(1, timer.Initialize());
        // The warning shows that the thread body has reached its first wait; waiting for it makes
        // the Destroy below meet a running thread.
        ASSERT_TRUE(gwtest::waitUntil(
            [&] {
                for (const std::string& line : lines()) {
                    if (line == "WARNING CAgentTimer returning with an INFINITE timeout!") return true;
                }
                return false;
            },
            std::chrono::seconds(5)));
        ASSERT_EQ(1, timer.Destroy());
    }
    EXPECT_TRUE(loggedInOrder({
        "DEBUG CAgentTimer::Initialize 'CServerTimers_MUTEX'",
        "DEBUG CAgentTimer::StartThread 'CServerTimers_MUTEX'",
        "DEBUG Entering CAgentTimer::main( CServerTimers_MUTEX )",
        "WARNING CAgentTimer returning with an INFINITE timeout!",
        "DEBUG CAgentTimer::Destroy 'CServerTimers_MUTEX'",
        "TRACE CAgentTimer::KillAllTimers 'CServerTimers_MUTEX'",
        "DEBUG CAgentTimer::main( CServerTimers_MUTEX ) no longer running (before OnTimerThread)",
        "DEBUG Exiting CAgentTimer::main( CServerTimers_MUTEX )",
        "DEBUG CAgentTimer::StopThread 'CServerTimers_MUTEX'",
    }));
}

}  // namespace
