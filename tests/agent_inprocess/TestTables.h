// Tables made for the tests of the MIB table layer, and the group under
// 1.3.6.1.4.1.32473.998 that serves them through the running agent:
//
//   .998.1.0   read-only INTEGER: the row count of the record table
//   .998.2.1   the record table: a counted table whose "engine" is the
//              in-memory TestRecords below (row i shows record i):
//              1 row number (RO INTEGER), 2 row status (RC), 3 name (RW
//              STRING), 4 number (RW INTEGER)
//   .998.3.1   the keyed table: server-keyed columns on the engine server
//              with table key 0x010D0000 (the engine's constants group:
//              column 1 answers the row number, the other cells 0 or the
//              empty text; creates and destroys are refused), rows 1..255:
//              1 (RO INTEGER), 2 keyed row status, 3 (RW STRING), 4 (RW
//              INTEGER)
//   .998.9.0   read-only INTEGER 99, an end marker after the tables
//
// Header only: the suite's CMake target compiles only *_test.cpp files and
// the agent fixture.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "mib/KeyedColumns.h"
#include "mib/MibGroup.h"
#include "mib/MibRowStatus.h"
#include "mib/MibTable.h"
#include "agent/ZelvoSnmp.h"
#include "agent_inprocess/AgentFixture.h"
#include "engine/server/NetSnmpLock.h"
#include "engine/server/Server.h"

namespace testtables {

struct TestRecord {
    long status;
    std::string name;
    long number;
};

// The records an engine would keep, with the calls the table made. Each
// record has an identity that stays with it while rows move. Safe from any
// thread (its own mutex, taken around each call and nothing else).
class TestRecords {
public:
    void reset(std::vector<TestRecord> initial, bool acceptCreates = true) {
        std::lock_guard<std::mutex> hold(mutex);
        records = std::move(initial);
        ids.clear();
        for (size_t i = 0; i < records.size(); ++i) {
            ids.push_back(++lastId);
        }
        accept = acceptCreates;
        keepStatus = true;
        activationFinal = false;
        log.clear();
        beforeChange = nullptr;
    }
    // Whether an activation starts something final (it then waits for the
    // request's commit).
    void makeActivationFinal(bool final) {
        std::lock_guard<std::mutex> hold(mutex);
        activationFinal = final;
    }
    bool activationIsFinal() {
        std::lock_guard<std::mutex> hold(mutex);
        return activationFinal;
    }
    // The identity of the record of row (0: none).
    uint64_t identity(oid row) {
        std::lock_guard<std::mutex> hold(mutex);
        return row >= 1 && row <= ids.size() ? ids[row - 1] : 0;
    }
    // Another record takes row's place, as the engine's own threads may
    // remove a record and make another: inactive, named `name`.
    void replace(oid row, const std::string& name) {
        std::lock_guard<std::mutex> hold(mutex);
        if (TestRecord* record = at(row)) {
            *record = {2, name, 0};
            ids[row - 1] = ++lastId;
        }
    }
    // Whether status writes are kept (false: each one fails and changes
    // nothing, as an engine whose save fails).
    void keepStatusWrites(bool keep) {
        std::lock_guard<std::mutex> hold(mutex);
        keepStatus = keep;
    }
    // Runs on the calling thread before each engine change (add, remove,
    // status write); set while no request is in flight.
    void watch(std::function<void()> probe) {
        std::lock_guard<std::mutex> hold(mutex);
        beforeChange = std::move(probe);
    }
    std::vector<TestRecord> snapshot() {
        std::lock_guard<std::mutex> hold(mutex);
        return records;
    }
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> hold(mutex);
        return log;
    }

    bool add(oid row) {
        probe();
        std::lock_guard<std::mutex> hold(mutex);
        log.push_back("add " + std::to_string(row));
        if (!accept) {
            return false;
        }
        records.push_back({2, "", 0});  // a new record starts inactive
        ids.push_back(++lastId);
        return true;
    }
    bool remove(oid row) {
        probe();
        std::lock_guard<std::mutex> hold(mutex);
        log.push_back("delete " + std::to_string(row));
        if (row == 0 || row > records.size()) {
            return false;
        }
        records.erase(records.begin() + static_cast<long>(row - 1));
        ids.erase(ids.begin() + static_cast<long>(row - 1));
        return true;
    }
    // As an engine keeps an active flag: 1 and 4 set it, 2, 3 and 5 clear
    // it, 6 leaves it. False, with nothing changed, while status writes are
    // not kept.
    bool setStatus(oid row, long status) {
        probe();
        std::lock_guard<std::mutex> hold(mutex);
        log.push_back("status " + std::to_string(row) + "=" + std::to_string(status));
        if (!keepStatus) {
            return false;
        }
        if (TestRecord* record = at(row)) {
            if (status == 1 || status == 4) record->status = 1;
            if (status == 2 || status == 3 || status == 5) record->status = 2;
        }
        return true;
    }
    long status(oid row) {
        std::lock_guard<std::mutex> hold(mutex);
        const TestRecord* record = at(row);
        return record != nullptr ? record->status : 0;
    }
    std::string name(oid row) {
        std::lock_guard<std::mutex> hold(mutex);
        const TestRecord* record = at(row);
        return record != nullptr ? record->name : "";
    }
    long number(oid row) {
        std::lock_guard<std::mutex> hold(mutex);
        const TestRecord* record = at(row);
        return record != nullptr ? record->number : 0;
    }
    void setName(oid row, const std::string& text) {
        std::lock_guard<std::mutex> hold(mutex);
        if (TestRecord* record = at(row)) record->name = text;
    }
    void setNumber(oid row, long value) {
        std::lock_guard<std::mutex> hold(mutex);
        if (TestRecord* record = at(row)) record->number = value;
    }

private:
    TestRecord* at(oid row) { return row >= 1 && row <= records.size() ? &records[row - 1] : nullptr; }
    void probe() {
        std::function<void()> run;
        {
            std::lock_guard<std::mutex> hold(mutex);
            run = beforeChange;
        }
        if (run) run();
    }

    std::mutex mutex;
    std::vector<TestRecord> records;
    std::vector<uint64_t> ids;
    uint64_t lastId = 0;
    bool accept = true;
    bool keepStatus = true;
    bool activationFinal = false;
    std::vector<std::string> log;
    std::function<void()> beforeChange;
};

// Columns 1, 3 and 4 of the record table.
class RecordColumn : public MibColumn {
public:
    RecordColumn(int column, unsigned char syntax, mib_access access, TestRecords& records)
        : MibColumn(column, syntax, access), records(records) {}
    int get_value(const Oidx& index, MibRequest&, MibValue& out) override {
        const oid row = index[0];
        switch (column()) {
        case 1: out = MibValue::Integer(static_cast<long>(row)); break;
        case 3: out = MibValue::OctetString(records.name(row)); break;
        default: out = MibValue::Integer(records.number(row)); break;
        }
        return SNMP_ERR_NOERROR;
    }
    int set(const Oidx& index, MibRequest&, const MibValue& value) override {
        if (column() == 3) {
            records.setName(index[0], value.octets);
        } else {
            records.setNumber(index[0], value.integer);
        }
        return 0;
    }

private:
    TestRecords& records;
};

class RecordRowStatus : public MibRowStatus {
public:
    RecordRowStatus(TestRecords& records, unsigned long createLimit) : MibRowStatus(createLimit), records(records) {}

protected:
    long readStatus(oid row) override { return records.status(row); }
    bool writeStatus(oid row, long status) override { return records.setStatus(row, status); }
    bool createEngineRow(oid row) override { return records.add(row); }
    bool destroyEngineRow(oid row) override { return records.remove(row); }
    uint64_t rowIdentity(oid row) override { return records.identity(row); }
    bool activationIsFinal() const override { return records.activationIsFinal(); }

private:
    TestRecords& records;
};

inline MibTable* makeRecordTable(const Oidx& entry, TestRecords& records, unsigned long createLimit = 0,
                                 oid indexLimit = MibTable::MAX_INDEX) {
    MibTable* table = new MibTable(entry, 1, indexLimit);
    table->add_col(new RecordColumn(1, ASN_INTEGER, READONLY, records));
    table->add_col(new RecordRowStatus(records, createLimit));
    table->add_col(new RecordColumn(3, ASN_OCTET_STR, READWRITE, records));
    table->add_col(new RecordColumn(4, ASN_INTEGER, READWRITE, records));
    return table;
}

const uint32_t KEYED_TABLE_KEY = 0x010D0000;  // class 0x01, the constants group 0x0D
const uint32_t KEYED_ROW_KEY = 0x000D0000;

inline MibTable* makeKeyedTable(const Oidx& entry) {
    MibTable* table = new MibTable(entry, 1, MibTable::KEYED_ROW_LIMIT);
    table->add_col(new zelvoware_keyed_intcol(1, READONLY, KEYED_TABLE_KEY));
    table->add_col(new zelvoware_keyed_rowstatus(KEYED_TABLE_KEY, KEYED_ROW_KEY));
    table->add_col(new zelvoware_keyed_strcol(3, READWRITE, KEYED_TABLE_KEY));
    table->add_col(new zelvoware_keyed_intcol(4, READWRITE, KEYED_TABLE_KEY));
    return table;
}

// A read-only INTEGER leaf with the row count of a table.
class CountLeaf : public MibLeaf {
public:
    CountLeaf(const Oidx& oid, const MibTable& table) : MibLeaf(oid, READONLY, ASN_INTEGER), table(table) {}
    int get_request(MibRequest&, MibValue& out) override {
        out = MibValue::Integer(static_cast<long>(table.count()));
        return SNMP_ERR_NOERROR;
    }

private:
    const MibTable& table;
};

const char* const GROUP = ".1.3.6.1.4.1.32473.998";
const char* const RECORD_ENTRY = "1.3.6.1.4.1.32473.998.2.1";
const char* const KEYED_ENTRY = "1.3.6.1.4.1.32473.998.3.1";

struct TestGroup {
    TestRecords records;
    MibTable* recordTable = nullptr;  // owned by the agent's MIB
    MibTable* keyedTable = nullptr;
};

// The group, registered with the running agent on first use.
inline TestGroup& testGroup() {
    static TestGroup* group = [] {
        TestGroup* made = new TestGroup();
        MibGroup* mib = new MibGroup(GROUP, "rowStatusTestGroup");
        made->recordTable = makeRecordTable(RECORD_ENTRY, made->records);
        made->keyedTable = makeKeyedTable(KEYED_ENTRY);
        mib->add(new CountLeaf("1.3.6.1.4.1.32473.998.1.0", *made->recordTable));
        mib->add(made->recordTable);
        mib->add(made->keyedTable);
        MibLeaf* marker = new MibLeaf("1.3.6.1.4.1.32473.998.9.0", READONLY, ASN_INTEGER);
        marker->set_value(99L);
        mib->add(marker);
        if (agenttest::registerGroup(mib) != 0) {
            fprintf(stderr, "the table test group was not registered\n");
            exit(1);
        }
        return made;
    }();
    return *group;
}

// Attaches a facade (CZelvoSnmp) to the engine server for a scope, as the
// daemon does, so that row-status commits take "ZelvoSnmpMutex". Attached
// and detached under the Net-SNMP lock, which the agent's loop takes before
// it serves a request.
class AttachedFacade {
public:
    AttachedFacade() {
        NetSnmpLocked library;
        g_pServer->SetSnmp(new CZelvoSnmp());
    }
    ~AttachedFacade() {
        NetSnmpLocked library;
        g_pServer->SetSnmp(nullptr);
    }
    AttachedFacade(const AttachedFacade&) = delete;
    AttachedFacade& operator=(const AttachedFacade&) = delete;
    CZelvoSnmp& facade() { return *static_cast<CZelvoSnmp*>(g_pServer->GetSnmp()); }
};

// Puts a table in a facade slot for a scope, and the slot's previous
// table back afterwards.
class ServedTable {
public:
    ServedTable(FacadeTableId id, MibTable& table, FacadeRowMode mode) : id(id), previous(facadeTable(id)) {
        table.serve_facade(id, mode);
    }
    ~ServedTable() { registerFacadeTable(id, previous); }
    ServedTable(const ServedTable&) = delete;
    ServedTable& operator=(const ServedTable&) = delete;

private:
    FacadeTableId id;
    FacadeTable* previous;
};

}  // namespace testtables
