// The trace: every platform operation, with its arguments, result and last-error value.
// Records collect in this process and reach the unit with the next write transaction, when a
// reader asks, every tenth of a second, and at exit.
#pragma once

#include <mutex>
#include <string>

#include "norvane/platform.h"

namespace nv::trace {

bool enabled();
void record(const char* op, std::string args, std::string result);
// Writes pending records into the open write transaction (the store's write hook).
void write_pending();
// Writes this process's pending records to the unit before its connection is closed, and
// keeps the background writer out of the store until the returned lock is released.
std::unique_lock<std::mutex> quiesce();

}  // namespace nv::trace
