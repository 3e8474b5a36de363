// Faults the terminal has been told to show: a piece absent or failing, once, N times or
// always. Every service asks here before it does its work.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "norvane/platform.h"

namespace nv::faults {

// When a fault of this kind and target is in force: consumes one strike and returns the
// last-error value the failure leaves: the one the fault names, else the usual one for it.
std::optional<DWORD> strike(std::string_view kind, std::string_view target,
                            DWORD usual = ERROR_GEN_FAILURE);
// The canonical form a target is stored and compared in.
std::string canonical(std::string_view kind, std::string_view target);

}  // namespace nv::faults
