// Sleep, the kernel debug output and wide formatting.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "boundary.h"
#include "norvane/platform.h"
#include "text.h"
#include "trace.h"
#include "wformat.h"

extern "C" {

void Sleep(DWORD dwMilliseconds) {
    nv::boundary::call(
        {},
        [&] {
            // The line is written before the sleep, so it stands where the sleep began.
            if (nv::trace::enabled())
                nv::trace::record("Sleep", nv::trace::Args().num(dwMilliseconds), nv::trace::Result());
            std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
            return 0;
        },
        [](DWORD) noexcept { return 0; }, [](int) {});
}

void NKDbgPrintfW(LPCWSTR lpszFmt, ...) {
    va_list ap;
    va_start(ap, lpszFmt);
    // Debug output leaves the caller's last-error value as it was, also when the line cannot
    // be made.
    DWORD saved = GetLastError();
    nv::boundary::call(
        {},
        [&] {
            std::u16string line = nv::wformat::format(lpszFmt, ap);
            std::string text = nv::text::to8(line);
            // The trace line is written before the text reaches standard error.
            if (nv::trace::enabled())
                nv::trace::record("NKDbgPrintfW", nv::trace::Args().quote8(text), nv::trace::Result());
            if (const char* d = std::getenv("NORVANE_DEBUG"); d && *d && std::strcmp(d, "0") != 0) {
                std::fwrite(text.data(), 1, text.size(), stderr);
                std::fflush(stderr);
            }
            return 0;
        },
        [](DWORD) noexcept { return 0; }, [](int) {});
    va_end(ap);
    SetLastError(saved);
}

int wvsprintfW(LPWSTR lpOut, LPCWSTR lpFmt, va_list arglist) {
    return nv::boundary::call(
        {},
        [&] {
            // As on the platform: at most 1024 units are written, the terminator included.
            constexpr size_t kMax = 1024;
            std::u16string s = nv::wformat::format(lpFmt, arglist);
            if (!lpOut) return 0;
            size_t n = s.size() < kMax - 1 ? s.size() : kMax - 1;
            std::memcpy(lpOut, s.data(), n * sizeof(WCHAR));
            lpOut[n] = 0;
            return static_cast<int>(n);
        },
        nv::boundary::fail_with(0), [](int) {});
}

int wsprintfW(LPWSTR lpOut, LPCWSTR lpFmt, ...) {
    va_list ap;
    va_start(ap, lpFmt);
    int n = wvsprintfW(lpOut, lpFmt, ap);
    va_end(ap);
    return n;
}

}  // extern "C"
