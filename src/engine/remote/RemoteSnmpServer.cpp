/*
 * Wraps one SnmpClientSession to one peer. The two Initialize overloads differ only in time-out
 * and retries, and both pass through open. Each public Get or Set turns dotted text (parseOid) or
 * a base array plus appended sub-identifiers (buildOid) into an OidVector. It then goes through
 * query, which runs one GET or GETNEXT with a debug LogTrace attached; SETs go through set, which
 * queries first. Typed getters reject answers of another syntax before converting. Without a
 * successful Initialize, m_psnmp is null and every request fails without traffic.
 */
#include "engine/remote/RemoteSnmpServer.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "engine/server/EngineGlobals.h"
#include "engine/remote/SnmpValueText.h"
#include "foundation/AppLog.h"
#include "foundation/StringUtility.h"
#include "foundation/IpHelpers.h"

namespace {

// Session settings: time-outs in milliseconds.
const unsigned int POLL_TIMEOUT_MS = 10000;
const int POLL_RETRIES = 1;
const unsigned int PROBE_TIMEOUT_MS = 1000;
const int PROBE_RETRIES = 0;

typedef std::vector<oid> OidVector;

// The array form: name[0..count) and then each appended sub-identifier
// that is not 0. Empty (no request is made) when the result would exceed
// the built OID's size or has fewer than two sub-identifiers.
OidVector buildOid(const oid* name, unsigned int count, std::initializer_list<oid> appended) {
    OidVector out;
    // Checking count first keeps an oversized array from being copied at all.
    if (name == nullptr || count > RemoteSnmpServer::MAX_BUILT_OID) {
        return out;
    }
    out.assign(name, name + count);
    for (oid part : appended) {
        if (part != 0) {
            out.push_back(part);
        }
    }
    // Example: count 63 plus three non-zero parts makes 66, more than 64, so the result is
    // emptied. A count of 1 with nothing appended is emptied too.
    if (out.size() < 2 || out.size() > RemoteSnmpServer::MAX_BUILT_OID) {
        out.clear();
    }
    return out;
}

// The dotted form; empty when the text is no OID of two or more parts.
OidVector parseOid(const char* text) {
    // String2Oid fills parts and sets count; each unsigned long then becomes one oid in the
    // vector.
    unsigned long parts[STRING2OID_MAX_SUBIDS];
    unsigned int count = 0;
    if (!String2Oid(text, parts, &count) || count < 2) {
        return OidVector();
    }
    return OidVector(parts, parts + count);
}

// Counts in a first pass so the count precedes the entries. A varbind without a name is marked
// rather than read. The text starts with "; " because it is appended to the header line built in
// LogTrace.
std::string describeVarBinds(const netsnmp_pdu& pdu) {
    std::string text;
    int count = 0;
    for (const netsnmp_variable_list* vb = pdu.variables; vb != nullptr; vb = vb->next_variable) {
        ++count;
    }
    text += "; varbind count=" + std::to_string(count);
    int index = 0;
    for (const netsnmp_variable_list* vb = pdu.variables; vb != nullptr; vb = vb->next_variable, ++index) {
        text += "; [VarBind #" + std::to_string(index) + ": ";
        if (vb->name == nullptr || vb->name_length == 0) {
            text += "Invalid VarBind!";
        } else {
            text += "OID=" + SnmpDottedOid(vb->name, vb->name_length) + "; Value=" + StringUtility::oneLine(SnmpPrintableValue(vb));
        }
        text += " ]";
    }
    return text;
}

}  // namespace

// Formats the DEBUG lines of one exchange under the Net-SNMP lock and
// writes them outside it.
class RemoteSnmpServer::LogTrace : public SnmpClientSession::Trace {
public:
    // Keeps a reference to the owner and the label pointer without copying. Both must outlive the
    // trace, which holds for the stack object in query and its literal labels.
    LogTrace(const RemoteSnmpServer& owner, const char* label) : server(owner), label(label) {}

    // Each assignment replaces pending, so only text flushed before the next callback reaches the
    // log.
    void sending(const netsnmp_pdu& request) override {
        pending = std::string("Sending ") + label + " query to " + server.m_szComputer + ":" +
                  std::to_string(server.m_nQueryPort) + "; community=" + server.m_szCommunity +
                  "; request id=" + std::to_string(request.reqid) + "; request type=" +
                  std::to_string(request.command) + describeVarBinds(request);
    }
    void received(const netsnmp_pdu& answer) override {
        pending = std::string("Received ") + label + " response from " + server.m_szComputer +
                  "; community=" + server.m_szCommunity + "; request id=" + std::to_string(answer.reqid) +
                  "; request type=" + std::to_string(answer.command) + describeVarBinds(answer);
    }
    // Clearing pending makes a repeated flush write nothing.
    void flush() override {
        if (!pending.empty()) {
            AppLog::instance()->log(APPLOG_DEBUG, pending.c_str());
            pending.clear();
        }
    }

private:
    const RemoteSnmpServer& server;
    const char* label;
    std::string pending;
};

RemoteSnmpServer::RemoteSnmpServer() : m_nQueryPort(0), m_psnmp(nullptr) {
    m_szComputer[0] = '\0';
    m_szCommunity[0] = '\0';
}

RemoteSnmpServer::~RemoteSnmpServer() { Destroy(); }

// Uses the polling time-out and retries; version is ignored.
BOOL RemoteSnmpServer::Initialize(const char* peer, const char* community, unsigned short port,
                                  unsigned int version) {
    (void)version;
    return open(peer, community, port, POLL_TIMEOUT_MS, POLL_RETRIES);
}

BOOL RemoteSnmpServer::Initialize(const char* peer, const char* community, unsigned short port,
                                  unsigned int unused1, unsigned int unused2) {
    (void)unused1;
    (void)unused2;
    return open(peer, community, port, PROBE_TIMEOUT_MS, PROBE_RETRIES);
}

BOOL RemoteSnmpServer::open(const char* peer, const char* community, unsigned short port, unsigned int timeoutMs,
                            int retries) {
    // Closing any previous session first makes re-initialising safe. Every failure below leaves
    // the object uninitialised.
    Destroy();
    // The >= leaves room for the NUL: 255 characters fit the 256-byte buffer.
    if (peer == nullptr || community == nullptr || std::strlen(peer) >= sizeof(m_szComputer) ||
        std::strlen(community) >= sizeof(m_szCommunity) || peer[0] == '\0') {
        return 0;
    }
    // The names are copied before the session opens, so after a failed open GetComputer still
    // returns the new peer.
    std::strcpy(m_szComputer, peer);
    std::strcpy(m_szCommunity, community);
    m_nQueryPort = port;
    SnmpClientSession* session = new SnmpClientSession();
    // The end signal is read here, so SetEndSignal affects only sessions opened afterwards.
    session->setEndSignal(m_pEndSignal);
    // Requests leave from the pinned engine address when there is one.
    if (!session->open(m_szComputer, port, m_szCommunity, timeoutMs, retries, getEngineAddress())) {
        delete session;
        return 0;
    }
    // Stored only after the session opened; Destroy deletes it.
    m_psnmp = session;
    return 1;
}

void RemoteSnmpServer::Destroy() {
    delete m_psnmp;
    m_psnmp = nullptr;
}

BOOL RemoteSnmpServer::query(const char* label, bool next, const std::vector<oid>& name,
                             SnmpClientSession::Value& out) {
    // An empty name is a parseOid or buildOid failure.
    if (m_psnmp == nullptr || name.empty()) {
        return 0;
    }
    LogTrace trace(*this, label);
    // The trace is attached only when DEBUG is logged, so no text is formatted otherwise.
    m_psnmp->setTrace(AppLog::instance()->isLoggingDebug() ? &trace : nullptr);
    const bool answered = next ? m_psnmp->getNext(name.data(), name.size(), out)
                               : m_psnmp->get(name.data(), name.size(), out);
    // Detached before trace leaves scope, so the session never keeps a dangling pointer.
    m_psnmp->setTrace(nullptr);
    return answered ? 1 : 0;
}

BOOL RemoteSnmpServer::set(const char* label, const std::vector<oid>& name, unsigned char type, const void* value,
                           size_t valueLength) {
    SnmpClientSession::Value current;
    // Any answered GET allows the SET, whatever syntax came back.
    if (!query(label, false, name, current)) {
        return 0;
    }
    // The SET itself is not logged.
    return m_psnmp->set(name.data(), name.size(), type, value, valueLength) ? 1 : 0;
}

BOOL RemoteSnmpServer::getInt(const std::vector<oid>& name, int* value) {
    SnmpClientSession::Value answer;
    // An answer of another syntax, such as an OCTET STRING, fails even though the peer answered.
    if (value == nullptr || !query("GET_INT_VALUE", false, name, answer) || answer.type != ASN_INTEGER) {
        return 0;
    }
    *value = static_cast<int>(answer.integer);
    return 1;
}

BOOL RemoteSnmpServer::getStr(const std::vector<oid>& name, char* buffer, unsigned int* length) {
    SnmpClientSession::Value answer;
    // A zero *length is rejected because *length - 1 would wrap around.
    if (buffer == nullptr || length == nullptr || *length == 0 || !query("GET_STR_VALUE", false, name, answer) ||
        answer.type != ASN_OCTET_STR) {
        return 0;
    }
    // Example: *length 16 and a 20-byte answer copy 15 bytes, put the NUL at buffer[15] and set
    // *length to 15.
    const size_t copied = std::min<size_t>(answer.octets.size(), *length - 1);
    std::memcpy(buffer, answer.octets.data(), copied);
    buffer[copied] = '\0';
    *length = static_cast<unsigned int>(copied);
    return 1;
}

BOOL RemoteSnmpServer::GetIntValue(int* value, const char* oidText) {
    // An unparsable text yields an empty name, so getInt fails without traffic.
    const OidVector name = parseOid(oidText);
    return getInt(name, value);
}

BOOL RemoteSnmpServer::GetIntValue(int* value, const oid* base, unsigned int count, oid append1, oid append2) {
    const OidVector name = buildOid(base, count, {append1, append2});
    return getInt(name, value);
}

BOOL RemoteSnmpServer::GetStrValue(char* buffer, unsigned int* length, const char* oidText) {
    const OidVector name = parseOid(oidText);
    return getStr(name, buffer, length);
}

BOOL RemoteSnmpServer::GetStrValue(char* buffer, unsigned int* length, const oid* base, unsigned int count,
                                   oid append1, oid append2, oid append3) {
    const OidVector name = buildOid(base, count, {append1, append2, append3});
    return getStr(name, buffer, length);
}

BOOL RemoteSnmpServer::GetIpValue(unsigned int* value, const oid* base, unsigned int count, oid append1,
                                  oid append2) {
    SnmpClientSession::Value answer;
    const OidVector name = buildOid(base, count, {append1, append2});
    // Requiring exactly four octets keeps the shifts below within the answer.
    if (value == nullptr || !query("GET_IP_VALUE", false, name, answer) || answer.type != ASN_IPADDRESS ||
        answer.octets.size() != 4) {
        return 0;
    }
    const unsigned char* octets = reinterpret_cast<const unsigned char*>(answer.octets.data());
    *value = static_cast<unsigned int>(octets[0]) | static_cast<unsigned int>(octets[1]) << 8 |
             static_cast<unsigned int>(octets[2]) << 16 | static_cast<unsigned int>(octets[3]) << 24;
    return 1;
}

BOOL RemoteSnmpServer::SetIntValue(int value, const oid* base, unsigned int count, oid append1, oid append2) {
    const OidVector name = buildOid(base, count, {append1, append2});
    // Passed as a long, with sizeof(long) as its length.
    const long integer = value;
    return set("SET_INT_VALUE", name, ASN_INTEGER, &integer, sizeof(integer));
}

BOOL RemoteSnmpServer::SetStrValue(char* value, const char* oidText) {
    const OidVector name = parseOid(oidText);
    // The terminating NUL is not sent; a null value fails without traffic.
    return value != nullptr ? set("SET_STR_VALUE", name, ASN_OCTET_STR, value, std::strlen(value)) : 0;
}

BOOL RemoteSnmpServer::SetStrValue(char* value, const oid* base, unsigned int count, oid append1, oid append2) {
    const OidVector name = buildOid(base, count, {append1, append2});
    return value != nullptr ? set("SET_STR_VALUE", name, ASN_OCTET_STR, value, std::strlen(value)) : 0;
}

BOOL RemoteSnmpServer::SetIpValue(unsigned int value, const oid* base, unsigned int count, oid append1,
                                  oid append2) {
    const OidVector name = buildOid(base, count, {append1, append2});
    // Unpacks in the same octet order that GetIpValue packs.
    const unsigned char octets[4] = {static_cast<unsigned char>(value & 0xFF),
                                     static_cast<unsigned char>((value >> 8) & 0xFF),
                                     static_cast<unsigned char>((value >> 16) & 0xFF),
                                     static_cast<unsigned char>((value >> 24) & 0xFF)};
    return set("SET_IP_VALUE", name, ASN_IPADDRESS, octets, sizeof(octets));
}

BOOL RemoteSnmpServer::GetNextOid(unsigned long* result, unsigned int* length, const oid* base, unsigned int count,
                                   unsigned char* type) {
    SnmpClientSession::Value answer;
    // Nothing is appended, so a count below 2 yields an empty name and fails.
    const OidVector name = buildOid(base, count, {});
    // result is written only after this check, so it stays untouched on failure.
    if (result == nullptr || length == nullptr || !query("GET_NEXT_OID", true, name, answer) ||
        answer.name.size() >= *length) {
        return 0;
    }
    // Each oid is converted to unsigned long as it is copied.
    std::copy(answer.name.begin(), answer.name.end(), result);
    *length = static_cast<unsigned int>(answer.name.size());
    if (type != nullptr) {
        *type = answer.type;
    }
    return 1;
}
