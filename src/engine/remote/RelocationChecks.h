// What a received trap says about where a known engine is now, before the
// model acts on it. A trap's sender address and the MAC address it carries
// (or the sender's ARP entry) are anybody's word: a trap from a new address
// carrying a known engine's MAC would move that engine there, and a trap
// from an engine's address carrying another MAC would replace it. So the
// model acts only on a claim a check has confirmed: a GET of the engine's
// MAC address at the claimed address, made on a polling worker (the trap
// queue's thread never waits for a peer).
//
// An engine gets at most one check in CHECK_INTERVAL_MS: a flood of forged
// traps costs one GET per engine in that time, and the queue of claims
// holds at most one per engine and interval. Which claim is checked: each
// engine keeps its recent claimants (a claim is its kind, address and MAC
// address) with the times they claimed in the last CLAIMS_COUNTED_MS, and
// the interval's check goes to the claimant that claimed most often. A
// peer that moved announces itself again and again from its one new
// address, while strangers that forge its claim from changing addresses
// claim once or seldom from each: the peer comes first within a few of its
// announcements. Ties go to the claim in hand (its trap is processed again
// once confirmed), else to the latest claimant. A claimant a check refuted
// (another MAC address, or no answer) is not checked again for
// REFUTED_WAIT_MS, so that strangers who keep claiming from a few
// addresses take the interval's check from the peer only once each.
//
// The claimants' table is bounded (MAX_CLAIMANTS per engine) but holds a
// flood's claimants of CLAIMS_COUNTED_MS: the trap queue hands over at most
// some 33 traps a second, and at most two engines are mirrored. When it is
// full, a new claimant takes the place of a claimant that claimed once,
// chosen at random (so that a flood cannot aim at the peer's entry before
// its second announcement); without such a one the new claimant is not
// kept. A claimant that claims more than once stays until it is silent for
// CLAIMS_COUNTED_MS (and its refutation's wait has passed).
//
// A confirmed claim is kept for CONFIRMED_FOR_MS, for the trap that made
// it, which the model processes again: that pass finds the confirmation
// (and uses it up) and acts. A check chosen for another claimant than the
// trap in hand has no trap: its confirmation is used by that claimant's
// next trap.
//
// Ownership: a requested claim owns its event (a copy of the trap) until a
// worker takes the claim; Take hands it over. Clear and the destructor free
// the events of claims still waiting.
//
// Thread safety: every operation from any thread; the object's own lock is
// a leaf.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <random>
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
    // The claims that count for a claimant: those of the last four
    // intervals (a peer announcing itself every 5 s has four).
    static constexpr unsigned int CLAIMS_COUNTED_MS = 20000;
    // The most claims counted for one claimant.
    static constexpr size_t MAX_COUNTED = 16;
    static constexpr unsigned int REFUTED_WAIT_MS = 60000;
    // Claimants kept per engine: 20 s of a flood at the trap queue's pace
    // is some 660 traps, most of them from addresses that claim once.
    static constexpr size_t MAX_CLAIMANTS = 512;

    enum class Kind {
        Moved,     // the engine with this MAC address is now at this address
        Replaced,  // another engine (this MAC address) is now at the engine's address
    };

    struct Claim {
        Kind kind = Kind::Moved;
        std::string address;  // the claimed address: asked for its MAC address
        std::string mac;      // the claimed MAC address
        // The engine the claim is about: its identity for the interval and
        // the claimants' table, and its stored community and port, for the
        // GET.
        const void* engine = nullptr;
        std::string community;
        uint32_t port = 0;
        ListenerTrapEvent* event = nullptr;  // the trap to process again once confirmed; may be null
        // For an alarm trap: the engine's count of its alarm traps. Once
        // this claim's check is queued (Requested::Queued), its trap is
        // counted there as waiting (alarmTrap) while any copy of the claim
        // is held (see AlarmTrapTally); a claim that is not checked holds
        // nothing.
        std::shared_ptr<AlarmTrapTally> alarmTally;
        AlarmTrapTicket alarmTrap;
    };

    // What Request did. Unless Queued, the caller keeps the claim's event.
    enum class Requested {
        Queued,   // this claim's check is queued, with its event
        Other,    // another claimant's check is queued, without an event
        Refused,  // nothing is queued: the engine's interval has its check, or no claimant may be checked
    };

    // Picks an index below its argument (which is at least 1); given to a
    // test, else uniformly random.
    using Pick = std::function<size_t(size_t)>;

    explicit RelocationChecks(Pick pick = Pick());
    ~RelocationChecks();
    RelocationChecks(const RelocationChecks&) = delete;
    RelocationChecks& operator=(const RelocationChecks&) = delete;

    // Counts the claim for its claimant, then, unless its engine had a
    // check within CHECK_INTERVAL_MS of now, queues the check of the
    // engine's claimant that claimed most (see above).
    Requested Request(const Claim& claim, Clock::time_point now);
    // The oldest claim waiting, handed over with its event; false when none.
    bool Take(Claim* claim);
    bool Pending() const;
    // A check confirmed the claim of (kind, address, MAC address).
    void Confirm(Kind kind, const std::string& address, const std::string& mac, Clock::time_point now);
    // A check refuted the claim (as taken): its claimant waits
    // REFUTED_WAIT_MS from now before it is checked again.
    void Refute(const Claim& claim, Clock::time_point now);
    // True, once, when such a claim was confirmed within CONFIRMED_FOR_MS.
    bool Consume(Kind kind, const std::string& address, const std::string& mac, Clock::time_point now);
    // Forgets an engine that goes: its interval, its claimants and the
    // checks of it that wait, with their events (another engine may later
    // be made at the same address in memory).
    void Forget(const void* engine);
    // Frees the claims waiting and forgets every check, claimant and
    // confirmation.
    void Clear();

private:
    struct Confirmed {
        Kind kind;
        std::string address;
        std::string mac;
        Clock::time_point at;
    };
    struct Claimant {
        Kind kind;
        std::string address;
        std::string mac;
        std::vector<Clock::time_point> claims;  // within CLAIMS_COUNTED_MS, oldest first
        bool refuted = false;
        Clock::time_point refutedAt;
    };
    // One engine's interval and claimants.
    struct Engine {
        bool checked = false;
        Clock::time_point lastCheck;
        std::vector<Claimant> claimants;
    };

    mutable Mutex m_lock;
    Pick m_pick;
    std::minstd_rand m_random;
    std::deque<Claim> m_waiting;
    std::map<const void*, Engine> m_engines;
    std::vector<Confirmed> m_confirmed;

    void dropConfirmedBefore(Clock::time_point oldest);
    // Drops claims older than CLAIMS_COUNTED_MS, claimants left without
    // claims or refutation, and engines left without claimants or interval.
    void forgetOld(Clock::time_point now);
    // The claimant of the claim in the engine's table, added when new (in a
    // single claimant's place when the table is full); null when there is
    // no place.
    Claimant* claimantOf(Engine& engine, Kind kind, const std::string& address, const std::string& mac);
};
