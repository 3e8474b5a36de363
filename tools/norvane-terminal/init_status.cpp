// init and status: making a unit, and showing everything it keeps.
#include <cctype>
#include <filesystem>
#include <map>
#include <iostream>
#include <memory>
#include <set>

#include "common.h"
#include "signatures.h"

namespace nvt {

namespace {

// ---- init -------------------------------------------------------------------------------------

struct InitOptions {
    std::string profile = "default";
    bool force = false;
    bool shared = false;
};

int run_init(const InitOptions& o) {
    std::string dir = nv::terminal_dir();
    auto shipped = nv::shipped_profiles();
    bool isShipped = false;
    std::string names;
    for (auto& n : shipped) {
        isShipped |= n == o.profile;
        names += (names.empty() ? "" : ", ") + n;
    }
    if (!isShipped && !std::filesystem::is_regular_file(o.profile))
        throw UsageError("no profile named '" + o.profile + "' (shipped: " + names +
                         "; or give the path of a profile file)");
    bool existed = nv::terminal_exists(dir);
    if (existed && !o.force)
        throw Failure("a unit already exists at " + dir + " (add --force to replace it)");
    nv::terminal_init(dir, o.profile, o.force, o.shared);
    std::string name = Json::parse(nv::unit_status_json()).value("profile", "");
    std::string from = isShipped ? "profile " + o.profile
                                 : "profile file " + o.profile + (name.empty() ? "" : " (" + name + ")");
    std::cout << (existed ? "replaced the unit at " : "new unit at ") << dir << " from " << from << '\n';
    return 0;
}

// ---- status -----------------------------------------------------------------------------------

std::string scalar(const Json& v) {
    if (v.is_string()) return v.get<std::string>().empty() ? "-" : v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "yes" : "no";
    if (v.is_null()) return "-";
    return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A record's key in words, as the known fields are shown: "acSuspendTimeout" becomes
// "AC suspend timeout". Keys that are not plain identifiers (names from the unit) stay as they are.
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
        if (i == 0 && it == kAcronyms.end()) w[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
        out += (i ? " " : "") + w;
    }
    return out;
}

// Any value, as "key: value" lines; objects become indented groups.
void generic(const std::string& rawKey, const Json& v, int indent) {
    const std::string key = rawKey == "-" ? rawKey : words(rawKey);
    std::string pad(static_cast<size_t>(indent), ' ');
    if (v.is_object()) {
        std::cout << pad << key << ":" << (v.empty() ? " -" : "") << '\n';
        for (auto& [k, x] : v.items()) generic(k, x, indent + 2);
    } else if (v.is_array()) {
        bool flat = true;
        for (auto& x : v) flat &= !x.is_structured();
        if (flat) {
            std::string s;
            for (auto& x : v) s += (s.empty() ? "" : ", ") + scalar(x);
            std::cout << pad << key << ": " << (s.empty() ? "-" : s) << '\n';
        } else {
            // A list of records: one "- " item each, its fields below it.
            std::cout << pad << key << ":\n";
            for (auto& x : v) {
                if (!x.is_object() || x.empty()) {
                    generic("-", x, indent + 2);
                    continue;
                }
                bool first = true;
                for (auto& [k, y] : x.items()) {
                    std::string itemPad(static_cast<size_t>(indent + 2), ' ');
                    if (first && !y.is_structured()) {
                        std::cout << itemPad << "- " << words(k) << ": " << scalar(y) << '\n';
                    } else {
                        if (first) std::cout << itemPad << "-\n";
                        generic(k, y, indent + 4);
                    }
                    first = false;
                }
            }
        }
    } else {
        std::cout << pad << key << ": " << scalar(v) << '\n';
    }
}

const char* on_off(const Json& v) { return v.get<bool>() ? "on" : "off"; }
const char* enabled(const Json& v) { return v.get<bool>() ? "enabled" : "disabled"; }

// A known field shown in its own words; anything else, or a known field of an unexpected
// shape, is shown generically so that nothing the platform reports is lost.
void driver_field(const std::string& k, const Json& v) {
    try {
        if (k == "wlanPower") std::cout << "  WLAN power: " << on_off(v) << '\n';
        else if (k == "btPower") std::cout << "  Bluetooth power: " << on_off(v) << '\n';
        else if (k == "scannerPower") std::cout << "  Scanner power: " << on_off(v) << '\n';
        else if (k == "vibratorPower") std::cout << "  Vibrator power: " << on_off(v) << '\n';
        else if (k == "powerButton") std::cout << "  Power button: " << enabled(v) << '\n';
        else if (k == "touchPanel") std::cout << "  Touch panel: " << enabled(v) << '\n';
        else if (k == "vibratorTimed")
            std::cout << "  Timed vibrations: " << v.at("count").get<int64_t>() << " (last duration "
                      << v.at("lastDuration").get<int64_t>() << ")\n";
        else if (k == "led")
            std::cout << "  LED: red " << on_off(v.at("red")) << ", blue " << on_off(v.at("blue")) << ", green "
                      << on_off(v.at("green")) << " (last value " << v.at("lastValue").get<int64_t>() << ")\n";
        else if (k == "ipmMode") {
            static const char* const kModes[] = {"D0CS", "104MHZ", "416MHZ", "624MHZ"};
            int64_t m = v.get<int64_t>();
            std::cout << "  CPU mode: " << m << (m >= 0 && m < 4 ? std::string(" (") + kModes[m] + ")" : "") << '\n';
        } else if (k == "systemInfoEx" && v.is_object() && v.size() == 1 && v.contains("texts") &&
                   v["texts"].size() == sig::kSystemInfoLabels.size()) {
            std::cout << "  Extended system information:\n";
            for (size_t n = 0; n < sig::kSystemInfoLabels.size(); ++n)
                std::cout << "    " << sig::kSystemInfoLabels[n] << ": " << v["texts"][n].get<std::string>() << '\n';
        } else
            generic(k, v, 2);
    } catch (const Json::exception&) {
        generic(k, v, 2);
    }
}

void render_status(const Json& s) {
    static const std::set<std::string> kUnit = {"terminal", "profile", "model"};
    std::cout << "Unit\n";
    if (s.contains("terminal")) std::cout << "  Directory: " << scalar(s["terminal"]) << '\n';
    if (s.contains("profile")) std::cout << "  Profile: " << scalar(s["profile"]) << '\n';
    if (s.contains("model")) std::cout << "  Model: " << scalar(s["model"]) << '\n';
    for (auto& [k, v] : s.items())
        if (!kUnit.count(k) && !v.is_structured() && k != "restarts") generic(k, v, 2);
    // The driver first, the restarts last, other groups between them.
    std::vector<std::string> groups;
    if (s.contains("driver")) groups.push_back("driver");
    for (auto& [k, v] : s.items())
        if (v.is_structured() && k != "driver" && k != "restarts") groups.push_back(k);
    if (s.contains("restarts")) groups.push_back("restarts");
    for (auto& k : groups) {
        const Json& v = s[k];
        if (!v.is_structured()) {
            generic(k, v, 2);
            continue;
        }
        if (k == "driver" && v.is_object()) {
            // The known fields in the order a technician reads them, then any others.
            static const char* const kOrder[] = {"wlanPower",  "btPower",     "scannerPower", "vibratorPower",
                                                 "vibratorTimed", "led",      "powerButton",  "touchPanel",
                                                 "ipmMode",    "systemInfoEx"};
            std::cout << "Control driver (MIS1:)\n";
            std::set<std::string> shown;
            for (const char* dk : kOrder)
                if (v.contains(dk)) {
                    driver_field(dk, v[dk]);
                    shown.insert(dk);
                }
            for (auto& [dk, dv] : v.items())
                if (!shown.count(dk)) driver_field(dk, dv);
        } else if (k == "restarts" && v.is_object() && v.contains("count")) {
            std::string cause =
                v.contains("lastCause") && !v["lastCause"].is_null() ? scalar(v["lastCause"]) : "-";
            if (cause == "-") cause.clear();
            std::cout << "Restarts: " << scalar(v["count"]) << (cause.empty() ? "" : " (last: " + cause + ")") << '\n';
            for (auto& [rk, rv] : v.items())
                if (rk != "count" && rk != "lastCause") generic(rk, rv, 2);
        } else {
            generic(k, v, 0);
        }
    }
}

int run_status(bool json) {
    require_unit();
    Json s = Json::parse(nv::unit_status_json());
    if (json)
        print_json(s);
    else
        render_status(s);
    return 0;
}

}  // namespace

void add_init_status(CLI::App& app, Action& action) {
    auto o = std::make_shared<InitOptions>();
    auto* init = app.add_subcommand("init", "Make a fresh unit in the terminal directory");
    std::string names;
    for (auto& n : nv::shipped_profiles()) names += (names.empty() ? "" : ", ") + n;
    init->add_option("--profile", o->profile,
                     "Shipped profile name (" + names + ") or the path of a profile file")
        ->capture_default_str();
    init->add_flag("--force", o->force, "Replace an existing unit");
    init->add_flag("--shared", o->shared,
                   "Let every user of this machine read the unit (its folder 0755, its files 0644); "
                   "without it only you can (0700, 0600). Only you can write it either way");
    init->footer("Examples:\n  norvane-terminal init\n  norvane-terminal --dir /tmp/unit2 init --profile csr\n"
                 "  norvane-terminal init --force --profile ./my-unit.json\n"
                 "  norvane-terminal init --shared");
    init->callback([o, &action] { action = [o] { return run_init(*o); }; });

    auto json = std::make_shared<bool>(false);
    auto* status = app.add_subcommand("status", "Show everything the unit keeps");
    status->add_flag("--json", *json, "Print the state as JSON");
    status->callback([json, &action] { action = [json] { return run_status(*json); }; });
}

}  // namespace nvt
