#include "mib/MibLeaf.h"

MibLeaf::MibLeaf(const Oidx& oid, mib_access access, unsigned char syntaxType)
    : MibEntry(oid, access), syntax(syntaxType) {
    value.type = syntaxType;
}

void MibLeaf::set_value(const MibValue& newValue) {
    value = newValue;
    value.type = syntax;
}

void MibLeaf::set_value(long number) {
    value.integer = number;
    value.type = syntax;
}

void MibLeaf::set_value(const std::string& octets) {
    value.octets = octets;
    value.type = syntax;
}

int MibLeaf::get_request(MibRequest& request, MibValue& out) {
    (void)request;
    out = value;
    return SNMP_ERR_NOERROR;
}

int MibLeaf::prepare_set_request(MibRequest& request, const MibValue& newValue) {
    (void)request;
    if (get_access() != READWRITE && get_access() != READCREATE) {
        return SNMP_ERR_NOTWRITABLE;
    }
    if (newValue.type != syntax) {
        return SNMP_ERR_WRONGTYPE;
    }
    return SNMP_ERR_NOERROR;
}

int MibLeaf::commit_set_request(MibRequest& request, const MibValue& newValue) {
    (void)request;
    undoValue = value;
    set_value(newValue);
    return SNMP_ERR_NOERROR;
}

void MibLeaf::undo_set_request(MibRequest& request) {
    (void)request;
    value = undoValue;
}

bool MibLeaf::next(const Oidx& target, bool inclusive, Oidx& found) {
    if (key() < target || (!inclusive && key() == target)) {
        return false;
    }
    found = key();
    return true;
}

int MibLeaf::get(const Oidx& instance, MibRequest& request, MibValue& out) {
    if (instance != key()) {
        return SNMP_NOSUCHINSTANCE;
    }
    return get_request(request, out);
}

int MibLeaf::prepare_set(const Oidx& instance, MibRequest& request, const MibValue& newValue) {
    if (instance != key()) {
        // No other instance of a scalar exists or can be made.
        return get_access() == READWRITE || get_access() == READCREATE ? SNMP_ERR_NOCREATION
                                                                       : SNMP_ERR_NOTWRITABLE;
    }
    return prepare_set_request(request, newValue);
}

int MibLeaf::commit_set(const Oidx& instance, MibRequest& request, const MibValue& newValue) {
    (void)instance;
    return commit_set_request(request, newValue);
}

void MibLeaf::undo_set(const Oidx& instance, MibRequest& request) {
    (void)instance;
    undo_set_request(request);
}
