// The unit's files: MoveFileW, and for the console the host's way to put a file into the unit,
// list a folder and remove a file. Unit paths are resolved by unitfs::resolve, which says what
// stops a path with the error MoveFileW gives for it.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "boundary.h"
#include "faults.h"
#include "norvane/host.h"
#include "norvane/platform.h"
#include "text.h"
#include "trace.h"
#include "unitfs.h"

namespace {

using nv::unitfs::Resolved;
using nv::unitfs::kMaxPath;
using nv::unitfs::resolve;

// Length as the unit counts it: from the root's backslash, which a path may leave out.
size_t unit_length(std::u16string_view p) {
    return p.size() + (!p.empty() && p.front() == u'\\' ? 0 : 1);
}

DWORD from_errno(int e) {
    switch (e) {
        case EEXIST:
        case ENOTEMPTY: return ERROR_ALREADY_EXISTS;
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
        case EACCES:
        case EPERM:
        case EBUSY:
        case EROFS:
        case EINVAL: return ERROR_ACCESS_DENIED;
        default: return ERROR_GEN_FAILURE;
    }
}

// Renames without ever replacing what is at `to`.
DWORD rename_no_replace(const std::string& from, const std::string& to, bool dir) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return ERROR_SUCCESS;
    int e = errno;
    if (e != ENOSYS && e != EINVAL) return from_errno(e);
    // A file system without the no-replace rename: a hard link fails on an existing name.
    if (!dir) {
        if (::link(from.c_str(), to.c_str()) != 0) return from_errno(errno);
        if (::unlink(from.c_str()) != 0) {
            int u = errno;
            ::unlink(to.c_str());
            return from_errno(u);
        }
        return ERROR_SUCCESS;
    }
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) return ERROR_ALREADY_EXISTS;
    return ::rename(from.c_str(), to.c_str()) == 0 ? ERROR_SUCCESS : from_errno(errno);
}

DWORD move(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName) {
    if (!lpExistingFileName || !lpNewFileName) return ERROR_INVALID_PARAMETER;
    auto from = nv::text::wz(lpExistingFileName);
    auto to = nv::text::wz(lpNewFileName);
    if (unit_length(from) > kMaxPath || unit_length(to) > kMaxPath)
        return ERROR_FILENAME_EXCED_RANGE;
    Resolved src = resolve(from);
    Resolved dst = resolve(to);
    // A name that is not a unit path is refused before anything is looked at.
    for (DWORD refusal : {ERROR_INVALID_NAME, ERROR_ACCESS_DENIED, ERROR_FILENAME_EXCED_RANGE}) {
        if (src.error == refusal) return refusal;
        if (dst.error == refusal) return refusal;
    }
    if (src.error) return src.error;
    if (!src.existing) return ERROR_FILE_NOT_FOUND;
    // Whatever keeps this file from moving (held open elsewhere, protected).
    if (auto err = nv::faults::strike("file", nv::text::to8(src.canonical), ERROR_SHARING_VIOLATION))
        return *err;
    if (dst.error) return dst.error;
    std::string target = dst.folder + "/" + dst.name;
    if (dst.existing) {
        // The same entry under another spelling: only the case of its name changes.
        if (dst.existing->path != src.existing->path) return ERROR_ALREADY_EXISTS;
        if (target == src.existing->path) return ERROR_SUCCESS;
        return ::rename(src.existing->path.c_str(), target.c_str()) == 0 ? ERROR_SUCCESS
                                                                         : from_errno(errno);
    }
    // Linux keeps a mapped library alive under its new name, as the unit does: a loaded module
    // does not stop the move.
    return rename_no_replace(src.existing->path, target, src.existing->dir);
}

// A unit path for the host functions: resolved, or an exception that says why not.
Resolved resolve_or_throw(const std::u16string& unitPath, const char* what) {
    Resolved r = resolve(unitPath);
    if (r.error == ERROR_SUCCESS) return r;
    std::string p = nv::text::to8(unitPath);
    switch (r.error) {
        case ERROR_PATH_NOT_FOUND:
            throw std::runtime_error(std::string(what) + ": no such folder on the unit: " + p);
        case ERROR_FILENAME_EXCED_RANGE:
            throw std::runtime_error(std::string(what) + ": name too long: " + p);
        default:
            throw std::runtime_error(std::string(what) + ": not a path inside the unit: " + p);
    }
}

}  // namespace

extern "C" BOOL MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName) {
    // A move that succeeds leaves the last-error value as it was, as Win32's does. A path that
    // cannot be used (not inside the unit) fails the move with ERROR_GEN_FAILURE.
    constexpr nv::boundary::Rules kRules{nv::store::Use::Other, ERROR_NOT_ENOUGH_MEMORY, ERROR_GEN_FAILURE};
    return nv::boundary::call(
        kRules,
        [&]() -> BOOL {
            DWORD rc = move(lpExistingFileName, lpNewFileName);
            if (rc == ERROR_SUCCESS) return TRUE;
            SetLastError(rc);
            return FALSE;
        },
        nv::boundary::fail_with(BOOL(FALSE)), [&](BOOL ok) {
            nv::trace::record("MoveFileW",
                              nv::trace::Args().quote_or_null(lpExistingFileName).quote_or_null(lpNewFileName),
                              nv::trace::Result().num(ok));
        });
}

namespace nv {

namespace {

constexpr const char* kCopyPrefix = ".norvane-copy-";

// Removes the temporary copies that copies killed half-way left in a folder. A copy holds a
// lock on its temporary file while it writes; a temporary file whose lock can be taken has no
// writer any more.
void remove_stale_copies(const std::string& folder) {
    DIR* d = ::opendir(folder.c_str());
    if (!d) return;
    std::vector<std::string> stale;
    while (dirent* e = ::readdir(d))
        if (std::strncmp(e->d_name, kCopyPrefix, std::strlen(kCopyPrefix)) == 0)
            stale.push_back(folder + "/" + e->d_name);
    ::closedir(d);
    for (auto& path : stale) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(path.c_str());
        ::close(fd);
    }
}

}  // namespace

void unit_copy_in(const std::string& hostFile, const std::u16string& unitPath) {
    struct stat st {};
    if (::stat(hostFile.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        throw std::runtime_error("cannot read " + hostFile + ": not a file");
    Resolved r = resolve_or_throw(unitPath, "copy");
    if (r.existing && r.existing->dir)
        throw std::runtime_error("copy: a folder of that name is on the unit: " + text::to8(unitPath));
    std::string target = r.existing ? r.existing->path : r.folder + "/" + r.name;
    // Written beside the target, then renamed over it: a process that has the old file loaded
    // keeps its copy, and nobody sees a half-written file.
    remove_stale_copies(r.folder);
    std::string tmp = r.folder + "/" + kCopyPrefix + "XXXXXX";
    int fd = ::mkstemp(tmp.data());
    if (fd < 0) throw std::runtime_error("copy: cannot write into " + r.folder + ": " + std::strerror(errno));
    // Held until the copy is renamed into place or removed: the mark of a live copy.
    ::flock(fd, LOCK_EX);
    std::error_code ec;
    std::filesystem::copy_file(hostFile, tmp, std::filesystem::copy_options::overwrite_existing, ec);
    if (!ec) ::chmod(tmp.c_str(), st.st_mode & 07777);
    if (ec || ::rename(tmp.c_str(), target.c_str()) != 0) {
        std::string why = ec ? ec.message() : std::strerror(errno);
        ::unlink(tmp.c_str());
        ::close(fd);
        throw std::runtime_error("copy " + hostFile + " to " + text::to8(unitPath) + ": " + why);
    }
    ::close(fd);
}

std::vector<std::u16string> unit_files(const std::u16string& unitDir) {
    std::string folder;
    bool root = std::all_of(unitDir.begin(), unitDir.end(), [](char16_t c) { return c == u'\\'; });
    if (root) {
        folder = unitfs::root();
    } else {
        Resolved r = resolve_or_throw(unitDir, "list");
        if (!r.existing || !r.existing->dir)
            throw std::runtime_error("list: no such folder on the unit: " + text::to8(unitDir));
        folder = r.existing->path;
    }
    DIR* d = ::opendir(folder.c_str());
    if (!d) throw std::runtime_error("list: cannot read " + folder + ": " + std::strerror(errno));
    std::vector<std::u16string> names;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(text::to16(n));
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

bool unit_remove(const std::u16string& unitPath) {
    Resolved r = resolve(unitPath);
    if (r.error == ERROR_PATH_NOT_FOUND) return false;
    r = resolve_or_throw(unitPath, "remove");
    if (!r.existing) return false;
    if (r.existing->dir)
        throw std::runtime_error("remove: " + text::to8(unitPath) + " is a folder");
    if (::unlink(r.existing->path.c_str()) != 0)
        throw std::runtime_error("remove " + text::to8(unitPath) + ": " + std::strerror(errno));
    return true;
}

}  // namespace nv
