// Nearest points on the compiled roads, points at distances along them, road pieces between two
// positions and of whole roads, and the nearest roads of a search rectangle.

#include "RTE/rte_geo.h"
#include "RTE/rte_maps.h"
#include "RTE/rte_near.h"

#include <algorithm>
#include <random>

namespace {

using namespace rte_test;

// Tests the nearest-point and road-piece calls by computing each answer a second way and comparing
// the two. The fixture opens a detailed map and keeps its twenty longest roads of three or more
// polylines. For these, points() lists a road's points polyline by polyline and walk() lists those
// that a piece delivers, so a test can match the two lists index by index. Both read through obj_,
// whose points lie in one shared buffer, so each copies the points out before its next read
// overwrites them. Later tests set kept-data calls against the calls that read the map.
class Near : public CompiledMaps {
protected:
    void SetUp() override {
        CompiledMaps::SetUp();
        for (const CompiledMap &m : maps_)
            if (m.detail && !detail_)
                detail_ = &m;
        open(*detail_);
        // obj_ only borrows the fixture's buffer; reads through it write their points there, up to
        // the cap of 500 that the calls pass.
        obj_.obj.points = buf_.data();
        // Roads drawn by several polylines at the most detailed level, longest first.
        for (const std::uint32_t ref : road_refs()) {
            mdb_net_road_rec rec{};
            rec.road = ref;
            // A road that cannot be read is passed over here without failing; the count check
            // below catches a map that yields too few.
            if (mdb_net_road_read(ctx_.get(), &rec, 0, nullptr, 0) == 0 && rec.level_count >= 3)
                roads_.push_back(rec);
        }
        std::sort(roads_.begin(), roads_.end(),
                  [](const auto &a, const auto &b) { return a.length > b.length; });
        // This must come before the resize: with fewer than twenty roads, resize would append
        // zeroed records instead of cutting the list.
        ASSERT_GE(roads_.size(), 20u);
        roads_.resize(20);
    }
    // The points of a road at the current level, polyline after polyline, shared ends once.
    std::vector<utl_pos_sc> points(std::uint32_t road) {
        mdb_net_road_rec rec{};
        rec.road = road;
        EXPECT_EQ(mdb_net_road_read(ctx_.get(), &rec, 0, nullptr, 0), 0);
        std::vector<utl_pos_sc> all;
        for (unsigned i = 0; i < rec.level_count; ++i) {
            mdb_obj_id id;
            // Each call asks for a single id and rec carries the reading position, so the loop
            // gets the polylines one after another.
            EXPECT_EQ(mdb_net_refs_read(ctx_.get(), &rec, &id, 1), 0);
            obj_.obj.id = id;
            EXPECT_EQ(mdb_rgn_obj_read(ctx_.get(), &obj_, 500, nullptr), 0);
            // A point is dropped only if it equals the one just stored: polylines A B C and C D
            // give A B C D, while a road that comes back to A later keeps that second A.
            for (unsigned k = 0; k < obj_.obj.count; ++k)
                if (all.empty() || all.back().lat != obj_.obj.points[k].lat ||
                    all.back().lon != obj_.obj.points[k].lon)
                    all.push_back(obj_.obj.points[k]);
        }
        return all;
    }
    // The points of a piece as its walk delivers them, shared ends once.
    std::vector<utl_pos_sc> walk(const mdb_road_piece_item &item) {
        mdb_road_piece_it it{};
        std::vector<utl_pos_sc> all;
        // The first call delivers the first part of the piece and the loop's calls the following
        // ones, with the position kept in it between them.
        int rc = mdb_road_snap_pt(ctx_.get(), &obj_, 500, &item, &it);
        for (; rc == 0; rc = mdb_road_snap_do(ctx_.get(), &obj_, 500, &item, &it))
            for (unsigned k = 0; k < obj_.obj.count; ++k)
                if (all.empty() || all.back().lat != obj_.obj.points[k].lat ||
                    all.back().lon != obj_.obj.points[k].lon)
                    all.push_back(obj_.obj.points[k]);
        // Status 3 is the normal end of the walk; any other status means it broke off early, and
        // the points gathered are incomplete.
        EXPECT_EQ(rc, 3);
        return all;
    }
    const CompiledMap *detail_ = nullptr;
    mdb_rgn_ref_obj obj_{};
    std::vector<mdb_net_road_rec> roads_;
};

TEST_F(Near, WholeRoadPiecesBothWays) {
    // The search rectangle is opened to the whole map, so that it does not confine the pieces to a
    // part of it.
    ctx_->search = ctx_->bounds;
    for (const auto &rec : roads_) {
        SCOPED_TRACE(rec.road);
        const std::vector<utl_pos_sc> pts = points(rec.road);
        utl_pos_sc ends[2] = {pts.front(), pts.back()};
        // Bit 0x40 selects the direction: 0xC0 has it set and runs forward, 0x80 has it clear and
        // runs backward. The ends are passed in the same order both times.
        for (const std::uint8_t mode : {std::uint8_t{0xC0}, std::uint8_t{0x80}}) {
            mdb_road_piece piece;
            ASSERT_EQ(mdb_road_snap(ctx_.get(), &obj_, 500, rec.road, ends, &mode, &piece), 0);
            // The length sits above the low four bits, so 0x123452 holds the length 0x12345. That
            // leaves 28 bits, hence the mask on the stored length.
            EXPECT_EQ(piece.len_level >> 4, rec.length & 0x0FFFFFFF);
            const bool forward = mode & 0x40;
            const mdb_road_piece_item item{1, forward ? ends[0] : ends[1],
                                           forward ? ends[1] : ends[0], rec.road, &piece};
            std::vector<utl_pos_sc> got = walk(item);
            // A backward walk starts at the road's last point, so it is turned round before the
            // comparison by index.
            if (!forward)
                std::reverse(got.begin(), got.end());
            // This has to be fatal, because the loop below indexes got by the size of pts.
            ASSERT_EQ(got.size(), pts.size());
            for (std::size_t i = 0; i < pts.size(); ++i) {
                EXPECT_EQ(got[i].lat, pts[i].lat) << i;
                EXPECT_EQ(got[i].lon, pts[i].lon) << i;
            }
        }
    }
}

TEST_F(Near, PiecesBetweenTwoPositionsRunBothWaysAlike) {
    ctx_->search = ctx_->bounds;
    // The fixed seed gives the same positions on every run, so a failure can be repeated.
    std::mt19937 rng(3);
    for (const auto &rec : roads_) {
        SCOPED_TRACE(rec.road);
        const std::vector<utl_pos_sc> pts = points(rec.road);
        // Two positions a little off the road, between its points.
        auto off_road = [&](std::size_t i) {
            // The last point has no successor and is paired with itself, which keeps the index in
            // range.
            const std::size_t j = std::min(i + 1, pts.size() - 1);
            // Each coordinate is halved before the addition, as the sum of two large ones could
            // overflow 32 bits. The random part moves the position by 0 to 199 units north and
            // west; braces fix the order of the two draws.
            return utl_pos_sc{pts[i].lat / 2 + pts[j].lat / 2 + static_cast<int>(rng() % 200),
                              pts[i].lon / 2 + pts[j].lon / 2 - static_cast<int>(rng() % 200)};
        };
        // With 100 points these are 20 and 80, so a comes before b along the road and the piece
        // leaves out some of the road at both ends.
        const std::size_t i = pts.size() / 5, j = pts.size() * 4 / 5;
        const utl_pos_sc a = off_road(i), b = off_road(j);
        mdb_road_piece ab, ba;
        utl_pos_sc e1[2] = {a, b}, e2[2] = {b, a};
        // No mode is given here, so the direction has to follow from the order of the two ends.
        ASSERT_EQ(mdb_road_snap(ctx_.get(), &obj_, 500, rec.road, e1, nullptr, &ab), 0);
        ASSERT_EQ(mdb_road_snap(ctx_.get(), &obj_, 500, rec.road, e2, nullptr, &ba), 0);
        EXPECT_EQ(ab.len_level, ba.len_level);
        EXPECT_GT(ab.len_level >> 4, 0u);
        EXPECT_LT(ab.len_level >> 4, rec.length);
        std::vector<utl_pos_sc> p1 = walk({1, a, b, rec.road, &ab});
        std::vector<utl_pos_sc> p2 = walk({1, b, a, rec.road, &ba});
        std::reverse(p2.begin(), p2.end());
        ASSERT_EQ(p1.size(), p2.size());
        for (std::size_t k = 0; k < p1.size(); ++k) {
            EXPECT_EQ(p1[k].lat, p2[k].lat) << k;
            EXPECT_EQ(p1[k].lon, p2[k].lon) << k;
        }
        // A piece begins and ends at the positions asked for, although they lie off the road. That
        // is why the search for the road's own points below skips the first and the last point.
        EXPECT_EQ(p1.front().lat, a.lat);
        EXPECT_EQ(p1.back().lon, b.lon);
        // The inner points are the road's own.
        for (std::size_t k = 1; k + 1 < p1.size(); ++k)
            EXPECT_NE(std::find_if(pts.begin(), pts.end(),
                                   [&](const utl_pos_sc &q) {
                                       return q.lat == p1[k].lat && q.lon == p1[k].lon;
                                   }),
                      pts.end());
    }
}

TEST_F(Near, CachedAndFullPassesAgree) {
    std::mt19937 rng(9);
    for (const auto &rec : roads_) {
        SCOPED_TRACE(rec.road);
        std::vector<mdb_road_seg_ent> cache(rec.level_count);
        // This id marks the cache as not yet filled; the check after the first pass relies on it
        // having been replaced.
        cache[0].id = 0xFFFFFFFF;
        // A full pass fills the cache.
        const utl_pos_sc first = points(rec.road).front();
        mdb_road_near_rec r;
        ASSERT_EQ(mdb_road_near_seg(ctx_.get(), &obj_, 500, rec.road, 1, nullptr, &first, nullptr,
                                    &r, cache.data()),
                  0);
        ASSERT_NE(cache[0].id, 0xFFFFFFFFu);
        // The union starts from a real entry, since a zeroed rectangle would stretch the box to
        // the coordinate origin.
        mdb_rect box = cache[0].bounds;
        for (const auto &c : cache)
            mdb_rect_union(&box, &c.bounds, &box);
        for (int i = 0; i < 30; ++i) {
            // The + 1 includes the north and east edges and avoids a remainder by zero for a flat
            // box: from south 10 to north 13, the remainder by 4 gives 10 to 13.
            const utl_pos_sc p{
                box.south + static_cast<std::int32_t>(
                                rng() % static_cast<std::uint32_t>(box.north - box.south + 1)),
                box.west + static_cast<std::int32_t>(
                               rng() % static_cast<std::uint32_t>(box.east - box.west + 1))};
            mdb_road_near_rec full, cached;
            ASSERT_EQ(mdb_road_near_seg(ctx_.get(), &obj_, 500, rec.road, 1, nullptr, &p, nullptr,
                                        &full, nullptr),
                      0);
            ASSERT_EQ(mdb_road_near_seg(ctx_.get(), &obj_, 500, rec.road, 1, nullptr, &p, nullptr,
                                        &cached, cache.data()),
                      0);
            EXPECT_EQ(cached.dist, full.dist) << i;
            EXPECT_EQ(cached.pos.lat, full.pos.lat) << i;
            EXPECT_EQ(cached.pos.lon, full.pos.lon) << i;
            // Segment and distance along are compared too, so where two segments are equally near,
            // both passes must pick the same one.
            EXPECT_EQ(cached.seg, full.seg) << i;
            EXPECT_EQ(cached.along, full.along) << i;
        }
    }
}

TEST_F(Near, PointsAtDistancesAlongTheRoad) {
    for (const auto &rec : roads_) {
        SCOPED_TRACE(rec.road);
        const std::vector<utl_pos_sc> pts = points(rec.road);
        // The measured length: a target far beyond is served at the last point.
        const std::uint32_t targets[3] = {0, 0, 0x7FFFFFF0};
        mdb_road_near_rec r[3];
        ASSERT_EQ(mdb_road_near_seg(ctx_.get(), &obj_, 500, rec.road, 3, targets, nullptr, nullptr,
                                    r, nullptr),
                  0);
        EXPECT_EQ(r[2].dist, 0u);
        EXPECT_EQ(r[2].pos.lat, pts.back().lat);
        EXPECT_EQ(r[2].pos.lon, pts.back().lon);
        // This is the length as measured over the points; along_len, checked at the end, is the
        // same distance scaled to the road's stored length.
        const std::uint32_t total = r[2].along;
        EXPECT_EQ(r[0].pos.lat, pts.front().lat);
        // Halfway: a point on the road whose nearest-mode distance along is the target.
        const std::uint32_t half[1] = {total / 2};
        mdb_road_near_rec h;
        ASSERT_EQ(mdb_road_near_seg(ctx_.get(), &obj_, 500, rec.road, 1, half, nullptr, nullptr, &h,
                                    nullptr),
                  0);
        mdb_road_near_rec back;
        ASSERT_EQ(mdb_road_near_seg(ctx_.get(), &obj_, 500, rec.road, 1, nullptr, &h.pos, nullptr,
                                    &back, nullptr),
                  0);
        // Within the few units that the integer interpolation and projection give away.
        EXPECT_LE(back.dist, 5u);
        // total / 2.0 keeps the half that the integer target drops: a total of 101 asks for 50 and
        // is compared with 50.5, well within the tolerance.
        EXPECT_NEAR(static_cast<double>(back.along), total / 2.0, 6.0);
        // Rescaled to the stored length.
        EXPECT_NEAR(static_cast<double>(r[2].along_len), rec.length, rec.length * 1e-6 + 1);
    }
}

TEST_F(Near, NearestRoadsOfTheSearchRectangleSorted) {
    std::mt19937 rng(1);
    const mdb_rect b = ctx_->bounds;
    for (int i = 0; i < 25; ++i) {
        const utl_pos_sc p{b.south + static_cast<std::int32_t>(
                                         rng() % static_cast<std::uint32_t>(b.north - b.south)),
                           b.west + static_cast<std::int32_t>(
                                        rng() % static_cast<std::uint32_t>(b.east - b.west))};
        mdb_srch_rect_set(ctx_.get(), &p, 30000, 0);
        const mdb_rect search = ctx_->search;
        // Every road polyline of the rectangle, nearest segment by nearest segment.
        std::vector<std::uint32_t> all;
        mdb_rgn_ref_obj line{};
        line.obj.points = buf_.data();
        // The cosine depends only on the latitude of p, so one value serves every line of the
        // walk.
        const std::int32_t c = mth_sc_cos(p.lat);
        for (int rc = mdb_rgn_line_first(ctx_.get(), &line, 500, nullptr); rc == 0;
             rc = mdb_rgn_line_next(ctx_.get(), &line, 500, nullptr)) {
            mdb_road_near near{};
            // Lines without a road reference carry 0xFFFFFFFF and are left out, as are those for
            // which the call finds nothing in the rectangle.
            if (line.net_ref != 0xFFFFFFFF && mdb_road_near_rect(&p, c, &search, &line, &near))
                all.push_back(near.dist);
        }
        std::sort(all.begin(), all.end());
        mdb_road_near cand[5];
        const int rc = mdb_near_roads(ctx_.get(), &p, &line, 500, cand, 5, nullptr);
        EXPECT_EQ(ctx_->search.north, search.north) << "the rectangle is restored";
        if (all.empty()) {
            EXPECT_EQ(rc, 3);
            continue;
        }
        ASSERT_EQ(rc, 0);
        // Slots beyond the roads found must hold the distance 0xFFFFFFFF: with three found, slots
        // 3 and 4 are checked for it.
        for (unsigned k = 0; k < 5; ++k)
            EXPECT_EQ(cand[k].dist, k < all.size() ? all[k] : 0xFFFFFFFFu) << i << " " << k;
        // The call also leaves the nearest candidate in line, not merely the last line it looked
        // at.
        EXPECT_EQ(line.obj.id, cand[0].id);
        // Only one road.
        const mdb_road_filter only{1, cand[1].net_ref};
        if (all.size() > 1) {
            ASSERT_EQ(mdb_near_roads(ctx_.get(), &p, &line, 500, cand, 5, &only), 0);
            // One road may fill several slots with its polylines, or fewer than five; the first
            // empty id ends the check.
            for (unsigned k = 0; k < 5 && cand[k].id != 0xFFFFFFFF; ++k)
                EXPECT_EQ(cand[k].net_ref, only.value);
        }
    }
}

} // namespace

namespace {

// The fields of a nearest-road candidate, for comparing two answers.
std::vector<std::int64_t> fields(const mdb_road_near &r) {
    // The 64-bit elements hold signed coordinates and unsigned references alike: -1 and 0xFFFFFFFF
    // stay different values.
    return {r.id,       r.net_ref, r.label,       r.start.lat,  r.start.lon, r.end.lat,
            r.end.lon,  r.seg,     r.type,        r.subtype,    r.side,      r.dir,
            r.end_flag, r.dist,    r.nearest.lat, r.nearest.lon};
}

const std::uint16_t kSomeRoads[] = {1, 2, 3, 4, 6};
// The filter points at the array and does not own it; the count beside it must match the array's
// length.
const mdb_type_filt kSomeRoadsFilter{kSomeRoads, 5, 1, nullptr};
const std::uint16_t kNoRoads[] = {0x1f, 0x18};
const mdb_type_filt kNoRoadsFilter{kNoRoads, 2, 1, nullptr};

TEST_F(Near, KeptRoadsAnswerAsTheIterator) {
    // The nearest roads from the thread's kept lines against the iterator's walk over the map,
    // in rings as an end is placed, with and without type filters and with a point cap that some
    // lines exceed (their reads fail): the same status, the same candidates in the same order,
    // the rectangles as they were. Each position is asked twice: the second answer comes from
    // lines kept by the first. The last two cases change one filter in place.
    struct Case {
        const char *name;
        const mdb_type_filt *filter;
        std::uint16_t flags;
        // When set, the filter is copied into one shared object, so its address stays the same
        // while its contents change. Kept answers that went by the address alone would then be
        // wrong.
        bool in_place = false;
    } const cases[] = {
        {"every line", nullptr, 500},
        {"some road types", &kSomeRoadsFilter, 0x101},
        {"no road types listed", &kNoRoadsFilter, 500},
        {"too few points for some lines", nullptr, 4},
        {"too few points, some road types", &kSomeRoadsFilter, 4},
        {"some road types, in place", &kSomeRoadsFilter, 500, true},
        {"no road types, in the same place", &kNoRoadsFilter, 500, true},
    };
    mdb_type_filt in_place{};
    const mdb_rect b = ctx_->bounds;
    mdb_rgn_ref_obj line{};
    line.obj.points = buf_.data();
    unsigned found = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.in_place)
            in_place = *c.filter;
        ctx_->iter[MDB_LINES].type_filter = c.in_place ? &in_place : c.filter;
        // Seeding anew for each case asks about the same positions under every filter and cap.
        std::mt19937 rng(7);
        for (int i = 0; i < 30; ++i) {
            const utl_pos_sc p{b.south + static_cast<std::int32_t>(
                                             rng() % static_cast<std::uint32_t>(b.north - b.south)),
                               b.west + static_cast<std::int32_t>(
                                            rng() % static_cast<std::uint32_t>(b.east - b.west))};
            // The second ring's inner size is the first one's outer size, so the second search
            // starts where the first ended.
            for (const auto &[r, inner] : {std::pair{42800, 0}, std::pair{214000, 42800}})
                for (const std::uint16_t n : {1, 4})
                    for (int again = 0; again < 2; ++again) {
                        SCOPED_TRACE(testing::Message() << i << " ring " << r << " n " << n);
                        mdb_srch_rect_set(ctx_.get(), &p, r, inner);
                        // The rectangles are noted before either call, as both must leave them as
                        // they found them.
                        const mdb_rect search = ctx_->search, in = ctx_->inner;
                        mdb_road_near want[4], got[4];
                        const int rc_want =
                            mdb_near_roads(ctx_.get(), &p, &line, c.flags, want, n, nullptr);
                        const int rc_got =
                            mdb_near_roads_kept(ctx_.get(), &p, &line, c.flags, got, n);
                        ASSERT_EQ(rc_got, rc_want);
                        EXPECT_EQ(ctx_->search.north, search.north);
                        EXPECT_EQ(ctx_->search.west, search.west);
                        EXPECT_EQ(ctx_->inner.south, in.south);
                        // All n slots are compared even when nothing was found, so unused slots
                        // must agree as well.
                        for (unsigned k = 0; k < n; ++k)
                            EXPECT_EQ(fields(got[k]), fields(want[k])) << k;
                        found += rc_want == 0 ? 1 : 0;
                    }
        }
    }
    // The filter may point at in_place, which ends with this test, while the context is still used
    // by the teardown.
    ctx_->iter[MDB_LINES].type_filter = nullptr;
    // Equal failures would also pass the comparisons above; this makes sure that enough searches
    // really found roads.
    EXPECT_GT(found, 100u);
}

} // namespace

namespace {

TEST_F(Near, KeptPolylinesReadAsTheDecoder) {
    // Polylines read by id from the thread's kept decodes against the decoder: the same status,
    // fields and points, with and without the node marks kept, and a caller that clears the
    // marks in its copy (as the end placement does) does not change the next answer.
    std::vector<utl_pos_sc> want_pts(600), got_pts(600);
    unsigned read = 0;
    for (const auto &rec0 : roads_) {
        // Reading the references moves the position in the record, so a copy is used and the
        // fixture's roads stay unread.
        mdb_net_road_rec rec = rec0;
        for (unsigned i = 0; i < rec.level_count; ++i) {
            mdb_obj_id id;
            ASSERT_EQ(mdb_net_refs_read(ctx_.get(), &rec, &id, 1), 0);
            // The cap of 3 makes longer polylines fail, which compares the error status; the
            // continue below then skips the fields, as there is nothing to compare.
            for (const unsigned max : {500u, 500u | MDB_MAX_KEEP_EXTRA, 3u})
                for (int again = 0; again < 2; ++again) {
                    SCOPED_TRACE(testing::Message() << id << " max " << max << " " << again);
                    mdb_rgn_ref_obj want{}, got{};
                    want.obj.points = want_pts.data();
                    got.obj.points = got_pts.data();
                    want.obj.id = got.obj.id = id;
                    const int rc = mdb_rgn_obj_read(ctx_.get(), &want, max, nullptr);
                    ASSERT_EQ(mdb_rte_obj_read(ctx_.get(), &got, max), rc);
                    if (rc != 0)
                        continue;
                    ++read;
                    EXPECT_EQ(got.dir, want.dir);
                    EXPECT_EQ(got.net_ref, want.net_ref);
                    EXPECT_EQ(got.obj.type, want.obj.type);
                    EXPECT_EQ(got.obj.label, want.obj.label);
                    EXPECT_EQ(got.obj.lat, want.obj.lat);
                    EXPECT_EQ(got.obj.bounds.north, want.obj.bounds.north);
                    EXPECT_EQ(got.obj.bounds.west, want.obj.bounds.west);
                    ASSERT_EQ(got.obj.count, want.obj.count);
                    for (unsigned k = 0; k < want.obj.count; ++k) {
                        EXPECT_EQ(got_pts[k].lat, want_pts[k].lat) << k;
                        EXPECT_EQ(got_pts[k].lon, want_pts[k].lon) << k;
                        // This comes after the comparison and changes only the caller's copy, 1001
                        // becoming 1000 for instance. If the kept points were changed with it, the
                        // second round would differ from the decoder.
                        got_pts[k].lat &= ~1;
                    }
                }
        }
    }
    EXPECT_GT(read, 60u);
}

} // namespace
