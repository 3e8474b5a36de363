// The panel's window: the unit drawn on the left (LED, screen, peripherals, keys), the unit's
// own controls on the right (power source, restart, faults), the newest trace lines below.
// It re-reads the unit only when the watch reports a change, at most once per frame.
#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <set>
#include <vector>

#include "Elements.h"
#include "UnitWatch.h"

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace panel {

class PanelWindow : public QWidget {
public:
    explicit PanelWindow(const QString& dir, QWidget* parent = nullptr);

    const PanelModel& model() const { return model_; }
    // The size the window opens at (its parts at their own size, the trace eight lines high);
    // it may be made as small as its minimum, which keeps every part of the unit.
    QSize sizeHint() const override;
    // Reads the unit now, as a change reported by the watch does.
    void refresh(UnitWatch::Change why = UnitWatch::Change::Data);

    // The parts, for tests and the benchmark.
    LedLamp* led() const { return led_; }
    ScreenView* screen() const { return screen_; }
    Indicator* indicator(Indicator::Kind k) const;
    VibratorView* vibrator() const { return vibrator_; }
    PowerView* power() const { return power_; }
    RestartBadge* restarts() const { return restarts_; }
    KeyPad* keys() const { return keys_; }
    QLabel* banner() const { return banner_; }
    QLabel* keyResult() const { return keyResult_; }
    QRadioButton* acButton() const { return ac_; }
    QRadioButton* batteryButton() const { return battery_; }
    QPushButton* restartButton() const { return restart_; }
    QComboBox* faultKind() const { return faultKind_; }
    QLineEdit* faultTarget() const { return faultTarget_; }
    QSpinBox* faultCount() const { return faultCount_; }
    QPushButton* armButton() const { return arm_; }
    QListWidget* faultList() const { return faults_; }
    // What the last fault that struck was.
    QLabel* faultNews() const { return faultNews_; }
    QPushButton* clearButton() const { return clear_; }
    QPushButton* clearAllButton() const { return clearAll_; }
    QPlainTextEdit* traceView() const { return trace_; }
    // How many times the unit was read (each read follows a reported change).
    int reads() const { return reads_; }

private:
    void changed(UnitWatch::Change why);
    void load(UnitWatch::Change why);
    void redraw();
    void act(const std::function<void()>& action);
    void pressKey(const QString& key);
    void armFault();
    void announceStrikes(const std::vector<nv::Fault>& before);

    QString dir_;
    PanelModel model_;
    UnitWatch* watch_;
    QElapsedTimer sinceRead_;
    QTimer pending_;  // a read held back to keep to one per frame
    QTimer expiry_;   // a pulse, flash or blink label running out
    UnitWatch::Change pendingWhy_ = UnitWatch::Change::None;
    int reads_ = 0;

    LedLamp* led_;
    ScreenView* screen_;
    std::vector<Indicator*> indicators_;
    VibratorView* vibrator_;
    KeyPad* keys_;
    PowerView* power_;
    RestartBadge* restarts_;
    QLabel* banner_;
    QLabel* keyResult_;
    QRadioButton* ac_;
    QRadioButton* battery_;
    QPushButton* restart_;
    QComboBox* faultKind_;
    QLineEdit* faultTarget_;
    QSpinBox* faultCount_;
    QPushButton* arm_;
    QListWidget* faults_;
    QLabel* faultNews_;
    std::set<int64_t> clearedHere_;  // faults the panel cleared, which did not strike
    QPushButton* clear_;
    QPushButton* clearAll_;
    QPlainTextEdit* trace_;
    QWidget* controls_;
};

}  // namespace panel
