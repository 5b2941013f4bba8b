// BUTTON: push, default, check, three-state, radio, group box and bitmap buttons.

#include "controls.h"

#include "gwe/res.h"

#include <algorithm>

namespace gwe::detail {

namespace {

// Holds the state of a button window and turns mouse, keyboard and BM_ messages into checks,
// repaints and parent notifications. Mouse input goes through Press and the space bar through
// key_down. Both end in click, which updates the automatic kinds by sending BM_SETCHECK and then
// notifies the parent. The kind is read from the window style each time, so painting and input
// follow a BM_SETSTYLE at once. Handlers change the state and invalidate, and button_paint draws
// from that state.
struct Button {
    UINT check = BST_UNCHECKED;
    bool focus = false;
    bool key_down = false;
    Press press;
    HFONT font = nullptr;
    HANDLE image = nullptr;
    UINT image_type = IMAGE_BITMAP;
};

Button &button_state(HWND hwnd) {
    return control_state<Button>(hwnd);
}

DWORD kind_of(HWND hwnd) {
    return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)) & BS_TYPEMASK;
}

// Owner-draw counts as a push button here, so it is painted as one and cannot hold a check.
bool is_push(DWORD kind) {
    return kind == BS_PUSHBUTTON || kind == BS_DEFPUSHBUTTON || kind == BS_OWNERDRAW;
}
bool is_radio(DWORD kind) {
    return kind == BS_RADIOBUTTON || kind == BS_AUTORADIOBUTTON;
}

// What a click does to the button itself before the parent hears of it.
void click(HWND hwnd) {
    const DWORD kind = kind_of(hwnd);
    // The check changes by message rather than by writing b.check, so that the limits and the
    // repaint in BM_SETCHECK apply.
    Button &b = button_state(hwnd);
    if (kind == BS_AUTOCHECKBOX) {
        SendMessageW(hwnd, BM_SETCHECK, b.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED, 0);
    } else if (kind == BS_AUTO3STATE) {
        // Steps 0, 1, 2 and back to 0: unchecked, checked, indeterminate, unchecked.
        SendMessageW(hwnd, BM_SETCHECK, (b.check + 1) % 3, 0);
    } else if (kind == BS_AUTORADIOBUTTON) {
        // The other automatic radio buttons of its group go off.
        HWND parent = GetParent(hwnd);
        if (parent && (GetWindowLongW(hwnd, GWL_STYLE) & WS_CHILD)) {
            HWND first = hwnd;
            // Walks back to the sibling that starts the group, or to the first sibling when none
            // has WS_GROUP. With A (WS_GROUP), B, C and D (WS_GROUP), a click on C goes back to A,
            // clears A and B, and stops at D.
            while (!(GetWindowLongW(first, GWL_STYLE) & WS_GROUP)) {
                HWND prev = GetWindow(first, GW_HWNDPREV);
                if (!prev)
                    break;
                first = prev;
            }
            for (HWND c = first; c; c = GetWindow(c, GW_HWNDNEXT)) {
                // The first window may itself have WS_GROUP, so only a later one ends the group.
                if (c != first && (GetWindowLongW(c, GWL_STYLE) & WS_GROUP))
                    break;
                // Other controls in the group, and radio buttons that are not automatic, are
                // passed over.
                if (c != hwnd && kind_of(c) == BS_AUTORADIOBUTTON)
                    SendMessageW(c, BM_SETCHECK, BST_UNCHECKED, 0);
            }
        }
        SendMessageW(hwnd, BM_SETCHECK, BST_CHECKED, 0);
    }
    // Sent last, so that a handler asking for BM_GETCHECK gets the new value. The kinds that are
    // not automatic arrive here with their check unchanged, which leaves the change to the parent.
    notify_parent(hwnd, BN_CLICKED);
}

void button_paint(HWND hwnd) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    if (!dc)
        return;
    Button &b = button_state(hwnd);
    const DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
    const DWORD kind = style & BS_TYPEMASK;
    const bool enabled = !(style & WS_DISABLED);
    // A button looks pressed while the mouse holds it with the pointer inside, or while key_down
    // is set by the space bar or BM_SETSTATE.
    const bool pressed = b.press.inside || b.key_down;
    RECT c;
    GetClientRect(hwnd, &c);
    char16_t text[256];
    const int n = GetWindowTextW(hwnd, text, 256);
    HGDIOBJ old_font = SelectObject(dc, control_font(b.font));
    SetBkMode(dc, TRANSPARENT);
    const COLORREF ink = enabled ? RGB(0, 0, 0) : GetSysColor(COLOR_GRAYTEXT);
    if (is_push(kind) || (style & BS_PUSHLIKE)) {
        FillRect(dc, &c, control_background(hwnd, dc, WM_CTLCOLORBTN));
        // A push-like check or radio button stays down while it is checked; the indeterminate
        // state does not hold it down.
        const bool down = pressed || (!is_push(kind) && b.check == BST_CHECKED);
        HGDIOBJ old_pen = SelectObject(dc, GetStockObject(BLACK_PEN));
        HGDIOBJ old_brush = SelectObject(dc, GetStockObject(down ? BLACK_BRUSH : WHITE_BRUSH));
        RoundRect(dc, c.left, c.top, c.right, c.bottom, 6, 6);
        if (kind == BS_DEFPUSHBUTTON) {
            // The null brush keeps the second outline from painting over the face. Lying one pixel
            // further in, it makes the border of the default button thicker.
            SelectObject(dc, GetStockObject(NULL_BRUSH));
            RoundRect(dc, c.left + 1, c.top + 1, c.right - 1, c.bottom - 1, 4, 4);
        }
        SelectObject(dc, old_brush);
        SelectObject(dc, old_pen);
        if (b.image && (style & (BS_BITMAP | BS_ICON))) {
            // The style bits only decide whether an image is shown; the type given with
            // BM_SETIMAGE decides how the handle is drawn.
            if (b.image_type == IMAGE_ICON)
                draw_icon_centred(dc, static_cast<HICON>(b.image), c);
            else
                draw_bitmap_centred(dc, static_cast<HBITMAP>(b.image), c);
            if (down) {
                RECT inner{c.left + 2, c.top + 2, c.right - 2, c.bottom - 2};
                InvertRect(dc, &inner);
            }
        } else {
            SetTextColor(dc, down ? RGB(255, 255, 255) : ink);
            RECT t{c.left + 2, c.top, c.right - 2, c.bottom};
            DrawTextW(dc, text, n, &t,
                      (style & BS_MULTILINE) ? DT_CENTER | DT_WORDBREAK
                                             : DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        }
    } else if (kind == BS_GROUPBOX) {
        FillRect(dc, &c, control_background(hwnd, dc, WM_CTLCOLORSTATIC));
        TEXTMETRICW tm{};
        GetTextMetricsW(dc, &tm);
        // The frame starts half a text line down, so that its top edge runs behind the middle of
        // the caption. With a text height of 12 it starts at 6.
        RECT frame{c.left, c.top + tm.tmHeight / 2, c.right, c.bottom};
        FrameRect(dc, &frame, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        if (n > 0) {
            SIZE s{};
            GetTextExtentPoint32W(dc, text, n, &s);
            // This strip wipes the frame behind the caption, with 2 pixels to spare on each side.
            // For a caption 40 wide in a box at 0, the strip runs from 6 to 50 and the text from 8
            // to 48. The right limit keeps it off the corner of a narrow box.
            RECT t{c.left + 6, c.top, std::min<LONG>(c.left + 10 + s.cx, c.right - 2),
                   c.top + tm.tmHeight};
            FillRect(dc, &t, control_background(hwnd, dc, WM_CTLCOLORSTATIC));
            t.left += 2;
            SetTextColor(dc, ink);
            DrawTextW(dc, text, n, &t, DT_LEFT | DT_SINGLELINE);
        }
    } else {
        FillRect(dc, &c, control_background(hwnd, dc, WM_CTLCOLORSTATIC));
        constexpr int kBox = 11;
        const bool left_text = (style & BS_LEFTTEXT) != 0;
        const int bx = left_text ? c.right - kBox : c.left;
        // Centres the mark vertically: in a window 20 high, (20 - 11) / 2 puts it at 4.
        const int by = c.top + (c.bottom - c.top - kBox) / 2;
        HGDIOBJ old_pen = SelectObject(dc, GetStockObject(BLACK_PEN));
        HGDIOBJ old_brush = SelectObject(dc, GetStockObject(pressed ? LTGRAY_BRUSH : WHITE_BRUSH));
        if (is_radio(kind)) {
            Ellipse(dc, bx, by, bx + kBox, by + kBox);
            if (b.check == BST_CHECKED) {
                SelectObject(dc, GetStockObject(BLACK_BRUSH));
                // The inset of 3 on each side leaves a dot 5 wide in the 11-pixel circle.
                Ellipse(dc, bx + 3, by + 3, bx + kBox - 3, by + kBox - 3);
            }
        } else {
            Rectangle(dc, bx, by, bx + kBox, by + kBox);
            if (b.check == BST_CHECKED) {
                // A tick two pixels thick.
                for (int d = 0; d < 2; ++d) {
                    MoveToEx(dc, bx + 2, by + 5 + d, nullptr);
                    LineTo(dc, bx + 4, by + 7 + d);
                    LineTo(dc, bx + 9, by + 2 + d);
                }
            } else if (b.check == BST_INDETERMINATE) {
                RECT in{bx + 2, by + 2, bx + kBox - 2, by + kBox - 2};
                FillRect(dc, &in, GetSysColorBrush(COLOR_GRAYTEXT));
            }
        }
        // The old objects go back before the DC is released, and the old font follows at the end
        // for the same reason.
        SelectObject(dc, old_brush);
        SelectObject(dc, old_pen);
        SetTextColor(dc, ink);
        // The label gets what the mark leaves, less a gap of 4. With the mark at the left of a
        // window starting at 0, the text begins at 15.
        RECT t = c;
        if (left_text)
            t.right = bx - 4;
        else
            t.left = bx + kBox + 4;
        DrawTextW(dc, text, n, &t,
                  (style & BS_MULTILINE) ? DT_LEFT | DT_WORDBREAK
                                         : DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    }
    SelectObject(dc, old_font);
    EndPaint(hwnd, &ps);
}

// The default push button must be tested before is_push, which accepts it too.
LRESULT dlg_code(DWORD kind) {
    if (kind == BS_DEFPUSHBUTTON)
        return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
    if (is_push(kind))
        return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
    if (is_radio(kind))
        return DLGC_BUTTON | DLGC_RADIOBUTTON;
    if (kind == BS_GROUPBOX)
        return DLGC_STATIC;
    return DLGC_BUTTON;
}

} // namespace

LRESULT button_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
    case WM_CAPTURECHANGED: {
        const DWORD kind = kind_of(hwnd);
        if (kind == BS_GROUPBOX)
            return 0;
        // Only a press takes the focus, and only for a button with WS_TABSTOP; moves, releases and
        // lost capture pass straight to Press.
        if (msg != WM_MOUSEMOVE && msg != WM_LBUTTONUP && msg != WM_CAPTURECHANGED &&
            (GetWindowLongW(hwnd, GWL_STYLE) & WS_TABSTOP))
            SetFocus(hwnd);
        const Press::Result r = button_state(hwnd).press.on(hwnd, msg, lparam);
        if (r != Press::Result::None)
            InvalidateRect(hwnd, nullptr, FALSE);
        if (r == Press::Result::Clicked) {
            // Paints the released look now, since the parent's handler runs inside click and may
            // take long.
            UpdateWindow(hwnd);
            click(hwnd);
        }
        return 0;
    }
    case WM_KEYDOWN:
        if (wparam == VK_SPACE && kind_of(hwnd) != BS_GROUPBOX) {
            button_state(hwnd).key_down = true;
            InvalidateRect(hwnd, nullptr, FALSE);
            return 0;
        }
        return DefWindowProcW(hwnd, msg, wparam, lparam);
    case WM_KEYUP:
        // A release counts only when key_down is still set, so a space pressed in another window,
        // or before the focus was lost, does not click.
        if (wparam == VK_SPACE && button_state(hwnd).key_down) {
            // Cleared before click, so that the parent's handler already finds the button
            // released.
            button_state(hwnd).key_down = false;
            InvalidateRect(hwnd, nullptr, FALSE);
            click(hwnd);
            return 0;
        }
        return DefWindowProcW(hwnd, msg, wparam, lparam);
    case WM_GETDLGCODE:
        return dlg_code(kind_of(hwnd));
    case BM_CLICK:
        click(hwnd);
        return 0;
    case BM_GETCHECK:
        return button_state(hwnd).check;
    case BM_SETCHECK: {
        Button &b = button_state(hwnd);
        const DWORD kind = kind_of(hwnd);
        UINT v = static_cast<UINT>(wparam);
        // Only the two three-state kinds can be indeterminate. A value of 2 is stored as 1 in a
        // plain check box, while 3 is ignored for all kinds.
        if (v == BST_INDETERMINATE && kind != BS_3STATE && kind != BS_AUTO3STATE)
            v = BST_CHECKED;
        if (v > BST_INDETERMINATE || is_push(kind))
            return 0;
        // Setting the value it already has causes no repaint.
        if (b.check != v) {
            b.check = v;
            InvalidateRect(hwnd, nullptr, FALSE);
        }
        return 0;
    }
    case BM_GETSTATE: {
        Button &b = button_state(hwnd);
        // The check takes the low bits and the flags are added above it: checked, pushed and
        // focused gives 1 + 4 + 8 = 13.
        return b.check | (b.press.inside || b.key_down ? BST_PUSHED : 0) |
               (b.focus ? BST_FOCUS : 0);
    }
    case BM_SETSTATE:
        button_state(hwnd).key_down = wparam != 0;
        InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
    case BM_SETSTYLE: {
        const LONG style = GetWindowLongW(hwnd, GWL_STYLE);
        // Replaces the type bits alone, so flags such as WS_TABSTOP, WS_GROUP and BS_PUSHLIKE
        // survive. The stored check is not touched either.
        SetWindowLongW(hwnd, GWL_STYLE,
                       static_cast<LONG>((static_cast<DWORD>(style) & ~BS_TYPEMASK) |
                                         (static_cast<DWORD>(wparam) & BS_TYPEMASK)));
        if (lparam)
            InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
    }
    case BM_GETIMAGE:
        return reinterpret_cast<LRESULT>(button_state(hwnd).image);
    case BM_SETIMAGE: {
        Button &b = button_state(hwnd);
        // The previous handle is returned and not freed, so it is for the sender to dispose of.
        HANDLE old = b.image;
        b.image = reinterpret_cast<HANDLE>(lparam);
        b.image_type = static_cast<UINT>(wparam);
        InvalidateRect(hwnd, nullptr, FALSE);
        return reinterpret_cast<LRESULT>(old);
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        button_state(hwnd).focus = msg == WM_SETFOCUS;
        // Losing the focus gives up a press of the space bar, as its release will go to another
        // window.
        if (msg == WM_KILLFOCUS)
            button_state(hwnd).key_down = false;
        InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
    default:
        return control_default<Button>(hwnd, msg, wparam, lparam, button_paint);
    }
}

} // namespace gwe::detail
