// KernelIoControl: the kernel passes the code to the OEM layer.
#include <exception>

#include "faults.h"
#include "norvane/platform.h"
#include "services.h"
#include "store.h"
#include "text.h"
#include "trace.h"

extern "C" BOOL KernelIoControl(DWORD dwIoControlCode, LPVOID lpInBuf, DWORD nInBufSize,
                                LPVOID lpOutBuf, DWORD nOutBufSize, LPDWORD lpBytesReturned) {
    BOOL ok = FALSE;
    // The OEM layer always reports how much it wrote, so that the trace records only those
    // bytes, also when the caller does not ask.
    DWORD written = 0;
    try {
        nv::store::Db::get();
        auto oem = nv::services::oem_layer();
        if (!oem) {
            SetLastError(ERROR_NOT_SUPPORTED);
        } else if (auto err = nv::faults::strike("oem", nv::text::hex32(dwIoControlCode))) {
            SetLastError(*err);
        } else {
            ok = oem->io_control(dwIoControlCode, lpInBuf, nInBufSize, lpOutBuf, nOutBufSize,
                                 &written);
            if (ok) {
                if (lpBytesReturned) *lpBytesReturned = written;
                SetLastError(ERROR_SUCCESS);
            }
        }
    } catch (const nv::store::Error& e) {
        SetLastError(nv::store::last_error(e));
        ok = FALSE;
    } catch (const std::exception&) {
        // What the unit's profile holds cannot be used for this request (a field of the
        // wrong type): the request fails, nothing is thrown through the call.
        SetLastError(ERROR_INVALID_DATA);
        ok = FALSE;
    }
    if (nv::trace::enabled())
        nv::trace::record("KernelIoControl",
                          nv::text::hex32(dwIoControlCode) + ", " +
                              nv::text::bytes(lpInBuf, nInBufSize) + ", " +
                              std::to_string(nInBufSize) + ", " +
                              (ok ? nv::text::written(lpOutBuf, nOutBufSize, &written)
                                  : nv::text::ptr(lpOutBuf)) +
                              ", " + std::to_string(nOutBufSize) + ", " +
                              (lpBytesReturned && ok ? std::to_string(*lpBytesReturned)
                                                     : nv::text::ptr(lpBytesReturned)),
                          std::to_string(ok));
    return ok;
}

namespace {
thread_local BOOL t_kernel_mode = FALSE;
}

extern "C" BOOL SetKMode(BOOL fMode) {
    BOOL previous = t_kernel_mode;
    t_kernel_mode = fMode ? TRUE : FALSE;
    nv::trace::record("SetKMode", std::to_string(fMode), std::to_string(previous));
    return previous;
}

extern "C" BOOL NvReadKernelMemory(DWORD dwAddress, LPVOID lpBuffer, DWORD nSize) {
    BOOL ok = FALSE;
    try {
        nv::store::Db::get();
        auto oem = nv::services::oem_layer();
        if (!t_kernel_mode) {
            SetLastError(ERROR_ACCESS_DENIED);
        } else if (!lpBuffer || !oem || !oem->read_memory(dwAddress, lpBuffer, nSize)) {
            SetLastError(ERROR_INVALID_ADDRESS);
        } else {
            ok = TRUE;
            SetLastError(ERROR_SUCCESS);
        }
    } catch (const nv::store::Error& e) {
        SetLastError(nv::store::last_error(e));
    }
    if (nv::trace::enabled())
        nv::trace::record("NvReadKernelMemory",
                          nv::text::hex32(dwAddress) + ", " +
                              (ok ? nv::text::bytes(lpBuffer, nSize) : nv::text::ptr(lpBuffer)) + ", " +
                              std::to_string(nSize),
                          std::to_string(ok));
    return ok;
}
