// CWnd: a window of the dialog layer. The object can exist before and after its window (the
// pages are objects for the whole run, their windows only while the main dialog lives); the
// window itself is a Qt widget, held weakly, so the object notices when the widget is gone.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

#include "Messages.h"

class QIcon;
struct MessageMap;

// A rectangle as the platform writes it: left, top, right and bottom edges.
struct CRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    CRect() = default;
    CRect(int l, int t, int r, int b) : left(l), top(t), right(r), bottom(b) {}
    explicit CRect(const QRect& r) : CRect(r.x(), r.y(), r.x() + r.width(), r.y() + r.height()) {}
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    QRect ToQRect() const { return QRect(left, top, Width(), Height()); }
};

class CWnd {
public:
    CWnd() = default;
    virtual ~CWnd();
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    // The window, or null while there is none.
    QWidget* GetSafeHwnd() const { return m_hWnd.data(); }
    // The object that stands for a widget: a control's own wrapper, made on first use and gone
    // with the widget.
    static CWnd* FromHandle(QWidget* widget);

    int GetDlgCtrlID() const;
    // A child control of this window by its id, or null.
    virtual CWnd* GetDlgItem(int id) const;
    // The widget that holds this window's controls (a dialog's client area).
    virtual QWidget* GetClientWidget() const { return m_hWnd.data(); }

    void GetClientRect(CRect* rect) const;
    void MoveWindow(const CRect& rect, BOOL repaint = TRUE);
    BOOL ShowWindow(int cmdShow);
    BOOL IsWindowVisible() const;
    void SetWindowText(const QString& text);
    QString GetWindowText() const;
    BOOL EnableWindow(BOOL enable = TRUE);
    BOOL IsWindowEnabled() const;
    // Paints what has changed in the window now, before the caller goes on: a handler that
    // blocks the thread afterwards still shows its last changes.
    void UpdateWindow();
    void SetIcon(const QIcon& icon, BOOL bigIcon);
    void CenterWindow();

    // Delivers a message to this window's procedure at once and returns its result.
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

protected:
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual const MessageMap* GetMessageMap() const { return nullptr; }

    QPointer<QWidget> m_hWnd;

    friend class CDialog;
    friend void DDX_Control(class CDataExchange*, int, CWnd&);
    friend struct ControlBinder;
};

namespace ui {

// Sees every message sent through SendMessage, and the enabling and disabling of windows
// (as WM_ENABLE), before the window does: a window of the program can be watched from outside.
using MessageHook = std::function<void(CWnd* target, UINT message, WPARAM wParam, LPARAM lParam)>;
MessageHook SetMessageHook(MessageHook hook);
void CallMessageHook(CWnd* target, UINT message, WPARAM wParam, LPARAM lParam);

// The id a widget was created with (IDC_STATIC when none).
int ControlId(const QWidget* widget);
void SetControlId(QWidget* widget, int id);

}  // namespace ui
