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

}  // namespace ChildProcess
