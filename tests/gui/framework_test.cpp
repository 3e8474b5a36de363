// The dialog layer under the pages: templates to pixels, and the controls and dialogs that the
// list, tree and input-dialog pages are built from.
#include <QApplication>
#include <QLineEdit>
#include <QSlider>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QWheelEvent>

#include "gui_fixture.h"
#include "ui/Units.h"
#include "ui/Widgets.h"

namespace guitest {
namespace {

using ui::Kind;

constexpr UINT kInputTemplate = 900;
constexpr UINT kListTemplate = 901;
constexpr int kPrompt = 1050;
constexpr int kValue = 1049;
// The list is created under this id and the message map listens for it; if the two differ, double
// clicks no longer reach OnDblClk.
constexpr int kList = 0x2500;

// SetUpTestSuite registers both templates, and the dialogs find them by id. The second has no
// controls because TestListPage creates its list and tree in code.
const std::vector<ui::DialogTemplate> kTemplates = {
    {kInputTemplate, "Input Dialog", WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT, 0, 99, 47,
     "System", 10,
     {
         {kPrompt, Kind::Label, "", 8, 9, 84, 8, WS_CHILD | WS_VISIBLE | SS_LEFT},
         {kValue, Kind::Edit, "", 7, 23, 85, 14, WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL | WS_TABSTOP},
     }},
    {kListTemplate, "", WS_CHILD | DS_SETFONT, 0, 118, 86, "System", 10, {}},
};

// A prompt and a value, edited in a modal pop-up with the caption bar's OK button.
class TestInputDlg : public CDialog {
public:
    TestInputDlg(const QString& prompt, const QString& value) : CDialog(kInputTemplate), value_(value), prompt_(prompt) {}
    // Carries the text both ways: the starting value before DoModal, the edited one after OK.
    // Cancelling leaves it as it was.
    QString value_;

protected:
    BOOL OnInitDialog() override {
        SetExStyle(WS_EX_CAPTIONOKBTN);
        SetDlgItemText(kPrompt, prompt_);
        SetDlgItemText(kValue, value_);
        return TRUE;
    }
    // The edit is read before the base class ends the dialog, since no window is left to ask once
    // DoModal has returned.
    void OnOK() override {
        value_ = GetDlgItemText(kValue);
        CDialog::OnOK();
    }

private:
    QString prompt_;
};

// A page that builds a report list and a tree itself and handles double clicks on the list.
class TestListPage : public CDialog {
public:
    TestListPage() : CDialog(kListTemplate) {}
    CListCtrl list_;
    CTreeCtrl tree_;
    // Row of each double click in order, -1 for a click below the last row.
    std::vector<int> doubleClicked_;

protected:
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        CRect rc;
        GetClientRect(&rc);
        // The list over the top two thirds, with room below its rows; the tree under it.
        CRect top(rc.left, rc.top, rc.right, rc.bottom * 2 / 3);
        // Starts at the same rc.bottom * 2 / 3 at which the list ends, so integer rounding opens
        // no gap between the two: with a bottom of 100 both use 66.
        CRect bottom(rc.left, rc.bottom * 2 / 3, rc.right, rc.bottom);
        list_.Create(WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | LVS_REPORT, top, this, kList);
        list_.SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
        list_.InsertColumn(0, "Item", LVCFMT_CENTER);
        list_.InsertColumn(1, "Values", LVCFMT_LEFT);
        list_.SetColumnWidth(0, 100);
        list_.SetColumnWidth(1, rc.Width() - 100);
        for (int r = 0; r < 3; ++r) {
            // The cell text goes to the row InsertItem returns, not to the one asked for.
            int at = list_.InsertItem(r, QString("label %1").arg(r));
            list_.SetItemText(at, 1, QString("value %1").arg(r));
        }
        tree_.Create(WS_CHILD | WS_VISIBLE | WS_BORDER | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT, bottom, this, 0x2005);
        // Makes five items on three levels: root, then first, group and last below it, and inner
        // below group. The test counts all five but walks only the middle level.
        HTREEITEM root = tree_.InsertItem("root");
        tree_.InsertItem("first", root);
        HTREEITEM group = tree_.InsertItem("group", root);
        tree_.InsertItem("inner", group);
        // TVI_LAST names the position that the calls above leave to the default; the test expects
        // one insertion order from both.
        tree_.InsertItem("last", root, TVI_LAST);
        return TRUE;
    }
    const MessageMap* GetMessageMap() const override {
        // Built on the first call and shared by all pages of this class. The base class's map
        // comes first so that messages not listed here are still looked up there.
        static const MessageMap map(CDialog::GetThisMessageMap(), {
            OnNotifyCode(NM_DBLCLK, kList, &TestListPage::OnDblClk),
        });
        return &map;
    }
    void OnDblClk(NMHDR* hdr, LRESULT* result) {
        // The cast holds because an NMITEMACTIVATE begins with its NMHDR, and the map routes only
        // NM_DBLCLK from the list here.
        doubleClicked_.push_back(reinterpret_cast<NMITEMACTIVATE*>(hdr)->iItem);
        *result = 0;
    }
};

class Framework : public GuiTest {
protected:
    // Runs once before the first test of the suite, so the templates are known before any test
    // creates a dialog from them.
    static void SetUpTestSuite() { ui::AddDialogTemplates(kTemplates); }
};

TEST_F(Framework, ListViewAndTreeViewMadeByCode) {
    TestListPage page;
    ASSERT_TRUE(page.Create(kListTemplate));
    page.ShowWindow(SW_SHOW);
    // Lets the pending show and layout events run; the cell rectangles clicked below depend on the
    // final geometry.
    QApplication::processEvents();

    ASSERT_EQ(page.list_.GetItemCount(), 3);
    EXPECT_EQ(page.list_.GetItemText(1, 0), "label 1");
    EXPECT_EQ(page.list_.GetItemText(2, 1), "value 2");
    // Five units hold four characters and the terminator: "value 0" is cut to "valu", and the
    // returned 4 leaves the terminator out.
    char16_t buffer[5];
    EXPECT_EQ(page.list_.GetItemText(0, 1, buffer, 5), 4);
    EXPECT_EQ(std::u16string(buffer), u"valu");
    EXPECT_EQ(page.list_.GetColumnWidth(0), 100);
    // Each cell's tooltip is its whole text, for the cells a column cuts.
    EXPECT_EQ(page.list_.Table()->item(1, 0)->toolTip(), "label 1");
    EXPECT_EQ(page.list_.Table()->item(2, 1)->toolTip(), "value 2");
    EXPECT_TRUE(page.list_.Table()->showGrid());
    // The alignment also carries vertical flags, so only its horizontal part is compared.
    EXPECT_EQ(page.list_.Table()->horizontalHeaderItem(0)->textAlignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);

    QTableWidget* table = page.list_.Table();
    QWidget* rows = table->viewport();
    QTest::mouseDClick(rows, Qt::LeftButton, {}, table->visualItemRect(table->item(1, 1)).center());
    // The second double click lands 2 pixels above the bottom edge. Were the last row to reach
    // that far, the click would record row 2 instead of -1.
    ASSERT_LT(table->visualItemRect(table->item(2, 0)).bottom(), rows->height() - 4) << "no room below the rows";
    QTest::mouseDClick(rows, Qt::LeftButton, {}, QPoint(10, rows->height() - 2));
    EXPECT_EQ(page.doubleClicked_, (std::vector<int>{1, -1}));

    EXPECT_TRUE(page.list_.DeleteAllItems());
    EXPECT_EQ(page.list_.GetItemCount(), 0);

    HTREEITEM root = page.tree_.GetRootItem();
    ASSERT_NE(root, nullptr);
    std::vector<QString> children;
    // Visits only the direct children of the root, so "inner" is missing from the names although
    // GetCount includes it.
    for (HTREEITEM i = page.tree_.GetChildItem(root); i; i = page.tree_.GetNextSiblingItem(i))
        children.push_back(page.tree_.GetItemText(i));
    EXPECT_EQ(children, (std::vector<QString>{"first", "group", "last"}));
    EXPECT_EQ(page.tree_.GetCount(), 5);
    EXPECT_FALSE(root->isExpanded());
}

// A modal pop-up: OnInitDialog fills it, the caption bar's OK (added by the extended style)
// runs OnOK, the close box and Escape cancel.
TEST_F(Framework, ModalInputDialogWithCaptionOk) {
    // The edit is changed to "NEW-123" in both cases; value is what the dialog object must hold
    // afterwards, so "old" shows that closing drops the edit.
    struct Case {
        const char* name;
        bool confirm;
        INT_PTR result;
        const char* value;
    };
    for (const Case& c : {Case{"ok", true, IDOK, "NEW-123"}, Case{"close box", false, IDCANCEL, "old"}}) {
        SCOPED_TRACE(c.name);
        TestInputDlg dlg("Serial Number", "old");
        // DoModal blocks until the dialog ends, so the user's part is queued first and runs inside
        // the dialog's own event loop. The captured references stay valid because DoModal returns
        // within the same pass of the loop.
        QTimer::singleShot(0, [&] {
            QWidget* w = QApplication::activeModalWidget();
            if (!w) return;
            EXPECT_EQ(w->windowTitle(), "Input Dialog");
            EXPECT_EQ(dlg.GetDlgItemText(kPrompt), "Serial Number");
            auto* edit = qobject_cast<QLineEdit*>(dlg.GetDlgItem(kValue)->GetSafeHwnd());
            EXPECT_EQ(edit->text(), "old");
            auto* ok = w->findChild<QToolButton*>("captionOk");
            EXPECT_TRUE(ok->isVisible());
            edit->setText("NEW-123");
            // Either button ends the modal loop and lets DoModal below return.
            QTest::mouseClick(c.confirm ? ok : w->findChild<QToolButton*>("captionClose"), Qt::LeftButton);
        });
        EXPECT_EQ(dlg.DoModal(), c.result);
        EXPECT_EQ(dlg.value_, c.value);
        EXPECT_EQ(dlg.GetSafeHwnd(), nullptr);
    }
}

// Every control of the five pages where its template puts it: dialog units times the base
// units of the page font. A combo box is as high as its closed box; its list drops below. A
// trackbar ends inside the frame of the group box it lies in.
TEST_F(Framework, PageControlsLieWhereTheirTemplatesSay) {
    Start();
    ui::BaseUnits pageUnits = ui::DialogBaseUnits("System", 10);
    ui::BaseUnits mainUnits = ui::DialogBaseUnits("System", 8);
    // The templates ask for sizes 10 and 8, yet both must give the same units and font; the loop
    // below therefore measures each page with pageUnits.
    EXPECT_EQ(pageUnits.x, mainUnits.x) << "the system font has one size";
    EXPECT_EQ(ui::DialogFont("System", 10), ui::DialogFont("System", 8));
    EXPECT_GT(pageUnits.x, 0);
    EXPECT_GT(pageUnits.y, pageUnits.x);

    // Counts the controls compared, so that empty templates cannot let the loops pass without
    // checking anything.
    int checked = 0;
    for (int p = 0; p < 5; ++p) {
        const ui::DialogTemplate* t = ui::FindDialogTemplate(CNorvaneTestDlg::Pages()[p].templateId);
        ASSERT_NE(t, nullptr);
        // Direct children only: the inner widgets that Qt builds inside a control are not template
        // controls.
        QList<QWidget*> made =
            Page(p)->GetClientWidget()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        for (size_t i = 0; i < t->controls.size(); ++i) {
            const auto& ct = t->controls[i];
            QRect want = ui::MapDialogRect(pageUnits, ct.x, ct.y, ct.cx, ct.cy);
            if (ct.kind == Kind::Trackbar)
                for (const auto& box : t->controls)
                    if (box.kind == Kind::GroupBox) {
                        QRect frame = ui::MapDialogRect(pageUnits, box.x, box.y, box.cx, box.cy);
                        int half = QFontMetrics(Page(p)->GetClientWidget()->font()).height() / 2;
                        // Clips the expected rectangle to the box's inside: 2 pixels in at the
                        // sides and bottom, half a text line plus 2 at the top, where the caption
                        // sits. With a font height of 16 the top moves down by 10. A trackbar
                        // whose centre lies outside the box keeps its full rectangle.
                        if (frame.contains(want.center())) want &= frame.adjusted(2, half + 2, -2, -2);
                    }
            bool found = false;
            for (QWidget* w : made) {
                // A mismatch only moves on to the next widget, so controls that share a kind and
                // an id are told apart by their place.
                if (ui::KindOf(w) != ct.kind || ui::ControlId(w) != ct.id) continue;
                QRect got = w->geometry();
                if (got.topLeft() != want.topLeft() || got.width() != want.width()) continue;
                // Position and width must match exactly; for a drop list the template's height is
                // only an upper limit, since it covers the dropped part too.
                if (ct.kind == Kind::DropList ? got.height() > want.height() : got.height() != want.height()) continue;
                found = true;
            }
            EXPECT_TRUE(found) << "page " << p << ": control " << i << " (" << ct.text << ", id " << ct.id << ")";
            ++checked;
        }
    }
    EXPECT_EQ(checked, 43);
}

}  // namespace
}  // namespace guitest

namespace guitest {
namespace {

// The wheel: a closed list never acts on it, focused or not (no entry, no library call); a
// trackbar moves under it only while it has the focus. Every list and trackbar of every page.
TEST_F(Framework, TheWheelActsOnlyOnAFocusedTrackbar) {
    Start();
    // Takes the focus in the first pass, so that the control under test is certain not to have it.
    QWidget* focusHolder = Tabs();
    // Sends each turn straight to the widget's centre, wherever the pointer or focus is. A delta
    // of 120 is one notch, negative towards the user. sendEvent returns after handling, so the
    // caller can check at once.
    auto turn = [](QWidget* w, std::initializer_list<int> deltas) {
        for (int delta : deltas) {
            QPoint at = w->rect().center();
            QWheelEvent wheel(at, w->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(w, &wheel);
        }
    };
    struct Row {
        const char* name;
        bool focused;
    } rows[] = {{"without the focus", false}, {"with the focus", true}};
    int lists = 0, bars = 0;
    for (const Row& r : rows) {
        for (int p = 0; p < 9; ++p) {
            // A control on a hidden page cannot take the focus, so its tab is brought up first.
            SelectTab(p);
            for (QComboBox* c : Page(p)->GetClientWidget()->findChildren<QComboBox*>()) {
                SCOPED_TRACE(Tabs()->tabText(p).toStdString() + " list " + std::to_string(ui::ControlId(c)) + " " + r.name);
                // Each list is visited in both passes but counted only in the focused one.
                lists += r.focused;
                (r.focused ? static_cast<QWidget*>(c) : focusHolder)->setFocus();
                ASSERT_EQ(c->hasFocus(), r.focused);
                int before = c->currentIndex();
                Mark();
                // Three notches down and one up do not cancel out: a long list at entry 0 that
                // obeyed them would go 1, 2, 1 and end at 2.
                turn(c, {-120, -120, 120, -120});
                EXPECT_EQ(c->currentIndex(), before);
                EXPECT_TRUE(Calls({"LoadLibraryW"}).empty());
            }
            for (QSlider* b : Page(p)->GetClientWidget()->findChildren<QSlider*>()) {
                // A disabled trackbar cannot take the focus, so it is left out of the test and of
                // the count.
                if (!b->isEnabled()) continue;
                SCOPED_TRACE(Tabs()->tabText(p).toStdString() + " trackbar " + std::to_string(ui::ControlId(b)) + " " + r.name);
                bars += r.focused;
                (r.focused ? static_cast<QWidget*>(b) : focusHolder)->setFocus();
                ASSERT_EQ(b->hasFocus(), r.focused);
                int before = b->value();
                Mark();
                // A bar at its minimum is turned up, any other down. Both turns go the same way,
                // so the second cannot undo the first.
                int way = b->value() > b->minimum() ? -120 : 120;  // a way it can move
                turn(b, {way, way});
                if (r.focused) {
                    EXPECT_NE(b->value(), before) << "a focused trackbar takes the wheel";
                } else {
                    EXPECT_EQ(b->value(), before);
                    EXPECT_TRUE(Calls({"LoadLibraryW"}).empty());
                }
            }
        }
    }
    // The totals prove that the loops found the controls; a page that lost its lists would
    // otherwise pass unnoticed.
    EXPECT_EQ(lists, 11);
    EXPECT_EQ(bars, 2);
}

}  // namespace
}  // namespace guitest
