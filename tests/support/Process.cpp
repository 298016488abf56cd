/*
 * Spawns child processes with posix_spawnp, sending their standard output and error to temporary
 * files that out() and err() reread in full on each call, so a test can poll output while the
 * child still runs. A Process holds the child's pid, a reaped flag, the exit status and the ending
 * signal. reap collects the wait status once, and running, waitExit and signal all consult it, so
 * a reaped pid is never signalled or waited on again. start must come first; before it, the other
 * calls report nothing running. The free functions cover compiled-in paths, file reading and
 * writing, directory listings, loopback UDP ports and reaping children the test forked itself.
 */
#include "support/Process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/WaitUntil.h"

// The test's own environment, which start copies before merging the extra entries.
extern char** environ;

namespace gwtest {

// GW_GWSDA, GW_SOURCE_DIR and GW_SUPPORT_DIR are string macros that the build defines.
std::string gwsdaPath() { return GW_GWSDA; }
std::string sourceDir() { return GW_SOURCE_DIR; }
std::string supportDir() { return GW_SUPPORT_DIR; }

std::vector<std::string> sandboxed(const std::vector<std::string>& command) {
    std::vector<std::string> argv{supportDir() + "/gw-sandbox"};
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
}

std::string makeTempDir() {
    std::string pattern = "/tmp/gwtest.XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so it needs a writable, NUL-terminated copy. When
    // creation fails, "/tmp" itself is returned.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const char* made = mkdtemp(buffer.data());
    return made != nullptr ? made : "/tmp";
}

std::string readFile(const std::string& path) {
    // A file that cannot be opened inserts nothing, so the result is an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

std::vector<std::string> filesIn(const std::string& directory, const std::string& suffix) {
    std::vector<std::string> names;
    DIR* handle = opendir(directory.c_str());
    if (handle == nullptr) {
        return names;
    }
    while (const dirent* entry = readdir(handle)) {
        const std::string name = entry->d_name;
        // The size check comes before the compare so that it cannot underflow. With suffix ".log",
        // "a.log" is kept and "log" is skipped. An empty suffix keeps every name.
        if (name != "." && name != ".." && name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            names.push_back(name);
        }
    }
    closedir(handle);
    // readdir gives no defined order, so the list is sorted for repeatable results.
    std::sort(names.begin(), names.end());
    return names;
}

Process::Process(std::vector<std::string> argv, std::vector<std::string> environment)
    : args(std::move(argv)), env(std::move(environment)) {}

Process::~Process() {
    if (childPid > 0 && !reaped) {
        kill(childPid, SIGKILL);
        // A blocking reap after the kill leaves no zombie behind.
        reap(true);
    }
    if (!outPath.empty()) unlink(outPath.c_str());
    if (!errPath.empty()) unlink(errPath.c_str());
}

bool Process::start() {
    char outName[] = "/tmp/gwtest-out.XXXXXX";
    char errName[] = "/tmp/gwtest-err.XXXXXX";
    // mkstemp creates and opens both files. Their descriptors become the child's stdout and
    // stderr, and the paths stay for out() and err().
    const int outFd = mkstemp(outName);
    const int errFd = mkstemp(errName);
    if (outFd < 0 || errFd < 0) return false;
    outPath = outName;
    errPath = errName;

    std::vector<std::string> environment;
    // An inherited NAME=value is dropped when an entry of env has the same name, and env is then
    // appended. So env {"PATH=/x"} replaces the test's PATH while HOME is kept. An entry without
    // '=' compares as a whole.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string item = *entry;
        const std::string name = item.substr(0, item.find('='));
        bool replaced = false;
        for (const std::string& extra : env) {
            if (extra.substr(0, extra.find('=')) == name) replaced = true;
        }
        if (!replaced) environment.push_back(item);
    }
    environment.insert(environment.end(), env.begin(), env.end());

    std::vector<char*> argvPointers;
    // posix_spawnp takes null-terminated char* arrays. These point into args and environment,
    // which outlive the call.
    for (std::string& a : args) argvPointers.push_back(a.data());
    argvPointers.push_back(nullptr);
    std::vector<char*> envPointers;
    for (std::string& e : environment) envPointers.push_back(e.data());
    envPointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is /dev/null, so the child never reads the test's input.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    // Ignored signals and the signal mask would otherwise carry over from the test process into
    // the child. Resetting these signals to default and clearing the mask lets the child be
    // stopped by SIGTERM or SIGINT as usual.
    for (int s : {SIGTERM, SIGINT, SIGPIPE, SIGCHLD, SIGHUP, SIGUSR1, SIGALRM}) sigaddset(&defaults, s);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    const int rc = posix_spawnp(&childPid, argvPointers[0], &actions, &attributes, argvPointers.data(),
                                envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // Only the parent's copies are closed; the child keeps its own duplicates.
    close(outFd);
    close(errFd);
    if (rc != 0) {
        // Resetting the pid makes every later call treat the child as never started.
        childPid = -1;
        return false;
    }
    return true;
}

bool Process::signal(int signalNumber) {
    // A reaped child is not signalled, because its pid may already belong to another process.
    return childPid > 0 && !reaped && kill(childPid, signalNumber) == 0;
}

void Process::reap(bool block) {
    if (childPid <= 0 || reaped) return;
    int raw = 0;
    // With WNOHANG, waitpid returns 0 while the child runs. A status is recorded only when the pid
    // itself comes back. A signalled child keeps status -1; a child that exited keeps killedBy 0.
    const pid_t done = waitpid(childPid, &raw, block ? 0 : WNOHANG);
    if (done == childPid) {
        reaped = true;
        if (WIFEXITED(raw)) status = WEXITSTATUS(raw);
        if (WIFSIGNALED(raw)) killedBy = WTERMSIG(raw);
    }
}

bool Process::running() {
    reap(false);
    return childPid > 0 && !reaped;
}

bool Process::waitExit(int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (running()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Polls every 10 ms. A Process that never started is not running and not reaped, so the result
    // is false.
    return reaped;
}

std::string Process::out() const { return readFile(outPath); }
std::string Process::err() const { return readFile(errPath); }

bool Process::waitForOutput(const std::string& text, int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (out().find(text) != std::string::npos) return true;
        // After the deadline or the child's exit, output is read once more, so text written just
        // before the exit is still found.
        if (std::chrono::steady_clock::now() >= until || !running()) {
            return out().find(text) != std::string::npos;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

Finished runToEnd(const std::vector<std::string>& argv, int timeoutMs,
                  const std::vector<std::string>& environment) {
    Process process(argv, environment);
    // An exit status of -1 means the child did not start, or it was ended by a signal, including
    // the kill on timeout.
    Finished result{-1, "", ""};
    if (!process.start()) return result;
    if (!process.waitExit(timeoutMs)) {
        process.signal(SIGKILL);
        process.waitExit(5000);
    }
    result.exitStatus = process.exitStatus();
    result.out = process.out();
    result.err = process.err();
    return result;
}

int openLoopbackUdp(unsigned short* port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 in the zeroed address lets the system choose, and getsockname reads the chosen port
    // back.
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    *port = ntohs(address.sin_port);
    return fd;
}

unsigned short freeUdpPort() {
    unsigned short port = 0;
    // Closing frees the port again, so another process may take it after the call returns.
    close(openLoopbackUdp(&port));
    return port;
}

pid_t reapChild(pid_t child, int* status, int timeoutMs) {
    int raw = 0;
    pid_t done = 0;
    const bool ended = waitUntil(
        [&] {
            // waitpid gives 0 while the child runs, its pid once it ends, and -1 on error; the
            // last two both end the wait.
            done = waitpid(child, &raw, WNOHANG);
            return done != 0;
        },
        std::chrono::milliseconds(timeoutMs));
    if (!ended) {
        kill(child, SIGKILL);
        // The blocking wait after the kill reaps the child, so no zombie remains.
        waitpid(child, &raw, 0);
        done = -1;
    }
    if (status != nullptr) *status = raw;
    return done;
}

}  // namespace gwtest
