// The daemon on a console file of 40,000 records, as new managers with
// only the read community leave them, end to end: it answers and acts on a
// peer's alarm within seconds of its start, and under a flood of new
// managers it serves a known manager and the new ones as well as a fresh
// daemon does beside it on the same machine at the same time.
//
// The file is written in the daemon's own format by gw-console-file.py
// (records of managers 10.0.0.1 on, none of them active).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/remote/PeerTrapsSupport.h"
#include "support/Process.h"
#include "support/SandboxedDaemon.h"
#include "support/ScriptedPeer.h"
#include "support/WaitUntil.h"

namespace {

using gwtest::CommandResult;
using gwtest::SandboxedDaemon;
using namespace peertest;
using Clock = std::chrono::steady_clock;

const int kStoredConsoles = 40000;
const std::string kConsoleFile = "/var/zelvoware/gridwarden/data/gwcnsext.dat";
const std::string kSysDescr = ".1.3.6.1.2.1.1.1.0";
// An engine property: the engine's version.
const std::string kEngineVersion = "." + kZw + ".10.1.2.3.0";

long msSince(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Replaces the daemon's console file (the daemon stopped) with one of
// `count` records.
void writeConsoleFile(SandboxedDaemon& daemon, int count) {
    const CommandResult wrote = daemon.exec({"python3", gwtest::supportDir() + "/gw-console-file.py", "--count",
                                             std::to_string(count), "--out", kConsoleFile},
                                            120000);
    ASSERT_EQ(wrote.status, 0) << wrote.out << wrote.err;
}

// The peer raises its alarm 101 ("On Battery", code 3) for device 1: in
// its alarm table, then by its trap; as a shell command for the sandbox.
std::string raiseAlarmCommand() {
    std::string trap = "snmptrap -v2c -c wicket --clientaddr=" + kPeer + " 127.0.0.1:162 '' ." + kZw +
                       ".100.2.0.3";
    const std::vector<std::pair<int, std::string>> cells = {{1, "i 101"}, {2, "i 0"}, {4, "s 'On Battery'"},
                                                            {5, "i 1"},   {6, "i 0"}, {7, "i 0"},
                                                            {8, "i 3"}};
    for (const auto& cell : cells) {
        trap += " ." + alarmCell(cell.first, 101) + " " + cell.second;
    }
    return "snmpset -v2c -c harborkey " + kPeer + ":" + kPeerPort + " ." + alarmCell(5, 101) + " i 1 >/dev/null && " +
           trap;
}

// 40,000 stored consoles: the first answer within 10 s of the start, and
// a peer's alarm trap sent 2 s into the start acted on within 10 s of it.
TEST(ManyConsoleRecords, TheDaemonAnswersAndFollowsAPeersAlarmSoonAfterItsStart) {
    SandboxedDaemon daemon;
    gwtest::ScriptedPeer peer;
    ASSERT_TRUE(daemon.openSandbox()) << daemon.diagnostics();
    ASSERT_TRUE(peer.start(daemon, kPeer, kPeerPort, peerObjects())) << peer.dump();
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    // Polled every 10 minutes: what the alarm does here, its trap does.
    ASSERT_EQ(daemon.snmpset(kWriter, {"." + kZw + ".10.1.13.3.0", "i", "10"}).status, 0);
    ASSERT_NO_FATAL_FAILURE(addPeer(daemon));
    ASSERT_TRUE(becomes(daemon, kDeviceStatus, "9", std::chrono::seconds(60)))
        << valueOf(daemon, kDeviceStatus) << daemon.log();
    ASSERT_EQ(daemon.stop(), 0) << daemon.diagnostics();
    ASSERT_NO_FATAL_FAILURE(writeConsoleFile(daemon, kStoredConsoles));

    std::unique_ptr<gwtest::Process> alarm =
        daemon.spawn({"sh", "-c", "sleep 2; " + raiseAlarmCommand()});
    ASSERT_TRUE(alarm != nullptr);
    const Clock::time_point started = Clock::now();
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    const long firstAnswerMs = msSince(started);
    const bool followed = becomes(daemon, kDeviceStatus, "3", std::chrono::seconds(60));
    const long alarmMs = msSince(started);
    ASSERT_TRUE(alarm->waitExit(30000));
    EXPECT_EQ(alarm->exitStatus(), 0) << alarm->out() << alarm->err();
    std::cout << "[ start    ] " << kStoredConsoles << " stored consoles: first answer after " << firstAnswerMs
              << " ms, the peer's alarm followed after " << alarmMs << " ms" << std::endl;
    EXPECT_LE(firstAnswerMs, 10000);
    ASSERT_TRUE(followed) << valueOf(daemon, kDeviceStatus) << daemon.log();
    EXPECT_LE(alarmMs, 10000);
    // Every stored console was loaded.
    EXPECT_NE(daemon.log().find("Initializing console at 10.0.156.64\n"), std::string::npos);
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}

// What one daemon's managers saw during the flood.
struct FloodResult {
    int known = 0;       // the known manager's GETs
    int lost = 0;        // ... left unanswered (3 s time-out, one retry)
    int newManagers = 0;
    int within = 0;      // new managers answered within 5 s
    std::string sender;  // the new managers' sender's report
};

// New managers at `rate` a second for `seconds` s, each GET sent once and
// its answer counted when it comes within 5 s, while a known manager GETs
// sysDescr and an engine property every 0.5 s.
FloodResult flood(SandboxedDaemon& daemon, int rate, int seconds) {
    FloodResult result;
    result.newManagers = rate * seconds;
    std::unique_ptr<gwtest::Process> sender =
        daemon.spawn({"python3", gwtest::supportDir() + "/gw-new-managers.py", "--count",
                      std::to_string(result.newManagers), "--rate", std::to_string(rate), "--timeout", "5",
                      "--retries", "0", "--within", "5", "--target", daemon.agentAddress()});
    if (sender == nullptr) {
        return result;
    }
    while (sender->running()) {
        const Clock::time_point next = Clock::now() + std::chrono::milliseconds(500);
        const CommandResult got =
            daemon.snmpget({"-v2c", "-c", "wicket", "-t", "3", "-r", "1"}, {kSysDescr, kEngineVersion});
        ++result.known;
        if (got.status != 0) {
            ++result.lost;
        }
        std::this_thread::sleep_until(next);
    }
    sender->waitExit(60000);
    result.sender = sender->out();
    const size_t at = result.sender.find("within 5.0 s: ");
    result.within = at != std::string::npos ? std::atoi(result.sender.c_str() + at + 14) : 0;
    return result;
}

// 200 new managers a second for 60 s against a daemon holding 40,000
// consoles and, at the same time on the same machine, against a fresh
// one: the known manager loses no more GETs, and nearly as many new
// managers are answered within 5 s.
TEST(ManyConsoleRecords, NewManagersAreServedAsByAFreshDaemon) {
    SandboxedDaemon fresh;
    SandboxedDaemon stored;
    ASSERT_TRUE(fresh.openSandbox()) << fresh.diagnostics();
    ASSERT_TRUE(stored.openSandbox()) << stored.diagnostics();
    ASSERT_NO_FATAL_FAILURE(writeConsoleFile(stored, kStoredConsoles));
    ASSERT_TRUE(fresh.start()) << fresh.diagnostics();
    ASSERT_TRUE(stored.start()) << stored.diagnostics();

    const int rate = 200;
    const int seconds = 60;
    FloodResult ofFresh;
    std::thread beside([&] { ofFresh = flood(fresh, rate, seconds); });
    const FloodResult ofStored = flood(stored, rate, seconds);
    beside.join();
    std::cout << "[ flood    ] fresh: known manager lost " << ofFresh.lost << " of " << ofFresh.known << ", "
              << ofFresh.within << " of " << ofFresh.newManagers << " new managers answered within 5 s\n"
              << "[ flood    ] " << kStoredConsoles << " stored: known manager lost " << ofStored.lost << " of "
              << ofStored.known << ", " << ofStored.within << " of " << ofStored.newManagers
              << " new managers answered within 5 s" << std::endl;
    ASSERT_GT(ofFresh.known, seconds) << ofFresh.sender;
    ASSERT_GT(ofStored.known, seconds) << ofStored.sender;
    EXPECT_LE(ofStored.lost, ofFresh.lost) << ofStored.sender << ofFresh.sender;
    EXPECT_GE(ofStored.within, ofFresh.within * 95 / 100) << ofStored.sender << ofFresh.sender;
    EXPECT_GT(ofFresh.within, 0) << ofFresh.sender;
    EXPECT_EQ(fresh.stop(), 0) << fresh.diagnostics();
    EXPECT_EQ(stored.stop(), 0) << stored.diagnostics();
}

}  // namespace
