// Tool tips: a top-most box with one line of text, shown where the tool that tracks it says.

#include "commctrl/commctrl.h"

#include "gwe/gdi.h"

#include <algorithm>
#include <string>
#include <vector>

namespace commctrl::detail {
// The definition at the end uses the qualified name, which needs this declaration inside the
// namespace first.
LRESULT tooltip_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
}

namespace {

constexpr int kPadX = 4;
constexpr int kPadY = 2;

// A tool is identified by hwnd and id together. text holds a copy only when the source is an
// ordinary string; for a callback or a string id it stays empty and tooltip_text_of finds the
// words.
struct Tool {
    HWND hwnd;
    UINT_PTR id;
    HINSTANCE hinst;
    LPWSTR source; // as given (a callback or a string id are resolved when shown)
    std::u16string text;
};

// State of one tip window. shown is the text fixed by the last TTM_TRACKACTIVATE, so painting
// never has to ask the tool's window again.
struct Tip {
    std::vector<Tool> tools;
    bool active = true;
    POINT track{};
    std::u16string shown;
};

// The state is made on first use and its pointer kept in the window's extra bytes at offset 0, so
// the window class must reserve room for a pointer there. WM_NCDESTROY frees it. The result is
// null only when hwnd is no window.
Tip *tip_of(HWND hwnd) {
    auto *t = reinterpret_cast<Tip *>(GetWindowLongPtrW(hwnd, 0));
    if (!t && IsWindow(hwnd)) {
        t = new Tip;
        SetWindowLongPtrW(hwnd, 0, reinterpret_cast<LONG_PTR>(t));
    }
    return t;
}

// Returns a pointer into the vector, good only until a tool is added or removed.
Tool *tooltip_find(Tip &t, const TOOLINFOW *ti) {
    if (!ti)
        return nullptr;
    for (Tool &tool : t.tools)
        if (tool.hwnd == ti->hwnd && tool.id == ti->uId)
            return &tool;
    return nullptr;
}

// A string id travels in the low 16 bits of the pointer, so 0x0065 is id 101. Null passes this
// test too, so callers rule it out first.
bool is_int_resource(LPCWSTR p) {
    return reinterpret_cast<std::uintptr_t>(p) < 0x10000;
}

void set_source(Tool &tool, const TOOLINFOW *ti) {
    tool.hinst = ti->hinst;
    tool.source = ti->lpszText;
    // Cleared first, so a tool that changes from a string to a callback or id keeps no old words.
    tool.text.clear();
    if (ti->lpszText && ti->lpszText != LPSTR_TEXTCALLBACKW && !is_int_resource(ti->lpszText))
        tool.text = ti->lpszText;
}

std::u16string string_resource(HINSTANCE hinst, LPCWSTR id) {
    const char16_t *text = nullptr;
    // With a buffer size of 0, LoadStringW stores a pointer to the resource itself instead of
    // copying. That text has no terminator, so the returned length must bound it.
    const int n = LoadStringW(hinst, static_cast<UINT>(reinterpret_cast<std::uintptr_t>(id)),
                              reinterpret_cast<LPWSTR>(&text), 0);
    return text && n > 0 ? std::u16string(text, static_cast<std::size_t>(n)) : std::u16string();
}

// The tool's text now: its own, a string resource, or what its window answers.
std::u16string tooltip_text_of(HWND tip, const Tool &tool) {
    if (tool.source != LPSTR_TEXTCALLBACKW)
        return tool.source && is_int_resource(tool.source)
                   ? string_resource(tool.hinst, tool.source)
                   : tool.text;
    // Zeroed so that a window that doesn't answer leaves lpszText null and szText empty, which
    // gives an empty text.
    NMTTDISPINFOW di{};
    di.hdr.hwndFrom = tip;
    di.hdr.idFrom = tool.id;
    di.hdr.code = TTN_GETDISPINFOW;
    SendMessageW(tool.hwnd, WM_NOTIFY, tool.id, reinterpret_cast<LPARAM>(&di));
    if (!di.lpszText)
        return std::u16string(di.szText, std::char_traits<char16_t>::length(di.szText));
    if (is_int_resource(di.lpszText))
        return string_resource(di.hinst, di.lpszText);
    return di.lpszText;
}

// The box is the text plus padding on both sides: text 60 wide in a font 16 high gives 68 x 20.
// The font must be the one tooltip_paint selects, or the text won't fit.
SIZE bubble(const std::u16string &text) {
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, GetStockObject(SYSTEM_FONT));
    SIZE s{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &s);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return SIZE{s.cx + 2 * kPadX, tm.tmHeight + 2 * kPadY};
}

void tooltip_paint(HWND hwnd, const Tip &t) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    if (!dc)
        return;
    RECT c;
    GetClientRect(hwnd, &c);
    // Covers the whole client area, since WM_ERASEBKGND reports the background as done.
    FillRect(dc, &c, GetSysColorBrush(COLOR_WINDOW));
    FrameRect(dc, &c, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    HGDIOBJ old = SelectObject(dc, GetStockObject(SYSTEM_FONT));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0, 0, 0));
    RECT r{c.left + kPadX, c.top, c.right - kPadX, c.bottom};
    // DT_NOPREFIX draws an ampersand as itself instead of underlining the next letter.
    DrawTextW(dc, t.shown.c_str(), static_cast<int>(t.shown.size()), &r,
              DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, old);
    EndPaint(hwnd, &ps);
}

} // namespace

LRESULT commctrl::detail::tooltip_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    Tip *t = tip_of(hwnd);
    if (!t)
        return DefWindowProcW(hwnd, msg, wparam, lparam);
    const auto *ti = reinterpret_cast<const TOOLINFOW *>(lparam);
    switch (msg) {
    case TTM_ADDTOOLW: {
        // A second tool with the same hwnd and id is refused and the first stays as it was.
        if (!ti || tooltip_find(*t, ti))
            return FALSE;
        Tool tool{ti->hwnd, ti->uId, nullptr, nullptr, {}};
        set_source(tool, ti);
        t->tools.push_back(std::move(tool));
        return TRUE;
    }
    case TTM_DELTOOLW:
        if (Tool *tool = tooltip_find(*t, ti))
            t->tools.erase(t->tools.begin() + (tool - t->tools.data()));
        return 0;
    case TTM_UPDATETIPTEXTW:
        if (Tool *tool = tooltip_find(*t, ti))
            set_source(*tool, ti);
        return 0;
    case TTM_GETTEXTW: {
        auto *out = reinterpret_cast<TOOLINFOW *>(lparam);
        if (Tool *tool = tooltip_find(*t, out); tool && out->lpszText) {
            const std::u16string s = tooltip_text_of(hwnd, *tool);
            s.copy(out->lpszText, s.size());
            out->lpszText[s.size()] = 0;
        }
        return 0;
    }
    case TTM_GETTOOLCOUNT:
        return static_cast<LRESULT>(t->tools.size());
    // Turning the tip on again shows nothing by itself; that takes another TTM_TRACKACTIVATE.
    case TTM_ACTIVATE:
        t->active = wparam != 0;
        if (!t->active)
            ShowWindow(hwnd, SW_HIDE);
        return 0;
    case TTM_TRACKPOSITION:
        // Only stored: a visible box moves at the next TTM_TRACKACTIVATE.
        t->track = POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
        return 0;
    case TTM_GETBUBBLESIZE: {
        const Tool *tool = tooltip_find(*t, ti);
        if (!tool)
            return 0;
        const SIZE s = bubble(tooltip_text_of(hwnd, *tool));
        return MAKELONG(s.cx, s.cy);
    }
    case TTM_TRACKACTIVATE: {
        const Tool *tool = tooltip_find(*t, ti);
        if (!wparam || !tool || !t->active) {
            ShowWindow(hwnd, SW_HIDE);
            return 0;
        }
        t->shown = tooltip_text_of(hwnd, *tool);
        if (t->shown.empty()) {
            ShowWindow(hwnd, SW_HIDE);
            return 0;
        }
        // At the tracking point, kept on the screen.
        const SIZE s = bubble(t->shown);
        // A box 68 wide tracked at x = 300 on a screen 320 wide lands at 252. The inner max keeps
        // the upper bound from going below 0, which std::clamp requires; a box wider than the
        // screen starts at 0.
        const int x = std::clamp<int>(t->track.x, 0, std::max<int>(0, kScreenWidth - s.cx));
        const int y = std::clamp<int>(t->track.y, 0, std::max<int>(0, kScreenHeight - s.cy));
        SetWindowPos(hwnd, HWND_TOPMOST, x, y, s.cx, s.cy, SWP_NOACTIVATE);
        // Needed when the new text gives a box of the same size and place, which would otherwise
        // keep the old words.
        InvalidateRect(hwnd, nullptr, FALSE);
        ShowWindow(hwnd, SW_SHOWNA);
        return 0;
    }
    case TTM_POP:
        ShowWindow(hwnd, SW_HIDE);
        return 0;
    case WM_PAINT:
        tooltip_paint(hwnd, *t);
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_NCDESTROY:
        delete t;
        // Zeroed so that a later lookup can't return the freed state.
        SetWindowLongPtrW(hwnd, 0, 0);
        return DefWindowProcW(hwnd, msg, wparam, lparam);
    default:
        return DefWindowProcW(hwnd, msg, wparam, lparam);
    }
}
