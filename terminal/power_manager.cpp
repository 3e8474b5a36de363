// The power manager: owns "PowerManager/ReloadActivityTimeouts" from the moment the unit
// starts and re-reads the suspend time-outs each time it is set; restarts the unit on the
// "reboot" state with the reset flag (on this host the restart is recorded and the call
// returns).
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
            state::set_text("power.state", text::to8(state));
            return ERROR_SUCCESS;
        }
        return ERROR_INVALID_PARAMETER;
    }

    static void reload() {
        store::write([] {
            state::set_int("power.battery_suspend_timeout",
                      registry::read_dword(HKEY_LOCAL_MACHINE, kTimeoutsKey, u"BattSuspendTimeout", 0));
            state::set_int("power.ac_suspend_timeout",
                      registry::read_dword(HKEY_LOCAL_MACHINE, kTimeoutsKey, u"ACSuspendTimeout", 0));
            state::set_int("power.reloads", state::get_int("power.reloads", 0) + 1);
        });
    }
};

// The system power state, and the suspend time-outs as read last.
class PowerReport : public services::StateReport {
public:
    std::vector<std::pair<std::string, std::string>> state() const override {
        Json p = {{"state", state::get_text("power.state")},
                  {"batterySuspendTimeout", state::get_int("power.battery_suspend_timeout", 0)},
                  {"acSuspendTimeout", state::get_int("power.ac_suspend_timeout", 0)},
                  {"timeoutReloads", state::get_int("power.reloads", 0)}};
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
    state::set_text("power.state", "on");
    PowerManagerService::reload();
    state::set_int("power.reloads", 0);
}

}  // namespace nv::terminal
