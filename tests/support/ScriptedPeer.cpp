/*
 * Runs Net-SNMP's snmpd inside a daemon's sandbox as a peer whose objects live in a plain text
 * file, and reads that file and the side files beside it to see what the peer holds, what it was
 * asked and how often it was slowed. start writes the objects file and an snmpd configuration into
 * a new temporary folder, then spawns snmpd through the daemon so it listens in the sandbox's
 * network. Every other method works on paths built from objects, so start must come first.
 */
#include "support/ScriptedPeer.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace gwtest {

bool ScriptedPeer::start(SandboxedDaemon& daemon, const std::string& address, const std::string& port,
                         const std::string& objectLines) {
    dir = makeTempDir();
    objects = dir + "/objects.txt";
    const std::string conf = dir + "/conf/snmpd.conf";
    writeFile(objects, objectLines);
    // The configuration goes into a conf subfolder, which must exist before writeFile can create
    // snmpd.conf there.
    std::system(("mkdir -p " + dir + "/conf").c_str());
    // pass_persist hands only the 32473 subtree to the helper script, passing it the objects
    // file's path as its argument.
    writeFile(conf, "agentaddress udp:" + address + ":" + port +
                        "\n"
                        "rwcommunity harborkey\n"
                        "rocommunity wicket\n"
                        "pass_persist .1.3.6.1.4.1.32473 /usr/bin/python3 " +
                        supportDir() + "/gw-peer-objects.py " + objects + "\n");
    // -f keeps snmpd in the foreground so the Process holds snmpd itself, -Lo logs to standard
    // output, -C skips the default configuration files so only conf is read, and -I -smux leaves
    // the smux module out.
    process = daemon.spawn({"snmpd", "-f", "-Lo", "-C", "-c", conf, "-I", "-smux"});
    // False when the spawn failed or address:port gave no answer within 30 seconds.
    return process != nullptr && daemon.waitUntilAnswering(30000, address + ":" + port);
}

// Each line is split into name and kind by whitespace, and the value is the rest after the single
// separating space; ".1.3.6.1.4.1.32473.1.0 s hello world" gives "hello world". The name must
// match oid exactly as written in the file, and a missing file, a missing object and an empty
// value all give "".
std::string ScriptedPeer::value(const std::string& oid) const {
    std::ifstream in(objects);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name;
        std::string kind;
        fields >> name >> kind;
        if (name == oid) {
            std::string rest;
            std::getline(fields, rest);
            return rest.empty() ? rest : rest.substr(1);
        }
    }
    return "";
}

bool ScriptedPeer::waitFor(const std::string& oid, const std::string& expected, int timeoutMs) const {
    // Checks every 100 ms; a timeoutMs of 0 or less never checks and returns false.
    for (int waited = 0; waited < timeoutMs; waited += 100) {
        if (value(oid) == expected) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Each call replaces the earlier rules with one "ms prefix" line per prefix, so
// ({".1.3.6.1.4.1.32473.2"}, 500) writes "500 .1.3.6.1.4.1.32473.2".
void ScriptedPeer::slow(const std::vector<std::string>& oidPrefixes, int ms) {
    if (ms <= 0) {
        std::remove((objects + ".slow").c_str());
        return;
    }
    std::string rules;
    for (const std::string& prefix : oidPrefixes) {
        rules += std::to_string(ms) + " " + prefix + "\n";
    }
    writeFile(objects + ".slow", rules);
}

int ScriptedPeer::slowedGets(const std::string& oidPrefix) const {
    // The peer notes each OID without its leading dot.
    const std::string prefix = !oidPrefix.empty() && oidPrefix[0] == '.' ? oidPrefix.substr(1) : oidPrefix;
    std::ifstream in(objects + ".slowed");
    int count = 0;
    std::string line;
    while (std::getline(in, line)) {
        // A plain text prefix test: "1.3.6.1.4.1.32473.1" also counts "1.3.6.1.4.1.32473.10", and
        // an empty prefix counts every line.
        if (line.compare(0, prefix.size(), prefix) == 0) {
            ++count;
        }
    }
    return count;
}

// In file order; empty when no request file exists yet.
std::vector<std::string> ScriptedPeer::requests() const {
    std::ifstream in(objects + ".requests");
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

std::string ScriptedPeer::dump() const {
    std::ifstream in(objects);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace gwtest
