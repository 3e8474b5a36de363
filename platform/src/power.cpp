// SetSystemPowerState: the power manager decides.
#include "boundary.h"
#include "faults.h"
#include "norvane/platform.h"
#include "services.h"
#include "store.h"
#include "text.h"
#include "trace.h"

// Passes the state name, flags and options to the power manager and gives its answer back twice,
// as the return value and as the last error; the failure handler keeps the two equal as well.
extern "C" DWORD SetSystemPowerState(LPCWSTR pwsSystemState, DWORD StateFlags, DWORD Options) {
    // The call's result is its error code, also left as the last-error value.
    return nv::boundary::call(
        {},
        [&]() -> DWORD {
            nv::store::Db::get();
            auto state = nv::text::wz(pwsSystemState);
            auto pm = nv::services::power_manager();
            DWORD rc;
            // Without a manager the fault check is not reached, so an injected "power" fault shows
            // only when one exists, and it then replaces the set_state call.
            if (!pm) {
                rc = ERROR_NOT_SUPPORTED;
            } else if (auto err = nv::faults::strike("power", nv::text::to8(state))) {
                rc = *err;
            } else {
                rc = pm->set_state(state, StateFlags, Options);
            }
            // Written on success too, so a zero result overwrites an older error.
            SetLastError(rc);
            return rc;
        },
        [](DWORD code) noexcept {
            SetLastError(code);
            return code;
        },
        [&](DWORD rc) {
            nv::trace::record("SetSystemPowerState",
                              nv::trace::Args().quote_or_null(pwsSystemState).hex32(StateFlags).hex32(Options),
                              nv::trace::Result().num(rc));
        });
}
