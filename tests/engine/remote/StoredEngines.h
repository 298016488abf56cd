// The engines a sandboxed daemon's remote data file holds, read as the
// daemon reads them: for end-to-end tests that check what is on disk.
#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "engine/remote/RemoteAgentTable.h"
#include "foundation/BinaryFile.h"
#include "foundation/StringTable.h"
#include "support/LogTestSupport.h"
#include "support/SandboxedDaemon.h"

namespace remotetest {

const char* const kRemoteFile = "/var/zelvoware/gridwarden/data/gwrmtext.dat";

// The daemon's remote data file, copied out of its sandbox into `path`
// and read there as the daemon reads it.
struct StoredFile {
    logtest::TempDir dir;
    std::string path;
    CStringTable texts;
    CRemoteAgentTable table;

    explicit StoredFile(gwtest::SandboxedDaemon& daemon) : path(dir.file("gwrmtext.dat")) {
        {
            std::ofstream out(path, std::ios::binary);
            out << daemon.sandboxFile(kRemoteFile);
        }
        table.SetOwner(nullptr, &texts);
        texts.ReadFileBlock(path.c_str(), REMOTE_STRING_BLOCK_KEY);
        table.ReadFileBlock(path.c_str(), REMOTE_TABLE_BLOCK_KEY);
    }
};

// In row order: each engine's address and community.
inline std::vector<std::pair<std::string, std::string>> storedEngines(gwtest::SandboxedDaemon& daemon) {
    StoredFile stored(daemon);
    CRemoteAgentTable& table = stored.table;
    std::vector<std::pair<std::string, std::string>> engines;
    for (int row = 1; row <= table.GetCount(); ++row) {
        RemoteAgentEntry record;
        if (table.CopyRecord(REMOTE_KEY_BASE + static_cast<uint32_t>(row), &record)) {
            engines.emplace_back(table.TextOf(record.dwServerKey), table.TextOf(record.dwCommunityKey));
        }
    }
    return engines;
}

// A record as the file holds it.
struct StoredRecord {
    std::string address;
    std::string mac;
    bool active;
};

inline std::vector<StoredRecord> storedRecords(gwtest::SandboxedDaemon& daemon) {
    StoredFile stored(daemon);
    CRemoteAgentTable& table = stored.table;
    std::vector<StoredRecord> records;
    for (int row = 1; row <= table.GetCount(); ++row) {
        RemoteAgentEntry record;
        if (table.CopyRecord(REMOTE_KEY_BASE + static_cast<uint32_t>(row), &record)) {
            records.push_back({table.TextOf(record.dwServerKey), table.TextOf(record.dwMacAddress),
                               (record.dwFlags & REMOTE_FLAG_ACTIVE) != 0});
        }
    }
    return records;
}

// With the daemon stopped: record `row` of the remote data file gets `text`
// as its server address (column 3) or MAC address (column 10), stored as
// written, and the file is written back as the daemon writes it. False when
// the file or the record cannot be read or written.
inline bool editStoredRecord(gwtest::SandboxedDaemon& daemon, int row, int column, const std::string& text) {
    StoredFile stored(daemon);
    CRemoteAgentTable& table = stored.table;
    {
        ScopedLock<Mutex> guard(table.GetLock());
        const uint32_t textKey = table.StoreText(text.c_str(), text.size());
        RemoteAgentEntry* record = table.GetRecord(REMOTE_KEY_BASE + static_cast<uint32_t>(row));
        if (!table.WasReadFromFile() || record == nullptr || textKey == 0 || (column != 3 && column != 10)) {
            return false;
        }
        (column == 3 ? record->dwServerKey : record->dwMacAddress) = textKey;
    }
    CBinaryFile file;
    file.AddBlock(&table, REMOTE_TABLE_BLOCK_KEY);
    file.AddBlock(&stored.texts, REMOTE_STRING_BLOCK_KEY);
    if (!file.WriteSerializedFile(stored.path.c_str(), REMOTE_FILE_MASTER_KEY, REMOTE_FILE_VERSION)) {
        return false;
    }
    std::ifstream in(stored.path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return !bytes.empty() && daemon.putFile(kRemoteFile, bytes);
}

}  // namespace remotetest
