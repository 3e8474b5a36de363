// SettingsKey: the library's settings store. One record lives on the stack of one exported
// call: opened once, used, and closed before the call returns, on every path.
#pragma once

#include "norvane/platform.h"

namespace norvane {

// The access a key is opened with. The unit's OS does not check it: reads, enumerations and
// writes go through a key whatever it was opened for, and the unit's build asks for what it
// always has (`unit`, which is also what the trace shows). Desktop Windows checks it on every
// call through the key, so the Windows build asks for what those calls need (`desktop`).
constexpr REGSAM KeyAccess(REGSAM unit, REGSAM desktop) {
#if defined(NV_WIN32_HEADERS)
    (void)unit;
    return desktop;
#else
    (void)desktop;
    return unit;
#endif
}

struct SettingsKey {
    HKEY key = nullptr;   // null while no key is open
    HKEY root = nullptr;  // the root the key was opened under; closing flushes it

    // Opens path under root, creating it when missing. TRUE when the platform reports success.
    BOOL CreateKey(HKEY root, const WCHAR* path);
    // Opens the existing path for reading (the unit's access mask KEY_READ, see KeyAccess);
    // never creates. Success shows only as a non-null key.
    void OpenKey(HKEY root, const WCHAR* path, REGSAM access = KEY_READ);
    // The value's first 4 bytes over fallback; 0 (not the fallback) when no key is open.
    DWORD ReadDword(const WCHAR* name, DWORD fallback);
    // Writes name as REG_DWORD. FALSE on any failure, also when no key is open.
    BOOL WriteDword(const WCHAR* name, DWORD value);
    // Closes the key, then flushes the root so the branch is on storage when the call returns.
    // Nothing happens when no key is open.
    void CloseKey();
};

}  // namespace norvane
