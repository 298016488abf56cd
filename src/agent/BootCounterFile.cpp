/*
 * Keeps per-engine boot counts in a text file, one line per engine: the encoded engine ID, a
 * blank, then the decimal count. read loads the whole file and reports the count on the first line
 * whose first token equals the encoded ID. write rebuilds the text: it keeps every other line byte
 * for byte, including comments, blank lines and other engines' lines. It puts the new record in
 * place of the first matching line, drops any later matching lines, or appends the record when
 * none matched, then hands the text to FileUtility::replaceFile. nextBoots stops counting at
 * MAX_ENGINE_BOOTS.
 */
#include "agent/BootCounterFile.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/FileDescriptor.h"
#include "foundation/FileUtility.h"

namespace BootCounterFile {

namespace {

const size_t kReadChunk = 64 * 1024;

enum class Load { LOADED, MISSING, NOT_REGULAR, FAILED };

// Reads the whole file into text. O_NONBLOCK keeps a FIFO planted at the
// path from blocking the open; it does nothing for a regular file.
Load loadFile(const std::string& path, std::string& text) {
    text.clear();
    FdGuard fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        // Only ENOENT counts as missing; write then starts from empty text, while any other open
        // error stops it.
        return errno == ENOENT ? Load::MISSING : Load::FAILED;
    }
    struct stat info;
    if (::fstat(fd.get(), &info) != 0) {
        return Load::FAILED;
    }
    // A FIFO, directory or device is never read; write treats it like a missing file and the
    // rename replaces it.
    if (!S_ISREG(info.st_mode)) {
        return Load::NOT_REGULAR;
    }
    // The text grows a chunk at a time until read returns 0 at end of file; an interrupted read is
    // retried.
    char chunk[kReadChunk];
    for (;;) {
        ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Load::FAILED;
        }
        if (got == 0) {
            return Load::LOADED;
        }
        text.append(chunk, static_cast<size_t>(got));
    }
}

// One line of the file: [begin, contentEnd) is its text, [contentEnd, end)
// its line end (LF, CR LF, CR, or nothing on an unterminated last line).
struct Line {
    size_t begin;
    size_t contentEnd;
    size_t end;
};

// Finds the line starting at begin (begin < text.size()).
Line lineAt(const std::string& text, size_t begin) {
    size_t stop = text.find_first_of("\r\n", begin);
    if (stop == std::string::npos) {
        return {begin, text.size(), text.size()};
    }
    size_t end = stop + 1;
    // CR LF is one line end, and a lone CR or LF is one character: "AB 3\r\nCD 4" from 0 gives {0,
    // 4, 6}.
    if (text[stop] == '\r' && end < text.size() && text[end] == '\n') {
        ++end;
    }
    return {begin, stop, end};
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Parses [begin, end) as a decimal count with optional blanks around it.
bool parseCount(const std::string& text, size_t begin, size_t end, unsigned int& count) {
    while (begin < end && isBlank(text[begin])) {
        ++begin;
    }
    while (end > begin && isBlank(text[end - 1])) {
        --end;
    }
    if (begin == end) {
        return false;
    }
    unsigned long long value = 0;
    for (size_t i = begin; i < end; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
        // The check runs after each digit, so the value never overflows: "4294967296" fails on its
        // last digit.
        if (value > UINT_MAX) {
            return false;
        }
    }
    count = static_cast<unsigned int>(value);
    return true;
}

enum class Kind { OTHER, OURS, OURS_WITHOUT_COUNT };

// Whether the line belongs to the engine whose encoded ID is given, and if
// so whether it holds a count.
Kind classify(const std::string& text, const Line& line, const std::string& encoded,
              unsigned int& count) {
    if (line.begin == line.contentEnd || text[line.begin] == '#') {
        return Kind::OTHER;
    }
    size_t idEnd = line.begin;
    while (idEnd < line.contentEnd && !isBlank(text[idEnd])) {
        ++idEnd;
    }
    // The whole token must equal the encoded ID, so an ID that is only a prefix of a longer one
    // does not match.
    if (text.compare(line.begin, idEnd - line.begin, encoded) != 0) {
        return Kind::OTHER;
    }
    // A matching line whose count is missing, holds other characters or exceeds UINT_MAX is
    // OURS_WITHOUT_COUNT: read reports NO_COUNT and write overwrites it.
    return parseCount(text, idEnd, line.contentEnd, count) ? Kind::OURS
                                                           : Kind::OURS_WITHOUT_COUNT;
}

// Writes text to "<path>.tmp", syncs it and renames it over path.
int replaceFile(const std::string& path, const std::string& text) {
    switch (FileUtility::replaceFile(path.c_str(), text)) {
    case FileUtility::REPLACED:
        // Success is reported as FOUND, the code read also returns for a found entry.
        return FOUND;
    case FileUtility::CANNOT_RENAME:
        return CANNOT_RENAME;
    default:
        return CANNOT_CREATE;
    }
}

std::string recordLine(const std::string& encoded, unsigned int boots) {
    return encoded + " " + std::to_string(boots) + "\n";
}

}  // namespace

std::string encodeEngineId(const unsigned char* engineId, size_t length) {
    std::string encoded;
    encoded.reserve(2 * length);
    for (size_t i = 0; i < length; ++i) {
        // High nibble first, each half becomes '@'..'O': byte 0x8A gives "HJ". Neither blanks nor
        // '#' can occur, so the ID stays one token.
        encoded += static_cast<char>(0x40 + (engineId[i] >> 4));
        encoded += static_cast<char>(0x40 + (engineId[i] & 0x0F));
    }
    return encoded;
}

int read(const std::string& path, const unsigned char* engineId, size_t length,
         unsigned int& boots) {
    boots = 0;
    if (length > MAX_ENGINE_ID_LENGTH) {
        return ENGINE_ID_TOO_LONG;
    }
    std::string text;
    // Unlike write, a missing or non-regular file is an error here.
    if (loadFile(path, text) != Load::LOADED) {
        return CANNOT_OPEN;
    }
    const std::string encoded = encodeEngineId(engineId, length);
    for (size_t at = 0; at < text.size();) {
        const Line line = lineAt(text, at);
        unsigned int count = 0;
        switch (classify(text, line, encoded, count)) {
        case Kind::OURS:
            boots = count;
            return FOUND;
        case Kind::OURS_WITHOUT_COUNT:
            return NO_COUNT;
        case Kind::OTHER:
            break;
        }
        // lineAt always ends past begin, so the loop advances on every line.
        at = line.end;
    }
    return NO_ENTRY;
}

int write(const std::string& path, const unsigned char* engineId, size_t length,
          unsigned int boots) {
    if (length > MAX_ENGINE_ID_LENGTH) {
        return ENGINE_ID_TOO_LONG;
    }
    std::string old;
    const Load load = loadFile(path, old);
    if (load == Load::FAILED) {
        return CANNOT_OPEN;
    }
    if (load != Load::LOADED) {
        old.clear();
    }
    const std::string encoded = encodeEngineId(engineId, length);
    std::string text;
    text.reserve(old.size() + encoded.size() + 16);
    bool placed = false;
    for (size_t at = 0; at < old.size();) {
        const Line line = lineAt(old, at);
        unsigned int count = 0;
        if (classify(old, line, encoded, count) == Kind::OTHER) {
            text.append(old, line.begin, line.end - line.begin);
        } else if (!placed) {
            text += recordLine(encoded, boots);
            placed = true;
        }
        at = line.end;
    }
    if (!placed) {
        // Without this the new record would join an unterminated last line.
        if (!text.empty() && text.back() != '\n' && text.back() != '\r') {
            text += '\n';
        }
        text += recordLine(encoded, boots);
    }
    return replaceFile(path, text);
}

unsigned int nextBoots(unsigned int current) {
    // Saturates rather than wrapping: 5 gives 6, and MAX_ENGINE_BOOTS stays MAX_ENGINE_BOOTS.
    return current >= MAX_ENGINE_BOOTS ? MAX_ENGINE_BOOTS : current + 1;
}

}  // namespace BootCounterFile
