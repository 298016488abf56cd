#include "foundation/DeviceData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/BinaryFile.h"
#include "foundation/DataFileFixtures.h"

namespace {

using datafile::Bytes;
using datafile::ByteWriter;
using datafile::CRecordTable;
using datafile::record;
using datafile::recordBlock;
using datafile::setWord;
using datafile::wordAt;

const uint32_t kDeviceKey = 0xA1000001u;
const uint32_t kVersion = 0x0D000030u;

// The events sub-block of one device: two 104-byte event records under a
// header that carries the device key, 228 bytes.
Bytes eventsBlock(uint32_t deviceKey, uint32_t first = 1) {
    return recordBlock(deviceKey, {record(104, 0x83000001u, {first}), record(104, 0x83000002u, {first + 1})});
}

// One device with a 228-byte events sub-block and six empty sub-blocks:
// 20 + 20 + 112 + 228 = 380 bytes, the sub-block headers at 40 + 16 * slot,
// the events at 152.
Bytes workedExample() {
    const uint32_t keys[7] = {0x81000000u, 0x82000000u, 0x83000000u, 0x84000000u,
                              0x85000000u, 0x86000000u, 0x87000000u};
    const uint32_t offsets[7] = {112, 96, 80, 292, 276, 260, 244};
    ByteWriter block;
    block.words({20, 0x09000000u, 20, 360, 1});
    block.words({20, kDeviceKey, 20, 112 + 228, 7});
    for (int slot = 0; slot < 7; ++slot) {
        block.words({16, keys[slot], offsets[slot], slot == 2 ? 228u : 0u});
    }
    block.raw(eventsBlock(kDeviceKey));
    return block.bytes;
}

// The bytes of block key in a data file's bytes (empty when absent).
Bytes blockInFile(const Bytes& file, uint32_t key) {
    const uint32_t count = wordAt(file, 16);
    for (uint32_t i = 0; i < count; ++i) {
        const size_t entry = 28 + 16 * static_cast<size_t>(i);
        if (wordAt(file, entry + 4) == key) {
            const size_t start = 28 + wordAt(file, entry + 8);
            return Bytes(file.begin() + static_cast<long>(start),
                         file.begin() + static_cast<long>(start + wordAt(file, entry + 12)));
        }
    }
    return Bytes();
}

class DeviceDataTest : public datafile::DataFileTest {
protected:
    // Writes a device data file of the device block (when packed) and one
    // attached-device block, as the device list does.
    std::string save(CDeviceData& data, const std::string& name = "gwdvcext.dat") {
        const std::string path = dir.file(name);
        CRecordTable attached;
        EXPECT_TRUE(attached.MakeEmpty(0xA1000000u));
        CBinaryFile file;
        file.AddBlock(&data, DEVICE_DATA_BLOCK_KEY);
        file.AddBlock(&attached, 0xA1000000u);
        EXPECT_TRUE(file.WriteSerializedFile(path.c_str(), DATA_FILE_KEY_DEVICE, kVersion));
        return path;
    }

    // A device data file whose device block is block, written by hand.
    std::string fileWithDeviceBlock(const Bytes& block, const std::string& name = "hand.dat") {
        ByteWriter file;
        file.words({28, DATA_FILE_KEY_DEVICE, 28, 16, 1, kVersion, 0});
        file.words({16, DEVICE_DATA_BLOCK_KEY, 16, static_cast<uint32_t>(block.size())});
        file.raw(block);
        return fileWith(file.bytes, name);
    }

    struct Located {
        BINARY_FILE_LOCATE result;
        DeviceSubBlockLocation where;
        Bytes bytes;  // read from where the archive was left
    };
    static Located locate(const std::string& path, uint32_t deviceKey, uint32_t subBlockKey) {
        Located located{BINARY_FILE_READ_FAILED, {}, {}};
        std::fstream file(path, std::ios_base::in | std::ios_base::binary);
        CDataArchive archive(file, CDataArchive::load);
        located.result = CDeviceData::LocateSubBlock(archive, file, path.c_str(), deviceKey, subBlockKey,
                                                     &located.where);
        if (located.result == BINARY_FILE_BLOCK_FOUND) {
            located.bytes.resize(located.where.dwSize);
            archive.ReadBytes(located.bytes.data(), located.where.dwSize);
        }
        return located;
    }
};

// ------------------------------------------------------------ layout

TEST_F(DeviceDataTest, WorkedExampleIsBuiltByteForByte) {
    CRecordTable events;
    ASSERT_TRUE(events.SetBlock(eventsBlock(kDeviceKey)));
    CDeviceData data;
    DeviceBlock device{};
    ASSERT_EQ(kDeviceKey, data.AddBlock(&device, kDeviceKey, TRUE));
    ASSERT_TRUE(data.CreateEvtBlock(&events, &device));
    ASSERT_TRUE(data.CreateFileBlock(DEVICE_DATA_BLOCK_KEY));

    EXPECT_EQ(workedExample(), datafile::blockBytes(data));
    // The file holds the same bytes, written through the events table.
    const Bytes file = datafile::readFile(save(data));
    EXPECT_EQ(workedExample(), blockInFile(file, DEVICE_DATA_BLOCK_KEY));
    EXPECT_TRUE(loggedAt(APPLOG_ERROR).empty());
    EXPECT_TRUE(loggedAt(APPLOG_WARNING).empty());
}

TEST_F(DeviceDataTest, WorkedExampleIsReadBackAndItsEventsLocated) {
    const std::string path = fileWithDeviceBlock(workedExample());

    CDeviceData data;
    ASSERT_TRUE(data.ReadFileBlock(path.c_str(), DEVICE_DATA_BLOCK_KEY));
    EXPECT_EQ(workedExample(), datafile::blockBytes(data));
    EXPECT_EQ(kVersion, data.GetVersion());

    const Located events = locate(path, kDeviceKey, DEVICE_SUB_KEY_EVENTS);
    ASSERT_EQ(BINARY_FILE_BLOCK_FOUND, events.result);
    EXPECT_EQ(28 + 16 + 152, events.where.offset);
    EXPECT_EQ(228u, events.where.dwSize);
    EXPECT_EQ(kVersion, events.where.dwVersion);
    EXPECT_EQ(DATA_FILE_KEY_DEVICE, events.where.dwMasterKey);
    EXPECT_EQ(eventsBlock(kDeviceKey), events.bytes);

    // An empty sub-block, an unknown device and a file without the device
    // block all count as missing, quietly: the reader reports it.
    CRecordTable attached;
    ASSERT_TRUE(attached.MakeEmpty(0xA1000000u));
    CBinaryFile noDevices;
    noDevices.AddBlock(&attached, 0xA1000000u);
    const std::string without = dir.file("without.dat");
    ASSERT_TRUE(noDevices.WriteSerializedFile(without.c_str(), DATA_FILE_KEY_DEVICE, kVersion));
    EXPECT_EQ(BINARY_FILE_BLOCK_MISSING, locate(path, kDeviceKey, DEVICE_SUB_KEY_LOADS).result);
    EXPECT_EQ(BINARY_FILE_BLOCK_MISSING, locate(path, kDeviceKey + 1, DEVICE_SUB_KEY_EVENTS).result);
    EXPECT_EQ(BINARY_FILE_BLOCK_MISSING, locate(without, kDeviceKey, DEVICE_SUB_KEY_EVENTS).result);
    EXPECT_TRUE(loggedAt(APPLOG_ERROR).empty());
}

TEST_F(DeviceDataTest, DevicesRoundTripThroughTheFile) {
    // Three devices: events of different sizes, a table without a block and
    // a device with nothing attached.
    CRecordTable first;
    ASSERT_TRUE(first.SetBlock(eventsBlock(0xA1000001u, 10)));
    CRecordTable second;
    ASSERT_TRUE(second.SetBlock(recordBlock(0xA1000004u, {record(104, 0x83000001u, {7})})));
    CRecordTable unpacked;
    CDeviceData data;
    data.SetKeyBase(DEVICE_DATA_BLOCK_KEY);
    DeviceBlock devices[4] = {};
    ASSERT_EQ(0xA1000001u, data.AddBlock(&devices[0], 0xA1000001u, TRUE));
    ASSERT_EQ(0xA1000004u, data.AddBlock(&devices[1], 0xA1000004u, TRUE));
    ASSERT_EQ(0xA1000002u, data.AddBlock(&devices[2], 0xA1000002u, TRUE));
    ASSERT_EQ(DEVICE_DATA_BLOCK_KEY + 1, data.AddBlock(&devices[3], DATA_KEY_NEXT, TRUE));
    ASSERT_TRUE(data.CreateEvtBlock(&first, &devices[0]));
    ASSERT_TRUE(data.CreateEvtBlock(&second, &devices[1]));
    ASSERT_TRUE(data.CreateEvtBlock(&unpacked, &devices[2]));
    ASSERT_TRUE(data.CreateFileBlock(DEVICE_DATA_BLOCK_KEY));
    EXPECT_EQ(20u + (132 + 228) + (132 + 124) + 132 + 132, data.GetFileBlockSize());
    const Bytes packed = datafile::blockBytes(data);
    std::string reason;
    EXPECT_TRUE(CDeviceData::ValidateDeviceBlock(packed.data(), static_cast<uint32_t>(packed.size()), &reason))
        << reason;

    const std::string path = save(data);
    EXPECT_EQ(packed, blockInFile(datafile::readFile(path), DEVICE_DATA_BLOCK_KEY));
    CDeviceData reread;
    ASSERT_TRUE(reread.ReadFileBlock(path.c_str(), DEVICE_DATA_BLOCK_KEY));
    EXPECT_EQ(packed, datafile::blockBytes(reread));

    EXPECT_EQ(datafile::blockBytes(first), locate(path, 0xA1000001u, DEVICE_SUB_KEY_EVENTS).bytes);
    EXPECT_EQ(datafile::blockBytes(second), locate(path, 0xA1000004u, DEVICE_SUB_KEY_EVENTS).bytes);
    EXPECT_EQ(BINARY_FILE_BLOCK_MISSING, locate(path, 0xA1000002u, DEVICE_SUB_KEY_EVENTS).result);
    EXPECT_EQ(BINARY_FILE_BLOCK_MISSING, locate(path, DEVICE_DATA_BLOCK_KEY + 1, DEVICE_SUB_KEY_EVENTS).result);

    // A block that was read writes itself back unchanged.
    EXPECT_EQ(packed, blockInFile(datafile::readFile(save(reread, "again.dat")), DEVICE_DATA_BLOCK_KEY));
}

TEST_F(DeviceDataTest, NoDevicesMakeNoBlock) {
    CDeviceData data;
    EXPECT_FALSE(data.CreateFileBlock(DEVICE_DATA_BLOCK_KEY));
    EXPECT_FALSE(data.IsFileBlockActive());
    // The file is written without it.
    const Bytes file = datafile::readFile(save(data));
    EXPECT_EQ(1u, wordAt(file, 16));
    EXPECT_TRUE(blockInFile(file, DEVICE_DATA_BLOCK_KEY).empty());
}

// ------------------------------------------------------------ owners

// The events table grows (its block gets longer, and may move) after the
// device block was set up: the save takes the block and size the table
// holds then.
TEST_F(DeviceDataTest, ASaveTakesTheEventsTheTableHoldsAtPackingTime) {
    CRecordTable events;
    ASSERT_TRUE(events.SetBlock(recordBlock(kDeviceKey, {record(104, 0x83000001u, {1})})));
    CDeviceData data;
    DeviceBlock device{};
    ASSERT_EQ(kDeviceKey, data.AddBlock(&device, kDeviceKey, TRUE));
    ASSERT_TRUE(data.CreateEvtBlock(&events, &device));

    Bytes added = record(104, 0, {2});
    ASSERT_EQ(0x83000002u, events.Add(reinterpret_cast<DataHeader*>(added.data()), 0x83000002u, nullptr));
    ASSERT_EQ(eventsBlock(kDeviceKey), datafile::blockBytes(events));

    ASSERT_TRUE(data.CreateFileBlock(DEVICE_DATA_BLOCK_KEY));
    EXPECT_EQ(workedExample(), datafile::blockBytes(data));
    EXPECT_EQ(workedExample(), blockInFile(datafile::readFile(save(data)), DEVICE_DATA_BLOCK_KEY));
}

// A table that changes between packing and writing would make the file
// disagree with its own headers; the packed copy is written instead.
TEST_F(DeviceDataTest, AChangeAfterPackingKeepsTheFileConsistent) {
    CRecordTable events;
    ASSERT_TRUE(events.SetBlock(eventsBlock(kDeviceKey)));
    CDeviceData data;
    DeviceBlock device{};
    ASSERT_EQ(kDeviceKey, data.AddBlock(&device, kDeviceKey, TRUE));
    ASSERT_TRUE(data.CreateEvtBlock(&events, &device));
    ASSERT_TRUE(data.CreateFileBlock(DEVICE_DATA_BLOCK_KEY));

    Bytes added = record(104, 0, {3});
    ASSERT_NE(0u, events.Add(reinterpret_cast<DataHeader*>(added.data()), 0x83000003u, nullptr));
    const std::string path = save(data);
    EXPECT_EQ(workedExample(), blockInFile(datafile::readFile(path), DEVICE_DATA_BLOCK_KEY));
    CDeviceData reread;
    EXPECT_TRUE(reread.ReadFileBlock(path.c_str(), DEVICE_DATA_BLOCK_KEY));
    ASSERT_EQ(1u, loggedAt(APPLOG_WARNING).size());
    EXPECT_NE(std::string::npos, loggedAt(APPLOG_WARNING)[0].find("[CDeviceData::Serialize]"));
}

TEST_F(DeviceDataTest, AnInvalidEventsBlockIsStoredEmpty) {
    Bytes broken = eventsBlock(kDeviceKey);
    setWord(broken, 16, 5);  // five records announced, two held
    CRecordTable events;
    ASSERT_TRUE(events.SetBlock(broken));
    CDeviceData data;
    DeviceBlock device{};
    ASSERT_EQ(kDeviceKey, data.AddBlock(&device, kDeviceKey, TRUE));
    ASSERT_TRUE(data.CreateEvtBlock(&events, &device));
    ASSERT_TRUE(data.CreateFileBlock(DEVICE_DATA_BLOCK_KEY));

    EXPECT_EQ(152u, data.GetFileBlockSize());
    EXPECT_EQ(112u, wordAt(datafile::blockBytes(data), 32));
    const std::vector<std::string> errors = loggedAt(APPLOG_ERROR);
    ASSERT_EQ(1u, errors.size());
    EXPECT_NE(std::string::npos, errors[0].find("[CDeviceData::CreateFileBlock]"));
    // The file stays readable, and the events table keeps its bytes.
    const std::string path = save(data);
    CDeviceData reread;
    EXPECT_TRUE(reread.ReadFileBlock(path.c_str(), DEVICE_DATA_BLOCK_KEY));
    EXPECT_EQ(broken, datafile::blockBytes(events));
}

// ------------------------------------------------------------ ownership

TEST_F(DeviceDataTest, RemovalFreesOnlyWhatTheTableOwns) {
    CRecordTable events;
    ASSERT_TRUE(events.SetBlock(eventsBlock(kDeviceKey)));
    DeviceBlock external{};
    DeviceBlock* owned = new DeviceBlock{};
    {
        CDeviceData data;
        ASSERT_EQ(kDeviceKey, data.AddBlock(&external, kDeviceKey, TRUE));
        ASSERT_EQ(kDeviceKey + 1, data.AddBlock(owned, kDeviceKey + 1, FALSE));
        ASSERT_TRUE(data.CreateEvtBlock(&events, &external));
        ASSERT_TRUE(data.CreateEvtBlock(&events, owned));
        ASSERT_NE(nullptr, external.pDevEntry);
        EXPECT_EQ(kDeviceKey, external.pDevEntry->header.dwKey);
        ASSERT_TRUE(data.CreateFileBlock(DEVICE_DATA_BLOCK_KEY));
        ASSERT_TRUE(data.Remove(kDeviceKey));
        // Only the entry header of an external device goes.
        EXPECT_EQ(nullptr, external.pDevEntry);
        EXPECT_EQ(&events, external.data[DEVICE_SUB_EVENTS].pdh);
        // The other device, not external, is deleted by the destructor.
    }
    // The events table still owns a whole block (the sanitizer build checks
    // that nothing freed it).
    EXPECT_EQ(eventsBlock(kDeviceKey), datafile::blockBytes(events));

    // A device block can serve the next save.
    CDeviceData next;
    EXPECT_EQ(kDeviceKey, next.AddBlock(&external, kDeviceKey, TRUE));
    EXPECT_TRUE(next.CreateFileBlock(DEVICE_DATA_BLOCK_KEY));
    EXPECT_EQ(workedExample(), datafile::blockBytes(next));
}

TEST_F(DeviceDataTest, AddBlockRefusesWhatItCannotHold) {
    CDeviceData data;
    DeviceBlock first{};
    DeviceBlock second{};
    ASSERT_EQ(kDeviceKey, data.AddBlock(&first, kDeviceKey, TRUE));
    EXPECT_EQ(0u, data.AddBlock(nullptr, kDeviceKey + 1, TRUE));
    EXPECT_EQ(0u, data.AddBlock(&first, kDeviceKey + 1, TRUE));  // already held
    EXPECT_EQ(0u, data.AddBlock(&second, kDeviceKey, TRUE));     // key held
    EXPECT_EQ(nullptr, second.pDevEntry);
    Bytes plain = record(20, 0);
    EXPECT_EQ(0u, data.Add(reinterpret_cast<DataHeader*>(plain.data()), kDeviceKey + 2, nullptr));
    EXPECT_EQ(1, data.GetCount());
    // One message each; the held key also by the base.
    EXPECT_EQ(5u, loggedAt(APPLOG_ERROR).size());

    // The slots other than events stay empty in this system.
    CRecordTable table;
    ASSERT_TRUE(table.SetBlock(eventsBlock(kDeviceKey)));
    using Attach = BOOL (CDeviceData::*)(CDataHeader*, DeviceBlock*);
    for (Attach attach : {&CDeviceData::CreateCmdBlock, &CDeviceData::CreateCtlBlock, &CDeviceData::CreateLodBlock,
                          &CDeviceData::CreateVarBlock, &CDeviceData::CreateSchedBlock,
                          &CDeviceData::CreateLodGrpBlock}) {
        EXPECT_TRUE((data.*attach)(&table, &first));
    }
    EXPECT_FALSE(data.CreateEvtBlock(&table, nullptr));
    ASSERT_TRUE(data.CreateFileBlock(DEVICE_DATA_BLOCK_KEY));
    EXPECT_EQ(152u, data.GetFileBlockSize());

    // Adding a device drops the packed block, which no longer describes
    // the list.
    ASSERT_EQ(kDeviceKey + 1, data.AddBlock(&second, kDeviceKey + 1, TRUE));
    EXPECT_FALSE(data.IsFileBlockActive());
}

// ------------------------------------------------------------ corrupt blocks

struct Corruption {
    const char* name;
    std::function<void(Bytes&)> apply;
};

// Word offsets in the worked example: block header 0..19, entry 20..39
// (count at 36), sub-block header of slot s at 40 + 16 s (size, key,
// offset, total), events at 152 (count at 168, records at 172 and 276).
const Corruption kCorruptions[] = {
    {"device count above the entries", [](Bytes& b) { setWord(b, 16, 2); }},
    {"entry shorter than its count word", [](Bytes& b) { setWord(b, 20, 16); }},
    {"entry runs past the block", [](Bytes& b) { setWord(b, 32, 400); }},
    {"entry announces more sub-blocks than fit", [](Bytes& b) { setWord(b, 36, 100); }},
    {"entry announces a huge sub-block count", [](Bytes& b) { setWord(b, 36, 0xFFFFFFFFu); }},
    {"sub-blocks do not fill the entry", [](Bytes& b) { setWord(b, 36, 0); }},
    {"sub-block header of 12 bytes", [](Bytes& b) { setWord(b, 40, 12); }},
    {"events start inside the headers", [](Bytes& b) { setWord(b, 40 + 32 + 8, 16); }},
    {"events offset wraps around", [](Bytes& b) { setWord(b, 40 + 32 + 8, 0xFFFFFFF0u); }},
    {"events offset not aligned", [](Bytes& b) { setWord(b, 40 + 32 + 8, 82); }},
    {"events size past the entry", [](Bytes& b) { setWord(b, 40 + 32 + 12, 0xFFFFFFFCu); }},
    {"events size shorter than its block", [](Bytes& b) { setWord(b, 40 + 32 + 12, 124); }},
    {"two slots with the events key", [](Bytes& b) { setWord(b, 40 + 48 + 4, 0x83000000u); }},
    {"commands overlap the events", [](Bytes& b) { setWord(b, 40 + 12, 20); }},
    // Both slots name the events bytes and 228 unused bytes follow: the
    // sizes add up, only the overlap is wrong.
    {"commands share the events' bytes",
     [](Bytes& b) {
         b.insert(b.end(), 228, 0);
         setWord(b, 12, 360 + 228);
         setWord(b, 32, 340 + 228);
         setWord(b, 40 + 12, 228);
     }},
    {"events record count wrong", [](Bytes& b) { setWord(b, 168, 3); }},
    {"events record of size 0", [](Bytes& b) { setWord(b, 172, 0); }},
    {"events record runs past its block", [](Bytes& b) { setWord(b, 276 + 12, 8); }},
};

TEST_F(DeviceDataTest, CorruptBlocksFailCleanly) {
    const std::string goodPath = fileWithDeviceBlock(workedExample(), "good.dat");
    for (const Corruption& corruption : kCorruptions) {
        SCOPED_TRACE(corruption.name);
        Bytes block = workedExample();
        corruption.apply(block);

        // Checked in memory of exactly the block's size, so that the
        // sanitizer build catches any read outside it.
        std::unique_ptr<unsigned char[]> exact(new unsigned char[block.size()]);
        std::memcpy(exact.get(), block.data(), block.size());
        const uint32_t size = static_cast<uint32_t>(block.size());
        std::string reason;
        EXPECT_FALSE(CDeviceData::ValidateDeviceBlock(exact.get(), size, &reason));
        EXPECT_FALSE(reason.empty());
        uint32_t offset = 0;
        uint32_t length = 0;
        CDeviceData::FindSubBlock(exact.get(), size, kDeviceKey, DEVICE_SUB_KEY_EVENTS, &offset, &length);

        // Reading counts the block as missing; the table keeps what it held.
        const std::string path = fileWithDeviceBlock(block);
        CDeviceData data;
        ASSERT_TRUE(data.ReadFileBlock(goodPath.c_str(), DEVICE_DATA_BLOCK_KEY));
        forgetLogged();
        EXPECT_FALSE(data.ReadFileBlock(path.c_str(), DEVICE_DATA_BLOCK_KEY));
        EXPECT_EQ(workedExample(), datafile::blockBytes(data));
        std::vector<std::string> errors = loggedAt(APPLOG_ERROR);
        ASSERT_EQ(1u, errors.size());
        EXPECT_NE(std::string::npos, errors[0].find("ReadFileBlock]")) << errors[0];

        forgetLogged();
        EXPECT_EQ(BINARY_FILE_CORRUPT, locate(path, kDeviceKey, DEVICE_SUB_KEY_EVENTS).result);
        errors = loggedAt(APPLOG_ERROR);
        ASSERT_EQ(1u, errors.size());
        EXPECT_NE(std::string::npos, errors[0].find("[CDeviceData::LocateSubBlock]")) << errors[0];
    }
}

TEST_F(DeviceDataTest, TwoDevicesWithOneKeyAreRefused) {
    CDeviceData data;
    DeviceBlock devices[2] = {};
    ASSERT_EQ(kDeviceKey, data.AddBlock(&devices[0], kDeviceKey, TRUE));
    ASSERT_EQ(kDeviceKey + 1, data.AddBlock(&devices[1], kDeviceKey + 1, TRUE));
    ASSERT_TRUE(data.CreateFileBlock(DEVICE_DATA_BLOCK_KEY));
    Bytes block = datafile::blockBytes(data);
    setWord(block, 20 + 132 + 4, kDeviceKey);
    std::string reason;
    EXPECT_FALSE(CDeviceData::ValidateDeviceBlock(block.data(), static_cast<uint32_t>(block.size()), &reason));
    EXPECT_NE(std::string::npos, reason.find("twice")) << reason;
}

TEST_F(DeviceDataTest, ABlockCutOffByTheFileEndIsRefused) {
    const Bytes block = workedExample();
    ByteWriter file;
    file.words({28, DATA_FILE_KEY_DEVICE, 28, 16, 1, kVersion, 0});
    file.words({16, DEVICE_DATA_BLOCK_KEY, 16, static_cast<uint32_t>(block.size())});
    file.raw(block.data(), block.size() - 40);
    const std::string path = fileWith(file.bytes);

    CDeviceData data;
    EXPECT_FALSE(data.ReadFileBlock(path.c_str(), DEVICE_DATA_BLOCK_KEY));
    EXPECT_FALSE(data.IsFileBlockActive());
    EXPECT_EQ(BINARY_FILE_CORRUPT, locate(path, kDeviceKey, DEVICE_SUB_KEY_EVENTS).result);
    EXPECT_FALSE(loggedAt(APPLOG_ERROR).empty());
}

}  // namespace
