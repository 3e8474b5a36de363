// The unit's registry as the library relies on it: opening and creating keys, names compared
// without regard to case and kept as written, values kept as type and raw bytes, the size
// query, enumeration, faults, durability across a reconnect, and a second process that sees a
// write at once.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "unit_fixture.h"

// Drives the Win32 registry calls against the unit's store and compares return codes, output
// parameters, stored bytes and the list of open objects with exact expectations. RegistryTest
// wraps the calls in short helpers, and the parameterized suites built on it run one test body
// over a table of cases. Outputs are filled with marker values before a call, so a call that
// should write nothing can be told from one that wrote something. Keys such as the power timeouts
// are expected to exist when a test starts. A static initializer turns a copy of the binary into
// the second process, which the last test starts.
extern char** environ;

namespace {

using Bytes = std::vector<BYTE>;
// Preset in DWORD outputs before a call: finding it afterwards means the call left the output
// alone. Get also returns it as the type of a value that could not be read, so a test should not
// store a value of this type.
constexpr DWORD kSentinel = 0xdeadbeef;
// Fills buffers before a read, so the first byte past what a call wrote still shows this value.
constexpr BYTE kGuard = 0xA5;
// Preset for key outputs. It is not null, so a failing call that cleared the handle would be
// noticed as well as one that stored a real one.
const HKEY kNoKey = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x5EED));

// Copies the value in the host's byte order, the same bytes SetDword passes. On a little-endian
// host 0x12345678 becomes 78 56 34 12, and the byte lists written out in the tests assume that
// order.
Bytes Dword4(DWORD v) {
    Bytes b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}

// ---- a second process on the same unit ----------------------------------------------------
// The test binary starts itself with NV_REGISTRY_CHILD set; before any test runs, the copy
// reads what the parent wrote (not flushed), writes an answer, and exits with a code that says
// what it found.
constexpr const char16_t* kSharedPath = u"Software\\Norvane\\Shared";
// Four different bytes here and in the answer, so a truncated or byte-swapped value cannot pass
// for the right one.
constexpr DWORD kFromParent = 0x12345678;
constexpr DWORD kFromChild = 0x87654321;

// Runs in the copy and returns a separate code for each step that can fail, 10 to 13, because the
// exit status is its sole way to report. The parent's assertion message lists the same codes, so
// the two must change together.
int RunChild() {
    HKEY k = nullptr;
    // Opens without creating: if the parent's key is not visible yet, this fails with 10 instead
    // of making a fresh empty key. The write further down goes through this KEY_READ handle, which
    // works because masks are not enforced.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSharedPath, 0, KEY_READ, &k) != ERROR_SUCCESS) return 10;
    DWORD v = 0, size = sizeof v, type = 0;
    if (RegQueryValueExW(k, u"FromParent", nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) !=
        ERROR_SUCCESS)
        return 11;
    // The size and type are checked with the value, since a shorter value would leave some of the
    // zero bytes of v in place.
    if (type != REG_DWORD || size != 4 || v != kFromParent) return 12;
    DWORD answer = kFromChild;
    if (RegSetValueExW(k, u"FromChild", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&answer), 4) !=
        ERROR_SUCCESS)
        return 13;
    RegCloseKey(k);
    return 0;
}

// Initializing this constant runs the lambda before main, so the test framework never starts in
// the copy and the copy cannot spawn another. _exit ends the process without running exit handlers
// or static destructors. RunChild may use the path and values above this early because they are
// constexpr and need no run-time initialization.
[[maybe_unused]] const int kChildExit = [] {
    if (std::getenv("NV_REGISTRY_CHILD")) ::_exit(RunChild());
    return 0;
}();

// ---- helpers --------------------------------------------------------------------------------

class RegistryTest : public nvtest::UnitTest {
protected:
    // Reports a failure but goes on, because a fatal ASSERT cannot be used in a function that
    // returns a value. After a failed create the result is whatever the call left in k, normally
    // kNoKey. The caller owns the handle and has to close it, or the OpenObjects checks will count
    // it.
    HKEY Create(HKEY root, const char16_t* path, DWORD* disposition = nullptr) {
        HKEY k = kNoKey;
        EXPECT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                                  disposition),
                  ERROR_SUCCESS)
            << nv::utf8(path);
        return k;
    }
    // Hands back the code unchecked, because several callers expect the open to fail.
    LONG Open(HKEY root, const char16_t* path, HKEY* k, REGSAM mask = KEY_READ) {
        return RegOpenKeyExW(root, path, 0, mask, k);
    }
    // An empty vector may give a null data pointer. With size 0 that is accepted as an empty
    // value, so no special case is needed.
    static LONG Set(HKEY k, const char16_t* name, DWORD type, const Bytes& b) {
        return RegSetValueExW(k, name, 0, type, b.data(), static_cast<DWORD>(b.size()));
    }
    // Writes the four bytes of its own copy of v. A null or empty name sets the key's unnamed
    // value.
    static LONG SetDword(HKEY k, const char16_t* name, DWORD v) {
        return RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
    }
    // Type and bytes of a value; type kSentinel when it cannot be read.
    static std::pair<DWORD, Bytes> Get(HKEY k, const char16_t* name) {
        DWORD type = kSentinel, size = 0;
        // First of two calls: a null buffer asks for the type and size, and the second call then
        // fetches the bytes.
        if (RegQueryValueExW(k, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            return {kSentinel, {}};
        // Exactly the stored size, with no room to spare. A text stored without its terminator
        // would get one added in a larger buffer, and the result would no longer be the raw bytes.
        // For an empty value the pointer may be null, which makes the second call another size
        // query and still succeeds.
        Bytes b(size);
        if (RegQueryValueExW(k, name, nullptr, &type, b.data(), &size) != ERROR_SUCCESS)
            return {kSentinel, {}};
        return {type, b};
    }
    // Walks the indexes from 0 until a call fails, so the result is in enumeration order. An end
    // for any reason other than ERROR_NO_MORE_ITEMS fails the test, and the names gathered so far
    // are still returned.
    static std::vector<std::u16string> SubKeys(HKEY k) {
        std::vector<std::u16string> out;
        for (DWORD i = 0;; ++i) {
            WCHAR name[300];
            // Set again for each index, because the call takes the capacity here and returns the
            // length in it. 300 units hold a key name of the maximum 255 characters and its
            // terminator.
            DWORD n = 300;
            LONG rc = RegEnumKeyExW(k, i, name, &n, nullptr, nullptr, nullptr, nullptr);
            if (rc != ERROR_SUCCESS) {
                EXPECT_EQ(rc, ERROR_NO_MORE_ITEMS);
                break;
            }
            // Takes the length from the call and not from the terminator, so a wrong count shows
            // up as a wrong name.
            out.emplace_back(name, n);
        }
        return out;
    }
    // The same walk over values. The unnamed value appears as an empty string. Value names may be
    // far longer than this buffer, so a test that stores one of 300 units or more needs a larger
    // one.
    static std::vector<std::u16string> ValueNames(HKEY k) {
        std::vector<std::u16string> out;
        for (DWORD i = 0;; ++i) {
            WCHAR name[300];
            DWORD n = 300;
            LONG rc = RegEnumValueW(k, i, name, &n, nullptr, nullptr, nullptr, nullptr);
            if (rc != ERROR_SUCCESS) {
                EXPECT_EQ(rc, ERROR_NO_MORE_ITEMS);
                break;
            }
            out.emplace_back(name, n);
        }
        return out;
    }
};

// ---- create and open ----------------------------------------------------------------------

struct KeyCase {
    // Also becomes part of the test's name, so it may hold just letters, digits and underscores
    // and must be unique within its table.
    const char* label;
    bool create;             // RegCreateKeyExW, else RegOpenKeyExW
    HKEY root;
    const char16_t* path;
    // The tables write the plain numbers: 0 is ERROR_SUCCESS and 2 is ERROR_FILE_NOT_FOUND.
    LONG rc;
    DWORD disposition;       // reported by a create; kSentinel: left untouched
};

// The test framework finds this by argument-dependent lookup and prints the label in place of a
// dump of the struct's bytes. It has to stay in the same namespace as the type.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.label; }

class RegistryKeys : public RegistryTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(RegistryKeys, CreateAndOpen) {
    const KeyCase& c = GetParam();
    HKEY k = kNoKey;
    DWORD disposition = kSentinel;
    LONG rc = c.create ? RegCreateKeyExW(c.root, c.path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                         &k, &disposition)
                       : RegOpenKeyExW(c.root, c.path, 0, KEY_READ, &k);
    EXPECT_EQ(rc, c.rc);
    // An open has no disposition output, so its rows expect the sentinel whether it succeeds or
    // fails.
    EXPECT_EQ(disposition, c.disposition);
    if (rc == ERROR_SUCCESS) {
        EXPECT_NE(k, kNoKey);
        // One object and no more: the keys passed on the way down a path must not stay open. This
        // holds for the two rows that name a root itself too, so opening a root yields a handle of
        // its own that has to be closed.
        EXPECT_EQ(OpenObjects().size(), 1u);
        EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
    } else {
        // On failure the output must keep its preset value; setting it to null would fail here.
        EXPECT_EQ(k, kNoKey);
    }
    EXPECT_EQ(OpenObjects(), std::vector<std::string>{});
}

// No test here creates this key. The rows that use it, and the end of OddNames, count on the unit
// having it from the start.
const char16_t* const kTimeouts = u"SYSTEM\\CurrentControlSet\\Control\\Power\\Timeouts";

// Some rows work in pairs. ControlPanel\BackLight is found under HKEY_CURRENT_USER in other case
// but is missing under HKEY_LOCAL_MACHINE, which shows that the roots are separate trees. An empty
// path and a null path both stand for the root itself.
INSTANTIATE_TEST_SUITE_P(
    Paths, RegistryKeys,
    ::testing::Values(
        KeyCase{"create_new", true, HKEY_LOCAL_MACHINE, u"Software\\Norvane", 0,
                REG_CREATED_NEW_KEY},
        KeyCase{"create_existing", true, HKEY_LOCAL_MACHINE, kTimeouts, 0,
                REG_OPENED_EXISTING_KEY},
        KeyCase{"create_existing_other_case", true, HKEY_LOCAL_MACHINE,
                u"system\\CURRENTCONTROLSET\\control\\POWER\\timeouts", 0,
                REG_OPENED_EXISTING_KEY},
        KeyCase{"create_with_missing_parents", true, HKEY_CURRENT_USER, u"A\\B\\C\\D", 0,
                REG_CREATED_NEW_KEY},
        KeyCase{"create_root_itself", true, HKEY_LOCAL_MACHINE, u"", 0, REG_OPENED_EXISTING_KEY},
        KeyCase{"open_existing", false, HKEY_LOCAL_MACHINE, kTimeouts, 0, kSentinel},
        KeyCase{"open_other_case", false, HKEY_CURRENT_USER, u"controlpanel\\BACKLIGHT", 0,
                kSentinel},
        KeyCase{"open_missing", false, HKEY_LOCAL_MACHINE, u"Software\\Absent", 2, kSentinel},
        KeyCase{"open_missing_leaf", false, HKEY_LOCAL_MACHINE,
                u"SYSTEM\\CurrentControlSet\\Control\\Power\\Timeouts\\Absent", 2, kSentinel},
        KeyCase{"open_under_other_root", false, HKEY_LOCAL_MACHINE, u"ControlPanel\\BackLight",
                2, kSentinel},
        KeyCase{"open_root_null_path", false, HKEY_USERS, nullptr, 0, kSentinel}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(RegistryTest, CreateMakesEveryMissingParent) {
    HKEY k = Create(HKEY_CURRENT_USER, u"A\\B\\C");
    RegCloseKey(k);
    // Every level is opened by itself, the last one in lower case, so a create that stored the
    // whole path as one name would fail here.
    for (auto path : {u"A", u"A\\B", u"a\\b\\c"}) {
        HKEY h = kNoKey;
        EXPECT_EQ(Open(HKEY_CURRENT_USER, path, &h), ERROR_SUCCESS) << nv::utf8(path);
        RegCloseKey(h);
    }
    // Relative to an open key as well.
    HKEY a = kNoKey;
    ASSERT_EQ(Open(HKEY_CURRENT_USER, u"A", &a), ERROR_SUCCESS);
    DWORD disposition = kSentinel;
    HKEY e = Create(a, u"B\\C\\E", &disposition);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    RegCloseKey(e);
    RegCloseKey(a);
    // Opened from the root this time, to show that the relative create put E below A\B\C and not
    // somewhere else.
    HKEY h = kNoKey;
    EXPECT_EQ(Open(HKEY_CURRENT_USER, u"A\\B\\C\\E", &h), ERROR_SUCCESS);
    RegCloseKey(h);
}

// Names are found in any case and kept as first written.
TEST_F(RegistryTest, NamesAreCaseInsensitiveAndCasePreserving) {
    HKEY parent = Create(HKEY_LOCAL_MACHINE, u"Software\\Norvane");
    RegCloseKey(Create(parent, u"MixedCase"));
    DWORD disposition = kSentinel;
    RegCloseKey(Create(parent, u"MIXEDCASE", &disposition));
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    // The second create found the existing key, so there is one entry and it keeps the first
    // spelling.
    EXPECT_EQ(SubKeys(parent), std::vector<std::u16string>{u"MixedCase"});

    ASSERT_EQ(SetDword(parent, u"BrightNess", 1), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(parent, u"BRIGHTNESS", 2), ERROR_SUCCESS);
    EXPECT_EQ(ValueNames(parent), std::vector<std::u16string>{u"BrightNess"});
    // The second write replaced the data under the existing name: the value is 2 while the listing
    // still says BrightNess.
    EXPECT_EQ(Get(parent, u"brightness").second, (Bytes{2, 0, 0, 0}));
    RegCloseKey(parent);
}

// ---- values ---------------------------------------------------------------------------------

struct ValueCase {
    const char* label;
    DWORD type;
    // Stored as they are even when they do not suit the type, such as a REG_DWORD of two or six
    // bytes or a text of odd length.
    Bytes bytes;
};

void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.label; }

// Counts up by 31 from 7, modulo 256: 7, 38, 69 and so on, with 255 at index 8 and 30 at index 9.
// As 31 is odd, the sequence repeats after 256 bytes, so data that is cut or shifted by less than
// that does not match.
Bytes Pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<BYTE>(i * 31 + 7);
    return b;
}

class RegistryValues : public RegistryTest, public ::testing::WithParamInterface<ValueCase> {};

// What is written comes back: the type as given, the bytes exactly, nothing added to what is
// stored. A text read without its terminator is given one after its bytes when the buffer has
// room, as Win32 does.
TEST_P(RegistryValues, KeptAsTypeAndRawBytes) {
    const ValueCase& c = GetParam();
    HKEY k = Create(HKEY_LOCAL_MACHINE, u"Software\\Norvane");
    ASSERT_EQ(Set(k, u"Value", c.type, c.bytes), ERROR_SUCCESS);

    DWORD type = kSentinel, size = kSentinel;
    ASSERT_EQ(RegQueryValueExW(k, u"Value", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(size, c.bytes.size());

    // Sixteen spare bytes leave room for an added terminator and for guards behind it.
    Bytes out(c.bytes.size() + 16, kGuard);
    size = static_cast<DWORD>(out.size());
    type = kSentinel;
    ASSERT_EQ(RegQueryValueExW(k, u"Value", nullptr, &type, out.data(), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    // The size counts the stored bytes alone. For the six bytes of sz_without_terminator it stays
    // 6 although two more zero bytes are written to the buffer.
    EXPECT_EQ(size, c.bytes.size());
    EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), out.begin()));
    Bytes after(16, kGuard);
    size_t n = c.bytes.size();
    bool text = c.type == REG_SZ || c.type == REG_EXPAND_SZ || c.type == REG_MULTI_SZ;
    // Two zero bytes are expected when the last two stored bytes are not both zero. In
    // sz_odd_length the bytes are 'a', 0, 'b', so the last two are 0 and 'b' and the zeros follow
    // at offsets 3 and 4. In sz_with_terminator they are 0 and 0, so all guards remain. The test
    // for n >= 2 keeps the indexes in range.
    if (text && n >= 2 && (c.bytes[n - 2] || c.bytes[n - 1])) after[0] = after[1] = 0;
    EXPECT_EQ(Bytes(out.begin() + n, out.end()), after);

    // Through a fresh connection to the unit as well.
    RegCloseKey(k);
    // Drops the connection, so the value below has to come from the unit's store and not from
    // anything this process still held. The key is closed before this and opened anew after it.
    nv::platform_reset();
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software\\Norvane", &k), ERROR_SUCCESS);
    auto v = Get(k, u"Value");
    EXPECT_EQ(v.first, c.type);
    EXPECT_EQ(v.second, c.bytes);
    RegCloseKey(k);
}

// The rows cover lengths that do not fit their type, an empty value, zeros inside the data, a type
// number without a name and a large value.
INSTANTIATE_TEST_SUITE_P(
    Kinds, RegistryValues,
    ::testing::Values(
        ValueCase{"sz_without_terminator", REG_SZ, {'a', 0, 'b', 0, 'c', 0}},
        ValueCase{"sz_with_terminator", REG_SZ, {'a', 0, 'b', 0, 0, 0}},
        ValueCase{"sz_odd_length", REG_SZ, {'a', 0, 'b'}},
        ValueCase{"dword", REG_DWORD, {1, 2, 3, 4}},
        ValueCase{"dword_of_two_bytes", REG_DWORD, {1, 2}},
        ValueCase{"dword_of_six_bytes", REG_DWORD, {1, 2, 3, 4, 5, 6}},
        ValueCase{"binary_empty", REG_BINARY, {}},
        ValueCase{"binary_with_zeros", REG_BINARY, {0, 0, 0xFF, 0}},
        ValueCase{"multi_sz", REG_MULTI_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}},
        ValueCase{"none", REG_NONE, {7}},
        ValueCase{"unknown_type", 0x12345, {9, 8, 7}},
        ValueCase{"one_mebibyte", REG_BINARY, Pattern(1 << 20)}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(RegistryTest, RewritingChangesTypeAndSize) {
    HKEY k = Create(HKEY_LOCAL_MACHINE, u"Software\\Norvane");
    ASSERT_EQ(Set(k, u"V", REG_BINARY, Pattern(100)), ERROR_SUCCESS);
    // Two bytes over a hundred: the result must be exactly these two, with nothing left of the
    // longer value.
    ASSERT_EQ(Set(k, u"V", REG_DWORD, {5, 0}), ERROR_SUCCESS);
    EXPECT_EQ(Get(k, u"V"), (std::pair<DWORD, Bytes>{REG_DWORD, {5, 0}}));
    // Null data of size 0 is an empty value.
    ASSERT_EQ(RegSetValueExW(k, u"V", 0, REG_SZ, nullptr, 0), ERROR_SUCCESS);
    EXPECT_EQ(Get(k, u"V"), (std::pair<DWORD, Bytes>{REG_SZ, {}}));
    RegCloseKey(k);
}

// RegQueryValueExW's sizes: asking for the size, a buffer too small, a missing value.
struct QueryCase {
    const char* label;
    const char16_t* name;
    bool withData;      // pass a buffer
    bool withSize;      // pass the size
    // Also the starting value of the local when the size is not passed, so rows with withSize
    // false must repeat it in the expected size.
    DWORD given;        // the size passed in
    bool withType;
    LONG rc;
    DWORD size;         // size afterwards
    DWORD type;         // type afterwards
    size_t written;     // bytes of the buffer written
};

void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.label; }

class RegistryQuery : public RegistryTest, public ::testing::WithParamInterface<QueryCase> {};

// Optional pointers are passed as null according to the row, but the locals behind them are
// compared in every case. An output that was not passed must therefore still hold its starting
// value.
TEST_P(RegistryQuery, SizesAndMissingValues) {
    const QueryCase& c = GetParam();
    const Bytes stored{1, 2, 3, 4, 5, 6, 7, 8};
    HKEY k = Create(HKEY_LOCAL_MACHINE, u"Software\\Norvane");
    ASSERT_EQ(Set(k, u"Data", REG_BINARY, stored), ERROR_SUCCESS);
    Bytes buf(32, kGuard);
    DWORD size = c.given, type = kSentinel;
    EXPECT_EQ(RegQueryValueExW(k, c.name, nullptr, c.withType ? &type : nullptr,
                               c.withData ? buf.data() : nullptr, c.withSize ? &size : nullptr),
              c.rc);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(type, c.type);
    // Guards everywhere except the first c.written bytes. For larger_buffer that is 8 data bytes
    // and 24 guards; for one_byte_short it is 32 guards, since a value that does not fit is not
    // copied in part.
    Bytes expect(32, kGuard);
    std::copy(stored.begin(), stored.begin() + c.written, expect.begin());
    EXPECT_EQ(buf, expect);
    RegCloseKey(k);
}

// A buffer of size 0 is not a size query: with a non-null pointer the call returns
// ERROR_MORE_DATA, while a null pointer gives success. Both report the 8 bytes needed. The type is
// reported on ERROR_MORE_DATA too, but not for a missing value.
INSTANTIATE_TEST_SUITE_P(
    Sizes, RegistryQuery,
    ::testing::Values(
        QueryCase{"size_query", u"Data", false, true, kSentinel, true, 0, 8, REG_BINARY, 0},
        QueryCase{"exact_buffer", u"Data", true, true, 8, true, 0, 8, REG_BINARY, 8},
        QueryCase{"larger_buffer", u"Data", true, true, 32, true, 0, 8, REG_BINARY, 8},
        QueryCase{"other_case_name", u"DATA", true, true, 8, false, 0, 8, kSentinel, 8},
        // Too small: the size needed, the buffer untouched.
        QueryCase{"one_byte_short", u"Data", true, true, 7, true, ERROR_MORE_DATA, 8, REG_BINARY,
                  0},
        QueryCase{"zero_size_buffer", u"Data", true, true, 0, false, ERROR_MORE_DATA, 8,
                  kSentinel, 0},
        QueryCase{"type_only", u"Data", false, false, kSentinel, true, 0, kSentinel, REG_BINARY,
                  0},
        QueryCase{"buffer_without_size", u"Data", true, false, kSentinel, true,
                  ERROR_INVALID_PARAMETER, kSentinel, kSentinel, 0},
        // A missing value: nothing written anywhere.
        QueryCase{"missing", u"Absent", true, true, 8, true, ERROR_FILE_NOT_FOUND, 8, kSentinel,
                  0},
        QueryCase{"missing_size_query", u"Absent", false, true, kSentinel, true,
                  ERROR_FILE_NOT_FOUND, kSentinel, kSentinel, 0}),
    [](const auto& info) { return std::string(info.param.label); });

// The unnamed value: a null name and an empty name are the same value.
TEST_F(RegistryTest, DefaultValue) {
    HKEY autoHide = kNoKey;
    // This key and its unnamed value of 0 are expected in the unit beforehand; the test does not
    // make them.
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Shell\\AutoHide", &autoHide),
              ERROR_SUCCESS);
    EXPECT_EQ(Get(autoHide, nullptr), (std::pair<DWORD, Bytes>{REG_DWORD, {0, 0, 0, 0}}));
    EXPECT_EQ(Get(autoHide, u""), (std::pair<DWORD, Bytes>{REG_DWORD, {0, 0, 0, 0}}));
    RegCloseKey(autoHide);

    HKEY k = Create(HKEY_LOCAL_MACHINE, u"Software\\Norvane");
    EXPECT_EQ(Get(k, nullptr).first, kSentinel);  // no default value yet
    ASSERT_EQ(SetDword(k, nullptr, 7), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(k, u"Named", 8), ERROR_SUCCESS);
    EXPECT_EQ(Get(k, u"").second, (Bytes{7, 0, 0, 0}));
    ASSERT_EQ(SetDword(k, u"", 9), ERROR_SUCCESS);
    EXPECT_EQ(Get(k, nullptr).second, (Bytes{9, 0, 0, 0}));
    // The unnamed value is listed under an empty name. Writing it a second time through the empty
    // name neither added an entry nor moved it behind Named.
    EXPECT_EQ(ValueNames(k), (std::vector<std::u16string>{u"", u"Named"}));
    EXPECT_EQ(RegDeleteValueW(k, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(ValueNames(k), (std::vector<std::u16string>{u"Named"}));
    RegCloseKey(k);
}

// ---- enumeration ----------------------------------------------------------------------------

TEST_F(RegistryTest, EnumKeysInCreationOrder) {
    HKEY k = Create(HKEY_LOCAL_MACHINE, u"Software\\Norvane");
    // These names are in neither ordinal nor case-insensitive order, so an enumeration that sorted
    // them would be noticed.
    for (auto name : {u"Zeta", u"alpha", u"Mid"}) RegCloseKey(Create(k, name));
    RegCloseKey(Create(k, u"ZETA"));  // the same key again: no new entry
    EXPECT_EQ(SubKeys(k), (std::vector<std::u16string>{u"Zeta", u"alpha", u"Mid"}));

    WCHAR name[8];
    std::fill(std::begin(name), std::end(name), u'#');
    DWORD n = 4;  // "Zeta" needs 5 units with its terminator
    EXPECT_EQ(RegEnumKeyExW(k, 0, name, &n, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    // A name that does not fit leaves the buffer untouched, without even a shortened copy.
    EXPECT_EQ(std::u16string(name, 8), u"########");
    n = 5;
    EXPECT_EQ(RegEnumKeyExW(k, 0, name, &n, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(std::u16string(name), u"Zeta");
    // The terminator is at index 4, so index 5 is the first unit the call must not touch.
    EXPECT_EQ(name[5], u'#');

    n = 8;
    EXPECT_EQ(RegEnumKeyExW(k, 3, name, &n, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    // The largest index would be -1 if it were taken as signed, and it must end the enumeration
    // like any other index past the last.
    EXPECT_EQ(RegEnumKeyExW(k, 0xFFFFFFFF, name, &n, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);

    // A key without children.
    HKEY leaf = kNoKey;
    ASSERT_EQ(Open(k, u"Mid", &leaf), ERROR_SUCCESS);
    EXPECT_EQ(RegEnumKeyExW(leaf, 0, name, &n, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    RegCloseKey(leaf);
    RegCloseKey(k);
}

// ---- handles and access -------------------------------------------------------------------

// Access masks are recorded, not enforced: a key opened for reading takes writes.
TEST_F(RegistryTest, WritesThroughAReadKeyWork) {
    for (REGSAM mask : {KEY_READ, 0u, KEY_QUERY_VALUE}) {
        SCOPED_TRACE(mask);
        HKEY k = kNoKey;
        ASSERT_EQ(Open(HKEY_CURRENT_USER, u"ControlPanel\\BackLight", &k, mask), ERROR_SUCCESS);
        // The value depends on the mask, so every round writes something new: mask 0 writes 1 and
        // KEY_QUERY_VALUE, which is 1, writes 2. A write that was dropped would leave the previous
        // round's number behind.
        EXPECT_EQ(SetDword(k, u"Brightness", mask + 1), ERROR_SUCCESS);
        EXPECT_EQ(Get(k, u"Brightness").second, Dword4(mask + 1));
        RegCloseKey(k);
    }
}

TEST_F(RegistryTest, CloseKeyOfBadHandles) {
    HKEY closed = Create(HKEY_LOCAL_MACHINE, u"Software\\Norvane");
    ASSERT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
    // A live handle of another kind. RegCloseKey has to look at what a handle refers to and not
    // just at whether it is open.
    HANDLE device = CreateFileW(u"MIS1:", GENERIC_READ | GENERIC_WRITE, 3, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    struct Row {
        const char* label;
        HKEY key;
        LONG rc;
    };
    // The predefined root is the exception: closing it reports success and has no effect, which
    // the end of the test confirms by using it again.
    const Row rows[] = {
        {"closed key", closed, ERROR_INVALID_HANDLE},
        {"null", nullptr, ERROR_INVALID_HANDLE},
        {"never issued", reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x1234)),
         ERROR_INVALID_HANDLE},
        {"a device handle", reinterpret_cast<HKEY>(device), ERROR_INVALID_HANDLE},
        {"a predefined root", HKEY_LOCAL_MACHINE, ERROR_SUCCESS},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(RegCloseKey(row.key), row.rc);
    }
    // The device was not closed as a key.
    EXPECT_EQ(OpenObjects(), std::vector<std::string>{"device MIS1:"});
    EXPECT_TRUE(CloseHandle(device));
    // A root still works after "closing" it.
    HKEY k = kNoKey;
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software\\Norvane", &k), ERROR_SUCCESS);
    RegCloseKey(k);
}

TEST_F(RegistryTest, UnknownHandlesAreRefused) {
    const HKEY bad = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x1234));
    HKEY out = kNoKey;
    DWORD size = 4, type = kSentinel, disposition = kSentinel;
    Bytes buf(4, kGuard);
    WCHAR name[16] = {u'#'};
    DWORD n = 16;
    struct Row {
        const char* label;
        std::function<LONG()> call;
    };
    // The calls share the outputs above by reference, so one set of checks after the loop covers
    // them all. It does not tell which call wrote to an output that changed.
    const Row rows[] = {
        {"RegOpenKeyExW", [&] { return RegOpenKeyExW(bad, u"X", 0, KEY_READ, &out); }},
        {"RegCreateKeyExW",
         [&] {
             return RegCreateKeyExW(bad, u"X", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &out,
                                    &disposition);
         }},
        {"RegQueryValueExW",
         [&] { return RegQueryValueExW(bad, u"V", nullptr, &type, buf.data(), &size); }},
        {"RegSetValueExW", [&] { return RegSetValueExW(bad, u"V", 0, REG_BINARY, buf.data(), 4); }},
        {"RegEnumKeyExW",
         [&] { return RegEnumKeyExW(bad, 0, name, &n, nullptr, nullptr, nullptr, nullptr); }},
        {"RegEnumValueW",
         [&] { return RegEnumValueW(bad, 0, name, &n, nullptr, nullptr, nullptr, nullptr); }},
        {"RegDeleteValueW", [&] { return RegDeleteValueW(bad, u"V"); }},
        {"RegDeleteKeyW", [&] { return RegDeleteKeyW(bad, u"X"); }},
        {"RegFlushKey", [&] { return RegFlushKey(bad); }},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(row.call(), ERROR_INVALID_HANDLE);
    }
    EXPECT_EQ(out, kNoKey);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(type, kSentinel);
    EXPECT_EQ(disposition, kSentinel);
    EXPECT_EQ(buf, Bytes(4, kGuard));
    EXPECT_EQ(n, 16u);
    EXPECT_EQ(name[0], u'#');
    EXPECT_EQ(OpenObjects(), std::vector<std::string>{});
}

TEST_F(RegistryTest, NullPointersAreInvalidParameters) {
    // A valid key, so that the null pointer is the reason for each refusal and not the handle.
    HKEY k = Create(HKEY_LOCAL_MACHINE, u"Software\\Norvane");
    Bytes buf(4, kGuard);
    WCHAR name[16];
    DWORD n = 16;
    struct Row {
        const char* label;
        std::function<LONG()> call;
    };
    const Row rows[] = {
        {"create without result",
         [&] {
             return RegCreateKeyExW(k, u"X", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, nullptr,
                                    nullptr);
         }},
        {"open without result", [&] { return RegOpenKeyExW(k, u"X", 0, KEY_READ, nullptr); }},
        {"query buffer without size",
         [&] { return RegQueryValueExW(k, u"V", nullptr, nullptr, buf.data(), nullptr); }},
        {"set null data with a size",
         [&] { return RegSetValueExW(k, u"V", 0, REG_BINARY, nullptr, 4); }},
        {"enum keys without name",
         [&] { return RegEnumKeyExW(k, 0, nullptr, &n, nullptr, nullptr, nullptr, nullptr); }},
        {"enum keys without name size",
         [&] { return RegEnumKeyExW(k, 0, name, nullptr, nullptr, nullptr, nullptr, nullptr); }},
        {"enum values without name",
         [&] { return RegEnumValueW(k, 0, nullptr, &n, nullptr, nullptr, nullptr, nullptr); }},
        {"enum values without name size",
         [&] { return RegEnumValueW(k, 0, name, nullptr, nullptr, nullptr, nullptr, nullptr); }},
    };
    // The child and the value must exist before the rows run. Otherwise an enumeration at index 0
    // or a query of V would have nothing to find and could fail for that reason.
    ASSERT_EQ(RegCloseKey(Create(k, u"Child")), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(k, u"V", 1), ERROR_SUCCESS);
    for (auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(row.call(), ERROR_INVALID_PARAMETER);
    }
    EXPECT_EQ(buf, Bytes(4, kGuard));
    // The row that passes null data with size 4 must leave the old value alone. Null data is
    // accepted with size 0, where it stores an empty value.
    EXPECT_EQ(Get(k, u"V").second, (Bytes{1, 0, 0, 0}));
    // Neither the create nor the open left a handle behind.
    EXPECT_EQ(OpenObjects().size(), 1u);
    RegCloseKey(k);
}

// Names with characters that mean something elsewhere (quotes, SQL, format directives,
// non-ASCII, surrogates) are ordinary names here.
TEST_F(RegistryTest, OddNames) {
    struct Row {
        const char* label;
        std::u16string name;
        std::u16string otherCase;  // the same name in other case; empty: none
    };
    const Row rows[] = {
        {"spaces", u"with  space ", u"WITH  SPACE "},
        {"quotes", u"quote\"d 'single'", u""},
        {"sql", u"x'); DROP TABLE reg_values;--", u""},
        {"format", u"%s %n %d %%", u""},
        {"tab", u"tab\there", u""},
        {"slash", u"slash/inside", u"SLASH/INSIDE"},
        {"brackets", u"[key] *?", u""},
        {"latin1", u"\u00C4rger", u"\u00E4RGER"},
        {"greek", u"\u03A9mega", u"\u03C9MEGA"},
        {"cyrillic", u"\u041A\u0438\u0440\u0438\u043B\u043B", u"\u043A\u0418\u0420\u0418\u041B\u041B"},
        {"emoji", u"smile \U0001F600", u"SMILE \U0001F600"},
        {"lone_surrogate", std::u16string(u"x") + char16_t(0xD800) + u"y", u""},
        {"long", std::u16string(255, u'n'), std::u16string(255, u'N')},
    };
    HKEY parent = Create(HKEY_LOCAL_MACHINE, u"Software\\Norvane\\Odd");
    std::vector<std::u16string> names;
    for (auto& row : rows) {
        SCOPED_TRACE(row.label);
        DWORD disposition = kSentinel;
        HKEY k = Create(parent, row.name.c_str(), &disposition);
        // A new key each time also means that no name is taken for one of the earlier rows.
        EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
        ASSERT_EQ(Set(k, row.name.c_str(), REG_SZ, Bytes{1, 2, 3}), ERROR_SUCCESS);
        EXPECT_EQ(ValueNames(k), std::vector<std::u16string>{row.name});
        EXPECT_EQ(Get(k, row.name.c_str()).second, (Bytes{1, 2, 3}));
        if (!row.otherCase.empty()) {
            EXPECT_EQ(Get(k, row.otherCase.c_str()).second, (Bytes{1, 2, 3}));
            HKEY again = kNoKey;
            EXPECT_EQ(Open(parent, row.otherCase.c_str(), &again), ERROR_SUCCESS);
            RegCloseKey(again);
        }
        RegCloseKey(k);
        names.push_back(row.name);
    }
    // Compares all names at once, in creation order and unit for unit, so a name that was altered
    // on its way through the store shows here.
    EXPECT_EQ(SubKeys(parent), names);
    RegCloseKey(parent);
    // The rest of the registry is as it was.
    HKEY t = kNoKey;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, kTimeouts, &t), ERROR_SUCCESS);
    EXPECT_EQ(ValueNames(t),
              (std::vector<std::u16string>{u"BattSuspendTimeout", u"ACSuspendTimeout"}));
    RegCloseKey(t);
}

// ---- faults ---------------------------------------------------------------------------------

struct FaultCase {
    const char* label;
    // How many uses of the key fail before the fault is spent. A negative count does not run out.
    int64_t count;
    DWORD error;     // 0: the usual one
    int failures;    // of five attempts, from the first
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.label; }

class RegistryKeyFault : public RegistryTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(RegistryKeyFault, OpenFails) {
    const FaultCase& c = GetParam();
    // Made before the fault is added, since a create of this key would run into the fault itself
    // and use up one of its counts.
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"Some\\Path"));
    nv::fault_add("regkey", "HKLM\\Some\\Path", c.count, c.error);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        HKEY k = kNoKey;
        LONG rc = Open(HKEY_LOCAL_MACHINE, u"Some\\Path", &k);
        // With a count of 3, attempts 0, 1 and 2 fail and attempts 3 and 4 go through.
        if (i < c.failures) {
            EXPECT_EQ(rc, static_cast<LONG>(c.error ? c.error : ERROR_GEN_FAILURE));
            EXPECT_EQ(k, kNoKey);
        } else {
            EXPECT_EQ(rc, ERROR_SUCCESS);
            RegCloseKey(k);
        }
    }
    EXPECT_EQ(OpenObjects(), std::vector<std::string>{});
}

TEST_P(RegistryKeyFault, CreateFailsAndCreatesNothing) {
    const FaultCase& c = GetParam();
    // The key does not exist at this point, unlike in OpenFails, so the dispositions below can
    // show whether a failed create left it behind.
    nv::fault_add("regkey", "HKLM\\Some\\Path", c.count, c.error);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        HKEY k = kNoKey;
        DWORD disposition = kSentinel;
        LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Some\\Path", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &k, &disposition);
        if (i < c.failures) {
            EXPECT_EQ(rc, static_cast<LONG>(c.error ? c.error : ERROR_GEN_FAILURE));
            EXPECT_EQ(k, kNoKey);
            EXPECT_EQ(disposition, kSentinel);
        } else {
            EXPECT_EQ(rc, ERROR_SUCCESS);
            // The first create that goes through is the one that makes the key.
            EXPECT_EQ(disposition, i == c.failures ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY);
            RegCloseKey(k);
        }
    }
    HKEY some = kNoKey;
    // Checked for the endless fault alone, because in the other rows a later attempt succeeds and
    // makes the parent. A refused create must not leave the missing parents behind either.
    if (c.count < 0) {
        EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"Some", &some), ERROR_FILE_NOT_FOUND);
    }
    EXPECT_EQ(OpenObjects(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Counts, RegistryKeyFault,
                         ::testing::Values(FaultCase{"once", 1, 0, 1},
                                           FaultCase{"three_times", 3, 0, 3},
                                           FaultCase{"always", -1, 0, 5},
                                           FaultCase{"with_its_own_error", 2, ERROR_ACCESS_DENIED, 2}),
                         [](const auto& info) { return std::string(info.param.label); });

// The fault names a key, however a caller reaches it; its parent and its namesakes under other
// roots are not touched.
TEST_F(RegistryTest, KeyFaultFollowsTheKeyNotTheSpelling) {
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"Some\\Path"));
    RegCloseKey(Create(HKEY_CURRENT_USER, u"Some\\Path"));
    // Uses the long name of the root where the tests above use HKLM; both forms must match. The
    // count is negative so that the result of one row does not depend on how many rows ran before
    // it.
    nv::fault_add("regkey", "HKEY_LOCAL_MACHINE\\Some\\Path", -1, 0);
    HKEY some = kNoKey;
    // Opened after the fault is added, so this already shows that the parent is not affected. The
    // handle then serves the row with the relative path.
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"Some", &some), ERROR_SUCCESS);
    struct Row {
        const char* label;
        HKEY root;
        const char16_t* path;
        LONG rc;
    };
    const Row rows[] = {
        {"as written", HKEY_LOCAL_MACHINE, u"Some\\Path", ERROR_GEN_FAILURE},
        {"other case", HKEY_LOCAL_MACHINE, u"SOME\\path", ERROR_GEN_FAILURE},
        {"doubled and trailing separators", HKEY_LOCAL_MACHINE, u"Some\\\\Path\\",
         ERROR_GEN_FAILURE},
        {"relative to its parent", some, u"Path", ERROR_GEN_FAILURE},
        {"the parent", HKEY_LOCAL_MACHINE, u"Some", ERROR_SUCCESS},
        {"same path under another root", HKEY_CURRENT_USER, u"Some\\Path", ERROR_SUCCESS},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.label);
        HKEY k = kNoKey;
        EXPECT_EQ(Open(row.root, row.path, &k), row.rc);
        // Rows that fail leave k at its preset value and have nothing to close.
        if (k != kNoKey) RegCloseKey(k);
    }
    RegCloseKey(some);
    EXPECT_EQ(OpenObjects(), std::vector<std::string>{});
}

// ---- durability and other processes -------------------------------------------------------

TEST_F(RegistryTest, FlushedValueSurvivesAReconnect) {
    HKEY k = Create(HKEY_LOCAL_MACHINE, u"Software\\Norvane\\Durable");
    ASSERT_EQ(SetDword(k, u"Kept", 0xCAFE), ERROR_SUCCESS);
    ASSERT_EQ(RegCloseKey(k), ERROR_SUCCESS);
    Mark();
    // Flushed through the root although the value lies three levels below it.
    EXPECT_EQ(RegFlushKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    EXPECT_TRUE(nvtest::TraceMatches(Calls(), {"RegFlushKey(HKEY_LOCAL_MACHINE) = 0"}));

    nv::platform_reset();
    EXPECT_EQ(OpenObjects(), std::vector<std::string>{});
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"software\\norvane\\durable", &k), ERROR_SUCCESS);
    // 0xCAFE is stored with its low byte first, as FE CA 00 00.
    EXPECT_EQ(Get(k, u"Kept"), (std::pair<DWORD, Bytes>{REG_DWORD, {0xFE, 0xCA, 0, 0}}));
    // A flush through an open subkey works as well.
    EXPECT_EQ(RegFlushKey(k), ERROR_SUCCESS);
    RegCloseKey(k);
}

// Another process on the unit sees a write when the call returns, without a flush, and this
// process sees the other's write through a key it already holds open.
TEST_F(RegistryTest, SecondProcessSeesWritesAtOnce) {
    // Stays open while the child runs, because the last read is meant to go through a handle that
    // is older than the child's write.
    HKEY k = Create(HKEY_LOCAL_MACHINE, kSharedPath);
    ASSERT_EQ(SetDword(k, u"FromParent", kFromParent), ERROR_SUCCESS);
    // Fatal on any exit code but 0, since without the child's answer there is nothing to read
    // below. The child must have ended by then, as its exit code is the result compared here.
    ASSERT_EQ(nvtest::SpawnSelf("NV_REGISTRY_CHILD"), 0) << "10: no key, 11: no value, 12: wrong value, 13: write failed";
    // Read without reopening the key, so a copy of the key's values kept from before the child ran
    // would fail this check.
    EXPECT_EQ(Get(k, u"FromChild"), (std::pair<DWORD, Bytes>{REG_DWORD, Dword4(kFromChild)}));
    RegCloseKey(k);
}

}  // namespace
