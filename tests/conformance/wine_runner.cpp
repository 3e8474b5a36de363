// The conformance runner of the Windows build: runs both tables of conformance_cases.h against
// the system it runs on (Wine in CI) with the PE builds of norvane.dll and NorvaneInstall.dll
// from its own folder. Each case starts from a clean state: the keys the library uses removed
// and a fresh working folder, which is the file system the installer hook renames in.
//
//   norvane-conformance [--json] [--help]
//   norvane-conformance --wait EVENT      (the second process of the event cases)
//
// Exit code: 0 when every case passed, 1 when one failed, 2 on a usage error.
#include <cstdio>
#include <string>

#include "case_report.h"
#include "conformance_cases.h"  // windows.h first: shellapi.h needs it

#include <shellapi.h>

namespace {

using namespace conformance;

std::wstring Wide(const char* text) {
    std::wstring out;
    for (; *text; ++text) out += static_cast<wchar_t>(static_cast<unsigned char>(*text));
    return out;
}

// The event a waiter sets once it holds its own event and is about to wait on it.
#define NV_CONFORMANCE_READY TEXT("NvConformanceReady")
// The second process: holds the named auto-reset event (as the service that owns it does),
// says it is ready and waits. 0 when the event came, 1 when it did not, 2 on a failure.
inline int RunWaiter(const WCHAR* name) {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, name);
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, NV_CONFORMANCE_READY);
    if (!event || !ready) return 2;
    SetEvent(ready);
    DWORD w = WaitForSingleObject(event, kWaitMs);
    CloseHandle(ready);
    CloseHandle(event);
    return w == WAIT_OBJECT_0 ? 0 : 1;
}

class WindowsEnv : public Env {
public:
    explicit WindowsEnv(std::wstring self) : self_(std::move(self)) {}

    bool MakeFile(const char* path, const char* content) override {
        std::wstring p = Wide(path);
        for (size_t at = p.find(L'\\'); at != std::wstring::npos; at = p.find(L'\\', at + 1))
            CreateDirectoryW(p.substr(0, at).c_str(), nullptr);
        HANDLE f = CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (f == INVALID_HANDLE_VALUE) return false;
        DWORD written = 0;
        BOOL ok = WriteFile(f, content, static_cast<DWORD>(std::strlen(content)), &written, nullptr);
        CloseHandle(f);
        return ok != FALSE;
    }

    bool FileExists(const char* path) override {
        return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
    }

    // The second process holds the event before `call` runs, as the service that owns it would.
    int SeenByWaiter(const WCHAR* event, const std::function<void()>& call) override {
        HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, NV_CONFORMANCE_READY);
        if (!ready) return -1;
        ResetEvent(ready);
        if (!StartWaiter(event)) {
            CloseHandle(ready);
            return -1;
        }
        DWORD w = WaitForSingleObject(ready, kWaitMs);
        CloseHandle(ready);
        if (w != WAIT_OBJECT_0) {
            JoinWaiter();
            return -1;
        }
        call();
        return JoinWaiter();
    }

    bool WithoutControlDriver() override { return true; }  // the desktop has none

private:
    bool StartWaiter(const WCHAR* event) {
        std::wstring command = L"\"" + self_ + L"\" --wait \"" + event + L"\"";
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        process_ = {};
        return CreateProcessW(self_.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                              &process_) != FALSE;
    }

    int JoinWaiter() {
        if (!process_.hProcess) return -1;
        DWORD code = static_cast<DWORD>(-1);
        if (WaitForSingleObject(process_.hProcess, 2 * kWaitMs) != WAIT_OBJECT_0) TerminateProcess(process_.hProcess, 3);
        GetExitCodeProcess(process_.hProcess, &code);
        CloseHandle(process_.hProcess);
        CloseHandle(process_.hThread);
        process_ = {};
        return static_cast<int>(code);
    }

    std::wstring self_;
    PROCESS_INFORMATION process_ = {};
};

// What the unit's OS has and desktop Windows lacks: the exports that need it fail with
// ERROR_CALL_NOT_IMPLEMENTED and write nothing; nothing restarts the machine.
Result UnitOnlyCallsFailCleanly(Env&) {
    Result r;
    Module lib(NV_LIBRARY);
    auto deviceId = lib.Get<BOOL(BYTE*)>("GetDeviceId");
    auto modelName = lib.Get<BOOL(WCHAR*)>("GetModelName");
    auto warmBoot = lib.Get<BOOL()>("WarmBoot");
    auto reboot = lib.Get<BOOL()>("RebootSystem");
    auto systemInfo = lib.Get<BOOL(DWORD, WCHAR*)>("GetSystemInfo");
    NV_CHECK(r, deviceId && modelName && warmBoot && reboot && systemInfo, "exports not found");
    if (!r.ok) return r;
    BYTE id[16];
    std::memset(id, 0xEE, sizeof id);
    struct Call {
        const char* name;
        std::function<BOOL()> call;
    };
    WCHAR name[10] = {};
    const Call calls[] = {
        {"GetDeviceId", [&] { return deviceId(id); }},
        {"GetModelName", [&] { return modelName(name); }},
        {"WarmBoot", [&] { return warmBoot(); }},
        {"RebootSystem", [&] { return reboot(); }},
    };
    for (const Call& c : calls) {
        SetLastError(0);
        BOOL result = c.call();
        DWORD error = GetLastError();
        NV_CHECK(r, result == FALSE && error == ERROR_CALL_NOT_IMPLEMENTED, "%s: %d, last-error %lu", c.name,
                 (int)result, (unsigned long)error);
    }
    NV_CHECK(r, Hex(id, 2) == "ee ee", "GetDeviceId wrote its buffer");
    // The build stamps read no kernel memory here: the stamp reads as zeros.
    WCHAR stamp[21];
    NV_CHECK(r, systemInfo(2, stamp) == 1 && Narrow(stamp) == "0000.00.00  00.00.00", "build stamp \"%s\"",
             Narrow(stamp).c_str());
    WCHAR serial[17] = {0xEEEE, 0};
    NV_CHECK(r, systemInfo(3, serial) == 0 && serial[0] == 0xEEEE, "serial number written");
    return r;
}

// The clean state of one case.
void Reset(const std::wstring& work, int number) {
    RegDeleteTreeW(HKEY_CURRENT_USER, NV_BACKLIGHT_KEY);
    RegDeleteKeyW(HKEY_CURRENT_USER, NV_BACKLIGHT_KEY);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, NV_TIMEOUTS_KEY);
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, NV_TIMEOUTS_KEY);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, NV_AUTOHIDE_KEY);
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, NV_AUTOHIDE_KEY);
    RegDeleteTreeW(HKEY_CURRENT_USER, NV_SCRATCH_KEY);
    RegDeleteKeyW(HKEY_CURRENT_USER, NV_SCRATCH_KEY);
    std::wstring folder = work + L"\\case" + std::to_wstring(number);
    CreateDirectoryW(work.c_str(), nullptr);
    CreateDirectoryW(folder.c_str(), nullptr);
    SetCurrentDirectoryW(folder.c_str());
}

}  // namespace

int main() {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) return 2;
    bool json = false;
    for (int i = 1; i < argc; ++i) {
        std::wstring a = argv[i];
        if (a == L"--wait" && i + 1 < argc) return RunWaiter(argv[i + 1]);
        if (a == L"--json") {
            json = true;
        } else if (a == L"--help" || a == L"-h") {
            std::printf("usage: norvane-conformance [--json]\n"
                        "Runs the conformance cases of norvane.dll and NorvaneInstall.dll (from this\n"
                        "program's folder) and the system semantics they rely on. Exit code 0 when\n"
                        "every case passed, 1 otherwise.\n");
            return 0;
        } else {
            std::fprintf(stderr, "norvane-conformance: unknown argument (try --help)\n");
            return 2;
        }
    }
    WCHAR self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    WCHAR temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::wstring work = std::wstring(temp) + L"norvane-conformance-" + std::to_wstring(GetCurrentProcessId());
    WindowsEnv env(self);

    CaseReport report(json);
    for (const LibraryCase& c : LibraryCases()) {
        Reset(work, report.next());
        Result r = c.run(env);
        report.add(c.family, c.name, r.ok, r.ok ? r.seen : r.why);
    }
    {
        Reset(work, report.next());
        Result r = UnitOnlyCallsFailCleanly(env);
        report.add("compat", "unit_only_calls_fail_cleanly", r.ok, r.why);
    }
    for (const SemanticCase& c : SemanticCases()) {
        Reset(work, report.next());
        std::string seen = c.run(env);
        // Wine stands for Win32 here, except where it is known to differ.
        const char* expected = c.wine ? c.wine : c.win32;
        report.add("semantics", c.name, seen == expected, seen == expected ? seen : seen + " (expected " + expected + ")");
    }
    Reset(work, 0);
    SetCurrentDirectoryW(temp);
    RegDeleteTreeW(HKEY_CURRENT_USER, NV_SCRATCH_KEY);
    LocalFree(argv);
    return report.finish();
}
