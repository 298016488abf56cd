// The daemon's command line: option table, parsing into the daemon globals,
// and the usage and version texts.
#pragma once

#include <ostream>

// 1 = go on, 0 = stop now with exit status 0 (help or version was printed).
int parseCommandLine(int argc, char** argv);

void usage(const char* program, std::ostream& out);
void version(std::ostream& out);
