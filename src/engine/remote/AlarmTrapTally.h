// The alarm traps received and not yet settled, so that a reading of a
// peer's alarm table is acted on only when no alarm trap could be applied
// after it.
//
// A trap is received when the trap queue takes it in, before it waits for
// the engine it concerns, and settled when it can change nothing any more:
// applied or passed by, dropped by the queue, freed unprocessed, or its
// copy handed to a relocation check freed. Each trap holds a ticket for
// this: a ticket counts its trap received when it is made and settled when
// its last copy goes, so that every path a trap leaves by settles it, and a
// copy kept with a trap that waits elsewhere (a relocation check, the queue
// again) keeps it unsettled.
//
// A reader takes a Mark before it reads the peer and asks Quiet afterwards:
// false when a trap was waiting when the mark was taken, or arrived since.
// A tally belongs to one engine: the alarm traps whose sender is its
// address, and those of a claimed move to it while the claim is checked
// (a stranger's trap counts nowhere); tickets share its ownership, so that
// a trap still waiting when its engine leaves the model settles
// harmlessly.
//
// Thread safety: atomic counters; every operation from any thread, no lock.
#pragma once

#include <atomic>
#include <memory>

class AlarmTrapTally {
public:
    struct Mark {
        unsigned long settled = 0;
        unsigned long received = 0;
    };

    // Settled is read before received: equal counts then mean that no trap
    // received by that moment was still waiting.
    Mark Take() const;
    // No trap was waiting at the mark, and none was received since.
    bool Quiet(const Mark& since) const;

private:
    friend class AlarmTrapTicket;
    std::atomic<unsigned long> m_received{0};
    std::atomic<unsigned long> m_settled{0};
};

class AlarmTrapTicket {
public:
    // No trap: nothing counted.
    AlarmTrapTicket() = default;
    // Counts a trap received (nothing for a null tally).
    explicit AlarmTrapTicket(std::shared_ptr<AlarmTrapTally> tally);

private:
    // Settles the trap when the last ticket copy releases it.
    struct Hold {
        explicit Hold(std::shared_ptr<AlarmTrapTally> tally);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        std::shared_ptr<AlarmTrapTally> tally;
    };
    static void countReceived(AlarmTrapTally& tally) { ++tally.m_received; }
    static void countSettled(AlarmTrapTally& tally) { ++tally.m_settled; }
    std::shared_ptr<Hold> m_hold;
};
