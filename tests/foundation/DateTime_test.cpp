/*
 * Tests for DateTime's local timestamps in MM/DD/YYYY HH:MM:SS form, its Format and FormatUtc, and
 * the Sleep and ForceDelay delays. ScopedTimeZone sets TZ per case, so the results do not depend
 * on the machine's zone. The delays are timed with steady_clock against a lower bound and a loose
 * upper bound, and one test checks that a signal does not cut Sleep short.
 */
#include "foundation/DateTime.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Sets TZ for the scope and restores the previous value afterwards.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        const char* old = getenv("TZ");
        hadOld = old != nullptr;
        if (hadOld) {
            previous = old;
        }
        // tzset makes the C library re-read TZ; without it the local-time calls could keep the old
        // zone.
        setenv("TZ", zone, 1);
        tzset();
    }
    // Restores the saved zone, or unsets TZ when there was none, and calls tzset again.
    ~ScopedTimeZone() {
        if (hadOld) {
            setenv("TZ", previous.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    // Tells an unset TZ apart from one set to an empty string.
    bool hadOld = false;
    std::string previous;
};

struct StampCase {
    const char* zone;
    time_t when;
    const char* expected;
};

// POSIX zone strings, so no time zone database is needed.
const char* const kEastern = "EST5EDT,M3.2.0,M11.1.0";
// 1278252239 is 14:03:59 UTC. Eastern daylight time, UTC-4, gives 10:03:59, and "<+0530>-5:30" is
// five and a half hours ahead, giving 19:33:59. 2147483648 is 2^31.
const std::vector<StampCase> kStampCases = {
    {"UTC0", 0, "01/01/1970 00:00:00"},
    {"UTC0", 1278252239, "07/04/2010 14:03:59"},
    {kEastern, 1278252239, "07/04/2010 10:03:59"},    // daylight saving time
    {kEastern, 1263556800, "01/15/2010 07:00:00"},    // standard time
    {kEastern, 0, "12/31/1969 19:00:00"},             // the day before
    {"<+0530>-5:30", 1278252239, "07/04/2010 19:33:59"},
    {"UTC0", 2147483648, "01/19/2038 03:14:08"},      // past 32-bit seconds
};

TEST(DateTime, LocalTimeStampOfFixedTimes) {
    for (const StampCase& c : kStampCases) {
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(static_cast<long long>(c.when)));
        ScopedTimeZone zone(c.zone);
        // Primed so the test shows that the stamp is overwritten, not appended to.
        std::string stamp = "stale";
        DateTime::LocalTimeStamp(c.when, stamp);
        EXPECT_EQ(c.expected, stamp);
        EXPECT_EQ(TRUE, DateTime(c.when).Format(DateTime::TIMESTAMP_FORMAT, stamp));
        EXPECT_EQ(c.expected, stamp);
    }
}

TEST(DateTime, LocalTimeStampIsNow) {
    ScopedTimeZone zone("UTC0");
    std::string before;
    std::string stamp;
    std::string after;
    DateTime::LocalTimeStamp(time(nullptr), before);
    DateTime::LocalTimeStamp(stamp);
    DateTime::LocalTimeStamp(time(nullptr), after);
    EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d)"))) << stamp;
    // The current stamp must equal the one taken just before or just after, as a second may tick
    // over between the calls.
    EXPECT_TRUE(stamp == before || stamp == after) << before << " / " << stamp << " / " << after;
    // The default DateTime is the current time as well.
    const DateTime now;
    EXPECT_LE(std::abs(static_cast<long long>(now.m_time - time(nullptr))), 1);
}

TEST(DateTime, FormatRefusesWhatItCannotWrite) {
    const DateTime when(1278252239);
    std::string out = "stale";
    // A null format, an empty format and a 300-character format each return FALSE and leave the
    // output empty.
    EXPECT_EQ(FALSE, when.Format(nullptr, out));
    EXPECT_EQ("", out);
    out = "stale";
    EXPECT_EQ(FALSE, when.Format("", out));
    EXPECT_EQ("", out);
    out = "stale";
    EXPECT_EQ(FALSE, when.FormatUtc(std::string(300, 'x').c_str(), out));
    EXPECT_EQ("", out);
    EXPECT_EQ(TRUE, when.FormatUtc("%a, %d %b %Y %H:%M:%S GMT", out));
    EXPECT_EQ("Sun, 04 Jul 2010 14:03:59 GMT", out);
}

long long elapsedMs(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since)
        .count();
}

TEST(DateTime, SleepAndForceDelayDurations) {
    struct DelayCase {
        const char* name;
        std::function<void()> run;
        long long atLeastMs;
        long long belowMs;
    };
    // The lower bounds are the delays; the upper bounds only tell a short
    // delay from a long one, with room for a loaded machine.
    const std::vector<DelayCase> cases = {
        {"Sleep(150)", [] { Sleep(150); }, 150, 3000},
        {"Sleep(0)", [] { Sleep(0); }, 0, 1000},
        {"Sleep(-5000) returns at once", [] { Sleep(-5000); }, 0, 1000},
        {"ForceDelay(150)", [] { ForceDelay(150); }, 150, 3000},
        {"ForceDelay wraps at 65536", [] { ForceDelay(65536 + 150); }, 150, 3000},
        {"ForceDelay(65536) is no delay", [] { ForceDelay(65536); }, 0, 1000},
    };
    // Each case is timed alone. ForceDelay's argument wraps at 65536, so 65686 waits about 150 ms
    // and 65536 not at all, and a negative Sleep returns at once.
    for (const DelayCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        c.run();
        const long long took = elapsedMs(start);
        EXPECT_GE(took, c.atLeastMs);
        EXPECT_LT(took, c.belowMs);
    }
}

// Atomic because the signal handler increments it.
std::atomic<int> g_signalsTaken{0};
void countSignal(int) { ++g_signalsTaken; }

// A signal that arrives during the sleep does not shorten it.
TEST(DateTime, SleepGoesOnAfterSignal) {
    struct sigaction action = {};
    struct sigaction previous = {};
    action.sa_handler = countSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: the sleep itself must go on
    ASSERT_EQ(0, sigaction(SIGUSR2, &action, &previous));
    g_signalsTaken = 0;

    // The signals must reach the thread that sleeps, so its handle is taken before the helper
    // thread starts.
    const pthread_t sleeper = pthread_self();
    const auto start = std::chrono::steady_clock::now();
    // Sends SIGUSR2 twice, at about 100 and 200 ms into the 500 ms sleep.
    std::thread interrupter([sleeper] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pthread_kill(sleeper, SIGUSR2);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pthread_kill(sleeper, SIGUSR2);
    });
    Sleep(500);
    const long long took = elapsedMs(start);
    interrupter.join();
    // Puts back the handler that was installed before the test.
    sigaction(SIGUSR2, &previous, nullptr);

    // Both signals were handled, and the sleep still lasted at least 500 ms.
    EXPECT_EQ(2, g_signalsTaken.load());
    EXPECT_GE(took, 500);
    EXPECT_LT(took, 5000);
}

}  // namespace
