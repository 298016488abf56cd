// A way to end SNMP exchanges with a peer early, from another thread:
// while the signal is raised (by any number of callers at once), every
// request of a client session that watches it fails at once, and one
// waiting for its answer gives up within a quarter of a second. Such a
// request reports itself as ended, not as unanswered (see
// SnmpClientSession).
//
// Thread safety: every operation from any thread (an atomic count).
#pragma once

#include <atomic>

class ExchangeEndSignal {
public:
    void Raise() { ++m_raised; }
    void Lower() { --m_raised; }
    bool IsRaised() const { return m_raised.load() > 0; }

private:
    std::atomic<int> m_raised{0};
};
