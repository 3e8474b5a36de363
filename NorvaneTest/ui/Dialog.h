// CDialog: a dialog built from its template. Modal (DoModal: a pop-up run until EndDialog) or
// modeless (Create: a child window such as a page, or a pop-up). The template's controls exist
// before OnInitDialog runs; OnInitDialog of the base fills the combo boxes from the template's
// list data and binds member controls through DoDataExchange.
#pragma once

#include <QPointer>

#include "Controls.h"
#include "MessageMap.h"
#include "Template.h"
#include "Wnd.h"

class CDialog;

// What DoDataExchange is told: the direction, and the dialog whose controls are bound.
class CDataExchange {
public:
    CDataExchange(CDialog* dialog, BOOL saveAndValidate) : m_pDlgWnd(dialog), m_bSaveAndValidate(saveAndValidate) {}
    CDialog* m_pDlgWnd;
    BOOL m_bSaveAndValidate;
};

// Binds a member control object to the dialog's control of that id (once per window).
void DDX_Control(CDataExchange* pDX, int id, CWnd& control);

class CDialog : public CWnd {
public:
    explicit CDialog(UINT templateId, CWnd* parent = nullptr);
    ~CDialog() override;

    // Creates the dialog's window modelessly from a template, as a child of parent when the
    // template is a child dialog; runs OnInitDialog. FALSE when the template is unknown.
    BOOL Create(UINT templateId, CWnd* parent = nullptr);
    // Runs the dialog modally from its template: IDOK, IDCANCEL or what EndDialog was given;
    // -1 when the template is unknown.
    INT_PTR DoModal();
    void EndDialog(int result);
    void DestroyWindow();
    // The result given to EndDialog by the last run (0 while none).
    INT_PTR GetEndResult() const { return m_nModalResult; }

    CWnd* GetDlgItem(int id) const override;
    QWidget* GetClientWidget() const override { return m_client.data(); }
    void SetDlgItemText(int id, const QString& text);
    QString GetDlgItemText(int id) const;
    BOOL UpdateData(BOOL saveAndValidate = TRUE);
    // Check mark of a check box or radio button by id (BST_CHECKED or BST_UNCHECKED).
    void CheckDlgButton(int id, int check);
    int IsDlgButtonChecked(int id) const;

    // The extended window style; WS_EX_CAPTIONOKBTN shows the caption bar's OK button.
    DWORD GetExStyle() const { return m_exStyle; }
    void SetExStyle(DWORD exStyle);

    static const MessageMap* GetThisMessageMap();

protected:
    virtual BOOL OnInitDialog();
    virtual void DoDataExchange(CDataExchange* pDX);
    virtual void OnOK();
    virtual void OnCancel();
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    virtual BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result);

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    const MessageMap* GetMessageMap() const override { return GetThisMessageMap(); }

    UINT m_nIDTemplate;
    CWnd* m_pParentWnd;

private:
    bool Build(const ui::DialogTemplate& t, CWnd* parent, bool modal);
    // Fills each combo box with its template list data.
    void ExecuteDlgInit();

    const ui::DialogTemplate* m_template = nullptr;
    QPointer<QWidget> m_client;
    QPointer<QWidget> m_caption;
    DWORD m_exStyle = 0;
    bool m_modal = false;
    INT_PTR m_nModalResult = 0;
};
