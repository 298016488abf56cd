#include "engine/remote/RemoteAgent.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/remote/EngineIdentity.h"
#include "engine/remote/RemoteAgentEntry.h"
#include "engine/remote/SnmpClientSession.h"
#include "engine/server/Server.h"
#include "foundation/AppLog.h"
#include "foundation/HostNetwork.h"

// The model's trap side: traps handed over by the listener and by managers
// (AddTrap, AddNotification), and their processing on the trap queue's
// thread (ProcessTrap): notifications of engines, and alarm traps for the
// mirrored devices. A trap's word that an engine moved or was replaced (by
// the MAC address it carries, or the sender's ARP entry) is acted on only
// once a worker has asked the new address for its MAC address and got the
// same one (confirmedRelocation, checkRelocation); until then the trap
// changes nothing, and once confirmed it is processed again.

namespace {

const unsigned int NOTIFICATION_VARBINDS = 6;
const char* const OID_NOTIFICATION = "1.3.6.1.4.1.32473.15";
const char* const OID_ENGINE_MAC = "1.3.6.1.4.1.32473.10.1.2.6";

bool startsWith(const char* text, const char* prefix) {
    return text != nullptr && strncmp(text, prefix, strlen(prefix)) == 0;
}

std::string dotted(const ListenerTrapVar& var) {
    std::string text;
    for (uint32_t i = 0; i < var.len && i < LISTENER_TRAP_MAX_SUBIDS; ++i) {
        text += (i > 0 ? "." : "") + std::to_string(var.oid[i]);
    }
    return text;
}

// An OID in dotted text into a varbind record; false when it does not fit
// or is not dotted numbers.
bool parseOid(const std::string& text, ListenerTrapVar& var) {
    var.len = 0;
    size_t at = 0;
    while (at < text.size()) {
        if (var.len >= LISTENER_TRAP_MAX_SUBIDS) {
            return false;
        }
        char* end = nullptr;
        const unsigned long part = std::strtoul(text.c_str() + at, &end, 10);
        const size_t used = static_cast<size_t>(end - (text.c_str() + at));
        if (used == 0) {
            return false;
        }
        var.oid[var.len++] = static_cast<uint32_t>(part);
        at += used;
        if (at < text.size()) {
            if (text[at] != '.') {
                return false;
            }
            ++at;
        }
    }
    return var.len > 0;
}

uint32_t decimal(const char* text) { return static_cast<uint32_t>(std::strtoul(text, nullptr, 10)); }

// The alarm traps of a peer engine by their trap OID: where the alarm's id,
// description, device and code are among the varbinds, and what the trap
// does to the alarm.
enum AlarmAction { ADD, REMOVE, BY_TYPE, TOGGLE };
struct AlarmTrapRow {
    const char* oid;
    bool exact;
    int needs;
    int id;
    int description;
    int device;
    int code;  // -1: code 0
    AlarmAction action;
};
const AlarmTrapRow ALARM_TRAP_ROWS[] = {
    {"1.3.6.1.4.1.32473.100.2.0.3", true, 4, 0, 2, 3, 6, ADD},
    {"1.3.6.1.4.1.32473.100.2.0.4", true, 4, 0, 2, 3, -1, REMOVE},
    {"1.3.6.1.4.1.32473.100.2.3.0", true, 4, 0, 2, 3, 6, ADD},
    {"1.3.6.1.4.1.32473.100.2.4.0", true, 4, 0, 2, 3, -1, REMOVE},
    {"1.3.6.1.4.1.32473.100.2", false, 4, 0, 2, 3, 6, BY_TYPE},
    {"1.3.6.1.2.1.33.1.6.3", false, 6, 0, 1, 2, 5, TOGGLE},
    {"1.3.6.1.4.1.32473.0.0", false, 6, 0, 1, 2, 5, TOGGLE},
};

// The row of an alarm trap's OID; null for any other trap.
const AlarmTrapRow* alarmTrapRow(const char* trapOid) {
    for (const AlarmTrapRow& row : ALARM_TRAP_ROWS) {
        if (row.exact ? strcmp(trapOid, row.oid) == 0 : startsWith(trapOid, row.oid)) {
            return &row;
        }
    }
    return nullptr;
}

}  // namespace

BOOL CRemoteAgent::AddTrap(ListenerTrapEvent* event) {
    if (event == nullptr) {
        return FALSE;
    }
    // A trap can change something only for an engine of the model (at its
    // address, or one that moved: found by its MAC address, which costs a
    // look-up when it is processed). With no engine, every trap would be
    // ignored: it is not queued. A sender that is no engine's address gets
    // the queue's small allowance for strangers. The listener calls this for
    // every datagram it reads, so the sender is told from the engines'
    // address book, which never waits for the model's locks.
    if (m_senders.Empty()) {
        return FALSE;
    }
    std::shared_ptr<AlarmTrapTally> engineAlarmTraps;
    const bool knownSender = m_senders.Knows(event->szFrom, &engineAlarmTraps);
    // An engine's alarm trap is counted now, before it waits for the
    // engine, in that engine's count: a reading of the engine's alarm table
    // is acted on only when no such trap waits or arrives meanwhile
    // (CRemoteAgentEntry). A stranger's trap holds no engine's reading:
    // should it turn out to be an engine's (one that moved), it is counted
    // for that engine while its claim is checked, and the engine's next
    // poll repairs what it may undo.
    AlarmTrapTicket ticket;
    if (engineAlarmTraps != nullptr && alarmTrapRow(event->szOid) != nullptr) {
        ticket = AlarmTrapTicket(engineAlarmTraps);
    }
    return m_trapqueue.Add(event, knownSender ? CRemoteTrapQueue::Sender::Engine : CRemoteTrapQueue::Sender::Stranger,
                           std::move(ticket));
}

void CRemoteAgent::NoteEngineAddress(const CRemoteAgentEntry* entry, const std::string& address) {
    // Under the lock its leaving is marked under: an engine that left (a
    // move taken back after its removal began) is not noted again.
    ScopedLock<Mutex> access(accessMutex);
    if (!entry->HasLeft()) {
        m_senders.Note(entry, address, entry->GetAlarmTraps());
    }
}

bool CRemoteAgent::confirmedRelocation(RelocationChecks::Kind kind, const std::string& address,
                                       const std::string& mac, const ListenerTrapEvent* event) {
    const RelocationChecks::Clock::time_point now = RelocationChecks::Clock::now();
    if (m_relocationChecks.Consume(kind, address, mac, now)) {
        return true;
    }
    const bool moved = kind == RelocationChecks::Kind::Moved;
    RelocationChecks::Claim claim;
    claim.kind = kind;
    claim.address = address;
    claim.mac = mac;
    CRemoteAgentEntry* engine = nullptr;
    {
        ScopedLock<Mutex> guard(threadMutex);
        for (CRemoteAgentEntry* known : m_list) {
            if (moved ? known->IsMacAddress(mac.c_str()) != 0 : known->IsServer(address.c_str()) != 0) {
                engine = known;
                claim.engine = known;
                claim.community = known->GetCommunity();
                claim.port = known->GetPort();
                // An alarm trap that waits for the check and is then
                // processed again is the engine's: once its check is
                // queued, counted as waiting (in the engine's count) until
                // the claim and its trap are done with, however that ends.
                if (event != nullptr && alarmTrapRow(event->szOid) != nullptr) {
                    claim.alarmTally = known->GetAlarmTraps();
                }
                break;
            }
        }
    }
    if (engine == nullptr) {
        return false;
    }
    claim.event = CopyListenerTrapEvent(event);
    RelocationChecks::Requested requested = RelocationChecks::Requested::Refused;
    {
        // Queued only for an engine in the model and not on its way out:
        // its leaving (under these locks) forgets the claims that wait.
        ScopedLock<Mutex> threads(threadMutex);
        ScopedLock<Mutex> access(accessMutex);
        if (mayGiveWork(engine, Work::RelocationCheck)) {
            requested = m_relocationChecks.Request(claim, now);
        }
    }
    if (requested != RelocationChecks::Requested::Queued) {
        // This engine's interval has its check already, or the check goes
        // to an address that claimed it more often. Should the engine
        // really have moved here, this trap is lost to it: its next poll
        // reconciles its alarms, as every poll does.
        DeleteListenerTrapEvent(claim.event);
    }
    if (requested != RelocationChecks::Requested::Refused) {
        // A worker of its own for the check (the system queue makes it),
        // woken at once; it polls nothing before the round is due.
        if (m_pServer != nullptr) {
            m_pServer->GetSystemQueue().AddActivity(SYSTEM_ACTIVITY_MANAGE_THREADS, 0);
        }
        SignalAllThreads();
    }
    return false;
}

void CRemoteAgent::checkRelocation(RelocationChecks::Claim claim, CRemoteAgentEntry* engine) {
    // The engine stays pinned until the check is noted: no outcome is
    // noted for an engine that left meanwhile.
    std::unique_ptr<CRemoteAgentEntry, void (*)(CRemoteAgentEntry*)> pinned(
        engine, [](CRemoteAgentEntry* held) { held->Unpin(); });
    const auto stillGiven = [this, engine] {
        ScopedLock<Mutex> access(accessMutex);
        return mayGiveWork(engine, Work::RelocationCheck);
    };
    AppLog* log = AppLog::instance();
    const bool moved = claim.kind == RelocationChecks::Kind::Moved;
    log->logFormatted(APPLOG_INFO,
                      "A trap from %s says that the remote agent with MAC address %s %s; asking %s for its MAC "
                      "address first",
                      claim.address.c_str(), claim.mac.c_str(), moved ? "moved there" : "replaced the one there",
                      claim.address.c_str());
    std::string answered;
    const bool reached = ProbeMacAddress(claim.address, claim.community, claim.port, &answered) != 0;
    // The checks' worker goes once no check waits.
    if (m_pServer != nullptr && !m_relocationChecks.Pending()) {
        m_pServer->GetSystemQueue().AddActivity(SYSTEM_ACTIVITY_MANAGE_THREADS, 0);
    }
    if (!reached && SnmpClientSession::ThreadEndRequested()) {
        // The worker is stopping: its probe was ended, which neither
        // confirms nor refutes the claim. Its trap is lost to the engine,
        // whose next poll reconciles its alarms, as every poll does.
        DeleteListenerTrapEvent(claim.event);
        return;
    }
    if (!stillGiven()) {
        log->logFormatted(APPLOG_INFO, "The remote agent that %s claimed to be is on its way out; the check is dropped",
                          claim.address.c_str());
    } else if (reached && CRemoteAgentEntry::SameMacAddress(answered.c_str(), claim.mac.c_str())) {
        log->logFormatted(APPLOG_INFO, "%s answers with MAC address %s: the remote agent is there", claim.address.c_str(),
                          answered.c_str());
        m_relocationChecks.Confirm(claim.kind, claim.address, claim.mac, RelocationChecks::Clock::now());
        // Its trap is processed again, and acts on the confirmation.
        if (claim.event != nullptr && m_trapqueue.Add(claim.event, CRemoteTrapQueue::Sender::Engine, claim.alarmTrap)) {
            claim.event = nullptr;
        }
    } else {
        log->logFormatted(APPLOG_WARNING,
                          "A trap from %s claimed MAC address %s, but %s %s%s: no remote agent is moved or replaced",
                          claim.address.c_str(), claim.mac.c_str(), claim.address.c_str(),
                          reached ? "answers with MAC address " : "does not answer", reached ? answered.c_str() : "");
        m_relocationChecks.Refute(claim, RelocationChecks::Clock::now());
    }
    DeleteListenerTrapEvent(claim.event);
}

bool CRemoteAgent::takeAnnouncedMac(const std::string& address, const std::string& mac) {
    AppLog* log = AppLog::instance();
    CRemoteAgentEntry* entry = nullptr;
    std::string community;
    uint32_t port = 0;
    const auto withoutMac = [&address](CRemoteAgentEntry* known) {
        return !known->IsMarkedForDeletion() && known->IsServer(address.c_str()) &&
               !EngineIdentity::ParseMac(known->GetMacAddress().c_str(), nullptr);
    };
    {
        ScopedLock<Mutex> guard(threadMutex);
        unsigned int byAddress = FIND_NONE;
        entry = findLocked(address.c_str(), nullptr, &byAddress);
        if (entry == nullptr || !withoutMac(entry)) {
            return false;
        }
        entry->Pin();
        community = entry->GetCommunity();
        port = entry->GetPort();
    }
    // The engine's device count, asked of the address with the row's
    // community and port (without the engine's session, which a worker
    // may be using).
    int devices = 0;
    const bool read = ProbeDeviceCount(address, community, port, &devices) != 0;
    bool taken = false;
    uint32_t row = 0;
    uint32_t known = 0;
    std::string refusal;
    // The engine's MAC address is read under the model's lock or under the
    // engine's use lock: it changes under both, taken in that order. The
    // use lock is only tried under the model's lock; while the engine is in
    // use, its exchange is ended and its use waited for without the model's
    // lock, and the whole is tried again, a few times at most.
    const int attempts = 3;
    bool decided = false;
    for (int attempt = 0; attempt < attempts && !decided; ++attempt) {
        {
            ScopedLock<Mutex> guard(threadMutex);
            if (std::find(m_list.begin(), m_list.end(), entry) == m_list.end() || !withoutMac(entry)) {
                decided = true;
            } else {
                row = entry->GetSnmpIndex();
                if (entry->TryLockUse()) {
                    decided = true;
                    known = entry->GetDeviceCount();
                    if (!read || static_cast<uint32_t>(devices) != known) {
                        refusal = read ? "it reports " + std::to_string(devices) + " devices, the row's engine " +
                                             std::to_string(known)
                                       : "its device count cannot be read";
                    } else {
                        // The check and the change in one hold of the table's
                        // lock: no row SET takes the MAC address meanwhile.
                        ScopedLock<Mutex> records(m_remote.GetLock());
                        const uint32_t shared = m_remote.SharedBy(entry->GetKey(), address, mac);
                        if (shared != 0) {
                            refusal = m_remote.Describe(shared) + " has that MAC address";
                        } else if (m_remote.SetRecordText(entry->GetKey(), 10, mac)) {
                            entry->SetMacAddress(mac.c_str());
                            taken = true;
                        }
                    }
                    entry->UnlockUse();
                }
            }
        }
        if (!decided) {
            entry->EndExchanges();
            entry->LockUse();
            entry->AllowExchanges();
            entry->UnlockUse();
        }
    }
    entry->Unpin();
    if (!decided) {
        refusal = "the engine stayed in use";
    }
    if (!taken) {
        if (!refusal.empty()) {
            log->logFormatted(APPLOG_WARNING,
                              "The remote agent at %s (row %u) has no MAC address, and the engine there announces "
                              "%s, but %s: the row's engine stays as it is",
                              address.c_str(), row, mac.c_str(), refusal.c_str());
        }
        return false;
    }
    // Not a change a manager waits for: a save that fails is owed.
    if (!write()) {
        OweSaves(OwedSaves::REMOTE_FILE, 0);
    }
    log->logFormatted(APPLOG_INFO,
                      "The remote agent at %s (row %u) had no MAC address; the engine there announces %s with its %u "
                      "devices: the row takes that MAC address and keeps its devices",
                      address.c_str(), row, mac.c_str(), known);
    return true;
}

int CRemoteAgent::AddNotification(unsigned int ip, const char* text, unsigned int length) {
    // Fields split at "|", read no further than the octets' count.
    std::vector<std::string> fields;
    if (text != nullptr) {
        std::string field;
        for (unsigned int i = 0; i < length; ++i) {
            if (text[i] == '|') {
                fields.push_back(field);
                field.clear();
            } else {
                field += text[i];
            }
        }
        fields.push_back(field);
    }
    size_t next = 0;
    auto take = [&](bool* present) -> std::string {
        *present = next < fields.size();
        return *present ? fields[next++] : std::string();
    };
    ListenerTrapEvent* event = NewListenerTrapEvent(NOTIFICATION_VARBINDS);
    if (event == nullptr) {
        return 0;
    }
    event->nReason = 0;
    event->nType = 6;
    char from[32];
    snprintf(from, sizeof(from), "%u.%u.%u.%u", ip & 0xFF, (ip >> 8) & 0xFF, (ip >> 16) & 0xFF, ip >> 24);
    CopyListenerText(event->szFrom, sizeof(event->szFrom), from);
    bool present = false;
    const std::string trapOid = take(&present);
    CopyListenerText(event->szOid, sizeof(event->szOid), trapOid.c_str());
    const std::string code = take(&present);
    event->nTrapType = present ? std::atoi(code.c_str()) : 0;
    const std::string countText = take(&present);
    const int announced = present ? std::atoi(countText.c_str()) : 0;
    // The event has room for six varbinds; more are not read.
    const int count = std::max(0, std::min<int>(announced, NOTIFICATION_VARBINDS));
    event->nVarCount = count;
    ListenerTrapVar* vars = ListenerTrapVars(event);
    for (int i = 0; i < count; ++i) {
        bool oidPresent = false;
        const std::string oidText = take(&oidPresent);
        if (!oidPresent || !parseOid(oidText, vars[i])) {
            DeleteListenerTrapEvent(event);
            return 0;
        }
        take(&present);  // a segment that carries nothing
        const std::string value = take(&present);
        CopyListenerText(vars[i].szValue, sizeof(vars[i].szValue), value.c_str());
    }
    if (!AddTrap(event)) {
        DeleteListenerTrapEvent(event);
    }
    return 0;
}

void CRemoteAgent::ProcessTrap(ListenerTrapEvent* event) {
    TrapPass pass;
    processTrap(event, pass);
}

RemoteAgentModel::TrapHold CRemoteAgent::ProcessQueuedTrap(ListenerTrapEvent* event) {
    TrapPass pass;
    pass.queued = true;
    processTrap(event, pass);
    return pass.hold;
}

RemoteAgentModel::Retried CRemoteAgent::RetrySetAside(ListenerTrapEvent* event, const TrapHold& hold) {
    // The trap was worked out when it arrived: it is the engine's, found by
    // its identity wherever a move has put it since. Its sender is not read
    // again (that engine may have moved away from it: no claim).
    CRemoteAgentEntry* entry = nullptr;
    {
        ScopedLock<Mutex> guard(threadMutex);
        for (CRemoteAgentEntry* known : m_list) {
            if (static_cast<const void*>(known->GetAlarmTraps().get()) == hold.engine.get()) {
                ScopedLock<Mutex> access(accessMutex);
                if (mayGiveWork(known, Work::SetAsideTrap)) {
                    entry = known;
                    entry->Pin();
                }
                break;
            }
        }
    }
    if (entry == nullptr) {
        // Gone, or on its way out: its devices go with it.
        return Retried::Gone;
    }
    if (!entry->TryLockUse()) {
        entry->Unpin();
        return Retried::Busy;
    }
    RemoteAgentEntryUse use(entry, RemoteAgentEntryUse::Adopt);
    applyTrap(entry, event, hold.step);
    return Retried::Applied;
}

bool CRemoteAgent::useForTrap(CRemoteAgentEntry* entry, TrapPass& pass, TrapStep step) {
    if (!pass.queued) {
        entry->LockUse();
        return true;
    }
    // A worker's poll may wait for a peer that does not answer: the trap
    // waits aside, and so do the engine's later ones, in order. The engine's
    // identity is its alarm-trap tally, its own for as long as anything
    // holds it.
    if (m_trapqueue.HasSetAside(entry->GetAlarmTraps().get()) || !entry->TryLockUse()) {
        bool hold = false;
        {
            ScopedLock<Mutex> access(accessMutex);
            hold = mayGiveWork(entry, Work::SetAsideTrap);
        }
        // An engine on its way out has no trap set aside: the trap is done
        // with (its devices go with the engine).
        if (hold) {
            pass.hold.engine = entry->GetAlarmTraps();
            pass.hold.step = step;
        }
        entry->Unpin();
        return false;
    }
    return true;
}

void CRemoteAgent::applyTrap(CRemoteAgentEntry* entry, ListenerTrapEvent* event, int step) {
    switch (step) {
        case STEP_NOTIFICATION:
            entry->Update(event, 1);
            break;
        case STEP_NOTIFICATION_MOVED:
            entry->Update(event, 0);
            break;
        default:
            entry->SetCommunicationState(1, 0);
            applyAlarmTrap(entry, event);
            break;
    }
}

void CRemoteAgent::processTrap(ListenerTrapEvent* event, TrapPass& pass) {
    if (event == nullptr) {
        return;
    }
    AppLog* log = AppLog::instance();
    const ListenerTrapVar* vars = ListenerTrapVars(event);
    const int varCount = event->nVarCount;
    if (log->isLoggingDebug()) {
        char header[512];
        snprintf(header, sizeof(header), "Trap from %s: reason=0x%08X, type=%d, OID=%s, varbinds=%d", event->szFrom,
                 static_cast<unsigned int>(event->nReason), event->nType, event->szOid, varCount);
        std::string text = header;
        for (int i = 0; i < varCount; ++i) {
            text += "\n[VB#" + std::to_string(i) + ": OID='" + dotted(vars[i]) + "'; value='" + vars[i].szValue +
                    "' ]";
        }
        log->log(APPLOG_DEBUG, text.c_str());
    }

    // The sender's MAC address, as the engine reports it.
    std::string mac;
    for (int i = 0; i < varCount; ++i) {
        if (startsWith(dotted(vars[i]).c_str(), OID_ENGINE_MAC) && vars[i].szValue[0] != '\0') {
            mac = vars[i].szValue;
        }
    }
    const std::string from = event->szFrom;
    if (!from.empty() && !mac.empty()) {
        unsigned int result = FIND_NONE;
        Find(from.c_str(), mac.c_str(), 0, &result);
        if (result == FIND_MAC_ELSEWHERE) {
            if (!confirmedRelocation(RelocationChecks::Kind::Moved, from, mac, event)) {
                return;
            }
            log->logFormatted(APPLOG_ERROR, "IP/MAC Mismatch detected for %s and %s; relocating device", from.c_str(),
                              mac.c_str());
            Relocate(from.c_str(), mac.c_str());
        }
    }

    if (startsWith(event->szOid, OID_NOTIFICATION)) {
        if (event->nTrapType < 1009 || event->nTrapType > 1011) {
            return;
        }
        const std::string notifiedMac = varCount > 2 ? vars[2].szValue : "";
        unsigned int result = FIND_NONE;
        CRemoteAgentEntry* entry = nullptr;
        {
            ScopedLock<Mutex> guard(threadMutex);
            entry = findLocked(from.c_str(), notifiedMac.c_str(), &result);
            if (entry != nullptr) {
                entry->Pin();
            }
        }
        if (entry != nullptr) {
            if (!useForTrap(entry, pass, STEP_NOTIFICATION)) {
                return;
            }
            RemoteAgentEntryUse use(entry, RemoteAgentEntryUse::Adopt);
            applyTrap(entry, event, STEP_NOTIFICATION);
        } else if (result == FIND_MAC_ELSEWHERE) {
            if (!confirmedRelocation(RelocationChecks::Kind::Moved, from, notifiedMac, event)) {
                return;
            }
            log->logFormatted(APPLOG_WARNING, "RemoteFindMismatch: IP = %s; MAC = %s", from.c_str(),
                              notifiedMac.c_str());
            CRemoteAgentEntry* moved = Relocate(from.c_str(), notifiedMac.c_str());
            if (moved != nullptr) {
                bool pinned = false;
                {
                    ScopedLock<Mutex> guard(threadMutex);
                    if (std::find(m_list.begin(), m_list.end(), moved) != m_list.end()) {
                        moved->Pin();
                        pinned = true;
                    }
                }
                if (pinned && useForTrap(moved, pass, STEP_NOTIFICATION_MOVED)) {
                    RemoteAgentEntryUse use(moved, RemoteAgentEntryUse::Adopt);
                    applyTrap(moved, event, STEP_NOTIFICATION_MOVED);
                }
            }
        } else if (result == FIND_ADDRESS_REPLACED) {
            if (!confirmedRelocation(RelocationChecks::Kind::Replaced, from, notifiedMac, event)) {
                return;
            }
            log->logFormatted(APPLOG_WARNING, "RemoteFindMacMismatch: IP = %s; MAC = %s", from.c_str(),
                              notifiedMac.c_str());
            std::string community;
            uint32_t port = 0;
            uint32_t oldKey = 0;
            bool oldHasMac = false;
            {
                ScopedLock<Mutex> guard(threadMutex);
                unsigned int byAddress = FIND_NONE;
                CRemoteAgentEntry* old = findLocked(from.c_str(), nullptr, &byAddress);
                if (old == nullptr) {
                    return;
                }
                community = old->GetCommunity();
                port = old->GetPort();
                oldKey = old->GetKey();
                oldHasMac = EngineIdentity::ParseMac(old->GetMacAddress().c_str(), nullptr);
            }
            if (!oldHasMac) {
                // The row has no MAC address: the engine that announces
                // itself at the row's address may be the row's own. Nothing
                // tells the two apart, so it never replaces the row's
                // engine: the row takes the MAC address where that is safe,
                // and the notification is then its engine's; otherwise the
                // row's engine stays as it is.
                if (takeAnnouncedMac(from, notifiedMac)) {
                    processTrap(event, pass);
                }
                return;
            }
            // The new engine may not have another engine's MAC address: the
            // engine at this address is not replaced by a copy of another.
            const uint32_t shared = m_remote.SharedBy(oldKey, from, notifiedMac, true);
            if (shared != 0) {
                log->logFormatted(APPLOG_WARNING,
                                  "The remote agent at %s is not replaced by one with MAC address %s: %s has it",
                                  from.c_str(), notifiedMac.c_str(), m_remote.Describe(shared).c_str());
                return;
            }
            // The old engine leaves only once the new one is accepted (Add).
            Add(from.c_str(), community.c_str(), port, notifiedMac.c_str());
        }
        return;
    }

    // Any other trap: the engine of the sender.
    CRemoteAgentEntry* entry = nullptr;
    {
        ScopedLock<Mutex> guard(threadMutex);
        unsigned int result = FIND_NONE;
        entry = findLocked(from.c_str(), nullptr, &result);
        if (entry != nullptr) {
            entry->Pin();
        }
    }
    if (entry == nullptr) {
        char arpMac[20] = {0};
        if (!GetMacAddress(from.c_str(), arpMac, sizeof(arpMac))) {
            return;
        }
        unsigned int result = FIND_NONE;
        Find(from.c_str(), arpMac, 0, &result);
        if (result == FIND_MAC_ELSEWHERE) {
            if (!confirmedRelocation(RelocationChecks::Kind::Moved, from, arpMac, event)) {
                return;
            }
            Relocate(from.c_str(), arpMac);
        }
        ScopedLock<Mutex> guard(threadMutex);
        entry = findLocked(from.c_str(), arpMac, &result);
        if (entry == nullptr) {
            return;
        }
        entry->Pin();
    }
    if (!useForTrap(entry, pass, STEP_ALARM)) {
        return;
    }
    RemoteAgentEntryUse use(entry, RemoteAgentEntryUse::Adopt);
    applyTrap(entry, event, STEP_ALARM);
}

void CRemoteAgent::applyAlarmTrap(CRemoteAgentEntry* entry, ListenerTrapEvent* event) {
    AppLog* log = AppLog::instance();
    const ListenerTrapVar* vars = ListenerTrapVars(event);
    const int varCount = event->nVarCount;
    const uint32_t engine = entry->GetSnmpIndex();

    // The device filter of the engine's record.
    RemoteAgentEntry record;
    const bool hasRecord = m_remote.CopyRecord(entry->GetKey(), &record);

    const AlarmTrapRow* match = alarmTrapRow(event->szOid);
    if (match == nullptr || varCount < match->needs) {
        return;
    }
    const uint32_t device = decimal(vars[match->device].szValue);
    if (hasRecord && ((record.dwFlags & REMOTE_FLAG_TYPE_MASK) >> REMOTE_FLAG_TYPE_SHIFT) != 5) {
        const uint32_t preferred = record.dwPreferredDevice;
        if (device != (preferred & 0xFF) && device != ((preferred >> 8) & 0xFF)) {
            return;
        }
    }
    AlarmAction action = match->action;
    if (action == BY_TYPE) {
        if (event->nTrapType == 3) {
            action = ADD;
        } else if (event->nTrapType == 4) {
            action = REMOVE;
        } else {
            return;
        }
    }
    const uint32_t id = decimal(vars[match->id].szValue);
    const char* description = vars[match->description].szValue;
    // A code beyond the varbinds the trap carries reads 0.
    const uint32_t code = match->code < 0 || match->code >= varCount ? 0 : decimal(vars[match->code].szValue);
    if (!m_pMirror->HasDevice(engine, device)) {
        log->log(APPLOG_ERROR, "ProcessTrap pDevice==NULL");
        return;
    }
    if (action == TOGGLE) {
        action = m_pMirror->IsAlarm(engine, device, id) ? REMOVE : ADD;
    }
    if (action == ADD) {
        m_pMirror->AddAlarm(engine, device, id, description, code);
    } else {
        m_pMirror->RemoveAlarm(engine, device, id);
    }
    if (m_pServer != nullptr) {
        const uint32_t eventCode = match->code < 0 ? 0 : code;
        m_pServer->LogEvent(m_pMirror->DeviceKey(engine, device), eventCode, 1, description,
                            entry->GetServerName().c_str(), entry->GetMacAddress().c_str(), 0);
    }
}

