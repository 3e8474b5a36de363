// The report tests' fixture: norvane.dll loaded through the platform loader and GetSystemInfo
// looked up by name, each call made into a caller buffer preset to a sentinel so a test sees
// exactly which units were written; and helpers that write the unit's registry around the
// library (HKEY_LOCAL_MACHINE) and read its identity cache.
#pragma once

#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "unit_fixture.h"

namespace reporttest {

constexpr WCHAR kSentinel = 0xCDCD;
constexpr size_t kBufferUnits = 400;
// The longest text of each kind, terminator included: all that a caller's buffer must hold.
constexpr size_t kLongest[] = {10, 21, 21, 17, 11, 41, 51, 31, 15, 33, 261};
// The text of a call that wrote nothing into the caller's buffer.
inline const std::string kUntouched = "(untouched)";

inline std::string Profile(const std::string& name) {
    return std::string(NORVANE_SOURCE_DIR) + "/tests/library/profiles/" + name + ".json";
}

// ---- The unit's registry, written and read around the library (HKEY_LOCAL_MACHINE) ----------

inline void PutValue(const std::u16string& path, const std::u16string& name, DWORD type,
                     const std::vector<BYTE>& bytes) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &k, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(k, name.c_str(), 0, type, bytes.data(), static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
    RegCloseKey(k);
}

// A REG_SZ value, its terminator included.
inline void PutText(const std::u16string& path, const std::u16string& name, const std::u16string& text) {
    std::vector<BYTE> b((text.size() + 1) * 2, 0);
    std::memcpy(b.data(), text.data(), text.size() * 2);
    PutValue(path, name, REG_SZ, b);
}

inline void DeleteValue(const std::u16string& path, const std::u16string& name) {
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, 0, &k), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValueW(k, name.c_str()), ERROR_SUCCESS);
    RegCloseKey(k);
}

inline void DeleteKey(const std::u16string& path) {
    ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str()), ERROR_SUCCESS);
}

// A value of the identity cache as text; nullopt when absent. A value that is not a REG_SZ
// text with its terminator shows as its type and size, so that a test names what it found.
inline std::optional<std::string> IdentText(const std::u16string& name) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Ident", 0, 0, &k) != ERROR_SUCCESS) return std::nullopt;
    DWORD type = 0, size = 0;
    std::optional<std::string> out;
    if (RegQueryValueExW(k, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
        std::u16string t(size / 2 + 1, 0);
        RegQueryValueExW(k, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(t.data()), &size);
        if (type == REG_SZ && size >= 2 && size % 2 == 0 && t[size / 2 - 1] == 0)
            out = nv::utf8(t.data());
        else
            out = "type " + std::to_string(type) + ", " + std::to_string(size) + " bytes";
    }
    RegCloseKey(k);
    return out;
}

inline std::vector<BYTE> Units(char16_t c, size_t n) {
    std::vector<BYTE> b(n * 2);
    for (size_t i = 0; i < n; ++i) {
        b[2 * i] = static_cast<BYTE>(c & 0xFF);
        b[2 * i + 1] = static_cast<BYTE>(c >> 8);
    }
    return b;
}

struct Answer {
    BOOL result;
    std::string text;  // kUntouched when nothing was written
};

class ReportTest : public nvtest::UnitTest {
protected:
    void SetUp() override {
        UnitTest::SetUp();
        Load();
    }
    void TearDown() override {
        Unload();
        UnitTest::TearDown();
    }
    void Load() {
        module_ = LoadLibraryW(u"norvane.dll");
        ASSERT_NE(module_, nullptr) << "norvane.dll not found, error " << GetLastError();
        get_ = nvtest::Export<BOOL(DWORD, WCHAR*)>(module_, "GetSystemInfo");
        ASSERT_NE(get_, nullptr);
    }
    void Unload() {
        if (module_) {
            EXPECT_TRUE(FreeLibrary(module_));
        }
        module_ = nullptr;
        get_ = nullptr;
    }
    // The library unloaded and loaded again: the report starts from a zero state.
    void Reload() {
        Unload();
        Load();
    }
    // Another unit, with the library loaded afresh on it.
    void Use(const std::string& profile) {
        Unload();
        Reinit(profile);
        Load();
    }

    // One GetSystemInfo call into a sentinel-filled buffer; the trace is marked first, so Calls()
    // afterwards shows this call alone. Fails the test when a unit past the kind's longest text
    // changed, when anything but the text and its terminator was written, or when a handle is
    // left open.
    Answer Get(DWORD kind) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        std::vector<WCHAR> buf(kBufferUnits, kSentinel);
        Mark();
        Answer a{get_(kind, buf.data()), kUntouched};
        size_t limit = kind < std::size(kLongest) ? kLongest[kind] : 0;
        for (size_t i = limit; i < kBufferUnits; ++i)
            if (buf[i] != kSentinel) {
                ADD_FAILURE() << "unit " << i << " written, past the longest text (" << limit << ")";
                break;
            }
        size_t end = 0;
        while (end < limit && buf[end] != kSentinel) ++end;
        if (end > 0) {
            size_t n = 0;
            while (n < end && buf[n] != 0) ++n;
            if (n == end)
                ADD_FAILURE() << "text without terminator within its " << limit << " units";
            else if (n + 1 != end)
                ADD_FAILURE() << "units written after the terminator, up to " << end;
            a.text = nv::utf8(buf.data(), n);
        }
        for (size_t i = end; i < limit; ++i)
            if (buf[i] != kSentinel) {
                ADD_FAILURE() << "unit " << i << " written apart from the text";
                break;
            }
        EXPECT_EQ(OpenObjects(), std::vector<std::string>{});
        return a;
    }

    HMODULE module_ = nullptr;
    BOOL (*get_)(DWORD, WCHAR*) = nullptr;
};

inline void ExpectAnswer(const Answer& a, BOOL result, const std::string& text) {
    EXPECT_EQ(a.result, result);
    EXPECT_EQ(a.text, text);
}

}  // namespace reporttest
