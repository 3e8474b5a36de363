// The conformance cases: one table run by two runners, on the virtual terminal (a GoogleTest
// program over the platform layer) and, built with the Windows toolchain, under Wine. Every case
// is written against the Win32 calls by their names only, so the same source runs on both; what
// a runner must do its own way (files, a second process, a clean state) goes through Env.
//
// Two tables:
//   kLibraryCases   the library's families that need no device, and the installer hook's
//                   renaming; each must pass on both targets.
//   kSemanticCases  the registry, event and file behaviour the library relies on. Each case
//                   describes what it saw as text and compares it with the expected text; where
//                   the unit's OS is known to differ from Win32, the case records both and says so.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "norvane.h"

namespace conformance {

// What only a runner can do.
struct Env {
    virtual ~Env() = default;
    // Writes a file at a unit path ("windows\\norvane.dll"), its folders created first.
    virtual bool MakeFile(const char* path, const char* content) = 0;
    virtual bool FileExists(const char* path) = 0;
    // Runs `call` while the one that owns `event` waits on it: 0 when the waiter saw the event,
    // 1 when it did not, -1 when the waiter could not be set up. Under Windows a second process
    // stands in for the service that owns the event (RunWaiter); on the virtual terminal the
    // terminal's own service waits, and what it did shows in the unit's state.
    virtual int SeenByWaiter(const WCHAR* event, const std::function<void()>& call) = 0;
    // Makes the control driver "MIS1:" fail to open from here on; false when it cannot. Under
    // Windows there is no such driver to begin with.
    virtual bool WithoutControlDriver() = 0;
    // Runs the unit's console with args ("trace -n 20") on the unit the cases run on; out is
    // what it printed. False where there is no unit (desktop Windows) or the console failed.
    virtual bool Console(const char* args, std::string& out) {
        (void)args;
        out.clear();
        return false;
    }
};

constexpr DWORD kWaitMs = 5000;

// ---- Helpers ----------------------------------------------------------------------------

struct Result {
    bool ok = true;
    std::string why;   // what failed
    std::string seen;  // what the case read, for the runner's report
};

inline std::string Fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline std::string Fmt(const char* format, ...) {
    char buffer[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buffer, sizeof buffer, format, ap);
    va_end(ap);
    return buffer;
}

#define NV_CHECK(result, cond, ...)                                                           \
    do {                                                                                      \
        if (!(cond)) {                                                                        \
            (result).ok = false;                                                              \
            (result).why += Fmt("%s:%d: %s: ", __FILE__, __LINE__, #cond) + Fmt(__VA_ARGS__) + "\n"; \
        }                                                                                     \
    } while (0)

inline std::string Narrow(const WCHAR* text, size_t max = 4096) {
    std::string out;
    for (size_t i = 0; i < max && text[i]; ++i)
        out += text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
    return out;
}

inline std::string Hex(const void* data, size_t size) {
    std::string out;
    const BYTE* b = static_cast<const BYTE*>(data);
    for (size_t i = 0; i < size; ++i) out += Fmt(i ? " %02x" : "%02x", b[i]);
    return out;
}

// The library's modules, loaded for one case and freed after it.
struct Module {
    HMODULE handle;
    explicit Module(const WCHAR* name) : handle(LoadLibraryW(name)) {}
    ~Module() {
        if (handle) FreeLibrary(handle);
    }
    template <class Fn>
    Fn* Get(const char* name) const {
        if (!handle) return nullptr;
#if defined(_WIN32)
        return reinterpret_cast<Fn*>(reinterpret_cast<void*>(GetProcAddress(handle, name)));
#else
        WCHAR wide[64] = {};
        for (size_t i = 0; name[i] && i < 63; ++i) wide[i] = static_cast<WCHAR>(name[i]);
        return reinterpret_cast<Fn*>(reinterpret_cast<void*>(GetProcAddressW(handle, wide)));
#endif
    }
};

// A DWORD value of a key, or `missing` when the key or the value is not there.
inline DWORD ReadDword(HKEY root, const WCHAR* path, const WCHAR* name, DWORD missing = 0xDEADBEEF,
                       DWORD* type = nullptr) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return missing;
    DWORD value = missing, size = sizeof value, t = 0;
    if (RegQueryValueExW(key, name, nullptr, &t, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS)
        value = missing;
    if (type) *type = t;
    RegCloseKey(key);
    return value;
}

inline bool WriteDword(HKEY root, const WCHAR* path, const WCHAR* name, DWORD value) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    LONG rc = RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

inline bool KeyExists(HKEY root, const WCHAR* path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// The keys and files the library's families use; a runner removes them before each case.
#define NV_BACKLIGHT_KEY TEXT("ControlPanel\\BackLight")
#define NV_TIMEOUTS_KEY TEXT("SYSTEM\\CurrentControlSet\\Control\\Power\\Timeouts")
#define NV_AUTOHIDE_KEY TEXT("Software\\Microsoft\\Shell\\AutoHide")
#define NV_SCRATCH_KEY TEXT("Software\\NorvaneConformance")

using BacklightValuesFn = BOOL(const BYTE*);
using GetBacklightValuesFn = BOOL(BYTE*);
using DwordFn = BOOL(DWORD);
using TimeoutsFn = BOOL(const DWORD*, const DWORD*);
using GetTimeoutsFn = BOOL(DWORD*, DWORD*);
using VersionFn = BOOL(WCHAR*);
using InstallInitFn = int(HWND, BOOL, BOOL, LPCWSTR);

#define NV_LIBRARY TEXT("norvane.dll")
#define NV_HOOK TEXT("NorvaneInstall.dll")

// ---- The library's cases ----------------------------------------------------------------

inline Result BacklightSetThenGet(Env&) {
    Result r;
    Module lib(NV_LIBRARY);
    auto set = lib.Get<BacklightValuesFn>("SetBacklightValues");
    auto get = lib.Get<GetBacklightValuesFn>("GetBacklightValues");
    NV_CHECK(r, set && get, "exports not found");
    if (!r.ok) return r;
    const BYTE values[2] = {200, 50};  // on external power, on battery
    NV_CHECK(r, set(values) == TRUE, "SetBacklightValues failed, last-error %lu", (unsigned long)GetLastError());
    DWORD type = 0;
    NV_CHECK(r, ReadDword(HKEY_CURRENT_USER, NV_BACKLIGHT_KEY, TEXT("Brightness"), 0xDEADBEEF, &type) == 50,
             "Brightness");
    NV_CHECK(r, type == REG_DWORD, "Brightness type %lu", (unsigned long)type);
    NV_CHECK(r, ReadDword(HKEY_CURRENT_USER, NV_BACKLIGHT_KEY, TEXT("ACBrightness")) == 200, "ACBrightness");
    BYTE read[3] = {0xEE, 0xEE, 0xEE};
    NV_CHECK(r, get(read) == TRUE, "GetBacklightValues failed");
    NV_CHECK(r, read[0] == 200 && read[1] == 50 && read[2] == 0xEE, "read %s", Hex(read, 3).c_str());
    return r;
}

inline Result BacklightGetWithoutKey(Env&) {
    Result r;
    Module lib(NV_LIBRARY);
    auto get = lib.Get<GetBacklightValuesFn>("GetBacklightValues");
    NV_CHECK(r, get != nullptr, "export not found");
    if (!r.ok) return r;
    BYTE read[2] = {0xEE, 0xEE};
    NV_CHECK(r, get(read) == TRUE, "GetBacklightValues failed");
    NV_CHECK(r, read[0] == 0 && read[1] == 0, "read %s", Hex(read, 2).c_str());
    NV_CHECK(r, KeyExists(HKEY_CURRENT_USER, NV_BACKLIGHT_KEY), "the key is created");
    return r;
}

inline Result BacklightAlwaysSetsAside(Env&) {
    Result r;
    Module lib(NV_LIBRARY);
    auto always = lib.Get<DwordFn>("UseBackLightAlways");
    NV_CHECK(r, always != nullptr, "export not found");
    if (!r.ok) return r;
    WriteDword(HKEY_CURRENT_USER, NV_BACKLIGHT_KEY, TEXT("BatteryTimeout"), 30);
    WriteDword(HKEY_CURRENT_USER, NV_BACKLIGHT_KEY, TEXT("ACTimeout"), 60);
    struct Step {
        DWORD always, battery, unchecked, ac;
    };
    const Step steps[] = {{1, 0, 30, 0}, {1, 0, 30, 0}, {0, 30, 0, 0}};
    for (const Step& s : steps) {
        NV_CHECK(r, always(s.always) == TRUE, "UseBackLightAlways(%lu)", (unsigned long)s.always);
        DWORD battery = ReadDword(HKEY_CURRENT_USER, NV_BACKLIGHT_KEY, TEXT("BatteryTimeout"));
        DWORD unchecked = ReadDword(HKEY_CURRENT_USER, NV_BACKLIGHT_KEY, TEXT("BatteryTimeoutUnchecked"));
        DWORD ac = ReadDword(HKEY_CURRENT_USER, NV_BACKLIGHT_KEY, TEXT("ACTimeout"));
        NV_CHECK(r, battery == s.battery && unchecked == s.unchecked && ac == s.ac,
                 "after UseBackLightAlways(%lu): battery %lu, set aside %lu, AC %lu", (unsigned long)s.always,
                 (unsigned long)battery, (unsigned long)unchecked, (unsigned long)ac);
    }
    return r;
}

template <const char* Export, DWORD Argument>
Result BacklightEventSeen(Env& env, const WCHAR* event) {
    Result r;
    Module lib(NV_LIBRARY);
    auto call = lib.Get<DwordFn>(Export);
    NV_CHECK(r, call != nullptr, "export not found");
    if (!r.ok) return r;
    BOOL result = FALSE;
    int seen = env.SeenByWaiter(event, [&] { result = call(Argument); });
    NV_CHECK(r, result == TRUE, "%s(%lu) failed", Export, (unsigned long)Argument);
    NV_CHECK(r, seen == 0, "the waiting process saw %d (0: the event came)", seen);
    return r;
}

inline constexpr char kBacklightTurnOn[] = "BacklightTurnOn";
inline Result BacklightTurnOnWakes(Env& env) {
    return BacklightEventSeen<kBacklightTurnOn, 1>(env, TEXT("BackLightTurnOnEvent"));
}
inline Result BacklightTurnOffWakes(Env& env) {
    return BacklightEventSeen<kBacklightTurnOn, 0>(env, TEXT("BackLightTurnOffEvent"));
}

inline Result BacklightSetWakesService(Env& env) {
    Result r;
    Module lib(NV_LIBRARY);
    auto set = lib.Get<BacklightValuesFn>("SetBacklightValues");
    NV_CHECK(r, set != nullptr, "export not found");
    if (!r.ok) return r;
    const BYTE values[2] = {10, 20};
    BOOL result = FALSE;
    int seen = env.SeenByWaiter(TEXT("BackLightChangeEvent"), [&] { result = set(values); });
    NV_CHECK(r, result == TRUE, "SetBacklightValues failed");
    NV_CHECK(r, seen == 0, "the waiting process saw %d", seen);
    return r;
}

inline Result SuspendWithoutKeyFails(Env&) {
    Result r;
    Module lib(NV_LIBRARY);
    auto set = lib.Get<TimeoutsFn>("SetSuspendTimeout");
    auto get = lib.Get<GetTimeoutsFn>("GetSuspendTimeout");
    NV_CHECK(r, set && get, "exports not found");
    if (!r.ok) return r;
    DWORD battery = 60, ac = 120;
    NV_CHECK(r, set(&battery, &ac) == FALSE, "SetSuspendTimeout succeeded without its key");
    NV_CHECK(r, !KeyExists(HKEY_LOCAL_MACHINE, NV_TIMEOUTS_KEY), "the key was created");
    DWORD b = 0xDEADBEEF, a = 0xDEADBEEF;
    NV_CHECK(r, get(&b, &a) == FALSE, "GetSuspendTimeout succeeded without its key");
    NV_CHECK(r, b == 0xDEADBEEF && a == 0xDEADBEEF, "outputs written after a failure");
    return r;
}

inline Result SuspendSetThenGet(Env& env) {
    Result r;
    Module lib(NV_LIBRARY);
    auto set = lib.Get<TimeoutsFn>("SetSuspendTimeout");
    auto get = lib.Get<GetTimeoutsFn>("GetSuspendTimeout");
    NV_CHECK(r, set && get, "exports not found");
    if (!r.ok) return r;
    WriteDword(HKEY_LOCAL_MACHINE, NV_TIMEOUTS_KEY, TEXT("BattSuspendTimeout"), 1);
    DWORD battery = 120, ac = 300;
    BOOL result = FALSE;
    // The power manager is told to re-read the time-outs through its own event.
    int seen = env.SeenByWaiter(TEXT("PowerManager/ReloadActivityTimeouts"), [&] { result = set(&battery, &ac); });
    NV_CHECK(r, result == TRUE, "SetSuspendTimeout failed, last-error %lu", (unsigned long)GetLastError());
    NV_CHECK(r, seen == 0, "the power manager saw %d", seen);
    DWORD type = 0;
    NV_CHECK(r, ReadDword(HKEY_LOCAL_MACHINE, NV_TIMEOUTS_KEY, TEXT("BattSuspendTimeout"), 0, &type) == 120,
             "BattSuspendTimeout");
    NV_CHECK(r, type == REG_DWORD, "type %lu", (unsigned long)type);
    NV_CHECK(r, ReadDword(HKEY_LOCAL_MACHINE, NV_TIMEOUTS_KEY, TEXT("ACSuspendTimeout")) == 300, "ACSuspendTimeout");
    DWORD b = 0, a = 0;
    NV_CHECK(r, get(&b, &a) == TRUE && b == 120 && a == 300, "read back %lu, %lu", (unsigned long)b,
             (unsigned long)a);
    return r;
}

inline Result TaskBarAutoHide(Env&) {
    Result r;
    Module lib(NV_LIBRARY);
    auto hide = lib.Get<DwordFn>("HideTaskBar");
    NV_CHECK(r, hide != nullptr, "export not found");
    if (!r.ok) return r;
    for (DWORD setting : {1u, 0u, 7u}) {
        NV_CHECK(r, hide(setting) == TRUE, "HideTaskBar(%lu) failed", (unsigned long)setting);
        DWORD type = 0;
        DWORD stored = ReadDword(HKEY_LOCAL_MACHINE, NV_AUTOHIDE_KEY, nullptr, 0xDEADBEEF, &type);
        NV_CHECK(r, stored == setting && type == REG_DWORD, "default value %lu of type %lu", (unsigned long)stored,
                 (unsigned long)type);
    }
    return r;
}

inline Result VersionText(Env&) {
    Result r;
    Module lib(NV_LIBRARY);
    auto ver = lib.Get<VersionFn>("GetNorvaneVer");
    NV_CHECK(r, ver != nullptr, "export not found");
    if (!r.ok) return r;
    WCHAR text[24];
    for (WCHAR& c : text) c = 0xEEEE;
    NV_CHECK(r, ver(text) == TRUE, "GetNorvaneVer failed");
    NV_CHECK(r, Narrow(text, 24) == "1.07.00", "\"%s\"", Narrow(text, 24).c_str());
    NV_CHECK(r, text[8] == 0xEEEE, "written past the text's terminator");
    return r;
}

// The version information as the system's own version calls read it from the module's file.
inline Result VersionResource(Env&) {
    Result r;
    DWORD handle = 0xDEADBEEF;
    DWORD size = GetFileVersionInfoSizeW(NV_LIBRARY, &handle);
    NV_CHECK(r, size > 0, "no version information, last-error %lu", (unsigned long)GetLastError());
    if (!r.ok) return r;
    NV_CHECK(r, handle == 0, "handle %lu", (unsigned long)handle);
    std::vector<BYTE> block(size);
    NV_CHECK(r, GetFileVersionInfoW(NV_LIBRARY, 0, size, block.data()), "GetFileVersionInfoW failed");
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    NV_CHECK(r, VerQueryValueW(block.data(), TEXT("\\"), reinterpret_cast<LPVOID*>(&fixed), &length),
             "no fixed part");
    if (!r.ok) return r;
    NV_CHECK(r, length == sizeof(VS_FIXEDFILEINFO), "fixed part of %u bytes", length);
    NV_CHECK(r, fixed->dwSignature == 0xFEEF04BD, "signature %08lx", (unsigned long)fixed->dwSignature);
    NV_CHECK(r, fixed->dwFileVersionMS == 0x00010007 && fixed->dwFileVersionLS == 0, "file version %08lx %08lx",
             (unsigned long)fixed->dwFileVersionMS, (unsigned long)fixed->dwFileVersionLS);
    r.seen = Fmt("file %lu.%lu.%lu.%lu, product %lu.%lu.%lu.%lu", (unsigned long)(fixed->dwFileVersionMS >> 16),
                 (unsigned long)(fixed->dwFileVersionMS & 0xFFFF), (unsigned long)(fixed->dwFileVersionLS >> 16),
                 (unsigned long)(fixed->dwFileVersionLS & 0xFFFF), (unsigned long)(fixed->dwProductVersionMS >> 16),
                 (unsigned long)(fixed->dwProductVersionMS & 0xFFFF), (unsigned long)(fixed->dwProductVersionLS >> 16),
                 (unsigned long)(fixed->dwProductVersionLS & 0xFFFF));
    NV_CHECK(r, fixed->dwProductVersionMS == 0x00010000 && fixed->dwProductVersionLS == 0,
             "product version %08lx %08lx", (unsigned long)fixed->dwProductVersionMS,
             (unsigned long)fixed->dwProductVersionLS);
    struct Text {
        const WCHAR* path;
        const char* expected;
    };
    const Text texts[] = {
        {TEXT("\\StringFileInfo\\000004b0\\FileDescription"), "Specifies the Norvane Driver Version."},
        {TEXT("\\StringFileInfo\\000004b0\\FileVersion"), "1, 6, 0, 0"},
    };
    for (const Text& t : texts) {
        WCHAR* value = nullptr;
        UINT units = 0;
        BOOL found = VerQueryValueW(block.data(), t.path, reinterpret_cast<LPVOID*>(&value), &units);
        NV_CHECK(r, found && value, "%s not found", Narrow(t.path).c_str());
        if (found && value) r.seen += Fmt(", %s \"%s\"", Narrow(t.path).c_str(), Narrow(value, units).c_str());
        if (found && value)
            NV_CHECK(r, Narrow(value, units) == t.expected, "%s is \"%s\"", Narrow(t.path).c_str(),
                     Narrow(value, units).c_str());
    }
    BYTE* translation = nullptr;
    NV_CHECK(r, VerQueryValueW(block.data(), TEXT("\\VarFileInfo\\Translation"), reinterpret_cast<LPVOID*>(&translation),
                               &length) && length == 4,
             "translation");
    if (translation && length == 4) r.seen += ", translation " + Hex(translation, 4);
    if (translation && length == 4)
        NV_CHECK(r, Hex(translation, 4) == "00 00 b0 04", "translation %s", Hex(translation, 4).c_str());
    return r;
}

// Without the control driver every driver export fails, with the last-error value that opening
// the driver gives, and writes no output.
inline Result DriverCallsFailWithOpenReason(Env& env) {
    Result r;
    NV_CHECK(r, env.WithoutControlDriver(), "the driver cannot be taken away");
    Module lib(NV_LIBRARY);
    auto turnOn = lib.Get<DwordFn>("WLanTurnon");
    auto getMode = lib.Get<BOOL(DWORD*)>("GetIPMMode");
    NV_CHECK(r, turnOn && getMode, "exports not found");
    if (!r.ok) return r;
    SetLastError(1234);
    HANDLE driver = CreateFileW(TEXT("MIS1:"), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    DWORD reason = GetLastError();
    NV_CHECK(r, driver == INVALID_HANDLE_VALUE, "the driver opened");
    if (driver != INVALID_HANDLE_VALUE) CloseHandle(driver);
    NV_CHECK(r, reason != 1234 && reason != 0, "opening the driver left last-error %lu", (unsigned long)reason);
    SetLastError(1234);
    NV_CHECK(r, turnOn(1) == FALSE, "WLanTurnon succeeded");
    NV_CHECK(r, GetLastError() == reason, "WLanTurnon: last-error %lu, opening gives %lu",
             (unsigned long)GetLastError(), (unsigned long)reason);
    DWORD mode = 0xDEADBEEF;
    SetLastError(1234);
    NV_CHECK(r, getMode(&mode) == FALSE, "GetIPMMode succeeded");
    NV_CHECK(r, GetLastError() == reason && mode == 0xDEADBEEF, "GetIPMMode: last-error %lu, mode %08lx",
             (unsigned long)GetLastError(), (unsigned long)mode);
    return r;
}

// The installer hook moves the library aside under the first free name, on the file system
// the process sees (the unit's; under Windows, the working folder's).
struct RenameStep {
    const char* label;
    std::vector<const char*> before;
    std::vector<const char*> present;
    std::vector<const char*> absent;
};

inline Result RunRename(Env& env, const RenameStep& step) {
    Result r;
    for (const char* f : step.before) NV_CHECK(r, env.MakeFile(f, f), "cannot make %s", f);
    Module hook(NV_HOOK);
    auto init = hook.Get<InstallInitFn>("Install_Init");
    NV_CHECK(r, init != nullptr, "Install_Init not found");
    if (!r.ok) return r;
    NV_CHECK(r, init(nullptr, TRUE, FALSE, TEXT("\\Windows")) == 0, "Install_Init did not continue");
    for (const char* f : step.present) NV_CHECK(r, env.FileExists(f), "%s: %s missing", step.label, f);
    for (const char* f : step.absent) NV_CHECK(r, !env.FileExists(f), "%s: %s still there", step.label, f);
    return r;
}

inline Result HookRenamesAside(Env& env) {
    return RunRename(env, {"one", {"windows\\norvane.dll"}, {"windows\\norvane.dl_"}, {"windows\\norvane.dll"}});
}
inline Result HookTakesNextFreeName(Env& env) {
    return RunRename(env, {"next",
                           {"windows\\norvane.dll", "windows\\norvane.dl_", "windows\\norvane_.dll"},
                           {"windows\\norvane.dl_", "windows\\norvane_.dll", "windows\\norvane__.dll"},
                           {"windows\\norvane.dll"}});
}
inline Result HookWithoutLibrary(Env& env) {
    return RunRename(env, {"none", {"windows\\other.dll"}, {"windows\\other.dll"},
                           {"windows\\norvane.dll", "windows\\norvane.dl_"}});
}

// ---- The semantics the library relies on ------------------------------------------------
// Each case writes what it saw as text. The table holds what Win32 gives; where Wine or the
// virtual terminal differs from that, it holds what each gives as well, and says why.

inline HKEY Scratch(REGSAM access = KEY_ALL_ACCESS) {
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, NV_SCRATCH_KEY, 0, nullptr, 0, access, nullptr, &key, nullptr);
    return key;
}

inline std::string OpenSeen(HKEY root, const WCHAR* path) {
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExW(root, path, 0, KEY_READ, &key);
    if (key) RegCloseKey(key);
    return Fmt("%ld", (long)rc);
}

inline std::string KeyNamesWithoutCase() {
    HKEY key = Scratch();
    HKEY sub = nullptr;
    RegCreateKeyExW(key, TEXT("MixedCase\\\u00c4rger\u0416"), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr);
    if (sub) RegCloseKey(sub);
    DWORD v = 7;
    RegSetValueExW(key, TEXT("Gr\u00d6\u00dfe"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
    DWORD read = 0, size = 4;
    LONG valueRc = RegQueryValueExW(key, TEXT("gr\u00f6\u00dfE"), nullptr, nullptr, reinterpret_cast<BYTE*>(&read), &size);
    std::string seen = "ascii " + OpenSeen(key, TEXT("mixedcase")) + ", latin " +
                       OpenSeen(key, TEXT("MIXEDCASE\\\u00e4RGER\u0436")) + Fmt(", value %ld", (long)valueRc);
    RegCloseKey(key);
    return seen;
}

inline std::string ShortBufferText() {
    HKEY key = Scratch();
    const WCHAR text[] = TEXT("abcdef");
    RegSetValueExW(key, TEXT("Text"), 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text);
    BYTE buffer[8];
    std::memset(buffer, 0xEE, sizeof buffer);
    DWORD size = 4, type = 0;
    LONG rc = RegQueryValueExW(key, TEXT("Text"), nullptr, &type, buffer, &size);
    RegCloseKey(key);
    return Fmt("rc %ld, size %lu, type %lu, buffer %s", (long)rc, (unsigned long)size, (unsigned long)type,
               Hex(buffer, sizeof buffer).c_str());
}

inline std::string ShortBufferDword() {
    HKEY key = Scratch();
    DWORD v = 0x11223344;
    RegSetValueExW(key, TEXT("Number"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
    BYTE buffer[4];
    std::memset(buffer, 0xEE, sizeof buffer);
    DWORD size = 2;
    LONG rc = RegQueryValueExW(key, TEXT("Number"), nullptr, nullptr, buffer, &size);
    DWORD sizeOnly = 0;
    LONG rcSize = RegQueryValueExW(key, TEXT("Number"), nullptr, nullptr, nullptr, &sizeOnly);
    RegCloseKey(key);
    return Fmt("rc %ld, size %lu, buffer %s; size query rc %ld, size %lu", (long)rc, (unsigned long)size,
               Hex(buffer, 4).c_str(), (long)rcSize, (unsigned long)sizeOnly);
}

// A text counted without its terminator: kept as counted when the unit after it is not 0, given
// its terminator when the unit after the counted bytes is one.
inline std::string TextWithoutTerminator() {
    HKEY key = Scratch();
    const WCHAR cut[] = TEXT("abcd");
    const WCHAR ended[] = TEXT("abc");
    RegSetValueExW(key, TEXT("Cut"), 0, REG_SZ, reinterpret_cast<const BYTE*>(cut), 6);
    RegSetValueExW(key, TEXT("Ended"), 0, REG_SZ, reinterpret_cast<const BYTE*>(ended), 6);
    std::string seen;
    for (const WCHAR* name : {TEXT("Cut"), TEXT("Ended")}) {
        BYTE buffer[10];
        std::memset(buffer, 0xEE, sizeof buffer);
        DWORD size = sizeof buffer;
        LONG rc = RegQueryValueExW(key, name, nullptr, nullptr, buffer, &size);
        seen += Fmt("%s%s: rc %ld, size %lu, buffer %s", seen.empty() ? "" : "; ", Narrow(name).c_str(), (long)rc,
                    (unsigned long)size, Hex(buffer, sizeof buffer).c_str());
    }
    RegCloseKey(key);
    return seen;
}

// Sub-keys are listed by name, without regard to case, whatever order they were made in.
inline std::string SubKeyOrder() {
    HKEY key = Scratch();
    for (const WCHAR* n : {TEXT("b"), TEXT("C"), TEXT("a"), TEXT("B2")}) {
        HKEY sub = nullptr;
        RegCreateKeyExW(key, n, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr);
        if (sub) RegCloseKey(sub);
    }
    std::string order;
    for (DWORD i = 0;; ++i) {
        WCHAR name[16];
        DWORD units = 16;
        if (RegEnumKeyExW(key, i, name, &units, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        if (!order.empty()) order += ' ';
        order += Narrow(name);
    }
    RegCloseKey(key);
    return order;
}

inline std::string ValueOrderAfterDeletes() {
    HKEY key = Scratch();
    DWORD v = 1;
    for (const WCHAR* n : {TEXT("a"), TEXT("b"), TEXT("c")})
        RegSetValueExW(key, n, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
    RegDeleteValueW(key, TEXT("b"));
    for (const WCHAR* n : {TEXT("d"), TEXT("b")})
        RegSetValueExW(key, n, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
    std::string order;
    for (DWORD i = 0;; ++i) {
        WCHAR name[16];
        DWORD units = 16;
        if (RegEnumValueW(key, i, name, &units, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        order += Narrow(name);
    }
    RegCloseKey(key);
    return order;
}

inline std::string DeleteKeyWithSubKeys() {
    HKEY key = Scratch();
    HKEY sub = nullptr;
    RegCreateKeyExW(key, TEXT("Parent\\Child"), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr);
    if (sub) RegCloseKey(sub);
    LONG rc = RegDeleteKeyW(key, TEXT("Parent"));
    std::string seen = Fmt("rc %ld, parent %s", (long)rc, OpenSeen(key, TEXT("Parent")).c_str());
    RegCloseKey(key);
    return seen;
}

inline std::string WriteThroughReadKey() {
    HKEY key = Scratch();
    RegCloseKey(key);
    std::string seen;
    for (REGSAM access : {REGSAM(KEY_READ), REGSAM(0)}) {
        key = nullptr;
        RegOpenKeyExW(HKEY_CURRENT_USER, NV_SCRATCH_KEY, 0, access, &key);
        DWORD v = 1, size = 4;
        LONG set = RegSetValueExW(key, TEXT("x"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
        LONG query = RegQueryValueExW(key, TEXT("x"), nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size);
        seen += Fmt("%saccess %lx: set %ld, query %ld", seen.empty() ? "" : "; ", (unsigned long)access, (long)set,
                    (long)query);
        if (key) RegCloseKey(key);
    }
    return seen;
}

inline std::string LastErrorAfterSuccess() {
    HKEY key = Scratch();
    DWORD v = 1;
    SetLastError(1234);
    RegSetValueExW(key, TEXT("v"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
    DWORD afterRegistry = GetLastError();
    RegCloseKey(key);
    SetLastError(1234);
    HANDLE created = CreateEventW(nullptr, FALSE, FALSE, TEXT("NvConformanceFresh"));
    DWORD afterCreate = GetLastError();
    SetLastError(1234);
    HANDLE opened = CreateEventW(nullptr, FALSE, FALSE, TEXT("NvConformanceFresh"));
    DWORD afterExisting = GetLastError();
    SetLastError(1234);
    SetEvent(created);
    DWORD afterSet = GetLastError();
    CloseHandle(opened);
    CloseHandle(created);
    return Fmt("registry %lu, new event %lu, existing event %lu, SetEvent %lu", (unsigned long)afterRegistry,
               (unsigned long)afterCreate, (unsigned long)afterExisting, (unsigned long)afterSet);
}

// Move results and last-error values, on files the runner made.
inline std::string MoveFileCodes(Env& env) {
    env.MakeFile("windows\\movesrc.txt", "a");
    env.MakeFile("windows\\taken.txt", "b");
    struct Move {
        const WCHAR* from;
        const WCHAR* to;
    };
    const Move moves[] = {
        {TEXT("windows\\missing.txt"), TEXT("windows\\x.txt")},
        {TEXT("windows\\movesrc.txt"), TEXT("nofolder\\x.txt")},
        {TEXT("windows\\movesrc.txt"), TEXT("windows\\taken.txt")},
        {TEXT("windows\\movesrc.txt"), TEXT("windows\\moved.txt")},
    };
    std::string seen;
    for (const Move& m : moves) {
        SetLastError(1234);
        BOOL ok = MoveFileW(m.from, m.to);
        seen += Fmt("%s%d/%lu", seen.empty() ? "" : ", ", ok ? 1 : 0, (unsigned long)GetLastError());
    }
    seen += env.FileExists("windows\\moved.txt") && !env.FileExists("windows\\movesrc.txt") ? ", moved" : ", not moved";
    return seen;
}

inline std::string AutoResetEvents() {
    HANDLE a = CreateEventW(nullptr, FALSE, FALSE, TEXT("NvConformanceAuto"));
    HANDLE m = CreateEventW(nullptr, TRUE, FALSE, TEXT("NvConformanceManual"));
    SetEvent(a);
    SetEvent(a);  // a second set of a set event is not counted
    DWORD a1 = WaitForSingleObject(a, 0), a2 = WaitForSingleObject(a, 0);
    SetEvent(m);
    DWORD m1 = WaitForSingleObject(m, 0), m2 = WaitForSingleObject(m, 0);
    HANDLE other = OpenEventW(EVENT_ALL_ACCESS, FALSE, TEXT("NvConformanceAuto"));
    SetEvent(other);
    DWORD shared = WaitForSingleObject(a, 0);
    SetLastError(1234);
    HANDLE none = OpenEventW(EVENT_ALL_ACCESS, FALSE, TEXT("NvConformanceNoSuchEvent"));
    DWORD noneError = GetLastError();
    if (other) CloseHandle(other);
    CloseHandle(a);
    CloseHandle(m);
    return Fmt("auto %lx %lx, manual %lx %lx, through another handle %lx, missing %s/%lu", (unsigned long)a1,
               (unsigned long)a2, (unsigned long)m1, (unsigned long)m2, (unsigned long)shared,
               none ? "handle" : "null", (unsigned long)noneError);
}

// ---- The tables -------------------------------------------------------------------------

struct LibraryCase {
    const char* family;
    const char* name;
    Result (*run)(Env&);
};

inline const std::vector<LibraryCase>& LibraryCases() {
    static const std::vector<LibraryCase> cases = {
        {"backlight", "set_then_get", BacklightSetThenGet},
        {"backlight", "get_without_key_reads_zeros", BacklightGetWithoutKey},
        {"backlight", "always_on_sets_the_timeout_aside", BacklightAlwaysSetsAside},
        {"backlight", "turn_on_seen_by_waiting_process", BacklightTurnOnWakes},
        {"backlight", "turn_off_seen_by_waiting_process", BacklightTurnOffWakes},
        {"backlight", "new_values_seen_by_waiting_process", BacklightSetWakesService},
        {"suspend", "without_key_fails", SuspendWithoutKeyFails},
        {"suspend", "set_then_get_wakes_power_manager", SuspendSetThenGet},
        {"taskbar", "auto_hide_default_value", TaskBarAutoHide},
        {"driver", "calls_fail_with_the_open_reason", DriverCallsFailWithOpenReason},
        {"version", "text", VersionText},
        {"version", "resource_read_by_version_calls", VersionResource},
        {"install", "renames_library_aside", HookRenamesAside},
        {"install", "takes_next_free_name", HookTakesNextFreeName},
        {"install", "without_library_moves_nothing", HookWithoutLibrary},
    };
    return cases;
}

struct SemanticCase {
    const char* name;
    std::string (*run)(Env&);
    const char* win32;     // what Win32 gives
    const char* wine;      // what Wine gives where it differs from Win32; else null
    const char* terminal;  // what the virtual terminal gives where it differs; else null
};

template <std::string (*Fn)()>
std::string NoEnv(Env&) {
    return Fn();
}

inline const std::vector<SemanticCase>& SemanticCases() {
    static const std::vector<SemanticCase> cases = {
        // Key and value names are matched without regard to case, letters beyond ASCII too.
        {"key_and_value_names_without_case", NoEnv<KeyNamesWithoutCase>, "ascii 0, latin 0, value 0", nullptr,
         nullptr},
        // A buffer too small for the value: ERROR_MORE_DATA, the size the value needs, nothing
        // written.
        {"short_buffer_text", NoEnv<ShortBufferText>, "rc 234, size 14, type 1, buffer ee ee ee ee ee ee ee ee",
         nullptr, nullptr},
        {"short_buffer_dword", NoEnv<ShortBufferDword>, "rc 234, size 4, buffer ee ee ee ee; size query rc 0, size 4",
         nullptr, nullptr},
        // Win32 stores a text counted without its terminator as counted unless the unit right
        // after the counted bytes is 0; then it counts that terminator in. The terminal never
        // reads past the bytes it is given and stores every text as counted. Both put a
        // terminator after a text read without one when the buffer has room, and report the
        // stored size.
        {"text_stored_without_terminator", NoEnv<TextWithoutTerminator>,
         "Cut: rc 0, size 6, buffer 61 00 62 00 63 00 00 00 ee ee; "
         "Ended: rc 0, size 8, buffer 61 00 62 00 63 00 00 00 ee ee",
         nullptr,
         "Cut: rc 0, size 6, buffer 61 00 62 00 63 00 00 00 ee ee; "
         "Ended: rc 0, size 6, buffer 61 00 62 00 63 00 00 00 ee ee"},
        // Win32 lists values in the order they were made, a deleted one leaving no gap; Wine
        // keeps them sorted by name.
        {"value_order_after_deletes", NoEnv<ValueOrderAfterDeletes>, "acdb", "abcd", nullptr},
        // Win32 lists sub-keys by name without regard to case; the unit's registry keeps no
        // sorted index and lists them in the order they were made, and so does the terminal.
        {"sub_key_order", NoEnv<SubKeyOrder>, "a b B2 C", nullptr, "b C a B2"},
        // The unit's OS deletes a key with its whole branch; Win32 refuses a key that has
        // sub-keys. The terminal does as the unit.
        {"delete_key_with_sub_keys", NoEnv<DeleteKeyWithSubKeys>, "rc 5, parent 0", nullptr, "rc 0, parent 2"},
        // The unit's OS does not check the access a key was opened with; Win32 refuses what the
        // access does not cover. The terminal does as the unit; the library's Windows build asks
        // for the access it needs (KeyAccess).
        {"write_through_key_opened_for_reading", NoEnv<WriteThroughReadKey>,
         "access 20019: set 5, query 2; access 0: set 5, query 5", nullptr,
         "access 20019: set 0, query 0; access 0: set 0, query 0"},
        // Success leaves the last-error value alone, except where a call reports through it:
        // a named event made new (0) or opened (ERROR_ALREADY_EXISTS).
        {"last_error_after_success", NoEnv<LastErrorAfterSuccess>,
         "registry 1234, new event 0, existing event 183, SetEvent 1234", nullptr, nullptr},
        {"move_file_codes", MoveFileCodes, "0/2, 0/3, 0/183, 1/1234, moved", nullptr, nullptr},
        {"auto_reset_events", NoEnv<AutoResetEvents>, "auto 0 102, manual 0 0, through another handle 0, missing null/2",
         nullptr, nullptr},
    };
    return cases;
}

}  // namespace conformance
