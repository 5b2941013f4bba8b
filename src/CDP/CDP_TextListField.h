// The scrolling list of the user interface: a field group whose children are the cells of its
// rows, one cell per column (check box, symbol, text, found item). It holds rows its owner adds,
// or only the rows in view of the results of a searcher, rebuilt as it scrolls. It tells its
// parent window what happens by posted messages. User-interface thread only.
#pragma once

#include "CDP/CDP_FieldGroup.h"
#include "CDP/CDP_TextField.h"
#include "MDB/mdb.h"

#include <cstdint>
#include <memory>
#include <vector>

class CDP_Searcher;

// Column kinds, added in display order.
inline constexpr std::uint32_t CDP_LIST_CHECK = 1;
inline constexpr std::uint32_t CDP_LIST_SYMBOL = 2;
inline constexpr std::uint32_t CDP_LIST_TEXT = 4;
inline constexpr std::uint32_t CDP_LIST_FOUND_ITEM = 8;

// Flags of SetSearcher.
inline constexpr std::uint32_t CDP_LIST_SELECT = 0x01;    // select a row
inline constexpr std::uint32_t CDP_LIST_NOTIFY = 0x04;    // tell the parent of that selection
inline constexpr std::uint32_t CDP_LIST_SEARCHING = 0x08; // show the "Searching..." row
inline constexpr std::uint32_t CDP_LIST_REFRESH = 0x10;   // keep position and selection

// Messages to the parent window (wParam the list's window).
inline constexpr UINT CDP_WM_LIST_SELECTED = WM_APP + 20;  // lParam the list
inline constexpr UINT CDP_WM_LIST_ACTIVATED = WM_APP + 21; // lParam the row index
inline constexpr UINT CDP_WM_LIST_TAPPED = WM_APP + 25;    // lParam the list

// The answer of GetRowData for a row that no longer exists (a rebuild came between the message
// and the parent's question); parents ignore it.
inline constexpr std::uint32_t CDP_LIST_NO_ITEM = 0xFFFFFFFFu;

class CDP_TextListField : public CDP_FieldGroup {
public:
    CDP_TextListField(std::uint32_t style, std::uint16_t colour_word, std::uint32_t lines);
    ~CDP_TextListField() override;

    // False when the list has the kind already.
    bool AddColumn(std::uint32_t kind, bool relayout);
    void RemoveAll(bool release_searcher);

    // Appends a row with one cell per column; answers its index.
    std::int32_t AddRow(const char *text, std::uint32_t data, bool relayout);
    void RemoveRows(bool release_searcher);
    std::uint32_t GetRowData(std::uint32_t row) const;
    void SetRowText(std::uint32_t row, const char *text);
    bool GetCheck(std::uint32_t row) const;
    void SetCheck(std::uint32_t row, bool ticked);
    std::uint16_t GetSymbol(std::uint32_t row) const;
    void SetSymbol(std::uint32_t row, std::uint16_t symbol, const mdb_obj_key *object);
    // Kept for the text cells; applied by the next SetRowText.
    void SetHighlightText(const CString &text, std::uint32_t rgb);
    void SetLineCount(std::uint32_t lines, bool relayout);

    // Rows, or the results of the searcher (16384 while a database search can go on).
    std::int32_t GetItemCount();
    // Whole rows in the client area; with `partial` a partly visible last row counts.
    std::uint32_t GetVisibleRows(bool partial) const;
    void ScrollBy(std::int32_t n, bool pages);
    // Scrolls so that the item shows (at the top with `at_top`); true when the list moved.
    bool EnsureVisible(std::int32_t item, bool at_top);
    bool IsRowVisible(std::int32_t item);
    // The row with a cell under the point (client coordinates), or -1.
    std::int32_t HitTest(std::int32_t x, std::int32_t y) const;

    // Attaches the searcher (not owned; null detaches) as the row source; CDP_LIST_* flags.
    void SetSearcher(CDP_Searcher *searcher, std::uint32_t flags);
    void LoadVisibleRows();

    // A row outside the rows selects none.
    void SelectRow(std::int32_t row, bool notify);
    void UpdateRowColors();
    void UpdateLayout();
    void LayoutRows();

    using CWnd::OnKeyDown;
    void OnKeyDown(std::uint32_t key, std::uint32_t repeat);
    void OnVScroll(std::uint32_t code, std::int32_t thumb);

    std::uint32_t GetRowCount() const { return static_cast<std::uint32_t>(m_rows.size()); }
    std::int32_t GetSelectedRow() const { return m_selected; }
    std::uint32_t GetFirstRow() const { return m_first; }
    std::uint32_t GetRowHeight() const { return m_row_height; }
    // The index of a kind's first cell in a row, -1 when the list lacks the kind.
    std::int32_t GetCellIndex(std::uint32_t kind) const;
    // A row's cell, or null.
    CDP_GFXField *GetCell(std::uint32_t row, std::uint32_t index) const;
    CDP_TextField &SearchingText() { return m_searching; }

    BOOL SubclassDlgItem(UINT id, CWnd *parent);
    BOOL PreCreateWindow(CREATESTRUCT &cs) override;
    BOOL PreTranslateMessage(MSG *msg) override;
    void OnPenDown(std::int32_t x, std::int32_t y) override;
    void OnTap(std::int32_t x, std::int32_t y) override;
    void OnResize() override;
    void DrawBackground(const RECT *area) override;

protected:
    BOOL OnWndMsg(UINT msg, WPARAM w, LPARAM l, LRESULT *result) override;
    void SetRowHeight(std::uint32_t height) { m_row_height = height; }
    // The list reopens at the scroll box's position.
    void KeepScrollPosition() { m_first = static_cast<std::uint32_t>(m_scroll_pos); }

private:
    struct Row {
        std::vector<std::unique_ptr<CDP_GFXField>> cells;
        std::uint32_t data = 0;
    };
    struct Widths {
        std::int32_t direction = 0, distance = 0, count = 0, text = 0;
    };

    bool HasColumn(std::uint32_t kind) const;
    bool HasCountCell() const;
    Widths ColumnWidths(std::int32_t available) const;
    std::int32_t ColumnWidth(std::uint32_t kind, const Widths &w, std::uint32_t cell) const;
    void PostToParent(UINT msg, LPARAM l);
    void SetScroll(std::int32_t min, std::int32_t max, std::int32_t page);
    void SetScrollPos(std::int32_t pos);
    void FillFoundItem(Row &row, std::uint32_t item, std::vector<bool> &hidden);
    CDP_TextField *TextCell(std::uint32_t row) const;

    std::vector<std::uint32_t> m_columns;
    std::uint8_t m_realized = 0;
    std::uint32_t m_highlight_rgb = 0;
    CString m_highlight;
    std::vector<Row> m_rows;
    std::uint32_t m_result_count = 0;
    std::uint32_t m_row_height = 0;
    CDP_Searcher *m_searcher = nullptr;
    bool m_had_searcher = false;
    CDP_TextField m_searching;
    std::int32_t m_selected = -1;
    std::uint8_t m_searching_row = 0;
    std::uint32_t m_style;
    std::uint16_t m_colour_word;
    std::uint32_t m_lines = 1;
    std::uint32_t m_first = 0;
    // The scroll bar as last set (also without a window).
    std::int32_t m_scroll_min = 0, m_scroll_max = 0, m_scroll_page = 0, m_scroll_pos = 0;
};
