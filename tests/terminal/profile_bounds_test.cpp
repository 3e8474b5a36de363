// A profile's bounds: its size, how deep it nests, the length of its texts and lists, and the
// range of its numbers. Beyond any of them the profile is refused with the field and the bound
// and the unit stays as it was; at the bound it is taken, and its numbers are kept as given.
#include <cstdio>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "unit_fixture.h"

namespace {

std::string Nested(size_t depth, char open, char close) {
    std::string s;
    s.reserve(depth * 6 + 8);
    for (size_t i = 0; i < depth; ++i) s += open == '{' ? "{\"a\":" : "[";
    s += "1";
    s.append(depth, close);
    return s;
}

std::string Text(size_t chars) { return "\"" + std::string(chars, 'x') + "\""; }

std::string Items(size_t n, const std::string& item) {
    std::string s = "[";
    for (size_t i = 0; i < n; ++i) s += (i ? "," : "") + item;
    return s + "]";
}

class ProfileBounds : public nvtest::UnitTest {
protected:
    // Makes the unit from the profile text; the error's text, or "" when the unit was made.
    std::string Init(const std::string& body) {
        std::string file = dir_ + "-profile.json";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << body;
        std::string error;
        try {
            Reinit(file);
        } catch (const std::exception& e) {
            error = e.what();
        }
        std::remove(file.c_str());
        return error;
    }
};

TEST_F(ProfileBounds, BeyondABoundTheProfileIsRefusedNamingFieldAndBound) {
    struct Case {
        const char* label;
        std::string profile;
        std::string error;
    };
    const std::string key256(256, 'k');
    const Case cases[] = {
        {"a profile of 2 MiB", R"({"description": )" + Text(2 * 1024 * 1024) + "}",
         "bytes; a profile has at most 1048576"},
        {"arrays nested 50,000 deep", R"({"description": )" + Nested(50000, '[', ']') + "}",
         "nested deeper than 16 levels at byte 32"},
        {"objects nested 100,000 deep", R"({"registry": )" + Nested(100000, '{', '}') + "}",
         "nested deeper than 16 levels at byte 89"},
        {"a description past its length", R"({"description": )" + Text(4097) + "}",
         "description: at most 4096 characters, got 4097"},
        {"a manufacturing text past its length", R"({"manufacturing": {"serialNumber": )" + Text(5000) + "}}",
         "manufacturing.serialNumber: at most 4096 characters, got 5000"},
        {"a registry text past its length",
         R"({"registry": {"HKEY_LOCAL_MACHINE\\Software\\T": {"V": {"sz": )" + Text(4097) + "}}}}",
         "HKEY_LOCAL_MACHINE\\Software\\T.V.sz: at most 4096 characters, got 4097"},
        {"a field's name past its length", R"({"radioTypes": {)" + Text(4097) + ": 1}}",
         "radioTypes: a field's name of 4097 characters; at most 4096"},
        {"more adapters than a list holds", R"({"adapters": )" + Items(257, "{}") + "}",
         "adapters: at most 256 items, got 257"},
        {"a registry key name past Win32's", R"({"registry": {"HKEY_LOCAL_MACHINE\\Software\\)" + key256 + R"(": {}}})",
         "a key name has at most 255 characters, got 256"},
        {"CPLD bytes out of range", R"({"cpld": [256, -1, 3]})", "cpld[0]: at most 255, got 256"},
        {"a CPLD byte below range", R"({"cpld": [0, -1, 3]})", "cpld[1]: at least 0, got -1"},
        {"LED of 2^63", R"({"driver": {"led": 9223372036854775808}})",
         "driver.led: at most 4294967295, got 9223372036854775808"},
        {"a Bluetooth country code past a byte", R"({"bluetooth": {"countryCode": 300}})",
         "bluetooth.countryCode: at most 255, got 300"},
        {"a display orientation the driver has not", R"({"displayOrientation": 3})",
         "displayOrientation: expected one of 0, 1, 2, 4, got 3"},
        {"a radio type that is no number", R"({"radioTypes": {"two": 1}})",
         "radioTypes.two: a radio type is a whole number from 0 to 4294967295"},
        {"a radio type past 32 bits", R"({"radioTypes": {"4294967296": 1}})",
         "radioTypes.4294967296: a radio type is a whole number from 0 to 4294967295"},
    };
    for (const Case& c : cases) {
        std::string error = Init(c.profile);
        EXPECT_NE(error.find(c.error), std::string::npos) << c.label << "\n  got: " << error.substr(0, 300);
    }
    // None of them touched the unit: it is the default one still.
    auto status = nlohmann::json::parse(nv::unit_status_json());
    EXPECT_EQ(status["model"], "NV7200");
    EXPECT_EQ(status["driver"]["led"]["lastValue"], 10);
}

// At every bound the profile is taken, and a number at the top of its range is kept as it is.
TEST_F(ProfileBounds, AtTheBoundsTheProfileIsTakenAsGiven) {
    std::string profile = R"({"base": "default", "description": )" + Text(4096) +
                          R"(, "cpld": [255, 0, 255], "driver": {"led": 4294967295, "ipmMode": 0},
        "displayOrientation": 4, "radioTypes": {"4294967295": 1},
        "adapters": )" + Items(256, "{}") +
                          R"(, "registry": {"HKEY_LOCAL_MACHINE\\Software\\)" + std::string(255, 'k') +
                          R"(": {"V": {"sz": )" + Text(4096) + R"(}}},
        "systemInfoEx": {"texts": ["a"], "hardwareRevision": [255, 255, 255]},
        "name": )" + Text(10) + R"(, "manufacturing": {"date": "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["}})";
    ASSERT_EQ(Init(profile), "");
    auto status = nlohmann::json::parse(nv::unit_status_json());
    EXPECT_EQ(status["driver"]["led"]["lastValue"], 4294967295u);
    EXPECT_EQ(status["display"]["degrees"], 270);
}

}  // namespace
