// Shared pieces of the mirrored-device tests: a facade that numbers device
// and alarm rows as the MIB does, a server that records notifications and
// scripts, mirrored devices whose remote engine reports a fixed list of
// events, an agent timer on a clock the test moves, and a fixture that
// points every data path and the configuration file into a fresh directory.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/server/AgentTimer.h"
#include "engine/settings/DeviceEngineTable.h"
#include "engine/devices/DeviceEntryRemote.h"
#include "engine/devices/Devices.h"
#include "engine/remote/RemoteAgentEntry.h"
#include "engine/settings/UserDataFixture.h"

namespace remotetest {

// Device rows appended and removed from the end; alarm rows numbered from 1
// per device as the alarm table does.
class RowFacade : public userdata::FakeFacade {
public:
    int SnmpRegisterDevice() override {
        std::lock_guard<std::mutex> guard(lock);
        return ++rows;
    }
    void SnmpDeleteDevice(unsigned int index) override {
        std::lock_guard<std::mutex> guard(lock);
        deletedDevices.push_back(index);
        if (rows > 0) {
            --rows;
        }
    }
    int SnmpRegisterDeviceData(int device, int, int, int events, int, int, int) override {
        std::lock_guard<std::mutex> guard(lock);
        eventRows.emplace_back(device, events);
        return 1;
    }
    int SnmpAddAlarm(unsigned int device) override {
        std::lock_guard<std::mutex> guard(lock);
        ++alarmRows[device];
        return ++nextAlarmRow;
    }
    void SnmpDeleteAlarm(unsigned int device, unsigned int row) override {
        std::lock_guard<std::mutex> guard(lock);
        --alarmRows[device];
        deletedAlarms.push_back(row);
    }
    long SnmpGetSysUpTime() override { return 4242; }

    std::mutex lock;
    int rows = 0;
    int nextAlarmRow = 0;
    std::map<unsigned int, int> alarmRows;  // alarm rows per device
    std::vector<unsigned int> deletedDevices;
    std::vector<unsigned int> deletedAlarms;
    std::vector<std::pair<int, int>> eventRows;  // (device row, event rows) registered
};

class RemoteServer : public userdata::TestServer {
public:
    RemoteServer() {
        facade = new RowFacade();
        SetSnmp(facade);
    }
    void SpawnCommand(const char* path) override {
        ScopedLock<Mutex> guard(recordMutex);
        scripts.push_back(path != nullptr ? path : "");
    }
    BOOL ShutdownOS() override {
        ++shutdowns;
        return useEngine ? CServerEx::ShutdownOS() : TRUE;
    }
    // The notifications sent for an OID (dotted).
    std::vector<userdata::Notice> noticesFor(const std::string& oid) {
        ScopedLock<Mutex> guard(recordMutex);
        std::vector<userdata::Notice> found;
        for (const userdata::Notice& notice : notices) {
            if (notice.oid == oid) {
                found.push_back(notice);
            }
        }
        return found;
    }
    void clearNotices() {
        ScopedLock<Mutex> guard(recordMutex);
        notices.clear();
    }

    RowFacade* facade;
    std::vector<std::string> scripts;
    std::atomic<int> shutdowns{0};
    bool useEngine = false;  // ShutdownOS reaches the attached ShutdownEngine
};

// What the remote engine of canned devices answers when asked for their
// event names: the names, or no answer at all; a step run inside each fetch
// (which runs without the list lock); and how often it was asked.
struct CannedEvents {
    std::vector<std::string> names;
    std::atomic<bool> answers{true};
    std::function<void()> during;
    std::atomic<int> asked{0};
};

// A mirrored device whose remote engine answers as `events` says.
class CannedDevice : public CDeviceEntryRemote {
public:
    CannedDevice(CDevices* list, CRemoteAgentEntry* engine, uint32_t position, std::shared_ptr<CannedEvents> events)
        : CDeviceEntryRemote(list, engine, position), events(std::move(events)) {}
    // An engine that always answers with these names.
    CannedDevice(CDevices* list, CRemoteAgentEntry* engine, uint32_t position, std::vector<std::string> names)
        : CannedDevice(list, engine, position, std::make_shared<CannedEvents>()) {
        events->names = std::move(names);
    }

    EventNameFetch EventNameFetcher() override {
        return [events = events](std::vector<std::string>& out) -> BOOL {
            ++events->asked;
            if (events->during) {
                events->during();
            }
            if (!events->answers) {
                return FALSE;
            }
            out = events->names;
            return TRUE;
        };
    }

private:
    std::shared_ptr<CannedEvents> events;
};

// An agent timer on a clock that moves only when the test says so.
class ManualTimer {
public:
    ManualTimer() : timer("TestTimers", clock()) {}
    // Moves the clock on and fires what is due.
    void advance(int seconds) {
        for (int i = 0; i < seconds; ++i) {
            nowMs += 1000;
            timer.OnTimerThread();
        }
    }
    AgentTimerClock clock() {
        AgentTimerClock made;
        made.monotonicMs = [this]() { return nowMs.load(); };
        made.wallSeconds = [this]() { return static_cast<int64_t>(start) + (nowMs.load() - START_MS) / 1000; };
        made.pauseMs = [](unsigned int) {};
        return made;
    }
    static constexpr int64_t START_MS = 1000000;
    std::atomic<int64_t> nowMs{START_MS};
    time_t start = time(nullptr);
    CAgentTimer timer;
};

// A remote engine outside any model that has collected these identities.
class TestEngine : public CRemoteAgentEntry {
public:
    TestEngine(const std::string& name, const std::vector<RemoteAgentDeviceData>& identities)
        : CRemoteAgentEntry(nullptr) {
        SetServerName(name.c_str());
        setIdentities(identities);
    }
    void setIdentities(const std::vector<RemoteAgentDeviceData>& identities) {
        delete[] m_pDeviceData;
        m_nDeviceCount = static_cast<uint32_t>(identities.size());
        m_pDeviceData = new RemoteAgentDeviceData[identities.size() + 1];
        std::copy(identities.begin(), identities.end(), m_pDeviceData);
    }
};

inline RemoteAgentDeviceData identity(const char* maker, const char* model, const char* port, uint32_t portType = 0) {
    RemoteAgentDeviceData data{};
    std::strncpy(data.szManufacturer, maker, sizeof(data.szManufacturer) - 1);
    std::strncpy(data.szModel, model, sizeof(data.szModel) - 1);
    std::strncpy(data.szPortName, port, sizeof(data.szPortName) - 1);
    data.nPortType = portType;
    return data;
}

// Devices of remote engines whose events are `events`, with the timer the
// test drives.
class RemoteDeviceTest : public userdata::UserDataTest {
protected:
    void SetUp() override {
        userdata::UserDataTest::SetUp();
        writeConfig("");
        devices().SetTimers(&manual.timer);
        // The model's engines are the test's.
        devices().SetEngineCountSource([this]() { return static_cast<uint32_t>(engines.size()); });
        devices().SetRemoteEntryCreator([this](CDevices* list, CRemoteAgentEntry* engine, uint32_t position) {
            return new CannedDevice(list, engine, position, events);
        });
    }
    void TearDown() override {
        devices().AllowUpdates(0);
        devices().Destroy();
        devices().SetTimers(nullptr);
        devices().SetEngineCountSource(nullptr);
        userdata::UserDataTest::TearDown();
    }
    // The engine configuration file; the engine properties are read again
    // from it ([GW_Engine]) and the device list started.
    void writeConfig(const std::string& text) {
        userdata::writeText(g_szCfgFile, text);
        server.GetProps().ReadFileBlock(g_szUsrFile, ENGINE_PROPERTY_BLOCK_KEY);
        server.GetProps().SetConfigurationValues();
    }
    void start() { ASSERT_TRUE(devices().Initialize()); }
    CDevices& devices() { return server.GetDevices(); }
    // Mirrors `count` devices of remote engine `engine` (server name
    // "server<engine>"), all of one model, and gives them their events as
    // the engine's first answered poll does.
    TestEngine* addEngine(uint32_t engine, int count, const char* model = "Model") {
        std::vector<RemoteAgentDeviceData> identities;
        for (int i = 0; i < count; ++i) {
            identities.push_back(identity("Maker", model, "COM1"));
        }
        std::unique_ptr<TestEngine>& held = engines[engine];
        if (held == nullptr) {
            held = std::make_unique<TestEngine>("server" + std::to_string(engine), identities);
        } else {
            held->setIdentities(identities);
        }
        devices().Add(held.get(), engine);
        devices().FetchMissingEvents(engine);
        return held.get();
    }
    CDeviceEntryRemote* device(uint32_t engine, uint32_t d) {
        return devices().Find(engines[engine].get(), engine << 16 | d);
    }

    // The engines outlive the devices that point to them.
    std::map<uint32_t, std::unique_ptr<TestEngine>> engines;
    std::vector<std::string> events = {"On Battery", "Battery Low", "Overload"};
    RemoteServer server;
    ManualTimer manual;
};

// One mirrored device: device 1 of remote engine 1, device 1 of the list.
class OneMirroredDeviceTest : public RemoteDeviceTest {
protected:
    void SetUp() override {
        RemoteDeviceTest::SetUp();
        start();
        addEngine(1, 1);
        entry = device(1, 1);
        ASSERT_NE(entry, nullptr);
        snmpIndex = entry->GetSnmpIndex();
        ASSERT_EQ(snmpIndex, 1u);
    }
    CDeviceEntryRemote* entry = nullptr;
    uint32_t snmpIndex = 0;
};

}  // namespace remotetest
