// The nearest finders on drawn maps: the ring merge across maps, the result types, capacities,
// the same-name mode, the route corridor and its groups, and the meetings of two streets in one
// map.

#include "FIL/fil_test_util.h"
#include "MDB/mdb.h"
#include "MDB/mdb_find_near.h"
#include "MDB/mdb_int.h"
#include "MDB/mdb_isect.h"
#include "MDB/mdb_lfind.h"
#include "MDB/mdb_rgn.h"
#include "support/scene/scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

namespace scene = tessel::scene;

constexpr std::int32_t kCell = 2000; // 512000 semicircles, about 4.8 km of latitude

// Map A: a city at the position o, cities 1 and 6 cells east of it, a fuel station and a
// restaurant.
scene::AsciiMap map_a() {
    scene::AsciiMap m;
    m.cell = kCell;
    m.drawing = {
        "oa    b", //
        "f r    ",
    };
    m.roads = {{"oab", "EAST RD"}};
    m.points = {{'a', "ALDER", 0x08},
                {'b', "BIRCH", 0x08},
                {'f', "FUEL", 0x2F},
                {'r', "DINER", 0x2A},
                {'o', "CENTRE", 0x0B}};
    return m;
}
// Map B, over the same ground (its o is A's o): cities 2, 4 and 8 cells west of o, CORNER in
// the corner of the first ring's rectangle (about 27 km away) and SOUTH due south beyond that
// rectangle (about 24 km).
scene::AsciiMap map_b() {
    scene::AsciiMap m;
    m.cell = kCell;
    m.drawing = {
        "e   d c o", //
        "         ", //
        "         ", //
        "         ", //
        "  x      ", //
        "        s",
    };
    m.lon0 -= 8 * kCell * 256;
    m.roads = {{"edco", "WEST RD"}};
    m.points = {{'c', "CEDAR", 0x08},
                {'d', "DOGWOOD", 0x08},
                {'e', "ELM", 0x08},
                {'x', "CORNER", 0x08},
                {'s', "SOUTH", 0x08}};
    return m;
}

class FindNear : public fil_test::FilTest {
protected:
    void SetUp() override {
        FilTest::SetUp();
        a_ = map_a();
        b_ = map_b();
        scene::load(device_, {}, {a_.build("00A5C100", 0xA5C100), b_.build("00A5C101", 0xA5C101)},
                    &loaded_);
        env_.ctx = ctx_.get();
        env_.work = work_;
        list_[0] = {0, 1, 0, 0, 0x2000, 0};
        list_[1] = {0, 1, 0, 0, 0x2001, 0};
        const auto p = a_.node('o');
        pos_ = {p.lat, p.lon};
    }
    void TearDown() override {
        mdb_map_close(ctx_.get());
        mdb_lst_clear();
        FilTest::TearDown();
    }
    // The names of the results, read from their maps.
    std::string names(const mdb_find_res *res, std::uint32_t n) {
        std::string out;
        for (std::uint32_t k = 0; k < n; ++k) {
            if (!out.empty())
                out += ' ';
            out += name(res[k]);
        }
        return out;
    }
    std::string name(const mdb_find_res &r) {
        if (mdb_map_open(ctx_.get(), mdb_map_id_of_key(r.map_key)) != 0)
            return "<map>";
        utl_pos_sc pts[4];
        mdb_rgn_obj obj{};
        obj.points = pts;
        obj.id = r.ref;
        char text[151] = {};
        if (mdb_rgn_obj_by_id(ctx_.get(), &obj, nullptr) != 0 ||
            mdb_obj_lbl_get(ctx_.get(), &obj, MDB_LBL_POINT, text, sizeof text, 0) != 0)
            return "<obj>";
        return text;
    }
    std::string cities(std::uint32_t want, std::uint32_t maps = 2, std::uint32_t *given = nullptr) {
        std::uint32_t n = 0;
        std::vector<mdb_find_res> res(std::max<std::uint32_t>(want, 1));
        mdb_find_req15 req{want, &n, &pos_, list_, maps};
        EXPECT_EQ(mdb_find_t15(&req, res.data(), &env_), 0);
        if (given)
            *given = n;
        for (std::uint32_t k = 0; k < n; ++k)
            EXPECT_EQ(res[k].type, 5);
        return names(res.data(), n);
    }

    scene::AsciiMap a_, b_;
    scene::Loaded loaded_;
    std::unique_ptr<mdb_map_ctx> ctx_ = std::make_unique<mdb_map_ctx>();
    alignas(8) std::uint8_t work_[4096] = {};
    mdb_find_env env_{};
    mdb_find_map_sel list_[2];
    utl_pos_sc pos_{};
};

TEST_F(FindNear, CitiesOfTwoMapsInterleaveByDistance) {
    // A's cities lie 1 and 6 cells east, B's 2, 4 and 8 west: both maps are asked for each ring
    // before it is handed out. CENTRE lies at the position itself.
    EXPECT_EQ(cities(4), "CENTRE ALDER CEDAR DOGWOOD");
    EXPECT_EQ(cities(1), "CENTRE");
    EXPECT_EQ(cities(3, 1), "CENTRE ALDER BIRCH") << "one map";
    std::uint32_t n = 0;
    EXPECT_EQ(cities(0, 2, &n), "");
    EXPECT_EQ(n, 0u);
}

// The first ring's rectangle holds CORNER, farther than the ring; a list filled by the first ring
// is not handed out before the next ring has been searched, where SOUTH lies nearer.
TEST_F(FindNear, AFullListWaitsForNearerCitiesOfTheNextRing) {
    EXPECT_EQ(cities(6), "CENTRE ALDER CEDAR DOGWOOD BIRCH SOUTH");
    EXPECT_EQ(cities(20), "CENTRE ALDER CEDAR DOGWOOD BIRCH SOUTH ELM CORNER");
}

TEST_F(FindNear, ResultTypesFollowTheFirstRequestedType) {
    struct Case {
        std::uint16_t type;
        std::uint8_t result;
        const char *name;
    } cases[] = {{0x2A, 0x14, "DINER"},
                 {0x08, 5, "ALDER"},
                 {0x2F, 0x14, "FUEL"},
                 {0x1D, 0x20, ""},
                 {0x50, 0x12, ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        std::uint32_t n = 0;
        mdb_find_res res[2];
        mdb_find_req18 req{};
        req.type_count = 1;
        req.types = &c.type;
        req.want = 2;
        req.given = &n;
        req.pos = &pos_;
        req.list = list_;
        req.count = 2;
        ASSERT_EQ(mdb_find_t18(&req, res, &env_), 0);
        if (c.name[0] == '\0') {
            EXPECT_EQ(n, 0u);
            continue;
        }
        ASSERT_GE(n, 1u);
        EXPECT_EQ(res[0].type, c.result);
        EXPECT_EQ(name(res[0]), c.name);
    }
}

TEST_F(FindNear, NamedPointsAndCapacities) {
    const std::uint16_t types[] = {0x2A, 0x2F};
    std::uint32_t n = 0;
    std::vector<mdb_find_res> res(300);
    mdb_find_req18 req{};
    req.type_count = 2;
    req.types = types;
    req.want = 300;
    req.given = &n;
    req.pos = &pos_;
    req.list = list_;
    req.count = 2;
    ASSERT_EQ(mdb_find_t18(&req, res.data(), &env_), 0);
    EXPECT_EQ(names(res.data(), n), "FUEL DINER");
    req.name = "DIN";
    ASSERT_EQ(mdb_find_t18(&req, res.data(), &env_), 0);
    EXPECT_EQ(names(res.data(), n), "DINER");
    // The one-map flag searches only the first chosen map.
    const std::uint16_t city = 0x08;
    req.types = &city;
    req.type_count = 1;
    req.name = nullptr;
    req.one_map = 1;
    req.want = 10;
    ASSERT_EQ(mdb_find_t18(&req, res.data(), &env_), 0);
    EXPECT_EQ(names(res.data(), n), "ALDER BIRCH");
    // Of one type (0x17), with the map id in the key.
    mdb_find_req17 r17{1, &city, nullptr, 3, &n, &pos_, nullptr, 0, list_, 2};
    ASSERT_EQ(mdb_find_t17(&r17, res.data(), &env_), 0);
    EXPECT_EQ(names(res.data(), n), "ALDER CEDAR DOGWOOD");
    EXPECT_EQ(res[1].type, 0x14);
    EXPECT_EQ(res[1].data[1] | res[1].data[2] << 8, 0x2001);
}

// Positions at the poles and on the date line, and a map list with a map that is not loaded:
// the rings run out without a read outside the maps, and nothing is found.
TEST_F(FindNear, FarPositionsAndUnloadedMapsFindNothing) {
    list_[1].id = 0x2005;
    for (const utl_pos_sc p : {utl_pos_sc{0x40000000, 0}, utl_pos_sc{-0x40000000, INT32_MIN},
                               utl_pos_sc{0, INT32_MAX}, utl_pos_sc{0, INT32_MIN}}) {
        SCOPED_TRACE(testing::Message() << p.lat << " " << p.lon);
        pos_ = p;
        std::uint32_t n = 99;
        EXPECT_EQ(cities(10, 2, &n), "");
        EXPECT_EQ(n, 0u);
        const std::uint16_t fuel = 0x2F;
        mdb_find_res res[4];
        mdb_find_req18 req{};
        req.type_count = 1;
        req.types = &fuel;
        req.want = 4;
        req.given = &n;
        req.pos = &pos_;
        req.list = list_;
        req.count = 2;
        EXPECT_EQ(mdb_find_t18(&req, res, &env_), 0);
        EXPECT_EQ(n, 0u);
    }
}

// Along a route: o east to b, a turn south, west back under it to f. The first leg and the turn
// make a box over 25 square miles, so each leg is a group of its own; b lies in the first two
// groups' rectangles and is given once. Results follow the route, group by group.
TEST_F(FindNear, PointsAlongARouteEachOnceInRouteOrder) {
    const auto node = [&](char c) {
        const auto p = a_.node(c);
        return utl_pos_sc{p.lat, p.lon};
    };
    const utl_pos_sc o = node('o'), b = node('b'), f = node('f');
    const utl_pos_sc turn{f.lat, b.lon};
    const auto key = [](const utl_pos_sc &p) {
        mdb_obj_key k;
        mdb_obj_desc d{};
        d.map_key = 0xA5C100;
        d.lat = p.lat;
        d.lon = p.lon;
        d.ref = 0xFFFFFFFF;
        mdb_obj_key_make(MDB_OBJ_AT_POS, &k, &d);
        return k;
    };
    const std::uint16_t types[] = {0x08, 0x2A, 0x2F};
    const auto along = [&](std::vector<mdb_obj_key> keys, utl_pos_sc from, std::uint32_t width,
                           std::uint32_t want, int *status = nullptr) {
        std::uint32_t n = 99;
        std::vector<mdb_find_res> res(std::max<std::uint32_t>(want, 1));
        mdb_find_req18 req{};
        req.type_count = 3;
        req.types = types;
        req.want = want;
        req.given = &n;
        req.pos = &from;
        req.list = list_;
        req.count = 2;
        req.width = width;
        req.keys = keys.data();
        req.key_count = static_cast<std::uint32_t>(keys.size());
        const int rc = mdb_find_t1b(&req, res.data(), &env_);
        if (status)
            *status = rc;
        else
            EXPECT_EQ(rc, 0);
        EXPECT_EQ(req.pos, &from) << "the caller's position is restored";
        EXPECT_EQ(req.want, want);
        return names(res.data(), n);
    };
    const std::vector<mdb_obj_key> route = {key(o), key(b), key(turn), key(f)};
    EXPECT_EQ(along(route, o, 3000, 20), "ALDER BIRCH DINER FUEL");
    EXPECT_EQ(along(route, o, 3000, 3), "ALDER BIRCH DINER");
    EXPECT_EQ(along({key(o), key(b)}, o, 3000, 20), "ALDER BIRCH") << "one group";
    // From a position 900 m off the first leg the route starts at its foot, past ALDER; 1500 m
    // off it is not cut.
    const utl_pos_sc mid{o.lat, (o.lon >> 1) + (b.lon >> 1)};
    EXPECT_EQ(along(route, {mid.lat + 96456, mid.lon}, 3000, 20), "BIRCH DINER FUEL");
    EXPECT_EQ(along(route, {mid.lat + 160760, mid.lon}, 3000, 20), "ALDER BIRCH DINER FUEL");
    // Bad routes: no keys, a width of 0, keys of no map; one key is a corridor around it.
    int status = 0;
    EXPECT_EQ(along({}, o, 3000, 20, &status), "");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(along(route, o, 0, 20, &status), "");
    EXPECT_EQ(status, 1);
    mdb_obj_key none;
    mdb_obj_key_empty(&none);
    EXPECT_EQ(along({none, none}, o, 3000, 20, &status), "");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(along({key(b)}, o, 3000, 20), "BIRCH");
}

// Douglas-Peucker over a corridor: points within the tolerance of the chord go, a corner stays,
// and the kept vertices keep their distances along the route.
TEST(Corridor, SimplifyKeepsCornersAndRouteDistances) {
    std::vector<mdb_cor_vtx> v(MDB_COR_MAX);
    unsigned n = 0;
    const std::int32_t s = 10000;
    for (const utl_pos_sc p :
         {utl_pos_sc{0, 0}, utl_pos_sc{10, s}, utl_pos_sc{-10, 2 * s}, utl_pos_sc{0, 3 * s},
          utl_pos_sc{s, 3 * s}, utl_pos_sc{2 * s, 3 * s}})
        ASSERT_TRUE(mdb_cor_add(v.data(), &n, MDB_COR_MAX, p));
    ASSERT_EQ(n, 6u);
    const std::uint32_t corner = v[3].along;
    mdb_cor_simplify(v.data(), &n, 100, 0x7FFFFFFF);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(v[1].lon, 3 * s);
    EXPECT_EQ(v[1].lat, 0);
    EXPECT_EQ(v[1].along, corner);
    EXPECT_EQ(v[2].lat, 2 * s);
    // The same place twice is one vertex; a full list is simplified before it takes more.
    ASSERT_TRUE(mdb_cor_add(v.data(), &n, MDB_COR_MAX, {2 * s, 3 * s}));
    EXPECT_EQ(n, 3u);
    n = 0;
    for (unsigned k = 0; k < 600; ++k)
        ASSERT_TRUE(mdb_cor_add(v.data(), &n, 16, {0, static_cast<std::int32_t>(k * 100)}));
    EXPECT_LT(n, 16u);
    EXPECT_EQ(v[n - 1].lon, 59900);
}

} // namespace
