// Registry text files. The input is first decoded to UTF-16 (the form names and strings take in
// the registry), then read in a single forward pass; every step consumes input, so the time is
// linear in the size of the file.
#include "regtext.h"

#include <cstdio>
#include <string_view>

namespace nv::regtext {

ParseError::ParseError(int line, const std::string& message)
    : std::runtime_error("line " + std::to_string(line) + ": " + message), line_(line) {}

namespace {

constexpr std::u16string_view kHeader5 = u"Windows Registry Editor Version 5.00";
constexpr std::u16string_view kHeader4 = u"REGEDIT4";

// ---- Decoding ----------------------------------------------------------------------------


// UTF-8 to UTF-16 for a file: the strict decoder, its refusal given as the line it is on.
std::u16string decodeUtf8(const uint8_t* p, size_t n) {
    size_t bad = 0;
    std::string_view bytes(reinterpret_cast<const char*>(p), n);
    if (auto out = nv::regtext::decode_utf8(bytes, &bad)) return std::move(*out);
    int line = 1;
    for (size_t i = 0; i < bad; ++i) line += p[i] == '\n';
    throw ParseError(line, "invalid UTF-8");
}

std::u16string decode(const std::vector<uint8_t>& bytes) {
    if (bytes.size() > kMaxInput) throw ParseError(1, "file larger than 64 MiB");
    const uint8_t* p = bytes.data();
    size_t n = bytes.size();
    if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
        std::u16string out;
        out.reserve((n - 2) / 2);
        for (size_t i = 2; i + 1 < n; i += 2)
            out.push_back(static_cast<char16_t>(p[i] | (p[i + 1] << 8)));
        if (n % 2 != 0) {
            int line = 1;
            for (char16_t c : out)
                if (c == u'\n') ++line;
            throw ParseError(line, "UTF-16 text has an odd number of bytes");
        }
        return out;
    }
    if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) return decodeUtf8(p + 3, n - 3);
    return decodeUtf8(p, n);
}

// ---- Reading -----------------------------------------------------------------------------

// Spaces between the items of a line. A CR is one too, which is how CR LF line ends are taken.
bool isSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r'; }

int hexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

class Reader {
public:
    explicit Reader(std::u16string text) : t_(std::move(text)) {}

    std::vector<KeyBlock> run() {
        header();
        std::vector<KeyBlock> blocks;
        while (!atEnd()) {
            skipSpace();
            if (atEol()) {
                endLine();
                continue;
            }
            char16_t c = t_[pos_];
            if (c == u';') {
                skipRestOfLine();
            } else if (c == u'[') {
                blocks.push_back(keyLine());
            } else if (c == u'"' || c == u'@') {
                if (blocks.empty()) fail("value outside of a key block");
                if (blocks.back().remove) fail("value under a key removal");
                blocks.back().values.push_back(valueLine());
            } else {
                fail("unexpected text");
            }
        }
        return blocks;
    }

private:
    std::u16string t_;
    size_t pos_ = 0;
    int line_ = 1;

    [[noreturn]] void fail(const std::string& message) const { throw ParseError(line_, message); }

    bool atEnd() const { return pos_ >= t_.size(); }
    bool atEol() const { return atEnd() || t_[pos_] == u'\n'; }
    bool at(char16_t c) const { return !atEnd() && t_[pos_] == c; }
    void skipSpace() {
        while (!atEnd() && isSpace(t_[pos_])) ++pos_;
    }
    // Steps over the '\n' ending the current line, if any.
    void endLine() {
        if (!atEnd()) {
            ++pos_;
            ++line_;
        }
    }
    void skipRestOfLine() {
        while (!atEol()) ++pos_;
        endLine();
    }
    // The rest of the line without its trailing spaces; the line end is consumed.
    std::u16string_view restOfLine() {
        size_t start = pos_;
        while (!atEol()) ++pos_;
        size_t end = pos_;
        while (end > start && isSpace(t_[end - 1])) --end;
        endLine();
        return std::u16string_view(t_).substr(start, end - start);
    }
    bool consume(std::u16string_view word) {
        if (std::u16string_view(t_).substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }
    // Only spaces may follow a complete line.
    void expectEol() {
        skipSpace();
        if (!atEol()) fail("unexpected text after the value");
        endLine();
    }

    void header() {
        while (!atEnd()) {
            skipSpace();
            if (atEol()) {
                endLine();
                continue;
            }
            int line = line_;
            std::u16string_view h = restOfLine();
            if (h != kHeader5 && h != kHeader4) throw ParseError(line, "not a registry file header");
            return;
        }
        throw ParseError(1, "missing registry file header");
    }

    KeyBlock keyLine() {
        KeyBlock b;
        b.line = line_;
        ++pos_;  // '['
        std::u16string_view rest = restOfLine();
        // A path may itself hold ']', so the one closing it is the last on the line.
        if (rest.empty() || rest.back() != u']') throw ParseError(b.line, "missing ']'");
        rest.remove_suffix(1);
        if (!rest.empty() && rest.front() == u'-') {
            b.remove = true;
            rest.remove_prefix(1);
        }
        if (rest.empty()) throw ParseError(b.line, "empty key path");
        b.path = std::u16string(rest);
        return b;
    }

    // A quoted string; pos_ is on the opening quote. Line breaks inside belong to the text.
    std::u16string quoted() {
        int start = line_;
        ++pos_;
        std::u16string s;
        for (;;) {
            if (atEnd()) throw ParseError(start, "missing closing '\"'");
            char16_t c = t_[pos_++];
            if (c == u'"') return s;
            if (c == u'\\') {
                if (at(u'\\') || at(u'"')) {
                    s.push_back(t_[pos_++]);
                    continue;
                }
                fail("unknown escape after '\\'");
            }
            if (c == u'\n') ++line_;
            s.push_back(c);
        }
    }

    Value valueLine() {
        Value v;
        v.line = line_;
        if (at(u'@'))
            ++pos_;
        else
            v.name = quoted();
        skipSpace();
        if (!at(u'=')) fail("expected '=' after the value name");
        ++pos_;
        skipSpace();
        if (atEol()) fail("missing value data");
        if (at(u'"')) {
            v.type = kSz;
            for (char16_t c : quoted()) {
                v.data.push_back(static_cast<uint8_t>(c & 0xFF));
                v.data.push_back(static_cast<uint8_t>(c >> 8));
            }
            v.data.push_back(0);
            v.data.push_back(0);
            expectEol();
        } else if (at(u'-')) {
            ++pos_;
            v.remove = true;
            expectEol();
        } else if (consume(u"dword:")) {
            v.type = kDword;
            uint32_t x = hexNumber("dword");
            for (int k = 0; k < 4; ++k) v.data.push_back(static_cast<uint8_t>(x >> (8 * k)));
            expectEol();
        } else if (consume(u"hex:")) {
            v.type = kBinary;
            v.data = hexList();
        } else if (consume(u"hex(")) {
            v.type = hexNumber("type");
            if (!consume(u"):")) fail("expected '):' after the value type");
            v.data = hexList();
        } else {
            fail("unrecognized value data");
        }
        return v;
    }

    // 1 to 8 hex digits.
    uint32_t hexNumber(const char* what) {
        uint32_t x = 0;
        int digits = 0;
        for (int d; !atEnd() && (d = hexDigit(t_[pos_])) >= 0; ++pos_) {
            if (++digits > 8) fail(std::string(what) + " has more than 8 hex digits");
            x = (x << 4) | static_cast<uint32_t>(d);
        }
        if (digits == 0) fail(std::string("expected hex digits for the ") + what);
        return x;
    }

    // Bytes "aa,bb,..." up to the end of the line, going on to the next line after ",\".
    // Consumes the final line end.
    std::vector<uint8_t> hexList() {
        std::vector<uint8_t> out;
        skipSpace();
        if (atEol()) {
            endLine();
            return out;
        }
        for (;;) {
            skipSpace();
            int value = 0, digits = 0;
            for (int d; !atEnd() && (d = hexDigit(t_[pos_])) >= 0; ++pos_) {
                if (++digits > 2) fail("hex byte has more than 2 digits");
                value = value * 16 + d;
            }
            if (digits == 0) fail("expected a hex byte");
            out.push_back(static_cast<uint8_t>(value));
            skipSpace();
            if (atEol()) {
                endLine();
                return out;
            }
            if (!at(u',')) fail("expected ',' between hex bytes");
            ++pos_;
            skipSpace();
            if (at(u'\\')) {
                int line = line_;
                ++pos_;
                skipSpace();
                if (!atEol()) fail("unexpected text after '\\'");
                endLine();
                if (atEnd()) throw ParseError(line, "continuation at end of file");
            }
        }
    }
};

// ---- Writing -----------------------------------------------------------------------------

bool isHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

void putUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// UTF-16 to UTF-8; an unpaired surrogate gets the 3-byte form, which parse() takes back.
// With quote set, '\' and '"' are escaped.
void putText(std::string& out, std::u16string_view s, bool quote) {
    for (size_t i = 0; i < s.size(); ++i) {
        char16_t c = s[i];
        if (quote && (c == u'\\' || c == u'"')) out.push_back('\\');
        if (isHigh(c) && i + 1 < s.size() && isLow(s[i + 1])) {
            putUtf8(out, 0x10000 + ((uint32_t{c} - 0xD800) << 10) + (s[i + 1] - 0xDC00));
            ++i;
        } else {
            putUtf8(out, c);
        }
    }
}

// REG_SZ data that can be written as "text": whole UTF-16 units, one terminator at the end and
// no other NUL. Text with line breaks or unpaired surrogates is left to hex(1): as well, so
// that quoted data stays on one line and is valid UTF-8.
bool asText(const std::vector<uint8_t>& d, std::u16string& text) {
    if (d.size() < 2 || d.size() % 2 != 0) return false;
    size_t units = d.size() / 2 - 1;
    if (d[2 * units] != 0 || d[2 * units + 1] != 0) return false;
    text.clear();
    for (size_t i = 0; i < units; ++i) {
        char16_t c = static_cast<char16_t>(d[2 * i] | (d[2 * i + 1] << 8));
        if (c == 0 || c == u'\r' || c == u'\n') return false;
        text.push_back(c);
    }
    for (size_t i = 0; i < text.size(); ++i) {
        if (isHigh(text[i]) && i + 1 < text.size() && isLow(text[i + 1]))
            ++i;
        else if (isHigh(text[i]) || isLow(text[i]))
            return false;
    }
    return true;
}

// "hex:" or "hex(N):" and the bytes, broken into lines of at most 80 characters as regedit
// does: ",\" at the end of a full line, the next one indented by two spaces. A line is only
// broken after a comma, so a long name can make the first line longer.
void putHex(std::string& out, size_t lineStart, uint32_t type, const std::vector<uint8_t>& d) {
    static const char digits[] = "0123456789abcdef";
    if (type == kBinary) {
        out += "hex:";
    } else {
        char buf[16];
        std::snprintf(buf, sizeof buf, "hex(%x):", static_cast<unsigned>(type));
        out += buf;
    }
    size_t col = out.size() - lineStart;
    for (size_t i = 0; i < d.size(); ++i) {
        if (i > 0) {
            out.push_back(',');
            ++col;
            // Room left for this byte, its comma and a '\' should the next one not fit.
            if (col + 4 > 80) {
                out += "\\\r\n  ";
                col = 2;
            }
        }
        out.push_back(digits[d[i] >> 4]);
        out.push_back(digits[d[i] & 0xF]);
        col += 2;
    }
}

void putValue(std::string& out, const Value& v) {
    size_t lineStart = out.size();
    if (v.name.empty()) {
        out += "@=";
    } else {
        out.push_back('"');
        putText(out, v.name, true);
        out += "\"=";
    }
    std::u16string text;
    if (v.remove) {
        out.push_back('-');
    } else if (v.type == kSz && asText(v.data, text)) {
        out.push_back('"');
        putText(out, text, true);
        out.push_back('"');
    } else if (v.type == kDword && v.data.size() == 4) {
        char buf[16];
        uint32_t x = v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) | (uint32_t{v.data[3]} << 24);
        std::snprintf(buf, sizeof buf, "dword:%08x", static_cast<unsigned>(x));
        out += buf;
    } else {
        putHex(out, lineStart, v.type, v.data);
    }
    out += "\r\n";
}

}  // namespace

std::vector<KeyBlock> parse(const std::vector<uint8_t>& bytes) {
    return Reader(decode(bytes)).run();
}

std::string format_header() { return "Windows Registry Editor Version 5.00\r\n\r\n"; }

void format_block(std::string& out, const KeyBlock& b) {
    if (b.path.empty()) throw std::invalid_argument("regtext: empty key path");
    if (b.path.find(u'\n') != std::u16string::npos)
        throw std::invalid_argument("regtext: key path holds a line break");
    if (b.remove) {
        if (!b.values.empty()) throw std::invalid_argument("regtext: values under a key removal");
        out += "[-";
    } else {
        if (b.path.front() == u'-') throw std::invalid_argument("regtext: key path starts with '-'");
        out += "[";
    }
    putText(out, b.path, false);
    out += "]\r\n";
    for (const Value& v : b.values) putValue(out, v);
    out += "\r\n";
}

std::string format(const std::vector<KeyBlock>& blocks) {
    std::string out = format_header();
    for (const KeyBlock& b : blocks) format_block(out, b);
    return out;
}

std::string encode_utf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    putText(out, text, false);
    return out;
}

std::optional<std::u16string> decode_utf8(std::string_view bytes, size_t* badAt) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t n = bytes.size();
    std::u16string out;
    out.reserve(n);
    size_t i = 0;
    auto refuse = [&]() -> std::optional<std::u16string> {
        if (badAt) *badAt = i;
        return std::nullopt;
    };
    while (i < n) {
        uint8_t b = p[i];
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        uint32_t cp = 0;
        size_t len = 0;
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            cp = b & 0x07;
        } else {
            return refuse();
        }
        if (n - i < len) return refuse();
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return refuse();
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return refuse();
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

}  // namespace nv::regtext
