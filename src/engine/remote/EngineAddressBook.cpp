/*
 * Maps each engine identity to its canonical address and its alarm-trap tally under one lock. Note
 * replaces an entry, Forget and Clear drop entries, and Knows scans every entry for a sender's
 * exact text.
 */
#include "engine/remote/EngineAddressBook.h"

#include <utility>

#include "engine/remote/EngineIdentity.h"

EngineAddressBook::EngineAddressBook() : m_lock("RemoteEngineAddressBook#") {}

void EngineAddressBook::Note(const void* engine, const std::string& address,
                             std::shared_ptr<AlarmTrapTally> alarmTraps) {
    // The address is made canonical before the lock is taken, so the lock is held only for the map
    // write.
    const std::string canonical = EngineIdentity::CanonicalAddress(address);
    ScopedLock<Mutex> guard(m_lock);
    m_addresses[engine] = Noted{canonical, std::move(alarmTraps)};
}

void EngineAddressBook::Forget(const void* engine) {
    ScopedLock<Mutex> guard(m_lock);
    m_addresses.erase(engine);
}

void EngineAddressBook::Clear() {
    ScopedLock<Mutex> guard(m_lock);
    m_addresses.clear();
}

bool EngineAddressBook::Empty() const {
    ScopedLock<Mutex> guard(m_lock);
    return m_addresses.empty();
}

bool EngineAddressBook::Knows(const char* address, std::shared_ptr<AlarmTrapTally>* alarmTraps) const {
    if (address == nullptr) {
        return false;
    }
    ScopedLock<Mutex> guard(m_lock);
    for (const auto& noted : m_addresses) {
        // This is an exact text match. If two engines were noted with one address, the first in
        // key (pointer) order answers.
        if (noted.second.address == address) {
            if (alarmTraps != nullptr) {
                *alarmTraps = noted.second.alarmTraps;
            }
            return true;
        }
    }
    return false;
}
