/*
 * Tests text helpers for IPv4 addresses and SNMP object identifiers. IpStr2Long reads strict
 * dotted decimal into a 32-bit value whose bytes sit in memory in written order, and IpLong2Str
 * writes such a value back into a caller buffer bounded by its size. isValidIp applies the same
 * strictness but also refuses a 0 first or last octet. String2Oid splits a dotted identifier into
 * at most STRING2OID_MAX_SUBIDS numbers. NumericIpv4 accepts the looser numeric forms of a host
 * text, octal, hexadecimal and short forms included. Table-driven cases run each text through
 * every helper that applies.
 */
#include "foundation/IpHelpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> bytesOf(uint32_t value) {
    unsigned char bytes[4];
    memcpy(bytes, &value, sizeof(bytes));
    return {bytes[0], bytes[1], bytes[2], bytes[3]};
}

// bytes is the expected memory image of the IpStr2Long result. validHost is the expected isValidIp
// answer.
struct AddressCase {
    const char* text;
    std::vector<unsigned char> bytes;  // in memory order
    bool validHost;                    // isValidIp
};

// Texts every helper reads: octets land in memory in written order.
const std::vector<AddressCase> kAddresses = {
    {"10.0.0.5", {0x0A, 0x00, 0x00, 0x05}, true},
    {"192.168.1.20", {192, 168, 1, 20}, true},
    {"1.0.0.1", {1, 0, 0, 1}, true},
    {"255.255.255.255", {255, 255, 255, 255}, true},
    {"127.0.0.1", {127, 0, 0, 1}, true},
    {"0.1.2.3", {0, 1, 2, 3}, false},   // first octet 0 is no host
    {"1.2.3.0", {1, 2, 3, 0}, false},   // last octet 0 is no host
    {"0.0.0.0", {0, 0, 0, 0}, false},
};

// The round trip must return the exact text, so IpLong2Str writes no leading zeros. Texts with a 0
// first or last octet still convert, even though isValidIp refuses them.
TEST(IpHelpers, ConvertsBothWaysInMemoryOrder) {
    for (const AddressCase& c : kAddresses) {
        SCOPED_TRACE(c.text);
        const uint32_t value = IpStr2Long(c.text);
        EXPECT_EQ(c.bytes, bytesOf(value));
        char buffer[16];
        EXPECT_EQ(TRUE, IpLong2Str(value, buffer, sizeof(buffer)));
        EXPECT_STREQ(c.text, buffer);
        EXPECT_EQ(c.validHost ? TRUE : FALSE, isValidIp(c.text));
    }
}

// Texts that are no strict dotted address: IpStr2Long gives 0 and isValidIp
// refuses them.
const std::vector<const char*> kMalformed = {
    nullptr,
    "",
    "1.2.3",
    "1.2.3.4.5",
    "256.1.1.1",
    "1.2.3.256",
    "1.2.3.999",
    " 1.2.3.4",
    "1.2.3.4 ",
    "1.2.3.4x",
    "1.2.3.4\n",
    "1. 2.3.4",
    "+1.2.3.4",
    "1.-2.3.4",
    "1..2.3",
    "1..2.3.4",
    ".1.2.3.4",
    "1.2.3.4.",
    "1.2.3.",
    "1,2,3,4",
    "a.b.c.d",
    "0x1.2.3.4",
    "0001.2.3.4",
    "1.2.3.4567",
    "0001.002.003.004",            // 16 characters
    "1.2.3.4                 ",    // trailing padding
    "4294967297.1.1.1",            // would wrap in a 32-bit field
};

TEST(IpHelpers, RejectsMalformedTexts) {
    for (const char* text : kMalformed) {
        // The null case is labelled so the trace never builds a string from a null pointer.
        SCOPED_TRACE(text == nullptr ? "(null)" : std::string("'") + text + "'");
        EXPECT_EQ(0u, IpStr2Long(text));
        EXPECT_EQ(FALSE, isValidIp(text));
    }
}

// Each 4096-character text is refused. One is all digits, one is a valid address followed by
// blanks, and one is an address whose last part runs on.
TEST(IpHelpers, LongTextsAreRefusedWithoutOverrun) {
    const std::string digits(4096, '1');
    const std::string padded = "10.0.0.5" + std::string(4096, ' ');
    const std::string longAddress = "10.0.0.5" + std::string(4096, '5');
    for (const std::string& text : {digits, padded, longAddress}) {
        EXPECT_EQ(FALSE, isValidIp(text.c_str()));
        EXPECT_EQ(0u, IpStr2Long(text.c_str()));
    }
}

// isValidIp receives a writable buffer here, yet both a valid and an invalid text must read the
// same afterwards.
TEST(IpHelpers, IsValidIpLeavesTheTextAlone) {
    for (const char* original : {"10.0.0.5", "10.0.0.5.7"}) {
        std::string text = original;
        const BOOL valid = isValidIp(&text[0]);
        EXPECT_EQ(valid, std::string(original) == "10.0.0.5" ? TRUE : FALSE) << original;
        EXPECT_EQ(text, original);
    }
}

// Leading zeros are decimal digits, not octal: 010 is ten.
TEST(IpHelpers, LeadingZerosAreDecimal) {
    // Leading zeros are read as decimal, so "010" is ten and not the octal eight NumericIpv4
    // gives.
    EXPECT_EQ(TRUE, isValidIp("010.001.002.003"));
    EXPECT_EQ(bytesOf(IpStr2Long("10.1.2.3")), bytesOf(IpStr2Long("010.001.002.003")));
}

// size is the buffer size passed to IpLong2Str, and written is the text the buffer must hold
// afterwards. A failed call must leave an empty string, so the first byte is set to the
// terminator.
struct SizeCase {
    const char* address;
    uint32_t size;
    BOOL result;
    const char* written;  // what the buffer holds afterwards
};

TEST(IpHelpers, IpLong2StrHonoursItsSize) {
    const std::vector<SizeCase> cases = {
        {"255.255.255.255", 16, TRUE, "255.255.255.255"},
        {"255.255.255.255", 15, FALSE, ""},
        {"255.255.255.255", 24, TRUE, "255.255.255.255"},
        {"1.2.3.4", 8, TRUE, "1.2.3.4"},
        {"1.2.3.4", 7, FALSE, ""},
        {"1.2.3.4", 1, FALSE, ""},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " in " + std::to_string(c.size));
        char buffer[32];
        // Filling with 'Z' makes any byte written at or beyond the size show up in the loop below.
        memset(buffer, 'Z', sizeof(buffer));
        EXPECT_EQ(c.result, IpLong2Str(IpStr2Long(c.address), buffer, c.size));
        EXPECT_STREQ(c.written, buffer);
        for (size_t i = c.size; i < sizeof(buffer); ++i) {
            ASSERT_EQ('Z', buffer[i]) << "byte " << i << " written beyond the size";
        }
    }
    char untouched = 'Z';
    // With size 0 not even the terminator may be written. A null buffer is refused outright.
    EXPECT_EQ(FALSE, IpLong2Str(IpStr2Long("1.2.3.4"), &untouched, 0));
    EXPECT_EQ('Z', untouched);
    EXPECT_EQ(FALSE, IpLong2Str(IpStr2Long("1.2.3.4"), nullptr, 16));
}

// dottedRun(3) gives "1.2.3" and countingRun(3) gives {1, 2, 3}. Together they build identifiers
// of 128 and 129 numbers to probe the capacity limit.
std::string dottedRun(unsigned int count) {
    std::string text;
    for (unsigned int i = 1; i <= count; ++i) {
        text += (i > 1 ? "." : "") + std::to_string(i);
    }
    return text;
}

std::vector<unsigned long> countingRun(unsigned int count) {
    std::vector<unsigned long> values;
    for (unsigned int i = 1; i <= count; ++i) {
        values.push_back(i);
    }
    return values;
}

struct OidCase {
    const char* name;
    std::string text;
    bool ok;
    std::vector<unsigned long> expected;
};

TEST(IpHelpers, String2OidConvertsDottedTexts) {
    // A leading dot is allowed, and 4294967295, the largest 32-bit value, is accepted as a
    // sub-identifier. Empty fields, blanks, signs, a trailing dot, values past 32 bits and 129
    // sub-identifiers are refused.
    const std::vector<OidCase> cases = {
        {"enterprise trap", "1.3.6.1.4.1.32473.15.0.1001", true, {1, 3, 6, 1, 4, 1, 32473, 15, 0, 1001}},
        {"leading dot", ".1.3.6.1", true, {1, 3, 6, 1}},
        {"single number", "0", true, {0}},
        {"largest sub-identifier", "1.4294967295", true, {1, 4294967295ul}},
        {"128 sub-identifiers", dottedRun(128), true, countingRun(128)},
        {"empty", "", false, {}},
        {"lone dot", ".", false, {}},
        {"non-digit", "1.3.x.1", false, {}},
        {"trailing junk", "1.3.6a", false, {}},
        {"blank", "1.3. 6", false, {}},
        {"leading blank", " 1.3", false, {}},
        {"sign", "1.-3", false, {}},
        {"empty field", "1..3", false, {}},
        {"trailing dot", "1.3.", false, {}},
        {"two leading dots", "..1", false, {}},
        {"sub-identifier too large", "1.4294967296", false, {}},
        {"huge sub-identifier", "1." + std::string(40, '9'), false, {}},
        {"129 sub-identifiers", dottedRun(129), false, {}},
    };
    for (const OidCase& c : cases) {
        SCOPED_TRACE(c.name);
        // One slot beyond the capacity, to see that it stays untouched.
        std::vector<unsigned long> out(STRING2OID_MAX_SUBIDS + 1, 0xDEADu);
        // count starts nonzero, so the check below shows that String2Oid sets it on every return,
        // to 0 on failure.
        unsigned int count = 77;
        EXPECT_EQ(c.ok ? TRUE : FALSE, String2Oid(c.text.c_str(), out.data(), &count));
        EXPECT_EQ(c.expected.size(), count);
        if (c.ok) {
            EXPECT_EQ(c.expected, std::vector<unsigned long>(out.begin(), out.begin() + count));
        }
        EXPECT_EQ(0xDEADu, out[STRING2OID_MAX_SUBIDS]);
    }
}

// A null text or output array fails with count set to 0. A null count pointer also fails.
TEST(IpHelpers, String2OidRefusesNullArguments) {
    unsigned long out[STRING2OID_MAX_SUBIDS];
    unsigned int count = 5;
    EXPECT_EQ(FALSE, String2Oid(nullptr, out, &count));
    EXPECT_EQ(0u, count);
    count = 5;
    EXPECT_EQ(FALSE, String2Oid("1.3", nullptr, &count));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(FALSE, String2Oid("1.3", out, nullptr));
}

// A host text as the SNMP client reads it (checked against getaddrinfo on
// the build host): octal and hexadecimal parts, fewer than four parts, and
// no blank or junk around the numbers. Dotted texts stay decimal-only
// (IpStr2Long), so "127.0.0.010" is 127.0.0.10 there and 127.0.0.8 here.
TEST(IpHelpers, NumericIpv4ReadsATextAsTheSnmpClientDoes) {
    // bytes is the expected memory image of the value NumericIpv4 writes when it accepts the text.
    struct NumericCase {
        const char* text;
        bool numeric;
        std::vector<unsigned char> bytes;  // in memory order, when numeric
    };
    const NumericCase cases[] = {
        {"127.0.0.2", true, {127, 0, 0, 2}},
        {"127.0.0.02", true, {127, 0, 0, 2}},
        {"127.000.000.002", true, {127, 0, 0, 2}},
        {"0x7f.0.0.2", true, {127, 0, 0, 2}},
        {"0X7F.0.0.2", true, {127, 0, 0, 2}},
        {"2130706434", true, {127, 0, 0, 2}},
        {"127.0.0.010", true, {127, 0, 0, 8}},
        {"127.0.0.10", true, {127, 0, 0, 10}},
        {"127.1", true, {127, 0, 0, 1}},
        {"1.2.65535", true, {1, 2, 255, 255}},
        {"0xffffffff", true, {255, 255, 255, 255}},
        {"127.0.0.08", false, {}},
        {"127.0.0.256", false, {}},
        {"127.0.0.4 ", false, {}},
        {" 127.0.0.4", false, {}},
        {"127.0.0.4\t", false, {}},
        {"127.0.0.1.", false, {}},
        {"1.2.3.4.5", false, {}},
        {"4294967296", false, {}},
        {"127.0.0.1junk", false, {}},
        {"localhost", false, {}},
        {"peer.example", false, {}},
        {"::1", false, {}},
        {"", false, {}},
    };
    for (const NumericCase& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        // The marker must survive every refusal, showing that NumericIpv4 writes the output only
        // on success.
        uint32_t value = 0xDEADBEEFu;
        EXPECT_EQ(c.numeric ? TRUE : FALSE, NumericIpv4(c.text, &value));
        if (c.numeric) {
            EXPECT_EQ(c.bytes, bytesOf(value));
        } else {
            EXPECT_EQ(0xDEADBEEFu, value);
        }
    }
    // Null for both the text and the output is refused.
    EXPECT_EQ(FALSE, NumericIpv4(nullptr, nullptr));
    // IpStr2Long reads the same text as decimal 10, while NumericIpv4 read it as octal 8.
    EXPECT_EQ(IpStr2Long("127.0.0.10"), IpStr2Long("127.0.0.010"));
}

}  // namespace
