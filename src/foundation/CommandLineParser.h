// Command-line parser: walks a program's arguments against a table of
// options and hands back one recognised option at a time with its value,
// the option's canonical text and a result code. Arguments that are not
// options (data arguments) are moved behind the options and read afterwards
// by index.
//
// The parser works on its own copy of the arguments; the caller's argv is
// never modified. The option table is not copied and must outlive the parser.
// Text pointers handed out (key, value, data elements) point into the
// parser's copy or the caller's table and stay valid while the parser lives
// and is not re-initialised; a key that names a letter cut out of a group of
// clumped letters, or the typed text of an unknown "-x=value" option, is only
// valid until the next call of nextArgument().
//
// Thread safety: none. One parser is used by one thread at a time.
#pragma once

#include <string>
#include <vector>

#include "foundation/Types.h"

class CommandLineParser {
public:
    // How an option takes its value.
    enum CLP_ARG_TYPE {
        CLP_NONE = 0,     // no value
        CLP_REQ_SEP = 1,  // required, after "=" or as the next argument
        CLP_REQ_CMB = 2,  // required, joined: after "=", or behind a letter under flag 4
        CLP_OPT = 3,      // optional, after "=", or behind a letter under flag 4
        CLP_MULTI = 4     // the caller takes following arguments with getMultipleValues
    };

    // Result of the last parsing step; negative values are errors.
    enum CLP_RETURN {
        CLP_SUCCESS = 0,
        CLP_OPT_INVALID = -1,       // unknown option
        CLP_OPT_MULTIPLE = -2,      // ambiguous abbreviation
        CLP_ARG_INVALID = -3,       // a value given to an option that takes none
        CLP_ARG_INVALID_TYPE = -4,  // separate-value option given "=value" under flag 64
        CLP_ARG_MISSING = -5,       // required value missing
        CLP_ARG_INVALID_DATA = -6   // a value taken from the next arguments begins with "-"
    };

    // One row of the option table. The table ends at the first row whose
    // optionId is negative. optionArgument is the option as typed, with its
    // dashes ("-p", "--port"); a text without a dash is a keyword.
    struct CommandLineOption {
        int optionId;
        const char* optionArgument;
        CLP_ARG_TYPE optionType;
    };

    // Flag bits; combine with |.
    enum {
        CLP_FLAG_EXACT = 1,              // an abbreviation never matches
        CLP_FLAG_JOINED_VALUE = 4,       // -p3664 for a CLP_REQ_CMB or CLP_OPT letter
        CLP_FLAG_CLUMPED = 8,            // -abc is -a, -b, -c
        CLP_FLAG_PARSE_ARG0 = 16,        // argument 0 is parsed too
        CLP_FLAG_NO_ERRORS = 32,         // unknown options are data, "-" values accepted
        CLP_FLAG_PEDANTIC = 64,          // CLP_REQ_SEP given "=value" is an error
        CLP_FLAG_NOCASE_LETTER = 256,    // -x matches -X
        CLP_FLAG_NOCASE_DASHED = 512,    // --name and -name ignore case
        CLP_FLAG_NOCASE_KEYWORD = 1024   // keywords ignore case
    };

    CommandLineParser();
    CommandLineParser(int argc, const char* const* argv, const CommandLineOption* options, int flags);
    ~CommandLineParser();
    CommandLineParser(const CommandLineParser&) = delete;
    CommandLineParser& operator=(const CommandLineParser&) = delete;

    // Copies the arguments (up to argc, or to the first null entry) and
    // resets the parsing state. Returns FALSE when memory ran out; the
    // parser then holds no arguments.
    BOOL initialize(int argc, const char* const* argv, const CommandLineOption* options, int flags);

    // Examines the next option. Returns 1 when one was consumed (read
    // getLastResult(), negative on an error) and 0 when no option remains.
    int nextArgument();

    int getArgumentId() const { return currentId; }
    const char* getArgumentKey() const { return argumentKey; }
    const char* getArgumentValue() const { return argumentValue; }
    CLP_RETURN getLastResult() const { return lastReturn; }

    // Takes up to n following arguments (fewer if fewer remain before the
    // data arguments) as values and returns a pointer to the first of them;
    // *taken (when given) receives how many were taken. Returns null for n
    // below 1 or nothing left. Unless flag 32 is set, an argument beginning
    // with "-" among them gives CLP_ARG_INVALID_DATA and null, and nothing
    // is taken.
    const char* const* getMultipleValues(int n, int* taken = nullptr);

    // Data arguments, in their original order, once nextArgument() returned 0.
    int getDataElementCount() const { return originalArgc - lastIndex; }
    const char* getDataElement(int i) const;

    BOOL hasFlag(int flag) const { return (parsingFlags & flag) == flag ? TRUE : FALSE; }
    void setOptions(const CommandLineOption* table) { options = table; }
    void setFlags(int flags) { parsingFlags = flags; }

private:
    enum MatchKind { MATCH_NONE, MATCH_ABBREVIATION, MATCH_EXACT };

    static MatchKind howManyCharactersMatch(const char* optionText, const char* argument, int flags);
    CLP_RETURN findMatchingOption(const char* argument, int flags, const CommandLineOption** found) const;
    int nextGroupLetter();
    void clearCurrent();
    void consumeArgument(int firstPassed, int index);
    void moveDataToEnd(int firstPassed);
    void takeOption(const CommandLineOption* option, const char* value, BOOL valueAfterEquals);

    int originalArgc;
    std::vector<std::string> originalArgv;  // the parser's copy; never resized after initialize
    const CommandLineOption* options;
    int parsingFlags;
    int currentIndex;
    int currentId;
    int nextIndex;
    int lastIndex;
    const char* argumentKey;
    const char* argumentValue;
    const char* combinedArguments;          // next letter of a clumped group, or null
    CLP_RETURN lastReturn;
    std::vector<const char*> commandBuffer; // current order of the arguments (into originalArgv)
    char scratchPad[3];
    std::string typedKey;                   // option part of a "-x=value" argument
};
