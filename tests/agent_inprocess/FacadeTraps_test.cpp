// The facade against the running agent: traps of the engine's records as
// snmptrapd receives them (SNMPv1 and SNMPv2c), the community change of the
// agent and the engine together, and engine threads sending traps through
// the facade while the agent's loop serves (run under helgrind too).
#include "agent/ZelvoSnmp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/EngineAddress.h"
#include "agent_inprocess/AgentFixture.h"
#include "agent_inprocess/DatagramCounter.h"
#include "engine/server/EngineGlobals.h"
#include "engine/server/NotificationOids.h"
#include "engine/server/Server.h"
#include "support/Process.h"
#include "support/LogTestSupport.h"
#include "support/SnmpTools.h"
#include "support/WaitUntil.h"

namespace {

// snmptrapd inside this test's sandbox, on every address of its network
// namespace, printing each trap numerically.
class TrapDaemon {
public:
    // Only prepares the daemon: it takes a free UDP port and a temporary directory, and writes a
    // configuration that disables authorization so traps of any community are logged. The process
    // starts in start(), and the tools' environment lives under the same directory, so the
    // destructor removes everything.
    TrapDaemon() : port(gwtest::freeUdpPort()), dir(gwtest::makeTempDir()) {
        const std::string conf = dir + "/snmptrapd.conf";
        gwtest::writeFile(conf, "disableAuthorization yes\n");
        process = std::make_unique<gwtest::Process>(
            std::vector<std::string>{"snmptrapd", "-f", "-Lo", "-n", "-On", "-C", "-c", conf, "-X",
                                     "udp:0.0.0.0:" + std::to_string(port)},
            gwtest::snmpToolEnvironment(dir + "/tools"));
    }
    // Asks for a clean exit first and kills the daemon only if it is still running after 3
    // seconds; failures to remove the directory are ignored.
    ~TrapDaemon() {
        process->signal(SIGTERM);
        if (!process->waitExit(3000)) process->signal(SIGKILL);
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    // The daemon counts as ready only once its "NET-SNMP version" banner appears within 10
    // seconds. Traps sent before that could be lost, so each test asserts this before sending.
    bool start() { return process->start() && process->waitForOutput("NET-SNMP version", 10000); }
    std::string output() const { return process->out() + process->err(); }
    // Counts matches that do not overlap: each search restarts just past the previous match. For
    // example, "aa" in "aaaa" counts 2.
    int count(const std::string& text) const {
        const std::string all = output();
        int found = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) ++found;
        return found;
    }
    // Polls the combined output every 20 ms until at least `occurrences` matches appear, or gives
    // up after kPatience.
    bool waitFor(const std::string& text, int occurrences = 1) {
        return gwtest::waitUntil([&] { return count(text) >= occurrences; }, gwtest::kPatience,
                                 std::chrono::milliseconds(20));
    }

    const unsigned short port;

private:
    std::string dir;
    std::unique_ptr<gwtest::Process> process;
};

// Pins the engine address and sets the MAC text for one test.
class EngineIdentity {
public:
    // Copies the whole global buffers aside first, so the destructor can restore them byte for
    // byte. snprintf truncates an over-long argument to the buffer and keeps it terminated.
    EngineIdentity(const char* address, const char* mac) {
        memcpy(savedAddress, g_szEngineAddr, sizeof(savedAddress));
        memcpy(savedMac, g_szMacAddress, sizeof(savedMac));
        snprintf(g_szEngineAddr, sizeof(g_szEngineAddr), "%s", address);
        snprintf(g_szMacAddress, sizeof(g_szMacAddress), "%s", mac);
    }
    ~EngineIdentity() {
        memcpy(g_szEngineAddr, savedAddress, sizeof(savedAddress));
        memcpy(g_szMacAddress, savedMac, sizeof(savedMac));
    }

private:
    char savedAddress[sizeof(g_szEngineAddr)];
    char savedMac[sizeof(g_szMacAddress)];
};

// Each OID has 11 subidentifiers, which is the oid length given in every varbind of Record.
const uint32_t kIntOid[] = {1, 3, 6, 1, 4, 1, 32473, 10, 1, 1, 0};
const uint32_t kOidOid[] = {1, 3, 6, 1, 4, 1, 32473, 10, 1, 3, 0};
const uint32_t kTextOid[] = {1, 3, 6, 1, 4, 1, 32473, 10, 1, 4, 0};
const uint32_t kAddressOid[] = {1, 3, 6, 1, 4, 1, 32473, 10, 1, 5, 0};
const int32_t kSeven = 7;
const uint32_t kSubids[] = {1, 3, 6};
// Not terminated: only the first three octets belong to the value.
const char kText[] = {'a', 'b', 'c', 'X'};
const uint32_t kAddress = 0x0100007F;  // 127.0.0.1, first octet lowest

// A record as the consoles fill it, with four varbinds of every type.
struct Record {
    // Each entry holds the name, its subidentifier count, the ASN.1 type tag (2 INTEGER, 6 OID, 4
    // OCTET STRING, 64 IpAddress), the value bytes and the value length. For the OID value the
    // length is the count of subidentifiers, 3. For the text it is 3, which leaves out the 'X'.
    SnmpTrapVarData vars[4] = {
        {kIntOid, 11, 2, reinterpret_cast<const char*>(&kSeven), 4},
        {kOidOid, 11, 6, reinterpret_cast<const char*>(kSubids), 3},
        {kTextOid, 11, 4, kText, 3},
        {kAddressOid, 11, 64, reinterpret_cast<const char*>(&kAddress), 4},
    };
    // Value-initialised, so every field the constructor does not set is zero.
    SnmpTrapData data{};

    // pVarData points at this object's own vars array, so a copied Record would still point at the
    // original's array. Type 6 with specific 1001 makes an enterprise-specific trap.
    Record(int32_t version, const char* peer, unsigned short port, const char* agent) {
        data.engine = g_szEngineName;
        data.version = version;
        data.peername = peer;
        data.remote_port = port;
        data.community = reinterpret_cast<const unsigned char*>("harborkey");
        data.trapoid = oid_zwNotifySimpleData;
        data.ntrapoid_len = NOTIFICATION_OID_LENGTH;
        data.agent = agent;
        data.type = 6;
        data.specific = 1001;
        data.pVarData = vars;
        data.nVarCount = 4;
    }
};

// Tab-separated, as snmptrapd prints varbinds. The address varbind arrives as INTEGER 16777343,
// which is 0x0100007F. A fifth varbind that the record does not hold is always expected last: the
// MAC text from g_szMacAddress.
const std::string kVarbinds =
    ".1.3.6.1.4.1.32473.10.1.1.0 = INTEGER: 7\t"
    ".1.3.6.1.4.1.32473.10.1.3.0 = OID: .1.3.6\t"
    ".1.3.6.1.4.1.32473.10.1.4.0 = STRING: \"abc\"\t"
    ".1.3.6.1.4.1.32473.10.1.5.0 = INTEGER: 16777343\t"
    ".1.3.6.1.4.1.32473.10.1.2.6.0 = STRING: \"00:11:22:33:44:55\"\n";

// Reading at most size-1 bytes keeps a terminating zero even if the name is truncated.
std::string hostName() {
    char name[256] = {0};
    gethostname(name, sizeof(name) - 1);
    return name;
}

TEST(FacadeTraps, SnmpV1TrapOnTheWire) {
    TrapDaemon trapd;
    ASSERT_TRUE(trapd.start()) << trapd.output();
    EngineIdentity identity("10.9.8.7", "00:11:22:33:44:55");
    CZelvoSnmp facade;
    const std::string host = hostName();

    // A console on this host is reached at the host's name.
    Record record(TRAP_VERSION_V1, "127.0.0.1", trapd.port, host.c_str());
    // SendTrap returns 0 when the trap is handed on, and 1 when the agent name cannot be resolved
    // (see ReceiversThatGetNothing).
    EXPECT_EQ(facade.SendTrap(&record.data), 0);
    // The pointers are compared, not the texts: after sending, peername points at the agent name
    // the trap was actually sent to.
    EXPECT_EQ(record.data.peername, record.data.agent);
    ASSERT_TRUE(trapd.waitFor("TRAP, SNMP v1, community harborkey")) << trapd.output();
    const std::string heard = trapd.output();
    EXPECT_NE(heard.find("[10.9.8.7] (via UDP: [127.0.0.1]:"), std::string::npos) << heard;
    // The enterprise is the notification OID without its last subidentifier, and 1001 is the
    // record's specific code.
    EXPECT_NE(heard.find("\t.1.3.6.1.4.1.32473.15 Enterprise Specific Trap (1001) Uptime: "), std::string::npos)
        << heard;
    EXPECT_NE(heard.find("\t" + kVarbinds), std::string::npos) << heard;

    // Notification 1002 without varbinds: the MAC address alone. The agent
    // name may be any text that names a host, here another loopback address.
    Record table(TRAP_VERSION_V1, "127.0.0.1", trapd.port, "127.0.0.2");
    // Only the notification OID changes: the trap code becomes 1002, and with no varbinds the MAC
    // varbind is all that remains.
    table.data.trapoid = oid_zwNotifyTableChanged;
    table.data.nVarCount = 0;
    EXPECT_EQ(facade.SendTrap(&table.data), 0);
    ASSERT_TRUE(trapd.waitFor("Enterprise Specific Trap (1002)")) << trapd.output();
    const std::string both = trapd.output();
    EXPECT_NE(both.find("->[127.0.0.2]:" + std::to_string(trapd.port) + ") TRAP, SNMP v1"), std::string::npos)
        << both;
    EXPECT_NE(both.find("Trap (1002) Uptime: "), std::string::npos) << both;
    // The search starts at the second trap's header, so the MAC varbind matched is the second
    // trap's, not the first's.
    EXPECT_NE(both.find("\t.1.3.6.1.4.1.32473.10.1.2.6.0 = STRING: \"00:11:22:33:44:55\"\n",
                        both.find("Trap (1002)")),
              std::string::npos)
        << both;
    // Exactly two traps: nothing is sent twice.
    EXPECT_EQ(trapd.count("TRAP, SNMP v1"), 2);
}

TEST(FacadeTraps, SnmpV2cTrapOnTheWire) {
    TrapDaemon trapd;
    ASSERT_TRUE(trapd.start()) << trapd.output();
    EngineIdentity identity("10.9.8.7", "00:11:22:33:44:55");
    CZelvoSnmp facade;

    // With v2c there is no agent-addr field, so the engine address does not show in the header.
    Record record(TRAP_VERSION_V2C, "127.0.0.1", trapd.port, "localhost");
    EXPECT_EQ(facade.SendTrap(&record.data), 0);
    // In v2c the enterprise and specific code become snmpTrapOID.0, formed as
    // enterprise.0.specific, which gives 32473.15.0.1001.
    const std::string trapOid = ".1.3.6.1.6.3.1.1.4.1.0 = OID: .1.3.6.1.4.1.32473.15.0.1001\t";
    ASSERT_TRUE(trapd.waitFor(trapOid)) << trapd.output();
    const std::string heard = trapd.output();
    EXPECT_NE(heard.find(".1.3.6.1.2.1.1.3.0 = Timeticks: "), std::string::npos) << heard;
    // The record's varbinds and the MAC text follow snmpTrapOID directly.
    EXPECT_NE(heard.find(trapOid + kVarbinds), std::string::npos) << heard;
    EXPECT_EQ(heard.find("TRAP, SNMP v1"), std::string::npos) << heard;
}

TEST(FacadeTraps, ReceiversThatGetNothing) {
    TrapDaemon trapd;
    ASSERT_TRUE(trapd.start()) << trapd.output();
    logtest::RecordingSink sink;
    AppLog::instance()->addAppLogger(&sink);
    // The first sink of the process also gets the messages logged before it.
    const size_t before = sink.count();
    CZelvoSnmp facade;

    Record nobody(TRAP_VERSION_V1, "0.0.0.0", trapd.port, "localhost");
    EXPECT_EQ(facade.SendTrap(&nobody.data), 0);
    Record unknown(TRAP_VERSION_V1, "127.0.0.1", trapd.port, "no-such-host.invalid");
    EXPECT_EQ(facade.SendTrap(&unknown.data), 1);
    // Too big for one datagram: the library refuses to send it.
    const std::string huge(70000, 'x');
    Record big(TRAP_VERSION_V1, "127.0.0.1", trapd.port, "localhost");
    // The value is made 70000 octets long, more than a UDP datagram can carry.
    big.vars[2].value = huge.data();
    big.vars[2].val_length = static_cast<uint32_t>(huge.size());
    // SendTrap still returns 0; the failure shows only in the log.
    EXPECT_EQ(facade.SendTrap(&big.data), 0);
    // A marker trap: everything before it has arrived (or never will).
    Record marker(TRAP_VERSION_V1, "127.0.0.1", trapd.port, "localhost");
    marker.data.trapoid = oid_zwNotifyIpAutoDiscovery;
    EXPECT_EQ(facade.SendTrap(&marker.data), 0);
    ASSERT_TRUE(trapd.waitFor("Enterprise Specific Trap (1007)")) << trapd.output();
    // The sink is detached before the log is inspected, so nothing logged later is mixed in.
    AppLog::instance()->removeAppLogger(&sink);

    EXPECT_EQ(trapd.count("TRAP, SNMP v1"), 1) << trapd.output();
    std::vector<std::string> errors;
    std::vector<std::string> statuses;
    const std::vector<logtest::Record> taken = sink.taken();
    // Entries before `before` were replayed from before the sink was attached and do not belong to
    // this test.
    for (size_t i = before; i < taken.size(); ++i) {
        const logtest::Record& entry = taken[i];
        if (entry.severity == APPLOG_ERROR) errors.push_back(entry.text);
        // rfind with position 0 is a prefix test.
        if (entry.text.rfind("zelvoware_trap_sender::sendtrap(): sending trap status = ", 0) == 0) {
            statuses.push_back(entry.text);
        }
    }
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "zelvoware_trap_sender::sendtrap(): address not valid [pData->peername = no-such-host.invalid]");
    EXPECT_EQ(errors[1], "zelvoware_trap_sender::sendtrap(): failed to send trap to localhost:" +
                             std::to_string(trapd.port) + ": Too long");
    // The failed send and the marker.
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0],
              "zelvoware_trap_sender::sendtrap(): sending trap status = " + std::to_string(SNMPERR_TOO_LONG));
    EXPECT_EQ(statuses[1], "zelvoware_trap_sender::sendtrap(): sending trap status = 0");
}

// Asks with v2c whether the community reads sysName, passing the expected outcome on to
// sysNameAnswers.
bool reads(const std::string& community, bool expected) {
    return agenttest::sysNameAnswers(community, "-v2c", expected);
}

TEST(FacadeCommunity, ChangesTheAgentAndTheEngineTogether) {
    CZelvoSnmp facade;
    // Starts the engine from a known community, whatever earlier tests left.
    g_pServer->SetCommunity("harborkey", 9);

    // Only the first 5 bytes count, so the community becomes "fresh". The agent then takes it and
    // refuses the old one.
    EXPECT_EQ(facade.SnmpChangeCommunity("fresh-one", 5), 1);
    EXPECT_EQ(g_pServer->GetCommunity(), "fresh");
    EXPECT_TRUE(reads("fresh", true));
    EXPECT_FALSE(reads("harborkey", false));

    const std::string tooLong(128, 'z');
    // 128 bytes are refused with 0, and both the engine and the agent keep "fresh".
    EXPECT_EQ(facade.SnmpChangeCommunity(tooLong.c_str(), 128), 0);
    EXPECT_EQ(g_pServer->GetCommunity(), "fresh");
    EXPECT_TRUE(reads("fresh", true));

    // An empty community returns 1 and brings the engine back to "harborkey". The agent then again
    // accepts harborkey and wicket, and drops fresh.
    EXPECT_EQ(facade.SnmpChangeCommunity("", 0), 1);
    EXPECT_EQ(g_pServer->GetCommunity(), "harborkey");
    EXPECT_TRUE(reads("harborkey", true));
    EXPECT_TRUE(reads("wicket", true));
    EXPECT_FALSE(reads("fresh", false));

    EXPECT_EQ(facade.SnmpChangeCommunity("other", 5), 1);
    // A null pointer with length 0 acts like the empty text and undoes "other".
    EXPECT_EQ(facade.SnmpChangeCommunity(nullptr, 0), 1);
    EXPECT_EQ(g_pServer->GetCommunity(), "harborkey");
    EXPECT_TRUE(reads("dockyard", true));
}


// Rounds come from GW_LOCK_TEST_ROUNDS, default 150. A non-numeric value makes atoi return 0,
// which gives loops that never run.
int rounds() {
    const char* text = getenv("GW_LOCK_TEST_ROUNDS");
    return text != nullptr ? atoi(text) : 150;
}

// Engine threads send traps (with their debug dumps), change the community
// and read the uptime through one facade while a manager walks the agent.
TEST(AgentLocking, FacadeTrapsFromEngineThreads) {
    const int n = rounds();
    agenttest::DatagramCounter receiver;
    CZelvoSnmp facade;
    // Debug level, so the facade's debug dumps of every trap are produced concurrently as well.
    logtest::RecordingSink sink(APPLOG_DEBUG);
    AppLog::instance()->addAppLogger(&sink);
    std::atomic<int> sent{0};
    std::vector<std::thread> threads;
    // Three sender threads share one facade. Each builds its own Record per round and alternates
    // v1 and v2c.
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < n; ++i) {
                Record record(i % 2 == 0 ? TRAP_VERSION_V1 : TRAP_VERSION_V2C, "127.0.0.1", receiver.port,
                              "127.0.0.1");
                if (facade.SendTrap(&record.data) == 0) ++sent;
            }
        });
    }
    // The fourth thread keeps resetting the community to the default, which keeps wicket valid for
    // the walk below.
    threads.emplace_back([&] {
        for (int i = 0; i < n; ++i) {
            facade.SnmpChangeCommunity("", 0);
            facade.SnmpGetSysUpTime();
        }
    });
    // The walk runs on the test's thread while the other threads are busy, so the agent's loop
    // serves requests during the sends.
    const gwtest::Finished walk = agenttest::tool("snmpwalk", {"-v2c", "-c", "wicket"}, {".1.3.6.1.2.1.1"});
    for (auto& thread : threads) thread.join();
    AppLog::instance()->removeAppLogger(&sink);

    EXPECT_EQ(walk.exitStatus, 0) << walk.err;
    EXPECT_EQ(sent, 3 * n);
    EXPECT_TRUE(gwtest::waitUntil([&] { return receiver.count >= 3 * n; }));
    // countSoFar after the wait must match exactly: a duplicated trap would push the count above 3
    // * n.
    EXPECT_EQ(receiver.countSoFar(), 3 * n) << "no more than were sent";
}

}  // namespace
