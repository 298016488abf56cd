/*
 * Checks the string helpers, the number parsing and conversion, and the UTC time conversion
 * against tables of inputs with their expected results. Each table case runs on its own copy of
 * the input, so one case cannot affect another. The trim cases also check that the returned
 * reference is the argument itself. The parsing cases check that a failed parse leaves the target
 * variable unchanged. The time cases check that the conversion fills the caller's struct and
 * leaves the C library's shared result alone.
 */
#include "foundation/StringUtility.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

// One trim case: the text before trimming, which end or ends to trim, and the text expected
// afterwards.
struct TrimCase {
    std::string input;
    StringUtility::TrimOptions option;
    std::string expected;
};

TEST(StringUtility, TrimTable) {
    const std::vector<TrimCase> cases = {
        {" \t a b \r\n", StringUtility::TRIM_BOTH, "a b"},
        {" \t a b \r\n", StringUtility::TRIM_RIGHT, " \t a b"},
        {" \t a b \r\n", StringUtility::TRIM_LEFT, "a b \r\n"},
        {"\v a \f", StringUtility::TRIM_BOTH, "\v a \f"},  // only blank, tab, CR, LF count
        {"", StringUtility::TRIM_BOTH, ""},
        {"", StringUtility::TRIM_RIGHT, ""},
        {"x", StringUtility::TRIM_RIGHT, "x"},
        // White space only becomes empty whichever end is trimmed.
        {" \t\r\n", StringUtility::TRIM_BOTH, ""},
        {" \t\r\n", StringUtility::TRIM_LEFT, ""},
        {" \t\r\n", StringUtility::TRIM_RIGHT, ""},
    };
    // Trim works on a copy, so the case's input stays intact for the failure message.
    for (const TrimCase& c : cases) {
        std::string text = c.input;
        std::string& result = StringUtility::trim(text, c.option);
        EXPECT_EQ(text, c.expected) << "option " << c.option << " on '" << c.input << "'";
        EXPECT_EQ(&result, &text);
    }
    // With no option given, both ends are trimmed.
    std::string defaulted = "  both  ";
    EXPECT_EQ(StringUtility::trim(defaulted), "both");
}

TEST(StringUtility, CaseMappingInPlace) {
    // The byte above the ASCII range stays as it is under both mappings, and only the letters
    // change case.
    std::string text = "PowerOff 12:05 \xC4";
    EXPECT_EQ(StringUtility::toUpper(text), "POWEROFF 12:05 \xC4");
    EXPECT_EQ(StringUtility::toLower(text), "poweroff 12:05 \xC4");
}

TEST(StringUtility, CaseInsensitiveEqualTable) {
    struct Case {
        std::string a, b;
        bool equal;
    };
    // Equal only when the lengths match and each pair of characters differs at most in letter
    // case, so a trailing blank or a different punctuation mark makes two texts unequal.
    const std::vector<Case> cases = {
        {"now", "NOW", true}, {"", "", true},       {"Halt", "hALT", true},
        {"now", "no", false}, {"now", "now ", false}, {"a-b", "a_b", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StringUtility::isCaseInsensitiveEqual(c.a, c.b), c.equal) << c.a << " vs " << c.b;
    }
}

TEST(StringUtility, SplitTable) {
    struct Case {
        std::string text, delimiters;
        std::vector<std::string> expected;
    };
    // Each character of the delimiter text is a separator of its own, and runs of separators
    // produce no empty pieces. An empty delimiter text leaves the whole input as one piece, while
    // an empty or separator-only input gives no pieces at all.
    const std::vector<Case> cases = {
        {",a,,b,", ",", {"a", "b"}},
        {"", ",", {}},
        {",,,", ",", {}},
        {"abc", ",", {"abc"}},
        {"/usr/bin:/bin::/sbin", ":", {"/usr/bin", "/bin", "/sbin"}},
        {"a b\tc", " \t", {"a", "b", "c"}},
        {"abc", "", {"abc"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> out;
        StringUtility::split(c.text, c.delimiters, out);
        EXPECT_EQ(out, c.expected) << "'" << c.text << "' on '" << c.delimiters << "'";
    }
}

// The results are appended to whatever the vector already holds.
TEST(StringUtility, SplitAppendsWithoutClearing) {
    std::vector<std::string> out = {"kept"};
    StringUtility::split("x,y", ",", out);
    EXPECT_EQ(out, (std::vector<std::string>{"kept", "x", "y"}));
}

TEST(StringUtility, FromStringIntTable) {
    struct Case {
        std::string text;
        bool ok;
        int value;  // expected when ok
    };
    // Leading white space and one sign are accepted, and digits are read up to the first
    // non-digit, so "12ab" gives 12. Failure comes from having no digit right after the sign, or
    // from a value outside the int range.
    const std::vector<Case> cases = {
        {"12", true, 12},
        {"12ab", true, 12},
        {"  \t-7", true, -7},
        {"+5", true, 5},
        {"2147483647", true, INT_MAX},
        {"-2147483648", true, INT_MIN},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"99999999999999999999999", false, 0},
        {"", false, 0},
        {"   ", false, 0},
        {"ab12", false, 0},
        {"-", false, 0},
        {"- 1", false, 0},
    };
    for (const Case& c : cases) {
        // This sentinel shows that a failed parse never writes to the target.
        int value = 4242;
        EXPECT_EQ(StringUtility::fromString(value, c.text), c.ok) << "'" << c.text << "'";
        EXPECT_EQ(value, c.ok ? c.value : 4242) << "'" << c.text << "'";
    }
}

TEST(StringUtility, FromStringUnsignedTable) {
    struct Case {
        std::string text;
        bool ok;
        unsigned int value;
    };
    // A minus sign is refused outright, not wrapped around. Values above UINT_MAX fail, including
    // one too large even for 64 bits.
    const std::vector<Case> cases = {
        {"30", true, 30u},
        {" 15 minutes", true, 15u},
        {"4294967295", true, UINT_MAX},
        {"0", true, 0u},
        {"4294967296", false, 0u},
        {"18446744073709551617", false, 0u},
        {"-1", false, 0u},
        {"", false, 0u},
        {"x", false, 0u},
    };
    for (const Case& c : cases) {
        unsigned int value = 4242u;
        EXPECT_EQ(StringUtility::fromString(value, c.text), c.ok) << "'" << c.text << "'";
        EXPECT_EQ(value, c.ok ? c.value : 4242u) << "'" << c.text << "'";
    }
}

TEST(StringUtility, ToStringUnsigned) {
    EXPECT_EQ(StringUtility::toString(0u), "0");
    EXPECT_EQ(StringUtility::toString(30u), "30");
    EXPECT_EQ(StringUtility::toString(UINT_MAX), "4294967295");
}

// The shared static buffer is filled with the epoch first, so that a later overwrite of it would
// show up.
TEST(SafeGmtime, ConvertsToUtcWithoutSharedBuffer) {
    time_t epoch = 0;
    const struct tm* shared = gmtime(&epoch);
    ASSERT_NE(shared, nullptr);

    time_t leapDay = 951782400;  // 2000-02-29 00:00:00 UTC
    struct tm result = {};
    EXPECT_EQ(safe_gmtime(&result, &leapDay), &result);
    // The tm_year field counts from 1900 and tm_mon counts from 0, so 100 and 1 mean the year 2000
    // and February.
    EXPECT_EQ(result.tm_year, 100);
    EXPECT_EQ(result.tm_mon, 1);
    EXPECT_EQ(result.tm_mday, 29);
    EXPECT_EQ(result.tm_hour, 0);
    // The C library's static result is left alone.
    EXPECT_EQ(shared->tm_year, 70);

    // A null result pointer or a null time pointer makes the call return null.
    EXPECT_EQ(safe_gmtime(nullptr, &leapDay), nullptr);
    EXPECT_EQ(safe_gmtime(&result, nullptr), nullptr);
}

}  // namespace
