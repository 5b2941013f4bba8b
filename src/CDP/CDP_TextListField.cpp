// The text list field: columns and rows of cells, scrolling by rows or through a searcher's
// results, selection, keys and the messages to the parent.

#include "CDP/CDP_TextListField.h"

#include "CDP/CDP_BitmapField.h"
#include "CDP/CDP_FoundItemCells.h"
#include "CDP/CDP_ListCells.h"
#include "CDP/CDP_Searcher.h"
#include "CDP/cdp_utl_text.h"
#include "GFX/gfx.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"

#include "shell/aygshell.h"

#include <algorithm>
#include <cstdio>

namespace {

// Shows rows of cell fields, either rows the caller added or a window onto a searcher's results.
// Without a searcher m_rows holds all items and scrolling shifts them; with one it holds about as
// many rows as fit, m_first is the result in row 0, and LayoutRows refills the cells from the
// results. Columns must be added before rows, since AddRow makes the cells from them. UpdateLayout
// attaches the cells, sets the scroll range and ends in LayoutRows. Selections, activations and
// taps are posted to the parent window.
constexpr char kTextListFieldFile[] = "CDP/CDP_TextListField";
constexpr std::uint16_t kSearchingTextId = 745;
constexpr std::uint16_t kFoundTextId = 674;
constexpr std::uint16_t kPaletteLightGrey = 15;
constexpr std::uint16_t kDefaultSymbol = 148;
// A found-item row is never lower than this, so the arrow has room.
constexpr std::uint32_t kFoundItemRowHeight = 19;

// The alignment bits are cleared first, since they form one value and setting the right alignment
// over another would mix the two.
std::uint32_t right_aligned(std::uint32_t style) {
    return (style & ~CDP_STYLE_ALIGN) | CDP_STYLE_RIGHT;
}

bool text_list_field_empty(const RECT &r) {
    return r.right <= r.left || r.bottom <= r.top;
}

bool same(const RECT &a, const RECT &b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Exchanges the two bytes of a colour word, 0x0E01 becoming 0x010E. UpdateRowColors uses this to
// set the selected row off from the others.
std::uint16_t swapped(std::uint16_t word) {
    return static_cast<std::uint16_t>(word >> 8 | (word & 0xFF) << 8);
}

std::string found_text(std::uint32_t count) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%lu %s", static_cast<unsigned long>(count),
                  txt_get(kFoundTextId));
    return buffer;
}

} // namespace

CDP_TextListField::CDP_TextListField(std::uint32_t style, std::uint16_t colour_word,
                                     std::uint32_t lines)
    : CDP_FieldGroup(colour_word),
      m_searching(txt_get(kSearchingTextId), style, colour_word, false), m_style(style),
      m_colour_word(colour_word) {
    m_searching.SetMargins(2, 1, 2, 1);
    // Comes last because the measuring builds a field from m_style and m_colour_word. No columns
    // exist yet, so the minimum height for found items is applied when SetSearcher measures again.
    SetLineCount(lines, false);
}

CDP_TextListField::~CDP_TextListField() {
    // This resets a searcher that is still set, so the searcher must outlive the list or be
    // released earlier. The list does not own it.
    RemoveAll(true);
}

bool CDP_TextListField::HasColumn(std::uint32_t kind) const {
    return std::find(m_columns.begin(), m_columns.end(), kind) != m_columns.end();
}

// The answer decides whether a found item has two cells or three. If it changes while rows exist,
// they must be rebuilt, or the cell count check in LayoutRows fails.
bool CDP_TextListField::HasCountCell() const {
    return HasColumn(CDP_LIST_FOUND_ITEM) && m_searcher && m_searcher->IsCategoryNameSearch();
}

// Each kind is accepted once, which lets GetCellIndex name a cell by its kind. Rows that already
// exist do not gain a cell, so columns belong before rows.
bool CDP_TextListField::AddColumn(std::uint32_t kind, bool relayout) {
    if (HasColumn(kind))
        return false;
    m_columns.push_back(kind);
    if (relayout)
        UpdateLayout();
    return true;
}

void CDP_TextListField::RemoveAll(bool release_searcher) {
    RemoveRows(release_searcher);
    m_columns.clear();
}

// Makes one cell per column in column order, with two or three for a found item, and answers the
// new row's index. Callers adding many rows pass false for relayout and lay out once at the end.
std::int32_t CDP_TextListField::AddRow(const char *text, std::uint32_t data, bool relayout) {
    Row row;
    row.data = data;
    const auto add = [&](CDP_GFXField *cell) { row.cells.emplace_back(cell); };
    for (const std::uint32_t kind : m_columns) {
        switch (kind) {
        case CDP_LIST_CHECK:
            add(new CDP_CheckItemField(m_colour_word, false));
            break;
        case CDP_LIST_SYMBOL:
            add(new CDP_BitmapField(m_colour_word, CDP_NO_SYMBOL));
            break;
        case CDP_LIST_TEXT: {
            auto *cell = new CDP_TextField("", m_style, m_colour_word, false);
            cell->SetMargins(2, 1, 2, 1);
            RECT client;
            GetClientRect(&client);
            // Wrapping needs both a multi-line style and more than one line; otherwise the text is
            // just cut. The wrap width is the list's client width, so the list should have its
            // size before such rows are added.
            if ((m_style & CDP_STYLE_MULTILINE) && m_lines > 1)
                cell->SetWrappedText(text ? text : "", client.right - client.left, m_lines);
            else
                cell->SetText(text ? text : "", m_lines, false);
            add(cell);
            break;
        }
        case CDP_LIST_FOUND_ITEM: {
            // The searcher decides whether there is a count cell, so this column cannot be built
            // without one.
            if (!m_searcher)
                tsk_assert_fail(kTextListFieldFile, __LINE__);
            // A zero position to start with; FillFoundItem puts in the result's own.
            const utl_pos_sc origin{};
            auto *direction = new CDP_DirectionItemField(&origin, m_style, m_colour_word);
            auto *distance =
                new CDP_DistanceItemField(&origin, right_aligned(m_style), m_colour_word);
            direction->SetMargins(2, 0, 2, 0);
            distance->SetMargins(2, 0, 2, 0);
            add(direction);
            add(distance);
            if (m_searcher->IsCategoryNameSearch()) {
                auto *count = new CDP_TextField("", right_aligned(m_style), m_colour_word, false);
                count->SetMargins(2, 0, 2, 0);
                add(count);
            }
            break;
        }
        default:
            tsk_assert_fail(kTextListFieldFile, __LINE__);
        }
    }
    // Before the first layout the cells are left unattached, and UpdateLayout attaches them all in
    // one go. Rows added later are attached here.
    if (m_realized)
        for (const auto &cell : row.cells)
            AddChild(cell.get());
    m_rows.push_back(std::move(row));
    if (relayout)
        UpdateLayout();
    return static_cast<std::int32_t>(m_rows.size()) - 1;
}

// With release_searcher false the searcher and m_first survive, so LoadVisibleRows can rebuild the
// same window of results. With true the searcher is reset and forgotten, and the list starts again
// at 0.
void CDP_TextListField::RemoveRows(bool release_searcher) {
    if (m_searcher && release_searcher) {
        m_searcher->Reset();
        m_searcher = nullptr;
        m_first = 0;
    }
    // Each cell leaves the group as it is destroyed.
    m_rows.clear();
    m_children.clear();
    // Only the list's own mark is dropped. A selection held by the searcher remains, and
    // UpdateRowColors can restore the mark from it.
    m_selected = -1;
    Redraw();
}

std::uint32_t CDP_TextListField::GetRowData(std::uint32_t row) const {
    // A message about a row can arrive after a rebuild took that row away.
    if (row >= m_rows.size())
        return CDP_LIST_NO_ITEM;
    return m_rows[row].data;
}

// Answers the index of the first cell of a column, counting a found item as two or three cells.
// For the columns symbol, found item and text, the text cell is 3 without a count cell and 4 with
// one; -1 means there is no such column.
std::int32_t CDP_TextListField::GetCellIndex(std::uint32_t kind) const {
    std::int32_t index = 0;
    for (const std::uint32_t k : m_columns) {
        if (k == kind)
            return index;
        index += k == CDP_LIST_FOUND_ITEM ? (HasCountCell() ? 3 : 2) : 1;
    }
    return -1;
}

CDP_GFXField *CDP_TextListField::GetCell(std::uint32_t row, std::uint32_t index) const {
    if (row >= m_rows.size() || index >= m_rows[row].cells.size())
        return nullptr;
    return m_rows[row].cells[index].get();
}

CDP_TextField *CDP_TextListField::TextCell(std::uint32_t row) const {
    const std::int32_t index = GetCellIndex(CDP_LIST_TEXT);
    // The cast holds because AddRow puts a CDP_TextField in this column and nothing else.
    return index < 0 ? nullptr : static_cast<CDP_TextField *>(GetCell(row, index));
}

void CDP_TextListField::SetRowText(std::uint32_t row, const char *text) {
    if (row >= m_rows.size() || GetCellIndex(CDP_LIST_TEXT) < 0)
        tsk_assert_fail(kTextListFieldFile, __LINE__);
    CDP_TextField *cell = TextCell(row);
    if (!cell)
        tsk_assert_fail(kTextListFieldFile, __LINE__);
    cell->SetText(text, m_lines, true);
    // The highlight is handed over together with the text, so a word given to SetHighlightText
    // reaches a row when its text is next set.
    cell->SetHighlight(m_highlight, m_highlight_rgb);
}

bool CDP_TextListField::GetCheck(std::uint32_t row) const {
    const std::int32_t index = GetCellIndex(CDP_LIST_CHECK);
    const auto *cell = index < 0 ? nullptr : static_cast<CDP_CheckItemField *>(GetCell(row, index));
    return cell && cell->IsChecked();
}

void CDP_TextListField::SetCheck(std::uint32_t row, bool ticked) {
    const std::int32_t index = GetCellIndex(CDP_LIST_CHECK);
    if (auto *cell = index < 0 ? nullptr : static_cast<CDP_CheckItemField *>(GetCell(row, index)))
        cell->SetChecked(ticked);
}

std::uint16_t CDP_TextListField::GetSymbol(std::uint32_t row) const {
    const std::int32_t index = GetCellIndex(CDP_LIST_SYMBOL);
    const auto *cell = index < 0 ? nullptr : static_cast<CDP_BitmapField *>(GetCell(row, index));
    return cell ? cell->GetSymbol() : CDP_NO_SYMBOL;
}

void CDP_TextListField::SetSymbol(std::uint32_t row, std::uint16_t symbol,
                                  const mdb_obj_key *object) {
    const std::int32_t index = GetCellIndex(CDP_LIST_SYMBOL);
    if (auto *cell = index < 0 ? nullptr : static_cast<CDP_BitmapField *>(GetCell(row, index)))
        cell->SetBitmap(symbol, object);
}

void CDP_TextListField::SetHighlightText(const CString &text, std::uint32_t rgb) {
    m_highlight = text;
    m_highlight_rgb = rgb;
}

// Measures the row height with a scratch field that has the same style and margins as the text
// cells, so the height follows the font. Rows already built keep the line count they were made
// with until their text is set again.
void CDP_TextListField::SetLineCount(std::uint32_t lines, bool relayout) {
    if (lines == 0)
        tsk_assert_fail(kTextListFieldFile, __LINE__);
    m_lines = lines;
    CDP_TextField scratch("", m_style, m_colour_word, false);
    scratch.SetMargins(2, 1, 2, 1);
    if (lines == 1)
        scratch.SetText("", 1, false);
    else
        scratch.SetWrappedText("", 50, lines);
    const std::uint32_t inset = static_cast<std::uint32_t>(scratch.GetVertBorderSize());
    const std::uint32_t h = lines * scratch.GetPreferredHeight() + inset;
    // The extra pixel is the line between rows. One line of height 14 with an inset of 2 gives 16,
    // so the row is 17; LayoutRows makes the cells one pixel shorter than the row.
    m_row_height = h + 1;
    // Heights up to 17 are raised so that the row becomes 19; a height of 18 gives 19 by itself.
    if (HasColumn(CDP_LIST_FOUND_ITEM) && h <= kFoundItemRowHeight - 2)
        m_row_height = kFoundItemRowHeight;
    if (relayout && m_realized)
        UpdateLayout();
}

// The number of items to scroll through, which with a searcher is not the number of rows. A
// searcher without a row index is asked for its own figure instead of the results fetched so far.
std::int32_t CDP_TextListField::GetItemCount() {
    if (!m_searcher)
        return static_cast<std::int32_t>(m_rows.size());
    if (m_searcher->HasRowIndex())
        return static_cast<std::int32_t>(m_searcher->GetResultCount());
    return m_searcher->GetMoreCount();
}

// Counts the rows that fit, either whole ones or with a cut one at the bottom. One pixel of the
// height is left out: with height 100 and rows of 20, 99 / 20 gives 4 whole rows and (99 + 19) /
// 20 gives 5 with the partial one. A list without size has 0.
std::uint32_t CDP_TextListField::GetVisibleRows(bool partial) const {
    RECT client;
    GetClientRect(&client);
    const std::int32_t height = client.bottom - client.top;
    if (text_list_field_empty(client) || m_row_height == 0)
        return 0;
    const std::int32_t rows = static_cast<std::int32_t>(m_row_height);
    return static_cast<std::uint32_t>(partial ? (height - 1 + rows - 1) / rows
                                              : (height - 1) / rows);
}

void CDP_TextListField::SetScroll(std::int32_t min, std::int32_t max, std::int32_t page) {
    m_scroll_min = min;
    m_scroll_max = max;
    m_scroll_page = page;
    // The limits must be stored first, since the position is clamped against them; the clamped
    // position then goes to the scroll bar with the range.
    SetScrollPos(m_scroll_pos);
    if (m_hWnd) {
        SCROLLINFO info{};
        info.cbSize = sizeof info;
        info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
        info.nMin = min;
        info.nMax = max;
        info.nPage = static_cast<UINT>(page);
        info.nPos = m_scroll_pos;
        CWnd::SetScrollInfo(SB_VERT, &info, TRUE);
    }
}

void CDP_TextListField::SetScrollPos(std::int32_t pos) {
    // The last position still shows a full page: a maximum of 9 and a page of 4 give 6. It is
    // never below the minimum, so the clamp has ordered bounds even for a short list.
    const std::int32_t last = std::max(m_scroll_min, m_scroll_max - std::max(m_scroll_page - 1, 0));
    m_scroll_pos = std::clamp(pos, m_scroll_min, last);
    if (m_hWnd)
        CWnd::SetScrollPos(SB_VERT, m_scroll_pos, TRUE);
}

// Moves by rows or pages, then brings the rows in line with the new position. If everything fits
// on one page it returns at once, without laying out.
void CDP_TextListField::ScrollBy(std::int32_t n, bool pages) {
    const std::int32_t page = m_scroll_page;
    const std::int32_t last = m_scroll_max - (page - 1);
    if (m_scroll_min >= last)
        return;
    std::int32_t delta = n;
    // A page keeps one row in view for orientation: with a page of 4, one page down moves 3 rows
    // and one page up moves -3.
    if (pages)
        delta = n > 0 ? n * page - 1 : n < 0 ? n * page + 1 : 0;
    const std::int32_t pos = std::clamp(m_scroll_pos + delta, m_scroll_min, last);
    SetScrollPos(pos);
    if (!m_searcher || m_searcher->HasRowIndex()) {
        // Here the scroll position is the number of the first result, so m_first simply follows it
        // and LayoutRows refills the rows.
        m_first = static_cast<std::uint32_t>(pos);
    } else {
        // Without a row index the searcher moves through its results itself. It gets the unclamped
        // delta, the rows are reloaded only if more results have arrived, and the scroll bar is
        // then set to the progress the searcher reports.
        m_searcher->FetchMore(delta, true);
        if (m_searcher->GetResultCount() > m_result_count) {
            m_result_count = m_searcher->GetResultCount();
            LoadVisibleRows();
        }
        SetScrollPos(m_searcher->GetFindProgress());
    }
    // The selected result may now be in another row or out of view, so the colours are worked out
    // again before the rows are placed.
    UpdateRowColors();
    LayoutRows();
}

void CDP_TextListField::OnVScroll(std::uint32_t code, std::int32_t thumb) {
    const std::int32_t p = m_scroll_pos, page = m_scroll_page;
    const bool database = m_searcher && !m_searcher->HasRowIndex();
    // Stays at the current position for codes that do not apply, and then nothing is scrolled.
    std::int32_t to = p;
    switch (code) {
    case SB_LINEUP:
        to = p - 1;
        break;
    case SB_LINEDOWN:
        to = p + 1;
        break;
    case SB_PAGEUP:
        to = p - page;
        break;
    case SB_PAGEDOWN:
        to = p + page;
        break;
    case SB_THUMBPOSITION:
        // A database search reads its results window by window: a long jump goes one page.
        to = database ? std::clamp(thumb, p - page, p + page) : thumb;
        break;
    // With a database search the list stands still while the thumb is dragged and moves when it is
    // released, which avoids a fetch for every step of the drag.
    case SB_THUMBTRACK:
        if (!database)
            to = thumb;
        break;
    case SB_TOP:
        if (!database)
            to = m_scroll_min;
        break;
    case SB_BOTTOM:
        if (!database)
            to = m_scroll_max;
        break;
    default:
        break;
    }
    if (to != p)
        ScrollBy(to - p, false);
}

// Scrolls as little as needed to show the item whole, or puts it at the top if asked. Answers
// whether it scrolled; an item outside the list causes a plain refresh and also answers true.
bool CDP_TextListField::EnsureVisible(std::int32_t item, bool at_top) {
    const std::int32_t count = GetItemCount();
    if (item < 0 || item >= count) {
        ScrollBy(0, false);
        return true;
    }
    const std::int32_t v = static_cast<std::int32_t>(GetVisibleRows(false));
    const std::int32_t old = static_cast<std::int32_t>(m_first);
    std::int32_t first = old;
    if (item < first || at_top)
        first = item;
    // An item below the view becomes the last whole row: item 12 with 5 visible rows gives first
    // 8.
    if (first + v <= item)
        first = item - v + 1;
    // No empty space is left at the end, even for at_top: item 12 of 14 with 5 visible rows gives
    // first 9. If the list is shorter than the view this goes negative, and the next step makes it
    // 0.
    if (count - first < v)
        first = count - v;
    first = std::max(first, 0);
    if (first == old)
        return false;
    ScrollBy(first - old, false);
    return true;
}

bool CDP_TextListField::IsRowVisible(std::int32_t item) {
    const std::int32_t first = static_cast<std::int32_t>(m_first);
    return item >= 0 && item < GetItemCount() && item >= first &&
           item < first + static_cast<std::int32_t>(GetVisibleRows(false));
}

// Answers an index into the loaded rows, which with a searcher is not the result number. The line
// between two rows belongs to no cell and gives -1.
std::int32_t CDP_TextListField::HitTest(std::int32_t x, std::int32_t y) const {
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        for (const auto &cell : m_rows[i].cells) {
            RECT r;
            cell->GetWindowRect(&r);
            if (x >= r.left && x < r.right && y >= r.top && y < r.bottom)
                return static_cast<std::int32_t>(i);
        }
    return -1;
}

// Attaches a searcher, or null, and brings rows, selection and scroll bar in line with it. With
// CDP_LIST_REFRESH the first row, selection and scroll position are kept, for the same search with
// new results; without it the list starts from the top.
void CDP_TextListField::SetSearcher(CDP_Searcher *searcher, std::uint32_t flags) {
    if (searcher && HasColumn(CDP_LIST_CHECK) && !searcher->HasRowIndex())
        tsk_assert_fail(kTextListFieldFile, __LINE__);
    m_searcher = searcher;
    m_searching_row = (flags & CDP_LIST_SEARCHING) ? 1 : 0;
    if (m_searcher) {
        // The list may not have a size yet, in which case no rows fit; at least one result is
        // fetched all the same.
        if (!m_searcher->HasRowIndex())
            m_searcher->FetchUpTo(std::max<std::uint32_t>(GetVisibleRows(true), 1));
        m_result_count = m_searcher->GetResultCount();
    }
    if (!(flags & CDP_LIST_REFRESH)) {
        // Rows the caller added by hand must be removed before a searcher takes over. Rows left by
        // an earlier searcher are accepted.
        if (!m_rows.empty() && !m_had_searcher)
            tsk_assert_fail(kTextListFieldFile, __LINE__);
        m_selected = -1;
        // Measured again because a found item column, added after construction, may need a taller
        // row.
        if (HasColumn(CDP_LIST_FOUND_ITEM))
            SetLineCount(m_lines, false);
        m_first = 0;
        m_scroll_pos = 0;
    }
    if (m_searcher) {
        m_had_searcher = true;
        // If the number of rows already fits, they are kept and LayoutRows puts the new results
        // into them.
        if (std::min(GetVisibleRows(true), m_result_count) != m_rows.size())
            LoadVisibleRows();
        // With nothing selected, CDP_LIST_SELECT picks the first row. With a selection, that flag
        // marks its row if it is among the loaded ones; without the flag a fresh search drops the
        // old selection, and a refresh leaves it alone.
        if (!m_searcher->HasSelection()) {
            if ((flags & CDP_LIST_SELECT) && GetItemCount() > 0)
                SelectRow(0, (flags & CDP_LIST_NOTIFY) != 0);
        } else if (flags & CDP_LIST_SELECT) {
            for (std::size_t i = 0; i < m_rows.size(); ++i)
                if (m_searcher->IsSelected(m_first + static_cast<std::uint32_t>(i))) {
                    SelectRow(static_cast<std::int32_t>(i), (flags & CDP_LIST_NOTIFY) != 0);
                    break;
                }
        } else if (!(flags & CDP_LIST_REFRESH)) {
            m_searcher->ClearSelection();
        }
    }
    // SelectRow has already coloured the rows if it found one to select, so this covers the
    // remaining cases.
    if (m_selected < 0)
        UpdateRowColors();
    if (m_hWnd) {
        UpdateLayout();
        if (m_searcher) {
            const std::int32_t pos = m_searcher->HasRowIndex() ? static_cast<std::int32_t>(m_first)
                                                               : m_searcher->GetFindProgress();
            // UpdateLayout has just set the range. A position outside it is ignored here and not
            // clamped, so the scroll bar keeps its place.
            if (pos >= m_scroll_min && pos <= m_scroll_max)
                SetScrollPos(pos);
        }
    }
}

void CDP_TextListField::LoadVisibleRows() {
    RemoveRows(false);
    if (!m_searcher)
        tsk_assert_fail(kTextListFieldFile, __LINE__);
    const std::uint32_t n = std::min(GetVisibleRows(true), m_result_count);
    for (std::uint32_t i = 0; i < n; ++i) {
        // The last results may not fill the view: with m_first 8, room for 5 and 10 results, only
        // results 8 and 9 get a row. The row's data is the result number.
        const std::uint32_t r = m_first + i;
        if (r < m_result_count)
            AddRow(m_searcher->GetRowText(r), r, false);
    }
    UpdateRowColors();
}

// The row is an index into the loaded rows, and the searcher is told the matching result number.
// An invalid row becomes -1, which does not clear the searcher's selection, so UpdateRowColors may
// mark that result's row again.
void CDP_TextListField::SelectRow(std::int32_t row, bool notify) {
    if (row < 0 || row >= static_cast<std::int32_t>(m_rows.size()))
        row = -1;
    m_selected = row;
    if (m_searcher && row >= 0)
        m_searcher->SelectResult(m_first + static_cast<std::uint32_t>(row));
    UpdateRowColors();
    // The message is sent for -1 as well, so the parent also hears that no valid row was given.
    if (notify)
        PostToParent(CDP_WM_LIST_SELECTED, reinterpret_cast<LPARAM>(this));
}

void CDP_TextListField::UpdateRowColors() {
    // The searcher's selection decides; when it scrolled out of view no row is selected.
    if (m_searcher && m_searcher->HasSelection()) {
        m_selected = -1;
        for (std::size_t i = 0; i < m_rows.size(); ++i)
            if (m_searcher->IsSelected(m_first + static_cast<std::uint32_t>(i))) {
                m_selected = static_cast<std::int32_t>(i);
                break;
            }
    }
    // Redrawing is held back until all cells have their colours, so the change appears in one
    // pass.
    DeferRedraw(true);
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        const std::uint16_t word =
            static_cast<std::int32_t>(i) == m_selected ? swapped(m_colour_word) : m_colour_word;
        for (const auto &cell : m_rows[i].cells)
            cell->SetColors(word);
    }
    DeferRedraw(false);
}

// Attaches the cells on the first call with a real size, then sets the scroll range and places the
// rows. While the client area is empty it does nothing, so it has to be called again after the
// list gets a size.
void CDP_TextListField::UpdateLayout() {
    RECT client;
    GetClientRect(&client);
    if (text_list_field_empty(client))
        return;
    if (!m_realized) {
        for (const Row &row : m_rows)
            for (const auto &cell : row.cells)
                AddChild(cell.get());
        if (m_hWnd && !m_searching.m_hWnd) {
            const RECT none{0, 0, 0, 0};
            if (!m_searching.Create(CDP_FIELD_WND_CLASS, u"SEARCHING_TEXT", WS_CHILD | WS_VISIBLE,
                                    none, this, 0))
                tsk_assert_fail(kTextListFieldFile, __LINE__);
        }
        m_realized = 1;
    }
    const std::int32_t visible = static_cast<std::int32_t>(GetVisibleRows(false));
    // The highest scroll position: 9 for 10 items, or 10 when the searching row takes a place
    // after them.
    std::int32_t max = GetItemCount() - (m_searching_row ? 0 : 1);
    // A list that fits does not scroll: 5 items in 5 visible rows give 4, which becomes 0. With 6
    // items it is 5, and the last position is then 1.
    if (max < visible)
        max = 0;
    SetScroll(0, max, visible);
    LayoutRows();
}

// Check and symbol columns are squares of the row height, the found item cells are measured with
// temporary fields, and the text gets whatever is left wherever it stands in the column order.
CDP_TextListField::Widths CDP_TextListField::ColumnWidths(std::int32_t available) const {
    Widths w;
    const std::int32_t row = static_cast<std::int32_t>(m_row_height);
    for (const std::uint32_t kind : m_columns) {
        if (kind == CDP_LIST_CHECK || kind == CDP_LIST_SYMBOL)
            available -= row;
        if (kind != CDP_LIST_FOUND_ITEM)
            continue;
        const utl_pos_sc origin{};
        CDP_DirectionItemField direction(&origin, m_style, m_colour_word);
        direction.SetMargins(2, 0, 2, 0);
        w.direction = static_cast<std::int32_t>(direction.GetPreferredWidth());
        CDP_DistanceItemField distance(&origin, right_aligned(m_style), m_colour_word);
        distance.SetMargins(2, 0, 2, 0);
        w.distance = static_cast<std::int32_t>(distance.GetWidestWidth());
        if (HasCountCell()) {
            char sample[64];
            std::snprintf(sample, sizeof sample, "9999 %s", txt_get(kFoundTextId));
            CDP_TextField count(sample, right_aligned(m_style), m_colour_word, false);
            count.SetMargins(2, 0, 2, 0);
            w.count = static_cast<std::int32_t>(count.GetPreferredWidth());
            const std::int32_t both = w.direction + w.distance;
            // The count takes the place of direction and distance, so together they must be at
            // least as wide. With 30 and 40 against a count of 90, direction grows to 50; for the
            // same reason the count itself is not subtracted from the available width.
            if (both > 0 && w.count > both)
                w.direction += w.count - both;
        }
        available -= w.direction + w.distance;
    }
    w.text = available;
    return w;
}

std::int32_t CDP_TextListField::ColumnWidth(std::uint32_t kind, const Widths &w,
                                            std::uint32_t cell) const {
    switch (kind) {
    case CDP_LIST_CHECK:
    case CDP_LIST_SYMBOL:
        return static_cast<std::int32_t>(m_row_height);
    case CDP_LIST_TEXT:
        return w.text;
    default:
        return cell == 0 ? w.direction : cell == 1 ? w.distance : w.count;
    }
}

// Puts one result's position into the direction and distance cells, or a count in their place when
// the result stands for several items. It marks the unused cells in hidden; LayoutRows does the
// hiding.
void CDP_TextListField::FillFoundItem(Row &row, std::uint32_t item, std::vector<bool> &hidden) {
    const std::int32_t first = GetCellIndex(CDP_LIST_FOUND_ITEM);
    auto *direction = static_cast<CDP_DirectionItemField *>(row.cells[first].get());
    auto *distance = static_cast<CDP_DistanceItemField *>(row.cells[first + 1].get());
    utl_pos_sc pos{};
    m_searcher->GetResultPosition(&pos, item);
    // The cells are updated only when the position differs, so laying out the same results again
    // does not redo this work.
    if (pos.lat != direction->m_item.lat || pos.lon != direction->m_item.lon) {
        direction->m_item = pos;
        direction->Update();
    }
    if (pos.lat != distance->m_item.lat || pos.lon != distance->m_item.lon) {
        distance->m_item = pos;
        distance->m_reference_known = 0;
        distance->Update();
    }
    // Without a count cell, direction and distance stay visible for each result.
    if (row.cells.size() <= static_cast<std::size_t>(first + 2) || !HasCountCell())
        return;
    auto *count = static_cast<CDP_TextField *>(row.cells[first + 2].get());
    const std::uint32_t items = m_searcher->GetResultItemCount(item);
    // A result with fewer than two items shows its direction and distance; from two on it shows
    // the number found.
    if (items < 2) {
        hidden[first + 2] = true;
        return;
    }
    hidden[first] = hidden[first + 1] = true;
    count->SetText(found_text(items).c_str(), 1, true);
}

// Places each loaded row and, with a searcher, first fills its cells from the result it now stands
// for. The searching field goes to the first row without a result or below the last row. Redrawing
// is held back throughout, so the rows change in one pass.
void CDP_TextListField::LayoutRows() {
    RECT client;
    GetClientRect(&client);
    if (text_list_field_empty(client))
        return;
    if (m_columns.empty())
        tsk_assert_fail(kTextListFieldFile, __LINE__);
    const RECT box = ContentBox(client);
    const std::int32_t pitch = static_cast<std::int32_t>(m_row_height);
    std::int32_t y0 = box.top;
    // Without a searcher all rows exist and are shifted up: at scroll position 3 with a pitch of
    // 20, row 0 lies 60 pixels above the box and row 3 at its top. With a searcher row 0 stays at
    // the top and m_first changes instead.
    if (!m_searcher)
        y0 -= m_scroll_pos * pitch;
    const Widths widths = ColumnWidths(box.right - box.left);
    const std::int32_t text_index = GetCellIndex(CDP_LIST_TEXT);
    const std::int32_t symbol_index = GetCellIndex(CDP_LIST_SYMBOL);
    // The three counts can differ while a search is running, so a result is read only if all of
    // them include it.
    const std::uint32_t limit =
        m_searcher ? std::min({static_cast<std::uint32_t>(std::max(GetItemCount(), 0)),
                               m_result_count, m_searcher->GetResultCount()})
                   : 0;
    bool met_empty = false;
    bool searching_placed = false;

    DeferRedraw(true);
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        Row &row = m_rows[i];
        const std::int32_t top = y0 + static_cast<std::int32_t>(i) * pitch;
        const RECT whole{box.left, top, box.right, top + pitch - 1};
        std::vector<bool> hidden(row.cells.size(), false);
        bool blank = false;
        if (m_searcher) {
            const std::uint32_t r = m_first + static_cast<std::uint32_t>(i);
            // After scrolling, the same row stands for another result, so its data is renewed at
            // each layout.
            row.data = r;
            blank = r >= limit;
            // A row past the results keeps only its text cell, emptied, so nothing of the result
            // it showed before remains.
            if (blank) {
                for (std::size_t c = 0; c < row.cells.size(); ++c)
                    hidden[c] = static_cast<std::int32_t>(c) != text_index;
                if (text_index >= 0)
                    TextCell(static_cast<std::uint32_t>(i))->SetText("", m_lines, true);
                if (symbol_index >= 0)
                    SetSymbol(static_cast<std::uint32_t>(i), CDP_NO_SYMBOL, nullptr);
            } else {
                if (text_index >= 0)
                    SetRowText(static_cast<std::uint32_t>(i), m_searcher->GetRowText(r));
                if (symbol_index >= 0) {
                    std::uint16_t type = m_searcher->GetResultSymbol(r);
                    if (type == CDP_NO_SYMBOL)
                        type = kDefaultSymbol;
                    mdb_obj_key record{};
                    m_searcher->GetResultKey(r, &record);
                    SetSymbol(static_cast<std::uint32_t>(i), type, &record);
                }
                if (HasColumn(CDP_LIST_FOUND_ITEM))
                    FillFoundItem(row, r, hidden);
            }
        }
        // Columns added after the rows were built, or a changed answer from HasCountCell, would
        // make the cell indexes below wrong; that is a fatal assertion.
        std::size_t expected = 0;
        for (const std::uint32_t kind : m_columns)
            expected += kind == CDP_LIST_FOUND_ITEM ? (HasCountCell() ? 3 : 2) : 1;
        if (expected != row.cells.size())
            tsk_assert_fail(kTextListFieldFile, __LINE__);
        for (std::size_t c = 0; c < row.cells.size(); ++c) {
            CDP_GFXField *cell = row.cells[c].get();
            if (hidden[c])
                cell->Hide();
            else if (cell->IsHidden())
                cell->Show();
        }
        // The first blank row gives its place to the searching field if that is wanted. In other
        // blank rows the empty text cell is stretched over the full width, and the placing by
        // columns is skipped.
        if (blank) {
            if (m_searching_row && !met_empty) {
                if (text_index >= 0)
                    row.cells[text_index]->Hide();
                m_searching.SetRect(&whole);
                m_searching.Show();
                searching_placed = true;
            } else if (text_index >= 0) {
                RECT current;
                row.cells[text_index]->GetWindowRect(&current);
                if (!same(current, whole))
                    row.cells[text_index]->SetRect(&whole);
            }
            met_empty = true;
            continue;
        }
        std::int32_t x = box.left;
        std::size_t c = 0;
        for (const std::uint32_t kind : m_columns) {
            const std::uint32_t cells = kind == CDP_LIST_FOUND_ITEM ? (HasCountCell() ? 3 : 2) : 1;
            for (std::uint32_t k = 0; k < cells; ++k, ++c) {
                // A hidden cell takes no width, so the count cell starts where the direction cell
                // would have been.
                if (hidden[c])
                    continue;
                const std::int32_t width = ColumnWidth(kind, widths, k);
                const RECT r{x, top, x + width, whole.bottom};
                RECT current;
                row.cells[c]->GetWindowRect(&current);
                // Cells already in place are left alone, which avoids needless moving and
                // redrawing.
                if (!same(current, r))
                    row.cells[c]->SetRect(&r);
                x += width;
            }
        }
    }
    if (m_searching.m_hWnd) {
        if (!m_searching_row) {
            // If there is room below the last row, the searching field goes there: three rows with
            // a pitch of 20 put it 60 pixels below y0. If the rows fill the view and none is
            // blank, it is hidden.
            m_searching.Hide();
        } else if (m_rows.size() < GetVisibleRows(true)) {
            const std::int32_t top = y0 + static_cast<std::int32_t>(m_rows.size()) * pitch;
            const RECT below{box.left, top, box.right, top + pitch - 1};
            m_searching.SetRect(&below);
            m_searching.Show();
        } else if (!met_empty && !searching_placed) {
            m_searching.Hide();
        }
    }
    DeferRedraw(false);
}

// Fills the area spanned by all cells with light grey. The cells are one pixel shorter than the
// row pitch, so the grey stays visible between them as separator lines.
void CDP_TextListField::DrawBackground(const RECT *area) {
    RECT all{0, 0, 0, 0};
    for (const Row &row : m_rows)
        for (const auto &cell : row.cells) {
            RECT r;
            cell->GetWindowRect(&r);
            if (text_list_field_empty(r))
                continue;
            if (text_list_field_empty(all))
                all = r;
            else
                UnionRect(&all, &all, &r);
        }
    if (text_list_field_empty(all))
        return;
    gfx_set_bg_color(m_ctx, kPaletteLightGrey, kPaletteLightGrey);
    // The cell rectangles are relative to the list, so the origin of the drawing area is added.
    gfx_erase_rect(m_ctx, area->left + all.left, area->top + all.top, all.right - all.left,
                   all.bottom - all.top);
}

void CDP_TextListField::OnResize() {
    RECT client;
    GetClientRect(&client);
    if (text_list_field_empty(client))
        return;
    // A taller list may need more results than have been fetched, so they are fetched before the
    // rows are rebuilt for the new size.
    if (m_searcher) {
        if (!m_searcher->HasRowIndex())
            m_searcher->FetchUpTo(std::max<std::uint32_t>(GetVisibleRows(true), 1));
        m_result_count = m_searcher->GetResultCount();
        LoadVisibleRows();
    }
    UpdateLayout();
}

void CDP_TextListField::OnKeyDown(std::uint32_t key, std::uint32_t repeat) {
    const std::int32_t rows = static_cast<std::int32_t>(m_rows.size());
    const std::int32_t n = static_cast<std::int32_t>(repeat);
    switch (key) {
    case VK_RETURN:
        // Posts the index of the loaded row, which GetRowData turns into the caller's data or the
        // result number.
        if (m_selected >= 0 && m_selected < rows)
            PostToParent(CDP_WM_LIST_ACTIVATED, m_selected);
        break;
    case VK_UP:
        // A repeated key stops at the first row instead of running off the list.
        if (m_selected > 0)
            SelectRow(std::max(m_selected - n, 0), true);
        // The list scrolls along with the selection. With nothing selected the arrow keys just
        // scroll.
        ScrollBy(-n, false);
        break;
    case VK_DOWN:
        if (m_selected >= 0 && m_selected < rows - 1)
            SelectRow(std::min(m_selected + n, rows - 1), true);
        ScrollBy(n, false);
        break;
    default:
        break;
    }
}

void CDP_TextListField::OnPenDown(std::int32_t x, std::int32_t y) {
    const std::int32_t row = HitTest(x, y);
    if (row < 0)
        return;
    // The row is selected wherever it is touched. A touch on the check cell also toggles the tick,
    // and does so before posting the activation, so the parent reads the new state.
    SelectRow(row, true);
    const std::int32_t check = GetCellIndex(CDP_LIST_CHECK);
    if (check >= 0) {
        RECT r;
        m_rows[row].cells[check]->GetWindowRect(&r);
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) {
            SetCheck(static_cast<std::uint32_t>(row), !GetCheck(static_cast<std::uint32_t>(row)));
            PostToParent(CDP_WM_LIST_ACTIVATED, row);
        }
    }
    // Comes last because the shell watches the pen here to recognise a press and hold; the
    // selection has already been posted by then. The flag has the parent told of the gesture.
    if (m_hWnd) {
        SHRGINFO info{};
        info.cbSize = sizeof info;
        info.hwndClient = m_hWnd;
        info.ptDown = POINT{x, y};
        info.dwFlags = SHRG_NOTIFYPARENT;
        SHRecognizeGesture(&info);
    }
}

void CDP_TextListField::OnTap(std::int32_t x, std::int32_t y) {
    if (HitTest(x, y) >= 0)
        PostToParent(CDP_WM_LIST_TAPPED, reinterpret_cast<LPARAM>(this));
}

// Posting returns before the parent acts, so the rows may have been rebuilt by the time it reads
// an index from the message; GetRowData answers CDP_LIST_NO_ITEM for a row that is gone.
void CDP_TextListField::PostToParent(UINT msg, LPARAM l) {
    if (!m_hWnd)
        return;
    if (HWND parent = ::GetParent(m_hWnd))
        ::PostMessageW(parent, msg, reinterpret_cast<WPARAM>(m_hWnd), l);
}

BOOL CDP_TextListField::SubclassDlgItem(UINT id, CWnd *parent) {
    // A control from a dialog template may lack the scroll bar and border that PreCreateWindow
    // gives a window created in code, so they are added before the control is taken over.
    if (HWND control = ::GetDlgItem(parent->GetSafeHwnd(), static_cast<int>(id)))
        ::SetWindowLongW(control, GWL_STYLE,
                         ::GetWindowLongW(control, GWL_STYLE) | WS_VSCROLL | WS_BORDER);
    return CDP_GFXField::SubclassDlgItem(id, parent);
}

BOOL CDP_TextListField::PreCreateWindow(CREATESTRUCT &cs) {
    cs.style |= WS_VSCROLL | WS_BORDER;
    return CDP_FieldGroup::PreCreateWindow(cs);
}

BOOL CDP_TextListField::PreTranslateMessage(MSG *msg) {
    // The list's own keys are handled before translation and go no further, so the dialog's
    // keyboard navigation does not take the arrows or Return. Keys for a child window are passed
    // on. The low byte of lParam serves as the repeat count.
    if (msg->message == WM_KEYDOWN && msg->hwnd == m_hWnd) {
        OnKeyDown(static_cast<std::uint32_t>(msg->wParam),
                  static_cast<std::uint32_t>(msg->lParam & 0xFF));
        return TRUE;
    }
    return CDP_FieldGroup::PreTranslateMessage(msg);
}

BOOL CDP_TextListField::OnWndMsg(UINT msg, WPARAM w, LPARAM l, LRESULT *result) {
    switch (msg) {
    case WM_VSCROLL:
        // The thumb position arrives in 16 bits and is read as signed.
        OnVScroll(LOWORD(w), static_cast<std::int16_t>(HIWORD(w)));
        *result = 0;
        return TRUE;
    case WM_KEYDOWN:
        OnKeyDown(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(l & 0xFF));
        *result = 0;
        return TRUE;
    // A check cell names itself by its window handle, which is looked up among the cells to post
    // the row's index. A handle that belongs to no cell leaves the message unhandled.
    case CDP_WM_CHECK_TOGGLED:
        for (std::size_t i = 0; i < m_rows.size(); ++i)
            for (const auto &cell : m_rows[i].cells)
                if (cell->m_hWnd && reinterpret_cast<WPARAM>(cell->m_hWnd) == w) {
                    PostToParent(CDP_WM_LIST_ACTIVATED, static_cast<LPARAM>(i));
                    *result = 0;
                    return TRUE;
                }
        return FALSE;
    default:
        break;
    }
    return CDP_FieldGroup::OnWndMsg(msg, w, l, result);
}
