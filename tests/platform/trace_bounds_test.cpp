// The trace stays within its bounds however it is fed: many short processes, each writing only a
// few records, together never leave more than the unit keeps; a long text is recorded cut, with
// its length; the bytes of text are bounded too, and the trace's file never grows past the
// size it was made with.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "unit_fixture.h"

namespace {

// ---- a short process on the unit ------------------------------------------------------------
// The test binary starts itself with NV_TRACE_CHILD set; before any test runs, the copy makes
// kChildCalls pairs of traced calls and ends normally, so its records reach the unit at exit.
constexpr int kChildCalls = 60;

[[maybe_unused]] const int kChildExit = [] {
    if (!std::getenv("NV_TRACE_CHILD")) return 0;
    for (int i = 0; i < kChildCalls; ++i) {
        HKEY k = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, &k) != ERROR_SUCCESS) std::exit(10);
        RegCloseKey(k);
    }
    std::exit(0);
}();

// The size on storage of the unit's store: the database and its log.
long long StoreBytes(const std::string& dir) {
    long long total = 0;
    for (const char* f : {"/terminal.db", "/terminal.db-wal"}) {
        struct stat st {};
        if (::stat((dir + f).c_str(), &st) == 0) total += st.st_size;
    }
    return total;
}

long long FileBytes(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

int64_t TextBytes(const std::vector<nv::TraceRecord>& recs) {
    int64_t n = 0;
    for (auto& r : recs) n += static_cast<int64_t>(r.op.size() + r.args.size() + r.result.size());
    return n;
}

class TraceBoundsTest : public nvtest::UnitTest {
protected:
    void TearDown() override {
        ::unsetenv("NORVANE_TRACE_ROWS");
        ::unsetenv("NORVANE_TRACE_BYTES");
        nvtest::UnitTest::TearDown();
    }
    // The bounds from the environment are taken when the unit is opened.
    static void Bound(const char* name, const char* value) {
        ::setenv(name, value, 1);
        nv::platform_reset();
    }
    // A read of a value whose name is `length` characters long (there is no such value).
    static void QueryLongName(size_t length) {
        HKEY k = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, &k), ERROR_SUCCESS);
        std::u16string name(length, u'n');
        DWORD size = 0;
        EXPECT_NE(RegQueryValueExW(k, name.c_str(), nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
        RegCloseKey(k);
    }
};

TEST_F(TraceBoundsTest, ManyShortProcessesTogetherStayWithinTheRowBound) {
    Bound("NORVANE_TRACE_ROWS", "200");
    nv::trace_clear();
    const int children = 8;  // 8 x 120 records: far past the bound, no process past it alone
    for (int i = 0; i < children; ++i) ASSERT_EQ(nvtest::SpawnSelf("NV_TRACE_CHILD"), 0) << "child " << i;
    auto all = nv::trace_tail(100000);
    EXPECT_LE(all.size(), 200u);
    ASSERT_FALSE(all.empty());
    // What is kept is the newest: the last child's records all survive, the first child's do not.
    std::set<int64_t> pids;
    for (auto& r : all) pids.insert(r.pid);
    EXPECT_LT(pids.size(), static_cast<size_t>(children));
    EXPECT_EQ(all.back().op, "RegCloseKey");
    size_t lastChild = 0;
    for (auto& r : all) lastChild += r.pid == all.back().pid;
    EXPECT_EQ(lastChild, static_cast<size_t>(2 * kChildCalls));
}

TEST_F(TraceBoundsTest, ALongArgumentIsRecordedCutWithItsLength) {
    const long long before = StoreBytes(dir_);
    const size_t mib = 1 << 20;
    for (int i = 0; i < 100; ++i) QueryLongName(mib);
    auto recs = nv::trace_since(mark_);
    int queries = 0;
    for (auto& r : recs) {
        if (r.op != "RegQueryValueExW") continue;
        ++queries;
        EXPECT_LE(r.args.size(), 1100u);
        EXPECT_NE(r.args.find("...[cut: "), std::string::npos) << r.args.substr(0, 80);
        EXPECT_NE(r.args.find(" bytes]"), std::string::npos);
    }
    EXPECT_EQ(queries, 100);
    nv::platform_reset();  // the unit closed: the store's files as they stay
    EXPECT_LT(StoreBytes(dir_) - before, 4LL << 20) << "before " << before << ", after " << StoreBytes(dir_);
}

TEST_F(TraceBoundsTest, TheBytesOfTextAreBoundedAndTheTraceNeverGrowsOnStorage) {
    Bound("NORVANE_TRACE_BYTES", "65536");
    for (int i = 0; i < 400; ++i) QueryLongName(3000);  // about 1 KiB of text a record, cut
    auto all = nv::trace_tail(100000);
    EXPECT_LE(TextBytes(all), 65536);
    EXPECT_GT(TextBytes(all), 65536 / 2);  // the newest records up to the bound, not emptied
    // A unit made while the bound is lower keeps a trace of that size on storage; records
    // past it take the place of the oldest, and the file never grows.
    Reinit("default");
    QueryLongName(10);  // the new unit's first record makes its trace
    const long long made = FileBytes(dir_ + "/terminal.trace");
    EXPECT_GT(made, 0);
    EXPECT_LT(made, 3LL << 20) << "a trace of 64 KiB of records";
    for (int i = 0; i < 2000; ++i) QueryLongName(3000);
    EXPECT_EQ(FileBytes(dir_ + "/terminal.trace"), made);
    all = nv::trace_tail(100000);
    EXPECT_LE(TextBytes(all), 65536);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().op, "RegCloseKey");
    // Cleared, it shows nothing until the next call.
    nv::trace_clear();
    EXPECT_TRUE(nv::trace_tail(100).empty());
    QueryLongName(10);
    EXPECT_FALSE(nv::trace_tail(100).empty());
}

// Writers on four threads and two readers at once, on a ring a small share of what is written:
// every record a reader gets is one record whole (its value name one letter throughout, of that
// thread's length), in order, never a mixture of a record and the one written over it.
TEST_F(TraceBoundsTest, RecordsReadWhileTheRingIsWrittenOverAreWhole) {
    Bound("NORVANE_TRACE_BYTES", "65536");
    Bound("NORVANE_TRACE_ROWS", "100");
    Reinit("default");
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&stop, t] {
            HKEY k = nullptr;
            if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, &k) != ERROR_SUCCESS) return;
            std::u16string name(200 + 150 * t, static_cast<char16_t>(u'a' + t));
            while (!stop.load()) {
                DWORD size = 0;
                RegQueryValueExW(k, name.c_str(), nullptr, nullptr, nullptr, &size);
            }
            RegCloseKey(k);
        });
    size_t checked = 0;
    std::vector<std::string> problems;
    auto check = [&](const std::vector<nv::TraceRecord>& recs, int64_t after) {
        for (auto& r : recs) {
            if (r.seq <= after && problems.size() < 10)
                problems.push_back("record " + std::to_string(r.seq) + " after " + std::to_string(after));
            after = r.seq;
            if (r.op != "RegQueryValueExW") continue;
            size_t q = r.args.find(", \"");
            size_t e = q == std::string::npos ? q : r.args.find('"', q + 3);
            std::string name = e == std::string::npos ? "" : r.args.substr(q + 3, e - q - 3);
            char c = name.empty() ? '?' : name[0];
            bool whole = c >= 'a' && c <= 'd' && name == std::string(200 + 150 * (c - 'a'), c) &&
                         r.result == "2";
            if (!whole && problems.size() < 10)
                problems.push_back("record " + std::to_string(r.seq) + ": name of " + std::to_string(name.size()) +
                                   " '" + c + "', then " + r.args.substr(e == std::string::npos ? 0 : e) + " = " +
                                   r.result);
            ++checked;
        }
    };
    int64_t followed = nv::trace_mark();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < until) {
        check(nv::trace_tail(1000), 0);
        auto recs = nv::trace_since(followed);
        check(recs, followed);
        if (!recs.empty()) followed = recs.back().seq;
    }
    stop = true;
    for (auto& w : writers) w.join();
    EXPECT_EQ(problems, std::vector<std::string>{});
    EXPECT_GT(checked, 1000u);
}

// Names are shown quoted, as the console prints them: ASCII straight, quotes, backslashes and
// control characters escaped, anything else in UTF-8.
TEST_F(TraceBoundsTest, NamesAreQuotedAsTheConsoleShowsThem) {
    struct Row {
        const char* label;
        std::u16string name;
        std::string shown;
    };
    const Row rows[] = {
        {"plain", u"Brightness", "\"Brightness\""},
        {"empty", u"", "\"\""},
        {"quote and backslash", u"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"tab, return, newline", u"t\tr\rn\n", "\"t\\tr\\rn\\n\""},
        {"other controls and DEL", u"\x01x\x1f\x7f", "\"\\x01x\\x1f\\x7f\""},
        {"two bytes", u"caf\u00e9", "\"caf\xc3\xa9\""},
        {"a pair of units", u"\U0001F600!", "\"\xf0\x9f\x98\x80!\""},
    };
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, &k), ERROR_SUCCESS);
    Mark();
    for (const Row& r : rows) RegQueryValueExW(k, r.name.c_str(), nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(k);
    std::vector<std::string> shown;
    for (auto& rec : Records())
        if (rec.op == "RegQueryValueExW") {
            size_t from = rec.args.find(", ") + 2;
            shown.push_back(rec.args.substr(from, rec.args.rfind(", null, null, null, null") - from));
        }
    ASSERT_EQ(shown.size(), std::size(rows));
    for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i], rows[i].shown) << rows[i].label;
}

// A trace file the trace cannot read (another layout, or one whose making was cut short) is made
// anew under its name, never rewritten in place: a process that still has the old one mapped
// goes on without a fault.
TEST_F(TraceBoundsTest, AnUnreadableTraceFileIsMadeAnew) {
    const std::string path = dir_ + "/terminal.trace";
    // A whole ring of the layout before this one (records of text), of 100 slots and 64 KiB:
    // its name, its counts, its first counter.
    std::string previous(4096 + 100 * 24 + 65536, '\0');
    const uint32_t slots = 100;
    const uint64_t data = 65536, next = 1;
    previous.replace(0, 8, "NVTRACE2");
    previous.replace(8, 4, reinterpret_cast<const char*>(&slots), 4);
    previous.replace(16, 8, reinterpret_cast<const char*>(&data), 8);
    previous.replace(24, 8, reinterpret_cast<const char*>(&next), 8);
    for (const std::string& content : {std::string(100, 'x'), std::string(8192, '\0'), previous}) {
        nv::platform_reset();
        {
            std::FILE* f = std::fopen(path.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fwrite(content.data(), 1, content.size(), f);
            std::fclose(f);
        }
        struct stat before {};
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        QueryLongName(5);
        auto recs = nv::trace_tail(10);
        ASSERT_FALSE(recs.empty()) << content.size() << " bytes";
        EXPECT_EQ(recs.back().op, "RegCloseKey");
        struct stat after {};
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        EXPECT_NE(after.st_ino, before.st_ino) << "made anew under its name";
        EXPECT_GT(after.st_size, static_cast<off_t>(content.size()));
    }
}

// A long text is cut on a character boundary: the record stays valid UTF-8.
TEST_F(TraceBoundsTest, ATextIsCutBetweenCharacters) {
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, &k), ERROR_SUCCESS);
    for (size_t lead : {0u, 1u, 2u}) {  // shifts where the bound falls within a character
        std::u16string name(lead, u'a');
        name += std::u16string(2000, u'\u20AC');  // three bytes each in UTF-8
        DWORD size = 0;
        RegQueryValueExW(k, name.c_str(), nullptr, nullptr, nullptr, &size);
    }
    RegCloseKey(k);
    int seen = 0;
    for (auto& r : nv::trace_since(mark_)) {
        if (r.op != "RegQueryValueExW") continue;
        ++seen;
        auto cut = r.args.find("...[cut: ");
        ASSERT_NE(cut, std::string::npos);
        // Before the marker: whole characters only, so the text reads back unchanged.
        std::string head = r.args.substr(0, cut);
        ASSERT_GE(head.size(), 3u);
        EXPECT_EQ(head.substr(head.size() - 3), "\xE2\x82\xAC");
        EXPECT_EQ(nv::utf8(nv::utf16(head)), head);
    }
    EXPECT_EQ(seen, 3);
}

}  // namespace
