// CZelvoSnmp: the agent's side of the engine's door into the agent
// (AgentFacade). It adds and removes the rows of the MIB tables that follow
// the engine's model (through the tables registered in FacadeTable.h),
// replaces the communities of the agent and the engine together, sends the
// engine's traps (TrapSender.h), and reads the host uptime and the engine's
// IPv4 address.
//
// Thread safety: every operation except GetIp runs under the recursive
// mutex "ZelvoSnmpMutex", on whatever engine thread calls, so table changes
// and trap sends of the whole process are serialised; a lock that cannot be
// taken gives the operation's failure value and changes nothing. The
// Net-SNMP lock is taken inside (after this mutex); callers must hold
// neither it nor a MIB row lock. The debug dump of a trap is built before
// the mutex is taken.
#pragma once

#include <cstdint>

#include "engine/server/AgentFacade.h"
#include "foundation/Mutex.h"

class CZelvoSnmp : public AgentFacade, public Lockable {
public:
    CZelvoSnmp();
    ~CZelvoSnmp() override;

    // Nothing to set up or tear down: the tables belong to the MIB.
    void Initialize() override {}
    void Destroy() override {}

    // No lock. The pinned engine address, else the host's own.
    uint32_t GetIp() override { return EngineIp(); }

    int SendTrap(SnmpTrapData* data) override;

    int SnmpRegisterDevice() override;
    void SnmpDeleteDevice(unsigned int deviceIndex) override;
    int SnmpRegisterDeviceData(int device, int controls, int variables, int events, int loads, int schedules,
                               int loadGroups) override;
    int SnmpAddAlarm(unsigned int alarmId) override;
    void SnmpDeleteAlarm(unsigned int deviceIndex, unsigned int alarmIndex) override;
    int SnmpRegisterSnmpIpData(int count) override;
    int SnmpRegisterRemoteAgentData() override;
    void SnmpDeleteRemote(unsigned int rowIndex) override;

    // ChangeCommunity (AccessControl.h), and when it accepts, the engine
    // server's community: the new one, or "harborkey" for a null or empty
    // one. A refusal (too long, a NUL byte) changes neither.
    int SnmpChangeCommunity(const char* community, unsigned int length) override;

    // "/proc/uptime" in whole seconds; -1 when it cannot be read.
    long SnmpGetSysUpTime() override;

    // The engine's IPv4 address (first octet in the lowest-addressed
    // byte): the pinned engine address (getEngineAddress) when there is
    // one, else getMyIpAddress: the first address of a non-loopback
    // interface, else the loopback address; 0 when none is found.
    static uint32_t EngineIp();
};
