/*
 * Allocates each trap as one zeroed calloc region, the header followed by its varbind records. New
 * raises a process-wide atomic count of live blocks and Delete lowers it. Copy makes a new block
 * and copies it byte for byte. CopyListenerText fills a fixed field all or nothing.
 */
#include "engine/remote/ListenerTrapEvent.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<long> liveBlocks{0};

}  // namespace

ListenerTrapEvent* NewListenerTrapEvent(unsigned int varCount) {
    const size_t size = sizeof(ListenerTrapEvent) + sizeof(ListenerTrapVar) * static_cast<size_t>(varCount);
    // calloc zeroes the block, so every text field starts empty and every varbind length starts at
    // 0.
    ListenerTrapEvent* event = static_cast<ListenerTrapEvent*>(std::calloc(1, size));
    if (event == nullptr) {
        return nullptr;
    }
    event->nVarCount = static_cast<int32_t>(varCount);
    // Relaxed ordering is enough because the count is only a tally and orders no other memory.
    liveBlocks.fetch_add(1, std::memory_order_relaxed);
    return event;
}

ListenerTrapEvent* CopyListenerTrapEvent(const ListenerTrapEvent* event) {
    // A negative count cannot size a block, so it yields null just like a failed allocation.
    if (event == nullptr || event->nVarCount < 0) {
        return nullptr;
    }
    const unsigned int count = static_cast<unsigned int>(event->nVarCount);
    ListenerTrapEvent* copy = NewListenerTrapEvent(count);
    if (copy != nullptr) {
        std::memcpy(copy, event, sizeof(ListenerTrapEvent) + sizeof(ListenerTrapVar) * static_cast<size_t>(count));
    }
    return copy;
}

void DeleteListenerTrapEvent(ListenerTrapEvent* event) {
    if (event == nullptr) {
        return;
    }
    liveBlocks.fetch_sub(1, std::memory_order_relaxed);
    std::free(event);
}

ListenerTrapVar* ListenerTrapVars(ListenerTrapEvent* event) {
    return reinterpret_cast<ListenerTrapVar*>(reinterpret_cast<unsigned char*>(event) + sizeof(ListenerTrapEvent));
}

const ListenerTrapVar* ListenerTrapVars(const ListenerTrapEvent* event) {
    return reinterpret_cast<const ListenerTrapVar*>(reinterpret_cast<const unsigned char*>(event) +
                                                    sizeof(ListenerTrapEvent));
}

long ListenerTrapEventsAlive() { return liveBlocks.load(std::memory_order_relaxed); }

bool CopyListenerText(char* field, size_t fieldSize, const char* text) {
    if (fieldSize == 0) {
        return false;
    }
    field[0] = '\0';
    if (text == nullptr) {
        return false;
    }
    // strnlen reads at most fieldSize bytes. A length equal to fieldSize leaves no room for the
    // terminator, so a 64-character text is refused by a 64-byte field.
    const size_t length = strnlen(text, fieldSize);
    if (length >= fieldSize) {
        return false;
    }
    std::memcpy(field, text, length + 1);
    return true;
}
