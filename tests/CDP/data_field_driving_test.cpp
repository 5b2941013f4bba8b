// The Driving Status cell of the map's data-field strip while the matcher follows the vehicle on
// a small drawn network:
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
#include "field_fixture.h"
#include "support/map_world.h"
#include "support/receiver/fix_standin.h"
#include "support/scene/scene.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

namespace scene = tessel::scene;

constexpr double kPi = 3.14159265358979323846;
constexpr std::int32_t kEast = 0x40000000;
constexpr double kSemiPerMetre = 107.17318796639678;

class DataFieldDriving : public fieldtest::WhiteParentTest {
protected:
    DataFieldDriving() : WhiteParentTest({0, 0, 240, 320}) {}
    void SetUp() override {
        WhiteParentTest::SetUp();
        nvm_init();
        wce_init();
        fil_init();
        mdb_init_glbl();
        txt_set_language(0);
        sys_settings set = sys_set_get();
        set.cnvt[SYS_CNVT_DIRECTION] = UTL_CNVT_CARDINAL;
        sys_set_put(set);
        nav_stub_set(nullptr);
        scene::SceneMap built = map_.build();
        built.listed.flags |= 1u << 14; // routable
        scene::load(device_, {}, {built}, &loaded_);
        rx_.emplace();
        fix_.fix_type = 3;
        fix_.speed_valid = fix_.track_valid = fix_.pos_valid = true;
        fix_.epe = 4.0f;
        mmp_set_matching(true);
        strip_ = std::make_unique<CDP_MapDataFields>(nullptr);
        ASSERT_TRUE(strip_->CreateField({0, 0, 240, 40}, parent(), 110));
        const CDP_DataFieldLayout one{{{1, 0, 2, {CDP_DF_DRIVING_STATUS}}}};
        ASSERT_TRUE(strip_->Build(&one, false));
    }
    void TearDown() override {
        strip_.reset();
        mmp_set_exit_track(false);
        mmp_stop();
        rx_.reset();
        mdb_init_glbl();
        mdb_lst_clear();
        fil_close_all();
        wce_term();
        nvm_term();
        tsk_mem_free_all();
        WhiteParentTest::TearDown();
    }

    // Matched fixes every 15 m from one letter towards another, 5 m north of the line between
    // them, heading east.
    void drive_east(char from, char to, int fixes) {
        const auto a = map_.node(from), b = map_.node(to);
        for (int i = 0; i < fixes; ++i) {
            const double t = (i + 1.0) / (fixes + 2.0);
            const utl_pos_sc p{
                static_cast<std::int32_t>(a.lat + t * (b.lat - a.lat) + 5 * kSemiPerMetre),
                static_cast<std::int32_t>(a.lon + t * (b.lon - a.lon))};
            utl_pos_rad r{};
            utl_cnvt_run(UTL_CNVT_POS, &r, &p, UTL_TO_DISPLAY);
            fix_.pos = r;
            fix_.track = static_cast<float>(kEast * kPi / 2147483648.0);
            fix_.speed = 15.0f;
            rx_->set(fix_);
            mmp_match_fix();
        }
    }
    std::string shown() {
        strip_->UpdateValues();
        return static_cast<CDP_Field *>(strip_->CellField(0, 0))->GetValueText();
    }

    scene::AsciiMap map_ = scene::block_and_island();
    scene::Loaded loaded_;
    tessel::test::ReceiverFix fix_{};
    std::optional<tessel::test::FixStandin> rx_;
    std::unique_ptr<CDP_MapDataFields> strip_;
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
