// The menu bar at the bottom of the screen.

#include "shell/aygshell.h"

#include "ce/kernel.h"
#include "ce/library.h"
#include "gwe/gdi.h"
#include "gwe/menu.h"
#include "gwe/res.h"

#include <map>
#include <memory>
#include <mutex>

namespace {

constexpr int kTop = 294;
constexpr int kHeight = 26;
constexpr int kButtonHeight = 24;
constexpr int kImageButton = 25;
constexpr int kImage = 18;
constexpr int kSipButton = 25;
constexpr BYTE kEnabled = 0x04; // TBSTATE_ENABLED

struct Button {
    int image = I_IMAGENONE;
    int command = 0;
    BYTE state = kEnabled;
    std::u16string text;
    HMENU submenu = nullptr;
    RECT rect{};
};

struct Bar {
    HWND owner = nullptr;
    bool sip_button = true;
    std::vector<Button> buttons;
    HMENU menu = nullptr;     // the bar's menu (destroyed with the bar)
    HBITMAP images = nullptr; // cBmpImages images side by side
    int pressed = -1;
    int observer = 0;
};

std::mutex g_lock;
std::map<HWND, std::shared_ptr<Bar>> g_bars;

std::shared_ptr<Bar> bar_of(HWND hwnd) {
    std::lock_guard lk(g_lock);
    auto it = g_bars.find(hwnd);
    return it == g_bars.end() ? nullptr : it->second;
}

HFONT bold_font() {
    static HFONT f = [] {
        LOGFONTW lf{};
        lf.lfHeight = -11;
        lf.lfWeight = FW_BOLD;
        return CreateFontIndirectW(&lf);
    }();
    return f;
}

void layout(Bar &b) {
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bold_font());
    int x = 0;
    for (Button &btn : b.buttons) {
        int w = kImageButton;
        if (btn.image == I_IMAGENONE) {
            SIZE s{};
            GetTextExtentPoint32W(dc, btn.text.c_str(), static_cast<int>(btn.text.size()), &s);
            w = s.cx + 8;
        }
        btn.rect = RECT{x, 1, x + w, 1 + kButtonHeight};
        x += w;
    }
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
}

RECT sip_rect() {
    return RECT{kScreenWidth - kSipButton, 1, kScreenWidth, 1 + kButtonHeight};
}

void paint(HWND hwnd, const Bar &b) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    if (!dc)
        return;
    RECT c;
    GetClientRect(hwnd, &c);
    FillRect(dc, &c, GetSysColorBrush(COLOR_BTNFACE));
    HGDIOBJ pen = SelectObject(dc, GetStockObject(BLACK_PEN));
    MoveToEx(dc, 0, 0, nullptr);
    LineTo(dc, c.right, 0);
    SelectObject(dc, pen);
    HGDIOBJ old = SelectObject(dc, bold_font());
    SetBkMode(dc, TRANSPARENT);
    HDC mem = b.images ? CreateCompatibleDC(dc) : nullptr;
    HGDIOBJ old_bitmap = mem ? SelectObject(mem, b.images) : nullptr;
    for (std::size_t i = 0; i < b.buttons.size(); ++i) {
        const Button &btn = b.buttons[i];
        const bool down = static_cast<int>(i) == b.pressed;
        if (down)
            FillRect(dc, &btn.rect, GetSysColorBrush(COLOR_HIGHLIGHT));
        if (btn.image == I_IMAGENONE) {
            SetTextColor(dc, !(btn.state & kEnabled) ? GetSysColor(COLOR_GRAYTEXT)
                             : down                  ? RGB(255, 255, 255)
                                                     : RGB(0, 0, 0));
            RECT r = btn.rect;
            DrawTextW(dc, btn.text.c_str(), static_cast<int>(btn.text.size()), &r,
                      DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        } else if (mem) {
            TransparentImage(dc, btn.rect.left + (kImageButton - kImage) / 2,
                             btn.rect.top + (kButtonHeight - kImage) / 2, kImage, kImage, mem,
                             btn.image * kImage, 0, kImage, kImage, RGB(255, 0, 255));
        }
    }
    if (mem) {
        SelectObject(mem, old_bitmap);
        DeleteDC(mem);
    }
    if (b.sip_button) {
        // A small keyboard.
        const RECT s = sip_rect();
        RECT k{s.left + 4, s.top + 7, s.right - 4, s.bottom - 7};
        FrameRect(dc, &k, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        for (int x = k.left + 3; x < k.right - 2; x += 3)
            for (int y = k.top + 2; y < k.bottom - 2; y += 3)
                SetPixel(dc, x, y, RGB(0, 0, 0));
    }
    SelectObject(dc, old);
    EndPaint(hwnd, &ps);
}

int button_at(const Bar &b, POINT p) {
    for (std::size_t i = 0; i < b.buttons.size(); ++i)
        if (PtInRect(&b.buttons[i].rect, p))
            return static_cast<int>(i);
    return -1;
}

LRESULT bar_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    auto b = bar_of(hwnd);
    if (!b)
        return DefWindowProcW(hwnd, msg, wparam, lparam);
    const POINT p{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
    switch (msg) {
    case WM_PAINT:
        paint(hwnd, *b);
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_LBUTTONDOWN: {
        const int i = button_at(*b, p);
        if (i >= 0 && (b->buttons[static_cast<std::size_t>(i)].state & kEnabled)) {
            b->pressed = i;
            SetCapture(hwnd);
            InvalidateRect(hwnd, nullptr, FALSE);
        }
        return 0;
    }
    case WM_LBUTTONUP: {
        const RECT sip = sip_rect();
        if (b->pressed < 0) {
            if (b->sip_button && PtInRect(&sip, p)) {
                SIPINFO si{sizeof si, 0, {}, {}, 0, nullptr};
                SipGetInfo(&si);
                SipShowIM((si.fdwFlags & SIPF_ON) ? SIPF_OFF : SIPF_ON);
            }
            return 0;
        }
        const int i = b->pressed;
        ReleaseCapture();
        if (button_at(*b, p) != i) {
            b->pressed = -1;
            InvalidateRect(hwnd, nullptr, FALSE);
            return 0;
        }
        const Button btn = b->buttons[static_cast<std::size_t>(i)];
        if (btn.submenu) {
            // The drop-down opens upwards from the button, for the bar's owner.
            UpdateWindow(hwnd);
            TrackPopupMenuEx(btn.submenu, TPM_LEFTALIGN | TPM_BOTTOMALIGN, btn.rect.left, kTop,
                             b->owner, nullptr);
        } else if (IsWindow(b->owner)) {
            PostMessageW(b->owner, WM_COMMAND, static_cast<WPARAM>(btn.command), 0);
        }
        if (IsWindow(hwnd)) {
            b->pressed = -1;
            InvalidateRect(hwnd, nullptr, FALSE);
        }
        return 0;
    }
    case WM_NCDESTROY: {
        {
            std::lock_guard lk(g_lock);
            g_bars.erase(hwnd);
        }
        gwe::remove_message_observer(b->observer);
        if (b->menu)
            DestroyMenu(b->menu);
        if (b->images)
            DeleteObject(b->images);
        return DefWindowProcW(hwnd, msg, wparam, lparam);
    }
    default:
        return DefWindowProcW(hwnd, msg, wparam, lparam);
    }
}

} // namespace

BOOL SHCreateMenuBar(SHMENUBARINFO *info) {
    if (!info || info->cbSize < sizeof(SHMENUBARINFO) ||
        (info->hwndParent && !IsWindow(info->hwndParent))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = bar_proc;
        wc.lpszClassName = u"menu_worker";
        RegisterClassW(&wc);
    });
    auto b = std::make_shared<Bar>();
    HWND owner = info->hwndParent;
    while (owner && (GetWindowLongW(owner, GWL_STYLE) & WS_CHILD))
        owner = GetParent(owner);
    b->owner = owner;
    b->sip_button = !(info->dwFlags & SHCMBF_HIDESIPBUTTON);
    if (!(info->dwFlags & SHCMBF_EMPTYBAR)) {
        if (info->dwFlags & SHCMBF_HMENU) {
            b->menu = LoadMenuW(info->hInstRes, MAKEINTRESOURCEW(info->nToolBarId));
            for (int i = 0; b->menu && i < GetMenuItemCount(b->menu); ++i) {
                char16_t text[64] = {};
                MENUITEMINFOW mi{
                    sizeof mi, MIIM_TYPE | MIIM_ID, 0, 0, 0, nullptr, nullptr, nullptr, 0, text,
                    64};
                GetMenuItemInfoW(b->menu, static_cast<UINT>(i), TRUE, &mi);
                Button btn;
                btn.command = static_cast<int>(mi.wID);
                btn.submenu = GetSubMenu(b->menu, i);
                for (char16_t ch : std::u16string(text))
                    if (ch != u'&')
                        btn.text += ch;
                b->buttons.push_back(btn);
            }
        } else {
            const auto *t = gwe::res::find_menubar(info->hInstRes, info->nToolBarId);
            if (!t) {
                SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
                return FALSE;
            }
            if (t->menu_id)
                b->menu = LoadMenuW(info->hInstRes, MAKEINTRESOURCEW(t->menu_id));
            for (const auto &rb : t->buttons) {
                Button btn;
                btn.image = rb.image;
                btn.command = rb.command;
                btn.state = rb.state;
                if (rb.text_id) {
                    const char16_t *text = nullptr;
                    const int n =
                        LoadStringW(info->hInstRes, rb.text_id, reinterpret_cast<LPWSTR>(&text), 0);
                    if (text)
                        btn.text.assign(text, static_cast<std::size_t>(n));
                }
                if (rb.submenu != 0xFFFF && b->menu)
                    btn.submenu = GetSubMenu(b->menu, static_cast<int>(rb.submenu));
                b->buttons.push_back(btn);
            }
        }
        if (info->nBmpId)
            b->images = LoadBitmapW(info->hInstRes, MAKEINTRESOURCEW(info->nBmpId));
    }
    layout(*b);
    // At the bottom whatever it was asked for, owned by the parent's top-level window.
    HWND hwnd = CreateWindowExW(WS_EX_TOPMOST | WS_EX_NOACTIVATE, u"menu_worker", u"", WS_POPUP, 0,
                                kTop, kScreenWidth, kHeight, owner, nullptr, nullptr, nullptr);
    if (!hwnd) {
        if (b->menu)
            DestroyMenu(b->menu);
        return FALSE;
    }
    // Shown while its owner is active.
    b->observer = gwe::add_message_observer([hwnd, owner](HWND h, UINT m, WPARAM w, LPARAM) {
        if (h == owner && m == WM_ACTIVATE)
            ShowWindow(hwnd, LOWORD(w) != WA_INACTIVE ? SW_SHOWNA : SW_HIDE);
    });
    {
        std::lock_guard lk(g_lock);
        g_bars[hwnd] = b;
    }
    if (!(info->dwFlags & SHCMBF_HIDDEN) && (!owner || GetActiveWindow() == owner))
        ShowWindow(hwnd, SW_SHOWNA);
    info->hwndMB = hwnd;
    return TRUE;
}

std::vector<shell::BarButton> shell::menu_bar_buttons(HWND bar) {
    std::vector<BarButton> out;
    auto b = bar_of(bar);
    if (!b)
        return out;
    RECT wr;
    GetWindowRect(bar, &wr);
    for (const Button &btn : b->buttons) {
        RECT r = btn.rect;
        OffsetRect(&r, wr.left, wr.top);
        out.push_back(BarButton{btn.command, btn.text, r});
    }
    return out;
}
