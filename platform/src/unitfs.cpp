#include "unitfs.h"

#include <dirent.h>
#include <sys/stat.h>

#include <vector>

#include "norvane/host.h"
#include "text.h"

namespace nv::unitfs {

namespace {

bool split(std::u16string_view path, std::vector<std::string>& parts) {
    std::u16string cur;
    auto push = [&]() -> bool {
        if (cur.empty()) return true;
        std::string p = text::to8(cur);
        cur.clear();
        if (p == "." ) return true;
        if (p == "..") return false;
        if (p.find('/') != std::string::npos || p.find('\0') != std::string::npos) return false;
        parts.push_back(std::move(p));
        return true;
    };
    for (auto c : path) {
        if (c == u'\\') {
            if (!push()) return false;
        } else if (c == u'/' || c == 0 || c == u':') {
            return false;  // host separators, drive names and NULs are not unit paths
        } else {
            cur.push_back(c);
        }
    }
    return push();
}

bool is_link(const std::string& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

std::string root() { return terminal_dir() + "/fs"; }

bool allowed(std::u16string_view unitPath) {
    std::vector<std::string> parts;
    return split(unitPath, parts) && !parts.empty();
}

std::optional<std::string> find_in(const std::string& hostDir, std::string_view name) {
    std::string want = text::fold(name);
    DIR* d = ::opendir(hostDir.c_str());
    if (!d) return std::nullopt;
    std::optional<std::string> found;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        if (n == name) {
            found = hostDir + "/" + n;
            break;
        }
        if (!found && text::fold(n) == want) found = hostDir + "/" + n;
    }
    ::closedir(d);
    if (found && is_link(*found)) return std::nullopt;  // links could lead out of the unit
    return found;
}

std::optional<std::string> find(std::u16string_view unitPath) {
    std::vector<std::string> parts;
    if (!split(unitPath, parts)) return std::nullopt;
    std::string cur = root();
    for (auto& p : parts) {
        auto next = find_in(cur, p);
        if (!next) return std::nullopt;
        cur = *next;
    }
    return cur;
}

std::optional<std::string> place(std::u16string_view unitPath) {
    std::vector<std::string> parts;
    if (!split(unitPath, parts) || parts.empty()) return std::nullopt;
    std::string cur = root();
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        auto next = find_in(cur, parts[i]);
        if (!next) return std::nullopt;
        cur = *next;
    }
    if (auto existing = find_in(cur, parts.back())) return existing;
    return cur + "/" + parts.back();
}

}  // namespace nv::unitfs
