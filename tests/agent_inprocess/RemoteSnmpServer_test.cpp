// The engine's SNMP client against the running agent: reads and writes of
// each syntax in both OID forms, the type and length rules, the GET that
// precedes every SET, time-outs, the pinned source address and the DEBUG
// lines of an exchange.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "mib/MibGroup.h"
#include "mib/MibLeaf.h"
#include "agent_inprocess/AgentFixture.h"
#include "agent_inprocess/DatagramCounter.h"
#include "agent_inprocess/TestTables.h"
#include "engine/server/EngineGlobals.h"
#include "engine/remote/RemoteSnmpServer.h"
#include "engine/remote/SnmpClientSession.h"
#include "support/LogTestSupport.h"
#include "support/SnmpTools.h"
#include "support/WaitUntil.h"

namespace {

// .997: leaves made for these tests.
//   .1.0 INTEGER 5, .2.0 "remote engine text" (text form)
//   .5.1 INTEGER 51, .5.2 "cell", .5.3 IpAddress 10.1.2.3 (table-like
//   cells for the array form), and one leaf whose OID has 20 parts.
const oid kBase[] = {1, 3, 6, 1, 4, 1, 32473, 997};
// Number of parts in kBase, passed with it wherever the base-plus-parts form is used.
const unsigned int kBaseLength = 8;
// 20 parts: the 8 of the base, then 9, then 1 to 10, then 0.
const char* const kLongLeaf = "1.3.6.1.4.1.32473.997.9.1.2.3.4.5.6.7.8.9.10.0";

void registerLeaves() {
    // The static is initialised once per process. The group is registered on the first call only,
    // and later calls just check that first result.
    static const bool registered = [] {
        MibGroup* group = new MibGroup("1.3.6.1.4.1.32473.997", "remoteClientTestGroup");
        MibLeaf* integer = new MibLeaf("1.3.6.1.4.1.32473.997.1.0", READWRITE, ASN_INTEGER);
        integer->set_value(5L);
        MibLeaf* text = new MibLeaf("1.3.6.1.4.1.32473.997.2.0", READWRITE, ASN_OCTET_STR);
        text->set_value(std::string("remote engine text"));
        MibLeaf* cell = new MibLeaf("1.3.6.1.4.1.32473.997.5.1", READWRITE, ASN_INTEGER);
        cell->set_value(51L);
        MibLeaf* textCell = new MibLeaf("1.3.6.1.4.1.32473.997.5.2", READWRITE, ASN_OCTET_STR);
        textCell->set_value(std::string("cell"));
        MibLeaf* address = new MibLeaf("1.3.6.1.4.1.32473.997.5.3", READWRITE, ASN_IPADDRESS);
        address->set_value(MibValue::IpAddress(0x0302010A));  // 10.1.2.3
        MibLeaf* deep = new MibLeaf(kLongLeaf, READONLY, ASN_INTEGER);
        deep->set_value(20L);
        for (MibLeaf* leaf : {integer, text, cell, textCell, address, deep}) {
            group->add(leaf);
        }
        // Registration counts as done when it returns 0.
        return agenttest::registerGroup(group) == 0;
    }();
    ASSERT_TRUE(registered);
}

// A polling client of the agent with the read-write community.
class RemoteSnmpServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerLeaves();
        // Every test registers the leaves first, then opens a session to the in-process agent's
        // port with the community harborkey.
        ASSERT_TRUE(client.Initialize("127.0.0.1", "harborkey", static_cast<unsigned short>(agenttest::agentPort()), 2));
    }
    // Closes the session each test opened.
    void TearDown() override { client.Destroy(); }

    RemoteSnmpServer client;
};

TEST_F(RemoteSnmpServerTest, ReadsEachSyntaxInBothForms) {
    int number = 0;
    // Text form: the whole OID as a dotted string.
    EXPECT_TRUE(client.GetIntValue(&number, "1.3.6.1.4.1.32473.997.1.0"));
    EXPECT_EQ(number, 5);
    // Base form: kBase and its length, with the trailing arguments appended as parts. Here that
    // gives .5.1, the cell holding 51.
    EXPECT_TRUE(client.GetIntValue(&number, kBase, kBaseLength, 5, 1));
    EXPECT_EQ(number, 51);

    char buffer[64];
    unsigned int length = sizeof(buffer);
    // length goes in as the buffer's capacity and comes back as the text's length without the NUL,
    // 18 here.
    EXPECT_TRUE(client.GetStrValue(buffer, &length, "1.3.6.1.4.1.32473.997.2.0"));
    EXPECT_STREQ(buffer, "remote engine text");
    EXPECT_EQ(length, 18u);
    // Appended zeros are left out: (base, 5, 0, 2) asks for base.5.2.
    length = sizeof(buffer);
    EXPECT_TRUE(client.GetStrValue(buffer, &length, kBase, kBaseLength, 5, 0, 2));
    EXPECT_STREQ(buffer, "cell");
    // A text longer than the buffer comes back cut to its size less one.
    char small[7];
    length = sizeof(small);
    // Seven bytes hold six characters and the NUL, so "remote engine text" becomes "remote".
    EXPECT_TRUE(client.GetStrValue(small, &length, "1.3.6.1.4.1.32473.997.2.0"));
    EXPECT_STREQ(small, "remote");
    EXPECT_EQ(length, 6u);

    unsigned int address = 0;
    EXPECT_TRUE(client.GetIpValue(&address, kBase, kBaseLength, 5, 3));
    EXPECT_EQ(address, 0x0302010Au);  // 10.1.2.3, first octet lowest
}

TEST_F(RemoteSnmpServerTest, RefusesWrongTypesMissingObjectsAndBadOids) {
    struct Case {
        const char* name;
        std::function<BOOL()> call;
    };
    int number = 0;
    unsigned int address = 0;
    char buffer[16];
    unsigned int length = sizeof(buffer);
    // A capacity of 0 leaves no byte even for the terminating NUL.
    unsigned int emptyBuffer = 0;
    // MAX_BUILT_OID parts. The case below passes 64 of them as the base and appends 1.
    std::vector<oid> tooLong(RemoteSnmpServer::MAX_BUILT_OID, 1);
    // Each call must return FALSE. The causes are a value of another syntax, an absent object or
    // instance, OID text that cannot be parsed or has one part, a built OID too long, no room for
    // the NUL, or a null destination.
    const std::vector<Case> cases = {
        {"integer of a text", [&] { return client.GetIntValue(&number, "1.3.6.1.4.1.32473.997.2.0"); }},
        {"text of an integer", [&] { return client.GetStrValue(buffer, &length, "1.3.6.1.4.1.32473.997.1.0"); }},
        {"address of an integer", [&] { return client.GetIpValue(&address, kBase, kBaseLength, 5, 1); }},
        {"no such object", [&] { return client.GetIntValue(&number, "1.3.6.1.4.1.32473.997.4.0"); }},
        {"no such instance", [&] { return client.GetIntValue(&number, "1.3.6.1.4.1.32473.997.1.1"); }},
        {"malformed text", [&] { return client.GetIntValue(&number, "1.3..6"); }},
        {"one part", [&] { return client.GetIntValue(&number, "1"); }},
        {"built OID too long", [&] { return client.GetIntValue(&number, tooLong.data(), 64, 1, 0); }},
        {"no room for the NUL", [&] { return client.GetStrValue(buffer, &emptyBuffer, "1.3.6.1.4.1.32473.997.2.0"); }},
        {"null value pointer", [&] { return client.GetIntValue(nullptr, "1.3.6.1.4.1.32473.997.1.0"); }},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(c.call()) << c.name;
    }
    // The read-only community: the GET before the SET succeeds, the SET not.
    RemoteSnmpServer reader;
    ASSERT_TRUE(reader.Initialize("127.0.0.1", "wicket", static_cast<unsigned short>(agenttest::agentPort()), 2));
    EXPECT_FALSE(reader.SetIntValue(9, kBase, kBaseLength, 5, 1));
    // The cell still holds 51, so the refused SET changed nothing.
    EXPECT_TRUE(client.GetIntValue(&number, kBase, kBaseLength, 5, 1));
    EXPECT_EQ(number, 51);
}

TEST_F(RemoteSnmpServerTest, WritesEachSyntax) {
    // Each syntax is written in a different form. The integer and text cells use base plus parts,
    // the text leaf uses the dotted OID, and the address is given with its first octet in the
    // lowest byte.
    EXPECT_TRUE(client.SetIntValue(77, kBase, kBaseLength, 5, 1));
    char text[] = "written through the client";
    EXPECT_TRUE(client.SetStrValue(text, "1.3.6.1.4.1.32473.997.2.0"));
    char cellText[] = "new cell";
    EXPECT_TRUE(client.SetStrValue(cellText, kBase, kBaseLength, 5, 2));
    EXPECT_TRUE(client.SetIpValue(0x0403020A, kBase, kBaseLength, 5, 3));  // 10.2.3.4

    // Read back with Net-SNMP's snmpget and the read-only community, not with the client that
    // wrote the values.
    const gwtest::Finished got = agenttest::tool(
        "snmpget", {"-v2c", "-c", "wicket"},
        {".1.3.6.1.4.1.32473.997.5.1", ".1.3.6.1.4.1.32473.997.2.0", ".1.3.6.1.4.1.32473.997.5.2",
         ".1.3.6.1.4.1.32473.997.5.3"});
    const std::vector<gwtest::VarBind> values = gwtest::parseVarBinds(got.out);
    ASSERT_EQ(values.size(), 4u) << got.out << got.err;
    EXPECT_EQ(values[0].value, "77");
    // snmpget shows strings in double quotes.
    EXPECT_EQ(values[1].value, "\"written through the client\"");
    EXPECT_EQ(values[2].value, "\"new cell\"");
    EXPECT_EQ(values[3].value, "10.2.3.4");

    // Put the values back for the other tests.
    char original[] = "remote engine text";
    char originalCell[] = "cell";
    // The leaves are registered once per process, so the values written here would otherwise meet
    // tests that expect 51, "remote engine text" and "cell".
    EXPECT_TRUE(client.SetIntValue(51, kBase, kBaseLength, 5, 1));
    EXPECT_TRUE(client.SetStrValue(original, "1.3.6.1.4.1.32473.997.2.0"));
    EXPECT_TRUE(client.SetStrValue(originalCell, kBase, kBaseLength, 5, 2));
    EXPECT_TRUE(client.SetIpValue(0x0302010A, kBase, kBaseLength, 5, 3));
}

// A row that does not exist yet answers the GET with noSuchInstance; the
// SET still goes out, as an INTEGER, and creates the row.
TEST_F(RemoteSnmpServerTest, SetAfterNoSuchInstanceIsSentWithItsOwnType) {
    testtables::TestGroup& group = testtables::testGroup();
    group.records.reset({{1, "alpha", 10}});
    group.recordTable->clear();
    // The records table, served to the facade, gets one row for the one record.
    testtables::ServedTable served(FacadeTableId::SnmpManagers, *group.recordTable, FacadeRowMode::ResizeTo);
    group.recordTable->addrow(1);

    // The records table's entry, .998.2.1. With parts 2 and 2, the client addresses the row status
    // of row 2.
    const oid entry[] = {1, 3, 6, 1, 4, 1, 32473, 998, 2, 1};
    int status = 0;
    // The GET finds no instance at row 2, so a plain read fails.
    EXPECT_FALSE(client.GetIntValue(&status, entry, 10, 2, 2)) << "row 2 is absent";
    // The SET goes out despite the failed GET and creates the row, giving the engine a second
    // record.
    EXPECT_TRUE(client.SetIntValue(4, entry, 10, 2, 2));  // createAndGo
    EXPECT_EQ(group.records.snapshot().size(), 2u);
    EXPECT_TRUE(client.GetIntValue(&status, entry, 10, 2, 2));
    // createAndGo leaves the new row active.
    EXPECT_EQ(status, 1);
}

TEST_F(RemoteSnmpServerTest, GetNextCopiesTheOidWhenItFits) {
    // .997.8, just before the 20-part leaf under .997.9.
    const oid before[] = {1, 3, 6, 1, 4, 1, 32473, 997, 8};
    unsigned long result[32];
    // length is the capacity of result in parts. 20, exactly the next OID's size, is refused.
    unsigned int length = 20;
    EXPECT_FALSE(client.GetNextOid(result, &length, before, 9)) << "the next OID has 20 parts";
    length = 21;
    // With 21, the OID is copied and length is set to its 20 parts.
    ASSERT_TRUE(client.GetNextOid(result, &length, before, 9));
    ASSERT_EQ(length, 20u);
    std::string dotted;
    for (unsigned int i = 0; i < length; ++i) {
        dotted += (i ? "." : "") + std::to_string(result[i]);
    }
    EXPECT_EQ(dotted, kLongLeaf);
}

TEST(RemoteSnmpServer, SessionRulesTimeOutsAndSourceAddress) {
    registerLeaves();
    RemoteSnmpServer client;
    const std::string longPeer(256, '1');
    // Each of these three opens fails: a 256-character peer, a 64-character community, and a name
    // under the reserved .invalid domain, which does not resolve.
    EXPECT_FALSE(client.Initialize(longPeer.c_str(), "wicket", 161, 2));
    EXPECT_FALSE(client.Initialize("127.0.0.1", std::string(64, 'c').c_str(), 161, 2));
    EXPECT_FALSE(client.Initialize("no-such-host.invalid", "wicket", 161, 2));
    // After the failed opens, the client counts as not initialised.
    EXPECT_FALSE(client.IsInitialized());
    int number = 0;
    EXPECT_FALSE(client.GetIntValue(&number, "1.3.6.1.4.1.32473.997.1.0")) << "an uninitialised client is not used";

    // A peer that never answers: a probe sends only the GET and gives up
    // after its one second.
    agenttest::DatagramCounter silent;
    // The counter receives datagrams without answering. Its port is where this session sends.
    ASSERT_TRUE(client.Initialize("127.0.0.1", "harborkey", silent.port, 0, 0));
    const auto start = std::chrono::steady_clock::now();
    // The GET before the SET is never answered, so the SET is never sent and only one datagram
    // arrives.
    EXPECT_FALSE(client.SetIntValue(1, kBase, kBaseLength, 5, 1));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // At least the probe's one second of waiting.
    EXPECT_GE(elapsed, std::chrono::milliseconds(900));
    EXPECT_LT(elapsed, std::chrono::seconds(10)) << "not the default tries of several seconds";
    EXPECT_EQ(silent.countSoFar(), 1);

    // With the engine address pinned, requests leave from it.
    std::strcpy(g_szEngineAddr, "127.0.0.2");
    const bool opened = client.Initialize("127.0.0.1", "wicket", static_cast<unsigned short>(agenttest::agentPort()), 2);
    g_szEngineAddr[0] = '\0';
    ASSERT_TRUE(opened);
    EXPECT_TRUE(client.GetIntValue(&number, "1.3.6.1.4.1.32473.999.3.0"));
    EXPECT_EQ(agenttest::lastManagerAddress(), 0x0200007Fu);  // 127.0.0.2
    client.Destroy();
}

// When the engine stops, a request waiting on a silent peer ends at once
// instead of after its 20 s of tries; afterwards new sessions work again.
TEST(RemoteSnmpServer, AbortEndsAWaitingRequestAtOnce) {
    registerLeaves();
    agenttest::DatagramCounter silent;
    RemoteSnmpServer client;
    // A session to the silent counter, so the GET on the thread below waits unanswered.
    ASSERT_TRUE(client.Initialize("127.0.0.1", "wicket", silent.port, 2));
    BOOL answered = TRUE;
    std::thread waiting([&] {
        int number = 0;
        answered = client.GetIntValue(&number, "1.3.6.1.4.1.32473.997.1.0");
    });
    // The request is out and waits for its answer.
    EXPECT_TRUE(gwtest::waitUntil([&] { return silent.count >= 1; }));
    const auto start = std::chrono::steady_clock::now();
    // Aborting ends the waiting GET, and the thread's call returns FALSE.
    SnmpClientSession::AbortAllRequests(true);
    waiting.join();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(answered);
    EXPECT_LT(elapsed, std::chrono::seconds(8)) << "ended by the abort, not after its tries";
    int number = 0;
    // While the abort is in force, a new request fails without waiting.
    EXPECT_FALSE(client.GetIntValue(&number, "1.3.6.1.4.1.32473.997.1.0")) << "no new request while aborting";
    // Clearing the abort lets sessions be used again.
    SnmpClientSession::AbortAllRequests(false);

    // The client is opened anew, this time to the agent, and its GET reads 5.
    ASSERT_TRUE(client.Initialize("127.0.0.1", "wicket", static_cast<unsigned short>(agenttest::agentPort()), 2));
    EXPECT_TRUE(client.GetIntValue(&number, "1.3.6.1.4.1.32473.997.1.0"));
    EXPECT_EQ(number, 5);
}

TEST_F(RemoteSnmpServerTest, LogsEachExchangeAsOneDebugLine) {
    // A sink at DEBUG level, so that the exchange lines reach it.
    logtest::RecordingSink* sink = new logtest::RecordingSink(APPLOG_DEBUG);
    ASSERT_TRUE(AppLog::instance()->addAppLogger(sink));
    // Records before this index came from the backlog, before this test's calls, and are skipped
    // below.
    const size_t replayed = sink->count();  // a first sink gets the backlog
    int number = 0;
    EXPECT_TRUE(client.GetIntValue(&number, "1.3.6.1.4.1.32473.997.1.0"));
    EXPECT_TRUE(client.SetIntValue(51, kBase, kBaseLength, 5, 1));
    // Removed before it is read and deleted, so no later log call can reach it.
    AppLog::instance()->removeAppLogger(sink);
    const std::vector<logtest::Record> records = sink->taken();
    delete sink;

    const std::string port = std::to_string(agenttest::agentPort());
    // One line per query and one per answer. The GET's query shows request type 160 with an empty
    // value, and its answer type 162 with the value 5. The SET operation's query also shows type
    // 160, and its answer the value 51. Group 1 of each pattern captures the request id.
    const std::vector<std::regex> expected = {
        std::regex("Sending GET_INT_VALUE query to 127\\.0\\.0\\.1:" + port +
                   "; community=harborkey; request id=(\\d+); request type=160; varbind count=1; "
                   "\\[VarBind #0: OID=1\\.3\\.6\\.1\\.4\\.1\\.32473\\.997\\.1\\.0; Value= \\]"),
        std::regex("Received GET_INT_VALUE response from 127\\.0\\.0\\.1; community=harborkey; request id=(\\d+); "
                   "request type=162; varbind count=1; "
                   "\\[VarBind #0: OID=1\\.3\\.6\\.1\\.4\\.1\\.32473\\.997\\.1\\.0; Value=5 \\]"),
        std::regex("Sending SET_INT_VALUE query to .*request type=160; .*OID=1\\.3\\.6\\.1\\.4\\.1\\.32473\\.997\\.5\\.1; "
                   "Value= \\]"),
        std::regex("Received SET_INT_VALUE response from .*Value=51 \\]"),
    };
    std::vector<std::string> lines;
    for (size_t i = replayed; i < records.size(); ++i) {
        const logtest::Record& record = records[i];
        // Keeps only DEBUG lines that name an operation such as GET_INT_VALUE, dropping other log
        // traffic.
        if (record.severity == APPLOG_DEBUG && record.text.find("_VALUE ") != std::string::npos) {
            lines.push_back(record.text);
        }
    }
    ASSERT_EQ(lines.size(), expected.size()) << ::testing::PrintToString(lines);
    std::smatch sent, received;
    ASSERT_TRUE(std::regex_match(lines[0], sent, expected[0])) << lines[0];
    ASSERT_TRUE(std::regex_match(lines[1], received, expected[1])) << lines[1];
    // The answer carries the request id of its query.
    EXPECT_EQ(sent[1], received[1]) << "one request id for the query and its answer";
    EXPECT_TRUE(std::regex_match(lines[2], expected[2])) << lines[2];
    EXPECT_TRUE(std::regex_match(lines[3], expected[3])) << lines[3];
}

}  // namespace
