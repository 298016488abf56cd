/*
 * Turns the command line into the daemon globals. A fixed option table maps each spelling to an
 * id, and parseCommandLine walks the arguments through CommandLineParser and dispatches on that
 * id. Help or version prints its text and stops parsing at once with 0, so later options are never
 * read; earlier ones are already stored. Unknown options and options missing their value are
 * skipped, never fatal.
 */
#include "daemon/CommandLineOptions.h"

#include <iostream>
#include <string>

#include "agent/DaemonGlobals.h"
#include "foundation/CommandLineParser.h"
#include "foundation/StringUtility.h"

namespace {

// The ids are what the parser reports back for a match; several spellings share one id, so the
// switch below handles each option once.
enum OptionId {
    OPT_HELP = 100,
    OPT_CONSOLE = 102,
    OPT_PORT = 103,
    OPT_SNMP_VERSION = 104,
    OPT_TRAP_PORT = 105,
    OPT_VERSION = 106,
    OPT_COMMUNITY = 107,
    OPT_FILE = 109,
};

using Option = CommandLineParser::CommandLineOption;
const CommandLineParser::CLP_ARG_TYPE NONE = CommandLineParser::CLP_NONE;
// JOINED options carry their value in the same argument, as the usage text shows with "-p=PORT".
const CommandLineParser::CLP_ARG_TYPE JOINED = CommandLineParser::CLP_REQ_CMB;

// The last entry, id -1 with a null name, marks the end of the table.
Option optionTable[] = {
    {OPT_HELP, "-h", NONE},          {OPT_HELP, "-?", NONE},
    {OPT_HELP, "--help", NONE},      {OPT_CONSOLE, "-n", NONE},
    {OPT_CONSOLE, "--noservice", NONE}, {OPT_CONSOLE, "--console", NONE},
    {OPT_SNMP_VERSION, "-s", JOINED}, {OPT_SNMP_VERSION, "--snmpversion", JOINED},
    {OPT_PORT, "-p", JOINED},        {OPT_PORT, "--port", JOINED},
    {OPT_TRAP_PORT, "-t", JOINED},   {OPT_TRAP_PORT, "--trapport", JOINED},
    {OPT_VERSION, "-v", NONE},       {OPT_VERSION, "--version", NONE},
    {OPT_COMMUNITY, "-y", JOINED},   {OPT_COMMUNITY, "--community", JOINED},
    {OPT_FILE, "-f", JOINED},        {OPT_FILE, "--file", JOINED},
    {-1, nullptr, NONE},
};

const char* const WEB_ADDRESS = "https://www.zelvoware.example/gridwarden";

// Stores the value read as an unsigned decimal number; leaves the setting
// unchanged when it does not read as one.
template <typename T>
void readNumber(const char* value, T& setting) {
    // For example, "--port=161" stores 161, while "--port=abc" or a missing value keeps whatever
    // the setting held before.
    unsigned int number = 0;
    if (value != nullptr && StringUtility::fromString(number, std::string(value))) {
        setting = static_cast<T>(number);
    }
}

}  // namespace

void usage(const char* program, std::ostream& out) {
    out << "\n"
        << "Usage: " << program << " [OPTIONS]\n"
        << "\n"
        << "   Version:  " << GRIDWARDEN_VERSION << "\n"
        << "   Web:      " << WEB_ADDRESS << "\n"
        << "\n"
        << "   -h | -? | --help                       Display this help message\n"
        << "   -v | --version                         Display version information\n"
        << "   -n | --noservice | --console           Run application from the console\n"
        << "   -s=SNMPV | --snmpversion=SNMPV         Set SNMP version to use\n"
        << "   -p=PORT | --port=PORT                  Set SNMP listener port\n"
        << "   -t=TRAPPORT | --trapport=TRAPPORT      Set SNMP trap port\n"
        << "   -y=COMMUNITY | --community=COMMUNITY   SNMPv1 Community string\n"
        << "   -f=CONFIG | --file=CONFIG              Configuration file name and path\n"
        << "\n";
    out.flush();
}

void version(std::ostream& out) {
    out << "\n"
        << "Gridwarden Version:  " << GRIDWARDEN_VERSION << "\n"
        << "Web:                 " << WEB_ADDRESS << "\n"
        << "\n";
    out.flush();
}

int parseCommandLine(int argc, char** argv) {
    CommandLineParser parser(argc, argv, optionTable, 0);
    while (parser.nextArgument()) {
        if (parser.getLastResult() != CommandLineParser::CLP_SUCCESS) {
            continue;  // unknown option or missing value: skipped
        }
        const char* value = parser.getArgumentValue();
        switch (parser.getArgumentId()) {
        case OPT_HELP:
            // The program name shown is argv[0], or "gwsda" when there is no argv[0].
            usage(argc > 0 ? argv[0] : "gwsda", std::cout);
            return 0;
        case OPT_VERSION:
            version(std::cout);
            return 0;
        case OPT_CONSOLE:
            // processConfigurationFile runs later and sets this again from its "daemonize" key
            // whenever the file has any entries.
            runningInBackground = 0;
            break;
        case OPT_PORT:
            readNumber(value, snmpGetSetPort);
            break;
        case OPT_TRAP_PORT:
            readNumber(value, snmpTrapPort);
            break;
        case OPT_SNMP_VERSION:
            // The version handed to the engine server and shown at start.
            readNumber(value, consoleVersion);
            break;
        case OPT_COMMUNITY:
            // A null value stores an empty community rather than keeping the old one.
            snmpCommunity = value != nullptr ? value : "";
            break;
        case OPT_FILE:
            confPath = value != nullptr ? value : "";
            break;
        default:
            break;
        }
    }
    // 1 is returned once every argument has been seen, including when some were skipped.
    return 1;
}
