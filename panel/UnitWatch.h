// Tells the panel when the unit may have changed, without reading it: the kernel reports
// writes to the unit's folder (inotify), and the platform's unit mark (nv::unit_mark), which
// moves with every commit of any process, says whether anything was committed. The store's
// file is identified by the platform (nv::unit_file), so a unit removed or made again
// underneath the panel is told apart from a change. The panel opens no file of the unit.
// Idle it costs nothing: no timer runs while nothing is written (only while the folder itself
// is missing is it looked for four times a second).
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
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
    QSocketNotifier* notifier_ = nullptr;
    QTimer settle_;   // one more look shortly after a burst of writes
    QTimer missing_;  // looks for the folder while it does not exist
    std::optional<nv::UnitFile> file_;  // the store file looked at last; none while there is no unit
    bool seenUnit_ = false;
    std::optional<nv::UnitMark> mark_;
};

}  // namespace panel
