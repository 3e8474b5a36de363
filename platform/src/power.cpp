// SetSystemPowerState: the power manager decides.
#include "faults.h"
#include "norvane/platform.h"
#include "services.h"
#include "store.h"
#include "text.h"
#include "trace.h"

extern "C" DWORD SetSystemPowerState(LPCWSTR pwsSystemState, DWORD StateFlags, DWORD Options) {
    DWORD rc;
    try {
        nv::store::Db::get();
        auto state = nv::text::wz(pwsSystemState);
        auto pm = nv::services::power_manager();
        if (!pm) {
            rc = ERROR_NOT_SUPPORTED;
        } else if (auto err = nv::faults::strike("power", nv::text::to8(state))) {
            rc = *err;
        } else {
            rc = pm->set_state(state, StateFlags, Options);
        }
    } catch (const nv::store::Error& e) {
        rc = nv::store::last_error(e);
    }
    SetLastError(rc);
    if (nv::trace::enabled())
        nv::trace::record("SetSystemPowerState",
                          (pwsSystemState ? nv::text::quote(nv::text::wz(pwsSystemState)) : std::string("null")) +
                              ", " + nv::text::hex32(StateFlags) + ", " + nv::text::hex32(Options),
                          std::to_string(rc));
    return rc;
}
