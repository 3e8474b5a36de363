// The unit's records, built from its profile.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "unit_record.h"

namespace nv::terminal {

std::vector<uint8_t> device_id_bytes(const Json& p);   // 16 bytes
std::vector<uint8_t> uuid_bytes(const Json& p);        // 16 bytes, GUID layout
std::vector<uint8_t> bt_record_bytes(const Json& p);   // 256 bytes
std::vector<uint8_t> cpld_bytes(const Json& p);        // 3 bytes
std::vector<uint8_t> system_info_ex_bytes(const Json& p);  // 880 bytes
// An integer field as its record holds it (0 to most): refused with the field and the range
// when it does not fit, never wrapped (256 is no byte, -1 is no 0xFF).
uint64_t ranged(const Json& v, const std::string& field, uint64_t most);
// "00:12:34:56:78:9a" (or with full stops, or bare hex) as a 48-bit number; throws when malformed.
uint64_t parse_mac(const std::string& text);
// Hex digits, blanks between bytes allowed; throws when malformed.
std::vector<uint8_t> parse_hex(const std::string& text);

}  // namespace nv::terminal
