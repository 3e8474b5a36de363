// The one door between C callers and the platform. Every Win32-named call runs its body through
// call(): nothing thrown inside (a store that cannot serve, memory that cannot be had, anything
// else) crosses into a C caller. The failure becomes the call's failure result and last-error
// value, and the trace record is made here too, so a record that cannot be made (no memory for
// the trace's mapping) is dropped and never the call's result.
#pragma once

#include <utility>

#include "norvane/platform.h"
#include "store.h"
#include "trace.h"

namespace nv::boundary {

// How one call reports what was thrown inside it.
struct Rules {
    // Registry calls report a damaged store as a damaged registry.
    store::Use use = store::Use::Other;
    // Memory that cannot be had (or a size beyond what can ever be allocated): Win32 gives most
    // calls ERROR_NOT_ENOUGH_MEMORY, the file calls ERROR_OUTOFMEMORY.
    DWORD no_memory = ERROR_NOT_ENOUGH_MEMORY;
    // Anything else: what the unit holds cannot be used for the request.
    DWORD other = ERROR_INVALID_DATA;
};

// The last-error value for the exception being handled; called only inside a catch block.
DWORD current_error(const Rules& rules) noexcept;

// Runs body and returns its result. When body throws, fail(code) gives the call's failure result
// (and leaves code as the last-error value if the call reports one). Then, while tracing is on,
// trace(result) records the call.
template <class Body, class Fail, class Trace>
auto call(const Rules& rules, Body&& body, Fail&& fail, Trace&& trace) noexcept -> decltype(body()) {
    using Result = decltype(body());
    Result result{};
    try {
        result = body();
    } catch (...) {
        result = fail(current_error(rules));
    }
    try {
        if (trace::enabled()) trace(std::as_const(result));
    } catch (...) {
        // The line is lost; the call's result and last-error value stand.
    }
    return result;
}

// The common failure: the last-error value set, the given result returned.
template <class Result>
auto fail_with(Result failed) {
    return [failed](DWORD code) noexcept {
        SetLastError(code);
        return failed;
    };
}

}  // namespace nv::boundary
