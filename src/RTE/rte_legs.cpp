// The annotation of a route's segments: node positions, segment times, a maneuver code at every
// node from the junction there and the roads on both sides, ramps split at their nodes, the exits
// passed on roundabouts, maneuvers moved back to the node where the driver acts, continuations of
// one road merged, hand-overs where the route changes maps, and the passes that tidy the codes
// (U-turns made of two short turns, keeps that a turn soon follows).

#include "RTE/rte_jct.h"
#include "RTE/rte_net.h"
#include "RTE/rte_road.h"
#include "RTE/rte_run.h"
#include "RTE/rte_util.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFF;
// The scratch area the pass borrows must hold at least this much.
constexpr std::uint32_t kScratchMin = 6188;
// The longest walk along a roundabout, in links.
constexpr unsigned kRbtSteps = 64;
// How far back along the arriving road the fork of a keep is looked for, in metres.
constexpr std::uint32_t kKeepWalk = 4000;
// The most maps a route's segments name that the preparation lists.
constexpr unsigned kUsedMaps = 32;

bool dir_of(const mdb_rte_seg &g) {
    return (g.turn & 0x40) != 0;
}

std::uint8_t code_of(const mdb_rte_seg &g) {
    return g.man & 0x1F;
}

bool named(std::uint32_t n) {
    return n != 0 && n != kNone && n != MDB_RTE_NONE24;
}

// The transition kind of a change from map a to map b: 0 none needed, 1 onto the base map, 2 off
// it, 3 into a map of another product (4 once the meeting is passed).
std::uint8_t trans_kind(mdb_rte_srch *s, mdb_map_key a, mdb_map_key b, bool met) {
    if (a == b)
        return 0;
    const mdb_rte_map_ent *ea = mdb_rte_map_by_key(s->state, a, false);
    const mdb_rte_map_ent *eb = mdb_rte_map_by_key(s->state, b, false);
    if (ea == nullptr || eb == nullptr)
        return 0;
    if (s->base != nullptr && ea->key == s->base->key)
        return 2;
    if (s->base != nullptr && eb->key == s->base->key)
        return 1;
    if (ea->product != eb->product)
        return met ? 4 : 3;
    return 0;
}

// The pass's scratch, laid over the label pool (the labels are not needed any more).
struct scratch {
    mdb_map_ctx map; // the segment's map
    const mdb_rte_map_ent *ent;
    mdb_net_road_rec rec;
    mdb_rte_link_rec links[MDB_RTE_JCT_LINKS];
    mdb_rte_link_rec walk[MDB_RTE_JCT_LINKS];
    mdb_rte_jct_rec jct;
    mdb_rte_jct_rec fork; // a junction behind a keep, seen on the way towards it
};

// What the walk carries from one segment to the next.
struct prev_vals {
    std::uint8_t code = 0;
    std::uint32_t road = kNone;
    bool dir = false;
    std::uint8_t kind = 0, cls = 0, spd = 0;
    std::uint32_t name = kNone;
    std::uint32_t len = 0;
    std::uint8_t angle = 0;
    bool far = false;    // the previous road's segment ending at this node has a property flag
    bool trans = false;  // a transition step
    bool xflag = false;  // the previous road's flag of the road record
    bool starts = false; // the previous road starts at the previous node
    bool ends = false;   // the previous road has the both-ends flag
    bool jct_ok = false; // the previous junction was not all ramps and had no marked turn
    bool info = false;   // road information covered the previous stretch
    bool ramp = false;
};

struct pass {
    mdb_rte_srch *s;
    mdb_rte_res *res;
    std::uint32_t capacity;
    scratch *a;
    const mdb_rte_cand *start;
    std::uint16_t next_trans = 0; // the transition record the next hand-over fills

    mdb_rte_seg *g() { return res->segs; }

    // Makes the map of the key current: 0 or 1 (no slot for it, or the map cannot be opened).
    int use(mdb_map_key key) {
        if (a->ent != nullptr && a->ent->key == key && a->map.key == key)
            return 0;
        mdb_rte_map_ent *e = mdb_rte_map_by_key(s->state, key, true);
        if (e == nullptr)
            return 1;
        if (a->map.key != e->key) {
            mdb_map_close(&a->map);
            if (mdb_map_open(&a->map, e->id) != 0)
                return 1;
            mdb_map_level_sel(&a->map, 24, 0);
        }
        a->ent = e;
        return 0;
    }

    // Room for one more segment at index i: the ones from i on move up.
    int insert(std::uint32_t i) {
        if (res->seg_count >= capacity)
            return 2;
        std::memmove(static_cast<void *>(&g()[i + 1]), &g()[i],
                     (res->seg_count - i) * sizeof(mdb_rte_seg));
        ++res->seg_count;
        return 0;
    }
    void remove(std::uint32_t i) {
        std::memmove(static_cast<void *>(&g()[i]), &g()[i + 1],
                     (res->seg_count - i - 1) * sizeof(mdb_rte_seg));
        --res->seg_count;
    }

    // The rest of a ramp segment beyond its first link becomes a segment of its own, so that
    // every node of the ramp gets its junction judged.
    int ramp_split(std::uint32_t i) {
        mdb_rte_seg &x = g()[i];
        const std::uint32_t node = mdb_rte_seg_node(&x), road = mdb_rte_seg_road(&x);
        if (i + 1 >= res->seg_count || node == MDB_RTE_NONE24)
            return 0;
        mdb_rte_link_rec l{};
        if (mdb_rte_find_link_dir(s->state, a->ent, node, road, dir_of(x), &l) != 0)
            return 0;
        if (l.target == mdb_rte_seg_node(&g()[i + 1]) || l.target == node)
            return 0;
        if (int rc = insert(i + 1); rc != 0)
            return rc;
        mdb_rte_seg &y = g()[i + 1];
        mdb_rte_seg &z = g()[i];
        y = z;
        mdb_rte_seg_set_node(&y, l.target);
        y.turn = static_cast<std::uint8_t>(z.turn & 0x40);
        y.man = 0;
        y.length = z.length > l.length ? z.length - l.length : 1;
        y.time = 0;
        z.length = l.length;
        return 0;
    }

    // The hand-over point of a map change after segment i (a segment without road): the node on
    // this side is placed onto the roads of the map on the other side (out, kinds 1 and 3: this
    // segment's node onto the next map; in, kinds 2 and 4: the next segment's node onto this
    // map), and the placed road must lead to the route's node there. The point goes into *tp,
    // segment i takes the placed road up to that node with its length and time, and *heading is
    // the bearing of travel where the placed road meets the route's node (out), or where it
    // leaves this segment's node (in). 0, 1 when the placed road leads elsewhere, or the
    // placement's or a reader's status.
    int trans_pt(std::uint32_t i, std::uint8_t kind, mdb_rte_trans_pt *tp, std::uint8_t *heading) {
        mdb_rte_state *st = s->state;
        mdb_rte_seg *sg = g();
        const bool out = kind == 1 || kind == 3;
        const mdb_rte_seg &at = out ? sg[i] : sg[i + 1];
        const mdb_rte_map_ent *e = out ? a->ent : mdb_rte_map_by_key(st, sg[i + 1].key, true);
        const std::uint32_t node = mdb_rte_seg_node(&at);
        if (e == nullptr || node == MDB_RTE_NONE24)
            return 1;
        mdb_rte_grp_rec gr{};
        mdb_rte_node_rec nd{};
        nd.offset = node;
        if (int rc = mdb_rte_dcd_node(e, &gr, &nd, st); rc != 0)
            return rc;
        // The heading at the node, from its one link on the road the route passes it by.
        const std::uint32_t by =
            out ? (i == 0 ? start->road & MDB_RTE_NONE24 : mdb_rte_seg_road(&sg[i - 1]))
                : mdb_rte_seg_road(&sg[i + 1]);
        unsigned n = 0, on_road = 0;
        std::uint8_t bearing = 0;
        if (mdb_rte_rd_links(e, node, a->walk, MDB_RTE_JCT_LINKS, &n, nullptr, nullptr, true) == 0)
            for (unsigned k = 0; k < n; ++k)
                if ((a->walk[k].road & MDB_RTE_NONE24) == by) {
                    ++on_road;
                    bearing = static_cast<std::uint8_t>(a->walk[k].bearing - 128);
                }
        // The map placed on: the base map (kinds 1, 2), the next map (3) or this one (4).
        mdb_map_ctx *onto = &a->map;
        std::uint32_t radius = 100;
        if (kind == 1 || kind == 2) {
            if (s->base_map != nullptr)
                onto = s->base_map;
            radius = s->prm->base_rule;
        } else if (kind == 3) {
            // The run's own context for placing on other maps' roads, idle once it has searched.
            onto = s->place_map;
            if (int rc = mdb_rte_map_use(mdb_rte_map_by_key(st, sg[i + 1].key, false), onto);
                rc != 0)
                return rc;
        }
        const utl_pos_sc pos{nd.lat, nd.lon};
        mdb_rte_cand c{};
        if (int rc = mdb_rte_snap_near(s, onto, &pos, &c, out, bearing, on_road == 1, radius,
                                       (nd.flags & 7) == 0, false);
            rc != 0)
            return rc;
        const std::uint32_t there = mdb_rte_seg_node(out ? &sg[i + 1] : &sg[i]);
        std::uint32_t dist;
        std::uint8_t end_bearing;
        *tp = mdb_rte_trans_pt{};
        if ((c.node_a & MDB_RTE_NONE24) == there) {
            dist = c.dist_a;
            end_bearing = c.bearing_a;
            tp->index = c.ord_a;
        } else if ((c.node_b & MDB_RTE_NONE24) == there) {
            dist = c.dist_b;
            end_bearing = c.bearing_b;
            tp->index = static_cast<std::uint16_t>(c.ord_a + 1);
            tp->turn = 0x40;
        } else {
            return 1;
        }
        tp->lat = c.lat;
        tp->lon = c.lon;
        tp->piece = c.obj_ref;
        const std::uint32_t metres = dist / 107;
        mdb_rte_seg &x = sg[i];
        mdb_rte_seg_set_road(&x, c.road & MDB_RTE_NONE24);
        x.length = metres;
        x.time = mdb_rte_scale(metres, s->time_factor[mdb_cand_speed(c.flags)]);
        res->dist = mdb_rte_add(res->dist, x.length);
        res->time = mdb_rte_add(res->time, x.time);
        *heading = out ? end_bearing : static_cast<std::uint8_t>(end_bearing - 128);
        return 0;
    }

    // A keep at segment i's node after a fork further back on the arriving road, where ramps
    // leave on one side only: the driver keeps to the other side there first. Walks back along
    // the previous segment's road (not beyond its node, at most kKeepWalk metres) to the first
    // node where more than one way goes on within 80 of straight ahead; when only ramps leave
    // there, all on the keep's side, a segment with the opposite keep is inserted at that node.
    // 0, or 2 when the segment does not fit.
    int keep_move(std::uint32_t i, std::uint8_t code, std::uint8_t kind) {
        mdb_rte_state *st = s->state;
        const mdb_rte_seg &pv = g()[i - 1];
        const std::uint32_t road = mdb_rte_seg_road(&pv), stop = mdb_rte_seg_node(&pv);
        const bool dir = dir_of(pv);
        if (road == MDB_RTE_NONE24 || pv.key != g()[i].key)
            return 0;
        std::uint32_t cur = mdb_rte_seg_node(&g()[i]), walked = 0;
        for (unsigned step = 0; step < kRbtSteps; ++step) {
            mdb_rte_link_rec back{}, ahead{}, behind{};
            if (mdb_rte_find_link_dir(st, a->ent, cur, road, !dir, &back) != 0)
                return 0;
            walked += back.length;
            const std::uint32_t n = back.target;
            if (walked >= kKeepWalk || n == stop || n == cur)
                return 0;
            // The way through n towards the keep.
            if (mdb_rte_find_link_dir(st, a->ent, n, road, dir, &ahead) != 0 ||
                mdb_rte_find_link_dir(st, a->ent, n, road, !dir, &behind) != 0)
                return 0;
            const auto angle = static_cast<std::uint8_t>(ahead.bearing - behind.bearing - 128);
            mdb_rte_jct_way way{angle, road, dir, kind, road, dir, kind, false};
            unsigned count = 0;
            bool e1 = false, e2 = false;
            utl_pos_sc pos{};
            if (mdb_rte_jct_analyse(st, a->ent, &a->map, n, &pos, &way, a->walk, &count, &a->fork,
                                    &e1, &e2) != 0)
                return 0;
            cur = n;
            const mdb_rte_jct_rec &j = a->fork;
            if (j.straightish <= 1)
                continue;
            // The fork: used only where ramps alone leave beside the way on, on one side.
            const bool ramps_only =
                j.cmp_ramp_left != j.cmp_ramp_right && j.cmp_ramp_on == 0 && j.hi_speed > 2 &&
                j.hi_class > 2 && j.cmp_left == j.cmp_ramp_left && j.cmp_right == j.cmp_ramp_right;
            std::uint8_t at_fork = 0;
            if (code == MDB_MAN_KEEP_RIGHT && j.cmp_ramp_right != 0 && j.cmp_ramp_left == 0)
                at_fork = MDB_MAN_KEEP_LEFT;
            else if (code == MDB_MAN_KEEP_LEFT && j.cmp_ramp_left != 0 && j.cmp_ramp_right == 0)
                at_fork = MDB_MAN_KEEP_RIGHT;
            if (!ramps_only || at_fork == 0)
                return 0;
            if (int rc = insert(i); rc != 0)
                return rc;
            mdb_rte_seg &split = g()[i - 1], &fork = g()[i];
            const std::uint32_t len = std::min(walked, split.length);
            const auto t = static_cast<std::uint32_t>(
                split.length == 0 ? 0 : std::uint64_t{split.time} * len / split.length);
            fork = split;
            mdb_rte_seg_set_node(&fork, n);
            fork.lat = pos.lat;
            fork.lon = pos.lon;
            fork.length = len;
            fork.time = t;
            fork.turn =
                static_cast<std::uint8_t>((angle >> 2) | (dir ? 0x40 : 0) | (split.turn & 0x80));
            fork.man = at_fork;
            split.length -= len;
            split.time -= t;
            split.turn &= 0x7F;
            return 0;
        }
        return 0;
    }

    // The exits passed on a roundabout from the segment's node to the next one: links off to the
    // right and to the left of the way round, node by node.
    void rbt_exits(std::uint32_t i, unsigned *right, unsigned *left) {
        const mdb_rte_seg &x = g()[i];
        const std::uint32_t road = mdb_rte_seg_road(&x), b = mdb_rte_seg_node(&g()[i + 1]);
        const bool dir = dir_of(x), lh = mdb_rte_left_hand(a->ent);
        std::uint32_t cur = mdb_rte_seg_node(&x);
        for (unsigned step = 0; step < kRbtSteps && cur != b; ++step) {
            mdb_rte_link_rec l{};
            if (mdb_rte_find_link_dir(s->state, a->ent, cur, road, dir, &l) != 0)
                return;
            cur = l.target;
            unsigned n = 0;
            if (mdb_rte_rd_links(a->ent, cur, a->walk, MDB_RTE_JCT_LINKS, &n, nullptr, nullptr,
                                 true) != 0)
                return;
            int arr = -1, cont = -1;
            for (unsigned k = 0; k < n; ++k) {
                if (a->walk[k].road != road)
                    continue;
                const bool d = (a->walk[k].flags & MDB_LINK_DIR) != 0;
                if (d == dir && cont < 0)
                    cont = static_cast<int>(k);
                else if (d != dir && arr < 0)
                    arr = static_cast<int>(k);
            }
            const std::uint8_t ahead = cont >= 0 ? a->walk[cont].bearing
                                       : arr >= 0
                                           ? static_cast<std::uint8_t>(a->walk[arr].bearing + 128)
                                           : l.bearing;
            bool r = false, lf = false;
            for (unsigned k = 0; k < n; ++k) {
                const mdb_rte_link_rec &o = a->walk[k];
                if (static_cast<int>(k) == arr || static_cast<int>(k) == cont ||
                    (o.flags & MDB_LINK_ONEWAY_REV))
                    continue;
                if (cur == b) {
                    std::uint8_t kind = 0;
                    mdb_rte_road_kind(&a->map, o.road, &kind);
                    if (kind == MDB_KIND_RBT)
                        continue;
                }
                const std::uint8_t u = static_cast<std::uint8_t>(o.bearing - ahead);
                if (u < 112)
                    r = true;
                else if (u > 144)
                    lf = true;
                else if (lh)
                    lf = true;
                else
                    r = true;
            }
            *right += r;
            *left += lf;
        }
    }
};

// Step 8's combination of the previous code with this one: true when the maneuver moved.
bool move_back(std::uint8_t &pc, std::uint8_t &code, const prev_vals &p, bool far,
               std::uint8_t angle, bool both_ramps, bool left_hand) {
    const std::uint8_t pa = p.angle;
    if (pc == MDB_MAN_RAMP_FORK) {
        if (code == 0)
            return false;
        pc = 0;
        return true;
    }
    if (code == MDB_MAN_OFF_RAMP && (pc == MDB_MAN_ONTO_RAMP || far || p.len < 76)) {
        if (!p.jct_ok || p.info)
            return false;
        pc = pc == MDB_MAN_KEEP_RIGHT  ? MDB_MAN_RIGHT
             : pc == MDB_MAN_KEEP_LEFT ? MDB_MAN_LEFT
                                       : mdb_rte_turn_bucket(pa);
        if (pc == 0)
            pc = mdb_rte_turn_bucket(angle);
        code = 0;
        return true;
    }
    if (pc == MDB_MAN_OFF_RAMP && (far || code != 0)) {
        if (code != MDB_MAN_RAMP_FORK)
            code = mdb_rte_turn_bucket(angle != 0 ? angle : pa);
        pc = 0;
        return true;
    }
    if (both_ramps)
        return false;
    if (pc == MDB_MAN_RBT_LEAVE_R || pc == MDB_MAN_RBT_LEAVE_L || pc == MDB_MAN_RBT_LEAVE_R4 ||
        pc == MDB_MAN_RBT_LEAVE_L4) {
        code = 0;
        return true;
    }
    if (code <= 8 || code == MDB_MAN_KEEP_LEFT || code == MDB_MAN_KEEP_RIGHT) {
        if (code == 0 || code == MDB_MAN_RAMP_FORK)
            return false;
        const bool wide = (angle > 79 || pa > 79) && (angle < 177 || pa < 177);
        if (!far || wide) {
            if ((angle < 48 && pa < 48) || (angle > 208 && pa > 208)) {
                pc = code;
                code = 0;
                return true;
            }
            return false;
        }
        pc = code;
        code = 0;
        return true;
    }
    if (code == MDB_MAN_ONTO_RAMP && pc >= 2 && pc <= 6) {
        code = 0;
        return true;
    }
    if (code == MDB_MAN_RBT_ENTER &&
        ((pc == MDB_MAN_KEEP_LEFT && !left_hand) || (pc == MDB_MAN_KEEP_RIGHT && left_hand)))
        return false;
    if (pc <= 8 || pc == MDB_MAN_KEEP_LEFT || pc == MDB_MAN_KEEP_RIGHT) {
        pc = code;
        code = 0;
        return true;
    }
    return false;
}

struct seg_test_arg {
    pass *p;
};

bool road_flag_b1(const mdb_rte_seg *seg, void *arg) {
    pass *p = static_cast<seg_test_arg *>(arg)->p;
    const std::uint32_t road = mdb_rte_seg_road(seg);
    if (road == MDB_RTE_NONE24 || p->use(seg->key) != 0)
        return false;
    mdb_net_road_rec rec{};
    rec.road = road;
    return mdb_net_road_read(&p->a->map, &rec, 0, nullptr, 0) == 0 && rec.xflag_b1 != 0;
}

bool side_right(const mdb_rte_seg *seg, void *arg) {
    pass *p = static_cast<seg_test_arg *>(arg)->p;
    return mdb_rte_left_hand(mdb_rte_map_by_key(p->s->state, seg->key, false));
}

// The speed class of a segment's road: 0, 3 for a segment without road, or a read's status.
int seg_speed(pass &ps, const mdb_rte_seg &seg, std::uint8_t *spd) {
    const std::uint32_t road = mdb_rte_seg_road(&seg);
    if (road == MDB_RTE_NONE24)
        return 3;
    if (int rc = ps.use(seg.key); rc != 0)
        return rc;
    scratch *a = ps.a;
    a->rec = mdb_net_road_rec{};
    a->rec.road = road;
    if (int rc = mdb_net_road_read(&a->map, &a->rec, 0, nullptr, 0); rc != 0)
        return rc;
    std::uint8_t cls = 0, kind = 0, ends = 0;
    return mdb_road_class(&a->map, &a->rec, &cls, spd, &kind, &ends);
}

// Turns at nodes of the base map from or onto its fast roads (speed class 5 and above) are said
// as such: code 17 for the whole byte, bit 6 when the arriving road is faster than class 5. The
// first segment arrives on the start's road. After the other passes, which see them as turns.
int base_turns(pass &ps, const mdb_rte_cand *start) {
    const mdb_rte_map_ent *base = ps.s->base;
    mdb_rte_seg *g = ps.res->segs;
    for (std::uint32_t i = 0; base != nullptr && i < ps.res->seg_count; ++i) {
        const std::uint8_t code = g[i].man & 0x1F;
        if (g[i].key != base->key || (code != MDB_MAN_RIGHT && code != MDB_MAN_SHARP_RIGHT &&
                                      code != MDB_MAN_SHARP_LEFT && code != MDB_MAN_LEFT))
            continue;
        std::uint8_t in = static_cast<std::uint8_t>(mdb_cand_speed(start->flags)), out = 0;
        int rc = i == 0 ? 0 : seg_speed(ps, g[i - 1], &in);
        if (rc == 0)
            rc = seg_speed(ps, g[i], &out);
        if (rc == 3)
            continue;
        if (rc != 0)
            return rc;
        if (in >= 5 || out >= 5)
            g[i].man = static_cast<std::uint8_t>(MDB_MAN_BASE_TURN | (in > 5 ? 0x40 : 0));
    }
    return 0;
}

// Every hand-over with a point gets a segment at the point: after the point's road (kinds 1 and
// 3: the stretch from the point to the next map's node, the turn there said by the code of the
// point's turn) or before it (kinds 2 and 4: the stretch from this map's node to the point, after
// the turn there). The points are used in the order of the hand-overs.
int trans_expand(pass &ps) {
    mdb_rte_res *res = ps.res;
    std::uint16_t k = 0;
    for (std::uint32_t i = 1; i < res->seg_count && k < res->trans_count; ++i) {
        const std::uint8_t kind = res->segs[i].man >> 5;
        if ((res->segs[i].man & 0x1F) != MDB_MAN_TRANS_IN || kind == 0)
            continue;
        const mdb_rte_trans_pt tp = res->trans[k++];
        const std::uint8_t code =
            mdb_rte_turn_bucket(static_cast<std::uint8_t>((tp.turn & 0x3F) << 2));
        const bool out = kind == 1 || kind == 3;
        if (int rc = ps.insert(out ? i : i - 1); rc != 0)
            return rc;
        mdb_rte_seg *g = res->segs;
        mdb_rte_seg &at = g[i]; // the copy at the point
        mdb_rte_seg &prev = g[i - 1];
        if (out) {
            // g[i - 1] the step before, g[i] the point, g[i + 1] the next map's node.
            g[i + 1].man = code;
            mdb_rte_seg_set_road(&at, mdb_rte_seg_road(&prev));
            at.length = prev.length;
            at.time = prev.time;
            at.turn = tp.turn;
            mdb_rte_seg_set_road(&prev, MDB_RTE_NONE24);
            prev.turn = 0;
            prev.length = prev.time = 0;
        } else {
            // g[i - 1] this map's node, g[i] the point, g[i + 1] the next map's node.
            prev.man = code;
            prev.turn = tp.turn;
            mdb_rte_seg_set_road(&at, MDB_RTE_NONE24);
            at.turn = 0;
            at.length = at.time = 0;
        }
        mdb_rte_seg_set_node(&at, MDB_RTE_NONE24);
        at.lat = tp.lat;
        at.lon = tp.lon;
        ++i;
    }
    return 0;
}

} // namespace

int mdb_rte_seg_bearing(mdb_rte_srch *s, const mdb_rte_res *res, std::uint32_t i, bool leaving,
                        std::uint8_t *out) {
    if (s == nullptr || res == nullptr || out == nullptr || i >= res->seg_count)
        return 1;
    const mdb_rte_seg &g = res->segs[i];
    const std::uint32_t node = mdb_rte_seg_node(&g);
    const bool at_start = i == 0 && !leaving, at_dest = i + 1 == res->seg_count && leaving;
    if (at_start || at_dest) {
        // The end's own road: its bearing at the node, towards the destination away from it.
        const mdb_rte_cand *c = at_start ? s->start : s->dest;
        if (c == nullptr)
            return 1;
        std::uint8_t b;
        if (node == (c->node_a & MDB_RTE_NONE24))
            b = c->bearing_a;
        else if (node == (c->node_b & MDB_RTE_NONE24))
            b = c->bearing_b;
        else
            return 1;
        *out = static_cast<std::uint8_t>(at_start ? b : b + 128);
        return 0;
    }
    mdb_rte_map_ent *e = mdb_rte_map_by_key(s->state, g.key, true);
    if (e == nullptr || node == MDB_RTE_NONE24)
        return 1;
    const mdb_rte_seg &by = leaving ? g : res->segs[i - 1];
    const std::uint32_t road = mdb_rte_seg_road(&by);
    mdb_rte_link_rec l{};
    if (road == MDB_RTE_NONE24 ||
        mdb_rte_find_link_dir(s->state, e, node, road, leaving ? dir_of(by) : !dir_of(by), &l) != 0)
        return 3;
    *out = static_cast<std::uint8_t>(leaving ? l.bearing : l.bearing - 128);
    return 0;
}

std::uint16_t mdb_rte_trans_count(mdb_rte_srch *s, const mdb_rte_res *res) {
    unsigned n = 0;
    for (std::uint32_t i = 1; i < res->seg_count; ++i)
        if (trans_kind(s, res->segs[i - 1].key, res->segs[i].key, false) != 0)
            ++n;
    return static_cast<std::uint16_t>(n > 0xFFFF ? 0xFFFF : n);
}

int mdb_rte_bld_legs(mdb_rte_srch *s, mdb_rte_res *res, std::uint32_t capacity,
                     const mdb_rte_cand *start, const mdb_rte_cand *dest, std::uint32_t meet_node) {
    if (res->seg_count > capacity)
        return 2;
    if (res->seg_count == 0)
        return 0;
    mdb_rte_state *st = s->state;
    if (st == nullptr)
        return 1;
    // The scratch lies over the label pool.
    const std::uint32_t room = st->labels.size;
    if (st->labels.base == nullptr || room < kScratchMin || room < sizeof(scratch) + 8)
        return 2;
    auto *at = reinterpret_cast<std::uint8_t *>(
        (reinterpret_cast<std::uintptr_t>(st->labels.base) + 7) & ~std::uintptr_t{7});
    auto *a = new (at) scratch;
    // The map context holds no map until the first segment opens one, which clears the rest.
    mdb_map_ctx_empty(&a->map);
    std::memset(reinterpret_cast<std::uint8_t *>(a) + offsetof(scratch, ent), 0,
                sizeof(scratch) - offsetof(scratch, ent));
    pass ps{s, res, capacity, a, start};

    int rc = 0;
    // Preparation.
    for (std::uint32_t i = 0; i < res->seg_count; ++i) {
        res->segs[i].man = 0;
        res->segs[i].lat = res->segs[i].lon = 0;
    }
    // The routing subfiles of maps the route does not pass are closed. More maps than the list
    // holds (never with the map list's limits) keep all open.
    {
        mdb_map_key used[kUsedMaps];
        unsigned n = 0;
        bool listed = true;
        for (std::uint32_t i = 0; i < res->seg_count && listed; ++i) {
            const mdb_map_key k = res->segs[i].key;
            if (std::find(used, used + n, k) != used + n)
                continue;
            listed = n < kUsedMaps;
            if (listed)
                used[n++] = k;
        }
        if (listed)
            mdb_rte_slots_purge(st, used, n);
    }
    const std::uint32_t first = mdb_rte_seg_node(&res->segs[0]);
    const std::uint32_t na = start->node_a & MDB_RTE_NONE24, nb = start->node_b & MDB_RTE_NONE24;
    if (first != na && first != nb) {
        mdb_map_close(&a->map);
        return 1;
    }
    mdb_rte_seg_set_road(&res->segs[res->seg_count - 1], dest->road & MDB_RTE_NONE24);
    // A map crossed by a single segment gets a zero-length double of it before, so that both
    // hand-overs have a segment.
    for (std::uint32_t i = 1; rc == 0 && i + 1 < res->seg_count; ++i) {
        const mdb_rte_seg *g = res->segs;
        if (g[i].key == g[i - 1].key || g[i].key == g[i + 1].key)
            continue;
        if ((rc = ps.insert(i)) != 0)
            break;
        res->segs[i].length = res->segs[i].time = 0;
        mdb_rte_seg_set_road(&res->segs[i], MDB_RTE_NONE24);
        ++i;
    }

    prev_vals p;
    p.road = start->road & MDB_RTE_NONE24;
    p.dir = first == nb && first != na;
    p.cls = static_cast<std::uint8_t>(mdb_cand_road_class(start->flags));
    p.spd = static_cast<std::uint8_t>(mdb_cand_speed(start->flags));
    p.name = start->label;
    const std::uint32_t meet_off = meet_node == kNone ? kNone : meet_node & s->node_mask;
    bool met = false;
    std::uint8_t trans_kind_prev = 0, trans_heading = 0;
    unsigned rbt_r = 0, rbt_l = 0;
    if (rc == 0 && (rc = ps.use(res->segs[0].key)) == 0) {
        std::uint8_t k = 0;
        mdb_rte_road_kind(&a->map, p.road, &k);
        p.kind = k;
    }

    for (std::uint32_t i = 0; rc == 0 && i < res->seg_count; ++i) {
        mdb_rte_seg *g = res->segs;
        const bool last = i + 1 == res->seg_count;
        if ((rc = ps.use(g[i].key)) != 0)
            break;
        const std::uint32_t node = mdb_rte_seg_node(&g[i]);
        if (node != MDB_RTE_NONE24 && node == meet_off)
            met = true;
        std::uint32_t road = mdb_rte_seg_road(&g[i]);
        const std::uint8_t angle = mdb_rte_seg_angle(&g[i]);

        // Hand-overs between maps.
        bool trans = false;
        std::uint8_t code = 0, bits = 0;
        if (road == MDB_RTE_NONE24 && !last) {
            trans = true;
            if (g[i + 1].key == g[i].key) {
                // The double of the next segment's node after a hand-over.
                if (i == 0 || g[i].length != 0) {
                    rc = 1;
                    break;
                }
                mdb_rte_seg_set_road(&g[i], p.road);
                code = MDB_MAN_TRANS_IN;
                bits = static_cast<std::uint8_t>(trans_kind_prev << 5);
            } else {
                const std::uint8_t k = trans_kind(s, g[i].key, g[i + 1].key, met);
                code = MDB_MAN_TRANS_OUT;
                bits = static_cast<std::uint8_t>(k << 5);
                trans_kind_prev = k;
            }
        } else if (p.code == MDB_MAN_TRANS_OUT && i > 0) {
            trans = true;
            code = MDB_MAN_TRANS_IN;
            bits = static_cast<std::uint8_t>(trans_kind_prev << 5);
        }
        // A hand-over that needs a point: placed where the route changes maps; the segment then
        // runs on the placed road to the point and has its time.
        bool placed = false;
        if (trans && code == MDB_MAN_TRANS_OUT && trans_kind_prev != 0) {
            if (res->trans == nullptr || ps.next_trans >= res->trans_count) {
                rc = 2;
                break;
            }
            if ((rc = ps.trans_pt(i, trans_kind_prev, &res->trans[ps.next_trans],
                                  &trans_heading)) != 0)
                break;
            placed = true;
        } else if (trans && code == MDB_MAN_TRANS_IN && i > 0 && p.code == MDB_MAN_TRANS_OUT &&
                   trans_kind_prev != 0 && res->trans != nullptr &&
                   ps.next_trans < res->trans_count) {
            // The turn at the hand-over: onto this map's road after the point (kinds 1 and 3), or
            // from the previous map's road onto the point (kinds 2 and 4).
            const bool out = trans_kind_prev == 1 || trans_kind_prev == 3;
            // A bearing that cannot be read (no link of the road at the node) leaves no turn.
            std::uint8_t b = trans_heading;
            if (mdb_rte_seg_bearing(s, res, out ? i : i - 1, out, &b) != 0)
                b = trans_heading;
            const std::uint8_t turn =
                static_cast<std::uint8_t>(out ? b - trans_heading : trans_heading - b);
            mdb_rte_trans_pt &tp = res->trans[ps.next_trans++];
            tp.turn = static_cast<std::uint8_t>((tp.turn & 0x40) |
                                                (turn < 32 || turn > 224 ? 0 : turn >> 2));
        }

        // The segment's road and its time.
        std::uint8_t cls = p.cls, spd = p.spd, kind = 0, ends = 0;
        std::uint32_t name = kNone;
        bool xflag = false;
        road = mdb_rte_seg_road(&g[i]);
        if (road != MDB_RTE_NONE24 && !placed) {
            a->rec = mdb_net_road_rec{};
            a->rec.road = road;
            if ((rc = mdb_net_road_read(&a->map, &a->rec, 0, nullptr, 0)) != 0)
                break;
            if ((rc = mdb_road_class(&a->map, &a->rec, &cls, &spd, &kind, &ends)) != 0)
                break;
            name = a->rec.labels[0].lbl;
            xflag = a->rec.xflag_b1 != 0;
            if (!last && !trans && kind == MDB_KIND_RAMP) {
                if ((rc = ps.ramp_split(i)) != 0)
                    break;
                g = res->segs;
            }
            if (!last && kind == MDB_KIND_RBT)
                ps.rbt_exits(i, &rbt_r, &rbt_l);
        }
        if (!placed)
            g[i].time =
                mdb_rte_add(g[i].time, g[i].length == 0 && !last
                                           ? 0
                                           : mdb_rte_scale(g[i].length, s->time_factor[spd & 7]));

        // The junction, the end-of-road rule and the maneuver code.
        mdb_rte_stretch here{};
        bool far = p.far;
        bool moved_tried = false;
        if (!trans && node != MDB_RTE_NONE24) {
            if (!last && road != MDB_RTE_NONE24 && mdb_rte_seg_node(&g[i + 1]) != MDB_RTE_NONE24)
                mdb_rte_road_stretch(&a->map, &a->rec, node, mdb_rte_seg_node(&g[i + 1]), 0x11,
                                     &here);
            mdb_rte_jct_way way{angle, p.road, p.dir, p.kind, road, dir_of(g[i]), kind, false};
            unsigned count = 0;
            bool in_ends = false, out_starts = false;
            utl_pos_sc pos{};
            if ((rc = mdb_rte_jct_analyse(st, a->ent, &a->map, node, &pos, &way, a->links, &count,
                                          &a->jct, &in_ends, &out_starts)) != 0)
                break;
            g[i].lat = pos.lat;
            g[i].lon = pos.lon;
            if (i > 0 && in_ends && p.starts && p.ends)
                g[i - 1].turn |= 0x80;
            p.starts = out_starts; // carried below with this segment's values
            const bool base = s->base != nullptr && a->ent->key == s->base->key;
            mdb_rte_turn_in t{angle, p.kind, kind, p.name,      name, p.spd,  spd,
                              p.cls, cls,    far,  here.flag_a, base, p.code, p.len};
            code = mdb_rte_turn_classify(&t, &a->jct);
            // A fork between ramps right after another maneuver or a short ramp is no fork.
            if (code == MDB_MAN_RAMP_FORK && kind == MDB_KIND_RAMP && p.code != 0 &&
                p.code != MDB_MAN_OFF_RAMP && (far || p.len < 40))
                code = 0;
            if (code == MDB_MAN_RAMP_FORK)
                bits |= 0x40;
            if (code == MDB_MAN_ONTO_RAMP) {
                const mdb_rte_jct_rec &j = a->jct;
                bool side = j.cmp_right > j.cmp_ramp_right;
                if (side && j.cmp_left > j.cmp_ramp_left)
                    side = angle > 128;
                if ((j.cmp_left == 0 && j.cmp_on == 0) && j.cmp_right != 0)
                    side = true;
                if (side)
                    bits |= 0x40;
                if ((p.spd > 4 && p.cls > 2) || ((angle <= 32 || angle >= 224) && p.spd > 4) ||
                    (p.spd == 4 && p.cls >= 2))
                    bits |= 0x80;
            }
            // The maneuver moves back to the previous node where the driver acts there.
            if (i > 0 && !p.trans && (far || !here.has_info) && p.code != MDB_MAN_RBT_ENTER &&
                p.code != 0 && p.code != MDB_MAN_ROAD_FLAG && (!named(p.name) || p.ramp) &&
                (far || (p.len <= 100 && p.len < g[i].length))) {
                moved_tried = true;
                std::uint8_t pc = code_of(g[i - 1]);
                const std::uint8_t pc_in = pc;
                const bool both_ramps = p.ramp && kind == MDB_KIND_RAMP;
                if (move_back(pc, code, p, far, angle, both_ramps, mdb_rte_left_hand(a->ent))) {
                    if (pc == MDB_MAN_BEAR_RIGHT)
                        pc = MDB_MAN_RIGHT;
                    else if (pc == MDB_MAN_BEAR_LEFT)
                        pc = MDB_MAN_LEFT;
                    std::uint8_t pbits = g[i - 1].man & 0xE0;
                    if (pc_in == MDB_MAN_RAMP_FORK)
                        pbits &= static_cast<std::uint8_t>(~0x40);
                    if (pc == MDB_MAN_ONTO_RAMP || pc_in == MDB_MAN_ONTO_RAMP) {
                        pbits = bits;
                        bits = 0;
                    }
                    if (far || !named(p.name))
                        pbits |= 0x20;
                    g[i - 1].man = static_cast<std::uint8_t>(pbits | pc);
                }
            }
            // A named road after a nameless one: say the name at the previous node.
            if ((code == 0 || code == MDB_MAN_RAMP_FORK) && i > 0 && !p.trans && named(name) &&
                !named(p.name))
                g[i - 1].man |= 0x20;
            if (code == MDB_MAN_RBT_LEAVE_R || code == MDB_MAN_RBT_LEAVE_L) {
                const std::uint8_t byte = mdb_rte_rbt_code(code, rbt_r, rbt_l);
                code = byte & 0x1F;
                bits = byte & 0xE0;
                rbt_r = rbt_l = 0;
            }
            if (code == 0 && i > 0 && road != MDB_RTE_NONE24 && xflag != p.xflag) {
                code = MDB_MAN_ROAD_FLAG;
                bits = xflag ? 0 : 0x40;
            }
        } else if (node != MDB_RTE_NONE24) {
            mdb_rte_grp_rec gr{};
            mdb_rte_node_rec nd{};
            nd.offset = node;
            if ((rc = mdb_rte_dcd_node(a->ent, &gr, &nd, st)) != 0)
                break;
            g[i].lat = nd.lat_r;
            g[i].lon = nd.lon_r;
            // A road from its first node to where the map ends, at a node of that one link: the
            // stretch before the change runs the whole road.
            unsigned n = 0;
            if (code == MDB_MAN_TRANS_OUT && i > 0 && p.starts &&
                mdb_rte_rd_links(a->ent, node, a->walk, MDB_RTE_JCT_LINKS, &n, nullptr, nullptr,
                                 true) == 0 &&
                n == 1)
                g[i - 1].turn |= 0x80;
        }
        g[i].man = static_cast<std::uint8_t>(bits | (code & 0x1F));

        // A continuation of the previous road is one segment with it.
        const bool merge = code == 0 && bits == 0 && i > 0 && !last && !p.trans && !trans &&
                           road != MDB_RTE_NONE24 && road == p.road && g[i].key == g[i - 1].key &&
                           dir_of(g[i]) == dir_of(g[i - 1]);
        std::uint32_t len = g[i].length;
        if (merge) {
            g[i - 1].length = mdb_rte_add(g[i - 1].length, g[i].length);
            g[i - 1].time = mdb_rte_add(g[i - 1].time, g[i].time);
            len = g[i - 1].length;
            ps.remove(i);
            --i;
        }

        // A keep announced by a fork of ramps further back is said at the fork too.
        if ((code == MDB_MAN_KEEP_LEFT || code == MDB_MAN_KEEP_RIGHT) && i > 0 && !trans &&
            !moved_tried && a->jct.arrival_found && a->jct.arrival.length < kKeepWalk &&
            p.spd > 2 && (p.kind == 0 || p.kind == 1 || p.kind == MDB_KIND_RAMP)) {
            const std::uint32_t before = res->seg_count;
            if ((rc = ps.keep_move(i, code, p.kind)) != 0)
                break;
            if (res->seg_count != before)
                ++i;
        }

        // This segment's values are the previous ones of the next.
        p.code = merge ? code_of(res->segs[i]) : code;
        p.road = road != MDB_RTE_NONE24 ? road : p.road;
        p.dir = dir_of(res->segs[i]);
        p.kind = kind;
        p.cls = cls;
        p.spd = spd;
        p.name = name;
        p.len = len;
        p.angle = angle;
        p.far = here.flag_b;
        p.trans = trans;
        p.xflag = xflag;
        p.ends = ends != 0;
        p.jct_ok = !a->jct.all_ramps && !a->jct.marked;
        p.info = here.has_info;
        p.ramp = kind == MDB_KIND_RAMP;
    }

    // The passes over the finished codes.
    if (rc == 0) {
        seg_test_arg arg{&ps};
        mdb_rte_uturn_join(res, road_flag_b1, side_right, &arg);
        mdb_rte_keep_drop(res);
        rc = trans_expand(ps);
        if (rc == 0)
            rc = base_turns(ps, start);
    }
    mdb_map_close(&a->map);
    a->~scratch();
    return rc;
}
