// The system information report: the process-wide values it keeps while the library stays
// loaded, the identity cache it shares between its kinds, and the bounded text every kind
// writes.
#pragma once

#include "norvane/iphlpapi.h"
#include "norvane/platform.h"

namespace norvane {

// All zero when the library is loaded. Library handles are taken on first use and never
// released; the entries are looked up again on every call that needs them.
struct ReportState {
    DWORD wlanModule;  // 0 not yet known, 1 USI, 2 MMC, 3 CSR
    HMODULE ipHelper;
    PFN_GetAdaptersInfo getAdaptersInfo;
    HMODULE bluetooth;
    PFN_BthReadLocalAddr bthReadLocalAddr;
};
extern ReportState g_report;

// A kind's text, composed here before it reaches the caller's buffer: the caller passes no
// size, so the dispatcher copies at most the kind's longest text, whatever the unit holds.
struct ReportText {
    static constexpr size_t kCapacity = 1024;
    WCHAR text[kCapacity] = {};
    bool written = false;
    void Format(const WCHAR* format, ...);
};

// The identity cache, HKEY_LOCAL_MACHINE\Ident: never created by the library.
BOOL IdentValueExists(const WCHAR* name);
// At most capacity units; the text ends at its terminator or at the buffer's end.
void ReadIdentString(const WCHAR* name, WCHAR* buffer, DWORD capacity);
// REG_SZ with its terminator, then the key closed and HKEY_LOCAL_MACHINE flushed.
void WriteIdentString(const WCHAR* name, const WCHAR* text);

// A registry text value read into a buffer of capacity units: the buffer is cleared first and
// always ends in a terminator, so a value of any type or length gives a bounded text.
LONG ReadRegistryText(HKEY key, const WCHAR* name, WCHAR* buffer, DWORD capacity);

// The wireless LAN kinds (4 to 7).
BOOL WlanModuleName(ReportText& out);
BOOL WlanDriverVersion(ReportText& out);
BOOL WlanFirmwareVersion(ReportText& out);
BOOL WlanMacAddress(ReportText& out);

}  // namespace norvane
