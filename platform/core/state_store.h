// The unit's named state rows: what the drivers and services remember between calls and
// processes, one value per name (a number, a text or bytes). Each call is a transaction of its
// own, or joins the caller's.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nv::state {

// A number; fallback when the name has no row or its value is empty.
int64_t get_int(std::string_view name, int64_t fallback);
void set_int(std::string_view name, int64_t value);
// Several numbers in one statement (a service that re-reads its settings writes them at once).
void set_ints(std::initializer_list<std::pair<std::string_view, int64_t>> values);
void set_real(std::string_view name, double value);
// Bytes or text; empty when the name has no row.
std::vector<uint8_t> get_blob(std::string_view name);
void set_blob(std::string_view name, const std::vector<uint8_t>& value);
std::string get_text(std::string_view name);
void set_text(std::string_view name, std::string_view value);

}  // namespace nv::state
