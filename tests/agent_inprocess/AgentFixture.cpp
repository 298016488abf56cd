#include "agent_inprocess/AgentFixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <thread>

#include "agent/Mib.h"
#include "agent/SnmpAgent.h"
#include "engine/NetSnmpLock.h"

namespace agenttest {

namespace {

unsigned int port = 0;
std::atomic<uint32_t> recordedAddress{0};
volatile std::sig_atomic_t stopLoop = 0;
std::string toolDirectory;

unsigned int freeUdpPort() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// A read-write integer that also records the manager address it was asked by.
class RecordingLeaf : public MibLeaf {
public:
    RecordingLeaf() : MibLeaf("1.3.6.1.4.1.32473.999.3.0", READWRITE, ASN_INTEGER) { set_value(7L); }
    int get_request(MibRequest& request, MibValue& out) override {
        recordedAddress = request.managerAddress;
        return MibLeaf::get_request(request, out);
    }
};

class AgentEnvironment : public testing::Environment {
public:
    void SetUp() override {
        directory = gwtest::makeTempDir();
        toolDirectory = gwtest::makeTempDir();
        port = freeUdpPort();
        AgentSettings settings;
        settings.port = port;
        settings.bindAddress = "127.0.0.1";
        settings.dataDirectory = directory + "/";
        settings.agentxSocket = "unix:" + directory + "/master";
        ASSERT_EQ(SnmpAgent::start(settings), 0);

        MibGroup* group = new MibGroup("1.3.6.1.4.1.32473.999", "testGroup");
        // Added out of order: a walk must still see them in OID order.
        MibLeaf* text = new MibLeaf("1.3.6.1.4.1.32473.999.2.0", READONLY, ASN_OCTET_STR);
        text->set_value(std::string("read only"));
        group->add(new RecordingLeaf());
        group->add(text);
        MibLeaf* gauge = new MibLeaf("1.3.6.1.4.1.32473.999.1.0", READWRITE, ASN_GAUGE);
        gauge->set_value(42L);
        group->add(gauge);
        {
            NetSnmpLocked library;
            ASSERT_EQ(SnmpAgent::mib().add(group), 0);
        }
        loop = std::thread([] { SnmpAgent::runLoop(stopLoop); });
    }
    void TearDown() override {
        {
            // The loop reads the flag under the Net-SNMP lock.
            NetSnmpLocked library;
            stopLoop = 1;
        }
        SnmpAgent::wake();
        loop.join();
        SnmpAgent::stop();
        std::filesystem::remove_all(directory);
        std::filesystem::remove_all(toolDirectory);
    }

private:
    std::string directory;
    std::thread loop;
};

testing::Environment* const environment = testing::AddGlobalTestEnvironment(new AgentEnvironment);

}  // namespace

unsigned int agentPort() { return port; }
std::string agentAddress() { return "127.0.0.1:" + std::to_string(port); }
uint32_t lastManagerAddress() { return recordedAddress; }

gwtest::Finished tool(const std::string& name, const std::vector<std::string>& options,
                      const std::vector<std::string>& args) {
    std::vector<std::string> argv{name, "-On", "-t", "1", "-r", "1"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(agentAddress());
    argv.insert(argv.end(), args.begin(), args.end());
    return gwtest::runToEnd(argv, 20000,
                            {"MIBS=", "SNMP_PERSISTENT_DIR=" + toolDirectory, "SNMPCONFPATH=" + toolDirectory});
}

}  // namespace agenttest
