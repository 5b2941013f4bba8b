// The find screens in the running program: Find on the map view opens the category menu, the
// stored waypoints are listed by name, and Route to It hands the chosen one to guidance and
// closes the find screens.

#include "program.h"

#include "FindAddressesDlg.h"
#include "FindBaseDlg.h"
#include "FindFeatureInfoDlg.h"
#include "FindLauncher.h"
#include "MapView.h"

#include "support/golden.h"
#include "support/osmref/osmref.h"
#include "support/wait_until.h"

#include "CDP/CDP_Searcher.h"
#include "MPM/mpm.h"
#include "MPM/mpm_int.h"

#include <gtest/gtest.h>

#include <filesystem>

using shelltest::let_map_settle;
using shelltest::Program;

namespace {

// Around the simulated vehicle at the centre of the default map (43.7375 N, 7.4289 E).
const std::vector<shelltest::StoredWaypoint> kPlaces = {
    {"Harbour Steps", 43.7352, 7.4262, 85},
    {"Palace Gate", 43.7318, 7.4205, 18},
    {"Casino Terrace", 43.7396, 7.4286, 26},
};

constexpr unsigned kWaypointsItem = 1; // "Waypoints" in the menu

// The program past its disclaimer with the find menu open over the map: the menu's window.
HWND open_find_menu(Program &p) {
    p.ui.advance(5000);
    p.ui.tap(120, 200); // the disclaimer goes
    let_map_settle(p);
    p.ui.run([] { CMainFrame::Instance()->MapView()->PostMessage(WM_COMMAND, ID_MAP_FIND); });
    p.ui.settle();
    HWND menu = nullptr;
    p.ui.call([&] { menu = ::GetForegroundWindow(); });
    return menu;
}

} // namespace

TEST(Program, FindListsTheWaypointsAndRoutesToOne) {
    Program p(shelltest::with_waypoints(kPlaces));
    ASSERT_TRUE(p.wait_started());
    const HWND menu = open_find_menu(p);
    ASSERT_NE(menu, nullptr);
    EXPECT_GOLDEN("program_find_menu", p.ui.screen());

    p.ui.call([&] { ::PostMessageW(menu, FIND_LAUNCHER_PICKED, 0, kWaypointsItem); });
    p.ui.settle();
    HWND screen = nullptr;
    ASSERT_TRUE(tessel::test::wait_until(
        [&] {
            p.ui.advance(100);
            bool searching = true;
            p.ui.call([&] {
                screen = ::GetForegroundWindow();
                auto *find = dynamic_cast<CFindBaseDlg *>(CWnd::FromHandlePermanent(screen));
                searching = !find || find->IsSearching() || !find->ShownSearcher();
            });
            return !searching;
        },
        std::chrono::seconds(60)));
    ASSERT_NE(screen, menu);
    EXPECT_GOLDEN("program_find_waypoints", p.ui.screen());

    // The nearest waypoint is chosen: Route to It ends the find screens.
    // Guidance asks for the route preference first ("Faster Time"); the vehicle is not
    // simulated along the route.
    gwe::set_message_box_responder([](HWND box, const gwe::MessageBoxCall &call) {
        const bool simulate = call.text.find(u"simulate") != std::u16string::npos;
        ::PostMessageW(box, WM_COMMAND, simulate ? IDNO : IDYES, 0);
    });
    p.ui.call([&] { ::PostMessageW(screen, WM_COMMAND, FIND_CMD_ROUTE, 0); });
    p.ui.settle();
    const HWND preference = FindWindowW(nullptr, u"Route Preference");
    ASSERT_NE(preference, nullptr);
    RECT list{};
    ::GetWindowRect(GetDlgItem(preference, 1283), &list);
    p.ui.tap(list.left + 40, list.top + 8);
    p.ui.settle();
    ASSERT_TRUE(tessel::test::wait_until([&] {
        bool open = true;
        p.ui.call([&] { open = ::IsWindow(screen); });
        return !open;
    }));
    gwe::set_message_box_responder(nullptr);
    EXPECT_EQ(p.close(), 0);
}

namespace {

namespace ref = tessel::test::osmref;

// The street the selection lists would offer for a typed name: the first street of that name in
// the maps, in every map of the set.
std::string g_street;
bool choose_street(FindChoice what, const CDP_SearchMaps &maps, const mdb_find_res *place,
                   const mdb_obj_key *, CWnd *, FindChoiceResult *out) {
    if (what != FindChoice::Street && what != FindChoice::IndexStreet)
        return false;
    CDP_Searcher s;
    s.SearchStreets(maps, g_street.c_str(), 1, place, true);
    if (s.GetResultCount() == 0)
        return false;
    const mdb_find_res *row = s.GetResultRef(0);
    out->keys.assign(row, row + s.GetWidth());
    s.GetResultKey(0, &out->key);
    return true;
}

constexpr unsigned kAddressesItem = 3; // "Addresses" in the menu

} // namespace

// An address of the extract, as the user finds it: its street chosen, its number typed, Search,
// and Details with Show on Map centre the main map on it.
TEST(Program, AnAddressIsFoundAndShownOnTheMap) {
    const std::filesystem::path src(TESSEL_SOURCE_DIR);
    const ref::Extract ex = ref::read((src / "data" / "osm" / "monaco.osm.pbf").string(),
                                      (src / "tools" / "osm2img" / "tagmap").string(),
                                      (src / "data" / "osm" / "monaco.poly").string());
    const ref::Address *address = nullptr;
    ref::Pos foot; // the address on its street, where the search places it
    for (const ref::Address &a : ex.addresses) {
        const auto street = ref::label_form(a.street);
        if (!a.interpolated && street && !street->empty() && !a.number.empty() &&
            a.number.find_first_not_of("0123456789") == std::string::npos &&
            ex.place_on_street(a, 50)) {
            address = &a;
            g_street = *street;
            foot = ex.place_on_street(a, 50)->at;
            break;
        }
    }
    ASSERT_NE(address, nullptr);
    const find_choose_fn lists = find_choose_hook;
    find_choose_hook = &choose_street;

    Program p;
    ASSERT_TRUE(p.wait_started());
    const HWND menu = open_find_menu(p);
    ASSERT_NE(menu, nullptr);
    p.ui.call([&] { ::PostMessageW(menu, FIND_LAUNCHER_PICKED, 0, kAddressesItem); });
    p.ui.settle();
    HWND screen = nullptr;
    p.ui.call([&] { screen = ::GetForegroundWindow(); });
    ASSERT_NE(screen, menu);

    p.ui.call([&] {
        ::SendMessageW(screen, WM_COMMAND, 1233, reinterpret_cast<LPARAM>(screen));
        const std::u16string number(address->number.begin(), address->number.end());
        ::SetDlgItemTextW(screen, FIND_ADDRESSES_NUMBER, number.c_str());
        ::SendMessageW(screen, WM_COMMAND, MAKEWPARAM(FIND_ADDRESSES_SEARCH, BN_CLICKED),
                       reinterpret_cast<LPARAM>(::GetDlgItem(screen, FIND_ADDRESSES_SEARCH)));
    });
    p.ui.settle();
    std::uint32_t rows = 0;
    utl_pos_sc found{};
    p.ui.call([&] {
        auto *find = dynamic_cast<CFindBaseDlg *>(CWnd::FromHandlePermanent(screen));
        ASSERT_NE(find, nullptr);
        CDP_Searcher *s = find->ShownSearcher();
        ASSERT_NE(s, nullptr);
        rows = s->GetResultCount();
        if (rows != 0)
            s->GetResultPosition(&found, 0);
    });
    ASSERT_GT(rows, 0u) << address->number << " " << g_street;
    constexpr double kDeg = 180.0 / 2147483648.0;
    EXPECT_LT(ref::metres({found.lat * kDeg, found.lon * kDeg}, foot), 25.0)
        << address->number << " " << g_street;
    EXPECT_GOLDEN("program_find_address", p.ui.screen());
    find_choose_hook = lists;

    // Details, then Show on Map: the find screens end and the main map is centred on it.
    p.ui.call([&] { ::PostMessageW(screen, WM_COMMAND, FIND_CMD_DETAILS, 0); });
    p.ui.settle();
    HWND details = nullptr;
    p.ui.call([&] { details = ::GetForegroundWindow(); });
    ASSERT_NE(details, screen);
    p.ui.call([&] { ::PostMessageW(details, WM_COMMAND, FEATURE_CMD_SHOW_ON_MAP, 0); });
    p.ui.settle();
    ASSERT_TRUE(tessel::test::wait_until([&] {
        bool open = true;
        p.ui.call([&] { open = ::IsWindow(screen) || ::IsWindow(details); });
        return !open;
    }));
    let_map_settle(p);
    mpm_view_snap snap{};
    ASSERT_EQ(mpm_get(MPM_GET_SNAPSHOT, MPM_PAGE_MAIN, &snap), MPM_OK);
    EXPECT_LT(ref::metres({snap.centre.lat * kDeg, snap.centre.lon * kDeg}, foot), 25.0);
    EXPECT_EQ(p.close(), 0);
}
