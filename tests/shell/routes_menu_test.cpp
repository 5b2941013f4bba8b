// The routes menu in the running program: "Routes" on the command bar opens it over the map with
// the commands a program without a route offers, and after a tap on a street the menu heads with
// "Route to" and the street's name.

#include "program.h"

#include "FeatureScreenBar.h"
#include "FindBaseDlg.h"
#include "FindLauncher.h"
#include "MapView.h"
#include "RouteLauncher.h"
#include "RouteNewDlg.h"

#include "CDP/CDP_TextListField.h"
#include "TXT/txt.h"

#include "support/golden.h"
#include "support/ui/user.h"
#include "support/wait_until.h"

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

// Routes > New > End Point > Find: the place picked in the find screens (Select) is the end the
// page shows in its list, not "Current Position".
TEST(Program, TheNewRoutePageShowsTheEndPickedWithFind) {
    Program p(shelltest::with_waypoints({{"Harbour Steps", 43.7352, 7.4262, 85}}));
    tessel::test::User user(p.ui);
    ASSERT_TRUE(p.wait_started());
    p.ui.advance(5000);
    p.ui.tap(120, 200); // the disclaimer goes
    let_map_settle(p);

    const HWND menu = open_routes_menu(p);
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(user.tap_item(::GetDlgItem(menu, ROUTE_LAUNCHER_LIST), 0)); // "New"
    p.ui.settle();
    const HWND page = user.foreground();
    ASSERT_NE(page, menu);
    ASSERT_NE(::GetDlgItem(page, ROUTE_NEW_END_LIST), nullptr);

    // End Point: Find, the Waypoints icon, the waypoint's row, Select.
    ASSERT_TRUE(user.tap(page, ROUTE_NEW_END_FIND));
    const HWND launcher = user.foreground();
    ASSERT_NE(launcher, page);
    ASSERT_TRUE(user.tap_item(::GetDlgItem(launcher, FIND_LAUNCHER_ICONS), 1)); // "Waypoints"
    p.ui.settle();
    CFindBaseDlg *find = nullptr;
    ASSERT_TRUE(tessel::test::wait_until([&] {
        p.ui.advance(100);
        bool ready = false;
        p.ui.call([&] {
            find = dynamic_cast<CFindBaseDlg *>(CWnd::FromHandlePermanent(::GetForegroundWindow()));
            ready = find && !find->IsSearching() && find->ShownSearcher() &&
                    find->ShownSearcher()->GetResultCount() > 0;
        });
        return ready;
    }));
    POINT row{};
    p.ui.call([&] {
        CDP_GFXField *cell = find->ResultList().GetCell(0, 0);
        ASSERT_NE(cell, nullptr);
        RECT box{};
        cell->GetWindowRect(&box);
        row = {(box.left + box.right) / 2, (box.top + box.bottom) / 2};
    });
    p.ui.tap(row.x, row.y);
    p.ui.settle();
    ASSERT_TRUE(user.tap_bar(find->m_hWnd, feature_wide(txt_get(360)))); // "Select"
    p.ui.settle();
    ASSERT_EQ(user.foreground(), page);

    char16_t shown[64] = {};
    bool find_checked = false;
    p.ui.call([&] {
        const HWND list = ::GetDlgItem(page, ROUTE_NEW_END_LIST);
        const LRESULT sel = ::SendMessageW(list, CB_GETCURSEL, 0, 0);
        if (sel >= 0)
            ::SendMessageW(list, CB_GETLBTEXT, static_cast<WPARAM>(sel),
                           reinterpret_cast<LPARAM>(shown));
        find_checked = ::IsDlgButtonChecked(page, ROUTE_NEW_END_FIND) == BST_CHECKED;
    });
    EXPECT_TRUE(find_checked);
    EXPECT_EQ(std::u16string(shown), u"Harbour Steps");
    p.ui.call([page] { ::PostMessageW(page, WM_COMMAND, IDCANCEL, 0); });
    p.ui.settle();
    EXPECT_EQ(p.close(), 0);
}
