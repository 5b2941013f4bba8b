// The finds by name in one drawn map through the dispatcher, with their list steps: highways and
// the exit nearest a position on one, an exit's facilities, postal codes, cities under a scope and
// points of a type.

#include "bld_fixture.h"

#include "MDB/mdb.h"
#include "MDB/mdb_find_name.h"
#include "MDB/mdb_find_req.h"
#include "MDB/mdb_lbl.h"
#include "MDB/mdb_obj.h"
#include "MDB/mdb_smbl.h"
#include "RTE/rte_net.h"
#include "TXT/txt.h"
#include "UTL/utl_le.h"
#include "support/scene/scene.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

namespace scene = tessel::scene;
using tessel::mapimg::PropRecord;

// Five points of type 0x2A at a, c, d, e and f (objects 1-5 of subdivision 2); the highway N7
// passes d, e and f, and A8 a and c; e is an exit with two facilities.
//
//   a-----b--c-----d
//         |
//         |
//         e---f
scene::AsciiMap drawn() {
    scene::AsciiMap m;
    m.drawing = {
        "a-----b--c-----d", //
        "      |         ", //
        "      |         ", //
        "      e---f     ",
    };
    m.roads = {{"abcd", "MAIN ST"}, {"be", "ELM ST"}, {"ef", "PINE RD"}};
    m.points = {{'a', "CAFE ALBA"},
                {'c', "CAFE CENTRAL", 0x2A, 1},
                {'d', "DINER"},
                {'e', "CAFE ELM"},
                {'f', "FUEL"}};
    return m;
}

class OneMapFinds : public bld_test::BldTest {
protected:
    void SetUp() override {
        BldTest::SetUp();
        map_ = drawn();
        built_ = map_.build();
        tessel::mapimg::Lbl &lbl = built_.lbl;
        auto add = [&](const std::string &t) { return lbl.labels.add(t); };
        // Highways: A8 with the run of a and c, N7 with d, a marker of country 2, e and f.
        lbl.exits = {{add("A8"), 1}, {add("N7"), 3}};
        auto exit = [](std::uint32_t i) { return 2u << 8 | i; };
        lbl.exit_list = {exit(1), exit(2), exit(3), tessel::mapimg::Lbl::kExitMarker | 0x4002,
                         exit(4), exit(5)};
        lbl.countries = {add("NORTHLAND"), add("SOUTHLAND")};
        lbl.regions = {{1, add("UPLAND")}, {2, add("DOWNS")}};
        const std::uint32_t alder = add("ALDER");
        lbl.cities = {
            {alder, 1}, {alder, 0x4000 | 1}, {add("BIRCH"), 2}, {add("CEDAR"), 0x4000 | 2}};
        const std::uint32_t zip = add("12345");
        lbl.index = {add("10000"), zip, zip, add("20000")};
        auto ref = [](std::uint32_t i) { return 2u << 8 | i; };
        lbl.pois = {{ref(1), 0}, {ref(2), 1}, {ref(4), 0}, {ref(3), 0}, {ref(5), 0}};
        lbl.poi_types = {{0x2A, 1}};
        lbl.facilities = {{add("FUEL"), false, 1, 2, 3},
                          {add("FOOD"), true, 2, 3, 4},
                          {add("LODGING"), true, 0, 1, 0}};
        // e is an exit of N7 whose facilities are the group of records 1 and 2; d has a property
        // record without facilities.
        lbl.prop_flags = 0x20;
        tessel::mapimg::Subdiv &sub = built_.rgn.top.at(0).children.at(0);
        auto props = [&](unsigned index, const PropRecord &rec) {
            tessel::mapimg::RgnPoint &p = sub.points.at(index);
            p.property = true;
            p.label = lbl.add_property(rec);
        };
        PropRecord e;
        e.label = sub.points.at(3).label;
        e.exit = PropRecord::Exit{add("EXIT 4"), true, 2, 1};
        props(3, e);
        PropRecord d;
        d.label = sub.points.at(2).label;
        d.exit = PropRecord::Exit{add("EXIT 3"), false, 2, std::nullopt};
        props(2, d);
        scene::load(device_, {}, {built_}, &loaded_);
        mdb_map_get_info(0x2000, &scope_);
        ASSERT_NE(scope_.map_key, 0u);
    }

    int find(std::uint32_t code, void *request, mdb_find_res *res) {
        mdb_find_blk blk{};
        blk.scope = scope_;
        blk.pos = pos_;
        mdb_obj_key_empty(res);
        return mdb_find_start(code, &blk, request, res);
    }
    std::int32_t step(mdb_find_list &list, std::int32_t s, mdb_find_res *res,
                      const std::uint16_t *types = nullptr, std::uint32_t count = 0) {
        std::uint32_t moved = 0xDEAD;
        mdb_find_step_pt_req req{&list.set.anchor, s, &moved, count, types, nullptr};
        mdb_find_blk blk{};
        EXPECT_EQ(mdb_find_start(0, &blk, &req, res), 0);
        return static_cast<std::int32_t>(moved);
    }
    mdb_obj_id point(unsigned index) const { return 2u << 16 | index; }

    scene::AsciiMap map_;
    scene::SceneMap built_;
    scene::Loaded loaded_;
    mdb_obj_key scope_{};
    utl_pos_sc pos_{};
};

// Highways by name, their steps, and the exit of a type nearest to a position on one: ties keep
// the exit met first, bit 30 of the search flags turns the steps round.
TEST_F(OneMapFinds, HighwaysAndTheirNearestExit) {
    mdb_find_list hw{};
    mdb_find_text_req req{&hw, 0, "n", 1};
    mdb_find_res res{};
    ASSERT_EQ(find(5, &req, &res), 0);
    EXPECT_EQ(res.type, 9);
    EXPECT_EQ(res.ref, 2u) << "N7, typed in small letters";
    EXPECT_EQ(step(hw, MDB_STEP_FIRST, &res), 1);
    EXPECT_EQ(res.ref, 1u);
    EXPECT_EQ(step(hw, 5, &res), 1) << "one name ahead";
    const mdb_find_res n7 = res;

    // Midway between e and f: both as near, e first in the run.
    const std::uint16_t types[] = {0x2A};
    const auto e = map_.node('e'), f = map_.node('f');
    pos_ = {e.lat, e.lon / 2 + f.lon / 2};
    mdb_find_list exits{};
    mdb_find_req08 near{&exits, 1, types, n7, nullptr};
    ASSERT_EQ(find(8, &near, &res), 0);
    EXPECT_EQ(res.type, 8);
    EXPECT_EQ(res.ref, point(4));
    pos_ = {f.lat, f.lon};
    ASSERT_EQ(find(8, &near, &res), 0);
    EXPECT_EQ(res.ref, point(5));
    struct Case {
        bool reverse;
        std::int32_t step, moved;
        unsigned at;
    } cases[] = {
        {false, 0, 0, 5},
        {false, 1, 0, 5},
        {false, -2, -2, 3},
        {false, MDB_STEP_LAST, -1, 5},
        {true, 2, -2, 3},
        {true, -1, 1, 4},
        {true, MDB_STEP_LAST, 1, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.reverse << " " << c.step);
        exits.win.w3 = c.reverse ? 1u << 30 : 0;
        EXPECT_EQ(step(exits, c.step, &res, types, 1), c.moved);
        EXPECT_EQ(res.ref, point(c.at));
    }
    // A key that is no highway.
    near.highway = res;
    EXPECT_EQ(find(8, &near, &res), 1);
}

// An exit's facilities, stepped within its group; an exit without facilities and a point without
// a property record.
TEST_F(OneMapFinds, FacilitiesOfAnExit) {
    mdb_find_list list{};
    mdb_find_req06 req{&list, {}};
    mdb_find_res res{};
    mdb_find_list pts{};
    const std::uint16_t type = 0x2A;
    mdb_find_type_req byname{&pts, 0, "CAFE E", 1, &type, nullptr, 6};
    ASSERT_EQ(find(0xD, &byname, &res), 0);
    ASSERT_EQ(res.ref, point(4));
    req.exit = res;
    req.exit.type = 8;
    ASSERT_EQ(find(6, &req, &res), 0);
    EXPECT_EQ(res.type, 0xA);
    EXPECT_EQ(res.ref, 1u);
    EXPECT_EQ(list.win.total, 2);
    EXPECT_EQ(step(list, 5, &res), 1);
    EXPECT_EQ(res.ref, 2u);
    EXPECT_EQ(step(list, MDB_STEP_FIRST, &res), 1);
    EXPECT_EQ(res.ref, 1u);
    EXPECT_EQ(step(list, -1, &res), 0);

    req.exit.ref = point(3);
    EXPECT_EQ(find(6, &req, &res), 0) << "an exit without facilities";
    EXPECT_EQ(res.map_key, 0u);
    req.exit.ref = point(1);
    EXPECT_EQ(find(6, &req, &res), 1) << "no property record";
    req.exit.type = 9;
    req.exit.ref = point(4);
    EXPECT_EQ(find(6, &req, &res), 1) << "not an exit";
}

// Postal codes, cities held to a region or country key of the map, and points of a type by name,
// each walked from its first entry.
TEST_F(OneMapFinds, NameListsWalkedByTheirSteps) {
    auto walk = [&](mdb_find_list &list, mdb_find_res res) {
        std::vector<std::uint32_t> refs{res.ref};
        while (step(list, 1, &res) == 1)
            refs.push_back(res.ref);
        return refs;
    };
    mdb_find_res res{};
    mdb_find_list zips{};
    mdb_find_text_req zip{&zips, 0, "12", 2};
    ASSERT_EQ(find(0xA, &zip, &res), 0);
    EXPECT_EQ(res.type, 0x11);
    EXPECT_EQ(walk(zips, res), (std::vector<std::uint32_t>{2, 3, 4}));

    mdb_find_list cities{};
    mdb_find_res region{}, country{};
    region.map_key = country.map_key = res.map_key;
    region.type = 0x16;
    region.ref = 2;
    country.type = 6;
    country.ref = 1;
    struct Case {
        const mdb_find_res *regions, *countries;
        std::vector<std::uint32_t> cities;
    } cases[] = {
        {nullptr, nullptr, {1, 2, 3, 4}}, {&region, nullptr, {3}}, {nullptr, &country, {1, 2}}};
    for (const Case &c : cases) {
        mdb_find_req03 req{&cities, 0, "", c.regions, c.countries, 0};
        ASSERT_EQ(find(3, &req, &res), 0);
        EXPECT_EQ(res.type, 4);
        EXPECT_EQ(walk(cities, res), c.cities);
    }
    mdb_find_req0b held{&cities, 0, "", 0, 0xFFFFFFFF, 0, 0, 0, 2, 0, 0, 0};
    EXPECT_EQ(find(0xB, &held, &res), 1) << "no city of the map is named by a point";

    mdb_find_list pts{};
    const std::uint16_t type = 0x2A;
    mdb_find_type_req byname{&pts, 0, "c", 1, &type, nullptr, 1};
    ASSERT_EQ(find(0xD, &byname, &res), 0);
    EXPECT_EQ(res.type, 0x14);
    std::vector<std::uint32_t> got{res.ref};
    for (std::int32_t moved = 1; moved == 1;) {
        std::uint32_t m = 0;
        mdb_find_step_pt_req req{&pts.set.anchor, 1, &m, 1, &type, nullptr};
        mdb_find_blk blk{};
        ASSERT_EQ(mdb_find_start(0, &blk, &req, &res), 0);
        moved = static_cast<std::int32_t>(m);
        if (moved == 1)
            got.push_back(res.ref);
    }
    EXPECT_EQ(got, (std::vector<std::uint32_t>{point(1), point(2), point(4), point(3), point(5)}));
}

// What the objects these finds return answer to the attribute query: exits with their highway,
// label and services, highway groups, facilities, postal codes and street name parts.
class OneMapAttrs : public OneMapFinds {
protected:
    void SetUp() override {
        OneMapFinds::SetUp();
        txt_init();
    }
    void TearDown() override {
        txt_reset();
        OneMapFinds::TearDown();
    }
    mdb_obj_key key(std::uint8_t type, std::uint32_t ref) const {
        mdb_obj_key k;
        mdb_obj_key_empty(&k);
        k.map_key = scope_.map_key;
        k.ref = ref;
        k.type = type;
        return k;
    }
    // Texts of the ids asked in one query (u8 and u16 values as their numbers), and its status.
    static int texts(const mdb_obj_key &k, std::initializer_list<std::uint32_t> ids,
                     std::vector<std::string> *out, std::uint32_t options = 0,
                     std::uint16_t size = 40) {
        std::vector<std::array<char, 64>> buf(ids.size());
        mdb_attr_size sz{size, 0, options, 0};
        std::vector<mdb_attr_req> q;
        unsigned i = 0;
        for (std::uint32_t id : ids)
            q.push_back({id, &sz, buf[i++].data()});
        const int rc = mdb_obj_attr_query(&k, static_cast<std::uint32_t>(q.size()), q.data());
        out->clear();
        for (auto &b : buf)
            out->push_back(b.data());
        return rc;
    }
};

TEST_F(OneMapAttrs, ExitsWithAndWithoutTheirPropertyRecords) {
    std::vector<std::string> t;
    // e: an exit of N7 whose record marks facilities.
    ASSERT_EQ(texts(key(8, point(4)), {23, 9, 89, 13, 13, 13}, &t), 0);
    EXPECT_EQ(t[0], "N7");
    EXPECT_EQ(t[1], "EXIT 4");
    EXPECT_EQ(t[2], "CAFE ELM");
    for (unsigned n = 0; n < 3; ++n)
        EXPECT_EQ(t[3 + n], mdb_exit_svc_text(n, 0x80)) << "service " << n;
    mdb_obj_key hw{};
    std::uint8_t sub = 0xEE;
    std::uint16_t type = 0;
    mdb_attr_size fixed{1, 0, 0, 0};
    for (unsigned index : {4u, 3u, 1u}) {
        SCOPED_TRACE(index);
        mdb_attr_req q[3] = {{15, &fixed, &hw}, {12, &fixed, &sub}, {92, &fixed, &type}};
        const mdb_obj_key k = key(8, point(index));
        ASSERT_EQ(mdb_obj_attr_query(&k, 3, q), 0);
        EXPECT_EQ(type, 0x2A);
        if (index == 1) {
            EXPECT_EQ(hw.map_key, 0u) << "no property record: no highway";
            EXPECT_EQ(sub, 0);
        } else {
            EXPECT_EQ(hw.type, 9);
            EXPECT_EQ(hw.ref, 2u);
            EXPECT_EQ(sub, index == 4 ? 0x80 : 0) << "bit 7: facilities";
        }
    }
    ASSERT_EQ(texts(key(8, point(1)), {23, 9, 89}, &t), 0);
    EXPECT_EQ(t, (std::vector<std::string>{"", "", "CAFE ALBA"}));
}

TEST_F(OneMapAttrs, HighwayGroupsFacilitiesPostalCodesAndStreets) {
    std::vector<std::string> t;
    mdb_obj_key hw = key(9, 2);
    utl_le_put32(hw.data + 3, 5);
    ASSERT_EQ(texts(hw, {23, 89, 14}, &t), 0);
    EXPECT_EQ(t, (std::vector<std::string>{"N7", "N7", ""})) << "no exit of the exit types";
    // The group from its fourth record on, into ten elements: two keys.
    mdb_obj_key group[10];
    std::uint32_t n = 0;
    mdb_attr_size from{10, 3, 0, 0}, fixed{4, 0, 0, 0};
    mdb_attr_req q[2] = {{16, &from, group}, {8, &fixed, &n}};
    ASSERT_EQ(mdb_obj_attr_query(&hw, 2, q), 0);
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(group[0].ref, 5u);
    EXPECT_EQ(group[1].ref, 6u);
    EXPECT_EQ(utl_le_u32(group[1].data + 3), 1u);
    EXPECT_EQ(group[2].map_key, 0u);

    ASSERT_EQ(texts(key(0xA, 1), {20, 89, 17, 18}, &t), 0);
    EXPECT_EQ(t[0], "FUEL");
    EXPECT_EQ(t[1], "FUEL");
    EXPECT_EQ(t[2], mdb_exit_fac_text(2));
    EXPECT_EQ(t[3], mdb_road_side_text(1));
    std::uint8_t kind = 0;
    std::uint16_t services = 0, symbol = 0;
    mdb_attr_size one{1, 0, 0, 0};
    mdb_attr_req f[3] = {{17, &one, &kind}, {19, &one, &services}, {25, &one, &symbol}};
    const mdb_obj_key fac = key(0xA, 2);
    ASSERT_EQ(mdb_obj_attr_query(&fac, 3, f), 0);
    EXPECT_EQ(kind, 3);
    EXPECT_EQ(services, 4);
    EXPECT_EQ(symbol, *mdb_exit_fac_symbol(3));
    const mdb_obj_key none = key(0xA, 99);
    ASSERT_EQ(mdb_obj_attr_query(&none, 3, f), 0);
    EXPECT_EQ(symbol, *mdb_exit_fac_symbol(14)) << "a record that cannot be read";

    ASSERT_EQ(texts(key(0x11, 2), {94}, &t), 0);
    EXPECT_EQ(t[0], "12345");
    EXPECT_EQ(texts(key(0x11, 2), {24}, &t), 1) << "nothing else of a postal code";

    // A street's name part: the first two characters dropped only with option 0x2.
    mdb_map_ctx ctx{};
    ASSERT_EQ(mdb_map_open(&ctx, 0x2000), 0);
    std::uint32_t label = 0xFFFFFFFF;
    mdb_net_road_lbls(&ctx, built_.road_refs.at(0), 0xFFFFFFFF, 0, &label, nullptr);
    mdb_map_close(&ctx);
    struct Case {
        std::uint8_t parts;
        std::uint32_t options;
        std::string want;
    } cases[] = {{2, 0x2, "IN ST"}, {0, 0x2, "MAIN ST"}, {2, 0, "MAIN ST"}, {9, 0x2, ""}};
    for (const Case &c : cases) {
        mdb_obj_key st = key(0x17, label);
        st.data[0] = c.parts;
        ASSERT_EQ(texts(st, {108}, &t, c.options), 0);
        EXPECT_EQ(t[0], c.want) << int{c.parts} << " " << c.options;
    }
    EXPECT_EQ(texts(key(0x17, label), {24}, &t), 1) << "a street has no position";
}

} // namespace
