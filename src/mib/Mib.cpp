#include "mib/Mib.h"

#include <netinet/in.h>

#include "mib/NetSnmp.h"
#include "mib/SetJournal.h"
#include "engine/server/NetSnmpLock.h"
#include "foundation/AppLog.h"

namespace {

uint32_t managerAddressOf(netsnmp_agent_request_info* reqinfo) {
    if (reqinfo == nullptr || reqinfo->asp == nullptr || reqinfo->asp->pdu == nullptr) {
        return 0;
    }
    const netsnmp_pdu* pdu = reqinfo->asp->pdu;
    if (pdu->transport_data == nullptr ||
        pdu->transport_data_length < static_cast<int>(sizeof(netsnmp_indexed_addr_pair))) {
        return 0;
    }
    const auto* pair = static_cast<const netsnmp_indexed_addr_pair*>(pdu->transport_data);
    if (pair->remote_addr.sa.sa_family != AF_INET) {
        return 0;
    }
    return pair->remote_addr.sin.sin_addr.s_addr;
}

MibValue valueOf(const netsnmp_variable_list* vb) {
    MibValue value;
    value.type = vb->type;
    switch (vb->type) {
    case ASN_OCTET_STR:
    case ASN_OPAQUE:
        value.octets.assign(reinterpret_cast<const char*>(vb->val.string), vb->val_len);
        break;
    case ASN_OBJECT_ID:
        value.objectId = Oidx(vb->val.objid, vb->val_len / sizeof(oid));
        break;
    case ASN_IPADDRESS:
        if (vb->val_len == 4) {
            uint32_t address = 0;
            memcpy(&address, vb->val.string, 4);
            value.integer = address;
        }
        break;
    case ASN_COUNTER64:
        break;
    default:
        if (vb->val.integer != nullptr && vb->val_len >= sizeof(long)) {
            value.integer = *vb->val.integer;
        }
        break;
    }
    return value;
}

void answer(netsnmp_variable_list* vb, const MibValue& value) {
    switch (value.type) {
    case ASN_OCTET_STR:
    case ASN_OPAQUE:
        snmp_set_var_typed_value(vb, value.type, value.octets.data(), value.octets.size());
        break;
    case ASN_OBJECT_ID:
        snmp_set_var_typed_value(vb, value.type, value.objectId.data(), value.objectId.size() * sizeof(oid));
        break;
    case ASN_IPADDRESS: {
        const uint32_t address = static_cast<uint32_t>(value.integer);
        snmp_set_var_typed_value(vb, value.type, &address, sizeof(address));
        break;
    }
    case ASN_INTEGER: {
        const long number = value.integer;
        snmp_set_var_typed_value(vb, value.type, &number, sizeof(number));
        break;
    }
    default: {
        // Unsigned syntaxes (Gauge32, Counter32, TimeTicks) carry 32 bits.
        const unsigned long number = static_cast<unsigned long>(value.integer) & 0xFFFFFFFFUL;
        snmp_set_var_typed_value(vb, value.type, &number, sizeof(number));
        break;
    }
    }
}

void handleGet(MibGroup* group, MibRequest& context, netsnmp_agent_request_info* reqinfo,
               netsnmp_request_info* request) {
    netsnmp_variable_list* vb = request->requestvb;
    const Oidx target(vb->name, vb->name_length);
    MibEntry* entry = group->find(target);
    MibValue value;
    int status = SNMP_NOSUCHINSTANCE;
    if (entry != nullptr) {
        NetSnmpUnlocked engineCall;
        status = entry->get(target, context, value);
    }
    if (status == SNMP_ERR_NOERROR) {
        answer(vb, value);
    } else {
        netsnmp_set_request_error(reqinfo, request, status);
    }
}

void handleGetNext(MibGroup* group, MibRequest& context, netsnmp_request_info* request) {
    netsnmp_variable_list* vb = request->requestvb;
    Oidx target(vb->name, vb->name_length);
    bool inclusive = request->inclusive != 0;
    const Oidx rangeEnd = request->range_end != nullptr ? Oidx(request->range_end, request->range_end_len) : Oidx();
    for (;;) {
        Oidx found;
        MibValue value;
        int status;
        {
            NetSnmpUnlocked engineCall;
            MibEntry* entry = group->next(target, inclusive, found);
            if (entry == nullptr) {
                return;  // nothing more here: Net-SNMP goes on to the next subtree
            }
            status = entry->get(found, context, value);
        }
        if (!found.startsWith(group->root()) || (!rangeEnd.empty() && !(found < rangeEnd))) {
            return;
        }
        if (status == SNMP_ERR_NOERROR) {
            snmp_set_var_objid(vb, found.data(), found.size());
            answer(vb, value);
            return;
        }
        // The instance went away between the two steps: look further.
        target = found;
        inclusive = false;
    }
}

void handleSet(MibGroup* group, MibRequest& context, netsnmp_agent_request_info* reqinfo,
               netsnmp_request_info* request) {
    netsnmp_variable_list* vb = request->requestvb;
    const Oidx target(vb->name, vb->name_length);
    MibEntry* entry = group->find(target);
    switch (reqinfo->mode) {
    case MODE_SET_RESERVE1: {
        int status = SNMP_ERR_NOCREATION;
        if (entry != nullptr) {
            const MibValue value = valueOf(vb);
            NetSnmpUnlocked engineCall;
            status = entry->prepare_set(target, context, value);
        }
        if (status != SNMP_ERR_NOERROR) {
            netsnmp_set_request_error(reqinfo, request, status);
        }
        break;
    }
    case MODE_SET_ACTION: {
        if (entry == nullptr || (context.journal != nullptr && context.journal->hasFailed())) {
            break;
        }
        const MibValue value = valueOf(vb);
        if (context.journal != nullptr) {
            context.journal->applying(request->index);
        }
        int status;
        {
            NetSnmpUnlocked engineCall;
            status = entry->commit_set(target, context, value);
        }
        if (status != SNMP_ERR_NOERROR) {
            netsnmp_set_request_error(reqinfo, request, SNMP_ERR_COMMITFAILED);
            if (context.journal != nullptr) {
                context.journal->fail();
            }
        }
        break;
    }
    case MODE_SET_FREE:
        if (entry != nullptr) {
            NetSnmpUnlocked engineCall;
            entry->cleanup_set(target, context);
        }
        break;
    default:  // RESERVE2; COMMIT and UNDO are the request's journal's
        break;
    }
}

const char JOURNAL_NAME[] = "gridwardenSetJournal";

void freeJournal(void* journal) { delete static_cast<SetJournal*>(journal); }

// The journal of a SET request, shared by every group the request reaches;
// null before the request's first commit.
SetJournal* foundJournal(netsnmp_agent_request_info* reqinfo) {
    return static_cast<SetJournal*>(netsnmp_agent_get_list_data(reqinfo, JOURNAL_NAME));
}

// The journal, made on first use; Net-SNMP frees it with the request.
SetJournal* journalOf(netsnmp_agent_request_info* reqinfo) {
    if (SetJournal* found = foundJournal(reqinfo)) {
        return found;
    }
    SetJournal* journal = new SetJournal();
    netsnmp_data_list* node = netsnmp_create_data_list(JOURNAL_NAME, journal, freeJournal);
    if (node == nullptr) {
        delete journal;
        return nullptr;
    }
    netsnmp_agent_add_list_data(reqinfo, node);
    return journal;
}

// The first varbind of this group's share that no error has marked yet,
// else the first one: where a phase's own failure is reported.
netsnmp_request_info* reportedRequest(netsnmp_request_info* requests) {
    for (netsnmp_request_info* request = requests; request != nullptr; request = request->next) {
        if (!request->processed) {
            return request;
        }
    }
    return requests;
}

// The request's varbind `varbind` (from 1), whichever group it went to;
// null when there is none.
netsnmp_request_info* varbindOf(netsnmp_agent_request_info* reqinfo, int varbind) {
    netsnmp_agent_session* session = reqinfo->asp;
    if (varbind <= 0 || session == nullptr || session->requests == nullptr) {
        return nullptr;
    }
    for (int i = 0; i < session->vbcount; ++i) {
        if (session->requests[i].index == varbind) {
            return &session->requests[i];
        }
    }
    return nullptr;
}

// COMMIT runs the deferred effects, UNDO takes back every change of the
// request, each once for the whole request (the first group reached does
// it). A deferred effect that fails takes the request's changes back too,
// since Net-SNMP undoes nothing after COMMIT: commitFailed, or undoFailed
// when a change cannot be taken back. The pass's status is returned for the
// handler to give Net-SNMP. commitFailed is marked on the varbind whose
// effect was refused (the journal knows it), so that the error index names
// it: the library takes the index from the marked varbind once the group
// that holds it has had its COMMIT call, which comes no earlier than this
// first group's. undoFailed names no varbind (error index 0): in COMMIT the
// library reads only commitFailed from the varbinds, so the returned status
// carries it; in UNDO it reads only undoFailed from them, and takes the
// error index from the varbind it finds marked, so the mark carries index 0.
int finishSet(netsnmp_agent_request_info* reqinfo, netsnmp_request_info* requests, SetJournal* journal) {
    if (journal == nullptr) {
        return SNMP_ERR_NOERROR;
    }
    int status = SNMP_ERR_NOERROR;
    {
        NetSnmpUnlocked engineCall;
        if (reqinfo->mode == MODE_SET_COMMIT) {
            switch (journal->commit()) {
            case SetJournal::Outcome::Done:
                break;
            case SetJournal::Outcome::Failed:
                status = journal->undo() ? SNMP_ERR_COMMITFAILED : SNMP_ERR_UNDOFAILED;
                break;
            case SetJournal::Outcome::NotTakenBack:
                journal->undo();
                status = SNMP_ERR_UNDOFAILED;
                break;
            }
        } else if (!journal->undo()) {
            status = SNMP_ERR_UNDOFAILED;
        }
    }
    if (status == SNMP_ERR_COMMITFAILED) {
        netsnmp_request_info* refused = varbindOf(reqinfo, journal->refusedVarbind());
        netsnmp_set_request_error(reqinfo, refused != nullptr ? refused : reportedRequest(requests), status);
    } else if (status == SNMP_ERR_UNDOFAILED && reqinfo->mode == MODE_SET_UNDO) {
        netsnmp_request_info* marked = reportedRequest(requests);
        netsnmp_set_request_error(reqinfo, marked, status);
        marked->index = 0;
    }
    return status;
}

int groupHandler(netsnmp_mib_handler* handler, netsnmp_handler_registration*, netsnmp_agent_request_info* reqinfo,
                 netsnmp_request_info* requests) {
    MibGroup* group = static_cast<MibGroup*>(handler->myvoid);
    MibRequest context;
    context.managerAddress = managerAddressOf(reqinfo);
    switch (reqinfo->mode) {
    case MODE_SET_ACTION:
        context.journal = journalOf(reqinfo);
        break;
    case MODE_SET_COMMIT:
    case MODE_SET_UNDO:
        return finishSet(reqinfo, requests, foundJournal(reqinfo));
    default:
        break;
    }
    for (netsnmp_request_info* request = requests; request != nullptr; request = request->next) {
        if (request->processed) {
            continue;
        }
        switch (reqinfo->mode) {
        case MODE_GET:
            handleGet(group, context, reqinfo, request);
            break;
        case MODE_GETNEXT:
            handleGetNext(group, context, request);
            break;
        default:
            handleSet(group, context, reqinfo, request);
            break;
        }
    }
    return SNMP_ERR_NOERROR;
}

// The group belongs to the Mib, not to Net-SNMP: a registration split by a
// subagent inside our subtree shares it, and freeing it is ours.
void* shareGroup(void* group) { return group; }
void keepGroup(void*) {}

}  // namespace

Mib::~Mib() {
    for (MibGroup* group : registered) {
        delete group;
    }
}

int Mib::add(MibGroup* group) {
    if (group == nullptr) {
        return MIB_REGISTRATION_FAILED;
    }
    netsnmp_handler_registration* registration = netsnmp_create_handler_registration(
        group->name().c_str(), groupHandler, group->root().data(), group->root().size(), HANDLER_CAN_RWRITE);
    if (registration == nullptr) {
        delete group;
        return MIB_REGISTRATION_FAILED;
    }
    registration->handler->myvoid = group;
    registration->handler->data_clone = shareGroup;
    registration->handler->data_free = keepGroup;
    const int result = netsnmp_register_handler(registration);
    if (result != MIB_REGISTERED_OK) {
        AppLog::instance()->logFormatted(APPLOG_ERROR, "[Mib::add] cannot register %s at %s: %d",
                                         group->name().c_str(), group->root().toString().c_str(), result);
        delete group;
        return result;
    }
    registered.push_back(group);
    return 0;
}
