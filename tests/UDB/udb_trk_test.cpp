// The active track log and the saved tracks: stored bytes, the ring at its limit, the cursor
// operations, segments, length, names and the append sequence, and damaged records at load.

#include "trk_fixture.h"

#include "UDB/udb_int.h"

#include <GeographicLib/Geodesic.hpp>

#include <algorithm>
#include <cmath>

namespace trk_test {
namespace {

// 180 degrees are 2^31 semicircles, and 2^31 / 180 = 11930464.7, taken here as the next whole
// number. The clearing test that uses it needs just some point, so the rounding has no effect
// there.
constexpr std::int32_t kDeg = 11930465; // semicircles per degree, about

std::int32_t sc(double deg) {
    return tf::semicircles(deg);
}

using ActiveLog = Tracks;
using SavedTracks = Tracks;

// ---------------------------------------------------------------------------------------------
// The active log

TEST_F(ActiveLog, PointRecordsByteForByte) {
    // Each case pairs a point as a caller passes it with the record it has to become. The loop
    // packs the expected side with tf::log_point, so the bytes written by udb_trk_append are
    // compared with bytes it did not produce.
    struct Case {
        const char *what;
        // Positions are given in semicircles and stored in steps of 256, with 128 added before the
        // shift: 127 becomes 0 and 128 becomes 1, while -129 becomes -1 and -128 becomes 0.
        udb_trk_pnt_rec in;
        // Latitude, longitude, segment bit, altitude code and time. Latitude has 23 signed bits,
        // so +90 degrees, 0x40000000 >> 8 = 0x400000, is held at 0x3FFFFF. Longitude has 24, and
        // INT32_MAX rounds to 0x800000, which wraps to -0x800000, the same meridian. Altitude
        // codes spread 31500 m, from -1500 m up, over 65535 steps: sea level is 1500 * 65535 /
        // 31500 = 3120.7, stored as 3121. Codes 0xFFFE and 0xFFFF are the two markers, so 30000 m
        // stops at 65533.
        tf::LogPoint out;
    } const cases[] = {
        {"origin, missing altitude", pnt(0, 0, 7), {0, 0, false, 0xFFFF, 7}},
        {"rounding to nearest", pnt(127, 128, 1, 1e25f, 1), {0, 1, true, 0xFFFF, 1}},
        {"rounding of negatives", pnt(-129, -128, 2), {-1, 0, false, 0xFFFF, 2}},
        {"+180 is -180", pnt(INT32_MAX, INT32_MAX, 3), {0x3FFFFF, -0x800000, false, 0xFFFF, 3}},
        {"-180", pnt(INT32_MIN, INT32_MIN, 4), {-0x400000, -0x800000, false, 0xFFFF, 4}},
        {"+90 keeps the largest latitude", pnt(0x40000000, 0, 5), {0x3FFFFF, 0, false, 0xFFFF, 5}},
        {"beyond -90 clamps", pnt(-0x50000000, 0, 6), {-0x400000, 0, false, 0xFFFF, 6}},
        {"second marker", pnt(0, 0, 8, 9.9e24f), {0, 0, false, 0xFFFE, 8}},
        {"-1500 m", pnt(0, 0, 9, -1500.0f), {0, 0, false, 0, 9}},
        {"below -1500 m", pnt(0, 0, 10, -4000.0f), {0, 0, false, 0, 10}},
        {"30000 m", pnt(0, 0, 11, 30000.0f), {0, 0, false, 65533, 11}},
        {"sea level", pnt(0, 0, 12, 0.0f), {0, 0, false, 3121, 12}},
        {"not a number", pnt(0, 0, 13, NAN), {0, 0, false, 0xFFFF, 13}},
        {"infinite", pnt(0, 0, 14, INFINITY), {0, 0, false, 0xFFFF, 14}},
        {"Monaco",
         pnt(sc(43.7384), sc(7.4246), 0xFEDCBA98, 60.0f, 1),
         {(sc(43.7384) + 128) >> 8, (sc(7.4246) + 128) >> 8, true, 3246, 0xFEDCBA98}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The log is emptied before each case, so the single record found afterwards belongs to
        // that case alone.
        udb_trk_delete(UDB_ACTIVE_TRK);
        ASSERT_EQ(udb_trk_append(UDB_TRK_ADD, UDB_ACTIVE_TRK, &c.in), UDB_OK);
        const std::vector<std::string> recs = stored(UDB_ATRK_TAG);
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_EQ(recs[0], tf::log_point(c.out));
    }
}

// Stores five points, restarts and reads them again through the cursor, so what is compared has
// gone through the stored form and not just through memory.
TEST_F(ActiveLog, PointsReadBackRoundedWithTheirAltitudes) {
    const float alts[] = {1e25f, 9.9e24f, -1500.0f, 30000.0f, 123.4f};
    for (unsigned i = 0; i < 5; ++i) {
        // Adding 77 semicircles per point gives the low byte a different value each time, so the
        // rounding to steps of 256 is tried at several offsets. The third point carries a segment
        // mark of its own.
        const udb_trk_pnt_rec p = pnt(sc(10.0) + 77 * static_cast<std::int32_t>(i), sc(-20.0) - 300,
                                      100 + i, alts[i], i == 2);
        ASSERT_EQ(udb_trk_append(UDB_TRK_ADD, UDB_ACTIVE_TRK, &p), UDB_OK);
    }
    restart();
    std::uint16_t cur = 0;
    // First only places the cursor, which is why a null point is accepted; the Next calls below
    // return the point under the cursor and then move it on.
    ASSERT_EQ(udb_trk_get_pnt(UDB_TRK_FIRST, UDB_ACTIVE_TRK, &cur, nullptr), UDB_OK);
    for (unsigned i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        udb_trk_pnt_rec p{};
        ASSERT_EQ(udb_trk_get_pnt(UDB_TRK_NEXT, UDB_ACTIVE_TRK, &cur, &p), UDB_OK);
        const std::int32_t lat = sc(10.0) + 77 * static_cast<std::int32_t>(i);
        // The stored step times 256 is what comes back: a low byte of 200 reads as the next
        // multiple of 256, one of 100 as the multiple below.
        EXPECT_EQ(p.lat, ((lat + 128) >> 8) * 256);
        EXPECT_EQ(p.lon, ((sc(-20.0) - 300 + 128) >> 8) * 256);
        EXPECT_EQ(p.time, 100 + i);
        // The two marker altitudes have codes of their own and come back exactly. The others lie
        // on a grid of 31500 / 65535 = 0.48 m, so one metre of tolerance covers the rounding.
        if (alts[i] > 9e24f)
            EXPECT_EQ(p.altitude, alts[i]);
        else
            EXPECT_NEAR(p.altitude, alts[i], 1.0f);
        // Point 0 was stored without the bit, yet it reads as a segment start; point 2 reads as
        // one because its bit is stored. udb_trk_read_pnts differs here and hands out the stored
        // bits.
        EXPECT_EQ(p.new_seg, i == 0 || i == 2) << "the oldest point always starts a segment";
    }
}

// Fills the log to UDB_ATRK_MAX, then tries both settings on the same full log. The order matters:
// the refused point must leave the log unchanged, or the slot numbers worked out further down no
// longer hold.
TEST_F(ActiveLog, AtItsLimitWrapsOrStops) {
    for (std::uint32_t i = 0; i < UDB_ATRK_MAX; ++i) {
        // The time equals the running number of the point, so the records and slots can be
        // recognised later by their time.
        const udb_trk_pnt_rec p = pnt(0, 0, i);
        ASSERT_EQ(udb_trk_append(UDB_TRK_ADD, UDB_ACTIVE_TRK, &p), UDB_OK);
    }
    // Stop: the 10000th point is refused and the tag keeps its 9999 records.
    udb_trk_set_setting(1);
    udb_trk_pnt_rec p = pnt(0, 0, 50000);
    EXPECT_EQ(udb_trk_append(UDB_TRK_ADD, UDB_ACTIVE_TRK, &p), UDB_TRK_FULL);
    EXPECT_EQ(stored(UDB_ATRK_TAG).size(), 9999u);
    // Wrap: each point replaces the oldest, across the ring's end.
    udb_trk_set_setting(0);
    for (std::uint32_t i = 0; i < 3; ++i) {
        p = pnt(0, 0, 60000 + i);
        ASSERT_EQ(udb_trk_append(UDB_TRK_ADD, UDB_ACTIVE_TRK, &p), UDB_OK);
        EXPECT_EQ(count(UDB_ACTIVE_TRK), 9999);
    }
    const std::vector<std::string> recs = stored(UDB_ATRK_TAG);
    ASSERT_EQ(recs.size(), 9999u);
    // Three appends at the limit pushed out times 0, 1 and 2, so the oldest record left is the one
    // with time 3.
    EXPECT_EQ(recs.front(), tf::log_point({0, 0, false, 0xFFFF, 3}));
    EXPECT_EQ(recs.back(), tf::log_point({0, 0, false, 0xFFFF, 60002}));
    // The slots now run 3 ... 9999, 0, 1: reading goes round the ring's end.
    std::uint16_t first = 0, last = 0;
    udb_trk_get_pnt(UDB_TRK_FIRST, UDB_ACTIVE_TRK, &first, nullptr);
    udb_trk_get_pnt(UDB_TRK_LAST, UDB_ACTIVE_TRK, &last, nullptr);
    // The ring has 10000 slots for 9999 points. Times 0 to 9998 took slots 0 to 9998, then 60000
    // went to slot 9999, 60001 to slot 0 and 60002 to slot 1. The oldest point left is therefore
    // in slot 3, and slot 2 is the free one.
    EXPECT_EQ(first, 3);
    EXPECT_EQ(last, 1);
    // A cursor is a slot number, so a walk may start here, right before the ring's end. The call
    // returns the point of slot 9999 and leaves the cursor at 0, not at 10000.
    std::uint16_t cur = 9999;
    ASSERT_EQ(udb_trk_get_pnt(UDB_TRK_NEXT, UDB_ACTIVE_TRK, &cur, &p), UDB_OK);
    EXPECT_EQ(p.time, 60000u);
    EXPECT_EQ(cur, 0);
    ASSERT_EQ(udb_trk_get_pnt(UDB_TRK_NEXT, UDB_ACTIVE_TRK, &cur, &p), UDB_OK);
    EXPECT_EQ(p.time, 60001u);
    cur = 0;
    ASSERT_EQ(udb_trk_get_pnt(UDB_TRK_PREV_POS, UDB_ACTIVE_TRK, &cur, &p), UDB_OK);
    EXPECT_EQ(cur, 9999);
    cur = 2;
    // The free slot marks the end of the data; a cursor that stands on it gets the end code
    // instead of an old point.
    EXPECT_EQ(udb_trk_get_pnt(UDB_TRK_NEXT_POS, UDB_ACTIVE_TRK, &cur, &p), UDB_TRK_END)
        << "slot 2 is the head";
}

// A file may hold more points than the log takes. Loading has to drop from the old end and to put
// right the stored tag as well, since otherwise the next start would find the same surplus again.
TEST_F(ActiveLog, LoadKeepsTheNewest9999AndDropsDamagedRecords) {
    tf::Tag t{tf::kLogPointTag, {}};
    // A point record has 23 + 24 + 1 + 16 + 32 = 96 bits, that is 12 bytes. The chunks of 11 and
    // 13 bytes stand at either end of the tag, so skipping them must not disturb the points
    // between.
    t.chunks.push_back(std::string(11, '\x01')); // short
    for (std::uint32_t i = 0; i < 10002; ++i)
        t.chunks.push_back(tf::log_point({1, 2, i == 5, 100, i}));
    t.chunks.push_back(std::string(13, '\x01')); // long
    write_file(tf::kLogFile, {t});
    EXPECT_EQ(count(UDB_ACTIVE_TRK), 9999);
    const std::vector<std::string> recs = stored(UDB_ATRK_TAG);
    ASSERT_EQ(recs.size(), 9999u);
    // 10002 usable points less 9999 leaves 3 to drop, times 0 to 2, so the first one kept has time
    // 3. The two chunks of the wrong size do not count towards the 10002.
    EXPECT_EQ(recs.front(), tf::log_point({1, 2, false, 100, 3}));
    EXPECT_NE(log().find("2 point records of another size"), std::string::npos) << log();
    EXPECT_NE(log().find("3 oldest points beyond 9999 dropped"), std::string::npos) << log();
    restart();
    EXPECT_EQ(count(UDB_ACTIVE_TRK), 9999) << "nothing more is lost on the next start";
}

// Fixes what each call answers when there is no point. The codes differ by call, so callers have
// to tell them apart: the information call says empty, some cursor operations say end, and others
// return 0.
TEST_F(ActiveLog, EmptyLogAnswers) {
    std::uint16_t cur = 0, first = 0, last = 0;
    const std::uint32_t n = 0;
    std::int32_t bounds[4];
    // Starts at -1 so that a length of 0 shows that the call wrote its result.
    float len = -1;
    udb_trk_pnt_rec p{};
    EXPECT_EQ(udb_trk_get_info(UDB_TRK_INFO, &n, UDB_ACTIVE_TRK, &first, &last), UDB_TRK_EMPTY);
    EXPECT_EQ(udb_trk_get_hdr(UDB_TRK_BOUNDS, UDB_ACTIVE_TRK, bounds), 0);
    EXPECT_EQ(udb_trk_get_len(UDB_ACTIVE_TRK, &len), UDB_OK);
    EXPECT_EQ(len, 0.0f);
    for (std::uint8_t op : {UDB_TRK_SKIP, UDB_TRK_NEXT_POS, UDB_TRK_PREV_POS})
        EXPECT_EQ(udb_trk_get_pnt(op, UDB_ACTIVE_TRK, &cur, &p), UDB_TRK_END) << int(op);
    // Next and Prev answer 0 on an empty log, unlike the three operations above, which answer with
    // the end code.
    for (std::uint8_t op : {UDB_TRK_NEXT, UDB_TRK_PREV})
        EXPECT_EQ(udb_trk_get_pnt(op, UDB_ACTIVE_TRK, &cur, &p), 0) << int(op);
    udb_trk_hdr_rec h{};
    // The active log has a header even without points, with a fixed name, display and colour.
    ASSERT_EQ(udb_trk_get_hdr(UDB_TRK_HDR, UDB_ACTIVE_TRK, &h), UDB_OK);
    EXPECT_STREQ(h.name, "ACTIVE LOG");
    EXPECT_EQ(h.display, 9);
    EXPECT_EQ(h.colour, 15);
    // Begin is accepted for the active log although its points need no sequence, as the tests
    // above append without one. An unknown operation and a change of the header both return 0.
    EXPECT_EQ(udb_trk_append(UDB_TRK_BEGIN, UDB_ACTIVE_TRK, nullptr), UDB_OK);
    EXPECT_EQ(udb_trk_append(44, UDB_ACTIVE_TRK, nullptr), 0);
    EXPECT_EQ(udb_trk_put(UDB_TRK_SET_SHOW, UDB_ACTIVE_TRK, "\x01"), 0);
}

// Walks the same 40 points backwards with two operations and then forwards in runs, to pin down
// where each of them stops.
TEST_F(ActiveLog, ReadingBothWaysAndInRuns) {
    for (std::uint32_t i = 0; i < 40; ++i) {
        // A latitude of i << 8 is stored as exactly i, so shifting a latitude that was read gives
        // back the point's number, also where just the position is looked at.
        const udb_trk_pnt_rec p = pnt(static_cast<std::int32_t>(i) << 8, 0, i, 1e25f, i == 20);
        udb_trk_append(UDB_TRK_ADD, UDB_ACTIVE_TRK, &p);
    }
    std::uint16_t cur = 0;
    udb_trk_pnt_rec p{};
    std::vector<std::uint32_t> back;
    udb_trk_get_pnt(UDB_TRK_LAST, UDB_ACTIVE_TRK, &cur, nullptr);
    while (udb_trk_get_pnt(UDB_TRK_PREV, UDB_ACTIVE_TRK, &cur, &p) == UDB_OK)
        back.push_back(p.time);
    ASSERT_EQ(back.size(), 40u) << "op 59 ends after the oldest point";
    EXPECT_EQ(back.back(), 0u);
    back.clear();
    udb_trk_get_pnt(UDB_TRK_LAST, UDB_ACTIVE_TRK, &cur, nullptr);
    // This operation also returns the point under the cursor before stepping back, but ends once
    // the cursor stands on the oldest one: points 39 to 1 come back, and point 0 does not.
    while (udb_trk_get_pnt(UDB_TRK_PREV_POS, UDB_ACTIVE_TRK, &cur, &p) == UDB_OK)
        back.push_back(static_cast<std::uint32_t>(p.lat >> 8));
    ASSERT_EQ(back.size(), 39u) << "op 61 stops before the oldest point";
    EXPECT_EQ(back.back(), 1u);
    // Runs of at most 30, with the stored segment bits (the oldest's is 0).
    udb_trk_get_pnt(UDB_TRK_FIRST, UDB_ACTIVE_TRK, &cur, nullptr);
    udb_trk_pnt run[231];
    std::uint16_t got = 0;
    std::vector<int> segs;
    std::vector<std::uint16_t> sizes;
    // A call may succeed with no points, so the loop needs the count as well as the result to end.
    // Room for 231 points does not raise the limit of a run: the calls give 30, then 10, then 0.
    while (udb_trk_read_pnts(UDB_ACTIVE_TRK, &cur, 231, run, &got) == UDB_OK && got > 0) {
        sizes.push_back(got);
        for (std::uint16_t k = 0; k < got; ++k)
            if (run[k].new_seg)
                segs.push_back(run[k].pos.lat >> 8);
    }
    EXPECT_EQ(sizes, (std::vector<std::uint16_t>{30, 10}));
    // Only point 20 was stored with the bit. Point 0 is missing because runs show the stored bits,
    // whereas udb_trk_get_pnt would report it as a start.
    EXPECT_EQ(segs, (std::vector<int>{20}));
    std::int32_t b[4];
    ASSERT_EQ(udb_trk_get_hdr(UDB_TRK_BOUNDS, UDB_ACTIVE_TRK, b), UDB_OK);
    // Bounds are ordered as greatest latitude, greatest longitude, least latitude, least
    // longitude; here the latitudes run from 0 to 39 steps.
    EXPECT_EQ(b[0], 39 << 8);
    EXPECT_EQ(b[2], 0);
}

// Segments are numbered backwards, 0 being the newest, and a segment is found by walking back to a
// stored start bit.
TEST_F(ActiveLog, SegmentsCountedFromTheNewest) {
    // Slots 0-9, segments starting at 0, 4 and 7; the oldest's stored bit decides whether the
    // first segment can be found.
    auto fill = [](bool oldest_bit, bool newest_bit) {
        // Clearing first makes the new points start at slot 0 again, which the expected slot
        // numbers rely on.
        udb_trk_delete(UDB_ACTIVE_TRK);
        for (std::uint32_t i = 0; i < 10; ++i) {
            const bool seg = (i == 0 && oldest_bit) || i == 4 || i == 7 || (i == 9 && newest_bit);
            const udb_trk_pnt_rec p = pnt(0, 0, i, 1e25f, seg);
            udb_trk_append(UDB_TRK_ADD, UDB_ACTIVE_TRK, &p);
        }
    };
    struct Case {
        bool oldest_bit, newest_bit;
        // Number of the segment asked for. With starts at 0, 4 and 7, n = 1 gives slots 4 to 6 and
        // n = 3 does not exist. Without the bit on slot 0, n = 2 fails too, as the walk back from
        // slot 3 meets no start.
        std::uint32_t n;
        std::uint8_t result;
        // Slots of the segment's first and last point. A start bit on slot 9, the newest point,
        // still gives 7 to 9 for n = 0: a start there does not make a segment of one point.
        std::uint16_t first, last;
    } const cases[] = {
        {true, false, 0, UDB_OK, 7, 9},          {true, false, 1, UDB_OK, 4, 6},
        {true, false, 2, UDB_OK, 0, 3},          {true, false, 3, UDB_TRK_NO_SEG, 0, 0},
        {false, false, 2, UDB_TRK_NO_SEG, 0, 0}, {true, true, 0, UDB_OK, 7, 9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.oldest_bit << c.newest_bit << " n=" << c.n);
        fill(c.oldest_bit, c.newest_bit);
        std::uint16_t first = 0, last = 0;
        ASSERT_EQ(udb_trk_get_info(UDB_TRK_INFO, &c.n, UDB_ACTIVE_TRK, &first, &last), c.result);
        if (c.result == UDB_OK) {
            EXPECT_EQ(first, c.first);
            EXPECT_EQ(last, c.last);
        }
    }
}

// Compares the log's length with legs laid out by GeographicLib on the WGS84 ellipsoid.
TEST_F(ActiveLog, LengthAgainstTheGeodesic) {
    // A zigzag of 50 legs of about 200 m near Monaco.
    const GeographicLib::Geodesic &geo = GeographicLib::Geodesic::WGS84();
    double want = 0, lat = 43.70, lon = 7.40;
    for (int i = 0; i <= 50; ++i) {
        const udb_trk_pnt_rec p = pnt(sc(lat), sc(lon), static_cast<utl_time>(i));
        udb_trk_append(UDB_TRK_ADD, UDB_ACTIVE_TRK, &p);
        // Headings of 120 and 30 degrees alternate, so the path turns by a right angle at each
        // point, and a length taken straight from first to last point would be far too short.
        const double azi = i % 2 ? 30.0 : 120.0;
        double lat2 = 0, lon2 = 0;
        geo.Direct(lat, lon, azi, 200.0, lat2, lon2);
        // 51 points make 50 legs, so the step computed after the last point is not counted and the
        // total is 50 * 200 = 10000 m.
        if (i < 50)
            want += 200.0;
        lat = lat2;
        lon = lon2;
    }
    float len = 0;
    ASSERT_EQ(udb_trk_get_len(UDB_ACTIVE_TRK, &len), UDB_OK);
    // Stored positions lie on a grid of 256 semicircles, about 2.4 m in latitude, so each leg is
    // slightly off; half a percent allows 50 m over the whole path.
    EXPECT_NEAR(len, want, want * 0.005);
}

TEST_F(ActiveLog, ClearingRaisesItsEventsAroundEmptyingTheTag) {
    const udb_trk_pnt_rec p = pnt(kDeg, kDeg, 1);
    udb_trk_append(UDB_TRK_ADD, UDB_ACTIVE_TRK, &p);
    // Discards the events of the append, so the list below holds just those of the clearing.
    take();
    udb_trk_delete(UDB_ACTIVE_TRK);
    // The second value of event 116 is the track: 25 stands for the active log, while a saved
    // track reports its own index. The order is part of the check.
    EXPECT_EQ(take(), (std::vector<Raised>{{116, 25, 0}, {72}, {73}}));
    EXPECT_TRUE(stored(UDB_ATRK_TAG).empty());
    EXPECT_EQ(count(UDB_ACTIVE_TRK), 0);
}

// ---------------------------------------------------------------------------------------------
// Saved tracks

std::uint8_t create(const char *name, std::uint8_t display = 9, std::uint8_t colour = 15) {
    udb_trk_hdr_rec h{};
    std::snprintf(h.name, sizeof h.name, "%s", name);
    h.display = display;
    h.colour = colour;
    // A value outside the slots 0 to 24. If the call reported success without writing the slot,
    // the callers' checks against 25 would fail.
    std::uint8_t t = 0xEE;
    const std::uint8_t r = udb_trk_put_hdr(UDB_TRK_PUT_HDR, &h, &t);
    // One byte carries either outcome: a slot is below 25, and a failure has the top bit set over
    // its result code, so the two cannot be confused.
    return r == UDB_OK ? t : static_cast<std::uint8_t>(0x80 | r);
}

std::vector<std::string> names_in_order() {
    std::vector<std::string> out;
    for (std::uint8_t i = 0; i < udb_strk_count(); ++i) {
        char n[30] = {};
        // udb_strk_by_order turns a position in the name order into a slot; the header calls take
        // slots, not positions.
        udb_trk_get_hdr(UDB_TRK_NAME, udb_strk_by_order(i), n);
        out.emplace_back(n);
    }
    return out;
}

// Builds the expected record alongside the appends and compares it as a whole. A point takes 24 +
// 24 + 32 + 17 = 97 bits, one more than 12 bytes, which shifts each point by one bit against the
// one before.
TEST_F(SavedTracks, PointRecordsByteForByte) {
    // Eight points, so that every field starts at each bit offset within a byte once.
    const std::uint8_t t = create("EIGHT", 9, 4);
    ASSERT_LT(t, 25);
    ASSERT_EQ(udb_trk_append(UDB_TRK_BEGIN, t, nullptr), UDB_OK);
    tf::SavedTrack want;
    want.name = "EIGHT";
    want.colour = 4;
    const float alts[8] = {1e25f, 9.9e24f, -1500.0f, -9999.0f, 30000.0f, 0.0f, 1234.5f, NAN};
    // Altitudes have 17 bits here and spread 31500 m over 131071 steps: 1234.5 m gives 2734.5 *
    // 131071 / 31500 = 11378.2, stored as 11378. Below -1500 m the code stays 0, 30000 m stops at
    // 0x1FFFD, and the two codes above that are the markers.
    const std::uint32_t codes[8] = {0x1FFFF, 0x1FFFE, 0, 0, 0x1FFFD, 6241, 11378, 0x1FFFF};
    // Greatest values start at the smallest number and least values at the largest, so the first
    // point replaces all four.
    want.bounds[0] = want.bounds[1] = INT32_MIN;
    want.bounds[2] = want.bounds[3] = INT32_MAX;
    for (int i = 0; i < 8; ++i) {
        // The signs of latitude and longitude change in different rhythms, which mixes positive
        // and negative fields. The shift by 8 below leaves the low byte 0, so rounding does not
        // alter the values.
        const std::int32_t lat = (i % 2 ? -1 : 1) * (0x3FFFFF - 0x12345 * i);
        const std::int32_t lon = (i % 3 ? -1 : 1) * (0x7FFFFF - 0x54321 * i);
        const udb_trk_pnt_rec p = pnt(lat << 8, lon << 8, 0x89ABCDEFu + i, alts[i]);
        ASSERT_EQ(udb_trk_append(UDB_TRK_ADD, t, &p), UDB_OK);
        want.points.push_back({lat, lon, 0x89ABCDEFu + i, codes[i]});
        want.bounds[0] = std::max(want.bounds[0], lat << 8);
        want.bounds[1] = std::max(want.bounds[1], lon << 8);
        want.bounds[2] = std::min(want.bounds[2], lat << 8);
        want.bounds[3] = std::min(want.bounds[3], lon << 8);
    }
    ASSERT_EQ(udb_trk_append(UDB_TRK_COMMIT, t, nullptr), UDB_OK);
    const std::vector<std::string> recs = stored(UDB_STRK_TAG);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0], tf::saved_track(want));
    // Point 0 alone starts the segment; +90 degrees fits 24 bits.
    std::uint16_t cur = 0;
    udb_trk_pnt_rec p{};
    udb_trk_get_pnt(UDB_TRK_FIRST, t, &cur, nullptr);
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(udb_trk_get_pnt(UDB_TRK_NEXT, t, &cur, &p), UDB_OK);
        // A saved point has no segment bit; the flag follows from the point being number 0.
        EXPECT_EQ(p.new_seg, i == 0);
        EXPECT_EQ(p.lat, want.points[i].lat * 256);
    }
    const std::uint8_t pole = create("POLE");
    const udb_trk_pnt_rec north = pnt(0x40000000, 0, 1);
    udb_trk_append(UDB_TRK_BEGIN, pole, nullptr);
    udb_trk_append(UDB_TRK_ADD, pole, &north);
    udb_trk_append(UDB_TRK_COMMIT, pole, nullptr);
    cur = 0;
    ASSERT_EQ(udb_trk_get_pnt(UDB_TRK_NEXT, pole, &cur, &p), UDB_OK);
    // +90 degrees is 0x400000 in stored steps and fits the 24 signed bits of a saved latitude. The
    // active log, with 23 bits, has to hold the same point one step lower.
    EXPECT_EQ(p.lat, 0x40000000);
}

// Works through one growing set of tracks, so each step depends on the slots and names left by the
// steps before it.
TEST_F(SavedTracks, NamesSlotsAndTheirLimits) {
    EXPECT_EQ(create("beta"), 0);
    EXPECT_EQ(create("Alpha"), 1);
    EXPECT_EQ(create("\xE9t\xE9"), 2);
    EXPECT_EQ(names_in_order(), (std::vector<std::string>{"\xE9t\xE9", "Alpha", "beta"}))
        << "8-bit characters sort first";
    // A name that differs only in case is taken: 17 with the holder.
    udb_trk_hdr_rec h{};
    std::snprintf(h.name, sizeof h.name, "ALPHA");
    std::uint8_t t = 0;
    EXPECT_EQ(udb_trk_put_hdr(UDB_TRK_PUT_HDR, &h, &t), UDB_TRK_NAME_USED);
    EXPECT_EQ(t, 1);
    // Renaming to its own name in other letters stays in place; to another's name is refused.
    EXPECT_EQ(udb_trk_put(UDB_TRK_RENAME, 1, "ALPHA"), UDB_OK);
    // The name belongs to track 1, and comparing ignores case, so track 0 keeps its old name.
    EXPECT_EQ(udb_trk_put(UDB_TRK_RENAME, 0, "alpha"), UDB_TRK_NAME_USED);
    EXPECT_EQ(names_in_order(), (std::vector<std::string>{"\xE9t\xE9", "ALPHA", "beta"}));
    EXPECT_EQ(udb_trk_put(UDB_TRK_RENAME, 0, "AAA"), UDB_OK);
    // The order follows the new name while the slot stays the same: track 0 moves from last place
    // to the place before ALPHA.
    EXPECT_EQ(names_in_order(), (std::vector<std::string>{"\xE9t\xE9", "AAA", "ALPHA"}));
    EXPECT_EQ(udb_strk_find_name(UDB_TRK_FIND, "alpha", &t), UDB_OK);
    EXPECT_EQ(t, 1);
    EXPECT_EQ(udb_strk_find_name(UDB_TRK_FIND, "none", &t), UDB_TRK_NO_NAME);
    // A failed search sets the index to 255, which is not a slot, instead of leaving the earlier 1
    // in place.
    EXPECT_EQ(t, 255);
    // Fill all 25; the 26th has no slot; a deleted track's slot is the next one handed out.
    for (int i = 3; i < 25; ++i)
        ASSERT_LT(create((std::string("T").append(std::to_string(i))).c_str()), 25);
    EXPECT_EQ(udb_strk_free(), 0);
    // The refusal arrives through create() with the top bit set, so the result code is compared
    // together with it.
    EXPECT_EQ(create("ONE MORE"), 0x80 | UDB_TRK_NO_SLOT);
    udb_trk_delete(7);
    EXPECT_EQ(create("ONE MORE"), 7);
    // A name longer than 29 characters is cut.
    EXPECT_EQ(udb_trk_put(UDB_TRK_RENAME, 8, "A NAME OF MORE THAN TWENTY-NINE CHARACTERS"), UDB_OK);
    char name[40] = {};
    udb_trk_get_hdr(UDB_TRK_NAME, 8, name);
    EXPECT_STREQ(name, "A NAME OF MORE THAN TWENTY-NI");
    EXPECT_NE(log().find("name longer than 29"), std::string::npos);
    // The order and the names survive a restart; slots are handed out afresh.
    const std::vector<std::string> before = names_in_order();
    restart();
    // Compares names and not slots, since a track may have another slot after loading.
    EXPECT_EQ(names_in_order(), before);
}

// Each change raises one event 118 with the track and a number for the field: 3 for display, 5 for
// colour and 1 for the name. The unknown operation 40 returns 0 and raises nothing.
TEST_F(SavedTracks, HeaderChangesAndTheirEvents) {
    const std::uint8_t t = create("T");
    EXPECT_EQ(take(), (std::vector<Raised>{{117}}));
    const std::uint8_t show = 3, colour = 12;
    EXPECT_EQ(udb_trk_put(UDB_TRK_SET_SHOW, t, &show), UDB_OK);
    EXPECT_EQ(udb_trk_put(UDB_TRK_SET_COLOR, t, &colour), UDB_OK);
    EXPECT_EQ(udb_trk_put(UDB_TRK_RENAME, t, "U"), UDB_OK);
    EXPECT_EQ(udb_trk_put(40, t, "U"), 0);
    EXPECT_EQ(take(), (std::vector<Raised>{{118, t, 3}, {118, t, 5}, {118, t, 1}}));
    udb_trk_hdr_rec h{};
    ASSERT_EQ(udb_trk_get_hdr(UDB_TRK_HDR, t, &h), UDB_OK);
    EXPECT_STREQ(h.name, "U");
    EXPECT_EQ(h.display, 3);
    EXPECT_EQ(h.colour, 12);
    udb_trk_delete(t);
    EXPECT_EQ(take(), (std::vector<Raised>{{116, t, 0}}));
    // Once deleted, the slot answers reads and changes alike with the no-track code, and its
    // record has left the store.
    EXPECT_EQ(udb_trk_get_hdr(UDB_TRK_HDR, t, &h), UDB_TRK_NO_TRACK);
    EXPECT_EQ(udb_trk_put(UDB_TRK_SET_SHOW, t, &show), UDB_TRK_NO_TRACK);
    EXPECT_TRUE(stored(UDB_STRK_TAG).empty());
}

// Runs one sequence of begin, add and commit up to the limit of 1500 points, with calls out of
// order tried on the way. Those must leave the open sequence as it was, or the final count would
// be wrong.
TEST_F(SavedTracks, AppendSequenceToItsLimit) {
    const std::uint8_t t = create("FULL");
    // A new track: empty bounds, no points.
    std::int32_t b[4];
    ASSERT_EQ(udb_trk_get_hdr(UDB_TRK_BOUNDS, t, b), UDB_OK);
    // These are the starting values for a search of greatest and least, so the first point added
    // sets all four.
    EXPECT_EQ(std::vector<std::int32_t>(b, b + 4),
              (std::vector<std::int32_t>{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}));
    const std::uint32_t zero = 0;
    std::uint16_t first = 0, last = 0;
    EXPECT_EQ(udb_trk_get_info(UDB_TRK_INFO, &zero, t, &first, &last), UDB_TRK_EMPTY);
    // Without a begin nothing is taken; a second begin is refused and the first goes on.
    udb_trk_pnt_rec p = pnt(0, 0, 1);
    EXPECT_EQ(udb_trk_append(UDB_TRK_ADD, t, &p), 0);
    EXPECT_EQ(udb_trk_append(UDB_TRK_COMMIT, t, nullptr), 0);
    ASSERT_EQ(udb_trk_append(UDB_TRK_BEGIN, t, nullptr), UDB_OK);
    EXPECT_EQ(udb_trk_append(UDB_TRK_BEGIN, t, nullptr), 0);
    // The open sequence is this track's: another track's index takes and stores nothing.
    const std::uint8_t other = create("OTHER");
    EXPECT_EQ(udb_trk_append(UDB_TRK_ADD, other, &p), 0);
    EXPECT_EQ(udb_trk_append(UDB_TRK_COMMIT, other, nullptr), 0);
    for (int i = 0; i < 1501; ++i) {
        p = pnt((i % 37) * 1000 * 256, -(i % 53) * 256, static_cast<utl_time>(i), 0.0f);
        // The 1501st point is refused, but the sequence stays open and the commit below still
        // stores the 1500 before it.
        EXPECT_EQ(udb_trk_append(UDB_TRK_ADD, t, &p), i < 1500 ? UDB_OK : UDB_TRK_FULL) << i;
    }
    ASSERT_EQ(udb_trk_append(UDB_TRK_COMMIT, t, nullptr), UDB_OK);
    EXPECT_EQ(count(t), 1500);
    std::size_t largest = 0;
    for (const std::string &r : stored(UDB_STRK_TAG))
        largest = std::max(largest, r.size());
    // A header of 52 bytes and the points: 1500 * 97 = 145500 bits are 18187.5 bytes, rounded up
    // to 18188.
    EXPECT_EQ(largest, 52u + 18188u);
    ASSERT_EQ(udb_trk_get_hdr(UDB_TRK_BOUNDS, t, b), UDB_OK);
    // i % 37 reaches 36 and i % 53 reaches 52 within 1500 points, which gives the greatest
    // latitude and the least longitude; the other two bounds are 0.
    EXPECT_EQ(std::vector<std::int32_t>(b, b + 4),
              (std::vector<std::int32_t>{36 * 1000 * 256, 0, 0, -52 * 256}));
    EXPECT_EQ(udb_trk_get_info(UDB_TRK_INFO, &zero, t, &first, &last), UDB_OK);
    // For a saved track this call numbers the points from 1, while cursors count from 0. Its
    // points form one segment, so asking for number 1 below finds none.
    EXPECT_EQ(first, 1);
    EXPECT_EQ(last, 1500);
    const std::uint32_t one = 1;
    EXPECT_EQ(udb_trk_get_info(UDB_TRK_INFO, &one, t, &first, &last), UDB_TRK_NO_SEG);
    // Backwards: op 59 returns point 0 last, op 61 stops before it.
    std::uint16_t cur = 0;
    int n59 = 0, n61 = 0;
    udb_trk_get_pnt(UDB_TRK_LAST, t, &cur, nullptr);
    while (udb_trk_get_pnt(UDB_TRK_PREV, t, &cur, &p) == UDB_OK)
        ++n59;
    EXPECT_EQ(p.time, 0u);
    // Stepping back from point 0 takes the 16-bit cursor from 0 to 65535, which the next call
    // recognises as the end. The point read last is still in p.
    EXPECT_EQ(cur, 65535);
    udb_trk_get_pnt(UDB_TRK_LAST, t, &cur, nullptr);
    while (udb_trk_get_pnt(UDB_TRK_PREV_POS, t, &cur, &p) == UDB_OK)
        ++n61;
    EXPECT_EQ(n59, 1500);
    EXPECT_EQ(n61, 1499);
    // Runs: the flag only on point 0.
    udb_trk_pnt run[30];
    std::uint16_t got = 0;
    cur = 0;
    udb_trk_read_pnts(t, &cur, 30, run, &got);
    ASSERT_EQ(got, 30);
    EXPECT_EQ(run[0].new_seg, 1);
    EXPECT_EQ(run[1].new_seg, 0);
}

// Puts broken records among good ones and checks three things after loading: which tracks are
// there, what the store now holds and what was logged.
TEST_F(SavedTracks, DamagedRecordsAtLoad) {
    tf::Tag t{tf::kSavedTrackTag, {}};
    tf::SavedTrack ok;
    ok.name = "OK";
    ok.points = {{1, 2, 3, 4}, {5, 6, 7, 8}};
    t.chunks.push_back(tf::saved_track(ok));
    tf::SavedTrack counted = ok;
    counted.name = "COUNTS FIVE";
    // The header claims five points while the record holds two; the points present decide. The
    // next record claims 1600, which is over the limit of 1500 as well.
    counted.count = 5;
    t.chunks.push_back(tf::saved_track(counted));
    tf::SavedTrack over = ok;
    over.name = "OVER";
    over.count = 1600;
    t.chunks.push_back(tf::saved_track(over));
    t.chunks.push_back(std::string(51, 'X')); // shorter than a header
    tf::SavedTrack unended = ok;
    unended.name = std::string(29, 'N');
    t.chunks.push_back(tf::saved_track(unended));
    for (int i = 0; i < 22; ++i) {
        tf::SavedTrack more;
        more.name = std::string("M").append(std::to_string(100 + i));
        t.chunks.push_back(tf::saved_track(more));
    }
    write_file(tf::kSavedTrackFile, {t});
    // Four readable tracks and 22 more make 26, one over the limit, so the last one, M121, has to
    // go. The record of 51 bytes is not among them, being one byte short of a header.
    EXPECT_EQ(udb_strk_count(), 25);
    std::uint8_t idx = 0;
    ASSERT_EQ(udb_strk_find_name(UDB_TRK_FIND, "COUNTS FIVE", &idx), UDB_OK);
    EXPECT_EQ(count(idx), 2) << "the points the record holds";
    ASSERT_EQ(udb_strk_find_name(UDB_TRK_FIND, "OVER", &idx), UDB_OK);
    EXPECT_EQ(count(idx), 2);
    ASSERT_EQ(udb_strk_find_name(UDB_TRK_FIND, std::string(29, 'N').c_str(), &idx), UDB_OK);
    EXPECT_EQ(udb_strk_find_name(UDB_TRK_FIND, "M121", &idx), UDB_TRK_NO_NAME)
        << "the 26th track is dropped";
    // The short record stays aside, the 26th is deleted, the counts are mended in the store.
    const std::vector<std::string> recs = stored(UDB_STRK_TAG);
    // 25 tracks and the short record, which is kept in the store although it is not a track.
    EXPECT_EQ(recs.size(), 26u);
    tf::SavedTrack mended = counted;
    // Without a count of its own the record is packed with the number of its points, 2. Finding it
    // whole in the store shows that nothing but the count was changed.
    mended.count.reset();
    EXPECT_NE(std::find(recs.begin(), recs.end(), tf::saved_track(mended)), recs.end());
    EXPECT_NE(log().find("\"COUNTS FIVE\": record of"), std::string::npos) << log();
    EXPECT_NE(log().find("1 records shorter than their header"), std::string::npos);
    EXPECT_NE(log().find("1 records beyond 25 dropped"), std::string::npos);
}

} // namespace
} // namespace trk_test
