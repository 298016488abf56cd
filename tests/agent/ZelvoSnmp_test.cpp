// The facade and the trap sender without a running agent: the debug dump
// of a trap record, the record's check and its SNMP form, the receivers
// that get nothing, the community change that the agent refuses, the row
// operations against stand-in tables, the engine address and the uptime.
#include "agent/ZelvoSnmp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/AccessControl.h"
#include "agent/EngineAddress.h"
#include "mib/FacadeTable.h"
#include "agent/TrapSender.h"
#include "engine/server/EngineGlobals.h"
#include "engine/server/NotificationOids.h"
#include "engine/server/ServerEx.h"
#include "foundation/HostNetwork.h"
#include "support/LogTestSupport.h"

namespace {

// Every varbind in these tests uses the OID 1.3.6, so each dump line reads "OID Length=3,
// OID=1.3.6".
const uint32_t kVarOid[] = {1, 3, 6};
// The dumps expect its four bytes in memory order (07 00 00 00), which is the byte order of a
// little-endian host.
const int32_t kSeven = 7;
// The same sub-identifiers, kept as a separate array so they can serve as an OBJECT IDENTIFIER
// value rather than as a varbind's name.
const uint32_t kSubids[] = {1, 3, 6};

// Fixed header values that the dump, sender and message tests compare against. The caller's
// varbind array is only pointed to, so it must outlive every use of the returned record.
SnmpTrapData record(SnmpTrapVarData* vars, int count) {
    SnmpTrapData data{};
    data.engine = "gwagent12";
    data.version = 0;
    data.peername = "10.0.0.9";
    data.remote_port = 3665;
    data.community = reinterpret_cast<const unsigned char*>("harborkey");
    data.trapoid = oid_zwNotifySimpleData;
    data.ntrapoid_len = NOTIFICATION_OID_LENGTH;
    data.agent = "enginehost";
    data.type = 6;
    data.specific = 1001;
    data.pVarData = vars;
    data.nVarCount = count;
    return data;
}

// Field order is OID, OID length, type, value pointer, value length. The value is only pointed to,
// never copied, so its storage must live as long as the varbind does.
SnmpTrapVarData var(uint32_t type, const void* value, uint32_t length) {
    return {kVarOid, 3, type, static_cast<const char*>(value), length};
}

// A log sink for one test that skips what was logged before it.
class LogCapture {
public:
    // The sink is registered first and its count taken after that, so at() reports only records
    // logged once this object exists.
    LogCapture() {
        AppLog::instance()->addAppLogger(&sink);
        before = sink.count();
    }
    // Unregisters in the destructor so that later tests never log into a sink that has already
    // been destroyed.
    ~LogCapture() { AppLog::instance()->removeAppLogger(&sink); }
    // Returns the texts at exactly this severity, in the order they were logged, starting after
    // the count taken at construction.
    std::vector<std::string> at(APPLOG_SEVERITY severity) {
        std::vector<std::string> texts;
        const std::vector<logtest::Record> taken = sink.taken();
        for (size_t i = before; i < taken.size(); ++i) {
            if (taken[i].severity == severity) texts.push_back(taken[i].text);
        }
        return texts;
    }

private:
    logtest::RecordingSink sink;
    size_t before = 0;
};

// With no varbinds the dump has the header and exactly one extra line, the trap OID line.
// NOTIFICATION_OID_LENGTH gives 11 sub-identifiers here.
TEST(TrapDump, HeaderAndOidLine) {
    SnmpTrapData data = record(nullptr, 0);
    const AppLogEntry entry = describeTrap(data);
    EXPECT_EQ(entry.getHeader(),
              "Sending Trap to 10.0.0.9:3665; community=harborkey, engine=gwagent12, version=0, agent=enginehost, "
              "type=6, specific=1001, varbind count=0");
    ASSERT_EQ(entry.getExtraLines().size(), 1u);
    EXPECT_EQ(entry.getExtraLines()[0], "Trap OID length=11; OID=1.3.6.1.4.1.32473.15.0.1001.0");

    // An all-zero record prints each null string as "(null)". A zero-length OID still yields an
    // OID line, with nothing after "OID=".
    SnmpTrapData empty{};
    EXPECT_EQ(describeTrap(empty).getHeader(),
              "Sending Trap to (null):0; community=(null), engine=(null), version=0, agent=(null), type=0, "
              "specific=0, varbind count=0");
    EXPECT_EQ(describeTrap(empty).getExtraLines()[0], "Trap OID length=0; OID=");
}

struct DumpCase {
    const char* name;
    SnmpTrapVarData var;
    std::string line;
};

// The rules these cases pin down are as follows. Integers and addresses print as hex bytes in
// memory order, and at most four bytes are shown even when the length is 40. Octets print as text
// up to the given length. A leading zero byte switches the value to hex. Control characters and
// zero bytes inside the text print as '.'. Text longer than 256 bytes is cut to 256 and followed
// by "...". An OID value of length 3 shows three hex bytes. A null value or a zero length drops
// both the length and the value fields.
TEST(TrapDump, VarbindLines) {
    // Nothing after the third octet belongs to the value, and nothing ends it.
    const char unterminated[] = {'a', 'b', 'c', 'X', 'Y'};
    const char zeroFirst[] = {'\0', 'A'};
    const char withBreak[] = {'a', '\n', 'b', '\0', 'c'};
    // Dumped as 7f 00 00 01: the address bytes are printed in memory order, not as a number.
    const uint32_t address = 0x0100007F;
    // 300 bytes is past the 256-byte cut, so the expected line keeps the first 256 and appends
    // "...".
    const std::string longText(300, 'q');
    const std::vector<DumpCase> cases = {
        {"integer", var(2, &kSeven, 4), "[VB#0: OID Length=3, OID=1.3.6, type=2, length=4, value=07 00 00 00]"},
        {"address", var(64, &address, 4), "[VB#0: OID Length=3, OID=1.3.6, type=64, length=4, value=7f 00 00 01]"},
        {"unterminated octets", var(4, unterminated, 3), "[VB#0: OID Length=3, OID=1.3.6, type=4, length=3, value=abc]"},
        {"octets from a zero byte", var(4, zeroFirst, 2),
         "[VB#0: OID Length=3, OID=1.3.6, type=4, length=2, value=00 41]"},
        {"control characters", var(4, withBreak, 5), "[VB#0: OID Length=3, OID=1.3.6, type=4, length=5, value=a.b.c]"},
        {"long octets are cut", var(4, longText.data(), 300),
         "[VB#0: OID Length=3, OID=1.3.6, type=4, length=300, value=" + longText.substr(0, 256) + "...]"},
        {"object identifier", var(6, kSubids, 3), "[VB#0: OID Length=3, OID=1.3.6, type=6, length=3, value=01 00 00]"},
        {"integer length beyond its value", var(2, &kSeven, 40),
         "[VB#0: OID Length=3, OID=1.3.6, type=2, length=40, value=07 00 00 00]"},
        {"no value", var(2, nullptr, 4), "[VB#0: OID Length=3, OID=1.3.6, type=2]"},
        {"zero length", var(4, "abc", 0), "[VB#0: OID Length=3, OID=1.3.6, type=4]"},
    };
    // Each case has a single varbind, so the extra lines are the OID line followed by one varbind
    // line. Streaming the case name identifies which case failed.
    for (const DumpCase& c : cases) {
        SnmpTrapVarData vars[] = {c.var};
        SnmpTrapData data = record(vars, 1);
        const AppLogEntry entry = describeTrap(data);
        ASSERT_EQ(entry.getExtraLines().size(), 2u) << c.name;
        EXPECT_EQ(entry.getExtraLines()[1], c.line) << c.name;
    }
}

// Varbind lines are numbered from 0 and follow the OID line in record order. Type 9 with no value
// gets no length or value field.
TEST(TrapDump, OneLinePerVarbindInOrder) {
    SnmpTrapVarData vars[] = {var(2, &kSeven, 4), var(4, "hi", 2), var(9, nullptr, 0)};
    SnmpTrapData data = record(vars, 3);
    const std::vector<std::string> lines = describeTrap(data).getExtraLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], "[VB#1: OID Length=3, OID=1.3.6, type=4, length=2, value=hi]");
    EXPECT_EQ(lines[3], "[VB#2: OID Length=3, OID=1.3.6, type=9]");
}

// Each case describes one change to a valid baseline record and the problem text that
// checkTrapRecord should report for it.
struct CheckCase {
    const char* name;
    std::function<void(std::vector<SnmpTrapVarData>&)> changeVarbinds;  // applied first
    std::function<void(SnmpTrapData&)> changeRecord;                     // then this
    std::string problem;                                                 // empty: the record is sent
};

// Each case starts from a record with one integer varbind. The sender appends a MAC-address
// varbind of its own, so 31 is the largest count allowed. The count is reported as given, so -1 is
// printed, and port 65536+162 shows as 65698 rather than being wrapped to 16 bits. Trap OIDs that
// are null, a single 0, or only two sub-identifiers name no notification. An OID value may hold at
// most 128 sub-identifiers.
TEST(TrapRecordCheck, RefusesWhatCannotBeSent) {
    // These arrays are static so the capture-less lambdas below can refer to them; a lambda
    // without captures may only use variables with static storage duration.
    static const uint32_t zeroOid[] = {0};
    static const uint32_t shortOid[] = {5, 0};
    using Vars = std::vector<SnmpTrapVarData>;
    const std::vector<CheckCase> cases = {
        {"one varbind", nullptr, nullptr, ""},
        {"31 varbinds fit beside the MAC", [](Vars& v) { v.resize(31, v[0]); }, nullptr, ""},
        {"32 varbinds leave no room for the MAC", [](Vars& v) { v.resize(32, v[0]); }, nullptr,
         "32 varbinds; at most 31 fit beside the MAC address"},
        {"a negative count", nullptr, [](SnmpTrapData& d) { d.nVarCount = -1; },
         "-1 varbinds; at most 31 fit beside the MAC address"},
        {"a count without varbinds", nullptr, [](SnmpTrapData& d) { d.pVarData = nullptr; },
         "no varbinds for a count of 1"},
        {"port 0", nullptr, [](SnmpTrapData& d) { d.remote_port = 0; }, "port 0 is not a UDP port"},
        {"port above 65535", nullptr, [](SnmpTrapData& d) { d.remote_port = 65536 + 162; },
         "port 65698 is not a UDP port"},
        {"no trap OID", nullptr, [](SnmpTrapData& d) { d.trapoid = nullptr; }, "trap OID '' gives no notification"},
        {"a trap OID of a single 0", nullptr,
         [](SnmpTrapData& d) {
             d.trapoid = zeroOid;
             d.ntrapoid_len = 1;
         },
         "trap OID '0' gives no notification"},
        {"a trap OID without enterprise", nullptr,
         [](SnmpTrapData& d) {
             d.trapoid = shortOid;
             d.ntrapoid_len = 2;
         },
         "trap OID '5.0' gives no notification"},
        {"a varbind without OID", [](Vars& v) { v[0].varoid = nullptr; }, nullptr,
         "varbind 0: no OID or an OID of 3 sub-identifiers"},
        {"an integer of two bytes", [](Vars& v) { v[0].val_length = 2; }, nullptr,
         "varbind 0: an integer value needs 4 bytes"},
        {"octets without data", [](Vars& v) { v.push_back(var(4, nullptr, 3)); }, nullptr,
         "varbind 1: no octets for a length of 3"},
        {"an OID value too long", [](Vars& v) { v.push_back(var(6, kSubids, 129)); }, nullptr,
         "varbind 1: an OID value of 129 sub-identifiers"},
    };
    // Varbind changes are made before the record is built, so the count follows the vector's size.
    // Record changes come after and can override that count or the pointer.
    for (const CheckCase& c : cases) {
        Vars vars = {var(2, &kSeven, 4)};
        if (c.changeVarbinds) c.changeVarbinds(vars);
        // vars is not resized after this point, so the pointer from data() stays valid for the
        // whole check.
        SnmpTrapData data = record(vars.data(), static_cast<int>(vars.size()));
        if (c.changeRecord) c.changeRecord(data);
        EXPECT_EQ(checkTrapRecord(data), c.problem) << c.name;
    }
}

TEST(TrapSender, RefusedRecordsAndSkippedReceiversSendNothing) {
    LogCapture log;
    // Thirty-two copies of one integer varbind. The records below with a count of 1 read only the
    // first copy.
    std::vector<SnmpTrapVarData> vars(32, var(2, &kSeven, 4));
    SnmpTrapData tooMany = record(vars.data(), 32);
    tooMany.peername = "127.0.0.1";
    EXPECT_EQ(zelvoware_trap_sender::instance().sendtrap(&tooMany), 1);
    // Refused before anything else: the receiver stays as it was.
    EXPECT_STREQ(tooMany.peername, "127.0.0.1");

    SnmpTrapData nobody = record(vars.data(), 1);
    nobody.peername = "0.0.0.0";
    EXPECT_EQ(zelvoware_trap_sender::instance().sendtrap(&nobody), 0);
    EXPECT_EQ(zelvoware_trap_sender::instance().sendtrap(nullptr), 1);

    // A community target carries no SNMPv3 trap: a failed send.
    SnmpTrapData v3 = record(vars.data(), 1);
    v3.version = TRAP_VERSION_V3;
    v3.peername = "127.0.0.1";
    EXPECT_EQ(zelvoware_trap_sender::instance().sendtrap(&v3), 0);
    // The sender replaced the receiver with the record's agent name before the send, which is also
    // the host named in the error line below.
    EXPECT_STREQ(v3.peername, "enginehost");

    const std::vector<std::string> errors = log.at(APPLOG_ERROR);
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0],
              "zelvoware_trap_sender::sendtrap(): trap not sent [pData->peername = 127.0.0.1]: 32 varbinds; at most "
              "31 fit beside the MAC address");
    EXPECT_EQ(errors[1], "zelvoware_trap_sender::sendtrap(): no trap record");
    EXPECT_EQ(errors[2],
              "zelvoware_trap_sender::sendtrap(): failed to send trap to enginehost:3665: SNMPv3 traps are not "
              "supported");
    // The single debug line is the status of the v3 attempt. A refused record, a null record and a
    // skipped receiver log no status.
    EXPECT_EQ(log.at(APPLOG_DEBUG), std::vector<std::string>{"zelvoware_trap_sender::sendtrap(): sending trap status = " +
                                                             std::to_string(SNMPERR_BAD_VERSION)});
}

TEST(TrapSender, FacadeDumpsBeforeSending) {
    LogCapture log;
    CZelvoSnmp facade;
    SnmpTrapVarData vars[] = {var(2, &kSeven, 4)};
    SnmpTrapData nobody = record(vars, 1);
    nobody.peername = "0.0.0.0";
    EXPECT_EQ(facade.SendTrap(&nobody), 0);
    const std::vector<std::string> debug = log.at(APPLOG_DEBUG);
    ASSERT_EQ(debug.size(), 3u);
    // rfind starting at position 0 can only match at the start, so this checks that the line
    // begins with the expected prefix.
    EXPECT_EQ(debug[0].rfind("Sending Trap to 0.0.0.0:3665; community=harborkey", 0), 0u) << debug[0];
    EXPECT_EQ(debug[2], "[VB#0: OID Length=3, OID=1.3.6, type=2, length=4, value=07 00 00 00]");
}

struct MessageCase {
    const char* name;
    std::vector<uint32_t> trapOid;
    int32_t version;
    long snmpVersion;
    std::string notification;
    std::string enterprise;
    long generic;
    long specific;
};

// A trailing 0 is dropped from the notification OID. The enterprise is what remains once the last
// code and a 0 before it, if any, are removed, and the generic type is then 6 with that code as
// specific. For 1.3.6.1.6.3.1.1.5.3 the last sub-identifier 3 gives generic 2 and specific 0,
// following the standard SNMPv1/v2 mapping of snmpTraps. Version 1 maps to v2c, and 0 or an
// unknown value maps to v1.
TEST(TrapMessage, NotificationAndSnmpV1Fields) {
    const std::vector<MessageCase> cases = {
        {"table changed", {1, 3, 6, 1, 4, 1, 32473, 15, 0, 1002, 0}, 0, SNMP_VERSION_1,
         "1.3.6.1.4.1.32473.15.0.1002", "1.3.6.1.4.1.32473.15", 6, 1002},
        {"without the trailing 0", {1, 3, 6, 1, 4, 1, 32473, 15, 0, 1007}, 1, SNMP_VERSION_2c,
         "1.3.6.1.4.1.32473.15.0.1007", "1.3.6.1.4.1.32473.15", 6, 1007},
        {"no 0 before the code", {1, 3, 6, 1, 4, 1, 32473, 15, 7}, 0, SNMP_VERSION_1, "1.3.6.1.4.1.32473.15.7",
         "1.3.6.1.4.1.32473.15", 6, 7},
        {"a standard generic trap", {1, 3, 6, 1, 6, 3, 1, 1, 5, 3}, 0, SNMP_VERSION_1, "1.3.6.1.6.3.1.1.5.3",
         "1.3.6.1.4.1.32473", 2, 0},
        {"an unknown version is SNMPv1", {1, 3, 6, 1, 4, 1, 32473, 15, 0, 1001, 0}, 7, SNMP_VERSION_1,
         "1.3.6.1.4.1.32473.15.0.1001", "1.3.6.1.4.1.32473.15", 6, 1001},
    };
    for (const MessageCase& c : cases) {
        SnmpTrapData data = record(nullptr, 0);
        data.trapoid = c.trapOid.data();
        data.ntrapoid_len = static_cast<int>(c.trapOid.size());
        data.version = c.version;
        ASSERT_EQ(checkTrapRecord(data), "") << c.name;
        // The agent address and the uptime are passed straight through into the message, as the
        // last checks confirm.
        const TrapMessage trap = makeTrapMessage(data, 0x0100000A, 1234);
        EXPECT_EQ(trap.version, c.snmpVersion) << c.name;
        EXPECT_EQ(trap.trapOid.toString(), c.notification) << c.name;
        EXPECT_EQ(trap.enterprise.toString(), c.enterprise) << c.name;
        EXPECT_EQ(trap.genericTrap, c.generic) << c.name;
        EXPECT_EQ(trap.specificTrap, c.specific) << c.name;
        EXPECT_EQ(trap.agentAddress, 0x0100000Au) << c.name;
        EXPECT_EQ(trap.uptime, 1234u) << c.name;
        EXPECT_EQ(trap.peer, "10.0.0.9") << c.name;
        EXPECT_EQ(trap.port, 3665) << c.name;
        EXPECT_EQ(trap.community, "harborkey") << c.name;
    }
}

// Varbinds keep their record order and the MAC-address varbind is appended last. Octets take only
// val_length bytes ("xy" out of "xyz"). An unknown type, 9 here, becomes NULL.
TEST(TrapMessage, VarbindsInRecordOrderAndTheMacLast) {
    const uint32_t address = 0x0100007F;
    const char octets[] = {'x', 'y', 'z'};
    SnmpTrapVarData vars[] = {var(2, &kSeven, 4), var(6, kSubids, 3), var(4, octets, 2), var(64, &address, 4),
                              var(9, "??", 2)};
    SnmpTrapData data = record(vars, 5);
    ASSERT_EQ(checkTrapRecord(data), "");
    const TrapMessage trap = makeTrapMessage(data, 0, 0);
    ASSERT_EQ(trap.varbinds.size(), 6u);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(trap.varbinds[i].first.toString(), "1.3.6");
    EXPECT_EQ(trap.varbinds[0].second.type, ASN_INTEGER);
    EXPECT_EQ(trap.varbinds[0].second.integer, 7);
    EXPECT_EQ(trap.varbinds[1].second.type, ASN_OBJECT_ID);
    EXPECT_EQ(trap.varbinds[1].second.objectId.toString(), "1.3.6");
    EXPECT_EQ(trap.varbinds[2].second.type, ASN_OCTET_STR);
    EXPECT_EQ(trap.varbinds[2].second.octets, "xy");
    // An address goes out as the INTEGER its four bytes hold.
    EXPECT_EQ(trap.varbinds[3].second.type, ASN_INTEGER);
    EXPECT_EQ(trap.varbinds[3].second.integer, 0x0100007F);
    EXPECT_EQ(trap.varbinds[4].second.type, ASN_NULL);
    EXPECT_EQ(trap.varbinds[5].first.toString(), "1.3.6.1.4.1.32473.10.1.2.6.0");
    EXPECT_EQ(trap.varbinds[5].second.type, ASN_OCTET_STR);
    EXPECT_EQ(trap.varbinds[5].second.octets, std::string(g_szMacAddress));
}

// The engine server for the tests that need one.
class FacadeWithServer : public testing::Test {
protected:
    // Points the global server at this fixture's server and keeps the previous pointer. The member
    // server is destroyed only after TearDown has restored that pointer.
    void SetUp() override {
        saved = g_pServer;
        g_pServer = &server;
    }
    void TearDown() override { g_pServer = saved; }
    CServerEx server{"CServer#"};
    CServer* saved = nullptr;
};

// The facade answers 0 for a 128-character community, a 200-character one and a null one. Neither
// the server's community nor the custom community changes.
TEST_F(FacadeWithServer, RefusedCommunityChangesNothing) {
    CZelvoSnmp facade;
    // Sets a known server community so the checks below can see that it is left untouched.
    server.SetCommunity("engine-community", 16);
    const std::string before = currentCustomCommunity();
    const std::string tooLong(128, 'x');
    const std::string longer(200, 'y');
    EXPECT_EQ(facade.SnmpChangeCommunity(tooLong.c_str(), 128), 0);
    EXPECT_EQ(facade.SnmpChangeCommunity(longer.c_str(), 200), 0);
    EXPECT_EQ(facade.SnmpChangeCommunity(nullptr, 5), 0);
    EXPECT_EQ(server.GetCommunity(), "engine-community");
    EXPECT_EQ(currentCustomCommunity(), before);
}

// A stand-in MIB table that records the calls the facade makes.
class FakeTable : public FacadeTable {
public:
    // result is what facadeAddRows returns, so each table's answer can be told apart from the
    // others.
    FakeTable(const char* name, std::vector<std::string>& calls, CZelvoSnmp& facade, int result)
        : name(name), calls(calls), facade(facade), result(result) {}
    // The recorded call gets a " UNLOCKED" suffix when the facade's mutex was free during the
    // call. The expected lists never contain that suffix, which shows that every row operation
    // runs under the facade's lock.
    int facadeAddRows(int device, int count) override {
        calls.push_back(std::string(name) + " add " + std::to_string(device) + " " + std::to_string(count) +
                        (lockedElsewhere() ? "" : " UNLOCKED"));
        return result;
    }
    void facadeDeleteRow(unsigned int index) override {
        calls.push_back(std::string(name) + " delete " + std::to_string(index) +
                        (lockedElsewhere() ? "" : " UNLOCKED"));
    }

private:
    // True when another thread cannot take the facade's mutex now.
    bool lockedElsewhere() {
        // A separate thread makes the probe, so the answer is whether any other thread could take
        // the lock, not whether the holding thread could take it again.
        bool taken = false;
        std::thread other([&] {
            taken = facade.tryLock(0) == Mutex::MUTEX_LOCK_LOCKED;
            // If the probe does get the lock, it releases it at once so the facade is not left
            // locked.
            if (taken) facade.unlock();
        });
        other.join();
        return !taken;
    }
    const char* name;
    std::vector<std::string>& calls;
    CZelvoSnmp& facade;
    int result;
};

class FacadeRows : public testing::Test {
protected:
    struct Slot {
        FacadeTableId id;
        const char* name;
    };
    const std::vector<Slot> slots = {
        {FacadeTableId::Devices, "devices"},
        {FacadeTableId::DeviceVariables, "variables"},
        {FacadeTableId::DeviceEvents, "events"},
        {FacadeTableId::DeviceControls, "controls"},
        {FacadeTableId::DeviceLoads, "loads"},
        {FacadeTableId::DeviceSchedules, "schedules"},
        {FacadeTableId::DeviceLoadGroups, "loadgroups"},
        {FacadeTableId::UpsLoads, "upsloads"},
        {FacadeTableId::UpsLoadCurrents, "upscurrents"},
        {FacadeTableId::UpsLoadPowers, "upspowers"},
        {FacadeTableId::UpsLoadGroups, "upsloadgroups"},
        {FacadeTableId::UpsMibAlarms, "upsmibalarms"},
        {FacadeTableId::UpsAlarms, "upsalarms"},
        {FacadeTableId::SnmpManagers, "managers"},
        {FacadeTableId::RemoteEngines, "remotes"},
    };
    // Gives the tables the results 10 to 24 in slot order: devices answers 10, loadgroups 16,
    // upsloadgroups 20, upsalarms 22, managers 23 and remotes 24.
    void SetUp() override {
        int result = 10;
        for (const Slot& slot : slots) {
            tables.emplace_back(new FakeTable(slot.name, calls, facade, result++));
            registerFacadeTable(slot.id, tables.back().get());
        }
    }
    // Unregisters every table before the members are destroyed, so the facade never holds a
    // pointer to a deleted table.
    void TearDown() override {
        for (const Slot& slot : slots) registerFacadeTable(slot.id, nullptr);
    }
    CZelvoSnmp facade;
    std::vector<std::string> calls;
    std::vector<std::unique_ptr<FakeTable>> tables;
};

// The counts are added in a different order from the parameter list: variables, events, controls,
// loads, schedules, load groups. The call answers with the last table's result, 16 from loadgroups
// for device 2. Device 1 also adds the load count to the three UPS load tables and the group count
// to upsloadgroups, so it answers 20. The info line leaves out the group count.
TEST_F(FacadeRows, DeviceDataGrowsTheSubTablesInOrder) {
    LogCapture log;
    // Device 2: the UPS tables are not touched; the load groups answer.
    EXPECT_EQ(facade.SnmpRegisterDeviceData(2, 1, 2, 3, 4, 5, 6), 16);
    EXPECT_EQ(calls, (std::vector<std::string>{"variables add 2 2", "events add 2 3", "controls add 2 1",
                                               "loads add 2 4", "schedules add 2 5", "loadgroups add 2 6"}));
    calls.clear();
    // Device 1 also grows the UPS group's tables; their load groups answer.
    EXPECT_EQ(facade.SnmpRegisterDeviceData(1, 1, 2, 3, 4, 5, 6), 20);
    EXPECT_EQ(calls, (std::vector<std::string>{"variables add 1 2", "events add 1 3", "controls add 1 1",
                                               "loads add 1 4", "schedules add 1 5", "loadgroups add 1 6",
                                               "upsloads add 1 4", "upscurrents add 1 4", "upspowers add 1 4",
                                               "upsloadgroups add 1 6"}));
    EXPECT_EQ(log.at(APPLOG_INFO),
              (std::vector<std::string>{
                  "SnmpRegisterDeviceData( DeviceIndex='2', CtlCount='1', VarCount='2', EvtCount='3', LodCount='4', "
                  "SchedCount='5') invoked",
                  "SnmpRegisterDeviceData( DeviceIndex='1', CtlCount='1', VarCount='2', EvtCount='3', LodCount='4', "
                  "SchedCount='5') invoked"}));
    EXPECT_EQ(log.at(APPLOG_DEBUG), (std::vector<std::string>{"SnmpRegisterDeviceData succeeded",
                                                             "SnmpRegisterDeviceData succeeded"}));

    // A table that does not exist answers -1.
    registerFacadeTable(FacadeTableId::DeviceLoadGroups, nullptr);
    EXPECT_EQ(facade.SnmpRegisterDeviceData(3, 0, 0, 0, 0, 0, 0), -1);
    EXPECT_EQ(log.at(APPLOG_ERROR), std::vector<std::string>{"SnmpRegisterDeviceData failed!"});
}

// SnmpAddAlarm ignores its argument here and adds one row to both alarm tables, answering 22 from
// upsalarms. SnmpDeleteAlarm deletes index 4 from both tables. SnmpRegisterSnmpIpData passes its
// argument on as the count. None of these calls may run with the lock free.
TEST_F(FacadeRows, OtherRowOperationsUnderTheLock) {
    LogCapture log;
    EXPECT_EQ(facade.SnmpRegisterDevice(), 10);
    facade.SnmpDeleteDevice(1);
    EXPECT_EQ(facade.SnmpAddAlarm(77), 22);
    facade.SnmpDeleteAlarm(1, 4);
    EXPECT_EQ(facade.SnmpRegisterSnmpIpData(3), 23);
    EXPECT_EQ(facade.SnmpRegisterRemoteAgentData(), 24);
    facade.SnmpDeleteRemote(2);
    EXPECT_EQ(calls, (std::vector<std::string>{"devices add 0 0", "devices delete 1", "upsmibalarms add 0 0",
                                               "upsalarms add 0 0", "upsmibalarms delete 4", "upsalarms delete 4",
                                               "managers add 0 3", "remotes add 0 0", "remotes delete 2"}));
    EXPECT_EQ(log.at(APPLOG_DEBUG), (std::vector<std::string>{
                                        "CZelvoSnmp::SnmpRegisterRemoteAgentData( ) invoked",
                                        "CZelvoSnmp::SnmpRegisterRemoteAgentData( ) returning 24"}));
    // With no tables registered the adds answer -1, and the delete still has to return.
    for (const Slot& slot : slots) registerFacadeTable(slot.id, nullptr);
    EXPECT_EQ(facade.SnmpRegisterDevice(), -1);
    EXPECT_EQ(facade.SnmpAddAlarm(1), -1);
    facade.SnmpDeleteDevice(1);
}

TEST(FacadeHost, EngineAddressAndUptime) {
    CZelvoSnmp facade;
    // The whole buffer is saved so that the memcpy further down restores it exactly.
    char saved[sizeof(g_szEngineAddr)];
    memcpy(saved, g_szEngineAddr, sizeof(saved));

    snprintf(g_szEngineAddr, sizeof(g_szEngineAddr), "10.1.2.3");
    // A configured engine address is returned with its bytes in network order, 10, 1, 2, 3 in
    // memory.
    const uint32_t pinned = facade.GetIp();
    const unsigned char expected[] = {10, 1, 2, 3};
    EXPECT_EQ(memcmp(&pinned, expected, 4), 0);

    // An empty engine address makes GetIp fall back to the host's own address.
    g_szEngineAddr[0] = '\0';
    uint32_t own = 0;
    getMyIpAddress(own);
    EXPECT_EQ(facade.GetIp(), own);
    memcpy(g_szEngineAddr, saved, sizeof(saved));

    long fromFile = -1;
    // Reading into a long stops at the decimal point, so this holds whole seconds. The facade's
    // uptime must lie between that value and ten seconds later.
    std::ifstream("/proc/uptime") >> fromFile;
    const long uptime = facade.SnmpGetSysUpTime();
    EXPECT_GE(uptime, fromFile);
    EXPECT_LE(uptime, fromFile + 10);
}

}  // namespace
