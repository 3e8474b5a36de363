// Dialog units to pixels. A template's rectangles are in dialog units of its font: a quarter
// of the font's average character width across, an eighth of its height down. For a face
// other than the system font the average is taken over the 52 letters, halved and rounded,
// as the platform's dialog manager does.
#pragma once

#include <QFont>
#include <QRect>

namespace ui {

struct BaseUnits {
    int x = 0;  // pixels per 4 horizontal dialog units
    int y = 0;  // pixels per 8 vertical dialog units
};

// The font a template names. "System" is the unit's system font: one size for every template,
// whatever points the template names. Any other face is taken at its points.
QFont DialogFont(const char* face, int points);

// The base units of a template's font. The system font's are the unit's own, fixed: every
// template was laid out for them, and with them each control holds its texts whole and each
// page fits the tab strip's panel. Any other face's are measured from the font.
BaseUnits DialogBaseUnits(const char* face, int points);

BaseUnits BaseUnitsOf(const QFont& font);

// A rectangle in dialog units (x, y, width, height) as pixels.
QRect MapDialogRect(const BaseUnits& units, int x, int y, int cx, int cy);

// The system font: its face and pixel size, and its base units. The text is set a little
// narrower than the base units alone would make it, so that the tightest texts of the
// templates ("Always ON" in its 34-unit list, the export names in the 70-unit name field) fit
// beside the lists' drop buttons.
constexpr const char* kSystemFontFace = "DejaVu Sans";
constexpr int kSystemFontPixels = 12;
constexpr BaseUnits kSystemBaseUnits = {11, 16};

}  // namespace ui
