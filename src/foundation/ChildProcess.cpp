/*
 * Starts executables with posix_spawn, either left running or as a bounded run whose standard
 * output is captured through a pipe. spawn builds the argument vector, file actions and
 * attributes, so each child starts in "/" with an empty signal mask, default signal dispositions
 * and only descriptors 0 to 2 open. run drains the pipe and then reaps the child against one
 * shared monotonic deadline, and kills and reaps it if either step runs out. startDetached hands
 * the pid to a detached thread that waits for it.
 */
#include "foundation/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "foundation/AppLog.h"

extern char** environ;

namespace {

// In the child: change to "/", then (when outputFd is not negative) read
// standard input from /dev/null and write standard output to outputFd, then
// close every descriptor above 2.
int prepareFileActions(posix_spawn_file_actions_t* actions, int outputFd) {
    int error = posix_spawn_file_actions_addchdir_np(actions, "/");
    if (error == 0 && outputFd >= 0) {
        error = posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        if (error == 0) {
            // A descriptor made by dup2 does not carry close-on-exec, so the child keeps its
            // stdout even though the pipe was created O_CLOEXEC. The original outputFd is then
            // closed by the close-from action.
            error = posix_spawn_file_actions_adddup2(actions, outputFd, STDOUT_FILENO);
        }
    }
    // Each action is added only while the previous ones succeeded, and the first error is
    // returned. The close-from action is also added when outputFd is negative.
    return error != 0 ? error : posix_spawn_file_actions_addclosefrom_np(actions, 3);
}

int prepareAttributes(posix_spawnattr_t* attributes) {
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    // Without these settings the child would inherit the caller's blocked signals and ignored
    // dispositions. SETSIGDEF with a full set resets every signal to its default.
    int error = posix_spawnattr_setsigmask(attributes, &none);
    if (error == 0) {
        error = posix_spawnattr_setsigdefault(attributes, &all);
    }
    if (error == 0) {
        error = posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    return error;
}

void* reapChild(void* argument) {
    // The pid travels as an integer inside the void* argument, so no memory has to outlive the
    // caller.
    const pid_t pid = static_cast<pid_t>(reinterpret_cast<intptr_t>(argument));
    int status = 0;
    // The wait is retried only on EINTR. Its status is discarded: the call exists only to reap the
    // child.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return nullptr;
}

int spawn(const char* executable, const std::vector<std::string>& argv, pid_t& pid, int outputFd) {
    std::vector<char*> args;
    // With an empty argv the executable path becomes argv[0]; otherwise the caller's first element
    // is passed as argv[0] unchanged.
    if (argv.empty()) {
        args.push_back(const_cast<char*>(executable));
    }
    for (const std::string& argument : argv) {
        args.push_back(const_cast<char*>(argument.c_str()));
    }
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    int error = posix_spawn_file_actions_init(&actions);
    if (error != 0) {
        return error;
    }
    error = posix_spawnattr_init(&attributes);
    if (error != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return error;
    }
    error = prepareFileActions(&actions, outputFd);
    if (error == 0) {
        error = prepareAttributes(&attributes);
    }
    if (error == 0) {
        error = posix_spawn(&pid, executable, &actions, &attributes, args.data(), environ);
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error;
}

long long monotonicMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // For example, 5 s and 250000000 ns give 5250 ms.
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int remainingMs(long long deadlineMs) {
    const long long left = deadlineMs - monotonicMs();
    // The clamp to 0 makes poll return at once after the deadline, because a negative timeout
    // would make it wait forever.
    return left <= 0 ? 0 : static_cast<int>(left);
}

// Reads the pipe until end of file or the deadline; keeps at most `limit`
// bytes. False when the deadline passed first.
bool drain(int fd, std::string& output, size_t limit, long long deadlineMs) {
    char chunk[4096];
    for (;;) {
        pollfd readable = {fd, POLLIN, 0};
        const int ready = ::poll(&readable, 1, remainingMs(deadlineMs));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (ready == 0) {
            // A return of 0 means the deadline passed while the pipe was still open.
            return false;
        }
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return true;  // a broken pipe ends the output like end of file
        }
        if (got == 0) {
            return true;
        }
        // Bytes beyond the limit are still read and then dropped, so the child never blocks on a
        // full pipe. For example, with a limit of 10000 and 9000 held, only 1000 bytes of a
        // 4096-byte chunk are kept.
        const size_t room = output.size() < limit ? limit - output.size() : 0;
        output.append(chunk, static_cast<size_t>(got) < room ? static_cast<size_t>(got) : room);
    }
}

// Waits for exactly `pid` until the deadline. True when it was reaped.
bool reapBefore(pid_t pid, long long deadlineMs, int& status) {
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            return true;
        }
        if (done < 0 && errno != EINTR) {
            // Any other waitpid error ends the wait as if the child were reaped. With status 0,
            // run reports an exit status of 0.
            status = 0;
            return true;  // not our child any more (nothing left to reap)
        }
        if (remainingMs(deadlineMs) == 0) {
            return false;
        }
        // The loop polls every 5 ms instead of blocking, so the deadline is checked between
        // attempts.
        const timespec pause = {0, 5 * 1000000L};
        ::nanosleep(&pause, nullptr);
    }
}

void reapNow(pid_t pid, int& status) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

namespace ChildProcess {

int start(const char* executable, const std::vector<std::string>& argv, pid_t& pid) {
    return spawn(executable, argv, pid, -1);
}

int run(const char* executable, const std::vector<std::string>& argv, std::string& output,
        unsigned int timeoutMs, int* exitStatus, size_t outputLimit) {
    output.clear();
    // One deadline covers both reading the output and reaping the child.
    const long long deadlineMs = monotonicMs() + timeoutMs;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return errno;
    }
    pid_t pid = 0;
    const int error = spawn(executable, argv, pid, fds[1]);
    ::close(fds[1]);
    if (error != 0) {
        ::close(fds[0]);
        return error;
    }
    int status = 0;
    // reapBefore runs only after drain saw end of file. A child that closes stdout but keeps
    // running is still held to the same deadline.
    const bool ended = drain(fds[0], output, outputLimit, deadlineMs) && reapBefore(pid, deadlineMs, status);
    ::close(fds[0]);
    if (!ended) {
        ::kill(pid, SIGKILL);
        reapNow(pid, status);
        AppLog::instance()->logFormatted(APPLOG_WARNING, "[ChildProcess::run] '%s' killed after %u ms", executable,
                                         timeoutMs);
        return ETIMEDOUT;
    }
    if (exitStatus != nullptr) {
        *exitStatus = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    }
    return 0;
}

int startDetached(const char* executable, const std::vector<std::string>& argv) {
    pid_t pid = 0;
    const int error = start(executable, argv, pid);
    if (error != 0) {
        return error;
    }
    pthread_attr_t attributes;
    pthread_t thread;
    int threadError = pthread_attr_init(&attributes);
    if (threadError == 0) {
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        threadError = pthread_create(&thread, &attributes, reapChild,
                                     reinterpret_cast<void*>(static_cast<intptr_t>(pid)));
        pthread_attr_destroy(&attributes);
    }
    if (threadError != 0) {
        // The child is already running, so a failure to create the reaper thread is only logged,
        // and 0 is still returned.
        AppLog::instance()->logFormatted(APPLOG_WARNING, "[ChildProcess::startDetached] cannot start a thread to reap process %d",
                                         static_cast<int>(pid));
    }
    return 0;
}

}  // namespace ChildProcess
