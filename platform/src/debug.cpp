// Sleep, the kernel debug output and wide formatting.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "norvane/platform.h"
#include "text.h"
#include "trace.h"
#include "wformat.h"

extern "C" {

void Sleep(DWORD dwMilliseconds) {
    nv::trace::record("Sleep", std::to_string(dwMilliseconds), "");
    std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}

void NKDbgPrintfW(LPCWSTR lpszFmt, ...) {
    va_list ap;
    va_start(ap, lpszFmt);
    std::u16string line = nv::wformat::format(lpszFmt, ap);
    va_end(ap);
    std::string text = nv::text::to8(line);
    // Debug output leaves the caller's last-error value as it was.
    DWORD saved = GetLastError();
    nv::trace::record("NKDbgPrintfW", nv::text::quote8(text), "");
    SetLastError(saved);
    if (const char* d = std::getenv("NORVANE_DEBUG"); d && *d && std::strcmp(d, "0") != 0) {
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    }
}

int wvsprintfW(LPWSTR lpOut, LPCWSTR lpFmt, va_list arglist) {
    // As on the platform: at most 1024 units are written, the terminator included.
    constexpr size_t kMax = 1024;
    std::u16string s = nv::wformat::format(lpFmt, arglist);
    if (!lpOut) return 0;
    size_t n = s.size() < kMax - 1 ? s.size() : kMax - 1;
    std::memcpy(lpOut, s.data(), n * sizeof(WCHAR));
    lpOut[n] = 0;
    return static_cast<int>(n);
}

int wsprintfW(LPWSTR lpOut, LPCWSTR lpFmt, ...) {
    va_list ap;
    va_start(ap, lpFmt);
    int n = wvsprintfW(lpOut, lpFmt, ap);
    va_end(ap);
    return n;
}

}  // extern "C"
