#include "engine/remote/RelocationChecks.h"

#include <algorithm>

RelocationChecks::RelocationChecks() : m_lock("RemoteRelocationChecks#") {}

RelocationChecks::~RelocationChecks() { Clear(); }

bool RelocationChecks::Request(const Claim& claim, Clock::time_point now) {
    const Clock::duration interval = std::chrono::milliseconds(CHECK_INTERVAL_MS);
    ScopedLock<Mutex> guard(m_lock);
    for (auto at = m_lastCheck.begin(); at != m_lastCheck.end();) {
        at = now - at->second >= interval ? m_lastCheck.erase(at) : std::next(at);
    }
    if (m_lastCheck.count(claim.engine) != 0) {
        return false;
    }
    m_lastCheck[claim.engine] = now;
    m_waiting.push_back(claim);
    return true;
}

bool RelocationChecks::Take(Claim* claim) {
    ScopedLock<Mutex> guard(m_lock);
    if (m_waiting.empty() || claim == nullptr) {
        return false;
    }
    *claim = m_waiting.front();
    m_waiting.pop_front();
    return true;
}

bool RelocationChecks::Pending() const {
    ScopedLock<Mutex> guard(m_lock);
    return !m_waiting.empty();
}

void RelocationChecks::dropConfirmedBefore(Clock::time_point oldest) {
    m_confirmed.erase(std::remove_if(m_confirmed.begin(), m_confirmed.end(),
                                     [oldest](const Confirmed& confirmed) { return confirmed.at < oldest; }),
                      m_confirmed.end());
}

void RelocationChecks::Confirm(Kind kind, const std::string& address, const std::string& mac, Clock::time_point now) {
    ScopedLock<Mutex> guard(m_lock);
    dropConfirmedBefore(now - std::chrono::milliseconds(CONFIRMED_FOR_MS));
    m_confirmed.push_back(Confirmed{kind, address, mac, now});
}

bool RelocationChecks::Consume(Kind kind, const std::string& address, const std::string& mac, Clock::time_point now) {
    ScopedLock<Mutex> guard(m_lock);
    dropConfirmedBefore(now - std::chrono::milliseconds(CONFIRMED_FOR_MS));
    for (auto at = m_confirmed.begin(); at != m_confirmed.end(); ++at) {
        if (at->kind == kind && at->address == address && at->mac == mac) {
            m_confirmed.erase(at);
            return true;
        }
    }
    return false;
}

void RelocationChecks::Clear() {
    std::deque<Claim> waiting;
    {
        ScopedLock<Mutex> guard(m_lock);
        waiting.swap(m_waiting);
        m_lastCheck.clear();
        m_confirmed.clear();
    }
    for (const Claim& claim : waiting) {
        DeleteListenerTrapEvent(claim.event);
    }
}
