// A peer's alarm whose trap never reaches the daemon, end to end: the
// daemon polls the peer once a minute, and every good poll reconciles the
// peer's alarms with its alarm table. So the alarm is acted on (here: its
// event starts the stand-in shutdown) by the poll after it was raised, or
// the one after that when a poll was under way at that moment or met one
// of the peer's own traps. Strangers' alarm-shaped traps, at 100 a second
// from 254 addresses that are no peer's, hold no reconciliation: neither
// plain ones nor ones that claim the peer's MAC address (each such claim
// is checked, and refuted, at most once in a few seconds).
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "engine/remote/PeerTrapsSupport.h"
#include "support/Process.h"
#include "support/ScriptedPeer.h"
#include "support/SandboxedDaemon.h"
#include "support/WaitUntil.h"

namespace {

using namespace peertest;

// The peer's row of an alarm "On Battery" that it raises without a trap.
const int kAlarm = 101;
const std::string kPolled = "[CRemoteAgentEntry::Poll] Polling " + kPeer;
const std::string kAdded = "] CDeviceEntryRemote::AddAlarm " + std::to_string(kAlarm) + " [On Battery]";
const std::string kLoopback = kZw + ".10.1.13.3.0";

enum class Strangers { None, AlarmShaped, AlarmShapedWithPeersMac };

struct Case {
    const char* name;
    const char* id;  // in the test's name
    Strangers strangers;
};
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class PeerAlarmsWithoutTraps : public ::testing::TestWithParam<Case> {};

// Occurrences of `what` in `text` from `from` up to `to`.
size_t count(const std::string& text, const std::string& what, size_t from, size_t to) {
    size_t found = 0;
    for (size_t at = text.find(what, from); at != std::string::npos && at < to; at = text.find(what, at + 1)) {
        ++found;
    }
    return found;
}

TEST_P(PeerAlarmsWithoutTraps, TheNextPollActsOnTheAlarm) {
    const Case c = GetParam();
    SandboxedDaemon daemon;
    gwtest::ScriptedPeer peer;
    ASSERT_NO_FATAL_FAILURE(startWithPeer(daemon, peer));
    ASSERT_EQ(valueOf(daemon, "." + kLoopback), "1") << "polled once a minute";

    std::unique_ptr<gwtest::Process> strangers;
    if (c.strangers != Strangers::None) {
        // 100 a second for at most 400 s, from 127.0.6.1 to 127.0.6.254 in
        // turn, inside the sandbox.
        std::vector<std::string> argv = {"python3", gwtest::supportDir() + "/gw-trap-flood.py", "--alarm-shaped",
                                         "--senders", "254", "--prefix", "127.0.6", "--rate", "100",
                                         "--count", "40000", "--seconds", "400"};
        if (c.strangers == Strangers::AlarmShapedWithPeersMac) {
            argv.insert(argv.end(), {"--claim", kPeerMac});
        }
        strangers = daemon.spawn(argv);
        ASSERT_TRUE(strangers != nullptr);
        // Their traps reach the daemon's model already; claims of the
        // peer's MAC address are checked and refuted.
        const std::string seen = c.strangers == Strangers::AlarmShaped
                                     ? "Trap from 127.0.6."
                                     : "claimed MAC address " + kPeerMac + ", but 127.0.6.";
        ASSERT_TRUE(daemon.waitForLog(seen, 60000)) << daemon.log();
    }

    // Right after a poll (the next is a loop-back delay away, unless
    // something else makes the worker poll sooner), the peer raises its
    // alarm in its alarm table, and sends no trap.
    const size_t pollsBefore = count(daemon.log(), kPolled, 0, std::string::npos);
    ASSERT_TRUE(gwtest::waitUntil([&] { return count(daemon.log(), kPolled, 0, std::string::npos) > pollsBefore; },
                                  std::chrono::seconds(150), std::chrono::milliseconds(100)))
        << daemon.log();
    const size_t raisedAt = daemon.log().size();
    ASSERT_EQ(daemon.snmpset(kWriter, {"." + alarmCell(5, kAlarm), "i", "1"}, kPeer + ":" + kPeerPort).status, 0);
    const auto raised = std::chrono::steady_clock::now();
    // Two polls are two minutes at most; the rest is slack for a loaded
    // machine.
    const bool shutDown = gwtest::waitUntil(
        [&] { return daemon.sandboxFile(kShutdownRecord).find("shutdown invoked") != std::string::npos; },
        std::chrono::seconds(240), std::chrono::milliseconds(200));
    const auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - raised);
    strangers.reset();
    EXPECT_TRUE(shutDown) << daemon.log().substr(raisedAt);
    EXPECT_EQ(daemon.stop(SIGTERM, 60000), 0) << daemon.diagnostics();

    const std::string log = daemon.log();
    const size_t addedAt = log.find(kAdded, raisedAt);
    ASSERT_NE(addedAt, std::string::npos) << log.substr(raisedAt);
    // Polls begun since the raise (0: the poll under way at the raise read
    // the alarm).
    const size_t polls = count(log, kPolled, raisedAt, addedAt);
    std::cout << c.name << ": acted on after " << took.count() << " s, by poll " << polls << " begun since the raise"
              << std::endl;
    EXPECT_LE(polls, 2u) << log.substr(raisedAt, addedAt - raisedAt);
    EXPECT_EQ(log.find("CDeviceEntryRemote::AddAlarm 999 "), std::string::npos) << "a stranger's alarm was applied";
}

INSTANTIATE_TEST_SUITE_P(Strangers, PeerAlarmsWithoutTraps,
                         ::testing::Values(Case{"no strangers", "NoStrangers", Strangers::None},
                                           Case{"strangers' alarm traps", "StrangersAlarmTraps", Strangers::AlarmShaped},
                                           Case{"strangers' alarm traps with the peer's MAC address",
                                                "StrangersAlarmTrapsWithThePeersMac",
                                                Strangers::AlarmShapedWithPeersMac}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.id); });

}  // namespace
