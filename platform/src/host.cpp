// The host side: where the unit lives, creating it, and the hooks tests use to switch units.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "events_store.h"
#include "handles.h"
#include "norvane/host.h"
#include "norvane/unit_watch.h"
#include "services.h"
#include "store.h"
#include "trace.h"
#include "unit_swap.h"

namespace nv {

namespace {

// Folders made for a unit, and the unit's own files: readable by their owner only, unless the
// unit is made to be shared with other users (who may then read it, never write it).
constexpr mode_t kPrivateDir = 0700, kPrivateFile = 0600;
constexpr mode_t kSharedDir = 0755, kSharedFile = 0644;

void make_dirs(const std::string& path, mode_t mode) {
    std::string cur;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        cur = path.substr(0, pos);
        if (cur.empty()) continue;
        if (::mkdir(cur.c_str(), mode) != 0 && errno != EEXIST)
            throw std::runtime_error("cannot create " + cur + ": " + std::strerror(errno));
    }
}

std::string read_profile(const std::string& profile) {
    for (auto& [name, json] : services::terminal().shipped_profiles())
        if (name == profile) return json;
    std::ifstream in(profile, std::ios::binary);
    if (!in) {
        std::string names;
        for (auto& [name, json] : services::terminal().shipped_profiles()) names += " " + name;
        throw std::runtime_error("no profile named '" + profile + "' (shipped:" + names +
                                 "; or give a path to a profile file)");
    }
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

std::vector<std::string> shipped_profiles() {
    std::vector<std::string> out;
    for (auto& [name, json] : services::terminal().shipped_profiles()) out.push_back(name);
    return out;
}

void terminal_init(const std::string& dir, const std::string& profile, bool replace, bool shared) {
    const mode_t dirMode = shared ? kSharedDir : kPrivateDir;
    const mode_t fileMode = shared ? kSharedFile : kPrivateFile;
    // The unit's folder and its entries are never links: a link would make init (and every
    // later write) reach outside the unit.
    const std::string db = std::string("/") + store::kStoreFile, fs = std::string("/") + store::kFileSystem;
    for (const std::string& entry : {std::string(), db, db + "-wal", db + "-shm", fs, fs + "/windows"}) {
        struct stat st {};
        std::string path = dir + entry;
        while (!path.empty() && path.size() > 1 && path.back() == '/') path.pop_back();
        if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            throw std::runtime_error(path + " is a symbolic link; a unit's folder and its entries "
                                     "must not be links (remove it, or choose another folder)");
    }
    std::string json = read_profile(profile);
    bool shipped = false;
    for (auto& [name, text] : services::terminal().shipped_profiles()) shipped |= name == profile;
    // A profile file is checked before anything of the unit is touched.
    if (!shipped) services::terminal().check_profile(json, profile);
    // What an init stopped part-way left here is finished or cleared first; a unit that an
    // earlier init left unfinished is replaced without being asked to.
    if (store::Db::exists(dir) || std::filesystem::is_directory(dir)) store::settle_inits(dir);
    if (store::Db::exists(dir) && !replace && store::Db::complete(dir))
        throw std::runtime_error("a unit already exists at " + dir);
    make_dirs(dir, dirMode);
    // The unit's folder says who may reach the unit: made anew, or one that a user made
    // beforehand, it gets the mode asked for (the process's umask plays no part).
    if (::chmod(dir.c_str(), dirMode) != 0 && errno != EPERM)
        throw std::runtime_error("cannot set the permissions of " + dir + ": " + std::strerror(errno));
    // The new unit is made beside the old one, in a folder of its own inside the unit's folder,
    // and takes the old one's place only when it is complete: a profile that is refused, or an
    // init that is killed, leaves the old unit as it was.
    // The staging folder is held by this process while it lives: a process that finds it
    // unheld knows this init was stopped, and settles it (store::settle_inits).
    int held = -1;
    std::string staging = store::make_staging(dir, held, dirMode);
    auto discard = [&] {
        std::error_code ec;
        std::filesystem::remove_all(staging, ec);
        if (held >= 0) ::close(held);
        held = -1;
    };
    try {
        make_dirs(staging + fs + "/windows", dirMode);
        for (const std::string& d : {fs, fs + "/windows"}) ::chmod((staging + d).c_str(), dirMode);
        {
            // The store file is made with its mode before the store opens it (an empty file is an
            // empty database): its log and shared memory take the same mode, and nothing of
            // the unit is ever readable by others in between.
            std::string path = store::store_path(staging);
            int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, fileMode);
            if (fd < 0) throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
            ::fchmod(fd, fileMode);
            ::close(fd);
        }
        trace::release();  // the connection it replaces may be open
        events::release();
        store::Db::create(staging);
        services::terminal().seed(json);
        store::Db::get().mark_complete();
        // Closing the last connection moves everything into the database file, so the file
        // alone is the whole store.
        platform_reset();
    } catch (...) {
        platform_reset();
        discard();
        throw;
    }
    // The swap: the staging folder is marked complete, the old file system goes aside, the new
    // one in, the old store's log and shared memory are removed (they must never be read with
    // the new store), then the new store is renamed over the old one in one step. Stopped
    // anywhere after the mark, the next process that opens the unit finishes it; before the
    // mark, the old unit stands and the staging folder is cleared. Processes that still hold
    // the old store notice at their next transaction and refuse it.
    try {
        store::swap_in(dir, staging);
    } catch (...) {
        if (held >= 0) ::close(held);
        throw;
    }
    ::close(held);
    // The new unit's log is started here, so that the first process that writes to it makes no
    // sync for it; a unit whose log could not be started now has it started by that process.
    try {
        store::Db::get().start_log();
    } catch (const std::exception&) {
    }
}

void unit_open() { store::Db::get(); }

std::optional<UnitFile> unit_file() {
    struct stat st {};
    if (::stat(store::store_path(terminal_dir()).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return UnitFile{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

std::optional<UnitMark> unit_mark() {
    try {
        auto& db = store::Db::get();
        std::lock_guard lock(db.mutex);
        UnitMark mark;
        mark.version = db.data_version();
        if (auto stamp = db.commit_stamp()) {
            mark.change = stamp->change;
            mark.frame = stamp->frame;
            mark.salt = stamp->salt;
        }
        mark.trace = trace_mark();
        return mark;
    } catch (const std::exception&) {
        return std::nullopt;  // no unit to read yet (or not one that can be opened)
    }
}

uint32_t storage_error(const std::exception& e) {
    auto* se = dynamic_cast<const store::Error*>(&e);
    return se ? store::last_error(*se) : 0;
}

void platform_reset() {
    trace::release();
    handles::clear();
    events::release();
    store::Db::reset();
}

std::string unit_status_json() { return services::terminal().status_json(); }
std::string unit_status_text() { return services::terminal().status_text(); }

void unit_change(const std::function<void()>& f) { store::write([&] { f(); }); }

void unit_view(const std::function<void()>& f) {
    if (store::Db::get().read_only()) {
        f();
        return;
    }
    store::read([&] { f(); });
}

void set_power_source(const std::string& source) {
    if (source != "ac" && source != "battery")
        throw std::invalid_argument("power source '" + source + "': give ac or battery");
    services::terminal().set_power_source(source);
}

void unit_restart(const std::string& cause) { services::terminal().restart(cause); }

}  // namespace nv
