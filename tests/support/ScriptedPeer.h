// A scripted peer engine for end-to-end tests: Net-SNMP's snmpd inside a
// daemon's sandbox, answering the maker's subtree from a file of objects
// (one "OID type value" line each) through gw-peer-objects.py, which
// stores every SET back into the file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/Process.h"
#include "support/SandboxedDaemon.h"

namespace gwtest {

class ScriptedPeer {
public:
    // Listens on address:port with the communities harborkey (read-write)
    // and wicket (read-only); true once it answers.
    bool start(SandboxedDaemon& daemon, const std::string& address, const std::string& port,
               const std::string& objectLines);
    // The value of an object as the peer holds it ("" when absent).
    std::string value(const std::string& oid) const;
    bool waitFor(const std::string& oid, const std::string& expected, int timeoutMs) const;
    std::string dump() const;
    // From now on a GET of an object under one of the OID prefixes is
    // answered ms later (ms 0: every GET at once again); slowedGets counts
    // such GETs that arrived, of objects under oidPrefix when given.
    void slow(const std::vector<std::string>& oidPrefixes, int ms);
    int slowedGets(const std::string& oidPrefix = "") const;
    // The requests that arrived, in order: "get OID", "getnext OID" or
    // "set OID" (OID without its leading dot).
    std::vector<std::string> requests() const;
    // Stops the peer: from now on it answers nothing.
    void stop() { process.reset(); }

private:
    std::string dir;
    std::string objects;
    std::unique_ptr<Process> process;
};

}  // namespace gwtest
