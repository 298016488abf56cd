/*
 * Keeps NetSnmpLock's single mutex, built on the first call to mutex().
 */
#include "engine/server/NetSnmpLock.h"

std::mutex& NetSnmpLock::mutex() {
    static std::mutex theLock;
    return theLock;
}
