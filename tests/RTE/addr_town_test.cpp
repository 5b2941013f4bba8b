// The address search on a drawn numbered town (tests/support/scene): every number found on its
// street, segment and side with the side's city and postal code, and the place and postal-code
// filters, alone and together, keeping exactly the sides they name.

#include "FIL/fil_test_util.h"
#include "MDB/mdb.h"
#include "MDB/mdb_addr.h"
#include "MDB/mdb_lbl.h"
#include "RTE/rte_net.h"
#include "support/scene/scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace scene = tessel::scene;

constexpr int kStreets = 12, kSegments = 6;

class AddrTown : public fil_test::FilTest {
protected:
    void SetUp() override {
        FilTest::SetUp();
        scene::TownOptions o;
        o.streets = kStreets;
        o.segments = kSegments;
        built_ = scene::numbered_town(o);
        scene::load(device_, {}, {built_}, &loaded_);
        ASSERT_EQ(mdb_map_open(ctx_.get(), 0x2000), 0);
        ctx_->level = ctx_->tre.lo_level;
        obj_.obj.points = buf_.data();
    }
    void TearDown() override {
        mdb_map_close(ctx_.get());
        mdb_lst_clear();
        FilTest::TearDown();
    }
    std::uint32_t street(int k) {
        mdb_net_road_rec rec{};
        rec.road = built_.road_refs.at(static_cast<std::size_t>(k));
        EXPECT_EQ(mdb_net_road_read(ctx_.get(), &rec, 0, nullptr, 0), 0);
        return rec.labels[0].lbl;
    }
    // The results of a search for `text` on street k.
    std::vector<mdb_addr_match> find(int k, const std::string &text, std::uint8_t place_kind = 0,
                                     std::uint32_t place = MDB_ADDR_NONE,
                                     std::uint32_t zip = MDB_ADDR_NONE) {
        mdb_addr_req q{};
        q.text = text.c_str();
        q.street = street(k);
        q.place_kind = place_kind;
        q.place = place;
        q.zip = zip;
        mdb_addr_match res[50];
        EXPECT_EQ(mdb_addr_find(ctx_.get(), &q, &obj_, 598, res, 50, 0), 0);
        std::vector<mdb_addr_match> out;
        for (const mdb_addr_match &r : res) {
            if (r.number == static_cast<std::int32_t>(MDB_ADDR_NONE))
                break;
            out.push_back(r);
        }
        return out;
    }

    scene::SceneMap built_;
    scene::Loaded loaded_;
    std::unique_ptr<mdb_map_ctx> ctx_ = std::make_unique<mdb_map_ctx>();
    std::vector<utl_pos_sc> buf_ = std::vector<utl_pos_sc>(600);
    mdb_rgn_ref_obj obj_{};
};

TEST_F(AddrTown, EveryNumberOnItsStreetSegmentAndSideWithItsCityAndPostalCode) {
    for (int k = 0; k < kStreets; ++k)
        for (int s = 0; s < kSegments; ++s)
            for (const int n : {20 * s + 1, 20 * s + 10, 20 * s + 19, 20 * s + 20}) {
                SCOPED_TRACE("street " + std::to_string(k) + " number " + std::to_string(n));
                std::vector<mdb_addr_match> r;
                for (const mdb_addr_match &m : find(k, std::to_string(n)))
                    if (!(m.score & MDB_ADDR_INEXACT))
                        r.push_back(m);
                ASSERT_EQ(r.size(), 1u) << "exactly one exact match";
                const int side = n % 2 == 0 ? 1 : 0;
                EXPECT_EQ(r[0].number, n);
                EXPECT_EQ(r[0].road, built_.road_refs[static_cast<std::size_t>(k)]);
                EXPECT_EQ(r[0].segment, s);
                EXPECT_EQ(r[0].side, side);
                EXPECT_EQ(r[0].city, scene::town_city(k, s, side, kSegments));
                EXPECT_EQ(r[0].zip, scene::town_zip(k, s, side));
            }
}

TEST_F(AddrTown, PlaceAndPostalCodeFiltersKeepTheSidesTheyName) {
    // Street 4: number 25 lies on segment 1's left side in city 2 (BIRCH, region 1, country 1)
    // with postal code 1; number 82 on segment 4's right side in city 3 (CEDAR, country 2
    // directly) with postal code 2.
    ASSERT_EQ(scene::town_city(4, 1, 0, kSegments), 2u);
    ASSERT_EQ(scene::town_zip(4, 1, 0), 1u);
    ASSERT_EQ(scene::town_city(4, 4, 1, kSegments), 3u);
    ASSERT_EQ(scene::town_zip(4, 4, 1), 2u);
    struct Case {
        const char *text;
        std::uint8_t kind;
        std::uint32_t place, zip;
        bool found;
        std::uint32_t city = 0;
        std::uint16_t region = 0, country = 0;
    };
    const Case cases[] = {
        {"25", 0, MDB_ADDR_NONE, MDB_ADDR_NONE, true, 2, 1, 1},
        {"25", 1, 2, MDB_ADDR_NONE, true, 2, 1, 1},
        {"25", 1, 1, MDB_ADDR_NONE, false},
        {"25", 2, 1, MDB_ADDR_NONE, true, 2, 1, 1},
        {"25", 2, 2, MDB_ADDR_NONE, false},
        {"25", 3, 1, MDB_ADDR_NONE, true, 2, 1, 1},
        {"25", 3, 2, MDB_ADDR_NONE, false},
        {"25", 0, MDB_ADDR_NONE, 1, true, 2, 1, 1},
        {"25", 0, MDB_ADDR_NONE, 3, false},
        {"25", 1, 2, 1, true, 2, 1, 1},
        {"25", 1, 2, 3, false},
        {"82", 3, 2, MDB_ADDR_NONE, true, 3, 0, 2},
        {"82", 2, 1, MDB_ADDR_NONE, false},
        {"82", 2, 2, MDB_ADDR_NONE, false}, // region 2 holds no city
        {"82", 0, MDB_ADDR_NONE, 2, true, 3, 0, 2},
        // Places outside the map's sections match nothing.
        {"25", 1, 99, MDB_ADDR_NONE, false},
        {"25", 2, 99, MDB_ADDR_NONE, false},
        {"25", 3, 0, MDB_ADDR_NONE, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " kind " + std::to_string(c.kind) + " place " +
                     std::to_string(c.place) + " zip " + std::to_string(c.zip));
        const std::vector<mdb_addr_match> r = find(4, c.text, c.kind, c.place, c.zip);
        // An exact number on its side, when the filters pass.
        std::vector<mdb_addr_match> exact;
        for (const mdb_addr_match &m : r)
            if (!(m.score & MDB_ADDR_INEXACT))
                exact.push_back(m);
        ASSERT_EQ(exact.size(), c.found ? 1u : 0u);
        if (!c.found) {
            // What is left are nearest numbers of sides that pass.
            for (const mdb_addr_match &m : r) {
                if (c.zip != MDB_ADDR_NONE) {
                    EXPECT_EQ(m.zip, c.zip);
                }
            }
            continue;
        }
        EXPECT_EQ(exact[0].city, c.city);
        EXPECT_EQ(exact[0].region, c.region);
        EXPECT_EQ(exact[0].country, c.country);
        EXPECT_EQ(exact[0].score & MDB_ADDR_OTHER_PLACE, 0u);
        EXPECT_EQ((exact[0].score & MDB_ADDR_OTHER_ZIP) != 0, c.zip == MDB_ADDR_NONE)
            << "no postal code asked: the bit of another one stands";
    }
}

// The road filter: whether any segment of the road can pass, before its numbers are read.
TEST_F(AddrTown, RoadFilterPassesRoadsWithASegmentOfThePlaceAndPostalCode) {
    mdb_net_road_rec rec{};
    rec.road = built_.road_refs.at(4);
    ASSERT_EQ(mdb_net_road_read(ctx_.get(), &rec, 0, nullptr, 0), 0);
    struct Case {
        std::uint8_t kind;
        std::uint32_t place, zip;
        bool pass;
    };
    const Case cases[] = {
        {0, MDB_ADDR_NONE, MDB_ADDR_NONE, true},
        {1, 2, MDB_ADDR_NONE, true},
        {1, 3, MDB_ADDR_NONE, true}, // the right side's second half
        {1, 1, MDB_ADDR_NONE, false},
        {2, 1, MDB_ADDR_NONE, true},
        {2, 2, MDB_ADDR_NONE, false},
        {3, 2, MDB_ADDR_NONE, true},
        {0, MDB_ADDR_NONE, 2, true},
        {0, MDB_ADDR_NONE, 3, false},
        {1, 2, 1, true},
        {1, 2, 4, false},
        {3, 7, MDB_ADDR_NONE, false},
    };
    for (const Case &c : cases) {
        mdb_addr_req q{};
        q.place_kind = c.kind;
        q.place = c.place;
        q.zip = c.zip;
        bool pass = !c.pass;
        ASSERT_EQ(mdb_addr_road_filter(ctx_.get(), &rec, &q, &pass), 0);
        EXPECT_EQ(pass, c.pass) << "kind " << int{c.kind} << " place " << c.place << " zip "
                                << c.zip;
    }
}

// A drawn road's sides carry their own cities and postal codes: the reverse address reads them.
class DrawnSides : public fil_test::FilTest {};
TEST_F(DrawnSides, DrawnRoadSidesCarryCitiesAndPostalCodes) {
    scene::AsciiMap m;
    m.drawing = {"a-------b-------c"};
    m.roads = {{"abc", "Main St"}};
    m.roads[0].numbers = {{1, 19, 2, 20}, {21, 39, 22, 40}};
    m.roads[0].cities = {{1, 2}, {3, 3}};
    m.roads[0].zips = {{5, 6}, {7, 0}};
    const scene::SceneMap built = m.build();
    scene::Loaded loaded;
    scene::load(device_, {}, {built}, &loaded);
    auto ctx = std::make_unique<mdb_map_ctx>();
    ASSERT_EQ(mdb_map_open(ctx.get(), 0x2000), 0);
    ctx->level = ctx->tre.lo_level;
    std::vector<utl_pos_sc> buf(600);
    mdb_rgn_ref_obj obj{};
    obj.obj.points = buf.data();
    // (A side without a postal code beside one with a code reads 0, which counts as none.)
    struct Want {
        std::uint16_t segment;
        std::uint32_t city[2], zip[2];
    };
    for (const Want &w : {Want{0, {1, 2}, {5, 6}}, Want{1, {3, 3}, {7, 0}}}) {
        mdb_addr_pos_req req{};
        req.road = built.road_refs.at(0);
        req.segment = w.segment;
        mdb_addr_pos out{};
        ASSERT_EQ(mdb_addr_at_pos_do(ctx.get(), &obj, 598, 0, &req, &out), 0);
        for (int side = 0; side < 2; ++side) {
            EXPECT_EQ(out.side[side].city, w.city[side]) << "segment " << w.segment;
            EXPECT_EQ(out.side[side].zip, w.zip[side]) << "segment " << w.segment;
        }
    }
    std::uint16_t region = 0, country = 0;
    EXPECT_EQ(mdb_city_parents(ctx.get(), 3, &region, &country), 0);
    EXPECT_EQ(country, 2);
    mdb_map_close(ctx.get());
    mdb_lst_clear();
}

} // namespace

// The road set of every street of a list far longer than the names a search keeps with the map,
// searched twice (the second time through the kept names), matches a scan of the whole list;
// streets sharing a name give both roads. A second map opened in the same context is searched by
// its own names, and so is the first again.
class AddrRoadSet : public fil_test::FilTest {};

TEST_F(AddrRoadSet, EveryStreetsRunMatchesAScanOfTheListAcrossSearchesAndMaps) {
    std::vector<std::string> paired, other;
    for (int k = 0; k < 300; ++k)
        paired.push_back("STREET " + std::to_string(100 + k / 2));
    for (int k = 0; k < 90; ++k)
        other.push_back("AVENUE " + std::to_string(500 - k));
    scene::TownOptions a, b;
    a.streets = 300;
    b.streets = 90;
    a.segments = b.segments = 1;
    a.names = &paired;
    b.names = &other;
    b.lat += 1000000;
    scene::SceneMap town_a = scene::numbered_town(a), town_b = scene::numbered_town(b);
    town_b.name = town_b.listed.name = "00A5C300";
    town_b.listed.key = 0x00A5C300;
    scene::Loaded loaded;
    scene::load(device_, {town_a}, {town_b}, &loaded);
    auto ctx = std::make_unique<mdb_map_ctx>();

    const auto name_of = [&](std::uint32_t lbl) {
        char text[151] = {};
        EXPECT_EQ(
            mdb_lbl_read(ctx.get(), lbl, text, sizeof text, MDB_LBL_O_ABBR | MDB_LBL_O_SHIELD), 0);
        return std::string(text);
    };
    const auto check_every_street = [&](const scene::SceneMap &town) {
        std::vector<std::string> list;
        for (std::int32_t i = 0; i < static_cast<std::int32_t>(ctx->net.sorted_count); ++i) {
            std::uint32_t road = 0, lbl = 0;
            std::uint8_t which = 0;
            ASSERT_EQ(mdb_addr_road_entry(ctx.get(), i, &road, &which), 0);
            ASSERT_EQ(mdb_net_road_lbls(ctx.get(), road, MDB_ADDR_NONE, which, &lbl, nullptr), 0);
            list.push_back(name_of(lbl));
        }
        ASSERT_EQ(list.size(), town.road_refs.size());
        for (int round = 0; round < 2; ++round)
            for (const std::uint32_t ref : town.road_refs) {
                mdb_net_road_rec rec{};
                rec.road = ref;
                ASSERT_EQ(mdb_net_road_read(ctx.get(), &rec, 0, nullptr, 0), 0);
                const std::string name = name_of(rec.labels[0].lbl);
                const auto lo = std::find(list.begin(), list.end(), name);
                const auto want_count = std::count(list.begin(), list.end(), name);
                std::int32_t first = -1, count = -1;
                ASSERT_EQ(mdb_addr_road_set(ctx.get(), rec.labels[0].lbl, 0, &first, &count), 0);
                EXPECT_EQ(first, lo - list.begin()) << name << " round " << round;
                EXPECT_EQ(count, want_count) << name << " round " << round;
            }
    };
    for (const mdb_map_id id : {mdb_map_id{0x1000}, mdb_map_id{0x2000}, mdb_map_id{0x1000}}) {
        SCOPED_TRACE("map " + std::to_string(id));
        mdb_map_close(ctx.get());
        ASSERT_EQ(mdb_map_open(ctx.get(), id), 0);
        ctx->level = ctx->tre.lo_level;
        check_every_street(id == 0x1000 ? town_a : town_b);
    }
    mdb_map_close(ctx.get());
    mdb_lst_clear();
}
