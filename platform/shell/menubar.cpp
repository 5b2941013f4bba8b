// The menu bar at the bottom of the screen: a tool bar in a top-most pop-up owned by its parent's
// top-level window. Its commands are posted to the owner; its drop-downs open upwards.

#include "shell/aygshell.h"

#include "ce/kernel.h"
#include "ce/library.h"
#include "commctrl/commctrl.h"
#include "gwe/gdi.h"
#include "gwe/menu.h"
#include "gwe/res.h"

#include <map>
#include <memory>
#include <mutex>

namespace {

// Builds the bar as a tool bar whose messages pass through bar_proc first. SHCreateMenuBar creates
// the window, fills it from a menu or a menu-bar record, and only then enters its Bar in g_bars;
// until that entry exists, bar_proc hands everything to the plain tool bar procedure. The tool bar
// is made its own parent, so its commands and drop-down notices come back to bar_proc, which
// passes them on to the owner. The input-panel button is no tool bar button: it is painted over
// the bar and hit-tested by hand. WM_NCDESTROY undoes the entry, the observer and the menu.
constexpr int kMenubarTop = 294;
constexpr int kHeight = 26;
constexpr int kButtonHeight = 24;
constexpr int kImageButton = 25;
constexpr int kImage = 18;
constexpr int kSipButton = 25;
constexpr BYTE kTextButtonStyle = TBSTYLE_DROPDOWN | TBSTYLE_AUTOSIZE | BTNS_WHOLEDROPDOWN;

// Held by shared_ptr, so the copy bar_proc takes at its start outlives the erase in WM_NCDESTROY.
struct Bar {
    HWND owner = nullptr;
    bool sip_button = true;
    // Buttons keep handles of this menu's submenus in dwData, so it has to live as long as they
    // do.
    HMENU menu = nullptr; // the bar's menu (destroyed with the bar)
    int observer = 0;
};

// Guards the map only, not the Bars in it. Never hold it while sending messages: bar_proc takes it
// again through bar_of.
std::mutex g_menubar_lock;
std::map<HWND, std::shared_ptr<Bar>> g_bars;

std::shared_ptr<Bar> bar_of(HWND hwnd) {
    std::lock_guard lk(g_menubar_lock);
    auto it = g_bars.find(hwnd);
    return it == g_bars.end() ? nullptr : it->second;
}

// One font shared by all bars for the life of the process, so no bar may delete it. The negative
// height asks for 11-pixel characters rather than an 11-pixel line.
HFONT menubar_bold_font() {
    static HFONT f = [] {
        LOGFONTW lf{};
        lf.lfHeight = -11;
        lf.lfWeight = FW_BOLD;
        return CreateFontIndirectW(&lf);
    }();
    return f;
}

// In client coordinates, used for both painting and hit-testing. On a screen 240 wide it is
// (215,1)-(240,25), with the right and bottom edges outside.
RECT sip_rect() {
    return RECT{kScreenWidth - kSipButton, 1, kScreenWidth, 1 + kButtonHeight};
}

void paint_sip_button(HWND hwnd) {
    // A small keyboard.
    HDC dc = GetDC(hwnd);
    const RECT s = sip_rect();
    // With the button at (215,1)-(240,25) the frame is (219,8)-(236,18). The loops then set dots
    // at x 222, 225, 228, 231 and y 10, 13: two rows of four keys.
    RECT k{s.left + 4, s.top + 7, s.right - 4, s.bottom - 7};
    FrameRect(dc, &k, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    for (int x = k.left + 3; x < k.right - 2; x += 3)
        for (int y = k.top + 2; y < k.bottom - 2; y += 3)
            SetPixel(dc, x, y, RGB(0, 0, 0));
    ReleaseDC(hwnd, dc);
}

// Drops the mnemonic marks of menu texts, so "&File" becomes "File". A null text gives an empty
// string.
std::u16string without_ampersands(const char16_t *text) {
    std::u16string out;
    for (; text && *text; ++text)
        if (*text != u'&')
            out += *text;
    return out;
}

void add_button(HWND hwnd, int image, int command, BYTE state, BYTE style, HMENU submenu,
                const std::u16string &text) {
    TBBUTTON tb{};
    tb.iBitmap = image;
    tb.idCommand = command;
    tb.fsState = state;
    tb.fsStyle = style;
    // bar_proc reads the submenu back from here on TBN_DROPDOWN; null marks a button that only
    // posts its command.
    tb.dwData = reinterpret_cast<DWORD_PTR>(submenu);
    tb.iString = text.empty() ? -1 : reinterpret_cast<INT_PTR>(text.c_str());
    SendMessageW(hwnd, TB_INSERTBUTTONW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&tb));
}

// The buttons of a menu: one text button per item, dropping down its submenu.
void add_menu_buttons(HWND hwnd, HMENU menu) {
    for (int i = 0; menu && i < GetMenuItemCount(menu); ++i) {
        char16_t text[64] = {};
        // The text is cut to 63 characters and a terminator. The item is asked for by position, as
        // its ID may not be unique.
        MENUITEMINFOW mi{
            sizeof mi, MIIM_TYPE | MIIM_ID, 0, 0, 0, nullptr, nullptr, nullptr, 0, text, 64};
        GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &mi);
        add_button(hwnd, I_IMAGENONE, static_cast<int>(mi.wID), TBSTATE_ENABLED, kTextButtonStyle,
                   GetSubMenu(menu, i), without_ampersands(text));
    }
}

// The buttons of a menu-bar record.
bool add_record_buttons(HWND hwnd, Bar &b, HINSTANCE instance, UINT id) {
    const auto *t = gwe::res::find_menubar(instance, id);
    if (!t) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return false;
    }
    // Loaded before the buttons, whose submenu numbers are positions in this menu.
    if (t->menu_id)
        b.menu = LoadMenuW(instance, MAKEINTRESOURCEW(t->menu_id));
    for (const auto &rb : t->buttons) {
        std::u16string text;
        if (rb.text_id) {
            const char16_t *s = nullptr;
            // A buffer size of 0 makes LoadStringW return a pointer into the resource itself. That
            // text need not end in a null, so the returned length bounds the copy.
            const int n = LoadStringW(instance, rb.text_id, reinterpret_cast<LPWSTR>(&s), 0);
            if (s)
                text.assign(s, static_cast<std::size_t>(n));
        }
        // 0xFFFF stands for no submenu; without a menu, every button is a plain one.
        HMENU sub = rb.submenu != 0xFFFF && b.menu
                        ? GetSubMenu(b.menu, static_cast<int>(rb.submenu))
                        : nullptr;
        add_button(hwnd, rb.image, rb.command, rb.state, rb.style, sub, text);
    }
    return true;
}

LRESULT bar_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    auto b = bar_of(hwnd);
    if (!b)
        return commctrl::toolbar_window_proc(hwnd, msg, wparam, lparam);
    switch (msg) {
    case WM_PAINT: {
        // The tool bar paints first; the other way round it would cover the keyboard picture.
        const LRESULT r = commctrl::toolbar_window_proc(hwnd, msg, wparam, lparam);
        if (b->sip_button)
            paint_sip_button(hwnd);
        return r;
    }
    case WM_LBUTTONUP: {
        const POINT p{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
        const RECT sip = sip_rect();
        // While the bar has the capture, the pen went down on a tool button, and the release
        // belongs to the tool bar even over this rectangle.
        if (GetCapture() != hwnd && b->sip_button && PtInRect(&sip, p)) {
            SIPINFO si{sizeof si, 0, {}, {}, 0, nullptr};
            SipGetInfo(&si);
            SipShowIM((si.fdwFlags & SIPF_ON) ? SIPF_OFF : SIPF_ON);
            return 0;
        }
        return commctrl::toolbar_window_proc(hwnd, msg, wparam, lparam);
    }
    case WM_COMMAND:
        // A button of the bar (the bar is its own tool bar's parent): posted to the owner.
        if (reinterpret_cast<HWND>(lparam) == hwnd) {
            // Only the command ID goes on, with a zero lparam, so the owner sees it as a menu
            // command.
            if (IsWindow(b->owner))
                PostMessageW(b->owner, WM_COMMAND, LOWORD(wparam), 0);
            return 0;
        }
        return commctrl::toolbar_window_proc(hwnd, msg, wparam, lparam);
    case WM_NOTIFY: {
        auto *nm = reinterpret_cast<NMHDR *>(lparam);
        if (nm && nm->hwndFrom == hwnd && nm->code == TBN_DROPDOWN) {
            // The drop-down opens upwards from the button, for the bar's owner.
            const auto *tb = reinterpret_cast<NMTOOLBARW *>(lparam);
            auto *submenu = reinterpret_cast<HMENU>(tb->tbButton.dwData);
            RECT wr;
            GetWindowRect(hwnd, &wr);
            // The menu's bottom edge is put at the bar's top edge. Choices go to the owner, as
            // TrackPopupMenuEx gets its handle. A button without a live submenu acts as a plain
            // command button instead.
            if (submenu && IsMenu(submenu))
                TrackPopupMenuEx(submenu, TPM_LEFTALIGN | TPM_BOTTOMALIGN,
                                 wr.left + tb->rcButton.left, wr.top, b->owner, nullptr);
            else if (IsWindow(b->owner))
                PostMessageW(b->owner, WM_COMMAND, static_cast<WPARAM>(tb->iItem), 0);
            return TBDDRET_DEFAULT;
        }
        // Sent, not posted: the owner writes the tip text into the structure, which the tool tip
        // reads on return.
        if (nm && nm->code == TTN_GETDISPINFOW && nm->hwndFrom != hwnd && IsWindow(b->owner))
            return SendMessageW(b->owner, WM_NOTIFY, wparam, lparam);
        return commctrl::toolbar_window_proc(hwnd, msg, wparam, lparam);
    }
    case WM_NCDESTROY: {
        {
            // The entry goes first, so later messages take the plain tool bar path. The lock ends
            // before the observer and menu calls.
            std::lock_guard lk(g_menubar_lock);
            g_bars.erase(hwnd);
        }
        gwe::remove_message_observer(b->observer);
        if (b->menu)
            DestroyMenu(b->menu);
        return commctrl::toolbar_window_proc(hwnd, msg, wparam, lparam);
    }
    default:
        return commctrl::toolbar_window_proc(hwnd, msg, wparam, lparam);
    }
}

} // namespace

BOOL SHCreateMenuBar(SHMENUBARINFO *info) {
    if (!info || info->cbSize < sizeof(SHMENUBARINFO) ||
        (info->hwndParent && !IsWindow(info->hwndParent))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    InitCommonControls();
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSW wc{};
        wc.cbWndExtra = sizeof(LONG_PTR);
        wc.lpfnWndProc = bar_proc;
        wc.lpszClassName = u"menu_worker";
        RegisterClassW(&wc);
    });
    HWND owner = info->hwndParent;
    // Climbs past child windows, so a bar asked for by a control in a dialog belongs to the
    // dialog. A null parent leaves the bar without an owner.
    while (owner && (GetWindowLongW(owner, GWL_STYLE) & WS_CHILD))
        owner = GetParent(owner);
    // At the bottom whatever it was asked for, owned by the parent's top-level window.
    HWND hwnd = CreateWindowExW(WS_EX_TOPMOST | WS_EX_NOACTIVATE, u"menu_worker", u"",
                                WS_POPUP | CCS_NORESIZE | CCS_NOPARENTALIGN, 0, kMenubarTop,
                                kScreenWidth, kHeight, owner, nullptr, nullptr, nullptr);
    if (!hwnd)
        return FALSE;
    auto b = std::make_shared<Bar>();
    b->owner = owner;
    b->sip_button = !(info->dwFlags & SHCMBF_HIDESIPBUTTON);
    // Makes WM_COMMAND and WM_NOTIFY return to bar_proc instead of going straight to the owner.
    SendMessageW(hwnd, TB_SETPARENT, reinterpret_cast<WPARAM>(hwnd), 0);
    SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(menubar_bold_font()), 0);
    SendMessageW(hwnd, TB_SETBUTTONSIZE, 0, MAKELPARAM(kImageButton, kButtonHeight));
    SendMessageW(hwnd, TB_SETBITMAPSIZE, 0, MAKELPARAM(kImage, kImage));
    if (!(info->dwFlags & SHCMBF_EMPTYBAR)) {
        // nToolBarId names a menu resource with SHCMBF_HMENU and a menu-bar record without it.
        if (info->dwFlags & SHCMBF_HMENU) {
            b->menu = LoadMenuW(info->hInstRes, MAKEINTRESOURCEW(info->nToolBarId));
            add_menu_buttons(hwnd, b->menu);
        } else if (!add_record_buttons(hwnd, *b, info->hInstRes, info->nToolBarId)) {
            // The Bar is not in g_bars yet, so WM_NCDESTROY would not free the menu. The error is
            // set again after the clean-up calls, which may change it.
            if (b->menu)
                DestroyMenu(b->menu);
            DestroyWindow(hwnd);
            SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
            return FALSE;
        }
        if (info->nBmpId) {
            TBADDBITMAP ab{info->hInstRes, static_cast<UINT_PTR>(info->nBmpId)};
            SendMessageW(hwnd, TB_ADDBITMAP, static_cast<WPARAM>(info->cBmpImages),
                         reinterpret_cast<LPARAM>(&ab));
        }
    }
    // Shown while its owner is active.
    b->observer = gwe::add_message_observer([hwnd, owner](HWND h, UINT m, WPARAM w, LPARAM) {
        // Captures the handles only, not the Bar, which would otherwise be kept alive by its own
        // observer. SW_SHOWNA leaves the activation with the owner.
        if (h == owner && m == WM_ACTIVATE)
            ShowWindow(hwnd, LOWORD(w) != WA_INACTIVE ? SW_SHOWNA : SW_HIDE);
    });
    {
        // Entered once menu and observer are set, so WM_NCDESTROY finds both to release.
        std::lock_guard lk(g_menubar_lock);
        g_bars[hwnd] = b;
    }
    // If the owner is not active yet, the bar stays hidden until the observer sees its
    // WM_ACTIVATE.
    if (!(info->dwFlags & SHCMBF_HIDDEN) && (!owner || GetActiveWindow() == owner))
        ShowWindow(hwnd, SW_SHOWNA);
    info->hwndMB = hwnd;
    return TRUE;
}

// Gives an empty list for a window that is not a live menu bar. The input-panel button is not
// included, as the tool bar does not know it.
std::vector<shell::BarButton> shell::menu_bar_buttons(HWND bar) {
    std::vector<BarButton> out;
    if (!bar_of(bar))
        return out;
    RECT wr;
    GetWindowRect(bar, &wr);
    const auto n = static_cast<int>(SendMessageW(bar, TB_BUTTONCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
        TBBUTTON tb{};
        RECT r{};
        SendMessageW(bar, TB_GETBUTTON, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&tb));
        SendMessageW(bar, TB_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r));
        char16_t text[128] = {};
        // TBIF_BYINDEX makes the message take a position; otherwise i would be read as a command
        // ID.
        TBBUTTONINFOW bi{sizeof bi, TBIF_TEXT | TBIF_BYINDEX, 0, 0, 0, 0, 0, 0, text, 128};
        SendMessageW(bar, TB_GETBUTTONINFOW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&bi));
        // From client to screen coordinates: with the bar at (0,294), a top of 1 becomes 295.
        OffsetRect(&r, wr.left, wr.top);
        out.push_back(BarButton{tb.idCommand, text, r});
    }
    return out;
}
