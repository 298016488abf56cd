// Host queries about the network and the system: the host's own IPv4
// address, the MAC address that belongs to an IPv4 address (one of the
// host's interfaces, or another machine through the ARP cache, see Arp.h),
// and the system uptime.
//
// IPv4 values are in the form of IpHelpers.h (octets in memory order). MAC
// texts are six two-digit lower-case hexadecimal bytes joined by colons,
// 17 characters and a NUL, so output buffers hold at least MAC_TEXT_SIZE
// bytes.
//
// Thread safety: no function keeps state; any thread may call them. A MAC
// look-up of another machine runs at most one ping and one arp, each waited
// for.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/Types.h"

// Bytes of a MAC text with its NUL.
constexpr unsigned int MAC_TEXT_SIZE = 18;

// The host's IPv4 address: the first IPv4 address of an interface whose name
// does not begin with "lo" (TRUE); without one, the last IPv4 address of an
// interface whose name begins with "lo" (TRUE when that is not 0). FALSE,
// with address 0, when the interfaces cannot be listed.
BOOL getMyIpAddress(uint32_t& address);

// The same as dotted text; "0.0.0.0" when nothing was found. TRUE when the
// text differs from "0.0.0.0".
BOOL getMyIpAddress(std::string& text);

// The MAC text of a dotted IPv4 address into out (size bytes): the hardware
// address of the host's interface that holds the address, or else the entry
// that arp reports after one ping. TRUE on success; FALSE (out empty) when
// nothing well-formed was found. Refused (FALSE, nothing done) for a size
// below MAC_TEXT_SIZE, a null or empty address or a null out; an address
// that is not a strict dotted IPv4 address is refused before anything runs.
BOOL GetMacAddress(const char* ipText, char* out, unsigned int size);

// Prints the value as dotted text and calls the text variant.
BOOL GetMacAddress(uint32_t address, char* out, unsigned int size);

// TRUE when text is six two-digit hexadecimal bytes joined by colons
// (either case); mac then holds it in lower case. FALSE (mac untouched) for
// anything else.
BOOL normalizeMacText(const std::string& text, std::string& mac);

// Whole seconds of system uptime: the leading decimal integer of the first
// line of path (at most 11 characters read); -1 when the file cannot be
// opened.
long GetSystemUptime(const char* path = "/proc/uptime");
