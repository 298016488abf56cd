#include "foundation/HostNetwork.h"

#include <gtest/gtest.h>

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/AppLog.h"
#include "foundation/Arp.h"
#include "foundation/ChildProcess.h"
#include "foundation/IpHelpers.h"
#include "support/LogTestSupport.h"

namespace {

using logtest::RecordingSink;
using logtest::TempDir;

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// True when one of the host's interfaces holds the address (the ARP tests
// need an address that is not the host's own).
bool hostHolds(const char* ip) {
    ifaddrs* head = nullptr;
    if (getifaddrs(&head) != 0) {
        return false;
    }
    bool held = false;
    for (const ifaddrs* entry = head; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET) {
            held = held || reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr == IpStr2Long(ip);
        }
    }
    freeifaddrs(head);
    return held;
}

void writeFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
}

// Sets PATH for one scope (null unsets it) and restores the previous value.
class ScopedPath {
public:
    explicit ScopedPath(const char* value) {
        const char* old = getenv("PATH");
        hadPath = old != nullptr;
        previous = hadPath ? old : "";
        if (value != nullptr) {
            setenv("PATH", value, 1);
        } else {
            unsetenv("PATH");
        }
    }
    ~ScopedPath() {
        if (hadPath) {
            setenv("PATH", previous.c_str(), 1);
        } else {
            unsetenv("PATH");
        }
    }

private:
    bool hadPath;
    std::string previous;
};

// Stand-ins for ping and arp first on PATH. Both append their arguments, one
// per line, to ping.args and arp.args. ping waits for the seconds in
// ping.delay (when present) and then marks the ARP cache as filled; arp
// prints arp.out once the cache is filled and a "no entry" line before.
// A recording sink collects what is logged.
class HostNetworkTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(dir.file("ping"),
                  "#!/bin/sh\n"
                  "printf '%s\\n' \"$@\" >> " + dir.file("ping.args") + "\n"
                  "[ -f " + dir.file("ping.delay") + " ] && sleep \"$(cat " + dir.file("ping.delay") + ")\"\n"
                  ": > " + dir.file("cache") + "\n"
                  "exit 1\n",  // no reply: the probe still filled the cache
                  0755);
        writeFile(dir.file("arp"),
                  "#!/bin/sh\n"
                  "printf '%s\\n' \"$@\" >> " + dir.file("arp.args") + "\n"
                  "if [ -f " + dir.file("cache") + " ]; then cat " + dir.file("arp.out") + "; "
                  "else echo \"? ($2) -- no entry\"; fi\n",
                  0755);
        const char* path = getenv("PATH");
        path_.reset(new ScopedPath((dir.path + ":" + (path != nullptr ? path : "/usr/bin:/bin")).c_str()));
        sink.reset(new RecordingSink());
        ASSERT_EQ(AppLog::instance()->addAppLogger(sink.get()), 1);
        for (const char* remote : {"198.51.100.7", "198.51.100.20"}) {
            if (hostHolds(remote)) {
                GTEST_SKIP() << "this host holds " << remote << ", the tests' remote address";
            }
        }
    }
    void TearDown() override {
        AppLog::instance()->removeAppLogger(sink.get());
        sink.reset();
        path_.reset();
    }

    // Forgets the runs of earlier cases.
    void reset() {
        for (const char* name : {"ping.args", "arp.args", "cache", "ping.delay"}) {
            unlink(dir.file(name).c_str());
        }
    }
    void setArpOutput(const std::string& text) { writeFile(dir.file("arp.out"), text); }

    // GetMacAddress of ip; "" when it fails (and then out must be empty).
    std::string lookup(const char* ip) {
        char out[32];
        memset(out, 'x', sizeof out);
        const BOOL found = GetMacAddress(ip, out, sizeof out);
        if (!found) {
            EXPECT_STREQ(out, "");
            return "";
        }
        return out;
    }

    bool logged(const std::string& text) {
        for (const std::string& line : sink->texts()) {
            if (line == text) {
                return true;
            }
        }
        return false;
    }

    TempDir dir;
    std::unique_ptr<ScopedPath> path_;
    std::unique_ptr<RecordingSink> sink;
};

// The ping is awaited before arp reads the cache, so a machine that is not
// yet in the cache is found at the first look-up; each program runs once,
// without a shell, with exactly the expected arguments.
TEST_F(HostNetworkTest, RemoteMacComesFromArpAfterOneAwaitedPing) {
    reset();
    writeFile(dir.file("ping.delay"), "0.3\n");
    setArpOutput("? (198.51.100.7) at 00:11:22:AA:bb:Cc [ether] on eth0\n");
    EXPECT_EQ(lookup("198.51.100.7"), "00:11:22:aa:bb:cc");
    EXPECT_EQ(readAll(dir.file("ping.args")), "-c\n1\n-W\n1\n198.51.100.7\n");
    EXPECT_EQ(readAll(dir.file("arp.args")), "-a\n198.51.100.7\n");

    // The value variant, and arp's form with a host name.
    reset();
    setArpOutput("gw2.example (198.51.100.20) at 00:06:67:0a:1b:2c [ether] on eth0\n"
                 "gw2.example (198.51.100.20) at 00:06:67:ff:ff:ff [ether] on eth1\n");
    char out[MAC_TEXT_SIZE];
    EXPECT_EQ(GetMacAddress(IpStr2Long("198.51.100.20"), out, sizeof out), TRUE);
    EXPECT_STREQ(out, "00:06:67:0a:1b:2c");
    EXPECT_EQ(readAll(dir.file("arp.args")), "-a\n198.51.100.20\n");
}

// Only six two-digit hexadecimal bytes in the fourth piece of the first line
// are a MAC address.
TEST_F(HostNetworkTest, MalformedArpOutputIsNoMac) {
    const std::vector<std::string> outputs = {
        "",
        "\n? (198.51.100.7) at 00:11:22:aa:bb:cc [ether] on eth0\n",  // first line empty
        "arp: in 3 entries no match found.\n",
        "? (198.51.100.7) -- no entry\n",
        "? (198.51.100.7) at <incomplete> on eth0\n",
        "? (198.51.100.7) at (incomplete) on eth0\n",
        "? (198.51.100.7) at\n",
        "? (198.51.100.7) at 00:11:22:aa:bb [ether] on eth0\n",
        "? (198.51.100.7) at 00:11:22:aa:bb:cc:dd [ether] on eth0\n",
        "? (198.51.100.7) at 0:11:22:aa:bb:cc [ether] on eth0\n",
        "? (198.51.100.7) at 00-11-22-aa-bb-cc [ether] on eth0\n",
        "? (198.51.100.7) at 00:11:22:aa:bb:cg [ether] on eth0\n",
        "? (198.51.100.7) at 00:11:22:aa:bb:ccc [ether] on eth0\n",
        "? (198.51.100.7) at 00:11:22:aa:bb:c [ether] on eth0\n",
        "? (198.51.100.7) at 00:11:22::aa:bb:c [ether] on eth0\n",
        "? (198.51.100.7) at 00:11:22:aa:bb:cc\x01 [ether] on eth0\n",
        "? (198.51.100.7) at " + std::string(200000, 'a') + "\n",
    };
    for (const std::string& output : outputs) {
        SCOPED_TRACE(output.substr(0, 80));
        reset();
        setArpOutput(output);
        EXPECT_EQ(lookup("198.51.100.7"), "");
        EXPECT_TRUE(exists(dir.file("arp.args")));  // the look-up did reach arp
    }
}

// An address that may come from a manager's SET reaches ping and arp only in
// strict dotted form; anything else is refused before a program runs.
TEST_F(HostNetworkTest, HostileAddressesAreRefusedBeforeAnythingRuns) {
    const std::string touched = dir.file("touched");
    const std::vector<std::string> addresses = {
        "1.2.3.4; touch " + touched,
        "1.2.3.4;touch " + touched,
        "1.2.3.4 && id",
        "1.2.3.4;id",
        "1.2.3.4|id",
        "1.2.3.4\nid",
        "$(id).1.2.3",
        "-c 9 1.2.3.4",
        "1.2.3.4 ",
        " 1.2.3.4",
        "1.2.3.4.",
        "1.2.3.4.5",
        "1..2.3",
        "1.2.3",
        "1.2.3.256",
        "01.2.3.4",  // ping would read 01 as octal
        "0x1.2.3.4",
        "+1.2.3.4",
        "255.255.255.2550",
        "1234.2.3.4",
        "localhost",
    };
    Arp arp;
    for (const std::string& address : addresses) {
        SCOPED_TRACE(address);
        reset();
        std::vector<std::string> lines;
        EXPECT_EQ(Arp::isDottedIpv4(address), FALSE);
        EXPECT_EQ(arp.ping(address), FALSE);
        EXPECT_EQ(arp.arp(address, lines), FALSE);
        EXPECT_TRUE(lines.empty());
        EXPECT_EQ(lookup(address.c_str()), "");
        EXPECT_FALSE(exists(dir.file("ping.args")));
        EXPECT_FALSE(exists(dir.file("arp.args")));
    }
    // A text that holds a NUL is not cut there.
    reset();
    const std::string withNul("1.2.3.4\0;id", 11);
    std::vector<std::string> lines;
    EXPECT_EQ(arp.ping(withNul), FALSE);
    EXPECT_EQ(arp.arp(withNul, lines), FALSE);
    EXPECT_FALSE(exists(dir.file("ping.args")));
    EXPECT_FALSE(exists(dir.file("arp.args")));

    EXPECT_FALSE(exists(touched));
    EXPECT_TRUE(logged("[Arp::ping] refused an IP Address that is not a dotted IPv4 address"));
    EXPECT_TRUE(logged("[Arp::arp] refused an IP Address that is not a dotted IPv4 address"));
    EXPECT_TRUE(logged("[GetMacAddress] refused an IP Address that is not a dotted IPv4 address"));

    for (const char* address : {"0.0.0.0", "1.2.3.4", "198.51.100.7", "255.255.255.255", "10.0.100.9"}) {
        EXPECT_EQ(Arp::isDottedIpv4(address), TRUE) << address;
    }
}

// Refused arguments: nothing runs and nothing is written.
TEST_F(HostNetworkTest, RefusedArguments) {
    reset();
    setArpOutput("? (198.51.100.7) at 00:11:22:aa:bb:cc [ether] on eth0\n");
    char out[MAC_TEXT_SIZE] = "unchanged";
    EXPECT_EQ(GetMacAddress("198.51.100.7", out, MAC_TEXT_SIZE - 1), FALSE);
    EXPECT_EQ(GetMacAddress(nullptr, out, sizeof out), FALSE);
    EXPECT_EQ(GetMacAddress("", out, sizeof out), FALSE);
    EXPECT_EQ(GetMacAddress("198.51.100.7", nullptr, sizeof out), FALSE);
    EXPECT_STREQ(out, "unchanged");

    Arp arp;
    std::vector<std::string> lines;
    EXPECT_EQ(arp.ping(""), FALSE);
    EXPECT_EQ(arp.arp("", lines), FALSE);
    EXPECT_TRUE(logged("[Arp::ping] passed empty IP Address"));
    EXPECT_TRUE(logged("[Arp::arp] passed empty IP Address"));
    EXPECT_FALSE(exists(dir.file("ping.args")));
    EXPECT_FALSE(exists(dir.file("arp.args")));
}

// arp's output becomes lines without their line ends.
TEST_F(HostNetworkTest, ArpOutputLines) {
    reset();
    writeFile(dir.file("cache"), "");
    setArpOutput("first entry\r\n\nlast without end");
    Arp arp;
    std::vector<std::string> lines{"kept"};
    EXPECT_EQ(arp.arp("198.51.100.7", lines), TRUE);
    EXPECT_EQ(lines, (std::vector<std::string>{"kept", "first entry", "", "last without end"}));
}

TEST_F(HostNetworkTest, FindFile) {
    const std::string one = dir.path + "/one";
    const std::string two = dir.path + "/two";
    mkdir(one.c_str(), 0755);
    mkdir(two.c_str(), 0755);
    mkdir((one + "/folder").c_str(), 0755);
    for (const std::string& d : {one, two}) {
        writeFile(d + "/plain", "#!/bin/sh\n", d == one ? 0644 : 0755);
        writeFile(d + "/both", "#!/bin/sh\n", 0755);
    }
    mkdir((two + "/folder").c_str(), 0755);
    writeFile(two + "/folder/x", "");

    Arp arp;
    std::vector<std::string> directories{one, two};
    std::string path = "stale";
    EXPECT_EQ(arp.findFile("both", directories, path), TRUE);  // first directory wins
    EXPECT_EQ(path, one + "/both");
    EXPECT_EQ(arp.findFile("plain", directories, path), TRUE);  // not executable in one
    EXPECT_EQ(path, two + "/plain");
    EXPECT_EQ(arp.findFile("folder", directories, path), FALSE);  // a directory is no program
    EXPECT_EQ(path, "");
    EXPECT_TRUE(logged("[Arp::findFile] failed to find 'folder' executable path"));

    // A relative directory is never searched, even when it would match from
    // the current directory.
    std::vector<std::string> relative{"."};
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(one.c_str()), 0);
    path = "stale";
    EXPECT_EQ(arp.findFile("both", relative, path), FALSE);
    EXPECT_EQ(path, "");
    ASSERT_EQ(chdir(saved), 0);

    std::vector<std::string> none;
    EXPECT_EQ(arp.findFile("", directories, path), FALSE);
    EXPECT_EQ(arp.findFile("both", none, path), FALSE);
    EXPECT_TRUE(logged("[Arp::findFile] passed empty executable string"));
    EXPECT_TRUE(logged("[Arp::findFile] passed empty search path container"));
}

// PATH's absolute directories come first; then ping (and any other
// program) is searched among the user programs, arp among the
// administration programs, each list in its own order.
TEST(ArpSearchDirectories, PathThenTheProgramsOwnDirectories) {
    const std::vector<std::string> programs{"/bin", "/usr/bin", "/usr/local/bin"};
    const std::vector<std::string> administration{"/sbin", "/usr/sbin", "/usr/local/sbin"};
    struct Case {
        const char* path;  // null: PATH unset
        const char* program;
        std::vector<std::string> fromPath;
        const std::vector<std::string>& fallback;
    };
    const std::vector<Case> cases = {
        {"bin:/opt/one::/opt/two:.:", "ping", {"/opt/one", "/opt/two"}, programs},
        {"bin:/opt/one::/opt/two:.:", "arp", {"/opt/one", "/opt/two"}, administration},
        {"/usr/sbin:/usr/bin", "arp", {"/usr/sbin", "/usr/bin"}, administration},
        {"/opt/one", "uname", {"/opt/one"}, programs},
        {nullptr, "ping", {}, programs},
        {nullptr, "arp", {}, administration},
        {"", "ping", {}, programs},
        {"", "arp", {}, administration},
    };
    for (const Case& c : cases) {
        ScopedPath path(c.path);
        std::vector<std::string> expected = c.fromPath;
        expected.insert(expected.end(), c.fallback.begin(), c.fallback.end());
        EXPECT_EQ(Arp::searchDirectories(c.program), expected) << (c.path ? c.path : "(unset)") << " " << c.program;
    }
}

// Without PATH, each program is still found in its own directories (the
// ones this host has: ping among the user programs, arp among the
// administration programs).
TEST(ArpSearchDirectories, ProgramsFoundWithoutPath) {
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        ScopedPath path(value);
        Arp arp;
        struct Case {
            const char* program;
            std::vector<std::string> candidates;
        };
        for (const Case& c : {Case{"sh", {"/bin/sh", "/usr/bin/sh"}},
                              Case{"ping", {"/bin/ping", "/usr/bin/ping", "/usr/local/bin/ping"}},
                              Case{"arp", {"/sbin/arp", "/usr/sbin/arp", "/usr/local/sbin/arp"}}}) {
            std::vector<std::string> directories = Arp::searchDirectories(c.program);
            std::string found;
            const bool installed = arp.findFile(c.program, directories, found) == TRUE;
            if (std::string(c.program) == "sh") {
                EXPECT_TRUE(installed);
            }
            if (installed) {
                EXPECT_NE(std::find(c.candidates.begin(), c.candidates.end(), found), c.candidates.end())
                    << c.program << " found at " << found;
            }
        }
    }
}

// Runs body on a thread of its own that first moves into a new network
// namespace; the namespace and every interface made in it end with that
// thread. The host's interfaces are never touched: body runs only after the
// thread's namespace is seen to differ from the process's.
bool inPrivateNetworkNamespace(const std::function<void()>& body) {
    bool entered = false;
    std::thread worker([&] {
        struct stat host;
        struct stat own;
        if (stat("/proc/self/ns/net", &host) != 0 || unshare(CLONE_NEWNET) != 0 ||
            stat("/proc/thread-self/ns/net", &own) != 0 || own.st_ino == host.st_ino) {
            return;
        }
        entered = true;
        body();
    });
    worker.join();
    return entered;
}

// Runs "ip -batch" with the given commands in the calling thread's namespace.
void ipBatch(const TempDir& dir, const std::string& commands) {
    std::vector<std::string> directories{"/usr/sbin", "/sbin", "/usr/bin", "/bin"};
    std::string ip;
    Arp arp;
    ASSERT_EQ(arp.findFile("ip", directories, ip), TRUE);
    writeFile(dir.file("ip.batch"), commands);
    std::string output;
    int status = -1;
    ASSERT_EQ(ChildProcess::run(ip.c_str(), {ip, "-batch", dir.file("ip.batch")}, output, 20000, &status), 0);
    ASSERT_EQ(status, 0) << output;
}

TEST_F(HostNetworkTest, OwnAddressAndMacFromTheInterfaces) {
    reset();
    const bool entered = inPrivateNetworkNamespace([&] {
        // No interface address at all (loopback is down).
        uint32_t address = 1;
        std::string text;
        EXPECT_EQ(getMyIpAddress(address), FALSE);
        EXPECT_EQ(address, 0u);
        EXPECT_EQ(getMyIpAddress(text), FALSE);
        EXPECT_EQ(text, "0.0.0.0");

        // Loopback alone.
        ipBatch(dir, "link set lo up\n");
        EXPECT_EQ(getMyIpAddress(address), TRUE);
        EXPECT_EQ(address & 0xFFu, 127u);  // first octet in the lowest byte
        EXPECT_EQ(getMyIpAddress(text), TRUE);
        EXPECT_EQ(text, "127.0.0.1");

        // Another interface wins over loopback; its MAC comes from the
        // interface, in lower case with leading zeros, without ping or arp.
        ipBatch(dir,
                "link add v0 type veth peer name v0p\n"
                "link set v0 address 02:00:5E:0A:1B:2C\n"
                "addr add 10.99.0.1/24 dev v0\n"
                "link set v0 up\n");
        EXPECT_EQ(getMyIpAddress(text), TRUE);
        EXPECT_EQ(text, "10.99.0.1");
        EXPECT_EQ(getMyIpAddress(address), TRUE);
        EXPECT_EQ(address, IpStr2Long("10.99.0.1"));
        EXPECT_EQ(lookup("10.99.0.1"), "02:00:5e:0a:1b:2c");
        char out[MAC_TEXT_SIZE];
        EXPECT_EQ(GetMacAddress(address, out, sizeof out), TRUE);
        EXPECT_STREQ(out, "02:00:5e:0a:1b:2c");
        EXPECT_FALSE(exists(dir.file("ping.args")));
        EXPECT_FALSE(exists(dir.file("arp.args")));
    });
    if (!entered) {
        GTEST_SKIP() << "cannot create a network namespace here";
    }
}

// Far more interfaces than a fixed 1024-byte interface buffer can list.
TEST_F(HostNetworkTest, MacOfTheLastOfManyInterfaces) {
    reset();
    const int pairs = 40;
    std::string commands = "link set lo up\n";
    char line[160];
    for (int i = 0; i < pairs; ++i) {
        snprintf(line, sizeof line,
                 "link add a%d type veth peer name b%d\nlink set a%d address 02:00:00:00:01:%.2x\n"
                 "addr add 10.98.%d.1/24 dev a%d\naddr add 10.97.%d.1/24 dev b%d\n",
                 i, i, i, i, i, i, i, i);
        commands += line;
    }
    const bool entered = inPrivateNetworkNamespace([&] {
        ipBatch(dir, commands);
        EXPECT_EQ(lookup("10.98.39.1"), "02:00:00:00:01:27");
        EXPECT_EQ(lookup("10.98.0.1"), "02:00:00:00:01:00");
        EXPECT_FALSE(exists(dir.file("ping.args")));
    });
    if (!entered) {
        GTEST_SKIP() << "cannot create a network namespace here";
    }
}

TEST(SystemUptime, LeadingWholeSeconds) {
    TempDir dir;
    struct Case {
        const char* content;
        long expected;
    };
    const std::vector<Case> cases = {
        {"12345.67 54321.00\n", 12345},
        {"7.5\n", 7},
        {"99999999999999999.99 1.00\n", 99999999999L},  // at most 11 characters read
        {"", 0},
        {"garbage\n", 0},
    };
    for (const Case& c : cases) {
        writeFile(dir.file("uptime"), c.content);
        EXPECT_EQ(GetSystemUptime(dir.file("uptime").c_str()), c.expected) << c.content;
    }
    EXPECT_EQ(GetSystemUptime(dir.file("missing").c_str()), -1);
    EXPECT_EQ(GetSystemUptime(nullptr), -1);
    EXPECT_GE(GetSystemUptime(), 0);
}

}  // namespace
