// Remote events and their actions: an alarm of a mirrored device puts its
// events into alarm, which arms the host shutdown, the seconds-left
// notifications and the scripts on the agent timer; the clear cancels them.
// The timer runs on a clock the test moves, so a 15 s delay takes no time.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/devices/RemoteDeviceFixture.h"
#include "engine/server/ShutdownEngine.h"
#include "support/WaitUntil.h"

namespace {

using remotetest::RemoteDeviceTest;
using userdata::Notice;

const char* const SECS_BEFORE_SHUTDOWN = "1.3.6.1.4.1.32473.10.5.1.0";

class RemoteEventTest : public RemoteDeviceTest {
protected:
    // One engine with one device, its events configured by `config`.
    CDeviceEntryRemote* startWith(const std::string& config, int engineCount = 1) {
        writeConfig(config);
        start();
        for (int engine = 1; engine <= engineCount; ++engine) {
            addEngine(static_cast<uint32_t>(engine), 1);
        }
        return device(1, 1);
    }
    int32_t eventCell(CDeviceEntryRemote* entry, uint32_t row, uint32_t column) {
        return devices().SnmpGetLongDeviceData(entry->GetSnmpIndex(), 0x30000 | row, column);
    }
    std::vector<int32_t> secondsLeft() {
        std::vector<int32_t> values;
        for (const Notice& notice : server.noticesFor(SECS_BEFORE_SHUTDOWN)) {
            values.push_back(notice.integer);
        }
        return values;
    }
    size_t timerCount() { return manual.timer.GetCount(); }
};

// With ShutdownEvents=On Battery and a 15 s delay, the On Battery alarm sets the shutdown time to
// the alarm time plus 15. Countdown notifications follow every 5 s (at 5 s and at 10 s), and the
// shutdown runs once at 15 s.
TEST_F(RemoteEventTest, ShutdownFollowsTheDelayWithCountdownNotifications) {
    CDeviceEntryRemote* entry = startWith("[RemoteEvent]\nShutdownEvents=On Battery\nShutdownDelay=15\n");
    ASSERT_NE(entry, nullptr);
    // Row 1 (On Battery) carries the shutdown action together with its countdown notifications,
    // which reads as 0x0108. Row 2's name occurs in no configured event, so it has no action.
    EXPECT_EQ(eventCell(entry, 1, 7), 0x0108);
    EXPECT_EQ(eventCell(entry, 2, 7), 0);
    EXPECT_EQ(eventCell(entry, 1, 19), 15);

    // AddAlarm answers 1 when it accepts the alarm. Column 6 of the event's row then reads 1,
    // meaning in alarm.
    ASSERT_EQ(entry->AddAlarm(1, "On Battery", 3), 1);
    EXPECT_EQ(eventCell(entry, 1, 6), 1);
    EXPECT_TRUE(entry->IsInAlarm());
    // The manual clock has not moved yet, so the shutdown time is exactly its start plus the 15 s
    // delay.
    EXPECT_EQ(server.GetShutdownTime(), manual.start + 15);

    manual.advance(4);
    EXPECT_TRUE(secondsLeft().empty());
    manual.advance(1);
    ASSERT_EQ(secondsLeft().size(), 1u) << "the first countdown comes after 5 s";
    // Only the range is checked: the seconds left are positive and never more than the configured
    // delay.
    EXPECT_GT(secondsLeft()[0], 0);
    EXPECT_LE(secondsLeft()[0], 15);
    manual.advance(5);
    EXPECT_EQ(secondsLeft().size(), 2u);
    manual.advance(4);
    EXPECT_EQ(server.shutdowns, 0);
    manual.advance(1);
    EXPECT_EQ(server.shutdowns, 1) << "the shutdown starts at 15 s";
    manual.advance(30);
    EXPECT_EQ(server.shutdowns, 1) << "and only once";
}

TEST_F(RemoteEventTest, ClearBeforeTheDelayCancelsTheShutdown) {
    struct Case {
        int clearAfter;
        // Only the count and the two ends are compared: the first value sent is positive and the
        // one sent on the clear is 0.
        std::vector<int32_t> countdown;  // values sent, the last after the clear
    };
    // Cleared before the first countdown: nothing is announced; after it:
    // the consoles learn that no shutdown is pending.
    for (const Case& c : {Case{3, {}}, Case{7, {15, 0}}}) {
        SCOPED_TRACE(c.clearAfter);
        CDeviceEntryRemote* entry = startWith("[RemoteEvent]\nShutdownEvents=On Battery\nShutdownDelay=15\n");
        ASSERT_EQ(entry->AddAlarm(1, "On Battery", 3), 1);
        manual.advance(c.clearAfter);
        entry->RemoveAlarm(1);
        EXPECT_FALSE(entry->IsInAlarm());
        // Both the shutdown timer and the countdown timer are gone as soon as the last alarm of
        // the event clears.
        EXPECT_EQ(timerCount(), 0u);
        EXPECT_EQ(server.GetShutdownTime(), 0) << "no countdown for a cancelled shutdown";
        manual.advance(40);
        EXPECT_EQ(server.shutdowns, 0);
        std::vector<int32_t> sent = secondsLeft();
        ASSERT_EQ(sent.size(), c.countdown.size());
        if (!sent.empty()) {
            EXPECT_GT(sent.front(), 0);
            EXPECT_EQ(sent.back(), 0);
        }
        // Removing the device and dropping the recorded notices lets the next case start from a
        // fresh device with empty notices.
        devices().RemoveRemote(1);
        server.clearNotices();
    }
}

// Engine 2's alarm arms a shutdown too, because no ShutdownRequired=All is configured. Three
// arming alarms with a 5 s delay still give one shutdown within 20 s.
TEST_F(RemoteEventTest, ManyAlarmsCallingForShutdownStartItOnce) {
    CDeviceEntryRemote* entry =
        startWith("[RemoteEvent]\nShutdownEvents=On Battery,Battery Low,Overload\nShutdownDelay=5\n", 2);
    ASSERT_EQ(entry->AddAlarm(1, "On Battery", 3), 1);
    ASSERT_EQ(entry->AddAlarm(2, "Battery Low", 2), 1);
    ASSERT_EQ(device(2, 1)->AddAlarm(1, "Overload", 2), 1);
    manual.advance(20);
    EXPECT_EQ(server.shutdowns, 1);
}

TEST_F(RemoteEventTest, EventStaysInAlarmWhileAnAlarmOfItsNameRemains) {
    CDeviceEntryRemote* entry = startWith("[RemoteEvent]\nShutdownEvents=On Battery\nShutdownDelay=15\n");
    ASSERT_EQ(entry->AddAlarm(1, "On Battery", 3), 1);
    ASSERT_EQ(entry->AddAlarm(2, "On Battery", 3), 1);
    manual.advance(5);
    // At 5 s alarm 1 goes, but alarm 2 names the same event, so row 1 stays in alarm (1). The
    // timer armed at 0 s then fires at 15 s. Only after the last such alarm does the row read 2.
    entry->RemoveAlarm(1);
    EXPECT_EQ(eventCell(entry, 1, 6), 1);
    manual.advance(10);
    EXPECT_EQ(server.shutdowns, 1) << "alarm 2 still calls for the shutdown";
    entry->RemoveAlarm(2);
    EXPECT_EQ(eventCell(entry, 1, 6), 2);
}

// The server's own timer thread fires the shutdown (a delay of 1 s) while
// another engine's alarms come and go and managers read the event cells.
TEST_F(RemoteEventTest, TimerThreadShutsDownWhileAlarmsChange) {
    // This is cleared before any device is added, so nothing here is armed on the manual clock,
    // which this test never advances.
    devices().SetTimers(nullptr);
    CDeviceEntryRemote* entry = startWith("[RemoteEvent]\nShutdownEvents=On Battery\nShutdownDelay=1\n", 2);
    CDeviceEntryRemote* other = device(2, 1);
    server.GetTimers().Initialize();
    std::atomic<bool> stop{false};
    std::thread churn([&]() {
        // Engine 2's Overload is not a shutdown event, so this churn adds and removes alarms and
        // reads row 3's alarm state without arming anything itself.
        for (uint32_t round = 0; !stop; ++round) {
            other->AddAlarm(round, "Overload", 2);
            devices().SnmpGetLongDeviceData(2, 0x30003, 6);
            other->RemoveAlarm(round);
        }
    });
    ASSERT_EQ(entry->AddAlarm(1, "On Battery", 3), 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The poll uses real time in 20 ms steps and gives the 1 s delay up to 10 s.
    while (server.shutdowns == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The churn thread is stopped and joined before the timers are destroyed, so no alarm change
    // is still running when they go.
    stop = true;
    churn.join();
    server.GetTimers().Destroy();
    EXPECT_EQ(server.shutdowns, 1);
}

TEST_F(RemoteEventTest, ActionSwitchedOffWhilePendingDoesNotFire) {
    CDeviceEntryRemote* entry = startWith("[RemoteEvent]\nShutdownEvents=On Battery\nShutdownDelay=15\n");
    ASSERT_EQ(entry->AddAlarm(1, "On Battery", 3), 1);
    manual.advance(6);
    // Writing 0 to row 1's action column at 6 s takes the action away from the pending event, and
    // the device no longer counts as in alarm.
    devices().SnmpSetLongDeviceData(entry->GetSnmpIndex(), 0x30001, 7, 0);
    EXPECT_FALSE(entry->IsInAlarm());
    // The notices are dropped only after the switch-off, so the check below covers only what the
    // removed action could still send.
    server.clearNotices();
    manual.advance(30);
    EXPECT_EQ(server.shutdowns, 0);
    EXPECT_TRUE(secondsLeft().empty());
}

TEST_F(RemoteEventTest, AllEnginesRequiredWaitsForTheLastEngine) {
    const std::string config =
        "[GW_Engine]\nShutdownRequired=All\n[RemoteEvent]\nShutdownEvents=On Battery\nShutdownDelay=15\n";
    CDeviceEntryRemote* first = startWith(config, 2);
    CDeviceEntryRemote* second = device(2, 1);
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(server.GetProps().IsCumulativeShutdown());

    ASSERT_EQ(first->AddAlarm(1, "On Battery", 3), 1);
    // With ShutdownRequired=All, no shutdown timer is armed while only engine 1 is in alarm; an
    // earliest time of 0 means none is pending.
    EXPECT_EQ(manual.timer.GetEarliestTime(REMOTE_EVENT_ACTION_SHUTDOWN), 0) << "engine 2 is not in alarm";
    manual.advance(20);
    EXPECT_EQ(server.shutdowns, 0);
    // The countdown runs all the same, from a shutdown time not yet set.
    ASSERT_EQ(secondsLeft().size(), 4u);
    EXPECT_EQ(secondsLeft()[0], 0);

    EXPECT_EQ(eventCell(second, 1, 7), 0x0108);
    EXPECT_TRUE(first->IsInAlarm());
    EXPECT_EQ(first->GetRemoteAgentIndex(), 1u);
    EXPECT_EQ(second->GetRemoteAgentIndex(), 2u);
    ASSERT_EQ(second->AddAlarm(1, "On Battery", 3), 1);
    EXPECT_TRUE(second->IsInAlarm());
    // The shutdown is armed only once every remote engine's device is in alarm.
    EXPECT_TRUE(devices().IsAllRemoteInAlarm());
    EXPECT_NE(manual.timer.GetEarliestTime(REMOTE_EVENT_ACTION_SHUTDOWN), 0);
    // The delay counts from engine 2's alarm, not from engine 1's alarm 20 s earlier: no shutdown
    // at 14 s, one at 15 s.
    manual.advance(14);
    EXPECT_EQ(server.shutdowns, 0);
    manual.advance(1);
    EXPECT_EQ(server.shutdowns, 1);
}

TEST_F(RemoteEventTest, AllEnginesRequiredCancelsEveryShutdownWhenOneClears) {
    const std::string config =
        "[GW_Engine]\nShutdownRequired=All\n[RemoteEvent]\nShutdownEvents=On Battery\nShutdownDelay=15\n";
    CDeviceEntryRemote* first = startWith(config, 2);
    CDeviceEntryRemote* second = device(2, 1);
    ASSERT_EQ(first->AddAlarm(1, "On Battery", 3), 1);
    ASSERT_EQ(second->AddAlarm(1, "On Battery", 3), 1);
    manual.advance(10);
    // With ShutdownRequired=All, engine 1 clearing at 10 s also cancels the shutdown pending for
    // engine 2, which is still in alarm.
    first->RemoveAlarm(1);
    EXPECT_EQ(timerCount(), 0u) << "the pending shutdown of engine 2 and its countdown are killed";
    manual.advance(30);
    EXPECT_EQ(server.shutdowns, 0);
}

TEST_F(RemoteEventTest, ScriptsRunAfterTheirDelayAndOnClear) {
    const std::string config =
        "[RemoteEvent]\nShutdownEvents=On Battery\nShutdownDelay=600\nEnableExecuteCommand=TRUE\n"
        "ExecuteCommandOnSet=/opt/gw/on-set.sh\nExecuteCommandOnClear=/opt/gw/on-clear.sh\nExecuteCommandDelay=5\n";
    struct Case {
        int clearAfter;
        std::vector<std::string> scripts;
    };
    // The clear script runs at once, and only when the set script had run.
    for (const Case& c : {Case{6, {"/opt/gw/on-set.sh", "/opt/gw/on-clear.sh"}}, Case{4, {}}}) {
        SCOPED_TRACE(c.clearAfter);
        CDeviceEntryRemote* entry = startWith(config);
        // EnableExecuteCommand adds 0x0004 to the 0x0108 of the shutdown action with its
        // countdown.
        EXPECT_EQ(eventCell(entry, 1, 7), 0x010C);
        EXPECT_EQ(devices().SnmpGetStrDeviceData(entry->GetSnmpIndex(), 0x30001, 8), std::string("/opt/gw/on-set.sh"));
        EXPECT_EQ(eventCell(entry, 1, 18), 5);
        ASSERT_EQ(entry->AddAlarm(1, "On Battery", 3), 1);
        manual.advance(c.clearAfter);
        entry->RemoveAlarm(1);
        manual.advance(20);
        EXPECT_EQ(server.scripts, c.scripts);
        devices().RemoveRemote(1);
        server.scripts.clear();
    }
}

TEST_F(RemoteEventTest, ConfiguredEventNamesMatchAsParts) {
    // These event names give the device's event rows 1 to 4 in this order.
    events = {"On Battery", "Battery", "Battery Low", ""};
    CDeviceEntryRemote* entry = startWith("[RemoteEvent]\nShutdownEvents=On Battery\nShutdownDelay=40\n");
    EXPECT_EQ(eventCell(entry, 1, 7), 0x0108);
    // A row matches when its name occurs within a configured event name. So "Battery" matches "On
    // Battery", while "Battery Low" does not.
    EXPECT_EQ(eventCell(entry, 2, 7), 0x0108) << "Battery occurs in On Battery";
    EXPECT_EQ(eventCell(entry, 3, 7), 0);
    EXPECT_EQ(eventCell(entry, 4, 7), 0) << "an empty name is no event";
    for (uint32_t row = 1; row <= 4; ++row) {
        // The configured delay is written to every row, including rows with no action.
        EXPECT_EQ(eventCell(entry, row, 19), 40);
    }
}

TEST_F(RemoteEventTest, DeletedDeviceLeavesNoTimer) {
    CDeviceEntryRemote* entry = startWith(
        "[RemoteEvent]\nShutdownEvents=On Battery\nShutdownDelay=15\nEnableExecuteCommand=true\n"
        "ExecuteCommandOnSet=/opt/gw/on-set.sh\nExecuteCommandDelay=10\n");
    ASSERT_EQ(entry->AddAlarm(1, "On Battery", 3), 1);
    // These three timers are the shutdown, its countdown and the set script delayed by 10 s.
    EXPECT_EQ(timerCount(), 3u);
    devices().RemoveRemote(1);
    EXPECT_EQ(timerCount(), 0u);
    manual.advance(30);
    EXPECT_EQ(server.shutdowns, 0);
    EXPECT_TRUE(server.scripts.empty());

    // The same when the whole list goes (the engine stops).
    addEngine(1, 1);
    ASSERT_EQ(device(1, 1)->AddAlarm(1, "On Battery", 3), 1);
    EXPECT_EQ(timerCount(), 3u);
    devices().AllowUpdates(0);
    devices().Destroy();
    EXPECT_EQ(timerCount(), 0u);
    manual.advance(30);
    EXPECT_EQ(server.shutdowns, 0);
}

TEST_F(RemoteEventTest, ConfigurationSectionOfTheLastRemoteDevice) {
    struct Case {
        const char* config;
        const char* section;
    };
    const Case cases[] = {
        {"", "[RemoteEvent]\nShutdownEvents=\nShutdownDelay=15\nEnableExecuteCommand=false\nExecuteCommandOnSet=\n"
             "ExecuteCommandDelay=5\nExecuteCommandOnClear=\n"},
        {"[RemoteEvent]\nShutdownEvents=Overload,On Battery\nShutdownDelay=25\nEnableExecuteCommand=true\n"
         "ExecuteCommandOnSet=/opt/set.sh\nExecuteCommandOnClear=/opt/clear.sh\nExecuteCommandDelay=3\n",
         "[RemoteEvent]\nShutdownEvents=On Battery,Overload,\nShutdownDelay=25\nEnableExecuteCommand=true\n"
         "ExecuteCommandOnSet=/opt/set.sh\nExecuteCommandDelay=3\nExecuteCommandOnClear=/opt/clear.sh\n"},
    };
    for (const Case& c : cases) {
        // Engines 1 and 2 are added, so device(2,1) is the last remote device.
        startWith(c.config, 2);
        // The last device's section is the one written.
        devices().SnmpSetLongDeviceData(device(1, 1)->GetSnmpIndex(), 0x30002, 7, 8);
        std::ostringstream written;
        devices().WriteConfigFileBlock(written);
        EXPECT_EQ(written.str(), c.section);

        // Read back, it configures a new device the same way.
        writeConfig(written.str());
        // The section written above is read back by engine 3's new device, which is now the last
        // one.
        addEngine(3, 1);
        std::ostringstream again;
        devices().WriteConfigFileBlock(again);
        EXPECT_EQ(again.str(), c.section);
        // Engines 1 to 3 give three devices, and one removal per device leaves none for the next
        // case or for the final check.
        for (uint32_t engine = 1; engine <= 3; ++engine) {
            devices().RemoveRemote(1);
        }
    }
    std::ostringstream none;
    devices().WriteConfigFileBlock(none);
    EXPECT_EQ(none.str(), "") << "no remote device, no section";
}

// A shutdown engine that does not stop the test runner.
class QuietShutdownEngine : public ShutdownEngine {
public:
    int signals = 0;

protected:
    void signalOwnProcess() override { ++signals; }
};

// The whole path to the host's shutdown command: the recording stand-in,
// found first on PATH, is run exactly once.
TEST_F(RemoteEventTest, ShutdownReachesTheShutdownCommandOnce) {
    const char* oldPath = std::getenv("PATH");
    const std::string savedPath = oldPath != nullptr ? oldPath : "";
    const std::string record = dir.file("shutdown.record");
    // The support bin directory goes first on PATH, so the executable lookup finds the recording
    // shutdown script there. GW_SHUTDOWN_RECORD names the file that script writes to.
    setenv("PATH", (std::string(GW_SUPPORT_DIR) + "/bin:" + savedPath).c_str(), 1);
    setenv("GW_SHUTDOWN_RECORD", record.c_str(), 1);
    QuietShutdownEngine* engine = new QuietShutdownEngine();
    std::string executable;
    const BOOL found = engine->findShutdownExecutable(executable);
    // PATH is restored right after the lookup and before any ASSERT, so a failing assertion cannot
    // leave it changed.
    setenv("PATH", savedPath.c_str(), 1);
    ASSERT_TRUE(found);
    ASSERT_EQ(executable, std::string(GW_SUPPORT_DIR) + "/bin/shutdown");
    ASSERT_TRUE(engine->setShutdownExecutable(executable.c_str()));
    server.AttachShutdownEngine(engine);
    server.useEngine = true;

    CDeviceEntryRemote* entry =
        startWith("[RemoteEvent]\nShutdownEvents=On Battery,Battery Low\nShutdownDelay=15\n");
    ASSERT_EQ(entry->AddAlarm(1, "On Battery", 3), 1);
    // Two alarms both arm the shutdown, yet after 30 s the own-process signal has been counted
    // only once.
    ASSERT_EQ(entry->AddAlarm(2, "Battery Low", 3), 1);
    manual.advance(30);
    EXPECT_EQ(engine->signals, 1);

    // This waits until the record file holds at least count lines.
    auto recorded = [&](size_t count) {
        return gwtest::waitUntil([&] { return logtest::readLines(record).size() >= count; });
    };
    // One shutdown run writes three lines: the invocation, "now" and the message.
    EXPECT_TRUE(recorded(3));
    // A cancel run through the same stand-in, started after the alarm's runs
    // were all started: once it has written, a second shutdown run would
    // have written too.
    ASSERT_TRUE(engine->cancel());
    // The cancel run adds two lines, the invocation and "-c". Exactly five lines therefore means
    // the shutdown ran only once.
    EXPECT_TRUE(recorded(5));
    const std::vector<std::string> lines = logtest::readLines(record);
    unsetenv("GW_SHUTDOWN_RECORD");
    const std::vector<std::string> expected = {"shutdown invoked", "now", "Gridwarden invoking system shutdown",
                                               "shutdown invoked", "-c"};
    EXPECT_EQ(lines, expected);
}

}  // namespace
