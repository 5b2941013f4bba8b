// The address screen opened with no region remembered presets the region where the vehicle
// stands: on a map of Monaco whose regions are the communes of the extract, the simulator holds
// the vehicle at an address, and the screen starts in the commune that holds it.

#include "program.h"

#include "FindAddrIntBaseDlg.h"
#include "FindLauncher.h"
#include "MapView.h"

#include "CDP/CDP_MapFeature.h"
#include "CDP/CDP_Searcher.h"
#include "NAV/mmp_main.h"
#include "support/osmref/osmref.h"
#include "support/ui/user.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

using shelltest::let_map_settle;
using shelltest::Program;

namespace {

namespace oref = tessel::test::osmref;

constexpr unsigned kAddressMenuItem = 3; // "Addresses" in the find menu

struct RegionSeen {
    bool chosen = false;
    std::string text;
    std::uint32_t mode = 0;
};

// The address screen opened from the find menu over the map, with the vehicle at `at`: what its
// region field holds.
RegionSeen region_preset_at(const oref::Pos &at) {
    Program::Options o;
    o.maps = false;
    const std::filesystem::path maps = std::filesystem::path(TESSEL_MAPS_DIR) / "communes";
    for (const char *name : {"ZORMBMAP.IMG", "ZORMSUPP.IMG"}) {
        std::ifstream in(maps / name, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        o.files.push_back({u"\\Morvex\\" + std::u16string(name, name + 12), bytes.str()});
    }
    char sim[64];
    std::snprintf(sim, sizeof sim, "%.6f,%.6f,0,0", at.lat, at.lon);
    o.simulator = sim;
    // The searcher's country and region lists live as long as the process: a program run before
    // in this test process may have filled them from other maps, and the next one must not find
    // these.
    CDP_Searcher::FreeNearCaches();
    Program p(o);
    tessel::test::User user(p.ui);
    RegionSeen seen;
    EXPECT_TRUE(p.wait_started());
    p.ui.advance(5000);
    p.ui.tap(120, 200); // the disclaimer goes
    let_map_settle(p);
    // The vehicle has its position before the screen opens.
    EXPECT_TRUE(tessel::test::wait_until(
        [] {
            mmp_pos_rec rec{};
            return mmp_get_position(&rec, false) >= MMP_OFF_ROAD;
        },
        [&] { p.ui.advance(500); }));
    p.ui.run([] { CMainFrame::Instance()->MapView()->PostMessage(WM_COMMAND, ID_MAP_FIND); });
    p.ui.settle();
    const HWND menu = user.foreground();
    HWND icons = nullptr;
    p.ui.call([&] { icons = ::GetDlgItem(menu, FIND_LAUNCHER_ICONS); });
    EXPECT_TRUE(user.tap_item(icons, kAddressMenuItem));
    p.ui.settle();
    const HWND screen = user.foreground();
    p.ui.call([&] {
        auto *dlg = dynamic_cast<CFindAddrIntBaseDlg *>(CWnd::FromHandlePermanent(screen));
        if (!dlg)
            return;
        seen.mode = dlg->RegionListMode();
        seen.chosen = dlg->Region().chosen;
        if (dlg->Region().HasKey()) {
            CDP_MapFeature rec;
            CDP_MapFeature::Init(&rec, &dlg->Region().key, 5);
            seen.text = CDP_MapFeature::GetName(&rec);
        }
    });
    EXPECT_EQ(p.close(), 0);
    CDP_Searcher::FreeNearCaches();
    return seen;
}

} // namespace

TEST(ProgramFindRegion, TheAddressScreenStartsInTheVehiclesRegion) {
    const std::filesystem::path src(TESSEL_SOURCE_DIR);
    const oref::Extract &ex = oref::kept((src / "data" / "osm" / "monaco.osm.pbf").string(),
                                         (src / "tools" / "osm2img" / "tagmap").string(),
                                         (src / "data" / "osm" / "monaco.poly").string());
    // An address on its street, in a commune of the extract.
    std::optional<oref::OnRoad> at;
    std::string commune;
    for (const oref::Address &a : ex.addresses) {
        if (a.interpolated || !(at = ex.place_on_street(a, 30)))
            continue;
        commune = ex.city_at(at->at);
        if (!commune.empty())
            break;
    }
    ASSERT_TRUE(at);
    const std::optional<std::string> want = oref::label_form(commune);
    ASSERT_TRUE(want && !want->empty()) << commune;

    const RegionSeen seen = region_preset_at(at->at);
    EXPECT_EQ(seen.mode, 1u) << "the communes are the regions to choose from";
    EXPECT_TRUE(seen.chosen);
    EXPECT_EQ(oref::capitals_1252(seen.text), *want);
}
