// The one watchdog thread of all consoles. Each active console has its own
// watchdog period (60 s from its activation, then from each pass); the
// thread sleeps until the earliest console is due, and the consoles' pass
// (CConsoles::WatchdogPass) checks every console that is due: one heard
// during its period stays active for another, one silent for a whole period
// goes inactive. The number of consoles changes nothing of the engine's
// threads: however many managers arrive, they share this one.
//
// Thread safety: the schedule is the consoles' own, under the console lock;
// the thread takes that lock once per pass, in slices that give up as soon
// as it is told to stop.
#pragma once

#include "foundation/GridwardenThread.h"

class CConsoles;

class ConsoleWatchdog : public GridwardenThread {
public:
    explicit ConsoleWatchdog(CConsoles* consoles);
    ~ConsoleWatchdog() override;

    // Waits until the next console is due (or a period, with none), lets the
    // consoles check those due, and again; ends when stopped. A wait that
    // fails ends it too, and the consoles are told (WatchdogEnded).
    void main() override;

private:
    CConsoles* m_pConsoles;
};
