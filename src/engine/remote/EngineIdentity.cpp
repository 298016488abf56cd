#include "engine/remote/EngineIdentity.h"

#include <cctype>
#include <functional>
#include <utility>

#include "foundation/IpHelpers.h"

namespace EngineIdentity {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool hasMac(const Stored& record) { return ParseMac(record.mac.c_str(), nullptr); }

}  // namespace

bool ParseMac(const char* text, MacBytes* out) {
    if (text == nullptr) {
        return false;
    }
    MacBytes bytes{};
    const char* at = text;
    for (int group = 0; group < 6; ++group) {
        if (group > 0) {
            // One separator, and no more.
            if (!std::ispunct(static_cast<unsigned char>(*at))) {
                return false;
            }
            ++at;
        }
        int value = 0;
        int digits = 0;
        while (digits < 2 && hexDigit(*at) >= 0) {
            value = value * 16 + hexDigit(*at);
            ++digits;
            ++at;
        }
        if (digits == 0) {
            return false;
        }
        bytes[group] = static_cast<uint8_t>(value);
    }
    if (*at != '\0') {
        return false;
    }
    if (out != nullptr) {
        *out = bytes;
    }
    return true;
}

bool SameMac(const char* one, const char* other) {
    MacBytes mine{};
    MacBytes theirs{};
    return ParseMac(one, &mine) && ParseMac(other, &theirs) && mine == theirs;
}

std::string CanonicalAddress(const std::string& text) {
    uint32_t value = 0;
    char dotted[16];
    if (!NumericIpv4(text.c_str(), &value) || !IpLong2Str(value, dotted, sizeof(dotted))) {
        return text;
    }
    return dotted;
}

bool SameAddress(const std::string& one, const std::string& other) {
    if (one.empty() || other.empty()) {
        return false;
    }
    return one == other || CanonicalAddress(one) == CanonicalAddress(other);
}

bool Clash(const Stored& candidate, const Stored& other, bool replacing) {
    if (SameMac(candidate.mac.c_str(), other.mac.c_str())) {
        return true;
    }
    if (!SameAddress(candidate.address, other.address)) {
        return false;
    }
    // The replacement of an engine by another at its own address: the old
    // one is on its way out, and the two are told apart by their MACs.
    return !(replacing && other.leaving && hasMac(candidate) && hasMac(other));
}

int FirstClash(const std::vector<Stored>& others, const Stored& candidate, bool replacing) {
    for (size_t i = 0; i < others.size(); ++i) {
        if (Clash(candidate, others[i], replacing)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool SameEngine(const Stored& one, const Stored& other) {
    if (one.address.empty() || other.address.empty()) {
        return false;
    }
    if (hasMac(one) && hasMac(other)) {
        return SameMac(one.mac.c_str(), other.mac.c_str());
    }
    return SameAddress(one.address, other.address);
}

void Pair(const std::vector<Stored>& before, const std::vector<Stored>& now, std::vector<int>* nowOf,
          std::vector<int>* beforeOf) {
    std::vector<int> forward(before.size(), -1);
    std::vector<int> backward(now.size(), -1);
    const auto pass = [&](const std::function<bool(const Stored&, const Stored&)>& same) {
        for (size_t i = 0; i < before.size(); ++i) {
            for (size_t j = 0; j < now.size() && forward[i] < 0; ++j) {
                if (backward[j] < 0 && same(before[i], now[j])) {
                    forward[i] = static_cast<int>(j);
                    backward[j] = static_cast<int>(i);
                }
            }
        }
    };
    pass([](const Stored& one, const Stored& other) {
        return !one.address.empty() && !other.address.empty() && SameMac(one.mac.c_str(), other.mac.c_str());
    });
    pass(SameEngine);
    if (nowOf != nullptr) {
        *nowOf = std::move(forward);
    }
    if (beforeOf != nullptr) {
        *beforeOf = std::move(backward);
    }
}

std::map<std::string, std::string> FollowDevices(const std::vector<Stored>& before, const std::vector<Stored>& now,
                                                 bool devicesBefore) {
    std::vector<int> nowOf;
    Pair(before, now, &nowOf, nullptr);
    std::map<std::string, std::string> follow;
    if (!devicesBefore) {
        // Written with the file: its addresses are the engines' own now.
        for (const Stored& record : now) {
            if (!record.address.empty()) {
                follow.emplace(record.address, record.address);
            }
        }
    }
    // Written before the change, an address names the engine the backup
    // holds there (the first, for a file that holds two); written with the
    // file, an address the file lacks can only name an engine that went
    // (whose devices the stop saved while it waited for its removal).
    for (size_t i = 0; i < before.size(); ++i) {
        if (!before[i].address.empty()) {
            follow.emplace(before[i].address,
                           nowOf[i] < 0 ? std::string() : now[static_cast<size_t>(nowOf[i])].address);
        }
    }
    return follow;
}

}  // namespace EngineIdentity
