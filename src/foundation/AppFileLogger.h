// Log sink that writes lines to a file, optionally rotating it after a number
// of lines.
//
// Each line is "<stamp> [<WORD>] <text>". Opening a file empties it. With a
// line limit (0, the default, means none) the file is rotated when the limit
// is reached: with keepBackup (the default) it is renamed to "<path>.bak" and
// a new empty file is started; without it the oldest half of the lines is
// dropped. If the rotation cannot rename or reread the old file, the sink
// reopens it for appending and tries again after another batch of lines.
//
// Thread safety: every operation takes the sink's mutex.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

#include "foundation/AppLog.h"

class AppFileLogger : public AppLogger {
public:
    // Threshold APPLOG_ERROR; opens (and empties) the file at path. Check
    // isFileOpen() to learn whether that worked.
    AppFileLogger(const char* path, const char* lockName);
    ~AppFileLogger() override;

    // Closes the file. 1 when the sink's lock could be taken.
    int shutdown() override;
    // Writes the line if admitted. 1 when the file is open (afterwards).
    int handleMessage(APPLOG_SEVERITY severity, const std::string& timestamp,
                      const std::string& text) override;

    // Closes any open file and opens path for writing, emptied. 1 on
    // success; 0 for a null or empty path or a file that cannot be opened.
    int openFile(const char* path);
    // Rotates now (see above). 1 when the file is open afterwards.
    int rotateFile();

    BOOL isFileOpen();
    std::string getFilePath();
    uint32_t getMaxLinesInFile();
    void setMaxLinesInFile(uint32_t maxLines);
    BOOL isKeepBackup();
    void setKeepBackup(BOOL keep);

private:
    // Caller holds the sink's lock and has closed the file.
    void rotateToBackup();
    void dropOldestHalf();
    void reopenForAppend();

    std::string filePath;
    uint32_t maxLinesInFile;
    uint32_t currentLinesInFile;
    BOOL keepBackup;
    AppLogSeverity severityStrings;
    std::ofstream outFile;
};
