// A manager destroys an engine while a worker collects its details from a
// slow peer (each GET answered 500 ms later), at several moments of the
// collection, over and over, with a second engine on a prompt peer and one
// worker per engine. The destroyed engine is gone each time: it is never
// mirrored or polled, and its peer gets no request after the destroy but
// the removal's own. The second engine stays mirrored and polled, and the
// stop is an ordered one. Run against the AddressSanitizer build
// (`make asan-test`), any sanitizer report fails the test: the collection
// that ended after the engine's removal had begun once put the freed
// engine on a work list.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "engine/remote/StoredEngines.h"
#include "support/PeerEngine.h"
#include "support/SandboxedDaemon.h"
#include "support/SanitizerReports.h"
#include "support/ScriptedPeer.h"
#include "support/WaitUntil.h"

namespace {

using gwtest::CommandResult;
using gwtest::SandboxedDaemon;
using peertest::kDirtyMarks;
using peertest::kNumDevices;
using peertest::kNumRemote;
using peertest::kPeer;
using peertest::kPeerPort;
using peertest::kZw;
using peertest::value;
using peertest::waitForValue;

const std::string kPrompt = "127.0.0.3";
const std::string kSlowMac = "00:11:22:33:44:55";
const std::string kPromptMac = "00:11:22:33:44:66";
const std::string kZwText = kZw.substr(1);
const std::vector<std::string>& kWriter = peertest::kWriterOnce;

// What the removal of an engine asks of its peer: the trap port or the
// trap address it set there, or its row among the peer's SNMP managers.
bool removalsOwn(const std::string& request) {
    const std::string oid = request.substr(request.find(' ') + 1);
    for (const std::string& prefix : {kZwText + ".14.2.1.0", kZwText + ".14.2.2.1.", kZwText + ".10.1.13.2.0",
                                      kZwText + ".10.1.13.9.0"}) {
        if (oid.compare(0, prefix.size(), prefix) == 0) {
            return true;
        }
    }
    return false;
}

TEST(RemoteEngineDestroyedDuringCollection, IsGoneAndNeverTouchedAgain) {
    gwtest::DaemonOptions options;
    // One worker per engine; a round of polls a minute.
    options.files = {{"/var/zelvoware/gridwarden/gwconfig.ini",
                      "[GW_Engine]\nRemoteLoopbackDelay=1\nRemoteThreadCount=1\n"}};
    options.environment = {"ASAN_OPTIONS=detect_leaks=1:allow_user_segv_handler=0:handle_segv=1:halt_on_error=1",
                           "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"};
    SandboxedDaemon daemon(options);
    peertest::PeerEngine slow;
    gwtest::ScriptedPeer prompt;
    ASSERT_TRUE(daemon.openSandbox()) << daemon.diagnostics();
    ASSERT_TRUE(slow.start(daemon, "12.04.0045")) << slow.dump();
    ASSERT_TRUE(prompt.start(daemon, kPrompt, kPeerPort, peertest::peerObjects("12.04.0045"))) << prompt.dump();
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();

    // The prompt engine in row 1, mirrored.
    ASSERT_EQ(peertest::addEngine(daemon, 1, kPrompt, kPromptMac), "");
    ASSERT_TRUE(waitForValue(daemon, kNumDevices, "1", 60000)) << daemon.log();
    ASSERT_TRUE(waitForValue(daemon, kDirtyMarks, "0", 60000)) << daemon.log();

    // The slow engine's collection is ten GETs; its row is destroyed while
    // the worker waits for the answer to the n-th of them (the last one
    // included: the collection then ends after the destroy).
    slow.slow({kZw}, 500);
    size_t afterLast = 0;
    for (const int moment : {1, 4, 7, 10, 2, 10}) {
        SCOPED_TRACE("destroyed at GET " + std::to_string(moment) + " of the collection");
        const int before = slow.slowedGets();
        ASSERT_EQ(peertest::addEngine(daemon, 2, kPeer, kSlowMac), "");
        ASSERT_TRUE(gwtest::waitUntil([&] { return slow.slowedGets() - before >= moment; }, std::chrono::minutes(1),
                                      std::chrono::milliseconds(20)))
            << daemon.log();
        const size_t logged = daemon.log().size();
        const CommandResult destroyed = daemon.snmpset(kWriter, {kZw + ".10.6.2.1.2.2", "i", "6"});
        ASSERT_EQ(destroyed.status, 0) << destroyed.out << destroyed.err;
        const size_t asked = slow.requests().size();

        // Gone: its row at once, the engine once its removal has settled.
        EXPECT_EQ(value(daemon, kNumRemote), "1");
        ASSERT_TRUE(waitForValue(daemon, kDirtyMarks, "0", 120000)) << daemon.log();
        EXPECT_EQ(value(daemon, kNumDevices), "1") << daemon.log();
        EXPECT_EQ(remotetest::storedEngines(daemon),
                  (std::vector<std::pair<std::string, std::string>>{{kPrompt, "harborkey"}}));
        // Nothing but the removal reached the engine after its destroy.
        const std::vector<std::string> requests = slow.requests();
        for (size_t i = asked; i < requests.size(); ++i) {
            EXPECT_TRUE(removalsOwn(requests[i])) << "a request after the destroy: " << requests[i];
        }
        EXPECT_EQ(daemon.log().find("[CRemoteAgentEntry::Poll] Polling " + kPeer, logged), std::string::npos)
            << daemon.log().substr(logged);
        afterLast = logged;
    }

    // The prompt engine is still mirrored and polled.
    const std::string promptPolled = "[CRemoteAgentEntry::Poll] Polling " + kPrompt;
    EXPECT_TRUE(gwtest::waitUntil([&] { return daemon.log().find(promptPolled, afterLast) != std::string::npos; },
                                  std::chrono::minutes(3), std::chrono::milliseconds(200)))
        << daemon.log().substr(afterLast);
    EXPECT_EQ(value(daemon, kNumRemote), "1");
    EXPECT_EQ(value(daemon, kNumDevices), "1");
    // Nor was the slow engine mirrored or polled later on.
    EXPECT_EQ(daemon.log().find("[CRemoteAgentEntry::Poll] Polling " + kPeer, afterLast), std::string::npos)
        << daemon.log().substr(afterLast);

    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
    std::string reports;
    for (const std::string& line : gwtest::sanitizerReports(daemon.errors() + daemon.log())) reports += line + "\n";
    EXPECT_EQ(reports, "") << daemon.diagnostics();
}

}  // namespace
