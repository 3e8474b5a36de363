// The backlight service: waits on its three events. On "BackLightChangeEvent" it re-reads its
// settings under HKEY_CURRENT_USER\ControlPanel\BackLight; on the turn-on and turn-off events
// it switches the light. It applies the brightness of the power source the unit runs on.
#include <memory>

#include "registry.h"
#include "services.h"
#include "store.h"
#include "text.h"
#include "state.h"
#include "terminal_services.h"

namespace nv::terminal {

namespace {

constexpr const char16_t* kKey = u"ControlPanel\\BackLight";
constexpr const char16_t* kChange = u"BackLightChangeEvent";
constexpr const char16_t* kTurnOn = u"BackLightTurnOnEvent";
constexpr const char16_t* kTurnOff = u"BackLightTurnOffEvent";

DWORD setting(const char16_t* name) { return registry::read_dword(HKEY_CURRENT_USER, kKey, name, 0); }

class BacklightService : public services::EventService {
public:
    std::vector<std::u16string> events() const override { return {kChange, kTurnOn, kTurnOff}; }

    bool signalled(std::u16string_view event) override {
        auto e = text::fold16(event);
        if (e == text::fold16(kChange)) reload();
        else if (e == text::fold16(kTurnOn)) state_set("backlight.on", 1);
        else if (e == text::fold16(kTurnOff)) state_set("backlight.on", 0);
        return true;
    }

    static void reload() {
        store::write([] {
            DWORD ac = setting(u"ACBrightness"), battery = setting(u"Brightness");
            DWORD batteryTimeout = setting(u"BatteryTimeout"), acTimeout = setting(u"ACTimeout");
            state_set("backlight.ac_brightness", ac);
            state_set("backlight.battery_brightness", battery);
            state_set("backlight.battery_timeout", batteryTimeout);
            state_set("backlight.ac_timeout", acTimeout);
            state_set("backlight.battery_timeout_saved", setting(u"BatteryTimeoutUnchecked"));
            bool onAc = state_text("unit.power_source") == "ac";
            // A time-out of 0 keeps the light on on that source.
            state_set("backlight.always_on", (onAc ? acTimeout : batteryTimeout) == 0);
            // The service works in whole bytes of brightness, as it stores them.
            state_set("backlight.applied_brightness", (onAc ? ac : battery) & 0xFF);
            state_set("backlight.reloads", state_get("backlight.reloads", 0) + 1);
        });
    }
};

}  // namespace

void install_backlight() { services::add_event_service(std::make_shared<BacklightService>()); }

void start_backlight() {
    state_set("backlight.on", 1);
    BacklightService::reload();
    state_set("backlight.reloads", 0);
}

}  // namespace nv::terminal
