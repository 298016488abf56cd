// The engine's SNMP manager side: a small synchronous SNMPv2c client that
// reads and writes single objects of one other engine (or of any agent
// being probed). The remote-engine model keeps one per remote engine for
// polling and configuration; discovery and the first contact with an
// engine met through a trap open short-lived probe clients.
//
// Every request carries one varbind. Operations return 1 on success and 0
// on failure and log nothing on failure: the caller decides what a failure
// means. With DEBUG admitted by the log, each request and answer is logged
// as one line.
//
// OIDs come as dotted text or as a sub-identifier array with its count
// followed by up to three sub-identifiers appended in order, each only when
// it is not 0 (so a cell is the entry OID, the column and the row).
//
// IPv4 addresses as 32-bit numbers hold the first octet of the dotted form
// in bits 0-7, the fourth in bits 24-31.
//
// Thread safety: the object holds no lock; a caller that may use one object
// from two threads at once serialises the calls. Each call blocks until the
// answer or the last time-out: up to 20 s on a polling session (two tries of
// 10 s), 1 s on a probe session; a SET costs two such round trips.
#pragma once

#include <string>
#include <vector>

#include "engine/remote/SnmpClientSession.h"
#include "foundation/Types.h"

class RemoteSnmpServer {
public:
    // The longest OID the array form builds.
    static constexpr unsigned int MAX_BUILT_OID = 64;

    RemoteSnmpServer();
    // Closes the session if the owner did not call Destroy.
    virtual ~RemoteSnmpServer();
    RemoteSnmpServer(const RemoteSnmpServer&) = delete;
    RemoteSnmpServer& operator=(const RemoteSnmpServer&) = delete;

    // The polling session: one retry, 10 s time-out. The version word is
    // not used. Fails for a peer text of more than 255 characters, a
    // community of more than 63, or a peer that is no address.
    BOOL Initialize(const char* peer, const char* community, unsigned short port, unsigned int version);
    // The probe session: no retry, 1 s time-out. The last two words are
    // not used.
    BOOL Initialize(const char* peer, const char* community, unsigned short port, unsigned int unused1,
                    unsigned int unused2);
    // Closes the session; the object may be initialised again.
    void Destroy();

    BOOL GetIntValue(int* value, const char* oidText);
    BOOL GetIntValue(int* value, const oid* name, unsigned int count, oid append1, oid append2);
    // On entry *length holds the buffer's size; at most size - 1 bytes are
    // copied, a NUL follows them and *length becomes the number copied.
    BOOL GetStrValue(char* buffer, unsigned int* length, const char* oidText);
    BOOL GetStrValue(char* buffer, unsigned int* length, const oid* name, unsigned int count, oid append1,
                     oid append2, oid append3);
    BOOL GetIpValue(unsigned int* value, const oid* name, unsigned int count, oid append1, oid append2);

    // SETs: a GET of the object goes first; when it fails nothing is set.
    // The value goes out with its own syntax, also when the peer answered
    // the GET with noSuchInstance.
    BOOL SetIntValue(int value, const oid* name, unsigned int count, oid append1, oid append2);
    BOOL SetStrValue(char* value, const char* oidText);
    BOOL SetStrValue(char* value, const oid* name, unsigned int count, oid append1, oid append2);
    BOOL SetIpValue(unsigned int value, const oid* name, unsigned int count, oid append1, oid append2);

    // GETNEXT: on entry *length holds the capacity of result in
    // sub-identifiers; the answered OID is copied and *length set to its
    // length. Fails when that OID has capacity or more sub-identifiers. The
    // OID is not checked against the requested subtree. `type` (when not
    // null) receives the answered value's syntax, so that a caller tells
    // endOfMibView (the asked OID again) from a row.
    BOOL GetNextOid(unsigned long* result, unsigned int* length, const oid* name, unsigned int count,
                    unsigned char* type = nullptr);

    // Requests from the next Initialize on also end early while `signal`
    // is raised (see SnmpClientSession::EndSignal); null: none.
    void SetEndSignal(const SnmpClientSession::EndSignal* signal) { m_pEndSignal = signal; }
    // The last request failed because it was ended early (an end signal or
    // the stop's abort), not because the peer did not answer or refused.
    BOOL WasEnded() const { return m_psnmp != nullptr && m_psnmp->wasEnded() ? 1 : 0; }

    const char* GetComputer() const { return m_szComputer; }
    const char* GetCommunity() const { return m_szCommunity; }
    int GetQueryPort() const { return m_nQueryPort; }
    BOOL IsInitialized() const { return m_psnmp != nullptr; }

private:
    class LogTrace;

    BOOL open(const char* peer, const char* community, unsigned short port, unsigned int timeoutMs, int retries);
    // One GET or GETNEXT of `name` (empty: an OID that could not be built,
    // which fails without traffic); the answer's first varbind in `out`.
    BOOL query(const char* label, bool next, const std::vector<oid>& name, SnmpClientSession::Value& out);
    BOOL getInt(const std::vector<oid>& name, int* value);
    BOOL getStr(const std::vector<oid>& name, char* buffer, unsigned int* length);
    // The GET first, then the SET of the value in Net-SNMP's form.
    BOOL set(const char* label, const std::vector<oid>& name, unsigned char type, const void* value,
             size_t valueLength);

    char m_szComputer[256];
    char m_szCommunity[64];
    int m_nQueryPort;
    // The session: its own UDP socket, the peer address and the community
    // target (version 2c, retries and time-out).
    SnmpClientSession* m_psnmp;
    const SnmpClientSession::EndSignal* m_pEndSignal = nullptr;
};
