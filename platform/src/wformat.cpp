/*
 * Expands a printf-style format over wide text into a new string. One pass copies plain characters
 * and parses each specification from left to right: flags, width, precision, length, conversion. A
 * conversion takes its argument from the list and builds a body, with digits doing the number
 * work, and pad_out then fits the body to the width. Arguments are taken strictly in format order,
 * so a star width comes before a star precision, and both before the value.
 */
#include "wformat.h"

#include <cstdint>
#include <cstring>

namespace nv::wformat {

namespace {

// A body as wide as the field or wider goes out whole, never cut. Zero fill goes between the sign
// and the digits: -42 in width 5 becomes -0042.
void pad_out(std::u16string& out, const std::u16string& body, int width, bool left, char16_t fill) {
    int pad = width - static_cast<int>(body.size());
    if (pad <= 0) {
        out += body;
    } else if (left) {
        out += body;
        out.append(static_cast<size_t>(pad), u' ');
    } else if (fill == u'0' && !body.empty() && (body[0] == u'-' || body[0] == u'+' || body[0] == u' ')) {
        out.push_back(body[0]);
        out.append(static_cast<size_t>(pad), u'0');
        out.append(body, 1);
    } else {
        out.append(static_cast<size_t>(pad), fill);
        out += body;
    }
}

// Digits come out lowest first, so each is put in front: 26 in base 16 gives a, then 1a. The loop
// tests at its end so that zero still yields one digit.
std::u16string digits(uint64_t v, unsigned base, bool upper) {
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::u16string d;
    do {
        d.insert(d.begin(), static_cast<char16_t>(set[v % base]));
        v /= base;
    } while (v);
    return d;
}

}  // namespace

// A null format gives an empty string. The caller starts and ends ap, and its arguments must match
// the types the format names.
std::u16string format(const WCHAR* fmt, va_list ap) {
    std::u16string out;
    if (!fmt) return out;
    for (const WCHAR* p = fmt; *p; ++p) {
        if (*p != u'%') {
            out.push_back(*p);
            continue;
        }
        const WCHAR* start = p;
        ++p;
        bool left = false, plus = false, space = false, alt = false;
        char16_t fill = u' ';
        // Flags may come in any order and repeat. A leading zero is taken here, so 08 means zero
        // fill and width 8.
        for (;; ++p) {
            if (*p == u'-') left = true;
            else if (*p == u'0') fill = u'0';
            else if (*p == u'+') plus = true;
            else if (*p == u' ') space = true;
            else if (*p == u'#') alt = true;
            else break;
        }
        int width = 0;
        if (*p == u'*') {
            width = va_arg(ap, int);
            // A negative star width means left alignment: -6 acts as the flag - with width 6.
            if (width < 0) {
                left = true;
                width = -width;
            }
            ++p;
        } else {
            while (*p >= u'0' && *p <= u'9') width = width * 10 + (*p++ - u'0');
        }
        // Negative means no precision, which a negative star argument also gives. A dot without
        // digits means 0.
        int precision = -1;
        if (*p == u'.') {
            ++p;
            precision = 0;
            if (*p == u'*') {
                precision = va_arg(ap, int);
                ++p;
            } else {
                while (*p >= u'0' && *p <= u'9') precision = precision * 10 + (*p++ - u'0');
            }
        }
        int len = 0;  // 0 int, 1 long, 2 long long, -1 short, 3 size_t
        for (;; ++p) {
            if (*p == u'h') len = -1;
            else if (*p == u'l') len = (len == 1) ? 2 : 1;
            else if (*p == u'z') len = 3;
            else if (*p == u'I' && p[1] == u'6' && p[2] == u'4') {
                // Two characters are skipped here and the loop's own step takes the third.
                len = 2;
                p += 2;
            } else break;
        }
        if (left) fill = u' ';
        WCHAR conv = *p;
        // The format ended inside a specification: its text is copied as written, and leaving the
        // loop keeps p from stepping past the terminator.
        if (!conv) {
            out.append(start, p);
            break;
        }
        std::u16string body;
        switch (conv) {
            case u'%':
                out.push_back(u'%');
                // Goes on with the outer loop, past the padding below.
                continue;
            case u'd':
            case u'i': {
                int64_t v = len == 2 ? va_arg(ap, long long)
                          : len == 1 ? va_arg(ap, long)
                          : len == 3 ? static_cast<int64_t>(va_arg(ap, ptrdiff_t))
                                     : va_arg(ap, int);
                // A short arrives promoted to int, so it is cut back here: 65535 prints as -1.
                if (len == -1) v = static_cast<short>(v);
                // Negating in unsigned arithmetic also holds for the lowest 64-bit value, which
                // has no positive counterpart.
                uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
                body = digits(mag, 10, false);
                if (precision >= 0) {
                    // A precision turns zero fill off: %08.3d of 5 gives five spaces and 005. The
                    // sign is added later and does not count towards the precision.
                    fill = u' ';
                    if (static_cast<int>(body.size()) < precision)
                        body.insert(0, static_cast<size_t>(precision) - body.size(), u'0');
                }
                if (v < 0) body.insert(body.begin(), u'-');
                else if (plus) body.insert(body.begin(), u'+');
                else if (space) body.insert(body.begin(), u' ');
                break;
            }
            case u'u':
            case u'x':
            case u'X':
            case u'o': {
                uint64_t v = len == 2 ? va_arg(ap, unsigned long long)
                           : len == 1 ? va_arg(ap, unsigned long)
                           : len == 3 ? va_arg(ap, size_t)
                                      : va_arg(ap, unsigned);
                if (len == -1) v = static_cast<unsigned short>(v);
                unsigned base = conv == u'o' ? 8 : conv == u'u' ? 10 : 16;
                body = digits(v, base, conv == u'X');
                if (precision >= 0) {
                    fill = u' ';
                    if (static_cast<int>(body.size()) < precision)
                        body.insert(0, static_cast<size_t>(precision) - body.size(), u'0');
                }
                // The prefix comes after the precision's zeros and is not counted in them: %#.4x
                // of 31 gives 0x001f. Zero gets no prefix.
                if (alt && v && base == 16) body.insert(0, conv == u'X' ? u"0X" : u"0x");
                break;
            }
            case u'p': {
                auto v = reinterpret_cast<uintptr_t>(va_arg(ap, void*));
                body = digits(v, 16, true);
                if (body.size() < 8) body.insert(0, 8 - body.size(), u'0');
                break;
            }
            case u'c':
                body.push_back(static_cast<char16_t>(va_arg(ap, int)));
                fill = u' ';
                break;
            case u'C':
                body.push_back(static_cast<unsigned char>(va_arg(ap, int)));
                fill = u' ';
                break;
            case u's':
            case u'S': {
                bool narrow = (conv == u'S') != (len == -1);  // %hs is narrow, %hS wide
                if (len == 1) narrow = false;                  // %ls is wide
                fill = u' ';
                if (narrow) {
                    const char* s = va_arg(ap, const char*);
                    // Each byte becomes one unit of the same value, with no multi-byte decoding;
                    // unsigned char keeps bytes above 0x7F from being sign-extended.
                    if (!s) s = "(null)";
                    for (size_t i = 0; s[i] && (precision < 0 || static_cast<int>(i) < precision); ++i)
                        body.push_back(static_cast<unsigned char>(s[i]));
                } else {
                    const WCHAR* s = va_arg(ap, const WCHAR*);
                    if (!s) s = u"(null)";
                    for (size_t i = 0; s[i] && (precision < 0 || static_cast<int>(i) < precision); ++i)
                        body.push_back(s[i]);
                }
                break;
            }
            default:
                // An unknown conversion is copied as it stands.
                out.append(start, p + 1);
                continue;
        }
        pad_out(out, body, width, left, fill);
    }
    return out;
}

}  // namespace nv::wformat
