/*
 * Implements the file sink. handleMessage writes each admitted line and counts it; when the count
 * reaches the limit, rotateFile closes the file and either renames it to the backup or rewrites it
 * without its oldest lines. When that cannot be done, the sink reopens the file for appending. The
 * count restarts whenever a file is started or reopened. Every public step takes the sink's lock,
 * and rotateFile takes it again when called from handleMessage.
 */
#include "foundation/AppFileLogger.h"

#include <cstdio>
#include <vector>

AppFileLogger::AppFileLogger(const char* path, const char* lockName)
    : AppLogger(lockName, APPLOG_ERROR),
      maxLinesInFile(0),
      currentLinesInFile(0),
      keepBackup(TRUE) {
    openFile(path);
}

AppFileLogger::~AppFileLogger() {
    shutdown();
}

int AppFileLogger::shutdown() {
    if (lock() == 0) {
        return 0;
    }
    if (outFile.is_open()) {
        outFile.close();
    }
    unlock();
    return 1;
}

int AppFileLogger::handleMessage(APPLOG_SEVERITY severity, const std::string& timestamp,
                                 const std::string& text) {
    ScopedLock<AppFileLogger> guard(*this);
    if (!outFile.is_open()) {
        return 0;
    }
    if (isLogging(severity)) {
        writeLine(outFile, timestamp, severityStrings.getText(severity), text);
        ++currentLinesInFile;
        // Only admitted lines are counted: with a limit of 1000 the 1000th written line triggers
        // the rotation, and a limit of 0 never does.
        if (maxLinesInFile != 0 && currentLinesInFile >= maxLinesInFile) {
            rotateFile();
        }
    }
    // Checked again because a rotation can leave the file closed.
    return outFile.is_open() ? 1 : 0;
}

int AppFileLogger::openFile(const char* path) {
    if (path == nullptr || *path == '\0') {
        return 0;
    }
    ScopedLock<AppFileLogger> guard(*this);
    if (outFile.is_open()) {
        outFile.close();
    }
    // Clears error flags left by an earlier failed open or close so they do not carry over to the
    // new file.
    outFile.clear();
    outFile.open(path, std::ios::out | std::ios::trunc);
    if (!outFile.is_open()) {
        return 0;
    }
    filePath = path;
    currentLinesInFile = 0;
    return 1;
}

int AppFileLogger::rotateFile() {
    ScopedLock<AppFileLogger> guard(*this);
    if (!outFile.is_open()) {
        return 0;
    }
    outFile.close();
    outFile.clear();
    if (keepBackup) {
        rotateToBackup();
    } else {
        dropOldestHalf();
    }
    return outFile.is_open() ? 1 : 0;
}

void AppFileLogger::rotateToBackup() {
    const std::string backupPath = filePath + ".bak";
    ::remove(backupPath.c_str());
    if (::rename(filePath.c_str(), backupPath.c_str()) != 0) {
        reopenForAppend();
        return;
    }
    outFile.open(filePath, std::ios::out | std::ios::trunc);
    currentLinesInFile = 0;
}

void AppFileLogger::dropOldestHalf() {
    std::vector<std::string> lines;
    {
        std::ifstream oldFile(filePath);
        if (!oldFile.is_open()) {
            reopenForAppend();
            return;
        }
        std::string line;
        while (std::getline(oldFile, line)) {
            lines.push_back(line);
        }
        if (oldFile.bad()) {
            reopenForAppend();
            return;
        }
    }
    // Half of the counted lines go, not half of the file. With a limit of 1000 and 1000 lines, 500
    // are dropped and the count restarts at 500, so the next rotation comes after 500 more lines.
    // The cap keeps drop within the lines actually read.
    size_t drop = currentLinesInFile / 2;
    if (drop > lines.size()) {
        drop = lines.size();
    }
    outFile.open(filePath, std::ios::out | std::ios::trunc);
    if (!outFile.is_open()) {
        // When the rewrite cannot open the file, the sink stays closed and handleMessage answers 0
        // from then on.
        return;
    }
    for (size_t i = drop; i < lines.size(); ++i) {
        outFile << lines[i] << '\n';
    }
    outFile.flush();
    currentLinesInFile = static_cast<uint32_t>(lines.size() - drop);
}

void AppFileLogger::reopenForAppend() {
    // Keep logging into the old file; the count restarts so that the next
    // attempt comes after another batch of lines rather than on every line.
    outFile.clear();
    outFile.open(filePath, std::ios::out | std::ios::app);
    currentLinesInFile = 0;
}

BOOL AppFileLogger::isFileOpen() {
    ScopedLock<AppFileLogger> guard(*this);
    return outFile.is_open() ? TRUE : FALSE;
}

std::string AppFileLogger::getFilePath() {
    ScopedLock<AppFileLogger> guard(*this);
    return filePath;
}

uint32_t AppFileLogger::getMaxLinesInFile() {
    ScopedLock<AppFileLogger> guard(*this);
    return maxLinesInFile;
}

void AppFileLogger::setMaxLinesInFile(uint32_t maxLines) {
    ScopedLock<AppFileLogger> guard(*this);
    maxLinesInFile = maxLines;
}

BOOL AppFileLogger::isKeepBackup() {
    ScopedLock<AppFileLogger> guard(*this);
    return keepBackup;
}

void AppFileLogger::setKeepBackup(BOOL keep) {
    ScopedLock<AppFileLogger> guard(*this);
    keepBackup = keep;
}
