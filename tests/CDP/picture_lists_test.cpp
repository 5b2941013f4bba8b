// The picture lists and the paragraph list: waypoint symbols sorted by name (all, or those the
// user's waypoints use), the launchers' icon list choosing by a release over the pressed item,
// and paragraphs copied deep.

#include "CDP/CDP_ParagraphText.h"
#include "CDP/CDP_SymbolListField.h"
#include "NVM/nvm.h"
#include "TXT/txt.h"
#include "UDB/udb.h"
#include "field_fixture.h"
#include "support/standin/user_data.h"

#include "gwe/window.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

namespace sd = tessel::test::standin;

class PictureLists : public fieldtest::WhiteParentTest {
protected:
    PictureLists() : WhiteParentTest({0, 30, 240, 290}) {}
    void SetUp() override {
        WhiteParentTest::SetUp();
        // Runs after the base has set up and before the waypoint store; TearDown goes the other
        // way and ends this before the base.
        nvm_init();
        udb_wpt_init();
    }
    void TearDown() override {
        nvm_term();
        WhiteParentTest::TearDown();
    }

    // Column 1 holds the name. The static_cast is not checked at run time, so it depends on that
    // column being made of CDP_TextField cells.
    static std::string row_text(CDP_SymbolListField &list, std::uint32_t row) {
        return static_cast<CDP_TextField *>(list.GetCell(row, 1))->Text();
    }
};

TEST_F(PictureLists, AllSymbolsSortedByNameThoseOfEqualNameByNumber) {
    CDP_SymbolListField list(0, false);
    ASSERT_TRUE(list.CreateField({0, 0, 200, 200}, parent(), 1));
    ASSERT_EQ(list.GetRowCount(), 88u);
    EXPECT_EQ(list.GetRowHeight(), 20u);
    for (std::uint32_t row = 1; row < 88; ++row) {
        // Comparing neighbours is enough to prove the order of the whole list.
        const std::string a = row_text(list, row - 1), b = row_text(list, row);
        ASSERT_LE(a, b) << row;
        // Equal names must come in rising order of the row data, which makes the order of the list
        // definite.
        if (a == b) {
            EXPECT_LT(list.GetRowData(row - 1), list.GetRowData(row)) << a;
        }
        // In this list the row data is the symbol number itself; the list under "All Waypoints"
        // below stores it differently.
        EXPECT_EQ(list.GetSymbol(row), list.GetRowData(row));
    }
    // "Diver Down" is the name of 22 and 23: 22 comes first.
    std::vector<std::uint32_t> divers;
    for (std::uint32_t row = 0; row < 88; ++row)
        if (row_text(list, row) == "Diver Down")
            divers.push_back(list.GetRowData(row));
    EXPECT_EQ(divers, (std::vector<std::uint32_t>{22, 23}));
}

TEST_F(PictureLists, UsedSymbolsUnderAllWaypoints) {
    sd::UserData data;
    data.add_waypoint({"HANGAR", {}, 1});
    data.add_waypoint({"LIONS", {}, 87});
    // A second waypoint with symbol 87 must not add a second row for it.
    data.add_waypoint({"GATE", {}, 87});
    // The store keeps a symbol it does not know as the plain waypoint.
    data.add_waypoint({"ODD", {}, 500});
    CDP_SymbolListField list(1, true);
    ASSERT_TRUE(list.CreateField({0, 0, 200, 200}, parent(), 1));
    // The heading row and three symbols: 1, 87, and 85, as which the unknown 500 is kept.
    ASSERT_EQ(list.GetRowCount(), 4u);
    // Under the heading the row data is the symbol number plus one, as in 1 + 1 = 2 for Airport,
    // which leaves 0 for the heading itself. The heading reports symbol 88, one past the highest
    // used here, and stays first although the others are sorted by name.
    const struct {
        const char *text;
        std::uint32_t data;
        std::uint16_t symbol;
    } rows[] = {{"All Waypoints", 0, 88}, {"Airport", 2, 1}, {"Waypoint", 86, 85}, {"Zoo", 88, 87}};
    for (std::uint32_t row = 0; row < 4; ++row) {
        EXPECT_EQ(row_text(list, row), rows[row].text);
        EXPECT_EQ(list.GetRowData(row), rows[row].data);
        EXPECT_EQ(list.GetSymbol(row), rows[row].symbol);
    }
    // Takes a symbol number, not a row; symbol 1 happens to be in row 1.
    list.SelectSymbol(1);
    EXPECT_EQ(list.GetSelectedRow(), 1);
    MSG m;
    // Selecting from code posts no notice to the parent. The filter looks for that one message, so
    // others waiting in the queue do not matter.
    EXPECT_FALSE(PeekMessageW(&m, parent_, CDP_WM_LIST_SELECTED, CDP_WM_LIST_SELECTED, PM_REMOVE));
    // The list's bottom moves above the input panel, less the margin.
    list.SetBottomMargin(4);
    list.FitAbove(150);
    RECT r;
    list.GetWindowRect(&r);
    // GetWindowRect answers in screen coordinates, so the parent's client origin is subtracted to
    // get back to the numbers used to place the list.
    POINT top_left{0, 0};
    ::ClientToScreen(parent_, &top_left);
    // 150 less the margin of 4. The top stays at 0, so the list is made shorter and not moved.
    EXPECT_EQ(r.bottom - top_left.y, 146);
    EXPECT_EQ(r.top - top_left.y, 0);
}

TEST_F(PictureLists, IconListChoosesOnlyByReleaseOverThePressedItem) {
    std::vector<std::pair<UINT, LPARAM>> chosen;
    tessel::test::WindowParams p;
    p.rect = {0, 30, 240, 290};
    // The host window only listens: it notes the list's message and returns nullopt for every
    // message.
    const HWND host = tessel::test::create_window(
        p, [&](HWND, UINT msg, WPARAM, LPARAM l) -> std::optional<LRESULT> {
            if (msg == WM_APP + 21)
                chosen.emplace_back(msg, l);
            return std::nullopt;
        });
    CDP_IconListCtrl icons;
    ASSERT_TRUE(icons.Create(WS_CHILD | WS_VISIBLE | LVS_ICON | LVS_SINGLESEL, {0, 0, 240, 200},
                             CWnd::FromHandle(host), 5));
    // The second bitmap is missing: the item keeps its text and shows no picture.
    const CDP_IconItem items[] = {{225, 314, 0, 1}, {99999, 315, 0, 2}, {226, 316, 0, 3}};
    icons.SetItems(items, 3);
    // The item whose bitmap is missing still counts, so the third item keeps index 2.
    ASSERT_EQ(icons.GetItemCount(), 3);
    RECT first, third;
    ASSERT_TRUE(icons.GetItemRect(0, &first, LVIR_ICON));
    ASSERT_TRUE(icons.GetItemRect(2, &third, LVIR_ICON));
    // The centre of the icon, packed as the mouse messages expect it; item rectangles are already
    // in client coordinates.
    const auto at = [](const RECT &r) {
        return MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    };
    ::SendMessageW(icons.GetSafeHwnd(), WM_LBUTTONDOWN, MK_LBUTTON, at(first));
    ::SendMessageW(icons.GetSafeHwnd(), WM_LBUTTONUP, 0, at(third));
    // Pressed on the first item and released on the third, so neither is chosen.
    EXPECT_TRUE(chosen.empty());
    ::SendMessageW(icons.GetSafeHwnd(), WM_LBUTTONDOWN, MK_LBUTTON, at(third));
    ::SendMessageW(icons.GetSafeHwnd(), WM_LBUTTONUP, 0, at(third));
    ASSERT_EQ(chosen.size(), 1u);
    // The message carries the item's index, 2, and not the 3 given as the last member of its
    // entry.
    EXPECT_EQ(chosen[0].second, 2);
    // The choice leaves no item selected.
    EXPECT_EQ(icons.GetItemState(2, LVIS_SELECTED), 0u);
    // The list goes first, while its parent window still exists.
    icons.DestroyWindow();
    DestroyWindow(host);
}

TEST(ParagraphText, CopiesAreDeepAndAssigningItselfKeepsIt) {
    CDP_ParagraphText list;
    list.Add({1, "Main St"});
    list.Add({7, "Exit 4"});
    // An assignment that emptied the target before copying would lose both entries here.
    list.Assign(list);
    ASSERT_EQ(list.GetCount(), 2);
    CDP_ParagraphText copy(list);
    // The copy is read only after the original is emptied, so shared storage would show up as
    // missing entries or text.
    list.RemoveAll();
    EXPECT_EQ(list.GetCount(), 0);
    ASSERT_EQ(copy.GetCount(), 2);
    CDP_Paragraph p;
    copy.Get(1, &p);
    EXPECT_EQ(p.id, 7);
    EXPECT_STREQ(p.text.GetBuffer(), "Exit 4");
}

} // namespace
