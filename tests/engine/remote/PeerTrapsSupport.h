// The daemon with one scripted peer (Net-SNMP's snmpd at 127.0.0.2 answering
// the maker's subtree from a file), for end-to-end tests of the peer's traps
// and alarms: the peer's objects, its addition by a manager, and reads of
// the daemon's objects.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/ScriptedPeer.h"
#include "support/SandboxedDaemon.h"
#include "support/SnmpTools.h"
#include "support/WaitUntil.h"

namespace peertest {

using gwtest::CommandResult;
using gwtest::SandboxedDaemon;

inline const std::string kZw = "1.3.6.1.4.1.32473";
inline const std::string kPeer = "127.0.0.2";
inline const std::string kPeerPort = "1161";
inline const std::string kPeerMac = "00:11:22:33:44:55";
inline const std::vector<std::string> kReader = {"-v2c", "-c", "wicket"};
inline const std::vector<std::string> kWriter = {"-v2c", "-c", "harborkey"};
// The remote-engine table's row 1 and the peer's device as mirrored here.
inline const std::string kRow = kZw + ".10.6.2.1";
inline const std::string kDeviceStatus = kZw + ".10.2.2.1.25.1";
inline const std::string kDeviceName = kZw + ".10.2.2.1.10.1";
inline const std::string kShutdownRecord = "/var/zelvoware/shutdown.record";
// An alarm of the peer's alarm table (column c of row id).
inline std::string alarmCell(int column, int id) {
    return kZw + ".100.1.6.2.1." + std::to_string(column) + "." + std::to_string(id);
}

// The peer: one device with the event "On Battery", the MAC address it
// gives for itself, and a standing alarm of code 9 that shows when its
// alarms have been read (the device's alarm status is the lowest code).
// Rows 101-110 of its alarm table are alarms "On Battery" (code 3) of no
// device: the peer raises one by naming device 1 in it (a scripted peer
// cannot create objects).
inline std::string peerObjects() {
    std::ostringstream text;
    text << "." << kZw << ".10.1.2.2.0 integer 3\n"
         << "." << kZw << ".10.1.2.3.0 string 12.04.0045\n"
         << "." << kZw << ".10.1.2.6.0 string " << kPeerMac << "\n"
         << "." << kZw << ".10.1.3.1.0 integer 1\n"
         << "." << kZw << ".10.1.13.2.0 integer 0\n"
         << "." << kZw << ".10.2.1.0 integer 1\n";
    const std::map<int, std::string> device = {{4, "integer 1"},      {5, "string COM1"},  {8, "string Maker"},
                                               {9, "string Model X"}, {15, "string HID"}, {18, "integer 1"}};
    for (const auto& column : device) {
        text << "." << kZw << ".10.2.2.1." << column.first << ".1 " << column.second << "\n";
    }
    text << "." << kZw << ".10.2.3.2.1.4.1.1 string On Battery\n";
    text << "." << alarmCell(1, 1) << " integer 1\n"
         << "." << alarmCell(4, 1) << " string Standing\n"
         << "." << alarmCell(5, 1) << " integer 1\n"
         << "." << alarmCell(8, 1) << " integer 9\n";
    for (int id = 101; id <= 110; ++id) {
        text << "." << alarmCell(1, id) << " integer " << id << "\n"
             << "." << alarmCell(4, id) << " string On Battery\n"
             << "." << alarmCell(5, id) << " integer 0\n"
             << "." << alarmCell(8, id) << " integer 3\n";
    }
    return text.str();
}

// The value of one object of the daemon ("" when it cannot be read).
inline std::string valueOf(SandboxedDaemon& daemon, const std::string& oid) {
    const CommandResult got = daemon.snmpget(kReader, {oid});
    const std::vector<gwtest::VarBind> binds = gwtest::parseVarBinds(got.out);
    return got.status == 0 && binds.size() == 1 ? binds[0].value : std::string();
}

inline bool becomes(SandboxedDaemon& daemon, const std::string& oid, const std::string& expected,
             std::chrono::milliseconds limit = gwtest::kPatience) {
    return gwtest::waitUntil([&] { return valueOf(daemon, oid) == expected; }, limit, std::chrono::milliseconds(100));
}

// A manager adds the peer as row 1 of the remote-engine table.
inline void addPeer(SandboxedDaemon& daemon) {
    const std::vector<std::vector<std::string>> steps = {
        {"." + kRow + ".2.1", "i", "5"},
        {"." + kRow + ".3.1", "s", kPeer},
        {"." + kRow + ".5.1", "s", "harborkey", "." + kRow + ".6.1", "i", kPeerPort},
        {"." + kRow + ".10.1", "s", kPeerMac},
        // Its device 1 is the one whose alarms count.
        {"." + kRow + ".12.1", "i", "1"},
        {"." + kRow + ".2.1", "i", "1"},
    };
    for (const auto& step : steps) {
        const CommandResult result = daemon.snmpset(kWriter, step);
        ASSERT_EQ(result.status, 0) << step[0] << "\n" << result.out << result.err;
    }
}

// The daemon with the peer added, its device mirrored and the peer's
// alarms read. The engine's configuration file makes "On Battery" a
// shutdown event without delay. A fatal failure ends the calling test.
inline void startWithPeer(SandboxedDaemon& daemon, gwtest::ScriptedPeer& peer) {
    ASSERT_TRUE(daemon.openSandbox()) << daemon.diagnostics();
    ASSERT_TRUE(daemon.putFile("/var/zelvoware/gridwarden/gwconfig.ini",
                               "[RemoteEvent]\nShutdownEvents=On Battery\nShutdownDelay=0\n"));
    ASSERT_TRUE(peer.start(daemon, kPeer, kPeerPort, peerObjects())) << peer.dump();
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    // Polled every minute.
    ASSERT_EQ(daemon.snmpset(kWriter, {"." + kZw + ".10.1.13.3.0", "i", "1"}).status, 0);
    ASSERT_NO_FATAL_FAILURE(addPeer(daemon));
    ASSERT_TRUE(becomes(daemon, kDeviceStatus, "9", std::chrono::seconds(60)))
        << valueOf(daemon, kDeviceStatus) << daemon.log();
}

}  // namespace peertest
