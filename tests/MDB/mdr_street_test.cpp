// The street search of a product index on drawn indexes: the first window in each mode over all
// streets, narrowed by name buckets or a prefix table; the streets of a place, region or country;
// browsing by name and by street; the runs of the same street with and without their marks.

#include "MDB/lbl_fixture.h"
#include "MDB/mdb_find_name.h"
#include "MDB/mdb_find_req.h"
#include "MDB/mdb_mdr.h"
#include "MDB/mdb_mdr_srch.h"
#include "UTL/utl_le.h"
#include "mapimg/product.h"

#include <string>
#include <vector>

namespace mdb_test {
namespace {

using tessel::mapimg::MdrListEntry;
using tessel::mapimg::MdrListForm;
using tessel::mapimg::MdrPlace;
using tessel::mapimg::MdrPlaceForm;
using tessel::mapimg::MdrStreet;
using tessel::mapimg::MdrStreetForm;

// Two maps' streets, sorted by their names without the prefix part (no sort table: bytes):
//   1 ALPHA (map 1)  2 ALPHA (map 2)  3 RUE ALPHA (map 1, prefix "RUE ")  4 BETA (map 1)
//   5 BETA (map 2)  6 DELTA (map 2)  7 GAMMA (map 1)
// Records 1-2 are one street in two maps, 1-3 one variant group; every other record starts a
// street and a group of its own.
class MdrStreets : public LblTest {
protected:
    void SetUp() override {
        LblTest::SetUp();
        Lbl a, b;
        const std::uint32_t alpha1 = a.labels.add("ALPHA"), rue = a.labels.add("RUE ALPHA"),
                            beta1 = a.labels.add("BETA"), gamma = a.labels.add("GAMMA"),
                            town = a.labels.add("TOWN"), village = a.labels.add("VILLAGE");
        const std::uint32_t alpha2 = b.labels.add("ALPHA"), beta2 = b.labels.add("BETA"),
                            delta = b.labels.add("DELTA");
        MapFiles one("11111111"), two("22222222");
        one.key = 0x111;
        one.lbl = a.build();
        two.key = 0x222;
        two.lbl = b.build();
        auto street = [](std::uint32_t map, std::uint32_t label, bool run, bool group,
                         std::uint8_t parts = 0, std::uint32_t p = 0, std::uint32_t q = 0) {
            MdrStreet s;
            s.map = map;
            s.label = label;
            s.run_start = run;
            s.group_start = group;
            s.parts = parts;
            s.p = p;
            s.q = q;
            return s;
        };
        const std::vector<MdrStreet> all = {street(1, alpha1, true, true, 0, 0, 1),
                                            street(2, alpha2, false, false, 0, 0, 1),
                                            street(1, rue, true, false, 4, 1, 2),
                                            street(1, beta1, true, true),
                                            street(2, beta2, false, true),
                                            street(2, delta, true, true),
                                            street(1, gamma, true, true)};
        MdrStreetForm form;
        form.parts = true;
        form.packed = 1;
        form.p_bits = 3;

        // Whole product: name buckets of one byte over section 7; two places with their streets
        // in section 20 (which also has a prefix table, not used for a place); two regions with
        // theirs in section 21 and their spans in a table over it.
        Mdr index;
        index.maps({0x111, 0x222});
        index.streets(all, form);
        index.buckets(8, {{"A", 1}, {"B", 4}, {"D", 6}, {"G", 7}}, 1);
        index.prefix_tables({{2, 3, {{"AL", 1}, {"BE", 2}, {"GA", 3}}},
                             {2, 6, {{"AL", 1}, {"BE", 3}, {"DE", 5}, {"GA", 6}}}});
        MdrStreetForm in_place = form;
        in_place.table = 1;
        index.street_groups(20, {all[0], all[3], all[6]}, in_place);
        MdrPlaceForm places;
        places.streets = true;
        MdrPlace p1, p2;
        p1.label = town;
        p1.streets = 1;
        p2.label = village;
        p2.streets = 3;
        index.places({p1, p2}, 1, places);
        MdrStreetForm in_region = form;
        in_region.table = 2;
        index.street_groups(21, {all[0], all[1], all[3], all[4], all[5], all[6]}, in_region);
        index.regions({{1, 1, 0, town}, {1, 2, 0, village}});
        MdrListForm regions;
        regions.streets = true;
        regions.span_bytes = 1;
        MdrListEntry r1, r2;
        r1.record = 1;
        r1.streets = 1;
        r1.span = 1;
        r2.record = 2;
        r2.streets = 6;
        r2.span = 4;
        index.region_list({r1, r2}, regions);

        // The same streets with a prefix table over section 7 and without run marks; no
        // section 20.
        Mdr plain;
        plain.maps({0x111, 0x222});
        MdrStreetForm unmarked = form;
        unmarked.runs = false;
        unmarked.table = 1;
        plain.streets(all, unmarked);
        plain.prefix_tables({{2, 7, {{"AL", 1}, {"BE", 4}, {"DE", 6}, {"GA", 7}}}});
        plain.places({p1, p2}, 1);
        extra_ = {{"STREETS.MDR", index.build()}, {"PLAIN.MDR", plain.build()}};
        load({one, two});
        for (auto [x, name] : {std::pair{&x_, "2:STREETS"}, std::pair{&plain_, "2:PLAIN"}}) {
            ASSERT_EQ(mdb_mdr_open(x, name, nullptr, MDB_NO_MAP), 0) << name;
            x->map_ctx = ctx_.get();
        }
    }
    void TearDown() override {
        mdb_mdr_close(&x_);
        mdb_mdr_close(&plain_);
        LblTest::TearDown();
    }

    mdb_find_c_win window(const std::string &typed, std::uint32_t flags,
                          std::uint32_t restriction = 0xFFFFFFFF, std::uint32_t kind = 0) {
        mdb_find_c_win w{};
        w.head.prefix = static_cast<std::uint8_t>(typed.size() + 1);
        w.head.name_size = MDB_SRCH_KEY;
        w.head.flags = flags;
        w.buf = buf_;
        w.restriction = restriction;
        w.kind = kind;
        return w;
    }
    // What a window shows: "record name map/run", or the status.
    std::string shown(int rc, const mdb_find_c_win &w) const {
        if (rc != 0)
            return std::string("<").append(std::to_string(rc)).append(">");
        return std::to_string(w.rec) + " " + buf_ + " " + std::to_string(w.map) + "/" +
               std::to_string(w.run);
    }

    mdb_mdr_ctx x_{}, plain_{};
    char buf_[MDB_SRCH_KEY] = {};
};

TEST_F(MdrStreets, FirstWindow) {
    constexpr std::uint32_t kNext = MDB_SRCH_NEXT, kPrev = MDB_SRCH_PREV, kSame = MDB_SRCH_SAME,
                            kWrap = MDB_SRCH_WRAP;
    struct Case {
        mdb_mdr_ctx *x;
        const char *typed;
        std::uint32_t flags;
        unsigned options;
        const char *shown;
    };
    for (const Case &c : {
             Case{&x_, "AL", 0, 0, "1 ALPHA 1/2"}, // the run of one street in both maps
             Case{&x_, "ALPHA", kNext, 0, "3 RUE ALPHA 1/1"},
             Case{&x_, "ALPHA", kNext, 2, "3 ALPHA 1/1"}, // shown without its prefix part
             Case{&x_, "BETA", kNext, 0, "4 BETA 1/2"},   // nothing after it within the prefix
             Case{&x_, "BETA", kPrev, 0, "4 BETA 1/2"},
             Case{&x_, "C", 0, 0, "6 DELTA 2/1"}, // no bucket "C": found in the bucket before
             Case{&x_, "CX", kSame, 0, "<3>"}, Case{&x_, "DELTA", kSame, 0, "6 DELTA 2/1"},
             Case{&x_, "Z", 0, 0, "7 GAMMA 1/1"}, Case{&x_, "Z", kWrap, 0, "1 ALPHA 1/2"},
             Case{&plain_, "B", kNext, 0, "<3>"}, // next needs the typed text itself
             Case{&plain_, "BE", kSame, 0, "<3>"},
             Case{&plain_, "BETA", kSame, 0, "4 BETA 1/2"}, // the run found without marks
             Case{&plain_, "ALPHA", kSame, 0, "1 ALPHA 1/2"},
             Case{&plain_, "ALPHA", kNext, 0, "3 RUE ALPHA 1/1"},
             Case{&plain_, "G", 0, 1, "7 GAMMA 1/1"}, // the first name from the text on
             Case{&plain_, "G", kPrev, 1, "<3>"},     // no name is the text itself
         }) {
        mdb_find_c_win w = window(c.typed, c.flags);
        const int rc = mdb_find_c_first(c.x, c.typed, &w, c.options);
        EXPECT_EQ(shown(rc, w), c.shown) << c.typed << " flags " << c.flags;
    }
}

// A restriction to a place browses its group of section 20 (its table has no span for a place),
// to a region its group of section 21 located through the region's span of the table; a place of
// an index without section 20 searches every street.
TEST_F(MdrStreets, RestrictedToAPlaceOrRegion) {
    struct Case {
        mdb_mdr_ctx *x;
        std::uint32_t restriction, kind;
        const char *typed;
        std::vector<std::string> walk;
    };
    const Case cases[] = {
        {&x_, 1, MDB_SRCH_PLACE, "", {"1 ALPHA 1/1", "2 BETA 1/1"}},
        {&x_, 2, MDB_SRCH_PLACE, "", {"3 GAMMA 1/1"}},
        {&x_, 1, MDB_SRCH_REGION, "BE", {"3 BETA 1/2", "5 DELTA 2/1"}},
        {&x_, 2, MDB_SRCH_REGION, "G", {"6 GAMMA 1/1"}},
        {&plain_, 2, MDB_SRCH_PLACE, "G", {"7 GAMMA 1/1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.restriction << "/" << c.kind << " " << c.typed);
        mdb_find_c_win w = window(c.typed, MDB_SRCH_FIRST, c.restriction, c.kind);
        int rc = mdb_find_c_first(c.x, c.typed, &w, 1);
        std::vector<std::string> walked{shown(rc, w)};
        while (rc == 0 && (rc = mdb_find_c_next(c.x, &w)) == 0)
            walked.push_back(shown(rc, w));
        EXPECT_EQ(walked, c.walk);
        EXPECT_EQ(rc, 3);
    }
    // Mode same-name within a region: only its own streets.
    mdb_find_c_win w = window("ALPHA", MDB_SRCH_SAME, 2, MDB_SRCH_REGION);
    EXPECT_EQ(mdb_find_c_first(&x_, "ALPHA", &w, 1), 3);
    w = window("GAMMA", MDB_SRCH_SAME, 2, MDB_SRCH_REGION);
    EXPECT_EQ(shown(mdb_find_c_first(&x_, "GAMMA", &w, 1), w), "6 GAMMA 1/1");
    // An unknown kind fails; a country the index does not list streets for falls back to all.
    w = window("A", 0, 1, 4);
    EXPECT_EQ(mdb_find_c_first(&x_, "A", &w, 1), 1);
    w = window("A", 0, 1, MDB_SRCH_COUNTRY);
    EXPECT_EQ(shown(mdb_find_c_first(&x_, "A", &w, 1), w), "1 ALPHA 1/2");
    EXPECT_EQ(w.restriction, 0xFFFFFFFF);
    // Browsing by street refuses it instead.
    w.restriction = 1;
    EXPECT_EQ(mdb_find_c_next_street(&x_, &w), 1);
}

// Browsing by name shows every run of the same street once; by street only the first record of
// each variant group; both end with 3 and leave the window on the last record shown.
TEST_F(MdrStreets, BrowseByNameAndByStreet) {
    for (mdb_mdr_ctx *x : {&x_, &plain_}) {
        mdb_find_c_win w = window("", 0);
        ASSERT_EQ(mdb_find_c_first(x, "", &w, 0), 0);
        std::vector<std::string> walked{shown(0, w)};
        while (mdb_find_c_next(x, &w) == 0)
            walked.push_back(shown(0, w));
        EXPECT_EQ(walked, (std::vector<std::string>{"1 ALPHA 1/2", "3 RUE ALPHA 1/1", "4 BETA 1/2",
                                                    "6 DELTA 2/1", "7 GAMMA 1/1"}));
        EXPECT_EQ(shown(0, w), "7 GAMMA 1/1");
        std::vector<std::string> back;
        while (mdb_find_c_prev(x, &w) == 0)
            back.push_back(shown(0, w));
        EXPECT_EQ(back, (std::vector<std::string>{"6 DELTA 2/1", "4 BETA 1/2", "3 RUE ALPHA 1/1",
                                                  "1 ALPHA 1/2"}));
    }
    mdb_find_c_win w = window("", 0);
    ASSERT_EQ(mdb_find_c_first(&x_, "", &w, 0), 0);
    std::vector<std::string> streets{buf_};
    while (mdb_find_c_next_street(&x_, &w) == 0)
        streets.push_back(buf_);
    EXPECT_EQ(streets, (std::vector<std::string>{"ALPHA", "BETA", "BETA", "DELTA", "GAMMA"}));
    std::vector<std::string> back;
    while (mdb_find_c_prev_street(&x_, &w) == 0)
        back.push_back(buf_);
    EXPECT_EQ(back, (std::vector<std::string>{"DELTA", "BETA", "BETA", "ALPHA"}));
    // Wrapping comes round to the other end.
    EXPECT_EQ(mdb_find_c_street_step(&x_, &w, false, true), 0);
    EXPECT_EQ(w.rec, 7u);
    // Only map 2's streets.
    const std::uint32_t two = 2;
    w.maps = &two;
    w.map_count = 1;
    EXPECT_EQ(mdb_find_c_street_step(&x_, &w, true, true), 0);
    EXPECT_EQ(w.rec, 5u);
}

// The lookups behind the search: the runs of the same street by their marks, a restriction's
// group, the records of name buckets, the prefix-table numbers.
TEST_F(MdrStreets, RunsGroupsAndBuckets) {
    struct Run {
        mdb_mdr_ctx *x;
        std::uint32_t n;
        unsigned list;
        int status;
        std::uint32_t first, count;
    };
    for (const Run &c : {Run{&x_, 2, 0, 0, 1, 2}, Run{&x_, 3, 0, 0, 3, 1}, Run{&x_, 7, 0, 0, 7, 1},
                         Run{&x_, 4, 2, 0, 3, 2}, Run{&x_, 8, 0, 1, 0, 0}, Run{&x_, 1, 4, 1, 0, 0},
                         Run{&plain_, 1, 0, 1, 0, 0}}) {
        std::uint32_t first = 9, count = 9;
        EXPECT_EQ(mdb_find_c_run(c.x, c.n, c.list, &first, &count), c.status) << c.n;
        EXPECT_EQ(first, c.first) << c.n;
        EXPECT_EQ(count, c.count) << c.n;
    }
    struct Group {
        mdb_mdr_ctx *x;
        unsigned list;
        std::uint32_t record;
        int status;
        std::int32_t first, last;
    };
    for (const Group &c :
         {Group{&x_, 1, 1, 0, 0, 1}, Group{&x_, 1, 2, 0, 2, 2}, Group{&x_, 2, 1, 0, 0, 4},
          Group{&x_, 2, 2, 0, 5, 5}, Group{&x_, 1, 3, 1, 0, -1}, Group{&plain_, 1, 1, 3, 0, -1},
          Group{&x_, 3, 1, 1, 0, -1}}) {
        std::int32_t first = 9, last = 9;
        EXPECT_EQ(mdb_find_c_range(c.x, c.list, c.record, &first, &last), c.status)
            << c.list << "/" << c.record;
        EXPECT_EQ(first, c.first) << c.list << "/" << c.record;
        EXPECT_EQ(last, c.last) << c.list << "/" << c.record;
    }
    std::int32_t first = 0, last = 0;
    ASSERT_EQ(mdb_mdr_s8_bounds(&x_, 1, 1, &first, &last), 0);
    EXPECT_EQ(first, 3);
    EXPECT_EQ(last, 5) << "to the first record of the next bucket";
    ASSERT_EQ(mdb_mdr_s8_bounds(&x_, 3, 3, &first, &last), 0);
    EXPECT_EQ(last, 6) << "the last bucket ends with the section";
    EXPECT_EQ(mdb_mdr_s8_bounds(&x_, 4, 4, &first, &last), 1);
    EXPECT_EQ(mdb_find_c_ptab(&x_, 0), 0u);
    EXPECT_EQ(mdb_find_c_ptab(&x_, 1), 1u);
    EXPECT_EQ(mdb_find_c_ptab(&x_, 2), 2u);
    EXPECT_EQ(mdb_find_c_ptab(&plain_, 0), 1u);
    mdb_mdr_street s{};
    EXPECT_EQ(mdb_mdr_rd_str_rec(&x_, &s, 1, 4), 1);
    ASSERT_EQ(mdb_mdr_rd_str_rec(&x_, &s, 3, 0), 0);
    EXPECT_EQ(s.parts, 4);
    EXPECT_EQ(s.group_value, 1u);
    EXPECT_EQ(s.further, 2u);
}

// The road candidates of a street record: the run of the same street first, then the rest of
// its name run; one record without prefix part per map; prefixed forms taken whatever the map list
// says unless the whole name is asked for.
TEST_F(MdrStreets, RoadCandidates) {
    struct Case {
        std::uint32_t r;
        bool full;
        std::vector<std::uint32_t> maps;
        std::uint32_t room;
        int status;
        const char *cands; // map:label-name:run:prefix ...
    };
    const Case cases[] = {
        {1, false, {}, 9, 0, "1:ALPHA:0:0 2:ALPHA:0:0 1:RUE ALPHA:0:1"},
        {1, false, {2}, 9, 0, "2:ALPHA:0:0 1:RUE ALPHA:0:1"},
        {1, true, {}, 9, 0, "1:ALPHA:1:0 2:ALPHA:1:0"},
        {3, false, {}, 9, 0, "1:RUE ALPHA:0:1 1:ALPHA:0:0 2:ALPHA:0:0"},
        {1, false, {}, 2, 2, "1:ALPHA:0:0 2:ALPHA:0:0"},
        {4, false, {}, 9, 0, "1:BETA:0:0 2:BETA:0:0"},
        {9, false, {}, 9, 1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.r << (c.full ? " full" : "") << " room " << c.room);
        mdb_mdr_road_cand cands[9] = {};
        std::uint32_t count = 99;
        const mdb_mdr_place_sel none{-1, 1};
        EXPECT_EQ(mdb_mdr_road_cands(&x_, c.r, cands, &count, c.room, c.maps.data(),
                                     static_cast<std::uint32_t>(c.maps.size()), &none, c.full),
                  c.status);
        std::string got;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t rec[2] = {cands[i].map, cands[i].label};
            char name[MDB_SRCH_KEY];
            ASSERT_EQ(mdb_mdr_rec_name(&x_, rec, MDB_MDR_K_LABEL, name, sizeof name, 0), 0);
            if (!got.empty())
                got += ' ';
            got.append(std::to_string(cands[i].map)).append(":").append(name).append(":");
            got.append(std::to_string(cands[i].street_run)).append(":");
            got.append(std::to_string(cands[i].prefix));
            EXPECT_EQ(cands[i].prefix, cands[i].prefix_copy);
        }
        EXPECT_EQ(got, c.cands);
    }
    // Within a place's streets: its group of section 20 alone.
    const mdb_mdr_place_sel place{1, 1};
    mdb_mdr_road_cand cands[4] = {};
    std::uint32_t count = 0;
    ASSERT_EQ(mdb_mdr_road_cands(&x_, 1, cands, &count, 4, nullptr, 0, &place, false), 0);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(cands[0].map, 1u);
    EXPECT_TRUE(mdb_mdr_cand_has_map(cands, count, 1));
    EXPECT_FALSE(mdb_mdr_cand_has_map(cands, count, 2));
    std::uint32_t room = 0;
    EXPECT_EQ(mdb_mdr_road_cand_cnt(&x_, 1, &place, false, &room), 0);
    EXPECT_EQ(room, 2u) << "one per map: the index has no sort table counting characters";

    // The runs themselves: the name run of the prefixed form holds all three records.
    std::uint32_t nf = 0, nc = 0, sf = 0, sc = 0;
    ASSERT_EQ(mdb_mdr_street_runs(&x_, 3, 0, MDB_MDR_NONE, &nf, &nc, &sf, &sc, true), 0);
    EXPECT_EQ(std::vector<std::uint32_t>({nf, nc, sf, sc}),
              std::vector<std::uint32_t>({1, 3, 3, 1}));
    ASSERT_EQ(mdb_mdr_street_runs(&plain_, 2, 0, MDB_MDR_NONE, &nf, &nc, &sf, &sc, true), 0);
    EXPECT_EQ(std::vector<std::uint32_t>({nf, nc, sf, sc}),
              std::vector<std::uint32_t>({1, 3, 1, 2}));
}

// The forms of one street: one per distinct key (P or Q), the first in record order, in key
// order; only the street's own other key with flags bit 28; only the maps accepted.
TEST_F(MdrStreets, VariantLists) {
    struct Case {
        mdb_mdr_ctx *x;
        std::uint32_t rec;
        bool by_p;
        std::uint32_t flags;
        std::vector<std::uint32_t> maps;
        std::uint32_t restriction, kind;
        int status;
        std::vector<std::uint32_t> table;
    };
    const Case cases[] = {
        {&x_, 1, true, 0, {}, 0, 0, 0, {1, 3}},
        {&x_, 2, true, 0, {}, 0, 0, 0, {1, 3}}, // from any record of the group
        {&x_, 3, false, 0, {}, 0, 0, 0, {1, 3}},
        {&x_, 1, true, MDB_SRCH_SAME_OTHER, {}, 0, 0, 0, {1}},
        {&x_, 3, true, MDB_SRCH_SAME_OTHER, {}, 0, 0, 0, {3}},
        {&x_, 1, true, 0, {2}, 0, 0, 0, {2}}, // map 2 has only the plain form
        {&x_, 5, true, 0, {}, 0, 0, 0, {5}},
        {&x_, 6, true, 0, {}, 2, MDB_SRCH_REGION, 0, {6}},
        {&x_, 1, true, 0, {}, 2, MDB_SRCH_REGION, 1, {}}, // outside the region's streets
        {&x_, 1, true, 0, {}, 1, 4, 1, {}},               // an unknown restriction kind
        {&x_, 9, true, 0, {}, 0, 0, 1, {}},
        {&plain_, 1, true, 0, {}, 0, 0, 1, {}}, // runs not marked
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rec << (c.by_p ? " P" : " Q") << " flags " << c.flags
                                        << " restriction " << c.restriction);
        mdb_find_v_win w{};
        w.head.name_size = MDB_SRCH_KEY;
        w.head.flags = c.flags;
        w.buf = buf_;
        w.maps = c.maps.data();
        w.map_count = static_cast<std::uint32_t>(c.maps.size());
        w.restriction = c.restriction;
        w.kind = c.kind;
        ASSERT_EQ(mdb_find_street_variants(c.x, c.rec, &w, c.by_p), c.status);
        const std::vector<std::uint32_t> table(w.table, w.table + w.count);
        EXPECT_EQ(table, c.table);
        if (c.status == 0) {
            EXPECT_EQ(w.cur, c.table.front());
        }
        mdb_find_variants_free(&w);
    }

    // Browsing the list, and the names cut after their prefix part.
    mdb_find_v_win w{};
    w.head.name_size = MDB_SRCH_KEY;
    w.buf = buf_;
    ASSERT_EQ(mdb_find_variants_p(&x_, 1, &w), 0);
    EXPECT_STREQ(buf_, "");
    ASSERT_EQ(mdb_find_variant_next_p(&x_, &w), 0);
    EXPECT_EQ(w.cur, 3u);
    EXPECT_STREQ(buf_, "RUE ");
    EXPECT_EQ(mdb_find_variant_next_p(&x_, &w), 3);
    EXPECT_EQ(w.cur, 3u);
    w.head.flags = MDB_SRCH_WRAP;
    ASSERT_EQ(mdb_find_variant_next_p(&x_, &w), 0);
    EXPECT_EQ(w.cur, 1u);
    ASSERT_EQ(mdb_find_variant_prev_p(&x_, &w), 0);
    EXPECT_EQ(w.cur, 3u);
    // A new list replaces the old one.
    ASSERT_EQ(mdb_find_variants_q(&x_, 4, &w), 0);
    EXPECT_EQ(w.count, 1u);
    EXPECT_EQ(mdb_find_variant_prev_q(&x_, &w), 0) << "wrapping onto itself";
    mdb_find_variants_free(&w);
    EXPECT_EQ(mdb_find_variant_next_q(&x_, &w), 1) << "no list";
}

// Through the find entry, as the street list browses, one map's streets sorted by their names
// without the prefix part:
//   1 N MAIN ST (prefix "N ")  2 NORTH MAIN ST (prefix "NORTH ")  3 S MAIN ST (prefix "S ")
//   4 OAK ST
// Records 1-2 are the forms of one street, 3 and 4 streets of their own.
class StreetList : public LblTest {
protected:
    void SetUp() override {
        LblTest::SetUp();
        Lbl a;
        const std::uint32_t n = a.labels.add("N MAIN ST"), north = a.labels.add("NORTH MAIN ST"),
                            south = a.labels.add("S MAIN ST"), oak = a.labels.add("OAK ST");
        MapFiles one("11111111");
        one.key = 0x111;
        one.lbl = a.build();
        auto street = [](std::uint32_t label, bool group, std::uint8_t parts, std::uint32_t p) {
            MdrStreet s;
            s.label = label;
            s.group_start = group;
            s.parts = parts;
            s.p = p;
            return s;
        };
        MdrStreetForm form;
        form.parts = true;
        form.packed = 1;
        form.p_bits = 3;
        Mdr index;
        index.maps({0x111});
        index.streets({street(n, true, 2, 1), street(north, false, 6, 2), street(south, true, 2, 3),
                       street(oak, true, 0, 0)},
                      form);
        extra_ = {{"STREETS.MDR", index.build()}};
        load({one});
        ASSERT_EQ(mdb_mdr_open(&x_, "2:STREETS", nullptr, MDB_NO_MAP), 0);
        x_.map_ctx = ctx_.get();
    }
    void TearDown() override {
        mdb_mdr_close(&x_);
        LblTest::TearDown();
    }
    // The rows of the list from its start: the record each stands for and its whole name.
    std::vector<std::string> rows(std::uint8_t by_street) {
        mdb_find_env env{};
        env.ctx = ctx_.get();
        env.idx = &x_;
        env.n = 1;
        mdb_find_list list{};
        mdb_find_hdl_init(&list.set);
        mdb_find_res row{};
        mdb_find_req0f req{&list, 0, "", nullptr, nullptr, by_street, 0};
        std::vector<std::string> out;
        for (int rc = mdb_find_x0f(&req, &row, &env); rc == 0 && out.size() < 8;) {
            mdb_mdr_street r{};
            char buf[MDB_MRG_NAME] = {};
            const std::uint32_t rec = utl_le_u32(row.data + 3);
            out.push_back(mdb_mdr_rd_str_rec(&x_, &r, rec, row.data[2]) == 0 &&
                                  mdb_mdr_rec_name(&x_, &r, MDB_MDR_K_STREET, buf, sizeof buf, 0) ==
                                      0
                              ? std::to_string(rec) + " " + buf
                              : "?");
            std::uint32_t moved = 0;
            mdb_find_step_req step{&list.set.anchor, 1, &moved};
            if (mdb_find_xin_t17(&step, &row, &env) != 0 || moved != 1)
                break;
        }
        mdb_find_hdl_free(&list.set);
        return out;
    }

    mdb_mdr_ctx x_ = {};
};

// By name every form is a row; by street a street stands once with its forms, and streets that
// differ only in their prefix (shown alike, without it) stay two rows.
TEST_F(StreetList, StepsByNameOrByStreet) {
    EXPECT_EQ(rows(0), (std::vector<std::string>{"1 N MAIN ST", "2 NORTH MAIN ST", "3 S MAIN ST",
                                                 "4 OAK ST"}));
    EXPECT_EQ(rows(1), (std::vector<std::string>{"1 N MAIN ST", "3 S MAIN ST", "4 OAK ST"}));
}

} // namespace
// The forms of a listed street through the street find of the indexes (variants 2 and 3): one
// row per form, stepped both ways, with no first or last of their own.
TEST_F(MdrStreets, FormsOfAListedStreetThroughTheIndexFind) {
    mdb_find_env env{};
    env.ctx = ctx_.get();
    env.idx = &x_;
    env.n = 1;
    mdb_find_list list{};
    mdb_find_hdl_init(&list.set);
    mdb_find_res entry{};
    entry.map_key = 0x111;
    entry.type = 0x17;
    mdb_find_res_word3(&entry, 1);
    mdb_find_res row{};
    auto record = [&] { return row.map_key == 0 ? 0u : utl_le_u32(row.data + 3); };
    auto step = [&](std::int32_t s, std::int32_t *moved) {
        std::uint32_t m = 0;
        mdb_find_step_req req{&list.set.anchor, s, &m};
        const int rc = mdb_find_xin_t17(&req, &row, &env);
        *moved = static_cast<std::int32_t>(m);
        return rc;
    };
    mdb_find_req0f req{&list, 0, "ZZZ", nullptr, &entry, 2, 3};
    ASSERT_EQ(mdb_find_x0f(&req, &row, &env), 0);
    EXPECT_EQ(record(), 1u) << "the typed text takes no part";
    EXPECT_EQ(row.type, 0x17);
    EXPECT_EQ(row.data[1], 2) << "the variant";
    std::int32_t moved = 0;
    ASSERT_EQ(step(1, &moved), 0);
    EXPECT_EQ(moved, 1);
    EXPECT_EQ(record(), 3u);
    ASSERT_EQ(step(1, &moved), 0);
    EXPECT_EQ(moved, 0) << "the last form";
    EXPECT_EQ(record(), 3u);
    ASSERT_EQ(step(-1, &moved), 0);
    EXPECT_EQ(moved, -1);
    EXPECT_EQ(record(), 1u);
    EXPECT_EQ(step(MDB_STEP_FIRST, &moved), 1);
    EXPECT_EQ(step(MDB_STEP_LAST, &moved), 1);
    // By the second key from record 4: one form; no entry key: the index takes no part.
    mdb_find_res_word3(&entry, 4);
    req.variant = 3;
    ASSERT_EQ(mdb_find_x0f(&req, &row, &env), 0);
    EXPECT_EQ(record(), 4u);
    req.entries = nullptr;
    ASSERT_EQ(mdb_find_x0f(&req, &row, &env), 0);
    EXPECT_EQ(row.map_key, 0u);
    mdb_find_hdl_free(&list.set);
}

} // namespace mdb_test
