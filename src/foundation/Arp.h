// The host's ARP cache through the system's ping and arp programs: ping
// sends one probe so that the kernel resolves the address, arp reads the
// resolved entry back.
//
// Both programs are searched on PATH (absolute directories only), then ping
// in /bin, /usr/bin, /usr/local/bin and arp in /sbin, /usr/sbin,
// /usr/local/sbin, and run without a shell; the address
// they are given must be a plain dotted IPv4 address, checked before
// anything runs, since it may come from a manager's SET. Every run is waited
// for, with a time limit.
//
// Thread safety: Arp keeps no state; any thread may use its own or a shared
// object.
#pragma once

#include <string>
#include <vector>

#include "foundation/Types.h"

class Arp {
public:
    // Time limits of the two programs (ping waits at most 1 s for its reply;
    // arp may look up host names).
    static constexpr unsigned int PING_TIMEOUT_MS = 5000;
    static constexpr unsigned int ARP_TIMEOUT_MS = 10000;
    // Output of arp kept (bytes); its lines for one address are far shorter.
    static constexpr size_t ARP_OUTPUT_LIMIT = 16 * 1024;

    Arp() = default;
    virtual ~Arp();

    // Runs "ping -c 1 -W 1 <ip>" and waits for it. TRUE when ping ran (its
    // exit status does not matter: the probe only fills the ARP cache).
    BOOL ping(const std::string& ip);

    // Runs "arp -a <ip>" and appends each line of its output (without the
    // line end) to `lines`. TRUE when arp ran to its end.
    BOOL arp(const std::string& ip, std::vector<std::string>& lines);

    // The first directory + "/" + program that is an executable regular
    // file, in `path` (cleared when there is none). Directories that are not
    // absolute are skipped.
    BOOL findFile(const std::string& program, std::vector<std::string>& directories, std::string& path);

    // The directories searched for `program`: the absolute elements of
    // PATH, then for "arp" /sbin, /usr/sbin, /usr/local/sbin, for any other
    // program (ping among them) /bin, /usr/bin, /usr/local/bin.
    static std::vector<std::string> searchDirectories(const std::string& program);

    // TRUE for a strict dotted IPv4 address: four decimal fields of one to
    // three digits without leading zeros, each at most 255, joined by single
    // dots, nothing else (so at most 15 characters).
    static BOOL isDottedIpv4(const std::string& ip);
};
