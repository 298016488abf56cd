#include "engine/remote/RemoteAgentThread.h"

#include "engine/remote/SnmpClientSession.h"
#include "foundation/AppLog.h"

namespace {

thread_local CRemoteAgentThread* currentWorker = nullptr;

const unsigned int WORK_LOCK_MS = 1000;
const unsigned int SUSPEND_LOCK_MS = 5000;

}  // namespace

CRemoteAgentThread::CRemoteAgentThread(RemoteAgentModel* remote, const char* name)
    : GridwardenThread(name, 16384), m_lThreadDelay(DEFAULT_DELAY_MS), m_pRemote(remote), threadSuspended(FALSE) {}

CRemoteAgentThread::~CRemoteAgentThread() {
    // Stop here, while the overrides the body calls still exist.
    m_exchangeEnd.Raise();
    terminate();
}

void CRemoteAgentThread::main() {
    AppLog::instance()->logFormatted(APPLOG_DEBUG, "[%08X] CRemoteAgentThread::main started", threadTag());
    currentWorker = this;
    SnmpClientSession::SetThreadEndSignal(&m_exchangeEnd);
    bodyLoop([this] { return GetThreadDelay(); },
             [this] {
                 if (tryLock(WORK_LOCK_MS) != Mutex::MUTEX_LOCK_LOCKED) {
                     return;
                 }
                 // A retired worker leaves at the check after this pass.
                 if (!threadSuspended && !m_retiring) {
                     OnThreadProcess();
                 }
                 unlock();
             });
    SnmpClientSession::SetThreadEndSignal(nullptr);
    currentWorker = nullptr;
}

CRemoteAgentThread* CRemoteAgentThread::Current() { return currentWorker; }

unsigned int CRemoteAgentThread::GetThreadDelay() { return m_lThreadDelay.load(); }

void CRemoteAgentThread::SetThreadDelay(unsigned int ms) { m_lThreadDelay.store(ms); }

void CRemoteAgentThread::OnThreadProcess() {
    SetThreadDelay(DEFAULT_DELAY_MS);
    if (m_pRemote != nullptr) {
        m_pRemote->OnAgentThread();
    }
}

int CRemoteAgentThread::StartThread() {
    if (!run()) {
        return 0;
    }
    AppLog::instance()->logFormatted(APPLOG_DEBUG, "[%08X] Started remote agent thread", threadTag());
    return 1;
}

void CRemoteAgentThread::StopThread() {
    AppLog::instance()->logFormatted(APPLOG_DEBUG, "[%08X] Stopped remote agent thread", threadTag());
    // Raised for good: the worker makes no request any more.
    m_exchangeEnd.Raise();
    terminate();
}

void CRemoteAgentThread::Retire() {
    m_retiring = true;
    cancel();
    // A worker waiting for its next unit (or suspended, waiting for ever)
    // wakes and leaves at once.
    signal();
}

void CRemoteAgentThread::SignalThread() {
    AppLog::instance()->logFormatted(APPLOG_DEBUG, "[%08X] CRemoteAgentThread::SignalThread called", threadTag());
    SetThreadDelay(SIGNAL_DELAY_MS);
    signal();
}

BOOL CRemoteAgentThread::SuspendThread() {
    // A unit waiting for a peer that does not answer ends that exchange,
    // rather than holding the suspension (and whoever waits for it) up.
    m_exchangeEnd.Raise();
    const bool locked = isRunning() && tryLock(SUSPEND_LOCK_MS) == Mutex::MUTEX_LOCK_LOCKED;
    m_exchangeEnd.Lower();
    if (locked) {
        threadSuspended = TRUE;
        SetThreadDelay(Condition::WAIT_FOREVER);
        unlock();
        AppLog::instance()->logFormatted(APPLOG_DEBUG, "[%08X] Suspended remote agent thread", threadTag());
        return TRUE;
    }
    AppLog::instance()->logFormatted(APPLOG_ERROR, "[%08X] Could not pause remote agent thread", threadTag());
    return FALSE;
}

void CRemoteAgentThread::ResumeThread() {
    if (isRunning() && tryLock(SUSPEND_LOCK_MS) == Mutex::MUTEX_LOCK_LOCKED) {
        threadSuspended = FALSE;
        unlock();
        AppLog::instance()->logFormatted(APPLOG_DEBUG, "[%08X] Resumed remote agent thread", threadTag());
        return;
    }
    AppLog::instance()->logFormatted(APPLOG_DEBUG, "[%08X] Could not resume remote agent thread", threadTag());
}
