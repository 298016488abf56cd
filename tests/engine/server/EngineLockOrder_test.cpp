// The engine's locks taken in both directions at once, by the threads that
// take them in the daemon: new managers' first requests on the request
// thread (a console is created and the device keys read for its record)
// while a peer's alarm traps, raised and cleared on the trap queue's thread,
// notify the consoles under the device list's lock; and an engine property
// set (the user data's lock, then the consoles) and device reads at the
// same time. The order is the device
// list's lock before the console lock; a path that takes them the other way
// round hangs the agent and the trap queue for good once both meet.
//
// Run under ThreadSanitizer too (filter EngineLockOrder*), which reports a
// lock-order inversion as soon as both orders have been taken, whether or
// not the threads met; here a cycle that the threads did meet fails the test
// as a hang.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/consoles/ConsoleTable.h"
#include "engine/devices/RemoteDeviceFixture.h"
#include "engine/devices/RemoteDeviceMirror.h"
#include "support/WaitUntil.h"

namespace {

using remotetest::RemoteDeviceTest;
using userdata::ip;

// Console keys of group 0x02: the trap port and the community.
const uint32_t kConsoleTrapPort = 0x85020011;
const uint32_t kConsoleCommunity = 0x85020014;
// An engine property whose SET is announced to the consoles.
const uint32_t kEnableBroadcast = 21;
// The alarm the peer raises and clears, as its traps name it.
const uint32_t kAlarmId = 7;
const uint32_t kAlarmCode = 3;

// The server of the mirrored-device tests, with its consoles in the path:
// pings and notifications reach the console list as in the daemon.
class EngineLockOrder : public RemoteDeviceTest {
protected:
    void SetUp() override {
        server.consolesInPath = true;
        RemoteDeviceTest::SetUp();
        start();
        addEngine(1, 2);
        ASSERT_NE(device(1, 1), nullptr);
        ASSERT_NE(device(1, 2), nullptr);
        ASSERT_TRUE(server.GetConsoles().Initialize());
        // A console already there: notifications have somewhere to go.
        server.ConsolePing(ip(10, 5, 0, 1));
    }
    void TearDown() override {
        server.GetConsoles().Destroy();
        RemoteDeviceTest::TearDown();
    }

    // Runs the jobs on threads of their own until each has done `rounds`
    // rounds; a job that does not finish in a generous time is taken for a
    // hang (a lock cycle met): the test then ends the process, as the hung
    // threads cannot be joined.
    void runTogether(const std::vector<std::function<void(int)>>& jobs, int rounds) {
        std::atomic<size_t> finished{0};
        std::vector<std::thread> threads;
        for (const auto& job : jobs) {
            threads.emplace_back([&finished, job, rounds] {
                for (int i = 0; i < rounds; ++i) {
                    job(i);
                }
                ++finished;
            });
        }
        if (!gwtest::waitUntil([&] { return finished == jobs.size(); }, std::chrono::minutes(5))) {
            fprintf(stderr, "EngineLockOrder: the threads hung (a lock cycle); the test process ends here\n");
            fflush(stderr);
            std::_Exit(3);
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
    }

    CDeviceEntryRemote* device1() { return device(1, 1); }
};

// The request thread's first requests of new managers (a keyed GET, the
// keep-alive, a SET and the settings copy taken before a SET) against the
// trap queue's raise and clear of a peer's alarm, with an engine property
// set and device reads besides.
TEST_F(EngineLockOrder, NewConsolesFirstRequestsWhileAPeersAlarmToggles) {
    CDevicesRemoteMirror mirror(&server.GetDevices());
    const int rounds = 400;  // a new manager each round
    runTogether(
        {
            [&](int i) {
                // Raised on even rounds, cleared on odd ones, as a peer's
                // traps would (and by the trap queue's one thread).
                if (i % 2 == 0) {
                    mirror.AddAlarm(1, 1, kAlarmId, "On Battery", kAlarmCode);
                } else {
                    mirror.RemoveAlarm(1, 1, kAlarmId);
                }
                mirror.IsAlarm(1, 2, kAlarmId);
            },
            [&](int i) {
                // A new manager each round, by each way of becoming a console.
                const uint32_t manager = ip(10, 6, static_cast<unsigned>(i / 200), static_cast<unsigned>(1 + i % 200));
                switch (i % 4) {
                case 0:
                    server.SnmpGetLongValByKey(kConsoleTrapPort, manager, 0);
                    break;
                case 1:
                    server.ConsolePing(manager);
                    break;
                case 2:
                    server.SnmpSetLongValByKey(kConsoleTrapPort, manager, 5000);
                    break;
                default:
                    EXPECT_NE(server.CopyRecordOfKey(kConsoleCommunity, manager), nullptr);
                    break;
                }
            },
            [&](int i) {
                // A second request thread's managers, so that new consoles
                // also meet each other.
                server.SnmpGetLongValByKey(kConsoleTrapPort, ip(10, 7, 0, static_cast<unsigned>(1 + i % 250)), 0);
            },
            [&](int i) {
                // The other engine data a request reaches meanwhile: an
                // engine property set (saved under the user data's lock,
                // then announced to the consoles), a device cell, and
                // whether every peer is in alarm (the device list asks the
                // engine count under its lock).
                server.SnmpSetLongValByKey(kEnableBroadcast, 0, i % 2);
                server.GetDevices().SnmpGetLongDeviceData(1, 0, 2);
                server.GetDevices().IsAllRemoteInAlarm();
            },
        },
        rounds);
    // Every new console's record, as saved, has a device sub-record per
    // device, with the device's key.
    const std::vector<uint32_t> keys = server.GetDevices().GetConsoleDeviceKeys();
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_NE(keys[0], 0u);
    EXPECT_NE(keys[1], 0u);
    ASSERT_TRUE(server.GetConsoles().Update());
    CConsoleTable table;
    ASSERT_TRUE(table.ReadFileBlock(g_szCnsFile, CONSOLE_TABLE_KEY));
    // The console made at set-up, and one per address of the two threads.
    ASSERT_EQ(table.GetCount(), 1 + 400 + 250);
    for (int i = 0; i < table.GetCount(); ++i) {
        const ConsoleEntry* record = table.GetRecordAt(i);
        ASSERT_NE(record, nullptr);
        ASSERT_EQ(record->dwCount, 2u);
        const unsigned char* raw = reinterpret_cast<const unsigned char*>(record);
        for (uint32_t d = 0; d < 2; ++d) {
            const ConsoleDeviceEntry* sub = reinterpret_cast<const ConsoleDeviceEntry*>(
                raw + record->dwDeviceOffset + d * CONSOLE_DEVICE_RECORD_SIZE);
            EXPECT_EQ(sub->header.dwKey, keys[d]) << "console " << i << ", device " << d;
        }
    }
    // The last trap cleared the alarm (an even number of rounds).
    ScopedLock<Mutex> guard(server.GetDevices().GetLock());
    EXPECT_FALSE(device1()->IsAlarm(kAlarmId));
}

}  // namespace
