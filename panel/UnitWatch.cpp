#include "UnitWatch.h"

#include <sqlite3.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>

namespace panel {

namespace {

// A commit writes its frames to the log and then marks them committed in shared memory, which
// the kernel does not report: a look right after the last write may come too early, so one more
// look follows this long after the last write of a burst.
constexpr int kSettleMs = 15;
constexpr int kMissingPollMs = 250;

}  // namespace

UnitWatch::UnitWatch(const QString& dir, QObject* parent) : QObject(parent), dir_(dir) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) {
        notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &UnitWatch::readEvents);
    }
    settle_.setSingleShot(true);
    settle_.setInterval(kSettleMs);
    connect(&settle_, &QTimer::timeout, this, [this] { report(check()); });
    missing_.setInterval(kMissingPollMs);
    connect(&missing_, &QTimer::timeout, this, [this] { report(check()); });
    check();
}

UnitWatch::~UnitWatch() {
    closeStore();
    if (fd_ >= 0) ::close(fd_);
}

void UnitWatch::watchFolder() {
    if (fd_ < 0) return;
    QByteArray path = dir_.toLocal8Bit();
    if (parentWd_ < 0) {
        QByteArray parent = path;
        while (parent.size() > 1 && parent.endsWith('/')) parent.chop(1);
        int slash = parent.lastIndexOf('/');
        parent = slash > 0 ? parent.left(slash) : QByteArray(slash == 0 ? "/" : ".");
        parentWd_ = ::inotify_add_watch(fd_, parent.constData(),
                                        IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR);
    }
    // The path may lead to another folder than the one watched: a link that was removed or
    // changed, a folder made again. The watch follows where the path leads now.
    struct stat now {};
    bool there = ::stat(path.constData(), &now) == 0;
    if (wd_ >= 0 && (!there || now.st_dev != folderDev_ || now.st_ino != folderIno_)) {
        ::inotify_rm_watch(fd_, wd_);
        wd_ = -1;
    }
    if (wd_ >= 0) return;
    folderDev_ = there ? now.st_dev : 0;
    folderIno_ = there ? now.st_ino : 0;
    wd_ = ::inotify_add_watch(fd_, path.constData(),
                              IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                  IN_MOVE_SELF | IN_ONLYDIR);
    if (wd_ >= 0)
        missing_.stop();
    else if (!missing_.isActive())
        missing_.start();
}

void UnitWatch::readEvents() {
    alignas(inotify_event) char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) break;
        for (char* p = buf; p < buf + n;) {
            auto* e = reinterpret_cast<inotify_event*>(p);
            // The folder went away (or was moved): its watch is gone with it.
            if (e->wd == parentWd_ && (e->mask & IN_IGNORED)) parentWd_ = -1;
            if (e->wd == wd_ && (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF))) {
                if (wd_ >= 0 && (e->mask & IN_MOVE_SELF)) ::inotify_rm_watch(fd_, wd_);
                wd_ = -1;
            }
            p += sizeof(inotify_event) + e->len;
        }
    }
    report(check());
    settle_.start();
}

void UnitWatch::report(Change c) {
    if (c != Change::None && onChange) onChange(c);
}

bool UnitWatch::openStore(dev_t dev, ino_t ino) {
    QByteArray path = (dir_ + "/terminal.db").toLocal8Bit();
    // Read and write without create: the panel never writes through it, and a connection that
    // may write can open a store in write-ahead mode whatever state its shared memory is in.
    if (sqlite3_open_v2(path.constData(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        closeStore();
        return false;
    }
    sqlite3_busy_timeout(db_, 1000);
    dev_ = dev;
    ino_ = ino;
    version_ = -1;
    return true;
}

void UnitWatch::closeStore() {
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

UnitWatch::Change UnitWatch::check() {
    watchFolder();
    struct stat st {};
    QByteArray path = (dir_ + "/terminal.db").toLocal8Bit();
    if (::stat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
        bool had = db_ != nullptr;
        closeStore();
        return had ? Change::Gone : Change::None;
    }
    Change found = Change::Data;
    if (!db_ || st.st_ino != ino_ || st.st_dev != dev_) {
        // Another file than the one open: a unit made in the folder, again when one was seen
        // there before. (While the old file is held open its inode cannot be reused; once the
        // panel has let it go, the new file may get the same number, so the number alone does
        // not tell a unit made again from the one before.)
        bool another = seenUnit_;
        closeStore();
        if (!openStore(st.st_dev, st.st_ino)) return Change::None;
        found = another ? Change::Remade : Change::Appeared;
        seenUnit_ = true;
    }
    sqlite3_stmt* s = nullptr;
    long long v = version_;
    if (sqlite3_prepare_v2(db_, "PRAGMA data_version", -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
        v = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    if (found == Change::Data && v == version_) return Change::None;
    version_ = v;
    return found;
}

}  // namespace panel
