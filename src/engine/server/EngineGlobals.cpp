/*
 * Defines the storage behind the engine's shared path buffers, address texts and fixed version and
 * event texts; setPath fills a path buffer and always leaves it terminated.
 */
#include "engine/server/EngineGlobals.h"

#include <cstring>

char g_szCfgFile[GW_PATH_SIZE];
char g_szDlgFile[GW_PATH_SIZE];
char g_szElgFile[GW_PATH_SIZE];
char g_szElgTxtFile[GW_PATH_SIZE];
char g_szElgEmlFile[GW_PATH_SIZE];
char g_szNlgFile[GW_PATH_SIZE];
char g_szNlgTxtFile[GW_PATH_SIZE];
char g_szDrvFile[GW_PATH_SIZE];
char g_szCnsFile[GW_PATH_SIZE];
char g_szCnsBackup[GW_PATH_SIZE];
char g_szExtFile[GW_PATH_SIZE];
char g_szExtBackup[GW_PATH_SIZE];
char g_szRmtFile[GW_PATH_SIZE];
char g_szRmtBackup[GW_PATH_SIZE];
char g_szUsrFile[GW_PATH_SIZE];
char g_szUsrBackup[GW_PATH_SIZE];

char g_szMacAddress[20] = "00.00.00.00.00.00";

char g_szEngineAddr[16] = {0};

const char* getEngineAddress() { return g_szEngineAddr; }

const char* const g_szVersion = "12.04.0053";
const char* const g_szDriverVersion = "00.00.0000.00";
const char* const g_szEngineName = "gwagent12";
const char* const g_szAgentStarted = "Gridwarden Agent started";
const char* const g_szAgentStopped = "Gridwarden Agent stopped";

void setPath(char (&buffer)[GW_PATH_SIZE], const char* text) {
    // Emptying the buffer first makes strncat append to nothing, so a null text leaves an empty
    // path, and a 2000-character text keeps only its first 1023 characters plus the terminator.
    buffer[0] = '\0';
    if (text != nullptr) {
        strncat(buffer, text, GW_PATH_SIZE - 1);
    }
}
