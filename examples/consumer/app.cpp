// An application of norvane.dll in C++: loads the library by name, as applications on the
// unit do, and looks its exports up.
#include <norvane.h>

#include <cstdio>

int main() {
    HMODULE lib = LoadLibraryW(TEXT("norvane.dll"));
    if (!lib) {
        std::printf("norvane.dll not found, last error %u\n", static_cast<unsigned>(GetLastError()));
        return 1;
    }
    auto getMode = reinterpret_cast<decltype(&GetIPMMode)>(GetProcAddressW(lib, TEXT("GetIPMMode")));
    DWORD mode = 0;
    bool ok = getMode && getMode(&mode);
    if (ok) std::printf("CPU mode %u\n", static_cast<unsigned>(mode));
    else std::printf("failed, last error %u\n", static_cast<unsigned>(GetLastError()));
    FreeLibrary(lib);
    return ok ? 0 : 1;
}
