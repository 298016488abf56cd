// The scripted peer engine of the end-to-end tests of remote engines: its
// address and port inside the daemon's sandbox and the maker's objects it
// answers (Net-SNMP's snmpd through ScriptedPeer); and the daemon's values
// as the tools print them.
#pragma once

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/SandboxedDaemon.h"
#include "support/ScriptedPeer.h"
#include "support/WaitUntil.h"

namespace peertest {

const std::string kPeer = "127.0.0.2";
const std::string kPeerPort = "1161";
const std::string kZw = ".1.3.6.1.4.1.32473";
// The engine's objects that the end-to-end tests of the remote engines
// read most: zwNumRemote, zwNumDevices and the data files' dirty marks.
const std::string kNumRemote = kZw + ".10.6.1.0";
const std::string kNumDevices = kZw + ".10.2.1.0";
const std::string kDirtyMarks = kZw + ".10.1.2.17.0";

// The peer's objects: one device with one event, three SNMP managers that
// are not this engine (and the cells of a fourth, which the daemon writes),
// and the objects a configuration changes.
inline std::string peerObjects(const std::string& version) {
    std::ostringstream text;
    text << kZw << ".10.1.2.2.0 integer 3\n"
         << kZw << ".10.1.2.3.0 string " << version << "\n"
         << kZw << ".10.1.3.1.0 integer 1\n"
         << kZw << ".10.1.13.2.0 integer 0\n"
         << kZw << ".10.1.13.9.0 string INADDR_ANY:162\n"
         << kZw << ".10.2.1.0 integer 1\n";
    const std::map<int, std::string> device = {{4, "integer 1"},       {5, "string COM1"},    {8, "string Maker"},
                                               {9, "string Model X"},  {12, "string Rack 2"}, {13, "string North"},
                                               {15, "string HID"},     {18, "integer 1"}};
    for (const auto& column : device) {
        text << kZw << ".10.2.2.1." << column.first << ".1 " << column.second << "\n";
    }
    // One alarm of device 1 in the peer's alarm table: id 5, code 4.
    text << kZw << ".100.1.6.2.1.1.5 integer 5\n"
         << kZw << ".100.1.6.2.1.4.5 string On battery\n"
         << kZw << ".100.1.6.2.1.5.5 integer 1\n"
         << kZw << ".100.1.6.2.1.8.5 integer 4\n";
    text << kZw << ".10.2.3.2.1.7.1.1 integer 0\n"
         << kZw << ".10.2.3.2.1.22.1.1 integer " << 0x0302 << "\n"
         << kZw << ".14.2.1.0 integer 3\n";
    for (int row = 1; row <= 4; ++row) {
        const bool present = row <= 3;
        text << kZw << ".14.2.2.1.2." << row << " integer " << (present ? 1 : 0) << "\n"
             << kZw << ".14.2.2.1.3." << row << " ipaddress " << (present ? "10.0.0." + std::to_string(row) : "0.0.0.0")
             << "\n"
             << kZw << ".14.2.2.1.4." << row << " string " << (present ? "Console " + std::to_string(row) : "") << "\n"
             << kZw << ".14.2.2.1.5." << row << " string public\n"
             << kZw << ".14.2.2.1.6." << row << " integer 162\n";
    }
    return text.str();
}

// The scripted peer inside the daemon's sandbox, with the objects above
// and any more lines given.
class PeerEngine : public gwtest::ScriptedPeer {
public:
    bool start(gwtest::SandboxedDaemon& daemon, const std::string& version, const std::string& more = "") {
        return ScriptedPeer::start(daemon, kPeer, kPeerPort, peerObjects(version) + more);
    }
};

// The value of an object as the tools print it (-Oqv), or the error.
inline std::string value(gwtest::SandboxedDaemon& daemon, const std::string& oid) {
    const gwtest::CommandResult get = daemon.snmpget({"-v2c", "-c", "wicket", "-Oqv"}, {oid});
    if (get.status != 0) {
        return "error: " + get.err;
    }
    std::string out = get.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

// Waits until the object has that value; false after timeoutMs.
inline bool waitForValue(gwtest::SandboxedDaemon& daemon, const std::string& oid, const std::string& expected,
                         int timeoutMs) {
    return gwtest::waitUntil([&] { return value(daemon, oid) == expected; }, std::chrono::milliseconds(timeoutMs),
                             std::chrono::milliseconds(200));
}

// A manager's SET sent once: a resent SET would be applied again.
const std::vector<std::string> kWriterOnce = {"-v2c", "-c", "harborkey", "-t", "10", "-r", "0"};

// The cell of remote-engine row `row` in column `column`.
inline std::string remote(int column, int row) {
    return kZw + ".10.6.2.1." + std::to_string(column) + "." + std::to_string(row);
}

// A text as snmpget prints a string value.
inline std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// A notification 1009 ("online") as a peer engine at `from` sends it, with
// the MAC address it gives for itself.
inline gwtest::CommandResult announce(gwtest::SandboxedDaemon& daemon, const std::string& from,
                                      const std::string& mac) {
    return daemon.exec({"snmptrap", "-v2c", "-c", "wicket", "--clientaddr=" + from, "127.0.0.1:162", "",
                        kZw + ".15.0.1009", "1.3.6.1.2.1.1.5.0", "s", "peer", kZw + ".10.1.2.3.0", "s",
                        "12.04.0045", kZw + ".10.1.2.6.0", "s", mac});
}

// A manager adds the engine at `address` (port kPeerPort, community
// harborkey) as remote-engine row `row`: created, filled in and activated,
// one request each. The error of the first request that fails, else "".
inline std::string addEngine(gwtest::SandboxedDaemon& daemon, int row, const std::string& address,
                             const std::string& mac) {
    const std::string entry = kZw + ".10.6.2.1.";
    const std::string at = "." + std::to_string(row);
    const std::vector<std::vector<std::string>> requests = {
        {entry + "2" + at, "i", "5"},
        {entry + "3" + at, "s", address, entry + "5" + at, "s", "harborkey", entry + "6" + at, "i", kPeerPort,
         entry + "10" + at, "s", mac},
        {entry + "2" + at, "i", "1"},
    };
    for (const std::vector<std::string>& request : requests) {
        // Sent once: a resent request would be applied again.
        const gwtest::CommandResult result =
            daemon.snmpset({"-v2c", "-c", "harborkey", "-t", "10", "-r", "0"}, request);
        if (result.status != 0) {
            return result.out + result.err;
        }
    }
    return "";
}

// The daemon with two engines a manager added: the scripted peer as row 1
// and a second peer (`second`, at `secondAddress`) as row 2, each one's
// device mirrored, the daemon's changes settled (no dirty mark). Starts
// the peers and the daemon. "" when done, else what failed.
inline std::string startWithTwoEngines(gwtest::SandboxedDaemon& daemon, PeerEngine& first,
                                       gwtest::ScriptedPeer& second, const std::string& secondAddress) {
    if (!daemon.openSandbox() || !first.start(daemon, "12.04.0045") ||
        !second.start(daemon, secondAddress, kPeerPort, peerObjects("12.04.0045")) || !daemon.start()) {
        return "start: " + daemon.diagnostics() + first.dump() + second.dump();
    }
    const std::string macs[] = {"00:11:22:33:44:55", "00:11:22:33:44:66"};
    const std::string addresses[] = {kPeer, secondAddress};
    for (int row = 1; row <= 2; ++row) {
        const std::string failed = addEngine(daemon, row, addresses[row - 1], macs[row - 1]);
        if (!failed.empty()) {
            return "engine " + std::to_string(row) + ": " + failed;
        }
        if (!waitForValue(daemon, kNumDevices, std::to_string(row), 60000)) {
            return "engine " + std::to_string(row) + "'s device: " + daemon.log();
        }
    }
    if (!waitForValue(daemon, kZw + ".10.1.2.17.0", "0", 60000)) {
        return "the dirty marks stay: " + value(daemon, kZw + ".10.1.2.17.0");
    }
    return "";
}

}  // namespace peertest
