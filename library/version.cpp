// GetNorvaneVer: the library's own file version as text, read from the version resource of
// "Norvane.dll" as the module search finds it.
#include "exports.h"

namespace {

constexpr WCHAR kLibraryFile[] = TEXT("Norvane.dll");

WORD HighPart(DWORD v) { return static_cast<WORD>(v >> 16); }
WORD LowPart(DWORD v) { return static_cast<WORD>(v & 0xFFFF); }

}  // namespace

NORVANE_API BOOL GetNorvaneVer(WCHAR* version) {
    if (!version) return InvalidArgument();
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(kLibraryFile, &handle);
    if (size == 0) {
        GetLastError();  // the reason is read and not acted on
        return FALSE;
    }
    // Zero-filled, so that a block the read below did not fill reads as having no fixed part.
    LPVOID block = LocalAlloc(LPTR, size);
    if (!block) return FALSE;
    GetFileVersionInfoW(kLibraryFile, handle, size, block);  // its result is not looked at

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedSize = 0;
    if (VerQueryValueW(block, TEXT("\\"), reinterpret_cast<LPVOID*>(&fixed), &fixedSize)) {
        // Four 16-bit parts, most significant first; the fourth only when it is not 0.
        WORD a = HighPart(fixed->dwFileVersionMS);
        WORD b = LowPart(fixed->dwFileVersionMS);
        WORD c = HighPart(fixed->dwFileVersionLS);
        WORD d = LowPart(fixed->dwFileVersionLS);
        if (d != 0)
            wsprintfW(version, TEXT("%d.%02d.%02d.%02d"), a, b, c, d);
        else
            wsprintfW(version, TEXT("%d.%02d.%02d"), a, b, c);
    } else {
        NKDbgPrintfW(TEXT("[VERSION] VerQueryValue(FAIL) \n"));
        wsprintfW(version, TEXT("0.00.00"));
    }
    LocalFree(block);
    return TRUE;
}
