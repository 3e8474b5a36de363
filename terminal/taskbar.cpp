// The shell's task bar, window class "HHTaskBar": on WM_SETTINGCHANGE it re-reads its auto-hide
// setting, the default value of HKEY_LOCAL_MACHINE\Software\Microsoft\Shell\AutoHide.
#include <memory>

#include "registry.h"
#include "services.h"
#include "store.h"
#include "state.h"
#include "terminal_services.h"

namespace nv::terminal {

namespace {

class TaskBar : public services::Window {
public:
    std::u16string class_name() const override { return u"HHTaskBar"; }
    std::u16string window_name() const override { return u""; }
    LRESULT message(UINT msg, WPARAM, LPARAM lParam) override {
        store::write([&] {
            state_set("taskbar.messages", state_get("taskbar.messages", 0) + 1);
            if (msg == WM_SETTINGCHANGE) {
                reload();
                state_set("taskbar.last_setting_change", lParam);
            }
        });
        return 0;
    }
    static void reload() {
        state_set("taskbar.auto_hide",
                  registry::read_dword(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Shell\\AutoHide", u"", 0) != 0);
    }
};

class TaskBarReport : public services::StateReport {
public:
    std::vector<std::pair<std::string, std::string>> state() const override {
        Json t = {{"autoHide", state_get("taskbar.auto_hide", 0) != 0}, {"messages", state_get("taskbar.messages", 0)}};
        return {{"taskBar", t.dump()}};
    }
};

}  // namespace

void install_taskbar() {
    services::add_window(std::make_shared<TaskBar>());
    services::add_state_report(std::make_shared<TaskBarReport>());
}

void start_taskbar() {
    TaskBar::reload();
    state_set("taskbar.messages", 0);
}

}  // namespace nv::terminal
