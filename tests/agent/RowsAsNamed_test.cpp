// Every varbind of a SET request names a row as the rows stood when the
// request began, however the request's own destroys renumber the dense
// tables: end to end, with the running daemon. Each request acts on the rows
// it named (a row destroyed twice is destroyed once, a write to a row the
// request destroyed is no write to another row), or is refused; the user
// data file holds what was answered, now and after a restart. A device
// destroyed in a request leaves a later varbind for the next device on that
// device. And a failed request leaves none of the texts it stored to the
// data files: not in the undo's own save, nor in any later one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/PeerEngine.h"
#include "support/ScriptedPeer.h"
#include "support/SandboxedDaemon.h"
#include "support/WaitUntil.h"

namespace {

using gwtest::CommandResult;
using gwtest::SandboxedDaemon;
using peertest::kPeer;
using peertest::kZw;
using peertest::value;
using peertest::kDirtyMarks;
using peertest::kNumDevices;

// Sent once: a resent SET would be applied again.
const std::vector<std::string> kWriter = {"-v2c", "-c", "harborkey", "-t", "10", "-r", "0"};
const std::string kManagers = kZw + ".14.2.2.1";
const std::string kNumManagers = kZw + ".14.2.1.0";
const std::string kDevices = kZw + ".10.2.2.1";
const std::string kRemote = kZw + ".10.6.2.1";
const std::string kUserFile = "/var/zelvoware/gridwarden/data/gwusrext.dat";
const std::string kRemoteFile = "/var/zelvoware/gridwarden/data/gwrmtext.dat";
// The engine refuses every create of a contact: in the commit phase, after
// the varbinds before it were applied.
const std::vector<std::string> kRefused = {kZw + ".14.1.2.1.2.1", "i", "4"};

std::string cell(const std::string& entry, int column, int row) {
    return entry + "." + std::to_string(column) + "." + std::to_string(row);
}

// The request's answer: "" for noError, else the error's name.
std::string answer(SandboxedDaemon& daemon, const std::vector<std::string>& varbinds) {
    const CommandResult result = daemon.snmpset(kWriter, varbinds);
    if (result.status == 0) {
        return "";
    }
    for (const char* error : {"undoFailed", "commitFailed", "noCreation", "inconsistentValue"}) {
        if (result.err.find(error) != std::string::npos) {
            return error;
        }
    }
    return result.out + result.err;
}

// The manager rows' names in row order, "name1 name2 ...".
std::string managerNames(SandboxedDaemon& daemon) {
    std::string names;
    const int count = std::stoi(value(daemon, kNumManagers));
    for (int row = 1; row <= count; ++row) {
        std::string name = value(daemon, cell(kManagers, 4, row));
        names += (names.empty() ? "" : " ") + name.substr(1, name.size() - 2);
    }
    return names;
}

// The user data file's names among `names`, in the same form.
std::string storedNames(SandboxedDaemon& daemon, const std::vector<std::string>& names) {
    const std::string file = daemon.sandboxFile(kUserFile);
    std::string found;
    for (const std::string& name : names) {
        if (file.find(name + '\0') != std::string::npos) {
            found += (found.empty() ? "" : " ") + name;
        }
    }
    return found;
}

// The names of `rows` ("name2 name3") in the order of `names`.
std::string inOrderOf(const std::vector<std::string>& names, const std::string& rows) {
    const std::string padded = " " + rows + " ";
    std::string found;
    for (const std::string& name : names) {
        if (padded.find(" " + name + " ") != std::string::npos) {
            found += (found.empty() ? "" : " ") + name;
        }
    }
    return found;
}

// Exactly the active manager rows name1, name2, name3.
void resetManagers(SandboxedDaemon& daemon) {
    while (value(daemon, kNumManagers) != "0") {
        ASSERT_EQ(answer(daemon, {cell(kManagers, 2, 1), "i", "6"}), "");
    }
    for (int row = 1; row <= 3; ++row) {
        const std::string name = "name" + std::to_string(row);
        ASSERT_EQ(answer(daemon, {cell(kManagers, 2, row), "i", "5"}), "");
        ASSERT_EQ(answer(daemon, {cell(kManagers, 3, row), "a", "127.0.0.3" + std::to_string(row),
                                  cell(kManagers, 4, row), "s", name, cell(kManagers, 5, row), "s", "public"}),
                  "");
        ASSERT_EQ(answer(daemon, {cell(kManagers, 2, row), "i", "1"}), "");
    }
    ASSERT_EQ(managerNames(daemon), "name1 name2 name3");
}

TEST(RowsAsNamed, ManagerRowsAreTheRowsTheRequestNamed) {
    struct Case {
        const char* name;
        std::vector<std::string> varbinds;
        std::string answer;
        std::string rows;  // the names left, now and after a restart
    };
    const std::string kFirstStatus = cell(kManagers, 2, 1);
    const std::string kSecondStatus = cell(kManagers, 2, 2);
    std::vector<std::string> withRefused = {kSecondStatus, "i", "6", kSecondStatus, "i", "6"};
    withRefused.insert(withRefused.end(), kRefused.begin(), kRefused.end());
    const std::vector<Case> cases = {
        {"rows 1 and 2 destroyed", {kFirstStatus, "i", "6", kSecondStatus, "i", "6"}, "", "name3"},
        {"row 1 destroyed twice", {kFirstStatus, "i", "6", kFirstStatus, "i", "6"}, "", "name2 name3"},
        {"row 1 destroyed, row 2 renamed",
         {kFirstStatus, "i", "6", cell(kManagers, 4, 2), "s", "renamed"},
         "",
         "renamed name3"},
        {"row 1 destroyed, then renamed", {kFirstStatus, "i", "6", cell(kManagers, 4, 1), "s", "renamed"}, "",
         "name2 name3"},
        {"row 3 renamed, then row 1 destroyed",
         {cell(kManagers, 4, 3), "s", "renamed", kFirstStatus, "i", "6", cell(kManagers, 5, 3), "s", "other"},
         "",
         "name2 renamed"},
        // The destroy cannot be taken back: undoFailed, and row 2 alone is gone.
        {"row 2 destroyed twice, then a refused varbind", withRefused, "undoFailed", "name1 name3"},
    };
    const std::vector<std::string> names = {"name1", "name2", "name3", "renamed"};
    SandboxedDaemon daemon;
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(resetManagers(daemon));
        EXPECT_EQ(answer(daemon, c.varbinds), c.answer);
        EXPECT_EQ(managerNames(daemon), c.rows);
        EXPECT_EQ(storedNames(daemon, names), inOrderOf(names, c.rows));
        EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
        EXPECT_EQ(storedNames(daemon, names), inOrderOf(names, c.rows)) << "after the stop";
        ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
        EXPECT_EQ(managerNames(daemon), c.rows) << "after a restart";
    }
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}

// Two mirrored engines, a device each: the request destroys device 1 and
// names device 2, which is the other engine's device wherever the destroy
// moved it.
TEST(RowsAsNamed, ADeviceDestroyLeavesTheNextDevicesWriteOnThatDevice) {
    const std::string second = "127.0.0.3";
    SandboxedDaemon daemon;
    peertest::PeerEngine first;
    gwtest::ScriptedPeer other;
    ASSERT_EQ(peertest::startWithTwoEngines(daemon, first, other, second), "");
    ASSERT_NE(value(daemon, cell(kDevices, 10, 2)).find("@" + second), std::string::npos);

    EXPECT_EQ(answer(daemon, {cell(kDevices, 2, 1), "i", "6", cell(kDevices, 10, 2), "s", "renamed"}), "");
    // Each device's name carries its engine's address.
    const auto names = [&] {
        std::string all;
        const int count = std::stoi(value(daemon, kNumDevices));
        for (int row = 1; row <= count; ++row) {
            all += value(daemon, cell(kDevices, 10, row)) + "\n";
        }
        return all;
    };
    EXPECT_EQ(value(daemon, kNumDevices), "1");
    EXPECT_EQ(names(), "\"renamed@" + second + "\"\n");
    ASSERT_TRUE(peertest::waitForValue(daemon, kDirtyMarks, "0", 60000)) << value(daemon, kDirtyMarks);
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    const std::string after = names();
    EXPECT_NE(after.find("\"renamed@" + second + "\""), std::string::npos) << after;
    EXPECT_EQ(after.find("renamed@" + kPeer), std::string::npos) << after;
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}

// A failed request stored a text (a manager row's name or community, a
// remote engine's community) and then took it back: neither the undo's own
// save nor a later one writes it.
TEST(RowsAsNamed, AFailedRequestWritesNoneOfItsTexts) {
    SandboxedDaemon daemon;
    ASSERT_TRUE(daemon.openSandbox()) << daemon.diagnostics();
    peertest::PeerEngine peer;
    ASSERT_TRUE(peer.start(daemon, "12.04.0045")) << peer.dump();
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    ASSERT_NO_FATAL_FAILURE(resetManagers(daemon));
    ASSERT_EQ(peertest::addEngine(daemon, 1, kPeer, "00:11:22:33:44:55"), "");
    ASSERT_TRUE(peertest::waitForValue(daemon, kNumDevices, "1", 60000)) << daemon.log();
    ASSERT_TRUE(peertest::waitForValue(daemon, kDirtyMarks, "0", 60000)) << value(daemon, kDirtyMarks);

    struct Case {
        const char* name;
        std::vector<std::string> varbinds;  // the refused varbind follows
        std::string text;
        std::string file;
        std::string oid;  // what the text would have changed
    };
    const std::vector<Case> cases = {
        {"a manager's name", {cell(kManagers, 2, 1), "i", "2", cell(kManagers, 4, 1), "s", "refusedname"},
         "refusedname", kUserFile, cell(kManagers, 4, 1)},
        {"a manager's community", {cell(kManagers, 2, 1), "i", "2", cell(kManagers, 5, 1), "s", "refusedkey"},
         "refusedkey", kUserFile, cell(kManagers, 5, 1)},
        {"a remote engine's community", {cell(kRemote, 2, 1), "i", "2", cell(kRemote, 5, 1), "s", "refusedremote"},
         "refusedremote", kRemoteFile, cell(kRemote, 5, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = value(daemon, c.oid);
        std::vector<std::string> varbinds = c.varbinds;
        varbinds.insert(varbinds.end(), kRefused.begin(), kRefused.end());
        EXPECT_EQ(answer(daemon, varbinds), "commitFailed");
        EXPECT_EQ(value(daemon, c.oid), before);
        EXPECT_EQ(daemon.sandboxFile(c.file).find(c.text), std::string::npos) << "the undo's save wrote it";
    }
    // Later saves of both files.
    ASSERT_EQ(answer(daemon, {cell(kManagers, 4, 2), "s", "saved", cell(kRemote, 5, 1), "s", "harborkey"}), "");
    ASSERT_EQ(answer(daemon, {cell(kManagers, 2, 1), "i", "1", cell(kRemote, 7, 1), "i", "3665"}), "");
    for (const Case& c : cases) {
        EXPECT_EQ(daemon.sandboxFile(c.file).find(c.text), std::string::npos) << c.name << ": a later save wrote it";
    }
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
    for (const Case& c : cases) {
        EXPECT_EQ(daemon.sandboxFile(c.file).find(c.text), std::string::npos) << c.name << ": after the stop";
    }
}

}  // namespace
