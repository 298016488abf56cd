/*
 * Turns the process into a background daemon with a double fork. Both parents leave with status 0.
 * The grandchild sleeps, clears the umask, starts a new session, moves to "/" and points the
 * standard streams at /dev/null. Fatal failures are logged with the errno text and end the process
 * with status 99.
 */
#include "agent/Daemonize.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/AppLog.h"
#include "foundation/GridwardenThread.h"

namespace {

// errno is saved before logging, which may change it; the format must take that number and then
// its text.
[[noreturn]] void failAndExit(const char* format) {
    const int error = errno;
    AppLog::instance()->logFormatted(APPLOG_ERROR, format, error, strerror(error));
    exit(99);
}

// The parents left behind end with status 0 without running the log's
// shutdown, which would write the syslog sink's "Terminated" line for a
// daemon that goes on running.
[[noreturn]] void leaveParent() {
    fflush(nullptr);
    _exit(0);
}

void redirect(int fd, int flags) {
    const int null = open("/dev/null", flags);
    // When open returns fd itself (because fd was closed), it is already in place and must stay
    // open; a failed open leaves fd as it is.
    if (null >= 0 && null != fd) {
        dup2(null, fd);
        close(null);
    }
}

}  // namespace

void daemonize() {
    AppLog* log = AppLog::instance();
    if (getppid() == 1) {
        log->log(APPLOG_DEBUG, "Started by inetd; skipping daemonization");
        return;
    }

    const pid_t child = fork();
    if (child < 0) {
        failAndExit("unable to fork initial child, code=%d (%s)");
    }
    if (child > 0) {
        int status = 0;
        // The first parent reaps the child, which leaves right after the second fork, so no zombie
        // remains.
        if (waitpid(child, &status, 0) != child) {
            const int error = errno;
            log->logFormatted(APPLOG_ERROR, "A error occured during waitpid( ), code %d (%s)", error,
                              strerror(error));
        }
        leaveParent();
    }

    const pid_t grandchild = fork();
    if (grandchild < 0) {
        failAndExit("unable to fork second time, code=%d (%s)");
    }
    if (grandchild > 0) {
        leaveParent();
    }

    GridwardenThread::sleep(2000);
    umask(0);
    if (setsid() < 0) {
        failAndExit("Unable to create a new session, code %d (%s)");
    }
    if (chdir("/") < 0) {
        failAndExit("Unable to change directory to '/', code %d (%s)");
    }
    redirect(STDIN_FILENO, O_RDONLY);
    redirect(STDOUT_FILENO, O_WRONLY);
    redirect(STDERR_FILENO, O_WRONLY);
}
