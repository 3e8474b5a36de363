// Control classes over Qt widgets: buttons, combo boxes, trackbars, the tab strip, edit
// boxes, list views in report mode and tree views. A member control is bound to the dialog's
// control of an id by DDX_Control; list and tree views can also be created by code.
#pragma once

#include <QString>

#include "Wnd.h"

class QAbstractButton;
class QComboBox;
class QSlider;
class QTabBar;
class QLineEdit;
class QTableWidget;
class QTreeWidget;
class QTreeWidgetItem;

// Binds a control object to a widget: each control class accepts only its own kind.
class CControl : public CWnd {
public:
    virtual bool Accepts(QWidget* widget) const = 0;
};

constexpr int BST_UNCHECKED = 0;
constexpr int BST_CHECKED = 1;

class CButton : public CControl {
public:
    bool Accepts(QWidget* widget) const override;
    int GetCheck() const;
    void SetCheck(int check);

private:
    QAbstractButton* Button() const;
};

constexpr int CB_ERR = -1;

class CComboBox : public CControl {
public:
    bool Accepts(QWidget* widget) const override;
    int AddString(const QString& text);
    int GetCount() const;
    // The selected index, CB_ERR when nothing is selected.
    int GetCurSel() const;
    // Selects an index (CB_ERR clears the selection) without notifying the dialog; CB_ERR when
    // the index is out of range.
    int SetCurSel(int index);
    QString GetLBText(int index) const;
    void ResetContent();
    // Drops or closes the list; whether it is dropped.
    void ShowDropDown(BOOL show = TRUE);
    BOOL GetDroppedState() const;

private:
    QComboBox* Combo() const;
};

class CSliderCtrl : public CControl {
public:
    bool Accepts(QWidget* widget) const override;
    // Range and position change without a scroll notification, as on the unit.
    void SetRange(int minimum, int maximum, BOOL redraw = FALSE);
    int GetRangeMin() const;
    int GetRangeMax() const;
    int GetPos() const;
    void SetPos(int position);

private:
    QSlider* Slider() const;
};

class CTabCtrl : public CControl {
public:
    bool Accepts(QWidget* widget) const override;
    // Inserts a tab; -1 on failure. Neither this nor SetCurSel notifies the dialog.
    int InsertItem(int index, const QString& text);
    int GetItemCount() const;
    int GetCurSel() const;
    int SetCurSel(int index);
    QString GetItemText(int index) const;
    // Height in pixels of the row of tabs at the top of the strip.
    int GetRowHeight() const;
    QTabBar* TabBar() const;
};

class CEdit : public CControl {
public:
    bool Accepts(QWidget* widget) const override;
    void SetSel(int start, int end);

private:
    QLineEdit* Line() const;
};

class CStatic : public CControl {
public:
    bool Accepts(QWidget* widget) const override;
};

// List view in report mode: rows of cells under column headings.
class CListCtrl : public CControl {
public:
    bool Accepts(QWidget* widget) const override;
    // Creates the list as a child of parent (a dialog: its notifications go there).
    BOOL Create(DWORD style, const CRect& rect, CWnd* parent, int id);
    DWORD GetExtendedStyle() const;
    DWORD SetExtendedStyle(DWORD exStyle);
    int InsertColumn(int column, const QString& heading, int format = LVCFMT_LEFT, int width = -1);
    BOOL SetColumnWidth(int column, int width);
    int GetColumnWidth(int column) const;
    int GetItemCount() const;
    // Inserts a row with its first-column text; the row's index, -1 on failure.
    int InsertItem(int index, const QString& text);
    BOOL SetItemText(int item, int subItem, const QString& text);
    QString GetItemText(int item, int subItem) const;
    // At most length - 1 characters and a terminator into buffer; the characters copied.
    int GetItemText(int item, int subItem, char16_t* buffer, int length) const;
    BOOL DeleteAllItems();
    QTableWidget* Table() const;

private:
    void Reformat();
    DWORD m_exStyle = 0;
};

using HTREEITEM = QTreeWidgetItem*;
extern const HTREEITEM TVI_ROOT;
extern const HTREEITEM TVI_LAST;

class CTreeCtrl : public CControl {
public:
    bool Accepts(QWidget* widget) const override;
    BOOL Create(DWORD style, const CRect& rect, CWnd* parent, int id);
    // Inserts an item under parent (TVI_ROOT: the top level) after the item given (TVI_LAST:
    // at the end); the new item, or null.
    HTREEITEM InsertItem(const QString& text, HTREEITEM parent = TVI_ROOT, HTREEITEM after = TVI_LAST);
    int GetCount() const;
    HTREEITEM GetRootItem() const;
    HTREEITEM GetChildItem(HTREEITEM item) const;
    HTREEITEM GetNextSiblingItem(HTREEITEM item) const;
    QString GetItemText(HTREEITEM item) const;
    QTreeWidget* Tree() const;
};
