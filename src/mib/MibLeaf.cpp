/*
 * Stores a scalar's value under a fixed syntax and answers GET and SET through hooks that
 * subclasses can override. commit_set picks one of three paths. Without a journal it writes at
 * once. A leaf that applies at commit has its write deferred to the journal. Otherwise it writes
 * now and gives the journal either a record copy or an undo_step to take the write back.
 */
#include "mib/MibLeaf.h"

MibLeaf::MibLeaf(const Oidx& oid, mib_access access, unsigned char syntaxType)
    : MibEntry(oid, access), syntax(syntaxType) {
    value.type = syntaxType;
}

void MibLeaf::set_value(const MibValue& newValue) {
    // The type is reset to the leaf's syntax, so the stored value always carries it whatever type
    // the caller gave.
    value = newValue;
    value.type = syntax;
}

void MibLeaf::set_value(long number) {
    // Only the number changes; the stored octets and objectId stay as they were.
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
    // Access is checked before type, so a read-only leaf answers notWritable even for a value of
    // the wrong syntax.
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
    set_value(newValue);
    return SNMP_ERR_NOERROR;
}

SetJournal::Step MibLeaf::undo_step(MibRequest& request, const MibValue& newValue) {
    MibValue old;
    // No step is returned when the current value cannot be read or already equals the new one,
    // since there is nothing to restore.
    if (get_request(request, old) != SNMP_ERR_NOERROR || old.sameAs(newValue)) {
        return {};
    }
    // The step replays the old value with the journal removed, so the undo writes nothing into the
    // journal itself. It is mutable because commit_set_request takes a non-const request.
    return [this, again = request.withoutJournal(), old]() mutable {
        return commit_set_request(again, old) == SNMP_ERR_NOERROR;
    };
}

bool MibLeaf::record_name(MibRequest& request, RecordName& name) {
    (void)request;
    (void)name;
    return false;
}

std::unique_ptr<CRecordCopy> MibLeaf::copy_record(MibRequest& request) {
    (void)request;
    return nullptr;
}

bool MibLeaf::next(const Oidx& target, bool inclusive, Oidx& found) {
    // The single instance is found when it sorts after the target. When it equals the target, it
    // is found only if the search is inclusive.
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
    SetJournal* journal = request.journal;
    // A request without a journal, such as an undo step or a deferred effect, is written directly.
    if (journal == nullptr) {
        return commit_set_request(request, newValue);
    }
    if (applies_at_commit()) {
        journal->defer([this, later = request.withoutJournal(), newValue]() mutable {
            // undoFailed: the effect failed partway and could not put back
            // what it had made.
            const int status = commit_set_request(later, newValue);
            // For example, a deferred write that returns undoFailed is reported as NotTakenBack,
            // and any other non-zero status as Failed.
            return status == SNMP_ERR_NOERROR    ? SetJournal::Outcome::Done
                   : status == SNMP_ERR_UNDOFAILED ? SetJournal::Outcome::NotTakenBack
                                                   : SetJournal::Outcome::Failed;
        });
        // Success is reported now; the real outcome is known only when the journal runs the
        // deferred write.
        return SNMP_ERR_NOERROR;
    }
    const auto write = [&] { return commit_set_request(request, newValue); };
    RecordName record;
    // When the leaf names an engine record, the journal is given a way to copy that record instead
    // of an undo_step.
    if (record_name(request, record)) {
        return journal->applyToRecord(record, [&] { return copy_record(request); }, write);
    }
    // The value is read just before it is written: an earlier varbind of
    // the same request may have changed it (several flags share one word).
    return journal->apply(undo_step(request, newValue), write);
}
