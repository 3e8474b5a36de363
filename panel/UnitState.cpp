/*
 * Turns the unit's status JSON into a plain UnitState and works out, from two successive states,
 * what should still be drawn as moving. UnitState::read parses the platform's status, hands it to
 * fromStatus, then adds the trace tail and the faults. A field that is missing or of the wrong
 * type becomes zero, false or empty text instead of an error. Activity::update compares a new
 * state with the one before it and stores moments; blinking and nextExpiry answer from those
 * moments against the time the caller passes in.
 */
#include "UnitState.h"

#include <algorithm>
#include <map>

namespace panel {

namespace {

using Json = nlohmann::json;

// Follows one key, or two when b is given: with {"led":{"red":true}}, num(j, "led", "red") gives
// 1. A caller cannot tell a missing field from a stored 0.
int64_t num(const Json& j, const char* a, const char* b = nullptr) {
    const Json* v = &j;
    for (const char* k : {a, b}) {
        if (!k) break;
        if (!v->is_object() || !v->contains(k)) return 0;
        // The contains check has to come first: operator[] on a const object must not be used with
        // an absent key.
        v = &(*v)[k];
    }
    // The JSON library does not count a boolean as a number, so without this branch true would
    // read as 0.
    if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
    return v->is_number() ? v->get<int64_t>() : 0;
}

// Same walk as num; a number found at the end gives an empty string, not its digits.
QString str(const Json& j, const char* a, const char* b = nullptr) {
    const Json* v = &j;
    for (const char* k : {a, b}) {
        if (!k) break;
        if (!v->is_object() || !v->contains(k)) return {};
        v = &(*v)[k];
    }
    return v->is_string() ? QString::fromStdString(v->get<std::string>()) : QString();
}

}  // namespace

UnitState UnitState::fromStatus(const Json& s) {
    UnitState u;
    u.dir = str(s, "terminal");
    u.profile = str(s, "profile");
    // The profile's name is written in the same transaction as everything else the unit starts
    // with: without it the unit is still being made.
    u.presence = u.profile.isEmpty() ? Presence::BeingMade : Presence::Present;
    u.model = str(s, "model");
    // A status without "driver" gets an empty object here, so the fields read from d come out zero
    // or false.
    const Json d = s.value("driver", Json::object());
    u.wlan = num(d, "wlanPower");
    u.bluetooth = num(d, "btPower");
    u.scanner = num(d, "scannerPower");
    u.vibrator = num(d, "vibratorPower");
    u.powerButton = num(d, "powerButton");
    u.touch = num(d, "touchPanel");
    u.cpuMode = static_cast<int>(num(d, "ipmMode"));
    u.ledRed = num(d, "led", "red");
    u.ledGreen = num(d, "led", "green");
    u.ledBlue = num(d, "led", "blue");
    u.timedVibrations = num(d, "vibratorTimed", "count");
    u.lastVibration = num(d, "vibratorTimed", "lastDuration");
    u.backlightOn = num(s, "backlight", "on");
    u.acBrightness = static_cast<int>(num(s, "backlight", "acBrightness"));
    u.batteryBrightness = static_cast<int>(num(s, "backlight", "batteryBrightness"));
    u.appliedBrightness = static_cast<int>(num(s, "backlight", "appliedBrightness"));
    u.acBacklightTimeout = num(s, "backlight", "acTimeout");
    u.batteryBacklightTimeout = num(s, "backlight", "batteryTimeout");
    u.backlightAlwaysOn = num(s, "backlight", "alwaysOn");
    // Anything but exactly "ac", a missing field included, reads as running on battery.
    u.onAc = str(s, "powerSource") == "ac";
    u.powerState = str(s, "power", "state");
    u.acSuspend = num(s, "power", "acSuspendTimeout");
    u.batterySuspend = num(s, "power", "batterySuspendTimeout");
    u.orientation = static_cast<int>(num(s, "display", "orientation"));
    u.degrees = static_cast<int>(num(s, "display", "degrees"));
    u.taskBarAutoHide = num(s, "taskBar", "autoHide");
    u.restarts = num(s, "restarts", "count");
    u.lastRestart = str(s, "restarts", "lastCause");
    // Both keys are tested before s is indexed, as s is const; without a table the key list stays
    // empty.
    if (s.contains("keyHandling") && s["keyHandling"].contains("table"))
        for (const Json& row : s["keyHandling"]["table"])
            u.keys.push_back({str(row, "key"), str(row, "action"), str(row, "application")});
    return u;
}

UnitState UnitState::read(const QString& dir, int traceLines) {
    // Text that is not valid JSON makes parse throw, and nothing here catches it: the caller has
    // to.
    UnitState u = fromStatus(Json::parse(nv::unit_status_json()));
    // Replaces the folder that the status itself named.
    u.dir = dir;
    for (const nv::TraceRecord& r : nv::trace_tail(static_cast<size_t>(traceLines))) {
        QString when = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(r.time * 1000)).toString("HH:mm:ss.zzz");
        // The record's text is filled in last, so a "%1" inside it is not taken for a placeholder.
        u.trace << QStringLiteral("%1 %2  %3").arg(when).arg(r.pid).arg(QString::fromStdString(r.line()));
    }
    u.faults = nv::fault_list();
    return u;
}

QString UnitState::keyAction(const QString& key) const {
    // Key names are registry key names: matched without regard to case.
    for (const KeyAssignment& k : keys)
        if (k.key.compare(key, Qt::CaseInsensitive) == 0) {
            if (k.action == "application") return QStringLiteral("starts %1").arg(k.application);
            if (k.action == "scan") return QStringLiteral("starts the bar-code scan");
            if (k.action == "no function") return QStringLiteral("does nothing (no function)");
            // The first row for the key decides; any other action, such as "default", falls
            // through to the built-in function below.
            break;
        }
    return QStringLiteral("does its default function: %1").arg(defaultKeyFunction(key));
}

QString defaultKeyFunction(const QString& key) {
    // What each key of the unit does while no assignment of the Button page stands for it. The
    // keys the unit's keyboard driver handles itself; the application keys and the rest are
    // left to the system, which passes them on to the program in front.
    static const std::map<QString, QString> kFunctions = {
        {"ESC", "the unit sends Escape to the program in front"},
        {"BS", "the unit sends Backspace to the program in front"},
        {"ENTER", "the unit sends Enter to the program in front"},
        {"TAB", "the unit sends Tab to the program in front"},
        {"DELETE", "the unit sends Delete to the program in front"},
        {"LEFT", "the unit moves the cursor left"},
        {"RIGHT", "the unit moves the cursor right"},
        {"UP", "the unit moves the cursor up"},
        {"DOWN", "the unit moves the cursor down"},
        {"SCAN", "the unit starts the bar-code scan"},
        {"S_SCAN", "the unit starts the bar-code scan (side key)"},
        {"WLAN", "the unit switches the wireless LAN on or off"},
        {"BRIGHT+", "the unit raises the backlight brightness one step"},
        {"BRIGHT-", "the unit lowers the backlight brightness one step"},
        {"VOLUM+", "the unit raises the speaker volume one step"},
        {"VOLUM-", "the unit lowers the speaker volume one step"},
        {"WINDOW", "the unit opens the Start menu"},
        {"CALIB", "the unit starts the touch panel calibration"},
    };
    // The table's names are in capitals and map lookup is exact, so "Esc" has to become "ESC"
    // first.
    auto it = kFunctions.find(key.toUpper());
    return it != kFunctions.end() ? it->second : QStringLiteral("the unit leaves the key to the system");
}

QString cpuModeName(int mode) {
    static const char* const kNames[] = {"D0CS", "104MHZ", "416MHZ", "624MHZ"};
    // The range is checked before indexing: 2 gives "416MHZ", while 7 gives "mode 7".
    return mode >= 0 && mode < 4 ? QString(kNames[mode]) : QStringLiteral("mode %1").arg(mode);
}

// With switches at 0 and 800 ms, a call at 1000 ms finds the last one 200 ms old and both inside
// the window: blinking. At 1701 ms the last is 901 ms old, past the 900 ms end, so it is not.
bool Activity::blinking(int colour, const QDateTime& now) const {
    // The blink ends one phase after its last switch: the off phase of the last blink has run
    // out then, and the blinking call returns.
    const auto& q = ledSwitches[colour];
    if (q.empty() || q.back().msecsTo(now) > kBlinkEndMs) return false;
    int recent = 0;
    // Entries are dropped only when update runs, so older ones may still be queued and the age is
    // tested again.
    for (const QDateTime& t : q)
        if (t.msecsTo(now) <= kBlinkWindowMs) ++recent;
    return recent >= 2;
}

void Activity::update(const UnitState& before, const UnitState& after, bool remade, const QDateTime& now) {
    if (remade) {
        // Nothing of the unit before carries over to the new one.
        *this = Activity();
        remadeAt = now;
        return;
    }
    // A state that is not Present may hold only defaults; comparing against it would take an LED
    // that was already on for a switch, or old counts for new events.
    if (before.presence != UnitState::Presence::Present || after.presence != UnitState::Presence::Present) return;
    const bool was[3] = {before.ledRed, before.ledGreen, before.ledBlue};
    const bool is[3] = {after.ledRed, after.ledGreen, after.ledBlue};
    for (int c = 0; c < 3; ++c) {
        auto& q = ledSwitches[c];
        while (!q.empty() && q.front().msecsTo(now) > kBlinkWindowMs) q.pop_front();
        // Only a difference between two reads is seen: an LED that went on and off again between
        // them adds nothing.
        if (was[c] != is[c]) q.push_back(now);
    }
    // The count is compared, not the duration, so a second vibration of equal length still
    // registers. The pulse runs from now, when it was noticed: 100 ms is stretched to 600, 1500 ms
    // stays 1500.
    if (after.timedVibrations > before.timedVibrations)
        vibrateUntil = now.addMSecs(std::max<qint64>(kMinPulseMs, after.lastVibration));
    if (after.restarts > before.restarts) restartFlashUntil = now.addMSecs(kRestartFlashMs);
}

QDateTime Activity::nextExpiry(const QDateTime& now) const {
    QDateTime next;
    auto consider = [&](const QDateTime& t) {
        // Keeps the earliest moment still ahead; unset and past ones are skipped, so a timer set
        // from the result does not fire for something already over.
        if (t.isValid() && t > now && (!next.isValid() || t < next)) next = t;
    };
    consider(vibrateUntil);
    consider(restartFlashUntil);
    // The extra millisecond matches blinking, which still holds at exactly kBlinkEndMs: a redraw
    // at 900 ms would keep the label, one at 901 drops it.
    for (const auto& q : ledSwitches)
        if (!q.empty()) consider(q.back().addMSecs(kBlinkEndMs + 1));
    return next;
}

}  // namespace panel
