// Shared pieces of the data-file tests: byte builders for fixtures written
// by hand, file helpers, a plain table of records that moves its block
// generically, and a test base with a recording log sink and a directory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/DataArchive.h"
#include "foundation/DataHeader.h"
#include "support/LogTestSupport.h"

namespace datafile {

using Bytes = std::vector<unsigned char>;

// Appends little-endian words and raw bytes.
class ByteWriter {
public:
    // Pushes the four bytes low first, so w(0x24780203) appends 03 02 78 24.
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
    // Copies length bytes verbatim. The fixtures use it for parts that are not words.
    ByteWriter& raw(const void* data, size_t length) {
        const unsigned char* p = static_cast<const unsigned char*>(data);
        bytes.insert(bytes.end(), p, p + length);
        return *this;
    }
    ByteWriter& raw(const Bytes& more) { return raw(more.data(), more.size()); }
    ByteWriter& zeros(size_t count) {
        bytes.insert(bytes.end(), count, 0);
        return *this;
    }
    Bytes bytes;
};

// Reads the little-endian word at offset. bytes must hold at least offset + 4 bytes.
inline uint32_t wordAt(const Bytes& bytes, size_t offset) {
    return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<uint32_t>(bytes[offset + 2]) << 16 | static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

// Overwrites an existing word in place, for patching a fixture after it is built. The vector must
// already hold offset + 4 bytes.
inline void setWord(Bytes& bytes, size_t offset, uint32_t word) {
    for (int i = 0; i < 4; ++i) {
        bytes[offset + i] = static_cast<unsigned char>((word >> (8 * i)) & 0xFFu);
    }
}

inline void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios_base::binary | std::ios_base::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios_base::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// With no file block the result is empty, so tests can compare an unpacked table against Bytes().
inline Bytes blockBytes(const CDataHeader& table) {
    if (table.GetFileBlock() == nullptr) {
        return Bytes();
    }
    return Bytes(table.GetFileBlock(), table.GetFileBlock() + table.GetFileBlockSize());
}

// A fixed-size record of the test tables: header and payload words.
inline Bytes record(uint32_t size, uint32_t key, std::initializer_list<uint32_t> payload = {}) {
    ByteWriter writer;
    // The record header is four words: size, key and two zero words, 16 bytes in all. The payload
    // follows and zeros pad it out to size, so size must cover 16 bytes plus four per payload
    // word. For example, record(24, 7, {9}) gives the words 24, 7, 0, 0, 9 and then 4 zero bytes.
    writer.words({size, key, 0, 0});
    for (uint32_t word : payload) {
        writer.w(word);
    }
    writer.zeros(size - writer.bytes.size());
    return writer.bytes;
}

// A block of records with its 20-byte header.
inline Bytes recordBlock(uint32_t key, const std::vector<Bytes>& records) {
    size_t total = 0;
    for (const Bytes& one : records) {
        total += one.size();
    }
    ByteWriter writer;
    // The block header is five words: 20, key, 20, the total of the record bytes and the record
    // count. Two 24-byte records give 20, key, 20, 48, 2, followed by their 48 bytes.
    writer.words({20, key, 20, static_cast<uint32_t>(total), static_cast<uint32_t>(records.size())});
    for (const Bytes& one : records) {
        writer.raw(one);
    }
    return writer.bytes;
}

// A table of records as the engine's tables are built: packed after
// reading, its count kept by Add and Remove, its block moved record by
// record (header words, then the record's other bytes).
class CRecordTable : public CDataHeader {
public:
    // RemoveAll frees any records still in the list through OnRemove.
    ~CRecordTable() override { RemoveAll(); }

    uint32_t Add(DataHeader* record, uint32_t key, BOOL* replaced) override {
        BOOL wasReplaced = FALSE;
        const uint32_t result = CDataHeader::Add(record, key, &wasReplaced);
        DataTableHeader* header = GetTableHeader();
        // Only new entries raise the packed count. A replacement leaves it as is, and with no
        // block there is no header to update.
        if (result != 0 && header != nullptr && !wasReplaced) {
            ++header->dwCount;
        }
        if (replaced != nullptr) {
            *replaced = wasReplaced;
        }
        return result;
    }
    BOOL Remove(uint32_t key) override {
        // Whether the table is packed is sampled before the base Remove. The count goes down only
        // while it is above zero, so it cannot wrap.
        const bool packed = GetTableHeader() != nullptr;
        if (!CDataHeader::Remove(key)) {
            return FALSE;
        }
        if (packed && GetTableHeader()->dwCount > 0) {
            --GetTableHeader()->dwCount;
        }
        return TRUE;
    }
    using CDataHeader::Remove;
    int GetCount() override {
        // While records sit in the list, or no block exists, the base count is used. Otherwise the
        // packed header's dwCount is.
        if (!m_list.IsEmpty() || GetTableHeader() == nullptr) {
            return CDataHeader::GetCount();
        }
        return static_cast<int>(GetTableHeader()->dwCount);
    }
    BOOL CreateFileBlock(uint32_t blockKey) override {
        if (m_list.IsEmpty()) {
            return FALSE;
        }
        // Each record takes dwSize + dwTotalSize bytes. The block is 20 header bytes plus that
        // total, filled in list order.
        uint32_t total = 0;
        POSITION position = m_list.GetHeadPosition();
        while (position != nullptr) {
            const DataHeader* one = static_cast<const DataHeader*>(m_list.GetNext(position));
            total += one->dwSize + one->dwTotalSize;
        }
        unsigned char* block = AllocateFileBlock(20 + total);
        const DataTableHeader header = {{20, blockKey, 20, total}, m_list.GetCount()};
        std::memcpy(block, &header, sizeof(header));
        unsigned char* at = block + 20;
        position = m_list.GetHeadPosition();
        while (position != nullptr) {
            const DataHeader* one = static_cast<const DataHeader*>(m_list.GetNext(position));
            std::memcpy(at, one, one->dwSize + one->dwTotalSize);
            at += one->dwSize + one->dwTotalSize;
        }
        // The records now live in the block. Emptying the list frees them through OnRemove, so the
        // list and the block never both hold them.
        RemoveAll();
        return TRUE;
    }
    // Frees with free, matching the malloc in newListRecord.
    void OnRemove(POSITION position) override { std::free(m_list.GetAt(position)); }
    void Serialize(CDataArchive& archive) override {
        DataTableHeader* header = GetTableHeader();
        if (header == nullptr) {
            return;
        }
        if (archive.IsLoading()) {
            // Loading fills an existing block in place: the block header and count first, then
            // each record's 16-byte header and its remaining bytes.
            CDataHeader::Serialize(archive, &header->header);
            archive >> header->dwCount;
            uint32_t position = 20;
            for (uint32_t i = 0; i < header->dwCount && archive.IsValid(); ++i) {
                // Fewer than 16 bytes left means no further record header fits, so the loop ends.
                if (m_uFileBlockSize - position < 16) {
                    break;
                }
                DataHeader* one = reinterpret_cast<DataHeader*>(m_pyFileBlock + position);
                CDataHeader::Serialize(archive, one);
                const uint64_t rest = static_cast<uint64_t>(one->dwSize) + one->dwTotalSize;
                // The size is summed in 64 bits, so two large words cannot wrap. ReadBytes is
                // called only for a record of at least 16 bytes that fits in what remains of the
                // block.
                if (one->dwSize < 16 || rest > m_uFileBlockSize - position) {
                    break;
                }
                archive.ReadBytes(m_pyFileBlock + position + 16, static_cast<unsigned int>(rest - 16));
                position += static_cast<uint32_t>(rest);
            }
            return;
        }
        CDataHeader::Serialize(archive, &header->header);
        archive << header->dwCount;
        // Storing mirrors loading: for each record, the header goes through CDataHeader::Serialize
        // and the other dwSize - 16 + dwTotalSize bytes follow raw.
        for (DataHeader* one = GetFirstBlockRecord(); one != nullptr; one = GetNextBlockRecord(one)) {
            CDataHeader::Serialize(archive, one);
            archive.WriteBytes(reinterpret_cast<unsigned char*>(one) + 16, one->dwSize - 16 + one->dwTotalSize);
        }
    }

    // Test access to the table's own helpers.
    BOOL MakeEmpty(uint32_t blockKey) { return CreateEmptyFileBlock(blockKey); }
    // Installs hand-built bytes as the block, so tests can load or inspect fixtures the table did
    // not pack itself.
    BOOL SetBlock(const Bytes& bytes) {
        unsigned char* block = AllocateFileBlock(static_cast<uint32_t>(bytes.size()));
        if (block == nullptr) {
            return FALSE;
        }
        std::memcpy(block, bytes.data(), bytes.size());
        return TRUE;
    }
    // The packed count, or 0 when no block exists.
    uint32_t Count() const { return GetTableHeader() != nullptr ? GetTableHeader()->dwCount : 0; }
};

// A record allocated for list mode (the table frees it with free()).
inline DataHeader* newListRecord(uint32_t size, std::initializer_list<uint32_t> payload = {}) {
    const Bytes bytes = record(size, 0, payload);
    // Allocated with malloc, because OnRemove releases list records with free.
    DataHeader* one = static_cast<DataHeader*>(std::malloc(size));
    std::memcpy(one, bytes.data(), size);
    return one;
}

// A fresh directory and a sink on the process log, so that messages can be
// checked.
class DataFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(1, AppLog::instance()->addAppLogger(&sink));
        // Records already held, for example from a backlog, are skipped by logged().
        baseline = sink.count();
    }
    void TearDown() override { AppLog::instance()->removeAppLogger(&sink); }

    std::vector<logtest::Record> logged() {
        std::vector<logtest::Record> records = sink.taken();
        records.erase(records.begin(), records.begin() + static_cast<long>(baseline));
        return records;
    }
    // Moves the baseline up to the current count, so later checks see only messages logged after
    // this call.
    void forgetLogged() { baseline = sink.count(); }
    // Texts logged at exactly this severity since the test began (or since
    // forgetLogged).
    std::vector<std::string> loggedAt(APPLOG_SEVERITY severity) {
        std::vector<std::string> texts;
        for (const logtest::Record& one : logged()) {
            if (one.severity == severity) {
                texts.push_back(one.text);
            }
        }
        return texts;
    }
    // The name parameter lets one test keep several input files in the same directory.
    std::string fileWith(const Bytes& bytes, const std::string& name = "in.dat") {
        const std::string path = dir.file(name);
        writeFile(path, bytes);
        return path;
    }

    logtest::RecordingSink sink{APPLOG_TRACE};
    size_t baseline = 0;
    logtest::TempDir dir;
};

}  // namespace datafile
