// Faults the terminal has been told to show: a piece absent or failing, once, N times or
// always. Every service asks here before it does its work.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "norvane/platform.h"

namespace nv::faults {

// The shape a target must have to ever match what the platform asks about.
enum class TargetForm {
    Name,          // any text but the empty one (a module, an event, a window class, ...)
    DeviceName,    // a device name, ending in a colon ("MIS1:")
    Code,          // a 32-bit number, decimal or 0x hex
    Decimal,       // a whole number as the call gives it, in decimal
    RegistryPath,  // a key path from one of the four roots
    ModuleExport,  // "module!name"
    Word,          // one of a few words (words)
};

// A kind of fault: what it makes fail, what it targets, the last-error value it leaves unless the
// fault names one. This table is the one list of the kinds: the platform refuses any other, and
// the console's help is written from it.
struct Kind {
    std::string_view name;
    std::string_view meets;    // what fails
    std::string_view target;   // what the target is, with an example
    TargetForm form;
    DWORD usual;
    std::string_view words = {};  // Word: the targets that match, separated by blanks
};

inline constexpr Kind kKinds[] = {
    {"driver", "a stream driver is absent", "its device name, e.g. MIS1:", TargetForm::DeviceName, ERROR_FILE_NOT_FOUND},
    {"ioctl", "a driver request fails", "the request code, e.g. 0xFFFF2000 (WLAN power)", TargetForm::Code, ERROR_GEN_FAILURE},
    {"oem", "an OEM layer call fails", "the OEM code, e.g. 0x01010054", TargetForm::Code, ERROR_GEN_FAILURE},
    {"regkey", "a registry key cannot be opened or created",
     "its full path, e.g. HKLM\\Software\\Microsoft\\Shell\\AutoHide", TargetForm::RegistryPath, ERROR_GEN_FAILURE},
    {"regvalue", "a registry value cannot be written",
     "its key's full path, a backslash and the value's name (the key's path alone for its default value)",
     TargetForm::RegistryPath, ERROR_GEN_FAILURE},
    {"module", "a module cannot be loaded", "its file name, e.g. norvane.dll", TargetForm::Name, ERROR_MOD_NOT_FOUND},
    {"export", "an export is missing", "module!name, e.g. norvane.dll!GetIPMMode", TargetForm::ModuleExport,
     ERROR_PROC_NOT_FOUND},
    {"event", "a named event cannot be created (31) or opened (2)", "its name", TargetForm::Name, ERROR_GEN_FAILURE},
    {"power", "the power manager refuses a system power state", "the state, e.g. reboot", TargetForm::Name,
     ERROR_GEN_FAILURE},
    {"version", "a module's version information cannot be sized", "its file name, e.g. norvane.dll",
     TargetForm::Name, ERROR_RESOURCE_TYPE_NOT_FOUND},
    {"alloc", "LocalAlloc cannot have a block", "the size in bytes, in decimal, e.g. 880", TargetForm::Decimal,
     ERROR_NOT_ENOUGH_MEMORY},
    {"window", "a window is absent", "its class, e.g. HHTaskBar", TargetForm::Name, ERROR_SUCCESS},
    {"display", "the display driver refuses a mode", "the orientation, e.g. 1", TargetForm::Decimal,
     ERROR_GEN_FAILURE},
    {"adapters", "GetAdaptersInfo answers 111 whatever the size (overflow) or fails (fail)", "overflow or fail",
     TargetForm::Word, ERROR_GEN_FAILURE, "overflow fail"},
    {"bluetooth", "BthReadLocalAddr fails", "address", TargetForm::Word, ERROR_GEN_FAILURE, "address"},
    {"file", "a file of the unit cannot be moved", "its unit path, e.g. windows\\norvane.dll", TargetForm::Name,
     ERROR_SHARING_VIOLATION},
};

// A decimal target (a block's size, a display orientation) is a 32-bit number as the call
// gives it; a larger one could never match.
inline constexpr uint64_t kMaxDecimalTarget = 0xFFFFFFFF;

// The kind of that name; null when there is none.
const Kind* find_kind(std::string_view name);
// Why a fault of the kind on the target could never strike, with what would; empty when it can.
std::string target_problem(const Kind& kind, std::string_view target);

// A kind's name as a platform call that can fail names it: held to the table when the call
// compiles, so that a misspelt kind stops the build instead of never striking.
struct KindName {
    std::string_view name;
    consteval KindName(const char* n) : name(n) {
        bool known = false;
        for (auto& k : kKinds) known = known || k.name == name;
        if (!known) throw "not a fault kind of the table (kKinds)";
    }
};

// When a fault of this kind and target is in force: consumes one strike and returns the
// last-error value the failure leaves: the one the fault names, else the usual one for it.
std::optional<DWORD> strike(KindName kind, std::string_view target, DWORD usual = ERROR_GEN_FAILURE);
// Whether a fault of this kind is armed on the unit at all (no target looked at).
bool may_strike(KindName kind);
// The same as strike(), for a target that costs something to name (a key's whole path): the
// name is made only when a fault of its kind is armed, which most calls never meet.
template <class MakeTarget>
    requires std::is_invocable_r_v<std::string, MakeTarget&>
std::optional<DWORD> strike(KindName kind, MakeTarget&& target, DWORD usual = ERROR_GEN_FAILURE) {
    if (!may_strike(kind)) return std::nullopt;
    const std::string named = target();
    return strike(kind, std::string_view(named), usual);
}
// The canonical form a target is stored and compared in.
std::string canonical(std::string_view kind, std::string_view target);

}  // namespace nv::faults
