// Helpers for the log tests: a log of its own (not the process singleton)
// with predictable time stamps, a sink that records what it is handed, and
// a temporary directory.
#pragma once

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/AppLog.h"

namespace logtest {

// A separate log. Stamps are "T1", "T2", ... in call order unless realTime.
class TestLog : public AppLog {
public:
    explicit TestLog(bool realTime = false) : useRealTime(realTime) {}

protected:
    void takeTimestamp(std::string& out) override {
        if (useRealTime) {
            AppLog::takeTimestamp(out);
        } else {
            out = "T" + std::to_string(++stamps);
        }
    }

private:
    bool useRealTime;
    std::atomic<int> stamps{0};
};

struct Record {
    APPLOG_SEVERITY severity;
    std::string timestamp;
    std::string text;
};

// Records every message it is handed, whatever its threshold (like the
// syslog sink, it leaves filtering to the log's gate).
class RecordingSink : public AppLogger {
public:
    explicit RecordingSink(APPLOG_SEVERITY threshold = APPLOG_TRACE, bool* destroyed = nullptr)
        : AppLogger("RecordingSink#", threshold), destroyedFlag(destroyed) {}
    ~RecordingSink() override {
        if (destroyedFlag != nullptr) {
            *destroyedFlag = true;
        }
    }

    int shutdown() override {
        ++shutdowns;
        return 1;
    }
    int handleMessage(APPLOG_SEVERITY severity, const std::string& timestamp,
                      const std::string& text) override {
        ScopedLock<RecordingSink> guard(*this);
        records.push_back({severity, timestamp, text});
        return 1;
    }

    std::vector<Record> taken() {
        ScopedLock<RecordingSink> guard(*this);
        return records;
    }
    std::vector<std::string> texts() {
        std::vector<std::string> result;
        for (const Record& record : taken()) {
            result.push_back(record.text);
        }
        return result;
    }
    size_t count() {
        ScopedLock<RecordingSink> guard(*this);
        return records.size();
    }

    std::atomic<int> shutdowns{0};

private:
    std::vector<Record> records;
    bool* destroyedFlag;
};

// A fresh directory, removed with everything in it at the end of the scope.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/gwlogtest.XXXXXX";
        const char* made = mkdtemp(pattern);
        path = made != nullptr ? made : "";
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string file(const std::string& name) const { return path + "/" + name; }

    std::string path;
};

inline std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

// The text part of a sink line "<stamp> [<WORD>] <text>".
inline std::string textOf(const std::string& line) {
    const size_t end = line.find("] ");
    return end == std::string::npos ? line : line.substr(end + 2);
}

inline std::vector<std::string> textsOf(const std::vector<std::string>& lines) {
    std::vector<std::string> texts;
    for (const std::string& line : lines) {
        texts.push_back(textOf(line));
    }
    return texts;
}

}  // namespace logtest
