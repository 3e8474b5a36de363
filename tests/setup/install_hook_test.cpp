// NorvaneInstall.dll driven as the cabinet installer drives it: loaded through the platform
// loader, its hooks looked up by name and called. Every case is checked by the exact lines it
// leaves in the trace (moves, debug lines, power requests) and by the unit's \windows after.
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "NorvaneInstall.h"
#include "unit_fixture.h"

namespace {

const std::vector<std::string> kOps = {"MoveFileW", "NKDbgPrintfW", "SetSystemPowerState"};

// Trace lines as the platform writes them: strings quoted, backslashes and tabs escaped.
std::string Debug(const std::string& escaped) { return "NKDbgPrintfW(\"" + escaped + "\")"; }
std::string Move(const std::string& target, bool ok) {
    return "MoveFileW(\"windows\\\\norvane.dll\", \"windows\\\\" + target + "\") = " + (ok ? "1" : "0");
}
std::string MoveLine(int code, const std::string& name) {
    return Debug("[SETUP]\\tMoveFile(" + std::to_string(code) + " : " + name + ")\\t\\r\\n");
}
const std::string kInitBegin = Debug("[CAB]\\tInstall_Init(+++)\\t\\r\\n");
const std::string kInitEnd = Debug("[CAB]\\tInstall_Init(---)\\t\\r\\n");
const std::string kRenamed = Debug("[SETUP]\\tFILE RENAME SUCCESS GOTO SETUP\\t\\r\\n");
const std::string kNotFound = Debug("[SETUP]\\tERROR_FILE_NOT_FOUND GOTO SETUP\\t\\r\\n");
const std::string kDenied = Debug("[SETUP]\\tERROR_ACCESS_DENIED FAIL GOTO SETUP\\t\\r\\n");
const std::string kUnknown = Debug("[SETUP]\\tUNKNOWN ERROR FAIL AUTO SETUP\\t\\r\\n");
std::string Exists(const char* sign, const std::string& target) {
    return Debug(std::string("[SETUP]\\t") + sign + "ERROR_ALREADY_EXISTS : windows\\\\" + target +
                 "\\t\\r\\n");
}
// A target that is taken: the attempt, its code, and the name growing to the next one.
std::vector<std::string> Taken(const std::string& target, const std::string& next) {
    return {Move(target, false), MoveLine(183, "ERROR_ALREADY_EXISTS"), Exists("+++", target),
            Exists("---", next)};
}

std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// "norvane" + n underscores + ".dll": the n-th name after "norvane.dl_".
std::string Grown(size_t n) { return "norvane" + std::string(n, '_') + ".dll"; }

class HookTest : public nvtest::UnitTest {
protected:
    void SetUp() override {
        UnitTest::SetUp();
        Load();
    }
    void TearDown() override {
        if (hook_) {
            EXPECT_TRUE(FreeLibrary(hook_));
        }
        if (library_) {
            EXPECT_TRUE(FreeLibrary(library_));
        }
        UnitTest::TearDown();
    }
    void Load() {
        hook_ = LoadLibraryW(u"NorvaneInstall.dll");
        ASSERT_NE(hook_, nullptr) << "NorvaneInstall.dll not found, error " << GetLastError();
        installInit_ = nvtest::Export<InstallInitFn>(hook_, "Install_Init");
        installExit_ = nvtest::Export<InstallExitFn>(hook_, "Install_Exit");
        uninstallInit_ = nvtest::Export<UninstallInitFn>(hook_, "Uninstall_Init");
        uninstallExit_ = nvtest::Export<UninstallExitFn>(hook_, "Uninstall_Exit");
        ASSERT_TRUE(installInit_ && installExit_ && uninstallInit_ && uninstallExit_);
        Mark();
    }
    void Unload() {
        ASSERT_TRUE(FreeLibrary(hook_));
        hook_ = nullptr;
    }
    int InstallInit() { return installInit_(nullptr, TRUE, FALSE, u"\\windows"); }

    std::string Windows() const { return dir_ + "/fs/windows"; }
    // A file in the unit's \windows with the given text.
    void Put(const std::string& name, const std::string& text) const {
        std::ofstream(Windows() + "/" + name, std::ios::binary) << text;
    }
    // The built library as the unit's \windows\norvane.dll.
    void PutLibrary() const {
        nv::unit_copy_in(std::string(NORVANE_BIN_DIR) + "/norvane.dll", u"windows\\norvane.dll");
    }
    std::set<std::string> Names() const {
        std::set<std::string> out;
        for (auto& n : nv::unit_files(u"windows")) out.insert(nv::utf8(n));
        return out;
    }
    std::string Text(const std::string& name) const {
        std::ifstream in(Windows() + "/" + name, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    nlohmann::json Restarts() const {
        return nlohmann::json::parse(nv::unit_status_json())["restarts"];
    }

    HMODULE hook_ = nullptr;
    HMODULE library_ = nullptr;
    InstallInitFn* installInit_ = nullptr;
    InstallExitFn* installExit_ = nullptr;
    UninstallInitFn* uninstallInit_ = nullptr;
    UninstallExitFn* uninstallExit_ = nullptr;
};

TEST_F(HookTest, EntryPointPrintsAttachAndDetach) {
    Unload();
    Mark();
    hook_ = LoadLibraryW(u"NorvaneInstall.dll");
    ASSERT_NE(hook_, nullptr);
    EXPECT_TRUE(nvtest::TraceMatches(Calls(kOps), {Debug("[CABFILE]\\tDLL_PROCESS_ATTACH\\t\\r\\n")}));

    Mark();
    ASSERT_TRUE(FreeLibrary(hook_));
    hook_ = nullptr;
    EXPECT_TRUE(nvtest::TraceMatches(Calls(kOps), {Debug("[CABFILE]\\tDLL_PROCESS_DETACH\\t\\r\\n")}));
}

// One Install_Init against a prepared \windows.
struct InitCase {
    const char* label;
    std::vector<std::string> present;  // files in \windows before, the library first (each
                                       // holds its own name as text)
    std::function<void()> arrange;     // faults, besides the files
    std::vector<std::string> trace;    // between the two framing lines
    std::set<std::string> after;       // the names in \windows afterwards
    std::string movedTo;               // where the old library's bytes end up ("" none)
};

void PrintTo(const InitCase& c, std::ostream* os) { *os << c.label; }

class InstallInitCases : public HookTest, public ::testing::WithParamInterface<InitCase> {};

TEST_P(InstallInitCases, MovesTheLibraryAsideOrSaysWhyNot) {
    const InitCase& c = GetParam();
    for (auto& f : c.present) Put(f, f);
    if (c.arrange) c.arrange();
    Mark();

    EXPECT_EQ(InstallInit(), codeINSTALL_INIT_CONTINUE);

    EXPECT_TRUE(nvtest::TraceMatches(Calls(kOps), Concat({{kInitBegin}, c.trace, {kInitEnd}})));
    EXPECT_EQ(Names(), c.after);
    // The old library's bytes under the new name; every name that stays keeps what it held:
    // nothing is overwritten.
    if (!c.movedTo.empty()) {
        EXPECT_EQ(Text(c.movedTo), c.present.front());
    }
    for (auto& f : c.present) {
        if (c.after.count(f)) {
            EXPECT_EQ(Text(f), f);
        }
    }
}

void Fault(const char* target, uint32_t error) { nv::fault_add("file", target, -1, error); }

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallInitCases,
    ::testing::Values(
        InitCase{"no_library_on_the_unit",
                 {},
                 nullptr,
                 {Move("norvane.dl_", false), MoveLine(2, "ERROR_FILE_NOT_FOUND"), kNotFound},
                 {},
                 ""},
        InitCase{"moved_to_the_first_name",
                 {"norvane.dll"},
                 nullptr,
                 {Move("norvane.dl_", true), MoveLine(0, "ERROR_SUCCESS"), kRenamed},
                 {"norvane.dl_"},
                 "norvane.dl_"},
        InitCase{"first_name_taken",
                 {"norvane.dll", "norvane.dl_"},
                 nullptr,
                 Concat({Taken("norvane.dl_", "norvane_.dll"),
                         {Move("norvane_.dll", true), MoveLine(0, "ERROR_SUCCESS"), kRenamed}}),
                 {"norvane.dl_", "norvane_.dll"},
                 "norvane_.dll"},
        InitCase{"first_and_second_names_taken",
                 {"norvane.dll", "norvane.dl_", "norvane_.dll"},
                 nullptr,
                 Concat({Taken("norvane.dl_", "norvane_.dll"), Taken("norvane_.dll", "norvane__.dll"),
                         {Move("norvane__.dll", true), MoveLine(0, "ERROR_SUCCESS"), kRenamed}}),
                 {"norvane.dl_", "norvane_.dll", "norvane__.dll"},
                 "norvane__.dll"},
        // Names on the unit match without regard to case, for the library and for a taken name.
        InitCase{"names_match_without_regard_to_case",
                 {"NorVane.DLL", "NORVANE.DL_"},
                 nullptr,
                 Concat({Taken("norvane.dl_", "norvane_.dll"),
                         {Move("norvane_.dll", true), MoveLine(0, "ERROR_SUCCESS"), kRenamed}}),
                 {"NORVANE.DL_", "norvane_.dll"},
                 "norvane_.dll"},
        InitCase{"sharing_violation",
                 {"norvane.dll"},
                 [] { Fault("windows\\norvane.dll", ERROR_SHARING_VIOLATION); },
                 {Move("norvane.dl_", false), MoveLine(32, "ERROR_SHARING_VIOLATION"), kUnknown},
                 {"norvane.dll"},
                 ""},
        InitCase{"access_denied",
                 {"norvane.dll"},
                 [] { Fault("\\Windows\\Norvane.dll", ERROR_ACCESS_DENIED); },
                 {Move("norvane.dl_", false), MoveLine(5, "ERROR_ACCESS_DENIED"), kDenied},
                 {"norvane.dll"},
                 ""},
        InitCase{"invalid_handle_is_named_then_ends_as_any_other",
                 {"norvane.dll"},
                 [] { Fault("windows\\norvane.dll", ERROR_INVALID_HANDLE); },
                 {Move("norvane.dl_", false), MoveLine(6, "ERROR_INVALID_HANDLE"), kUnknown},
                 {"norvane.dll"},
                 ""},
        InitCase{"a_code_without_a_name",
                 {"norvane.dll"},
                 [] { Fault("windows\\norvane.dll", ERROR_GEN_FAILURE); },
                 {Move("norvane.dl_", false), MoveLine(31, ""), kUnknown},
                 {"norvane.dll"},
                 ""}),
    [](const ::testing::TestParamInfo<InitCase>& i) { return std::string(i.param.label); });

TEST_F(HookTest, LoadedLibraryIsMovedAsideAndKeepsWorking) {
    PutLibrary();
    library_ = LoadLibraryW(u"\\windows\\norvane.dll");
    ASSERT_NE(library_, nullptr) << GetLastError();
    auto* wlan = nvtest::Export<BOOL(DWORD)>(library_, "WLanTurnon");
    ASSERT_NE(wlan, nullptr);
    Mark();

    EXPECT_EQ(InstallInit(), codeINSTALL_INIT_CONTINUE);

    EXPECT_TRUE(nvtest::TraceMatches(
        Calls(kOps), {kInitBegin, Move("norvane.dl_", true), MoveLine(0, "ERROR_SUCCESS"), kRenamed,
                      kInitEnd}));
    EXPECT_EQ(Names(), (std::set<std::string>{"norvane.dl_"}));
    // The process that has it loaded goes on using it under its new name.
    EXPECT_EQ(wlan(1), TRUE);
    EXPECT_TRUE(nlohmann::json::parse(nv::unit_status_json())["driver"]["wlanPower"].get<bool>());
    // And the new copy can now be written where the old one was.
    PutLibrary();
    EXPECT_EQ(Names(), (std::set<std::string>{"norvane.dl_", "norvane.dll"}));
}

TEST_F(HookTest, RenamingRunsOncePerLoad) {
    Put("norvane.dll", "norvane.dll");
    Put("norvane.dl_", "norvane.dl_");
    ASSERT_EQ(InstallInit(), codeINSTALL_INIT_CONTINUE);  // moved to norvane_.dll
    Put("norvane.dll", "second");
    Mark();

    // A second call in the same load makes no attempt, whatever is on the unit.
    EXPECT_EQ(InstallInit(), codeINSTALL_INIT_CONTINUE);
    EXPECT_TRUE(nvtest::TraceMatches(Calls(kOps), {kInitBegin, kInitEnd}));
    EXPECT_EQ(Text("norvane.dll"), "second");

    // A new load starts again from the first name: the grown target went with the old load.
    Unload();
    Load();
    EXPECT_EQ(InstallInit(), codeINSTALL_INIT_CONTINUE);
    EXPECT_TRUE(nvtest::TraceMatches(
        Calls(kOps), Concat({{kInitBegin}, Taken("norvane.dl_", "norvane_.dll"),
                             Taken("norvane_.dll", "norvane__.dll"),
                             {Move("norvane__.dll", true), MoveLine(0, "ERROR_SUCCESS"), kRenamed,
                              kInitEnd}})));
    EXPECT_EQ(Text("norvane__.dll"), "second");
}

// The unit takes paths of at most 259 characters counted from the root's backslash, so the
// hook's 260-unit target never reaches its end on the unit: with every name up to 258
// characters taken, the move to the 259-character name is refused and the renaming ends there.
TEST_F(HookTest, PathLimitEndsTheRenaming) {
    const std::string first = "windows\\norvane.dl_";
    const size_t firstLen = first.size();  // 19
    Put("norvane.dll", "norvane.dll");
    Put("norvane.dl_", "norvane.dl_");
    std::vector<std::string> expected{kInitBegin};
    std::string target = "norvane.dl_";
    for (size_t n = 1; firstLen + n <= 259; ++n) {
        std::string next = Grown(n);
        ASSERT_EQ(8 + next.size(), firstLen + n);  // "windows\" + name
        if (firstLen + n <= 258) Put(next, next);
        auto taken = Taken(target, next);
        expected.insert(expected.end(), taken.begin(), taken.end());
        target = next;
    }
    ASSERT_EQ(8 + target.size(), 259u);
    expected.push_back(Move(target, false));
    expected.push_back(MoveLine(206, ""));
    expected.push_back(kUnknown);
    expected.push_back(kInitEnd);
    Mark();

    EXPECT_EQ(InstallInit(), codeINSTALL_INIT_CONTINUE);

    auto calls = Calls(kOps);
    EXPECT_TRUE(nvtest::TraceMatches(calls, expected));
    EXPECT_EQ(Text("norvane.dll"), "norvane.dll");
    EXPECT_EQ(Names().count(target), 0u);
    // The refusal leaves ERROR_FILENAME_EXCED_RANGE, the code the debug line shows.
    auto records = Records();
    uint32_t lastMoveError = 0;
    for (auto& r : records)
        if (r.op == "MoveFileW") lastMoveError = r.error;
    EXPECT_EQ(lastMoveError, static_cast<uint32_t>(ERROR_FILENAME_EXCED_RANGE));
}

// Install_Exit restarts the unit whatever the installer says failed.
struct ExitCase {
    const char* label;
    WORD dirs, files, keys, values, shortcuts;
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.label; }

class InstallExitCases : public HookTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(InstallExitCases, RestartsTheUnit) {
    const ExitCase& c = GetParam();
    int64_t before = Restarts()["count"].get<int64_t>();

    EXPECT_EQ(installExit_(nullptr, u"\\windows", c.dirs, c.files, c.keys, c.values, c.shortcuts),
              codeINSTALL_EXIT_DONE);

    EXPECT_TRUE(nvtest::TraceMatches(
        Calls(kOps),
        {Debug("[CAB]\\tInstall_Exit(+++)\\t\\r\\n"),
         R"(SetSystemPowerState("reboot", 0x00800000, 0x00001000) = 0)",
         Debug("[CAB]\\tInstall_Exit(---)\\t\\r\\n")}));
    auto r = Restarts();
    EXPECT_EQ(r["count"].get<int64_t>(), before + 1);
    EXPECT_EQ(r["lastCause"].get<std::string>(), "warm boot (SetSystemPowerState \"reboot\")");
}

INSTANTIATE_TEST_SUITE_P(Counts, InstallExitCases,
                         ::testing::Values(ExitCase{"nothing_failed", 0, 0, 0, 0, 0},
                                           ExitCase{"files_failed", 0, 3, 0, 0, 0},
                                           ExitCase{"everything_failed", 1, 2, 3, 4, 65535}),
                         [](const ::testing::TestParamInfo<ExitCase>& i) {
                             return std::string(i.param.label);
                         });

TEST_F(HookTest, InstallExitIgnoresARefusedRestart) {
    nv::fault_add("power", "reboot", -1, ERROR_NOT_SUPPORTED);
    Mark();

    EXPECT_EQ(installExit_(nullptr, u"\\windows", 0, 0, 0, 0, 0), codeINSTALL_EXIT_DONE);

    EXPECT_TRUE(nvtest::TraceMatches(
        Calls(kOps),
        {Debug("[CAB]\\tInstall_Exit(+++)\\t\\r\\n"),
         R"(SetSystemPowerState("reboot", 0x00800000, 0x00001000) = 50)",
         Debug("[CAB]\\tInstall_Exit(---)\\t\\r\\n")}));
    EXPECT_EQ(Restarts()["count"].get<int64_t>(), 0);
}

TEST_F(HookTest, UninstallHooksDoNothing) {
    Put("norvane.dll", "norvane.dll");
    Mark();
    EXPECT_EQ(uninstallInit_(nullptr, u"\\windows"), codeUNINSTALL_INIT_CONTINUE);
    EXPECT_EQ(uninstallExit_(nullptr), codeUNINSTALL_EXIT_DONE);
    EXPECT_EQ(Calls(), std::vector<std::string>{});
    EXPECT_EQ(Names(), (std::set<std::string>{"norvane.dll"}));
}

}  // namespace
