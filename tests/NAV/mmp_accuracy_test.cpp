// How often the matcher names the road driven, on drives along real ways of the compiled Monaco
// and Harrisburg maps at receiver noise of 5, 10 and 20 m: a fix counts when its road point lies
// within 5 m of the way driven and its road heading within 45 degrees of the true heading. Beside
// it plain nearest-road snapping of the same fixes, which the matcher must beat at every level;
// on Harrisburg's grid at 5 m it must name the road for 97 % of the fixes. (Measured: Harrisburg
// 98.7, 98.7, 96.7 % against 93.8, 84.3, 69.7 %; Monaco's steep lanes 81.5, 78.7, 59.2 % against
// 72.7, 49.5, 29.3 %.)
//
// On the same maps, exit tracking: a vehicle matched on a motorway gets the exit ahead of it
// from the find engine's exit search along that highway, which the map must list under the name
// the highway's lines carry.

#include "MDB/mdb_rgn.h"
#include "NAV/mmp_main.h"
#include "NAV/nav_stub.h"
#include "RTE/rte_maps.h"
#include "support/receiver/fix_standin.h"
#include "support/trace/trace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

namespace {

namespace ref = tessel::test::osmref;
namespace trace = tessel::test::trace;

constexpr double kPi = 3.14159265358979323846;
constexpr double kSemiToDeg = 180.0 / 2147483648.0;

double angle_between(double a, double b) {
    const double d = std::fabs(std::fmod(a - b + 540.0, 360.0) - 180.0);
    return d;
}

ref::Pos deg_of(const utl_pos_sc &p) {
    return {p.lat * kSemiToDeg, p.lon * kSemiToDeg};
}

bool hit(const trace::Fix &f, const utl_pos_sc &road_pt, double heading) {
    const trace::Foot on = trace::foot_on(*f.road, deg_of(road_pt));
    return on.metres <= 5.0 && angle_between(heading, f.heading) <= 45.0;
}

class MatchAccuracy : public rte_test::CompiledMaps {
protected:
    void SetUp() override {
        CompiledMaps::SetUp();
        nav_stub_set(nullptr);
        rx_.emplace();
        mmp_set_matching(true);
    }
    void TearDown() override {
        mmp_stop();
        rx_.reset();
        mdb_init_glbl();
        CompiledMaps::TearDown();
    }

    // The shares of fixes the matcher and nearest-road snapping get right.
    std::pair<double, double> shares(const std::vector<trace::Fix> &fixes) {
        mmp_stop();
        unsigned matched = 0, nearest = 0;
        for (const trace::Fix &f : fixes) {
            tessel::test::ReceiverFix r;
            r.fix_type = 4;
            r.pos_valid = r.speed_valid = r.track_valid = true;
            r.pos = {f.pos.lat * kPi / 180, f.pos.lon * kPi / 180};
            r.track = static_cast<float>(f.track * kPi / 180);
            r.speed = static_cast<float>(f.speed);
            r.epe = 5.0f;
            rx_->set(r);
            mmp_match_fix();
            mmp_pos_rec rec{};
            if (mmp_get_position(&rec, false) >= MMP_ON_DETAIL_ROAD &&
                hit(f, rec.road, rec.road_heading * kSemiToDeg))
                ++matched;
            // Nearest-road snapping: the nearest road's point, its step taken the way that
            // agrees better with the course.
            const utl_pos_sc at{static_cast<std::int32_t>(std::lround(f.pos.lat / kSemiToDeg)),
                                static_cast<std::int32_t>(std::lround(f.pos.lon / kSemiToDeg))};
            mdb_road_near c[MMP_MAX_CANDS];
            if (mmp_collect(at, 13396, c) > 0) {
                const double c0 = std::cos(c[0].start.lat * kPi / 2147483648.0);
                double h = std::atan2((static_cast<double>(c[0].end.lon) - c[0].start.lon) * c0,
                                      static_cast<double>(c[0].end.lat) - c[0].start.lat) *
                           180 / kPi;
                if (angle_between(h, f.track) > 90.0)
                    h += 180.0;
                if (hit(f, c[0].nearest, h))
                    ++nearest;
            }
        }
        const double n = static_cast<double>(fixes.size());
        return {matched / n, nearest / n};
    }

    // The box the detailed maps of an extract cover, a little inside their bounds.
    void cover(unsigned extract, trace::Options *o) {
        bool any = false;
        for (const rte_test::CompiledMap &m : maps_) {
            if (!m.detail || m.extract != extract)
                continue;
            open(m);
            const mdb_rect b = ctx_->bounds;
            mdb_map_close(ctx_.get());
            const double n = b.north * kSemiToDeg - 0.001, s = b.south * kSemiToDeg + 0.001;
            const double e = b.east * kSemiToDeg - 0.001, w = b.west * kSemiToDeg + 0.001;
            if (!any) {
                o->north = n, o->south = s, o->east = e, o->west = w;
                any = true;
            } else {
                o->north = std::max(o->north, n), o->south = std::min(o->south, s);
                o->east = std::max(o->east, e), o->west = std::min(o->west, w);
            }
        }
        ASSERT_TRUE(any) << extract;
    }

    std::optional<tessel::test::FixStandin> rx_;
};

TEST_F(MatchAccuracy, TheMatcherNamesTheRoadDrivenMoreOftenThanNearestRoadSnapping) {
    const std::string data = std::string(TESSEL_SOURCE_DIR) + "/data/osm/";
    const std::string tags = std::string(TESSEL_SOURCE_DIR) + "/tools/osm2img/tagmap";
    struct Extract {
        const char *pbf, *poly;
        unsigned extract; // its place in the maps' manifest
    };
    const Extract extracts[] = {{"harrisburg.osm.pbf", nullptr, 1},
                                {"monaco.osm.pbf", "monaco.poly", 0}};
    for (const Extract &e : extracts) {
        SCOPED_TRACE(e.pbf);
        const ref::Extract ex = ref::read(data + e.pbf, tags, e.poly ? data + e.poly : "");
        for (const double noise : {5.0, 10.0, 20.0}) {
            SCOPED_TRACE(noise);
            trace::Options o;
            cover(e.extract, &o);
            o.noise = noise;
            o.seconds = 600;
            o.seed = 56;
            const std::vector<trace::Fix> fixes = trace::drive(ex, o);
            ASSERT_GE(fixes.size(), 300u);
            const auto [matched, nearest] = shares(fixes);
            RecordProperty(std::string(e.pbf) + " at " + std::to_string(int(noise)) + " m",
                           std::to_string(matched) + " matched, " + std::to_string(nearest) +
                               " nearest road");
            EXPECT_GT(matched, nearest);
            if (e.extract == 1 && noise == 5.0) {
                EXPECT_GE(matched, 0.97) << "the goal on Harrisburg's streets";
            }
        }
    }
}

class ExitsCompiled : public MatchAccuracy {};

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
    mmp_set_exit_track(false);
}

} // namespace
