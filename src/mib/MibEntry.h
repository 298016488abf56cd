// Base of everything a MIB group holds: scalar leaves and tables.
//
// An entry answers the instances below its OID: a leaf exactly its own
// instance OID (with its trailing .0), a table the cells below its entry
// OID. The group handler calls these operations on the agent's loop thread
// WITHOUT the Net-SNMP lock, so an entry may call into the engine; an entry
// that holds rows guards them with its own (leaf) lock.
#pragma once

#include <cstdint>
#include <string>

#include "mib/Oidx.h"

class SetJournal;

// Access of an object, as the MIB gives it.
enum mib_access { NOTACCESSIBLE = 0, READONLY = 1, READWRITE = 2, READCREATE = 3 };

// One typed SNMP value: the type is an ASN.1 tag of Net-SNMP (ASN_INTEGER,
// ASN_OCTET_STR, ASN_GAUGE, ASN_IPADDRESS, ASN_OBJECT_ID, ASN_TIMETICKS,
// ASN_COUNTER); `integer` holds numbers and IpAddress (first octet in the
// lowest byte), `octets` strings, `objectId` OIDs.
struct MibValue {
    unsigned char type = ASN_NULL;
    long integer = 0;
    std::string octets;
    Oidx objectId;

    static MibValue Integer(long value) { return make(ASN_INTEGER, value); }
    static MibValue Gauge(unsigned long value) { return make(ASN_GAUGE, static_cast<long>(value)); }
    static MibValue IpAddress(uint32_t networkOrder) { return make(ASN_IPADDRESS, static_cast<long>(networkOrder)); }
    static MibValue OctetString(std::string text) {
        MibValue value = make(ASN_OCTET_STR, 0);
        value.octets = std::move(text);
        return value;
    }

    // The same value, as far as its type carries one.
    bool sameAs(const MibValue& other) const {
        return type == other.type && integer == other.integer && octets == other.octets &&
               objectId == other.objectId;
    }

private:
    static MibValue make(unsigned char type, long integer) {
        MibValue value;
        value.type = type;
        value.integer = integer;
        return value;
    }
};

// What a handler knows about the request a varbind belongs to.
struct MibRequest {
    // The manager's IPv4 address, first octet in the lowest byte; 0 when
    // the request did not come over UDP/IPv4.
    uint32_t managerAddress = 0;
    // During a SET: the request's journal, where each engine write notes how
    // it is taken back (null outside a SET, and in the undo steps themselves).
    SetJournal* journal = nullptr;

    // The same request without its journal: what an undo step or a
    // deferred effect writes with, so that it notes nothing itself.
    MibRequest withoutJournal() const {
        MibRequest copy = *this;
        copy.journal = nullptr;
        return copy;
    }
};

class MibEntry {
public:
    MibEntry(const Oidx& oid, mib_access access) : entryOid(oid), access(access) {}
    virtual ~MibEntry() = default;
    MibEntry(const MibEntry&) = delete;
    MibEntry& operator=(const MibEntry&) = delete;

    const Oidx& key() const { return entryOid; }
    mib_access get_access() const { return access; }

    // The first instance after `target` (or at it, when inclusive) below
    // this entry; false when there is none.
    virtual bool next(const Oidx& target, bool inclusive, Oidx& found) = 0;
    // The value of an instance: SNMP_ERR_NOERROR, or SNMP_NOSUCHINSTANCE
    // when the instance does not exist.
    virtual int get(const Oidx& instance, MibRequest& request, MibValue& out) = 0;
    // SET phases. prepare checks access, syntax and creation and returns an
    // SNMP error status; commit applies the value (non-zero: commitFailed)
    // and notes in the request's journal how to take it back, should another
    // varbind fail; a commit that fails leaves nothing applied. cleanup ends
    // a request refused before any commit.
    virtual int prepare_set(const Oidx& instance, MibRequest& request, const MibValue& value) = 0;
    virtual int commit_set(const Oidx& instance, MibRequest& request, const MibValue& value) = 0;
    virtual void cleanup_set(const Oidx& instance, MibRequest& request) {
        (void)instance;
        (void)request;
    }

private:
    Oidx entryOid;
    mib_access access;
};
