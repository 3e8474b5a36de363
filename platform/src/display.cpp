// ChangeDisplaySettingsEx: the display driver applies or refuses the mode.
#include "boundary.h"
#include "faults.h"
#include "norvane/platform.h"
#include "services.h"
#include "store.h"
#include "text.h"
#include "trace.h"

extern "C" LONG ChangeDisplaySettingsEx(LPCWSTR lpszDeviceName, LPDEVMODEW lpDevMode, HWND hwnd, DWORD dwflags,
                                        LPVOID lParam) {
    return nv::boundary::call(
        {},
        [&]() -> LONG {
            nv::store::Db::get();
            auto drv = nv::services::display_driver();
            // Every refusal leaves a last-error value as well as its code, so that a caller that
            // reports only success or failure can still say why.
            auto refuse = [](LONG rc, DWORD error) {
                SetLastError(error);
                return rc;
            };
            if (lpszDeviceName && *lpszDeviceName)  // only the primary display is known
                return refuse(DISP_CHANGE_BADPARAM, ERROR_INVALID_PARAMETER);
            if (!lpDevMode || lpDevMode->dmSize < sizeof(DEVMODEW))
                return refuse(DISP_CHANGE_BADPARAM, ERROR_INVALID_PARAMETER);
            if (!drv) return refuse(DISP_CHANGE_FAILED, ERROR_NOT_SUPPORTED);
            // The fault's own value, or what a damaged fault table leaves.
            if (auto err = nv::faults::strike("display", std::to_string(lpDevMode->dmDisplayOrientation),
                                              ERROR_GEN_FAILURE))
                return refuse(DISP_CHANGE_BADMODE, *err);
            LONG rc = drv->change(*lpDevMode, dwflags);
            if (rc == DISP_CHANGE_BADMODE) SetLastError(ERROR_INVALID_PARAMETER);
            else if (rc != DISP_CHANGE_SUCCESSFUL) SetLastError(ERROR_GEN_FAILURE);
            return rc;
        },
        nv::boundary::fail_with(LONG(DISP_CHANGE_FAILED)), [&](LONG rc) {
            nv::trace::Args args;
            args.quote_or_null(lpszDeviceName);
            if (lpDevMode)
                args.text("{dmSize ")
                    .glue()
                    .num(lpDevMode->dmSize)
                    .glue()
                    .text(", dmFields ")
                    .glue()
                    .hex32(lpDevMode->dmFields)
                    .glue()
                    .text(", dmDisplayOrientation ")
                    .glue()
                    .num(lpDevMode->dmDisplayOrientation)
                    .glue()
                    .text("}");
            else
                args.text("null");
            args.ptr(hwnd).hex32(dwflags).ptr(lParam);
            nv::trace::record("ChangeDisplaySettingsEx", args, nv::trace::Result().num(rc));
        });
}
