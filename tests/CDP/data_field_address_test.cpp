// The Address cell of the map's data-field strip over a numbered street that the matcher follows.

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
constexpr std::int32_t kWest = -0x40000000;
constexpr double kSemiPerMetre = 107.17318796639678;

class DataFieldAddress : public fieldtest::WhiteParentTest {
protected:
    DataFieldAddress() : WhiteParentTest({0, 0, 240, 320}) {}
    void SetUp() override {
        WhiteParentTest::SetUp();
        nvm_init();
        wce_init();
        fil_init();
        mdb_init_glbl();
        txt_set_language(0);
        nav_stub_set(nullptr);
        scene::TownOptions o;
        o.streets = 1;
        o.segments = 6;
        scene::SceneMap built = scene::numbered_town(o);
        built.listed.flags |= 1u << 14;
        scene::load(device_, {}, {built}, &loaded_);
        // Street 1 runs east, 8192 semicircles north of the town's corner.
        const std::int32_t south = o.lat & ~4095, west = o.lon & ~4095;
        street_ = {south + 40 * 256, west + (6 * 32 + 64) / 2 * 256};
        rx_.emplace();
        fix_.fix_type = 3;
        fix_.speed_valid = fix_.track_valid = fix_.pos_valid = true;
        fix_.epe = 4.0f;
        mmp_set_matching(true);
        strip_ = std::make_unique<CDP_MapDataFields>(nullptr);
        ASSERT_TRUE(strip_->CreateField({0, 0, 240, 40}, parent(), 110));
        const CDP_DataFieldLayout one{{{1, 0, 1, {CDP_DF_ADDRESS}}}};
        ASSERT_TRUE(strip_->Build(&one, false));
    }
    void TearDown() override {
        strip_.reset();
        mmp_set_road_info(false);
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
    // Fixes 3 m north of the street, from 60 m before its middle along the heading.
    void drive(std::int32_t heading) {
        const int dir = heading == kEast ? 1 : -1;
        for (int i = 0; i < 5; ++i) {
            const utl_pos_sc p{
                static_cast<std::int32_t>(street_.lat + 3 * kSemiPerMetre),
                static_cast<std::int32_t>(street_.lon + dir * (i - 4) * 15 * kSemiPerMetre)};
            utl_pos_rad r{};
            utl_cnvt_run(UTL_CNVT_POS, &r, &p, UTL_TO_DISPLAY);
            fix_.pos = r;
            fix_.track = static_cast<float>(static_cast<double>(heading) * kPi / 2147483648.0);
            fix_.speed = 15.0f;
            rx_->set(fix_);
            mmp_match_fix();
        }
    }
    std::string shown() {
        strip_->UpdateValues();
        return static_cast<CDP_Field *>(strip_->CellField(0, 0))->GetValueText();
    }

    scene::Loaded loaded_;
    std::optional<tessel::test::FixStandin> rx_;
    tessel::test::ReceiverFix fix_{};
    utl_pos_sc street_{};
    std::unique_ptr<CDP_MapDataFields> strip_;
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
    drive(kEast);
    mdb_obj_key road{};
    ASSERT_NE(mmp_get_road_key(&road), 0);
    EXPECT_EQ(shown(), "Street 1");

    drive(kEast);
    mmp_addr_side left, right;
    ASSERT_NE(mmp_get_record(true, &left, &right), 0);
    ASSERT_EQ(left.number % 2, 1u);
    EXPECT_EQ(shown(), std::to_string(left.number) + " Street 1");

    drive(kWest);
    ASSERT_NE(mmp_get_record(true, &left, &right), 0);
    ASSERT_EQ(left.number % 2, 0u);
    EXPECT_EQ(shown(), std::to_string(left.number) + " Street 1");
}

} // namespace
