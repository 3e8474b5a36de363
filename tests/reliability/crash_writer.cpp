// The crash writer: writes a stream of values into the unit that NORVANE_TERMINAL names, under
// HKEY_LOCAL_MACHINE and the key given as its argument. After each value it sets "Last" to the
// value's number and flushes the root; once the flush has returned it prints the number on a
// line of its own. It runs until it is killed, or stops with exit code 2 at the first call that
// fails. Given a number after the key, it writes that many values and then waits, still holding
// the unit, until it is killed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "crash_value.h"
#include "norvane/host.h"

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: reliability_writer KEY [COUNT]\n");
        return 2;
    }
    const uint32_t most = argc == 3 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 0;
    HKEY key = nullptr;
    LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, nv::utf16(argv[1]).c_str(), 0, nullptr, 0, 0xF003F, nullptr,
                              &key, nullptr);
    if (rc != ERROR_SUCCESS) {
        std::fprintf(stderr, "RegCreateKeyExW: %ld\n", static_cast<long>(rc));
        return 2;
    }
    for (uint32_t n = 1; most == 0 || n <= most; ++n) {
        auto bytes = nvrel::crash_value_bytes(n);
        rc = RegSetValueExW(key, nv::utf16(nvrel::crash_value_name(n)).c_str(), 0, REG_BINARY, bytes.data(),
                            static_cast<DWORD>(bytes.size()));
        if (rc == ERROR_SUCCESS)
            rc = RegSetValueExW(key, u"Last", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), 4);
        if (rc == ERROR_SUCCESS) rc = RegFlushKey(HKEY_LOCAL_MACHINE);
        if (rc != ERROR_SUCCESS) {
            std::fprintf(stderr, "value %u: error %ld\n", n, static_cast<long>(rc));
            return 2;
        }
        std::printf("%u\n", n);
        std::fflush(stdout);
    }
    for (;;) ::pause();
}
