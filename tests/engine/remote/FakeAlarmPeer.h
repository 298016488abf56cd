// A peer engine on loopback: a minimal SNMPv2c responder (its own BER, no
// agent library), in one of two kinds.
//  - One that misbehaves in its alarm table: it answers every GETNEXT with
//    an alarm row of column 1 (1.3.6.1.4.1.32473.100.1.6.2.1.1.id), either
//    the same row each time or always the next one, and every GET of an
//    alarm's device (column 5), description (4) and code (8) with device 1,
//    "On battery" and 4.
//  - One that answers from a table of objects: a GET with the object or
//    noSuchInstance, a GETNEXT with the next object or endOfMibView. The
//    table may change while it serves, and GETs of chosen objects may go
//    unanswered (as from a peer that stopped answering).
// It counts the GETNEXTs it answered, and can run a step of the test at the
// moment a walk reaches a chosen object (before it answers with it).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/Process.h"

namespace remotetest {

class FakeAlarmPeer {
public:
    using Oid = std::vector<uint32_t>;
    // An object's value: an INTEGER, or an OCTET STRING when text.
    struct Value {
        long number = 0;
        bool text = false;
        std::string octets;
    };
    static Value integerValue(long number) { return Value{number, false, ""}; }
    static Value textValue(const std::string& octets) { return Value{0, true, octets}; }

    // sameRow: every GETNEXT answers alarm id 5; else id 5, 6, 7, ...
    explicit FakeAlarmPeer(bool sameRow) : sameRow(sameRow) { open(); }
    // Answers from `objects`.
    explicit FakeAlarmPeer(std::map<Oid, Value> objects) : fromTable(true), objects(std::move(objects)) { open(); }
    ~FakeAlarmPeer() {
        running = false;
        worker.join();
        close(fd);
    }
    FakeAlarmPeer(const FakeAlarmPeer&) = delete;
    FakeAlarmPeer& operator=(const FakeAlarmPeer&) = delete;

    unsigned short port() const { return boundPort; }
    int getNexts() const { return answeredNexts.load(); }

    // Changes of the table.
    void set(const Oid& name, const Value& value) {
        std::lock_guard<std::mutex> guard(tableLock);
        objects[name] = value;
    }
    void erase(const Oid& name) {
        std::lock_guard<std::mutex> guard(tableLock);
        objects.erase(name);
    }
    // GETs of the object go unanswered from now on.
    void silence(const Oid& name) {
        std::lock_guard<std::mutex> guard(tableLock);
        silent.insert(name);
    }
    // The next GETNEXT answered with `name` first runs step, once, on the
    // peer's thread and without the table's lock (step may change it).
    void onReaching(const Oid& name, std::function<void()> step) {
        std::lock_guard<std::mutex> guard(tableLock);
        reaching = name;
        reachedStep = std::move(step);
    }

private:
    using Bytes = std::vector<unsigned char>;

    void open() {
        fd = gwtest::openLoopbackUdp(&boundPort);
        timeval wait{0, 100000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
        worker = std::thread([this] { serve(); });
    }

    struct Tlv {
        unsigned char tag = 0;
        size_t start = 0;  // of the value
        size_t length = 0;
    };

    static bool read(const Bytes& in, size_t at, Tlv* tlv) {
        if (at + 2 > in.size()) {
            return false;
        }
        tlv->tag = in[at];
        size_t length = in[at + 1];
        size_t header = 2;
        if (length & 0x80) {
            const size_t bytes = length & 0x7F;
            length = 0;
            for (size_t i = 0; i < bytes && at + 2 + i < in.size(); ++i) {
                length = length << 8 | in[at + 2 + i];
            }
            header += bytes;
        }
        tlv->start = at + header;
        tlv->length = length;
        return tlv->start + length <= in.size();
    }
    static Bytes wrap(unsigned char tag, const Bytes& value) {
        Bytes out{tag};
        if (value.size() < 0x80) {
            out.push_back(static_cast<unsigned char>(value.size()));
        } else {
            out.push_back(0x82);
            out.push_back(static_cast<unsigned char>(value.size() >> 8));
            out.push_back(static_cast<unsigned char>(value.size()));
        }
        out.insert(out.end(), value.begin(), value.end());
        return out;
    }
    static Bytes integer(long value) {
        Bytes bytes;
        for (int shift = 24; shift >= 0; shift -= 8) {
            bytes.push_back(static_cast<unsigned char>(value >> shift));
        }
        while (bytes.size() > 1 && ((bytes[0] == 0 && !(bytes[1] & 0x80)) || (bytes[0] == 0xFF && (bytes[1] & 0x80)))) {
            bytes.erase(bytes.begin());
        }
        return wrap(0x02, bytes);
    }
    static Bytes objectId(const std::vector<uint32_t>& parts) {
        Bytes bytes{static_cast<unsigned char>(parts[0] * 40 + parts[1])};
        for (size_t i = 2; i < parts.size(); ++i) {
            Bytes part;
            uint32_t value = parts[i];
            part.insert(part.begin(), static_cast<unsigned char>(value & 0x7F));
            while ((value >>= 7) != 0) {
                part.insert(part.begin(), static_cast<unsigned char>(0x80 | (value & 0x7F)));
            }
            bytes.insert(bytes.end(), part.begin(), part.end());
        }
        return wrap(0x06, bytes);
    }
    static std::vector<uint32_t> parseOid(const Bytes& in, const Tlv& tlv) {
        std::vector<uint32_t> parts;
        if (tlv.length == 0) {
            return parts;
        }
        parts.push_back(in[tlv.start] / 40);
        parts.push_back(in[tlv.start] % 40);
        uint32_t value = 0;
        for (size_t i = tlv.start + 1; i < tlv.start + tlv.length; ++i) {
            value = value << 7 | (in[i] & 0x7F);
            if (!(in[i] & 0x80)) {
                parts.push_back(value);
                value = 0;
            }
        }
        return parts;
    }

    void serve() {
        while (running) {
            Bytes in(4096);
            sockaddr_in from{};
            socklen_t fromLength = sizeof(from);
            const ssize_t got =
                recvfrom(fd, in.data(), in.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (got <= 0) {
                continue;
            }
            in.resize(static_cast<size_t>(got));
            Bytes out = answer(in);
            if (!out.empty()) {
                sendto(fd, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
            }
        }
    }

    // message: SEQUENCE { version, community, PDU { reqid, 0, 0, { { oid, value } } } }
    Bytes answer(const Bytes& in) {
        Tlv message, version, community, pdu, reqid, status, index, list, bind, name;
        if (!read(in, 0, &message) || !read(in, message.start, &version) ||
            !read(in, version.start + version.length, &community) ||
            !read(in, community.start + community.length, &pdu) || !read(in, pdu.start, &reqid) ||
            !read(in, reqid.start + reqid.length, &status) || !read(in, status.start + status.length, &index) ||
            !read(in, index.start + index.length, &list) || !read(in, list.start, &bind) ||
            !read(in, bind.start, &name)) {
            return {};
        }
        const std::vector<uint32_t> asked = parseOid(in, name);
        const std::vector<uint32_t> entry = {1, 3, 6, 1, 4, 1, 32473, 100, 1, 6, 2, 1};
        std::vector<uint32_t> oidOut = asked;
        Bytes value;
        std::function<void()> step;
        if (fromTable) {
            std::lock_guard<std::mutex> guard(tableLock);
            if (pdu.tag == 0xA1) {
                ++answeredNexts;
                const auto next = objects.upper_bound(asked);
                if (next == objects.end()) {
                    value = {0x82, 0x00};  // endOfMibView
                } else {
                    oidOut = next->first;
                    value = encode(next->second);
                    if (reachedStep && oidOut == reaching) {
                        step.swap(reachedStep);
                    }
                }
            } else if (silent.count(asked) != 0) {
                return {};
            } else {
                const auto found = objects.find(asked);
                value = found != objects.end() ? encode(found->second) : Bytes{0x81, 0x00};
            }
        } else if (pdu.tag == 0xA1) {
            ++answeredNexts;
            const uint32_t id = sameRow ? 5 : 5 + static_cast<uint32_t>(answeredNexts.load()) - 1;
            oidOut = entry;
            oidOut.push_back(1);
            oidOut.push_back(id);
            value = integer(id);
        } else if (asked.size() == entry.size() + 2 && asked[entry.size()] == 5) {
            value = integer(1);
        } else if (asked.size() == entry.size() + 2 && asked[entry.size()] == 8) {
            value = integer(4);
        } else if (asked.size() == entry.size() + 2 && asked[entry.size()] == 4) {
            const std::string text = "On battery";
            value = wrap(0x04, Bytes(text.begin(), text.end()));
        } else {
            value = {0x81, 0x00};  // noSuchInstance
        }
        if (step) {
            step();
        }
        Bytes varbind = objectId(oidOut);
        varbind.insert(varbind.end(), value.begin(), value.end());
        Bytes body(in.begin() + static_cast<long>(reqid.start - 2),
                   in.begin() + static_cast<long>(reqid.start + reqid.length));
        const Bytes zero = integer(0);
        body.insert(body.end(), zero.begin(), zero.end());
        body.insert(body.end(), zero.begin(), zero.end());
        const Bytes binds = wrap(0x30, wrap(0x30, varbind));
        body.insert(body.end(), binds.begin(), binds.end());
        Bytes head(in.begin() + static_cast<long>(version.start - 2),
                   in.begin() + static_cast<long>(community.start + community.length));
        const Bytes response = wrap(0xA2, body);
        head.insert(head.end(), response.begin(), response.end());
        return wrap(0x30, head);
    }

    static Bytes encode(const Value& value) {
        return value.text ? wrap(0x04, Bytes(value.octets.begin(), value.octets.end())) : integer(value.number);
    }

    const bool sameRow = false;
    const bool fromTable = false;
    std::mutex tableLock;
    std::map<Oid, Value> objects;
    std::set<Oid> silent;
    Oid reaching;
    std::function<void()> reachedStep;
    int fd = -1;
    unsigned short boundPort = 0;
    std::atomic<bool> running{true};
    std::atomic<int> answeredNexts{0};
    std::thread worker;
};

}  // namespace remotetest
