// The model's polling workers across a suspension (a discovery) and a
// trimming of the pool, with real worker threads and polls that wait like a
// poll of a peer that does not answer: every worker runs again after it is
// resumed, and a trimmed worker's unit is neither cut short nor waited for.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/remote/RemoteAgentTestSupport.h"
#include "engine/remote/SnmpClientSession.h"
#include "engine/server/EngineGlobals.h"
#include "support/LogTestSupport.h"
#include "support/WaitUntil.h"

namespace {

using remotetest::ScriptedRemote;

const char* const MAC_A = "00:11:22:33:44:0a";
const char* const MAC_B = "00:11:22:33:44:0b";

// A model whose polls of the engines named "silent" wait, as a poll of an
// engine that does not answer does, until the test lets them go or the
// worker's exchange is ended; each poll's end is recorded as "<address>
// answered" or "<address> ended".
class WaitingPolls : public ScriptedRemote {
public:
    ~WaitingPolls() override {
        answerAll();
        RemoveAllThreads();
    }
    BOOL PollEntry(CRemoteAgentEntry* entry) override {
        const std::string server = entry->GetServerName();
        std::unique_lock<std::mutex> guard(m_lock);
        m_started.push_back(server);
        m_changed.notify_all();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (std::find(silent.begin(), silent.end(), server) != silent.end() &&
               !SnmpClientSession::ThreadEndRequested() && std::chrono::steady_clock::now() < deadline) {
            m_changed.wait_for(guard, std::chrono::milliseconds(5));
        }
        m_ended.push_back(server + (SnmpClientSession::ThreadEndRequested() ? " ended" : " answered"));
        m_changed.notify_all();
        return 1;
    }
    // Polls of the engine begun so far, and the ends of polls.
    int started(const std::string& server) {
        std::lock_guard<std::mutex> guard(m_lock);
        return static_cast<int>(std::count(m_started.begin(), m_started.end(), server));
    }
    int ended(const std::string& what) {
        std::lock_guard<std::mutex> guard(m_lock);
        return static_cast<int>(std::count(m_ended.begin(), m_ended.end(), what));
    }
    void answerAll() {
        std::lock_guard<std::mutex> guard(m_lock);
        silent.clear();
        m_changed.notify_all();
    }
    // Two engines, collected, polled by the workers from now on.
    void startTwo(unsigned int loopbackMs) {
        SetRemoteScan(1);
        ASSERT_NE(addEngine("127.0.0.21", MAC_A), 0u);
        ASSERT_NE(addEngine("127.0.0.22", MAC_B), 0u);
        OnAgentThread();
        OnAgentThread();
        ASSERT_EQ(GetCollectCount(), 0u);
        SetLoopbackDelayForTest(loopbackMs);
        // As at the end of a discovery: a worker made meanwhile was
        // suspended.
        SetRemoteScan(0);
        ResumeAllThreads();
    }

    std::vector<std::string> silent;  // under m_lock once workers run

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_started;
    std::vector<std::string> m_ended;
};

class RemoteAgentWorkers : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path.empty());
        setPath(g_szRmtFile, dir.file("gwrmtext.dat").c_str());
        setPath(g_szRmtBackup, dir.file("gwrmtext.bak").c_str());
        AppLog::instance()->addAppLogger(&sink);
    }
    void TearDown() override {
        AppLog::instance()->removeAppLogger(&sink);
        setPath(g_szRmtFile, "");
        setPath(g_szRmtBackup, "");
    }

    logtest::TempDir dir;
    logtest::RecordingSink sink;
};

// A discovery suspends the workers while one waits in a poll of a silent
// engine (the suspension ends that poll) and resumes them: the other engine
// is polled next, at once rather than after the hour of the loop-back
// delay, and the silent one not before its next round is due.
TEST_F(RemoteAgentWorkers, AWorkerSuspendedInASilentPollPollsTheNextEngineOnceResumed) {
    WaitingPolls remote;
    remote.silent = {"127.0.0.21"};
    ASSERT_NO_FATAL_FAILURE(remote.startTwo(60 * 60000));
    remote.ManageThreads();
    ASSERT_EQ(remote.GetThreadCount(), 1u);
    ASSERT_TRUE(gwtest::waitUntil([&] { return remote.started("127.0.0.21") == 1; }));

    remote.SuspendAllThreads();
    EXPECT_EQ(remote.ended("127.0.0.21 ended"), 1) << "the suspension ends the waiting poll";
    EXPECT_EQ(remote.started("127.0.0.22"), 0);
    // The discovery's scan takes seconds: the worker has long gone back to
    // its wait by the time it is resumed.
    std::this_thread::sleep_for(std::chrono::milliseconds(4 * CRemoteAgentThread::DEFAULT_DELAY_MS));
    remote.ResumeAllThreads();
    EXPECT_TRUE(gwtest::waitUntil([&] { return remote.ended("127.0.0.22 answered") == 1; }));
    EXPECT_EQ(remote.started("127.0.0.21"), 1) << "the next round is not due";
}

// Suspended and resumed again and again, at any point of the rounds (in a
// poll or between rounds), with both engines answering: the rounds go on
// after every resumption.
TEST_F(RemoteAgentWorkers, RoundsGoOnAfterEverySuspension) {
    WaitingPolls remote;
    ASSERT_NO_FATAL_FAILURE(remote.startTwo(100));
    remote.ManageThreads();
    for (int i = 0; i < 5; ++i) {
        remote.SuspendAllThreads();
        const int before = remote.ended("127.0.0.21 answered") + remote.ended("127.0.0.22 answered");
        remote.ResumeAllThreads();
        EXPECT_TRUE(gwtest::waitUntil([&] {
            return remote.ended("127.0.0.21 answered") + remote.ended("127.0.0.22 answered") >= before + 4;
        })) << "after suspension " << i;
    }
}

// Fewer workers wanted while two of three wait in polls: the trimmed workers
// leave the pool at once, nobody waits for their polls, and no poll is cut
// short: each is answered when its engine answers, and only then does its
// worker end (it is deleted by the next thread management).
TEST_F(RemoteAgentWorkers, ATrimmedWorkersPollRunsToItsEnd) {
    WaitingPolls remote;
    remote.silent = {"127.0.0.21", "127.0.0.22"};
    remote.SetRemoteScan(1);
    ASSERT_NE(remote.addEngine("127.0.0.21", MAC_A), 0u);
    ASSERT_NE(remote.addEngine("127.0.0.22", MAC_B), 0u);
    remote.SetLoopbackDelayForTest(60 * 60000);
    remote.SetRemoteScan(0);
    // Two engines waiting for collection: three workers, which collect
    // both and then poll each (both polls wait).
    remote.ManageThreads();
    ASSERT_EQ(remote.GetThreadCount(), 3u);
    ASSERT_TRUE(gwtest::waitUntil(
        [&] { return remote.started("127.0.0.21") == 1 && remote.started("127.0.0.22") == 1; }));

    // One worker wanted: two go, at least one of them in its poll.
    remote.ManageThreads();
    EXPECT_EQ(remote.GetThreadCount(), 1u);
    EXPECT_EQ(remote.ended("127.0.0.21 ended") + remote.ended("127.0.0.22 ended"), 0)
        << "no poll is ended by the trimming";
    const auto stops = [&] {
        int count = 0;
        for (const std::string& text : sink.texts()) {
            count += text.find("] Stopped remote agent thread") != std::string::npos ? 1 : 0;
        }
        return count;
    };
    EXPECT_EQ(stops(), 0) << "no worker was stopped before its poll was answered";
    remote.answerAll();
    EXPECT_TRUE(gwtest::waitUntil(
        [&] { return remote.ended("127.0.0.21 answered") == 1 && remote.ended("127.0.0.22 answered") == 1; }));
    EXPECT_TRUE(gwtest::waitUntil([&] {
        remote.ManageThreads();
        return stops() == 2;
    })) << "the trimmed workers end and are deleted";
    EXPECT_EQ(remote.GetThreadCount(), 1u);
}

}  // namespace
