// The find screens in the running program: Find on the map view opens the category menu, the
// stored waypoints are listed by name, and Route to It hands the chosen one to guidance and
// closes the find screens.

#include "program.h"

#include "FindBaseDlg.h"
#include "FindLauncher.h"
#include "MapView.h"

#include "support/golden.h"
#include "support/tagfile/tagfile.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

using shelltest::let_map_settle;
using shelltest::Program;
namespace tf = tessel::test::tagfile;

namespace {

struct Place {
    const char *name;
    double lat, lon;
    std::uint8_t symbol;
};
// Around the simulated vehicle at the centre of the default map (43.7375 N, 7.4289 E).
constexpr Place kPlaces[] = {
    {"Harbour Steps", 43.7352, 7.4262, 85},
    {"Palace Gate", 43.7318, 7.4205, 18},
    {"Casino Terrace", 43.7396, 7.4286, 26},
};

Program::Options with_waypoints() {
    std::vector<std::string> recs;
    std::uint16_t slot = 0;
    for (const Place &p : kPlaces) {
        tf::WaypointRecord w;
        w.lat = tf::semicircles(p.lat);
        w.lon = tf::semicircles(p.lon);
        w.symbol = p.symbol;
        w.slot = slot++;
        w.name = p.name;
        recs.push_back(tf::waypoint_record(w));
    }
    Program::Options o;
    o.files.emplace_back(tf::path(tf::kWaypointFile),
                         tf::encode(tf::saved({tf::Tag{tf::kWaypointTag, recs}})));
    return o;
}

constexpr unsigned kWaypointsItem = 1; // "Waypoints" in the menu

} // namespace

TEST(Program, FindListsTheWaypointsAndRoutesToOne) {
    Program p(with_waypoints());
    ASSERT_TRUE(p.wait_started());
    p.ui.advance(5000);
    p.ui.tap(120, 200); // the disclaimer goes
    let_map_settle(p);

    p.ui.run([] { CMainFrame::Instance()->MapView()->PostMessage(WM_COMMAND, ID_MAP_FIND); });
    p.ui.settle();
    HWND menu = nullptr;
    p.ui.call([&] { menu = ::GetForegroundWindow(); });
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
