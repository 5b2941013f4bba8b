// COMBOBOX: a drop-down list (CBS_DROPDOWNLIST) or a drop-down with an edit (CBS_DROPDOWN), with
// a 13-px arrow cell at its right. Its list is a top-level pop-up in the topmost band, made when
// it drops and destroyed when it closes; the combo runs the nested loop meanwhile. Before the
// list shows, the combo sends itself WM_CTLCOLORLISTBOX with lParam = the list, so that a
// handler may move it; the combo's own procedure forwards that to its parent.
//
// Notifications, user actions only: opening sends CBN_DROPDOWN; a row picked sends CBN_SELENDOK,
// CBN_CLOSEUP and, when the selection changed, CBN_SELCHANGE; a tap outside (consumed) or Escape
// sends CBN_SELENDCANCEL and CBN_CLOSEUP. Up and Down on the closed combo move the selection
// with CBN_SELCHANGE. Typing in the edit sends CBN_EDITCHANGE.

#include "listmodel.h"

#include "gwe/res.h"
#include "wm.h"

#include <algorithm>
#include <mutex>

namespace gwe::detail {

namespace {

// Runs a combo box around one ListModel, which holds the rows and the selection and is shared by
// pointer with the pop-up list. Item messages change the model through item_message, whose result
// says whether the edit, the selection or the list must follow. A click on the box, or a posted
// kDropNow, leads to drop, which creates the list and stays in a modal loop until a row is picked,
// the user cancels, or dropped is cleared. Notifications run foreign handlers that may destroy the
// window, so drop checks the handles again after such calls.
constexpr int kComboboxArrow = 13;
constexpr int kEditId = 1001;
constexpr int kMaxRows = 8;
// Posted by CB_SHOWDROPDOWN to the combo itself to open the list later.
constexpr UINT kDropNow = WM_USER + 0x3F2;
const char16_t *const kListClass = u"ComboLBox";

// State of one combo. Dropped and list are separate: dropped is already true with no list while an
// opening is still posted, and clearing it while the list is up asks the modal loop to end.
struct Combo {
    HFONT font = nullptr;
    ListModel model;
    HWND edit = nullptr;
    HWND list = nullptr;
    bool dropped = false;
    bool drop_posted = false;
    // True while the combo itself writes to the edit, so that the resulting EN_CHANGE is not
    // reported as typing.
    bool setting_edit = false;
    int dropped_width = 0;
    // Zero means not yet measured; combobox_item_height fills it in on demand.
    int item_height = 0;
    int limit = 0;
    Press press;
};

Combo &combobox_state(HWND hwnd) {
    return control_state<Combo>(hwnd);
}

DWORD combobox_style_of(HWND hwnd) {
    return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
}

// CBS_SIMPLE gets an edit as well, and otherwise behaves here like CBS_DROPDOWN.
bool has_edit(HWND hwnd) {
    return (combobox_style_of(hwnd) & 0x3) == CBS_DROPDOWN ||
           (combobox_style_of(hwnd) & 0x3) == CBS_SIMPLE;
}

int combobox_item_height(HWND hwnd) {
    Combo &c = combobox_state(hwnd);
    // Measured from the font once and kept until WM_SETFONT resets it. A font 11 high gives rows
    // of 13.
    if (c.item_height <= 0)
        c.item_height = font_height(c.font) + 2;
    return c.item_height;
}

RECT arrow_rect(HWND hwnd) {
    RECT c;
    GetClientRect(hwnd, &c);
    // This and field_rect split the client area without overlap: a box 100 wide has its field from
    // 0 to 87 and its arrow from 87 to 100. In a box narrower than 13 the arrow takes everything
    // and the field is empty.
    c.left = std::max(c.left, c.right - kComboboxArrow);
    return c;
}

RECT field_rect(HWND hwnd) {
    RECT c;
    GetClientRect(hwnd, &c);
    c.right = std::max(c.left, c.right - kComboboxArrow);
    return c;
}

void combobox_notify(HWND hwnd, WORD code) {
    notify_parent(hwnd, code);
}

// The edit shows the selected row's text (set by the combo, so no CBN_EDITCHANGE).
void sync_edit(HWND hwnd) {
    Combo &c = combobox_state(hwnd);
    if (c.edit) {
        const std::u16string text = c.model.sel >= 0
                                        ? c.model.items[static_cast<std::size_t>(c.model.sel)].text
                                        : std::u16string();
        // SetWindowTextW makes the edit send EN_CHANGE before it returns, so the flag has to
        // enclose the call.
        c.setting_edit = true;
        SetWindowTextW(c.edit, text.c_str());
        c.setting_edit = false;
    }
    InvalidateRect(hwnd, nullptr, FALSE);
}

// Sends no notification and does not check the range. The index must be negative for no selection
// or an existing row, because sync_edit uses it to look up the text.
void set_sel(HWND hwnd, int index) {
    Combo &c = combobox_state(hwnd);
    c.model.sel = index;
    sync_edit(hwnd);
    if (c.list)
        InvalidateRect(c.list, nullptr, FALSE);
}

void register_list_class() {
    static std::once_flag once;
    // The class serves all combos of the process, so it is registered only the first time a list
    // opens.
    std::call_once(once, [] {
        WNDCLASSW wc{};
        wc.cbWndExtra = sizeof(LONG_PTR);
        wc.lpfnWndProc = listbox_proc;
        wc.lpszClassName = kListClass;
        RegisterClassW(&wc);
    });
}

// The list's place below the combo (above it when there is no room), as wide as the combo or
// the dropped width.
RECT list_place(HWND hwnd) {
    RECT wr;
    GetWindowRect(hwnd, &wr);
    const Combo &c = combobox_state(hwnd);
    // An empty list still gets the height of one row, and a long one stops at eight. With 20 rows
    // of 13 pixels the height is 8 * 13 + 2 = 106, the 2 being for the border.
    const int rows = std::clamp(static_cast<int>(c.model.items.size()), 1, kMaxRows);
    const int h = rows * combobox_item_height(hwnd) + 2;
    const int w = std::max<int>(wr.right - wr.left, c.dropped_width);
    int top = wr.bottom;
    // Goes above only if the whole list fits there. A combo whose top is at 90 keeps a list 106
    // high below it, even when that runs past the screen.
    if (top + h > kScreenHeight && wr.top - h >= 0)
        top = wr.top - h;
    return RECT{wr.left, top, wr.left + w, top + h};
}

void close_list(HWND hwnd) {
    Combo &c = combobox_state(hwnd);
    c.dropped = false;
    if (c.list) {
        HWND list = c.list;
        // Forgotten before it is destroyed, so that messages handled during DestroyWindow find no
        // list and cannot close it twice.
        c.list = nullptr;
        DestroyWindow(list);
    }
    InvalidateRect(hwnd, nullptr, FALSE);
}

// Shows the list and runs the nested loop until it closes.
void drop(HWND hwnd) {
    Combo &c = combobox_state(hwnd);
    if (c.list)
        return;
    // Sent before anything is measured, since a handler may fill the rows now. It may also destroy
    // the combo, hence the test that follows.
    combobox_notify(hwnd, CBN_DROPDOWN);
    if (!IsWindow(hwnd))
        return;
    register_list_class();
    const RECT at = list_place(hwnd);
    const bool scroll = static_cast<int>(combobox_state(hwnd).model.items.size()) > kMaxRows;
    // The list gets the address of the combo's model, not a copy of the rows. The link is a local
    // that stays alive through the modal loop below.
    ComboListLink link{&combobox_state(hwnd).model, hwnd, combobox_state(hwnd).font};
    HWND list =
        CreateWindowExW(WS_EX_TOPMOST | WS_EX_NOACTIVATE, kListClass, u"",
                        WS_POPUP | WS_BORDER | (scroll ? WS_VSCROLL : 0), at.left, at.top,
                        at.right - at.left, at.bottom - at.top, nullptr, nullptr, nullptr, &link);
    if (!list)
        return;
    combobox_state(hwnd).list = list;
    combobox_state(hwnd).dropped = true;
    SendMessageW(list, LB_SETITEMHEIGHT, 0, combobox_item_height(hwnd));
    // Starts the view at the selected row, or at row 0 when nothing is selected.
    SendMessageW(list, LB_SETTOPINDEX,
                 static_cast<WPARAM>(std::max(0, combobox_state(hwnd).model.sel)), 0);
    {
        HDC dc = GetDC(list);
        SendMessageW(hwnd, WM_CTLCOLORLISTBOX, reinterpret_cast<WPARAM>(dc),
                     reinterpret_cast<LPARAM>(list));
        ReleaseDC(list, dc);
    }
    // The colour message reached a handler of the parent, which may have destroyed either window.
    if (!IsWindow(hwnd) || !IsWindow(list))
        return;
    // Shown without activation, so the focus stays where it was; keys are therefore caught in the
    // loop below instead of in the list.
    ShowWindow(list, SW_SHOWNA);
    UpdateWindow(list);
    InvalidateRect(hwnd, nullptr, FALSE);
    // Kept for two uses: a cancel restores it, and a pick is compared with it to decide on
    // CBN_SELCHANGE.
    const int before = combobox_state(hwnd).model.sel;
    bool cancelled = false;
    // -2 stands for no answer yet. It cannot be -1, because Return with no row selected stores -1,
    // which has to end the loop and then counts as a cancel.
    int picked = -2;
    gwe::run_modal(
        [&] {
            // Besides a pick or a cancel, the loop ends when either window is gone or when
            // CB_SHOWDROPDOWN has cleared dropped.
            return !IsWindow(hwnd) || !IsWindow(list) || !combobox_state(hwnd).dropped ||
                   picked != -2 || cancelled;
        },
        [&](MSG &m) {
            if (m.message >= WM_MOUSEFIRST && m.message <= WM_MOUSELAST) {
                // The list gets its own mouse messages, and also those it has captured while the
                // pointer is outside. Other mouse messages are consumed, so nothing behind the
                // list reacts.
                if (m.hwnd == list || GetCapture() == list)
                    return false;
                if (m.message == WM_LBUTTONDOWN || m.message == WM_LBUTTONDBLCLK) {
                    // A tap outside closes the list and goes nowhere else.
                    cancelled = true;
                    swallow_rest_of_press();
                }
                return true;
            }
            if (m.message == kComboListPick && m.hwnd == hwnd) {
                picked = static_cast<int>(m.wParam);
                return true;
            }
            if (m.message == WM_KEYDOWN) {
                ListModel &model = combobox_state(hwnd).model;
                const int n = static_cast<int>(model.items.size());
                switch (m.wParam) {
                case VK_UP:
                case VK_DOWN:
                    if (n > 0) {
                        // Stops at both ends. With nothing selected (-1), Up and Down both go to
                        // row 0.
                        const int to = m.wParam == VK_UP ? std::max(0, model.sel - 1)
                                                         : std::min(n - 1, model.sel + 1);
                        SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(to), 0);
                    }
                    return true;
                case VK_RETURN:
                    // Return takes the row that the arrow keys have reached in the model.
                    picked = model.sel;
                    return true;
                case VK_ESCAPE:
                    cancelled = true;
                    return true;
                default:
                    return false;
                }
            }
            return false;
        });
    // WM_DESTROY has already closed the list in this case, and the state must not be touched any
    // more.
    if (!IsWindow(hwnd))
        return;
    close_list(hwnd);
    // The rows may have changed while the loop ran, so the picked index is checked against the
    // present count.
    if (picked >= 0 && picked < static_cast<int>(combobox_state(hwnd).model.items.size())) {
        // Selected before the notifications, so that handlers asking for the selection see the new
        // row.
        set_sel(hwnd, picked);
        combobox_notify(hwnd, CBN_SELENDOK);
        combobox_notify(hwnd, CBN_CLOSEUP);
        // Compared with the selection from before the list opened: from row 2, moving to 4 and
        // pressing Return sends it, while going back to 2 first does not.
        if (IsWindow(hwnd) && combobox_state(hwnd).model.sel != before)
            combobox_notify(hwnd, CBN_SELCHANGE);
    } else {
        // Keys may have moved the list's selection: a cancel puts it back.
        set_sel(hwnd, before);
        combobox_notify(hwnd, CBN_SELENDCANCEL);
        combobox_notify(hwnd, CBN_CLOSEUP);
    }
}

void combobox_paint(HWND hwnd) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    if (!dc)
        return;
    Combo &c = combobox_state(hwnd);
    RECT all;
    GetClientRect(hwnd, &all);
    const bool enabled = IsWindowEnabled(hwnd) != FALSE;
    HBRUSH bg = control_background(hwnd, dc, enabled ? WM_CTLCOLOREDIT : WM_CTLCOLORSTATIC);
    const RECT field = field_rect(hwnd);
    FillRect(dc, &field, bg);
    HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    // With an edit, the child window shows the text; otherwise the selected row is drawn here.
    if (!c.edit) {
        HGDIOBJ old = SelectObject(dc, control_font(c.font));
        SetBkMode(dc, TRANSPARENT);
        RECT t = field;
        InflateRect(&t, -2, -1);
        // The highlight marks the focus only while closed, as the open list shows the selection
        // itself.
        if (GetFocus() == hwnd && !c.dropped) {
            fill_solid(dc, t, kHighlight);
            SetTextColor(dc, RGB(255, 255, 255));
        } else {
            // An enabled box keeps the text colour already in the DC, which a handler of the
            // colour message may have set.
            SetTextColor(dc, enabled ? GetTextColor(dc) : kGreyText);
        }
        if (c.model.sel >= 0) {
            const std::u16string &s = c.model.items[static_cast<std::size_t>(c.model.sel)].text;
            RECT tt = t;
            tt.left += 1;
            // DT_NOPREFIX shows an ampersand in a row as it is, and text that is too long ends in
            // an ellipsis.
            DrawTextW(dc, s.c_str(), static_cast<int>(s.size()), &tt,
                      DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
        }
        SelectObject(dc, old);
    }
    const RECT arrow = arrow_rect(hwnd);
    if (c.dropped || (c.press.tracking && c.press.inside))
        fill_solid(dc, arrow, RGB(0, 0, 0));
    else
        fill_solid(dc, arrow, kFace);
    HBRUSH mark = static_cast<HBRUSH>(GetStockObject(
        c.dropped || (c.press.tracking && c.press.inside) ? WHITE_BRUSH : BLACK_BRUSH));
    const int cx = (arrow.left + arrow.right) / 2;
    const int cy = (arrow.top + arrow.bottom) / 2 - 1;
    // Four rows of 7, 5, 3 and 1 pixels form a triangle pointing down.
    for (int k = 0; k < 4; ++k) {
        RECT a{cx - 3 + k, cy + k, cx + 4 - k, cy + k + 1};
        FillRect(dc, &a, mark);
    }
    // The frame and the separator come after the fills, which would otherwise cover them.
    FrameRect(dc, &all, black);
    RECT line{arrow.left, all.top, arrow.left + 1, all.bottom};
    FillRect(dc, &line, black);
    EndPaint(hwnd, &ps);
}

} // namespace

LRESULT combobox_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
    case WM_CREATE:
        // A combo box's scroll style is its list's, which takes a bar when its rows do not fit;
        // the closed box has none.
        if (const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
            style & (WS_VSCROLL | WS_HSCROLL))
            SetWindowLongPtrW(hwnd, GWL_STYLE, style & ~LONG_PTR{WS_VSCROLL | WS_HSCROLL});
        // The edit sits one pixel inside the field so that the frame stays visible: a box of 100
        // by 20 gets an edit at 1,1 that is 86 wide and 18 high. WM_SIZE repeats the same sums.
        if (has_edit(hwnd)) {
            const RECT f = field_rect(hwnd);
            combobox_state(hwnd).edit = CreateWindowExW(
                0, res::kEdit, u"", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, f.left + 1, f.top + 1,
                std::max<LONG>(0, f.right - f.left - 1), std::max<LONG>(0, f.bottom - f.top - 2),
                hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kEditId)), nullptr, nullptr);
        }
        return 0;
    case WM_SIZE:
        if (HWND e = combobox_state(hwnd).edit) {
            const RECT f = field_rect(hwnd);
            MoveWindow(e, f.left + 1, f.top + 1, std::max<LONG>(0, f.right - f.left - 1),
                       std::max<LONG>(0, f.bottom - f.top - 2), TRUE);
        }
        return 0;
    case WM_SETFONT:
        combobox_state(hwnd).font = reinterpret_cast<HFONT>(wparam);
        // Drops the cached row height, including one set by CB_SETITEMHEIGHT, so that it is
        // measured again from the new font.
        combobox_state(hwnd).item_height = 0;
        if (HWND e = combobox_state(hwnd).edit)
            SendMessageW(e, WM_SETFONT, wparam, lparam);
        if (lparam)
            InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
    case WM_GETDLGCODE:
        // Asks the dialog to leave the arrow keys and characters to the combo, which needs Up and
        // Down to change its selection.
        return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SETTEXT:
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH:
        if (HWND e = combobox_state(hwnd).edit) {
            // Text set by a program is not typing, so the edit's EN_CHANGE must not reach the
            // parent.
            if (msg == WM_SETTEXT)
                combobox_state(hwnd).setting_edit = true;
            const LRESULT r = SendMessageW(e, msg, wparam, lparam);
            combobox_state(hwnd).setting_edit = false;
            return r;
        }
        // Without an edit the text is that of the selected row, so setting it is accepted and has
        // no effect.
        if (msg == WM_SETTEXT)
            return TRUE;
        {
            const ListModel &m = combobox_state(hwnd).model;
            const std::u16string s =
                m.sel >= 0 ? m.items[static_cast<std::size_t>(m.sel)].text : std::u16string();
            if (msg == WM_GETTEXTLENGTH)
                return static_cast<LRESULT>(s.size());
            // A size of 0 has to be caught here, because wparam - 1 would wrap round to a huge
            // count.
            if (!lparam || wparam == 0)
                return 0;
            // Keeps one place for the terminator: "Hello" with a size of 4 copies "Hel" and
            // returns 3.
            const std::size_t n = std::min<std::size_t>(s.size(), wparam - 1);
            auto *out = reinterpret_cast<char16_t *>(lparam);
            std::copy_n(s.begin(), n, out);
            out[n] = u'\0';
            return static_cast<LRESULT>(n);
        }
    case WM_SETFOCUS:
        if (HWND e = combobox_state(hwnd).edit) {
            // The edit takes over the focus with all its text selected, so that typing replaces
            // it.
            SetFocus(e);
            SendMessageW(e, EM_SETSEL, 0, -1);
        }
        InvalidateRect(hwnd, nullptr, FALSE);
        combobox_notify(hwnd, CBN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        InvalidateRect(hwnd, nullptr, FALSE);
        combobox_notify(hwnd, CBN_KILLFOCUS);
        return 0;
    case WM_COMMAND:
        if (LOWORD(wparam) == kEditId && HIWORD(wparam) == EN_CHANGE &&
            !combobox_state(hwnd).setting_edit) {
            combobox_notify(hwnd, CBN_EDITUPDATE);
            combobox_notify(hwnd, CBN_EDITCHANGE);
        }
        return 0;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORLISTBOX: {
        HWND parent = GetParent(hwnd);
        return parent ? SendMessageW(parent, msg, wparam, lparam) : 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        // Only a drop-down list takes the focus itself; with an edit, a press on the arrow leaves
        // the focus alone.
        if (!has_edit(hwnd) && (combobox_style_of(hwnd) & WS_TABSTOP))
            SetFocus(hwnd);
        [[fallthrough]];
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
    case WM_CAPTURECHANGED: {
        const auto r = combobox_state(hwnd).press.on(hwnd, msg, lparam);
        if (r == Press::Result::Changed)
            InvalidateRect(hwnd, nullptr, FALSE);
        if (r == Press::Result::Clicked || r == Press::Result::Cancelled)
            InvalidateRect(hwnd, nullptr, FALSE);
        if (r == Press::Result::Clicked) {
            const POINT p{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
            const RECT arrow = arrow_rect(hwnd);
            // Opens on the completed click, not on the press. A drop-down list opens from anywhere
            // on the box, one with an edit only from its arrow.
            if (!has_edit(hwnd) || PtInRect(&arrow, p))
                drop(hwnd);
        }
        return 0;
    }
    case WM_KEYDOWN: {
        ListModel &m = combobox_state(hwnd).model;
        const int n = static_cast<int>(m.items.size());
        if (n == 0 || (wparam != VK_UP && wparam != VK_DOWN))
            return 0;
        const int to = wparam == VK_UP ? std::max(0, m.sel - 1) : std::min(n - 1, m.sel + 1);
        // No notification at either end: with 3 rows and row 2 selected, Down gives 2 again and
        // nothing is sent.
        if (to != m.sel) {
            set_sel(hwnd, to);
            combobox_notify(hwnd, CBN_SELCHANGE);
        }
        return 0;
    }
    case kComboListNotice:
        return 0;
    case kDropNow:
        // Cleared first, so that a request made while the list is open can post again.
        combobox_state(hwnd).drop_posted = false;
        // The request may have been withdrawn since it was posted, or a click may have opened the
        // list already.
        if (combobox_state(hwnd).dropped && !combobox_state(hwnd).list)
            drop(hwnd);
        return 0;

    case CB_SHOWDROPDOWN: {
        Combo &c = combobox_state(hwnd);
        if (wparam && !c.dropped) {
            // The list opens from the window's own loop, so that the caller returns first.
            c.dropped = true;
            // At most one message is under way: show, hide and show again before it arrives post
            // it once.
            if (!c.drop_posted) {
                c.drop_posted = true;
                PostMessageW(hwnd, kDropNow, 0, 0);
            }
        } else if (!wparam && c.dropped) {
            // Does not destroy the list here; the modal loop in drop sees the flag, closes the
            // list and reports a cancel.
            c.dropped = false;
        }
        return TRUE;
    }
    case CB_GETDROPPEDSTATE:
        return combobox_state(hwnd).dropped ? TRUE : FALSE;
    case CB_GETDROPPEDCONTROLRECT:
        // The rectangle is worked out from the present rows, so it is available while the list is
        // closed too.
        if (!lparam)
            return CB_ERR;
        *reinterpret_cast<RECT *>(lparam) = list_place(hwnd);
        return TRUE;
    case CB_SETDROPPEDWIDTH:
        // Limited before the cast, so that a huge value cannot turn negative. Widths below that of
        // the combo are stored, but list_place then uses the combo's.
        combobox_state(hwnd).dropped_width = static_cast<int>(std::min<WPARAM>(wparam, 32767));
        return combobox_state(hwnd).dropped_width;
    case CB_GETDROPPEDWIDTH: {
        RECT wr;
        GetWindowRect(hwnd, &wr);
        return std::max<int>(combobox_state(hwnd).dropped_width, wr.right - wr.left);
    }
    case CB_GETITEMHEIGHT:
        return combobox_item_height(hwnd);
    case CB_SETITEMHEIGHT:
        if (static_cast<int>(wparam) == -1)
            return CB_OKAY; // the field's height stays that of the window
        // Rows of 1 to 255 pixels are accepted; anything else leaves the height as it was.
        if (lparam <= 0 || lparam > 255)
            return CB_ERR;
        combobox_state(hwnd).item_height = static_cast<int>(lparam);
        return CB_OKAY;
    case CB_LIMITTEXT:
        if (HWND e = combobox_state(hwnd).edit)
            SendMessageW(e, EM_LIMITTEXT, wparam, 0);
        return TRUE;
    case CB_GETEDITSEL:
        if (HWND e = combobox_state(hwnd).edit)
            return SendMessageW(e, EM_GETSEL, wparam, lparam);
        return CB_ERR;
    case CB_SETEDITSEL:
        if (HWND e = combobox_state(hwnd).edit) {
            // The casts to short keep the sign of each half: 0xFFFF becomes -1, so a start of 0
            // and an end of -1 select all the text.
            SendMessageW(e, EM_SETSEL, static_cast<WPARAM>(static_cast<short>(LOWORD(lparam))),
                         static_cast<short>(HIWORD(lparam)));
            return TRUE;
        }
        return CB_ERR;
    case WM_DESTROY:
        // The list goes before the rows, because it still points to this model.
        close_list(hwnd);
        remove_all_items(combobox_state(hwnd).model, kComboItems, hwnd);
        return 0;
    default:
        // An empty result means that it was no item message, and control_default takes it below.
        if (const auto r =
                item_message(combobox_state(hwnd).model, kComboItems, hwnd, msg, wparam, lparam)) {
            // These steps bring the windows into line with the model after an item message: the
            // edit's text, a newly asked selection, then the open list. None of them notifies the
            // parent, as the change came from a program.
            if (r->selection_reset)
                sync_edit(hwnd);
            if (r->select)
                set_sel(hwnd, *r->select);
            if (HWND l = combobox_state(hwnd).list; l && r->rows_changed)
                InvalidateRect(l, nullptr, FALSE);
            return r->value;
        }
        return control_default<Combo>(hwnd, msg, wparam, lparam, combobox_paint);
    }
}

} // namespace gwe::detail
