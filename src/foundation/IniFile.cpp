/*
 * Reads the configuration file by keeping a cursor in one fstream. SeekSection rewinds the stream
 * and scans for the header line. ReadNextLine continues from there, returning key lines until it
 * meets a section line or the end of the file. m_sectionEnded latches that end until the next
 * SeekSection, and m_nextSection keeps the section line that stopped the run. readCleanLine is the
 * comment-cutting and trimming step both share. KeyLine is a static helper for writers and uses no
 * stream state.
 */
#include "foundation/IniFile.h"

#include "foundation/AppLog.h"
#include "foundation/StringUtility.h"

CIniFile::~CIniFile() {
    Close();
}

BOOL CIniFile::Open(const char* path, std::ios_base::openmode mode) {
    // The open file and all fields stay as they were.
    if (nativeFile.is_open()) {
        AppLog::instance()->log(APPLOG_ERROR,
                                "CIniFile::Open - there is an open file associated with this instance.");
        return FALSE;
    }
    if (path == nullptr || *path == '\0') {
        AppLog::instance()->log(APPLOG_ERROR, "CIniFile::Open - null or empty file path rejected.");
        return FALSE;
    }
    // The last file's keyword, token and section state are dropped, and clear() removes any error
    // flags left by an earlier close.
    m_strFilePath = path;
    m_strKeyword.clear();
    m_strToken.clear();
    m_nextSection.clear();
    m_sectionEnded = false;
    nativeFile.clear();
    nativeFile.open(path, mode);
    return nativeFile.is_open() && nativeFile.good() ? TRUE : FALSE;
}

BOOL CIniFile::IsOpen() const {
    return nativeFile.is_open() ? TRUE : FALSE;
}

BOOL CIniFile::Close() {
    // Clearing first means the fail() test below reflects only this close.
    nativeFile.clear();
    if (!nativeFile.is_open()) {
        return TRUE;
    }
    nativeFile.close();
    if (nativeFile.fail()) {
        AppLog::instance()->log(APPLOG_ERROR, "CIniFile::Close - an I/O error occured during file close.");
        nativeFile.clear();
        return FALSE;
    }
    return TRUE;
}

bool CIniFile::readCleanLine(std::string& line) {
    if (!std::getline(nativeFile, line)) {
        return false;
    }
    // A '#' anywhere cuts the line, including inside a value: "port = 80 # http" becomes "port =
    // 80".
    const size_t comment = line.find('#');
    if (comment != std::string::npos) {
        line.erase(comment);
    }
    StringUtility::trim(line);
    return true;
}

BOOL CIniFile::SeekSection(const char* header) {
    if (!nativeFile.is_open()) {
        AppLog::instance()->log(APPLOG_ERROR, "CIniFile::SeekSection - cannot seek on a non-open file.");
        return FALSE;
    }
    if (header == nullptr || *header == '\0') {
        AppLog::instance()->log(APPLOG_ERROR, "CIniFile::SeekSection - null or empty section requested.");
        return FALSE;
    }
    // A read that met the end of the file leaves eof and fail set, and a
    // stream in that state refuses to seek: clear it first so that every
    // section can be found on the same open file.
    nativeFile.clear();
    // The stream rewinds on every call, so sections can be sought in any order.
    nativeFile.seekg(0, std::ios::beg);
    if (nativeFile.fail()) {
        AppLog::instance()->log(APPLOG_ERROR, "CIniFile::SeekSection - failed to seek to beginning of file.");
        nativeFile.clear();
        return FALSE;
    }
    m_nextSection.clear();
    m_sectionEnded = false;
    std::string line;
    while (readCleanLine(line)) {
        // The comparison is exact after the comment cut and trim: "[GW_Engine] # main" matches
        // "[GW_Engine]", while "[gw_engine]" does not.
        if (!line.empty() && line == header) {
            return TRUE;
        }
    }
    AppLog::instance()->logFormatted(APPLOG_WARNING, "CIniFile::SeekSection - failed to find section '%s'.",
                                     header);
    // Nothing of a section follows: later reads end at once.
    m_sectionEnded = true;
    return FALSE;
}

BOOL CIniFile::ReadNextLine() {
    m_strKeyword.clear();
    m_strToken.clear();
    // After a section line or the end of the file, every call returns 0 until SeekSection resets
    // the latch.
    if (m_sectionEnded || !nativeFile.is_open()) {
        return FALSE;
    }
    std::string line;
    while (readCleanLine(line)) {
        if (line.empty()) {
            continue;
        }
        // Any line beginning with '[' ends the section, whether or not it is well formed.
        if (line[0] == '[') {
            m_nextSection = line;
            m_sectionEnded = true;
            return FALSE;
        }
        // The split is at the first '=': "a = b=c" gives keyword "a" and token "b=c", and "= x"
        // gives an empty keyword.
        const size_t equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        m_strKeyword = line.substr(0, equals);
        m_strToken = line.substr(equals + 1);
        StringUtility::trim(m_strKeyword);
        StringUtility::trim(m_strToken);
        return TRUE;
    }
    // Reached at the end of the file; m_nextSection stays empty because SeekSection cleared it.
    m_sectionEnded = true;
    return FALSE;
}

BOOL CIniFile::IsKeyword(const char* name) const {
    if (name == nullptr) {
        return FALSE;
    }
    return StringUtility::isCaseInsensitiveEqual(m_strKeyword, name) ? TRUE : FALSE;
}

std::string CIniFile::KeyLine(const std::string& key, const std::string& value) {
    std::string text = value;
    bool replaced = false;
    for (char& c : text) {
        // A value of "a#b\nc" is written as "a_b c".
        if (c == '\r' || c == '\n') {
            c = ' ';
            replaced = true;
        } else if (c == '#') {
            c = '_';
            replaced = true;
        }
    }
    if (replaced) {
        AppLog::instance()->logFormatted(APPLOG_WARNING,
                                         "[CIniFile::KeyLine] The value of %s in the engine configuration file "
                                         "holds a line break or '#'; it is written with a space for each line "
                                         "break and '_' for each '#'",
                                         key.c_str());
    }
    return key + "=" + text + "\n";
}
