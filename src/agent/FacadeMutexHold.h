// Holds the facade's mutex "ZelvoSnmpMutex" for a scope, so that a row
// change made on the agent's loop thread never interleaves with the
// engine's row changes through the facade. Without an attached facade there
// is no other writer to keep out, and nothing is held.
#pragma once

class CZelvoSnmp;

class FacadeMutexHold {
public:
    FacadeMutexHold();
    ~FacadeMutexHold();
    FacadeMutexHold(const FacadeMutexHold&) = delete;
    FacadeMutexHold& operator=(const FacadeMutexHold&) = delete;

private:
    CZelvoSnmp* facade = nullptr;
};
