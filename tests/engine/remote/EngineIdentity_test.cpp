// The engines' identity: MAC texts, the rule that no two engines share an
// address or a MAC address, and the pairing of stored records a start uses
// to compare the remote data file with its backup.
#include "engine/remote/EngineIdentity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

using EngineIdentity::Stored;

const char* const kMac = "00:11:22:53:01:0a";

struct MacCase {
    const char* text;
    bool sameAsMac;  // the same MAC address as kMac
};

// A MAC text is six groups of one or two hexadecimal digits, one separator
// between them, nothing after: anything that merely begins like one is no
// MAC address (the old prefix match moved an engine for each of these).
TEST(EngineIdentity, AMacTextIsSixGroupsAndNothingMore) {
    const MacCase cases[] = {
        {"00:11:22:53:01:0a", true},
        {"00:11:22:53:01:0A", true},
        {"0:11:22:53:1:a", true},  // one-digit groups, as stored rows may hold
        {"00-11-22-53-01-0a", true},
        {"00:11:22:53:01:0a1", false},
        {"00:11:22:53:01:0ax", false},
        {"00:11:22:53:01:0a junk", false},
        {"00:11:22:53:01:0a:ff", false},
        {"00:11:22:53:01:", false},
        {"00:11:22:53:01", false},
        {"00::11:22:53:01:0a", false},
        {"00 11 22 53 01 0a", false},
        {"001:1:22:53:01:0a", false},
        {"", false},
        {"00:11:22:53:01:0b", false},
    };
    for (const MacCase& c : cases) {
        EXPECT_EQ(EngineIdentity::SameMac(kMac, c.text), c.sameAsMac) << c.text;
        EXPECT_EQ(EngineIdentity::SameMac(c.text, kMac), c.sameAsMac) << c.text;
    }
    EXPECT_FALSE(EngineIdentity::SameMac("junk", "junk"));
    EXPECT_FALSE(EngineIdentity::SameMac(nullptr, kMac));
    EngineIdentity::MacBytes bytes{};
    ASSERT_TRUE(EngineIdentity::ParseMac("0:1a:2:3c:4d:ff", &bytes));
    EXPECT_EQ(bytes, (EngineIdentity::MacBytes{0x00, 0x1a, 0x02, 0x3c, 0x4d, 0xff}));
}

struct ClashCase {
    const char* name;
    Stored candidate;
    Stored other;
    bool replacing;
    bool clash;
};

TEST(EngineIdentity, NoTwoEnginesShareAnAddressOrAMac) {
    const char* a = "00:11:22:33:44:01";
    const char* b = "00:11:22:33:44:02";
    const ClashCase cases[] = {
        {"other address and MAC", {"127.0.0.2", a, false}, {"127.0.0.3", b, false}, false, false},
        {"one address", {"127.0.0.3", a, false}, {"127.0.0.3", b, false}, false, true},
        {"one address, no MACs", {"127.0.0.3", "", false}, {"127.0.0.3", "", false}, false, true},
        {"one MAC", {"127.0.0.2", a, false}, {"127.0.0.3", "0:11:22:33:44:1", false}, false, true},
        {"one address, the other leaving", {"127.0.0.3", b, false}, {"127.0.0.3", a, true}, false, true},
        {"one MAC, the other leaving", {"127.0.0.4", a, false}, {"127.0.0.3", a, true}, true, true},
        {"replacing a leaving one", {"127.0.0.3", b, false}, {"127.0.0.3", a, true}, true, false},
        {"replacing one that stays", {"127.0.0.3", b, false}, {"127.0.0.3", a, false}, true, true},
        {"replacing without a MAC", {"127.0.0.3", "", false}, {"127.0.0.3", a, true}, true, true},
        {"replacing by a text that is no MAC", {"127.0.0.3", "junk", false}, {"127.0.0.3", a, true}, true, true},
        {"no address, no MAC", {"", "", false}, {"", "", false}, false, false},
        {"texts that are no MAC", {"127.0.0.2", "junk", false}, {"127.0.0.3", "junk", false}, false, false},
    };
    for (const ClashCase& c : cases) {
        EXPECT_EQ(EngineIdentity::Clash(c.candidate, c.other, c.replacing), c.clash) << c.name;
    }
    const std::vector<Stored> others = {{"127.0.0.2", a, false}, {"127.0.0.3", b, false}};
    EXPECT_EQ(EngineIdentity::FirstClash(others, {"127.0.0.3", "", false}, false), 1);
    EXPECT_EQ(EngineIdentity::FirstClash(others, {"127.0.0.4", a, false}, false), 0);
    EXPECT_EQ(EngineIdentity::FirstClash(others, {"127.0.0.4", "", false}, false), -1);
}

struct PairCase {
    const char* name;
    std::vector<Stored> before;
    std::vector<Stored> now;
    std::vector<int> nowOf;
};

// What a start compares: by MAC address first, then by address among the
// records left unpaired, each record paired once. An engine that moved is
// one engine; an engine dropped and another added at its address are two;
// a row without a MAC address at the address an engine left is not that
// engine; two records at one address or with one MAC address pair in row
// order, and never give up the pairing of the others.
TEST(EngineIdentity, AStartPairsStoredEnginesByMacThenAddress) {
    const char* a = "00:11:22:33:44:01";
    const char* b = "00:11:22:33:44:02";
    const PairCase cases[] = {
        {"unchanged", {{"127.0.0.2", a}, {"127.0.0.3", b}}, {{"127.0.0.2", a}, {"127.0.0.3", b}}, {0, 1}},
        {"moved, by MAC", {{"127.0.0.2", a}, {"127.0.0.3", b}}, {{"127.0.0.4", a}}, {0, -1}},
        {"another engine at the address", {{"127.0.0.3", a}}, {{"127.0.0.3", b}}, {-1}},
        {"a MAC learnt meanwhile", {{"127.0.0.3", ""}}, {{"127.0.0.3", b}}, {0}},
        {"a MAC lost meanwhile", {{"127.0.0.3", b}}, {{"127.0.0.3", ""}}, {0}},
        {"no MACs, by address", {{"127.0.0.2", ""}, {"127.0.0.3", ""}}, {{"127.0.0.3", ""}}, {-1, 0}},
        {"moved, and a row without a MAC at its old address",
         {{"127.0.0.2", a}},
         {{"127.0.0.5", a}, {"127.0.0.2", ""}},
         {0}},
        {"a row without a MAC at its old address before the moved one",
         {{"127.0.0.2", a}},
         {{"127.0.0.2", ""}, {"127.0.0.5", a}},
         {1}},
        {"moved, and another engine at its old address",
         {{"127.0.0.2", a}},
         {{"127.0.0.2", b}, {"127.0.0.5", a}},
         {1}},
        {"replacement under way", {{"127.0.0.3", a}}, {{"127.0.0.3", a}, {"127.0.0.3", b}}, {0}},
        {"two at one address without MACs",
         {{"127.0.0.3", ""}, {"127.0.0.3", ""}},
         {{"127.0.0.3", ""}},
         {0, -1}},
        {"two with one MAC", {{"127.0.0.3", a}}, {{"127.0.0.3", a}, {"127.0.0.4", a}}, {0}},
        {"two with one MAC before, one moved",
         {{"127.0.0.3", a}, {"127.0.0.4", a}, {"127.0.0.6", b}},
         {{"127.0.0.5", a}, {"127.0.0.6", b}},
         {0, -1, 1}},
        {"records without an address", {{"", a}}, {{"", a}}, {-1}},
    };
    for (const PairCase& c : cases) {
        std::vector<int> nowOf;
        std::vector<int> beforeOf;
        EngineIdentity::Pair(c.before, c.now, &nowOf, &beforeOf);
        EXPECT_EQ(nowOf, c.nowOf) << c.name;
        ASSERT_EQ(beforeOf.size(), c.now.size()) << c.name;
        for (size_t j = 0; j < beforeOf.size(); ++j) {
            const int i = beforeOf[j];
            EXPECT_TRUE(i < 0 ? std::find(nowOf.begin(), nowOf.end(), static_cast<int>(j)) == nowOf.end()
                              : nowOf[static_cast<size_t>(i)] == static_cast<int>(j))
                << c.name << ": record " << j << " of now";
        }
    }
}

using Follow = std::map<std::string, std::string>;

struct FollowCase {
    const char* name;
    std::vector<Stored> before;
    std::vector<Stored> now;
    Follow devicesWrittenBefore;
    Follow devicesWrittenWithTheFile;
};

// Where the stored devices go when a start finishes an interrupted change:
// they follow their engine through the pairing. Written before the change,
// the device file names the backup's addresses; written with the remote
// data file, the file's own. A new engine (another MAC address) at the
// address of one that went never takes the old one's devices.
TEST(EngineIdentity, StoredDevicesFollowTheirEngine) {
    const char* a = "00:11:22:33:44:01";
    const char* b = "00:11:22:33:44:02";
    const char* d = "00:11:22:33:44:04";
    const FollowCase cases[] = {
        {"unchanged", {{"127.0.0.2", a}}, {{"127.0.0.2", a}}, {{"127.0.0.2", "127.0.0.2"}},
         {{"127.0.0.2", "127.0.0.2"}}},
        {"removed", {{"127.0.0.2", a}, {"127.0.0.3", b}}, {{"127.0.0.2", a}},
         {{"127.0.0.2", "127.0.0.2"}, {"127.0.0.3", ""}}, {{"127.0.0.2", "127.0.0.2"}, {"127.0.0.3", ""}}},
        {"moved by a claim", {{"127.0.0.2", a}}, {{"127.0.0.5", a}}, {{"127.0.0.2", "127.0.0.5"}},
         {{"127.0.0.5", "127.0.0.5"}, {"127.0.0.2", "127.0.0.5"}}},
        {"moved, a row without a MAC at its old address",
         {{"127.0.0.2", a}},
         {{"127.0.0.5", a}, {"127.0.0.2", ""}},
         {{"127.0.0.2", "127.0.0.5"}},
         {{"127.0.0.5", "127.0.0.5"}, {"127.0.0.2", "127.0.0.2"}}},
        {"removed, and another engine made at its address",
         {{"127.0.0.2", a}, {"127.0.0.3", b}},
         {{"127.0.0.2", a}, {"127.0.0.3", d}},
         {{"127.0.0.2", "127.0.0.2"}, {"127.0.0.3", ""}},
         {{"127.0.0.2", "127.0.0.2"}, {"127.0.0.3", "127.0.0.3"}}},
        {"all removed, a row added", {{"127.0.0.3", b}, {"127.0.0.4", a}}, {{"127.0.0.2", d}},
         {{"127.0.0.3", ""}, {"127.0.0.4", ""}}, {{"127.0.0.2", "127.0.0.2"}, {"127.0.0.3", ""}, {"127.0.0.4", ""}}},
        {"no backup", {}, {{"127.0.0.2", a}}, {}, {{"127.0.0.2", "127.0.0.2"}}},
    };
    for (const FollowCase& c : cases) {
        EXPECT_EQ(EngineIdentity::FollowDevices(c.before, c.now, true), c.devicesWrittenBefore) << c.name;
        EXPECT_EQ(EngineIdentity::FollowDevices(c.before, c.now, false), c.devicesWrittenWithTheFile) << c.name;
    }
}

// An address is one address however it is spelled: a text the SNMP client
// reads as a numeric IPv4 address is told by its address, anything else
// (a host name, junk) by its text, never looked up.
TEST(EngineIdentity, AnAddressIsOneAddressHoweverItIsSpelled) {
    struct AddressCase {
        const char* text;
        const char* canonical;
    };
    const AddressCase cases[] = {
        {"127.0.0.2", "127.0.0.2"},
        {"127.0.0.02", "127.0.0.2"},
        {"127.000.000.002", "127.0.0.2"},
        {"0x7f.0.0.2", "127.0.0.2"},
        {"2130706434", "127.0.0.2"},
        {"127.0.0.010", "127.0.0.8"},
        {"127.1", "127.0.0.1"},
        {"127.0.0.08", "127.0.0.08"},
        {"127.0.0.4 ", "127.0.0.4 "},
        {" 127.0.0.4", " 127.0.0.4"},
        {"localhost", "localhost"},
        {"Peer.Example", "Peer.Example"},
        {"", ""},
    };
    for (const AddressCase& c : cases) {
        EXPECT_EQ(EngineIdentity::CanonicalAddress(c.text), c.canonical) << c.text;
    }

    const char* a = "00:11:22:33:44:01";
    const char* b = "00:11:22:33:44:02";
    struct SpellingCase {
        const char* one;
        const char* other;
        bool same;
    };
    const SpellingCase spellings[] = {
        {"127.0.0.2", "127.0.0.02", true},
        {"127.0.0.2", "127.000.000.002", true},
        {"127.0.0.2", "0x7f.0.0.2", true},
        {"127.0.0.2", "2130706434", true},
        {"127.0.0.02", "0x7f.0.0.2", true},
        {"127.0.0.8", "127.0.0.010", true},
        {"127.0.0.10", "127.0.0.010", false},
        {"127.0.0.1", "127.1", true},
        {"127.0.0.1", "localhost", false},
        {"localhost", "localhost", true},
        {"peer.example", "Peer.Example", false},
        {"127.0.0.4", "127.0.0.4 ", false},
        {"127.0.0.8", "127.0.0.08", false},
        {"", "", false},
    };
    for (const SpellingCase& c : spellings) {
        SCOPED_TRACE(std::string(c.one) + " / " + c.other);
        EXPECT_EQ(EngineIdentity::SameAddress(c.one, c.other), c.same);
        EXPECT_EQ(EngineIdentity::SameAddress(c.other, c.one), c.same);
        // Every rule that tells engines apart reads addresses so.
        EXPECT_EQ(EngineIdentity::Clash({c.one, a, false}, {c.other, b, false}, false), c.same);
        EXPECT_EQ(EngineIdentity::SameEngine({c.one, ""}, {c.other, ""}), c.same);
        std::vector<int> nowOf;
        EngineIdentity::Pair({{c.one, ""}}, {{c.other, ""}}, &nowOf, nullptr);
        EXPECT_EQ(nowOf, std::vector<int>{c.same ? 0 : -1});
    }
    // Two spellings of one address in one file: the first is the engine.
    std::vector<int> nowOf;
    EngineIdentity::Pair({{"127.0.0.2", ""}}, {{"127.0.0.2", ""}, {"0x7f.0.0.2", ""}}, &nowOf, nullptr);
    EXPECT_EQ(nowOf, std::vector<int>{0});
}

}  // namespace
