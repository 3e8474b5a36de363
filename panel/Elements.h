// The drawn parts of the unit. Each element computes what it shows (its look) from the panel's
// model alone and paints that look; tests read the look and the pixels it gives.
#pragma once

#include <QColor>
#include <QDateTime>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "UnitState.h"

namespace panel {

// Everything an element may paint from: the unit, what the panel saw happen, and the moment
// the picture is for.
struct PanelModel {
    UnitState unit;
    Activity activity;
    QDateTime now;
    bool present() const { return unit.presence == UnitState::Presence::Present; }
};

class Element : public QWidget {
public:
    explicit Element(const PanelModel& model, QWidget* parent = nullptr) : QWidget(parent), model_(model) {}
    // Told after any element has painted itself (the benchmark times repaints with it).
    static std::function<void(Element*)> paintObserver;

protected:
    void paintEvent(QPaintEvent*) final;
    virtual void paint(QPainter& p) = 0;
    const PanelModel& model_;
};

// The tri-colour status LED.
class LedLamp : public Element {
public:
    struct Look {
        bool lit = false;
        QColor colour;    // what the lamp shows: the lit colours mixed, dark grey when off
        QString caption;  // "off", "red", "blinking red", "red + green"
    };
    static Look look(const PanelModel& m);
    using Element::Element;
    QSize sizeHint() const override { return {190, 26}; }
    QSize minimumSizeHint() const override { return {150, 26}; }

protected:
    void paint(QPainter& p) override;
};

// The backlit touch screen: what is on it turned to the display's orientation, the task bar
// shown or hidden, lit at the brightness applied for the power source, dark when the light is
// off, white while the unit restarts.
class ScreenView : public Element {
public:
    struct Look {
        bool absent = false;     // no unit: the screen shows why
        bool lit = false;
        int brightness = 0;      // applied, 0..255 as the backlight service keeps it
        double shade = 1.0;      // darkness laid over the picture: 0 full light, 1 black
        int degrees = 0;
        bool taskBar = false;    // the task bar shown (not hidden automatically)
        bool touch = false;
        bool flash = false;      // restarting
        QString caption;
    };
    static Look look(const PanelModel& m);
    using Element::Element;
    QSize sizeHint() const override { return {244, 256}; }
    QSize minimumSizeHint() const override { return sizeHint(); }
    // The screen's area within the element.
    QRect screenRect() const;
    // Where the touch mark and the task bar's strip lie on the glass s for an orientation: the
    // mark keeps to the top right corner of what is shown, away from the task bar's edge and
    // its words.
    struct Marks {
        QRectF touch;
        QRectF taskBar;
    };
    static Marks marks(const QRect& s, int degrees);

protected:
    void paint(QPainter& p) override;
};

// One peripheral or setting shown as an icon that is lit when on.
class Indicator : public Element {
public:
    enum class Kind { Wlan, Bluetooth, Scanner, Touch, PowerButton, Cpu };
    struct Look {
        bool on = false;
        QString label;
    };
    static Look look(const PanelModel& m, Kind kind);
    Indicator(const PanelModel& model, Kind kind, QWidget* parent = nullptr) : Element(model, parent), kind_(kind) {}
    QSize sizeHint() const override { return {58, 50}; }
    Kind kind() const { return kind_; }

protected:
    void paint(QPainter& p) override;

private:
    Kind kind_;
};

// The vibrator: waves that move while it runs (switched on, or a timed vibration).
class VibratorView : public Element {
public:
    struct Look {
        bool running = false;
        QString label;
    };
    static Look look(const PanelModel& m);
    explicit VibratorView(const PanelModel& model, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {58, 50}; }
    // Starts or stops the waves' movement as the look says.
    void follow();

protected:
    void paint(QPainter& p) override;

private:
    QTimer wave_;
    int phase_ = 0;
};

// The power source and what follows from it: the brightness and time-outs in force.
class PowerView : public Element {
public:
    struct Look {
        bool absent = false;
        bool onAc = false;
        QString source, backlight, suspend, state;
    };
    static Look look(const PanelModel& m);
    using Element::Element;
    QSize sizeHint() const override { return {280, 74}; }

protected:
    void paint(QPainter& p) override;
};

// Restarts: a flash when one happens, the count and the last cause.
class RestartBadge : public Element {
public:
    struct Look {
        bool absent = false;
        bool flash = false;
        qint64 count = 0;
        QString cause;
    };
    static Look look(const PanelModel& m);
    using Element::Element;
    QSize sizeHint() const override { return {220, 44}; }

protected:
    void paint(QPainter& p) override;
};

// The unit's 29 hardware keys; a key pressed is told to the panel by name.
class KeyPad : public Element {
public:
    explicit KeyPad(const PanelModel& model, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {250, 156}; }
    std::function<void(const QString& key)> onPress;
    static const QStringList& keyNames();
    QRect keyRect(int index) const;
    // As when the key is pressed on the unit.
    void press(const QString& key);

protected:
    void paint(QPainter& p) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    QString pressed_;
    QTimer release_;
};

}  // namespace panel
