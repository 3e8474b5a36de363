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
            nv::trace::Args args;
            args.hex32(dwIoControlCode).bytes(lpInBuf, nInBufSize).num(nInBufSize);
            if (ok) args.written(lpOutBuf, nOutBufSize, &written);
            else args.ptr(lpOutBuf);
            args.num(nOutBufSize);
            if (lpBytesReturned && ok) args.num(*lpBytesReturned);
            else args.ptr(lpBytesReturned);
            nv::trace::record("KernelIoControl", args, nv::trace::Result().num(ok));
        });
}

namespace {
// Held per thread, so one thread's switch does not open memory to another.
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
        [&](BOOL previous) {
            nv::trace::record("SetKMode", nv::trace::Args().num(fMode), nv::trace::Result().num(previous));
        });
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
            nv::trace::Args args;
            args.hex32(dwAddress);
            if (ok) args.bytes(lpBuffer, nSize);
            else args.ptr(lpBuffer);
            args.num(nSize);
            nv::trace::record("NvReadKernelMemory", args, nv::trace::Result().num(ok));
        });
}
