// The agent started once in this test process (Net-SNMP can be set up only
// once per process): on 127.0.0.1 with a free port, its AgentX master on a
// UNIX socket in a private directory, its loop on a thread of its own, and
// a test group of plain leaves under 1.3.6.1.4.1.32473.999. Tests may
// register groups of their own (registerGroup) while the agent runs.
#pragma once

#include <string>
#include <vector>

#include "mib/MibGroup.h"
#include "mib/MibLeaf.h"
#include "support/Process.h"

namespace agenttest {

// True inside a sandbox (the daemon's directories on tmpfs).
bool inSandbox();

unsigned int agentPort();
std::string agentAddress();  // "127.0.0.1:PORT"

// Runs a Net-SNMP command-line tool against the agent: tool, its options
// (version, community, ...), then the agent address and `args`.
gwtest::Finished tool(const std::string& name, const std::vector<std::string>& options,
                      const std::vector<std::string>& args);

// Whether a GET (or, with setValue, a SET to that string) of sysName with
// the community and version is answered without error. The outcome the test
// expects sets the patience: a request that should be answered gets several
// tries, so a slow agent on a loaded machine does not look like a refusal;
// one that should go unanswered gets one short try, as a wrong answer would
// come at once.
bool sysNameAnswers(const std::string& community, const std::string& version, bool expected,
                    const std::string& setValue = "");

// One snmpset against the agent and what must come of it: success or
// failure, and a text found in the output or the error.
struct SetCase {
    const char* name;
    std::vector<std::string> args;
    bool succeeds;
    std::string expect;
};
void expectSets(const std::vector<std::string>& options, const std::vector<SetCase>& cases);

// The manager address the recording leaf saw last (first octet lowest).
uint32_t lastManagerAddress();

// Registers a further group with the running agent (under the Net-SNMP
// lock); the agent's MIB owns it from then on. 0 on success.
int registerGroup(MibGroup* group);

}  // namespace agenttest
