// CDialog (modal on the one nested loop, modeless), CButton and CStatic.

#include "afx_internal.h"

#include "host/log.h"
#include "shell/aygshell.h"

#include <algorithm>

namespace {

// Returning FALSE leaves each message to the standard dialog handling. The dialog's own behaviour
// lives in OnWndMsg and the command table.
INT_PTR dialog_proc(HWND, UINT, WPARAM, LPARAM) {
    return FALSE;
}

const CommandEntry<CDialog> kDialogCommands[] = {
    {IDOK, IDOK, CN_COMMAND, &CDialog::OnOK},
    {IDCANCEL, IDCANCEL, CN_COMMAND, &CDialog::OnCancel},
};

} // namespace

CDialog::CDialog(UINT template_id, CWnd *parent) : m_nIDHelp(template_id), m_pParentWnd(parent) {}

// Takes the object out of the list of modal dialogs in case it is still there, so that no pointer
// to it stays behind.
CDialog::~CDialog() {
    auto &modal = afx::detail::thread_state().modal;
    modal.erase(std::remove(modal.begin(), modal.end(), this), modal.end());
}

// A template set directly wins over the resource id, which is why Create clears the pointer before
// it looks up an id.
LPCDLGTEMPLATEW CDialog::find_template() const {
    if (m_lpDialogTemplate)
        return m_lpDialogTemplate;
    return gwe::res::find_dialog(AfxGetResourceHandle(), m_nIDHelp);
}

// Prefers the parent's window and falls back to the main window. The fallback counts only if it
// belongs to the calling thread, since an owner on another thread would tie the input of both
// threads together.
HWND CDialog::owner_window() const {
    if (m_pParentWnd && m_pParentWnd->m_hWnd)
        return m_pParentWnd->m_hWnd;
    CWnd *main = AfxGetMainWnd();
    HWND h = main ? main->m_hWnd : nullptr;
    if (h && ::GetWindowThreadProcessId(h, nullptr) != GetCurrentThreadId())
        h = nullptr;
    return h;
}

// Keeps the pointer without copying the template, so the template must stay valid until the dialog
// has closed.
BOOL CDialog::InitModalIndirect(LPCDLGTEMPLATEW tmpl, CWnd *parent) {
    m_lpDialogTemplate = tmpl;
    m_pParentWnd = parent;
    return tmpl != nullptr;
}

// Runs until the dialog ends and returns the value given to EndDialog, or -1 if there is no
// template or the object already has a window.
INT_PTR CDialog::DoModal() {
    LPCDLGTEMPLATEW tmpl = find_template();
    if (!tmpl) {
        host::log("CDialog::DoModal: no dialog template " + std::to_string(m_nIDHelp));
        return -1;
    }
    if (m_hWnd) {
        host::log("CDialog::DoModal: the dialog already has a window");
        return -1;
    }
    auto &ts = afx::detail::thread_state();
    // Flag, list entry and hook must be in place before the call, because messages reach the
    // dialog while it is still being created. All three are undone once the call returns, even if
    // no window came about.
    m_bModal = true;
    ts.modal.push_back(this);
    afx::detail::hook_create(this);
    const INT_PTR result =
        ::DialogBoxIndirectParamW(AfxGetResourceHandle(), tmpl, owner_window(), &dialog_proc, 0);
    afx::detail::unhook_create();
    ts.modal.erase(std::remove(ts.modal.begin(), ts.modal.end(), this), ts.modal.end());
    m_bModal = false;
    return result;
}

BOOL CDialog::Create(UINT template_id, CWnd *parent) {
    m_nIDHelp = template_id;
    m_lpDialogTemplate = nullptr;
    const auto *tmpl = find_template();
    if (!tmpl) {
        host::log("CDialog::Create: no dialog template " + std::to_string(template_id));
        return FALSE;
    }
    return CreateIndirect(tmpl, parent);
}

BOOL CDialog::CreateIndirect(LPCDLGTEMPLATEW tmpl, CWnd *parent) {
    if (!tmpl || m_hWnd)
        return FALSE;
    // A null parent leaves the one given earlier in place.
    if (parent)
        m_pParentWnd = parent;
    // Stored because OnInitDialog asks find_template again, during the creation call below.
    m_lpDialogTemplate = tmpl;
    m_bModal = false;
    afx::detail::hook_create(this);
    HWND h =
        ::CreateDialogIndirectParamW(AfxGetResourceHandle(), tmpl, owner_window(), &dialog_proc, 0);
    afx::detail::unhook_create();
    return h != nullptr;
}

void CDialog::EndDialog(int result) {
    if (m_hWnd)
        ::EndDialog(m_hWnd, result);
}

void CDialog::NextDlgCtrl() const {
    SendMessage(WM_NEXTDLGCTL, 0, 0);
}
// For WM_NEXTDLGCTL with a last parameter of 0, the first is a direction: 1 goes back, 0 goes
// forward.
void CDialog::PrevDlgCtrl() const {
    SendMessage(WM_NEXTDLGCTL, 1, 0);
}
void CDialog::GotoDlgCtrl(CWnd *control) {
    // The last parameter 1 says that the first is a window handle and not a direction.
    if (control && control->m_hWnd)
        SendMessage(WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control->m_hWnd), 1);
}
void CDialog::SetDefID(UINT id) {
    SendMessage(DM_SETDEFID, id);
}
DWORD CDialog::GetDefID() const {
    // The id is in the low word; the high word carries the DC_HASDEFID mark, so callers must mask
    // the result before comparing it.
    return static_cast<DWORD>(SendMessage(DM_GETDEFID));
}

BOOL CDialog::PreTranslateMessage(MSG *msg) {
    // A modal dialog's loop runs the dialog keys itself; a modeless one has them here.
    if (m_bModal || !m_hWnd || !msg->hwnd)
        return FALSE;
    if (msg->hwnd != m_hWnd && !::IsChild(m_hWnd, msg->hwnd))
        return FALSE;
    // TRUE means that the message has been dealt with and must not be dispatched again.
    return ::IsDialogMessageW(m_hWnd, msg);
}

BOOL CDialog::OnWndMsg(UINT msg, WPARAM w, LPARAM l, LRESULT *result) {
    if (msg == WM_INITDIALOG) {
        // The default handling runs before the dialog's own setup. The value of OnInitDialog
        // becomes the message result, where TRUE lets the system place the focus.
        Default();
        *result = OnInitDialog();
        return TRUE;
    }
    // Does not return: after the resize the message still goes on to CWnd.
    if (msg == WM_SETTINGCHANGE && w == SPI_SETSIPINFO && m_bSizedByShell) {
        // A full-screen dialog takes the desktop that the input panel leaves.
        SIPINFO si{sizeof si, 0, {}, {}, 0, nullptr};
        if (SipGetInfo(&si)) {
            const RECT &r = si.rcVisibleDesktop;
            MoveWindow(r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
        }
    }
    return CWnd::OnWndMsg(msg, w, l, result);
}

BOOL CDialog::OnInitDialog() {
    // Moves the member values into the controls, so a derived class should set its members before
    // calling this.
    UpdateData(FALSE);
    LPCDLGTEMPLATEW tmpl = find_template();
    const bool modal_frame =
        tmpl ? (tmpl->style & DS_MODALFRAME) != 0 : (GetExStyle() & WS_EX_DLGMODALFRAME) != 0;
    if (m_bFullScreen && !modal_frame) {
        SHINITDLGINFO info{SHIDIM_FLAGS, m_hWnd, SHIDIF_DONEBUTTON | SHIDIF_SIZEDLGFULLSCREEN};
        // Remembered so that OnWndMsg follows the input panel just for dialogs that the shell has
        // really sized.
        m_bSizedByShell = SHInitDialog(&info) != FALSE;
    }
    return TRUE;
}

void CDialog::OnOK() {
    // A field that does not take its value keeps the dialog open (the field has said why).
    if (!UpdateData(TRUE))
        return;
    EndDialog(IDOK);
}
// Skips UpdateData, so what was typed does not reach the members through this path.
void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

// The dialog's own entries are tried first; CWnd gets the command if none of them takes it.
BOOL CDialog::OnCommandTable(UINT id, int code, void *extra, AFX_CMDHANDLERINFO *info) {
    return afx::dispatch_command(this, kDialogCommands, id, code, extra, info) ||
           CWnd::OnCommandTable(id, code, extra, info);
}

// ---- Controls ----

BOOL CButton::Create(LPCTSTR caption, DWORD style, const RECT &rect, CWnd *parent, UINT id) {
    return CWnd::Create(u"BUTTON", caption, style, rect, parent, id);
}

BOOL CStatic::Create(LPCTSTR text, DWORD style, const RECT &rect, CWnd *parent, UINT id) {
    return CWnd::Create(u"STATIC", text, style, rect, parent, id);
}
