// Registry text files: reading every data form, the errors and their lines, writing, and
// write-then-read giving back what was written.
#include "regtext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace rt = nv::regtext;

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kHead = "Windows Registry Editor Version 5.00\r\n\r\n";  // lines 1 and 2

// Copies the characters unchanged and by length, so embedded NULs and bytes that are not valid
// UTF-8 reach the parser as given.
Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// UTF-16LE with BOM.
Bytes utf16(const std::u16string& s) {
    Bytes b{0xFF, 0xFE};
    // Works on code units, not characters: U+20AC becomes AC 20, and a surrogate pair becomes two
    // units of two bytes each. Nothing is checked or paired up here.
    for (char16_t c : s) {
        b.push_back(static_cast<uint8_t>(c & 0xFF));
        b.push_back(static_cast<uint8_t>(c >> 8));
    }
    return b;
}

// The data is given as raw bytes, so expected strings are spelled out in UTF-16LE with their
// terminator: "Ab" is 41 00 62 00 00 00. The remove flag keeps its default.
rt::Value val(std::u16string name, uint32_t type, Bytes data, int line) {
    rt::Value v;
    v.name = std::move(name);
    v.type = type;
    v.data = std::move(data);
    v.line = line;
    return v;
}

rt::Value del(std::u16string name, int line = 0) {
    rt::Value v;
    v.name = std::move(name);
    v.remove = true;
    v.line = line;
    return v;
}

rt::KeyBlock key(std::u16string path, int line, std::vector<rt::Value> values = {}) {
    rt::KeyBlock b;
    b.path = std::move(path);
    b.line = line;
    b.values = std::move(values);
    return b;
}

// The path is given without the dash that marks a removal in the file. A path that itself starts
// with a dash keeps it, so "[--odd]" corresponds to keyDel(u"-odd").
rt::KeyBlock keyDel(std::u16string path, int line = 0) {
    rt::KeyBlock b = key(std::move(path), line);
    b.remove = true;
    return b;
}

std::string show(const std::u16string& s) {
    std::string out = "\"";
    for (char16_t c : s) {
        if (c >= 0x20 && c < 0x7F && c != u'"' && c != u'\\') {
            out.push_back(static_cast<char>(c));
        } else {
            // The longest result is a backslash, the letter u, four hex digits and the terminating
            // NUL, 7 characters in all, because a code unit never exceeds FFFF.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
            out += buf;
        }
    }
    return out + "\"";
}

// A readable, one-to-one rendering of blocks, so that mismatches show up as a text diff.
// Without withLines the line numbers are left out; for removed values only the name counts,
// since a removal carries no type or data through a file.
std::string show(const std::vector<rt::KeyBlock>& blocks, bool withLines) {
    std::ostringstream o;
    for (const auto& b : blocks) {
        // The dash stands outside the quoted path, so a removal of A renders as [-"A"] while a key
        // named -A renders as ["-A"]; the two cannot be confused.
        o << (b.remove ? "[-" : "[") << show(b.path) << "]";
        if (withLines) o << " @" << b.line;
        o << "\n";
        for (const auto& v : b.values) {
            o << "  " << show(v.name);
            if (v.remove) {
                o << " = -";
            } else {
                o << " type " << v.type << " =";
                // A space, two hex digits and the NUL fill this exactly. It is enough only because
                // the loop variable is a single byte.
                char buf[4];
                for (uint8_t x : v.data) {
                    std::snprintf(buf, sizeof buf, " %02x", x);
                    o << buf;
                }
            }
            if (withLines) o << " @" << v.line;
            o << "\n";
        }
    }
    return o.str();
}

// ---- Reading ----------------------------------------------------------------------------

struct ParseCase {
    const char* label;
    Bytes input;
    std::vector<rt::KeyBlock> expected;
};

// Besides feeding the reading test, these inputs are the seeds that the damage test mutates, so
// each one has to be a file the parser accepts.
std::vector<ParseCase> parseCases() {
    const std::string k = kHead + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\T]\r\n";  // key on line 3
    const std::u16string p = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\T";
    return {
        {"string", bytesOf(k + "\"Name\"=\"Ab\"\r\n"),
         {key(p, 3, {val(u"Name", 1, {0x41, 0, 0x62, 0, 0, 0}, 4)})}},
        {"default value", bytesOf(k + "@=\"x\"\r\n"), {key(p, 3, {val(u"", 1, {0x78, 0, 0, 0}, 4)})}},
        {"empty string", bytesOf(k + "\"e\"=\"\"\r\n"), {key(p, 3, {val(u"e", 1, {0, 0}, 4)})}},
        {"escapes in name and text", bytesOf(k + "\"a\\\\b\\\"c\"=\"q\\\"\\\\\"\r\n"),
         {key(p, 3, {val(u"a\\b\"c", 1, {'q', 0, '"', 0, '\\', 0, 0, 0}, 4)})}},
        {"non-ASCII text", bytesOf(k + "\"\xC3\xA9\"=\"\xE2\x82\xAC\xF0\x9F\x98\x80\"\r\n"),
         {key(p, 3, {val(u"\u00e9", 1, {0xAC, 0x20, 0x3D, 0xD8, 0x00, 0xDE, 0, 0}, 4)})}},
        {"dword forms",
         bytesOf(k + "\"a\"=dword:0000002a\r\n\"b\"=dword:1\r\n\"c\"=dword:FFFFFFFF\r\n"
                     "\"d\"=dword:12345678\r\n\"e\"=dword:aBc\r\n"),
         {key(p, 3,
              {val(u"a", 4, {0x2a, 0, 0, 0}, 4), val(u"b", 4, {1, 0, 0, 0}, 5),
               val(u"c", 4, {0xff, 0xff, 0xff, 0xff}, 6), val(u"d", 4, {0x78, 0x56, 0x34, 0x12}, 7),
               val(u"e", 4, {0xbc, 0x0a, 0, 0}, 8)})}},
        {"hex forms",
         bytesOf(k + "\"a\"=hex:00,ff,7F\r\n\"b\"=hex:\r\n\"c\"=hex: 1 ,\t2 , a \r\n"
                     "\"d\"=hex(2):25,00,00,00\r\n\"e\"=hex(7):61,00,00,00,00,00\r\n"
                     "\"f\"=hex(b):01,02,03,04,05,06,07,08\r\n\"g\"=hex(0):\r\n"
                     "\"h\"=hex(4):ff,00,00,00\r\n\"i\"=hex(FFFFFFFF):01\r\n\"j\"=hex(1):61\r\n"
                     "\"k\"=hex(3):09\r\n"),
         {key(p, 3,
              {val(u"a", 3, {0x00, 0xff, 0x7f}, 4), val(u"b", 3, {}, 5), val(u"c", 3, {1, 2, 0xa}, 6),
               val(u"d", 2, {0x25, 0, 0, 0}, 7), val(u"e", 7, {0x61, 0, 0, 0, 0, 0}, 8),
               val(u"f", 11, {1, 2, 3, 4, 5, 6, 7, 8}, 9), val(u"g", 0, {}, 10),
               val(u"h", 4, {0xff, 0, 0, 0}, 11), val(u"i", 0xFFFFFFFF, {1}, 12),
               val(u"j", 1, {0x61}, 13), val(u"k", 3, {9}, 14)})}},
        {"continuation lines",
         bytesOf(k + "\"c\"=hex:01,02,\\\r\n  03,04,\\   \r\n\t05\r\n\"n\"=hex(7):0a,\\\n0b\n\"z\"=dword:1\n"),
         {key(p, 3,
              {val(u"c", 3, {1, 2, 3, 4, 5}, 4), val(u"n", 7, {0x0a, 0x0b}, 7),
               val(u"z", 4, {1, 0, 0, 0}, 9)})}},
        {"LF line ends and no final line end",
         bytesOf("Windows Registry Editor Version 5.00\n\n[K]\n\"a\"=dword:2\n\n[L]"),
         {key(u"K", 3, {val(u"a", 4, {2, 0, 0, 0}, 4)}), key(u"L", 6)}},
        {"removals",
         bytesOf(kHead + "[-HKEY_CURRENT_USER\\X]\r\n\r\n[K]\r\n\"v\"=-\r\n@=-\r\n[--odd]\r\n"),
         {keyDel(u"HKEY_CURRENT_USER\\X", 3), key(u"K", 5, {del(u"v", 6), del(u"", 7)}),
          keyDel(u"-odd", 8)}},
        {"comments, blank lines and REGEDIT4 header",
         bytesOf("\r\n  \r\nREGEDIT4\r\n; note\r\n\r\n  ;indented note\r\n[K]\r\n; between\r\n"
                 "  \"a\"=\"b\"\r\n"),
         {key(u"K", 7, {val(u"a", 1, {'b', 0, 0, 0}, 9)})}},
        {"path kept as written",
         bytesOf(kHead + "[HKEY_LOCAL_MACHINE\\S\\A b]c]  \t\r\n[ x\"\xC3\xA9 ]\r\n"),
         {key(u"HKEY_LOCAL_MACHINE\\S\\A b]c", 3), key(u" x\"\u00e9 ", 4)}},
        {"repeated path gives separate blocks",
         bytesOf(kHead + "[K]\r\n\"a\"=dword:1\r\n[K]\r\n\"a\"=dword:2\r\n"),
         {key(u"K", 3, {val(u"a", 4, {1, 0, 0, 0}, 4)}), key(u"K", 5, {val(u"a", 4, {2, 0, 0, 0}, 6)})}},
        {"UTF-8 BOM", bytesOf("\xEF\xBB\xBF" + kHead + "[K]\r\n"), {key(u"K", 3)}},
        {"spaces around '=' and after the data",
         bytesOf(kHead + "[K]\r\n\"x\" = \"y\"  \r\n@\t=\tdword:3 \t\r\n\"z\" =- \r\n"),
         {key(u"K", 3, {val(u"x", 1, {'y', 0, 0, 0}, 4), val(u"", 4, {3, 0, 0, 0}, 5), del(u"z", 6)})}},
        {"quoted name over two lines",
         bytesOf(kHead + "[K]\r\n\"a\r\nb\"=dword:1\r\n\"c\"=dword:2\r\n"),
         {key(u"K", 3, {val(u"a\r\nb", 4, {1, 0, 0, 0}, 4), val(u"c", 4, {2, 0, 0, 0}, 6)})}},
        {"unpaired surrogate in its 3-byte form", bytesOf(kHead + "[K]\r\n\"\xED\xA0\x80\"=-\r\n"),
         {key(u"K", 3, {del(std::u16string(1, char16_t{0xD800}), 4)})}},
        {"header only", bytesOf(kHead), {}},
    };
}

TEST(RegTextParse, ReadsEveryForm) {
    for (const auto& c : parseCases()) {
        SCOPED_TRACE(c.label);
        std::vector<rt::KeyBlock> got;
        // The error is caught per case so that one refused input is reported under its label and
        // the remaining cases still run.
        try {
            got = rt::parse(c.input);
        } catch (const rt::ParseError& e) {
            ADD_FAILURE() << "unexpected error: " << e.what();
            // Nothing was parsed, so comparing the empty result would only add a second,
            // misleading failure.
            continue;
        }
        EXPECT_EQ(show(got, true), show(c.expected, true));
    }
}

TEST(RegTextParse, ReadsUtf16WithBom) {
    struct Case {
        const char* label;
        std::u16string input;
        std::vector<rt::KeyBlock> expected;
    };
    const std::u16string h = u"Windows Registry Editor Version 5.00\r\n\r\n";
    const std::vector<Case> cases = {
        {"plain", h + u"[K\\\u00e9]\r\n\"n\"=\"\u20ac\"\r\n\"d\"=dword:10\r\n",
         {key(u"K\\\u00e9", 3, {val(u"n", 1, {0xAC, 0x20, 0, 0}, 4), val(u"d", 4, {0x10, 0, 0, 0}, 5)})}},
        {"surrogate pair and continuation", h + u"[K]\r\n\"\U0001F600\"=hex:01,\\\r\n  02\r\n@=-\r\n",
         {key(u"K", 3, {val(u"\U0001F600", 3, {1, 2}, 4), del(u"", 6)})}},
        {"REGEDIT4 header", u"REGEDIT4\n[K]\n", {key(u"K", 2)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        try {
            EXPECT_EQ(show(rt::parse(utf16(c.input)), true), show(c.expected, true));
        } catch (const rt::ParseError& e) {
            ADD_FAILURE() << "unexpected error: " << e.what();
        }
    }
}

struct BadCase {
    const char* label;
    Bytes input;
    // Counted from 1, and compared both with line() and with the number inside the message.
    int line;
};

std::vector<BadCase> badCases() {
    const std::string k = kHead + "[K]\r\n";  // values start on line 4
    Bytes oddUtf16 = utf16(u"REGEDIT4\r\n[K]\r\n");
    oddUtf16.push_back('x');
    // An unterminated name or text is reported where it opens, not at the end of the file. A
    // continuation with nothing after it is blamed on the line with the mark, but one that runs
    // into a blank or unsuitable line is blamed on that next line. In the "REGEDIT4" case without
    // a byte order mark, the explicit length 16 keeps the NULs, and the literal is split before
    // the 4 because \04 would be read as one octal escape.
    return {
        {"empty file", {}, 1},
        {"blank lines only", bytesOf("\r\n \r\n\t\r\n"), 1},
        {"wrong header", bytesOf("Windows Registry Editor Version 4.00\r\n[K]\r\n"), 1},
        {"wrong header after blank lines", bytesOf("\r\n\r\nREGEDIT5\r\n"), 3},
        {"text after header", bytesOf("REGEDIT4 x\r\n"), 1},
        {"comment before header", bytesOf("; c\r\nREGEDIT4\r\n"), 1},
        {"UTF-16 without BOM", bytesOf(std::string("R\0E\0G\0E\0D\0I\0T\0" "4\0", 16)), 1},
        {"value before any key", bytesOf(kHead + "\"a\"=dword:1\r\n"), 3},
        {"value under key removal", bytesOf(kHead + "[K]\r\n[-K]\r\n\r\n@=-\r\n"), 6},
        {"missing ']'", bytesOf(kHead + "[K]\r\n[HKEY_X\r\n"), 4},
        {"text after ']'", bytesOf(kHead + "[K] ; c\r\n"), 3},
        {"empty path", bytesOf(kHead + "[]\r\n"), 3},
        {"empty removal path", bytesOf(kHead + "[-]\r\n"), 3},
        {"stray text", bytesOf(k + "a=1\r\n"), 4},
        {"unknown escape in name", bytesOf(k + "\"a\\n\"=dword:1\r\n"), 4},
        {"unknown escape in text", bytesOf(k + "\"a\"=\"x\\t\"\r\n"), 4},
        {"unknown escape on second line of name", bytesOf(k + "\"a\r\n\\x\"=-\r\n"), 5},
        {"unterminated name", bytesOf(k + "\r\n\"abc=dword:1\r\n"), 5},
        {"unterminated text", bytesOf(k + "\"a\"=\"abc\r\n"), 4},
        {"text closed on a later line is followed by junk", bytesOf(k + "\"a\"=\"abc\r\n\"b\"=\"x\"\r\n"), 5},
        {"missing '='", bytesOf(k + "\"a\" dword:1\r\n"), 4},
        {"junk after '@'", bytesOf(k + "@x=dword:1\r\n"), 4},
        {"missing data", bytesOf(k + "\"a\"=  \r\n"), 4},
        {"unknown data", bytesOf(k + "\"a\"=str:x\r\n"), 4},
        {"upper-case keyword", bytesOf(k + "\"a\"=DWORD:1\r\n"), 4},
        {"text after string", bytesOf(k + "\"a\"=\"x\" y\r\n"), 4},
        {"text after removal", bytesOf(k + "\"a\"=- x\r\n"), 4},
        {"comment after dword", bytesOf(k + "\"a\"=dword:1 ;c\r\n"), 4},
        {"dword without digits", bytesOf(k + "\"a\"=dword:\r\n"), 4},
        {"dword with 9 digits", bytesOf(k + "\"a\"=dword:000000001\r\n"), 4},
        {"dword with bad digit", bytesOf(k + "\"a\"=dword:12g4\r\n"), 4},
        {"negative dword", bytesOf(k + "\"a\"=dword:-1\r\n"), 4},
        {"hex bad digit", bytesOf(k + "\"a\"=hex:01,0g\r\n"), 4},
        {"hex byte with 3 digits", bytesOf(k + "\"a\"=hex:123\r\n"), 4},
        {"hex missing comma", bytesOf(k + "\"a\"=hex:01 02\r\n"), 4},
        {"hex trailing comma", bytesOf(k + "\"a\"=hex:01,\r\n\"b\"=-\r\n"), 4},
        {"hex leading comma", bytesOf(k + "\"a\"=hex:,01\r\n"), 4},
        {"hex type empty", bytesOf(k + "\"a\"=hex():01\r\n"), 4},
        {"hex type not hex", bytesOf(k + "\"a\"=hex(x):01\r\n"), 4},
        {"hex type with 9 digits", bytesOf(k + "\"a\"=hex(100000000):01\r\n"), 4},
        {"hex type missing colon", bytesOf(k + "\"a\"=hex(2)01\r\n"), 4},
        {"bad digit on continuation line", bytesOf(k + "\"a\"=hex:01,\\\r\n  02,\\\r\n  zz\r\n"), 6},
        {"continuation at end of file", bytesOf(k + "\"a\"=hex:01,\\\r\n"), 4},
        {"continuation at end of file without line end", bytesOf(k + "\"a\"=hex:01,\\"), 4},
        {"continuation into blank line", bytesOf(k + "\"a\"=hex:01,\\\r\n\r\n\"b\"=-\r\n"), 5},
        {"continuation into next value", bytesOf(k + "\"a\"=hex:01,\\\r\n\"b\"=-\r\n"), 5},
        {"text after continuation mark", bytesOf(k + "\"a\"=hex:01,\\ 02\r\n"), 4},
        {"continuation without comma", bytesOf(k + "\"a\"=hex:01\\\r\n  02\r\n"), 4},
        {"invalid UTF-8 byte", bytesOf(k + "\"a\"=\"x\"\r\n\"\x80\"=-\r\n"), 5},
        {"overlong UTF-8", bytesOf(k + "\"\xC0\xAF\"=-\r\n"), 4},
        {"overlong 3-byte UTF-8", bytesOf(k + "\"\xE0\x80\xAF\"=-\r\n"), 4},
        {"UTF-8 past U+10FFFF", bytesOf(k + "\"\xF4\x90\x80\x80\"=-\r\n"), 4},
        {"truncated UTF-8 at end", bytesOf(k + "\"\xE2\x82"), 4},
        {"UTF-16 with odd byte count", oddUtf16, 3},
    };
}

TEST(RegTextParse, ReportsErrorLine) {
    for (const auto& c : badCases()) {
        SCOPED_TRACE(c.label);
        try {
            // Getting past this call is itself the failure; the blocks are printed to show what
            // the parser made of the bad input.
            auto blocks = rt::parse(c.input);
            ADD_FAILURE() << "accepted:\n" << show(blocks, true);
        } catch (const rt::ParseError& e) {
            EXPECT_EQ(e.line(), c.line) << e.what();
            // The message must start with "line N: " and have some text after it. The wording of
            // that text is left open, so messages can be reworded without touching the cases.
            std::string prefix = "line " + std::to_string(c.line) + ": ";
            std::string what = e.what();
            EXPECT_EQ(what.substr(0, prefix.size()), prefix);
            EXPECT_GT(what.size(), prefix.size()) << "no message";
        }
    }
}

// ---- Writing ----------------------------------------------------------------------------

struct FormatCase {
    const char* label;
    std::vector<rt::KeyBlock> blocks;
    // Compared as exact text, so it fixes line ends, the lower-case hex digits, the order of
    // values and the blank line after each block.
    std::string expected;
};

TEST(RegTextFormat, WritesEachForm) {
    // A type 1 value is quoted only when its data is whole code units with exactly one NUL, at the
    // end, and the text has no line break or lone surrogate; the second case lists the ways to
    // fail this, each falling back to hex(1) so no byte is lost. Type 4 uses dword only for
    // exactly 4 bytes: 2a 00 00 a0 is written as a000002a, while 3 or 8 bytes become hex(4).
    const std::vector<FormatCase> cases = {
        {"nothing", {}, kHead},
        {"data forms",
         {key(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\T", 0,
              {val(u"", 1, {'v', 0, 0, 0}, 0), val(u"q\"b\\", 1, {'"', 0, '\\', 0, 0, 0}, 0),
               val(u"d", 4, {0x2a, 0, 0, 0xA0}, 0), val(u"b", 3, {0x00, 0xab, 0x0f}, 0),
               val(u"e", 2, {0x25, 0}, 0), val(u"m", 7, {0x61, 0, 0, 0, 0, 0}, 0),
               val(u"q", 11, {1, 0, 0, 0, 0, 0, 0, 0}, 0), val(u"n", 0, {}, 0),
               val(u"x", 0x2000A, {0xff}, 0), del(u"gone"), del(u"")})},
         kHead +
             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\T]\r\n"
             "@=\"v\"\r\n"
             "\"q\\\"b\\\\\"=\"\\\"\\\\\"\r\n"
             "\"d\"=dword:a000002a\r\n"
             "\"b\"=hex:00,ab,0f\r\n"
             "\"e\"=hex(2):25,00\r\n"
             "\"m\"=hex(7):61,00,00,00,00,00\r\n"
             "\"q\"=hex(b):01,00,00,00,00,00,00,00\r\n"
             "\"n\"=hex(0):\r\n"
             "\"x\"=hex(2000a):ff\r\n"
             "\"gone\"=-\r\n"
             "@=-\r\n"
             "\r\n"},
        {"strings that cannot be quoted",
         {key(u"K", 0,
              {val(u"odd", 1, {'a', 0, 'b'}, 0), val(u"unterminated", 1, {'a', 0}, 0),
               val(u"inner NUL", 1, {'a', 0, 0, 0, 'b', 0, 0, 0}, 0),
               val(u"two ends", 1, {'a', 0, 0, 0, 0, 0}, 0), val(u"empty", 1, {}, 0),
               val(u"line break", 1, {'a', 0, '\n', 0, 0, 0}, 0),
               val(u"lone surrogate", 1, {0x00, 0xD8, 0, 0}, 0)})},
         kHead +
             "[K]\r\n"
             "\"odd\"=hex(1):61,00,62\r\n"
             "\"unterminated\"=hex(1):61,00\r\n"
             "\"inner NUL\"=hex(1):61,00,00,00,62,00,00,00\r\n"
             "\"two ends\"=hex(1):61,00,00,00,00,00\r\n"
             "\"empty\"=hex(1):\r\n"
             "\"line break\"=hex(1):61,00,0a,00,00,00\r\n"
             "\"lone surrogate\"=hex(1):00,d8,00,00\r\n"
             "\r\n"},
        {"dwords that are not 4 bytes",
         {key(u"K", 0, {val(u"3", 4, {1, 2, 3}, 0), val(u"8", 4, {1, 0, 0, 0, 0, 0, 0, 0}, 0),
                        val(u"0", 4, {}, 0)})},
         kHead + "[K]\r\n\"3\"=hex(4):01,02,03\r\n\"8\"=hex(4):01,00,00,00,00,00,00,00\r\n"
                 "\"0\"=hex(4):\r\n\r\n"},
        {"removal blocks and empty keys",
         {keyDel(u"HKEY_CURRENT_USER\\A"), key(u"B", 0), keyDel(u"-C")},
         kHead + "[-HKEY_CURRENT_USER\\A]\r\n\r\n[B]\r\n\r\n[--C]\r\n\r\n"},
        {"non-ASCII as UTF-8",
         {key(u"K\u00e9", 0, {val(u"\u20ac", 1, {0x3D, 0xD8, 0x00, 0xDE, 0, 0}, 0)})},
         kHead + "[K\xC3\xA9]\r\n\"\xE2\x82\xAC\"=\"\xF0\x9F\x98\x80\"\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(rt::format(c.blocks), c.expected);
    }
}

TEST(RegTextFormat, RefusesBlocksNoFileCanHold) {
    // A key block with path -A would be written as [-A] and read back as the removal of A, so it
    // must be refused. The same leading dash is fine in a removal block, which gives [--A]. Line
    // breaks are refused in paths only; value names may contain them.
    const std::vector<std::pair<const char*, rt::KeyBlock>> cases = {
        {"empty path", key(u"", 0)},
        {"empty removal path", keyDel(u"")},
        {"line break in path", key(u"A\nB", 0)},
        {"key path starting with '-'", key(u"-A", 0)},
        {"values under removal", [] {
             // keyDel takes no values, so the forbidden one is added afterwards.
             rt::KeyBlock b = keyDel(u"A");
             b.values.push_back(del(u"x"));
             return b;
         }()},
    };
    for (const auto& [label, block] : cases) {
        SCOPED_TRACE(label);
        // The bad block comes second, so checking only the first block of the list would not pass.
        EXPECT_THROW(rt::format({key(u"fine", 0), block}), std::invalid_argument);
    }
}

// Long byte lists are broken after a comma into lines of at most 80 characters, continued
// lines indented by two spaces; every length must come back whole.
TEST(RegTextFormat, WrapsLongHexLists) {
    // The name shares the first line with the data, so its length moves the first break. A
    // one-letter name leaves 8 characters before the bytes: 23 bytes with commas and the backslash
    // make 78, and a 24th would make 81. A name of 60 letters leaves room for only 4 bytes.
    for (size_t nameLen : {1u, 20u, 60u}) {
        // The values from 20 to 26 and from 47 to 50 lie around the first and second break for the
        // shortest name, where an error of one byte would show.
        for (size_t n : {0u, 1u, 20u, 21u, 22u, 23u, 24u, 25u, 26u, 40u, 47u, 48u, 49u, 50u, 200u, 1000u}) {
            SCOPED_TRACE("name " + std::to_string(nameLen) + ", " + std::to_string(n) + " bytes");
            Bytes data(n);
            // 37 is odd, so 256 bytes in a row are all different and a byte dropped, repeated or
            // swapped at a line break changes the result.
            for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i * 37 + 11);
            std::vector<rt::KeyBlock> blocks = {key(u"K", 0, {val(std::u16string(nameLen, u'n'), 3, data, 0)})};
            std::string text = rt::format(blocks);

            std::istringstream in(text);
            std::string l;
            int continued = 0;
            bool inValue = false;
            while (std::getline(in, l)) {
                // getline removes only the LF, so even a blank line must still hold its CR here.
                // The assertion also has to come first because back() needs a character to look
                // at.
                ASSERT_FALSE(l.empty()) << "line without CR";
                ASSERT_EQ(l.back(), '\r');
                l.pop_back();
                // Value names consist of the letter n alone, so this matches the first line of the
                // value and leaves the header and the key line unchecked.
                if (l.rfind("\"n", 0) == 0) inValue = true;
                if (!inValue) continue;
                EXPECT_LE(l.size(), 80u) << l;
                // Only lines of the value get this far, so a count above zero means that this line
                // continues the one before it.
                if (continued > 0) {
                    EXPECT_EQ(l.substr(0, 2), "  ") << l;
                    // Together with the check above this demands exactly two spaces of indent, not
                    // merely two or more.
                    EXPECT_NE(l[2], ' ') << l;
                }
                if (!l.empty() && l.back() == '\\') {
                    EXPECT_EQ(l.substr(l.size() - 2), ",\\") << l;
                    ++continued;
                } else {
                    // A line without the mark ends the value, so the blank line after the block is
                    // not measured.
                    inValue = false;
                }
            }
            // A byte takes 3 characters; a continued line holds more than 20 of them.
            EXPECT_LE(continued, static_cast<int>(n / 20) + 1) << text;
            // 40 bytes need at least 119 characters with their commas, so they cannot fit on one
            // line whatever the name.
            if (n >= 40) {
                EXPECT_GT(continued, 0) << text;
            }
            EXPECT_EQ(show(rt::parse(bytesOf(text)), false), show(blocks, false));
        }
    }
}

// ---- Writing then reading ---------------------------------------------------------------

std::vector<rt::KeyBlock> trickyBlocks() {
    // The index is cut to 8 bits, so the list runs through all 256 byte values and is long enough
    // to need wrapping.
    Bytes all(1000);
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i);
    const std::u16string lone(1, char16_t{0xDC00});
    // Names such as "@", "=;[" and those with quotes or backslashes look like the file's own
    // syntax. The value named "@" must stay distinct from the default value, whose name is empty.
    // The last block has a name longer than 80 characters, so its first line cannot keep to the
    // wrapping width.
    return {
        key(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Odd]Name\"\u00e9\U0001F600 ", 0,
            {
                val(u"", 1, {}, 0),
                val(u"\"", 1, {0, 0}, 0),
                val(u"\\", 1, {'x'}, 0),
                val(u"a\\\"b\\\\\"", 1, {'a', 0, 'b', 0, 0}, 0),
                val(u"trailing\\", 1, {'a', 0, 0, 0, 0, 0}, 0),
                val(u"nul inside", 1, {'a', 0, 0, 0, 'b', 0, 0, 0}, 0),
                val(u"quotes in text", 1, {'"', 0, '\\', 0, '"', 0, 0, 0}, 0),
                val(u"crlf in text", 1, {'\r', 0, '\n', 0, 0, 0}, 0),
                val(u"lone high", 1, {0x00, 0xD8, 'a', 0, 0, 0}, 0),
                val(u"lone low", 1, {0x00, 0xDC, 0, 0}, 0),
                val(u"pair", 1, {0x3D, 0xD8, 0x00, 0xDE, 0, 0}, 0),
                val(u"\u00e9\u20ac\U0001F600", 1, {0xE9, 0, 0, 0}, 0),
                val(u"line\r\nbreak", 4, {1, 2, 3, 4}, 0),
                val(lone, 4, {1, 2, 3}, 0),
                val(u"@", 4, {}, 0),
                val(u"=;[", 4, {1, 2, 3, 4, 5}, 0),
                val(u" spaced ", 11, {1, 2, 3, 4, 5, 6, 7, 8}, 0),
                val(u"expand", 2, {'%', 0, 0}, 0),
                val(u"multi", 7, {}, 0),
                val(u"none", 0, {0}, 0),
                val(u"big type", 0xFFFFFFFF, all, 0),
                val(u"binary", 3, all, 0),
                val(u"binary empty", 3, {}, 0),
                del(u"removed"),
                del(u""),
            }),
        keyDel(u"-starts with dash"),
        keyDel(u"HKEY_CURRENT_USER\\" + lone),
        key(u"\tleading tab", 0),
        key(u"K", 0, {val(std::u16string(300, u'n'), 3, all, 0)}),
    };
}

TEST(RegTextRoundTrip, TrickyValuesComeBack) {
    const auto blocks = trickyBlocks();
    const std::string text = rt::format(blocks);
    try {
        EXPECT_EQ(show(rt::parse(bytesOf(text)), false), show(blocks, false)) << text;
    } catch (const rt::ParseError& e) {
        FAIL() << e.what() << "\n" << text;
    }
}

// A removed value carries only its name through a file.
TEST(RegTextRoundTrip, RemovedValueKeepsOnlyItsName) {
    // Type and data are set on purpose and must be gone after the round trip. The fields are
    // checked one by one below, since show leaves them out for removals and would hide a leftover.
    rt::Value v = val(u"x", 4, {1, 2, 3, 4}, 0);
    v.remove = true;
    auto back = rt::parse(bytesOf(rt::format({key(u"K", 0, {v})})));
    // The size checks are assertions because the lines below index into the vectors.
    ASSERT_EQ(back.size(), 1u);
    ASSERT_EQ(back[0].values.size(), 1u);
    EXPECT_TRUE(back[0].values[0].remove);
    EXPECT_EQ(back[0].values[0].name, u"x");
    EXPECT_EQ(back[0].values[0].type, 0u);
    EXPECT_TRUE(back[0].values[0].data.empty());
}

// Damaged files must either be read or give a ParseError, never anything else; what is read
// must survive a write and a read. Run under the address sanitizer this also checks that no
// input makes the reader step outside its buffer.
TEST(RegTextRobustness, DamagedFilesFailCleanly) {
    // Starting from valid files keeps most of the structure intact after a few edits, so the
    // damage reaches code well beyond the header check.
    std::vector<Bytes> seeds;
    for (const auto& c : parseCases()) seeds.push_back(c.input);
    seeds.push_back(bytesOf(rt::format(trickyBlocks())));
    // The parse cases are all UTF-8, so this seed brings in the UTF-16 path. Inserting or erasing
    // a single byte in it shifts every code unit that follows.
    seeds.push_back(utf16(u"REGEDIT4\r\n[K]\r\n\"a\"=hex:01,\\\r\n 02\r\n"));
    // Mostly characters with a meaning in the format, so that an edit can open a quote, break a
    // line or start a continuation.
    const std::string alphabet = "\\\",\r\n[]@=-:;()xhdw0aF \t";

    // The fixed seed makes every run produce the same inputs, and a failure can be repeated.
    std::mt19937 rng(12345);
    int read = 0, refused = 0;
    for (int iter = 0; iter < 20000; ++iter) {
        Bytes b = seeds[rng() % seeds.size()];
        int edits = 1 + static_cast<int>(rng() % 4);
        // The emptiness check guards the modulo below: cutting the file at position 0 leaves no
        // bytes, and the remaining edits are then skipped.
        for (int e = 0; e < edits && !b.empty(); ++e) {
            size_t at = rng() % b.size();
            switch (rng() % 5) {
                case 0: b[at] = static_cast<uint8_t>(rng()); break;
                case 1: b.insert(b.begin() + static_cast<long>(at), static_cast<uint8_t>(alphabet[rng() % alphabet.size()])); break;
                case 2: b.erase(b.begin() + static_cast<long>(at)); break;
                // Keeps only the first bytes up to the chosen position, as if the file had been
                // cut short in the middle of a token or a character.
                case 3: b.resize(at); break;
                case 4: b[at] = static_cast<uint8_t>(alphabet[rng() % alphabet.size()]); break;
            }
        }
        try {
            auto blocks = rt::parse(b);
            ++read;
            // Line numbers are left out of the comparison because the writer lays the text out
            // anew: comments vanish and long lists wrap differently.
            auto again = rt::parse(bytesOf(rt::format(blocks)));
            ASSERT_EQ(show(again, false), show(blocks, false))
                << "input: " << std::string(b.begin(), b.end());
        } catch (const rt::ParseError& e) {
            ++refused;
            ASSERT_GE(e.line(), 1);
        } catch (const std::exception& e) {
            // format throws std::invalid_argument for blocks it cannot write, and that would end
            // up here: whatever parse returns has to be writable.
            FAIL() << "unexpected exception: " << e.what() << "\ninput: " << std::string(b.begin(), b.end());
        }
    }
    // Both outcomes must have come up, or the damage was not exercising the reader.
    EXPECT_GT(read, 100);
    EXPECT_GT(refused, 100);
}

// Files up to 64 MiB are read in time proportional to their size; larger ones are refused.
TEST(RegTextRobustness, LargeFiles) {
    {
        SCOPED_TRACE("exactly the limit");
        std::string s = kHead + "[K]\r\n;";
        s.resize(rt::kMaxInput - 5, 'c');
        s += "\r\n@=-";
        ASSERT_EQ(s.size(), rt::kMaxInput);
        auto blocks = rt::parse(bytesOf(s));
        ASSERT_EQ(blocks.size(), 1u);
        ASSERT_EQ(blocks[0].values.size(), 1u);
        EXPECT_EQ(blocks[0].values[0].line, 5);
    }
    {
        SCOPED_TRACE("one byte over the limit");
        Bytes b = bytesOf(kHead + "[K]\r\n");
        // Padding with line feeds adds only blank lines, which are valid, so the size is the one
        // reason to refuse this input.
        b.resize(rt::kMaxInput + 1, '\n');
        EXPECT_THROW(rt::parse(b), rt::ParseError);
    }
    {
        SCOPED_TRACE("long hex list over many lines");
        Bytes data(4u << 20);
        // Mixing in the higher bits makes neighbouring runs of 256 bytes differ, so a run that is
        // lost or repeated does not go unnoticed.
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i ^ (i >> 8));
        std::vector<rt::KeyBlock> blocks = {key(u"K", 0, {val(u"big", 3, data, 0), val(u"after", 4, {1, 0, 0, 0}, 0)})};
        std::string text = rt::format(blocks);
        auto back = rt::parse(bytesOf(text));
        ASSERT_EQ(back.size(), 1u);
        ASSERT_EQ(back[0].values.size(), 2u);
        EXPECT_TRUE(back[0].values[0].data == data);
        // The value after it is on the line the text puts it on: every continuation was counted.
        size_t at = text.find("\"after\"");
        ASSERT_NE(at, std::string::npos);
        // The line number is the count of line feeds before the value plus one, taken from the
        // text itself and so independent of how many bytes the writer puts on a line.
        int line = 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(at), '\n'));
        // 4194304 bytes at roughly 25 to a line give well over 160000 lines, so the comparison
        // below really covers a long run of continuations.
        EXPECT_GT(line, 100000);
        EXPECT_EQ(back[0].values[1].line, line);
    }
    {
        SCOPED_TRACE("unterminated string running to the end");
        std::string s = kHead + "[K]\r\n\"a\"=\"";
        s.append(16u << 20, 'x');
        try {
            rt::parse(bytesOf(s));
            ADD_FAILURE() << "accepted";
        } catch (const rt::ParseError& e) {
            EXPECT_EQ(e.line(), 4);
        }
    }
}

}  // namespace
