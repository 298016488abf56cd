/*
 * Walks a private copy of the arguments and matches each one against the option table, handing
 * back one option per nextArgument() call. initialize() copies argv into originalArgv and builds
 * commandBuffer as pointers into those strings. The range nextIndex..lastIndex is the part not yet
 * parsed, and everything from lastIndex on is data, kept in original order. findMatchingOption()
 * and howManyCharactersMatch() decide between exact and abbreviated matches. takeOption() and
 * getMultipleValues() take values from the arguments that follow, and nextGroupLetter() serves
 * clumped letters one per call. initialize() must have run, which the constructors do, before
 * nextArgument() is called.
 */
#include "foundation/CommandLineParser.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>

namespace {

// Case is folded only when asked. Converting through unsigned char keeps std::tolower defined for
// bytes above 127 where char is signed.
int lowered(char c, bool ignoreCase)
{
    unsigned char u = static_cast<unsigned char>(c);
    return ignoreCase ? std::tolower(u) : u;
}

}  // namespace

// With no arguments and no table, nextArgument() returns 0 at once until initialize() is called
// with real input.
CommandLineParser::CommandLineParser()
    : CommandLineParser(0, nullptr, nullptr, 0)
{
}

CommandLineParser::CommandLineParser(int argc, const char* const* argv,
                                     const CommandLineOption* table, int flags)
    : originalArgc(0), options(nullptr), parsingFlags(0), currentIndex(-1), currentId(-1),
      nextIndex(0), lastIndex(0), argumentKey(nullptr), argumentValue(nullptr),
      combinedArguments(nullptr), lastReturn(CLP_SUCCESS), scratchPad{0, 0, 0}
{
    // A FALSE from initialize() is not reported from the constructor; the parser then simply holds
    // no arguments.
    initialize(argc, argv, table, flags);
}

CommandLineParser::~CommandLineParser() = default;

BOOL CommandLineParser::initialize(int argc, const char* const* argv,
                                   const CommandLineOption* table, int flags)
{
    options = table;
    parsingFlags = flags;
    // Resets id, key, value and result, so nothing from an earlier parse shows through the
    // getters.
    clearCurrent();
    combinedArguments = nullptr;
    originalArgc = 0;
    originalArgv.clear();
    commandBuffer.clear();

    // Count only real entries: a null before argc ends the list.
    int count = 0;
    if (argv != nullptr) {
        while (count < argc && argv[count] != nullptr) {
            ++count;
        }
    }

    try {
        // commandBuffer takes c_str() pointers only after originalArgv is complete, because a
        // reallocation of originalArgv could move short strings and leave those pointers dangling.
        originalArgv.reserve(count);
        for (int i = 0; i < count; ++i) {
            originalArgv.emplace_back(argv[i]);
        }
        commandBuffer.reserve(count);
        for (const std::string& arg : originalArgv) {
            commandBuffer.push_back(arg.c_str());
        }
        // Reserved inside the try, so an allocation failure for option keys of up to 63 characters
        // is reported here rather than from the assign in nextArgument().
        typedKey.reserve(64);
    } catch (const std::bad_alloc&) {
        // Both vectors are emptied and the window is closed, so nextArgument() returns 0 and
        // getDataElementCount() is 0, because originalArgc is still 0.
        originalArgv.clear();
        commandBuffer.clear();
        nextIndex = lastIndex = 0;
        return FALSE;
    }

    originalArgc = count;
    lastIndex = count;
    // Argument 0 is skipped unless CLP_FLAG_PARSE_ARG0 is set. std::min keeps nextIndex at 0 when
    // there are no arguments, so nextIndex never exceeds lastIndex. Example: 3 arguments give the
    // window 1..3.
    nextIndex = hasFlag(CLP_FLAG_PARSE_ARG0) ? 0 : std::min(1, count);
    return TRUE;
}

void CommandLineParser::clearCurrent()
{
    currentIndex = -1;
    currentId = -1;
    argumentKey = nullptr;
    argumentValue = nullptr;
    lastReturn = CLP_SUCCESS;
}

// Compares one table text with one argument. The case rule is chosen by the
// shape of the table text; leading dashes must agree in number.
CommandLineParser::MatchKind CommandLineParser::howManyCharactersMatch(const char* optionText,
                                                                       const char* argument,
                                                                       int flags)
{
    if (optionText == nullptr || argument == nullptr) {
        return MATCH_NONE;
    }
    // Example: "port" is a keyword (flag 1024), "-p" is a letter (256), and "--port" or "-port" is
    // dashed (512). "-" alone and "--" also fall under the dashed rule.
    int caseFlag;
    if (optionText[0] != '-') {
        caseFlag = CLP_FLAG_NOCASE_KEYWORD;
    } else if (optionText[1] != '\0' && optionText[1] != '-' && optionText[2] == '\0') {
        caseFlag = CLP_FLAG_NOCASE_LETTER;
    } else {
        caseFlag = CLP_FLAG_NOCASE_DASHED;
    }
    const bool ignoreCase = (flags & caseFlag) != 0;

    // Dashes are stripped in pairs. If either side still starts with a dash, the counts differ, so
    // "-port" never matches "--port".
    while (*optionText == '-' && *argument == '-') {
        ++optionText;
        ++argument;
    }
    if (*optionText == '-' || *argument == '-') {
        return MATCH_NONE;
    }

    // The argument may stop early (an abbreviation) but may not run past the table text. Example:
    // table "--port" with "--po" gives 2 agreed and MATCH_ABBREVIATION, while "--ports" gives
    // MATCH_NONE.
    int agreed = 0;
    while (*optionText != '\0' && *argument != '\0' &&
           lowered(*optionText, ignoreCase) == lowered(*argument, ignoreCase)) {
        ++optionText;
        ++argument;
        ++agreed;
    }
    if (*optionText == '\0' && *argument == '\0') {
        // When both texts are empty after the dashes, as with "--" against "--", agreed is 0 and
        // the result is no match.
        return agreed > 0 ? MATCH_EXACT : MATCH_NONE;
    }
    if (*argument == '\0' && agreed > 0) {
        return MATCH_ABBREVIATION;
    }
    return MATCH_NONE;
}

CommandLineParser::CLP_RETURN CommandLineParser::findMatchingOption(
    const char* argument, int flags, const CommandLineOption** found) const
{
    *found = nullptr;
    // Without a table, every argument is unknown.
    if (options == nullptr) {
        return CLP_OPT_INVALID;
    }
    const CommandLineOption* abbreviated = nullptr;
    int abbreviations = 0;
    // An exact match returns at once, even after earlier rows matched only as abbreviations.
    // Otherwise abbreviations are counted and the first one is remembered.
    for (const CommandLineOption* row = options; row->optionId >= 0; ++row) {
        MatchKind kind = howManyCharactersMatch(row->optionArgument, argument, flags);
        if (kind == MATCH_EXACT) {
            *found = row;
            return CLP_SUCCESS;
        }
        if (kind == MATCH_ABBREVIATION) {
            if (abbreviations == 0) {
                abbreviated = row;
            }
            ++abbreviations;
        }
    }
    // Under CLP_FLAG_EXACT an abbreviation is reported as unknown, not as ambiguous. Example: with
    // rows "--port" and "--pause", "--p" gives CLP_OPT_MULTIPLE and "--po" gives "--port".
    if (abbreviations == 0 || (flags & CLP_FLAG_EXACT) != 0) {
        return CLP_OPT_INVALID;
    }
    if (abbreviations > 1) {
        return CLP_OPT_MULTIPLE;
    }
    *found = abbreviated;
    return CLP_SUCCESS;
}

// Handles the next letter of a clumped group. Returns 1 when a letter was
// handled (as an option or an error), 0 when the group ended without one.
int CommandLineParser::nextGroupLetter()
{
    while (combinedArguments != nullptr && *combinedArguments != '\0') {
        clearCurrent();
        // consumeArgument() left the group's argument just before nextIndex, so the key and errors
        // point at it.
        currentIndex = nextIndex - 1;
        // The letter is rebuilt as "-x" so the lookup sees an ordinary letter option. A key that
        // points at scratchPad is overwritten by the next letter.
        scratchPad[0] = '-';
        scratchPad[1] = *combinedArguments++;
        scratchPad[2] = '\0';

        // Letters of a group match exactly and case-sensitively.
        const CommandLineOption* found = nullptr;
        CLP_RETURN result = findMatchingOption(scratchPad, CLP_FLAG_EXACT, &found);
        if (result != CLP_SUCCESS) {
            // Under CLP_FLAG_NO_ERRORS an unknown letter is skipped silently and the loop tries
            // the next one.
            if (hasFlag(CLP_FLAG_NO_ERRORS)) {
                continue;
            }
            lastReturn = result;
            argumentKey = scratchPad;
        } else if (found->optionType == CLP_NONE) {
            currentId = found->optionId;
            argumentKey = found->optionArgument;
        } else if (found->optionType == CLP_REQ_CMB && *combinedArguments != '\0') {
            currentId = found->optionId;
            argumentKey = found->optionArgument;
            argumentValue = combinedArguments;
            combinedArguments = nullptr;
        } else {
            lastReturn = CLP_ARG_MISSING;
            argumentKey = scratchPad;
        }
        // Dropping the pointer as soon as the group is used up sends the next call back to
        // scanning arguments.
        if (combinedArguments != nullptr && *combinedArguments == '\0') {
            combinedArguments = nullptr;
        }
        return 1;
    }
    combinedArguments = nullptr;
    return 0;
}

// The argument at index is consumed. The data arguments passed over since
// firstPassed go to the very end, behind those moved earlier, in order.
void CommandLineParser::consumeArgument(int firstPassed, int index)
{
    // Example: [prog, d1, d2, -x, -y] with lastIndex 5, firstPassed 1 and index 3 becomes [prog,
    // -x, -y, d1, d2], with lastIndex 3 and nextIndex 2.
    std::rotate(commandBuffer.begin() + firstPassed, commandBuffer.begin() + index,
                commandBuffer.end());
    lastIndex -= index - firstPassed;
    currentIndex = firstPassed;
    // currentIndex and nextIndex now point at the consumed option and the argument after it, so
    // takeOption() can take a separate value from there.
    nextIndex = firstPassed + 1;
}

void CommandLineParser::moveDataToEnd(int firstPassed)
{
    // The scan reached lastIndex without finding an option. Old data moves to the front of the
    // tail and the passed-over data goes behind it, which keeps the original order. The window
    // closes with nextIndex equal to lastIndex.
    std::rotate(commandBuffer.begin() + firstPassed, commandBuffer.begin() + lastIndex,
                commandBuffer.end());
    lastIndex = firstPassed;
    nextIndex = firstPassed;
}

void CommandLineParser::takeOption(const CommandLineOption* option, const char* value,
                                   BOOL valueAfterEquals)
{
    // Id and key are recorded before the checks, so the caller sees them even when lastReturn
    // becomes an error.
    currentId = option->optionId;
    argumentKey = option->optionArgument;
    argumentValue = value;
    switch (option->optionType) {
    case CLP_NONE:
        // Example: "--verbose=1" for a CLP_NONE option gives CLP_ARG_INVALID with the value "1".
        if (value != nullptr) {
            lastReturn = CLP_ARG_INVALID;
        }
        break;
    case CLP_REQ_CMB:
        if (value == nullptr) {
            lastReturn = CLP_ARG_MISSING;
        }
        break;
    case CLP_REQ_SEP:
        if (value != nullptr) {
            if (valueAfterEquals && hasFlag(CLP_FLAG_PEDANTIC)) {
                lastReturn = CLP_ARG_INVALID_TYPE;
            }
        } else {
            // Takes the next argument in the window and advances nextIndex past it, so the scan
            // does not see that argument again.
            const char* const* values = getMultipleValues(1);
            if (values != nullptr) {
                argumentValue = values[0];
            } else if (lastReturn == CLP_SUCCESS) {
                lastReturn = CLP_ARG_MISSING;
            }
        }
        break;
    // CLP_OPT keeps any joined or "=" value, possibly null, and CLP_MULTI leaves the taking of
    // values to the caller.
    case CLP_OPT:
    case CLP_MULTI:
    default:
        break;
    }
}

int CommandLineParser::nextArgument()
{
    // The outer loop repeats only after a clumped group was started, so that group's first letter
    // is served on the next pass.
    for (;;) {
        if (combinedArguments != nullptr && nextGroupLetter()) {
            return 1;
        }

        clearCurrent();
        // Data arguments passed over in this scan start at firstPassed. They leave the window when
        // an option is found or the scan ends.
        const int firstPassed = nextIndex;
        BOOL startedGroup = FALSE;
        for (int i = nextIndex; i < lastIndex; ++i) {
            const char* arg = commandBuffer[i];
            // Only dashed arguments are split at "=", so a keyword or data argument containing "="
            // is looked up whole. Example: "--port=80" looks up "--port" with the value "80".
            const char* equals = (arg[0] == '-') ? std::strchr(arg, '=') : nullptr;
            const char* lookup = arg;
            const char* value = nullptr;
            if (equals != nullptr) {
                typedKey.assign(arg, equals - arg);
                lookup = typedKey.c_str();
                value = equals + 1;
            }

            const CommandLineOption* found = nullptr;
            CLP_RETURN result = findMatchingOption(lookup, parsingFlags, &found);

            // "-xyz" that is no option: a letter with a joined value, or a group.
            if (result != CLP_SUCCESS && equals == nullptr && arg[0] == '-' && arg[1] != '-' &&
                arg[1] != '\0' && arg[2] != '\0') {
                const CommandLineOption* letter = nullptr;
                const char single[3] = {'-', arg[1], '\0'};
                // This lookup uses the parser's own case flags, while group letters later match
                // exactly. Example: "-p3664" gives -p with "3664" if -p is CLP_REQ_CMB or CLP_OPT.
                if (hasFlag(CLP_FLAG_JOINED_VALUE) &&
                    findMatchingOption(single, parsingFlags, &letter) == CLP_SUCCESS &&
                    (letter->optionType == CLP_REQ_CMB || letter->optionType == CLP_OPT)) {
                    found = letter;
                    result = CLP_SUCCESS;
                    value = arg + 2;
                } else if (hasFlag(CLP_FLAG_CLUMPED)) {
                    // The group's argument is consumed like an option, and its letters start after
                    // the dash. The break hands them to nextGroupLetter() through the outer loop.
                    consumeArgument(firstPassed, i);
                    combinedArguments = arg + 1;
                    startedGroup = TRUE;
                    break;
                }
            }

            if (result == CLP_SUCCESS) {
                // Consuming the argument before takeOption() places a separate value directly
                // after the option.
                consumeArgument(firstPassed, i);
                takeOption(found, value, equals != nullptr ? TRUE : FALSE);
                return 1;
            }
            // An unmatched dashed argument is consumed and returned as an error with the typed
            // key. Under CLP_FLAG_NO_ERRORS it is treated as data instead.
            if (arg[0] == '-' && !hasFlag(CLP_FLAG_NO_ERRORS)) {
                consumeArgument(firstPassed, i);
                lastReturn = result;
                argumentKey = lookup;
                argumentValue = value;
                return 1;
            }
            // Anything else is a data argument and is passed over.
        }
        // Once the window is empty, later calls scan nothing, and their rotate changes nothing, so
        // they keep returning 0.
        if (!startedGroup) {
            moveDataToEnd(firstPassed);
            return 0;
        }
    }
}

const char* const* CommandLineParser::getMultipleValues(int n, int* taken)
{
    if (taken != nullptr) {
        *taken = 0;
    }
    // Values come only from the window, so data arguments already moved behind lastIndex are never
    // taken.
    if (n < 1 || nextIndex >= lastIndex) {
        return nullptr;
    }
    // Example: n 3 with two arguments left checks and takes both, and *taken becomes 2.
    const int count = std::min(n, lastIndex - nextIndex);
    // The check runs before nextIndex moves, so on CLP_ARG_INVALID_DATA nothing is consumed.
    if (!hasFlag(CLP_FLAG_NO_ERRORS)) {
        for (int k = 0; k < count; ++k) {
            if (commandBuffer[nextIndex + k][0] == '-') {
                lastReturn = CLP_ARG_INVALID_DATA;
                return nullptr;
            }
        }
    }
    // Later rotations all start at or after the new nextIndex, so the values taken here stay
    // contiguous and in place.
    const char* const* first = commandBuffer.data() + nextIndex;
    nextIndex += count;
    if (taken != nullptr) {
        *taken = count;
    }
    return first;
}

const char* CommandLineParser::getDataElement(int i) const
{
    if (i < 0 || i >= getDataElementCount()) {
        return nullptr;
    }
    // Data arguments occupy commandBuffer from lastIndex to the end. Index 0 is the earliest in
    // the original order.
    return commandBuffer[lastIndex + i];
}
