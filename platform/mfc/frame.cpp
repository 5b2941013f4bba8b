// CFrameWnd: the frame with its pane, control bars, command routing and menu updates.

#include "afx_internal.h"

#include "host/log.h"
#include "shell/aygshell.h"

#include <algorithm>

// RecalcLayout skips a bar with no height, so a bar that does not override this takes no room and
// is not moved.
CSize CControlBar::CalcFixedLayout(BOOL, BOOL) {
    return CSize(0, 0);
}
CSize CControlBar::CalcDynamicLayout(int, DWORD) {
    return CalcFixedLayout(FALSE, TRUE);
}

CFrameWnd::~CFrameWnd() {
    // A bar may live longer than the frame. Its back pointer is cleared if it still leads here; a
    // bar since docked at another frame keeps its new one.
    for (CControlBar *bar : m_listControlBars)
        if (bar->m_pDockSite == this)
            bar->m_pDockSite = nullptr;
}

// Without a class name a default one is registered. Windows takes a system colour as a class brush
// when it is given as the colour's index plus one.
BOOL CFrameWnd::PreCreateWindow(CREATESTRUCT &cs) {
    if (!cs.lpszClass)
        cs.lpszClass =
            AfxRegisterWndClass(CS_DBLCLKS, nullptr, reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1));
    cs.style &= ~FWS_ADDTOTITLE;
    return TRUE;
}

// The menu name and the create context are accepted but not used; the title is kept in the frame
// as well as given to the window.
BOOL CFrameWnd::Create(LPCTSTR class_name, LPCTSTR title, DWORD style, const RECT &rect,
                       CWnd *parent, LPCTSTR, DWORD ex_style, CCreateContext *) {
    m_strTitle = title;
    return CreateEx(ex_style, class_name, title, style, rect, parent, 0);
}

BOOL CFrameWnd::LoadFrame(UINT id, DWORD style, CWnd *parent, CCreateContext *context) {
    CString title;
    // A missing string is logged and the frame is still created, with an empty title.
    if (!title.LoadString(id))
        host::log("CFrameWnd::LoadFrame: no string " + std::to_string(id) + " for the title");
    // The part before the first line break becomes the title, so "Notes\nText" gives "Notes".
    const int nl = title.Find(u'\n');
    if (nl >= 0)
        title = title.Left(nl);
    SIPINFO si{};
    si.cbSize = sizeof si;
    // Used if the shell does not report the visible desktop: a window 268 pixels high, from 26
    // down to 294.
    RECT where{0, 26, kScreenWidth, 294};
    if (SipGetInfo(&si))
        where = si.rcVisibleDesktop;
    return Create(nullptr, title, style, where, parent, nullptr, 0, context);
}

// Looks the pane up by its fixed child id. The result is null if the frame has no window or no
// permanent object belongs to the pane.
CWnd *CFrameWnd::GetActiveView() const {
    return m_hWnd ? CWnd::FromHandlePermanent(::GetDlgItem(m_hWnd, AFX_IDW_PANE_FIRST)) : nullptr;
}

// Adding a bar twice keeps one entry in the list, but the dock site is set again each time.
void CFrameWnd::AddControlBar(CControlBar *bar) {
    if (bar && std::find(m_listControlBars.begin(), m_listControlBars.end(), bar) ==
                   m_listControlBars.end())
        m_listControlBars.push_back(bar);
    if (bar)
        bar->m_pDockSite = this;
}

void CFrameWnd::RemoveControlBar(CControlBar *bar) {
    m_listControlBars.remove(bar);
    if (bar && bar->m_pDockSite == this)
        bar->m_pDockSite = nullptr;
}

// Just marks the layout as due; OnIdleUpdateCmdUI carries it out, so several requests cost one
// pass.
void CFrameWnd::DelayRecalcLayout(BOOL) {
    m_bLayoutDue = true;
}

void CFrameWnd::RecalcLayout(BOOL) {
    // Cleared before the work so that a request made during the layout stays due for the next idle
    // pass.
    m_bLayoutDue = false;
    if (!m_hWnd)
        return;
    CRect client;
    GetClientRect(&client);
    // Bars that are children of the frame take their height from the top; the shell's menu
    // bar, a window of its own, takes no room.
    for (CControlBar *bar : m_listControlBars) {
        if (!bar->m_hWnd || !(bar->GetStyle() & WS_CHILD) || !bar->IsWindowVisible())
            continue;
        const CSize s = bar->CalcFixedLayout(FALSE, TRUE);
        if (s.cy <= 0)
            continue;
        bar->MoveWindow(client.left, client.top, client.Width(), s.cy);
        // The space left shrinks from the top as bars are placed, in list order. In a client area
        // 268 high, a bar of 24 leaves the pane at 24 with a height of 244. If the bars need more
        // than there is, the pane gets a height of 0.
        client.top += s.cy;
    }
    if (HWND pane = ::GetDlgItem(m_hWnd, AFX_IDW_PANE_FIRST))
        ::MoveWindow(pane, client.left, client.top, client.Width(), std::max(0, client.Height()),
                     TRUE);
}

// Offers the command to the view, then to the frame, then to the application. The first that
// handles it ends the search, so a view can override the others.
BOOL CFrameWnd::OnCmdMsg(UINT id, int code, void *extra, AFX_CMDHANDLERINFO *info) {
    if (CWnd *view = GetActiveView(); view && view->OnCmdMsg(id, code, extra, info))
        return TRUE;
    if (CWnd::OnCmdMsg(id, code, extra, info))
        return TRUE;
    if (CWinApp *app = AfxGetApp(); app && app->OnCmdMsg(id, code, extra, info))
        return TRUE;
    return FALSE;
}

BOOL CFrameWnd::OnMessageTable(UINT msg, WPARAM w, LPARAM l, LRESULT *result) {
    if (msg == WM_IDLEUPDATECMDUI) {
        OnIdleUpdateCmdUI();
        *result = 0;
        return TRUE;
    }
    return CWnd::OnMessageTable(msg, w, l, result);
}

void CFrameWnd::OnIdleUpdateCmdUI() {
    // A layout still due is done first, so the bars are updated at their final places.
    if (m_bLayoutDue)
        RecalcLayout();
    // A bar's update may remove bars; walk a copy.
    const std::vector<CControlBar *> bars(m_listControlBars.begin(), m_listControlBars.end());
    for (CControlBar *bar : bars)
        if (bar->m_hWnd)
            bar->OnUpdateCmdUI(this, m_bAutoMenuEnable);
}

int CFrameWnd::OnCreate(LPCREATESTRUCT cs) {
    return CWnd::OnCreate(cs);
}

void CFrameWnd::OnSize(UINT type, int cx, int cy) {
    CWnd::OnSize(type, cx, cy);
    RecalcLayout();
}

// Passes the focus on to a visible pane, so that keys reach the view rather than the frame.
void CFrameWnd::OnSetFocus(CWnd *old) {
    if (CWnd *view = GetActiveView(); view && view->IsWindowVisible())
        view->SetFocus();
    else
        CWnd::OnSetFocus(old);
}

// Brings the items up to date just before the popup is shown. Each plain item is sent through the
// command routing by its id.
void CFrameWnd::OnInitMenuPopup(CMenu *popup, UINT index, BOOL system_menu) {
    CWnd::OnInitMenuPopup(popup, index, system_menu);
    if (system_menu || !popup)
        return;
    CCmdUI state;
    state.m_pMenu = popup;
    state.m_nIndexMax = popup->GetMenuItemCount();
    for (UINT i = 0; i < state.m_nIndexMax; ++i) {
        const UINT id = popup->GetMenuItemID(static_cast<int>(i));
        if (id == 0 || id == static_cast<UINT>(-1))
            continue; // separators and submenus
        state.m_nIndex = i;
        state.m_nID = id;
        state.m_pSubMenu = nullptr;
        // Ids from 0xF000 up are updated too, but are not disabled for want of a handler.
        state.DoUpdate(this, m_bAutoMenuEnable && id < 0xF000);
    }
}

void CFrameWnd::OnClose() {
    CWnd::OnClose();
}

void CFrameWnd::OnDestroy() {
    CWnd::OnDestroy();
}

// Runs after the window is gone. The frame must have been created with new, and nothing may touch
// it after this call.
void CFrameWnd::PostNcDestroy() {
    delete this;
}
