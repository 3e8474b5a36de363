// What the panel knows of the unit: the state its services keep (read from the unit's status),
// the newest trace lines and the armed faults, and what the panel saw happen between two reads
// (the LED switching, a vibration, a restart, the unit re-made). Every drawn element paints
// from this model only.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <deque>
#include <nlohmann/json.hpp>
#include <vector>

#include "norvane/host.h"

namespace panel {

struct KeyAssignment {
    QString key;
    QString action;       // as the key handling read it: "default", "no function", "scan", "application"
    QString application;  // for "application"
};

struct UnitState {
    enum class Presence { Missing, BeingMade, Present };
    Presence presence = Presence::Missing;
    QString dir;
    QString problem;  // why the unit cannot be read, when it is not present

    QString model, profile;
    bool wlan = false, bluetooth = false, scanner = false, vibrator = false;
    bool powerButton = false, touch = false;
    int cpuMode = 0;
    bool ledRed = false, ledGreen = false, ledBlue = false;
    qint64 timedVibrations = 0, lastVibration = 0;

    bool backlightOn = false;
    int acBrightness = 0, batteryBrightness = 0, appliedBrightness = 0;
    qint64 acBacklightTimeout = 0, batteryBacklightTimeout = 0;
    bool backlightAlwaysOn = false;
    bool onAc = false;
    QString powerState;
    qint64 acSuspend = 0, batterySuspend = 0;

    int orientation = 0, degrees = 0;
    bool taskBarAutoHide = false;

    qint64 restarts = 0;
    QString lastRestart;

    std::vector<KeyAssignment> keys;
    QStringList trace;
    std::vector<nv::Fault> faults;

    // Reads the state out of the unit's status (as unit_status_json gives it). A status without
    // a profile is a unit whose making has not committed yet.
    static UnitState fromStatus(const nlohmann::json& status);
    // Reads the unit that the platform has open now: status, trace tail, faults.
    static UnitState read(const QString& dir, int traceLines);

    // What pressing the hardware key would start, as the key handling's table has it.
    QString keyAction(const QString& key) const;
};

// What the key does on the unit while the key handling's table holds nothing for it.
QString defaultKeyFunction(const QString& key);

// The CPU mode numbers as the unit names them.
QString cpuModeName(int mode);

// What happened between reads: tracked by comparing each new state with the one before.
struct Activity {
    // Moments at which each LED colour switched (red, green, blue), newest last.
    std::deque<QDateTime> ledSwitches[3];
    QDateTime vibrateUntil;
    QDateTime restartFlashUntil;
    QDateTime remadeAt;  // the unit was made again underneath the panel

    // A colour that switched at least twice within the last 2 s, the last time no longer ago
    // than the end of a blink's off phase, is blinking.
    bool blinking(int colour, const QDateTime& now) const;
    bool vibrating(const QDateTime& now) const { return vibrateUntil.isValid() && now < vibrateUntil; }
    bool restartFlash(const QDateTime& now) const { return restartFlashUntil.isValid() && now < restartFlashUntil; }

    // Takes in a new state. remade: the store underneath is another unit than before.
    void update(const UnitState& before, const UnitState& after, bool remade, const QDateTime& now);
    // The next moment at which something drawn from this activity changes by itself (a pulse
    // or a flash ends, a blink label expires); invalid when nothing is pending.
    QDateTime nextExpiry(const QDateTime& now) const;
};

// A timed vibration is drawn at least this long, so a pulse of a few milliseconds is seen.
constexpr int kMinPulseMs = 600;
constexpr int kRestartFlashMs = 800;
constexpr int kBlinkWindowMs = 2000;
// A blink holds the LED on, then off, this long each; the label ends this long after the last
// switch, the off phase and the moment a blink that follows takes to start.
constexpr int kBlinkPhaseMs = 800;
constexpr int kBlinkEndMs = kBlinkPhaseMs + 100;

}  // namespace panel
