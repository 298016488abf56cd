// The trap listener end to end on loopback: Net-SNMP's snmptrap sends
// SNMPv1 traps, SNMPv2c traps and informs to a listener on a free port of
// 127.0.0.1, and a model double collects the records.
#include "engine/remote/SnmpListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "engine/server/NetSnmpLock.h"
#include "engine/remote/NetSnmpTestSetup.h"
#include "foundation/AppLog.h"
#include "support/LogTestSupport.h"
#include "support/Process.h"
#include "support/SnmpTools.h"
#include "support/WaitUntil.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A UDP socket bound to 127.0.0.1 (port 0: any free one); closed on
// destruction.
class BoundSocket {
public:
    explicit BoundSocket(unsigned int port = 0) {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            close();
            return;
        }
        socklen_t length = sizeof(address);
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        boundPort = ntohs(address.sin_port);
    }
    ~BoundSocket() { close(); }
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    bool bound() const { return fd >= 0; }
    unsigned int port() const { return boundPort; }

    int fd = -1;
    unsigned int boundPort = 0;
};

// A model that keeps every record handed to it, or refuses them all.
class CollectingModel : public RemoteAgentModel {
public:
    ~CollectingModel() override {
        for (ListenerTrapEvent* event : events) DeleteListenerTrapEvent(event);
    }
    void OnAgentThread() override {}
    void ProcessTrap(ListenerTrapEvent*) override {}
    BOOL AddTrap(ListenerTrapEvent* event) override {
        std::unique_lock<std::mutex> guard(lock);
        ++offered;
        changed.notify_all();
        // A model that keeps the listener's thread waiting.
        changed.wait(guard, [&] { return !hold; });
        if (refuse) {
            ++refused;
        } else {
            events.push_back(event);
        }
        changed.notify_all();
        return refuse ? FALSE : TRUE;
    }

    bool waitForEvents(size_t n, int timeoutMs) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, milliseconds(timeoutMs), [&] { return events.size() >= n; });
    }
    bool waitForOffered(int n, int timeoutMs) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, milliseconds(timeoutMs), [&] { return offered >= n; });
    }
    void setHold(bool held) {
        std::lock_guard<std::mutex> guard(lock);
        hold = held;
        changed.notify_all();
    }
    bool waitForRefused(int n, int timeoutMs) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, milliseconds(timeoutMs), [&] { return refused >= n; });
    }
    size_t count() {
        std::lock_guard<std::mutex> guard(lock);
        return events.size();
    }
    ListenerTrapEvent* at(size_t i) {
        std::lock_guard<std::mutex> guard(lock);
        return events.at(i);
    }

    std::mutex lock;
    std::condition_variable changed;
    std::vector<ListenerTrapEvent*> events;
    bool refuse = false;
    int refused = 0;
    bool hold = false;
    int offered = 0;
};

std::string recordOid(const ListenerTrapVar& var) {
    std::string text;
    for (uint32_t i = 0; i < var.len && i < 48; ++i) {
        text += (i > 0 ? "." : "") + std::to_string(var.oid[i]);
    }
    return text;
}

const char* const ENGINE_ADDRESS = "127.0.0.1";
const char* const SENDER_ADDRESS = "127.0.0.2";
const std::string MAC_OID = "1.3.6.1.4.1.32473.10.1.2.6.0";
// The listener's thread starts reading about a second after it opens the
// port; datagrams wait in the socket meanwhile.
const int RECORD_MS = 8000;

class SnmpListenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        enginetest::initNetSnmpOnce();
        toolDir = gwtest::makeTempDir();
        toolEnvironment = gwtest::snmpToolEnvironment(toolDir);
        ASSERT_EQ(1, listener.Initialize(&model));
        ASSERT_TRUE(subscribeOnFreePort());
    }
    void TearDown() override {
        listener.Destroy();
        std::error_code ignored;
        std::filesystem::remove_all(toolDir, ignored);
    }

    bool subscribeOnFreePort() {
        for (int attempt = 0; attempt < 5; ++attempt) {
            unsigned int candidate;
            {
                BoundSocket probe;
                if (!probe.bound()) continue;
                candidate = probe.port();
            }
            if (listener.Subscribe(ENGINE_ADDRESS, candidate)) {
                port = candidate;
                return true;
            }
        }
        return false;
    }

    std::string target() const { return std::string(ENGINE_ADDRESS) + ":" + std::to_string(port); }
    sockaddr_in listenerAddress() const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return to;
    }

    // snmptrap from SENDER_ADDRESS: `version` "1" or "2c", then `args`.
    gwtest::Finished snmptrap(const std::string& version, const std::vector<std::string>& args,
                              const std::vector<std::string>& options = {}) {
        std::vector<std::string> argv{"snmptrap", "-v", version, "-c", "public", "--clientaddr=" + std::string(SENDER_ADDRESS)};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(target());
        argv.insert(argv.end(), args.begin(), args.end());
        return gwtest::runToEnd(argv, 20000, toolEnvironment);
    }
    // An SNMPv2c trap with no varbinds of its own, as a marker.
    void sendMarker(const std::string& code) {
        ASSERT_EQ(0, snmptrap("2c", {"", "1.3.6.1.4.1.32473.15.0." + code}).exitStatus);
    }

    CollectingModel model;
    CSnmpListener listener;
    unsigned int port = 0;
    std::string toolDir;
    std::vector<std::string> toolEnvironment;
};

}  // namespace

// A peer engine's SNMPv1 trap: the sender is the UDP source (not the agent
// address inside the trap), the notification id enterprise.0.specific.
TEST_F(SnmpListenerTest, SnmpV1TrapBecomesARecord) {
    const gwtest::Finished sent =
        snmptrap("1", {"1.3.6.1.4.1.32473.15", "127.0.0.5", "6", "1009", "",
                       "1.3.6.1.4.1.32473.10.1.1.1.0", "i", "3",
                       MAC_OID, "s", "00:C0:B7:12:34:56",
                       "1.3.6.1.4.1.32473.10.1.3.0", "a", "127.1.2.3"});
    ASSERT_EQ(0, sent.exitStatus) << sent.err;
    ASSERT_TRUE(model.waitForEvents(1, RECORD_MS));
    const ListenerTrapEvent* event = model.at(0);
    EXPECT_EQ(164, event->nType);
    EXPECT_EQ(NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE, event->nReason);
    EXPECT_STREQ(SENDER_ADDRESS, event->szFrom);
    EXPECT_STREQ("1.3.6.1.4.1.32473.15.0.1009", event->szOid);
    EXPECT_EQ(1009, event->nTrapType);
    ASSERT_EQ(3, event->nVarCount);
    const ListenerTrapVar* vars = ListenerTrapVars(event);
    EXPECT_EQ("1.3.6.1.4.1.32473.10.1.1.1.0", recordOid(vars[0]));
    EXPECT_STREQ("3", vars[0].szValue);
    EXPECT_EQ(MAC_OID, recordOid(vars[1]));
    EXPECT_STREQ("00:C0:B7:12:34:56", vars[1].szValue);
    EXPECT_EQ("1.3.6.1.4.1.32473.10.1.3.0", recordOid(vars[2]));
    EXPECT_STREQ("127.1.2.3", vars[2].szValue);
}

// An SNMPv2c trap: the header varbinds are not part of the record; values
// in printable form; a value of 64 characters or more arrives empty.
TEST_F(SnmpListenerTest, SnmpV2cTrapBecomesARecord) {
    const std::string text63(63, 'a');
    const std::string text64(64, 'b');
    const gwtest::Finished sent = snmptrap(
        "2c", {"", "1.3.6.1.4.1.32473.15.0.1011",
               "1.3.6.1.4.1.32473.99.1", "i", "-7",
               "1.3.6.1.4.1.32473.99.2", "s", text63,
               "1.3.6.1.4.1.32473.99.3", "s", text64,
               "1.3.6.1.4.1.32473.99.4", "o", "1.3.6.1.4.1.32473.100.2.0.3",
               "1.3.6.1.4.1.32473.99.5", "t", "12345",
               "1.3.6.1.4.1.32473.99.6", "x", "00FF10",
               "1.3.6.1.4.1.32473.99.7", "u", "4000000000"});
    ASSERT_EQ(0, sent.exitStatus) << sent.err;
    ASSERT_TRUE(model.waitForEvents(1, RECORD_MS));
    const ListenerTrapEvent* event = model.at(0);
    EXPECT_EQ(167, event->nType);
    EXPECT_STREQ(SENDER_ADDRESS, event->szFrom);
    EXPECT_STREQ("1.3.6.1.4.1.32473.15.0.1011", event->szOid);
    EXPECT_EQ(1011, event->nTrapType);
    ASSERT_EQ(7, event->nVarCount);
    const ListenerTrapVar* vars = ListenerTrapVars(event);
    const std::vector<std::string> expected = {"-7",    text63,     "", "1.3.6.1.4.1.32473.100.2.0.3",
                                               "12345", "00 FF 10", "4000000000"};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ("1.3.6.1.4.1.32473.99." + std::to_string(i + 1), recordOid(vars[i]));
        EXPECT_EQ(expected[i], vars[i].szValue) << "varbind " << i;
    }
}

// Informs are answered (the tool exits 0 only when the response came),
// also one without varbinds of its own; each becomes a record.
TEST_F(SnmpListenerTest, InformsAreAnsweredAndRecorded) {
    // One try with a long time-out, so that no retry duplicates the inform.
    const std::vector<std::string> inform = {"-Ci", "-t", "6", "-r", "0"};
    gwtest::Finished sent = snmptrap("2c", {"", "1.3.6.1.4.1.32473.15.0.1010", MAC_OID, "s", "00:C0:B7:12:34:56"}, inform);
    EXPECT_EQ(0, sent.exitStatus) << sent.err;
    sent = snmptrap("2c", {"", "1.3.6.1.4.1.32473.15.0.1009"}, inform);
    EXPECT_EQ(0, sent.exitStatus) << sent.err;

    ASSERT_TRUE(model.waitForEvents(2, RECORD_MS));
    const ListenerTrapEvent* first = model.at(0);
    EXPECT_EQ(166, first->nType);
    EXPECT_STREQ(SENDER_ADDRESS, first->szFrom);
    EXPECT_EQ(1010, first->nTrapType);
    ASSERT_EQ(1, first->nVarCount);
    EXPECT_STREQ("00:C0:B7:12:34:56", ListenerTrapVars(first)[0].szValue);
    const ListenerTrapEvent* second = model.at(1);
    EXPECT_EQ(166, second->nType);
    EXPECT_STREQ("1.3.6.1.4.1.32473.15.0.1009", second->szOid);
    EXPECT_EQ(0, second->nVarCount);
    EXPECT_EQ(2u, model.count());
}

// Datagrams longer than the listener takes are dropped unread, and so is
// what is no notification; traps after them still arrive, in order. A
// trap of more than 64 varbinds (within the size) keeps the first 64.
TEST_F(SnmpListenerTest, OversizedGarbledAndNonNotificationDatagramsAreDropped) {
    std::vector<std::string> big{"", "1.3.6.1.4.1.32473.15.0.1001"};
    std::vector<std::string> many{"", "1.3.6.1.4.1.32473.15.0.1002"};
    const std::string filler(60, 'f');
    for (int i = 1; i <= 130; ++i) {
        big.insert(big.end(), {"1.3.6.1.4.1.32473.99." + std::to_string(i), "s", filler});
        if (i <= 70) many.insert(many.end(), {"1.3.6.1.4.1.32473.99." + std::to_string(i), "s", filler});
    }
    ASSERT_EQ(0, snmptrap("2c", big).exitStatus);  // about 10 KB

    BoundSocket raw;
    ASSERT_TRUE(raw.bound());
    const sockaddr_in to = listenerAddress();
    const std::string garbage(100, '\x30');
    ASSERT_EQ(static_cast<ssize_t>(garbage.size()),
              sendto(raw.fd, garbage.data(), garbage.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)));
    // A GET sent to the trap port gets neither a record nor an answer.
    const gwtest::Finished get = gwtest::runToEnd(
        gwtest::snmpToolCommand("snmpget", {"-v", "2c", "-c", "public", "-t", "0.3", "-r", "0"}, target(),
                                {"1.3.6.1.2.1.1.3.0"}),
        20000, toolEnvironment);
    EXPECT_NE(0, get.exitStatus);

    ASSERT_EQ(0, snmptrap("2c", many).exitStatus);  // about 5.5 KB
    sendMarker("1011");
    ASSERT_TRUE(model.waitForEvents(2, RECORD_MS));
    EXPECT_EQ(1002, model.at(0)->nTrapType);
    EXPECT_EQ(64, model.at(0)->nVarCount);
    EXPECT_EQ(1011, model.at(1)->nTrapType);
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(2u, model.count());
}

// A record the model refuses is freed by the listener.
TEST_F(SnmpListenerTest, ARecordTheModelRefusesIsFreed) {
    const long baseline = ListenerTrapEventsAlive();
    {
        std::lock_guard<std::mutex> guard(model.lock);
        model.refuse = true;
    }
    sendMarker("1011");
    ASSERT_TRUE(model.waitForRefused(1, RECORD_MS));
    EXPECT_TRUE(gwtest::waitUntil([&] { return ListenerTrapEventsAlive() == baseline; }));
    EXPECT_EQ(baseline, ListenerTrapEventsAlive());
}

// Subscriptions are counted per port: the second unsubscribe closes it.
TEST_F(SnmpListenerTest, SubscribingTwiceKeepsOnePortUntilTheSecondUnsubscribe) {
    CSnmpListenerEntry* entry = listener.Find(port);
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ(TRUE, entry->IsTrapPort(port));
    ASSERT_EQ(TRUE, listener.Subscribe(ENGINE_ADDRESS, port));
    EXPECT_EQ(entry, listener.Find(port));

    listener.Unsubscribe(port);
    EXPECT_EQ(entry, listener.Find(port));
    sendMarker("1011");
    ASSERT_TRUE(model.waitForEvents(1, RECORD_MS));  // still listening

    listener.Unsubscribe(port);
    EXPECT_EQ(nullptr, listener.Find(port));
    BoundSocket again(port);
    EXPECT_TRUE(again.bound());  // the port was closed
    listener.Unsubscribe(port);  // nothing left: ignored
}

// A port that cannot be opened leaves no entry and makes Subscribe fail.
TEST_F(SnmpListenerTest, SubscribeFailsOnAPortInUse) {
    logtest::RecordingSink sink;
    AppLog::instance()->addAppLogger(&sink);
    BoundSocket taken;
    ASSERT_TRUE(taken.bound());
    EXPECT_EQ(FALSE, listener.Subscribe(ENGINE_ADDRESS, taken.port()));
    AppLog::instance()->removeAppLogger(&sink);
    EXPECT_EQ(nullptr, listener.Find(taken.port()));
    const std::string expected = "[CSnmpListenerEntry::Initialize]: Register for notify (" +
                                 std::to_string(EADDRINUSE) + ") on port " + std::to_string(taken.port()) + ": ";
    bool logged = false;
    for (const logtest::Record& record : sink.taken()) {
        logged = logged || (record.severity == APPLOG_ERROR && record.text.rfind(expected, 0) == 0);
    }
    EXPECT_TRUE(logged);
    EXPECT_NE(nullptr, listener.Find(port));  // the other port is untouched
}

// The socket keeps a large receive buffer, so that a flood waits there
// while the thread drains it; what the kernel drops all the same (here,
// while the model keeps the thread waiting) is counted.
TEST_F(SnmpListenerTest, ALargeReceiveBufferAndTheKernelsDropsCounted) {
    CSnmpListenerEntry* entry = listener.Find(port);
    ASSERT_NE(nullptr, entry);
    // The kernel doubles the size asked for (the daemon and this test run
    // as root, allowed beyond the system's limit).
    EXPECT_GE(entry->GetReceiveBufferBytes(), 2 * CSnmpListenerEntry::RECEIVE_BUFFER_BYTES);
    EXPECT_EQ(0u, listener.GetKernelDrops());

    model.setHold(true);
    sendMarker("1011");
    ASSERT_TRUE(model.waitForOffered(1, RECORD_MS));
    BoundSocket raw;
    ASSERT_TRUE(raw.bound());
    const sockaddr_in to = listenerAddress();
    // Large datagrams fill the buffer soonest; a bounded number of them.
    const std::string datagram(8000, '\0');
    for (int sent = 0; sent < 200000 && listener.GetKernelDrops() == 0; sent += 1000) {
        for (int i = 0; i < 1000; ++i) {
            sendto(raw.fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
        }
    }
    EXPECT_GT(listener.GetKernelDrops(), 0u);
    model.setHold(false);
}
