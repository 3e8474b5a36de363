// The host side of the platform: what the console, the tests and the benchmarks use to set up
// a unit, look into it and steer it. Nothing here is called by the library or the installer
// hook; they see only the unit's own services (norvane/platform.h).
#ifndef NORVANE_HOST_H
#define NORVANE_HOST_H

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "norvane/platform.h"

#define NV_HOST_API __attribute__((visibility("default")))

namespace nv {

// ---- The terminal directory ------------------------------------------------------------
// $NORVANE_TERMINAL, else $XDG_DATA_HOME/norvane/terminal, else ~/.local/share/norvane/terminal.
NV_HOST_API std::string terminal_dir();
// Whether the directory holds an initialised unit.
NV_HOST_API bool terminal_exists(const std::string& dir);
// Creates (or, with replace, recreates) a unit in dir from a profile: the name of a shipped
// profile ("default", "usi", "mmc", "csr") or a path to a profile file. Throws on failure.
// The unit's folder and files can be read by their owner only (0700, 0600); a shared unit can
// be read by every user (0755, 0644) and written by its owner alone.
NV_HOST_API void terminal_init(const std::string& dir, const std::string& profile, bool replace,
                               bool shared = false);
// The last-error value a platform call leaves when the unit's storage fails it, for a
// failure that a host function threw: 112 storage full, 19 read-only media, 5 access denied,
// 1392 damaged store, 170 held by another process past the wait, 21 no unit. 0 when the
// exception is not a failure of the unit's storage.
NV_HOST_API uint32_t storage_error(const std::exception& e);
// Opens the unit that terminal_dir() names, as the first platform call would; throws what
// keeps it from being opened (see storage_error).
NV_HOST_API void unit_open();
// Names of the profiles that ship inside the platform.
NV_HOST_API std::vector<std::string> shipped_profiles();
// Closes this process's connection to the unit; the next platform call opens the unit that
// terminal_dir() names then. Open handles are dropped. Used by tests that switch units.
NV_HOST_API void platform_reset();

// ---- Handle table ------------------------------------------------------------------------
struct OpenObject {
    uintptr_t handle;
    std::string kind;  // "device", "key", "event", "module", "find", "alloc"
    std::string name;
};
NV_HOST_API std::vector<OpenObject> open_objects();

// ---- Trace -------------------------------------------------------------------------------
struct TraceRecord {
    int64_t seq = 0;
    double time = 0;  // seconds since the epoch
    int64_t pid = 0;
    int64_t tid = 0;
    std::string op;      // operation, as the platform names it
    std::string args;    // arguments as text: strings quoted, buffers as [size: bytes]
    std::string result;  // result as text
    uint32_t error = 0;  // last-error value after the operation
    // "op(args) = result", the form tests compare against
    NV_HOST_API std::string line() const;
};
// Sequence number of the newest record of the unit's trace (0: none yet).
NV_HOST_API int64_t trace_mark();
// Records newer than mark, oldest first, at most limit of them (0: all).
NV_HOST_API std::vector<TraceRecord> trace_since(int64_t mark, size_t limit = 0);
// The newest count records, oldest first.
NV_HOST_API std::vector<TraceRecord> trace_tail(size_t count);
NV_HOST_API void trace_clear();
// Recording on or off for this process (on by default; NORVANE_TRACE=0 turns it off).
NV_HOST_API void trace_enable(bool on);

// ---- Faults ------------------------------------------------------------------------------
// kind:   one of fault_kinds(); fault_kind_table() says what each makes fail, what its target is
//         and the last-error value it leaves unless the fault names one
// target: what the kind fails on; fault_target_problem() says why a target could never match
// count:  how many times it strikes; -1 always.
struct Fault {
    int64_t id = 0;
    std::string kind;
    std::string target;
    int64_t remaining = -1;
    uint32_t error = 0;
};
struct FaultKind {
    std::string name;
    std::string meets;   // what fails
    std::string target;  // what the target is, with an example
    uint32_t usual = 0;  // the last-error value it leaves unless the fault names one
};
NV_HOST_API std::vector<std::string> fault_kinds();
NV_HOST_API std::vector<FaultKind> fault_kind_table();
// Empty when a fault of the kind on the target can strike; else why not, and what would.
NV_HOST_API std::string fault_target_problem(const std::string& kind, const std::string& target);
// The most strikes a fault can be given (count); a count beyond is refused, not clamped. As
// many as a 32-bit counter holds, more than any run makes; a fault that must never wear out is
// added with -1 (always) instead.
inline constexpr int64_t kFaultMaxStrikes = 0xFFFFFFFF;
NV_HOST_API int64_t fault_add(const std::string& kind, const std::string& target, int64_t count,
                              uint32_t error);
NV_HOST_API std::vector<Fault> fault_list();
NV_HOST_API void fault_clear(std::optional<int64_t> id = std::nullopt);

// ---- Unit state --------------------------------------------------------------------------
// Every piece of state the terminal keeps, as JSON text (for the console's status), and the
// same in words, as a technician reads it (the console's status without --json).
NV_HOST_API std::string unit_status_json();
NV_HOST_API std::string unit_status_text();

// ---- Changes made whole ----------------------------------------------------------------------
// Runs f as one change of the unit: everything the platform calls it makes write (registry
// keys and values above all) is committed together when f returns, or none of it when f throws;
// the exception then goes on to the caller. Other processes see the change whole or not at all,
// and wait while it is being made. A flush belongs after it, not inside it. Throws
// std::runtime_error when the unit cannot be written.
NV_HOST_API void unit_change(const std::function<void()>& f);
// Runs f as one view of the unit: every platform call it makes reads the unit as it stood when
// f began, in one transaction, however many calls that is (an export reads one snapshot, not
// one per value). f only reads; a counted fault met inside it is taken from the store when
// the view ends. Other processes go on writing meanwhile. A process that may not write the
// unit reads it call by call instead, so that each read can be tried again on its own when
// the owner changes the files under it. Throws std::runtime_error when the unit cannot be read.
NV_HOST_API void unit_view(const std::function<void()>& f);

// ---- The unit's own controls ---------------------------------------------------------------
// What a person does to the unit itself, not through its software.
// Plugs the unit into external power ("ac") or runs it on its battery ("battery"): the
// backlight service applies the brightness and time-out of that source at once. Throws
// std::invalid_argument for any other text.
NV_HOST_API void set_power_source(const std::string& source);
// Restarts the unit as its reset button does: counted, with the cause given.
NV_HOST_API void unit_restart(const std::string& cause);

// ---- The unit's files --------------------------------------------------------------------
// Copies a host file into the unit at a unit path ("windows\\norvane.dll"), replacing a file
// of that name (matched without regard to case, the existing spelling kept). The unit folder
// must exist. Throws std::runtime_error when the host file cannot be read, the path is not a
// unit path inside fs/ or the copy fails.
NV_HOST_API void unit_copy_in(const std::string& hostFile, const std::u16string& unitPath);
// Names of the entries of a unit folder ("" or "\\" is the root), sorted. Throws
// std::runtime_error when the folder does not exist or the path leaves the unit.
NV_HOST_API std::vector<std::u16string> unit_files(const std::u16string& unitDir);
// Removes a file of the unit; false when there is none of that name. Throws
// std::runtime_error when the path leaves the unit or the removal fails.
NV_HOST_API bool unit_remove(const std::u16string& unitPath);

// ---- Text --------------------------------------------------------------------------------
NV_HOST_API std::u16string utf16(const std::string& utf8);
NV_HOST_API std::string utf8(const std::u16string& utf16);
NV_HOST_API std::string utf8(const WCHAR* utf16, size_t maxUnits = SIZE_MAX);

}  // namespace nv

#endif
