// CCmdTarget, CCmdUI and CWnd: the handle map, dispatch by virtual handlers, temporaries.

#include "afx_internal.h"

#include "gwe/cursor.h"
#include "host/log.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

namespace {

// The process-wide map of windows to the objects that own them.
struct HandleMap {
    // Guards wnds. g_map_changes is also raised while it is held, so the count moves together with
    // the map.
    std::mutex lock;
    // Only attached objects are entered here; temporary wrappers live in each thread's own
    // ThreadState. The pointers are not owned, so Detach must remove an entry before its object
    // dies.
    std::unordered_map<HWND, CWnd *> wnds;
};

HandleMap &handle_map() {
    // Built on first use, so a CWnd attached during static initialisation already finds a working
    // map.
    static HandleMap m;
    return m;
}

// Every change of the map counts up; a thread's last lookup stays good while the count is the
// same, so a stream of messages to one window takes no lock.
std::atomic<std::uint64_t> g_map_changes{0};
struct LastLookup {
    HWND hwnd = nullptr;
    CWnd *wnd = nullptr;
    // All ones, while the counter starts at 0, so a fresh cache doesn't pass for a valid lookup.
    std::uint64_t changes = ~std::uint64_t{0};
};
thread_local LastLookup t_last;

} // namespace

// Private access for the library's own code.
struct AfxWndAccess {
    static void set_temporary(CWnd *w) { w->m_bTemporary = true; }
    // Lets go of the handle but only marks PostNcDestroy as due. AfxCallWndProc makes that call
    // once no dispatch to the object is on the stack.
    static void finish_nc_destroy(CWnd *w) {
        w->Detach();
        w->m_bPostNcDestroyDue = true;
    }
};

namespace afx::detail {

// Clears the handle before the delete, because the wrapper only borrowed it. With m_hWnd still
// set, ~CWnd would go on to its checks for destroying the window. The overloads below do the same
// for their handles.
void TempDelete::operator()(CWnd *p) const {
    p->m_hWnd = nullptr;
    delete p;
}
void TempDelete::operator()(CDC *p) const {
    p->m_hDC = nullptr;
    delete p;
}
void TempDelete::operator()(CGdiObject *p) const {
    p->m_hObject = nullptr;
    delete p;
}
void TempDelete::operator()(CMenu *p) const {
    p->m_hMenu = nullptr;
    delete p;
}

ThreadState &thread_state() {
    thread_local ThreadState state;
    return state;
}

void install_hooks() {
    ThreadState &ts = thread_state();
    // Runs once per thread, so Run, AfxWinMainCore and hook_create can each call it without caring
    // who came first.
    if (ts.hooks)
        return;
    ts.hooks = true;
    // Binds a new window to the object that CWnd::CreateEx left in creating. Windows made directly
    // through the API find it null and stay without an object.
    gwe::set_create_hook([](HWND hwnd, const CREATESTRUCTW &) {
        ThreadState &t = thread_state();
        CWnd *w = t.creating;
        if (!w)
            return;
        // Cleared before subclassing, so that a further window created while this one is being set
        // up doesn't claim the same object.
        t.creating = nullptr;
        w->SubclassWindow(hwnd);
    });
    // Gives PreTranslateMessage handlers a say through this filter too. The walk stops at the
    // innermost modal window if there is one, otherwise at the main window; true means the message
    // was consumed.
    gwe::set_modal_filter([](MSG &m) -> bool {
        ThreadState &t = thread_state();
        HWND stop = nullptr;
        if (!t.modal.empty())
            stop = t.modal.back()->m_hWnd;
        else if (CWnd *main = AfxGetMainWnd())
            stop = main->m_hWnd;
        return CWnd::WalkPreTranslateTree(stop, &m) != FALSE;
    });
}

// Must be followed by the window creation on the same thread and then by unhook_create, as
// CreateEx does.
void hook_create(CWnd *wnd) {
    install_hooks();
    thread_state().creating = wnd;
}

void unhook_create() {
    thread_state().creating = nullptr;
}

} // namespace afx::detail

using afx::detail::thread_state;

// ---- CCmdTarget, CCmdUI ----

BOOL CCmdTarget::OnCmdMsg(UINT id, int code, void *extra, AFX_CMDHANDLERINFO *info) {
    // A class takes part in command routing by overriding OnCommandTable to answer for its ids, or
    // OnCmdMsg to pass commands to further targets. FALSE means nobody handled it.
    return OnCommandTable(id, code, extra, info);
}

BOOL CCmdTarget::OnCommandTable(UINT, int, void *, AFX_CMDHANDLERINFO *) {
    return FALSE;
}

// Calls nest through the application's counter, so each needs its EndWaitCursor. Without an
// application object they do nothing.
void CCmdTarget::BeginWaitCursor() {
    if (CWinApp *app = AfxGetApp())
        app->DoWaitCursor(1);
}
void CCmdTarget::EndWaitCursor() {
    if (CWinApp *app = AfxGetApp())
        app->DoWaitCursor(-1);
}
void CCmdTarget::RestoreWaitCursor() {
    if (CWinApp *app = AfxGetApp())
        app->DoWaitCursor(0);
}

void CCmdUI::Enable(BOOL on) {
    if (m_pMenu) {
        // An entry that opens a submenu is left as it is, though the change is still recorded
        // below.
        if (!m_pSubMenu)
            m_pMenu->EnableMenuItem(m_nIndex, MF_BYPOSITION | (on ? MF_ENABLED : MF_GRAYED));
    } else if (m_pOther) {
        m_pOther->EnableWindow(on);
    }
    // Tells DoUpdate that a handler has decided the state, which keeps it from disabling the item
    // by default.
    m_bEnableChanged = TRUE;
}

void CCmdUI::SetCheck(int check) {
    if (m_pMenu) {
        if (!m_pSubMenu)
            m_pMenu->CheckMenuItem(m_nIndex, MF_BYPOSITION | (check ? MF_CHECKED : MF_UNCHECKED));
    } else if (m_pOther) {
        m_pOther->SendMessage(BM_SETCHECK, static_cast<WPARAM>(check));
    }
}

void CCmdUI::SetRadio(BOOL on) {
    SetCheck(on ? 1 : 0);
}

void CCmdUI::SetText(LPCTSTR text) {
    if (m_pMenu) {
        if (m_pSubMenu)
            return;
        // ModifyMenu replaces the item's flags as well as its text, so the grayed and checked bits
        // are read first and passed back. Otherwise a grayed item would become enabled by a change
        // of text.
        const UINT state =
            m_pMenu->GetMenuState(m_nIndex, MF_BYPOSITION) & (MF_GRAYED | MF_CHECKED);
        m_pMenu->ModifyMenu(m_nIndex, MF_BYPOSITION | MF_STRING | state, m_nID, text);
    } else if (m_pOther) {
        m_pOther->SetWindowText(text);
    }
}

// Asks the target to update one item. The result says whether an update handler ran, not whether
// the item ended up enabled.
BOOL CCmdUI::DoUpdate(CCmdTarget *target, BOOL disable_if_no_handler) {
    if (!target)
        return FALSE;
    m_bEnableChanged = FALSE;
    const BOOL handled = target->OnCmdMsg(m_nID, CN_UPDATE_COMMAND_UI, this, nullptr);
    if (disable_if_no_handler && !m_bEnableChanged) {
        // Passing an info block asks only whether a command handler exists, without running it. An
        // item whose update handler never called Enable and whose command has no handler is
        // disabled.
        AFX_CMDHANDLERINFO info{nullptr};
        if (!target->OnCmdMsg(m_nID, CN_COMMAND, this, &info))
            Enable(FALSE);
    }
    return handled;
}

// ---- The handle map and temporaries ----

CWnd *CWnd::FromHandlePermanent(HWND h) {
    if (!h)
        return nullptr;
    // Read before the lock is taken. If another thread changes the map in between, the result is
    // cached under the older count and the next call simply looks it up again.
    const std::uint64_t changes = g_map_changes.load(std::memory_order_acquire);
    if (t_last.hwnd == h && t_last.changes == changes)
        return t_last.wnd;
    HandleMap &m = handle_map();
    std::lock_guard lk(m.lock);
    auto it = m.wnds.find(h);
    CWnd *w = it == m.wnds.end() ? nullptr : it->second;
    // A miss is cached as well, with a null object, so repeated messages to a window without one
    // also avoid the lock.
    t_last = LastLookup{h, w, changes};
    return w;
}

// Gives the attached object if there is one, otherwise a wrapper private to this thread. Don't
// keep the pointer: idle time deletes wrappers, and so does attaching an object to the same
// handle.
CWnd *CWnd::FromHandle(HWND h) {
    if (!h)
        return nullptr;
    if (CWnd *p = FromHandlePermanent(h))
        return p;
    auto &temps = thread_state().temp_wnds;
    auto it = temps.find(h);
    if (it != temps.end())
        return it->second.get();
    auto *w = new CWnd;
    // Sets the handle directly instead of calling Attach, so the wrapper stays out of the
    // process-wide map and receives no messages.
    w->m_hWnd = h;
    AfxWndAccess::set_temporary(w);
    temps.emplace(h, std::unique_ptr<CWnd, afx::detail::TempDelete>(w));
    return w;
}

void AfxDeleteTempMaps() {
    // Frees the calling thread's wrappers only. Pointers got earlier from FromHandle without an
    // attached object dangle after this.
    auto &ts = thread_state();
    ts.temp_wnds.clear();
    ts.temp_dcs.clear();
    ts.temp_objects.clear();
    ts.temp_menus.clear();
}

std::size_t afx::temporary_objects() {
    const auto &ts = thread_state();
    return ts.temp_wnds.size() + ts.temp_dcs.size() + ts.temp_objects.size() + ts.temp_menus.size();
}

BOOL CWnd::Attach(HWND h) {
    // An object holds at most one window and a window has at most one object; a null handle, a
    // second window or a handle already in the map is refused with nothing changed.
    if (!h || m_hWnd)
        return FALSE;
    HandleMap &m = handle_map();
    {
        std::lock_guard lk(m.lock);
        if (!m.wnds.emplace(h, this).second)
            return FALSE;
        // Raised on each change so that the lookups cached by other threads, including cached
        // misses, go stale.
        g_map_changes.fetch_add(1, std::memory_order_acq_rel);
    }
    m_hWnd = h;
    // A temporary object for the handle has had its day.
    thread_state().temp_wnds.erase(h);
    return TRUE;
}

// Separates object and window without destroying the window. A second call finds no handle and
// returns null.
HWND CWnd::Detach() {
    HWND h = m_hWnd;
    if (!h)
        return nullptr;
    HandleMap &m = handle_map();
    {
        std::lock_guard lk(m.lock);
        auto it = m.wnds.find(h);
        // Erases the entry only if it names this object, so a wrapper for the same handle can't
        // remove the real owner.
        if (it != m.wnds.end() && it->second == this) {
            m.wnds.erase(it);
            g_map_changes.fetch_add(1, std::memory_order_acq_rel);
        }
    }
    m_hWnd = nullptr;
    return h;
}

BOOL CWnd::SubclassWindow(HWND h) {
    // Attached first, so AfxWndProc can already find the object when it becomes the window
    // procedure.
    if (!Attach(h))
        return FALSE;
    auto old = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc)));
    // If AfxWndProc was already installed, keeping it here would make DefWindowProc call back into
    // AfxWndProc without end. Null sends unhandled messages to ::DefWindowProcW instead.
    m_pfnSuper = old == &AfxWndProc ? nullptr : old;
    return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd *parent) {
    if (!parent || !parent->m_hWnd)
        return FALSE;
    HWND h = ::GetDlgItem(parent->m_hWnd, static_cast<int>(id));
    return h ? SubclassWindow(h) : FALSE;
}

HWND CWnd::UnsubclassWindow() {
    if (!m_hWnd)
        return nullptr;
    // Put back before Detach, which clears the handle. With no earlier procedure AfxWndProc stays
    // installed and, finding no object, passes messages to ::DefWindowProcW.
    if (m_pfnSuper)
        ::SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
    m_pfnSuper = nullptr;
    return Detach();
}

CWnd::~CWnd() {
    // Destroys the window only if this object really owns it and the current thread created it,
    // since Win32 lets no other thread do so. The derived parts are already gone here, so messages
    // sent during destruction reach CWnd's own handlers, not the overrides.
    if (m_hWnd && !m_bTemporary && FromHandlePermanent(m_hWnd) == this &&
        ::GetWindowThreadProcessId(m_hWnd, nullptr) == GetCurrentThreadId())
        ::DestroyWindow(m_hWnd);
    // Does nothing if the destruction above already released the handle; otherwise it takes the
    // dying object out of the map.
    Detach();
    if (CWinApp *app = AfxGetApp(); app && app->m_pMainWnd == this)
        app->m_pMainWnd = nullptr;
    // An object that dies while still waiting for its window must not be bound to the next one
    // created.
    if (afx::detail::thread_state().creating == this)
        afx::detail::unhook_create();
}

// ---- Dispatch ----

LRESULT AfxCallWndProc(CWnd *wnd, HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    auto &ts = thread_state();
    // Handlers can send messages that come back here, so the outer message is saved and restored.
    // Without that, Default in the outer handler would repeat the inner message.
    const MSG saved = ts.current;
    ts.current = MSG{hwnd, msg, w, l, 0, {0, 0}};
    ++wnd->m_nDispatchDepth;
    const LRESULT r = wnd->WindowProc(msg, w, l);
    // A handler of WM_NCDESTROY that left out the base still lets the handle go.
    if (msg == WM_NCDESTROY && wnd->m_hWnd == hwnd)
        AfxWndAccess::finish_nc_destroy(wnd);
    ts.current = saved;
    // Waits for the outermost call. If a WM_CLOSE handler at depth 1 destroys the window,
    // WM_NCDESTROY runs at depth 2 and sets the flag, and PostNcDestroy follows only after the
    // WM_CLOSE handler returns. Nothing may touch wnd after it.
    if (--wnd->m_nDispatchDepth == 0 && wnd->m_bPostNcDestroyDue) {
        wnd->m_bPostNcDestroyDue = false;
        wnd->PostNcDestroy(); // may delete the object
    }
    return r;
}

LRESULT AfxWndProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    CWnd *wnd = CWnd::FromHandlePermanent(hwnd);
    if (!wnd)
        return ::DefWindowProcW(hwnd, msg, w, l);
    return AfxCallWndProc(wnd, hwnd, msg, w, l);
}

LRESULT CWnd::WindowProc(UINT msg, WPARAM w, LPARAM l) {
    LRESULT r = 0;
    if (!OnWndMsg(msg, w, l, &r))
        r = DefWindowProc(msg, w, l);
    return r;
}

LRESULT CWnd::DefWindowProc(UINT msg, WPARAM w, LPARAM l) {
    // A handler may have detached the window in the middle of a message; there is then nowhere to
    // send it.
    if (!m_hWnd)
        return 0;
    if (m_pfnSuper)
        return ::CallWindowProcW(m_pfnSuper, m_hWnd, msg, w, l);
    return ::DefWindowProcW(m_hWnd, msg, w, l);
}

LRESULT CWnd::Default() {
    // Repeats the message with its original arguments, so changes a handler makes to its
    // parameters have no effect here. It needs to run inside a dispatch by AfxCallWndProc, which
    // sets current.
    const MSG &m = thread_state().current;
    return DefWindowProc(m.message, m.wParam, m.lParam);
}

BOOL CWnd::OnMessageTable(UINT, WPARAM, LPARAM, LRESULT *) {
    return FALSE;
}
BOOL CWnd::OnCommandTable(UINT, int, void *, AFX_CMDHANDLERINFO *) {
    return FALSE;
}

// TRUE means handled, with the answer in result. FALSE leaves result untouched and makes
// WindowProc fall back on DefWindowProc.
BOOL CWnd::OnWndMsg(UINT msg, WPARAM w, LPARAM l, LRESULT *result) {
    LRESULT r = 0;
    // The table is asked first, so an entry there takes precedence over the virtual handler for
    // the same message.
    if (OnMessageTable(msg, w, l, &r)) {
        *result = r;
        return TRUE;
    }
    switch (msg) {
    case WM_COMMAND:
        if (!OnCommand(w, l))
            return FALSE;
        break;
    case WM_NOTIFY:
        if (!OnNotify(w, l, &r))
            return FALSE;
        break;
    case WM_CREATE:
        r = OnCreate(reinterpret_cast<LPCREATESTRUCT>(l));
        break;
    case WM_DESTROY:
        OnDestroy();
        break;
    case WM_NCDESTROY:
        OnNcDestroy();
        break;
    case WM_CLOSE:
        OnClose();
        break;
    case WM_SIZE:
        // The casts restore the sign of each 16-bit half. For WM_MOVE below, a left edge at -10
        // arrives as 65526 and becomes -10 again.
        OnSize(static_cast<UINT>(w), static_cast<short>(LOWORD(l)), static_cast<short>(HIWORD(l)));
        break;
    case WM_MOVE:
        OnMove(static_cast<short>(LOWORD(l)), static_cast<short>(HIWORD(l)));
        break;
    case WM_PAINT:
        OnPaint();
        break;
    case WM_ERASEBKGND:
        // The wrapper is borrowed for this message; handlers must not keep it.
        r = OnEraseBkgnd(CDC::FromHandle(reinterpret_cast<HDC>(w)));
        break;
    case WM_TIMER:
        OnTimer(static_cast<UINT_PTR>(w));
        break;
    case WM_LBUTTONDOWN:
        OnLButtonDown(static_cast<UINT>(w), CPoint(l));
        break;
    case WM_LBUTTONUP:
        OnLButtonUp(static_cast<UINT>(w), CPoint(l));
        break;
    case WM_LBUTTONDBLCLK:
        OnLButtonDblClk(static_cast<UINT>(w), CPoint(l));
        break;
    case WM_MOUSEMOVE:
        OnMouseMove(static_cast<UINT>(w), CPoint(l));
        break;
    case WM_KEYDOWN:
        OnKeyDown(static_cast<UINT>(w), LOWORD(l), HIWORD(l));
        break;
    case WM_KEYUP:
        OnKeyUp(static_cast<UINT>(w), LOWORD(l), HIWORD(l));
        break;
    case WM_CHAR:
        OnChar(static_cast<UINT>(w), LOWORD(l), HIWORD(l));
        break;
    case WM_SETFOCUS:
        // The other window may belong to foreign code or be absent, so the handler can get a
        // temporary wrapper or null.
        OnSetFocus(FromHandle(reinterpret_cast<HWND>(w)));
        break;
    case WM_KILLFOCUS:
        OnKillFocus(FromHandle(reinterpret_cast<HWND>(w)));
        break;
    case WM_ACTIVATE:
        OnActivate(LOWORD(w), FromHandle(reinterpret_cast<HWND>(l)), HIWORD(w));
        break;
    case WM_SHOWWINDOW:
        OnShowWindow(static_cast<BOOL>(w), static_cast<UINT>(l));
        break;
    case WM_ENABLE:
        OnEnable(static_cast<BOOL>(w));
        break;
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC: {
        HWND child = reinterpret_cast<HWND>(l);
        CWnd *c = FromHandlePermanent(child);
        // The control gets the first chance to choose its own colours; only if it declines does
        // the parent's OnCtlColor decide.
        if (c && c != this && c->OnChildNotify(msg, w, l, &r))
            break;
        r = reinterpret_cast<LRESULT>(OnCtlColor(CDC::FromHandle(reinterpret_cast<HDC>(w)),
                                                 FromHandle(child), msg - WM_CTLCOLORMSGBOX));
        break;
    }
    case WM_INITMENUPOPUP:
        OnInitMenuPopup(CMenu::FromHandle(reinterpret_cast<HMENU>(w)), LOWORD(l), HIWORD(l));
        break;
    case WM_SETTINGCHANGE:
        OnSettingChange(static_cast<UINT>(w), reinterpret_cast<LPCTSTR>(l));
        break;
    case WM_HOTKEY:
        r = OnHotKey(w, l);
        break;
    case 0x0219: // WM_DEVICECHANGE
        r = OnDeviceChange(static_cast<UINT>(w), static_cast<DWORD_PTR>(l));
        break;
    case WM_COPYDATA:
        r = OnCopyData(FromHandle(reinterpret_cast<HWND>(w)),
                       reinterpret_cast<COPYDATASTRUCT *>(l));
        break;
    case WM_CAPTURECHANGED:
        OnCaptureChanged(FromHandle(reinterpret_cast<HWND>(l)));
        break;
    case WM_CANCELMODE:
        OnCancelMode();
        break;
    default:
        // Messages without a case go to the default procedure.
        return FALSE;
    }
    *result = r;
    return TRUE;
}

BOOL CWnd::OnCommand(WPARAM w, LPARAM l) {
    const UINT id = LOWORD(w);
    const int code = HIWORD(w);
    // l carries the control's window, or null when the command comes from a menu. A control with
    // an attached object may handle its own notification before the command is routed.
    if (HWND control = reinterpret_cast<HWND>(l)) {
        CWnd *c = FromHandlePermanent(control);
        if (c && c != this && c->OnChildNotify(WM_COMMAND, w, l, nullptr))
            return TRUE;
    }
    return OnCmdMsg(id, code, nullptr, nullptr);
}

BOOL CWnd::OnNotify(WPARAM w, LPARAM l, LRESULT *result) {
    auto *hdr = reinterpret_cast<NMHDR *>(l);
    if (!hdr)
        return FALSE;
    CWnd *c = FromHandlePermanent(hdr->hwndFrom);
    if (c && c != this && c->OnChildNotify(WM_NOTIFY, w, l, result))
        return TRUE;
    // Carries both the header and the place for the answer, so a handler found through OnCmdMsg
    // can set the message's result.
    AFX_NOTIFY n{result, hdr};
    return OnCmdMsg(static_cast<UINT>(hdr->idFrom), afx::notify(hdr->code), &n, nullptr);
}

BOOL CWnd::OnChildNotify(UINT, WPARAM, LPARAM, LRESULT *) {
    return FALSE;
}

BOOL CWnd::PreTranslateMessage(MSG *) {
    return FALSE;
}

// Only attached objects are asked; other windows are stepped over. A message without a window,
// such as one posted to the thread, skips the loop and returns FALSE.
BOOL CWnd::WalkPreTranslateTree(HWND stop, MSG *msg) {
    for (HWND h = msg->hwnd; h; h = ::GetParent(h)) {
        CWnd *w = FromHandlePermanent(h);
        if (w && w->PreTranslateMessage(msg))
            return TRUE;
        // Tested after the window was asked, so stop itself still gets its turn. A null stop lets
        // the walk run to the topmost parent or owner.
        if (h == stop)
            break;
    }
    return FALSE;
}

// ---- Handlers: the bases pass the message on ----

int CWnd::OnCreate(LPCREATESTRUCT) {
    // An override returning -1 makes the creation of the window fail.
    return static_cast<int>(Default());
}
void CWnd::OnDestroy() {
    Default();
}
void CWnd::OnNcDestroy() {
    // Comes first because the default processing needs the handle that finish_nc_destroy removes.
    Default();
    if (CWinApp *app = AfxGetApp(); app && app->m_pMainWnd == this) {
        app->m_pMainWnd = nullptr;
        // The end of the main window ends the message loop, with exit code 0.
        AfxPostQuitMessage(0);
    }
    AfxWndAccess::finish_nc_destroy(this);
}
void CWnd::OnClose() {
    // The default processing of WM_CLOSE destroys the window, so an override that leaves out the
    // base keeps it open.
    Default();
}
void CWnd::OnSize(UINT, int, int) {
    Default();
}
void CWnd::OnMove(int, int) {
    Default();
}
void CWnd::OnPaint() {
    // The default processing validates the window. An override that neither calls this nor begins
    // painting itself would get WM_PAINT again and again.
    Default();
}
BOOL CWnd::OnEraseBkgnd(CDC *) {
    return static_cast<BOOL>(Default());
}
void CWnd::OnTimer(UINT_PTR) {
    Default();
}
void CWnd::OnLButtonDown(UINT, CPoint) {
    Default();
}
void CWnd::OnLButtonUp(UINT, CPoint) {
    Default();
}
void CWnd::OnLButtonDblClk(UINT, CPoint) {
    Default();
}
void CWnd::OnMouseMove(UINT, CPoint) {
    Default();
}
void CWnd::OnKeyDown(UINT, UINT, UINT) {
    Default();
}
void CWnd::OnKeyUp(UINT, UINT, UINT) {
    Default();
}
void CWnd::OnChar(UINT, UINT, UINT) {
    Default();
}
void CWnd::OnSetFocus(CWnd *) {
    Default();
}
void CWnd::OnKillFocus(CWnd *) {
    Default();
}
void CWnd::OnActivate(UINT, CWnd *, BOOL) {
    Default();
}
void CWnd::OnShowWindow(BOOL, UINT) {
    Default();
}
void CWnd::OnEnable(BOOL) {
    Default();
}
HBRUSH CWnd::OnCtlColor(CDC *, CWnd *, UINT) {
    return reinterpret_cast<HBRUSH>(Default());
}
void CWnd::OnInitMenuPopup(CMenu *, UINT, BOOL) {
    Default();
}
void CWnd::OnSettingChange(UINT, LPCTSTR) {
    Default();
}
LRESULT CWnd::OnHotKey(WPARAM, LPARAM) {
    return Default();
}
BOOL CWnd::OnDeviceChange(UINT, DWORD_PTR) {
    return static_cast<BOOL>(Default());
}
BOOL CWnd::OnCopyData(CWnd *, COPYDATASTRUCT *) {
    return static_cast<BOOL>(Default());
}
void CWnd::OnCaptureChanged(CWnd *) {
    Default();
}
void CWnd::OnCancelMode() {
    Default();
}

// ---- Creation ----

LPCTSTR AfxRegisterWndClass(UINT class_style, HCURSOR cursor, HBRUSH background, HICON icon) {
    static std::mutex lock;
    // Callers keep the returned pointers, so names are never erased. A set leaves its elements in
    // place when others are added, which keeps those pointers valid.
    static std::set<std::u16string> names;
    char buf[96];
    // The name encodes the four arguments, so equal arguments share one class: style 8 with three
    // null handles gives "Afx:8:0:0:0". The longest name takes 64 characters with its terminator.
    std::snprintf(buf, sizeof buf, "Afx:%x:%llx:%llx:%llx", class_style,
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(cursor)),
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(background)),
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(icon)));
    const std::u16string name = afx::widen(buf);
    std::lock_guard lk(lock);
    auto it = names.find(name);
    if (it != names.end())
        return it->c_str();
    WNDCLASSW wc{};
    if (!::GetClassInfoW(nullptr, name.c_str(), &wc)) {
        wc.style = class_style;
        // The class itself uses the default procedure; AfxWndProc is put in for each window by
        // SubclassWindow.
        wc.lpfnWndProc = &::DefWindowProcW;
        wc.hCursor = cursor;
        wc.hbrBackground = background;
        wc.hIcon = icon;
        wc.lpszClassName = name.c_str();
        ::RegisterClassW(&wc);
    }
    return names.insert(name).first->c_str();
}

// Overrides can change cs before the window is created, or return FALSE to cancel the creation.
BOOL CWnd::PreCreateWindow(CREATESTRUCT &cs) {
    if (!cs.lpszClass)
        cs.lpszClass =
            AfxRegisterWndClass(CS_DBLCLKS, nullptr, reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1));
    return TRUE;
}

BOOL CWnd::Create(LPCTSTR class_name, LPCTSTR window_name, DWORD style, const RECT &rect,
                  CWnd *parent, UINT id, CCreateContext *) {
    return CreateEx(0, class_name, window_name, style | WS_CHILD, rect, parent, id);
}

BOOL CWnd::CreateEx(DWORD ex_style, LPCTSTR class_name, LPCTSTR window_name, DWORD style,
                    const RECT &rect, CWnd *parent, UINT id, LPVOID param) {
    // Turns the edges into a position and size: left 10 and right 110 give x 10 and cx 100. The id
    // takes the place of the menu handle, as Win32 expects for child windows.
    return CreateEx(ex_style, class_name, window_name, style, rect.left, rect.top,
                    rect.right - rect.left, rect.bottom - rect.top,
                    parent ? parent->m_hWnd : nullptr,
                    reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), param);
}

BOOL CWnd::CreateEx(DWORD ex_style, LPCTSTR class_name, LPCTSTR window_name, DWORD style, int x,
                    int y, int cx, int cy, HWND parent, HMENU id_or_menu, LPVOID param) {
    if (m_hWnd) {
        host::log("CWnd::CreateEx: the object already has a window");
        return FALSE;
    }
    // Follows the field order of CREATESTRUCTW, which has height before width and y before x.
    CREATESTRUCTW cs{param, AfxGetInstanceHandle(),   id_or_menu,  parent,     cy,      cx, y,
                     x,     static_cast<LONG>(style), window_name, class_name, ex_style};
    if (!PreCreateWindow(cs)) {
        // Lets an object that deletes itself in PostNcDestroy do so although no window was made;
        // it must not be used after this.
        PostNcDestroy();
        return FALSE;
    }
    afx::detail::hook_create(this);
    HWND h = ::CreateWindowExW(cs.dwExStyle, cs.lpszClass, cs.lpszName ? cs.lpszName : u"",
                               static_cast<DWORD>(cs.style), cs.x, cs.y, cs.cx, cs.cy,
                               cs.hwndParent, cs.hMenu, cs.hInstance, cs.lpCreateParams);
    // Needed when creation fails before the hook has run, as the object would otherwise be bound
    // to the next window. From here only h is read, because the object may have deleted itself.
    afx::detail::unhook_create();
    return h != nullptr;
}

BOOL CWnd::DestroyWindow() {
    if (!m_hWnd)
        return FALSE;
    return ::DestroyWindow(m_hWnd);
}

// ---- Calls on the window ----

LRESULT CWnd::SendMessage(UINT msg, WPARAM w, LPARAM l) const {
    // An object without a window is allowed here and in the calls below: they do nothing or return
    // zero, FALSE or null.
    return m_hWnd ? ::SendMessageW(m_hWnd, msg, w, l) : 0;
}
BOOL CWnd::PostMessage(UINT msg, WPARAM w, LPARAM l) const {
    return m_hWnd ? ::PostMessageW(m_hWnd, msg, w, l) : FALSE;
}
BOOL CWnd::SendNotifyMessage(UINT msg, WPARAM w, LPARAM l) const {
    return m_hWnd ? ::SendNotifyMessageW(m_hWnd, msg, w, l) : FALSE;
}
LRESULT CWnd::SendDlgItemMessage(int id, UINT msg, WPARAM w, LPARAM l) const {
    return m_hWnd ? ::SendDlgItemMessageW(m_hWnd, id, msg, w, l) : 0;
}

CWnd *CWnd::GetParent() const {
    return m_hWnd ? FromHandle(::GetParent(m_hWnd)) : nullptr;
}
CWnd *CWnd::GetTopLevelParent() const {
    if (!m_hWnd)
        return nullptr;
    HWND h = m_hWnd;
    // Stops at the first window that is not a child, because ::GetParent on a popup would go on to
    // its owner.
    while (::GetWindowLongW(h, GWL_STYLE) & WS_CHILD) {
        HWND p = ::GetParent(h);
        if (!p)
            break;
        h = p;
    }
    return FromHandle(h);
}
CWnd *CWnd::GetWindow(UINT relation) const {
    return m_hWnd ? FromHandle(::GetWindow(m_hWnd, relation)) : nullptr;
}
CWnd *CWnd::GetDlgItem(int id) const {
    return m_hWnd ? FromHandle(::GetDlgItem(m_hWnd, id)) : nullptr;
}
int CWnd::GetDlgCtrlID() const {
    return m_hWnd ? ::GetDlgCtrlID(m_hWnd) : 0;
}
BOOL CWnd::IsChild(const CWnd *wnd) const {
    return m_hWnd && wnd && wnd->m_hWnd ? ::IsChild(m_hWnd, wnd->m_hWnd) : FALSE;
}
CWnd *CWnd::GetFocus() {
    return FromHandle(::GetFocus());
}
CWnd *CWnd::GetActiveWindow() {
    return FromHandle(::GetActiveWindow());
}
CWnd *CWnd::GetForegroundWindow() {
    return FromHandle(::GetForegroundWindow());
}
CWnd *CWnd::GetCapture() {
    return FromHandle(::GetCapture());
}
CWnd *CWnd::WindowFromPoint(POINT p) {
    return FromHandle(::WindowFromPoint(p));
}
CWnd *CWnd::FindWindow(LPCTSTR class_name, LPCTSTR window_name) {
    return FromHandle(::FindWindowW(class_name, window_name));
}

DWORD CWnd::GetStyle() const {
    return m_hWnd ? static_cast<DWORD>(::GetWindowLongW(m_hWnd, GWL_STYLE)) : 0;
}
DWORD CWnd::GetExStyle() const {
    return m_hWnd ? static_cast<DWORD>(::GetWindowLongW(m_hWnd, GWL_EXSTYLE)) : 0;
}
BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT flags) {
    if (!m_hWnd)
        return FALSE;
    // Bits are removed before others are added, so a bit in both sets ends up set: old 5, remove
    // 4, add 2 gives 3.
    const DWORD old = GetStyle(), now = (old & ~remove) | add;
    // FALSE also means that the style was already as asked, not only that there is no window.
    if (old == now)
        return FALSE;
    ::SetWindowLongW(m_hWnd, GWL_STYLE, static_cast<LONG>(now));
    // Nonzero flags make the window take note of the new style, SWP_FRAMECHANGED for example,
    // while size, position and order stay as they are.
    if (flags)
        ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0,
                       SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | flags);
    return TRUE;
}
BOOL CWnd::ModifyStyleEx(DWORD remove, DWORD add, UINT flags) {
    if (!m_hWnd)
        return FALSE;
    const DWORD old = GetExStyle(), now = (old & ~remove) | add;
    if (old == now)
        return FALSE;
    ::SetWindowLongW(m_hWnd, GWL_EXSTYLE, static_cast<LONG>(now));
    if (flags)
        ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0,
                       SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | flags);
    return TRUE;
}
void CWnd::SetWindowText(LPCTSTR text) {
    if (m_hWnd)
        ::SetWindowTextW(m_hWnd, text ? text : u"");
}
int CWnd::GetWindowText(LPTSTR buffer, int max_count) const {
    if (!m_hWnd) {
        // Leaves a valid empty string even when there is no window to ask.
        if (buffer && max_count > 0)
            buffer[0] = 0;
        return 0;
    }
    return ::GetWindowTextW(m_hWnd, buffer, max_count);
}
void CWnd::GetWindowText(CString &text) const {
    text.Empty();
    if (!m_hWnd)
        return;
    // The length leaves out the terminator, so "OK" gives 2 and needs a buffer of 3.
    const int n = ::GetWindowTextLengthW(m_hWnd);
    ::GetWindowTextW(m_hWnd, text.GetBuffer(n + 1), n + 1);
    text.ReleaseBuffer();
}
int CWnd::GetWindowTextLength() const {
    return m_hWnd ? ::GetWindowTextLengthW(m_hWnd) : 0;
}
void CWnd::GetClientRect(LPRECT r) const {
    // Without a window, or if the call fails, the caller gets an empty rectangle rather than unset
    // values.
    if (!m_hWnd || !::GetClientRect(m_hWnd, r))
        *r = RECT{0, 0, 0, 0};
}
void CWnd::GetWindowRect(LPRECT r) const {
    if (!m_hWnd || !::GetWindowRect(m_hWnd, r))
        *r = RECT{0, 0, 0, 0};
}
void CWnd::ClientToScreen(LPPOINT p) const {
    if (m_hWnd)
        ::ClientToScreen(m_hWnd, p);
}
void CWnd::ClientToScreen(LPRECT r) const {
    if (m_hWnd)
        ::MapWindowPoints(m_hWnd, nullptr, reinterpret_cast<LPPOINT>(r), 2);
}
void CWnd::ScreenToClient(LPPOINT p) const {
    if (m_hWnd)
        ::ScreenToClient(m_hWnd, p);
}
void CWnd::ScreenToClient(LPRECT r) const {
    if (m_hWnd)
        ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<LPPOINT>(r), 2);
}
void CWnd::MapWindowPoints(CWnd *to, LPRECT r) const {
    // A null target means screen coordinates.
    if (m_hWnd)
        ::MapWindowPoints(m_hWnd, to ? to->m_hWnd : nullptr, reinterpret_cast<LPPOINT>(r), 2);
}
void CWnd::MoveWindow(int x, int y, int cx, int cy, BOOL repaint) {
    if (m_hWnd)
        ::MoveWindow(m_hWnd, x, y, cx, cy, repaint);
}
void CWnd::MoveWindow(LPCRECT r, BOOL repaint) {
    MoveWindow(r->left, r->top, r->right - r->left, r->bottom - r->top, repaint);
}
BOOL CWnd::SetWindowPos(const CWnd *after, int x, int y, int cx, int cy, UINT flags) {
    // A null after is the same value as HWND_TOP and puts the window on top, unless flags contain
    // SWP_NOZORDER.
    return m_hWnd ? ::SetWindowPos(m_hWnd, after ? after->m_hWnd : nullptr, x, y, cx, cy, flags)
                  : FALSE;
}
BOOL CWnd::ShowWindow(int how) {
    return m_hWnd ? ::ShowWindow(m_hWnd, how) : FALSE;
}
BOOL CWnd::IsWindowVisible() const {
    return m_hWnd ? ::IsWindowVisible(m_hWnd) : FALSE;
}
BOOL CWnd::EnableWindow(BOOL enable) {
    return m_hWnd ? ::EnableWindow(m_hWnd, enable) : FALSE;
}
BOOL CWnd::IsWindowEnabled() const {
    return m_hWnd ? ::IsWindowEnabled(m_hWnd) : FALSE;
}
CWnd *CWnd::SetFocus() {
    // Returns the window that had the focus before, null if there was none.
    return m_hWnd ? FromHandle(::SetFocus(m_hWnd)) : nullptr;
}
CWnd *CWnd::SetActiveWindow() {
    return m_hWnd ? FromHandle(::SetActiveWindow(m_hWnd)) : nullptr;
}
BOOL CWnd::SetForegroundWindow() {
    return m_hWnd ? ::SetForegroundWindow(m_hWnd) : FALSE;
}
void CWnd::BringWindowToTop() {
    if (m_hWnd)
        ::BringWindowToTop(m_hWnd);
}
CWnd *CWnd::SetCapture() {
    return m_hWnd ? FromHandle(::SetCapture(m_hWnd)) : nullptr;
}
void CWnd::CenterWindow(CWnd *alternate) {
    if (!m_hWnd)
        return;
    RECT area;
    // Centres over the given window, or in the work area when there is none.
    if (alternate && alternate->m_hWnd)
        ::GetWindowRect(alternate->m_hWnd, &area);
    else
        ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    RECT me;
    ::GetWindowRect(m_hWnd, &me);
    const int w = me.right - me.left, h = me.bottom - me.top;
    // In an area from 0 to 240 a window 100 wide gets x = 70; one 300 wide gets -30 and sticks out
    // equally on both sides.
    POINT p{area.left + (area.right - area.left - w) / 2,
            area.top + (area.bottom - area.top - h) / 2};
    // The position so far is in screen coordinates, but a child is placed relative to its parent's
    // client area.
    if (HWND parent = ::GetParent(m_hWnd); parent && (GetStyle() & WS_CHILD))
        ::ScreenToClient(parent, &p);
    ::SetWindowPos(m_hWnd, nullptr, p.x, p.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CWnd::Invalidate(BOOL erase) {
    if (m_hWnd)
        ::InvalidateRect(m_hWnd, nullptr, erase);
}
void CWnd::InvalidateRect(LPCRECT r, BOOL erase) {
    if (m_hWnd)
        ::InvalidateRect(m_hWnd, r, erase);
}
void CWnd::ValidateRect(LPCRECT r) {
    if (m_hWnd)
        ::ValidateRect(m_hWnd, r);
}
void CWnd::UpdateWindow() {
    if (m_hWnd)
        ::UpdateWindow(m_hWnd);
}
BOOL CWnd::RedrawWindow(LPCRECT r, CRgn *rgn, UINT flags) {
    return m_hWnd ? ::RedrawWindow(m_hWnd, r, rgn ? rgn->m_hObject : nullptr, flags) : FALSE;
}
CDC *CWnd::GetDC() {
    // Pair this with ReleaseDC. Deleting the temporary wrapper at idle time clears its handle
    // first and does not release the DC.
    return m_hWnd ? CDC::FromHandle(::GetDC(m_hWnd)) : nullptr;
}
CDC *CWnd::GetWindowDC() {
    return m_hWnd ? CDC::FromHandle(::GetWindowDC(m_hWnd)) : nullptr;
}
int CWnd::ReleaseDC(CDC *dc) {
    if (!dc || !m_hWnd)
        return 0;
    return ::ReleaseDC(m_hWnd, dc->m_hDC);
}
void CWnd::SetFont(CFont *font, BOOL redraw) {
    // The window only borrows the font, so the CFont must live as long as the window uses it. Null
    // selects the system font.
    SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(font ? font->m_hObject : nullptr), redraw);
}
CFont *CWnd::GetFont() const {
    return CFont::FromHandle(reinterpret_cast<HFONT>(SendMessage(WM_GETFONT)));
}

UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT ms, TIMERPROC proc) {
    return m_hWnd ? ::SetTimer(m_hWnd, id, ms, proc) : 0;
}
BOOL CWnd::KillTimer(UINT_PTR id) {
    return m_hWnd ? ::KillTimer(m_hWnd, id) : FALSE;
}

void CWnd::SetDlgItemText(int id, LPCTSTR text) {
    if (m_hWnd)
        ::SetDlgItemTextW(m_hWnd, id, text ? text : u"");
}
int CWnd::GetDlgItemText(int id, CString &text) const {
    text.Empty();
    HWND item = m_hWnd ? ::GetDlgItem(m_hWnd, id) : nullptr;
    if (!item)
        return 0;
    const int n = ::GetWindowTextLengthW(item);
    ::GetWindowTextW(item, text.GetBuffer(n + 1), n + 1);
    text.ReleaseBuffer();
    // The length of the text actually copied, not the earlier estimate n.
    return text.GetLength();
}
void CWnd::SetDlgItemInt(int id, UINT value, BOOL is_signed) {
    if (m_hWnd)
        ::SetDlgItemInt(m_hWnd, id, value, is_signed);
}
UINT CWnd::GetDlgItemInt(int id, BOOL *translated, BOOL is_signed) const {
    if (!m_hWnd) {
        // Lets the caller tell a missing window from a field that really contains 0.
        if (translated)
            *translated = FALSE;
        return 0;
    }
    return ::GetDlgItemInt(m_hWnd, id, translated, is_signed);
}
void CWnd::CheckDlgButton(int id, UINT check) {
    if (m_hWnd)
        ::CheckDlgButton(m_hWnd, id, check);
}
UINT CWnd::IsDlgButtonChecked(int id) const {
    return m_hWnd ? ::IsDlgButtonChecked(m_hWnd, id) : 0;
}
CWnd *CWnd::GetNextDlgTabItem(CWnd *control, BOOL previous) const {
    // With no control given, the search has no starting point and Win32 picks the end to begin
    // from.
    return m_hWnd ? FromHandle(
                        ::GetNextDlgTabItem(m_hWnd, control ? control->m_hWnd : nullptr, previous))
                  : nullptr;
}

CMenu *CWnd::GetMenu() const {
    // Callers have to expect null, whether or not there is a window.
    return nullptr;
}
