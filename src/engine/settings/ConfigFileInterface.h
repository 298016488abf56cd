// Sections of the engine configuration file (INI): the generic section
// interface that section classes derive from, in read mode (seek the
// section in the file, then processRead) or write mode (write the bracketed
// name on a stream, then processWrite); and the [ConfigFileVersion] section
// with the configuration time stamps.
//
// Thread safety: the time stamps are guarded by their own lock; a section
// object is used by one thread.
#pragma once

#include <fstream>
#include <string>

#include "foundation/IniFile.h"
#include "foundation/Types.h"

class genericConfigFileInterface {
public:
    // Write mode on a stream (nothing is written when it is in a failed
    // state, e.g. a file stream that could not be opened).
    genericConfigFileInterface(std::ostream& stream, const char* section);
    // Read mode on the engine configuration file (g_szCfgFile).
    explicit genericConfigFileInterface(const char* section);
    virtual ~genericConfigFileInterface();
    genericConfigFileInterface(const genericConfigFileInterface&) = delete;
    genericConfigFileInterface& operator=(const genericConfigFileInterface&) = delete;

    void process();
    BOOL sectionFound() const { return _sectionFound; }

protected:
    virtual void processRead() {}
    virtual void processWrite() {}
    std::ostream& oFile() { return _oFile; }
    CIniFile& iFile() { return _iFile; }

private:
    CIniFile _iFile;
    std::ostream& _oFile;
    std::string _section;
    BOOL _readNotWrite;
    BOOL _sectionFound;
};

enum enginType { ENGINE_CARD = 0, ENGINE_GWL = 1, ENGINE_GSA = 2, ENGINE_GWM = 3 };

// The configuration time stamps: SourceTimeStamp, SourceName,
// ServerTimeStamp, ServerName, FileVersionName (engine ids 78 to 82).
class timeStampConfigFileInterface : public genericConfigFileInterface {
public:
    timeStampConfigFileInterface();
    explicit timeStampConfigFileInterface(std::ostream& stream);

    static bool wasRead();

protected:
    void processRead() override;
    void processWrite() override;

private:
    enginType type;
};

namespace ConfigTimeStamps {

enum Index { SOURCE_TIME_STAMP = 0, SOURCE_NAME, SERVER_TIME_STAMP, SERVER_NAME, FILE_VERSION_NAME, COUNT };

// A copy of one text; ids 78 to 82 answer these.
std::string get(Index index);
// Stores a text, cut to its capacity less one.
void set(Index index, const std::string& text);
void clearAll();

}  // namespace ConfigTimeStamps
