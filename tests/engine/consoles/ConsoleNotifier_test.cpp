// The consoles' notification thread on its own: a notification is a copy
// that outlives the caller's record, and the queue is bounded, its drops
// counted and reported.
#include "engine/consoles/ConsoleNotifier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/consoles/ConsoleTestSupport.h"
#include "engine/server/NotificationOids.h"

namespace {

using namespace consoletest;

const int kSentMs = 10000;

std::unique_ptr<ConsoleNotifier::Notification> notificationTo(AgentFacade* facade, const SnmpTrapData& trap,
                                                              std::vector<ConsoleNotifier::Receiver> receivers) {
    return std::unique_ptr<ConsoleNotifier::Notification>(
        new ConsoleNotifier::Notification(facade, trap, std::move(receivers)));
}

// Every kind of varbind is copied with the bytes the sender reads: an
// integer and an address as 4 bytes, octets as given, an OID value as its
// sub-identifiers; the record's texts are copied too.
TEST(ConsoleNotifier, ANotificationIsACopyOfTheRecord) {
    RecordingFacade facade;
    std::vector<uint32_t> object = {1, 3, 6, 1, 4, 1, 32473, 10, 1, 0};
    int32_t number = 7;
    uint32_t address = 0x0100007F;
    std::string text = "north";
    std::vector<uint32_t> oidValue = {1, 3, 6};
    std::vector<SnmpTrapVarData> vars = {
        {object.data(), 10, 2, reinterpret_cast<const char*>(&number), 4},
        {object.data(), 10, 64, reinterpret_cast<const char*>(&address), 4},
        {object.data(), 10, 4, text.data(), 5},
        {object.data(), 10, 6, reinterpret_cast<const char*>(oidValue.data()), 3},
    };
    std::vector<uint32_t> trapOid(oid_zwNotifySimpleData, oid_zwNotifySimpleData + 11);
    std::string community = "public";
    std::string host = "enginehost";
    SnmpTrapData trap{};
    trap.engine = "gwagent12";
    trap.version = TRAP_VERSION_V2C;
    trap.community = reinterpret_cast<const unsigned char*>(community.c_str());
    trap.trapoid = trapOid.data();
    trap.ntrapoid_len = 11;
    trap.agent = host.c_str();
    trap.type = 6;
    trap.specific = 1001;
    trap.pVarData = vars.data();
    trap.nVarCount = 4;
    auto notification = notificationTo(&facade, trap, {{"10.0.0.1", 162}, {"10.0.0.2", 3665}});
    // The caller's buffers change at once.
    std::fill(object.begin(), object.end(), 0u);
    number = 0;
    address = 0;
    text = "xxxxx";
    std::fill(oidValue.begin(), oidValue.end(), 0u);
    std::fill(trapOid.begin(), trapOid.end(), 0u);
    community = "other";
    host = "elsewhere";
    vars.clear();

    ConsoleNotifier notifier;
    ASSERT_TRUE(notifier.Enqueue(std::move(notification)));
    ASSERT_TRUE(facade.waitForSent(2, kSentMs));
    const std::vector<SentTrap> sent = facade.sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].peer, "10.0.0.1");
    EXPECT_EQ(sent[0].port, 162u);
    EXPECT_EQ(sent[1].peer, "10.0.0.2");
    EXPECT_EQ(sent[1].port, 3665u);
    for (const SentTrap& one : sent) {
        EXPECT_EQ(one.engine, "gwagent12");
        EXPECT_EQ(one.version, TRAP_VERSION_V2C);
        EXPECT_EQ(one.community, "public");
        EXPECT_EQ(one.trapOid, std::vector<uint32_t>(oid_zwNotifySimpleData, oid_zwNotifySimpleData + 11));
        EXPECT_EQ(one.agent, "enginehost");
        EXPECT_EQ(one.type, 6);
        EXPECT_EQ(one.specific, 1001);
        ASSERT_EQ(one.vars.size(), 4u);
        for (const SentTrap::Var& var : one.vars) {
            EXPECT_EQ(var.oid, (std::vector<uint32_t>{1, 3, 6, 1, 4, 1, 32473, 10, 1, 0}));
        }
        EXPECT_EQ(wordAt(one.vars[0].value, 0), 7u);
        EXPECT_EQ(wordAt(one.vars[1].value, 0), 0x0100007Fu);
        EXPECT_EQ(std::string(one.vars[2].value.begin(), one.vars[2].value.end()), "north");
        ASSERT_EQ(one.vars[3].value.size(), 12u);
        EXPECT_EQ(wordAt(one.vars[3].value, 8), 6u);
    }
    notifier.Stop();
}

// A notifier whose first send is held at the facade's gate, with the log
// recorded; notification() makes a minimal one for the receivers given. It
// does not pause after its sends, so that a full queue is sent in moments.
class ConsoleNotifierHeld : public testing::Test {
protected:
    void SetUp() override {
        AppLog::instance()->addAppLogger(&sink);
        facade.closeGate();
        trap.trapoid = oid_zwNotifySimpleData;
        trap.ntrapoid_len = 11;
    }
    void TearDown() override {
        facade.openGate();
        notifier.Stop();
        AppLog::instance()->removeAppLogger(&sink);
    }
    std::unique_ptr<ConsoleNotifier::Notification> notification(std::vector<ConsoleNotifier::Receiver> receivers) {
        return notificationTo(&facade, trap, std::move(receivers));
    }
    bool logged(const std::string& text) {
        const std::vector<std::string> texts = sink.texts();
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }

    logtest::RecordingSink sink;
    RecordingFacade facade;
    SnmpTrapData trap{};
    ConsoleNotifier notifier{0};  // goes before the facade it sends to
    const std::vector<ConsoleNotifier::Receiver> one = {{"10.0.0.1", 162}};
    const std::vector<ConsoleNotifier::Receiver> two = {{"10.0.0.1", 162}, {"10.0.0.2", 162}};
};

// While the thread is busy, at most MAX_PENDING notifications wait; more
// are dropped and counted, and the thread reports them in one WARNING as
// soon as it sends again, while the backlog still waits. Then the whole
// backlog is sent.
TEST_F(ConsoleNotifierHeld, TheQueueIsBoundedAndItsDropsAreReported) {
    ASSERT_TRUE(notifier.Enqueue(notification(one)));
    ASSERT_TRUE(facade.waitForEntered(1, kSentMs));
    for (size_t i = 0; i < ConsoleNotifier::MAX_PENDING; ++i) {
        ASSERT_TRUE(notifier.Enqueue(notification(one))) << i;
    }
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(notifier.Enqueue(notification(one)));
    }
    EXPECT_FALSE(notifier.Enqueue(notification({}))) << "no receiver: nothing to queue";
    EXPECT_EQ(notifier.GetPendingCount(), ConsoleNotifier::MAX_PENDING);
    EXPECT_EQ(notifier.GetDropCount(), 5u);

    // The held send goes; the next one waits at the gate.
    facade.letThrough(1);
    ASSERT_TRUE(facade.waitForEntered(2, kSentMs));
    const std::string warning = "The console notification queue was full: 5 notifications dropped";
    EXPECT_TRUE(logged(warning)) << "reported before the backlog's first send";
    EXPECT_EQ(notifier.GetPendingCount(), ConsoleNotifier::MAX_PENDING - 1);

    facade.openGate();
    EXPECT_TRUE(facade.waitForSent(ConsoleNotifier::MAX_PENDING + 1, 6 * kSentMs));
    notifier.Stop();
    EXPECT_EQ(facade.sent().size(), ConsoleNotifier::MAX_PENDING + 1);
    const std::vector<std::string> texts = sink.texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), warning), 1);
    for (const std::string& text : texts) {
        EXPECT_EQ(text.find("were not sent"), std::string::npos) << text;
    }
}

// The queue is bounded in receivers too, each list of its own counted
// whole and a list shared with the notification queued just before counted
// once: notifications raised while consoles come and go cannot pile up
// copies of thousands of receivers each. Past the bound they are dropped
// and counted as at the bound in notifications; only an empty queue takes
// one notification to more receivers than the bound.
TEST_F(ConsoleNotifierHeld, TheQueueIsBoundedInReceivers) {
    const auto receivers = [](size_t count) {
        return std::vector<ConsoleNotifier::Receiver>(count, ConsoleNotifier::Receiver{"10.0.0.9", 162});
    };
    const size_t bound = ConsoleNotifier::MAX_PENDING_RECEIVERS;
    ASSERT_TRUE(notifier.Enqueue(notification(one)));
    ASSERT_TRUE(facade.waitForEntered(1, kSentMs));

    // An empty queue takes a list longer than the bound, and then nothing
    // with a list of its own.
    ASSERT_TRUE(notifier.Enqueue(notification(receivers(bound + 1))));
    EXPECT_FALSE(notifier.Enqueue(notification(one)));
    EXPECT_EQ(notifier.GetDropCount(), 1u);
    // Once it is taken to be sent, its receivers no longer count.
    facade.letThrough(1);
    ASSERT_TRUE(facade.waitForEntered(2, kSentMs));
    EXPECT_EQ(notifier.GetPendingReceiverCount(), 0u);

    // Distinct lists of a tenth of the bound each: ten fit, the next not,
    // nor one a receiver longer than the room left.
    const size_t tenth = bound / 10;
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(notifier.Enqueue(notification(receivers(tenth)))) << i;
    }
    EXPECT_EQ(notifier.GetPendingReceiverCount(), 10 * tenth);
    EXPECT_FALSE(notifier.Enqueue(notification(receivers(tenth))));
    EXPECT_FALSE(notifier.Enqueue(notification(receivers(bound - 10 * tenth + 1))));
    EXPECT_EQ(notifier.GetDropCount(), 3u);
    // The room left takes a list that fills it; notifications that share
    // the list of the one queued just before cost nothing more.
    const ConsoleNotifier::ReceiverList shared =
        std::make_shared<const std::vector<ConsoleNotifier::Receiver>>(receivers(bound - 10 * tenth));
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(notifier.Enqueue(std::unique_ptr<ConsoleNotifier::Notification>(
            new ConsoleNotifier::Notification(&facade, trap, shared))))
            << i;
    }
    EXPECT_EQ(notifier.GetPendingReceiverCount(), bound);
    EXPECT_FALSE(notifier.Enqueue(notification(one)));
    EXPECT_EQ(notifier.GetDropCount(), 4u);
    EXPECT_EQ(notifier.GetPendingCount(), 110u);

    // Stopped while the long list is at the gate: what waits is dropped.
    std::thread stopper([this] { notifier.Stop(0); });
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(kSentMs);
    while (notifier.isRunning() && Clock::now() < until) {
        facade.letThrough(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    facade.openGate();
    stopper.join();
    EXPECT_EQ(notifier.GetPendingCount(), 0u);
    EXPECT_EQ(notifier.GetPendingReceiverCount(), 0u);
}

// Stop takes nothing more but lets the thread send what was queued before
// (the engine's last notifications while it stops still go out).
TEST_F(ConsoleNotifierHeld, StopSendsWhatWasQueuedBeforeIt) {
    ASSERT_TRUE(notifier.Enqueue(notification(two)));
    ASSERT_TRUE(facade.waitForEntered(1, kSentMs));
    ASSERT_TRUE(notifier.Enqueue(notification(two)));
    ASSERT_TRUE(notifier.Enqueue(notification(two)));
    // A limit far beyond what the sends take: Stop returns when they are done.
    std::thread stopper([this] { notifier.Stop(600000); });
    facade.openGate();
    stopper.join();
    EXPECT_EQ(facade.sent().size(), 6u);
    EXPECT_EQ(notifier.GetPendingCount(), 0u);
    EXPECT_FALSE(notifier.Enqueue(notification(two))) << "nothing is taken after a stop";
    for (const std::string& text : sink.texts()) {
        EXPECT_EQ(text.find("were not sent"), std::string::npos) << text;
    }
}

}  // namespace
