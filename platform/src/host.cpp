// The host side: where the unit lives, creating it, and the hooks tests use to switch units.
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

#include "handles.h"
#include "norvane/host.h"
#include "services.h"
#include "store.h"
#include "trace.h"

namespace nv {

namespace {

void make_dirs(const std::string& path) {
    std::string cur;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        cur = path.substr(0, pos);
        if (cur.empty()) continue;
        if (::mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST)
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

void terminal_init(const std::string& dir, const std::string& profile, bool replace) {
    // The unit's folder and its entries are never links: a link would make init (and every
    // later write) reach outside the unit.
    for (const char* entry : {"", "/terminal.db", "/terminal.db-wal", "/terminal.db-shm", "/fs", "/fs/windows"}) {
        struct stat st {};
        std::string path = dir + entry;
        while (!path.empty() && path.size() > 1 && path.back() == '/') path.pop_back();
        if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            throw std::runtime_error(path + " is a symbolic link; a unit's folder and its entries "
                                     "must not be links (remove it, or choose another folder)");
    }
    std::string json = read_profile(profile);
    if (store::Db::exists(dir)) {
        if (!replace) throw std::runtime_error("a unit already exists at " + dir);
        platform_reset();
        for (const char* f : {"/terminal.db", "/terminal.db-wal", "/terminal.db-shm"})
            std::remove((dir + f).c_str());
        // The unit's file system goes with the rest of the unit.
        std::error_code ec;
        std::filesystem::remove_all(dir + "/fs", ec);
        if (ec) throw std::runtime_error("cannot remove " + dir + "/fs: " + ec.message());
    }
    make_dirs(dir);
    make_dirs(dir + "/fs/windows");
    {
        auto quiet = trace::quiesce();  // the connection it replaces may be open
        store::Db::create(dir);
    }
    services::terminal().seed(json);
}

void platform_reset() {
    // The records made so far belong to this unit, and the trace's background writer must not
    // be inside the store while the connection goes.
    auto quiet = trace::quiesce();
    handles::clear();
    store::Db::reset();
}

std::string unit_status_json() { return services::terminal().status_json(); }

}  // namespace nv
