/*
 * Installs the daemon's handlers with sigaction and logs a stop once. child_handler serves the
 * five handled signals and only stores a number or exits. logStopSignal, called from the main
 * loop, turns the number stored in `run` into its log line.
 */
#include "daemon/SignalPolicy.h"

#include <signal.h>
#include <unistd.h>

#include "agent/DaemonGlobals.h"
#include "foundation/AppLog.h"

// Only async-signal-safe work here: store the number, or leave at once.
void child_handler(int signal) {
    switch (signal) {
    case SIGINT:
    case SIGTERM:
        run = signal;
        break;
    case SIGUSR1:
        _exit(0);
    case SIGSEGV:
    case SIGALRM:
        _exit(99);
    default:
        break;
    }
}

namespace {

void install(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls interrupted by these signals restart instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
}

}  // namespace

void setCommonSignals() {
    for (int signal : {SIGALRM, SIGUSR1, SIGTERM, SIGINT, SIGSEGV}) {
        install(signal, child_handler);
    }
    install(SIGCHLD, SIG_DFL);
    for (int signal : {SIGTSTP, SIGTTOU, SIGTTIN, SIGHUP, SIGPIPE}) {
        install(signal, SIG_IGN);
    }
}

void logStopSignal() {
    // `logged` holds the last number logged. A second SIGTERM logs nothing, but a SIGINT after a
    // SIGTERM logs again.
    static int logged = 0;
    // `run` is read once, so a signal arriving during the call cannot change the value between the
    // checks.
    const int signal = run;
    if (signal == logged) {
        return;
    }
    logged = signal;
    if (signal == SIGINT) {
        AppLog::instance()->log(APPLOG_INFO, "SIGINT received by application; shutting down");
    } else if (signal == SIGTERM) {
        AppLog::instance()->log(APPLOG_INFO, "SIGTERM received by application; shutting down");
    }
}
