// What the technician sees of every template: each control whole inside its dialog, clear of
// the frames of the group boxes it sits in, and each fixed text (captions, list entries, the
// names a page writes into its fields) no wider than the part of its control that shows it.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTabBar>
#include <sstream>

#include "Src/SystemInfoEx.h"
#include "gui_fixture.h"
#include "ui/Widgets.h"

namespace guitest {
namespace {

using ui::Kind;

std::string Describe(const QWidget* w) {
    std::ostringstream s;
    QString text;
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) text = b->text();
    if (auto* l = qobject_cast<const QLabel*>(w)) text = l->text();
    if (auto* g = qobject_cast<const QGroupBox*>(w)) text = g->title();
    s << w->metaObject()->className() << " id " << ui::ControlId(w);
    if (!text.isEmpty()) s << " \"" << text.toStdString() << "\"";
    QRect r = w->geometry();
    s << " at " << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
    return s.str();
}

// The width a control gives its text: the style's contents area of the button or box.
int TextRoom(QWidget* w) {
    QStyle* style = w->style();
    if (auto* b = qobject_cast<QPushButton*>(w)) {
        QStyleOptionButton opt;
        opt.initFrom(b);
        opt.text = b->text();
        return style->subElementRect(QStyle::SE_PushButtonContents, &opt, b).width();
    }
    if (qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w)) {
        auto* b = static_cast<QAbstractButton*>(w);
        QStyleOptionButton opt;
        opt.initFrom(b);
        opt.text = b->text();
        bool radio = qobject_cast<QRadioButton*>(w) != nullptr;
        return style->subElementRect(radio ? QStyle::SE_RadioButtonContents : QStyle::SE_CheckBoxContents, &opt, b)
            .width();
    }
    if (auto* c = qobject_cast<QComboBox*>(w)) {
        QStyleOptionComboBox opt;
        opt.initFrom(c);
        opt.editable = false;
        return style->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, c).width();
    }
    return w->width();
}

// The texts a control shows that the program fixes: its caption, or every entry of a list.
QStringList FixedTexts(QWidget* w) {
    if (auto* c = qobject_cast<QComboBox*>(w)) {
        QStringList out;
        for (int i = 0; i < c->count(); ++i) out << c->itemText(i);
        return out;
    }
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return {b->text()};
    if (auto* l = qobject_cast<QLabel*>(w)) return {l->text()};
    if (auto* g = qobject_cast<QGroupBox*>(w)) return {g->title()};
    return {};
}

// Everything wrong with the controls directly on client, one line each.
std::vector<std::string> Problems(QWidget* client, const std::string& dialog) {
    std::vector<std::string> out;
    QList<QWidget*> controls = client->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    QList<QGroupBox*> boxes;
    for (QWidget* w : controls)
        if (auto* g = qobject_cast<QGroupBox*>(w)) boxes << g;

    for (QWidget* w : controls) {
        QRect r = w->geometry();
        if (!client->rect().contains(r))
            out.push_back(dialog + ": " + Describe(w) + " lies outside its dialog (" + std::to_string(client->width()) +
                          "x" + std::to_string(client->height()) + ")");
        // Inside a group box: clear of its frame, whose top line runs half a font height down.
        for (QGroupBox* g : boxes) {
            if (g == w || !g->geometry().contains(r.center())) continue;
            int half = QFontMetrics(g->font()).height() / 2;
            QRect inside = g->geometry().adjusted(2, half + 2, -2, -2);
            if (!inside.contains(r))
                out.push_back(dialog + ": " + Describe(w) + " runs over the frame of \"" + g->title().toStdString() +
                              "\"");
        }
        QFontMetrics fm(w->font());
        for (const QString& text : FixedTexts(w)) {
            if (text.isEmpty()) continue;
            int need = fm.horizontalAdvance(text);
            // A group box's caption starts one average character in and has a blank each side.
            if (qobject_cast<QGroupBox*>(w)) need += fm.averageCharWidth() + 2;
            if (need > TextRoom(w))
                out.push_back(dialog + ": " + Describe(w) + " cuts \"" + text.toStdString() + "\" (" +
                              std::to_string(need) + " px in " + std::to_string(TextRoom(w)) + ")");
        }
        // Static text is one line high in every template: a line's descenders inside it.
        if (auto* l = qobject_cast<QLabel*>(w); l && !l->text().isEmpty() && fm.height() > l->height())
            out.push_back(dialog + ": " + Describe(w) + " is lower than a line (" + std::to_string(fm.height()) + " px)");
    }
    return out;
}

std::string Join(const std::vector<std::string>& lines) {
    std::string s;
    for (auto& l : lines) s += "\n  " + l;
    return s;
}

using Layout = GuiTest;

// Each page where the main dialog puts it: its controls, and the views the list and tree
// pages build over their client area, inside the page and inside the strip's panel.
TEST_F(Layout, EveryPageShowsEveryControlWhole) {
    Start();
    QWidget* strip = Tabs()->parentWidget();
    QWidget* top = Dlg().GetClientWidget();
    std::vector<std::string> problems = Problems(top, "main dialog");
    for (int p = 0; p < 9; ++p) {
        std::string name = Tabs()->tabText(p).toStdString();
        SelectTab(p);
        QWidget* page = Page(p)->GetSafeHwnd();
        if (!strip->rect().adjusted(1, 1, -1, -1).contains(page->geometry()))
            problems.push_back(name + ": the page runs past the strip's panel");
        auto more = Problems(Page(p)->GetClientWidget(), name);
        problems.insert(problems.end(), more.begin(), more.end());
    }
    EXPECT_TRUE(problems.empty()) << Join(problems);
}

// "Func name" shows the export of every item in turn.
TEST_F(Layout, TheNameFieldHoldsEveryExportName) {
    Start();
    QLabel* field = Control<QLabel>(8, IDC_MFG_FUNC_NAME);
    ASSERT_NE(field, nullptr);
    QComboBox* items = Combo(8, IDC_MFG_ITEMS);
    ASSERT_EQ(items->count(), 29);
    QStringList cut;
    for (int i = 0; i < items->count(); ++i) {
        Choose(8, IDC_MFG_ITEMS, i);
        ASSERT_FALSE(field->text().isEmpty());
        if (QFontMetrics(field->font()).horizontalAdvance(field->text()) > field->width()) cut << field->text();
    }
    EXPECT_TRUE(cut.isEmpty()) << cut.join(", ").toStdString() << " wider than " << field->width() << " px";
}

// The input dialog with the prompt of every row of the record's list (the ten it edits among them).
TEST_F(Layout, TheInputDialogHoldsEveryPrompt) {
    Start();
    std::vector<std::string> problems;
    CListCtrl& list = static_cast<CSystemInfoEx*>(Page(6))->List();
    for (int row = 0; row < list.GetItemCount(); ++row) {
        QString prompt = list.GetItemText(row, 0);
        CInputDlg input(Page(6), prompt, list.GetItemText(row, 1));
        ASSERT_TRUE(input.Create(IDD_INPUT, Page(6)));
        auto more = Problems(input.GetClientWidget(), "Input Dialog \"" + prompt.toStdString() + "\"");
        problems.insert(problems.end(), more.begin(), more.end());
        input.DestroyWindow();
    }
    EXPECT_TRUE(problems.empty()) << Join(problems);
}

}  // namespace
}  // namespace guitest
