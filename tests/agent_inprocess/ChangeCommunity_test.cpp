// The default communities and ChangeCommunity, against the running agent.
#include "agent/AccessControl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent_inprocess/AgentFixture.h"

namespace {

// The expected outcome only sets how patient sysNameAnswers is; the result is whether a GET of
// sysName was answered without error.
bool reads(const std::string& community, const char* version, bool expected) {
    return agenttest::sysNameAnswers(community, version, expected);
}

// Each community writes sysName to its own value ("gw-" plus the community), so one community's
// SET can be told from another's.
bool writes(const std::string& community, const char* version, bool expected) {
    return agenttest::sysNameAnswers(community, version, expected, "gw-" + community);
}

struct Expectation {
    std::string community;
    bool read;
    bool write;
};

// Every community is tried with both v1 and v2c, for reading and for writing, and the stage name
// labels each failure.
void expectAccess(const char* stage, const std::vector<Expectation>& expectations) {
    for (const Expectation& e : expectations) {
        for (const char* version : {"-v1", "-v2c"}) {
            EXPECT_EQ(reads(e.community, version, e.read), e.read) << stage << ": " << e.community << " " << version;
            EXPECT_EQ(writes(e.community, version, e.write), e.write) << stage << ": " << e.community << " " << version;
        }
    }
}

TEST(ChangeCommunity, ReplacesAndRestoresTheDefaults) {
    expectAccess("defaults", {{"wicket", true, false},
                              {"harborkey", true, true},
                              {"dockyard", true, true},
                              {"unknown", false, false}});

    // The length argument decides how much is taken: only the first 3 bytes of "abcdef" become the
    // community. While a custom community is set, the defaults and the full "abcdef" are refused.
    ASSERT_EQ(ChangeCommunity("abcdef", 3), 1);
    EXPECT_STREQ(currentCustomCommunity(), "abc");
    expectAccess("custom", {{"abc", true, true},
                            {"abcdef", false, false},
                            {"wicket", false, false},
                            {"harborkey", false, false},
                            {"dockyard", false, false}});

    // A second custom community replaces the first rather than adding to it, so "abc" stops
    // working.
    ASSERT_EQ(ChangeCommunity("second-one", 10), 1);
    expectAccess("second custom", {{"second-one", true, true}, {"abc", false, false}, {"harborkey", false, false}});

    // 128 bytes or more, or a NUL byte anywhere (one first would open the
    // agent to the empty community): refused, nothing changes.
    const std::string tooLong(128, 'x');
    EXPECT_EQ(ChangeCommunity(tooLong.c_str(), 128), 0);
    EXPECT_EQ(ChangeCommunity("\0abc", 4), 0);
    EXPECT_EQ(ChangeCommunity("ab\0c", 4), 0);
    EXPECT_STREQ(currentCustomCommunity(), "second-one");
    // The empty community and "ab" stay refused, showing that the refused inputs with a NUL byte
    // opened nothing.
    expectAccess("refused", {{"second-one", true, true}, {"", false, false}, {"ab", false, false}});

    // A community longer than a VACM security name still works.
    const std::string longest(127, 'y');
    ASSERT_EQ(ChangeCommunity(longest.c_str(), 127), 1);
    expectAccess("longest", {{longest, true, true}, {"second-one", false, false}});

    // An empty community of length 0 restores the three defaults, and currentCustomCommunity then
    // reports the empty string.
    ASSERT_EQ(ChangeCommunity("", 0), 1);
    EXPECT_STREQ(currentCustomCommunity(), "");
    expectAccess("restored", {{"wicket", true, false},
                              {"harborkey", true, true},
                              {"dockyard", true, true},
                              {longest, false, false}});
}

}  // namespace
