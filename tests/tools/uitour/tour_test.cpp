// The platform tour's pages as golden pictures, and its page turning by arrow, bar and button.

#include "tour.h"

#include "support/golden.h"
#include "support/ui/ui.h"

#include <gtest/gtest.h>

using tessel::test::Ui;

namespace {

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
    EXPECT_EQ(ui.quits(), std::vector<WPARAM>{0}) << "closing the tour ends its loop";
}

TEST(Tour, PagesTurnByArrowBarButtonAndApplicationButton) {
    Ui ui;
    HWND tour = nullptr;
    ui.call([&] { tour = uitour::create(0); });
    struct Step {
        const char *what;
        std::function<void()> act;
        int page;
    } steps[] = {
        {"left arrow wraps", [&] { ui.press(VK_LEFT); }, 2},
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
    EXPECT_EQ(std::u16string(title), u"Tour: Drawing");
    ui.call([&] { DestroyWindow(tour); });
}

} // namespace
