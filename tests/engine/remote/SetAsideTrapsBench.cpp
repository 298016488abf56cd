// A benchmark, not a test (`make bench-set-aside` runs it, never CTest): the
// daemon's CPU time while a peer's traps wait aside, against the same load
// with none waiting. The daemon polls a silent peer once a minute (each such
// poll holds the engine for 20 s). Each round measures two of those minutes,
// from one poll's start to the next's: in the first the peer sends 100 alarm
// traps 25 s after the poll began (the engine is free: applied at once), in
// the second as the poll begins (they wait aside until it gives up, then
// are applied). It prints each minute's CPU time (user plus system, from
// /proc), and that of 12 s of each silent poll (in the second minute while
// the 100 traps wait), and the totals. GW_BENCH_ROUNDS sets the rounds
// (default 3).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "engine/remote/PeerTrapsSupport.h"
#include "support/Process.h"
#include "support/ProcessStats.h"
#include "support/ScriptedPeer.h"
#include "support/SandboxedDaemon.h"
#include "support/WaitUntil.h"

namespace {

using namespace peertest;

using gwtest::cpuMsOf;

int occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

}  // namespace

TEST(SetAsideTrapsBench, DaemonCpuWhileTrapsWaitAside) {
    const char* roundsText = std::getenv("GW_BENCH_ROUNDS");
    const int rounds = roundsText != nullptr ? std::atoi(roundsText) : 3;
    SandboxedDaemon daemon;
    gwtest::ScriptedPeer peer;
    ASSERT_NO_FATAL_FAILURE(startWithPeer(daemon, peer));
    peer.stop();
    const std::string polls = "[CRemoteAgentEntry::Poll] Polling " + kPeer;
    const std::string waiting = "A trap waits for a remote agent in use (100 waiting)";
    // Waits for the next poll of the silent peer to begin.
    const auto nextPoll = [&] {
        const int before = occurrences(daemon.log(), polls);
        return gwtest::waitUntil([&] { return occurrences(daemon.log(), polls) > before; },
                                 std::chrono::seconds(150), std::chrono::milliseconds(20));
    };
    const auto sendTraps = [&] {
        return daemon.exec({"python3", gwtest::supportDir() + "/gw-trap-flood.py", "--alarm-shaped", "--from",
                            kPeer, "--count", "100", "--rate", "100", "--seconds", "10"})
                   .status == 0;
    };
    ASSERT_TRUE(nextPoll());
    // CPU milliseconds: whole minutes, and the 12 s spans inside them.
    long none = 0;
    long aside = 0;
    long quietSpan = 0;
    long waitingSpan = 0;
    const auto span = std::chrono::seconds(12);
    for (int round = 1; round <= rounds; ++round) {
        for (const bool waitAside : {false, true}) {
            // From this poll's start to the next one's (one loop-back delay).
            const auto began = std::chrono::steady_clock::now();
            const long start = cpuMsOf(daemon.pid());
            long inSpan = 0;
            if (waitAside) {
                const int setAsideBefore = occurrences(daemon.log(), waiting);
                ASSERT_TRUE(sendTraps());
                ASSERT_TRUE(gwtest::waitUntil([&] { return occurrences(daemon.log(), waiting) > setAsideBefore; },
                                              std::chrono::seconds(15), std::chrono::milliseconds(20)));
                const long from = cpuMsOf(daemon.pid());
                std::this_thread::sleep_for(span);
                inSpan = cpuMsOf(daemon.pid()) - from;
            } else {
                // The same span of the poll with no trap waiting; the traps
                // come once the poll has given up (20 s): applied at once.
                std::this_thread::sleep_for(std::chrono::seconds(3));
                const long from = cpuMsOf(daemon.pid());
                std::this_thread::sleep_for(span);
                inSpan = cpuMsOf(daemon.pid()) - from;
                std::this_thread::sleep_for(std::chrono::seconds(10));
                ASSERT_TRUE(sendTraps());
            }
            ASSERT_TRUE(nextPoll());
            const long used = cpuMsOf(daemon.pid()) - start;
            const long took = static_cast<long>(
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count());
            (waitAside ? aside : none) += used;
            (waitAside ? waitingSpan : quietSpan) += inSpan;
            std::cout << "round " << round
                      << (waitAside ? ": 100 traps waiting aside: " : ": 100 traps, none waiting: ") << used
                      << " ms CPU in " << took << " s; in 12 s of the silent poll " << inSpan << " ms"
                      << (waitAside ? " (the traps waiting)" : " (none waiting)") << std::endl;
        }
    }
    std::cout << "total: " << none << " ms CPU with none waiting, " << aside << " ms with the traps waiting aside; "
              << "in the 12 s spans of the silent polls " << quietSpan << " ms with none waiting, " << waitingSpan
              << " ms with 100 waiting" << std::endl;
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}
