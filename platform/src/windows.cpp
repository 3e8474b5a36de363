// The window manager: FindWindowW looks a window up by class (and name, when given); posted and
// sent messages reach it on the caller's thread. A message posted to no window is a message for
// the posting thread, which this host has no queue for: the post succeeds and nothing happens.
#include "boundary.h"
#include "faults.h"
#include "norvane/platform.h"
#include "services.h"
#include "store.h"
#include "text.h"
#include "trace.h"

namespace {

void msg_args(nv::trace::Items& args, HWND h, UINT msg, WPARAM w, LPARAM l) {
    args.ptr(h).hex32(msg).num(w).num(l);
}

}  // namespace

extern "C" {

HWND FindWindowW(LPCWSTR lpClassName, LPCWSTR lpWindowName) {
    return nv::boundary::call(
        {},
        [&]() -> HWND {
            nv::store::Db::get();
            HWND h = nullptr;
            auto cls = nv::text::wz(lpClassName);
            std::u16string name(nv::text::wz(lpWindowName));
            if (nv::faults::strike("window", nv::text::to8(cls))) {
                SetLastError(ERROR_SUCCESS);  // an absent window is not an error of the call
            } else if (nv::services::find_window(cls, lpWindowName ? &name : nullptr, &h)) {
                SetLastError(ERROR_SUCCESS);
            }
            return h;
        },
        nv::boundary::fail_with(HWND(nullptr)), [&](HWND h) {
            nv::trace::record("FindWindowW", nv::trace::Args().quote_or_null(lpClassName).quote_or_null(lpWindowName),
                              nv::trace::Result().ptr(h));
        });
}

BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    return nv::boundary::call(
        {},
        [&]() -> BOOL {
            if (hWnd) {
                auto w = nv::services::window_of(hWnd);
                if (!w) {
                    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                    return FALSE;
                }
                w->message(Msg, wParam, lParam);
            }
            SetLastError(ERROR_SUCCESS);
            return TRUE;
        },
        nv::boundary::fail_with(BOOL(FALSE)),
        [&](BOOL ok) {
            nv::trace::Args args;
            msg_args(args, hWnd, Msg, wParam, lParam);
            nv::trace::record("PostMessageW", args, nv::trace::Result().num(ok));
        });
}

LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    return nv::boundary::call(
        {},
        [&]() -> LRESULT {
            auto w = nv::services::window_of(hWnd);
            if (!w) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return 0;
            }
            LRESULT r = w->message(Msg, wParam, lParam);
            SetLastError(ERROR_SUCCESS);
            return r;
        },
        nv::boundary::fail_with(LRESULT(0)),
        [&](LRESULT r) {
            nv::trace::Args args;
            msg_args(args, hWnd, Msg, wParam, lParam);
            nv::trace::record("SendMessageW", args, nv::trace::Result().num(r));
        });
}

}  // extern "C"
