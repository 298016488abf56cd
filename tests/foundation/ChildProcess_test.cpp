#include "foundation/ChildProcess.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/LogTestSupport.h"
#include "support/Process.h"

namespace {

using logtest::TempDir;

std::string writeScript(const TempDir& dir, const std::string& name, const std::string& body) {
    const std::string path = dir.file(name);
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0755);
    return path;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct RunCase {
    const char* name;
    std::string body;
    std::vector<std::string> arguments;  // after argv[0]
    std::string expectedOutput;
    int expectedStatus;
};

TEST(ChildProcessRun, CapturesOutputAndStatusWithoutAShell) {
    TempDir dir;
    const std::string marker = dir.file("marker");
    const std::vector<RunCase> cases = {
        // Arguments arrive one by one, exactly as given: nothing a shell would
        // expand, split or run.
        {"verbatim", "printf '[%s]\\n' \"$@\"",
         {"$(touch " + marker + ")", "a b", "1.2.3.4; touch " + marker, "`id`|x", ""},
         "[$(touch " + marker + ")]\n[a b]\n[1.2.3.4; touch " + marker + "]\n[`id`|x]\n[]\n", 0},
        {"exit status", "echo partial; exit 3", {}, "partial\n", 3},
        {"killed by a signal", "kill -9 $$", {}, "", 128 + SIGKILL},
        // Standard input is /dev/null, so a reader ends at once.
        {"stdin empty", "cat; echo done", {}, "done\n", 0},
        // Only standard output is captured.
        {"stderr not captured", "echo out; echo err >&2", {}, "out\n", 0},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string script = writeScript(dir, "run.sh", c.body);
        std::vector<std::string> argv{script};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        std::string output = "stale";
        int status = -1;
        EXPECT_EQ(ChildProcess::run(script.c_str(), argv, output, 5000, &status), 0);
        EXPECT_EQ(output, c.expectedOutput);
        EXPECT_EQ(status, c.expectedStatus);
    }
    EXPECT_NE(access(marker.c_str(), F_OK), 0);
}

TEST(ChildProcessRun, MissingProgramIsAStartError) {
    std::string output = "stale";
    EXPECT_EQ(ChildProcess::run("/nonexistent/program", {"program"}, output, 1000), ENOENT);
    EXPECT_EQ(output, "");
}

// A child that outlives the limit is killed and reaped, whether it keeps its
// output open or closed it.
TEST(ChildProcessRun, KillsAndReapsAtTheTimeLimit) {
    TempDir dir;
    const std::string pidFile = dir.file("pid");
    for (const char* body : {"echo early; echo $$ > PIDFILE; exec sleep 30",
                             "echo early; echo $$ > PIDFILE; exec >&-; exec sleep 30"}) {
        std::string text = body;
        text.replace(text.find("PIDFILE"), 7, pidFile);
        SCOPED_TRACE(text);
        const std::string script = writeScript(dir, "slow.sh", text);
        std::string output;
        const auto began = std::chrono::steady_clock::now();
        EXPECT_EQ(ChildProcess::run(script.c_str(), {script}, output, 300), ETIMEDOUT);
        const auto took = std::chrono::steady_clock::now() - began;
        EXPECT_GE(took, std::chrono::milliseconds(290));
        EXPECT_LT(took, std::chrono::seconds(10)) << "killed at the limit, not after the child's 30 s";
        EXPECT_EQ(output, "early\n");
        const pid_t pid = static_cast<pid_t>(std::stoi(readAll(pidFile)));
        // A zombie would still answer kill(pid, 0).
        EXPECT_EQ(kill(pid, 0), -1);
        EXPECT_EQ(errno, ESRCH);
    }
}

// Output beyond the limit is read and dropped: the child is never blocked
// on a full pipe.
TEST(ChildProcessRun, KeepsOutputWithinItsLimit) {
    TempDir dir;
    const std::string script = writeScript(dir, "flood.sh", "head -c 1000000 /dev/zero");
    std::string output;
    int status = -1;
    EXPECT_EQ(ChildProcess::run(script.c_str(), {script}, output, 10000, &status, 1000), 0);
    EXPECT_EQ(output.size(), 1000u);
    EXPECT_EQ(status, 0);
}

// run() waits for its own child only; another child of the caller stays the
// caller's to reap.
TEST(ChildProcessRun, LeavesOtherChildrenToTheirOwner) {
    TempDir dir;
    const std::string quick = writeScript(dir, "quick.sh", "exit 7");
    const std::string slower = writeScript(dir, "slower.sh", "sleep 0.3");
    pid_t other = 0;
    ASSERT_EQ(ChildProcess::start(quick.c_str(), {quick}, other), 0);
    std::string output;
    EXPECT_EQ(ChildProcess::run(slower.c_str(), {slower}, output, 5000), 0);
    int status = 0;
    EXPECT_EQ(gwtest::reapChild(other, &status), other);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
}

}  // namespace
