// The conformance runner of the unit's link: the tables of conformance_cases.h and unit_cases.h
// run under Wine against norvane.dll and NorvaneInstall.dll as the unit links them (every system
// call from coredll.dll), with our coredll leading those calls to the virtual terminal. The
// cases look at the unit the way the library reaches it: the registry, event and file calls
// they make are coredll's, so they read and write the unit, and the unit's console runs through
// coredll's NvConsole. Started by scripts/wine-unit, on the unit $NORVANE_TERMINAL.
//
//   norvane-conformance-unit [--json] [--help]
//
// Exit code: 0 when every case passed, 1 when one failed, 2 on a usage error or when coredll
// or the unit is missing.
#ifndef UNICODE
#define UNICODE  // wide texts, as the unit has them
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
#include <windows.h>

#include <cstdio>
#include <string>

// The calls the cases make on the system: coredll's, looked up once at start.
#define NV_UNIT_CALLS(X)                                                                        \
    X(RegOpenKeyExW) X(RegCreateKeyExW) X(RegQueryValueExW) X(RegSetValueExW) X(RegEnumKeyExW)   \
    X(RegEnumValueW) X(RegDeleteKeyW) X(RegDeleteValueW) X(RegCloseKey) X(CreateEventW)          \
    X(OpenEventW) X(SetEvent) X(ResetEvent) X(WaitForSingleObject) X(CloseHandle) X(MoveFileW)   \
    X(CreateFileW) X(GetFileVersionInfoSizeW) X(GetFileVersionInfoW) X(VerQueryValueW)

namespace unitcalls {
#define NV_DECLARE(name) inline decltype(&::name) name = nullptr;
NV_UNIT_CALLS(NV_DECLARE)
#undef NV_DECLARE
}  // namespace unitcalls

#define RegOpenKeyExW unitcalls::RegOpenKeyExW
#define RegCreateKeyExW unitcalls::RegCreateKeyExW
#define RegQueryValueExW unitcalls::RegQueryValueExW
#define RegSetValueExW unitcalls::RegSetValueExW
#define RegEnumKeyExW unitcalls::RegEnumKeyExW
#define RegEnumValueW unitcalls::RegEnumValueW
#define RegDeleteKeyW unitcalls::RegDeleteKeyW
#define RegDeleteValueW unitcalls::RegDeleteValueW
#define RegCloseKey unitcalls::RegCloseKey
#define CreateEventW unitcalls::CreateEventW
#define OpenEventW unitcalls::OpenEventW
#define SetEvent unitcalls::SetEvent
#define ResetEvent unitcalls::ResetEvent
#define WaitForSingleObject unitcalls::WaitForSingleObject
#define CloseHandle unitcalls::CloseHandle
#define MoveFileW unitcalls::MoveFileW
#define CreateFileW unitcalls::CreateFileW
#define GetFileVersionInfoSizeW unitcalls::GetFileVersionInfoSizeW
#define GetFileVersionInfoW unitcalls::GetFileVersionInfoW
#define VerQueryValueW unitcalls::VerQueryValueW
#include "case_report.h"
#include "conformance_cases.h"
#include "unit_cases.h"
// From here on the program's own calls are Wine's.
#undef RegOpenKeyExW
#undef RegCreateKeyExW
#undef RegQueryValueExW
#undef RegSetValueExW
#undef RegEnumKeyExW
#undef RegEnumValueW
#undef RegDeleteKeyW
#undef RegDeleteValueW
#undef RegCloseKey
#undef CreateEventW
#undef OpenEventW
#undef SetEvent
#undef ResetEvent
#undef WaitForSingleObject
#undef CloseHandle
#undef MoveFileW
#undef CreateFileW
#undef GetFileVersionInfoSizeW
#undef GetFileVersionInfoW
#undef VerQueryValueW

namespace {

using namespace conformance;

using ConsoleFn = int(WINAPI*)(const char* args, char* out, DWORD size);
ConsoleFn g_console = nullptr;

std::wstring Wide(const std::string& text) {
    std::wstring out;
    for (char c : text) out += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return out;
}

// The number after "key": in the JSON text after the object "object" begins; "" when missing.
std::string JsonField(const std::string& json, const char* object, const char* key) {
    size_t at = json.find(std::string("\"") + object + "\"");
    if (at == std::string::npos) return "";
    at = json.find(std::string("\"") + key + "\"", at);
    if (at == std::string::npos) return "";
    at = json.find(':', at);
    size_t end = json.find_first_of(",}\n", at);
    std::string v = json.substr(at + 1, end - at - 1);
    while (!v.empty() && v.front() == ' ') v.erase(0, 1);
    return v;
}

class UnitEnv : public Env {
public:
    explicit UnitEnv(std::wstring unitFs) : fs_(std::move(unitFs)) {}

    bool MakeFile(const char* path, const char* content) override {
        std::wstring p = HostPath(path);
        for (size_t at = p.find(L'\\', 3); at != std::wstring::npos; at = p.find(L'\\', at + 1))
            CreateDirectoryW(p.substr(0, at).c_str(), nullptr);
        HANDLE f = ::CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (f == INVALID_HANDLE_VALUE) return false;
        DWORD written = 0;
        BOOL ok = WriteFile(f, content, static_cast<DWORD>(std::strlen(content)), &written, nullptr);
        ::CloseHandle(f);
        return ok != FALSE;
    }

    bool FileExists(const char* path) override {
        return GetFileAttributesW(HostPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
    }

    void RemoveFile(const char* path) { DeleteFileW(HostPath(path).c_str()); }

    // The terminal's services own these events; what a service did shows in the unit's state.
    int SeenByWaiter(const WCHAR* event, const std::function<void()>& call) override {
        struct Waiter {
            const wchar_t* event;
            const wchar_t* before;  // an event set first, so that the state has something to change
            const char* object;
            const char* field;
        };
        static const Waiter waiters[] = {
            {L"BackLightChangeEvent", nullptr, "backlight", "settingsReloads"},
            {L"BackLightTurnOnEvent", L"BackLightTurnOffEvent", "backlight", "on"},
            {L"BackLightTurnOffEvent", L"BackLightTurnOnEvent", "backlight", "on"},
            {L"PowerManager/ReloadActivityTimeouts", nullptr, "power", "timeoutReloads"},
        };
        for (const Waiter& w : waiters) {
            if (std::wstring(event) != w.event) continue;
            if (w.before) {
                HANDLE e = unitcalls::CreateEventW(nullptr, FALSE, FALSE, w.before);
                if (!e) return -1;
                unitcalls::SetEvent(e);
                unitcalls::CloseHandle(e);
                Sleep(200);  // the service takes the signal on its own time
            }
            std::string before, after;
            if (!Console("status --json", before)) return -1;
            call();
            for (int i = 0; i < 20; ++i) {  // up to 2 s for the service
                Sleep(100);
                if (!Console("status --json", after)) return -1;
                if (JsonField(after, w.object, w.field) != JsonField(before, w.object, w.field)) return 0;
            }
            return 1;
        }
        return -1;
    }

    bool WithoutControlDriver() override {
        std::string out;
        return Console("fault add driver MIS1: --always --error 55", out);
    }

    bool Console(const char* args, std::string& out) override {
        static char buffer[1 << 17];
        int rc = g_console(args, buffer, sizeof buffer);
        out = buffer;
        return rc == 0;
    }

private:
    std::wstring HostPath(const char* unitPath) const { return fs_ + L"\\" + Wide(unitPath); }
    std::wstring fs_;
};

// The files the installer hook's cases make in the unit's \windows.
const char* const kCaseFiles[] = {"windows\\norvane.dll", "windows\\norvane.dl_", "windows\\norvane_.dll",
                                  "windows\\norvane__.dll", "windows\\other.dll"};

// The clean state of one case: the library's keys removed (with their branches, as the unit
// deletes), no fault armed, the hook's files gone, an empty trace.
void Reset(UnitEnv& env) {
    for (const WCHAR* key : {NV_BACKLIGHT_KEY, NV_SCRATCH_KEY}) unitcalls::RegDeleteKeyW(HKEY_CURRENT_USER, key);
    for (const WCHAR* key : {NV_TIMEOUTS_KEY, NV_AUTOHIDE_KEY}) unitcalls::RegDeleteKeyW(HKEY_LOCAL_MACHINE, key);
    for (const char* f : kCaseFiles) env.RemoveFile(f);
    std::string out;
    env.Console("fault clear", out);
    env.Console("trace --clear -n 0", out);
}

}  // namespace

int main(int argc, char** argv) {
    bool json = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--json") {
            json = true;
        } else if (a == "--help" || a == "-h") {
            std::printf("usage: norvane-conformance-unit [--json]\n"
                        "Runs the conformance cases of the unit's norvane.dll and NorvaneInstall.dll under\n"
                        "Wine on the virtual terminal $NORVANE_TERMINAL (start it with scripts/wine-unit).\n"
                        "Exit code 0 when every case passed, 1 otherwise.\n");
            return 0;
        } else {
            std::fprintf(stderr, "norvane-conformance-unit: unknown argument %s (try --help)\n", argv[i]);
            return 2;
        }
    }
    HMODULE coredll = LoadLibraryW(L"coredll.dll");
    if (!coredll) {
        std::fprintf(stderr, "norvane-conformance-unit: coredll.dll is not loaded (error %lu): run through "
                             "scripts/wine-unit\n", GetLastError());
        return 2;
    }
    bool complete = true;
#define NV_LOOK(name)                                                                                       \
    unitcalls::name = reinterpret_cast<decltype(unitcalls::name)>(reinterpret_cast<void*>(GetProcAddress(coredll, #name))); \
    complete = complete && unitcalls::name;
    NV_UNIT_CALLS(NV_LOOK)
#undef NV_LOOK
    g_console = reinterpret_cast<ConsoleFn>(reinterpret_cast<void*>(GetProcAddress(coredll, "NvConsole")));
    if (!complete || !g_console) {
        std::fprintf(stderr, "norvane-conformance-unit: this coredll.dll is not the unit's\n");
        return 2;
    }
    wchar_t dir[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(L"NORVANE_TERMINAL", dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH || dir[0] != L'/') {
        std::fprintf(stderr, "norvane-conformance-unit: NORVANE_TERMINAL must name the unit's folder (an absolute path)\n");
        return 2;
    }
    std::wstring unitFs = std::wstring(L"Z:") + dir + L"/fs";
    for (wchar_t& c : unitFs)
        if (c == L'/') c = L'\\';
    UnitEnv env(unitFs);

    CaseReport report(json);
    for (const LibraryCase& c : LibraryCases()) {
        Reset(env);
        Result r = c.run(env);
        report.add(c.family, c.name, r.ok, r.ok ? r.seen : r.why);
    }
    for (const UnitCase& c : UnitCases()) {
        Reset(env);
        Result r = RunUnitCase(c, env);
        report.add(c.family, c.name, r.ok, r.ok ? r.seen : r.why);
    }
    for (const SemanticCase& c : SemanticCases()) {
        Reset(env);
        std::string seen = c.run(env);
        // The unit's answer where the table gives one, else Win32's.
        const char* expected = c.terminal ? c.terminal : c.win32;
        report.add("semantics", c.name, seen == expected, seen == expected ? seen : seen + " (expected " + expected + ")");
    }
    Reset(env);
    return report.finish();
}
