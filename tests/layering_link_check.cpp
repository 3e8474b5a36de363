// Linked from the core, the plug-in interface and the virtual terminal alone (no Win32-named
// layer): if any of them calls a layer above it, this program does not link. When it links, it
// checks that the terminal registered itself with the plug-in interface on load, as it must for
// the platform to find it.
#include <cstdio>
#include <exception>

#include "services.h"

int main() {
    try {
        auto& terminal = nv::services::terminal();
        if (terminal.shipped_profiles().empty()) {
            std::fprintf(stderr, "the terminal registered, but ships no profile\n");
            return 1;
        }
        std::printf("the terminal registered itself; %zu shipped profiles\n", terminal.shipped_profiles().size());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
