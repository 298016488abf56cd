/*
 * Keeps the table of SNMP managers as fixed-size SnmpAgentEntry records in a keyed file block,
 * where row n is always the record with key SNMP_IP_BLOCK_KEY + n. ReadFileBlock loads the block
 * and drops inactive or short rows; when there is no block at all it builds an empty one from the
 * [IPAddresses] section of g_szCfgFile, and WriteConfigFileBlock writes that section back.
 * Managers reach cells through keyed get and set by column and row: a set edits the record inside
 * BeginChange and SaveChange, EndChange or RevertChange, saves only active rows, and then notifies
 * the consoles. m_serials gives each row a serial, so RecordOfKey names and CopyRecordOfKey copies
 * can find their row in PutBack after renumbering. AppendRecord, RemoveRecord and RecordOfRow take
 * no lock and are called with it held.
 */
#include "engine/settings/SnmpIpTable.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <sstream>

#include "engine/server/EngineGlobals.h"
#include "engine/server/Server.h"
#include "engine/settings/UserExtension.h"
#include "foundation/AppLog.h"
#include "foundation/DataArchive.h"
#include "foundation/IniFile.h"
#include "foundation/IpHelpers.h"
#include "foundation/StringTable.h"

namespace {

// zwIPTable, and the prefix of its cells (entry, then column and row).
const uint32_t TABLE_OID[] = {1, 3, 6, 1, 4, 1, 32473, 14, 2, 2};
const unsigned int TABLE_OID_LENGTH = sizeof(TABLE_OID) / sizeof(TABLE_OID[0]);
// A cell OID is the table OID followed by the entry (1), the column and the row: 13
// sub-identifiers, so the name of row 3 ends in ...2.2.1.4.3.
const unsigned int CELL_OID_LENGTH = TABLE_OID_LENGTH + 3;

// Notification codes and the table-changed arguments.
const uint32_t NOTIFY_VALUE_CHANGED = 1001;
// Notification 1002 carries one integer: TABLE_CHANGED_ANY after a status set or a put-back,
// TABLE_CHANGED_ROWS_REMOVED after a removal.
const uint32_t NOTIFY_TABLE_CHANGED = 1002;
const int32_t TABLE_CHANGED_ANY = 0;
const int32_t TABLE_CHANGED_ROWS_REMOVED = 6;

// Row status values of column 2.
const int32_t STATUS_ACTIVE = 1;
const int32_t STATUS_NOT_IN_SERVICE = 2;
const int32_t STATUS_NOT_READY = 3;
const int32_t STATUS_CREATE_AND_GO = 4;
const int32_t STATUS_CREATE_AND_WAIT = 5;

// A decimal number as atoi reads it, without atoi's undefined result for
// values out of range: those are clamped.
int32_t decimalOf(const std::string& text) {
    // strtoll skips leading blanks and stops at the first non-digit: "162x" gives 162 and "" gives
    // 0. "3000000000" is over INT_MAX, so it is clamped to 2147483647.
    const long long number = std::strtoll(text.c_str(), nullptr, 10);
    if (number > INT_MAX) {
        return INT_MAX;
    }
    if (number < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int32_t>(number);
}

// A manager's name as the [IPAddresses] line carries it: with each comma
// replaced by a semicolon, since the comma ends the field (the port and
// community after it must read back as they are).
std::string nameField(const std::string& name) {
    std::string field = name;
    // "Lab, east" becomes "Lab; east". It reads back with the semicolon, because
    // SetConfigurationValues does not turn it back into a comma.
    std::replace(field.begin(), field.end(), ',', ';');
    return field;
}

}  // namespace

// m_bBlockRead stays FALSE until ReadFileBlock records whether the block came from the file.
CSnmpIpTable::CSnmpIpTable() : CUserDataBlock("CSnmpIpTable"), m_bBlockRead(FALSE) {}

CSnmpIpTable::~CSnmpIpTable() { RemoveAll(); }

// Sends notification 1002 on the table OID with the 4-byte argument. Nothing is sent while there
// is no server.
void CSnmpIpTable::NotifyTableChanged(int32_t argument) {
    CServer* server = Server();
    if (server != nullptr) {
        server->ConsoleNotify(TABLE_OID, TABLE_OID_LENGTH, NOTIFY_TABLE_CHANGED, KEYED_INTEGER, &argument, 4);
    }
}

// ---------------------------------------------------------------- block

int CSnmpIpTable::GetCount() {
    // The count comes from the data list while it is active, and otherwise from the table header's
    // dwCount. It is 0 when there is no header.
    Lock();
    int count = 0;
    if (IsDataListActive()) {
        count = CDataHeader::GetCount();
    } else {
        const DataTableHeader* table = GetTableHeader();
        count = table != nullptr ? static_cast<int>(table->dwCount) : 0;
    }
    Unlock();
    return count;
}

// Always returns TRUE. When the read fails, a new block filled from the configuration file is made
// only if no file block is active yet.
BOOL CSnmpIpTable::ReadFileBlock(const char* path, uint32_t key) {
    Lock();
    m_bBlockRead = CDataHeader::ReadFileBlock(path, key);
    if (m_bBlockRead) {
        // Rows left inactive (created and never activated, or taken out of
        // service) do not outlive the engine.
        ResizeRecords();
        // Each removal renumbers the later keys and can move the block, so the walk restarts from
        // the first record after every removal. The loop ends when a pass removes nothing, or when
        // a removal fails.
        bool removed = true;
        while (removed) {
            removed = false;
            for (DataHeader* record = GetFirstBlockRecord(); record != nullptr; record = GetNextBlockRecord(record)) {
                const SnmpAgentEntry* entry = reinterpret_cast<const SnmpAgentEntry*>(record);
                // A record that is still short here (its resize failed) is removed, just like one
                // without the active flag.
                if (record->dwSize < SNMP_IP_RECORD_SIZE || (entry->dwFlags & SNMP_IP_FLAG_ACTIVE) == 0) {
                    removed = RemoveRecord(record->dwKey) != FALSE;
                    break;
                }
            }
        }
    } else if (!IsFileBlockActive()) {
        // The order matters: the block and its key base must exist before SetConfigurationValues
        // appends rows to it.
        CreateEmptyFileBlock(key);
        SetKeyBase(SNMP_IP_BLOCK_KEY);
        SetConfigurationValues();
    }
    const int count = GetCount();
    // Loaded records are new records, whatever was noted of those before.
    m_serials.Renew(static_cast<size_t>(count));
    CServer* server = Server();
    // The MIB holds rows 1..count (and none above, after a reload).
    if (server != nullptr && server->GetSnmp() != nullptr) {
        // The MIB is told the row count after any removals, so it registers exactly the rows that
        // survived.
        server->GetSnmp()->SnmpRegisterSnmpIpData(count);
    }
    Unlock();
    return TRUE;
}

void CSnmpIpTable::Serialize(CDataArchive& archive) {
    // Every field of the block (header, count, each record's header and
    // words) is a 32-bit word, so the block moves word by word.
    unsigned char* block = GetFileBlock();
    // A null block moves nothing. When loading, the words land in the existing block, so its size
    // must already match the archived one.
    const uint32_t size = GetFileBlockSize();
    if (block == nullptr) {
        return;
    }
    // offset + 4 <= size stops before a partial word: for a size of 10, words move at offsets 0
    // and 4, and bytes 8 and 9 are left out.
    for (uint32_t offset = 0; offset + 4 <= size; offset += 4) {
        uint32_t* word = reinterpret_cast<uint32_t*>(block + offset);
        if (archive.IsLoading()) {
            archive >> *word;
        } else {
            archive << *word;
        }
    }
}

void CSnmpIpTable::CollectTextKeys(std::vector<uint32_t>& keys) {
    Lock();
    // The three text-key fields are gathered by offset from the block records, then again from
    // every full-size entry of m_list. Duplicates are not removed.
    CollectRecordWords({offsetof(SnmpAgentEntry, dwNameKey), offsetof(SnmpAgentEntry, dwCommunityKey),
                        offsetof(SnmpAgentEntry, dwPasswordKey)},
                       keys);
    POSITION position = m_list.GetHeadPosition();
    while (position != nullptr) {
        const SnmpAgentEntry* entry = static_cast<const SnmpAgentEntry*>(m_list.GetNext(position));
        if (entry != nullptr && entry->header.dwSize >= SNMP_IP_RECORD_SIZE) {
            keys.insert(keys.end(), {entry->dwNameKey, entry->dwCommunityKey, entry->dwPasswordKey});
        }
    }
    Unlock();
}

BOOL CSnmpIpTable::CreateFileBlock(uint32_t blockKey) {
    (void)blockKey;
    assert(!"CSnmpIpTable::CreateFileBlock is never used");
    return FALSE;
}

void CSnmpIpTable::OnRemove(POSITION position) {
    if (position != nullptr) {
        // Entries of m_list are released with std::free, so they must come from the malloc family.
        std::free(m_list.GetAt(position));
    }
}

BOOL CSnmpIpTable::ResizeRecords() {
    Lock();
    bool shortRecord = false;
    // The block is rebuilt only if at least one record is shorter than the full size. Otherwise it
    // is left as it is and TRUE is returned.
    for (DataHeader* record = GetFirstBlockRecord(); record != nullptr; record = GetNextBlockRecord(record)) {
        if (record->dwSize < SNMP_IP_RECORD_SIZE) {
            shortRecord = true;
        }
    }
    const BOOL result =
        shortRecord ? ResizeFileBlock(DATA_TABLE_HEADER_SIZE, SNMP_IP_RECORD_SIZE, CountBlockRecords()) : TRUE;
    Unlock();
    return result;
}

// ---------------------------------------------------------------- rows

SnmpAgentEntry* CSnmpIpTable::RecordOfRow(uint32_t row) {
    // Rows run from 1 to the count: row 0, or a row above the count, has no record.
    if (row == 0 || row > static_cast<uint32_t>(GetCount())) {
        return nullptr;
    }
    // The key is the base plus the row, which holds because RemoveRecord keeps keys dense.
    DataHeader* record = GetObjectByKey(SNMP_IP_BLOCK_KEY + row);
    if (record == nullptr || record->dwSize < SNMP_IP_RECORD_SIZE) {
        return nullptr;
    }
    return reinterpret_cast<SnmpAgentEntry*>(record);
}

// Returns the first full-size record with this IP, or null. A row made by SnmpAddRow and never set
// has IP 0, so Find(0) can match it.
SnmpAgentEntry* CSnmpIpTable::Find(uint32_t ip) {
    Lock();
    SnmpAgentEntry* found = nullptr;
    for (DataHeader* record = GetFirstBlockRecord(); record != nullptr && found == nullptr;
         record = GetNextBlockRecord(record)) {
        SnmpAgentEntry* entry = reinterpret_cast<SnmpAgentEntry*>(record);
        if (record->dwSize >= SNMP_IP_RECORD_SIZE && entry->dwIP == ip) {
            found = entry;
        }
    }
    Unlock();
    return found;
}

uint32_t CSnmpIpTable::AppendRecord(SnmpAgentEntry& record) {
    DataTableHeader* table = GetTableHeader();
    // Returns 0 when there is no table header, when SNMP_IP_MAX_ROWS rows are held, or when Add
    // fails. The caller holds the lock.
    if (table == nullptr || table->dwCount >= SNMP_IP_MAX_ROWS) {
        return 0;
    }
    // The header is reset to the full record size; DATA_KEY_NEXT leaves the choice of key to Add.
    record.header = {SNMP_IP_RECORD_SIZE, 0, 0, 0};
    const uint32_t key = CDataHeader::Add(&record.header, DATA_KEY_NEXT, nullptr);
    if (key != 0) {
        // The block may have moved.
        GetTableHeader()->dwCount += 1;
        // The new row's serial is inserted at its row number (key minus base), so it lines up with
        // the row RecordOfRow will find.
        m_serials.Insert(key - SNMP_IP_BLOCK_KEY);
    }
    return key;
}

uint32_t CSnmpIpTable::SnmpAddRow() {
    Lock();
    SnmpAgentEntry record;
    std::memset(&record, 0, sizeof(record));
    // The zeroed row has no active flag, so it is not saved. It is dropped at the next load unless
    // a status set activates it.
    const uint32_t key = AppendRecord(record);
    Unlock();
    // 0xFFFFFFFF is returned when no row could be added.
    return key != 0 ? key : 0xFFFFFFFFu;
}

// Remove handles the save, the undo on failure, and the notification.
BOOL CSnmpIpTable::SnmpDeleteRow(uint32_t row) { return Remove(SNMP_IP_BLOCK_KEY | row); }

BOOL CSnmpIpTable::RemoveRecord(uint32_t key) {
    // Caller holds the lock. With four rows, removing base+2 turns base+3 and base+4 into base+2
    // and base+3. The count drops without going below 0.
    if (!CDataHeader::Remove(key)) {
        return FALSE;
    }
    DataTableHeader* table = GetTableHeader();
    if (table != nullptr && table->dwCount > 0) {
        table->dwCount -= 1;
    }
    m_serials.Erase(key - SNMP_IP_BLOCK_KEY);
    // Keys stay dense: row n is always the record of key base + n.
    for (DataHeader* record = GetFirstBlockRecord(); record != nullptr; record = GetNextBlockRecord(record)) {
        if (record->dwKey > key) {
            record->dwKey -= 1;
        }
    }
    // The key base is reset from the greatest key left, so the next appended row follows the last
    // remaining one.
    SetKeyBase(GetGreatestKey(SNMP_IP_BLOCK_KEY));
    return TRUE;
}

BOOL CSnmpIpTable::Remove(uint32_t key) {
    Lock();
    const DataHeader* held = GetObjectByKey(key);
    const bool wasActive = held != nullptr && held->dwSize >= SNMP_IP_RECORD_SIZE &&
                           (reinterpret_cast<const SnmpAgentEntry*>(held)->dwFlags & SNMP_IP_FLAG_ACTIVE) != 0;
    // The block and serials are copied first so a failed save can undo the removal exactly.
    const BlockCopy before = CopyBlock();
    const CRowSerials serialsBefore = m_serials;
    BOOL removed = RemoveRecord(key);
    // The file must lose an active row before the table does; an inactive
    // one is dropped by the next load whatever the file holds.
    if (removed && !Save() && wasActive) {
        // If the copy cannot be restored, the row stays removed and the method still reports
        // success.
        if (RestoreBlock(before)) {
            m_serials = serialsBefore;
            removed = FALSE;
        } else {
            AppLog::instance()->logFormatted(APPLOG_ERROR,
                                             "[CSnmpIpTable::Remove] SNMP manager row %u is removed but not saved",
                                             key - SNMP_IP_BLOCK_KEY);
        }
    }
    Unlock();
    if (!removed) {
        return FALSE;
    }
    CServer* server = Server();
    if (server != nullptr) {
        // The device contact is dropped and the consoles are told outside the table lock, and only
        // after a removal that held.
        server->GetDevices().RemoveIpContact(key);
    }
    NotifyTableChanged(TABLE_CHANGED_ROWS_REMOVED);
    return TRUE;
}

// ---------------------------------------------------------------- keyed access

BOOL CSnmpIpTable::SnmpGetValByKey(uint32_t key, uint32_t managerIp, uint32_t* type, KeyedSlot* value,
                                   uint32_t* length) {
    (void)managerIp;
    // The default answer is integer 0, so a missing row or an unknown column still returns TRUE,
    // with the value 0.
    answerInteger(type, value, length, 0);
    const uint32_t column = EngineKey::column(key);
    const uint32_t row = EngineKey::row(key);
    Lock();
    const SnmpAgentEntry* record = RecordOfRow(row);
    if (record != nullptr) {
        switch (column) {
        // Column 1 is the row index itself. Column 2 reports 1 or 2 from the active flag only.
        case 1:
            answerInteger(type, value, length, static_cast<int32_t>(row));
            break;
        case 2:
            answerInteger(type, value, length,
                          (record->dwFlags & SNMP_IP_FLAG_ACTIVE) != 0 ? STATUS_ACTIVE : STATUS_NOT_IN_SERVICE);
            break;
        case 3:
            *type = KEYED_IPADDRESS;
            *value = static_cast<KeyedSlot>(record->dwIP);
            *length = 4;
            break;
        case 4:
            AnswerCopy(type, value, length, TextOf(record->dwNameKey));
            break;
        case 5:
            AnswerCopy(type, value, length, TextOf(record->dwCommunityKey));
            break;
        case 6:
            answerInteger(type, value, length, static_cast<int32_t>(record->dwPort));
            break;
        // Column 7 is the masked bits of dwFlags shifted down, never the other flags.
        case 7:
            answerInteger(type, value, length,
                          static_cast<int32_t>((record->dwFlags & SNMP_IP_FLAG_COLUMN7_MASK) >>
                                               SNMP_IP_FLAG_COLUMN7_SHIFT));
            break;
        case 8:
            AnswerCopy(type, value, length, TextOf(record->dwPasswordKey));
            break;
        default:
            break;
        }
    }
    Unlock();
    return TRUE;
}

KeyedSetResult CSnmpIpTable::SnmpSetValByKey(uint32_t key, uint32_t managerIp, uint32_t type, const void* value,
                                             uint32_t length) {
    (void)managerIp;
    const uint32_t column = EngineKey::column(key);
    const uint32_t row = EngineKey::row(key);
    // Column 1 (the index) and anything above 8 are accepted as Done without any change. A missing
    // row also gives Done.
    if (column < 2 || column > 8) {
        return KeyedSetResult::Done;
    }
    int32_t number = 0;
    const bool isInteger = integerValue(type, value, length, &number);
    // A text with a null value is accepted only when it is empty.
    const bool isText = type == KEYED_OCTET_STRING && (value != nullptr || length == 0);
    const char* octets = static_cast<const char*>(value);

    bool announce = false;
    KeyedSetResult result = KeyedSetResult::Done;
    Lock();
    SnmpAgentEntry* record = RecordOfRow(row);
    if (record != nullptr) {
        // The change opened here is closed on every path below by exactly one of RevertChange,
        // SaveChange or EndChange.
        BeginChange();
        const bool wasActive = (record->dwFlags & SNMP_IP_FLAG_ACTIVE) != 0;
        bool applied = false;
        bool ok = true;
        uint32_t textKey = 0;
        switch (column) {
        case 2:
            // Other values (the destroy the MIB writes after a row went, for
            // one) change nothing and are not announced.
            if (isInteger && (number == STATUS_ACTIVE || number == STATUS_CREATE_AND_GO)) {
                record->dwFlags |= SNMP_IP_FLAG_ACTIVE;
                applied = true;
            } else if (isInteger && (number == STATUS_NOT_IN_SERVICE || number == STATUS_NOT_READY ||
                                     number == STATUS_CREATE_AND_WAIT)) {
                record->dwFlags &= ~SNMP_IP_FLAG_ACTIVE;
                applied = true;
            }
            break;
        case 3:
            // applied records whether the value had the right type; a wrong type is Done without a
            // change.
            if ((applied = isInteger)) {
                // The integer's bits become the address, whatever its sign.
                record->dwIP = static_cast<uint32_t>(number);
            }
            break;
        case 4:
        case 5:
        case 8:
            if (isText) {
                // The string table is a block of its own: storing a text
                // leaves record where it is.
                textKey = StoreText(octets, length, &ok);
                if ((applied = ok)) {
                    uint32_t& field = column == 4   ? record->dwNameKey
                                      : column == 5 ? record->dwCommunityKey
                                                    : record->dwPasswordKey;
                    field = textKey;
                }
            }
            break;
        case 6:
            if ((applied = isInteger)) {
                record->dwPort = static_cast<uint32_t>(number);
            }
            break;
        case 7:
            if ((applied = isInteger)) {
                // Four bits: a larger value must not spill into the other
                // flags.
                record->dwFlags = (record->dwFlags & ~SNMP_IP_FLAG_COLUMN7_MASK) |
                                  ((static_cast<uint32_t>(number) << SNMP_IP_FLAG_COLUMN7_SHIFT) &
                                   SNMP_IP_FLAG_COLUMN7_MASK);
            }
            break;
        default:
            break;
        }
        const bool active = (record->dwFlags & SNMP_IP_FLAG_ACTIVE) != 0;
        // A row that goes out of service is saved too, so the file never
        // keeps a status the table no longer has. An inactive row keeps its
        // change unsaved until it is activated.
        if (!ok) {
            RevertChange();
            result = KeyedSetResult::Failed;
        } else if (applied && (active || (column == 2 && wasActive))) {
            result = SaveChange();
            announce = result == KeyedSetResult::Done;
        } else {
            EndChange();
        }
    }
    Unlock();
    if (!announce) {
        return result;
    }
    // A status change is announced as a table change. Any other cell is announced as a value
    // change on its cell OID, with the set's own type, value and length.
    if (column == 2) {
        NotifyTableChanged(TABLE_CHANGED_ANY);
        return KeyedSetResult::Done;
    }
    CServer* server = Server();
    if (server != nullptr) {
        uint32_t oid[CELL_OID_LENGTH];
        std::memcpy(oid, TABLE_OID, sizeof(TABLE_OID));
        oid[TABLE_OID_LENGTH] = 1;
        oid[TABLE_OID_LENGTH + 1] = column;
        oid[TABLE_OID_LENGTH + 2] = row;
        server->ConsoleNotify(oid, CELL_OID_LENGTH, NOTIFY_VALUE_CHANGED, type, value, length);
    }
    return KeyedSetResult::Done;
}

// ---------------------------------------------------------------- record copies

bool CSnmpIpTable::RecordOfKey(uint32_t key, RecordName& name) {
    const uint32_t row = EngineKey::row(key);
    Lock();
    // The name pairs the table with the row's serial rather than its row number, so it still
    // points at the same row after earlier rows are removed.
    const bool held = RecordOfRow(row) != nullptr;
    if (held) {
        name = {this, m_serials.SerialOf(row, static_cast<size_t>(GetCount()))};
    }
    Unlock();
    return held;
}

std::unique_ptr<CRecordCopy> CSnmpIpTable::CopyRecordOfKey(uint32_t key) {
    const uint32_t row = EngineKey::row(key);
    std::unique_ptr<RecordCopy> copy;
    Lock();
    if (const SnmpAgentEntry* record = RecordOfRow(row)) {
        // The copy holds the record and keeps its three texts alive. The result is null when the
        // row does not exist.
        copy.reset(new RecordCopy(*this, m_serials.SerialOf(row, static_cast<size_t>(GetCount())), *record));
        copy->texts[0] = KeepText(record->dwNameKey);
        copy->texts[1] = KeepText(record->dwCommunityKey);
        copy->texts[2] = KeepText(record->dwPasswordKey);
    }
    Unlock();
    return copy;
}

bool CSnmpIpTable::PutBack(uint64_t serial, const SnmpAgentEntry& copy, const KeptString (&texts)[COPIED_TEXTS]) {
    Lock();
    // The row is looked up again by serial, since rows may have been renumbered since the copy was
    // taken.
    const uint32_t row = static_cast<uint32_t>(m_serials.RowOf(serial, static_cast<size_t>(GetCount())));
    if (RecordOfRow(row) == nullptr) {
        Unlock();
        return false;
    }
    BeginChange();
    bool ok = true;
    uint32_t keys[COPIED_TEXTS] = {0, 0, 0};
    for (int i = 0; i < COPIED_TEXTS && ok; ++i) {
        // Every text is put back before the record is touched, so a failure can be reverted with
        // the record unchanged.
        keys[i] = PutBackText(texts[i], &ok);
    }
    if (!ok) {
        RevertChange();
        Unlock();
        return false;
    }
    // The string table is a block of its own: the record stayed where it
    // was.
    SnmpAgentEntry* record = RecordOfRow(row);
    const SnmpAgentEntry before = *record;
    if (CStringTable* strings = Strings()) {
        const uint32_t held[COPIED_TEXTS] = {before.dwNameKey, before.dwCommunityKey, before.dwPasswordKey};
        // The string table is given the old and new keys of the three texts.
        strings->ForgetReplaced(held, keys, COPIED_TEXTS);
    }
    record->dwIP = copy.dwIP;
    record->dwNameKey = keys[0];
    record->dwCommunityKey = keys[1];
    record->dwPasswordKey = keys[2];
    record->dwPort = copy.dwPort;
    // Only the IP, the texts, the port and the column-7 bits come from the copy. The active flag
    // stays as the table has it.
    record->dwFlags = (record->dwFlags & ~SNMP_IP_FLAG_COLUMN7_MASK) | (copy.dwFlags & SNMP_IP_FLAG_COLUMN7_MASK);
    const bool changed = std::memcmp(&before, record, sizeof(before)) != 0;
    // As a SET: an inactive row keeps its change unsaved until it is
    // activated, and nobody is told of it.
    const bool save = changed && (record->dwFlags & SNMP_IP_FLAG_ACTIVE) != 0;
    bool kept = true;
    if (save) {
        kept = SaveChange() == KeyedSetResult::Done;
    } else {
        EndChange();
    }
    Unlock();
    // True is also returned when nothing changed, or when the row is inactive.
    if (save && kept) {
        NotifyTableChanged(TABLE_CHANGED_ANY);
    }
    return kept;
}

// ---------------------------------------------------------------- [IPAddresses]

void CSnmpIpTable::SetConfigurationValues() {
    Lock();
    CIniFile ini;
    // Runs only with an active block, a non-empty configuration path, and a file that opens.
    if (IsFileBlockActive() && g_szCfgFile[0] != '\0' && ini.Open(g_szCfgFile, std::ios::in)) {
        if (ini.SeekSection("[IPAddresses]")) {
            while (ini.ReadNextLine()) {
                if (!ini.IsKeyword("IP")) {
                    continue;
                }
                // address,name,port,community: the community is the rest of
                // the value, commas included.
                const std::string& token = ini.GetToken();
                // For "addr,Ops,162,pub,lic" the parts are address "addr", name "Ops", port "162"
                // and community "pub,lic". A line with fewer than three commas is skipped.
                const size_t first = token.find(',');
                const size_t second = first == std::string::npos ? first : token.find(',', first + 1);
                const size_t third = second == std::string::npos ? second : token.find(',', second + 1);
                if (third == std::string::npos) {
                    continue;
                }
                const std::string address = token.substr(0, first);
                const std::string name = token.substr(first + 1, second - first - 1);
                const std::string port = token.substr(second + 1, third - second - 1);
                const std::string community = token.substr(third + 1);
                const uint32_t ip = IpStr2Long(address.c_str());
                // Rows whose name contains the checked literal are skipped, as are rows with an
                // empty community and any IP already in the table.
                if (name.find("Gridwarden") != std::string::npos || community.empty() || Find(ip) != nullptr) {
                    continue;
                }
                SnmpAgentEntry record;
                std::memset(&record, 0, sizeof(record));
                bool ok = true;
                record.dwIP = ip;
                record.dwNameKey = StoreText(name.data(), static_cast<uint32_t>(name.size()), &ok);
                // The port goes through decimalOf, so "-1" is stored as 0xFFFFFFFF.
                // WriteConfigFileBlock writes that back as -1, so the value survives a round trip.
                record.dwPort = static_cast<uint32_t>(decimalOf(port));
                bool communityOk = true;
                record.dwCommunityKey =
                    StoreText(community.data(), static_cast<uint32_t>(community.size()), &communityOk);
                record.dwFlags = SNMP_IP_FLAG_ACTIVE;
                // A row whose texts or append failed is logged as a warning and skipped, and
                // reading goes on with the next line.
                if (!ok || !communityOk || AppendRecord(record) == 0) {
                    AppLog::instance()->logFormatted(
                        APPLOG_WARNING, "[CSnmpIpTable::SetConfigurationValues] SNMP manager %s not added",
                        address.c_str());
                }
            }
        }
        ini.Close();
    }
    Unlock();
}

void CSnmpIpTable::WriteConfigFileBlock(std::ostream& stream) {
    // The lines are made under the lock and written after it.
    std::ostringstream lines;
    Lock();
    // Every full-size record is written, active or not.
    for (DataHeader* record = GetFirstBlockRecord(); record != nullptr; record = GetNextBlockRecord(record)) {
        if (record->dwSize < SNMP_IP_RECORD_SIZE) {
            continue;
        }
        const SnmpAgentEntry* entry = reinterpret_cast<const SnmpAgentEntry*>(record);
        // 16 bytes hold the longest dotted quad (15 characters) plus its terminator.
        char address[16] = {0};
        IpLong2Str(entry->dwIP, address, sizeof(address));
        // The community is written last, so its commas survive the reader, which takes the rest of
        // the line as the community.
        lines << CIniFile::KeyLine("IP", std::string(address) + ',' + nameField(TextOf(entry->dwNameKey)) + ',' +
                                             std::to_string(static_cast<int32_t>(entry->dwPort)) + ',' +
                                             TextOf(entry->dwCommunityKey));
    }
    Unlock();
    // The section header comes first, then the lines, then a blank line that separates this
    // section from the next.
    stream << "[IPAddresses]\n" << lines.str() << '\n';
}
