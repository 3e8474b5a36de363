#include "unitfs.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "norvane/host.h"
#include "store.h"
#include "text.h"

namespace nv::unitfs {

std::string root() { return terminal_dir() + "/" + store::kFileSystem; }

bool name_char(char16_t c) {
    // Host separators and drive names are no part of a unit path; the rest the unit's own
    // file system does not allow in a name.
    return !(c < 0x20 || c == u'/' || c == u':' || c == u'*' || c == u'?' || c == u'"' || c == u'<' ||
             c == u'>' || c == u'|');
}

std::optional<Entry> entry_in(const std::string& hostDir, const std::string& name) {
    DIR* d = ::opendir(hostDir.c_str());
    if (!d) return std::nullopt;
    std::string want = text::fold(name);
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
    if (!found) return std::nullopt;
    struct stat st {};
    if (::lstat(found->c_str(), &st) != 0) return std::nullopt;
    return Entry{*found, S_ISLNK(st.st_mode), S_ISDIR(st.st_mode)};
}

Resolved resolve(std::u16string_view path) {
    Resolved r;
    // A character no name may hold fails the path, wherever it stands; ".." anywhere takes it
    // outside the unit's file system; "." stands for the folder it is in.
    if (!std::all_of(path.begin(), path.end(), [](char16_t c) { return c == u'\\' || name_char(c); })) {
        r.error = ERROR_INVALID_NAME;
        return r;
    }
    std::vector<std::u16string> parts = text::split_path(path);
    bool outside = std::find(parts.begin(), parts.end(), u"..") != parts.end();
    std::erase(parts, u".");
    if (outside) {
        r.error = ERROR_ACCESS_DENIED;
        return r;
    }
    if (parts.empty()) {  // the root itself
        r.error = path.empty() ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED;
        return r;
    }
    for (auto& p : parts) {
        if (!r.canonical.empty()) r.canonical += u'\\';
        r.canonical += p;
        if (text::to8(p).size() > kMaxHostName) {
            r.error = ERROR_FILENAME_EXCED_RANGE;
            return r;
        }
    }
    std::string folder = root();
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        r.error = ERROR_PATH_NOT_FOUND;
        return r;
    }
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        auto e = entry_in(folder, text::to8(parts[i]));
        if (!e || !e->dir) {
            // A link is refused even when it leads to a folder: it may lead out of the unit.
            r.error = e && e->link ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND;
            return r;
        }
        folder = e->path;
    }
    r.folder = folder;
    r.name = text::to8(parts.back());
    r.existing = entry_in(folder, r.name);
    if (r.existing && r.existing->link) r.error = ERROR_ACCESS_DENIED;
    return r;
}

std::optional<std::string> find(std::u16string_view unitPath) {
    Resolved r = resolve(unitPath);
    if (r.error != ERROR_SUCCESS || !r.existing) return std::nullopt;
    return r.existing->path;
}

std::optional<std::string> find_in(const std::string& hostDir, std::string_view name) {
    auto e = entry_in(hostDir, std::string(name));
    if (!e || e->link) return std::nullopt;  // links could lead out of the unit
    return e->path;
}

}  // namespace nv::unitfs
