/*
 * Runs the route engine's two-front search in a work area of its own and rebuilds paths from the
 * labels the search leaves there. search() sets up state, fronts, map slots and ends, then seeds
 * and runs. walk() follows one recorded meeting back to both ends through half(), which prices
 * each arc with step(), and best() compares all the meetings. Parameters, areas and callbacks must
 * be set before search(); the walks read its state and labels, so they hold for the latest search
 * only.
 */
#include "support/route/route.h"

#include "RTE/rte_geo.h"
#include "UTL/utl.h"

#include <algorithm>
#include <cstring>

namespace tessel::test::route {

namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFF;

std::uint16_t no_more_maps(const utl_pos_sc *, mdb_rte_map_ent **, std::uint16_t, mdb_rte_map_ent *,
                           std::uint8_t, void *) {
    return 0;
}

} // namespace

Run::Run() {
    mdb_rte_prm_dflt(&prm);
}

// The distances to the end's nodes stay 0, so the partial link half() adds costs nothing in a
// shortest search and 1 in a fastest one, where the scaling adds 1.
mdb_rte_cand Run::at_node(const mdb_rte_map_ent *entry, std::uint32_t node) {
    mdb_rte_cand c{};
    mdb_rte_grp_rec g{};
    mdb_rte_node_rec n{};
    n.offset = node;
    mdb_rte_rd_nod(entry, &g, &n);
    c.lat = n.lat;
    c.lon = n.lon;
    c.node_a = node;
    c.node_b = kNone;
    c.flags = MDB_CAND_TO_A;
    c.road = kNone;
    c.key = entry->key;
    return c;
}

// Call it before search(), which sizes its tables from these parameters. Fields not set here keep
// their values, among them profile in a fastest search and heur_speed in a shortest one.
void plain(mdb_rte_prm *p, bool fastest) {
    p->max_stage = 0;
    p->turn_factor = 0;
    p->jct_unit = 0;
    p->pen_meet_road = 0;
    p->minor_pen_on = 0;
    p->class_drop_pen = 0;
    p->uturns_ok = 1;
    p->meet_count = 255;
    // The fronts meet first on some way, not always the cheapest: the search goes on long after
    // its first meeting (ten times the default), so that the cheapest meeting is among those
    // recorded.
    p->meet_expansions = 4096;
    p->fastest = fastest;
    if (fastest)
        p->heur_speed = 255;
    else
        p->profile = 4;
}

int Run::search(mdb_rte_map_ent *start_map, const mdb_rte_cand &start, mdb_rte_map_ent *dest_map,
                const mdb_rte_cand &dest, std::uint32_t size,
                const std::vector<mdb_rte_map_ent *> &loaded) {
    start_ = start;
    dest_ = dest;
    steps_.clear(); // priced for another search's maps and slots
    // The 64-bit elements align the start of the area to 8 bytes. The division rounds down while
    // the carving below uses size in full, so size must be a multiple of 8.
    area_.assign(size / 8, 0);
    auto *base = reinterpret_cast<std::uint8_t *>(area_.data());
    // The open-list pool takes its share of the area first, the state's tables and labels the
    // rest.
    const std::uint32_t open_bytes = size * prm.open_pool_pct / 100;
    const std::uint32_t rest = size - open_bytes;
    const std::uint32_t label_block =
        rest / MDB_RTE_LABEL32 >= 65536 ? MDB_RTE_LABEL32 : MDB_RTE_LABEL16;
    if (int rc = mdb_rte_state_init(&state, &prm, base + open_bytes, rest, label_block); rc != 0)
        return rc;
    buckets_.assign(2u << prm.hash_bits, nullptr);
    held_.assign(2u * prm.remote_count, nullptr);
    meets_.assign(prm.meet_count, mdb_rte_meet{});
    if (int rc = mdb_rte_fronts_init(&srch, &state, &prm, base, open_bytes, &state.labels,
                                     buckets_.data(), nullptr);
        rc != 0)
        return rc;
    // Without a callback of the test's own, the calculation knows no maps beyond those given.
    srch.maps_at = maps_at != nullptr ? maps_at : no_more_maps;
    srch.place_map = place_map;
    srch.place_buf = place_buf;
    prm.avoid_area_count = static_cast<std::uint16_t>(areas.size());
    srch.avoid_areas = areas.empty() ? nullptr : areas.data();
    std::int16_t s1 = -1, s2 = -1;
    if (mdb_rte_slot_get(&state, start_map, &s1, false) != 0 ||
        mdb_rte_slot_get(&state, dest_map, &s2, false) != 0)
        return 1;
    for (mdb_rte_map_ent *e : loaded) {
        std::int16_t slot = -1;
        if (mdb_rte_slot_get(&state, e, &slot, false) != 0)
            return 1;
    }
    // The search gets pointers to the member copies, not to the caller's arguments, so temporaries
    // may be passed in. Each front's target is the end the other one starts from.
    srch.start = &start_;
    srch.dest = &dest_;
    srch.start_slot = s1;
    srch.dest_slot = s2;
    srch.fwd.target = &dest_;
    srch.fwd.target_slot = s2;
    srch.bwd.target = &start_;
    srch.bwd.target_slot = s1;
    srch.meets = meets_.data();
    const utl_pos_sc a{start.lat, start.lon}, b{dest.lat, dest.lon};
    // Halving each latitude before adding keeps the sum within 32 bits. The cosine goes in first
    // because mdb_rte_dist() is handed the state.
    state.cos_mid = mth_sc_cos(start.lat / 2 + dest.lat / 2);
    const std::uint32_t d = mdb_rte_dist(&state, &a, &b);
    srch.long_route = d > 250000;
    // Factors are in 1024ths, and the added 1 makes up for the fraction cut off: a distance of
    // 1000 with a factor of 512 gives 501.
    srch.straight =
        prm.fastest ? static_cast<std::uint32_t>((std::uint64_t{d} * srch.heur_factor >> 10) + 1)
                    : d;
    if (int rc = mdb_rte_seed(&srch); rc != 0)
        return rc;
    return mdb_rte_srch_run(&srch);
}

// A node key holds the map's slot above node_bits and the node's offset below: with 20 bits,
// 0x300005 is offset 5 in slot 3. Slots are handed out per search, so a stored step means nothing
// after the next one. Failures are stored too.
Run::Step Run::step(std::uint32_t from, std::uint32_t node, std::uint8_t link, bool forward) {
    const auto key = std::make_tuple(from, node, link, forward);
    if (const auto it = steps_.find(key); it != steps_.end())
        return it->second;
    const unsigned bits = prm.node_bits;
    const std::uint32_t mask = srch.node_mask;
    Step st;
    const mdb_rte_map_ent *e =
        mdb_rte_map_at(&state, static_cast<std::int16_t>(from >> bits), true);
    if (e == nullptr) {
        st.status = 1;
    } else if ((from >> bits) != (node >> bits)) {
        // A boundary link: the straight line between the two maps' nodes.
        const mdb_rte_map_ent *there =
            mdb_rte_map_at(&state, static_cast<std::int16_t>(node >> bits), true);
        mdb_rte_grp_rec g{};
        mdb_rte_node_rec a{}, b{};
        a.offset = from & mask;
        b.offset = node & mask;
        if (there == nullptr || mdb_rte_rd_nod(e, &g, &a) != 0 ||
            mdb_rte_rd_nod(there, &g, &b) != 0) {
            st.status = 1;
        } else {
            const utl_pos_sc pa{a.lat, a.lon}, pb{b.lat, b.lon};
            std::uint32_t c = mdb_rte_dist(&state, &pa, &pb);
            // Scaled twice when fastest: 1000 with a heur_factor of 512 gives 501, then a
            // time_factor of 2048 gives 1003. A distance of 0 skips the first scaling and costs 1.
            if (prm.fastest) {
                if (c != 0)
                    c = static_cast<std::uint32_t>((std::uint64_t{c} * srch.heur_factor >> 10) + 1);
                c = static_cast<std::uint32_t>((std::uint64_t{c} * srch.time_factor[0] >> 10) + 1);
            }
            st.road = kNone;
            st.cost = c;
            st.crossing = true;
        }
    } else {
        mdb_rte_link_rec lk{};
        if (mdb_rte_find_link(&state, e, from & mask, node & mask, link, true, &lk) != 0) {
            st.status = 1;
        } else {
            st.road = lk.road;
            std::uint32_t c = lk.length;
            const unsigned sc = mdb_link_speed(lk.flags);
            if (prm.fastest)
                c = static_cast<std::uint32_t>((std::uint64_t{c} * srch.time_factor[sc] >> 10) + 1);
            c += mdb_rte_link_pen(&srch, &lk, c);
            st.cost = c;
            // The backward front expands from the destination, so its arcs are driven from node to
            // from, and the opposite one-way flag is the one that counts against the car.
            st.against = (lk.flags & (forward ? MDB_LINK_ONEWAY_REV : MDB_LINK_ONEWAY_FWD)) != 0;
        }
    }
    steps_.emplace(key, st);
    return st;
}

// Follows the labels from the meeting to this front's end, adding to p as it goes. A label is
// found by its node, the node before it and the link between, since one node can have several. The
// chain must stop at one of the end's two nodes, or the status is 1.
int Run::half(const mdb_rte_meet &m, bool forward, Path *p) {
    mdb_rte_front *f = forward ? &srch.fwd : &srch.bwd;
    const mdb_rte_cand &end = forward ? start_ : dest_;
    const std::uint32_t mask = srch.node_mask;
    std::vector<std::uint32_t> nodes, roads;
    const mdb_rte_done_ent *l = mdb_rte_front_find(
        &srch, f, m.node, forward ? m.fwd_from : m.bwd_from, forward ? m.fwd_link : m.bwd_link);
    if (l == nullptr)
        return 1;
    for (unsigned guard = 0; l != nullptr && guard < 1000000; ++guard) {
        nodes.push_back(l->node);
        if (l->from == kNone)
            break;
        // The label this one was reached from; at the front's own end there is none (the arc
        // from the end's other node is the partial link the end's distance prices).
        const mdb_rte_done_ent *next =
            mdb_rte_front_find(&srch, f, l->from, l->from_from, l->from_link);
        if (next == nullptr)
            break;
        const Step st = step(l->from, l->node, l->link, forward);
        if (st.status != 0)
            return st.status;
        roads.push_back(st.road);
        p->cost += st.cost;
        p->against_oneway |= st.against;
        p->crossings += st.crossing;
        l = next;
    }
    const std::uint32_t last = nodes.back() & mask;
    if (last != end.node_a && last != end.node_b)
        return 1;
    // For example, a distance of 1070 gives 10, and in a fastest search with a time factor of 2048
    // it gives 21.
    std::uint32_t partial = (last == end.node_a ? end.dist_a : end.dist_b) / 107;
    if (prm.fastest)
        partial = static_cast<std::uint32_t>(
            (std::uint64_t{partial} * srch.time_factor[mdb_cand_speed(end.flags)] >> 10) + 1);
    p->cost += partial;
    // The forward labels come out as M, B, A and are turned to A, B, M; the backward ones, M, C,
    // D, already run towards the destination. The path is A, B, M, C, D with four roads, so the
    // forward half must be walked first.
    if (forward) {
        std::reverse(nodes.begin(), nodes.end());
        std::reverse(roads.begin(), roads.end());
        p->nodes = nodes;
        p->roads = roads;
    } else {
        // The meeting node is already the forward half's last.
        p->nodes.insert(p->nodes.end(), nodes.begin() + 1, nodes.end());
        p->roads.insert(p->roads.end(), roads.begin(), roads.end());
    }
    return 0;
}

Path Run::walk(unsigned i) {
    Path p;
    if (i >= srch.meet_n) {
        p.status = 1;
        return p;
    }
    const mdb_rte_meet &m = srch.meets[i];
    p.status = half(m, true, &p);
    if (p.status == 0)
        p.status = half(m, false, &p);
    p.cost += m.cost; // penalties and restriction costs the meeting added
    return p;
}

// Starts with status 1, which is what the caller gets when there is no meeting or none gives a
// path.
Path Run::best() {
    Path best;
    best.status = 1;
    for (unsigned i = 0; i < srch.meet_n; ++i) {
        Path p = walk(i);
        if (p.status == 0 && (best.status != 0 || p.cost < best.cost))
            best = p;
    }
    return best;
}

} // namespace tessel::test::route
