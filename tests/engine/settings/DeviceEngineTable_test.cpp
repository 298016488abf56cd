// The engine property table through the server's keyed get and set: what
// each id answers, what a SET changes, saves and announces, and the rules
// for single ids (power scheme, community, clamps).
#include "engine/settings/DeviceEngineTable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/settings/UserExtension.h"
#include "engine/settings/UserDataFixture.h"

namespace {

using userdata::Notice;
using userdata::TestServer;
using userdata::UserDataTest;

const std::string kData = "1.3.6.1.4.1.32473.10.1.";
const std::string kLog = "1.3.6.1.4.1.32473.10.4.";

uint32_t wordOf(const DeviceEngineTable& record, size_t offset) {
    return *reinterpret_cast<const uint32_t*>(reinterpret_cast<const unsigned char*>(&record) + offset);
}

class PropertyTest : public UserDataTest {
protected:
    void SetUp() override {
        UserDataTest::SetUp();
        server = startServer();
    }
    // Whether the SET of key, made with the user file removed, saved it.
    template <typename Set>
    bool saves(Set set) {
        FileUtility::removeFile(g_szUsrFile);
        set();
        return FileUtility::fileExists(g_szUsrFile) != 0;
    }

    std::unique_ptr<TestServer> server;
};

// A new record as the engine builds it without a [GW_Engine] section.
TEST_F(PropertyTest, NewRecordAnswers) {
    struct Case {
        uint32_t key;
        int32_t value;
    };
    const std::vector<Case> cases = {
        {2, 2},     {4, 2},     {5, 3},      {7, 2},     {10, 1},  {11, 1},   {12, 13},  {13, 1000},
        {14, 1000}, {15, 65535}, {18, 0},    {21, 1},    {22, 0},  {25, 25},  {26, 2},   {27, 0},
        {28, 25},   {30, 0},    {32, 2},     {35, 1},    {36, 2},  {37, 2},   {39, 2},   {40, 1},
        {43, 300},  {44, 7},    {45, 2},     {49, 2},    {52, 0},  {54, 2},   {55, 2},   {58, 0},
        {64, 2},    {65, 2},    {66, 0},     {70, 0},    {74, 0},  {87, 0},   {91, 0},   {92, 2},
        {93, 2},    {24, 0},    {31, 0},     {83, 0},    {95, 0},  {1000, 0}, {0x0100, 0}, {0x850000FF, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(server->getInt(c.key), c.value) << "key " << c.key;
    }
    for (uint32_t key : {8u, 9u, 16u, 17u, 23u, 33u, 34u, 38u, 51u, 53u, 59u, 61u, 75u}) {
        EXPECT_EQ(server->getText(key), "") << "key " << key;
    }
    EXPECT_EQ(server->getText(94), "INADDR_ANY:162");
    // The last local address is the agent's, stored when the record was
    // built; it was not the stored one, so it is not pinned.
    EXPECT_EQ(server->getAddress(29), userdata::ip(192, 0, 2, 7));
    EXPECT_FALSE(server->GetProps().isUseLastLocalIp());
    const DeviceEngineTable record = server->record();
    EXPECT_EQ(record.header.dwSize, 172u);
    EXPECT_EQ(record.header.dwKey, 0xA2000000u);
    EXPECT_EQ(record.dwFlags, 0x04400000u);
    EXPECT_EQ(record.dwFlags1, 0x21u);
    EXPECT_EQ(record.dwActionFlags, 0xFFFFu);
    EXPECT_TRUE(server->pings.size() == 1 && server->pings[0] == 0) << "id 10 keeps the manager alive";
}

TEST_F(PropertyTest, KeyTenPingsTheAskingManager) {
    server->pings.clear();
    EXPECT_EQ(server->getInt(10, userdata::ip(10, 0, 0, 9)), 1);
    ASSERT_EQ(server->pings.size(), 1u);
    EXPECT_EQ(server->pings[0], userdata::ip(10, 0, 0, 9));
}

// Flags answer 1 or 2, take 1 and 2 and leave the bit for other values;
// each SET is saved and announced with the value it carried.
TEST_F(PropertyTest, FlagsSetTheirOwnBit) {
    struct Flag {
        uint32_t id;
        size_t word;
        uint32_t bit;
        std::string oid;
    };
    const size_t flags = offsetof(DeviceEngineTable, dwFlags);
    const size_t flags1 = offsetof(DeviceEngineTable, dwFlags1);
    const std::vector<Flag> table = {
        {2, flags, 23, kData + "5.1.0"},      {4, flags, 24, kData + "2.5.0"},    {21, flags, 26, kData + "2.7.5.0"},
        {32, flags, 27, kData + "6.4.0"},     {35, flags1, 0, kData + "2.7.1.0"}, {36, flags1, 1, kData + "2.7.2.0"},
        {37, flags1, 2, kData + "2.7.3.0"},   {39, flags1, 4, kData + "2.8.0"},   {40, flags1, 5, kData + "5.4.0"},
        {45, flags1, 6, kLog + "1.4.0"},      {46, flags1, 7, kLog + "1.5.0"},    {47, flags1, 8, kLog + "2.2.0"},
        {48, flags1, 9, kLog + "2.3.0"},      {49, flags1, 10, kData + "2.11.0"},
    };
    for (const Flag& flag : table) {
        for (int32_t value : {1, 7, 2, 0, -1, 2, 1}) {
            const DeviceEngineTable before = server->record();
            server->notices.clear();
            EXPECT_TRUE(saves([&] { server->setInt(flag.id, value); })) << flag.id << " = " << value;
            const DeviceEngineTable after = server->record();
            uint32_t expected = wordOf(before, flag.word);
            if (value == 1) expected |= 1u << flag.bit;
            if (value == 2) expected &= ~(1u << flag.bit);
            EXPECT_EQ(wordOf(after, flag.word), expected) << flag.id << " = " << value;
            EXPECT_EQ(server->getInt(flag.id), (expected & (1u << flag.bit)) != 0 ? 1 : 2) << flag.id;
            ASSERT_EQ(server->notices.size(), 1u) << flag.id;
            EXPECT_EQ(server->notices[0].oid, flag.oid) << flag.id;
            EXPECT_EQ(server->notices[0].code, 1001u);
            EXPECT_EQ(server->notices[0].type, static_cast<uint32_t>(KEYED_INTEGER));
            EXPECT_EQ(server->notices[0].integer, value);
            // The other flag word is untouched.
            const size_t other = flag.word == flags ? flags1 : flags;
            EXPECT_EQ(wordOf(after, other), wordOf(before, other)) << flag.id;
        }
    }
}

TEST_F(PropertyTest, NumbersTextsAndTheirRules) {
    struct Case {
        const char* name;
        uint32_t id;
        int32_t value;
        int32_t answer;
        std::string oid;  // empty: not announced
    };
    const std::vector<Case> cases = {
        {"SMTP port", 25, 587, 587, kData + "6.3.0"},
        {"event log size below", 14, 50, 100, kLog + "2.1.0"},
        {"event log size above", 14, 30000, 20000, kLog + "2.1.0"},
        {"event log size negative", 14, -5, 100, kLog + "2.1.0"},
        {"event log size within", 14, 5000, 5000, kLog + "2.1.0"},
        {"loopback delay", 26, 5, 5, ""},
        {"loopback delay 0 becomes 1", 26, 0, 1, ""},
        {"thread count", 28, 4, 4, ""},
        {"data log interval", 43, 60, 60, kLog + "1.2.0"},
        {"data log duration allowed", 44, 30, 30, kLog + "1.3.0"},
        {"data log duration refused", 44, 5, 30, kLog + "1.3.0"},
        {"data log duration 180", 44, 180, 180, kLog + "1.3.0"},
        {"discovery communities", 52, 3, 3, kData + "11.2.0"},
        {"home shutdown type", 18, 2, 2, kData + "3.2.1.0"},
        {"home shutdown type out of range", 18, 4, 2, kData + "3.2.1.0"},
    };
    for (const Case& c : cases) {
        server->notices.clear();
        EXPECT_TRUE(saves([&] { server->setInt(c.id, c.value); })) << c.name;
        EXPECT_EQ(server->getInt(c.id), c.answer) << c.name;
        if (c.oid.empty()) {
            EXPECT_TRUE(server->notices.empty()) << c.name;
        } else {
            ASSERT_EQ(server->notices.size(), 1u) << c.name;
            EXPECT_EQ(server->notices[0].oid, c.oid) << c.name;
            EXPECT_EQ(server->notices[0].integer, c.value) << c.name << ": the SET's own value is announced";
        }
    }
    EXPECT_EQ(server->record().dwFlags >> 28, 2u) << "the home shutdown type keeps bits 28-31";

    struct Text {
        uint32_t id;
        std::string oid;
    };
    const std::vector<Text> texts = {{8, kData + "6.1.0"},  {9, kData + "6.2.0"},   {16, kData + "7.1.0"},
                                     {33, kData + "6.5.0"}, {34, kData + "6.6.0"},  {38, kData + "2.7.4.0"},
                                     {51, kData + "11.1.0"}, {53, kData + "11.3.0"}};
    for (const Text& text : texts) {
        for (const std::string& value : {std::string("mail.example"), std::string("with\0zero", 9), std::string()}) {
            server->notices.clear();
            EXPECT_TRUE(saves([&] { server->setText(text.id, value); })) << text.id;
            EXPECT_EQ(server->getText(text.id), value) << text.id;
            ASSERT_EQ(server->notices.size(), 1u) << text.id;
            EXPECT_EQ(server->notices[0].oid, text.oid);
            EXPECT_EQ(server->notices[0].text, value);
        }
    }
    EXPECT_EQ(server->GetProps().GetNetwork(), "");
    server->setText(51, "10.0.0.0/24");
    server->setText(53, "public,private");
    EXPECT_EQ(server->GetProps().GetNetwork(), "10.0.0.0/24");
    EXPECT_EQ(server->GetProps().GetCommStr(), "public,private");

    // The last local address takes an address, quietly.
    server->notices.clear();
    EXPECT_TRUE(saves([&] { server->setAddress(29, userdata::ip(10, 1, 2, 3)); }));
    EXPECT_EQ(server->getAddress(29), userdata::ip(10, 1, 2, 3));
    EXPECT_TRUE(server->notices.empty());
}

// Ids that take no SET, and values of the wrong type, change and save
// nothing and announce nothing.
TEST_F(PropertyTest, IgnoredSetsChangeNothing) {
    const DeviceEngineTable before = server->record();
    for (uint32_t id : {1u,  3u,  6u,  10u, 11u, 12u, 13u, 15u, 19u, 20u, 22u, 23u, 24u, 27u, 30u, 31u, 41u,
                        42u, 50u, 56u, 57u, 58u, 59u, 60u, 61u, 62u, 64u, 65u, 66u, 70u, 74u, 76u, 82u, 83u,
                        87u, 91u, 92u, 93u, 94u, 95u, 200u}) {
        server->notices.clear();
        EXPECT_FALSE(saves([&] { server->setInt(id, 1); })) << id;
        if (id != 82) {
            EXPECT_FALSE(saves([&] { server->setText(id, "x"); })) << id;
        }
        EXPECT_TRUE(server->notices.empty()) << id;
    }
    // A text for a number, a number for a text.
    EXPECT_FALSE(saves([&] { server->setText(25, "25"); }));
    EXPECT_FALSE(saves([&] { server->setInt(8, 5); }));
    EXPECT_FALSE(saves([&] { server->setText(2, "1"); }));
    const DeviceEngineTable after = server->record();
    EXPECT_EQ(std::memcmp(&before, &after, sizeof(before)), 0);
    EXPECT_EQ(server->getInt(11), 1);
}

// Setting the power scheme switches broadcasting off: the broadcast change
// is announced first, then the scheme.
TEST_F(PropertyTest, PowerSchemeSwitchesBroadcastingOff) {
    ASSERT_EQ(server->getInt(21), 1);
    server->setInt(5, 3);
    ASSERT_EQ(server->notices.size(), 2u);
    EXPECT_EQ(server->notices[0].oid, kData + "2.7.5.0");
    EXPECT_EQ(server->notices[0].integer, 2);
    EXPECT_EQ(server->notices[1].oid, kData + "3.1.0");
    EXPECT_EQ(server->notices[1].integer, 3);
    EXPECT_EQ(server->getInt(21), 2);
    EXPECT_EQ(server->getInt(5), 3);
    EXPECT_EQ((server->record().dwFlags >> 12) & 0xF, 3u);

    // Broadcasting off: one notification; other values leave the scheme.
    server->notices.clear();
    server->setInt(5, 1);
    ASSERT_EQ(server->notices.size(), 1u);
    EXPECT_EQ(server->notices[0].oid, kData + "3.1.0");
    EXPECT_EQ(server->getInt(5), 3);

    // The business scheme call: nothing while the scheme has bit 13 (3
    // has), else the same SET with 2.
    server->setInt(21, 1);
    server->notices.clear();
    server->GetProps().setBusinessPowerScheme();
    EXPECT_TRUE(server->notices.empty());
    EXPECT_EQ(server->getInt(21), 1);
    FileUtility::removeFile(g_szUsrFile);
    auto fresh = startServer();
    fresh->GetProps().setBusinessPowerScheme();
    ASSERT_EQ(fresh->notices.size(), 2u);
    EXPECT_EQ(fresh->notices[0].oid, kData + "2.7.5.0");
    EXPECT_EQ(fresh->notices[1].integer, 2);
    EXPECT_EQ(fresh->getInt(21), 2);
}

TEST_F(PropertyTest, HibernationNeedsTheServersPermission) {
    server->setInt(7, 1);
    EXPECT_TRUE(server->record().dwFlags & ENGINE_FLAG_HIBERNATION);
    EXPECT_EQ(server->getInt(7), 2) << "this engine cannot hibernate";
    server->hibernation = true;
    EXPECT_EQ(server->getInt(7), 1);

    // A new record of an engine that can hibernate has hibernation on.
    FileUtility::removeFile(g_szUsrFile);
    auto hibernating = startServer(true, true);
    EXPECT_EQ(hibernating->getInt(7), 1);
}

// The community is kept only when the agent took it.
TEST_F(PropertyTest, CommunityIsStoredWhenTheAgentAcceptsIt) {
    userdata::FakeFacade* facade = facadeOf(*server);
    server->setText(17, "secret");
    EXPECT_EQ(server->getText(17), "secret");
    ASSERT_FALSE(facade->communities.empty());
    EXPECT_EQ(facade->communities.back(), "secret");
    EXPECT_TRUE(server->notices.empty()) << "the community is not announced";

    facade->accept = 0;
    EXPECT_FALSE(saves([&] { server->setText(17, "refused"); }));
    EXPECT_EQ(server->getText(17), "secret");

    facade->accept = 1;
    server->setText(17, "");
    EXPECT_EQ(server->getText(17), "");
    EXPECT_EQ(server->record().dwLocalCommunity, 0u);
    EXPECT_EQ(facade->communities.back(), "");

    // Without an agent the community is stored as it comes.
    FileUtility::removeFile(g_szUsrFile);
    auto alone = startServer(false);
    alone->setText(17, "lonely");
    EXPECT_EQ(alone->getText(17), "lonely");

    // A stored community becomes the agent's at the next load.
    server->setText(17, "again");
    auto next = startServer();
    ASSERT_FALSE(facadeOf(*next)->communities.empty());
    EXPECT_EQ(facadeOf(*next)->communities.front(), "again");
}

TEST_F(PropertyTest, DiscoveryIsQueued) {
    const size_t queued = server->GetSystemQueue().GetCount();
    server->setInt(54, 2);
    EXPECT_EQ(server->GetSystemQueue().GetCount(), queued);
    server->setInt(54, 1);
    EXPECT_EQ(server->GetSystemQueue().GetCount(), queued + 1);
    EXPECT_TRUE(logged(APPLOG_INFO, "Adding Remote Discovery Task to System Queue"));
    server->setInt(55, 1);
    EXPECT_TRUE(logged(APPLOG_INFO, "Received Request to Cancel Autodiscover"));
    ASSERT_EQ(server->notices.size(), 3u);
    EXPECT_EQ(server->notices[1].oid, kData + "11.4.0");
    EXPECT_EQ(server->notices[2].oid, kData + "11.5.0");
    EXPECT_EQ(server->getInt(54), 2);
}

// A loopback delay of 0 never reaches the remote workers, and the delay in
// milliseconds does not overflow.
TEST_F(PropertyTest, LoopbackDelayIsNeverZeroAndItsMillisecondsFit) {
    CDeviceEngineTable& props = server->GetProps();
    EXPECT_EQ(props.GetRemoteLoopbackDelay(), 2u);
    EXPECT_EQ(props.GetRemoteLoopbackDelayMs(), 120000u);
    server->setInt(26, 0);
    EXPECT_EQ(props.GetRemoteLoopbackDelay(), 1u);
    server->setInt(26, 100000);
    EXPECT_EQ(props.GetRemoteLoopbackDelayMs(), ENGINE_MAX_LOOPBACK_MINUTES * 60000u);
    server->setInt(26, -1);
    EXPECT_EQ(props.GetRemoteLoopbackDelayMs(), ENGINE_MAX_LOOPBACK_MINUTES * 60000u);
    EXPECT_LE(static_cast<uint64_t>(props.GetRemoteLoopbackDelayMs()), 0x7FFFFFFFull);

    // From the configuration file.
    writeConfig("[GW_Engine]\nRemoteLoopbackDelay=0\n");
    FileUtility::removeFile(g_szUsrFile);
    auto seeded = startServer();
    EXPECT_EQ(seeded->GetProps().GetRemoteLoopbackDelay(), 1u);
    EXPECT_EQ(seeded->getInt(26), 1);
}

TEST_F(PropertyTest, AccessorsReadTheRecord) {
    CDeviceEngineTable& props = server->GetProps();
    EXPECT_TRUE(props.IsBroadcastEnabled());
    EXPECT_FALSE(props.IsAutoDiscoveryAtStartup());
    server->setInt(40, 2);
    EXPECT_TRUE(props.IsAutoDiscoveryAtStartup());
    EXPECT_TRUE(props.IsActionSupported(0x8000));
    EXPECT_FALSE(props.IsActionSupported(0x10000));
    EXPECT_FALSE(props.IsCumulativeShutdown());
    server->setInt(4, 1);
    EXPECT_TRUE(props.IsCumulativeShutdown());
    EXPECT_EQ(props.GetRemoteThreadCount(), 25u);
    EXPECT_EQ(props.GetRemoteTrapPort(), 0u);
    props.SetRemoteTrapPort(1162);
    EXPECT_EQ(server->getInt(58), 1162);

    // Broadcasting decides the server's own broadcast answer.
    EXPECT_FALSE(server->CServer::SendBroadcast("text", 0, 0));
    server->setInt(21, 2);
    EXPECT_TRUE(server->CServer::SendBroadcast("text", 0, 0));
    EXPECT_FALSE(server->CServer::SendBroadcast("text", 0, 1));
}

// Without a record the table answers 0 and ignores SETs.
TEST_F(UserDataTest, WithoutARecordNothingIsServed) {
    TestServer server;
    EXPECT_EQ(server.getInt(11), 0);
    EXPECT_EQ(server.getInt(25), 0);
    server.setInt(25, 99);
    server.setText(8, "x");
    EXPECT_FALSE(FileUtility::fileExists(g_szUsrFile));
    EXPECT_TRUE(server.notices.empty());
    EXPECT_FALSE(server.GetProps().IsDirtyBit());
    EXPECT_EQ(server.GetProps().GetRemoteLoopbackDelay(), 2u);
}

// A SET whose save fails is refused and taken back: the engine answers the
// value the file still holds (the one a restart loads), stores no new text,
// tells no console, and the agent keeps its community.
TEST_F(PropertyTest, FailedSaveRefusesTheSetAndKeepsTheOldValue) {
    struct Case {
        const char* name;
        uint32_t key;
        bool text;
        std::string oldValue;
        std::string newValue;
    };
    const std::vector<Case> cases = {
        {"number", 25, false, "2525", "2626"},
        {"flag", 21, false, "2", "1"},
        {"text", 8, true, "old.example", "new.example"},
        {"community", 17, true, "oldsecret", "newsecret"},
    };
    userdata::FakeFacade* facade = facadeOf(*server);
    const std::string good = g_szUsrFile;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto set = [&](const std::string& value) {
            if (c.text) {
                return server->SnmpSetValByKey(c.key, 0, KEYED_OCTET_STRING, value.data(),
                                               static_cast<uint32_t>(value.size()));
            }
            return server->SnmpSetLongValByKey(c.key, 0, std::stoi(value));
        };
        auto get = [&] { return c.text ? server->getText(c.key) : std::to_string(server->getInt(c.key)); };
        ASSERT_EQ(set(c.oldValue), KeyedSetResult::Done);
        const userdata::Bytes before = userdata::readBytes(g_szUsrFile);
        const uint32_t strings = server->GetDynamic().GetStringCount();
        const size_t notices = server->notices.size();
        const size_t communities = facade->communities.size();

        setPath(g_szUsrFile, dir.file("missing/gwusrext.dat").c_str());
        EXPECT_EQ(set(c.newValue), KeyedSetResult::Failed);
        setPath(g_szUsrFile, good.c_str());

        EXPECT_EQ(get(), c.oldValue);
        EXPECT_EQ(userdata::readBytes(g_szUsrFile), before);
        EXPECT_EQ(server->GetDynamic().GetStringCount(), strings) << "the new text is not kept";
        EXPECT_EQ(server->notices.size(), notices) << "nothing changed, nothing is announced";
        if (c.key == 17) {
            ASSERT_EQ(facade->communities.size(), communities + 2);
            EXPECT_EQ(facade->communities.back(), c.oldValue) << "the agent's community is put back";
        }
        // The next SET that can be saved is saved.
        EXPECT_EQ(set(c.newValue), KeyedSetResult::Done);
        EXPECT_EQ(get(), c.newValue);
    }
    EXPECT_TRUE(loggedContaining(APPLOG_ERROR, "[CUserExtension::Update] Failed to save user extension file"));

    // A SET that changes nothing in the record loses nothing when the save
    // fails: a started discovery is a discovery started.
    const size_t queued = server->GetSystemQueue().GetCount();
    setPath(g_szUsrFile, dir.file("missing/gwusrext.dat").c_str());
    EXPECT_EQ(server->SnmpSetLongValByKey(54, 0, 1), KeyedSetResult::Done);
    setPath(g_szUsrFile, good.c_str());
    EXPECT_EQ(server->GetSystemQueue().GetCount(), queued + 1);
}

// Communities the agent could not hold are refused before anything is
// stored: too long (wrongLength), a NUL byte anywhere (wrongValue); the
// check and the SET say the same, and the refused SET leaves the record,
// the strings, the file and the agent as they were.
TEST_F(PropertyTest, CommunitiesTheAgentCannotHoldAreRefused) {
    struct Case {
        const char* name;
        std::string community;
        KeyedSetResult result;
    };
    const std::vector<Case> cases = {
        {"127 bytes", std::string(127, 'c'), KeyedSetResult::Done},
        {"empty: the defaults", "", KeyedSetResult::Done},
        {"128 bytes", std::string(128, 'c'), KeyedSetResult::WrongLength},
        {"200 bytes", std::string(200, 'c'), KeyedSetResult::WrongLength},
        {"NUL first", std::string("\0abc", 4), KeyedSetResult::WrongValue},
        {"NUL inside", std::string("ab\0c", 4), KeyedSetResult::WrongValue},
        {"NUL last", std::string("abc\0", 4), KeyedSetResult::WrongValue},
        {"a lone NUL", std::string(1, '\0'), KeyedSetResult::WrongValue},
    };
    userdata::FakeFacade* facade = facadeOf(*server);
    ASSERT_EQ(server->SnmpSetValByKey(17, 0, KEYED_OCTET_STRING, "kept", 4), KeyedSetResult::Done);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t length = static_cast<uint32_t>(c.community.size());
        EXPECT_EQ(server->SnmpCheckValByKey(17, 0, KEYED_OCTET_STRING, c.community.data(), length), c.result);
        if (c.result == KeyedSetResult::Done) {
            continue;
        }
        const userdata::Bytes before = userdata::readBytes(g_szUsrFile);
        const uint32_t strings = server->GetDynamic().GetStringCount();
        const size_t communities = facade->communities.size();
        EXPECT_EQ(server->SnmpSetValByKey(17, 0, KEYED_OCTET_STRING, c.community.data(), length), c.result);
        EXPECT_EQ(server->getText(17), "kept");
        EXPECT_EQ(server->GetDynamic().GetStringCount(), strings);
        EXPECT_EQ(userdata::readBytes(g_szUsrFile), before);
        EXPECT_EQ(facade->communities.size(), communities) << "the agent is not asked";
    }
    // Other keys take any value of their type.
    EXPECT_EQ(server->SnmpCheckValByKey(8, 0, KEYED_OCTET_STRING, "a\0b", 3), KeyedSetResult::Done);
    EXPECT_EQ(server->SnmpCheckValByKey(0x00100305, 0, KEYED_OCTET_STRING, "a\0b", 3), KeyedSetResult::Done);

    // The agent refusing a community it was given (its lock not had) fails
    // the SET; nothing is stored.
    facade->accept = 0;
    const uint32_t strings = server->GetDynamic().GetStringCount();
    EXPECT_EQ(server->SnmpSetValByKey(17, 0, KEYED_OCTET_STRING, "busy", 4), KeyedSetResult::Failed);
    EXPECT_EQ(server->getText(17), "kept");
    EXPECT_EQ(server->GetDynamic().GetStringCount(), strings);
}

// A community with a NUL byte stored by a version that took one is not
// handed to the agent at start: the defaults stay, and the record forgets it.
TEST_F(PropertyTest, AStoredCommunityWithANulByteIsNotApplied) {
    userdata::FakeFacade* facade = facadeOf(*server);
    facade->accept = 1;
    ASSERT_EQ(server->SnmpSetValByKey(8, 0, KEYED_OCTET_STRING, "x", 1), KeyedSetResult::Done);
    // Put the bad text into the file as the old version did: through the
    // string table and the record, then a save.
    {
        CUserExtension& user = server->GetUserData();
        ScopedLock<CUserExtension> guard(user);
        const uint32_t key = user.GetDynamic().AddString("\0abc", 4, DATA_KEY_NEXT);
        ASSERT_NE(key, 0u);
        user.GetProps().GetRecord()->dwLocalCommunity = key;
        ASSERT_TRUE(user.Update());
    }
    auto next = startServer();
    EXPECT_TRUE(facadeOf(*next)->communities.empty()) << facadeOf(*next)->communities.front().size();
    EXPECT_EQ(next->record().dwLocalCommunity, 0u);
    EXPECT_EQ(next->getText(17), "");
    EXPECT_TRUE(loggedContaining(APPLOG_WARNING, "The stored community cannot be used"));
    auto third = startServer();
    EXPECT_TRUE(facadeOf(*third)->communities.empty());
}

// Manager SETs on several threads, readers of texts beside them: every
// change is saved whole and every text read is one that was set.
TEST_F(PropertyTest, ConcurrentSetsAndGetsStayConsistent) {
    std::atomic<bool> bad{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 60; ++i) {
                server->setText(8, "server-" + std::to_string(t) + "-" + std::to_string(i));
                server->setInt(35, 1 + (i % 2));
                server->setInt(25, t * 1000 + i);
            }
        });
    }
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                const std::string text = server->getText(8);
                if (!(text.empty() || text.rfind("server-", 0) == 0)) {
                    bad = true;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_FALSE(bad);
    const std::string last = server->getText(8);
    const int32_t port = server->getInt(25);
    auto reloaded = startServer();
    EXPECT_EQ(reloaded->getText(8), last);
    EXPECT_EQ(reloaded->getInt(25), port);
}

// ------------------------------------------------------------ copies for a failed request

// The copy a failed request restores, per property id: taken before the
// id's SETs, it puts back the record and the file exactly as they were,
// for every id whose SET writes the record, and for no other id.
TEST_F(PropertyTest, ACopyPutsBackWhatEveryWritingIdChanged) {
    const std::vector<uint32_t> writing = {2,  4,  5,  7,  8,  9,  14, 16, 17, 18, 21, 25, 26, 28, 29, 32, 33,
                                           34, 35, 36, 37, 38, 39, 40, 43, 44, 45, 46, 47, 48, 49, 51, 52, 53};
    server->setText(8, "kept.example");
    server->setText(9, std::string("cut\0here", 8));
    server->setText(17, "community");
    std::vector<uint32_t> found;
    for (uint32_t id = 0; id <= 100; ++id) {
        if (id == 82) {
            continue;  // the file version name, which the server keeps
        }
        RecordName name;
        const bool writes = server->RecordOfKey(id, 0, name);
        EXPECT_EQ(writes, server->GetProps().WritesRecord(id)) << id;
        if (!writes) {
            EXPECT_EQ(server->GetProps().CopyForSet(id), nullptr) << id;
            continue;
        }
        found.push_back(id);
        EXPECT_TRUE(name.owner == &server->GetProps() && name.id == id) << id;
        const DeviceEngineTable before = server->record();
        const userdata::Bytes file = userdata::readBytes(g_szUsrFile);
        std::unique_ptr<CRecordCopy> copy = server->CopyRecordOfKey(id, 0);
        ASSERT_NE(copy, nullptr) << id;
        if (server->getText(id) != "(not a text)") {
            // The community takes no NUL byte.
            server->setText(id, id == 17 ? std::string("newtext") : std::string("new\0text", 8));
        } else if (id == 29) {
            server->setAddress(id, userdata::ip(10, 9, 8, 7));
        } else {
            // Values until one changes the record, the last one kept.
            for (int32_t value : {4242, 30, 3, 2, 1}) {
                server->setInt(id, value);
                const DeviceEngineTable now = server->record();
                if (std::memcmp(&before, &now, sizeof(before)) != 0) {
                    break;
                }
            }
        }
        const DeviceEngineTable changed = server->record();
        EXPECT_NE(std::memcmp(&before, &changed, sizeof(before)), 0) << id << ": the SETs changed nothing";

        EXPECT_TRUE(copy->Restore()) << id;
        const DeviceEngineTable after = server->record();
        EXPECT_EQ(std::memcmp(&before, &after, sizeof(before)), 0) << id;
        EXPECT_TRUE(userdata::readBytes(g_szUsrFile) == file) << id << ": the file as it was, byte for byte";
    }
    EXPECT_EQ(found, writing);
    EXPECT_EQ(facadeOf(*server)->communities.back(), "community") << "the agent has the stored community again";
}

// A restore writes the bits its id's SET writes and nothing else: dirty
// marks set meanwhile, and other ids changed by the engine meanwhile, stay
// as they are now.
TEST_F(PropertyTest, ARestoreKeepsTheMarksAndOtherBitsAsTheyAreNow) {
    ASSERT_EQ(server->getInt(35), 1);
    std::unique_ptr<CRecordCopy> copy = server->CopyRecordOfKey(35, 0);
    ASSERT_NE(copy, nullptr);
    server->setInt(35, 2);
    ASSERT_TRUE(server->GetProps().SetDirtyBit(ENGINE_DIRTY_REMOTE_ADDED));
    server->setInt(36, 1);  // the same word
    server->setInt(4, 1);   // another word
    const DeviceEngineTable meanwhile = server->record();

    server->notices.clear();
    EXPECT_TRUE(copy->Restore());
    const DeviceEngineTable after = server->record();
    EXPECT_EQ(after.dwFlags1, meanwhile.dwFlags1 | ENGINE_FLAG1_BROADCAST_LOCAL);
    EXPECT_TRUE(after.dwFlags1 & ENGINE_DIRTY_REMOTE_ADDED) << "the mark stays";
    EXPECT_EQ(after.dwFlags, meanwhile.dwFlags);
    EXPECT_EQ(server->getInt(36), 1);
    ASSERT_EQ(server->notices.size(), 1u) << "the consoles hear of the one id that changed back";
    EXPECT_EQ(server->notices[0].oid, kData + "2.7.1.0");
    EXPECT_EQ(server->notices[0].integer, 1);
    // Saved as it is now, mark included.
    const userdata::Bytes file = userdata::readBytes(g_szUsrFile);
    EXPECT_EQ(userdata::wordAt(file, userdata::blockStart(file, ENGINE_PROPERTY_BLOCK_KEY) +
                                         offsetof(DeviceEngineTable, dwFlags1)),
              after.dwFlags1);

    // Nothing to put back: nothing is saved or announced.
    std::unique_ptr<CRecordCopy> unchanged = server->CopyRecordOfKey(25, 0);
    server->notices.clear();
    EXPECT_FALSE(saves([&] { EXPECT_TRUE(unchanged->Restore()); }));
    EXPECT_TRUE(server->notices.empty());
}

// A text replaced and dropped by the save that followed comes back under
// its old key, so the file is as it was; the texts the request stored are
// dropped by the restore's save.
TEST_F(PropertyTest, ATextDroppedByASaveComesBackUnderItsKey) {
    const std::string kept("kept\0text", 9);
    server->setText(8, kept);
    server->setInt(25, 2525);  // a save after the text was stored
    const uint32_t key = server->record().dwSMTPServerKey;
    const userdata::Bytes file = userdata::readBytes(g_szUsrFile);
    const uint32_t strings = server->GetDynamic().GetStringCount();

    std::unique_ptr<CRecordCopy> copy = server->CopyRecordOfKey(8, 0);
    ASSERT_NE(copy, nullptr);
    server->setText(8, "first.example");
    server->setText(8, "second.example");
    ASSERT_FALSE(server->GetDynamic().GetBytePtrByKey(key, nullptr, nullptr)) << "the save dropped it";

    server->notices.clear();
    EXPECT_TRUE(copy->Restore());
    EXPECT_EQ(server->record().dwSMTPServerKey, key);
    EXPECT_EQ(server->getText(8), kept);
    EXPECT_TRUE(userdata::readBytes(g_szUsrFile) == file);
    EXPECT_EQ(server->GetDynamic().GetStringCount(), strings);
    ASSERT_EQ(server->notices.size(), 1u);
    EXPECT_EQ(server->notices[0].oid, kData + "6.1.0");
    EXPECT_EQ(server->notices[0].text, kept);
}

// The power scheme's SET also switches broadcasting off: its copy puts
// both back, and the consoles hear of both ids.
TEST_F(PropertyTest, APowerSchemeCopyPutsBroadcastingBack) {
    ASSERT_EQ(server->getInt(21), 1);
    const DeviceEngineTable before = server->record();
    std::unique_ptr<CRecordCopy> copy = server->CopyRecordOfKey(5, 0);
    ASSERT_NE(copy, nullptr);
    server->setInt(5, 3);
    ASSERT_EQ(server->getInt(21), 2);

    server->notices.clear();
    EXPECT_TRUE(copy->Restore());
    EXPECT_EQ(server->record().dwFlags, before.dwFlags);
    EXPECT_EQ(server->getInt(21), 1);
    std::vector<std::string> oids;
    for (const Notice& notice : server->notices) {
        oids.push_back(notice.oid + "=" + std::to_string(notice.integer));
    }
    EXPECT_EQ(oids, (std::vector<std::string>{kData + "3.1.0=3", kData + "2.7.5.0=1"}));

    // A restore of the broadcast flag alone leaves the scheme as it is now.
    std::unique_ptr<CRecordCopy> broadcast = server->CopyRecordOfKey(21, 0);
    server->setInt(5, 3);
    EXPECT_TRUE(broadcast->Restore());
    EXPECT_EQ(server->getInt(21), 1);
    EXPECT_EQ((server->record().dwFlags & ENGINE_FLAG_POWER_SCHEME_MASK) >> ENGINE_FLAG_POWER_SCHEME_SHIFT, 3u);
}

// A restore that cannot be made answers false and leaves the record, the
// file and the agent's community as they are: a save that fails, an agent
// that refuses the old community.
TEST_F(PropertyTest, ARestoreThatFailsLeavesEverythingAsItIs) {
    userdata::FakeFacade* facade = facadeOf(*server);
    server->setText(17, "old");
    server->setText(8, "old.example");
    for (uint32_t id : {8u, 17u}) {
        SCOPED_TRACE(id);
        std::unique_ptr<CRecordCopy> copy = server->CopyRecordOfKey(id, 0);
        server->setText(id, "new");
        const DeviceEngineTable now = server->record();
        const userdata::Bytes file = userdata::readBytes(g_szUsrFile);
        const uint32_t strings = server->GetDynamic().GetStringCount();
        const std::string good = g_szUsrFile;
        setPath(g_szUsrFile, dir.file("missing/gwusrext.dat").c_str());
        EXPECT_FALSE(copy->Restore());
        setPath(g_szUsrFile, good.c_str());
        const DeviceEngineTable after = server->record();
        EXPECT_EQ(std::memcmp(&now, &after, sizeof(now)), 0);
        EXPECT_TRUE(userdata::readBytes(g_szUsrFile) == file);
        EXPECT_EQ(server->GetDynamic().GetStringCount(), strings) << "the text put back is taken out again";
        EXPECT_EQ(facade->communities.back(), id == 17 ? "new" : "old");

        if (id == 17) {
            facade->accept = 0;
            EXPECT_FALSE(copy->Restore());
            facade->accept = 1;
            EXPECT_EQ(server->getText(17), "new");
        }
        EXPECT_TRUE(copy->Restore()) << "once it can be made, it is";
        EXPECT_EQ(server->getText(id), id == 17 ? "old" : "old.example");
    }
    EXPECT_EQ(facade->communities.back(), "old");
}

}  // namespace
