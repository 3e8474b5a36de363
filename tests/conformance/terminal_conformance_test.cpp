// The conformance cases on the virtual terminal: each case of conformance_cases.h on a fresh
// unit, with the library and the hook loaded through the platform loader. The same table runs
// under Wine in the Windows build (wine_runner.cpp).
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "conformance_cases.h"
#include "unit_cases.h"
#include "emulator.h"
#include "unit_fixture.h"

namespace conformance {
// Case names in test listings, in place of the records' bytes.
void PrintTo(const LibraryCase& c, std::ostream* os) { *os << c.family << "." << c.name; }
void PrintTo(const SemanticCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const UnitCase& c, std::ostream* os) { *os << c.family << "." << c.name; }
}  // namespace conformance

namespace {

using namespace conformance;
namespace fs = std::filesystem;
using Json = nlohmann::json;

class TerminalEnv : public Env {
public:
    explicit TerminalEnv(std::string unitDir) : unit_(unitDir), fs_(std::move(unitDir) + "/fs") {}

    bool MakeFile(const char* path, const char* content) override {
        fs::path p = HostPath(path);
        std::error_code ec;
        fs::create_directories(p.parent_path(), ec);
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << content;
        return static_cast<bool>(out);
    }

    bool FileExists(const char* path) override { return fs::exists(HostPath(path)); }

    // The terminal's services own these events and take each signal on the signalling thread;
    // what a service did shows in the unit's state.
    int SeenByWaiter(const WCHAR* event, const std::function<void()>& call) override {
        struct Waiter {
            const char* event;
            const char* before;  // an event set first, so that the state has something to change
            Json::json_pointer state;
        };
        static const Waiter waiters[] = {
            {"BackLightChangeEvent", nullptr, Json::json_pointer("/backlight/settingsReloads")},
            {"BackLightTurnOnEvent", "BackLightTurnOffEvent", Json::json_pointer("/backlight/on")},
            {"BackLightTurnOffEvent", "BackLightTurnOnEvent", Json::json_pointer("/backlight/on")},
            {"PowerManager/ReloadActivityTimeouts", nullptr, Json::json_pointer("/power/timeoutReloads")},
        };
        std::string name = nv::utf8(event);
        for (const Waiter& w : waiters) {
            if (name != w.event) continue;
            if (w.before) {
                HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nv::utf16(w.before).c_str());
                if (!e) return -1;
                SetEvent(e);
                CloseHandle(e);
            }
            Json before = Json::parse(nv::unit_status_json()).at(w.state);
            call();
            Json after = Json::parse(nv::unit_status_json()).at(w.state);
            return after != before ? 0 : 1;
        }
        return -1;
    }

    bool WithoutControlDriver() override {
        nv::fault_add("driver", "MIS1:", -1, ERROR_DEV_NOT_EXIST);
        return true;
    }

    // The console beside this program, on the same unit, as a user runs it from a shell.
    bool Console(const char* args, std::string& out) override {
        fs::path console = fs::read_symlink("/proc/self/exe").parent_path() / "norvane-terminal";
        // A cross build's console runs through the emulator, as every program of the build does.
        std::string command = "NORVANE_TERMINAL='" + unit_ + "' ";
        for (const std::string& part : nvtest::EmulatorCommand()) command += "'" + part + "' ";
        command += "'" + console.string() + "' " + args + " 2>&1";
        out.clear();
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) return false;
        char chunk[4096];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
        return ::pclose(pipe) == 0;
    }

private:
    fs::path HostPath(const char* unitPath) const {
        std::string p = unitPath;
        for (char& c : p)
            if (c == '\\') c = '/';
        return fs_ / p;
    }
    std::string unit_;
    fs::path fs_;
};

// A fresh unit without the keys the cases make themselves: the shipped profile has them.
class Conformance : public nvtest::UnitTest {
protected:
    void SetUp() override {
        nvtest::UnitTest::SetUp();
        RegDeleteKeyW(HKEY_CURRENT_USER, NV_BACKLIGHT_KEY);
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, NV_TIMEOUTS_KEY);
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, NV_AUTOHIDE_KEY);
        RegDeleteKeyW(HKEY_CURRENT_USER, NV_SCRATCH_KEY);
    }
};

class LibraryConformance : public Conformance, public ::testing::WithParamInterface<LibraryCase> {};

TEST_P(LibraryConformance, Passes) {
    TerminalEnv env(dir_);
    Result r = GetParam().run(env);
    EXPECT_TRUE(r.ok) << r.why;
}

INSTANTIATE_TEST_SUITE_P(Cases, LibraryConformance, ::testing::ValuesIn(LibraryCases()),
                         [](const auto& info) { return std::string(info.param.family) + "_" + info.param.name; });

class UnitConformance : public Conformance, public ::testing::WithParamInterface<UnitCase> {};

// The device families: what the calls returned, the driver's requests in the unit's trace, the
// unit's state afterwards, all read through the console.
TEST_P(UnitConformance, Passes) {
    TerminalEnv env(dir_);
    Result r = RunUnitCase(GetParam(), env);
    EXPECT_TRUE(r.ok) << r.why;
}

INSTANTIATE_TEST_SUITE_P(Cases, UnitConformance, ::testing::ValuesIn(UnitCases()),
                         [](const auto& info) { return std::string(info.param.family) + "_" + info.param.name; });

class SemanticConformance : public Conformance, public ::testing::WithParamInterface<SemanticCase> {};

// The terminal follows Win32 except where the table says it differs, and why.
TEST_P(SemanticConformance, AsTheTableSays) {
    TerminalEnv env(dir_);
    const SemanticCase& c = GetParam();
    EXPECT_EQ(c.run(env), c.terminal ? c.terminal : c.win32);
}

INSTANTIATE_TEST_SUITE_P(Cases, SemanticConformance, ::testing::ValuesIn(SemanticCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
