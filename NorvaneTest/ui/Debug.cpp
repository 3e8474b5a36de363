#include "Debug.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "norvane/platform.h"

namespace ui {

void ReportAssertFailed(const char* file, int line) {
    // NKDbgPrintfW already echoes to standard error when NORVANE_DEBUG is set.
    const char* echo = std::getenv("NORVANE_DEBUG");
    if (!echo || !*echo || std::strcmp(echo, "0") == 0) {
        std::fprintf(stderr, "ASSERT failed: %s line %d\n", file, line);
        std::fflush(stderr);
    }
    NKDbgPrintfW(u"ASSERT failed: %S line %d\r\n", file, line);
}

}  // namespace ui
