// The loader: LoadLibraryW finds a module by its unit file name — first in the folders of
// NORVANE_LIBRARY_PATH, then in the running program's own folder, then in the folder the
// platform library itself was loaded from and its subfolder norvane/ (where an installed tree
// keeps norvane.dll and NorvaneInstall.dll: beside the platform library, or in the private
// module folder of a system install, /usr/lib/<triplet>/norvane), then in \windows of the unit
// — maps it, and calls its entry routine. Modules are counted: the same file loaded twice is
// one module, unmapped when the last reference is freed. GetProcAddressW finds only the
// module's own exports, never a name it merely links against.
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <optional>

#include <map>
#include <mutex>
#include <vector>

#include "boundary.h"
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

// Where a loaded object's segments lie: an address inside belongs to that object. Found once per
// load, it answers what the dynamic linker's dladdr would, without its search of every object.
struct Range {
    uintptr_t lo = 0, hi = 0;
    bool known() const { return lo < hi; }
    bool has(const void* p) const {
        auto a = reinterpret_cast<uintptr_t>(p);
        return a >= lo && a < hi;
    }
};

Range range_of(const link_map* lm) {
    struct Ask {
        const link_map* lm;
        Range r;
    } ask{lm, {}};
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) -> int {
            auto* a = static_cast<Ask*>(data);
            if (info->dlpi_addr != a->lm->l_addr || !info->dlpi_name || std::strcmp(info->dlpi_name, a->lm->l_name) != 0)
                return 0;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const auto& ph = info->dlpi_phdr[i];
                if (ph.p_type != PT_LOAD) continue;
                uintptr_t lo = info->dlpi_addr + ph.p_vaddr, hi = lo + ph.p_memsz;
                if (!a->r.known() || lo < a->r.lo) a->r.lo = lo;
                if (hi > a->r.hi) a->r.hi = hi;
            }
            return 1;
        },
        &ask);
    return ask.r;
}

// Entry routines registered by modules being mapped by this thread's load, matched to their
// module once it is mapped.
thread_local std::vector<NV_DLL_ENTRY>* t_registering = nullptr;

struct Module : nv::handles::Object {
    Module(std::string n) : Object(Kind::Module, std::move(n)) {}
    Range range;           // its segments
    void* dl = nullptr;
    std::string path;      // identity of the file (device and inode)
    std::string mapped;    // the object's name in the dynamic linker's list
    std::pair<dev_t, ino_t> file{};  // the file it was mapped from
    int refs = 0;
    NV_DLL_ENTRY entry = nullptr;
    const nv::services::BuiltinModule* builtin = nullptr;
};

std::recursive_mutex g_mutex;
std::map<std::string, uintptr_t> g_by_path;     // file identity -> handle
std::map<std::string, NV_DLL_ENTRY> g_entries;  // object name in the linker's list -> entry

// Module files are opened once, checked through the open descriptor and mapped through it
// (/proc/self/fd/N): the file mapped is the file checked, and one swapped in after the check
// (a FIFO, which would block the open) is never opened. The dynamic linker knows the object by
// that name for as long as it stays mapped, so the descriptor is held open as long, one per
// file: its number stands for no other file meanwhile, and a module mapped again is asked for
// by the same name.
std::map<std::pair<dev_t, ino_t>, int> g_held;
// The descriptors of the files of the last modules unmapped, the newest last: a program loads
// and frees the same module over and over (each action of the technician's program does), and
// a file found under the same identity is the file held, so it is mapped again through the
// descriptor it was opened by. Held open, the file's identity names no other file meanwhile.
std::vector<std::pair<std::pair<dev_t, ino_t>, int>> g_spare;
constexpr size_t kSpareFiles = 4;

std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The descriptor already open on a module file of that identity, taken from the spares when it
// is one of them; -1 when there is none.
int held_file(const std::pair<dev_t, ino_t>& file) {
    if (auto it = g_held.find(file); it != g_held.end()) return it->second;
    for (auto it = g_spare.begin(); it != g_spare.end(); ++it)
        if (it->first == file) {
            int fd = it->second;
            g_spare.erase(it);
            g_held[file] = fd;
            return fd;
        }
    return -1;
}

// After a module was unmapped: its file's descriptor becomes a spare once the linker no longer
// holds the object (an object may stay mapped for good, then the descriptor stays with it); the
// oldest spare past kSpareFiles is closed.
void release_file(const std::pair<dev_t, ino_t>& file) {
    auto it = g_held.find(file);
    if (it == g_held.end()) return;
    // The linker's list is looked through for the name, in memory: asking the linker to open the
    // name again (without loading) would open, read and check the file once more.
    struct Look {
        std::string name;
        bool found = false;
    } look{fd_path(it->second)};
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) -> int {
            auto* l = static_cast<Look*>(data);
            l->found = info->dlpi_name && l->name == info->dlpi_name;
            return l->found ? 1 : 0;
        },
        &look);
    if (look.found) return;
    g_spare.emplace_back(file, it->second);
    g_held.erase(it);
    if (g_spare.size() > kSpareFiles) {
        ::close(g_spare.front().second);
        g_spare.erase(g_spare.begin());
    }
}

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

// The folder of the platform library: an installed program lives in bin/ while the modules
// it loads lie in the library folder beside this one, whatever the prefix.
const std::string& platform_dir() {
    static const std::string dir = [] {
        Dl_info info{};
        if (!::dladdr(reinterpret_cast<void*>(&program_dir), &info) || !info.dli_fname) return program_dir();
        char buf[PATH_MAX];
        std::string p = ::realpath(info.dli_fname, buf) ? std::string(buf) : std::string(info.dli_fname);
        auto slash = p.rfind('/');
        return slash == std::string::npos ? program_dir() : p.substr(0, slash);
    }();
    return dir;
}

// A module file found: its path and what stat said of it, so that it is asked once.
struct Found {
    std::string path;
    struct stat st {};
};

// Only a regular file can be a module: a FIFO, a device or a folder of a module's name is
// passed over, so that nothing opens it (opening a FIFO for reading waits for a writer).
std::optional<Found> regular(std::optional<std::string> path) {
    Found f;
    if (!path || ::stat(path->c_str(), &f.st) != 0 || !S_ISREG(f.st.st_mode)) return std::nullopt;
    f.path = std::move(*path);
    return f;
}

// What a look for a name without regard to case found in a host folder, and the folder as it
// stood then. A folder that does not hold a module under the name asked for (the program's own
// folder, or the library folder of a system install: each holds a thousand entries and more) is
// otherwise read whole at every load and every version query. The answer stands while the
// folder's identity and its modification and change times stay as they were: adding, removing
// or renaming an entry moves them. A folder read within a moment of its last change is not
// remembered (a change in the same tick of the file system's clock would leave its times as
// they were); what was found is looked at again each time it is used.
struct FolderLook {
    struct stat folder {};
    std::optional<std::string> found;
};
std::mutex g_looks_mutex;
std::map<std::string, FolderLook> g_looks;  // folder + "/" + folded name -> the last look
constexpr size_t kMaxLooks = 256;           // names asked for are the callers'; past this all go
constexpr int64_t kSettledNs = 2'000'000'000;

bool same_folder(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

bool settled(const struct stat& folder) {
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    auto ns = [](const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
    return ns(now) - std::max(ns(folder.st_mtim), ns(folder.st_ctim)) > kSettledNs;
}

std::optional<std::string> find_without_case(const std::string& dir, const std::string& name) {
    struct stat folder {};
    if (::stat(dir.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) return std::nullopt;
    const std::string key = dir + "/" + nv::text::fold(name);
    {
        std::lock_guard lock(g_looks_mutex);
        if (auto it = g_looks.find(key); it != g_looks.end() && same_folder(it->second.folder, folder))
            return it->second.found;
    }
    auto found = nv::unitfs::find_in(dir, name);
    std::lock_guard lock(g_looks_mutex);
    if (!settled(folder)) {
        g_looks.erase(key);
    } else {
        if (g_looks.size() >= kMaxLooks) g_looks.clear();
        g_looks[key] = FolderLook{folder, found};
    }
    return found;
}

// A file in a host folder: the name as written first (one stat), else a match without regard
// to case.
std::optional<Found> find_module_in(const std::string& dir, const std::string& name) {
    Found f;
    f.path = dir + "/" + name;
    if (::stat(f.path.c_str(), &f.st) == 0 && S_ISREG(f.st.st_mode)) return f;
    return regular(find_without_case(dir, name));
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
    if (platform_dir() != program_dir()) dirs.push_back(platform_dir());
    dirs.push_back(platform_dir() + "/norvane");
    return dirs;
}

}  // namespace

namespace {
std::optional<Found> locate_file(std::u16string_view name) {
    bool hasPath = name.find(u'\\') != std::u16string_view::npos;
    if (hasPath) return regular(nv::unitfs::find(name));
    std::string n = nv::text::to8(name);
    if (n.find('/') != std::string::npos) return std::nullopt;
    for (auto& d : search_dirs())
        if (auto f = find_module_in(d, n)) return f;
    try {
        return regular(nv::unitfs::find(u"windows\\" + std::u16string(name)));
    } catch (...) {
    }
    return std::nullopt;
}
}  // namespace

std::string nv::modules::locate(std::u16string_view name) {
    auto f = locate_file(name);
    return f ? f->path : std::string();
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

// An entry routine of a module mapped otherwise (linked with the program): found by address.
void remember_entry(NV_DLL_ENTRY entry) {
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<void*>(entry), &info) || !info.dli_fname) return;
    std::lock_guard lock(g_mutex);
    g_entries[info.dli_fname] = entry;
}

HMODULE load(LPCWSTR lpLibFileName) {
    if (!lpLibFileName || !*lpLibFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto name = nv::text::wz(lpLibFileName);
    if (auto err = nv::faults::strike("module", [&] { return nv::text::to8(name); }, ERROR_MOD_NOT_FOUND)) {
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
    auto found = locate_file(name);
    if (!found) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // The file the search found, when a descriptor is open on it already (its module is mapped,
    // or was until lately): that descriptor names the very file found.
    std::pair<dev_t, ino_t> id{found->st.st_dev, found->st.st_ino};
    int fd = held_file(id);
    if (fd < 0) {
        // Opened without waiting and checked through the descriptor: what the search found may
        // have been replaced since.
        fd = ::open(found->path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            if (fd >= 0) ::close(fd);
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        id = {st.st_dev, st.st_ino};
        if (int open = held_file(id); open >= 0) {
            ::close(fd);
            fd = open;
        } else {
            g_held[id] = fd;
        }
    }
    // The same file reached by another name is the same module.
    std::string path = "file:" + std::to_string(id.first) + ":" + std::to_string(id.second);
    if (auto m = loaded(path)) {
        ++m->refs;
        SetLastError(ERROR_SUCCESS);
        return reinterpret_cast<HMODULE>(g_by_path[path]);
    }
    std::vector<NV_DLL_ENTRY> registered;
    t_registering = &registered;
    void* dl = ::dlopen(fd_path(fd).c_str(), RTLD_NOW | RTLD_LOCAL);
    t_registering = nullptr;
    if (!dl) {
        release_file(id);
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    auto m = std::make_shared<Module>(nv::text::to8(name));
    m->dl = dl;
    m->path = path;
    m->file = id;
    m->refs = 1;
    link_map* lm = nullptr;
    if (::dlinfo(dl, RTLD_DI_LINKMAP, &lm) == 0 && lm && lm->l_name) {
        m->mapped = lm->l_name;
        m->range = range_of(lm);
    }
    for (auto entry : registered) {
        if (m->range.has(reinterpret_cast<void*>(entry)))
            g_entries[m->mapped] = entry;
        else
            remember_entry(entry);  // a module it depends on
    }
    if (auto it = g_entries.find(m->mapped); it != g_entries.end()) m->entry = it->second;
    uintptr_t h = nv::handles::insert(m);
    g_by_path[path] = h;
    if (m->entry && !m->entry(reinterpret_cast<HINSTANCE>(h), DLL_PROCESS_ATTACH, nullptr)) {
        // A module that refuses to attach is unloaded again, as the platform does.
        m->entry(reinterpret_cast<HINSTANCE>(h), DLL_PROCESS_DETACH, nullptr);
        nv::handles::remove(h, Kind::Module);
        g_by_path.erase(path);
        ::dlclose(dl);
        release_file(id);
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
    if (auto err = nv::faults::strike("export", [&] { return m->name + "!" + name; }, ERROR_PROC_NOT_FOUND)) {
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
    // dlsym also finds what the module links against; only the module's own names count.
    auto own = [&] {
        if (m->range.known()) return m->range.has(sym);
        Dl_info info{};
        return ::dladdr(sym, &info) && info.dli_fname && m->mapped == info.dli_fname;
    };
    if (!sym || !own()) {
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
        if (m->dl) {
            ::dlclose(m->dl);
            release_file(m->file);
        }
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

}  // namespace

extern "C" {

void NvRegisterDllEntry(NV_DLL_ENTRY entry) {
    nv::boundary::call(
        {},
        [&] {
            if (!entry) return 0;
            // A module mapped by LoadLibraryW on this thread: matched to it once it is mapped.
            if (t_registering) {
                t_registering->push_back(entry);
                return 0;
            }
            remember_entry(entry);
            return 0;
        },
        [](DWORD) noexcept { return 0; }, [](int) {});
}

HMODULE LoadLibraryW(LPCWSTR lpLibFileName) {
    return nv::boundary::call(
        {}, [&] { return load(lpLibFileName); }, nv::boundary::fail_with(HMODULE(nullptr)), [&](HMODULE h) {
            nv::trace::record("LoadLibraryW", nv::trace::Args().quote(lpLibFileName), nv::trace::Result().ptr(h));
        });
}

FARPROC GetProcAddressW(HMODULE hModule, LPCWSTR lpProcName) {
    return nv::boundary::call(
        {}, [&] { return lookup(hModule, lpProcName); }, nv::boundary::fail_with(FARPROC(nullptr)),
        [&](FARPROC f) {
        nv::trace::Args args;
        args.ptr(hModule);
        if (reinterpret_cast<uintptr_t>(lpProcName) <= 0xFFFF) args.num(reinterpret_cast<uintptr_t>(lpProcName));
        else args.quote(lpProcName);
        nv::trace::record("GetProcAddressW", args, nv::trace::Result().text(f ? "found" : "null"));
        });
}

BOOL FreeLibrary(HMODULE hLibModule) {
    return nv::boundary::call(
        {}, [&] { return release(hLibModule); }, nv::boundary::fail_with(BOOL(FALSE)),
        [&](BOOL ok) {
            nv::trace::record("FreeLibrary", nv::trace::Args().ptr(hLibModule), nv::trace::Result().num(ok));
        });
}

}  // extern "C"
