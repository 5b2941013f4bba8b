// The nearest user waypoints: against a brute-force search of the same flat-earth metric, against
// GeographicLib's geodesics, with a symbol, on an empty store and with radii that are no radius.

#include "udb_fixture.h"

#include "UTL/utl.h"

#include <GeographicLib/Geodesic.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using namespace udb_test;

// One answer of the search, cut to the entries in use. The three vectors run in parallel: entry i
// of each belongs to the same waypoint, with the bearing in radians.
struct Nearest {
    std::vector<std::uint16_t> slots;
    std::vector<float> metres, bearings;
};

// Runs the search and checks the layout of its answer on every call. idx[0] is the count, repeated
// in both lists, and idx[1] to idx[15] are the slots. Entries past the count must hold 0xFFFF and
// 1e25.
Nearest nearest(utl_pos_sc at, float radius, std::uint16_t symbol = UDB_ANY_SYMBOL) {
    std::uint16_t idx[16];
    udb_nrst_dist dist{}, bear{};
    // Each word starts as 0x4242, which is neither a small count nor 0xFFFF, so an entry the
    // search forgets to write fails the checks below.
    std::memset(idx, 0x42, sizeof idx);
    udb_nrst_wpts_smbl(&at, radius, idx, &dist, &bear, symbol);
    Nearest n;
    EXPECT_EQ(dist.count, idx[0]);
    EXPECT_EQ(bear.count, idx[0]);
    for (unsigned i = 0; i < 15; ++i) {
        if (i < idx[0]) {
            n.slots.push_back(idx[1 + i]);
            n.metres.push_back(dist.value[i]);
            n.bearings.push_back(bear.value[i]);
        } else {
            EXPECT_EQ(idx[1 + i], 0xFFFF) << i;
            EXPECT_EQ(dist.value[i], 1e25f) << i;
            EXPECT_EQ(bear.value[i], 1e25f) << i;
        }
    }
    return n;
}

// Every waypoint within the radius by the planar metric with the mid-latitude correction, the
// 15 nearest, equal distances in name order; no search box.
std::vector<std::uint16_t> brute_force(const std::vector<tf::WaypointRecord> &all, utl_pos_sc at,
                                       float radius, int symbol = -1) {
    mth_q31 scale = 0, half_sine = 0;
    utl_sc_lat_scale(at.lat, &scale, &half_sine);
    // Metres become semicircles, rounded to the nearest: 800 m gives 800 * 107.17319 + 0.5, cut to
    // 85739. The comparison with the distance is then between whole numbers.
    const auto r = static_cast<std::uint32_t>(radius * 107.17319f + 0.5f);
    std::vector<std::pair<std::uint32_t, std::uint16_t>> in; // (distance, position in name order)
    for (std::size_t i = 0; i < all.size(); ++i) {
        const utl_pos_sc p{all[i].lat, all[i].lon};
        const std::uint32_t d = utl_sc_dist(&at, &p, &scale, &half_sine);
        if (d <= r && (symbol < 0 || all[i].symbol == symbol))
            in.emplace_back(d, static_cast<std::uint16_t>(i));
    }
    // The sort has to be stable. Candidates were collected in name order, and equal distances must
    // stay that way, which std::sort does not promise.
    std::stable_sort(in.begin(), in.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<std::uint16_t> out;
    for (std::size_t i = 0; i < in.size() && i < 15; ++i)
        out.push_back(all[in[i].second].slot);
    return out;
}

// 2^31 semicircles are 180 degrees, so 0x40000000 gives 90.
double deg(std::int32_t sc) {
    return sc * 180.0 / 2147483648.0;
}

// 1000 random waypoints around a place (names in slot order, so the name order is the slot
// order), with a cluster of equal places among them.
class Near : public Store {
protected:
    // Fills all_ and the store from the same records. Each call rewrites the waypoint file and
    // starts the stores again, so a test may call it repeatedly and see only the latest set.
    void place(double lat, double lon, double radius_m, unsigned seed) {
        all_ = tf::random_waypoints(1000, lat, lon, radius_m, seed);
        // Waypoints 500 to 509 move onto waypoint 400, which makes eleven at exactly one place and
        // forces ties in distance.
        for (unsigned i = 500; i < 510; ++i) {
            all_[i].lat = all_[400].lat;
            all_[i].lon = all_[400].lon;
        }
        std::vector<std::string> recs;
        for (const tf::WaypointRecord &w : all_)
            recs.push_back(tf::waypoint_record(w));
        write_waypoints(recs);
        ASSERT_EQ(udb_wpt_count(), 1000);
    }
    // Must match what the store holds. The tests also index it by slot, which works because the
    // names and slots follow the order of the vector.
    std::vector<tf::WaypointRecord> all_;
};

TEST_F(Near, RandomSetsAgainstABruteForceSearch) {
    struct Case {
        double lat, lon, spread_m;
        float radius_m;
    } const cases[] = {
        {43.73, 7.42, 3000, 800},          {43.73, 7.42, 3000, 50},   {61.2, -149.9, 80000, 20000},
        {-33.9, 151.2, 200000, 370397.8f}, {0.0, 179.99, 5000, 3000}, {71.0, 25.8, 1000, 100000},
    };
    unsigned seed = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.lat << " " << c.lon << " r " << c.radius_m);
        place(c.lat, c.lon, c.spread_m, seed++);
        // Three centres for each set: exactly on a waypoint, a few semicircles (some centimetres)
        // beside the cluster, and the middle of the area.
        for (const utl_pos_sc at : {utl_pos_sc{all_[0].lat, all_[0].lon},
                                    utl_pos_sc{all_[400].lat + 3, all_[400].lon - 2},
                                    utl_pos_sc{tf::semicircles(c.lat), tf::semicircles(c.lon)}}) {
            const Nearest n = nearest(at, c.radius_m);
            EXPECT_EQ(n.slots, brute_force(all_, at, c.radius_m));
            EXPECT_TRUE(std::is_sorted(n.metres.begin(), n.metres.end()));
        }
    }
    // The cluster: ten at one place, listed in name order.
    const utl_pos_sc at{all_[400].lat, all_[400].lon};
    const Nearest n = nearest(at, 1.0f);
    // At least eleven and not exactly eleven, because a random waypoint may also fall within the
    // metre. It would come after the cluster, whose distance is 0.
    ASSERT_GE(n.slots.size(), 11u);
    EXPECT_EQ(n.slots[0], 400);
    EXPECT_EQ(std::vector<std::uint16_t>(n.slots.begin() + 1, n.slots.begin() + 11),
              (std::vector<std::uint16_t>{500, 501, 502, 503, 504, 505, 506, 507, 508, 509}));
}

// A cluster looked at from 1 to 48 km away in several directions: metres within 1 % of the
// geodesic distance, bearings within 0.01 rad of its azimuth.
TEST_F(Near, MetresAndBearingsAgainstGeodesics) {
    const GeographicLib::Geodesic &wgs84 = GeographicLib::Geodesic::WGS84();
    for (const double lat : {0.5, 43.73, -60.0}) {
        place(lat, 7.42, 300, 7);
        for (const double away : {1000.0, 12000.0, 30000.0, 48000.0})
            for (const double azi : {0.0, 75.0, 160.0, 235.0, 300.0}) {
                SCOPED_TRACE(testing::Message() << lat << " " << away << " m at " << azi);
                double lat2 = 0, lon2 = 0;
                // Steps from the cluster's middle to the observer, so the bearings checked below
                // point back towards the cluster and are not azi itself.
                wgs84.Direct(lat, 7.42, azi, away, lat2, lon2);
                const utl_pos_sc at{tf::semicircles(lat2), tf::semicircles(lon2)};
                // The radius covers the farthest observer plus the 300 m spread (48300 m), so the
                // list is full in every case.
                const Nearest n = nearest(at, 50000);
                ASSERT_EQ(n.slots.size(), 15u);
                for (std::size_t i = 0; i < n.slots.size(); ++i) {
                    const tf::WaypointRecord &w = all_[n.slots[i]];
                    double s12 = 0, azi1 = 0, azi2 = 0;
                    // The geodesic starts from the rounded semicircle positions that the search
                    // was given, so rounding does not count as an error of the search.
                    wgs84.Inverse(deg(at.lat), deg(at.lon), deg(w.lat), deg(w.lon), s12, azi1,
                                  azi2);
                    EXPECT_NEAR(n.metres[i], s12, 0.01 * s12) << n.slots[i];
                    // Folds the difference into -pi to pi. A bearing of 6.28 against an azimuth of
                    // 0 then differs by about 0.003 and not by a full turn.
                    const double diff = std::remainder(n.bearings[i] - azi1 * M_PI / 180, 2 * M_PI);
                    EXPECT_NEAR(diff, 0, 0.01) << n.slots[i];
                }
            }
    }
}

TEST_F(Near, ASymbolAnEmptyStoreAndRadiiThatAreNoRadius) {
    place(43.73, 7.42, 2000, 3);
    const utl_pos_sc at{tf::semicircles(43.73), tf::semicircles(7.42)};
    const Nearest n = nearest(at, 1500, 40);
    EXPECT_EQ(n.slots, brute_force(all_, at, 1500, 40));
    // Without this, two empty lists would agree and the loop below would check nothing.
    ASSERT_FALSE(n.slots.empty());
    for (std::uint16_t s : n.slots)
        EXPECT_EQ(all_[s].symbol, 40);

    EXPECT_EQ(nearest(at, 500000).slots, nearest(at, 370397.8072449811f).slots);
    // These give an empty list and a line in the log, whereas the oversized radius above still
    // finds waypoints.
    const float none[] = {-1.0f, std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity()};
    for (const float r : none)
        EXPECT_TRUE(nearest(at, r).slots.empty()) << r;
    EXPECT_NE(log().find("Nearest waypoints: radius"), std::string::npos) << log();

    udb_wpt_delete_all(0xFFFF);
    EXPECT_TRUE(nearest(at, 1000).slots.empty());
    std::uint16_t idx[16];
    udb_nrst_wpts(&at, 1000, idx, nullptr, nullptr); // the lists are optional
    EXPECT_EQ(idx[0], 0);
}

} // namespace
