// The "Map Setup" sheet of the running program: its pages as a user sees them, each control
// writing its value to the map manager or the settings the moment it changes.

#include "program.h"
#include "setup_sheet.h"

#include "MapSetupPages.h"
#include "MapView.h"

#include "CDP/CDP_SettingCombo.h"
#include "CDP/CDP_Settings.h"
#include "MPM/mpm.h"
#include "MPM/mpm_int.h"
#include "NAV/mmp_main.h"

#include "ce/clock.h"

#include "support/golden.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using shelltest::Program;

namespace {

// What the table pages write: {id, page, class, value}.
struct Write {
    int id, page, cls, value;
    bool operator==(const Write &) const = default;
};
std::vector<Write> g_writes;

std::uint8_t record_set(std::uint8_t id, mpm_page_id page, void *data) {
    const auto *rec = static_cast<const mpm_table_entry *>(data);
    g_writes.push_back({id, page, rec->index, rec->value});
    return mpm_set(id, page, data);
}

class MapSetup : public shelltest::SetupSheet {
protected:
    void SetUp() override {
        shelltest::TestLinkLibrary::install();
        shelltest::TestLinkLibrary::add(1, 0, 641024, u"cf Kez");
        open(ID_MAP_MAP_SETUP, u"Map Setup");
    }
    void TearDown() override {
        CDP_SettingCombo::SetMapCalls(nullptr, nullptr);
        SetupSheet::TearDown();
    }
};

// The two pages of the maps themselves come between "Map" and "GPS".
constexpr int kMap = 0, kMapPages = 2, kGps = 1 + kMapPages, kRoad = 2 + kMapPages;
const char *const kGoldens[] = {
    "map_setup_map",   "map_setup_info", "map_setup_delete", "map_setup_gps",    "map_setup_road",
    "map_setup_point", "map_setup_area", "map_setup_city",   "map_setup_marine", "map_setup_topo"};

} // namespace

TEST_F(MapSetup, EveryPageInEnglish) {
    EXPECT_EQ(tabs(), (std::vector<std::string>{"Map", "Detailed Maps", "Delete", "GPS", "Road",
                                                "Point", "Area", "City", "Marine", "Topo"}));
    for (int tab = 0; tab < static_cast<int>(std::size(kGoldens)); ++tab) {
        show(tab);
        shelltest::let_map_settle(p_);
        EXPECT_GOLDEN(kGoldens[tab], p_.ui.screen());
    }
}

// Each cell of the table pages writes its classes on the main map's page: a row's text size
// with mpm_set 40, its zoom level with mpm_set 36 (Highways to both of its classes).
TEST_F(MapSetup, EveryTableCellWritesItsClasses) {
    struct Cell {
        int tab, control;
        std::vector<int> classes;
        int id;
    };
    const Cell cells[] = {
        // "Road"
        {2, 1105, {23}, 36},
        {2, 1108, {24, 25}, 36},
        {2, 1111, {26}, 36},
        {2, 1103, {15}, 40},
        {2, 1102, {27}, 36},
        {2, 1100, {16}, 40},
        {2, 1099, {28}, 36},
        // "Point"
        {3, 1110, {0}, 40},
        {3, 1113, {4}, 36},
        {3, 1112, {12}, 40},
        {3, 1115, {20}, 36},
        {3, 1117, {13}, 40},
        {3, 1116, {21}, 36},
        {3, 1111, {10}, 40},
        {3, 1114, {18}, 36},
        // "Area"
        {4, 1132, {2}, 40},
        {4, 1135, {8}, 36},
        {4, 1133, {4}, 40},
        {4, 1136, {12}, 36},
        {4, 1138, {9}, 36},
        {4, 1141, {11}, 36},
        {4, 1134, {3}, 40},
        {4, 1137, {10}, 36},
        // "City"
        {5, 1121, {6}, 40},
        {5, 1124, {14}, 36},
        {5, 1122, {7}, 40},
        {5, 1125, {15}, 36},
        {5, 1123, {8}, 40},
        {5, 1126, {16}, 36},
        {5, 1106, {9}, 40},
        {5, 1105, {17}, 36},
        // "Marine"
        {6, 1361, {14}, 40},
        {6, 1362, {22}, 36},
        {6, 1364, {28}, 40},
        {6, 1363, {48}, 36},
        {6, 1370, {27}, 40},
        {6, 1369, {46}, 36},
        // "Topo"
        {7, 1364, {17}, 40},
        {7, 1365, {29}, 36},
        {7, 1367, {18}, 40},
        {7, 1366, {30}, 36},
        {7, 1370, {19}, 40},
        {7, 1369, {31}, 36},
        // "GPS"
        {1, 1378, {2}, 36},
        {1, 1379, {49}, 36},
        {1, 1382, {0}, 36},
        {1, 1385, {1}, 36},
        {1, 1391, {6}, 36},
        {1, 1394, {7}, 36},
    };
    CDP_SettingCombo::SetMapCalls(nullptr, record_set);
    for (const Cell &c : cells) {
        SCOPED_TRACE(testing::Message() << "tab " << c.tab << " control " << c.control);
        CWnd *page = show(c.tab + kMapPages);
        // Text sizes: the second row is "Small", value 0; zoom levels: row 5 is level 5.
        const int row = c.id == 40 ? 1 : 5;
        const int value = c.id == 40 ? 0 : 5;
        p_.ui.call([] { g_writes.clear(); });
        choose(page, c.control, row);
        std::vector<Write> expected;
        for (int cls : c.classes)
            expected.push_back({c.id, MPM_PAGE_MAIN, cls, value});
        p_.ui.call([&] { EXPECT_EQ(g_writes, expected); });
        // The combo shows the first class's value when filled again.
        std::uint8_t got[3] = {static_cast<std::uint8_t>(c.classes[0]), 0xFF, 0};
        mpm_get(c.id == 40 ? MPM_GET_TEXT_SIZE : MPM_GET_ZOOM_LIMIT, MPM_PAGE_MAIN, got);
        EXPECT_EQ(got[1], value);
    }
}

TEST_F(MapSetup, OffStoresFourAndHighwaysShowsItsFirstClass) {
    CDP_SettingCombo::SetMapCalls(nullptr, record_set);
    CWnd *road = show(kRoad);
    p_.ui.call([] { g_writes.clear(); });
    choose(road, 1103, 0); // "Off"
    p_.ui.call([&] {
        EXPECT_EQ(g_writes, (std::vector<Write>{{40, 0, 15, 4}}));
        g_writes.clear();
    });
    EXPECT_EQ(text(road, 1104), "Street\nLabel");
    // Highways shows class 24 whatever class 25 holds.
    mpm_table_entry a{24, 7, 0}, b{25, 12, 0};
    mpm_set(MPM_SET_ZOOM_LIMIT, MPM_PAGE_MAIN, &a);
    mpm_set(MPM_SET_ZOOM_LIMIT, MPM_PAGE_MAIN, &b);
    p_.ui.call([&] { static_cast<CDP_SettingCombo *>(road->GetDlgItem(1108))->Fill(); });
    EXPECT_EQ(sel(road, 1108), 7);
    // The rows without a text size keep their combo hidden and disabled.
    p_.ui.call([&] {
        for (const int id : {1106, 1109, 1112}) {
            EXPECT_FALSE(road->GetDlgItem(id)->IsWindowVisible()) << id;
            EXPECT_FALSE(road->GetDlgItem(id)->IsWindowEnabled()) << id;
        }
    });
}

TEST_F(MapSetup, TheMapPageWritesAtOnce) {
    CWnd *map = show(kMap);
    // Detail: "Least" is -2 on every page.
    choose(map, MAPSET_DETAIL, 4);
    for (const mpm_page_id page : {MPM_PAGE_MAIN, mpm_page_id{2}}) {
        mpm_detail_rec d{};
        mpm_get(MPM_GET_DETAIL, page, &d);
        EXPECT_EQ(d.value, -2) << int{page};
    }
    // Track up shows the limit; north up hides it and clears the main map's override.
    choose(map, MAPSET_ORIENTATION, 1);
    p_.ui.call([&] {
        EXPECT_TRUE(map->GetDlgItem(MAPSET_TRACK_UP_LIMIT)->IsWindowVisible());
        EXPECT_TRUE(map->GetDlgItem(MAPSET_BELOW)->IsWindowEnabled());
    });
    std::uint8_t up = 0;
    mpm_get(MPM_GET_ORIENTATION, MPM_PAGE_MAIN, &up);
    EXPECT_EQ(up, 1);
    std::uint8_t one = 1;
    mpm_set(MPM_SET_NO_ROTATION, MPM_PAGE_MAIN, &one);
    choose(map, MAPSET_ORIENTATION, 0);
    p_.ui.call([&] {
        EXPECT_FALSE(map->GetDlgItem(MAPSET_TRACK_UP_LIMIT)->IsWindowVisible());
        EXPECT_FALSE(map->GetDlgItem(MAPSET_BELOW)->IsWindowEnabled());
    });
    std::uint8_t override_on = 1;
    mpm_get(MPM_GET_NO_ROTATION, MPM_PAGE_MAIN, &override_on);
    mpm_get(MPM_GET_ORIENTATION, MPM_PAGE_MAIN, &up);
    EXPECT_EQ(override_on, 0);
    EXPECT_EQ(up, 0);
    // The limit holds every level but "AUTO": the second item is level 2.
    int items = 0;
    p_.ui.call([&] {
        items = static_cast<int>(map->GetDlgItem(MAPSET_TRACK_UP_LIMIT)->SendMessage(CB_GETCOUNT));
    });
    EXPECT_EQ(items, 25);
    choose(map, MAPSET_TRACK_UP_LIMIT, 1);
    EXPECT_EQ(cdp_get_map_setting181(), 2);
    // The colour radios read Auto, Night, Day from the left.
    EXPECT_EQ(text(map, MAPSET_COLOR_AUTO), "Auto");
    EXPECT_EQ(text(map, MAPSET_COLOR_NIGHT), "Night");
    EXPECT_EQ(text(map, MAPSET_COLOR_DAY), "Day");
    click(map, MAPSET_COLOR_NIGHT);
    EXPECT_EQ(cdp_get_color_mode(), 1);
    shelltest::let_map_settle(p_);
    EXPECT_GOLDEN("map_setup_map_night", p_.ui.screen());
    // The preview's image is held to its largest size, less than the view and its usual margin:
    // with nothing changing it is not rendered again.
    const std::uint32_t renders = mpm_render_count();
    for (int i = 0; i < 10; ++i) {
        ce::clock::advance(100);
        p_.ui.settle();
    }
    EXPECT_LE(mpm_render_count() - renders, 1u) << "the preview is rendered over and over";
    click(map, MAPSET_COLOR_DAY);
    EXPECT_EQ(cdp_get_color_mode(), 0);
    // Auto zoom follows its box on every page.
    std::uint8_t before = 0, after = 0;
    mpm_get(MPM_GET_AUTO_ZOOM, MPM_PAGE_MAIN, &before);
    click(map, MAPSET_AUTO_ZOOM);
    mpm_get(MPM_GET_AUTO_ZOOM, MPM_PAGE_MAIN, &after);
    EXPECT_EQ(after, before ? 0 : 1);
}

TEST_F(MapSetup, UpAndDownGoToThePreview) {
    CWnd *map = show(kMap);
    HWND focus = nullptr;
    p_.ui.call([&] {
        map->GetDlgItem(MAPSET_DETAIL)->SetFocus();
        focus = ::GetFocus();
    });
    std::uint8_t zoom_before = 0, zoom_after = 0;
    mpm_view_snap snap{};
    mpm_get(MPM_GET_SNAPSHOT, 2, &snap);
    zoom_before = snap.zoom;
    p_.ui.press(VK_DOWN);
    p_.ui.settle();
    mpm_get(MPM_GET_SNAPSHOT, 2, &snap);
    zoom_after = snap.zoom;
    p_.ui.call([&] { EXPECT_EQ(::GetFocus(), focus); });
    EXPECT_NE(zoom_after, zoom_before);
}

TEST_F(MapSetup, TheGpsPageSwitchesTheHeadingLineAndMatching) {
    CWnd *gps = show(kGps);
    const bool matching = mmp_get_matching();
    EXPECT_EQ(sel(gps, MAPSET_SHOW_LOCATION), matching ? 1 : 0);
    choose(gps, MAPSET_SHOW_LOCATION, matching ? 0 : 1);
    EXPECT_EQ(mmp_get_matching(), !matching);
    mpm_heading_line before{}, after{};
    mpm_get(MPM_GET_HEADING_LINE, MPM_PAGE_MAIN, &before);
    click(gps, MAPSET_HEADING_LINE);
    mpm_get(MPM_GET_HEADING_LINE, 2, &after);
    EXPECT_EQ(after.mode, before.mode ? 0u : 1u);
    EXPECT_EQ(after.distance, MAPSET_HEADING_DISTANCE);
    EXPECT_EQ(after.time, MAPSET_HEADING_TIME);
}
