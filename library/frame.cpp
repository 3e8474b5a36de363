// The library's entry routine: TRUE for every notification and nothing else, so a client may
// load the library for a single call and unload it at once.
#include "norvane/platform.h"

namespace {

BOOL NorvaneEntry(HINSTANCE, DWORD, LPVOID) { return TRUE; }

}  // namespace

NV_DLL_ENTRY_POINT(NorvaneEntry)
