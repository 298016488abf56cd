// The Net-SNMP lock discipline: engine-like threads send traps, make
// client requests, receive traps on the trap listener's thread and change
// MIB table rows through the facade while the agent's loop serves managers
// who walk those tables and create and destroy rows. Run also under helgrind (see tests/CMakeLists.txt), which sees
// races inside Net-SNMP and lock-order inversions.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "agent/TrapSession.h"
#include "agent_inprocess/AgentFixture.h"
#include "agent_inprocess/DatagramCounter.h"
#include "agent_inprocess/TestTables.h"
#include "engine/consoles/Consoles.h"
#include "engine/server/NotificationOids.h"
#include "engine/server/Server.h"
#include "engine/remote/SnmpClientSession.h"
#include "engine/remote/SnmpListener.h"
#include "support/Process.h"
#include "support/WaitUntil.h"

namespace {

int rounds() {
    const char* text = getenv("GW_LOCK_TEST_ROUNDS");
    return text != nullptr ? atoi(text) : 150;
}

// Counts the traps the trap listener hands over.
class CountingModel : public RemoteAgentModel {
public:
    void OnAgentThread() override {}
    void ProcessTrap(ListenerTrapEvent* event) override { DeleteListenerTrapEvent(event); }
    BOOL AddTrap(ListenerTrapEvent* event) override {
        DeleteListenerTrapEvent(event);
        ++received;
        return TRUE;
    }
    std::atomic<int> received{0};
};



TEST(AgentLocking, TrapsAndClientRequestsWhileTheLoopServes) {
    const int n = rounds();
    agenttest::DatagramCounter receiver;
    // The trap listener receives on its own thread what the second sender
    // sends.
    CountingModel model;
    CSnmpListener listener;
    listener.Initialize(&model);
    const unsigned short listenerPort = gwtest::freeUdpPort();
    ASSERT_TRUE(listener.Subscribe("127.0.0.1", listenerPort));
    std::atomic<int> answered{0};
    std::atomic<int> sent{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            SnmpClientSession session;
            ASSERT_TRUE(session.open("127.0.0.1", static_cast<unsigned short>(agenttest::agentPort()), "wicket",
                                     5000, 2));
            static const oid sysDescr[] = {1, 3, 6, 1, 2, 1, 1, 1, 0};
            static const oid system[] = {1, 3, 6, 1, 2, 1, 1};
            for (int i = 0; i < n; ++i) {
                SnmpClientSession::Value value;
                if (session.get(sysDescr, OID_LENGTH(sysDescr), value) && value.octets == "Gridwarden v12.04.0053" &&
                    session.getNext(system, OID_LENGTH(system), value)) {
                    ++answered;
                }
            }
        });
    }
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < n; ++i) {
                TrapMessage trap;
                trap.peer = "127.0.0.1";
                trap.port = t == 0 ? receiver.port : listenerPort;
                trap.community = "harborkey";
                trap.enterprise = "1.3.6.1.4.1.32473.15";
                trap.specificTrap = 1001;
                trap.varbinds.push_back({"1.3.6.1.4.1.32473.10.1.1.0", MibValue::Integer(i)});
                if (sendTrap(trap)) ++sent;
            }
        });
    }
    // A manager's requests on the agent's own port at the same time.
    const gwtest::Finished walk = agenttest::tool("snmpwalk", {"-v2c", "-c", "wicket"}, {".1.3.6.1.2.1.1"});
    for (auto& thread : threads) thread.join();

    EXPECT_EQ(walk.exitStatus, 0) << walk.err;
    EXPECT_EQ(answered, 4 * n);
    EXPECT_EQ(sent, 2 * n);
    EXPECT_TRUE(gwtest::waitUntil([&] { return receiver.count >= n && model.received >= n; }));
    EXPECT_EQ(receiver.countSoFar(), n) << "no more than were sent";
    EXPECT_EQ(model.received, n);
    listener.Destroy();
}

// Row changes of engine threads through the facade (FacadeTable) and of
// managers' row-status SETs on the same table, while managers walk it.
TEST(AgentLocking, TableRowsChangeFromEngineThreadsAndManagers) {
    const int n = rounds();
    testtables::TestGroup& group = testtables::testGroup();
    // Enough engine records that every destroy finds one.
    group.records.reset(std::vector<testtables::TestRecord>(4 * static_cast<size_t>(n) + 20, {1, "r", 0}));
    group.recordTable->clear();
    group.recordTable->addrow(10);
    testtables::AttachedFacade attached;
    testtables::ServedTable served(FacadeTableId::RemoteEngines, *group.recordTable, FacadeRowMode::AppendOne);

    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        // As the engine's remote-engine model adds and drops engines.
        threads.emplace_back([n] {
            AgentFacade* facade = g_pServer->GetSnmp();
            for (int i = 0; i < n; ++i) {
                facade->SnmpRegisterRemoteAgentData();
                facade->SnmpDeleteRemote(1);
            }
        });
    }
    std::atomic<int> walked{0};
    std::atomic<int> created{0};
    std::atomic<int> destroyed{0};
    std::atomic<int> otherErrors{0};
    const std::vector<oid> entry = {1, 3, 6, 1, 4, 1, 32473, 998, 2, 1};
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            SnmpClientSession session;
            ASSERT_TRUE(session.open("127.0.0.1", static_cast<unsigned short>(agenttest::agentPort()), "harborkey",
                                     5000, 2));
            static const oid count[] = {1, 3, 6, 1, 4, 1, 32473, 998, 1, 0};
            for (int i = 0; i < n; ++i) {
                SnmpClientSession::Value value;
                std::vector<oid> next = entry;
                for (int step = 0; step < 4 && session.getNext(next.data(), next.size(), value); ++step) {
                    next = value.name;
                    ++walked;
                }
                std::vector<oid> status = entry;
                status.push_back(2);
                bool done;
                if ((i + t) % 2 == 0) {
                    if (!session.get(count, OID_LENGTH(count), value)) continue;
                    status.push_back(static_cast<oid>(value.integer + 1));
                    done = session.setInteger(status.data(), status.size(), 4);
                    created += done ? 1 : 0;
                } else {
                    status.push_back(1);
                    done = session.setInteger(status.data(), status.size(), 6);
                    destroyed += done ? 1 : 0;
                }
                // A race lost to another writer is refused, nothing else.
                if (!done && session.lastError() != SNMP_ERR_COMMITFAILED) ++otherErrors;
            }
        });
    }
    const gwtest::Finished walk = agenttest::tool("snmpbulkwalk", {"-v2c", "-c", "wicket"}, {testtables::GROUP});
    for (auto& thread : threads) thread.join();

    EXPECT_EQ(walk.exitStatus, 0) << walk.err;
    EXPECT_EQ(otherErrors, 0);
    EXPECT_GE(walked, 4 * n);
    EXPECT_GT(created + destroyed, 0);
    // The rows are still 1..count, without a gap.
    const unsigned long rows = group.recordTable->count();
    std::vector<Oidx> expected;
    for (unsigned long row = 1; row <= rows; ++row) expected.push_back(MibTable::index({row}));
    EXPECT_EQ(group.recordTable->rows(), expected);
    group.recordTable->clear();
}

// Console notifications raised on engine threads go out from the consoles'
// notification thread, through the facade, while the loop serves managers.
TEST(AgentLocking, ConsoleNotificationsWhileTheLoopServes) {
    const int n = rounds();
    agenttest::DatagramCounter receiver;
    testtables::AttachedFacade attached;
    CConsoles& consoles = g_pServer->GetConsoles();
    // A console at 127.0.0.1 whose traps go to the counter.
    const uint32_t manager = inet_addr("127.0.0.1");
    g_pServer->SnmpSetLongValByKey(0x85020011, manager, receiver.port);
    ASSERT_EQ(consoles.GetActiveCount(), 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&consoles, n] {
            for (int i = 0; i < n; ++i) {
                consoles.Notify(oid_zwNotifyTableChanged, 11, 1002, static_cast<uint32_t>(i));
            }
        });
    }
    const gwtest::Finished walk = agenttest::tool("snmpwalk", {"-v2c", "-c", "wicket"}, {".1.3.6.1.2.1.1"});
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(walk.exitStatus, 0) << walk.err;
    for (int wait = 0; wait < 600 && receiver.count < 2 * n; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(receiver.count, 2 * n);
    CConsoleEntry* console = consoles.Find(manager);
    ASSERT_NE(console, nullptr);
    console->Deactivate();
    // The facade goes with this test: the notification thread is joined
    // first, as the engine's stop does, and started again for later tests.
    consoles.GetNotifier().Stop();
    consoles.GetNotifier().Start();
}

}  // namespace
