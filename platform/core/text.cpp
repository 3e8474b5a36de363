#include "text.h"

#include <locale.h>
#include <wctype.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include "norvane/host.h"
#include "quoted.h"
#include "regtext.h"

namespace nv::text {

// Valid UTF-8 goes through the one strict decoder that .reg files and the console's arguments
// use, so every path gives the same units for the same text. What is not valid UTF-8 (callers
// of the platform may hand over any bytes) is decoded leniently below, each malformed
// sequence becoming U+FFFD.
std::u16string to16(std::string_view s) {
    if (auto strict = nv::regtext::decode_utf8(s)) return std::move(*strict);
    std::u16string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        // The longest valid sequence here, else one byte as U+FFFD: a malformed sequence never
        // swallows the character after it.
        size_t len = 1;
        auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0xC2 && c <= 0xDF) len = 2;
        else if (c >= 0xE0 && c <= 0xEF) len = 3;
        else if (c >= 0xF0 && c <= 0xF4) len = 4;
        std::optional<std::u16string> one;
        if (c < 0x80 || (len > 1 && i + len <= s.size())) one = nv::regtext::decode_utf8(s.substr(i, c < 0x80 ? 1 : len));
        if (one) {
            out += *one;
            i += c < 0x80 ? 1 : len;
        } else {
            out.push_back(u'\uFFFD');
            ++i;
        }
    }
    return out;
}

std::string to8(std::u16string_view s) { return nv::regtext::encode_utf8(s); }

std::u16string_view wz(const WCHAR* s, size_t max) {
    if (!s) return {};
    size_t n = 0;
    while (n < max && s[n]) ++n;
    return {s, n};
}

namespace {
// Names compare as the unit's registry compares them: equal when their simple upper-case
// mappings are, unit by unit (surrogates are left alone). The stored form is the lower-case
// partner of that upper case wherever the two map to each other, so names already kept in
// units keep their form; otherwise (the Kelvin sign, dotted capital I) it is the upper case,
// which no other class shares. The mappings are the C library's Unicode tables.
locale_t unicode_ctype() {
    static const locale_t l = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return l;
}

char16_t fold_unit(char16_t c) {
    if (c < 0x80) return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
    if (c >= 0xD800 && c < 0xE000) return c;
    locale_t l = unicode_ctype();
    if (!l) {
        // Without the C library's Unicode tables: Latin-1, Greek and Cyrillic capitals.
        if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
        if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
        if (c >= 0x410 && c <= 0x42F) return c + 32;
        if (c >= 0x400 && c <= 0x40F) return c + 80;
        return c;
    }
    wint_t up = ::towupper_l(c, l);
    if (up > 0xFFFF || (up >= 0xD800 && up < 0xE000)) return c;
    wint_t low = ::towlower_l(up, l);
    if (low <= 0xFFFF && !(low >= 0xD800 && low < 0xE000) && ::towupper_l(low, l) == up)
        return static_cast<char16_t>(low);
    return static_cast<char16_t>(up);
}
}  // namespace

std::u16string fold16(std::u16string_view s) {
    std::u16string out(s);
    for (auto& c : out) c = fold_unit(c);
    return out;
}

std::string fold(std::string_view utf8) {
    bool ascii = true;
    for (char c : utf8) ascii &= static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
        std::string out(utf8);
        for (auto& c : out)
            if (c >= 'A' && c <= 'Z') c += 32;
        return out;
    }
    return to8(fold16(to16(utf8)));
}

std::string fold8(std::u16string_view s) {
    std::string out(s.size(), '\0');
    for (size_t i = 0; i < s.size(); ++i) {
        char16_t c = s[i];
        if (c >= 0x80) return fold(to8(s));
        out[i] = static_cast<char>(c >= u'A' && c <= u'Z' ? c + 32 : c);
    }
    return out;
}

std::vector<std::u16string> split_path(std::u16string_view path) {
    std::vector<std::u16string> parts;
    std::u16string cur;
    for (char16_t c : path) {
        if (c == u'\\') {
            if (!cur.empty()) parts.push_back(std::move(cur));
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    if (!cur.empty()) parts.push_back(std::move(cur));
    return parts;
}

std::string quote8(std::string_view s) { return quoted(s); }

std::string quote(std::u16string_view s) {
    // Most names a call is given are plain ASCII: they are quoted straight from their units,
    // without the UTF-8 copy in between (the same text as the general path gives).
    for (char16_t c : s)
        if (c >= 0x80) return quote8(to8(s));
    std::string ascii(s.size(), '\0');
    for (size_t i = 0; i < s.size(); ++i) ascii[i] = static_cast<char>(s[i]);
    return quote8(ascii);
}

namespace {
constexpr char kHexUpper[] = "0123456789ABCDEF";
constexpr char kHexLower[] = "0123456789abcdef";
}  // namespace

// The formatting below runs for every record the trace shows: it is written out by hand rather
// than through printf, which costs several times as much.
std::string bytes(const void* p, size_t n) {
    if (!p) return "null";
    constexpr size_t kShownMost = 64;
    // "[" size ":" then " xx" per byte shown, " ..." when cut, "]": made in one buffer.
    char b[1 + 20 + 1 + kShownMost * 3 + 4 + 1];
    size_t at = 0;
    b[at++] = '[';
    char digits[20];
    size_t d = 0;
    for (size_t v = n; d == 0 || v; v /= 10) digits[d++] = static_cast<char>('0' + v % 10);
    while (d) b[at++] = digits[--d];
    b[at++] = ':';
    auto bp = static_cast<const unsigned char*>(p);
    size_t shown = n < kShownMost ? n : kShownMost;
    for (size_t i = 0; i < shown; ++i) {
        b[at++] = ' ';
        b[at++] = kHexLower[bp[i] >> 4];
        b[at++] = kHexLower[bp[i] & 0xF];
    }
    if (shown < n)
        for (char c : {' ', '.', '.', '.'}) b[at++] = c;
    b[at++] = ']';
    return std::string(b, at);
}

std::string hex32(uint32_t v) {
    std::string out = "0x00000000";
    for (int i = 9; i >= 2; --i, v >>= 4) out[static_cast<size_t>(i)] = kHexUpper[v & 0xF];
    return out;
}

std::string ptr(const void* p) {
    if (!p) return "null";
    auto v = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p));
    char b[24];
    size_t at = sizeof b;
    do {
        b[--at] = kHexLower[v & 0xF];
        v >>= 4;
    } while (v);
    b[--at] = 'x';
    b[--at] = '0';
    return std::string(b + at, sizeof b - at);
}

}  // namespace nv::text

namespace nv {
std::u16string utf16(const std::string& s) { return text::to16(s); }
std::string utf8(const std::u16string& s) { return text::to8(s); }
std::string utf8(const WCHAR* s, size_t max) { return text::to8(text::wz(s, max)); }
}  // namespace nv
