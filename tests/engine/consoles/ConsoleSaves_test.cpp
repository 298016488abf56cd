// New consoles' records in the console file when managers arrive faster
// than their records are worth saving one by one: the first few are saved
// at once, the rest together later, and none is lost.
#include <gtest/gtest.h>

#include <set>

#include "engine/consoles/ConsoleTestSupport.h"
#include "support/WaitUntil.h"

namespace {

using namespace consoletest;

// The managers whose records the console file holds.
std::set<uint32_t> savedManagers(const ConsoleFiles& files) {
    CConsoleTable table;
    table.ReadFileBlock(files.file().c_str(), CONSOLE_TABLE_KEY);
    std::set<uint32_t> managers;
    for (int i = 0; i < table.GetCount(); ++i) {
        const ConsoleEntry* record = table.GetRecordAt(i);
        if (record != nullptr) {
            managers.insert(record->dwIpAddress);
        }
    }
    return managers;
}

// A burst of new managers: the first ten are saved as they come, the rest
// are owed; the next new console once the rate allows it saves them all,
// and the stop saves what is owed then.
TEST(ConsoleSaves, ABurstOfNewConsolesIsSavedTogether) {
    ConsoleFiles files;
    TestServer server;
    CConsoles& consoles = server.GetConsoles();
    ASSERT_TRUE(consoles.Initialize());
    for (int i = 1; i <= 200; ++i) {
        server.ConsolePing(ip(10, 8, 0, i));
    }
    EXPECT_EQ(consoles.GetCount(), 200);
    const std::set<uint32_t> first = savedManagers(files);
    EXPECT_GE(first.size(), 10u);
    EXPECT_LT(first.size(), 200u) << "not one save per console";
    for (int i = 1; i <= 10; ++i) {
        EXPECT_EQ(first.count(ip(10, 8, 0, i)), 1u) << "manager " << i << " is saved at once";
    }
    // A later arrival saves every record owed.
    int next = 1;
    EXPECT_TRUE(gwtest::waitUntil([&] {
        server.ConsolePing(ip(10, 8, 1, next++));
        return savedManagers(files).size() == static_cast<size_t>(consoles.GetCount());
    }, gwtest::kPatience, std::chrono::milliseconds(50)));

    // Owed at the stop: saved by it.
    for (int i = 1; i <= 50; ++i) {
        server.ConsolePing(ip(10, 8, 2, i));
    }
    const int count = consoles.GetCount();
    consoles.Destroy();
    EXPECT_EQ(savedManagers(files).size(), static_cast<size_t>(count));
}

}  // namespace
