// Address blocks of the compiled maps' roads: the block decoder and the stream decoders, stepped
// segment by segment as the address searches step them, against the tests' own decoder.

#include "MDB/mdb_addr.h"
#include "MDB/mdb_fixture.h"
#include "RTE/rte_maps.h"
#include "RTE/rte_net.h"
#include "mapimg/addr.h"
#include "mapimg/net.h"
#include "mapimg/rgnmap.h"
#include "support/idxdec/idxdec.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace rte_test;
namespace dec = tessel::test::idxdec;

// Fixture for the checks on compiled maps. Its tests share one course: open a map with detail,
// take the raw road section as bytes, and let the other decoder read each road from those bytes
// while the library answers through ctx_. The name counts handed to the other decoder come from
// ctx_, so a map must be open before they are taken.
class AddrBlocks : public CompiledMaps {};

// A city-block value as the tests' decoder gives it: tag << 30 | index, none for an empty one.
std::uint32_t block_value(const mdb_addr_info &a, unsigned i, std::uint32_t v) {
    // The marker is tested before any bits are taken apart; otherwise it would be split into a tag
    // and an index like a real value.
    if (v == MDB_ADDR_NONE)
        return dec::kNone;
    // A tagged block keeps the tag in the low two bits and the index above them, so 14 (3 << 2 |
    // 2) becomes 2 << 30 | 3 = 0x80000003. Values 0 to 3 have index 0 and count as empty whatever
    // their tag.
    if (a.blk_tagged[i])
        return v < 4 ? dec::kNone : (v & 3) << 30 | v >> 2;
    // Here the whole value is the index and the tag is the same for the entire block: index 7
    // under tag 2 gives 0x80000007. Index 0 is empty, so the tag must not be put on it.
    return v == 0 ? dec::kNone : static_cast<std::uint32_t>(a.blk_tag[i]) << 30 | v;
}

// The form is compared for extension records alone; for the main stream it is set to 0, so
// whatever the library leaves in that field does not matter.
dec::Range side_range(const mdb_num_stream &n, int side, bool ext) {
    return {n.first[side], n.last[side], n.parity[side], ext ? n.form[side] : std::uint8_t{0}};
}

// Steps every stream of the block through all segments and compares each with the other decoder.
void expect_block(mdb_map_ctx *ctx, mdb_addr_info a, const dec::AddrRoad &want) {
    // This has to be fatal: the loop below runs to a.nodes and uses the same number to index
    // want.segments.
    ASSERT_EQ(a.nodes, want.segments.size());
    EXPECT_EQ(a.part_a, want.part_a_size);
    EXPECT_EQ(a.blocks, want.city_blocks);
    EXPECT_EQ(a.has_ext != 0, want.extension);
    // A road without a link must give all ones, which stands here for the other decoder's empty
    // optional.
    EXPECT_EQ(mdb_addr_link(a), want.link ? *want.link : 0xFFFFFFFFu);
    // Each stream has its own reader, since the streams advance at different rates: the runs once
    // per segment, the extension once per record.
    mdb_addr_rdr zr{}, cr{}, nr{}, er{}, mr{}, br[3]{};
    // The readers are opened without asking whether the stream has any bytes, so opening an absent
    // stream must succeed too.
    ASSERT_EQ(mdb_addr_rdr_open(ctx, &zr, a.zip.strm), 0);
    ASSERT_EQ(mdb_addr_rdr_open(ctx, &cr, a.city.strm), 0);
    ASSERT_EQ(mdb_addr_rdr_open(ctx, &nr, a.main.strm), 0);
    ASSERT_EQ(mdb_addr_rdr_open(ctx, &er, a.ext.strm), 0);
    ASSERT_EQ(mdb_addr_rdr_open(ctx, &mr, a.mask.strm), 0);
    for (unsigned i = 0; i < a.blocks; ++i)
        ASSERT_EQ(mdb_addr_rdr_open(ctx, &br[i], a.blk[i].strm), 0);
    // Unlike in block_value, a zero passes through unchanged here; only the marker is translated.
    const auto none0 = [](std::uint32_t v) { return v == MDB_ADDR_NONE ? dec::kNone : v; };
    for (std::size_t s = 0; s < a.nodes; ++s) {
        SCOPED_TRACE("segment " + std::to_string(s));
        const dec::AddrSegment &w = want.segments[s];
        // The run step is called for every segment, even where one value serves the whole road,
        // because it also counts down the current run.
        ASSERT_EQ(mdb_id_run_next(&a.zip, &zr), 0);
        ASSERT_EQ(mdb_id_run_next(&a.city, &cr), 0);
        EXPECT_EQ(none0(a.zip.v0), w.zip[0]);
        EXPECT_EQ(none0(a.zip.v1), w.zip[1]);
        EXPECT_EQ(none0(a.city.v0), w.city[0]);
        EXPECT_EQ(none0(a.city.v1), w.city[1]);
        for (unsigned i = 0; i < a.blocks; ++i) {
            ASSERT_EQ(mdb_id_run_next(&a.blk[i], &br[i]), 0);
            EXPECT_EQ(block_value(a, i, a.blk[i].v0), w.blocks[i][0]) << "block " << i;
            EXPECT_EQ(block_value(a, i, a.blk[i].v1), w.blocks[i][1]) << "block " << i;
        }
        // A road may have no main stream at all; then there is nothing to step, and the ranges of
        // the other decoder are not looked at.
        if (a.main.strm.len) {
            ASSERT_EQ(mdb_num_next(&a.main, &nr, 0), 0);
            EXPECT_EQ(side_range(a.main, 0, false), w.numbers[0]);
            EXPECT_EQ(side_range(a.main, 1, false), w.numbers[1]);
        }
        if (a.has_mask) {
            ASSERT_EQ(mdb_mask_next(&a.mask, &mr, a.labels), 0);
            // Only the low four bits are compared; higher bits in either value are ignored.
            EXPECT_EQ(a.mask.value & 15, w.mask & 15u);
        }
        if (a.has_ext) {
            std::size_t k = 0;
            // Each segment takes at least one record from the extension stream, and the record
            // that sets ended is its last. Testing first would see the flag left by the segment
            // before.
            do {
                ASSERT_EQ(mdb_num_next(&a.ext, &er, 1), 0);
                // Checked before w.ext[k] is read, so a decoder that misses the end of a segment
                // fails here instead of running past the vector.
                ASSERT_LT(k, w.ext.size());
                EXPECT_EQ(side_range(a.ext, 0, true), w.ext[k].side[0]) << "record " << k;
                EXPECT_EQ(side_range(a.ext, 1, true), w.ext[k].side[1]) << "record " << k;
                EXPECT_EQ(a.ext.mask, w.ext[k].mask) << "record " << k;
                ++k;
            } while (!a.ext.ended);
            // Stopping too early shows up here: a segment with two records must leave k at 2.
            EXPECT_EQ(k, std::max<std::size_t>(w.ext.size(), 1));
        }
    }
}

TEST_F(AddrBlocks, EveryRoadOfTheCompiledMapsDecodesAsTheOtherDecoderReadsIt) {
    std::size_t with_numbers = 0, with_ext = 0, with_blocks = 0;
    for (const CompiledMap &m : maps_) {
        if (!m.detail)
            continue;
        open(m);
        const Bytes net = subfile(m, "NET");
        const dec::LblCounts counts{ctx_->lbl.index.count, ctx_->lbl.city.count};
        for (const std::uint32_t ref : road_refs()) {
            SCOPED_TRACE(m.name + " road " + std::to_string(ref));
            const dec::AddrRoad want = dec::road_addresses(net, ref, counts);
            mdb_net_road_rec rec{};
            rec.road = ref;
            // The road record is read first because the address block is found through it; rec
            // needs nothing but the reference set.
            ASSERT_EQ(mdb_net_road_read(ctx_.get(), &rec, 0, nullptr, 0), 0);
            mdb_addr_info a{};
            ASSERT_EQ(mdb_net_addr_info(ctx_.get(), &rec, &a), 0);
            expect_block(ctx_.get(), a, want);
            // A fatal failure in expect_block has only ended that call. Without this return the
            // loop would go on through the remaining roads and maps.
            if (HasFatalFailure())
                return;
            with_numbers += a.main.strm.len != 0;
            with_ext += a.has_ext;
            with_blocks += a.blocks != 0;
        }
    }
    // Both extracts carry house numbers; the block forms beyond them are the drawn roads' part.
    EXPECT_GT(with_numbers, 0u);
    // How often the rarer forms occur depends on the map data, so these counts go to the test
    // report and are not asserted.
    RecordProperty("roads_with_numbers", static_cast<int>(with_numbers));
    RecordProperty("roads_with_extension", static_cast<int>(with_ext));
    RecordProperty("roads_with_city_blocks", static_cast<int>(with_blocks));
}

// The reverse address on the compiled maps: the walk counts the block's address nodes; a
// segment's first node gives each side's first number and its last node the last; the nearest road
// to the middle of a segment (the routine of the nearest-road finds) gives its middle number
// back on that road, segment and label.
TEST_F(AddrBlocks, ReverseAddressAlongEveryNumberedSegment) {
    std::size_t segments = 0, round_trips = 0, unreachable = 0;
    for (const CompiledMap &m : maps_) {
        if (!m.detail)
            continue;
        open(m);
        const Bytes net = subfile(m, "NET");
        const dec::LblCounts counts{ctx_->lbl.index.count, ctx_->lbl.city.count};
        mdb_rgn_ref_obj obj{};
        obj.obj.points = buf_.data();
        // The capacity is given as two points less than the buffer holds. obj only points into
        // buf_, and the calls below reuse the same buffer, so their results are read from the
        // output records and not from the points.
        const auto cap = static_cast<std::uint16_t>(buf_.size() - 2);
        for (const std::uint32_t ref : road_refs()) {
            const dec::AddrRoad want = dec::road_addresses(net, ref, counts);
            // Codings 0 and 1 come with a number stream; a road with a higher coding has no ranges
            // here to compare.
            if (want.number_coding >= 2 || want.segments.empty())
                continue;
            SCOPED_TRACE(m.name + " road " + std::to_string(ref));
            mdb_addr_pos_req req{};
            req.road = ref;
            // A segment number past the end makes the walk run to the end of the road, and the
            // answer names the last segment it reached. With out.segment 3, walked becomes 4, and
            // entry 4 of a block of five is the tail.
            req.segment = 0xFFFF;
            mdb_addr_pos out{};
            ASSERT_EQ(mdb_addr_at_pos_do(ctx_.get(), &obj, cap, 0, &req, &out), 0);
            // The compiler counts the road's last point among the address nodes, so the block holds
            // one entry past the last segment the walk reaches; it must hold no numbers.
            ASSERT_LE(out.segment + 1u, want.segments.size()) << "address nodes walked";
            const std::size_t walked = out.segment + 1u;
            // A tail entry counts as numbered only if a side has a parity and at least one end
            // other than 0. The total is checked once, after all maps.
            for (std::size_t s = walked; s < want.segments.size(); ++s) {
                const auto &tail = want.segments[s].numbers;
                for (const auto &r : tail)
                    unreachable += r.parity != 0 && (r.first != 0 || r.last != 0);
            }
            for (std::uint16_t s = 0; s < walked; ++s) {
                const auto &w = want.segments[s].numbers;
                if (w[0].parity == 0 && w[1].parity == 0)
                    continue;
                SCOPED_TRACE("segment " + std::to_string(s));
                ++segments;
                mdb_addr_pos at_first{}, at_last{}, mid{};
                // The request is cleared for each segment, since the one before left its position
                // in along; zero asks for the first node.
                req = {};
                req.road = ref;
                req.segment = s;
                ASSERT_EQ(mdb_addr_at_pos_do(ctx_.get(), &obj, cap, 0, &req, &at_first), 0);
                // A distance beyond any segment is cut back to the segment's end. The answer's
                // along is then the full length, which is used below to find the middle.
                req.along = 0xFFFFFFFF;
                ASSERT_EQ(mdb_addr_at_pos_do(ctx_.get(), &obj, cap, 0, &req, &at_last), 0);
                EXPECT_EQ(at_first.segment, s);
                EXPECT_EQ(at_last.segment, s);
                for (int side = 0; side < 2; ++side) {
                    // The other side may still be numbered, so only this side is passed over. A
                    // range of 0 to 0 counts as no numbers even when its parity is set.
                    if (w[side].parity == 0 || (w[side].first == 0 && w[side].last == 0))
                        continue;
                    EXPECT_EQ(at_first.side[side].number,
                              static_cast<std::uint32_t>(w[side].first));
                    EXPECT_EQ(at_last.side[side].number, static_cast<std::uint32_t>(w[side].last));
                    EXPECT_EQ(at_first.side[side].city, want.segments[s].city[side]);
                    EXPECT_EQ(at_first.side[side].zip, want.segments[s].zip[side]);
                }
                const std::uint32_t length = at_last.along;
                // Very short segments take no part in the round trip: a length of 63 is left out,
                // while 64 is asked at 32.
                if (length < 64)
                    continue;
                req.along = length / 2;
                ASSERT_EQ(mdb_addr_at_pos_do(ctx_.get(), &obj, cap, 0, &req, &mid), 0);
                const utl_pos_sc p{mid.lat, mid.lon};
                // The area reaches 0x100 units from the point in each direction, upper bounds
                // first and then lower. It lives in the context, not in the call's arguments, so
                // it has to be set before the nearest-road call.
                ctx_->search = {p.lat + 0x100, p.lon + 0x100, p.lat - 0x100, p.lon - 0x100};
                // With room for one candidate, only the nearest road comes back, so a road
                // crossing at this point can take the place of the one asked for.
                mdb_road_near cand[1];
                mdb_addr_pos back{};
                mdb_rgn_ref_obj near{};
                near.obj.points = buf_.data();
                ASSERT_EQ(mdb_near_road_addr(ctx_.get(), &p, &near, cap, cand, 1, &back), 0);
                if (cand[0].net_ref != ref)
                    continue; // another road passes through the same point
                ++round_trips;
                EXPECT_EQ(back.segment, s);
                EXPECT_EQ(back.label, mid.label);
                // The distance is worked out again from a point in map units, so rounding may move
                // it slightly; exact equality would be too strict.
                EXPECT_NEAR(static_cast<double>(back.along), mid.along, 4.0);
                // Numbers of one parity lie two apart, so a small shift along the road may change
                // the answer by one house, such as 14 to 16.
                for (int side = 0; side < 2; ++side)
                    EXPECT_NEAR(static_cast<double>(back.side[side].number), mid.side[side].number,
                                2.0);
            }
        }
    }
    EXPECT_GT(segments, 0u);
    // Short segments and shared points drop out of the round trip, but they must stay the
    // minority: of 101 segments at least 51 have to come back.
    EXPECT_GT(round_trips, segments / 2);
    EXPECT_EQ(unreachable, 0u) << "numbers past the road's last segment";
}

// The address search on the compiled maps: each side's first and last number of every numbered
// segment is found exactly on its street, on that road, segment and side, placed at the segment's
// first and last address node.
TEST_F(AddrBlocks, EveryStoredRangeEndIsFoundOnItsStreet) {
    std::size_t found = 0;
    for (const CompiledMap &m : maps_) {
        if (!m.detail)
            continue;
        open(m);
        const Bytes net = subfile(m, "NET");
        const dec::LblCounts counts{ctx_->lbl.index.count, ctx_->lbl.city.count};
        mdb_rgn_ref_obj obj{};
        obj.obj.points = buf_.data();
        const auto cap = static_cast<std::uint16_t>(buf_.size() - 2);
        for (const std::uint32_t ref : road_refs()) {
            const dec::AddrRoad want = dec::road_addresses(net, ref, counts);
            if (want.number_coding >= 2 || want.segments.empty())
                continue;
            SCOPED_TRACE(m.name + " road " + std::to_string(ref));
            mdb_net_road_rec rec{};
            rec.road = ref;
            ASSERT_EQ(mdb_net_road_read(ctx_.get(), &rec, 0, nullptr, 0), 0);
            for (std::uint16_t s = 0; s < want.segments.size(); ++s)
                for (std::uint8_t side = 0; side < 2; ++side) {
                    const dec::Range &w = want.segments[s].numbers[side];
                    if (w.parity == 0 || (w.first == 0 && w.last == 0))
                        continue;
                    // Both ends are searched separately; a range of a single number is therefore
                    // searched twice with the same text.
                    for (const bool at_last : {false, true}) {
                        const std::int32_t number = at_last ? w.last : w.first;
                        // The request keeps a pointer to these characters, so the string must live
                        // until the search is done.
                        const std::string text = std::to_string(number);
                        SCOPED_TRACE("segment " + std::to_string(s) + " side " +
                                     std::to_string(side) + " number " + text);
                        mdb_addr_req q{};
                        q.text = text.c_str();
                        q.street = rec.labels[0].lbl;
                        // Place and postal code are left open, so the street label and the number
                        // alone have to lead to the road.
                        q.place = q.zip = MDB_ADDR_NONE;
                        mdb_addr_match res[50];
                        ASSERT_EQ(mdb_addr_find(ctx_.get(), &q, &obj, cap, res, 50, 0), 0);
                        ASSERT_NE(res[0].number, static_cast<std::int32_t>(MDB_ADDR_NONE));
                        const mdb_addr_match *hit = nullptr;
                        // The results end at the first entry without a number, but a full array
                        // has no such entry, so the loop is bounded by the array as well. The same
                        // number may exist on other roads or segments of the street, hence the
                        // search for the exact origin. A sub_range of 0 is required too.
                        for (const mdb_addr_match &r : res) {
                            if (r.number == static_cast<std::int32_t>(MDB_ADDR_NONE))
                                break;
                            if (!(r.score & MDB_ADDR_INEXACT) && r.road == ref && r.segment == s &&
                                r.side == side && r.sub_range == 0)
                                hit = &r;
                        }
                        ASSERT_NE(hit, nullptr);
                        EXPECT_EQ(hit->number, number);
                        mdb_addr_pos_req pq{};
                        pq.road = ref;
                        pq.segment = s;
                        pq.along = at_last ? 0xFFFFFFFF : 0;
                        mdb_addr_pos node{};
                        ASSERT_EQ(mdb_addr_at_pos_do(ctx_.get(), &obj, cap, 0, &pq, &node), 0);
                        // A range of one number gives the same search in both passes, and one
                        // result cannot lie at both the first and the last node. Its position is
                        // therefore not compared.
                        if (w.first != w.last) {
                            EXPECT_EQ(hit->lat, node.lat);
                            EXPECT_EQ(hit->lon, node.lon);
                        }
                        ++found;
                    }
                }
        }
    }
    EXPECT_GT(found, 0u);
}

// Drawn roads: every form the block and its streams can take, written by the image builder.
class DrawnAddrBlocks : public mdb_test::MdbTest {
protected:
    using NumRecord = tessel::mapimg::NumRecord;
    using R = NumRecord::Kind;

    // Base of the makers below: it sets the kind and the plain values, and they add the fields
    // their own kind needs.
    static NumRecord rec(R kind, unsigned c = 1, std::int32_t s0 = 0, std::int32_t d0 = 0,
                         std::int32_t s1 = 0, std::int32_t d1 = 0, unsigned r = 0) {
        NumRecord x;
        x.kind = kind;
        x.c = c;
        x.s0 = s0;
        x.d0 = d0;
        x.s1 = s1;
        x.d1 = d1;
        x.r = r;
        return x;
    }
    static NumRecord parity(std::uint8_t p0, std::uint8_t p1) {
        NumRecord x = rec(R::Parity);
        x.parity0 = p0;
        x.parity1 = p1;
        return x;
    }
    static NumRecord skip(unsigned count, bool wide = false) {
        NumRecord x = rec(R::Skip);
        x.count = count;
        x.long_skip = wide;
        return x;
    }
    static NumRecord width(bool length, unsigned bits, unsigned sign = 0) {
        NumRecord x = rec(R::Width);
        x.length = length;
        x.width = {bits, sign};
        return x;
    }
    // Both widths start at five bits without a sign setting; a stream can change them later with a
    // Width record.
    static tessel::mapimg::NumHeader header(std::uint32_t initial,
                                            tessel::mapimg::NumWidth start = {5, 0},
                                            tessel::mapimg::NumWidth length = {5, 0}) {
        tessel::mapimg::NumHeader h;
        h.initial = initial;
        h.start = start;
        h.length = length;
        return h;
    }

    // A map of the roads (each drawn by one polyline of the most detailed level); refs_ receives
    // their references.
    void open_roads(std::vector<tessel::mapimg::NetRoad> roads, unsigned house_width = 5,
                    bool sorted = false) {
        using namespace tessel::mapimg;
        RgnMap m;
        Subdiv top, child;
        RgnLine line;
        line.type = 1;
        line.points = {{0, 0}, {0x1000, 0x1000}};
        line.net_ref = true;
        child.lines = {line};
        top.children = {child};
        m.top = {top};
        const RgnMap::Built built = m.build();
        NetFile net;
        // The vector came in by value, so the caller's roads stay usable after this move; the form
        // test still loops over its own vector afterwards.
        net.roads = std::move(roads);
        net.house_width = static_cast<std::uint8_t>(house_width);
        // The sorted list is optional and names each road once, by its position.
        if (sorted)
            for (std::uint32_t i = 0; i < net.roads.size(); ++i)
                net.sorted.emplace_back(i, 0);
        mdb_test::MapFiles f;
        f.tre = built.tre;
        f.rgn = built.rgn;
        // The references come back in the order of the roads, which is why decode and the tests
        // can use one index for both.
        f.net = net_build(net, &refs_);
        // The finished bytes are kept so the other decoder can read the same section that the
        // library opens.
        net_ = *f.net;
        load({f});
        ASSERT_EQ(mdb_map_open(ctx_.get(), mdb_test::kFirst), 0);
        ctx_->level = ctx_->tre.lo_level;
    }
    // Every drawn road has two labels, 0x10 apart, so a label mask has two bits to choose from.
    // With routing off, the address block has no routing reference beside it.
    static tessel::mapimg::NetRoad road(std::uint32_t label, bool routing) {
        tessel::mapimg::NetRoad r;
        r.labels = {{label, std::nullopt}, {label + 0x10, std::nullopt}};
        r.levels = {{{1, 2}}};
        r.length = 100;
        if (routing) {
            tessel::mapimg::NetRouting rt;
            rt.data_ref = 0x20;
            r.routing = rt;
        }
        return r;
    }
    // Returns the first code other than 0, from the road record or from the address block, so a
    // damaged road may fail at either step. An index outside refs_ throws.
    int decode(std::size_t i, mdb_addr_info *a) {
        mdb_net_road_rec r{};
        r.road = refs_.at(i);
        if (int rc = mdb_net_road_read(ctx_.get(), &r, 0, nullptr, 0))
            return rc;
        return mdb_net_addr_info(ctx_.get(), &r, a);
    }

    std::vector<std::uint32_t> refs_;
    Bytes net_;
};

TEST_F(DrawnAddrBlocks, EveryFormDecodesAsTheOtherDecoderReadsIt) {
    using namespace tessel::mapimg;
    std::vector<NetRoad> roads;
    // Main streams with every record form, each on a road of its own.
    NumHeader lng = header(1000);
    lng.long_initial = true;
    const std::vector<std::pair<NumHeader, std::vector<NumRecord>>> streams = {
        {header(10), {parity(1, 0), rec(R::Range1, 3, 0, 10)}},
        {header(11), {parity(1, 0), rec(R::Range1, 3, 0, 0)}},
        {header(20, {5, 0}, {5, 1}), {parity(2, 0), rec(R::Range1, 3, 0, -10)}},
        {header(100, {5, 2}), {parity(0, 3), rec(R::Range1, 1, -8, 4)}},
        {header(1), {parity(2, 0), skip(3), rec(R::Range1, 3, 0, 10)}},
        {header(1), {parity(3, 0), skip(2, true), rec(R::Range1, 3, 0, 2)}},
        {header(0),
         {parity(3, 0), width(false, 12), rec(R::Range1, 1, 3000, 2), rec(R::Range1, 1, 20, 2)}},
        {header(100),
         {parity(3, 3), rec(R::Range2, 1, 1, 10, 2, 20, 0), rec(R::Range2, 3, 1, 3, 0, 0, 2),
          rec(R::Range2, 57, 0, 0, 0, 0, 1), rec(R::Range2, 9, 2, 6, 4, 0, 0),
          rec(R::Range2, 15, 5, 4, 0, 0, 0)}},
        {lng, {parity(3, 0), rec(R::Range1, 3, 0, 1)}},
    };
    // One count for each stream above, in the same order. Parity and Width records use up no node,
    // a Skip uses its count and a range uses one: skip(3) and one range make 4, five Range2
    // records make 5.
    const std::vector<unsigned> nodes = {1, 1, 1, 1, 4, 3, 2, 5, 1};
    for (std::size_t i = 0; i < streams.size(); ++i) {
        // Routing and number coding alternate together and the flag follows every third road, so
        // the block is read with different neighbours in the road record.
        NetRoad r = road(0x100 + static_cast<std::uint32_t>(i), i % 2 == 0);
        r.flag_b5 = i % 3 == 0;
        AddrBlock b;
        b.nodes = nodes[i];
        // The 12 is the house-number width passed to open_roads further down; the two must stay
        // equal for the long initial number to be read back.
        b.numbers = num_stream(NumForm::Main, streams[i].first, streams[i].second, 12);
        b.number_coding = i % 2;
        addr_apply(r, b);
        roads.push_back(r);
    }
    // Reference runs, city blocks of every kind, an extension part with padding, label masks
    // and a road link.
    NetRoad a = road(0x200, true);
    a.flag_b5 = true;
    AddrBlock ab;
    ab.nodes = 4;
    ab.zips = addr_refs_for({{26, 27}, {26, 27}, {0, 27}, {12, 12}}, 1);
    ab.cities = addr_refs_for({{3, 4}, {3, 4}, {3, 4}, {5, 0}}, 1);
    // Set after the helper's result is assigned, which would otherwise overwrite it.
    ab.cities.coding = 1;
    // Segment 1 stays empty between numbered ones, and segment 3 runs downwards from 31 to 11, so
    // gaps and falling ranges are both written.
    std::vector<NumRange> main(4);
    main[0].side[0] = {2, 10, 1, 0};
    main[0].side[1] = {1, 9, 2, 0};
    main[2].side[0] = {12, 12, 1, 0};
    main[3].side[1] = {31, 11, 2, 0};
    ab.numbers = num_stream_for(main);
    ab.city_count = 0;
    // The tagged values are index << 2 | tag: 9 << 2 | 1 is 37, which block_value turns into
    // 0x40000009. The direct block has no stream and holds a single value for the whole road.
    ab.blocks = {
        CityBlock{
            CityBlock::Kind::Tagged, 0, 0,
            id_run_stream(
                id_runs_for({{9 << 2 | 1, 0}, {9 << 2 | 1, 0}, {3 << 2 | 2, 3 << 2 | 2}, {0, 0}}),
                1)},
        CityBlock{CityBlock::Kind::Direct, 2, 7, {}},
        CityBlock{CityBlock::Kind::Short, 3, 0, id_run_stream(id_runs_for({{1, 2}}), 1)}};
    NumRange e;
    e.side[0] = {101, 103, 2, 0x45};
    e.mask = 2;
    // Two records in the second segment make the inner loop of expect_block turn twice; the other
    // segments have none of their own.
    ab.extension = num_ext_stream_for({{}, {e, e}, {}, {}}, 2);
    ab.extension_padding = 2;
    ab.default_mask = 0;
    // One mask for each of the four segments, for the two labels of the road; 3 has both bits set.
    ab.masks = mask_stream(mask_runs_for({1, 1, 3, 2}, 2));
    ab.link = 0x123;
    addr_apply(a, ab);
    roads.push_back(a);
    // One postal code for the whole road, no cities, no numbers, a long city block.
    NetRoad b = road(0x300, true);
    AddrBlock bb;
    bb.nodes = 2;
    bb.zips.coding = 2;
    bb.zips.index = 99;
    // Leaves the road without a number stream, so expect_block must pass over the main stream
    // while the postal code and city block are still compared.
    bb.number_coding = 3;
    bb.city_count = 0;
    bb.blocks = {
        CityBlock{CityBlock::Kind::Long, 1, 0, id_run_stream(id_runs_for({{1, 1}, {2, 2}}), 1)}};
    addr_apply(b, bb);
    roads.push_back(b);
    // Routing data only; and a road without either.
    roads.push_back(road(0x400, true));
    // A road without an address block must still decode with code 0 and agree with the other
    // decoder on the number of segments.
    roads.push_back(road(0x500, false));
    open_roads(roads, 12);
    const dec::LblCounts counts{ctx_->lbl.index.count, ctx_->lbl.city.count};
    for (std::size_t i = 0; i < roads.size(); ++i) {
        SCOPED_TRACE("road " + std::to_string(i));
        mdb_addr_info info{};
        ASSERT_EQ(decode(i, &info), 0);
        expect_block(ctx_.get(), info, dec::road_addresses(net_, refs_[i], counts));
    }
    // The block's size of part A leads the route engine to the routing part behind it, whatever
    // the codings.
    mdb_addr_info info{};
    // Nine streams take places 0 to 8 and the road with all parts is 9, so this is place 10, the
    // road with one postal code. Before any step its run must already cover both nodes.
    ASSERT_EQ(decode(streams.size() + 1, &info), 0);
    EXPECT_EQ(info.zip.v0, 99u);
    EXPECT_EQ(info.zip.run, 2u);
}

// Damaged blocks answer 1 and read nothing outside the road section.
TEST_F(DrawnAddrBlocks, DamagedBlocksAnswerOne) {
    using namespace tessel::mapimg;
    struct Case {
        const char *name;
        std::function<void(NetRoad &)> make;
        unsigned house_width;
        bool block_fails; // else the number stream's first decode fails
    };
    const Case cases[] = {
        {"numbers longer than the section",
         [](NetRoad &r) {
             AddrBlock b;
             // The bytes are never decoded as numbers: the length written over them below makes
             // the block fail first.
             b.numbers = Bytes(5, 0xFF);
             addr_apply(r, b);
             Bytes &x = *r.address;
             // Must follow addr_apply, which writes the block. The length now claims far more than
             // the five bytes present.
             x[2] = 0xF0; // the length byte of the numbers
         },
         5, true},
        {"a long initial number with a house-number width of 40",
         [](NetRoad &r) {
             AddrBlock b;
             NumHeader h = header(1000);
             h.long_initial = true;
             // The stream is written with width 12 but the map is opened with 40. The block itself
             // stays readable, so the error appears only when the first number is decoded.
             b.numbers = num_stream(NumForm::Main, h, {parity(3, 0), rec(R::Range1, 3, 0, 1)}, 12);
             addr_apply(r, b);
         },
         40, false},
        {"a node word cut by the section's end",
         [](NetRoad &r) {
             AddrBlock b;
             b.number_coding = 3;
             addr_apply(r, b);
             // The road has no routing part and is alone in its map, so cutting the block to one
             // byte leaves the node word without its remainder.
             r.address->resize(1);
         },
         5, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        NetRoad r = road(0x100, false);
        c.make(r);
        open_roads({r}, c.house_width);
        mdb_addr_info a{};
        if (c.block_fails) {
            EXPECT_EQ(decode(0, &a), 1);
        } else {
            ASSERT_EQ(decode(0, &a), 0);
            mdb_addr_rdr rdr{};
            ASSERT_EQ(mdb_addr_rdr_open(ctx_.get(), &rdr, a.main.strm), 0);
            EXPECT_EQ(mdb_num_next(&a.main, &rdr, 0), 1);
        }
        // The next case loads another map into the same context, so this one has to be closed
        // first.
        mdb_map_close(ctx_.get());
    }
}

// A failure stops the search and leaves no result: what was found before it is not kept.
TEST_F(DrawnAddrBlocks, AFailingRoadEmptiesTheResults) {
    using namespace tessel::mapimg;
    NetRoad good = road(0x100, false), bad = road(0x200, false);
    AddrBlock b;
    // The first segment has 1 to 9 on one side, so the search for 5 succeeds; the second is the
    // empty entry of the road's last point.
    b.numbers = num_stream_for({NumRange{{NumSide{1, 9, 2}, NumSide{}}}, NumRange{}});
    addr_apply(good, b);
    AddrBlock d;
    d.numbers = Bytes(5, 0xFF);
    addr_apply(bad, d);
    (*bad.address)[2] = 0xF0; // the numbers run past the section
    std::vector<utl_pos_sc> points(600);
    mdb_rgn_ref_obj obj{};
    obj.obj.points = points.data();
    // The first pass shows that the good road alone gives a result. Only then does an empty list
    // in the second pass prove that the result was dropped.
    for (const bool with_bad : {false, true}) {
        SCOPED_TRACE(with_bad ? "a damaged road after it" : "the good road alone");
        open_roads(with_bad ? std::vector<NetRoad>{good, bad} : std::vector<NetRoad>{good}, 5,
                   true);
        std::vector<std::uint32_t> roads;
        for (const std::uint32_t r : refs_)
            roads.push_back(r);
        mdb_addr_req q{};
        q.text = "5";
        // No street is given; the search goes through the listed roads instead. The good road
        // comes first, so its match is found before the damaged one fails.
        q.street = MDB_ADDR_NONE;
        q.place = q.zip = MDB_ADDR_NONE;
        q.roads = roads.data();
        q.road_count = static_cast<std::uint8_t>(roads.size());
        // Nothing is filled in here, so the end marker expected after a failure has to be written
        // by the search itself.
        mdb_addr_match res[4];
        const int rc = mdb_addr_find(ctx_.get(), &q, &obj, 598, res, 4, 0);
        if (with_bad) {
            EXPECT_EQ(rc, 1);
            EXPECT_EQ(res[0].number, static_cast<std::int32_t>(MDB_ADDR_NONE));
        } else {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(res[0].number, 5);
        }
        mdb_map_close(ctx_.get());
    }
}

} // namespace
