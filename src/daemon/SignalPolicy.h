// The daemon's signal policy.
//
// SIGINT and SIGTERM end the main loop: the handler only stores the signal
// number in `run`; the loop logs the INFO line when it sees it
// (logStopSignal). SIGUSR1 ends the process at once with status 0, SIGSEGV
// and SIGALRM with status 99. SIGCHLD keeps its default; SIGTSTP, SIGTTOU,
// SIGTTIN, SIGHUP and SIGPIPE are ignored.
#pragma once

void setCommonSignals();
void child_handler(int signal);

// Logs "SIGINT/SIGTERM received by application; shutting down" for the
// signal stored in `run`, once. Called by the main loop when it sees `run`.
void logStopSignal();
