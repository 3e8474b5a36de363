// The registry's limits, as on Win32: key names of at most 255 characters, value names of at
// most 16,383, keys at most 512 levels below a root, values of at most 4 MiB. Everything within them is stored, read
// back and deleted; one past them is refused where it enters, with nothing stored.
#include <string>
#include <vector>

#include "unit_fixture.h"

namespace {

// n levels of single-letter names: "k\k\...\k".
std::u16string Levels(size_t n) {
    std::u16string p;
    for (size_t i = 0; i < n; ++i) p += i ? u"\\k" : u"k";
    return p;
}

class RegistryLimits : public nvtest::UnitTest {
protected:
    LONG Create(HKEY parent, const std::u16string& path, HKEY* out = nullptr) {
        HKEY k = nullptr;
        LONG rc = RegCreateKeyExW(parent, path.c_str(), 0, nullptr, 0, 0, nullptr, &k, nullptr);
        if (rc == ERROR_SUCCESS) {
            if (out)
                *out = k;
            else
                RegCloseKey(k);
        }
        return rc;
    }
    bool Exists(const std::u16string& path) {
        HKEY k = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, 0, &k) != ERROR_SUCCESS) return false;
        RegCloseKey(k);
        return true;
    }
};

TEST_F(RegistryLimits, KeyNames) {
    struct Row {
        const char* label;
        std::u16string name;
        LONG rc;
    };
    const Row rows[] = {
        {"255 characters", std::u16string(255, u'n'), ERROR_SUCCESS},
        {"256 characters", std::u16string(256, u'm'), ERROR_INVALID_PARAMETER},
        {"256 characters below a short one", u"short\\" + std::u16string(256, u'm'), ERROR_INVALID_PARAMETER},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.label);
        EXPECT_EQ(Create(HKEY_CURRENT_USER, r.name), r.rc);
        EXPECT_EQ(Exists(r.name), r.rc == ERROR_SUCCESS);
    }
    EXPECT_FALSE(Exists(u"short"));  // nothing of a refused path is created
}

TEST_F(RegistryLimits, Depth) {
    // 512 levels in one call, and one more below them, from the root and from an open key.
    EXPECT_EQ(Create(HKEY_CURRENT_USER, Levels(512)), ERROR_SUCCESS);
    EXPECT_EQ(Create(HKEY_CURRENT_USER, Levels(513)), ERROR_INVALID_PARAMETER);
    HKEY mid = nullptr;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, Levels(500), &mid), ERROR_SUCCESS);
    EXPECT_EQ(Create(mid, Levels(12)), ERROR_SUCCESS);
    EXPECT_EQ(Create(mid, Levels(13)), ERROR_INVALID_PARAMETER);
    RegCloseKey(mid);
    EXPECT_FALSE(Exists(Levels(513)));
    // The deepest tree the registry holds is deleted whole.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"k"), ERROR_SUCCESS);
    EXPECT_FALSE(Exists(u"k"));
}

TEST_F(RegistryLimits, ValueNames) {
    HKEY k = nullptr;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, u"Values", &k), ERROR_SUCCESS);
    const DWORD v = 1;
    struct Row {
        const char* label;
        size_t units;
        LONG rc;
    };
    const Row rows[] = {
        {"16,383 characters", 16383, ERROR_SUCCESS},
        {"16,384 characters", 16384, ERROR_INVALID_PARAMETER},
        {"65,536 characters", 65536, ERROR_INVALID_PARAMETER},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.label);
        std::u16string name(r.units, u'v');
        EXPECT_EQ(RegSetValueExW(k, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4), r.rc);
        DWORD size = 4, got = 0;
        EXPECT_EQ(RegQueryValueExW(k, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&got), &size),
                  r.rc == ERROR_SUCCESS ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
    }
    RegCloseKey(k);
}

// A value holds at most 4 MiB: one write never holds the store's write lock for longer than such
// a value takes. A larger one is refused with nothing stored, and the value keeps what it held.
TEST_F(RegistryLimits, ValueData) {
    HKEY k = nullptr;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, u"Data", &k), ERROR_SUCCESS);
    struct Row {
        const char* label;
        size_t bytes;
        LONG rc;
    };
    const Row rows[] = {
        {"4 MiB", size_t{4} << 20, ERROR_SUCCESS},
        {"4 MiB and a byte", (size_t{4} << 20) + 1, ERROR_INVALID_PARAMETER},
        {"10 MiB", size_t{10} << 20, ERROR_INVALID_PARAMETER},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.label);
        std::vector<BYTE> data(r.bytes, static_cast<BYTE>(r.bytes & 0xFF));
        SetLastError(0xdeadbeef);
        EXPECT_EQ(RegSetValueExW(k, u"Big", 0, REG_BINARY, data.data(), static_cast<DWORD>(data.size())), r.rc);
        DWORD size = 0;
        EXPECT_EQ(RegQueryValueExW(k, u"Big", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
        EXPECT_EQ(size, size_t{4} << 20);  // the value within the bound stays as it was written
    }
    RegCloseKey(k);
}

}  // namespace
