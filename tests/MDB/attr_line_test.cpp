// Attributes of a line object on a drawn map: a street found near a place (key type 0x0d) answers
// that place, its name and types, so that a waypoint made from it lies where it was found; the
// plain line (0x0c) has no place of its own. Both answer the road drawn by the line, which the
// navigation routes from.

#include "FIL/fil_test_util.h"
#include "MDB/mdb.h"
#include "MDB/mdb_obj.h"
#include "RTE/rte.h"
#include "RTE/rte_near.h"
#include "TXT/txt.h"
#include "UTL/utl_le.h"
#include "ce/files.h"
#include "support/scene/scene.h"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <vector>

namespace {

namespace scene = tessel::scene;

class LineAttr : public fil_test::FilTest {
protected:
    void SetUp() override {
        FilTest::SetUp();
        CreateDirectoryW(u"\\Morvex", nullptr);
        txt_init(); // line type names in English
        mdb_init_glbl();
        built_ = map_.build();
        scene::load(device_, {}, {built_}, &loaded_);
        ASSERT_EQ(mdb_map_open(ctx_.get(), 0x2000), 0);
    }
    void TearDown() override {
        mdb_map_close(ctx_.get());
        mdb_ctx_release();
        mdb_lst_clear();
        FilTest::TearDown();
    }

    const scene::AsciiMap map_ = scene::block_and_island();
    scene::SceneMap built_;
    scene::Loaded loaded_;
    std::unique_ptr<mdb_map_ctx> ctx_ = std::make_unique<mdb_map_ctx>();
};

TEST_F(LineAttr, AStreetFoundNearAPlaceAnswersThePlaceAndItsName) {
    // A little north of Main St between a and b, with bits in the low byte the key drops.
    const auto b = map_.node('b');
    const utl_pos_sc at{b.lat + 0x1234, b.lon - 0x2345};
    mdb_rte_place_req req{};
    req.pos = at;
    req.radius = 10000;
    req.label = 0xFFFFFFFF;
    std::vector<utl_pos_sc> buf(MDB_RTE_ROAD_BUF / sizeof(utl_pos_sc));
    mdb_road_near near[4]{};
    ASSERT_EQ(mdb_rte_near_roads(ctx_.get(), &req, buf.data(), MDB_RTE_RD_FLAGS, near, 4), 0);
    ASSERT_EQ(near[0].net_ref, built_.road_refs[0]);

    for (const std::uint8_t type : {std::uint8_t{0x0D}, std::uint8_t{0x0C}}) {
        SCOPED_TRACE(static_cast<int>(type));
        mdb_obj_desc d{};
        d.map_key = ctx_->key;
        d.ref = near[0].id;
        d.lat = at.lat;
        d.lon = at.lon;
        mdb_obj_key k{};
        ASSERT_EQ(mdb_obj_key_make(0x0D, &k, &d), 0);
        k.type = type;
        std::uint8_t pos[8] = {};
        char name[51] = "junk", kind[32] = "junk", kind_cut[32] = "junk";
        std::uint8_t subtype = 0x55, speed = 0x55;
        std::uint16_t map_type = 0x5555;
        mdb_obj_key road{};
        mdb_attr_size fixed{8, 0, 0, 0}, text{51, 0, 0, 0}, cut{3, 0, 0, 0};
        mdb_attr_req q[] = {{24, &fixed, pos},       {89, &text, name},   {90, &fixed, &subtype},
                            {92, &fixed, &map_type}, {27, &fixed, &road}, {29, &fixed, &speed},
                            {91, &text, kind},       {93, &cut, kind_cut}};
        ASSERT_EQ(mdb_obj_get_attr(&k, std::size(q), q), 0);
        if (type == 0x0D) {
            EXPECT_EQ(static_cast<std::int32_t>(utl_le_u32(pos)), at.lat & ~0xFF);
            EXPECT_EQ(static_cast<std::int32_t>(utl_le_u32(pos + 4)), at.lon & ~0xFF);
        } else {
            EXPECT_EQ(utl_le_u32(pos), 0xBFFFFFFFu) << "no place";
        }
        EXPECT_STREQ(name, "Main St");
        EXPECT_EQ(subtype, 0);
        EXPECT_EQ(map_type, 0x06);
        EXPECT_STREQ(kind, "Road");
        EXPECT_STREQ(kind_cut, "Ro") << "cut to its destination";

        // The road under the street, as a road key its own handler answers alike.
        EXPECT_EQ(road.type, 0x0E);
        EXPECT_EQ(road.map_key, ctx_->key);
        EXPECT_EQ(road.ref, built_.road_refs[0]);
        std::uint8_t road_speed = 0x55;
        mdb_attr_req rq[1] = {{29, &fixed, &road_speed}};
        ASSERT_EQ(mdb_obj_get_attr(&road, 1, rq), 0);
        EXPECT_LT(road_speed, 8);
        EXPECT_EQ(speed, road_speed);
    }

    // An object the map does not hold answers its "none" markers and the reading's status.
    mdb_obj_key gone{};
    mdb_obj_desc d{};
    d.map_key = ctx_->key;
    d.ref = 0x00FFFF01;
    ASSERT_EQ(mdb_obj_key_make(0x0D, &gone, &d), 0);
    char name[51] = "junk";
    std::uint16_t map_type = 0;
    std::uint8_t speed = 0;
    mdb_obj_key road{};
    road.map_key = 7;
    mdb_attr_size text{51, 0, 0, 0}, fixed{2, 0, 0, 0};
    mdb_attr_req q[] = {
        {89, &text, name}, {92, &fixed, &map_type}, {27, &fixed, &road}, {29, &fixed, &speed}};
    EXPECT_NE(mdb_obj_get_attr(&gone, std::size(q), q), 0);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(map_type, 0xFFFF);
    EXPECT_EQ(road.map_key, 0u) << "the empty key";
    EXPECT_EQ(road.ref, 0xFFFFFFFFu);
    EXPECT_EQ(speed, 8);
}

} // namespace
