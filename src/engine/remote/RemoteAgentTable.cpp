/*
 * Keeps the remote-engine records in one file block, where a record's key is REMOTE_KEY_BASE plus
 * its row and rows stay dense, with every text held as a key into a string table. It also serves
 * those records as the remote-engine MIB table through keyed GET and SET. MIB rows skip records
 * noted as leaving, and each row also has a serial (m_serials), so a copy or an activation can
 * find its record again after a removal renumbers the rows. Keys of pending destroys (m_destroyed)
 * are left out of a save through CopyWithoutDestroyed. Text edits run between m_change.Begin and
 * Finish or End, and saving goes through the model's Update. Loading and storing the block take
 * older files with shorter records. The class also imports the configuration file's remote
 * sections and compares a stored data file with an earlier copy.
 */
#include "engine/remote/RemoteAgentTable.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "engine/server/EngineGlobals.h"
#include "engine/remote/EngineIdentity.h"
#include "engine/remote/RemoteAgent.h"
#include "engine/server/Server.h"
#include "foundation/AppLog.h"
#include "foundation/BlockBytes.h"
#include "foundation/DataArchive.h"
#include "foundation/FileUtility.h"
#include "foundation/HostNetwork.h"
#include "foundation/IniFile.h"
#include "foundation/StringTable.h"

namespace {

// The record keys that `keyOf` names in `entries` after the record `removed`
// went: its own entries go, and the keys after it move down one.
template <class Entry, class KeyOf>
void followRemoval(std::vector<Entry>& entries, uint32_t removed, KeyOf keyOf) {
    // Erase returns the next element, so an erased entry must not also advance the iterator.
    // Example: entries {3, 5, 7} after removing 5 become {3, 6}.
    for (auto at = entries.begin(); at != entries.end();) {
        uint32_t& key = keyOf(*at);
        if (key == removed) {
            at = entries.erase(at);
            continue;
        }
        if (key > removed) {
            --key;
        }
        ++at;
    }
}

using namespace blockbytes;

// Row status values of column 2.
const int32_t STATUS_ACTIVE = 1;
const int32_t STATUS_NOT_IN_SERVICE = 2;
const int32_t STATUS_NOT_READY = 3;
const int32_t STATUS_CREATE_AND_GO = 4;
const int32_t STATUS_CREATE_AND_WAIT = 5;

// zwDeviceTable, and its table-changed argument "rows removed".
const uint32_t DEVICE_TABLE_OID[] = {1, 3, 6, 1, 4, 1, 32473, 10, 2, 2};
const int32_t TABLE_CHANGED_ROWS_REMOVED = 6;

// Columns of the remote-engine table.
enum Column {
    COL_ROW = 1,
    COL_STATUS = 2,
    COL_SERVER = 3,
    COL_VERSION = 4,
    COL_COMMUNITY = 5,
    COL_PORT = 6,
    COL_TRAP_PORT = 7,
    COL_TYPE = 8,
    COL_SOFTWARE = 9,
    COL_MAC = 10,
    COL_HOST = 11,
    COL_PREFERRED = 12,
    COL_END = 13,
};

// One helper serves both directions: loading reads a word from the archive and puts it into the
// block at p, and saving writes the block's word at p. Serialize can therefore walk the same
// offsets in both cases.
void moveWord(CDataArchive& archive, unsigned char* p) {
    uint32_t word = 0;
    if (archive.IsLoading()) {
        archive >> word;
        putWord(p, word);
    } else {
        archive << wordAt(p);
    }
}

// Reads and discards size bytes in chunks of at most 64, so input the block does not keep is still
// used up. Example: 150 bytes are read as 64, 64 and 22. A size of 0 reads nothing.
void skipInput(CDataArchive& archive, uint64_t size) {
    unsigned char scrap[64];
    while (size > 0) {
        const uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(size, sizeof(scrap)));
        archive.ReadBytes(scrap, chunk);
        size -= chunk;
    }
}

// Tells the consoles that the device table changed (rows removed): the
// preferred devices of an active engine decide which devices count.
void notifyDeviceTable(CServer* server) {
    if (server != nullptr) {
        int32_t argument = TABLE_CHANGED_ROWS_REMOVED;
        // The OID's component count comes from the array's size, 10 here. The argument is sent as
        // one 4-byte keyed integer.
        server->ConsoleNotify(DEVICE_TABLE_OID, sizeof(DEVICE_TABLE_OID) / sizeof(DEVICE_TABLE_OID[0]), 1002,
                              KEYED_INTEGER, &argument, 4);
    }
}

// Lengths are compared first, so a prefix never matches. Each byte is cast to unsigned char before
// tolower, because a negative char value is undefined input for tolower.
bool equalsNoCase(const std::string& a, const char* b) {
    const size_t n = strlen(b);
    if (a.size() != n) {
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Reads the leading decimal digits, and text without any gives 0. The unsigned long result is cut
// to 32 bits.
uint32_t numberOf(const std::string& text) { return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10)); }

// The SNMP version in its four bits of the flags: a larger value must not
// spill into the engine type.
uint32_t withVersion(uint32_t flags, uint32_t version) {
    // The old version bits are cleared and the new version is shifted in and masked, so its high
    // bits are dropped rather than changing the neighbouring flag bits.
    return (flags & ~REMOTE_FLAG_VERSION_MASK) | ((version << REMOTE_FLAG_VERSION_SHIFT) & REMOTE_FLAG_VERSION_MASK);
}

// The record word that holds a text column's string key (server,
// community, software version, MAC address, host name); null for others.
uint32_t* textKeyField(RemoteAgentEntry& record, uint32_t column) {
    switch (column) {
    case COL_SERVER:
        return &record.dwServerKey;
    case COL_COMMUNITY:
        return &record.dwCommunityKey;
    // The software column keeps its string key in dwVersion. GET answers it through this field,
    // but SET's default case treats column 9 as read-only.
    case COL_SOFTWARE:
        return &record.dwVersion;
    case COL_MAC:
        return &record.dwMacAddress;
    case COL_HOST:
        return &record.dwHostName;
    default:
        return nullptr;
    }
}

// The record word of a plain number column (ports, preferred devices);
// null for others.
uint32_t* numberField(RemoteAgentEntry& record, uint32_t column) {
    switch (column) {
    case COL_PORT:
        return &record.dwPort;
    case COL_TRAP_PORT:
        return &record.dwTrapPort;
    case COL_PREFERRED:
        return &record.dwPreferredDevice;
    default:
        return nullptr;
    }
}

}  // namespace

// Unpacks the version word (major << 24 | minor << 16 | build << 8) and checks each part on its
// own rather than ranking versions. Example: 12.04.0039 gives major 12, minor 4, build 39, so it
// is false and the file is read with five-word records. 12.04.0040 and 11.05.0000 are both true.
bool RemoteFileHasFullRecords(uint32_t version) {
    const uint32_t major = version >> 24;
    const uint32_t minor = (version >> 16) & 0xFF;
    const uint32_t build = (version >> 8) & 0xFF;
    return major >= 13 || minor > 4 || build > 39;
}

CRemoteAgentTable::CRemoteAgentTable()
    : m_lock("RemoteAgentTableMutex"), m_pRemote(nullptr), m_pStrings(nullptr), datFileExists(false) {
    // This is the version Serialize checks when loading, and CopyWithoutDestroyed gives a copy the
    // same value.
    SetVersion(REMOTE_FILE_VERSION);
}

CRemoteAgentTable::~CRemoteAgentTable() { RemoveAll(); }

// A table with no model set saves nothing: removeAndSave then reports success without saving.
// storedServers uses such tables to read files.
void CRemoteAgentTable::SetOwner(CRemoteAgent* remote, CStringTable* strings) {
    ScopedLock<Mutex> guard(m_lock);
    m_pRemote = remote;
    m_pStrings = strings;
}

// ---------------------------------------------------------------- block

void CRemoteAgentTable::ensureBlock() {
    // Creates the block only once. With the key base at REMOTE_KEY_BASE, the first record added
    // takes row 1, key REMOTE_KEY_BASE + 1.
    if (!IsFileBlockActive()) {
        CreateEmptyFileBlock(REMOTE_TABLE_BLOCK_KEY);
        SetKeyBase(REMOTE_KEY_BASE);
    }
}

uint32_t CRemoteAgentTable::Add(DataHeader* record, uint32_t key, BOOL* replaced) {
    ScopedLock<Mutex> guard(m_lock);
    ensureBlock();
    BOOL wasReplaced = FALSE;
    // Returns 0 when the base class adds nothing. That is reported as DATA_KEY_NEXT, which callers
    // such as SnmpAddRow and importSection check for.
    const uint32_t added = CDataHeader::Add(record, key, &wasReplaced);
    if (replaced != nullptr) {
        *replaced = wasReplaced;
    }
    if (added == 0) {
        return DATA_KEY_NEXT;
    }
    DataTableHeader* table = GetTableHeader();
    // Only a record new to the block raises the count: one that replaces another takes over its
    // row.
    if (!wasReplaced && table != nullptr) {
        ++table->dwCount;
    }
    // A record that replaced another is another record.
    if (wasReplaced) {
        // Erasing the old serial before inserting gives the row a new serial. A copy or activation
        // that named the replaced record then no longer finds it.
        m_serials.Erase(added - REMOTE_KEY_BASE);
    }
    m_serials.Insert(added - REMOTE_KEY_BASE);
    return added;
}

void CRemoteAgentTable::CollectTextKeys(std::vector<uint32_t>& keys) {
    ScopedLock<Mutex> guard(m_lock);
    // Gathers the string keys held at the five text words of every record: server, community,
    // software version, MAC address and host name.
    CollectRecordWords({offsetof(RemoteAgentEntry, dwServerKey), offsetof(RemoteAgentEntry, dwCommunityKey),
                        offsetof(RemoteAgentEntry, dwVersion), offsetof(RemoteAgentEntry, dwMacAddress),
                        offsetof(RemoteAgentEntry, dwHostName)},
                       keys);
}

int CRemoteAgentTable::GetCount() {
    ScopedLock<Mutex> guard(m_lock);
    const DataTableHeader* table = GetTableHeader();
    // Counts every record, including those noted as leaving. GetRowCount is the count that leaves
    // those out.
    return table != nullptr ? static_cast<int>(table->dwCount) : 0;
}

BOOL CRemoteAgentTable::ReadFileBlock(const char* path, uint32_t blockKey) {
    ScopedLock<Mutex> guard(m_lock);
    // Records whether the file supplied the block. SetConfigurationValues imports nothing when it
    // did.
    datFileExists = CDataHeader::ReadFileBlock(path, blockKey) != FALSE;
    // When the read failed but a block already exists, that block is kept as it is. Only a table
    // without a block gets an empty one.
    if (!datFileExists && !IsFileBlockActive()) {
        CreateEmptyFileBlock(blockKey);
        SetKeyBase(REMOTE_KEY_BASE);
    } else if (datFileExists) {
        // The next new record takes the row after the last.
        const DataHeader* last = nullptr;
        for (const DataHeader* record = GetFirstBlockRecord(); record != nullptr;
             record = GetNextBlockRecord(record)) {
            last = record;
        }
        // Keys are dense and in order, so the last record's key is the highest. Example: three
        // records leave the base at REMOTE_KEY_BASE + 3, and the next Add takes key
        // REMOTE_KEY_BASE + 4.
        SetKeyBase(last != nullptr ? last->dwKey : REMOTE_KEY_BASE);
    }
    // Loaded records are new records, whatever was noted of those before.
    m_serials.Renew(rowCount());
    // Always TRUE: a missing or unreadable file leaves an empty table, and datFileExists tells the
    // two cases apart.
    return TRUE;
}

void CRemoteAgentTable::Serialize(CDataArchive& archive) {
    // Without a block that can hold a table header there is nothing to move in either direction.
    if (m_pyFileBlock == nullptr || m_uFileBlockSize < DATA_TABLE_HEADER_SIZE) {
        return;
    }
    unsigned char* block = m_pyFileBlock;
    CDataHeader::Serialize(archive, reinterpret_cast<DataHeader*>(block));
    // The word right after the generic header is moved on its own, before the header size is read
    // back.
    moveWord(archive, block + DATA_HEADER_SIZE);
    const DataHeader header = headerAt(block);
    // On load, headerAt reads what the archive has just written into the block. The header size is
    // held between the table header's size and the block's size, so a corrupt dwSize cannot reach
    // past the block.
    const uint32_t headerSize = std::min(std::max(header.dwSize, DATA_TABLE_HEADER_SIZE), m_uFileBlockSize);
    if (archive.IsLoading()) {
        // Extra header bytes a file carries are skipped on load. On save the block's own header
        // words beyond the table header are written.
        skipInput(archive, headerSize - DATA_TABLE_HEADER_SIZE);
    } else {
        for (uint32_t offset = DATA_TABLE_HEADER_SIZE; offset + 4 <= headerSize; offset += 4) {
            moveWord(archive, block + offset);
        }
    }
    // Records end where the header's total size says, but never past the block.
    const uint64_t end = std::min<uint64_t>(m_uFileBlockSize, static_cast<uint64_t>(headerSize) + header.dwTotalSize);
    // Older files stop after dwTrapPort.
    const uint32_t words = archive.IsLoading() && !RemoteFileHasFullRecords(m_dwVersion) ? 5 : 9;
    uint64_t position = headerSize;
    // Stops once less than a whole record header remains. Position never passes end, because each
    // extent is checked against the room left.
    while (end - position >= DATA_HEADER_SIZE) {
        unsigned char* record = block + position;
        // The record's header words are moved first, so on load its size fields come from the file
        // before the extent is worked out.
        for (uint32_t i = 0; i < 4; ++i) {
            moveWord(archive, record + 4 * i);
        }
        const DataHeader recordHeader = headerAt(record);
        const uint64_t extent = static_cast<uint64_t>(recordHeader.dwSize) + recordHeader.dwTotalSize;
        // A record shorter than its header, or longer than the room left, ends the walk, and the
        // records after it are neither read nor written.
        if (extent < DATA_HEADER_SIZE || extent > end - position) {
            break;
        }
        uint64_t moved = DATA_HEADER_SIZE;
        // Moves at most the layout's words, and never beyond the record's own extent.
        for (uint32_t i = 0; i < words && moved + 4 <= extent; ++i, moved += 4) {
            moveWord(archive, record + moved);
        }
        // The rest of the record (words an old file does not carry, bytes
        // this layout does not know) is skipped on load; on save a record
        // always holds exactly the nine words.
        if (archive.IsLoading()) {
            skipInput(archive, extent - moved);
        } else {
            for (; moved + 4 <= extent; moved += 4) {
                moveWord(archive, record + moved);
            }
        }
        // Steps over the whole record, size plus total size, to reach the next one.
        position += extent;
    }
}

// Unlike ensureBlock, this leaves the key base as it is.
BOOL CRemoteAgentTable::CreateFileBlock(uint32_t blockKey) {
    ScopedLock<Mutex> guard(m_lock);
    if (!IsFileBlockActive()) {
        CreateEmptyFileBlock(blockKey);
    }
    return TRUE;
}

BOOL CRemoteAgentTable::ValidateFileBlock(const unsigned char* block, uint32_t size, std::string* reason) const {
    // A record shorter than its file's version writes keeps the words it
    // holds; Resize gives it the rest as 0, like an old record.
    return ValidateRecordBlock(block, size, DATA_HEADER_SIZE, reason);
}

BOOL CRemoteAgentTable::Remove(uint32_t key) {
    ScopedLock<Mutex> guard(m_lock);
    // An unknown key changes nothing.
    if (!CDataHeader::Remove(key)) {
        return FALSE;
    }
    DataTableHeader* table = GetTableHeader();
    // The count is only lowered while above 0, so it never wraps.
    if (table != nullptr && table->dwCount > 0) {
        --table->dwCount;
    }
    // The removed row's serial goes with it, and later rows keep the serials they had.
    m_serials.Erase(key - REMOTE_KEY_BASE);
    // Rows stay dense: every later record moves down one key. Keys are
    // visited in ascending order, so a new key never meets an old one.
    uint32_t last = REMOTE_KEY_BASE;
    for (DataHeader* record = GetFirstBlockRecord(); record != nullptr; record = GetNextBlockRecord(record)) {
        if (record->dwKey > key) {
            --record->dwKey;
        }
        last = record->dwKey;
    }
    SetKeyBase(last);
    // Pending destroys follow their records; one whose record went is over.
    followRemoval(m_destroyed, key, [](uint32_t& destroyed) -> uint32_t& { return destroyed; });
    followRemoval(m_leaving, key, [](uint32_t& leaving) -> uint32_t& { return leaving; });
    return TRUE;
}

CRemoteAgentTable::Held CRemoteAgentTable::hold() {
    // Snapshots the block together with the serials, pending destroys and leaving notes, so
    // putBack can undo a removal as a whole.
    return Held{CopyBlock(), m_serials, m_destroyed, m_leaving};
}

bool CRemoteAgentTable::putBack(const Held& held) {
    // If the block cannot be restored, the table stays as the failed step left it, and the
    // bookkeeping is left as it is too.
    if (!RestoreBlock(held.block)) {
        AppLog::instance()->log(APPLOG_ERROR, "[CRemoteAgentTable] The remote engine records could not be put back");
        return false;
    }
    m_serials = held.serials;
    m_destroyed = held.destroyed;
    m_leaving = held.leaving;
    return true;
}

bool CRemoteAgentTable::removeAndSave(uint32_t key) {
    if (!Remove(key)) {
        return false;
    }
    // A table without a model has nothing to save, which counts as success.
    return m_pRemote == nullptr || m_pRemote->Update() != FALSE;
}

bool CRemoteAgentTable::RemoveSaved(uint32_t key) {
    ScopedLock<Mutex> guard(m_lock);
    // false for an unknown key.
    if (GetObjectByKey(key) == nullptr) {
        return false;
    }
    const Held held = hold();
    // The snapshot is taken before the removal, so a failed save can bring back the record, its
    // row, its serial and its notes.
    if (removeAndSave(key)) {
        return true;
    }
    // The result tells whether the record is still gone: true after a save, and also when putting
    // it back failed and the record is gone unsaved.
    const bool putBackDone = putBack(held);
    // Without the memory to put it back, the record is gone unsaved.
    return !putBackDone;
}

bool CRemoteAgentTable::SaveWithout(uint32_t key) {
    ScopedLock<Mutex> guard(m_lock);
    if (GetObjectByKey(key) == nullptr) {
        return false;
    }
    // A key already pending needs no second save.
    if (std::find(m_destroyed.begin(), m_destroyed.end(), key) != m_destroyed.end()) {
        return true;
    }
    // Noted first: the model's save leaves the record out. Its texts stay
    // in memory, since the record still names them.
    m_destroyed.push_back(key);
    // The model's save runs while m_lock is held. Because of that, the pop_back below removes
    // exactly the key pushed above.
    if (m_pRemote == nullptr || m_pRemote->Update() != FALSE) {
        return true;
    }
    // A failed save takes the note back, so the record is saved again with the next save.
    m_destroyed.pop_back();
    return false;
}

bool CRemoteAgentTable::CopyWithoutDestroyed(std::unique_ptr<CRemoteAgentTable>& copy) {
    // A null copy with true tells the caller there is nothing to leave out, so the table itself
    // can be saved.
    copy.reset();
    if (m_destroyed.empty()) {
        return true;
    }
    copy.reset(new (std::nothrow) CRemoteAgentTable());
    // The copy has no model and no string table: its removals only change its block and save
    // nothing.
    if (copy == nullptr || !copy->RestoreBlock(CopyBlock())) {
        copy.reset();
        AppLog::instance()->log(APPLOG_ERROR,
                                "[CRemoteAgentTable] No memory for the remote engine records to save");
        return false;
    }
    copy->SetVersion(GetVersion());
    // From the last key back, so that each removal moves only records
    // whose keys are no longer looked for.
    std::vector<uint32_t> keys(m_destroyed);
    std::sort(keys.rbegin(), keys.rend());
    for (uint32_t key : keys) {
        copy->Remove(key);
    }
    return true;
}

void CRemoteAgentTable::OnRemove(POSITION position) {
    if (position != nullptr) {
        // Items of m_list are released with std::free, so they must come from malloc-style
        // allocation.
        std::free(m_list.GetAt(position));
    }
}

BOOL CRemoteAgentTable::IsStructureUpdateAvailable() {
    ScopedLock<Mutex> guard(m_lock);
    // Asks whether the records are shorter than REMOTE_RECORD_SIZE below a table header of
    // DATA_TABLE_HEADER_SIZE.
    return CDataHeader::IsStructureUpdateAvailable(DATA_TABLE_HEADER_SIZE, REMOTE_RECORD_SIZE);
}

BOOL CRemoteAgentTable::Resize() {
    ScopedLock<Mutex> guard(m_lock);
    // Widens every record to REMOTE_RECORD_SIZE. Per ValidateFileBlock's note, the added words
    // start at 0.
    return ResizeFileBlock(DATA_TABLE_HEADER_SIZE, REMOTE_RECORD_SIZE, CountBlockRecords());
}

// ---------------------------------------------------------------- records

RemoteAgentEntry* CRemoteAgentTable::GetRecord(uint32_t key) {
    // A record shorter than REMOTE_RECORD_SIZE, as before Resize, is given as null rather than
    // read past its end. The pointer points into the block itself.
    ScopedLock<Mutex> guard(m_lock);
    DataHeader* record = GetObjectByKey(key);
    return record != nullptr && record->dwSize >= REMOTE_RECORD_SIZE ? reinterpret_cast<RemoteAgentEntry*>(record)
                                                                     : nullptr;
}

RemoteAgentEntry* CRemoteAgentTable::recordOfRow(uint32_t row) {
    const DataTableHeader* table = GetTableHeader();
    // Rows run from 1 to the count of all records, leaving ones included. Row 0 or a row past the
    // end gives null.
    if (table == nullptr || row == 0 || row > table->dwCount) {
        return nullptr;
    }
    return GetRecord(REMOTE_KEY_BASE + row);
}

uint32_t CRemoteAgentTable::recordRowOfMibRow(uint32_t row) const {
    // MIB row 0 names no record.
    if (row == 0) {
        return 0;
    }
    // Each leaving record at or before the row found so far puts it one
    // further: visited in ascending order, every one is counted once.
    std::vector<uint32_t> leaving(m_leaving);
    std::sort(leaving.begin(), leaving.end());
    uint32_t recordRow = row;
    for (uint32_t key : leaving) {
        if (key - REMOTE_KEY_BASE <= recordRow) {
            ++recordRow;
        }
    }
    // A MIB row past the visible rows, such as 4 in the example, gives 0.
    return recordRow <= rowCount() ? recordRow : 0;
}

RemoteAgentEntry* CRemoteAgentTable::recordOfMibRow(uint32_t row) {
    const uint32_t recordRow = recordRowOfMibRow(row);
    return recordRow != 0 ? recordOfRow(recordRow) : nullptr;
}

bool CRemoteAgentTable::isLeaving(uint32_t key) const {
    return std::find(m_leaving.begin(), m_leaving.end(), key) != m_leaving.end();
}

uint32_t CRemoteAgentTable::keyOfSerial(uint64_t serial) {
    // Serial 0 names no record, and neither does a serial whose row m_serials no longer has.
    const size_t row = serial != 0 ? m_serials.RowOf(serial, rowCount()) : 0;
    return row != 0 ? REMOTE_KEY_BASE + static_cast<uint32_t>(row) : 0;
}

int CRemoteAgentTable::GetRowCount() {
    ScopedLock<Mutex> guard(m_lock);
    // std::min keeps the subtraction from wrapping if there were more leaving notes than records.
    return static_cast<int>(rowCount() - std::min(rowCount(), m_leaving.size()));
}

void CRemoteAgentTable::NoteLeaving(uint32_t key) {
    ScopedLock<Mutex> guard(m_lock);
    // Only existing records are noted, and each at most once, so GetRowCount and recordRowOfMibRow
    // count each one once.
    if (GetObjectByKey(key) != nullptr && !isLeaving(key)) {
        m_leaving.push_back(key);
    }
}

void CRemoteAgentTable::ForgetLeaving(uint32_t key) {
    ScopedLock<Mutex> guard(m_lock);
    // Drops every note of the key. Keys that were never noted leave the list as it was.
    m_leaving.erase(std::remove(m_leaving.begin(), m_leaving.end(), key), m_leaving.end());
}

uint32_t CRemoteAgentTable::KeyOfRow(uint32_t row) {
    ScopedLock<Mutex> guard(m_lock);
    // Turns a MIB row into a record key, skipping leaving records. 0 when the row has none.
    const uint32_t recordRow = recordRowOfMibRow(row);
    return recordRow != 0 ? REMOTE_KEY_BASE + recordRow : 0;
}

size_t CRemoteAgentTable::rowCount() const {
    const DataTableHeader* table = GetTableHeader();
    return table != nullptr ? table->dwCount : 0;
}

RemoteAgentEntry* CRemoteAgentTable::GetRecordOfRow(uint32_t row) {
    ScopedLock<Mutex> guard(m_lock);
    return recordOfRow(row);
}

std::map<std::string, uint32_t> CRemoteAgentTable::RowsByServer() {
    ScopedLock<Mutex> guard(m_lock);
    std::map<std::string, uint32_t> rows;
    // GetCount and TextOf take m_lock again while this thread holds it, so this code relies on
    // that lock admitting its holder again.
    const uint32_t count = static_cast<uint32_t>(GetCount());
    for (uint32_t row = 1; row <= count; ++row) {
        const RemoteAgentEntry* record = recordOfRow(row);
        if (record != nullptr) {
            // emplace keeps the first row for a server text held by several records. Leaving
            // records are included.
            rows.emplace(TextOf(record->dwServerKey), row);
        }
    }
    return rows;
}

namespace {

// A record of a remote data file as a start compares it with its backup.
struct StoredServer {
    EngineIdentity::Stored identity;
    bool active;
};

// The server address, MAC address and active flag of every record of the
// remote data file at path that has an address, in row order; false when
// the file holds no table.
bool storedServers(const char* path, std::vector<StoredServer>& servers) {
    // A missing file is reported as unreadable, not as an empty list.
    if (!FileUtility::fileExists(path)) {
        return false;
    }
    CStringTable strings;
    CRemoteAgentTable table;
    // The table and string table are local and have no model, so reading the file saves and
    // notifies nothing.
    table.SetOwner(nullptr, &strings);
    strings.ReadFileBlock(path, REMOTE_STRING_BLOCK_KEY);
    table.ReadFileBlock(path, REMOTE_TABLE_BLOCK_KEY);
    // A file without the table block counts as unreadable.
    if (!table.WasReadFromFile()) {
        return false;
    }
    ScopedLock<Mutex> guard(table.GetLock());
    const uint32_t count = static_cast<uint32_t>(table.GetCount());
    for (uint32_t row = 1; row <= count; ++row) {
        const RemoteAgentEntry* record = table.GetRecordOfRow(row);
        // A record too short for REMOTE_RECORD_SIZE makes the whole file unreadable.
        if (record == nullptr) {
            return false;
        }
        StoredServer server;
        // As the start reads it: the changes name addresses in the form the
        // table and the device file hold them.
        server.identity.address = EngineIdentity::CanonicalAddress(table.TextOf(record->dwServerKey));
        server.identity.mac = table.TextOf(record->dwMacAddress);
        server.active = (record->dwFlags & REMOTE_FLAG_ACTIVE) != 0;
        // Rows without an address are left out, so positions in `servers` are not rows.
        if (!server.identity.address.empty()) {
            servers.push_back(server);
        }
    }
    return true;
}

std::vector<EngineIdentity::Stored> identities(const std::vector<StoredServer>& servers) {
    std::vector<EngineIdentity::Stored> out;
    for (const auto& server : servers) {
        out.push_back(server.identity);
    }
    return out;
}

}  // namespace

bool CRemoteAgentTable::EnginesChangedSince(const char* earlier, const char* path, StoredEngineChange* change) {
    std::vector<StoredServer> before;
    std::vector<StoredServer> now;
    // No earlier copy: the file did not exist when the copy was made (the
    // backups remove the copy of a file that does not exist).
    const bool noEarlier = !FileUtility::fileExists(earlier);
    // An earlier copy that exists but cannot be read, an unreadable current file, or a null change
    // all give false. A missing earlier copy gives an empty `before`.
    if (change == nullptr || (!noEarlier && !storedServers(earlier, before)) || !storedServers(path, now)) {
        return false;
    }
    *change = StoredEngineChange();
    change->before = identities(before);
    change->now = identities(now);
    std::vector<int> nowOf;
    std::vector<int> beforeOf;
    // Pairs the records of the two lists as the same engines. nowOf[i] gives the index in `now` of
    // before[i], beforeOf[j] gives the index in `before` of now[j], and -1 means the record has no
    // partner.
    EngineIdentity::Pair(change->before, change->now, &nowOf, &beforeOf);
    // A record with no partner now was dropped. One whose partner has a different address has
    // moved.
    for (size_t i = 0; i < before.size(); ++i) {
        if (nowOf[i] < 0) {
            change->dropped.push_back(before[i].identity.address);
        } else if (now[static_cast<size_t>(nowOf[i])].identity.address != before[i].identity.address) {
            change->moved.push_back(before[i].identity.address);
        }
    }
    // With no earlier copy every current record is added, and every active one also counts as
    // activated.
    for (size_t j = 0; j < now.size(); ++j) {
        const int known = beforeOf[j];
        if (known < 0) {
            change->added.push_back(now[j].identity.address);
        }
        // Activated means active now, and either new or inactive before.
        if (now[j].active && (known < 0 || !before[static_cast<size_t>(known)].active)) {
            change->activated.push_back(now[j].identity.address);
        }
    }
    return true;
}

bool CRemoteAgentTable::IsReadable(const char* path) {
    std::vector<StoredServer> servers;
    // Readable means storedServers found a table whose records are all whole.
    return storedServers(path, servers);
}

uint32_t CRemoteAgentTable::SharedBy(uint32_t key, const std::string& address, const std::string& mac,
                                     bool replacing, uint32_t replaced) {
    ScopedLock<Mutex> guard(m_lock);
    EngineIdentity::Stored candidate;
    candidate.address = address;
    candidate.mac = mac;
    std::vector<EngineIdentity::Stored> others;
    std::vector<uint32_t> keys;
    const uint32_t count = static_cast<uint32_t>(rowCount());
    // Every record but the asking one and the one it replaces is a candidate. Leaving records are
    // included, with their leaving mark passed on to FirstClash.
    for (uint32_t row = 1; row <= count; ++row) {
        const RemoteAgentEntry* record = recordOfRow(row);
        if (record == nullptr || record->header.dwKey == key ||
            (replaced != 0 && record->header.dwKey == replaced)) {
            continue;
        }
        EngineIdentity::Stored other;
        other.address = TextOf(record->dwServerKey);
        other.mac = TextOf(record->dwMacAddress);
        other.leaving = isLeaving(record->header.dwKey);
        others.push_back(other);
        keys.push_back(record->header.dwKey);
    }
    // `keys` runs in step with `others`, so the index of the first clash gives its record's key. 0
    // means no record shares the values.
    const int shared = EngineIdentity::FirstClash(others, candidate, replacing);
    return shared < 0 ? 0 : keys[static_cast<size_t>(shared)];
}

std::string CRemoteAgentTable::Describe(uint32_t key) {
    ScopedLock<Mutex> guard(m_lock);
    const RemoteAgentEntry* record = GetRecord(key);
    std::string text = record != nullptr ? TextOf(record->dwServerKey) : std::string();
    const std::string mac = record != nullptr ? TextOf(record->dwMacAddress) : std::string();
    if (!mac.empty()) {
        text += " (MAC address " + mac + ")";
    }
    // The server text, the MAC address in brackets when there is one, and the record row, for log
    // lines. An unknown key still names its row.
    return text + " in row " + std::to_string(key - REMOTE_KEY_BASE);
}

bool CRemoteAgentTable::CopyRecord(uint32_t key, RemoteAgentEntry* out) {
    ScopedLock<Mutex> guard(m_lock);
    const RemoteAgentEntry* record = GetRecord(key);
    if (record == nullptr || out == nullptr) {
        return false;
    }
    *out = *record;
    return true;
}

std::string CRemoteAgentTable::TextOf(uint32_t textKey) {
    ScopedLock<Mutex> guard(m_lock);
    std::string text;
    // Key 0 and a table without a string table both give empty text.
    if (textKey != 0 && m_pStrings != nullptr) {
        m_pStrings->GetStringByKey(textKey, text);
    }
    // Stored texts carry their NUL and padding.
    return std::string(text.c_str());
}

// The value 0 stands for "no text" (TextOf gives empty text for it). Texts are added through
// m_change so that an open change can take them back.
uint32_t CRemoteAgentTable::StoreText(const char* text, size_t length) {
    ScopedLock<Mutex> guard(m_lock);
    if (m_pStrings == nullptr || text == nullptr) {
        return 0;
    }
    // A text ends at its first NUL, whatever the count says.
    const size_t used = strnlen(text, length);
    // An empty text, or one that starts with NUL, stores nothing and gives key 0, which clears the
    // field it is written to.
    if (used == 0) {
        return 0;
    }
    const uint32_t key = m_change.AddString(*m_pStrings, text, static_cast<uint32_t>(used));
    // A failed add is also given as 0.
    return key == DATA_KEY_NEXT ? 0 : key;
}

uint32_t CRemoteAgentTable::StoreAddress(const std::string& address) {
    // Server addresses are always stored in canonical form, so comparisons and SharedBy see one
    // spelling for each address.
    const std::string canonical = EngineIdentity::CanonicalAddress(address);
    return StoreText(canonical.c_str(), canonical.size());
}

bool CRemoteAgentTable::CanonicalizeAddresses() {
    ScopedLock<Mutex> guard(m_lock);
    // Saves nothing itself: the result tells the caller whether any record changed and needs
    // saving.
    bool changed = false;
    const uint32_t count = static_cast<uint32_t>(rowCount());
    for (uint32_t row = 1; row <= count; ++row) {
        RemoteAgentEntry* record = recordOfRow(row);
        if (record == nullptr) {
            continue;
        }
        const std::string stored = TextOf(record->dwServerKey);
        const std::string canonical = EngineIdentity::CanonicalAddress(stored);
        // Only addresses whose stored text is not yet canonical are rewritten.
        if (canonical == stored) {
            continue;
        }
        const uint32_t textKey = StoreText(canonical.c_str(), canonical.size());
        // A text that cannot be stored leaves the row with its old address.
        if (textKey == 0) {
            continue;
        }
        // The string table may have moved: the record is looked up again.
        record = recordOfRow(row);
        record->dwServerKey = textKey;
        changed = true;
        AppLog::instance()->logFormatted(APPLOG_INFO,
                                         "[CRemoteAgentTable] Stored remote agent address %s (row %u) is the "
                                         "address %s, and is kept so",
                                         stored.c_str(), row, canonical.c_str());
    }
    return changed;
}

bool CRemoteAgentTable::SetRecordText(uint32_t key, int column, const std::string& text) {
    ScopedLock<Mutex> guard(m_lock);
    // The text is stored before the record is looked up, as in SnmpSetValByKey, so the record
    // pointer is fresh. Empty text stores key 0 and clears the column.
    const uint32_t textKey =
        column == COL_SERVER ? StoreAddress(text) : StoreText(text.c_str(), text.size());
    RemoteAgentEntry* record = GetRecord(key);
    uint32_t* field = record != nullptr ? textKeyField(*record, static_cast<uint32_t>(column)) : nullptr;
    // false for an unknown key or a column with no text field.
    if (field == nullptr) {
        return false;
    }
    *field = textKey;
    return true;
}

bool CRemoteAgentTable::SetRecordWord(uint32_t key, int column, uint32_t value) {
    ScopedLock<Mutex> guard(m_lock);
    RemoteAgentEntry* record = GetRecord(key);
    // Only ports and preferred devices can be set this way. Any other column gives false.
    uint32_t* field = record != nullptr ? numberField(*record, static_cast<uint32_t>(column)) : nullptr;
    if (field == nullptr) {
        return false;
    }
    *field = value;
    return true;
}

bool CRemoteAgentTable::SetInactive(uint32_t key) {
    ScopedLock<Mutex> guard(m_lock);
    RemoteAgentEntry* record = GetRecord(key);
    // false when the row is already inactive, so the caller knows whether anything changed.
    // Nothing is saved here.
    if (record == nullptr || (record->dwFlags & REMOTE_FLAG_ACTIVE) == 0) {
        return false;
    }
    record->dwFlags &= ~REMOTE_FLAG_ACTIVE;
    return true;
}

uint32_t CRemoteAgentTable::SnmpAddRow() {
    ScopedLock<Mutex> guard(m_lock);
    ensureBlock();
    RemoteAgentEntry record;
    // A new row is all zero apart from its size: inactive, with no texts, and version, ports and
    // preferred device all 0.
    std::memset(&record, 0, sizeof(record));
    record.header.dwSize = REMOTE_RECORD_SIZE;
    // Takes the key after the highest one. DATA_KEY_NEXT tells the caller that nothing was added.
    const uint32_t key = Add(&record.header, DATA_KEY_NEXT, nullptr);
    return key;
}

uint32_t CRemoteAgentTable::SnmpAddRow(uint32_t row) {
    ScopedLock<Mutex> guard(m_lock);
    // Only the row after the last visible one can be created. Example: three records, one of them
    // leaving, give rows = 2. Row 3 is created (key base+4, which MIB row 3 then maps to), row 2
    // is refused as existing, and row 4 is refused.
    const size_t rows = rowCount() - std::min(rowCount(), m_leaving.size());
    if (row != rows + 1) {
        AppLog::instance()->logFormatted(APPLOG_WARNING,
                                         "[CRemoteAgentTable] Remote engine row %u is not created: %s", row,
                                         row <= rows ? "it exists" : "it does not follow the last row");
        return DATA_KEY_NEXT;
    }
    return SnmpAddRow();
}

// ---------------------------------------------------------------- keyed access

BOOL CRemoteAgentTable::SnmpGetValByKey(uint32_t key, uint32_t managerIp, uint32_t* type, KeyedSlot* value,
                                        uint32_t* length) {
    (void)managerIp;
    // The answer starts as integer 0, so an unknown row or column still answers 0 and the call
    // always returns TRUE.
    answerInteger(type, value, length, 0);
    if (key == REMOTE_NOTIFICATION_KEY) {
        // The notification key reads as empty text.
        answerText(type, value, length, "", 0);
        return TRUE;
    }
    // The key carries both column and MIB row. The row is mapped past leaving records below.
    const uint32_t col = EngineKey::column(key);
    const uint32_t row = EngineKey::row(key);
    ScopedLock<Mutex> guard(m_lock);
    RemoteAgentEntry* record = recordOfMibRow(row);
    if (record == nullptr || col == 0 || col >= COL_END) {
        return TRUE;
    }
    // Text columns answer their stored text and number columns their word. The rest are worked out
    // from the row or the flags.
    if (const uint32_t* textKey = textKeyField(*record, col)) {
        const char* copy = CServer::TextAnswer(TextOf(*textKey));
        answerText(type, value, length, copy, strlen(copy));
        return TRUE;
    }
    if (const uint32_t* number = numberField(*record, col)) {
        answerInteger(type, value, length, static_cast<int32_t>(*number));
        return TRUE;
    }
    switch (col) {
    case COL_ROW:
        answerInteger(type, value, length, static_cast<int32_t>(row));
        break;
    case COL_STATUS:
        // Active answers 1, and anything else answers 2 (not in service).
        answerInteger(type, value, length, (record->dwFlags & REMOTE_FLAG_ACTIVE) != 0 ? 1 : 2);
        break;
    case COL_VERSION:
        answerInteger(type, value, length,
                      static_cast<int32_t>((record->dwFlags & REMOTE_FLAG_VERSION_MASK) >> REMOTE_FLAG_VERSION_SHIFT));
        break;
    case COL_TYPE:
        answerInteger(type, value, length,
                      static_cast<int32_t>((record->dwFlags & REMOTE_FLAG_TYPE_MASK) >> REMOTE_FLAG_TYPE_SHIFT));
        break;
    default:
        break;
    }
    return TRUE;
}

KeyedSetResult CRemoteAgentTable::SnmpSetValByKey(uint32_t key, uint32_t managerIp, uint32_t type,
                                                  const void* value, uint32_t length) {
    if (key == REMOTE_NOTIFICATION_KEY) {
        if (m_pRemote != nullptr && type == KEYED_OCTET_STRING && value != nullptr) {
            // Notification text goes to the model with its byte count. The SET is done whether or
            // not it could be passed on.
            m_pRemote->AddNotification(managerIp, static_cast<const char*>(value), length);
        }
        return KeyedSetResult::Done;
    }
    const uint32_t col = EngineKey::column(key);
    const uint32_t row = EngineKey::row(key);
    int32_t number = 0;
    // A value counts as text when it is an octet string with data or of length 0. A null value of
    // length 0 is read as empty text.
    const bool isInteger = integerValue(type, value, length, &number);
    const bool isText = type == KEYED_OCTET_STRING && (value != nullptr || length == 0);
    const char* octets = isText && value != nullptr ? static_cast<const char*>(value) : "";
    const uint32_t octetCount = isText && value != nullptr ? length : 0;

    // The MAC address of a new server address, when the host finds it. The
    // look-up may ping, so it is made before the change, without the lock.
    std::string mac;
    if (col == COL_SERVER && isText) {
        const std::string address = EngineIdentity::CanonicalAddress(std::string(octets, strnlen(octets, octetCount)));
        bool known = false;
        {
            ScopedLock<Mutex> guard(m_lock);
            known = recordOfMibRow(row) != nullptr;
        }
        char found[20] = {0};
        if (known && !address.empty() && GetMacAddress(address.c_str(), found, sizeof(found))) {
            mac = found;
        }
    }

    // Taken before the lock, for the messages and notification sent after it is let go.
    CServer* server = m_pRemote != nullptr ? m_pRemote->GetServer() : nullptr;
    bool notifyPreferred = false;
    RemoteAgentEntry activation;
    uint64_t activationSerial = 0;
    bool activate = false;
    {
        ScopedLock<Mutex> guard(m_lock);
        RemoteAgentEntry* record = recordOfMibRow(row);
        // The row is looked up again under the lock, since it may have gone while the MAC address
        // was looked up.
        if (record == nullptr || col == 0 || col >= COL_END) {
            return KeyedSetResult::Done;
        }
        // A new address or MAC address that another record (engines on
        // their way out included) has is refused: no two engines share one.
        // Only the values the SET brings are asked about (the address, and
        // the MAC address found for it): a row kept out of service at start
        // for a value it shares gives up that value one SET at a time, and
        // its activation asks about both (CRemoteAgent::Join).
        if ((col == COL_SERVER || col == COL_MAC) && isText) {
            const std::string text(octets, strnlen(octets, octetCount));
            const std::string address = col == COL_SERVER ? text : std::string();
            const std::string newMac = col == COL_MAC ? text : mac;
            // For a server SET, the address and the MAC address found for it are checked. For a
            // MAC SET, only the MAC address is checked.
            const uint32_t shared = SharedBy(record->header.dwKey, address, newMac);
            if (shared != 0) {
                AppLog::instance()->logFormatted(APPLOG_WARNING,
                                                 "[CRemoteAgentTable] Remote engine row %u does not take %s %s: "
                                                 "%s has it",
                                                 row, col == COL_SERVER ? "the address" : "the MAC address",
                                                 text.c_str(), Describe(shared).c_str());
                return KeyedSetResult::Failed;
            }
        }
        // Texts stored from here on belong to this change: Finish with a failed save takes them
        // and the record edits back, and End keeps them unsaved.
        m_change.Begin(*this, m_pStrings);
        const bool wasActive = (record->dwFlags & REMOTE_FLAG_ACTIVE) != 0;
        bool handled = false;
        switch (col) {
        case COL_STATUS:
            // Values outside 0 to 5 are ignored. Value 0 passes this check but neither branch acts
            // on it, so the row is left as it was.
            if (!isInteger || number < 0 || number >= 6) {
                break;
            }
            // Activation edits a copy with the active flag set and keeps the row's serial. The
            // record itself stays inactive until the model's Join calls keepActivation.
            if (number == STATUS_ACTIVE || number == STATUS_CREATE_AND_GO) {
                // The row itself becomes active once the model accepts the
                // engine, together with its save (keepActivation below).
                activation = *record;
                activation.dwFlags |= REMOTE_FLAG_ACTIVE;
                activationSerial = m_serials.SerialOf(recordRowOfMibRow(row), rowCount());
                activate = true;
            } else if (number == STATUS_NOT_IN_SERVICE || number == STATUS_NOT_READY ||
                       number == STATUS_CREATE_AND_WAIT) {
                // A row taken out of service is saved below when it was active before.
                record->dwFlags &= ~REMOTE_FLAG_ACTIVE;
                handled = true;
            }
            break;
        case COL_SERVER: {
            if (!isText) {
                break;
            }
            // The address is stored before the MAC address, and the MAC address only when the
            // address was stored and a MAC address was found. Otherwise the old MAC address stays.
            const uint32_t textKey = StoreAddress(std::string(octets, strnlen(octets, octetCount)));
            const uint32_t macKey = textKey != 0 && !mac.empty() ? StoreText(mac.c_str(), mac.size()) : 0;
            // Looked up again after the texts were stored, as in CanonicalizeAddresses.
            record = recordOfMibRow(row);
            record->dwServerKey = textKey;
            if (macKey != 0) {
                record->dwMacAddress = macKey;
            }
            handled = true;
            break;
        }
        case COL_VERSION:
            if (!isInteger) {
                break;
            }
            // withVersion keeps the version within its bits of the flags.
            record->dwFlags = withVersion(record->dwFlags, static_cast<uint32_t>(number));
            handled = true;
            break;
        case COL_COMMUNITY:
        case COL_MAC:
        case COL_HOST: {
            if (!isText) {
                break;
            }
            // StoreText stops at the first NUL, so octets after it are not kept.
            const uint32_t textKey = StoreText(octets, octetCount);
            record = recordOfMibRow(row);
            *textKeyField(*record, col) = textKey;
            handled = true;
            break;
        }
        // The integer is stored as an unsigned word, so a negative value becomes a large port
        // number.
        case COL_PORT:
        case COL_TRAP_PORT:
            if (!isInteger) {
                break;
            }
            *numberField(*record, col) = static_cast<uint32_t>(number);
            handled = true;
            break;
        case COL_PREFERRED:
            if (!isInteger) {
                break;
            }
            record->dwPreferredDevice = static_cast<uint32_t>(number);
            // Consoles are told only when the row is active, since only an active engine's
            // preferred devices decide which devices count.
            notifyPreferred = (record->dwFlags & REMOTE_FLAG_ACTIVE) != 0;
            handled = true;
            break;
        default:
            // Columns 1, 8 and 9 are read-only.
            break;
        }
        record = recordOfMibRow(row);
        // Reads the flags after the edit, so a status SET that deactivates the row is seen as
        // inactive here.
        const bool active = record != nullptr && (record->dwFlags & REMOTE_FLAG_ACTIVE) != 0;
        // A change of an active engine is saved at once (the model's save
        // takes only this lock), and so is a row that goes out of service,
        // so that the file never keeps a status the row no longer has; a
        // change it cannot keep is taken back and refused, and nobody is
        // told of it. An inactive row keeps its change unsaved until it is
        // activated.
        if (handled && (active || (col == COL_STATUS && wasActive)) && m_pRemote != nullptr) {
            // Example: a port change on an inactive row ends unsaved, while the same change on an
            // active row is saved. A failed save takes the change back and fails the SET.
            if (!m_change.Finish(m_pRemote->Update() != FALSE)) {
                return KeyedSetResult::Failed;
            }
        } else {
            m_change.End();
        }
    }

    if (activate) {
        // The model takes its own locks; the table's is not held here. The
        // row becomes active, and is saved, once the model has accepted
        // its engine and before the engine joins it. The record is found
        // by its serial: a worker's removal of a leaving engine meanwhile
        // moves its key.
        const auto keepActivation = [this, activationSerial]() {
            // Runs inside the model's Join, which this code calls without holding m_lock.
            ScopedLock<Mutex> guard(m_lock);
            // The row is found again by its serial, since it may have moved or gone while the
            // model worked.
            const uint32_t key = keyOfSerial(activationSerial);
            RemoteAgentEntry* record = key != 0 ? GetRecord(key) : nullptr;
            if (record == nullptr) {
                return false;
            }
            if ((record->dwFlags & REMOTE_FLAG_ACTIVE) != 0) {
                return true;  // active again: the file holds it so already
            }
            m_change.Begin(*this, m_pStrings);
            record->dwFlags |= REMOTE_FLAG_ACTIVE;
            // Sets the flag and saves. A failed save takes the flag back and reports false, which
            // the model returns as NotKept.
            return m_change.Finish(m_pRemote->Update() != FALSE);
        };
        // Join is given the record row (key minus base), not the MIB row the SET named.
        const CRemoteAgent::JoinResult joined = m_pRemote != nullptr
                                                    ? m_pRemote->Join(&activation,
                                                                      activation.header.dwKey - REMOTE_KEY_BASE,
                                                                      keepActivation)
                                                    : CRemoteAgent::JoinResult::Refused;
        if (joined == CRemoteAgent::JoinResult::Joined) {
            return KeyedSetResult::Done;
        }
        if (joined == CRemoteAgent::JoinResult::NotKept) {
            AppLog::instance()->logFormatted(APPLOG_ERROR,
                                             "[CRemoteAgentTable] The activation of remote engine row %u could not "
                                             "be saved; the row stays as it was",
                                             row);
            return KeyedSetResult::Failed;
        }
        // The model refused the engine (the limit of two, engines on their
        // way out counted; an address another engine has; no address; any
        // other refusal): nothing of it was saved, the row is as it was, and
        // the request that asked for it is taken back (commitFailed).
        AppLog::instance()->log(APPLOG_ERROR, "Unable to connect to remote agent.");
        if (server != nullptr) {
            server->LogEvent(0, 3, 1, "Unable to connect to remote agent.", nullptr, nullptr, 0);
            server->SendBroadcast("Unable to establish connection with remote device. Please check firewall and/or IP Address",
                                  1, 1);
        }
        return KeyedSetResult::Failed;
    }
    if (notifyPreferred) {
        // Sent after m_lock is let go.
        notifyDeviceTable(server);
    }
    return KeyedSetResult::Done;
}

// ---------------------------------------------------------------- record copies

bool CRemoteAgentTable::RecordOfKey(uint32_t key, RecordName& name) {
    ScopedLock<Mutex> guard(m_lock);
    // The key's MIB row is mapped past leaving records. Rows with no record give false.
    const uint32_t row = recordRowOfMibRow(EngineKey::row(key));
    if (row == 0 || recordOfRow(row) == nullptr) {
        return false;
    }
    // The name is the table and the row's serial, so it still finds the record after earlier rows
    // are removed.
    name = {this, m_serials.SerialOf(row, rowCount())};
    return true;
}

std::unique_ptr<CRecordCopy> CRemoteAgentTable::CopyRecordOfKey(uint32_t key) {
    ScopedLock<Mutex> guard(m_lock);
    const uint32_t row = recordRowOfMibRow(EngineKey::row(key));
    const RemoteAgentEntry* record = row != 0 ? recordOfRow(row) : nullptr;
    if (record == nullptr) {
        return nullptr;
    }
    std::unique_ptr<RecordCopy> copy(new RecordCopy(*this, m_serials.SerialOf(row, rowCount()), *record));
    // Four texts are copied, in the order server, community, MAC address and host name, and
    // PutBack expects that order. The software version text is not among them.
    const uint32_t keys[COPIED_TEXTS] = {record->dwServerKey, record->dwCommunityKey, record->dwMacAddress,
                                         record->dwHostName};
    for (int i = 0; i < COPIED_TEXTS; ++i) {
        if (m_pStrings != nullptr) {
            // With a string table, each text is held through Keep. Without one, only the key is
            // kept.
            copy->texts[i] = m_pStrings->Keep(keys[i]);
        } else {
            copy->texts[i].key = keys[i];
        }
    }
    return copy;
}

bool CRemoteAgentTable::PutBack(uint64_t serial, const RemoteAgentEntry& copy,
                                const KeptString (&texts)[COPIED_TEXTS]) {
    bool notifyPreferred = false;
    {
        ScopedLock<Mutex> guard(m_lock);
        // The serial gives the row the copy came from. A row that no longer exists gives no
        // record.
        const uint32_t row = static_cast<uint32_t>(m_serials.RowOf(serial, rowCount()));
        // The record of an engine on its way out is its removal's alone.
        if (recordOfRow(row) == nullptr || isLeaving(REMOTE_KEY_BASE + row)) {
            return false;
        }
        m_change.Begin(*this, m_pStrings);
        // Each text is put back in turn. If a text that had a key cannot be put back, the texts
        // already put back are reverted and nothing changes. A text without a key stays 0.
        uint32_t keys[COPIED_TEXTS] = {0, 0, 0, 0};
        for (int i = 0; i < COPIED_TEXTS; ++i) {
            keys[i] = m_pStrings != nullptr ? m_change.PutBack(*m_pStrings, texts[i]) : texts[i].key;
            if (keys[i] == 0 && texts[i].key != 0) {
                m_change.Revert();
                AppLog::instance()->logFormatted(APPLOG_ERROR,
                                                 "[CRemoteAgentTable] A text of remote engine row %u could not be "
                                                 "put back",
                                                 row);
                return false;
            }
        }
        // The string table is a block of its own: the record stayed where
        // it was.
        RemoteAgentEntry* record = recordOfRow(row);
        const RemoteAgentEntry before = *record;
        if (m_pStrings != nullptr) {
            const uint32_t held[COPIED_TEXTS] = {before.dwServerKey, before.dwCommunityKey, before.dwMacAddress,
                                                 before.dwHostName};
            // The string table is told which of the record's old keys the new keys replace.
            m_pStrings->ForgetReplaced(held, keys, COPIED_TEXTS);
        }
        record->dwServerKey = keys[0];
        record->dwCommunityKey = keys[1];
        record->dwMacAddress = keys[2];
        record->dwHostName = keys[3];
        // Only the version bits are taken from the copy. The active flag and the engine type stay
        // as the record has them.
        record->dwFlags = (record->dwFlags & ~REMOTE_FLAG_VERSION_MASK) | (copy.dwFlags & REMOTE_FLAG_VERSION_MASK);
        record->dwPort = copy.dwPort;
        record->dwTrapPort = copy.dwTrapPort;
        record->dwPreferredDevice = copy.dwPreferredDevice;
        // Compares the whole record with its earlier state. A put-back that changes nothing saves
        // nothing.
        const bool changed = std::memcmp(&before, record, sizeof(before)) != 0;
        const bool active = (record->dwFlags & REMOTE_FLAG_ACTIVE) != 0;
        // As a SET: a change of an active engine is saved at once; an
        // inactive row keeps its change unsaved until it is activated.
        if (changed && active && m_pRemote != nullptr) {
            if (!m_change.Finish(m_pRemote->Update() != FALSE)) {
                return false;
            }
        } else {
            m_change.End();
        }
        // Consoles are told only when an active engine's preferred device actually changed.
        notifyPreferred = active && before.dwPreferredDevice != record->dwPreferredDevice;
    }
    if (notifyPreferred) {
        notifyDeviceTable(m_pRemote != nullptr ? m_pRemote->GetServer() : nullptr);
    }
    return true;
}

// ---------------------------------------------------------------- configuration file

void CRemoteAgentTable::importSection(const std::string& server, const std::string& mac, uint32_t version,
                                      const std::string& community, uint32_t port, uint32_t trapPort) {
    AppLog* log = AppLog::instance();
    std::string macText = mac;
    // A MAC text that is missing, all zero, or not 17 characters long (the length of six two-digit
    // groups with five separators) is looked up from the server instead.
    if (macText.empty() || macText == "00:00:00:00:00:00" || macText.size() != 17) {
        char found[MAC_TEXT_SIZE] = {0};
        if (!GetMacAddress(server.c_str(), found, sizeof(found))) {
            log->logFormatted(APPLOG_ERROR, "[CRemoteAgentTable::SetConfigurationValues] failed to find MAC address for %s",
                              server.c_str());
            // A server whose MAC address cannot be found is not imported.
            return;
        }
        macText = found;
    }
    RemoteAgentEntry record;
    std::memset(&record, 0, sizeof(record));
    record.header.dwSize = REMOTE_RECORD_SIZE;
    record.dwFlags = withVersion(0, version);
    uint32_t key = 0;
    {
        ScopedLock<Mutex> guard(m_lock);
        record.dwServerKey = StoreAddress(server);
        record.dwCommunityKey = StoreText(community.c_str(), community.size());
        record.dwMacAddress = StoreText(macText.c_str(), macText.size());
        record.dwPort = port;
        record.dwTrapPort = trapPort;
        // The texts are stored under the lock before the record is added, so the record names them
        // from the start.
        key = Add(&record.header, DATA_KEY_NEXT, nullptr);
        if (key == DATA_KEY_NEXT) {
            return;
        }
        // Reads back the record as stored, with its key, for the model's Add.
        CopyRecord(key, &record);
    }
    if (m_pRemote != nullptr && !m_pRemote->Add(&record, 0)) {
        // A record the model refuses is removed again. The model then renumbers its engines from
        // that key, since rows after it moved down.
        if (Remove(key)) {
            m_pRemote->ResequenceAgents(key);
        }
    }
    if (m_pRemote != nullptr) {
        // Saved whether or not the engine was accepted, so the file matches the table as it now
        // stands.
        m_pRemote->Update();
    }
}

void CRemoteAgentTable::SetConfigurationValues() {
    AppLog* log = AppLog::instance();
    // A table read from the data file already holds its engines, so the configuration file is not
    // imported again.
    if (datFileExists) {
        log->log(APPLOG_DEBUG, "[CRemoteAgentTable::SetConfigurationValues] data retrieved from .dat file");
        return;
    }
    if (!IsFileBlockActive()) {
        log->log(APPLOG_ERROR, "[CRemoteAgentTable::SetConfigurationValues] called with null table!");
        return;
    }
    // No configuration file is no failure: there is nothing to import.
    if (g_szCfgFile[0] == '\0' || !FileUtility::fileExists(g_szCfgFile)) {
        return;
    }
    // Both sections are read in turn, each through a newly opened file, so each search starts at
    // the top. A missing section is skipped.
    for (const char* section : {"[GW_Remote]", "[GW_Remote_2]"}) {
        CIniFile ini;
        if (!ini.Open(g_szCfgFile, std::ios::in)) {
            log->logFormatted(APPLOG_ERROR,
                              "[CRemoteAgentTable::SetConfigurationValues] failed to open configuration file '%s'",
                              g_szCfgFile);
            return;
        }
        if (!ini.SeekSection(section)) {
            continue;
        }
        std::string server;
        std::string mac;
        std::string community;
        uint32_t version = 0;
        uint32_t port = 0;
        uint32_t trapPort = 0;
        // Keywords are matched without regard to case. A keyword given twice keeps its last value,
        // and other keywords are ignored.
        while (ini.ReadNextLine()) {
            const std::string& keyword = ini.GetKey();
            const std::string& token = ini.GetToken();
            if (equalsNoCase(keyword, "Server")) {
                server = token;
            } else if (equalsNoCase(keyword, "SNMPMacAddress")) {
                mac = token;
            } else if (equalsNoCase(keyword, "SNMPVersion")) {
                version = numberOf(token);
            } else if (equalsNoCase(keyword, "SNMPCommunity")) {
                community = token;
            } else if (equalsNoCase(keyword, "SNMPPort")) {
                port = numberOf(token);
            } else if (equalsNoCase(keyword, "SNMPTrapPort")) {
                trapPort = numberOf(token);
            }
        }
        // A section without a server names no engine and adds no record.
        if (server.empty()) {
            continue;
        }
        importSection(server, mac, version, community, port, trapPort);
    }
}
