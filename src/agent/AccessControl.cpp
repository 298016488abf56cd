#include "agent/AccessControl.h"

#include <cstring>
#include <string>
#include <vector>

#include "mib/NetSnmp.h"
#include "engine/server/AgentFacade.h"
#include "engine/server/NetSnmpLock.h"

// VACM configuration-line parsers of Net-SNMP's agent (no installed header).
extern "C" {
void vacm_parse_group(const char* token, char* param);
void vacm_parse_access(const char* token, char* param);
void vacm_parse_view(const char* token, char* param);
}

namespace {

const char* const DEFAULT_COMMUNITIES[] = {"wicket", "harborkey", "dockyard"};

// SNMPv1/v2c group of each default community, entered in this order.
struct CommunityGroup {
    const char* community;
    const char* group;
};
const CommunityGroup DEFAULT_COMMUNITY_GROUPS[] = {
    {"wicket", "readonlygroup"},
    {"dockyard", "v1v2group"},
    {"harborkey", "v1v2group"},
};

// USM users: name, then the rest of a createUser line (authentication
// protocol and password, privacy protocol and password). Net-SNMP offers no
// IDEA privacy: the two IDEA users get their authentication only.
struct UsmUser {
    const char* name;
    const char* keys;
};
const UsmUser USM_USERS[] = {
    {"unsecureUser", ""},
    {"MD5", "MD5 UhpdwKnofKsqlhdNxy3"},
    {"SHA", "SHA LyyvdHdovBunytsVvi3"},
    {"MD5DES", "MD5 DhlamVkuiRogplsCbigc04 DES VgzrfBmocFfldyfHufxn62"},
    {"SHADES", "SHA GlcwsSqrgAwpnzxCuyf672 DES EjuszFvfdSvbiryEdrd722"},
    {"MD5IDEA", "MD5 IfkecVxibBkgbimZkkh4887"},
    {"SHAIDEA", "SHA HlxywGzclXbfjipDqc04488"},
};

// Security-to-group entries: group, model, security name. A second entry
// for the same (model, name) is refused by the library, which keeps the
// first: "unsecureUser" stays in "newGroup".
const char* const GROUPS[] = {
    "newGroup usm unsecureUser",   "testGroup usm test",         "readonlygroup v2c wicket",
    "readonlygroup v1 wicket",     "v1v2group v2c dockyard",     "v1v2group v1 dockyard",
    "v1v2group v2c harborkey",     "v1v2group v1 harborkey",     "initial usm initial",
    "initial usm unsecureUser",    "newGroup usm MD5",           "testNoPrivGroup usm SHA",
    "testGroup usm MD5DES",        "testGroup usm SHADES",       "testGroup usm MD5IDEA",
    "testGroup usm SHAIDEA",
};

// Access rows: group, context, model, level, match, read, write, notify.
const char* const ACCESS_ROWS[] = {
    "newGroup subagent usm noauth exact newView newView newView",
    "newGroup subagent2 usm noauth exact newView newView newView",
    "newGroup \"\" usm noauth exact newView newView newView",
    "testGroup \"\" usm priv prefix testView testView testView",
    "testNoPrivGroup \"\" usm auth prefix testView testView testView",
    "testGroup \"\" usm noauth prefix testView testView testView",
    "readonlygroup \"\" v2c noauth exact v1ReadView v1NoWriteView v1NotifyView",
    "readonlygroup \"\" v1 noauth exact v1ReadView v1NoWriteView v1NotifyView",
    "v1v2group \"\" v2c noauth exact v1ReadView v1WriteView v1NotifyView",
    "v1v2group \"\" v1 noauth exact v1ReadView v1WriteView v1NotifyView",
    "initial \"\" usm noauth exact restricted none restricted",
    "initial \"\" usm auth exact internet internet internet",
    "initial \"\" usm priv exact internet internet internet",
};

// Views: name, type, subtree.
const char* const VIEWS[] = {
    "v1ReadView included .1.3",          "v1WriteView included .1.3",
    "v1NoWriteView excluded .1.3",       "v1NotifyView included .1.3",
    "newView included .1.3",             "testView included .1.3.6",
    "internet included .1.3.6.1",        "restricted included .1.3.6.1.2.1.1",
    "restricted included .1.3.6.1.2.1.11", "restricted included .1.3.6.1.6.3.10.2.1",
    "restricted included .1.3.6.1.6.3.11.2.1", "restricted included .1.3.6.1.6.3.15.1.1",
};

// The library's parsers take writable lines.
void parseLine(void (*parser)(const char*, char*), const char* token, const std::string& line) {
    std::vector<char> buffer(line.begin(), line.end());
    buffer.push_back('\0');
    parser(token, buffer.data());
}

void createUsmUser(const char* token, char* line) { usm_parse_create_usmUser(token, line); }

// The community rows in force, with the custom community when one is.
std::vector<com2SecEntry*> communityRows;
char szCommunity[AGENT_COMMUNITY_MAX_LENGTH + 1];

// The security name of a community: the community itself, or a fixed name
// for one longer than a VACM security name can be.
std::string securityNameOf(const std::string& community) {
    return community.size() <= VACM_MAX_STRING ? community : std::string("gwCustomCommunity");
}

void addCommunity(const std::string& community) {
    com2SecEntry* entry = nullptr;
    const std::string securityName = securityNameOf(community);
    if (netsnmp_udp_com2SecEntry_create(&entry, community.c_str(), securityName.c_str(), nullptr, nullptr, nullptr,
                                        0) == 0 &&
        entry != nullptr) {
        communityRows.push_back(entry);
    }
}

void removeCommunities() {
    for (com2SecEntry* entry : communityRows) {
        if (netsnmp_udp_com2SecList_remove(entry) == 0) {
            netsnmp_udp_com2Sec_free(entry);
        }
    }
    communityRows.clear();
}

// A volatile security-to-group entry; an existing one for the pair stays.
void addGroupEntry(int model, const std::string& securityName, const char* group) {
    if (vacm_getGroupEntry(model, securityName.c_str()) != nullptr) {
        return;
    }
    struct vacm_groupEntry* entry = vacm_createGroupEntry(model, securityName.c_str());
    if (entry != nullptr) {
        strlcpy(entry->groupName, group, sizeof(entry->groupName));
        entry->storageType = SNMP_STORAGE_VOLATILE;
        entry->status = SNMP_ROW_ACTIVE;
        free(entry->reserved);
        entry->reserved = nullptr;
    }
}

void addCommunityGroups(const std::string& community, const char* group) {
    addGroupEntry(SNMP_SEC_MODEL_SNMPv2c, securityNameOf(community), group);
    addGroupEntry(SNMP_SEC_MODEL_SNMPv1, securityNameOf(community), group);
}

void removeCommunityGroups(const std::string& community) {
    vacm_destroyGroupEntry(SNMP_SEC_MODEL_SNMPv1, securityNameOf(community).c_str());
    vacm_destroyGroupEntry(SNMP_SEC_MODEL_SNMPv2c, securityNameOf(community).c_str());
}

void addDefaultCommunities() {
    for (const CommunityGroup& entry : DEFAULT_COMMUNITY_GROUPS) {
        addCommunityGroups(entry.community, entry.group);
    }
    for (const char* community : DEFAULT_COMMUNITIES) {
        addCommunity(community);
    }
}

}  // namespace

void createSecurityRows() {
    for (const UsmUser& user : USM_USERS) {
        parseLine(createUsmUser, "createUser", std::string(user.name) + " " + user.keys);
    }
    for (const char* line : GROUPS) {
        parseLine(vacm_parse_group, "group", line);
    }
    for (const char* line : ACCESS_ROWS) {
        parseLine(vacm_parse_access, "access", line);
    }
    for (const char* line : VIEWS) {
        parseLine(vacm_parse_view, "view", line);
    }
    for (const char* community : DEFAULT_COMMUNITIES) {
        addCommunity(community);
    }
    memset(szCommunity, 0, sizeof(szCommunity));
}

int ChangeCommunity(const char* community, unsigned int length) {
    if (length > AGENT_COMMUNITY_MAX_LENGTH || (length > 0 && community == nullptr) ||
        (length > 0 && memchr(community, '\0', length) != nullptr)) {
        return 0;
    }
    NetSnmpLocked library;
    removeCommunities();
    if (szCommunity[0] != '\0') {
        removeCommunityGroups(szCommunity);
    } else {
        for (const char* name : {"wicket", "dockyard", "harborkey"}) {
            removeCommunityGroups(name);
        }
    }
    memset(szCommunity, 0, sizeof(szCommunity));
    if (length > 0) {
        memcpy(szCommunity, community, length);
        const std::string custom(community, length);
        addCommunityGroups(custom, "v1v2group");
        addCommunity(custom);
    } else {
        addDefaultCommunities();
    }
    return 1;
}

const char* currentCustomCommunity() { return szCommunity; }
