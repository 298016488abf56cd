// The engine server's start-up and stop as the daemon's log shows them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/SandboxedDaemon.h"

namespace {

// Each line must appear after the one before it.
void expectInOrder(const std::string& log, const std::vector<std::string>& lines) {
    // Each search starts after the previous match, so a line that appears only earlier in the log
    // counts as missing.
    size_t at = 0;
    for (const std::string& line : lines) {
        const size_t found = log.find(line, at);
        // ASSERT leaves only this helper, at the first missing line. The whole log is printed to
        // help diagnose it.
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << log;
        at = found + line.size();
    }
}

TEST(EngineLifecycle, StartUpAndStopInOrder) {
    gwtest::SandboxedDaemon daemon;
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    // Waiting for the started event makes the stop below come after the start-up has finished.
    ASSERT_TRUE(daemon.waitForLog("[INFO] Event: Gridwarden Agent started", 30000)) << daemon.log();
    EXPECT_EQ(daemon.stop(), 0);
    // Each entry is a prefix or part of a log line, so text that changes from run to run, such as
    // host names, is left out.
    expectInOrder(daemon.log(), {
        "[INFO] Host name returned '",
        "[INFO] Operating System information = '",
        "[DEBUG] SNMP Version   : 1",
        "[DEBUG] SNMP Trap Port : 3665",
        "[DEBUG] SNMP Community : harborkey",
        "Started System Queue Thread",
        "[DEBUG] MAC Address for Engine = '",
        "[DEBUG] CSystemQueue::Add( type = 1, flags = 00000000",
        "[INFO] Entering main application loop",
        "[DEBUG] CSystemQueue::OnQueueThread( type = 1, flags = 00000000",
        "[INFO] Event: Gridwarden Agent started",
        "[INFO] SIGTERM received by application; shutting down",
        "[INFO] Exiting main application loop and begining application shutdown",
        "[DEBUG] Stopping system thread.",
        "[DEBUG] Destroying and destructing the system queue.",
        "Stopped System Queue Thread",
        "[INFO] Event: Gridwarden Agent stopped",
        "[DEBUG] Destroying and destructing SNMP.",
        "[DEBUG] [CServer::Destroy]: Pre-destruction complete.",
        "[INFO] Shutting down SNMP socket subsystem",
        "[INFO] Application shutdown complete",
        "[INFO] Instance terminated",
    });
}

}  // namespace
