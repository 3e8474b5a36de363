// What every command family of the console shares: its errors and exit codes, the unit check,
// number and text helpers, JSON output.
#pragma once

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "norvane/edit_distance.h"
#include "norvane/host.h"
#include "norvane/platform.h"

namespace nvt {

using Json = nlohmann::json;

// What a subcommand does once the whole command line has been read; its result is the exit code.
using Action = std::function<int()>;

// Exit code 2: the command line asks for something the console cannot do as written.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Exit code 1: the command was understood but failed.
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Each command family adds its subcommands; a subcommand's callback stores its action.
void add_init_status(CLI::App& app, Action& action);
void add_reg(CLI::App& app, Action& action);
void add_trace_fault(CLI::App& app, Action& action);
void add_call(CLI::App& app, Action& action);
void add_report(CLI::App& app, Action& action);

// The terminal directory in use; throws Failure when it holds no unit.
std::string require_unit();
// An install stopped between the hook's move of the old library and the copy of the new one
// (killed) leaves \windows without norvane.dll: the install keeps a link to the old library
// (kKeepPrefix...) while it runs, and a command that finds one no live install holds puts it
// back as norvane.dll when there is none, else removes it. require_unit runs it.
inline constexpr const char* kKeepPrefix = ".norvane-keep-";
void settle_install(const std::string& dir);

// A whole unsigned number, decimal or 0x hex, at most max; throws UsageError naming what.
uint64_t parse_number(std::string_view text, uint64_t max, const std::string& what);

// "0x%08X"
std::string hex32(uint32_t v);
// Bytes as "01 02 ff".
std::string hex_bytes(const uint8_t* p, size_t n);
// Bytes as "0102ff" (JSON).
std::string hex_compact(const uint8_t* p, size_t n);
// A command-line argument as UTF-16; text that is not valid UTF-8 is refused (UsageError)
// with what it is and the byte at fault, as reg import refuses it in a file.
std::u16string utf16_arg(const std::string& text, const std::string& what);
// 8-bit text (taken as Latin-1) to UTF-8.
std::string latin1_to_utf8(std::string_view bytes);
std::string lower(std::string_view s);

// " (did you mean a, b?)" for the names close to what was typed, else "" (by nv::edit_distance).
std::string did_you_mean(std::string_view typed, const std::vector<std::string>& names);

// A registry / last-error code with its name where it has a common one: "2 (not found)".
std::string error_text(uint32_t code);
// The words alone ("disk full"); empty for a value without a name.
std::string error_name(uint32_t code);

// JSON to stdout, pretty; text that is not valid UTF-8 is replaced rather than refused.
void print_json(const Json& j);

}  // namespace nvt
