// The trackbar, the progress bar and the tab control: what the user's pen and keys change and
// report, what the messages change silently, and how each looks.

#include "support/golden.h"
#include "support/ui/scroll_cases.h"
#include "support/ui/ui.h"
#include "support/ui/window.h"

#include "commctrl/commctrl.h"
#include "commctrl/listview.h"
#include "gwe/dialog.h"
#include "gwe/gdi.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using tessel::test::create_window;
using tessel::test::Ui;
using tessel::test::WindowParams;

namespace {

// Drives a trackbar, a progress bar, a tab control and a list view with messages, pen input and
// keys, then compares their state, their notifications and their pictures with what is expected.
// Each test makes a Parent window and puts the control in it as a child; the control's WM_HSCROLL
// and WM_NOTIFY messages then pile up in the parent's two lists. The tests send their control
// messages inside Ui::call, and make pen, key and screen requests outside it. The window's handler
// captures the Parent by address, so the object must stay in place while its window exists.
struct Parent {
    HWND hwnd = nullptr;
    std::vector<std::pair<WORD, int>> hscrolls; // (code, position of the trackbar then)
    std::vector<UINT> notes;
    // Read afresh at each TCN_SELCHANGING, so a test can switch it between two taps.
    bool refuse = false;

    void create() {
        InitCommonControls();
        // The borderless popup starts at (0,0), so a child's position in it is also its position
        // on the screen, which the tap and drag points rely on.
        hwnd = create_window(
            WindowParams{WS_POPUP | WS_VISIBLE, 0, {0, 0, 240, 320}, nullptr, 0, u"", false, true},
            [this](HWND, UINT msg, WPARAM w, LPARAM l) -> std::optional<LRESULT> {
                if (msg == WM_HSCROLL) {
                    // The position is asked of the sending trackbar while its message is being
                    // handled, so each entry pairs a code with the value at that moment, not with
                    // the final one.
                    hscrolls.emplace_back(LOWORD(w),
                                          static_cast<int>(SendMessageW(reinterpret_cast<HWND>(l),
                                                                        TBM_GETPOS, 0, 0)));
                    return 0;
                }
                if (msg == WM_NOTIFY) {
                    const auto *nm = reinterpret_cast<const NMHDR *>(l);
                    notes.push_back(nm->code);
                    // TRUE forbids the change of tab; FALSE lets it go on.
                    if (nm->code == TCN_SELCHANGING)
                        return refuse ? TRUE : FALSE;
                    return 0;
                }
                return std::nullopt;
            });
    }
    // Takes r as edges and turns it into the width and height CreateWindowExW wants: {20, 60, 168,
    // 84} gives a 148 x 24 control. For a child window the menu argument carries its id.
    HWND child(const char16_t *cls, DWORD style, RECT r, int id) {
        return CreateWindowExW(0, cls, u"", WS_CHILD | WS_VISIBLE | style, r.left, r.top,
                               r.right - r.left, r.bottom - r.top, hwnd,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    }
};

TEST(Trackbar, DragKeysAndTapsOverANegativeRange) {
    Parent p; // outlives the harness, whose end destroys the windows
    Ui ui;
    HWND tb = nullptr;
    // 148 px wide: the thumb's centre travels from x 6 to 141 (135 px for 140 steps).
    ui.call([&] {
        p.create();
        tb = p.child(TRACKBAR_CLASSW, WS_TABSTOP, {20, 60, 168, 84}, 4);
        // Both limits travel in 16-bit halves: -50 goes as 65486 in the low word, so the control
        // has to read the words as signed to give -50 back.
        SendMessageW(tb, TBM_SETRANGE, TRUE, MAKELPARAM(static_cast<WORD>(-50), 90));
        SendMessageW(tb, TBM_SETPAGESIZE, 0, 10);
        SendMessageW(tb, TBM_SETPOS, TRUE, 0);
        EXPECT_EQ(SendMessageW(tb, TBM_GETRANGEMIN, 0, 0), -50);
        EXPECT_EQ(SendMessageW(tb, TBM_GETRANGEMAX, 0, 0), 90);
    });
    EXPECT_TRUE(p.hscrolls.empty()) << "messages notify nobody";
    auto pos = [&] {
        LRESULT r = 0;
        ui.call([&] { r = SendMessageW(tb, TBM_GETPOS, 0, 0); });
        return static_cast<int>(r);
    };
    // The thumb's centre for 0 is 6 + 135 * 50 / 140 = 54 (x 74 on the screen).
    ui.drag({74, 72}, {200, 72}, 4);
    EXPECT_EQ(pos(), 90) << "dragged past the end";
    // Stops the test here if there are fewer than three entries, since the lines below read the
    // first, the last and the last but one. A drag is reported as tracking first, then the final
    // position, then the end.
    ASSERT_GE(p.hscrolls.size(), 3u);
    EXPECT_EQ(p.hscrolls.front().first, TB_THUMBTRACK);
    EXPECT_EQ(p.hscrolls[p.hscrolls.size() - 2], (std::pair<WORD, int>{TB_THUMBPOSITION, 90}));
    EXPECT_EQ(p.hscrolls.back().first, TB_ENDTRACK);
    // 161 is 20 + 141, the centre of the thumb at 90, so this drag grabs it where the last one
    // left it. It ends left of x 26, the centre for -50, and so tests the lower limit.
    ui.drag({161, 72}, {0, 72}, 3);
    EXPECT_EQ(pos(), -50);
    // The steps depend on their order, as each starts where the one before ended: -50, -49, -50,
    // -40, -50. The second Left finds the thumb already at the minimum, yet still reports its line
    // and end codes.
    struct Step {
        const char *what;
        std::function<void()> act;
        int pos;
        std::vector<WORD> codes;
    } steps[] = {
        {"Right", [&] { ui.press(VK_RIGHT); }, -49, {TB_LINEDOWN, TB_ENDTRACK}},
        {"Left twice",
         [&] {
             ui.press(VK_LEFT);
             ui.press(VK_LEFT);
         },
         -50,
         {TB_LINEUP, TB_ENDTRACK, TB_LINEUP, TB_ENDTRACK}},
        {"a tap right of the thumb", [&] { ui.tap(150, 72); }, -40, {TB_PAGEDOWN, TB_ENDTRACK}},
        {"a tap left of the thumb", [&] { ui.tap(22, 72); }, -50, {TB_PAGEUP, TB_ENDTRACK}},
    };
    for (const Step &s : steps) {
        // Drops what earlier steps reported, so the codes compared below belong to this step
        // alone.
        p.hscrolls.clear();
        s.act();
        EXPECT_EQ(pos(), s.pos) << s.what;
        std::vector<WORD> codes;
        for (const auto &[c, at] : p.hscrolls)
            codes.push_back(c);
        EXPECT_EQ(codes, s.codes) << s.what;
    }
    ui.call([&] {
        SendMessageW(tb, TBM_SETPOS, TRUE, 500);
        EXPECT_EQ(SendMessageW(tb, TBM_GETPOS, 0, 0), 90) << "clamped";
        // Sets up the picture: the thumb at 20, inside the range, and the trackbar without the
        // focus.
        SendMessageW(tb, TBM_SETPOS, TRUE, 20);
        SetFocus(nullptr);
    });
    EXPECT_GOLDEN("trackbar", golden::crop(ui.screen(), 10, 50, 180, 94));
}

TEST(Progress, ClampsAndDraws) {
    Parent p; // outlives the harness, whose end destroys the windows
    Ui ui;
    HWND bar = nullptr;
    ui.call([&] {
        p.create();
        bar = p.child(PROGRESS_CLASSW, 0, {20, 60, 220, 74}, 4);
        // The reply is the range before the change, packed as low and high words; 0 to 100 is what
        // a new bar starts with.
        EXPECT_EQ(SendMessageW(bar, PBM_SETRANGE32, 0, 200), MAKELONG(0, 100));
        // Returns the position before the change, here 0, while the new one is cut from 500 to the
        // upper limit of 200.
        EXPECT_EQ(SendMessageW(bar, PBM_SETPOS, 500, 0), 0);
        EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 200);
        // As a WPARAM, -4 is a huge unsigned number; the control must read it as signed to stop at
        // 0 instead of 200.
        SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(-4), 0);
        EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 0);
        // Two steps of 60 from 0 give 120, so the picture below shows a bar at 120 of 200.
        SendMessageW(bar, PBM_SETSTEP, 60, 0);
        SendMessageW(bar, PBM_STEPIT, 0, 0);
        SendMessageW(bar, PBM_STEPIT, 0, 0);
        EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 120);
    });
    EXPECT_GOLDEN("progress", golden::crop(ui.screen(), 10, 50, 230, 84));
}

TEST(TabControl, RefusedChangeArrowsAndBottomRow) {
    Parent p; // outlives the harness, whose end destroys the windows
    Ui ui;
    HWND tabs = nullptr;
    const char16_t *names[] = {u"Map",  u"Colors", u"Guidance", u"Routing", u"Units",
                               u"Time", u"Sound",  u"Welcome",  u"Tracks",  u"Cities"};
    ui.call([&] {
        p.create();
        tabs = p.child(WC_TABCONTROLW, TCS_BOTTOM, {0, 100, 240, 200}, 6);
        for (int i = 0; i < 10; ++i) {
            // Each tab carries 10 plus its index as its own value, so the tab at index 9 can be
            // recognised by 19 at the end.
            TCITEMW it{TCIF_TEXT | TCIF_PARAM, 0, 0, const_cast<LPWSTR>(names[i]), 0, -1, 10 + i};
            SendMessageW(tabs, TCM_INSERTITEMW, static_cast<WPARAM>(i),
                         reinterpret_cast<LPARAM>(&it));
        }
    });
    RECT second{};
    ui.call([&] { SendMessageW(tabs, TCM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&second)); });
    EXPECT_EQ(second.top, 78) << "the row runs along the bottom";
    EXPECT_EQ(second.bottom, 100);
    auto sel = [&] {
        LRESULT r = 0;
        ui.call([&] { r = SendMessageW(tabs, TCM_GETCURSEL, 0, 0); });
        return static_cast<int>(r);
    };
    // The item rectangle is relative to the control, whose top is at 100: 100 + 78 + 11 = 189, the
    // middle of the 22 px row.
    const int y = 100 + second.top + 11;
    const int x = static_cast<int>(second.left + second.right) / 2;
    p.refuse = true;
    ui.tap(x, y);
    EXPECT_EQ(sel(), 0);
    // The whole list is compared, so a refused tap must send this one question and nothing else,
    // and no TCN_SELCHANGE.
    EXPECT_EQ(p.notes, (std::vector<UINT>{TCN_SELCHANGING}));
    p.refuse = false;
    p.notes.clear();
    ui.tap(x, y);
    EXPECT_EQ(sel(), 1);
    EXPECT_EQ(p.notes, (std::vector<UINT>{TCN_SELCHANGING, TCN_SELCHANGE}));
    p.notes.clear();
    ui.tap(x, y);
    EXPECT_TRUE(p.notes.empty()) << "the selected tab again";
    ui.call([&] { SendMessageW(tabs, TCM_SETCURSEL, 4, 0); });
    EXPECT_TRUE(p.notes.empty());
    EXPECT_GOLDEN("tabs_arrows", golden::crop(ui.screen(), 0, 170, 240, 200));
    // The right arrow brings the last tab into the row.
    for (int i = 0; i < 10; ++i)
        ui.tap(240 - 6, y);
    RECT last{};
    ui.call([&] { SendMessageW(tabs, TCM_GETITEMRECT, 9, reinterpret_cast<LPARAM>(&last)); });
    EXPECT_FALSE(IsRectEmpty(&last));
    // The last tab has to end by x 214, leaving the 26 px at the right for the arrows.
    EXPECT_LE(last.right, 240 - 26);
    TCITEMW got{TCIF_PARAM, 0, 0, nullptr, 0, 0, 0};
    ui.call([&] { SendMessageW(tabs, TCM_GETITEMW, 9, reinterpret_cast<LPARAM>(&got)); });
    EXPECT_EQ(got.lParam, 19);
}

} // namespace

namespace {

// 15 icons of 32 x 32: squares in five colours with a magenta (transparent) corner.
HIMAGELIST icons() {
    void *bits = nullptr;
    HBITMAP strip = gwe::dib_section(32 * 5, 32, 16, &bits);
    const std::uint16_t colours[5] = {0xF800, 0x07E0, 0x001F, 0x0000, 0xFFE0};
    // Rows are 160 pixels of two bytes, 320 bytes in all, a multiple of four, so they have no
    // padding and y * 160 + x finds the pixel. The column x % 32 puts the 8 x 8 corner in each
    // icon, and x / 32 picks its colour.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32 * 5; ++x)
            static_cast<std::uint16_t *>(bits)[y * 32 * 5 + x] =
                (x % 32) < 8 && y < 8 ? 0xF81F : colours[x / 32];
    HIMAGELIST l = ImageList_Create(32, 32, ILC_COLOR16 | ILC_MASK, 5, 1);
    // The strip is cut at the list's width into five images, and pixels of the key colour, 0xF81F
    // in the strip, become transparent. The list keeps its own copy, so the strip can go at once;
    // the list itself is the caller's to destroy.
    ImageList_AddMasked(l, strip, RGB(255, 0, 255));
    DeleteObject(strip);
    return l;
}

TEST(ListView, IconsHitsAndClicks) {
    Parent p; // outlives the harness, whose end destroys the windows
    Ui ui;
    HWND lv = nullptr;
    HIMAGELIST images = nullptr;
    ui.call([&] {
        p.create();
        images = icons();
        // LVS_SHOWSELALWAYS keeps the selection visible without the focus, which the picture below
        // needs as nothing here gives the control the focus.
        lv = p.child(u"SysListView32", LVS_ICON | LVS_SINGLESEL | LVS_SHOWSELALWAYS,
                     {0, 30, 240, 294}, 8);
        SendMessageW(lv, LVM_SETIMAGELIST, LVSIL_NORMAL, reinterpret_cast<LPARAM>(images));
        const char16_t *names[] = {u"Home", u"Fuel",     u"Food",   u"Lodging", u"Parking",
                                   u"Bank", u"Shopping", u"Museum", u"Airport", u"Harbour",
                                   u"Park", u"Hospital", u"Police", u"Church",  u"Long place name"};
        for (int i = 0; i < 15; ++i) {
            // The five images repeat over the fifteen items: item 7 shows image 2.
            LVITEMW it{LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM, i, 0,     0,       0,
                       const_cast<LPWSTR>(names[i]),        0, i % 5, 500 + i, 0};
            SendMessageW(lv, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it));
        }
        // A selection by message is silent.
        LVITEMW sel{LVIF_STATE, 0, 0, LVIS_SELECTED, LVIS_SELECTED, nullptr, 0, 0, 0, 0};
        SendMessageW(lv, LVM_SETITEMSTATE, 6, reinterpret_cast<LPARAM>(&sel));
    });
    EXPECT_TRUE(p.notes.empty());
    EXPECT_GOLDEN("listview_icons", golden::crop(ui.screen(), 0, 30, 240, 294));
    // Item 5 (row 1, column 1): its cell is (60,64)-(120,128) in the control.
    struct Case {
        const char *what;
        int x, y;
        int item;
        UINT flags;
    } cases[] = {
        {"on an icon", 90, 64 + 10, 5, LVHT_ONITEMICON},
        {"on a label", 90, 64 + 40, 5, LVHT_ONITEMLABEL},
        {"beside a short label", 62, 64 + 40, -1, LVHT_NOWHERE},
        {"between two icons", 60, 64 + 10, -1, LVHT_NOWHERE},
        {"below the last row", 30, 260, -1, LVHT_NOWHERE},
    };
    // Cells are 60 x 64, four to a row, so item 5 is row 1, column 1. Fifteen items fill four
    // rows, which end at y 256, and 260 is just below them.
    for (const Case &c : cases) {
        LVHITTESTINFO info{{c.x, c.y}, 0, 0, 0};
        LRESULT r = 0;
        ui.call([&] { r = SendMessageW(lv, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&info)); });
        EXPECT_EQ(r, c.item) << c.what;
        EXPECT_EQ(info.flags, c.flags) << c.what;
        // The same point tapped: the parent hears NM_CLICK with that item.
        p.notes.clear();
        // Hit tests use the control's coordinates and taps the screen's, so the control's top of
        // 30 is added.
        ui.tap(c.x, 30 + c.y);
        ASSERT_FALSE(p.notes.empty()) << c.what;
        // Only the last code counts, so others may come before the click.
        EXPECT_EQ(p.notes.back(), NM_CLICK) << c.what;
        LRESULT mark = 0;
        ui.call([&] {
            // Searching from -1 starts at the first item, and the reply is -1 when none is
            // selected. That matches the hit test's value for a miss, so c.item serves for both
            // checks. The two hits come first and leave item 5 selected, so the first miss has a
            // selection to clear.
            mark = SendMessageW(lv, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED);
        });
        EXPECT_EQ(mark, c.item) << c.what << ": a tap between items leaves none selected";
    }
    ui.call([&] {
        DestroyWindow(lv);
        ImageList_Destroy(images);
    });
}

TEST(ListView, ScrollRequestsMoveTheFirstRowShown) {
    Parent p; // outlives the harness, whose end destroys the windows
    Ui ui;
    HWND lv = nullptr;
    ui.call([&] {
        p.create();
        lv = p.child(u"SysListView32", LVS_ICON | WS_VSCROLL, {0, 30, 240, 294}, 8);
        for (int i = 0; i < 400; ++i) {
            LVITEMW it{LVIF_TEXT, i, 0, 0, 0, const_cast<LPWSTR>(u"Place"), 0, 0, 0, 0};
            SendMessageW(lv, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it));
        }
    });
    // The first row shown, the rows a page holds and all the rows, as the control's bar has them.
    struct Bar {
        int top, page, rows;
    };
    auto bar = [&] {
        SCROLLINFO si{sizeof si, SIF_POS | SIF_PAGE | SIF_RANGE, 0, 0, 0, 0, 0};
        GetScrollInfo(lv, SB_VERT, &si);
        // The scroll range includes its last value, so rows 0 to nMax make nMax + 1 rows.
        return Bar{si.nPos, static_cast<int>(si.nPage), si.nMax + 1};
    };
    Bar b{};
    ui.call([&] { b = bar(); });
    ASSERT_GT(b.page, 1);
    // The last possible top row is rows - page, so this puts it above 40 and leaves the starting
    // row 10 well away from both ends.
    ASSERT_GT(b.rows, 40 + b.page);
    for (const tessel::test::ScrollCase &c : tessel::test::scroll_cases(10, b.page, b.rows)) {
        int top = 0;
        ui.call([&] {
            // Goes back to row 10 before each request, so no case depends on the one before it.
            SendMessageW(lv, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 10), 0);
            SendMessageW(lv, WM_VSCROLL, MAKEWPARAM(c.code, c.thumb), 0);
            top = bar().top;
        });
        EXPECT_EQ(top, c.top) << c.what;
    }
}

TEST(ListView, ColoursOfTheBackgroundAndTheLabels) {
    Parent p;
    Ui ui;
    HWND lv = nullptr;
    ui.call([&] {
        p.create();
        lv = p.child(u"SysListView32", LVS_ICON, {0, 30, 240, 294}, 8);
        // No image is given and no image list is set, so the label is the only thing the cell can
        // draw.
        LVITEMW it{LVIF_TEXT, 0, 0, 0, 0, const_cast<LPWSTR>(u"WWWW"), 0, 0, 0, 0};
        SendMessageW(lv, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it));
        SendMessageW(lv, LVM_SETBKCOLOR, 0, RGB(0, 0, 0));
        SendMessageW(lv, LVM_SETTEXTBKCOLOR, 0, RGB(0, 0, 0));
        SendMessageW(lv, LVM_SETTEXTCOLOR, 0, RGB(255, 255, 255));
    });
    const host::Image shot = ui.screen();
    // This point is (200,220) in the control, far outside the only item's cell. The mask drops the
    // top byte and leaves the colour.
    EXPECT_EQ(shot.at(200, 250) & 0xFFFFFF, 0u) << "background";
    // The label of the first cell, below its (missing) icon: white ink on black.
    bool white = false;
    // Covers rows 36 to 63 of the first cell, moved down by the control's top of 30. Only the high
    // four bits of each channel are compared, because white on a 16-bit screen may read back as
    // 0xF8FCF8, which masks to 0xF0F0F0. One such pixel is enough.
    for (int y = 30 + 36; y < 30 + 64; ++y)
        for (int x = 0; x < 60; ++x)
            white = white || (shot.at(x, y) & 0xF0F0F0) == 0xF0F0F0;
    EXPECT_TRUE(white);
    ui.call([&] { DestroyWindow(lv); });
}

} // namespace
