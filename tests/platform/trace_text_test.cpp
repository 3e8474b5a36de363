// The trace's text of every kind of argument and result a call records, as the console shows it:
// numbers at their extremes, hexadecimal codes, addresses, names quoted (empty, null, escaped,
// non-ASCII, unpaired surrogates), texts in UTF-8, byte dumps at and past what is shown, the
// named results; and texts past the trace's bound, cut at the same place with their full
// length however the long part is made.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "unit_fixture.h"

namespace {

// An address as the trace shows one: lowercase hexadecimal after 0x, "null" for none.
std::string Address(uintptr_t v) {
    if (!v) return "null";
    // Room for 0x, the sixteen digits of a 64-bit address and the terminator, 19 bytes in all.
    char b[32];
    std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
    return b;
}
// Handles and buffers come here as pointers, and a null one ends as "null" through the overload
// above.
std::string Address(const void* p) { return Address(reinterpret_cast<uintptr_t>(p)); }

// A text past the trace's bound of 1024 bytes, as it is recorded: cut on a character boundary,
// then the marker with the text's full length.
std::string Cut(const std::string& full) {
    // A text of exactly 1024 bytes stays whole. Past this line full[1024] exists, so the loop
    // below can look at it.
    if (full.size() <= 1024) return full;
    // This is the index of the first byte dropped, moved back while that byte continues a UTF-8
    // character. In the row "pairs across the bound" the four-byte characters start at 2, 6, 10
    // and so on; byte 1024 is the third byte of the one at 1022, so 1022 bytes are kept. Escapes
    // are plain ASCII and do not move it: a row of \t keeps the backslash at 1023 and loses the t.
    size_t at = 1024;
    while (at > 0 && (static_cast<unsigned char>(full[at]) & 0xC0) == 0x80) --at;
    return full.substr(0, at) + "...[cut: " + std::to_string(full.size()) + " bytes]";
}

// Bytes 0, 1, 2, ... as the trace dumps them: " 00 01 02".
std::string Dump(size_t n) {
    std::string out;
    // Holds exactly a space, two digits and the terminator; the mask below keeps the value to two
    // digits.
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, " %02x", static_cast<unsigned>(i & 0xFF));
        out += b;
    }
    return out;
}

// Adds one step to the unit fixture: run a call and fetch the line the trace made of it, so that a
// table of rows can be compared text by text.
class TraceTextTest : public nvtest::UnitTest {
protected:
    // The line of the call's last record of op.
    std::string LineOf(const std::function<void()>& call, const std::string& op) {
        // Marking first leaves earlier records out, so a call that records nothing cannot be
        // matched by a line from the row before.
        Mark();
        call();
        auto lines = Calls({op});
        // The last record counts, because a row may make the same call more than once. With no
        // record, the text returned matches no expected line and names the operation, where back()
        // on an empty vector would be undefined.
        return lines.empty() ? "(no record of " + op + ")" : lines.back();
    }
};

// One case: call may make several platform calls, op picks the one whose record is compared, and
// line is that record's whole text. The calls run only in the loop after the table, in table
// order, so a row can build on the state left by an earlier one.
struct Row {
    const char* label;
    std::function<void()> call;
    std::string op;
    std::string line;
};

// All arguments but the name are null, so only the quoted name differs between rows. The expected
// result 2 is ERROR_FILE_NOT_FOUND.
void Query(const char16_t* name) { RegQueryValueExW(HKEY_LOCAL_MACHINE, name, nullptr, nullptr, nullptr, nullptr); }

TEST_F(TraceTextTest, NamesAreQuotedWhateverTheyHold) {
    const std::string q = "RegQueryValueExW(HKEY_LOCAL_MACHINE, ";
    const std::string tail = ", null, null, null, null) = 2";
    // A null value name is expected as "", while a null event, class or window name is expected as
    // null. An unpaired surrogate becomes three bytes of its own: 0xD83D gives ed a0 bd. The
    // literal before "Class" is split because C is a hexadecimal digit and would be read as part
    // of \xa9.
    const Row rows[] = {
        {"null name", [] { Query(nullptr); }, "RegQueryValueExW", q + "\"\"" + tail},
        {"empty name", [] { Query(u""); }, "RegQueryValueExW", q + "\"\"" + tail},
        {"escapes", [] { Query(u"\"\\\t\r\n\x01\x1f\x7f"); }, "RegQueryValueExW",
         q + "\"\\\"\\\\\\t\\r\\n\\x01\\x1f\\x7f\"" + tail},
        {"two and three bytes", [] { Query(u"\u00e9\u20ac"); }, "RegQueryValueExW",
         q + "\"\xc3\xa9\xe2\x82\xac\"" + tail},
        {"a pair of units", [] { Query(u"\U0001F600"); }, "RegQueryValueExW", q + "\"\xf0\x9f\x98\x80\"" + tail},
        {"unpaired high surrogate at the end", [] { Query(u"a\xD83D"); }, "RegQueryValueExW",
         q + "\"a\xed\xa0\xbd\"" + tail},
        {"unpaired low surrogate, then ASCII", [] { Query(u"\xDE00z"); }, "RegQueryValueExW",
         q + "\"\xed\xb8\x80z\"" + tail},
        {"null event name", [] { CloseHandle(OpenEventW(0, FALSE, nullptr)); }, "OpenEventW",
         "OpenEventW(0x00000000, 0, null) = null"},
        {"null class and window", [] { FindWindowW(nullptr, nullptr); }, "FindWindowW",
         "FindWindowW(null, null) = null"},
        {"class given, window null", [] { FindWindowW(u"No\u00e9Class", nullptr); }, "FindWindowW",
         "FindWindowW(\"No\xc3\xa9" "Class\", null) = null"},
        {"text of debug output in UTF-8",
         [] { NKDbgPrintfW(u"%s=%d\t\u00e9\U0001F600\n", u"x\"y", -5); }, "NKDbgPrintfW",
         "NKDbgPrintfW(\"x\\\"y=-5\\t\xc3\xa9\xf0\x9f\x98\x80\\n\")"},
    };
    for (const Row& r : rows) EXPECT_EQ(LineOf(r.call, r.op), r.line) << r.label;
}

TEST_F(TraceTextTest, NumbersCodesAndAddressesAtTheirExtremes) {
    // Computed, not spelled out, because these limits depend on the width of a pointer.
    const std::string umax = std::to_string(UINTPTR_MAX), imin = std::to_string(INTPTR_MIN),
                      imax = std::to_string(INTPTR_MAX);
    const std::string allOnes = Address(UINTPTR_MAX);
    // Message codes are expected as eight uppercase digits, addresses in lowercase. In the last
    // row the inner SetKMode(TRUE) returns the old mode 0, and the outer call puts it back and
    // returns 1; the outer one is recorded last, so its line is compared.
    const Row rows[] = {
        {"hex, unsigned and signed extremes",
         [] { SendMessageW(nullptr, 0xFFFFFFFFu, UINTPTR_MAX, INTPTR_MIN); }, "SendMessageW",
         "SendMessageW(null, 0xFFFFFFFF, " + umax + ", " + imin + ") = 0"},
        {"zeros and the signed maximum", [] { PostMessageW(nullptr, 0, 0, INTPTR_MAX); }, "PostMessageW",
         "PostMessageW(null, 0x00000000, 0, " + imax + ") = 1"},
        {"an address of all ones", [] { CloseHandle(reinterpret_cast<HANDLE>(UINTPTR_MAX)); }, "CloseHandle",
         "CloseHandle(" + allOnes + ") = 0"},
        {"the largest size asked for",
         [] {
             // The size goes in by pointer, and the trace is expected to show the number it points
             // to, not its address.
             DWORD size = 0xFFFFFFFFu;
             RegQueryValueExW(HKEY_LOCAL_MACHINE, u"none", nullptr, nullptr, nullptr, &size);
         },
         "RegQueryValueExW", "RegQueryValueExW(HKEY_LOCAL_MACHINE, \"none\", null, null, null, 4294967295) = 2"},
        {"a wait on no event", [] { WaitForSingleObject(nullptr, 0xFFFFFFFEu); }, "WaitForSingleObject",
         "WaitForSingleObject(null, 4294967294) = WAIT_FAILED"},
        {"no such device", [] { CreateFileW(u"NOP9:", 0x80000000u, 0, nullptr, OPEN_EXISTING, 0, nullptr); },
         "CreateFileW", "CreateFileW(\"NOP9:\", 0x80000000, 0, null, 3, 0, null) = INVALID_HANDLE_VALUE"},
        {"kernel mode", [] { SetKMode(SetKMode(TRUE)); }, "SetKMode", "SetKMode(0) = 1"},
    };
    for (const Row& r : rows) EXPECT_EQ(LineOf(r.call, r.op), r.line) << r.label;
}

TEST_F(TraceTextTest, EventsShowTheirHandlesAndWaitResults) {
    // Manual reset (TRUE) and not signalled (FALSE): the first wait times out, and after SetEvent
    // the event stays signalled through a successful wait until ResetEvent. The rows below depend
    // on that order.
    HANDLE e = CreateEventW(nullptr, TRUE, FALSE, u"TraceTextEvent");
    ASSERT_NE(e, nullptr);
    const std::string h = Address(e);
    const Row rows[] = {
        {"timed out", [&] { WaitForSingleObject(e, 0); }, "WaitForSingleObject",
         "WaitForSingleObject(" + h + ", 0) = WAIT_TIMEOUT"},
        {"set", [&] { SetEvent(e); }, "SetEvent", "SetEvent(" + h + ") = 1"},
        {"signalled", [&] { WaitForSingleObject(e, 0); }, "WaitForSingleObject",
         "WaitForSingleObject(" + h + ", 0) = WAIT_OBJECT_0"},
        {"reset", [&] { ResetEvent(e); }, "ResetEvent", "ResetEvent(" + h + ") = 1"},
    };
    for (const Row& r : rows) EXPECT_EQ(LineOf(r.call, r.op), r.line) << r.label;
    // A fresh mark, so that the unfiltered Calls() below holds just the three calls that follow;
    // one record more or less fails the comparison.
    Mark();
    HANDLE again = CreateEventW(nullptr, FALSE, TRUE, u"TraceTextEvent");
    CloseHandle(again);
    CloseHandle(e);
    EXPECT_EQ(Calls(), (std::vector<std::string>{
                           "CreateEventW(null, 0, 1, \"TraceTextEvent\") = " + Address(again),
                           "CloseHandle(" + Address(again) + ") = 1",
                           "CloseHandle(" + h + ") = 1",
                       }));
}

TEST_F(TraceTextTest, ByteDumpsShowAtMostSixtyFourBytes) {
    std::vector<BYTE> data(200);
    // Declared outside its row because its address is part of the expected line.
    BYTE small[8];
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i);
    // n is captured by value since it ends when set returns; data outlives the rows and is
    // captured by reference.
    auto set = [&](size_t n) {
        return [&data, n] { RegSetValueExW(HKEY_CURRENT_USER, u"TraceText", 0, REG_BINARY, data.data(), static_cast<DWORD>(n)); };
    };
    // The 3 is REG_BINARY. In a dump the number before the colon is the full count, even when only
    // 64 bytes follow: 65 bytes give "[65:", 64 bytes and " ...".
    const std::string s = "RegSetValueExW(HKEY_CURRENT_USER, \"TraceText\", 0, 3, ";
    const Row rows[] = {
        {"none", set(0), "RegSetValueExW", s + "[0:], 0) = 0"},
        {"one", set(1), "RegSetValueExW", s + "[1: 00], 1) = 0"},
        {"all that is shown", set(64), "RegSetValueExW", s + "[64:" + Dump(64) + "], 64) = 0"},
        {"one past what is shown", set(65), "RegSetValueExW", s + "[65:" + Dump(64) + " ...], 65) = 0"},
        {"no data", [] { RegSetValueExW(HKEY_CURRENT_USER, u"TraceText", 0, REG_BINARY, nullptr, 0); },
         "RegSetValueExW", s + "null, 0) = 0"},
        {"read into a buffer too small",
         [&] {
             RegSetValueExW(HKEY_CURRENT_USER, u"TraceText", 0, REG_BINARY, data.data(), 100);
             // Eight bytes cannot hold the 100 just written, so the call gives 234
             // (ERROR_MORE_DATA). The line then shows the buffer's address instead of a dump, the
             // 8 passed in, and the needed size after the result.
             DWORD size = 8;
             RegQueryValueExW(HKEY_CURRENT_USER, u"TraceText", nullptr, nullptr, small, &size);
         },
         "RegQueryValueExW",
         "RegQueryValueExW(HKEY_CURRENT_USER, \"TraceText\", null, null, " + Address(small) + ", 8) = 234 (size 100)"},
        {"read whole",
         [&] {
             RegSetValueExW(HKEY_CURRENT_USER, u"TraceText", 0, REG_BINARY, data.data(), 100);
             BYTE b[200];
             // The line shows the size as passed, 200, and the size returned, 100, apart; the type
             // appears as the 3 the call wrote, not the 0 set here.
             DWORD type = 0, size = sizeof b;
             RegQueryValueExW(HKEY_CURRENT_USER, u"TraceText", nullptr, &type, b, &size);
         },
         "RegQueryValueExW",
         "RegQueryValueExW(HKEY_CURRENT_USER, \"TraceText\", null, 3, [100:" + Dump(64) + " ...], 200) = 0 (size 100)"},
        {"size only",
         [] {
             // Reads the 100-byte value left by the row before, so it must stay after it. Without
             // a buffer, a size of 0 still succeeds.
             DWORD size = 0;
             RegQueryValueExW(HKEY_CURRENT_USER, u"TraceText", nullptr, nullptr, nullptr, &size);
         },
         "RegQueryValueExW", "RegQueryValueExW(HKEY_CURRENT_USER, \"TraceText\", null, null, null, 0) = 0 (size 100)"},
    };
    for (const Row& r : rows) EXPECT_EQ(LineOf(r.call, r.op), r.line) << r.label;
}

// The bound falls at the same byte whether the long part is plain, escaped, made of characters of
// several bytes, split pairs of units, comes first or after a shorter name, or is in UTF-8.
TEST_F(TraceTextTest, LongTextsAreCutWhereTheWholeTextWouldBe) {
    // The two names passed in, and beside each its quoted form written out by hand, so that the
    // expected text does not come from the trace's own escaping.
    struct Long {
        const char* label;
        std::u16string first, second;
        std::string quotedFirst, quotedSecond;
    };
    auto times = [](size_t n, const std::u16string& u) {
        std::u16string out;
        for (size_t i = 0; i < n; ++i) out += u;
        return out;
    };
    auto times8 = [](size_t n, const std::string& s) {
        std::string out;
        for (size_t i = 0; i < n; ++i) out += s;
        return out;
    };
    const Long rows[] = {
        {"plain, then short", times(3000, u"n"), u"w", "\"" + times8(3000, "n") + "\"", "\"w\""},
        {"just at the bound", times(1000, u"n"), times(1000, u"m"), "\"" + times8(1000, "n") + "\"",
         "\"" + times8(1000, "m") + "\""},
        {"escapes", times(900, u"\t"), u"", "\"" + times8(900, "\\t") + "\"", "\"\""},
        {"controls of four bytes", times(400, u"\x01"), times(10, u"\x02"), "\"" + times8(400, "\\x01") + "\"",
         "\"" + times8(10, "\\x02") + "\""},
        {"pairs across the bound", u"a" + times(600, u"\U0001F600"), u"b", "\"a" + times8(600, "\xf0\x9f\x98\x80") + "\"",
         "\"b\""},
        {"unpaired surrogates", times(700, u"\xD800"), u"", "\"" + times8(700, "\xed\xa0\x80") + "\"", "\"\""},
        {"short, then long", u"class", times(5000, u"\u00e9"), "\"class\"", "\"" + times8(5000, "\xc3\xa9") + "\""},
        {"long, then long", times(1500, u"a"), times(1500, u"\u20ac"), "\"" + times8(1500, "a") + "\"",
         "\"" + times8(1500, "\xe2\x82\xac") + "\""},
    };
    for (const Long& r : rows) {
        // The bound applies to the joined arguments, not to each name: 3000 letters and "w" make
        // 3002 + 2 + 3 = 3007 bytes, the number in the marker. The closing parenthesis and the
        // result stay outside the cut.
        EXPECT_EQ(LineOf([&] { FindWindowW(r.first.c_str(), r.second.c_str()); }, "FindWindowW"),
                  "FindWindowW(" + Cut(r.quotedFirst + ", " + r.quotedSecond) + ") = null")
            << r.label;
    }
    // One name among other arguments: the text after it is counted in the full length.
    const std::u16string name = times(2000, u"\"");
    // The full length is 21 bytes up to and including the opening quote, 4000 of escaped quotes, 1
    // for the closing quote and 24 for the four nulls: 4046.
    EXPECT_EQ(LineOf([&] { Query(name.c_str()); }, "RegQueryValueExW"),
              "RegQueryValueExW(" +
                  Cut("HKEY_LOCAL_MACHINE, \"" + times8(2000, "\\\"") + "\", null, null, null, null") + ") = 2");
    // A text in UTF-8, past the bound.
    const std::u16string text = times(1200, u"\u00e9\n");
    // The text serves as the format itself, which works because it holds no percent sign. Each
    // pair of units becomes four bytes, so the full length is 4802. No result follows the
    // parenthesis.
    EXPECT_EQ(LineOf([&] { NKDbgPrintfW(text.c_str()); }, "NKDbgPrintfW"),
              "NKDbgPrintfW(" + Cut("\"" + times8(1200, "\xc3\xa9\\n") + "\"") + ")");
}

}  // namespace
