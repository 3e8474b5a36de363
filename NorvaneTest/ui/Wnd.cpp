/*
 * Carries out window operations on the Qt widget held in m_hWnd, which may be null at any call.
 * Controls are found by an id kept as a dynamic property on the widget and handed out as CWnd
 * wrappers that the widget itself owns. Sent messages and enable changes go to one process-wide
 * hook before they take effect.
 */
#include "Wnd.h"

#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <memory>

namespace {

const char* const kIdProperty = "nvControlId";

// A function-local static is built on first use, so the hook can be set even while other static
// objects are being initialised.
ui::MessageHook& Hook() {
    static ui::MessageHook hook;
    return hook;
}

// Owns the wrapper object of one widget and dies with the widget.
class WrapperHolder : public QObject {
public:
    explicit WrapperHolder(QWidget* widget) : QObject(widget) {
        setObjectName(QStringLiteral("nvWrapper"));
        wnd = std::make_unique<Wrapper>(widget);
    }
    struct Wrapper : CWnd {
        explicit Wrapper(QWidget* w) { m_hWnd = w; }
    };
    std::unique_ptr<Wrapper> wnd;
};

}  // namespace

namespace ui {

MessageHook SetMessageHook(MessageHook hook) {
    MessageHook old = std::move(Hook());
    Hook() = std::move(hook);
    return old;
}

void CallMessageHook(CWnd* target, UINT message, WPARAM wParam, LPARAM lParam) {
    if (Hook()) Hook()(target, message, wParam, lParam);
}

int ControlId(const QWidget* widget) {
    if (!widget) return IDC_STATIC;
    // An unset property gives an invalid QVariant, which keeps a stored id of 0 distinct from no
    // id.
    QVariant v = widget->property(kIdProperty);
    return v.isValid() ? v.toInt() : IDC_STATIC;
}

void SetControlId(QWidget* widget, int id) { widget->setProperty(kIdProperty, id); }

}  // namespace ui

CWnd::~CWnd() = default;

CWnd* CWnd::FromHandle(QWidget* widget) {
    if (!widget) return nullptr;
    for (QObject* child : widget->children())
        if (auto* h = dynamic_cast<WrapperHolder*>(child)) return h->wnd.get();
    // The new holder becomes a child of the widget, so later calls find it and return the same
    // pointer, valid until the widget is destroyed.
    return (new WrapperHolder(widget))->wnd.get();
}

int CWnd::GetDlgCtrlID() const { return ui::ControlId(m_hWnd); }

CWnd* CWnd::GetDlgItem(int id) const {
    QWidget* client = GetClientWidget();
    if (!client) return nullptr;
    // Only direct children are searched, and the first match wins when several share an id.
    for (QWidget* w : client->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (ui::ControlId(w) == id) return FromHandle(w);
    return nullptr;
}

void CWnd::GetClientRect(CRect* rect) const {
    QWidget* client = GetClientWidget();
    *rect = client ? CRect(0, 0, client->width(), client->height()) : CRect();
}

void CWnd::MoveWindow(const CRect& rect, BOOL repaint) {
    if (!m_hWnd) return;
    m_hWnd->setGeometry(rect.ToQRect());
    if (repaint) m_hWnd->update();
}

BOOL CWnd::ShowWindow(int cmdShow) {
    if (!m_hWnd) return FALSE;
    // Qt also reports a widget as not visible while its parent is hidden, so this can be false for
    // a control that was never hidden itself.
    BOOL wasVisible = m_hWnd->isVisible();
    m_hWnd->setVisible(cmdShow != SW_HIDE);
    return wasVisible;
}

BOOL CWnd::IsWindowVisible() const { return m_hWnd && m_hWnd->isVisible(); }

void CWnd::SetWindowText(const QString& text) {
    if (!m_hWnd) return;
    if (m_hWnd->isWindow()) {
        m_hWnd->setWindowTitle(text);
        return;
    }
    // A control's text is its caption: button, label, group box or edit line.
    QByteArray prop = m_hWnd->metaObject()->indexOfProperty("text") >= 0 ? "text" : "title";
    // A widget declaring neither property stores the text as a dynamic "title", which
    // GetWindowText reads back.
    m_hWnd->setProperty(prop.constData(), text);
}

QString CWnd::GetWindowText() const {
    if (!m_hWnd) return {};
    if (m_hWnd->isWindow()) return m_hWnd->windowTitle();
    QByteArray prop = m_hWnd->metaObject()->indexOfProperty("text") >= 0 ? "text" : "title";
    return m_hWnd->property(prop.constData()).toString();
}

void CWnd::UpdateWindow() {
    if (m_hWnd && m_hWnd->isVisible()) m_hWnd->repaint();
}

BOOL CWnd::EnableWindow(BOOL enable) {
    if (!m_hWnd) return FALSE;
    BOOL wasDisabled = !m_hWnd->isEnabled();
    // The hook runs before the change, even if the state stays the same; WindowProc gets no
    // WM_ENABLE from here.
    ui::CallMessageHook(this, WM_ENABLE, enable ? 1 : 0, 0);
    m_hWnd->setEnabled(enable != FALSE);
    return wasDisabled;
}

BOOL CWnd::IsWindowEnabled() const { return m_hWnd && m_hWnd->isEnabled(); }

void CWnd::SetIcon(const QIcon& icon, BOOL /*bigIcon*/) {
    // One icon serves both sizes: the window system scales it for the task list and caption.
    if (m_hWnd) m_hWnd->window()->setWindowIcon(icon);
}

void CWnd::CenterWindow() {
    if (!m_hWnd) return;
    QWidget* top = m_hWnd->window();
    QScreen* screen = top->screen() ? top->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    QRect area = screen->availableGeometry();
    QSize size = top->frameSize().isValid() ? top->frameSize() : top->size();
    // In an 800-wide area starting at x = 0, a 300-wide window lands at 250, and a 900-wide one at
    // -50, overhanging both sides equally.
    top->move(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2);
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    ui::CallMessageHook(this, message, wParam, lParam);
    return WindowProc(message, wParam, lParam);
}

LRESULT CWnd::WindowProc(UINT, WPARAM, LPARAM) { return 0; }
