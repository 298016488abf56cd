// The claims that an engine moved, waiting for their check: at most one
// check per engine in CHECK_INTERVAL_MS, for the claimant that claimed most
// of late, not again soon for one a check refuted; claimants kept in a
// bounded table where only single claims make room; confirmations that a
// later pass uses once, while they are fresh. A real move is checked within
// a few of its announcements while strangers claim the same MAC address.
#include "engine/remote/RelocationChecks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using Kind = RelocationChecks::Kind;
using Requested = RelocationChecks::Requested;
using std::chrono::milliseconds;

const int ENGINE_A = 1;
const int ENGINE_B = 2;
const char* const PEER = "127.0.0.4";

RelocationChecks::Claim claim(const void* engine, const std::string& address, bool withEvent = false) {
    RelocationChecks::Claim made;
    made.kind = Kind::Moved;
    made.address = address;
    made.mac = "00:11:22:33:44:0a";
    made.engine = engine;
    made.community = "wicket";
    made.port = 1161;
    made.event = withEvent ? NewListenerTrapEvent(1) : nullptr;
    return made;
}

std::string stranger(int n) { return "127.0." + std::to_string(5 + n / 250) + "." + std::to_string(1 + n % 250); }

TEST(RelocationChecks, OneCheckPerEngineInAnInterval) {
    RelocationChecks checks;
    const auto start = RelocationChecks::Clock::now();
    const milliseconds interval(RelocationChecks::CHECK_INTERVAL_MS);
    struct Step {
        const void* engine;
        const char* address;
        milliseconds at;
        Requested requested;
    };
    const Step steps[] = {
        {&ENGINE_A, "127.0.3.1", milliseconds(0), Requested::Queued},
        {&ENGINE_A, "127.0.3.2", milliseconds(1), Requested::Refused},
        {&ENGINE_B, "127.0.3.3", milliseconds(2), Requested::Queued},
        {&ENGINE_A, "127.0.3.4", interval - milliseconds(1), Requested::Refused},
        {&ENGINE_A, "127.0.3.5", interval, Requested::Queued},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(checks.Request(claim(step.engine, step.address), start + step.at), step.requested) << step.address;
    }
    std::vector<std::string> taken;
    RelocationChecks::Claim next;
    while (checks.Take(&next)) {
        taken.push_back(next.address);
    }
    EXPECT_EQ(taken, (std::vector<std::string>{"127.0.3.1", "127.0.3.3", "127.0.3.5"}));
    EXPECT_FALSE(checks.Pending());
}

// An engine that goes takes its interval and its waiting checks (and
// their traps) with it: no worker checks an engine that left, and another
// engine made at the same address in memory starts afresh.
TEST(RelocationChecks, AForgottenEngineLeavesNoIntervalOrCheckBehind) {
    const long before = ListenerTrapEventsAlive();
    RelocationChecks checks;
    const auto start = RelocationChecks::Clock::now();
    EXPECT_EQ(checks.Request(claim(&ENGINE_A, "127.0.3.1", true), start), Requested::Queued);
    EXPECT_EQ(checks.Request(claim(&ENGINE_B, "127.0.3.9", true), start), Requested::Queued);
    EXPECT_EQ(checks.Request(claim(&ENGINE_A, "127.0.3.2"), start), Requested::Refused);
    checks.Forget(&ENGINE_A);
    EXPECT_EQ(ListenerTrapEventsAlive(), before + 1) << "engine A's waiting trap is freed";
    RelocationChecks::Claim taken;
    ASSERT_TRUE(checks.Take(&taken));
    EXPECT_EQ(taken.address, "127.0.3.9") << "only engine B's check waits";
    DeleteListenerTrapEvent(taken.event);
    EXPECT_FALSE(checks.Pending());
    EXPECT_EQ(checks.Request(claim(&ENGINE_A, "127.0.3.2"), start), Requested::Queued);
    checks.Clear();
    EXPECT_EQ(ListenerTrapEventsAlive(), before);
}

// Which claimant an interval's check goes to. Each step is one claim for
// engine A; when it queues a check, the check is taken at once (and
// refuted when the step says so).
TEST(RelocationChecks, TheCheckGoesToTheClaimantThatClaimedMost) {
    const int wait = RelocationChecks::REFUTED_WAIT_MS;
    const int window = RelocationChecks::CLAIMS_COUNTED_MS;
    struct Step {
        int atMs;
        const char* address;
        Requested requested;
        const char* checked;  // the address whose check is queued; null: none
        bool refute;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"an address that claims again goes before addresses seen once",
         {{0, "127.0.5.1", Requested::Queued, "127.0.5.1", true},
          {1000, PEER, Requested::Refused, nullptr, false},
          {2000, "127.0.5.2", Requested::Refused, nullptr, false},
          {3000, "127.0.5.3", Requested::Refused, nullptr, false},
          {4000, PEER, Requested::Refused, nullptr, false},
          {5000, "127.0.5.4", Requested::Other, PEER, false},
          {6000, PEER, Requested::Refused, nullptr, false},
          {10000, PEER, Requested::Queued, PEER, false}}},
        {"of equals, the claim in hand, else the latest claimant",
         {{0, "127.0.5.1", Requested::Queued, "127.0.5.1", false},
          {1000, "127.0.5.2", Requested::Refused, nullptr, false},
          {5000, "127.0.5.3", Requested::Queued, "127.0.5.3", false},
          {6000, "127.0.5.4", Requested::Refused, nullptr, false},
          {6500, "127.0.5.4", Requested::Refused, nullptr, false},
          {7000, "127.0.5.5", Requested::Refused, nullptr, false},
          {7500, "127.0.5.5", Requested::Refused, nullptr, false},
          {10000, "127.0.5.6", Requested::Other, "127.0.5.5", false}}},
        {"claims older than the window do not count",
         {{0, "127.0.5.1", Requested::Queued, "127.0.5.1", false},
          {1000, "127.0.5.2", Requested::Refused, nullptr, false},
          {1100, "127.0.5.2", Requested::Refused, nullptr, false},
          {1200, "127.0.5.2", Requested::Refused, nullptr, false},
          {4000, "127.0.5.3", Requested::Refused, nullptr, false},
          {4100, "127.0.5.3", Requested::Refused, nullptr, false},
          {1150 + window, "127.0.5.4", Requested::Other, "127.0.5.3", false}}},
        {"a refuted address waits before it is checked again",
         {{0, PEER, Requested::Queued, PEER, true},
          {5000, PEER, Requested::Refused, nullptr, false},
          {5001, "127.0.5.1", Requested::Queued, "127.0.5.1", true},
          {10001, PEER, Requested::Refused, nullptr, false},
          {15001, PEER, Requested::Refused, nullptr, false},
          {wait - 1, PEER, Requested::Refused, nullptr, false},
          {wait, PEER, Requested::Queued, PEER, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RelocationChecks checks;
        const auto start = RelocationChecks::Clock::now();
        for (const Step& step : c.steps) {
            SCOPED_TRACE(std::to_string(step.atMs) + " ms, " + step.address);
            const auto at = start + milliseconds(step.atMs);
            EXPECT_EQ(checks.Request(claim(&ENGINE_A, step.address), at), step.requested);
            RelocationChecks::Claim taken;
            const bool queued = checks.Take(&taken);
            ASSERT_EQ(queued, step.checked != nullptr);
            if (queued) {
                EXPECT_EQ(taken.address, step.checked);
                EXPECT_EQ(taken.mac, "00:11:22:33:44:0a");
                EXPECT_EQ(taken.engine, &ENGINE_A);
                EXPECT_EQ(taken.community, "wicket");
                EXPECT_EQ(taken.port, 1161u);
                if (step.refute) {
                    checks.Refute(taken, at);
                }
            }
        }
    }
}

// The table is bounded: once it is full, each new claimant takes the place
// of a single claimant chosen by the pick, so an address that claimed twice
// stays however many strangers claim once; with no single claimant left, a
// new claimant is not kept.
TEST(RelocationChecks, OnlySingleClaimsMakeRoomInAFullTable) {
    std::vector<size_t> picks;
    RelocationChecks checks([&picks](size_t singles) {
        picks.push_back(singles);
        return singles - 1;
    });
    const auto start = RelocationChecks::Clock::now();
    const size_t most = RelocationChecks::MAX_CLAIMANTS;
    RelocationChecks::Claim taken;
    ASSERT_EQ(checks.Request(claim(&ENGINE_A, PEER), start), Requested::Queued);
    ASSERT_EQ(checks.Request(claim(&ENGINE_A, PEER), start + milliseconds(1)), Requested::Refused);
    ASSERT_TRUE(checks.Take(&taken));
    // The peer and most - 1 strangers fill the table; 3 * most more claim
    // once each.
    for (size_t i = 0; i < 4 * most - 1; ++i) {
        checks.Request(claim(&ENGINE_A, stranger(static_cast<int>(i))), start + milliseconds(2));
    }
    EXPECT_EQ(picks, std::vector<size_t>(3 * most, most - 1));
    EXPECT_EQ(checks.Request(claim(&ENGINE_A, stranger(static_cast<int>(4 * most))), start + milliseconds(5000)),
              Requested::Other);
    ASSERT_TRUE(checks.Take(&taken));
    EXPECT_EQ(taken.address, PEER) << "the peer's two claims kept its place";

    // Every claimant claims twice: no place for a new one, whose claims are
    // not counted.
    RelocationChecks full([](size_t singles) { return singles - 1; });
    for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < most; ++i) {
            full.Request(claim(&ENGINE_A, stranger(static_cast<int>(i))), start + milliseconds(round));
        }
    }
    while (full.Take(&taken)) {
    }
    for (int again = 0; again < 5; ++again) {
        full.Request(claim(&ENGINE_A, PEER), start + milliseconds(100 + again));
    }
    EXPECT_EQ(full.Request(claim(&ENGINE_A, PEER), start + milliseconds(5000)), Requested::Other);
    ASSERT_TRUE(full.Take(&taken));
    EXPECT_NE(taken.address, PEER);
}

// A peer that moved and announces itself every 5 s, while strangers claim
// its MAC address from changing addresses, on a simulated clock: each check
// is answered at once (the peer's address confirms, any other refutes), and
// each of the peer's traps looks for a confirmation first, as the model's
// pass does. The strangers claim for a minute before the peer moves, and go
// on; the peer's announcements fall anywhere in the engine's interval. The
// move is confirmed and used within a few announcements, and the engine
// never gets two checks in one interval.
TEST(RelocationChecks, AMoveIsFollowedWhileStrangersClaimTheSameMac) {
    struct Case {
        const char* name;
        int perSecond;      // the strangers' claims
        int addresses;      // the strangers' addresses, used in turn; 0: a new one for each claim
        int announcements;  // the most the peer makes before its move is used
    };
    const Case cases[] = {
        {"1 a second, from 250 addresses in turn", 1, 250, 3},
        {"20 a second, from 250 addresses in turn", 20, 250, 4},
        {"20 a second, each from a new address", 20, 0, 3},
        {"33 a second (the trap queue's pace), each from a new address", 33, 0, 4},
        // Each of these claims more often than the peer: a check refutes
        // one each interval, and they wait while the peer's turn comes.
        {"20 a second from 5 addresses", 20, 5, 7},
    };
    const milliseconds interval(RelocationChecks::CHECK_INTERVAL_MS);
    const milliseconds moved(60000);
    const milliseconds every(5000);
    const long alive = ListenerTrapEventsAlive();
    for (const Case& c : cases) {
        for (const int phaseMs : {0, 1, 1234, 2500, 4999}) {
            SCOPED_TRACE(std::string(c.name) + ", the peer " + std::to_string(phaseMs) + " ms into its period");
            // At the fastest pace the table fills: a fixed sequence picks
            // the claimants that go.
            std::minstd_rand random(7);
            RelocationChecks checks(
                [&random](size_t singles) { return std::uniform_int_distribution<size_t>(0, singles - 1)(random); });
            const auto start = RelocationChecks::Clock::now();
            const milliseconds step(1000 / c.perSecond);
            RelocationChecks::Clock::time_point lastCheck;
            bool checked = false;
            int followedAt = 0;
            milliseconds nextStranger(0);
            int sent = 0;
            for (int announcement = 1; announcement <= 12 && followedAt == 0; ++announcement) {
                const milliseconds peerAt = moved + milliseconds(phaseMs) + every * (announcement - 1);
                std::vector<std::pair<milliseconds, std::string>> claims;
                for (; nextStranger < peerAt; nextStranger += step, ++sent) {
                    claims.emplace_back(nextStranger, stranger(c.addresses > 0 ? sent % c.addresses : sent));
                }
                claims.emplace_back(peerAt, PEER);
                for (const auto& next : claims) {
                    const auto at = start + next.first;
                    const bool isPeer = next.second == PEER;
                    if (isPeer && checks.Consume(Kind::Moved, PEER, "00:11:22:33:44:0a", at)) {
                        followedAt = announcement;
                        break;
                    }
                    // The peer's claim comes with its trap, which the caller
                    // keeps unless its check is queued.
                    const RelocationChecks::Claim made = claim(&ENGINE_A, next.second, isPeer);
                    if (checks.Request(made, at) != Requested::Queued) {
                        DeleteListenerTrapEvent(made.event);
                    }
                    RelocationChecks::Claim taken;
                    while (checks.Take(&taken)) {
                        EXPECT_TRUE(!checked || at - lastCheck >= interval) << "two checks in one interval";
                        checked = true;
                        lastCheck = at;
                        if (taken.address != PEER) {
                            checks.Refute(taken, at);
                            continue;
                        }
                        checks.Confirm(Kind::Moved, PEER, taken.mac, at);
                        if (taken.event != nullptr) {
                            // Its trap is processed again and finds the
                            // confirmation.
                            DeleteListenerTrapEvent(taken.event);
                            EXPECT_TRUE(checks.Consume(Kind::Moved, PEER, taken.mac, at));
                            followedAt = announcement;
                        }
                    }
                    if (followedAt != 0) {
                        break;
                    }
                }
            }
            EXPECT_GE(followedAt, 1) << "not followed within 12 announcements";
            EXPECT_LE(followedAt, c.announcements);
        }
    }
    EXPECT_EQ(ListenerTrapEventsAlive(), alive);
}

TEST(RelocationChecks, AConfirmationIsUsedOnceWhileFresh) {
    RelocationChecks checks;
    const auto at = RelocationChecks::Clock::now();
    const milliseconds fresh(RelocationChecks::CONFIRMED_FOR_MS);
    const std::string mac = "00:11:22:33:44:0a";
    checks.Confirm(Kind::Moved, "127.0.0.41", mac, at);
    EXPECT_FALSE(checks.Consume(Kind::Replaced, "127.0.0.41", mac, at)) << "another kind";
    EXPECT_FALSE(checks.Consume(Kind::Moved, "127.0.0.42", mac, at)) << "another address";
    EXPECT_FALSE(checks.Consume(Kind::Moved, "127.0.0.41", "00:11:22:33:44:0b", at)) << "another MAC address";
    EXPECT_TRUE(checks.Consume(Kind::Moved, "127.0.0.41", mac, at + fresh));
    EXPECT_FALSE(checks.Consume(Kind::Moved, "127.0.0.41", mac, at + fresh)) << "used up";

    checks.Confirm(Kind::Replaced, "127.0.0.1", mac, at);
    EXPECT_FALSE(checks.Consume(Kind::Replaced, "127.0.0.1", mac, at + fresh + milliseconds(1))) << "too old";
}

// The traps of claims that wait are freed with them; a taken claim hands
// its trap over.
TEST(RelocationChecks, WaitingTrapsAreFreed) {
    const long before = ListenerTrapEventsAlive();
    {
        RelocationChecks checks;
        const auto now = RelocationChecks::Clock::now();
        ASSERT_EQ(checks.Request(claim(&ENGINE_A, "127.0.3.1", true), now), Requested::Queued);
        ASSERT_EQ(checks.Request(claim(&ENGINE_B, "127.0.3.2", true), now), Requested::Queued);
        RelocationChecks::Claim taken;
        ASSERT_TRUE(checks.Take(&taken));
        ASSERT_NE(taken.event, nullptr);
        DeleteListenerTrapEvent(taken.event);
        checks.Clear();
        EXPECT_EQ(ListenerTrapEventsAlive(), before);
        EXPECT_EQ(checks.Request(claim(&ENGINE_A, "127.0.3.3", true), now), Requested::Queued)
            << "cleared: checks may start again";
    }
    EXPECT_EQ(ListenerTrapEventsAlive(), before);
}

}  // namespace
