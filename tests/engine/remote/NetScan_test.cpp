// The address, community and port lists of network discovery, as a table
// of cases; nothing here sends a request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/remote/NetDiscoveryProgress.h"
#include "engine/remote/NetScan.h"
#include "foundation/IpHelpers.h"

namespace {

TEST(NetScan, AddressListsExpandAsWritten) {
    struct Case {
        const char* list;
        // A count of 0 marks a refused list: one bad element, a reversed range, a .0 or .255 host,
        // or an empty list refuses the whole text.
        size_t count;  // 0: the list is refused
        std::vector<std::string> some;
    };
    const std::vector<Case> cases = {
        {"192.168.1.", 254, {"192.168.1.1", "192.168.1.254"}},
        {"10.0.0.20-30", 11, {"10.0.0.20", "10.0.0.25", "10.0.0.30"}},
        {"10.0.0.30-20", 0, {}},
        {"10.0.0.0", 0, {}},
        {"10.0.0.255", 0, {}},
        {"10.0.0.7", 1, {"10.0.0.7"}},
        {"10.0.0.7,10.0.0.7,10.0.0.8", 2, {"10.0.0.7", "10.0.0.8"}},
        {"10.0.0.1-254", 254, {"10.0.0.1", "10.0.0.254"}},
        {"10.0.0.0-5,10.0.0.3-255,10.0.0.1-2-3", 0, {}},
        {"10.0.0,10.0.0.1.2,x.y.z.1,300.1.1.1", 0, {}},
        {"10.0.0.5-6,172.16.4.9", 3, {"10.0.0.5", "10.0.0.6", "172.16.4.9"}},
        {",,", 0, {}},
        {"", 0, {}},
        // This engine's own address is never scanned.
        {"10.1.2.3,10.1.2.4", 1, {"10.1.2.4"}},
        {"10.1.2.3", 0, {}},
    };
    const uint32_t own = IpStr2Long("10.1.2.3");
    for (const Case& c : cases) {
        CNetScan scan;
        const BOOL parsed = scan.parseScanAddresses(c.list, own);
        // parseScanAddresses reports success exactly when at least one address was kept; a list
        // naming only this engine's own address is therefore refused.
        EXPECT_EQ(parsed != 0, c.count != 0) << c.list;
        EXPECT_EQ(scan.addresses().size(), c.count) << c.list;
        for (const std::string& address : c.some) {
            EXPECT_EQ(scan.addresses().count(address), 1u) << c.list << " " << address;
        }
        EXPECT_EQ(scan.addresses().count("10.1.2.3"), 0u) << c.list;
        if (!parsed) {
            // Refusal is reported through the shared progress singleton, whose status stays
            // NETDISCOVERY_NETWORKERROR after a refused list.
            EXPECT_EQ(NetDiscoveryProgress::instance()->GetStatus(), NETDISCOVERY_NETWORKERROR) << c.list;
        }
    }
}

TEST(NetScan, CommunitiesPortsAndWorkInTextOrder) {
    CNetScan scan;
    EXPECT_FALSE(scan.parseCommunityStrings(""));
    EXPECT_EQ(NetDiscoveryProgress::instance()->GetStatus(), NETDISCOVERY_COMMUNITYERROR);
    EXPECT_FALSE(scan.parseCommunityStrings(",,"));
    // Empty entries between commas are skipped; a text with nothing but empty entries is refused
    // like an empty one.
    ASSERT_TRUE(scan.parseCommunityStrings("wicket,,dockyard"));
    EXPECT_EQ(scan.communities(), (std::vector<std::string>{"wicket", "dockyard"}));
    ASSERT_TRUE(scan.parseGetPorts());
    EXPECT_EQ(scan.ports(), (std::vector<uint32_t>{3664, 161}));

    ASSERT_TRUE(scan.parseScanAddresses("10.0.0.9-11", 0));
    std::string address;
    std::vector<std::string> taken;
    while (scan.getWork(address)) {
        taken.push_back(address);
    }
    EXPECT_EQ(taken, (std::vector<std::string>{"10.0.0.10", "10.0.0.11", "10.0.0.9"}));
    EXPECT_FALSE(scan.hasWork());
}

TEST(NetScan, ProgressCountersNeverPassTheirLimits) {
    NetDiscoveryProgress* progress = NetDiscoveryProgress::instance();
    // Start(2) sets the count to 2; the third IncrementScanned is capped there, and
    // IncrementQueued cannot pass countFound, so it stays 0 before any find and rises only to 1
    // after one find.
    progress->Start(2);
    for (int i = 0; i < 3; ++i) {
        progress->IncrementScanned();
        progress->IncrementQueued();  // never beyond the finds
    }
    progress->IncrementFound("10.0.0.1", "wicket", 3664);
    progress->IncrementQueued();
    progress->IncrementQueued();
    const NetDiscoveryProgress::Counters counters = progress->GetCounters();
    EXPECT_EQ(counters.status, NETDISCOVERY_STARTED);
    EXPECT_EQ(counters.count, 2u);
    EXPECT_EQ(counters.countScanned, 2u);
    EXPECT_EQ(counters.countFound, 1u);
    EXPECT_EQ(counters.countQueued, 1u);
    EXPECT_EQ(counters.countAdded, 0u);
}

}  // namespace
