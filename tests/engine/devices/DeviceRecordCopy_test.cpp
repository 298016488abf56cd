// The copy of a mirrored device that a failed SET request restores: what a
// manager wrote comes back as stored (texts under their old keys, the device
// file byte for byte, an unset name unset), what the engine keeps for itself
// stays as it is now, the device is found by its key, and a restore that
// cannot be made changes nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/devices/DeviceRecordCopy.h"
#include "engine/devices/RemoteDeviceFixture.h"

namespace {


const uint32_t kEvent1 = 0x30000 | 1;
const uint32_t kEvent2 = 0x30000 | 2;
const std::string kDeviceCell = "1.3.6.1.4.1.32473.10.2.2.1.";
const std::string kEventCell = "1.3.6.1.4.1.32473.10.2.3.2.1.";

class DeviceRecordCopyTest : public remotetest::OneMirroredDeviceTest {
protected:
    KeyedSetResult setText(uint32_t subKey, uint32_t column, const std::string& text, uint32_t d = 1) {
        return devices().SnmpSetDeviceData(d, subKey, column, KEYED_OCTET_STRING, text.data(),
                                           static_cast<uint32_t>(text.size()));
    }
    KeyedSetResult setNumber(uint32_t subKey, uint32_t column, int32_t value, uint32_t d = 1) {
        return devices().SnmpSetLongDeviceData(d, subKey, column, value);
    }
    // Every cell a manager writes, as a GET answers it.
    std::vector<std::string> answers(uint32_t d = 1) {
        std::vector<std::string> all;
        for (uint32_t column : {10u, 12u, 13u}) all.push_back(devices().SnmpGetStrDeviceData(d, 0, column));
        for (uint32_t event : {kEvent1, kEvent2}) {
            for (uint32_t column : {7u, 18u, 19u}) {
                all.push_back(std::to_string(devices().SnmpGetLongDeviceData(d, event, column)));
            }
            for (uint32_t column : {8u, 9u}) all.push_back(devices().SnmpGetStrDeviceData(d, event, column));
        }
        return all;
    }
    // The request's writes: every cell a manager writes, each saved.
    void writeEverything(uint32_t d = 1) {
        setText(0, 10, "Rack B", d);
        setText(0, 12, "Room 5", d);
        setText(0, 13, "South", d);
        setNumber(kEvent1, 7, 4, d);
        setNumber(kEvent2, 7, 8, d);
        setText(kEvent2, 8, "/opt/x.sh", d);
        setText(kEvent2, 9, "/opt/y.sh", d);
        setNumber(kEvent2, 18, 9, d);
        setNumber(kEvent2, 19, 45, d);
    }
    std::string temporaryName(const std::string& server) {
        return "Device " + std::to_string(entry->GetKey() & 0xFFFF) + "@" + server;
    }
};

TEST_F(DeviceRecordCopyTest, WhatAManagerWroteComesBackAsStoredByteForByte) {
    ASSERT_EQ(setText(0, 10, "Rack A"), KeyedSetResult::Done);
    ASSERT_EQ(setText(0, 12, "Room 4"), KeyedSetResult::Done);
    ASSERT_EQ(setText(kEvent2, 8, "/opt/on.sh"), KeyedSetResult::Done);
    ASSERT_EQ(setNumber(kEvent2, 19, 30), KeyedSetResult::Done);
    const uint32_t nameKey = entry->GetAttachProps().dwNameKey;
    const userdata::Bytes stored = userdata::readBytes(g_szExtFile);
    const std::vector<std::string> before = answers();
    std::unique_ptr<CDeviceRecordCopy> copy = CDeviceRecordCopy::Take(devices(), 1);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetKey(), entry->GetKey());

    writeEverything();
    ASSERT_NE(answers(), before);
    std::string text;
    ASSERT_FALSE(devices().GetDynamic().GetStringByKey(nameKey, text)) << "a save dropped the old name";
    server.clearNotices();
    EXPECT_TRUE(copy->Restore());
    EXPECT_EQ(answers(), before);
    EXPECT_EQ(entry->GetAttachProps().dwNameKey, nameKey) << "the name under its old key";
    EXPECT_TRUE(userdata::readBytes(g_szExtFile) == stored) << "the device file as it was";
    // The consoles hear of each cell a SET announces, with its value now.
    const std::vector<std::pair<std::string, std::string>> texts = {
        {kDeviceCell + "10.1", "Rack A@server1"}, {kDeviceCell + "12.1", "Room 4"}, {kDeviceCell + "13.1", ""}};
    for (const auto& cell : texts) {
        const std::vector<userdata::Notice> sent = server.noticesFor(cell.first);
        ASSERT_EQ(sent.size(), 1u) << cell.first;
        EXPECT_EQ(sent[0].text, cell.second) << cell.first;
    }
    const std::vector<std::pair<std::string, int32_t>> numbers = {
        {kEventCell + "7.1.1", 0}, {kEventCell + "7.1.2", 0}, {kEventCell + "18.1.2", 0}, {kEventCell + "19.1.2", 30}};
    for (const auto& cell : numbers) {
        const std::vector<userdata::Notice> sent = server.noticesFor(cell.first);
        ASSERT_EQ(sent.size(), 1u) << cell.first;
        EXPECT_EQ(sent[0].integer, cell.second) << cell.first;
    }
    EXPECT_EQ(server.notices.size(), texts.size() + numbers.size());

    // Again there is nothing to put back: nothing is saved (the file could
    // not be) or announced.
    server.clearNotices();
    const std::string good = g_szExtFile;
    setPath(g_szExtFile, dir.file("missing/gwdvcext.dat").c_str());
    EXPECT_TRUE(copy->Restore());
    setPath(g_szExtFile, good.c_str());
    EXPECT_TRUE(server.notices.empty());
}

// A name never set reads as the temporary name, which follows the engine's
// server name. SET back as a value, as a GET answered it, it would become a
// fixed name; restored, it stays unset.
TEST_F(DeviceRecordCopyTest, AnUnsetNameStaysUnsetAndFollowsItsEngine) {
    ASSERT_EQ(entry->GetAttachProps().dwNameKey, 0u);
    const std::string answered = devices().SnmpGetStrDeviceData(1, 0, 10);
    ASSERT_EQ(answered, temporaryName("server1"));
    const userdata::Bytes stored = userdata::readBytes(g_szExtFile);
    std::unique_ptr<CDeviceRecordCopy> copy = CDeviceRecordCopy::Take(devices(), 1);
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(setText(0, 10, "Lost UPS"), KeyedSetResult::Done);
    EXPECT_TRUE(copy->Restore());
    EXPECT_EQ(entry->GetAttachProps().dwNameKey, 0u);
    EXPECT_TRUE(userdata::readBytes(g_szExtFile) == stored);
    devices().RelocateRemote(1, "server9");
    EXPECT_EQ(devices().SnmpGetStrDeviceData(1, 0, 10), temporaryName("server9"));

    // What writing back the answered name leaves: a name that stays put.
    ASSERT_EQ(setText(0, 10, temporaryName("server9")), KeyedSetResult::Done);
    devices().RelocateRemote(1, "server7");
    EXPECT_EQ(devices().SnmpGetStrDeviceData(1, 0, 10), temporaryName("server9"));
}

// The device's state flags, the fired marks of its actions and the in-alarm
// bits of its events are the engine's: they stay as the engine set them
// meanwhile.
TEST_F(DeviceRecordCopyTest, WhatTheEngineKeepsStaysAsItIsNow) {
    std::unique_ptr<CDeviceRecordCopy> copy = CDeviceRecordCopy::Take(devices(), 1);
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(setNumber(kEvent2, 7, 8), KeyedSetResult::Done);
    ASSERT_EQ(devices().SnmpGetLongDeviceData(1, kEvent2, 7), 0x0108) << "shutdown with its countdown";
    const uint32_t fired = REMOTE_EVENT_ACTION_SHUTDOWN << 16;
    {
        ScopedLock<Mutex> list(devices().GetLock());
        RemoteEventEntry* event = entry->GetEvents().GetEvent(1);
        ASSERT_NE(event, nullptr);
        event->dwFlags |= REMOTE_EVENT_FLAG_IN_ALARM;
        event->dwActionFlags |= fired;
        entry->DisableDevice();
    }
    const uint32_t flags = entry->GetAttachProps().dwFlags;
    EXPECT_TRUE(copy->Restore());
    ScopedLock<Mutex> list(devices().GetLock());
    const RemoteEventEntry* event = entry->GetEvents().GetEvent(1);
    EXPECT_EQ(event->dwActionFlags, fired) << "no action enabled, the fired mark kept";
    EXPECT_EQ(event->dwFlags & REMOTE_EVENT_FLAG_IN_ALARM, REMOTE_EVENT_FLAG_IN_ALARM);
    EXPECT_EQ(entry->GetAttachProps().dwFlags, flags);
    EXPECT_FALSE(entry->IsActive());
}

// Found by its key: the device that was device 2 when the copy was taken is
// restored as device 1 once the first device went.
TEST_F(DeviceRecordCopyTest, TheDeviceIsFoundByItsKeyAfterAnEarlierDeviceWent) {
    addEngine(2, 1);
    CDeviceEntryRemote* second = device(2, 1);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(second->GetSnmpIndex(), 2u);
    const std::vector<std::string> before = answers(2);
    std::unique_ptr<CDeviceRecordCopy> copy = CDeviceRecordCopy::Take(devices(), 2);
    ASSERT_NE(copy, nullptr);
    writeEverything(2);
    const std::vector<std::string> firstsAnswers = answers(1);
    ASSERT_TRUE(devices().Delete(entry, 1));
    ASSERT_EQ(second->GetSnmpIndex(), 1u);
    EXPECT_TRUE(copy->Restore());
    EXPECT_EQ(answers(1), before);
    EXPECT_NE(answers(1), firstsAnswers);
}

// A restore that cannot be made leaves the device as it found it: the save
// fails (the strings put back go again, nobody hears of anything, the file
// stays), or the device is gone.
TEST_F(DeviceRecordCopyTest, ARestoreThatCannotBeMadeChangesNothing) {
    ASSERT_EQ(setText(0, 12, "Room 4"), KeyedSetResult::Done);
    std::unique_ptr<CDeviceRecordCopy> copy = CDeviceRecordCopy::Take(devices(), 1);
    ASSERT_NE(copy, nullptr);
    writeEverything();
    const std::vector<std::string> written = answers();
    const userdata::Bytes stored = userdata::readBytes(g_szExtFile);
    const uint32_t strings = devices().GetDynamic().GetStringCount();
    const std::string good = g_szExtFile;
    server.clearNotices();
    setPath(g_szExtFile, dir.file("missing/gwdvcext.dat").c_str());
    EXPECT_FALSE(copy->Restore());
    setPath(g_szExtFile, good.c_str());
    EXPECT_EQ(answers(), written);
    EXPECT_EQ(devices().GetDynamic().GetStringCount(), strings);
    EXPECT_TRUE(userdata::readBytes(g_szExtFile) == stored);
    EXPECT_TRUE(server.notices.empty());
    EXPECT_TRUE(copy->Restore()) << "the file writable again";
    EXPECT_EQ(devices().SnmpGetStrDeviceData(1, 0, 12), std::string("Room 4"));

    ASSERT_TRUE(devices().Delete(entry, 1));
    EXPECT_FALSE(copy->Restore());
    EXPECT_EQ(CDeviceRecordCopy::Take(devices(), 1), nullptr);
}

// Which cells are the device's record: those a mirrored device keeps.
TEST_F(DeviceRecordCopyTest, TheRecordOfACellIsTheMirroredDeviceThatKeepsIt) {
    struct Case {
        uint32_t d;
        uint32_t subKey;
        uint32_t column;
        bool named;
    };
    const Case cases[] = {
        {1, 0, 10, true},       {1, 0, 12, true},        {1, 0, 13, true},        {1, 0, 2, false},
        {1, 0, 11, false},      {1, 0, 16, false},       {1, kEvent2, 7, true},   {1, kEvent2, 8, true},
        {1, kEvent2, 9, true},  {1, kEvent2, 18, true},  {1, kEvent2, 19, true},  {1, kEvent2, 10, false},
        {1, 0x040000, 3, false}, {1, 0x0E0001, 3, false}, {2, 0, 10, false},
    };
    for (const Case& c : cases) {
        RecordName name;
        EXPECT_EQ(CDeviceRecordCopy::NameOf(devices(), c.d, c.subKey, c.column, name), c.named)
            << c.d << " " << std::hex << c.subKey << " " << std::dec << c.column;
        if (c.named) {
            EXPECT_TRUE((name == RecordName{&devices(), entry->GetKey()}));
        }
        EXPECT_EQ(DeviceIgnoresSet(devices(), c.d, c.subKey, c.column), !c.named);
    }
    EXPECT_EQ(DeviceKeyAt(devices(), 1), entry->GetKey());
    EXPECT_EQ(DeviceKeyAt(devices(), 2), 0u);
    EXPECT_EQ(DeviceIndexOf(devices(), entry->GetKey()), 1u);
    EXPECT_EQ(DeviceIndexOf(devices(), entry->GetKey() + 1), 0u);
}

}  // namespace
