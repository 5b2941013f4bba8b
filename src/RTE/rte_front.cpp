// Search fronts: the open tree (a search tree by key that is a heap below its root, kept by
// rotations), the held list, and the settled labels in hash buckets of plain search trees.

#include "RTE/rte_front.h"

#include <cstring>
#include <initializer_list>
#include <memory>

namespace {

bool report(mdb_rte_srch *s, std::uint8_t kind, std::uint32_t node, std::uint32_t from) {
    if (s->event == nullptr || s->prm == nullptr || s->prm->progress_only != 0)
        return true;
    return s->event(kind, node, from, s->event_arg);
}

// Lifts e above its parent p, keeping the key order.
void rotate_up(mdb_rte_open_ent *e) {
    mdb_rte_open_ent *p = e->parent;
    mdb_rte_open_ent *g = p->parent;
    if (p->left == e) {
        p->left = e->right;
        if (e->right)
            e->right->parent = p;
        e->right = p;
    } else {
        p->right = e->left;
        if (e->left)
            e->left->parent = p;
        e->left = p;
    }
    p->parent = e;
    e->parent = g;
    if (g) {
        if (g->left == p)
            g->left = e;
        else
            g->right = e;
    }
}

void detach(mdb_rte_open_ent *e) {
    if (mdb_rte_open_ent *p = e->parent) {
        if (p->left == e)
            p->left = nullptr;
        else if (p->right == e)
            p->right = nullptr;
    }
    e->parent = nullptr;
}

void set_child_index(mdb_rte_done_ent *l, unsigned width, unsigned side, std::uint32_t v) {
    auto *at = reinterpret_cast<std::uint8_t *>(l) + sizeof(mdb_rte_done_ent);
    if (width == 16) {
        const auto w = static_cast<std::uint16_t>(v);
        std::memcpy(at + 2 * side, &w, 2);
    } else {
        std::memcpy(at + 4 * side, &v, 4);
    }
}

// The thread's table of settled marks and the number of the last run that took it.
thread_local std::unique_ptr<mdb_rte_mark_table> t_marks;
thread_local std::uint32_t t_last_run = 0;

} // namespace

void mdb_rte_marks_take(mdb_rte_srch *s) {
    if (!t_marks) {
        t_marks = std::make_unique<mdb_rte_mark_table>();
        t_last_run = 0;
    }
    // A number comes round again only after 2^32 runs: the marks then go, so that none of that
    // old run reads as this one's. 0 is no run.
    if (++t_last_run == 0) {
        std::memset(t_marks.get(), 0, sizeof *t_marks);
        t_last_run = 1;
    }
    t_marks->owner = t_last_run;
    s->mark_run = t_last_run;
}

mdb_rte_marks mdb_rte_marks_of(const mdb_rte_srch *s) {
    if (s->mark_run == 0 || !t_marks || t_marks->owner != s->mark_run)
        return {nullptr, 0};
    return {t_marks.get(), s->mark_run};
}

mdb_rte_marks_hold::mdb_rte_marks_hold(mdb_rte_srch *s) : s_(s) {
    s->mark_table = mdb_rte_marks_of(s).table != nullptr ? t_marks.get() : nullptr;
}

namespace {

// The thread's table while the run owns it, or null. The run holds it in mdb_rte_srch_run; labels
// added outside it (the ends) ask the thread.
mdb_rte_mark_table *run_table(const mdb_rte_srch *s) {
    mdb_rte_mark_table *t = s->mark_table;
    if (t == nullptr && mdb_rte_marks_of(s).table != nullptr)
        t = t_marks.get();
    return t != nullptr && t->owner == s->mark_run ? t : nullptr;
}

// Notes the road and direction of the arc that the label of block `index` is made from. An arc
// made from a route end takes its direction from the end's side of the road, not from the link:
// it gets no note.
void note_arc(const mdb_rte_srch *s, mdb_rte_mark_table *t, std::uint32_t index,
              const mdb_rte_open_ent *r) {
    mdb_rte_arc_note &a = t->arc[index & ((1u << MDB_RTE_ARC_BITS) - 1)];
    a.run = (r->flags & MDB_OPEN_START) ? 0 : s->mark_run;
    a.label = index << 1 | ((r->flags & MDB_OPEN_DIR) ? 1u : 0u);
    a.road = r->road;
}

// mdb_rte_done_add with the run's table (or null) already asked for: the label's node is marked
// settled in the front there.
inline void add_label(mdb_rte_srch *s, mdb_rte_front *f, mdb_rte_done_ent *label,
                      mdb_rte_mark_table *t) {
    set_child_index(label, s->label_width, 0, 0);
    set_child_index(label, s->label_width, 1, 0);
    if (t != nullptr)
        t->at[mdb_rte_mark_place(s, f, label->node)] = s->mark_run;
    mdb_rte_done_ent **b = mdb_rte_bucket_of(s, f, label->node);
    if (*b == nullptr) {
        *b = label;
        return;
    }
    mdb_rte_done_ent *at = *b;
    // Most labels the walk passes are of other nodes: the node alone then picks the side.
    const std::uint32_t node = label->node;
    for (;;) {
        unsigned side;
        if (node != at->node) {
            side = node < at->node ? 0 : 1;
        } else {
            const int c =
                mdb_rte_key_cmp(node, label->from, label->link, at->node, at->from, at->link);
            if (c == 0) {
                mdb_pool_free(s->labels, label);
                return;
            }
            side = c < 0 ? 0 : 1;
        }
        mdb_rte_done_ent *next = mdb_rte_done_child(s->labels, at, s->label_width, side);
        if (next == nullptr) {
            mdb_rte_done_link(s->labels, label, at, s->label_width, side);
            return;
        }
        at = next;
    }
}

} // namespace

int mdb_rte_fronts_init(mdb_rte_srch *s, mdb_rte_state *state, const mdb_rte_prm *prm,
                        void *open_area, std::uint32_t open_bytes, mdb_pool *labels,
                        mdb_rte_done_ent **buckets, mdb_rte_open_ent **held) {
    std::memset(s, 0, sizeof *s);
    s->state = state;
    s->prm = prm;
    s->labels = labels;
    s->label_width = labels != nullptr && labels->block >= MDB_RTE_LABEL32 ? 32 : 16;
    s->node_mask = prm->node_bits >= 32 ? 0xFFFFFFFFu : (1u << prm->node_bits) - 1;
    s->base_slot = -1;
    for (unsigned c = 0; c < 8; ++c) {
        const std::uint32_t v = mdb_rte_class_speed(prm, c); // 0.1 m/s
        s->speed[c] = (v + 5) / 10;
        s->time_factor[c] = 10240 / v;
    }
    s->heur_factor = prm->heur_speed != 0 ? (10240u / prm->heur_speed) / 10 : 0;
    if (int rc = mdb_pool_init(&s->open, open_area, open_bytes, sizeof(mdb_rte_open_ent)); rc != 0)
        return rc;
    s->open_share = s->open.blocks * 3 / 4;
    const std::uint32_t n = 1u << prm->hash_bits;
    std::memset(buckets, 0, 2 * n * sizeof *buckets);
    s->fwd.buckets = buckets;
    s->bwd.buckets = buckets + n;
    s->fwd.bucket_mask = s->bwd.bucket_mask = n - 1;
    if (held != nullptr) {
        s->fwd.held = held;
        s->bwd.held = held + prm->remote_count;
    }
    mdb_rte_marks_take(s);
    return 0;
}

// ---- Open lists ----

void mdb_rte_open_free(mdb_rte_srch *s, mdb_rte_front *f, mdb_rte_open_ent *e) {
    if (mdb_pool_free(&s->open, e) != 0 && f->entries > 0)
        --f->entries;
}

int mdb_rte_open_cmp(const mdb_rte_open_ent *a, const mdb_rte_open_ent *b) {
    return mdb_rte_key_cmp(a->node, a->from, a->link, b->node, b->from, b->link);
}

bool mdb_rte_open_same(mdb_rte_srch *s, const mdb_rte_open_ent *e, const mdb_rte_open_ent *other,
                       std::uint32_t road) {
    if (e->node != other->node || ((e->flags ^ other->flags) & MDB_OPEN_DIR) ||
        e->link == MDB_RTE_NO_LINK || other->link == MDB_RTE_NO_LINK || s->state == nullptr ||
        other->from == MDB_RTE_NO_NODE)
        return false;
    // An entry's road is the one its link index names at its from-node (a merge that takes
    // another entry's way keeps it, as the way is taken only along the same road): another road
    // is no match without the look-up.
    if (other->road != road)
        return false;
    const unsigned bits = s->prm->node_bits;
    const auto slot = static_cast<std::int16_t>(bits >= 32 ? 0 : other->from >> bits);
    const mdb_rte_map_ent *m = mdb_rte_map_at(s->state, slot, true);
    if (m == nullptr)
        return false;
    mdb_rte_link_rec l{};
    if (mdb_rte_find_link(s->state, m, other->from & s->node_mask, other->node & s->node_mask,
                          other->link, true, &l) != 0)
        return false;
    return l.road == road && ((l.flags & MDB_LINK_DIR) != 0) == ((e->flags & MDB_OPEN_DIR) != 0);
}

namespace {

// Lifts the entry over its parents while it comes before them in heap order. The root is never
// passed: it is the entry the search is working on. The entry's rank stays as it is while it
// rises. Inline in the insert, which lifts every new entry.
inline void rise(mdb_rte_open_ent *e) {
    const std::uint64_t rank = mdb_rte_open_rank(e);
    while (e->parent != nullptr && e->parent->parent != nullptr &&
           rank < mdb_rte_open_rank(e->parent))
        rotate_up(e);
}

} // namespace

void mdb_rte_open_up(mdb_rte_srch *, mdb_rte_open_ent *e) {
    rise(e);
}

namespace {

// mdb_rte_cand_merge, inline in the front's insert: the search inserts an entry for most links it
// leaves a node by.
inline int merge(mdb_rte_srch *s, mdb_rte_open_ent *root, mdb_rte_open_ent *e, std::uint32_t road) {
    e->parent = e->left = e->right = nullptr;
    // Most levels of the walk down hold another node: the node alone then picks the side, and
    // the rest of the key and the same-road test are asked only where the node is the same.
    const std::uint32_t node = e->node;
    mdb_rte_open_ent *at = root;
    for (;;) {
        mdb_rte_open_ent **next;
        if (node != at->node) {
            next = node < at->node ? &at->left : &at->right;
        } else {
            int c = mdb_rte_open_cmp(e, at);
            if (c != 0 && e->from != at->from && road != MDB_RTE_NO_ROAD &&
                mdb_rte_open_same(s, e, at, road))
                c = 0;
            if (c == 0) {
                if (e->g < at->g) {
                    at->from = e->from;
                    at->from_from = e->from_from;
                    at->link = e->link;
                    at->from_link = e->from_link;
                    at->flags = e->flags;
                    at->g = e->g;
                    at->k = e->k;
                    rise(at);
                }
                return 0;
            }
            next = c < 0 ? &at->left : &at->right;
        }
        if (*next == nullptr) {
            *next = e;
            e->parent = at;
            rise(e);
            return 1;
        }
        at = *next;
    }
}

} // namespace

int mdb_rte_cand_merge(mdb_rte_srch *s, mdb_rte_open_ent *root, mdb_rte_open_ent *e,
                       std::uint32_t road) {
    return merge(s, root, e, road);
}

namespace {

// mdb_rte_open_pop, inline in the settle: the search settles every entry it expands.
inline mdb_rte_open_ent *pop(mdb_rte_open_ent *root) {
    if (root == nullptr || root->parent != nullptr)
        return nullptr;
    // The two subtrees are zipped together along their inner edges, the first of the two heads by
    // heap order (of two equal ones the right) on top each time: the tree that lifting the first
    // child over the root until the root is a leaf leaves, with only the zipped edge rewritten.
    // Each step moves on along one edge only, so the other head's rank is kept from the step
    // before.
    mdb_rte_open_ent *a = root->left, *b = root->right;
    mdb_rte_open_ent *top = nullptr, *above = nullptr;
    mdb_rte_open_ent **link = &top;
    if (a != nullptr && b != nullptr) {
        std::uint64_t rank_a = mdb_rte_open_rank(a), rank_b = mdb_rte_open_rank(b);
        for (;;) {
            if (rank_a < rank_b) {
                *link = a;
                a->parent = above;
                above = a;
                link = &a->right;
                a = a->right;
                if (a == nullptr)
                    break;
                rank_a = mdb_rte_open_rank(a);
            } else {
                *link = b;
                b->parent = above;
                above = b;
                link = &b->left;
                b = b->left;
                if (b == nullptr)
                    break;
                rank_b = mdb_rte_open_rank(b);
            }
        }
    }
    mdb_rte_open_ent *rest = a != nullptr ? a : b;
    *link = rest;
    if (rest != nullptr)
        rest->parent = above;
    root->left = root->right = nullptr;
    return top;
}

} // namespace

mdb_rte_open_ent *mdb_rte_open_pop(mdb_rte_srch *, mdb_rte_open_ent *root) {
    return pop(root);
}

bool mdb_rte_open_evict(mdb_rte_srch *s, mdb_rte_front *f, bool forward) {
    mdb_rte_open_ent *worst = nullptr;
    unsigned limit = 5;
    std::uint32_t best_f = 0;
    for (std::uint32_t i = s->open.map_blocks; i < s->open.blocks; ++i) {
        if (!mdb_pool_detail::in_use(&s->open, i))
            continue;
        auto *e =
            reinterpret_cast<mdb_rte_open_ent *>(s->open.base + std::size_t{i} * s->open.block);
        if (((e->flags & MDB_OPEN_FWD) != 0) != forward || (e->flags & MDB_OPEN_HELD) ||
            e->parent == nullptr || e->left != nullptr || e->right != nullptr)
            continue;
        const unsigned level = e->flags & MDB_OPEN_LEVEL;
        if (level <= limit && (mdb_rte_open_f(e) > best_f || level < limit)) {
            worst = e;
            limit = level;
            best_f = mdb_rte_open_f(e);
        }
    }
    if (worst == nullptr)
        return false;
    report(s, MDB_EVT_EVICT, worst->node, worst->from);
    detach(worst);
    mdb_rte_open_free(s, f, worst);
    return true;
}

int mdb_rte_front_put(mdb_rte_srch *s, mdb_rte_front *f, mdb_rte_open_ent *e, std::uint32_t road) {
    if (f->root == nullptr) {
        e->parent = e->left = e->right = nullptr;
        f->root = e;
        return report(s, MDB_EVT_NEW, e->node, e->from) ? 1 : 2;
    }
    if (merge(s, f->root, e, road) == 0) {
        mdb_rte_open_free(s, f, e);
        return 0;
    }
    return report(s, MDB_EVT_NEW, e->node, e->from) ? 1 : 2;
}

// ---- Held list ----

int mdb_rte_held_add(mdb_rte_srch *s, mdb_rte_front *f, mdb_rte_open_ent *e) {
    const unsigned cap = s->prm->remote_count;
    if (f->held == nullptr)
        return 1;
    if (f->held_count >= cap) {
        mdb_rte_held_flush(s, f);
        return 1;
    }
    unsigned at = 0;
    while (at < f->held_count && mdb_rte_open_f(f->held[at]) <= mdb_rte_open_f(e))
        ++at;
    for (unsigned i = f->held_count; i > at; --i)
        f->held[i] = f->held[i - 1];
    f->held[at] = e;
    e->flags |= MDB_OPEN_HELD;
    if (++f->held_count >= cap)
        return mdb_rte_held_flush(s, f);
    return 0;
}

int mdb_rte_held_flush(mdb_rte_srch *s, mdb_rte_front *f) {
    f->released = 1;
    int rc = 0;
    unsigned i = 0;
    for (; i < f->held_count; ++i) {
        mdb_rte_open_ent *e = f->held[i];
        e->flags &= static_cast<std::uint16_t>(~MDB_OPEN_HELD);
        if (mdb_rte_front_put(s, f, e, MDB_RTE_NO_ROAD) == 2) {
            rc = 1;
            ++i;
            break;
        }
    }
    // Entries not moved when the callback stopped the search stay owned and are freed here, so
    // that no block is left outside both the tree and the list.
    for (; i < f->held_count; ++i)
        mdb_rte_open_free(s, f, f->held[i]);
    f->held_count = 0;
    return rc;
}

// ---- Settled labels ----

void mdb_rte_done_link(const mdb_pool *pool, mdb_rte_done_ent *child, mdb_rte_done_ent *label,
                       unsigned width, unsigned side) {
    const std::uint32_t i =
        child == nullptr
            ? 0
            : static_cast<std::uint32_t>((reinterpret_cast<std::uint8_t *>(child) - pool->base) /
                                         pool->block);
    set_child_index(label, width, side, i);
}

void mdb_rte_done_add(mdb_rte_srch *s, mdb_rte_front *f, mdb_rte_done_ent *label) {
    add_label(s, f, label, run_table(s));
}

int mdb_rte_settle(mdb_rte_srch *s, mdb_rte_front *f) {
    mdb_rte_open_ent *r = f->root;
    if (r == nullptr || r->parent != nullptr)
        return 1;
    std::uint32_t index = 0;
    auto *l = static_cast<mdb_rte_done_ent *>(mdb_pool_alloc_at(s->labels, &index));
    if (l == nullptr)
        return 2;
    l->node = r->node;
    l->from = r->from;
    l->from_from = r->from_from;
    l->link = r->link;
    l->from_link = r->from_link;
    l->k16 = static_cast<std::uint16_t>(r->k > 0xFFFF ? 0xFFFF : r->k);
    mdb_rte_mark_table *t = run_table(s);
    if (t != nullptr)
        note_arc(s, t, index, r);
    add_label(s, f, l, t);
    const bool go_on = report(s, MDB_EVT_SETTLED, r->node, r->from);
    f->root = pop(r);
    mdb_rte_open_free(s, f, r);
    return go_on ? 0 : 1;
}

mdb_rte_done_ent *mdb_rte_front_find(mdb_rte_srch *s, const mdb_rte_front *f, std::uint32_t node,
                                     std::uint32_t from, std::uint8_t link) {
    mdb_rte_done_ent *at = *mdb_rte_bucket_of(s, f, node);
    while (at != nullptr) {
        const int c = mdb_rte_key_cmp(node, from, link, at->node, at->from, at->link);
        if (c == 0)
            return at;
        at = mdb_rte_done_child(s->labels, at, s->label_width, c < 0 ? 0 : 1);
    }
    return nullptr;
}

unsigned mdb_rte_done_from(mdb_rte_srch *s, mdb_rte_done_ent *first, mdb_rte_done_ent **out,
                           unsigned n) {
    if (first == nullptr || n == 0)
        return 0;
    unsigned count = 0;
    out[count++] = first;
    for (unsigned side : {1u, 0u}) {
        mdb_rte_done_ent *c = mdb_rte_done_child(s->labels, first, s->label_width, side);
        if (c != nullptr && c->node == first->node && count < n)
            out[count++] = c;
    }
    return count;
}

unsigned mdb_rte_done_list(mdb_rte_srch *s, const mdb_rte_front *f, std::uint32_t node,
                           mdb_rte_done_ent **out, unsigned n) {
    return mdb_rte_done_from(s, mdb_rte_done_node(s, f, node), out, n);
}
