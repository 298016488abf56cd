// What a bounded queue drops is reported in one WARNING at most once per
// interval, with the number dropped since the last report.
#include "foundation/DropCounter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/AppLog.h"
#include "foundation/Condition.h"
#include "support/LogTestSupport.h"

namespace {

using std::chrono::milliseconds;

// The steps run in order against one counter, so each expectation depends on the drops and reports
// before it; times are offsets from one start point rather than the wall clock, which keeps the
// result the same on every run.
TEST(DropCounter, ReportsAtMostOncePerIntervalWithTheCountSinceTheLastReport) {
    struct Step {
        const char* name;
        long atMs;       // time of the report call, from the start
        int dropsBefore;  // drops counted just before it
        // The value Report is expected to return: the milliseconds left before drops still waiting
        // may be logged, or WAIT_FOREVER when nothing waits to be reported.
        unsigned int wait;
        std::string logged;  // "" nothing
    };
    const unsigned int forever = Condition::WAIT_FOREVER;
    const std::vector<Step> steps = {
        {"nothing dropped", 0, 0, forever, ""},
        {"the first drops at once", 0, 3, forever, "Q was full: 3 items dropped"},
        {"more within the minute wait", 10000, 2, 50000, ""},
        {"still within the minute", 59999, 0, 1, ""},
        {"a minute after the last report", 60000, 0, forever, "Q was full: 2 items dropped"},
        {"nothing new", 200000, 0, forever, ""},
        {"later drops after a quiet minute at once", 200000, 1, forever, "Q was full: 1 items dropped"},
    };
    logtest::RecordingSink sink;
    AppLog::instance()->addAppLogger(&sink);
    DropCounter drops("Q was full", "items", 60000);
    const DropCounter::Clock::time_point start = DropCounter::Clock::now();
    // Index of the first record not yet examined, so each step checks only what its own Report
    // logged.
    size_t seen = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        for (int i = 0; i < step.dropsBefore; ++i) {
            drops.Count();
        }
        // For example, the step at 10000 ms follows a report at 0 with an interval of 60000, so
        // 60000 - 10000 = 50000 is expected.
        EXPECT_EQ(drops.Report(start + milliseconds(step.atMs)), step.wait);
        const std::vector<logtest::Record> records = sink.taken();
        std::vector<std::string> fresh;
        for (size_t i = seen; i < records.size(); ++i) {
            // Records are filtered by the message, so anything else the sink takes from elsewhere
            // in the program does not count against the step.
            if (records[i].text.find("Q was full") != std::string::npos) {
                EXPECT_EQ(records[i].severity, APPLOG_WARNING);
                fresh.push_back(records[i].text);
            }
        }
        seen = records.size();
        EXPECT_EQ(fresh, step.logged.empty() ? std::vector<std::string>{} : std::vector<std::string>{step.logged});
    }
    AppLog::instance()->removeAppLogger(&sink);
    // Drops of 3, 2 and 1 were counted, 6 in all; the total counts every drop whether or not it
    // was reported.
    EXPECT_EQ(drops.GetTotal(), 6u);
}

}  // namespace
