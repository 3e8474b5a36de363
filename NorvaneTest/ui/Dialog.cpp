/*
 * Builds dialogs from templates as Qt widgets and routes their messages to handlers. Create and
 * DoModal look up the template and call Build, which makes the frame, the client area and the
 * controls, then sends WM_INITDIALOG so that OnInitDialog fills the lists and the fields. User
 * actions arrive at WindowProc as messages and go to the class's message map first, with built-in
 * handling of OK and Cancel behind it. EndDialog stores the result that DoModal returns, and
 * DestroyWindow deletes the widgets, so control values must be read before it.
 */
#include "Dialog.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "App.h"
#include "Debug.h"
#include "Units.h"
#include "Widgets.h"

namespace {

// The window of a pop-up dialog: a frame without the window system's decorations, holding
// the caption bar and the client area. The keys and the window system's close request reach
// the dialog as commands: Enter IDOK (or the focused push button), Escape and close IDCANCEL.
class PopupFrame : public QDialog {
public:
    PopupFrame(QWidget* parent, CDialog* owner, bool modalFrame)
        : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), owner_(owner), modalFrame_(modalFrame) {}

    // Qt's own ways of closing a dialog become commands, so the handlers decide whether it closes.
    // EndDialog uses done, which does not come back through accept or reject.
    void accept() override { owner_->SendMessage(WM_COMMAND, IDOK, 0); }
    void reject() override { owner_->SendMessage(WM_COMMAND, IDCANCEL, 0); }

protected:
    void keyPressEvent(QKeyEvent* e) override {
        // The Enter key of the numeric pad carries the keypad modifier, so it is let through by
        // name; combinations such as Shift+Enter go to QDialog.
        if (e->modifiers() == Qt::NoModifier || (e->modifiers() == Qt::KeypadModifier && e->key() == Qt::Key_Enter)) {
            switch (e->key()) {
                case Qt::Key_Return:
                case Qt::Key_Enter:
                    // A disabled push button, or a focus elsewhere, falls through to IDOK.
                    if (auto* b = qobject_cast<QPushButton*>(focusWidget()); b && b->isEnabled())
                        b->click();
                    else
                        owner_->SendMessage(WM_COMMAND, IDOK, 0);
                    return;
                case Qt::Key_Escape:
                    owner_->SendMessage(WM_COMMAND, IDCANCEL, 0);
                    return;
                default:
                    break;
            }
        }
        QDialog::keyPressEvent(e);
    }
    void closeEvent(QCloseEvent* e) override {
        // Ignored so that the window stays open unless the command's handler ends the dialog.
        e->ignore();
        owner_->SendMessage(WM_COMMAND, IDCANCEL, 0);
    }
    void paintEvent(QPaintEvent*) override {
        if (!modalFrame_) return;
        QPainter p(this);
        p.setPen(QPen(QColor(0x40, 0x40, 0x40), 1));
        // A one-pixel outline covers one pixel more than the rectangle's size, hence the -1: a
        // frame 100 wide is drawn from 0 to 99. The two rings fill the border of 2 that Build
        // reserves.
        p.drawRect(rect().adjusted(0, 0, -1, -1));
        p.setPen(QPen(QColor(0xA0, 0xA0, 0xA0), 1));
        p.drawRect(rect().adjusted(1, 1, -2, -2));
    }

private:
    CDialog* owner_;
    bool modalFrame_;
};

}  // namespace

// ---- Data exchange ---------------------------------------------------------------------

void DDX_Control(CDataExchange* pDX, int id, CWnd& control) {
    CWnd* item = pDX->m_pDlgWnd->GetDlgItem(id);
    ASSERT(item);
    if (!item) return;
    QWidget* w = item->GetSafeHwnd();
    // DoDataExchange runs on each UpdateData, in both directions; a control that is already bound
    // needs nothing more.
    if (control.m_hWnd == w) return;
    auto* typed = dynamic_cast<CControl*>(&control);
    ASSERT(!typed || typed->Accepts(w));
    // ASSERT only reports and goes on, so the refusal needs its own test. A plain CWnd that is no
    // CControl binds to a widget of any kind.
    if (typed && !typed->Accepts(w)) return;
    control.m_hWnd = w;
}

// ---- CDialog -----------------------------------------------------------------------------

CDialog::CDialog(UINT templateId, CWnd* parent) : m_nIDTemplate(templateId), m_pParentWnd(parent) {}

CDialog::~CDialog() { DestroyWindow(); }

const MessageMap* CDialog::GetThisMessageMap() {
    // Holds no entries: the default handling of OK and Cancel sits in OnCommand, behind the map
    // lookup.
    static const MessageMap map(nullptr, {});
    return &map;
}

bool CDialog::Build(const ui::DialogTemplate& t, CWnd* parent, bool modal) {
    // A dialog object can be built again; the widgets of the previous run go first.
    DestroyWindow();
    QFont font = ui::DialogFont(t.fontFace, t.fontPoints);
    ui::BaseUnits units = ui::DialogBaseUnits(t.fontFace, t.fontPoints);
    QSize size = ui::MapDialogRect(units, 0, 0, t.cx, t.cy).size();
    // Only the address is kept, and ExecuteDlgInit reads through it later, so the template must
    // outlive the window.
    m_template = &t;
    m_exStyle = t.exStyle;
    m_modal = modal;
    // Zero means not yet ended. It must be set before WM_INITDIALOG, whose handler may call
    // EndDialog.
    m_nModalResult = 0;

    QWidget* client;
    // A child dialog is its own client area, without frame or caption; m_hWnd and m_client are
    // then the same widget.
    if (t.style & WS_CHILD) {
        QWidget* holder = parent ? parent->GetClientWidget() : nullptr;
        client = new QWidget(holder);
        client->resize(size);
        m_hWnd = client;
    } else {
        QWidget* owner = parent && parent->GetSafeHwnd() ? parent->GetSafeHwnd()->window() : nullptr;
        auto* frame = new PopupFrame(owner, this, (t.style & DS_MODALFRAME) != 0);
        frame->setWindowTitle(QString::fromUtf8(t.caption));
        frame->setFont(font);
        auto* column = new QVBoxLayout(frame);
        int border = (t.style & DS_MODALFRAME) ? 2 : 0;
        column->setContentsMargins(border, border, border, border);
        column->setSpacing(0);
        // Keeps the frame at the size its contents need: a client of 200 by 100 with a border of 2
        // gives 204 by 104, plus the caption's height.
        column->setSizeConstraint(QLayout::SetFixedSize);
        if (t.style & WS_CAPTION) {
            auto* caption = new ui::CaptionBar(frame, this, (t.exStyle & WS_EX_CAPTIONOKBTN) != 0,
                                               (t.style & WS_SYSMENU) != 0);
            column->addWidget(caption);
            m_caption = caption;
        }
        client = new QWidget(frame);
        client->setFixedSize(size);
        column->addWidget(client);
        m_hWnd = frame;
    }
    client->setObjectName(QStringLiteral("dialog%1").arg(t.id));
    client->setFont(font);
    client->setAutoFillBackground(true);
    m_client = client;

    // Declared outside the loop so that the grouping carries over from one control to the next;
    // the template's order therefore matters.
    QButtonGroup* radioGroup = nullptr;
    for (const auto& ct : t.controls) {
        QWidget* w = ui::CreateControlWidget(ct, client, units, &radioGroup);
        if (!w) continue;
        ui::ConnectNotifications(w, ct.kind, this);
        w->setVisible((ct.style & WS_VISIBLE) != 0);
    }
    ui::FitTrackbarsInGroupBoxes(client);
    if (!(t.style & WS_CHILD)) {
        // The frame gets its final size before WM_INITDIALOG, so handlers can rely on it.
        m_hWnd->layout()->activate();
        m_hWnd->adjustSize();
    }
    // Comes last because OnInitDialog looks up the controls made above.
    SendMessage(WM_INITDIALOG, 0, 0);
    return true;
}

BOOL CDialog::Create(UINT templateId, CWnd* parent) {
    m_nIDTemplate = templateId;
    // Without a parent here, the one given to the constructor stays.
    if (parent) m_pParentWnd = parent;
    const ui::DialogTemplate* t = ui::FindDialogTemplate(templateId);
    ASSERT(t);
    if (!t) return FALSE;
    Build(*t, m_pParentWnd, false);
    // Shown after Build, so the user first sees the fields already filled. The test covers a
    // handler that destroyed the window meanwhile.
    if (m_hWnd) m_hWnd->setVisible((t->style & WS_VISIBLE) != 0);
    return TRUE;
}

INT_PTR CDialog::DoModal() {
    const ui::DialogTemplate* t = ui::FindDialogTemplate(m_nIDTemplate);
    ASSERT(t);
    if (!t) return -1;
    Build(*t, m_pParentWnd, true);
    auto* frame = qobject_cast<QDialog*>(m_hWnd.data());
    INT_PTR result = m_nModalResult;
    // OnInitDialog may already have ended the dialog; then it is never shown.
    if (frame && m_nModalResult == 0) {
        frame->setWindowModality(Qt::ApplicationModal);
        // Queued before exec blocks, the call runs once the dialog's event loop is turning. Tied
        // to the frame, it is dropped if the frame goes first.
        QTimer::singleShot(0, frame, [this] { ui::ModalDialogShown(this); });
        frame->exec();
        result = m_nModalResult;
    }
    DestroyWindow();
    m_modal = false;
    return result;
}

void CDialog::EndDialog(int result) {
    // Stored before done, because DoModal reads it as soon as exec returns.
    m_nModalResult = result;
    if (!m_hWnd) return;
    // A modal dialog leaves its event loop; any other is merely hidden and keeps its widgets until
    // DestroyWindow.
    if (auto* frame = qobject_cast<QDialog*>(m_hWnd.data()); frame && m_modal)
        frame->done(result);
    else
        m_hWnd->hide();
}

void CDialog::DestroyWindow() {
    // Deletes the client area, caption and controls along with it, as they are its children; the
    // pointers are cleared so that a second call does nothing.
    if (m_hWnd) delete m_hWnd.data();
    m_hWnd = nullptr;
    m_client = nullptr;
    m_caption = nullptr;
}

CWnd* CDialog::GetDlgItem(int id) const { return CWnd::GetDlgItem(id); }

void CDialog::SetDlgItemText(int id, const QString& text) {
    if (CWnd* item = GetDlgItem(id)) item->SetWindowText(text);
}

QString CDialog::GetDlgItemText(int id) const {
    CWnd* item = GetDlgItem(id);
    return item ? item->GetWindowText() : QString();
}

void CDialog::CheckDlgButton(int id, int check) {
    CWnd* item = GetDlgItem(id);
    auto* button = item ? qobject_cast<QAbstractButton*>(item->GetSafeHwnd()) : nullptr;
    if (!button) return;
    // Setting the state by code must not reach the dialog as a user's change.
    QSignalBlocker quiet(button);
    button->setChecked(check == BST_CHECKED);
}

int CDialog::IsDlgButtonChecked(int id) const {
    CWnd* item = GetDlgItem(id);
    auto* button = item ? qobject_cast<QAbstractButton*>(item->GetSafeHwnd()) : nullptr;
    return button && button->isChecked() ? BST_CHECKED : BST_UNCHECKED;
}

BOOL CDialog::UpdateData(BOOL saveAndValidate) {
    CDataExchange dx(this, saveAndValidate);
    DoDataExchange(&dx);
    return TRUE;
}

void CDialog::SetExStyle(DWORD exStyle) {
    m_exStyle = exStyle;
    // Null for a dialog without a caption bar; the style is then only remembered.
    if (auto* caption = dynamic_cast<ui::CaptionBar*>(m_caption.data()))
        caption->setOkButton((exStyle & WS_EX_CAPTIONOKBTN) != 0);
}

void CDialog::ExecuteDlgInit() {
    if (!m_template || !m_client) return;
    for (const auto& ct : m_template->controls) {
        if (ct.kind != ui::Kind::DropList || ct.list.empty()) continue;
        CWnd* item = GetDlgItem(ct.id);
        auto* combo = item ? qobject_cast<QComboBox*>(item->GetSafeHwnd()) : nullptr;
        if (!combo) continue;
        QSignalBlocker quiet(combo);
        // Items are appended, so running this twice on one window would double the lists.
        for (const char* s : ct.list) combo->addItem(QString::fromUtf8(s));
        // Qt selects the first item added; the list should start with nothing selected.
        combo->setCurrentIndex(-1);
    }
}

BOOL CDialog::OnInitDialog() {
    // The lists must be filled before the data exchange, which may select entries in them.
    ExecuteDlgInit();
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::DoDataExchange(CDataExchange*) {}

void CDialog::OnOK() {
    // The values are fetched while the widgets still exist; DoModal deletes them after the loop
    // ends.
    if (!UpdateData(TRUE)) return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

BOOL CDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
    // The low word is the control, the high word its notification. A bare IDCANCEL, as the close
    // request sends it, has a high word of 0, which is BN_CLICKED.
    int id = static_cast<int>(LOWORD(wParam));
    UINT code = HIWORD(wParam);
    // The map is asked first, so a class's own entry for IDOK or IDCANCEL replaces the default
    // below.
    if (const MessageEntry* e = GetMessageMap()->Find(WM_COMMAND, code, id)) {
        e->call(*this, wParam, lParam, nullptr);
        return TRUE;
    }
    if (code == BN_CLICKED && id == IDOK) {
        OnOK();
        return TRUE;
    }
    if (code == BN_CLICKED && id == IDCANCEL) {
        OnCancel();
        return TRUE;
    }
    return FALSE;
}

BOOL CDialog::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) {
    auto* hdr = reinterpret_cast<NMHDR*>(lParam);
    if (!hdr) return FALSE;
    if (const MessageEntry* e = GetMessageMap()->Find(WM_NOTIFY, hdr->code, static_cast<int>(hdr->idFrom))) {
        e->call(*this, wParam, lParam, result);
        return TRUE;
    }
    return FALSE;
}

LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            return OnInitDialog();
        case WM_COMMAND:
            return OnCommand(wParam, lParam);
        case WM_NOTIFY: {
            // Stays 0 when no entry matches or the handler sets nothing.
            LRESULT result = 0;
            OnNotify(wParam, lParam, &result);
            return result;
        }
        case WM_HSCROLL: {
            // The sender has to pass a CWnd pointer here, not a QWidget. A scroll without a sender
            // is looked up under IDC_STATIC.
            auto* bar = reinterpret_cast<CWnd*>(lParam);
            int id = bar ? bar->GetDlgCtrlID() : IDC_STATIC;
            if (const MessageEntry* e = GetMessageMap()->Find(WM_HSCROLL, 0, id)) e->call(*this, wParam, lParam, nullptr);
            return 0;
        }
        default:
            return CWnd::WindowProc(message, wParam, lParam);
    }
}
