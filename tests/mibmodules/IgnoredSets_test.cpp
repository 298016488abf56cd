// The writable objects of the private MIB whose SET the agent answers with
// noError and then ignores (nothing of the value is kept, saved or
// announced), derived from the MIB modules' own tables and the engine's own
// decisions (CServer::IgnoresSet and the parts it routes to, and the
// mirrored devices' cells). README.md lists them under "SETs accepted and
// ignored"; this test keeps that list and the code the same.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/devices/DeviceEntryRemote.h"
#include "engine/server/Server.h"
#include "mibmodules/ConsoleGroups.h"
#include "mibmodules/DeviceTables.h"
#include "mibmodules/EngineDataGroup.h"
#include "mibmodules/UpsGroup.h"
#include "support/Process.h"
#include "support/SandboxedDaemon.h"
#include "support/SnmpTools.h"

namespace {

using gwtest::CommandResult;

const std::string kPrivate = "1.3.6.1.4.1.32473";
const std::string kHeading = "### SETs accepted and ignored";

// An OID under the private MIB as the README writes it: ".10.1.2.4.0".
std::string shortOid(const std::string& oid) {
    EXPECT_EQ(oid.compare(0, kPrivate.size(), kPrivate), 0) << oid;
    return oid.substr(kPrivate.size());
}

// A mirrored device of a remote engine is the only kind of device this
// engine has. It fills the sub-tables whose count (device-table column,
// registered through the facade) it answers itself: only its events. Its
// other counts are CDeviceEntry's, which are 0, so those tables hold no
// rows and a SET of their cells is refused, not ignored.
template <class Getter>
constexpr bool ownCount = !std::is_same_v<Getter, uint32_t (CDeviceEntry::*)()>;
static_assert(ownCount<decltype(&CDeviceEntryRemote::GetEvtCount)>, "mirrored devices count their events");
static_assert(!ownCount<decltype(&CDeviceEntryRemote::GetVarCount)> &&
                  !ownCount<decltype(&CDeviceEntryRemote::GetCtlCount)> &&
                  !ownCount<decltype(&CDeviceEntryRemote::GetLodCount)> &&
                  !ownCount<decltype(&CDeviceEntryRemote::GetSchedCount)> &&
                  !ownCount<decltype(&CDeviceEntryRemote::GetLodGrpCount)>,
              "a mirrored device with rows in another sub-table: its columns belong in the list");
const uint32_t kEventCountColumn = 18;

bool mirroredDevicesHaveRows(const DeviceTableSpec& table) {
    // The device and main-load tables hold one row per device.
    return table.indexParts == 1 || table.countColumn == kEventCountColumn;
}

struct NamedTable {
    const char* entryOid;
    const char* name;
};
const NamedTable kTableNames[] = {
    {oid_zwsDeviceEntry, "device table"},
    {oid_zwsDevMainLoadEntry, "main-load table"},
    {oid_zwsDevEvtEntry, "event table"},
};

std::string tableName(const DeviceTableSpec& table) {
    for (const NamedTable& named : kTableNames) {
        if (std::string(named.entryOid) == table.entryOid) return named.name;
    }
    ADD_FAILURE() << "no name for the table " << table.entryOid;
    return table.entryOid;
}

// "10-17, 20-22, 24-39" of the columns, in order.
std::string columnRanges(const std::vector<int>& columns) {
    std::string text;
    for (size_t i = 0; i < columns.size();) {
        size_t last = i;
        while (last + 1 < columns.size() && columns[last + 1] == columns[last] + 1) ++last;
        text += (text.empty() ? "" : ", ") + std::to_string(columns[i]);
        if (last > i) text += "-" + std::to_string(columns[last]);
        i = last + 1;
    }
    return text;
}

// The writable keyed scalars whose SET is ignored.
std::vector<KeyedScalar> ignoredScalars() {
    std::vector<KeyedScalar> found;
    for (const KeyedScalars& group :
         {zelvoware_enginedata_mib::scalars(), zelvoware_enginelogdata_mib::scalars(),
          zelvoware_engineshutdowndata_mib::scalars(), zelvoware_devconsole_mib::scalars(),
          zelvoware_ups_mib::scalars()}) {
        for (const KeyedScalar& scalar : group) {
            // An address leaf keeps a SET in the leaf and never hands it to
            // the engine; the other leaves hand it over at once.
            const bool ignored = scalar.kind == KeyedLeafKind::IpAddress || CServer::IgnoresSet(scalar.key);
            if (scalar.access == READWRITE && ignored) {
                found.push_back(scalar);
            }
        }
    }
    return found;
}

// The list as the README gives it, one bullet per line.
std::vector<std::string> derivedList() {
    std::vector<std::string> lines;
    for (const KeyedScalar& scalar : ignoredScalars()) {
        lines.push_back(std::string("- `") + scalar.name + "` (" + shortOid(scalar.oid) + ")");
    }
    for (const DeviceTableSpec* table : zelvoware_devtable_mib::tables()) {
        if (!mirroredDevicesHaveRows(*table)) continue;
        std::vector<int> ignored;
        for (const DeviceColumnSpec& columns : table->columns) {
            const bool cells = columns.kind != DeviceCellKind::RowStatus && columns.kind != DeviceCellKind::SubRowStatus;
            for (int column = columns.first; column <= columns.last; ++column) {
                if (cells && columns.access == READWRITE &&
                    CDeviceEntryRemote::IgnoresSet(table->subKeyBase, static_cast<uint32_t>(column))) {
                    ignored.push_back(column);
                }
            }
        }
        if (!ignored.empty()) {
            lines.push_back("- " + tableName(*table) + " (" + shortOid(table->entryOid) + ") column" +
                            (ignored.size() > 1 ? "s " : " ") + columnRanges(ignored));
        }
    }
    return lines;
}

// The bullets of the README's section with that heading.
std::vector<std::string> readmeList(const std::string& readme) {
    std::vector<std::string> lines;
    std::istringstream in(readme);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line.compare(0, 1, "#") == 0) {
            if (inside) break;
            inside = line == kHeading;
        } else if (inside && line.compare(0, 2, "- ") == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

TEST(IgnoredSets, TheReadmeListsEveryWritableObjectWhoseSetIsIgnored) {
    const std::vector<std::string> derived = derivedList();
    const std::vector<std::string> listed = readmeList(gwtest::readFile(gwtest::sourceDir() + "/README.md"));
    std::string block;
    for (const std::string& line : derived) block += line + "\n";
    EXPECT_EQ(listed, derived) << "README.md, section \"" << kHeading << "\", should list:\n" << block;
}

// Against the running daemon, each listed scalar takes a SET (noError) and
// keeps nothing of it: the objects answer as before, and no data file or
// the configuration file changes.
TEST(IgnoredSets, EachListedScalarAnswersNoErrorAndKeepsNothing) {
    gwtest::SandboxedDaemon daemon;
    ASSERT_TRUE(daemon.start()) << daemon.diagnostics();
    const std::vector<std::string> writer = {"-v2c", "-c", "harborkey"};
    // The manager becomes a console first (a console object makes it one,
    // and that is saved), so that the console objects find it one.
    ASSERT_EQ(daemon.snmpset(writer, {"." + std::string(oid_zwsConTrapPort), "i", "3700"}).status, 0);

    const std::vector<KeyedScalar> scalars = ignoredScalars();
    std::vector<std::string> oids;
    for (const KeyedScalar& scalar : scalars) oids.push_back(std::string(".") + scalar.oid);
    const auto answers = [&]() { return daemon.snmpget(writer, oids).out; };
    const std::string dataDir = "/var/zelvoware/gridwarden/data/";
    const std::vector<std::string> files = {dataDir + "gwusrext.dat", dataDir + "gwcnsext.dat",
                                            dataDir + "gwdvcext.dat", dataDir + "gwrmtext.dat",
                                            "/var/zelvoware/gridwarden/gwconfig.ini"};
    const auto contents = [&]() {
        std::vector<std::string> all;
        for (const std::string& file : files) all.push_back(daemon.sandboxFile(file));
        return all;
    };
    const std::string before = answers();
    const std::vector<std::string> filesBefore = contents();
    ASSERT_EQ(gwtest::parseVarBinds(before).size(), scalars.size()) << before;

    for (const KeyedScalar& scalar : scalars) {
        const char* type = scalar.kind == KeyedLeafKind::String      ? "s"
                           : scalar.kind == KeyedLeafKind::IpAddress ? "a"
                                                                     : "i";
        const char* value = scalar.kind == KeyedLeafKind::String      ? "ignored"
                            : scalar.kind == KeyedLeafKind::IpAddress ? "10.9.9.9"
                                                                      : "1";
        const CommandResult set = daemon.snmpset(writer, {std::string(".") + scalar.oid, type, value});
        EXPECT_EQ(set.status, 0) << scalar.name << "\n" << set.err;
    }
    EXPECT_EQ(answers(), before);
    const std::vector<std::string> filesAfter = contents();
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_TRUE(filesAfter[i] == filesBefore[i]) << files[i] << " changed";

    }
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}

}  // namespace
