// The address-block writers against an independent decoder: each record form of the house-number
// streams, the reference runs, label masks and city blocks is written and read back; the
// encoders' streams decode to the numbers they were given; values a field cannot hold are refused.

#include "mapimg/addr.h"
#include "mapimg/net.h"
#include "support/idxdec/idxdec.h"
#include "support/netnod/netnod.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace {

using namespace tessel::mapimg;
namespace dec = tessel::test::idxdec;
using R = NumRecord::Kind;

// Writes house numbers, reference runs, label masks and whole address blocks with the map
// compiler's writers and reads them back with a decoder that shares no encoding step here. Small
// builders make single records for the hand-written streams, whose expected numbers are worked out
// in the tables. Seeded random ranges then go through the encoders that choose the records
// themselves. The address block test joins all parts in one NET file of three roads, and the last
// test lists input that must throw. Throughout, parity 0 means no numbers, 1 even, 2 odd and 3
// both.
NumRecord parity(std::uint8_t p0, std::uint8_t p1) {
    NumRecord r;
    r.kind = R::Parity;
    r.parity0 = p0;
    r.parity1 = p1;
    return r;
}
// The range runs from the start up to, but not including, start plus d. With the position at 10
// and d = 10 it spans 10 to 19, so an even side reads 10 to 18.
NumRecord range1(unsigned c, std::int32_t s, std::int32_t d, bool end = true) {
    NumRecord r;
    r.kind = R::Range1;
    r.c = c;
    r.s0 = s;
    r.d0 = d;
    r.end = end;
    return r;
}
// The bits of c and the flags decide which of the four numbers count; those that a record does not
// use are passed as 0 by the tables below.
NumRecord range2(unsigned c, unsigned flags, std::int32_t s0, std::int32_t d0, std::int32_t s1,
                 std::int32_t d1, bool end = true) {
    NumRecord r;
    r.kind = R::Range2;
    r.c = c;
    r.r = flags;
    r.s0 = s0;
    r.d0 = d0;
    r.s1 = s1;
    r.d1 = d1;
    r.end = end;
    return r;
}
// A skip stands for count whole segments without numbers, and leaves the running position alone:
// the range after it starts where it would have started without the skip.
NumRecord skip(unsigned count, bool wide = false) {
    NumRecord r;
    r.kind = R::Skip;
    r.count = count;
    r.long_skip = wide;
    return r;
}
// Changes the bit width of lengths when length is true, and of starts when it is false.
NumRecord width(bool length, unsigned bits, unsigned sign = 0) {
    NumRecord r;
    r.kind = R::Width;
    r.length = length;
    r.width = {bits, sign};
    return r;
}
// Five bits hold a start up to 31, enough for most of the tables; a case with larger or negative
// values gives its own widths or puts a width record before the range.
NumHeader header(std::uint32_t initial, NumWidth start = {5, 0}, NumWidth length = {5, 0}) {
    NumHeader h;
    h.initial = initial;
    h.start = start;
    h.length = length;
    return h;
}

using Pair = std::pair<std::int32_t, std::int32_t>;
// Reads exactly as many segments as asked for. A side without numbers comes back as the pair 0, 0,
// which is how the tables write it.
std::vector<std::array<Pair, 2>> decode_main(const Bytes &b, std::size_t segments, unsigned n = 5) {
    dec::Numbers d(b, false, n, 1, false);
    std::vector<std::array<Pair, 2>> out;
    for (std::size_t i = 0; i < segments; ++i) {
        const auto s = d.next_segment();
        out.push_back({Pair{s[0].first, s[0].last}, Pair{s[1].first, s[1].last}});
    }
    return out;
}

// Each case gives the records and the first and last number expected per segment and side. The
// running position moves on by each length: in the width case 3000 plus 2 leaves it at 3002, and
// the next start of 20 gives 3022.
TEST(HouseNumbers, MainRecordsDecodeToTheirRanges) {
    struct Case {
        const char *name;
        NumHeader h;
        std::vector<NumRecord> records;
        std::vector<std::array<Pair, 2>> want;
        unsigned n = 5;
    };
    // 1000 does not fit in the five bits used elsewhere, so this header takes the long form and
    // its case sets n to 12.
    NumHeader lng = header(1000);
    lng.long_initial = true;
    // In the two-sided case the sides end at 111 and 122 after the first record. The second starts
    // both at 123 and gives side 1 its old length of 20 again; the third stores only zeros, and
    // each side goes on from its own end with its last length, 126 to 128 and 143 to 162.
    const Case cases[] = {
        {"even range stored one past its last number",
         header(10),
         {parity(1, 0), range1(3, 0, 10)},
         {{Pair{10, 18}, Pair{0, 0}}}},
        {"one number of the wrong parity is none",
         header(11),
         {parity(1, 0), range1(3, 0, 0)},
         {{Pair{0, 0}, Pair{0, 0}}}},
        {"descending odd range keeps first above last",
         header(20, {5, 0}, {5, 1}),
         {parity(2, 0), range1(3, 0, -10)},
         {{Pair{19, 11}, Pair{0, 0}}}},
        {"one-sided range of side 1 in two's complement",
         header(100, {5, 2}),
         {parity(0, 3), range1(1, -8, 4)},
         {{Pair{0, 0}, Pair{92, 95}}}},
        {"skip of three leaves three segments without numbers",
         header(1),
         {parity(2, 0), skip(3), range1(3, 0, 10)},
         {{Pair{0, 0}, Pair{0, 0}},
          {Pair{0, 0}, Pair{0, 0}},
          {Pair{0, 0}, Pair{0, 0}},
          {Pair{1, 9}, Pair{0, 0}}}},
        {"wide skip",
         header(1),
         {parity(3, 0), skip(2, true), range1(3, 0, 2)},
         {{Pair{0, 0}, Pair{0, 0}}, {Pair{0, 0}, Pair{0, 0}}, {Pair{1, 2}, Pair{0, 0}}}},
        {"a width record holds for its segment only",
         header(0),
         {parity(3, 0), width(false, 12), range1(1, 3000, 2), range1(1, 20, 2)},
         {{Pair{3000, 3001}, Pair{0, 0}}, {Pair{3022, 3023}, Pair{0, 0}}}},
        {"two-sided ranges in every start and length form",
         header(100),
         {parity(3, 3), range2(1, 0, 1, 10, 2, 20), range2(3, 2, 1, 3, 0, 0),
          range2(57, 1, 0, 0, 0, 0), range2(9, 0, 2, 6, 4, 0), range2(15, 0, 5, 4, 0, 0)},
         {{Pair{101, 110}, Pair{102, 121}},
          {Pair{123, 125}, Pair{123, 142}},
          {Pair{126, 128}, Pair{143, 162}},
          {Pair{131, 136}, Pair{167, 172}},
          {Pair{142, 145}, Pair{142, 145}}}},
        {"long initial number through the map's number width",
         lng,
         {parity(3, 0), range1(3, 0, 1)},
         {{Pair{1000, 1000}, Pair{0, 0}}},
         12},
    };
    // The number width n is not part of the stream, so writer and reader must be given the same
    // one.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes b = num_stream(NumForm::Main, c.h, c.records, c.n);
        EXPECT_EQ(decode_main(b, c.want.size(), c.n), c.want);
    }
}

// In the extension form a segment can hold several records, each with a form per side and a label
// mask. A range with its end flag false leaves the segment open for the next one.
TEST(HouseNumbers, ExtensionRecordsCarryFormsMasksAndSegmentEnds) {
    NumRecord first = parity(3, 3);
    first.form0 = 0x45; // kind 5, sub-code 2: E before the digits
    first.form1 = 6;
    first.mask = 1;
    // Sets a new parity and mask but no form, so side 0 must still read back the form 0x45 from
    // the first parity record.
    NumRecord later = parity(2, 0);
    later.mask = 2;
    // From 5 the first range takes 5 and 6 and leaves the position at 7; plus 1 it gives 8 to 10
    // and leaves 11. The last starts at 12 with length 4, and of 12 to 15 the odd ones are 13 and
    // 15.
    const std::vector<NumRecord> records = {
        first,
        range2(1 | 2 | 4 | 8 | 16, 0, 0, 2, 0, 0, false), // both sides 5-6, more follow
        range2(1 | 2 | 4 | 8, 0, 1, 3, 0, 0, true),       // both 8-10, the segment ends
        skip(1),
        later,
        range1(1, 1, 4, true),
    };
    const Bytes b = num_stream(NumForm::Extension, header(5, {3, 0}, {4, 0}), records, 5, 2);
    dec::Numbers d(b, true, 5, 2, false);

    const auto s0 = d.next_records();
    ASSERT_EQ(s0.size(), 2u);
    EXPECT_EQ(s0[0].side[0], (dec::Range{5, 6, 3, 0x45}));
    EXPECT_EQ(s0[0].side[1], (dec::Range{5, 6, 3, 6}));
    EXPECT_EQ(s0[1].side[0], (dec::Range{8, 10, 3, 0x45}));
    EXPECT_EQ(s0[1].mask, 1);
    // The skipped segment still answers with one record, whose numbers are 0.
    const auto s1 = d.next_records();
    ASSERT_EQ(s1.size(), 1u);
    EXPECT_EQ(s1[0].side[0].first, 0);
    const auto s2 = d.next_records();
    ASSERT_EQ(s2.size(), 1u);
    EXPECT_EQ(s2[0].side[0], (dec::Range{13, 15, 2, 0x45}));
    EXPECT_EQ(s2[0].side[1].last, 0);
    EXPECT_EQ(s2[0].mask, 2);
}

// Ranges a compiler would give: mostly rising, some falling, sides that share a start, sides
// without numbers and segments without any, now and then a far jump.
NumSide random_side(std::mt19937 &rng, std::int32_t &at) {
    // The position is shared by both sides and by all segments of a stream, so numbers keep rising
    // along the road as a whole even where one range falls.
    NumSide s;
    s.parity = static_cast<std::uint8_t>(1 + rng() % 3);
    // One side in ten jumps ahead by up to 19999, far less than the gap of nearly five million
    // that the main form refuses in the last test.
    if (rng() % 10 == 0)
        at += static_cast<std::int32_t>(rng() % 20000);
    std::int32_t a = at + static_cast<std::int32_t>(rng() % 12);
    std::int32_t b = a + static_cast<std::int32_t>(rng() % 40);
    // Both ends may only move up by one, which keeps them in order: for an even side 7 and 12
    // become 8 and 12, and 7 and 7 become 8 and 8. An end of the wrong parity would be refused by
    // the encoder.
    if (s.parity != 3) {
        const int want = s.parity == 2 ? 1 : 0;
        a += (a & 1) != want;
        b += (b & 1) != want;
    }
    if (rng() % 5 == 0)
        std::swap(a, b);
    s.first = a;
    s.last = b;
    // The higher end counts, also after a swap; the next side may start on that same number or up
    // to 11 above it, jumps aside.
    at = std::max(a, b);
    return s;
}

// Of ten shapes, 0 has no numbers, 1 and 2 clear one side and 3 gives both sides the same ends.
// The others keep two independent sides.
NumRange random_range(std::mt19937 &rng, std::int32_t &at, unsigned labels) {
    NumRange g;
    const unsigned shape = rng() % 10;
    if (shape == 0)
        return g; // no numbers
    g.side[0] = random_side(rng, at);
    g.side[1] = random_side(rng, at);
    if (shape == 1)
        g.side[0] = NumSide{};
    if (shape == 2)
        g.side[1] = NumSide{};
    // Ends are copied only between sides of equal parity, since ends taken from an odd side would
    // not be valid on an even one.
    if (shape == 3 && g.side[1].parity == g.side[0].parity) {
        g.side[1].first = g.side[0].first;
        g.side[1].last = g.side[0].last;
    }
    for (auto &s : g.side)
        s.form = static_cast<std::uint8_t>(rng() % 4 == 0 ? rng() % 256 : 0);
    // One bit per label: with two labels the mask runs from 0 to 3.
    g.mask = static_cast<std::uint8_t>(rng() % (1u << labels));
    return g;
}

// For a side without numbers only the pair 0, 0 is compared, because random_range may have given
// it a form that no reader can get back. Forms are compared for extension streams only.
void expect_side(const dec::Range &got, const NumSide &want, bool ext) {
    if (!want.parity) {
        EXPECT_EQ(Pair(got.first, got.last), Pair(0, 0));
        return;
    }
    EXPECT_EQ(Pair(got.first, got.last), Pair(want.first, want.last));
    EXPECT_EQ(got.parity, want.parity);
    if (ext) {
        EXPECT_EQ(got.form, want.form);
    }
}

// The seeds are fixed, so a failure repeats, and the trace names the seed. Here the encoder picks
// records and widths itself, so only the decoded numbers are compared, not the bytes.
TEST(HouseNumbers, EncodedMainStreamsDecodeToTheirRanges) {
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        std::int32_t at = static_cast<std::int32_t>(rng() % 50);
        std::vector<NumRange> segs(1 + rng() % 60);
        for (auto &g : segs)
            g = random_range(rng, at, 1);
        const Bytes b = num_stream_for(segs);
        // Only the decoder is told about swapped sides, and the expected sides are the same both
        // times.
        for (const bool swapped : {false, true}) {
            dec::Numbers d(b, false, 5, 1, swapped);
            for (const auto &g : segs) {
                const auto got = d.next_segment();
                expect_side(got[0], g.side[0], false);
                expect_side(got[1], g.side[1], false);
            }
        }
    }
}

// The position runs on across segments, and each segment gets up to three sub-ranges.
TEST(HouseNumbers, EncodedExtensionStreamsDecodeToTheirSubRanges) {
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        const unsigned labels = 1 + rng() % 4;
        std::int32_t at = 0;
        std::vector<std::vector<NumRange>> segs(1 + rng() % 30);
        for (auto &seg : segs)
            for (unsigned k = rng() % 4; k > 0; --k) {
                NumRange g = random_range(rng, at, labels);
                // A range with no numbers on either side is dropped: in the stream it could not be
                // told from a segment without sub-ranges.
                if (g.side[0].parity || g.side[1].parity)
                    seg.push_back(g);
            }
        const Bytes b = num_ext_stream_for(segs, labels);
        dec::Numbers d(b, true, 5, labels, false);
        for (const auto &seg : segs) {
            const auto got = d.next_records();
            if (seg.empty()) {
                ASSERT_EQ(got.size(), 1u);
                EXPECT_EQ(Pair(got[0].side[0].first, got[0].side[1].first), Pair(0, 0));
                continue;
            }
            // Stops here on a wrong count, as the loop below indexes got by the positions of seg.
            ASSERT_EQ(got.size(), seg.size());
            for (std::size_t k = 0; k < seg.size(); ++k) {
                expect_side(got[k].side[0], seg[k].side[0], true);
                expect_side(got[k].side[1], seg[k].side[1], true);
                EXPECT_EQ(got[k].mask, seg[k].mask);
            }
        }
    }
}

TEST(ReferenceRuns, EveryCodeAndRunLengthReadsBack) {
    // Each run byte's code as the reader applies it to the values before.
    const std::vector<IdRun> runs = {
        {2, 3, {7, 9}},     // side 0 7, side 1 9, two segments
        {1, 1, {8}},        // side 0 only
        {1, 2, {300}},      // side 1 only
        {40, 0, {5}},       // both, a run beyond 32 in two bytes
        {1, 6, {}},         // side 1 none
        {1, 5, {}},         // side 0 none
        {3, 0, {6}, true},  // a short run in the long form
        {1, 7, {}},         // no change, the code in the second byte
        {1, 4, {}},         // both none
        {1024, 0, {70000}}, // the longest run
    };
    // 70000 is above 65535, so these values need three bytes.
    for (const unsigned width : {3u}) {
        const Bytes b = id_run_stream(runs, width);
        dec::IdRuns d(b, width);
        using P = std::array<std::uint32_t, 2>;
        const std::uint32_t N = dec::kNone;
        // Code 3 sets both sides to their own values, giving 7 and 9 twice; code 1 then changes
        // side 0 to 8 and code 2 side 1 to 300, while the other side keeps its value.
        std::vector<P> want = {{7, 9}, {7, 9}, {8, 9}, {8, 300}};
        want.insert(want.end(), 40, P{5, 5});
        want.push_back({5, N});
        want.push_back({N, N});
        want.insert(want.end(), 3, P{6, 6});
        want.push_back({6, 6});
        want.push_back({N, N});
        want.insert(want.end(), 1024, P{70000, 70000});
        want.push_back({N, N}); // past the stream
        for (std::size_t i = 0; i < want.size(); ++i)
            ASSERT_EQ(d.next(), want[i]) << "segment " << i;
    }
}

TEST(ReferenceRuns, EncodedValuesReadBack) {
    using P = SidePair;
    const std::vector<P> segs = {{1, 1}, {1, 1}, {1, 2}, {3, 2}, {0, 2}, {0, 0}, {4, 0},
                                 {4, 5}, {0, 6}, {7, 7}, {7, 7}, {7, 7}, {9, 0}};
    // 1500 equal segments exceed the longest run of 1024, so the encoder has to split them, and
    // the pair after them shows whether the lengths still add up.
    std::vector<P> many(1500, P{2, 3});
    many.push_back({4, 4});
    for (const auto &input : {segs, many}) {
        for (const unsigned width : {1u, 2u}) {
            dec::IdRuns d(id_run_stream(id_runs_for(input), width), width);
            for (const P &want : input) {
                auto got = d.next();
                for (auto &v : got)
                    v = v == dec::kNone ? 0 : v; // 0 is none to the readers as well
                EXPECT_EQ(got, want);
            }
        }
    }
}

TEST(LabelMasks, PackedMasksReadBackForEveryLabelCount) {
    for (unsigned labels = 1; labels <= 4; ++labels) {
        SCOPED_TRACE(labels);
        std::mt19937 rng(labels);
        // Forty runs of 1 to 5 equal masks, except the eighth, which may reach 150 segments so
        // that long runs are tried too.
        std::vector<std::uint8_t> masks;
        for (int run = 0; run < 40; ++run)
            masks.insert(masks.end(), 1 + rng() % (run == 7 ? 150 : 5),
                         static_cast<std::uint8_t>(rng() % (1u << labels)));
        dec::Masks d(mask_stream(mask_runs_for(masks, labels)));
        for (const auto m : masks)
            ASSERT_EQ(d.next(labels) & ((1u << labels) - 1), m);
        EXPECT_EQ(d.next(labels), 15); // every label once the stream is used up
    }
    // A run that announces more bytes than are left is damaged data, not a crash.
    dec::Masks bad(Bytes{0x80, 0x01});
    // Unlike a stream that is simply used up, which answers with every label, one that breaks off
    // inside a run must throw.
    EXPECT_THROW(bad.next(2), dec::DecodeError);
}

// Without a data reference the road has no routing part, which the refusal of city blocks below
// relies on.
NetRoad road_with(std::vector<std::uint32_t> labels, std::optional<std::uint32_t> data_ref) {
    NetRoad r;
    for (auto l : labels)
        r.labels.push_back({l, std::nullopt});
    r.levels = {{{1, 1}, {2, 1}}};
    r.length = 100;
    if (data_ref) {
        NetRouting rt;
        rt.data_ref = *data_ref;
        r.routing = rt;
    }
    return r;
}

// The counts fix the widths of the references: 300 postal codes need two bytes, 40 cities one.
// Writer and decoder must therefore work from the same counts.
TEST(AddressBlock, EveryPartReadsBackFromTheRoadRecords) {
    const dec::LblCounts counts{300, 40};
    using P = SidePair;

    // Road 0: run streams, main numbers, three city blocks, an extension part, a label-mask
    // stream and a road link; its sides are swapped.
    NetRoad a = road_with({0x10, 0x20}, 0x1234);
    a.flag_b5 = true;
    AddrBlock ab;
    ab.nodes = 4;
    ab.zip_width = addr_ref_width(counts.zips);
    ab.city_width = addr_ref_width(counts.cities);
    ab.zips = addr_refs_for({{260, 261}, {260, 261}, {0, 261}, {12, 12}}, ab.zip_width);
    ab.cities = addr_refs_for({{3, 4}, {3, 4}, {3, 4}, {5, 0}}, ab.city_width);
    // Has to follow the assignment above, which would replace it; the decoded city_coding of 1
    // proves that the forced form was written.
    ab.cities.coding = 1; // the 16-bit length form
    // Segment 1 has no numbers, segment 2 only side 0, and segment 3 only side 1, falling from 31
    // to 11.
    std::vector<NumRange> main(4);
    main[0].side[0] = {2, 10, 1, 0};
    main[0].side[1] = {1, 9, 2, 0};
    main[2].side[0] = {12, 12, 1, 0};
    main[3].side[1] = {31, 11, 2, 0};
    ab.numbers = num_stream_for(main);
    ab.city_count = counts.cities;
    // The low two bits of each value are a tag and the rest is the city: 9 << 2 | 1 is 37 and
    // reads back as tag 1 with city 9. The width is thus taken from the count shifted by two.
    CityBlock tagged{
        CityBlock::Kind::Tagged, 0, 0,
        id_run_stream(
            id_runs_for({{9 << 2 | 1, 0}, {9 << 2 | 1, 0}, {3 << 2 | 2, 3 << 2 | 2}, {0, 0}}),
            addr_ref_width(counts.cities << 2))};
    CityBlock direct{CityBlock::Kind::Direct, 2, 39, {}};
    CityBlock shorter{CityBlock::Kind::Short, 3, 0, id_run_stream(id_runs_for({{1, 2}}), 1)};
    ab.blocks = {tagged, direct, shorter};
    NumRange e;
    e.side[0] = {101, 103, 2, 0x45};
    e.mask = 2;
    ab.extension = num_ext_stream_for({{}, {e, e}, {}, {}}, 2);
    ab.extension_padding = 2;
    // A mask stream and a default mask exclude each other, so the default must be cleared before
    // the stream is set.
    ab.default_mask = 0;
    ab.masks = mask_stream(mask_runs_for({1, 1, 3, 2}, 2));
    ab.link = 0x123456;
    // The block must be applied before the roads are put into the NetFile, which takes copies of
    // them.
    addr_apply(a, ab);

    // Road 1: a postal code for the whole road, no cities, no numbers, a long city block.
    NetRoad b = road_with({0x30}, 0x20);
    AddrBlock bb;
    bb.nodes = 2;
    bb.zip_width = 2;
    // Coding 2 gives one postal code for the whole road, so both sides of both segments must read
    // 299.
    bb.zips.coding = 2;
    bb.zips.index = 299;
    bb.number_coding = 3;
    bb.city_count = counts.cities;
    Bytes long_runs = id_run_stream(id_runs_for({{1, 1}, {2, 2}}), 1);
    bb.blocks = {CityBlock{CityBlock::Kind::Long, 1, 0, long_runs}};
    addr_apply(b, bb);

    // Road 2: routing data only.
    NetRoad c = road_with({0x40}, 0x30);

    NetFile nf;
    nf.roads = {a, b, c};
    nf.shift = 1;
    // Each entry is a road's index and a label's index on that road, so {0, 1} is the second label
    // of road 0. They are written in the given order, not by label.
    nf.sorted = {{1, 0}, {0, 1}, {0, 0}, {2, 0}};
    nf.house_width = 5;
    std::vector<std::uint32_t> refs;
    const Bytes net = net_build(nf, &refs);

    const auto sorted = dec::sorted_roads(net);
    ASSERT_EQ(sorted.size(), 4u);
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        EXPECT_EQ(sorted[i].road, refs[nf.sorted[i].first]);
        EXPECT_EQ(sorted[i].label, nf.sorted[i].second);
    }
    EXPECT_EQ(dec::net_index(net).house_width, 5u);

    const std::uint32_t N = dec::kNone;
    const dec::AddrRoad ra = dec::road_addresses(net, refs[0], counts);
    ASSERT_EQ(ra.segments.size(), 4u);
    EXPECT_EQ(ra.data_ref, 0x1234u);
    EXPECT_EQ(ra.link, 0x123456u);
    EXPECT_EQ(ra.city_coding, 1u);
    const std::array<P, 4> zips = {P{260, 261}, P{260, 261}, P{0, 261}, P{12, 12}};
    const std::array<P, 4> cities = {P{3, 4}, P{3, 4}, P{3, 4}, P{5, 0}};
    const std::array<std::uint8_t, 4> masks = {1, 1, 3, 2};
    for (std::size_t s = 0; s < 4; ++s) {
        SCOPED_TRACE(s);
        const auto &seg = ra.segments[s];
        for (int side = 0; side < 2; ++side) {
            // None and 0 count as the same, so the tables write 0 for a side without a reference.
            EXPECT_EQ(seg.zip[side] == N ? 0 : seg.zip[side], zips[s][side]);
            EXPECT_EQ(seg.city[side] == N ? 0 : seg.city[side], cities[s][side]);
            expect_side(seg.numbers[side], main[s].side[side], false);
        }
        // The road has two labels, so only the low two bits of the mask mean anything.
        EXPECT_EQ(seg.mask & 3, masks[s]);
        // The direct block has no run stream: city 39 holds for both sides of every segment.
        // Decoded cities carry their tag in the top two bits.
        EXPECT_EQ(seg.blocks[1], (std::array<std::uint32_t, 2>{2u << 30 | 39, 2u << 30 | 39}));
    }
    EXPECT_EQ(ra.segments[0].blocks[0], (std::array<std::uint32_t, 2>{1u << 30 | 9, N}));
    EXPECT_EQ(ra.segments[2].blocks[0], (std::array<std::uint32_t, 2>{2u << 30 | 3, 2u << 30 | 3}));
    EXPECT_EQ(ra.segments[3].blocks[0], (std::array<std::uint32_t, 2>{N, N}));
    EXPECT_EQ(ra.segments[0].blocks[2], (std::array<std::uint32_t, 2>{3u << 30 | 1, 3u << 30 | 2}));
    ASSERT_EQ(ra.segments[1].ext.size(), 2u);
    expect_side(ra.segments[1].ext[1].side[0], e.side[0], true);
    EXPECT_EQ(ra.segments[1].ext[1].mask, 2);

    // The other decoder finds the routing part behind part A.
    namespace nn = tessel::test::netnod;
    // The size of part A comes from the address decoder, so agreement here checks that size as
    // well.
    EXPECT_EQ(nn::net_road(net, refs[0], ra.part_a_size).data_ref, 0x1234u);
    EXPECT_EQ(
        nn::net_road(net, refs[1], dec::road_addresses(net, refs[1], counts).part_a_size).data_ref,
        0x20u);

    const dec::AddrRoad rb = dec::road_addresses(net, refs[1], counts);
    ASSERT_EQ(rb.segments.size(), 2u);
    EXPECT_EQ(rb.segments[1].zip, (std::array<std::uint32_t, 2>{299, 299}));
    EXPECT_EQ(rb.segments[1].city, (std::array<std::uint32_t, 2>{N, N}));
    EXPECT_EQ(rb.segments[1].blocks[0], (std::array<std::uint32_t, 2>{1u << 30 | 2, 1u << 30 | 2}));
    EXPECT_FALSE(rb.link);

    // A road without an address block gives no segments, yet its routing reference must still be
    // found.
    const dec::AddrRoad rc = dec::road_addresses(net, refs[2], counts);
    EXPECT_TRUE(rc.segments.empty());
    EXPECT_EQ(rc.data_ref, 0x30u);
}

// Every case builds its input inside its function, so that the throw falls within the check
// whichever call raises it.
TEST(AddressBlock, ValuesAFieldCannotHoldAreRefused) {
    const std::vector<std::pair<const char *, std::function<void()>>> cases = {
        {"no address nodes",
         [] {
             NetRoad r = road_with({1}, 1);
             AddrBlock a;
             a.nodes = 0;
             addr_apply(r, a);
         }},
        {"more than 1024 address nodes",
         [] {
             NetRoad r = road_with({1}, 1);
             AddrBlock a;
             a.nodes = 1025;
             addr_apply(r, a);
         }},
        {"a postal code beyond its width",
         [] {
             NetRoad r = road_with({1}, 1);
             AddrBlock a;
             // No width is set, so the code gets the default one, which 256 is too large for.
             a.zips.coding = 2;
             a.zips.index = 256;
             addr_apply(r, a);
         }},
        {"a city block without routing data",
         [] {
             NetRoad r = road_with({1}, std::nullopt);
             AddrBlock a;
             a.blocks = {CityBlock{CityBlock::Kind::Short, 0, 0, Bytes{0}}};
             addr_apply(r, a);
         }},
        {"a direct city beyond its width",
         [] {
             NetRoad r = road_with({1}, 1);
             AddrBlock a;
             a.city_count = 10; // one byte: cities 1 to 32
             a.blocks = {CityBlock{CityBlock::Kind::Direct, 0, 33, {}}};
             addr_apply(r, a);
         }},
        {"a mask stream with a default mask",
         [] {
             NetRoad r = road_with({1}, 1);
             AddrBlock a;
             a.masks = {0x41, 1};
             addr_apply(r, a);
         }},
        {"a run of 1025 segments",
         [] {
             id_run_stream({{1025, 0, {1}}}, 1);
         }},
        {"a reference beyond its width",
         [] {
             id_run_stream({{1, 0, {256}}}, 1);
         }},
        {"a mask naming a label the road lacks", [] { mask_runs_for({4}, 2); }},
        {"a start delta wider than the segment's width",
         [] {
             // The first 3000 fits thanks to the 12-bit width record; that record ends with its
             // segment, so the second 3000 meets the header's five bits again.
             num_stream(NumForm::Main, header(0),
                        {parity(3, 0), width(false, 12), range1(1, 3000, 2), range1(1, 3000, 2)});
         }},
        {"an even range with odd ends",
         [] {
             std::vector<NumRange> g(1);
             g[0].side[0] = {3, 9, 1, 0};
             num_stream_for(g);
         }},
        {"numbers too far apart for the main form",
         [] {
             std::vector<NumRange> g(2);
             // The first range ends at 1, so the second needs a start almost five million further
             // on.
             g[0].side[0] = {1, 1, 3, 0};
             g[1].side[0] = {5000000, 5000000, 3, 0};
             num_stream_for(g);
         }},
        {"a sorted entry naming a missing label",
         [] {
             NetFile nf;
             nf.roads = {road_with({1}, 1)};
             nf.sorted = {{0, 1}};
             net_build(nf);
         }},
    };
    // Only std::invalid_argument or a type derived from it passes; any other exception fails the
    // case, which is printed by name.
    for (const auto &[name, fn] : cases)
        EXPECT_THROW(fn(), std::invalid_argument) << name;
}

} // namespace
