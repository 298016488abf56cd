// Net-SNMP's command-line tools in tests: a private environment for them
// (no MIB loading, no /etc/snmp, no /var/lib/snmp), the command line with
// numeric output and short time-outs, and a parser for their -On output.
// Plain functions without shared state: safe from any thread.
#pragma once

#include <string>
#include <vector>

namespace gwtest {

// One output line of snmpget, snmpgetnext, snmpwalk or snmpset with -On:
// ".1.3.6.1.2.1.1.3.0 = Timeticks: (12) 0:00:00.12" gives oid
// "1.3.6.1.2.1.1.3.0" (no leading dot), type "Timeticks" and value
// "(12) 0:00:00.12". Values stay as the tool prints them: strings keep their
// quotes. Lines without a type ("No Such Instance currently exists at this
// OID", or "" for an empty string) give an empty type and the text as value.
// The further lines of a quoted string with line breaks and of a long
// Hex-STRING join their value after a newline; other lines ("End of MIB",
// tool notices) are skipped.
struct VarBind {
    std::string oid;
    std::string type;
    std::string value;
};

std::vector<VarBind> parseVarBinds(const std::string& output);

// The varbind (from 1) that snmpset's error output names by its error index
// ("Failed object: OID"): the place of that OID among the request's OID
// TYPE VALUE triples `setArgs` (leading dots aside). 0 when the output names
// none (error index 0); -1 when the request holds that OID not exactly once.
int failedVarbind(const std::string& err, const std::vector<std::string>& setArgs);

// Environment entries ("NAME=value") that keep the tools to a private folder:
// MIBS empty, SNMP_PERSISTENT_DIR at `dir`/persistent, SNMPCONFPATH at the
// empty `dir`/conf. Creates both folders.
std::vector<std::string> snmpToolEnvironment(const std::string& dir);

// `tool` -On -t 1 -r 1, then `options` (version, community or user; later
// -t or -r win), the agent address, then `args` (OIDs, or OID TYPE VALUE
// triples for snmpset).
std::vector<std::string> snmpToolCommand(const std::string& tool, const std::vector<std::string>& options,
                                         const std::string& agent, const std::vector<std::string>& args);

}  // namespace gwtest
