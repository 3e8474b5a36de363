// The display driver: turns the screen to 0, 90, 180 or 270 degrees (orientations 0, 1, 2 and
// 4) and refuses every other orientation as a bad mode.
#include <memory>

#include "services.h"
#include "state_store.h"
#include "store.h"
#include "terminal_services.h"
#include "unit_record.h"

namespace nv::terminal {

namespace {

class Display : public services::DisplayDriver {
public:
    LONG change(const DEVMODEW& mode, DWORD flags) override {
        if (!(mode.dmFields & DM_DISPLAYORIENTATION)) return DISP_CHANGE_BADMODE;
        DWORD o = mode.dmDisplayOrientation;
        if (o != DMDO_0 && o != DMDO_90 && o != DMDO_180 && o != DMDO_270) return DISP_CHANGE_BADMODE;
        if (flags & CDS_TEST) return DISP_CHANGE_SUCCESSFUL;
        store::write([&] {
            state::set_int("display.orientation", o);
            state::set_int("display.changes", state::get_int("display.changes", 0) + 1);
        });
        return DISP_CHANGE_SUCCESSFUL;
    }
};

// The orientation, and the turn it stands for in degrees.
class DisplayReport : public services::StateReport {
public:
    std::vector<std::pair<std::string, std::string>> state() const override {
        int64_t o = state::get_int("display.orientation", 0);
        Json d = {{"orientation", o}, {"degrees", o == 4 ? 270 : o * 90}};
        return {{"display", d.dump()}};
    }
};

}  // namespace

void install_display() {
    services::set_display_driver(std::make_shared<Display>());
    services::add_state_report(std::make_shared<DisplayReport>());
}

void start_display(int64_t orientation) { state::set_int("display.orientation", orientation); }

}  // namespace nv::terminal
