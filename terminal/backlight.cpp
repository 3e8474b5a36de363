// The backlight service: waits on its three events. On "BackLightChangeEvent" it re-reads its
// settings under HKEY_CURRENT_USER\ControlPanel\BackLight; on the turn-on and turn-off events
// it switches the light. It applies the brightness of the power source the unit runs on.
#include <memory>

#include "registry_store.h"
#include "services.h"
#include "state_store.h"
#include "store.h"
#include "terminal_services.h"
#include "text.h"
#include "unit_record.h"

namespace nv::terminal {

namespace {

constexpr const char16_t* kKey = u"ControlPanel\\BackLight";
constexpr const char16_t* kChange = u"BackLightChangeEvent";
constexpr const char16_t* kTurnOn = u"BackLightTurnOnEvent";
constexpr const char16_t* kTurnOff = u"BackLightTurnOffEvent";

class BacklightService : public services::EventService {
public:
    std::vector<std::u16string> events() const override { return {kChange, kTurnOn, kTurnOff}; }

    bool signalled(std::u16string_view event) override {
        auto e = text::fold16(event);
        if (e == text::fold16(kChange)) reload();
        else if (e == text::fold16(kTurnOn)) state::set_int("backlight.on", 1);
        else if (e == text::fold16(kTurnOff)) state::set_int("backlight.on", 0);
        return true;
    }

    // The settings re-read, what they mean for the power source in force, and the count of
    // re-reads, written in one statement.
    static void reload() {
        store::write([] {
            // The five settings are read in one pass over the key.
            static constexpr const char16_t* kNames[] = {u"ACBrightness", u"Brightness", u"BatteryTimeout",
                                                         u"ACTimeout", u"BatteryTimeoutUnchecked"};
            auto v = registry::read_dwords(HKEY_CURRENT_USER, kKey, kNames, 0);
            const Applied a = applied(v[0], v[1], v[2], v[3]);
            state::set_ints({{"backlight.ac_brightness", v[0]},
                             {"backlight.battery_brightness", v[1]},
                             {"backlight.battery_timeout", v[2]},
                             {"backlight.ac_timeout", v[3]},
                             {"backlight.battery_timeout_saved", v[4]},
                             {"backlight.always_on", a.alwaysOn},
                             {"backlight.applied_brightness", a.brightness},
                             {"backlight.reloads", state::get_int("backlight.reloads", 0) + 1}});
        });
    }

    // Applies the settings read last for the power source the unit runs on.
    static void apply() {
        store::write([] {
            const Applied a = applied(state::get_int("backlight.ac_brightness", 0),
                                      state::get_int("backlight.battery_brightness", 0),
                                      state::get_int("backlight.battery_timeout", 0),
                                      state::get_int("backlight.ac_timeout", 0));
            state::set_ints({{"backlight.always_on", a.alwaysOn}, {"backlight.applied_brightness", a.brightness}});
        });
    }

private:
    struct Applied {
        int64_t alwaysOn;
        int64_t brightness;
    };
    // What the service applies on the power source in force: a time-out of 0 keeps the light on
    // on that source; the service works in whole bytes of brightness, as it stores them.
    static Applied applied(int64_t acBrightness, int64_t batteryBrightness, int64_t batteryTimeout,
                           int64_t acTimeout) {
        const bool onAc = state::get_text("unit.power_source") == "ac";
        return {(onAc ? acTimeout : batteryTimeout) == 0, (onAc ? acBrightness : batteryBrightness) & 0xFF};
    }
};

// Its settings as read last, what it applies, and the power source it applies them for.
class BacklightReport : public services::StateReport {
public:
    std::vector<std::pair<std::string, std::string>> state() const override {
        auto on = [](int64_t v) { return v != 0; };
        Json b = {{"on", on(state::get_int("backlight.on", 0))},
                  {"acBrightness", state::get_int("backlight.ac_brightness", 0)},
                  {"batteryBrightness", state::get_int("backlight.battery_brightness", 0)},
                  {"appliedBrightness", state::get_int("backlight.applied_brightness", 0)},
                  {"batteryTimeout", state::get_int("backlight.battery_timeout", 0)},
                  {"acTimeout", state::get_int("backlight.ac_timeout", 0)},
                  {"savedBatteryTimeout", state::get_int("backlight.battery_timeout_saved", 0)},
                  {"alwaysOn", on(state::get_int("backlight.always_on", 0))},
                  {"settingsReloads", state::get_int("backlight.reloads", 0)}};
        return {{"backlight", b.dump()}, {"powerSource", Json(state::get_text("unit.power_source")).dump()}};
    }
};

}  // namespace

// The unit changed power source: the service switches to that source's brightness and time-out.
void set_power_source(const std::string& source) {
    store::write([&] {
        state::set_text("unit.power_source", source);
        BacklightService::apply();
    });
}

void install_backlight() {
    services::add_event_service(std::make_shared<BacklightService>());
    services::add_state_report(std::make_shared<BacklightReport>());
}

void start_backlight(const std::string& powerSource) {
    state::set_text("unit.power_source", powerSource);
    state::set_int("backlight.on", 1);
    BacklightService::reload();
    state::set_int("backlight.reloads", 0);
}

}  // namespace nv::terminal
