// Changes of the remote engines cut short by an ordered stop or a crash,
// end to end: a mirrored peer engine (row 1, device 1 with one event) and
// a second engine whose change holds the worker (an activation at an
// address where nothing answers, or the removal of an engine whose peer
// fell silent during its poll). Every SET answered noError meanwhile is
// there after the next start, in every data file; a device-table SET made
// while the change holds the device file's saves is refused (commitFailed)
// and changes nothing; the start keeps the change the files hold and says
// so in the log.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/PeerEngine.h"
#include "support/SandboxedDaemon.h"
#include "support/ScriptedPeer.h"
#include "support/SnmpTools.h"
#include "support/WaitUntil.h"

namespace {

using gwtest::CommandResult;
using gwtest::SandboxedDaemon;
using peertest::kPeer;
using peertest::kPeerPort;
using peertest::kZw;
using peertest::PeerEngine;
using peertest::peerObjects;
using peertest::value;
using peertest::waitForValue;
using peertest::kDirtyMarks;
using peertest::kNumDevices;
using peertest::kNumRemote;

const std::vector<std::string> kWriter = {"-v2c", "-c", "harborkey"};
const std::string kSmtpPort = kZw + ".10.1.6.3.0";
// Nothing answers there: an activation's collection holds the worker.
const std::string kSilent = "127.0.0.9";
const std::string kStarted = "Event: Gridwarden Agent started";
const std::string kEventName = kZw + ".10.2.3.2.1.4.1.1 string On Battery\n";

std::string cellOf(const std::string& entry, int column, const std::string& index) {
    return kZw + entry + "." + std::to_string(column) + "." + index;
}
std::string remote(int column, int row) { return cellOf(".10.6.2.1", column, std::to_string(row)); }
std::string manager(int column, int row) { return cellOf(".14.2.2.1", column, std::to_string(row)); }
std::string device(int column) { return cellOf(".10.2.2.1", column, "1"); }
std::string event(int column) { return cellOf(".10.2.3.2.1", column, "1.1"); }
std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// How the daemon answered a SET: noError, commitFailed, or not at all (it
// was killed meanwhile: the SET may or may not have been made).
enum class Answer { NoError, Refused, Unknown };

Answer set(SandboxedDaemon& daemon, const std::vector<std::string>& args) {
    const CommandResult result = daemon.snmpset(kWriter, args);
    if (result.status == 0) {
        return Answer::NoError;
    }
    return (result.out + result.err).find("commitFailed") != std::string::npos ? Answer::Refused : Answer::Unknown;
}

void setAll(SandboxedDaemon& daemon, const std::vector<std::vector<std::string>>& steps) {
    for (const std::vector<std::string>& step : steps) {
        EXPECT_EQ(set(daemon, step), Answer::NoError) << step[0];
    }
}

// The SETs that make row `row` of the remote-engine table for the engine
// at address and activate it (the MAC address given, so that the
// activation asks nothing of the address).
std::vector<std::vector<std::string>> engineRow(int row, const std::string& address, const std::string& mac) {
    return {{remote(2, row), "i", "5"},
            {remote(3, row), "s", address, remote(5, row), "s", "harborkey", remote(6, row), "i", kPeerPort,
             remote(10, row), "s", mac},
            {remote(2, row), "i", "1"}};
}

// The daemon and the peer (with one named event) in one sandbox, the peer
// mirrored as row 1 and its change over, and an active SNMP manager row.
void startWithMirroredPeer(SandboxedDaemon& daemon, PeerEngine& peer) {
    ASSERT_TRUE(daemon.openSandbox()) << daemon.diagnostics();
    ASSERT_TRUE(peer.start(daemon, "12.04.0045", kEventName)) << peer.dump();
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    ASSERT_TRUE(daemon.waitForLog(kStarted, 30000)) << daemon.log();
    setAll(daemon, engineRow(1, kPeer, "00:11:22:33:44:55"));
    setAll(daemon, {{manager(2, 1), "i", "4"},
                    {manager(3, 1), "a", "10.1.1.1", manager(4, 1), "s", "Station", manager(6, 1), "i", "162"}});
    ASSERT_TRUE(waitForValue(daemon, kNumDevices, "1", 60000)) << daemon.log();
    ASSERT_TRUE(waitForValue(daemon, event(4), quoted("On Battery"), 60000)) << value(daemon, event(4));
    ASSERT_TRUE(waitForValue(daemon, kDirtyMarks, "0", 60000)) << daemon.log();
}

// The device-table SETs a manager makes while a change holds the device
// file's saves: each is refused and leaves its cell as it was.
void expectDeviceSetsRefused(SandboxedDaemon& daemon) {
    const std::vector<std::vector<std::string>> sets = {{device(10), "s", "Rack"},
                                                        {device(12), "s", "Room 4"},
                                                        {event(7), "i", "8"},
                                                        {event(19), "i", "30"}};
    for (const std::vector<std::string>& args : sets) {
        const std::string before = value(daemon, args[0]);
        EXPECT_EQ(set(daemon, args), Answer::Refused) << args[0];
        EXPECT_EQ(value(daemon, args[0]), before) << args[0];
    }
}

// How a case ends the daemon's run: a stop in order, or a crash.
struct StopCase {
    const char* what;
    int signal;
};

// The values of oids, by oid.
std::map<std::string, std::string> valuesOf(SandboxedDaemon& daemon, const std::vector<std::string>& oids) {
    std::map<std::string, std::string> found;
    for (const std::string& oid : oids) {
        found[oid] = value(daemon, oid);
    }
    return found;
}

// An activation answered, and what is answered after it, survive an
// ordered stop and a crash while the activation's collection waits for an
// address where nothing answers: the row and its engine (kept as a stored
// engine, and collected once more since it has no device), the engine's
// SMTP port (user file) and a new SNMP manager. The device-table SETs made
// meanwhile are refused and change nothing. A stop does no network work:
// it ends at once. After the collection made at start is over, the device
// saves are back, and a crash then does not lose them; the engine, whose
// peer never answers, mirrors no device still and costs one collection
// per start, no more.
TEST(InterruptedChanges, AnActivationAndTheSetsAnsweredSinceSurviveAStopAndACrash) {
    const StopCase cases[] = {{"stopped in order", SIGTERM}, {"killed", SIGKILL}};
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.what);
        SandboxedDaemon daemon;
        PeerEngine peer;
        ASSERT_NO_FATAL_FAILURE(startWithMirroredPeer(daemon, peer));
        const std::vector<std::string> deviceCells = {device(10), device(12), event(7), event(19)};
        const std::map<std::string, std::string> devicesBefore = valuesOf(daemon, deviceCells);

        setAll(daemon, engineRow(2, kSilent, "00:11:22:33:44:99"));
        setAll(daemon, {{kSmtpPort, "i", "4444"},
                        {manager(2, 2), "i", "4"},
                        {manager(3, 2), "a", "10.1.1.2", manager(4, 2), "s", "Backup", manager(6, 2), "i", "162"}});
        expectDeviceSetsRefused(daemon);
        // Row 1's address is its engine's: a SET of it is refused, not
        // answered and then lost to the start's comparison.
        EXPECT_EQ(set(daemon, {remote(3, 1), "s", "127.0.0.4"}), Answer::Refused);
        // The activation's change is under way (its collection waits twice
        // 10 s for an answer).
        EXPECT_NE(value(daemon, kDirtyMarks), "0");
        const auto stopping = std::chrono::steady_clock::now();
        EXPECT_EQ(daemon.stop(c.signal), c.signal == SIGKILL ? 128 + SIGKILL : 0) << daemon.diagnostics();
        if (c.signal == SIGTERM) {
            EXPECT_NE(daemon.log().find("[WARNING] [CRemoteAgent] Stopped while a change of the remote engines was "
                                        "under way"),
                      std::string::npos)
                << daemon.log();
            // The collection's wait is not sat out (ample slack for a
            // loaded machine: it would take 20 s).
            EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(15));
        }

        ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
        ASSERT_TRUE(daemon.waitForLog(kStarted, 30000)) << daemon.log();
        EXPECT_EQ(value(daemon, kNumRemote), "2") << daemon.log();
        EXPECT_EQ(value(daemon, remote(2, 2)), "1");
        EXPECT_EQ(value(daemon, remote(3, 2)), quoted(kSilent));
        EXPECT_EQ(value(daemon, remote(3, 1)), quoted(kPeer));
        EXPECT_EQ(value(daemon, kSmtpPort), "4444");
        EXPECT_EQ(value(daemon, manager(4, 2)), quoted("Backup"));
        EXPECT_EQ(value(daemon, manager(3, 2)), "10.1.1.2");
        EXPECT_EQ(value(daemon, kNumDevices), "1");
        EXPECT_EQ(valuesOf(daemon, deviceCells), devicesBefore);
        EXPECT_NE(daemon.log().find("[WARNING] [CServer::InitializeUserData] An interrupted change of the remote "
                                    "engines is finished (0 removed, 1 activated)"),
                  std::string::npos)
            << daemon.log();
        const std::string collected = "[WARNING] [CRemoteAgent::CollectUnmirrored] Remote agent " + kSilent +
                                      " (row 2) is active and mirrors no device";
        EXPECT_NE(daemon.log().find(collected), std::string::npos) << daemon.log();
        // Its collection holds the device saves again, as a change of its own.
        expectDeviceSetsRefused(daemon);
        if (c.signal == SIGKILL) {
            // Once it is over, a device SET is answered and saved; a crash
            // keeps it. The engine still mirrors no device: the start
            // collects it once, and only it.
            ASSERT_TRUE(waitForValue(daemon, kDirtyMarks, "0", 90000)) << daemon.log();
            setAll(daemon, {{device(12), "s", "Room 5"}, {event(19), "i", "45"}});
            EXPECT_EQ(daemon.stop(SIGKILL), 128 + SIGKILL);
            ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
            ASSERT_TRUE(daemon.waitForLog(kStarted, 30000)) << daemon.log();
            EXPECT_EQ(value(daemon, device(12)), quoted("Room 5"));
            EXPECT_EQ(value(daemon, event(19)), "45");
            EXPECT_EQ(value(daemon, kNumRemote), "2");
            ASSERT_TRUE(waitForValue(daemon, kDirtyMarks, "0", 90000)) << daemon.log();
            const std::string log = daemon.log();
            const size_t first = log.find("[CRemoteAgent::CollectUnmirrored]");
            EXPECT_NE(first, std::string::npos) << log;
            EXPECT_NE(log.find(collected), std::string::npos) << log;
            EXPECT_EQ(log.find("[CRemoteAgent::CollectUnmirrored]", first + 1), std::string::npos) << log;
        }
        EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
    }
}

// A destroy answered while the destroyed engine's peer is silent in its
// poll holds the device file's saves: the device-table SETs made meanwhile
// are refused and change nothing, a setting is answered. Killed or stopped
// in order, the next start finishes the removal (the engine and its device
// are gone) and keeps the setting and the other device as they were.
TEST(InterruptedChanges, DeviceSetsDuringARemovalAreRefusedAndTheRemovalHolds) {
    const std::string second = "127.0.0.3";
    const StopCase cases[] = {{"killed", SIGKILL}, {"stopped in order", SIGTERM}};
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.what);
        SandboxedDaemon daemon;
        PeerEngine peer;
        ASSERT_NO_FATAL_FAILURE(startWithMirroredPeer(daemon, peer));
        gwtest::ScriptedPeer other;
        ASSERT_TRUE(other.start(daemon, second, kPeerPort, peerObjects("12.04.0045"))) << other.dump();
        setAll(daemon, engineRow(2, second, "00:11:22:33:44:66"));
        ASSERT_TRUE(waitForValue(daemon, kNumDevices, "2", 60000)) << daemon.log();
        ASSERT_TRUE(waitForValue(daemon, kDirtyMarks, "0", 60000)) << daemon.log();

        // The second peer falls silent; after a restart the first round of
        // polls reaches it at once, and its poll holds the worker.
        EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
        other.stop();
        ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
        ASSERT_TRUE(daemon.waitForLog("[CRemoteAgentEntry::Poll] Polling " + second, 60000)) << daemon.log();
        const std::vector<std::string> deviceCells = {device(10), device(12), event(7), event(19)};
        const std::map<std::string, std::string> devicesBefore = valuesOf(daemon, deviceCells);
        EXPECT_EQ(set(daemon, {remote(2, 2), "i", "6"}), Answer::NoError);
        expectDeviceSetsRefused(daemon);
        setAll(daemon, {{kSmtpPort, "i", "2626"}, {manager(4, 1), "s", "Renamed"}});
        EXPECT_EQ(value(daemon, kNumDevices), "2") << "the engine still waits for its removal";
        EXPECT_EQ(daemon.stop(c.signal), c.signal == SIGKILL ? 128 + SIGKILL : 0) << daemon.diagnostics();

        ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
        ASSERT_TRUE(daemon.waitForLog(kStarted, 30000)) << daemon.log();
        EXPECT_EQ(value(daemon, kNumRemote), "1") << daemon.log();
        EXPECT_EQ(value(daemon, kNumDevices), "1");
        EXPECT_EQ(value(daemon, remote(3, 1)), quoted(kPeer));
        EXPECT_EQ(valuesOf(daemon, deviceCells), devicesBefore);
        EXPECT_EQ(value(daemon, kSmtpPort), "2626");
        EXPECT_EQ(value(daemon, manager(4, 1)), quoted("Renamed"));
        EXPECT_EQ(value(daemon, kDirtyMarks), "0");
        EXPECT_NE(daemon.log().find("[WARNING] [CServer::InitializeUserData] An interrupted change of the remote "
                                    "engines is finished (1 removed, 0 activated)"),
                  std::string::npos)
            << daemon.log();
        // With no change under way, device SETs are answered again.
        setAll(daemon, {{device(10), "s", "Rack"}});
        EXPECT_EQ(value(daemon, device(10)), quoted("Rack@" + kPeer));
        EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
    }
}

// What a burst of SETs leaves to check after the daemon's restart: for each
// cell, the values it may read (one when the last SET of it was answered
// or refused; the old and the new one when the daemon was killed before it
// answered).
class BurstModel {
public:
    void know(const std::string& oid, const std::string& shown) { m_values[oid] = {shown}; }
    // A SET of oid that would make it read shown, answered as answer.
    void note(const std::string& oid, const std::string& shown, Answer answer) {
        if (answer == Answer::NoError) {
            m_values[oid] = {shown};
        } else if (answer == Answer::Unknown) {
            m_values[oid].insert(shown);
        }
    }
    // Every cell reads one of its values; each then knows the one it reads.
    void check(SandboxedDaemon& daemon, int round) {
        for (auto& cell : m_values) {
            const std::string shown = value(daemon, cell.first);
            EXPECT_EQ(cell.second.count(shown), 1u)
                << "round " << round << ": " << cell.first << " reads " << shown << daemon.log();
            cell.second = {shown};
        }
    }

private:
    std::map<std::string, std::set<std::string>> m_values;
};

// Whether row 2 of the remote-engine table holds the silent engine, active.
bool silentEngineActive(SandboxedDaemon& daemon) {
    return value(daemon, remote(2, 2)) == "1" && value(daemon, remote(3, 2)) == quoted(kSilent);
}

// Rounds of a burst of SETs ended by kill -9 at a different moment each
// round: settings of the engine (user file), an SNMP manager's row, device
// and event cells (device file), and, early in most rounds, a change of
// the remote engines: the activation of an engine at an address where
// nothing answers (its collection holds the worker), or its removal while
// the collection that the start makes of it still waits. After each
// restart every value answered noError is there, every SET refused reads
// as before, and the engine row is as its last answered SET left it.
TEST(InterruptedChanges, EveryAnsweredSetSurvivesAKillDuringABurstOfChanges) {
    SandboxedDaemon daemon;
    PeerEngine peer;
    ASSERT_NO_FATAL_FAILURE(startWithMirroredPeer(daemon, peer));
    BurstModel model;
    for (const std::string& oid : {kSmtpPort, manager(4, 1), manager(6, 1), device(10), device(12), event(18),
                                   event(19)}) {
        model.know(oid, value(daemon, oid));
    }
    // The moment of the kill after the burst begins, and where in the
    // burst the change of the remote engines comes (past its end: none).
    struct Round {
        int killAfterMs;
        int remoteChangeAt;
    };
    const Round rounds[] = {{1500, 1}, {900, 1}, {2500, 1000}, {600, 2}, {3000, 1},
                            {1200, 3}, {300, 1000}, {2000, 1}, {1800, 1}, {400, 1}};
    std::set<std::string> engine = {"absent"};
    // What the rounds went through: the answers, and the changes the
    // starts finished.
    std::map<Answer, int> answers;
    int activationsKept = 0;
    int removalsFinished = 0;
    int round = 0;
    for (const Round& r : rounds) {
        SCOPED_TRACE("round " + std::to_string(round));
        const pid_t pid = daemon.pid();
        std::thread killer([pid, &r] {
            std::this_thread::sleep_for(std::chrono::milliseconds(r.killAfterMs));
            ::kill(pid, SIGKILL);
        });
        const bool active = silentEngineActive(daemon);
        bool stopped = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (int i = 0; !stopped && std::chrono::steady_clock::now() < deadline; ++i) {
            const std::string tag = std::to_string(round) + "n" + std::to_string(i);
            Answer answer = Answer::NoError;
            if (i == r.remoteChangeAt) {
                if (active) {
                    answer = set(daemon, {remote(2, 2), "i", "6"});
                    if (answer == Answer::NoError) {
                        engine = {"absent"};
                    } else if (answer == Answer::Unknown) {
                        engine.insert("absent");
                    }
                } else {
                    for (const std::vector<std::string>& step : engineRow(2, kSilent, "00:11:22:33:44:99")) {
                        answer = set(daemon, step);
                        if (answer != Answer::NoError) {
                            break;
                        }
                    }
                    // The activation answered holds; one cut short may or
                    // may not have been made.
                    if (answer == Answer::NoError) {
                        engine = {"active"};
                    } else {
                        engine.insert("active");
                    }
                }
                stopped = answer == Answer::Unknown;
                continue;
            }
            struct Step {
                std::string oid;
                std::vector<std::string> args;
                std::string shown;
            };
            const std::string port = std::to_string(3000 + round * 100 + i % 100);
            const Step steps[] = {
                {kSmtpPort, {kSmtpPort, "i", port}, port},
                {device(10), {device(10), "s", "D" + tag}, quoted("D" + tag + "@" + kPeer)},
                {manager(4, 1), {manager(4, 1), "s", "S" + tag}, quoted("S" + tag)},
                {device(12), {device(12), "s", "L" + tag}, quoted("L" + tag)},
                {event(19), {event(19), "i", port}, port},
                {manager(6, 1), {manager(6, 1), "i", port}, port},
                {event(18), {event(18), "i", port}, port},
            };
            const Step& step = steps[i % (sizeof(steps) / sizeof(steps[0]))];
            answer = set(daemon, step.args);
            model.note(step.oid, step.shown, answer);
            ++answers[answer];
            stopped = answer == Answer::Unknown;
        }
        killer.join();
        EXPECT_EQ(daemon.stop(SIGKILL), 128 + SIGKILL);

        ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
        ASSERT_TRUE(daemon.waitForLog(kStarted, 30000)) << daemon.log();
        model.check(daemon, round);
        const std::string log = daemon.log();
        activationsKept += log.find("removed, 1 activated)") != std::string::npos ? 1 : 0;
        removalsFinished += log.find("(1 removed,") != std::string::npos ? 1 : 0;
        const bool nowActive = silentEngineActive(daemon);
        EXPECT_EQ(engine.count(nowActive ? "active" : "absent"), 1u)
            << "round " << round << ": the engine row reads " << (nowActive ? "active" : "absent") << daemon.log();
        EXPECT_EQ(value(daemon, kNumRemote), nowActive ? "2" : "1") << daemon.log();
        EXPECT_EQ(value(daemon, kNumDevices), "1") << daemon.log();
        engine = {nowActive ? "active" : "absent"};
        // A row an activation cut short left behind goes.
        if (!nowActive && value(daemon, kNumRemote) != "1") {
            EXPECT_EQ(set(daemon, {remote(2, 2), "i", "6"}), Answer::NoError);
        }
        ++round;
    }
    // The rounds met what they are for.
    EXPECT_GT(answers[Answer::NoError], 0);
    EXPECT_GT(answers[Answer::Refused], 0) << "no device SET met a change holding the device saves";
    EXPECT_GT(activationsKept, 0);
    EXPECT_GT(removalsFinished, 0);
    std::printf("%d rounds: %d SETs answered, %d refused; %d activations kept, %d removals finished\n", round,
                answers[Answer::NoError], answers[Answer::Refused], activationsKept, removalsFinished);
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}

}  // namespace
