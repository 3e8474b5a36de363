#include "settings_key.h"

namespace norvane {

BOOL SettingsKey::CreateKey(HKEY r, const WCHAR* path) {
    root = r;
    DWORD disposition = 0;  // reported by the platform, not used
    return RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition) ==
           ERROR_SUCCESS;
}

void SettingsKey::OpenKey(HKEY r, const WCHAR* path, REGSAM access) {
    key = nullptr;
    root = r;
    if (RegOpenKeyExW(root, path, 0, access, &key) != ERROR_SUCCESS) key = nullptr;
}

DWORD SettingsKey::ReadDword(const WCHAR* name, DWORD fallback) {
    if (!key) return 0;
    DWORD value = fallback;
    DWORD size = sizeof value;
    // The type is neither asked for nor checked: a value of any type that fits in 4 bytes is
    // taken as its raw bytes over the fallback.
    RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
    return value;
}

BOOL SettingsKey::WriteDword(const WCHAR* name, DWORD value) {
    if (!key) return FALSE;
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof value) == ERROR_SUCCESS;
}

void SettingsKey::CloseKey() {
    if (!key) return;
    RegCloseKey(key);
    key = nullptr;
    RegFlushKey(root);
}

}  // namespace norvane
