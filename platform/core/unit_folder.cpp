// The unit's folder, as the host calls name it: where this process finds its unit, and whether
// one is there.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "norvane/host.h"
#include "store.h"
#include "unit_swap.h"

namespace nv {

std::string terminal_dir() {
    // Made absolute at once: a process that changes its working folder later, or a program
    // started from another folder with the same setting, still finds the same unit.
    auto absolute = [](const std::string& p) {
        std::error_code ec;
        auto a = std::filesystem::absolute(p, ec);
        return ec ? p : a.lexically_normal().string();
    };
    if (const char* d = std::getenv("NORVANE_TERMINAL"); d && *d) return absolute(d);
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x)
        return absolute(std::string(x) + "/norvane/terminal");
    std::string home;
    if (const char* h = std::getenv("HOME"); h && *h) {
        home = h;
    } else {
        // Without HOME the user's home folder comes from the account, never the working folder.
        struct passwd pw {};
        struct passwd* found = nullptr;
        char buf[4096];
        if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir)
            home = found->pw_dir;
    }
    if (home.empty()) home = "/";
    return absolute(home + "/.local/share/norvane/terminal");
}

bool terminal_exists(const std::string& dir) {
    // A unit whose init was stopped part-way exists once its swap is finished; a swap that
    // cannot be finished here is reported when the unit is opened.
    try {
        store::settle_inits(dir);
    } catch (const store::Error&) {
        return true;
    }
    return store::Db::exists(dir);
}

}  // namespace nv

namespace nv::store {

void take_store_mode(int fd, const std::string& dir) {
    struct stat st {};
    if (::stat(store_path(dir).c_str(), &st) != 0) return;
    ::fchmod(fd, st.st_mode & 0777);
    if (::geteuid() == 0) [[maybe_unused]] int ignored = ::fchown(fd, st.st_uid, st.st_gid);
}

}  // namespace nv::store
