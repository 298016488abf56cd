// The engine's one door into the SNMP agent: the engine adds and removes MIB
// rows as devices, alarms, SNMP managers and remote engines come and go,
// replaces the agent's community, sends traps to the consoles, and asks for
// the host uptime and its own IPv4 address, all through this interface. The
// agent implements it (CZelvoSnmp) and the daemon attaches the instance to
// the server (CServer::SetSnmp); the engine reaches it with
// g_pServer->GetSnmp(), which is null when no agent is attached.
//
// Thread safety: every operation may be called from any engine thread. The
// implementation serialises all of them (except GetIp) with one recursive
// mutex, "ZelvoSnmpMutex". Lock order: engine data locks first, then that
// mutex; never call these while holding a MIB row lock or the Net-SNMP lock.
#pragma once

#include <cstdint>

#include "engine/server/TrapData.h"

// The longest community the agent takes, in bytes. A community never holds a
// NUL byte: Net-SNMP compares communities as C strings, so one that begins
// with NUL would open the agent to the empty community.
const unsigned int AGENT_COMMUNITY_MAX_LENGTH = 127;

class AgentFacade {
public:
    virtual ~AgentFacade() = default;

    // Called at the server's start-up and at its stop.
    virtual void Initialize() = 0;
    virtual void Destroy() = 0;

    // The engine's IPv4 address (first octet in the lowest-addressed byte):
    // the pinned engine address, else the host's own address; 0 when none.
    virtual uint32_t GetIp() = 0;

    // Sends one trap to the record's receiver: 0 sent (or skipped for the
    // receiver "0.0.0.0", or a failed send, which is logged), 1 not sent (a
    // receiver that is not a valid address, or a record that cannot be
    // sent), -1 when the facade's lock could not be taken.
    virtual int SendTrap(SnmpTrapData* data) = 0;

    // MIB rows. Results are the tables' own (row counts, new indexes), -1
    // when the lock could not be taken or the table does not exist. The
    // device and remote-engine deletes remove the last row whatever index
    // they are given.
    virtual int SnmpRegisterDevice() = 0;
    virtual void SnmpDeleteDevice(unsigned int deviceIndex) = 0;
    virtual int SnmpRegisterDeviceData(int device, int controls, int variables, int events, int loads,
                                       int schedules, int loadGroups) = 0;
    virtual int SnmpAddAlarm(unsigned int alarmId) = 0;
    virtual void SnmpDeleteAlarm(unsigned int deviceIndex, unsigned int alarmIndex) = 0;
    virtual int SnmpRegisterSnmpIpData(int count) = 0;
    virtual int SnmpRegisterRemoteAgentData() = 0;
    virtual void SnmpDeleteRemote(unsigned int rowIndex) = 0;

    // Replaces the agent's communities (and the engine's community with
    // them) by the first `length` bytes of `community`; null or empty puts
    // the defaults back. 1 when changed, 0 when refused (nothing changes):
    // longer than AGENT_COMMUNITY_MAX_LENGTH, holding a NUL byte, or the
    // lock not had.
    virtual int SnmpChangeCommunity(const char* community, unsigned int length) = 0;

    // Whole seconds of host uptime; -1 when it cannot be read, 0 when the
    // lock could not be taken.
    virtual long SnmpGetSysUpTime() = 0;
};
