/*
 * Drives Net-SNMP as an SNMPv3 master agent inside the daemon. start() sets library options that
 * keep it away from system configuration and persistent files, builds an engine ID from the host
 * and port, initialises the standard modules, opens the UDP port and AgentX sockets, advances the
 * boot counter and registers the private MIB groups. runLoop() then waits in select on the
 * library's sockets and on an eventfd that wake() signals. stop() tears everything down and
 * removes the AgentX UNIX socket. The file-scope state lives from start() to stop().
 */
#include "agent/SnmpAgent.h"

#include <signal.h>
#include <sys/eventfd.h>
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "agent/AccessControl.h"
#include "agent/BootCounterFile.h"
#include "agent/DaemonGlobals.h"
#include "mibmodules/MibRegistration.h"
#include "mib/NetSnmp.h"
#include "engine/server/NetSnmpLock.h"
#include "foundation/AppLog.h"

// Init functions of Net-SNMP's standard MIB modules (no installed headers).
extern "C" {
void init_snmpEngine(void);
void init_snmpMPDStats(void);
void init_usmStats(void);
void init_usmUser(void);
void init_system_mib(void);
void init_sysORTable(void);
void init_snmp_mib(void);
void init_vacm_vars(void);
void init_setSerialNo(void);
void init_snmpNotifyTable(void);
void init_snmpNotifyTable_data(void);
void init_snmpNotifyFilterProfileTable(void);
void init_snmpNotifyFilterProfileTable_data(void);
void init_notification_log(void);
void init_snmpTargetAddrEntry(void);
void init_snmpTargetAddrEntry_data(void);
void init_snmpTargetParamsEntry(void);
void init_snmpTargetParamsEntry_data(void);
void init_target_counters(void);
void init_vacm_context(void);
}

namespace {

// Our application name for Net-SNMP: never "snmpd", whose system
// configuration would be read.
const char* const APPLICATION = "gwsda";
// Enterprise number placed in the engine ID and in the coldStart's enterprise OID.
const unsigned int ENTERPRISE = 32473;

std::unique_ptr<Mib> theMib;
// eventfd that wake() writes to end a select early; -1 when absent, which makes wake() do nothing
// and leaves the loop on its 2-second timeout.
int wakeFd = -1;
// Set by forwardLibraryLog when the library reports that it cannot open an AgentX master socket;
// start() checks it at its end.
bool agentxFailed = false;
// AgentX socket list from the settings, kept so that stop() can unlink the UNIX socket.
std::string agentxSockets;
// Boot count this start wrote to the file, reported by engineBoots().
unsigned int bootCount = 0;
// Engine ID from makeEngineId, used for the library, the boot counter file and engineIdHex().
std::vector<unsigned char> engineId;

// Net-SNMP's own messages reach our log: errors and warnings only.
int forwardLibraryLog(int, int, void* serverArgument, void*) {
    // The library passes the message record as the server argument; a missing record or text is
    // ignored.
    const auto* message = static_cast<const snmp_log_message*>(serverArgument);
    if (message == nullptr || message->msg == nullptr) {
        return 0;
    }
    std::string text = message->msg;
    // Trailing line ends are stripped so that each message is one log line; a message made only of
    // line ends becomes empty and is not logged.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    if (text.find("Couldn't open a master agentx socket") != std::string::npos) {
        agentxFailed = true;
    }
    // Syslog priorities grow as severity drops, so LOG_ERR and anything graver become errors and
    // the rest become warnings.
    const APPLOG_SEVERITY severity = message->priority <= LOG_ERR ? APPLOG_ERROR : APPLOG_WARNING;
    if (!text.empty()) {
        AppLog::instance()->logFormatted(severity, "[net-snmp] %s", text.c_str());
    }
    return 0;
}

int onPostReadConfig(int, int, void*, void*) {
    // Registered by start() before init_snmp, so the security rows are created once init_snmp has
    // read the configuration.
    createSecurityRows();
    return SNMP_ERR_NOERROR;
}

// A stable engine ID for this host and port (RFC 3411 form: enterprise with
// the high bit set, format 5 "octets", eight octets of a hash).
std::vector<unsigned char> makeEngineId(unsigned int port) {
    char host[256] = {0};
    // The size minus one keeps the last zero byte, so host stays terminated even when the name is
    // cut.
    gethostname(host, sizeof(host) - 1);
    const std::string seed = std::string(host) + "/" + std::to_string(port);
    uint64_t hash = 1469598103934665603ULL;
    // Each seed byte is XORed in and the result multiplied, over 64 bits; the same host and port
    // always give the same ID, so the boot counter line is found again after a restart.
    for (unsigned char c : seed) {
        hash = (hash ^ c) * 1099511628211ULL;
    }
    // The first four bytes are 80 00 7E D9, the enterprise 32473 with the top bit set, followed by
    // format byte 5; the eight hash bytes follow with the high byte first, 13 bytes in all.
    std::vector<unsigned char> id = {0x80, static_cast<unsigned char>(ENTERPRISE >> 16 & 0xFF),
                                     static_cast<unsigned char>(ENTERPRISE >> 8 & 0xFF),
                                     static_cast<unsigned char>(ENTERPRISE & 0xFF), 0x05};
    for (int i = 7; i >= 0; --i) {
        id.push_back(static_cast<unsigned char>(hash >> (8 * i) & 0xFF));
    }
    return id;
}

void configureLibrary(const AgentSettings& settings) {
    // An empty MIBS list stops the library from loading any MIB module by name.
    setenv("MIBS", "", 1);
    // Joined without a separator: a data directory of "/data/" gives "/data/net-snmp".
    const std::string libraryDirectory = settings.dataDirectory + "net-snmp";
    // Persistent state and configuration files are neither read nor written; the directories are
    // still set so that any path the library derives points inside the data directory.
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_CONFIG_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_PERSISTENT_DIR, libraryDirectory.c_str());
    netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_CONFIGURATION_DIR, libraryDirectory.c_str());
    // No MIB text is needed (every OID is numeric): keep the parser out of
    // the system's MIB directories.
    netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIBDIRS, (libraryDirectory + "/mibs").c_str());
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_LOAD_HOST_FILES, 1);

    // Example: port 3664 with no bind address gives "udp:3664" (every interface); with an address
    // A it gives "udp:A:3664".
    const std::string ports = settings.bindAddress.empty()
                                  ? "udp:" + std::to_string(settings.port)
                                  : "udp:" + settings.bindAddress + ":" + std::to_string(settings.port);
    // Role 0 makes this a master agent, and AGENTX_MASTER lets it serve subagents on the
    // configured sockets with owner-only permissions.
    netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_ROLE, 0);
    netsnmp_ds_set_string(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_PORTS, ports.c_str());
    netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_MASTER, 1);
    netsnmp_ds_set_string(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_X_SOCKET, settings.agentxSocket.c_str());
    netsnmp_ds_set_int(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_X_DIR_PERM, 0700);
    netsnmp_ds_set_int(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_X_SOCK_PERM, 0600);
    netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_NO_ROOT_ACCESS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_DONT_LOG_TCPWRAPPERS_CONNECTS, 1);

    // The callback receives the library's log messages; the handler registered next passes it
    // those at LOG_WARNING or graver.
    snmp_register_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, forwardLibraryLog, nullptr);
    netsnmp_register_loghandler(NETSNMP_LOGHANDLER_CALLBACK, LOG_WARNING);

    // Without this, init_agent binds TCP 0.0.0.0:199 for SMUX.
    static char noSmux[] = "-smux";
    add_to_init_list(noSmux);
}

// Each module registers its objects with the agent; this runs after init_agent and before
// init_snmp, which reads the modules' configuration.
void initStandardModules() {
    init_snmpEngine();
    init_snmpMPDStats();
    init_usmStats();
    init_usmUser();
    init_system_mib();
    init_sysORTable();
    init_snmp_mib();
    init_vacm_vars();
    init_setSerialNo();
    init_snmpNotifyTable();
    init_snmpNotifyTable_data();
    init_snmpNotifyFilterProfileTable();
    init_snmpNotifyFilterProfileTable_data();
    init_notification_log();
    init_snmpTargetAddrEntry();
    init_snmpTargetAddrEntry_data();
    init_snmpTargetParamsEntry();
    init_snmpTargetParamsEntry_data();
    init_target_counters();
    init_vacm_context();
}

// System group values, processed by init_snmp even with configuration
// loading off.
void rememberSystemGroup() {
    const std::string lines[] = {
        std::string("sysdescr Gridwarden v") + GRIDWARDEN_VERSION,
        "sysobjectid .1.3.6.1.4.1.32473",
        "sysservices 72",
    };
    for (const std::string& line : lines) {
        // netsnmp_config_remember takes a writable string, so each line is copied into a
        // terminated buffer.
        std::vector<char> buffer(line.begin(), line.end());
        buffer.push_back('\0');
        netsnmp_config_remember(buffer.data());
    }
}

// Reads this engine's boot count, adds 1 and writes it back; 0 or 3.
int countBoot(const AgentSettings& settings) {
    AppLog* log = AppLog::instance();
    const std::string path = settings.dataDirectory + "snmp_boot_counter.txt";
    log->logFormatted(APPLOG_INFO, "Retrieving SNMPv3 boot count from '%s'", path.c_str());
    unsigned int boots = 0;
    const int status = BootCounterFile::read(path, engineId.data(), engineId.size(), boots);
    // Statuses below -2 (ENGINE_ID_TOO_LONG, NO_COUNT) stop the start, so a damaged line is never
    // overwritten; NO_ENTRY and CANNOT_OPEN count from 0, and a file that exists but cannot be
    // read then fails again in write().
    if (status < -2) {
        log->logFormatted(APPLOG_EMERGENCY, "Error loading SNMP Engine Boots counter. Status = %d", status);
        return 3;
    }
    if (status != 0) {
        boots = 0;
    }
    // Example: a stored 5 becomes 6, and a first start with no line writes 1.
    boots = BootCounterFile::nextBoots(boots);
    log->logFormatted(APPLOG_INFO, "Persisting SNMPv3 boot count '%d' in '%s'", static_cast<int>(boots), path.c_str());
    const int saved = BootCounterFile::write(path, engineId.data(), engineId.size(), boots);
    // A failed write stops the start, so the engine never runs with a count it could not keep.
    if (saved != 0) {
        log->logFormatted(APPLOG_EMERGENCY, "Error saving SNMP Engine Boots counter. Status = %d", saved);
        return 3;
    }
    // Set only after the count is stored.
    bootCount = boots;
    // From here every SNMPv3 request and report carries this start's count.
    log->log(APPLOG_INFO, "Setting SNMPv3 in request list");
    // engineBoots_conf stores its argument plus one.
    std::string previous = std::to_string(boots - 1);
    engineBoots_conf("engineBoots", previous.data());
    // Records the local engine's boots and time for this engine ID, so the library's timeliness
    // checks use the new count.
    set_enginetime(engineId.data(), engineId.size(), snmpv3_local_snmpEngineBoots(),
                   snmpv3_local_snmpEngineTime(), TRUE);
    return 0;
}

}  // namespace

namespace SnmpAgent {

int start(const AgentSettings& settings) {
    AppLog* log = AppLog::instance();
    // Held for the whole start, so no other thread enters the library while it is being built.
    NetSnmpLocked library;
    configureLibrary(settings);
    agentxSockets = settings.agentxSocket;

    log->log(APPLOG_INFO, "Initializing SNMPv3 master agent MIB");
    // Set before init_agent and init_snmp so that both use this ID.
    engineId = makeEngineId(settings.port);
    set_exact_engineID(engineId.data(), engineId.size());
    init_agent(APPLICATION);
    initStandardModules();
    rememberSystemGroup();
    // Highest priority, so the security rows are built before other post-configuration callbacks
    // run.
    netsnmp_register_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_POST_READ_CONFIG, onPostReadConfig, nullptr,
                              NETSNMP_CALLBACK_HIGHEST_PRIORITY);
    init_snmp(APPLICATION);

    // Opens the UDP port first, then the AgentX sockets, so a second
    // instance fails on the port and leaves the first one's AgentX alone.
    log->log(APPLOG_INFO, "Creating AgentX Master");
    log->log(APPLOG_DEBUG, "AgentX using UNIX_SOCKET | TCP_SOCKET");
    const int opened = init_master_agent();
    // A failure returns before countBoot, so a start that cannot open the port leaves the boot
    // counter file untouched.
    if (opened != 0) {
        log->logFormatted(APPLOG_EMERGENCY, "Failed to initialize SNMP get/set port %d: Error code %d",
                          static_cast<int>(settings.port), opened);
        return 3;
    }
    const int counted = countBoot(settings);
    if (counted != 0) {
        return counted;
    }
    // The private MIB groups are added only after the count is stored.
    theMib.reset(new Mib());
    initializeMib(*theMib);
    // A failed eventfd leaves -1: wake() then does nothing, and the loop still notices run within
    // 2 seconds.
    wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (agentxFailed) {
        // The start completes; the loop then ends at once and stops in order.
        kill(getpid(), SIGTERM);
    }
    return 0;
}

Mib& mib() { return *theMib; }

void sendColdStart() {
    NetSnmpLocked library;
    // The destination becomes one row of each notification table (target
    // address and parameters "defaultV1Trap", notify "defaultV1Trap" with
    // tag "v1trap"), which is what a manager reads there. Those rows are the
    // only route of the coldStart: with the notification module loaded the
    // library keeps no separate sink list.
    netsnmp_session* session = netsnmp_create_v1v2_notification_session(
        "127.0.0.1", "3665", "wicket", nullptr, SNMP_VERSION_1, SNMP_MSG_TRAP, "defaultV1Trap", "v1trap", nullptr);
    if (session == nullptr) {
        AppLog::instance()->log(APPLOG_ERROR, "[SnmpAgent::sendColdStart] cannot create the trap destination");
        return;
    }
    static const oid sysObjectId[] = {1, 3, 6, 1, 4, 1, ENTERPRISE};
    // Generic coldStart with specific 0, the enterprise OID and no extra varbinds.
    send_enterprise_trap_vars(SNMP_TRAP_COLDSTART, 0, const_cast<oid*>(sysObjectId), OID_LENGTH(sysObjectId),
                              nullptr);
}

void wake() {
    if (wakeFd >= 0) {
        // Writing adds the 8-byte value to the eventfd counter and makes it readable. write() may
        // be called from a signal handler. A failed write is ignored, since a full counter is
        // already readable.
        const uint64_t one = 1;
        ssize_t ignored = write(wakeFd, &one, sizeof(one));
        (void)ignored;
    }
}

void runLoop(volatile std::sig_atomic_t& runFlag) {
    NetSnmpLock::lock();
    // The flag is read once per pass, so a change is seen after the current wait: at most 2
    // seconds later, unless wake() ends the wait sooner.
    while (runFlag == 0) {
        int maxFd = 0;
        int block = 0;
        fd_set readers;
        FD_ZERO(&readers);
        timeval timeout{2, 0};
        // The library adds its sockets and, when it has a pending timeout, sets block to 0 and
        // lowers timeout to that value.
        snmp_select_info(&maxFd, &readers, &timeout, &block);
        // No library timeout, or one over 2 seconds, is replaced by 2 seconds so that run is
        // checked at least that often; a shorter timeout is kept.
        if (block == 1 || timeout.tv_sec > 2 || (timeout.tv_sec == 2 && timeout.tv_usec > 0)) {
            timeout = timeval{2, 0};
        }
        if (wakeFd >= 0) {
            FD_SET(wakeFd, &readers);
            // select takes one more than the highest descriptor.
            if (wakeFd >= maxFd) {
                maxFd = wakeFd + 1;
            }
        }
        // The lock is released only during the wait, so other threads can use the library while
        // the loop is idle.
        NetSnmpLock::unlock();
        const int ready = select(maxFd, &readers, nullptr, nullptr, &timeout);
        // errno is saved before locking, which could change it.
        const int error = errno;
        NetSnmpLock::lock();
        if (ready > 0) {
            if (wakeFd >= 0 && FD_ISSET(wakeFd, &readers)) {
                uint64_t count = 0;
                ssize_t ignored = read(wakeFd, &count, sizeof(count));
                (void)ignored;
                // Cleared from the set so that snmp_read sees only its own descriptors; a wake on
                // its own drains the counter and passes an otherwise empty set.
                FD_CLR(wakeFd, &readers);
            }
            snmp_read(&readers);
        } else if (ready == 0) {
            // No descriptor is ready, so the library handles its expired timeouts and retries.
            snmp_timeout();
        } else if (error != EINTR) {
            // Reached only for errors other than EINTR; EINTR comes from a signal, such as the one
            // that ends the loop, and passes silently.
            AppLog::instance()->logFormatted(APPLOG_ERROR, "[SnmpAgent::runLoop] select failed: %s", strerror(error));
        }
        // Alarms and outstanding delegated requests are processed on every pass, whatever select
        // returned.
        run_alarms();
        netsnmp_check_outstanding_agent_requests();
    }
    NetSnmpLock::unlock();
}

void stop() {
    AppLog* log = AppLog::instance();
    NetSnmpLocked library;
    snmp_shutdown(APPLICATION);
    shutdown_master_agent();
    shutdown_agent();
    // Net-SNMP leaves the UNIX socket behind once a subagent has connected.
    const size_t unixSpec = agentxSockets.find("unix:");
    if (unixSpec != std::string::npos) {
        const size_t end = agentxSockets.find(',', unixSpec);
        // Example: the default list gives "/var/agentx/master"; without a comma the rest of the
        // string is the path, and without "unix:" nothing is removed.
        const std::string path =
            agentxSockets.substr(unixSpec + 5, end == std::string::npos ? std::string::npos : end - unixSpec - 5);
        unlink(path.c_str());
    }
    // The MIB groups are released only after the library has shut down.
    theMib.reset();
    if (wakeFd >= 0) {
        close(wakeFd);
        wakeFd = -1;
    }
    log->log(APPLOG_INFO, "Shutting down SNMP socket subsystem");
}

unsigned int engineBoots() { return bootCount; }

std::string engineIdHex() {
    std::string text;
    char byte[3];
    for (unsigned char c : engineId) {
        // Two lowercase hex digits per byte: bytes 80 00 7E give "80007e".
        snprintf(byte, sizeof(byte), "%02x", c);
        text += byte;
    }
    return text;
}

}  // namespace SnmpAgent
