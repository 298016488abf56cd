#include "engine/settings/EngineConfigFile.h"

#include <sstream>

#include "engine/settings/ConfigFileInterface.h"
#include "engine/server/EngineGlobals.h"
#include "engine/server/Server.h"
#include "foundation/AppLog.h"
#include "foundation/FileUtility.h"
#include "foundation/Mutex.h"

std::string EngineConfigFileText(CServer& server) {
    std::ostringstream text;
    server.GetRemote().WriteConfigFileBlock(text);
    server.GetDevices().WriteConfigFileBlock(text);
    server.GetUserData().GetProps().WriteConfigFileBlock(text);
    server.GetUserData().GetSnmpIps().WriteConfigFileBlock(text);
    timeStampConfigFileInterface timeStamps(text);
    timeStamps.process();
    return text.str();
}

namespace {

// Held only while the file is swapped: the swap's temporary file has one
// name for every writer.
Mutex& swapLock() {
    static Mutex lock("EngineConfigFileSwapMutex");
    return lock;
}

}  // namespace

BOOL WriteEngineConfigFile(CServer& server) {
    const std::string text = EngineConfigFileText(server);
    FileUtility::ReplaceResult replaced;
    {
        ScopedLock<Mutex> guard(swapLock());
        // The file holds the SMTP password: for the owner and its group only.
        replaced = FileUtility::replaceFile(g_szCfgFile, text, FileUtility::FILE_PRIVATE);
    }
    if (replaced != FileUtility::REPLACED) {
        AppLog::instance()->logFormatted(APPLOG_ERROR,
                                         "Cannot rewrite the engine configuration file \"%s\"; the old file is kept",
                                         g_szCfgFile);
        return FALSE;
    }
    return TRUE;
}
