#include "engine/remote/EngineAddressBook.h"

EngineAddressBook::EngineAddressBook() : m_lock("RemoteEngineAddressBook#") {}

void EngineAddressBook::Note(const void* engine, const std::string& address) {
    ScopedLock<Mutex> guard(m_lock);
    m_addresses[engine] = address;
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

bool EngineAddressBook::Knows(const char* address) const {
    if (address == nullptr) {
        return false;
    }
    ScopedLock<Mutex> guard(m_lock);
    for (const auto& noted : m_addresses) {
        if (noted.second == address) {
            return true;
        }
    }
    return false;
}
