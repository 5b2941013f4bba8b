// The text list: column widths, scrolling by rows and through a searcher's results in both
// modes, the searching row, selection colours, keys and the messages to the parent.

#include "CDP/CDP_BitmapField.h"
#include "CDP/CDP_FoundItemCells.h"
#include "CDP/CDP_ListCells.h"
#include "CDP/CDP_Searcher.h"
#include "CDP/CDP_TextListField.h"
#include "field_fixture.h"
#include "support/searcher/searcher.h"
#include "support/ui/ui.h"
#include "support/ui/window.h"

#include "gwe/window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using tessel::test::DatabaseSearcher;
using tessel::test::numbered_results;
using tessel::test::TableSearcher;

constexpr std::uint16_t kListOnWhite = 0x0E01;
constexpr std::uint32_t kListStyle = 0x202;
// The window's frame: a one-pixel border on each side and the 13-pixel scroll bar.
constexpr int kFrameX = 2 + 13, kFrameY = 2;

class TextList : public fieldtest::WhiteParentTest {
protected:
    TextList() : WhiteParentTest({0, 30, 240, 290}) {}

    // A list whose client area is `width` x (rows whole rows + 1) pixels.
    std::unique_ptr<CDP_TextListField> make(std::vector<std::uint32_t> columns, int width,
                                            int rows) {
        auto list = std::make_unique<CDP_TextListField>(kListStyle, kListOnWhite, 1);
        for (std::uint32_t c : columns)
            EXPECT_TRUE(list->AddColumn(c, false));
        const int height = rows * static_cast<int>(list->GetRowHeight()) + 1;
        EXPECT_TRUE(list->CreateField({10, 10, 10 + width + kFrameX, 10 + height + kFrameY},
                                      parent(), 100));
        list->UpdateLayout();
        return list;
    }

    static RECT rect_of(const CDP_GFXField *cell) {
        RECT r;
        cell->GetWindowRect(&r);
        return r;
    }
};

TEST_F(TextList, ColumnsTakeTheRowHeightAndTextTheRest) {
    const struct Case {
        std::uint32_t style;
        std::vector<std::uint32_t> columns;
        std::uint32_t row_height;
        std::vector<int> widths; // of the cells of a row, left to right
    } cases[] = {
        {0x202, {CDP_LIST_SYMBOL, CDP_LIST_TEXT}, 16, {16, 84}},
        {0x201, {CDP_LIST_CHECK, CDP_LIST_SYMBOL, CDP_LIST_TEXT}, 14, {14, 14, 72}},
        {0x203, {CDP_LIST_TEXT, CDP_LIST_CHECK}, 21, {79, 21}},
    };
    for (const Case &c : cases) {
        CDP_TextListField list(c.style, kListOnWhite, 1);
        for (std::uint32_t kind : c.columns)
            list.AddColumn(kind, false);
        EXPECT_FALSE(list.AddColumn(c.columns[0], false));
        ASSERT_EQ(list.GetRowHeight(), c.row_height);
        const int height = 3 * static_cast<int>(c.row_height) + 1;
        ASSERT_TRUE(
            list.CreateField({10, 10, 10 + 100 + kFrameX, 10 + height + kFrameY}, parent(), 100));
        list.AddRow("Airport", 1, true);
        list.AddRow("Zoo", 2, true);
        // Two rows need no scroll bar: the content is the whole client area.
        RECT client;
        list.GetClientRect(&client);
        ASSERT_EQ(client.right, 100 + 13);
        int x = 0;
        for (std::size_t i = 0; i < c.widths.size(); ++i) {
            const RECT r = rect_of(list.GetCell(1, static_cast<std::uint32_t>(i)));
            EXPECT_EQ(r.left, x) << c.style << " cell " << i;
            const int width = c.widths[i] + (list.GetCellIndex(CDP_LIST_TEXT) == int(i) ? 13 : 0);
            EXPECT_EQ(r.right - r.left, width) << c.style << " cell " << i;
            // The second row starts one pitch down; one pixel of it is the separator.
            EXPECT_EQ(r.top, static_cast<int>(c.row_height));
            EXPECT_EQ(r.bottom - r.top, static_cast<int>(c.row_height) - 1);
            x = r.right;
        }
        EXPECT_EQ(list.GetCellIndex(CDP_LIST_TEXT),
                  static_cast<int>(std::find(c.columns.begin(), c.columns.end(), CDP_LIST_TEXT) -
                                   c.columns.begin()));
    }
}

TEST_F(TextList, EnsureVisibleScrollsTheLeastAndKeepsAFullPage) {
    auto list = make({CDP_LIST_TEXT}, 100, 5);
    for (std::uint32_t i = 0; i < 20; ++i)
        list->AddRow(("Street " + std::to_string(i)).c_str(), i, false);
    list->UpdateLayout();
    ASSERT_EQ(list->GetVisibleRows(false), 5u);
    const struct Case {
        int item;
        bool at_top;
        std::uint32_t first;
        bool moved;
    } steps[] = {
        {19, false, 15, true}, // the last of 20 in 5 rows
        {17, false, 15, false}, {3, false, 3, true},   {7, false, 3, false},
        {8, false, 4, true},    {10, true, 10, true},  {18, true, 15, true}, // a full page stays
        {-1, false, 15, true},  {20, false, 15, true}, // outside: relayout only
    };
    for (const auto &s : steps) {
        EXPECT_EQ(list->EnsureVisible(s.item, s.at_top), s.moved) << s.item;
        EXPECT_EQ(list->GetFirstRow(), s.first) << s.item;
        if (s.item >= 0 && s.item < 20) {
            EXPECT_TRUE(list->IsRowVisible(s.item));
        }
    }
    // Rows above the first have moved out of the client area.
    EXPECT_LT(rect_of(list->GetCell(14, 0)).top, 0);
    EXPECT_EQ(rect_of(list->GetCell(15, 0)).top, 0);
}

TEST_F(TextList, KeysMoveTheSelectionAndStopAtTheEnds) {
    auto list = make({CDP_LIST_TEXT}, 100, 5);
    for (std::uint32_t i = 0; i < 8; ++i)
        list->AddRow(("Row " + std::to_string(i)).c_str(), 100 + i, false);
    list->UpdateLayout();

    // Without a selection the keys only scroll, and Enter says nothing.
    list->OnKeyDown(VK_DOWN, 1);
    list->OnKeyDown(VK_RETURN, 1);
    EXPECT_EQ(list->GetSelectedRow(), -1);
    EXPECT_EQ(list->GetFirstRow(), 1u);
    EXPECT_TRUE(posted(CDP_WM_LIST_ACTIVATED).empty());

    const struct Step {
        UINT key;
        std::uint32_t repeat;
        int selected;
    } steps[] = {
        {VK_DOWN, 1, 1}, {VK_DOWN, 4, 5}, {VK_DOWN, 9, 7}, // a long repeat stops at the last row
        {VK_DOWN, 1, 7},                                   // the last row only scrolls
        {VK_UP, 3, 4},   {VK_UP, 9, 0},   {VK_UP, 1, 0},
    };
    list->SelectRow(0, false);
    for (const Step &s : steps) {
        list->OnKeyDown(s.key, s.repeat);
        EXPECT_EQ(list->GetSelectedRow(), s.selected) << s.key << " x" << s.repeat;
    }
    // Each selection made by a key told the parent.
    const auto selected = posted(CDP_WM_LIST_SELECTED);
    ASSERT_EQ(selected.size(), 5u);
    EXPECT_EQ(selected[0].wParam, reinterpret_cast<WPARAM>(list->GetSafeHwnd()));
    EXPECT_EQ(selected[0].lParam, reinterpret_cast<LPARAM>(list.get()));

    list->SelectRow(2, false);
    list->OnKeyDown(VK_RETURN, 1);
    const auto activated = posted(CDP_WM_LIST_ACTIVATED);
    ASSERT_EQ(activated.size(), 1u);
    EXPECT_EQ(activated[0].lParam, 2);
    EXPECT_EQ(list->GetRowData(2), 102u);
}

TEST_F(TextList, TheSelectedRowSwapsItsColours) {
    auto list = make({CDP_LIST_CHECK, CDP_LIST_TEXT}, 100, 4);
    for (std::uint32_t i = 0; i < 3; ++i)
        list->AddRow("Row", i, false);
    list->UpdateLayout();
    list->SelectRow(1, true);
    for (std::uint32_t row = 0; row < 3; ++row)
        for (std::uint32_t cell = 0; cell < 2; ++cell)
            EXPECT_EQ(list->GetCell(row, cell)->GetColorWord(), row == 1 ? 0x010E : kListOnWhite);
    EXPECT_EQ(posted(CDP_WM_LIST_SELECTED).size(), 1u);
    // A row outside the list selects none.
    list->SelectRow(7, false);
    EXPECT_EQ(list->GetSelectedRow(), -1);
    EXPECT_EQ(list->GetCell(1, 1)->GetColorWord(), kListOnWhite);
    EXPECT_TRUE(posted(CDP_WM_LIST_SELECTED).empty());

    // Check and symbol accessors stay quiet for rows and columns that do not exist.
    list->SetCheck(2, true);
    EXPECT_TRUE(list->GetCheck(2));
    EXPECT_FALSE(list->GetCheck(9));
    EXPECT_EQ(list->GetSymbol(0), CDP_NO_SYMBOL);
    list->SetSymbol(0, 5, nullptr);
}

TEST_F(TextList, SearcherRowsFollowTheScrollPosition) {
    TableSearcher searcher(numbered_results(20));
    auto list = make({CDP_LIST_SYMBOL, CDP_LIST_TEXT}, 120, 5);
    list->SetSearcher(&searcher, CDP_LIST_SELECT | CDP_LIST_NOTIFY);
    // Only the rows in view exist (a partly visible sixth row counts).
    EXPECT_EQ(list->GetRowCount(), 5u);
    EXPECT_EQ(list->GetItemCount(), 20);
    EXPECT_EQ(list->GetSelectedRow(), 0);
    EXPECT_TRUE(searcher.IsSelected(0));
    EXPECT_EQ(posted(CDP_WM_LIST_SELECTED).size(), 1u);

    list->ScrollBy(1, true); // one page less one row
    EXPECT_EQ(list->GetFirstRow(), 4u);
    auto *text = static_cast<CDP_TextField *>(list->GetCell(0, 1));
    EXPECT_EQ(text->Text(), "Item 4");
    EXPECT_EQ(list->GetRowData(0), 4u);
    EXPECT_EQ(list->GetSymbol(0), 148);
    // The selected result scrolled out of view: no row shows it.
    EXPECT_EQ(list->GetCell(0, 1)->GetColorWord(), kListOnWhite);

    list->ScrollBy(20, false); // clamped to the last page
    EXPECT_EQ(list->GetFirstRow(), 15u);
    EXPECT_EQ(static_cast<CDP_TextField *>(list->GetCell(4, 1))->Text(), "Item 19");

    // Detaching resets the searcher and empties the list.
    list->RemoveRows(true);
    EXPECT_EQ(searcher.resets, 1u);
    EXPECT_EQ(list->GetRowCount(), 0u);
    EXPECT_EQ(list->GetItemCount(), 0);
}

TEST_F(TextList, SearchingRowSitsBelowTheResults) {
    TableSearcher few(numbered_results(3)), many(numbered_results(8));
    auto list = make({CDP_LIST_SYMBOL, CDP_LIST_TEXT}, 120, 6);
    list->SetSearcher(&few, CDP_LIST_SEARCHING);
    EXPECT_EQ(list->GetRowCount(), 3u);
    const RECT searching = rect_of(&list->SearchingText());
    RECT client;
    list->GetClientRect(&client);
    const int pitch = static_cast<int>(list->GetRowHeight());
    EXPECT_FALSE(list->SearchingText().IsHidden());
    EXPECT_EQ(list->SearchingText().Text(), "Searching...");
    // The fourth row, in the list's client coordinates.
    POINT origin{0, 0};
    ::ClientToScreen(list->GetSafeHwnd(), &origin);
    EXPECT_EQ(searching.top - origin.y, 3 * pitch);
    EXPECT_EQ(searching.bottom - searching.top, pitch - 1);

    // With more results than rows the scroll range counts one row for "Searching...".
    list->SetSearcher(&many, CDP_LIST_SEARCHING);
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_ALL;
    ASSERT_TRUE(::GetScrollInfo(list->GetSafeHwnd(), SB_VERT, &info));
    EXPECT_EQ(info.nMax, 8);
    EXPECT_EQ(info.nPage, 6u);
    list->SetSearcher(&many, 0);
    ASSERT_TRUE(::GetScrollInfo(list->GetSafeHwnd(), SB_VERT, &info));
    EXPECT_EQ(info.nMax, 7);
    EXPECT_TRUE(list->SearchingText().IsHidden());
}

TEST_F(TextList, DatabaseSearchMovesItsWindowAndCutsThumbJumps) {
    DatabaseSearcher searcher(numbered_results(500, "Place"));
    auto list = make({CDP_LIST_TEXT}, 120, 6);
    list->SetSearcher(&searcher, CDP_LIST_SELECT);
    EXPECT_EQ(searcher.window, 6u);
    EXPECT_EQ(list->GetItemCount(), 16384);
    EXPECT_EQ(list->GetRowCount(), 6u);

    // A thumb dragged ten pages down moves one page.
    ::SendMessageW(list->GetSafeHwnd(), WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 60), 0);
    ASSERT_EQ(searcher.fetches, (std::vector<std::int32_t>{6}));
    EXPECT_EQ(searcher.start, 6u);
    EXPECT_EQ(static_cast<CDP_TextField *>(list->GetCell(0, 0))->Text(), "Place 6");
    // Dragging and the ends are ignored while the search reads window by window.
    ::SendMessageW(list->GetSafeHwnd(), WM_VSCROLL, MAKEWPARAM(SB_THUMBTRACK, 900), 0);
    ::SendMessageW(list->GetSafeHwnd(), WM_VSCROLL, SB_BOTTOM, 0);
    EXPECT_EQ(searcher.fetches.size(), 1u);
    ::SendMessageW(list->GetSafeHwnd(), WM_VSCROLL, SB_LINEDOWN, 0);
    EXPECT_EQ(searcher.fetches.back(), 1);
    EXPECT_EQ(static_cast<CDP_TextField *>(list->GetCell(0, 0))->Text(), "Place 7");
    // The first result stays selected while the window moves past it; no row shows it.
    EXPECT_TRUE(searcher.HasSelection());
    EXPECT_EQ(list->GetSelectedRow(), -1);
    ::SendMessageW(list->GetSafeHwnd(), WM_VSCROLL, SB_PAGEUP, 0);
    EXPECT_EQ(searcher.start, 1u);
    EXPECT_EQ(list->GetSelectedRow(), -1);
    ::SendMessageW(list->GetSafeHwnd(), WM_VSCROLL, SB_LINEUP, 0);
    EXPECT_EQ(list->GetSelectedRow(), 0);
}

TEST_F(TextList, AStaleRowAnswersNoItem) {
    TableSearcher searcher(numbered_results(6));
    auto list = make({CDP_LIST_TEXT}, 120, 6);
    list->SetSearcher(&searcher, CDP_LIST_SELECT);
    list->SelectRow(5, false);
    list->OnKeyDown(VK_RETURN, 1);
    const auto activated = posted(CDP_WM_LIST_ACTIVATED);
    ASSERT_EQ(activated.size(), 1u);
    // The search refresh rebuilds the rows from fewer results before the parent asks.
    searcher.SetResults(numbered_results(2));
    list->SetSearcher(&searcher, CDP_LIST_REFRESH);
    EXPECT_EQ(list->GetRowCount(), 2u);
    EXPECT_EQ(list->GetRowData(static_cast<std::uint32_t>(activated[0].lParam)), CDP_LIST_NO_ITEM);
    EXPECT_EQ(list->GetRowData(1), 1u);
}

TEST_F(TextList, OddResultsShowWhatTheyCan) {
    auto results = numbered_results(3);
    results[0].name = std::string(400, 'A');
    results[1].type = 4000; // a type the bitmap set has no picture for
    results[2].type = CDP_NO_SYMBOL;
    TableSearcher searcher(results);
    auto list = make({CDP_LIST_SYMBOL, CDP_LIST_TEXT}, 120, 4);
    list->SetSearcher(&searcher, 0);
    ASSERT_EQ(list->GetRowCount(), 3u);
    EXPECT_EQ(static_cast<CDP_TextField *>(list->GetCell(0, 1))->Text(), std::string(150, 'A'));
    EXPECT_EQ(list->GetSymbol(1), 4000);
    EXPECT_EQ(list->GetSymbol(2), 148); // a result without a type shows the default symbol
    // Drawing the row without a picture draws the others.
    ::InvalidateRect(list->GetSafeHwnd(), nullptr, TRUE);
    UpdateWindow(list->GetSafeHwnd());
}

// Taps on the user-interface harness: the pen on a check box toggles it and activates the row,
// on the text it only selects, and lifting it over a row reports the tap.
TEST(TextListTaps, PenOnACheckBoxTogglesItAndActivatesTheRow) {
    tessel::test::Ui ui;
    std::unique_ptr<fieldtest::Engine> engine;
    std::unique_ptr<CDP_TextListField> list;
    std::vector<MSG> got;
    HWND parent = nullptr;
    ui.call([&] {
        engine = std::make_unique<fieldtest::Engine>();
        tessel::test::WindowParams p;
        p.rect = {0, 30, 240, 290};
        p.white = true;
        parent = tessel::test::create_window(
            p, [&](HWND w, UINT msg, WPARAM wp, LPARAM lp) -> std::optional<LRESULT> {
                if (msg >= CDP_WM_LIST_SELECTED && msg <= CDP_WM_LIST_TAPPED)
                    got.push_back(MSG{w, msg, wp, lp, 0, {}});
                return std::nullopt;
            });
        list = std::make_unique<CDP_TextListField>(kListStyle, kListOnWhite, 1);
        list->AddColumn(CDP_LIST_CHECK, false);
        list->AddColumn(CDP_LIST_TEXT, false);
        list->CreateField({10, 10, 150, 100}, CWnd::FromHandle(parent), 1);
        for (std::uint32_t i = 0; i < 3; ++i)
            list->AddRow("Avoid", i, false);
        list->UpdateLayout();
    });
    const auto on_screen = [&](const CDP_GFXField *cell) {
        RECT r;
        cell->GetWindowRect(&r);
        POINT p{r.left + 4, r.top + 4};
        ::ClientToScreen(list->GetSafeHwnd(), &p);
        return p;
    };
    // The parent's messages are read on the thread that records them.
    const auto count = [&](UINT msg) {
        std::ptrdiff_t n = 0;
        ui.call([&] {
            n = std::count_if(got.begin(), got.end(),
                              [&](const MSG &m) { return m.message == msg; });
        });
        return n;
    };
    const POINT check = on_screen(list->GetCell(1, 0)), text = on_screen(list->GetCell(2, 1));
    ui.tap(check.x, check.y);
    ui.call([&] {
        EXPECT_TRUE(list->GetCheck(1));
        EXPECT_EQ(list->GetSelectedRow(), 1);
    });
    EXPECT_EQ(count(CDP_WM_LIST_ACTIVATED), 1);
    ui.call([&] {
        const auto activated = std::find_if(got.begin(), got.end(), [](const MSG &m) {
            return m.message == CDP_WM_LIST_ACTIVATED;
        });
        ASSERT_NE(activated, got.end());
        EXPECT_EQ(activated->lParam, 1);
    });
    ui.tap(text.x, text.y);
    ui.call([&] {
        EXPECT_FALSE(list->GetCheck(2));
        EXPECT_EQ(list->GetSelectedRow(), 2);
    });
    EXPECT_EQ(count(CDP_WM_LIST_ACTIVATED), 1);
    EXPECT_EQ(count(CDP_WM_LIST_SELECTED), 2);
    EXPECT_EQ(count(CDP_WM_LIST_TAPPED), 2);
    // Below the rows nothing is hit.
    RECT client;
    ui.call([&] { list->GetClientRect(&client); });
    POINT below{20, client.bottom - 3};
    ui.call([&] { ::ClientToScreen(list->GetSafeHwnd(), &below); });
    ui.tap(below.x, below.y);
    EXPECT_EQ(count(CDP_WM_LIST_TAPPED), 2);
    ui.call([&] {
        list.reset();
        DestroyWindow(parent);
        engine.reset();
    });
}

} // namespace
