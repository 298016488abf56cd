/*
 * Holds one atomic pointer slot per FacadeTableId: registerFacadeTable stores into it, facadeTable
 * loads from it, and ids outside 0 to Count - 1 are ignored or answer null.
 */
#include "mib/FacadeTable.h"

#include <atomic>

namespace {

constexpr int SLOTS = static_cast<int>(FacadeTableId::Count);
std::atomic<FacadeTable*> tables[SLOTS];

bool valid(FacadeTableId id) { return static_cast<int>(id) >= 0 && static_cast<int>(id) < SLOTS; }

}  // namespace

void registerFacadeTable(FacadeTableId id, FacadeTable* table) {
    if (valid(id)) {
        tables[static_cast<int>(id)] = table;
    }
}

FacadeTable* facadeTable(FacadeTableId id) { return valid(id) ? tables[static_cast<int>(id)].load() : nullptr; }
