// The console lock under load: pings that create and activate consoles,
// SETs that change and save them, notifiers that walk the active consoles,
// device lookups, and watchdogs that deactivate silent consoles, all at
// once. Run under ThreadSanitizer too (an engine_tests binary built with
// GW_SANITIZE=thread, filter ConsoleLocking.*): no Net-SNMP is involved.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

#include "engine/consoles/ConsoleTestSupport.h"
#include "engine/server/NotificationOids.h"

namespace {

using namespace consoletest;

const uint32_t kTrapPort = 0x85020011;
const uint32_t kCommunity = 0x85020014;
const uint32_t kEvtRetrieve = 0x85020007;

// How long the threads run: long enough for the watchdogs (which start a
// second after their console is activated) to expire and restart.
std::chrono::milliseconds duration() {
    const char* text = getenv("GW_CONSOLE_LOCK_TEST_MS");
    return std::chrono::milliseconds(text != nullptr && atoi(text) > 0 ? atoi(text) : 2500);
}

TEST(ConsoleLocking, PingsSetsNotificationsAndWatchdogsAtOnce) {
    const size_t addressesTotal = 6;
    CConsoleEntry::SetWatchdogPeriodForTesting(15);
    ConsoleFiles files;
    FixedDevices devices({0x0A100001});
    logtest::RecordingSink sink;
    AppLog::instance()->addAppLogger(&sink);
    {
        TestServer server;
        CConsoles& consoles = server.GetConsoles();
        consoles.SetDeviceSource(&devices);
        ASSERT_TRUE(consoles.Initialize());
        const auto until = Clock::now() + duration();
        const int addresses = static_cast<int>(addressesTotal);
        std::atomic<int> finished{0};
        std::vector<std::thread> threads;
        // Pingers: each address from several threads, so that first pings
        // race; consoles fall silent between bursts and their watchdogs
        // deactivate them while others ping them again.
        for (int t = 0; t < 3; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; Clock::now() < until; ++i) {
                    const uint32_t manager = ip(10, 3, 0, 1 + (i + t) % addresses);
                    server.ConsolePing(manager);
                    EXPECT_EQ(consoles.GetDeviceIndex(manager), 1u);
                    std::this_thread::sleep_for(std::chrono::milliseconds(i % 20 == 0 ? 60 : 2));
                }
                ++finished;
            });
        }
        // Request-thread work: gets and sets (each set saves the file).
        threads.emplace_back([&] {
            for (int i = 0; Clock::now() < until; ++i) {
                const uint32_t manager = ip(10, 3, 0, 1 + i % addresses);
                server.SnmpSetLongValByKey(kTrapPort, manager, 4000 + i);
                EXPECT_EQ(server.SnmpGetLongValByKey(kTrapPort, manager, 0), 4000 + i);
                const std::string community = "c" + std::to_string(i % 4);
                server.SnmpSetValByKey(kCommunity, manager, KEYED_OCTET_STRING, community.data(),
                                       static_cast<uint32_t>(community.size()));
                server.SnmpSetLongValByKey(kEvtRetrieve, manager, 1);
                EXPECT_EQ(std::string(server.SnmpGetStrValByKey(kCommunity, manager, 0)), community);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            ++finished;
        });
        // Consoles dropped while the watchdog has them in its schedule: the
        // next ping activates them again with a new first period.
        threads.emplace_back([&] {
            for (int i = 0; Clock::now() < until; ++i) {
                CConsoleEntry* entry = consoles.Find(ip(10, 3, 0, 1 + i % addresses));
                if (entry != nullptr) {
                    entry->Deactivate();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(7));
            }
            ++finished;
        });
        // Notifiers on two engine threads; they send to whoever is active.
        for (int t = 0; t < 2; ++t) {
            threads.emplace_back([&] {
                const uint32_t object[] = {1, 3, 6, 1, 4, 1, 32473, 10, 4, 2, 1, 0};
                uint32_t value = 0;
                while (finished < 5) {
                    ++value;
                    server.ConsoleNotify(object, 12, 1001, KEYED_INTEGER, &value, 4);
                    consoles.GetActiveCount();
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(consoles.GetCount(), addresses) << "exactly one console per address";
        std::set<std::string> peers;
        for (const SentTrap& trap : server.facade->sent()) {
            peers.insert(trap.peer);
            EXPECT_GE(trap.port, 3665u);
        }
        EXPECT_FALSE(peers.empty());
        EXPECT_LE(peers.size(), static_cast<size_t>(addresses));
        // Stopping joins the watchdog, whatever state it is in.
        consoles.Destroy();
        EXPECT_EQ(consoles.GetCount(), 0);
        CConsoleTable table;
        table.ReadFileBlock(files.file().c_str(), CONSOLE_TABLE_KEY);
        EXPECT_EQ(table.GetCount(), addresses) << "and one record per address";
        consoles.SetDeviceSource(nullptr);
    }
    AppLog::instance()->removeAppLogger(&sink);
    // Consoles went inactive (dropped, or silent for a watchdog period)
    // while they were pinged again, and came back.
    const std::vector<std::string> texts = sink.texts();
    size_t activated = 0;
    size_t deactivated = 0;
    for (const std::string& text : texts) {
        activated += text.find("] Console Activated at 10.3.0.") != std::string::npos ? 1 : 0;
        deactivated += text.find("] Console Deactivated at 10.3.0.") != std::string::npos ? 1 : 0;
    }
    EXPECT_GT(activated, addressesTotal);
    EXPECT_GT(deactivated, addressesTotal);
    CConsoleEntry::SetWatchdogPeriodForTesting(CConsoleEntry::DEFAULT_WATCHDOG_PERIOD_MS);
}

}  // namespace
