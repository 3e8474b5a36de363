/*
 * Prints a JSON value as indented text for people to read. generic walks the value and calls
 * itself for nested parts, words makes labels out of keys, and scalar renders single values.
 */
#include "status_words.h"

#include <cctype>
#include <map>
#include <vector>

namespace nv::terminal::status_words {

std::string scalar(const Shown& v) {
    if (v.is_string()) return v.get<std::string>().empty() ? "-" : v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "yes" : "no";
    if (v.is_null()) return "-";
    return v.dump(-1, ' ', false, Shown::error_handler_t::replace);
}

// Splits a camelCase key at its capitals: "acSuspendTimeout" gives "AC suspend timeout". Each
// capital starts a part, so "deviceId" gives "Device ID" but "deviceID" gives "Device i d". A key
// that does not start with a small letter, or holds other than letters and digits, is returned
// unchanged.
std::string words(const std::string& key) {
    static const std::map<std::string, std::string> kAcronyms = {
        {"ac", "AC"},   {"dc", "DC"},     {"bt", "Bluetooth"}, {"wlan", "WLAN"}, {"led", "LED"},
        {"cpu", "CPU"}, {"ipm", "IPM"},   {"id", "ID"},        {"uuid", "UUID"}, {"mac", "MAC"},
        {"oem", "OEM"}, {"ip", "IP"},     {"usb", "USB"},      {"os", "OS"},     {"ms", "ms"},
        {"pid", "PID"}, {"rtc", "RTC"},   {"sd", "SD"},        {"ui", "UI"},     {"mfg", "MFG"},
    };
    if (key.empty() || !(key[0] >= 'a' && key[0] <= 'z')) return key;
    for (char c : key)
        if (!std::isalnum(static_cast<unsigned char>(c))) return key;
    std::vector<std::string> parts;
    std::string cur;
    for (char c : key) {
        if (std::isupper(static_cast<unsigned char>(c)) && !cur.empty()) {
            parts.push_back(cur);
            cur.clear();
        }
        cur.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    parts.push_back(cur);
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        auto it = kAcronyms.find(parts[i]);
        std::string w = it != kAcronyms.end() ? it->second : parts[i];
        // A word from the table keeps its spelling even at the front, so "ms" stays small.
        if (i == 0 && it == kAcronyms.end()) w[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
        out += (i ? " " : "") + w;
    }
    return out;
}

void generic(std::ostream& out, const std::string& rawKey, const Shown& v, int indent) {
    const std::string key = rawKey == "-" ? rawKey : words(rawKey);
    std::string pad(static_cast<size_t>(indent), ' ');
    if (v.is_object()) {
        out << pad << key << ":" << (v.empty() ? " -" : "") << '\n';
        for (auto& [k, x] : v.items()) generic(out, k, x, indent + 2);
    } else if (v.is_array()) {
        bool flat = true;
        // One nested object or list is enough to switch from a single comma-separated line to one
        // entry per item. An empty list counts as flat and prints "-".
        for (auto& x : v) flat &= !x.is_structured();
        if (flat) {
            std::string s;
            for (auto& x : v) s += (s.empty() ? "" : ", ") + scalar(x);
            out << pad << key << ": " << (s.empty() ? "-" : s) << '\n';
        } else {
            // A list of records: one "- " item each, its fields below it.
            out << pad << key << ":\n";
            for (auto& x : v) {
                // An item with no fields to list is printed with "-" as its key, so a plain 5
                // becomes "-: 5".
                if (!x.is_object() || x.empty()) {
                    generic(out, "-", x, indent + 2);
                    continue;
                }
                bool first = true;
                for (auto& [k, y] : x.items()) {
                    std::string itemPad(static_cast<size_t>(indent + 2), ' ');
                    // A simple first field shares the line with the dash. A nested one goes below
                    // it at indent + 4, the column where text after "- " starts.
                    if (first && !y.is_structured()) {
                        out << itemPad << "- " << words(k) << ": " << scalar(y) << '\n';
                    } else {
                        if (first) out << itemPad << "-\n";
                        generic(out, k, y, indent + 4);
                    }
                    first = false;
                }
            }
        }
    } else {
        out << pad << key << ": " << scalar(v) << '\n';
    }
}

}  // namespace nv::terminal::status_words
