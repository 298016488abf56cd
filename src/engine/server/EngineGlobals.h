// Process-wide texts and paths of the engine, filled once at start-up on
// the daemon's thread (paths) or the system queue's (MAC address) and read
// afterwards.
#pragma once

#include <cstddef>

// Paths of the application files, at most 1023 characters each.
const size_t GW_PATH_SIZE = 1024;
extern char g_szCfgFile[GW_PATH_SIZE];
extern char g_szDlgFile[GW_PATH_SIZE];
extern char g_szElgFile[GW_PATH_SIZE];
extern char g_szElgTxtFile[GW_PATH_SIZE];
extern char g_szElgEmlFile[GW_PATH_SIZE];
extern char g_szNlgFile[GW_PATH_SIZE];
extern char g_szNlgTxtFile[GW_PATH_SIZE];
extern char g_szDrvFile[GW_PATH_SIZE];
extern char g_szCnsFile[GW_PATH_SIZE];
extern char g_szCnsBackup[GW_PATH_SIZE];
extern char g_szExtFile[GW_PATH_SIZE];
extern char g_szExtBackup[GW_PATH_SIZE];
extern char g_szRmtFile[GW_PATH_SIZE];
extern char g_szRmtBackup[GW_PATH_SIZE];
extern char g_szUsrFile[GW_PATH_SIZE];
extern char g_szUsrBackup[GW_PATH_SIZE];

// The pinned engine address: dotted IPv4 text, empty when none is pinned
// (the agent then listens on every interface and client sockets bind to
// any address). Filled once on the main thread before the engine starts.
extern char g_szEngineAddr[16];
const char* getEngineAddress();

// The engine's MAC address text, "00.00.00.00.00.00" until start-up fills it.
extern char g_szMacAddress[20];

extern const char* const g_szVersion;        // "12.04.0053"
extern const char* const g_szDriverVersion;  // "00.00.0000.00"
extern const char* const g_szEngineName;     // engine name carried in traps
extern const char* const g_szAgentStarted;   // "Gridwarden Agent started"
extern const char* const g_szAgentStopped;   // "Gridwarden Agent stopped"

// Copies `text` into a path buffer, cut to its size.
void setPath(char (&buffer)[GW_PATH_SIZE], const char* text);
