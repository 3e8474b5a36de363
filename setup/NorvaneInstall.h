// The cabinet installer's set-up interface as NorvaneInstall.dll implements it: the four hooks
// the installer calls around an installation, their arguments and their result codes. The
// installer finds them by name; the console's stand-in for the installer calls them through
// these types.
#pragma once

#include "norvane/platform.h"

extern "C" {

// Results: zero lets the installer go on; the hook never gives anything else.
enum codeINSTALL_INIT : int { codeINSTALL_INIT_CONTINUE = 0 };
enum codeINSTALL_EXIT : int { codeINSTALL_EXIT_DONE = 0 };
enum codeUNINSTALL_INIT : int { codeUNINSTALL_INIT_CONTINUE = 0 };
enum codeUNINSTALL_EXIT : int { codeUNINSTALL_EXIT_DONE = 0 };

// Before the cabinet's files are copied.
typedef codeINSTALL_INIT InstallInitFn(HWND hwndParent, BOOL fFirstCall,
                                       BOOL fPreviouslyInstalled, LPCWSTR pszInstallDir);
// After the copy, with the number of folders, files, registry keys, registry values and
// shortcuts that failed.
typedef codeINSTALL_EXIT InstallExitFn(HWND hwndParent, LPCWSTR pszInstallDir, WORD cFailedDirs,
                                       WORD cFailedFiles, WORD cFailedRegKeys,
                                       WORD cFailedRegVals, WORD cFailedShortcuts);
// Before the installed files are removed.
typedef codeUNINSTALL_INIT UninstallInitFn(HWND hwndParent, LPCWSTR pszInstallDir);
// After they are removed.
typedef codeUNINSTALL_EXIT UninstallExitFn(HWND hwndParent);

// The hooks themselves, declared through the types above so that a definition that drifts from
// them does not compile.
InstallInitFn Install_Init;
InstallExitFn Install_Exit;
UninstallInitFn Uninstall_Init;
UninstallExitFn Uninstall_Exit;

}  // extern "C"
