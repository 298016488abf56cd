// A network discovery suspends the polling workers for its scan and resumes
// them afterwards, end to end against the daemon with two scripted peers
// (Net-SNMP's snmpd answering the maker's subtree) polled once a minute:
// whatever a worker was doing when the scan began (waiting for a silent
// peer's answer, polling an answering one, waiting for its next round),
// polling goes on once the scan is over: the other peer is polled again
// within one loop-back delay, and a silent peer once it answers again.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/PeerEngine.h"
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

const std::string kMacA = "00:11:22:33:44:55";
const std::string kMacB = "00:11:22:33:44:66";
const std::string kPeerB = "127.0.0.5";
const std::vector<std::string> kWriter = {"-v2c", "-c", "harborkey"};
const std::string kDiscover = kZw + ".10.1.11";
// One loop-back delay (the peers are polled every minute), and the slack
// a loaded machine needs on top of it.
const std::chrono::seconds kLoopback{60};
const std::chrono::seconds kSlack{30};

std::string deviceStatus(int d) { return kZw + ".10.2.2.1.25." + std::to_string(d); }

// A peer's objects: one device, its standing alarm 5 of code 4, and alarm
// 20 of code 2, raised when `raised` (its device column names device 1).
std::string objectsOf(const std::string& mac, bool raised) {
    const std::string alarm = kZw + ".100.1.6.2.1.";
    return peertest::peerObjects("12.04.0045") + kZw + ".10.1.2.6.0 string " + mac + "\n" + alarm +
           "1.20 integer 20\n" + alarm + "4.20 string Overload\n" + alarm + "5.20 integer " + (raised ? "1" : "0") +
           "\n" + alarm + "8.20 integer 2\n";
}

// A manager adds a peer as `row` of the remote-engine table, its device 1
// the one whose alarms count.
void addPeer(SandboxedDaemon& daemon, int row, const std::string& address, const std::string& mac) {
    const std::string entry = kZw + ".10.6.2.1";
    const std::string r = "." + std::to_string(row);
    const std::vector<std::vector<std::string>> steps = {
        {entry + ".2" + r, "i", "5"},
        {entry + ".3" + r, "s", address},
        {entry + ".5" + r, "s", "harborkey", entry + ".6" + r, "i", kPeerPort},
        {entry + ".10" + r, "s", mac},
        {entry + ".12" + r, "i", "1"},
        {entry + ".2" + r, "i", "1"},
    };
    for (const auto& step : steps) {
        const CommandResult result = daemon.snmpset(kWriter, step);
        ASSERT_EQ(result.status, 0) << step[0] << "\n" << result.out << result.err;
    }
}

std::string pollsOf(const std::string& address) { return "[CRemoteAgentEntry::Poll] Polling " + address; }

int occurrences(const std::string& text, const std::string& part, size_t from = 0) {
    int count = 0;
    for (size_t at = text.find(part, from); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

class DiscoveryDuringPolls : public ::testing::Test {
protected:
    // The daemon polling every minute, with both peers added and their
    // alarms read (each device in alarm with code 4).
    void SetUp() override {
        ASSERT_TRUE(daemon.openSandbox()) << daemon.diagnostics();
        first = std::make_unique<gwtest::ScriptedPeer>();
        ASSERT_TRUE(first->start(daemon, kPeer, kPeerPort, objectsOf(kMacA, false))) << first->dump();
        ASSERT_TRUE(second.start(daemon, kPeerB, kPeerPort, objectsOf(kMacB, false))) << second.dump();
        ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
        ASSERT_EQ(daemon.snmpset(kWriter, {kZw + ".10.1.13.3.0", "i", "1"}).status, 0);
        ASSERT_NO_FATAL_FAILURE(addPeer(daemon, 1, kPeer, kMacA));
        ASSERT_NO_FATAL_FAILURE(addPeer(daemon, 2, kPeerB, kMacB));
        ASSERT_TRUE(waitForValue(daemon, deviceStatus(1), "4", 60000)) << daemon.log();
        ASSERT_TRUE(waitForValue(daemon, deviceStatus(2), "4", 60000)) << daemon.log();
        // The scan: two addresses where nothing answers.
        ASSERT_EQ(daemon.snmpset(kWriter, {kDiscover + ".1.0", "s", "127.0.0.200-201"}).status, 0);
        ASSERT_EQ(daemon.snmpset(kWriter, {kDiscover + ".3.0", "s", "wicket"}).status, 0);
    }

    // Waits for the next poll of `address` to begin (up to a round).
    void waitForAPollOf(const std::string& address) {
        const int before = occurrences(daemon.log(), pollsOf(address));
        ASSERT_TRUE(gwtest::waitUntil([&] { return occurrences(daemon.log(), pollsOf(address)) > before; },
                                      kLoopback + kSlack, std::chrono::milliseconds(20)))
            << daemon.log();
    }

    // Starts a discovery and waits until it has completed and resumed the
    // workers: the log's length at that point.
    size_t discover() {
        const std::string complete = "Autodiscovery of remote devices complete";
        const std::string resumed = "] Resumed remote agent thread";
        const int completeBefore = occurrences(daemon.log(), complete);
        const int resumedBefore = occurrences(daemon.log(), resumed);
        EXPECT_EQ(daemon.snmpset(kWriter, {kDiscover + ".4.0", "i", "1"}).status, 0);
        EXPECT_TRUE(gwtest::waitUntil(
            [&] {
                const std::string log = daemon.log();
                return occurrences(log, complete) > completeBefore && occurrences(log, resumed) > resumedBefore;
            },
            std::chrono::seconds(120), std::chrono::milliseconds(20)))
            << daemon.log();
        const std::string log = daemon.log();
        return log.rfind(resumed);
    }

    // A poll of `address` logged after `from` within one loop-back delay.
    bool polledAfter(const std::string& address, size_t from) {
        return gwtest::waitUntil([&] { return occurrences(daemon.log(), pollsOf(address), from) > 0; },
                                 kLoopback + kSlack, std::chrono::milliseconds(100));
    }

    SandboxedDaemon daemon;
    std::unique_ptr<gwtest::ScriptedPeer> first;
    gwtest::ScriptedPeer second;
};

// Started while the worker waits for the silent first peer's answer.
TEST_F(DiscoveryDuringPolls, StartedWhileAPollWaitsOnASilentPeer) {
    first->stop();
    ASSERT_NO_FATAL_FAILURE(waitForAPollOf(kPeer));
    const size_t done = discover();
    EXPECT_TRUE(polledAfter(kPeerB, done)) << daemon.log().substr(done);
    // The first peer answers again, with alarm 20 raised: a poll of it
    // reads it (its device is whichever of the two rows shows it).
    first = std::make_unique<gwtest::ScriptedPeer>();
    ASSERT_TRUE(first->start(daemon, kPeer, kPeerPort, objectsOf(kMacA, true))) << first->dump();
    EXPECT_TRUE(gwtest::waitUntil(
        [&] { return value(daemon, deviceStatus(1)) == "2" || value(daemon, deviceStatus(2)) == "2"; },
        2 * kLoopback + kSlack, std::chrono::milliseconds(200)))
        << daemon.log().substr(done);
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}

// Started while the answering first peer is polled, and again between
// rounds: both peers are polled again each time.
TEST_F(DiscoveryDuringPolls, StartedWhileBothPeersAnswer) {
    ASSERT_NO_FATAL_FAILURE(waitForAPollOf(kPeer));
    size_t done = discover();
    EXPECT_TRUE(polledAfter(kPeerB, done)) << daemon.log().substr(done);
    EXPECT_TRUE(polledAfter(kPeer, done)) << daemon.log().substr(done);
    ASSERT_NO_FATAL_FAILURE(waitForAPollOf(kPeerB));
    done = discover();
    EXPECT_TRUE(polledAfter(kPeer, done)) << daemon.log().substr(done);
    EXPECT_TRUE(polledAfter(kPeerB, done)) << daemon.log().substr(done);
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}

}  // namespace
