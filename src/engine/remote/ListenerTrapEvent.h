// A received trap as one heap block: the ListenerTrapEvent header followed
// by its nVarCount ListenerTrapVar records. The trap listener builds them
// from traps and informs, a manager's injected notification builds one from
// text; the trap queue owns a queued block until the remote-engine model
// has processed it.
//
// Every block is made by NewListenerTrapEvent and released by
// DeleteListenerTrapEvent (never by delete or free directly), so that the
// count of live blocks stays true; tests read it to find leaked blocks.
//
// Texts are NUL-terminated and always fit their fields: a text too long for
// its field is left empty rather than cut. Plain data: no thread safety of
// its own; a block belongs to one owner at a time.
#pragma once

#include <cstddef>
#include <cstdint>

// One varbind of a received trap (260 bytes).
typedef struct _tag_ListenerTrapVar {
    uint32_t oid[48];    // the varbind's OID, len sub-identifiers
    uint32_t len;        // sub-identifiers in oid; never more than 48
    char szValue[64];    // printable value: decimal integers, the text of strings, dotted addresses and OIDs
} ListenerTrapVar;

// The header of a received trap (208 bytes).
typedef struct _tag_ListenerTrapEvent {
    int32_t nReason;     // how the library delivered it (0 for an injected notification)
    int32_t nType;       // PDU type: 164 SNMPv1 trap, 166 inform, 167 SNMPv2 trap; 6 injected
    char szFrom[64];     // the sender's IPv4 address in dotted text, without the port
    char szOid[128];     // the trap OID (notification id) in dotted text
    int32_t nTrapType;   // the trap OID's last sub-identifier (the notification code)
    int32_t nVarCount;   // ListenerTrapVar records that follow the header
} ListenerTrapEvent;

static_assert(sizeof(ListenerTrapVar) == 260, "a varbind record is 260 bytes");
static_assert(sizeof(ListenerTrapEvent) == 208, "a trap header is 208 bytes");

constexpr size_t LISTENER_TRAP_MAX_SUBIDS = sizeof(ListenerTrapVar::oid) / sizeof(uint32_t);

// A zeroed block with room for varCount varbinds and nVarCount set to it;
// null when out of memory.
ListenerTrapEvent* NewListenerTrapEvent(unsigned int varCount);
// A copy of a block (its header and every varbind record); null for null
// or when out of memory.
ListenerTrapEvent* CopyListenerTrapEvent(const ListenerTrapEvent* event);
// Releases a block made by NewListenerTrapEvent; null is ignored.
void DeleteListenerTrapEvent(ListenerTrapEvent* event);
// The first varbind record of a block.
ListenerTrapVar* ListenerTrapVars(ListenerTrapEvent* event);
const ListenerTrapVar* ListenerTrapVars(const ListenerTrapEvent* event);
// Blocks made and not yet released, process-wide.
long ListenerTrapEventsAlive();

// Copies a NUL-terminated text into a fixed field when it fits with its
// terminator; otherwise the field is left empty. True when copied.
bool CopyListenerText(char* field, size_t fieldSize, const char* text);
