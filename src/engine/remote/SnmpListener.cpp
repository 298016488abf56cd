/*
 * Keeps one listener entry per trap port and counts the subscriptions to each. Subscribe reuses
 * the entry whose port matches, or makes, initializes and lists a new one. Unsubscribe removes and
 * destroys an entry once its count reaches zero, and Destroy stops and frees every entry.
 */
#include "engine/remote/SnmpListener.h"

#include <new>

#include "foundation/AppLog.h"

CSnmpListener::CSnmpListener() : m_pAgent(nullptr) {}

CSnmpListener::~CSnmpListener() { Destroy(); }

int CSnmpListener::Initialize(RemoteAgentModel* agent) {
    m_pAgent = agent;
    return 1;
}

BOOL CSnmpListener::Subscribe(const char* engineAddress, unsigned int port) {
    // Matched by port alone, so a second subscription to the same port with a different address
    // reuses the existing entry.
    CSnmpListenerEntry* entry = Find(port);
    if (entry != nullptr) {
        entry->Subscribe();
        return TRUE;
    }
    entry = new (std::nothrow) CSnmpListenerEntry(this, engineAddress, port, "SnmpListenerEntry#");
    if (entry == nullptr) {
        AppLog::instance()->log(APPLOG_ERROR, "[CSnmpListener::Subscribe]: Listener entry allocation failed.");
        return FALSE;
    }
    m_list.push_back(entry);
    if (!entry->Initialize()) {
        m_list.remove(entry);
        entry->Destroy();
        delete entry;
        return FALSE;
    }
    entry->Subscribe();
    return TRUE;
}

void CSnmpListener::Unsubscribe(unsigned int port) {
    CSnmpListenerEntry* entry = Find(port);
    // An entry whose count is still above zero stays open.
    if (entry == nullptr || entry->Unsubscribe() > 0) {
        return;
    }
    m_list.remove(entry);
    entry->Destroy();
    delete entry;
}

CSnmpListenerEntry* CSnmpListener::Find(unsigned int port) {
    for (CSnmpListenerEntry* entry : m_list) {
        if (entry->IsTrapPort(port)) {
            return entry;
        }
    }
    return nullptr;
}

unsigned long CSnmpListener::GetKernelDrops() {
    unsigned long drops = 0;
    // An entry whose drop count cannot be read adds 0.
    for (CSnmpListenerEntry* entry : m_list) {
        drops += entry->GetKernelDrops();
    }
    return drops;
}

void CSnmpListener::Destroy() {
    while (!m_list.empty()) {
        CSnmpListenerEntry* entry = m_list.front();
        m_list.pop_front();
        entry->Destroy();
        delete entry;
    }
}
