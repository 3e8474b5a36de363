#include "UnitWatch.h"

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
// The trace's records are written into a mapped file, which the kernel does not report either:
// the unit's mark is looked at this often for them (a look reads no file of the unit).
constexpr int kTracePollMs = 250;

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
    tracePoll_.setInterval(kTracePollMs);
    connect(&tracePoll_, &QTimer::timeout, this, [this] { report(check()); });
    tracePoll_.start();
    check();
}

UnitWatch::~UnitWatch() {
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

UnitWatch::Change UnitWatch::check() {
    watchFolder();
    auto file = nv::unit_file();
    if (!file) {
        bool had = file_.has_value();
        file_.reset();
        return had ? Change::Gone : Change::None;
    }
    Change found = Change::Data;
    if (!file_ || *file != *file_) {
        // Another file than the one seen: a unit made in the folder, again when one was seen
        // there before. The platform's connection still holds the file it opened: it is let go,
        // so that the mark read next is the new unit's.
        nv::platform_reset();
        auto mark = nv::unit_mark();
        if (!mark) return Change::None;  // not a unit that can be opened (yet): looked at again
        found = seenUnit_ ? Change::Remade : Change::Appeared;
        file_ = file;
        seenUnit_ = true;
        mark_ = mark;
        return found;
    }
    auto mark = nv::unit_mark();
    if (!mark || mark == mark_) return Change::None;
    mark_ = mark;
    return found;
}

}  // namespace panel
