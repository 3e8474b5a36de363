// Tells the panel when the unit may have changed, without reading it: the kernel reports
// writes to the unit's folder (inotify), and a connection of the panel's own compares the
// store's data version, which moves only when a commit was made on another connection (any
// process, or the platform's connection of this one). The store's file is identified by its
// inode, so a unit removed or made again underneath the panel is told apart from a change.
// Idle it costs nothing: no timer runs while nothing is written (only while the folder itself
// is missing is it looked for four times a second).
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <sys/types.h>

struct sqlite3;
class QSocketNotifier;

namespace panel {

class UnitWatch : public QObject {
public:
    enum class Change {
        None,      // nothing another connection committed
        Data,      // the unit's data changed
        Appeared,  // a unit is there now where none was
        Remade,    // a unit stands in the folder again, another one than before
        Gone,      // the unit is gone
    };

    explicit UnitWatch(const QString& dir, QObject* parent = nullptr);
    ~UnitWatch() override;

    // Called on every change found, on the panel's thread.
    std::function<void(Change)> onChange;

    // Looks now: what changed since the last look. Also called by the watch itself.
    Change check();
    bool present() const { return db_ != nullptr; }

private:
    void watchFolder();
    void readEvents();
    void report(Change c);
    bool openStore(dev_t dev, ino_t ino);
    void closeStore();

    QString dir_;
    int fd_ = -1;
    int wd_ = -1;
    // The folder that wd_ watches (the one the unit's path led to then), and a watch of the
    // folder that holds the unit's path: a path that led through a link, or a folder removed
    // and made again, is watched afresh where it leads now.
    dev_t folderDev_ = 0;
    ino_t folderIno_ = 0;
    int parentWd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    QTimer settle_;   // one more look shortly after a burst of writes
    QTimer missing_;  // looks for the folder while it does not exist
    sqlite3* db_ = nullptr;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    bool seenUnit_ = false;
    long long version_ = -1;
};

}  // namespace panel
