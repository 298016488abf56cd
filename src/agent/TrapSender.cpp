/*
 * Turns the engine's trap records, each a trap OID with raw varbinds, into SNMP traps. On the
 * single sender, sendtrap() skips records addressed to 0.0.0.0. checkTrapRecord() then validates
 * the counts, port, trap OID and each varbind. makeTrapMessage() builds the message: the
 * notification ID with its SNMPv1 enterprise, generic and specific fields, the varbinds as typed
 * values, and the MAC address as the last varbind. describeTrap() renders a record for the log,
 * with text made printable and long values cut.
 */
#include "agent/TrapSender.h"

#include <cstdio>
#include <cstring>

#include "mib/NetSnmp.h"
#include "agent/ZelvoSnmp.h"
#include "engine/server/EngineGlobals.h"
#include "engine/server/NetSnmpLock.h"

namespace {

// zwEngineMACAddr: the last varbind of every trap.
const oid MAC_OID[] = {1, 3, 6, 1, 4, 1, 32473, 10, 1, 2, 6, 0};

// Enterprise of the PDU, which the standard generic traps carry.
const oid ENTERPRISE[] = {1, 3, 6, 1, 4, 1, 32473};

// snmpTraps: the standard generic traps are snmpTraps.1 to snmpTraps.6.
const oid SNMP_TRAPS[] = {1, 3, 6, 1, 6, 3, 1, 1, 5};

// SMI types of the record's varbinds.
const uint32_t VAR_INTEGER = 2;
const uint32_t VAR_OCTETS = 4;
const uint32_t VAR_OID = 6;
const uint32_t VAR_IPADDRESS = 64;

// Longest OID accepted for the trap OID and for each varbind name or OID value, and the longest
// that dotted() shows in full.
const uint32_t MAX_SUBIDS = MAX_OID_LEN;
// Highest UDP port; 0 is rejected separately.
const uint32_t MAX_PORT = 65535;

// A text of the record as the dump shows it.
void appendText(std::string& out, const char* bytes, size_t length) {
    // Control characters and DEL become '.', so a record's text cannot break the log line; all
    // other bytes, including those above 0x7F, pass unchanged.
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        out += (c < 0x20 || c == 0x7F) ? '.' : static_cast<char>(c);
    }
}

std::string text(const char* value) {
    if (value == nullptr) {
        return "(null)";
    }
    std::string out;
    appendText(out, value, strlen(value));
    return out;
}

std::string dotted(const uint32_t* subids, long count) {
    std::string out;
    if (subids == nullptr) {
        return out;
    }
    // At most MAX_SUBIDS sub-identifiers are printed, followed by "..."; a count of 0 or below
    // prints nothing.
    const long shown = count < static_cast<long>(MAX_SUBIDS) ? count : static_cast<long>(MAX_SUBIDS);
    for (long i = 0; i < shown; ++i) {
        if (i > 0) {
            out += '.';
        }
        out += std::to_string(subids[i]);
    }
    if (shown < count) {
        out += "...";
    }
    return out;
}

// The value of a varbind as the dump shows it: the characters of an OCTET
// STRING that does not begin with a zero byte, else the bytes in hex. Only
// the bytes the value holds are read: val_length octets, at most 4 for an
// integer or address, and never more than the dump's limit.
std::string dumpValue(const SnmpTrapVarData& var) {
    size_t length = var.val_length;
    // An INTEGER or IpAddress shows at most its 4 bytes, whatever val_length says.
    if (var.type == VAR_INTEGER || var.type == VAR_IPADDRESS) {
        length = length < 4 ? length : 4;
    }
    const bool cut = length > TRAP_DUMP_VALUE_LIMIT;
    if (cut) {
        length = TRAP_DUMP_VALUE_LIMIT;
    }
    std::string out;
    // Reads value[0], so callers must pass at least one byte. Example: an OCTET STRING "OK" shows
    // as OK, while bytes 00 1A show as "00 1a".
    if (var.type == VAR_OCTETS && var.value[0] != '\0') {
        appendText(out, var.value, length);
    } else {
        char hex[4];
        for (size_t i = 0; i < length; ++i) {
            snprintf(hex, sizeof(hex), i == 0 ? "%02x" : " %02x", static_cast<unsigned char>(var.value[i]));
            out += hex;
        }
    }
    if (cut) {
        out += "...";
    }
    return out;
}

// The notification ID of a record (its trap OID less a trailing 0) and the
// SNMPv1 fields derived from it. False when the trap OID gives no usable
// ID or enterprise.
struct Notification {
    Oidx id;
    Oidx enterprise;
    long generic = 6;
    long specific = 0;
};

bool notificationOf(const SnmpTrapData& data, Notification& out) {
    // A null, empty or over-long trap OID gives no notification.
    if (data.trapoid == nullptr || data.ntrapoid_len < 1 || data.ntrapoid_len > static_cast<int>(MAX_SUBIDS)) {
        return false;
    }
    int length = data.ntrapoid_len;
    // A trailing 0 is dropped: 1.3.6.1.6.3.1.1.5.4.0 becomes 1.3.6.1.6.3.1.1.5.4.
    if (data.trapoid[length - 1] == 0) {
        --length;
    }
    // At least two sub-identifiers remain, so the enterprise below can keep at least one.
    if (length < 2) {
        return false;
    }
    out.id = Oidx();
    for (int i = 0; i < length; ++i) {
        out.id += data.trapoid[i];
    }
    const Oidx snmpTraps(SNMP_TRAPS, OID_LENGTH(SNMP_TRAPS));
    const oid last = out.id[out.id.size() - 1];
    // snmpTraps.1 to .6 map to generic 0 to 5: snmpTraps.4 gives generic 3, specific 0 and our
    // enterprise.
    if (out.id.size() == snmpTraps.size() + 1 && out.id.startsWith(snmpTraps) && last >= 1 && last <= 6) {
        out.generic = static_cast<long>(last) - 1;
        out.specific = 0;
        out.enterprise = Oidx(ENTERPRISE, OID_LENGTH(ENTERPRISE));
        return true;
    }
    // Any other ID is enterprise-specific, with generic 6 and the last sub-identifier as specific.
    out.generic = 6;
    out.specific = static_cast<long>(last);
    size_t enterpriseLength = out.id.size() - 1;
    // A 0 just before the specific number is dropped from the enterprise: 1.3.6.1.4.1.32473.0.7
    // gives enterprise 1.3.6.1.4.1.32473 and specific 7.
    if (out.id[enterpriseLength - 1] == 0) {
        --enterpriseLength;
    }
    // Only an ID of the form 0.N leaves nothing here.
    if (enterpriseLength == 0) {
        return false;
    }
    out.enterprise = Oidx(out.id.data(), enterpriseLength);
    return true;
}

// Returns the first problem with one varbind as text, or an empty string when valueOf can read it.
std::string checkVarbind(const SnmpTrapVarData& var) {
    if (var.varoid == nullptr || var.nvaroid_length == 0 || var.nvaroid_length > MAX_SUBIDS) {
        return "no OID or an OID of " + std::to_string(var.nvaroid_length) + " sub-identifiers";
    }
    switch (var.type) {
    case VAR_INTEGER:
    case VAR_IPADDRESS:
        // valueOf copies 4 bytes from an INTEGER or IpAddress value, so shorter values are
        // refused.
        if (var.value == nullptr || var.val_length < 4) {
            return "an integer value needs 4 bytes";
        }
        break;
    case VAR_OCTETS:
        // An empty OCTET STRING may have no buffer; valueOf then reads nothing.
        if (var.value == nullptr && var.val_length > 0) {
            return "no octets for a length of " + std::to_string(var.val_length);
        }
        break;
    case VAR_OID:
        // Here val_length counts sub-identifiers, which valueOf reads as 4 bytes each.
        if (var.val_length > MAX_SUBIDS || (var.value == nullptr && var.val_length > 0)) {
            return "an OID value of " + std::to_string(var.val_length) + " sub-identifiers";
        }
        break;
    // Other types pass, and valueOf sends them as NULL.
    default:
        break;
    }
    return std::string();
}

MibValue valueOf(const SnmpTrapVarData& var) {
    MibValue value;
    switch (var.type) {
    case VAR_OCTETS:
        // A zero length builds an empty string without touching value, which may then be null.
        value = MibValue::OctetString(var.val_length > 0 ? std::string(var.value, var.val_length) : std::string());
        break;
    case VAR_INTEGER:
    case VAR_IPADDRESS: {
        // Both go out as INTEGER: receivers of this kind read them so.
        int32_t number = 0;
        // The 4 bytes are copied in host byte order into a signed 32-bit number.
        memcpy(&number, var.value, sizeof(number));
        value = MibValue::Integer(number);
        break;
    }
    case VAR_OID: {
        value.type = ASN_OBJECT_ID;
        const auto* subids = reinterpret_cast<const unsigned char*>(var.value);
        for (uint32_t i = 0; i < var.val_length; ++i) {
            uint32_t subid = 0;
            // memcpy reads each 4-byte sub-identifier whatever the buffer's alignment.
            memcpy(&subid, subids + i * sizeof(subid), sizeof(subid));
            value.objectId += subid;
        }
        break;
    }
    default:
        // A type the engine never builds: the varbind goes out without a value.
        value.type = ASN_NULL;
        break;
    }
    return value;
}

}  // namespace

AppLogEntry describeTrap(const SnmpTrapData& data) {
    AppLogEntry entry;
    const std::string header = "Sending Trap to " + text(data.peername) + ":" + std::to_string(data.remote_port) +
                               "; community=" + text(reinterpret_cast<const char*>(data.community)) +
                               ", engine=" + text(data.engine) + ", version=" + std::to_string(data.version) +
                               ", agent=" + text(data.agent) + ", type=" + std::to_string(data.type) +
                               ", specific=" + std::to_string(data.specific) +
                               ", varbind count=" + std::to_string(data.nVarCount);
    entry.setHeader(header.c_str());
    entry.addExtraLine("Trap OID length=" + std::to_string(data.ntrapoid_len) +
                       "; OID=" + dotted(data.trapoid, data.ntrapoid_len));
    // One line per varbind; a null varbind array gives none, even for a non-zero count.
    for (int i = 0; data.pVarData != nullptr && i < data.nVarCount; ++i) {
        const SnmpTrapVarData& var = data.pVarData[i];
        std::string line = "[VB#" + std::to_string(i) + ": OID Length=" + std::to_string(var.nvaroid_length) +
                           ", OID=" + dotted(var.varoid, var.nvaroid_length) + ", type=" + std::to_string(var.type);
        // The value appears only when it has bytes to show, which also keeps dumpValue's
        // first-byte read inside the value.
        if (var.value != nullptr && var.val_length != 0) {
            line += ", length=" + std::to_string(var.val_length) + ", value=" + dumpValue(var);
        }
        line += "]";
        entry.addExtraLine(line);
    }
    return entry;
}

std::string checkTrapRecord(const SnmpTrapData& data) {
    // Checks run in this order and the first failure is returned, so an empty string means
    // makeTrapMessage may use the record; the count limit leaves room for the appended MAC
    // varbind.
    if (data.nVarCount < 0 || data.nVarCount > TRAP_MAX_RECORD_VARBINDS) {
        return std::to_string(data.nVarCount) + " varbinds; at most " + std::to_string(TRAP_MAX_RECORD_VARBINDS) +
               " fit beside the MAC address";
    }
    if (data.nVarCount > 0 && data.pVarData == nullptr) {
        return "no varbinds for a count of " + std::to_string(data.nVarCount);
    }
    // remote_port is later cast to unsigned short, so only 1 to 65535 is accepted.
    if (data.remote_port == 0 || data.remote_port > MAX_PORT) {
        return "port " + std::to_string(data.remote_port) + " is not a UDP port";
    }
    Notification notification;
    if (!notificationOf(data, notification)) {
        return "trap OID '" + dotted(data.trapoid, data.ntrapoid_len) + "' gives no notification";
    }
    for (int i = 0; i < data.nVarCount; ++i) {
        const std::string problem = checkVarbind(data.pVarData[i]);
        if (!problem.empty()) {
            return "varbind " + std::to_string(i) + ": " + problem;
        }
    }
    return std::string();
}

// Expects a record that passed checkTrapRecord: the result of notificationOf is not checked again,
// and every varbind is read as already validated.
TrapMessage makeTrapMessage(const SnmpTrapData& data, uint32_t agentAddress, unsigned long uptime) {
    TrapMessage trap;
    trap.peer = data.peername != nullptr ? data.peername : "";
    trap.port = static_cast<unsigned short>(data.remote_port);
    trap.community = data.community != nullptr ? reinterpret_cast<const char*>(data.community) : "";
    // Only TRAP_VERSION_V2C becomes SNMPv2c; every other version goes out as SNMPv1.
    trap.version = data.version == TRAP_VERSION_V2C ? SNMP_VERSION_2c : SNMP_VERSION_1;
    Notification notification;
    notificationOf(data, notification);
    trap.trapOid = notification.id;
    trap.enterprise = notification.enterprise;
    trap.genericTrap = notification.generic;
    trap.specificTrap = notification.specific;
    trap.agentAddress = agentAddress;
    trap.uptime = uptime;
    for (int i = 0; i < data.nVarCount; ++i) {
        const SnmpTrapVarData& var = data.pVarData[i];
        Oidx name;
        for (uint32_t j = 0; j < var.nvaroid_length; ++j) {
            name += var.varoid[j];
        }
        trap.varbinds.emplace_back(name, valueOf(var));
    }
    // strnlen stops at the array's end, so a MAC text without a terminator is still bounded.
    const size_t macLength = strnlen(g_szMacAddress, sizeof(g_szMacAddress));
    // The MAC address is always the last varbind, after the record's own.
    trap.varbinds.emplace_back(Oidx(MAC_OID, OID_LENGTH(MAC_OID)),
                               MibValue::OctetString(std::string(g_szMacAddress, macLength)));
    return trap;
}

zelvoware_trap_sender& zelvoware_trap_sender::instance() {
    // Created on first use; C++ guarantees this construction happens once, even with concurrent
    // callers.
    static zelvoware_trap_sender sender;
    return sender;
}

int zelvoware_trap_sender::sendtrap(SnmpTrapData* data) {
    AppLog* log = AppLog::instance();
    if (data == nullptr) {
        log->log(APPLOG_ERROR, "zelvoware_trap_sender::sendtrap(): no trap record");
        return 1;
    }
    if (data->peername != nullptr && strcmp(data->peername, "0.0.0.0") == 0) {
        return 0;
    }
    const std::string problem = checkTrapRecord(*data);
    if (!problem.empty()) {
        log->logFormatted(APPLOG_ERROR, "zelvoware_trap_sender::sendtrap(): trap not sent [pData->peername = %s]: %s",
                          text(data->peername).c_str(), problem.c_str());
        return 1;
    }
    // A loopback peer is replaced by the record's agent text when it has one; this changes the
    // caller's record, after the check has passed.
    if (data->peername != nullptr && strcmp(data->peername, "127.0.0.1") == 0 && data->agent != nullptr &&
        data->agent[0] != '\0') {
        data->peername = data->agent;
    }
    if (data->version == TRAP_VERSION_V3) {
        // A community target cannot carry an SNMPv3 trap: the send fails.
        log->logFormatted(APPLOG_DEBUG, "zelvoware_trap_sender::sendtrap(): sending trap status = %d",
                          SNMPERR_BAD_VERSION);
        log->logFormatted(APPLOG_ERROR,
                          "zelvoware_trap_sender::sendtrap(): failed to send trap to %s:%u: SNMPv3 traps are not "
                          "supported",
                          text(data->peername).c_str(), data->remote_port);
        return 0;
    }

    // The uptime is read under the library lock because the agent's loop thread uses the library
    // too; the lock is released before the message is built and sent.
    unsigned long uptime;
    {
        NetSnmpLocked library;
        uptime = netsnmp_get_agent_uptime();
    }
    const TrapMessage trap = makeTrapMessage(*data, CZelvoSnmp::EngineIp(), uptime);
    const TrapSendResult result = sendTrapReporting(trap);
    // A bad address returns 1; any other failed send is only logged and still returns 0.
    if (result.status == TrapSendStatus::BadAddress) {
        log->logFormatted(APPLOG_ERROR, "zelvoware_trap_sender::sendtrap(): address not valid [pData->peername = %s]",
                          text(data->peername).c_str());
        return 1;
    }
    log->logFormatted(APPLOG_DEBUG, "zelvoware_trap_sender::sendtrap(): sending trap status = %d",
                      result.libraryStatus);
    if (result.status != TrapSendStatus::Sent) {
        log->logFormatted(APPLOG_ERROR, "zelvoware_trap_sender::sendtrap(): failed to send trap to %s:%u: %s",
                          text(data->peername).c_str(), data->remote_port, result.error.c_str());
    }
    return 0;
}
