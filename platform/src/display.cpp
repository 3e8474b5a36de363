// ChangeDisplaySettingsEx: the display driver applies or refuses the mode.
#include "faults.h"
#include "norvane/platform.h"
#include "services.h"
#include "store.h"
#include "text.h"
#include "trace.h"

extern "C" LONG ChangeDisplaySettingsEx(LPCWSTR lpszDeviceName, LPDEVMODEW lpDevMode, HWND hwnd, DWORD dwflags,
                                        LPVOID lParam) {
    LONG rc;
    try {
        nv::store::Db::get();
        auto drv = nv::services::display_driver();
        // Every refusal leaves a last-error value as well as its code, so that a caller that
        // reports only success or failure can still say why.
        if (lpszDeviceName && *lpszDeviceName) {
            rc = DISP_CHANGE_BADPARAM;  // only the primary display is known
            SetLastError(ERROR_INVALID_PARAMETER);
        } else if (!lpDevMode || lpDevMode->dmSize < sizeof(DEVMODEW)) {
            rc = DISP_CHANGE_BADPARAM;
            SetLastError(ERROR_INVALID_PARAMETER);
        } else if (!drv) {
            rc = DISP_CHANGE_FAILED;
            SetLastError(ERROR_NOT_SUPPORTED);
        } else if (auto err = nv::faults::strike("display", std::to_string(lpDevMode->dmDisplayOrientation),
                                                 ERROR_GEN_FAILURE)) {
            // The fault's own value, or what a damaged fault table leaves.
            rc = DISP_CHANGE_BADMODE;
            SetLastError(*err);
        } else {
            rc = drv->change(*lpDevMode, dwflags);
            if (rc == DISP_CHANGE_BADMODE) SetLastError(ERROR_INVALID_PARAMETER);
            else if (rc != DISP_CHANGE_SUCCESSFUL) SetLastError(ERROR_GEN_FAILURE);
        }
    } catch (const nv::store::Error& e) {
        SetLastError(nv::store::last_error(e));
        rc = DISP_CHANGE_FAILED;
    }
    if (nv::trace::enabled()) {
        std::string mode = "null";
        if (lpDevMode)
            mode = "{dmSize " + std::to_string(lpDevMode->dmSize) + ", dmFields " + nv::text::hex32(lpDevMode->dmFields) +
                   ", dmDisplayOrientation " + std::to_string(lpDevMode->dmDisplayOrientation) + "}";
        nv::trace::record("ChangeDisplaySettingsEx",
                          (lpszDeviceName ? nv::text::quote(nv::text::wz(lpszDeviceName)) : std::string("null")) + ", " +
                              mode + ", " + nv::text::ptr(hwnd) + ", " + nv::text::hex32(dwflags) + ", " +
                              nv::text::ptr(lParam),
                          std::to_string(rc));
    }
    return rc;
}
