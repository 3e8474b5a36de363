// The program as its users work it with keyboard and mouse: Tab through a list view and past the
// tab strip's arrows, long dropped lists, a blink chosen from a dropped list, the report tree's
// lines, the cut captions of the list views.
#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <QToolTip>
#include <QTreeWidget>

#include "Src/SystemInfo.h"
#include "gui_fixture.h"
#include "resources/resource.h"

namespace guitest {
namespace {

constexpr int kSystemInfoPage = 5, kSystemInfoExPage = 6, kButtonPage = 7, kMfgPage = 8, kEtcPage = 2;
constexpr int kFieldList = 0x2500;

class Handling : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        Start();
        QWidget* top = Dlg().GetSafeHwnd();
        top->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(top));
    }
};

// Tab moves on from the MFG result list to the next control, never from cell to cell in it.
TEST_F(Handling, TabLeavesTheResultList) {
    SelectTab(kMfgPage);
    auto* result = Control<QTableWidget>(kMfgPage, IDC_MFG_RESULT);
    ASSERT_NE(result, nullptr);
    ASSERT_GT(result->rowCount(), 1);
    result->setFocus();
    result->setCurrentCell(0, 0);
    ASSERT_TRUE(result->hasFocus());
    QTest::keyClick(result, Qt::Key_Tab);
    EXPECT_FALSE(result->hasFocus()) << "Tab stayed in the list, at cell " << result->currentRow() << ","
                                     << result->currentColumn();
}

// The tab strip's scroll arrows never take the focus: Tab round the whole dialog meets none.
TEST_F(Handling, TheTabStripArrowsTakeNoFocus) {
    const QList<QToolButton*> arrows = Tabs()->findChildren<QToolButton*>();
    ASSERT_FALSE(arrows.isEmpty()) << "the strip scrolls";
    for (QToolButton* a : arrows) EXPECT_EQ(a->focusPolicy(), Qt::NoFocus);
    Tabs()->setFocus();
    for (int i = 0; i < 30; ++i) {
        QWidget* f = QApplication::focusWidget();
        ASSERT_NE(f, nullptr);
        EXPECT_FALSE(arrows.contains(qobject_cast<QToolButton*>(f))) << "after " << i << " presses of Tab";
        QTest::keyClick(f, Qt::Key_Tab);
    }
}

// The key list and the MFG function list hold 29 entries each; dropped, they show a handful of
// rows below the box and scroll for the rest.
TEST_F(Handling, LongListsDropAHandfulOfRowsAndScroll) {
    struct {
        int page, id;
    } lists[] = {{kButtonPage, IDC_KEY_LIST}, {kMfgPage, IDC_MFG_ITEMS}};
    for (auto& l : lists) {
        SCOPED_TRACE(l.id);
        SelectTab(l.page);
        QComboBox* c = Combo(l.page, l.id);
        ASSERT_NE(c, nullptr);
        ASSERT_GE(c->count(), 20);
        c->showPopup();
        QAbstractItemView* view = c->view();
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->window()->isVisible(); }));
        int rows = view->viewport()->height() / std::max(1, view->sizeHintForRow(0));
        EXPECT_GE(rows, 2);
        EXPECT_LE(rows, 10) << "rows shown at once";
        EXPECT_LE(view->window()->height(), 12 * view->sizeHintForRow(0));
        EXPECT_GT(view->verticalScrollBar()->maximum(), 0) << "the rest scrolls";
        EXPECT_GE(view->window()->mapToGlobal(QPoint(0, 0)).y(), c->mapToGlobal(QPoint(0, c->height())).y() - 1)
            << "dropped below the box";
        c->hidePopup();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view->window()->isVisible(); }));
    }
}

// BLINK chosen from the dropped state list: when the 1.6 s call starts, the list is closed and
// the page has been painted since it closed.
TEST_F(Handling, BlinkClosesTheListAndPaintsBeforeTheCall) {
    SelectTab(kEtcPage);
    QComboBox* state = Combo(kEtcPage, IDC_LED_STATE);
    ASSERT_NE(state, nullptr);
    state->showPopup();
    QWidget* popup = state->view()->window();
    ASSERT_TRUE(QTest::qWaitFor([&] { return popup->isVisible(); }));

    struct Watch : QObject {
        QWidget* popup;
        QWidget* box;
        bool closed = false;
        int paintsSinceClosed = 0;
        bool eventFilter(QObject* o, QEvent* e) override {
            if (o == popup && e->type() == QEvent::Hide) closed = true;
            if (o == box && e->type() == QEvent::Paint && closed) ++paintsSinceClosed;
            return false;
        }
    } watch;
    watch.popup = popup;
    watch.box = state;
    popup->installEventFilter(&watch);
    state->installEventFilter(&watch);
    bool inCall = false, listOpen = true;
    int paints = -1;
    OnSleep([&](DWORD) {
        if (inCall) return;
        inCall = true;
        listOpen = popup->isVisible();
        paints = watch.paintsSinceClosed;
    });
    Mark();
    state->view()->setCurrentIndex(state->model()->index(2, 0));
    QTest::keyClick(state->view(), Qt::Key_Return);
    OnSleep({});
    ASSERT_TRUE(inCall) << "the blink waits";
    EXPECT_EQ(state->currentText(), "BLINK");
    EXPECT_FALSE(listOpen) << "the dropped list stayed open through the call";
    EXPECT_GT(paints, 0) << "nothing was painted between the list closing and the call";
    EXPECT_EQ(Calls({"DeviceIoControl"}).size(), 2u) << "one blink: on, then off";
}

// The report tree joins its items with lines: the row of a leaf item shows the dotted line
// running into it, left of its text.
TEST_F(Handling, TheReportTreeDrawsLines) {
    SelectTab(kSystemInfoPage);
    QTreeWidget* tree = static_cast<CSystemInfo*>(Page(kSystemInfoPage))->Tree().Tree();
    ASSERT_NE(tree, nullptr);
    QTreeWidgetItem* root = tree->topLevelItem(0);
    ASSERT_TRUE(root && root->childCount() > 0);
    QTreeWidgetItem* leaf = root->child(0);
    ASSERT_EQ(leaf->childCount(), 0);
    tree->expandItem(root);
    QApplication::processEvents();
    QImage img = tree->viewport()->grab().toImage();
    QRect row = tree->visualItemRect(leaf);
    const QColor line = tree->palette().color(QPalette::Dark);
    auto lineAt = [&](int x, int y) {
        QColor c = img.pixelColor(QPoint(x, y) * img.devicePixelRatio());
        return std::abs(c.red() - line.red()) < 40 && std::abs(c.green() - line.green()) < 40 &&
               std::abs(c.blue() - line.blue()) < 40;
    };
    int across = 0, down = 0;
    const int midY = row.top() + row.height() / 2;
    for (int x = row.left() - tree->indentation(); x < row.left(); ++x)
        across += lineAt(x, midY) || lineAt(x, midY - 1);
    const int midX = row.left() - tree->indentation() + tree->indentation() / 2;
    for (int y = row.top(); y < midY; ++y) down += lineAt(midX, y) || lineAt(midX - 1, y);
    EXPECT_GE(across, 3) << "the line into the item";
    EXPECT_GE(down, 2) << "the line down from its parent";
}

// A caption of a first column that the page made too narrow for it keeps the column's width and
// shows its whole text as the tooltip where the pointer rests.
TEST_F(Handling, CutCaptionsShowWholeAsTooltips) {
    struct {
        int page, id;
        const char* caption;
    } lists[] = {{kSystemInfoExPage, kFieldList, "BOOT build time"}, {kMfgPage, IDC_MFG_RESULT, "Param Data"}};
    for (auto& l : lists) {
        SCOPED_TRACE(l.caption);
        SelectTab(l.page);
        auto* t = Control<QTableWidget>(l.page, l.id);
        ASSERT_NE(t, nullptr);
        QTableWidgetItem* cell = nullptr;
        for (int r = 0; r < t->rowCount() && !cell; ++r)
            if (t->item(r, 0) && t->item(r, 0)->text() == l.caption) cell = t->item(r, 0);
        ASSERT_NE(cell, nullptr);
        t->scrollToItem(cell);
        QRect at = t->visualItemRect(cell);
        ASSERT_GT(t->fontMetrics().horizontalAdvance(l.caption), at.width() - 4) << "the caption is cut";
        QHelpEvent help(QEvent::ToolTip, at.center(), t->viewport()->mapToGlobal(at.center()));
        QApplication::sendEvent(t->viewport(), &help);
        EXPECT_EQ(QToolTip::text(), l.caption);
        QToolTip::hideText();
    }
}

}  // namespace
}  // namespace guitest
