// The calls the unit's OS has and desktop Windows lacks, for the Windows build of norvane.dll
// and NorvaneInstall.dll. Each is taken from the unit's system library, coredll.dll, at run
// time where that library can be loaded; otherwise the call fails as the unit's would with a
// call that is not there: its failure result, ERROR_CALL_NOT_IMPLEMENTED as the last-error
// value and a debug line. GetProcAddressW and the debug output do their job with what desktop
// Windows has instead. Debug lines go to OutputDebugStringW.
#include <cstring>

#include "norvane/platform.h"

namespace {

// The unit's system library: loaded on first use (never from DllMain) and kept loaded.
HMODULE SystemLibrary() {
    static const HMODULE module = [] {
        DWORD saved = GetLastError();
        HMODULE m = LoadLibraryW(TEXT("coredll.dll"));
        SetLastError(saved);  // a missing library is not the caller's error
        return m;
    }();
    return module;
}

template <typename Fn>
Fn SystemEntry(const char* name) {
    HMODULE m = SystemLibrary();
    if (!m) return nullptr;
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

void NotThere(LPCWSTR call) {
    WCHAR line[128];
    wsprintfW(line, TEXT("%s: not available on this system\r\n"), call);
    OutputDebugStringW(line);
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
}

using KernelIoControlFn = BOOL(WINAPI*)(DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD);
using SetKModeFn = BOOL(WINAPI*)(BOOL);
using SetSystemPowerStateFn = DWORD(WINAPI*)(LPCWSTR, DWORD, DWORD);
using GetProcAddressWFn = FARPROC(WINAPI*)(HMODULE, LPCWSTR);
using NKDbgPrintfWFn = void (*)(LPCWSTR, ...);

}  // namespace

extern "C" {

BOOL KernelIoControl(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned) {
    if (auto call = SystemEntry<KernelIoControlFn>("KernelIoControl"))
        return call(code, in, inSize, out, outSize, returned);
    NotThere(TEXT("KernelIoControl"));
    return FALSE;
}

BOOL SetKMode(BOOL mode) {
    if (auto call = SystemEntry<SetKModeFn>("SetKMode")) return call(mode);
    NotThere(TEXT("SetKMode"));
    return FALSE;  // the previous mode: never kernel mode here
}

BOOL NvReadKernelMemory(DWORD address, LPVOID buffer, DWORD size) {
    // The read is a plain one through a pointer, and only the unit's OS maps its kernel memory
    // at these addresses for a thread in kernel mode: nothing is read where SetKMode is missing.
    if (!SystemEntry<SetKModeFn>("SetKMode")) {
        NotThere(TEXT("kernel memory read"));
        return FALSE;
    }
    std::memcpy(buffer, reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), size);
    return TRUE;
}

DWORD NvSetSystemPowerState(LPCWSTR state, DWORD flags, DWORD options) {
    if (auto call = SystemEntry<SetSystemPowerStateFn>("SetSystemPowerState"))
        return call(state, flags, options);
    // Desktop Windows' call of this name suspends or hibernates: it is never used for a
    // restart request, which fails instead.
    NotThere(TEXT("SetSystemPowerState"));
    return ERROR_CALL_NOT_IMPLEMENTED;
}

FARPROC GetProcAddressW(HMODULE module, LPCWSTR name) {
    if (auto call = SystemEntry<GetProcAddressWFn>("GetProcAddressW")) return call(module, name);
    // Desktop Windows looks names up in 8-bit text. A null module is refused as on the unit
    // (desktop Windows would search the program itself), and so is a name that is not ASCII:
    // no export has one.
    if (!module) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!name || reinterpret_cast<uintptr_t>(name) <= 0xFFFF) {
        SetLastError(ERROR_PROC_NOT_FOUND);  // exports are looked up by name only
        return nullptr;
    }
    char narrow[256];
    size_t n = 0;
    for (; name[n]; ++n) {
        if (n + 1 >= sizeof narrow || name[n] > 0x7F) {
            SetLastError(ERROR_PROC_NOT_FOUND);
            return nullptr;
        }
        narrow[n] = static_cast<char>(name[n]);
    }
    narrow[n] = 0;
    return GetProcAddress(module, narrow);
}

void NKDbgPrintfW(LPCWSTR format, ...) {
    WCHAR line[1025];  // wvsprintfW writes at most 1024 units and a terminator
    va_list ap;
    va_start(ap, format);
    wvsprintfW(line, format, ap);
    va_end(ap);
    DWORD saved = GetLastError();  // debug output never changes what a call reports
    if (auto call = SystemEntry<NKDbgPrintfWFn>("NKDbgPrintfW"))
        call(TEXT("%s"), line);
    else
        OutputDebugStringW(line);
    SetLastError(saved);
}

}  // extern "C"
