// The addresses of the remote engines of the model, as the trap listener
// needs them: it tells whether a trap's sender is an engine of the model
// (its traps get the queue's places) or a stranger, for every datagram it
// reads, and must never wait for the model's locks meanwhile. The model
// notes an engine's address whenever the engine is set up or moves, and
// forgets the engine when it leaves the model.
//
// Engines are told apart by an identity the model chooses (the entry's
// address in memory). An address is noted in its canonical form
// (EngineIdentity::CanonicalAddress) and compared with a sender as exact
// text: the listener writes a sender in that form ("%u.%u.%u.%u"), so no
// datagram pays for reading an address. With its address the
// book keeps the engine's count of alarm traps, which the trap queue
// counts a sender's trap in as it takes it in.
//
// Thread safety: every operation from any thread. The book has a lock of
// its own, a leaf: nothing else is taken while it is held, so the model may
// call it while holding any of its locks.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "engine/remote/AlarmTrapTally.h"
#include "foundation/Mutex.h"

class EngineAddressBook {
public:
    EngineAddressBook();

    // The engine's address (and its count of alarm traps), replacing what
    // was noted before.
    void Note(const void* engine, const std::string& address, std::shared_ptr<AlarmTrapTally> alarmTraps = nullptr);
    void Forget(const void* engine);
    void Clear();
    // True when no engine is noted.
    bool Empty() const;
    // True when the address is that of a noted engine; that engine's count
    // of alarm traps into alarmTraps when given (null when none was noted).
    bool Knows(const char* address, std::shared_ptr<AlarmTrapTally>* alarmTraps = nullptr) const;

private:
    struct Noted {
        std::string address;
        std::shared_ptr<AlarmTrapTally> alarmTraps;
    };
    mutable Mutex m_lock;
    std::map<const void*, Noted> m_addresses;
};
