// Path extraction: the labels of both fronts walked back from a meeting into route segments,
// with the route's distance, time and cost, the turn angles and the turn and junction prices.

#include "RTE/rte_path.h"

#include <algorithm>

namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFF;
constexpr unsigned kLinkCap = 30;

std::uint32_t metres_of(std::uint32_t semicircles) {
    return static_cast<std::uint32_t>(std::uint64_t{semicircles} * 40076594u >> 32);
}

std::uint32_t travel(const mdb_rte_srch *s, std::uint32_t metres, unsigned speed) {
    return static_cast<std::uint32_t>((std::uint64_t{metres} * s->time_factor[speed & 7] >> 10) +
                                      1);
}

std::uint32_t sat_add(std::uint32_t a, std::uint64_t b) {
    const std::uint64_t v = a + b;
    return v >= kNone ? kNone - 1 : static_cast<std::uint32_t>(v);
}

bool dir_of(const mdb_rte_seg &g) {
    return (g.turn & 0x40) != 0;
}

unsigned memo_place(std::uint32_t key, std::uint32_t node, std::uint32_t other) {
    const std::uint32_t h = (node * 0x9E3779B1u) ^ (other * 0x85EBCA77u) ^ key;
    return (h ^ (h >> 15)) % mdb_rte_path_memo::kSize;
}

// The road of the label's link (road-table index `index` at `node`), kept in the memo when one
// is given.
std::uint32_t label_road(mdb_rte_srch *s, const mdb_rte_map_ent *e, std::uint32_t node,
                         std::uint8_t index, mdb_rte_path_memo *memo) {
    if (memo == nullptr || memo->stamp == 0)
        return mdb_rte_link_road(s->state, e, node, index, 0, false);
    mdb_rte_path_memo::Road &r = memo->roads[memo_place(e->key, node, index)];
    if (r.stamp == memo->stamp && r.key == e->key && r.node == node && r.index == index)
        return r.road;
    const std::uint32_t road = mdb_rte_link_road(s->state, e, node, index, 0, false);
    if (road != kNone)
        r = {memo->stamp, e->key, node, road, index};
    return road;
}

// The link of the road from the node to the target, kept in the memo when one is given.
int segment_link(mdb_rte_srch *s, const mdb_rte_map_ent *e, std::uint32_t node,
                 std::uint32_t target, std::uint32_t road, mdb_rte_path_memo *memo,
                 mdb_rte_link_rec *out) {
    if (memo == nullptr || memo->stamp == 0)
        return mdb_rte_find_link(s->state, e, node, target, road, false, out);
    mdb_rte_path_memo::Link &l = memo->links[memo_place(e->key ^ road, node, target)];
    if (l.stamp == memo->stamp && l.key == e->key && l.node == node && l.target == target &&
        l.road == road) {
        *out = l.link;
        return 0;
    }
    const int rc = mdb_rte_find_link(s->state, e, node, target, road, false, out);
    if (rc == 0)
        l = {memo->stamp, e->key, node, target, road, *out};
    return rc;
}

// One half's labels from the meeting to its end, written from segment `at` on.
int write_half(mdb_rte_srch *s, const mdb_rte_meet *m, bool forward, mdb_rte_res *res,
               std::uint32_t at, std::uint32_t capacity, std::uint32_t *end,
               mdb_rte_path_memo *memo) {
    const mdb_rte_front *f = forward ? &s->fwd : &s->bwd;
    const mdb_rte_cand *c = forward ? s->start : s->dest;
    const std::int16_t slot = forward ? s->start_slot : s->dest_slot;
    const unsigned bits = s->prm->node_bits;
    const mdb_rte_done_ent *l = mdb_rte_front_find(
        s, f, m->node, forward ? m->fwd_from : m->bwd_from, forward ? m->fwd_link : m->bwd_link);
    if (l == nullptr)
        return 1;
    std::uint32_t n = at;
    const mdb_rte_done_ent *last = nullptr;
    while (l != nullptr) {
        if (n >= capacity)
            return 2;
        const auto lslot = static_cast<std::int16_t>(l->node >> bits);
        const mdb_rte_map_ent *e = mdb_rte_map_at(s->state, lslot, true);
        if (e == nullptr)
            return 1;
        mdb_rte_seg &g = res->segs[n++];
        g = mdb_rte_seg{};
        g.key = e->key;
        mdb_rte_seg_set_node(&g, l->node & s->node_mask);
        mdb_rte_seg_set_road(&g, MDB_RTE_NONE24);
        last = l;
        if (l->from == kNone)
            break;
        // The road of the step between the two labels (none across a map boundary, where the
        // label was reached by a boundary link of no road): the road-table entry the label's
        // link names; the link itself is looked up again when the segments are priced.
        if ((l->from >> bits) == (l->node >> bits) && l->link != MDB_RTE_NO_LINK) {
            const std::uint32_t road = label_road(s, e, l->from & s->node_mask, l->link, memo);
            if (road == kNone)
                return 1;
            mdb_rte_seg_set_road(&g, road);
        }
        l = mdb_rte_front_find(s, f, l->from, l->from_from, l->from_link);
    }
    const std::uint32_t node = last->node & s->node_mask;
    if ((last->node >> bits) != static_cast<std::uint32_t>(slot) ||
        (node != c->node_a && node != c->node_b))
        return 1;
    *end = n;
    return 0;
}

const mdb_rte_map_ent *entry_of(mdb_rte_srch *s, const mdb_rte_seg &g) {
    return mdb_rte_map_by_key(s->state, g.key, true);
}

// The map entry of the segments' key, looked up again only when the key changes: a path's
// segments run through one map for long stretches. Only an entry whose routing subfile is open
// (or that is not the run's to open) is kept: the look-up of one that failed to open tries again
// as before, and the readers of links between two look-ups open no other map that could close it.
class SegEntry {
public:
    explicit SegEntry(mdb_rte_srch *s) : s_(s) {}
    const mdb_rte_map_ent *of(const mdb_rte_seg &g) {
        if (e_ != nullptr && key_ == g.key)
            return e_;
        const mdb_rte_map_ent *e = entry_of(s_, g);
        const bool keep = e != nullptr && (!mdb_rte_map_owned(e) || e->nod.hdl != nullptr);
        e_ = keep ? e : nullptr;
        key_ = g.key;
        return e;
    }

private:
    mdb_rte_srch *s_;
    const mdb_rte_map_ent *e_ = nullptr;
    mdb_map_key key_ = 0;
};

// A node's links decoded into `out`, or the count 0.
unsigned decoded_links(mdb_rte_srch *s, const mdb_rte_map_ent *e, std::uint32_t node,
                       mdb_rte_link_rec *out) {
    unsigned count = 0;
    mdb_rte_grp_rec g{};
    mdb_rte_node_rec n{};
    n.offset = node;
    if (e == nullptr || mdb_rte_dcd_node(e, &g, &n, s->state) != 0 ||
        mdb_rte_dcd_links(e, s->state, &n, &g, 0, out, kLinkCap, &count, nullptr, nullptr, nullptr,
                          true) != 0)
        return 0;
    return count;
}

// A node's decoded links (more than kLinkCap: none), read where the thread keeps them when it
// does (until its next decoding), else decoded into `room`: the first link, with *count, or the
// count 0.
const mdb_rte_link_rec *node_links(mdb_rte_srch *s, const mdb_rte_map_ent *e, std::uint32_t node,
                                   mdb_rte_link_rec *room, unsigned *count) {
    if (e != nullptr)
        if (const mdb_rte_link_rec *kept = mdb_rte_kept_links(e, s->state, node, count)) {
            if (*count > kLinkCap)
                *count = 0;
            return kept;
        }
    *count = decoded_links(s, e, node, room);
    return room;
}

const mdb_rte_link_rec *find_dir(const mdb_rte_link_rec *links, unsigned n, std::uint32_t road,
                                 bool dir) {
    for (unsigned i = 0; i < n; ++i)
        if (links[i].road == road && ((links[i].flags & MDB_LINK_DIR) != 0) == dir)
            return &links[i];
    return nullptr;
}

bool continues(const mdb_rte_seg &a, const mdb_rte_seg &b) {
    return a.key == b.key && mdb_rte_seg_road(&a) == mdb_rte_seg_road(&b) &&
           mdb_rte_seg_road(&b) != MDB_RTE_NONE24 && dir_of(a) == dir_of(b);
}

// Segments from..to-1 whose link goes on along the previous one's road in the same direction
// are folded into it; the count that remains.
std::uint32_t fold_runs(mdb_rte_seg *g, std::uint32_t from, std::uint32_t to) {
    std::uint32_t w = from;
    for (std::uint32_t i = from; i < to; ++i) {
        if (w > from && continues(g[w - 1], g[i])) {
            g[w - 1].length = sat_add(g[w - 1].length, g[i].length);
            continue;
        }
        g[w++] = g[i];
    }
    return w;
}

} // namespace

void mdb_rte_path_memo_reset(mdb_rte_path_memo *memo) {
    if (++memo->stamp == 0) {
        // After the stamps went round, an entry of an old run could carry the new stamp.
        *memo = mdb_rte_path_memo{};
        memo->stamp = 1;
    }
}

int mdb_rte_path_links(mdb_rte_srch *s, mdb_rte_res *res, std::uint32_t first, std::uint32_t last,
                       std::uint32_t *extra, mdb_rte_path_memo *memo) {
    mdb_rte_seg *g = res->segs;
    const mdb_rte_prm *p = s->prm;
    for (std::uint32_t i = first; i < last; ++i) {
        g[i].turn = 0;
        g[i].length = 0;
    }
    SegEntry entries(s);
    for (std::uint32_t i = first; i < last; ++i) {
        const std::uint32_t road = mdb_rte_seg_road(&g[i]);
        if (road == MDB_RTE_NONE24)
            continue;
        const mdb_rte_map_ent *e = entries.of(g[i]);
        if (e == nullptr || g[i + 1].key != g[i].key)
            return 1;
        mdb_rte_link_rec link{};
        if (int rc = segment_link(s, e, mdb_rte_seg_node(&g[i]), mdb_rte_seg_node(&g[i + 1]), road,
                                  memo, &link);
            rc != 0)
            return rc;
        if (link.flags & MDB_LINK_DIR)
            g[i].turn |= 0x40;
        g[i].length += link.length;
        res->dist = sat_add(res->dist, link.length);
        const unsigned sc = mdb_link_speed(link.flags);
        const std::uint32_t t = travel(s, link.length, sc);
        res->time = sat_add(res->time, t);
        *extra = sat_add(*extra, mdb_rte_link_pen(s, &link, p->fastest ? t : link.length));
        if (s->base_slot >= 0 && s->base != nullptr && e->key == s->base->key &&
            s->state->slot_count > 1 && p->base_cost_8ths > 8) {
            const std::uint64_t more = std::uint64_t{link.length} * (p->base_cost_8ths - 8) / 8;
            *extra = sat_add(*extra,
                             p->fastest ? travel(s, static_cast<std::uint32_t>(more), sc) : more);
        }
    }
    return 0;
}

int mdb_rte_path_turns(mdb_rte_srch *s, mdb_rte_res *res, const mdb_rte_meet *m) {
    (void)m;
    mdb_rte_seg *g = res->segs;
    const std::uint32_t n = res->seg_count;
    const mdb_rte_prm *p = s->prm;
    const mdb_rte_cand *a = s->start, *b = s->dest;
    for (std::uint32_t i = 0; i < n; ++i) {
        g[i].turn &= 0x40;
        g[i].time = 0;
    }
    if (n == 0)
        return 1;
    const std::uint32_t first = mdb_rte_seg_node(&g[0]), last = mdb_rte_seg_node(&g[n - 1]);
    if ((first != a->node_a && first != a->node_b) || (last != b->node_a && last != b->node_b))
        return 1;
    mdb_rte_link_rec room[kLinkCap];
    SegEntry entries(s);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t node = mdb_rte_seg_node(&g[i]);
        const bool same_map =
            (i == 0 || g[i - 1].key == g[i].key) && (i + 1 == n || g[i + 1].key == g[i].key);
        if (!same_map)
            continue;
        const mdb_rte_map_ent *e = entries.of(g[i]);
        if (e == nullptr)
            return 1;
        unsigned count = 0;
        const mdb_rte_link_rec *links = node_links(s, e, node, room, &count);
        // Arrival: the candidate's bearing at the start's node, else the link back along the
        // previous road.
        std::uint8_t arr = 0;
        unsigned in_speed = 0, in_rc = 0;
        bool in_oneway = false, in_flag3 = false, arr_known = true;
        if (i == 0) {
            const bool on_a = node == a->node_a;
            const std::uint32_t d = on_a ? a->dist_a : a->dist_b;
            arr = on_a ? a->bearing_a : a->bearing_b;
            if (d == 0) {
                if (p->start_heading != nullptr)
                    arr = *p->start_heading;
                else
                    arr_known = false;
            }
            in_speed = mdb_cand_speed(a->flags);
            in_rc = mdb_cand_road_class(a->flags);
            in_oneway = (a->flags & MDB_CAND_ONEWAY) != 0;
        } else {
            const mdb_rte_link_rec *in =
                find_dir(links, count, mdb_rte_seg_road(&g[i - 1]), !dir_of(g[i - 1]));
            if (in == nullptr)
                return 1;
            arr = static_cast<std::uint8_t>(in->bearing + 128);
            in_speed = mdb_link_speed(in->flags);
            in_rc = mdb_link_road_class(in->flags);
            in_oneway = (in->flags & (MDB_LINK_ONEWAY_FWD | MDB_LINK_ONEWAY_REV)) != 0;
            in_flag3 = (in->flags & MDB_LINK_C1) != 0;
        }
        // Departure: along this segment's road, or into the destination at the last node.
        std::uint8_t dep = 0;
        unsigned out_speed = 0, out_rc = 0;
        bool out_oneway = false, out_flag3 = false, dep_known = true;
        const mdb_rte_link_rec *out = nullptr;
        if (i + 1 == n) {
            const bool on_a = node == b->node_a;
            dep = static_cast<std::uint8_t>((on_a ? b->bearing_a : b->bearing_b) + 128);
            dep_known = (on_a ? b->dist_a : b->dist_b) != 0;
            out_speed = mdb_cand_speed(b->flags);
            out_rc = mdb_cand_road_class(b->flags);
            out_oneway = (b->flags & MDB_CAND_ONEWAY) != 0;
        } else {
            out = find_dir(links, count, mdb_rte_seg_road(&g[i]), dir_of(g[i]));
            if (out == nullptr)
                return 1;
            dep = out->bearing;
            out_speed = mdb_link_speed(out->flags);
            out_rc = mdb_link_road_class(out->flags);
            out_oneway = (out->flags & (MDB_LINK_ONEWAY_FWD | MDB_LINK_ONEWAY_REV)) != 0;
            out_flag3 = (out->flags & MDB_LINK_C1) != 0;
        }
        const std::uint8_t angle =
            arr_known && dep_known ? static_cast<std::uint8_t>(dep - arr) : 0;
        g[i].turn = static_cast<std::uint8_t>((g[i].turn & 0x40) | (angle >> 2));
        std::uint32_t pen = 0;
        if (p->turn_factor != 0 && angle != 0) {
            mdb_rte_turn_arg ta{};
            ta.in_class = static_cast<std::uint8_t>(in_speed);
            ta.out_class = static_cast<std::uint8_t>(out_speed);
            ta.in_road_class = static_cast<std::uint8_t>(in_rc);
            ta.out_road_class = static_cast<std::uint8_t>(out_rc);
            ta.in_bearing = arr;
            ta.out_bearing = dep;
            ta.in_oneway = in_oneway;
            ta.out_oneway = out_oneway;
            ta.in_flag3 = in_flag3;
            ta.out_flag3 = out_flag3;
            bool uturn = false;
            pen = mdb_rte_turn_pen(s, e, &ta, &uturn);
            if (p->fastest) {
                res->cost = sat_add(res->cost, pen);
                res->time = sat_add(res->time, pen);
                g[i].time = sat_add(g[i].time, pen);
            } else {
                // The search prices a shortest route by its length alone; the turn takes time.
                const std::uint32_t t = travel(s, pen, (in_speed + out_speed) / 2);
                res->time = sat_add(res->time, t);
                g[i].time = sat_add(g[i].time, t);
            }
        }
        const bool on_base = s->base != nullptr && e != nullptr && e->key == s->base->key;
        if (p->jct_unit != 0 && !on_base && out != nullptr && count != 0) {
            std::uint64_t j = 0;
            if (pen == 0)
                j += mdb_rte_jct_count(s, links, count, arr, dep, out_speed, out_rc, false);
            // The stretch passes nodes of its road before the next segment's (straight on, they
            // have no segment of their own): their side roads are priced by a scan up to it.
            const std::uint32_t next = mdb_rte_seg_node(&g[i + 1]);
            if (p->jct_scan != 0 && g[i + 1].key == g[i].key && out->target != next) {
                mdb_rte_grp_rec gr{};
                mdb_rte_node_rec nr{};
                nr.offset = node;
                mdb_rte_link_rec along = *out;
                along.target = next;
                std::uint32_t scan = 0;
                if (mdb_rte_dcd_node(e, &gr, &nr, s->state) == 0 &&
                    mdb_rte_jct_scan(e, s, &nr, &gr, &along, 0, false, &scan) == 0)
                    j += scan;
            }
            if (p->fastest) {
                res->cost = sat_add(res->cost, j);
                res->time = sat_add(res->time, j);
            } else {
                res->time = sat_add(
                    res->time,
                    travel(s, static_cast<std::uint32_t>(std::min<std::uint64_t>(j, kNone - 1)),
                           (in_speed + out_speed) / 2));
            }
        }
    }
    return 0;
}

int mdb_rte_path(mdb_rte_srch *s, const mdb_rte_meet *m, mdb_rte_res *res, std::uint32_t capacity,
                 std::uint32_t *path_node, mdb_rte_path_memo *memo) {
    res->seg_count = 0;
    res->cost = res->dist = res->time = res->first_dist = res->first_time = 0;
    *path_node = m->node;
    if (s->start == nullptr || s->dest == nullptr || res->segs == nullptr)
        return 1;
    mdb_rte_seg *g = res->segs;
    std::uint32_t end = 0;
    if (int rc = write_half(s, m, true, res, 0, capacity, &end, memo); rc != 0)
        return rc;
    // From the start's node to the meeting, each segment with the road that leaves its node.
    std::reverse(g, g + end);
    for (std::uint32_t i = 0; i + 1 < end; ++i)
        mdb_rte_seg_set_road(&g[i], mdb_rte_seg_road(&g[i + 1]));
    std::uint32_t meet = end - 1;
    std::uint32_t extra = 0;
    if (end > 1) {
        if (int rc = mdb_rte_path_links(s, res, 0, meet, &extra, memo); rc != 0)
            return rc;
        meet = fold_runs(g, 0, meet);
    }
    if (int rc = write_half(s, m, false, res, meet, capacity, &end, memo); rc != 0)
        return rc;
    if (end - meet > 1) {
        if (int rc = mdb_rte_path_links(s, res, meet, end - 1, &extra, memo); rc != 0)
            return rc;
        const std::uint32_t kept = fold_runs(g, meet, end - 1);
        g[kept] = g[end - 1];
        end = kept + 1;
    }
    res->seg_count = end;
    // The partial links at both ends.
    const mdb_rte_cand *a = s->start, *b = s->dest;
    const std::uint32_t n0 = mdb_rte_seg_node(&g[0]), nl = mdb_rte_seg_node(&g[end - 1]);
    if ((n0 != a->node_a && n0 != a->node_b) || (nl != b->node_a && nl != b->node_b))
        return 1;
    res->first_dist = metres_of(n0 == a->node_a ? a->dist_a : a->dist_b);
    res->first_time = travel(s, res->first_dist, mdb_cand_speed(a->flags));
    res->dist = sat_add(res->dist, res->first_dist);
    res->time = sat_add(res->time, res->first_time);
    const std::uint32_t last_m = metres_of(nl == b->node_a ? b->dist_a : b->dist_b);
    g[end - 1].length = last_m;
    res->dist = sat_add(res->dist, last_m);
    res->time = sat_add(res->time, travel(s, last_m, mdb_cand_speed(b->flags)));
    res->cost = s->prm->fastest ? res->time : res->dist;
    if (int rc = mdb_rte_path_turns(s, res, m); rc != 0)
        return rc;
    res->cost = sat_add(res->cost, std::uint64_t{m->cost} + extra);
    // The meeting's segment goes on along the previous one's road: one segment.
    if (meet > 0 && meet + 1 < end && continues(g[meet - 1], g[meet])) {
        g[meet - 1].length = sat_add(g[meet - 1].length, g[meet].length);
        g[meet - 1].time = sat_add(g[meet - 1].time, g[meet].time);
        std::copy(g + meet + 1, g + end, g + meet);
        --end;
        *path_node = (m->node & ~s->node_mask) | mdb_rte_seg_node(&g[meet - 1]);
    }
    res->seg_count = end;
    return 0;
}
