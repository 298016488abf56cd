// Many new managers end to end: every manager that reads the keep-alive
// object becomes a console, but the daemon's threads and memory mappings
// stay bounded however many arrive and however fast, and afterwards what
// needs a thread (a remote engine's activation, a discovery, a new
// console's watchdog) still works.
//
// The storm's size is GW_MANAGER_STORM managers (default 34000), sent by
// gw-new-managers.py from distinct 127.A.B.C addresses as fast as the
// daemon answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/remote/PeerTrapsSupport.h"
#include "support/Process.h"
#include "support/SandboxedDaemon.h"
#include "support/ScriptedPeer.h"
#include "support/WaitUntil.h"

namespace {

using gwtest::SandboxedDaemon;
using namespace peertest;

const std::string kDiscover = "." + kZw + ".10.1.11";

int stormSize() {
    const char* text = std::getenv("GW_MANAGER_STORM");
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 34000;
}

// The daemon's threads (from /proc/PID/status) and memory mappings (lines
// of /proc/PID/maps); -1 when they cannot be read.
long threadsOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0) {
            return std::atol(line.c_str() + 8);
        }
    }
    return -1;
}

long mappingsOf(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    if (!maps) {
        return -1;
    }
    long lines = 0;
    std::string line;
    while (std::getline(maps, line)) {
        ++lines;
    }
    return lines;
}

// Managers first .. first + count - 1, each GET sent once: one left
// unanswered for 30 s counts as unanswered.
std::vector<std::string> managers(int first, int count) {
    return {"python3",    gwtest::supportDir() + "/gw-new-managers.py",
            "--first",    std::to_string(first),
            "--count",    std::to_string(count),
            "--timeout",  "30",
            "--retries",  "0"};
}

std::string managerAddress(int i) {
    return "127." + std::to_string(1 + i / 64516) + "." + std::to_string(1 + i / 254 % 254) + "." +
           std::to_string(1 + i % 254);
}

TEST(ManagerStorm, ThreadsStayBoundedAndWhatNeedsAThreadStillWorks) {
    const int storm = stormSize();
    gwtest::DaemonOptions options;
    options.consoleLevel = "debug";
    SandboxedDaemon daemon(options);
    ASSERT_TRUE(daemon.openSandbox()) << daemon.diagnostics();
    gwtest::ScriptedPeer peer;
    ASSERT_TRUE(peer.start(daemon, kPeer, kPeerPort, peerObjects())) << peer.dump();
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    const pid_t pid = daemon.pid();
    const long threadsBefore = threadsOf(pid);
    const long mappingsBefore = mappingsOf(pid);
    ASSERT_GT(threadsBefore, 0);

    // The storm, watched: every manager answered, never more than 600
    // threads.
    const auto stormStart = std::chrono::steady_clock::now();
    std::unique_ptr<gwtest::Process> sender = daemon.spawn(managers(0, storm));
    ASSERT_TRUE(sender != nullptr);
    long mostThreads = threadsBefore;
    long mostMappings = mappingsBefore;
    const bool ended = gwtest::waitUntil(
        [&] {
            mostThreads = std::max(mostThreads, threadsOf(pid));
            mostMappings = std::max(mostMappings, mappingsOf(pid));
            return !sender->running();
        },
        std::chrono::minutes(30), std::chrono::milliseconds(100));
    const double stormSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - stormStart).count();
    ASSERT_TRUE(ended) << sender->out();
    EXPECT_EQ(sender->exitStatus(), 0) << sender->out() << sender->err();
    EXPECT_NE(sender->out().find("answered " + std::to_string(storm) + " of " + std::to_string(storm) + ","),
              std::string::npos)
        << sender->out();
    EXPECT_LE(mostThreads, 600) << "threads before the storm: " << threadsBefore;
    std::cout << "[ storm    ] " << storm << " new managers in " << stormSeconds << " s: " << sender->out()
              << "[ storm    ] threads " << threadsBefore << " before, at most " << mostThreads << "; mappings "
              << mappingsBefore << " before, at most " << mostMappings << std::endl;

    // The mappings are given back.
    EXPECT_TRUE(gwtest::waitUntil([&] { return mappingsOf(pid) < 2000; }, std::chrono::seconds(150),
                                  std::chrono::milliseconds(500)))
        << "mappings: " << mappingsOf(pid);

    // A remote engine's activation mirrors its devices.
    ASSERT_EQ(daemon.snmpset(kWriter, {"." + kZw + ".10.1.13.3.0", "i", "1"}).status, 0);
    ASSERT_NO_FATAL_FAILURE(addPeer(daemon));
    EXPECT_TRUE(becomes(daemon, kDeviceStatus, "9", std::chrono::seconds(60)))
        << valueOf(daemon, kDeviceStatus);

    // A discovery starts its workers and completes.
    ASSERT_EQ(daemon.snmpset(kWriter, {kDiscover + ".1.0", "s", "127.0.0.5-6"}).status, 0);
    ASSERT_EQ(daemon.snmpset(kWriter, {kDiscover + ".3.0", "s", "wicket"}).status, 0);
    ASSERT_EQ(daemon.snmpset(kWriter, {kDiscover + ".4.0", "i", "1"}).status, 0);
    EXPECT_TRUE(daemon.waitForLog("Autodiscovery of remote devices complete", 60000));

    // Twenty more new managers each get an active console.
    std::unique_ptr<gwtest::Process> late = daemon.spawn(managers(storm, 20));
    ASSERT_TRUE(late != nullptr);
    ASSERT_TRUE(late->waitExit(60000));
    EXPECT_EQ(late->exitStatus(), 0) << late->out() << late->err();
    const std::string log = daemon.log();
    for (int i = storm; i < storm + 20; ++i) {
        EXPECT_NE(log.find("] Console Activated at " + managerAddress(i) + "\n"), std::string::npos)
            << managerAddress(i);
    }
    EXPECT_EQ(log.find("could not be started"), std::string::npos);
    EXPECT_EQ(log.find("is not activated"), std::string::npos);
    EXPECT_LE(threadsOf(pid), 600);
    EXPECT_EQ(daemon.stop(), 0);
}

}  // namespace
