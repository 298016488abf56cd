// Network discovery end to end: a manager sets the network and community
// lists and asks for a scan; the engine probes every address on both
// ports (3664 and 161) and reports progress and finds to its consoles
// (notification 1007); a list that cannot be used ends the scan with its
// status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/SandboxedDaemon.h"
#include "support/ScriptedPeer.h"
#include "support/SnmpTools.h"
#include "support/TrapCatcher.h"

namespace {

using gwtest::SandboxedDaemon;

const std::string kDiscover = ".1.3.6.1.4.1.32473.10.1.11";
const std::string kZw = ".1.3.6.1.4.1.32473";
const std::vector<std::string> kWriter = {"-v2c", "-c", "harborkey"};

std::string engineObjects(const std::string& version) {
    return kZw + ".10.1.2.2.0 integer 3\n" + kZw + ".10.1.2.3.0 string " + version + "\n" + kZw +
           ".10.1.3.1.0 integer 1\n" + kZw + ".10.1.2.6.0 string 00:16:3e:00:00:02\n";
}

TEST(NetworkDiscovery, ReportsTheEnginesItCanMirror) {
    SandboxedDaemon daemon;
    ASSERT_TRUE(daemon.openSandbox()) << daemon.diagnostics();
    gwtest::TrapCatcher traps(daemon.namespacePid(), 3700, "format2 %b: %v\\n\n");
    ASSERT_TRUE(traps.start()) << traps.output();
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    // Port 161 of 127.0.0.2 is an engine to mirror, of 127.0.0.3 one too
    // old; port 3664 of every loopback address is the daemon itself, whose
    // power scheme (3, home) rules it out.
    gwtest::ScriptedPeer current;
    gwtest::ScriptedPeer old;
    ASSERT_TRUE(current.start(daemon, "127.0.0.2", "161", engineObjects("12.04.0053"))) << current.dump();
    ASSERT_TRUE(old.start(daemon, "127.0.0.3", "161", engineObjects("12.04.0039"))) << old.dump();
    ASSERT_EQ(daemon.snmpset({"-v2c", "-c", "harborkey", "--clientaddr=127.0.0.9"},
                             {".1.3.6.1.4.1.32473.11.4.0", "i", "3700"})
                  .status,
              0);

    // Without a community list the scan ends at once with status 7.
    ASSERT_EQ(daemon.snmpset(kWriter, {kDiscover + ".1.0", "s", "127.0.0.2-3"}).status, 0);
    ASSERT_EQ(daemon.snmpset(kWriter, {kDiscover + ".4.0", "i", "1"}).status, 0);
    ASSERT_TRUE(traps.waitFor(kDiscover + ".6.0 = INTEGER: 7", 30000)) << traps.output() << daemon.log();

    ASSERT_EQ(daemon.snmpset(kWriter, {kDiscover + ".3.0", "s", "nobody,wicket"}).status, 0);
    ASSERT_EQ(daemon.snmpset(kWriter, {kDiscover + ".4.0", "i", "1"}).status, 0);
    ASSERT_TRUE(traps.waitFor(kDiscover + ".12.0 = STRING: \"127.0.0.2\"", 30000)) << traps.output() << daemon.log();
    ASSERT_TRUE(traps.waitFor(kDiscover + ".6.0 = INTEGER: 4", 30000)) << traps.output() << daemon.log();
    const std::string out = traps.output();
    EXPECT_NE(out.find(kDiscover + ".13.0 = STRING: \"wicket\""), std::string::npos) << out;
    EXPECT_NE(out.find(kDiscover + ".14.0 = INTEGER: 161"), std::string::npos) << out;
    EXPECT_EQ(out.find("\"127.0.0.3\""), std::string::npos) << "an engine too old is no find\n" << out;
    // Completed: two addresses, both scanned, one find.
    const size_t completed = out.rfind(kDiscover + ".6.0 = INTEGER: 4");
    EXPECT_NE(out.find(kDiscover + ".7.0 = INTEGER: 2", completed), std::string::npos) << out.substr(completed);
    EXPECT_NE(out.find(kDiscover + ".8.0 = INTEGER: 2", completed), std::string::npos) << out.substr(completed);
    EXPECT_NE(out.find(kDiscover + ".9.0 = INTEGER: 1", completed), std::string::npos) << out.substr(completed);
    EXPECT_NE(daemon.log().find("Autodiscovery found device at 127.0.0.2: community string='wicket', port='161', "
                                "MAC address='00:16:3e:00:00:02'"),
              std::string::npos)
        << daemon.log();
    EXPECT_TRUE(daemon.running());
}

}  // namespace
