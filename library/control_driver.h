// The miscellaneous-control driver "MIS1:": opening it and sending it requests (their codes
// are in norvane/kernel_codes.h).
#pragma once

#include "norvane/kernel_codes.h"
#include "norvane/platform.h"

namespace norvane {

// Opens the driver for reading and writing with shared access; INVALID_HANDLE_VALUE on failure.
HANDLE OpenControlDriver();
// One request: no bytes-returned pointer, no overlapped structure. TRUE when it succeeded.
BOOL SendRequest(HANDLE driver, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize);
// A request whose input is one DWORD and which has no output.
BOOL SendDword(HANDLE driver, DWORD code, DWORD value);

}  // namespace norvane
