// The shell's task bar, window class "HHTaskBar": on WM_SETTINGCHANGE it re-reads its auto-hide
// setting, the default value of HKEY_LOCAL_MACHINE\Software\Microsoft\Shell\AutoHide.
#include <memory>

#include "registry_store.h"
#include "services.h"
#include "state_store.h"
#include "store.h"
#include "terminal_services.h"
#include "unit_record.h"

namespace nv::terminal {

namespace {

// Keeps the task bar's state as named rows in the state store: how many messages arrived, whether
// auto-hide is on, and the lParam of the last setting change. message() updates the rows,
// start_taskbar() sets the first values, and the report reads auto-hide and the count back.
class TaskBar : public services::Window {
public:
    std::u16string class_name() const override { return u"HHTaskBar"; }
    std::u16string window_name() const override { return u""; }
    LRESULT message(UINT msg, WPARAM, LPARAM lParam) override {
        store::write([&] {
            state::set_int("taskbar.messages", state::get_int("taskbar.messages", 0) + 1);
            if (msg == WM_SETTINGCHANGE) {
                reload();
                state::set_int("taskbar.last_setting_change", lParam);
            }
        });
        return 0;
    }
    static void reload() {
        // Folded to 0 or 1, so a registry value of 5 is kept as 1.
        state::set_int("taskbar.auto_hide",
                  registry::read_dword(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Shell\\AutoHide", u"", 0) != 0);
    }
};

class TaskBarReport : public services::StateReport {
public:
    std::vector<std::pair<std::string, std::string>> state() const override {
        Json t = {{"autoHide", state::get_int("taskbar.auto_hide", 0) != 0}, {"messages", state::get_int("taskbar.messages", 0)}};
        return {{"taskBar", t.dump()}};
    }
};

}  // namespace

void install_taskbar() {
    services::add_window(std::make_shared<TaskBar>());
    services::add_state_report(std::make_shared<TaskBarReport>());
}

void start_taskbar() {
    // seed() calls this after seed_registry(), so an auto-hide value given by the profile is
    // already there to be read.
    TaskBar::reload();
    state::set_int("taskbar.messages", 0);
}

}  // namespace nv::terminal
