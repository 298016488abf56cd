// Rewriting the engine configuration file (g_szCfgFile) whole, as a
// manager asks with engine key 67 (at the SET's commit), or system-queue
// activity 10: the remote engines ([GW_Remote], [GW_Remote_2]), the
// mirrored devices' remote events, [GW_Engine], [IPAddresses] and a fresh
// [ConfigFileVersion].
//
// The text is built first and then swapped in for the old file in one step,
// so a crash or a full disk leaves the old file, never half of the new one.
//
// Thread safety: each section is built under its owner's lock alone (engine
// data locks, one at a time, so the caller must hold none of them nor any
// agent lock); the swap is serialised by a lock of its own, which is held
// for nothing else, so rewrites from several threads never mix their files.
#pragma once

#include <string>

#include "foundation/Types.h"

class CServer;

// The file's new text, section by section.
std::string EngineConfigFileText(CServer& server);

// Writes it to g_szCfgFile; FALSE (with an ERROR) when the file could not
// be replaced, in which case the old file stays as it was.
BOOL WriteEngineConfigFile(CServer& server);
