// Counts what a bounded queue turns away and reports it in one WARNING at
// most once per interval: the first drop is reported at the next report
// call, later ones are collected until the interval since the last report
// has passed, then reported together with their number.
//
// Thread safety: Count and GetTotal from any thread (lock-free); Report
// from one thread at a time (the queue's own thread).
#pragma once

#include <atomic>
#include <chrono>
#include <string>

class DropCounter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr unsigned int REPORT_INTERVAL_MS = 60000;

    // The WARNING reads "<subject>: <n> <items> dropped", for example "The
    // remote trap queue was full: 12 traps dropped".
    DropCounter(const char* subject, const char* items, unsigned int intervalMs = REPORT_INTERVAL_MS);

    void Count();
    // Every drop counted so far.
    unsigned long GetTotal() const { return m_total.load(); }

    // Logs the drops not yet reported when none was reported before or the
    // interval since the last report has passed. Returns the milliseconds
    // until the next report is due while drops wait unreported (at least
    // 1), else Condition::WAIT_FOREVER.
    unsigned int Report(Clock::time_point now);

private:
    const std::string m_subject;
    const std::string m_items;
    const Clock::duration m_interval;
    std::atomic<unsigned long> m_total;
    unsigned long m_reported;
    bool m_everReported;
    Clock::time_point m_lastReport;
};
