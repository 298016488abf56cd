// What tells one remote engine from another: its server address and its MAC
// address. Pure functions, no locks, no I/O; the remote-engine table and
// the model ask them (CRemoteAgentTable::SharedBy is the one check every
// path that adds, moves or changes an engine's record goes through), and
// the start's comparison of the remote data file with its backup pairs
// stored records with them.
//
// A MAC text is six groups of one or two hexadecimal digits with one
// separator (a punctuation character) between them and nothing after the
// sixth group: "00:1a:2b:3c:4d:5e", "0-1a-2-3c-4d-5e". Any other text is no
// MAC address: it matches nothing, not even itself.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace EngineIdentity {

using MacBytes = std::array<uint8_t, 6>;

// The six bytes of a MAC text; false (out untouched) for any other text.
bool ParseMac(const char* text, MacBytes* out);
// Both texts are MAC addresses, and the same one.
bool SameMac(const char* one, const char* other);

// An engine's address in its one form: a text the SNMP client reads as a
// numeric IPv4 address (NumericIpv4: "127.0.0.02", "127.000.000.002",
// "0x7f.0.0.2", "2130706434") in dotted decimal ("127.0.0.2"); any other
// text (a host name, junk) as it is, never looked up. Two texts are one
// address when their forms are one: every comparison of engine addresses
// goes through it (Clash, SameEngine, and the model's and the devices'
// matches by server name), and the remote-engine table stores an address
// in this form.
std::string CanonicalAddress(const std::string& text);
// Both texts are addresses (not empty) and name one address.
bool SameAddress(const std::string& one, const std::string& other);

// An engine, or a stored record of one, as far as identity goes.
struct Stored {
    std::string address;  // server address ("" when none)
    std::string mac;      // MAC text as stored ("" when none)
    bool leaving = false; // marked for removal, its record not yet gone
};

// Whether `candidate` may not stand beside `other`: they have one server
// address, or one MAC address. `replacing`: the candidate replaces, at its
// own address, an engine on its way out that has another MAC address
// (both known); that engine does not count.
bool Clash(const Stored& candidate, const Stored& other, bool replacing);
// The index of the first of `others` the candidate clashes with; -1 when
// none.
int FirstClash(const std::vector<Stored>& others, const Stored& candidate, bool replacing);

// Whether two stored records (of one file and of its earlier copy) may be
// one engine: by MAC address where both have one, else by server address.
// Records without an address are no engine.
bool SameEngine(const Stored& one, const Stored& other);
// Pairs the records of an earlier copy with those of the file now, each
// record with at most one of the other side: first by MAC address (both
// records have the same one), then, among the records left unpaired, by
// SameEngine; each time in row order, the first record of `now` left
// unpaired that matches. So an engine that moved is one engine, a row
// without a MAC address at the address an engine left is another, and an
// engine dropped and another (another MAC address) added at its address
// are two. nowOf[i] is the record of `now` that is before[i]'s engine, or
// -1; beforeOf[j] likewise.
void Pair(const std::vector<Stored>& before, const std::vector<Stored>& now, std::vector<int>* nowOf,
          std::vector<int>* beforeOf);

// Where the mirrored devices of a stored device file go when a start
// finishes an interrupted change of the remote engines forward. A device
// record names its engine by server address only. devicesBefore: the
// device file was written before the change began, so its addresses are
// those of `before` (the remote data file's backup); otherwise it was
// written with the remote data file (`now`), as the saves at a stop and
// the owed saves write it. Each engine's devices follow it through Pair:
// the result maps an address a device may name to the address its engine
// has now, or to "" when the file no longer holds that engine (its devices
// go), so that a new engine at the address of one that went never takes
// the old one's devices. Addresses the map lacks name no engine of either
// copy and are left as they are.
std::map<std::string, std::string> FollowDevices(const std::vector<Stored>& before, const std::vector<Stored>& now,
                                                 bool devicesBefore);

}  // namespace EngineIdentity
