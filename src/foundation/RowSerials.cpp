/*
 * Keeps one serial per row in a vector indexed by row minus one. Insert and Erase shift the vector
 * along with the table. SerialOf and RowOf first give every row a new serial whenever the vector's
 * length differs from the count they are given.
 */
#include "foundation/RowSerials.h"

#include <algorithm>
#include <atomic>

namespace {

uint64_t newSerial() {
    static std::atomic<uint64_t> last{0};
    // The counter starts at 0 and is incremented before use, so the first serial is 1 and 0 never
    // appears.
    return ++last;
}

}  // namespace

void CRowSerials::Renew(size_t count) {
    serials.resize(count);
    for (uint64_t& serial : serials) {
        serial = newSerial();
    }
}

void CRowSerials::Insert(size_t row) {
    // With 3 serials, Insert(4) appends, while Insert(5) or Insert(0) renews all rows as 4 new
    // serials.
    if (row == 0 || row > serials.size() + 1) {
        // Not a place this table has: nothing noted can be trusted.
        Renew(serials.size() + 1);
        return;
    }
    serials.insert(serials.begin() + static_cast<std::ptrdiff_t>(row - 1), newSerial());
}

void CRowSerials::Erase(size_t row) {
    if (row == 0 || row > serials.size()) {
        Renew(serials.size() > 0 ? serials.size() - 1 : 0);
        return;
    }
    serials.erase(serials.begin() + static_cast<std::ptrdiff_t>(row - 1));
}

void CRowSerials::keepInStep(size_t count) {
    if (serials.size() != count) {
        Renew(count);
    }
}

uint64_t CRowSerials::SerialOf(size_t row, size_t count) {
    keepInStep(count);
    return row >= 1 && row <= serials.size() ? serials[row - 1] : 0;
}

size_t CRowSerials::RowOf(uint64_t serial, size_t count) {
    keepInStep(count);
    if (serial == 0) {
        return 0;
    }
    const auto found = std::find(serials.begin(), serials.end(), serial);
    return found != serials.end() ? static_cast<size_t>(found - serials.begin()) + 1 : 0;
}
