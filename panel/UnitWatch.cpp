#include "UnitWatch.h"

#include <sys/inotify.h>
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
    if (fd_ >= 0) ::close(fd_);
}

void UnitWatch::watchFolder() {
    if (fd_ < 0 || wd_ >= 0) return;
    QByteArray path = dir_.toLocal8Bit();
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
            if (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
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
