// Reading and writing the words and 16-byte headers inside a data block's
// bytes. Everything goes through copies, so no walk depends on the
// alignment of a record inside its block. Blocks are held in host order
// (little-endian on this system's hosts).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "foundation/DataHeader.h"

namespace blockbytes {

inline DataHeader headerAt(const unsigned char* p) {
    DataHeader header;
    std::memcpy(&header, p, sizeof(header));
    return header;
}

inline void putHeader(unsigned char* p, const DataHeader& header) { std::memcpy(p, &header, sizeof(header)); }

inline uint32_t wordAt(const unsigned char* p) {
    uint32_t word;
    std::memcpy(&word, p, sizeof(word));
    return word;
}

inline void putWord(unsigned char* p, uint32_t word) { std::memcpy(p, &word, sizeof(word)); }

inline bool isWordMultiple(uint64_t value) { return (value & 3u) == 0; }

// Describes why a block was refused, when the caller asked for a reason.
inline void setReason(std::string* reason, const char* format, ...) __attribute__((format(printf, 2, 3)));
inline void setReason(std::string* reason, const char* format, ...) {
    if (reason == nullptr) {
        return;
    }
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    *reason = text;
}

// Block bytes read from a file are little-endian; the checks look at
// host-order words. A no-op on little-endian hosts.
inline void fileWordsToHost(unsigned char* bytes, uint32_t size) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    for (uint32_t i = 0; i + 4 <= size; i += 4) {
        std::swap(bytes[i], bytes[i + 3]);
        std::swap(bytes[i + 1], bytes[i + 2]);
    }
#else
    (void)bytes;
    (void)size;
#endif
}

}  // namespace blockbytes
