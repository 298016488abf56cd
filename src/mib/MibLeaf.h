// A scalar object: one instance (its OID ends in .0), a syntax, an access,
// and a stored value that by default is what a GET answers and what a SET
// changes. Subclasses answer from elsewhere (the engine) by overriding
// get_request and commit_set_request.
//
// Called only on the agent's loop thread (see MibEntry).
#pragma once

#include <memory>

#include "mib/MibEntry.h"
#include "mib/SetJournal.h"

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
    // Applies an accepted value: stores it unless overridden. 0 = success;
    // a failure leaves the old value in place, except undoFailed from an
    // effect applied at commit: it failed partway and part of it stays.
    virtual int commit_set_request(MibRequest& request, const MibValue& newValue);
    // How a SET about to be applied is taken back: by default the value a
    // GET answers just before it is set again (nothing when they are equal).
    virtual SetJournal::Step undo_step(MibRequest& request, const MibValue& newValue);
    // The engine record a SET of this leaf writes, when it writes one (the
    // default writes none): the request's journal then keeps a copy of the
    // record as stored before the request's first write to it, and its
    // undo restores that copy instead of running undo_step.
    virtual bool record_name(MibRequest& request, RecordName& name);
    // That record's copy; null when none can be taken.
    virtual std::unique_ptr<CRecordCopy> copy_record(MibRequest& request);
    // True for a leaf whose SET starts something that cannot be taken back:
    // it is applied only once the whole request has succeeded.
    virtual bool applies_at_commit() const { return false; }

    bool next(const Oidx& target, bool inclusive, Oidx& found) override;
    int get(const Oidx& instance, MibRequest& request, MibValue& out) override;
    int prepare_set(const Oidx& instance, MibRequest& request, const MibValue& newValue) override;
    // Applies the value now and notes its undo step in the request's
    // journal, or defers it to the request's commit (applies_at_commit).
    int commit_set(const Oidx& instance, MibRequest& request, const MibValue& newValue) override;

private:
    unsigned char syntax;
    MibValue value;
};
