// The scene of the map pages' goldens and benchmark reads back through the map database: both maps
// listed with their whole summaries, and the city's objects of every kind at street level.

#include "MDB/mdb.h"
#include "MDB/mdb_rgn.h"
#include "support/map_world.h"
#include "support/scene/scene.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

namespace {

using namespace tessel;

// Loads a two-map scene on a test device and reads it back through the map database's own calls.
// SetUp starts the engine before loading, because the scene is read through it. Both tests then
// walk the map list to reach the base map first and the city second: one checks the unpacked
// summaries, the other opens the city and gathers the types of its areas, lines and points.
// TearDown closes the files and clears the map list before it ends the tasks and their memory.
class Scene : public ::testing::Test {
protected:
    void SetUp() override {
        test::start_map_engine();
        scene::load(device_, {scene::base_map()}, {scene::city_map()}, &loaded_);
    }
    void TearDown() override {
        fil_close_all();
        mdb_lst_clear();
        wce_term();
        tsk_kill_all();
        tsk_mem_free_all();
        tsk_sem_term();
    }
    test::Device device_;
    scene::Loaded loaded_;
};

TEST_F(Scene, MapsListedWithTheirSummaries) {
    EXPECT_EQ(mdb_map_total(), 2);
    // 0xFFFF starts the walk and is also the answer for "no map", so a city other than 0xFFFF
    // proves that a second map follows the base map.
    const mdb_map_id base = mdb_map_next(0xFFFF, 3), city = mdb_map_next(base, 3);
    ASSERT_NE(city, 0xFFFF);
    std::uint8_t raw[MDB_INFO_SIZE];
    ASSERT_EQ(mdb_prod_info_get(city, raw), 0);
    mdb_map_info info{};
    mdb_map_info_unpack(raw, &info);
    EXPECT_EQ(info.levels, 2);
    EXPECT_EQ(info.res[0], 24);
    EXPECT_EQ(info.res[1], 22);
    EXPECT_EQ(info.prio, 24);
    EXPECT_EQ(info.flags, 0xA0u);
    EXPECT_NE(info.date, 0);
    EXPECT_LT(info.bounds.south, scene::deg(47.37));
    EXPECT_GT(info.bounds.north, scene::deg(47.37));
    ASSERT_EQ(mdb_prod_info_get(base, raw), 0);
    mdb_map_info_unpack(raw, &info);
    EXPECT_EQ(info.res[0], 22);
    EXPECT_EQ(info.flags, 0x80u);
}

TEST_F(Scene, CityObjectsOfEveryKind) {
    auto ctx = std::make_unique<mdb_map_ctx>();
    const mdb_map_id base = mdb_map_next(0xFFFF, 3), city = mdb_map_next(base, 3);
    ASSERT_EQ(mdb_map_open(ctx.get(), city), 0);
    mdb_map_level_sel(ctx.get(), 24, 0);
    std::set<int> areas, lines, points;
    std::vector<utl_pos_sc> pts(300);
    mdb_rgn_obj o{};
    o.points = pts.data();
    // A code of 2 skips the object but keeps the walk going; other non-zero codes end it. The
    // limit of 300 matches the size of pts, which o.points must keep pointing at throughout.
    for (int rc = mdb_rgn_first(ctx.get(), &o, 300, nullptr); rc == 0 || rc == 2;
         rc = mdb_rgn_next(ctx.get(), &o, 300, nullptr))
        if (rc == 0)
            areas.insert(o.type);
    mdb_rgn_ref_obj r{};
    r.obj.points = pts.data();
    int n = 0;
    for (int rc = mdb_rgn_line_first(ctx.get(), &r, 300, nullptr); rc == 0 || rc == 2;
         rc = mdb_rgn_line_next(ctx.get(), &r, 300, nullptr))
        if (rc == 0)
            lines.insert(r.obj.type), ++n;
    int subtyped = 0;
    for (int rc = mdb_rgn_pnt_first(ctx.get(), &o, 0, nullptr); rc == 0 || rc == 2;
         rc = mdb_rgn_pnt_next(ctx.get(), &o, 0, nullptr))
        if (rc == 0)
            points.insert(o.type), subtyped += o.subtype != 0;
    for (int t : {0x4B, 0x14, 0x41, 0x48, 0x08, 0x50})
        EXPECT_TRUE(areas.count(t)) << std::hex << t;
    for (int t : {0x01, 0x04, 0x05, 0x06, 0x07, 0x08, 0x0A, 0x18})
        EXPECT_TRUE(lines.count(t)) << std::hex << t;
    EXPECT_GT(n, 1000) << "a city of streets";
    EXPECT_TRUE(points.count(0x2A));
    EXPECT_GT(subtyped, 20);
    mdb_map_close(ctx.get());
}

} // namespace
