// A thread the system cannot create (no memory for its stack, the limit of
// threads or mappings reached) is a failure each caller answers for: the
// thread class's seam makes creation fail, and every part that starts a
// thread says so, keeps nothing that depends on it, and works again once
// threads can be created.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/consoles/ConsoleTestSupport.h"
#include "engine/remote/NetDiscoveryProgress.h"
#include "engine/remote/NetSnmpTestSetup.h"
#include "engine/remote/NetScan.h"
#include "engine/remote/OwedSaves.h"
#include "engine/remote/RemoteAgent.h"
#include "engine/remote/RemoteTrapQueue.h"
#include "engine/remote/SnmpListener.h"
#include "engine/server/AgentTimer.h"
#include "engine/server/NotificationOids.h"
#include "engine/server/SystemQueue.h"
#include "foundation/GridwardenThread.h"
#include "support/LogTestSupport.h"
#include "support/WaitUntil.h"

namespace {

using namespace consoletest;

// While it lives, threads whose name contains its text cannot be created.
class FailingStarts {
public:
    explicit FailingStarts(GridwardenThread::StartFailure failure) {
        GridwardenThread::SetStartFailureForTesting(failure);
    }
    ~FailingStarts() { GridwardenThread::SetStartFailureForTesting(nullptr); }
    FailingStarts(const FailingStarts&) = delete;
    FailingStarts& operator=(const FailingStarts&) = delete;
};

bool anyThread(const char*) { return true; }
bool consoleWatchdog(const char* name) { return std::strstr(name, "ConsoleWatchdog") != nullptr; }
bool remoteWorker(const char* name) { return std::strstr(name, "RemoteAgentThread") != nullptr; }

bool loggedContaining(logtest::RecordingSink& sink, const std::string& text) {
    for (const std::string& line : sink.texts()) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

class ThreadStartFailure : public testing::Test {
protected:
    void SetUp() override { AppLog::instance()->addAppLogger(&sink); }
    void TearDown() override { AppLog::instance()->removeAppLogger(&sink); }
    logtest::RecordingSink sink;
};

// The seam itself: run() answers false, the thread does not run, the
// failure is logged with the thread's name; the next run() starts it.
TEST_F(ThreadStartFailure, RunAnswersFalseAndLogsIt) {
    CAgentTimer timer("FailingTimer");
    {
        FailingStarts failing(anyThread);
        EXPECT_EQ(timer.Initialize(), 0);
        EXPECT_FALSE(timer.isRunning());
    }
    EXPECT_TRUE(loggedContaining(sink, "Thread 'FailingTimer_MUTEX' could not be started"));
    EXPECT_EQ(timer.Initialize(), 1);
    EXPECT_TRUE(timer.isRunning());
    timer.Destroy();
}

// The engine's own threads at start: the timer, the system queue, the
// remote trap queue and the trap listener answer their failure.
TEST_F(ThreadStartFailure, TheEnginesThreadsSayTheyDidNotStart) {
    enginetest::initNetSnmpOnce();
    FailingStarts failing(anyThread);
    CSystemQueue queue;
    EXPECT_EQ(queue.Initialize(), 0);
    EXPECT_FALSE(queue.isRunning());
    CRemoteAgent remote(nullptr);
    CRemoteTrapQueue traps;
    EXPECT_EQ(traps.Initialize(&remote), 0);
    CSnmpListener listener;
    EXPECT_EQ(listener.Subscribe("127.0.0.1", 0), FALSE) << "no listener without its thread";
    EXPECT_EQ(listener.Find(0), nullptr);
    EXPECT_TRUE(loggedContaining(sink, "Thread 'SnmpListenerEntry#_MUTEX_"));
}

// A new console whose watchdog cannot start is kept (and saved) but stays
// inactive: nothing would ever end its activity, so it gets no
// notification. Once the watchdog can start, the manager's next access
// activates it.
TEST_F(ThreadStartFailure, AConsoleWithoutItsWatchdogStaysInactive) {
    ConsoleFiles files;
    TestServer server;
    CConsoles& consoles = server.GetConsoles();
    ASSERT_TRUE(consoles.Initialize());
    const uint32_t manager = ip(192, 168, 7, 1);
    {
        FailingStarts failing(consoleWatchdog);
        ASSERT_NE(consoles.Ping(manager), nullptr);
        EXPECT_EQ(consoles.GetCount(), 1);
        EXPECT_EQ(consoles.GetActiveCount(), 0);
        EXPECT_FALSE(consoles.IsWatchdogRunning());
        CConsoleTable table;
        table.ReadFileBlock(files.file().c_str(), CONSOLE_TABLE_KEY);
        EXPECT_EQ(table.GetCount(), 1) << "saved at once, with no watchdog to save it later";
        consoles.Notify(oid_zwNotifySimpleData, 11, 1002, 0);
        EXPECT_TRUE(loggedContaining(sink, "is not activated: the console watchdog could not be started"));
    }
    ASSERT_NE(consoles.Ping(manager), nullptr);
    EXPECT_EQ(consoles.GetActiveCount(), 1);
    EXPECT_TRUE(consoles.IsWatchdogRunning());
    consoles.Notify(oid_zwNotifySimpleData, 11, 1002, 0);
    ASSERT_TRUE(server.facade->waitForSent(1, 10000));
    EXPECT_EQ(server.facade->sent().size(), 1u) << "nothing went out while the console was inactive";
    consoles.Destroy();
}

// The notification thread: Start answers false, and a notification that
// finds no thread to send it is dropped and counted, not queued for ever.
TEST_F(ThreadStartFailure, ANotificationWithoutItsThreadIsDropped) {
    RecordingFacade facade;
    std::vector<uint32_t> object = {1, 3, 6, 1, 4, 1, 32473, 10, 1, 0};
    int32_t number = 7;
    std::vector<SnmpTrapVarData> vars = {{object.data(), 10, 2, reinterpret_cast<const char*>(&number), 4}};
    std::string community = "public";
    SnmpTrapData trap{};
    trap.engine = "gwagent12";
    trap.version = TRAP_VERSION_V2C;
    trap.community = reinterpret_cast<const unsigned char*>(community.c_str());
    trap.trapoid = oid_zwNotifySimpleData;
    trap.ntrapoid_len = 11;
    trap.agent = "enginehost";
    trap.type = 6;
    trap.specific = 1002;
    trap.pVarData = vars.data();
    trap.nVarCount = 1;
    const auto notification = [&] {
        return std::unique_ptr<ConsoleNotifier::Notification>(new ConsoleNotifier::Notification(
            &facade, trap, std::vector<ConsoleNotifier::Receiver>{{"10.0.0.1", 162}}));
    };
    ConsoleNotifier notifier;
    {
        FailingStarts failing(anyThread);
        EXPECT_FALSE(notifier.Start());
        EXPECT_FALSE(notifier.Enqueue(notification()));
        EXPECT_EQ(notifier.GetDropCount(), 1u);
    }
    EXPECT_TRUE(notifier.Enqueue(notification()));
    EXPECT_TRUE(facade.waitForSent(1, 10000));
    notifier.Stop();
}

// The remote engines' workers: a balancing that cannot start a worker
// keeps none that does not run (and does not spin trying), and an engine
// that no worker could collect is refused by the model, keeping nothing.
TEST_F(ThreadStartFailure, RemoteWorkersThatCannotStartAreNotKept) {
    CRemoteAgent remote(nullptr);
    {
        FailingStarts failing(remoteWorker);
        remote.OweSaves(OwedSaves::REMOTE_FILE, 0);
        remote.ManageThreads();
        EXPECT_EQ(remote.GetThreadCount(), 0u);
        EXPECT_TRUE(loggedContaining(sink, "0 of 1 remote agent threads run"));

        RemoteAgentEntry record{};
        record.header.dwSize = sizeof(record);
        record.header.dwKey = REMOTE_KEY_BASE + 1;
        bool kept = false;
        EXPECT_EQ(remote.Join(&record, 1, [&] { return kept = true; }), CRemoteAgent::JoinResult::Refused);
        EXPECT_FALSE(kept) << "nothing of the engine is saved";
        EXPECT_EQ(remote.GetEntryCount(), 0u);
        EXPECT_EQ(remote.GetThreadCount(), 0u);
        EXPECT_TRUE(loggedContaining(sink, "No remote agent thread could be started"));
    }
    remote.ManageThreads();
    EXPECT_EQ(remote.GetThreadCount(), 1u);
    remote.Destroy();
}

// A discovery none of whose workers can start answers so, and reports the
// error in its progress, rather than completing a scan that did nothing.
TEST_F(ThreadStartFailure, ADiscoveryWithoutWorkersReportsAnError) {
    FailingStarts failing(anyThread);
    CNetScan scan;
    EXPECT_EQ(scan.discoverRemoteDevices("wicket", "127.0.0.5-6", 0), FALSE);
    EXPECT_EQ(NetDiscoveryProgress::instance()->GetStatus(), NETDISCOVERY_GENERICERROR);
    EXPECT_TRUE(loggedContaining(sink, "Autodiscovery worker 1 could not be started"));
}

}  // namespace
