// gw_get_bench: SNMPv2c GET throughput of an agent.
//
// Keeps K GET requests for one OID outstanding on a single Net-SNMP client
// session (asynchronous API: snmp_sess_async_send, then select and
// snmp_sess_read), refilling after every answer. After a short warm-up it
// counts good answers for D seconds and prints one line:
//
//   agent=127.0.0.1:3664 oid=1.3.6.1.2.1.1.1.0 outstanding=8 gets_per_second=51234 errors=0
//
// With --agent-pid=PID (the agent's process on this host) the line ends with
// agent_cpu_us_per_get=N.N: the agent's user plus system CPU time over the
// measurement divided by the answers: the agent's own cost per request
// (wake-ups included), comparable between agents when the rate is bound by
// scheduling latency rather than by the agent.
//
// An error is a time-out, a send failure, an error status in the response or
// an exception value (noSuchObject, noSuchInstance, endOfMibView).
// The run is bounded: at most MAX_SECONDS of measurement, MAX_OUTSTANDING
// requests in flight, and only to a loopback IPv4 address, so it never
// floods a real network. Single-threaded.
//
// Exit status: 0 when answers came and none was an error, 1 on bad options
// or when the session cannot be opened, 2 when no answer came at all, 3 when
// some requests failed.

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char* const APPLICATION = "gw_get_bench";
const int MAX_OUTSTANDING = 256;
const double MAX_SECONDS = 60.0;
const double WARMUP_SECONDS = 0.5;
// A lost request is written off after this long (no retries: a retry would
// count twice).
const long REQUEST_TIMEOUT_US = 1000000;
// After the measurement, answers still in flight are awaited this long.
const double DRAIN_SECONDS = 1.5;

using Clock = std::chrono::steady_clock;

struct Options {
    std::string agent = "127.0.0.1:3664";
    std::string oidText = "1.3.6.1.2.1.1.1.0";
    std::string community = "wicket";
    int outstanding = 1;
    double seconds = 3.0;
    long agentPid = 0;  // 0: no CPU measurement
};

// Counters shared between the receive callback and the loop.
struct Counters {
    long good = 0;
    long errors = 0;
    int inFlight = 0;
};

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool parseNumber(const char* text, double low, double high, double& value) {
    char* end = nullptr;
    const double parsed = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(parsed >= low && parsed <= high)) {
        return false;
    }
    value = parsed;
    return true;
}

// "a.b.c" or ".a.b.c", numeric only (no MIB text is loaded).
bool parseOid(const std::string& text, std::vector<oid>& out) {
    out.clear();
    size_t at = (!text.empty() && text[0] == '.') ? 1 : 0;
    while (at < text.size()) {
        size_t end = text.find('.', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (end == at || end - at > 10) {
            return false;
        }
        unsigned long long value = 0;
        for (size_t i = at; i < end; ++i) {
            if (text[i] < '0' || text[i] > '9') {
                return false;
            }
            value = value * 10 + static_cast<unsigned long long>(text[i] - '0');
        }
        if (value > 0xFFFFFFFFULL || out.size() >= MAX_OID_LEN) {
            return false;
        }
        out.push_back(static_cast<oid>(value));
        at = end + 1;
        if (end + 1 == text.size()) {
            return false;  // trailing dot
        }
    }
    return out.size() >= 2;
}

// "127.x.y.z:port" only: the benchmark stays on this host (or its sandbox).
bool loopbackAgent(const std::string& agent) {
    const size_t colon = agent.rfind(':');
    if (colon == std::string::npos || agent.compare(0, 4, "127.") != 0) {
        return false;
    }
    const std::string host = agent.substr(0, colon);
    int octets[4];
    char tail = 0;
    if (std::sscanf(host.c_str(), "%d.%d.%d.%d%c", &octets[0], &octets[1], &octets[2], &octets[3], &tail) != 4) {
        return false;
    }
    for (int octet : octets) {
        if (octet < 0 || octet > 255) {
            return false;
        }
    }
    double port = 0;
    return parseNumber(agent.c_str() + colon + 1, 1, 65535, port) && port == static_cast<int>(port);
}

void usage() {
    std::fprintf(stderr,
                 "usage: %s [--agent=127.0.0.1:3664] [--oid=1.3.6.1.2.1.1.1.0] [--outstanding=1..%d]\n"
                 "          [--seconds=0.1..%g] [--community=wicket] [--agent-pid=PID]\n",
                 APPLICATION, MAX_OUTSTANDING, MAX_SECONDS);
}

bool parseOptions(int argc, char** argv, Options& options) {
    struct Prefix {
        const char* name;
        std::string* text;
    };
    std::string outstanding;
    std::string seconds;
    std::string agentPid;
    const Prefix prefixes[] = {{"--agent=", &options.agent},
                               {"--oid=", &options.oidText},
                               {"--community=", &options.community},
                               {"--outstanding=", &outstanding},
                               {"--seconds=", &seconds},
                               {"--agent-pid=", &agentPid}};
    for (int i = 1; i < argc; ++i) {
        bool known = false;
        for (const Prefix& prefix : prefixes) {
            const size_t length = std::strlen(prefix.name);
            if (std::strncmp(argv[i], prefix.name, length) == 0) {
                *prefix.text = argv[i] + length;
                known = true;
            }
        }
        if (!known) {
            std::fprintf(stderr, "%s: unknown option %s\n", APPLICATION, argv[i]);
            return false;
        }
    }
    double value = 0;
    if (!outstanding.empty()) {
        if (!parseNumber(outstanding.c_str(), 1, MAX_OUTSTANDING, value) || value != static_cast<int>(value)) {
            std::fprintf(stderr, "%s: --outstanding must be 1..%d\n", APPLICATION, MAX_OUTSTANDING);
            return false;
        }
        options.outstanding = static_cast<int>(value);
    }
    if (!seconds.empty()) {
        if (!parseNumber(seconds.c_str(), 0.1, MAX_SECONDS, value)) {
            std::fprintf(stderr, "%s: --seconds must be 0.1..%g\n", APPLICATION, MAX_SECONDS);
            return false;
        }
        options.seconds = value;
    }
    if (!agentPid.empty()) {
        if (!parseNumber(agentPid.c_str(), 1, 4194304, value) || value != static_cast<long>(value)) {
            std::fprintf(stderr, "%s: --agent-pid must be a process id\n", APPLICATION);
            return false;
        }
        options.agentPid = static_cast<long>(value);
    }
    if (!loopbackAgent(options.agent)) {
        std::fprintf(stderr, "%s: --agent must be a loopback address and port, e.g. 127.0.0.1:3664\n", APPLICATION);
        return false;
    }
    if (options.community.empty() || options.community.size() > 255) {
        std::fprintf(stderr, "%s: --community must be 1..255 characters\n", APPLICATION);
        return false;
    }
    return true;
}

// User plus system CPU seconds of process `pid`; negative when unreadable.
double processCpuSeconds(long pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The command name may hold blanks and parentheses: fields count from
    // the last ')'. utime and stime are fields 14 and 15 of the line.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    for (int number = 3; number <= 15 && (fields >> field); ++number) {
        if (number == 14) {
            utime = std::strtoull(field.c_str(), nullptr, 10);
        } else if (number == 15) {
            stime = std::strtoull(field.c_str(), nullptr, 10);
            const long ticks = sysconf(_SC_CLK_TCK);
            return ticks > 0 ? static_cast<double>(utime + stime) / static_cast<double>(ticks) : -1;
        }
    }
    return -1;
}

bool goodValue(const netsnmp_pdu* pdu) {
    if (pdu == nullptr || pdu->errstat != SNMP_ERR_NOERROR || pdu->variables == nullptr) {
        return false;
    }
    const u_char type = pdu->variables->type;
    return type != SNMP_NOSUCHOBJECT && type != SNMP_NOSUCHINSTANCE && type != SNMP_ENDOFMIBVIEW;
}

int onAnswer(int operation, netsnmp_session*, int, netsnmp_pdu* pdu, void* magic) {
    auto* counters = static_cast<Counters*>(magic);
    --counters->inFlight;
    if (operation == NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE && goodValue(pdu)) {
        ++counters->good;
    } else {
        ++counters->errors;
    }
    return 1;
}

class GetLoad {
public:
    GetLoad(void* session, const std::vector<oid>& name) : session(session), name(name) {}

    // Sends until `outstanding` requests are in flight; false when a send
    // fails (the failure is counted).
    bool fill(int outstanding) {
        while (counters.inFlight < outstanding) {
            netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
            if (pdu == nullptr || snmp_add_null_var(pdu, name.data(), name.size()) == nullptr) {
                if (pdu != nullptr) {
                    snmp_free_pdu(pdu);
                }
                ++counters.errors;
                return false;
            }
            if (snmp_sess_async_send(session, pdu, onAnswer, &counters) == 0) {
                snmp_free_pdu(pdu);
                ++counters.errors;
                return false;
            }
            ++counters.inFlight;
        }
        return true;
    }

    // One wait for answers, at most `limitSeconds`; reads what arrived and
    // expires what timed out.
    void pump(double limitSeconds) {
        int maxFd = 0;
        int block = 1;
        fd_set readers;
        FD_ZERO(&readers);
        timeval timeout{1, 0};
        snmp_sess_select_info(session, &maxFd, &readers, &timeout, &block);
        const long limitUs = std::max(0L, static_cast<long>(limitSeconds * 1e6));
        const long offeredUs = block == 1 ? limitUs : timeout.tv_sec * 1000000L + timeout.tv_usec;
        const long waitUs = std::min(offeredUs, limitUs);
        timeout = timeval{waitUs / 1000000L, waitUs % 1000000L};
        const int ready = select(maxFd, &readers, nullptr, nullptr, &timeout);
        if (ready > 0) {
            snmp_sess_read(session, &readers);
        } else if (ready == 0) {
            snmp_sess_timeout(session);
        }
    }

    // Keeps `outstanding` requests going for `seconds`.
    void run(int outstanding, double seconds) {
        const Clock::time_point start = Clock::now();
        for (double elapsed = 0; elapsed < seconds; elapsed = secondsSince(start)) {
            if (!fill(outstanding)) {
                // The socket refused the request: give it a moment.
                pump(std::min(0.01, seconds - elapsed));
                continue;
            }
            pump(seconds - elapsed);
        }
    }

    // Waits (bounded) for the requests still in flight.
    void drain() {
        const Clock::time_point start = Clock::now();
        for (double elapsed = 0; counters.inFlight > 0 && elapsed < DRAIN_SECONDS; elapsed = secondsSince(start)) {
            pump(DRAIN_SECONDS - elapsed);
        }
    }

    Counters counters;

private:
    void* session;
    std::vector<oid> name;
};

// init_snmp creates "cert_indexes" in the persistent directory even with
// persistent state off; the benchmark gives it a temporary folder of its own
// (removed at the end), so nothing under /var/lib/snmp is touched.
std::string makeStateDirectory() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/gw_get_bench.XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) {
        return std::string();
    }
    // Made here, so the library does not announce it on standard error.
    mkdir((pattern + "/cert_indexes").c_str(), 0700);
    return pattern;
}

void initLibrary(const std::string& stateDirectory) {
    // No configuration or MIB files, no persistent state.
    setenv("MIBS", "", 1);
    netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_PERSISTENT_DIR, stateDirectory.c_str());
    netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_CONFIGURATION_DIR, stateDirectory.c_str());
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_CONFIG_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_LOAD_HOST_FILES, 1);
    netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIBDIRS, "/nonexistent/gw_get_bench/mibs");
    init_snmp(APPLICATION);
}

void* openSession(const Options& options) {
    netsnmp_session settings;
    snmp_sess_init(&settings);
    std::string peer = "udp:" + options.agent;
    std::vector<u_char> community(options.community.begin(), options.community.end());
    settings.version = SNMP_VERSION_2c;
    settings.peername = &peer[0];
    settings.community = community.data();
    settings.community_len = community.size();
    settings.timeout = REQUEST_TIMEOUT_US;
    settings.retries = 0;
    // snmp_sess_open copies peer name and community.
    return snmp_sess_open(&settings);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::vector<oid> name;
    if (!parseOptions(argc, argv, options)) {
        usage();
        return 1;
    }
    if (!parseOid(options.oidText, name)) {
        std::fprintf(stderr, "%s: --oid must be numeric, e.g. 1.3.6.1.2.1.1.1.0\n", APPLICATION);
        return 1;
    }
    const std::string stateDirectory = makeStateDirectory();
    if (stateDirectory.empty()) {
        std::fprintf(stderr, "%s: cannot create a temporary folder: %s\n", APPLICATION, std::strerror(errno));
        return 1;
    }
    initLibrary(stateDirectory);
    std::error_code ignored;
    void* session = openSession(options);
    if (session == nullptr) {
        std::fprintf(stderr, "%s: cannot open a session to %s\n", APPLICATION, options.agent.c_str());
        snmp_shutdown(APPLICATION);
        std::filesystem::remove_all(stateDirectory, ignored);
        return 1;
    }

    GetLoad load(session, name);
    load.run(options.outstanding, WARMUP_SECONDS);
    const long warmGood = load.counters.good;
    const long warmErrors = load.counters.errors;
    const double cpuBefore = options.agentPid > 0 ? processCpuSeconds(options.agentPid) : -1;
    const Clock::time_point start = Clock::now();
    load.run(options.outstanding, options.seconds);
    const double elapsed = secondsSince(start);
    const double cpuAfter = options.agentPid > 0 ? processCpuSeconds(options.agentPid) : -1;
    const long good = load.counters.good - warmGood;
    load.drain();
    // Requests still unanswered after the drain count as errors too.
    const long errors = load.counters.errors - warmErrors + load.counters.inFlight;

    std::printf("agent=%s oid=%s outstanding=%d gets_per_second=%.0f errors=%ld", options.agent.c_str(),
                options.oidText.c_str(), options.outstanding, elapsed > 0 ? good / elapsed : 0.0, errors);
    if (options.agentPid > 0) {
        if (cpuBefore >= 0 && cpuAfter >= cpuBefore && good > 0) {
            std::printf(" agent_cpu_us_per_get=%.1f", (cpuAfter - cpuBefore) * 1e6 / static_cast<double>(good));
        } else {
            std::printf(" agent_cpu_us_per_get=-");
        }
    }
    std::printf("\n");
    std::fflush(stdout);

    snmp_sess_close(session);
    snmp_shutdown(APPLICATION);
    std::filesystem::remove_all(stateDirectory, ignored);
    if (good == 0) {
        return 2;
    }
    return errors == 0 ? 0 : 3;
}
