// One search run: the state and every table laid over the caller's work area, the fronts seeded
// from the two ends, the staged search, the cheapest meeting turned into segments and annotated,
// and the result moved to the start of the area.

#include "RTE/rte_run.h"

#include "RTE/rte_geo.h"
#include "RTE/rte_path.h"
#include "RTE/rte_util.h"
#include "TSK/tsk.h"
#include "UDB/udb_avoid.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFF;

// What a run keeps at the start of its area.
struct run_block {
    mdb_rte_prm dflt;
    mdb_rte_state state;
    mdb_rte_srch srch;
    mdb_rte_map_ent base_ent;
};

// The search reports its percent through the context's progress callback with no nodes.
bool run_progress(std::uint8_t kind, std::uint32_t, std::uint32_t, std::uint8_t pct, void *arg) {
    const auto *st = static_cast<const mdb_rte_state *>(arg);
    return st->progress == nullptr || st->progress(kind, nullptr, nullptr, pct, st->progress_arg);
}

bool run_event(std::uint8_t kind, std::uint32_t node, std::uint32_t from, void *arg) {
    const auto *st = static_cast<const mdb_rte_state *>(arg);
    return mdb_rte_cb_node(st, kind, node, from == kNone ? nullptr : &from) == 0;
}

// Bytes of a result with its records and segments.
std::uint64_t res_bytes(std::uint32_t trans, std::uint32_t segs) {
    return ((sizeof(mdb_rte_res) + 7) & ~std::size_t{7}) +
           std::uint64_t{trans} * sizeof(mdb_rte_trans_pt) +
           std::uint64_t{segs} * sizeof(mdb_rte_seg);
}

// The run's figures for the caller: the pools, the tables, the slots and meetings, and what the
// search counted as it went (the boundary joins, the end of the initial continuation, the caches).
void run_stats(mdb_rte_stats *out, const mdb_rte_srch &s, const mdb_rte_state &st,
               std::uint32_t carved, std::uint32_t search_ms) {
    *out = st.stats;
    const mdb_pool &open = s.open;
    out->open_peak = open.blocks - open.low_free;
    out->open_low_free = open.low_free;
    out->open_peak_bytes = out->open_peak * open.block;
    out->open_bytes = open.size;
    out->label_used = st.labels.blocks - st.labels.free_count;
    out->label_free = st.labels.free_count;
    out->label_bytes = out->label_used * st.labels.block;
    out->carved = carved;
    out->slots = static_cast<std::uint32_t>(std::max<std::int16_t>(st.slot_count, 0));
    out->meets = s.meet_n;
    out->top_stage = std::max(s.fwd.stage, s.bwd.stage);
    out->search_ms = search_ms;
    out->run_bytes = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{open.size} + out->label_bytes + carved, kNone));
}

} // namespace

int mdb_rte_pools_init(mdb_rte_srch *s, mdb_rte_state *state, void *area, std::uint32_t size,
                       mdb_rte_done_ent **buckets, mdb_rte_open_ent **held) {
    const mdb_rte_prm *p = state->prm;
    auto *at = static_cast<std::uint8_t *>(area);
    const std::uint64_t r = size;
    std::uint64_t n = r * p->open_pool_pct / (sizeof(mdb_rte_open_ent) * 100);
    if (p->open_pool_pct <= 12) {
        if (n > 1024 && r < 0x100000)
            n = 1024;
        else if (n > 512 && r < 0x40000)
            n = 512;
    }
    const std::uint64_t open_bytes = n * sizeof(mdb_rte_open_ent);
    if (open_bytes >= r)
        return 2;
    std::uint8_t *labels = mdb_rte_align8(at + open_bytes);
    const std::uint8_t *end = at + size;
    if (labels >= end)
        return 2;
    std::uint64_t rest = static_cast<std::uint64_t>(end - labels);
    std::uint32_t block = MDB_RTE_LABEL32;
    if (rest / MDB_RTE_LABEL32 < 65536) {
        block = MDB_RTE_LABEL16;
        rest = std::min<std::uint64_t>(rest, std::uint64_t{65536} * MDB_RTE_LABEL16);
    }
    if (int rc = mdb_pool_init(&state->labels, labels, static_cast<std::uint32_t>(rest), block);
        rc != 0)
        return rc;
    state->copies = reinterpret_cast<mdb_rte_map_ent *>(state->labels.base + state->labels.size);
    return mdb_rte_fronts_init(s, state, p, at, static_cast<std::uint32_t>(open_bytes),
                               &state->labels, buckets, held);
}

namespace {

// The one way an end may be left (start) or reached (destination): its node, or none when both
// ways or neither are open.
std::uint32_t only_node(const mdb_rte_cand *c, bool *towards_a) {
    const bool a = (c->flags & MDB_CAND_TO_A) && c->node_a != kNone;
    const bool b = (c->flags & MDB_CAND_TO_B) && c->node_b != kNone;
    if (a == b)
        return kNone;
    *towards_a = a;
    return a ? c->node_a : c->node_b;
}

// Two segment buffers of the thread's own for choosing among the meetings: the path being built
// and the cheapest so far. They start small and grow as a path needs (up to the area's
// capacity): a path that does not fit is built again in a larger buffer, so it meets the
// capacity exactly where it would in the area, and a thread's first routes take the growing
// path too.
class path_room {
public:
    int build(mdb_rte_srch *s, const mdb_rte_meet *m, mdb_rte_res *res, std::uint32_t capacity,
              std::uint32_t *node, mdb_rte_path_memo *memo) {
        if (cur_.empty())
            grow(32);
        for (;;) {
            const auto have =
                static_cast<std::uint32_t>(std::min<std::size_t>(cur_.size(), capacity));
            std::memset(res, 0, sizeof *res);
            res->segs = cur_.data();
            const int rc = mdb_rte_path(s, m, res, have, node, memo);
            if (rc != 2 || have >= capacity)
                return rc;
            grow(std::min<std::size_t>(cur_.size() * 2, capacity));
        }
    }
    // The path just built becomes the cheapest.
    void keep() { cur_.swap(best_); }
    const mdb_rte_seg *best() const { return best_.data(); }

private:
    void grow(std::size_t n) {
        cur_.resize(std::max(cur_.size(), n));
        best_.resize(std::max(best_.size(), n));
    }
    std::vector<mdb_rte_seg> cur_, best_;
};

} // namespace

bool mdb_rte_adjacent(const mdb_rte_srch *s, const mdb_rte_map_ent *map, const mdb_rte_cand *a,
                      const mdb_rte_cand *b, mdb_rte_res *res, mdb_rte_seg *seg) {
    if (a->key != b->key || a->road == kNone)
        return false;
    res->seg_count = 0;
    res->trans_count = 0;
    if (a->road == b->road && a->node_a == b->node_a && a->node_b == b->node_b) {
        // One road piece. Along the piece from node A towards node B; without node A, back from
        // node B.
        bool ahead;
        std::uint32_t gap;
        if (a->node_a != kNone) {
            ahead = b->dist_a > a->dist_a;
            gap = ahead ? b->dist_a - a->dist_a : a->dist_a - b->dist_a;
        } else {
            ahead = b->dist_b < a->dist_b;
            gap = ahead ? a->dist_b - b->dist_b : b->dist_b - a->dist_b;
        }
        const std::uint8_t mode = s->prm->travel_mode;
        const bool oneway = (a->flags & MDB_CAND_ONEWAY) != 0 && mode != 4 && mode != 5;
        const bool missing = a->node_a == kNone || a->node_b == kNone;
        bool ok;
        if (ahead)
            ok = (a->flags & MDB_CAND_TO_B) && (b->flags & MDB_CAND_TO_A);
        else
            ok = !oneway && (a->flags & MDB_CAND_TO_A) && (b->flags & MDB_CAND_TO_B);
        if (!ok && !(missing && !oneway))
            return false;
        const std::uint32_t metres = gap / 107;
        res->dist = res->first_dist = metres;
        res->time = res->first_time =
            mdb_rte_scale(metres, s->time_factor[mdb_cand_speed(a->flags)]);
        res->cost = s->prm->fastest ? res->time : res->dist;
        return true;
    }
    // Two pieces that meet at a node the start can only go to and the destination can only be
    // reached from, a plain node (fewer than three links, no restrictions): one segment there.
    bool a_to_a = false, b_from_a = false;
    const std::uint32_t n = only_node(a, &a_to_a);
    if (n == kNone || map == nullptr || only_node(b, &b_from_a) != n)
        return false;
    mdb_rte_grp_rec grp{};
    mdb_rte_node_rec node{};
    node.offset = n;
    unsigned links = 0;
    mdb_rte_link_rec rec[3];
    if (mdb_rte_rd_nod(map, &grp, &node) != 0 || (node.flags & 0x10) != 0 ||
        mdb_rte_rd_links(map, n, rec, 3, &links, nullptr, nullptr, true) != 0 || links >= 3)
        return false;
    const std::uint32_t first = (a_to_a ? a->dist_a : a->dist_b) / 107;
    const std::uint32_t rest = (b_from_a ? b->dist_a : b->dist_b) / 107;
    res->first_dist = first;
    res->first_time = mdb_rte_scale(first, s->time_factor[mdb_cand_speed(a->flags)]);
    res->dist = first + rest;
    res->time =
        mdb_rte_add(res->first_time, mdb_rte_scale(rest, s->time_factor[mdb_cand_speed(b->flags)]));
    res->cost = s->prm->fastest ? res->time : res->dist;
    res->seg_count = 1;
    *seg = mdb_rte_seg{};
    seg->key = b->key;
    mdb_rte_seg_set_road(seg, b->road & MDB_RTE_NONE24);
    mdb_rte_seg_set_node(seg, n);
    // The turn from the start's way into the node onto the destination's way out of it; the
    // destination is reached from node A travelling towards B, along the road's direction.
    const std::uint8_t in = a_to_a ? a->bearing_a : a->bearing_b;
    const std::uint8_t out = b_from_a ? b->bearing_a : b->bearing_b;
    const auto turn = static_cast<std::uint8_t>(out - 128 - in);
    seg->turn = static_cast<std::uint8_t>((turn >> 2) | (b_from_a ? 0x40 : 0));
    seg->length = rest;
    seg->lat = node.lat_r;
    seg->lon = node.lon_r;
    return true;
}

int mdb_rte_calc(mdb_rte_map_ent *start_map, const mdb_rte_cand *start, mdb_rte_map_ent *dest_map,
                 const mdb_rte_cand *dest, mdb_map_ctx *base, void *area, std::uint32_t size,
                 const mdb_rte_prm *prm, mdb_rte_stats *stats, mdb_rte_cb_at_pt maps_at,
                 void *maps_at_arg, mdb_rte_cb_prog progress, void *progress_arg) {
    if (!start_map || !start || !dest_map || !dest || !area)
        return 1;
    if ((start->node_a == kNone && start->node_b == kNone) ||
        (dest->node_a == kNone && dest->node_b == kNone))
        return 3;
    auto *area_start = mdb_rte_align8(static_cast<std::uint8_t *>(area));
    std::uint8_t *const end = static_cast<std::uint8_t *>(area) + size;
    if (area_start > end || static_cast<std::size_t>(end - area_start) < sizeof(run_block))
        return 2;
    std::uint8_t *at = area_start;
    auto *rb = reinterpret_cast<run_block *>(mdb_rte_carve(at, end, sizeof(run_block)));
    mdb_rte_prm_dflt(&rb->dflt);
    const mdb_rte_prm *p = prm != nullptr ? prm : &rb->dflt;
    if (p->max_stage >= 6 || p->hash_bits >= 9 || p->open_nod_count == 0 || p->heur_speed == 0 ||
        p->map_count == 0 || p->node_bits == 0 || p->node_bits >= 32 || p->meet_count == 0)
        return 1;

    mdb_rte_state &st = rb->state;
    mdb_rte_srch &s = rb->srch;
    st.prm = p;
    mdb_rte_trig_init(&st);
    const std::uint32_t nb = 1u << p->hash_bits;
    auto **buckets =
        reinterpret_cast<mdb_rte_done_ent **>(mdb_rte_carve(at, end, 2ull * nb * sizeof(void *)));
    st.slots = reinterpret_cast<mdb_rte_map_ent **>(
        mdb_rte_carve(at, end, std::uint64_t{p->map_count} * sizeof(mdb_rte_map_ent *)));
    auto *meets = reinterpret_cast<mdb_rte_meet *>(
        mdb_rte_carve(at, end, std::uint64_t{p->meet_count} * sizeof(mdb_rte_meet)));
    st.open = reinterpret_cast<std::uint16_t *>(mdb_rte_carve(at, end, 2ull * p->open_nod_count));
    // The avoidances read roads in a map context of their own (before the result's place, which
    // the search's caches share).
    const bool avoiding = (p->avoid_area_count != 0 && p->avoid_areas != 0) ||
                          (p->avoid_road_count != 0 && p->avoid_roads != 0);
    mdb_map_ctx *avoid_map = nullptr;
    utl_pos_sc *avoid_buf = nullptr;
    if (avoiding) {
        avoid_map = mdb_rte_carve_map(at, end);
        avoid_buf = reinterpret_cast<utl_pos_sc *>(mdb_rte_carve(at, end, MDB_RTE_ROAD_BUF));
    }
    // Boundary nodes are placed on the roads of maps beyond the loaded ones in a map context of
    // the run's own.
    auto *place_map = mdb_rte_carve_map(at, end);
    auto *place_buf = reinterpret_cast<utl_pos_sc *>(mdb_rte_carve(at, end, MDB_RTE_ROAD_BUF));
    std::uint8_t *const res_at = mdb_rte_align8(at);
    if (p->node_cache_count)
        st.grp_cache = reinterpret_cast<mdb_rte_grp_rec *>(
            mdb_rte_carve(at, end, std::uint64_t{p->node_cache_count} * sizeof(mdb_rte_grp_rec)));
    if (p->road_cache_count)
        st.road_cache = reinterpret_cast<mdb_rte_road_rec *>(
            mdb_rte_carve(at, end, std::uint64_t{p->road_cache_count} * sizeof(mdb_rte_road_rec)));
    const bool with_base = base != nullptr && base->nod.hdl != nullptr;
    mdb_rte_open_ent **held = nullptr;
    if (with_base && p->remote_count != 0)
        held = reinterpret_cast<mdb_rte_open_ent **>(
            mdb_rte_carve(at, end, 2ull * p->remote_count * sizeof(void *)));
    if (!buckets || !st.slots || !meets || !st.open || (p->node_cache_count && !st.grp_cache) ||
        (p->road_cache_count && !st.road_cache) || (with_base && p->remote_count && !held) ||
        (avoiding && (!avoid_map || !avoid_buf)) || !place_map || !place_buf ||
        mdb_rte_align8(at) >= end)
        return 2;
    const std::uint32_t carved = static_cast<std::uint32_t>(mdb_rte_align8(at) - area_start);

    // Avoided areas and roads stay locked for the run; the roads' work fields are filled anew.
    // A list whose handle is shorter than its count is not used.
    const avoid_area_item *areas = nullptr;
    if (p->avoid_area_count != 0 && p->avoid_areas != 0 &&
        tsk_mem_get_size(p->avoid_areas) >= p->avoid_area_count * sizeof(avoid_area_item))
        areas = static_cast<const avoid_area_item *>(tsk_mem_lock(p->avoid_areas));
    avoid_road_item *roads = nullptr;
    if (p->avoid_road_count != 0 && p->avoid_roads != 0 &&
        tsk_mem_get_size(p->avoid_roads) >= p->avoid_road_count * sizeof(avoid_road_item))
        roads = static_cast<avoid_road_item *>(tsk_mem_lock(p->avoid_roads));
    if (roads != nullptr)
        for (std::uint16_t i = 0; i < p->avoid_road_count; ++i)
            roads[i].work[0] = roads[i].work[1] = 0xFFFF;
    st.progress = progress;
    st.progress_arg = progress_arg;
    mdb_rte_mid_lat(&st, start->lat, dest->lat);

    int rc =
        mdb_rte_pools_init(&s, &st, mdb_rte_align8(at),
                           static_cast<std::uint32_t>(end - mdb_rte_align8(at)), buckets, held);
    if (rc != 0) {
        if (areas != nullptr)
            tsk_mem_check(p->avoid_areas);
        if (roads != nullptr)
            tsk_mem_check(p->avoid_roads);
        return rc;
    }
    s.avoid_areas = areas;
    s.avoid_roads = roads;
    s.avoid_map = avoid_map;
    s.avoid_buf = avoid_buf;
    s.maps_at = maps_at;
    s.maps_at_arg = maps_at_arg;
    s.place_map = place_map;
    s.place_buf = place_buf;
    s.base_map = with_base ? base : nullptr;
    s.progress = run_progress;
    s.progress_arg = &st;
    s.event = run_event;
    s.event_arg = &st;
    s.meets = meets;
    s.start = start;
    s.dest = dest;

    // The result header goes behind the open-subfile list, its segments right behind it.
    auto *res = reinterpret_cast<mdb_rte_res *>(res_at);
    const std::size_t head = (sizeof(mdb_rte_res) + 7) & ~std::size_t{7};
    auto *segs = reinterpret_cast<mdb_rte_seg *>(res_at + head);

    bool shortcut = false;
    mdb_rte_res cut{};
    mdb_rte_seg cut_seg{};
    if (mdb_rte_adjacent(&s, start_map, start, dest, &cut, &cut_seg))
        shortcut = true;

    if ((rc = mdb_rte_slot_get(&st, start_map, &s.start_slot, false)) == 0)
        rc = mdb_rte_slot_get(&st, dest_map, &s.dest_slot, false);
    if (rc == 0 && with_base && !shortcut) {
        if (mdb_rte_map_open(base, &rb->base_ent, false, false) == 0 &&
            mdb_rte_slot_get(&st, &rb->base_ent, &s.base_slot, false) == 0) {
            s.base = st.slots[s.base_slot];
            s.fwd.in_base_map = s.start_slot == s.base_slot;
            s.bwd.in_base_map = s.dest_slot == s.base_slot;
        } else {
            s.base_slot = -1;
        }
    }
    std::uint32_t path_node = kNone;
    if (rc == 0 && !shortcut) {
        s.fwd.target = dest;
        s.fwd.target_slot = s.dest_slot;
        s.bwd.target = start;
        s.bwd.target_slot = s.start_slot;
        const utl_pos_sc a{start->lat, start->lon}, b{dest->lat, dest->lon};
        const std::uint32_t d = mdb_rte_dist(&st, &a, &b);
        s.long_route = d > 250000;
        s.straight = p->fastest ? mdb_rte_scale(d, s.heur_factor) : d;
        const DWORD t0 = GetTickCount();
        rc = mdb_rte_seed(&s);
        if (rc == 0)
            rc = mdb_rte_srch_run(&s);
        const DWORD search_ms = GetTickCount() - t0;
        if (stats != nullptr && rc != 1)
            run_stats(stats, s, st, carved, search_ms);
        // The caches lie under the result from here on.
        st.grp_cache = nullptr;
        st.road_cache = nullptr;
        if (rc == 0) {
            const std::uint8_t *top = st.labels.base;
            const std::uint32_t capacity =
                top > reinterpret_cast<const std::uint8_t *>(segs)
                    ? static_cast<std::uint32_t>(
                          (top - reinterpret_cast<const std::uint8_t *>(segs)) /
                          sizeof(mdb_rte_seg))
                    : 0;
            if (s.meet_n == 0)
                rc = 1;
            // From the last recorded meeting to the first; on equal cost the earlier wins. A
            // meeting whose labels no longer lead to both ends (a label of it was settled again
            // after it was recorded) is passed over; the run fails only when none leads there.
            // The meetings' paths share most of their links: their look-ups are kept across them,
            // in a table made for the threads that calculate routes (not a part of every thread).
            // Each meeting's path is written outside the area, the cheapest kept beside the one
            // being built, so the chosen path is copied in once rather than built again.
            thread_local std::unique_ptr<mdb_rte_path_memo> kept;
            thread_local std::unique_ptr<path_room> rooms;
            if (!kept)
                kept = std::make_unique<mdb_rte_path_memo>();
            if (!rooms)
                rooms = std::make_unique<path_room>();
            mdb_rte_path_memo &memo = *kept;
            mdb_rte_path_memo_reset(&memo);
            path_room &room = *rooms;
            int best = -1;
            mdb_rte_res best_res{};
            std::uint32_t best_node = kNone;
            int failed = 0;
            for (int i = s.meet_n - 1; rc == 0 && i >= 0; --i) {
                mdb_rte_res cand{};
                std::uint32_t node = kNone;
                const int prc = room.build(&s, &s.meets[i], &cand, capacity, &node, &memo);
                if (prc != 0) {
                    failed = prc;
                    continue;
                }
                if (best < 0 || cand.cost <= best_res.cost) {
                    best_res = cand;
                    best_node = node;
                    best = i;
                    room.keep();
                }
            }
            if (rc == 0 && best < 0)
                rc = failed != 0 ? failed : 1;
            if (rc == 0) {
                *res = best_res;
                res->segs = segs;
                std::memcpy(segs, room.best(), best_res.seg_count * sizeof(mdb_rte_seg));
                path_node = best_node;
            }
            if (stats != nullptr && best >= 0)
                stats->meet_used = static_cast<std::uint16_t>(best);
            if (rc == 0) {
                // Times of the result go at the speeds of time_speed where it names one.
                for (unsigned c = 0; c < 8; ++c)
                    if (p->time_speed[c] != 0) {
                        s.speed[c] = (p->time_speed[c] + 5u) / 10u;
                        s.time_factor[c] = 10240u / p->time_speed[c];
                    }
                const std::uint16_t trans = mdb_rte_trans_count(&s, res);
                const std::uint32_t room = static_cast<std::uint32_t>(
                    trans * sizeof(mdb_rte_trans_pt) / sizeof(mdb_rte_seg) + 1);
                if (trans != 0 && res->seg_count + room > capacity) {
                    rc = 2;
                } else if (trans != 0) {
                    auto *moved = segs + room;
                    std::memmove(moved, segs, res->seg_count * sizeof(mdb_rte_seg));
                    res->trans = reinterpret_cast<mdb_rte_trans_pt *>(segs);
                    std::memset(static_cast<void *>(res->trans), 0, room * sizeof(mdb_rte_seg));
                    res->trans_count = trans;
                    res->segs = moved;
                }
                if (rc == 0) {
                    const DWORD t0 = GetTickCount();
                    rc = mdb_rte_bld_legs(&s, res, trans != 0 ? capacity - room : capacity, start,
                                          dest, path_node);
                    if (stats != nullptr)
                        stats->legs_ms = GetTickCount() - t0;
                }
            }
        }
    } else if (rc == 0) {
        if (stats != nullptr)
            run_stats(stats, s, st, carved, 0);
        // The result lies over the caches here too.
        st.grp_cache = nullptr;
        st.road_cache = nullptr;
        *res = cut;
        res->segs = segs;
        if (cut.seg_count != 0)
            segs[0] = cut_seg;
        const DWORD t0 = GetTickCount();
        rc = mdb_rte_bld_legs(&s, res, 1, start, dest, kNone);
        if (stats != nullptr)
            stats->legs_ms = GetTickCount() - t0;
    }
    mdb_rte_slots_purge(&st, nullptr, 0);
    if (avoid_map != nullptr)
        mdb_map_close(avoid_map);
    mdb_map_close(place_map);
    if (areas != nullptr)
        tsk_mem_check(p->avoid_areas);
    if (roads != nullptr)
        tsk_mem_check(p->avoid_roads);
    if (rc != 0)
        return rc;
    // The run block is not needed any more: the result moves to the area's start.
    const mdb_rte_cb_prog cb = progress;
    mdb_rte_res_move(res, area_start);
    if (cb != nullptr && !cb(7, nullptr, nullptr, 100, progress_arg))
        return 1;
    return 0;
}

mdb_rte_res *mdb_rte_res_move(const mdb_rte_res *res, std::uint8_t *to) {
    const mdb_rte_res head = *res;
    const std::size_t h = (sizeof(mdb_rte_res) + 7) & ~std::size_t{7};
    auto *out = reinterpret_cast<mdb_rte_res *>(to);
    std::uint8_t *trans = to + h;
    std::uint8_t *segs = trans + std::size_t{head.trans_count} * sizeof(mdb_rte_trans_pt);
    // The records and segments always lie behind `to`: moving them front to back is safe.
    if (head.trans_count != 0 && head.trans != nullptr)
        std::memmove(trans, head.trans, head.trans_count * sizeof(mdb_rte_trans_pt));
    if (head.seg_count != 0 && head.segs != nullptr)
        std::memmove(segs, head.segs, head.seg_count * sizeof(mdb_rte_seg));
    std::memmove(out, &head, sizeof head);
    out->trans = head.trans_count != 0 ? reinterpret_cast<mdb_rte_trans_pt *>(trans) : nullptr;
    out->segs = reinterpret_cast<mdb_rte_seg *>(segs);
    return out;
}

std::uint32_t mdb_rte_res_size(const mdb_rte_res *res) {
    return static_cast<std::uint32_t>(res_bytes(res->trans_count, res->seg_count));
}
