// A peer engine's traps end to end, against the running daemon and a
// scripted peer (Net-SNMP's snmpd at 127.0.0.2 answering the maker's
// subtree from a file): its alarm is acted on however many traps strangers
// send meanwhile, and a stranger's trap that names the peer's MAC address
// moves nothing, while a real move of the peer is followed, also while
// strangers keep claiming its MAC address.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/remote/PeerTrapsSupport.h"
#include "support/Process.h"
#include "support/ScriptedPeer.h"
#include "support/SandboxedDaemon.h"
#include "support/SnmpTools.h"
#include "support/WaitUntil.h"

namespace {

using namespace peertest;

// Drops of the daemon's UDP 162 socket as the kernel counts them.
std::string udp162Drops(SandboxedDaemon& daemon) {
    const CommandResult table = daemon.sh("awk 'NR > 1 && $2 ~ /:00A2$/ { print $NF }' /proc/net/udp");
    return table.out;
}

// A peer's alarm is acted on however fast strangers send their traps: in
// each run the daemon (restarted for the next) holds the alarm on the
// mirrored device and calls the shutdown command, at the latest when it
// next polls the peer (once a minute here), which then reads the peer's
// alarm table.
TEST(PeerTraps, APeersAlarmIsActedOnDuringAFloodOfStrangersTraps) {
    SandboxedDaemon daemon;
    gwtest::ScriptedPeer peer;
    ASSERT_NO_FATAL_FAILURE(startWithPeer(daemon, peer));
    const auto peerSet = [&](const std::vector<std::string>& args) {
        return daemon.snmpset(kWriter, args, kPeer + ":" + kPeerPort).status == 0;
    };
    for (int run = 1; run <= 10; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const int alarm = 100 + run;
        if (run > 1) {
            // The peer has cleared the last run's alarm (its row no longer
            // names a device), and asks to be configured anew.
            ASSERT_TRUE(peerSet({"." + alarmCell(5, alarm - 1), "i", "0"}));
            ASSERT_TRUE(peerSet({"." + kZw + ".10.1.13.2.0", "i", "0"}));
            ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
            ASSERT_TRUE(becomes(daemon, kDeviceStatus, "9", std::chrono::seconds(60)))
                << valueOf(daemon, kDeviceStatus) << daemon.log();
        }
        // The peer raises its alarm: in its alarm table, and by the trap
        // sent amid the flood.
        ASSERT_TRUE(peerSet({"." + alarmCell(5, alarm), "i", "1"}));
        const auto started = std::chrono::steady_clock::now();
        // 100,000 informs and 100,000 traps from 64 addresses at full rate,
        // the peer's alarm halfway.
        const CommandResult flood = daemon.exec({"python3", gwtest::supportDir() + "/gw-trap-flood.py", "--count",
                                                 "100000", "--informs", "--peer", kPeer, "--alarm",
                                                 std::to_string(alarm)},
                                                120000);
        ASSERT_EQ(flood.status, 0) << flood.out << flood.err;
        const std::string drops = udp162Drops(daemon);
        // The shutdown (at once) stops the daemon soon after: the device's
        // alarm is seen in its log.
        const bool shutDown = gwtest::waitUntil(
            [&] { return daemon.sandboxFile(kShutdownRecord).find("shutdown invoked") != std::string::npos; },
            std::chrono::seconds(150), std::chrono::milliseconds(100));
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        std::cout << "run " << run << ": " << flood.out << "  acted on after " << took.count()
                  << " ms; UDP 162 drops " << drops;
        EXPECT_TRUE(shutDown) << daemon.log();
        EXPECT_EQ(daemon.stop(SIGTERM, 60000), 0) << daemon.diagnostics();
        const bool inAlarm =
            daemon.log().find("] CDeviceEntryRemote::AddAlarm " + std::to_string(alarm) + " [On Battery]") !=
            std::string::npos;
        EXPECT_TRUE(inAlarm) << daemon.log();
        // The record goes for the next run.
        ASSERT_EQ(daemon.sh("rm -f " + kShutdownRecord).status, 0);
        if (!inAlarm || !shutDown) {
            break;
        }
    }
}

// Traps sent with snmptrap from `from`. The stranger's forgery as it was
// reported: the notification "offline" with nothing but a MAC address.
CommandResult forgery(SandboxedDaemon& daemon, const std::string& from, const std::string& mac) {
    return daemon.exec({"snmptrap", "-v2c", "-c", "nonsense", "--clientaddr=" + from, "127.0.0.1:162", "",
                        kZw + ".15.0.1010", kZw + ".10.1.2.6.0", "s", mac});
}
// A notification (code 1009-1011) as an engine sends it: its name, its
// software version and its MAC address.
CommandResult notify(SandboxedDaemon& daemon, const std::string& from, int code, const std::string& mac,
                     const std::string& community = "wicket") {
    return daemon.exec({"snmptrap", "-v2c", "-c", community, "--clientaddr=" + from, "127.0.0.1:162", "",
                        kZw + ".15.0." + std::to_string(code), "1.3.6.1.2.1.1.5.0", "s", "peer", kZw + ".10.1.2.3.0",
                        "s", "12.04.0045", kZw + ".10.1.2.6.0", "s", mac});
}
CommandResult raiseAlarm(SandboxedDaemon& daemon, const std::string& from, int id, const std::string& text, int code) {
    const std::string row = kZw + ".100.1.6.2.1.";
    const std::string index = "." + std::to_string(id);
    return daemon.exec({"snmptrap", "-v2c", "-c", "wicket", "--clientaddr=" + from, "127.0.0.1:162", "",
                        kZw + ".100.2.0.3", row + "1" + index, "i", std::to_string(id), row + "2" + index, "i", "0",
                        row + "4" + index, "s", text, row + "5" + index, "i", "1", row + "6" + index, "i", "0",
                        row + "7" + index, "i", "0", row + "8" + index, "i", std::to_string(code)});
}

// Sends a trap until the daemon logs `line` (a check of the trap's claim:
// at most one per engine in a few seconds, so a trap may find the engine's
// check taken).
bool sendUntilLogged(SandboxedDaemon& daemon, const std::function<CommandResult()>& send, const std::string& line) {
    return gwtest::waitUntil(
        [&] {
            send();
            return daemon.waitForLog(line, 1000);
        },
        std::chrono::seconds(90), std::chrono::milliseconds(1));
}

// A stranger's trap that claims the peer's MAC address (from an address of
// its own, or forging the peer's with another MAC) moves and replaces
// nothing: the daemon asks the claimed address for its MAC address first.
// When the peer really moves, it answers there, and the daemon follows.
TEST(PeerTraps, AStrangerCannotMoveAPeerButARealMoveIsFollowed) {
    SandboxedDaemon daemon;
    auto peer = std::make_unique<gwtest::ScriptedPeer>();
    ASSERT_NO_FATAL_FAILURE(startWithPeer(daemon, *peer));
    const std::string address = "." + kRow + ".3.1";
    const std::string name = valueOf(daemon, kDeviceName);
    ASSERT_NE(name.find("@" + kPeer), std::string::npos) << name;

    const std::string stranger = "127.0.3.9";
    ASSERT_TRUE(sendUntilLogged(daemon, [&] { return forgery(daemon, stranger, kPeerMac); },
                                "A trap from " + stranger + " claimed MAC address " + kPeerMac + ", but " +
                                    stranger + " does not answer"))
        << daemon.log();
    const std::string otherMac = "00:11:22:33:44:66";
    ASSERT_TRUE(sendUntilLogged(daemon, [&] { return notify(daemon, kPeer, 1010, otherMac, "nonsense"); },
                                "A trap from " + kPeer + " claimed MAC address " + otherMac + ", but " + kPeer +
                                    " answers with MAC address " + kPeerMac))
        << daemon.log();
    EXPECT_EQ(valueOf(daemon, address), "\"" + kPeer + "\"");
    EXPECT_EQ(valueOf(daemon, "." + kRow + ".10.1"), "\"" + kPeerMac + "\"");
    EXPECT_EQ(valueOf(daemon, "." + kZw + ".10.6.1.0"), "1") << "one remote engine";
    EXPECT_EQ(valueOf(daemon, kDeviceName), name);
    EXPECT_EQ(valueOf(daemon, kDeviceStatus), "9") << "neither offline nor replaced";
    // The peer's alarms still reach its device.
    ASSERT_EQ(raiseAlarm(daemon, kPeer, 20, "Overload", 2).status, 0);
    EXPECT_TRUE(becomes(daemon, kDeviceStatus, "2")) << valueOf(daemon, kDeviceStatus) << daemon.log();

    // The peer moves to another address, answers there, and says so.
    const std::string moved = "127.0.0.3";
    peer->stop();
    peer = std::make_unique<gwtest::ScriptedPeer>();
    ASSERT_TRUE(peer->start(daemon, moved, kPeerPort, peerObjects())) << peer->dump();
    const bool followed = gwtest::waitUntil(
        [&] {
            notify(daemon, moved, 1009, kPeerMac);
            return becomes(daemon, address, "\"" + moved + "\"", std::chrono::seconds(1));
        },
        std::chrono::seconds(90), std::chrono::milliseconds(1));
    ASSERT_TRUE(followed) << valueOf(daemon, address) << daemon.log();
    // The row takes the new address with the check; the devices follow
    // once the engine's worker has ended its exchange.
    EXPECT_TRUE(gwtest::waitUntil(
        [&] { return valueOf(daemon, kDeviceName).find("@" + moved) != std::string::npos; },
        std::chrono::seconds(60), std::chrono::milliseconds(50)))
        << valueOf(daemon, kDeviceName);
    ASSERT_EQ(raiseAlarm(daemon, moved, 21, "Overload", 1).status, 0);
    EXPECT_TRUE(becomes(daemon, kDeviceStatus, "1")) << valueOf(daemon, kDeviceStatus) << daemon.log();
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}

// Strangers claim the peer's MAC address from changing addresses
// (127.0.5.1 to 127.0.5.254 in turn), 1 and 20 a second, before and while
// the peer moves to another address and announces itself there every 5 s:
// each of the strangers' addresses claims less often than the peer, whose
// move is followed within four of its announcements (20 s). The engine's
// worker polls the silent old address once a minute meanwhile (each such
// request waits out its time-out and its retry, 20 s): a check is made on
// a worker of its own, brings no further poll, and the move ends the poll.
TEST(PeerTraps, ARealMoveIsFollowedWhileStrangersClaimThePeersMac) {
    const int kAnnouncements = 4;
    for (const int perSecond : {1, 20}) {
        SCOPED_TRACE(std::to_string(perSecond) + " strangers' claims a second");
        SandboxedDaemon daemon;
        auto peer = std::make_unique<gwtest::ScriptedPeer>();
        ASSERT_NO_FATAL_FAILURE(startWithPeer(daemon, *peer));
        const std::string address = "." + kRow + ".3.1";

        // At most five minutes of them, inside the sandbox: longer than the
        // test waits for the move.
        std::unique_ptr<gwtest::Process> strangers = daemon.spawn(
            {"python3", gwtest::supportDir() + "/gw-trap-flood.py", "--claim", kPeerMac, "--senders", "254",
             "--prefix", "127.0.5", "--rate", std::to_string(perSecond), "--count", std::to_string(perSecond * 300),
             "--seconds", "300"});
        ASSERT_TRUE(strangers != nullptr);
        // Their claims are checked (and refuted) already.
        ASSERT_TRUE(daemon.waitForLog("claimed MAC address " + kPeerMac + ", but 127.0.5.", 60000)) << daemon.log();

        const std::string moved = "127.0.0.4";
        peer->stop();
        peer = std::make_unique<gwtest::ScriptedPeer>();
        ASSERT_TRUE(peer->start(daemon, moved, kPeerPort, peerObjects())) << peer->dump();
        // Its objects answer at once from now on.
        const CommandResult ready = daemon.snmpget(kReader, {"." + kZw + ".10.1.2.6.0"}, moved + ":" + kPeerPort);
        ASSERT_EQ(ready.status, 0) << ready.out << ready.err;
        int followedAt = 0;
        for (int announcement = 1; announcement <= 2 * kAnnouncements && followedAt == 0; ++announcement) {
            ASSERT_EQ(notify(daemon, moved, 1009, kPeerMac).status, 0);
            if (becomes(daemon, address, "\"" + moved + "\"", std::chrono::seconds(5))) {
                followedAt = announcement;
            }
        }
        std::cout << perSecond << " strangers' claims a second: followed after announcement " << followedAt
                  << std::endl;
        ASSERT_NE(followedAt, 0) << valueOf(daemon, address) << daemon.log();
        EXPECT_LE(followedAt, kAnnouncements) << daemon.log();
        // The row takes the new address with the check; the devices follow
        // once the engine's worker has ended its exchange.
        EXPECT_TRUE(gwtest::waitUntil(
            [&] { return valueOf(daemon, kDeviceName).find("@" + moved) != std::string::npos; },
            std::chrono::seconds(60), std::chrono::milliseconds(50)))
            << valueOf(daemon, kDeviceName);
        EXPECT_EQ(valueOf(daemon, "." + kZw + ".10.6.1.0"), "1") << "one remote engine";
        strangers.reset();
        EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
    }
}

}  // namespace
