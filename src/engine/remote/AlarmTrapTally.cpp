/*
 * Two atomic counters: each ticket's shared Hold adds one to received when it is made and one to
 * settled when it is destroyed, and readers compare those counts through Take and Quiet.
 */
#include "engine/remote/AlarmTrapTally.h"

#include <utility>

AlarmTrapTally::Mark AlarmTrapTally::Take() const {
    Mark mark;
    mark.settled = m_settled.load();
    mark.received = m_received.load();
    return mark;
}

bool AlarmTrapTally::Quiet(const Mark& since) const {
    // A mark of {4, 5} means a trap was still waiting at the mark, so the result is false whatever
    // arrives later.
    return since.settled == since.received && m_received.load() == since.received;
}

AlarmTrapTicket::AlarmTrapTicket(std::shared_ptr<AlarmTrapTally> tally) {
    if (tally != nullptr) {
        m_hold = std::make_shared<Hold>(std::move(tally));
    }
}

AlarmTrapTicket::Hold::Hold(std::shared_ptr<AlarmTrapTally> counted) : tally(std::move(counted)) {
    countReceived(*tally);
}

AlarmTrapTicket::Hold::~Hold() { countSettled(*tally); }
