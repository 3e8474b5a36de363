// The calling thread's last-error value.
#include "norvane/platform.h"

namespace {
thread_local DWORD t_last_error = 0;
}

extern "C" {
DWORD GetLastError(void) { return t_last_error; }
void SetLastError(DWORD code) { t_last_error = code; }
}
