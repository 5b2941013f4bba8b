// The list view in icon mode.
#include "commctrl/listview.h"

#include "controls/controls.h"

#include <algorithm>
#include <string>
#include <vector>

namespace commctrl::detail {

namespace {

using gwe::detail::control_state;

// Keeps items as icons with labels in a fixed grid, scrolled by whole rows, and answers the list
// view messages for them. Geometry is not stored: cell, icon and label rectangles are worked out
// afresh from the item's index, the client size and the top row, so painting, hit testing and
// LVM_GETITEMRECT agree. Clicks and arrow keys go through user_select, which tells the parent
// about state changes, while the LVM_ messages change state without notifying. Notifications are
// sent synchronously, so code that runs after one must reckon with a window that is gone.
constexpr int kCellW = 60;
constexpr int kCellH = 64;
constexpr int kIcon = 32;

// An item's index in ListView::items is both its place in the grid and its identity in messages,
// so inserting or deleting renumbers the items behind it.
struct Item {
    std::u16string text;
    // A negative index means no icon: listview_paint skips the drawing, but the label stays where
    // it would be with one.
    int image = -1;
    LPARAM param = 0;
    // LVIS_ bits. The selection lives here, item by item; ListView::mark is kept separately and
    // can point at an item that is not selected.
    UINT state = 0;
};

struct ListView {
    HFONT font = nullptr;
    // A borrowed handle: LVM_SETIMAGELIST stores it and gives the previous one back to the caller,
    // and nothing here destroys either.
    HIMAGELIST images = nullptr;
    std::vector<Item> items;
    int mark = -1;      // the selection mark
    int top_row = 0;    // the first row in view
    // -2 means that no press is pending. -1 is a press on empty ground, which still ends in an
    // NM_CLICK when the pen is lifted.
    int down_item = -2; // the item under the pen-down, -1 none
    COLORREF background = RGB(255, 255, 255);
    COLORREF text = RGB(0, 0, 0);
};

ListView &listview_state(HWND hwnd) {
    return control_state<ListView>(hwnd);
}

// At least one column, so the divisions and remainders by this value hold even in a window
// narrower than a cell. A client width of 200 gives 200 / 60 = 3 columns and leaves 20 px unused
// at the right.
int columns(HWND hwnd) {
    RECT c;
    GetClientRect(hwnd, &c);
    return std::max(1, static_cast<int>(c.right) / kCellW);
}

// Counts whole rows, with a minimum of one. A client height of 150 gives 2; the part of a third
// row that still fits is painted but does not count as visible for scrolling.
int visible_rows(HWND hwnd) {
    RECT c;
    GetClientRect(hwnd, &c);
    return std::max(1, static_cast<int>(c.bottom) / kCellH);
}

// Rounds up, so a partly filled last row counts: 7 items in 3 columns give (7 + 2) / 3 = 3 rows.
// An empty list has 0 rows.
int rows(HWND hwnd) {
    const int n = static_cast<int>(listview_state(hwnd).items.size());
    return (n + columns(hwnd) - 1) / columns(hwnd);
}

// Client coordinates, filled row by row. With 3 columns and top_row 1, item 7 is in column 1 and
// row 2 - 1 = 1, so its cell is {60, 64, 120, 128}. Items above the view get negative coordinates,
// which the painting uses to skip them.
RECT listview_cell(HWND hwnd, int i) {
    const int col = i % columns(hwnd), row = i / columns(hwnd) - listview_state(hwnd).top_row;
    return RECT{col * kCellW, row * kCellH, (col + 1) * kCellW, (row + 1) * kCellH};
}

// Centred across the cell and 2 px below its top: in the first cell x is (0 + 60 - 32) / 2 = 14,
// giving {14, 2, 46, 34}.
RECT icon_rect(HWND hwnd, int i) {
    const RECT c = listview_cell(hwnd, i);
    const int x = (c.left + c.right - kIcon) / 2;
    return RECT{x, c.top + 2, x + kIcon, c.top + 2 + kIcon};
}

// The label's rectangle: its text's width, up to two lines, centred below the icon.
RECT label_rect(HWND hwnd, int i) {
    const RECT c = listview_cell(hwnd, i);
    // The room a label may take: 58 by 28 px, starting 2 px below the icon.
    RECT r{c.left + 1, c.top + kIcon + 4, c.right - 1, c.bottom};
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, gwe::detail::control_font(listview_state(hwnd).font));
    const std::u16string &t = listview_state(hwnd).items[static_cast<std::size_t>(i)].text;
    // DT_CALCRECT draws nothing but resizes the rectangle it is given, so it works on a copy and r
    // keeps the limits for the clipping below.
    RECT calc = r;
    DrawTextW(dc, t.c_str(), static_cast<int>(t.size()), &calc,
              DT_CENTER | DT_WORDBREAK | DT_NOPREFIX | DT_CALCRECT);
    // The font has to be out of the screen's device context before that is released.
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    // The measured text can be wider than the cell, for a long word that cannot be broken, or
    // taller than the space left. Both sizes are cut to r so that a label stays inside its own
    // cell.
    const int w = std::min<int>(calc.right - calc.left, r.right - r.left);
    const int h = std::min<int>(calc.bottom - calc.top, r.bottom - r.top);
    const int x = (c.left + c.right - w) / 2;
    return RECT{x, r.top, x + w, r.top + h};
}

// Tries the items in index order, icon before label, and writes *flags on every path, so flags
// must not be null. The 2 px between icon and label and the margins around them belong to no item.
// Each label tried is measured anew, so the cost grows with the number of items.
int listview_hit(HWND hwnd, POINT p, UINT *flags) {
    const ListView &l = listview_state(hwnd);
    for (int i = 0; i < static_cast<int>(l.items.size()); ++i) {
        const RECT ir = icon_rect(hwnd, i);
        if (PtInRect(&ir, p)) {
            *flags = LVHT_ONITEMICON;
            return i;
        }
        const RECT lr = label_rect(hwnd, i);
        if (PtInRect(&lr, p)) {
            *flags = LVHT_ONITEMLABEL;
            return i;
        }
    }
    *flags = LVHT_NOWHERE;
    return -1;
}

void sync_bar(HWND hwnd) {
    // Without a bar and with all rows fitting there is nothing to do. A window that already has
    // the bar goes on, so that the bar learns when the rows have shrunk to fit.
    if (!(GetWindowLongW(hwnd, GWL_STYLE) & WS_VSCROLL) && rows(hwnd) <= visible_rows(hwnd))
        return;
    // The range is inclusive and the page is counted in rows: 5 rows with 2 visible give the range
    // 0 to 4 and page 2, so the furthest position is 4 - 2 + 1 = 3, the same limit that set_top
    // applies.
    SCROLLINFO si{sizeof si,
                  SIF_RANGE | SIF_PAGE | SIF_POS,
                  0,
                  std::max(0, rows(hwnd) - 1),
                  static_cast<UINT>(visible_rows(hwnd)),
                  listview_state(hwnd).top_row,
                  0};
    SetScrollInfo(hwnd, SB_VERT, &si, TRUE);
}

void set_top(HWND hwnd, int row) {
    ListView &l = listview_state(hwnd);
    // The last page stays full where it can: 5 rows with 2 visible allow top rows 0 to 3. When all
    // rows fit, the outer max turns the negative difference into 0, which also keeps the bounds of
    // clamp in order.
    const int top = std::clamp(row, 0, std::max(0, rows(hwnd) - visible_rows(hwnd)));
    if (top != l.top_row) {
        l.top_row = top;
        InvalidateRect(hwnd, nullptr, FALSE);
    }
    // Runs even when the top row stays the same, because callers also come here after the size or
    // the item count has changed, and the bar's range and page depend on both.
    sync_bar(hwnd);
}

// Scrolls by the least amount: a row above the view becomes the top one, a row below it the last
// whole one. With 3 visible rows, row 5 gives top row 5 - 3 + 1 = 3. A negative index, meaning no
// item, is ignored.
void ensure_visible(HWND hwnd, int i) {
    if (i < 0)
        return;
    const int row = i / columns(hwnd);
    const ListView &l = listview_state(hwnd);
    if (row < l.top_row)
        set_top(hwnd, row);
    else if (row >= l.top_row + visible_rows(hwnd))
        set_top(hwnd, row - visible_rows(hwnd) + 1);
}

// Sends one structure for both notification codes used here. The item's param is added when the
// index is valid; for -1 it stays 0. SendMessageW returns after the parent has handled the
// message, and the parent may have changed the list or destroyed the window by then.
LRESULT listview_notify(HWND hwnd, UINT code, int item, UINT new_state, UINT old_state, POINT p) {
    HWND parent = GetParent(hwnd);
    if (!parent)
        return 0;
    NMITEMACTIVATE nm{};
    nm.hdr = NMHDR{hwnd, static_cast<UINT_PTR>(GetDlgCtrlID(hwnd)), code};
    nm.iItem = item;
    nm.uNewState = new_state;
    nm.uOldState = old_state;
    nm.uChanged = code == LVN_ITEMCHANGED ? LVIF_STATE : 0;
    nm.ptAction = p;
    if (item >= 0 && item < static_cast<int>(listview_state(hwnd).items.size()))
        nm.lParam = listview_state(hwnd).items[static_cast<std::size_t>(item)].param;
    return SendMessageW(parent, WM_NOTIFY, nm.hdr.idFrom, reinterpret_cast<LPARAM>(&nm));
}

// Selects one item (or none), the way the user does: with LVN_ITEMCHANGED for each change.
void user_select(HWND hwnd, int index, POINT p) {
    ListView &l = listview_state(hwnd);
    for (int i = 0; i < static_cast<int>(l.items.size()); ++i) {
        const UINT old = l.items[static_cast<std::size_t>(i)].state;
        const UINT now =
            i == index ? (LVIS_SELECTED | LVIS_FOCUSED) : (old & ~(LVIS_SELECTED | LVIS_FOCUSED));
        // Items whose state stays the same cause no notification, so clicking the selected item
        // again sends no LVN_ITEMCHANGED.
        if (now == old)
            continue;
        // Stored before the parent is told, so that a parent asking for the item's state from its
        // handler gets the new one.
        l.items[static_cast<std::size_t>(i)].state = now;
        listview_notify(hwnd, LVN_ITEMCHANGED, i, now, old, p);
        // The parent's handler may have destroyed the window, and the list's state must not be
        // touched after that.
        if (!IsWindow(hwnd))
            return;
    }
    // A click on empty ground clears the selection but leaves the mark, so the arrow keys carry on
    // from the last item chosen.
    if (index >= 0)
        listview_state(hwnd).mark = index;
    ensure_visible(hwnd, index);
    InvalidateRect(hwnd, nullptr, FALSE);
}

void listview_paint(HWND hwnd) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    if (!dc)
        return;
    const ListView &l = listview_state(hwnd);
    RECT c;
    GetClientRect(hwnd, &c);
    gwe::detail::fill_solid(dc, c, l.background);
    HGDIOBJ old = SelectObject(dc, gwe::detail::control_font(l.font));
    SetBkMode(dc, TRANSPARENT);
    // Without the focus the selection is hidden unless the style asks for it. The window procedure
    // therefore redraws on both focus messages.
    const bool show_sel =
        GetFocus() == hwnd || (GetWindowLongW(hwnd, GWL_STYLE) & LVS_SHOWSELALWAYS);
    for (int i = 0; i < static_cast<int>(l.items.size()); ++i) {
        const RECT cr = listview_cell(hwnd, i);
        // Skips rows wholly outside the client area before their labels are measured; a row cut by
        // the lower edge is still drawn.
        if (cr.bottom <= 0 || cr.top >= c.bottom)
            continue;
        const Item &it = l.items[static_cast<std::size_t>(i)];
        const RECT ir = icon_rect(hwnd, i);
        if (l.images && it.image >= 0)
            ImageList_Draw(l.images, it.image, dc, ir.left, ir.top, ILD_TRANSPARENT);
        RECT lr = label_rect(hwnd, i);
        const bool selected = (it.state & LVIS_SELECTED) && show_sel;
        // The highlight covers the label's rectangle; the icon is drawn the same way whether
        // selected or not.
        if (selected)
            gwe::detail::fill_solid(dc, lr, gwe::detail::kHighlight);
        SetTextColor(dc, selected ? RGB(255, 255, 255) : l.text);
        DrawTextW(dc, it.text.c_str(), static_cast<int>(it.text.size()), &lr,
                  DT_CENTER | DT_WORDBREAK | DT_NOPREFIX | DT_END_ELLIPSIS);
    }
    SelectObject(dc, old);
    EndPaint(hwnd, &ps);
}

// cchTextMax counts the terminator, so "Notes" into a buffer of 4 becomes "Not" and returns 3.
// Without a buffer, or with a size of 0 or less, nothing is written and the result is 0.
int copy_text(const std::u16string &s, LVITEMW *item) {
    if (!item->pszText || item->cchTextMax <= 0)
        return 0;
    const std::size_t n =
        std::min<std::size_t>(s.size(), static_cast<std::size_t>(item->cchTextMax - 1));
    std::copy_n(s.begin(), n, item->pszText);
    item->pszText[n] = u'\0';
    return static_cast<int>(n);
}

// The path for state set by messages: it does not notify the parent or move the mark. The index
// must be valid, as it is not checked here.
void listview_set_state(ListView &l, int index, UINT st, UINT mask) {
    // Single selection: selecting one item takes the selection from the others.
    if ((mask & LVIS_SELECTED) && (st & LVIS_SELECTED))
        for (Item &it : l.items)
            it.state &= ~LVIS_SELECTED;
    if ((mask & LVIS_FOCUSED) && (st & LVIS_FOCUSED))
        for (Item &it : l.items)
            it.state &= ~LVIS_FOCUSED;
    Item &it = l.items[static_cast<std::size_t>(index)];
    // Bits outside the mask keep their value. This comes after the loops, which have also cleared
    // the target's own bits, so that the target ends up with the requested ones.
    it.state = (it.state & ~mask) | (st & mask);
}

} // namespace

LRESULT listview_window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
    case WM_GETDLGCODE:
        // Asks a dialog to leave the arrow keys to this window instead of moving the focus with
        // them.
        return DLGC_WANTARROWS;
    case WM_SIZE:
        // A new width can change the number of columns and so of rows, so the current top row is
        // clamped again and the bar updated.
        set_top(hwnd, listview_state(hwnd).top_row);
        return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
    case WM_VSCROLL: {
        if (const auto row = gwe::detail::scroll_request_row(
                LOWORD(wparam), listview_state(hwnd).top_row, visible_rows(hwnd),
                static_cast<short>(HIWORD(wparam)), rows(hwnd)))
            set_top(hwnd, *row);
        return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        if (gwe::detail::track_window_bar(hwnd, lparam))
            return 0;
        if (GetWindowLongW(hwnd, GWL_STYLE) & WS_TABSTOP)
            SetFocus(hwnd);
        const POINT p{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
        UINT flags = 0;
        const int i = listview_hit(hwnd, p, &flags);
        // Recorded before user_select, whose notifications can end the window; after it the state
        // could no longer be written. The capture is taken for the same reason only if the window
        // is still there.
        listview_state(hwnd).down_item = i;
        user_select(hwnd, i, p);
        if (IsWindow(hwnd))
            SetCapture(hwnd);
        return 0;
    }
    case WM_LBUTTONUP: {
        ListView &l = listview_state(hwnd);
        if (l.down_item == -2)
            return 0;
        const int down = l.down_item;
        // Cleared before the capture is released, with the old value kept in down, since the
        // WM_CAPTURECHANGED that follows resets the field as well.
        l.down_item = -2;
        if (GetCapture() == hwnd)
            ReleaseCapture();
        const POINT p{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
        UINT flags = 0;
        const int i = listview_hit(hwnd, p, &flags);
        // A click names an item if the pen went down and up on the same one. Sliding from item 2
        // to item 3 reports -1.
        listview_notify(hwnd, NM_CLICK, i == down ? i : -1, 0, 0, p);
        return 0;
    }
    case WM_CAPTURECHANGED:
        listview_state(hwnd).down_item = -2;
        return 0;
    case WM_KEYDOWN: {
        const int n = static_cast<int>(listview_state(hwnd).items.size());
        if (n == 0)
            return 0;
        // Without a mark the keys start from item 0, so Right goes to item 1 while Left and Up do
        // nothing.
        const int mark = std::max(0, listview_state(hwnd).mark);
        int to = mark;
        if (wparam == VK_LEFT)
            to = mark - 1;
        else if (wparam == VK_RIGHT)
            to = mark + 1;
        else if (wparam == VK_UP)
            to = mark - columns(hwnd);
        else if (wparam == VK_DOWN)
            to = mark + columns(hwnd);
        else
            return 0;
        // Moves that leave the list are refused, not wrapped or shortened: with 7 items in 3
        // columns, Down from item 5 would be 8 and does nothing. Left and Right follow the index,
        // so Left from item 3 goes to item 2 at the end of the row above.
        if (to < 0 || to >= n || to == listview_state(hwnd).mark)
            return 0;
        user_select(hwnd, to, POINT{0, 0});
        return 0;
    }
    // The labels are drawn transparently: the text background is the list's own.
    case LVM_SETBKCOLOR:
    case LVM_SETTEXTBKCOLOR:
        listview_state(hwnd).background = static_cast<COLORREF>(lparam);
        InvalidateRect(hwnd, nullptr, FALSE);
        return TRUE;
    case LVM_SETTEXTCOLOR:
        listview_state(hwnd).text = static_cast<COLORREF>(lparam);
        InvalidateRect(hwnd, nullptr, FALSE);
        return TRUE;
    case LVM_SETIMAGELIST: {
        HIMAGELIST old = listview_state(hwnd).images;
        if (wparam == static_cast<WPARAM>(LVSIL_NORMAL)) {
            listview_state(hwnd).images = reinterpret_cast<HIMAGELIST>(lparam);
            InvalidateRect(hwnd, nullptr, FALSE);
        }
        return reinterpret_cast<LRESULT>(old);
    }
    case LVM_GETIMAGELIST:
        return wparam == static_cast<WPARAM>(LVSIL_NORMAL)
                   ? reinterpret_cast<LRESULT>(listview_state(hwnd).images)
                   : 0;
    case LVM_GETITEMCOUNT:
        return static_cast<LRESULT>(listview_state(hwnd).items.size());
    case LVM_INSERTITEMW: {
        const auto *in = reinterpret_cast<const LVITEMW *>(lparam);
        ListView &l = listview_state(hwnd);
        if (!in || in->iItem < 0)
            return -1;
        // A position past the end appends: 100 in a list of 3 items becomes 3, and that real index
        // is returned.
        const std::size_t at =
            std::min<std::size_t>(static_cast<std::size_t>(in->iItem), l.items.size());
        Item it;
        if ((in->mask & LVIF_TEXT) && in->pszText)
            it.text = in->pszText;
        if (in->mask & LVIF_IMAGE)
            it.image = in->iImage;
        if (in->mask & LVIF_PARAM)
            it.param = in->lParam;
        l.items.insert(l.items.begin() + static_cast<std::ptrdiff_t>(at), it);
        // Follows the insertion, because selecting the new item has to take the selection from
        // those already in the list.
        if (in->mask & LVIF_STATE)
            listview_set_state(l, static_cast<int>(at), in->state, in->stateMask);
        // Keeps the mark on the same item: with the mark at 2, inserting at 1 moves it to 3. A
        // mark of -1 is below any position and stays.
        if (l.mark >= static_cast<int>(at))
            ++l.mark;
        sync_bar(hwnd);
        InvalidateRect(hwnd, nullptr, FALSE);
        return static_cast<LRESULT>(at);
    }
    case LVM_DELETEITEM: {
        ListView &l = listview_state(hwnd);
        if (wparam >= l.items.size())
            return FALSE;
        l.items.erase(l.items.begin() + static_cast<std::ptrdiff_t>(wparam));
        // The mark goes away with its item and moves down by one when an earlier item is deleted.
        if (l.mark == static_cast<int>(wparam))
            l.mark = -1;
        else if (l.mark > static_cast<int>(wparam))
            --l.mark;
        // The last row may have gone with the item, so the top row is clamped to the rows that are
        // left.
        set_top(hwnd, l.top_row);
        InvalidateRect(hwnd, nullptr, FALSE);
        return TRUE;
    }
    case LVM_DELETEALLITEMS:
        listview_state(hwnd).items.clear();
        listview_state(hwnd).mark = -1;
        set_top(hwnd, 0);
        InvalidateRect(hwnd, nullptr, FALSE);
        return TRUE;
    case LVM_GETITEMW:
    case LVM_SETITEMW: {
        auto *io = reinterpret_cast<LVITEMW *>(lparam);
        ListView &l = listview_state(hwnd);
        if (!io || io->iItem < 0 || io->iItem >= static_cast<int>(l.items.size()))
            return FALSE;
        Item &it = l.items[static_cast<std::size_t>(io->iItem)];
        if (msg == LVM_SETITEMW) {
            // A null text pointer leaves the text as it is here, whereas LVM_SETITEMTEXTW takes
            // null as an empty text.
            if ((io->mask & LVIF_TEXT) && io->pszText)
                it.text = io->pszText;
            if (io->mask & LVIF_IMAGE)
                it.image = io->iImage;
            if (io->mask & LVIF_PARAM)
                it.param = io->lParam;
            if (io->mask & LVIF_STATE)
                listview_set_state(l, io->iItem, io->state, io->stateMask);
            InvalidateRect(hwnd, nullptr, FALSE);
            return TRUE;
        }
        if (io->mask & LVIF_TEXT)
            copy_text(it.text, io);
        if (io->mask & LVIF_IMAGE)
            io->iImage = it.image;
        if (io->mask & LVIF_PARAM)
            io->lParam = it.param;
        if (io->mask & LVIF_STATE)
            io->state = it.state & io->stateMask;
        return TRUE;
    }
    case LVM_GETITEMTEXTW: {
        auto *io = reinterpret_cast<LVITEMW *>(lparam);
        const ListView &l = listview_state(hwnd);
        if (!io || wparam >= l.items.size())
            return 0;
        return copy_text(l.items[wparam].text, io);
    }
    case LVM_SETITEMTEXTW: {
        const auto *io = reinterpret_cast<const LVITEMW *>(lparam);
        ListView &l = listview_state(hwnd);
        if (!io || wparam >= l.items.size())
            return FALSE;
        l.items[wparam].text = io->pszText ? io->pszText : u"";
        InvalidateRect(hwnd, nullptr, FALSE);
        return TRUE;
    }
    case LVM_SETITEMSTATE: {
        const auto *io = reinterpret_cast<const LVITEMW *>(lparam);
        ListView &l = listview_state(hwnd);
        if (!io)
            return FALSE;
        // -1 addresses all items at once: state 0 with the mask LVIS_SELECTED clears the whole
        // selection in one message.
        const int index = static_cast<int>(wparam);
        if (index == -1) {
            for (int i = 0; i < static_cast<int>(l.items.size()); ++i)
                l.items[static_cast<std::size_t>(i)].state =
                    (l.items[static_cast<std::size_t>(i)].state & ~io->stateMask) |
                    (io->state & io->stateMask);
        } else if (index >= 0 && index < static_cast<int>(l.items.size())) {
            listview_set_state(l, index, io->state, io->stateMask);
        } else {
            return FALSE;
        }
        InvalidateRect(hwnd, nullptr, FALSE);
        return TRUE;
    }
    case LVM_GETITEMSTATE: {
        const ListView &l = listview_state(hwnd);
        if (wparam >= l.items.size())
            return 0;
        return static_cast<LRESULT>(l.items[wparam].state & static_cast<UINT>(lparam));
    }
    case LVM_GETSELECTEDCOUNT: {
        const ListView &l = listview_state(hwnd);
        return std::count_if(l.items.begin(), l.items.end(),
                             [](const Item &it) { return (it.state & LVIS_SELECTED) != 0; });
    }
    case LVM_GETNEXTITEM: {
        const ListView &l = listview_state(hwnd);
        const UINT want = static_cast<UINT>(lparam) & (LVNI_SELECTED | LVNI_FOCUSED);
        // The search begins after the given item, so -1 starts at item 0. When both flags are
        // asked for, an item must have both; with neither, the next item matches whatever its
        // state.
        for (int i = static_cast<int>(wparam) + 1; i < static_cast<int>(l.items.size()); ++i) {
            const UINT st = l.items[static_cast<std::size_t>(i)].state;
            if (((want & LVNI_SELECTED) && !(st & LVIS_SELECTED)) ||
                ((want & LVNI_FOCUSED) && !(st & LVIS_FOCUSED)))
                continue;
            return i;
        }
        return -1;
    }
    case LVM_GETSELECTIONMARK:
        return listview_state(hwnd).mark;
    case LVM_SETSELECTIONMARK: {
        const int old = listview_state(hwnd).mark;
        const int i = static_cast<int>(lparam);
        // An index outside the list removes the mark. The selection itself is not touched.
        listview_state(hwnd).mark =
            i >= 0 && i < static_cast<int>(listview_state(hwnd).items.size()) ? i : -1;
        return old;
    }
    case LVM_ENSUREVISIBLE:
        if (wparam >= listview_state(hwnd).items.size())
            return FALSE;
        ensure_visible(hwnd, static_cast<int>(wparam));
        return TRUE;
    case LVM_GETITEMRECT: {
        auto *r = reinterpret_cast<RECT *>(lparam);
        if (!r || wparam >= listview_state(hwnd).items.size())
            return FALSE;
        const int i = static_cast<int>(wparam);
        // On entry left holds the code of the part wanted; it is read here before the rectangle
        // overwrites it. Codes other than icon and label give the union of the two.
        switch (r->left) {
        case LVIR_ICON:
            *r = icon_rect(hwnd, i);
            break;
        case LVIR_LABEL:
            *r = label_rect(hwnd, i);
            break;
        default: {
            RECT a = icon_rect(hwnd, i), b = label_rect(hwnd, i);
            UnionRect(r, &a, &b);
            break;
        }
        }
        return TRUE;
    }
    case LVM_HITTEST: {
        auto *info = reinterpret_cast<LVHITTESTINFO *>(lparam);
        if (!info)
            return -1;
        info->iItem = listview_hit(hwnd, info->pt, &info->flags);
        info->iSubItem = 0;
        return info->iItem;
    }
    default:
        return gwe::detail::control_default<ListView>(hwnd, msg, wparam, lparam, listview_paint);
    }
}

} // namespace commctrl::detail
