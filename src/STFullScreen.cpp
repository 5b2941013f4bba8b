/*
 * Lays a dialog out over the screen and sets the shell's bars, input panel and buttons from
 * m_fs_flags and m_full_screen. Changes of state lead to ApplyFullScreen, often through a posted
 * ST_WM_APPLY so that it runs after the current message is done. OnActivate records the panel's
 * state in the flags when a screen loses activation, and the next apply restores it. A global,
 * locked list of dialog objects, filled by the constructor and emptied by the destructor, lets
 * BringTopDialogForward find the newest screen under a window.
 */
#include "STFullScreen.h"

#include "CDP/CDP_Settings.h"
#include "CDP/CDP_intf.h"
#include "MapViewLink.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"

#include "mfc/afxext.h"
#include "shell/aygshell.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

// Guards the list below, which holds plain pointers without owning them.
std::mutex g_open_dialogs_lock;
std::vector<CWnd *> g_open_dialogs; // oldest first

// True when `ancestor` is a parent (or a parent's parent, ...) of `wnd`.
bool is_ancestor(HWND ancestor, HWND wnd) {
    // GetParent gives the owner for a popup window, so the walk also climbs from a dialog to the
    // screen that opened it. It starts above wnd, so a window is not its own ancestor.
    for (HWND p = GetParent(wnd); p != nullptr; p = GetParent(p))
        if (p == ancestor)
            return true;
    return false;
}

} // namespace

int st_page_key(const MSG *msg) {
    if (msg->message != WM_KEYUP || (msg->wParam != VK_LEFT && msg->wParam != VK_RIGHT) ||
        !cdp_get_cycle_pages())
        return -1;
    return msg->wParam == VK_LEFT ? 1 : 0;
}

// On a 240 x 320 screen the plain layout runs from 26 to 294; hiding the task bar moves the top to
// 0 and hiding the menu bar moves the bottom to 320. Without a main window the size stays 0 and
// the rectangle is empty, which NewLayoutRect refuses.
RECT st_fullscreen_rect(std::uint32_t flags, std::uint32_t full_screen) {
    int width = 0, height = 0;
    if (CWnd *main = AfxGetMainWnd(); main && main->m_hWnd) {
        HDC dc = GetDC(main->m_hWnd);
        width = GetDeviceCaps(dc, HORZRES);
        height = GetDeviceCaps(dc, VERTRES);
        ReleaseDC(main->m_hWnd, dc);
    }
    RECT r{0, ST_BAR_HEIGHT, width, height - ST_BAR_HEIGHT};
    if (full_screen && (flags & ST_FS_TASKBAR))
        r.top = 0;
    if (full_screen && (flags & ST_FS_MENUBAR))
        r.bottom = height;
    return r;
}

void open_dialog_list_add(CWnd *wnd) {
    std::lock_guard lock(g_open_dialogs_lock);
    g_open_dialogs.push_back(wnd);
}

void open_dialog_list_remove(CWnd *wnd) {
    std::lock_guard lock(g_open_dialogs_lock);
    const auto it = std::find(g_open_dialogs.begin(), g_open_dialogs.end(), wnd);
    // Removing a window that is not listed does nothing.
    if (it != g_open_dialogs.end())
        g_open_dialogs.erase(it);
}

std::size_t open_dialog_list_size() {
    std::lock_guard lock(g_open_dialogs_lock);
    return g_open_dialogs.size();
}

CSTFullScreenDialogLite::CSTFullScreenDialogLite(UINT template_id, CWnd *parent)
    : CDialog(template_id, parent) {
    // Listed before it has a window, so users of the list must expect a null m_hWnd.
    open_dialog_list_add(this);
}

CSTFullScreenDialogLite::~CSTFullScreenDialogLite() {
    open_dialog_list_remove(this);
    // Normally null by now, since OnDestroy has deleted the pop-up and cleared the pointer.
    delete m_zoom_scale_child;
}

void CSTFullScreenDialogLite::SetFullScreenFlags(std::uint32_t flags, std::uint8_t apply) {
    // Unchanged flags return at once, even when apply is set.
    if (flags == m_fs_flags)
        return;
    // A pending timer would hide the input-panel button on behalf of the old flags, so it is
    // dropped first; WindowProc starts a new one if the new flags want it.
    if (m_sip_timer_id != 0) {
        if (m_hWnd)
            KillTimer(m_sip_timer_id);
        m_sip_timer_id = 0;
    }
    m_fs_flags = flags;
    if (apply)
        ApplyFullScreen();
}

void CSTFullScreenDialogLite::ToggleFullScreen() {
    m_full_screen = !m_full_screen;
    ApplyFullScreen();
}

HWND CSTFullScreenDialogLite::CommandBarWindow() const {
    // The shell's menu bar of a dialog is a top-level window owned by the dialog.
    struct Find {
        HWND owner;
        HWND found;
    } find{m_hWnd, nullptr};
    if (!m_hWnd)
        return nullptr;
    EnumWindows(
        [](HWND w, LPARAM l) -> BOOL {
            auto *f = reinterpret_cast<Find *>(l);
            if (::GetWindow(w, GW_OWNER) != f->owner)
                return TRUE;
            // The dialog may own other top-level windows, so the class name decides; returning
            // FALSE ends the enumeration at the first match.
            WCHAR cls[32] = {};
            GetClassNameW(w, cls, 32);
            if (std::u16string_view(cls) != u"menu_worker")
                return TRUE;
            f->found = w;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&find));
    return find.found;
}

std::uint32_t CSTFullScreenDialogLite::ApplyFullScreen() {
    const bool hide_bar = (m_fs_flags & ST_FS_MENUBAR) && m_full_screen;
    if (hide_bar)
        SHSipPreference(m_hWnd, SIP_FORCEDOWN);
    if (!m_hWnd)
        return 0;
    const RECT r = st_fullscreen_rect(m_fs_flags, m_full_screen);
    const HWND bar = CommandBarWindow();
    // The order differs so that the bottom strip stays covered: the dialog grows before the bar is
    // hidden, and the bar is shown before the dialog shrinks.
    if (hide_bar) {
        MoveWindow(&r, TRUE);
        if (bar)
            ::ShowWindow(bar, SW_HIDE);
    } else {
        if (bar)
            ::ShowWindow(bar, SW_SHOW);
        MoveWindow(&r, TRUE);
    }
    const bool on = m_full_screen != 0;
    // Each of these calls sends either the hide or the show value, so clearing a flag or leaving
    // full screen brings the element back.
    SHFullScreen(m_hWnd, on && (m_fs_flags & ST_FS_TASKBAR) ? SHFS_HIDETASKBAR : SHFS_SHOWTASKBAR);
    SHFullScreen(m_hWnd,
                 on && (m_fs_flags & ST_FS_SIPBUTTON) ? SHFS_HIDESIPBUTTON : SHFS_SHOWSIPBUTTON);
    SHFullScreen(m_hWnd,
                 on && (m_fs_flags & ST_FS_STARTICON) ? SHFS_HIDESTARTICON : SHFS_SHOWSTARTICON);
    // Must follow the calls above, as it shows the panel button again even if ST_FS_SIPBUTTON has
    // just hidden it.
    if (on && (m_fs_flags & ST_FS_SIPDOWN)) {
        SHSipPreference(m_hWnd, SIP_FORCEDOWN);
        SHFullScreen(m_hWnd, SHFS_SHOWSIPBUTTON);
    }
    // Zero flags raise the panel. OnActivate sets them when the screen loses activation with the
    // panel up, so it returns with the screen.
    if (on && m_fs_flags == 0)
        SHSipPreference(m_hWnd, SIP_UP);
    return 1;
}

INT_PTR CSTFullScreenDialogLite::DoModal() {
    const auto panel_up = [] {
        SIPINFO sip{};
        sip.cbSize = sizeof sip;
        return SipGetInfo(&sip) && (sip.fdwFlags & SIPF_ON) != 0;
    };
    // Sampled before the dialog runs, so a panel that was already up stays up afterwards.
    const bool was_up = panel_up();
    const INT_PTR result = CDialog::DoModal();
    // A panel the screen raised goes with it (the screen is gone: its windows hear nothing of
    // it).
    if (!was_up && panel_up())
        SipShowIM(SIPF_OFF);
    return result;
}

BOOL CSTFullScreenDialogLite::OnInitDialog() {
    m_bFullScreen = FALSE;
    CDialog::OnInitDialog();
    SHINITDLGINFO info{};
    info.dwMask = SHIDIM_FLAGS;
    info.hDlg = m_hWnd;
    info.dwFlags = SHIDIF_DONEBUTTON;
    if ((m_fs_flags & ST_FS_SIPBUTTON) && m_full_screen)
        info.dwFlags |= SHIDIF_SIPDOWN;
    SHInitDialog(&info);
    if (HWND bar = CommandBarWindow())
        ::UpdateWindow(bar);
    // Posted rather than called, so a derived OnInitDialog can finish its own set-up before the
    // layout is applied.
    PostMessage(ST_WM_APPLY);
    return TRUE;
}

void CSTFullScreenDialogLite::GetLayoutRect(RECT *out) const {
    RECT r = st_fullscreen_rect(m_fs_flags, m_full_screen);
    ScreenToClient(&r);
    SIPINFO sip{};
    sip.cbSize = sizeof sip;
    // The panel cuts the area only when neither the menu bar nor the panel button is to be hidden.
    // If it leaves the desktop visible down to 214, a bottom of 294 becomes 214 in screen terms.
    if (!(m_fs_flags & (ST_FS_MENUBAR | ST_FS_SIPBUTTON)) && SipGetInfo(&sip) &&
        (sip.fdwFlags & SIPF_ON)) {
        RECT desk = sip.rcVisibleDesktop;
        ScreenToClient(&desk);
        if (desk.bottom < r.bottom)
            r.bottom = desk.bottom;
    }
    *out = r;
}

bool CSTFullScreenDialogLite::NewLayoutRect(RECT *area, RECT *last) const {
    GetLayoutRect(area);
    // The new rectangle is in *area even when the answer is false; *last changes only on true.
    if (area->right <= area->left || area->bottom <= area->top || ::EqualRect(area, last))
        return false;
    *last = *area;
    return true;
}

BOOL CSTFullScreenDialogLite::BringTopDialogForward(HWND wnd) {
    HWND target = nullptr;
    {
        std::lock_guard lock(g_open_dialogs_lock);
        // Runs from the newest entry back, so the topmost matching screen wins; wnd itself counts
        // as a match.
        for (auto it = g_open_dialogs.rbegin(); it != g_open_dialogs.rend(); ++it) {
            const HWND h = (*it)->m_hWnd;
            if (!h || !::IsWindow(h))
                continue;
            if (h == wnd || is_ancestor(wnd, h)) {
                target = h;
                break;
            }
        }
    }
    // The window calls run without the list's lock: activation re-enters the screens.
    if (!target)
        return FALSE;
    ::SetForegroundWindow(target);
    return TRUE;
}

HMENU CSTFullScreenDialogLite::SetCommandBarMenu(std::uint16_t menu_id, std::uint16_t text_id) {
    const HWND bar = CommandBarWindow();
    if (!bar)
        return nullptr;
    CMenu loaded;
    if (!loaded.LoadMenu(menu_id))
        return nullptr;
    // Only the button at index 0 is replaced; others in the bar keep their order.
    if (::SendMessageW(bar, TB_BUTTONCOUNT, 0, 0) > 0)
        ::SendMessageW(bar, TB_DELETEBUTTON, 0, 0);
    // Detached so that the CMenu's destructor does not destroy the menu the bar is about to use.
    const HMENU menu = loaded.Detach();
    // The menu's submenu becomes the bar's first button, labelled with the text.
    const HMENU sub = GetSubMenu(menu, 0);
    WCHAR *label = cdp_ansi_to_wide(txt_get(text_id));
    TBBUTTON b{};
    b.iBitmap = I_IMAGENONE;
    b.idCommand = 0xF000;
    b.fsState = TBSTATE_ENABLED;
    b.fsStyle = 0x98;
    // Falls back to the whole menu when it has no submenu at position 0.
    b.dwData = reinterpret_cast<DWORD_PTR>(sub ? sub : menu);
    b.iString = reinterpret_cast<INT_PTR>(label ? label : u"");
    ::SendMessageW(bar, TB_INSERTBUTTON, 0, reinterpret_cast<LPARAM>(&b));
    delete[] label;
    return menu;
}

void CSTFullScreenDialogLite::DeleteZoomScaleChild() {
    if (!m_zoom_scale_child)
        return;
    // The window goes before its object. Clearing the pointer afterwards makes later calls, and
    // the delete in the destructor, harmless.
    if (m_zoom_scale_child->m_hWnd)
        m_zoom_scale_child->DestroyWindow();
    delete m_zoom_scale_child;
    m_zoom_scale_child = nullptr;
}

void CSTFullScreenDialogLite::OnZoomScaleEvent(std::uint16_t code, std::uintptr_t arg) {
    if (code == CDP_EVT_ZOOM_TAP) {
        // The event's argument is the address of the tapped map field, so a screen ignores taps on
        // fields other than its own.
        CWnd *field = GetMapField();
        if (!field || !field->m_hWnd || reinterpret_cast<std::uintptr_t>(field) != arg)
            return;
        // An earlier pop-up is removed first, so a screen has at most one.
        DeleteZoomScaleChild();
        m_zoom_scale_child = mapview_link_open_zoom_scale(this, field);
    } else if (code == CDP_EVT_ZOOM_POPUP_END) {
        // The end of a pop-up concerns this screen only if it has one open; the focus then goes
        // back to the map field.
        if (!m_zoom_scale_child)
            return;
        DeleteZoomScaleChild();
        CWnd *field = GetMapField();
        if (!field)
            tsk_assert_fail("STFullScreen", 1252);
        field->SetFocus();
    }
}

BOOL CSTFullScreenDialogLite::OnMessageTable(UINT msg, WPARAM w, LPARAM l, LRESULT *result) {
    switch (msg) {
    case ST_WM_APPLY:
        ApplyFullScreen();
        *result = 0;
        return TRUE;
    case ST_WM_BRING_FORWARD:
        if (!BringTopDialogForward(m_hWnd))
            SetForegroundWindow();
        *result = 0;
        return TRUE;
    case ST_WM_CLOSE_FOR_BUTTON: {
        // The parent is taken first: cancelling may end the dialog.
        const HWND parent = ::GetParent(m_hWnd);
        // Closing climbs the chain: this screen cancels, then its parent gets the same message,
        // and a parent of this class does likewise. SendMessage makes the whole climb finish
        // before the answer is given.
        OnCancel();
        if (parent)
            ::SendMessageW(parent, ST_WM_CLOSE_FOR_BUTTON, 0, 0);
        *result = 1;
        return TRUE;
    }
    default:
        return CDialog::OnMessageTable(msg, w, l, result);
    }
}

BOOL CSTFullScreenDialogLite::OnCommandTable(UINT id, int code, void *extra,
                                             AFX_CMDHANDLERINFO *info) {
    if (id == ST_CMD_TOGGLE_FULL_SCREEN && code == CN_COMMAND) {
        // With info given, the framework is only asking who handles the command, so the target is
        // filled in and nothing is toggled.
        if (info)
            info->pTarget = this;
        else
            ToggleFullScreen();
        return TRUE;
    }
    return CDialog::OnCommandTable(id, code, extra, info);
}

void CSTFullScreenDialogLite::OnActivate(UINT state, CWnd *other, BOOL minimized) {
    CDialog::OnActivate(state, other, minimized);
    if (state != WA_INACTIVE) {
        // Activating a screen that has a newer one above it passes the foreground on to that one.
        if (::GetForegroundWindow() == m_hWnd && !BringTopDialogForward(m_hWnd))
            SetForegroundWindow();
        PostMessage(ST_WM_APPLY);
        return;
    }
    SIPINFO sip{};
    sip.cbSize = sizeof sip;
    if (!SipGetInfo(&sip))
        return;
    // Saves the panel's state for the next apply: 0 raises it again, while ST_FS_SIPDOWN keeps it
    // down with its button shown. A lowered panel changes the flags only if they were 0, so a
    // screen's own flags survive.
    if (sip.fdwFlags & SIPF_ON)
        m_fs_flags = 0;
    else if ((sip.fdwFlags & SIPF_DOCKED) && m_fs_flags == 0)
        m_fs_flags = ST_FS_SIPDOWN;
}

void CSTFullScreenDialogLite::OnDestroy() {
    DeleteZoomScaleChild();
    CDialog::OnDestroy();
}

void CSTFullScreenDialogLite::OnTimer(UINT_PTR id) {
    // Acts as a one-shot: the timer is stopped and its id cleared, which lets WindowProc start it
    // again.
    if (id == m_sip_timer_id && id != 0) {
        KillTimer(id);
        m_sip_timer_id = 0;
        SHFullScreen(m_hWnd, SHFS_HIDESIPBUTTON);
        if (HWND bar = CommandBarWindow())
            ::UpdateWindow(bar);
    }
    CDialog::OnTimer(id);
}

void CSTFullScreenDialogLite::OnLButtonDown(UINT flags, CPoint p) {
    // Straight to the window's default procedure, without the dialog's own stylus handling.
    (void)flags;
    (void)p;
    Default();
}

LRESULT CSTFullScreenDialogLite::WindowProc(UINT msg, WPARAM w, LPARAM l) {
    // Painting or a notification starts a short timer that hides the panel button again, in case
    // it has reappeared. The id test keeps further messages from starting a second timer while one
    // is pending.
    if ((msg == WM_PAINT || msg == WM_NOTIFY) && m_sip_timer_id == 0 &&
        (m_fs_flags & ST_FS_SIPBUTTON) && m_full_screen && m_hWnd)
        m_sip_timer_id = SetTimer(ST_SIP_TIMER, 1);
    return CDialog::WindowProc(msg, w, l);
}
