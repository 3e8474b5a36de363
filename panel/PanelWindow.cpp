#include "PanelWindow.h"

#include <QAbstractItemView>
#include <QButtonGroup>
#include <QComboBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStyle>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <map>

namespace panel {

namespace {

constexpr int kTraceLines = 8;
constexpr int kTraceLinesAtLeast = 3;  // the trace shown when the window is made small
constexpr int kFrameMs = 16;           // at most one read per frame
// The size the window opens at: every part at its own size, and room on a 1024×768 screen for
// the technician's program (370 px wide) beside it.
constexpr QSize kDefaultSize(640, 700);
// The power source's colours, as its icon has them.
const QColor kBatteryInk(80, 200, 120);
const QColor kAcInk(240, 200, 80);

// The newest trace lines: as many as fit, eight at the window's own size; a line too long for
// the view scrolls sideways and shows whole as the tooltip of the line under the pointer.
class TraceView : public QPlainTextEdit {
public:
    explicit TraceView(QWidget* parent) : QPlainTextEdit(parent) {
        setReadOnly(true);
        setLineWrapMode(QPlainTextEdit::NoWrap);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPointSizeF(mono.pointSizeF() * 0.85);
        setFont(mono);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }
    QSize sizeHint() const override { return {300, heightFor(kTraceLines)}; }
    QSize minimumSizeHint() const override { return {120, heightFor(kTraceLinesAtLeast)}; }
    // The whole text of the line at a point of the viewport.
    QString lineAt(const QPoint& p) const { return cursorForPosition(p).block().text(); }

protected:
    bool viewportEvent(QEvent* e) override {
        if (e->type() == QEvent::ToolTip) {
            auto* help = static_cast<QHelpEvent*>(e);
            QString line = lineAt(help->pos());
            if (line.isEmpty() || fontMetrics().horizontalAdvance(line) < viewport()->width() - 8)
                QToolTip::hideText();
            else
                QToolTip::showText(help->globalPos(), line, viewport());
            return true;
        }
        return QPlainTextEdit::viewportEvent(e);
    }

private:
    int heightFor(int lines) const {
        return QFontMetrics(font()).lineSpacing() * lines + 2 * frameWidth() +
               2 * static_cast<int>(document()->documentMargin()) + 6 +
               style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    }
};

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

// Where each kind of fault strikes, filled in as the target when the kind is chosen: the example
// the platform's table of kinds gives ("e.g. ..."), so that the two never disagree. The kinds
// whose entry gives no example (a target the unit makes up as it runs, or a choice of words)
// get one here.
const std::map<QString, QString>& faultExamples() {
    static const std::map<QString, QString> m = [] {
        std::map<QString, QString> examples = {
            {"regvalue", "HKCU\\ControlPanel\\BackLight\\Brightness"},
            {"event", "BackLightChangeEvent"},
            {"adapters", "overflow"},
            {"bluetooth", "address"},
        };
        for (const nv::FaultKind& k : nv::fault_kind_table()) {
            auto at = k.target.find("e.g. ");
            if (at == std::string::npos) continue;
            std::string example = k.target.substr(at + 5);
            example = example.substr(0, example.find(' '));
            examples[QString::fromStdString(k.name)] = QString::fromStdString(example);
        }
        return examples;
    }();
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
    bodyLayout->setContentsMargins(12, 10, 12, 12);
    bodyLayout->setSpacing(6);
    // Every part of the unit keeps its own size however small the window is made: the LED
    // above all, which a squeezed row would drop.
    led_ = new LedLamp(model_, body);
    led_->setMinimumSize(led_->minimumSizeHint());
    led_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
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
    // What the key pressed last starts, under the keys.
    keyResult_ = new QLabel(QStringLiteral("Press a key of the unit to see what it starts."), body);
    keyResult_->setWordWrap(true);
    keyResult_->setTextFormat(Qt::PlainText);
    keyResult_->setFixedWidth(keys_->minimumWidth());
    keyResult_->setFixedHeight(3 * keyResult_->fontMetrics().lineSpacing() + 2);
    keyResult_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    bodyLayout->addWidget(keyResult_, 0, Qt::AlignHCenter);
    bodyLayout->addStretch(1);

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
    faults_->setMinimumHeight(48);
    faults_->setMaximumHeight(96);
    faultNews_ = new QLabel(faultBox);
    faultNews_->setWordWrap(true);
    faultNews_->setTextFormat(Qt::PlainText);
    clear_ = new QPushButton(QStringLiteral("Clear"), faultBox);
    clearAll_ = new QPushButton(QStringLiteral("Clear all"), faultBox);
    faultLayout->addWidget(faultKind_, 0, 0);
    faultLayout->addWidget(faultTarget_, 0, 1, 1, 2);
    faultLayout->addWidget(faultCount_, 1, 1);
    faultLayout->addWidget(arm_, 1, 2);
    faultLayout->addWidget(faults_, 2, 0, 1, 3);
    faultLayout->addWidget(faultNews_, 3, 0, 1, 3);
    faultLayout->addWidget(clear_, 4, 1);
    faultLayout->addWidget(clearAll_, 4, 2);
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
        clearedHere_.insert(id);
        act([id] { nv::fault_clear(id); });
    });
    connect(clearAll_, &QPushButton::clicked, this, [this] {
        for (const nv::Fault& f : model_.unit.faults) clearedHere_.insert(f.id);
        act([] { nv::fault_clear(); });
    });
    side->addWidget(faultBox);
    side->addStretch(1);

    auto* traceLabel = new QLabel(QStringLiteral("Trace (newest last)"), this);
    trace_ = new TraceView(this);

    // The unit on the left, as tall as its parts; what it is, its controls and its trace on
    // the right, the trace taking what height is left.
    body->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(8, 8, 8, 8);
    grid->addWidget(body, 0, 0, 4, 1);
    grid->addWidget(banner_, 0, 1);
    grid->addWidget(controls_, 1, 1);
    grid->addWidget(traceLabel, 2, 1);
    grid->addWidget(trace_, 3, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(3, 1);
    grid->setColumnMinimumWidth(1, 330);
    // The fault kinds' dropped list is a window of its own, which takes no colours from this
    // one by itself: it is given the dark ones too.
    faultKind_->view()->window()->setPalette(palette());
    faultKind_->view()->setPalette(palette());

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
    // The faults of the same unit as read before; a unit that went or was made again struck none.
    std::vector<nv::Fault> before;
    if (!remade && model_.present() && next.presence == UnitState::Presence::Present) before = model_.unit.faults;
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
        // The source in force stands out, bold in its icon's colour; the other is dimmed.
        auto mark = [](QRadioButton* b, bool inForce, QColor ink) {
            QPalette pal = b->palette();
            pal.setColor(QPalette::WindowText, inForce ? ink : QColor(140, 146, 154));
            b->setPalette(pal);
            QFont f = b->font();
            f.setBold(inForce);
            b->setFont(f);
        };
        mark(battery_, battery_->isChecked(), kBatteryInk);
        mark(ac_, ac_->isChecked(), kAcInk);
    }
    int row = faults_->currentRow();
    faults_->clear();
    for (const nv::Fault& f : u.faults) {
        auto* item = new QListWidgetItem(faultText(f), faults_);
        item->setData(Qt::UserRole, static_cast<qlonglong>(f.id));
        item->setToolTip(item->text());
    }
    if (row >= 0 && row < faults_->count()) faults_->setCurrentRow(row);
    announceStrikes(before);
    trace_->setPlainText(u.trace.join('\n'));
    // The newest line in view, from its start.
    trace_->moveCursor(QTextCursor::End);
    trace_->moveCursor(QTextCursor::StartOfLine);
    trace_->horizontalScrollBar()->setValue(0);
    redraw();
}

QSize PanelWindow::sizeHint() const { return kDefaultSize.expandedTo(minimumSizeHint()); }

void PanelWindow::announceStrikes(const std::vector<nv::Fault>& before) {
    // A fault whose count went down struck; one that went with its last strike left the list
    // without the panel clearing it. A fault that strikes always leaves no mark in the unit:
    // its strikes show in the trace.
    QStringList news;
    for (const nv::Fault& was : before) {
        auto now = std::find_if(model_.unit.faults.begin(), model_.unit.faults.end(),
                                [&](const nv::Fault& f) { return f.id == was.id; });
        QString what = QStringLiteral("#%1 %2 %3").arg(was.id).arg(QString::fromStdString(was.kind),
                                                                   QString::fromStdString(was.target));
        if (now != model_.unit.faults.end()) {
            if (was.remaining > 0 && now->remaining < was.remaining)
                news << QStringLiteral("%1 struck (%2 left).").arg(what).arg(now->remaining);
        } else if (was.remaining == 1 && !clearedHere_.count(was.id)) {
            news << QStringLiteral("%1 struck its last time and is disarmed.").arg(what);
        }
    }
    clearedHere_.clear();
    if (news.isEmpty()) return;
    faultNews_->setText(QStringLiteral("%1  %2").arg(model_.now.toString("HH:mm:ss"), news.join(' ')));
    faultNews_->setToolTip(faultNews_->text());
}

void PanelWindow::redraw() {
    for (QWidget* w : std::initializer_list<QWidget*>{led_, screen_, power_, restarts_, keys_}) w->update();
    // What an element may have to cut short reads whole as its tooltip.
    LedLamp::Look led = LedLamp::look(model_);
    led_->setToolTip(led.caption);
    RestartBadge::Look restart = RestartBadge::look(model_);
    restarts_->setToolTip(restart.absent ? QString() : QStringLiteral("last: ") + restart.cause);
    PowerView::Look power = PowerView::look(model_);
    power_->setToolTip(power.absent ? QString() : QStringList{power.source, power.backlight, power.suspend, power.state}.join('\n'));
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
