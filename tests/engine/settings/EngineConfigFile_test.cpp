// Rewriting the engine configuration file on a manager's request
// (zwEngineWriteConfig): the sections the engine writes, in their order,
// the fresh [ConfigFileVersion], and a later start reading it back.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/SandboxedDaemon.h"
#include "support/SnmpTools.h"
#include "support/WaitUntil.h"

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
    ASSERT_EQ(daemon.snmpset({"-v2c", "-c", "harborkey"}, {kWriteConfig, "i", "1"}).status, 0);
    std::string text;
    gwtest::waitUntil(
        [&] {
            text = configText(daemon);
            return text.find("SourceName=installer") == std::string::npos &&
                   text.find("[ConfigFileVersion]") != std::string::npos;
        },
        gwtest::kPatience, std::chrono::milliseconds(100));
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

    // The rewritten file starts the engine again, with its managers.
    ASSERT_EQ(daemon.stop(), 0) << daemon.diagnostics();
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    const CommandResult walk = daemon.snmpwalk({"-v2c", "-c", "wicket"}, {".1.3.6.1.4.1.32473.14.2.2.1.3"});
    EXPECT_NE(walk.out.find("10.1.1.1"), std::string::npos) << walk.out << walk.err;
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}

}  // namespace
