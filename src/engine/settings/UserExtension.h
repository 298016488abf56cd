// The user data file ("gwusrext.dat"): the engine property table, the SNMP
// manager table and the string table that holds the texts of both. It is
// loaded at start-up (seeded from the user template "gwusrtpl.dat" when it
// is missing), saved whole whenever a setting changes, and copied to and
// from its ".bak" backup.
//
// Thread safety: one recursive lock, "UserDataMutex#" (lock()/unlock()),
// guards the three tables and the file: every change is made and saved
// under it, and readers copy what they need under it. Code that uses
// GetDynamic() or GetSnmpIps() directly holds the lock while it does. Lock
// order: this lock before the agent facade's mutex and the console list.
#pragma once

#include <string>

#include "engine/settings/DeviceEngineTable.h"
#include "engine/settings/SnmpIpTable.h"
#include "foundation/Mutex.h"
#include "foundation/StringTable.h"
#include "foundation/Types.h"

class CServer;

// Master key of the user data file and its blocks.
const uint32_t USER_DATA_FILE_KEY = 0x24780203u;

class CUserExtension : public Lockable {
public:
    // server: the engine the tables answer for (null: tables that load and
    // save only).
    explicit CUserExtension(CServer* server = nullptr);
    virtual ~CUserExtension();
    CUserExtension(const CUserExtension&) = delete;
    CUserExtension& operator=(const CUserExtension&) = delete;

    // Loads g_szUsrFile: copies the user template over a missing file,
    // loads strings, engine properties (defaults when the block is missing)
    // and SNMP managers, brings both tables to the current layout and saves
    // the file at once. Returns 1 (a failed save is logged).
    int Initialize();
    // Saves the whole file to g_szUsrFile with the server's file version,
    // with only the strings that the records refer to; once the file is in
    // place the other strings are dropped from memory too. 1 when the new
    // file is in place; 0 when it could not be written (an ERROR is logged,
    // the previous file stays as it was and the tables keep their values and
    // every string in memory, to be saved by the next change).
    BOOL Update();
    // Copies the user file over its backup (g_szUsrBackup) in one step
    // (FileUtility::replaceWithCopy); 0 when the file does not exist or the
    // copy fails, which leaves the backup as it was.
    BOOL Backup();
    // Copies the backup over the user file likewise; 0 when there is no
    // backup or the copy fails, which leaves the user file as it was.
    BOOL Restore();
    void Destroy() {}

    CDeviceEngineTable& GetProps() { return m_props; }
    CSnmpIpTable& GetSnmpIps() { return m_snmpips; }
    CStringTable& GetDynamic() { return m_dynamic; }
    CServer* GetServer() const { return m_pServer; }

    // Where the user template is read from; the application's user template
    // file (GW_FILE_DATA_USER_TEMPLATE) unless set.
    void SetTemplatePath(const std::string& path);

private:
    CServer* m_pServer;
    CDeviceEngineTable m_props;
    CSnmpIpTable m_snmpips;
    CStringTable m_dynamic;
    std::string m_strTemplatePath;
};
