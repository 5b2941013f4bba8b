// Address and intersection searches across a product of three drawn maps: Main St runs through
// all three, Elm St meets it in the first two, Oak Ave only in the third. The product's index lists
// the streets, the city ALDER (maps 1 and 2) and BIRCH (map 3), and postal codes.

#include "MDB/mdb_addr_idx.h"
#include "MDB/mdb_fixture.h"
#include "MDB/mdb_isect.h"
#include "MDB/mdb_mdr.h"
#include "mapimg/product.h"
#include "support/scene/scene.h"

#include <algorithm>
#include <set>

namespace mdb_test {
namespace {

namespace scene = tessel::scene;
using scene::deg;

constexpr std::uint32_t kKeys[3] = {0x100, 0x101, 0x102};

scene::AsciiMap street_map(int k) {
    scene::AsciiMap m;
    m.drawing = {
        "      x  ", //
        "a---b---c", //
        "    | y  ", //
        "    d    ",
    };
    m.lat0 = deg(47.0 - 0.05 * k);
    scene::AsciiRoad main{"abc", "MAIN ST"};
    // The second stretch reaches 29 in map 3 only.
    main.numbers = {{1, 9, 2, 10}, {11, k == 2 ? 29 : 19, 12, k == 2 ? 30 : 20}};
    main.cities = {{k == 2 ? 2u : 1u, k == 2 ? 2u : 1u}, {k == 2 ? 2u : 1u, k == 2 ? 2u : 1u}};
    main.zips = {{1, 1}, {1, 1}};
    m.roads = {main, {"bd", k == 2 ? "OAK AVE" : "ELM ST"}};
    if (k == 2)
        m.roads.push_back({"xy", "PINE RD"}); // across Main St without a shared point
    return m;
}

class ProductFind : public MdbTest {
protected:
    void SetUp() override {
        MdbTest::SetUp();
        std::vector<MapFiles> &files = files_;
        for (int k = 0; k < 3; ++k) {
            scene::SceneMap s = street_map(k).build();
            s.lbl.index = {s.lbl.labels.add(k == 2 ? "30000" : "10000")};
            MapFiles f("0000010" + std::to_string(k));
            f.key = kKeys[k];
            const RgnMap::Built b = s.rgn.build();
            f.tre = b.tre;
            f.rgn = b.rgn;
            f.lbl = s.lbl.build();
            f.net = s.net;
            files.push_back(f);
        }
        // The labels every drawn map gives in the same order: its road names first.
        Lbl scratch;
        const std::uint32_t main = scratch.labels.add("MAIN ST");
        const std::uint32_t second = scratch.labels.add("ELM ST"); // or OAK AVE in map 3
        Mdr m;
        m.maps({kKeys[0], kKeys[1], kKeys[2]});
        Lbl third;
        third.labels.add("MAIN ST");
        third.labels.add("OAK AVE");
        const std::uint32_t pine = third.labels.add("PINE RD");
        m.streets({{1, second},
                   {2, second, false},
                   {1, main},
                   {2, main, false},
                   {3, main, false},
                   {3, second},
                   {3, pine}});
        // Cities 1 ALDER and 2 BIRCH of every drawn map; ALDER listed for maps 1 and 2 as one
        // place.
        m.places({{1, 1, 0, true}, {2, 1, 0, false}, {3, 2, 0, true}}, 1);
        m.postcodes({{1, 1}, {2, 1}, {3, 1}}, 1);
        extra_ = {{"PRODUCT1.MDR", m.build()}};
        load(files);
        ASSERT_EQ(mdb_mdr_open(&x_, "2:PRODUCT1", nullptr, MDB_NO_MAP), 0);
        x_.map_ctx = ctx_.get(); // the maps' names are read through the search's context
        env_.ctx = ctx_.get();
        env_.idx = &x_;
        env_.n = 1;
    }
    void TearDown() override {
        mdb_mdr_close(&x_);
        MdbTest::TearDown();
    }
    static mdb_find_res street(std::uint32_t rec) {
        mdb_find_res k;
        mdb_street_key_make(&k, kKeys[0], 0, 0, 0, rec);
        return k;
    }
    static mdb_find_res record_key(std::uint8_t type, std::uint32_t rec) {
        mdb_find_res k;
        mdb_street_key_make(&k, kKeys[0], 0, 0, 0, rec);
        k.type = type;
        return k;
    }
    // The maps (by key) of the results, in order.
    std::vector<std::uint32_t> addr(const char *text, const mdb_find_res *place,
                                    const mdb_find_res *zip, const utl_pos_sc *pos = nullptr,
                                    int *status = nullptr, std::uint32_t cap = 50) {
        mdb_find_res s = street(3), pl = place ? *place : mdb_find_res{},
                     z = zip ? *zip : mdb_find_res{};
        std::uint32_t count = 9;
        mdb_find_req02 req{text, &s, &pl, &z, 0, 1, cap, &count, pos};
        mdb_find_res res[50];
        mdb_idx_addr_cand cands[50];
        const int rc = mdb_mdr_addr_find(&req, res, &env_, 0, cands);
        if (status)
            *status = rc;
        std::vector<std::uint32_t> maps;
        for (std::uint32_t i = 0; i < count; ++i) {
            EXPECT_EQ(res[i].type, 1);
            maps.push_back(res[i].map_key);
        }
        return maps;
    }
    std::vector<mdb_find_res> isect(std::uint32_t rec1, std::uint32_t rec2, std::uint32_t cap,
                                    const utl_pos_sc *pos = nullptr) {
        mdb_find_res a = street(rec1), b = street(rec2);
        std::uint32_t count = 9;
        mdb_find_req07 req{&a, &b, nullptr, nullptr, 0, 1, cap, &count, pos};
        mdb_find_res res[25];
        mdb_idx_isect_cand cands[25];
        EXPECT_EQ(mdb_mdr_isect_find(&req, res, &env_, 0, cands), 0);
        EXPECT_EQ(req.cap, cap) << "the request is left as it was";
        return {res, res + count};
    }

    std::vector<MapFiles> files_;
    mdb_mdr_ctx x_{};
    mdb_find_env env_{};
};

TEST_F(ProductFind, AddressInEveryMapOfTheStreetNarrowedByCityAndPostalCode) {
    std::vector<std::uint32_t> all = addr("3", nullptr, nullptr);
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<std::uint32_t>{0x100, 0x101, 0x102}));
    // ALDER is in maps 1 and 2.
    const mdb_find_res alder = record_key(4, 1), birch = record_key(4, 3);
    std::vector<std::uint32_t> in_alder = addr("3", &alder, nullptr);
    std::sort(in_alder.begin(), in_alder.end());
    EXPECT_EQ(in_alder, (std::vector<std::uint32_t>{0x100, 0x101}));
    EXPECT_EQ(addr("3", &birch, nullptr), (std::vector<std::uint32_t>{0x102}));
    // A postal code of map 3 only with ALDER: no map in common, an empty result.
    const mdb_find_res zip3 = record_key(0, 3);
    int status = 9;
    EXPECT_TRUE(addr("3", &alder, &zip3, nullptr, &status).empty());
    EXPECT_EQ(status, 0);
    // The nearest map first among equal matches.
    for (int k = 0; k < 3; ++k) {
        const utl_pos_sc pos{deg(47.0 - 0.05 * k), deg(8.0)};
        const std::vector<std::uint32_t> near = addr("3", nullptr, nullptr, &pos);
        ASSERT_FALSE(near.empty());
        EXPECT_EQ(near[0], kKeys[k]);
    }
}

// A list that begins with an exact number ends before its first inexact one; a number inexact
// in every map keeps its matches, up to the capacity.
TEST_F(ProductFind, ExactNumbersEndTheListBeforeInexactOnes) {
    EXPECT_EQ(addr("25", nullptr, nullptr), (std::vector<std::uint32_t>{0x102}));
    const std::vector<std::uint32_t> far = addr("99", nullptr, nullptr);
    EXPECT_EQ(std::set<std::uint32_t>(far.begin(), far.end()),
              (std::set<std::uint32_t>{0x100, 0x101, 0x102}));
    EXPECT_EQ(addr("99", nullptr, nullptr, nullptr, nullptr, 2).size(), 2u);
    const utl_pos_sc pos{deg(47.0 - 0.05 * 2), deg(8.0)};
    const std::vector<std::uint32_t> one = addr("99", nullptr, nullptr, &pos, nullptr, 1);
    EXPECT_EQ(one, (std::vector<std::uint32_t>{0x102})) << "the nearest map's match";
}

TEST_F(ProductFind, IntersectionsOnlyInMapsHoldingBothStreets) {
    // Main St (record 3) and Elm St (record 1) meet at b in maps 1 and 2.
    const std::vector<mdb_find_res> r = isect(3, 1, 25);
    std::set<std::uint32_t> maps;
    for (const mdb_find_res &k : r) {
        maps.insert(k.map_key);
        EXPECT_EQ(k.type, 0x0F);
    }
    EXPECT_EQ(maps, (std::set<std::uint32_t>{0x100, 0x101}));
    // Asked for crossings too (in every map): a shared vertex is no crossing.
    for (const mdb_find_res &k : isect(3, 1, 25 | MDB_ISECT_CROSSING))
        EXPECT_EQ(k.type, 0x0F);
    // Pine Rd crosses Main St in map 3: found only when crossings are asked for, keyed so.
    EXPECT_TRUE(isect(3, 7, 25).empty());
    const std::vector<mdb_find_res> cross = isect(3, 7, 25 | MDB_ISECT_CROSSING);
    ASSERT_EQ(cross.size(), 1u);
    EXPECT_EQ(cross[0].type, 0x1E);
    EXPECT_EQ(cross[0].map_key, kKeys[2]);
    // Oak Ave (map 3) and Elm St (maps 1 and 2) lie in no map together.
    EXPECT_TRUE(isect(6, 1, 25).empty());
    // The capacity holds.
    EXPECT_EQ(isect(3, 1, 1).size(), 1u);
    // A first street whose record cannot be read fails as the second would.
    for (const auto &[a, b] : {std::pair<std::uint32_t, std::uint32_t>{99, 1}, {3, 99}}) {
        mdb_find_res s1 = street(a), s2 = street(b);
        std::uint32_t count = 9;
        mdb_find_req07 req{&s1, &s2, nullptr, nullptr, 0, 1, 25, &count, nullptr};
        mdb_find_res res[25];
        mdb_idx_isect_cand cands[25];
        EXPECT_EQ(mdb_mdr_isect_find(&req, res, &env_, 0, cands), 1) << a << " " << b;
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(res[0].map_key, 0u);
    }
}

// A street of a place's list (section 20) asked for without the place: its street in the maps of
// the place whose list holds it.
TEST_F(ProductFind, AStreetOfAPlacesListWithoutThePlace) {
    Lbl scratch;
    const std::uint32_t main = scratch.labels.add("MAIN ST");
    const std::uint32_t second = scratch.labels.add("ELM ST"); // or OAK AVE in map 3
    Mdr m;
    m.maps({kKeys[0], kKeys[1], kKeys[2]});
    m.streets({{1, second},
               {2, second, false},
               {1, main},
               {2, main, false},
               {3, main, false},
               {3, second}});
    m.street_groups(
        20, {{1, second}, {2, second, false}, {1, main}, {2, main, false}, {3, main}, {3, second}});
    // ALDER (maps 1 and 2) lists records 1-4 of section 20, BIRCH (map 3) records 5 and 6.
    tessel::mapimg::MdrPlaceForm form;
    form.streets = true;
    m.places({{1, 1, 0, true, 0, 0, 1}, {2, 1, 0, false, 0, 0, 1}, {3, 2, 0, true, 0, 0, 5}}, 1,
             form);
    mdb_mdr_close(&x_);
    extra_ = {{"PRODUCT1.MDR", m.build()}};
    load(files_);
    ASSERT_EQ(mdb_mdr_open(&x_, "2:PRODUCT1", nullptr, MDB_NO_MAP), 0);
    x_.map_ctx = ctx_.get();
    const auto maps = [&](std::uint32_t rec) {
        mdb_find_res s;
        mdb_street_key_make(&s, kKeys[0], 0, 0, 1, rec);
        std::uint32_t count = 9;
        mdb_find_req02 req{"3", &s, nullptr, nullptr, 0, 1, 50, &count, nullptr};
        mdb_find_res res[50];
        mdb_idx_addr_cand cands[50];
        EXPECT_EQ(mdb_mdr_addr_find(&req, res, &env_, 0, cands), 0) << rec;
        std::set<std::uint32_t> out;
        for (std::uint32_t i = 0; i < count; ++i)
            out.insert(res[i].map_key);
        return out;
    };
    EXPECT_EQ(maps(3), (std::set<std::uint32_t>{0x100, 0x101})) << "ALDER's Main St";
    EXPECT_EQ(maps(5), (std::set<std::uint32_t>{0x102})) << "BIRCH's Main St";
}

TEST_F(ProductFind, PlaceOfAnotherStreetListDoesNotFit) {
    // With streets listed by city (section 20), a city place needs a street from that list.
    Mdr m;
    m.maps({kKeys[0], kKeys[1], kKeys[2]});
    m.streets({{1, 0}});
    m.street_groups(20, {{1, 0}});
    mdb_mdr_close(&x_);
    extra_ = {{"PRODUCT1.MDR", m.build()}};
    MapFiles f("00000100");
    load(f);
    ASSERT_EQ(mdb_mdr_open(&x_, "2:PRODUCT1", nullptr, MDB_NO_MAP), 0);
    mdb_find_res s = street(1), alder = record_key(4, 1);
    std::uint32_t count = 9;
    mdb_find_req02 req{"3", &s, &alder, nullptr, 0, 1, 50, &count, nullptr};
    mdb_find_res res[50];
    mdb_idx_addr_cand cands[50];
    EXPECT_EQ(mdb_mdr_addr_find(&req, res, &env_, 0, cands), 3);
    EXPECT_EQ(count, 0u);
}

} // namespace
} // namespace mdb_test
