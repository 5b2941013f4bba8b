// One isect_drawn map's name lists and searches: where streets of two names meet (shared vertices
// found once, crossings only when asked, road 1 always of the first name), the road and highway
// names each listed once, the exit-facility groups, and the nearest points under each filter.

#include "FIL/fil_test_util.h"
#include "MDB/mdb.h"
#include "MDB/mdb_find_near.h"
#include "MDB/mdb_isect.h"
#include "MDB/mdb_lbl.h"
#include "MDB/mdb_lfind.h"
#include "MDB/mdb_mdr_srch.h"
#include "RTE/rte_net.h"
#include "support/scene/scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

namespace scene = tessel::scene;

constexpr std::uint32_t kNone = 0xFFFFFFFF;

// Main St runs a-b-c as two road records, Elm St meets it at b and runs on to e, Oak Ave crosses
// Main St between c and d without a vertex of its own there, and Pine Rd leaves Elm St at e.
//
//               q
//   a-----b--c--+--d
//         |     |
//         |     p
//         e---f
scene::AsciiMap isect_drawn() {
    scene::AsciiMap m;
    m.drawing = {
        "            q   ", //
        "a-----b--c--+--d", //
        "      |     |   ", //
        "      |     p   ", //
        "      e---f     ",
    };
    m.roads = {{"ab", "MAIN ST"},
               {"bcd", "MAIN ST"},
               {"be", "ELM ST"},
               {"qp", "OAK AVE"},
               {"ef", "PINE RD"}};
    m.roads[2].oneway = true; // southward from b
    m.points = {{'a', "CAFE ALBA"}, {'c', "CAFE CENTRAL"}, {'d', "DINER"},
                {'e', "CAFE ELM"},  {'f', "FUEL"},         {'p', "PARK CAFE"}};
    return m;
}

class Isect : public fil_test::FilTest {
protected:
    void SetUp() override {
        FilTest::SetUp();
        map_ = isect_drawn();
        built_ = map_.build();
        // Highways and their exit facilities in the label subfile.
        const std::uint32_t a8 = add("A8");
        mapimg_lbl().exits = {{a8, 1}, {a8, 3}, {add("N7"), 4}};
        // The exit list: A8's exits a and c under a marker of region 1 (UPLAND), N7's d, e and f,
        // the last two under country 2 (SOUTHLAND).
        auto exit = [](std::uint32_t i) { return 2u << 8 | i; };
        mapimg_lbl().exit_list = {
            tessel::mapimg::Lbl::kExitMarker | 1,      exit(1), exit(2), exit(3),
            tessel::mapimg::Lbl::kExitMarker | 0x4002, exit(4), exit(5)};
        // Places: two countries, a region in each, and cities under regions and countries.
        mapimg_lbl().countries = {add("NORTHLAND"), add("SOUTHLAND")};
        mapimg_lbl().regions = {{1, add("UPLAND")}, {2, add("DOWNS")}};
        const std::uint32_t alder = add("ALDER");
        mapimg_lbl().cities = {
            {alder, 1}, {alder, 0x4000 | 1}, {add("BIRCH"), 2}, {add("CEDAR"), 0x4000 | 2}};
        // Postal codes, one text twice.
        const std::uint32_t zip = add("12345");
        mapimg_lbl().index = {add("10000"), zip, zip, add("20000")};
        // The isect_drawn points (indexes 1-6 of the detailed subdivision, number 2) by name, one
        // of subtype 1.
        auto ref = [](std::uint32_t i) { return 2u << 8 | i; };
        mapimg_lbl().pois = {{ref(1), 0}, {ref(2), 1}, {ref(4), 0},
                             {ref(3), 0}, {ref(5), 0}, {ref(6), 0}};
        mapimg_lbl().poi_types = {{0x2A, 1}};
        mapimg_lbl().facilities = {{add("FUEL"), false, 1, 2, 3},
                                   {add("FOOD"), true, 2, 3, 4},
                                   {add("LODGING"), true, 0, 1, 0},
                                   {add("REST"), false, 0, 0, 0}};
        scene::load(device_, {}, {built_}, &loaded_);
        ASSERT_EQ(mdb_map_open(ctx_.get(), 0x2000), 0);
    }
    void TearDown() override {
        mdb_map_close(ctx_.get());
        mdb_lst_clear();
        FilTest::TearDown();
    }
    // The label of isect_drawn road i.
    std::uint32_t label(std::size_t i) {
        mdb_net_road_rec rec{};
        rec.road = built_.road_refs.at(i);
        EXPECT_EQ(mdb_net_road_read(ctx_.get(), &rec, 0, nullptr, 0), 0);
        return rec.labels[0].lbl;
    }
    std::vector<mdb_isect_match> find(std::size_t r1, std::size_t r2, bool crossing = false,
                                      int *status = nullptr, std::uint8_t mode = 0) {
        mdb_isect_req q{label(r1), label(r2), kNone, 0, kNone, 3};
        mdb_isect_match res[25];
        const int rc =
            mdb_isect_roads(ctx_.get(), &q, res, 25 | (crossing ? MDB_ISECT_CROSSING : 0), mode);
        if (status)
            *status = rc;
        else
            EXPECT_EQ(rc, 0);
        std::vector<mdb_isect_match> out;
        for (const mdb_isect_match &m : res)
            if (m.rank != 0xFF)
                out.push_back(m);
        return out;
    }
    utl_pos_sc at(char c) const {
        const auto p = map_.node(c);
        return {p.lat, p.lon};
    }

    tessel::mapimg::Lbl &mapimg_lbl() { return built_.lbl; }
    std::uint32_t add(const std::string &text) { return built_.lbl.labels.add(text); }

    scene::AsciiMap map_;
    scene::SceneMap built_;
    scene::Loaded loaded_;
    std::unique_ptr<mdb_map_ctx> ctx_ = std::make_unique<mdb_map_ctx>();
};

TEST_F(Isect, SharedVertexOnceWithRoadOneOfTheFirstName) {
    // Both of Main St's records end or start at b: one result there, whichever pair found it.
    for (const bool crossing : {false, true}) {
        SCOPED_TRACE(crossing);
        const auto r = find(0, 2, crossing);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].lat, at('b').lat & ~0xFF);
        EXPECT_EQ(r[0].lon, at('b').lon);
        EXPECT_EQ(r[0].label1, label(0));
        EXPECT_EQ(r[0].label2, label(2));
        EXPECT_EQ(r[0].rank, 0);
        EXPECT_EQ(r[0].crossing, 0);
        // The other way round, Elm St (one road) is road 1 although Main St has more roads.
        const auto back = find(2, 0, crossing);
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(back[0].label1, label(2));
        EXPECT_EQ(back[0].label2, label(0));
        EXPECT_EQ(back[0].dir1, 6) << "one-way Elm St leaves b to the south";
        EXPECT_EQ(back[0].dir2, 10) << "two-way Main St has no direction";
    }
    const auto pine = find(2, 4);
    ASSERT_EQ(pine.size(), 1u);
    EXPECT_EQ(pine[0].lon, at('e').lon);
}

TEST_F(Isect, CrossingsOnlyInCrossingMode) {
    EXPECT_TRUE(find(0, 3).empty());
    const auto r = find(0, 3, true);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].crossing, 1);
    EXPECT_EQ(r[0].lon, at('q').lon);
    EXPECT_EQ(r[0].lat, at('c').lat & ~0xFF);
    EXPECT_EQ(r[0].label1, label(0));
}

TEST_F(Isect, NamesThatNeverMeetOrAreEqualGiveNothing) {
    EXPECT_TRUE(find(3, 4, true).empty());
    EXPECT_TRUE(find(0, 1, true).empty()) << "one name twice";
}

TEST(NameNorm, ShieldCodeBecomesItsLetterAndControlsBlanks) {
    const struct {
        const char *name, *text, *want;
    } cases[] = {
        {"interstate",
         "\x01"
         "95",
         "95I"},
        {"us route",
         "\x02"
         "81",
         "81U"},
        {"state",
         "\x03"
         "3",
         "3S"},
        {"code 4",
         "\x04"
         "12",
         "12M"},
        {"code 5",
         "\x05"
         "7",
         "7P"},
        {"code 6",
         "\x06"
         "22",
         "22O"},
        {"a code beyond the letters",
         "\x07"
         "9",
         "9 "},
        {"the highest code",
         "\x1F"
         "9",
         "9 "},
        {"controls inside",
         "US\x1E"
         "81\x1F"
         "BUS",
         "US 81 BUS"},
        {"code and controls",
         "\x02"
         "81\x1B"
         "A",
         "81 AU"},
        {"only a code", "\x02", "U"},
        {"plain", "MAIN ST", "MAIN ST"},
        {"empty", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        char text[32] = {};
        std::strcpy(text, c.text);
        mdb_name_norm(text);
        EXPECT_STREQ(text, c.want);
    }
}

// A road whose name carries a shield code (its search form the bare number) and one whose name
// ends in the shield's letter: whole names keep them apart; the two-step match compares full names
// with the code turned into its letter, so the shield-coded name finds both.
//
//   a---b---c
//       |   |
//       d   e
class IsectShield : public Isect {
protected:
    void SetUp() override {
        FilTest::SetUp();
        map_.drawing = {
            "a---b---c", //
            "    |   |", //
            "    d   e",
        };
        map_.roads = {{"abc", "WALNUT ST"},
                      {"bd", "\x02"
                             "81"},
                      {"ce", "81U"}};
        built_ = map_.build();
        scene::load(device_, {}, {built_}, &loaded_);
        ASSERT_EQ(mdb_map_open(ctx_.get(), 0x2000), 0);
    }
    // The isect_drawn letters where roads r1 and r2 meet, in alphabetical order.
    std::string meetings(std::size_t r1, std::size_t r2, std::uint8_t mode) {
        std::string out;
        for (const mdb_isect_match &m : find(r1, r2, false, nullptr, mode))
            for (const char c : std::string("abcde"))
                if (m.lon == at(c).lon && m.lat == (at(c).lat & ~0xFF))
                    out += c;
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(IsectShield, TwoStepMatchComparesTheShieldCodeAsItsLetter) {
    const struct {
        const char *name;
        std::size_t road;
        std::uint8_t mode;
        const char *want;
    } cases[] = {
        {"shield code, whole names", 1, 0, "b"},
        {"letter behind, whole names", 2, 0, "c"},
        {"shield code, two steps", 1, 1, "bc"},
        {"letter behind, two steps", 2, 1, "c"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(meetings(c.road, 0, c.mode), c.want);
    }
}

struct Listed {
    int status;
    std::string text;
    std::int32_t pos;
};

TEST_F(Isect, RoadNamesEachOnceInBothDirections) {
    char text[151] = {};
    mdb_lfind_road_win w{};
    w.head.text = text;
    w.head.len = 1;
    ASSERT_EQ(mdb_lfind_road_open(ctx_.get(), "M", &w), 0);
    EXPECT_EQ(std::string(text), "MAIN ST");
    EXPECT_EQ(w.head.pos, 1);
    EXPECT_EQ(w.head.total, 5);
    const auto step = [&](bool fwd) {
        const int rc =
            fwd ? mdb_lfind_road_next(ctx_.get(), &w) : mdb_lfind_road_prev(ctx_.get(), &w);
        return Listed{rc, text, w.head.pos};
    };
    // Main St's two roads count once either way.
    for (const auto &[fwd, want] : std::vector<std::pair<bool, Listed>>{
             {true, {0, "OAK AVE", 3}},
             {true, {0, "PINE RD", 4}},
             {true, {3, "PINE RD", 4}},
             {false, {0, "OAK AVE", 3}},
             {false, {0, "MAIN ST", 1}},
             {false, {0, "ELM ST", 0}},
             {false, {3, "ELM ST", 0}},
         }) {
        const Listed got = step(fwd);
        EXPECT_EQ(got.status, want.status) << want.text;
        EXPECT_EQ(got.text, want.text);
        EXPECT_EQ(got.pos, want.pos) << want.text;
    }
}

TEST_F(Isect, RoadNameOpeningByModeAndWrap) {
    struct Case {
        const char *typed;
        std::uint16_t len;
        std::uint32_t flags;
        int status;
        const char *name;
    } cases[] = {
        {"Q", 1, 0, 0, "PINE RD"},                   // after every name: the last
        {"Q", 1, MDB_SRCH_WRAP, 0, "ELM ST"},        // wrapped to the first
        {"M", 1, MDB_SRCH_NEXT, 0, "OAK AVE"},       // the name after the run
        {"M", 1, MDB_SRCH_PREV, 0, "ELM ST"},        // the name before it
        {"MAIN ST", 8, MDB_SRCH_NEXT, 0, "MAIN ST"}, // held within the names of "MAIN S"
        {"MX", 2, MDB_SRCH_NEXT, 0, "MAIN ST"},      // held within the names of "M"
        {"ZZ", 2, MDB_SRCH_NEXT, 3, ""},             // no name starts with "Z"
        {"OAK\x01", 3, MDB_SRCH_SAME, 0, "OAK AVE"}, // a final 0x01 is dropped
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        char text[151] = {};
        mdb_lfind_road_win w{};
        w.head.text = text;
        w.head.len = c.len;
        w.head.flags = c.flags;
        const int rc = mdb_lfind_road_open(ctx_.get(), c.typed, &w);
        EXPECT_EQ(rc, c.status);
        if (rc == 0) {
            EXPECT_EQ(std::string(text), c.name);
        }
    }
}

TEST_F(Isect, HighwayNamesWithTheirExitRuns) {
    char text[151] = {};
    mdb_lfind_city_win w{};
    w.head.text = text;
    w.head.len = 1;
    ASSERT_EQ(mdb_lfind_city_first(ctx_.get(), "A", &w), 0);
    EXPECT_EQ(std::string(text), "A8");
    EXPECT_EQ(w.first, 1u);
    EXPECT_EQ(w.same, 2u) << "two records of one name";
    ASSERT_EQ(mdb_lfind_city_next(ctx_.get(), &w), 0);
    EXPECT_EQ(std::string(text), "N7");
    EXPECT_EQ(w.first, 4u);
    EXPECT_EQ(w.count, 4) << "the last run reaches the list's end";
    EXPECT_EQ(mdb_lfind_city_next(ctx_.get(), &w), 3);
    ASSERT_EQ(mdb_lfind_city_prev(ctx_.get(), &w), 0);
    EXPECT_EQ(std::string(text), "A8");
    EXPECT_EQ(w.cursor, 1u) << "back on the first record of the name";
    EXPECT_EQ(mdb_lfind_city_prev(ctx_.get(), &w), 3);
}

TEST_F(Isect, ExitFacilityGroups) {
    mdb_lbl_rec10 r{};
    r.number = 2;
    ASSERT_EQ(mdb_lbl_s10_read(ctx_.get(), &r), 0);
    EXPECT_EQ(r.last, 1);
    EXPECT_EQ(r.v3, 2);
    EXPECT_EQ(r.v5, 3);
    EXPECT_EQ(r.v8, 4);
    struct Case {
        std::uint32_t number;
        int status;
        std::uint32_t count;
    } cases[] = {{1, 0, 2}, {2, 0, 1}, {3, 0, 1}, {4, 0, 1}, {0, 3, 0}, {5, 3, 0}};
    for (const Case &c : cases) {
        std::uint32_t n = 9;
        EXPECT_EQ(mdb_lbl_s10_group_len(ctx_.get(), c.number, &n), c.status) << c.number;
        EXPECT_EQ(n, c.count) << c.number;
    }
}

// The nearest points under each filter against a scan of the isect_drawn points.
// The roads meeting nearest to a point: at b Main St's two records and Elm St; near where Oak Ave
// crosses Main St without a vertex, a meeting only when crossings count (mode bit 2).
TEST_F(Isect, RoadsMeetingNearestAPoint) {
    ctx_->level = ctx_->tre.lo_level;
    const auto names = [&](const mdb_isect_node &node) {
        std::vector<std::string> out;
        std::vector<utl_pos_sc> pts(2);
        for (std::uint16_t i = 0; i < node.count; ++i) {
            mdb_rgn_ref_obj r{};
            r.obj.points = pts.data();
            r.obj.id = node.roads[i].line;
            char text[151] = {};
            EXPECT_EQ(mdb_rgn_obj_read(ctx_.get(), &r, 1, nullptr), 0);
            mdb_obj_lbl_get(ctx_.get(), &r, MDB_LBL_LINE, text, sizeof text, 0);
            out.emplace_back(text);
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    const utl_pos_sc b = at('b');
    const utl_pos_sc near_b{b.lat + 0x80, b.lon - 0x100};
    mdb_srch_rect_set(ctx_.get(), &near_b, 0x1000, 0);
    const mdb_rect before = ctx_->search;
    mdb_isect_node node{};
    ASSERT_EQ(mdb_isect_find(ctx_.get(), &near_b, 0x101, &node, 6, 0), 0);
    EXPECT_EQ(node.pos.lat, b.lat);
    EXPECT_EQ(node.pos.lon, b.lon);
    EXPECT_EQ(names(node), (std::vector<std::string>{"ELM ST", "MAIN ST", "MAIN ST"}));
    EXPECT_EQ(std::memcmp(&ctx_->search, &before, sizeof before), 0) << "the rectangle stays";
    // One-way Elm St leaves the point southward; the two-way lines of Main St have no direction
    // of their own.
    std::string dirs;
    for (std::uint16_t i = 0; i < node.count; ++i)
        dirs += std::to_string(node.roads[i].dir) + " ";
    EXPECT_TRUE(dirs == "6 10 10 " || dirs == "10 6 10 " || dirs == "10 10 6 ") << dirs;
    EXPECT_EQ(mdb_isect_find(ctx_.get(), &near_b, 0x101, &node, 1, 0), 3) << "room for one road";
    EXPECT_EQ(node.count, 0);
    // Oak Ave crosses Main St between c and d under q.
    const utl_pos_sc cross{at('c').lat, at('q').lon};
    mdb_srch_rect_set(ctx_.get(), &cross, 0x100, 0);
    EXPECT_EQ(mdb_isect_find(ctx_.get(), &cross, 0x101, &node, 6, 2), 3);
    ASSERT_EQ(mdb_isect_find(ctx_.get(), &cross, 0x101, &node, 6, 6), 0);
    EXPECT_NEAR(double(node.pos.lat), double(cross.lat), 0x100);
    EXPECT_NEAR(double(node.pos.lon), double(cross.lon), 0x100);
    EXPECT_EQ(names(node), (std::vector<std::string>{"MAIN ST", "OAK AVE"}));
}

// Code 7 in one map: the keys of the meetings, with the index of the second street's line among
// the lines meeting there; crossings typed 0x1E only when asked.
TEST_F(Isect, MeetingKeysOfTwoStreets) {
    mdb_find_env env{};
    env.ctx = ctx_.get();
    const auto street = [&](std::size_t road) {
        mdb_find_res k;
        mdb_obj_key_empty(&k);
        k.map_key = ctx_->key;
        k.type = 0x17;
        k.ref = label(road);
        return k;
    };
    const auto find = [&](std::size_t r1, std::size_t r2, std::uint32_t cap) {
        mdb_find_res a = street(r1), b = street(r2);
        std::uint32_t count = 99;
        mdb_find_req07 req{&a, &b, nullptr, nullptr, 0, 1, cap, &count, nullptr};
        std::vector<mdb_find_res> res(25);
        EXPECT_EQ(mdb_find_t07(&req, res.data(), &env), 0);
        res.resize(count);
        return res;
    };
    const auto pos = [](const mdb_find_res &r) {
        return utl_pos_sc{static_cast<std::int32_t>(std::uint32_t{r.data[0]} << 24 |
                                                    std::uint32_t{r.data[4]} << 16 |
                                                    std::uint32_t{r.data[3]} << 8),
                          static_cast<std::int32_t>(std::uint32_t{r.data[1]} << 24 |
                                                    std::uint32_t{r.data[6]} << 16 |
                                                    std::uint32_t{r.data[5]} << 8)};
    };
    // Main St and Elm St at b: the road index names Elm St's line there.
    std::vector<mdb_find_res> res = find(0, 2, 30);
    ASSERT_EQ(res.size(), 1u);
    EXPECT_EQ(res[0].type, 0x0F);
    EXPECT_EQ(pos(res[0]).lat, at('b').lat);
    EXPECT_EQ(pos(res[0]).lon, at('b').lon);
    const utl_pos_sc b = at('b');
    mdb_srch_rect_set(ctx_.get(), &b, 256, 0);
    mdb_isect_node node{};
    ASSERT_EQ(mdb_isect_find(ctx_.get(), &b, 0x101, &node, 6, 2), 0);
    const unsigned k = res[0].data[2] & 0x0F;
    ASSERT_LT(k, node.count);
    EXPECT_EQ(node.roads[k].road, built_.road_refs.at(2));
    // Main St and Oak Ave cross without a vertex: only in the second mode, typed 0x1E.
    EXPECT_TRUE(find(1, 3, 25).empty());
    res = find(1, 3, 0x80000004);
    ASSERT_EQ(res.size(), 1u);
    EXPECT_EQ(res[0].type, 0x1E);
    EXPECT_TRUE(find(2, 2, 25).empty()) << "one street twice";
}

TEST_F(Isect, NearestPointsInDistanceOrderUnderEachFilter) {
    ctx_->level = ctx_->tre.lo_level;
    const utl_pos_sc centre = at('c');
    mdb_srch_rect_set(ctx_.get(), &centre, 0x100000, 0);
    struct Pt {
        char node;
        std::string name;
    };
    const std::vector<Pt> pts = {{'a', "CAFE ALBA"}, {'c', "CAFE CENTRAL"}, {'d', "DINER"},
                                 {'e', "CAFE ELM"},  {'f', "FUEL"},         {'p', "PARK CAFE"}};
    const auto dist = [&](const utl_pos_sc &p) {
        std::int32_t c = mth_sc_cos((centre.lat >> 1) + (p.lat >> 1));
        return mth_q31_hypot(p.lon - centre.lon, p.lat - centre.lat, c == 0 ? 1 : c);
    };
    // The scan: the accepted points by distance (earlier isect_drawn first on ties).
    const auto scan = [&](auto &&accept, unsigned cap) {
        std::vector<std::pair<std::uint32_t, char>> v;
        for (std::size_t i = 0; i < pts.size(); ++i)
            if (accept(pts[i]))
                v.push_back({dist(at(pts[i].node)), pts[i].node});
        std::stable_sort(v.begin(), v.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        std::string out;
        for (std::size_t i = 0; i < v.size() && i < cap; ++i)
            out += v[i].second;
        return out;
    };
    std::vector<utl_pos_sc> buf(4);
    const auto nearest = [&](const mdb_near_filter *f, unsigned cap, int *status = nullptr) {
        mdb_rgn_obj obj{};
        obj.points = buf.data();
        std::vector<mdb_near_res> res(cap);
        const int rc = mdb_lfind_nearest(ctx_.get(), &centre, &obj, res.data(),
                                         static_cast<std::uint16_t>(cap), f);
        if (status)
            *status = rc;
        std::string out;
        for (const mdb_near_res &r : res)
            for (const Pt &p : pts)
                if (r.id != 0 && r.lat == at(p.node).lat && r.lon == at(p.node).lon)
                    out += p.node;
        return out;
    };
    const auto all = [](const Pt &) { return true; };
    EXPECT_EQ(nearest(nullptr, 6), scan(all, 6));
    EXPECT_EQ(nearest(nullptr, 3), scan(all, 3)) << "the rectangle shrinks once full";
    EXPECT_EQ(nearest(nullptr, 1), "c");
    // The half-plane east of c; the point at the centre passes.
    mdb_near_filter east{};
    east.kind = 0;
    east.bearing = 0x40000000;
    east.tolerance = 0x3FFFFFFF;
    EXPECT_EQ(nearest(&east, 6),
              scan([&](const Pt &p) { return at(p.node).lon >= centre.lon; }, 6));
    mdb_near_filter named{};
    named.kind = 2;
    named.name = "CAFE";
    EXPECT_EQ(nearest(&named, 6),
              scan([](const Pt &p) { return p.name.find("CAFE") != std::string::npos; }, 6));
    // Along Main St from a: a route orders by the distance along it, within the corridor.
    const utl_pos_sc a = at('a'), d = at('d');
    const mdb_near_route_pt route[] = {{a.lat, a.lon, 0}, {d.lat, d.lon, dist(d) + dist(a)}};
    mdb_near_filter along{};
    along.kind = 3;
    along.route = route;
    along.route_count = 2;
    along.corridor = 0x200;
    along.name = "";
    EXPECT_EQ(nearest(&along, 6), "acd");
    along.route_count = 1;
    int status = 0;
    EXPECT_EQ(nearest(&along, 6, &status), "");
    EXPECT_EQ(status, 3) << "a route of one point has no corridor";
    // A centre outside the search rectangle finds nothing.
    mdb_srch_rect_set(ctx_.get(), &a, 0x10, 0);
    EXPECT_EQ(nearest(nullptr, 6, &status), "");
    EXPECT_EQ(status, 3);
}

TEST_F(Isect, PostalCodesEachRecordOnce) {
    char text[151] = {};
    mdb_lfind_f_win w{};
    w.head.text = text;
    w.head.len = 2;
    ASSERT_EQ(mdb_lfind_f_first(ctx_.get(), "12", &w), 0);
    EXPECT_EQ(std::string(text), "12345");
    EXPECT_EQ(w.cursor, 2u);
    ASSERT_EQ(mdb_lfind_f_next(ctx_.get(), &w), 0);
    EXPECT_EQ(std::string(text), "12345") << "the same text, the next record";
    ASSERT_EQ(mdb_lfind_f_next(ctx_.get(), &w), 0);
    EXPECT_EQ(std::string(text), "20000");
    EXPECT_EQ(mdb_lfind_f_next(ctx_.get(), &w), 3);
    w.cursor = 1;
    EXPECT_EQ(mdb_lfind_f_prev(ctx_.get(), &w), 3);
}

TEST_F(Isect, CitiesUnderACountryOrARegion) {
    struct Case {
        std::uint32_t country, region;
        std::vector<std::uint32_t> cities;
    } cases[] = {
        {0xFFFFFFFF, 0xFFFFFFFF, {1, 2, 3, 4}}, // by name: ALDER twice, BIRCH, CEDAR
        {1, 0xFFFFFFFF, {1, 2}},                // under a region of the country, and directly
        {2, 0xFFFFFFFF, {3, 4}},
        {0xFFFFFFFF, 2, {3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.country << " " << c.region);
        char text[151] = {};
        mdb_lfind_g_win w{};
        w.head.text = text;
        w.head.len = 1;
        std::vector<std::uint32_t> got;
        if (mdb_lfind_g_first(ctx_.get(), "", 0, c.country, c.region, &w) == 0)
            do
                got.push_back(w.cursor);
            while (mdb_lfind_g_next(ctx_.get(), &w) == 0);
        EXPECT_EQ(got, c.cities);
    }
    char text[151] = {};
    mdb_lfind_g_win w{};
    w.head.text = text;
    w.head.len = 1;
    ASSERT_EQ(mdb_lfind_g_first(ctx_.get(), "B", 0, 0xFFFFFFFF, 0xFFFFFFFF, &w), 0);
    EXPECT_EQ(std::string(text), "BIRCH");
    EXPECT_EQ(mdb_lfind_g_item(ctx_.get(), &w, 2), 0);
    EXPECT_EQ(std::string(text), "ALDER");
    w.region = 1;
    EXPECT_EQ(mdb_lfind_g_item(ctx_.get(), &w, 2), 3) << "a city directly under its country";
    EXPECT_EQ(mdb_lfind_g_first(ctx_.get(), "", 1, 0xFFFFFFFF, 0xFFFFFFFF, &w), 3)
        << "no city of this map is named by a point";
}

TEST_F(Isect, PointsOfATypeBySubtype) {
    struct Case {
        const char *typed;
        std::uint32_t mask;
        int status;
        std::vector<std::string> names;
    } cases[] = {
        {"C",
         0xFFFFFFFF,
         0,
         {"CAFE ALBA", "CAFE CENTRAL", "CAFE ELM", "DINER", "FUEL", "PARK CAFE"}},
        {"C", 0x1, 0, {"CAFE ALBA", "CAFE ELM", "DINER", "FUEL", "PARK CAFE"}},
        {"CAFE C", 0x2, 0, {"CAFE CENTRAL"}},
        {"P", 0x2, 0, {}}, // after PARK CAFE nothing passes: back to CAFE CENTRAL
        {"C", 0x4, 3, {}}, // no point of subtype 2, in either direction
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        char text[151] = {};
        mdb_lfind_e_win w{};
        w.head.text = text;
        w.head.len = static_cast<std::uint16_t>(std::strlen(c.typed));
        const int rc = mdb_lfind_e_first(ctx_.get(), c.typed, 0x2A, c.mask, &w);
        EXPECT_EQ(rc, c.status);
        if (rc != 0)
            continue;
        if (c.names.empty()) {
            EXPECT_EQ(std::string(text), "CAFE CENTRAL");
            continue;
        }
        std::vector<std::string> got;
        do
            got.push_back(text);
        while (mdb_lfind_e_next(ctx_.get(), &w) == 0);
        EXPECT_EQ(got, c.names);
    }
}

TEST_F(Isect, ExitsOfAHighwayWithTheirPlaces) {
    // N7's run: entries 4-7 (d, the marker, e, f).
    mdb_lfind_run run{4, 4, 0, 0, 0, 0};
    ASSERT_EQ(mdb_lfind_pnt_first(ctx_.get(), 0xFFFFFFFF, &run), 0);
    EXPECT_EQ(run.at, 4u);
    EXPECT_EQ(run.region, 0xFFFFFFFFu) << "no marker before d within the run";
    ASSERT_EQ(mdb_lfind_pnt_next(ctx_.get(), &run), 0);
    EXPECT_EQ(run.at, 6u);
    EXPECT_EQ(run.region, 0u) << "directly under a country";
    EXPECT_EQ(run.country, built_.lbl.countries.at(1));
    ASSERT_EQ(mdb_lfind_pnt_next(ctx_.get(), &run), 0);
    EXPECT_EQ(run.at, 7u);
    EXPECT_EQ(mdb_lfind_pnt_next(ctx_.get(), &run), 3);
    ASSERT_EQ(mdb_lfind_pnt_prev(ctx_.get(), &run), 0);
    EXPECT_EQ(run.at, 6u);
    ASSERT_EQ(mdb_lfind_pnt_prev(ctx_.get(), &run), 0);
    EXPECT_EQ(run.at, 4u);
    EXPECT_EQ(mdb_lfind_pnt_prev(ctx_.get(), &run), 3);
    // A8's run with its region; one object asked for by id.
    mdb_lfind_run a8{1, 3, 0, 0, 0, 0};
    ASSERT_EQ(mdb_lfind_pnt_first(ctx_.get(), 2u << 16 | 2, &a8), 0);
    EXPECT_EQ(a8.at, 3u);
    EXPECT_EQ(a8.region, built_.lbl.regions.at(0).label);
    EXPECT_EQ(a8.country, built_.lbl.countries.at(0));
    // The context's point filter leaves out what it refuses: the isect_drawn points are all 0x2A.
    const std::uint16_t types[] = {0x2B};
    mdb_type_filt only{types, 1, 1, nullptr};
    ctx_->iter[MDB_POINTS].type_filter = &only;
    EXPECT_EQ(mdb_lfind_pnt_first(ctx_.get(), 0xFFFFFFFF, &a8), 3);
    ctx_->iter[MDB_POINTS].type_filter = nullptr;
}

// Grouping equal names counts a run of more than 16 records and steps run by run.
TEST_F(Isect, PointsGroupedByNameOverALongRun) {
    mdb_map_close(ctx_.get());
    auto ref = [](std::uint32_t i) { return 2u << 8 | i; };
    auto &pois = built_.lbl.pois;
    pois = {{ref(1), 0}, {ref(2), 1}};
    for (int k = 0; k < 20; ++k)
        pois.push_back({ref(4), static_cast<std::uint8_t>(k < 18 ? 1 : 0)}); // CAFE ELM
    pois.insert(pois.end(), {{ref(3), 0}, {ref(5), 0}, {ref(6), 0}});
    scene::load(device_, {}, {built_}, &loaded_);
    ASSERT_EQ(mdb_map_open(ctx_.get(), 0x2000), 0);
    char text[151] = {};
    mdb_lfind_e_win w{};
    w.head.text = text;
    w.head.len = 6;
    w.head.flags = MDB_LFIND_GROUP;
    ASSERT_EQ(mdb_lfind_e_first(ctx_.get(), "CAFE E", 0x2A, 0x1, &w), 0);
    EXPECT_EQ(std::string(text), "CAFE ELM");
    EXPECT_EQ(w.run_first, 3u);
    EXPECT_EQ(w.run_len, 20u);
    EXPECT_EQ(w.run_pass, 2u);
    EXPECT_EQ(w.cursor, 21u) << "the run's first record of subtype 0";
    ASSERT_EQ(mdb_lfind_e_next(ctx_.get(), &w), 0);
    EXPECT_EQ(std::string(text), "DINER");
    EXPECT_EQ(w.run_len, 1u);
    ASSERT_EQ(mdb_lfind_e_prev(ctx_.get(), &w), 0);
    EXPECT_EQ(std::string(text), "CAFE ELM");
    EXPECT_EQ(w.cursor, 21u);
    ASSERT_EQ(mdb_lfind_e_prev(ctx_.get(), &w), 0);
    EXPECT_EQ(std::string(text), "CAFE ALBA") << "CAFE CENTRAL is of subtype 1";
    EXPECT_EQ(mdb_lfind_e_prev(ctx_.get(), &w), 3);
    // Without grouping the run's records come one by one.
    w.head.flags = 0;
    ASSERT_EQ(mdb_lfind_e_first(ctx_.get(), "CAFE E", 0x2A, 0x1, &w), 0);
    EXPECT_EQ(w.cursor, 21u);
    ASSERT_EQ(mdb_lfind_e_next(ctx_.get(), &w), 0);
    EXPECT_EQ(w.cursor, 22u);
    EXPECT_EQ(std::string(text), "CAFE ELM");
}

} // namespace
