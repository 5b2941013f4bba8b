// The Address cell of the map's data-field strip over a numbered street that the matcher follows.

#include "CDP/CDP_Field.h"
#include "CDP/CDP_MapDataFields.h"
#include "FIL/fil.h"
#include "MDB/mdb.h"
#include "NAV/mmp_main.h"
#include "NAV/nav_stub.h"
#include "field_fixture.h"
#include "support/map_world.h"
#include "support/scene/numbered_street.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using Street = tessel::scene::NumberedStreet;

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
        town_.emplace(device_);
        strip_ = std::make_unique<CDP_MapDataFields>(nullptr);
        ASSERT_TRUE(strip_->CreateField({0, 0, 240, 40}, parent(), 110));
        const CDP_DataFieldLayout one{{{1, 0, 1, {CDP_DF_ADDRESS}}}};
        ASSERT_TRUE(strip_->Build(&one, false));
    }
    void TearDown() override {
        strip_.reset();
        mmp_set_road_info(false);
        mmp_stop();
        town_->rx.reset();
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

    std::optional<tessel::scene::NumberedStreet> town_;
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
    town_->drive(Street::kEast);
    mdb_obj_key road{};
    ASSERT_NE(mmp_get_road_key(&road), 0);
    EXPECT_EQ(shown(), "Street 1");

    town_->drive(Street::kEast);
    mmp_addr_side left, right;
    ASSERT_NE(mmp_get_record(true, &left, &right), 0);
    ASSERT_EQ(left.number % 2, 1u);
    EXPECT_EQ(shown(), std::to_string(left.number) + " Street 1");

    town_->drive(Street::kWest);
    ASSERT_NE(mmp_get_record(true, &left, &right), 0);
    ASSERT_EQ(left.number % 2, 0u);
    EXPECT_EQ(shown(), std::to_string(left.number) + " Street 1");
}

} // namespace
