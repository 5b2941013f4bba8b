// The staged bidirectional search: first entries at the two ends, node expansion with arc costs
// and penalties, stage changes, meetings of the fronts, and the driver that alternates them.

#include "RTE/rte_geo.h"
#include "RTE/rte_net.h"
#include "RTE/rte_road.h"
#include "RTE/rte_srch.h"
#include "RTE/rte_util.h"
#include "TSK/tsk.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFF;
constexpr unsigned kLinks = 30;

std::int16_t slot_of(const mdb_rte_srch *s, std::uint32_t key) {
    return mdb_rte_key_slot(s, key);
}

std::uint32_t key_of(const mdb_rte_srch *s, std::int16_t slot, std::uint32_t offset) {
    return mdb_rte_key_make(s, slot, offset);
}

bool is_base(const mdb_rte_srch *s, std::uint32_t key) {
    return s->base_slot >= 0 && key != kNone && slot_of(s, key) == s->base_slot;
}

const mdb_rte_stage_row *row_of(const mdb_rte_srch *s, const mdb_rte_front *f) {
    if (f->stage >= MDB_RTE_STAGES || s->prm->profile >= MDB_RTE_PROFILES)
        return nullptr;
    return &mdb_rte_stage[s->prm->profile][f->stage];
}

bool report(mdb_rte_srch *s, std::uint8_t kind, std::uint32_t node, std::uint32_t from) {
    if (s->event == nullptr || s->prm->progress_only != 0)
        return true;
    return s->event(kind, node, from, s->event_arg);
}

// The own end of a front is the other front's target.
const mdb_rte_cand *own_end(const mdb_rte_srch *s, const mdb_rte_front *f) {
    return f == &s->fwd ? s->start : s->dest;
}
std::int16_t own_slot(const mdb_rte_srch *s, const mdb_rte_front *f) {
    return f == &s->fwd ? s->start_slot : s->dest_slot;
}

bool oneway(std::uint32_t flags) {
    return (flags & (MDB_LINK_ONEWAY_FWD | MDB_LINK_ONEWAY_REV)) != 0;
}

} // namespace

// ---- The initial continuation ----

namespace {

std::uint8_t fold(std::uint8_t d) {
    return d <= 128 ? d : static_cast<std::uint8_t>(256 - d);
}

// The road kind of a road of the entry's map (3 a ramp), read through the shared open-map
// context; 0 without one.
unsigned road_kind(mdb_rte_srch *s, const mdb_rte_map_ent *e, std::uint32_t road) {
    if (s->place_map == nullptr || road == kNone || mdb_rte_map_use(e, s->place_map) != 0)
        return 0;
    mdb_net_road_rec rec{};
    rec.road = road;
    std::uint8_t kind = 0;
    if (mdb_net_road_read(s->place_map, &rec, 0, nullptr, 0) != 0 ||
        mdb_road_class(s->place_map, &rec, nullptr, nullptr, &kind, nullptr) != 0)
        return 0;
    return kind;
}

} // namespace

bool mdb_rte_cont_pick(mdb_rte_srch *s, const mdb_rte_map_ent *e, const mdb_rte_link_rec *links,
                       unsigned count, unsigned arrival, unsigned *choice) {
    const mdb_rte_link_rec &a = links[arrival];
    const bool a_ramp = road_kind(s, e, a.road) == 3;
    const auto deviation = [&](const mdb_rte_link_rec &l) {
        return fold(static_cast<std::uint8_t>(l.bearing - 128 - a.bearing));
    };
    int best = -1;
    unsigned best_d = 0;
    for (unsigned i = 0; i < count; ++i) {
        const mdb_rte_link_rec &l = links[i];
        if (i == arrival || (l.flags & MDB_LINK_ONEWAY_REV))
            continue;
        const unsigned d = deviation(l);
        const bool on_road = l.road == a.road;
        if ((best < 0 || d < best_d || on_road) && (d <= 32 || count == 2) &&
            (a_ramp || road_kind(s, e, l.road) != 3)) {
            best = static_cast<int>(i);
            best_d = d;
            if (on_road)
                break;
        }
    }
    if (best < 0)
        return false;
    const mdb_rte_link_rec &c = links[best];
    for (unsigned i = 0; i < count; ++i) {
        const mdb_rte_link_rec &l = links[i];
        if (i == arrival || static_cast<int>(i) == best || (l.flags & MDB_LINK_ONEWAY_REV))
            continue;
        const int d = deviation(l);
        if (d - static_cast<int>(best_d) < 33 && d < 48 &&
            (mdb_link_road_class(l.flags) >= mdb_link_road_class(c.flags) || c.road != a.road) &&
            (a_ramp || road_kind(s, e, l.road) != 3))
            return false;
    }
    *choice = static_cast<unsigned>(best);
    return true;
}

// ---- Arc prices ----

std::uint8_t mdb_rte_link_level(const mdb_rte_link_rec *l) {
    return static_cast<std::uint8_t>(
        std::max(mdb_link_class(l->flags), mdb_link_road_class(l->flags)) & 7);
}

bool mdb_rte_done_test(mdb_rte_srch *s, const mdb_rte_front *f, std::uint32_t key,
                       std::uint32_t from, std::uint8_t link, std::uint32_t road, bool direction) {
    // The walk to the label itself passes the node's first label (a key that differs in its node
    // turns the same way in both walks): one walk finds both.
    mdb_rte_done_ent *first = mdb_rte_done_node(s, f, key);
    if (first == nullptr)
        return false;
    for (const mdb_rte_done_ent *at = first; at != nullptr;) {
        const int c = mdb_rte_key_cmp(key, from, link, at->node, at->from, at->link);
        if (c == 0)
            return true;
        at = mdb_rte_done_child(s->labels, at, s->label_width, c < 0 ? 0 : 1);
    }
    if (link == MDB_RTE_NO_LINK)
        return false;
    mdb_rte_done_ent *labels[3];
    const unsigned n = mdb_rte_done_from(s, first, labels, 3);
    const mdb_rte_marks marks = mdb_rte_marks_held(s);
    for (unsigned i = 0; i < n; ++i) {
        const mdb_rte_done_ent *l = labels[i];
        if (l->link == MDB_RTE_NO_LINK || l->from == kNone)
            continue;
        // The label's link index names one road at its from-node, and a link of that road gives
        // its direction unless the road has two links to the node (the look-up then answers no):
        // an arc noted on another road or going the other way is no match without the look-up.
        std::uint32_t arc_road;
        bool arc_dir;
        if (mdb_rte_label_arc(marks, s, l, &arc_road, &arc_dir) &&
            (arc_road != road || arc_dir != direction))
            continue;
        const mdb_rte_map_ent *e = mdb_rte_map_at(s->state, slot_of(s, l->from), true);
        mdb_rte_link_rec arr{};
        if (e != nullptr && slot_of(s, l->from) == slot_of(s, key) &&
            mdb_rte_find_link_on(s->state, e, l->from & s->node_mask, key & s->node_mask, l->link,
                                 road, &arr) == 0 &&
            ((arr.flags & MDB_LINK_DIR) != 0) == direction)
            return true;
    }
    return false;
}

// ---- First entries ----

int mdb_rte_end_chk(mdb_rte_srch *s, mdb_rte_front *f, std::uint32_t node, mdb_rte_open_ent **out) {
    *out = nullptr;
    const mdb_rte_cand *c = own_end(s, f);
    const std::int16_t slot = own_slot(s, f);
    const mdb_rte_prm *p = s->prm;
    std::uint32_t from, dist;
    std::uint8_t wrong;
    bool dir;
    if (c == nullptr)
        return 1;
    if (node == c->node_a && node != kNone) {
        from = c->node_b;
        dir = false;
        dist = c->dist_a;
        wrong = c->wrong_a;
    } else if (node == c->node_b && node != kNone) {
        from = c->node_a;
        dir = true;
        dist = c->dist_b;
        wrong = c->wrong_b;
    } else {
        return 1;
    }
    const std::uint32_t pen = std::uint32_t{wrong} * p->heur_speed;
    const mdb_rte_map_ent *e = mdb_rte_map_at(s->state, slot, true);
    if (e == nullptr)
        return 1;
    std::uint8_t link = MDB_RTE_NO_LINK;
    std::uint32_t road = kNone;
    if (from != kNone) {
        mdb_rte_link_rec l{};
        if (int rc = mdb_rte_find_link(s->state, e, from, node, c->road, false, &l); rc != 0)
            return rc;
        link = l.road_index;
        road = l.road;
    }
    mdb_rte_grp_rec g{};
    mdb_rte_node_rec n{};
    n.offset = node;
    if (int rc = mdb_rte_dcd_node(e, &g, &n, s->state); rc != 0)
        return rc;
    mdb_rte_open_ent *x = mdb_rte_open_alloc(s, f);
    if (x == nullptr)
        return 2;
    const mdb_rte_cand *t = f->target;
    const utl_pos_sc at{n.lat, n.lon}, to{t->lat, t->lon};
    x->node = key_of(s, slot, node);
    x->from = from == kNone ? kNone : key_of(s, slot, from);
    x->from_from = kNone;
    x->link = link;
    x->from_link = MDB_RTE_NO_LINK;
    x->road = road;
    x->g = mdb_rte_add(dist / 107, pen);
    x->h = mdb_rte_dist(s->state, &at, &to);
    x->k = pen;
    const unsigned sc = mdb_cand_speed(c->flags);
    x->flags = static_cast<std::uint16_t>((n.flags & 7) | sc << MDB_OPEN_SPEED_SHIFT |
                                          (f == &s->fwd ? MDB_OPEN_FWD : 0) |
                                          (dir ? MDB_OPEN_DIR : 0) | MDB_OPEN_START);
    if (p->fastest) {
        x->g = mdb_rte_scale(x->g, s->time_factor[sc]);
        x->h = mdb_rte_scale(x->h, s->heur_factor);
        // No wrong-way penalty stays none: scaling rounds up, and k is counted again at a meeting.
        x->k = x->k == 0 ? 0 : mdb_rte_scale(x->k, s->heur_factor) & 0xFFFF;
    }
    *out = x;
    return 0;
}

int mdb_rte_seed(mdb_rte_srch *s) {
    // The way ahead counts from the start's node when the start can be left one way only; a start
    // that may turn either way does not go on straight.
    s->ahead = 0;
    s->cont_n = 0;
    if (const mdb_rte_cand *c = own_end(s, &s->fwd); s->prm->dist_ahead != 0) {
        const bool to_a = (c->flags & MDB_CAND_TO_A) && c->node_a != kNone;
        const bool to_b = (c->flags & MDB_CAND_TO_B) && c->node_b != kNone;
        if (to_a != to_b) {
            const std::uint32_t gone = (to_a ? c->dist_a : c->dist_b) / 107;
            s->ahead = s->prm->dist_ahead > gone ? s->prm->dist_ahead - gone : 0;
        }
    }
    for (mdb_rte_front *f : {&s->fwd, &s->bwd}) {
        const mdb_rte_cand *c = own_end(s, f);
        mdb_rte_open_ent *first[2] = {};
        unsigned n = 0;
        const std::uint32_t nodes[2] = {c->node_a, c->node_b};
        const std::uint16_t allow[2] = {MDB_CAND_TO_A, MDB_CAND_TO_B};
        for (unsigned i = 0; i < 2; ++i) {
            if (!(c->flags & allow[i]) || nodes[i] == kNone)
                continue;
            if (int rc = mdb_rte_end_chk(s, f, nodes[i], &first[n]); rc != 0) {
                for (unsigned j = 0; j < n; ++j)
                    mdb_rte_open_free(s, f, first[j]);
                return rc;
            }
            ++n;
        }
        if (n == 0)
            return 3;
        if (n == 2 && mdb_rte_open_f(first[1]) < mdb_rte_open_f(first[0]))
            std::swap(first[0], first[1]);
        f->root = first[0];
        if (n == 2 && mdb_rte_cand_merge(s, f->root, first[1], MDB_RTE_NO_ROAD) == 0)
            mdb_rte_open_free(s, f, first[1]);
        f->closest = s->straight;
        mdb_rte_stage_lim(s, f);
    }
    return 0;
}

// ---- Stages ----

void mdb_rte_stage_lim(mdb_rte_srch *s, mdb_rte_front *f) {
    const mdb_rte_stage_row *r = row_of(s, f);
    if (r == nullptr) {
        f->limit_a = f->limit_b = 0;
        return;
    }
    unsigned a = r->forced_pct, b = r->min_pct;
    if (s->long_route && f->stage < 3)
        a = a * 77 / 128;
    if (s->prm->slow_retry && f->stage < 2) {
        b = 0;
        a = a * (f->stage + 1u) / 4;
    }
    const std::uint64_t blocks = s->labels->blocks;
    f->limit_a = static_cast<std::uint32_t>(blocks * (100 - std::min(a, 100u)) / 100);
    f->limit_b = static_cast<std::uint32_t>(blocks * (100 - std::min(b, 100u)) / 100);
}

bool mdb_rte_stage_test(mdb_rte_srch *s, const mdb_rte_front *f) {
    const mdb_rte_stage_row *r = row_of(s, f);
    if (f->stage >= s->prm->max_stage || r == nullptr)
        return false;
    // Asked after every expansion, and nearly always no: the tests that need the least go
    // first. No stage changes while more labels are free than the second limit, and the three
    // rules all want the front to have gone the row's distance.
    const std::uint32_t free_labels = s->labels->free_count;
    if (f->limit_b < free_labels)
        return false;
    if (r->distance <= f->radius) {
        const int upper = static_cast<int>(f->upper_count) - static_cast<int>(f->away_count);
        for (unsigned i = 0; i < 3; ++i)
            if (r->rule[i][0] <= upper && r->rule[i][1] <= f->stage_hits[i])
                return true;
    }
    return f->upper_count != 0 && free_labels < f->limit_a &&
           (f->stage_hits[0] >= (r->rule[0][1] + 3) / 4 || f->stage_hits[1] != 0);
}

int mdb_rte_stage_next(mdb_rte_srch *s, mdb_rte_front *f) {
    const mdb_rte_stage_row *r = row_of(s, f);
    unsigned keep_max = r != nullptr ? r->keep_count : 0;
    const unsigned margin = r != nullptr ? r->keep_margin : 0;
    unsigned kept_limit = 0;
    if (s->prm->slow_retry && f->stage < 2)
        kept_limit = keep_max / 2;
    bool refresh = s->state->slot_count > 0;
    for (std::int16_t i = 0; i < s->state->slot_count && refresh; ++i)
        refresh = (s->state->slots[i]->nod.flags & 0x200) != 0;
    if (refresh)
        kept_limit = keep_max;
    keep_max = kept_limit;
    ++f->stage;
    f->upper_count = f->away_count = f->behind_count = 0;
    std::memset(f->stage_hits, 0, sizeof f->stage_hits);
    mdb_rte_stage_lim(s, f);
    mdb_rte_open_ent *old = f->root;
    f->root = nullptr;
    std::uint64_t slack = 0;
    bool first = true;
    unsigned kept = 0;
    int rc = 0;
    while (old != nullptr) {
        mdb_rte_open_ent *e = old;
        old = mdb_rte_open_pop(s, e);
        if (first) {
            slack = mdb_rte_open_f(e) + std::uint64_t{mdb_rte_open_f(e)} * margin / 256;
            first = false;
        }
        unsigned level = e->flags & MDB_OPEN_LEVEL;
        if (refresh && level < f->stage) {
            const mdb_rte_map_ent *m = mdb_rte_map_at(s->state, slot_of(s, e->node), true);
            mdb_rte_grp_rec g{};
            mdb_rte_node_rec n{};
            n.offset = e->node & s->node_mask;
            if (m == nullptr || (rc = mdb_rte_dcd_node(m, &g, &n, s->state)) != 0) {
                mdb_rte_open_free(s, f, e);
                rc = rc != 0 ? rc : 1;
                break;
            }
            level = n.flags & 7;
            e->flags = static_cast<std::uint16_t>((e->flags & ~MDB_OPEN_LEVEL) | level);
        }
        if (level < f->stage) {
            if (kept >= keep_max || mdb_rte_open_f(e) > slack) {
                mdb_rte_open_free(s, f, e);
                continue;
            }
            ++kept;
        }
        if (f->root == nullptr) {
            e->parent = e->left = e->right = nullptr;
            f->root = e;
        } else if (mdb_rte_cand_merge(s, f->root, e, MDB_RTE_NO_ROAD) == 0) {
            mdb_rte_open_free(s, f, e);
        } else if (e->parent == nullptr) {
            rc = 1;
            break;
        }
    }
    // Whatever an early end left of the old tree goes back to the pool.
    while (old != nullptr) {
        mdb_rte_open_ent *e = old;
        old = mdb_rte_open_pop(s, e);
        mdb_rte_open_free(s, f, e);
    }
    if (!f->released && f->held != nullptr) {
        unsigned w = 0;
        for (unsigned i = 0; i < f->held_count; ++i) {
            mdb_rte_open_ent *e = f->held[i];
            if ((e->flags & MDB_OPEN_LEVEL) + 1u < f->stage)
                mdb_rte_open_free(s, f, e);
            else
                f->held[w++] = e;
        }
        f->held_count = static_cast<std::uint8_t>(w);
        if (w == 0)
            f->held_turns = 0;
    }
    return rc;
}

// ---- Expansion ----

bool mdb_rte_goes_on(const mdb_rte_link_rec *links, unsigned count, unsigned arrival,
                     std::uint8_t in_bearing) {
    for (unsigned i = 0; i < count; ++i) {
        const auto d = static_cast<std::uint8_t>(links[i].bearing - in_bearing);
        if (i != arrival && (d < 33 || d >= 224 || links[i].road == links[arrival].road))
            return true;
    }
    return false;
}

int mdb_rte_expand(mdb_rte_srch *s, mdb_rte_front *f) {
    mdb_rte_open_ent *r = f->root;
    if (r == nullptr || r->parent != nullptr)
        return 1;
    const mdb_rte_prm *p = s->prm;
    const bool forward = f == &s->fwd;
    mdb_rte_front *other = forward ? &s->bwd : &s->fwd;
    const unsigned in_speed = (r->flags >> MDB_OPEN_SPEED_SHIFT) & 7;
    const mdb_rte_stage_row *row = row_of(s, f);
    const std::int16_t slot = slot_of(s, r->node);
    const bool r_base = is_base(s, r->node);
    const bool major_base = in_speed >= 5 && r_base;
    const mdb_rte_map_ent *e = mdb_rte_map_at(s->state, slot, true);
    if (e == nullptr)
        return 1;
    ++s->expansions;

    mdb_rte_grp_rec g{};
    mdb_rte_node_rec n{};
    n.offset = r->node & s->node_mask;
    unsigned count = 0;
    std::uint32_t end_pos = 0;
    // The node's kept link list is read where the thread keeps it, held there for the expansion.
    // A node whose links the expansion may change (links into a neighbouring map appended, the
    // continuation's link moved first, a restriction rewriting a link's bars) works on a copy in
    // the state's link array.
    const mdb_rte_kept_hold hold;
    const mdb_rte_link_rec *links = nullptr;
    if (int rc = mdb_rte_node_links_at(e, s->state, &g, &n, f->stage, s->links, kLinks, &links,
                                       &count, &end_pos);
        rc != 0)
        return rc;
    mdb_rte_link_rec *mine = nullptr;
    if ((n.flags & 0x18) != 0 || (forward && s->ahead != 0)) {
        if (links != s->links)
            std::copy(links, links + count, s->links);
        mine = s->links;
        links = mine;
    }
    const unsigned decoded = count;
    // A list read in place has what is read of its targets kept beside it.
    mdb_rte_kept_target *kept = links != s->links ? mdb_rte_kept_targets(links) : nullptr;
    // The target nodes are looked up link by link below, and expanded later: asked for at once,
    // their cache misses overlap.
    if (kept != nullptr)
        mdb_rte_kept_prefetch(e, links, kept, count);
    else
        mdb_rte_node_prefetch(e, links, count);

    // The link back along the arc R arrived by.
    int arrival = -1;
    std::uint8_t in_bearing = 0;
    std::uint32_t prev = kNone;
    for (unsigned i = 0; i < count; ++i)
        if (links[i].road == r->road &&
            ((links[i].flags & MDB_LINK_DIR) != 0) != ((r->flags & MDB_OPEN_DIR) != 0)) {
            arrival = static_cast<int>(i);
            break;
        }
    if (arrival >= 0) {
        in_bearing = static_cast<std::uint8_t>(links[arrival].bearing + 128);
        // The node the arc began at, for the node's turn restrictions only.
        if (r->from != kNone && (n.flags & 0x10) != 0)
            prev = key_of(s, slot_of(s, r->from), links[arrival].run_first);
    }
    const mdb_rte_link_rec in_link = arrival >= 0 ? links[arrival] : mdb_rte_link_rec{};

    // Boundary links into a neighbouring map.
    std::int16_t nb_slot = -1;
    if ((n.flags & 8) && !r_base && !(r->from != kNone && slot_of(s, r->from) != slot)) {
        unsigned c = count;
        const DWORD t0 = GetTickCount();
        const int rc = mdb_rte_bnd_link(s, f, mine, &n, &c, &nb_slot, in_bearing, arrival >= 0);
        if (s->state != nullptr)
            s->state->stats.bnd_ms += GetTickCount() - t0;
        if (rc != 0 && rc != 3)
            return rc;
        // Into the base map only where the own map does not go on straight ahead.
        if (rc == 0 && nb_slot == s->base_slot && arrival >= 0 &&
            mdb_rte_goes_on(links, decoded, static_cast<unsigned>(arrival), in_bearing))
            c = count;
        if (c > count) {
            count = c;
            report(s, MDB_EVT_BND_LINK, key_of(s, nb_slot, links[count - 1].target), r->node);
        } else {
            nb_slot = -1;
            report(s, MDB_EVT_BND_NONE, r->node, r->from);
        }
    }
    const mdb_rte_map_ent *nb = nb_slot >= 0 ? mdb_rte_map_at(s->state, nb_slot, false) : nullptr;

    // The initial continuation: the forward front goes on straight from the start, over the
    // last boundary link, the link that continues the arrival, or a dead end's only link.
    int forced = -1;
    if (forward && s->ahead != 0) {
        unsigned choice = 0;
        if (count > decoded)
            forced = static_cast<int>(count - 1);
        else if (arrival >= 0 &&
                 mdb_rte_cont_pick(s, e, links, decoded, static_cast<unsigned>(arrival), &choice))
            forced = static_cast<int>(choice);
        else if (arrival < 0 && decoded == 1)
            forced = 0;
        else
            s->ahead = 0;
        if (forced > 0 && forced < static_cast<int>(decoded)) {
            std::swap(mine[0], mine[forced]);
            if (arrival == 0)
                arrival = forced;
            forced = 0;
        }
    }
    // The target's nodes end the initial continuation: made only while there is one.
    std::uint32_t target_a = kNone, target_b = kNone;
    if (forced >= 0) {
        if (f->target->node_a != kNone)
            target_a = key_of(s, f->target_slot, f->target->node_a);
        if (f->target->node_b != kNone)
            target_b = key_of(s, f->target_slot, f->target->node_b);
    }

    std::uint32_t offsets[MDB_RSTR_OFFSETS];
    unsigned noffsets = 0;
    bool offsets_read = false;
    const utl_pos_sc here{n.lat, n.lon};
    const mdb_rte_cand *own = own_end(s, f);
    const utl_pos_sc own_pos{own->lat, own->lon};
    const utl_pos_sc target_pos{f->target->lat, f->target->lon};
    // The cosine mdb_rte_dist takes from the state, read once for the two distances of each link.
    const std::int32_t cos_mid = s->state != nullptr ? s->state->cos_mid : 0x7FFFFFFF;
    const mdb_rte_marks marks = mdb_rte_marks_held(s);
    // Whether the node's turn restrictions apply to its links (the node record is read once: the
    // calls below could otherwise be taken to change it).
    const bool restricted = (n.flags & 0x10) != 0 && end_pos != 0;
    // A target's key is its map's slot above its offset: the slot's part, made once per map.
    const std::uint32_t own_high = key_of(s, slot, 0);
    const std::uint32_t nb_high = nb_slot >= 0 ? key_of(s, nb_slot, 0) : 0;
    const std::uint32_t node_mask = s->node_mask;

    for (unsigned i = 0; i < count; ++i) {
        const mdb_rte_link_rec &l = links[i];
        const bool boundary = i >= decoded;
        const std::uint32_t tkey = (boundary ? nb_high : own_high) | (l.target & node_mask);
        if (static_cast<int>(i) == arrival && !p->uturns_ok && !major_base)
            continue;
        if (forced >= 0 && s->ahead != 0) {
            if (tkey == target_a || tkey == target_b) {
                s->ahead = 0;
                s->cont_n = 0;
            } else if (static_cast<int>(i) != forced) {
                continue;
            }
        }
        const bool forcing = forced >= 0 && s->ahead != 0;
        // Restrictions of the node, read once.
        std::uint32_t rcost = 0;
        if (restricted && !boundary) {
            if (!offsets_read) {
                if (int rc = mdb_rte_rd_idx(e, end_pos, &g, offsets, MDB_RSTR_OFFSETS, &noffsets);
                    rc != 0)
                    return rc;
                offsets_read = true;
            }
            if (int rc = mdb_rte_rstr_arc(s, f, &mine[i], &n, prev, offsets, noffsets, &rcost);
                rc != 0)
                return rc;
            if (rcost == kNone) {
                // The way ahead is barred: the other links of the node are used.
                if (forcing)
                    s->ahead = 0;
                continue;
            }
        }
        if (p->travel_mode != 4 &&
            (l.flags & (forward ? MDB_LINK_ONEWAY_REV : MDB_LINK_ONEWAY_FWD)))
            continue;
        const unsigned access = mdb_link_access(l.flags);
        const bool barred =
            ((access >> (p->travel_mode & 15)) & 1) && (p->avoid_carpool || (access & 8));
        if (barred && p->pen_season == kNone)
            continue;
        if (!mdb_rte_unmarked(marks, s, f, tkey) &&
            mdb_rte_done_test(s, f, tkey, r->node, l.road_index, l.road,
                              (l.flags & MDB_LINK_DIR) != 0))
            continue;
        const std::uint32_t est_len =
            (l.flags & MDB_LINK_CHORD) && l.chord_ratio != 0xFF
                ? static_cast<std::uint32_t>(std::uint64_t{l.length} * l.chord_ratio / 256)
                : l.length;
        // The target's position for the estimate: dead-reckoned along the chord when the link has
        // one; without it the road's first bearing over the whole road length can land far off a
        // curved road, and an estimate that overshoots settles nodes on longer ways, so the
        // target node itself is read (dead reckoning stands in when it cannot be).
        utl_pos_sc est{};
        bool est_read = false;
        if (kept != nullptr && !(l.flags & MDB_LINK_CHORD)) {
            // Only a list of the node's own links is read in place.
            est_read = kept[i].lat != MDB_RTE_POS_UNKNOWN ||
                       mdb_rte_kept_target_read(e, l.target, s->state, &kept[i]) == 0;
            est = {kept[i].lat, kept[i].lon};
        } else if (boundary || !(l.flags & MDB_LINK_CHORD)) {
            // A boundary link's length may be a time: the node in the neighbouring map is read.
            const mdb_rte_map_ent *te = boundary ? nb : e;
            est_read = te != nullptr && mdb_rte_node_pos(te, l.target, s->state, &est) == 0;
        }
        if (!est_read)
            mdb_rte_pos_at(s->state, &here,
                           (l.flags & MDB_LINK_CHORD) ? l.chord_bearing : l.bearing, est_len, &est);
        // Avoided roads and areas: forbidden, or priced.
        std::uint32_t acost = 0;
        if (((s->avoid_areas != nullptr && p->avoid_area_count != 0) ||
             (s->avoid_roads != nullptr && p->avoid_road_count != 0)) &&
            !forcing) {
            acost = mdb_rte_avoid_cost(s, boundary ? nullptr : e, r->node, &l, &est, &here);
            if (acost == kNone)
                continue;
        }
        mdb_rte_open_ent *x = mdb_rte_open_alloc(s, f);
        if (x == nullptr && mdb_rte_open_evict(s, f, forward))
            x = mdb_rte_open_alloc(s, f);
        if (x == nullptr)
            return 1;
        const unsigned sc = mdb_link_speed(l.flags);
        std::uint32_t c = l.length;
        if (p->fastest)
            c = mdb_rte_scale(c, s->time_factor[sc]);
        // The penalties are summed in 64 bits and held below the forbidden value where they
        // join the cost (as adding them one by one, held at each step, comes out).
        std::uint64_t xcost = acost;
        if (barred)
            xcost += p->fastest ? p->pen_season
                                : static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                      std::uint64_t{p->pen_season} * s->speed[sc], kNone - 1));
        if (s->base_slot >= 0 && s->state->slot_count >= 2 && r_base)
            c = static_cast<std::uint32_t>(std::uint64_t{c} * p->base_cost_8ths / 8);
        c = mdb_rte_add(c, mdb_rte_link_pen(s, &l, c));
        if (r->road != l.road)
            xcost += p->fastest ? p->pen_meet_road : p->pen_meet_road * s->speed[sc];
        std::uint32_t t = 0;
        std::uint64_t j = 0;
        const auto turn =
            static_cast<std::uint8_t>(forward ? l.bearing - in_bearing : in_bearing - l.bearing);
        if (arrival >= 0 && p->turn_factor != 0 && !boundary) {
            if (l.bearing != in_bearing) {
                mdb_rte_turn_arg ta{};
                ta.in_class = static_cast<std::uint8_t>(in_speed);
                ta.out_class = static_cast<std::uint8_t>(sc);
                ta.in_road_class = static_cast<std::uint8_t>(mdb_link_road_class(in_link.flags));
                ta.out_road_class = static_cast<std::uint8_t>(mdb_link_road_class(l.flags));
                ta.in_bearing = in_bearing;
                ta.out_bearing = l.bearing;
                ta.in_oneway = oneway(in_link.flags);
                ta.out_oneway = oneway(l.flags);
                ta.in_flag3 = (in_link.flags & MDB_LINK_C1) != 0;
                ta.out_flag3 = (l.flags & MDB_LINK_C1) != 0;
                ta.reverse = !forward;
                bool u = false;
                t = mdb_rte_turn_pen(s, e, &ta, &u);
                if (u && !p->uturns_ok && !major_base) {
                    mdb_rte_open_free(s, f, x);
                    continue;
                }
            }
            if (t != 0 && (r->flags & MDB_OPEN_SHORT) && p->fastest) {
                const auto before =
                    static_cast<std::uint8_t>(((r->flags >> MDB_OPEN_TURN_SHIFT) & 15) * 16);
                if (mdb_rte_uturn_pair(turn, before, mdb_rte_left_hand(e)))
                    xcost += t * (p->uturns_ok ? 3u : 15u);
            }
            if (p->fastest && p->jct_unit != 0 && !r_base) {
                if (t == 0)
                    j += mdb_rte_jct_count(s, links, decoded, in_bearing, l.bearing, sc,
                                           mdb_link_road_class(l.flags), !forward);
                // The side roads a run passes between its two nodes; a scan that finds no way
                // along the road prices nothing.
                std::uint32_t scan = 0;
                if (p->short_route && (l.flags & MDB_LINK_RUN) && p->jct_scan != 0 &&
                    mdb_rte_jct_scan(e, s, &n, &g, &l, f->stage, !forward, &scan) == 0)
                    j += scan;
            }
            if (!p->fastest && p->travel_mode != 4 && p->travel_mode != 5) {
                if (sc + 2 <= in_speed)
                    xcost += p->class_drop_pen;
                if (mdb_link_road_class(l.flags) == 0 && p->minor_pen_on) {
                    static constexpr std::uint8_t kMinor[8] = {51, 51, 12, 0, 0, 0, 0, 0};
                    xcost += static_cast<std::uint32_t>(std::uint64_t{c} * kMinor[sc] / 256);
                }
            }
            if (p->travel_mode == 6) {
                static constexpr std::uint16_t kMode6[8] = {256, 256, 256, 128, 64, 0, 0, 0};
                xcost += static_cast<std::uint32_t>(std::uint64_t{c} * kMode6[sc] / 256);
            }
        }
        if (row != nullptr && f->radius < row->distance) {
            const std::uint32_t d = mdb_rte_dist_cos(cos_mid, &est, &own_pos);
            if (d > f->radius)
                f->radius = d;
        }
        // A shortest route is priced by its length alone: a turn's price in metres made routes
        // of a city up to twice the shortest legal way (a turn still tells U-turns, above).
        const std::uint32_t ts = p->fastest ? t : 0;
        x->node = tkey;
        x->from = r->node;
        x->from_from = r->from;
        x->link = l.road_index;
        x->from_link = r->link;
        x->road = l.road;
        x->g = mdb_rte_held(std::uint64_t{r->g} + c + rcost + ts + j + xcost);
        std::uint32_t h = mdb_rte_dist_cos(cos_mid, &est, &target_pos);
        x->k = mdb_rte_held(std::uint64_t{r->k} + rcost + xcost);
        if (ts != 0 && arrival >= 0 && static_cast<int>(i) != arrival && l.road == in_link.road)
            x->k = mdb_rte_add(x->k, ts);
        const unsigned level = mdb_rte_link_level(&l);
        x->flags = static_cast<std::uint16_t>(
            level | (forward ? MDB_OPEN_FWD : 0) | sc << MDB_OPEN_SPEED_SHIFT |
            ((l.flags & MDB_LINK_DIR) ? MDB_OPEN_DIR : 0) | (turn >> 4) << MDB_OPEN_TURN_SHIFT |
            (l.length < 30 ? MDB_OPEN_SHORT : 0));
        if (!p->fastest)
            h = mdb_rte_add(h, static_cast<std::uint32_t>(
                                   std::uint64_t{h} * mdb_rte_profile_est[p->profile % 5] / 256));
        else
            h = mdb_rte_scale(h, s->heur_factor);
        x->h = h;
        if (forcing) {
            if (s->ahead > l.length) {
                s->ahead -= l.length;
            } else {
                s->ahead = 0;
                if (s->state != nullptr) {
                    mdb_rte_stats &st = s->state->stats;
                    st.cont_node = r->node;
                    st.cont_next = x->node;
                    st.cont_cost = x->g;
                    st.cont_metres = p->dist_ahead;
                }
            }
            if (s->cont_n < 12)
                s->cont[s->cont_n++] = r->node;
        }
        // Entries into the base map wait in the held list while the front is not released.
        if (nb_slot >= 0 && nb_slot == s->base_slot && !f->released && boundary) {
            if (int rc = mdb_rte_held_add(s, f, x); rc != 0)
                return rc;
        } else {
            const int put = mdb_rte_front_put(s, f, x, l.road);
            if (put == 2)
                return 1;
            if (put == 1) {
                if (f->stage < other->stage)
                    ++f->behind_count;
                if (level > f->stage && f->stage < p->max_stage &&
                    (!r_base || f->upper_count != 0 || f->in_base_map ||
                     (f->stage < other->stage && f->behind_count > 255)) &&
                    ((r->flags & MDB_OPEN_LEVEL) < level || f->upper_count == 0)) {
                    ++f->upper_count;
                    if (x->h > r->h && oneway(l.flags))
                        ++f->away_count;
                    report(s, MDB_EVT_UPPER, x->node, x->from);
                }
            }
        }
        if (r->parent != nullptr)
            return 1;
    }
    // The count read once: each hit stored could otherwise be taken to change it.
    if (const auto upper = f->upper_count; upper != 0 && f->stage < p->max_stage && row != nullptr)
        for (unsigned i = 0; i < 3; ++i)
            if (row->rule[i][0] <= upper && f->stage_hits[i] < 255)
                ++f->stage_hits[i];
    if (r->h < f->closest) {
        f->closest = r->h;
        f->stale_count = 0;
    } else if (f->stale_count < 255) {
        ++f->stale_count;
    }
    return mdb_rte_settle(s, f);
}

// ---- Meetings ----

int mdb_rte_meet_add(mdb_rte_srch *s, bool forward) {
    mdb_rte_front *u = forward ? &s->fwd : &s->bwd;
    mdb_rte_front *v = forward ? &s->bwd : &s->fwd;
    const mdb_rte_prm *p = s->prm;
    mdb_rte_open_ent *r = u->root;
    const bool r_base = is_base(s, r->node);
    if (r_base && s->state->slot_count >= 2 && !s->fwd.in_base_map && !s->bwd.in_base_map &&
        s->base_meets + 1 == p->meet_count) {
        s->base_done = 1;
        return 0;
    }
    if (!forward && std::find(s->cont, s->cont + s->cont_n, r->node) != s->cont + s->cont_n)
        return 0;
    mdb_rte_done_ent *labels[3];
    const unsigned n = mdb_rte_done_list(s, v, r->node, labels, 3);
    const mdb_rte_map_ent *e = mdb_rte_map_at(s->state, slot_of(s, r->node), true);
    if (e == nullptr)
        return 1;
    for (unsigned i = 0; i < n && s->meet_n < p->meet_count; ++i) {
        const mdb_rte_done_ent *l = labels[i];
        mdb_rte_meet m{};
        m.fwd_road = m.bwd_road = kNone;
        m.node = r->node;
        m.cost = mdb_rte_add(r->k, l->k16);
        m.fwd_from = forward ? r->from : l->from;
        m.fwd_link = forward ? r->link : l->link;
        m.bwd_from = forward ? l->from : r->from;
        m.bwd_link = forward ? l->link : r->link;
        mdb_rte_link_rec fl{}, bl{};
        bool have_f = false, have_b = false;
        // The arcs of both sides as the links from their from-nodes to the meeting node.
        if (m.fwd_link != MDB_RTE_NO_LINK && m.fwd_from != kNone) {
            const mdb_rte_map_ent *fe = mdb_rte_map_at(s->state, slot_of(s, m.fwd_from), true);
            if (fe == nullptr)
                return 1;
            if (int rc = mdb_rte_find_link(s->state, fe, m.fwd_from & s->node_mask,
                                           m.node & s->node_mask, m.fwd_link, true, &fl);
                rc == 0) {
                have_f = true;
                m.fwd_road = fl.road;
                m.fwd_dir = (fl.flags & MDB_LINK_DIR) ? 1 : 0;
            } else if (rc != 3) {
                return rc;
            }
        }
        if (m.bwd_link != MDB_RTE_NO_LINK && m.bwd_from != kNone) {
            const mdb_rte_map_ent *be = mdb_rte_map_at(s->state, slot_of(s, m.bwd_from), true);
            if (be == nullptr)
                return 1;
            if (int rc = mdb_rte_find_link(s->state, be, m.bwd_from & s->node_mask,
                                           m.node & s->node_mask, m.bwd_link, true, &bl);
                rc == 0) {
                have_b = true;
                m.bwd_road = bl.road;
                m.bwd_dir = (bl.flags & MDB_LINK_DIR) ? 0 : 1;
            } else if (rc != 3) {
                return rc;
            }
        }
        if (m.fwd_road != m.bwd_road) {
            unsigned sc = have_b ? mdb_link_speed(bl.flags) : mdb_link_speed(fl.flags);
            m.cost = mdb_rte_add(m.cost,
                                 p->fastest ? p->pen_meet_road : p->pen_meet_road * s->speed[sc]);
        }
        bool dup = false;
        for (unsigned k = 0; k < s->meet_n && !dup; ++k) {
            const mdb_rte_meet &o = s->meets[k];
            dup = (o.node == m.node && o.fwd_road == m.fwd_road && o.bwd_road == m.bwd_road &&
                   o.fwd_dir == m.fwd_dir && o.bwd_dir == m.bwd_dir) ||
                  (m.fwd_from == o.node && m.fwd_road == o.bwd_road && m.fwd_dir == o.bwd_dir) ||
                  (m.node == o.fwd_from && m.bwd_road == o.fwd_road && m.bwd_dir == o.fwd_dir);
        }
        if (dup)
            continue;
        if (!p->uturns_ok && m.fwd_link != MDB_RTE_NO_LINK && m.bwd_link != MDB_RTE_NO_LINK) {
            if (m.fwd_road != m.bwd_road) {
                mdb_rte_link_rec a{}, b{};
                if (mdb_rte_find_link_dir(s->state, e, m.node & s->node_mask, m.fwd_road,
                                          !m.fwd_dir, &a) == 0 &&
                    mdb_rte_find_link_dir(s->state, e, m.node & s->node_mask, m.bwd_road,
                                          m.bwd_dir != 0, &b) == 0) {
                    const auto d = static_cast<std::uint8_t>(b.bearing - (a.bearing + 128));
                    if (d >= 112 && d <= 144)
                        continue;
                }
            } else if (have_f && have_b &&
                       ((fl.flags & MDB_LINK_DIR) != 0) == ((bl.flags & MDB_LINK_DIR) != 0)) {
                continue;
            }
        }
        if (m.fwd_link == MDB_RTE_NO_LINK && m.bwd_link == MDB_RTE_NO_LINK && m.fwd_from != kNone &&
            m.bwd_from != kNone && slot_of(s, m.fwd_from) == slot_of(s, m.bwd_from))
            continue;
        // Restrictions along the way through the meeting, runs split into their nodes. Asked
        // last: a third of the meetings are dropped above as the same as one recorded or as a
        // U-turn, and their windows of up to 25 nodes were read for nothing.
        bool banned = false;
        std::uint32_t rcost = 0;
        if (int rc = mdb_rte_meet_rstr(s, &m, r, l, forward, &banned, &rcost); rc != 0)
            return rc;
        if (banned)
            continue;
        m.cost = mdb_rte_add(m.cost, rcost);
        s->meets[s->meet_n++] = m;
        if (r_base)
            ++s->base_meets;
        if (!report(s, MDB_EVT_MEET, m.node, m.fwd_from))
            return 1;
    }
    return 0;
}

// ---- The driver ----

int mdb_rte_srch_run(mdb_rte_srch *s) {
    const mdb_rte_prm *p = s->prm;
    s->meet_n = 0;
    const std::uint32_t keep_limit =
        static_cast<std::uint32_t>(std::uint64_t{s->labels->blocks} *
                                   (100 - std::min<unsigned>(p->label_stop_pct, 100)) / 100);
    bool on_fwd = true;
    unsigned turns = 0;
    bool retried = false, done = false;
    const mdb_rte_marks_hold hold(s);
    const mdb_rte_marks marks = mdb_rte_marks_held(s);
    int rc = 0;
    while (!done && rc == 0) {
        if (s->progress != nullptr) {
            if (s->meet_n == 0) {
                if (s->percent < 85 && s->straight != 0) {
                    const std::uint64_t d = s->straight;
                    const std::uint64_t near = std::uint64_t{s->fwd.closest} + s->bwd.closest;
                    const std::uint64_t pct = near >= 2 * d ? 0 : 85 * (2 * d - near) / d;
                    s->percent = static_cast<std::uint8_t>(std::min<std::uint64_t>(pct, 85));
                }
            } else {
                s->percent = p->meet_expansions == 0
                                 ? 100
                                 : static_cast<std::uint8_t>(std::min<unsigned>(
                                       85 + s->extra_turns * 15u / p->meet_expansions, 100));
            }
            if (!s->progress(7, 0, 0, s->percent, s->progress_arg))
                return 1;
        }
        mdb_rte_front *cur = on_fwd ? &s->fwd : &s->bwd;
        ++turns;
        if (turns >= p->turn_expansions ||
            (cur->in_base_map && turns >= p->turn_expansions / 2u + 1)) {
            turns = 0;
            on_fwd = !on_fwd;
        }
        mdb_rte_front *uf = on_fwd ? &s->fwd : &s->bwd;
        mdb_rte_front *vf = on_fwd ? &s->bwd : &s->fwd;
        const bool v_open = vf->root != nullptr;
        if ((uf->in_base_map && !vf->in_base_map && !vf->released && v_open) ||
            (!uf->in_base_map && !vf->in_base_map && uf->released && !vf->released && v_open) ||
            (vf->stage < uf->stage && v_open && (uf->in_base_map || !vf->in_base_map) &&
             (uf->released || !vf->released))) {
            turns = p->turn_expansions;
            continue;
        }
        if (s->labels->free_count == 0) {
            rc = 2;
            break;
        }
        if (uf->root == nullptr) {
            if (!uf->released && uf->held_count != 0) {
                rc = mdb_rte_held_flush(s, uf);
            } else if (!vf->released && vf->held_count != 0) {
                rc = mdb_rte_held_flush(s, vf);
                turns = p->turn_expansions;
            } else if (s->meet_n == 0) {
                if (!v_open) {
                    rc = 3;
                } else if (vf->stage < uf->stage) {
                    turns = p->turn_expansions;
                } else if (s->base_slot < 0 || s->state->slot_count <= 1 ||
                           (!uf->released && uf->held_count == 0)) {
                    if (retried)
                        rc = 3;
                    retried = true;
                    turns = p->turn_expansions;
                }
            } else if (!v_open) {
                done = true;
            } else {
                turns = p->turn_expansions;
            }
            continue;
        }
        mdb_rte_open_ent *r = uf->root;
        // Expanding the root decodes its node first: asked for now, the node's cache entry comes
        // in while the other front is searched for it.
        if (s->state != nullptr)
            if (const mdb_rte_map_ent *e = mdb_rte_map_at(s->state, slot_of(s, r->node), false))
                mdb_rte_node_prefetch_at(e, r->node & s->node_mask);
        const std::uint8_t before = s->meet_n;
        if (!mdb_rte_unmarked(marks, s, vf, r->node) &&
            mdb_rte_done_node(s, vf, r->node) != nullptr)
            rc = mdb_rte_meet_add(s, on_fwd);
        if (rc != 0)
            break;
        if (s->meet_n != before || (s->base_done && is_base(s, r->node))) {
            rc = mdb_rte_settle(s, uf);
        } else {
            rc = mdb_rte_expand(s, uf);
            if (rc == 0 && mdb_rte_stage_test(s, uf))
                rc = mdb_rte_stage_next(s, uf);
            if (rc == 0 && !uf->released && uf->held_count != 0) {
                ++uf->held_turns;
                const bool early =
                    (s->percent < p->progress_limit_a ||
                     (uf->held_turns < p->front_expansions && uf->stale_count < p->front_limit)) &&
                    s->percent < p->progress_limit_b && s->meet_n == 0;
                if (!early || s->labels->free_count < keep_limit || uf->stage > 2)
                    rc = mdb_rte_held_flush(s, uf);
            }
        }
        if (rc == 0 && s->meet_n != 0) {
            if (s->meet_n >= p->meet_count)
                done = true;
            else if (s->extra_turns < p->meet_expansions)
                ++s->extra_turns;
            else if (!s->base_done)
                done = true;
        }
    }
    if (rc == 2 && s->meet_n != 0)
        rc = 0;
    if (rc == 0 && s->meet_n == 0)
        rc = 3;
    return rc;
}
