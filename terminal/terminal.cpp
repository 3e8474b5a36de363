// The virtual terminal: registers itself with the platform when its module loads, plugs its
// drivers and services in when asked, makes a unit from a profile and reports everything the
// unit keeps.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <stdexcept>

#include "events_store.h"
#include "norvane/host.h"
#include "oem_layer.h"
#include "profile_data.h"
#include "profile_limits.h"
#include "profile_schema.h"
#include "registry_store.h"
#include "services.h"
#include "state_store.h"
#include "status_words.h"
#include "store.h"
#include "terminal_services.h"
#include "text.h"
#include "trace.h"
#include "unit_record.h"

namespace nv::terminal {

namespace {

// The unit's own part of the status: where it lives, the profile it was made from, and its
// restarts (shown last).
class UnitReport : public services::StateReport {
public:
    std::vector<std::pair<std::string, std::string>> state() const override {
        return {{"terminal", Json(store::Db::get().dir()).dump()},
                {"profile", Json(state::get_text("unit.profile_name")).dump()},
                {"model", Json(profile()->value("model", "")).dump()}};
    }
    Place place() const override { return Place::First; }
    std::string describe(const std::string& name, const std::string& json) const override {
        static const std::pair<const char*, const char*> kCaptions[] = {
            {"terminal", "Directory"}, {"profile", "Profile"}, {"model", "Model"}};
        for (auto& [key, caption] : kCaptions)
            if (name == key)
                return std::string("  ") + caption + ": " +
                       status_words::scalar(status_words::Shown::parse(json)) + '\n';
        return {};
    }
};

class RestartsReport : public services::StateReport {
public:
    std::vector<std::pair<std::string, std::string>> state() const override {
        Json r = {{"count", state::get_int("unit.restarts", 0)}, {"lastCause", state::get_text("unit.last_restart")}};
        return {{"restarts", r.dump()}};
    }
    Place place() const override { return Place::Last; }
    std::string describe(const std::string&, const std::string& json) const override {
        auto v = status_words::Shown::parse(json);
        std::string cause = status_words::scalar(v.value("lastCause", status_words::Shown()));
        std::ostringstream out;
        out << "Restarts: " << status_words::scalar(v["count"]) << (cause == "-" ? "" : " (last: " + cause + ")")
            << '\n';
        return out.str();
    }
};

// The named events of the unit: the services' own and any a program made.
class EventsReport : public services::StateReport {
public:
    std::vector<std::pair<std::string, std::string>> state() const override {
        Json ev = Json::array();
        for (auto& e : events::all())
            ev.push_back({{"name", e.name}, {"signalled", e.signalled}, {"count", e.count}, {"owned", e.owned}});
        return {{"events", ev.dump()}};
    }
};

}  // namespace

// The drivers and services plug in here; their state reports go in the order their entries
// stand in the unit's status.
void install() {
    services::add_state_report(std::make_shared<UnitReport>());
    install_mis_driver();
    services::add_state_report(std::make_shared<RestartsReport>());
    services::set_oem_layer(make_oem_layer());
    install_backlight();
    install_display();
    install_taskbar();
    install_key_handling();
    install_power_manager();
    install_modules();
    services::add_state_report(std::make_shared<EventsReport>());
}

namespace {

std::vector<uint8_t> value_bytes(const std::string& where, const Json& v, DWORD& type) {
    std::vector<uint8_t> b;
    if (v.contains("dword")) {
        type = REG_DWORD;
        auto d = static_cast<uint32_t>(ranged(v["dword"], "registry value " + where, limits::kDwordMax));
        b.resize(4);
        std::memcpy(b.data(), &d, 4);
    } else if (v.contains("sz")) {
        type = REG_SZ;
        auto t = text::to16(v["sz"].get<std::string>());
        b.resize((t.size() + 1) * 2, 0);
        std::memcpy(b.data(), t.data(), t.size() * 2);
    } else if (v.contains("multi_sz")) {
        type = REG_MULTI_SZ;
        std::u16string all;
        for (auto& s : v["multi_sz"]) all += text::to16(s.get<std::string>()) + u'\0';
        all += u'\0';
        b.resize(all.size() * 2);
        std::memcpy(b.data(), all.data(), b.size());
    } else if (v.contains("hex")) {
        type = v.contains("type") ? static_cast<DWORD>(ranged(v["type"], "registry value " + where + " type", limits::kDwordMax))
                                  : static_cast<DWORD>(REG_BINARY);
        b = parse_hex(v["hex"].get<std::string>());
    } else {
        throw std::invalid_argument("registry value " + where + ": give dword, sz, multi_sz or hex");
    }
    return b;
}

HKEY root_of(const std::string& path, std::string& rest) {
    auto slash = path.find('\\');
    rest = slash == std::string::npos ? "" : path.substr(slash + 1);
    if (auto* root = registry::root_named(path.substr(0, slash))) return root->handle();
    throw std::invalid_argument("registry key " + path + ": unknown root");
}

// The profile's registry goes straight into the store: the unit is being made, so no handle is
// opened and no fault applies.
void seed_registry(const Json& reg) {
    for (auto& [path, values] : reg.items()) {
        std::string rest;
        HKEY root = root_of(path, rest);
        auto sub = text::to16(rest);
        // A key name the registry would refuse is refused here too, as reg set refuses it.
        for (const std::u16string& name : text::split_path(sub)) {
            if (name.size() > registry::kMaxKeyName)
                throw std::invalid_argument("registry key " + path.substr(0, 80) + "...: a key name has at most " +
                                            std::to_string(registry::kMaxKeyName) + " characters, got " +
                                            std::to_string(name.size()));
        }
        registry::seed_key(root, sub);
        for (auto& [name, v] : values.items()) {
            DWORD type = 0;
            auto data = value_bytes(path + "\\" + name, v, type);
            registry::seed_value(root, sub, text::to16(name == "@" ? "" : name), type, data);
        }
    }
}

std::string new_unit_id() {
    std::random_device rd;
    std::mt19937_64 g(rd() ^ static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    char b[32];
    std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(g()));
    return b;
}

}  // namespace

// A profile may name a shipped profile as its "base" and give only what differs, as a JSON
// merge patch (null removes an entry, e.g. a registry key of the base).
Json resolve_profile(const std::string& text, int depth = 0) {
    check_profile_bounds(text);  // its size and nesting, before the parser walks it
    Json p = Json::parse(text);  // throws with the position of a syntax error
    if (!p.is_object()) throw std::invalid_argument("a profile is a JSON object");
    if (!p.contains("base")) return p;
    if (depth > 4) throw std::invalid_argument("profile bases nest too deep");
    std::string base = p["base"].get<std::string>();
    for (auto& [name, json] : shipped_profiles())
        if (name == base) {
            Json merged = resolve_profile(json, depth + 1);
            p.erase("base");
            merged.merge_patch(p);
            return merged;
        }
    throw std::invalid_argument("profile base '" + base + "' is not a shipped profile");
}

void seed(const std::string& profileJson) {
    Json p = resolve_profile(profileJson);
    // Every record is built once here, so a malformed profile is refused before anything is kept.
    auto record = system_info_ex_bytes(p);
    device_id_bytes(p);
    uuid_bytes(p);
    bt_record_bytes(p);
    cpld_bytes(p);
    std::string model = p.value("model", "");
    if (text::to16(model).size() > 9) throw std::invalid_argument("model: at most 9 characters");
    // A radio type is asked for by a 32-bit selector, so a key that is no such number could
    // never be answered.
    const Json radios = p.value("radioTypes", Json::object());
    for (auto& [key, unused] : radios.items()) {
        char* end = nullptr;
        errno = 0;
        unsigned long long sel = std::strtoull(key.c_str(), &end, 10);
        if (key.empty() || key.find_first_not_of("0123456789") != std::string::npos || errno || sel > limits::kDwordMax)
            throw std::invalid_argument("radioTypes." + key.substr(0, 40) + ": a radio type is a whole number from 0 to " +
                                        std::to_string(limits::kDwordMax));
    }
    const MisSettings mis = mis_settings(p.value("driver", Json::object()));
    const int64_t orientation = p.contains("displayOrientation")
                                    ? static_cast<int64_t>(ranged(p["displayOrientation"], "displayOrientation", 4))
                                    : 0;
    // Seeding is the unit being made, not operations on it: it leaves no trace.
    bool tracing = trace::enabled();
    trace_enable(false);
    try {
        store::write([&] {
            state::set_text("unit.profile", p.dump());
            state::set_text("unit.profile_name", p.value("name", "custom"));
            state::set_text("unit.id", new_unit_id());
            state::set_int("unit.restarts", 0);
            start_mis_driver(mis, record);
            seed_registry(p.value("registry", Json::object()));
            // The services start with the unit: they own their events and read their settings.
            for (auto& svc : services::event_services())
                for (auto& e : svc->events()) events::ensure_owned(e);
            start_power_manager();
            start_backlight(p.value("powerSource", "battery"));
            start_taskbar();
            start_display(orientation);
            start_key_handling();
        });
        store::Db::get().sync();
    } catch (...) {
        trace_enable(tracing);
        throw;
    }
    trace_enable(tracing);
}

namespace {

struct Entry {
    const services::StateReport* report;
    std::string name;
    std::string json;
};

// Every report's entries, read in one transaction so that the status is of one moment.
std::vector<Entry> status_entries(const std::vector<std::shared_ptr<services::StateReport>>& reports) {
    auto& db = store::Db::get();
    // Events that only processes killed since held are given back first, so they are not
    // shown; a reader, or a unit that cannot be written now, shows the events as they are.
    if (!db.read_only()) {
        try {
            events::reclaim();
        } catch (const store::Error&) {
        }
    }
    return store::read([&] {
        std::vector<Entry> entries;
        for (auto& r : reports)
            for (auto& [name, json] : r->state()) entries.push_back({r.get(), name, json});
        return entries;
    });
}

}  // namespace

std::string status_json() {
    Json s = Json::object();
    for (auto& e : status_entries(services::state_reports())) s[e.name] = Json::parse(e.json);
    return s.dump();
}

// "Unit" and the entries that are no group, then the groups: each entry as its report words
// it, or as its value in words.
std::string status_text() {
    auto reports = services::state_reports();
    auto entries = status_entries(reports);
    std::vector<std::pair<const Entry*, status_words::Shown>> groups;
    std::ostringstream out;
    out << "Unit\n";
    for (auto& e : entries) {
        auto v = status_words::Shown::parse(e.json);
        if (v.is_structured()) {
            groups.emplace_back(&e, std::move(v));
            continue;
        }
        std::string own = e.report->describe(e.name, e.json);
        if (own.empty()) status_words::generic(out, e.name, v, 2);
        else out << own;
    }
    std::stable_sort(groups.begin(), groups.end(), [](auto& a, auto& b) {
        auto pa = a.first->report->place(), pb = b.first->report->place();
        return pa != pb ? pa < pb : a.first->name < b.first->name;
    });
    for (auto& [e, v] : groups) {
        std::string own = e->report->describe(e->name, e->json);
        if (own.empty()) status_words::generic(out, e->name, v, 0);
        else out << own;
    }
    return out.str();
}

namespace {

// The terminal as the platform sees it, registered when the module is loaded.
class VirtualTerminal final : public services::Terminal {
public:
    void install() override { terminal::install(); }
    void seed(const std::string& profileJson) override { terminal::seed(profileJson); }
    std::string status_json() override { return terminal::status_json(); }
    std::string status_text() override { return terminal::status_text(); }
    void set_power_source(const std::string& source) override { terminal::set_power_source(source); }
    void restart(const std::string& cause) override { record_restart(cause); }
    const std::vector<std::pair<std::string, std::string>>& shipped_profiles() override {
        return terminal::shipped_profiles();
    }
    void check_profile(const std::string& text, const std::string& file) override {
        terminal::check_profile(text, file);
    }
};
VirtualTerminal g_terminal;
[[maybe_unused]] const bool g_registered = (services::register_terminal(&g_terminal), true);
}  // namespace

}  // namespace nv::terminal
