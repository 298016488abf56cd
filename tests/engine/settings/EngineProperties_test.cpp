// The engine's settings end to end: SETs and GETs of the engine data group
// (1.3.6.1.4.1.32473.10.1) with Net-SNMP's tools against gwsda in its
// sandbox, kept in the user data file across restarts, seeded from the
// engine configuration file and the user template, and safe against a
// daemon killed while it saves and against a full disk.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/settings/UserDataFixture.h"
#include "support/SandboxedDaemon.h"
#include "support/SnmpTools.h"
#include "support/WaitUntil.h"

namespace {

using gwtest::CommandResult;
using gwtest::DaemonOptions;
using gwtest::SandboxedDaemon;
using gwtest::VarBind;

const std::string kGroup = "1.3.6.1.4.1.32473.10.1.";
const std::vector<std::string> kReader = {"-v2c", "-c", "wicket"};
const std::vector<std::string> kWriter = {"-v2c", "-c", "harborkey"};
const std::string kDataDir = "/var/zelvoware/gridwarden/data/";
const std::string kUserFile = kDataDir + "gwusrext.dat";
const std::string kConfigFile = "/var/zelvoware/gridwarden/gwconfig.ini";

// The value the tools print for an object below the group, or a text
// saying why there is none.
std::string valueAt(SandboxedDaemon& daemon, const std::string& oid,
                    const std::vector<std::string>& options = kReader) {
    const CommandResult result = daemon.snmpget(options, {"." + oid});
    const std::vector<VarBind> vbs = gwtest::parseVarBinds(result.out);
    return vbs.size() == 1 && vbs[0].oid == oid ? vbs[0].value : "(no answer) " + result.out + result.err;
}

std::string valueOf(SandboxedDaemon& daemon, const std::string& suffix,
                    const std::vector<std::string>& options = kReader) {
    return valueAt(daemon, kGroup + suffix, options);
}

bool setValue(SandboxedDaemon& daemon, const std::string& suffix, const std::string& type, const std::string& value,
              const std::vector<std::string>& options = kWriter) {
    const CommandResult result = daemon.snmpset(options, {"." + kGroup + suffix, type, value});
    EXPECT_EQ(result.status, 0) << suffix << " = " << value << "\n" << result.out << result.err;
    return result.status == 0;
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// The inode of the user file: every save replaces the file.
std::string userFileIdentity(SandboxedDaemon& daemon) {
    return daemon.exec({"stat", "-c", "%i %Y", kUserFile}).out;
}

struct Setting {
    const char* name;
    std::string suffix;
    std::string type;
    std::string value;
    std::string answer;
};

const std::vector<Setting> kSettings = {
    {"zwEngineSMTPServer", "6.1.0", "s", "mail.example", quoted("mail.example")},
    {"zwEngineSMTPFrom", "6.2.0", "s", "gw@example", quoted("gw@example")},
    {"zwEngineSMTPPort", "6.3.0", "i", "2525", "2525"},
    {"zwEngineSMTPAuth", "6.4.0", "i", "1", "1"},
    {"zwEngineSMTPLogin", "6.5.0", "s", "admin", quoted("admin")},
    {"zwEngineModemPort", "7.1.0", "s", "/dev/ttyS1", quoted("/dev/ttyS1")},
    {"zwEngineEnableBroadcast", "2.7.5.0", "i", "2", "2"},
    {"zwEngineEnableBroadcastNet", "2.7.2.0", "i", "1", "1"},
    {"zwEngineBroadcastIPAddr", "2.7.4.0", "s", "10.0.0.255", quoted("10.0.0.255")},
    {"zwEngineShutdownReq", "2.5.0", "i", "1", "1"},
    {"zwEngineHomeShutdownType", "3.2.1.0", "i", "3", "3"},
    {"zwEngineAutoDiscoverEnable", "5.1.0", "i", "1", "1"},
    {"zwEngineAutoDiscoverAtStartup", "5.4.0", "i", "2", "2"},
    {"zwEngineIpAutoDiscoverNetworkIp", "11.1.0", "s", "10.0.0.0", quoted("10.0.0.0")},
    {"zwEngineIpAutoDiscoverNumCommunities", "11.2.0", "i", "2", "2"},
    {"zwEngineRemoteLoopbackDelay", "13.3.0", "i", "9", "9"},
    {"zwEngineRemoteThreadCount", "13.4.0", "i", "7", "7"},
};

TEST(EngineProperties, SettingsSurviveARestart) {
    SandboxedDaemon daemon;
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    // The end of start-up checks the stored engine address; the address
    // set below is for the next start to find.
    ASSERT_TRUE(daemon.waitForLog("Event: Gridwarden Agent started", 30000)) << daemon.log();
    for (const Setting& s : kSettings) {
        EXPECT_NE(valueOf(daemon, s.suffix), s.answer) << s.name << " already has the value under test";
        setValue(daemon, s.suffix, s.type, s.value);
        EXPECT_EQ(valueOf(daemon, s.suffix), s.answer) << s.name;
    }
    // The power scheme switched broadcasting off; here it is off already.
    setValue(daemon, "3.1.0", "i", "3");
    // zwEngineLastLocalIpAddress is the engine's record of its own address
    // (the sandbox has only the loopback interface): a manager's SET is
    // answered with success and changes nothing, now or after a restart.
    EXPECT_EQ(valueOf(daemon, "2.19.0"), "127.0.0.1");
    setValue(daemon, "2.19.0", "a", "10.9.8.7");
    EXPECT_EQ(valueOf(daemon, "2.19.0"), "127.0.0.1");
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();

    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    for (const Setting& s : kSettings) {
        EXPECT_EQ(valueOf(daemon, s.suffix), s.answer) << s.name << " after the restart";
    }
    EXPECT_EQ(valueOf(daemon, "3.1.0"), "3");
    ASSERT_TRUE(daemon.waitForLog("Event: Gridwarden Agent started", 30000)) << daemon.log();
    EXPECT_EQ(valueOf(daemon, "2.19.0"), "127.0.0.1");
    EXPECT_EQ(daemon.stop(), 0);
    EXPECT_EQ(daemon.log().find("IP Address has changed since last run!"), std::string::npos) << daemon.log();
    EXPECT_EQ(daemon.log().find("[ERROR]"), std::string::npos) << daemon.log();
}

// Yes/no objects answer 1 or 2 and take only those values.
TEST(EngineProperties, YesNoObjectsTakeOnlyOneAndTwo) {
    SandboxedDaemon daemon;
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    for (const char* suffix : {"2.7.1.0", "2.7.3.0", "2.8.0", "2.11.0", "5.4.0", "6.4.0"}) {
        struct Step {
            const char* value;
            const char* answer;
        };
        for (const Step& step : {Step{"1", "1"}, Step{"5", "1"}, Step{"0", "1"}, Step{"2", "2"}, Step{"-1", "2"},
                                 Step{"3", "2"}, Step{"1", "1"}}) {
            setValue(daemon, suffix, "i", step.value);
            EXPECT_EQ(valueOf(daemon, suffix), step.answer) << suffix << " after " << step.value;
        }
    }
}

// Objects whose SET changes nothing: the agent refuses a SET of those it
// registers read-only; those it registers writable accept the SET, which
// the engine (or, for the engine's last local address, the agent itself)
// ignores without saving.
TEST(EngineProperties, ReadOnlySettingsIgnoreSets) {
    SandboxedDaemon daemon;
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    const CommandResult refused = daemon.snmpset(kWriter, {"." + kGroup + "2.17.0", "i", "5"});
    EXPECT_NE(refused.err.find("notWritable"), std::string::npos) << refused.out << refused.err;

    struct Ignored {
        std::string suffix;
        std::string type;
        std::string value;
    };
    const std::vector<Ignored> ignored = {
        {"2.12.0", "i", "5"},       // zwEngineAutoUpdateTrapMinutes
        {"13.2.0", "i", "999"},     // zwEngineRemoteTrapPort
        {"12.1.0", "s", "contact"},  // zwEngineMassConfigRefContact
        {"12.8.0", "i", "4"},       // zwEngineMassConfigTrap
        {"13.7.0", "i", "1"},       // zwEngineRemoteAllowReconfiguration
        {"13.9.0", "s", "x:1"},     // zwEngineRemoteTrapIpAndPort
        {"5.3.1.0", "i", "3"},      // zwEngineAddDeviceProtocol
        {"2.19.0", "a", "10.9.8.7"},  // zwEngineLastLocalIpAddress
    };
    // Let start-up settle its own saves of the user file: they run on the
    // engine's system queue, so a configuration-file write queued after
    // them ends after them.
    ASSERT_TRUE(daemon.waitForLog("Event: Gridwarden Agent started", 30000));
    ASSERT_EQ(daemon.snmpset(kWriter, {"." + kGroup + "2.14.0", "i", "1"}).status, 0);  // zwEngineWriteConfig
    ASSERT_TRUE(gwtest::waitUntil(
        [&] { return daemon.exec({"cat", kConfigFile}).out.find("[ConfigFileVersion]") != std::string::npos; },
        gwtest::kPatience, std::chrono::milliseconds(100)));
    const std::string before = userFileIdentity(daemon);
    ASSERT_FALSE(before.empty());
    for (const Ignored& i : ignored) {
        const std::string answer = valueOf(daemon, i.suffix);
        setValue(daemon, i.suffix, i.type, i.value);
        EXPECT_EQ(valueOf(daemon, i.suffix), answer) << i.suffix;
    }
    EXPECT_EQ(userFileIdentity(daemon), before) << "an ignored SET does not save";
}

// A configuration file seeds the settings of a user data file that has
// none; once stored they are the file's.
TEST(EngineProperties, GwEngineSectionSeedsTheSettings) {
    DaemonOptions options;
    options.files = {{kConfigFile,
                      "[GW_Engine]\n"
                      "EnableBroadcast=0\n"
                      "SMTPServer=seed.example\n"
                      "SMTPPort=2626\n"
                      "ShutdownRequired=all\n"
                      "RemoteThreadCount=3\n"
                      "DisableAutoDiscoveryAtStartup=0\n"
                      "EnableShutdownTimer=1\n"}};
    SandboxedDaemon daemon(options);
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    struct Seeded {
        const char* suffix;
        std::string answer;
    };
    const std::vector<Seeded> seeded = {{"2.7.5.0", "2"}, {"6.1.0", quoted("seed.example")}, {"6.3.0", "2626"},
                                        {"2.5.0", "2"},   {"13.4.0", "3"},  {"5.4.0", "2"},   {"2.8.0", "1"}};
    for (const Seeded& s : seeded) {
        EXPECT_EQ(valueOf(daemon, s.suffix), s.answer) << s.suffix;
    }
    EXPECT_EQ(daemon.stop(), 0);

    ASSERT_TRUE(daemon.putFile(kConfigFile, "[GW_Engine]\nSMTPPort=1\nSMTPServer=other.example\n"));
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    EXPECT_EQ(valueOf(daemon, "6.3.0"), "2626");
    EXPECT_EQ(valueOf(daemon, "6.1.0"), quoted("seed.example"));
}

// Without a user data file the user template is copied and loaded.
TEST(EngineProperties, UserTemplateSeedsAMissingUserFile) {
    SandboxedDaemon daemon;
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    setValue(daemon, "6.1.0", "s", "template.example");
    EXPECT_EQ(daemon.stop(), 0);
    ASSERT_EQ(daemon.sh("mv " + kUserFile + " " + kDataDir + "gwusrtpl.dat").status, 0);

    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    EXPECT_EQ(valueOf(daemon, "6.1.0"), quoted("template.example"));
    setValue(daemon, "6.1.0", "s", "changed.example");
    EXPECT_EQ(daemon.sh("test -f " + kUserFile).status, 0);
    EXPECT_NE(daemon.sandboxFile(kDataDir + "gwusrtpl.dat").find("template.example"), std::string::npos);
}

// Polls sysUpTime.0 with a community until the agent answers.
bool answersTo(SandboxedDaemon& daemon, const std::string& community, int timeoutMs = 30000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        if (daemon.snmpget({"-v2c", "-c", community, "-t", "0.5", "-r", "0"}, {".1.3.6.1.2.1.1.3.0"}).status == 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

// The community: the agent takes it at once, it is stored, and it is the
// agent's again after a restart.
TEST(EngineProperties, CommunityIsStoredAndAppliedAtStart) {
    DaemonOptions options;
    options.waitForSnmp = false;
    SandboxedDaemon daemon(options);
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    ASSERT_TRUE(answersTo(daemon, "harborkey"));
    setValue(daemon, "2.15.0", "s", "newsecret");
    const std::vector<std::string> secret = {"-v2c", "-c", "newsecret"};
    EXPECT_EQ(valueOf(daemon, "2.15.0", secret), quoted("newsecret"));
    EXPECT_FALSE(answersTo(daemon, "harborkey", 1000));

    EXPECT_EQ(daemon.stop(), 0);

    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    EXPECT_TRUE(answersTo(daemon, "newsecret"));
    EXPECT_FALSE(answersTo(daemon, "harborkey", 1000));
    EXPECT_EQ(valueOf(daemon, "2.15.0", secret), quoted("newsecret"));
}

// A property record cut short in the user data file (its sizes fixed up)
// keeps what it holds: the custom community set before still answers after
// a restart, and the default write community still does not.
TEST(EngineProperties, ShortPropertyRecordKeepsItsCommunity) {
    DaemonOptions options;
    options.waitForSnmp = false;
    SandboxedDaemon daemon(options);
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    ASSERT_TRUE(answersTo(daemon, "harborkey"));
    // zwEngineEventLogMaxSize, the record's last word, which the cut drops.
    const std::string eventLogMaxSize = "1.3.6.1.4.1.32473.10.4.2.1.0";
    EXPECT_EQ(daemon.snmpset(kWriter, {"." + eventLogMaxSize, "i", "500"}).status, 0);
    EXPECT_EQ(valueAt(daemon, eventLogMaxSize), "500");
    setValue(daemon, "2.15.0", "s", "lighthouse7");
    EXPECT_EQ(daemon.stop(), 0);

    const std::string stored = daemon.sandboxFile(kUserFile);
    const userdata::Bytes file(stored.begin(), stored.end());
    ASSERT_EQ(userdata::blockOf(file, 0xA2000000u).size(), 172u);
    const userdata::Bytes cut = userdata::withRecordBlockCut(file, 0xA2000000u, 168);
    ASSERT_EQ(cut.size(), file.size() - 4);
    ASSERT_EQ(userdata::blockOf(cut, 0xA2000000u).size(), 168u);
    ASSERT_TRUE(daemon.putFile(kUserFile, std::string(cut.begin(), cut.end())));

    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    EXPECT_TRUE(answersTo(daemon, "lighthouse7"));
    EXPECT_FALSE(answersTo(daemon, "harborkey", 1000));
    EXPECT_EQ(valueOf(daemon, "2.15.0", {"-v2c", "-c", "lighthouse7"}), quoted("lighthouse7"));
    // The word the record lacked took the default of a new record.
    EXPECT_EQ(valueAt(daemon, eventLogMaxSize, {"-v2c", "-c", "lighthouse7"}), "1000");
    EXPECT_EQ(daemon.stop(), 0);
    EXPECT_EQ(daemon.log().find("is corrupt"), std::string::npos) << daemon.log();
    const std::string saved = daemon.sandboxFile(kUserFile);
    EXPECT_EQ(userdata::blockOf(userdata::Bytes(saved.begin(), saved.end()), 0xA2000000u).size(), 172u)
        << "saved in the current layout";
}

// gwsda killed while managers change its settings: after a restart every
// setting holds its old or its new value and the file loads.
TEST(EngineProperties, KillDuringSetsLeavesOldOrNewValues) {
    SandboxedDaemon daemon;
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    struct Pair {
        std::string suffix;
        std::string type;
        std::string oldValue;
        std::string newValue;
        std::string oldAnswer;
        std::string newAnswer;
    };
    const std::vector<Pair> pairs = {
        {"6.1.0", "s", "old.example", "new.example", quoted("old.example"), quoted("new.example")},
        {"6.3.0", "i", "1111", "2222", "1111", "2222"},
        {"2.7.1.0", "i", "2", "1", "2", "1"},
        {"13.4.0", "i", "11", "22", "11", "22"},
        {"11.3.0", "s", "old,communities", "new,communities", quoted("old,communities"), quoted("new,communities")},
    };
    for (const Pair& p : pairs) {
        setValue(daemon, p.suffix, p.type, p.oldValue);
    }
    const std::string agent = daemon.agentAddress();
    std::string oldArgs, newArgs;
    for (const Pair& p : pairs) {
        oldArgs += " ." + kGroup + p.suffix + " " + p.type + " '" + p.oldValue + "'";
        newArgs += " ." + kGroup + p.suffix + " " + p.type + " '" + p.newValue + "'";
    }
    for (int round = 0; round < 3; ++round) {
        const std::string set = "snmpset -v2c -c harborkey -t 1 -r 0 " + agent;
        auto burst = daemon.spawn({"/bin/sh", "-c",
                                   "while :; do " + set + newArgs + " >/dev/null 2>&1; " + set + oldArgs +
                                       " >/dev/null 2>&1; done"});
        ASSERT_TRUE(burst);
        std::this_thread::sleep_for(std::chrono::milliseconds(700 + 300 * round));
        EXPECT_EQ(daemon.stop(SIGKILL), 128 + SIGKILL);
        burst.reset();

        ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
        for (const Pair& p : pairs) {
            const std::string answer = valueOf(daemon, p.suffix);
            EXPECT_TRUE(answer == p.oldAnswer || answer == p.newAnswer) << "round " << round << ": " << p.suffix
                                                                        << " = " << answer;
        }
        EXPECT_EQ(daemon.log().find("corrupt"), std::string::npos) << daemon.log();
        EXPECT_EQ(daemon.log().find("[ERROR]"), std::string::npos) << daemon.log();
    }
    // Still saving: a value set now is there after a clean restart.
    setValue(daemon, "6.1.0", "s", "final.example");
    EXPECT_EQ(daemon.stop(), 0);
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    EXPECT_EQ(valueOf(daemon, "6.1.0"), quoted("final.example"));
}

// SETs the engine refuses answer an error and change nothing, now or after
// a restart: a community the agent cannot hold (one of 128 bytes or more,
// one with a NUL byte, which would open the agent to the empty community),
// and any SET whose save does not fit on the disk (of the user data file or
// the console file), which leaves the previous file whole and the previous
// value answered.
TEST(EngineProperties, RefusedSetsChangeNothingNowOrAfterARestart) {
    SandboxedDaemon daemon;
    ASSERT_TRUE(daemon.openSandbox()) << daemon.diagnostics();
    const CommandResult mounted =
        daemon.exec({"mount", "-t", "tmpfs", "-o", "size=256k,mode=0755", "tmpfs", kDataDir});
    ASSERT_EQ(mounted.status, 0) << mounted.err;
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    ASSERT_TRUE(daemon.waitForLog("Event: Gridwarden Agent started", 30000)) << daemon.log();
    setValue(daemon, "6.1.0", "s", "kept.example");
    setValue(daemon, "6.3.0", "i", "111");

    struct Refused {
        const char* name;
        std::string oid;
        std::string type;
        std::string value;
        bool fullDisk;
        std::string error;
        std::string answer;  // before, after the refusal and after the restart
        std::string file = kUserFile;
    };
    // The console's event-log record limit: its file is the console file.
    const std::string consoleLimit = "1.3.6.1.4.1.32473.11.2.2.3.2.0";
    const std::vector<Refused> cases = {
        {"community beginning with NUL", kGroup + "2.15.0", "x", "00616263", false, "wrongValue", "\"\""},
        {"community with a NUL inside", kGroup + "2.15.0", "x", "61620063", false, "wrongValue", "\"\""},
        {"community of 128 bytes", kGroup + "2.15.0", "s", std::string(128, 'c'), false, "wrongLength", "\"\""},
        {"number onto a full disk", kGroup + "6.3.0", "i", "222", true, "commitFailed", "111"},
        {"text onto a full disk", kGroup + "6.1.0", "s", "lost.example", true, "commitFailed",
         quoted("kept.example")},
        {"community onto a full disk", kGroup + "2.15.0", "s", "lostsecret", true, "commitFailed", "\"\""},
        {"console setting onto a full disk", consoleLimit, "i", "200", true, "commitFailed", "50",
         kDataDir + "gwcnsext.dat"},
    };
    const std::string filler = kDataDir + "filler";
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(valueAt(daemon, c.oid), c.answer);
        const std::string before = daemon.sandboxFile(c.file);
        if (c.fullDisk) {
            daemon.sh("dd if=/dev/zero of=" + filler + " bs=1k 2>/dev/null; true");
            const std::string usage = daemon.sh("df " + kDataDir).out;
            ASSERT_NE(usage.find("100%"), std::string::npos) << usage;
        }
        const CommandResult set = daemon.snmpset(kWriter, {"." + c.oid, c.type, c.value});
        EXPECT_NE(set.status, 0) << set.out;
        EXPECT_NE(set.err.find(c.error), std::string::npos) << set.out << set.err;
        if (c.fullDisk) {
            EXPECT_EQ(daemon.sh("ls -a " + kDataDir).out.find(".tmp"), std::string::npos)
                << daemon.sh("ls -a " + kDataDir).out;
            ASSERT_EQ(daemon.sh("rm " + filler).status, 0);
        }
        EXPECT_EQ(valueAt(daemon, c.oid), c.answer);
        EXPECT_EQ(daemon.sandboxFile(c.file), before);
        // The agent still answers its default communities, and only those.
        for (const char* community : {"wicket", "harborkey", "dockyard"}) {
            EXPECT_TRUE(answersTo(daemon, community, 30000)) << community;
        }
        EXPECT_FALSE(answersTo(daemon, "", 1000)) << "the empty community";
    }
    EXPECT_TRUE(daemon.log().find("[CUserExtension::Update] Failed to save user extension file") != std::string::npos)
        << daemon.log();

    EXPECT_EQ(daemon.stop(), 0);
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    for (const Refused& c : cases) {
        EXPECT_EQ(valueAt(daemon, c.oid), c.answer) << c.name << " after the restart";
    }
    EXPECT_TRUE(answersTo(daemon, "harborkey"));
    EXPECT_FALSE(answersTo(daemon, "", 1000)) << "the empty community after the restart";
    // Writing works again once the disk has room.
    setValue(daemon, "6.3.0", "i", "333");
    EXPECT_EQ(valueOf(daemon, "6.3.0"), "333");
}

// A start that finds a dirty mark in the user data file restores the
// remote data and device files from their backups and clears the mark; the
// user data file is never restored: the setting answered after its backup
// stays.
TEST(EngineProperties, DirtyMarkAtStartRestoresTheBackups) {
    SandboxedDaemon daemon;
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    setValue(daemon, "6.1.0", "s", "consistent.example");
    EXPECT_EQ(daemon.stop(), 0);
    ASSERT_EQ(daemon.sh("cp " + kUserFile + " " + kDataDir + "gwusrext.bak").status, 0);
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    setValue(daemon, "6.1.0", "s", "interrupted.example");
    EXPECT_EQ(daemon.stop(), 0);
    // Mark the record (block table entry 0 is the engine properties; its
    // offset counts from byte 28; dwFlags1 is word 15 of the record, the
    // marks its top byte).
    const std::string mark =
        "off=$(od -An -tu4 -j36 -N4 " + kUserFile + " | tr -d ' '); "
        "printf '\\020' | dd of=" + kUserFile + " bs=1 seek=$((28 + off + 63)) conv=notrunc 2>/dev/null";
    ASSERT_EQ(daemon.sh(mark).status, 0);

    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    EXPECT_EQ(valueOf(daemon, "6.1.0"), quoted("interrupted.example"));
    EXPECT_EQ(valueOf(daemon, "2.17.0"), "0") << "no mark left";
    EXPECT_NE(daemon.log().find("[WARNING] [CServer::InitializeUserData] An interrupted change"), std::string::npos)
        << daemon.log();
    EXPECT_EQ(daemon.stop(), 0);
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    EXPECT_EQ(valueOf(daemon, "2.17.0"), "0");
    EXPECT_EQ(valueOf(daemon, "6.1.0"), quoted("interrupted.example"));
}

// Once the user data file exists, the engine address the agent binds to is
// the one stored there, when the engine found it to be its own.
TEST(EngineProperties, EngineAddressFromTheUserFile) {
    auto listening = [](SandboxedDaemon& daemon) {
        return daemon.exec({"ss", "-Hlun", "sport", "=", ":3664"}).out;
    };
    DaemonOptions options;
    options.files = {{kConfigFile, "[GW_Engine]\nEngineIPAddress=10.77.0.1\n"}};
    options.waitForSnmp = false;
    SandboxedDaemon daemon(options);
    ASSERT_TRUE(daemon.openSandbox());
    ASSERT_EQ(daemon.exec({"ip", "addr", "add", "10.77.0.1/24", "dev", "lo"}).status, 0);
    const std::string pinned = "10.77.0.1:3664";

    // First run: from the configuration file; the new record stores it.
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    EXPECT_NE(listening(daemon).find(pinned), std::string::npos) << listening(daemon);
    ASSERT_TRUE(daemon.waitForLog("Event: Gridwarden Agent started", 30000));
    EXPECT_EQ(daemon.stop(), 0);

    // Second run: from the user file, whatever the configuration says.
    ASSERT_TRUE(daemon.putFile(kConfigFile, "[GW_Engine]\nSMTPPort=25\n"));
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    EXPECT_NE(listening(daemon).find(pinned), std::string::npos) << listening(daemon);
    ASSERT_TRUE(daemon.waitUntilAnswering(10000, pinned));
    ASSERT_TRUE(daemon.waitForLog("Event: Gridwarden Agent started", 30000));
    // A manager's SET of zwEngineLastLocalIpAddress is answered with
    // success but stores nothing...
    const CommandResult set = daemon.snmpset(kWriter, {"." + kGroup + "2.19.0", "a", "127.0.0.1"}, pinned);
    EXPECT_EQ(set.status, 0) << set.err;
    const CommandResult after = daemon.snmpget(kReader, {"." + kGroup + "2.19.0"}, pinned);
    EXPECT_NE(after.out.find("IpAddress: 10.77.0.1"), std::string::npos) << after.out << after.err;
    EXPECT_EQ(daemon.stop(), 0);

    // ...so it cannot pin the next start to another address.
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    EXPECT_NE(listening(daemon).find(pinned), std::string::npos) << listening(daemon);
    EXPECT_EQ(daemon.stop(), 0);
}

// A user data file whose stored address was not the engine's pins nothing,
// and the configuration file is not consulted once the file exists.
TEST(EngineProperties, UserFileWithoutAPinnedAddress) {
    DaemonOptions options;
    options.waitForSnmp = false;
    SandboxedDaemon daemon(options);
    ASSERT_TRUE(daemon.openSandbox());
    ASSERT_EQ(daemon.exec({"ip", "addr", "add", "10.77.0.1/24", "dev", "lo"}).status, 0);
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    ASSERT_TRUE(daemon.waitForLog("Event: Gridwarden Agent started", 30000));
    EXPECT_EQ(daemon.stop(), 0);
    ASSERT_TRUE(daemon.putFile(kConfigFile, "[GW_Engine]\nEngineIPAddress=10.77.0.1\n"));
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    const std::string sockets = daemon.exec({"ss", "-Hlun", "sport", "=", ":3664"}).out;
    EXPECT_NE(sockets.find("0.0.0.0:3664"), std::string::npos) << sockets;
}

}  // namespace
