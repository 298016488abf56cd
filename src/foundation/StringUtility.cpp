/*
 * Implements the StringUtility helpers with the <cctype> classifiers, casting each char to
 * unsigned char first so that bytes above 127 are valid arguments. Both fromString overloads share
 * parseDecimal, which yields a sign and a saturating 64-bit magnitude. Each overload then applies
 * its own range check before it writes value, so value changes only on success. safe_gmtime checks
 * for null arguments and then forwards to POSIX gmtime_r.
 */
#include "foundation/StringUtility.h"

#include <cctype>
#include <climits>
#include <cstdint>

namespace {

// The set used by trim only; parseDecimal uses std::isspace instead, which also skips vertical tab
// and form feed.
const char* const kWhiteSpace = " \t\r\n";

// Magnitude and sign of the decimal number at the start of text. The
// magnitude saturates just above UINT_MAX + 1 so that any overflow is seen by
// the callers' range checks.
bool parseDecimal(const std::string& text, bool& negative, uint64_t& magnitude) {
    // Once the magnitude reaches UINT_MAX + 2, further digits are skipped. That bound is above
    // both INT_MAX + 1 and UINT_MAX, so every caller's range check still fails. A value below it,
    // times 10 plus 9, stays far inside 64 bits.
    const uint64_t kSaturated = static_cast<uint64_t>(UINT_MAX) + 2;
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Empty text, or a sign or white space with no digit after it, fails.
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) {
        return false;
    }
    magnitude = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        if (magnitude < kSaturated) {
            magnitude = magnitude * 10 + static_cast<uint64_t>(text[i] - '0');
        }
    }
    return true;
}

}  // namespace

std::string& StringUtility::trim(std::string& text, TrimOptions options) {
    if (options == TRIM_BOTH || options == TRIM_RIGHT) {
        size_t last = text.find_last_not_of(kWhiteSpace);
        // For all-white-space text, npos leads to erasing everything, and the left pass then finds
        // nothing.
        text.erase(last == std::string::npos ? 0 : last + 1);
    }
    if (options == TRIM_BOTH || options == TRIM_LEFT) {
        // npos here (all white space) clears the whole text.
        text.erase(0, text.find_first_not_of(kWhiteSpace));
    }
    return text;
}

std::string& StringUtility::toLower(std::string& text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

std::string& StringUtility::toUpper(std::string& text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

bool StringUtility::isCaseInsensitiveEqual(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

void StringUtility::split(const std::string& text, const std::string& delimiters,
                          std::vector<std::string>& out) {
    // Example with delimiters ",": for ",a,,b" the loop starts at 1 and pushes "a". It then skips
    // to 4 and pushes "b" up to npos, so leading or repeated delimiters give no empty pieces.
    size_t start = text.find_first_not_of(delimiters);
    while (start != std::string::npos) {
        size_t end = text.find_first_of(delimiters, start);
        out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? end : text.find_first_not_of(delimiters, end);
    }
}

bool StringUtility::fromString(int& value, const std::string& text) {
    bool negative = false;
    uint64_t magnitude = 0;
    if (!parseDecimal(text, negative, magnitude)) {
        return false;
    }
    // A negative number may reach INT_MAX + 1, because INT_MIN has one more unit of magnitude.
    // Negating it as int64_t then gives exactly INT_MIN.
    const uint64_t limit = negative ? static_cast<uint64_t>(INT_MAX) + 1 : static_cast<uint64_t>(INT_MAX);
    if (magnitude > limit) {
        return false;
    }
    value = negative ? static_cast<int>(-static_cast<int64_t>(magnitude)) : static_cast<int>(magnitude);
    return true;
}

bool StringUtility::fromString(unsigned int& value, const std::string& text) {
    bool negative = false;
    uint64_t magnitude = 0;
    // "-0" passes as 0; every other negative number fails.
    if (!parseDecimal(text, negative, magnitude) || (negative && magnitude != 0) || magnitude > UINT_MAX) {
        return false;
    }
    value = static_cast<unsigned int>(magnitude);
    return true;
}

std::string StringUtility::toString(unsigned int value) {
    return std::to_string(value);
}

struct tm* safe_gmtime(struct tm* result, const time_t* timep) {
    if (result == nullptr || timep == nullptr) {
        return nullptr;
    }
    // gmtime_r fills the caller's struct instead of a shared static buffer.
    return gmtime_r(timep, result);
}

std::string StringUtility::oneLine(std::string text) {
    for (char& c : text) {
        if (c == '\r' || c == '\n') {
            c = ' ';
        }
    }
    return text;
}
