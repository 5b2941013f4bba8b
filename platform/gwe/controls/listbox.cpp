// LISTBOX: one selected row at most, rows of the font's height plus 2, item data, sorted or in
// insertion order, and a 13-px scroll bar at its right with WS_VSCROLL. The same procedure draws
// a combo box's drop-down list, a pop-up that shows the combo's items and tells the combo what
// the pen picked.
//
// Only the user's taps and keys notify the parent; the LB_ messages change the selection
// silently. Every item removed (LB_DELETESTRING, LB_RESETCONTENT, the control's end) sends
// WM_DELETEITEM to the parent, whatever its data.

#include "listmodel.h"

#include "gwe/res.h"
#include "wm.h"

#include <algorithm>

namespace gwe::detail {

namespace {

// Per-window state. Rows and selection are always reached through `model`, so the same drawing and
// tap code serves a plain list and a drop-down list that shows its combo's rows.
struct ListBox {
    HFONT font = nullptr;
    ListModel own;
    // Points into this same object until WM_CREATE puts a combo's model here. A copied or moved
    // ListBox would still point at the old one's `own`.
    ListModel *model = &own;
    HWND combo = nullptr; // set for a combo's drop-down list
    bool bar = false;     // made with WS_VSCROLL: the bar shows while the rows do not fit
    int top = 0;
    // Zero means not measured yet; listbox_item_height() fills it in on first use.
    int item_height = 0;
    int down_sel = -1; // the selection when the pen went down
    bool tracking = false;
};

ListBox &listbox_state(HWND hwnd) {
    return control_state<ListBox>(hwnd);
}

DWORD listbox_style_of(HWND hwnd) {
    return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
}

// Measures once and keeps the result: a font 13 px high gives rows of 15. The height is never
// below 1, which the divisions in visible_rows() and row_at() rely on.
int listbox_item_height(HWND hwnd) {
    ListBox &l = listbox_state(hwnd);
    if (l.item_height <= 0)
        l.item_height = font_height(l.font) + 2;
    return l.item_height;
}

RECT rows_rect(HWND hwnd) {
    RECT c;
    GetClientRect(hwnd, &c);
    return c;
}

// Counts whole rows only: 100 px with rows of 15 gives 6, though a seventh is partly drawn. The
// floor of 1 keeps paging and show_row() working in a window lower than one row.
int visible_rows(HWND hwnd) {
    const RECT r = rows_rect(hwnd);
    return std::max(1, static_cast<int>(r.bottom - r.top) / listbox_item_height(hwnd));
}

int listbox_count(HWND hwnd) {
    return static_cast<int>(listbox_state(hwnd).model->items.size());
}

// The largest first row that still fills the window: 10 rows with 6 visible give 4. It is 0 when
// every row fits.
int max_top(HWND hwnd) {
    return std::max(0, listbox_count(hwnd) - visible_rows(hwnd));
}

// The range ends at the last row's index, not at the count: 10 rows give 0 to 9, and an empty list
// gives 0 to 0.
SCROLLINFO scroll_info(HWND hwnd) {
    SCROLLINFO si{sizeof si,
                  SIF_ALL,
                  0,
                  std::max(0, listbox_count(hwnd) - 1),
                  static_cast<UINT>(visible_rows(hwnd)),
                  listbox_state(hwnd).top,
                  listbox_state(hwnd).top};
    return si;
}

// The window's scroll bar shows the rows in view.
void sync_bar(HWND hwnd) {
    if (!listbox_state(hwnd).bar)
        return;
    SCROLLINFO si = scroll_info(hwnd);
    // Replaces SIF_ALL, which also covers the tracking position that SetScrollInfo does not set.
    // With LBS_DISABLENOSCROLL an unneeded bar is greyed instead of hidden.
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS |
               ((listbox_style_of(hwnd) & LBS_DISABLENOSCROLL) ? SIF_DISABLENOSCROLL : 0);
    SetScrollInfo(hwnd, SB_VERT, &si, TRUE);
}

// All changes of `top` go through here, so it stays within 0 and max_top(). Callers also pass the
// present top again after the rows or the size changed, just to have it clamped anew.
void set_top(HWND hwnd, int top) {
    ListBox &l = listbox_state(hwnd);
    top = std::clamp(top, 0, max_top(hwnd));
    // An unchanged top still needs the bar updated, as the row count or the page size may be what
    // changed.
    if (top == l.top) {
        sync_bar(hwnd);
        return;
    }
    l.top = top;
    sync_bar(hwnd);
    InvalidateRect(hwnd, nullptr, FALSE);
}

// Scrolls just enough to show row `index`.
void show_row(HWND hwnd, int index) {
    if (index < 0)
        return;
    // With top 2 and 6 rows visible, row 9 gives a new top of 9 - 6 + 1 = 4, so that rows 4 to 9
    // show and row 9 is the last whole one.
    const ListBox &l = listbox_state(hwnd);
    if (index < l.top)
        set_top(hwnd, index);
    else if (index >= l.top + visible_rows(hwnd))
        set_top(hwnd, index - visible_rows(hwnd) + 1);
}

// Sends no notice; the key and pen code does that itself. An `index` of -1 clears the selection
// and leaves the scroll position alone. In a drop-down list this writes to the combo's own model.
void select(HWND hwnd, int index) {
    ListBox &l = listbox_state(hwnd);
    if (l.model->sel == index)
        return;
    l.model->sel = index;
    show_row(hwnd, index);
    InvalidateRect(hwnd, nullptr, FALSE);
}

// The nearest row to a client point and whether the point lies outside every row.
std::pair<int, bool> row_at(HWND hwnd, POINT p) {
    const RECT r = rows_rect(hwnd);
    const int n = listbox_count(hwnd);
    // Leaves before the clamp below, whose upper bound would be -1 with no rows.
    if (n == 0)
        return {0, true};
    const int h = listbox_item_height(hwnd);
    const int rel = static_cast<int>(p.y - r.top);
    // Integer division rounds toward zero, so a point 5 px above the rows would count as row 0 of
    // the view; -1 is used instead. With top 3 and rows of 15, a point 40 px down is row 3 + 2 =
    // 5.
    const int row = listbox_state(hwnd).top + (rel >= 0 ? rel / h : -1);
    const bool outside = !PtInRect(&r, p) || row < 0 || row >= n;
    return {std::clamp(row, 0, n - 1), outside};
}

// The window that reports removed rows: none for a combo's drop-down list, whose combo does.
HWND item_owner(HWND hwnd) {
    // A null owner also means that item_message() neither sorts an added row nor sends
    // WM_DELETEITEM.
    return listbox_state(hwnd).combo ? nullptr : hwnd;
}

void listbox_notify(HWND hwnd, WORD code) {
    // A combo hears every code, whatever the list's LBS_NOTIFY style; other lists report only with
    // that style.
    if (HWND combo = listbox_state(hwnd).combo) {
        SendMessageW(combo, kComboListNotice, code, 0);
        return;
    }
    if (listbox_style_of(hwnd) & LBS_NOTIFY)
        notify_parent(hwnd, code);
}

void listbox_paint(HWND hwnd) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    if (!dc)
        return;
    ListBox &l = listbox_state(hwnd);
    RECT c;
    GetClientRect(hwnd, &c);
    HWND colour_from = l.combo ? l.combo : hwnd;
    HBRUSH bg = control_background(colour_from, dc, WM_CTLCOLORLISTBOX);
    const RECT rows = rows_rect(hwnd);
    // Fills the whole client area, because the InvalidateRect calls here ask for no erasing. Space
    // below the last row is cleaned by this alone.
    FillRect(dc, &rows, bg);
    HGDIOBJ old = SelectObject(dc, control_font(l.font));
    SetBkMode(dc, TRANSPARENT);
    // Read before the loop, which overwrites the DC's text colour for each row.
    const COLORREF text = IsWindowEnabled(hwnd) ? GetTextColor(dc) : kGreyText;
    const int h = listbox_item_height(hwnd);
    // Runs until a row would start below the bottom edge, so a partly visible last row is drawn
    // too.
    for (int i = l.top, y = static_cast<int>(rows.top); i < listbox_count(hwnd) && y < rows.bottom;
         ++i, y += h) {
        RECT row{rows.left, y, rows.right, y + h};
        const bool selected = i == l.model->sel;
        if (selected)
            fill_solid(dc, row, kHighlight);
        SetTextColor(dc, selected ? RGB(255, 255, 255) : text);
        RECT t = row;
        t.left += 2;
        const std::u16string &s = l.model->items[static_cast<std::size_t>(i)].text;
        DrawTextW(dc, s.c_str(), static_cast<int>(s.size()), &t,
                  DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
    SelectObject(dc, old);
    EndPaint(hwnd, &ps);
}

void on_scroll(HWND hwnd, WORD code, int pos) {
    // An empty answer means that the request moves nothing, and the top row stays.
    if (const auto row = scroll_request_row(code, listbox_state(hwnd).top, visible_rows(hwnd), pos,
                                            max_top(hwnd)))
        set_top(hwnd, *row);
}

// A key moves the selection as a tap would.
void on_key(HWND hwnd, WPARAM vk) {
    const int n = listbox_count(hwnd);
    if (n == 0)
        return;
    const int sel = listbox_state(hwnd).model->sel;
    // With nothing selected, either arrow picks the first row. At the first or last row `to`
    // equals `sel`, and the parent hears nothing.
    int to = sel;
    switch (vk) {
    case VK_UP:
        to = sel < 0 ? 0 : std::max(0, sel - 1);
        break;
    case VK_DOWN:
        to = sel < 0 ? 0 : std::min(n - 1, sel + 1);
        break;
    default:
        return;
    }
    if (to == sel)
        return;
    // The selection changes before the notice, so a parent that asks for LB_GETCURSEL while
    // handling it gets the new row.
    select(hwnd, to);
    listbox_notify(hwnd, LBN_SELCHANGE);
}

} // namespace

LRESULT listbox_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
    case WM_CREATE: {
        const auto *cs = reinterpret_cast<const CREATESTRUCTW *>(lparam);
        listbox_state(hwnd).bar = cs && (static_cast<DWORD>(cs->style) & WS_VSCROLL);
        // Only a pop-up's creation parameter is read as a ComboListLink, so whoever creates a
        // pop-up list with a parameter must pass that type.
        if (cs && cs->lpCreateParams && (static_cast<DWORD>(cs->style) & WS_POPUP)) {
            // A combo's drop-down list: the combo's items, shown here.
            auto *link = static_cast<const ComboListLink *>(cs->lpCreateParams);
            ListBox &l = listbox_state(hwnd);
            // The model stays the combo's: it must outlive this window's use of it, and WM_DESTROY
            // below does not empty it.
            l.model = link->model;
            l.combo = link->combo;
            l.font = link->font;
        }
        sync_bar(hwnd);
        return 0;
    }
    case WM_SETFONT:
        listbox_state(hwnd).font = reinterpret_cast<HFONT>(wparam);
        // Forces a new measurement with the new font, and so also drops a height set by
        // LB_SETITEMHEIGHT.
        listbox_state(hwnd).item_height = 0;
        if (lparam)
            InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
    case WM_GETDLGCODE:
        return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SIZE:
        // A taller window lowers max_top(): with 10 rows, going from 6 to 8 visible brings a top
        // of 4 back to 2.
        set_top(hwnd, listbox_state(hwnd).top);
        return 0;
    case WM_SETFOCUS:
        listbox_notify(hwnd, LBN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        listbox_notify(hwnd, LBN_KILLFOCUS);
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        const POINT p{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
        if (!listbox_state(hwnd).combo && (GetWindowLongW(hwnd, GWL_STYLE) & WS_TABSTOP))
            SetFocus(hwnd);
        // The bar gets the tap first; one it takes must not reach the row code below.
        if (track_window_bar(hwnd, lparam))
            return 0;
        ListBox &l = listbox_state(hwnd);
        // Kept from before the tap selects anything, for WM_LBUTTONUP to compare with.
        l.down_sel = l.model->sel;
        const auto [row, outside] = row_at(hwnd, p);
        if (!outside)
            select(hwnd, row);
        // Set even when the tap missed every row, so the pen can still slide onto one.
        l.tracking = true;
        SetCapture(hwnd);
        if (msg == WM_LBUTTONDBLCLK && !outside)
            listbox_notify(hwnd, LBN_DBLCLK);
        return 0;
    }
    case WM_MOUSEMOVE: {
        ListBox &l = listbox_state(hwnd);
        if (!l.tracking)
            return 0;
        const auto [row, outside] = row_at(hwnd, POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
        // Outside the rows the last row touched stays selected.
        if (!outside)
            select(hwnd, row);
        return 0;
    }
    case WM_LBUTTONUP: {
        ListBox &l = listbox_state(hwnd);
        if (!l.tracking)
            return 0;
        l.tracking = false;
        if (GetCapture() == hwnd)
            ReleaseCapture();
        if (l.combo) {
            const auto [row, outside] =
                row_at(hwnd, POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
            // Posted, not sent, so the combo acts on the pick after this procedure has finished
            // with the tap. Lifting the pen outside the rows picks nothing.
            if (!outside)
                PostMessageW(l.combo, kComboListPick, static_cast<WPARAM>(row), 0);
            return 0;
        }
        // One notice for the whole drag, and only for a real change: from row 2 to row 4 and back
        // to 2 reports nothing.
        if (l.model->sel != l.down_sel)
            listbox_notify(hwnd, LBN_SELCHANGE);
        return 0;
    }
    case WM_CAPTURECHANGED:
        // Losing the capture ends the drag; a later WM_LBUTTONUP then finds `tracking` false and
        // does nothing.
        listbox_state(hwnd).tracking = false;
        return 0;
    case WM_KEYDOWN:
        on_key(hwnd, wparam);
        return 0;
    case WM_VSCROLL:
        on_scroll(hwnd, LOWORD(wparam), static_cast<short>(HIWORD(wparam)));
        return 0;

    case LB_GETSEL:
        // The comparison is unsigned, so a negative index fails here as well.
        if (wparam >= static_cast<WPARAM>(listbox_count(hwnd)))
            return LB_ERR;
        return static_cast<int>(wparam) == listbox_state(hwnd).model->sel ? 1 : 0;
    case LB_GETTOPINDEX:
        return listbox_state(hwnd).top;
    case LB_SETTOPINDEX:
        // The floor of 1 lets index 0 succeed on an empty list.
        if (wparam >= static_cast<WPARAM>(std::max(1, listbox_count(hwnd))))
            return LB_ERR;
        set_top(hwnd, static_cast<int>(wparam));
        return LB_OKAY;
    case LB_GETITEMHEIGHT:
        return listbox_item_height(hwnd);
    case LB_SETITEMHEIGHT:
        if (LOWORD(lparam) == 0 || LOWORD(lparam) > 255)
            return LB_ERR;
        listbox_state(hwnd).item_height = LOWORD(lparam);
        // The new height changes how many rows fit. set_top() may find the top unchanged and
        // repaint nothing, hence the explicit repaint after it.
        set_top(hwnd, listbox_state(hwnd).top);
        InvalidateRect(hwnd, nullptr, FALSE);
        return LB_OKAY;
    case LB_GETITEMRECT: {
        if (!lparam || wparam >= static_cast<WPARAM>(listbox_count(hwnd)))
            return LB_ERR;
        const RECT rows = rows_rect(hwnd);
        const int h = listbox_item_height(hwnd);
        // Rows out of view get a rectangle too: row 1 with top 3 and rows of 15 starts at -30.
        const int y =
            static_cast<int>(rows.top) + (static_cast<int>(wparam) - listbox_state(hwnd).top) * h;
        *reinterpret_cast<RECT *>(lparam) = RECT{rows.left, y, rows.right, y + h};
        return LB_OKAY;
    }
    case LB_ITEMFROMPOINT: {
        const auto [row, outside] = row_at(hwnd, POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
        // The low word is the nearest row, the high word 1 when the point lies outside the rows.
        return MAKELONG(static_cast<WORD>(row), outside ? 1 : 0);
    }
    case WM_DESTROY:
        // The parent, destroyed first, still has its procedure: it hears of every item.
        if (!listbox_state(hwnd).combo)
            remove_all_items(*listbox_state(hwnd).model, kListBoxItems, hwnd);
        return 0;
    default:
        if (const auto r = item_message(*listbox_state(hwnd).model, kListBoxItems, item_owner(hwnd),
                                        msg, wparam, lparam)) {
            // The top is clamped to the new row count before any selection scrolls. The model has
            // already moved or cleared `sel`, so a repaint is enough to show it.
            if (r->rows_changed) {
                set_top(hwnd, listbox_state(hwnd).top);
                InvalidateRect(hwnd, nullptr, FALSE);
            }
            if (r->select)
                select(hwnd, *r->select);
            return r->value;
        }
        return control_default<ListBox>(hwnd, msg, wparam, lparam, listbox_paint);
    }
}

} // namespace gwe::detail
