// Reads and rewrites the SNMPv3 boot counter file ("snmp_boot_counter.txt"),
// which keeps snmpEngineBoots for each engine ID across restarts.
//
// Format, one record per line:
//   - a line whose first character is '#' is a comment; an empty line is
//     skipped;
//   - any other line is "<ID> <count>": the engine ID with each byte written
//     as two characters, 0x40 + high nibble then 0x40 + low nibble (so only
//     '@'..'O' appear), one blank, and the count in decimal. Example: the ID
//     80 00 7F with the count 5 is the line "H@@@GO 5".
// Lines end in LF, CR LF or CR and may be of any length. The ID field is the
// text up to the first blank or tab; a field that is not exactly this
// engine's encoding (odd length, other characters, other case) belongs to
// another engine. For this engine's line, the count may be surrounded by
// blanks or tabs, but anything else, a sign, or a value above 4294967295
// means the line has no count. The first line for an ID is the one that
// counts.
//
// write() copies every other line byte for byte (comments, other engines,
// their line ends) into "<path>.tmp", replaces this engine's first line (and
// drops later duplicates, which read() never looks at) or appends it, syncs
// the file and renames it over <path>. On any failure the .tmp file is
// removed and <path> is left as it was.
//
// Thread safety: the functions keep no state and are reentrant, but two
// writers of the same path at the same time share the .tmp name: callers
// write a given file from one thread at a time.
#pragma once

#include <cstddef>
#include <string>

namespace BootCounterFile {

// Results of read() and write().
enum Status {
    FOUND = 0,                // read: the count was found; write: written
    NO_ENTRY = -1,            // read: no line for this engine ID
    CANNOT_OPEN = -2,         // the file cannot be opened or read
    ENGINE_ID_TOO_LONG = -3,  // the engine ID is longer than MAX_ENGINE_ID_LENGTH
    NO_COUNT = -4,            // read: this engine's line holds no valid count
    CANNOT_CREATE = -5,       // write: the .tmp file cannot be created, written or synced
    CANNOT_RENAME = -6        // write: the .tmp file cannot be renamed over the file
};

// Longest engine ID (RFC 3411 SnmpEngineID, 5 to 32 octets).
constexpr size_t MAX_ENGINE_ID_LENGTH = 32;

// Largest snmpEngineBoots value (RFC 3414); the counter stays there.
constexpr unsigned int MAX_ENGINE_BOOTS = 2147483647u;

// The engine ID as it appears in the file: two characters per byte.
// REQUIRES: engineId points to length bytes (it may be null when length is 0).
std::string encodeEngineId(const unsigned char* engineId, size_t length);

// Looks up this engine's count. boots is set to the count on FOUND and to 0
// on every other result. Returns FOUND, NO_ENTRY, CANNOT_OPEN (missing file,
// not a regular file, or a read error), ENGINE_ID_TOO_LONG (checked first,
// before the file is opened) or NO_COUNT.
// REQUIRES: as for encodeEngineId.
int read(const std::string& path, const unsigned char* engineId, size_t length,
         unsigned int& boots);

// Stores boots as this engine's count, in decimal, keeping every other line.
// A missing file is created; a path that exists but is no regular file holds
// nothing to keep (the rename then decides). Returns FOUND, ENGINE_ID_TOO_LONG
// (nothing is touched), CANNOT_OPEN (the existing file cannot be read: it is
// left alone rather than replaced without the other engines' lines),
// CANNOT_CREATE or CANNOT_RENAME.
// REQUIRES: as for encodeEngineId.
int write(const std::string& path, const unsigned char* engineId, size_t length,
          unsigned int boots);

// The count for the next start: current + 1, but never above
// MAX_ENGINE_BOOTS (a count read from the file may be anything up to
// 4294967295). Use it instead of adding 1, which would wrap to 0.
unsigned int nextBoots(unsigned int current);

}  // namespace BootCounterFile
