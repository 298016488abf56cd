// The lines of AddressSanitizer's, LeakSanitizer's and
// UndefinedBehaviorSanitizer's reports in a sanitized daemon's output (its
// standard error and its log): an end-to-end test run against the ASan
// build fails on any of them.
#pragma once

#include <string>
#include <vector>

namespace gwtest {

inline std::vector<std::string> sanitizerReports(const std::string& output) {
    std::vector<std::string> found;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        const std::string line = output.substr(start, end - start);
        for (const char* mark : {"runtime error:", "ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                                 "SUMMARY: AddressSanitizer", "SUMMARY: UndefinedBehaviorSanitizer"}) {
            if (line.find(mark) != std::string::npos) {
                found.push_back(line);
                break;
            }
        }
        start = end + 1;
    }
    return found;
}

}  // namespace gwtest
