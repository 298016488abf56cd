// Runs a program as a child process for end-to-end tests: standard output
// and error go to temporary files, the test can signal the child, wait for
// it with a time limit, and look for text in its output. A child still
// running when the object goes away is killed and reaped.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace gwtest {

// Paths compiled into the test binaries.
std::string gwsdaPath();
std::string sourceDir();
std::string supportDir();

// The sandbox wrapper, followed by `command`: private mount and network
// namespaces with the daemon's directories on tmpfs.
std::vector<std::string> sandboxed(const std::vector<std::string>& command);

class Process {
public:
    // `environment` entries ("NAME=value") are added to, or replace, the
    // test's own environment.
    explicit Process(std::vector<std::string> argv, std::vector<std::string> environment = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool start();
    pid_t pid() const { return childPid; }
    bool signal(int signal);
    // True when the child has ended within timeoutMs.
    bool waitExit(int timeoutMs);
    bool running();
    // Exit status, or -1 while running or when ended by a signal.
    int exitStatus() const { return status; }
    int termSignal() const { return killedBy; }

    std::string out() const;
    std::string err() const;
    // Polls standard output until it contains `text` or timeoutMs passes.
    bool waitForOutput(const std::string& text, int timeoutMs);

private:
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string outPath;
    std::string errPath;
    pid_t childPid = -1;
    bool reaped = false;
    int status = -1;
    int killedBy = 0;

    void reap(bool block);
};

// Waits for a child the test forked itself to end, at most timeoutMs, and
// returns its pid with its wait status in *status. A child still running
// then is killed and reaped, and -1 is returned.
pid_t reapChild(pid_t child, int* status, int timeoutMs = 30000);

// Runs a program to its end (at most timeoutMs) and returns the process.
struct Finished {
    int exitStatus;
    std::string out;
    std::string err;
};
Finished runToEnd(const std::vector<std::string>& argv, int timeoutMs = 20000,
                  const std::vector<std::string>& environment = {});

// Reads a whole file; empty when it cannot be read.
std::string readFile(const std::string& path);
// Writes a file; returns false on failure.
bool writeFile(const std::string& path, const std::string& text);
// The names in a directory (without "." and ".."), sorted; only those
// ending in suffix when one is given. Empty when it cannot be read.
std::vector<std::string> filesIn(const std::string& directory, const std::string& suffix = "");
// A fresh private directory under the build's temporary area.
std::string makeTempDir();

// A UDP socket bound to 127.0.0.1 on a port the system picks (*port).
int openLoopbackUdp(unsigned short* port);
// A UDP port of 127.0.0.1 that nothing holds at the moment of the call.
unsigned short freeUdpPort();

}  // namespace gwtest
