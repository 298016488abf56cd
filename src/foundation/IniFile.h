// CIniFile: reader of the INI-style engine configuration file.
//
// The file holds bracketed section lines ("[GW_Engine]") followed by
// "keyword = value" lines. A "#" starts a comment that runs to the end of
// the line; every line is then trimmed of blanks, tabs, CR and LF, and
// empty lines are ignored. A line beginning with "[" is a section line,
// identified by its whole trimmed text. A line holding "=" is a key line:
// the keyword is the trimmed text before the first "=", the value (token)
// the trimmed rest, which may be empty and may hold further "=". Other
// lines are ignored. Lines of any length are read whole.
//
// Use: Open, SeekSection with the bracketed header, then call ReadNextLine
// while it returns 1, testing IsKeyword and reading GetToken. A section
// may be sought again on the same open file at any time, including after a
// read reached the end of the file.
//
// Thread safety: none; one reader per thread.
#pragma once

#include <fstream>
#include <ios>
#include <string>

#include "foundation/Types.h"

class CIniFile {
public:
    CIniFile() = default;
    // Closes the file.
    ~CIniFile();

    CIniFile(const CIniFile&) = delete;
    CIniFile& operator=(const CIniFile&) = delete;

    // Stores the path and opens the file with mode (the engine reads with
    // std::ios::in). Returns whether the stream is usable; refused (0, with
    // an ERROR) while a file is open or for a null or empty path.
    BOOL Open(const char* path, std::ios_base::openmode mode);
    BOOL IsOpen() const;
    // Clears the stream's state and closes it. 1 when nothing was open or
    // the close succeeded; 0 (with an ERROR) on an I/O error.
    BOOL Close();

    // Positions the reader just after the first line equal to header
    // (compared exactly, brackets included). 1 when found.
    BOOL SeekSection(const char* header);
    // Reads the next key line of the current section: 1 with the keyword and
    // value set; 0 at the next section line (remembered, see
    // GetNextSection), at the end of the file, and on every later call until
    // the next SeekSection.
    BOOL ReadNextLine();

    // TRUE when the keyword of the line last read equals name ignoring case.
    BOOL IsKeyword(const char* name) const;
    const std::string& GetKey() const { return m_strKeyword; }
    const std::string& GetToken() const { return m_strToken; }
    // The section line that ended the last ReadNextLine run; empty when
    // that run ended at the end of the file.
    const std::string& GetNextSection() const { return m_nextSection; }
    const std::string& GetFilePath() const { return m_strFilePath; }

    // The key line "key=value\n" as a writer of this syntax must write it,
    // so that it reads back as one line with its whole value: a line break
    // (CR or LF) would end the value early and could add keys, and a "#"
    // would cut it as a comment. Each CR and LF is written as a space and
    // each "#" as "_" (nothing is refused); when any is replaced, a WARNING
    // names the key.
    static std::string KeyLine(const std::string& key, const std::string& value);

private:
    // Reads one line, cuts its comment and trims it; false at the end of the
    // file or on a read error.
    bool readCleanLine(std::string& line);

    std::string m_strFilePath;
    std::string m_strKeyword;
    std::string m_strToken;
    std::string m_nextSection;
    std::fstream nativeFile;
    // Set when ReadNextLine met the end of the current section.
    bool m_sectionEnded = false;
};
