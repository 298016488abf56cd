// The addresses of the remote engines of the model, as the trap listener
// needs them: it tells whether a trap's sender is an engine of the model
// (its traps get the queue's places) or a stranger, for every datagram it
// reads, and must never wait for the model's locks meanwhile. The model
// notes an engine's address whenever the engine is set up or moves, and
// forgets the engine when it leaves the model.
//
// Engines are told apart by an identity the model chooses (the entry's
// address in memory); an address is compared as exact text, as the model
// compares a sender with an engine's server name.
//
// Thread safety: every operation from any thread. The book has a lock of
// its own, a leaf: nothing else is taken while it is held, so the model may
// call it while holding any of its locks.
#pragma once

#include <map>
#include <string>

#include "foundation/Mutex.h"

class EngineAddressBook {
public:
    EngineAddressBook();

    // The engine's address, replacing the one noted before.
    void Note(const void* engine, const std::string& address);
    void Forget(const void* engine);
    void Clear();
    // True when no engine is noted.
    bool Empty() const;
    // True when the address is that of a noted engine.
    bool Knows(const char* address) const;

private:
    mutable Mutex m_lock;
    std::map<const void*, std::string> m_addresses;
};
