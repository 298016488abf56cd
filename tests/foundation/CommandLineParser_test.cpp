/*
 * Checks CommandLineParser against tables of expected results. Each Case gives an option table,
 * flag bits and an argv, then every option that nextArgument() should return and the data
 * arguments left afterwards. The parameterized test builds one parser per case, pulls options
 * until nextArgument() returns 0, compares id, key, value and last result at each step, and then
 * compares the collected data elements. Further tests cover getMultipleValues after a CLP_MULTI
 * option, that the caller's argv is left as it was, re-initializing a default-constructed parser,
 * and a null entry or null array ending the argument list.
 */
#include "foundation/CommandLineParser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

using CLP = CommandLineParser;
using Option = CommandLineParser::CommandLineOption;

// A general table: long options sharing a prefix, one-letter options of
// every type, a keyword, a single-dash long option and a multi-value option.
const Option kOptions[] = {
    {1, "--port", CLP::CLP_REQ_SEP},
    {2, "--prefix", CLP::CLP_REQ_CMB},
    {3, "-v", CLP::CLP_NONE},
    {4, "-a", CLP::CLP_NONE},
    {5, "-b", CLP::CLP_NONE},
    {6, "-p", CLP::CLP_REQ_CMB},
    {7, "-o", CLP::CLP_OPT},
    {8, "-s", CLP::CLP_REQ_SEP},
    {9, "--verbose", CLP::CLP_NONE},
    {10, "start", CLP::CLP_NONE},
    {11, "-level", CLP::CLP_OPT},
    {12, "--list", CLP::CLP_MULTI},
    {-1, nullptr, CLP::CLP_NONE},
};

// The daemon's own option table, as its command line uses it.
const Option kDaemonOptions[] = {
    {100, "-h", CLP::CLP_NONE},           {100, "-?", CLP::CLP_NONE},
    {100, "--help", CLP::CLP_NONE},       {102, "-n", CLP::CLP_NONE},
    {102, "--noservice", CLP::CLP_NONE},  {102, "--console", CLP::CLP_NONE},
    {103, "-p", CLP::CLP_REQ_CMB},        {103, "--port", CLP::CLP_REQ_CMB},
    {104, "-s", CLP::CLP_REQ_CMB},        {104, "--snmpversion", CLP::CLP_REQ_CMB},
    {105, "-t", CLP::CLP_REQ_CMB},        {105, "--trapport", CLP::CLP_REQ_CMB},
    {106, "-v", CLP::CLP_NONE},           {106, "--version", CLP::CLP_NONE},
    {107, "-y", CLP::CLP_REQ_CMB},        {107, "--community", CLP::CLP_REQ_CMB},
    {109, "-f", CLP::CLP_REQ_CMB},        {109, "--file", CLP::CLP_REQ_CMB},
    {-1, nullptr, CLP::CLP_NONE},
};

// One call of nextArgument() that returned 1.
struct Step {
    // -1 where no single table row is taken, as in the INVALID and MULTIPLE rows and the clumped
    // MISSING rows; otherwise the id of the matched row.
    int id;
    // The table's spelling once a row matched, so "--po" reads back as "--port" and "-V" as "-v"
    // under flag 256; otherwise the text as typed, cut before any "=".
    const char* key;
    // NONE (null) when no value was taken. This differs from "", which "--prefix=" yields.
    const char* value;
    // What getLastResult() reports right after this call.
    CLP::CLP_RETURN result;
};

// One row of kCases; PrintTo shows it by name.
struct Case {
    // Also the test's name, through the generator passed to INSTANTIATE_TEST_SUITE_P, so each name
    // must be unique and made only of letters, digits and underscores.
    const char* name;
    // May be nullptr, as NoTable shows; every option then comes back INVALID.
    const Option* table;
    // Bits as the case names use them: 1 exact names only, 4 value joined to one letter, 8 clumped
    // letters, 16 parse argv[0], 32 no errors, 64 pedantic, 256/512/1024 ignore case for letters,
    // longer dashed names and keywords.
    int flags;
    std::vector<const char*> argv;  // argv[0] included
    // Every call that returns 1, in order; after the last one nextArgument() must return 0.
    std::vector<Step> steps;
    // The data elements in order, after all options have been read.
    std::vector<const char*> data;
};

// Lets gtest name a failing parameter by its case name instead of dumping the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Compares strings as text and keeps null apart from "", so a null against "" fails with a
// readable message. Plain EXPECT_EQ on two const char* would compare pointers.
std::string show(const char* text) { return text ? "\"" + std::string(text) + "\"" : "<null>"; }

// Short names keep each row of kCases readable on one or two lines.
constexpr CLP::CLP_RETURN OK = CLP::CLP_SUCCESS;
constexpr CLP::CLP_RETURN INVALID = CLP::CLP_OPT_INVALID;
constexpr CLP::CLP_RETURN MULTIPLE = CLP::CLP_OPT_MULTIPLE;
constexpr CLP::CLP_RETURN ARG_INVALID = CLP::CLP_ARG_INVALID;
constexpr CLP::CLP_RETURN INVALID_TYPE = CLP::CLP_ARG_INVALID_TYPE;
constexpr CLP::CLP_RETURN MISSING = CLP::CLP_ARG_MISSING;
constexpr CLP::CLP_RETURN INVALID_DATA = CLP::CLP_ARG_INVALID_DATA;
// Typed as const char* so that braces in a Step fill key or value with a null pointer.
const char* const NONE = nullptr;

// Trace of "SeparateValue": flags 0 skip "prog"; "x" is data and moves behind the options;
// "--port" is CLP_REQ_SEP and takes "161" as its own value; "y" is data. One step, data {"x",
// "y"}.
const std::vector<Case> kCases = {
    // Abbreviations and "=" values.
    {"UniqueAbbreviation", kOptions, 0, {"prog", "--po=161", "--v"},
     {{1, "--port", "161", OK}, {9, "--verbose", NONE, OK}}, {}},
    {"AmbiguousAbbreviation", kOptions, 0, {"prog", "--p=1"}, {{-1, "--p", "1", MULTIPLE}}, {}},
    {"ExactOnlyRejectsAbbreviation", kOptions, 1, {"prog", "--po=161", "--port=162"},
     {{-1, "--po", "161", INVALID}, {1, "--port", "162", OK}}, {}},
    {"DashCountMustAgree", kOptions, 0, {"prog", "-verbose", "---v"},
     {{-1, "-verbose", NONE, INVALID}, {-1, "---v", NONE, INVALID}}, {}},
    {"SingleDashLongOption", kOptions, 0, {"prog", "-l=3", "-level"},
     {{11, "-level", "3", OK}, {11, "-level", NONE, OK}}, {}},
    {"EmptyValueAfterEquals", kOptions, 0, {"prog", "--prefix="}, {{2, "--prefix", "", OK}}, {}},
    {"UnknownOptionWithValue", kOptions, 0, {"prog", "--bogus=1"}, {{-1, "--bogus", "1", INVALID}}, {}},

    // Value checks by type.
    {"SeparateValue", kOptions, 0, {"prog", "x", "--port", "161", "y"},
     {{1, "--port", "161", OK}}, {"x", "y"}},
    {"SeparateValueMissingAtEnd", kOptions, 0, {"prog", "--port"}, {{1, "--port", NONE, MISSING}}, {}},
    {"SeparateValueStartingWithDash", kOptions, 0, {"prog", "--port", "-v"},
     {{1, "--port", NONE, INVALID_DATA}, {3, "-v", NONE, OK}}, {}},
    {"DashValueAcceptedWithoutErrors", kOptions, 32, {"prog", "--port", "-v"},
     {{1, "--port", "-v", OK}}, {}},
    {"CombinedValueMissing", kOptions, 0, {"prog", "--prefix", "x"},
     {{2, "--prefix", NONE, MISSING}}, {"x"}},
    {"NoneGivenValue", kOptions, 0, {"prog", "-v=1"}, {{3, "-v", "1", ARG_INVALID}}, {}},
    {"PedanticRejectsEqualsForSeparate", kOptions, 64, {"prog", "--port=161", "--prefix=a"},
     {{1, "--port", "161", INVALID_TYPE}, {2, "--prefix", "a", OK}}, {}},

    // Clumped letters.
    {"ClumpedLetters", kOptions, 8, {"prog", "-vab"},
     {{3, "-v", NONE, OK}, {4, "-a", NONE, OK}, {5, "-b", NONE, OK}}, {}},
    {"ClumpedCombinedTakesRest", kOptions, 8, {"prog", "x", "-vpfoo", "y"},
     {{3, "-v", NONE, OK}, {6, "-p", "foo", OK}}, {"x", "y"}},
    {"ClumpedOptionalLetterIsMissing", kOptions, 8, {"prog", "-vo", "-ab"},
     {{3, "-v", NONE, OK}, {-1, "-o", NONE, MISSING}, {4, "-a", NONE, OK}, {5, "-b", NONE, OK}}, {}},
    {"ClumpedSeparateAndTrailingCombinedAreMissing", kOptions, 8, {"prog", "-sap"},
     {{-1, "-s", NONE, MISSING}, {4, "-a", NONE, OK}, {-1, "-p", NONE, MISSING}}, {}},
    {"ClumpedUnknownLetter", kOptions, 8, {"prog", "-vxa"},
     {{3, "-v", NONE, OK}, {-1, "-x", NONE, INVALID}, {4, "-a", NONE, OK}}, {}},
    {"ClumpedUnknownLettersSkippedWithoutErrors", kOptions, 8 | 32, {"prog", "-vxa", "-xy", "z"},
     {{3, "-v", NONE, OK}, {4, "-a", NONE, OK}}, {"z"}},
    {"ClumpedLettersAreCaseSensitive", kOptions, 8 | 256, {"prog", "-V", "-vA"},
     {{3, "-v", NONE, OK}, {3, "-v", NONE, OK}, {-1, "-A", NONE, INVALID}}, {}},
    {"NoClumpingWithoutFlag", kOptions, 0, {"prog", "-vab"}, {{-1, "-vab", NONE, INVALID}}, {}},

    // Values joined to one letter.
    {"JoinedLetterValue", kOptions, 4, {"prog", "-p3664", "-ofast", "-o"},
     {{6, "-p", "3664", OK}, {7, "-o", "fast", OK}, {7, "-o", NONE, OK}}, {}},
    {"JoinedOnlyForCombinedOrOptional", kOptions, 4, {"prog", "-s161", "-vab"},
     {{-1, "-s161", NONE, INVALID}, {-1, "-vab", NONE, INVALID}}, {}},
    {"JoinedBeforeClumped", kOptions, 4 | 8, {"prog", "-pabc", "-vp1"},
     {{6, "-p", "abc", OK}, {3, "-v", NONE, OK}, {6, "-p", "1", OK}}, {}},

    // Program name, error suppression.
    {"ProgramNameSkipped", kOptions, 0, {"-v", "x"}, {}, {"x"}},
    {"ProgramNameParsed", kOptions, 16, {"-v", "x"}, {{3, "-v", NONE, OK}}, {"x"}},
    {"ProgramNameIsDataWhenParsed", kOptions, 16, {"prog", "-a"}, {{4, "-a", NONE, OK}}, {"prog"}},
    {"NoErrorsKeepsUnknownAsData", kOptions, 32, {"prog", "--bogus", "-v", "--x=1", "--p=2"},
     {{3, "-v", NONE, OK}}, {"--bogus", "--x=1", "--p=2"}},

    // Case rules: 256 one letter, 512 longer dashed, 1024 keywords.
    {"CaseSensitiveByDefault", kOptions, 0, {"prog", "-V", "--VERBOSE", "START", "start"},
     {{-1, "-V", NONE, INVALID}, {-1, "--VERBOSE", NONE, INVALID}, {10, "start", NONE, OK}},
     {"START"}},
    {"NoCaseLetters", kOptions, 256, {"prog", "-V", "--VERBOSE", "START"},
     {{3, "-v", NONE, OK}, {-1, "--VERBOSE", NONE, INVALID}}, {"START"}},
    {"NoCaseDashed", kOptions, 512, {"prog", "-V", "--VERBOSE", "-LEVEL=2", "START"},
     {{-1, "-V", NONE, INVALID}, {9, "--verbose", NONE, OK}, {11, "-level", "2", OK}}, {"START"}},
    {"NoCaseKeywords", kOptions, 1024, {"prog", "-V", "STA", "--VERBOSE"},
     {{-1, "-V", NONE, INVALID}, {10, "start", NONE, OK}, {-1, "--VERBOSE", NONE, INVALID}}, {}},

    // Data arguments and dashes alone.
    {"DataMovedBehindOptionsInOrder", kOptions, 0, {"prog", "a", "--verbose", "b", "c", "-v", "d"},
     {{9, "--verbose", NONE, OK}, {3, "-v", NONE, OK}}, {"a", "b", "c", "d"}},
    {"LoneDashesAreInvalid", kOptions, 0, {"prog", "-", "--"},
     {{-1, "-", NONE, INVALID}, {-1, "--", NONE, INVALID}}, {}},
    {"LoneDashesAreDataWithoutErrors", kOptions, 32, {"prog", "-", "--", "-v"},
     {{3, "-v", NONE, OK}}, {"-", "--"}},
    {"NoArguments", kOptions, 0, {"prog"}, {}, {}},
    {"NoTable", nullptr, 0, {"prog", "-v", "x"}, {{-1, "-v", NONE, INVALID}}, {"x"}},

    // The daemon's command line (flags 0).
    {"DaemonPortJoined", kDaemonOptions, 0, {"gwsda", "--port=4000"}, {{103, "--port", "4000", OK}}, {}},
    {"DaemonPortSeparateIsMissing", kDaemonOptions, 0, {"gwsda", "--port", "4000"},
     {{103, "--port", NONE, MISSING}}, {"4000"}},
    {"DaemonPortAbbreviated", kDaemonOptions, 0, {"gwsda", "--po=1"}, {{103, "--port", "1", OK}}, {}},
    {"DaemonHelpSpellings", kDaemonOptions, 0, {"gwsda", "-?", "-h", "--help", "--he"},
     {{100, "-?", NONE, OK}, {100, "-h", NONE, OK}, {100, "--help", NONE, OK}, {100, "--help", NONE, OK}},
     {}},
    {"DaemonShortOptionsWithEquals", kDaemonOptions, 0,
     {"gwsda", "-p=4000", "-t=162", "-y=public", "-f=/etc/gw.conf", "-s=2"},
     {{103, "-p", "4000", OK}, {105, "-t", "162", OK}, {107, "-y", "public", OK},
      {109, "-f", "/etc/gw.conf", OK}, {104, "-s", "2", OK}}, {}},
    {"DaemonConsoleAndCommunityShareAPrefix", kDaemonOptions, 0,
     {"gwsda", "--co", "--con", "--comm=x", "-n", "--noservice"},
     {{-1, "--co", NONE, MULTIPLE}, {102, "--console", NONE, OK}, {107, "--community", "x", OK},
      {102, "-n", NONE, OK}, {102, "--noservice", NONE, OK}}, {}},
    {"DaemonRejectsJoinedAndWrongCase", kDaemonOptions, 0, {"gwsda", "-p4000", "-P=1", "-x", "--version"},
     {{-1, "-p4000", NONE, INVALID}, {-1, "-P", "1", INVALID}, {-1, "-x", NONE, INVALID},
      {106, "--version", NONE, OK}}, {}},
    {"DaemonValueTextIsPassedAsTyped", kDaemonOptions, 0, {"gwsda", "--port=abc", "-v=1"},
     {{103, "--port", "abc", OK}, {106, "-v", "1", ARG_INVALID}}, {}},
};

class CommandLineParserTable : public ::testing::TestWithParam<Case> {};

TEST_P(CommandLineParserTable, Parses)
{
    const Case& c = GetParam();
    // The vector of const char* outlives the parser, since both live until the end of this test
    // body.
    CommandLineParser parser(static_cast<int>(c.argv.size()), c.argv.data(), c.table, c.flags);

    for (size_t i = 0; i < c.steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        const Step& want = c.steps[i];
        // ASSERT rather than EXPECT: once a step is missing, the getters below would describe the
        // wrong call.
        ASSERT_EQ(parser.nextArgument(), 1);
        EXPECT_EQ(parser.getLastResult(), want.result);
        EXPECT_EQ(parser.getArgumentId(), want.id);
        EXPECT_EQ(show(parser.getArgumentKey()), show(want.key));
        EXPECT_EQ(show(parser.getArgumentValue()), show(want.value));
    }
    // A 1 here means an option that no step expected; the message names its key.
    ASSERT_EQ(parser.nextArgument(), 0) << "more options than expected, key "
                                        << show(parser.getArgumentKey());
    // A second call past the end must also give 0: the end stays reached.
    EXPECT_EQ(parser.nextArgument(), 0);

    std::vector<std::string> data;
    // Read only after parsing has ended, since data arguments are collected behind the options as
    // they are passed.
    for (int i = 0; i < parser.getDataElementCount(); ++i) {
        data.push_back(show(parser.getDataElement(i)));
    }
    std::vector<std::string> expected;
    for (const char* d : c.data) {
        expected.push_back(show(d));
    }
    EXPECT_EQ(data, expected);
    // Indices out of range on either side give nullptr instead of reading outside the list.
    EXPECT_EQ(parser.getDataElement(-1), nullptr);
    EXPECT_EQ(parser.getDataElement(parser.getDataElementCount()), nullptr);
}

INSTANTIATE_TEST_SUITE_P(CommandLineParser, CommandLineParserTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// getMultipleValues: each row parses "--list" and then asks for n values.
struct MultiCase {
    const char* name;
    int flags;
    std::vector<const char*> argv;
    int n;
    // Empty means the call must return null and report 0 taken.
    std::vector<const char*> values;  // expected values; empty means null returned
    CLP::CLP_RETURN result;
    // The ids nextArgument() must return after the values, before it returns 0.
    std::vector<int> laterIds;        // ids of the options that follow
    std::vector<const char*> data;
};

// Each row must first return "--list" (id 12); getMultipleValues is then asked for n values
// following it.
TEST(CommandLineParserMultipleValues, Table)
{
    // TakesN: n 2 takes "a" and "b", so "c" is left as data, -v (id 3) follows and "d" is data.
    // StopsBeforeMovedData: "x" has already been moved behind the options, so only "a" is taken
    // although n is 3. DashStopsAndTakesNothing: "-v" among the values gives INVALID_DATA and
    // null, and "a" and "b" stay data.
    const std::vector<MultiCase> cases = {
        {"TakesN", 0, {"prog", "--list", "a", "b", "c", "-v", "d"}, 2, {"a", "b"}, OK, {3}, {"c", "d"}},
        {"FewerRemain", 0, {"prog", "--list", "a", "b"}, 5, {"a", "b"}, OK, {}, {}},
        {"StopsBeforeMovedData", 0, {"prog", "x", "--list", "a"}, 3, {"a"}, OK, {}, {"x"}},
        {"NothingLeft", 0, {"prog", "--list"}, 1, {}, OK, {}, {}},
        {"BelowOne", 0, {"prog", "--list", "a"}, 0, {}, OK, {}, {"a"}},
        {"DashStopsAndTakesNothing", 0, {"prog", "--list", "a", "-v", "b"}, 3, {}, INVALID_DATA, {3}, {"a", "b"}},
        {"DashAcceptedWithoutErrors", 32, {"prog", "--list", "a", "-v"}, 2, {"a", "-v"}, OK, {}, {}},
    };
    for (const MultiCase& c : cases) {
        SCOPED_TRACE(c.name);
        CommandLineParser parser(static_cast<int>(c.argv.size()), c.argv.data(), kOptions, c.flags);
        ASSERT_EQ(parser.nextArgument(), 1);
        ASSERT_EQ(parser.getArgumentId(), 12);
        // Starts at -1 so that the check proves the call writes the count, 0 included.
        int taken = -1;
        const char* const* values = parser.getMultipleValues(c.n, &taken);
        EXPECT_EQ(parser.getLastResult(), c.result);
        if (c.values.empty()) {
            EXPECT_EQ(values, nullptr);
            EXPECT_EQ(taken, 0);
        } else {
            ASSERT_NE(values, nullptr);
            ASSERT_EQ(taken, static_cast<int>(c.values.size()));
            for (int i = 0; i < taken; ++i) {
                EXPECT_STREQ(values[i], c.values[i]);
            }
        }
        for (int id : c.laterIds) {
            ASSERT_EQ(parser.nextArgument(), 1);
            EXPECT_EQ(parser.getArgumentId(), id);
        }
        EXPECT_EQ(parser.nextArgument(), 0);
        // ASSERT guards the index loop below against reading past the parser's data.
        ASSERT_EQ(parser.getDataElementCount(), static_cast<int>(c.data.size()));
        for (size_t i = 0; i < c.data.size(); ++i) {
            EXPECT_STREQ(parser.getDataElement(static_cast<int>(i)), c.data[i]);
        }
    }
}

// The parser works on its own copy: moving data arguments and splitting
// "--x=value" must leave the caller's argv exactly as it was, and the
// results must stay valid after the caller's strings change.
TEST(CommandLineParser, LeavesCallerArgvUntouched)
{
    // Writable arrays, not literals, so the test can change their text after parsing.
    char a0[] = "prog", a1[] = "data1", a2[] = "--port=161", a3[] = "data2", a4[] = "-vab";
    char a5[] = "--bogus=1";
    char* argv[] = {a0, a1, a2, a3, a4, a5, nullptr};
    // Copies the text, since the pointers alone would not reveal a change in place.
    const std::vector<std::string> before(argv, argv + 6);
    // The addresses, to show the order of argv's entries is also unchanged.
    char* const pointers[] = {a0, a1, a2, a3, a4, a5};

    // Flag 8 splits "-vab" into three options; flag 32 keeps "--bogus=1" as data instead of an
    // error.
    CommandLineParser parser(6, argv, kOptions, 8 | 32);
    std::vector<int> ids;
    std::string portValue;
    while (parser.nextArgument()) {
        ids.push_back(parser.getArgumentId());
        // Copied into a std::string at once, so the check below does not depend on how long the
        // returned pointer stays valid.
        if (parser.getArgumentId() == 1) portValue = parser.getArgumentValue();
    }
    EXPECT_EQ(ids, (std::vector<int>{1, 3, 4, 5}));
    EXPECT_EQ(portValue, "161");

    // Both checks are needed: moving data would change the pointers, and splitting at "=" by
    // writing a terminator would change the text.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(argv[i], pointers[i]);
        EXPECT_EQ(std::string(argv[i]), before[i]);
    }
    // Overwrites the characters of "data1" but not its terminator. Data element 0 must still read
    // "data1", so the parser kept its own copy.
    std::memset(a1, 'X', sizeof a1 - 1);
    ASSERT_EQ(parser.getDataElementCount(), 3);
    EXPECT_STREQ(parser.getDataElement(0), "data1");
    EXPECT_STREQ(parser.getDataElement(1), "data2");
    EXPECT_STREQ(parser.getDataElement(2), "--bogus=1");
}

TEST(CommandLineParser, DefaultConstructedThenInitialized)
{
    // With no arguments and no table, every getter gives its empty answer: 0, -1, no data, null
    // values.
    CommandLineParser parser;
    EXPECT_EQ(parser.nextArgument(), 0);
    EXPECT_EQ(parser.getArgumentId(), -1);
    EXPECT_EQ(parser.getDataElementCount(), 0);
    EXPECT_EQ(parser.getMultipleValues(1), nullptr);

    const char* first[] = {"prog", "-V", "x"};
    // Flag 256 lets "-V" match "-v" (id 3); "x" becomes the one data element.
    ASSERT_TRUE(parser.initialize(3, first, kOptions, 256));
    EXPECT_TRUE(parser.hasFlag(256));
    // False here because bit 8 is not set: every bit of the mask must be set.
    EXPECT_FALSE(parser.hasFlag(256 | 8));
    ASSERT_EQ(parser.nextArgument(), 1);
    EXPECT_EQ(parser.getArgumentId(), 3);
    EXPECT_EQ(parser.nextArgument(), 0);
    EXPECT_EQ(parser.getDataElementCount(), 1);

    // A second initialize starts over with the new arguments and table.
    const char* second[] = {"prog", "--help", "-v"};
    // No table at initialize: setOptions and setFlags before the first nextArgument() supply it.
    // Under flag 1 "--help" and "-v" still match rows 100 and 106 exactly.
    ASSERT_TRUE(parser.initialize(3, second, nullptr, 0));
    parser.setOptions(kDaemonOptions);
    parser.setFlags(1);
    ASSERT_EQ(parser.nextArgument(), 1);
    EXPECT_EQ(parser.getArgumentId(), 100);
    ASSERT_EQ(parser.nextArgument(), 1);
    EXPECT_EQ(parser.getArgumentId(), 106);
    EXPECT_EQ(parser.nextArgument(), 0);
    // 0, so the first run's "x" did not carry over into the second.
    EXPECT_EQ(parser.getDataElementCount(), 0);
}

TEST(CommandLineParser, NullEntryEndsArgumentList)
{
    // argc says 4, but the null at index 2 ends the list: "-a" is neither parsed nor kept as data.
    const char* argv[] = {"prog", "-v", nullptr, "-a"};
    CommandLineParser parser(4, argv, kOptions, 0);
    ASSERT_EQ(parser.nextArgument(), 1);
    EXPECT_EQ(parser.getArgumentId(), 3);
    EXPECT_EQ(parser.nextArgument(), 0);
    EXPECT_EQ(parser.getDataElementCount(), 0);

    // A null array with argc 3 gives nothing, even with flag 16, which would otherwise parse
    // argv[0].
    CommandLineParser empty(3, nullptr, kOptions, 16);
    EXPECT_EQ(empty.nextArgument(), 0);
    EXPECT_EQ(empty.getDataElementCount(), 0);
}

}  // namespace
