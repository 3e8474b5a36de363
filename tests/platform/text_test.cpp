// The host's text conversion: valid UTF-8 as the .reg decoder reads it, anything else with
// each malformed sequence as U+FFFD and nothing after it lost.
#include <gtest/gtest.h>

#include "norvane/host.h"

namespace {

TEST(HostText, Utf8ToUtf16) {
    struct Row {
        const char* label;
        std::string in;
        std::u16string out;
    };
    const Row rows[] = {
        {"ASCII", "abc", u"abc"},
        {"two and three bytes", "\xc3\xa9\xe2\x82\xac", u"\u00e9\u20ac"},
        {"four bytes as a pair", "\xf0\x9f\x98\x80", u"\U0001F600"},
        {"lead byte before ASCII", "x\xc3(y", u"x\uFFFD(y"},
        {"truncated at the end", "ab\xe2\x82", u"ab\uFFFD\uFFFD"},
        {"overlong slash", "\xc0\xaf", u"\uFFFD\uFFFD"},
        {"Latin-1 byte", "caf\xe9!", u"caf\uFFFD!"},
        {"past U+10FFFF", "\xf4\x90\x80\x80z", u"\uFFFD\uFFFD\uFFFD\uFFFDz"},
        {"stray continuation", "\x80" "a", u"\uFFFDa"},
    };
    for (const Row& r : rows) EXPECT_EQ(nv::utf16(r.in), r.out) << r.label;
}

}  // namespace
