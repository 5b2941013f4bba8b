// Exit tracking on the compiled Harrisburg map: a vehicle matched on a motorway gets the exit
// ahead of it from the find engine's exit search along that highway, which the map must list
// under the name the highway's lines carry.

#include "MDB/mdb_rgn.h"
#include "NAV/mmp_main.h"
#include "NAV/nav_stub.h"
#include "RTE/rte_maps.h"
#include "support/osmref/osmref.h"
#include "support/receiver/fix_standin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

namespace {

namespace ref = tessel::test::osmref;

constexpr double kPi = 3.14159265358979323846;
constexpr double kSemiToDeg = 180.0 / 2147483648.0;

class ExitsCompiled : public rte_test::CompiledMaps {
protected:
    void SetUp() override {
        CompiledMaps::SetUp();
        nav_stub_set(nullptr);
        rx_.emplace();
        mmp_set_matching(true);
    }
    void TearDown() override {
        mmp_set_exit_track(false);
        mmp_stop();
        rx_.reset();
        mdb_init_glbl();
        CompiledMaps::TearDown();
    }
    std::optional<tessel::test::FixStandin> rx_;
};

// Along I 83 (named on its lines, numbered on its shields) the exit ahead is one of the
// highway's exits, lying ahead of the vehicle.
TEST_F(ExitsCompiled, AVehicleOnAMotorwayHasTheExitAhead) {
    const std::string data = std::string(TESSEL_SOURCE_DIR) + "/data/osm/";
    const std::string tags = std::string(TESSEL_SOURCE_DIR) + "/tools/osm2img/tagmap";
    const ref::Extract ex = ref::read(data + "harrisburg.osm.pbf", tags, "");
    const ref::Road *road = nullptr;
    for (const ref::Road &r : ex.roads)
        if (r.ref.rfind("I 83", 0) == 0 && !r.name.empty() &&
            (!road || r.pts.size() > road->pts.size()))
            road = &r;
    ASSERT_NE(road, nullptr);
    mmp_set_exit_track(true);
    unsigned found = 0;
    for (std::size_t i = 0; i + 1 < road->pts.size(); ++i) {
        const ref::Pos a = road->pts[i], b = road->pts[i + 1];
        const double track =
            std::atan2((b.lon - a.lon) * std::cos(a.lat * kPi / 180), b.lat - a.lat);
        tessel::test::ReceiverFix r;
        r.fix_type = 4;
        r.pos_valid = r.speed_valid = r.track_valid = true;
        r.pos = {a.lat * kPi / 180, a.lon * kPi / 180};
        r.track = static_cast<float>(track);
        r.speed = 25.0f;
        r.epe = 5.0f;
        rx_->set(r);
        mmp_match_fix();
        mdb_obj_key key{};
        if (!mmp_get_exit_key(&key))
            continue;
        SCOPED_TRACE(i);
        ++found;
        EXPECT_EQ(key.type, 8);
        ASSERT_EQ(mdb_map_open(ctx_.get(), mdb_map_id_of_key(key.map_key)), 0);
        utl_pos_sc pts[4];
        mdb_rgn_obj o{};
        o.points = pts;
        o.id = key.ref;
        ASSERT_EQ(mdb_rgn_obj_by_id(ctx_.get(), &o, nullptr), 0);
        mdb_map_close(ctx_.get());
        EXPECT_GE(o.type, 0x20);
        EXPECT_LE(o.type, 0x27);
        const double lat = o.lat * kSemiToDeg, lon = o.lon * kSemiToDeg;
        const double to = std::atan2((lon - a.lon) * std::cos(a.lat * kPi / 180), lat - a.lat);
        EXPECT_LT(std::fabs(std::remainder(to - track, 2 * kPi)), kPi / 2) << "behind";
    }
    EXPECT_GT(found, road->pts.size() / 3) << "of " << road->pts.size() << " fixes";
}

} // namespace
