// Shared pieces of the engine property and user data tests: an agent facade
// that records community changes and reports a chosen address, a server
// that records console pings and notifications, and a fixture that points
// the engine's data and configuration paths into a fresh directory.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/remote/RemoteAgentTable.h"
#include "engine/server/AgentFacade.h"
#include "engine/server/EngineGlobals.h"
#include "engine/server/ServerEx.h"
#include "foundation/BinaryFile.h"
#include "foundation/FileUtility.h"
#include "foundation/StringTable.h"
#include "support/LogTestSupport.h"

namespace userdata {

using Bytes = std::vector<unsigned char>;

inline uint32_t ip(unsigned a, unsigned b, unsigned c, unsigned d) { return a | b << 8 | c << 16 | d << 24; }

class FakeFacade : public AgentFacade {
public:
    void Initialize() override {}
    void Destroy() override {}
    uint32_t GetIp() override { return address; }
    int SendTrap(SnmpTrapData*) override { return 0; }
    int SnmpRegisterDevice() override { return 0; }
    void SnmpDeleteDevice(unsigned int) override {}
    int SnmpRegisterDeviceData(int, int, int, int, int, int, int) override { return 0; }
    int SnmpAddAlarm(unsigned int) override { return 0; }
    void SnmpDeleteAlarm(unsigned int, unsigned int) override {}
    int SnmpRegisterSnmpIpData(int) override { return 0; }
    int SnmpRegisterRemoteAgentData() override { return 0; }
    void SnmpDeleteRemote(unsigned int) override {}
    int SnmpChangeCommunity(const char* community, unsigned int length) override {
        communities.push_back(community != nullptr ? std::string(community, length) : std::string());
        return accept;
    }
    long SnmpGetSysUpTime() override { return 0; }

    uint32_t address = ip(192, 0, 2, 7);
    int accept = 1;
    std::vector<std::string> communities;
};

// One console notification as the server was asked to send it.
struct Notice {
    std::string oid;  // dotted
    uint32_t code;
    uint32_t type;
    int32_t integer;
    std::string text;
};

class TestServer : public CServerEx {
public:
    TestServer() : CServerEx("CServer#") {}

    BOOL IsHibernationAllowed() override { return hibernation ? TRUE : FALSE; }
    void ConsolePing(uint32_t managerIp) override {
        if (consolesInPath) {
            CServerEx::ConsolePing(managerIp);
        }
        ScopedLock<Mutex> guard(recordMutex);
        pings.push_back(managerIp);
    }
    void ConsoleNotify(const uint32_t* oid, unsigned int oidLength, uint32_t code, uint32_t type, const void* value,
                       uint32_t length) override {
        if (consolesInPath) {
            CServerEx::ConsoleNotify(oid, oidLength, code, type, value, length);
            return;
        }
        Notice notice{"", code, type, 0, ""};
        for (unsigned int i = 0; i < oidLength; ++i) {
            notice.oid += (i > 0 ? "." : "") + std::to_string(oid[i]);
        }
        if (type == KEYED_OCTET_STRING) {
            notice.text.assign(static_cast<const char*>(value), length);
        } else if (value != nullptr) {
            std::memcpy(&notice.integer, value, sizeof(notice.integer));
        }
        ScopedLock<Mutex> guard(recordMutex);
        notices.push_back(notice);
    }

    // The end of start-up as the workers of the remote engines see it.
    void markInitialized() { m_bSystemInitialized = TRUE; }

    // A facade the server owns from now on.
    FakeFacade* attachFacade() {
        FakeFacade* made = new FakeFacade();
        SetSnmp(made);
        return made;
    }

    int32_t getInt(uint32_t key, uint32_t manager = 0) { return SnmpGetLongValByKey(key, manager, 0); }
    std::string getText(uint32_t key) {
        uint32_t type = KEYED_OCTET_STRING;
        KeyedSlot value = 0;
        uint32_t length = 0;
        SnmpGetValByKey(key, 0, &type, &value, &length);
        if (type != KEYED_OCTET_STRING) {
            return "(not a text)";
        }
        return std::string(EngineKey::textOf(value), length);
    }
    uint32_t getAddress(uint32_t key) {
        uint32_t type = KEYED_IPADDRESS;
        KeyedSlot value = 0;
        uint32_t length = 0;
        SnmpGetValByKey(key, 0, &type, &value, &length);
        return type == KEYED_IPADDRESS ? static_cast<uint32_t>(value) : 0xDEADBEEF;
    }
    void setInt(uint32_t key, int32_t value) { SnmpSetLongValByKey(key, 0, value); }
    void setText(uint32_t key, const std::string& text) {
        SnmpSetValByKey(key, 0, KEYED_OCTET_STRING, text.data(), static_cast<uint32_t>(text.size()));
    }
    void setAddress(uint32_t key, uint32_t address) { SnmpSetValByKey(key, 0, KEYED_IPADDRESS, &address, 4); }

    DeviceEngineTable record() {
        DeviceEngineTable copy;
        std::memset(&copy, 0, sizeof(copy));
        GetProps().CopyRecord(copy);
        return copy;
    }

    bool hibernation = false;
    // Pings and notifications go on to the console list as in the daemon
    // (they are not recorded then); set before any thread uses the server.
    bool consolesInPath = false;
    // Recorded from the threads that set; read by the test once they are
    // done.
    Mutex recordMutex{"TestServerRecordMutex"};
    std::vector<Notice> notices;
    std::vector<uint32_t> pings;
};

inline Bytes readBytes(const std::string& path) {
    std::ifstream in(path, std::ios_base::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios_base::binary | std::ios_base::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios_base::binary | std::ios_base::trunc);
    out << text;
}

inline std::string readText(const std::string& path) {
    const Bytes bytes = readBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

inline uint32_t wordAt(const Bytes& bytes, size_t offset) {
    if (offset + 4 > bytes.size()) {
        return 0xDEADBEEF;
    }
    return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<uint32_t>(bytes[offset + 2]) << 16 | static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

inline void appendWord(Bytes& bytes, uint32_t word) {
    for (int shift = 0; shift < 32; shift += 8) {
        bytes.push_back(static_cast<unsigned char>((word >> shift) & 0xFFu));
    }
}

// A data file of the user data's kind holding the given blocks, laid out as
// every data file is: master header, block table, blocks.
inline Bytes dataFile(uint32_t version, const std::vector<std::pair<uint32_t, Bytes>>& blocks) {
    Bytes file;
    for (uint32_t word : {28u, 0x24780203u, 28u, static_cast<uint32_t>(16 * blocks.size()),
                          static_cast<uint32_t>(blocks.size()), version, 0u}) {
        appendWord(file, word);
    }
    uint32_t offset = static_cast<uint32_t>(16 * blocks.size());
    for (const auto& block : blocks) {
        for (uint32_t word : {16u, block.first, offset, static_cast<uint32_t>(block.second.size())}) {
            appendWord(file, word);
        }
        offset += static_cast<uint32_t>(block.second.size());
    }
    for (const auto& block : blocks) {
        file.insert(file.end(), block.second.begin(), block.second.end());
    }
    return file;
}

// The bytes of one block of a data file; empty when the file lacks it.
inline Bytes blockOf(const Bytes& file, uint32_t key) {
    const uint32_t count = wordAt(file, 16);
    for (uint32_t i = 0; i < count && 28 + 16 * (i + 1) <= file.size(); ++i) {
        const size_t entry = 28 + 16 * i;
        if (wordAt(file, entry + 4) == key) {
            const size_t start = 28 + wordAt(file, entry + 8);
            const size_t size = wordAt(file, entry + 12);
            if (start + size <= file.size()) {
                return Bytes(file.begin() + static_cast<long>(start), file.begin() + static_cast<long>(start + size));
            }
        }
    }
    return Bytes();
}

// Remote engines as their records store them: (server address, port).
using StoredEngines = std::vector<std::pair<std::string, uint32_t>>;

// A remote data file at path of these engines in order; the rows of the
// addresses in active are active.
inline void writeRemoteEngines(const char* path, const StoredEngines& engines,
                               const std::vector<std::string>& active = {},
                               const std::vector<std::string>& macs = {}) {
    CStringTable strings;
    CRemoteAgentTable table;
    table.SetOwner(nullptr, &strings);
    ASSERT_TRUE(table.ReadFileBlock("/nonexistent", REMOTE_TABLE_BLOCK_KEY));
    for (const auto& engine : engines) {
        const uint32_t key = table.SnmpAddRow();
        ASSERT_TRUE(table.SetRecordText(key, 3, engine.first));
        ASSERT_TRUE(table.SetRecordWord(key, 6, engine.second));
        // The MAC address of the engine in the same place of macs, if any.
        const size_t at = key - REMOTE_KEY_BASE - 1;
        if (at < macs.size() && !macs[at].empty()) {
            ASSERT_TRUE(table.SetRecordText(key, 10, macs[at]));
        }
        if (std::find(active.begin(), active.end(), engine.first) != active.end()) {
            ScopedLock<Mutex> guard(table.GetLock());
            table.GetRecord(key)->dwFlags |= REMOTE_FLAG_ACTIVE;
        }
    }
    CBinaryFile file;
    file.AddBlock(&table, REMOTE_TABLE_BLOCK_KEY);
    if (!engines.empty()) {
        ASSERT_TRUE(strings.CreateFileBlock(REMOTE_STRING_BLOCK_KEY));
        file.AddBlock(&strings, REMOTE_STRING_BLOCK_KEY);
    }
    ASSERT_TRUE(file.WriteSerializedFile(path, REMOTE_FILE_MASTER_KEY, REMOTE_FILE_VERSION));
}

// The record block of the user file on disk as a record (zeros when short).
inline DeviceEngineTable recordOnDisk() {
    DeviceEngineTable record;
    std::memset(&record, 0, sizeof(record));
    const Bytes block = blockOf(readBytes(g_szUsrFile), ENGINE_PROPERTY_BLOCK_KEY);
    std::memcpy(&record, block.data(), block.size() < sizeof(record) ? block.size() : sizeof(record));
    return record;
}

inline void putWordAt(Bytes& bytes, size_t offset, uint32_t word) {
    for (int i = 0; i < 4; ++i) {
        bytes[offset + i] = static_cast<unsigned char>((word >> (8 * i)) & 0xFFu);
    }
}

// Where the block of `key` starts in the file; 0 when the file lacks it.
inline size_t blockStart(const Bytes& file, uint32_t key) {
    const uint32_t count = wordAt(file, 16);
    for (uint32_t i = 0; i < count && 28 + 16 * (i + 1) <= file.size(); ++i) {
        const size_t entry = 28 + 16 * i;
        if (wordAt(file, entry + 4) == key) {
            return 28 + static_cast<size_t>(wordAt(file, entry + 8));
        }
    }
    return 0;
}

// The data file with `count` bytes of the block of `key` cut out at `at`
// (counted from the block's start): the block's table entry and the offsets
// of the blocks after it follow; the block's own words are the caller's.
// The file unchanged when it lacks the block or the bytes are not inside it.
inline Bytes withBlockBytesCut(const Bytes& file, uint32_t key, uint32_t at, uint32_t count) {
    const size_t start = blockStart(file, key);
    const uint32_t size = static_cast<uint32_t>(blockOf(file, key).size());
    if (start == 0 || static_cast<uint64_t>(at) + count > size) {
        return file;
    }
    Bytes cut = file;
    for (uint32_t i = 0; i < wordAt(file, 16); ++i) {
        const size_t entry = 28 + 16 * i;
        if (wordAt(file, entry + 4) == key) {
            putWordAt(cut, entry + 12, size - count);
        } else if (28 + static_cast<size_t>(wordAt(file, entry + 8)) > start) {
            putWordAt(cut, entry + 8, wordAt(file, entry + 8) - count);
        }
    }
    const auto from = cut.begin() + static_cast<long>(start + at);
    cut.erase(from, from + count);
    return cut;
}

// The data file with the block of `key`, a block that is one record, cut to
// its first `size` bytes as a shorter record (its size word follows too).
inline Bytes withRecordBlockCut(const Bytes& file, uint32_t key, uint32_t size) {
    const uint32_t stored = static_cast<uint32_t>(blockOf(file, key).size());
    if (stored <= size) {
        return file;
    }
    Bytes cut = withBlockBytesCut(file, key, size, stored - size);
    putWordAt(cut, blockStart(cut, key), size);
    return cut;
}

// Points every data path and the configuration file into a fresh
// directory, and records the log.
class UserDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path.empty());
        paths = {{&g_szCfgFile, "gwconfig.ini"},   {&g_szCnsFile, "gwcnsext.dat"}, {&g_szCnsBackup, "gwcnsext.bak"},
                 {&g_szExtFile, "gwdvcext.dat"},   {&g_szExtBackup, "gwdvcext.bak"}, {&g_szRmtFile, "gwrmtext.dat"},
                 {&g_szRmtBackup, "gwrmtext.bak"}, {&g_szUsrFile, "gwusrext.dat"}, {&g_szUsrBackup, "gwusrext.bak"}};
        for (auto& path : paths) {
            setPath(*path.first, dir.file(path.second).c_str());
        }
        AppLog::instance()->addAppLogger(&sink);
    }
    void TearDown() override {
        AppLog::instance()->removeAppLogger(&sink);
        for (auto& path : paths) {
            setPath(*path.first, "");
        }
    }

    // A server with a facade, its user data loaded from the test directory
    // (the template path points into it too).
    std::unique_ptr<TestServer> startServer(bool withFacade = true, bool hibernation = false) {
        auto server = std::make_unique<TestServer>();
        server->hibernation = hibernation;
        if (withFacade) {
            server->attachFacade();
        }
        server->GetUserData().SetTemplatePath(templatePath());
        EXPECT_EQ(server->InitializeUserData(), 1);
        return server;
    }
    FakeFacade* facadeOf(TestServer& server) { return static_cast<FakeFacade*>(server.GetSnmp()); }

    std::string templatePath() const { return dir.file("gwusrtpl.dat"); }
    void writeConfig(const std::string& text) { writeText(g_szCfgFile, text); }

    bool logged(APPLOG_SEVERITY severity, const std::string& text) {
        for (const logtest::Record& record : sink.taken()) {
            if (record.severity == severity && record.text == text) {
                return true;
            }
        }
        return false;
    }
    // Among the records from the from-th on (sink.count() before a step).
    bool loggedContaining(APPLOG_SEVERITY severity, const std::string& part, size_t from = 0) {
        const std::vector<logtest::Record> records = sink.taken();
        for (size_t i = from; i < records.size(); ++i) {
            if (records[i].severity == severity && records[i].text.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    logtest::TempDir dir;
    logtest::RecordingSink sink;
    std::vector<std::pair<char (*)[GW_PATH_SIZE], std::string>> paths;
};

}  // namespace userdata
