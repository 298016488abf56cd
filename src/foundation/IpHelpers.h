// Conversions between dotted IPv4 texts and 32-bit address values, and from
// dotted OID texts to sub-identifier arrays.
//
// An IPv4 value holds the address's octets in memory in written order: the
// first octet is the lowest-addressed byte (network byte order), so
// 10.0.0.5 is the bytes 0A 00 00 05. The data files and the engine keep
// addresses in this form.
//
// Dotted IPv4 texts are read strictly: exactly four decimal fields of one to
// three digits separated by single dots, each 0 to 255, nothing before,
// between or after them (no signs, no blanks, no trailing characters).
//
// Thread safety: every function is reentrant; none keeps state or changes
// the texts it is given.
#pragma once

#include <cstdint>

#include "foundation/Types.h"

// The IPv4 value of a dotted text; 0 for a null or malformed text.
uint32_t IpStr2Long(const char* text);

// Writes the value's octets, in memory order, as "%u.%u.%u.%u" (at most 15
// characters and a NUL) into buffer, which holds size bytes. FALSE when
// buffer is null or too small; buffer then holds an empty text if size
// allows one.
BOOL IpLong2Str(uint32_t value, char* buffer, uint32_t size);

// The IPv4 value (in memory order, as IpStr2Long gives it) of a text that
// names an IPv4 address in numbers, read as the SNMP client reads a host
// text: getaddrinfo with AF_INET and AI_NUMERICHOST. One to four parts,
// each decimal, octal (a leading 0) or hexadecimal (a leading 0x), the last
// part filling the bytes left: "127.0.0.02", "0x7f.0.0.2" and "2130706434"
// are 127.0.0.2, "127.0.0.010" is 127.0.0.8, "127.1" is 127.0.0.1. FALSE
// (value untouched) for a null text and for any other text: a host name
// (never looked up), blanks before or after, junk, "127.0.0.08".
BOOL NumericIpv4(const char* text, uint32_t* value);

// TRUE for a dotted text of at most 15 characters whose first and fourth
// octets are 1 to 255 and whose second and third octets are 0 to 255.
BOOL isValidIp(const char* text);

// The largest number of sub-identifiers String2Oid writes: out must hold
// this many entries.
constexpr unsigned int STRING2OID_MAX_SUBIDS = 128;

// Converts a dotted OID text ("1.3.6.1.4.1", a leading dot allowed) into its
// sub-identifiers, in order, and sets *count. Each sub-identifier is one or
// more decimal digits and at most 4294967295. FALSE, with *count 0, for null
// arguments, an empty text, an empty field, any other character, a value out
// of range or more than STRING2OID_MAX_SUBIDS sub-identifiers.
BOOL String2Oid(const char* text, unsigned long* out, unsigned int* count);
