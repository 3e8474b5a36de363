// The loader: LoadLibraryW finds a module by its unit file name — first in the folders of
// NORVANE_LIBRARY_PATH, then in the running program's own folder, then in \windows of the unit
// — maps it, and calls its entry routine. Modules are counted: the same file loaded twice is
// one module, unmapped when the last reference is freed. GetProcAddressW finds only the
// module's own exports, never a name it merely links against.
#include <dlfcn.h>
#include <link.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include <map>
#include <mutex>
#include <vector>

#include "faults.h"
#include "handles.h"
#include "modules.h"
#include "norvane/platform.h"
#include "services.h"
#include "text.h"
#include "trace.h"
#include "unitfs.h"

namespace {

using nv::handles::Kind;

struct Module : nv::handles::Object {
    Module(std::string n) : Object(Kind::Module, std::move(n)) {}
    void* dl = nullptr;
    std::string path;      // identity of the file (device and inode)
    std::string mapped;    // the object's name in the dynamic linker's list
    int refs = 0;
    NV_DLL_ENTRY entry = nullptr;
    const nv::services::BuiltinModule* builtin = nullptr;
};

std::recursive_mutex g_mutex;
std::map<std::string, uintptr_t> g_by_path;     // file identity -> handle
std::map<std::string, NV_DLL_ENTRY> g_entries;  // object name in the linker's list -> entry

const std::string& program_dir() {
    static const std::string dir = [] {
        char buf[PATH_MAX];
        ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
        if (n <= 0) return std::string(".");
        std::string p(buf, static_cast<size_t>(n));
        auto slash = p.rfind('/');
        return slash == std::string::npos ? std::string(".") : p.substr(0, slash);
    }();
    return dir;
}

// A file in a host folder: the name as written first (one stat), else a match without regard
// to case.
std::optional<std::string> find_module_in(const std::string& dir, const std::string& name) {
    std::string exact = dir + "/" + name;
    struct stat st {};
    if (::stat(exact.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return exact;
    return nv::unitfs::find_in(dir, name);
}

std::vector<std::string> search_dirs() {
    std::vector<std::string> dirs;
    if (const char* extra = std::getenv("NORVANE_LIBRARY_PATH")) {
        std::string s = extra;
        size_t start = 0;
        while (start <= s.size()) {
            size_t end = s.find(':', start);
            if (end == std::string::npos) end = s.size();
            if (end > start) dirs.push_back(s.substr(start, end - start));
            start = end + 1;
        }
    }
    dirs.push_back(program_dir());
    return dirs;
}

}  // namespace

namespace {
// Only a regular file can be a module: a FIFO, a device or a folder of a module's name is
// passed over, so that nothing opens it (opening a FIFO for reading waits for a writer).
std::optional<std::string> regular(std::optional<std::string> path) {
    struct stat st {};
    if (path && ::stat(path->c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
    return std::nullopt;
}
}  // namespace

std::string nv::modules::locate(std::u16string_view name) {
    bool hasPath = name.find(u'\\') != std::u16string_view::npos;
    if (hasPath) {
        auto p = regular(nv::unitfs::find(name));
        return p ? *p : std::string();
    }
    std::string n = nv::text::to8(name);
    if (n.find('/') != std::string::npos) return {};
    for (auto& d : search_dirs())
        if (auto p = regular(find_module_in(d, n))) return *p;
    try {
        if (auto p = regular(nv::unitfs::find(u"windows\\" + std::u16string(name)))) return *p;
    } catch (...) {
    }
    return {};
}

namespace {

// The module loaded under key, while its handle still holds it. When the handle table has
// been dropped since (platform_reset), the entry is stale, and the handle may even belong to
// another object now: it is forgotten, and the module is loaded afresh.
std::shared_ptr<Module> loaded(const std::string& key) {
    auto it = g_by_path.find(key);
    if (it == g_by_path.end()) return nullptr;
    auto m = nv::handles::get_as<Module>(it->second, Kind::Module);
    if (m && m->path == key) return m;
    g_by_path.erase(it);
    return nullptr;
}

HMODULE load(LPCWSTR lpLibFileName) {
    if (!lpLibFileName || !*lpLibFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto name = nv::text::wz(lpLibFileName);
    if (auto err = nv::faults::strike("module", nv::text::to8(name), ERROR_MOD_NOT_FOUND)) {
        SetLastError(*err);
        return nullptr;
    }
    std::lock_guard lock(g_mutex);
    // The terminal's own modules answer first, as the platform's libraries would.
    if (auto* builtin = nv::services::find_builtin_module(name)) {
        std::string key = "builtin:" + nv::text::fold(nv::text::to8(builtin->name));
        if (auto m = loaded(key)) {
            ++m->refs;
            SetLastError(ERROR_SUCCESS);
            return reinterpret_cast<HMODULE>(g_by_path[key]);
        }
        auto m = std::make_shared<Module>(nv::text::to8(builtin->name));
        m->path = key;
        m->refs = 1;
        m->builtin = builtin;
        uintptr_t h = nv::handles::insert(m);
        g_by_path[key] = h;
        SetLastError(ERROR_SUCCESS);
        return reinterpret_cast<HMODULE>(h);
    }
    std::string file = nv::modules::locate(name);
    if (file.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // The same file reached by another name is the same module.
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    std::string path = "file:" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    if (auto m = loaded(path)) {
        ++m->refs;
        SetLastError(ERROR_SUCCESS);
        return reinterpret_cast<HMODULE>(g_by_path[path]);
    }
    void* dl = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!dl) {
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    auto m = std::make_shared<Module>(nv::text::to8(name));
    m->dl = dl;
    m->path = path;
    m->refs = 1;
    link_map* lm = nullptr;
    if (::dlinfo(dl, RTLD_DI_LINKMAP, &lm) == 0 && lm && lm->l_name) m->mapped = lm->l_name;
    if (auto it = g_entries.find(m->mapped); it != g_entries.end()) m->entry = it->second;
    uintptr_t h = nv::handles::insert(m);
    g_by_path[path] = h;
    if (m->entry && !m->entry(reinterpret_cast<HINSTANCE>(h), DLL_PROCESS_ATTACH, nullptr)) {
        // A module that refuses to attach is unloaded again, as the platform does.
        m->entry(reinterpret_cast<HINSTANCE>(h), DLL_PROCESS_DETACH, nullptr);
        nv::handles::remove(h, Kind::Module);
        g_by_path.erase(path);
        ::dlclose(dl);
        SetLastError(ERROR_DLL_INIT_FAILED);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<HMODULE>(h);
}

FARPROC lookup(HMODULE hModule, LPCWSTR lpProcName) {
    auto m = nv::handles::get_as<Module>(reinterpret_cast<uintptr_t>(hModule), Kind::Module);
    if (!m) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (reinterpret_cast<uintptr_t>(lpProcName) <= 0xFFFF) {
        SetLastError(ERROR_PROC_NOT_FOUND);  // exports are looked up by name only
        return nullptr;
    }
    std::string name = nv::text::to8(nv::text::wz(lpProcName));
    if (auto err = nv::faults::strike("export", m->name + "!" + name, ERROR_PROC_NOT_FOUND)) {
        SetLastError(*err);
        return nullptr;
    }
    if (m->builtin) {
        auto it = m->builtin->exports.find(name);
        if (it == m->builtin->exports.end()) {
            SetLastError(ERROR_PROC_NOT_FOUND);
            return nullptr;
        }
        SetLastError(ERROR_SUCCESS);
        return it->second;
    }
    void* sym = ::dlsym(m->dl, name.c_str());
    Dl_info info{};
    // dlsym also finds what the module links against; only the module's own names count.
    if (!sym || !::dladdr(sym, &info) || !info.dli_fname || m->mapped != info.dli_fname) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<FARPROC>(sym);
}

BOOL release(HMODULE hLibModule) {
    std::lock_guard lock(g_mutex);
    uintptr_t h = reinterpret_cast<uintptr_t>(hLibModule);
    auto m = nv::handles::get_as<Module>(h, Kind::Module);
    if (!m) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (--m->refs == 0) {
        if (m->entry) m->entry(reinterpret_cast<HINSTANCE>(h), DLL_PROCESS_DETACH, nullptr);
        nv::handles::remove(h, Kind::Module);
        g_by_path.erase(m->path);
        if (m->dl) ::dlclose(m->dl);
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

}  // namespace

extern "C" {

void NvRegisterDllEntry(NV_DLL_ENTRY entry) {
    Dl_info info{};
    if (!entry || !::dladdr(reinterpret_cast<void*>(entry), &info) || !info.dli_fname) return;
    std::lock_guard lock(g_mutex);
    g_entries[info.dli_fname] = entry;
}

HMODULE LoadLibraryW(LPCWSTR lpLibFileName) {
    HMODULE h = load(lpLibFileName);
    nv::trace::record("LoadLibraryW", nv::text::quote(nv::text::wz(lpLibFileName)),
                      nv::text::ptr(h));
    return h;
}

FARPROC GetProcAddressW(HMODULE hModule, LPCWSTR lpProcName) {
    FARPROC f = lookup(hModule, lpProcName);
    if (nv::trace::enabled())
        nv::trace::record("GetProcAddressW",
                          nv::text::ptr(hModule) + ", " +
                              (reinterpret_cast<uintptr_t>(lpProcName) <= 0xFFFF
                                   ? std::to_string(reinterpret_cast<uintptr_t>(lpProcName))
                                   : nv::text::quote(nv::text::wz(lpProcName))),
                          f ? "found" : "null");
    return f;
}

BOOL FreeLibrary(HMODULE hLibModule) {
    BOOL ok = release(hLibModule);
    nv::trace::record("FreeLibrary", nv::text::ptr(hLibModule), std::to_string(ok));
    return ok;
}

}  // extern "C"
