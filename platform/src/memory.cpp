// LocalAlloc and LocalFree: fixed blocks whose handle is their address. Each block is also
// entered in the handle table (kind "alloc", named by its size) until it is released, so that
// tests see a block that a call forgot to free as plainly as a handle left open.
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "boundary.h"
#include "faults.h"
#include "handles.h"
#include "norvane/platform.h"
#include "text.h"
#include "trace.h"

namespace {

using nv::handles::Kind;

struct Block {
    uintptr_t handle;                           // its entry in the handle table
    std::shared_ptr<nv::handles::Object> entry;  // the entry itself, to know it is still ours
};

std::mutex g_mutex;
std::map<void*, Block> g_blocks;  // the memory is owned here, not by the handle table

HLOCAL allocate(UINT flags, size_t bytes) {
    if (flags & ~static_cast<UINT>(LMEM_ZEROINIT)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (auto err = nv::faults::strike("alloc", std::to_string(bytes), ERROR_NOT_ENOUGH_MEMORY)) {
        SetLastError(*err);
        return nullptr;
    }
    void* p = std::malloc(bytes ? bytes : 1);
    if (!p) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (flags & LMEM_ZEROINIT) std::memset(p, 0, bytes);
    auto entry = std::make_shared<nv::handles::Object>(Kind::Alloc, std::to_string(bytes) + " bytes");
    uintptr_t h = nv::handles::insert(entry);
    std::lock_guard lock(g_mutex);
    g_blocks[p] = {h, std::move(entry)};
    SetLastError(ERROR_SUCCESS);
    return p;
}

HLOCAL release(HLOCAL mem) {
    if (!mem) return nullptr;
    Block b;
    {
        std::lock_guard lock(g_mutex);
        auto it = g_blocks.find(mem);
        if (it == g_blocks.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return mem;
        }
        b = std::move(it->second);
        g_blocks.erase(it);
    }
    // The table may have been dropped (platform_reset) and the handle given to another object
    // since: only this block's own entry is taken out.
    if (nv::handles::peek(b.handle) == b.entry) nv::handles::remove(b.handle, Kind::Alloc);
    std::free(mem);
    SetLastError(ERROR_SUCCESS);
    return nullptr;
}

}  // namespace

extern "C" {

// The memory calls' trace lines leave the last-error value as the call left it.

HLOCAL LocalAlloc(UINT uFlags, size_t uBytes) {
    return nv::boundary::call(
        {}, [&] { return allocate(uFlags, uBytes); }, nv::boundary::fail_with(HLOCAL(nullptr)), [&](HLOCAL p) {
            DWORD err = GetLastError();
            nv::trace::record("LocalAlloc", nv::trace::Args().hex32(uFlags).num(uBytes), nv::trace::Result().ptr(p));
            SetLastError(err);
        });
}

HLOCAL LocalFree(HLOCAL hMem) {
    // A block that cannot be freed is given back, as Win32's LocalFree does.
    return nv::boundary::call(
        {}, [&] { return release(hMem); }, nv::boundary::fail_with(hMem), [&](HLOCAL r) {
            DWORD err = GetLastError();
            nv::trace::record("LocalFree", nv::trace::Args().ptr(hMem), nv::trace::Result().ptr(r));
            SetLastError(err);
        });
}

}  // extern "C"
