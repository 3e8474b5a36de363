// norvane-terminal driven as a user drives it: the built program spawned with arguments, its
// exit code and output checked. Most tests are tables of steps run in order on one unit.
#include <fcntl.h>
#include <sqlite3.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "unit_fixture.h"
#include "version_files.h"

extern char** environ;

namespace {

const std::string kConsole = NORVANE_BIN_DIR "/norvane-terminal";

struct Result {
    int code = -1;
    std::string out, err;
    std::string all() const { return out + err; }
};

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The console started with args; env entries replace those of this process.
class Process {
public:
    // stackKiB: the console runs with its stack limited to that much (through the shell's ulimit).
    // wrapper: a program that runs the console (strace with its options), placed before it.
    Process(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
            int stackKiB = 0, const std::vector<std::string>& wrapper = {}) {
        static int serial = 0;
        std::string base = nvtest_tmp() + "/console-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
        outPath_ = base + ".out";
        errPath_ = base + ".err";
        std::vector<std::string> argv = nvtest::ProgramCommand(kConsole, args);
        if (stackKiB > 0)
            argv.insert(argv.begin(), {"/bin/sh", "-c", "ulimit -s " + std::to_string(stackKiB) + " && exec \"$0\" \"$@\""});
        argv.insert(argv.begin(), wrapper.begin(), wrapper.end());
        std::vector<std::string> envs;
        for (char** e = environ; *e; ++e) {
            std::string kv = *e;
            if (!env.count(kv.substr(0, kv.find('=')))) envs.push_back(kv);
        }
        for (auto& [k, v] : env) envs.push_back(k + "=" + v);
        std::vector<char*> a, en;
        for (auto& s : argv) a.push_back(s.data());
        a.push_back(nullptr);
        for (auto& s : envs) en.push_back(s.data());
        en.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int rc = posix_spawn(&pid_, argv[0].c_str(), &fa, nullptr, a.data(), en.data());
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0) pid_ = -1;
    }
    void signal(int sig) {
        if (pid_ > 0) ::kill(pid_, sig);
    }
    Result wait() {
        Result r;
        if (pid_ > 0) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
            r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            pid_ = -1;
        }
        r.out = slurp(outPath_);
        r.err = slurp(errPath_);
        std::remove(outPath_.c_str());
        std::remove(errPath_.c_str());
        return r;
    }
    ~Process() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
    }

private:
    static std::string nvtest_tmp() {
        const char* t = std::getenv("TMPDIR");
        return t && *t ? t : "/tmp";
    }
    pid_t pid_ = -1;
    std::string outPath_, errPath_;
};

Result RunConsole(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
    return Process(args, env).wait();
}

// One row of a table: what the user types, the exit code and fragments of the output
// (stdout and stderr together) expected.
struct Step {
    std::string label;
    std::vector<std::string> args;
    int code;
    std::vector<std::string> fragments;
};

void RunSteps(const std::vector<Step>& steps, const std::map<std::string, std::string>& env = {}) {
    for (auto& s : steps) {
        Result r = RunConsole(s.args, env);
        EXPECT_EQ(r.code, s.code) << s.label << "\n" << r.all();
        for (auto& f : s.fragments)
            EXPECT_NE(r.all().find(f), std::string::npos) << s.label << ": no '" << f << "' in\n" << r.all();
    }
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string Utf16le(const std::u16string& s) {
    std::string b = "\xFF\xFE";
    for (char16_t c : s) {
        b.push_back(static_cast<char>(c & 0xFF));
        b.push_back(static_cast<char>(c >> 8));
    }
    return b;
}

class Console : public nvtest::UnitTest {};

TEST(ConsoleSetup, InitAndStatus) {
    nvtest::TempDir tmp;
    std::string unit = tmp.path() + "/unit";
    std::string other = tmp.path() + "/other";
    RunSteps({
        {"status before init", {"status"}, 1, {"no unit at " + unit + " (run: norvane-terminal init)"}},
        {"init", {"init"}, 0, {"new unit at " + unit, "from profile default"}},
        {"init again", {"init"}, 1, {"a unit already exists at " + unit, "--force"}},
        {"init --force", {"init", "--force"}, 0, {"replaced the unit at " + unit}},
        {"unknown profile", {"init", "--force", "--profile", "nosuch"}, 2, {"no profile named 'nosuch'", "default"}},
        {"status", {"status"}, 0,
         {"Directory: " + unit, "Profile: default", "WLAN power: off", "CPU mode: 2 (416MHZ)",
          "LED: red off, blue off, green off (last value 10)", "Serial Number: NV72A0911030017", "Restarts: 0"}},
        {"status --json", {"status", "--json"}, 0, {"\"ipmMode\": 2", "\"wlanPower\": false"}},
        {"--dir before", {"--dir", other, "init"}, 0, {"new unit at " + other}},
        {"--dir after", {"status", "--dir", other}, 0, {"Directory: " + other}},
        {"no subcommand", {}, 2, {"subcommand"}},
        {"unknown option", {"status", "--bogus"}, 2, {"--bogus"}},
        {"help", {"reg", "set", "--help"}, 0, {"--type", "dword"}},
    }, {{"NORVANE_TERMINAL", unit}});
}

TEST(ConsoleSetup, MissingTerminalDirectory) {
    nvtest::TempDir tmp;
    std::string absent = tmp.path() + "/absent";
    RunSteps({
        {"call", {"call", "WLanTurnon", "1"}, 1, {"no unit at " + absent + " (run: norvane-terminal init)"}},
        {"trace", {"trace"}, 1, {"no unit at " + absent}},
        {"reg get", {"reg", "get", "HKLM\\Ident"}, 1, {"no unit at " + absent}},
    }, {{"NORVANE_TERMINAL", absent}});
}

TEST_F(Console, PeripheralCalls) {
    RunSteps({
        {"WLAN on", {"call", "WLanTurnon", "1"}, 0, {"WLanTurnon = 1"}},
        {"status shows it", {"status"}, 0, {"WLAN power: on"}},
        {"green LED on", {"call", "ScanLEDTurnOn", "2", "1"}, 0, {"ScanLEDTurnOn = 1"}},
        {"timed vibration", {"call", "VibratorOn_wDelay", "0x2"}, 0, {"VibratorOn_wDelay = 1"}},
        {"status", {"status"}, 0, {"green on", "(last value 13)", "Timed vibrations: 1 (last duration 2)"}},
        {"GetIPMMode", {"call", "GetIPMMode"}, 0, {"GetIPMMode = 1\n  mode = 2\n"}},
        {"SetIPMMode hex", {"call", "SetIPMMode", "0x3"}, 0, {"SetIPMMode = 1"}},
        {"GetIPMMode --json", {"call", "GetIPMMode", "--json"}, 0, {"\"mode\": 3", "\"result\": 1"}},
        {"bad mode fails", {"call", "SetIPMMode", "7"}, 1, {"SetIPMMode = 0", "last error 87"}},
        {"list", {"call", "--list"}, 0, {"ScanLEDTurnOn COLOUR STATE", "GetSystemInfoEx", "GetSbootVerTime [SIZE]"}},
    });
}

TEST_F(Console, ListsAll55Exports) {
    Result r = RunConsole({"call", "--list"});
    ASSERT_EQ(r.code, 0) << r.all();
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 55) << r.out;
}

// Every export the console knows is called through a pointer of the type norvane.h declares
// for it (its numbers and buffers in the declared places), with zeros for its numbers: each
// call reaches the export and prints its result.
TEST_F(Console, CallsEveryExportThroughItsDeclaration) {
    Result list = RunConsole({"call", "--list"});
    ASSERT_EQ(list.code, 0) << list.all();
    std::istringstream lines(list.out);
    int called = 0;
    for (std::string line; std::getline(lines, line);) {
        // "  ScanLEDTurnOn COLOUR STATE   status LED: ...": the usage, then two blanks at least.
        size_t start = line.find_first_not_of(' ');
        std::istringstream words(line.substr(start, line.find("  ", start) - start));
        std::string name, word;
        words >> name;
        std::vector<std::string> args{"call", name};
        // COLOUR, STATE and the like take numbers; [SIZE] and [FIELD=VALUE...] may be left out.
        while (words >> word)
            if (word.front() != '[') args.push_back("0");
        Result r = RunConsole(args);
        EXPECT_TRUE(r.code == 0 || r.code == 1) << line << "\n" << r.all();
        EXPECT_NE(r.out.find(name + " = "), std::string::npos) << line << "\n" << r.all();
        ++called;
    }
    EXPECT_EQ(called, 55);
}

TEST_F(Console, CallErrors) {
    RunSteps({
        {"unknown export", {"call", "GetIPMmode"}, 2, {"unknown export GetIPMmode", "GetIPMMode"}},
        {"unknown, nothing close", {"call", "Xyzzy"}, 2, {"unknown export Xyzzy", "call --list"}},
        {"too few", {"call", "ScanLEDTurnOn", "1"}, 2, {"usage: norvane-terminal call ScanLEDTurnOn COLOUR STATE"}},
        {"too many", {"call", "GetIPMMode", "1"}, 2, {"GetIPMMode takes 0 arguments"}},
        {"not a number", {"call", "WLanTurnon", "on"}, 2, {"expected a number"}},
        {"too large", {"call", "WLanTurnon", "0x100000000"}, 2, {"WLanTurnon"}},
        {"byte too large", {"call", "SetBacklightValues", "256", "1"}, 2, {"at most 255"}},
        {"field too long", {"call", "SetSystemInfoEx", "QFE=12345678901234567890"}, 2, {"at most 19"}},
        {"no such field", {"call", "SetSystemInfoEx", "Colour=red"}, 2, {"no text field 'Colour'"}},
        {"missing export", {"fault", "add", "export", "norvane.dll!GetIPMMode"}, 0, {}},
        {"export missing from the library", {"call", "GetIPMMode"}, 1, {"norvane.dll has no export GetIPMMode"}},
        {"library missing", {"call", "GetIPMMode", "--library", "nosuch.dll"}, 1, {"cannot load nosuch.dll"}},
    });
}

TEST_F(Console, FaultMakesCallsFail) {
    RunSteps({
        {"no faults", {"fault", "list"}, 0, {"no faults"}},
        {"WLAN request fails once", {"fault", "add", "ioctl", "0xFFFF2000"}, 0, {"fault 1: ioctl 0xFFFF2000, strikes once"}},
        {"listed", {"fault", "list"}, 0, {"1  ioctl  0xFFFF2000  once more"}},
        {"call fails", {"call", "WLanTurnon", "1"}, 1, {"WLanTurnon = 0", "last error", "WLanTurnon returned 0, last error"}},
        {"fault used up", {"fault", "list"}, 0, {"no faults"}},
        {"call works again", {"call", "WLanTurnon", "1"}, 0, {"WLanTurnon = 1"}},
        {"driver gone", {"fault", "add", "driver", "MIS1:", "--always", "--error", "55"}, 0, {"strikes always, error 55"}},
        {"output not written", {"call", "GetIPMMode"}, 1, {"GetIPMMode = 0", "mode = (not written)", "last error 55"}},
        {"list --json", {"fault", "list", "--json"}, 0, {"\"kind\": \"driver\"", "\"remaining\": -1", "\"error\": 55"}},
        {"clear unknown id", {"fault", "clear", "99"}, 1, {"no fault 99"}},
        {"clear all", {"fault", "clear"}, 0, {"1 fault cleared"}},
        {"works after clear", {"call", "GetIPMMode"}, 0, {"mode = 2"}},
        {"unknown kind", {"fault", "add", "bogus", "x"}, 2, {"unknown fault kind 'bogus'", "ioctl"}},
        {"count and always", {"fault", "add", "ioctl", "1", "--count", "2", "--always"}, 2, {"--always"}},
        {"kinds in help", {"fault", "add", "--help"}, 0, {"regkey", "module!name"}},
        // A target no call could ever meet is refused, with what would.
        {"code that is no number", {"fault", "add", "ioctl", "notanumber"}, 2, {"'notanumber' is no 32-bit code", "0xFFFF2000"}},
        {"key from no root", {"fault", "add", "regkey", "HKXX\\Ident"}, 2, {"starts from no root", "HKEY_LOCAL_MACHINE (HKLM)"}},
        {"word not among the targets", {"fault", "add", "adapters", "sometimes"}, 2, {"overflow fail"}},
        {"device name without its colon", {"fault", "add", "driver", "MIS1"}, 2, {"ends in a colon"}},
        {"size not in decimal", {"fault", "add", "alloc", "0x10"}, 2, {"in decimal"}},
        {"export without its module", {"fault", "add", "export", "GetIPMMode"}, 2, {"module!name"}},
        {"empty target", {"fault", "add", "window", ""}, 2, {"the target is empty"}},
        // Numbers beyond their range are refused with the range, never clamped or wrapped.
        {"count beyond 64 bits", {"fault", "add", "ioctl", "1", "--count", "99999999999999999999"}, 2,
         {"--count must be a whole number from 1 to 4294967295", "got '99999999999999999999'"}},
        {"count beyond 32 bits", {"fault", "add", "ioctl", "1", "--count", "4294967296"}, 2, {"from 1 to 4294967295"}},
        {"count of none", {"fault", "add", "ioctl", "1", "--count", "0"}, 2, {"from 1 to 4294967295"}},
        {"count negative", {"fault", "add", "ioctl", "1", "--count=-3"}, 2, {"from 1 to 4294967295"}},
        {"size beyond 32 bits", {"fault", "add", "alloc", "99999999999999999999"}, 2, {"out of range", "0 to 4294967295"}},
        {"orientation beyond 32 bits", {"fault", "add", "display", "4294967296"}, 2, {"out of range"}},
        {"nothing of those kept", {"fault", "list"}, 0, {"no faults"}},
        {"the largest count is kept as given", {"fault", "add", "ioctl", "1", "--count", "4294967295"}, 0,
         {"strikes 4294967295 times"}},
        {"and listed so", {"fault", "list"}, 0, {"4294967295 more times"}},
    });
}

TEST_F(Console, TraceShowsTheDriverCall) {
    ASSERT_EQ(RunConsole({"trace", "--clear"}).code, 0);
    ASSERT_EQ(RunConsole({"call", "WLanTurnon", "1"}).code, 0);
    Result r = RunConsole({"trace", "-n", "50"});
    ASSERT_EQ(r.code, 0) << r.all();
    auto at = [&](const std::string& s) { return r.out.find(s); };
    size_t open = at("CreateFileW(\"MIS1:\"");
    size_t request = at("DeviceIoControl(0x");
    size_t close = at("CloseHandle(0x");
    ASSERT_NE(open, std::string::npos) << r.out;
    ASSERT_NE(request, std::string::npos) << r.out;
    ASSERT_NE(close, std::string::npos) << r.out;
    EXPECT_LT(open, request);
    EXPECT_LT(request, close);
    EXPECT_NE(at("0xFFFF2000, [4: 01 00 00 00]"), std::string::npos) << r.out;
    RunSteps({
        {"json", {"trace", "--json", "-n", "3"}, 0, {"\"op\": \"FreeLibrary\""}},
        {"failed op shows its error", {"call", "WLanTurnon", "1", "--library", "nosuch.dll"}, 1, {}},
        {"error column", {"trace", "-n", "1"}, 0, {"LoadLibraryW(\"nosuch.dll\") = null [error 126]"}},
    });
}

TEST_F(Console, TraceFollowEndsCleanlyOnInterrupt) {
    Process follow({"trace", "--follow", "-n", "0"});
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ASSERT_EQ(RunConsole({"call", "BTTurnon", "1"}).code, 0);
    // Polled every 100 ms: give it a few rounds.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    follow.signal(SIGINT);
    Result r = follow.wait();
    EXPECT_EQ(r.code, 0) << r.all();
    EXPECT_NE(r.out.find("0xFFFF2008"), std::string::npos) << r.out;
}

TEST_F(Console, RegistryRoundTrip) {
    nvtest::TempDir tmp;
    std::string exported = tmp.path() + "/test.reg", again = tmp.path() + "/again.reg";
    const std::string key = "HKLM\\Software\\Norvane\\Test";
    RunSteps({
        {"set dword", {"reg", "set", key, "Count", "--type", "dword", "0x10"}, 0, {"Count = dword 16 (0x00000010)"}},
        {"set sz", {"reg", "set", key, "Name", "--type", "sz", "hello"}, 0, {}},
        {"set default", {"reg", "set", key, "@", "--type", "sz", "default text"}, 0, {}},
        {"set binary", {"reg", "set", key + "\\Sub", "Blob", "--type", "binary", "01,02,ff"}, 0, {}},
        {"set multi_sz", {"reg", "set", key, "List", "--type", "multi_sz", "a", "b"}, 0, {}},
        {"bad type", {"reg", "set", key, "X", "--type", "float", "1"}, 2, {"--type must be"}},
        {"bad root", {"reg", "get", "HKXX\\Foo"}, 2, {"must start with HKLM"}},
        {"get key", {"reg", "get", "HKEY_LOCAL_MACHINE\\Software\\Norvane\\Test"}, 0,
         {"Count = dword 16 (0x00000010)", "Name = sz \"hello\"", "@ = sz \"default text\"", "List = multi_sz [\"a\", \"b\"]",
          "sub-keys: Sub"}},
        {"get one", {"reg", "get", key + "\\Sub", "Blob"}, 0, {"Blob = binary 01 02 ff"}},
        {"get --json", {"reg", "get", key, "Count", "--json"}, 0, {"\"value\": 16", "\"type\": \"dword\""}},
        {"export", {"reg", "export", key, exported}, 0, {"2 keys, 5 values"}},
        {"delete key", {"reg", "delete", key}, 0, {"deleted key"}},
        {"gone", {"reg", "get", key}, 1, {"no key HKEY_LOCAL_MACHINE\\Software\\Norvane\\Test"}},
        {"import", {"reg", "import", exported}, 0, {"2 keys, 5 values set"}},
        {"back", {"reg", "get", key + "\\Sub", "Blob"}, 0, {"Blob = binary 01 02 ff"}},
        {"export again", {"reg", "export", key, again}, 0, {}},
        {"delete value", {"reg", "delete", key, "Name"}, 0, {"deleted value Name"}},
        {"value gone", {"reg", "get", key, "Name"}, 1, {"no value Name"}},
    });
    std::string text = slurp(exported);
    EXPECT_EQ(text, slurp(again));
    EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\Software\\Norvane\\Test\\Sub]\r\n\"Blob\"=hex:01,02,ff"), std::string::npos)
        << text;
    Result out = RunConsole({"reg", "export", key + "\\Sub"});
    EXPECT_EQ(out.code, 0);
    EXPECT_EQ(out.out.rfind("Windows Registry Editor Version 5.00\r\n", 0), 0u) << out.out;
}

// A listing or an export reads the registry as it stood at one moment. A thread of this process
// keeps every value of two keys equal to one counter, all of them changed in one transaction,
// over and over; each listing of a key and each export of both keys, taken meanwhile, must
// show one counter throughout. Read value by value, they show the keys half-way through a
// change.
TEST_F(Console, ListingsAndExportsShowOneMoment) {
    constexpr int kValues = 100;  // to each of the two keys
    const std::u16string keys[] = {u"Software\\Snapshot\\A", u"Software\\Snapshot\\B"};
    std::vector<HKEY> open;
    for (auto& k : keys) {
        HKEY h = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, k.c_str(), 0, nullptr, 0, 0, nullptr, &h, nullptr), ERROR_SUCCESS);
        open.push_back(h);
    }
    auto setAll = [&](DWORD n) {
        for (HKEY h : open)
            for (int i = 0; i < kValues; ++i) {
                std::u16string name = u"V" + std::u16string(1, static_cast<char16_t>(u'0' + i / 10)) +
                                      static_cast<char16_t>(u'0' + i % 10);
                ASSERT_EQ(RegSetValueExW(h, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), sizeof n),
                          ERROR_SUCCESS);
            }
    };
    setAll(0);
    std::atomic<bool> stop{false};
    std::atomic<DWORD> changes{0};
    std::thread writer([&] {
        for (DWORD n = 1; !stop; ++n) {
            nv::unit_change([&] { setAll(n); });
            changes = n;
        }
    });
    struct Row {
        const char* label;
        std::vector<std::string> args;
        std::regex value;  // one match per value; its first group is the value's number
        size_t count;
    };
    const Row rows[] = {
        {"export", {"reg", "export", "HKLM\\Software\\Snapshot"}, std::regex("\"V[0-9]+\"=dword:([0-9a-f]{8})"),
         2 * kValues},
        {"listing", {"reg", "get", "HKLM\\Software\\Snapshot\\B"}, std::regex("V[0-9]+ = dword [0-9]+ \\(0x([0-9A-F]{8})\\)"),
         kValues},
    };
    for (auto& row : rows) {
        std::set<unsigned long> seen;
        for (int run = 0; run < 20; ++run) {
            DWORD before = changes;
            Result r = RunConsole(row.args);
            ASSERT_EQ(r.code, 0) << row.label << ": " << r.all();
            std::set<unsigned long> numbers;
            size_t count = 0;
            for (std::sregex_iterator m(r.out.begin(), r.out.end(), row.value), end; m != end; ++m, ++count)
                numbers.insert(std::stoul((*m)[1].str(), nullptr, 16));
            EXPECT_EQ(count, row.count) << row.label << ": " << r.out;
            EXPECT_EQ(numbers.size(), 1u) << row.label << " " << run << " shows values of " << numbers.size()
                                          << " changes: " << *numbers.begin() << " to " << *numbers.rbegin();
            if (!numbers.empty()) seen.insert(*numbers.begin());
            // Each run shows a moment of its own while the writer goes on.
            while (changes == before) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_GT(seen.size(), 1u) << row.label << ": every run showed the same change, the writer stood still";
    }
    stop = true;
    writer.join();
    for (HKEY h : open) RegCloseKey(h);
}

TEST_F(Console, MalformedRegFileChangesNothing) {
    nvtest::TempDir tmp;
    std::string bad = tmp.path() + "/bad.reg";
    WriteFile(bad,
              "Windows Registry Editor Version 5.00\r\n\r\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Norvane\\Bad]\r\n"
              "\"Good\"=dword:00000001\r\n"
              "\"Broken\"=dword:xyz\r\n");
    std::string badRoot = tmp.path() + "/root.reg";
    WriteFile(badRoot,
              "Windows Registry Editor Version 5.00\r\n\r\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Norvane\\Bad]\r\n\"Good\"=dword:00000001\r\n\r\n"
              "[HKEY_NOWHERE\\X]\r\n");
    // The registry takes names up to their first NUL: these would write into HKLM\Software
    // and into the key's default value.
    const std::string nul(1, '\0');
    std::string nulPath = tmp.path() + "/nul-path.reg";
    WriteFile(nulPath, "Windows Registry Editor Version 5.00\r\n\r\n"
                       "[HKEY_LOCAL_MACHINE\\Software\\Norvane\\Bad]\r\n\"Good\"=dword:00000001\r\n\r\n"
                       "[HKEY_LOCAL_MACHINE\\Software" + nul + "Norvane]\r\n\"X\"=dword:00000002\r\n");
    std::string nulName = tmp.path() + "/nul-name.reg";
    WriteFile(nulName, "Windows Registry Editor Version 5.00\r\n\r\n"
                       "[HKEY_LOCAL_MACHINE\\Software\\Norvane\\Bad]\r\n\"Good\"=dword:00000001\r\n"
                       "\"" + nul + "Name\"=dword:00000002\r\n");
    RunSteps({
        {"import bad data", {"reg", "import", bad}, 1, {"line 5", "nothing was imported"}},
        {"NUL in a key path", {"reg", "import", nulPath}, 1, {"line 6", "NUL", "nothing was imported"}},
        {"NUL in a value name", {"reg", "import", nulName}, 1, {"line 5", "NUL", "nothing was imported"}},
        {"neither imported", {"reg", "get", "HKLM\\Software\\Norvane\\Bad"}, 1, {"no key"}},
        {"Software untouched", {"reg", "get", "HKLM\\Software", "X"}, 1, {}},
        {"key not created", {"reg", "get", "HKLM\\Software\\Norvane\\Bad"}, 1, {"no key"}},
        {"import bad root", {"reg", "import", badRoot}, 1, {"line 6", "unknown root key"}},
        {"still not created", {"reg", "get", "HKLM\\Software\\Norvane\\Bad"}, 1, {"no key"}},
        {"missing file", {"reg", "import", tmp.path() + "/none.reg"}, 1, {"cannot read"}},
    });
}

// A unit whose stored profile row is damaged (cut short by another program): status and the
// technician's program both say the unit is damaged and how to make it again, and end with an
// error instead of a parser's message or an abort.
TEST_F(Console, DamagedProfileRowIsNamed) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ + "/terminal.db").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "UPDATE state SET value = substr(value, 1, 20) WHERE name = 'unit.profile'", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    nv::platform_reset();
    RunSteps({
        {"status", {"status"}, 1, {"is damaged: its stored profile cannot be read", "norvane-terminal init --force"}},
        {"status --json", {"status", "--json"}, 1, {"is damaged"}},
    });
    const std::string program = NORVANE_BIN_DIR "/NorvaneTest";
    if (::access(program.c_str(), X_OK) != 0) GTEST_SKIP() << "NorvaneTest is built only with Qt";
    // The program started in place of the console: the shell runs its first argument.
    Result r = Process({program}, {{"QT_QPA_PLATFORM", "offscreen"}}, 0, {"/bin/sh", "-c", "exec \"$1\""}).wait();
    EXPECT_EQ(r.code, 1) << r.all();
    EXPECT_NE(r.all().find("is damaged"), std::string::npos) << r.all();
    EXPECT_NE(r.all().find("norvane-terminal init --force"), std::string::npos) << r.all();
}

// The path of a program on $PATH; empty when there is none.
std::string OnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string d; std::getline(dirs, d, ':');)
        if (!d.empty() && ::access((d + "/" + name).c_str(), X_OK) == 0) return d + "/" + name;
    return {};
}

// Names in a folder that start with prefix.
std::vector<std::string> Leftovers(const std::string& dir, const std::string& prefix) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(dir, ec))
        if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path().filename().string());
    return out;
}

// init --force killed at each step of its swap (and before it): the next command finds the unit
// whole, either the old one (its value and its file both there) or the new one (neither, and
// its file system in place), never a mix, and nothing of the stopped init is left behind.
TEST_F(Console, InitForceKilledAnywhereLeavesOneWholeUnit) {
    std::string strace = OnPath("strace");
    if (strace.empty()) GTEST_SKIP() << "strace is not installed";
    struct Row {
        const char* label;
        std::string inject;
    };
    const Row rows[] = {
        {"before the swap (first fsync)", "inject=fsync:signal=KILL:when=1"},
        {"at the first rename (file system aside)", "inject=rename:signal=KILL:when=1"},
        {"at the second rename (new file system in)", "inject=rename:signal=KILL:when=2"},
        {"at the third rename (new store in)", "inject=rename:signal=KILL:when=3"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        RunSteps({{"fresh unit", {"init", "--force"}, 0, {}},
                  {"a value", {"reg", "set", "HKLM\\Software\\Kept", "V", "--type", "dword", "7"}, 0, {}}});
        WriteFile(dir_ + "/fs/windows/kept.txt", "kept");
        Result killed = Process({"init", "--force"}, {}, 0,
                                {strace, "-f", "-qq", "-o", "/dev/null", "-e", "trace=rename,fsync", "-e", row.inject})
                            .wait();
        EXPECT_EQ(killed.code, 128 + SIGKILL) << killed.all();
        Result status = RunConsole({"status"});
        EXPECT_EQ(status.code, 0) << status.all();
        Result value = RunConsole({"reg", "get", "HKLM\\Software\\Kept", "V"});
        bool oldValue = value.code == 0;
        bool oldFile = std::filesystem::exists(dir_ + "/fs/windows/kept.txt");
        EXPECT_EQ(oldValue, oldFile) << "the store and the file system of different units";
        EXPECT_TRUE(std::filesystem::is_directory(dir_ + "/fs/windows"));
        EXPECT_EQ(Leftovers(dir_, ".init-"), std::vector<std::string>{});
    }
}

// reg export killed while it writes leaves its partial copy; the next export of the same file
// removes it, and leaves a copy that a live export holds alone.
TEST_F(Console, StoppedExportsLeaveNothingBehind) {
    nvtest::TempDir tmp;
    const std::string file = tmp.path() + "/ident.reg";
    WriteFile(file + ".partial-AbC123", "left by a killed export");
    // One held by a live export (this test, through a lock of its own).
    const std::string live = file + ".partial-Live01";
    WriteFile(live, "being written");
    int fd = ::open(live.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    RunSteps({{"export", {"reg", "export", "HKLM\\Ident", file}, 0, {"exported"}}});
    EXPECT_EQ(Leftovers(tmp.path(), "ident.reg.partial-"), std::vector<std::string>{"ident.reg.partial-Live01"});
    ::close(fd);
}

// Two exports of one file at once: the second starts while the first is putting its finished
// copy in place (its rename held up by strace), takes that copy for no killed export's, and
// leaves it; both finish, and the file is the export's text.
TEST_F(Console, ExportsOfOneFileAtOnceBothFinish) {
    std::string strace = OnPath("strace");
    if (strace.empty()) GTEST_SKIP() << "strace is not installed";
    nvtest::TempDir tmp;
    const std::string file = tmp.path() + "/ident.reg";
    RunSteps({{"export", {"reg", "export", "HKLM\\Ident", file}, 0, {"exported"}}});
    const std::string text = slurp(file);
    ASSERT_FALSE(text.empty());
    std::filesystem::remove(file);
    // A sanitizer's leak check cannot run in a process that strace traces.
    const char* asan = std::getenv("ASAN_OPTIONS");
    Process first({"reg", "export", "HKLM\\Ident", file},
                  {{"ASAN_OPTIONS", std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0"}}, 0,
                  {strace, "-f", "-qq", "-o", "/dev/null", "-e", "trace=rename,renameat,renameat2", "-e",
                   "inject=rename,renameat,renameat2:delay_enter=1500000"});
    // Its copy written whole: the first export is at its rename.
    auto copyWritten = [&] {
        for (auto& name : Leftovers(tmp.path(), "ident.reg.partial-"))
            if (std::filesystem::file_size(tmp.path() + "/" + name) == text.size()) return true;
        return false;
    };
    for (int i = 0; i < 1000 && !copyWritten(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(copyWritten()) << "the first export wrote no copy";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Result second = RunConsole({"reg", "export", "HKLM\\Ident", file});
    Result held = first.wait();
    EXPECT_EQ(second.code, 0) << second.all();
    EXPECT_EQ(held.code, 0) << held.all();
    EXPECT_EQ(slurp(file), text);
    EXPECT_EQ(Leftovers(tmp.path(), "ident.reg.partial-"), std::vector<std::string>{});
}

void StoreSql(const std::string& db, const std::string& sql) {
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
    sqlite3_close(h);
}

// The registry keys a store holds, counted past the platform.
int64_t KeyRows(const std::string& db) {
    sqlite3* h = nullptr;
    int64_t n = -1;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(h, "SELECT COUNT(*) FROM reg_keys", -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW)
            n = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
    }
    sqlite3_close(h);
    return n;
}

// A store crafted by another program: a registry key made its own parent (so that it lies below
// itself), a trigger, a view. Every command ends, with the store named as damaged or as not a
// unit's, and changes nothing. A command still running after 30 s is killed (code 137).
TEST_F(Console, CraftedStoresEndEveryCommand) {
    nvtest::TempDir tmp;
    struct Row {
        const char* label;
        std::string sql;
        std::vector<std::string> args;
        std::string fragment;
    };
    const std::string out = tmp.path() + "/out.reg";
    const Row rows[] = {
        {"export of a root below itself", "UPDATE reg_keys SET parent = id WHERE id = 2",
         {"reg", "export", "HKLM", out}, "error 1015"},
        {"delete of a key below itself", "UPDATE reg_keys SET parent = id",
         {"reg", "delete", "HKLM\\HKEY_LOCAL_MACHINE"}, "1015"},
        {"a trigger that never ends",
         "CREATE TRIGGER again AFTER INSERT ON trace BEGIN SELECT COUNT(*) FROM (WITH RECURSIVE c(n) AS "
         "(SELECT 1 UNION ALL SELECT n + 1 FROM c) SELECT n FROM c); END",
         {"call", "WLanTurnon", "1"}, "WLanTurnon returned 0, last error 21 (not ready)"},
        {"a trigger, and the status", "CREATE TRIGGER again AFTER INSERT ON trace BEGIN SELECT 1; END", {"status"},
         "not a unit's store (it holds a trigger 'again', which a unit never has)"},
        {"a view", "CREATE VIEW keys AS SELECT * FROM reg_keys", {"status"}, "it holds a view 'keys'"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        RunSteps({{"fresh unit", {"init", "--force"}, 0, {}}});
        StoreSql(dir_ + "/terminal.db", row.sql);
        const int64_t keysBefore = KeyRows(dir_ + "/terminal.db");
        Process p(row.args);
        std::atomic<bool> done{false};
        std::thread watchdog([&] {
            for (int i = 0; i < 300 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!done) p.signal(SIGKILL);
        });
        Result r = p.wait();
        done = true;
        watchdog.join();
        EXPECT_EQ(r.code, 1) << r.all();
        EXPECT_NE(r.all().find(row.fragment), std::string::npos) << r.all();
        EXPECT_EQ(Leftovers(tmp.path(), "out.reg"), std::vector<std::string>{});
        EXPECT_EQ(KeyRows(dir_ + "/terminal.db"), keysBefore);
    }
}

// reg import reads a regular file or standard input, with its limit applied while it reads: a
// device or a FIFO named as the file is refused at once (neither read without end nor waited
// on), and standard input that goes on past the limit is cut off there. A command still
// running after 30 s is killed, and shows as code 137.
TEST_F(Console, ImportRefusesDevicesAndFifosWithoutWaiting) {
    nvtest::TempDir tmp;
    const std::string fifo = tmp.path() + "/fifo.reg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Row {
        std::string label;
        std::vector<std::string> args;
        std::string stdinFile;
        std::string fragment;
    };
    const Row rows[] = {
        {"a device", {"reg", "import", "/dev/zero"}, "", "not a regular file"},
        {"a FIFO nobody writes", {"reg", "import", fifo}, "", "not a regular file"},
        {"endless standard input", {"reg", "import", "-"}, "/dev/zero", "standard input: larger than 64 MiB"},
    };
    for (const Row& row : rows) {
        std::vector<std::string> wrapper;
        if (!row.stdinFile.empty()) wrapper = {"/bin/sh", "-c", "exec \"$0\" \"$@\" < " + row.stdinFile};
        Process p(row.args, {}, 0, wrapper);
        std::atomic<bool> done{false};
        std::thread watchdog([&] {
            for (int i = 0; i < 300 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!done) p.signal(SIGKILL);
        });
        Result r = p.wait();
        done = true;
        watchdog.join();
        EXPECT_EQ(r.code, 1) << row.label << "\n" << r.all();
        EXPECT_NE(r.all().find(row.fragment), std::string::npos) << row.label << "\n" << r.all();
    }
}

TEST_F(Console, ImportsUtf16) {
    nvtest::TempDir tmp;
    std::string file = tmp.path() + "/wide.reg";
    WriteFile(file, Utf16le(u"Windows Registry Editor Version 5.00\r\n\r\n"
                            u"[HKEY_CURRENT_USER\\Software\\Wide]\r\n"
                            u"\"Greeting\"=\"Gr\u00fc\u00dfe\"\r\n"
                            u"\"Size\"=dword:0000002a\r\n"));
    RunSteps({
        {"import", {"reg", "import", file}, 0, {"1 key, 2 values set"}},
        {"text", {"reg", "get", "HKCU\\Software\\Wide", "Greeting"}, 0, {"Greeting = sz \"Gr\u00fc\u00dfe\""}},
        {"dword", {"reg", "get", "HKCU\\Software\\Wide", "Size"}, 0, {"Size = dword 42 (0x0000002A)"}},
    });
}

TEST_F(Console, AnotherProcessSeesAWriteAtOnce) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Norvane\\Shared", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    DWORD v = 1234;
    ASSERT_EQ(RegSetValueExW(key, u"Written", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v),
              ERROR_SUCCESS);
    // No RegFlushKey: the write is visible when the call returns.
    RunSteps({{"reg get", {"reg", "get", "HKLM\\Software\\Norvane\\Shared", "Written"}, 0, {"Written = dword 1234"}}});
    v = 99;
    ASSERT_EQ(RegSetValueExW(key, u"Written", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v),
              ERROR_SUCCESS);
    RunSteps({{"changed", {"reg", "get", "HKLM\\Software\\Norvane\\Shared", "Written"}, 0, {"Written = dword 99"}}});
    RegCloseKey(key);
}

}  // namespace

namespace {

// install puts only a norvane.dll onto the unit: any other file is refused before the hook
// runs, and the unit is left as it was (no library copied, no restart).
TEST_F(Console, InstallRefusesWhatIsNotTheLibrary) {
    nvtest::TempDir tmp;
    WriteFile(tmp.path() + "/text.dll", "MZ not a module\n");
    // A shared object of the other ELF class than the build's own (the platform loader takes
    // neither class for the other): 32-bit on the PC, 64-bit in the ARM build.
    const bool wide = sizeof(void*) == 8;
    const std::vector<nvtest::ElfSection> sections = {{".dynsym", nvtest::Bytes(64, 0), SHT_DYNSYM}};
    nvtest::WriteFile(tmp.path() + "/other-class.dll",
                      wide ? nvtest::Elf32File(sections) : nvtest::ElfFile(sections));
    const std::string platform = NORVANE_BIN_DIR "/libnorvane-platform.so";
    RunSteps({
        {"a text file", {"install", "--library", "/etc/passwd"}, 1,
         {"will not install /etc/passwd: it is not a module (not an ELF file); nothing was changed"}},
        {"a file named like the library", {"install", "--library", tmp.path() + "/text.dll"}, 1,
         {"not an ELF file"}},
        {"another shared object", {"install", "--library", platform}, 1,
         {"is not a norvane.dll (it exports none of the library's names)"}},
        {"a module of the other class", {"install", "--library", tmp.path() + "/other-class.dll"}, 1,
         {wide ? "is not a module for this unit (not a 64-bit little-endian ELF file)"
               : "is not a module for this unit (not a 32-bit little-endian ELF file)"}},
        {"nothing installed", {"status"}, 0, {}},
    });
    EXPECT_EQ(nv::unit_files(u"windows"), std::vector<std::u16string>{});
    RunSteps({{"the built library", {"install"}, 0, {"installed ", "as \\windows\\norvane.dll"}}});
}

// install copies what it checked: the unit's own library as the source (which the hook moves
// aside before the copy), a source that is no regular file, and a copy that fails after the
// hook ran (its rename made to fail by strace) all leave \windows\norvane.dll in place and
// loadable.
TEST_F(Console, InstallNeverLeavesTheUnitWithoutItsLibrary) {
    RunSteps({{"first install", {"install"}, 0, {"installed "}}});
    const std::string own = dir_ + "/fs/windows/norvane.dll";
    nvtest::TempDir tmp;
    const std::string fifo = tmp.path() + "/fifo.dll";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Row {
        Step step;
        bool installed;  // a new copy went in, and the one before was moved aside
    };
    const Row rows[] = {
        {{"the unit's own library", {"install", "--library", own}, 0, {"installed " + own}}, true},
        {{"a FIFO", {"install", "--library", fifo}, 1, {"no library to install at " + fifo}}, false},
        {{"a device", {"install", "--library", "/dev/zero"}, 1, {"no library to install at /dev/zero"}}, false},
    };
    for (const Row& row : rows) {
        auto before = nv::unit_files(u"windows");
        RunSteps({row.step});
        EXPECT_TRUE(std::filesystem::is_regular_file(own)) << row.step.label << ": \\windows\\norvane.dll is gone";
        if (!row.installed) {
            EXPECT_EQ(nv::unit_files(u"windows"), before) << row.step.label;
        }
    }
    std::string strace = OnPath("strace");
    if (strace.empty()) GTEST_SKIP() << "strace is not installed: the failing copy is not tried";
    auto before = nv::unit_files(u"windows");
    // The copy's rename into place is the console's only plain rename (the hook's move does
    // not replace, and renames with renameat2).
    Result r = Process({"install"}, {}, 0, {strace, "-f", "-qq", "-o", "/dev/null", "-e", "trace=rename",
                                           "-e", "inject=rename:error=ENOSPC"})
                   .wait();
    EXPECT_EQ(r.code, 1) << r.all();
    EXPECT_NE(r.all().find("could not copy the library"), std::string::npos) << r.all();
    EXPECT_NE(r.all().find("the old library was put back as \\windows\\norvane.dll"), std::string::npos)
        << r.all();
    EXPECT_EQ(nv::unit_files(u"windows"), before);
    RunSteps({{"loads after the failed copy", {"call", "WLanTurnon", "1"}, 0, {"WLanTurnon = 1"}}});
    // Killed at the copy's rename, after the hook moved the old library aside: the next command
    // puts the old library back.
    Result killed = Process({"install"}, {}, 0, {strace, "-f", "-qq", "-o", "/dev/null", "-e", "trace=rename",
                                                 "-e", "inject=rename:signal=KILL"})
                        .wait();
    EXPECT_EQ(killed.code, 128 + SIGKILL) << killed.all();
    RunSteps({{"the next command", {"status"}, 0, {}}});
    EXPECT_TRUE(std::filesystem::is_regular_file(own)) << "\\windows\\norvane.dll is gone after a killed install";
    EXPECT_EQ(Leftovers(dir_ + "/fs/windows", ".norvane-keep-"), std::vector<std::string>{});
}

// reg export walks a tree of any depth with a stack of its own and writes each block as it
// reads it. The tree here is deeper than the registry lets anything be made today (a store of
// an older build could hold one): 3,000 levels, exported by a console whose stack is 256 KiB.
TEST_F(Console, ExportsADeepTreeWithASmallStack) {
    constexpr int kLevels = 3000;
    RunSteps({{"top", {"reg", "set", "HKLM\\Software\\Deep", "Top", "--type", "dword", "1"}, 0, {}}});
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ + "/terminal.db").c_str(), &db), SQLITE_OK);
    std::string sql =
        "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < " + std::to_string(kLevels) +
        ") INSERT INTO reg_keys(id, parent, name, fold) SELECT 1000000 + n, CASE n WHEN 1 THEN "
        "(SELECT id FROM reg_keys WHERE fold = 'deep') ELSE 1000000 + n - 1 END, 'd', 'd' FROM c";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);

    nvtest::TempDir tmp;
    const std::string file = tmp.path() + "/deep.reg";
    Result r = Process({"reg", "export", "HKLM\\Software\\Deep", file}, {}, 256).wait();
    ASSERT_EQ(r.code, 0) << r.all();
    EXPECT_NE(r.out.find("(3001 keys, 1 value)"), std::string::npos) << r.out;
    std::string text = slurp(file);
    std::string deepest = "[HKEY_LOCAL_MACHINE\\Software\\Deep";
    for (int i = 0; i < kLevels; ++i) deepest += "\\d";
    deepest += "]\r\n\r\n";
    ASSERT_GE(text.size(), deepest.size());
    EXPECT_EQ(text.substr(text.size() - deepest.size()), deepest);
    size_t blocks = 0;
    for (size_t at = text.find("\r\n[HKEY"); at != std::string::npos; at = text.find("\r\n[HKEY", at + 1)) ++blocks;
    EXPECT_EQ(blocks, kLevels + 1u);
    // The whole tree goes with the same small stack.
    r = Process({"reg", "delete", "HKLM\\Software\\Deep"}, {}, 256).wait();
    EXPECT_EQ(r.code, 0) << r.all();
    RunSteps({{"gone", {"reg", "get", "HKLM\\Software\\Deep"}, 1, {"no key"}}});
}

// An export reads its tree in one view and holds what it read until the view ends; a tree that
// holds more than the export keeps in memory (32 MiB: here 400 levels of 255-character names,
// whose paths alone hold 41 MB) is written in pieces, each block once and in its order.
TEST_F(Console, ExportsATreeLargerThanItHoldsInPieces) {
    constexpr int kLevels = 400;
    const std::string name(255, 'n');
    RunSteps({{"top", {"reg", "set", "HKLM\\Software\\Long", "Top", "--type", "dword", "1"}, 0, {}}});
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ + "/terminal.db").c_str(), &db), SQLITE_OK);
    std::string sql =
        "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < " + std::to_string(kLevels) +
        ") INSERT INTO reg_keys(id, parent, name, fold) SELECT 1000000 + n, CASE n WHEN 1 THEN "
        "(SELECT id FROM reg_keys WHERE fold = 'long') ELSE 1000000 + n - 1 END, '" + name + "', '" + name + "' FROM c";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);

    nvtest::TempDir tmp;
    const std::string file = tmp.path() + "/long.reg";
    Result r = RunConsole({"reg", "export", "HKLM\\Software\\Long", file});
    ASSERT_EQ(r.code, 0) << r.all();
    std::string path = "HKEY_LOCAL_MACHINE\\Software\\Long";
    std::string expected = "Windows Registry Editor Version 5.00\r\n\r\n[" + path + "]\r\n\"Top\"=dword:00000001\r\n\r\n";
    for (int i = 0; i < kLevels; ++i) {
        path += "\\" + name;
        expected += "[" + path + "]\r\n\r\n";
    }
    std::string text = slurp(file);
    EXPECT_EQ(text.size(), expected.size());
    EXPECT_TRUE(text == expected) << "the export's text differs from its tree's";
}

// An export that fails part-way leaves the file it was to replace as it was, and no partial copy.
TEST_F(Console, FailedExportLeavesTheFileAsItWas) {
    nvtest::TempDir tmp;
    const std::string file = tmp.path() + "/keep.reg";
    WriteFile(file, "what was there\n");
    RunSteps({
        {"value", {"reg", "set", "HKLM\\Software\\Keep\\Sub", "V", "--type", "dword", "1"}, 0, {}},
        {"sub-key unreadable", {"fault", "add", "regkey", "HKLM\\Software\\Keep\\Sub", "--always"}, 0, {}},
        {"export fails", {"reg", "export", "HKLM\\Software\\Keep", file}, 1, {"cannot open HKEY_LOCAL_MACHINE\\Software\\Keep\\Sub"}},
    });
    EXPECT_EQ(slurp(file), "what was there\n");
    std::vector<std::string> left;
    for (auto& e : std::filesystem::directory_iterator(tmp.path())) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"keep.reg"});
}

// The file an export replaces is the one a link names; the link stays a link. A device is
// written as it is.
TEST_F(Console, ExportThroughALinkOrToADevice) {
    nvtest::TempDir tmp;
    const std::string file = tmp.path() + "/real.reg", link = tmp.path() + "/link.reg";
    WriteFile(file, "old\n");
    std::filesystem::create_symlink(file, link);
    RunSteps({
        {"value", {"reg", "set", "HKLM\\Software\\Linked", "V", "--type", "dword", "5"}, 0, {}},
        {"through the link", {"reg", "export", "HKLM\\Software\\Linked", link}, 0, {"(1 key, 1 value)"}},
        {"to a device", {"reg", "export", "HKLM\\Software\\Linked", "/dev/null"}, 0, {"(1 key, 1 value)"}},
    });
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_NE(slurp(file).find("\"V\"=dword:00000005"), std::string::npos) << slurp(file);
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
}

// reg import is one change: whatever stops it part-way (a full disk, a limit, a key that cannot
// be made), the registry is left exactly as it was and the message says so.
TEST_F(Console, ImportIsAllOrNothing) {
    nvtest::TempDir tmp;
    const std::string head = "Windows Registry Editor Version 5.00\r\n\r\n";
    // Blocks before the failing one: a new key, a changed value, a deleted key and value.
    const std::string before =
        "[HKEY_LOCAL_MACHINE\\Software\\Atomic\\A]\r\n\"V1\"=dword:00000001\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Keep]\r\n\"Old\"=dword:00000002\r\n\"Gone\"=-\r\n\r\n"
        "[-HKEY_LOCAL_MACHINE\\Software\\Keep\\Sub]\r\n\r\n";
    struct Case {
        const char* label;
        std::vector<std::string> fault;  // fault add arguments, or none
        std::string last;                // the block that fails
        std::vector<std::string> fragments;
    };
    const Case cases[] = {
        {"disk full at a value", {"regvalue", "HKLM\\Software\\Atomic\\B\\V2", "--always", "--error", "112"},
         "[HKEY_LOCAL_MACHINE\\Software\\Atomic\\B]\r\n\"V1\"=dword:00000001\r\n\"V2\"=dword:00000002\r\n",
         {"line 14: cannot set V2 in HKEY_LOCAL_MACHINE\\Software\\Atomic\\B: error 112"}},
        {"a key that cannot be made", {"regkey", "HKLM\\Software\\Atomic\\B", "--always"},
         "[HKEY_LOCAL_MACHINE\\Software\\Atomic\\B]\r\n\"V1\"=dword:00000001\r\n",
         {"line 12: cannot create HKEY_LOCAL_MACHINE\\Software\\Atomic\\B"}},
        {"a value name past the limit", {},
         "[HKEY_LOCAL_MACHINE\\Software\\Atomic\\B]\r\n\"" + std::string(16384, 'n') + "\"=dword:00000001\r\n",
         {"line 13: cannot set", "error 87"}},
        {"a key deeper than the limit", {},
         [] {
             std::string p = "[HKEY_LOCAL_MACHINE\\Software\\Atomic";
             for (int i = 0; i < 512; ++i) p += "\\k";
             return p + "]\r\n";
         }(),
         {"line 12: cannot create", "error 87"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.label);
        RunSteps({
            {"old value", {"reg", "set", "HKLM\\Software\\Keep", "Old", "--type", "dword", "1"}, 0, {}},
            {"value to delete", {"reg", "set", "HKLM\\Software\\Keep", "Gone", "--type", "dword", "3"}, 0, {}},
            {"key to delete", {"reg", "set", "HKLM\\Software\\Keep\\Sub", "S", "--type", "dword", "4"}, 0, {}},
        });
        if (!c.fault.empty()) {
            std::vector<std::string> args = {"fault", "add"};
            args.insert(args.end(), c.fault.begin(), c.fault.end());
            RunSteps({{"fault", args, 0, {}}});
        }
        const std::string file = tmp.path() + "/import.reg";
        WriteFile(file, head + before + c.last);
        Result r = RunConsole({"reg", "import", file});
        EXPECT_EQ(r.code, 1) << r.all();
        for (auto& f : c.fragments) EXPECT_NE(r.all().find(f), std::string::npos) << f << "\n" << r.all();
        EXPECT_NE(r.all().find("nothing was imported, the registry is as it was"), std::string::npos) << r.all();
        RunSteps({
            {"no new key", {"reg", "get", "HKLM\\Software\\Atomic"}, 1, {"no key"}},
            {"old value kept", {"reg", "get", "HKLM\\Software\\Keep", "Old"}, 0, {"Old = dword 1 "}},
            {"value not deleted", {"reg", "get", "HKLM\\Software\\Keep", "Gone"}, 0, {"Gone = dword 3 "}},
            {"key not deleted", {"reg", "get", "HKLM\\Software\\Keep\\Sub", "S"}, 0, {"S = dword 4 "}},
            {"faults cleared", {"fault", "clear"}, 0, {}},
        });
    }
    // Without the fault the same file goes in whole.
    const std::string file = tmp.path() + "/import.reg";
    WriteFile(file, head + before + cases[0].last);
    RunSteps({
        {"import", {"reg", "import", file}, 0, {"3 keys, 4 values set, 1 value deleted, 1 key deleted"}},
        {"new key", {"reg", "get", "HKLM\\Software\\Atomic\\B", "V2"}, 0, {"V2 = dword 2 "}},
        {"changed", {"reg", "get", "HKLM\\Software\\Keep", "Old"}, 0, {"Old = dword 2 "}},
        {"deleted", {"reg", "get", "HKLM\\Software\\Keep\\Sub"}, 1, {"no key"}},
    });
}

}  // namespace
