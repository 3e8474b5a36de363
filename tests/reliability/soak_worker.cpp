// A process of the soak: loads norvane.dll through the platform loader and calls every export
// of the mix in turn, as an application of the unit would, on the unit NORVANE_TERMINAL names.
//   reliability_soak_worker CALLER 0        one pass over every export, then exits (a short one)
//   reliability_soak_worker CALLER SECONDS  passes until SECONDS have gone by (the long one)
// The long one prints "pass N" after each pass, so the soak knows it is past its start-up, and
// each ends with "done calls=N failures=F"; the first failures are printed as they happen.
// Exit code 0 when every call did what it does on a healthy unit, 1 when one did not, 2 when the
// library could not be loaded.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "export_mix.h"
#include "norvane/host.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: reliability_soak_worker CALLER SECONDS\n");
        return 2;
    }
    const unsigned caller = static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10));
    const double seconds = std::strtod(argv[2], nullptr);
    const auto& mix = nvrel::export_mix();
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };

    nvrel::Writes writes;
    unsigned long calls = 0, failures = 0;
    for (unsigned pass = 0; pass == 0 || elapsed() < seconds; ++pass) {
        // Each pass is a whole session of an application: the library loaded, every export looked
        // up and called, the library freed.
        HMODULE m = LoadLibraryW(u"norvane.dll");
        if (!m) {
            std::printf("LoadLibraryW failed, error %lu\n", static_cast<unsigned long>(GetLastError()));
            return 2;
        }
        for (const auto& e : mix) {
            FARPROC f = GetProcAddressW(m, nv::utf16(e.name).c_str());
            BOOL ok = f ? e.call(f, caller, pass, writes) : FALSE;
            ++calls;
            if ((ok != 0) != e.succeeds) {
                if (++failures <= 10)
                    std::printf("%s returned %d, last error %lu\n", e.name, ok,
                                static_cast<unsigned long>(GetLastError()));
            }
        }
        if (!FreeLibrary(m)) {
            ++failures;
            std::printf("FreeLibrary failed\n");
        }
        if (seconds > 0) {
            std::printf("pass %u\n", pass + 1);
            std::fflush(stdout);
        }
    }
    std::printf("done calls=%lu failures=%lu\n", calls, failures);
    return failures ? 1 : 0;
}
