// Dialog units to pixels. A template's rectangles are in dialog units of its font: a quarter
// of the font's average character width across, an eighth of its height down. The average is
// taken over the 52 letters, halved and rounded as the platform's dialog manager does.
#pragma once

#include <QFont>
#include <QRect>

namespace ui {

struct BaseUnits {
    int x = 0;  // pixels per 4 horizontal dialog units
    int y = 0;  // pixels per 8 vertical dialog units
};

// The font a template names. "System" is the unit's system font: a raster font of one size,
// so the template's point size does not change it. Any other face is taken at its points.
QFont DialogFont(const char* face, int points);

BaseUnits BaseUnitsOf(const QFont& font);

// A rectangle in dialog units (x, y, width, height) as pixels.
QRect MapDialogRect(const BaseUnits& units, int x, int y, int cx, int cy);

// Pixel size of the unit's system font.
constexpr int kSystemFontPixels = 13;

}  // namespace ui
