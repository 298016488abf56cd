// A table of key = value entries read from a text file (the daemon's
// configuration file is one).
//
// File format: "#" starts a comment that runs to the end of the line; lines
// without "=" are skipped; key and value are trimmed; a value ending in a
// backslash continues on the next line, joined by one blank; the sequences
// backslash-r and backslash-n in a value become CR and LF; a key that comes
// again replaces the earlier value. Keys are compared exactly (case matters).
//
// Thread safety: none. Fill the table on one thread; concurrent readers are
// safe once nobody inserts.
#pragma once

#include <cstddef>
#include <istream>
#include <map>
#include <string>

class MessageTable {
public:
    // Empty for a null path or a file that cannot be opened.
    explicit MessageTable(const char* path);

    // The value stored for exactly key, else defaultValue.
    std::string getMessage(const std::string& key, const std::string& defaultValue) const;

    // Sets or replaces the entry for key.
    void insert(const std::string& key, const std::string& value);

    size_t size() const { return messages.size(); }

private:
    void parse(std::istream& in);

    std::map<std::string, std::string> messages;
};
