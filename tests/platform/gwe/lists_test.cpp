// List boxes, combo boxes, scroll bars and writable edits under the pen and the keys: which
// changes notify the parent, WM_DELETEITEM for every removed item, the combo's drop-down list in
// the nested loop, scroll tracking on the clock, typing with a limit.

#include "support/golden.h"
#include "support/ui/scroll_cases.h"
#include "support/ui/ui.h"
#include "support/ui/window.h"

#include "gwe/dialog.h"
#include "gwe/gdi.h"
#include "gwe/res.h"
#include "host/image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using tessel::test::create_window;
using tessel::test::Ui;
using tessel::test::WindowParams;

namespace {

// A white full-screen parent that records its children's notifications.
struct Parent {
    // Stays null until create() runs; the tests pass it to DestroyWindow and IsWindow.
    HWND hwnd = nullptr;
    std::vector<std::pair<int, int>> commands;       // (id, code)
    std::vector<std::pair<UINT, ULONG_PTR>> deleted; // (item, data)
    // This vector and the two after it grow together, so one index in all three describes the same
    // scroll message. A test that clears one and reads across them must clear the others too.
    std::vector<WORD> scrolls;                       // WM_xSCROLL codes
    std::vector<int> scroll_pos;                     // and positions
    std::vector<UINT> scroll_msgs;                   // WM_VSCROLL or WM_HSCROLL
    // What WM_CTLCOLORLISTBOX does with the list, if anything.
    std::function<void(HWND list)> on_list_colour;

    // The handler keeps a pointer to this object, so the Parent must stay where it is while its
    // window lives. It can be called again once the window is destroyed, and the new window then
    // adds to the same records.
    void create() {
        hwnd = create_window(
            WindowParams{WS_POPUP | WS_VISIBLE, 0, {0, 0, 240, 320}, nullptr, 0, u"", false, true},
            [this](HWND, UINT msg, WPARAM w, LPARAM l) -> std::optional<LRESULT> {
                // The notification is recorded and then falls through to the empty result, so
                // recording it does not count as an answer.
                if (msg == WM_COMMAND)
                    commands.emplace_back(LOWORD(w), HIWORD(w));
                if (msg == WM_DELETEITEM) {
                    // The structure is reached through a pointer in the message, so its two values
                    // are copied out instead of keeping the pointer.
                    const auto *d = reinterpret_cast<const DELETEITEMSTRUCT *>(l);
                    deleted.emplace_back(d->itemID, d->itemData);
                    return TRUE;
                }
                if (msg == WM_VSCROLL || msg == WM_HSCROLL) {
                    scroll_msgs.push_back(msg);
                    scrolls.push_back(LOWORD(w));
                    // The position travels in 16 bits. The cast to short brings a negative one
                    // back as negative.
                    scroll_pos.push_back(static_cast<short>(HIWORD(w)));
                    return 0;
                }
                // The callback may move the list but gives no brush: the message still ends in the
                // empty result.
                if (msg == WM_CTLCOLORLISTBOX && on_list_colour)
                    on_list_colour(reinterpret_cast<HWND>(l));
                return std::nullopt;
            });
    }
    // Makes a child from edges, not from a width and height. The parent fills the screen from (0,
    // 0), so the same numbers serve as screen points for taps. For a child window the menu
    // argument carries the id. Call it on the harness's thread, as the tests do, so that parent
    // and child share a thread.
    HWND child(const char16_t *cls, DWORD style, RECT r, int id, const char16_t *text = u"") {
        return CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, r.left, r.top,
                               r.right - r.left, r.bottom - r.top, hwnd,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    }
    // The codes keep their order of arrival, so tests can compare whole sequences and use the size
    // as a mark for what came later.
    std::vector<int> codes(int id) const {
        std::vector<int> out;
        for (const auto &[i, c] : commands)
            if (i == id)
                out.push_back(c);
        return out;
    }
};

// A harness with a parent made on its thread. The parent and its children are destroyed on that
// thread before the harness ends, so that what they tell the parent at their end (WM_DELETEITEM)
// is seen while the test waits.
class WithParent : public ::testing::Test {
protected:
    // Members are constructed before the body runs, so the harness is ready to take the call.
    WithParent() {
        ui.call([this] { p.create(); });
    }
    ~WithParent() override {
        // Some tests destroy the parent themselves to see its last messages. The handle is then
        // dead, and the ignored call merely fails.
        ui.call([this] { DestroyWindow(p.hwnd); });
    }

    // Members are destroyed in reverse order of declaration. Swapping these two would leave the
    // harness's thread running with a window handler that points at a destroyed Parent.
    Parent p; // outlives the harness
    Ui ui;
};

// The derived fixtures give each control its own suite name; only the one for edits adds members.
struct ListBox : WithParent {};
struct ComboBox : WithParent {};
struct ScrollBar : WithParent {};
struct Edit : WithParent {
    HWND edit = nullptr;
    // GetWindowTextW returns the length without the terminator, and the resize cuts the buffer to
    // it. The 64 units include the terminator, so a text of more than 63 would come back
    // shortened.
    std::u16string text() {
        std::u16string t(64, u'\0');
        ui.call([&] { t.resize(static_cast<std::size_t>(GetWindowTextW(edit, t.data(), 64))); });
        return t;
    }
};

// Fills a list or combo box with distinct names and data counting up from 100. Row 0 is "Row A",
// row 25 "Row Z", row 26 "Row A1" and row 27 "Row B1"; names start to repeat after 260 rows.
void add_rows(HWND box, UINT add, int n, const char16_t *prefix = u"Row ") {
    for (int i = 0; i < n; ++i) {
        const std::u16string s =
            prefix + std::u16string(1, u'A' + static_cast<char16_t>(i % 26)) +
            (i >= 26 ? std::u16string(1, u'0' + static_cast<char16_t>(i / 26 % 10))
                     : std::u16string());
        const auto at = SendMessageW(box, add, 0, reinterpret_cast<LPARAM>(s.c_str()));
        // The data is set at the index the add returned, not at i, because a sorted box may have
        // put the row elsewhere. The add message also decides which class's data message is used.
        SendMessageW(box, add == LB_ADDSTRING ? LB_SETITEMDATA : CB_SETITEMDATA,
                     static_cast<WPARAM>(at), 100 + i);
    }
}

int row_height(HWND box) {
    return static_cast<int>(SendMessageW(box, LB_GETITEMHEIGHT, 0, 0));
}

TEST_F(ListBox, OnlyTheUserSelectionNotifies) {
    HWND box = nullptr;
    int h = 0;
    ui.call([&] {
        box =
            p.child(gwe::res::kListBox, LBS_NOTIFY | WS_BORDER | WS_TABSTOP, {10, 40, 150, 200}, 7);
        add_rows(box, LB_ADDSTRING, 5);
        h = row_height(box);
    });
    // A height of zero would put the taps computed below on the same spot.
    ASSERT_GT(h, 0);
    // A step acts, then states the selection it must leave and how many LBN_SELCHANGE it alone may
    // cause.
    struct Step {
        const char *what;
        std::function<void()> act;
        int sel;
        int notices;
    };
    const int x = 50;
    // The middle of a row on the screen: the box's top at 40, one pixel of border, the rows above
    // and half a row. With rows 14 px high, row 4 would be at 41 + 56 + 7 = 104.
    auto row_y = [&](int row) { return 40 + 1 + row * h + h / 2; };
    // The steps share one box and build on each other. Up gives 3 only because the taps before it
    // left row 4 selected, so reordering them changes the expected values.
    const Step steps[] = {
        {"LB_SETCURSEL", [&] { ui.call([&] { SendMessageW(box, LB_SETCURSEL, 3, 0); }); }, 3, 0},
        {"LB_SELECTSTRING",
         [&] {
             // The search starts before the first row and ignores case, so "row b" finds "Row B"
             // at index 1.
             ui.call([&] {
                 SendMessageW(box, LB_SELECTSTRING, static_cast<WPARAM>(-1),
                              reinterpret_cast<LPARAM>(u"row b"));
             });
         },
         1, 0},
        {"a tap on another row", [&] { ui.tap(x, row_y(4)); }, 4, 1},
        {"a tap on the selected row", [&] { ui.tap(x, row_y(4)); }, 4, 0},
        {"Up", [&] { ui.press(VK_UP); }, 3, 1},
        {"Up on the first row",
         [&] {
             // Row 0 is selected by message, which does not notify, so a notification in this step
             // could only come from the key that has nowhere to go.
             ui.call([&] { SendMessageW(box, LB_SETCURSEL, 0, 0); });
             ui.press(VK_UP);
         },
         0, 0},
        {"a drag from row 0 to row 2",
         [&] {
             // The pen passes over row 1 on the way, but the whole gesture counts as one change.
             ui.drag({x, row_y(0)}, {x, row_y(2)});
         },
         2, 1},
        {"LB_SETCURSEL out of range clears",
         [&] { ui.call([&] { EXPECT_EQ(SendMessageW(box, LB_SETCURSEL, 9, 0), LB_ERR); }); }, -1,
         0},
    };
    for (const Step &s : steps) {
        // The parent's record runs on through the whole test. Its length before the step marks
        // where the step's own codes begin, and the older ones are erased below.
        const std::size_t before = p.codes(7).size();
        s.act();
        int sel = 0;
        ui.call([&] { sel = static_cast<int>(SendMessageW(box, LB_GETCURSEL, 0, 0)); });
        EXPECT_EQ(sel, s.sel) << s.what;
        std::vector<int> after = p.codes(7);
        after.erase(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(before));
        // Other codes, such as those about the focus, are not what this test counts.
        std::erase_if(after, [](int c) { return c != LBN_SELCHANGE; });
        EXPECT_EQ(static_cast<int>(after.size()), s.notices) << s.what;
    }
}

TEST_F(ListBox, EveryRemovedItemIsReportedWithItsData) {
    struct Case {
        const char *what;
        DWORD style;
    } cases[] = {{"plain", 0}, {"sorted", LBS_SORT}};
    for (const Case &c : cases) {
        HWND box = nullptr;
        // The records outlive the parent window, so those of the previous case have to go before
        // the counts start again.
        p.deleted.clear();
        ui.call([&] {
            if (!IsWindow(p.hwnd))
                p.create(); // the case before destroyed it
            box = p.child(gwe::res::kListBox, c.style, {10, 40, 150, 200}, 7);
            add_rows(box, LB_ADDSTRING, 6);
            // Data 0 is reported as well.
            SendMessageW(box, LB_SETITEMDATA, 5, 0);
            // The return value is the number of rows left. The next call is out of range and must
            // neither remove nor report a row.
            EXPECT_EQ(SendMessageW(box, LB_DELETESTRING, 2, 0), 5);
            EXPECT_EQ(SendMessageW(box, LB_DELETESTRING, 9, 0), LB_ERR);
        });
        ASSERT_EQ(p.deleted.size(), 1u) << c.what;
        // The third row added carries 102. The names rise alphabetically, so sorting leaves the
        // same index and data in both cases.
        EXPECT_EQ(p.deleted[0], (std::pair<UINT, ULONG_PTR>{2, 102})) << c.what;
        ui.call([&] {
            SendMessageW(box, LB_DELETESTRING, 0, 0);
            SendMessageW(box, LB_RESETCONTENT, 0, 0);
            EXPECT_EQ(SendMessageW(box, LB_GETCOUNT, 0, 0), 0);
            add_rows(box, LB_ADDSTRING, 3);
            DestroyWindow(p.hwnd);
        });
        // 1 + 1 + 4 by the messages, 3 when the parent went.
        EXPECT_EQ(p.deleted.size(), 9u) << c.what;
        // Deletions by index reported 102 and 100 first. The third entry is already the last row,
        // so LB_RESETCONTENT reports from the end of the list towards its start.
        EXPECT_EQ(p.deleted[2].second, 0u) << c.what << ": the row whose data was 0";
    }
}

// Both classes keep their items alike: the same steps give the same answers through LB_ and CB_
// messages.
TEST_F(ListBox, ItemMessagesAnswerAlikeInBothClasses) {
    // One row holds the messages and styles of one class, so the steps below are written once and
    // differ only in the numbers sent.
    struct Messages {
        const char *what;
        const char16_t *cls;
        DWORD sorted;
        UINT add, insert, remove, get_text, get_data, set_data, find, find_exact, select, get_sel;
    } classes[] = {
        {"list box", gwe::res::kListBox, LBS_SORT, LB_ADDSTRING, LB_INSERTSTRING, LB_DELETESTRING,
         LB_GETTEXT, LB_GETITEMDATA, LB_SETITEMDATA, LB_FINDSTRING, LB_FINDSTRINGEXACT,
         LB_SELECTSTRING, LB_GETCURSEL},
        {"combo box", gwe::res::kComboBox, CBS_SORT | CBS_DROPDOWNLIST, CB_ADDSTRING,
         CB_INSERTSTRING, CB_DELETESTRING, CB_GETLBTEXT, CB_GETITEMDATA, CB_SETITEMDATA,
         CB_FINDSTRING, CB_FINDSTRINGEXACT, CB_SELECTSTRING, CB_GETCURSEL},
    };
    for (const Messages &m : classes) {
        ui.call([&] {
            HWND box = p.child(m.cls, m.sorted, {10, 40, 150, 200}, 9);
            // The last argument is a pointer so that strings, buffers and plain numbers such as 77
            // can go through the same helper. It becomes an LPARAM unchanged.
            auto send = [&](UINT msg, WPARAM w, const void *l) {
                return SendMessageW(box, msg, w, reinterpret_cast<LPARAM>(l));
            };
            auto text = [&](int row) {
                // The buffer starts zeroed, so a failed read gives an empty string instead of
                // leftovers.
                char16_t buf[32] = {};
                send(m.get_text, static_cast<WPARAM>(row), buf);
                return std::u16string(buf);
            };
            // The adds give berlin, Bern, Rome: the comparison ignores case, and l comes before n.
            // Inserting does not sort, so the list becomes berlin, Oslo, Bern, Rome, and the
            // indices below refer to that.
            EXPECT_EQ(send(m.add, 0, u"Rome"), 0) << m.what;
            EXPECT_EQ(send(m.add, 0, u"berlin"), 0) << m.what << ": sorted ignoring case";
            EXPECT_EQ(send(m.add, 0, u"Bern"), 1) << m.what;
            EXPECT_EQ(send(m.insert, 1, u"Oslo"), 1) << m.what << ": inserted where asked";
            // The LB_ constants also serve for the combo box because LB_ERR equals CB_ERR and
            // LB_OKAY equals CB_OKAY.
            EXPECT_EQ(send(m.insert, 9, u"Lima"), LB_ERR) << m.what;
            EXPECT_EQ(send(m.add, 0, nullptr), LB_ERR) << m.what;
            EXPECT_EQ(text(1), u"Oslo") << m.what;
            // Index 3 is the last row, Rome, and index 4 is one past the end, so both sides of the
            // limit are tried.
            EXPECT_EQ(send(m.set_data, 3, reinterpret_cast<const void *>(77)), LB_OKAY) << m.what;
            EXPECT_EQ(send(m.set_data, 4, nullptr), LB_ERR) << m.what;
            EXPECT_EQ(send(m.get_data, 3, nullptr), 77) << m.what;
            EXPECT_EQ(send(m.get_data, 4, nullptr), LB_ERR) << m.what;
            // A search begins after the row it is given, so -1 begins at the top. The prefix is
            // matched ignoring case, here by berlin.
            EXPECT_EQ(send(m.find, static_cast<WPARAM>(-1), u"BER"), 0) << m.what;
            EXPECT_EQ(send(m.find, 0, u"ber"), 2) << m.what << ": after row 0";
            EXPECT_EQ(send(m.find, 2, u"ber"), 0) << m.what << ": wrapping round";
            // The same three letters that match as a prefix must fail when the whole text is
            // compared.
            EXPECT_EQ(send(m.find_exact, static_cast<WPARAM>(-1), u"ber"), LB_ERR) << m.what;
            EXPECT_EQ(send(m.select, static_cast<WPARAM>(-1), u"rome"), 3) << m.what;
            EXPECT_EQ(send(m.get_sel, 0, nullptr), 3) << m.what;
            // Removing Oslo leaves three rows and moves Rome from 3 to 2. The selection and the 77
            // stored with it have to move along.
            EXPECT_EQ(send(m.remove, 1, nullptr), 3) << m.what;
            EXPECT_EQ(send(m.get_sel, 0, nullptr), 2) << m.what << ": follows its row";
            EXPECT_EQ(send(m.get_data, 2, nullptr), 77) << m.what;
            DestroyWindow(box);
        });
    }
    // The selection by message and the removal above it are included, as is destroying both boxes.
    EXPECT_TRUE(p.codes(9).empty()) << "no message notifies";
}

TEST_F(ListBox, ItemFromPointTellsWhetherThePointIsOnARow) {
    HWND box = nullptr, empty = nullptr;
    int h = 0;
    ui.call([&] {
        box = p.child(gwe::res::kListBox, 0, {10, 40, 110, 140}, 7);
        // A second box without rows stands beside the first, for the case in which there is no
        // nearest row to name.
        empty = p.child(gwe::res::kListBox, 0, {120, 40, 220, 140}, 8);
        add_rows(box, LB_ADDSTRING, 3);
        h = row_height(box);
    });
    // The points are client coordinates of a box 100 px wide and high. For a point off the rows,
    // the nearest row is still named and outside is 1: at 3 * h + 5 there is no row, so the answer
    // is row 2 with the flag set.
    struct Case {
        const char *what;
        bool in_empty;
        int x, y;
        int row;
        int outside;
    } cases[] = {
        {"first row", false, 5, 1, 0, 0},
        {"last row", false, 5, 2 * h + 1, 2, 0},
        {"below the last row", false, 5, 3 * h + 5, 2, 1},
        {"right of the box", false, 150, h + 1, 1, 1},
        {"above the box", false, 5, -5, 0, 1},
        {"an empty list", true, 5, 5, 0, 1},
    };
    for (const Case &c : cases) {
        LRESULT r = 0;
        ui.call([&] {
            // Passing through WORD keeps the low 16 bits, so -5 travels as 0xFFFB and the list has
            // to read it as signed.
            r = SendMessageW(c.in_empty ? empty : box, LB_ITEMFROMPOINT, 0,
                             MAKELPARAM(static_cast<WORD>(c.x), static_cast<WORD>(c.y)));
        });
        EXPECT_EQ(LOWORD(r), c.row) << c.what;
        EXPECT_EQ(HIWORD(r), c.outside) << c.what;
    }
}

TEST_F(ListBox, ScrollBarRepeatsOnTheClockAndDragsItsThumb) {
    HWND box = nullptr;
    ui.call([&] {
        // LBS_NOINTEGRALHEIGHT keeps the box from shrinking to whole rows. The fixed screen points
        // below depend on its bottom edge staying at 230.
        box = p.child(gwe::res::kListBox, WS_VSCROLL | LBS_NOINTEGRALHEIGHT, {0, 30, 120, 230}, 7);
        for (int i = 0; i < 1000; ++i) {
            const std::u16string s =
                u"Item " + std::u16string(1, u'0' + static_cast<char16_t>(i % 10));
            SendMessageW(box, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s.c_str()));
        }
    });
    // The index is asked for on the harness's thread and carried out in a local, because call
    // itself is used for its effect only.
    auto top = [&] {
        LRESULT t = 0;
        ui.call([&] { t = SendMessageW(box, LB_GETTOPINDEX, 0, 0); });
        return static_cast<int>(t);
    };
    // The down arrow: one line at once, again after 400 ms, then every 100 ms.
    gwe::inject::stylus_down(114, 225);
    // The bar is 13 px wide at the right edge, so x = 114 is on its middle, and y = 225 is within
    // the last 13 px, where the down arrow is.
    ui.settle();
    EXPECT_EQ(top(), 1);
    // One millisecond short of the first repeat; the single one that follows completes the 400.
    ui.advance(399);
    EXPECT_EQ(top(), 1);
    ui.advance(1);
    EXPECT_EQ(top(), 2);
    // Three more repeats fall due, at 500, 600 and 700 ms after the pen went down, taking the top
    // row from 2 to 5.
    ui.advance(300);
    EXPECT_EQ(top(), 5);
    gwe::inject::stylus_up(114, 225);
    ui.settle();
    // Five repeat periods pass, so a timer still running would show clearly.
    ui.advance(500);
    EXPECT_EQ(top(), 5) << "the repeat ends with the pen";
    // The trough below the thumb pages.
    int page = 0;
    ui.call([&] {
        RECT c;
        GetClientRect(box, &c);
        // Only rows that fit completely count towards a page; the division drops a partly shown
        // one.
        page = static_cast<int>(c.bottom) / row_height(box);
    });
    // With row 5 of 1000 on top the thumb is still near the upper end, and the down arrow begins
    // at 217, so y = 200 is in the trough. The pen lifts at once, which makes it a single page.
    ui.tap(114, 200);
    EXPECT_EQ(top(), 5 + page);
    // Dragging the thumb to the bottom of the trough shows the last page.
    ui.call([&] { SendMessageW(box, LB_SETTOPINDEX, 0, 0); });
    // The upper arrow ends at 30 + 13 = 43, and two more pixels land on the thumb, which sits at
    // the top after the scroll to row 0. The end point 216 is the last pixel above the lower
    // arrow.
    ui.drag({114, 30 + 13 + 2}, {114, 229 - 13}, 6);
    EXPECT_EQ(top(), 1000 - page);
}

TEST_F(ListBox, ScrollRequestsMoveTheFirstRowShown) {
    HWND box = nullptr;
    int page = 0;
    ui.call([&] {
        box = p.child(gwe::res::kListBox, WS_VSCROLL | LBS_NOINTEGRALHEIGHT, {0, 30, 120, 230}, 7);
        add_rows(box, LB_ADDSTRING, 100);
        RECT c;
        GetClientRect(box, &c);
        page = static_cast<int>(c.bottom) / row_height(box);
    });
    // With a page of one row, scrolling by a line and by a page would give the same result.
    ASSERT_GT(page, 1);
    // The table is built for a list that starts at row 30, shows page rows and has 100 in all.
    // These must match what the loop sets up.
    for (const tessel::test::ScrollCase &c : tessel::test::scroll_cases(30, page, 100)) {
        LRESULT top = 0;
        ui.call([&] {
            // Going back to row 30 makes the cases independent of each other and of their order.
            SendMessageW(box, LB_SETTOPINDEX, 30, 0);
            // The low word is the scroll code and the high word the thumb position. The lParam is
            // 0 because the bar belongs to the window and is not a control.
            SendMessageW(box, WM_VSCROLL, MAKEWPARAM(c.code, c.thumb), 0);
            top = SendMessageW(box, LB_GETTOPINDEX, 0, 0);
        });
        EXPECT_EQ(top, c.top) << c.what;
    }
}

// A window's own bars, vertical at the client area's right and horizontal along its bottom.
TEST(WindowScrollBar, ComesAndGoesWithItsRangeAndTellsTheWindow) {
    // The window covers x from 0 to 240 and y from 26 to 294. A 13 px bar starts at x = 227 or y =
    // 281, so 233 and 287 lie on its middle line, and the arrow points are 5 px or so from its
    // ends.
    struct Direction {
        const char *what;
        int bar;
        UINT msg;
        POINT first_arrow, last_arrow; // screen points on the arrows while the bar shows
    } directions[] = {
        {"vertical", SB_VERT, WM_VSCROLL, {233, 26 + 5}, {233, 294 - 5}},
        {"horizontal", SB_HORZ, WM_HSCROLL, {5, 287}, {234, 287}},
    };
    for (const Direction &d : directions) {
        Ui ui;
        std::vector<std::pair<UINT, WPARAM>> seen; // WM_xSCROLL (code)
        std::vector<LPARAM> scroll_lparams;
        // Raised around the call so that the handler can tell a WM_SIZE sent from inside it from
        // one that comes at another time, such as on creation.
        int depth = 0; // inside SetScrollInfo
        std::vector<SIZE> sizes_inside;
        HWND w = nullptr;
        ui.call([&] {
            w = create_window(
                WindowParams{
                    WS_POPUP | WS_VISIBLE, 0, {0, 26, 240, 294}, nullptr, 0, u"", false, true},
                [&](HWND, UINT msg, WPARAM wp, LPARAM lp) -> std::optional<LRESULT> {
                    if (msg == WM_SIZE && depth > 0)
                        sizes_inside.push_back(SIZE{LOWORD(lp), HIWORD(lp)});
                    if (msg == WM_VSCROLL || msg == WM_HSCROLL) {
                        seen.emplace_back(msg, LOWORD(wp));
                        scroll_lparams.push_back(lp);
                        // The message is answered without moving anything, so the taps test only
                        // what the window is told.
                        return 0;
                    }
                    return std::nullopt;
                });
        });
        // The client size with and without the bar.
        const SIZE with = d.bar == SB_VERT ? SIZE{240 - 13, 268} : SIZE{240, 268 - 13};
        const SIZE without{240, 268};
        // The range runs from 0 to max inclusive. With max 9 there are 10 units, which a page of
        // 10 holds, so no bar is needed; max 99 exceeds it. With no page, a range of one unit
        // needs no bar and a range of two does.
        struct Step {
            const char *what;
            int max;
            UINT page;
            UINT extra;
            bool bar;
        } steps[] = {
            {"the range exceeds the page", 99, 10, 0, true},
            {"the page holds the range", 9, 10, 0, false},
            {"kept, disabled", 9, 10, SIF_DISABLENOSCROLL, true},
            {"the same again", 9, 10, SIF_DISABLENOSCROLL, true},
            {"an empty range without a page", 0, 0, 0, false},
            {"a range of two without a page", 1, 0, 0, true},
        };
        // A WM_SIZE is due only when the bar appears or disappears. The six steps change that five
        // times; repeating the disabled bar adds none, so the order of the steps matters.
        std::size_t expected_sizes = 0;
        bool had_bar = false;
        for (const Step &s : steps) {
            ui.call([&] {
                SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | s.extra, 0, s.max, s.page, 0, 0};
                ++depth;
                SetScrollInfo(w, d.bar, &si, TRUE);
                --depth;
                RECT c;
                GetClientRect(w, &c);
                // The client size is checked in the same call, right after SetScrollInfo returns,
                // so the change may not be left for later.
                EXPECT_EQ(c.right, s.bar ? with.cx : without.cx) << d.what << ": " << s.what;
                EXPECT_EQ(c.bottom, s.bar ? with.cy : without.cy) << d.what << ": " << s.what;
            });
            if (s.bar != had_bar)
                ++expected_sizes;
            had_bar = s.bar;
            // Asserted on each step, because a missing or extra message would shift the count for
            // the steps after it.
            ASSERT_EQ(sizes_inside.size(), expected_sizes)
                << d.what << ": " << s.what << ": WM_SIZE inside the call";
            if (expected_sizes > 0) {
                EXPECT_EQ(sizes_inside.back().cx, s.bar ? with.cx : without.cx) << d.what;
                EXPECT_EQ(sizes_inside.back().cy, s.bar ? with.cy : without.cy) << d.what;
            }
        }
        // The window's own bar: taps on its arrows reach the window with lParam NULL.
        ui.call([&] {
            // A range larger than the page, set without SIF_DISABLENOSCROLL, makes sure an enabled
            // bar is there for the taps.
            SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE, 0, 99, 10, 0, 0};
            SetScrollInfo(w, d.bar, &si, TRUE);
        });
        ui.tap(d.first_arrow.x, d.first_arrow.y);
        ui.tap(d.last_arrow.x, d.last_arrow.y);
        // A tap gives the line code when the pen goes down and SB_ENDSCROLL when it lifts. The
        // horizontal bar uses the same codes, since left and up share a value; the message tells
        // them apart.
        EXPECT_EQ(seen, (std::vector<std::pair<UINT, WPARAM>>{{d.msg, SB_LINEUP},
                                                              {d.msg, SB_ENDSCROLL},
                                                              {d.msg, SB_LINEDOWN},
                                                              {d.msg, SB_ENDSCROLL}}))
            << d.what;
        for (LPARAM l : scroll_lparams)
            EXPECT_EQ(l, 0) << d.what;
    }
}

// Both bars at once: each takes its strip, the corner stays between them, and the pixels show
// which way each arrow points.
TEST(WindowScrollBar, BothBarsShareTheFrame) {
    Ui ui;
    // The picture takes in the desktop around the window: its start colour, whatever tests that
    // ran before in the same process painted it.
    gwe::screen_fill(host::rgb565_of(0x404040));
    ui.call([&] {
        HWND w = create_window(
            WindowParams{
                WS_POPUP | WS_VISIBLE, 0, {20, 40, 140, 140}, nullptr, 0, u"", false, true},
            [](HWND, UINT, WPARAM, LPARAM) -> std::optional<LRESULT> { return std::nullopt; });
        // The two bars get the same range and page but positions 30 and 70, so the picture would
        // show it if they were exchanged.
        SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 99, 25, 30, 0};
        SetScrollInfo(w, SB_VERT, &si, TRUE);
        si.nPos = 70;
        SetScrollInfo(w, SB_HORZ, &si, TRUE);
        RECT c;
        GetClientRect(w, &c);
        // The window is 120 by 100, and both bars are taken off, one from each dimension.
        EXPECT_EQ(c.right, 120 - 13);
        EXPECT_EQ(c.bottom, 100 - 13);
    });
    EXPECT_GOLDEN("window_scroll_bars", golden::crop(ui.screen(), 10, 30, 150, 150));
}

TEST_F(ScrollBar, TellsItsParentAndLeavesThePositionToIt) {
    // Each bar is 200 px long and 13 px thick.
    struct Orientation {
        const char *what;
        DWORD style;
        RECT at;
        UINT msg;
        bool horz;
    } orientations[] = {
        {"vertical", SBS_VERT, {100, 50, 113, 250}, WM_VSCROLL, false},
        {"horizontal", SBS_HORZ, {20, 100, 220, 113}, WM_HSCROLL, true},
    };
    for (const Orientation &o : orientations) {
        // The screen point `along` px from the bar's start, on its middle line.
        auto point = [&](int along) {
            // Six pixels in is the middle of a bar 13 px thick. Using one distance along the bar
            // lets both orientations share the steps below.
            return o.horz ? POINT{o.at.left + along, o.at.top + 6}
                          : POINT{o.at.left + 6, o.at.top + along};
        };
        HWND bar = nullptr;
        ui.call([&] {
            bar = p.child(gwe::res::kScrollBar, o.style, o.at, 9);
            // With a page of 10 in the range 0 to 99 the largest position is 90, and 50 puts the
            // thumb clear of both ends.
            SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 99, 10, 50, 0};
            SetScrollInfo(bar, SB_CTL, &si, TRUE);
        });
        // The parent is the same for both orientations, so the records of the first bar must go
        // before the second is tested.
        p.scrolls.clear();
        p.scroll_pos.clear();
        p.scroll_msgs.clear();
        // Distances 5 and 195 lie in the first and last 13 px of the 200, where the arrows are.
        ui.tap(point(5).x, point(5).y);
        ui.tap(point(195).x, point(195).y);
        const std::vector<WORD> taps{SB_LINEUP, SB_ENDSCROLL, SB_LINEDOWN, SB_ENDSCROLL};
        EXPECT_EQ(p.scrolls, taps) << o.what;
        EXPECT_EQ(p.scroll_msgs, std::vector<UINT>(4, o.msg)) << o.what;
        int pos = 0;
        // The parent recorded both line requests but did not set a new position, so the bar must
        // still report its old one.
        ui.call([&] { pos = static_cast<int>(SendMessageW(bar, SBM_GETPOS, 0, 0)); });
        EXPECT_EQ(pos, 50) << o.what << ": only the parent moves the thumb";
        // A drag of the thumb: THUMBTRACK on the way, THUMBPOSITION at the end, then ENDSCROLL.
        p.scrolls.clear();
        p.scroll_pos.clear();
        // Trough 13..187 (174 px), thumb 17 px at 13 + 157 * 50 / 90 = 100.
        ui.drag(point(105), point(250), 3);
        // The checks below index from the end, so there must be at least one track message and the
        // two closing ones.
        ASSERT_GE(p.scrolls.size(), 3u) << o.what;
        EXPECT_EQ(p.scrolls[p.scrolls.size() - 2], SB_THUMBPOSITION) << o.what;
        EXPECT_EQ(p.scrolls.back(), SB_ENDSCROLL) << o.what;
        EXPECT_EQ(p.scroll_pos[p.scroll_pos.size() - 2], 90) << o.what << ": the last page";
        // Writing the condition as i + 2 avoids subtracting from an unsigned size, and leaves out
        // the last two messages, which were checked above.
        for (std::size_t i = 0; i + 2 < p.scrolls.size(); ++i)
            EXPECT_EQ(p.scrolls[i], SB_THUMBTRACK) << o.what;
        ui.call([&] { DestroyWindow(bar); });
    }
}

TEST_F(ComboBox, DropDownPickAndTapOutside) {
    HWND combo = nullptr;
    ui.call([&] {
        combo = p.child(gwe::res::kComboBox, CBS_DROPDOWNLIST | WS_TABSTOP, {20, 40, 140, 58}, 5);
        add_rows(combo, CB_ADDSTRING, 4, u"Choice ");
        SendMessageW(combo, CB_SETCURSEL, 1, 0);
    });
    // Checked before the first tap, while only messages have touched the combo.
    EXPECT_TRUE(p.codes(5).empty()) << "CB_SETCURSEL does not notify";
    auto dropped = [&] {
        LRESULT d = 0;
        ui.call([&] { d = SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0); });
        return d != 0;
    };
    // The point is on the closed box, which runs from y = 40 to 58. A drop-down list combo opens
    // wherever it is tapped, not only on its button.
    ui.tap(60, 49);
    ASSERT_TRUE(dropped());
    int h = 0;
    // The list's row height is needed to aim at a row. The list starts under the combo at 58 with
    // a border of 1 px, so row 3 lies three heights further down.
    ui.call([&] { h = static_cast<int>(SendMessageW(combo, CB_GETITEMHEIGHT, 0, 0)); });
    EXPECT_GOLDEN("combo_open", golden::crop(ui.screen(), 0, 30, 160, 140));
    // Row 3 of the list below the combo.
    ui.tap(60, 58 + 1 + 3 * h + h / 2);
    EXPECT_FALSE(dropped());
    // The tap focused the combo first.
    const std::vector<int> pick{CBN_SETFOCUS, CBN_DROPDOWN, CBN_SELENDOK, CBN_CLOSEUP,
                                CBN_SELCHANGE};
    // The list reports that it has closed before the new selection is announced, so a parent
    // handling CBN_SELCHANGE already finds it closed.
    EXPECT_EQ(p.codes(5), pick);
    int sel = 0;
    ui.call([&] { sel = static_cast<int>(SendMessageW(combo, CB_GETCURSEL, 0, 0)); });
    EXPECT_EQ(sel, 3);
    // Open again and tap outside: the list closes, the selection stays, the tap goes nowhere.
    p.commands.clear();
    // The combo kept the focus from the first tap, which is why the sequence expected this time
    // has no CBN_SETFOCUS.
    ui.tap(60, 49);
    ASSERT_TRUE(dropped());
    ui.tap(200, 300);
    EXPECT_FALSE(dropped());
    const std::vector<int> cancel{CBN_DROPDOWN, CBN_SELENDCANCEL, CBN_CLOSEUP};
    EXPECT_EQ(p.codes(5), cancel);
    ui.call([&] { sel = static_cast<int>(SendMessageW(combo, CB_GETCURSEL, 0, 0)); });
    EXPECT_EQ(sel, 3);
    // Keys on the closed combo are user actions.
    p.commands.clear();
    ui.call([&] { SetFocus(combo); });
    // Row 3 is the last of four, so this press too leaves the selection alone and must stay
    // silent.
    ui.press(VK_DOWN);
    ui.press(VK_DOWN); // already the last row
    EXPECT_EQ(p.codes(5), (std::vector<int>{}));
    // Now the selection can move, from 3 to 2, and that one change is reported.
    ui.press(VK_UP);
    EXPECT_EQ(p.codes(5), (std::vector<int>{CBN_SELCHANGE}));
}

TEST_F(ComboBox, ColourHandlerMovesTheListAndDeletedItemsAreReported) {
    HWND combo = nullptr;
    RECT list_rect{};
    // The handler widens the list to 200 px, keeping its right edge at the combo's.
    p.on_list_colour = [&](HWND list) {
        // The new place is worked out from the combo's right edge and the list's own top and
        // height, so running again for a later colour message gives the same result. The locals it
        // refers to end with the test body; the parent is destroyed before that, so no message can
        // reach it afterwards.
        RECT l, c;
        GetWindowRect(list, &l);
        GetWindowRect(combo, &c);
        MoveWindow(list, c.right - 200, l.top, 200, l.bottom - l.top, FALSE);
        GetWindowRect(list, &list_rect);
    };
    ui.call([&] {
        combo = p.child(gwe::res::kComboBox, CBS_DROPDOWNLIST, {110, 40, 230, 58}, 5);
        add_rows(combo, CB_ADDSTRING, 3, u"A rather long choice ");
    });
    ui.tap(170, 49);
    // The combo's right edge is at 230, and 230 - 200 = 30.
    EXPECT_EQ(list_rect.left, 30);
    EXPECT_EQ(list_rect.right, 230);
    EXPECT_GOLDEN("combo_wide_list", golden::crop(ui.screen(), 20, 30, 240, 120));
    // A tap outside closes the list before rows are taken from the combo.
    ui.tap(5, 300);
    ui.call([&] {
        SendMessageW(combo, CB_DELETESTRING, 1, 0);
        DestroyWindow(p.hwnd);
    });
    // One row is removed by message and two go with the parent. The first entry is row 1 with its
    // data 101, since add_rows counts from 100.
    ASSERT_EQ(p.deleted.size(), 3u);
    EXPECT_EQ(p.deleted[0], (std::pair<UINT, ULONG_PTR>{1, 101}));
}

// Dialogs give their drop-down lists WS_VSCROLL: it is the list's, so the closed box keeps its
// whole width and draws no bar.
TEST_F(ComboBox, ItsScrollStyleIsTheListsNotTheClosedBoxs) {
    ui.call([&] {
        HWND plain = p.child(gwe::res::kComboBox, CBS_DROPDOWNLIST, {20, 40, 140, 58}, 5);
        HWND scrolled =
            p.child(gwe::res::kComboBox, CBS_DROPDOWNLIST | WS_VSCROLL, {20, 70, 140, 88}, 6);
        RECT a{}, b{};
        GetClientRect(plain, &a);
        GetClientRect(scrolled, &b);
        // A bar in the closed box would make its client area narrower than that of the plain one
        // beside it.
        EXPECT_EQ(b.right, a.right);
        // The style was given at creation but must not remain on the combo's own window.
        EXPECT_EQ(GetWindowLongPtrW(scrolled, GWL_STYLE) & WS_VSCROLL, 0);
    });
}

TEST_F(ComboBox, EditChangesComeFromTypingOnly) {
    HWND combo = nullptr;
    ui.call([&] {
        combo = p.child(gwe::res::kComboBox, CBS_DROPDOWN | WS_TABSTOP, {20, 40, 140, 58}, 5);
        add_rows(combo, CB_ADDSTRING, 2, u"Town ");
        // The selection and the text are set by message before the record is cleared, so the
        // expected codes are those of the typed character alone.
        SendMessageW(combo, CB_SETCURSEL, 1, 0);
        SetWindowTextW(combo, u"Set");
        SetFocus(combo);
    });
    p.commands.clear();
    ui.type(u"x");
    std::u16string text(32, u'\0');
    // The combo answers with the text of its edit field. The returned length leaves out the
    // terminator, so the resize trims the rest of the buffer.
    ui.call([&] { text.resize(static_cast<std::size_t>(GetWindowTextW(combo, text.data(), 32))); });
    EXPECT_EQ(text, u"x") << "focus selects the whole text, which typing replaces";
    // One typed character gives the pair in this order, the update first and the change after it.
    EXPECT_EQ(p.codes(5), (std::vector<int>{CBN_EDITUPDATE, CBN_EDITCHANGE}));
}

TEST_F(Edit, TypingByTheKeysOfTheInputPanel) {
    HWND before_active = nullptr;
    ui.call([&] {
        edit = p.child(gwe::res::kEdit, WS_BORDER | WS_TABSTOP, {10, 40, 200, 60}, 3);
        // The text typed next is exactly nine characters long, space included, so it fills the
        // limit without passing it.
        SendMessageW(edit, EM_LIMITTEXT, 9, 0);
        SetFocus(edit);
        before_active = GetActiveWindow();
    });
    gwe::clear_message_boxes();
    ui.type(u"Élysée 12");
    EXPECT_EQ(text(), u"Élysée 12");
    const std::vector<int> codes = p.codes(3);
    // One notification for each accepted character.
    EXPECT_EQ(std::count(codes.begin(), codes.end(), EN_CHANGE), 9);
    EXPECT_TRUE(gwe::message_beeps().empty());
    // The tenth character is refused with a beep and leaves the text as it was.
    ui.type(u"3");
    EXPECT_EQ(text(), u"Élysée 12") << "past the limit";
    EXPECT_EQ(gwe::message_beeps().size(), 1u);
    // Back deletes; Left moves the caret; typing goes in at the caret.
    ui.press(VK_LEFT);
    // Left has moved the caret from 9 to 8, between the 1 and the 2, so the deletion takes the 1.
    ui.type(u"\b");
    EXPECT_EQ(text(), u"Élysée 2");
    // A selection made by messages is replaced by what is typed.
    ui.call([&] { SendMessageW(edit, EM_SETSEL, 0, 6); });
    // The selection from 0 to 6 covers the name but not the space, so the rest of the text stays
    // behind the new word.
    ui.type(u"Nice");
    EXPECT_EQ(text(), u"Nice 2");
    DWORD from = 0, to = 0;
    ui.call([&] {
        SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&from),
                     reinterpret_cast<LPARAM>(&to));
        EXPECT_EQ(GetFocus(), edit);
        // Typing and selecting must not have changed the active window noted at the start.
        EXPECT_EQ(GetActiveWindow(), before_active);
    });
    // Both ends are at 4: the selection is gone and the caret stands after the four typed letters.
    EXPECT_EQ(from, 4u);
    EXPECT_EQ(to, 4u);
    EXPECT_GOLDEN("edit_typed", golden::crop(ui.screen(), 0, 30, 210, 70));
}

TEST_F(Edit, StylesRefuseOrChangeCharacters) {
    // The cases differ in whether a character is refused aloud. The number style beeps at the a,
    // while a read-only edit ignores typing silently and a multi-line one drops the return
    // silently. Upper case also covers a letter outside ASCII.
    struct Case {
        const char *what;
        DWORD style;
        const char16_t *typed;
        const char16_t *result;
        std::size_t beeps;
    } cases[] = {
        {"number", ES_NUMBER, u"1a2", u"12", 1},
        {"upper case", ES_UPPERCASE, u"via ô", u"VIA Ô", 0},
        {"read-only", ES_READONLY, u"abc", u"", 0},
        {"multi-line without want-return", ES_MULTILINE, u"a\rb", u"ab", 0},
    };
    for (const Case &c : cases) {
        ui.call([&] {
            // A new edit is made for each case because the styles are given at creation. It takes
            // the id and place of the one destroyed at the end of the previous round.
            edit = p.child(gwe::res::kEdit, c.style | WS_TABSTOP, {10, 40, 200, 60}, 3);
            SetFocus(edit);
        });
        // Cleared after the edit has its focus, so the count covers the typing alone.
        gwe::clear_message_boxes();
        ui.type(c.typed);
        EXPECT_EQ(text(), c.result) << c.what;
        EXPECT_EQ(gwe::message_beeps().size(), c.beeps) << c.what;
        ui.call([&] { DestroyWindow(edit); });
    }
}

TEST_F(Edit, TapSetsTheCaretAndDragSelects) {
    ui.call([&] {
        edit = p.child(gwe::res::kEdit, WS_TABSTOP, {10, 40, 200, 60}, 3, u"abcdefgh");
    });
    ui.tap(12, 50); // before the first character
    // Both start at 9, a value the eight-character text cannot give, so a zero read later must
    // have been written by EM_GETSEL.
    DWORD from = 9, to = 9;
    auto sel = [&] {
        ui.call([&] {
            SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&from),
                         reinterpret_cast<LPARAM>(&to));
        });
    };
    sel();
    EXPECT_EQ(from, 0u);
    EXPECT_EQ(to, 0u);
    // The drag ends on the edit's last pixel column, beyond the text, so the selection has to stop
    // at its length of 8.
    ui.drag({12, 50}, {199, 50});
    sel();
    EXPECT_EQ(from, 0u);
    EXPECT_EQ(to, 8u);
    // The test never calls SetFocus, so this also shows that the tap gave the edit the focus. The
    // one letter replaces the whole selection.
    ui.type(u"z");
    EXPECT_EQ(text(), u"z");
}

} // namespace
