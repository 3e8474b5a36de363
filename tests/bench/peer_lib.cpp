// The module the Wine peer loads in its load cycle: one export of the same shape as the one the
// benchmark's own cycle calls, answering as a unit in its default mode does.
#include <windows.h>

extern "C" __declspec(dllexport) BOOL WINAPI GetIPMMode(DWORD* mode) {
    *mode = 0;
    return TRUE;
}
