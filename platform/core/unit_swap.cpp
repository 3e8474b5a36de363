#include "unit_swap.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include "store.h"

namespace nv::store {

namespace {

bool present(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

void remove_tree(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

// The staging folders in dir, by name.
std::vector<std::string> staging_folders(const std::string& dir) {
    std::vector<std::string> out;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return out;
    const std::string prefix = kStagingPrefix;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n.size() == prefix.size() + 6 && n.compare(0, prefix.size(), prefix) == 0) out.push_back(n);
    }
    ::closedir(d);
    return out;
}

}  // namespace

std::string make_staging(const std::string& dir, int& lockFd, unsigned mode) {
    std::string staging = dir + "/" + kStagingPrefix + "XXXXXX";
    if (!::mkdtemp(staging.data()))
        throw std::runtime_error("cannot create " + staging + ": " + std::strerror(errno));
    ::chmod(staging.c_str(), static_cast<mode_t>(mode));
    lockFd = ::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lockFd < 0 || ::flock(lockFd, LOCK_EX) != 0) {
        int e = errno;
        if (lockFd >= 0) ::close(lockFd);
        lockFd = -1;
        remove_tree(staging);
        throw std::runtime_error("cannot hold " + staging + ": " + std::strerror(e));
    }
    return staging;
}

void swap_in(const std::string& dir, const std::string& staging) {
    const std::string mark = staging + "/" + kSwapMark;
    if (!present(mark)) {
        int fd = ::open(mark.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 || ::fsync(fd) != 0) {
            int e = errno;
            if (fd >= 0) ::close(fd);
            throw std::runtime_error("cannot mark " + staging + " complete: " + std::strerror(e));
        }
        ::close(fd);
    }
    auto fail = [](const std::string& what) {
        throw std::runtime_error(what + ": " + std::strerror(errno));
    };
    const std::string name = std::string("/") + kFileSystem;
    const std::string fs = dir + name, newFs = staging + name, oldFs = staging + "/old-fs";
    if (present(newFs)) {
        if (present(fs) && !present(oldFs) && ::rename(fs.c_str(), oldFs.c_str()) != 0)
            fail("cannot move " + fs + " aside");
        if (::rename(newFs.c_str(), fs.c_str()) != 0) fail("cannot move the new file system into " + dir);
    }
    const std::string newDb = store_path(staging);
    if (present(newDb)) {
        // The old store's log, its shared memory and the mark of how far the log is synced must
        // never be read with the new store, and its trace and events go with it: the new unit's
        // are the ones its init made, or none yet.
        for (const char* suffix : {"-wal", "-shm", kLogSyncedSuffix}) std::remove((store_path(dir) + suffix).c_str());
        for (const char* file : {kTraceFile, kEventsFile}) {
            const std::string old = dir + "/" + file, made = staging + "/" + file;
            if (!present(made) || ::rename(made.c_str(), old.c_str()) != 0) std::remove(old.c_str());
        }
        if (::rename(newDb.c_str(), store_path(dir).c_str()) != 0)
            fail("cannot move the new store into " + dir);
    }
    remove_tree(staging);
}

void settle_inits(const std::string& dir) {
    for (const std::string& name : staging_folders(dir)) {
        const std::string staging = dir + "/" + name;
        int fd = ::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;  // gone meanwhile, or not a folder
        // A marked folder is swapped in by its init within moments: it is waited for a while.
        bool held = false;
        for (int tries = 0;; ++tries) {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
            if (!present(staging + "/" + kSwapMark) || tries >= 100) {
                held = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (held) {
            bool marked = present(staging + "/" + kSwapMark);
            ::close(fd);
            // An unmarked folder of a live init: the init is still making the new unit, and the
            // old one stands until it is done.
            if (!marked) continue;
            throw Error("the unit at " + dir + " is being replaced by another process (init --force); "
                        "try again when it has finished");
        }
        if (!present(staging)) {  // settled by another process before the lock was had
            ::close(fd);
            continue;
        }
        if (present(staging + "/" + kSwapMark)) {
            try {
                swap_in(dir, staging);
            } catch (const std::exception& e) {
                ::close(fd);
                throw Error("the unit at " + dir + " was left half-replaced by an init that was stopped, and " +
                                "cannot be put right here (" + e.what() +
                                "); its owner's next command finishes it, or make it again: "
                                "norvane-terminal init --force");
            }
        } else {
            remove_tree(staging);
        }
        ::close(fd);
    }
}

}  // namespace nv::store
