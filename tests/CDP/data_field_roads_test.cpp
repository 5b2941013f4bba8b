// The Address and Driving Status cells of the map's data-field strip over roads that the matcher
// follows: a numbered street, and a small drawn network
//
//      a-------b-------c         Main St: a b c     West Rd: a d    East Rd: c f
//      |               |         South St: d e f
//      d-------e-------f
//
//      g-------h                 Island Rd: g h (meets no other road)

#include "CDP/CDP_Field.h"
#include "CDP/CDP_MapDataFields.h"
#include "FIL/fil.h"
#include "MDB/mdb.h"
#include "NAV/mmp_main.h"
#include "NAV/nav_stub.h"
#include "SYS/sys.h"
#include "field_fixture.h"
#include "support/map_world.h"
#include "support/scene/numbered_street.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

namespace scene = tessel::scene;
using Street = scene::NumberedStreet;

// A strip of one cell of the kind over the scene's map; the scene is made by the test.
template <class Scene> class StripOverRoads : public fieldtest::WhiteParentTest {
protected:
    explicit StripOverRoads(std::uint8_t kind) : WhiteParentTest({0, 0, 240, 320}), kind_(kind) {}
    void SetUp() override {
        WhiteParentTest::SetUp();
        nvm_init();
        wce_init();
        fil_init();
        mdb_init_glbl();
        txt_set_language(0);
        nav_stub_set(nullptr);
    }
    // Loads the scene's map and builds the strip over it.
    template <class... Args> void start(Args &&...args) {
        scene_.emplace(device_, std::forward<Args>(args)...);
        strip_ = std::make_unique<CDP_MapDataFields>(nullptr);
        ASSERT_TRUE(strip_->CreateField({0, 0, 240, 40}, parent(), 110));
        const CDP_DataFieldLayout one{{{1, 0, 1, {kind_}}}};
        ASSERT_TRUE(strip_->Build(&one, false));
    }
    void TearDown() override {
        strip_.reset();
        mmp_set_road_info(false);
        mmp_set_exit_track(false);
        mmp_stop();
        if (scene_)
            scene_->rx.reset();
        mdb_init_glbl();
        mdb_lst_clear();
        fil_close_all();
        wce_term();
        nvm_term();
        tsk_mem_free_all();
        WhiteParentTest::TearDown();
    }
    std::string shown() {
        strip_->UpdateValues();
        return static_cast<CDP_Field *>(strip_->CellField(0, 0))->GetValueText();
    }

    std::uint8_t kind_;
    std::optional<Scene> scene_;
    std::unique_ptr<CDP_MapDataFields> strip_;
};

class DataFieldAddress : public StripOverRoads<Street> {
protected:
    DataFieldAddress() : StripOverRoads(CDP_DF_ADDRESS) {}
    void SetUp() override {
        StripOverRoads::SetUp();
        start();
    }
};

// Off every road the cell is empty. The address at the road point is looked up only once the
// cell asks for it, so the first match after that names the street; later ones give the first
// line of the address on the left of travel, the odd side going east and the even side going
// west.
TEST_F(DataFieldAddress, TheStreetThenTheAddressLeftOfTravel) {
    EXPECT_EQ(shown(), "") << "nothing matched yet";
    const std::uint8_t kinds[] = {CDP_DF_ADDRESS};
    strip_->SetMenuKinds(kinds, 1);
    EXPECT_EQ(shown(), "[Address]") << "setup mode marks the empty cell";
    strip_->SetMenuKinds(nullptr, 0);

    mmp_set_road_info(false);
    scene_->drive(Street::kEast);
    mdb_obj_key road{};
    ASSERT_NE(mmp_get_road_key(&road), 0);
    EXPECT_EQ(shown(), "Street 1");

    scene_->drive(Street::kEast);
    mmp_addr_side left, right;
    ASSERT_NE(mmp_get_record(true, &left, &right), 0);
    ASSERT_EQ(left.number % 2, 1u);
    EXPECT_EQ(shown(), std::to_string(left.number) + " Street 1");

    scene_->drive(Street::kWest);
    ASSERT_NE(mmp_get_record(true, &left, &right), 0);
    ASSERT_EQ(left.number % 2, 0u);
    EXPECT_EQ(shown(), std::to_string(left.number) + " Street 1");
}

class DataFieldDriving : public StripOverRoads<scene::MatchedMap> {
protected:
    DataFieldDriving() : StripOverRoads(CDP_DF_DRIVING_STATUS) {}
    void SetUp() override {
        StripOverRoads::SetUp();
        sys_settings set = sys_set_get();
        set.cnvt[SYS_CNVT_DIRECTION] = UTL_CNVT_CARDINAL;
        sys_set_put(set);
        start(map_.build());
    }
    // Matched fixes every 15 m from one letter towards another, 5 m north of the line between
    // them, heading east.
    void drive_east(char from, char to, int fixes) {
        const auto a = map_.node(from), b = map_.node(to);
        for (int i = 0; i < fixes; ++i) {
            const double t = (i + 1.0) / (fixes + 2.0);
            scene_->match_at({static_cast<std::int32_t>(a.lat + t * (b.lat - a.lat) +
                                                        5 * scene::MatchedMap::kSemiPerMetre),
                              static_cast<std::int32_t>(a.lon + t * (b.lon - a.lon))},
                             Street::kEast, 15.0f);
        }
    }

    scene::AsciiMap map_ = scene::block_and_island();
};

// The cell has the matcher look for the exit ahead: going east along Main St it is East Rd at c.
// On the island's road, which meets nothing, the cell names the road driven.
TEST_F(DataFieldDriving, TheSideRoadAheadThenTheRoadDriven) {
    drive_east('a', 'c', 6);
    EXPECT_EQ(shown(), "East Rd ahead");

    mmp_stop();
    drive_east('g', 'h', 6);
    EXPECT_EQ(shown(), "Driving E on Island Rd");
}

} // namespace
