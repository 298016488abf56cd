// The UPS group of the private MIB (1.3.6.1.4.1.32473.100.1) end to end:
// its scalars in OID order with their syntax and access, its tables empty
// while no device is there, and the load-current conversion.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mibmodules/UpsGroup.h"
#include "support/SandboxedDaemon.h"
#include "support/SnmpTools.h"

namespace {

using gwtest::CommandResult;
using gwtest::SandboxedDaemon;
using gwtest::VarBind;

const std::string kGroup = "1.3.6.1.4.1.32473.100.1";

struct Scalar {
    const char* suffix;
    const char* syntax;
    bool writable;
};

const std::vector<Scalar> kScalars = {
    {"1.1.0", "INTEGER", false},  {"1.2.0", "STRING", false},    {"1.3.0", "INTEGER", false},
    {"2.1.0", "INTEGER", false},  {"2.2.0", "INTEGER", false},   {"6.1.0", "Gauge32", false},
    {"6.100.0", "INTEGER", false}, {"6.101.0", "INTEGER", false}, {"6.102.0", "INTEGER", false},
    {"6.103.0", "INTEGER", false}, {"7.1.0", "STRING", false},    {"7.2.0", "STRING", false},
    {"8.1.0", "INTEGER", false},  {"8.2.0", "INTEGER", false},   {"8.3.1.0", "INTEGER", true},
    {"8.3.2.0", "INTEGER", true}, {"8.3.3.0", "INTEGER", true},  {"8.3.4.0", "INTEGER", true},
    {"8.3.5.0", "INTEGER", true}, {"9.1.0", "STRING", true},     {"10.1.0", "INTEGER", false},
    {"11.1.0", "INTEGER", false},
};

std::string syntaxOf(const VarBind& vb) { return vb.type.empty() && vb.value == "\"\"" ? "STRING" : vb.type; }

TEST(UpsGroup, ScalarsInOrderAndEmptyTablesWithoutDevices) {
    SandboxedDaemon daemon;
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    const CommandResult walk = daemon.snmpbulkwalk({"-v2c", "-c", "wicket"}, {"." + kGroup});
    ASSERT_EQ(walk.status, 0) << walk.err;
    const std::vector<VarBind> vbs = gwtest::parseVarBinds(walk.out);
    ASSERT_EQ(vbs.size(), kScalars.size()) << walk.out;
    for (size_t i = 0; i < kScalars.size(); ++i) {
        EXPECT_EQ(vbs[i].oid, kGroup + "." + kScalars[i].suffix);
        EXPECT_EQ(syntaxOf(vbs[i]), kScalars[i].syntax) << vbs[i].oid;
    }
    EXPECT_EQ(vbs[0].value, "0") << "zwUpsIdentChecksum";
    // A writable object takes a value of its syntax (no device: nothing
    // changes); a read-only one refuses it.
    for (const Scalar& scalar : kScalars) {
        const std::string oid = "." + kGroup + "." + scalar.suffix;
        const bool text = std::string(scalar.syntax) == "STRING";
        const CommandResult set = daemon.snmpset({"-v2c", "-c", "harborkey"},
                                                 {oid, text ? "s" : "i", text ? "x" : "1"});
        if (std::string(scalar.syntax) == "Gauge32") {
            EXPECT_NE(set.status, 0) << oid;
            continue;
        }
        EXPECT_EQ(set.status == 0, scalar.writable) << oid << "\n" << set.out << set.err;
        if (!scalar.writable) {
            EXPECT_NE(set.err.find("notWritable"), std::string::npos) << oid << "\n" << set.err;
        }
    }
}

// A peer's text of a load's current, in tenths of an INTEGER32: a value
// that is not finite or does not fit reads 0.
TEST(UpsGroup, LoadCurrentIsServedInTenths) {
    struct Case {
        const char* text;
        int32_t tenths;
    };
    const std::vector<Case> cases = {
        {"2.57", 25},           {"-0.05", 0},         {"-1.26", -12},       {"12", 120},
        {"abc", 0},             {"", 0},              {"3.9x", 39},         {"nan", 0},
        {"-nan", 0},            {"inf", 0},           {"-inf", 0},          {"1e300", 0},
        {"-1e30", 0},           {"214748364.75", INT32_MAX}, {"214748364.8", 0}, {"-214748364.85", INT32_MIN},
        {"-214748364.9", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LoadCurrentTenths(c.text), c.tenths) << c.text;
    }
}

// The key of a load's current or power: its row byte holds a base plus the
// load, so loads past the byte's range have no key (they read 0) rather
// than a key of another object.
TEST(UpsGroup, LoadMeasureKeysStayInTheirRowByte) {
    struct Case {
        uint32_t load;
        bool current;
        uint32_t key;
    };
    const std::vector<Case> cases = {
        {1, true, 0x85060020},   {224, true, 0x850600FF},  {225, true, 0},  {0x10001, true, 0},
        {1, false, 0x85060060},  {160, false, 0x850600FF}, {161, false, 0}, {0xFFFFFFFF, false, 0},
        {0, true, 0},            {0, false, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LoadMeasureKey(c.load, c.current), c.key) << c.load << (c.current ? " current" : " power");
    }
}

}  // namespace
