// Dialog templates as data: a dialog's caption, style, size and font, and each control's id,
// kind, text, rectangle in dialog units, style and initial list data. The program's templates
// live in one table (resources/templates.cpp); the dialog layer builds windows from them.
#pragma once

#include <span>
#include <vector>

#include "Messages.h"

namespace ui {

enum class Kind {
    Label,        // static text
    GroupBox,     // a framed caption drawn behind the controls it surrounds
    PushButton,
    CheckBox,     // automatic check box
    RadioButton,  // automatic radio button
    DropList,     // combo box with a drop-down list
    Trackbar,
    Edit,
    ListView,
    TreeView,
    TabStrip,
};

struct ControlTemplate {
    int id = IDC_STATIC;
    Kind kind = Kind::Label;
    const char* text = "";
    int x = 0, y = 0, cx = 0, cy = 0;  // dialog units; a combo's height includes its list
    DWORD style = 0;
    std::vector<const char*> list = {};  // initial list data of a combo box, in order
};

struct DialogTemplate {
    unsigned id = 0;
    const char* caption = "";
    DWORD style = 0;
    DWORD exStyle = 0;
    int cx = 0, cy = 0;  // dialog units
    const char* fontFace = "System";
    int fontPoints = 8;
    std::vector<ControlTemplate> controls = {};
};

// The template of that id: the program's own first, then any added with AddDialogTemplates.
const DialogTemplate* FindDialogTemplate(unsigned id);
// Makes more templates known (a test's own dialogs). The span must outlive every lookup.
void AddDialogTemplates(std::span<const DialogTemplate> templates);

}  // namespace ui

// The program's resources, defined with its templates.
std::span<const ui::DialogTemplate> AppDialogTemplates();
class QIcon;
QIcon AppLoadIcon(unsigned id);
