// A stored record that shares an address or a MAC address with an earlier
// record (a file an earlier build wrote) is kept out of service at start:
// end to end, against the daemon and two scripted peers, it is a row like
// any other, not in service. A walk shows it and zwNumRemote counts it; a
// destroy removes it, from the file too; a SET of the value it shares to a
// free one and an activation put it in service; and an activation while it
// still shares one, a createAndGo and a createAndWait of its row are
// refused and change nothing, in memory or in the file.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <sstream>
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

using gwtest::SandboxedDaemon;
using peertest::kDirtyMarks;
using peertest::kNumDevices;
using peertest::kNumRemote;
using peertest::kPeer;
using peertest::kPeerPort;
using peertest::kZw;
using peertest::value;
using peertest::waitForValue;

const std::string kSecond = "127.0.0.3";
const std::string kMacA = "00:11:22:33:44:55";
const std::string kMacB = "00:11:22:33:44:66";
const std::string kStarted = "Event: Gridwarden Agent started";
const std::string kKept = "its row is kept, not in service";
const std::vector<std::string>& kWriter = peertest::kWriterOnce;


std::string objectsOf(const std::string& mac) { return peertest::peerObjects("12.04.0045") + kZw + ".10.1.2.6.0 string " + mac + "\n"; }

// The rows a walk of the table shows (its first column).
int walkedRows(SandboxedDaemon& daemon) {
    const gwtest::CommandResult walk = daemon.snmpwalk({"-v2c", "-c", "wicket", "-Oqn"}, {kZw + ".10.6.2.1.1"});
    std::istringstream lines(walk.out);
    int rows = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(kZw + ".10.6.2.1.1.", 0) == 0) {
            ++rows;
        }
    }
    return rows;
}

// Everything a manager and the file show of the rows.
struct Seen {
    std::string count;
    int walked;
    std::vector<std::string> cells;
    std::string file;

    bool operator==(const Seen& other) const {
        return count == other.count && walked == other.walked && cells == other.cells && file == other.file;
    }
};

void PrintTo(const Seen& seen, std::ostream* out) {
    *out << "zwNumRemote " << seen.count << ", walked " << seen.walked << ", file of " << seen.file.size()
         << " bytes, cells:";
    for (const std::string& cell : seen.cells) *out << " " << cell;
}

Seen seen(SandboxedDaemon& daemon) {
    Seen now{value(daemon, kNumRemote), walkedRows(daemon), {}, daemon.sandboxFile(remotetest::kRemoteFile)};
    for (int row = 1; row <= 3; ++row) {
        for (int column : {2, 3, 5, 6, 10}) {
            now.cells.push_back(value(daemon, remote(column, row)));
        }
    }
    return now;
}

bool setAnswered(SandboxedDaemon& daemon, const std::vector<std::string>& args) {
    return daemon.snmpset(kWriter, args).status == 0;
}

struct Case {
    const char* name;
    int column;              // of record 2 in the file: 3 address, 10 MAC address
    std::string shared;      // written there: record 1's, as an earlier build may have spelled it
    std::string readAs;      // how row 2 then shows it
    std::string free;        // the free value a manager gives it
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class KeptStoredRows : public ::testing::TestWithParam<Case> {};

TEST_P(KeptStoredRows, AreRowsAManagerSeesChangesAndDestroys) {
    const Case& c = GetParam();
    SandboxedDaemon daemon;
    ASSERT_TRUE(daemon.openSandbox()) << daemon.diagnostics();
    gwtest::ScriptedPeer first;
    gwtest::ScriptedPeer second;
    ASSERT_TRUE(first.start(daemon, kPeer, kPeerPort, objectsOf(kMacA))) << first.dump();
    ASSERT_TRUE(second.start(daemon, kSecond, kPeerPort, objectsOf(kMacB))) << second.dump();
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    ASSERT_TRUE(daemon.waitForLog(kStarted, 30000)) << daemon.log();
    ASSERT_EQ(peertest::addEngine(daemon, 1, kPeer, kMacA), "");
    ASSERT_EQ(peertest::addEngine(daemon, 2, kSecond, kMacB), "");
    ASSERT_TRUE(waitForValue(daemon, kNumDevices, "2", 120000)) << daemon.log();
    ASSERT_TRUE(waitForValue(daemon, kDirtyMarks, "0", 60000)) << daemon.log();
    ASSERT_EQ(daemon.stop(), 0) << daemon.diagnostics();

    // Record 2 names record 1's address or MAC address, as an earlier build
    // could write it.
    ASSERT_TRUE(remotetest::editStoredRecord(daemon, 2, c.column, c.shared));
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    ASSERT_TRUE(daemon.waitForLog(kStarted, 30000)) << daemon.log();
    ASSERT_NE(daemon.log().find(kKept), std::string::npos) << daemon.log();
    const std::string keptFile = daemon.sandboxFile(remotetest::kRemoteFile);

    // A row like any other, not in service.
    EXPECT_EQ(value(daemon, kNumRemote), "2");
    EXPECT_EQ(walkedRows(daemon), 2);
    EXPECT_EQ(value(daemon, remote(2, 2)), "2");
    EXPECT_EQ(value(daemon, remote(c.column, 2)), quoted(c.readAs));
    EXPECT_EQ(value(daemon, remote(5, 2)), quoted("harborkey"));
    ASSERT_EQ(remotetest::storedRecords(daemon).size(), 2u);
    EXPECT_FALSE(remotetest::storedRecords(daemon)[1].active);

    // Refused, and nothing changes: in the MIB, and in the file.
    const Seen before = seen(daemon);
    for (const char* status : {"1", "4", "5"}) {
        SCOPED_TRACE(std::string("status ") + status);
        EXPECT_FALSE(setAnswered(daemon, {remote(2, 2), "i", status}));
        EXPECT_EQ(seen(daemon), before);
    }
    // A request that frees the shared value but sets the row's other value
    // (address or MAC address) to record 1's, and activates, is refused
    // whole.
    EXPECT_FALSE(setAnswered(daemon, {remote(c.column, 2), "s", c.free, remote(13 - c.column, 2), "s",
                                      c.column == 3 ? kMacA : kPeer, remote(2, 2), "i", "1"}));
    EXPECT_EQ(seen(daemon), before);

    // Destroyed: gone, from the file too, and after a start.
    ASSERT_TRUE(setAnswered(daemon, {remote(2, 2), "i", "6"}));
    EXPECT_EQ(value(daemon, kNumRemote), "1");
    EXPECT_EQ(walkedRows(daemon), 1);
    EXPECT_EQ(remotetest::storedRecords(daemon).size(), 1u);
    ASSERT_EQ(daemon.stop(), 0) << daemon.diagnostics();
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    ASSERT_TRUE(daemon.waitForLog(kStarted, 30000)) << daemon.log();
    EXPECT_EQ(value(daemon, kNumRemote), "1");
    EXPECT_EQ(walkedRows(daemon), 1);
    EXPECT_EQ(value(daemon, remote(3, 1)), quoted(kPeer));
    EXPECT_EQ(daemon.log().find(kKept), std::string::npos) << daemon.log();
    ASSERT_EQ(remotetest::storedRecords(daemon).size(), 1u);
    ASSERT_EQ(daemon.stop(), 0) << daemon.diagnostics();

    // Kept again: the value it shares set to a free one, and activated, it
    // mirrors its peer's device.
    ASSERT_TRUE(daemon.putFile(remotetest::kRemoteFile, keptFile));
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    ASSERT_TRUE(daemon.waitForLog(kStarted, 30000)) << daemon.log();
    ASSERT_NE(daemon.log().find(kKept), std::string::npos) << daemon.log();
    ASSERT_TRUE(setAnswered(daemon, {remote(c.column, 2), "s", c.free}));
    ASSERT_TRUE(setAnswered(daemon, {remote(2, 2), "i", "1"})) << daemon.log();
    EXPECT_EQ(value(daemon, remote(2, 2)), "1");
    EXPECT_EQ(value(daemon, remote(3, 2)), quoted(kSecond));
    EXPECT_EQ(value(daemon, remote(10, 2)), quoted(kMacB));
    EXPECT_TRUE(waitForValue(daemon, kNumDevices, "2", 120000)) << daemon.log();
    const auto stored = remotetest::storedRecords(daemon);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1].address, kSecond);
    EXPECT_EQ(stored[1].mac, kMacB);
    EXPECT_TRUE(stored[1].active);
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}

INSTANTIATE_TEST_SUITE_P(Duplicates, KeptStoredRows,
                         ::testing::Values(Case{"address", 3, kPeer, kPeer, kSecond},
                                           Case{"address_spelled_otherwise", 3, "127.000.000.002", kPeer, kSecond},
                                           Case{"mac_address", 10, kMacA, kMacA, kMacB}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
