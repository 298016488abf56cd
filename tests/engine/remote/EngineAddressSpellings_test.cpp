// An engine's address is one address however it is spelled, end to end,
// against the daemon and scripted peers: a text the SNMP client reads as a
// numeric IPv4 address ("127.0.0.02", "0x7f.0.0.2", "2130706434",
// "127.0.0.010" for 127.0.0.8) names the engine at that address. A second
// row never becomes an engine beside the first at another spelling of its
// address, no device is mirrored twice, and a peer's traps from its
// address reach its engine however its row was written, without a move.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/remote/StoredEngines.h"
#include "support/PeerEngine.h"
#include "support/SandboxedDaemon.h"
#include "support/ScriptedPeer.h"
#include "support/WaitUntil.h"

namespace {

using peertest::remote;
using peertest::quoted;

using gwtest::CommandResult;
using gwtest::SandboxedDaemon;
using peertest::kDirtyMarks;
using peertest::kNumDevices;
using peertest::kNumRemote;
using peertest::kPeer;
using peertest::kPeerPort;
using peertest::kZw;
using peertest::value;
using peertest::waitForValue;

const std::string kMacA = "00:11:22:33:44:55";
const std::string kMacC = "00:11:22:33:44:77";
const std::string kMacD = "00:11:22:33:44:88";
const std::string kStarted = "Event: Gridwarden Agent started";
const std::string kAdded = "Remote Agent Entry initialized and added to list";
const std::vector<std::string>& kWriter = peertest::kWriterOnce;


// A peer's objects with the MAC address it gives for itself, and alarm 20
// ("Overload", code 2) in its alarm table, not raised.
std::string objectsOf(const std::string& mac) {
    const std::string alarm = kZw + ".100.1.6.2.1.";
    return peertest::peerObjects("12.04.0045") + kZw + ".10.1.2.6.0 string " + mac + "\n" + alarm +
           "1.20 integer 20\n" + alarm + "4.20 string Overload\n" + alarm + "5.20 integer 0\n" + alarm +
           "8.20 integer 2\n";
}

bool setAnswered(SandboxedDaemon& daemon, const std::vector<std::string>& args) {
    return daemon.snmpset(kWriter, args).status == 0;
}

int occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The mirrored devices' names, as a walk prints them.
std::string deviceNames(SandboxedDaemon& daemon) {
    return daemon.snmpwalk({"-v2c", "-c", "wicket", "-Oqv"}, {kZw + ".10.2.2.1.10"}).out;
}

// Row 2, created and not in service, takes an address: answered noError or
// refused.
bool rowTwoTakes(SandboxedDaemon& daemon, const std::string& address) {
    return setAnswered(daemon, {remote(3, 2), "s", address});
}

// Row `row` set to `status` (active or destroy), and the change it makes
// ended with `devices` mirrored devices.
void setStatusAndSettle(SandboxedDaemon& daemon, int row, const char* status, const std::string& devices) {
    ASSERT_TRUE(setAnswered(daemon, {remote(2, row), "i", status})) << daemon.log();
    ASSERT_TRUE(waitForValue(daemon, kNumDevices, devices, 120000)) << daemon.log();
    ASSERT_TRUE(waitForValue(daemon, kDirtyMarks, "0", 60000)) << daemon.log();
}

TEST(EngineAddressSpellings, ASecondRowAtAnotherSpellingOfAnEnginesAddressIsRefused) {
    SandboxedDaemon daemon;
    ASSERT_TRUE(daemon.openSandbox()) << daemon.diagnostics();
    gwtest::ScriptedPeer peerA;
    gwtest::ScriptedPeer peer8;
    gwtest::ScriptedPeer peer10;
    ASSERT_TRUE(peerA.start(daemon, kPeer, kPeerPort, objectsOf(kMacA))) << peerA.dump();
    ASSERT_TRUE(peer8.start(daemon, "127.0.0.8", kPeerPort, objectsOf(kMacC))) << peer8.dump();
    ASSERT_TRUE(peer10.start(daemon, "127.0.0.10", kPeerPort, objectsOf(kMacD))) << peer10.dump();
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    ASSERT_TRUE(daemon.waitForLog(kStarted, 30000)) << daemon.log();
    ASSERT_EQ(peertest::addEngine(daemon, 1, kPeer, kMacA), "");
    ASSERT_TRUE(waitForValue(daemon, kNumDevices, "1", 120000)) << daemon.log();

    // Each spelling of peer A's address, in a createAndGo of its own and as
    // the address of a row made and not in service: refused, and nothing
    // of an engine is made.
    for (const char* spelling : {"127.0.0.02", "127.000.000.002", "0x7f.0.0.2", "2130706434"}) {
        SCOPED_TRACE(spelling);
        EXPECT_FALSE(setAnswered(daemon, {remote(2, 2), "i", "4", remote(3, 2), "s", spelling, remote(5, 2), "s",
                                          "harborkey", remote(6, 2), "i", kPeerPort, remote(10, 2), "s", kMacC}));
        EXPECT_EQ(value(daemon, kNumRemote), "1");
        ASSERT_TRUE(setAnswered(daemon, {remote(2, 2), "i", "5"}));
        EXPECT_FALSE(rowTwoTakes(daemon, spelling));
        EXPECT_EQ(value(daemon, remote(3, 2)), quoted(""));
        ASSERT_TRUE(setAnswered(daemon, {remote(2, 2), "i", "6"}));
        EXPECT_EQ(value(daemon, kNumRemote), "1");
    }
    EXPECT_EQ(occurrences(daemon.log(), kAdded), 1) << daemon.log();
    EXPECT_EQ(value(daemon, kNumDevices), "1");
    EXPECT_EQ(occurrences(deviceNames(daemon), "@"), 1) << deviceNames(daemon);
    const auto stored = remotetest::storedRecords(daemon);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].address, kPeer);

    // "127.0.0.010" is 127.0.0.8 (octal): it clashes with an engine at
    // 127.0.0.8, not with one at 127.0.0.10. Engines: A (row 1) and, from
    // a row written "127.0.0.10", the peer there.
    ASSERT_TRUE(setAnswered(daemon, {remote(2, 2), "i", "5"}));
    ASSERT_TRUE(setAnswered(daemon, {remote(3, 2), "s", "127.0.0.10", remote(5, 2), "s", "harborkey", remote(6, 2),
                                     "i", kPeerPort, remote(10, 2), "s", kMacD}));
    ASSERT_NO_FATAL_FAILURE(setStatusAndSettle(daemon, 2, "1", "2"));
    // A goes: the engine at 127.0.0.10 is row 1.
    ASSERT_NO_FATAL_FAILURE(setStatusAndSettle(daemon, 1, "6", "1"));
    ASSERT_EQ(value(daemon, remote(3, 1)), quoted("127.0.0.10"));
    ASSERT_TRUE(setAnswered(daemon, {remote(2, 2), "i", "5"}));
    EXPECT_TRUE(rowTwoTakes(daemon, "127.0.0.010"));
    EXPECT_EQ(value(daemon, remote(3, 2)), quoted("127.0.0.8"));
    ASSERT_TRUE(setAnswered(daemon, {remote(5, 2), "s", "harborkey", remote(6, 2), "i", kPeerPort, remote(10, 2),
                                     "s", kMacC}));
    ASSERT_NO_FATAL_FAILURE(setStatusAndSettle(daemon, 2, "1", "2"));
    // The engine at 127.0.0.10 goes: the one at 127.0.0.8 is row 1, and a
    // new row's "127.0.0.010" is its address.
    ASSERT_NO_FATAL_FAILURE(setStatusAndSettle(daemon, 1, "6", "1"));
    ASSERT_EQ(value(daemon, remote(3, 1)), quoted("127.0.0.8"));
    ASSERT_TRUE(setAnswered(daemon, {remote(2, 2), "i", "5"}));
    EXPECT_FALSE(rowTwoTakes(daemon, "127.0.0.010"));
    EXPECT_FALSE(rowTwoTakes(daemon, "127.0.0.8"));
    EXPECT_EQ(value(daemon, remote(3, 2)), quoted(""));
    EXPECT_EQ(occurrences(deviceNames(daemon), "@"), 1) << deviceNames(daemon);
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}

// The device's alarm status: its lowest alarm code.
std::string deviceStatus(int d) { return kZw + ".10.2.2.1.25." + std::to_string(d); }

// Peer A announces itself (notification 1009 with its MAC address) and
// raises alarm 20 (code 2) by trap, from its own address: the alarm lands
// on its device, and nothing takes the trap for a move.
void expectTrapsReachTheEngineUnmoved(SandboxedDaemon& daemon) {
    // Its device shows the peer's standing alarm (code 4) first.
    ASSERT_TRUE(waitForValue(daemon, deviceStatus(1), "4", 120000)) << daemon.log();
    ASSERT_EQ(daemon.exec({"snmptrap", "-v2c", "-c", "wicket", "--clientaddr=" + kPeer, "127.0.0.1:162", "",
                           kZw + ".15.0.1009", "1.3.6.1.2.1.1.5.0", "s", "peer", kZw + ".10.1.2.3.0", "s",
                           "12.04.0045", kZw + ".10.1.2.6.0", "s", kMacA})
                  .status,
              0);
    ASSERT_EQ(daemon.snmpset(kWriter, {kZw + ".100.1.6.2.1.5.20", "i", "1"}, kPeer + ":" + kPeerPort).status, 0);
    const std::string row = kZw + ".100.1.6.2.1.";
    ASSERT_EQ(daemon.exec({"snmptrap", "-v2c", "-c", "wicket", "--clientaddr=" + kPeer, "127.0.0.1:162", "",
                           kZw + ".100.2.0.3", row + "1.20", "i", "20", row + "2.20", "i", "0", row + "4.20", "s",
                           "Overload", row + "5.20", "i", "1", row + "6.20", "i", "0", row + "7.20", "i", "0",
                           row + "8.20", "i", "2"})
                  .status,
              0);
    EXPECT_TRUE(waitForValue(daemon, deviceStatus(1), "2", 60000)) << daemon.log();
    const std::string log = daemon.log();
    for (const char* move : {"says that the remote agent", "RemoteFindMismatch", "IP/MAC Mismatch",
                             "[CRemoteAgent::Relocate]"}) {
        EXPECT_EQ(log.find(move), std::string::npos) << move << "\n" << log;
    }
    EXPECT_EQ(value(daemon, remote(3, 1)), quoted(kPeer));
    EXPECT_EQ(value(daemon, kNumRemote), "1");
    EXPECT_EQ(value(daemon, kNumDevices), "1");
    EXPECT_NE(deviceNames(daemon).find("@" + kPeer + "\""), std::string::npos) << deviceNames(daemon);
    // The peer's alarm is put down again for the next round.
    ASSERT_EQ(daemon.snmpset(kWriter, {kZw + ".100.1.6.2.1.5.20", "i", "0"}, kPeer + ":" + kPeerPort).status, 0);
}

// The row written "127.0.0.02" by a manager, and then so in the remote data
// file by an earlier build: the peer's traps from 127.0.0.2 are its
// engine's either way.
TEST(EngineAddressSpellings, APeersTrapsReachItsEngineHoweverItsRowWasWritten) {
    SandboxedDaemon daemon;
    ASSERT_TRUE(daemon.openSandbox()) << daemon.diagnostics();
    gwtest::ScriptedPeer peerA;
    ASSERT_TRUE(peerA.start(daemon, kPeer, kPeerPort, objectsOf(kMacA))) << peerA.dump();
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    ASSERT_TRUE(daemon.waitForLog(kStarted, 30000)) << daemon.log();
    ASSERT_EQ(peertest::addEngine(daemon, 1, "127.0.0.02", kMacA), "");
    // Its device 1's alarm traps count.
    ASSERT_TRUE(setAnswered(daemon, {remote(12, 1), "i", "1"}));
    ASSERT_TRUE(waitForValue(daemon, kNumDevices, "1", 120000)) << daemon.log();
    ASSERT_TRUE(waitForValue(daemon, kDirtyMarks, "0", 60000)) << daemon.log();
    ASSERT_NO_FATAL_FAILURE(expectTrapsReachTheEngineUnmoved(daemon));
    ASSERT_EQ(daemon.stop(), 0) << daemon.diagnostics();

    ASSERT_TRUE(remotetest::editStoredRecord(daemon, 1, 3, "127.0.0.02"));
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    ASSERT_TRUE(daemon.waitForLog(kStarted, 30000)) << daemon.log();
    EXPECT_NE(daemon.log().find("Stored remote agent address 127.0.0.02 (row 1) is the address 127.0.0.2"),
              std::string::npos)
        << daemon.log();
    ASSERT_TRUE(waitForValue(daemon, kNumDevices, "1", 60000)) << daemon.log();
    ASSERT_NO_FATAL_FAILURE(expectTrapsReachTheEngineUnmoved(daemon));
    const auto stored = remotetest::storedRecords(daemon);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].address, kPeer);
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}

}  // namespace
