// The claims that an engine moved, waiting for their check: at most one
// check per engine in CHECK_INTERVAL_MS, taken in order with their traps,
// and confirmations that a later pass uses once, while they are fresh.
#include "engine/remote/RelocationChecks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using Kind = RelocationChecks::Kind;
using std::chrono::milliseconds;

const int ENGINE_A = 1;
const int ENGINE_B = 2;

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

TEST(RelocationChecks, OneCheckPerEngineInAnInterval) {
    RelocationChecks checks;
    const auto start = RelocationChecks::Clock::now();
    const milliseconds interval(RelocationChecks::CHECK_INTERVAL_MS);
    struct Step {
        const void* engine;
        const char* address;
        milliseconds at;
        bool queued;
    };
    const Step steps[] = {
        {&ENGINE_A, "127.0.3.1", milliseconds(0), true},
        {&ENGINE_A, "127.0.3.2", milliseconds(1), false},
        {&ENGINE_B, "127.0.3.3", milliseconds(2), true},
        {&ENGINE_A, "127.0.3.4", interval - milliseconds(1), false},
        {&ENGINE_A, "127.0.3.5", interval, true},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(checks.Request(claim(step.engine, step.address), start + step.at), step.queued) << step.address;
    }
    std::vector<std::string> taken;
    RelocationChecks::Claim next;
    while (checks.Take(&next)) {
        taken.push_back(next.address);
    }
    EXPECT_EQ(taken, (std::vector<std::string>{"127.0.3.1", "127.0.3.3", "127.0.3.5"}));
    EXPECT_FALSE(checks.Pending());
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
        ASSERT_TRUE(checks.Request(claim(&ENGINE_A, "127.0.3.1", true), now));
        ASSERT_TRUE(checks.Request(claim(&ENGINE_B, "127.0.3.2", true), now));
        RelocationChecks::Claim taken;
        ASSERT_TRUE(checks.Take(&taken));
        ASSERT_NE(taken.event, nullptr);
        DeleteListenerTrapEvent(taken.event);
        checks.Clear();
        EXPECT_EQ(ListenerTrapEventsAlive(), before);
        EXPECT_TRUE(checks.Request(claim(&ENGINE_A, "127.0.3.3", true), now)) << "cleared: checks may start again";
    }
    EXPECT_EQ(ListenerTrapEventsAlive(), before);
}

}  // namespace
