// Coordinate streams: what the builder writes as a map compiler would must decode to the same
// points, whatever widths, sign modes, escapes and extra bits it chose, and however the bytes are
// split into runs.

#include "FIL/fil_test_util.h"
#include "MDB/mdb_rgn.h"
#include "mapimg/rgn_stream.h"
#include "support/test_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace tessel::mapimg;

constexpr std::int32_t kStrmDeg = 0x7FFFFFFF / 180; // about one degree in semicircles

// The bytes of a stream handed out in runs of a given length (the last one shorter).
struct MemSource {
    const Bytes *bytes;
    // Must be above 0, since a run of no bytes would look like the end of the stream.
    std::size_t run;
    std::size_t at = 0;
    // Static with a void pointer so that it fits the decoder's callback. The pointer handed out
    // refers to the caller's bytes, which must outlive the decoding.
    static std::uint32_t next(void *arg, const std::uint8_t **ptr) {
        auto *s = static_cast<MemSource *>(arg);
        // A length of 0 tells the decoder that nothing is left; *ptr is not touched then.
        if (s->at >= s->bytes->size())
            return 0;
        const std::size_t n = std::min(s->run, s->bytes->size() - s->at);
        *ptr = s->bytes->data() + s->at;
        s->at += n;
        return static_cast<std::uint32_t>(n);
    }
};

struct Decoded {
    unsigned count = 0;
    std::vector<utl_pos_sc> points;
    mdb_rect bounds{};
};

// Decodes with a fresh state and source on each call, so one byte buffer can be read repeatedly
// with other modes and run lengths. max is the room for points, the first one included; a result
// of 0 leaves points empty.
Decoded decode(const Bytes &bytes, utl_pos_sc first, unsigned bits, std::uint8_t mode, unsigned max,
               std::size_t run = 4096, std::size_t length = SIZE_MAX) {
    MemSource src{&bytes, run};
    mdb_strm_state st{};
    st.level_bits = static_cast<std::uint8_t>(bits);
    st.mode = mode;
    // The default SIZE_MAX becomes the whole buffer. A smaller length leaves bytes behind the
    // stream that the source would still hand out, so the decoder has to stop by itself.
    st.length = static_cast<std::uint32_t>(std::min(length, bytes.size()));
    st.first = first;
    st.src = mdb_strm_src{&MemSource::next, &src};
    Decoded d;
    d.points.resize(max);
    d.count = mdb_rgn_stream_dcd(&st, d.points.data(), max);
    d.points.resize(d.count);
    d.bounds = st.bounds;
    return d;
}

// A polyline from a first point and steps in level units.
std::vector<StreamPoint> line(utl_pos_sc first, unsigned bits,
                              const std::vector<std::pair<std::int64_t, std::int64_t>> &steps) {
    std::vector<StreamPoint> pts{{first.lat, first.lon}};
    // One level unit is 2^(32 - bits) semicircles: 256 at 24 bits, 2^20 at 12 bits.
    const unsigned shift = 32 - bits;
    for (auto [dlat, dlon] : steps) {
        StreamPoint p = pts.back();
        p.lat = static_cast<std::int32_t>(p.lat + (dlat << shift));
        // Longitudes are added unsigned so that a line passing 180 wraps from large positive to
        // negative values; a signed 32-bit sum would overflow there.
        p.lon = static_cast<std::int32_t>(static_cast<std::uint32_t>(p.lon) +
                                          static_cast<std::uint32_t>(dlon << shift));
        pts.push_back(p);
    }
    return pts;
}

// Besides the line, each case states which coding the builder must have chosen. Without that, a
// change in the builder could leave a sign mode or the escapes untested while the points still
// matched.
struct Case {
    const char *what;
    unsigned bits;
    utl_pos_sc first;
    std::vector<std::pair<std::int64_t, std::int64_t>> steps; // {dlat, dlon} in level units
    // True when the deltas of that coordinate never differ in sign. A zero fits either sign, so a
    // line due east still has latitudes of one sign.
    bool lon_same_sign, lat_same_sign;
    int escapes; // the builder had to escape (1), must not have (0), either (-1)
};

std::vector<Case> cases() {
    std::vector<std::pair<std::int64_t, std::int64_t>> zigzag, jump, spiral;
    for (int i = 0; i < 40; ++i)
        zigzag.push_back({i % 2 ? 3 : -3, 5});
    // Small steps with a single huge one in each coordinate (step 17 in latitude, step 9 in
    // longitude), so that widths suited to the many small values cannot hold the outlier.
    for (int i = 0; i < 30; ++i)
        jump.push_back({i == 17 ? -90000 : 2 - i % 5, i == 9 ? 250000 : -(i % 4)});
    // Steps grow to 59 * 37 = 2183 in latitude and 59 * 53 = 3127 in longitude with changing
    // signs. Whether escapes pay off depends on the width chosen, so the case leaves that open.
    for (int i = 1; i < 60; ++i)
        spiral.push_back({(i % 8 < 4 ? i : -i) * 37, (i % 6 < 3 ? -i : i) * 53});
    // In the jump wider than any width, 2^23 units of 256 semicircles make 2^31, half the circle.
    // The coarse case starts on multiples of 2^20, its level unit.
    return {
        {"straight line east",
         24,
         {47 * kStrmDeg, 8 * kStrmDeg},
         {{0, 10}, {0, 10}, {0, 12}, {0, 1}},
         true,
         true,
         0},
        {"straight line south west",
         20,
         {-33 * kStrmDeg, 151 * kStrmDeg},
         {{-4, -7}, {-1, -300}, {0, -2}},
         true,
         true,
         0},
        {"zig-zag forcing a sign per delta",
         24,
         {10 * kStrmDeg, 10 * kStrmDeg},
         zigzag,
         true,
         false,
         0},
        {"long jumps forcing escapes", 24, {0, 0}, jump, false, false, 1},
        {"spiral", 22, {60 * kStrmDeg, -3 * kStrmDeg}, spiral, false, false, -1},
        {"one point only", 24, {1 * kStrmDeg, 2 * kStrmDeg}, {}, true, true, 0},
        {"jump wider than any width",
         24,
         {-80 * kStrmDeg, -170 * kStrmDeg},
         {{3, 1 << 23}, {-5, 1}},
         false,
         false,
         1},
        {"coarse level", 12, {16 << 20, -(32 << 20)}, {{1, 1}, {2, -1}, {-3, 0}}, false, false, 0},
    };
}

class StreamRoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(StreamRoundTrip, DecodesWhatTheBuilderWrote) {
    const Case &c = GetParam();
    const auto pts = line(c.first, c.bits, c.steps);
    const EncodedStream enc = encode_stream(pts, StreamFormat{c.bits});
    EXPECT_EQ(enc.lon.same_sign, c.lon_same_sign);
    EXPECT_EQ(enc.lat.same_sign, c.lat_same_sign);
    // A value of -1 skips the check; otherwise the escapes of both coordinates are counted
    // together.
    if (c.escapes >= 0) {
        EXPECT_EQ(enc.lon.escapes + enc.lat.escapes > 0, c.escapes == 1);
    }

    // Whole, byte by byte, and in runs that split the 32-bit words unevenly.
    for (std::size_t run : {std::size_t(4096), std::size_t(1), std::size_t(3), std::size_t(5)}) {
        SCOPED_TRACE("run " + std::to_string(run));
        const Decoded d = decode(enc.bytes, c.first, c.bits, 0, 1000, run);
        ASSERT_EQ(d.count, pts.size());
        // Latitude never wraps, so plain minima and maxima over the original points give the exact
        // bounds to expect.
        std::int32_t north = pts[0].lat, south = pts[0].lat;
        for (std::size_t i = 0; i < pts.size(); ++i) {
            EXPECT_EQ(d.points[i].lat, pts[i].lat) << i;
            EXPECT_EQ(d.points[i].lon, pts[i].lon) << i;
            north = std::max(north, pts[i].lat);
            south = std::min(south, pts[i].lat);
        }
        EXPECT_EQ(d.bounds.north, north);
        EXPECT_EQ(d.bounds.south, south);
        // Every point lies within the bounds, longitudes taken eastward from west.
        for (const auto &p : d.points) {
            // Unsigned differences keep this right when west is numerically above east: from west
            // 170 to east -170 the span is 20 degrees, and a point at 179 lies 9 into it.
            const std::uint32_t span = static_cast<std::uint32_t>(d.bounds.east) -
                                       static_cast<std::uint32_t>(d.bounds.west);
            EXPECT_LE(static_cast<std::uint32_t>(p.lon) - static_cast<std::uint32_t>(d.bounds.west),
                      span);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, StreamRoundTrip, ::testing::ValuesIn(cases()),
                         [](const auto &info) { return tessel::test::test_name(info.param.what); });

TEST(Stream, EveryPaddingLengthEndsWithoutAPhantomPoint) {
    // Short lines of small steps leave every amount of padding in their last byte at some length.
    for (unsigned n = 0; n < 24; ++n) {
        std::vector<std::pair<std::int64_t, std::int64_t>> steps;
        for (unsigned i = 0; i < n; ++i)
            steps.push_back({i % 2, 1});
        const auto pts = line({0, 0}, 24, steps);
        const EncodedStream enc = encode_stream(pts, StreamFormat{24});
        // n steps make n + 1 points. Leftover bits of the last byte taken for another pair would
        // give n + 2.
        EXPECT_EQ(decode(enc.bytes, {0, 0}, 24, 0, 100).count, n + 1) << n;
    }
}

TEST(Stream, LineAcross180HasBoundsThatWrap) {
    const utl_pos_sc first{5 * kStrmDeg, 179 * kStrmDeg};
    // Each step is 2^15 * 256 = 2^23 semicircles, about 0.7 degrees. From 179 the first one stays
    // short of 180 and the second passes it.
    const auto pts = line(first, 24, {{0, 1 << 15}, {1, 1 << 15}, {0, 1 << 15}});
    ASSERT_LT(pts.back().lon, 0); // now in the west
    const EncodedStream enc = encode_stream(pts, StreamFormat{24});
    const Decoded d = decode(enc.bytes, first, 24, 0, 10);
    ASSERT_EQ(d.count, 4u);
    EXPECT_EQ(d.points[3].lon, pts[3].lon);
    EXPECT_EQ(d.bounds.west, first.lon);
    EXPECT_EQ(d.bounds.east, pts[3].lon);
    // West above east is how the bounds say that they run through 180; sorting the two would
    // describe the rest of the globe instead.
    EXPECT_GT(d.bounds.west, d.bounds.east);
}

TEST(Stream, ExtendedExtraBitsAreReadAndKeptOnlyOnRequest) {
    // First points lie on the 2^8 grid of subdivision centres.
    const utl_pos_sc first{12 * kStrmDeg & ~0xFF, 40 * kStrmDeg & ~0xFF};
    auto pts = line(first, 24, {{3, 4}, {-2, 9}, {7, -1}, {0, 0}});
    for (std::size_t i = 0; i < pts.size(); ++i) {
        // Gives 0, 5, 2, 7, 4 for the five points, all of which fit the three extra bits.
        pts[i].extra = static_cast<std::uint32_t>(i * 5 % 8);
        pts[i].extra_present = i != 2;
    }
    for (bool optional : {false, true}) {
        SCOPED_TRACE(optional ? "optional" : "always");
        const EncodedStream enc = encode_stream(pts, StreamFormat{24, true, 3, optional});
        const Decoded kept = decode(enc.bytes, first, 24, MDB_STRM_EXT | MDB_STRM_KEEP, 10);
        // Without the keep flag the extra bits must still be consumed: leaving them in place would
        // shift every later delta.
        const Decoded plain = decode(enc.bytes, first, 24, MDB_STRM_EXT, 10);
        ASSERT_EQ(kept.count, pts.size());
        ASSERT_EQ(plain.count, pts.size());
        for (std::size_t i = 0; i < pts.size(); ++i) {
            // Only the optional format can leave a value out, so point 2 reads as 0 there and as
            // its 2 when the bits are always written.
            const std::uint32_t extra = optional && !pts[i].extra_present ? 0 : pts[i].extra;
            EXPECT_EQ(kept.points[i].lat, pts[i].lat + static_cast<std::int32_t>(extra)) << i;
            EXPECT_EQ(plain.points[i].lat, pts[i].lat) << i;
            EXPECT_EQ(plain.points[i].lon, pts[i].lon) << i;
        }
    }
    // Without extra bits an extended stream still carries the header bit.
    const auto none = encode_stream(pts, StreamFormat{24, true});
    // The decoder must be told that the stream is extended, or it would take that header bit for
    // the start of the first delta.
    EXPECT_EQ(decode(none.bytes, first, 24, MDB_STRM_EXT, 10).count, pts.size());
}

TEST(Stream, PlainPolylineExtraBitLandsInBitZeroInKeepMode) {
    const utl_pos_sc first{0, 0};
    auto pts = line(first, 24, {{1, 1}, {1, 2}, {-1, 3}});
    for (std::size_t i = 0; i < pts.size(); ++i)
        pts[i].extra = i % 2;
    // The format is not extended here, so the reader learns of the single extra bit from the mode
    // flag alone.
    const EncodedStream enc = encode_stream(pts, StreamFormat{24, false, 1});
    const Decoded kept = decode(enc.bytes, first, 24, MDB_STRM_EXTRA1 | MDB_STRM_KEEP, 10);
    const Decoded plain = decode(enc.bytes, first, 24, MDB_STRM_EXTRA1, 10);
    ASSERT_EQ(kept.count, 4u);
    ASSERT_EQ(plain.count, 4u);
    for (std::size_t i = 0; i < pts.size(); ++i) {
        // The line starts at 0 and moves in multiples of 256, so the low byte holds nothing but
        // the extra bit.
        EXPECT_EQ(kept.points[i].lat & 0xFF, static_cast<std::int32_t>(i % 2)) << i;
        EXPECT_EQ(plain.points[i].lat, pts[i].lat) << i;
    }
}

// Streams written bit by bit, for the values the format singles out.
Bytes bits_of(std::uint8_t widths, const std::vector<std::pair<std::uint32_t, unsigned>> &fields) {
    Bytes b{widths};
    // Counts bits across all fields. They are packed from the least significant bit of each byte
    // upward, and a field may straddle two bytes.
    unsigned at = 0;
    for (auto [v, n] : fields)
        for (unsigned i = 0; i < n; ++i, ++at) {
            // Each new byte starts at zero, so unused bits at the end are zero padding.
            if (at % 8 == 0)
                b.push_back(0);
            // Field {4, 3} writes 0, 0, 1 in that order. Two single zeros followed by two such
            // fields make the byte 0x90.
            b.back() = static_cast<std::uint8_t>(b.back() | ((v >> i) & 1) << (at % 8));
        }
    return b;
}

TEST(Stream, EscapesAddToTheMagnitudeAndTheLastValueGivesTheSign) {
    // Width index 0 with a sign per delta: 3-bit values, -4 escapes by 3.
    const Bytes b = bits_of(0x00, {{0, 1},
                                   {0, 1}, // both own-sign
                                   {4, 3},
                                   {4, 3},
                                   {2, 3}, // lon -4 -4 2 = 8
                                   {4, 3},
                                   {7, 3}}); // lat -4 -1 = -4
    // At 32 level bits a unit is one semicircle, so the deltas appear unscaled in the points.
    const Decoded d = decode(b, {0, 0}, 32, 0, 10);
    ASSERT_GE(d.count, 2u); // the zero padding reads as further points of width 3
    // The pattern 4, only the top bit of three set, adds 3 and reads on: 3 + 3 + 2 = 8. For the
    // latitude 4 and then 7, which is -1, give -(3 + 1) = -4.
    EXPECT_EQ(d.points[1].lon, 8);
    EXPECT_EQ(d.points[1].lat, -4);
}

TEST(Stream, SameSignNegativeAndTruncatedPairs) {
    // Longitude all negative (width 2), latitude all positive (width 5): 16 bits hold point 1
    // and the longitude of point 2, whose latitude is cut short.
    const Bytes b = bits_of(0x30, {{1, 1},
                                   {1, 1},
                                   {1, 1},
                                   {0, 1}, // signs
                                   {3, 2},
                                   {5, 5},   // point 1
                                   {1, 2}}); // point 2's longitude
    const Decoded d = decode(b, {100, 100}, 32, 0, 10);
    // 4 sign bits and 2 + 5 + 2 data bits use 13 of the 16. The 3 left cannot hold a 5-bit
    // latitude, so the half-read point is dropped.
    ASSERT_EQ(d.count, 2u);
    // With one sign for the whole coordinate the fields are bare magnitudes: 3 is taken off the
    // longitude, 5 is added to the latitude.
    EXPECT_EQ(d.points[1].lon, 97);
    EXPECT_EQ(d.points[1].lat, 105);
}

TEST(Stream, MoreThanMaxFailsExactlyMaxDecodes) {
    const auto pts = line({0, 0}, 24, {{1, 1}, {1, 1}, {1, 1}});
    const EncodedStream enc = encode_stream(pts, StreamFormat{24});
    EXPECT_EQ(decode(enc.bytes, {0, 0}, 24, 0, 4).count, 4u);
    // Too little room yields 0, not the three points that would fit, so a caller cannot mistake a
    // cut line for a whole one.
    EXPECT_EQ(decode(enc.bytes, {0, 0}, 24, 0, 3).count, 0u);
    // Measuring without an output buffer counts the points.
    MemSource src{&enc.bytes, 64};
    mdb_strm_state st{};
    st.level_bits = 24;
    st.length = static_cast<std::uint32_t>(enc.bytes.size());
    st.src = mdb_strm_src{&MemSource::next, &src};
    // With a null buffer the max of 0 is no limit. Measuring uses up the source, so decoding
    // afterwards needs one that starts at the beginning again.
    EXPECT_EQ(mdb_rgn_stream_dcd(&st, nullptr, 0), 4u);
}

TEST(Stream, TheStreamLengthBoundsTheBitsAndNothingReadGivesZero) {
    const auto pts = line({0, 0}, 24, {{1, 1}, {1, 1}, {1, 1}});
    Bytes enc = encode_stream(pts, StreamFormat{24}).bytes;
    // Taken before the filler is appended, so it marks the true end of the stream.
    const std::size_t len = enc.size();
    enc.insert(enc.end(), 16, 0x55); // the next record's bytes must not be read as points
    EXPECT_EQ(decode(enc, {0, 0}, 24, 0, 100, 4096, len).count, 4u);
    // Without any bits not even the first point counts, although the state already holds it.
    EXPECT_EQ(decode(enc, {0, 0}, 24, 0, 100, 4096, 0).count, 0u);
    const Bytes empty;
    EXPECT_EQ(decode(empty, {0, 0}, 24, 0, 100, 4096, 10).count, 0u);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Streams read straight from a subfile's sectors

namespace {

class SubfileStream : public fil_test::FilTest {};

TEST_F(SubfileStream, RunsAcrossSectorsFromTheSubfilePosition) {
    std::vector<std::pair<std::int64_t, std::int64_t>> steps;
    // 300 small steps with latitudes of both signs make a stream far longer than the 22 bytes left
    // in sector 0, so decoding has to go on into the next sector.
    for (int i = 0; i < 300; ++i)
        steps.push_back({(i % 7) - 3, 11 + i % 3});
    const auto pts = line({1 << 20, 1 << 21}, 24, steps);
    const EncodedStream enc = encode_stream(pts, StreamFormat{24});
    ASSERT_GT(enc.bytes.size(), 100u);
    Bytes rgn(490, 0xEE); // the stream starts 22 bytes before the end of sector 0
    rgn.insert(rgn.end(), enc.bytes.begin(), enc.bytes.end());
    Image img;
    img.partition().add("12345678.RGN", rgn);
    put_in_store(device_, Kind::Supplementary, img.build());
    // The store must hold the image before this opens it.
    fil_open_image(2, true);

    fil_sub_hdl *h = nullptr;
    ASSERT_EQ(fil_sub_open(&h, "2:12345678.RGN", FIL_NO_HINT), FIL_OK);
    const std::uint8_t *p = nullptr;
    h->position = 490;
    // From position 490 the 512-byte sector has 22 bytes left, and the pointer is to the first of
    // them.
    EXPECT_EQ(mdb_sctr_ptr(h, &p), 22u);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*p, enc.bytes[0]);
    EXPECT_EQ(h->position, 490); // not advanced

    mdb_sub_src src{};
    mdb_strm_state st{};
    st.level_bits = 24;
    st.length = static_cast<std::uint32_t>(enc.bytes.size());
    st.first = {pts[0].lat, pts[0].lon};
    // Reading starts at the handle's position, so this relies on the look at the sector above
    // having left it at 490.
    st.src = mdb_sub_src_make(&src, h);
    std::vector<utl_pos_sc> out(400);
    ASSERT_EQ(mdb_rgn_stream_dcd(&st, out.data(), 400), pts.size());
    for (std::size_t i = 0; i < pts.size(); ++i) {
        ASSERT_EQ(out[i].lat, pts[i].lat) << i;
        ASSERT_EQ(out[i].lon, pts[i].lon) << i;
    }

    // At the very end there is no sector data to point to: the length is 0 and p, still set from
    // the earlier call, must be cleared.
    h->position = static_cast<std::int32_t>(h->size);
    EXPECT_EQ(mdb_sctr_ptr(h, &p), 0u);
    EXPECT_EQ(p, nullptr);
    fil_sub_close(&h);
}

} // namespace
