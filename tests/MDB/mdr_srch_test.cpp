// The postal-code name search of a product index: the first window in each mode, the steps both
// ways, the ends with and without wrapping, and the records of maps the caller does not accept.

#include "MDB/lbl_fixture.h"
#include "MDB/mdb_mdr.h"
#include "MDB/mdb_mdr_srch.h"
#include "mapimg/product.h"

#include <cstring>
#include <string>
#include <vector>

namespace mdb_test {
namespace {

// Two maps' postal codes in one index, sorted by name (the index has no sort table, so names
// compare by their bytes):
//   0 AB (map 1)  1 ABC (map 1)  2 ABC (map 2)  3 ABD (map 2)  4 B (map 1)  5 BA (map 2)
//   6 C (map 1)
class MdrSearch : public LblTest {
protected:
    void SetUp() override {
        LblTest::SetUp();
        Lbl a, b;
        a.index = {a.labels.add("AB"), a.labels.add("ABC"), a.labels.add("B"), a.labels.add("C")};
        b.index = {b.labels.add("ABC"), b.labels.add("ABD"), b.labels.add("BA")};
        MapFiles one("11111111"), two("22222222");
        one.key = 0x111;
        one.lbl = a.build();
        two.key = 0x222;
        two.lbl = b.build();
        Mdr index;
        index.maps({0x111, 0x222});
        index.postcodes({{1, 1}, {1, 2}, {2, 1}, {2, 2}, {1, 3}, {2, 3}, {1, 4}}, 1);
        // Places: records 1-2 one place in both maps, 3 alone, 4-5 one place.
        index.places(
            {{1, 1, 1, true}, {2, 1, 1, false}, {1, 2, 1, true}, {1, 3, 1, true}, {2, 2, 1, false}},
            1);
        // A prefix table of two bytes over the postal codes; two regions, the first spanning its
        // first two entries, the second the rest.
        index.prefix_tables({{2, 7, {{"AB", 1}, {"B", 5}, {"BA", 6}, {"C", 7}}}});
        index.regions({{1, 1, 0, 0}, {2, 1, 0, 0}, {2, 2, 0, 0}});
        index.region_list({{1, 0, 0, 0, 0, 1}, {2, 0, 0, 0, 0, 3}}, {false, false, 1});
        Mdr empty;
        empty.maps({0x111, 0x222});
        empty.postcodes({}, 1);
        MdrPlaceForm unmarked;
        unmarked.runs = false;
        empty.places({{1, 1, 1}}, 1, unmarked);
        // A record whose postal code the map's label index does not hold.
        Mdr broken;
        broken.maps({0x111, 0x222});
        broken.postcodes({{1, 1}, {1, 9}, {1, 4}}, 1);
        broken.places({{1, 1, 1, false}, {2, 1, 1, true}}, 1); // the first run not marked
        // Tables of section 17 that cannot be followed: an entry size other than prefix and
        // record number (2 + 1 bytes, not 4), and a length beyond the section.
        Mdr tables;
        tables.maps({0x111, 0x222});
        tables.sections[17] = {Bytes{0x0B, 0x10, 0x01, 'A', 'B', 1, 0x7F, 0x01, 0x01}, 0, 0};
        // Region place lists out of order: the first region's list would end before it starts.
        tables.regions({{1, 1, 0, 0}, {2, 1, 0, 0}});
        tables.list(27, {1, 2, 3, 4});
        tables.region_list({{1, 4}, {2, 2}});
        // Place lists of three regions: positions 1-3, none, 4-5.
        Mdr lists;
        lists.maps({0x111, 0x222});
        lists.regions({{1, 1, 0, 0}, {2, 1, 0, 0}, {2, 2, 0, 0}});
        lists.list(27, {5, 3, 1, 2, 7});
        lists.region_list({{1, 1}, {2, 0}, {3, 4}});
        extra_ = {{"PRODUCT1.MDR", index.build()},
                  {"TABLES.MDR", tables.build()},
                  {"LISTS.MDR", lists.build()},
                  {"EMPTY.MDR", empty.build()},
                  {"BROKEN.MDR", broken.build()}};
        load({one, two});
        for (auto [x, name] : {std::pair{&x_, "2:PRODUCT1"}, std::pair{&empty_, "2:EMPTY"},
                               std::pair{&broken_, "2:BROKEN"}, std::pair{&tables_, "2:TABLES"},
                               std::pair{&lists_, "2:LISTS"}}) {
            ASSERT_EQ(mdb_mdr_open(x, name, nullptr, MDB_NO_MAP), 0) << name;
            x->map_ctx = ctx_.get();
        }
    }
    void TearDown() override {
        for (mdb_mdr_ctx *x : {&x_, &empty_, &broken_, &tables_, &lists_})
            mdb_mdr_close(x);
        LblTest::TearDown();
    }

    // A window as the find engine sets it up for a typed text.
    mdb_find_s_win window(const std::string &typed, std::uint32_t flags,
                          const std::vector<std::uint32_t> &maps = {}) {
        maps_ = maps;
        mdb_find_s_win w{};
        w.head.prefix = static_cast<std::uint8_t>(typed.size() + 1);
        w.head.name_size = MDB_SRCH_KEY;
        w.head.flags = flags;
        w.buf = buf_;
        w.maps = maps_.empty() ? nullptr : maps_.data();
        w.map_count = static_cast<std::uint32_t>(maps_.size());
        return w;
    }
    // What a window shows: "pos name map/run", or the status.
    static std::string shown(int rc, const mdb_find_s_win &w) {
        if (rc != 0)
            return std::string("<").append(std::to_string(rc)).append(">");
        return std::to_string(w.head.pos) + " " + w.buf + " " + std::to_string(w.map) + "/" +
               std::to_string(w.run);
    }

    mdb_mdr_ctx x_{}, empty_{}, broken_{}, tables_{}, lists_{};
    std::vector<std::uint32_t> maps_;
    char buf_[MDB_SRCH_KEY] = {};
};

TEST_F(MdrSearch, FirstWindow) {
    constexpr std::uint32_t kNext = MDB_SRCH_NEXT, kPrev = MDB_SRCH_PREV, kSame = MDB_SRCH_SAME,
                            kWrap = MDB_SRCH_WRAP, kLast = MDB_SRCH_LAST;
    struct Case {
        const char *typed;
        std::uint32_t flags;
        std::vector<std::uint32_t> maps;
        const char *shown;
    };
    const Case cases[] = {
        {"ABC", 0, {}, "1 ABC 1/2"},            // the first of a run of equal names
        {"ABC", kLast, {}, "2 ABC 2/1"},        // or its last
        {"ABE", 0, {}, "4 B 1/1"},              // no match: the first name after it
        {"D", 0, {}, "6 C 1/1"},                // past the last name: the last
        {"D", kWrap, {}, "0 AB 1/1"},           // wrapping: the first
        {"AB", kNext, {}, "1 ABC 1/2"},         // the record after the names equal to the text
        {"ABC", kNext, {}, "2 ABC 2/1"},        // nothing after them in the prefix: the last of it
        {"AB", kPrev, {}, "0 AB 1/1"},          // before the prefix's first name: stays on it
        {"AB", kPrev | kWrap, {}, "3 ABD 2/1"}, // wrapping: the last name with the prefix
        {"X", kNext, {}, "<3>"},                // no name starts with the text
        {"ABC", kSame, {}, "1 ABC 1/2"},
        {"ABX", kSame, {}, "<3>"},
        {"AB\x01", 0, {}, "0 AB 1/1"}, // the closing 0x01 is not searched
        // A record of a map not accepted is skipped in the browsing direction...
        {"ABD", 0, {1}, "4 B 1/1"},
        {"ABC", kPrev, {2}, "2 ABC 2/1"}, // the run shown by its accepted record
        // ...and when nothing acceptable lies that way, the nearest one behind is shown.
        {"C", 0, {2}, "5 BA 2/1"},
        {"C", kWrap, {2}, "2 ABC 2/1"}, // wrapping instead: the first acceptable name
    };
    for (const Case &c : cases) {
        mdb_find_s_win w = window(c.typed, c.flags, c.maps);
        const int rc = mdb_find_s_first(&x_, c.typed, &w);
        EXPECT_EQ(shown(rc, w), c.shown) << c.typed << " flags " << c.flags;
        if (rc == 0) {
            EXPECT_EQ(w.head.total, 7);
            EXPECT_EQ(w.rec, static_cast<std::uint32_t>(w.head.pos) + 1);
        }
    }
}

TEST_F(MdrSearch, StepsBothWays) {
    mdb_find_s_win w = window("", 0);
    ASSERT_EQ(mdb_find_s_first(&x_, "", &w), 0);
    std::vector<std::string> seen{shown(0, w)};
    int rc = 0;
    while ((rc = mdb_find_s_next(&x_, &w)) == 0)
        seen.push_back(shown(0, w));
    EXPECT_EQ(rc, 3);
    EXPECT_EQ(seen, (std::vector<std::string>{"0 AB 1/1", "1 ABC 1/2", "3 ABD 2/1", "4 B 1/1",
                                              "5 BA 2/1", "6 C 1/1"}));
    // The end leaves the window on the last record's data.
    EXPECT_EQ(shown(0, w), "6 C 1/1");
    seen = {};
    while ((rc = mdb_find_s_prev(&x_, &w)) == 0)
        seen.push_back(shown(0, w));
    EXPECT_EQ(rc, 3);
    EXPECT_EQ(seen, (std::vector<std::string>{"5 BA 2/1", "4 B 1/1", "3 ABD 2/1", "1 ABC 1/2",
                                              "0 AB 1/1"}));

    // Only map 2's records: each name once, the window on the run's record of map 2.
    w = window("", 0, {2});
    ASSERT_EQ(mdb_find_s_first(&x_, "", &w), 0);
    seen = {shown(0, w)};
    while (mdb_find_s_next(&x_, &w) == 0)
        seen.push_back(shown(0, w));
    EXPECT_EQ(seen, (std::vector<std::string>{"2 ABC 2/1", "3 ABD 2/1", "5 BA 2/1"}));
    // The records passed over at the end leave the window as it was.
    EXPECT_EQ(shown(0, w), "5 BA 2/1");
    seen = {};
    while (mdb_find_s_prev(&x_, &w) == 0)
        seen.push_back(shown(0, w));
    EXPECT_EQ(seen, (std::vector<std::string>{"3 ABD 2/1", "2 ABC 2/1"}));
}

TEST_F(MdrSearch, WrappingStepAndSameName) {
    mdb_find_s_win w = window("", 0);
    ASSERT_EQ(mdb_find_s_first(&x_, "D", &w), 0);
    ASSERT_EQ(w.head.pos, 6);
    EXPECT_EQ(mdb_find_s_step(&x_, &w, true, true, 0, 6), 0);
    EXPECT_EQ(shown(0, w), "0 AB 1/1");
    EXPECT_EQ(mdb_find_s_step(&x_, &w, false, true, 0, 6), 0);
    EXPECT_EQ(shown(0, w), "6 C 1/1");
    // A single acceptable record: wrapping comes back to it and ends.
    w = window("", 0, {3});
    w.rec = 1;
    EXPECT_EQ(mdb_find_s_step(&x_, &w, true, true, 0, 6), 3);

    // A window on the last record of a run steps on to the next name, not past it.
    for (std::uint32_t flags : {MDB_SRCH_LAST, MDB_SRCH_NEXT}) {
        w = window("ABC", flags);
        ASSERT_EQ(mdb_find_s_first(&x_, "ABC", &w), 0);
        ASSERT_EQ(w.head.pos, 2);
        EXPECT_EQ(mdb_find_s_next(&x_, &w), 0);
        EXPECT_EQ(shown(0, w), "3 ABD 2/1") << flags;
    }

    // Mode same-name steps only within the names that agree over the compare length.
    w = window("AB", MDB_SRCH_SAME);
    ASSERT_EQ(mdb_find_s_first(&x_, "AB", &w), 0);
    EXPECT_EQ(shown(0, w), "0 AB 1/1");
    EXPECT_EQ(mdb_find_s_next(&x_, &w), 3);
}

TEST_F(MdrSearch, EmptyAndBrokenSections) {
    mdb_mdr_log_reset(); // another test's damaged index may have been logged before
    mdb_find_s_win w = window("A", 0);
    EXPECT_EQ(mdb_find_s_first(&empty_, "A", &w), 3);
    EXPECT_EQ(w.head.total, 0);
    EXPECT_EQ(mdb_find_s_next(&empty_, &w), 3);
    EXPECT_EQ(mdb_find_s_prev(&empty_, &w), 3);
    // A postal code the map does not hold cannot be named: the search fails, never reads beyond.
    for (const char *typed : {"", "B", "C"}) {
        w = window(typed, 0);
        EXPECT_EQ(mdb_find_s_first(&broken_, typed, &w), 1) << typed;
    }
    w = window("", 0);
    w.rec = 1;
    w.run = 1;
    EXPECT_EQ(mdb_find_s_next(&broken_, &w), 1);
    w.rec = 3;
    EXPECT_EQ(mdb_find_s_prev(&broken_, &w), 1);
    // The damaged index is logged once, however often its searches fail.
    const std::string log = device_.read_file(u"\\Morvex\\ERRLOG.TXT");
    const std::string line = "product index 2:BROKEN";
    ASSERT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line), log.rfind(line)) << "logged once";
}

// The prefix table answers a name by the run of records starting with the entry it agrees with,
// over the table's prefix length or the name's, whichever is shorter.
TEST_F(MdrSearch, PrefixTable) {
    mdb_mdr_pfx_desc d;
    ASSERT_EQ(mdb_mdr_pfx_table(&x_, 1, 7, &d), 0);
    EXPECT_EQ(d.entries, 4u);
    struct Case {
        const char *name;
        std::uint32_t first, count;
        std::int32_t entry;
    };
    for (const Case &c : {
             Case{"A", 1, 4, 0},   // shorter than the prefix: every entry starting with it
             Case{"AB", 1, 4, 0},  //
             Case{"ABD", 1, 4, 0}, // longer: its first two characters
             Case{"B", 5, 2, 1},   // "B" and "BA"
             Case{"BA", 6, 1, 2},  //
             Case{"C", 7, 1, 3},   // the last entry's run ends with the list
             Case{"BB", 7, 0, MDB_MDR_NONE}, // no entry: the insertion point's record
             Case{"D", 7, 0, MDB_MDR_NONE},  // past the last entry: the last
         }) {
        std::uint32_t first = 99, count = 99;
        std::int32_t entry = 99;
        const unsigned len = static_cast<unsigned>(std::strlen(c.name));
        ASSERT_EQ(mdb_mdr_pfx_locate(&x_, &d, &first, &count, &entry, c.name, len, false), 0);
        EXPECT_EQ(first, c.first) << c.name;
        EXPECT_EQ(count, c.count) << c.name;
        EXPECT_EQ(entry, c.entry) << c.name;
    }
    std::uint32_t first = 0, count = 0;
    std::int32_t entry = 0;
    ASSERT_EQ(mdb_mdr_pfx_locate(&x_, &d, &first, &count, &entry, "B", 1, true), 0);
    EXPECT_EQ(count, 2u) << "matching entries";

    // Within a region's span of entries; a place has none.
    struct InCase {
        std::uint32_t region;
        const char *name;
        std::uint32_t first, count;
    };
    for (const InCase &c : {InCase{1, "AB", 1, 4}, InCase{1, "C", 5, 0}, InCase{2, "C", 7, 1},
                            InCase{2, "AB", 6, 0}}) {
        ASSERT_EQ(
            mdb_mdr_pfx_locate_in(&x_, &d, &first, &count, &entry, c.name, 2, false, c.region, 9),
            0);
        EXPECT_EQ(first, c.first) << c.region << c.name;
        EXPECT_EQ(count, c.count) << c.region << c.name;
    }
    EXPECT_EQ(mdb_mdr_pfx_locate_in(&x_, &d, &first, &count, &entry, "AB", 2, false, 1, 1), 1);
    EXPECT_EQ(mdb_mdr_pfx_locate_in(&x_, &d, &first, &count, &entry, "AB", 2, false, 3, 9), 1);

    // Tables that cannot be followed, and entries pointing past the list they index.
    EXPECT_EQ(mdb_mdr_pfx_table(&x_, 2, 7, &d), 1);
    EXPECT_EQ(mdb_mdr_pfx_table(&tables_, 1, 7, &d), 1);
    EXPECT_EQ(mdb_mdr_pfx_table(&tables_, 2, 7, &d), 1);
    EXPECT_EQ(mdb_mdr_pfx_table(&empty_, 1, 7, &d), 1);
    ASSERT_EQ(mdb_mdr_pfx_table(&x_, 1, 5, &d), 0);
    EXPECT_EQ(mdb_mdr_pfx_locate(&x_, &d, &first, &count, &entry, "B", 1, false), 1);
    mdb_mdr_pfx_ent e;
    EXPECT_EQ(mdb_mdr_pfx_entry(&x_, &d, &e, 0), 1);
    EXPECT_EQ(mdb_mdr_pfx_entry(&x_, &d, &e, 5), 1);
}

// The runs a record belongs to, and the place lists of regions: {first, count} or {first, last}.
TEST_F(MdrSearch, RunsAndLists) {
    using Range = int (*)(mdb_mdr_ctx *, std::uint32_t, std::uint32_t *, std::uint32_t *);
    const Range postal = [](mdb_mdr_ctx *x, std::uint32_t n, std::uint32_t *f, std::uint32_t *c) {
        return mdb_mdr_postal_range(x, n, f, c);
    };
    const Range region = [](mdb_mdr_ctx *x, std::uint32_t n, std::uint32_t *f, std::uint32_t *c) {
        return mdb_mdr_region_range(x, n, f, c);
    };
    const Range country = [](mdb_mdr_ctx *x, std::uint32_t n, std::uint32_t *f, std::uint32_t *c) {
        return mdb_mdr_country_range(x, n, f, c);
    };
    const Range places = [](mdb_mdr_ctx *x, std::uint32_t n, std::uint32_t *f, std::uint32_t *l) {
        return mdb_find_b_region_range(x, n, f, l);
    };
    const Range country_places = [](mdb_mdr_ctx *x, std::uint32_t n, std::uint32_t *f,
                                    std::uint32_t *l) {
        return mdb_find_b_country_range(x, n, f, l);
    };
    const Range same = [](mdb_mdr_ctx *x, std::uint32_t n, std::uint32_t *f, std::uint32_t *c) {
        return mdb_find_same_place(x, n, f, c);
    };
    struct Case {
        Range range;
        mdb_mdr_ctx *x;
        std::uint32_t n;
        int status;
        std::uint32_t first, second;
    };
    const Case cases[] = {
        // One postal code's records.
        {postal, &x_, 3, 0, 2, 2},
        {postal, &x_, 1, 0, 1, 1},
        {postal, &x_, 8, 1, 0, 0},
        {postal, &x_, 0, 1, 0, 0},
        // A region's per-map records; the last region's reach the end of section 23.
        {region, &x_, 1, 0, 1, 1},
        {region, &x_, 2, 0, 2, 2},
        {region, &x_, 3, 1, 0, 0},
        {country, &x_, 1, 1, 0, 0}, // no countries
        // Place lists, each to the position before the next region that has one.
        {places, &lists_, 1, 0, 1, 3},
        {places, &lists_, 2, 3, 0, 0}, // no list of its own
        {places, &lists_, 3, 0, 4, 5}, // the last list reaches the end of section 27
        {places, &lists_, 4, 1, 0, 0},
        {places, &lists_, 0, 1, 0, 0},
        {places, &x_, 1, 1, 0, 0},      // regions without lists
        {places, &tables_, 1, 1, 0, 0}, // a list that ends before it starts
        {country_places, &lists_, 1, 1, 0, 0},
        // One place's records in the product's maps.
        {same, &x_, 1, 0, 1, 2},
        {same, &x_, 2, 0, 1, 2},
        {same, &x_, 3, 0, 3, 1},
        {same, &x_, 5, 0, 4, 2}, // the last run ends with the section
        {same, &x_, 0, 1, 0, 0},
        {same, &x_, 6, 1, 0, 0},
        {same, &broken_, 1, 1, 0, 0}, // no start mark before it
        {same, &broken_, 2, 0, 2, 1},
        {same, &empty_, 1, 0, 1, 1}, // runs not marked: a place named in one map alone
    };
    for (const Case &c : cases) {
        std::uint32_t first = 99, second = 99;
        const auto row = &c - cases;
        EXPECT_EQ(c.range(c.x, c.n, &first, &second), c.status) << "case " << row;
        EXPECT_EQ(first, c.first) << "case " << row;
        EXPECT_EQ(second, c.second) << "case " << row;
    }

    std::int32_t ref = 0;
    for (auto [map, want] : {std::pair{2u, 1}, std::pair{1u, 2}, std::pair{3u, MDB_MDR_NONE}}) {
        ASSERT_EQ(mdb_mdr_place_in_map(&x_, map, 2, 2, &ref, 3), 0);
        EXPECT_EQ(ref, want) << map;
    }
    // Per-map region records give the region's index in that map.
    ASSERT_EQ(mdb_mdr_place_in_map(&x_, 2, 3, 1, &ref, 9), 0);
    EXPECT_EQ(ref, 2);
    EXPECT_EQ(mdb_mdr_place_in_map(&x_, 2, 2, 2, &ref, 2), 1);
}

// A cached prefix range serves the same index, as opened, and text only: a second product typed
// the same prefix locates its own.
TEST_F(MdrSearch, RangeCacheKeyedByIndex) {
    mdb_find_rng_cache cache{};
    std::int32_t first = 0, count = 0;
    EXPECT_FALSE(mdb_find_rng_get(&cache, &x_, "AB", 2, &first, &count));
    mdb_find_rng_put(&cache, &x_, "AB", 2, 3, 4);
    ASSERT_TRUE(mdb_find_rng_get(&cache, &x_, "AB", 2, &first, &count));
    EXPECT_EQ(first, 3);
    EXPECT_EQ(count, 4);
    EXPECT_TRUE(mdb_find_rng_get(&cache, &x_, "ABX", 2, &first, &count)) << "equal over 2";
    EXPECT_FALSE(mdb_find_rng_get(&cache, &x_, "ABX", 3, &first, &count)) << "another length";
    EXPECT_FALSE(mdb_find_rng_get(&cache, &x_, "AC", 2, &first, &count));
    EXPECT_FALSE(mdb_find_rng_get(&cache, &lists_, "AB", 2, &first, &count)) << "another index";
    // The same index opened again (a card changed) locates its own.
    mdb_mdr_close(&x_);
    ASSERT_EQ(mdb_mdr_open(&x_, "2:PRODUCT1", nullptr, MDB_NO_MAP), 0);
    x_.map_ctx = ctx_.get();
    EXPECT_FALSE(mdb_find_rng_get(&cache, &x_, "AB", 2, &first, &count)) << "opened again";
    mdb_find_rng_put(&cache, &x_, "AB", 2, 3, 4);
    cache.valid = false;
    EXPECT_FALSE(mdb_find_rng_get(&cache, &x_, "AB", 2, &first, &count));
}

} // namespace
} // namespace mdb_test
