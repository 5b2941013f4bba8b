// The platform tour's pages as golden pictures, and its page turning by arrow, bar and button.

#include "controls.h"
#include "tour.h"

#include "support/golden.h"
#include "support/ui/ui.h"

#include "commctrl/commctrl.h"
#include "gwe/dialog.h"
#include "gwe/menu.h"
#include "shell/aygshell.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <string>

using tessel::test::Ui;

namespace {

// One window goes through the pages in turn, so each picture depends on the key presses before it.
// The third page gets its drag, keys and typed text before it is drawn.
TEST(Tour, PagesAsTheyLook) {
    Ui ui;
    HWND tour = nullptr;
    ui.call([&] { tour = uitour::create(0); });
    EXPECT_GOLDEN("uitour_drawing", ui.screen());
    ui.press(VK_RIGHT);
    EXPECT_GOLDEN("uitour_text", ui.screen());
    ui.press(VK_RIGHT);
    ui.drag(POINT{60, 100}, POINT{180, 160}, 3);
    ui.press(VK_DOWN);
    ui.type(u"Hi");
    ui.key_down(VK_UP);
    ui.advance(500); // one repeat
    ui.key_up(VK_UP);
    EXPECT_GOLDEN("uitour_echo", ui.screen());
    ui.call([&] { DestroyWindow(tour); });
    // Exactly one quit, with exit code 0, is expected.
    EXPECT_EQ(ui.quits(), std::vector<WPARAM>{0}) << "closing the tour ends its loop";
}

TEST(Tour, PagesTurnByArrowBarButtonAndApplicationButton) {
    Ui ui;
    HWND tour = nullptr;
    ui.call([&] { tour = uitour::create(0); });
    // The steps build on each other: each starts from the page the last one left, so they cannot
    // be reordered on their own. Pages count from 0, and going left from 0 to 3 shows that there
    // are four.
    struct Step {
        const char *what;
        std::function<void()> act;
        int page;
    } steps[] = {
        {"left arrow wraps", [&] { ui.press(VK_LEFT); }, 3},
        {"right arrow", [&] { ui.press(VK_RIGHT); }, 0},
        {"bar's >", [&] { ui.tap(220, 305); }, 1},
        {"bar's <", [&] { ui.tap(20, 305); }, 0},
        {"second application button", [&] { ui.press(VK_APP2); }, 1},
        {"first application button", [&] { ui.press(VK_APP1); }, 0},
    };
    for (const Step &s : steps) {
        s.act();
        EXPECT_EQ(uitour::page(tour), s.page) << s.what;
    }
    char16_t title[64];
    GetWindowTextW(tour, title, 64);
    // The last step went back to page 0, so the title is that page's.
    EXPECT_EQ(std::u16string(title), u"Tour: Drawing");
    ui.call([&] { DestroyWindow(tour); });
}

// The Controls page: a sheet of real controls with a tab per family along its bottom; the
// sheet goes when the page is left.
TEST(Tour, ControlsPageShowsAFamilyPerTab) {
    Ui ui;
    HWND tour = nullptr;
    ui.call([&] { tour = uitour::create(3); });
    char16_t title[64];
    GetWindowTextW(tour, title, 64);
    EXPECT_EQ(std::u16string(title), u"Tour: Controls");
    const auto families = uitour::control_families();
    ASSERT_EQ(families.size(), 5u);
    HWND tabs = nullptr;
    // The sheet is the tour's first child window, and the tab control is looked up inside it by
    // its id.
    ui.call([&] { tabs = GetDlgItem(GetWindow(tour, GW_CHILD), uitour::kControlsTabsId); });
    ASSERT_NE(tabs, nullptr);
    for (std::size_t i = 0; i < families.size(); ++i) {
        RECT r{};
        ui.call([&] {
            // The rectangle comes back in the tab control's own coordinates. MapWindowPoints,
            // given no target window, turns it into screen coordinates, taking the RECT as two
            // points, and the tap goes to its middle.
            SendMessageW(tabs, TCM_GETITEMRECT, i, reinterpret_cast<LPARAM>(&r));
            MapWindowPoints(tabs, nullptr, reinterpret_cast<POINT *>(&r), 2);
        });
        ui.tap((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        LRESULT sel = -1;
        ui.call([&] { sel = SendMessageW(tabs, TCM_GETCURSEL, 0, 0); });
        EXPECT_EQ(sel, static_cast<LRESULT>(i));
        // Each character is narrowed to one char, which suits plain ASCII names; the lower-case
        // form becomes part of the picture's name. The cast to unsigned char is needed because
        // tolower is undefined for negative values.
        std::string name(families[i].begin(), families[i].end());
        for (char &c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_GOLDEN("uitour_controls_" + name, ui.screen());
    }
    ui.press(VK_RIGHT); // the tour itself has the focus: the page turns
    // Controls is page 3, the last, so the right arrow wraps round to 0.
    EXPECT_EQ(uitour::page(tour), 0);
    ui.call([&] { EXPECT_EQ(GetWindow(tour, GW_CHILD), nullptr) << "the sheet went"; });
    ui.call([&] { DestroyWindow(tour); });
}

TEST(Tour, AHoldOpensTheShellMenuWithItsBoxesAndDialog) {
    Ui ui;
    HWND tour = nullptr;
    ui.call([&] {
        // The shell starts before the tour is made and stops only after the tour is destroyed.
        shell::start();
        tour = uitour::create(0);
    });
    // Set by the responder when a message box opens and read by the test; atomic in case the two
    // run on different threads.
    std::atomic<HWND> box{nullptr};
    gwe::set_message_box_responder([&](HWND b, const gwe::MessageBoxCall &) { box = b; });
    // A short press is no hold: no menu.
    ui.tap(120, 150);
    EXPECT_TRUE(gwe::open_menus().empty());
    ui.hold_tap(60, 150);
    RECT item{};
    // The item is found by its text, so the tap does not depend on where the menu opened.
    ASSERT_TRUE(gwe::find_menu_item(u"&Question", &item));
    ui.tap((item.left + item.right) / 2, (item.top + item.bottom) / 2);
    ASSERT_NE(box.load(), nullptr);
    ASSERT_EQ(gwe::message_boxes().size(), 1u);
    EXPECT_EQ(gwe::message_boxes()[0].type, MB_YESNOCANCEL | MB_ICONQUESTION);
    ui.press(VK_ESCAPE);
    EXPECT_FALSE(IsWindow(box));
    // The full-screen dialog, confirmed by the task bar's ok.
    ui.hold_tap(60, 150);
    ASSERT_TRUE(gwe::find_menu_item(u"Full-screen &dialog", &item));
    ui.tap((item.left + item.right) / 2, (item.top + item.bottom) / 2);
    HWND dialog = GetForegroundWindow();
    // If no dialog had opened, the tour would still be in front.
    ASSERT_NE(dialog, tour);
    RECT r;
    GetWindowRect(dialog, &r);
    // The dialog begins at row 26, so the tap at row 13 falls above it, on the task bar.
    EXPECT_EQ(r.top, 26);
    ui.tap(222, 13);
    EXPECT_FALSE(IsWindow(dialog));
    // Its menu bar turns the pages.
    HWND bar = nullptr;
    ui.call([&] { bar = uitour::create_menu_bar(tour); });
    const auto buttons = shell::menu_bar_buttons(bar);
    ASSERT_EQ(buttons.size(), 3u);
    EXPECT_EQ(buttons[2].text, u"Next");
    ui.tap((buttons[2].rect.left + buttons[2].rect.right) / 2, 307);
    EXPECT_EQ(uitour::page(tour), 1);
    // The responder refers to the local box, so it must be taken off before the test returns.
    gwe::set_message_box_responder(nullptr);
    gwe::clear_message_boxes();
    ui.call([&] {
        DestroyWindow(tour);
        shell::stop();
    });
}

} // namespace
