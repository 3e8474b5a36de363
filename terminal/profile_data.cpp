/*
 * Turns the fields of a JSON profile into fixed-size byte records and throws when a value does not
 * fit its place. The Bluetooth and system information builders start from an optional hex dump and
 * write the named fields over it, so a named field wins over the same bytes of the dump. Numbers
 * go through ranged and hex text through parse_hex before they reach a buffer.
 */
#include "profile_data.h"

#include <cstring>
#include <stdexcept>

#include "norvane/system_info_ex.h"
#include "profile_limits.h"

namespace nv::terminal {

namespace {

int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Copies in the host's byte order and does not check the range: the caller keeps at + 4 within the
// buffer.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// A dump shorter than size fills the front and leaves zeros behind it: "0102" with size 16 gives
// 01 02 and fourteen zeros. An absent key gives zeros throughout.
std::vector<uint8_t> fixed(const Json& p, const char* hexKey, size_t size) {
    std::vector<uint8_t> b(size, 0);
    if (p.contains(hexKey)) {
        auto raw = parse_hex(p[hexKey].get<std::string>());
        if (raw.size() > size) throw std::invalid_argument(std::string(hexKey) + ": more than " + std::to_string(size) + " bytes");
        std::memcpy(b.data(), raw.data(), raw.size());
    }
    return b;
}

}  // namespace

uint64_t ranged(const Json& v, const std::string& field, uint64_t most) {
    // The JSON parser stores a non-negative number as unsigned, but a value built from a C++ int
    // is signed, so both forms are tried. A fraction such as 3.0 matches neither and is refused.
    bool fits = (v.is_number_unsigned() && v.get<uint64_t>() <= most) ||
                (v.is_number_integer() && v.get<int64_t>() >= 0 && static_cast<uint64_t>(v.get<int64_t>()) <= most);
    if (!fits)
        throw std::invalid_argument(field + ": a whole number from 0 to " + std::to_string(most) + ", got " +
                                    v.dump().substr(0, 40));
    return v.get<uint64_t>();
}

std::vector<uint8_t> parse_hex(const std::string& text) {
    std::vector<uint8_t> out;
    // The first digit of a pair waits here, and -1 means none is waiting. "1A" gives 1 * 16 + 10 =
    // 26. Separators are skipped wherever they stand, so "1 2" also reads as the one byte 0x12.
    int hi = -1;
    for (char c : text) {
        if (c == ' ' || c == ':' || c == '-' || c == ',' || c == '.') continue;
        int v = hexval(c);
        if (v < 0) throw std::invalid_argument("not a hex digit: " + std::string(1, c));
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<uint8_t>(hi * 16 + v));
            hi = -1;
        }
    }
    if (hi >= 0) throw std::invalid_argument("odd number of hex digits: " + text);
    return out;
}

uint64_t parse_mac(const std::string& text) {
    auto b = parse_hex(text);
    if (b.size() != 6) throw std::invalid_argument("an address has six bytes: " + text);
    uint64_t v = 0;
    // The first byte written ends up most significant: 00:12:34:56:78:9a becomes 0x00123456789A.
    for (auto x : b) v = (v << 8) | x;
    return v;
}

std::vector<uint8_t> device_id_bytes(const Json& p) {
    if (p.contains("deviceIdHex")) return fixed(p, "deviceIdHex", 16);
    std::string id = p.value("deviceId", "");
    // An ID of 16 characters fills the record with no terminating zero; a shorter one is padded
    // with zeros.
    if (id.size() > 16) throw std::invalid_argument("deviceId: at most 16 characters");
    std::vector<uint8_t> b(16, 0);
    std::memcpy(b.data(), id.data(), id.size());
    return b;
}

std::vector<uint8_t> uuid_bytes(const Json& p) {
    std::string u = p.value("uuid", "00000000-0000-0000-0000-000000000000");
    auto raw = parse_hex(u);
    if (raw.size() != 16) throw std::invalid_argument("uuid: 16 bytes expected");
    // Written as text most significant first; stored as Data1, Data2, Data3 little-endian.
    std::vector<uint8_t> b(raw);
    // 00112233-4455-6677-8899-aabbccddeeff is stored as 33 22 11 00 55 44 77 66, and the last
    // eight bytes keep their order.
    std::swap(b[0], b[3]);
    std::swap(b[1], b[2]);
    std::swap(b[4], b[5]);
    std::swap(b[6], b[7]);
    return b;
}

std::vector<uint8_t> bt_record_bytes(const Json& p) {
    auto bt = p.value("bluetooth", Json::object());
    std::vector<uint8_t> b = fixed(bt, "recordHex", 256);
    if (bt.contains("valid")) put32(b, 0, static_cast<uint32_t>(ranged(bt["valid"], "bluetooth.valid", limits::kDwordMax)));
    if (bt.contains("address")) {
        // The number has 48 bits, so of the eight bytes copied to offsets 4 to 11 the last two are
        // zero.
        uint64_t a = parse_mac(bt["address"].get<std::string>());
        std::memcpy(b.data() + 4, &a, 8);  // the 64-bit address, little-endian
    }
    if (bt.contains("countryCode"))
        b[12] = static_cast<uint8_t>(ranged(bt["countryCode"], "bluetooth.countryCode", limits::kByteMax));
    return b;
}

std::vector<uint8_t> cpld_bytes(const Json& p) {
    std::vector<uint8_t> b(3, 0);
    auto c = p.value("cpld", Json::array());
    // Fewer than three items leave the remaining bytes zero.
    if (c.size() > 3) throw std::invalid_argument("cpld: at most 3 items, got " + std::to_string(c.size()));
    for (size_t i = 0; i < c.size(); ++i)
        b[i] = static_cast<uint8_t>(ranged(c[i], "cpld[" + std::to_string(i) + "]", limits::kByteMax));
    return b;
}

std::vector<uint8_t> system_info_ex_bytes(const Json& p) {
    namespace layout = norvane::system_info_ex;
    auto s = p.value("systemInfoEx", Json::object());
    std::vector<uint8_t> b = fixed(s, "recordHex", layout::kSize);
    // Filler is written just when no dump supplies these bytes. The cast keeps the low byte: an
    // index of 40 would give 283, stored as 27.
    if (!s.contains("recordHex"))
        for (size_t i = layout::kDriverDataAt; i < layout::kSize; ++i)
            b[i] = static_cast<uint8_t>(i * 7 + 3);  // the driver's own data
    // Writes up to six 32-bit words, four bytes apart. Words the list lacks keep what the buffer
    // already holds.
    auto stamp = [&](const char* key, size_t at) {
        auto w = s.value(key, Json::array());
        for (size_t i = 0; i < 6 && i < w.size(); ++i)
            put32(b, at + 4 * i,
                  static_cast<uint32_t>(ranged(w[i], std::string("systemInfoEx.") + key + "[" + std::to_string(i) + "]", limits::kDwordMax)));
    };
    stamp("osBuild", layout::kOsBuildAt);
    stamp("bootBuild", layout::kBootBuildAt);
    auto rev = s.value("hardwareRevision", Json::array());
    for (size_t i = 0; i < 3 && i < rev.size(); ++i)
        b[layout::kHardwareRevisionAt + i] = static_cast<uint8_t>(
            ranged(rev[i], "systemInfoEx.hardwareRevision[" + std::to_string(i) + "]", limits::kByteMax));
    auto texts = s.value("texts", Json::array());
    for (size_t n = 0; n < layout::kTextFields && n < texts.size(); ++n) {
        std::string t = texts[n].get<std::string>();
        if (t.size() > layout::kTextSize - 1)
            throw std::invalid_argument("systemInfoEx text " + std::to_string(n) + ": at most " +
                                        std::to_string(layout::kTextSize - 1) + " characters");
        // The whole field is cleared first, so that the tail of a longer text from the dump does
        // not show behind a shorter one. The length limit above leaves room for the closing zero.
        std::memset(b.data() + layout::text_at(n), 0, layout::kTextSize);
        std::memcpy(b.data() + layout::text_at(n), t.data(), t.size());
    }
    return b;
}

}  // namespace nv::terminal
