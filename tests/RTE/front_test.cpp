// Search fronts: the open tree under random insert, merge, pop, evict and settle against a model
// of the entries a front owns; the held list; the settled labels.

#include "RTE/rte_front.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <tuple>
#include <vector>

namespace {

using Key = std::tuple<std::uint32_t, std::uint32_t, std::uint8_t>;

Key key_of(const mdb_rte_open_ent *e) {
    return {e->node, e->from, e->link};
}

class Fronts : public ::testing::Test {
protected:
    void SetUp() override { init(64 * sizeof(mdb_rte_open_ent), 8192, MDB_RTE_LABEL16); }

    void init(std::uint32_t open_bytes, std::uint32_t label_bytes, std::uint32_t label_block) {
        mdb_rte_prm_dflt(&prm_);
        open_.assign(open_bytes, 0);
        label_area_.assign(label_bytes, 0);
        buckets_.assign(2u << prm_.hash_bits, nullptr);
        held_.assign(2u * prm_.remote_count, nullptr);
        ASSERT_EQ(mdb_pool_init(&labels_, label_area_.data(), label_bytes, label_block), 0);
        ASSERT_EQ(mdb_rte_fronts_init(&s_, nullptr, &prm_, open_.data(), open_bytes, &labels_,
                                      buckets_.data(), held_.data()),
                  0);
    }

    mdb_rte_open_ent *make(mdb_rte_front *f, std::uint32_t node, std::uint32_t from,
                           std::uint8_t link, std::uint32_t g, std::uint32_t h = 0,
                           std::uint16_t flags = MDB_OPEN_FWD) {
        mdb_rte_open_ent *e = mdb_rte_open_alloc(&s_, f);
        if (e == nullptr)
            return nullptr;
        e->node = node;
        e->from = from;
        e->from_from = MDB_RTE_NO_NODE;
        e->link = link;
        e->from_link = MDB_RTE_NO_LINK;
        e->flags = flags;
        e->road = MDB_RTE_NO_ROAD;
        e->g = g;
        e->h = h;
        e->k = 0;
        return e;
    }

    // Another run's search state on the thread, over pools of its own.
    struct OtherRun {
        mdb_rte_srch s{};
        std::vector<std::uint8_t> open, area;
        std::vector<mdb_rte_done_ent *> buckets;
        mdb_pool labels{};
    };
    // Lays the other run out (again): it takes the thread's marks table.
    void start(OtherRun &o) {
        o.open.assign(64 * sizeof(mdb_rte_open_ent), 0);
        o.area.assign(8192, 0);
        o.buckets.assign(2u << prm_.hash_bits, nullptr);
        ASSERT_EQ(mdb_pool_init(&o.labels, o.area.data(), 8192, MDB_RTE_LABEL16), 0);
        ASSERT_EQ(mdb_rte_fronts_init(&o.s, nullptr, &prm_, o.open.data(),
                                      static_cast<std::uint32_t>(o.open.size()), &o.labels,
                                      o.buckets.data(), nullptr),
                  0);
    }

    // Checks the tree's links, key order and heap order below the root; answers its entries.
    std::vector<mdb_rte_open_ent *> check_tree(const mdb_rte_front *f) {
        std::vector<mdb_rte_open_ent *> in_order;
        if (f->root == nullptr)
            return in_order;
        EXPECT_EQ(f->root->parent, nullptr);
        walk(f->root, f->root, in_order);
        for (std::size_t i = 1; i < in_order.size(); ++i)
            EXPECT_LT(key_of(in_order[i - 1]), key_of(in_order[i])) << "key order at " << i;
        return in_order;
    }

    void walk(mdb_rte_open_ent *e, const mdb_rte_open_ent *root,
              std::vector<mdb_rte_open_ent *> &out) {
        for (mdb_rte_open_ent *c : {e->left, e->right}) {
            if (c == nullptr)
                continue;
            EXPECT_EQ(c->parent, e) << "parent link";
            if (e != root) {
                EXPECT_FALSE(mdb_rte_open_before(c, e)) << "heap order below the root";
            }
        }
        if (e->left)
            walk(e->left, root, out);
        out.push_back(e);
        if (e->right)
            walk(e->right, root, out);
    }

    mdb_rte_prm prm_{};
    std::vector<std::uint8_t> open_, label_area_;
    std::vector<mdb_rte_done_ent *> buckets_;
    std::vector<mdb_rte_open_ent *> held_;
    mdb_pool labels_{};
    mdb_rte_srch s_{};
};

TEST_F(Fronts, RandomOperationsKeepTheTreeAndTheModelInStep) {
    std::mt19937 rng(40);
    mdb_rte_front *f = &s_.fwd;
    std::map<Key, std::uint32_t> model; // open entries by key: their g
    std::map<Key, bool> settled;
    for (int step = 0; step < 4000; ++step) {
        const int op = static_cast<int>(rng() % 10);
        if (op < 6) {
            const auto node = static_cast<std::uint32_t>(rng() % 40);
            const auto from = static_cast<std::uint32_t>(rng() % 3);
            const auto link = static_cast<std::uint8_t>(rng() % 2);
            const auto g = static_cast<std::uint32_t>(rng() % 500);
            const Key k{node, from, link};
            mdb_rte_open_ent *e = make(f, node, from, link, g, node);
            if (e == nullptr) {
                ASSERT_EQ(f->entries, s_.open_share) << "only a front at its share gets none";
                const std::size_t before = model.size();
                if (mdb_rte_open_evict(&s_, f, true)) {
                    // The model learns which one went from the tree.
                    std::map<Key, std::uint32_t> now;
                    for (auto *x : check_tree(f))
                        now[key_of(x)] = x->g;
                    ASSERT_EQ(now.size(), before - 1);
                    model = now;
                }
                continue;
            }
            const int rc = mdb_rte_front_put(&s_, f, e, MDB_RTE_NO_ROAD);
            auto it = model.find(k);
            if (it == model.end()) {
                EXPECT_EQ(rc, 1);
                model[k] = g;
            } else {
                EXPECT_EQ(rc, 0);
                it->second = std::min(it->second, g);
            }
        } else if (op < 8) {
            if (f->root == nullptr)
                continue;
            // The root is the cheapest of what is left once the previous root has gone.
            const Key k = key_of(f->root);
            ASSERT_EQ(mdb_rte_settle(&s_, f), 0);
            model.erase(k);
            settled[k] = true;
            if (f->root != nullptr) {
                for (auto *x : check_tree(f))
                    EXPECT_FALSE(mdb_rte_open_before(x, f->root)) << "new root is first";
            }
        } else {
            if (mdb_rte_open_evict(&s_, f, true)) {
                std::map<Key, std::uint32_t> now;
                for (auto *x : check_tree(f))
                    now[key_of(x)] = x->g;
                ASSERT_EQ(now.size() + 1, model.size());
                model = now;
            }
        }
        const auto tree = check_tree(f);
        ASSERT_EQ(tree.size(), model.size()) << "step " << step;
        ASSERT_EQ(f->entries, model.size());
        for (auto *x : tree)
            ASSERT_EQ(model.at(key_of(x)), x->g) << "merge keeps the cheaper g";
    }
    ASSERT_FALSE(settled.empty());
    for (const auto &[k, v] : settled) {
        const auto &[node, from, link] = k;
        mdb_rte_done_ent *l = mdb_rte_front_find(&s_, f, node, from, link);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(std::make_tuple(l->node, l->from, l->link), k);
        EXPECT_EQ(mdb_rte_done_node(&s_, f, node)->node, node);
    }
    EXPECT_EQ(mdb_rte_front_find(&s_, f, 41, 0, 0), nullptr);
}

// The settled marks answer "no label" only where a front's tree holds none of the node, run after
// run on the thread's one table, and every node settled reads as marked. A run whose table a later
// run took answers nothing from the marks (its trees answer alone) and marks nothing more.
TEST_F(Fronts, SettledMarksNeverDenyALabelTheTreeHolds) {
    std::mt19937 rng(11);
    const auto check = [&](mdb_rte_srch &s, const std::vector<std::uint32_t> &nodes) {
        const mdb_rte_marks m = mdb_rte_marks_of(&s);
        unsigned denied = 0;
        for (const mdb_rte_front *f : {&s.fwd, &s.bwd})
            for (const std::uint32_t n : nodes) {
                const bool held = mdb_rte_done_node(&s, f, n) != nullptr;
                const bool unmarked = mdb_rte_unmarked(m, &s, f, n);
                EXPECT_FALSE(held && unmarked) << "node " << n;
                denied += unmarked;
            }
        return denied;
    };
    std::vector<std::uint32_t> nodes;
    for (std::uint32_t i = 0; i < 600; ++i)
        nodes.push_back(i * 7 + (i % 5 == 0 ? 3u << 24 : 0));
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE(run);
        init(64 * sizeof(mdb_rte_open_ent), 8192, MDB_RTE_LABEL16);
        ASSERT_NE(mdb_rte_marks_of(&s_).table, nullptr) << "a new run takes the table";
        // Half the runs settle a few nodes, so that earlier runs' marks lie where this run has
        // none.
        const unsigned settles = run % 2 == 0 ? 200 : 20;
        for (unsigned i = 0; i < settles; ++i) {
            mdb_rte_front *f = rng() % 2 ? &s_.fwd : &s_.bwd;
            const std::uint32_t n = nodes[rng() % nodes.size()];
            ASSERT_EQ(mdb_rte_front_put(&s_, f, make(f, n, rng() % 3, 0, 1), MDB_RTE_NO_ROAD), 1);
            ASSERT_EQ(mdb_rte_settle(&s_, f), 0);
            ASSERT_FALSE(mdb_rte_unmarked(mdb_rte_marks_of(&s_), &s_, f, n)) << "node " << n;
        }
        const unsigned denied = check(s_, nodes);
        EXPECT_GT(denied, nodes.size()) << "most nodes of neither front read as unmarked";
    }

    // A second run on the thread takes the table: the first run's marks answer nothing, its
    // labels settled after that are still found, and the second run's marks answer for it.
    OtherRun later;
    start(later);
    const mdb_rte_marks taken = mdb_rte_marks_of(&s_);
    EXPECT_EQ(taken.table, nullptr);
    mdb_rte_front *f = &s_.fwd;
    ASSERT_EQ(mdb_rte_front_put(&s_, f, make(f, 5000, 1, 0, 1), MDB_RTE_NO_ROAD), 1);
    ASSERT_EQ(mdb_rte_settle(&s_, f), 0);
    EXPECT_NE(mdb_rte_done_node(&s_, f, 5000), nullptr);
    EXPECT_FALSE(mdb_rte_unmarked(taken, &s_, f, 5000));
    const mdb_rte_marks mine = mdb_rte_marks_of(&later.s);
    EXPECT_TRUE(mdb_rte_unmarked(mine, &later.s, &later.s.fwd, 5000))
        << "the first run's label is not the later run's";
    // A view the first run took before it lost the table answers nothing either.
    init(64 * sizeof(mdb_rte_open_ent), 8192, MDB_RTE_LABEL16);
    const mdb_rte_marks before = mdb_rte_marks_of(&s_);
    start(later);
    EXPECT_FALSE(mdb_rte_unmarked(before, &s_, &s_.fwd, 77));
    // While the search holds the table, a settle marks it there and the held view reads it; a run
    // that takes the table meanwhile (from a callback) leaves the held view answering nothing.
    init(64 * sizeof(mdb_rte_open_ent), 8192, MDB_RTE_LABEL16);
    {
        const mdb_rte_marks_hold hold(&s_);
        ASSERT_NE(mdb_rte_marks_held(&s_).table, nullptr);
        ASSERT_EQ(mdb_rte_front_put(&s_, f, make(f, 300, 1, 0, 1), MDB_RTE_NO_ROAD), 1);
        ASSERT_EQ(mdb_rte_settle(&s_, f), 0);
        EXPECT_FALSE(mdb_rte_unmarked(mdb_rte_marks_held(&s_), &s_, f, 300));
        EXPECT_FALSE(mdb_rte_unmarked(mdb_rte_marks_of(&s_), &s_, f, 300));
        EXPECT_TRUE(mdb_rte_unmarked(mdb_rte_marks_held(&s_), &s_, f, 301));
        start(later);
        EXPECT_FALSE(mdb_rte_unmarked(mdb_rte_marks_held(&s_), &s_, f, 301));
    }
    EXPECT_EQ(mdb_rte_marks_held(&s_).table, nullptr) << "the hold ends with the search";
    // A run that took no table (a search state not made by the fronts' set-up) walks its trees.
    const mdb_rte_srch bare{};
    EXPECT_EQ(mdb_rte_marks_of(&bare).table, nullptr);
}

TEST_F(Fronts, PopOrderAndStartEntries) {
    mdb_rte_front *f = &s_.fwd;
    // The root is the entry being worked on; cheaper entries stay below it.
    ASSERT_EQ(mdb_rte_front_put(&s_, f, make(f, 10, 0, 0, 50), MDB_RTE_NO_ROAD), 1);
    ASSERT_EQ(mdb_rte_front_put(&s_, f, make(f, 5, 0, 0, 30), MDB_RTE_NO_ROAD), 1);
    ASSERT_EQ(mdb_rte_front_put(&s_, f, make(f, 15, 0, 0, 30), MDB_RTE_NO_ROAD), 1);
    ASSERT_EQ(mdb_rte_front_put(&s_, f, make(f, 12, 0, 0, 1), MDB_RTE_NO_ROAD), 1);
    EXPECT_EQ(f->root->node, 10u);
    // Of two children with equal f the right one comes up.
    mdb_rte_open_ent *old = f->root;
    f->root = mdb_rte_open_pop(&s_, old);
    mdb_rte_open_free(&s_, f, old);
    EXPECT_EQ(f->root->node, 12u) << "the cheapest below the old root";
    check_tree(f);
    old = f->root;
    f->root = mdb_rte_open_pop(&s_, old);
    mdb_rte_open_free(&s_, f, old);
    EXPECT_EQ(f->root->node, 15u) << "equal f: the right child";
    // A start entry goes before any cheaper plain one.
    ASSERT_EQ(mdb_rte_front_put(&s_, f, make(f, 1, 0, 0, 0), MDB_RTE_NO_ROAD), 1);
    ASSERT_EQ(mdb_rte_front_put(&s_, f, make(f, 2, 0, 0, 400, 0, MDB_OPEN_FWD | MDB_OPEN_START),
                                MDB_RTE_NO_ROAD),
              1);
    old = f->root;
    f->root = mdb_rte_open_pop(&s_, old);
    mdb_rte_open_free(&s_, f, old);
    EXPECT_EQ(f->root->node, 2u);
    // A damaged tree (the root has a parent) is refused, not walked.
    mdb_rte_open_ent fake{};
    f->root->parent = &fake;
    EXPECT_EQ(mdb_rte_open_pop(&s_, f->root), nullptr);
    EXPECT_EQ(mdb_rte_settle(&s_, f), 1);
    f->root->parent = nullptr;
}

// Taking the root off must leave the very tree that sinking the root by rotations leaves (lift
// the first child by heap order, of two equal ones the right, until the root is a leaf): the
// shape decides later ties and which leaves a full front evicts. Two fronts get the same entries
// (f drawn from a few values, so that ties are common); one pops, the other sinks its root as
// that reference does, and their shapes are compared after every step.
TEST_F(Fronts, PopLeavesTheTreeThatSinkingTheRootLeaves) {
    const auto first_child = [](const mdb_rte_open_ent *e) {
        if (e->left == nullptr || e->right == nullptr)
            return e->left != nullptr ? e->left : e->right;
        return mdb_rte_open_before(e->left, e->right) ? e->left : e->right;
    };
    const auto lift = [](mdb_rte_open_ent *e) {
        mdb_rte_open_ent *p = e->parent, *g = p->parent;
        mdb_rte_open_ent *&inner = p->left == e ? e->right : e->left;
        (p->left == e ? p->left : p->right) = inner;
        if (inner != nullptr)
            inner->parent = p;
        inner = p;
        p->parent = e;
        e->parent = g;
        if (g != nullptr)
            (g->left == p ? g->left : g->right) = e;
    };
    const auto sink = [&](mdb_rte_open_ent *root) {
        mdb_rte_open_ent *top = first_child(root);
        while (mdb_rte_open_ent *c = first_child(root))
            lift(c);
        if (mdb_rte_open_ent *p = root->parent)
            (p->left == root ? p->left : p->right) = nullptr;
        root->parent = nullptr;
        return top;
    };
    // Keys in preorder, 0 for an empty place.
    const auto shape = [](const mdb_rte_open_ent *root) {
        std::vector<std::uint32_t> out;
        std::vector<const mdb_rte_open_ent *> todo{root};
        while (!todo.empty()) {
            const mdb_rte_open_ent *e = todo.back();
            todo.pop_back();
            out.push_back(e == nullptr ? 0 : e->node);
            if (e != nullptr) {
                todo.push_back(e->right);
                todo.push_back(e->left);
            }
        }
        return out;
    };
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        init(64 * sizeof(mdb_rte_open_ent), 8192, MDB_RTE_LABEL16);
        const unsigned n = 2 + rng() % 20;
        for (unsigned i = 0; i < n; ++i) {
            const auto node = static_cast<std::uint32_t>(1 + rng() % 1000);
            const auto g = static_cast<std::uint32_t>(rng() % 4);
            for (mdb_rte_front *f : {&s_.fwd, &s_.bwd})
                mdb_rte_front_put(&s_, f, make(f, node, 0, 0, g), MDB_RTE_NO_ROAD);
        }
        ASSERT_EQ(shape(s_.fwd.root), shape(s_.bwd.root));
        while (s_.fwd.root != nullptr) {
            mdb_rte_open_ent *a = s_.fwd.root, *b = s_.bwd.root;
            s_.fwd.root = mdb_rte_open_pop(&s_, a);
            s_.bwd.root = sink(b);
            EXPECT_EQ(a->left, nullptr);
            EXPECT_EQ(a->right, nullptr);
            EXPECT_EQ(a->parent, nullptr);
            ASSERT_EQ(shape(s_.fwd.root), shape(s_.bwd.root)) << "round " << round;
            check_tree(&s_.fwd);
        }
    }
}

TEST_F(Fronts, MergeOfEqualKeys) {
    mdb_rte_front *f = &s_.fwd;
    ASSERT_EQ(mdb_rte_front_put(&s_, f, make(f, 9, 0, 0, 1), MDB_RTE_NO_ROAD), 1);
    ASSERT_EQ(mdb_rte_front_put(&s_, f, make(f, 4, 1, 3, 100), MDB_RTE_NO_ROAD), 1);
    mdb_rte_open_ent *e = make(f, 4, 1, 3, 100);
    e->from_from = 77;
    EXPECT_EQ(mdb_rte_front_put(&s_, f, e, MDB_RTE_NO_ROAD), 0) << "equal g";
    EXPECT_EQ(f->root->left->from_from, MDB_RTE_NO_NODE) << "an equal g changes nothing";
    e = make(f, 4, 1, 3, 60);
    e->from_from = 78;
    e->k = 70000;
    EXPECT_EQ(mdb_rte_front_put(&s_, f, e, MDB_RTE_NO_ROAD), 0);
    EXPECT_EQ(f->root->left->g, 60u);
    EXPECT_EQ(f->root->left->from_from, 78u);
    EXPECT_EQ(f->entries, 2u);
    // Settling twice a label of the same key keeps the first; k is clipped.
    ASSERT_EQ(mdb_rte_settle(&s_, f), 0);
    ASSERT_EQ(mdb_rte_settle(&s_, f), 0);
    mdb_rte_done_ent *l = mdb_rte_front_find(&s_, f, 4, 1, 3);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->k16, 0xFFFF);
    const std::uint32_t free_before = labels_.free_count;
    ASSERT_EQ(mdb_rte_front_put(&s_, f, make(f, 4, 1, 3, 5), MDB_RTE_NO_ROAD), 1);
    ASSERT_EQ(mdb_rte_settle(&s_, f), 0);
    EXPECT_EQ(labels_.free_count, free_before) << "the duplicate label's block is given back";
    EXPECT_EQ(mdb_rte_front_find(&s_, f, 4, 1, 3), l);
}

TEST_F(Fronts, LabelArcNotesNameTheRoadAndDirectionOfTheirOwnRunAndBlock) {
    mdb_rte_front *f = &s_.fwd;
    struct Case {
        std::uint32_t node, road;
        std::uint16_t flags;
        bool noted;
    };
    const Case cases[] = {
        {10, 77, MDB_OPEN_FWD | MDB_OPEN_DIR, true},
        {11, 78, MDB_OPEN_FWD, true},
        {12, MDB_RTE_NO_ROAD, MDB_OPEN_FWD, true},
        // A route end's arc takes its direction from the end's side of the road: no note.
        {13, 79, MDB_OPEN_FWD | MDB_OPEN_DIR | MDB_OPEN_START, false},
    };
    const auto arc_of = [&](const mdb_rte_srch &s, std::uint32_t node, std::uint32_t *road,
                            bool *dir) {
        const mdb_rte_done_ent *l = mdb_rte_front_find(&s_, f, node, 1, 2);
        EXPECT_NE(l, nullptr) << node;
        return l != nullptr && mdb_rte_label_arc(mdb_rte_marks_of(&s), &s, l, road, dir);
    };
    for (const Case &c : cases) {
        mdb_rte_open_ent *e = make(f, c.node, 1, 2, 1, 0, c.flags);
        e->road = c.road;
        ASSERT_EQ(mdb_rte_front_put(&s_, f, e, MDB_RTE_NO_ROAD), 1);
        ASSERT_EQ(mdb_rte_settle(&s_, f), 0);
    }
    for (const Case &c : cases) {
        std::uint32_t road = 0;
        bool dir = false;
        ASSERT_EQ(arc_of(s_, c.node, &road, &dir), c.noted) << c.node;
        if (c.noted) {
            EXPECT_EQ(road, c.road) << c.node;
            EXPECT_EQ(dir, (c.flags & MDB_OPEN_DIR) != 0) << c.node;
        }
    }
    // A duplicate label's block given back and taken by the next settle carries that label's
    // note, not the duplicate's.
    mdb_rte_open_ent *dup = make(f, 10, 1, 2, 1);
    dup->road = 90;
    ASSERT_EQ(mdb_rte_front_put(&s_, f, dup, MDB_RTE_NO_ROAD), 1);
    ASSERT_EQ(mdb_rte_settle(&s_, f), 0);
    mdb_rte_open_ent *next = make(f, 14, 1, 2, 1, 0, MDB_OPEN_FWD | MDB_OPEN_DIR);
    next->road = 91;
    ASSERT_EQ(mdb_rte_front_put(&s_, f, next, MDB_RTE_NO_ROAD), 1);
    ASSERT_EQ(mdb_rte_settle(&s_, f), 0);
    std::uint32_t road = 0;
    bool dir = false;
    ASSERT_TRUE(arc_of(s_, 10, &road, &dir));
    EXPECT_EQ(road, 77u);
    ASSERT_TRUE(arc_of(s_, 14, &road, &dir));
    EXPECT_EQ(road, 91u);
    EXPECT_TRUE(dir);
    // A later run on the thread takes the table: the first run's notes answer nothing.
    OtherRun later;
    start(later);
    EXPECT_FALSE(arc_of(s_, 10, &road, &dir));
}

TEST_F(Fronts, LabelsOfBothWidths) {
    for (std::uint32_t block : {MDB_RTE_LABEL16, MDB_RTE_LABEL32}) {
        init(64 * sizeof(mdb_rte_open_ent), 200 * block, block);
        mdb_rte_front *f = &s_.bwd;
        std::vector<std::uint32_t> nodes;
        // Keys that share buckets (the bucket is the node offset masked) and one node reached
        // three ways.
        for (std::uint32_t i = 0; i < 150; ++i)
            nodes.push_back((i * 64) % 1000 + (i % 3 == 0 ? 1u << 24 : 0));
        for (std::uint32_t n : nodes) {
            ASSERT_EQ(mdb_rte_front_put(&s_, f, make(f, n, 0, 0, 1, 0, 0), MDB_RTE_NO_ROAD), 1);
            ASSERT_EQ(mdb_rte_settle(&s_, f), 0);
        }
        for (std::uint32_t n : nodes)
            EXPECT_NE(mdb_rte_front_find(&s_, f, n, 0, 0), nullptr) << block << " " << n;
        EXPECT_EQ(mdb_rte_done_node(&s_, &s_.fwd, 64), nullptr) << "fronts keep their own labels";
        // One node reached three ways: the first label and its two children.
        mdb_rte_front *g = &s_.fwd;
        for (std::uint32_t from : {5u, 9u, 1u}) {
            ASSERT_EQ(mdb_rte_front_put(&s_, g, make(g, 64, from, 0, 1), MDB_RTE_NO_ROAD), 1);
            ASSERT_EQ(mdb_rte_settle(&s_, g), 0);
        }
        mdb_rte_done_ent *out[3];
        ASSERT_EQ(mdb_rte_done_list(&s_, g, 64, out, 3), 3u);
        EXPECT_EQ(out[0]->from, 5u);
        EXPECT_EQ(out[1]->from, 9u) << "the higher child first";
        EXPECT_EQ(out[2]->from, 1u);
        EXPECT_EQ(mdb_rte_done_list(&s_, g, 64, out, 1), 1u);
    }
    // An empty label pool makes settling fail with 2 and leaves the root.
    init(64 * sizeof(mdb_rte_open_ent), 2 * MDB_RTE_LABEL16, MDB_RTE_LABEL16);
    mdb_rte_front *f = &s_.fwd;
    ASSERT_EQ(mdb_rte_front_put(&s_, f, make(f, 1, 0, 0, 1), MDB_RTE_NO_ROAD), 1);
    ASSERT_EQ(mdb_rte_settle(&s_, f), 0);
    ASSERT_EQ(mdb_rte_front_put(&s_, f, make(f, 2, 0, 0, 1), MDB_RTE_NO_ROAD), 1);
    EXPECT_EQ(mdb_rte_settle(&s_, f), 2);
    EXPECT_NE(f->root, nullptr);
}

TEST_F(Fronts, HeldListKeepsFOrderAndFlushesWhenFull) {
    mdb_rte_front *f = &s_.fwd;
    ASSERT_EQ(prm_.remote_count, 15);
    ASSERT_EQ(mdb_rte_front_put(&s_, f, make(f, 100, 0, 0, 0), MDB_RTE_NO_ROAD), 1);
    const std::uint32_t gs[] = {50, 20, 20, 90, 10, 30, 70, 60, 40, 80, 5, 55, 65, 75};
    for (std::uint32_t i = 0; i < std::size(gs); ++i)
        ASSERT_EQ(mdb_rte_held_add(&s_, f, make(f, 200 + i, 0, 0, gs[i])), 0);
    ASSERT_EQ(f->held_count, 14);
    for (unsigned i = 1; i < f->held_count; ++i)
        EXPECT_LE(f->held[i - 1]->g, f->held[i]->g);
    EXPECT_EQ(f->held[2]->node, 201u) << "equal f keeps arrival order";
    EXPECT_EQ(f->held[3]->node, 202u);
    EXPECT_TRUE(f->held[0]->flags & MDB_OPEN_HELD);
    EXPECT_FALSE(mdb_rte_open_evict(&s_, f, true)) << "held entries are never evicted";
    EXPECT_EQ(mdb_rte_held_add(&s_, f, make(f, 300, 0, 0, 1)), 0) << "the 15th flushes";
    EXPECT_EQ(f->held_count, 0);
    EXPECT_EQ(f->released, 1);
    EXPECT_EQ(check_tree(f).size(), 16u);
    EXPECT_EQ(f->entries, 16u);
    for (auto *x : check_tree(f))
        EXPECT_FALSE(x->flags & MDB_OPEN_HELD);
    // A front without a held list answers 1.
    mdb_rte_open_ent *e = make(&s_.bwd, 1, 0, 0, 0, 0, 0);
    s_.bwd.held = nullptr;
    EXPECT_EQ(mdb_rte_held_add(&s_, &s_.bwd, e), 1);
}

TEST_F(Fronts, EvictionTakesTheLowestLevelThenTheWorstEstimate) {
    mdb_rte_front *f = &s_.fwd;
    ASSERT_EQ(mdb_rte_front_put(&s_, f, make(f, 50, 0, 0, 0), MDB_RTE_NO_ROAD), 1);
    struct Leaf {
        std::uint32_t node, g;
        std::uint16_t level;
    };
    const Leaf leaves[] = {{10, 900, 3}, {60, 300, 1}, {70, 200, 1}, {20, 100, 2}};
    for (const Leaf &l : leaves)
        ASSERT_EQ(mdb_rte_front_put(&s_, f,
                                    make(f, l.node, 0, 0, l.g, 0,
                                         static_cast<std::uint16_t>(MDB_OPEN_FWD | l.level)),
                                    MDB_RTE_NO_ROAD),
                  1);
    // Backward entries are not the forward front's to evict.
    EXPECT_FALSE(mdb_rte_open_evict(&s_, &s_.bwd, false));
    std::vector<std::uint32_t> gone;
    while (mdb_rte_open_evict(&s_, f, true)) {
        std::vector<std::uint32_t> left;
        for (auto *x : check_tree(f))
            left.push_back(x->node);
        for (std::uint32_t n : {10u, 20u, 60u, 70u})
            if (std::find(left.begin(), left.end(), n) == left.end() &&
                std::find(gone.begin(), gone.end(), n) == gone.end())
                gone.push_back(n);
    }
    // Only leaves go, so the order depends on the shape too; the first is fixed.
    ASSERT_FALSE(gone.empty());
    EXPECT_EQ(gone.front(), 60u) << "lowest level, larger f";
    EXPECT_EQ(f->root->node, 50u) << "the root is never evicted";
}

} // namespace
