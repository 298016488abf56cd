#include "engine/remote/EngineIdentity.h"

#include <cctype>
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

bool Pair(const std::vector<Stored>& before, const std::vector<Stored>& now, std::vector<int>* nowOf,
          std::vector<int>* beforeOf) {
    std::vector<int> forward(before.size(), -1);
    std::vector<int> backward(now.size(), -1);
    std::vector<int> backwardCount(now.size(), 0);
    for (size_t i = 0; i < before.size(); ++i) {
        int matches = 0;
        for (size_t j = 0; j < now.size(); ++j) {
            if (SameEngine(before[i], now[j])) {
                ++matches;
                ++backwardCount[j];
                forward[i] = static_cast<int>(j);
                backward[j] = static_cast<int>(i);
            }
        }
        if (matches > 1) {
            return false;
        }
    }
    for (int count : backwardCount) {
        if (count > 1) {
            return false;
        }
    }
    if (nowOf != nullptr) {
        *nowOf = std::move(forward);
    }
    if (beforeOf != nullptr) {
        *beforeOf = std::move(backward);
    }
    return true;
}

}  // namespace EngineIdentity
