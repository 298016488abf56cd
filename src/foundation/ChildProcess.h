// Starting external programs (the shutdown command, event scripts, ping,
// arp) from a daemon that runs as root with open sockets and files.
//
// The child starts in "/", inherits no descriptor above 2, and gets default
// signal dispositions and an empty signal mask whatever the daemon ignores
// or blocks. No shell is involved: arguments reach the program as given.
//
// Thread safety: may be called from any thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace ChildProcess {

// Starts `executable` (a path; no PATH search) with `argv` (argv[0]
// included; when empty, the executable alone). Returns 0 and the child's id
// in `pid`, or an errno value. The caller must wait for the child.
int start(const char* executable, const std::vector<std::string>& argv, pid_t& pid);

// As start(), then a detached thread waits for exactly that child, so it
// leaves no zombie and the caller does not block.
int startDetached(const char* executable, const std::vector<std::string>& argv);

// Output kept by run() unless the caller says otherwise.
constexpr size_t RUN_OUTPUT_LIMIT = 64 * 1024;

// Runs `executable` as start() does, with standard input from /dev/null and
// standard output into a pipe, and waits for exactly that child. At most
// `outputLimit` bytes of its output are kept in `output` (the rest is read
// and dropped, so the child never blocks on a full pipe). Standard error is
// inherited.
// Returns 0 when the child ended within timeoutMs; `exitStatus` (if given)
// then holds its exit status, or 128 plus the signal number that ended it.
// When the limit passes the child is killed (SIGKILL) and reaped, and the
// result is ETIMEDOUT. Any other result is the errno value of a failed
// start; no child is left behind in any case.
int run(const char* executable, const std::vector<std::string>& argv, std::string& output,
        unsigned int timeoutMs, int* exitStatus = nullptr, size_t outputLimit = RUN_OUTPUT_LIMIT);

}  // namespace ChildProcess
