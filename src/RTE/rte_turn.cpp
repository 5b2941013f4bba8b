// Turn and junction penalties: U-turns made of two turns, and the delays of side roads passed at
// a junction and along a run (a single turn's penalty is inline in rte_srch.h).

#include "RTE/rte_srch.h"

namespace {

// Halves with the odd unit kept, so that a price of 1 stays 1 and does not vanish; 5 gives 3.
std::uint32_t halve_up(std::uint32_t p) {
    return (p + 1) / 2;
}

} // namespace

// Angles are bytes with 256 to the full circle. Two turns to the same side, each within 16 of a
// quarter, make a U-turn when together they come within 16 of a half circle.
bool mdb_rte_uturn_pair(std::uint8_t turn, std::uint8_t previous, bool left_hand) {
    // The cast wraps the sum to one circle: 192 + 192 = 384 becomes 128 and passes, while 208 +
    // 208 = 416 becomes 160 and is refused.
    const auto sum = static_cast<std::uint8_t>(turn + previous);
    if (sum < 112 || sum > 144)
        return false;
    const unsigned lo = left_hand ? 48 : 176, hi = left_hand ? 80 : 208;
    return turn >= lo && turn <= hi && previous >= lo && previous <= hi;
}

// Prices the side roads of one junction from the highest side classes against the classes of the
// way out. With a unit of 10, side classes 3 and 2 and out classes 2 and 1, it is 30 + 10 + 20 =
// 60. Each reduction stops at zero because the arithmetic is unsigned.
std::uint32_t mdb_rte_jct_price(const mdb_rte_srch *s, unsigned sides, unsigned high_class,
                                unsigned high_road_class, bool all_oneway, unsigned out_class,
                                unsigned out_road_class) {
    const mdb_rte_prm *prm = s->prm;
    const unsigned hu = high_class, r = high_road_class;
    const std::uint64_t unit = prm->jct_unit;
    std::uint64_t p = hu * unit;
    if (hu > out_class)
        p += unit;
    else if (hu < out_class)
        p = p > unit ? p - unit : 0;
    // A higher side road class adds one unit more than the difference, whereas a lower one takes
    // off just the difference.
    if (r > out_road_class)
        p += (r - out_road_class + 1) * unit;
    else if (r < out_road_class)
        p = p > (out_road_class - r) * unit ? p - (out_road_class - r) * unit : 0;
    if (!prm->fastest)
        p *= s->speed[hu & 7];
    // The three halvings stack, each rounding up: 60 goes to 30, 15 and then 8 when all apply.
    if (r == 0 && out_road_class == 0 && hu <= 2 && out_class <= 2)
        p = halve_up(static_cast<std::uint32_t>(p));
    if (sides == 1)
        p = halve_up(static_cast<std::uint32_t>(p));
    if (all_oneway)
        p = halve_up(static_cast<std::uint32_t>(p));
    // The cap keeps the price below 0xFFFFFFFF, the value that costs reserve for "forbidden".
    return p > 0xFFFFFFFEu ? 0xFFFFFFFEu : static_cast<std::uint32_t>(p);
}

// Walks the road of `link` from `node` to the link's target and adds up the delays of the nodes
// between. Returns 1 when the start node has no link in that direction, and a failing decoder's
// status otherwise; `delay` is then zero.
int mdb_rte_jct_scan(const mdb_rte_map_ent *e, mdb_rte_srch *s, const mdb_rte_node_rec *node,
                     const mdb_rte_grp_rec *grp, const mdb_rte_link_rec *link, unsigned stage,
                     bool reverse, std::uint32_t *delay) {
    constexpr unsigned kRoom = 8;
    *delay = 0;
    const bool dir = (link->flags & MDB_LINK_DIR) != 0;
    const unsigned sc = mdb_link_speed(link->flags), rc = mdb_link_road_class(link->flags);
    // Held at zero since the subtraction is unsigned: stage 5 with a jct_scan of 3 gives class 2,
    // stage 2 gives 0.
    const unsigned min_class =
        stage > s->prm->jct_scan ? stage - static_cast<unsigned>(s->prm->jct_scan) : 0;
    mdb_rte_link_rec links[kRoom];
    unsigned count = 0;
    if (int st = mdb_rte_dcd_links(e, s->state, node, grp, min_class, links, kRoom, &count, nullptr,
                                   nullptr, &link->road, false);
        st != 0 && st != 2)
        return st;
    const mdb_rte_link_rec *on = nullptr;
    for (unsigned i = 0; i < count && on == nullptr; ++i)
        if (((links[i].flags & MDB_LINK_DIR) != 0) == dir)
            on = &links[i];
    if (on == nullptr)
        return 1;
    std::uint64_t sum = 0;
    std::uint32_t at = on->target;
    // Each node the run passes, up to its target; a road that goes round in a circle ends when
    // it has passed as many nodes as a node offset can name.
    for (std::uint32_t guard = 0; at != link->target && guard < 0x10000; ++guard) {
        mdb_rte_grp_rec g{};
        mdb_rte_node_rec n{};
        n.offset = at;
        if (int st = mdb_rte_dcd_node(e, &g, &n, s->state); st != 0)
            return st;
        // Read with class 0 and no road given, unlike at the start node, because the side roads
        // are what is counted here. This overwrites `links`, so `on` must be found anew.
        const int st = mdb_rte_dcd_links(e, s->state, &n, &g, 0, links, kRoom, &count, nullptr,
                                         nullptr, nullptr, false);
        if (st != 0 && st != 2)
            return st;
        // `back` is the same road in the opposite direction, the way the run came from.
        const mdb_rte_link_rec *back = nullptr;
        on = nullptr;
        for (unsigned i = 0; i < count; ++i) {
            if (links[i].road != link->road)
                continue;
            if (((links[i].flags & MDB_LINK_DIR) != 0) == dir) {
                if (on == nullptr)
                    on = &links[i];
            } else if (back == nullptr) {
                back = &links[i];
            }
        }
        if (st == 2) {
            // More links than the scan looks at: passed without a delay, the way on read whole.
            mdb_rte_link_rec step{};
            // Status 3 ends the walk with the sum so far, just as a missing way on does below.
            const int fs = mdb_rte_find_link_dir(s->state, e, at, link->road, dir, &step);
            if (fs == 3)
                break;
            if (fs != 0)
                return fs;
            at = step.target;
            continue;
        }
        if (on == nullptr)
            break;
        // Adding 128 turns the bearing of the way back into the bearing of arrival: 200 becomes 72
        // after the wrap. A node without a way back adds nothing but is still passed.
        if (back != nullptr)
            sum +=
                mdb_rte_jct_count(s, links, count, static_cast<std::uint8_t>(back->bearing + 128),
                                  on->bearing, sc, rc, reverse);
        at = on->target;
    }
    *delay = sum > 0xFFFFFFFEu ? 0xFFFFFFFEu : static_cast<std::uint32_t>(sum);
    return 0;
}
