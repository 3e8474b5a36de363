// The system information report: GetSystemInfo gives one line of the unit's report per call,
// chosen by its kind. The wireless LAN module, its MAC address and the Bluetooth MAC address
// are kept in the identity cache once found and taken from there afterwards.
#include "report.h"

#include <cstdarg>
#include <cstring>

#include "exports.h"
#include "norvane/kernel_codes.h"
#include "settings_key.h"

namespace norvane {

ReportState g_report = {};

void ReportText::Format(const WCHAR* format, ...) {
    va_list ap;
    va_start(ap, format);
    wvsprintfW(text, format, ap);  // at most 1024 units, the size of this buffer
    va_end(ap);
    written = true;
}

namespace {

constexpr const WCHAR* kIdentKey = TEXT("Ident");
constexpr const WCHAR* kNoAddress = TEXT("00.00.00.00.00.00");
constexpr const WCHAR* kScannerKey = TEXT("Drivers\\BuiltIn\\BSCANNER");
constexpr const WCHAR* kScannerDefault = TEXT("SE955 ");
constexpr DWORD kBootLoaderStamp = 0xA0070100;
constexpr DWORD kSystemStamp = 0xA0400100;
constexpr DWORD kScannerScratchBytes = 520;
constexpr DWORD kBluetoothCacheUnits = 32;

// The longest text of each kind, terminator included: what the caller's buffer holds.
constexpr size_t kLongest[] = {10, 21, 21, 17, 11, 41, 51, 31, 15, 33, 261};

HKEY OpenIdent() {
    HKEY key = nullptr;
    // Opened with no access on the unit and read and written through all the same; desktop
    // Windows needs both asked for.
    REGSAM access = KeyAccess(0, KEY_QUERY_VALUE | KEY_SET_VALUE);
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kIdentKey, 0, access, &key) != ERROR_SUCCESS) return nullptr;
    return key;
}

BOOL ModelName(ReportText& out) {
    BOOL ok = GetModelName(out.text);
    out.written = ok != 0;  // the model name call fills the text in place when it succeeds
    return ok;
}

// Kinds 1 and 2: six words the boot loader or the operating system left at a fixed address.
BOOL BuildStamp(ReportText& out, DWORD address) {
    BOOL previous = SetKMode(TRUE);
    DWORD words[6] = {};
    NvReadKernelMemory(address, words, sizeof words);
    out.Format(TEXT("%04d.%02d.%02d  %02d.%02d.%02d"), words[0], words[1], words[2], words[3], words[4], words[5]);
    SetKMode(previous);
    return 1;
}

BOOL SerialNumber(ReportText& out) {
    BYTE id[17] = {};  // the 16 identifier bytes and a zero byte after them
    DWORD returned = 0;
    if (!KernelIoControl(IOCTL_HAL_GET_DEVICEID, nullptr, 0, id, 16, &returned)) return 0;
    out.Format(TEXT("%S"), id);
    return 1;
}

BOOL BluetoothMac(ReportText& out) {
    if (!g_report.bluetooth) g_report.bluetooth = LoadLibraryW(TEXT("btdrt.dll"));
    g_report.bthReadLocalAddr = reinterpret_cast<PFN_BthReadLocalAddr>(
        reinterpret_cast<void*>(GetProcAddressW(g_report.bluetooth, TEXT("BthReadLocalAddr"))));
    if (!g_report.bthReadLocalAddr) {
        out.Format(TEXT("%s"), kNoAddress);
        return 0;
    }
    if (IdentValueExists(TEXT("BTMAC"))) {
        WCHAR cached[kBluetoothCacheUnits];
        ReadIdentString(TEXT("BTMAC"), cached, kBluetoothCacheUnits);
        out.Format(TEXT("%s "), cached);
        return 1;
    }
    BT_ADDR address = 0;
    if (g_report.bthReadLocalAddr(&address) != 0) {
        out.Format(TEXT("%s"), kNoAddress);
        return 0;
    }
    WCHAR digits[16];
    wsprintfW(digits, TEXT("%04x%08x"), static_cast<DWORD>(address >> 32) & 0xFFFF, static_cast<DWORD>(address));
    WCHAR dotted[18];
    int at = 0;
    for (int i = 0; i < 12; ++i) {
        dotted[at++] = digits[i];
        if (i % 2 == 1 && i < 11) dotted[at++] = TEXT('.');
    }
    dotted[at] = 0;
    WriteIdentString(TEXT("BTMAC"), dotted);
    out.Format(TEXT("%s "), dotted);
    return 1;
}

BOOL BluetoothName(ReportText& out) {
    ReportText scratch;
    if (!BluetoothMac(scratch)) return 0;
    out.Format(TEXT("SEM-BTTM47C2SA"));
    return 1;
}

BOOL ScannerName(ReportText& out) {
    HKEY key = nullptr;
    // No access asked for on the unit, which does not check it; desktop Windows needs reading.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kScannerKey, 0, KeyAccess(0, KEY_QUERY_VALUE), &key) != ERROR_SUCCESS) {
        key = nullptr;
        out.Format(TEXT("%s"), kScannerDefault);
    } else {
        DWORD size = 0;
        if (RegQueryValueExW(key, TEXT("Scanner_Version"), nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS) {
            out.Format(TEXT("%s"), kScannerDefault);
        } else {
            WCHAR version[kScannerScratchBytes / sizeof(WCHAR)];
            ReadRegistryText(key, TEXT("Scanner_Version"), version, kScannerScratchBytes / sizeof(WCHAR));
            out.Format(TEXT("%s "), version);
        }
    }
    if (key) RegCloseKey(key);
    NKDbgPrintfW(TEXT("GetScannerModuleName = %s \r\n"), out.text);
    return 1;
}

}  // namespace

BOOL IdentValueExists(const WCHAR* name) {
    HKEY key = OpenIdent();
    if (!key) return FALSE;
    DWORD size = 0;
    LONG rc = RegQueryValueExW(key, name, nullptr, nullptr, nullptr, &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

LONG ReadRegistryText(HKEY key, const WCHAR* name, WCHAR* buffer, DWORD capacity) {
    std::memset(buffer, 0, capacity * sizeof(WCHAR));
    DWORD size = capacity * sizeof(WCHAR);
    LONG rc = RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
    // A value that fills the buffer without a terminator ends at the buffer's last unit; one
    // too large to read leaves the buffer empty.
    buffer[capacity - 1] = 0;
    if (rc != ERROR_SUCCESS) std::memset(buffer, 0, capacity * sizeof(WCHAR));
    return rc;
}

void ReadIdentString(const WCHAR* name, WCHAR* buffer, DWORD capacity) {
    HKEY key = OpenIdent();
    if (!key) {
        std::memset(buffer, 0, capacity * sizeof(WCHAR));
        return;
    }
    ReadRegistryText(key, name, buffer, capacity);
    RegCloseKey(key);
}

void WriteIdentString(const WCHAR* name, const WCHAR* text) {
    HKEY key = OpenIdent();
    if (key) {
        DWORD units = 0;
        while (text[units]) ++units;
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), (units + 1) * sizeof(WCHAR));
        RegCloseKey(key);
    }
    RegFlushKey(HKEY_LOCAL_MACHINE);
}

}  // namespace norvane

using namespace norvane;

NORVANE_API BOOL NORVANE_CLASHING(GetSystemInfo)(DWORD kind, WCHAR* text) {
    if (!text || kind > 10) return InvalidArgument();
    ReportText out;
    BOOL result = 0;
    switch (kind) {
        case 0: result = ModelName(out); break;
        case 1: result = BuildStamp(out, kBootLoaderStamp); break;
        case 2: result = BuildStamp(out, kSystemStamp); break;
        case 3: result = SerialNumber(out); break;
        case 4: result = WlanModuleName(out); break;
        case 5: result = WlanDriverVersion(out); break;
        case 6: result = WlanFirmwareVersion(out); break;
        case 7: result = WlanMacAddress(out); break;
        case 8: result = BluetoothName(out); break;
        case 9: result = BluetoothMac(out); break;
        case 10: result = ScannerName(out); break;
    }
    if (out.written) {
        // Never more than the kind's longest text reaches the caller.
        size_t limit = kLongest[kind] - 1, n = 0;
        while (n < limit && out.text[n]) ++n;
        std::memcpy(text, out.text, n * sizeof(WCHAR));
        text[n] = 0;
    }
    return result;
}
