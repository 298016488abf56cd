// The standard UPS MIB (1.3.6.1.2.1.33) end to end with Net-SNMP's tools:
// the supported scalars in OID order with their syntax, the tables that
// hold no rows, the engine's values, and every object read-only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/SandboxedDaemon.h"
#include "support/SnmpTools.h"

namespace {

using gwtest::CommandResult;
using gwtest::SandboxedDaemon;
using gwtest::VarBind;

// Every expected OID is this root, then ".1.", then a scalar's suffix.
const std::string kUps = "1.3.6.1.2.1.33";
// Walks read with this community; the SETs below write with "harborkey".
const std::vector<std::string> kReader = {"-v2c", "-c", "wicket"};

struct Scalar {
    const char* suffix;  // below 1.3.6.1.2.1.33.1
    const char* syntax;
};

// The scalars are listed in lexicographic OID order, the order both walkers return. The walk must
// yield exactly these 21 bindings, so any table row or extra object fails the size check before
// the per-entry checks run.
const std::vector<Scalar> kScalars = {
    {"1.1.0", "STRING"},   {"1.2.0", "STRING"},   {"1.3.0", "STRING"},  {"1.4.0", "STRING"},
    {"1.5.0", "STRING"},   {"1.6.0", "STRING"},   {"2.1.0", "INTEGER"}, {"2.2.0", "INTEGER"},
    {"2.3.0", "INTEGER"},  {"2.4.0", "INTEGER"},  {"2.5.0", "INTEGER"}, {"2.6.0", "INTEGER"},
    {"2.7.0", "INTEGER"},  {"3.1.0", "INTEGER"},  {"3.2.0", "INTEGER"}, {"4.1.0", "INTEGER"},
    {"4.2.0", "INTEGER"},  {"4.3.0", "INTEGER"},  {"5.1.0", "INTEGER"}, {"5.2.0", "INTEGER"},
    {"6.1.0", "Gauge32"},
};

// The tools print an empty OCTET STRING as "" without its type.
std::string syntaxOf(const VarBind& vb) { return vb.type.empty() && vb.value == "\"\"" ? "STRING" : vb.type; }

TEST(UpsMib, ServesTheSupportedObjectsReadOnly) {
    SandboxedDaemon daemon;
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    // snmpwalk steps with GETNEXT and snmpbulkwalk with GETBULK, so the ordering and the end of
    // the subtree are checked for both request types.
    for (const auto& walker : {"snmpwalk", "snmpbulkwalk"}) {
        const CommandResult walk = std::string(walker) == "snmpwalk" ? daemon.snmpwalk(kReader, {"." + kUps})
                                                                    : daemon.snmpbulkwalk(kReader, {"." + kUps});
        ASSERT_EQ(walk.status, 0) << walker << "\n" << walk.err;
        const std::vector<VarBind> vbs = gwtest::parseVarBinds(walk.out);
        ASSERT_EQ(vbs.size(), kScalars.size()) << walker << ": no table rows\n" << walk.out;
        for (size_t i = 0; i < kScalars.size(); ++i) {
            EXPECT_EQ(vbs[i].oid, kUps + ".1." + kScalars[i].suffix) << walker;
            EXPECT_EQ(syntaxOf(vbs[i]), kScalars[i].syntax) << walker << " " << vbs[i].oid;
        }
        // These indexes follow kScalars: 3 is suffix 1.4.0, 5 is 1.6.0 (an empty string), and 20
        // is the Gauge32 at 6.1.0, which reads 0.
        EXPECT_EQ(vbs[3].value, "\"12.04.0053\"") << "upsIdentAgentSoftwareVersion";
        EXPECT_EQ(vbs[5].value, "\"\"") << "upsIdentAttachedDevices";
        EXPECT_EQ(vbs[20].value, "0") << "upsAlarmsPresent";
    }
    // The scalar at 2.1.0 is an INTEGER, so the SET carries a value of the right syntax and can
    // fail only on access.
    const CommandResult set = daemon.snmpset({"-v2c", "-c", "harborkey"}, {"." + kUps + ".1.2.1.0", "i", "2"});
    EXPECT_NE(set.status, 0);
    EXPECT_NE(set.err.find("notWritable"), std::string::npos) << set.err;
    // The target is a cell under the table at 1.6.2 (column 1, row 1) in a table that holds no
    // rows, and the test expects notWritable rather than a creation error.
    const CommandResult cell = daemon.snmpset({"-v2c", "-c", "harborkey"}, {"." + kUps + ".1.6.2.1.2.1", "s", "x"});
    EXPECT_NE(cell.err.find("notWritable"), std::string::npos) << cell.err;
}

}  // namespace
