// The find dispatcher over drawn map lists: what it writes into requests and clears before and
// after a handler, the scope step, progress, both locks after every call, the choice of maps by
// find code, and the finds over the list of loaded maps.

#include "MDB/obj_fixture.h"

#include "FIL/fil.h"
#include "MDB/mdb_addr.h"
#include "MDB/mdb_addr_idx.h"
#include "MDB/mdb_find.h"
#include "MDB/mdb_find_req.h"
#include "UTL/utl_le.h"
#include "mapimg/maplist.h"
#include "mapimg/product.h"

#include <algorithm>
#include <functional>
#include <new>
#include <thread>

namespace {

using namespace obj_test;

// Whether a semaphore is free for another thread.
bool free_for_others(tsk_sem *sem) {
    bool free = false;
    std::thread t([&] {
        free = tsk_sem_try(sem) != 0;
        if (free)
            tsk_sem_give(sem);
    });
    t.join();
    return free;
}

bool both_locks_free() {
    tsk_sem *file = nullptr;
    fil_search_reserve(&file);
    fil_search_release();
    tsk_sem *search = nullptr;
    mdb_ctx_search(&search);
    return free_for_others(file) && free_for_others(search);
}

constexpr std::int32_t kDeg = 11930465; // semicircles per degree

// A drawn map: bounds in degrees, first level number, product kind and identity, feature flags.
struct Drawn {
    std::uint32_t key;
    double south, west, north, east;
    std::uint8_t first = 20;
    std::uint16_t kind = 1, prod = 1;
    std::uint32_t flags = 0xFFFFFFFF;
    std::uint32_t cats = 0xFFFFFFFF; // category mask word 0
};

// The map database over the map "12345678" (the real one, id 0x2000 when listed first in slot 2)
// and drawn maps on the current storage location and in slot 2.
class Dispatch : public ObjTest {
public:
    using ObjTest::key;
    using ObjTest::kMapKey;

protected:
    void SetUp() override {
        ObjTest::SetUp();
        load(MapFiles{});
        env_.work = work_;
        env_.ctx = ctx_.get();
        env_.n = 1;
        // The store's base map makes slot 1 the current storage location.
        Image base;
        base.partition().add("BASE.BIN", Bytes(10, 0));
        put_in_store(device_, Kind::Base, base.build());
        fil_open_image(1, true);
        cur_slot_ = fil_slot_of_image_kind(3);
        ASSERT_EQ(cur_slot_, 1u);
    }
    void TearDown() override {
        for (std::uint32_t c : kRecorded)
            mdb_find_tbl_set(c, nullptr);
        ObjTest::TearDown();
    }
    static ListedMap listed(const Drawn &d) {
        ListedMap l;
        l.name = "12345678";
        if (d.key != kMapKey) {
            l.name = "D";
            l.name += std::to_string(d.key + 1000000);
        }
        l.key = d.key;
        l.flags = d.flags;
        l.levels = 1;
        l.res[0] = d.first;
        l.south = static_cast<std::int32_t>(d.south * kDeg);
        l.west = static_cast<std::int32_t>(d.west * kDeg);
        l.north = static_cast<std::int32_t>(d.north * kDeg);
        l.east = static_cast<std::int32_t>(d.east * kDeg);
        l.prod_kind = d.kind;
        l.prod_id = d.prod;
        return l;
    }
    void draw_slot(unsigned slot, const std::vector<Drawn> &maps) {
        if (maps.empty())
            return;
        std::vector<ListedMap> l;
        for (const Drawn &d : maps)
            l.push_back(listed(d));
        Bytes list = map_list_record(l, layout_);
        for (std::size_t i = 0; i < maps.size(); ++i)
            put_le(list, 48 + 72 * i + 20, 4, maps[i].cats);
        const Bytes set = map_set_record(l, std::vector<bool>(l.size(), true));
        mdb_lst_link(slot, list.data(), list.size(), set.data(), set.size());
    }
    void draw(const std::vector<Drawn> &current, const std::vector<Drawn> &other) {
        mdb_lst_clear();
        draw_slot(cur_slot_, current);
        draw_slot(2, other);
    }
    static utl_pos_sc at(double lat, double lon) {
        return {static_cast<std::int32_t>(lat * kDeg), static_cast<std::int32_t>(lon * kDeg)};
    }
    // The ids chosen for a code around a position.
    std::vector<mdb_map_id> choose(std::uint32_t code, utl_pos_sc pos,
                                   std::vector<std::uint16_t> types = {},
                                   mdb_map_id scope = MDB_NO_MAP, std::uint32_t room = 10) {
        std::vector<mdb_find_map_sel> list(room);
        list[0].id = scope;
        std::uint32_t n = room;
        std::vector<std::uint32_t> masks(types.size(), 0xFFFFFFFF);
        EXPECT_EQ(mdb_find_in_maps(code, &pos, &env_, list.data(), &n,
                                   types.empty() ? nullptr : types.data(), masks.data(),
                                   static_cast<std::uint32_t>(types.size())),
                  0);
        std::vector<mdb_map_id> ids;
        for (std::uint32_t i = 0; i < n; ++i)
            ids.push_back(list[i].id);
        return ids;
    }

    // The map "12345678" with a product index of it (id 0x8000) of the given capability flags.
    void with_index(std::uint32_t flags, const std::vector<Drawn> &other) {
        Mdr index;
        index.maps({kMapKey}).records(20, {1}, 8);
        extra_ = {{"PRODUCT1.MDR", index.build()}};
        load(MapFiles{});
        draw({}, other);
        IndexEntry e;
        e.slot = 2;
        e.mdr = position_of("PRODUCT1.MDR");
        e.first_key = kMapKey;
        e.flags = flags;
        const Bytes idx = product_index_record({e}, {});
        ASSERT_TRUE(mdb_lst_idx_set(2, idx.data(), idx.size()));
    }

    static constexpr std::uint32_t kRecorded[] = {2, 3, 6, 7, 8, 9, 0x15, 0x17, 0x18, 0x1B};
    // Map i of the current storage location.
    static mdb_map_id cur(unsigned i) { return static_cast<mdb_map_id>(cur_slot_ << 12 | i); }
    static inline unsigned cur_slot_ = 0;
    mdb_find_env env_{};
    alignas(8) std::uint8_t work_[4096] = {};
};

// What the recording handler saw.
struct ExecSeen {
    unsigned calls = 0;
    unsigned cleared = 0; // leading results that were all zero
    bool scope_stepped = false;
};
inline ExecSeen g_exec_seen;
inline int g_status = 0;
inline const mdb_find_blk *g_blk = nullptr;

int recording(void *, mdb_find_res *results, mdb_find_env *) {
    ++g_exec_seen.calls;
    const auto *b = reinterpret_cast<const std::uint8_t *>(results);
    unsigned n = 0;
    while (n < 12 && std::all_of(b + 16 * n, b + 16 * n + 16, [](std::uint8_t v) { return !v; }))
        ++n;
    g_exec_seen.cleared = n;
    g_exec_seen.scope_stepped = g_blk && g_blk->scope.type == 0x19;
    return g_status;
}

// Per code: the fields the dispatcher writes, the results cleared before the handler and, on a
// failure, the first result empty and the caller's count 0.
TEST_F(Dispatch, FieldsWrittenAndResultsCleared) {
    draw({}, {{kMapKey, -1, -1, 1, 1}});
    for (std::uint32_t c : kRecorded)
        mdb_find_tbl_set(c, &recording);
    mdb_find_hdl list{};
    mdb_obj_key &anchor = list.anchor;
    std::uint32_t given = 77;
    const std::uint16_t types[1] = {0x2A};
    const std::uint32_t masks[1] = {0xFFFFFFFF};
    struct Case {
        std::uint32_t code;
        unsigned cleared;
        std::function<void(void *)> fill;                        // the request before the call
        std::function<void(void *, const mdb_find_blk &)> check; // the request after
    };
    const Case cases[] = {
        {2, 4,
         [&](void *r) {
             static_cast<mdb_find_req02 *>(r)->cap = 4;
             static_cast<mdb_find_req02 *>(r)->count = &given;
         },
         [](void *r, const mdb_find_blk &blk) {
             EXPECT_EQ(static_cast<mdb_find_req02 *>(r)->pos, &blk.pos);
         }},
        {7, 3, [](void *r) { static_cast<mdb_find_req07 *>(r)->cap = 0x80000003; },
         [](void *r, const mdb_find_blk &blk) {
             EXPECT_EQ(static_cast<mdb_find_req07 *>(r)->pos, &blk.pos);
         }},
        {8, 1, [&](void *r) { static_cast<mdb_find_req08 *>(r)->list = nullptr; },
         [](void *r, const mdb_find_blk &blk) {
             EXPECT_EQ(static_cast<mdb_find_req08 *>(r)->pos, &blk.pos);
         }},
        {9, 1, [](void *r) { static_cast<mdb_find_req09 *>(r)->list = nullptr; },
         [](void *r, const mdb_find_blk &blk) {
             EXPECT_EQ(static_cast<mdb_find_req09 *>(r)->pos, &blk.pos);
             EXPECT_EQ(static_cast<mdb_find_req09 *>(r)->road_addr, &mdb_near_road_addr);
         }},
        {3, 1, [&](void *r) { *static_cast<mdb_find_hdl **>(r) = &list; },
         [&](void *, const mdb_find_blk &) { EXPECT_EQ(anchor.map_key, 0u) << "zeroed"; }},
        {6, 1, [&](void *r) { *static_cast<mdb_find_hdl **>(r) = &list; },
         [&](void *, const mdb_find_blk &) { EXPECT_EQ(anchor.map_key, 0u); }},
        {0x15, 5,
         [&](void *r) {
             static_cast<mdb_find_req15 *>(r)->want = 5;
             static_cast<mdb_find_req15 *>(r)->given = &given;
         },
         [](void *r, const mdb_find_blk &blk) {
             auto *q = static_cast<mdb_find_req15 *>(r);
             EXPECT_EQ(q->pos, &blk.pos);
             EXPECT_NE(q->list, nullptr);
             EXPECT_EQ(q->count, 1u);
         }},
        {0x17, 2,
         [&](void *r) {
             auto *q = static_cast<mdb_find_req17 *>(r);
             q->want = 2;
             q->given = &given;
             q->type_count = 1;
             q->types = types;
             q->masks = masks;
             q->key = nullptr;
         },
         [](void *r, const mdb_find_blk &blk) {
             auto *q = static_cast<mdb_find_req17 *>(r);
             EXPECT_EQ(q->pos, &blk.pos);
             EXPECT_EQ(q->count, 1u);
         }},
        {0x18, 6,
         [&](void *r) {
             auto *q = static_cast<mdb_find_req18 *>(r);
             q->want = 6;
             q->given = &given;
             q->type_count = 1;
             q->types = types;
             q->masks = masks;
             q->cor_count = q->width = 9;
         },
         [](void *r, const mdb_find_blk &blk) {
             auto *q = static_cast<mdb_find_req18 *>(r);
             EXPECT_EQ(q->pos, &blk.pos);
             EXPECT_EQ(q->count, 1u);
             EXPECT_EQ(q->cor_count + q->width, 0u);
         }},
        {0x1B, 2,
         [&](void *r) {
             auto *q = static_cast<mdb_find_req18 *>(r);
             q->want = 2;
             q->given = &given;
             q->type_count = 1;
             q->types = types;
             q->masks = masks;
         },
         [](void *r, const mdb_find_blk &) {
             EXPECT_EQ(static_cast<mdb_find_req18 *>(r)->count, 1u);
         }},
    };
    for (const Case &c : cases) {
        for (int status : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "code " << c.code << " status " << status);
            alignas(8) std::uint8_t req[128];
            std::memset(req, 0x11, sizeof req);
            anchor = key(5, 9);
            c.fill(req);
            mdb_find_res res[12];
            std::memset(res, 0xAB, sizeof res);
            mdb_find_blk blk{};
            blk.pos = at(0.5, 0.5);
            g_blk = &blk;
            g_exec_seen = {};
            g_status = status;
            given = 77;
            EXPECT_EQ(mdb_find_start(c.code, &blk, req, res), status);
            ASSERT_EQ(g_exec_seen.calls, 1u);
            EXPECT_EQ(g_exec_seen.cleared, c.cleared);
            EXPECT_EQ(g_exec_seen.scope_stepped, true);
            c.check(req, blk);
            if (status != 0) {
                EXPECT_EQ(res[0].map_key, 0u);
                EXPECT_EQ(res[0].ref, 0xFFFFFFFFu);
                EXPECT_EQ(res[0].type, 0);
                const bool counted = c.code == 2 || c.code == 0x15 || c.code == 0x17 ||
                                     c.code == 0x18 || c.code == 0x1B;
                if (counted) {
                    EXPECT_EQ(given, 0u) << "the caller's count";
                }
            }
            EXPECT_TRUE(both_locks_free());
        }
    }
    g_blk = nullptr;
}

// The codes without a handler, bad requests and the scope step.
TEST_F(Dispatch, StatusesWithoutAHandler) {
    draw({}, {{kMapKey, -1, -1, 1, 1}});
    mdb_find_res res[4];
    mdb_find_blk blk{};
    blk.pos = at(0.5, 0.5);
    struct Case {
        const char *what;
        std::uint32_t code;
        int rc;
    };
    mdb_find_maps_req maps{3, 0, nullptr, nullptr};
    const Case cases[] = {
        {"code 1 with a map: no handler", 1, 1},
        {"code 0x11", 0x11, 1},
        {"code 0x1a", 0x1A, 1},
        {"code 0x13", 0x13, 1},
        {"code 0x16", 0x16, 1},
        {"code 0x12", 0x12, 1},
        {"the end code", 0x1C, 1},
        {"outside the table", 0x1234, 1},
    };
    for (const Case &c : cases) {
        alignas(8) std::uint8_t req[128] = {};
        std::memcpy(req, &maps, sizeof maps);
        if (c.code == 0x13 || c.code == 0x16)
            reinterpret_cast<mdb_find_req13 *>(req)->pos = &blk.pos;
        alignas(8) std::uint8_t inner[128] = {};
        mdb_find_req12 pair{3, inner};
        std::memset(res, 0xAB, sizeof res);
        EXPECT_EQ(
            mdb_find_start(c.code, &blk, c.code == 0x12 ? static_cast<void *>(&pair) : req, res),
            c.rc)
            << c.what;
        if (c.code == 0x12)
            EXPECT_EQ(reinterpret_cast<std::uint8_t *>(res)[0], 0) << "an empty text";
        else
            EXPECT_EQ(res[0].ref, 0xFFFFFFFFu) << c.what;
        EXPECT_TRUE(both_locks_free()) << c.what;
    }
    // No map qualifies: code 1 reports 0 with the empty result.
    maps.code = 0xD; // needs bit 4, which no map has
    draw({}, {{kMapKey, -1, -1, 1, 1, 20, 1, 1, 0}});
    EXPECT_EQ(mdb_find_start(1, &blk, &maps, res), 0);
    EXPECT_EQ(res[0].ref, 0xFFFFFFFFu);
    // Null requests, and a step whose anchor has map key 0.
    for (std::uint32_t c : {0u, 2u, 3u, 0x14u, 0x15u, 0x18u})
        EXPECT_EQ(mdb_find_start(c, &blk, nullptr, res), 1) << c;
    mdb_find_hdl empty{};
    mdb_obj_key_empty(&empty.anchor);
    std::uint32_t moved = 9;
    mdb_find_step_req step{&empty.anchor, 1, &moved};
    EXPECT_EQ(mdb_find_start(0, &blk, &step, res), 1);
    EXPECT_EQ(res[0].map_key, 0u);

    // Code 0x19 names the map searched; any other find leaves that map's product as the scope.
    draw({}, {{kMapKey, -1, -1, 1, 1}});
    maps.code = 0xF;
    mdb_obj_key_empty(&blk.scope);
    ASSERT_EQ(mdb_find_start(0x19, &blk, &maps, res), 0);
    EXPECT_EQ(res[0].type, 0x19);
    EXPECT_EQ(res[0].map_key, kMapKey);
    EXPECT_EQ(mdb_key_map_id(res[0]), 0x2000);
    EXPECT_EQ(res[0].ref, 0xFFFFFFFFu);
    EXPECT_EQ(blk.scope.map_key, 0u) << "no scope step for 0x19";
    mdb_find_name_req name{};
    mdb_find_list list{};
    name.list = &list;
    EXPECT_EQ(mdb_find_start(5, &blk, &name, res), 1) << "the map has no highway";
    EXPECT_EQ(blk.scope.type, 0x19);
    EXPECT_EQ(blk.scope.map_key, kMapKey);
    EXPECT_EQ(mdb_key_map_id(blk.scope), 0x2000);
}

// Progress: counters of the window array of an indexed find's handle set, or the window of a find
// in one map beside it; an explicit value wins. The window never overlays the set's slots.
TEST_F(Dispatch, Progress) {
    struct Case {
        std::int32_t done, total;
        std::uint32_t value;
        int rc;
        std::uint16_t progress;
    };
    const Case cases[] = {
        {3, 3, 0, 0, 16384},  {1, 3, 0, 0, 5461},   {0, 5, 0, 0, 0},
        {1, 0, 0, 1, 0xEEEE}, {4, 3, 0, 1, 0xEEEE}, {1, 3, 777, 0, 777},
    };
    mdb_find_blk blk{};
    for (bool indexed : {true, false}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << c.done << "/" << c.total << " indexed " << indexed);
            mdb_find_list list{};
            mdb_find_hdl &set = list.set;
            mdb_find_hdl_init(&set);
            set.anchor = key(5, 1);
            tsk_mhndl h = 0;
            if (indexed) {
                ASSERT_NE(tsk_mem_alloc(20, 0, &h), 0);
                auto *w = static_cast<std::uint8_t *>(tsk_mem_lock(h));
                std::memset(w, 0, 20);
                utl_le_put32(w + 12, static_cast<std::uint32_t>(c.done));
                utl_le_put32(w + 16, static_cast<std::uint32_t>(c.total));
                set.slot[2] = h;
                set.slot[11] = c.value;
                list.win = {7, 7, 0, 0, {}}; // not read while the set has its window array
            } else if (c.value) {
                continue;
            } else {
                list.win = {c.done, c.total, 0, 0, {}};
            }
            const mdb_find_hdl before = set;
            std::uint16_t out[8];
            std::fill(std::begin(out), std::end(out), 0xEEEE);
            EXPECT_EQ(mdb_find_start(0x10, &blk, &list, reinterpret_cast<mdb_find_res *>(out)),
                      c.rc);
            EXPECT_EQ(out[0], c.rc == 0 ? c.progress : 0) << "a failure clears the value";
            EXPECT_EQ(out[1], 0xEEEE) << "a u16 result";
            // The handler itself leaves the value alone when it fails.
            out[0] = 0xEEEE;
            EXPECT_EQ(mdb_find_progress(&list, reinterpret_cast<mdb_find_res *>(out), nullptr),
                      c.rc);
            EXPECT_EQ(out[0], c.rc == 0 ? c.progress : 0xEEEE);
            EXPECT_EQ(std::memcmp(&before, &set, sizeof set), 0) << "the set is left as it was";
            EXPECT_EQ(mdb_find_hdl_free(&set), 0);
        }
    }
}

// A handle set kept by a find on one thread is stepped on another: the locks are given back by
// the thread that took them, at the end of every call.
TEST_F(Dispatch, KeptSetSteppedFromTwoThreads) {
    with_index(0x34, {{kMapKey, -1, -1, 1, 1}});
    static unsigned s_step;
    auto start = [](void *request, mdb_find_res *res, mdb_find_env *env) -> int {
        EXPECT_TRUE(env->idx && env->idx[0].hdl);
        s_step = 0;
        *res = static_cast<mdb_find_name_req *>(request)->list->set.anchor = key(5, s_step);
        return 0;
    };
    auto step = [](void *request, mdb_find_res *res, mdb_find_env *env) -> int {
        EXPECT_TRUE(env->idx && env->idx[0].hdl) << "kept open between calls";
        auto *r = static_cast<mdb_find_step_req *>(request);
        *res = *r->anchor = key(5, ++s_step);
        *r->moved = 1;
        return 0;
    };
    mdb_find_tbl_set(0x4003, start);
    mdb_find_step_set(1, 5, step);
    mdb_find_list list{};
    mdb_find_hdl &set = list.set;
    mdb_find_hdl_init(&set);
    mdb_find_name_req req{&list, 0, 0, 0, 0, 0, 0, 0, 0};
    std::thread([&] {
        mdb_find_blk blk{};
        mdb_map_get_info(0x8000, &blk.scope);
        mdb_find_res res;
        EXPECT_EQ(mdb_find_start(3, &blk, &req, &res), 0);
    }).join();
    EXPECT_TRUE(both_locks_free());
    for (int i = 0; i < 2; ++i) {
        std::thread([&] {
            mdb_find_blk blk{};
            mdb_map_get_info(0x8000, &blk.scope);
            std::uint32_t moved = 0;
            mdb_find_step_req s{&set.anchor, 1, &moved};
            mdb_find_res res;
            EXPECT_EQ(mdb_find_start(0, &blk, &s, &res), 0);
            EXPECT_EQ(moved, 1u);
        }).join();
        EXPECT_TRUE(both_locks_free());
    }
    EXPECT_EQ(set.anchor.ref, 2u);
    mdb_find_hdl_free(&set);
    mdb_find_tbl_set(0x4003, nullptr);
    mdb_find_step_set(1, 5, nullptr);
    EXPECT_TRUE(both_locks_free());
    EXPECT_TRUE(no_handle_leaked());
}

// What the per-index searches saw, and the street the located index knows.
struct IdxSeen {
    unsigned searches = 0;
    bool opened = true; // every search found its index open
    const utl_pos_sc *pos = nullptr;
    mdb_find_res street{}; // the key the last search was given
};
inline IdxSeen g_idx;

void saw(const mdb_find_env *env, unsigned i, const utl_pos_sc *pos, const mdb_find_res &street) {
    ++g_idx.searches;
    g_idx.opened = g_idx.opened && env->idx && env->idx[i].hdl;
    g_idx.pos = pos;
    g_idx.street = street;
}

// Each index gives three results on the street's map, the farthest first; intersections rank
// them 0, 1, 1.
int three_numbers(mdb_find_req02 *req, mdb_find_res *results, mdb_find_env *env, unsigned i,
                  mdb_idx_addr_cand *cands) {
    saw(env, i, req->pos, req->streets[i]);
    for (std::uint32_t j = 0; j < 3; ++j) {
        results[j] = Dispatch::key(1, j + 1, req->streets[i].map_key);
        cands[j] = {};
        cands[j].dist = 300 - 100 * j;
        cands[j].match.number = 12;
    }
    *req->count = 3;
    return 0;
}
int three_crossings(mdb_find_req07 *req, mdb_find_res *results, mdb_find_env *env, unsigned i,
                    mdb_idx_isect_cand *cands) {
    saw(env, i, req->pos, req->first[i]);
    for (std::uint32_t j = 0; j < 3; ++j) {
        results[j] = Dispatch::key(0xF, j + 1, req->first[i].map_key);
        cands[j] = {};
        cands[j].dist = 300 - 100 * j;
        cands[j].rank = j == 0 ? 0 : 1;
    }
    *req->count = 3;
    return 0;
}
// Every index knows "MAIN ST" as record 7 of its street list.
int main_st(mdb_find_env *, unsigned, std::uint32_t rec, std::uint8_t, mdb_idx_street *out) {
    if (rec != 7)
        return 1;
    out->map_key = Dispatch::kMapKey;
    out->label = 0x40;
    out->parts = 0;
    std::snprintf(out->name, sizeof out->name, "MAIN ST");
    return 0;
}
int first_main_st(mdb_find_env *, unsigned, const mdb_idx_street_win *, std::uint32_t *rec,
                  std::uint8_t *list) {
    *rec = 7;
    *list = 0;
    return 0;
}

// Codes 2 and 7 in a product index's scope run the indexed address and intersection finds:
// results cleared by the capacity (without bit 31), the position written, the index open for the
// per-index searches, the merged list in the caller's array; a request whose index count is not
// the find's reports 1 with the first result empty and no count.
TEST_F(Dispatch, IndexedAddressAndIntersectionFinds) {
    with_index(0x4, {{kMapKey, -1, -1, 1, 1}});
    const mdb_idx_find_fns fns = {&three_numbers, &three_crossings, &main_st, &first_main_st};
    mdb_idx_find_set(&fns);
    mdb_find_res street;
    mdb_street_key_make(&street, kMapKey, 0x40, 0, 0, 7);
    struct Case {
        std::uint32_t code;
        std::uint32_t cap;
        std::uint32_t n;
        int rc;
        std::vector<std::uint32_t> refs; // the results given, in order
    };
    const Case cases[] = {
        {2, 4, 1, 0, {3, 2, 1}},       {2, 2, 1, 0, {3, 2}}, {7, 0x80000004, 1, 0, {1, 3, 2}},
        {7, 0x80000002, 1, 0, {1, 3}}, {2, 4, 2, 1, {}},     {7, 4, 2, 1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "code " << c.code << " cap " << std::hex << c.cap << " n " << c.n);
        mdb_find_blk blk{};
        blk.pos = at(0.5, 0.5);
        mdb_map_get_info(0x8000, &blk.scope);
        std::uint32_t count = 77;
        alignas(8) std::uint8_t req[sizeof(mdb_find_req02)];
        if (c.code == 2) {
            auto *r = new (req) mdb_find_req02{};
            r->text = "12";
            r->streets = &street;
            r->n = c.n;
            r->cap = c.cap;
            r->count = &count;
        } else {
            auto *r = new (req) mdb_find_req07{};
            r->first = r->second = &street;
            r->n = c.n;
            r->cap = c.cap;
            r->count = &count;
        }
        mdb_find_res res[6];
        std::memset(res, 0xAB, sizeof res);
        g_idx = {};
        EXPECT_EQ(mdb_find_start(c.code, &blk, req, res), c.rc);
        const std::uint32_t cap = c.cap & 0x7FFFFFFF;
        EXPECT_EQ(res[cap].map_key, 0xABABABABu) << "nothing written beyond the capacity";
        EXPECT_EQ(count, c.refs.size());
        for (std::size_t k = 0; k < c.refs.size(); ++k) {
            EXPECT_EQ(res[k].ref, c.refs[k]) << k;
            EXPECT_EQ(res[k].map_key, kMapKey) << k;
        }
        if (c.rc == 0) {
            EXPECT_EQ(g_idx.searches, 1u);
            EXPECT_TRUE(g_idx.opened);
            EXPECT_EQ(g_idx.pos, &blk.pos);
            EXPECT_TRUE(mdb_obj_key_same(g_idx.street, street));
        } else {
            EXPECT_EQ(g_idx.searches, 0u);
            EXPECT_EQ(res[0].map_key, 0u);
            EXPECT_EQ(res[0].ref, 0xFFFFFFFFu);
        }
        EXPECT_TRUE(mdb_obj_is_idx_prod(&blk.scope)) << "the scope stays the product";
        EXPECT_TRUE(both_locks_free());
    }

    // The caller's list of the index twice: the second knows the street only by name, locates it,
    // and gives the same results, which the address list holds once (intersections keep both).
    mdb_map_id ids[2] = {0x8000, 0x8000};
    for (std::uint32_t code : {2u, 7u}) {
        SCOPED_TRACE(code);
        mdb_find_res streets[2] = {street, {}};
        mdb_obj_key_empty(&streets[1]);
        mdb_find_blk blk{};
        blk.pos = at(0.5, 0.5);
        blk.ids = ids;
        blk.id_count = 2;
        std::uint32_t count = 0;
        mdb_find_req02 addr{"12", streets, nullptr, nullptr, 0, 2, 6, &count, nullptr};
        mdb_find_req07 isect{streets, streets, nullptr, nullptr, 0, 2, 6, &count, nullptr};
        mdb_find_res res[6];
        g_idx = {};
        EXPECT_EQ(mdb_find_start(code | MDB_FIND_IDS, &blk,
                                 code == 2 ? static_cast<void *>(&addr) : &isect, res),
                  0);
        EXPECT_EQ(g_idx.searches, 2u);
        EXPECT_TRUE(mdb_obj_key_same(g_idx.street, street)) << "located: the same street";
        EXPECT_EQ(streets[1].map_key, 0u) << "the located key is emptied again";
        EXPECT_EQ(count, code == 2 ? 3u : 6u);
        EXPECT_TRUE(both_locks_free());
    }
    mdb_idx_find_set(nullptr);
    EXPECT_TRUE(no_handle_leaked());
}

// ---------------------------------------------------------------------------------------------
// The choice of maps

TEST_F(Dispatch, ChoiceOfMaps) {
    // A (kind 1, rank 20) and B (kind 12: rank 20 + 20) overlap; C lies some 330 km north; D's
    // first level is too coarse; E is a copy of A on the current storage location.
    const Drawn a{0x101, 0, 0, 1, 1, 20, 1, 5};
    const Drawn b{0x102, 0.5, 0.5, 1.5, 1.5, 20, 12, 7};
    const Drawn c{0x103, 4, 0, 5, 1, 20, 1, 5};
    const Drawn d{0x104, 0, 0, 1, 1, 13};
    struct Case {
        const char *what;
        std::vector<Drawn> current, other;
        std::uint32_t code;
        utl_pos_sc pos;
        std::vector<std::uint16_t> types;
        mdb_map_id scope;
        std::vector<mdb_map_id> ids;
    };
    const Case cases[] = {
        {"both contain: the higher rank first",
         {},
         {a, b, c, d},
         0xF,
         at(0.7, 0.7),
         {},
         MDB_NO_MAP,
         {0x2001, 0x2000, 0x2002}},
        {"one contains, then by distance",
         {},
         {a, b, c, d},
         0xF,
         at(0.2, 0.2),
         {},
         MDB_NO_MAP,
         {0x2000, 0x2001, 0x2002}},
        {"1,100 km away: no limit for streets",
         {},
         {a, c},
         0xF,
         at(-10, 0.5),
         {},
         MDB_NO_MAP,
         {0x2000, 0x2001}},
        {"1,100 km away: cut at 1,000 km", {}, {a, c}, 0x18, at(-10, 0.5), {0x2A}, MDB_NO_MAP, {}},
        {"300 km away: within 1,000 km",
         {},
         {a, c},
         0x18,
         at(-2.7, 0.5),
         {0x2A},
         MDB_NO_MAP,
         {0x2000, 0x2001}},
        {"60 miles for code 0x17", {}, {a, c}, 0x17, at(-1.5, 0.5), {0x2A}, MDB_NO_MAP, {}},
        {"the scope's product only",
         {},
         {a, b, c},
         0x15,
         at(0.7, 0.7),
         {},
         0x2002,
         {0x2000, 0x2002}},
        {"a copy on another location is dropped",
         {a},
         {a, c},
         0xF,
         at(0.2, 0.2),
         {},
         MDB_NO_MAP,
         {cur(0)}},
        {"the current location's group only",
         {c},
         {a},
         0xF,
         at(0.2, 0.2),
         {},
         MDB_NO_MAP,
         {0x2000}},
        {"two real types: no single map",
         {},
         {a, b},
         0xC,
         at(0.7, 0.7),
         {0x2A, 0x2B},
         MDB_NO_MAP,
         {}},
        {"0xd with two types: none either",
         {},
         {a, b},
         0xD,
         at(0.7, 0.7),
         {0x2A, 0x2B},
         MDB_NO_MAP,
         {}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        draw(k.current, k.other);
        EXPECT_EQ(choose(k.code, k.pos, k.types, k.scope), k.ids);
    }
    // Code 0xc with one type: the candidate's own flags need bit 4 or bit 0.
    Drawn plain = a, with_bit4 = b;
    plain.flags = 0x4;
    with_bit4.flags = 0x10;
    draw({}, {plain, with_bit4});
    EXPECT_EQ(choose(0xC, at(0.7, 0.7), {0x2A}), (std::vector<mdb_map_id>{0x2001}));
    // Room for one.
    draw({}, {a, b, c});
    EXPECT_EQ(choose(0xF, at(0.7, 0.7), {}, MDB_NO_MAP, 1), (std::vector<mdb_map_id>{0x2000}))
        << "the first candidate while the list has room";
    // No work buffer: 1.
    env_.work = nullptr;
    std::vector<mdb_find_map_sel> list(2);
    std::uint32_t n = 2;
    const utl_pos_sc p = at(0, 0);
    EXPECT_EQ(mdb_find_in_maps(0xF, &p, &env_, list.data(), &n, nullptr, nullptr, 0), 1);
    EXPECT_EQ(list[0].id, MDB_NO_MAP);
}

// Codes 0x15 and 0xb: a first map of the current location ahead of one that contains a position
// outside the region rectangle is dropped.
TEST_F(Dispatch, RegionRule) {
    // Both on the current location and containing the position; the first wins by map id.
    const Drawn e{0x105, -1, 9, 1, 11, 20, 1, 1};
    const Drawn f{0x106, -1, 9, 1, 11, 20, 1, 2};
    draw({e, f}, {});
    EXPECT_EQ(choose(0x15, at(0, 10)), (std::vector<mdb_map_id>{cur(1)})) << "10 degrees east";
    EXPECT_EQ(choose(0xF, at(0, 10)), (std::vector<mdb_map_id>{cur(0), cur(1)}));
    const Drawn g{0x107, 39, -101, 41, -99, 20, 1, 1};
    const Drawn h{0x108, 39, -101, 41, -99, 20, 1, 2};
    draw({g, h}, {});
    EXPECT_EQ(choose(0x15, at(40, -100)), (std::vector<mdb_map_id>{cur(0), cur(1)}))
        << "inside the region";
}

// A product index serves street finds ahead of the maps of its product.
TEST_F(Dispatch, ProductIndexFirst) {
    with_index(0x4, {{kMapKey, 0, 0, 1, 1}, {0x109, 3, 0, 4, 1, 20, 2}});
    EXPECT_EQ(choose(0xF, at(0.5, 0.5)), (std::vector<mdb_map_id>{0x8000}));
    EXPECT_EQ(choose(0xF, at(3.5, 0.5)), (std::vector<mdb_map_id>{0x2001, 0x8000, 0x2000}))
        << "the index's product lies farther away";
    EXPECT_EQ(choose(4, at(0.5, 0.5)), (std::vector<mdb_map_id>{0x2000, 0x2001}))
        << "no capability bit 5: the single maps";
    // A find whose chosen map is a product index runs in its indexed form.
    auto x0c = [](void *, mdb_find_res *res, mdb_find_env *env) -> int {
        mdb_obj_key_empty(res);
        res->ref = env->idx && env->idx[0].hdl ? env->idx[0].id : 0;
        return 0;
    };
    mdb_find_tbl_set(0x400F, x0c);
    mdb_find_blk blk{};
    blk.pos = at(0.5, 0.5);
    mdb_find_list list{};
    mdb_find_name_req req{&list, 0, 0, 0, 0, 0, 0, 0, 0};
    mdb_find_res res;
    EXPECT_EQ(mdb_find_start(0xF, &blk, &req, &res), 0);
    EXPECT_EQ(res.ref, 0x8000u);
    EXPECT_TRUE(mdb_obj_is_idx_prod(&blk.scope)) << "the scope step: the product";
    EXPECT_EQ(blk.scope.map_key, 0x80000000u);
    mdb_find_tbl_set(0x400F, nullptr);
    EXPECT_TRUE(both_locks_free());
    EXPECT_TRUE(no_handle_leaked());
}

// ---------------------------------------------------------------------------------------------
// The loaded maps

TEST_F(Dispatch, LoadedMaps) {
    const Drawn m0{0x201, 0, 0, 1, 1}, m1{0x202, 0, 0, 1, 1}, m2{0x203, 0, 0, 1, 1};
    struct Case {
        const char *what;
        std::vector<Drawn> current, other;
        std::uint32_t mode;
        int rc;
        mdb_map_id first;
    };
    const Case cases[] = {
        {"all maps", {m0}, {m1, m2}, 0, 0, cur(0)},
        {"the current location's", {m0}, {m1, m2}, 1, 0, cur(0)},
        {"the others'", {m0}, {m1, m2}, 2, 0, 0x2000},
        {"no map on the current location", {}, {m1, m2}, 1, 1, MDB_NO_MAP},
        {"no map elsewhere", {m0, m1}, {}, 2, 1, MDB_NO_MAP},
        {"an unknown mode", {m0}, {m1}, 3, 1, MDB_NO_MAP},
    };
    mdb_find_blk blk{};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        draw(c.current, c.other);
        mdb_find_maplist rec{};
        mdb_find_req14 req{&rec, c.mode};
        mdb_find_res res;
        EXPECT_EQ(mdb_find_start(0x14, &blk, &req, &res), c.rc);
        EXPECT_EQ(rec.cur_id, c.first);
        if (c.rc == 0) {
            EXPECT_EQ(res.type, 0x18);
            EXPECT_EQ(mdb_key_map_id(res), c.first);
            EXPECT_EQ(res.map_key, mdb_map_key_of_id(c.first));
            EXPECT_TRUE(mdb_obj_key_same(rec.cur, res));
        } else {
            EXPECT_EQ(res.map_key, 0u);
            EXPECT_EQ(rec.cur.map_key, 0u);
        }
    }
    // Steps in mode 0 over three maps.
    draw({}, {m0, m1, m2});
    mdb_find_maplist rec{};
    mdb_find_req14 req{&rec, 0};
    mdb_find_res res;
    ASSERT_EQ(mdb_find_start(0x14, &blk, &req, &res), 0);
    struct Step {
        std::int32_t step;
        std::uint32_t moved;
        mdb_map_id id;
    };
    const Step steps[] = {{1, 1, 0x2001},
                          {3, 1, 0x2002},
                          {-5, 2, 0x2000},
                          {2, 2, 0x2002},
                          {MDB_STEP_FIRST, 0, 0x2000},
                          {MDB_STEP_LAST, 0, 0x2002}};
    for (const Step &s : steps) {
        std::uint32_t moved = 99;
        mdb_find_step_req step{&rec.cur, s.step, &moved};
        ASSERT_EQ(mdb_find_start(0, &blk, &step, &res), 0) << s.step;
        EXPECT_EQ(moved, s.moved) << s.step;
        EXPECT_EQ(mdb_key_map_id(res), s.id) << s.step;
        EXPECT_EQ(rec.cur_id, s.id) << s.step;
    }
    EXPECT_EQ(blk.scope.map_key, 0u) << "no scope step for the loaded maps";
}

// The positions of a loaded-map list in each mode, as the progress query reads them: the
// current location's maps count from the first map of all (their last position is how many there
// are); the other locations' count from their own first, behind the current location's offset.
TEST_F(Dispatch, LoadedMapPositionsAndProgress) {
    const Drawn m0{0x201, 0, 0, 1, 1}, m1{0x202, 0, 0, 1, 1}, m2{0x203, 0, 0, 1, 1},
        m3{0x204, 0, 0, 1, 1};
    draw({m0, m1}, {m2, m3});
    struct Step {
        std::int32_t step; // 0: the find itself
        std::uint32_t moved;
        mdb_map_id id;
        std::int32_t pos;
    };
    struct Case {
        const char *what;
        std::uint32_t mode;
        std::int32_t last;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"all maps",
         0,
         3,
         {{0, 0, cur(0), 0},
          {2, 2, 0x2000, 2},
          {MDB_STEP_LAST, 0, 0x2001, 3},
          {MDB_STEP_FIRST, 0, cur(0), 0}}},
        {"the current location's",
         1,
         2,
         {{0, 0, cur(0), 0},
          {1, 1, cur(1), 1},
          {1, 0, cur(1), 1},
          {MDB_STEP_FIRST, 0, cur(0), 0},
          {MDB_STEP_LAST, 0, cur(1), 1}}},
        {"the others'",
         2,
         2,
         {{0, 0, 0x2000, 0},
          {1, 1, 0x2001, 1},
          {1, 0, 0x2001, 1},
          {-2, 1, 0x2000, 0},
          {MDB_STEP_LAST, 0, 0x2001, 1},
          {MDB_STEP_FIRST, 0, 0x2000, 0}}},
    };
    mdb_find_blk blk{};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The record in room as large as a find list's, so that a query reading past it reads
        // zeros.
        alignas(8) std::uint8_t room[sizeof(mdb_find_list)] = {};
        auto *rec = new (room) mdb_find_maplist{};
        for (const Step &s : c.steps) {
            SCOPED_TRACE(::testing::Message() << "step " << s.step);
            mdb_find_res res;
            if (s.step == 0) {
                mdb_find_req14 req{rec, c.mode};
                ASSERT_EQ(mdb_find_start(0x14, &blk, &req, &res), 0);
            } else {
                std::uint32_t moved = 99;
                mdb_find_step_req step{&rec->cur, s.step, &moved};
                mdb_find_start(0, &blk, &step, &res);
                EXPECT_EQ(moved, s.moved);
            }
            EXPECT_EQ(rec->cur_id, s.id);
            EXPECT_EQ(rec->pos, s.pos);
            EXPECT_EQ(rec->last, c.last);
            std::uint16_t progress = 0xBEEF;
            ASSERT_EQ(mdb_find_start(0x10, &blk, rec, reinterpret_cast<mdb_find_res *>(&progress)),
                      0);
            EXPECT_EQ(progress, (16384 * s.pos + c.last / 2) / c.last);
        }
    }
}

TEST(ProductKindClass, Table) {
    const std::pair<std::uint16_t, std::uint8_t> rows[] = {
        {1, 0},  {15, 0}, {6, 1},  {7, 2},  {8, 3},  {10, 4},
        {13, 5}, {14, 6}, {22, 7}, {16, 8}, {20, 9}, {0, 9},
    };
    for (const auto &[kind, cls] : rows)
        EXPECT_EQ(mdb_prod_kind_class(kind), cls) << kind;
}

} // namespace
