// The information screens in the running program: page cycling leads from the map to the trip
// computer and to the GPS information and back, and Mark Waypoint stores a waypoint at the
// vehicle under the default name.

#include "program.h"

#include "MapView.h"
#include "STFullScreen.h"
#include "Tessel.h"
#include "WaypointDlg.h"

#include "UDB/udb.h"

#include <gtest/gtest.h>

#include <string>

using shelltest::Program;

namespace {

// The caption of the window in front.
std::u16string front(Program &p) {
    std::u16string title;
    p.ui.call([&] {
        WCHAR t[64] = {};
        ::GetWindowTextW(::GetActiveWindow(), t, 64);
        title = t;
    });
    return title;
}

void started(Program &p) {
    ASSERT_TRUE(p.wait_started());
    p.ui.advance(5000);
    p.ui.tap(120, 200); // the disclaimer goes
    p.ui.settle();
}

} // namespace

TEST(Program, PageCyclingReachesTheTripComputerAndTheGpsInformation) {
    Program p;
    started(p);
    const std::u16string map = front(p);
    const struct Step {
        WPARAM direction;
        const char16_t *opens;
    } steps[] = {{0, u"Trip Computer"}, {1, u"GPS Info"}};
    for (const Step &s : steps) {
        // From the map to the screen, and from the screen back the other way to the map.
        p.ui.call([&] { p.frame()->MapView()->PostMessage(WM_MAP_CYCLE, s.direction); });
        p.ui.settle();
        EXPECT_EQ(front(p), s.opens);
        p.ui.call(
            [&] { ::PostMessageW(::GetActiveWindow(), ST_WM_NEXT_PAGE, 1 - s.direction, 0); });
        p.ui.settle();
        EXPECT_EQ(front(p), map);
    }
    EXPECT_EQ(p.close(), 0);
}

TEST(Program, MarkWaypointStoresOneAtTheVehicle) {
    Program p;
    started(p);
    const std::uint16_t before = udb_wpt_count();
    p.ui.call([&] { p.frame()->MapView()->PostMessage(WM_COMMAND, ID_MAP_MARK_WAYPOINT); });
    p.ui.settle();
    EXPECT_EQ(front(p), u"Waypoint");
    p.ui.call([] {
        WCHAR name[32] = {};
        ::GetDlgItemTextW(::GetActiveWindow(), 1001, name, 32);
        EXPECT_EQ(std::u16string(name), u"Waypoint 01");
        ::PostMessageW(::GetActiveWindow(), WM_COMMAND, IDOK, 0);
    });
    p.ui.settle();
    EXPECT_EQ(udb_wpt_count(), before + 1);
    EXPECT_EQ(p.close(), 0);
}
