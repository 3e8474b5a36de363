// A fresh unit with norvane.dll loaded through the platform loader for the whole test, as an
// application loads it, and the registry values the library's settings are compared with.
#pragma once

#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <vector>

#include "norvane.h"
#include "unit_fixture.h"

namespace nvtest {

// A registry value as the unit holds it: its type and raw bytes.
struct RegValue {
    DWORD type;
    std::vector<BYTE> bytes;
    bool operator==(const RegValue&) const = default;
};

inline void PrintTo(const RegValue& v, std::ostream* os) {
    *os << "type " << v.type << " [";
    for (BYTE b : v.bytes) *os << ' ' << std::hex << int(b) << std::dec;
    *os << " ]";
}

inline RegValue Dword(DWORD v) {
    RegValue r{REG_DWORD, std::vector<BYTE>(4)};
    std::memcpy(r.bytes.data(), &v, 4);
    return r;
}

// A value as the unit holds it (at most 64 bytes), read straight through the platform; none
// when the key or the value is missing.
inline std::optional<RegValue> StoredValue(HKEY root, const char16_t* key, const char16_t* name) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(root, key, 0, KEY_READ, &k) != 0) return std::nullopt;
    RegValue v{0, std::vector<BYTE>(64)};
    DWORD size = 64;
    LONG rc = RegQueryValueExW(k, name, nullptr, &v.type, v.bytes.data(), &size);
    RegCloseKey(k);
    if (rc != 0) return std::nullopt;
    v.bytes.resize(size);
    return v;
}

class LibraryTest : public UnitTest {
public:
    static nlohmann::json Status() { return nlohmann::json::parse(nv::unit_status_json()); }

protected:
    void SetUp() override {
        UnitTest::SetUp();
        module_ = LoadLibraryW(u"norvane.dll");
        ASSERT_NE(module_, nullptr) << "norvane.dll not found, error " << GetLastError();
    }
    void TearDown() override {
        if (module_) {
            EXPECT_TRUE(FreeLibrary(module_));
        }
        module_ = nullptr;
        UnitTest::TearDown();
    }
    // An export of the loaded library by name; a missing one fails the test.
    template <class Fn>
    Fn* Find(const char* name) {
        Fn* f = Export<Fn>(module_, name);
        EXPECT_NE(f, nullptr) << name << " is not exported";
        return f;
    }

    HMODULE module_ = nullptr;
};

}  // namespace nvtest
