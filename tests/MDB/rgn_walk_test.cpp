// The subdivision walk and the object iterators: rectangles inside, overlapping and crossing
// longitude 180, inner rectangles, type filters, the overview pre-check, the extended phase and
// levels without subdivisions.
//
//   level 1 (22 bits):   A (near 0°)                 B (at 180°)
//   level 0 (24 bits):   A1 (west)  A2 (east)         B1 (across 180)

#include "MDB/rgn_fixture.h"
#include "TSK/tsk_int.h"

#include <algorithm>
#include <set>
#include <vector>

namespace {

using namespace mdb_test;

constexpr std::int32_t kA = 0x01000000; // latitude of everything
constexpr std::int32_t kA1 = 0x00100000, kA2 = 0x00300000;
constexpr std::int32_t k180 = 0x7FFFFF00; // B's centre, just west of 180
constexpr std::int32_t kWalkUnit = 256;   // one unit at 24 bits

RgnPoint pt(std::uint8_t type, std::int32_t lat, std::int32_t lon) {
    return {type, lat, lon, type, false, false, 0};
}

RgnLine ln(std::uint8_t type, std::vector<std::pair<std::int32_t, std::int32_t>> pts) {
    RgnLine l;
    l.type = type;
    l.label = type;
    for (auto [lat, lon] : pts)
        l.points.push_back({lat, lon});
    return l;
}

Subdiv sub(std::int32_t lat, std::int32_t lon, std::uint16_t hw, std::uint16_t hh) {
    Subdiv s;
    s.lat = lat;
    s.lon = lon;
    s.half_w = hw;
    s.half_h = hh;
    return s;
}

RgnMap world_map() {
    RgnMap m;
    Subdiv a = sub(kA, 0x00200000, 0x1000, 0x1000); // 22 bits: units of 1024
    Subdiv a1 = sub(kA, kA1, 0x0F00, 0x0F00);
    a1.points = {pt(0x2A, kA, kA1), pt(0x2B, kA + 10 * kWalkUnit, kA1 - 10 * kWalkUnit)};
    a1.lines = {ln(0x06, {{kA, kA1}, {kA + 100 * kWalkUnit, kA1 + 100 * kWalkUnit}})};
    Subdiv a2 = sub(kA, kA2, 0x0F00, 0x0F00);
    a2.points = {pt(0x2C, kA, kA2), pt(0x2D, kA + 0x800 * kWalkUnit, kA2 + 0x800 * kWalkUnit)};
    a2.lines = {ln(0x07, {{kA, kA2}, {kA - 50 * kWalkUnit, kA2 - 50 * kWalkUnit}}),
                ln(0x06, {{kA + 0x800 * kWalkUnit, kA2 + 0x800 * kWalkUnit},
                          {kA + 0x801 * kWalkUnit, kA2 + 0x801 * kWalkUnit}})};
    a2.areas = {ln(0x41, {{kA, kA2}, {kA, kA2 + 10 * kWalkUnit}, {kA + 10 * kWalkUnit, kA2}})};
    a.children = {a1, a2};
    Subdiv b = sub(kA, k180, 0x0400, 0x1000);
    Subdiv b1 = sub(kA, k180, 0x0400, 0x0400);
    // One point on each side of 180.
    b1.points = {pt(0x30, kA, k180 - 0x100 * kWalkUnit),
                 pt(0x31, kA, static_cast<std::int32_t>(0x80000000u + 0x100 * kWalkUnit))};
    b.children = {b1};
    m.top = {a, b};
    m.tre.ovw[kLines] = {{0x06, 1}, {0x07, 1}};
    m.tre.ovw[kAreas] = {{0x41, 1}};
    return m;
}

class RgnWalk : public RgnTest {
protected:
    std::multiset<int> points() {
        std::multiset<int> types;
        mdb_rgn_obj o{};
        for (int rc = mdb_rgn_pnt_first(ctx_.get(), &o, 0, nullptr); rc == 0;
             rc = mdb_rgn_pnt_next(ctx_.get(), &o, 0, nullptr))
            types.insert(o.type);
        return types;
    }
    std::multiset<int> lines(unsigned max = 16) {
        std::multiset<int> types;
        std::vector<utl_pos_sc> pts(16);
        mdb_rgn_ref_obj r{};
        r.obj.points = pts.data();
        int rc = mdb_rgn_line_first(ctx_.get(), &r, max, nullptr);
        for (; rc == 0; rc = mdb_rgn_line_next(ctx_.get(), &r, max, nullptr))
            types.insert(r.obj.type);
        last_rc_ = rc;
        return types;
    }
    std::multiset<int> areas() {
        std::multiset<int> types;
        std::vector<utl_pos_sc> pts(16);
        mdb_rgn_obj o{};
        o.points = pts.data();
        for (int rc = mdb_rgn_first(ctx_.get(), &o, 16, nullptr); rc == 0;
             rc = mdb_rgn_next(ctx_.get(), &o, 16, nullptr))
            types.insert(o.type);
        return types;
    }
    int last_rc_ = 0;
};

TEST_F(RgnWalk, RectanglesInsideOverlappingAndAcross180) {
    open(world_map());
    ASSERT_EQ(ctx_->level, 0);
    EXPECT_EQ(points(), (std::multiset<int>{0x2A, 0x2B, 0x2C, 0x2D, 0x30, 0x31}));
    EXPECT_EQ(lines(), (std::multiset<int>{0x06, 0x07, 0x06}));
    EXPECT_EQ(areas(), (std::multiset<int>{0x41}));

    // Around A1 only.
    ctx_->search = {kA + 0x100 * kWalkUnit, kA1 + 0x100 * kWalkUnit, kA - 0x100 * kWalkUnit,
                    kA1 - 0x100 * kWalkUnit};
    EXPECT_EQ(points(), (std::multiset<int>{0x2A, 0x2B}));
    EXPECT_EQ(lines(), (std::multiset<int>{0x06}));
    EXPECT_EQ(areas(), std::multiset<int>{});

    // Across 180: both of B1's points, nothing of A.
    ctx_->search = {kA + 0x100 * kWalkUnit,
                    static_cast<std::int32_t>(0x80000000u + 0x200 * kWalkUnit),
                    kA - 0x100 * kWalkUnit, k180 - 0x200 * kWalkUnit};
    EXPECT_EQ(points(), (std::multiset<int>{0x30, 0x31}));
    // Only the west half: the point east of 180 is outside.
    ctx_->search.east = k180;
    EXPECT_EQ(points(), (std::multiset<int>{0x30}));
}

TEST_F(RgnWalk, InnerRectangleSkipsSubdivisionsAndPointsAlreadySearched) {
    open(world_map());
    // Outer: all of A; inner: A1 wholly and the corner of A2 that holds point 0x2C.
    ctx_->search = {kA + 0x1000 * 1024, 0x00200000 + 0x1000 * 1024, kA - 0x1000 * 1024,
                    0x00200000 - 0x1000 * 1024};
    ctx_->inner = {kA + 0x0F00 * kWalkUnit, kA2 + 20 * kWalkUnit, kA - 0x0F00 * kWalkUnit,
                   kA1 - 0x0F00 * kWalkUnit};
    EXPECT_EQ(points(), (std::multiset<int>{0x2D}));
    // A2's lines overlap the outer rectangle: both come, even the one inside the inner one.
    EXPECT_EQ(lines(), (std::multiset<int>{0x07, 0x06}));
}

TEST_F(RgnWalk, TypeFiltersAndTheOverviewPreCheck) {
    open(world_map());
    const std::uint16_t only_06[] = {0x06};
    mdb_type_filt inc{only_06, 1, 1, nullptr};
    ctx_->iter[MDB_LINES].type_filter = &inc;
    EXPECT_EQ(lines(), (std::multiset<int>{0x06, 0x06}));
    mdb_type_filt exc{only_06, 1, 0, nullptr};
    ctx_->iter[MDB_LINES].type_filter = &exc;
    EXPECT_EQ(lines(), (std::multiset<int>{0x07}));

    // A type the overview does not list: refused before the region subfile is read.
    const std::uint16_t absent[] = {0x22};
    mdb_type_filt none{absent, 1, 1, nullptr};
    ctx_->iter[MDB_LINES].type_filter = &none;
    EXPECT_EQ(lines(), std::multiset<int>{});
    EXPECT_EQ(last_rc_, 3);
    // Reading by id ignores the iterator filters.
    ctx_->iter[MDB_LINES].type_filter = nullptr;
    EXPECT_EQ(lines().size(), 3u);
}

// Plain overview records with kind bytes make extended entries as well as types. However many of
// them come before the wanted type, the pre-check sees the whole overview and lets the map pass.
TEST_F(RgnWalk, ThePreCheckReadsOverviewsWithKindBytesWhole) {
    const std::vector<std::vector<OvwRecord>> overviews = {
        {{0x06, 0, 0, 0}},
        {{0x01, 0, 0, 1}, {0x02, 0, 0, 2}, {0x06, 0, 0, 0}},
        {{0x01, 0, 0, 1}, {0x02, 0, 0, 2}, {0x03, 0, 0, 3}, {0x06, 0, 0, 1}},
    };
    for (const auto &ovw : overviews) {
        SCOPED_TRACE(ovw.size());
        RgnMap m;
        Subdiv top = sub(kA, kA1, 0x2000, 0x2000);
        Subdiv c = sub(kA, kA1, 0x0800, 0x0800);
        c.lines = {ln(0x06, {{kA, kA1}, {kA + 4 * kWalkUnit, kA1 + 4 * kWalkUnit}})};
        top.children = {c};
        m.top = {top};
        m.tre.ext_flags = 1u << 6; // the plain polyline overview carries a kind byte
        m.tre.ovw[kLines] = ovw;
        open(m);
        const std::uint16_t only_06[] = {0x06};
        mdb_type_filt inc{only_06, 1, 1, nullptr};
        ctx_->iter[MDB_LINES].type_filter = &inc;
        EXPECT_EQ(lines(), (std::multiset<int>{0x06}));
        mdb_map_close(ctx_.get());
        mdb_lst_clear();
    }
}

// A render given up for a newer one is stopped at its next read, which may be the overview read of
// the pre-check. The context's next search reads the overview again: the half-made list is not
// taken for a map without the wanted types.
TEST_F(RgnWalk, AStopInsideThePreCheckLeavesNoEmptyOverviewBehind) {
    open(world_map());
    ASSERT_EQ(ctx_->level, 0);
    static const std::uint16_t only_41[] = {0x41};
    static const mdb_type_filt inc{only_41, 1, 1, nullptr};
    static mdb_map_ctx *ctx;
    static bool stopped;
    static HANDLE done;
    ctx = ctx_.get();
    stopped = false;
    done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ctx->iter[MDB_AREAS].type_filter = &inc;
    tsk_task_info info{"MDB stopped reader", nullptr, nullptr, 0};
    tsk_task_desc desc{[] {
                           // Stopped before it searches: its first read raises the stop.
                           tsk_get_current()->terminate_flag = 1;
                           mdb_rgn_obj o{};
                           try {
                               mdb_rgn_first(ctx, &o, 0, nullptr);
                           } catch (const tsk_exception &e) {
                               stopped = e.code == TSK_EXC_STOP;
                           }
                           SetEvent(done);
                       },
                       nullptr,
                       nullptr,
                       0,
                       0,
                       3,
                       1,
                       &info};
    TCB *task = tsk_create(&desc);
    ASSERT_NE(task, nullptr);
    ASSERT_EQ(WaitForSingleObject(done, INFINITE), WAIT_OBJECT_0);
    tsk_kill(task);
    CloseHandle(done);
    ASSERT_TRUE(stopped);

    ctx_->iter[MDB_AREAS].type_filter = &inc;
    EXPECT_EQ(areas(), (std::multiset<int>{0x41}));
    ctx_->iter[MDB_AREAS].type_filter = nullptr;
}

TEST_F(RgnWalk, LevelsWithoutSubdivisionsAndTheGeneralLevel) {
    open(world_map());
    ctx_->level = 1; // the general level has no objects in this map
    EXPECT_EQ(points(), std::multiset<int>{});
    ctx_->level = 5; // above the highest level: nothing at all
    mdb_rgn_obj o{};
    EXPECT_EQ(mdb_rgn_pnt_first(ctx_.get(), &o, 0, nullptr), 3);
    mdb_rect r{};
    ASSERT_EQ(mdb_rgn_sub_bounds(ctx_.get(), &r, built_.numbers[4]), 0); // B1
    EXPECT_GT(r.west, r.east);                                           // it crosses 180
}

TEST_F(RgnWalk, ExtendedPhaseAndPruningByExtendedKind) {
    RgnMap m;
    Subdiv top = sub(kA, kA1, 0x2000, 0x2000);
    Subdiv c1 = sub(kA, kA1, 0x0800, 0x0800), c2 = sub(kA, kA2, 0x0800, 0x0800);
    RgnExt depth;
    depth.type = 0x01;
    depth.subtype = 3;
    depth.points = {{kA, kA1}, {kA + 4 * kWalkUnit, kA1 + 4 * kWalkUnit}};
    c1.ext[1] = {depth};
    c1.ext_kinds = 0x2;
    depth.points = {{kA, kA2}, {kA + 4 * kWalkUnit, kA2 + 4 * kWalkUnit}};
    depth.subtype = 4;
    c2.ext[1] = {depth};
    c2.ext_kinds = 0x4;
    top.children = {c1, c2};
    m.top = {top};
    m.ext_flags = 0x7 | 0x400; // one byte of kind mask
    m.ext_rec_size = 13;
    m.tre.ext_flags = 1u << 9; // extended overviews carry a kind byte
    m.tre.ext_ovw[kLines] = {{0x01, 0, 3, 2}, {0x01, 0, 4, 3}}; // kinds 1 and 2 (byte - 1)
    open(m);
    // No plain polylines in the overview: straight to the extended phase.
    std::vector<utl_pos_sc> pts(8);
    mdb_rgn_ref_obj r{};
    r.obj.points = pts.data();
    ASSERT_EQ(mdb_rgn_line_first(ctx_.get(), &r, 8, nullptr), 0);
    EXPECT_EQ(r.obj.type, 0x41);
    EXPECT_NE(r.obj.id & MDB_OBJ_EXT, 0u);
    ASSERT_EQ(mdb_rgn_line_next(ctx_.get(), &r, 8, nullptr), 0);
    EXPECT_EQ(mdb_rgn_line_next(ctx_.get(), &r, 8, nullptr), 3);

    // Include type 0x41 subtype 4 only: its entry has kind 2, so c1 (kinds 0x2) is never read.
    const std::uint16_t t[] = {0x41};
    const std::uint32_t sub4[] = {1u << 4};
    mdb_type_filt f{t, 1, 1, sub4};
    ctx_->iter[MDB_LINES].type_filter = &f;
    ASSERT_EQ(mdb_rgn_line_first(ctx_.get(), &r, 8, nullptr), 0);
    EXPECT_EQ(r.obj.subtype, 4);
    EXPECT_EQ(r.obj.lat, kA);
    EXPECT_EQ(r.obj.lon, kA2);
    EXPECT_EQ(mdb_rgn_line_next(ctx_.get(), &r, 8, nullptr), 3);
}

TEST_F(RgnWalk, AStreamLargerThanMaxIsReportedAndTheIterationGoesOn) {
    open(world_map());
    std::vector<utl_pos_sc> pts(16);
    mdb_rgn_ref_obj r{};
    r.obj.points = pts.data();
    int twos = 0, found = 0;
    int rc = mdb_rgn_line_first(ctx_.get(), &r, 1, nullptr); // first points only
    for (; rc == 0 || rc == 2; rc = mdb_rgn_line_next(ctx_.get(), &r, 1, nullptr))
        rc == 2 ? ++twos : ++found;
    EXPECT_EQ(found, 3);
    rc = mdb_rgn_line_first(ctx_.get(), &r, 2, nullptr);
    for (; rc == 0 || rc == 2; rc = mdb_rgn_line_next(ctx_.get(), &r, 2, nullptr))
        rc == 2 ? ++twos : ++found;
    EXPECT_EQ(twos, 0); // every line has exactly two points
    EXPECT_EQ(rc, 3);
}

TEST_F(RgnWalk, AHalfWidthOfZeroSpansTheWholeWorldAt16Bits) {
    RgnMap m;
    m.level_bits = {16, 24};
    Subdiv top = sub(0, 0, 0, 0x100);
    top.children = {sub(kA, kA1, 0x100, 0x100)};
    m.top = {top};
    open(m);
    mdb_rect r{};
    ASSERT_EQ(mdb_rgn_sub_bounds(ctx_.get(), &r, 1), 0);
    EXPECT_EQ(r.west, INT32_MIN);
    EXPECT_EQ(r.east, INT32_MAX);
    EXPECT_EQ(r.north, 0x100 << 16);
}

// Three lines of one subdivision, the middle one (five points) far north of the others.
RgnMap three_lines() {
    const std::int32_t east_lon = kA1 + 0x200 * kWalkUnit;
    RgnMap m;
    Subdiv top = sub(kA, kA1, 0x2000, 0x2000);
    Subdiv c = sub(kA, kA1, 0x0800, 0x0800);
    c.lines = {ln(0x01, {{kA, kA1}, {kA + 4 * kWalkUnit, kA1 + 4 * kWalkUnit}}),
               ln(0x02, {{kA + 0x400 * kWalkUnit, kA1},
                         {kA + 0x401 * kWalkUnit, kA1 + kWalkUnit},
                         {kA + 0x402 * kWalkUnit, kA1},
                         {kA + 0x403 * kWalkUnit, kA1 + kWalkUnit},
                         {kA + 0x404 * kWalkUnit, kA1}}),
               ln(0x03, {{kA, east_lon}, {kA - 4 * kWalkUnit, east_lon + 4 * kWalkUnit}})};
    top.children = {c};
    m.top = {top};
    m.tre.ovw[kLines] = {{0x01, 1}, {0x02, 1}, {0x03, 1}};
    return m;
}

// What a walk of the lines gave: per line its id, type and points; the walk's last status.
struct LineSeen {
    mdb_obj_id id;
    int type;
    std::vector<utl_pos_sc> points;
    bool operator==(const LineSeen &o) const {
        return id == o.id && type == o.type &&
               std::equal(points.begin(), points.end(), o.points.begin(), o.points.end(),
                          [](const utl_pos_sc &a, const utl_pos_sc &b) {
                              return a.lat == b.lat && a.lon == b.lon;
                          });
    }
};

TEST_F(RgnWalk, LinesOutsideTheSearchSeenBeforeAreSteppedPastAsIfRead) {
    const auto walk = [&](unsigned max, int *twos) {
        std::vector<LineSeen> seen;
        std::vector<utl_pos_sc> pts(16);
        mdb_rgn_ref_obj r{};
        r.obj.points = pts.data();
        *twos = 0;
        int rc = mdb_rgn_line_first(ctx_.get(), &r, max, nullptr);
        for (; rc == 0 || rc == 2; rc = mdb_rgn_line_next(ctx_.get(), &r, max, nullptr)) {
            if (rc == 2) {
                ++*twos;
                continue;
            }
            seen.push_back({r.obj.id, r.obj.type, {pts.begin(), pts.begin() + r.obj.count}});
        }
        last_rc_ = rc;
        return seen;
    };
    // The first and third lines, not the middle one.
    const mdb_rect near = {kA + 0x100 * kWalkUnit, kA2 + 0x100 * kWalkUnit, kA - 0x100 * kWalkUnit,
                           kA1 - 0x100 * kWalkUnit};
    int twos = 0;
    open(three_lines());
    const std::vector<LineSeen> all = walk(16, &twos);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1].points.size(), 5u);

    // Every walk after the first knows the middle line; the third line still reads as it did.
    ctx_->search = near;
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(walk(16, &twos), (std::vector<LineSeen>{all[0], all[2]})) << pass;
        EXPECT_EQ(twos, 0);
        EXPECT_EQ(last_rc_, 3);
    }
    // With room for fewer points than it has, the middle line is reported wherever it lies.
    EXPECT_EQ(walk(3, &twos), (std::vector<LineSeen>{all[0], all[2]}));
    EXPECT_EQ(twos, 1);
    // A search that takes in the middle line reads it again.
    ctx_->search = {kA + 0x800 * kWalkUnit, kA2, kA - 0x100 * kWalkUnit, kA1 - 0x100 * kWalkUnit};
    EXPECT_EQ(walk(16, &twos), all);
}

TEST_F(RgnWalk, WhatWasSeenOfALineGoesWithItsMap) {
    // Another map with the same lines, where the middle one lies among the others: it has the
    // same id in a subfile at the same place of the image.
    RgnMap moved = three_lines();
    for (auto &p : moved.top[0].children[0].lines[1].points)
        p.lat -= 0x3FE * kWalkUnit;
    const mdb_rect near = {kA + 0x100 * kWalkUnit, kA2 + 0x100 * kWalkUnit, kA - 0x100 * kWalkUnit,
                           kA1 - 0x100 * kWalkUnit};
    const auto types = [&] {
        ctx_->search = near;
        return lines();
    };
    const auto reopen = [&](const RgnMap &m) {
        mdb_map_close(ctx_.get());
        mdb_lst_clear();
        fil_open_image(2, false);
        open(m);
    };
    // The middle line outside the search is learnt on the first map.
    open(three_lines());
    lines();
    EXPECT_EQ(types(), (std::multiset<int>{0x01, 0x03}));
    // On the other map it is read, and learnt again on the first once more.
    for (int pass = 0; pass < 2; ++pass) {
        reopen(moved);
        EXPECT_EQ(types(), (std::multiset<int>{0x01, 0x02, 0x03})) << pass;
        reopen(three_lines());
        lines();
        EXPECT_EQ(types(), (std::multiset<int>{0x01, 0x03})) << pass;
    }
}

} // namespace
