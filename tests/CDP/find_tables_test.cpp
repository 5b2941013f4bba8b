// Find categories, their availability from the maps' feature flags, the search modes and the
// radius list.

#include "CDP/CDP_FindTables.h"
#include "CDP/CDP_Settings.h"
#include "NVM/nvm.h"
#include "SYS/sys.h"
#include "TSK/tsk.h"
#include "support/settings.h"

#include "ce/files.h"

#include "searcher_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Builds the find tables anew for each test and frees them before the base fixture goes, so a
// subtype selection made in one test does not rest on another.
class FindTables : public SearcherTest {
protected:
    void SetUp() override {
        SearcherTest::SetUp();
        cdp_find_tables_init();
    }
    void TearDown() override {
        cdp_find_tables_free();
        SearcherTest::TearDown();
    }

    // The block after one map with the flag word entered the list.
    static find_enable_block merged(std::uint32_t flags) {
        // Starts from all zeros, so each bit found afterwards was set by this one call. The event
        // carries the block as raw bytes, and the handler writes its result through that pointer.
        find_enable_block b{};
        mdb_feat_evt evt{nullptr, reinterpret_cast<std::uint8_t *>(&b), MDB_FEAT_SIZE, flags};
        cdp_find_tables_set_map_features(&evt);
        return b;
    }
};

TEST_F(FindTables, FeatureFlagsEnableCategories) {
    struct Case {
        const char *what;
        std::uint32_t flags;
        std::uint32_t by_name, near;
    };
    // Bit n of a mask stands for category id n, so these are categories 0 and 5, which need no map
    // feature.
    constexpr std::uint32_t kAlways = 1u << 0 | 1u << 5;
    // The flag bits are not category ids: flag bit 2 alone enables categories 3 and 4. In the
    // marine case 0x1BC0000 is bits 18 to 21, 23 and 24, and bit 6 is added for all points.
    const Case cases[] = {
        {"no features: waypoints and recent finds", 0, kAlways, kAlways},
        {"cities by name and near", 1u << 0 | 1u << 17, kAlways | 1u << 1, kAlways | 1u << 1},
        {"addresses and intersections", 1u << 2, kAlways | 1u << 3 | 1u << 4,
         kAlways | 1u << 3 | 1u << 4},
        {"marine points only near, and they bring all points", 1u << 29, kAlways,
         kAlways | 0x1BC0000u | 1u << 6},
        {"tides alone bring no other points", 1u << 24, kAlways, kAlways | 1u << 25},
        {"marine services both ways", 1u << 28 | 1u << 25, kAlways | 1u << 22 | 1u << 6,
         kAlways | 1u << 22 | 1u << 6},
    };
    for (const Case &c : cases) {
        const find_enable_block b = merged(c.flags);
        EXPECT_EQ(b.by_name, c.by_name) << c.what;
        EXPECT_EQ(b.near, c.near) << c.what;
    }
}

TEST_F(FindTables, WithoutMapsOnlyWaypointsAndRecentFinds) {
    cdp_find_tables_update();
    for (unsigned i = 0; i < CDP_FIND_CATEGORIES; ++i) {
        // The loop runs over list positions, so the id has to be read from the entry.
        const std::uint8_t id = cdp_find_category_at(i)->id;
        EXPECT_EQ(cdp_find_category_enabled(id, 0xFFFFFFFF), id == 0 || id == 5) << int(id);
        for (std::uint8_t mode : {0, 2})
            EXPECT_EQ(cdp_find_near_mode_usable(id, mode), id == 0 || id == 5) << int(id);
    }
    // Category 1 has no usable mode without maps, so there is no default to give.
    EXPECT_EQ(cdp_find_near_mode_default(1), CDP_FIND_NO_MODE);
    EXPECT_EQ(cdp_find_near_mode_usable(7, 7), false) << "no route";
}

TEST_F(FindTables, CategoryTypesAndSubtypeSelections) {
    // The type depends on the mode as well: category 1 is 11 in mode 2 and 24 in mode 0.
    EXPECT_EQ(cdp_find_category_find_type(1, 2), 11u);
    EXPECT_EQ(cdp_find_category_find_type(1, 0), 24u);
    EXPECT_EQ(cdp_find_category_find_type(5, 0), 28u);
    EXPECT_EQ(cdp_find_category(8)->type, 0x2B);
    EXPECT_EQ(cdp_find_category_subtypes(8), 0x1Fu);
    // Narrows the selection from five subtypes, 0x1F, to the lowest two.
    cdp_find_set_category_subtypes(8, 0x3);
    EXPECT_EQ(cdp_find_category_subtypes(8), 0x3u);
    cdp_find_set_category_subtypes(21, 0x3); // two types: no selection
    // The attempt to set 0x3 is ignored and the category still reads as all subtypes.
    EXPECT_EQ(cdp_find_category_subtypes(21), 0xFFFFFFFFu);
}

TEST_F(FindTables, RadiiFollowTheDistanceUnit) {
    // Texts and lengths are looked up at each call, so changing the unit setting shows at once,
    // without building the tables again.
    tessel::test::edit_settings([](sys_settings &s) { s.cnvt[2] = 9; });
    EXPECT_EQ(cdp_find_radius_metres(0), 200.0);
    EXPECT_STREQ(cdp_find_radius_text(6), "50 km");
    tessel::test::edit_settings([](sys_settings &s) { s.cnvt[2] = 0; });
    EXPECT_DOUBLE_EQ(cdp_find_radius_metres(0), 152.402);
    EXPECT_STREQ(cdp_find_radius_text(2), "1 mi");
    EXPECT_DOUBLE_EQ(cdp_find_radius_metres(2), 1609.347);
}

TEST_F(FindTables, NoSelectedPlaceUntilOneIsSet) {
    char text[40] = "x";
    EXPECT_FALSE(cdp_find_selected_feature(nullptr, text, sizeof text));
    EXPECT_FALSE(cdp_find_near_mode_usable(6, 6));
    // Setting the location succeeds without a complaint; that the waypoint is unreadable shows
    // only when the place is asked for.
    cdp_find_set_selected_location(0xFFFF); // a waypoint that cannot be read
    EXPECT_FALSE(cdp_find_selected_location(nullptr, text, sizeof text));
    cdp_find_mode_text(2, text, sizeof text);
    EXPECT_STREQ(text, "By Name");
}

} // namespace
