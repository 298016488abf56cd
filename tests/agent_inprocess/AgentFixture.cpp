/*
 * Starts one in-process SNMP agent for the whole test binary on a free loopback UDP port,
 * registers a test MIB group of plain and keyed leaves, and runs the agent loop on its own thread.
 * Tests reach the agent only through Net-SNMP command-line tools, which tool() runs as child
 * processes. AgentEnvironment sets up and tears down around all tests, and the helper functions
 * read the file-level port, tool directory and recorded manager address. Registration and the stop
 * flag go through the Net-SNMP lock because the loop thread uses the library at the same time.
 * main first re-runs the binary inside a sandbox unless it is already in one.
 */
#include "agent_inprocess/AgentFixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <filesystem>
#include <thread>

#include "mib/KeyedLeaves.h"
#include "mib/Mib.h"
#include "agent/SnmpAgent.h"
#include "engine/server/NetSnmpLock.h"
#include "engine/server/ServerEx.h"
#include "support/Process.h"

namespace agenttest {

namespace {

// Zero until the environment's set-up picks a free port; agentAddress() and the tools depend on
// it.
unsigned int port = 0;
// Atomic because it is written on the agent's loop thread and read on the test thread.
std::atomic<uint32_t> recordedAddress{0};
// Set only under the Net-SNMP lock in TearDown and read by the loop.
volatile std::sig_atomic_t stopLoop = 0;
// Holds the tools' persistent and configuration files, so no user or system configuration reaches
// them; it is removed in TearDown.
std::string toolDirectory;

// A failed set-up ends the run: gtest would report its tests as skipped.
void require(bool condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "agent set-up failed: %s\n", what);
        exit(1);
    }
}


// A read-write integer that also records the manager address it was asked by.
class RecordingLeaf : public MibLeaf {
public:
    RecordingLeaf() : MibLeaf("1.3.6.1.4.1.32473.999.3.0", READWRITE, ASN_INTEGER) { set_value(7L); }
    int get_request(MibRequest& request, MibValue& out) override {
        // The address is recorded before the ordinary get answers, so a test can read it as soon
        // as the tool has returned.
        recordedAddress = request.managerAddress;
        return MibLeaf::get_request(request, out);
    }
};

class AgentEnvironment : public testing::Environment {
public:
    // The engine server is created before the loop starts, because the keyed leaves are answered
    // through it.
    void SetUp() override {
        toolDirectory = gwtest::makeTempDir();
        port = gwtest::freeUdpPort();
        AgentSettings settings;
        settings.port = port;
        settings.bindAddress = "127.0.0.1";
        // This is the daemon's real data path, which is why main runs everything inside its own
        // mount namespace.
        settings.dataDirectory = "/var/zelvoware/gridwarden/data/";
        require(SnmpAgent::start(settings) == 0, "the agent did not start");
        g_pServer = new CServerEx("CServer#");

        MibGroup* group = new MibGroup("1.3.6.1.4.1.32473.999", "testGroup");
        // Added out of order: a walk must still see them in OID order.
        MibLeaf* text = new MibLeaf("1.3.6.1.4.1.32473.999.2.0", READONLY, ASN_OCTET_STR);
        text->set_value(std::string("read only"));
        group->add(new RecordingLeaf());
        group->add(text);
        MibLeaf* gauge = new MibLeaf("1.3.6.1.4.1.32473.999.1.0", READWRITE, ASN_GAUGE);
        gauge->set_value(42L);
        group->add(gauge);
        // Keyed leaves answered by the engine server.
        group->add(new zelvoware_keyed_intoid("1.3.6.1.4.1.32473.999.10.0", READWRITE, 0x000D0105));
        group->add(new zelvoware_keyed_intoid("1.3.6.1.4.1.32473.999.11.0", READONLY, 0));
        group->add(new zelvoware_keyed_stroid("1.3.6.1.4.1.32473.999.12.0", READWRITE, 0x85010003));
        group->add(new zelvoware_keyed_stroid("1.3.6.1.4.1.32473.999.13.0", READONLY, 20));
        group->add(new zelvoware_keyed_gaugeoid("1.3.6.1.4.1.32473.999.14.0", READONLY, 0x000D0107));
        group->add(new zelvoware_keyed_gaugeoid("1.3.6.1.4.1.32473.999.15.0", READONLY, 0x8301000A));
        group->add(new zelvoware_keyed_adroid("1.3.6.1.4.1.32473.999.16.0", READWRITE, 0x000D01FF));
        group->add(new zelvoware_keyed_intoid("1.3.6.1.4.1.32473.999.17.0", READWRITE, 67));
        group->add(new zelvoware_keyed_stroid("1.3.6.1.4.1.32473.999.18.0", READONLY, 0x000E0101));
        {
            NetSnmpLocked library;
            require(SnmpAgent::mib().add(group) == 0, "the test group was not registered");
        }
        // The loop starts last, so it serves a MIB that is already complete.
        loop = std::thread([] { SnmpAgent::runLoop(stopLoop); });
    }
    // The loop is stopped and joined before g_pServer is deleted, since keyed-leaf requests still
    // use it.
    void TearDown() override {
        {
            // The loop reads the flag under the Net-SNMP lock.
            NetSnmpLocked library;
            stopLoop = 1;
        }
        // The flag is already set before wake() and join(), so whichever pass of the loop wake()
        // triggers sees it.
        SnmpAgent::wake();
        loop.join();
        delete g_pServer;
        g_pServer = nullptr;
        SnmpAgent::stop();
        std::filesystem::remove_all(toolDirectory);
    }

private:
    std::thread loop;
};

}  // namespace

bool inSandbox() {
    // A tmpfs mount over the daemon's directory means the sandbox's private mounts are in place.
    return gwtest::readFile("/proc/self/mounts").find(" /var/zelvoware tmpfs") != std::string::npos;
}

unsigned int agentPort() { return port; }
std::string agentAddress() { return "127.0.0.1:" + std::to_string(port); }
// For each case, the exit status must match succeeds and the expected text must appear in stdout
// or stderr. The full output is printed when either check fails.
void expectSets(const std::vector<std::string>& options, const std::vector<SetCase>& cases) {
    for (const SetCase& c : cases) {
        const gwtest::Finished result = tool("snmpset", options, c.args);
        EXPECT_EQ(result.exitStatus == 0, c.succeeds) << c.name << "\n" << result.out << result.err;
        EXPECT_NE((result.out + result.err).find(c.expect), std::string::npos)
            << c.name << "\n" << result.out << result.err;
    }
}

uint32_t lastManagerAddress() { return recordedAddress; }

int registerGroup(MibGroup* group) {
    NetSnmpLocked library;
    return SnmpAgent::mib().add(group);
}

gwtest::Finished tool(const std::string& name, const std::vector<std::string>& options,
                      const std::vector<std::string>& args) {
    // -On prints numeric OIDs, with a 1-second timeout and 1 retry. The caller's options come
    // later, so a -t or -r given there is parsed after these defaults.
    std::vector<std::string> argv{name, "-On", "-t", "1", "-r", "1"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(agentAddress());
    argv.insert(argv.end(), args.begin(), args.end());
    // An empty MIBS loads no MIB files, and both directories point at the temporary directory,
    // which keeps the tool's output and behaviour independent of the host.
    return gwtest::runToEnd(argv, 20000,
                            {"MIBS=", "SNMP_PERSISTENT_DIR=" + toolDirectory, "SNMPCONFPATH=" + toolDirectory});
}

bool sysNameAnswers(const std::string& community, const std::string& version, bool expected,
                    const std::string& setValue) {
    // When an answer is expected, the tool gets longer waits and 5 retries. When none is expected,
    // 0.3 s and no retries make refused requests fail quickly.
    std::vector<std::string> options{"-t", expected ? "1" : "0.3", "-r", expected ? "5" : "0", version, "-c", community};
    std::vector<std::string> args{".1.3.6.1.2.1.1.5.0"};
    if (!setValue.empty()) {
        // Adding a value turns the call into an snmpset of sysName.0 as a string (type s).
        args.insert(args.end(), {"s", setValue});
    }
    return tool(setValue.empty() ? "snmpget" : "snmpset", options, args).exitStatus == 0;
}

}  // namespace agenttest

// The agent uses the daemon's real directories, so the whole run happens in
// a sandbox of its own (private mount and network namespaces): the test
// starts itself again through tests/support/gw-sandbox.
int main(int argc, char** argv) {
    if (!agenttest::inSandbox()) {
        std::vector<char*> args;
        std::string sandbox = gwtest::supportDir() + "/gw-sandbox";
        // readlink adds no terminator; the zeroed buffer and the size minus one keep the path
        // terminated.
        char self[4096] = {0};
        if (readlink("/proc/self/exe", self, sizeof(self) - 1) <= 0) {
            perror("readlink");
            return 1;
        }
        args.push_back(sandbox.data());
        args.push_back(self);
        for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        // execv returns only on failure; on success the sandbox runs this binary again, where
        // inSandbox() is then true.
        execv(sandbox.c_str(), args.data());
        perror("gw-sandbox");
        return 1;
    }
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new agenttest::AgentEnvironment);
    return RUN_ALL_TESTS();
}
