/*
 * Gives Qt widgets the interface of the classic control classes. The control objects keep their
 * widget in m_hWnd, bound from outside or by Create, and a private or public accessor casts it to
 * the Qt type on each call, so an unbound or mismatched control yields a neutral result instead of
 * a crash. Changes made by code to buttons, combo boxes, sliders and tabs run under a
 * QSignalBlocker, which keeps them from looking like user actions. List and tree views made by
 * code go through CreateChild, which also connects their notifications to the parent.
 */
#include "Controls.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSlider>
#include <QTabBar>
#include <QTableWidget>
#include <QTreeWidget>

#include "Widgets.h"

// Marker values, not addresses of items: they may be compared but must not be dereferenced.
// CTreeCtrl::InsertItem tests for them before it uses its arguments as items.
const HTREEITEM TVI_ROOT = reinterpret_cast<HTREEITEM>(static_cast<uintptr_t>(-0x10000));
const HTREEITEM TVI_LAST = reinterpret_cast<HTREEITEM>(static_cast<uintptr_t>(-0x0FFFE));

// ---- CButton ----------------------------------------------------------------------------

bool CButton::Accepts(QWidget* w) const { return qobject_cast<QAbstractButton*>(w) != nullptr; }
// Null both for an unbound control and for a widget of another kind, so callers need just one
// test.
QAbstractButton* CButton::Button() const { return qobject_cast<QAbstractButton*>(m_hWnd.data()); }

int CButton::GetCheck() const {
    auto* b = Button();
    return b && b->isChecked() ? BST_CHECKED : BST_UNCHECKED;
}

void CButton::SetCheck(int check) {
    if (auto* b = Button()) {
        // Without the blocker, setChecked would emit toggled and handlers would run as if the user
        // had changed the button.
        QSignalBlocker quiet(b);
        // Any value other than BST_CHECKED clears the button.
        b->setChecked(check == BST_CHECKED);
    }
}

// ---- CComboBox --------------------------------------------------------------------------

bool CComboBox::Accepts(QWidget* w) const { return qobject_cast<QComboBox*>(w) != nullptr; }
QComboBox* CComboBox::Combo() const { return qobject_cast<QComboBox*>(m_hWnd.data()); }

int CComboBox::AddString(const QString& text) {
    auto* c = Combo();
    if (!c) return CB_ERR;
    QSignalBlocker quiet(c);
    // Read before addItem, because Qt selects the first item added to an empty list. For an empty
    // list current is -1, Qt moves it to 0, and the reset below brings it back to -1; the call
    // then returns index 0.
    int current = c->currentIndex();
    c->addItem(text);
    // Adding never selects: a list without a selection keeps none.
    if (current < 0) c->setCurrentIndex(-1);
    return c->count() - 1;
}

int CComboBox::GetCount() const { return Combo() ? Combo()->count() : 0; }
int CComboBox::GetCurSel() const { return Combo() ? Combo()->currentIndex() : CB_ERR; }

int CComboBox::SetCurSel(int index) {
    auto* c = Combo();
    if (!c) return CB_ERR;
    QSignalBlocker quiet(c);
    // An index out of range still has an effect: the selection is cleared before CB_ERR is
    // returned. With three items, SetCurSel(3) leaves nothing selected.
    if (index < 0 || index >= c->count()) {
        c->setCurrentIndex(-1);
        return CB_ERR;
    }
    c->setCurrentIndex(index);
    return index;
}

QString CComboBox::GetLBText(int index) const { return Combo() ? Combo()->itemText(index) : QString(); }

void CComboBox::ResetContent() {
    if (auto* c = Combo()) {
        QSignalBlocker quiet(c);
        c->clear();
    }
}

void CComboBox::ShowDropDown(BOOL show) {
    auto* c = Combo();
    // Asking for the state the list is already in does nothing.
    if (!c || show == GetDroppedState()) return;
    if (show)
        c->showPopup();
    else
        c->hidePopup();
}

BOOL CComboBox::GetDroppedState() const {
    auto* c = Combo();
    // The open list lives in a popup window of its own. While the view still belongs to the combo
    // box's window, its visibility says nothing about the list being dropped.
    return c && c->view() && c->view()->window() != c->window() && c->view()->window()->isVisible();
}

// ---- CSliderCtrl ------------------------------------------------------------------------

bool CSliderCtrl::Accepts(QWidget* w) const { return qobject_cast<QSlider*>(w) != nullptr; }
QSlider* CSliderCtrl::Slider() const { return qobject_cast<QSlider*>(m_hWnd.data()); }

void CSliderCtrl::SetRange(int minimum, int maximum, BOOL redraw) {
    if (auto* s = Slider()) {
        QSignalBlocker quiet(s);
        // Qt pulls the current value into the new range: a position of 80 becomes 50 when the
        // range is set to 0..50. The blocker keeps that change silent too.
        s->setRange(minimum, maximum);
        if (redraw) s->update();
    }
}

int CSliderCtrl::GetRangeMin() const { return Slider() ? Slider()->minimum() : 0; }
int CSliderCtrl::GetRangeMax() const { return Slider() ? Slider()->maximum() : 0; }
int CSliderCtrl::GetPos() const { return Slider() ? Slider()->value() : 0; }

void CSliderCtrl::SetPos(int position) {
    if (auto* s = Slider()) {
        QSignalBlocker quiet(s);
        // Qt clamps a position outside the range, so set the range before the position.
        s->setValue(position);
    }
}

// ---- CTabCtrl ---------------------------------------------------------------------------

bool CTabCtrl::Accepts(QWidget* w) const { return dynamic_cast<ui::TabStripWidget*>(w) != nullptr; }

QTabBar* CTabCtrl::TabBar() const {
    auto* strip = dynamic_cast<ui::TabStripWidget*>(m_hWnd.data());
    return strip ? strip->bar() : nullptr;
}

int CTabCtrl::InsertItem(int index, const QString& text) {
    auto* bar = TabBar();
    if (!bar) return -1;
    int at;
    {
        // Inserting the first tab makes it current, which would emit currentChanged. The blocker's
        // scope ends before relayout, so signals work again by then.
        QSignalBlocker quiet(bar);
        // An index out of range appends the tab; at holds the position it really got.
        at = bar->insertTab(index, text);
    }
    static_cast<ui::TabStripWidget*>(m_hWnd.data())->relayout();
    return at;
}

int CTabCtrl::GetItemCount() const { return TabBar() ? TabBar()->count() : 0; }
int CTabCtrl::GetCurSel() const { return TabBar() ? TabBar()->currentIndex() : -1; }

int CTabCtrl::SetCurSel(int index) {
    auto* bar = TabBar();
    // Unlike the combo box, a bad index leaves the selection as it was.
    if (!bar || index < 0 || index >= bar->count()) return -1;
    // Must be read before the change, since the caller gets the old index back.
    int previous = bar->currentIndex();
    {
        QSignalBlocker quiet(bar);
        bar->setCurrentIndex(index);
    }
    // With its signals blocked the bar tells no one of the new tab, so the strip is asked to
    // repaint here.
    m_hWnd->update();
    return previous;
}

QString CTabCtrl::GetItemText(int index) const { return TabBar() ? TabBar()->tabText(index) : QString(); }

int CTabCtrl::GetRowHeight() const {
    auto* strip = dynamic_cast<ui::TabStripWidget*>(m_hWnd.data());
    return strip ? strip->rowHeight() : 0;
}

// ---- CEdit, CStatic ---------------------------------------------------------------------

bool CEdit::Accepts(QWidget* w) const { return qobject_cast<QLineEdit*>(w) != nullptr; }
QLineEdit* CEdit::Line() const { return qobject_cast<QLineEdit*>(m_hWnd.data()); }

void CEdit::SetSel(int start, int end) {
    if (auto* l = Line()) {
        // A negative end means the end of the text: SetSel(0, -1) on "Hello" becomes a start of 0
        // and a length of 5, which selects everything.
        if (end < 0) end = l->text().size();
        l->setSelection(start, end - start);
    }
}

bool CStatic::Accepts(QWidget* w) const { return qobject_cast<QLabel*>(w) != nullptr; }

// ---- CListCtrl ---------------------------------------------------------------------------

namespace {

Qt::Alignment AlignmentOf(int format) {
    // Only the two lowest bits carry the alignment; other format flags are ignored, and an
    // unmatched value aligns left.
    switch (format & 3) {
        case LVCFMT_CENTER: return Qt::AlignHCenter | Qt::AlignVCenter;
        case LVCFMT_RIGHT: return Qt::AlignRight | Qt::AlignVCenter;
        default: return Qt::AlignLeft | Qt::AlignVCenter;
    }
}

// A window made by code as a control of parent, notifying parent as template controls do.
QWidget* CreateChild(ui::Kind kind, DWORD style, const CRect& rect, CWnd* parent, int id) {
    // The child goes into the parent's client widget, so its rectangle is relative to that area
    // and not to the caption or frame. Without a client widget nothing is created.
    QWidget* holder = parent ? parent->GetClientWidget() : nullptr;
    if (!holder) return nullptr;
    ui::ControlTemplate t;
    t.id = id;
    t.kind = kind;
    t.style = style;
    QButtonGroup* none = nullptr;
    // A rectangle in pixels: base units of 4 by 8 leave it as given.
    QWidget* w = ui::CreateControlWidget(t, holder, ui::BaseUnits{4, 8}, &none);
    // The template's own rectangle is left unset; the pixel rectangle given by the caller decides
    // position and size.
    w->setGeometry(rect.ToQRect());
    ui::ConnectNotifications(w, kind, parent);
    // Visibility is set last, once geometry and notifications are in place.
    w->setVisible((style & WS_VISIBLE) != 0);
    return w;
}

}  // namespace

bool CListCtrl::Accepts(QWidget* w) const { return qobject_cast<QTableWidget*>(w) != nullptr; }
QTableWidget* CListCtrl::Table() const { return qobject_cast<QTableWidget*>(m_hWnd.data()); }

BOOL CListCtrl::Create(DWORD style, const CRect& rect, CWnd* parent, int id) {
    QWidget* w = CreateChild(ui::Kind::ListView, style, rect, parent, id);
    if (!w) return FALSE;
    m_hWnd = w;
    // A new widget starts without extended styles, so the stored value is reset first and Reformat
    // then applies it.
    m_exStyle = 0;
    Reformat();
    return TRUE;
}

DWORD CListCtrl::GetExtendedStyle() const { return m_exStyle; }

DWORD CListCtrl::SetExtendedStyle(DWORD exStyle) {
    DWORD old = m_exStyle;
    m_exStyle = exStyle;
    Reformat();
    return old;
}

// Applies m_exStyle as a whole, so it can be called again after any change and also takes back
// what an earlier style had set.
void CListCtrl::Reformat() {
    auto* t = Table();
    if (!t) return;
    t->setShowGrid((m_exStyle & LVS_EX_GRIDLINES) != 0);
    t->setSelectionBehavior((m_exStyle & LVS_EX_FULLROWSELECT) ? QAbstractItemView::SelectRows
                                                                : QAbstractItemView::SelectItems);
    QPalette pal = t->palette();
    if (m_exStyle & LVS_EX_GRADIENT) {
        // The unit's gradient background: light at the top, a pale blue at the bottom.
        QLinearGradient g(0, 0, 0, t->viewport()->height());
        g.setColorAt(0, QColor(0xFF, 0xFF, 0xFF));
        g.setColorAt(1, QColor(0xD6, 0xE4, 0xF6));
        pal.setBrush(QPalette::Base, g);
    } else {
        // Restores the style's plain background, which removes a gradient set earlier.
        pal.setBrush(QPalette::Base, t->style()->standardPalette().brush(QPalette::Base));
    }
    t->setPalette(pal);
}

int CListCtrl::InsertColumn(int column, const QString& heading, int format, int width) {
    auto* t = Table();
    if (!t) return -1;
    if (column < 0) return -1;
    // A position past the end appends: with two columns, column 9 becomes 2, and 2 is returned.
    column = std::min(column, t->columnCount());
    t->insertColumn(column);
    auto* head = new QTableWidgetItem(heading);
    head->setTextAlignment(AlignmentOf(format));
    // The format is kept with the heading because InsertItem reads it back to align the cells of
    // new rows.
    head->setData(Qt::UserRole, format);
    t->setHorizontalHeaderItem(column, head);
    // A negative width, the default, keeps Qt's own column width.
    if (width >= 0) t->setColumnWidth(column, width);
    return column;
}

BOOL CListCtrl::SetColumnWidth(int column, int width) {
    auto* t = Table();
    if (!t || column < 0 || column >= t->columnCount()) return FALSE;
    t->setColumnWidth(column, width);
    return TRUE;
}

int CListCtrl::GetColumnWidth(int column) const { return Table() ? Table()->columnWidth(column) : 0; }
int CListCtrl::GetItemCount() const { return Table() ? Table()->rowCount() : 0; }

int CListCtrl::InsertItem(int index, const QString& text) {
    auto* t = Table();
    // Rows need at least one column, since the text is stored in the cell of column 0.
    if (!t || t->columnCount() == 0 || index < 0) return -1;
    index = std::min(index, t->rowCount());
    t->insertRow(index);
    // Every column gets a cell now, empty ones included, because SetItemText and GetItemText use
    // the cell without testing for null. Insert all columns before the first row.
    for (int c = 0; c < t->columnCount(); ++c) {
        auto* cell = new QTableWidgetItem(c == 0 ? text : QString());
        // The whole text under the pointer, also where the column shows only part of it.
        cell->setToolTip(cell->text());
        auto* head = t->horizontalHeaderItem(c);
        cell->setTextAlignment(AlignmentOf(head ? head->data(Qt::UserRole).toInt() : LVCFMT_LEFT));
        t->setItem(index, c, cell);
    }
    return index;
}

BOOL CListCtrl::SetItemText(int item, int subItem, const QString& text) {
    auto* t = Table();
    if (!t || item < 0 || item >= t->rowCount() || subItem < 0 || subItem >= t->columnCount()) return FALSE;
    t->item(item, subItem)->setText(text);
    // The tooltip is a separate copy of the text and has to follow each change.
    t->item(item, subItem)->setToolTip(text);
    return TRUE;
}

QString CListCtrl::GetItemText(int item, int subItem) const {
    auto* t = Table();
    if (!t || item < 0 || item >= t->rowCount() || subItem < 0 || subItem >= t->columnCount()) return {};
    return t->item(item, subItem)->text();
}

int CListCtrl::GetItemText(int item, int subItem, char16_t* buffer, int length) const {
    if (!buffer || length <= 0) return 0;
    QString s = GetItemText(item, subItem);
    // One place is kept for the terminator: "Hello" with a length of 4 copies "Hel", writes 0 at
    // index 3 and returns 3.
    int n = std::min<int>(s.size(), length - 1);
    for (int i = 0; i < n; ++i) buffer[i] = s[i].unicode();
    buffer[n] = 0;
    return n;
}

BOOL CListCtrl::DeleteAllItems() {
    auto* t = Table();
    if (!t) return FALSE;
    // Removing the rows also deletes their cells; columns and headings stay.
    t->setRowCount(0);
    return TRUE;
}

// ---- CTreeCtrl ---------------------------------------------------------------------------

bool CTreeCtrl::Accepts(QWidget* w) const { return qobject_cast<QTreeWidget*>(w) != nullptr; }
QTreeWidget* CTreeCtrl::Tree() const { return qobject_cast<QTreeWidget*>(m_hWnd.data()); }

BOOL CTreeCtrl::Create(DWORD style, const CRect& rect, CWnd* parent, int id) {
    QWidget* w = CreateChild(ui::Kind::TreeView, style, rect, parent, id);
    if (!w) return FALSE;
    m_hWnd = w;
    return TRUE;
}

HTREEITEM CTreeCtrl::InsertItem(const QString& text, HTREEITEM parent, HTREEITEM after) {
    auto* tree = Tree();
    if (!tree) return nullptr;
    auto* item = new QTreeWidgetItem(QStringList{text});
    // The whole line under the pointer, also where the view shows only part of it.
    item->setToolTip(0, text);
    if (parent == TVI_ROOT || !parent) {
        int at = tree->topLevelItemCount();
        // The new item goes directly behind after: for the first of three items, i is 0 and at
        // becomes 1. An item that is not at this level gives -1, and the new one is appended.
        if (after != TVI_LAST && after) {
            int i = tree->indexOfTopLevelItem(after);
            if (i >= 0) at = i + 1;
        }
        tree->insertTopLevelItem(at, item);
    } else {
        int at = parent->childCount();
        if (after != TVI_LAST && after) {
            int i = parent->indexOfChild(after);
            if (i >= 0) at = i + 1;
        }
        // The parent takes ownership of the item, so the returned handle is valid only while the
        // item stays in the tree.
        parent->insertChild(at, item);
    }
    return item;
}

int CTreeCtrl::GetCount() const {
    auto* tree = Tree();
    if (!tree) return 0;
    int n = 0;
    // Counts items at all depths, also those inside collapsed branches.
    for (QTreeWidgetItemIterator it(tree); *it; ++it) ++n;
    return n;
}

HTREEITEM CTreeCtrl::GetRootItem() const {
    auto* tree = Tree();
    return tree && tree->topLevelItemCount() ? tree->topLevelItem(0) : nullptr;
}

HTREEITEM CTreeCtrl::GetChildItem(HTREEITEM item) const {
    return item && item->childCount() ? item->child(0) : nullptr;
}

HTREEITEM CTreeCtrl::GetNextSiblingItem(HTREEITEM item) const {
    if (!item) return nullptr;
    // Top-level items have no parent item, so their siblings are found through the tree widget
    // instead. The last item of either level gives null.
    if (QTreeWidgetItem* p = item->parent()) {
        int i = p->indexOfChild(item);
        return i + 1 < p->childCount() ? p->child(i + 1) : nullptr;
    }
    auto* tree = item->treeWidget();
    int i = tree ? tree->indexOfTopLevelItem(item) : -1;
    return tree && i >= 0 && i + 1 < tree->topLevelItemCount() ? tree->topLevelItem(i + 1) : nullptr;
}

QString CTreeCtrl::GetItemText(HTREEITEM item) const { return item ? item->text(0) : QString(); }
