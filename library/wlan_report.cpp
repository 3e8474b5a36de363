// The wireless LAN module report (kinds 4 to 7 of GetSystemInfo): which of the three modules is
// fitted, found from the platform's list of active drivers, its driver and firmware versions,
// and its MAC address from the IP helper's adapter list. The module and the address are kept in
// the identity cache once found.
#include <cstring>

#include "exports.h"
#include "report.h"
#include "settings_key.h"

namespace norvane {

namespace {

struct WlanModule {
    const WCHAR* name;       // the report's text, with its trailing blank
    const WCHAR* cacheName;  // "WiFiModule" value
    DWORD manufacturer;      // SDIO manufacturer code in the driver's key
    const char* adapter;     // network adapter name
};
// Index = module kind - 1.
constexpr WlanModule kModules[] = {
    {TEXT("USI "), TEXT("USI"), 0x02DF, "SDIO86861"},
    {TEXT("MMC "), TEXT("MMC"), 0x0271, "AR6K_SD1"},
    {TEXT("CSR "), TEXT("CSR"), 0x032A, "ufmp1"},
};

constexpr const WCHAR* kActiveDrivers = TEXT("Drivers\\Active");
constexpr const WCHAR* kUsiDriverKey = TEXT("Comm\\SDIO8686");
constexpr DWORD kNameUnits = 10;
constexpr DWORD kKeyUnits = 260;
constexpr DWORD kPathUnits = 260;
constexpr DWORD kDriverVersionBytes = 80;
constexpr DWORD kFirmwareVersionBytes = 100;
constexpr DWORD kMacUnits = 30;
constexpr DWORD kAdapterBytes = 640;

bool Equal(const WCHAR* a, const WCHAR* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

// "1" to "9" give 1 to 9, "A" to "F" and "a" to "f" give 10 to 15, every other character 0.
DWORD HexDigit(WCHAR c) {
    if (c >= TEXT('1') && c <= TEXT('9')) return c - TEXT('0');
    if (c >= TEXT('A') && c <= TEXT('F')) return c - TEXT('A') + 10;
    if (c >= TEXT('a') && c <= TEXT('f')) return c - TEXT('a') + 10;
    return 0;
}

enum class Scan { Found, Failed, Next };

// One active driver: Scan::Next to look at the following sub-key, else the scan ends here.
Scan ExamineDriver(const WCHAR* subKeyName, ReportText& out) {
    WCHAR path[kPathUnits];
    // A sub-key whose path does not fit the buffer is passed over like one that cannot be opened.
    DWORD len = 0;
    while (subKeyName[len]) ++len;
    if (len + 16 > kPathUnits) return Scan::Next;
    wsprintfW(path, TEXT("%s\\%s"), kActiveDrivers, subKeyName);
    HKEY driver = nullptr;
    // No access asked for on the unit, which does not check it; desktop Windows needs reading.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KeyAccess(0, KEY_QUERY_VALUE), &driver) != ERROR_SUCCESS)
        return Scan::Next;

    DWORD size = 0;
    if (RegQueryValueExW(driver, TEXT("Name"), nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS) {
        RegCloseKey(driver);
        return Scan::Next;
    }
    WCHAR name[kNameUnits];
    ReadRegistryText(driver, TEXT("Name"), name, kNameUnits);
    if (!Equal(name, TEXT("NDL1:")) && !Equal(name, TEXT("DRG1:"))) {
        RegCloseKey(driver);
        return Scan::Next;
    }
    if (RegQueryValueExW(driver, TEXT("Key"), nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS) {
        RegCloseKey(driver);
        return Scan::Next;
    }
    WCHAR key[kKeyUnits];  // zero-filled before reading
    ReadRegistryText(driver, TEXT("Key"), key, kKeyUnits);
    // From here the scan ends with this driver, whatever follows.
    RegCloseKey(driver);

    DWORD n = size / 2;
    if (n == 0) return Scan::Failed;
    if (n > kKeyUnits) n = kKeyUnits;  // the text never reaches past its buffer
    // The last backslash, looking at every character but the first.
    DWORD slash = 0;
    for (DWORD i = n - 1; i >= 1; --i)
        if (key[i] == TEXT('\\')) {
            slash = i;
            break;
        }
    if (slash == 0) return Scan::Failed;
    // Places 6 to 9 after the backslash hold the card's manufacturer code in the keys of the
    // platform's SDIO client drivers; a place past the end of the text counts as 0.
    DWORD code = 0;
    for (DWORD place = 6; place <= 9; ++place) {
        DWORD at = slash + place;
        code = code * 16 + (at < n ? HexDigit(key[at]) : 0);
    }
    for (DWORD kind = 1; kind <= 3; ++kind) {
        const WlanModule& m = kModules[kind - 1];
        if (code == m.manufacturer) {
            WriteIdentString(TEXT("WiFiModule"), m.cacheName);
            out.Format(TEXT("%s"), m.name);
            g_report.wlanModule = kind;
            return Scan::Found;
        }
    }
    return Scan::Failed;
}

// Kinds 5 and 6: a version text of the USI module's driver key.
BOOL UsiVersion(ReportText& out, const WCHAR* value, DWORD bytes, const WCHAR* fallback, const WCHAR* unknown) {
    if (g_report.wlanModule == 0) {
        ReportText scratch;
        WlanModuleName(scratch);
    }
    switch (g_report.wlanModule) {
        case 1: {
            HKEY key = nullptr;
            // No access on the unit; desktop Windows needs reading (see KeyAccess).
            if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUsiDriverKey, 0, KeyAccess(0, KEY_QUERY_VALUE), &key) !=
                ERROR_SUCCESS) {
                key = nullptr;
                out.Format(TEXT("%s"), fallback);
            } else {
                DWORD size = 0;
                if (RegQueryValueExW(key, value, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS) {
                    out.Format(TEXT("%s"), fallback);
                } else {
                    WCHAR version[kFirmwareVersionBytes / sizeof(WCHAR)];
                    ReadRegistryText(key, value, version, bytes / sizeof(WCHAR));
                    out.Format(TEXT("%s "), version);
                }
            }
            if (key) RegCloseKey(key);
            return 1;
        }
        case 2:
        case 3:
            return 1;  // not reported for these modules: the text stays as it was
        default:
            out.Format(TEXT("%s"), unknown);
            return 0;
    }
}

}  // namespace

BOOL WlanModuleName(ReportText& out) {
    if (IdentValueExists(TEXT("WiFiModule"))) {
        WCHAR cached[kNameUnits];
        ReadIdentString(TEXT("WiFiModule"), cached, kNameUnits);
        out.Format(TEXT("%s "), cached);
        for (DWORD kind = 1; kind <= 3; ++kind)
            if (Equal(cached, kModules[kind - 1].cacheName)) g_report.wlanModule = kind;
        return 1;
    }
    HKEY active = nullptr;
    // No access on the unit; desktop Windows needs enumerating (see KeyAccess).
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kActiveDrivers, 0, KeyAccess(0, KEY_ENUMERATE_SUB_KEYS), &active) !=
        ERROR_SUCCESS) {
        NKDbgPrintfW(TEXT("[SYSTEM INFO]REGISTER ERROR \r\n"));
        return 0;
    }
    Scan scan = Scan::Failed;
    for (DWORD index = 0;; ++index) {
        WCHAR subKey[kPathUnits];
        DWORD units = kPathUnits;
        LONG rc = RegEnumKeyExW(active, index, subKey, &units, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_MORE_DATA) continue;  // a name longer than the buffer: passed over
        // No further sub-key ends the scan, and so does any other failure: the next index would
        // fail the same way, and the scan must return.
        if (rc != ERROR_SUCCESS) break;
        scan = ExamineDriver(subKey, out);
        if (scan != Scan::Next) break;
        scan = Scan::Failed;
    }
    RegCloseKey(active);
    if (scan != Scan::Found) {
        NKDbgPrintfW(TEXT("[SYSTEM INFO] KEY VALUE FAILED \r\n"));
        return 0;
    }
    return 1;
}

BOOL WlanDriverVersion(ReportText& out) {
    return UsiVersion(out, TEXT("DriverVersion"), kDriverVersionBytes, TEXT("00.00-00 "), TEXT("UNKNOWN"));
}

BOOL WlanFirmwareVersion(ReportText& out) {
    return UsiVersion(out, TEXT("FWVersion"), kFirmwareVersionBytes, TEXT("00.00.00.00 "), TEXT("Firmware Version "));
}

BOOL WlanMacAddress(ReportText& out) {
    DWORD length = kAdapterBytes;
    auto* adapters = static_cast<IP_ADAPTER_INFO*>(LocalAlloc(LMEM_FIXED, length));
    auto fail = [&]() -> BOOL {
        if (adapters) LocalFree(adapters);
        out.Format(TEXT("00.00.00.00.00.00 "));
        NKDbgPrintfW(TEXT("g_pGetAdaptersInfo is FALSE\r\n"));
        return 0;
    };
    if (!adapters) return fail();
    if (!g_report.ipHelper) g_report.ipHelper = LoadLibraryW(TEXT("iphlpapi.dll"));
    g_report.getAdaptersInfo = reinterpret_cast<PFN_GetAdaptersInfo>(
        reinterpret_cast<void*>(GetProcAddressW(g_report.ipHelper, TEXT("GetAdaptersInfo"))));
    if (!g_report.getAdaptersInfo) return fail();

    WCHAR mac[kMacUnits];
    if (g_report.wlanModule == 0) {
        ReportText scratch;
        WlanModuleName(scratch);
    }
    if (IdentValueExists(TEXT("WiFiMAC"))) {
        ReadIdentString(TEXT("WiFiMAC"), mac, kMacUnits);
        LocalFree(adapters);
        out.Format(TEXT("%s "), mac);
        return 1;
    }
    if (g_report.getAdaptersInfo(adapters, &length) == ERROR_BUFFER_OVERFLOW) {
        LocalFree(adapters);
        adapters = static_cast<IP_ADAPTER_INFO*>(LocalAlloc(LMEM_FIXED, length));
        if (!adapters) return fail();
    }
    // Only the second answer counts, whatever the first one was.
    if (g_report.getAdaptersInfo(adapters, &length) != ERROR_SUCCESS) return fail();
    if (g_report.wlanModule < 1 || g_report.wlanModule > 3) return fail();
    const char* wanted = kModules[g_report.wlanModule - 1].adapter;
    const IP_ADAPTER_INFO* found = nullptr;
    for (const IP_ADAPTER_INFO* a = adapters; a; a = a->Next)
        // The name is compared within its field: one that fills the field has no terminator.
        if (std::strncmp(a->AdapterName, wanted, sizeof a->AdapterName) == 0) {
            found = a;
            break;
        }
    if (!found) return fail();
    const BYTE* b = found->Address;
    wsprintfW(mac, TEXT("%02x.%02x.%02x.%02x.%02x.%02x"), b[0], b[1], b[2], b[3], b[4], b[5]);
    WriteIdentString(TEXT("WiFiMAC"), mac);
    LocalFree(adapters);
    out.Format(TEXT("%s "), mac);
    return 1;
}

}  // namespace norvane
