// The find entry: work areas and buffers by find type, find handle sets kept, copied and freed,
// the file layer's lock, the choice of maps and product indexes by find type, and the post-load
// pass that stores the name lists of product indexes from scripted finds.

#include "MDB/obj_fixture.h"

#include "MDB/mdb_find.h"
#include "MDB/mdb_find_req.h"

#include "FIL/fil.h"
#include "NVM/nvm.h"
#include "mapimg/product.h"
#include "support/tagfile/tagfile.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace {

using namespace obj_test;
namespace tagfile = tessel::test::tagfile;

// What a scripted find saw.
struct Seen {
    unsigned calls = 0;
    std::uint8_t n = 0;
    std::uint16_t k = 0;
    const void *idx = nullptr;
    std::uint32_t work = 0;
    bool lock_held = false;
    bool open_at_entry = false; // the last slot of the first table held a subfile already
};
inline Seen g_seen;
inline int g_result = 0;

// Whether the file layer's lock is free for another thread.
bool file_lock_free() {
    tsk_sem *sem = nullptr;
    fil_search_reserve(&sem);
    fil_search_release();
    bool free = false;
    std::thread t([&] {
        free = tsk_sem_try(sem) != 0;
        if (free)
            tsk_sem_give(sem);
    });
    t.join();
    return free;
}

int seeing_find(void *, mdb_find_res *, mdb_find_env *env) {
    ++g_seen.calls;
    g_seen.n = env->n;
    g_seen.k = env->k;
    g_seen.idx = env->idx;
    const mdb_file_tbl *t = mdb_file_tbl_at(env, 0);
    g_seen.lock_held = t && t->lock;
    g_seen.open_at_entry = t && env->k > 0 && t->slot[env->k - 1].hdl;
    // An open subfile in the last slot of the first table.
    if (t && env->k > 0) {
        auto *tt = const_cast<mdb_file_tbl *>(t);
        fil_sub_open(&tt->slot[env->k - 1].hdl, "2:12345678.TRE", FIL_NO_HINT);
    }
    return g_result;
}

class FindEntry : public ObjTest {
protected:
    void SetUp() override {
        ObjTest::SetUp();
        g_seen = {};
        g_result = 0;
        for (std::uint32_t code : kSeen)
            mdb_find_tbl_set(code, &seeing_find);
    }
    void TearDown() override {
        for (std::uint32_t code : kSeen)
            mdb_find_tbl_set(code, nullptr);
        ObjTest::TearDown();
    }
    static constexpr std::uint32_t kSeen[] = {2, 3, 4, 5, 14, 0x4002, 0x4003, 0x4004, 0x400E};
};

// Maps and product indexes chosen by find type, position, locations and products.
class MapList : public FindEntry {
protected:
    void SetUp() override {
        FindEntry::SetUp();
        Mdr index;
        index.maps({kMapKey}).records(20, {1}, 8);
        index.types({{0x2F, 4}, {0x2F, 3}, {0x2A, 1}});
        // Records of the found kinds, field by field.
        index.sections[5] = {{1,                // map number
                              0x34, 0x12,       // map-local number, (flags & 3) + 1 bytes
                              0x56, 0x34, 0x12, // label reference
                              0x99, 0x00,       // [0x4] value
                              0x01, 0x02, 0x03, // [0x8] string offset
                              0x01},            // [0x100] section-20 record
                             12,
                             0x10D};
        index.sections[6] = {{1, 0x42, 9, 9, 9}, 5, 0x4};
        index.sections[7] = {{1,                // map number
                              0x78, 0x56, 0x34, // label reference
                              0x11, 0x22, 0x33, // [0x1] string offset
                              0xB5},            // 1 byte: start mark, 3 bits, the rest
                             8,
                             0x1 | 1 << 6 | 3 << 9};
        extra_ = {{"PRODUCT1.MDR", index.build()}};
        load(MapFiles{});
        struct M {
            std::uint32_t key, flags;
            std::uint8_t first_res;
            std::int32_t lat;
            std::uint16_t prod;
        };
        const M maps[] = {{kMapKey, 0x4 | 0x100 | 0x20000, 20, 0, 5},
                          {0x101, 0x4, 13, 0, 6},
                          {0x102, 0x4 | 0x100, 14, 0x2AAAAAAA, 7},
                          {0x103, 0x4 | 0x20000, 16, 0, 9},
                          {0x104, 0x20000, 16, 0, 9}};
        std::vector<ListedMap> listed;
        for (const M &m : maps) {
            ListedMap l;
            l.name = m.key == kMapKey ? "12345678" : "MAP" + std::to_string(m.key) + "0";
            l.key = m.key;
            l.flags = m.flags;
            l.levels = 1;
            l.res[0] = m.first_res;
            l.north = m.lat + 0x100000;
            l.south = m.lat - 0x100000;
            l.east = 0x100000;
            l.west = -0x100000;
            l.prod_id = m.prod;
            listed.push_back(l);
        }
        list_ = map_list_record(listed, layout_);
        set_ = map_set_record(listed, std::vector<bool>(listed.size(), true));
        relink();
        IndexEntry e;
        e.slot = 2;
        e.mdr = position_of("PRODUCT1.MDR");
        e.first_key = kMapKey;
        e.flags = 0x34;
        idx_ = product_index_record({e}, {});
        ASSERT_TRUE(mdb_lst_idx_set(2, idx_.data(), idx_.size()));
    }
    Bytes idx_;
};

TEST_F(MapList, ChoiceByFindType) {
    struct Case {
        const char *what;
        std::uint32_t type, loc, value;
        mdb_map_id scope;
        std::uint16_t product;
        unsigned mode;
        int rc;
        std::vector<mdb_map_id> ids;
    };
    const Case cases[] = {
        {"refused type", 4, 0x42, 0, MDB_NO_MAP, 0xFFFF, 0, 1, {}},
        {"a mask of 0", 26, 0x42, 0, MDB_NO_MAP, 0xFFFF, 0, 1, {}},
        {"first level 13 never", 2, 0x2, 0, MDB_NO_MAP, 0xFFFF, 0, 0, {0x2003, 0x2002, 0x2000}},
        {"an index takes its maps' place",
         2,
         0x42,
         0,
         MDB_NO_MAP,
         0xFFFF,
         0,
         0,
         {0x8000, 0x2003, 0x2002}},
        {"no indexes", 5, 0x42, 0, MDB_NO_MAP, 0xFFFF, 0, 0, {0x2002, 0x2000}},
        {"within 200 km", 9, 0x42, 0, MDB_NO_MAP, 0xFFFF, 0, 0, {0x2000}},
        {"first of each product", 21, 0x42, 0, MDB_NO_MAP, 0xFFFF, 0, 0, {0x2004, 0x2000}},
        {"the scope map's product", 21, 0x62, 0, 0x2003, 0xFFFF, 0, 0, {0x2004, 0x2003}},
        {"every flag", 12, 0x2, 0, MDB_NO_MAP, 0xFFFF, 0, 0, {0x2004, 0x2003, 0x2002, 0x2000}},
        {"indexes only", 2, 0x42, 0, MDB_NO_MAP, 0xFFFF, 5, 0, {0x8000}},
        {"by product number", 2, 0x42, 0, MDB_NO_MAP, 5, 5, 0, {0x8000}},
        {"another product", 2, 0x42, 0, MDB_NO_MAP, 7, 5, 0, {}},
        {"the scope index's product", 2, 0x62, 0, 0x8000, 0xFFFF, 5, 0, {0x8000}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        mdb_find_req req{};
        req.loc = c.loc | 0x80;
        req.type = c.type;
        req.cap = 8;
        req.value = c.value;
        req.product = c.product;
        req.scope = c.scope;
        std::uint16_t count = 99;
        std::vector<std::uint16_t> ids(8, 0xEEEE);
        const mdb_find_list_out out{&count, ids.data(), nullptr, nullptr};
        ASSERT_EQ(mdb_find_map_list(c.mode, &req, &out), c.rc);
        if (c.rc != 0) {
            EXPECT_EQ(count, 99) << "the output stays untouched";
            continue;
        }
        EXPECT_EQ(req.loc & 0x80, 0u);
        ASSERT_EQ(count, c.ids.size());
        EXPECT_EQ(std::vector<std::uint16_t>(ids.begin(), ids.begin() + count), c.ids);
    }
    // Counting with no array, and a capacity below the count.
    mdb_find_req req{};
    req.loc = 0x2;
    req.type = 12;
    req.cap = 1;
    req.product = 0xFFFF;
    std::uint16_t count = 0;
    std::uint16_t one[2] = {0, 0xEEEE};
    mdb_find_list_out out{&count, nullptr, nullptr, nullptr};
    ASSERT_EQ(mdb_find_map_list(0, &req, &out), 0);
    EXPECT_EQ(count, 4);
    out.ids = one;
    ASSERT_EQ(mdb_find_map_list(0, &req, &out), 0);
    EXPECT_EQ(one[0], 0x2004);
    EXPECT_EQ(one[1], 0xEEEE);
}

// Index contexts and file tables are taken when a find first opens a product index, never for a
// find that stays in one map; a handle set keeps them between blocks for the map count they were
// made for, and the file layer's lock is held during each call only.
TEST_F(MapList, HandleSetsKeepIndexBuffersBetweenCalls) {
    mdb_find_list list{};
    mdb_find_hdl &set = list.set;
    mdb_find_hdl_init(&set);
    mdb_find_name_req req{&list, 0, 0, 0, 0, 0, 0, 0, 0};
    mdb_find_blk blk{};
    mdb_map_get_info(0x2000, &blk.scope);
    mdb_find_res res[10]; // a result per map of a block
    ASSERT_EQ(mdb_find_start(3, &blk, &req, res), 0);
    EXPECT_EQ(g_seen.idx, nullptr) << "one map: no index contexts";
    EXPECT_EQ(set.slot[1], 0u);
    EXPECT_EQ(blk.scope.type, 0x19) << "the scope step";
    EXPECT_EQ(blk.scope.map_key, kMapKey);

    mdb_map_get_info(0x8000, &blk.scope);
    ASSERT_EQ(mdb_find_start(3, &blk, &req, res), 0);
    ASSERT_NE(g_seen.idx, nullptr);
    EXPECT_EQ(static_cast<const mdb_mdr_ctx *>(g_seen.idx)->id, 0x8000);
    EXPECT_EQ(g_seen.n, 1);
    EXPECT_EQ(g_seen.k, 10);
    EXPECT_TRUE(g_seen.lock_held);
    EXPECT_TRUE(file_lock_free()) << "the file layer's lock is held for the call only";
    const void *first = g_seen.idx;
    ASSERT_EQ(mdb_find_start(3, &blk, &req, res), 0);
    EXPECT_EQ(g_seen.idx, first) << "kept";
    EXPECT_TRUE(g_seen.lock_held);
    mdb_map_id ids[2] = {0x8000, 0x8000};
    blk.ids = ids;
    blk.id_count = 2;
    ASSERT_EQ(mdb_find_start(3 | MDB_FIND_IDS, &blk, &req, res), 0);
    EXPECT_EQ(g_seen.n, 2);
    EXPECT_EQ(g_seen.k, 5) << "new buffers for another map count";

    // A copy has blocks of its own; both are freed once each, a second free frees nothing.
    mdb_find_hdl copy{};
    set.anchor = key(5, 77);
    mdb_find_hdl_copy(&set, &copy);
    EXPECT_EQ(copy.magic, MDB_HDL_MAGIC);
    EXPECT_TRUE(mdb_obj_key_same(copy.anchor, set.anchor));
    EXPECT_NE(copy.slot[0], set.slot[0]);
    EXPECT_EQ(mdb_find_hdl_free(&set), 0);
    EXPECT_TRUE(file_lock_free());
    EXPECT_TRUE(no_handle_leaked());
    EXPECT_EQ(mdb_find_hdl_free(&set), 0);
    EXPECT_EQ(set.magic, 0u);
    // The copy's contexts start closed: a find through it opens the index anew (the original's
    // handles are gone), and freeing the copy closes what it opened.
    const auto *copied = static_cast<const mdb_mdr_ctx *>(static_cast<const void *>(
        static_cast<const std::uint8_t *>(tsk_mem_lock(copy.slot[1])) + 8));
    EXPECT_EQ(copied[0].hdl, nullptr);
    list.set = copy;
    blk.ids = nullptr;
    blk.id_count = 0;
    ASSERT_EQ(mdb_find_start(3, &blk, &req, res), 0);
    EXPECT_EQ(static_cast<const mdb_mdr_ctx *>(g_seen.idx)->id, 0x8000);
    EXPECT_NE(static_cast<const mdb_mdr_ctx *>(g_seen.idx)->hdl, nullptr);
    copy = list.set;
    mdb_find_hdl_free(&copy);
    EXPECT_TRUE(no_handle_leaked());
    mdb_find_hdl_free(&copy);
    mdb_find_hdl invalid{}, target{};
    invalid.slot[11] = 77;
    mdb_find_hdl_copy(&invalid, &target);
    EXPECT_EQ(target.slot[11], 77u);
    EXPECT_EQ(target.magic, 0u);
}

// A failing find frees the whole set; finds without a set leave nothing behind; a kept set made
// before the map list was rebuilt fails and is freed.
TEST_F(MapList, NothingStaysBehind) {
    mdb_find_list list{};
    mdb_find_hdl &set = list.set;
    mdb_find_hdl_init(&set);
    mdb_find_name_req req{&list, 0, 0, 0, 0, 0, 0, 0, 0};
    mdb_find_blk blk{};
    mdb_map_get_info(0x8000, &blk.scope);
    mdb_find_res res[10]; // a result per map of a block
    g_result = 3;
    EXPECT_EQ(mdb_find_start(4, &blk, &req, res), 3);
    EXPECT_EQ(set.magic, 0u);
    EXPECT_TRUE(file_lock_free());
    g_result = 0;
    struct Case {
        std::uint32_t code;
        std::uint16_t k;
        bool lock;
    };
    for (const Case &c : {Case{3, 10, true}, Case{2, 1, false}}) {
        mdb_find_req02 none{};
        mdb_map_get_info(0x8000, &blk.scope);
        ASSERT_EQ(mdb_find_start(c.code, &blk, &none, res), 0) << c.code;
        EXPECT_EQ(g_seen.k, c.k) << c.code;
        EXPECT_EQ(g_seen.lock_held, c.lock) << c.code;
        EXPECT_TRUE(file_lock_free()) << c.code;
        EXPECT_TRUE(no_handle_leaked()) << c.code;
    }
    EXPECT_EQ(mdb_find_start(0x1C, &blk, &req, res), 1) << "the end entry";
    EXPECT_EQ(mdb_find_start(0x77, &blk, &req, res), 1) << "not in the table";

    // Eleven maps for a name find: 1 before the handler runs, nothing held; no map at all too.
    std::vector<mdb_map_id> ids(11, 0x8000);
    blk.ids = ids.data();
    g_seen.calls = 0;
    for (std::uint8_t n : {11, 0}) {
        blk.id_count = n;
        mdb_find_hdl_init(&set);
        EXPECT_EQ(mdb_find_start(3 | MDB_FIND_IDS, &blk, &req, res), 1);
        EXPECT_EQ(g_seen.calls, 0u);
        EXPECT_TRUE(file_lock_free());
        EXPECT_EQ(set.magic, 0u) << "freed";
    }
    mdb_find_hdl_init(&set);
    blk.id_count = 10;
    EXPECT_EQ(mdb_find_start(3 | MDB_FIND_IDS, &blk, &req, res), 0);
    EXPECT_EQ(g_seen.k, 1);

    // The map list rebuilt: the ids the kept contexts were opened for may name other indexes.
    ASSERT_NE(set.slot[1], 0u);
    mdb_find_reset();
    g_seen.calls = 0;
    EXPECT_EQ(mdb_find_start(3 | MDB_FIND_IDS, &blk, &req, res), 1);
    EXPECT_EQ(g_seen.calls, 0u);
    EXPECT_EQ(set.magic, 0u);
    EXPECT_TRUE(file_lock_free());
    EXPECT_TRUE(no_handle_leaked());
}

// Buffers for one call come from blocks the thread keeps: each call finds its contexts and tables
// zeroed (nothing of the call before, whose handler left a subfile open in them) and leaves no
// subfile open.
TEST_F(MapList, CallBuffersStartEmptyEachCall) {
    mdb_find_blk blk{};
    mdb_find_res res[10];
    for (int i = 0; i < 3; ++i) {
        mdb_find_req02 none{};
        mdb_map_get_info(0x8000, &blk.scope);
        ASSERT_EQ(mdb_find_start(2, &blk, &none, res), 0) << i;
        EXPECT_EQ(g_seen.k, 1) << i;
        EXPECT_FALSE(g_seen.open_at_entry) << i;
        EXPECT_TRUE(no_handle_leaked()) << i;
    }
}

// A block given back is taken again by the next call of its size on the same thread, zeroed; a
// block still taken is never handed out twice, and another thread has blocks of its own.
TEST(KeptBlocks, TakenAgainZeroedNeverShared) {
    constexpr std::size_t kSize = 40;
    const auto zero = [](const void *p) {
        const auto *b = static_cast<const std::uint8_t *>(p);
        return std::all_of(b, b + kSize, [](std::uint8_t v) { return v == 0; });
    };
    void *a = mdb_call_block_take(kSize);
    ASSERT_TRUE(zero(a));
    std::memset(a, 0xAB, kSize);
    void *b = mdb_call_block_take(kSize);
    EXPECT_NE(a, b);
    EXPECT_TRUE(zero(b));
    mdb_call_block_give(a, kSize);
    void *c = mdb_call_block_take(kSize);
    EXPECT_EQ(c, a) << "kept";
    EXPECT_TRUE(zero(c));
    std::memset(c, 0xCD, kSize);
    mdb_call_block_give(c, kSize);
    void *other = nullptr;
    std::thread t([&] {
        other = mdb_call_block_take(kSize);
        mdb_call_block_give(other, kSize);
    });
    t.join();
    EXPECT_NE(other, c);
    {
        mdb_kept_idx x;
        EXPECT_EQ(x->hdl, nullptr);
        x->sort_id = 7;
    }
    mdb_kept_idx y;
    EXPECT_EQ(y->sort_id, 0);
    mdb_call_block_give(b, kSize);
}

// What point types the chosen product index offers; services split from transport.
TEST_F(MapList, PointTypesOffered) {
    mdb_find_req req{};
    req.loc = 0x42;
    req.type = 2;
    req.product = 0xFFFF;
    std::uint16_t types[3] = {0x2A, 0x2F, 0x30};
    std::uint32_t masks[3] = {};
    req.type_count = 3;
    req.types = types;
    std::uint16_t count = 0;
    const mdb_find_list_out out{&count, nullptr, types, masks};
    ASSERT_EQ(mdb_find_map_list(1, &req, &out), 0);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(types[0], 0x2A);
    EXPECT_EQ(masks[0], 0x2u);
    EXPECT_EQ(types[1], 0x2F);
    EXPECT_EQ(masks[1], 0x8u);
    EXPECT_EQ(types[2], 0x2F);
    EXPECT_EQ(masks[2], 0x10u);
}

void put_le_raw(std::uint8_t *p, std::uint32_t v) {
    for (unsigned i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Index records of found objects, and whether they belong to a scope.
TEST_F(MapList, IndexRecordsOfFoundObjects) {
    auto x = std::make_unique<mdb_mdr_ctx>();
    ASSERT_EQ(mdb_mdr_open(x.get(), "2:PRODUCT1", nullptr, 0x8000), 0);
    mdb_mdr_k4 k4;
    ASSERT_EQ(mdb_mdr_rd_k4(x.get(), &k4, 1), 0);
    EXPECT_EQ(k4.map, 1u);
    EXPECT_EQ(k4.local, 0x1234u);
    EXPECT_EQ(k4.label, 0x123456u);
    EXPECT_EQ(k4.value, 0x99u);
    EXPECT_EQ(k4.str, 0x030201u);
    EXPECT_EQ(k4.s20, 1u);
    EXPECT_EQ(mdb_mdr_rd_k4(x.get(), &k4, 2), 1);
    mdb_mdr_street st;
    ASSERT_EQ(mdb_mdr_rd_k23(x.get(), &st, 1), 0);
    EXPECT_EQ(st.label, 0x345678u);
    EXPECT_EQ(st.str, 0x332211u);
    EXPECT_EQ(st.group_start, 1);
    EXPECT_EQ(st.group_value, 2u);
    EXPECT_EQ(st.further, 0xBu);
    mdb_mdr_close(x.get());

    mdb_obj_key scope;
    mdb_map_get_info(0x8000, &scope);
    struct Case {
        std::uint8_t kind;
        std::uint32_t ref, number;
        bool match;
    };
    const Case cases[] = {{4, 0x801234, 1, true},     {4, 0x1235, 1, false},
                          {4, 0x1234, 2, false},      {17, 0x42, 1, true},
                          {17, 0x80000042, 1, false}, {23, 0xB45678, 1, true},
                          {23, 0x345679, 1, false},   {5, 0, 0, true}};
    for (const Case &c : cases) {
        mdb_find_res found = key(c.kind, c.ref);
        put_le_raw(found.data + 3, c.number);
        EXPECT_EQ(mdb_emb_obj_match(&found, &scope), c.match) << int(c.kind) << " " << c.ref;
    }
    mdb_find_res other = key(4, 0x1234, 0x999);
    EXPECT_FALSE(mdb_emb_obj_match(&other, &scope)) << "a map the index does not list";
    mdb_obj_key map_scope;
    mdb_map_get_info(0x2000, &map_scope);
    EXPECT_TRUE(mdb_emb_obj_match(&other, &map_scope) == (other.map_key == map_scope.map_key));
    EXPECT_FALSE(mdb_emb_obj_match(&other, &other)) << "no map-product scope";

    EXPECT_TRUE(mdb_map_has_ptype(0x2F));
    EXPECT_FALSE(mdb_map_has_ptype(0x30));
}

// The post-load pass: scripted name-list finds of the product index.
class NameLists : public MapList {
protected:
    void SetUp() override {
        MapList::SetUp();
        g_script.clear();
        g_pos = 0;
        g_first_fails = false;
        mdb_find_tbl_set(0x400E, &scripted14);
        mdb_find_tbl_set(0x4004, &scripted4);
        mdb_find_step_set(1, 5, &scripted_step);
    }
    void TearDown() override {
        mdb_find_step_set(1, 5, nullptr);
        MapList::TearDown();
    }
    // Results by code: 14 the type-14 list, 4 the type-4 list; 0 steps through the list started.
    static inline std::map<std::uint32_t, std::vector<std::uint32_t>> g_script;
    static inline std::vector<std::uint32_t> *g_list = nullptr;
    static inline std::size_t g_pos = 0;
    static inline bool g_first_fails = false;
    static int start_list(std::uint32_t code, mdb_find_res *results, mdb_find_env *env,
                          mdb_find_hdl *set) {
        EXPECT_EQ(env->idx ? env->idx[0].id : 0, 0x8000);
        auto it = g_script.find(code);
        if (it == g_script.end() || it->second.empty())
            return 3;
        g_list = &it->second;
        g_pos = 0;
        EXPECT_TRUE(set && set->magic == MDB_HDL_MAGIC);
        *results = set->anchor = key(5, (*g_list)[g_pos]);
        return 0;
    }
    static int scripted14(void *request, mdb_find_res *results, mdb_find_env *env) {
        return start_list(14, results, env, &static_cast<mdb_find_name_req *>(request)->list->set);
    }
    static int scripted4(void *request, mdb_find_res *results, mdb_find_env *env) {
        return start_list(4, results, env, &static_cast<mdb_find_name_req *>(request)->list->set);
    }
    static int scripted_step(void *request, mdb_find_res *results, mdb_find_env *) {
        auto *req = static_cast<mdb_find_step_req *>(request);
        if (!g_list || ++g_pos >= g_list->size()) {
            if (req->moved)
                *req->moved = 0;
            return 3;
        }
        *results = *req->anchor = key(5, (*g_list)[g_pos]);
        if (req->moved)
            *req->moved = 1;
        return 0;
    }
    static void names(std::uint32_t code, unsigned n, unsigned length, std::uint32_t base = 1) {
        for (unsigned i = 0; i < n; ++i) {
            g_script[code].push_back(base + i);
            std::string name = "NAME " + std::to_string(i) + " ";
            name.resize(length, 'X');
            g_live[base + i].name = name;
        }
    }
    static std::vector<std::string> lists() {
        std::vector<std::string> out;
        nvm_chunk_ref ref = nullptr;
        for (std::uint32_t n = nvm_get(tagfile::kNameListTag, &ref); n != NVM_NONE;
             n = nvm_get(tagfile::kNameListTag, &ref))
            out.emplace_back(static_cast<const char *>(ref), n);
        return out;
    }
    static mdb_obj_key product() {
        mdb_obj_key p;
        mdb_map_get_info(0x8000, &p);
        return p;
    }
};

TEST_F(NameLists, StoredFromTheFinds) {
    names(14, 25, 45); // past 10 entries and 1000 name bytes
    mdb_nlst_build();
    mdb_nlst_table();
    ASSERT_EQ(lists().size(), 1u);
    const std::string rec = lists()[0];
    ASSERT_EQ(rec.size(), 20u + 25u * 20u + 25u * 46u);
    EXPECT_EQ(static_cast<std::uint8_t>(rec[0]), 25);
    EXPECT_EQ(rec[2], 1) << "type-14 results";
    EXPECT_EQ(rec.substr(4, 16),
              std::string(reinterpret_cast<const char *>(packed(product()).data()), 16));
    std::uint8_t kind = 9;
    std::uint16_t count = 0;
    mdb_find_res keys[30];
    const mdb_obj_key p = product();
    ASSERT_EQ(mdb_nlst_get(&p, &kind, &count, keys, 30), 0);
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(count, 25);
    EXPECT_EQ(keys[24].ref, 25u);
    char name[60];
    ASSERT_EQ(mdb_nlst_name(&p, &keys[24], name, sizeof name), 0);
    EXPECT_EQ(std::string(name), g_live[25].name);

    // A new pass replaces the lists: type 14 gives nothing, type 4 three results.
    g_script.clear();
    names(4, 3, 10, 100);
    mdb_nlst_build();
    mdb_nlst_table();
    ASSERT_EQ(lists().size(), 1u);
    ASSERT_EQ(mdb_nlst_get(&p, &kind, &count, keys, 30), 0);
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(count, 3);
    EXPECT_TRUE(file_lock_free());
}

TEST_F(NameLists, FailuresStoreNothing) {
    // A name that cannot be had drops the index's list.
    names(14, 12, 20);
    g_live.erase(7);
    mdb_nlst_build();
    EXPECT_TRUE(lists().empty());
    // Both finds fail.
    g_script.clear();
    mdb_nlst_build();
    EXPECT_TRUE(lists().empty());
    EXPECT_TRUE(file_lock_free());
}

// A list stops growing before its record would pass 65535 bytes.
TEST_F(NameLists, CappedAtTheChunkSize) {
    names(14, 1500, 50);
    mdb_nlst_build();
    ASSERT_EQ(lists().size(), 1u);
    const std::string rec = lists()[0];
    EXPECT_LE(rec.size(), 65535u);
    const unsigned n = static_cast<std::uint8_t>(rec[0]) | static_cast<std::uint8_t>(rec[1]) << 8;
    EXPECT_GT(n, 900u);
    EXPECT_LT(n, 1500u);
}

// Damaged stored lists are deleted when the table is made.
TEST_F(NameLists, DamagedListsAreDeleted) {
    using D = tagfile::ListDamage;
    tagfile::NameList l;
    l.kind = 1;
    const auto pk = packed(product());
    std::copy(pk.begin(), pk.end(), l.product.begin());
    std::array<std::uint8_t, 16> k{};
    k[0] = 1;
    l.entries = {{k, "FIRST"}, {k, "SECOND"}};
    for (D d : {D::Count, D::Offset, D::NoNul, D::None}) {
        const std::string b = tagfile::name_list(l, d);
        nvm_chunk_ref ref = nullptr;
        nvm_write(tagfile::kNameListTag, b.data(), static_cast<std::uint32_t>(b.size()), &ref);
    }
    const std::string tiny = "\x01";
    nvm_chunk_ref ref = nullptr;
    nvm_write(tagfile::kNameListTag, tiny.data(), 1, &ref);
    mdb_nlst_table();
    ASSERT_EQ(lists().size(), 1u);
    const mdb_obj_key p = product();
    std::uint8_t kind = 0;
    std::uint16_t count = 0;
    mdb_find_res keys[2];
    ASSERT_EQ(mdb_nlst_get(&p, &kind, &count, keys, 2), 0);
    EXPECT_EQ(count, 2);
}

} // namespace
