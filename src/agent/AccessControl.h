// The agent's security rows: the SNMPv3 users, the VACM groups, access rows
// and views, and the SNMPv1/v2c communities. Nothing of them is persisted:
// every start begins with these rows.
//
// Defaults: "wicket" reads everything and writes nothing; "harborkey" and
// "dockyard" read and write everything; seven USM users.
//
// Thread safety: createSecurityRows() runs on the main thread during
// assembly; ChangeCommunity() on any thread, under the facade's lock; both
// take the Net-SNMP lock for their library calls.
#pragma once

// Creates users, groups, access rows, views and community rows. Called by
// Net-SNMP after it has read its (empty) configuration, so that the rows
// survive init_snmp and the users' keys are localised to the engine ID.
void createSecurityRows();

// Replaces the communities in force by `community` (the first `length`
// bytes; read-write), or with length 0 puts the three defaults back.
// Returns 1 when changed, 0 when the community is longer than
// AGENT_COMMUNITY_MAX_LENGTH or holds a NUL byte (nothing changes).
int ChangeCommunity(const char* community, unsigned int length);

// The custom community in force, empty while the defaults are.
const char* currentCustomCommunity();
