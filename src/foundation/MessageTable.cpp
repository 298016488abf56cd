/*
 * Reads key = value lines from a file or stream into a std::map; a later line for the same key
 * overrides an earlier one through insert. The constructor opens the file and hands the stream to
 * parse, which does all the line handling. getMessage only looks keys up afterwards and copies out
 * either the stored value or the default.
 */
#include "foundation/MessageTable.h"

#include <fstream>

#include "foundation/StringUtility.h"

namespace {

// Drops everything from the first "#" on.
void cutComment(std::string& line) {
    // The "#" rule has no escape, so a "#" inside a value also cuts the line there.
    size_t hash = line.find('#');
    if (hash != std::string::npos) {
        line.erase(hash);
    }
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    // Searching resumes after the inserted text, so a replacement that contains the pattern is not
    // scanned again.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

MessageTable::MessageTable(const char* path) {
    if (path == nullptr) {
        return;
    }
    std::ifstream in(path);
    if (in) {
        parse(in);
    }
}

void MessageTable::parse(std::istream& in) {
    std::string line;
    while (std::getline(in, line)) {
        cutComment(line);
        size_t equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        std::string key = line.substr(0, equals);
        std::string value = line.substr(equals + 1);
        StringUtility::trim(key);
        StringUtility::trim(value);

        std::string next;
        // Each trailing backslash pulls in one more line: "a = x \" followed by "y" gives "x y".
        // If the stream ends right after a backslash line, the backslash is still dropped.
        while (!value.empty() && value.back() == '\\') {
            value.pop_back();
            StringUtility::trim(value);
            if (!std::getline(in, next)) {
                break;
            }
            cutComment(next);
            value += ' ';
            value += StringUtility::trim(next);
        }

        replaceAll(value, "\\r", "\r");
        replaceAll(value, "\\n", "\n");
        insert(key, value);
    }
}

std::string MessageTable::getMessage(const std::string& key, const std::string& defaultValue) const {
    auto found = messages.find(key);
    return found == messages.end() ? defaultValue : found->second;
}

void MessageTable::insert(const std::string& key, const std::string& value) {
    messages[key] = value;
}
