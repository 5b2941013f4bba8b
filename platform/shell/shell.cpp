// The task bar, full-screen states, the Done button and the shell's library entries.

#include "shell/aygshell.h"
#include "shell/help.h"

#include "ce/kernel.h"
#include "ce/library.h"
#include "gwe/gdi.h"

#include <map>
#include <mutex>

namespace {

// Keeps a task bar in step with the foreground window. A message observer and the SH functions do
// not touch the bar directly but post kRefresh to it; refresh then reads the foreground window on
// the bar's thread, stores what it found in Shell, and shell_paint and the click handler work from
// that copy. SHFullScreen records flags per window and SHDoneButton changes a window style, and
// both take effect at the next refresh. One lock that cannot be taken twice guards the shared
// state, so shell::state must be called outside it.
constexpr int kBarHeight = 26;
constexpr UINT kRefresh = WM_USER + 1;
// In the bar's client coordinates; painting and the hit test share it, so they cannot drift apart.
constexpr RECT kOk{208, 4, 236, 22};

struct Shell {
    std::mutex lock;
    // A window without an entry counts as showing everything.
    std::map<HWND, shell::FullScreenState> states;
    HWND taskbar = nullptr;
    int observer = 0;
    // What the task bar shows, read on its own thread.
    HWND front = nullptr;
    std::u16string title;
    bool ok = false;
};

// Allocated once and never freed, so it stays valid for code that still runs while static objects
// are destroyed.
Shell &sh() {
    static Shell *s = new Shell;
    return *s;
}

HWND taskbar_hwnd() {
    std::lock_guard lk(sh().lock);
    return sh().taskbar;
}

// Does nothing before start or after stop. The lock is already released when the message is
// posted.
void post_refresh() {
    if (HWND t = taskbar_hwnd())
        PostMessageW(t, kRefresh, 0, 0);
}

void draw_start_icon(HDC dc, int x, int y) {
    const COLORREF colours[4] = {RGB(230, 60, 30), RGB(100, 190, 40), RGB(30, 120, 230),
                                 RGB(250, 200, 20)};
    for (int i = 0; i < 4; ++i) {
        HBRUSH b = CreateSolidBrush(colours[i]);
        // Squares of 8 pixels at a step of 9 leave a one-pixel gap. For i = 3 at (4,4) the square
        // is (13,13)-(21,21), clear of the title, which begins at x 28.
        RECT r{x + (i % 2) * 9, y + (i / 2) * 9, x + (i % 2) * 9 + 8, y + (i / 2) * 9 + 8};
        FillRect(dc, &r, b);
        DeleteObject(b);
    }
}

HFONT shell_bold_font() {
    static HFONT f = [] {
        LOGFONTW lf{};
        lf.lfHeight = -12;
        lf.lfWeight = FW_BOLD;
        return CreateFontIndirectW(&lf);
    }();
    return f;
}

void refresh(HWND bar) {
    HWND front = GetForegroundWindow();
    // The bar must not show itself; with no window in front, the title is empty and the default
    // state applies.
    if (front == bar)
        front = nullptr;
    char16_t title[256] = {};
    // The window is queried before the lock is taken, as GetWindowTextW may run that window's
    // procedure, which may call back into the shell.
    if (front)
        GetWindowTextW(front, title, 256);
    const DWORD style = front ? static_cast<DWORD>(GetWindowLongW(front, GWL_STYLE)) : 0;
    const DWORD ex = front ? static_cast<DWORD>(GetWindowLongW(front, GWL_EXSTYLE)) : 0;
    const shell::FullScreenState st = shell::state(front);
    {
        std::lock_guard lk(sh().lock);
        sh().front = front;
        sh().title = title;
        // WS_CAPTION is two bits, so the whole mask is compared: a window with only a border still
        // gets "ok" in the task bar, one with a full caption does not.
        sh().ok = (ex & WS_EX_CAPTIONOKBTN) && (style & WS_CAPTION) != WS_CAPTION;
    }
    // ShowWindow is called only on a change, and SW_SHOWNA brings the bar back without taking the
    // activation from the window in front.
    const bool shown = IsWindowVisible(bar) != FALSE;
    if (st.taskbar_hidden && shown)
        ShowWindow(bar, SW_HIDE);
    else if (!st.taskbar_hidden && !shown)
        ShowWindow(bar, SW_SHOWNA);
    InvalidateRect(bar, nullptr, TRUE);
}

void shell_paint(HWND bar) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(bar, &ps);
    if (!dc)
        return;
    RECT c;
    GetClientRect(bar, &c);
    FillRect(dc, &c, GetSysColorBrush(COLOR_ACTIVECAPTION));
    std::u16string title;
    bool ok = false;
    HWND front = nullptr;
    {
        // Copied out so that drawing runs without the lock, which shell::state below takes itself.
        std::lock_guard lk(sh().lock);
        title = sh().title;
        ok = sh().ok;
        front = sh().front;
    }
    if (!shell::state(front).start_icon_hidden)
        draw_start_icon(dc, 4, 4);
    HGDIOBJ old = SelectObject(dc, shell_bold_font());
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 255, 255));
    // With "ok" shown the title ends at x 204, four pixels before the button; otherwise it runs to
    // four pixels from the bar's edge. Longer titles end in an ellipsis.
    RECT t{28, 0, ok ? kOk.left - 4 : c.right - 4, kBarHeight};
    DrawTextW(dc, title.c_str(), static_cast<int>(title.size()), &t,
              DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    if (ok) {
        HGDIOBJ pen = SelectObject(dc, GetStockObject(WHITE_PEN));
        HGDIOBJ brush = SelectObject(dc, GetStockObject(NULL_BRUSH));
        RoundRect(dc, kOk.left, kOk.top, kOk.right, kOk.bottom, 6, 6);
        // The old objects go back before EndPaint releases the device context.
        SelectObject(dc, brush);
        SelectObject(dc, pen);
        RECT r = kOk;
        DrawTextW(dc, u"ok", 2, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
    SelectObject(dc, old);
    EndPaint(bar, &ps);
}

LRESULT taskbar_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
    case kRefresh:
        refresh(hwnd);
        return 0;
    case WM_PAINT:
        shell_paint(hwnd);
        return 0;
    case WM_ERASEBKGND:
        // Says the background is done: shell_paint fills the whole client area, so erasing first
        // would only flicker.
        return 1;
    case WM_LBUTTONDOWN: {
        // The Start icon is inert; the "ok" confirms the window in front.
        const POINT p{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
        HWND front = nullptr;
        bool ok = false;
        {
            std::lock_guard lk(sh().lock);
            front = sh().front;
            ok = sh().ok;
        }
        // The cached window is the one whose "ok" the user saw. It may have been destroyed since
        // the last refresh, hence the IsWindow test.
        if (ok && PtInRect(&kOk, p) && IsWindow(front))
            PostMessageW(front, WM_COMMAND, IDOK, 0);
        return 0;
    }
    default:
        return DefWindowProcW(hwnd, msg, wparam, lparam);
    }
}

// Turns any non-zero show into SHDB_SHOW and zero into SHDB_HIDE, which SHDoneButton would refuse
// as a state.
BOOL aygshell_title_ok(HWND hwnd, DWORD show) {
    return SHDoneButton(hwnd, show ? SHDB_SHOW : SHDB_HIDE);
}

// The initialiser runs for its side effect of filling the library table. The first entry has an
// ordinal and no name, the others a name and 0 for the ordinal.
const bool g_registered = [] {
    const char16_t *lib = u"aygshell.dll";
    ce::register_library_entry(lib, "", 69, reinterpret_cast<FARPROC>(&aygshell_title_ok));
    ce::register_library_entry(lib, "SHFullScreen", 0, reinterpret_cast<FARPROC>(&SHFullScreen));
    ce::register_library_entry(lib, "SHInitDialog", 0, reinterpret_cast<FARPROC>(&SHInitDialog));
    ce::register_library_entry(lib, "SHDoneButton", 0, reinterpret_cast<FARPROC>(&SHDoneButton));
    ce::register_library_entry(lib, "SHSipPreference", 0,
                               reinterpret_cast<FARPROC>(&SHSipPreference));
    ce::register_library_entry(lib, "SHRecognizeGesture", 0,
                               reinterpret_cast<FARPROC>(&SHRecognizeGesture));
    return true;
}();

} // namespace

namespace shell {

void start() {
    (void)g_registered;
    register_help_viewer();
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = taskbar_proc;
        wc.lpszClassName = u"HHTaskBar";
        RegisterClassW(&wc);
    });
    // A second start while the bar exists changes nothing; after stop, a new bar is made from the
    // class registered the first time.
    if (taskbar_hwnd())
        return;
    HWND bar =
        CreateWindowExW(WS_EX_TOPMOST | WS_EX_NOACTIVATE, u"HHTaskBar", u"", WS_POPUP | WS_VISIBLE,
                        0, 0, kScreenWidth, kBarHeight, nullptr, nullptr, nullptr, nullptr);
    {
        std::lock_guard lk(sh().lock);
        sh().taskbar = bar;
        // The bar follows activation, titles and windows that come and go.
        sh().observer = gwe::add_message_observer([bar](HWND h, UINT m, WPARAM, LPARAM) {
            // The bar's own messages are left out, since refresh shows and hides the bar and would
            // otherwise trigger itself again.
            if (h != bar &&
                (m == WM_ACTIVATE || m == WM_SETTEXT || m == WM_DESTROY || m == WM_SHOWWINDOW))
                PostMessageW(bar, kRefresh, 0, 0);
        });
    }
    // On a screen 320 high the work area is y 26 to 294, leaving out the task bar and an equal
    // strip for the menu bar.
    RECT work{0, kBarHeight, kScreenWidth, kScreenHeight - kBarHeight};
    SystemParametersInfoW(SPI_SETWORKAREA, 0, &work, 0);
    // Picks up the window already in front, for which no message may follow.
    refresh(bar);
}

void stop() {
    HWND bar = nullptr;
    {
        std::lock_guard lk(sh().lock);
        bar = sh().taskbar;
        // Cleared before the window is destroyed, so post_refresh finds no bar to post to.
        sh().taskbar = nullptr;
        if (sh().observer)
            gwe::remove_message_observer(sh().observer);
        sh().observer = 0;
        sh().states.clear();
    }
    // Outside the lock, because destroying the window runs taskbar_proc, whose handlers take it.
    if (bar)
        DestroyWindow(bar);
    // The input panel is the shell's too: left up by the programs of this run, it would make
    // the next shell's programs (a test process starts many) lay out around a panel that a
    // device's shell starts without.
    SipShowIM(SIPF_OFF);
    RECT work{0, 0, kScreenWidth, kScreenHeight};
    SystemParametersInfoW(SPI_SETWORKAREA, 0, &work, 0);
}

HWND taskbar() {
    return taskbar_hwnd();
}

FullScreenState state(HWND hwnd) {
    std::lock_guard lk(sh().lock);
    auto it = sh().states.find(hwnd);
    return it == sh().states.end() ? FullScreenState{} : it->second;
}

// Asks for the foreground window at the time of the call, not the one cached by the last refresh.
FullScreenState applied() {
    return state(GetForegroundWindow());
}

} // namespace shell

BOOL SHFullScreen(HWND hwnd, DWORD flags) {
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    {
        std::lock_guard lk(sh().lock);
        // The first call for a window creates its entry with everything shown. Flags not given
        // leave their part as it was, so 0x0022 hides the task bar and the Start icon and keeps
        // the input-panel setting. If both flags of a pair are given, hiding wins, as it is tested
        // second.
        auto &st = sh().states[hwnd];
        if (flags & SHFS_SHOWTASKBAR)
            st.taskbar_hidden = false;
        if (flags & SHFS_HIDETASKBAR)
            st.taskbar_hidden = true;
        if (flags & SHFS_SHOWSIPBUTTON)
            st.sip_button_hidden = false;
        if (flags & SHFS_HIDESIPBUTTON)
            st.sip_button_hidden = true;
        if (flags & SHFS_SHOWSTARTICON)
            st.start_icon_hidden = false;
        if (flags & SHFS_HIDESTARTICON)
            st.start_icon_hidden = true;
    }
    post_refresh();
    return TRUE;
}

BOOL SHDoneButton(HWND hwnd, DWORD state) {
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Only the one style bit changes; the rest of the extended style is written back as read. A
    // state other than show or hide leaves the window alone and returns FALSE.
    const DWORD ex = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_EXSTYLE));
    if (state == SHDB_SHOW)
        SetWindowLongW(hwnd, GWL_EXSTYLE, static_cast<LONG>(ex | WS_EX_CAPTIONOKBTN));
    else if (state == SHDB_HIDE)
        SetWindowLongW(hwnd, GWL_EXSTYLE, static_cast<LONG>(ex & ~WS_EX_CAPTIONOKBTN));
    else
        return FALSE;
    post_refresh();
    return TRUE;
}

BOOL SHInitDialog(SHINITDLGINFO *info) {
    if (!info || !(info->dwMask & SHIDIM_FLAGS) || !IsWindow(info->hDlg)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const DWORD f = info->dwFlags;
    if (f & SHIDIF_DONEBUTTON)
        SHDoneButton(info->hDlg, SHDB_SHOW);
    // Done before the sizing, so that SHIDIF_SIZEDLG below reads the visible desktop after the
    // panel was put down.
    if (f & SHIDIF_SIPDOWN)
        SipShowIM(SIPF_OFF);
    RECT r{};
    bool size = true;
    // The first matching flag wins. On a 240 x 320 screen the first case gives a dialog 294 high,
    // down to the screen's bottom edge, and the second 268, stopping where the menu bar begins.
    if (f & SHIDIF_FULLSCREENNOMENUBAR)
        r = RECT{0, kBarHeight, kScreenWidth, kScreenHeight};
    else if (f & SHIDIF_SIZEDLGFULLSCREEN)
        r = RECT{0, kBarHeight, kScreenWidth, kScreenHeight - kBarHeight};
    else if (f & SHIDIF_SIZEDLG) {
        SIPINFO si{sizeof si, 0, {}, {}, 0, nullptr};
        SipGetInfo(&si);
        r = si.rcVisibleDesktop;
    } else {
        // Without a sizing flag the dialog keeps its place and size.
        size = false;
    }
    if (size)
        MoveWindow(info->hDlg, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
    if (f & SHIDIF_EMPTYMENU) {
        // A menu bar without buttons, owned by the dialog and gone with it.
        SHMENUBARINFO mb{sizeof mb, info->hDlg, SHCMBF_EMPTYBAR, 0, nullptr, 0, 0, nullptr, 0};
        // A failure here returns FALSE although the earlier steps, such as the sizing, have
        // already taken effect.
        if (!SHCreateMenuBar(&mb))
            return FALSE;
    }
    return TRUE;
}
