/*
 * Keeps, per engine, the recent claimants behind traps' claims about where that engine is, and
 * picks at most one claim per engine and CHECK_INTERVAL_MS to check. Request counts each claim
 * against its claimant and may queue a check. A worker takes it with Take and reports back through
 * Confirm or Refute, and a later Consume uses a confirmation once. Each public call holds m_lock,
 * and Request and Refute first age the tables with the caller's time through forgetOld. Forget and
 * Clear remove waiting claims under the lock but delete their events after releasing it.
 */
#include "engine/remote/RelocationChecks.h"

#include <algorithm>
#include <iterator>
#include <utility>

RelocationChecks::RelocationChecks(Pick pick)
    : m_lock("RemoteRelocationChecks#"), m_pick(std::move(pick)), m_random(std::random_device()()) {}

RelocationChecks::~RelocationChecks() { Clear(); }

void RelocationChecks::forgetOld(Clock::time_point now) {
    const Clock::time_point counted = now - std::chrono::milliseconds(CLAIMS_COUNTED_MS);
    const Clock::duration wait = std::chrono::milliseconds(REFUTED_WAIT_MS);
    const Clock::duration interval = std::chrono::milliseconds(CHECK_INTERVAL_MS);
    for (auto engine = m_engines.begin(); engine != m_engines.end();) {
        std::vector<Claimant>& claimants = engine->second.claimants;
        for (Claimant& claimant : claimants) {
            // Claim times are oldest first, so the prefix up to the first recent one is erased.
            // With now at 30 s, counted is 10 s: a claim at 10 s goes and one at 10.5 s stays.
            claimant.claims.erase(
                claimant.claims.begin(),
                std::find_if(claimant.claims.begin(), claimant.claims.end(),
                             [counted](Clock::time_point at) { return at > counted; }));
            if (claimant.refuted && now - claimant.refutedAt >= wait) {
                claimant.refuted = false;
            }
        }
        // A claimant stays while it has claims or still waits out a refutation. Since the flag was
        // cleared above after REFUTED_WAIT_MS, a refuted claimant that stays silent goes at 60 s.
        claimants.erase(std::remove_if(claimants.begin(), claimants.end(),
                                       [](const Claimant& claimant) {
                                           return claimant.claims.empty() && !claimant.refuted;
                                       }),
                        claimants.end());
        // Reopens the engine's interval: a check queued at 0 s blocks further checks until 5 s.
        if (engine->second.checked && now - engine->second.lastCheck >= interval) {
            engine->second.checked = false;
        }
        // An engine entry goes only when it has neither claimants nor a running interval. erase
        // returns the next entry.
        engine = claimants.empty() && !engine->second.checked ? m_engines.erase(engine) : std::next(engine);
    }
}

RelocationChecks::Claimant* RelocationChecks::claimantOf(Engine& engine, Kind kind, const std::string& address,
                                                         const std::string& mac) {
    std::vector<Claimant>& claimants = engine.claimants;
    for (Claimant& claimant : claimants) {
        if (claimant.kind == kind && claimant.address == address && claimant.mac == mac) {
            return &claimant;
        }
    }
    // In a full table, the new claimant replaces one that claimed exactly once and is not refuted.
    if (claimants.size() >= MAX_CLAIMANTS) {
        std::vector<size_t> once;
        for (size_t i = 0; i < claimants.size(); ++i) {
            if (claimants[i].claims.size() == 1 && !claimants[i].refuted) {
                once.push_back(i);
            }
        }
        if (once.empty()) {
            return nullptr;
        }
        const size_t picked = m_pick ? m_pick(once.size())
                                     : std::uniform_int_distribution<size_t>(0, once.size() - 1)(m_random);
        // min clamps a Pick that answers too large an index.
        const size_t gone = once[std::min(picked, once.size() - 1)];
        // Swap-remove: the last claimant fills the gap, so table order is not kept.
        if (gone + 1 != claimants.size()) {
            claimants[gone] = std::move(claimants.back());
        }
        claimants.pop_back();
    }
    Claimant added;
    added.kind = kind;
    added.address = address;
    added.mac = mac;
    claimants.push_back(std::move(added));
    // The pointer stays valid only until the vector changes again; Request uses it before any
    // further change.
    return &claimants.back();
}

RelocationChecks::Requested RelocationChecks::Request(const Claim& claim, Clock::time_point now) {
    ScopedLock<Mutex> guard(m_lock);
    forgetOld(now);
    // operator[] creates the engine's entry on its first claim.
    Engine& engine = m_engines[claim.engine];
    Claimant* current = claimantOf(engine, claim.kind, claim.address, claim.mac);
    if (current != nullptr) {
        // At MAX_COUNTED (16) the oldest time is dropped, so no claimant counts more than 16
        // claims.
        if (current->claims.size() >= MAX_COUNTED) {
            current->claims.erase(current->claims.begin());
        }
        current->claims.push_back(now);
    }
    // The claim was counted above even when refused, so claims between checks still build up a
    // claimant's count.
    if (engine.checked) {
        return Requested::Refused;
    }
    // The claimant that claimed most, not waiting out a refutation; of
    // equals, the one in hand, else the one that claimed last.
    const Claimant* chosen = nullptr;
    for (const Claimant& claimant : engine.claimants) {
        if (claimant.refuted || claimant.claims.empty()) {
            continue;
        }
        // For example, A and B both have 3 claims and the claim in hand is B's: B is chosen
        // whatever their order. When neither is in hand, the one whose last claim is later wins.
        if (chosen == nullptr || claimant.claims.size() > chosen->claims.size()) {
            chosen = &claimant;
        } else if (claimant.claims.size() == chosen->claims.size() && chosen != current &&
                   (&claimant == current || claimant.claims.back() > chosen->claims.back())) {
            chosen = &claimant;
        }
    }
    // Refused when each claimant is refuted or has no claims. This includes the case where the
    // claim in hand found no place in a full table and the rest are refuted.
    if (chosen == nullptr) {
        return Requested::Refused;
    }
    // The interval starts when the check is queued, not when it is answered.
    engine.checked = true;
    engine.lastCheck = now;
    if (chosen == current) {
        m_waiting.push_back(claim);
        if (claim.alarmTally != nullptr) {
            // Only the queued copy gets the ticket; the caller's claim is left as it was.
            m_waiting.back().alarmTrap = AlarmTrapTicket(claim.alarmTally);
        }
        return Requested::Queued;
    }
    // The other claimant's check carries no event and no alarm tally. Community and port are
    // copied from the claim in hand because they belong to the engine.
    Claim other;
    other.kind = chosen->kind;
    other.address = chosen->address;
    other.mac = chosen->mac;
    other.engine = claim.engine;
    other.community = claim.community;
    other.port = claim.port;
    m_waiting.push_back(other);
    return Requested::Other;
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
    // Expired confirmations are pruned on each Confirm and Consume, so the list holds only those
    // within CONFIRMED_FOR_MS.
    dropConfirmedBefore(now - std::chrono::milliseconds(CONFIRMED_FOR_MS));
    m_confirmed.push_back(Confirmed{kind, address, mac, now});
}

void RelocationChecks::Refute(const Claim& claim, Clock::time_point now) {
    ScopedLock<Mutex> guard(m_lock);
    forgetOld(now);
    // The claimant may have gone from a full table meanwhile: it comes back
    // to hold its wait.
    Claimant* claimant = claimantOf(m_engines[claim.engine], claim.kind, claim.address, claim.mac);
    if (claimant != nullptr) {
        // Its claims are cleared too, so after the wait it starts counting again from zero.
        claimant->claims.clear();
        claimant->refuted = true;
        claimant->refutedAt = now;
    }
}

bool RelocationChecks::Consume(Kind kind, const std::string& address, const std::string& mac, Clock::time_point now) {
    ScopedLock<Mutex> guard(m_lock);
    dropConfirmedBefore(now - std::chrono::milliseconds(CONFIRMED_FOR_MS));
    // Only the first match is erased, so two confirmations of one claim need two Consume calls.
    for (auto at = m_confirmed.begin(); at != m_confirmed.end(); ++at) {
        if (at->kind == kind && at->address == address && at->mac == mac) {
            m_confirmed.erase(at);
            return true;
        }
    }
    return false;
}

void RelocationChecks::Forget(const void* engine) {
    std::deque<Claim> dropped;
    {
        ScopedLock<Mutex> guard(m_lock);
        m_engines.erase(engine);
        for (auto at = m_waiting.begin(); at != m_waiting.end();) {
            if (at->engine == engine) {
                dropped.push_back(std::move(*at));
                at = m_waiting.erase(at);
            } else {
                ++at;
            }
        }
    }
    // Events are deleted after the lock is released, so DeleteListenerTrapEvent never runs under
    // m_lock.
    for (const Claim& claim : dropped) {
        DeleteListenerTrapEvent(claim.event);
    }
}

void RelocationChecks::Clear() {
    // The destructor also goes through here, so waiting events are freed when the object goes.
    std::deque<Claim> waiting;
    {
        ScopedLock<Mutex> guard(m_lock);
        waiting.swap(m_waiting);
        m_engines.clear();
        m_confirmed.clear();
    }
    for (const Claim& claim : waiting) {
        DeleteListenerTrapEvent(claim.event);
    }
}
