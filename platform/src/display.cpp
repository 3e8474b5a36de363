// ChangeDisplaySettingsEx: the display driver applies or refuses the mode.
#include "boundary.h"
#include "faults.h"
#include "norvane/platform.h"
#include "services.h"
#include "store.h"
#include "text.h"
#include "trace.h"

// Checks a display mode request, lets a configured fault refuse it, and otherwise returns the
// display driver's own answer; the outcome is then traced from the same arguments.
extern "C" LONG ChangeDisplaySettingsEx(LPCWSTR lpszDeviceName, LPDEVMODEW lpDevMode, HWND hwnd, DWORD dwflags,
                                        LPVOID lParam) {
    return nv::boundary::call(
        {},
        [&]() -> LONG {
            // Called only for its exception: strike swallows a store that cannot be opened and
            // reports no fault, so without this line the request would go on to the driver.
            nv::store::Db::get();
            auto drv = nv::services::display_driver();
            if (lpszDeviceName && *lpszDeviceName) return DISP_CHANGE_BADPARAM;  // only the primary display is known
            // A larger dmSize passes. This stands before the fault check, so a malformed request
            // uses up no strike.
            if (!lpDevMode || lpDevMode->dmSize < sizeof(DEVMODEW)) return DISP_CHANGE_BADPARAM;
            if (!drv) return DISP_CHANGE_FAILED;
            // The target is the orientation in decimal, so 1 matches a fault on "1"; the fault's
            // error value is dropped.
            if (nv::faults::strike("display", std::to_string(lpDevMode->dmDisplayOrientation)))
                return DISP_CHANGE_BADMODE;
            return drv->change(*lpDevMode, dwflags);
        },
        nv::boundary::fail_with(LONG(DISP_CHANGE_FAILED)), [&](LONG rc) {
            std::string mode = "null";
            if (lpDevMode)
                mode = "{dmSize " + std::to_string(lpDevMode->dmSize) + ", dmFields " +
                       nv::text::hex32(lpDevMode->dmFields) + ", dmDisplayOrientation " +
                       std::to_string(lpDevMode->dmDisplayOrientation) + "}";
            nv::trace::record("ChangeDisplaySettingsEx",
                              (lpszDeviceName ? nv::text::quote(nv::text::wz(lpszDeviceName)) : std::string("null")) +
                                  ", " + mode + ", " + nv::text::ptr(hwnd) + ", " + nv::text::hex32(dwflags) + ", " +
                                  nv::text::ptr(lParam),
                              std::to_string(rc));
        });
}
