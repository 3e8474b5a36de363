/*
 * Draws the state of a unit as a set of small widgets and turns clicks on the drawn keys into
 * callbacks. Except for the key pad, an element works in two steps: look() reduces the PanelModel
 * to plain values such as flags, colours and captions, and paint() calls look() again on each
 * repaint and draws from the result. Element::paintEvent() sets up the painter for them and
 * reports the finished paint to an observer. The model is only read here, and passing effects
 * (blinking, vibrating, the restart flash) are judged against the model's own time, m.now. Only
 * the vibrator's wave phase and the key pad's pressed key are kept between paints, both driven by
 * timers.
 */
#include "Elements.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>
#include <algorithm>

#include "norvane/key_names.h"

namespace panel {

namespace {

const QColor kBody(48, 52, 58);
const QColor kInk(230, 232, 235);
const QColor kDim(120, 126, 134);
const QColor kOn(80, 200, 120);
// kOff colours icons at rest; kDim is for secondary text and the "no function" dot.
const QColor kOff(88, 94, 102);

QString onOff(bool on) { return on ? QStringLiteral("on") : QStringLiteral("off"); }

}  // namespace

// One observer shared by all elements, empty unless someone sets it. It is called after each paint
// with the element that was painted.
std::function<void(Element*)> Element::paintObserver;

void Element::paintEvent(QPaintEvent*) {
    {
        // The inner block ends the painter before the observer runs, so the observer never meets a
        // widget with a painter still active on it.
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        paint(p);
    }
    if (paintObserver) paintObserver(this);
}

// ---- LED --------------------------------------------------------------------------------

LedLamp::Look LedLamp::look(const PanelModel& m) {
    Look l;
    // This dark grey stays for an absent unit and for a lamp with no colour lit.
    l.colour = QColor(40, 40, 44);
    if (!m.present()) {
        l.caption = QStringLiteral("LED —");
        return l;
    }
    const UnitState& u = m.unit;
    // The order red, green, blue is also the channel number given to activity.blinking(), so the
    // two arrays and that numbering must stay in step.
    const bool lit[3] = {u.ledRed, u.ledGreen, u.ledBlue};
    static const char* const kNames[3] = {"red", "green", "blue"};
    int r = 0, g = 0, b = 0;
    QStringList parts;
    for (int c = 0; c < 3; ++c) {
        // A blinking channel is named even while its lit flag is off, so the caption holds steady
        // through the blink. The lamp's colour follows the lit flags alone: red in its dark phase
        // reads "LED blinking red" beside a dark lamp.
        bool blinking = m.activity.blinking(c, m.now);
        if (lit[c] || blinking) parts << (blinking ? QStringLiteral("blinking ") : QString()) + kNames[c];
    }
    if (u.ledRed) r = 255;
    if (u.ledGreen) g = 220;
    if (u.ledBlue) b = 255;
    l.lit = u.ledRed || u.ledGreen || u.ledBlue;
    // Unlit channels are raised to 30 so the colour looks less harsh: red alone gives 255, 30, 30,
    // and red with green 255, 220, 30.
    if (l.lit) l.colour = QColor(std::max(r, 30), std::max(g, 30), std::max(b, 30));
    l.caption = QStringLiteral("LED ") + (parts.isEmpty() ? QStringLiteral("off") : parts.join(QStringLiteral(" + ")));
    return l;
}

void LedLamp::paint(QPainter& p) {
    Look l = look(model_);
    // The glow has radius 12 about x = 12, so it spans 0 to 24 and stays clear of the caption,
    // which starts at 28.
    QPointF c(12, height() / 2.0);
    if (l.lit) {
        QRadialGradient glow(c, 12);
        QColor halo = l.colour;
        halo.setAlpha(150);
        glow.setColorAt(0, halo);
        glow.setColorAt(1, Qt::transparent);
        p.setPen(Qt::NoPen);
        p.setBrush(glow);
        p.drawEllipse(c, 12, 12);
    }
    p.setPen(QPen(QColor(20, 20, 22), 1.5));
    p.setBrush(l.colour);
    p.drawEllipse(c, 6.5, 6.5);
    p.setPen(kInk);
    p.drawText(QRect(28, 0, width() - 28, height()), Qt::AlignVCenter | Qt::AlignLeft, l.caption);
}

// ---- Screen -------------------------------------------------------------------------------

ScreenView::Look ScreenView::look(const PanelModel& m) {
    Look l;
    if (!m.present()) {
        l.absent = true;
        // paint() compares the caption with "no unit" and "damaged unit" to choose its longer
        // explanation, so a change to either text must be made in both places.
        l.caption = m.unit.presence == UnitState::Presence::BeingMade ? QStringLiteral("the unit is being made")
                    : m.unit.presence == UnitState::Presence::Damaged ? QStringLiteral("damaged unit")
                                                                      : QStringLiteral("no unit");
        return l;
    }
    const UnitState& u = m.unit;
    l.lit = u.backlightOn;
    l.brightness = u.appliedBrightness;
    // The brightness scale the unit's settings use runs to 100; a dark screen keeps a trace of
    // its picture so a user sees it is off, not gone.
    double level = std::clamp(u.appliedBrightness, 0, 100) / 100.0;
    // The shade is the opacity of the black laid over the picture. Brightness 100 gives 0, 40
    // gives 0.45 and 0 gives 0.75, so even the dimmest lit screen stays lighter than one with its
    // backlight off, at 0.9. The caption shows the brightness as it came, without the clamping
    // used here.
    l.shade = l.lit ? 0.75 * (1.0 - level) : 0.9;
    l.degrees = u.degrees;
    // The model holds "hides itself"; the look holds the opposite, "is shown in full".
    l.taskBar = !u.taskBarAutoHide;
    l.touch = u.touch;
    l.flash = m.activity.restartFlash(m.now);
    l.caption = QStringLiteral("backlight %1 · %2 on %3 · %4°")
                    .arg(onOff(l.lit))
                    .arg(l.brightness)
                    .arg(u.onAc ? QStringLiteral("AC") : QStringLiteral("battery"))
                    .arg(l.degrees);
    return l;
}

// Finds where the screen lies in the widget, always upright: rotation turns the content inside
// this rectangle, not the rectangle itself.
QRect ScreenView::screenRect() const {
    // QVGA proportions (3:4), centred above the caption.
    int h = height() - 24, w = h * 3 / 4;
    // The height leads unless the width is too small for it. A widget of 200 by 264 gives 180 by
    // 240; at 128 wide, 180 exceeds the 120 allowed, so the screen becomes 120 by 160.
    if (w > width() - 8) {
        w = width() - 8;
        h = w * 4 / 3;
    }
    return QRect((width() - w) / 2, 2, w, h);
}

// Gives the places of the touch ring and the task bar in widget coordinates, after the content's
// rotation. paint() takes the ring's place from here; its other content is drawn through an equal
// rotation of the painter.
ScreenView::Marks ScreenView::marks(const QRect& s, int degrees) {
    // Qt applies the step added last first: points are turned about the origin and then moved to
    // the screen's centre. In the other order the content would swing away from the screen. The
    // half puts the pivot in the middle of the centre pixel.
    QTransform turn;
    turn.translate(s.center().x() + 0.5, s.center().y() + 0.5);
    turn.rotate(degrees);
    // A quarter turn swaps the content's sides so that it fills the screen once turned: a screen
    // of 180 by 240 holds content of 240 by 180. Any angle other than exactly 90 or 270 keeps the
    // upright size.
    bool sideways = degrees == 90 || degrees == 270;
    QSizeF cs = sideways ? QSizeF(s.height(), s.width()) : QSizeF(s.size());
    QRectF c(-cs.width() / 2, -cs.height() / 2, cs.width(), cs.height());
    Marks m;
    // At 90 degrees on a 180 by 240 screen, the square at x 107 to 117, y -87 to -77 from the
    // centre turns to x 77 to 87, y 107 to 117: the content's top right corner lands at the bottom
    // right.
    m.touch = turn.mapRect(QRectF(c.right() - 13, c.top() + 3, 10, 10));
    // The height of 20 takes in both forms that paint() draws: the bar of 18 and, when it hides,
    // the label that starts 20 above the edge.
    m.taskBar = turn.mapRect(QRectF(c.left(), c.bottom() - 20, c.width(), 20));
    return m;
}

// Paints in layers: frame and caption, turned content, black shade, then the touch ring and
// messages. The last ones come after the shade so that a dark screen does not dim them.
void ScreenView::paint(QPainter& p) {
    Look l = look(model_);
    QRect s = screenRect();
    p.setPen(QPen(QColor(15, 15, 18), 4));
    p.setBrush(QColor(8, 8, 10));
    p.drawRoundedRect(s.adjusted(-3, -3, 3, 3), 4, 4);
    p.setPen(kInk);
    p.drawText(QRect(0, s.bottom() + 4, width(), 18), Qt::AlignCenter, l.caption);
    if (l.absent) {
        p.setPen(kDim);
        QString why = l.caption == QStringLiteral("no unit")
                          ? QStringLiteral("No unit at\n%1\n\nnorvane-terminal init").arg(model_.unit.dir)
                      : l.caption == QStringLiteral("damaged unit")
                          ? QStringLiteral("The unit at\n%1\nis damaged\n\nnorvane-terminal init --force")
                                .arg(model_.unit.dir)
                          : QStringLiteral("The unit is\nbeing made…");
        // Wrapping is allowed at any character because a directory path may have no blank to break
        // at.
        p.drawText(s.adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWrapAnywhere, why);
        return;
    }
    // The save covers the clip, the rotation and the smaller font; the matching restore brings all
    // three back before the upright layers are drawn.
    p.save();
    p.setClipRect(s);
    // What the unit shows, drawn in the display's orientation: the content's own "up" turns
    // with the screen.
    p.translate(s.center() + QPointF(0.5, 0.5));
    p.rotate(l.degrees);
    // The content's size and pivot repeat those in marks(); if the two differ, the touch ring no
    // longer sits in the content's corner.
    bool sideways = l.degrees == 90 || l.degrees == 270;
    QSizeF cs = sideways ? QSizeF(s.height(), s.width()) : QSizeF(s.size());
    QRectF c(-cs.width() / 2, -cs.height() / 2, cs.width(), cs.height());
    QLinearGradient desk(c.topLeft(), c.bottomLeft());
    desk.setColorAt(0, QColor(58, 110, 165));
    desk.setColorAt(1, QColor(30, 70, 120));
    p.setPen(Qt::NoPen);
    p.setBrush(desk);
    p.drawRect(c);
    // A window of the running program, with its caption at the content's top.
    QRectF win = c.adjusted(10, 18, -10, -40);
    p.setBrush(QColor(236, 236, 232));
    p.drawRect(win);
    p.setBrush(QColor(10, 36, 106));
    p.drawRect(QRectF(win.left(), win.top(), win.width(), 16));
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setPointSizeF(f.pointSizeF() * 0.85);
    p.setFont(f);
    p.drawText(QRectF(win.left() + 4, win.top(), win.width() - 8, 16), Qt::AlignVCenter | Qt::AlignLeft,
               model_.unit.model.isEmpty() ? QStringLiteral("Norvane") : model_.unit.model);
    p.setPen(QColor(40, 40, 40));
    p.drawText(win.adjusted(6, 20, -6, -6), Qt::AlignTop | Qt::AlignLeft | Qt::TextWordWrap,
               QStringLiteral("▲ top of the screen\n%1°").arg(l.degrees));
    // The task bar along the content's bottom edge, or the thin edge it hides behind.
    if (l.taskBar) {
        QRectF bar(c.left(), c.bottom() - 18, c.width(), 18);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(200, 200, 196));
        p.drawRect(bar);
        p.setBrush(QColor(60, 130, 60));
        p.drawRect(QRectF(bar.left() + 2, bar.top() + 3, 34, 12));
        p.setPen(Qt::white);
        p.drawText(QRectF(bar.left() + 2, bar.top() + 3, 34, 12), Qt::AlignCenter, QStringLiteral("Start"));
        p.setPen(QColor(30, 30, 30));
        p.drawText(bar.adjusted(0, 0, -4, 0), Qt::AlignVCenter | Qt::AlignRight, QStringLiteral("task bar"));
    } else {
        p.setPen(QPen(QColor(200, 200, 196), 2));
        p.drawLine(QPointF(c.left(), c.bottom() - 1), QPointF(c.right(), c.bottom() - 1));
        p.setPen(QColor(220, 220, 220));
        p.drawText(QRectF(c.left(), c.bottom() - 20, c.width() - 4, 16), Qt::AlignRight | Qt::AlignVCenter,
                   QStringLiteral("task bar hides"));
    }
    p.restore();
    // The restore dropped the clip along with the rotation, so it is set again to keep the later
    // layers inside the screen.
    p.setClipRect(s);
    // The shade becomes an alpha value: 0.9 gives 229 of 255, and 0 leaves the picture as it is.
    p.fillRect(s, QColor(0, 0, 0, static_cast<int>(255 * l.shade)));
    // Touch: a ring in the top right corner of what is shown, struck through when the panel
    // ignores touches.
    QRectF t = marks(s, l.degrees).touch;
    // The rectangle is already turned, so the ring is drawn with the painter upright.
    p.setPen(QPen(l.touch ? kOn : QColor(220, 80, 70), 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(t);
    if (!l.touch) p.drawLine(t.topLeft(), t.bottomRight());
    // The flash is almost opaque and covers the content and the ring; its text stays upright at
    // any rotation.
    if (l.flash) {
        p.fillRect(s, QColor(255, 255, 255, 235));
        p.setPen(QColor(30, 30, 30));
        p.drawText(s, Qt::AlignCenter, QStringLiteral("Restarting…"));
    }
    // Left out during a flash, since both texts sit near the middle and would overlap. Cutting 30
    // off the bottom moves this one up by 15.
    if (!l.lit && !l.flash) {
        p.setPen(QColor(150, 150, 150));
        p.drawText(s.adjusted(0, 0, 0, -30), Qt::AlignCenter, QStringLiteral("backlight off"));
    }
}

// ---- Indicators ---------------------------------------------------------------------------

Indicator::Look Indicator::look(const PanelModel& m, Kind kind) {
    Look l;
    const UnitState& u = m.unit;
    bool present = m.present();
    switch (kind) {
        case Kind::Wlan: l = {u.wlan, QStringLiteral("WLAN")}; break;
        case Kind::Bluetooth: l = {u.bluetooth, QStringLiteral("Bluetooth")}; break;
        case Kind::Scanner: l = {u.scanner, QStringLiteral("Scanner")}; break;
        case Kind::Touch: l = {u.touch, QStringLiteral("Touch")}; break;
        case Kind::PowerButton: l = {u.powerButton, QStringLiteral("Power key")}; break;
        // The CPU entry shows a mode rather than a switch, so it counts as on whenever a unit is
        // present.
        case Kind::Cpu: l = {true, cpuModeName(u.cpuMode)}; break;
    }
    // An absent unit overrides what the switch above took from the model. The other labels are
    // fixed names and stay; the CPU label would show a mode, so it becomes a dash.
    if (!present) l.on = false;
    if (!present && kind == Kind::Cpu) l.label = QStringLiteral("CPU —");
    return l;
}

void Indicator::paint(QPainter& p) {
    Look l = look(model_, kind_);
    QColor c = l.on ? kOn : kOff;
    // Icons are drawn around this point, 18 below the top; the label takes the bottom 16 pixels.
    QPointF o(width() / 2.0, 18);
    p.setPen(QPen(c, 2.2, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    switch (kind_) {
        case Kind::Wlan:
            // Qt measures arcs in sixteenths of a degree, counter-clockwise from three o'clock.
            // From 45 over 90 degrees gives a quarter circle centred on the top, here at three
            // radii about one point.
            for (int r : {5, 10, 15}) p.drawArc(QRectF(o.x() - r, o.y() + 6 - r, 2 * r, 2 * r), 45 * 16, 90 * 16);
            p.setBrush(c);
            p.drawEllipse(QPointF(o.x(), o.y() + 5), 1.8, 1.8);
            break;
        case Kind::Bluetooth: {
            QPainterPath rune;
            rune.moveTo(o.x() - 5, o.y() - 5);
            rune.lineTo(o.x() + 5, o.y() + 5);
            rune.lineTo(o.x(), o.y() + 10);
            rune.lineTo(o.x(), o.y() - 10);
            rune.lineTo(o.x() + 5, o.y() - 5);
            rune.lineTo(o.x() - 5, o.y() + 5);
            p.drawPath(rune);
            break;
        }
        case Kind::Scanner:
            p.drawRect(QRectF(o.x() - 9, o.y() - 8, 18, 12));
            if (l.on) {
                p.setPen(QPen(QColor(240, 60, 50), 2));
                p.drawLine(QPointF(o.x() - 14, o.y() + 9), QPointF(o.x() + 14, o.y() + 9));
            }
            break;
        case Kind::Touch:
            p.drawEllipse(o, 7, 7);
            p.drawEllipse(o, 2, 2);
            break;
        case Kind::PowerButton:
            // The arc runs 300 degrees from 120 round to 60, which leaves a gap of 60 degrees at
            // the top for the upright stroke.
            p.drawArc(QRectF(o.x() - 8, o.y() - 8, 16, 16), 120 * 16, 300 * 16);
            p.drawLine(QPointF(o.x(), o.y() - 11), QPointF(o.x(), o.y() - 2));
            break;
        case Kind::Cpu:
            // Blue replaces the on colour, so that a CPU mode does not read as something switched
            // on.
            if (model_.present()) c = QColor(110, 170, 230);
            p.setPen(QPen(c, 1.6));
            p.drawRect(QRectF(o.x() - 8, o.y() - 8, 16, 16));
            for (int i = -1; i <= 1; ++i) {
                p.drawLine(QPointF(o.x() + 5 * i, o.y() - 12), QPointF(o.x() + 5 * i, o.y() - 8));
                p.drawLine(QPointF(o.x() + 5 * i, o.y() + 8), QPointF(o.x() + 5 * i, o.y() + 12));
            }
            break;
    }
    // The CPU is left out because it has no off state; with no unit its grey icon and the dash say
    // enough.
    if (!l.on && kind_ != Kind::Cpu) {
        p.setPen(QPen(QColor(200, 80, 70, 200), 1.6));
        p.drawLine(QPointF(o.x() - 12, o.y() + 10), QPointF(o.x() + 12, o.y() - 10));
    }
    p.setPen(l.on ? kInk : kDim);
    QFont f = p.font();
    f.setPointSizeF(f.pointSizeF() * 0.85);
    p.setFont(f);
    p.drawText(QRect(0, height() - 16, width(), 16), Qt::AlignCenter, l.label);
}

// ---- Vibrator -----------------------------------------------------------------------------

VibratorView::VibratorView(const PanelModel& model, QWidget* parent) : Element(model, parent) {
    // The interval is only set here; follow() starts and stops the timer. Four phases of 70 ms
    // make a wave cycle of 280 ms.
    wave_.setInterval(70);
    connect(&wave_, &QTimer::timeout, this, [this] {
        phase_ = (phase_ + 1) % 4;
        update();
    });
}

VibratorView::Look VibratorView::look(const PanelModel& m) {
    Look l;
    if (!m.present()) return {false, QStringLiteral("Vibrator")};
    // It counts as running while the unit's flag is set or while the recorded activity still lasts
    // at m.now.
    l.running = m.unit.vibrator || m.activity.vibrating(m.now);
    l.label = l.running ? QStringLiteral("vibrating") : QStringLiteral("Vibrator");
    return l;
}

// Brings the timer in line with the model and asks for a repaint. It has to be called after a
// model change, since paint() itself never starts or stops the timer.
void VibratorView::follow() {
    // The waves move only while it runs: no timer while the vibrator rests.
    bool run = look(model_).running;
    // Starting an active QTimer restarts its interval, so calls closer together than 70 ms would
    // keep putting off the next phase.
    if (run && !wave_.isActive()) wave_.start();
    if (!run) wave_.stop();
    update();
}

void VibratorView::paint(QPainter& p) {
    Look l = look(model_);
    QPointF o(width() / 2.0, 18);
    // Odd phases shift the body right and even ones left, by 1.5, so it seems to shake.
    double shake = l.running ? (phase_ % 2 ? 1.5 : -1.5) : 0;
    QColor c = l.running ? QColor(240, 170, 60) : kOff;
    p.setPen(QPen(c, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(o.x() - 6 + shake, o.y() - 10, 12, 20), 3, 3);
    if (l.running) {
        // The inner radius grows from 10 to 13 over the phases and then falls back, which makes
        // the waves appear to move outwards.
        int r = 10 + phase_;
        for (int side : {-1, 1}) {
            // Both arcs are centred on the horizontal: -35 to 35 degrees on the right and 145 to
            // 215 on the left. The outer pair is 4 further out and spans 60 degrees.
            p.drawArc(QRectF(o.x() - r, o.y() - r, 2 * r, 2 * r), side > 0 ? -35 * 16 : 145 * 16, 70 * 16);
            p.drawArc(QRectF(o.x() - r - 4, o.y() - r - 4, 2 * r + 8, 2 * r + 8), side > 0 ? -30 * 16 : 150 * 16,
                      60 * 16);
        }
    }
    p.setPen(l.running ? kInk : kDim);
    QFont f = p.font();
    f.setPointSizeF(f.pointSizeF() * 0.85);
    p.setFont(f);
    p.drawText(QRect(0, height() - 16, width(), 16), Qt::AlignCenter, l.label);
}

// ---- Power --------------------------------------------------------------------------------

PowerView::Look PowerView::look(const PanelModel& m) {
    Look l;
    if (!m.present()) {
        // The remaining texts stay empty, and paint() then draws blank lines for them.
        l.absent = true;
        l.source = QStringLiteral("no unit");
        return l;
    }
    const UnitState& u = m.unit;
    l.onAc = u.onAc;
    l.source = u.onAc ? QStringLiteral("On external power (AC)") : QStringLiteral("On battery");
    // A timeout of 0 means the backlight is not switched off by time; any other value is shown as
    // a bare number.
    auto timeout = [](qint64 t) { return t == 0 ? QStringLiteral("always on") : QStringLiteral("off after %1").arg(t); };
    // The leading values are those in force for the present power source, and the brackets give
    // both. On battery with brightness 40 and 80 and a timeout of 30 it reads "Backlight 40, off
    // after 30 (battery 40, AC 80)".
    l.backlight = QStringLiteral("Backlight %1, %2 (battery %3, AC %4)")
                      .arg(u.onAc ? u.acBrightness : u.batteryBrightness)
                      .arg(timeout(u.onAc ? u.acBacklightTimeout : u.batteryBacklightTimeout))
                      .arg(u.batteryBrightness)
                      .arg(u.acBrightness);
    l.suspend = QStringLiteral("Suspends after %1 s idle (battery %2 s, AC %3 s)")
                    .arg(u.onAc ? u.acSuspend : u.batterySuspend)
                    .arg(u.batterySuspend)
                    .arg(u.acSuspend);
    l.state = QStringLiteral("Power state: %1").arg(u.powerState.isEmpty() ? QStringLiteral("?") : u.powerState);
    return l;
}

void PowerView::paint(QPainter& p) {
    Look l = look(model_);
    QRectF icon(6, 10, 34, 20);
    QColor c = l.absent ? kOff : (l.onAc ? QColor(240, 200, 80) : kOn);
    p.setPen(QPen(c, 2));
    p.setBrush(Qt::NoBrush);
    if (l.onAc) {
        // A plug.
        p.drawRoundedRect(QRectF(icon.left() + 8, icon.top() + 4, 16, 12), 2, 2);
        p.drawLine(QPointF(icon.left() + 12, icon.top()), QPointF(icon.left() + 12, icon.top() + 4));
        p.drawLine(QPointF(icon.left() + 20, icon.top()), QPointF(icon.left() + 20, icon.top() + 4));
        p.drawLine(QPointF(icon.left() + 16, icon.top() + 16), QPointF(icon.left() + 16, icon.bottom() + 6));
    } else {
        // A battery.
        p.drawRect(QRectF(icon.left(), icon.top() + 2, 28, 16));
        p.fillRect(QRectF(icon.left() + 28, icon.top() + 7, 3, 6), c);
        // The fill has a fixed width and is no charge level; it only tells a present unit from an
        // absent one, whose battery stays hollow.
        if (!l.absent) p.fillRect(QRectF(icon.left() + 3, icon.top() + 5, 18, 10), c);
    }
    // A line too long for the width is cut with an ellipsis; the element's tooltip has it whole.
    auto line = [&](int y, const QString& text) {
        p.drawText(QRectF(48, y, width() - 48, 18), Qt::AlignVCenter | Qt::AlignLeft,
                   p.fontMetrics().elidedText(text, Qt::ElideRight, width() - 50));
    };
    p.setPen(l.absent ? kDim : kInk);
    QFont b = p.font();
    b.setBold(true);
    p.setFont(b);
    // The four lines are 18 high and stacked without gaps, so the element needs 72 pixels of
    // height to show them all. Only the first is bold.
    line(0, l.source);
    b.setBold(false);
    p.setFont(b);
    line(18, l.backlight);
    line(36, l.suspend);
    p.setPen(kDim);
    line(54, l.state);
}

// ---- Restarts -----------------------------------------------------------------------------

RestartBadge::Look RestartBadge::look(const PanelModel& m) {
    Look l;
    if (!m.present()) {
        l.absent = true;
        return l;
    }
    l.count = m.unit.restarts;
    l.cause = m.unit.lastRestart.isEmpty() ? QStringLiteral("none yet") : m.unit.lastRestart;
    // This is the same test the screen uses, so the badge and the screen flash together.
    l.flash = m.activity.restartFlash(m.now);
    return l;
}

void RestartBadge::paint(QPainter& p) {
    Look l = look(model_);
    QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.setPen(Qt::NoPen);
    p.setBrush(l.flash ? QColor(250, 190, 60) : QColor(58, 62, 70));
    p.drawRoundedRect(r, 6, 6);
    QColor ink = l.flash ? QColor(30, 30, 30) : kInk;
    // A circular arrow.
    QPointF o(20, height() / 2.0);
    p.setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // The arc covers 280 degrees from 60, and the two strokes after it form the arrowhead at its
    // start: at 60 degrees a radius of 8 gives the point 4 right and about 7 up.
    p.drawArc(QRectF(o.x() - 8, o.y() - 8, 16, 16), 60 * 16, 280 * 16);
    p.drawLine(QPointF(o.x() + 4, o.y() - 7), QPointF(o.x() + 8, o.y() - 10));
    p.drawLine(QPointF(o.x() + 4, o.y() - 7), QPointF(o.x() + 8, o.y() - 3));
    p.setPen(ink);
    if (l.absent) {
        p.drawText(r.adjusted(38, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Restarts —"));
        return;
    }
    QFont b = p.font();
    b.setBold(true);
    p.setFont(b);
    // The count takes the upper half of the badge and the cause the lower half, both to the right
    // of the arrow.
    p.drawText(r.adjusted(38, 3, -4, -r.height() / 2), Qt::AlignVCenter | Qt::AlignLeft,
               l.flash ? QStringLiteral("Restarting…  (restart %1)").arg(l.count) : QStringLiteral("Restarts: %1").arg(l.count));
    b.setBold(false);
    p.setFont(b);
    p.drawText(r.adjusted(38, r.height() / 2, -4, -3), Qt::AlignVCenter | Qt::AlignLeft,
               p.fontMetrics().elidedText(QStringLiteral("last: ") + l.cause, Qt::ElideRight, static_cast<int>(r.width() - 44)));
}

// ---- Keys ---------------------------------------------------------------------------------

KeyPad::KeyPad(const PanelModel& model, QWidget* parent) : Element(model, parent) {
    // A pressed key stays highlighted for 250 ms by this timer and not until the mouse button is
    // let go, so presses made through press() look the same as clicks.
    release_.setSingleShot(true);
    release_.setInterval(250);
    connect(&release_, &QTimer::timeout, this, [this] {
        pressed_.clear();
        update();
    });
}

const QStringList& KeyPad::keyNames() {
    // The unit's key table (the Button page's list): the keys the key handling knows.
    static const QStringList names = [] {
        // Built once on first use and kept, so the reference returned stays valid and the order,
        // which fixes each key's place on the pad, does not change.
        QStringList n;
        for (const char16_t* k : nv::keys::kKeyNames) n << QString::fromUtf16(k);
        return n;
    }();
    return names;
}

QRect KeyPad::keyRect(int index) const {
    // Five columns and six rows hold up to 30 keys; a longer table would run past the bottom. With
    // a widget of 304 by 184 the cells are 60 by 30, and index 7 falls in column 2, row 1, at 122,
    // 32. The 3 taken off each side leaves a gap between keys.
    constexpr int kCols = 5;
    int w = (width() - 4) / kCols, h = (height() - 4) / 6;
    return QRect(2 + (index % kCols) * w, 2 + (index / kCols) * h, w - 3, h - 3);
}

void KeyPad::press(const QString& key) {
    pressed_ = key;
    // Restarting the timer gives a second key pressed within 250 ms its full time, instead of
    // being cleared by the first one's timeout.
    release_.start();
    update();
    // The callback comes last, when the pad's own state is already complete, and it may be left
    // unset.
    if (onPress) onPress(key);
}

void KeyPad::mousePressEvent(QMouseEvent* e) {
    const QStringList& names = keyNames();
    // Uses the same rectangles as paint(), so a click hits what is drawn; one in a gap between
    // keys does nothing.
    for (int i = 0; i < names.size(); ++i)
        if (keyRect(i).contains(e->position().toPoint())) {
            press(names[i]);
            return;
        }
}

void KeyPad::paint(QPainter& p) {
    const QStringList& names = keyNames();
    QFont f = p.font();
    f.setPointSizeF(f.pointSizeF() * 0.72);
    p.setFont(f);
    for (int i = 0; i < names.size(); ++i) {
        QRect r = keyRect(i);
        // Between presses pressed_ is empty and matches no named key. A press of a name outside
        // the table highlights nothing.
        bool down = names[i] == pressed_;
        p.setPen(QPen(QColor(20, 20, 22), 1));
        p.setBrush(down ? QColor(120, 170, 230) : QColor(78, 84, 92));
        p.drawRoundedRect(r, 4, 4);
        p.setPen(down ? QColor(10, 10, 10) : kInk);
        p.drawText(r, Qt::AlignCenter, names[i]);
        // A dot for a key the Button page assigned: blue an application, green the scan, grey
        // no function.
        if (!model_.present()) continue;
        // Names are compared without regard to case, and if a key is listed more than once the
        // last entry wins.
        QString a;
        for (const KeyAssignment& k : model_.unit.keys)
            if (k.key.compare(names[i], Qt::CaseInsensitive) == 0) a = k.action;
        // Any other action, or none, gives an invalid colour, and the key then gets no dot.
        QColor dot = a == "application" ? QColor(110, 170, 240) : a == "scan" ? kOn : a == "no function" ? kDim : QColor();
        if (dot.isValid()) {
            p.setPen(Qt::NoPen);
            p.setBrush(dot);
            p.drawEllipse(QPointF(r.right() - 4, r.top() + 4), 2.5, 2.5);
        }
    }
}

}  // namespace panel
