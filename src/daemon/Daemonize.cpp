#include "daemon/Daemonize.h"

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

[[noreturn]] void failAndExit(const char* format) {
    const int error = errno;
    AppLog::instance()->logFormatted(APPLOG_ERROR, format, error, strerror(error));
    exit(99);
}

// The parents left behind end without running the log's shutdown, which
// would write the syslog sink's "Terminated" line for a daemon that goes on
// running.
[[noreturn]] void leaveParent(int status) {
    fflush(nullptr);
    _exit(status);
}

// The status the starting process ends with: that of the intermediate
// child, which ends with 0 once the daemon is detached and with 99 when it
// could not detach it. A child that did not end normally, or whose end
// could not be learnt, counts as a failed detach.
int intermediateStatus(pid_t child) {
    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited != child) {
        const int error = errno;
        AppLog::instance()->logFormatted(APPLOG_ERROR, "A error occured during waitpid( ), code %d (%s)", error,
                                         strerror(error));
        return 99;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

void redirect(int fd, int flags) {
    const int null = open("/dev/null", flags);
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
        leaveParent(intermediateStatus(child));
    }

    const pid_t grandchild = fork();
    if (grandchild < 0) {
        failAndExit("unable to fork second time, code=%d (%s)");
    }
    if (grandchild > 0) {
        leaveParent(0);
    }

    GridwardenThread::sleep(2000);
    restrictFileCreationMask();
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

void restrictFileCreationMask() {
    const mode_t mask = umask(0);
    umask(mask | S_IWGRP | S_IWOTH);
}
