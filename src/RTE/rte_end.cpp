// Placing route ends on roads: the choice among the candidate maps, the nearest roads in growing
// rings, and where on its road an end lies with the directions the route may take from it.

#include "RTE/rte.h"

#include "RTE/rte_near.h"
#include "UTL/utl.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// Puts the start or destination of a route on a road. mdb_rte_end_place sorts the candidate maps
// and runs mdb_rte_end_in_map on those worth trying; that lists near roads and goes through
// place_on and try_roads to mdb_rte_end_on_road, which settles the position, the neighbouring
// nodes and the open directions. Status 3 means nothing usable and moves the search on, while
// other non-zero statuses from placing on a road end the work in that map. The steps share one map
// context, whose level and search rectangles are changed for a while and put back, and one point
// buffer that later reads overwrite. Bearings are 1/256 of a circle, clockwise from north.
constexpr std::uint32_t kNone = 0xFFFFFFFF;
// Beyond these distances to road (about 100 m and 300 m) other products and the base map are
// tried too.
constexpr std::uint32_t kOtherProduct = 10700, kBaseMap = 32100;
// 400 m at 107 semicircles per metre; later rings are five times wider, so the second reaches 2000
// m.
constexpr std::uint32_t kRing = 42800;     // first ring of the nearest-road search
// 10 m: a road with the asked label 25 m away ranks like an unlabelled one at 15 m.
constexpr std::uint32_t kLabelPref = 1070; // a road with the asked label counts this much nearer
// About 3.6 m. The same limit decides in mdb_rte_end_on_road whether a one-way road still binds an
// end close to its node.
constexpr std::uint32_t kSnap = 384;       // an end nearer to its node than this lies on it
constexpr std::uint32_t kPerMetre = 107;   // semicircles per metre

// The road line types an end may be placed on.
constexpr std::uint16_t kRoadTypes[14] = {1, 2, 3, 4, 5, 6, 8, 9, 0x0b, 0x0a, 0x0c, 7, 0x16, 0x1b};
// The map's line iterator is given the address of this filter, so it has static storage and
// outlives the placing.
const mdb_type_filt kRoadFilter{kRoadTypes, 14, 1, nullptr};

std::int32_t cos_at(std::int32_t lat) {
    // A cosine of zero, at a pole, is raised to 1 so that the scale handed to the box and distance
    // routines is never zero.
    const std::int32_t c = mth_sc_cos(lat);
    return c == 0 ? 1 : c;
}

bool same_pt(const utl_pos_sc &a, std::int32_t lat, std::int32_t lon) {
    return a.lat == lat && a.lon == lon;
}

// The map context's level for the duration of a step.
class LevelKeep {
public:
    // Roads are searched and read at the lowest level. Keeps may nest: mdb_rte_end_on_road runs
    // inside mdb_rte_end_in_map, so the inner one puts back the low level and the outer one the
    // caller's.
    explicit LevelKeep(mdb_map_ctx *map) : map_(map), level_(map->level) {
        map->level = map->tre.lo_level;
    }
    ~LevelKeep() { map_->level = level_; }
    // A copy would write the saved level back a second time, possibly after the map had moved to
    // another one.
    LevelKeep(const LevelKeep &) = delete;
    LevelKeep &operator=(const LevelKeep &) = delete;

private:
    mdb_map_ctx *map_;
    std::uint8_t level_;
};

// Polyline `index` of the road at the current level, its node marks cleared.
int read_poly(mdb_map_ctx *map, const mdb_net_road_rec *road, std::uint16_t index,
              mdb_rgn_ref_obj *obj, std::uint16_t flags) {
    // Works on a copy, so the caller's record keeps its own cursor and direction while this one is
    // set straight to the wanted polyline.
    mdb_net_road_rec r = *road;
    r.reverse = 0;
    r.cursor = static_cast<std::int16_t>(index);
    mdb_obj_id id;
    if (int rc = mdb_net_refs_read(map, &r, &id, 1); rc != 0)
        return rc;
    obj->obj.id = id;
    if (int rc = mdb_rte_obj_read(map, obj, flags & 0x7FFF); rc != 0)
        return rc;
    // The lowest latitude bit is the node mark, not position. Left set, it would make a point
    // differ by one from the same point without the mark, and the comparison in
    // mdb_rte_end_node_dir would miss it.
    for (unsigned k = 0; k < obj->obj.count; ++k)
        obj->obj.points[k].lat &= ~1;
    return 0;
}

// Keeps h when it lies in one of the closed ranges.
bool in(unsigned h, unsigned lo, unsigned hi) {
    return h >= lo && h <= hi;
}
// Differences from 45 to 135 degrees on either side, that is, a heading more across the road than
// along it.
bool across(unsigned h) {
    return in(h, 32, 96) || in(h, 160, 224);
}

// Whether the access of the end's road bars the travel, as the search judges a link: read from
// a link of that road at one of the end's nodes. A road whose links cannot be read is not barred.
bool barred(mdb_map_ctx *map, const mdb_rte_place_req *req, const mdb_rte_cand *cand) {
    // Either node will do, since the access is read from a link of the end's own road; A is taken
    // when both are known.
    const std::uint32_t node = cand->node_a != kNone ? cand->node_a : cand->node_b;
    if (node == kNone)
        return false;
    mdb_rte_map_ent entry{};
    if (mdb_rte_map_open(map, &entry, false, false) != 0)
        return false;
    mdb_rte_link_rec links[2];
    unsigned count = 0;
    const std::uint32_t r = cand->road;
    const int rc = mdb_rte_rd_links(&entry, node, links, 2, &count, nullptr, &r, false);
    if (rc != 0 && rc != 2)
        return false;
    // The first link that belongs to the road decides. The travel mode's access bit bars the road
    // if bit 8 is set too or the request avoids carpool: in mode 0, access 0x09 bars outright, but
    // 0x01 bars just with avoid_carpool.
    for (unsigned i = 0; i < count; ++i) {
        if (links[i].road != r)
            continue;
        const unsigned access = mdb_link_access(links[i].flags);
        return ((access >> (req->travel_mode & 15)) & 1) && (req->avoid_carpool || (access & 8));
    }
    return false;
}

// Places with each candidate in turn: 0 with the first usable one, 3 none, or a reader's status.
// With `open_only` a road barred to the travel is not usable.
int try_roads(mdb_map_ctx *map, const mdb_rte_place_req *req, utl_pos_sc *buf, std::uint16_t flags,
              const mdb_road_near *list, unsigned n, mdb_road_near *road, mdb_rte_cand *cand,
              bool open_only) {
    for (unsigned i = 0; i < n; ++i) {
        const int rc = mdb_rte_end_on_road(map, req, buf, flags, &list[i], cand);
        if (rc == 0 && !(open_only && barred(map, req, cand))) {
            *road = list[i];
            return 0;
        }
        // Status 3 and a barred road both lead on to the next candidate; any other failure ends
        // the walk. After a return of 3, cand holds what the last attempt left and must not be
        // used.
        if (rc != 0 && rc != 3)
            return rc;
    }
    return 3;
}

// Nearest roads looked at beyond the first four when these are all barred to the travel.
constexpr std::uint16_t kMoreRoads = 24;

// The end on the nearest road open to the travel, else (nothing open within the radius) on the
// nearest road as it comes: a destination on a way barred to cars is reached on the street it
// lies by, not by driving into the way.
int place_on(mdb_map_ctx *map, const mdb_rte_place_req *req, utl_pos_sc *buf, std::uint16_t flags,
             const mdb_road_near *list, unsigned n, mdb_road_near *road, mdb_rte_cand *cand) {
    if (!req->open_first)
        return try_roads(map, req, buf, flags, list, n, road, cand, false);
    int rc = try_roads(map, req, buf, flags, list, n, road, cand, true);
    // Four roads mean the list was full and farther ones may exist; fewer mean the search had no
    // more to give. A hinted road is never widened this way.
    if (rc == 3 && req->hint == nullptr && n == 4) {
        mdb_road_near more[kMoreRoads];
        if (mdb_rte_near_roads(map, req, buf, flags, more, kMoreRoads) == 0) {
            unsigned m = 0;
            while (m < kMoreRoads && more[m].dist != kNone)
                ++m;
            // The first n entries were the roads already tried, so the walk starts behind them:
            // with ten roads found, more[4] to more[9] are tried. A failed wider search leaves rc
            // at 3 and falls through to the pass below.
            if (m > n)
                rc = try_roads(map, req, buf, flags, more + n, m - n, road, cand, true);
        }
    }
    // The second pass takes the original list again without the access test, so a barred road is
    // accepted before the end is given up.
    if (rc == 3)
        rc = try_roads(map, req, buf, flags, list, n, road, cand, false);
    return rc;
}

} // namespace

// ---- Geometry and orders ----

void mdb_rte_box(const utl_pos_sc *pt, std::uint32_t radius, mdb_rect *out) {
    // The cap, just under a quarter circle, keeps the unsigned radius within the signed range that
    // the box routine takes.
    const auto r = static_cast<std::int32_t>(std::min<std::uint32_t>(radius, 0x3FFFFFFF));
    mdb_pt_bbox(pt, r, cos_at(pt->lat), out);
}

std::uint8_t mdb_rte_bearing(const utl_pos_sc *from, const utl_pos_sc *to) {
    // The unsigned subtraction wraps, so a pair on both sides of the 180 degree meridian gives the
    // short way round: from 0x7FFFFFF0 to 0x80000010 is 32 units east, not almost a full circle
    // west.
    const auto dlon = static_cast<std::int32_t>(static_cast<std::uint32_t>(to->lon) -
                                                static_cast<std::uint32_t>(from->lon));
    const std::int64_t dlat = std::int64_t{to->lat} - from->lat;
    if (dlon == 0 && dlat == 0)
        return 0;
    // Longitude shrinks with latitude, so the east part is scaled by the cosine of the middle
    // latitude. Each latitude is halved before adding because their sum could overflow.
    const std::int32_t east = mth_q31_mul(dlon, cos_at(from->lat / 2 + to->lat / 2));
    // Latitude differences stay within half a circle; halve both when one does not fit.
    std::int64_t north = dlat, e = east;
    if (north > INT32_MAX || north < INT32_MIN) {
        north /= 2;
        e /= 2;
    }
    const auto angle = static_cast<std::uint32_t>(
        mth_sc_atan2(static_cast<std::int32_t>(e), static_cast<std::int32_t>(north)));
    // Counter-clockwise from east, rounded to 1/256 of a circle.
    const auto units = static_cast<std::uint8_t>((angle + 0x800000u) >> 24);
    // Turns counter-clockwise from east into clockwise from north, wrapping in eight bits: east 0
    // becomes 64, north 64 becomes 0 and west 128 becomes 192.
    return static_cast<std::uint8_t>(64 - units);
}

int mdb_rte_map_cand_cmp(const void *pa, const void *pb) {
    const auto *a = static_cast<const mdb_rte_map_cand *>(pa);
    const auto *b = static_cast<const mdb_rte_map_cand *>(pb);
    // The tests run from strongest to weakest: detail maps before base maps, the preferred
    // product, higher priority, product rank, lower product number, and last whether the map's
    // bounds hold the end.
    if ((a->base != 0) != (b->base != 0))
        return a->base ? 1 : -1;
    const std::uint16_t ca = a->info.prod_id, cb = b->info.prod_id;
    const std::uint16_t *pref = a->pref_product ? a->pref_product : b->pref_product;
    if (pref && ca != cb) {
        if (ca == *pref)
            return -1;
        if (cb == *pref)
            return 1;
    }
    if (a->info.prio != b->info.prio)
        return a->info.prio > b->info.prio ? -1 : 1;
    if (ca != cb) {
        const auto rank = [](std::uint16_t c) { return c == 17 ? 0 : c == 22 ? 1 : 2; };
        if (rank(ca) != rank(cb))
            return rank(ca) < rank(cb) ? -1 : 1;
        return ca < cb ? -1 : 1;
    }
    if (const utl_pos_sc *pos = a->end_pos ? a->end_pos : b->end_pos) {
        std::uint8_t in_a = 0, in_b = 0;
        mdb_rect_has_pt(&a->info.bounds, pos, &in_a);
        mdb_rect_has_pt(&b->info.bounds, pos, &in_b);
        if ((in_a != 0) != (in_b != 0))
            return in_a ? -1 : 1;
    }
    // Comparing addresses makes entries of one array never equal and leaves tied neighbours in
    // their present order, which keeps the insertion sort in mdb_rte_end_place stable.
    return a < b ? -1 : a > b ? 1 : 0;
}

int mdb_rte_road_cand_cmp(const void *pa, const void *pb) {
    // Compared rather than subtracted, because a difference of two unsigned 32-bit distances need
    // not fit an int.
    const std::uint32_t a = static_cast<const mdb_road_near *>(pa)->dist;
    const std::uint32_t b = static_cast<const mdb_road_near *>(pb)->dist;
    return a < b ? -1 : a > b ? 1 : 0;
}

// ---- Over the maps ----

bool mdb_rte_end_place(mdb_rte_ctx *ctx, mdb_rte_place *block, mdb_rte_map_cand *maps,
                       std::uint16_t count, mdb_map_ctx *map, bool start, bool retry) {
    if (!ctx || !block || !map || (!maps && count > 0) || !block->buf)
        return false;
    const utl_pos_sc pos = start ? ctx->start_pos : ctx->dest_pos;
    for (unsigned i = 0; i < count; ++i) {
        maps[i].end_pos = &pos;
        // The destination favours the product of the map the start was placed in, so the start has
        // to be placed first for this to have effect.
        maps[i].pref_product = start ? nullptr : &ctx->start_map.product;
    }
    // In place and stable: equal entries keep their order.
    for (unsigned i = 1; i < count; ++i)
        for (unsigned j = i; j > 0 && mdb_rte_map_cand_cmp(&maps[j - 1], &maps[j]) > 0; --j)
            std::swap(maps[j - 1], maps[j]);

    mdb_rte_prm dflt{};
    const mdb_rte_prm *prm = ctx->prm;
    if (!prm) {
        mdb_rte_prm_dflt(&dflt);
        prm = &dflt;
    }
    mdb_rte_place_req &req = block->req;
    req = mdb_rte_place_req{};
    req.pos = pos;
    req.radius = ctx->radius;
    req.label = start ? ctx->start_label : ctx->dest_label;
    req.start = start ? 1 : 0;
    req.heading = start ? ctx->start_heading : ctx->dest_heading;
    req.heading_ok = (start ? ctx->start_heading_ok : ctx->dest_heading_ok) ? 1 : 0;
    // Travel modes 4 and 5 may use a one-way road in both directions; mode 4 also drops the
    // heading below.
    req.one_way = prm->travel_mode == 4 || prm->travel_mode == 5 ? 0 : 1;
    req.wrong_pen = ctx->wrong_pen;
    req.open_first = 1;
    req.travel_mode = prm->travel_mode;
    req.avoid_carpool = prm->avoid_carpool;
    if (prm->travel_mode == 4)
        req.heading_ok = 0;

    mdb_rect &box = start ? block->start_box : block->dest_box;
    // A retry works on the block's own map entry and leaves the context's start and destination
    // candidates as they are; its result is read from the block.
    mdb_rte_map_ent *entry = retry ? &block->entry : start ? &ctx->start_map : &ctx->dest_map;
    mdb_rte_cand *out = start ? &ctx->start_cand : &ctx->dest_cand;
    std::uint32_t best = kNone;
    const mdb_rte_map_cand *best_map = nullptr;
    bool placed = false, in_detail = false;
    mdb_rte_cand accepted{};

    for (unsigned i = 0; i < count; ++i) {
        const mdb_rte_map_cand &m = maps[i];
        const bool detail = m.base == 0;
        std::uint8_t overlap = 0;
        mdb_obj_bbox_ovl(&m.info.bounds, &box, &overlap);
        if (!overlap)
            continue;
        // Remembers whether a detail map reached so far covers the end, even if that map is then
        // skipped or yields no road. A base map may not replace the placing once this is set.
        if (detail && !in_detail) {
            std::uint8_t inside = 0;
            mdb_rect_has_pt(&m.info.bounds, &pos, &inside);
            in_detail = inside != 0;
        }
        const bool same_product = best_map && m.info.prod_id == best_map->info.prod_id;
        // Once placed, another map is worth opening just when the result is far off. With best at
        // 12000 (112 m) a detail map of another product is still tried but a base map is not; at
        // 5000 only detail maps of the same product are.
        if (placed && !((detail || best > kBaseMap) && (best > kOtherProduct || same_product)))
            continue;
        // While nothing is placed, every base map reached doubles the radius again, held at the
        // 32-bit maximum instead of wrapping.
        if (!detail && !placed)
            req.radius = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(std::uint64_t{req.radius} * 2, 0xFFFFFFFF));
        if (mdb_map_open(map, m.id) != 0)
            continue;
        bool hint = false;
        req.hint = nullptr;
        // A hint counts for the start alone and just in the map whose key it was made for. Its
        // road is then accepted whatever its distance, and the loop ends.
        if (start && ctx->hint && ctx->hint_key == map->key) {
            req.hint = ctx->hint;
            hint = true;
        }
        map->iter[MDB_LINES].type_filter = &kRoadFilter;
        if (mdb_rte_end_in_map(map, &req, block->buf, MDB_RTE_RD_FLAGS, &block->cur,
                               &block->cand) != 0)
            continue;
        const std::uint32_t d = block->cand.accepted_dist;
        bool accept = !placed || hint;
        // A detail map of the same product wins by being nearer at all. Another product must gain
        // more than 10700: against a best of 15000, a distance of 4000 wins and 4500 does not. A
        // base map must gain more than 32100 with the end outside both the best map and the detail
        // maps seen. The sums are 64-bit so that they cannot wrap.
        if (!accept && d < best) {
            if (detail && same_product) {
                accept = true;
            } else {
                std::uint8_t in_best = 0;
                mdb_rect_has_pt(&best_map->info.bounds, &pos, &in_best);
                // Keeps a destination in the start's product when that map covers it, even if
                // another product offers a much nearer road.
                const bool held =
                    !start && in_best && detail && best_map->info.prod_id == ctx->start_map.product;
                if (!held)
                    accept = detail ? std::uint64_t{d} + kOtherProduct < best
                                    : std::uint64_t{d} + kBaseMap < best && !in_best && !in_detail;
            }
        }
        if (!accept)
            continue;
        if (!retry)
            *out = block->cand;
        block->best = block->cur;
        best = d;
        best_map = &m;
        // Shrinks the box to the accepted distance, so later maps whose bounds lie wholly beyond
        // it fail the overlap test. The radius follows in metres, 21400 giving 200.
        mdb_rte_box(&pos, d, &box);
        req.radius = d / kPerMetre;
        // The entry still holds the map accepted before; it must be closed before the new map is
        // opened into it.
        if (placed && mdb_rte_nod_close(entry) != 0)
            return false;
        placed = true;
        if (mdb_rte_map_open(map, entry, true, false) != 0)
            return false;
        accepted = block->cand;
        if (hint)
            break;
    }
    // The block's candidate is the accepted one, not the last one tried.
    if (placed)
        block->cand = accepted;
    return placed;
}

// ---- In one map ----

int mdb_rte_near_roads(mdb_map_ctx *map, const mdb_rte_place_req *req, utl_pos_sc *buf,
                       std::uint16_t flags, mdb_road_near *list, std::uint16_t room) {
    // The rings overwrite both rectangles of the map context. The loop is left by its break alone,
    // so they are put back whatever the status.
    const mdb_rect search = map->search, inner = map->inner;
    const std::uint64_t limit =
        std::min<std::uint64_t>(std::uint64_t{req->radius} * kPerMetre, 0x3FFFFFFF);
    // The first ring is cut to the limit when the radius is under 400 m. The limit then decides
    // when to stop growing, not how wide the last ring is: a radius of 1000 m gives 107000, so
    // rings of 42800 and 214000 are searched.
    std::uint64_t r = std::min<std::uint64_t>(kRing, limit), inner_r = 0;
    mdb_rgn_ref_obj obj{};
    obj.obj.points = buf;
    int rc;
    for (;;) {
        mdb_srch_rect_set(map, &req->pos, static_cast<std::int32_t>(r),
                          static_cast<std::int32_t>(inner_r));
        rc = mdb_near_roads_kept(map, &req->pos, &obj, flags, list, room);
        // A road found in the ring's corners may lie beyond a nearer one outside it.
        if (rc == 0 && list[0].dist > r)
            rc = 3;
        // Status 3 widens the search, also when a road was found in a corner: at r 42800 a road
        // 50000 away inside the square may be beaten by one 45000 away just outside it.
        if (rc != 3 || r >= limit)
            break;
        inner_r = r;
        r = std::min<std::uint64_t>(5 * r, 0x3FFFFFFF);
    }
    map->search = search;
    map->inner = inner;
    return rc;
}

int mdb_rte_end_in_map(mdb_map_ctx *map, const mdb_rte_place_req *req, utl_pos_sc *buf,
                       std::uint16_t flags, mdb_road_near *road, mdb_rte_cand *cand) {
    const LevelKeep keep(map);
    mdb_road_near list[4];
    unsigned n = 0;
    if (req->hint) {
        list[0] = *req->hint;
        n = 1;
    } else {
        if (int rc = mdb_rte_near_roads(map, req, buf, flags, list, 4); rc != 0)
            return rc;
        // Unused entries carry the distance kNone, which ends the count.
        while (n < 4 && list[n].dist != kNone)
            ++n;
    }
    if (n == 0)
        return 3;
    // Labels 0 and kNone mean that no label was asked for, and a single road needs no ordering.
    if (req->label != 0 && req->label != kNone && n >= 2) {
        bool any = false;
        std::uint32_t prev = 0;
        for (unsigned i = 0; i < n; ++i) {
            mdb_net_road_rec rec{};
            rec.road = list[i].net_ref;
            if (mdb_net_road_read(map, &rec, 0, nullptr, 0) != 0)
                continue;
            bool match = false;
            for (const mdb_net_lbl &l : rec.labels)
                match = match || l.lbl == req->label;
            if (!match)
                continue;
            std::uint32_t d = list[i].dist > kLabelPref ? list[i].dist - kLabelPref : 0;
            // Matching roads keep their order among themselves although the distance stops at
            // zero: two at 500 and 800 become 0 and 1. A road whose record cannot be read keeps
            // its plain distance.
            if (any && d <= prev)
                d = prev + 1;
            list[i].dist = d;
            prev = d;
            any = true;
        }
        if (any)
            std::stable_sort(list, list + n, [](const mdb_road_near &a, const mdb_road_near &b) {
                return mdb_rte_road_cand_cmp(&a, &b) < 0;
            });
    }
    int rc = place_on(map, req, buf, flags, list, n, road, cand);
    // A heading that rules out all the roads is given up rather than failing the end. It is
    // cleared in a copy, so the caller's request still has it for the next map.
    if (rc == 3 && req->heading_ok) {
        mdb_rte_place_req again = *req;
        again.heading_ok = 0;
        rc = place_on(map, &again, buf, flags, list, n, road, cand);
    }
    // This is the distance from the list, with any label preference already taken off, and
    // mdb_rte_end_place compares maps by it.
    if (rc == 0)
        cand->accepted_dist = road->dist;
    return rc;
}

// ---- On one road ----

int mdb_rte_end_on_road(mdb_map_ctx *map, const mdb_rte_place_req *req, utl_pos_sc *buf,
                        std::uint16_t flags, const mdb_road_near *road, mdb_rte_cand *cand) {
    const LevelKeep keep(map);
    std::memset(cand, 0, sizeof *cand);
    cand->node_a = cand->node_b = cand->road = kNone;
    cand->lat = road->nearest.lat;
    cand->lon = road->nearest.lon;
    cand->road = road->net_ref;
    cand->seg_index = road->seg;
    cand->seg_lat = road->start.lat;
    cand->seg_lon = road->start.lon;
    cand->dist_road = road->dist;
    cand->obj_ref = road->id;
    cand->key = map->key;

    mdb_net_road_rec rec{};
    rec.road = road->net_ref;
    if (int rc = mdb_net_road_read(map, &rec, 0, nullptr, 0); rc != 0)
        return rc;
    std::uint8_t cls = 0, spd = 0, kind = 0;
    if (int rc = mdb_road_class(map, &rec, &cls, &spd, &kind, nullptr); rc != 0)
        return rc;
    cand->label = rec.labels[0].lbl;
    // Each value is masked to three bits so that it cannot spill into its neighbour: speed 5, kind
    // 0 and class 3 give 0x28 and 0x600, together 0x628.
    cand->flags = static_cast<std::uint16_t>((rec.one_way ? MDB_CAND_ONEWAY : 0) | (spd & 7) << 3 |
                                             (kind & 7) << 6 | (cls & 7) << 9);

    // The walk from the road's first point to the end's point, counting node points.
    mdb_rgn_ref_obj obj{};
    obj.obj.points = buf;
    std::uint32_t along = 0;
    unsigned points = 0;
    bool found = false;
    mdb_net_road_rec walk = rec;
    walk.reverse = 0;
    walk.cursor = 0;
    for (std::uint16_t poly = 0; poly < rec.level_count && !found; ++poly) {
        mdb_obj_id id;
        if (int rc = mdb_net_refs_read(map, &walk, &id, 1); rc != 0)
            return rc;
        obj.obj.id = id;
        if (int rc = mdb_rte_obj_read(map, &obj, (flags & 0x7FFF) | MDB_MAX_KEEP_EXTRA); rc != 0)
            return rc;
        if (poly == 0)
            cand->obj_type = obj.obj.type;
        utl_pos_sc *p = obj.obj.points;
        const unsigned n = obj.obj.count;
        if (n == 0)
            continue;
        const std::int32_t c = cos_at(p[0].lat / 2 + p[n - 1].lat / 2);
        // The segment needs an end point as well as a start, hence the seg + 1 test. Polylines
        // before the right one are walked to their last point, this one to the segment's start.
        const bool here = id == road->id && road->seg + 1u < n;
        const unsigned last = here ? road->seg : n - 1;
        for (unsigned k = 0; k <= last; ++k) {
            // The mark is counted and cleared before the point enters a length, so the distances
            // use plain latitudes.
            if (p[k].lat & 1) {
                p[k].lat &= ~1;
                ++points;
            }
            if (k > 0)
                along += mth_q31_hypot(p[k].lon - p[k - 1].lon, p[k].lat - p[k - 1].lat, c);
        }
        // Adds the part of the segment up to the nearest point: with 1000 to the segment's start
        // and 400 beyond it, along is 1400.
        if (here) {
            along +=
                mth_q31_hypot(road->nearest.lon - p[last].lon, road->nearest.lat - p[last].lat, c);
            cand->poly_index = poly;
            found = true;
        }
    }
    if (!found)
        return 1;
    cand->along = along;

    // The count of node points passed is all that mdb_rte_end_nodes needs to tell the node behind
    // the end from the one ahead, so the walk has to be finished first.
    if (int rc = mdb_rte_end_nodes(map, &rec, static_cast<std::uint16_t>(points), cand); rc != 0)
        return rc;
    if (cand->node_a != kNone)
        cand->flags |= MDB_CAND_TO_A;
    if (cand->node_b != kNone)
        cand->flags |= MDB_CAND_TO_B;

    if ((cand->flags & MDB_CAND_ONEWAY) && req->one_way) {
        // No leaving a one-way road backwards at the start, no arriving at the destination
        // against it; but an end that lies on the node it would go to is simply at that node,
        // where every way the node offers is open (a start at a one-way road's first node would
        // otherwise be bound to that road). "On the node" is the snapping distance: a junction's
        // position given in full lies a little off the node the map stores rounded, and the end
        // there would be snapped onto that node were the direction open.
        const std::uint32_t node = req->start ? cand->node_a : cand->node_b;
        if (node != kNone) {
            mdb_rte_map_ent entry{};
            if (int rc = mdb_rte_map_open(map, &entry, false, false); rc != 0)
                return rc;
            mdb_rte_grp_rec grp{};
            mdb_rte_node_rec rec_node{};
            rec_node.offset = node;
            if (int rc = mdb_rte_rd_nod(&entry, &grp, &rec_node); rc != 0)
                return rc;
            // Measured straight from the node to the end: at 300 the direction stays open, at 400
            // it is closed.
            const std::uint32_t off = mth_q31_hypot(rec_node.lon - cand->lon,
                                                    rec_node.lat - cand->lat, cos_at(cand->lat));
            if (off >= kSnap)
                cand->flags &=
                    static_cast<std::uint16_t>(~(req->start ? MDB_CAND_TO_A : MDB_CAND_TO_B));
        }
    }

    // h is the heading relative to the segment, wrapping in eight bits. With both nodes known, A
    // stays open for 80 to 176 and B within 48 either way of the segment's direction: heading 70
    // on a segment of bearing 60 gives 10 and leaves B. A value such as 60 closes both. With one
    // node known, just a heading across the road closes it.
    if (req->heading_ok) {
        const unsigned h =
            static_cast<std::uint8_t>(req->heading - mdb_rte_bearing(&road->start, &road->end));
        if ((cand->flags & MDB_CAND_TO_A) &&
            (cand->node_b == kNone ? across(h) : (h < 80 || h > 176)))
            cand->flags &= ~MDB_CAND_TO_A;
        if ((cand->flags & MDB_CAND_TO_B) && (cand->node_a == kNone ? across(h) : in(h, 49, 207)))
            cand->flags &= ~MDB_CAND_TO_B;
    }

    // An end at distance zero has no side of the road to respect.
    if (cand->dist_road > 0) {
        std::uint32_t at = 0;
        std::uint8_t kind_tbl = 0, props = 0;
        if (int rc = mdb_nod_road_next(map, &rec, &at, &kind_tbl, nullptr); rc != 0)
            return rc;
        if (kind_tbl != 0 && points > 0) {
            if (int rc = mdb_nod_tbl_read(map, at, kind_tbl, static_cast<std::uint16_t>(points - 1),
                                          &props);
                rc != 0)
                return rc;
        }
        // Picks the direction that is wrong for the end's side. With flag 0x100 clear, a start on
        // side 0 gives start_is_left false and towards_a false, so B is affected; for a
        // destination it is A. A penalty of kNone closes the direction, any other is stored,
        // capped at 255 to fit its byte.
        if (props & 0x20) {
            const bool left = (map->nod.flags & 0x100) != 0;
            const bool start_is_left = (req->start != 0) == left;
            const bool towards_a = road->side == 0 ? start_is_left : !start_is_left;
            const std::uint16_t bit = towards_a ? MDB_CAND_TO_A : MDB_CAND_TO_B;
            if (req->wrong_pen == kNone)
                cand->flags &= ~bit;
            else
                (towards_a ? cand->wrong_a : cand->wrong_b) =
                    static_cast<std::uint8_t>(std::min<std::uint32_t>(req->wrong_pen, 255));
        }
    }

    // With both directions closed, status 3 sends try_roads to the next road.
    if (!(cand->flags & (MDB_CAND_TO_A | MDB_CAND_TO_B)))
        return 3;

    mdb_nod_node_pos pos_a{}, pos_b{};
    if (cand->node_a != kNone) {
        if (int rc = mdb_rte_end_node_dir(map, cand->node_a, &rec, cand, buf, flags,
                                          &cand->bearing_a, &pos_a);
            rc != 0)
            return rc;
        // Both positions are lengths from the road's first point. The difference is unsigned, so
        // it stops at zero instead of wrapping.
        cand->dist_a = along > pos_a.along ? along - pos_a.along : 0;
    }
    if (cand->node_b != kNone) {
        if (int rc = mdb_rte_end_node_dir(map, cand->node_b, &rec, cand, buf, flags,
                                          &cand->bearing_b, &pos_b);
            rc != 0)
            return rc;
        cand->dist_b = pos_b.along > along ? pos_b.along - along : 0;
    }

    // An end this close becomes the node itself: it takes the node's position and loses the other
    // direction. A is tested first and closes B, so on a short link with 200 to A and 100 to B the
    // end goes to A.
    if ((cand->flags & MDB_CAND_TO_A) && cand->dist_a < kSnap) {
        cand->flags &= ~MDB_CAND_TO_B;
        cand->dist_a = 0;
        cand->node_b = kNone;
        cand->lat = pos_a.pos.lat;
        cand->lon = pos_a.pos.lon;
    }
    if ((cand->flags & MDB_CAND_TO_B) && cand->dist_b < kSnap) {
        cand->flags &= ~MDB_CAND_TO_A;
        cand->dist_b = 0;
        cand->node_a = kNone;
        cand->lat = pos_b.pos.lat;
        cand->lon = pos_b.pos.lon;
    }
    return 0;
}

int mdb_rte_end_nodes(mdb_map_ctx *map, const mdb_net_road_rec *road, std::uint16_t points,
                      mdb_rte_cand *cand) {
    cand->node_a = cand->node_b = kNone;
    cand->ord_a = cand->ord_b = 0;
    mdb_nod_walk walk{};
    walk.rec = road;
    std::uint32_t node;
    std::uint16_t ord = 0;
    int rc = mdb_nod_node_read(map, &walk, &node);
    // The index counts node points, including those without a node, to match the count of the
    // walk; ord counts just real nodes. With two points passed and the list N0, none, N2, A is N0
    // with order 0 and B is N2 with order 1.
    for (unsigned i = 0; rc == 0; ++i, rc = mdb_nod_arc_read(map, &walk, &node)) {
        if (node == kNone)
            continue;
        if (i < points) {
            cand->node_a = node;
            cand->ord_a = ord++;
        } else {
            cand->node_b = node;
            cand->ord_b = ord;
            return 0;
        }
    }
    // Status 3 is the end of the list: the end lies beyond the road's last node and node_b stays
    // kNone.
    return rc == 3 ? 0 : rc;
}

int mdb_rte_end_node_dir(mdb_map_ctx *map, std::uint32_t node, const mdb_net_road_rec *road,
                         const mdb_rte_cand *cand, utl_pos_sc *buf, std::uint16_t flags,
                         std::uint8_t *bearing, mdb_nod_node_pos *pos) {
    std::memset(pos, 0, sizeof *pos);
    pos->road = road->road;
    pos->node = node;
    mdb_rgn_ref_obj obj{};
    obj.obj.points = buf;
    if (int rc = mdb_nod_road_data(map, &obj, flags & 0x7FFF, pos); rc != 0)
        return rc;
    // With nodes on both sides, the link between them already has a bearing. It leaves this node,
    // while the result is the direction of arrival, so half a circle is added: 40 becomes 168.
    // Links back to the same node are passed over, and without a match the shape points below
    // decide.
    if (cand->node_a != kNone && cand->node_b != kNone) {
        mdb_rte_map_ent entry{};
        if (int rc = mdb_rte_map_open(map, &entry, false, false); rc != 0)
            return rc;
        mdb_rte_link_rec links[2];
        unsigned count = 0;
        const std::uint32_t r = road->road;
        const int rc = mdb_rte_rd_links(&entry, node, links, 2, &count, nullptr, &r, false);
        if (rc != 0 && rc != 2)
            return rc;
        for (unsigned i = 0; i < count; ++i)
            if (links[i].target != node &&
                (links[i].target == cand->node_a || links[i].target == cand->node_b)) {
                *bearing = static_cast<std::uint8_t>(links[i].bearing + 128);
                return 0;
            }
    }
    // An end exactly on the node has no direction; the bearing keeps the 0 that
    // mdb_rte_end_on_road set when clearing the candidate.
    if (same_pt(pos->pos, cand->lat, cand->lon))
        return 0;
    // One shape point from the node towards the end's point, the node's own places skipped.
    const bool forward = pos->poly < cand->poly_index ||
                         (pos->poly == cand->poly_index && pos->pt <= cand->seg_index);
    std::uint16_t poly = pos->poly;
    int pt = pos->pt;
    if (int rc = read_poly(map, road, poly, &obj, flags); rc != 0)
        return rc;
    for (;;) {
        pt += forward ? 1 : -1;
        if (pt < 0 || pt >= obj.obj.count) {
            // Running off either end of the road without a differing point is no error; the
            // bearing is left as it was.
            if (forward ? poly + 1 >= road->level_count : poly == 0)
                return 0;
            poly = static_cast<std::uint16_t>(forward ? poly + 1 : poly - 1);
            if (int rc = read_poly(map, road, poly, &obj, flags); rc != 0)
                return rc;
            // Set one step outside the new polyline, so the step at the top of the loop lands on
            // its first or last point.
            pt = forward ? -1 : obj.obj.count;
            continue;
        }
        const utl_pos_sc &q = obj.obj.points[pt];
        // A point at the node's own position would give no direction, so the walk goes on until
        // the position differs.
        if (q.lat == pos->pos.lat && q.lon == pos->pos.lon)
            continue;
        *bearing = mdb_rte_bearing(&q, &pos->pos);
        return 0;
    }
}
