/*
 * Builds Net-SNMP tool command lines and their private environment, and turns their -On output
 * back into varbinds. parseVarBinds reads the output line by line and sorts each line with the
 * helpers above it: a line opening a new varbind, a further line of a still-open quoted value, or
 * a further line of a Hex-STRING. failedVarbind maps snmpset's "Failed object:" text back to the
 * place of that OID in the request. None of the functions keep state between calls.
 */
#include "support/SnmpTools.h"

#include <sys/stat.h>

#include <cctype>
#include <sstream>

namespace gwtest {

namespace {

// ".1.3.6.1 = ..." with only digits and dots before the separator.
bool splitVarBindLine(const std::string& line, std::string& oid, std::string& rest) {
    const size_t separator = line.find(" = ");
    // separator < 2 demands at least the dot and one character before " = ", and the digit check
    // rejects named OIDs and tool text that merely contains " = "; ".1.3 = INTEGER: 5" gives oid
    // "1.3" and rest "INTEGER: 5".
    if (separator == std::string::npos || separator < 2 || line[0] != '.') return false;
    for (size_t i = 1; i < separator; ++i) {
        const char c = line[i];
        if (c != '.' && std::isdigit(static_cast<unsigned char>(c)) == 0) return false;
    }
    oid = line.substr(1, separator - 1);
    rest = line.substr(separator + 3);
    return true;
}

// A type name is a short word such as "INTEGER", "Hex-STRING", "Counter32"
// or "Network Address" followed by ": ".
bool splitType(const std::string& text, std::string& type, std::string& value) {
    // Only the first ": " counts, so "STRING: \"a: b\"" gives type STRING; a bare "\"a: b\"" fails
    // at the quote character and is kept whole as the value.
    const size_t colon = text.find(": ");
    if (colon == std::string::npos || colon == 0) return false;
    for (size_t i = 0; i < colon; ++i) {
        const char c = text[i];
        if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '-' && c != ' ') return false;
    }
    type = text.substr(0, colon);
    value = text.substr(colon + 2);
    return true;
}

// A quoted value whose closing quote has not come yet.
bool openQuote(const std::string& value) {
    if (value.empty() || value[0] != '"') return false;
    // A lone quote is a string just opened.
    if (value.size() == 1) return true;
    size_t backslashes = 0;
    // Counts the backslashes right before the last character: "abc\" with one backslash before the
    // final quote is still open, with two it is closed.
    for (size_t i = value.size() - 1; i > 0 && value[i - 1] == '\\'; --i) ++backslashes;
    return value.back() != '"' || backslashes % 2 == 1;
}

// A wrapped line of a Hex-STRING: "0A 1B 2C ".
bool hexBytes(const std::string& line) {
    // An empty line never continues a Hex-STRING, so a blank line ends it.
    if (line.empty()) return false;
    for (const char c : line) {
        if (std::isxdigit(static_cast<unsigned char>(c)) == 0 && c != ' ') return false;
    }
    return true;
}

}  // namespace

std::vector<VarBind> parseVarBinds(const std::string& output) {
    std::vector<VarBind> result;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        // Strips the carriage return of CRLF output so it does not end up in the last value.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        VarBind entry;
        std::string rest;
        // Tested first, so a line inside an open string is appended even when it looks like ".1.3
        // = ..." or is blank.
        if (!result.empty() && openQuote(result.back().value)) {
            result.back().value += "\n" + line;  // inside a quoted value, even blank lines
        } else if (splitVarBindLine(line, entry.oid, rest)) {
            // Without a type, such as "No Such Instance ...", type stays empty and all of rest is
            // the value.
            if (!splitType(rest, entry.type, entry.value)) entry.value = rest;
            result.push_back(entry);
        } else if (!result.empty() && result.back().type == "Hex-STRING" && hexBytes(line)) {
            result.back().value += "\n" + line;
        }
        // Anything else ("End of MIB", tool notices) is not a varbind.
    }
    return result;
}

int failedVarbind(const std::string& err, const std::vector<std::string>& setArgs) {
    const std::string label = "Failed object: ";
    const size_t at = err.find(label);
    if (at == std::string::npos) return 0;
    const size_t start = at + label.size();
    // The OID runs to the line break, or to the end of err when there is none.
    const size_t end = err.find_first_of("\r\n", start);
    // Strips leading dots so ".1.3.6" in the error and "1.3.6" in the request match.
    const auto bare = [](const std::string& oid) {
        const size_t first = oid.find_first_not_of('.');
        return first == std::string::npos ? std::string() : oid.substr(first);
    };
    const std::string named = bare(err.substr(start, end == std::string::npos ? std::string::npos : end - start));
    int found = -1;
    // Steps over the OID of each OID TYPE VALUE triple; with setArgs
    // {".1.3.6.1.2.1.1.5.0","s","x",".1.3.6.1.2.1.1.6.0","s","y"} and "Failed object:
    // .1.3.6.1.2.1.1.6.0" the match is at i = 3, giving 2. No match leaves found at -1.
    for (size_t i = 0; i < setArgs.size(); i += 3) {
        if (bare(setArgs[i]) == named) {
            if (found != -1) return -1;
            found = static_cast<int>(i / 3) + 1;
        }
    }
    return found;
}

std::vector<std::string> snmpToolEnvironment(const std::string& dir) {
    const std::string persistent = dir + "/persistent";
    const std::string conf = dir + "/conf";
    // Results are not checked, so folders that already exist are fine; 0700 keeps them to the
    // test's user.
    mkdir(dir.c_str(), 0700);
    mkdir(persistent.c_str(), 0700);
    mkdir(conf.c_str(), 0700);
    // An empty MIBS loads no MIB modules, which together with -On keeps output numeric.
    return {"MIBS=", "SNMP_PERSISTENT_DIR=" + persistent, "SNMPCONFPATH=" + conf};
}

std::vector<std::string> snmpToolCommand(const std::string& tool, const std::vector<std::string>& options,
                                         const std::string& agent, const std::vector<std::string>& args) {
    // -On prints numeric OIDs, -t 1 waits one second per try and -r 1 allows one retry; options
    // come after these and the agent sits between options and the OIDs, the order the tools read.
    std::vector<std::string> argv{tool, "-On", "-t", "1", "-r", "1"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(agent);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

}  // namespace gwtest
