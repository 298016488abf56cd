/*
 * Loads, saves and copies the user data file that holds the engine property table, the SNMP
 * manager table and their shared string table. The constructor makes this object the owner of both
 * tables, so their changes lock, store texts and save through it. Initialize reads the string
 * block before the tables and ends with a save; Update writes all three blocks into one file.
 * Every public step holds the recursive lock, so a table that calls Update while it already holds
 * the lock does not block.
 */
#include "engine/settings/UserExtension.h"

#include "engine/server/EngineGlobals.h"
#include "engine/server/Server.h"
#include "foundation/AppLog.h"
#include "foundation/BinaryFile.h"
#include "foundation/FileUtility.h"
#include "foundation/SavedStrings.h"
#include "foundation/ZelvoApp.h"

CUserExtension::CUserExtension(CServer* server) : Lockable("UserDataMutex#"), m_pServer(server) {
    m_props.SetOwner(this);
    m_snmpips.SetOwner(this);
}

CUserExtension::~CUserExtension() {
    // Cleared before the members are destroyed, so a table used during teardown behaves as a
    // stand-alone table instead of reaching this object.
    m_props.SetOwner(nullptr);
    m_snmpips.SetOwner(nullptr);
}

void CUserExtension::SetTemplatePath(const std::string& path) {
    ScopedLock<CUserExtension> guard(*this);
    m_strTemplatePath = path;
}

int CUserExtension::Initialize() {
    ScopedLock<CUserExtension> guard(*this);
    AppLog* log = AppLog::instance();
    if (!FileUtility::fileExists(g_szUsrFile)) {
        std::string templatePath = m_strTemplatePath;
        if (templatePath.empty()) {
            ZelvoApp::instance()->getApplicationFile(templatePath, GW_FILE_DATA_USER_TEMPLATE, 0);
        }
        // A failed copy is only logged: loading goes on with whatever the file holds, and the save
        // at the end writes the file.
        if (!templatePath.empty() && FileUtility::fileExists(templatePath.c_str()) &&
            !FileUtility::copyFile(templatePath.c_str(), g_szUsrFile, 1)) {
            log->logFormatted(APPLOG_ERROR, "Failed to copy user extension template file %s", templatePath.c_str());
        }
    }

    // Strings first, so that the tables can resolve their texts.
    m_dynamic.ReadFileBlock(g_szUsrFile, STRING_TABLE_KEY);

    m_props.ReadFileBlock(g_szUsrFile, ENGINE_PROPERTY_BLOCK_KEY);
    m_props.Resize();
    m_props.SetVersion(ENGINE_PROPERTY_VERSION);

    m_snmpips.ReadFileBlock(g_szUsrFile, SNMP_IP_BLOCK_KEY);
    if (m_snmpips.WasBlockRead()) {
        m_snmpips.ResizeRecords();
    }
    m_snmpips.SetVersion(ENGINE_PROPERTY_VERSION);

    // Always in the current layout after a start.
    Update();
    return 1;
}

BOOL CUserExtension::Update() {
    ScopedLock<CUserExtension> guard(*this);
    // Only the strings that a record refers to are saved (and kept in
    // memory once the file is in place).
    CSavedStrings strings(m_dynamic);
    // KeepNamedBy gathers each table's text keys; strings that no record names are left out of the
    // written string block.
    strings.KeepNamedBy(m_props);
    strings.KeepNamedBy(m_snmpips);

    CBinaryFile file;
    // The file holds the communities and the SMTP password.
    file.SetAccess(FileUtility::FILE_PRIVATE);
    file.AddBlock(&m_props, ENGINE_PROPERTY_BLOCK_KEY);
    file.AddBlock(strings.Block(), STRING_TABLE_KEY);
    file.AddBlock(&m_snmpips, SNMP_IP_BLOCK_KEY);
    // Without a server the file is written with ENGINE_PROPERTY_VERSION.
    const uint32_t version = m_pServer != nullptr ? m_pServer->GetFileVersion() : ENGINE_PROPERTY_VERSION;
    if (!file.WriteSerializedFile(g_szUsrFile, USER_DATA_FILE_KEY, version)) {
        // The settings stay in memory and go to the file with the next save.
        AppLog::instance()->logFormatted(APPLOG_ERROR,
                                         "[CUserExtension::Update] Failed to save user extension file %s; "
                                         "the previous file is kept",
                                         g_szUsrFile);
        return FALSE;
    }
    strings.Commit();
    return TRUE;
}

BOOL CUserExtension::Backup() {
    ScopedLock<CUserExtension> guard(*this);
    if (!FileUtility::fileExists(g_szUsrFile)) {
        return FALSE;
    }
    // Under the lock, so no save rewrites the file while it is being copied.
    return FileUtility::replaceWithCopy(g_szUsrFile, g_szUsrBackup);
}

BOOL CUserExtension::Restore() {
    ScopedLock<CUserExtension> guard(*this);
    if (!FileUtility::fileExists(g_szUsrBackup)) {
        return FALSE;
    }
    return FileUtility::replaceWithCopy(g_szUsrBackup, g_szUsrFile);
}
