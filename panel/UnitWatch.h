// Tells the panel when the unit may have changed, without reading it: the kernel reports
// writes to the unit's folder (inotify), and the platform's unit mark (nv::unit_mark), which
// moves with every commit of any process, says whether anything was committed. The store's
// file is identified by the platform (nv::unit_file), so a unit removed or made again
// underneath the panel is told apart from a change. The panel opens no file of the unit.
// Idle it reads nothing: four times a second it compares the unit's mark (the trace's records
// are written into a mapped file, which the kernel does not report), and while the folder
// itself is missing it is looked for as often.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <sys/types.h>
#include <optional>

#include "norvane/unit_watch.h"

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
    bool present() const { return file_.has_value(); }

private:
    void watchFolder();
    void readEvents();
    void report(Change c);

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
    QTimer tracePoll_;  // looks at the unit's mark for new trace records
    std::optional<nv::UnitFile> file_;  // the store file looked at last; none while there is no unit
    bool seenUnit_ = false;
    std::optional<nv::UnitMark> mark_;
};

}  // namespace panel
