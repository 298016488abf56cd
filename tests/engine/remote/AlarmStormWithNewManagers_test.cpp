// A peer's alarm traps, raising and clearing one alarm again and again,
// while new managers keep arriving (each one's first GET of a console
// object makes it a console), end to end against the daemon: the trap
// queue notifies the consoles under the device list's lock while the
// request thread creates consoles, which need the devices' keys. Neither
// may wait for the other: the agent keeps answering a manager who asks
// every 2 s throughout (no more than kLongestSilence without an answer: a
// hang fails, a loaded machine's slow answer does not), the daemon's
// resident memory stays under kMostRss however many consoles the queued
// notifications name, and the peer's alarm follows its traps to the last.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/PeerEngine.h"
#include "support/Process.h"
#include "support/ProcessStats.h"
#include "support/SandboxedDaemon.h"
#include "support/ScriptedPeer.h"
#include "support/SnmpTools.h"
#include "support/WaitUntil.h"

namespace {

using gwtest::CommandResult;
using gwtest::SandboxedDaemon;
using peertest::kPeer;
using peertest::kPeerPort;
using peertest::kZw;
using peertest::value;
using peertest::waitForValue;
using Clock = std::chrono::steady_clock;

const std::string kMac = "00:11:22:33:44:55";
const std::vector<std::string> kWriter = {"-v2c", "-c", "harborkey"};
const std::string kSysUpTime = ".1.3.6.1.2.1.1.3.0";
// The mirrored device's status: its lowest alarm code (4: the peer's
// standing alarm 5; 2: alarm 20 "Overload" raised too).
const std::string kDeviceStatus = kZw + ".10.2.2.1.25.1";
const int kAlarm = 20;
// The longest the agent may leave the asking manager without an answer
// during the storm.
const std::chrono::seconds kLongestSilence(15);
const long kMostRssKb = 300 * 1024;

// The peer's objects: one device, its standing alarm 5 of code 4, and
// alarm 20 "Overload" of code 2, raised in the peer's table when its
// device column names device 1 (0: not raised).
std::string objectsOf(const std::string& mac) {
    const std::string alarm = kZw + ".100.1.6.2.1.";
    return peertest::peerObjects("12.04.0045") + kZw + ".10.1.2.6.0 string " + mac + "\n" + alarm +
           "1.20 integer 20\n" + alarm + "4.20 string Overload\n" + alarm + "5.20 integer 0\n" + alarm +
           "8.20 integer 2\n";
}

// A manager adds the peer as row 1 of the remote-engine table, its device 1
// the one whose alarms count.
void addPeer(SandboxedDaemon& daemon) {
    const std::string row = kZw + ".10.6.2.1";
    const std::vector<std::vector<std::string>> steps = {
        {row + ".2.1", "i", "5"},
        {row + ".3.1", "s", kPeer},
        {row + ".5.1", "s", "harborkey", row + ".6.1", "i", kPeerPort},
        {row + ".10.1", "s", kMac},
        {row + ".12.1", "i", "1"},
        {row + ".2.1", "i", "1"},
    };
    for (const auto& step : steps) {
        const CommandResult result = daemon.snmpset(kWriter, step);
        ASSERT_EQ(result.status, 0) << step[0] << "\n" << result.out << result.err;
    }
}

// The peer raises (or clears) alarm 20: in its alarm table, then by its
// trap.
void peerAlarm(SandboxedDaemon& daemon, bool raised) {
    const CommandResult table = daemon.snmpset(kWriter, {kZw + ".100.1.6.2.1.5.20", "i", raised ? "1" : "0"},
                                               kPeer + ":" + kPeerPort);
    ASSERT_EQ(table.status, 0) << table.out << table.err;
    const std::string row = kZw + ".100.1.6.2.1.";
    const std::string index = "." + std::to_string(kAlarm);
    const CommandResult trap = daemon.exec(
        {"snmptrap", "-v2c", "-c", "wicket", "--clientaddr=" + kPeer, "127.0.0.1:162", "",
         kZw + (raised ? ".100.2.0.3" : ".100.2.0.4"), row + "1" + index, "i", std::to_string(kAlarm),
         row + "2" + index, "i", "0", row + "4" + index, "s", "Overload", row + "5" + index, "i", "1",
         row + "6" + index, "i", "0", row + "7" + index, "i", "0", row + "8" + index, "i", "2"});
    ASSERT_EQ(trap.status, 0) << trap.out << trap.err;
}

struct Storm {
    const char* name;
    int trapsPerSecond;
    int managersPerSecond;  // 0: as fast as the daemon answers them
    int seconds;
};

class AlarmStormWithNewManagers : public ::testing::TestWithParam<Storm> {};

TEST_P(AlarmStormWithNewManagers, TheAgentAnswersAndTheAlarmFollowsTheLastTrap) {
    const Storm storm = GetParam();
    SandboxedDaemon daemon;
    gwtest::ScriptedPeer peer;
    ASSERT_TRUE(daemon.openSandbox()) << daemon.diagnostics();
    ASSERT_TRUE(peer.start(daemon, kPeer, kPeerPort, objectsOf(kMac))) << peer.dump();
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    // Polled every 10 minutes: what the alarm does in this test, the traps
    // do.
    ASSERT_EQ(daemon.snmpset(kWriter, {kZw + ".10.1.13.3.0", "i", "10"}).status, 0);
    ASSERT_NO_FATAL_FAILURE(addPeer(daemon));
    ASSERT_TRUE(waitForValue(daemon, kDeviceStatus, "4", 60000)) << value(daemon, kDeviceStatus) << daemon.log();

    std::unique_ptr<gwtest::Process> flood = daemon.spawn(
        {"python3", gwtest::supportDir() + "/gw-alarm-storm.py", "--peer", kPeer, "--alarm", std::to_string(kAlarm),
         "--trap-rate", std::to_string(storm.trapsPerSecond), "--manager-rate", std::to_string(storm.managersPerSecond),
         "--agent", daemon.agentAddress(), "--traps", "127.0.0.1:162", "--seconds", std::to_string(storm.seconds)});
    ASSERT_TRUE(flood != nullptr);
    std::unique_ptr<gwtest::Process> answered;
    if (storm.managersPerSecond == 0) {
        // 100,000 of them: each console's own record and entry stay for
        // good, and the bound looked at here is that of the notifications.
        answered = daemon.spawn({"python3", gwtest::supportDir() + "/gw-new-managers.py", "--count", "100000",
                                 "--timeout", "10", "--retries", "0", "--progress", "1000", "--target",
                                 daemon.agentAddress()});
        ASSERT_TRUE(answered != nullptr);
    }
    long mostRssKb = gwtest::rssKbOf(daemon.pid());
    // A manager's GET every 2 s, 3 s time-out and no retry, until the storm
    // has passed; the longest time from one answer (or the storm's start)
    // to the next (or the storm's end) tells whether the agent hung.
    int asked = 0;
    std::vector<int> unanswered;
    Clock::time_point lastAnswer = Clock::now();
    Clock::duration longest = Clock::duration::zero();
    while (flood->running()) {
        const Clock::time_point next = Clock::now() + std::chrono::seconds(2);
        const CommandResult got = daemon.snmpget({"-v2c", "-c", "wicket", "-t", "3", "-r", "0"}, {kSysUpTime});
        if (got.status != 0) {
            unanswered.push_back(asked);
        } else {
            longest = std::max(longest, Clock::now() - lastAnswer);
            lastAnswer = Clock::now();
        }
        ++asked;
        mostRssKb = std::max(mostRssKb, gwtest::rssKbOf(daemon.pid()));
        std::this_thread::sleep_until(next);
    }
    mostRssKb = std::max(mostRssKb, gwtest::rssKbOf(daemon.pid()));
    if (answered != nullptr) {
        answered->signal(SIGTERM);
        answered->waitExit(30000);
        const std::string out = answered->out();
        std::cout << "new managers answered: " << (out.rfind("progress") != std::string::npos ? out.substr(out.rfind("progress")) : out) << std::endl;
    }
    longest = std::max(longest, Clock::now() - lastAnswer);
    const long longestMs = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(longest).count());
    ASSERT_TRUE(flood->waitExit(30000));
    EXPECT_EQ(flood->exitStatus(), 0) << flood->out() << flood->err();
    std::cout << flood->out() << asked << " GETs during the storm, " << unanswered.size()
              << " unanswered, the longest without an answer " << longestMs << " ms, at most " << mostRssKb / 1024
              << " MB resident" << std::endl;
    EXPECT_LT(mostRssKb, kMostRssKb);
    EXPECT_GE(asked, storm.seconds / 5);
    EXPECT_LE(longestMs, static_cast<long>(std::chrono::milliseconds(kLongestSilence).count())) << "GETs unanswered (by number, one every 2 s): "
                                        << ::testing::PrintToString(unanswered) << "\n"
                                        << daemon.log();
    // The storm's last trap cleared the alarm; the traps after it are acted
    // on, each as it comes.
    EXPECT_TRUE(waitForValue(daemon, kDeviceStatus, "4", 60000)) << value(daemon, kDeviceStatus);
    ASSERT_NO_FATAL_FAILURE(peerAlarm(daemon, true));
    EXPECT_TRUE(waitForValue(daemon, kDeviceStatus, "2", 60000)) << value(daemon, kDeviceStatus);
    ASSERT_NO_FATAL_FAILURE(peerAlarm(daemon, false));
    EXPECT_TRUE(waitForValue(daemon, kDeviceStatus, "4", 60000)) << value(daemon, kDeviceStatus);
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}

// 40 traps and 20 new managers a second for two minutes; 400 and 200 for
// one minute; 40 traps a second for two and a half minutes while 100,000
// new managers come as fast as they are answered (tens of thousands of
// active consoles, each notification to all of them).
INSTANTIATE_TEST_SUITE_P(Rates, AlarmStormWithNewManagers,
                         ::testing::Values(Storm{"Steady", 40, 20, 120}, Storm{"Heavy", 400, 200, 60},
                                           Storm{"Answered", 40, 0, 150}),
                         [](const ::testing::TestParamInfo<Storm>& info) { return std::string(info.param.name); });

}  // namespace
