// The one process-wide lock around Net-SNMP, which is not reentrant: its
// session, request and message ids and its callback lists are plain globals.
//
// Rules (lock order, outermost first: engine data locks, "ZelvoSnmpMutex",
// this lock, the MIB layer's row locks):
//  - The agent's loop thread holds it while it is inside Net-SNMP and
//    releases it only while it waits in select().
//  - Every other thread takes it for each Net-SNMP call (open, close, PDU
//    create, send, read) and never while it waits for an answer.
//  - MIB handlers run on the loop thread with the lock held; they release it
//    (NetSnmpUnlocked) while they call into the engine.
//  - Nobody sends a trap or a client request while holding a row lock.
#pragma once

#include <mutex>

class NetSnmpLock {
public:
    static void lock() { mutex().lock(); }
    static void unlock() { mutex().unlock(); }

private:
    static std::mutex& mutex();
};

// Holds the Net-SNMP lock for a scope.
class NetSnmpLocked {
public:
    NetSnmpLocked() { NetSnmpLock::lock(); }
    ~NetSnmpLocked() { NetSnmpLock::unlock(); }
    NetSnmpLocked(const NetSnmpLocked&) = delete;
    NetSnmpLocked& operator=(const NetSnmpLocked&) = delete;
};

// Releases the Net-SNMP lock for a scope (a caller that holds it).
class NetSnmpUnlocked {
public:
    NetSnmpUnlocked() { NetSnmpLock::unlock(); }
    ~NetSnmpUnlocked() { NetSnmpLock::lock(); }
    NetSnmpUnlocked(const NetSnmpUnlocked&) = delete;
    NetSnmpUnlocked& operator=(const NetSnmpUnlocked&) = delete;
};
