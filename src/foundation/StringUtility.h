// Stateless string helpers: trimming, case mapping, case-insensitive
// comparison, splitting and decimal number conversion, plus a thread-safe
// gmtime.
//
// White space for trimming is blank, tab, CR and LF. Number parsing is
// decimal, skips leading white space, ignores whatever follows the number and
// refuses values that do not fit the target type.
//
// Thread safety: every function is reentrant; none keeps state.
#pragma once

#include <ctime>
#include <string>
#include <vector>

class StringUtility {
public:
    enum TrimOptions { TRIM_BOTH = 0, TRIM_RIGHT = 1, TRIM_LEFT = 2 };

    StringUtility() = delete;

    // Removes white space at the chosen end(s) in place; returns text.
    static std::string& trim(std::string& text, TrimOptions options = TRIM_BOTH);

    // Byte-wise case mapping in place; returns text.
    static std::string& toLower(std::string& text);
    static std::string& toUpper(std::string& text);

    // Same length and every byte pair equal after upper-casing.
    static bool isCaseInsensitiveEqual(const std::string& a, const std::string& b);

    // Appends every maximal run of non-delimiter characters to out, in order.
    // Empty pieces never appear; out is not cleared first.
    static void split(const std::string& text, const std::string& delimiters,
                      std::vector<std::string>& out);

    // Reads a decimal number from the start of text (leading white space
    // skipped, an optional sign, trailing characters ignored). Returns false,
    // leaving value untouched, when no digit follows or the number does not
    // fit the type (a negative number never fits an unsigned value).
    static bool fromString(int& value, const std::string& text);
    static bool fromString(unsigned int& value, const std::string& text);

    static std::string toString(unsigned int value);

    // The text with every CR and LF replaced by a blank, so that it stays
    // on one line of a file or log.
    static std::string oneLine(std::string text);
};

// UTC broken-down time of *timep written to *result; returns result, or null
// when the time cannot be represented or an argument is null. Thread-safe.
struct tm* safe_gmtime(struct tm* result, const time_t* timep);
