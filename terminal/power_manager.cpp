// The power manager: owns "PowerManager/ReloadActivityTimeouts" from the moment the unit
// starts and re-reads the suspend time-outs each time it is set; restarts the unit on the
// "reboot" state with the reset flag (on this host the restart is recorded and the call
// returns).
#include <memory>

#include "registry.h"
#include "services.h"
#include "store.h"
#include "text.h"
#include "state.h"
#include "terminal_services.h"

namespace nv::terminal {

namespace {

constexpr const char16_t* kTimeoutsKey = u"SYSTEM\\CurrentControlSet\\Control\\Power\\Timeouts";
constexpr const char16_t* kReloadEvent = u"PowerManager/ReloadActivityTimeouts";

class PowerManagerService : public services::EventService, public services::PowerManager {
public:
    std::vector<std::u16string> events() const override { return {kReloadEvent}; }

    bool signalled(std::u16string_view) override {
        reload();
        return true;
    }

    DWORD set_state(std::u16string_view state, DWORD flags, DWORD options) override {
        std::u16string s = text::fold16(state);
        if (s == u"reboot" || (flags & POWER_STATE_RESET)) {
            record_restart("warm boot (SetSystemPowerState \"" + text::to8(state) + "\")");
            return ERROR_SUCCESS;
        }
        if (s == u"on" || s == u"suspend" || s == u"off" || s == u"unattended" || s == u"useridle" ||
            s == u"systemidle" || s == u"resuming") {
            state_set_text("power.state", text::to8(state));
            return ERROR_SUCCESS;
        }
        return ERROR_INVALID_PARAMETER;
    }

    static void reload() {
        store::write([] {
            state_set("power.battery_suspend_timeout",
                      registry::read_dword(HKEY_LOCAL_MACHINE, kTimeoutsKey, u"BattSuspendTimeout", 0));
            state_set("power.ac_suspend_timeout",
                      registry::read_dword(HKEY_LOCAL_MACHINE, kTimeoutsKey, u"ACSuspendTimeout", 0));
            state_set("power.reloads", state_get("power.reloads", 0) + 1);
        });
    }
};

// The system power state, and the suspend time-outs as read last.
class PowerReport : public services::StateReport {
public:
    std::vector<std::pair<std::string, std::string>> state() const override {
        Json p = {{"state", state_text("power.state")},
                  {"batterySuspendTimeout", state_get("power.battery_suspend_timeout", 0)},
                  {"acSuspendTimeout", state_get("power.ac_suspend_timeout", 0)},
                  {"timeoutReloads", state_get("power.reloads", 0)}};
        return {{"power", p.dump()}};
    }
};

}  // namespace

void install_power_manager() {
    auto pm = std::make_shared<PowerManagerService>();
    services::add_event_service(pm);
    services::set_power_manager(pm);
    services::add_state_report(std::make_shared<PowerReport>());
}

void start_power_manager() {
    state_set_text("power.state", "on");
    PowerManagerService::reload();
    state_set("power.reloads", 0);
}

}  // namespace nv::terminal
