// What a received trap says about where a known engine is now, before the
// model acts on it. A trap's sender address and the MAC address it carries
// (or the sender's ARP entry) are anybody's word: a trap from a new address
// carrying a known engine's MAC would move that engine there, and a trap
// from an engine's address carrying another MAC would replace it. So the
// model acts only on a claim a check has confirmed: a GET of the engine's
// MAC address at the claimed address, made on a polling worker (the trap
// queue's thread never waits for a peer).
//
// A claim is checked at most once per engine in CHECK_INTERVAL_MS: a flood
// of forged traps costs one GET per engine in that time, and the queue of
// claims holds at most one per engine. A confirmed claim is kept for
// CONFIRMED_FOR_MS, for the trap that made it, which the model processes
// again: that pass finds the confirmation (and uses it up) and acts.
//
// Ownership: a requested claim owns its event (a copy of the trap) until a
// worker takes the claim; Take hands it over. Clear and the destructor free
// the events of claims still waiting.
//
// Thread safety: every operation from any thread; the object's own lock is
// a leaf.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "engine/remote/AlarmTrapTally.h"
#include "engine/remote/ListenerTrapEvent.h"
#include "foundation/Mutex.h"

class RelocationChecks {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr unsigned int CHECK_INTERVAL_MS = 5000;
    static constexpr unsigned int CONFIRMED_FOR_MS = 10000;

    enum class Kind {
        Moved,     // the engine with this MAC address is now at this address
        Replaced,  // another engine (this MAC address) is now at the engine's address
    };

    struct Claim {
        Kind kind = Kind::Moved;
        std::string address;  // the claimed address: asked for its MAC address
        std::string mac;      // the claimed MAC address
        // The engine the claim is about: its identity for the rate limit,
        // and its stored community and port, for the GET.
        const void* engine = nullptr;
        std::string community;
        uint32_t port = 0;
        ListenerTrapEvent* event = nullptr;  // the trap to process again once confirmed; may be null
        // For an alarm trap: keeps it counted as waiting while any copy of
        // the claim is held (see AlarmTrapTally).
        AlarmTrapTicket alarmTrap;
    };

    RelocationChecks();
    ~RelocationChecks();
    RelocationChecks(const RelocationChecks&) = delete;
    RelocationChecks& operator=(const RelocationChecks&) = delete;

    // Queues the claim unless its engine had one within CHECK_INTERVAL_MS
    // of now. True: the claim (and its event) is queued. False: refused,
    // the caller keeps the event.
    bool Request(const Claim& claim, Clock::time_point now);
    // The oldest claim waiting, handed over with its event; false when none.
    bool Take(Claim* claim);
    bool Pending() const;
    // A check confirmed the claim of (kind, address, MAC address).
    void Confirm(Kind kind, const std::string& address, const std::string& mac, Clock::time_point now);
    // True, once, when such a claim was confirmed within CONFIRMED_FOR_MS.
    bool Consume(Kind kind, const std::string& address, const std::string& mac, Clock::time_point now);
    // Frees the claims waiting and forgets every check and confirmation.
    void Clear();

private:
    struct Confirmed {
        Kind kind;
        std::string address;
        std::string mac;
        Clock::time_point at;
    };

    mutable Mutex m_lock;
    std::deque<Claim> m_waiting;
    std::map<const void*, Clock::time_point> m_lastCheck;  // per engine
    std::vector<Confirmed> m_confirmed;

    void dropConfirmedBefore(Clock::time_point oldest);
};
