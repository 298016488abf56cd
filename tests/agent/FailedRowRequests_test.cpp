// A failed SET request and the row tables whose rows move (the SNMP
// managers and the remote engines), end to end against the running daemon:
// the undo writes each record back as it was stored, and only into that
// record, wherever the request's destroys moved it; a remote row's
// activation and a manager's update notification happen only once the
// whole request has succeeded. Each request pairs its changes with a
// contact-table create, which the engine always refuses, so that the
// request fails after its other varbinds were applied.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "support/PeerEngine.h"
#include "support/SandboxedDaemon.h"
#include "support/SnmpTools.h"
#include "support/WaitUntil.h"

namespace {

using gwtest::CommandResult;
using gwtest::SandboxedDaemon;
using peertest::kPeer;
using peertest::kPeerPort;
using peertest::kZw;
using peertest::PeerEngine;
using peertest::value;

const std::vector<std::string> kWriter = {"-v2c", "-c", "harborkey"};
const std::string kManagers = kZw + ".14.2.2.1";
const std::string kNumManagers = kZw + ".14.2.1.0";
const std::string kRemote = kZw + ".10.6.2.1";
const std::string kNumRemote = kZw + ".10.6.1.0";
const std::string kNotification = kZw + ".10.6.3.1.0";
const std::string kNumDevices = kZw + ".10.2.1.0";
const std::string kDirtyMarks = kZw + ".10.1.2.17.0";
const std::string kPeerMac = "00:11:22:33:44:55";
const std::string kDataDir = "/var/zelvoware/gridwarden/data/";
const std::vector<std::string> kDataFiles = {"gwusrext.dat", "gwcnsext.dat", "gwdvcext.dat", "gwrmtext.dat"};
// Refused in the commit phase, after the varbinds before it were applied.
const std::vector<std::string> kFailsLast = {kZw + ".14.1.2.1.2.1", "i", "4"};

std::string cell(const std::string& entry, int column, int row) {
    return entry + "." + std::to_string(column) + "." + std::to_string(row);
}

void setOrFail(SandboxedDaemon& daemon, const std::vector<std::string>& args) {
    const CommandResult result = daemon.snmpset(kWriter, args);
    ASSERT_EQ(result.status, 0) << result.out << result.err;
}

// The varbinds, then the refused create; the error the request answers
// ("" when it succeeded).
std::string failedRequest(SandboxedDaemon& daemon, std::vector<std::string> args) {
    args.insert(args.end(), kFailsLast.begin(), kFailsLast.end());
    const CommandResult result = daemon.snmpset(kWriter, args);
    if (result.status == 0) {
        return "";
    }
    for (const char* error : {"undoFailed", "commitFailed"}) {
        if (result.err.find(error) != std::string::npos) {
            return error;
        }
    }
    return result.err;
}

// Every data file and backup there is, by name: its bytes, or "absent".
std::map<std::string, std::string> dataFiles(SandboxedDaemon& daemon) {
    std::map<std::string, std::string> files;
    for (const std::string& name : kDataFiles) {
        for (const std::string& file : {name, name.substr(0, name.size() - 3) + "bak"}) {
            files[file] = daemon.sh("test -e " + kDataDir + file).status != 0
                              ? std::string("absent")
                              : "bytes " + daemon.sandboxFile(kDataDir + file);
        }
    }
    return files;
}

void expectSameFiles(const std::map<std::string, std::string>& before,
                     const std::map<std::string, std::string>& after) {
    for (const auto& file : before) {
        EXPECT_TRUE(after.at(file.first) == file.second) << file.first << " changed";
    }
}

// Manager rows at 127.0.0.<first>... named name1..., all active.
void addManagers(SandboxedDaemon& daemon, int count, int first) {
    for (int row = 1; row <= count; ++row) {
        setOrFail(daemon, {cell(kManagers, 2, row), "i", "5"});
        setOrFail(daemon, {cell(kManagers, 3, row), "a", "127.0.0." + std::to_string(first + row - 1),
                           cell(kManagers, 4, row), "s", "name" + std::to_string(row), cell(kManagers, 5, row), "s",
                           "public", cell(kManagers, 6, row), "i", "162"});
        setOrFail(daemon, {cell(kManagers, 2, row), "i", "1"});
    }
}

// Each manager row as "address name status".
std::vector<std::string> managerRows(SandboxedDaemon& daemon) {
    std::vector<std::string> rows;
    const int count = std::stoi(value(daemon, kNumManagers));
    for (int row = 1; row <= count; ++row) {
        rows.push_back(value(daemon, cell(kManagers, 3, row)) + " " + value(daemon, cell(kManagers, 4, row)) + " " +
                       value(daemon, cell(kManagers, 2, row)));
    }
    return rows;
}

// A destroy in the request moves the rows after it down one: the undo of
// an earlier change puts back the record it was noted for (now one row
// lower), and leaves the record now at that row number alone.
TEST(FailedRowRequests, TheUndoWritesOnlyTheRecordItWasNotedFor) {
    SandboxedDaemon daemon;
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    ASSERT_EQ(value(daemon, kNumManagers), "0");
    addManagers(daemon, 4, 11);
    ASSERT_EQ(managerRows(daemon),
              (std::vector<std::string>{"127.0.0.11 \"name1\" 1", "127.0.0.12 \"name2\" 1", "127.0.0.13 \"name3\" 1",
                                        "127.0.0.14 \"name4\" 1"}));

    // The destroy cannot be taken back: undoFailed.
    EXPECT_EQ(failedRequest(daemon, {cell(kManagers, 4, 3), "s", "changed", cell(kManagers, 2, 2), "i", "6"}),
              "undoFailed");
    const std::vector<std::string> expected = {"127.0.0.11 \"name1\" 1", "127.0.0.13 \"name3\" 1",
                                               "127.0.0.14 \"name4\" 1"};
    EXPECT_EQ(managerRows(daemon), expected);

    // A status change noted before a destroy: the row goes back to active
    // where it is now.
    EXPECT_EQ(failedRequest(daemon, {cell(kManagers, 2, 3), "i", "2", cell(kManagers, 2, 1), "i", "6"}),
              "undoFailed");
    const std::vector<std::string> afterSecond = {"127.0.0.13 \"name3\" 1", "127.0.0.14 \"name4\" 1"};
    EXPECT_EQ(managerRows(daemon), afterSecond);

    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    EXPECT_EQ(managerRows(daemon), afterSecond) << "after a restart";
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}

// An active manager row comes back as stored: every data file byte for
// byte, also where the request stored texts (they go back under their own
// keys), now and after a restart. A row the request created goes again.
TEST(FailedRowRequests, AManagerRowComesBackAsStored) {
    SandboxedDaemon daemon;
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    addManagers(daemon, 2, 21);
    setOrFail(daemon, {cell(kManagers, 7, 1), "i", "3", cell(kManagers, 8, 1), "s", "secret"});
    struct Case {
        const char* name;
        std::vector<std::string> varbinds;
    };
    const std::vector<Case> cases = {
        {"address, port and column 7",
         {cell(kManagers, 3, 1), "a", "10.9.9.9", cell(kManagers, 6, 1), "i", "999", cell(kManagers, 7, 1), "i",
          "9"}},
        {"texts", {cell(kManagers, 4, 1), "s", "other", cell(kManagers, 5, 1), "s", "x", cell(kManagers, 8, 1), "s", ""}},
        {"one text twice, then the row out of service",
         {cell(kManagers, 4, 2), "s", "first", cell(kManagers, 4, 2), "s", "second", cell(kManagers, 2, 2), "i",
          "2"}},
        {"a new row", {cell(kManagers, 2, 3), "i", "5"}},
    };
    const std::vector<std::string> rowsBefore = managerRows(daemon);
    const std::string table = daemon.snmpwalk(kWriter, {kManagers}).out;
    const std::map<std::string, std::string> filesBefore = dataFiles(daemon);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failedRequest(daemon, c.varbinds), "commitFailed");
        EXPECT_EQ(daemon.snmpwalk(kWriter, {kManagers}).out, table);
        expectSameFiles(filesBefore, dataFiles(daemon));
    }
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    EXPECT_EQ(managerRows(daemon), rowsBefore) << "after a restart";
    EXPECT_EQ(value(daemon, cell(kManagers, 8, 1)), "\"secret\"");
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}

// A remote row made by a manager and never activated, activated in a
// request that fails: nothing happens, not even the refusal of the
// activation (the row has no address) that would empty the row and remove
// it some seconds later. A row made with createAndGo in a request that
// fails goes again, never activated.
TEST(FailedRowRequests, ARemoteRowIsActivatedOnlyByARequestThatSucceeds) {
    SandboxedDaemon daemon;
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    setOrFail(daemon, {cell(kRemote, 2, 1), "i", "5"});
    setOrFail(daemon, {cell(kRemote, 5, 1), "s", "mycommunity", cell(kRemote, 6, 1), "i", "1234"});
    const std::map<std::string, std::string> filesBefore = dataFiles(daemon);

    EXPECT_EQ(failedRequest(daemon, {cell(kRemote, 2, 1), "i", "1"}), "commitFailed");
    EXPECT_EQ(value(daemon, cell(kRemote, 5, 1)), "\"mycommunity\"");
    EXPECT_EQ(value(daemon, cell(kRemote, 6, 1)), "1234");
    EXPECT_EQ(value(daemon, cell(kRemote, 2, 1)), "2");
    // A refused activation's row goes 10 s after it; this row stays. The
    // wait's bound is the behaviour: no removal is pending.
    const auto rowGone = [&] { return value(daemon, kNumRemote) != "1"; };
    EXPECT_FALSE(gwtest::waitUntil(rowGone, std::chrono::seconds(16), std::chrono::milliseconds(500)));
    EXPECT_EQ(value(daemon, cell(kRemote, 5, 1)), "\"mycommunity\"");
    expectSameFiles(filesBefore, dataFiles(daemon));

    EXPECT_EQ(failedRequest(daemon, {cell(kRemote, 2, 2), "i", "4"}), "commitFailed");
    EXPECT_EQ(value(daemon, kNumRemote), "1");
    EXPECT_EQ(daemon.log().find("Attempting to add new Remote Agent"), std::string::npos) << daemon.log();
    EXPECT_EQ(daemon.log().find("Unable to connect to remote agent"), std::string::npos) << daemon.log();

    // These rows move too: row 2's community goes back into row 2's
    // record, which row 1's destroy made row 1.
    setOrFail(daemon, {cell(kRemote, 2, 2), "i", "5"});
    setOrFail(daemon, {cell(kRemote, 5, 2), "s", "two"});
    EXPECT_EQ(failedRequest(daemon, {cell(kRemote, 5, 2), "s", "changed", cell(kRemote, 2, 1), "i", "6"}),
              "undoFailed");
    EXPECT_EQ(value(daemon, kNumRemote), "1");
    EXPECT_EQ(value(daemon, cell(kRemote, 5, 1)), "\"two\"");
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}

// A remote row the engine would accept: in a failed request no engine
// joins (no backups, no dirty mark, no file changes); alone, it joins at
// the request's commit. A new server address of a failed request brings
// the MAC address back with it. The update notification of a failed
// request is never queued, and no other one either.
TEST(FailedRowRequests, ARemoteEngineJoinsOnlyByARequestThatSucceeds) {
    SandboxedDaemon daemon;
    ASSERT_TRUE(daemon.openSandbox()) << daemon.diagnostics();
    PeerEngine peer;
    ASSERT_TRUE(peer.start(daemon, "12.04.0045")) << peer.dump();
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    setOrFail(daemon, {cell(kRemote, 2, 1), "i", "5"});
    setOrFail(daemon, {cell(kRemote, 3, 1), "s", kPeer, cell(kRemote, 5, 1), "s", "harborkey", cell(kRemote, 6, 1),
                       "i", kPeerPort, cell(kRemote, 10, 1), "s", kPeerMac});
    const std::map<std::string, std::string> filesBefore = dataFiles(daemon);

    EXPECT_EQ(failedRequest(daemon, {cell(kRemote, 2, 1), "i", "1"}), "commitFailed");
    EXPECT_EQ(value(daemon, cell(kRemote, 2, 1)), "2");
    EXPECT_EQ(value(daemon, kDirtyMarks), "0");
    EXPECT_EQ(daemon.log().find("Attempting to add new Remote Agent"), std::string::npos) << daemon.log();
    expectSameFiles(filesBefore, dataFiles(daemon));

    // The host finds a MAC address for its own address: the SET of the
    // server replaces the row's MAC address, and the undo puts it back.
    EXPECT_EQ(failedRequest(daemon, {cell(kRemote, 3, 1), "s", "127.0.0.1"}), "commitFailed");
    EXPECT_EQ(value(daemon, cell(kRemote, 3, 1)), "\"" + kPeer + "\"");
    EXPECT_EQ(value(daemon, cell(kRemote, 10, 1)), "\"" + kPeerMac + "\"");

    setOrFail(daemon, {cell(kRemote, 2, 1), "i", "1"});
    EXPECT_TRUE(peertest::waitForValue(daemon, kNumDevices, "1", 60000)) << daemon.log();
    EXPECT_EQ(value(daemon, cell(kRemote, 2, 1)), "1");

    const std::string lost = "1.3.6.1.4.1.32473.0.77";
    const std::string sent = "1.3.6.1.4.1.32473.0.78";
    EXPECT_EQ(failedRequest(daemon, {kNotification, "s", lost + "|6|0"}), "commitFailed");
    setOrFail(daemon, {kNotification, "s", sent + "|6|0"});
    EXPECT_TRUE(daemon.waitForLog("OID=" + sent, 30000)) << daemon.log();
    EXPECT_EQ(daemon.log().find("OID=" + lost), std::string::npos) << daemon.log();
    EXPECT_EQ(daemon.log().find("OID=, "), std::string::npos) << daemon.log();
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}

}  // namespace
