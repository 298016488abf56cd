// Scalars of the maker's MIB that hold no value of their own: each carries
// an engine key and asks the engine server (g_pServer) on every read; SETs
// of the integer and string leaves are handed to the engine at once. The
// integer and string leaves pass the manager's address, so the engine can
// answer for the device that manager's console selected.
//
// Refusals (keyedSetStatus): in the prepare phase (RESERVE1) the leaf asks
// the engine whether it would refuse the value as such, so that a bad value
// is answered wrongValue or wrongLength before any value of the request is
// applied; in the commit phase (ACTION) the engine applies the value, and a
// change it could not make or save is answered commitFailed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mib/MibLeaf.h"
#include "engine/server/EngineKey.h"

// The SNMP error status of a keyed SET's result: noError, wrongValue,
// wrongLength or commitFailed.
int keyedSetStatus(KeyedSetResult result);

// A keyed leaf whose SETs the engine applies (the integer and string
// leaves). A SET that writes an engine record (CServer::RecordOfKey) is
// taken back by restoring the record's copy taken before the request first
// wrote it; a SET the engine ignores has nothing to take back; a final SET
// (CServer::SetIsFinal) waits for the whole request.
class zelvoware_keyed_setoid : public MibLeaf {
public:
    zelvoware_keyed_setoid(const Oidx& oid, mib_access access, unsigned char syntax, uint32_t key);
    bool applies_at_commit() const override;
    bool record_name(MibRequest& request, RecordName& name) override;
    std::unique_ptr<CRecordCopy> copy_record(MibRequest& request) override;
    SetJournal::Step undo_step(MibRequest& request, const MibValue& newValue) override;

protected:
    const uint32_t m_key;
};

class zelvoware_keyed_intoid : public zelvoware_keyed_setoid {
public:
    zelvoware_keyed_intoid(const Oidx& oid, mib_access access, uint32_t key);
    int get_request(MibRequest& request, MibValue& out) override;
    int prepare_set_request(MibRequest& request, const MibValue& newValue) override;
    int commit_set_request(MibRequest& request, const MibValue& newValue) override;
};

class zelvoware_keyed_stroid : public zelvoware_keyed_setoid {
public:
    zelvoware_keyed_stroid(const Oidx& oid, mib_access access, uint32_t key);
    int get_request(MibRequest& request, MibValue& out) override;
    int prepare_set_request(MibRequest& request, const MibValue& newValue) override;
    int commit_set_request(MibRequest& request, const MibValue& newValue) override;
};

class zelvoware_keyed_gaugeoid : public MibLeaf {
public:
    zelvoware_keyed_gaugeoid(const Oidx& oid, mib_access access, uint32_t key);
    int get_request(MibRequest& request, MibValue& out) override;
    // The number of rows of the alarm table, once that table exists.
    static unsigned long (*alarmCount)();

private:
    const uint32_t m_key;
};

class zelvoware_keyed_adroid : public MibLeaf {
public:
    zelvoware_keyed_adroid(const Oidx& oid, mib_access access, uint32_t key);
    int get_request(MibRequest& request, MibValue& out) override;
    // A SET of a writable address leaf is accepted and kept in the leaf
    // only (MibLeaf's own handling): it never reaches the engine, and the
    // next GET answers the engine's value again. The one such object, the
    // engine's last local address, is the engine's own record of where it
    // ran; a manager's value there would pin the agent's address at the
    // next start. Its undo puts the leaf's own value back.
    SetJournal::Step undo_step(MibRequest& request, const MibValue& newValue) override;

private:
    const uint32_t m_key;
};

// One keyed scalar of a group, as a row of the group's table: its name, its
// OID (dotted text), the leaf that serves it, its access and its key.
enum class KeyedLeafKind { Integer, String, Gauge, IpAddress };

struct KeyedScalar {
    const char* name;
    const char* oid;
    KeyedLeafKind kind;
    mib_access access;
    uint32_t key;
};

// The leaf that serves a scalar of that table.
MibLeaf* makeKeyedLeaf(const KeyedScalar& scalar);

// A group's table of keyed scalars, read as data (constant tables only).
struct KeyedScalars {
    const KeyedScalar* first = nullptr;
    size_t count = 0;
    const KeyedScalar* begin() const { return first; }
    const KeyedScalar* end() const { return first + count; }
};

template <size_t N>
constexpr KeyedScalars keyedScalars(const KeyedScalar (&table)[N]) {
    return {table, N};
}
