// The values the crash writer writes: value n of a stream is "V" and n in six digits, binary,
// 64 to 255 bytes that depend on n, so a value that survives whole can be told from one that
// is cut short or belongs to another n.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace nvrel {

inline std::string crash_value_name(uint32_t n) {
    char name[16];
    std::snprintf(name, sizeof name, "V%06u", n);
    return name;
}

inline std::vector<uint8_t> crash_value_bytes(uint32_t n) {
    std::vector<uint8_t> out(64 + n % 192);
    uint32_t x = n * 2654435761u + 1;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return out;
}

}  // namespace nvrel
