// Shared pieces of the console tests: a server with fixed settings and its
// console file in a temporary directory, a facade that records every trap
// it is handed (with the time it was handed; a test may hold its sends at a
// gate, and let a few through), a device list stand-in, and little-endian byte builders for
// console file fixtures.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "engine/consoles/Consoles.h"
#include "engine/server/EngineGlobals.h"
#include "engine/server/ServerEx.h"
#include "foundation/BinaryFile.h"
#include "support/LogTestSupport.h"

namespace consoletest {

using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;

// One trap as the facade was handed it, copied out of the record.
struct SentTrap {
    Clock::time_point at;
    std::string engine;
    int32_t version;
    std::string peer;
    uint32_t port;
    std::string community;
    std::vector<uint32_t> trapOid;
    std::string agent;
    int type;
    int specific;
    struct Var {
        std::vector<uint32_t> oid;
        uint32_t type;
        Bytes value;
    };
    std::vector<Var> vars;
};

class RecordingFacade : public AgentFacade {
public:
    void Initialize() override {}
    void Destroy() override {}
    uint32_t GetIp() override { return 0x0100007F; }
    int SendTrap(SnmpTrapData* data) override {
        SentTrap sent;
        sent.at = Clock::now();
        sent.engine = data->engine != nullptr ? data->engine : "";
        sent.version = data->version;
        sent.peer = data->peername != nullptr ? data->peername : "";
        sent.port = data->remote_port;
        sent.community = data->community != nullptr ? reinterpret_cast<const char*>(data->community) : "";
        sent.trapOid.assign(data->trapoid, data->trapoid + data->ntrapoid_len);
        sent.agent = data->agent != nullptr ? data->agent : "";
        sent.type = data->type;
        sent.specific = data->specific;
        for (int i = 0; i < data->nVarCount; ++i) {
            const SnmpTrapVarData& var = data->pVarData[i];
            const size_t bytes = var.type == 6 ? var.val_length * 4u : var.val_length;
            sent.vars.push_back({std::vector<uint32_t>(var.varoid, var.varoid + var.nvaroid_length), var.type,
                                 Bytes(var.value, var.value + bytes)});
        }
        std::unique_lock<std::mutex> guard(mutex);
        ++entered;
        changed.notify_all();
        changed.wait(guard, [this] { return !closed || passes > 0; });
        if (closed) {
            --passes;
        }
        traps.push_back(sent);
        changed.notify_all();
        return 0;
    }
    int SnmpRegisterDevice() override { return -1; }
    void SnmpDeleteDevice(unsigned int) override {}
    int SnmpRegisterDeviceData(int, int, int, int, int, int, int) override { return -1; }
    int SnmpAddAlarm(unsigned int) override { return -1; }
    void SnmpDeleteAlarm(unsigned int, unsigned int) override {}
    int SnmpRegisterSnmpIpData(int) override { return -1; }
    int SnmpRegisterRemoteAgentData() override { return -1; }
    void SnmpDeleteRemote(unsigned int) override {}
    int SnmpChangeCommunity(const char*, unsigned int) override { return 0; }
    long SnmpGetSysUpTime() override { return 0; }

    std::vector<SentTrap> sent() {
        std::lock_guard<std::mutex> guard(mutex);
        return traps;
    }
    // Waits until at least n traps were sent; false after timeoutMs.
    bool waitForSent(size_t n, int timeoutMs) {
        std::unique_lock<std::mutex> guard(mutex);
        return changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return traps.size() >= n; });
    }
    // While the gate is closed, SendTrap waits inside (counted as entered).
    void closeGate() {
        std::lock_guard<std::mutex> guard(mutex);
        closed = true;
    }
    void openGate() {
        std::lock_guard<std::mutex> guard(mutex);
        closed = false;
        passes = 0;
        changed.notify_all();
    }
    // Lets n more sends through the closed gate; the next one waits.
    void letThrough(size_t n) {
        std::lock_guard<std::mutex> guard(mutex);
        passes += n;
        changed.notify_all();
    }
    // Waits until at least n sends have entered SendTrap.
    bool waitForEntered(size_t n, int timeoutMs) {
        std::unique_lock<std::mutex> guard(mutex);
        return changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return entered >= n; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<SentTrap> traps;
    size_t entered = 0;
    bool closed = false;
    size_t passes = 0;  // sends still let through the closed gate
};

// The device list as the consoles see it: a count and a key per index.
class FixedDevices : public ConsoleDeviceSource {
public:
    explicit FixedDevices(std::vector<uint32_t> keys) : keys(std::move(keys)) {}
    uint32_t GetConsoleDeviceCount() override { return static_cast<uint32_t>(keys.size()); }
    std::vector<uint32_t> GetConsoleDeviceKeys() override { return keys; }
    std::vector<uint32_t> keys;
};

// A server with the settings the consoles read (trap port 3665, SNMP
// version, community "public", host "enginehost") and a recording facade.
class TestServer : public CServerEx {
public:
    explicit TestServer(uint32_t snmpVersion = 1, uint32_t trapPort = 3665) : CServerEx("CServer#") {
        m_uSnmpVersion = snmpVersion;
        m_uTrapPort = trapPort;
        SetCommunity("public", 6);
        strncpy(m_szHostName, "enginehost", sizeof(m_szHostName) - 1);
        facade = new RecordingFacade();
        SetSnmp(facade);
    }
    RecordingFacade* facade;
};

// Points the console file and its backup into a temporary directory for
// the scope of the object.
class ConsoleFiles {
public:
    ConsoleFiles() {
        setPath(g_szCnsFile, dir.file("gwcnsext.dat").c_str());
        setPath(g_szCnsBackup, dir.file("gwcnsext.bak").c_str());
    }
    ~ConsoleFiles() {
        setPath(g_szCnsFile, "");
        setPath(g_szCnsBackup, "");
    }
    std::string file() const { return g_szCnsFile; }
    logtest::TempDir dir;
};

inline uint32_t ip(int a, int b, int c, int d) {
    return static_cast<uint32_t>(a) | static_cast<uint32_t>(b) << 8 | static_cast<uint32_t>(c) << 16 |
           static_cast<uint32_t>(d) << 24;
}

// ------------------------------------------------------------ file bytes

class ByteWriter {
public:
    ByteWriter& w(uint32_t word) {
        for (int shift = 0; shift < 32; shift += 8) {
            bytes.push_back(static_cast<unsigned char>((word >> shift) & 0xFFu));
        }
        return *this;
    }
    ByteWriter& words(std::initializer_list<uint32_t> list) {
        for (uint32_t word : list) {
            w(word);
        }
        return *this;
    }
    ByteWriter& text(const char* chars, size_t field) {
        const size_t length = strlen(chars);
        bytes.insert(bytes.end(), chars, chars + length);
        bytes.insert(bytes.end(), field - length, 0);
        return *this;
    }
    ByteWriter& raw(const Bytes& more) {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return *this;
    }
    Bytes bytes;
};

inline uint32_t wordAt(const Bytes& bytes, size_t offset) {
    uint32_t word = 0;
    for (int i = 3; i >= 0; --i) {
        word = word << 8 | bytes.at(offset + i);
    }
    return word;
}

inline void putWord(Bytes& bytes, size_t offset, uint32_t word) {
    for (int i = 0; i < 4; ++i) {
        bytes.at(offset + i) = static_cast<unsigned char>(word >> (8 * i));
    }
}

inline void writeBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios_base::binary | std::ios_base::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes readBytes(const std::string& path) {
    std::ifstream in(path, std::ios_base::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A data file of the console kind holding the given blocks, in order.
inline Bytes consoleFile(uint32_t version, const std::vector<std::pair<uint32_t, Bytes>>& blocks) {
    ByteWriter file;
    const uint32_t n = static_cast<uint32_t>(blocks.size());
    file.words({28, DATA_FILE_KEY_CONSOLE, 28, 16 * n, n, version, 0});
    uint32_t offset = 16 * n;
    for (const auto& block : blocks) {
        file.words({16, block.first, offset, static_cast<uint32_t>(block.second.size())});
        offset += static_cast<uint32_t>(block.second.size());
    }
    for (const auto& block : blocks) {
        file.raw(block.second);
    }
    return file.bytes;
}

// A console block: header {headerSize, 0xA7000000, headerSize, records},
// count, header padding, then the records as given.
inline Bytes consoleBlock(const std::vector<Bytes>& records, uint32_t headerSize = 20) {
    size_t total = 0;
    for (const Bytes& record : records) {
        total += record.size();
    }
    ByteWriter block;
    block.words({headerSize, CONSOLE_TABLE_KEY, headerSize, static_cast<uint32_t>(total),
                 static_cast<uint32_t>(records.size())});
    block.bytes.resize(headerSize, 0);
    for (const Bytes& record : records) {
        block.raw(record);
    }
    return block.bytes;
}

inline Bytes emptyStringBlock() { return ByteWriter().words({20, 0x06000000, 20, 0, 0}).bytes; }

}  // namespace consoletest
