// A benchmark, not a test (`make bench-consoles` runs it, never CTest): what
// stored console records cost the daemon.
//   - The start: the time from the daemon's launch to its first answer, on
//     a console file of 10,000 and of 40,000 records (gw-console-file.py).
//   - New managers: the daemon's CPU time (user plus system, from /proc)
//     per 1,000 new managers while the records kept go from 0 to 10,000
//     (a fresh daemon) and from 30,000 to 40,000 (a daemon started on
//     30,000 records), at a fixed arrival rate (GW_BENCH_RATE a second,
//     default 200). New consoles are saved together once a second, each
//     save writing the whole file, as the daemon does.
// It prints the figures and fails when a new manager at 30-40k records
// costs more than twice one at 0-10k.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "support/Process.h"
#include "support/ProcessStats.h"
#include "support/SandboxedDaemon.h"

namespace {

using gwtest::CommandResult;
using gwtest::SandboxedDaemon;
using Clock = std::chrono::steady_clock;

const std::string kConsoleFile = "/var/zelvoware/gridwarden/data/gwcnsext.dat";
const int kManagers = 10000;

int arrivalRate() {
    const char* text = std::getenv("GW_BENCH_RATE");
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 200;
}

// A daemon in its sandbox on a console file of `records` records (none:
// no file); the milliseconds from its launch to its first answer.
long startOn(SandboxedDaemon& daemon, int records) {
    EXPECT_TRUE(daemon.openSandbox()) << daemon.diagnostics();
    if (records > 0) {
        const CommandResult wrote =
            daemon.exec({"python3", gwtest::supportDir() + "/gw-console-file.py", "--count", std::to_string(records),
                         "--out", kConsoleFile},
                        120000);
        EXPECT_EQ(wrote.status, 0) << wrote.out << wrote.err;
    }
    const Clock::time_point launched = Clock::now();
    EXPECT_TRUE(daemon.start()) << daemon.diagnostics();
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - launched).count());
}

// The daemon's CPU milliseconds per 1,000 new managers, kManagers of them
// arriving at `rate` a second.
double cpuPerThousand(SandboxedDaemon& daemon, int rate) {
    const long before = gwtest::cpuMsOf(daemon.pid());
    std::unique_ptr<gwtest::Process> sender =
        daemon.spawn({"python3", gwtest::supportDir() + "/gw-new-managers.py", "--count", std::to_string(kManagers),
                      "--rate", std::to_string(rate), "--timeout", "10", "--retries", "3", "--target",
                      daemon.agentAddress()});
    EXPECT_TRUE(sender != nullptr);
    if (sender == nullptr) {
        return 0;
    }
    EXPECT_TRUE(sender->waitExit(kManagers / rate * 1000 + 300000));
    // The last new consoles' save is due within a second.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long used = gwtest::cpuMsOf(daemon.pid()) - before;
    std::cout << "[ managers ] " << sender->out();
    EXPECT_EQ(sender->exitStatus(), 0) << sender->err();
    return used * 1000.0 / kManagers;
}

}  // namespace

TEST(ConsoleRecordsBench, StartAndNewManagers) {
    const int rate = arrivalRate();
    long startAt10k = 0;
    long startAt40k = 0;
    {
        SandboxedDaemon daemon;
        startAt10k = startOn(daemon, 10000);
        EXPECT_EQ(daemon.stop(), 0);
    }
    {
        SandboxedDaemon daemon;
        startAt40k = startOn(daemon, 40000);
        EXPECT_EQ(daemon.stop(), 0);
    }
    double fewRecords = 0;
    double manyRecords = 0;
    {
        SandboxedDaemon daemon;
        startOn(daemon, 0);
        fewRecords = cpuPerThousand(daemon, rate);
        EXPECT_EQ(daemon.stop(), 0);
    }
    {
        SandboxedDaemon daemon;
        startOn(daemon, 30000);
        manyRecords = cpuPerThousand(daemon, rate);
        EXPECT_EQ(daemon.stop(), 0);
    }
    std::cout << "[ consoles ] start to the first answer: " << startAt10k << " ms at 10,000 records, " << startAt40k
              << " ms at 40,000\n"
              << "[ consoles ] daemon CPU per 1,000 new managers at " << rate << " a second: " << fewRecords
              << " ms at 0-10k records, " << manyRecords << " ms at 30-40k (" << manyRecords / fewRecords
              << " times)" << std::endl;
    EXPECT_LE(manyRecords, 2 * fewRecords);
}
