// The routes menu in the running program: "Routes" on the command bar opens it over the map with
// the commands a program without a route offers, and after a tap on a street the menu heads with
// "Route to" and the street's name.

#include "program.h"

#include "MapView.h"
#include "RouteLauncher.h"

#include "support/golden.h"

#include <gtest/gtest.h>

#include <string>

using shelltest::let_map_settle;
using shelltest::map_idle;
using shelltest::Program;

namespace {

HWND open_routes_menu(Program &p) {
    p.ui.run([] { CMainFrame::Instance()->MapView()->PostMessage(WM_COMMAND, ID_MAP_ROUTES_BAR); });
    p.ui.settle();
    return ::FindWindowW(nullptr, u"Routes");
}

void close_menu(Program &p, HWND menu) {
    p.ui.run([menu] { ::PostMessageW(menu, WM_CLOSE, 0, 0); });
    p.ui.settle();
    EXPECT_FALSE(::IsWindow(menu));
}

std::u16string selection_text(Program &p, HWND menu) {
    char16_t text[128] = {};
    p.ui.call([&] { ::GetDlgItemTextW(menu, ROUTE_LAUNCHER_SELECTION, text, 128); });
    return text;
}

} // namespace

TEST(Program, RoutesOpensTheMenuAndATappedStreetHeadsIt) {
    Program p;
    ASSERT_TRUE(p.wait_started());
    p.ui.advance(5000);
    p.ui.tap(120, 200); // the disclaimer goes
    let_map_settle(p);

    HWND menu = open_routes_menu(p);
    ASSERT_NE(menu, nullptr);
    bool header = true;
    p.ui.call([&] { header = ::IsWindowVisible(::GetDlgItem(menu, ROUTE_LAUNCHER_SELECTION)); });
    EXPECT_FALSE(header);
    EXPECT_GOLDEN("program_routes_menu", p.ui.screen());
    close_menu(p, menu);

    // A street north-east of the vehicle, at a scale where the streets are drawn.
    for (int i = 0; i < 21; ++i) {
        p.ui.press(VK_DOWN);
        p.ui.settle();
        EXPECT_TRUE(map_idle());
    }
    let_map_settle(p);
    p.ui.tap(170, 110);
    let_map_settle(p);
    menu = open_routes_menu(p);
    ASSERT_NE(menu, nullptr);
    p.ui.call([&] { header = ::IsWindowVisible(::GetDlgItem(menu, ROUTE_LAUNCHER_SELECTION)); });
    EXPECT_TRUE(header);
    EXPECT_NE(selection_text(p, menu), u"[Selection]");
    EXPECT_FALSE(selection_text(p, menu).empty());
    EXPECT_GOLDEN("program_routes_menu_header", p.ui.screen());
    close_menu(p, menu);
    EXPECT_EQ(p.close(), 0);
}
