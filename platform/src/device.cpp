// Handles and device I/O: CreateFileW opens a stream driver by its device name, DeviceIoControl
// passes a request to the open instance, CloseHandle closes devices (and, through their own
// services, the other handle kinds).
#include "boundary.h"
#include "faults.h"
#include "handles.h"
#include "norvane/platform.h"
#include "services.h"
#include "store.h"
#include "text.h"
#include "trace.h"

namespace {

using nv::handles::Kind;

struct Device : nv::handles::Object {
    Device(std::string name, std::unique_ptr<nv::services::StreamDriver::Instance> inst)
        : Object(Kind::Device, std::move(name)), instance(std::move(inst)) {}
    std::unique_ptr<nv::services::StreamDriver::Instance> instance;
};

bool unit_ready() {
    try {
        nv::store::Db::get();
        return true;
    } catch (const nv::store::Error& e) {
        SetLastError(nv::store::last_error(e));
        return false;
    }
}

HANDLE open_device(LPCWSTR name, DWORD access, DWORD share, DWORD disposition) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (!unit_ready()) return INVALID_HANDLE_VALUE;
    auto wname = nv::text::wz(name);
    auto driver = nv::services::find_stream_driver(wname);
    if (!driver || disposition != OPEN_EXISTING) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (auto err = nv::faults::strike("driver", [&] { return nv::text::to8(wname); }, ERROR_FILE_NOT_FOUND)) {
        SetLastError(*err);
        return INVALID_HANDLE_VALUE;
    }
    auto inst = driver->open(access, share);
    if (!inst) return INVALID_HANDLE_VALUE;
    auto h = nv::handles::insert(
        std::make_shared<Device>(nv::text::to8(driver->name()), std::move(inst)));
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<HANDLE>(h);
}

}  // namespace

extern "C" {

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
    return nv::boundary::call(
        {}, [&] { return open_device(lpFileName, dwDesiredAccess, dwShareMode, dwCreationDisposition); },
        nv::boundary::fail_with(INVALID_HANDLE_VALUE), [&](HANDLE h) {
            nv::trace::Result result;
            if (h == INVALID_HANDLE_VALUE) result.text("INVALID_HANDLE_VALUE");
            else result.ptr(h);
            nv::trace::record("CreateFileW",
                              nv::trace::Args()
                                  .quote(lpFileName)
                                  .hex32(dwDesiredAccess)
                                  .num(dwShareMode)
                                  .ptr(lpSecurityAttributes)
                                  .num(dwCreationDisposition)
                                  .num(dwFlagsAndAttributes)
                                  .ptr(hTemplateFile),
                              result);
        });
}

BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer,
                     DWORD nInBufferSize, LPVOID lpOutBuffer, DWORD nOutBufferSize,
                     LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped) {
    // The driver always reports how much it wrote, so that the trace records only those bytes,
    // also when the caller does not ask.
    DWORD written = 0;
    // A request that throws (what the unit's profile holds cannot be used for it, a field of
    // the wrong type) fails with ERROR_INVALID_DATA: nothing is thrown through the call.
    return nv::boundary::call(
        {},
        [&]() -> BOOL {
            auto dev = nv::handles::get_as<Device>(reinterpret_cast<uintptr_t>(hDevice), Kind::Device);
            if (!dev) {
                SetLastError(ERROR_INVALID_HANDLE);
                return FALSE;
            }
            if (auto err = nv::faults::strike("ioctl", [&] { return nv::text::hex32(dwIoControlCode); })) {
                SetLastError(*err);
                return FALSE;
            }
            BOOL ok = dev->instance->io_control(dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer,
                                                nOutBufferSize, &written);
            if (ok) {
                if (lpBytesReturned) *lpBytesReturned = written;
                SetLastError(ERROR_SUCCESS);
            }
            return ok;
        },
        nv::boundary::fail_with(BOOL(FALSE)), [&](BOOL ok) {
            nv::trace::Args args;
            args.ptr(hDevice).hex32(dwIoControlCode).bytes(lpInBuffer, nInBufferSize).num(nInBufferSize);
            if (ok) args.written(lpOutBuffer, nOutBufferSize, &written);
            else args.ptr(lpOutBuffer);
            args.num(nOutBufferSize).ptr(lpBytesReturned).ptr(lpOverlapped);
            nv::trace::record("DeviceIoControl", args, nv::trace::Result().num(ok));
        });
}

BOOL CloseHandle(HANDLE hObject) {
    return nv::boundary::call(
        {},
        [&]() -> BOOL {
            auto v = reinterpret_cast<uintptr_t>(hObject);
            auto obj = nv::handles::peek(v);
            if (obj && (obj->kind == Kind::Device || obj->kind == Kind::Event)) {
                if (auto removed = nv::handles::remove(v, obj->kind)) {
                    removed->on_close();
                    return TRUE;
                }
            }
            // A close that succeeds leaves the last-error value alone: a call that failed a
            // request and then closed its driver still reports why the request failed.
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        },
        nv::boundary::fail_with(BOOL(FALSE)),
        [&](BOOL ok) { nv::trace::record("CloseHandle", nv::trace::Args().ptr(hObject), nv::trace::Result().num(ok)); });
}

}  // extern "C"
