// The server and its attached agent facade: the stop sequence reaches the
// facade, and the server owns it from the moment it is attached.
#include "engine/server/AgentFacade.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/server/ServerEx.h"

namespace {

class RecordingFacade : public AgentFacade {
public:
    explicit RecordingFacade(std::vector<std::string>& calls) : calls(calls) {}
    ~RecordingFacade() override { calls.push_back("deleted"); }
    void Initialize() override { calls.push_back("Initialize"); }
    void Destroy() override { calls.push_back("Destroy"); }
    uint32_t GetIp() override { return 0; }
    int SendTrap(SnmpTrapData*) override { return 0; }
    int SnmpRegisterDevice() override { return -1; }
    void SnmpDeleteDevice(unsigned int) override {}
    int SnmpRegisterDeviceData(int, int, int, int, int, int, int) override { return -1; }
    int SnmpAddAlarm(unsigned int) override { return -1; }
    void SnmpDeleteAlarm(unsigned int, unsigned int) override {}
    int SnmpRegisterSnmpIpData(int) override { return -1; }
    int SnmpRegisterRemoteAgentData() override { return -1; }
    void SnmpDeleteRemote(unsigned int) override {}
    int SnmpChangeCommunity(const char*, unsigned int) override { return 0; }
    long SnmpGetSysUpTime() override { return 0; }

private:
    std::vector<std::string>& calls;
};

TEST(ServerFacade, DestroyedAtStopAndDeletedWithTheServer) {
    std::vector<std::string> calls;
    {
        CServerEx server("CServer#");
        EXPECT_EQ(server.GetSnmp(), nullptr);
        // Without a facade the stop sequence runs all the same.
        server.Destroy();

        auto* facade = new RecordingFacade(calls);
        server.SetSnmp(facade);
        EXPECT_EQ(server.GetSnmp(), facade);
        server.Destroy();
        EXPECT_EQ(calls, std::vector<std::string>{"Destroy"});
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"Destroy", "deleted"}));
}

}  // namespace
