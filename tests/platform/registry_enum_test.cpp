// Enumeration by index: RegEnumValueW and RegEnumKeyExW answer the i-th value or sub-key of a
// key in the order they were made, whatever happened to the key between two calls. A handle
// keeps where its last answer stood so that the next index is one step on; each row below
// moves the key under such a position (a delete before it, another process, a change taken
// back) and checks that the index still means what it means counted from the start.
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string>
#include <vector>

#include "unit_fixture.h"

namespace {

// One step of a row: enumerate an index (expecting a name, or "" past the end), add or delete an
// entry through the platform, delete one through another connection to the store (as another
// process would), or delete one inside a change of the unit that is then taken back.
enum class Op { Enum, Add, Delete, DeleteElsewhere, DeleteTakenBack };
struct Step {
    Op op;
    int index;             // Enum
    const char16_t* name;  // expected (Enum) or the entry acted on
};
Step At(int i, const char16_t* expect) { return {Op::Enum, i, expect}; }
Step Add(const char16_t* n) { return {Op::Add, 0, n}; }
Step Del(const char16_t* n) { return {Op::Delete, 0, n}; }
Step DelElsewhere(const char16_t* n) { return {Op::DeleteElsewhere, 0, n}; }
Step DelTakenBack(const char16_t* n) { return {Op::DeleteTakenBack, 0, n}; }

struct EnumCase {
    const char* label;
    std::vector<Step> steps;  // on a key holding "b", "A", "c", "D" made in that order
};

const EnumCase kCases[] = {
    {"made order, not name order", {At(0, u"b"), At(1, u"A"), At(2, u"c"), At(3, u"D"), At(4, u"")}},
    {"an index asked again", {At(0, u"b"), At(1, u"A"), At(1, u"A"), At(2, u"c")}},
    {"indexes backwards", {At(3, u"D"), At(2, u"c"), At(0, u"b"), At(1, u"A")}},
    {"an index skipped", {At(0, u"b"), At(2, u"c"), At(3, u"D"), At(5, u"")}},
    {"past the end, then from the start", {At(4, u""), At(4, u""), At(0, u"b"), At(1, u"A")}},
    {"a delete before the position shifts what follows",
     {At(0, u"b"), At(1, u"A"), Del(u"b"), At(1, u"c"), At(2, u"D"), At(3, u"")}},
    {"a delete at the position", {At(0, u"b"), At(1, u"A"), Del(u"A"), At(1, u"c"), At(2, u"D")}},
    {"a delete after the position", {At(0, u"b"), At(1, u"A"), Del(u"c"), At(2, u"D"), At(3, u"")}},
    {"an added entry goes to the end", {At(2, u"c"), Add(u"a0"), At(3, u"D"), At(4, u"a0"), At(5, u"")}},
    {"rewriting an entry keeps its place", {At(0, u"b"), Add(u"B"), At(1, u"A"), At(0, u"b"), At(4, u"")}},
    {"another process deletes before the position",
     {At(0, u"b"), At(1, u"A"), DelElsewhere(u"b"), At(1, u"c"), At(2, u"D"), At(3, u"")}},
    {"a delete taken back", {At(0, u"b"), DelTakenBack(u"b"), At(1, u"A"), At(2, u"c"), At(4, u"")}},
    {"deleted, then made again at the end", {At(1, u"A"), Del(u"b"), Add(u"b"), At(1, u"c"), At(3, u"b")}},
};

class RegistryEnum : public nvtest::UnitTest, public ::testing::WithParamInterface<bool> {
protected:
    bool values() const { return GetParam(); }
    // The key of a row, made afresh for it.
    void Make() {
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Order", 0, nullptr, 0, 0, nullptr, &key_, nullptr),
                  ERROR_SUCCESS);
        for (auto n : {u"b", u"A", u"c", u"D"}) ASSERT_EQ(Add(n), ERROR_SUCCESS);
    }
    void Remove() {
        EXPECT_EQ(RegCloseKey(key_), ERROR_SUCCESS);
        EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Order"), ERROR_SUCCESS);
        key_ = nullptr;
    }
    LONG Add(const char16_t* n) {
        if (values()) {
            DWORD v = 7;
            return RegSetValueExW(key_, n, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
        }
        HKEY sub = nullptr;
        LONG rc = RegCreateKeyExW(key_, n, 0, nullptr, 0, 0, nullptr, &sub, nullptr);
        if (rc == ERROR_SUCCESS) RegCloseKey(sub);
        return rc;
    }
    LONG Delete(const char16_t* n) { return values() ? RegDeleteValueW(key_, n) : RegDeleteKeyW(key_, n); }
    // The name at index, "" for no more items, "error N" for anything else.
    std::u16string At(DWORD i) {
        WCHAR name[64];
        DWORD size = 64;
        std::fill(std::begin(name), std::end(name), u'#');
        LONG rc = values() ? RegEnumValueW(key_, i, name, &size, nullptr, nullptr, nullptr, nullptr)
                           : RegEnumKeyExW(key_, i, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) return u"";
        if (rc != ERROR_SUCCESS) return u"error " + nv::utf16(std::to_string(rc));
        if (name[size] != 0) return u"no terminator";
        return std::u16string(name, size);
    }
    void DeleteElsewhere(const char16_t* n) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((dir_ + "/terminal.db").c_str(), &db), SQLITE_OK);
        sqlite3_busy_timeout(db, 5000);
        std::string fold = nv::utf8(n);
        for (auto& c : fold) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // HKLM (id 2) \\ Software \\ Order
        const char* sql = values()
            ? "DELETE FROM reg_values WHERE fold = ?1 AND key = (SELECT o.id FROM reg_keys o JOIN reg_keys s"
              " ON o.parent = s.id WHERE o.fold = 'order' AND s.fold = 'software' AND s.parent = 2)"
            : "DELETE FROM reg_keys WHERE fold = ?1 AND parent = (SELECT o.id FROM reg_keys o JOIN reg_keys s"
              " ON o.parent = s.id WHERE o.fold = 'order' AND s.fold = 'software' AND s.parent = 2)";
        sqlite3_stmt* s = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, sql, -1, &s, nullptr), SQLITE_OK);
        sqlite3_bind_text(s, 1, fold.c_str(), -1, SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
        EXPECT_EQ(sqlite3_changes(db), 1);
        sqlite3_finalize(s);
        sqlite3_close(db);
    }
    HKEY key_ = nullptr;
};

TEST_P(RegistryEnum, IndexesCountFromTheStartWhateverMovedBetweenCalls) {
    for (auto& c : kCases) {
        SCOPED_TRACE(c.label);
        Make();
        int n = 0;
        for (auto& s : c.steps) {
            SCOPED_TRACE("step " + std::to_string(n++));
            switch (s.op) {
                case Op::Enum: EXPECT_EQ(nv::utf8(At(static_cast<DWORD>(s.index))), nv::utf8(s.name)); break;
                case Op::Add: EXPECT_EQ(Add(s.name), ERROR_SUCCESS); break;
                case Op::Delete: EXPECT_EQ(Delete(s.name), ERROR_SUCCESS); break;
                case Op::DeleteElsewhere: DeleteElsewhere(s.name); break;
                case Op::DeleteTakenBack:
                    // Inside the change the entry is gone and the key is enumerated without it;
                    // then the change is taken back and the entry is there again.
                    EXPECT_THROW(nv::unit_change([&] {
                                     EXPECT_EQ(Delete(s.name), ERROR_SUCCESS);
                                     EXPECT_NE(nv::utf8(At(0)), nv::utf8(s.name));
                                     throw std::runtime_error("taken back");
                                 }),
                                 std::runtime_error);
                    break;
            }
        }
        Remove();
    }
    EXPECT_EQ(OpenObjects(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(ValuesAndKeys, RegistryEnum, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Values" : "SubKeys"; });

class RegistryEnumHandles : public nvtest::UnitTest {};

// Two handles of the same key enumerate independently: each one's position is its own.
TEST_F(RegistryEnumHandles, TwoHandlesEnumerateIndependently) {
    HKEY a = nullptr, b = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Two", 0, nullptr, 0, 0, nullptr, &a, nullptr), 0);
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Two", 0, 0, &b), 0);
    for (DWORD i = 0; i < 3; ++i) {
        DWORD v = i;
        std::u16string n = u"v" + nv::utf16(std::to_string(i));
        ASSERT_EQ(RegSetValueExW(a, n.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4), 0);
    }
    auto name = [](HKEY k, DWORD i) {
        WCHAR buf[16];
        DWORD size = 16;
        LONG rc = RegEnumValueW(k, i, buf, &size, nullptr, nullptr, nullptr, nullptr);
        return rc == ERROR_SUCCESS ? nv::utf8(std::u16string(buf, size)) : "error " + std::to_string(rc);
    };
    EXPECT_EQ(name(a, 0), "v0");
    EXPECT_EQ(name(a, 1), "v1");
    EXPECT_EQ(name(b, 0), "v0");
    EXPECT_EQ(name(a, 2), "v2");
    EXPECT_EQ(name(b, 1), "v1");
    EXPECT_EQ(name(b, 3), "error 259");
    EXPECT_EQ(RegCloseKey(a), 0);
    EXPECT_EQ(RegCloseKey(b), 0);
}

}  // namespace
