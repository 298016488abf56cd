#include "engine/remote/RemoteTrapQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <set>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "support/LogTestSupport.h"
#include "support/WaitUntil.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

ListenerTrapEvent* makeEvent(int code) {
    ListenerTrapEvent* event = NewListenerTrapEvent(1);
    event->nTrapType = code;
    return event;
}

// A model that records the traps handed to it, in order, with the time and
// the thread; a test may hook into the processing.
class RecordingModel : public RemoteAgentModel {
public:
    void OnAgentThread() override {}
    void ProcessTrap(ListenerTrapEvent* event) override {
        std::function<void(ListenerTrapEvent*)> hook;
        {
            std::lock_guard<std::mutex> guard(lock);
            codes.push_back(event->nTrapType);
            times.push_back(Clock::now());
            threads.push_back(std::this_thread::get_id());
            hook = duringProcess;
        }
        changed.notify_all();
        if (hook) hook(event);
    }
    BOOL AddTrap(ListenerTrapEvent*) override { return FALSE; }

    bool waitForTraps(size_t n, int timeoutMs) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, milliseconds(timeoutMs), [&] { return codes.size() >= n; });
    }
    std::vector<int> processed() {
        std::lock_guard<std::mutex> guard(lock);
        return codes;
    }

    std::mutex lock;
    std::condition_variable changed;
    std::vector<int> codes;
    std::vector<Clock::time_point> times;
    std::vector<std::thread::id> threads;
    std::function<void(ListenerTrapEvent*)> duringProcess;
};

long gapMs(Clock::time_point from, Clock::time_point to) {
    return static_cast<long>(std::chrono::duration_cast<milliseconds>(to - from).count());
}

// The thread's body starts about a second after it is started; every wait
// allows that many times over.
const int FIRST_TRAP_MS = static_cast<int>(gwtest::kPatience.count());

}  // namespace

// Traps that wait together are handed over one at a time, oldest first, on
// the queue's own thread, one every 30 ms; each is freed afterwards.
TEST(RemoteTrapQueue, ProcessesQueuedTrapsInArrivalOrderAbout30msApart) {
    const long baseline = ListenerTrapEventsAlive();
    RecordingModel model;
    CRemoteTrapQueue queue;
    for (int code = 1; code <= 3; ++code) {
        ASSERT_EQ(TRUE, queue.Add(makeEvent(code)));
    }
    EXPECT_EQ(3u, queue.GetCount());
    ASSERT_EQ(1, queue.Initialize(&model));
    ASSERT_TRUE(model.waitForTraps(3, FIRST_TRAP_MS));
    EXPECT_EQ((std::vector<int>{1, 2, 3}), model.processed());
    {
        std::lock_guard<std::mutex> guard(model.lock);
        for (size_t i = 1; i < model.times.size(); ++i) {
            EXPECT_GE(gapMs(model.times[i - 1], model.times[i]), 25) << "trap " << i;
            EXPECT_NE(std::this_thread::get_id(), model.threads[i]);
        }
    }
    EXPECT_TRUE(gwtest::waitUntil([&] { return ListenerTrapEventsAlive() == baseline; }));
    EXPECT_EQ(0u, queue.GetCount());
    queue.Destroy();
}

// ProcessTrap runs without the queue's lock: it may queue another trap,
// which comes after the ones already waiting.
TEST(RemoteTrapQueue, ATrapQueuedWhileProcessingComesLast) {
    const long baseline = ListenerTrapEventsAlive();
    RecordingModel model;
    CRemoteTrapQueue queue;
    model.duringProcess = [&queue](ListenerTrapEvent* event) {
        if (event->nTrapType == 1) {
            EXPECT_EQ(TRUE, queue.Add(makeEvent(99)));
        }
    };
    queue.Add(makeEvent(1));
    queue.Add(makeEvent(2));
    queue.Initialize(&model);
    ASSERT_TRUE(model.waitForTraps(3, FIRST_TRAP_MS));
    EXPECT_EQ((std::vector<int>{1, 2, 99}), model.processed());
    queue.Destroy();
    EXPECT_EQ(baseline, ListenerTrapEventsAlive());
}

// A trap arriving while the thread sleeps (nothing queued) wakes it at once.
TEST(RemoteTrapQueue, AddWakesAnIdleQueue) {
    RecordingModel model;
    CRemoteTrapQueue queue;
    queue.Initialize(&model);
    queue.Add(makeEvent(1));
    ASSERT_TRUE(model.waitForTraps(1, FIRST_TRAP_MS));
    // Back to waiting, with nothing queued: without a signal for ever.
    ASSERT_TRUE(gwtest::waitUntil([&] { return queue.waiters() == 1; }));
    ASSERT_EQ(TRUE, queue.Add(makeEvent(2)));
    EXPECT_TRUE(model.waitForTraps(2, FIRST_TRAP_MS));
    queue.Destroy();
}

// Destroy lets the trap in progress finish, processes nothing more and
// frees what still waits.
TEST(RemoteTrapQueue, DestroyFreesUnprocessedTraps) {
    const long baseline = ListenerTrapEventsAlive();
    RecordingModel model;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    model.duringProcess = [released](ListenerTrapEvent*) { released.wait_for(gwtest::kPatience); };
    CRemoteTrapQueue queue;
    queue.Initialize(&model);
    queue.Add(makeEvent(1));
    ASSERT_TRUE(model.waitForTraps(1, FIRST_TRAP_MS));  // now blocked inside ProcessTrap
    queue.Add(makeEvent(2));
    queue.Add(makeEvent(3));
    EXPECT_EQ(baseline + 3, ListenerTrapEventsAlive());

    std::thread destroyer([&queue] { queue.Destroy(); });
    EXPECT_TRUE(gwtest::waitUntil([&] { return !queue.isRunning(); }));  // the stop has begun
    release.set_value();
    destroyer.join();

    EXPECT_EQ((std::vector<int>{1}), model.processed());
    EXPECT_EQ(0u, queue.GetCount());
    EXPECT_EQ(baseline, ListenerTrapEventsAlive());
}

TEST(RemoteTrapQueue, DestroyOfAQueueThatNeverRanFreesItsTraps) {
    const long baseline = ListenerTrapEventsAlive();
    {
        CRemoteTrapQueue queue;
        queue.Add(makeEvent(1));
        queue.Add(makeEvent(2));
        queue.Destroy();
        EXPECT_EQ(baseline, ListenerTrapEventsAlive());
        queue.Add(makeEvent(3));  // a late one goes with the queue itself
    }
    EXPECT_EQ(baseline, ListenerTrapEventsAlive());
}

// While another thread holds the queue's lock, Add gives up after 2000 ms
// and the caller keeps the event; GetCount answers 1.
TEST(RemoteTrapQueue, AddIsRefusedWhileTheLockIsHeldAndTheCallerKeepsTheEvent) {
    const long baseline = ListenerTrapEventsAlive();
    RecordingModel model;
    CRemoteTrapQueue queue;
    std::promise<void> locked;
    std::promise<void> unlock;
    std::thread holder([&] {
        ASSERT_EQ(TRUE, queue.LockTrapQueue());
        locked.set_value();
        unlock.get_future().wait_for(gwtest::kPatience);
        queue.UnlockTrapQueue();
    });
    EXPECT_EQ(std::future_status::ready, locked.get_future().wait_for(gwtest::kPatience));

    ListenerTrapEvent* refused = makeEvent(5);
    std::future<size_t> count = std::async(std::launch::async, [&queue] { return queue.GetCount(); });
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(FALSE, queue.Add(refused));
    EXPECT_GE(gapMs(start, Clock::now()), 1900);
    EXPECT_EQ(1u, count.get());
    unlock.set_value();
    holder.join();

    EXPECT_EQ(0u, queue.GetCount());  // not queued
    EXPECT_EQ(baseline + 1, ListenerTrapEventsAlive());
    EXPECT_EQ(5, refused->nTrapType);  // still the caller's
    DeleteListenerTrapEvent(refused);

    EXPECT_EQ(FALSE, queue.Add(nullptr));
    EXPECT_EQ(TRUE, queue.Add(makeEvent(6)));
    queue.Initialize(&model);
    ASSERT_TRUE(model.waitForTraps(1, FIRST_TRAP_MS));
    EXPECT_EQ((std::vector<int>{6}), model.processed());
    queue.Destroy();
    EXPECT_EQ(baseline, ListenerTrapEventsAlive());
}

// At most MAX_QUEUED traps wait, of which MAX_QUEUED_FROM_STRANGERS from
// senders that are no engine of the model. A trap beyond these bounds is
// refused (the caller keeps and frees it), counted, and reported in one
// WARNING; the traps taken are processed in their arrival order.
TEST(RemoteTrapQueue, IsBoundedWithASmallAllowanceForStrangers) {
    using Sender = CRemoteTrapQueue::Sender;
    const long baseline = ListenerTrapEventsAlive();
    logtest::RecordingSink sink;
    AppLog::instance()->addAppLogger(&sink);
    RecordingModel model;
    CRemoteTrapQueue queue;
    std::vector<int> taken;
    int dropped = 0;
    const auto offer = [&](int code, Sender sender) {
        ListenerTrapEvent* event = makeEvent(code);
        if (queue.Add(event, sender)) {
            taken.push_back(code);
        } else {
            DeleteListenerTrapEvent(event);
            ++dropped;
        }
    };
    // Strangers first: only a few of them wait.
    for (int i = 0; i < 6; ++i) offer(1000 + i, Sender::Stranger);
    // The engines' traps fill the rest; the newest beyond it are dropped.
    for (int i = 0; i < 100; ++i) offer(i, Sender::Engine);
    offer(2000, Sender::Stranger);
    const size_t strangers = CRemoteTrapQueue::MAX_QUEUED_FROM_STRANGERS;
    ASSERT_EQ(taken.size(), CRemoteTrapQueue::MAX_QUEUED);
    EXPECT_EQ(std::count_if(taken.begin(), taken.end(), [](int code) { return code >= 1000; }),
              static_cast<long>(strangers));
    EXPECT_EQ(dropped, 107 - static_cast<int>(CRemoteTrapQueue::MAX_QUEUED));
    EXPECT_EQ(queue.GetDropCount(), static_cast<unsigned long>(dropped));
    EXPECT_EQ(queue.GetCount(), CRemoteTrapQueue::MAX_QUEUED);
    EXPECT_EQ(baseline + static_cast<long>(taken.size()), ListenerTrapEventsAlive());

    queue.Initialize(&model);
    ASSERT_TRUE(model.waitForTraps(taken.size(), 60000));
    EXPECT_EQ(model.processed(), taken);
    // The places are free again, for strangers too.
    ListenerTrapEvent* later = makeEvent(3000);
    ASSERT_EQ(TRUE, queue.Add(later, Sender::Stranger));
    ASSERT_TRUE(model.waitForTraps(taken.size() + 1, FIRST_TRAP_MS));
    queue.Destroy();
    AppLog::instance()->removeAppLogger(&sink);

    const std::string warning =
        "The remote trap queue was full: " + std::to_string(dropped) + " received traps dropped";
    const std::vector<std::string> texts = sink.texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), warning), 1) << "reported once";
    EXPECT_EQ(baseline, ListenerTrapEventsAlive());
}

// An alarm trap's ticket stays with it while it waits and while it is
// processed, and is released on every way out of the queue: processed,
// dropped at a bound, or freed unprocessed by Destroy. So the trap counts
// as waiting exactly as long as it may still change an alarm.
TEST(RemoteTrapQueue, AnAlarmTrapIsSettledOnceTheQueueIsDoneWithIt) {
    using Sender = CRemoteTrapQueue::Sender;
    const long baseline = ListenerTrapEventsAlive();
    auto tally = std::make_shared<AlarmTrapTally>();
    const auto waiting = [&tally] {
        const AlarmTrapTally::Mark mark = tally->Take();
        return mark.received - mark.settled;
    };
    RecordingModel model;
    CRemoteTrapQueue queue;
    const auto offer = [&](int code, Sender sender) {
        ListenerTrapEvent* event = makeEvent(code);
        const BOOL taken = queue.Add(event, sender, AlarmTrapTicket(tally));
        if (!taken) {
            DeleteListenerTrapEvent(event);
        }
        return taken;
    };

    // Dropped at the strangers' bound: received and settled at once.
    for (size_t i = 0; i < CRemoteTrapQueue::MAX_QUEUED_FROM_STRANGERS; ++i) {
        ASSERT_EQ(TRUE, queue.Add(makeEvent(100), Sender::Stranger));
    }
    EXPECT_EQ(FALSE, offer(1, Sender::Stranger));
    EXPECT_EQ(tally->Take().received, 1u);
    EXPECT_EQ(waiting(), 0u);

    // Taken: waiting until processed, and while processed.
    ASSERT_EQ(TRUE, offer(2, Sender::Engine));
    EXPECT_EQ(waiting(), 1u);
    std::atomic<unsigned long> whileProcessed{0};
    model.duringProcess = [&](ListenerTrapEvent* event) {
        if (event->nTrapType == 2) {
            whileProcessed = waiting();
        }
    };
    queue.Initialize(&model);
    ASSERT_TRUE(model.waitForTraps(CRemoteTrapQueue::MAX_QUEUED_FROM_STRANGERS + 1, FIRST_TRAP_MS));
    EXPECT_TRUE(gwtest::waitUntil([&] { return waiting() == 0; }));
    EXPECT_EQ(whileProcessed.load(), 1u);
    queue.Destroy();

    // Freed unprocessed.
    ASSERT_EQ(TRUE, offer(3, Sender::Engine));
    EXPECT_EQ(waiting(), 1u);
    queue.Destroy();
    EXPECT_EQ(waiting(), 0u);
    EXPECT_EQ(tally->Take().received, 3u);
    EXPECT_EQ(baseline, ListenerTrapEventsAlive());
}

namespace {

// A model whose engines are numbered: a trap's engine is its code / 1000.
// A trap of an engine in use, or of one with traps set aside, waits aside.
// It counts how often a trap is worked out and how often one is tried
// again, and records the traps applied, in order.
class EnginesModel : public RemoteAgentModel {
public:
    explicit EnginesModel(CRemoteTrapQueue& queue) : queue(queue) {
        for (int engine = 1; engine <= 3; ++engine) {
            identities[engine] = std::make_shared<int>(engine);
        }
    }
    void OnAgentThread() override {}
    void ProcessTrap(ListenerTrapEvent*) override {}
    BOOL AddTrap(ListenerTrapEvent*) override { return FALSE; }
    TrapHold ProcessQueuedTrap(ListenerTrapEvent* event) override {
        ++workedOut;
        const int engine = event->nTrapType / 1000;
        std::lock_guard<std::mutex> guard(lock);
        const std::shared_ptr<const void> identity = identities[engine];
        if (inUse.count(engine) != 0 || queue.HasSetAside(identity.get())) {
            if (onSetAside) {
                onSetAside();
            }
            return TrapHold{identity, engine};
        }
        applied.push_back(event->nTrapType);
        return TrapHold();
    }
    Retried RetrySetAside(ListenerTrapEvent* event, const TrapHold& hold) override {
        ++retried;
        std::lock_guard<std::mutex> guard(lock);
        const auto found = identities.find(hold.step);
        if (found == identities.end() || found->second != hold.engine) {
            return Retried::Gone;
        }
        if (inUse.count(hold.step) != 0) {
            return Retried::Busy;
        }
        applied.push_back(event->nTrapType);
        return Retried::Applied;
    }
    // The engine's use lock is let go.
    void release(int engine) {
        {
            std::lock_guard<std::mutex> guard(lock);
            inUse.erase(engine);
        }
        queue.UseReleased();
    }
    std::vector<int> appliedOf(int engine) {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<int> of;
        for (int code : applied) {
            if (code / 1000 == engine) of.push_back(code);
        }
        return of;
    }

    CRemoteTrapQueue& queue;
    std::mutex lock;
    std::map<int, std::shared_ptr<const void>> identities;
    std::set<int> inUse;
    std::vector<int> applied;
    std::function<void()> onSetAside;
    std::atomic<int> workedOut{0};
    std::atomic<int> retried{0};
};

}  // namespace

// Traps of an engine in use wait aside, up to MAX_SET_ASIDE of them (one
// beyond is dropped and counted), and take no place of the queue's own
// bound: another engine's trap is taken and applied meanwhile. While no
// use lock is let go, none is tried again; once the engine's is, they are
// applied in arrival order, each worked out once only.
TEST(RemoteTrapQueue, SetAsideTrapsHaveABoundPerEngineAndWaitForARelease) {
    const long baseline = ListenerTrapEventsAlive();
    CRemoteTrapQueue queue;
    EnginesModel model(queue);
    model.inUse = {1};
    queue.Initialize(&model);
    const int total = static_cast<int>(CRemoteTrapQueue::MAX_SET_ASIDE) + 1;
    for (int i = 0; i < total; ++i) {
        // The queue's own bound holds fresh traps only: wait for room.
        ASSERT_TRUE(gwtest::waitUntil(
            [&] { return queue.GetCount() - queue.GetSetAsideCount() < CRemoteTrapQueue::MAX_QUEUED; },
            std::chrono::seconds(60)));
        ASSERT_EQ(TRUE, queue.Add(makeEvent(1000 + i)));
    }
    ASSERT_TRUE(gwtest::waitUntil([&] { return model.workedOut == total; }, std::chrono::seconds(60)));
    EXPECT_EQ(queue.GetSetAsideCount(), CRemoteTrapQueue::MAX_SET_ASIDE);
    EXPECT_EQ(queue.GetDropCount(), 1u) << "the one beyond the engine's bound";
    for (int i = 0; i < 2 * static_cast<int>(CRemoteTrapQueue::MAX_QUEUED); ++i) {
        ASSERT_TRUE(gwtest::waitUntil(
            [&] { return queue.GetCount() - queue.GetSetAsideCount() < CRemoteTrapQueue::MAX_QUEUED; },
            std::chrono::seconds(60)));
        ASSERT_EQ(TRUE, queue.Add(makeEvent(2000 + i))) << "another engine's trap has its place";
    }
    ASSERT_TRUE(gwtest::waitUntil([&] { return model.appliedOf(2).size() == 2 * CRemoteTrapQueue::MAX_QUEUED; },
                                  std::chrono::seconds(60)));
    EXPECT_EQ(model.retried, 0) << "no use lock let go: nothing tried again";
    EXPECT_EQ(queue.GetDropCount(), 1u);

    model.release(1);
    ASSERT_TRUE(gwtest::waitUntil([&] { return queue.GetCount() == 0; }, std::chrono::seconds(60)));
    const std::vector<int> applied = model.appliedOf(1);
    ASSERT_EQ(applied.size(), CRemoteTrapQueue::MAX_SET_ASIDE);
    for (size_t i = 0; i < applied.size(); ++i) {
        ASSERT_EQ(applied[i], 1000 + static_cast<int>(i));
    }
    EXPECT_EQ(model.workedOut, total + 2 * static_cast<int>(CRemoteTrapQueue::MAX_QUEUED)) << "each trap once";
    queue.Destroy();
    EXPECT_EQ(baseline, ListenerTrapEventsAlive());
}

// A use lock let go between a trap's try and its setting aside is not
// missed: the trap is tried again without a further release.
TEST(RemoteTrapQueue, AReleaseWhileATrapIsSetAsideIsNotMissed) {
    CRemoteTrapQueue queue;
    EnginesModel model(queue);
    model.inUse = {1};
    // The worker lets the engine go just after the model found it in use.
    model.onSetAside = [&] {
        model.inUse.erase(1);
        queue.UseReleased();
    };
    queue.Initialize(&model);
    ASSERT_EQ(TRUE, queue.Add(makeEvent(1001)));
    EXPECT_TRUE(gwtest::waitUntil([&] { return model.appliedOf(1).size() == 1; })) << queue.GetSetAsideCount();
    queue.Destroy();
}

// Set-aside traps are dropped, counted and settled only when their engine
// leaves the model: told by the model (DropSetAside), or found gone when
// tried again.
TEST(RemoteTrapQueue, SetAsideTrapsGoWithTheirEngine) {
    const long baseline = ListenerTrapEventsAlive();
    auto tally = std::make_shared<AlarmTrapTally>();
    const auto waiting = [&tally] {
        const AlarmTrapTally::Mark mark = tally->Take();
        return mark.received - mark.settled;
    };
    CRemoteTrapQueue queue;
    EnginesModel model(queue);
    model.inUse = {1, 2};
    queue.Initialize(&model);
    for (int code : {1001, 1002, 1003, 2001, 2002}) {
        ASSERT_EQ(TRUE, queue.Add(makeEvent(code), CRemoteTrapQueue::Sender::Engine, AlarmTrapTicket(tally)));
    }
    ASSERT_TRUE(gwtest::waitUntil([&] { return queue.GetSetAsideCount() == 5; }));
    EXPECT_EQ(waiting(), 5u);

    const void* first = model.identities[1].get();
    queue.DropSetAside(first);
    EXPECT_EQ(queue.GetSetAsideCount(), 2u);
    EXPECT_EQ(queue.GetDropCount(), 3u);
    EXPECT_EQ(waiting(), 2u);
    EXPECT_FALSE(queue.HasSetAside(first));

    {
        std::lock_guard<std::mutex> guard(model.lock);
        model.identities.erase(2);  // left without a word
    }
    model.release(2);
    EXPECT_TRUE(gwtest::waitUntil([&] { return queue.GetCount() == 0; }));
    EXPECT_EQ(queue.GetDropCount(), 5u);
    EXPECT_EQ(waiting(), 0u);
    EXPECT_TRUE(model.appliedOf(1).empty() && model.appliedOf(2).empty());
    queue.Destroy();
    EXPECT_EQ(baseline, ListenerTrapEventsAlive());
}
