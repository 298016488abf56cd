// Rewriting the engine configuration file on a manager's request
// (zwEngineWriteConfig): the sections the engine writes, in their order,
// the fresh [ConfigFileVersion], and a later start reading it back; texts
// holding line breaks and '#' read back as one value each.
#include "engine/settings/EngineConfigFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/devices/RemoteDeviceFixture.h"
#include "engine/remote/RemoteAgent.h"
#include "foundation/IniFile.h"
#include "support/SandboxedDaemon.h"
#include "support/SnmpTools.h"

namespace {

using gwtest::CommandResult;
using gwtest::SandboxedDaemon;

const std::string kConfigFile = "/var/zelvoware/gridwarden/gwconfig.ini";
const std::string kWriteConfig = ".1.3.6.1.4.1.32473.10.1.2.14.0";

std::string configText(SandboxedDaemon& daemon) { return daemon.exec({"cat", kConfigFile}).out; }

TEST(EngineConfigFile, RewrittenWholeOnRequest) {
    gwtest::DaemonOptions options;
    options.files = {{kConfigFile,
                      "; written by an administrator\n"
                      "[IPAddresses]\n"
                      "IP=10.1.1.1,Console One,162,public\n"
                      "[ConfigFileVersion]\n"
                      "SourceTimeStamp=Mon, 1 Jan 2024 00:00:00 GMT\n"
                      "SourceName=installer\n"}};
    SandboxedDaemon daemon(options);
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    const CommandResult rewrite = daemon.snmpset({"-v2c", "-c", "harborkey"}, {kWriteConfig, "i", "1"});
    ASSERT_EQ(rewrite.status, 0) << rewrite.out << rewrite.err;
    // Rewritten before the answer.
    const std::string text = configText(daemon);
    EXPECT_EQ(text.find("SourceName=installer"), std::string::npos) << text;
    // The engine's own sections in order; the administrator's comment is not
    // kept (the file is the engine's own from now on).
    const size_t engine = text.find("[GW_Engine]\n");
    const size_t managers = text.find("[IPAddresses]\nIP=10.1.1.1,Console One,162,public\n");
    const size_t version = text.find("[ConfigFileVersion]\nSourceTimeStamp=");
    ASSERT_NE(engine, std::string::npos) << text;
    ASSERT_NE(managers, std::string::npos) << text;
    ASSERT_NE(version, std::string::npos) << text;
    EXPECT_LT(engine, managers);
    EXPECT_LT(managers, version);
    EXPECT_EQ(text.find("; written by an administrator"), std::string::npos);
    EXPECT_NE(text.find(" GMT\nSourceName="), std::string::npos) << text;
    EXPECT_EQ(daemon.exec({"test", "-e", kConfigFile + ".tmp"}).status, 1) << "no temporary file is left";

    // A rewrite that cannot replace the file answers commitFailed: here a
    // directory stands in its place, and stays.
    ASSERT_EQ(daemon.sh("mv " + kConfigFile + " " + kConfigFile + ".kept && mkdir " + kConfigFile).status, 0);
    const CommandResult refused = daemon.snmpset({"-v2c", "-c", "harborkey"}, {kWriteConfig, "i", "1"});
    EXPECT_NE(refused.status, 0) << refused.out;
    EXPECT_NE(refused.err.find("commitFailed"), std::string::npos) << refused.out << refused.err;
    EXPECT_EQ(daemon.exec({"test", "-d", kConfigFile}).status, 0);
    EXPECT_NE(daemon.log().find("Cannot rewrite the engine configuration file"), std::string::npos);
    ASSERT_EQ(daemon.sh("rmdir " + kConfigFile + " && mv " + kConfigFile + ".kept " + kConfigFile).status, 0);

    // The rewritten file starts the engine again, with its managers.
    ASSERT_EQ(daemon.stop(), 0) << daemon.diagnostics();
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    const CommandResult walk = daemon.snmpwalk({"-v2c", "-c", "wicket"}, {".1.3.6.1.4.1.32473.14.2.2.1.3"});
    EXPECT_NE(walk.out.find("10.1.1.1"), std::string::npos) << walk.out << walk.err;
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}

// ------------------------------------------------------------ values

using Section = std::pair<std::string, std::vector<std::pair<std::string, std::string>>>;

// Every section of an INI file in file order, with its key lines as the
// engine's reader hands them out; a section line met again ends the list
// with that line and no keys (the reader would only find the first again).
std::vector<Section> readSections(const std::string& path) {
    std::vector<Section> sections;
    CIniFile ini;
    if (!ini.Open(path.c_str(), std::ios::in)) {
        return sections;
    }
    std::ifstream in(path);
    std::string first;
    while (std::getline(in, first) && (first.empty() || first[0] != '[')) {
    }
    std::string header = first;
    while (!header.empty() && ini.SeekSection(header.c_str())) {
        for (const Section& seen : sections) {
            if (seen.first == header) {
                sections.push_back({header, {}});
                return sections;
            }
        }
        Section section{header, {}};
        while (ini.ReadNextLine()) {
            section.second.emplace_back(ini.GetKey(), ini.GetToken());
        }
        sections.push_back(section);
        header = ini.GetNextSection();
    }
    return sections;
}

class EngineConfigFileValues : public remotetest::RemoteDeviceTest {
protected:
    void TearDown() override {
        server.GetRemote().Destroy();
        remotetest::RemoteDeviceTest::TearDown();
    }
};

// Texts set by managers and peers may hold line breaks and '#': in the
// rewritten file each reads back as its one key, with a space for each line
// break and '_' for each '#', and no key or section more. Each replacement
// is logged with its key.
TEST_F(EngineConfigFileValues, LineBreaksAndHashesReadBackAsOneValue) {
    // The events the peer reports for its device.
    events = {"On Battery #1", "Overload\nShutdownDelay=0", "Battery\r\nLow"};
    ASSERT_EQ(server.InitializeUserData(), 1);
    start();
    addEngine(1, 1);
    CDeviceEntryRemote* mirrored = device(1, 1);
    ASSERT_NE(mirrored, nullptr);
    const uint32_t index = mirrored->GetSnmpIndex();
    // Shutdown and script actions on the second event, with its scripts.
    devices().SnmpSetLongDeviceData(index, 0x30002, 7, REMOTE_EVENT_ACTION_SHUTDOWN | REMOTE_EVENT_ACTION_SCRIPT);
    const std::string onSet = "/usr/bin/logger \"UPS #2\" # on\n[GW_Engine]";
    const std::string onClear = "/opt/clear.sh\r\nSMTPPort=1";
    devices().SnmpSetDeviceData(index, 0x30002, 8, KEYED_OCTET_STRING, onSet.data(), static_cast<uint32_t>(onSet.size()));
    devices().SnmpSetDeviceData(index, 0x30002, 9, KEYED_OCTET_STRING, onClear.data(),
                                static_cast<uint32_t>(onClear.size()));

    // Engine settings.
    server.setText(8, "mail#1.example\nSMTPPort=1");
    server.setText(33, "ops\r\n[GW_Remote]");
    server.setText(34, "pa#ss");

    // An SNMP manager.
    const uint32_t row = server.SnmpAddRow(0x00070000u) - SNMP_IP_BLOCK_KEY;
    auto cell = [row](uint32_t column) { return SNMP_IP_BLOCK_KEY | column << 8 | row; };
    server.setInt(cell(2), 1);
    server.setAddress(cell(3), userdata::ip(10, 1, 1, 1));
    server.setText(cell(4), "desk #2,\nIP=10.6.6.6");
    server.setInt(cell(6), 162);
    server.setText(cell(5), "c#1\r\n");

    // A remote engine whose community holds both.
    CRemoteAgent& remote = server.GetRemote();
    CRemoteAgentTable& table = remote.GetTable();
    ASSERT_TRUE(table.ReadFileBlock(g_szRmtFile, REMOTE_TABLE_BLOCK_KEY));
    remote.SetUpdateBlocked(0);
    RemoteAgentEntry record{};
    record.header.dwSize = REMOTE_RECORD_SIZE;
    {
        ScopedLock<Mutex> guard(table.GetLock());
        const std::string community = "pub#lic\nSNMPPort=9";
        record.dwServerKey = table.StoreText("127.0.0.21", 10);
        record.dwCommunityKey = table.StoreText(community.data(), community.size());
        record.dwMacAddress = table.StoreText("00:11:22:33:44:01", 17);
        record.dwPort = 1161;
        record.dwTrapPort = 3665;
        const uint32_t key = table.Add(&record.header, DATA_KEY_NEXT, nullptr);
        ASSERT_TRUE(table.CopyRecord(key, &record));
    }
    ASSERT_TRUE(remote.Add(&record, 0));

    const size_t from = sink.count();
    const std::string path = dir.file("rewritten.ini");
    userdata::writeText(path, EngineConfigFileText(server));
    const std::vector<Section> sections = readSections(path);

    std::vector<std::string> headers;
    for (const Section& section : sections) {
        headers.push_back(section.first);
    }
    ASSERT_EQ(headers, (std::vector<std::string>{"[GW_Remote]", "[RemoteEvent]", "[GW_Engine]", "[IPAddresses]",
                                                  "[ConfigFileVersion]"}));
    using Keys = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(sections[0].second, (Keys{{"Server", "127.0.0.21"},
                                        {"SNMPMacAddress", "00:11:22:33:44:01"},
                                        {"SNMPVersion", "1"},
                                        {"SNMPCommunity", "pub_lic SNMPPort=9"},
                                        {"SNMPPort", "1161"},
                                        {"SNMPTrapPort", "3665"}}));
    EXPECT_EQ(sections[1].second, (Keys{{"ShutdownEvents", "Overload ShutdownDelay=0,"},
                                        {"ShutdownDelay", "15"},
                                        {"EnableExecuteCommand", "true"},
                                        {"ExecuteCommandOnSet", "/usr/bin/logger \"UPS _2\" _ on [GW_Engine]"},
                                        {"ExecuteCommandDelay", "0"},
                                        {"ExecuteCommandOnClear", "/opt/clear.sh  SMTPPort=1"}}));
    // [GW_Engine]: every key once, the texts replaced.
    const std::vector<std::string> engineKeys = {
        "DataLogAppend", "DataLogDuration", "DataLogInterval", "DataLogTextFile", "EnableAutoDiscovery",
        "DisableAutoDiscoveryAtStartup", "EnableBroadcast", "EnableHibernation", "EnableLocalBroadcast",
        "EnableNetworkBroadcast", "EnableShutdownTimer", "EventLogAppend", "EventLogTextFile",
        "AutoUpdateTrapMinutes", "RemoteLoopbackDelay", "RemoteThreadCount", "RemoteTrapPort", "ShutdownRequired",
        "SMTPAuthenticationRequired", "SMTPLogin", "SMTPPassword", "SMTPPort", "SMTPServer", "WriteExtendedValues"};
    std::vector<std::string> written;
    for (const auto& key : sections[2].second) {
        written.push_back(key.first);
        if (key.first == "SMTPServer") {
            EXPECT_EQ(key.second, "mail_1.example SMTPPort=1");
        } else if (key.first == "SMTPLogin") {
            EXPECT_EQ(key.second, "ops  [GW_Remote]");
        } else if (key.first == "SMTPPassword") {
            EXPECT_EQ(key.second, "pa_ss");
        } else if (key.first == "SMTPPort") {
            EXPECT_EQ(key.second, "25");
        }
    }
    EXPECT_EQ(written, engineKeys);
    EXPECT_EQ(sections[3].second, (Keys{{"IP", "10.1.1.1,desk _2; IP=10.6.6.6,162,c_1"}}));
    ASSERT_EQ(sections[4].second.size(), 2u);
    EXPECT_EQ(sections[4].second[0].first, "SourceTimeStamp");
    EXPECT_EQ(sections[4].second[1].first, "SourceName");

    for (const char* key : {"SNMPCommunity", "ShutdownEvents", "ExecuteCommandOnSet", "ExecuteCommandOnClear",
                            "SMTPServer", "SMTPLogin", "SMTPPassword", "IP"}) {
        EXPECT_TRUE(loggedContaining(APPLOG_WARNING, std::string("The value of ") + key + " in", from)) << key;
    }
    EXPECT_FALSE(loggedContaining(APPLOG_WARNING, "The value of Server in", from));
}

}  // namespace
