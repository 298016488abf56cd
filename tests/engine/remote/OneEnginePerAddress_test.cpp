// One engine is one MAC address at one address, end to end, against the
// daemon and two scripted peers: a manager's move, a row's SET and a trap's
// claim that would put two engines at one address or give two one MAC
// address are refused or not followed, each peer's traps land on its own
// device, and a start after a stop or a crash keeps every change answered
// while a removal was under way, and tells the removed engine from a new
// one at its address.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/remote/EngineIdentity.h"
#include "engine/remote/StoredEngines.h"
#include "support/PeerEngine.h"
#include "support/SandboxedDaemon.h"
#include "support/ScriptedPeer.h"
#include "support/SnmpTools.h"
#include "support/WaitUntil.h"

namespace {

using peertest::announce;

using gwtest::CommandResult;
using gwtest::SandboxedDaemon;
using peertest::kPeer;
using peertest::kPeerPort;
using peertest::kZw;
using peertest::value;
using peertest::waitForValue;
using peertest::kDirtyMarks;
using peertest::kNumDevices;
using peertest::kNumRemote;

const std::string kSecond = "127.0.0.3";
const std::string kMacA = "00:11:22:33:44:55";
const std::string kMacB = "00:11:22:33:44:66";
const std::string kMacC = "00:11:22:33:44:77";
const std::vector<std::string> kWriter = {"-v2c", "-c", "harborkey", "-t", "10", "-r", "0"};
const std::string kRemoteMacAddress = kZw + ".10.1.13.5.0";
const std::string kStarted = "Event: Gridwarden Agent started";

std::string remote(int column, int row) { return kZw + ".10.6.2.1." + std::to_string(column) + "." + std::to_string(row); }
// The mirrored device d's status: its lowest alarm code.
std::string deviceStatus(int d) { return kZw + ".10.2.2.1.25." + std::to_string(d); }
std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// A peer's objects: one device (at `location`) with alarm 5 of code 4 in
// its alarm table, alarm 20 "Overload" of code 2 not raised, and the MAC
// address the peer gives for itself.
std::string objectsOf(const std::string& mac, const std::string& location = "Rack 2") {
    std::string objects = peertest::peerObjects("12.04.0045");
    const std::string rack = "string Rack 2";
    objects.replace(objects.find(rack), rack.size(), "string " + location);
    const std::string alarm = kZw + ".100.1.6.2.1.";
    return objects + kZw + ".10.1.2.6.0 string " + mac + "\n" + alarm + "1.20 integer 20\n" + alarm +
           "4.20 string Overload\n" + alarm + "5.20 integer 0\n" + alarm + "8.20 integer 2\n";
}

// How the daemon answered a SET.
enum class Answer { NoError, CommitFailed, WrongValue, Other };

Answer answerOf(const CommandResult& result) {
    const std::string text = result.out + result.err;
    if (result.status == 0) {
        return Answer::NoError;
    }
    if (text.find("commitFailed") != std::string::npos) {
        return Answer::CommitFailed;
    }
    return text.find("wrongValue") != std::string::npos ? Answer::WrongValue : Answer::Other;
}

Answer set(SandboxedDaemon& daemon, const std::vector<std::string>& args, const std::string& from = "") {
    std::vector<std::string> options = kWriter;
    if (!from.empty()) {
        options.push_back("--clientaddr=" + from);
    }
    return answerOf(daemon.snmpset(options, args));
}

// Row `row` made, filled in and activated, one request each.
std::vector<std::vector<std::string>> engineRow(int row, const std::string& address, const std::string& port,
                                                const std::string& mac) {
    return {{remote(2, row), "i", "5"},
            {remote(3, row), "s", address, remote(5, row), "s", "harborkey", remote(6, row), "i", port,
             remote(10, row), "s", mac, remote(12, row), "i", "1"},
            {remote(2, row), "i", "1"}};
}

// The rows' addresses and MAC addresses: no two rows hold one address or
// one MAC address.
void expectRowsApart(SandboxedDaemon& daemon) {
    const int rows = std::atoi(value(daemon, kNumRemote).c_str());
    std::vector<std::string> addresses;
    std::vector<std::string> macs;
    for (int row = 1; row <= rows; ++row) {
        const std::string address = value(daemon, remote(3, row));
        const std::string mac = value(daemon, remote(10, row));
        if (address != "\"\"") {
            EXPECT_EQ(std::count(addresses.begin(), addresses.end(), address), 0) << "row " << row << " " << address;
            addresses.push_back(address);
        }
        const std::string text = mac.size() >= 2 ? mac.substr(1, mac.size() - 2) : mac;
        for (const std::string& other : macs) {
            EXPECT_FALSE(EngineIdentity::SameMac(text.c_str(), other.c_str())) << "row " << row << " " << mac;
        }
        macs.push_back(text);
    }
}

int occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

std::string pollsOf(const std::string& address) { return "[CRemoteAgentEntry::Poll] Polling " + address; }

// A peer's alarm trap: alarm `id` of its device 1 with `code`.
CommandResult raiseAlarm(SandboxedDaemon& daemon, const std::string& from, int id, int code) {
    const std::string row = kZw + ".100.1.6.2.1.";
    const std::string index = "." + std::to_string(id);
    return daemon.exec({"snmptrap", "-v2c", "-c", "wicket", "--clientaddr=" + from, "127.0.0.1:162", "",
                        kZw + ".100.2.0.3", row + "1" + index, "i", std::to_string(id), row + "2" + index, "i", "0",
                        row + "4" + index, "s", "Overload", row + "5" + index, "i", "1", row + "6" + index, "i", "0",
                        row + "7" + index, "i", "0", row + "8" + index, "i", std::to_string(code)});
}

// The daemon polling every minute, peer 1 (kPeer, MAC A) as row 1 and
// peer 2 (kSecond, MAC B as its row says, answering with secondMac) as row
// 2, both devices in alarm with code 4. beforeSecond runs once row 2 is
// made, before it is filled in.
void startWithTwoPeers(SandboxedDaemon& daemon, gwtest::ScriptedPeer& first, gwtest::ScriptedPeer& second,
                       const std::string& secondMac, const std::function<void()>& beforeSecond = nullptr,
                       int* firstDevice = nullptr, int* secondDevice = nullptr) {
    ASSERT_TRUE(daemon.openSandbox()) << daemon.diagnostics();
    ASSERT_TRUE(first.start(daemon, kPeer, kPeerPort, objectsOf(kMacA))) << first.dump();
    ASSERT_TRUE(second.start(daemon, kSecond, kPeerPort, objectsOf(secondMac))) << second.dump();
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    ASSERT_TRUE(daemon.waitForLog(kStarted, 30000)) << daemon.log();
    ASSERT_EQ(set(daemon, {kZw + ".10.1.13.3.0", "i", "1"}), Answer::NoError);
    for (const auto& step : engineRow(1, kPeer, kPeerPort, kMacA)) {
        ASSERT_EQ(set(daemon, step), Answer::NoError) << step[0];
    }
    const std::vector<std::vector<std::string>> steps = engineRow(2, kSecond, kPeerPort, kMacB);
    ASSERT_EQ(set(daemon, steps[0]), Answer::NoError);
    if (beforeSecond) {
        beforeSecond();
    }
    for (size_t i = 1; i < steps.size(); ++i) {
        ASSERT_EQ(set(daemon, steps[i]), Answer::NoError) << steps[i][0];
    }
    ASSERT_TRUE(waitForValue(daemon, deviceStatus(1), "4", 90000)) << daemon.log();
    ASSERT_TRUE(waitForValue(daemon, deviceStatus(2), "4", 90000)) << daemon.log();
    // The devices are numbered as their engines were collected: each
    // peer's is told by its name ("Device 1@address").
    for (int d = 1; d <= 2; ++d) {
        const std::string name = value(daemon, kZw + ".10.2.2.1.10." + std::to_string(d));
        int* device = name.find("@" + kPeer + "\"") != std::string::npos     ? firstDevice
                      : name.find("@" + kSecond + "\"") != std::string::npos ? secondDevice
                                                                             : nullptr;
        ASSERT_TRUE(device != nullptr || firstDevice == nullptr) << name;
        if (device != nullptr) {
            *device = d;
        }
    }
}

struct RefusedSet {
    const char* what;
    std::vector<std::string> args;
    std::string from;  // the manager's address ("" for the default)
    Answer answer;
};

// Each SET is answered as the case says and changes none of the cells.
void expectRefused(SandboxedDaemon& daemon, const std::vector<RefusedSet>& cases,
                   const std::vector<std::string>& cells) {
    const auto valuesOf = [&] {
        std::vector<std::string> values;
        for (const std::string& cell : cells) values.push_back(value(daemon, cell));
        return values;
    };
    const std::vector<std::string> before = valuesOf();
    for (const RefusedSet& c : cases) {
        EXPECT_EQ(set(daemon, c.args, c.from), c.answer) << c.what;
        EXPECT_EQ(valuesOf(), before) << c.what;
        expectRowsApart(daemon);
    }
}

// Moves onto another engine's address, row SETs that would share an
// address or a MAC address, SETs of an engine's own address, port and MAC
// address, and moves with texts that merely begin with a MAC address: each
// is refused and changes no row; the exact MAC address moves the engine.
// Peer 2's alarm trap then lands on its own device, and peer 1's alarm
// survives the next polls of both.
TEST(OneEnginePerAddress, SetsThatWouldShareAnAddressOrAMacAreRefused) {
    SandboxedDaemon daemon;
    gwtest::ScriptedPeer first;
    gwtest::ScriptedPeer second;
    int own1 = 0;
    int own2 = 0;
    // Row 2, made and not filled in yet, has no engine: it takes no
    // address and no MAC address of row 1.
    ASSERT_NO_FATAL_FAILURE(startWithTwoPeers(daemon, first, second, kMacB, [&] {
        expectRefused(daemon,
                      {{"row 2's address to peer 1's", {remote(3, 2), "s", kPeer}, "", Answer::CommitFailed},
                       {"row 2's MAC address to peer 1's, in one-digit groups",
                        {remote(10, 2), "s", "0:11:22:33:44:55"}, "", Answer::CommitFailed}},
                      {remote(3, 1), remote(10, 1), remote(3, 2), remote(10, 2)});
    }, &own1, &own2));
    ASSERT_TRUE(own1 != 0 && own2 != 0) << daemon.log();
    expectRefused(
        daemon,
        {
            {"a move onto peer 2's address", {kRemoteMacAddress, "s", kMacA}, kSecond, Answer::CommitFailed},
            {"row 1's address to peer 2's", {remote(3, 1), "s", kSecond}, "", Answer::CommitFailed},
            {"row 1's address to a free one", {remote(3, 1), "s", "127.0.0.5"}, "", Answer::CommitFailed},
            {"row 1's port", {remote(6, 1), "i", "1162"}, "", Answer::CommitFailed},
            {"row 1's MAC address to peer 2's", {remote(10, 1), "s", kMacB}, "", Answer::CommitFailed},
            {"row 1's MAC address to a free one", {remote(10, 1), "s", kMacC}, "", Answer::CommitFailed},
            {"a move with a longer last group", {kRemoteMacAddress, "s", kMacA + "1"}, "127.0.0.4",
             Answer::WrongValue},
            {"a move with a letter after", {kRemoteMacAddress, "s", kMacA + "x"}, "127.0.0.4", Answer::WrongValue},
            {"a move with words after", {kRemoteMacAddress, "s", kMacA + " junk"}, "127.0.0.4",
             Answer::WrongValue},
            {"a move with a seventh group", {kRemoteMacAddress, "s", kMacA + ":ff"}, "127.0.0.4",
             Answer::WrongValue},
        },
        {remote(3, 1), remote(6, 1), remote(10, 1), remote(3, 2), remote(10, 2)});
    // The remote data file keeps the rows' addresses too.
    const auto stored = remotetest::storedEngines(daemon);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].first, kPeer);
    EXPECT_EQ(stored[1].first, kSecond);
    // The exact MAC address moves peer 1's engine (and back again).
    EXPECT_EQ(set(daemon, {kRemoteMacAddress, "s", kMacA}, "127.0.0.4"), Answer::NoError);
    EXPECT_EQ(value(daemon, remote(3, 1)), quoted("127.0.0.4"));
    EXPECT_EQ(set(daemon, {kRemoteMacAddress, "s", kMacA}, kPeer), Answer::NoError);
    EXPECT_EQ(value(daemon, remote(3, 1)), quoted(kPeer));
    expectRowsApart(daemon);

    // Peer 2 raises alarm 20 (code 2): in its table, and by its trap.
    const int polls1 = occurrences(daemon.log(), pollsOf(kPeer));
    const int polls2 = occurrences(daemon.log(), pollsOf(kSecond));
    ASSERT_EQ(daemon.snmpset(kWriter, {kZw + ".100.1.6.2.1.5.20", "i", "1"}, kSecond + ":" + kPeerPort).status, 0);
    ASSERT_EQ(raiseAlarm(daemon, kSecond, 20, 2).status, 0);
    EXPECT_TRUE(waitForValue(daemon, deviceStatus(own2), "2", 60000)) << daemon.log();
    EXPECT_EQ(value(daemon, deviceStatus(own1)), "4");
    // The next poll of each keeps both devices' alarms.
    ASSERT_TRUE(gwtest::waitUntil(
        [&] {
            const std::string log = daemon.log();
            return occurrences(log, pollsOf(kPeer)) > polls1 + 1 &&
                   occurrences(log, pollsOf(kSecond)) > polls2 + 1;
        },
        std::chrono::seconds(240), std::chrono::milliseconds(200)))
        << daemon.log();
    EXPECT_EQ(value(daemon, deviceStatus(own1)), "4");
    EXPECT_EQ(value(daemon, deviceStatus(own2)), "2");
    EXPECT_EQ(daemon.log().find("was cleared unnoticed"), std::string::npos) << daemon.log();
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}

// Peer 2, at its own address, answers with peer 1's MAC address and
// announces itself so (misconfigured or hostile): the daemon checks the
// claim and finds it confirmed, but moves no engine onto peer 2's address;
// peer 2's alarm trap still lands on peer 2's device.
TEST(OneEnginePerAddress, AClaimOntoAnotherEnginesAddressIsNotFollowed) {
    SandboxedDaemon daemon;
    gwtest::ScriptedPeer first;
    gwtest::ScriptedPeer second;
    int own1 = 0;
    int own2 = 0;
    ASSERT_NO_FATAL_FAILURE(startWithTwoPeers(daemon, first, second, kMacA, nullptr, &own1, &own2));
    ASSERT_TRUE(own1 != 0 && own2 != 0) << daemon.log();
    const std::string refused = "is not moved to " + kSecond;
    ASSERT_TRUE(gwtest::waitUntil(
        [&] {
            announce(daemon, kSecond, kMacA);
            return daemon.waitForLog(refused, 1000);
        },
        std::chrono::seconds(90), std::chrono::milliseconds(1)))
        << daemon.log();
    EXPECT_NE(daemon.log().find("[WARNING] [CRemoteAgent::Relocate] The remote agent " + kPeer), std::string::npos)
        << daemon.log();
    EXPECT_EQ(value(daemon, remote(3, 1)), quoted(kPeer));
    EXPECT_EQ(value(daemon, remote(3, 2)), quoted(kSecond));
    expectRowsApart(daemon);
    ASSERT_EQ(daemon.snmpset(kWriter, {kZw + ".100.1.6.2.1.5.20", "i", "1"}, kSecond + ":" + kPeerPort).status, 0);
    ASSERT_EQ(raiseAlarm(daemon, kSecond, 20, 2).status, 0);
    EXPECT_TRUE(waitForValue(daemon, deviceStatus(own2), "2", 60000)) << daemon.log();
    EXPECT_EQ(value(daemon, deviceStatus(own1)), "4");
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}

// Peer 2 falls silent and its row is destroyed during its poll (answered):
// its engine is on its way out. Meanwhile row 1's address SET and a new
// row at peer 2's address (another peer, another port and MAC address) are
// refused. Stopped in order or killed, the next start finishes the
// removal and keeps row 1 as it was; the new peer, added then, mirrors its
// own device and none of the old peer's.
TEST(OneEnginePerAddress, ANewEngineAtTheAddressOfOneOnItsWayOutWaitsForItsRemoval) {
    struct StopCase {
        const char* what;
        int signal;
    };
    const StopCase stops[] = {{"stopped in order", SIGTERM}, {"killed", SIGKILL}};
    for (const StopCase& c : stops) {
        SCOPED_TRACE(c.what);
        SandboxedDaemon daemon;
        gwtest::ScriptedPeer first;
        auto second = std::make_unique<gwtest::ScriptedPeer>();
        ASSERT_NO_FATAL_FAILURE(startWithTwoPeers(daemon, first, *second, kMacB));
        ASSERT_TRUE(waitForValue(daemon, kDirtyMarks, "0", 60000)) << daemon.log();
        // Silent after a restart, peer 2's first poll holds the worker.
        EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
        second.reset();
        ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
        ASSERT_TRUE(daemon.waitForLog(pollsOf(kSecond), 60000)) << daemon.log();

        EXPECT_EQ(set(daemon, {remote(2, 2), "i", "6"}), Answer::NoError);
        EXPECT_EQ(value(daemon, kNumRemote), "1");
        EXPECT_EQ(set(daemon, {remote(3, 1), "s", "127.0.0.4"}), Answer::CommitFailed);
        EXPECT_EQ(set(daemon, {remote(2, 2), "i", "5"}), Answer::NoError);
        const std::vector<std::vector<std::string>> newRow = engineRow(2, kSecond, "1162", kMacC);
        EXPECT_EQ(set(daemon, newRow[1]), Answer::CommitFailed);
        EXPECT_EQ(value(daemon, remote(3, 1)), quoted(kPeer));
        EXPECT_EQ(value(daemon, remote(3, 2)), quoted(""));
        expectRowsApart(daemon);
        EXPECT_EQ(daemon.stop(c.signal), c.signal == SIGKILL ? 128 + SIGKILL : 0) << daemon.diagnostics();

        ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
        ASSERT_TRUE(daemon.waitForLog(kStarted, 30000)) << daemon.log();
        EXPECT_EQ(value(daemon, kNumRemote), "1") << daemon.log();
        EXPECT_EQ(value(daemon, remote(3, 1)), quoted(kPeer));
        EXPECT_EQ(value(daemon, kNumDevices), "1");
        EXPECT_NE(daemon.log().find("An interrupted change of the remote engines is finished (1 removed"),
                  std::string::npos)
            << daemon.log();

        // The new peer, added now, mirrors its own device.
        gwtest::ScriptedPeer third;
        ASSERT_TRUE(third.start(daemon, kSecond, "1162", objectsOf(kMacC, "Rack 7"))) << third.dump();
        for (const auto& step : newRow) {
            EXPECT_EQ(set(daemon, step), Answer::NoError) << step[0];
        }
        EXPECT_TRUE(waitForValue(daemon, kNumDevices, "2", 120000)) << daemon.log();
        const auto locations = [&] {
            return daemon.snmpwalk({"-v2c", "-c", "wicket", "-Oqv"}, {kZw + ".10.2.2.1.12"}).out;
        };
        EXPECT_TRUE(gwtest::waitUntil([&] { return locations().find("Rack 7") != std::string::npos; },
                                      std::chrono::seconds(120), std::chrono::milliseconds(500)))
            << locations() << daemon.log();
        EXPECT_EQ(occurrences(locations(), "Rack 2"), 1) << locations();
        expectRowsApart(daemon);
        EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
    }
}

}  // namespace
