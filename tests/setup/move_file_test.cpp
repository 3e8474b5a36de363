// MoveFileW on the virtual terminal: renames inside the unit's file system, matched without
// regard to case, never replacing a target and never reaching outside fs/; and the host's
// functions that put files into the unit for the console.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "unit_fixture.h"

namespace {

namespace fs = std::filesystem;

// Gives a path the form it has in a trace line: windows\a.txt becomes "windows\\a.txt", quotes
// included. Working byte by byte on UTF-8 is sound because a backslash byte never occurs inside a
// multi-byte character.
std::string Quote(const std::u16string& s) {
    std::string out = "\"";
    for (char c : nv::utf8(s)) {
        if (c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// A unit path of `length` characters: folder "windows", then a name of x's.
std::u16string LongPath(size_t length, bool fromRoot = false) {
    std::u16string p = fromRoot ? u"\\windows\\" : u"windows\\";
    // The length includes the prefix, 8 characters without the leading backslash and 9 with it, so
    // LongPath(258) and LongPath(259, true) both end in a name of 250 x's. A length below the
    // prefix would wrap around, as size_t is unsigned.
    return p + std::u16string(length - p.size(), u'x');
}

// "{out}" in a case stands for a host folder outside the unit that links point to.
constexpr const char* kOut = "{out}";

// Gives each test a small tree under fs/ and a separate folder outside the unit. Paths are written
// in two ways: host paths with forward slashes, which Host resolves for Read, and unit paths with
// backslashes, which Unit prepares for MoveFileW.
class MoveFileTest : public nvtest::UnitTest {
protected:
    void SetUp() override {
        UnitTest::SetUp();
        Write("windows/a.txt", "A");
        Write("windows/b.txt", "B");
        // The folder has to exist before Write, since an ofstream does not create folders and
        // would fail without a word.
        fs::create_directories(Fs() + "/docs");
        Write("docs/readme.txt", "R");
        std::ofstream(outside_.path() + "/f.txt") << "outside";
        // Two links lead out of the unit: a folder link, to be met in the middle of a path, and a
        // file link, to be met as its last name.
        fs::create_directory_symlink(outside_.path(), Fs() + "/windows/out");
        fs::create_symlink(outside_.path() + "/f.txt", Fs() + "/windows/lnk.txt");
        // Marked last, once the tree is complete, so that the trace a test reads starts with its
        // own calls.
        Mark();
    }
    std::string Fs() const { return dir_ + "/fs"; }
    void Write(const std::string& rel, const std::string& text) const {
        std::ofstream(Fs() + "/" + rel, std::ios::binary) << text;
    }
    // A path relative to fs/, or one under the outside folder.
    std::string Host(const std::string& rel) const {
        // "{out}/f.txt" becomes the outside folder's path followed by "/f.txt"; other paths are
        // taken from fs/, so "../x" means the unit's own folder, beside fs/.
        if (rel.rfind(kOut, 0) == 0) return outside_.path() + rel.substr(std::string(kOut).size());
        return Fs() + "/" + rel;
    }
    std::u16string Unit(const std::u16string& p) const {
        std::string s = nv::utf8(p);
        // The outside folder's path is known only at run time, so a case table can name it only by
        // the placeholder. Paths without it pass through unchanged.
        if (s.rfind(kOut, 0) == 0) s = outside_.path() + s.substr(std::string(kOut).size());
        return nv::utf16(s);
    }
    std::optional<std::string> Read(const std::string& rel) const {
        struct stat st {};
        // lstat does not follow a link in the last place, so a link is reported as "<link>" and
        // not as the text of the file it points to. A path that cannot be examined counts as
        // absent, which is what the gone lists compare with.
        if (::lstat(Host(rel).c_str(), &st) != 0) return std::nullopt;
        if (S_ISDIR(st.st_mode)) return std::string("<folder>");
        if (S_ISLNK(st.st_mode)) return std::string("<link>");
        std::ifstream in(Host(rel), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    nvtest::TempDir outside_;
};

// One move and the state it must leave. Only the paths listed in after and gone are checked, so a
// case has to name each file whose fate matters to it.
struct MoveCase {
    const char* label;
    std::u16string from, to;
    DWORD error;  // 0: the move succeeds
    std::map<std::string, std::string> after;  // host paths (under fs/ or {out}) and contents
    std::vector<std::string> gone;             // host paths that must not exist afterwards
};

// Lets GoogleTest show the label for a failing case instead of the raw bytes of the struct.
void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.label; }

class MoveFile : public MoveFileTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(MoveFile, MovesOrRefuses) {
    const MoveCase& c = GetParam();
    std::u16string from = Unit(c.from), to = Unit(c.to);

    BOOL ok = MoveFileW(from.c_str(), to.c_str());

    EXPECT_EQ(ok, c.error == 0 ? TRUE : FALSE);
    // Read straight after the move, before other calls could change it. For a successful case the
    // expected 0 is the value from before the call, since success leaves the last error alone.
    EXPECT_EQ(GetLastError(), c.error);
    auto records = Records();
    // A refused move is traced just like a successful one, and either leaves exactly one record.
    ASSERT_EQ(records.size(), 1u);
    // The line carries the paths as the caller spelled them, with their case and leading
    // backslashes, and the BOOL result; the error code is kept apart in the record.
    EXPECT_EQ(records[0].line(),
              "MoveFileW(" + Quote(from) + ", " + Quote(to) + ") = " + (ok ? "1" : "0"));
    EXPECT_EQ(records[0].error, c.error);
    for (auto& [path, text] : c.after) EXPECT_EQ(Read(path), text) << path;
    for (auto& path : c.gone) EXPECT_EQ(Read(path), std::nullopt) << path;
}

// Every file and the file link that SetUp makes, with their first contents. The refused cases
// compare with it, so a move that fails must not have changed, replaced or followed any of them.
const std::map<std::string, std::string> kUntouched = {
    {"windows/a.txt", "A"}, {"windows/b.txt", "B"}, {"docs/readme.txt", "R"},
    {"{out}/f.txt", "outside"}, {"windows/lnk.txt", "<link>"}};

// The longest accepted path has 259 characters from the root's backslash, hence 258 when that
// backslash is left out. To find such a file on the host, replace(7, 1, "/") turns the backslash
// after the seven letters of "windows" into a slash; the rooted form first loses its leading one
// through substr(1). "DOCS" in a gone list shows that the existing docs folder was used and no
// second one made.
INSTANTIATE_TEST_SUITE_P(
    Moves, MoveFile,
    ::testing::Values(
        MoveCase{"a_file", u"windows\\a.txt", u"windows\\c.txt", 0,
                 {{"windows/c.txt", "A"}}, {"windows/a.txt"}},
        MoveCase{"with_leading_backslashes", u"\\windows\\a.txt", u"\\windows\\c.txt", 0,
                 {{"windows/c.txt", "A"}}, {"windows/a.txt"}},
        MoveCase{"source_matched_without_case", u"WINDOWS\\A.TXT", u"windows\\c.txt", 0,
                 {{"windows/c.txt", "A"}}, {"windows/a.txt"}},
        MoveCase{"into_another_folder_matched_without_case", u"windows\\a.txt", u"DOCS\\a.txt", 0,
                 {{"docs/a.txt", "A"}}, {"windows/a.txt", "DOCS"}},
        MoveCase{"a_folder", u"docs", u"papers", 0, {{"papers/readme.txt", "R"}}, {"docs"}},
        MoveCase{"onto_itself_changes_only_the_case", u"windows\\a.txt", u"windows\\A.TXT", 0,
                 {{"windows/A.TXT", "A"}}, {"windows/a.txt"}},
        MoveCase{"target_of_258_characters", u"windows\\a.txt", LongPath(258), 0,
                 {{nv::utf8(LongPath(258)).replace(7, 1, "/"), "A"}}, {"windows/a.txt"}},
        MoveCase{"target_of_259_characters_from_the_root", u"windows\\a.txt",
                 LongPath(259, true), 0,
                 {{nv::utf8(LongPath(259, true)).substr(1).replace(7, 1, "/"), "A"}},
                 {"windows/a.txt"}}),
    [](const ::testing::TestParamInfo<MoveCase>& i) { return std::string(i.param.label); });

// A missing last name gives ERROR_FILE_NOT_FOUND, a missing folder on either side
// ERROR_PATH_NOT_FOUND. LongPath(259) lacks the root's backslash and so counts as 260, one too
// many. The name of 130 accented letters makes a path of only 138 characters, but takes 260 bytes
// in UTF-8, above the usual 255-byte limit for one name on Linux. A folder as target is a taken
// name; the file is not moved into it.
INSTANTIATE_TEST_SUITE_P(
    Failures, MoveFile,
    ::testing::Values(
        MoveCase{"source_missing", u"windows\\zz.txt", u"windows\\c.txt", ERROR_FILE_NOT_FOUND,
                 kUntouched, {"windows/c.txt"}},
        MoveCase{"source_folder_missing", u"nofolder\\a.txt", u"windows\\c.txt",
                 ERROR_PATH_NOT_FOUND, kUntouched, {"windows/c.txt"}},
        MoveCase{"source_empty", u"", u"windows\\c.txt", ERROR_PATH_NOT_FOUND, kUntouched, {}},
        MoveCase{"target_folder_missing", u"windows\\a.txt", u"nofolder\\a.txt",
                 ERROR_PATH_NOT_FOUND, kUntouched, {"nofolder"}},
        MoveCase{"target_exists", u"windows\\a.txt", u"windows\\b.txt", ERROR_ALREADY_EXISTS,
                 kUntouched, {}},
        MoveCase{"target_exists_in_another_case", u"windows\\a.txt", u"WINDOWS\\B.TXT",
                 ERROR_ALREADY_EXISTS, kUntouched, {"windows/B.TXT"}},
        MoveCase{"target_is_a_folder", u"windows\\a.txt", u"Docs", ERROR_ALREADY_EXISTS,
                 kUntouched, {"docs/a.txt"}},
        MoveCase{"target_of_259_characters", u"windows\\a.txt", LongPath(259),
                 ERROR_FILENAME_EXCED_RANGE, kUntouched, {}},
        MoveCase{"target_of_260_characters_from_the_root", u"windows\\a.txt",
                 LongPath(260, true), ERROR_FILENAME_EXCED_RANGE, kUntouched, {}},
        // Checked before the source is looked for.
        MoveCase{"source_of_259_characters", LongPath(259), u"windows\\c.txt",
                 ERROR_FILENAME_EXCED_RANGE, kUntouched, {"windows/c.txt"}},
        // Short enough for the unit, too long for one name of the host's file system.
        MoveCase{"name_too_long_for_the_host", u"windows\\a.txt",
                 u"windows\\" + std::u16string(130, u'\u00e9'), ERROR_FILENAME_EXCED_RANGE,
                 kUntouched, {}}),
    [](const ::testing::TestParamInfo<MoveCase>& i) { return std::string(i.param.label); });

// Paths that would leave fs/ fail in two ways: forward-slash and drive paths are invalid names,
// while ".." and links are denied. A ".." is refused even where the path would end inside the unit
// again. A link as the target gives ERROR_ACCESS_DENIED, not ERROR_ALREADY_EXISTS, although its
// name is taken.
INSTANTIATE_TEST_SUITE_P(
    Confinement, MoveFile,
    ::testing::Values(
        MoveCase{"dotdot_source", u"..\\terminal.db", u"windows\\db", ERROR_ACCESS_DENIED,
                 kUntouched, {"windows/db"}},
        MoveCase{"dotdot_target", u"windows\\a.txt", u"..\\x", ERROR_ACCESS_DENIED, kUntouched,
                 {"../x"}},
        MoveCase{"dotdot_that_would_come_back", u"windows\\..\\windows\\a.txt", u"windows\\c.txt",
                 ERROR_ACCESS_DENIED, kUntouched, {"windows/c.txt"}},
        MoveCase{"host_absolute_source", u"/etc/passwd", u"windows\\passwd", ERROR_INVALID_NAME,
                 kUntouched, {"windows/passwd"}},
        MoveCase{"host_absolute_target", u"windows\\a.txt", u"{out}/a.txt", ERROR_INVALID_NAME,
                 kUntouched, {"{out}/a.txt"}},
        MoveCase{"drive_name", u"C:\\windows\\a.txt", u"windows\\c.txt", ERROR_INVALID_NAME,
                 kUntouched, {"windows/c.txt"}},
        MoveCase{"source_through_a_folder_link", u"windows\\out\\f.txt", u"windows\\f.txt",
                 ERROR_ACCESS_DENIED, kUntouched, {"windows/f.txt"}},
        MoveCase{"target_through_a_folder_link", u"windows\\a.txt", u"windows\\out\\a.txt",
                 ERROR_ACCESS_DENIED, kUntouched, {"{out}/a.txt"}},
        MoveCase{"source_is_a_link", u"windows\\lnk.txt", u"windows\\l2.txt", ERROR_ACCESS_DENIED,
                 kUntouched, {"windows/l2.txt"}},
        MoveCase{"target_is_a_link", u"windows\\a.txt", u"windows\\LNK.txt", ERROR_ACCESS_DENIED,
                 kUntouched, {}}),
    [](const ::testing::TestParamInfo<MoveCase>& i) { return std::string(i.param.label); });

TEST_F(MoveFileTest, NullPathsAreRefused) {
    EXPECT_FALSE(MoveFileW(nullptr, u"windows\\c.txt"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(MoveFileW(u"windows\\a.txt", nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // Calls refused for a null path are traced too, with null written without quotes to set it
    // apart from an empty path.
    EXPECT_EQ(Calls(), (std::vector<std::string>{R"(MoveFileW(null, "windows\\c.txt") = 0)",
                                                 R"(MoveFileW("windows\\a.txt", null) = 0)"}));
    EXPECT_EQ(Read("windows/a.txt"), "A");
}

TEST_F(MoveFileTest, FileFaultStrikesTheSourceOnly) {
    // The target is the source's unit path in any spelling; it strikes only a file that exists.
    nv::fault_add("file", "\\WINDOWS\\\\A.TXT", 1, ERROR_SHARING_VIOLATION);
    // No such file exists, so this one is never used up: the first move below reports the missing
    // file instead of the fault's error, and the fault is still listed at the end.
    nv::fault_add("file", "windows\\zz.txt", 1, ERROR_ACCESS_DENIED);

    EXPECT_FALSE(MoveFileW(u"windows\\zz.txt", u"windows\\c.txt"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // If the fault also struck targets, this move would end in a sharing violation and use up the
    // single strike that the next move needs.
    EXPECT_FALSE(MoveFileW(u"windows\\b.txt", u"windows\\a.txt"));  // a.txt as a target: 183
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_FALSE(MoveFileW(u"windows\\a.txt", u"windows\\c.txt"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(Read("windows/a.txt"), "A");
    // Struck once; the next move goes through.
    EXPECT_TRUE(MoveFileW(u"windows\\a.txt", u"windows\\c.txt"));
    // A move that succeeds leaves the last-error value as it was.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(Read("windows/c.txt"), "A");
    auto left = nv::fault_list();
    // The fault on a.txt is gone after its one strike; the one on the missing file remains.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].target, "windows\\zz.txt");
}

TEST_F(MoveFileTest, FileFaultWithoutAnErrorIsASharingViolation) {
    // The last argument is the error to report. With 0 the refused move still gets a code, so a
    // caller is not left with a failure and a last error of 0.
    nv::fault_add("file", "windows\\a.txt", -1, 0);
    EXPECT_FALSE(MoveFileW(u"windows\\a.txt", u"windows\\c.txt"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
}

TEST_F(MoveFileTest, HostCopiesFilesIntoTheUnit) {
    std::string src = outside_.path() + "/new.bin";
    std::ofstream(src, std::ios::binary) << "NEW";

    // Replaces a file matched without regard to case, keeping the unit's spelling.
    nv::unit_copy_in(src, u"\\WINDOWS\\A.TXT");
    // Read goes by the host's exact spelling, so finding the new text here shows that the old file
    // was replaced under its own name.
    EXPECT_EQ(Read("windows/a.txt"), "NEW");
    nv::unit_copy_in(src, u"docs\\new.bin");
    EXPECT_EQ(Read("docs/new.bin"), "NEW");
    // The whole listing is compared, in order: a second A.TXT or a leftover temporary file would
    // show up here. Links and folders are listed by name like files.
    EXPECT_EQ(nv::unit_files(u"windows"),
              (std::vector<std::u16string>{u"a.txt", u"b.txt", u"lnk.txt", u"out"}));
    EXPECT_EQ(nv::unit_files(u"\\"), (std::vector<std::u16string>{u"docs", u"windows"}));

    // The copy keeps to the same borders as a move, but reports a refusal by throwing: a way out
    // through "..", one through a folder link, a missing target folder, and a source that cannot
    // be found.
    EXPECT_THROW(nv::unit_copy_in(src, u"..\\escaped.bin"), std::runtime_error);
    EXPECT_THROW(nv::unit_copy_in(src, u"windows\\out\\escaped.bin"), std::runtime_error);
    EXPECT_THROW(nv::unit_copy_in(src, u"nofolder\\x.bin"), std::runtime_error);
    EXPECT_THROW(nv::unit_copy_in(outside_.path() + "/missing", u"windows\\x.bin"),
                 std::runtime_error);
    EXPECT_THROW(nv::unit_files(u"nofolder"), std::runtime_error);
    // A throw alone would not prove that nothing was written, so both places outside fs/ are
    // looked at as well.
    EXPECT_EQ(Read("../escaped.bin"), std::nullopt);
    EXPECT_EQ(Read("{out}/escaped.bin"), std::nullopt);

    EXPECT_TRUE(nv::unit_remove(u"Windows\\B.txt"));
    // Removing what is already gone, or what lies in a missing folder, returns false; only the
    // link below makes it throw.
    EXPECT_FALSE(nv::unit_remove(u"windows\\b.txt"));
    EXPECT_FALSE(nv::unit_remove(u"nofolder\\b.txt"));
    EXPECT_THROW(nv::unit_remove(u"windows\\lnk.txt"), std::runtime_error);
    // The file behind the link must survive the refused removal.
    EXPECT_EQ(Read("{out}/f.txt"), "outside");
    // None of this is an operation of the unit: nothing in the trace.
    EXPECT_EQ(Calls(), std::vector<std::string>{});
}

// A copy killed half-way leaves its temporary file beside the target; the next copy into that
// folder removes it, unless a live copy still holds it (its lock is taken).
TEST_F(MoveFileTest, CopyRemovesTemporaryFilesOfKilledCopies) {
    std::string src = outside_.path() + "/new.bin";
    std::ofstream(src, std::ios::binary) << "NEW";
    // A flock lock ends with the process that held it, so a killed copy's file is one that nobody
    // has locked, like this one.
    std::ofstream(Fs() + "/windows/.norvane-copy-dead01", std::ios::binary) << std::string(4096, 'x');
    std::ofstream(Fs() + "/windows/.norvane-copy-live01", std::ios::binary) << "partial";
    int live = ::open((Fs() + "/windows/.norvane-copy-live01").c_str(), O_RDONLY);
    ASSERT_GE(live, 0);
    // A flock lock belongs to the open file, not to the process. The lock taken here therefore
    // also holds against another open of the file in this same process, which lets the test play
    // the live copy.
    ASSERT_EQ(::flock(live, LOCK_EX), 0);

    nv::unit_copy_in(src, u"windows\\c.txt");
    EXPECT_EQ(Read("windows/c.txt"), "NEW");
    EXPECT_EQ(Read("windows/.norvane-copy-dead01"), std::nullopt);
    EXPECT_EQ(Read("windows/.norvane-copy-live01"), "partial");
    ::close(live);
    // Closing the only descriptor released the lock, so the same file now counts as a leftover and
    // this copy clears it away.
    nv::unit_copy_in(src, u"windows\\c.txt");
    EXPECT_EQ(Read("windows/.norvane-copy-live01"), std::nullopt);
}

}  // namespace
