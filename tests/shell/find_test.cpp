// The find screens in the running program: Find on the map view opens the category menu, the
// stored waypoints are listed by name, and Route to It hands the chosen one to guidance and
// closes the find screens.

#include "program.h"

#include "FeatureScreenBar.h"
#include "FindAddressesDlg.h"
#include "FindBaseDlg.h"
#include "FindFeatureInfoDlg.h"
#include "FindLauncher.h"
#include "MapView.h"
#include "RouteLauncher.h"
#include "SelectionLists.h"

#include "support/golden.h"
#include "support/osmref/osmref.h"
#include "support/ui/user.h"
#include "support/wait_until.h"

#include "CDP/CDP_Searcher.h"
#include "MPM/mpm.h"
#include "MPM/mpm_int.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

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
    ASSERT_TRUE(tessel::test::wait_until([&] {
        p.ui.advance(100);
        bool searching = true;
        p.ui.call([&] {
            screen = ::GetForegroundWindow();
            auto *find = dynamic_cast<CFindBaseDlg *>(CWnd::FromHandlePermanent(screen));
            searching = !find || find->IsSearching() || !find->ShownSearcher();
        });
        return !searching;
    }));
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
using shelltest::street_row;
using shelltest::typed;

constexpr unsigned kAddressesItem = 3; // "Addresses" in the menu
constexpr int kStreetField = 1233;     // the address screen's street field
constexpr txt_id kTxtDetails = 135;    // the result screens' "Details"
constexpr txt_id kTxtShowOnMap = 376;  // the details screen's "Show on Map"

} // namespace

// An address of the extract, as the user finds it: the Addresses icon tapped, the street's name
// typed on the input panel's keyboard into its selection list and its row tapped, the number
// typed, Search, and Details with Show on Map from its menu centre the main map on it.
TEST(Program, AnAddressIsFoundAndShownOnTheMap) {
    const std::filesystem::path src(TESSEL_SOURCE_DIR);
    const ref::Extract ex = ref::read((src / "data" / "osm" / "monaco.osm.pbf").string(),
                                      (src / "tools" / "osm2img" / "tagmap").string(),
                                      (src / "data" / "osm" / "monaco.poly").string());
    const ref::Address *address = nullptr;
    std::string street;
    ref::Pos foot; // the address on its street, where the search places it
    for (const ref::Address &a : ex.addresses) {
        const auto label = ref::label_form(a.street);
        // Letters from 0x80 to 0x9F differ from Latin-1: such a name is left for another.
        const bool latin1 = label && std::none_of(label->begin(), label->end(), [](char c) {
                                const auto u = static_cast<unsigned char>(c);
                                return u >= 0x80 && u < 0xA0;
                            });
        if (!a.interpolated && latin1 && !label->empty() && !a.number.empty() &&
            a.number.find_first_not_of("0123456789") == std::string::npos &&
            ex.place_on_street(a, 50)) {
            address = &a;
            street = *label;
            foot = ex.place_on_street(a, 50)->at;
            break;
        }
    }
    ASSERT_NE(address, nullptr);

    Program p;
    tessel::test::User user(p.ui);
    ASSERT_TRUE(p.wait_started());
    const HWND menu = open_find_menu(p);
    ASSERT_NE(menu, nullptr);
    HWND icons = nullptr;
    p.ui.call([&] { icons = ::GetDlgItem(menu, FIND_LAUNCHER_ICONS); });
    ASSERT_TRUE(user.tap_item(icons, kAddressesItem));
    p.ui.settle();
    const HWND screen = user.foreground();
    ASSERT_NE(screen, menu);

    // The street: its field opens the list, the name is typed, its row is tapped.
    ASSERT_TRUE(user.tap(screen, kStreetField));
    const HWND lists = user.foreground();
    ASSERT_NE(lists, screen);
    ASSERT_TRUE(user.type(typed(street)));
    const std::optional<POINT> row = street_row(p, lists, street);
    ASSERT_TRUE(row) << street;
    EXPECT_GOLDEN("program_find_street", p.ui.screen());
    p.ui.tap(row->x, row->y);
    ASSERT_EQ(user.foreground(), screen);

    // The number, typed into its field, and Search.
    ASSERT_TRUE(user.tap(screen, FIND_ADDRESSES_NUMBER));
    ASSERT_TRUE(user.type(std::u16string(address->number.begin(), address->number.end())));
    ASSERT_TRUE(user.tap(screen, FIND_ADDRESSES_SEARCH));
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
    ASSERT_GT(rows, 0u) << address->number << " " << street;
    constexpr double kDeg = 180.0 / 2147483648.0;
    EXPECT_LT(ref::metres({found.lat * kDeg, found.lon * kDeg}, foot), 25.0)
        << address->number << " " << street;
    EXPECT_GOLDEN("program_find_address", p.ui.screen());

    // Details, then Show on Map from the details' menu: the find screens end and the main map
    // is centred on it.
    ASSERT_TRUE(user.tap_bar(screen, feature_wide(txt_get(kTxtDetails))));
    p.ui.settle();
    const HWND details = user.foreground();
    ASSERT_NE(details, screen);
    ASSERT_TRUE(user.tap_bar(details, feature_wide(txt_get(FEATURE_TXT_MENU))));
    ASSERT_TRUE(user.pick(feature_wide(txt_get(kTxtShowOnMap))));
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

    // The place shown, tapped, is the one the routes menu offers to route to: its header names
    // the address, not whatever else lies near the pointer.
    POINT place{};
    p.ui.call([&] {
        CDP_MapField *field = g_main_map_field;
        ASSERT_NE(field, nullptr);
        place = {snap.centre_in_view.x, snap.centre_in_view.y};
        ::ClientToScreen(field->GetSafeHwnd(), &place);
    });
    p.ui.tap(place.x, place.y);
    let_map_settle(p);
    p.ui.run([] { CMainFrame::Instance()->MapView()->PostMessage(WM_COMMAND, ID_MAP_ROUTES_BAR); });
    p.ui.settle();
    const HWND routes = ::FindWindowW(nullptr, u"Routes");
    ASSERT_NE(routes, nullptr);
    char16_t header[128] = {};
    bool shown = false;
    p.ui.call([&] {
        shown = ::IsWindowVisible(::GetDlgItem(routes, ROUTE_LAUNCHER_SELECTION));
        ::GetDlgItemTextW(routes, ROUTE_LAUNCHER_SELECTION, header, 128);
    });
    EXPECT_TRUE(shown);
    const std::u16string h(header);
    EXPECT_EQ(ref::capitals_1252(std::string(h.begin(), h.end())), address->number + " " + street);
    p.ui.run([routes] { ::PostMessageW(routes, WM_CLOSE, 0, 0); });
    p.ui.settle();
    EXPECT_EQ(p.close(), 0);
}

namespace {

constexpr unsigned kCitiesItem = 2;        // "Cities" in the menu
constexpr int kByNameText = 1220;          // the by-name screen's "Name:" text
constexpr int kByNameMode = 1311;          // and its search mode
constexpr int kNearText = 1300;            // the near screen's "Containing:" text
constexpr std::uintptr_t kNearCurrent = 0; // "Near Current Location"

// The find screen in the foreground once its search has ended and its rows are shown: the
// screen, or null when none came within a minute of the clock.
CFindBaseDlg *settled_find_screen(Program &p) {
    CFindBaseDlg *found = nullptr;
    const bool done = tessel::test::wait_until([&] {
        p.ui.advance(100);
        bool searching = true;
        p.ui.call([&] {
            found =
                dynamic_cast<CFindBaseDlg *>(CWnd::FromHandlePermanent(::GetForegroundWindow()));
            searching = !found || found->IsSearching();
        });
        return !searching;
    });
    return done ? found : nullptr;
}

// The texts of the shown rows, in capitals.
std::vector<std::string> shown_rows(Program &p, CFindBaseDlg *screen) {
    std::vector<std::string> rows;
    p.ui.call([&] {
        CDP_Searcher *s = screen->ShownSearcher();
        for (std::uint32_t r = 0; s && r < s->GetResultCount(); ++r)
            if (const char *text = s->GetRowText(r))
                rows.push_back(ref::capitals_1252(text));
    });
    return rows;
}

std::size_t none_found_boxes() {
    const std::u16string none = feature_wide(txt_get(1300));
    std::size_t n = 0;
    for (const gwe::MessageBoxCall &call : gwe::message_boxes())
        n += call.text == none;
    return n;
}

} // namespace

// The Cities icon lists the places of the maps near the vehicle, and by name; a name typed key by
// key that matches no place is reported once, not once per key.
TEST(Program, CitiesAreFoundNearAndByName) {
    const std::filesystem::path src(TESSEL_SOURCE_DIR);
    // The maps keep the places around the city too.
    const ref::Extract ex = ref::read((src / "data" / "osm" / "monaco.osm.pbf").string(),
                                      (src / "tools" / "osm2img" / "tagmap").string());
    ASSERT_FALSE(ex.places.empty());

    Program p;
    tessel::test::User user(p.ui);
    ASSERT_TRUE(p.wait_started());
    const HWND menu = open_find_menu(p);
    ASSERT_NE(menu, nullptr);
    gwe::clear_message_boxes();
    HWND icons = nullptr;
    p.ui.call([&] { icons = ::GetDlgItem(menu, FIND_LAUNCHER_ICONS); });
    ASSERT_TRUE(user.tap_item(icons, kCitiesItem));
    p.ui.settle();
    CFindBaseDlg *screen = settled_find_screen(p);
    ASSERT_NE(screen, nullptr);
    std::set<std::string> places;
    for (const ref::Place &place : ex.places)
        if (const auto label = ref::label_form(place.label))
            places.insert(*label);
    for (const ref::Extract::Admin &admin : ex.admin)
        if (const auto label = ref::label_form(admin.name))
            places.insert(*label);

    // By name with no text: the places from the first name on, each a place of the extract.
    std::vector<std::string> rows = shown_rows(p, screen);
    ASSERT_FALSE(rows.empty());
    for (const std::string &row : rows)
        EXPECT_TRUE(places.count(row)) << row;
    EXPECT_EQ(none_found_boxes(), 0u);

    // A name typed key by key: the list stands on the place it begins.
    const std::string fontvieille = "FONTVIEILLE";
    ASSERT_TRUE(places.count(fontvieille));
    ASSERT_TRUE(user.tap(screen->m_hWnd, kByNameText));
    ASSERT_TRUE(user.type(u"font"));
    screen = settled_find_screen(p);
    ASSERT_NE(screen, nullptr);
    rows = shown_rows(p, screen);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front(), fontvieille);
    EXPECT_EQ(none_found_boxes(), 0u);

    // Near the vehicle: the places of the maps around it.
    p.ui.call([&] {
        CComboBox *modes = static_cast<CComboBox *>(screen->GetDlgItem(kByNameMode));
        for (int item = 0; item < modes->GetCount(); ++item)
            if (modes->GetItemData(item) == kNearCurrent)
                modes->SetCurSel(item);
        screen->SendMessage(WM_COMMAND, MAKEWPARAM(kByNameMode, CBN_SELCHANGE),
                            reinterpret_cast<LPARAM>(modes->m_hWnd));
    });
    p.ui.settle();
    screen = settled_find_screen(p);
    ASSERT_NE(screen, nullptr);
    rows = shown_rows(p, screen);
    ASSERT_FALSE(rows.empty());
    for (const std::string &row : rows)
        EXPECT_TRUE(places.count(row)) << row;
    EXPECT_EQ(none_found_boxes(), 0u);

    // A text that no nearby place contains, typed key by key: "None Found" once.
    ASSERT_TRUE(user.tap(screen->m_hWnd, kNearText));
    ASSERT_TRUE(user.type(u"xqz"));
    screen = settled_find_screen(p);
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(shown_rows(p, screen).empty());
    EXPECT_EQ(none_found_boxes(), 1u);
    EXPECT_EQ(p.close(), 0);
}

// The input panel's keyboard goes with the find screen that raised it: Escape from a find screen
// that typed into its name leaves the map without it.
TEST(Program, EscapeFromAFindScreenTakesItsKeyboardAlong) {
    Program p;
    tessel::test::User user(p.ui);
    ASSERT_TRUE(p.wait_started());
    const auto panel_up = [&] {
        bool up = false;
        p.ui.call([&] {
            SIPINFO info{};
            info.cbSize = sizeof info;
            up = SipGetInfo(&info) && (info.fdwFlags & SIPF_ON) != 0;
        });
        return up;
    };
    const HWND menu = open_find_menu(p);
    ASSERT_NE(menu, nullptr);
    EXPECT_FALSE(panel_up());
    HWND icons = nullptr;
    p.ui.call([&] { icons = ::GetDlgItem(menu, FIND_LAUNCHER_ICONS); });
    ASSERT_TRUE(user.tap_item(icons, kCitiesItem));
    p.ui.settle();
    CFindBaseDlg *screen = settled_find_screen(p);
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(user.tap(screen->m_hWnd, kByNameText));
    ASSERT_TRUE(user.type(u"mo"));
    EXPECT_TRUE(panel_up());
    const HWND find = screen->m_hWnd;
    for (int i = 0; i < 3 && user.foreground() != CMainFrame::Instance()->m_hWnd; ++i) {
        p.ui.press(VK_ESCAPE);
        p.ui.settle();
    }
    EXPECT_FALSE(::IsWindow(find));
    EXPECT_FALSE(::IsWindow(menu));
    EXPECT_FALSE(panel_up());
    EXPECT_EQ(p.close(), 0);
}

// A storage card arriving while the street list of the address screen is open, its keyboard up
// (the maps may have changed under the list): every find screen closes, and the keyboard goes
// with them.
TEST(Program, ACardChangeUnderAFindListTakesItsKeyboardAlong) {
    Program p;
    tessel::test::User user(p.ui);
    ASSERT_TRUE(p.wait_started());
    const auto panel_up = [&] {
        bool up = false;
        p.ui.call([&] {
            SIPINFO info{};
            info.cbSize = sizeof info;
            up = SipGetInfo(&info) && (info.fdwFlags & SIPF_ON) != 0;
        });
        return up;
    };
    const HWND menu = open_find_menu(p);
    ASSERT_NE(menu, nullptr);
    HWND icons = nullptr;
    p.ui.call([&] { icons = ::GetDlgItem(menu, FIND_LAUNCHER_ICONS); });
    ASSERT_TRUE(user.tap_item(icons, kAddressesItem));
    p.ui.settle();
    const HWND screen = user.foreground();
    ASSERT_NE(screen, menu);
    ASSERT_TRUE(user.tap(screen, kStreetField));
    const HWND lists = user.foreground();
    ASSERT_NE(lists, screen);
    ASSERT_TRUE(user.type(u"ru"));
    EXPECT_TRUE(panel_up());

    // The frame looks for cards every two seconds.
    p.ui.device().add_card("SD Card");
    for (int i = 0; i < 3 && ::IsWindow(screen); ++i) {
        p.ui.advance(2000);
        p.ui.settle();
    }
    EXPECT_FALSE(::IsWindow(lists));
    EXPECT_FALSE(::IsWindow(screen));
    EXPECT_FALSE(panel_up());
    EXPECT_EQ(p.close(), 0);
}
