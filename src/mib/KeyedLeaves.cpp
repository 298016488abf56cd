/*
 * Implements keyed scalar leaves. Integer and string leaves read engine values by key and the
 * manager's address. During prepare they check a SET with SnmpCheckValByKey, and at commit they
 * apply it with the engine's set call. keyedSetStatus turns each engine result into an SNMP
 * status. The gauge leaf answers only through the alarm-count hook, and makeKeyedLeaf picks the
 * leaf class from a KeyedScalar.
 */
#include "mib/KeyedLeaves.h"

#include "engine/server/Server.h"

namespace {

// The one gauge key that answers a count; every other gauge key reads 0.
const uint32_t ALARM_COUNT_KEY = 0x8301000A;

// The library's access and syntax checks, then the engine's look at the
// value (type, octets or integer, length) as it would be handed over.
int prepareKeyedSet(MibLeaf& leaf, MibRequest& request, const MibValue& newValue, uint32_t key, uint32_t type,
                    const void* value, uint32_t length) {
    // The call is qualified so that the base checks run without calling the override again, which
    // would recurse back into this function.
    const int status = leaf.MibLeaf::prepare_set_request(request, newValue);
    // A library refusal, or a missing server, ends here with the library's status, and the engine
    // is not asked.
    if (status != SNMP_ERR_NOERROR || g_pServer == nullptr) {
        return status;
    }
    // The check gets the same type, bytes and length the commit hands over, so that a refusal
    // comes before any value of the request is applied.
    return keyedSetStatus(g_pServer->SnmpCheckValByKey(key, request.managerAddress, type, value, length));
}

}  // namespace

// Done is the only success; Failed, and any result not listed, map to commitFailed.
int keyedSetStatus(KeyedSetResult result) {
    switch (result) {
    case KeyedSetResult::Done:
        return SNMP_ERR_NOERROR;
    case KeyedSetResult::WrongValue:
        return SNMP_ERR_WRONGVALUE;
    case KeyedSetResult::WrongLength:
        return SNMP_ERR_WRONGLENGTH;
    case KeyedSetResult::NotUndone:
        return SNMP_ERR_UNDOFAILED;
    case KeyedSetResult::Failed:
    default:
        return SNMP_ERR_COMMITFAILED;
    }
}

zelvoware_keyed_setoid::zelvoware_keyed_setoid(const Oidx& oid, mib_access access, unsigned char syntax,
                                               uint32_t key)
    : MibLeaf(oid, access, syntax), m_key(key) {}

// A SET the engine cannot take back waits for the whole request.
bool zelvoware_keyed_setoid::applies_at_commit() const { return CServer::SetIsFinal(m_key); }

bool zelvoware_keyed_setoid::record_name(MibRequest& request, RecordName& name) {
    return g_pServer != nullptr && g_pServer->RecordOfKey(m_key, request.managerAddress, name);
}

std::unique_ptr<CRecordCopy> zelvoware_keyed_setoid::copy_record(MibRequest& request) {
    return g_pServer != nullptr ? g_pServer->CopyRecordOfKey(m_key, request.managerAddress) : nullptr;
}

SetJournal::Step zelvoware_keyed_setoid::undo_step(MibRequest& request, const MibValue& newValue) {
    // A key the engine ignores gets an empty step, so the journal has nothing to undo for it.
    if (CServer::IgnoresSet(m_key)) {
        return {};
    }
    return MibLeaf::undo_step(request, newValue);
}

zelvoware_keyed_intoid::zelvoware_keyed_intoid(const Oidx& oid, mib_access access, uint32_t key)
    : zelvoware_keyed_setoid(oid, access, ASN_INTEGER, key) {}

int zelvoware_keyed_intoid::get_request(MibRequest& request, MibValue& out) {
    long value = 0;
    // A key of 0, or a missing server, reads 0 without asking the engine.
    if (m_key != 0 && g_pServer != nullptr) {
        value = g_pServer->SnmpGetLongValByKey(m_key, request.managerAddress, 0);
    }
    out = MibValue::Integer(value);
    return SNMP_ERR_NOERROR;
}

int zelvoware_keyed_intoid::prepare_set_request(MibRequest& request, const MibValue& newValue) {
    // Narrowed to 32 bits and passed as 4 bytes, the same width SnmpSetLongValByKey takes at
    // commit.
    const int32_t number = static_cast<int32_t>(newValue.integer);
    return prepareKeyedSet(*this, request, newValue, m_key, KEYED_INTEGER, &number, 4);
}

int zelvoware_keyed_intoid::commit_set_request(MibRequest& request, const MibValue& newValue) {
    if (g_pServer == nullptr) {
        return SNMP_ERR_NOERROR;
    }
    return keyedSetStatus(
        g_pServer->SnmpSetLongValByKey(m_key, request.managerAddress, static_cast<int32_t>(newValue.integer)));
}

zelvoware_keyed_stroid::zelvoware_keyed_stroid(const Oidx& oid, mib_access access, uint32_t key)
    : zelvoware_keyed_setoid(oid, access, ASN_OCTET_STR, key) {}

int zelvoware_keyed_stroid::get_request(MibRequest& request, MibValue& out) {
    // The engine's text up to its first zero byte.
    const char* text = g_pServer != nullptr ? g_pServer->SnmpGetStrValByKey(m_key, request.managerAddress, 0) : "";
    out = MibValue::OctetString(text != nullptr ? text : "");
    return SNMP_ERR_NOERROR;
}

int zelvoware_keyed_stroid::prepare_set_request(MibRequest& request, const MibValue& newValue) {
    return prepareKeyedSet(*this, request, newValue, m_key, KEYED_OCTET_STRING, newValue.octets.data(),
                           static_cast<uint32_t>(newValue.octets.size()));
}

int zelvoware_keyed_stroid::commit_set_request(MibRequest& request, const MibValue& newValue) {
    if (g_pServer == nullptr) {
        return SNMP_ERR_NOERROR;
    }
    return keyedSetStatus(g_pServer->SnmpSetValByKey(m_key, request.managerAddress, KEYED_OCTET_STRING,
                                                     newValue.octets.data(),
                                                     static_cast<uint32_t>(newValue.octets.size())));
}

// Null until the alarm table sets it; while it is null the gauge reads 0.
unsigned long (*zelvoware_keyed_gaugeoid::alarmCount)() = nullptr;

zelvoware_keyed_gaugeoid::zelvoware_keyed_gaugeoid(const Oidx& oid, mib_access access, uint32_t key)
    : MibLeaf(oid, access, ASN_GAUGE), m_key(key) {}

int zelvoware_keyed_gaugeoid::get_request(MibRequest& request, MibValue& out) {
    (void)request;
    const unsigned long count = m_key == ALARM_COUNT_KEY && alarmCount != nullptr ? alarmCount() : 0;
    out = MibValue::Gauge(count);
    return SNMP_ERR_NOERROR;
}

zelvoware_keyed_adroid::zelvoware_keyed_adroid(const Oidx& oid, mib_access access, uint32_t key)
    : MibLeaf(oid, access, ASN_IPADDRESS), m_key(key) {}

int zelvoware_keyed_adroid::get_request(MibRequest& request, MibValue& out) {
    (void)request;
    // Asks with requester 0, not with the manager's address, so every manager reads the same
    // value.
    const int32_t value = g_pServer != nullptr ? g_pServer->SnmpGetLongValByKey(m_key, 0, 0) : 0;
    out = MibValue::IpAddress(static_cast<uint32_t>(value));
    return SNMP_ERR_NOERROR;
}

SetJournal::Step zelvoware_keyed_adroid::undo_step(MibRequest& request, const MibValue& newValue) {
    (void)request;
    const MibValue old = get_value();
    // An unchanged value needs no undo step.
    if (old.sameAs(newValue)) {
        return {};
    }
    // The step captures this, so the leaf must still exist when the journal runs it; the step
    // always reports success.
    return [this, old] {
        set_value(old);
        return true;
    };
}

MibLeaf* makeKeyedLeaf(const KeyedScalar& scalar) {
    const Oidx oid(scalar.oid);
    switch (scalar.kind) {
    case KeyedLeafKind::String:
        return new zelvoware_keyed_stroid(oid, scalar.access, scalar.key);
    case KeyedLeafKind::Gauge:
        return new zelvoware_keyed_gaugeoid(oid, scalar.access, scalar.key);
    case KeyedLeafKind::IpAddress:
        return new zelvoware_keyed_adroid(oid, scalar.access, scalar.key);
    case KeyedLeafKind::Integer:
    // Integer, and any kind not listed, gets an integer leaf; the caller takes over the new leaf.
    default:
        return new zelvoware_keyed_intoid(oid, scalar.access, scalar.key);
    }
}
