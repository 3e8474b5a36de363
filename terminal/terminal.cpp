// The virtual terminal: registers itself with the platform when its module loads, plugs its
// drivers and services in when asked, makes a unit from a profile and reports everything the
// unit keeps.
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>

#include "events.h"
#include "mis_driver.h"
#include "norvane/host.h"
#include "oem_layer.h"
#include "profile_data.h"
#include "profile_limits.h"
#include "profile_schema.h"
#include "registry.h"
#include "services.h"
#include "state.h"
#include "store.h"
#include "terminal_services.h"
#include "text.h"
#include "trace.h"

namespace nv::terminal {

void install() {
    services::add_stream_driver(make_mis_driver());
    services::set_oem_layer(make_oem_layer());
    install_power_manager();
    install_backlight();
    install_taskbar();
    install_display();
    install_modules();
    install_key_handling();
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
        for (size_t from = 0; from <= sub.size();) {
            size_t to = sub.find(u'\\', from);
            if (to == std::u16string::npos) to = sub.size();
            if (to - from > registry::kMaxKeyName)
                throw std::invalid_argument("registry key " + path.substr(0, 80) + "...: a key name has at most " +
                                            std::to_string(registry::kMaxKeyName) + " characters, got " +
                                            std::to_string(to - from));
            from = to + 1;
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
    auto drv = p.value("driver", Json::object());
    // The control driver keeps each setting as a 32-bit word: read in range or refused.
    auto setting = [&](const char* name, int64_t fallback) {
        return drv.contains(name) ? static_cast<int64_t>(ranged(drv[name], std::string("driver.") + name, limits::kDwordMax))
                                  : fallback;
    };
    const int64_t wlanPower = setting("wlanPower", 0), btPower = setting("btPower", 0),
                  scannerPower = setting("scannerPower", 0), vibratorPower = setting("vibratorPower", 0),
                  led = setting("led", 10), powerButton = setting("powerButton", 1),
                  touchPanel = setting("touchPanel", 1), ipmMode = setting("ipmMode", 0);
    const int64_t orientation = p.contains("displayOrientation")
                                    ? static_cast<int64_t>(ranged(p["displayOrientation"], "displayOrientation", 4))
                                    : 0;
    // Seeding is the unit being made, not operations on it: it leaves no trace.
    bool tracing = trace::enabled();
    trace_enable(false);
    try {
        store::write([&] {
            state_set_text("unit.profile", p.dump());
            state_set_text("unit.profile_name", p.value("name", "custom"));
            state_set_text("unit.id", new_unit_id());
            state_set("unit.restarts", 0);
            state_set("mis1.wlan_power", wlanPower);
            state_set("mis1.bt_power", btPower);
            state_set("mis1.scanner_power", scannerPower);
            state_set("mis1.vibrator_power", vibratorPower);
            state_set("mis1.led", led);
            state_set("mis1.power_button", powerButton);
            state_set("mis1.touch_panel", touchPanel);
            state_set("mis1.ipm_mode", ipmMode);
            state_set_blob("mis1.system_info_ex", record);
            seed_registry(p.value("registry", Json::object()));
            // The services start with the unit: they own their events and read their settings.
            for (auto& svc : services::event_services())
                for (auto& e : svc->events()) events::ensure_owned(e);
            state_set_text("unit.power_source", p.value("powerSource", "battery"));
            start_power_manager();
            start_backlight();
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

std::string status_json() {
    auto& db = store::Db::get();
    // Events that only processes killed since held are given back first, so they are not
    // shown; a reader, or a unit that cannot be written now, shows the events as they are.
    if (!db.read_only()) {
        try {
            store::write([] { events::reclaim(); });
        } catch (const store::Error&) {
        }
    }
    return store::read([&] {
        auto p = profile();
        Json s;
        s["terminal"] = db.dir();
        s["profile"] = state_text("unit.profile_name");
        s["model"] = p->value("model", "");
        auto on = [](int64_t v) { return v != 0; };
        Json d;
        d["wlanPower"] = on(state_get("mis1.wlan_power", 0));
        d["btPower"] = on(state_get("mis1.bt_power", 0));
        d["scannerPower"] = on(state_get("mis1.scanner_power", 0));
        d["vibratorPower"] = on(state_get("mis1.vibrator_power", 0));
        d["vibratorTimed"] = {{"count", state_get("mis1.vibrator_timed_count", 0)},
                              {"lastDuration", state_get("mis1.vibrator_timed_last", 0)}};
        d["led"] = {{"lastValue", state_get("mis1.led", 0)},
                    {"red", on(state_get("mis1.led_red", 0))},
                    {"blue", on(state_get("mis1.led_blue", 0))},
                    {"green", on(state_get("mis1.led_green", 0))}};
        d["powerButton"] = on(state_get("mis1.power_button", 0));
        d["touchPanel"] = on(state_get("mis1.touch_panel", 0));
        d["ipmMode"] = state_get("mis1.ipm_mode", 0);
        auto rec = state_blob("mis1.system_info_ex");
        rec.resize(kSystemInfoExSize, 0);
        Json texts = Json::array();
        for (int n = 0; n < 17; ++n) {
            // 8-bit characters, each byte its own code (as the console shows them), written as
            // UTF-8: whatever bytes a writer put into the record, the status stays valid JSON.
            const uint8_t* f = rec.data() + 51 + 20 * n;
            std::u16string wide;
            for (size_t i = 0; i < 20 && f[i]; ++i) wide.push_back(static_cast<char16_t>(f[i]));
            texts.push_back(text::to8(wide));
        }
        d["systemInfoEx"] = {{"texts", texts}};
        s["driver"] = d;
        s["restarts"] = {{"count", state_get("unit.restarts", 0)},
                         {"lastCause", state_text("unit.last_restart")}};
        s["backlight"] = {{"on", on(state_get("backlight.on", 0))},
                          {"acBrightness", state_get("backlight.ac_brightness", 0)},
                          {"batteryBrightness", state_get("backlight.battery_brightness", 0)},
                          {"appliedBrightness", state_get("backlight.applied_brightness", 0)},
                          {"batteryTimeout", state_get("backlight.battery_timeout", 0)},
                          {"acTimeout", state_get("backlight.ac_timeout", 0)},
                          {"savedBatteryTimeout", state_get("backlight.battery_timeout_saved", 0)},
                          {"alwaysOn", on(state_get("backlight.always_on", 0))},
                          {"settingsReloads", state_get("backlight.reloads", 0)}};
        s["powerSource"] = state_text("unit.power_source");
        s["display"] = {{"orientation", state_get("display.orientation", 0)},
                        {"degrees", [&] {
                             int64_t o = state_get("display.orientation", 0);
                             return o == 4 ? 270 : o * 90;
                         }()}};
        s["taskBar"] = {{"autoHide", on(state_get("taskbar.auto_hide", 0))},
                        {"messages", state_get("taskbar.messages", 0)}};
        {
            std::string t = state_text("keys.table");
            s["keyHandling"] = {{"table", t.empty() ? Json::array() : Json::parse(t)},
                                {"reloads", state_get("keys.reloads", 0)}};
        }
        s["power"] = {{"state", state_text("power.state")},
                      {"batterySuspendTimeout", state_get("power.battery_suspend_timeout", 0)},
                      {"acSuspendTimeout", state_get("power.ac_suspend_timeout", 0)},
                      {"timeoutReloads", state_get("power.reloads", 0)}};
        Json ev = Json::array();
        auto q = db.prepare("SELECT name, signalled, count, owned FROM events ORDER BY name");
        while (q.step())
            ev.push_back({{"name", q.text(0)}, {"signalled", q.i64(1) != 0}, {"count", q.i64(2)},
                          {"owned", q.i64(3) != 0}});
        s["events"] = ev;
        return s.dump();
    });
}

namespace {

// The terminal as the platform sees it, registered when the module is loaded.
class VirtualTerminal final : public services::Terminal {
public:
    void install() override { terminal::install(); }
    void seed(const std::string& profileJson) override { terminal::seed(profileJson); }
    std::string status_json() override { return terminal::status_json(); }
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
