// The engines a sandboxed daemon's remote data file holds, read as the
// daemon reads them: for end-to-end tests that check what is on disk.
#pragma once

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/remote/RemoteAgentTable.h"
#include "foundation/StringTable.h"
#include "support/LogTestSupport.h"
#include "support/SandboxedDaemon.h"

namespace remotetest {

// In row order: each engine's address and community.
inline std::vector<std::pair<std::string, std::string>> storedEngines(gwtest::SandboxedDaemon& daemon) {
    logtest::TempDir dir;
    const std::string path = dir.file("gwrmtext.dat");
    {
        std::ofstream out(path, std::ios::binary);
        out << daemon.sandboxFile("/var/zelvoware/gridwarden/data/gwrmtext.dat");
    }
    CStringTable texts;
    CRemoteAgentTable table;
    table.SetOwner(nullptr, &texts);
    texts.ReadFileBlock(path.c_str(), REMOTE_STRING_BLOCK_KEY);
    table.ReadFileBlock(path.c_str(), REMOTE_TABLE_BLOCK_KEY);
    std::vector<std::pair<std::string, std::string>> engines;
    for (int row = 1; row <= table.GetCount(); ++row) {
        RemoteAgentEntry record;
        if (table.CopyRecord(REMOTE_KEY_BASE + static_cast<uint32_t>(row), &record)) {
            engines.emplace_back(table.TextOf(record.dwServerKey), table.TextOf(record.dwCommunityKey));
        }
    }
    return engines;
}

}  // namespace remotetest
