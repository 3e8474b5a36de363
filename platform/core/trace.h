// The trace: every platform operation, with its arguments, result and last-error value, in the
// unit's trace ring (see trace.cpp). A record is on the unit when the call that made it returns.
#pragma once

#include <string>

#include "norvane/platform.h"

namespace nv::trace {

bool enabled();
void record(const char* op, std::string args, std::string result);
// Lets go of this process's mapping of the unit's trace (the unit is being closed).
void release();

}  // namespace nv::trace
