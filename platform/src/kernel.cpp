// KernelIoControl: the kernel passes the code to the OEM layer.
#include "boundary.h"
#include "faults.h"
#include "norvane/platform.h"
#include "services.h"
#include "store.h"
#include "text.h"
#include "trace.h"

extern "C" BOOL KernelIoControl(DWORD dwIoControlCode, LPVOID lpInBuf, DWORD nInBufSize,
                                LPVOID lpOutBuf, DWORD nOutBufSize, LPDWORD lpBytesReturned) {
    // The OEM layer always reports how much it wrote, so that the trace records only those
    // bytes, also when the caller does not ask.
    DWORD written = 0;
    // A request that throws (what the unit's profile holds cannot be used for it, a field of
    // the wrong type) fails with ERROR_INVALID_DATA: nothing is thrown through the call.
    return nv::boundary::call(
        {},
        [&]() -> BOOL {
            nv::store::Db::get();
            auto oem = nv::services::oem_layer();
            if (!oem) {
                SetLastError(ERROR_NOT_SUPPORTED);
                return FALSE;
            }
            if (auto err = nv::faults::strike("oem", [&] { return nv::text::hex32(dwIoControlCode); })) {
                SetLastError(*err);
                return FALSE;
            }
            BOOL ok = oem->io_control(dwIoControlCode, lpInBuf, nInBufSize, lpOutBuf, nOutBufSize, &written);
            if (ok) {
                if (lpBytesReturned) *lpBytesReturned = written;
                SetLastError(ERROR_SUCCESS);
            }
            return ok;
        },
        nv::boundary::fail_with(BOOL(FALSE)), [&](BOOL ok) {
            nv::trace::record("KernelIoControl",
                              nv::text::hex32(dwIoControlCode) + ", " + nv::text::bytes(lpInBuf, nInBufSize) +
                                  ", " + std::to_string(nInBufSize) + ", " +
                                  (ok ? nv::text::written(lpOutBuf, nOutBufSize, &written)
                                      : nv::text::ptr(lpOutBuf)) +
                                  ", " + std::to_string(nOutBufSize) + ", " +
                                  (lpBytesReturned && ok ? std::to_string(*lpBytesReturned)
                                                         : nv::text::ptr(lpBytesReturned)),
                              std::to_string(ok));
        });
}

namespace {
thread_local BOOL t_kernel_mode = FALSE;
}

extern "C" BOOL SetKMode(BOOL fMode) {
    return nv::boundary::call(
        {},
        [&]() -> BOOL {
            BOOL previous = t_kernel_mode;
            t_kernel_mode = fMode ? TRUE : FALSE;
            return previous;
        },
        nv::boundary::fail_with(BOOL(FALSE)),
        [&](BOOL previous) { nv::trace::record("SetKMode", std::to_string(fMode), std::to_string(previous)); });
}

extern "C" BOOL NvReadKernelMemory(DWORD dwAddress, LPVOID lpBuffer, DWORD nSize) {
    return nv::boundary::call(
        {},
        [&]() -> BOOL {
            nv::store::Db::get();
            auto oem = nv::services::oem_layer();
            if (!t_kernel_mode) {
                SetLastError(ERROR_ACCESS_DENIED);
                return FALSE;
            }
            if (!lpBuffer || !oem || !oem->read_memory(dwAddress, lpBuffer, nSize)) {
                SetLastError(ERROR_INVALID_ADDRESS);
                return FALSE;
            }
            SetLastError(ERROR_SUCCESS);
            return TRUE;
        },
        nv::boundary::fail_with(BOOL(FALSE)), [&](BOOL ok) {
            nv::trace::record("NvReadKernelMemory",
                              nv::text::hex32(dwAddress) + ", " +
                                  (ok ? nv::text::bytes(lpBuffer, nSize) : nv::text::ptr(lpBuffer)) + ", " +
                                  std::to_string(nSize),
                              std::to_string(ok));
        });
}
