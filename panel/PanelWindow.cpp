#include "PanelWindow.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>
#include <exception>
#include <map>

namespace panel {

namespace {

constexpr int kTraceLines = 8;
constexpr int kFrameMs = 16;  // at most one read per frame

// The case of the handheld, drawn behind its parts.
class DeviceBody : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient g(0, 0, width(), 0);
        g.setColorAt(0, QColor(44, 48, 54));
        g.setColorAt(0.5, QColor(60, 65, 72));
        g.setColorAt(1, QColor(44, 48, 54));
        p.setPen(QPen(QColor(25, 27, 30), 2));
        p.setBrush(g);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 22, 22);
    }
};

// Where each kind of fault strikes: filled in as the target when the kind is chosen.
const std::map<QString, QString>& faultExamples() {
    static const std::map<QString, QString> m = {
        {"driver", "MIS1:"},
        {"ioctl", "0xFFFF2000"},
        {"oem", "0x01012A4C"},
        {"regkey", "HKCU\\ControlPanel\\BackLight"},
        {"regvalue", "HKCU\\ControlPanel\\BackLight\\Brightness"},
        {"module", "norvane.dll"},
        {"export", "norvane.dll!WLanTurnon"},
        {"event", "BackLightChangeEvent"},
        {"power", "reboot"},
        {"version", "norvane.dll"},
        {"alloc", "880"},
        {"window", "HHTaskBar"},
        {"display", "1"},
        {"adapters", "overflow"},
        {"bluetooth", "address"},
        {"file", "windows\\norvane.dll"},
    };
    return m;
}

QString faultText(const nv::Fault& f) {
    QString times = f.remaining < 0 ? QStringLiteral("always")
                                    : f.remaining == 1 ? QStringLiteral("once more") : QStringLiteral("%1 more times").arg(f.remaining);
    QString err = f.error ? QStringLiteral("error %1").arg(f.error) : QStringLiteral("usual error");
    return QStringLiteral("#%1  %2  %3  — %4, %5")
        .arg(f.id)
        .arg(QString::fromStdString(f.kind), QString::fromStdString(f.target), times, err);
}

QPalette darkPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(34, 37, 42));
    p.setColor(QPalette::WindowText, QColor(225, 228, 232));
    p.setColor(QPalette::Base, QColor(24, 26, 30));
    p.setColor(QPalette::AlternateBase, QColor(40, 43, 48));
    p.setColor(QPalette::Text, QColor(225, 228, 232));
    p.setColor(QPalette::Button, QColor(58, 62, 70));
    p.setColor(QPalette::ButtonText, QColor(230, 232, 235));
    p.setColor(QPalette::Highlight, QColor(70, 120, 190));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::PlaceholderText, QColor(130, 136, 144));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(110, 114, 120));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(110, 114, 120));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(110, 114, 120));
    return p;
}

}  // namespace

PanelWindow::PanelWindow(const QString& dir, QWidget* parent) : QWidget(parent), dir_(dir) {
    setWindowTitle(QStringLiteral("norvane-panel — %1").arg(dir));
    setPalette(darkPalette());
    setAutoFillBackground(true);
    model_.unit.dir = dir;
    model_.now = QDateTime::currentDateTime();

    // The unit.
    auto* body = new DeviceBody(this);
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(18, 14, 18, 18);
    bodyLayout->setSpacing(6);
    led_ = new LedLamp(model_, body);
    bodyLayout->addWidget(led_, 0, Qt::AlignHCenter);
    screen_ = new ScreenView(model_, body);
    screen_->setMinimumSize(screen_->sizeHint());
    bodyLayout->addWidget(screen_, 0, Qt::AlignHCenter);
    auto* icons = new QGridLayout;
    icons->setSpacing(2);
    const Indicator::Kind kinds[] = {Indicator::Kind::Wlan, Indicator::Kind::Bluetooth, Indicator::Kind::Scanner,
                                     Indicator::Kind::Touch, Indicator::Kind::PowerButton, Indicator::Kind::Cpu};
    int slot = 0;
    for (Indicator::Kind k : kinds) {
        auto* ind = new Indicator(model_, k, body);
        ind->setMinimumSize(ind->sizeHint());
        indicators_.push_back(ind);
        icons->addWidget(ind, slot / 4, slot % 4);
        if (++slot == 3) {
            vibrator_ = new VibratorView(model_, body);
            vibrator_->setMinimumSize(vibrator_->sizeHint());
            icons->addWidget(vibrator_, 0, 3);
            ++slot;
        }
    }
    bodyLayout->addLayout(icons);
    keys_ = new KeyPad(model_, body);
    keys_->setMinimumSize(keys_->sizeHint());
    keys_->onPress = [this](const QString& k) { pressKey(k); };
    bodyLayout->addWidget(keys_, 0, Qt::AlignHCenter);

    // What the unit is, and its own controls.
    banner_ = new QLabel(this);
    banner_->setWordWrap(true);
    banner_->setTextFormat(Qt::PlainText);
    controls_ = new QWidget(this);
    auto* side = new QVBoxLayout(controls_);
    side->setContentsMargins(0, 0, 0, 0);

    auto* powerBox = new QGroupBox(QStringLiteral("Power"), controls_);
    auto* powerLayout = new QVBoxLayout(powerBox);
    power_ = new PowerView(model_, powerBox);
    power_->setMinimumSize(power_->sizeHint());
    powerLayout->addWidget(power_);
    auto* sourceRow = new QHBoxLayout;
    sourceRow->addWidget(new QLabel(QStringLiteral("Power source:"), powerBox));
    battery_ = new QRadioButton(QStringLiteral("Battery"), powerBox);
    ac_ = new QRadioButton(QStringLiteral("AC"), powerBox);
    auto* group = new QButtonGroup(powerBox);
    group->addButton(battery_);
    group->addButton(ac_);
    sourceRow->addWidget(battery_);
    sourceRow->addWidget(ac_);
    sourceRow->addStretch();
    powerLayout->addLayout(sourceRow);
    connect(ac_, &QRadioButton::clicked, this, [this] { act([] { nv::set_power_source("ac"); }); });
    connect(battery_, &QRadioButton::clicked, this, [this] { act([] { nv::set_power_source("battery"); }); });
    side->addWidget(powerBox);

    auto* restartBox = new QGroupBox(QStringLiteral("Restarts"), controls_);
    auto* restartLayout = new QHBoxLayout(restartBox);
    restarts_ = new RestartBadge(model_, restartBox);
    restarts_->setMinimumSize(restarts_->sizeHint());
    restartLayout->addWidget(restarts_, 1);
    restart_ = new QPushButton(QStringLiteral("Reset"), restartBox);
    restart_->setToolTip(QStringLiteral("Restart the unit as its reset button does"));
    connect(restart_, &QPushButton::clicked, this, [this] { act([] { nv::unit_restart("reset button"); }); });
    restartLayout->addWidget(restart_);
    side->addWidget(restartBox);

    auto* keyBox = new QGroupBox(QStringLiteral("Keys"), controls_);
    auto* keyLayout = new QVBoxLayout(keyBox);
    keyResult_ = new QLabel(QStringLiteral("Press a key of the unit to see what it starts."), keyBox);
    keyResult_->setWordWrap(true);
    keyResult_->setTextFormat(Qt::PlainText);
    keyLayout->addWidget(keyResult_);
    side->addWidget(keyBox);

    auto* faultBox = new QGroupBox(QStringLiteral("Faults"), controls_);
    auto* faultLayout = new QGridLayout(faultBox);
    faultKind_ = new QComboBox(faultBox);
    for (const std::string& k : nv::fault_kinds()) faultKind_->addItem(QString::fromStdString(k));
    faultTarget_ = new QLineEdit(faultBox);
    faultTarget_->setPlaceholderText(QStringLiteral("what fails"));
    faultCount_ = new QSpinBox(faultBox);
    faultCount_->setRange(0, 999);
    faultCount_->setSpecialValueText(QStringLiteral("always"));
    faultCount_->setSuffix(QStringLiteral(" ×"));
    faultCount_->setValue(1);
    faultCount_->setToolTip(QStringLiteral("How many times the fault strikes (0: always)"));
    arm_ = new QPushButton(QStringLiteral("Arm"), faultBox);
    faults_ = new QListWidget(faultBox);
    faults_->setMinimumHeight(60);
    faults_->setMaximumHeight(110);
    clear_ = new QPushButton(QStringLiteral("Clear"), faultBox);
    clearAll_ = new QPushButton(QStringLiteral("Clear all"), faultBox);
    faultLayout->addWidget(faultKind_, 0, 0);
    faultLayout->addWidget(faultTarget_, 0, 1, 1, 2);
    faultLayout->addWidget(faultCount_, 1, 1);
    faultLayout->addWidget(arm_, 1, 2);
    faultLayout->addWidget(faults_, 2, 0, 1, 3);
    faultLayout->addWidget(clear_, 3, 1);
    faultLayout->addWidget(clearAll_, 3, 2);
    faultLayout->setColumnStretch(1, 1);
    auto example = [this] {
        auto it = faultExamples().find(faultKind_->currentText());
        faultTarget_->setText(it == faultExamples().end() ? QString() : it->second);
    };
    connect(faultKind_, &QComboBox::currentIndexChanged, this, example);
    example();
    connect(arm_, &QPushButton::clicked, this, &PanelWindow::armFault);
    connect(faultTarget_, &QLineEdit::returnPressed, this, &PanelWindow::armFault);
    connect(clear_, &QPushButton::clicked, this, [this] {
        QListWidgetItem* item = faults_->currentItem();
        if (!item) return;
        int64_t id = item->data(Qt::UserRole).toLongLong();
        act([id] { nv::fault_clear(id); });
    });
    connect(clearAll_, &QPushButton::clicked, this, [this] { act([] { nv::fault_clear(); }); });
    side->addWidget(faultBox);
    side->addStretch(1);

    auto* traceLabel = new QLabel(QStringLiteral("Trace (newest last)"), this);
    trace_ = new QPlainTextEdit(this);
    trace_->setReadOnly(true);
    trace_->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(mono.pointSizeF() * 0.85);
    trace_->setFont(mono);
    trace_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    trace_->setFixedHeight(QFontMetrics(mono).lineSpacing() * kTraceLines + 2 * trace_->frameWidth() +
                           2 * static_cast<int>(trace_->document()->documentMargin()) + 6);

    auto* grid = new QGridLayout(this);
    grid->addWidget(body, 0, 0, 2, 1);
    grid->addWidget(banner_, 0, 1);
    grid->addWidget(controls_, 1, 1);
    grid->addWidget(traceLabel, 2, 0, 1, 2);
    grid->addWidget(trace_, 3, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    grid->setColumnMinimumWidth(1, 360);

    pending_.setSingleShot(true);
    connect(&pending_, &QTimer::timeout, this, [this] { load(std::exchange(pendingWhy_, UnitWatch::Change::None)); });
    expiry_.setSingleShot(true);
    connect(&expiry_, &QTimer::timeout, this, [this] {
        model_.now = QDateTime::currentDateTime();
        redraw();
    });

    watch_ = new UnitWatch(dir, this);
    watch_->onChange = [this](UnitWatch::Change c) { changed(c); };
    load(watch_->present() ? UnitWatch::Change::Appeared : UnitWatch::Change::Gone);
}

Indicator* PanelWindow::indicator(Indicator::Kind k) const {
    for (Indicator* i : indicators_)
        if (i->kind() == k) return i;
    return nullptr;
}

void PanelWindow::refresh(UnitWatch::Change why) {
    UnitWatch::Change c = watch_->check();
    load(c != UnitWatch::Change::None ? c : why);
}

void PanelWindow::changed(UnitWatch::Change why) {
    // A unit that went or came is shown at once; data changes at most once per frame. The
    // stronger reason of those held back wins.
    if (why != UnitWatch::Change::Data) {
        pending_.stop();
        pendingWhy_ = UnitWatch::Change::None;
        load(why);
        return;
    }
    if (sinceRead_.isValid() && sinceRead_.elapsed() < kFrameMs) {
        if (pendingWhy_ == UnitWatch::Change::None) pendingWhy_ = why;
        if (!pending_.isActive()) pending_.start(static_cast<int>(kFrameMs - sinceRead_.elapsed()));
        return;
    }
    load(why);
}

void PanelWindow::load(UnitWatch::Change why) {
    using Presence = UnitState::Presence;
    sinceRead_.start();
    ++reads_;
    QDateTime now = QDateTime::currentDateTime();
    bool remade = why == UnitWatch::Change::Remade;
    // The platform's own connection still reads the store that was there before: a unit gone or
    // made again is opened afresh, never read from the old file.
    if (why == UnitWatch::Change::Remade || why == UnitWatch::Change::Gone || why == UnitWatch::Change::Appeared)
        nv::platform_reset();
    UnitState next;
    next.dir = dir_;
    if (watch_->present()) {
        try {
            next = UnitState::read(dir_, kTraceLines);
        } catch (const std::exception& e) {
            next = UnitState();
            next.dir = dir_;
            next.problem = QString::fromLocal8Bit(e.what());
            // A store that is there and cannot be read is a damaged unit, not a missing one.
            if (nv::storage_error(e) != 0 && nv::terminal_exists(dir_.toStdString()))
                next.presence = Presence::Damaged;
        }
    }
    if (!watch_->present() && next.problem.isEmpty()) next.problem = QStringLiteral("no unit");
    model_.activity.update(model_.unit, next, remade, now);
    model_.unit = std::move(next);
    model_.now = now;

    const UnitState& u = model_.unit;
    QString text;
    if (u.presence == Presence::Present) {
        text = QStringLiteral("%1 (profile %2) at %3").arg(u.model, u.profile, dir_);
        if (model_.activity.remadeAt.isValid())
            text += QStringLiteral("\nMade again at %1 (init --force): showing the new unit.")
                        .arg(model_.activity.remadeAt.toString("HH:mm:ss"));
    } else if (u.presence == Presence::BeingMade) {
        text = QStringLiteral("The unit at %1 is being made.").arg(dir_);
    } else if (u.presence == Presence::Damaged) {
        text = QStringLiteral("The unit at %1 cannot be used: %2\nMake it again: norvane-terminal init --force")
                   .arg(dir_, u.problem);
    } else {
        text = QStringLiteral("No unit at %1: the panel shows it as soon as one is made (norvane-terminal init).")
                   .arg(dir_);
        if (!u.problem.isEmpty() && u.problem != QStringLiteral("no unit")) text += QStringLiteral("\n") + u.problem;
    }
    banner_->setText(text);
    controls_->setEnabled(u.presence == Presence::Present);
    keys_->setEnabled(u.presence == Presence::Present);
    {
        // Neither source is ticked while there is no unit.
        QSignalBlocker a(ac_), b(battery_);
        bool present = u.presence == Presence::Present;
        ac_->group()->setExclusive(false);
        ac_->setChecked(present && u.onAc);
        battery_->setChecked(present && !u.onAc);
        ac_->group()->setExclusive(true);
    }
    int row = faults_->currentRow();
    faults_->clear();
    for (const nv::Fault& f : u.faults) {
        auto* item = new QListWidgetItem(faultText(f), faults_);
        item->setData(Qt::UserRole, static_cast<qlonglong>(f.id));
    }
    if (row >= 0 && row < faults_->count()) faults_->setCurrentRow(row);
    trace_->setPlainText(u.trace.join('\n'));
    trace_->moveCursor(QTextCursor::End);
    redraw();
}

void PanelWindow::redraw() {
    for (QWidget* w : std::initializer_list<QWidget*>{led_, screen_, power_, restarts_, keys_}) w->update();
    for (Indicator* i : indicators_) i->update();
    vibrator_->follow();
    QDateTime next = model_.activity.nextExpiry(model_.now);
    if (next.isValid())
        expiry_.start(static_cast<int>(std::max<qint64>(1, model_.now.msecsTo(next))));
    else
        expiry_.stop();
}

void PanelWindow::act(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        banner_->setText(QStringLiteral("Could not do that: %1").arg(QString::fromLocal8Bit(e.what())));
        return;
    }
    // The watch sees the commit too; looking now shows it without waiting for the kernel's word.
    changed(watch_->check());
}

void PanelWindow::pressKey(const QString& key) {
    if (!model_.present()) return;
    keyResult_->setText(QStringLiteral("%1 %2").arg(key, model_.unit.keyAction(key)));
}

void PanelWindow::armFault() {
    std::string kind = faultKind_->currentText().toStdString();
    std::string target = faultTarget_->text().trimmed().toStdString();
    if (target.empty()) {
        banner_->setText(QStringLiteral("Give what the fault strikes (for %1 e.g. %2).")
                             .arg(faultKind_->currentText(), faultExamples().count(faultKind_->currentText())
                                                                 ? faultExamples().at(faultKind_->currentText())
                                                                 : QString()));
        return;
    }
    int64_t count = faultCount_->value() == 0 ? -1 : faultCount_->value();
    act([&] { nv::fault_add(kind, target, count, 0); });
}

}  // namespace panel
