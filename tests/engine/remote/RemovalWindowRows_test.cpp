// A destroyed remote engine leaves its MIB row at once, but its record and
// its mirrored devices only when a worker removes it. The window is held
// open here as it is in the field: the only worker is in a poll of the other
// engine's peer, which has fallen silent (two tries of 10 s). Meanwhile the
// MIB's n-th row is the n-th engine that is not on its way out, on every
// path: a column SET, a replacement of the destroyed engine in row 2, a
// status SET of row 1 and a repeated destroy each act on the engine the
// manager sees (or are refused: the destroyed engine still counts toward
// the limit of two, and the activation answers commitFailed), the files
// hold what was answered, and no engine that nobody destroyed leaves them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "engine/remote/StoredEngines.h"
#include "support/PeerEngine.h"
#include "support/ScriptedPeer.h"
#include "support/SandboxedDaemon.h"
#include "support/WaitUntil.h"

namespace {

using gwtest::CommandResult;
using gwtest::SandboxedDaemon;
using peertest::kPeerPort;
using peertest::kZw;
using peertest::value;
using peertest::kNumDevices;
using peertest::kNumRemote;
using Engines = std::vector<std::pair<std::string, std::string>>;

const std::string kRemote = kZw + ".10.6.2.1";
// Sent once: a resent SET would be applied again.
const std::vector<std::string> kWriter = {"-v2c", "-c", "harborkey", "-t", "10", "-r", "0"};
const std::string kSilent = "127.0.0.3";
const std::string kNewcomer = "127.0.0.9";

std::string cell(int column, int row) { return kRemote + "." + std::to_string(column) + "." + std::to_string(row); }

std::string unquoted(std::string text) {
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        text = text.substr(1, text.size() - 2);
    }
    return text;
}

// The engines the MIB shows, row by row: address and community.
Engines mibEngines(SandboxedDaemon& daemon) {
    Engines engines;
    const std::string count = value(daemon, kNumRemote);
    for (int row = 1; row <= std::atoi(count.c_str()); ++row) {
        engines.emplace_back(unquoted(value(daemon, cell(3, row))), unquoted(value(daemon, cell(5, row))));
    }
    return engines;
}

struct Case {
    const char* name;
    // Made while the destroyed engine waits for its removal; each answers
    // noError, but for the last when refusedLast: commitFailed.
    std::vector<std::vector<std::string>> requests;
    bool refusedLast;
    Engines mibNow;     // the MIB's rows right after them
    Engines storedNow;  // the remote data file then
    Engines after;      // the MIB and the file once the worker is done, and after a restart
    size_t devicesAfter;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class RemovalWindowRows : public ::testing::TestWithParam<Case> {};

// Engine A (the answering peer) in row 1, engine B in row 2, both mirrored
// (a device each); B's peer falls silent and the worker's poll of B is
// under way when a manager destroys row 1.
TEST_P(RemovalWindowRows, ActOnTheEngineTheManagerSees) {
    const Case& c = GetParam();
    gwtest::DaemonOptions options;
    // A polling round a minute, so that the silent peer is polled soon.
    options.files = {{"/var/zelvoware/gridwarden/gwconfig.ini", "[GW_Engine]\nRemoteLoopbackDelay=1\n"}};
    SandboxedDaemon daemon(options);
    peertest::PeerEngine answering;
    gwtest::ScriptedPeer silent;
    ASSERT_EQ(peertest::startWithTwoEngines(daemon, answering, silent, kSilent), "");

    // The window: B's peer falls silent, and its next poll holds the worker.
    silent.stop();
    const size_t seen = daemon.log().size();
    ASSERT_TRUE(gwtest::waitUntil(
        [&] { return daemon.log().find("[CRemoteAgentEntry::Poll] Polling " + kSilent, seen) != std::string::npos; },
        std::chrono::minutes(4), std::chrono::milliseconds(100)))
        << daemon.log().substr(seen);
    const CommandResult destroyed = daemon.snmpset(kWriter, {cell(2, 1), "i", "6"});
    ASSERT_EQ(destroyed.status, 0) << destroyed.out << destroyed.err;
    for (size_t i = 0; i < c.requests.size(); ++i) {
        const std::vector<std::string>& request = c.requests[i];
        const CommandResult result = daemon.snmpset(kWriter, request);
        if (c.refusedLast && i + 1 == c.requests.size()) {
            EXPECT_NE(result.status, 0) << request[0];
            EXPECT_NE((result.out + result.err).find("commitFailed"), std::string::npos)
                << request[0] << "\n" << result.out << result.err;
        } else {
            EXPECT_EQ(result.status, 0) << request[0] << "\n" << result.out << result.err;
        }
    }
    EXPECT_EQ(mibEngines(daemon), c.mibNow);
    EXPECT_EQ(remotetest::storedEngines(daemon), c.storedNow);
    // Still in the window: the destroyed engine's device is still mirrored.
    ASSERT_EQ(value(daemon, kNumDevices), "2") << "the window closed too early to tell\n" << daemon.log().substr(seen);

    // The worker removes the destroyed engine.
    const std::string devicesAfter = std::to_string(c.devicesAfter);
    EXPECT_TRUE(peertest::waitForValue(daemon, kNumDevices, devicesAfter, 180000)) << daemon.log().substr(seen);
    EXPECT_TRUE(peertest::waitForValue(daemon, kNumRemote, std::to_string(c.after.size()), 60000))
        << daemon.log().substr(seen);
    EXPECT_EQ(mibEngines(daemon), c.after);
    EXPECT_EQ(remotetest::storedEngines(daemon), c.after);

    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
    EXPECT_EQ(remotetest::storedEngines(daemon), c.after) << "after the stop";
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    EXPECT_EQ(mibEngines(daemon), c.after) << "after a restart";
    EXPECT_EQ(value(daemon, kNumDevices), devicesAfter) << "after a restart";
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}

const Engines kOnlyB = {{kSilent, "harborkey"}};
const Engines kBAndRefusedRow = {{kSilent, "harborkey"}, {kNewcomer, "newcomer"}};

INSTANTIATE_TEST_SUITE_P(
    Cases, RemovalWindowRows,
    ::testing::Values(
        // B's community, as the MIB numbers it now: it lands on B and is saved.
        Case{"AColumnSet",
             {{cell(5, 1), "s", "dockyard"}},
             false,
             {{kSilent, "dockyard"}},
             {{kSilent, "dockyard"}},
             {{kSilent, "dockyard"}},
             1},
        // A new engine in row 2 makes its own record; the destroyed engine
        // still counts toward the limit of two, so its activation is
        // refused as any: it answers commitFailed, nothing is saved for it,
        // the row stays as it was (not in service, its values kept), and
        // B stays as it is. A later save (the removal's) takes the
        // inactive row along, as it would any row never activated.
        Case{"AReplacementInRowTwo",
             {{cell(2, 2), "i", "5"},
              {cell(3, 2), "s", kNewcomer, cell(5, 2), "s", "newcomer", cell(6, 2), "i", kPeerPort, cell(10, 2), "s",
               "00:11:22:33:44:99"},
              {cell(2, 2), "i", "1"}},
             true,
             kBAndRefusedRow,
             kOnlyB,
             kBAndRefusedRow,
             1},
        // Row 1 is B, active already: nothing to do, nothing refused.
        Case{"AStatusSetOfRowOne", {{cell(2, 1), "i", "1"}}, false, kOnlyB, kOnlyB, kOnlyB, 1},
        // Row 1 is B: this destroy destroys B.
        Case{"ARepeatedDestroy", {{cell(2, 1), "i", "6"}}, false, {}, {}, {}, 0}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
