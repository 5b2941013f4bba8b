// The waypoint-symbol list and the launchers' icon list.

#include "CDP/CDP_SymbolListField.h"

#include "BMP/bmp.h"
#include "CDP/CDP_intf.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"
#include "UDB/udb.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Builds the rows of a symbol picker and runs a large-icon list that tells its parent which item
// was picked. The symbol list sets up its two columns at construction, fills its rows when its
// window is created, and later finds a row by the picture stored in it. The icon list takes its
// table through SetItems; after that a press and release on one item, or a click notification,
// ends in Choose. The item index reported there is the index in the caller's table.
constexpr std::uint32_t kRowHeight = 20;
constexpr std::uint8_t kWptSymbol = 24;
constexpr int kIconSize = 32;
constexpr COLORREF kTransparent = 0x00FF00FF;

const char *symbol_name(std::uint16_t symbol) {
    return txt_get(static_cast<txt_id>(bmp_get(symbol)->name));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Symbol list

CDP_SymbolListField::CDP_SymbolListField(std::uint32_t data_offset, bool used_only)
    : CDP_TextListField(0x202, 0x0E01, 1), m_data_offset(data_offset), m_used_only(used_only) {
    SetRowHeight(kRowHeight);
    // Columns have to exist before Fill runs, because AddRow makes a row's cells from the column
    // list. No layout is asked for, as there is nothing to lay out yet.
    AddColumn(CDP_LIST_SYMBOL, false);
    AddColumn(CDP_LIST_TEXT, false);
}

// Collects the symbol numbers, sorts them by displayed name and adds the rows without layout, then
// lays out once. Earlier rows are not removed, so a second call would append a second set.
void CDP_SymbolListField::Fill() {
    std::vector<std::uint16_t> symbols;
    if (!m_used_only) {
        for (std::uint16_t s = 0; s < CDP_WPT_SYMBOL_COUNT; ++s)
            symbols.push_back(s);
    } else {
        const std::uint16_t count = udb_wpt_count();
        for (std::uint16_t order = 0; order < count; ++order) {
            const std::uint16_t slot = udb_wpt_by_order(order);
            std::uint16_t symbol = 0;
            if (slot == 0xFFFF || udb_wpt_get(kWptSymbol, slot, &symbol) != UDB_OK)
                continue;
            // A stored symbol outside the waypoint symbols has no picture or name to list.
            if (symbol >= CDP_WPT_SYMBOL_COUNT) {
                err_log("Symbol list: waypoint symbol %u is not a waypoint symbol",
                        static_cast<unsigned>(symbol));
                continue;
            }
            // Several waypoints may share a symbol, which is listed once. The range check above
            // keeps this linear search to at most 88 entries.
            if (std::find(symbols.begin(), symbols.end(), symbol) == symbols.end())
                symbols.push_back(symbol);
        }
    }
    // By name in byte order; symbols of the same name by number.
    std::sort(symbols.begin(), symbols.end(), [](std::uint16_t a, std::uint16_t b) {
        const int c = std::strcmp(symbol_name(a), symbol_name(b));
        return c != 0 ? c < 0 : a < b;
    });
    // With offset 0, data 0 already belongs to symbol 0, so there is no row for all waypoints.
    // With offset 1, symbol 5 gets data 6 and data 0 is free for that row.
    if (m_data_offset != 0) {
        const std::int32_t row = AddRow(symbol_name(CDP_ALL_WAYPOINTS_SYMBOL), 0, false);
        SetSymbol(static_cast<std::uint32_t>(row), CDP_ALL_WAYPOINTS_SYMBOL, nullptr);
    }
    for (const std::uint16_t s : symbols) {
        const std::int32_t row = AddRow(symbol_name(s), s + m_data_offset, false);
        SetSymbol(static_cast<std::uint32_t>(row), s, nullptr);
    }
    UpdateLayout();
}

void CDP_SymbolListField::SelectSymbol(std::uint16_t symbol) {
    // Without a searcher a row's index is also its item number, so the same value serves both
    // calls. If no row shows the symbol, the selection stays as it was and the list is still
    // shown.
    for (std::uint32_t row = 0; row < GetRowCount(); ++row)
        if (GetSymbol(row) == symbol) {
            SelectRow(static_cast<std::int32_t>(row), false);
            EnsureVisible(static_cast<std::int32_t>(row), true);
            break;
        }
    if (m_hWnd) {
        ShowWindow(SW_SHOW);
        SetFocus();
    }
}

void CDP_SymbolListField::FitAbove(std::int32_t y) {
    if (!m_hWnd)
        return;
    RECT r;
    CWnd::GetWindowRect(&r);
    // GetWindowRect answers in screen coordinates, while y is in the parent's, so the corners are
    // converted before the two are mixed.
    if (HWND parent = ::GetParent(m_hWnd)) {
        POINT corners[2] = {{r.left, r.top}, {r.right, r.bottom}};
        ::ScreenToClient(parent, &corners[0]);
        ::ScreenToClient(parent, &corners[1]);
        r = RECT{corners[0].x, corners[0].y, corners[1].x, corners[1].y};
    }
    // Only the bottom edge moves: y 200 with a margin of 4 puts it at 196.
    r.bottom = y - static_cast<std::int32_t>(m_bottom_margin);
    SetRect(&r);
}

void CDP_SymbolListField::Hide() {
    CDP_TextListField::Hide();
    KeepScrollPosition();
}

BOOL CDP_SymbolListField::OnWndMsg(UINT msg, WPARAM w, LPARAM l, LRESULT *result) {
    if (msg != WM_CREATE)
        return CDP_TextListField::OnWndMsg(msg, w, l, result);
    *result = Default();
    // The default handling runs first; if it refuses the window with -1, that answer is passed on
    // and no rows are made.
    if (*result == -1)
        return TRUE;
    Fill();
    ::SetWindowPos(m_hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Icon list

void CDP_IconListCtrl::SetItems(const CDP_IconItem *items, std::uint32_t count) {
    DeleteAllItems();
    m_images = std::make_unique<CImageList>();
    m_images->Create(kIconSize, kIconSize, 0, static_cast<int>(count), 1);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Stays -1 when the bitmap does not load. The item is inserted all the same, so later
        // items keep the index they have in the table.
        int image = -1;
        CBitmap bitmap;
        if (bitmap.LoadBitmap(items[i].bitmap))
            image = m_images->Add(&bitmap, kTransparent);
        else
            err_log("Icon list: no bitmap %lu for item %lu",
                    static_cast<unsigned long>(items[i].bitmap), static_cast<unsigned long>(i));
        const std::unique_ptr<WCHAR[]> text(cdp_glyphs_to_wide(txt_get(items[i].text)));
        InsertItem(static_cast<int>(i), text.get(), image);
    }
    // The control refers to the images by handle, so m_images must keep them alive after this
    // call.
    SetImageList(m_images.get(), LVSIL_NORMAL);
}

int CDP_IconListCtrl::ItemAt(std::int32_t x, std::int32_t y) const {
    LVHITTESTINFO info{};
    info.pt = POINT{x, y};
    const int item = HitTest(&info);
    return item >= 0 && (info.flags & LVHT_ONITEM) ? item : -1;
}

void CDP_IconListCtrl::Choose(int item) {
    if (HWND parent = ::GetParent(m_hWnd))
        ::SendMessageW(parent, WM_APP + 21, reinterpret_cast<WPARAM>(m_hWnd),
                       static_cast<LPARAM>(item));
}

BOOL CDP_IconListCtrl::OnWndMsg(UINT msg, WPARAM w, LPARAM l, LRESULT *result) {
    // The halves are read as signed: with the mouse captured, a point one pixel left of the window
    // arrives as 0xFFFF and must become -1.
    const auto x = static_cast<std::int16_t>(LOWORD(l)), y = static_cast<std::int16_t>(HIWORD(l));
    if (msg == WM_LBUTTONDOWN) {
        // The capture brings the release here even when it happens outside the window.
        SetCapture();
        m_captured = 1;
        m_pressed = ItemAt(x, y);
        if (m_pressed >= 0) {
            SetItemState(m_pressed, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
            SetSelectionMark(m_pressed);
        }
        *result = 0;
        return TRUE;
    }
    if (msg == WM_LBUTTONUP) {
        ::ReleaseCapture();
        const int mark = GetSelectionMark();
        const int item = ItemAt(x, y);
        // Only a release over the item that was pressed chooses it.
        if (m_captured && item >= 0 && item == m_pressed && item == mark)
            Choose(item);
        // The highlight lasts only as long as the press, so it is taken off whether or not an item
        // was chosen.
        if (mark >= 0)
            SetItemState(mark, 0, LVIS_SELECTED | LVIS_FOCUSED);
        m_captured = 0;
        m_pressed = -1;
        *result = Default();
        return TRUE;
    }
    return CListCtrl::OnWndMsg(msg, w, l, result);
}

BOOL CDP_IconListCtrl::OnChildNotify(UINT msg, WPARAM w, LPARAM l, LRESULT *result) {
    if (msg == WM_NOTIFY) {
        const auto *hdr = reinterpret_cast<const NMHDR *>(l);
        if (hdr && hdr->code == NM_CLICK) {
            const auto *click = reinterpret_cast<const NMITEMACTIVATE *>(l);
            // A click on the empty part of the list carries item -1 and chooses nothing.
            if (click->iItem >= 0)
                Choose(click->iItem);
            if (result)
                *result = 0;
            return TRUE;
        }
    }
    return CListCtrl::OnChildNotify(msg, w, l, result);
}
