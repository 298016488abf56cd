/*
 * Locks the server's facade, when it is a CZelvoSnmp, for the object's lifetime; a failed lock
 * leaves nothing to release.
 */
#include "agent/FacadeMutexHold.h"

#include "agent/ZelvoSnmp.h"
#include "engine/server/Server.h"

FacadeMutexHold::FacadeMutexHold() {
    AgentFacade* attached = g_pServer != nullptr ? g_pServer->GetSnmp() : nullptr;
    facade = dynamic_cast<CZelvoSnmp*>(attached);
    if (facade != nullptr && !facade->lock()) {
        facade = nullptr;
    }
}

FacadeMutexHold::~FacadeMutexHold() {
    if (facade != nullptr) {
        facade->unlock();
    }
}
