// Tide stations in the label subfile's extended section: station records with their time offset,
// blocks of values and series of angles and heights, value lists, subordinate stations named by
// property records, time-offset records and item lists.

#include "MDB/lbl_fixture.h"
#include "MDB/mdb_ext.h"

#include <vector>

namespace {

using namespace mdb_test;

// Builds label subfiles in memory, opens them and reads their tide data back, comparing it with
// numbers worked out by hand. The add functions return the position of what they wrote, and the
// readers use that position once the subfile is open. A station is parsed first, then its depths,
// angles and heights are asked for through the parsed structure; an item list likewise continues
// from the item read before. Status 0 means that a value was read, 3 that there is none to give.
constexpr std::uint32_t kTideNone = 0xFFFFFFFF;

class Tides : public LblTest {};

TEST_F(Tides, StationRecords) {
    Lbl lbl;
    TideStation west; // bit 4 and five hours with 30 minutes: 5 h 30 min west
    west.flags = 0x10 | 5 | 0x20;
    west.minutes = 30;
    west.base[0] = 200;
    // Angles have 12 bits in the record and come back in the top bits of 32, so 2^32 is a full
    // circle: 0x123 reads as 0x12300000.
    west.angle[0][0] = 0x123;
    west.angle[0][1] = 0xFED;
    const std::uint32_t a = lbl.add_station(west);
    TideStation full;
    // With 3 in the hour bits and the west bit 0x10 clear, the offset is 3 * 60 = +180 minutes.
    full.flags = 3 | 0x80 | 0x200 | (3u << 11) | 0x400 | 0x2000 | 0x4000;
    full.base[0] = 1000;
    // Base values 301 to 306 all differ, so a series that adds the wrong base gives a wrong sum
    // below.
    for (unsigned k = 1; k < 7; ++k)
        full.base[k] = 300 + k;
    full.angle[0][0] = 1024; // a quarter turn
    full.angle[0][1] = 2048;
    full.angle[2][1] = 7;
    full.values = 0x55;
    full.b13 = 0x10; // two-byte values, hundredths
    full.block13 = {10, -20, 30, -40, 50, -60, 70, -80};
    // Two bits per series, for series 0, 2, 4 and 6 in that order; 0 would mean that the series is
    // absent.
    full.b14 = 1 | 3 << 2 | 2 << 4 | 3 << 6; // series 0 bytes, 2 two bytes in tenths, 4, 6
    full.block14[0] = {90, -45, 0, 0, 0, 0, 0, 0, 0, 0, 5};
    full.block14[1] = {900, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    full.block14[2] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    full.block14[3] = {-1, -2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::uint32_t b = lbl.add_station(full);
    lbl.xrec.resize(300, 0); // references of two bytes
    open(lbl);

    mdb_tide_station s{};
    s.pos = a;
    ASSERT_EQ(mdb_ext_attr_parse(ctx_.get(), &s), 0);
    EXPECT_EQ(s.offset, -330);
    EXPECT_EQ(s.base[0], 200u);
    EXPECT_EQ(s.angle[0][0], 0x123u << 20);
    EXPECT_EQ(s.angle[0][1], 0xFEDu << 20);
    EXPECT_EQ(s.values, kTideNone);
    std::int32_t v = 0, div = 0;
    // The two readers take their outputs in opposite order: value then divisor here, divisor then
    // value in mdb_ext_attr_float. Both are 32-bit integers, so the compiler does not notice a
    // swap.
    EXPECT_EQ(mdb_ext_depth_val(ctx_.get(), &s, 0, &v, &div), 3) << "no block 13";
    EXPECT_EQ(mdb_ext_attr_float(ctx_.get(), &s, 1, 0, &div, &v), 3) << "no block 14";

    // Cleared so that nothing parsed from the first station can pass for a value of the second.
    s = {};
    s.pos = b;
    ASSERT_EQ(mdb_ext_attr_parse(ctx_.get(), &s), 0);
    EXPECT_EQ(s.offset, 180);
    EXPECT_EQ(s.base[0], 1000u);
    EXPECT_EQ(s.base[6], 306u);
    EXPECT_EQ(s.angle[2][1], 7u << 20);
    EXPECT_EQ(s.values, 0x55u);
    // Block 13: sums of the first i + 1 values plus base value 1, in hundredths.
    struct Depth {
        // The index counts from 0, and base value 1 is base[0]. Index 3 gives 1000 + 10 - 20 + 30
        // - 40 = 980. The block holds eight values, so index 8 is the first one refused.
        unsigned index;
        int status;
        std::int32_t value;
    } depths[] = {{0, 0, 1010}, {3, 0, 980}, {7, 0, 960}, {8, 3, 0}};
    for (const Depth &d : depths) {
        EXPECT_EQ(mdb_ext_depth_val(ctx_.get(), &s, d.index, &v, &div), d.status) << d.index;
        if (d.status == 0) {
            EXPECT_EQ(v, d.value) << d.index;
            EXPECT_EQ(div, 100);
        }
    }
    // Block 14: series 0 and 2 are angles around angle pair 1, series 4 and 6 heights.
    struct Series {
        // Here n counts from 1 and the first result is the base alone, so n takes in n - 1 stored
        // values: eleven values reach n = 12, and both 0 and 13 are refused. Series 4 at n = 3
        // gives 1 + 2 + 301 = 304. Odd series numbers do not exist. Angles of half a turn or more
        // are negative as signed numbers, hence the casts in the table.
        unsigned n, series;
        int status;
        std::int32_t value, divisor;
    } series[] = {
        {1, 0, 0, static_cast<std::int32_t>(1024u << 20), 1},           // the base angle alone
        {2, 0, 0, static_cast<std::int32_t>((1024u + 1024u) << 20), 1}, // + 90 degrees
        {3, 0, 0, static_cast<std::int32_t>((1024u + 512u) << 20), 1},  // - 45 degrees
        {2, 2, 0, static_cast<std::int32_t>((2048u + 1024u) << 20), 1}, // 900 tenths
        {3, 4, 0, 3 + 301, 100},                                        // sum 3, base 2
        {2, 6, 0, -1 + 302 * 10, 1000},                                 // width 3: x 10
        {13, 0, 3, 0, 0},
        {0, 0, 3, 0, 0},
        {1, 1, 3, 0, 0},
    };
    for (const Series &c : series) {
        EXPECT_EQ(mdb_ext_attr_float(ctx_.get(), &s, c.n, c.series, &div, &v), c.status)
            << c.n << " " << c.series;
        // On failure the outputs are not compared; they may still hold the numbers of an earlier
        // row.
        if (c.status == 0) {
            EXPECT_EQ(v, c.value) << c.n << " " << c.series;
            EXPECT_EQ(div, c.divisor) << c.n << " " << c.series;
        }
    }
    // A series that is absent.
    TideStation some = full;
    // Only the width bits change and the values of the other series stay in the fixture, so
    // absence has to come from b14.
    some.b14 = 1;
    Lbl l2;
    const std::uint32_t c = l2.add_station(some);
    l2.xrec.resize(300, 0);
    open(l2);
    s = {};
    s.pos = c;
    ASSERT_EQ(mdb_ext_attr_parse(ctx_.get(), &s), 0);
    EXPECT_EQ(mdb_ext_attr_float(ctx_.get(), &s, 1, 2, &div, &v), 3);
    // Positions outside the section.
    for (std::uint32_t pos : {kTideNone, 0x100000u}) {
        s = {};
        s.pos = pos;
        EXPECT_EQ(mdb_ext_attr_parse(ctx_.get(), &s), 3);
    }
}

TEST_F(Tides, ValueListsOffsetsAndItems) {
    Lbl lbl;
    // The arguments are the start value, the bits per value, whether the unit is hundredths
    // instead of tenths, and the signed steps added to the start.
    const std::uint32_t bytes8 = lbl.add_xrec(tide_values(0, 8, false, {5, -3}));
    // 7 and -8 are the limits of a signed 4-bit value, as 1 and -2 are for the 2-bit list below.
    // The sum is -2 + 7 - 8 + 1 + 1 = -1.
    const std::uint32_t nibbles = lbl.add_xrec(tide_values(-2, 4, true, {7, -8, 1, 1}));
    const std::uint32_t pairs = lbl.add_xrec(tide_values(3, 2, false, {1, -1, -2, 1, 1}));
    const std::uint32_t words = lbl.add_xrec(tide_values(15, 16, true, {-1000, 3000}));
    // The last argument decides the kind read back: 4 when the record carries the extra value, 3
    // when it has the offset alone.
    const std::uint32_t off = lbl.add_xrec(tide_offset(-135, 0xBEEF, true));
    const std::uint32_t hours = lbl.add_xrec(tide_offset(120, 7, false));
    const std::uint32_t items =
        lbl.add_xrec(tide_items({{0x123, 1, 0x2FF}, {0x456, 2, 0x5ABC, true, 3}, {0xFFF, 3, 9}}));
    open(lbl);
    struct Count {
        std::uint32_t at;
        unsigned n;
        int status;
        std::int32_t value, divisor;
    } counts[] = {
        {bytes8, 2, 0, 2, 10},         {bytes8, 1, 0, 5, 10},
        {nibbles, 4, 0, -1, 100},      {pairs, 5, 0, 3 + 1 - 1 - 2 + 1 + 1, 10},
        {words, 2, 0, 15 + 2000, 100}, {bytes8, 13, 3, 0, 0},
        {kTideNone, 1, 3, 0, 0},
    };
    // A count of n adds the first n steps to the start value, unlike the station series, where n =
    // 1 is the base alone.
    for (const Count &c : counts) {
        std::int32_t v = 0, div = 0;
        EXPECT_EQ(mdb_ext_attr_count(ctx_.get(), c.at, c.n, &v, &div), c.status)
            << c.at << " " << c.n;
        if (c.status == 0) {
            EXPECT_EQ(v, c.value) << c.at << " " << c.n;
            EXPECT_EQ(div, c.divisor);
        }
    }
    mdb_tide_offset o{};
    o.pos = off;
    ASSERT_EQ(mdb_ext_attr_ref(ctx_.get(), &o), 0);
    EXPECT_EQ(o.kind, 4);
    EXPECT_EQ(o.offset, -135);
    EXPECT_EQ(o.value, 0xBEEF);
    o = {};
    o.pos = hours;
    ASSERT_EQ(mdb_ext_attr_ref(ctx_.get(), &o), 0);
    EXPECT_EQ(o.kind, 3);
    EXPECT_EQ(o.offset, 120);

    mdb_tide_item it{};
    // This call reads the first item and leaves the place of the next one in the structure. The
    // same structure must go unchanged into the calls that follow, until the item marked last; one
    // more call then returns 3.
    ASSERT_EQ(mdb_ext_lbl_item(ctx_.get(), items, &it), 0);
    EXPECT_EQ(it.value, 0x123u << 20);
    EXPECT_EQ(it.third, 0x2FFu);
    ASSERT_EQ(mdb_ext_lbl_rec(ctx_.get(), &it), 0);
    EXPECT_EQ(it.byte, 2);
    EXPECT_EQ(it.third, 0x5ABCu) << "the wide form, its skipped bytes passed";
    ASSERT_EQ(mdb_ext_lbl_rec(ctx_.get(), &it), 0);
    EXPECT_EQ(it.third, 9u);
    EXPECT_EQ(it.last, 1);
    EXPECT_EQ(mdb_ext_lbl_rec(ctx_.get(), &it), 3);
}

TEST_F(Tides, SubordinateStations) {
    Lbl lbl;
    lbl.prop_flags = 1u << 6;
    lbl.add_station(TideStation{});
    const std::uint32_t xrec_size = 200;
    lbl.xrec.resize(xrec_size, 0); // references of one byte
    struct Case {
        // The sixth number picks what is stored: 0 one ratio for both tides, 1 one ratio and one
        // offset for both, 2 two ratios, 3 two ratios and two offsets. In the first case the ratio
        // 100 is therefore not stored and 260 comes back twice. The flag before it is set only
        // where the corrections, -300 and 700, do not fit a signed byte.
        TideSub sub;
        mdb_tide_sub expected;
    } cases[] = {
        {{17, -95, 5, -6, false, 0, 260, 100, 0, 0}, {17, -95, 5, -6, 260, 260, 0, 0}},
        {{18, 180, -300, 700, true, 1, 120, 100, -200, 0},
         {18, 180, -300, 700, 120, 120, -200, -200}},
        {{19, 0, 0, 0, false, 2, 90, 110, 0, 0}, {19, 0, 0, 0, 90, 110, 0, 0}},
        {{20, 61, 1, 1, false, 3, 100, 100, -5, 7}, {20, 61, 1, 1, 100, 100, -5, 7}},
    };
    std::vector<std::uint32_t> props;
    for (const Case &c : cases) {
        PropRecord r;
        // The 1 is the width of the station reference in bytes and must agree with the section
        // size set above.
        r.f6 = PropRecord::Field6{0, tide_subordinate(c.sub, 1), 0};
        props.push_back(lbl.add_property(r));
    }
    open(lbl);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        mdb_rgn_obj pt{};
        pt.prop = props[i];
        pt.type = 29;
        mdb_poi_props p{};
        ASSERT_EQ(mdb_poi_props_read(ctx_.get(), &pt, &p), 0);
        mdb_tide_sub s{};
        ASSERT_EQ(mdb_ext_attr_text(ctx_.get(), &p, 29, 1, &s), 0) << i;
        const mdb_tide_sub &e = cases[i].expected;
        EXPECT_EQ(s.station, e.station) << i;
        EXPECT_EQ(s.time1, e.time1) << i;
        EXPECT_EQ(s.corr2, e.corr2) << i;
        EXPECT_EQ(s.corr3, e.corr3) << i;
        EXPECT_EQ(s.ratio1, e.ratio1) << i;
        EXPECT_EQ(s.ratio2, e.ratio2) << i;
        EXPECT_EQ(s.offset1, e.offset1) << i;
        EXPECT_EQ(s.offset2, e.offset2) << i;
        // The structure still holds the full record, so the ratio of 260 in the first case must be
        // overwritten with the default of 100.
        ASSERT_EQ(mdb_ext_attr_list(ctx_.get(), &p, 29, 2, &s), 0);
        EXPECT_EQ(s.station, e.station) << "kind 2: the reference only";
        EXPECT_EQ(s.ratio1, 100);
        EXPECT_EQ(mdb_ext_attr_text(ctx_.get(), &p, 28, 1, &s), 3) << "not a tide station";
        // The reader and the kind belong together: kind 1 is read by mdb_ext_attr_text, kind 2 by
        // mdb_ext_attr_list, and the crossed pairs give 3.
        EXPECT_EQ(mdb_ext_attr_text(ctx_.get(), &p, 29, 2, &s), 3);
        EXPECT_EQ(mdb_ext_attr_list(ctx_.get(), &p, 29, 1, &s), 3);
    }
}

} // namespace
