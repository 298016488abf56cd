/*
 * Drops are counted lock-free, and Report logs the gap between the running total and the part
 * already reported as one WARNING, holding later reports back until the interval since the last
 * one has passed.
 */
#include "foundation/DropCounter.h"

#include "foundation/AppLog.h"
#include "foundation/Condition.h"

DropCounter::DropCounter(const char* subject, const char* items, unsigned int intervalMs)
    : m_subject(subject), m_items(items), m_interval(std::chrono::milliseconds(intervalMs)), m_total(0),
      m_reported(0), m_everReported(false) {}

void DropCounter::Count() { m_total.fetch_add(1); }

unsigned int DropCounter::Report(Clock::time_point now) {
    const unsigned long total = m_total.load();
    if (total == m_reported) {
        return Condition::WAIT_FOREVER;
    }
    if (m_everReported && now - m_lastReport < m_interval) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_interval - (now - m_lastReport));
        // duration_cast truncates, so a remainder under one millisecond would read as 0; it is
        // raised to 1, for example 0.4 ms left returns 1.
        return left.count() < 1 ? 1u : static_cast<unsigned int>(left.count());
    }
    AppLog::instance()->logFormatted(APPLOG_WARNING, "%s: %lu %s dropped", m_subject.c_str(), total - m_reported,
                                     m_items.c_str());
    m_reported = total;
    m_everReported = true;
    m_lastReport = now;
    return Condition::WAIT_FOREVER;
}
