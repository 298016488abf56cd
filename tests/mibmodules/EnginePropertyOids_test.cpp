// The engine announces a changed setting with the OID of the MIB object
// that carries it; its own table must agree with the agent's objects.
#include "engine/settings/EnginePropertyOids.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mibmodules/EngineDataGroup.h"

namespace {

// Each property id the engine announces must map through buildEnginePropertyOid to the dotted OID
// of the matching MIB object, and a SET of that object triggers the announcement.
TEST(EnginePropertyOids, MatchTheObjectsOfTheMib) {
    struct Case {
        uint32_t id;
        std::string oid;
    };
    // The log objects are spelled out under this prefix: data-log settings sit under .1 and
    // event-log settings under .2, each ending in the scalar instance .0.
    const std::string log = "1.3.6.1.4.1.32473.10.4";
    const std::vector<Case> cases = {
        {2, oid_zwsEngineAutoDiscoverEnable},
        {4, oid_zwsEngineShutdownReq},
        {5, oid_zwsEnginePowerSchemeType},
        {7, oid_zwsEngineHibernateEnable},
        {8, oid_zwsEngineSMTPServer},
        {9, oid_zwsEngineSMTPFrom},
        {14, log + ".2.1.0"},  // zwEngineEventLogMaxSize
        {16, oid_zwsEngineModemPort},
        {18, oid_zwsEngineHomeShutdownType},
        {21, oid_zwsEngineEnableBroadcast},
        {25, oid_zwsEngineSMTPPort},
        {32, oid_zwsEngineSMTPAuth},
        {33, oid_zwsEngineSMTPLogin},
        {34, oid_zwsEngineSMTPPasswd},
        {35, oid_zwsEngineEnableBroadcastLoc},
        {36, oid_zwsEngineEnableBroadcastNet},
        {37, oid_zwsEngineEnableBroadcastIPLoc},
        {38, oid_zwsEngineBroadcastIPAddr},
        {39, oid_zwsEngineEnableShutdownTimer},
        {40, oid_zwsEngineAutoDiscoverAtStartup},
        {43, log + ".1.2.0"},  // zwEngineDataLogInterval
        {44, log + ".1.3.0"},  // zwEngineDataLogDuration
        {45, log + ".1.4.0"},  // zwEngineDataLogTextFile
        {46, log + ".1.5.0"},  // zwEngineDataLogAppend
        {47, log + ".2.2.0"},  // zwEngineEventLogTextFile
        {48, log + ".2.3.0"},  // zwEngineEventLogAppend
        {49, oid_zwsEngineWriteExtValues},
        {51, oid_zwsEngineIpAutoDiscoverNetworkIp},
        {52, oid_zwsEngineIpAutoDiscoverNumCommunities},
        {53, oid_zwsEngineIpAutoDiscoverCommStr},
        {54, oid_zwsEngineForceIpAutoDiscover},
        {55, oid_zwsEngineCancelIpAutoDiscover},
    };
    // The loop only looks up the listed ids, so this count check is what catches a table entry
    // that no case covers.
    EXPECT_EQ(cases.size(), sizeof(ENGINE_PROPERTY_OIDS) / sizeof(ENGINE_PROPERTY_OIDS[0]));
    for (const Case& c : cases) {
        uint32_t oid[ENGINE_PROPERTY_OID_MAX];
        // The return value is the number of arcs written into oid, and the loop joins exactly that
        // many; a return of 0 leaves an empty string, which cannot match a case.
        const unsigned int length = buildEnginePropertyOid(c.id, oid);
        std::string dotted;
        for (unsigned int i = 0; i < length; ++i) {
            // Only arcs after the first get a leading dot, so arcs 1, 3, 6 become "1.3.6".
            dotted += (i > 0 ? "." : "") + std::to_string(oid[i]);
        }
        EXPECT_EQ(dotted, c.oid) << "id " << c.id;
    }
    uint32_t oid[ENGINE_PROPERTY_OID_MAX];
    // Id 17 has no case, and a return of 0 means no OID is built, so a change to it goes
    // unannounced.
    EXPECT_EQ(buildEnginePropertyOid(17, oid), 0u) << "the community is not announced";
}

}  // namespace
