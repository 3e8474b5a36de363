// NorvaneInstall: the set-up library that the cabinet installer calls while it installs
// norvane.dll. Install_Init moves the library file already on the unit aside under the first
// free name, so that the new copy can be written even while the old one is loaded;
// Install_Exit restarts the unit, so that every process starts with the new library. The hook
// touches nothing else: no registry, no other file, no user interface.
#include <stddef.h>

#include "NorvaneInstall.h"
#include "norvane/platform.h"

#if defined(_WIN32)
// The module-definition list names the hooks; nothing else leaves the module.
#define NORVANE_HOOK extern "C"
#else
#define NORVANE_HOOK extern "C" __attribute__((visibility("default")))
#endif

namespace {

// Path buffers hold 260 units, the terminator included.
constexpr size_t kPathUnits = 260;

// Module-wide values, set when the hook is loaded. The paths start at the root of the unit's
// file system (no leading backslash); desktop Windows takes a path without a drive from the
// working folder, which is where the Windows build renames. The target keeps the growth the renaming gives it for
// the rest of the load.
WCHAR g_source[kPathUnits] = TEXT("windows\\norvane.dll");
WCHAR g_target[kPathUnits] = TEXT("windows\\norvane.dl_");
// Cleared when the renaming ends: it runs at most once per load.
bool g_run = true;

struct ErrorName {
    DWORD code;
    const WCHAR* name;
};

// Names of the codes a move commonly ends with, for the debug line only.
constexpr ErrorName kErrorNames[] = {
    {ERROR_SUCCESS, TEXT("ERROR_SUCCESS")},
    {ERROR_FILE_NOT_FOUND, TEXT("ERROR_FILE_NOT_FOUND")},
    {ERROR_ACCESS_DENIED, TEXT("ERROR_ACCESS_DENIED")},
    {ERROR_INVALID_HANDLE, TEXT("ERROR_INVALID_HANDLE")},
    {ERROR_SHARING_VIOLATION, TEXT("ERROR_SHARING_VIOLATION")},
    {ERROR_ALREADY_EXISTS, TEXT("ERROR_ALREADY_EXISTS")},
};

const WCHAR* NameOfError(DWORD code) {
    for (const ErrorName& e : kErrorNames)
        if (e.code == code) return e.name;
    return TEXT("");
}

// The next name of the sequence: the last four characters and the terminator give way to
// "_.dll", so the name grows by one character (norvane.dl_, norvane_.dll, norvane__.dll, ...).
// False, with the name untouched, when the longer name and its terminator would not fit in
// the buffer of `units` units.
bool GrowTargetName(WCHAR* name, size_t units) {
    size_t len = 0;
    while (len < units && name[len] != 0) ++len;
    if (len < 4 || len + 2 > units) return false;
    static constexpr WCHAR kTail[] = TEXT("_.dll");
    for (size_t i = 0; i < 5; ++i) name[len - 4 + i] = kTail[i];
    name[len + 1] = 0;
    return true;
}

BOOL CabFileEntry(HINSTANCE, DWORD dwReason, LPVOID) {
    if (dwReason == DLL_PROCESS_ATTACH) NKDbgPrintfW(TEXT("[CABFILE]\tDLL_PROCESS_ATTACH\t\r\n"));
    else if (dwReason == DLL_PROCESS_DETACH) NKDbgPrintfW(TEXT("[CABFILE]\tDLL_PROCESS_DETACH\t\r\n"));
    return TRUE;
}

}  // namespace

NV_DLL_ENTRY_POINT(CabFileEntry)

NORVANE_HOOK codeINSTALL_INIT Install_Init(HWND, BOOL, BOOL, LPCWSTR) {
    NKDbgPrintfW(TEXT("[CAB]\tInstall_Init(+++)\t\r\n"));
    while (g_run) {
        g_run = !MoveFileW(g_source, g_target);
        DWORD code = g_run ? GetLastError() : ERROR_SUCCESS;
        NKDbgPrintfW(TEXT("[SETUP]\tMoveFile(%d : %s)\t\r\n"), code, NameOfError(code));
        switch (code) {
            case ERROR_ALREADY_EXISTS:
                // Never overwritten: the next name is tried.
                NKDbgPrintfW(TEXT("[SETUP]\t+++ERROR_ALREADY_EXISTS : %s\t\r\n"), g_target);
                if (!GrowTargetName(g_target, kPathUnits)) {
                    // No longer name fits: the renaming gives up as on any other failure.
                    NKDbgPrintfW(TEXT("[SETUP]\tUNKNOWN ERROR FAIL AUTO SETUP\t\r\n"));
                    g_run = false;
                    break;
                }
                NKDbgPrintfW(TEXT("[SETUP]\t---ERROR_ALREADY_EXISTS : %s\t\r\n"), g_target);
                break;
            case ERROR_FILE_NOT_FOUND:
                NKDbgPrintfW(TEXT("[SETUP]\tERROR_FILE_NOT_FOUND GOTO SETUP\t\r\n"));
                g_run = false;
                break;
            case ERROR_ACCESS_DENIED:
                NKDbgPrintfW(TEXT("[SETUP]\tERROR_ACCESS_DENIED FAIL GOTO SETUP\t\r\n"));
                g_run = false;
                break;
            case ERROR_SUCCESS:
                NKDbgPrintfW(TEXT("[SETUP]\tFILE RENAME SUCCESS GOTO SETUP\t\r\n"));
                break;
            default:
                NKDbgPrintfW(TEXT("[SETUP]\tUNKNOWN ERROR FAIL AUTO SETUP\t\r\n"));
                g_run = false;
                break;
        }
    }
    NKDbgPrintfW(TEXT("[CAB]\tInstall_Init(---)\t\r\n"));
    // The installation goes on whatever the renaming did.
    return codeINSTALL_INIT_CONTINUE;
}

NORVANE_HOOK codeINSTALL_EXIT Install_Exit(HWND, LPCWSTR, WORD, WORD, WORD, WORD, WORD) {
    NKDbgPrintfW(TEXT("[CAB]\tInstall_Exit(+++)\t\r\n"));
    // Every installation ends in a restart, whatever failed: no process may keep the old
    // library. The result makes no difference to the installer.
    SetSystemPowerState(TEXT("reboot"), POWER_STATE_RESET, POWER_FORCE);
    NKDbgPrintfW(TEXT("[CAB]\tInstall_Exit(---)\t\r\n"));
    return codeINSTALL_EXIT_DONE;
}

NORVANE_HOOK codeUNINSTALL_INIT Uninstall_Init(HWND, LPCWSTR) {
    return codeUNINSTALL_INIT_CONTINUE;
}

NORVANE_HOOK codeUNINSTALL_EXIT Uninstall_Exit(HWND) { return codeUNINSTALL_EXIT_DONE; }
