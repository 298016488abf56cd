// The error index of a SET refused after its check phase names the varbind
// that was refused, end to end: the daemon with one mirrored engine (a
// scripted peer) in row 1. An activation the engine refuses at the
// request's commit (a row with no address, made by createAndGo or waiting)
// and a manager's move onto the address of row 2 (zwEngineRemoteMacAddress)
// are named wherever they stand in the request, also behind a varbind of
// another group; a refusal in the ACTION phase keeps naming its own
// varbind, also after a deferred activation. Every such request changes
// nothing, in the MIB or in the remote data file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/remote/StoredEngines.h"
#include "support/PeerEngine.h"
#include "support/SandboxedDaemon.h"
#include "support/SnmpTools.h"

namespace {

using peertest::remote;

using gwtest::CommandResult;
using gwtest::SandboxedDaemon;
using peertest::kNumDevices;
using peertest::kNumRemote;
using peertest::kPeer;
using peertest::kZw;
using peertest::value;

const std::string kSecond = "127.0.0.3";
const std::string kMacA = "00:11:22:33:44:55";  // row 1's engine's
const std::vector<std::string>& kWriter = peertest::kWriterOnce;
const std::string kRemoteMacAddress = kZw + ".10.1.13.5.0";
// Writable engine settings (the engine data group, before the remote
// engines' table in the MIB): harmless varbinds a refused request takes
// back.
const std::string kMailServer = kZw + ".10.1.6.1.0";
const std::string kMailPort = kZw + ".10.1.6.3.0";


// What row 2 is when a case runs: the cases come in this order, and row 2
// is brought forward from one state to the next.
enum class RowTwo { Absent, WithoutAddress, AtSecond };

TEST(ErrorIndex, NamesTheVarbindRefusedAfterTheCheckPhase) {
    SandboxedDaemon daemon;
    ASSERT_TRUE(daemon.openSandbox()) << daemon.diagnostics();
    peertest::PeerEngine peer;
    ASSERT_TRUE(peer.start(daemon, "12.04.0045")) << peer.dump();
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    ASSERT_EQ(peertest::addEngine(daemon, 1, kPeer, kMacA), "");
    ASSERT_TRUE(peertest::waitForValue(daemon, kNumDevices, "1", 60000)) << daemon.log();
    const CommandResult settings = daemon.snmpset(kWriter, {kMailServer, "s", "kept.example", kMailPort, "i", "25"});
    ASSERT_EQ(settings.status, 0) << settings.out << settings.err;

    struct Case {
        const char* what;
        RowTwo row2;
        std::vector<std::string> varbinds;
        std::string from;  // the manager's address ("" for the default)
        int refused;       // the varbind the error index names
    };
    const std::vector<Case> cases = {
        {"a createAndGo without an address, third", RowTwo::Absent,
         {kMailServer, "s", "lost.example", kMailPort, "i", "2525", remote(2, 2), "i", "4"}, "", 3},
        {"an activation without an address, third", RowTwo::WithoutAddress,
         {kMailServer, "s", "lost.example", remote(5, 2), "s", "lost", remote(2, 2), "i", "1"}, "", 3},
        {"an activation without an address, first", RowTwo::WithoutAddress,
         {remote(2, 2), "i", "1", kMailServer, "s", "lost.example", remote(5, 2), "s", "lost"}, "", 1},
        {"row 1's MAC address, refused in the ACTION phase", RowTwo::WithoutAddress,
         {kMailServer, "s", "lost.example", remote(10, 2), "s", kMacA}, "", 2},
        {"a deferred activation, then a refusal in the ACTION phase", RowTwo::WithoutAddress,
         {remote(2, 2), "i", "1", kMailServer, "s", "lost.example", remote(10, 2), "s", kMacA}, "", 3},
        {"a move onto row 2's address, second", RowTwo::AtSecond,
         {kMailServer, "s", "lost.example", kRemoteMacAddress, "s", kMacA}, kSecond, 2},
        {"a move onto row 2's address, first", RowTwo::AtSecond,
         {kRemoteMacAddress, "s", kMacA, kMailServer, "s", "lost.example", kMailPort, "i", "2525"}, kSecond, 1},
    };
    RowTwo row2 = RowTwo::Absent;
    const auto bringRowTwo = [&](RowTwo wanted) {
        if (row2 == RowTwo::Absent && wanted != RowTwo::Absent) {
            const CommandResult made = daemon.snmpset(kWriter, {remote(2, 2), "i", "5"});
            ASSERT_EQ(made.status, 0) << made.out << made.err;
            row2 = RowTwo::WithoutAddress;
        }
        if (row2 == RowTwo::WithoutAddress && wanted == RowTwo::AtSecond) {
            const CommandResult placed = daemon.snmpset(kWriter, {remote(3, 2), "s", kSecond});
            ASSERT_EQ(placed.status, 0) << placed.out << placed.err;
            row2 = RowTwo::AtSecond;
        }
        ASSERT_EQ(row2, wanted) << "the cases are out of order";
    };
    const std::vector<std::string> cells = {kNumRemote,   kMailServer,  kMailPort,    remote(2, 1), remote(3, 1),
                                            remote(10, 1), remote(2, 2), remote(3, 2), remote(5, 2), remote(10, 2)};
    const auto valuesOf = [&] {
        std::vector<std::string> values;
        for (const std::string& cell : cells) values.push_back(value(daemon, cell));
        return values;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(bringRowTwo(c.row2));
        const std::vector<std::string> before = valuesOf();
        const auto stored = remotetest::storedEngines(daemon);
        std::vector<std::string> options = kWriter;
        if (!c.from.empty()) {
            options.push_back("--clientaddr=" + c.from);
        }
        const CommandResult result = daemon.snmpset(options, c.varbinds);
        EXPECT_NE(result.status, 0) << result.out;
        EXPECT_NE(result.err.find("Reason: commitFailed"), std::string::npos) << result.out << result.err;
        EXPECT_EQ(gwtest::failedVarbind(result.err, c.varbinds), c.refused) << result.err;
        EXPECT_EQ(valuesOf(), before);
        EXPECT_EQ(remotetest::storedEngines(daemon), stored);
    }
    EXPECT_EQ(value(daemon, remote(3, 1)), "\"" + kPeer + "\"") << "the engine never moved";
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}

}  // namespace
