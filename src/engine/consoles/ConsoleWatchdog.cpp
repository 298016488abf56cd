#include "engine/consoles/ConsoleWatchdog.h"

#include "engine/consoles/Consoles.h"

ConsoleWatchdog::ConsoleWatchdog(CConsoles* consoles)
    : GridwardenThread("ConsoleWatchdogThread#", 16384), m_pConsoles(consoles) {}

ConsoleWatchdog::~ConsoleWatchdog() { terminate(); }

void ConsoleWatchdog::main() {
    unsigned int nextWait = CConsoleEntry::GetWatchdogPeriod();
    bodyLoop([&nextWait] { return nextWait; }, [this, &nextWait] { nextWait = m_pConsoles->WatchdogPass(); });
    if (isRunning()) {
        // The wait failed: nobody stopped the watchdog, so no console may
        // stay active without it.
        m_pConsoles->WatchdogEnded();
    }
}
