// Builds and starts the host's shutdown command (shutdown, reboot, cancel).
//
// The daemon fills one engine through the setters while it reads its
// configuration file and hands it to the engine server, which owns it. When a
// shutdown or reboot command has started, the engine sends SIGTERM to its own
// process (signalOwnProcess) so that the daemon stops in order while the host
// goes down; when the command could not be started it logs an ERROR, sends no
// signal and returns FALSE, so the daemon keeps monitoring the host.
//
// Commands start through posix_spawn, not searched on PATH, in the working
// directory "/" (a relative executable path is therefore taken from "/"),
// with default signal dispositions, an empty signal mask and no inherited
// descriptor above 2. A detached thread reaps each child by its pid; the
// caller never waits.
//
// Thread safety: none. The setters run on the daemon's thread before the
// server starts; shutdown(), reboot() and cancel() run later on the agent
// timer's thread. Concurrent calls on one engine need outside locking.
#pragma once

#include <string>
#include <vector>

#include "foundation/Types.h"

class ShutdownEngine {
public:
    ShutdownEngine();
    virtual ~ShutdownEngine() = default;
    ShutdownEngine(const ShutdownEngine&) = delete;
    ShutdownEngine& operator=(const ShutdownEngine&) = delete;

    // Clears result, then looks for "shutdown" in each absolute PATH element
    // in order (empty and relative elements are skipped: the daemon runs as
    // root), then "/sbin/shutdown". Only an executable regular file counts.
    // TRUE with the path in result when found.
    BOOL findShutdownExecutable(std::string& result);

    // Accepts a non-empty path of an existing file; FALSE keeps the old one.
    BOOL setShutdownExecutable(const char* path);

    // Null or empty: no option (TRUE). Otherwise trimmed, case ignored:
    // HALT -h, POWEROFF -P, BOOTMONITOR -H, NO_SHUTDOWN -k, DEFAULT no
    // option. Anything else, blank included, is FALSE and keeps the old value.
    BOOL setShutdownOption(const char* name);
    // Trimmed, case ignored: REBOOT -r, FORCEFSCK -F, SKIPFSCK -f,
    // NO_SHUTDOWN -k. Null, empty, blank or anything else is FALSE and keeps
    // the old value.
    BOOL setRebootOption(const char* name);

    // "now", "hh:mm" or a count of minutes with or without "+"; see
    // parseAndSetTime.
    BOOL setShutdownTime(const char* text);
    BOOL setRebootTime(const char* text);

    // Stores the text trimmed at both ends when that is not empty.
    BOOL setShutdownMessage(const char* text);
    BOOL setRebootMessage(const char* text);

    // Seconds for the command's "-t" option; 0 leaves "-t" out.
    void setShutdownInitWait(unsigned int seconds);
    void setRebootInitWait(unsigned int seconds);

    // An empty target first becomes "now". Then: "now" in any case gives
    // "now"; "h:m" (hours below 24, minutes below 60) gives "h:m" without
    // leading zeros; a count of minutes, "+" optional, gives "+count", or
    // "now" for 0. Invalid text logs an ERROR, returns FALSE and leaves the
    // target otherwise unchanged.
    static BOOL parseAndSetTime(const char* text, std::string& target);

    // The command lines, without the terminating null of the exec vector:
    // shutdown: executable, ["-t", wait], [option], time, message;
    // reboot: executable, ["-t", wait], option, time, message;
    // cancel: executable, "-c".
    std::vector<std::string> buildShutdownArguments() const;
    std::vector<std::string> buildRebootArguments() const;
    std::vector<std::string> buildCancelArguments() const;

    // Start the command; shutdown() and reboot() then signal the own process.
    // TRUE when the command started.
    BOOL shutdown();
    BOOL reboot();
    BOOL cancel();

    // Starts executable with argv (argv[0] included) and does not wait for
    // it. FALSE, with an ERROR line, when the executable is null or empty or
    // the process could not be started.
    BOOL spawn(const char* executable, const std::vector<std::string>& argv);

    const std::string& getShutdownExecutable() const { return shutdownExecutable; }
    const std::string& getShutdownOption() const { return shutdownOption; }
    const std::string& getShutdownTime() const { return shutdownTime; }
    const std::string& getShutdownMessage() const { return shutdownMessage; }
    unsigned int getShutdownInitWait() const { return shutdownInitWait; }
    const std::string& getRebootOption() const { return rebootOption; }
    const std::string& getRebootTime() const { return rebootTime; }
    const std::string& getRebootMessage() const { return rebootMessage; }
    unsigned int getRebootInitWait() const { return rebootInitWait; }

protected:
    // Sends SIGTERM to the own process once a shutdown or reboot command has
    // started. Tests override it.
    virtual void signalOwnProcess();

private:
    std::string shutdownExecutable;
    std::string shutdownOption;
    std::string shutdownTime;
    std::string shutdownMessage;
    unsigned int shutdownInitWait;
    std::string rebootOption;
    std::string rebootTime;
    std::string rebootMessage;
    unsigned int rebootInitWait;
};
