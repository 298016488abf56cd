// The records the trap listener builds from received PDUs, and its answer
// to an inform, checked on PDUs made by hand (no network).
#include "engine/remote/SnmpListenerCallback.h"
#include "engine/remote/SnmpValueText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "engine/server/NetSnmpLock.h"

namespace {

// Splits dotted text at each '.' and converts every part with std::stoul, so "1.3.6" gives {1, 3,
// 6}; a part that is not a number makes stoul throw, and empty text gives an empty vector.
std::vector<oid> parseOid(const std::string& dotted) {
    std::vector<oid> result;
    std::istringstream in(dotted);
    std::string part;
    while (std::getline(in, part, '.')) {
        result.push_back(static_cast<oid>(std::stoul(part)));
    }
    return result;
}

// Joins sub-identifiers with '.' in the same form parseOid reads, so {1, 3, 6} gives "1.3.6" and
// an empty vector gives "".
std::string dotted(const std::vector<oid>& subids) {
    std::string text;
    for (size_t i = 0; i < subids.size(); ++i) {
        text += (i > 0 ? "." : "") + std::to_string(subids[i]);
    }
    return text;
}

std::string recordOid(const ListenerTrapVar& var) {
    // Copies only the first len entries of the record's fixed OID array; a len above 48 is taken
    // as 0, so the copy never reads past 48 entries and gives "".
    std::vector<oid> subids(var.oid, var.oid + (var.len <= 48 ? var.len : 0));
    return dotted(subids);
}

// The two header varbinds every SNMPv2 notification here starts with; Pdu::header adds them in
// this order and the inform test checks the answer keeps them first.
const std::vector<oid> SYS_UPTIME = parseOid("1.3.6.1.2.1.1.3.0");
const std::vector<oid> TRAP_OID = parseOid("1.3.6.1.6.3.1.1.4.1.0");

// A PDU made under the Net-SNMP lock and freed with it.
class Pdu {
public:
    explicit Pdu(int command) {
        NetSnmpLocked library;
        pdu = snmp_pdu_create(command);
        // Every case starts with no error status; tests that need one overwrite errstat after
        // construction.
        pdu->errstat = 0;
    }
    ~Pdu() {
        // snmp_free_pdu also frees the varbinds and the enterprise OID duplicated into the PDU;
        // copying is deleted so each PDU is freed exactly once.
        NetSnmpLocked library;
        snmp_free_pdu(pdu);
    }
    Pdu(const Pdu&) = delete;
    Pdu& operator=(const Pdu&) = delete;

    // An SNMPv2 notification: sysUpTime.0 and snmpTrapOID.0 first.
    static void header(Pdu& pdu, const std::string& trapOid) {
        // The tick count is only a value to carry; what matters is that sysUpTime.0 comes before
        // snmpTrapOID.0, whose value is passed as a length in bytes, not sub-identifiers.
        const long ticks = 4242;
        pdu.add(SYS_UPTIME, ASN_TIMETICKS, &ticks, sizeof(ticks));
        const std::vector<oid> id = parseOid(trapOid);
        pdu.add(TRAP_OID, ASN_OBJECT_ID, id.data(), id.size() * sizeof(oid));
    }

    void add(const std::vector<oid>& name, u_char type, const void* value, size_t length) {
        NetSnmpLocked library;
        // Net-SNMP copies the value into the new varbind, so callers may pass temporaries; the
        // result of the call is not checked.
        snmp_pdu_add_variable(pdu, name.data(), name.size(), type, value, length);
    }
    void addInteger(const std::string& name, long value) {
        // Integers are handed over as a long with sizeof(long), the form Net-SNMP takes for
        // integer values.
        add(parseOid(name), ASN_INTEGER, &value, sizeof(value));
    }
    void addText(const std::string& name, const std::string& value) {
        add(parseOid(name), ASN_OCTET_STR, value.data(), value.size());
    }

    netsnmp_pdu* pdu;
};

struct Built {
    // Owns the built event and hands it to DeleteListenerTrapEvent when the scope ends; var(i)
    // indexes the event's varbind array without a bounds check, so tests assert nVarCount first.
    explicit Built(ListenerTrapEvent* made) : event(made) {}
    ~Built() { DeleteListenerTrapEvent(event); }
    Built(const Built&) = delete;
    Built& operator=(const Built&) = delete;
    const ListenerTrapVar& var(int i) const { return ListenerTrapVars(event)[i]; }
    ListenerTrapEvent* event;
};

}  // namespace

// The notification id of each kind of PDU: SNMPv1 traps mapped the RFC 3584
// way, so that nTrapType is the specific code; SNMPv2 ones from
// snmpTrapOID.0, whose header varbinds are not varbinds of the record.
TEST(ListenerTrapRecord, NotificationIdAndTypeOfEachKindOfNotification) {
    {
        // Enterprise-specific SNMPv1 trap: the id becomes the enterprise, then 0, then the
        // specific code, so 1.3.6.1.4.1.32473.15 and 1009 give "…32473.15.0.1009", and nType is
        // SNMP_MSG_TRAP, 164.
        Pdu trap(SNMP_MSG_TRAP);
        const std::vector<oid> enterprise = parseOid("1.3.6.1.4.1.32473.15");
        // The duplicated OID becomes owned by the PDU and is freed with it by the destructor.
        trap.pdu->enterprise = snmp_duplicate_objid(enterprise.data(), enterprise.size());
        trap.pdu->enterprise_length = enterprise.size();
        trap.pdu->trap_type = SNMP_TRAP_ENTERPRISESPECIFIC;
        trap.pdu->specific_type = 1009;
        trap.pdu->errstat = 5;  // an SNMPv1 trap has no error status: ignored
        trap.addText("1.3.6.1.4.1.32473.10.1.2.6.0", "00:C0:B7:12:34:56");
        Built built(BuildListenerTrapEvent(trap.pdu, 1, "127.0.0.2"));
        ASSERT_NE(nullptr, built.event);
        EXPECT_EQ(164, built.event->nType);
        // The second argument of BuildListenerTrapEvent comes back unchanged as nReason.
        EXPECT_EQ(1, built.event->nReason);
        EXPECT_STREQ("127.0.0.2", built.event->szFrom);
        EXPECT_STREQ("1.3.6.1.4.1.32473.15.0.1009", built.event->szOid);
        EXPECT_EQ(1009, built.event->nTrapType);
        ASSERT_EQ(1, built.event->nVarCount);
        EXPECT_EQ("1.3.6.1.4.1.32473.10.1.2.6.0", recordOid(built.var(0)));
        EXPECT_STREQ("00:C0:B7:12:34:56", built.var(0).szValue);
    }
    {
        // Generic SNMPv1 trap: the enterprise is not used; linkDown, generic type 2, maps to
        // snmpTraps.(2 + 1) = 1.3.6.1.6.3.1.1.5.3, so nTrapType is 3.
        Pdu trap(SNMP_MSG_TRAP);
        const std::vector<oid> enterprise = parseOid("1.3.6.1.4.1.8072.3.2.10");
        trap.pdu->enterprise = snmp_duplicate_objid(enterprise.data(), enterprise.size());
        trap.pdu->enterprise_length = enterprise.size();
        trap.pdu->trap_type = SNMP_TRAP_LINKDOWN;
        Built built(BuildListenerTrapEvent(trap.pdu, 1, "127.0.0.1"));
        ASSERT_NE(nullptr, built.event);
        EXPECT_STREQ("1.3.6.1.6.3.1.1.5.3", built.event->szOid);
        EXPECT_EQ(3, built.event->nTrapType);
        EXPECT_EQ(0, built.event->nVarCount);
    }
    // For SNMPv2 traps and informs nType is the PDU command itself, nTrapType is the last
    // sub-identifier of snmpTrapOID.0's value, and the two header varbinds are skipped, so var(0)
    // is the first varbind added here.
    for (const int command : {SNMP_MSG_TRAP2, SNMP_MSG_INFORM}) {
        Pdu trap(command);
        Pdu::header(trap, "1.3.6.1.4.1.32473.15.0.1011");
        trap.addInteger("1.3.6.1.4.1.32473.10.2.1.0", 3);
        trap.addText("1.3.6.1.4.1.32473.10.1.2.6.0", "mac");
        Built built(BuildListenerTrapEvent(trap.pdu, 1, "127.0.0.1"));
        ASSERT_NE(nullptr, built.event) << command;
        EXPECT_EQ(command, built.event->nType);
        EXPECT_STREQ("1.3.6.1.4.1.32473.15.0.1011", built.event->szOid);
        EXPECT_EQ(1011, built.event->nTrapType);
        ASSERT_EQ(2, built.event->nVarCount);
        EXPECT_EQ("1.3.6.1.4.1.32473.10.2.1.0", recordOid(built.var(0)));
        EXPECT_STREQ("3", built.var(0).szValue);
        EXPECT_STREQ("mac", built.var(1).szValue);
    }
}

// A TRAP2 whose error status is set, a PDU of any of four non-notification commands even with a
// notification header, and a null PDU all yield no record.
TEST(ListenerTrapRecord, NoRecordForAnErrorStatusOrAPduThatIsNoNotification) {
    {
        Pdu trap(SNMP_MSG_TRAP2);
        Pdu::header(trap, "1.3.6.1.4.1.32473.15.0.1010");
        trap.pdu->errstat = SNMP_ERR_GENERR;
        EXPECT_EQ(nullptr, BuildListenerTrapEvent(trap.pdu, 1, "127.0.0.1"));
    }
    for (const int command : {SNMP_MSG_GET, SNMP_MSG_SET, SNMP_MSG_RESPONSE, SNMP_MSG_REPORT}) {
        Pdu other(command);
        Pdu::header(other, "1.3.6.1.4.1.32473.15.0.1010");
        EXPECT_EQ(nullptr, BuildListenerTrapEvent(other.pdu, 1, "127.0.0.1")) << command;
    }
    EXPECT_EQ(nullptr, BuildListenerTrapEvent(nullptr, 1, "127.0.0.1"));
}

// Texts that do not fit their fields are left empty, never cut: the sender,
// the trap OID (127 characters fit), each value (63 fit).
TEST(ListenerTrapRecord, TextsTooLongForTheirFieldsAreLeftEmpty) {
    std::string oid127;
    std::string oid128;
    // Sixty-three "1." pieces make 126 characters; one more "2" gives 127, the longest trap OID
    // that fits, while "22" gives 128, one too many.
    for (int i = 0; i < 63; ++i) {
        oid127 += "1.";
    }
    oid128 = oid127 + "22";
    oid127 += "2";
    ASSERT_EQ(127u, oid127.size());
    ASSERT_EQ(128u, oid128.size());

    struct Case {
        std::string trapOid;
        std::string from;
        std::string value;
        const char* szOid;
        int trapType;
        const char* szFrom;
        const char* szValue;
    };
    // Senders and values of 63 characters fit their fields and 64 do not.
    const std::string from63(63, '9');
    const std::string from64(64, '9');
    const std::string value63(63, 'v');
    const std::string value64(64, 'v');
    // The second case shows a trap OID too long to keep still yields nTrapType 22 from its last
    // sub-identifier; the third shows an empty value stays empty.
    const std::vector<Case> cases = {
        {oid127, "127.0.0.1", value63, oid127.c_str(), 2, "127.0.0.1", value63.c_str()},
        {oid128, from63, value64, "", 22, from63.c_str(), ""},
        {"1.3.6.1.4.1.32473.15.0.1009", from64, "", "1.3.6.1.4.1.32473.15.0.1009", 1009, "", ""},
    };
    for (const Case& c : cases) {
        Pdu trap(SNMP_MSG_TRAP2);
        Pdu::header(trap, c.trapOid);
        trap.addText("1.3.6.1.4.1.32473.99.1", c.value);
        Built built(BuildListenerTrapEvent(trap.pdu, 1, c.from.c_str()));
        ASSERT_NE(nullptr, built.event);
        EXPECT_STREQ(c.szOid, built.event->szOid) << c.trapOid;
        EXPECT_EQ(c.trapType, built.event->nTrapType) << c.trapOid;
        EXPECT_STREQ(c.szFrom, built.event->szFrom) << c.from;
        EXPECT_STREQ(c.szValue, built.var(0).szValue) << c.value;
    }
    Pdu trap(SNMP_MSG_TRAP2);
    Pdu::header(trap, "1.3.6.1.4.1.32473.15.0.1009");
    // A null sender still yields a record, with an empty szFrom.
    Built built(BuildListenerTrapEvent(trap.pdu, 1, nullptr));
    ASSERT_NE(nullptr, built.event);
    EXPECT_STREQ("", built.event->szFrom);
}

// An OID that fits the 48 sub-identifiers is copied; a longer one is
// recorded as an empty OID, its value still recorded.
TEST(ListenerTrapRecord, VarbindOidsLongerThan48SubidentifiersAreRecordedEmpty) {
    // Starts with 8 sub-identifiers and appends the current size each time, 8 up to 47, ending at
    // exactly 48; tooLong adds one more, making 49.
    std::vector<oid> fits = parseOid("1.3.6.1.4.1.32473.99");
    while (fits.size() < 48) fits.push_back(fits.size());
    std::vector<oid> tooLong = fits;
    tooLong.push_back(7);

    Pdu trap(SNMP_MSG_TRAP2);
    Pdu::header(trap, "1.3.6.1.4.1.32473.15.0.1011");
    const std::string first = "fits";
    const std::string second = "too long";
    trap.add(fits, ASN_OCTET_STR, first.data(), first.size());
    trap.add(tooLong, ASN_OCTET_STR, second.data(), second.size());
    Built built(BuildListenerTrapEvent(trap.pdu, 1, "127.0.0.1"));
    ASSERT_NE(nullptr, built.event);
    ASSERT_EQ(2, built.event->nVarCount);
    EXPECT_EQ(48u, built.var(0).len);
    EXPECT_EQ(dotted(fits), recordOid(built.var(0)));
    EXPECT_EQ(0u, built.var(1).len);
    // The whole fixed OID array of the long varbind is checked, not just len entries, so none of
    // its 49 sub-identifiers were partly copied.
    for (uint32_t subid : built.var(1).oid) {
        EXPECT_EQ(0u, subid);
    }
    EXPECT_STREQ("too long", built.var(1).szValue);
}

TEST(ListenerTrapRecord, AtMost64VarbindsAreRecorded) {
    Pdu trap(SNMP_MSG_TRAP2);
    Pdu::header(trap, "1.3.6.1.4.1.32473.15.0.1011");
    // Seventy varbinds are sent; only the first 64 are kept, in PDU order, so var(63) is the 64th
    // one, named .99.64 and valued "64".
    for (int i = 1; i <= 70; ++i) {
        trap.addInteger("1.3.6.1.4.1.32473.99." + std::to_string(i), i);
    }
    Built built(BuildListenerTrapEvent(trap.pdu, 1, "127.0.0.1"));
    ASSERT_NE(nullptr, built.event);
    ASSERT_EQ(64, built.event->nVarCount);
    EXPECT_EQ("1.3.6.1.4.1.32473.99.64", recordOid(built.var(63)));
    EXPECT_STREQ("64", built.var(63).szValue);
}

TEST(ListenerTrapRecord, PrintableValues) {
    struct Case {
        const char* what;
        u_char type;
        std::vector<unsigned char> bytes;  // for strings and addresses
        long number;                        // for the integer types
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"negative INTEGER", ASN_INTEGER, {}, -42, "-42"},
        {"largest INTEGER", ASN_INTEGER, {}, 2147483647L, "2147483647"},
        {"Counter32", ASN_COUNTER, {}, 4294967295L, "4294967295"},
        {"Gauge32", ASN_GAUGE, {}, 7, "7"},
        {"TimeTicks", ASN_TIMETICKS, {}, 12345, "12345"},
        {"IpAddress", ASN_IPADDRESS, {127, 1, 2, 3}, 0, "127.1.2.3"},
        {"text", ASN_OCTET_STR, {'o', 'n', ' ', 'b', 'a', 't', 't', 'e', 'r', 'y'}, 0, "on battery"},
        {"empty text", ASN_OCTET_STR, {}, 0, ""},
        {"binary octets", ASN_OCTET_STR, {0x00, 0x1A, 0xFF}, 0, "00 1A FF"},
        {"NULL", ASN_NULL, {}, 0, ""},
        {"noSuchObject", SNMP_NOSUCHOBJECT, {}, 0, ""},
    };
    for (const Case& c : cases) {
        Pdu trap(SNMP_MSG_TRAP2);
        Pdu::header(trap, "1.3.6.1.4.1.32473.15.0.1011");
        const std::vector<oid> name = parseOid("1.3.6.1.4.1.32473.99.1");
        // The four integer types are passed as a long with sizeof(long); the other types are
        // passed as raw bytes, an empty byte list as nullptr with length 0.
        const bool integral = c.type == ASN_INTEGER || c.type == ASN_COUNTER || c.type == ASN_GAUGE ||
                              c.type == ASN_TIMETICKS;
        if (integral) {
            trap.add(name, c.type, &c.number, sizeof(c.number));
        } else {
            trap.add(name, c.type, c.bytes.empty() ? nullptr : c.bytes.data(), c.bytes.size());
        }
        Built built(BuildListenerTrapEvent(trap.pdu, 1, "127.0.0.1"));
        ASSERT_NE(nullptr, built.event) << c.what;
        ASSERT_EQ(1, built.event->nVarCount) << c.what;
        EXPECT_STREQ(c.expected, built.var(0).szValue) << c.what;
    }

    Pdu trap(SNMP_MSG_TRAP2);
    Pdu::header(trap, "1.3.6.1.4.1.32473.15.0.1011");
    const std::vector<oid> objectValue = parseOid("1.3.6.1.4.1.32473.100.2.0.3");
    trap.add(parseOid("1.3.6.1.4.1.32473.99.1"), ASN_OBJECT_ID, objectValue.data(), objectValue.size() * sizeof(oid));
    // A Counter64 is printed as high × 2^32 + low: 1 × 4294967296 + 2 = 4294967298.
    struct counter64 big = {1, 2};
    trap.add(parseOid("1.3.6.1.4.1.32473.99.2"), ASN_COUNTER64, &big, sizeof(big));
    // 22 bytes in hex take 65 characters: too long, so empty.
    const std::vector<unsigned char> binary(22, 0x01);
    trap.add(parseOid("1.3.6.1.4.1.32473.99.3"), ASN_OCTET_STR, binary.data(), binary.size());
    Built built(BuildListenerTrapEvent(trap.pdu, 1, "127.0.0.1"));
    ASSERT_NE(nullptr, built.event);
    EXPECT_STREQ("1.3.6.1.4.1.32473.100.2.0.3", built.var(0).szValue);
    EXPECT_STREQ("4294967298", built.var(1).szValue);
    EXPECT_STREQ("", built.var(2).szValue);
}

// The answer to an inform: a RESPONSE with error status 0 and the same
// request id, whose first varbind after the header is the last one,
// valued "This is the response."; the rest unchanged.
TEST(ListenerTrapRecord, InformResponseCarriesThePrescribedVarbind) {
    // The last case sets an error status on the inform to show the answer's status is 0 whatever
    // the request carried.
    struct Case {
        int ownVarbinds;
        long errstat;
    };
    for (const Case c : {Case{3, 0}, Case{1, 0}, Case{0, 0}, Case{2, SNMP_ERR_GENERR}}) {
        Pdu inform(SNMP_MSG_INFORM);
        inform.pdu->reqid = 4711;
        inform.pdu->errstat = c.errstat;
        Pdu::header(inform, "1.3.6.1.4.1.32473.15.0.1009");
        for (int i = 1; i <= c.ownVarbinds; ++i) {
            inform.addInteger("1.3.6.1.4.1.32473.99." + std::to_string(i), i);
        }
        netsnmp_pdu* response;
        {
            NetSnmpLocked library;
            // MakeListenerInformResponse is called under the Net-SNMP lock, as every other library
            // call in these tests is.
            response = MakeListenerInformResponse(inform.pdu);
        }
        ASSERT_NE(nullptr, response);
        EXPECT_EQ(SNMP_MSG_RESPONSE, response->command);
        EXPECT_EQ(0, response->errstat);
        EXPECT_EQ(0, response->errindex);
        EXPECT_EQ(4711, response->reqid);

        std::vector<std::string> names;
        std::vector<std::string> values;
        for (netsnmp_variable_list* vb = response->variables; vb != nullptr; vb = vb->next_variable) {
            names.push_back(dotted(std::vector<oid>(vb->name, vb->name + vb->name_length)));
            values.push_back(SnmpPrintableValue(vb));
        }
        // The answer has exactly as many varbinds as the inform, the two header ones plus the
        // inform's own, none added or dropped.
        ASSERT_EQ(static_cast<size_t>(2 + c.ownVarbinds), names.size()) << c.ownVarbinds;
        EXPECT_EQ(dotted(SYS_UPTIME), names[0]);
        EXPECT_EQ(dotted(TRAP_OID), names[1]);
        EXPECT_EQ("1.3.6.1.4.1.32473.15.0.1009", values[1]);
        // With three own varbinds the names read .99.3 (valued "This is the response."), .99.2,
        // .99.3: the first own varbind, .99.1, is replaced and the others follow unchanged; with
        // one, only the replaced varbind remains.
        if (c.ownVarbinds > 0) {
            EXPECT_EQ("1.3.6.1.4.1.32473.99." + std::to_string(c.ownVarbinds), names[2]);
            EXPECT_EQ("This is the response.", values[2]);
            for (int i = 2; i <= c.ownVarbinds; ++i) {
                EXPECT_EQ("1.3.6.1.4.1.32473.99." + std::to_string(i), names[1 + i]);
                EXPECT_EQ(std::to_string(i), values[1 + i]);
            }
        }
        NetSnmpLocked library;
        // The answer is not held by a Pdu, so it is freed here by hand, under the lock.
        snmp_free_pdu(response);
    }
}
