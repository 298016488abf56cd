// A scalar object: one instance (its OID ends in .0), a syntax, an access,
// and a stored value that by default is what a GET answers and what a SET
// changes. Subclasses answer from elsewhere (the engine) by overriding
// get_request and commit_set_request.
//
// Called only on the agent's loop thread (see MibEntry).
#pragma once

#include "mib/MibEntry.h"

class MibLeaf : public MibEntry {
public:
    // `syntax` is the ASN.1 type of the value (ASN_INTEGER, ...).
    MibLeaf(const Oidx& oid, mib_access access, unsigned char syntax);

    unsigned char get_syntax() const { return syntax; }
    const MibValue& get_value() const { return value; }
    void set_value(const MibValue& newValue);
    void set_value(long number);
    void set_value(const std::string& octets);

    // The value a GET answers: the stored value unless overridden.
    virtual int get_request(MibRequest& request, MibValue& out);
    // Access and syntax checks: notWritable for a read-only leaf, wrongType
    // for a value of another syntax.
    virtual int prepare_set_request(MibRequest& request, const MibValue& newValue);
    // Applies an accepted value: stores it unless overridden. 0 = success.
    virtual int commit_set_request(MibRequest& request, const MibValue& newValue);
    virtual void undo_set_request(MibRequest& request);

    bool next(const Oidx& target, bool inclusive, Oidx& found) override;
    int get(const Oidx& instance, MibRequest& request, MibValue& out) override;
    int prepare_set(const Oidx& instance, MibRequest& request, const MibValue& newValue) override;
    int commit_set(const Oidx& instance, MibRequest& request, const MibValue& newValue) override;
    void undo_set(const Oidx& instance, MibRequest& request) override;

private:
    unsigned char syntax;
    MibValue value;
    MibValue undoValue;
};
