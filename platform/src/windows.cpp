// The window manager: FindWindowW looks a window up by class (and name, when given); posted and
// sent messages reach it on the caller's thread. A message posted to no window is a message for
// the posting thread, which this host has no queue for: the post succeeds and nothing happens.
#include "faults.h"
#include "norvane/platform.h"
#include "services.h"
#include "store.h"
#include "text.h"
#include "trace.h"

namespace {

std::string hwnd_arg(HWND h) { return nv::text::ptr(h); }

std::string msg_args(HWND h, UINT msg, WPARAM w, LPARAM l) {
    return hwnd_arg(h) + ", " + nv::text::hex32(msg) + ", " + std::to_string(w) + ", " + std::to_string(l);
}

}  // namespace

extern "C" {

HWND FindWindowW(LPCWSTR lpClassName, LPCWSTR lpWindowName) {
    HWND h = nullptr;
    try {
        nv::store::Db::get();
        auto cls = nv::text::wz(lpClassName);
        std::u16string name(nv::text::wz(lpWindowName));
        if (nv::faults::strike("window", nv::text::to8(cls))) {
            SetLastError(ERROR_SUCCESS);  // an absent window is not an error of the call
        } else if (nv::services::find_window(cls, lpWindowName ? &name : nullptr, &h)) {
            SetLastError(ERROR_SUCCESS);
        }
    } catch (const nv::store::Error& e) {
        SetLastError(nv::store::last_error(e));
    }
    if (nv::trace::enabled())
        nv::trace::record("FindWindowW",
                          (lpClassName ? nv::text::quote(nv::text::wz(lpClassName)) : std::string("null")) + ", " +
                              (lpWindowName ? nv::text::quote(nv::text::wz(lpWindowName)) : std::string("null")),
                          hwnd_arg(h));
    return h;
}

BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    BOOL ok = TRUE;
    try {
        if (hWnd) {
            if (auto w = nv::services::window_of(hWnd)) {
                w->message(Msg, wParam, lParam);
                SetLastError(ERROR_SUCCESS);
            } else {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                ok = FALSE;
            }
        } else {
            SetLastError(ERROR_SUCCESS);
        }
    } catch (const nv::store::Error& e) {
        SetLastError(nv::store::last_error(e));
        ok = FALSE;
    }
    if (nv::trace::enabled()) nv::trace::record("PostMessageW", msg_args(hWnd, Msg, wParam, lParam), std::to_string(ok));
    return ok;
}

LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    LRESULT r = 0;
    try {
        if (auto w = nv::services::window_of(hWnd)) {
            r = w->message(Msg, wParam, lParam);
            SetLastError(ERROR_SUCCESS);
        } else {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        }
    } catch (const nv::store::Error& e) {
        SetLastError(nv::store::last_error(e));
    }
    if (nv::trace::enabled()) nv::trace::record("SendMessageW", msg_args(hWnd, Msg, wParam, lParam), std::to_string(r));
    return r;
}

}  // extern "C"
