/*
 * Turns a template's font and dialog-unit rectangles into pixels: the face selects fixed or
 * measured base units, which then scale the rectangles.
 */
#include "Units.h"

#include <QApplication>
#include <QFontMetrics>
#include <cstring>

namespace ui {

namespace {

// Rounded a * b / c, as the platform's MulDiv.
int MulDiv(int a, int b, int c) {
    long long p = static_cast<long long>(a) * b;
    // Adding half the divisor before truncating rounds halves away from zero: 34 * 11 / 4 is 93.5,
    // giving 94.
    return static_cast<int>(p >= 0 ? (p + c / 2) / c : (p - c / 2) / c);
}

}  // namespace

static bool IsSystemFont(const char* face) { return !face || std::strcmp(face, "System") == 0; }

QFont DialogFont(const char* face, int points) {
    if (IsSystemFont(face)) {
        QFont f = QApplication::font();
        f.setFamily(QString::fromLatin1(kSystemFontFace));
        f.setStyleHint(QFont::SansSerif);
        f.setPixelSize(kSystemFontPixels);
        f.setWeight(QFont::Normal);
        return f;
    }
    QFont f(QString::fromUtf8(face));
    f.setPointSize(points);
    return f;
}

BaseUnits DialogBaseUnits(const char* face, int points) {
    if (IsSystemFont(face)) return kSystemBaseUnits;
    return BaseUnitsOf(DialogFont(face, points));
}

BaseUnits BaseUnitsOf(const QFont& font) {
    QFontMetrics fm(font);
    int cx = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // cx / 26 is twice the average letter width; the 1 rounds the halving up: 338 gives 13, then
    // 7.
    return {(cx / 26 + 1) / 2, fm.height()};
}

QRect MapDialogRect(const BaseUnits& u, int x, int y, int cx, int cy) {
    int left = MulDiv(x, u.x, 4);
    int top = MulDiv(y, u.y, 8);
    // Scaling edges, not sizes, keeps abutting controls abutting: at u.x 11, x 1 and cx 1 span 3
    // to 6.
    int right = MulDiv(x + cx, u.x, 4);
    int bottom = MulDiv(y + cy, u.y, 8);
    return QRect(left, top, right - left, bottom - top);
}

}  // namespace ui
