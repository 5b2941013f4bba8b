// The finds by name in one drawn map through the dispatcher, with their list steps: highways and
// the exit nearest a position on one, an exit's facilities, postal codes, cities under a scope and
// points of a type.

#include "bld_fixture.h"

#include "MDB/mdb.h"
#include "MDB/mdb_find_name.h"
#include "MDB/mdb_find_req.h"
#include "MDB/mdb_lbl.h"
#include "support/scene/scene.h"

#include <gtest/gtest.h>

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

} // namespace
