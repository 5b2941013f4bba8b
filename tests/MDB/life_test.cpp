// The map database's life cycle: stored records written by hand (damaged or not), reloads after a
// storage change, the settings, trimming of old containers, map sets and the user-data hooks.

#include "bld_fixture.h"

#include "DBM/dbm.h"
#include "MDB/mdb_obj.h"
#include "TSK/tsk.h"

#include <atomic>
#include <cstring>
#include <thread>

namespace {

using namespace bld_test;

constexpr std::uint16_t kMarker = 777; // the product id that only the stored records give

class Life : public BldTest {
protected:
    // Replaces the main tag file and loads the store from the files again.
    void store_tags(const std::vector<tagfile::Tag> &tags) {
        nvm_term();
        device_.write_file(tagfile::path(0), tagfile::encode(tagfile::saved(tags)));
        nvm_init();
    }
    // Three maps in slot 2 and, by hand, their stored records marked with the product id.
    tagfile::MapRecords three_maps(Bytes *image = nullptr, Layout *layout = nullptr) {
        Layout l;
        const Bytes b = place(2, maps_image(3), &l);
        std::vector<ListedMap> maps(3);
        for (unsigned i = 0; i < 3; ++i) {
            maps[i].name = map_name(i);
            maps[i].key = 1000 + i;
            maps[i].prod_id = kMarker;
        }
        IndexEntry e;
        e.slot = 2;
        e.first_key = 1000;
        if (image)
            *image = b;
        if (layout)
            *layout = l;
        return tagfile::map_records(maps, l, container_identity(b, l), {e});
    }
    static std::uint16_t prod_id(mdb_map_id id) {
        const mdb_map_rec *r = mdb_map_get(id);
        return r ? static_cast<std::uint16_t>(r[70] | r[71] << 8) : 0xFFFF;
    }
};

// Stored records are checked first: a damaged one makes its container count as changed.
TEST_F(Life, DamagedRecordsAreReadAgain) {
    using D = tagfile::Damage;
    for (D d : {D::None, D::ListCount, D::ListSize, D::ListFormat, D::ListNoMaps, D::SetShort,
                D::IndexCount, D::IndexSize, D::FeatureSize, D::NoFeature}) {
        SCOPED_TRACE(static_cast<int>(d));
        mdb_lst_clear();
        fil_open_image(2, false);
        tagfile::MapRecords r = three_maps();
        tagfile::damage(r, d);
        store_tags(tagfile::tags(r));
        mdb_init_glbl();
        mdb_start();
        EXPECT_EQ(mdb_map_total(), 3);
        const bool taken = d == D::None;
        EXPECT_EQ(prod_id(0x2000), taken ? kMarker : 0);
        EXPECT_EQ(mdb_map_is_idx(0x8000), taken)
            << "an index with no MDR comes only from the store";
        // What a read anew leaves: its own records only.
        if (!taken) {
            ASSERT_EQ(stored(tagfile::kMapListTag).size(), 1u);
            EXPECT_EQ(get_le(stored(tagfile::kMapListTag)[0], 48 + 70, 2), 0u);
            EXPECT_TRUE(stored(tagfile::kProductIndexTag).empty());
        }
    }
}

// A product-index record made for another slot is corrected to the slot where the container lies.
TEST_F(Life, StoredIndexesFollowTheirContainer) {
    tagfile::MapRecords r = three_maps();
    r.indexes[0][12] = 5;
    store_tags(tagfile::tags(r));
    mdb_init_glbl();
    mdb_start();
    ASSERT_NE(mdb_idx_get(0x8000), nullptr);
    EXPECT_EQ(mdb_idx_get(0x8000)[0], 2);
    EXPECT_EQ(stored(tagfile::kProductIndexTag).at(0)[12], 2);
}

// Old containers' records go once the stored map lists take 199951 bytes or more; the records of
// the containers listed now stay.
TEST_F(Life, OldContainersAreTrimmed) {
    tagfile::MapRecords now = three_maps();
    std::vector<ListedMap> full(75);
    for (unsigned i = 0; i < 75; ++i)
        full[i].name = map_name(i), full[i].key = 5000 + i;
    Layout none;
    none.parts.resize(1);
    tagfile::MapRecords all;
    for (std::uint32_t old = 0; old < 40; ++old) { // 40 x 5448 bytes
        const tagfile::MapRecords r = tagfile::map_records(full, none, {0xABC000 + old, 99});
        all.lists.push_back(r.lists[0]);
        all.sets.push_back(r.sets[0]);
        all.features.push_back(r.features[0]);
    }
    for (const Bytes &b : now.lists)
        all.lists.push_back(b);
    for (const Bytes &b : now.sets)
        all.sets.push_back(b);
    all.indexes = now.indexes;
    all.features.push_back(now.features[0]);
    store_tags(tagfile::tags(all));
    mdb_init_glbl();
    mdb_start();
    EXPECT_EQ(prod_id(0x2000), kMarker) << "taken from the store";
    std::size_t bytes = 0;
    const auto lists = stored(tagfile::kMapListTag);
    for (const Bytes &b : lists)
        bytes += b.size();
    EXPECT_LT(bytes, 0x30D0Fu);
    EXPECT_GE(bytes + 5448, 0x30D0Fu) << "no more than needed";
    // The oldest went first, with their map sets and feature records.
    EXPECT_NE(get_le(lists.front(), 8, 4), 0xABC000u);
    EXPECT_EQ(get_le(lists.back(), 8, 4), get_le(now.lists[0], 8, 4));
    EXPECT_EQ(stored(tagfile::kMapSetTag).size(), lists.size());
    EXPECT_EQ(stored(tagfile::kFeatureTag).size(), lists.size());
}

TEST_F(Life, SettingsAndDetailedMaps) {
    // A setting byte other than 0 and 1 is read as 1 and written back.
    nvm_chunk_ref ref = nullptr;
    const std::uint8_t seven = 7, one = 1;
    nvm_write(4125, &seven, 1, &ref);
    ref = nullptr;
    nvm_write(4359, &one, 1, &ref); // the last start had detailed maps
    mdb_init_glbl();
    std::uint8_t v = 0;
    ref = nullptr;
    nvm_read(4125, &v, 1, &ref);
    EXPECT_EQ(v, 1);
    // No map image at all: done, nothing listed, and the detailed maps are gone.
    mdb_start();
    mdb_bld_status st{};
    mdb_bld_status_get(&st);
    EXPECT_EQ(st.phase, 4);
    EXPECT_EQ(mdb_map_total(), 0);
    EXPECT_TRUE(raised(193));
    ref = nullptr;
    nvm_read(4359, &v, 1, &ref);
    EXPECT_EQ(v, 0);
    // Detailed maps now: the byte becomes 1 and nothing is raised.
    place(2, maps_image(1));
    clear_events();
    mdb_start();
    EXPECT_FALSE(raised(193));
    ref = nullptr;
    nvm_read(4359, &v, 1, &ref);
    EXPECT_EQ(v, 1);
}

// The user-data hooks bring the map database up between events 107 and 106.
TEST_F(Life, UserDataHooks) {
    place(2, maps_image(2));
    dbm_init();
    clear_events();
    dbm_start();
    const auto e = events();
    ASSERT_GE(e.size(), 3u);
    EXPECT_EQ(e.front(), 107);
    EXPECT_EQ(e.back(), 106);
    EXPECT_TRUE(raised(200));
    EXPECT_EQ(mdb_map_total(), 2);
    dbm_stop();
}

// Reloads after storage changes: a card added, a card removed.
TEST_F(Life, ReloadFollowsTheCards) {
    place(2, maps_image(2));
    mdb_start();
    // Results the find engine kept from the maps before the change.
    for (std::uint8_t type : {std::uint8_t{MDB_OBJ_ISECT}, std::uint8_t{5}}) {
        mdb_glbl_list l{};
        mdb_glbl_list_get(type, &l);
        *l.count = 1;
        std::memset(l.list, 0x11, l.entry_size);
    }
    mdb_ctx_release();
    place(4, maps_image(3, 3000, "CARD MAPS"));
    clear_events();
    mdb_reload();
    EXPECT_TRUE(raised(106));
    for (std::uint8_t type : {std::uint8_t{MDB_OBJ_ISECT}, std::uint8_t{5}}) {
        mdb_glbl_list l{};
        mdb_glbl_list_get(type, &l);
        EXPECT_EQ(*l.count, 0) << "list of type " << int(type) << " emptied";
        EXPECT_EQ(l.list[0], 0) << "first entry emptied";
    }
    EXPECT_EQ(keys(4), (std::vector<std::uint32_t>{3000, 3001, 3002}));
    EXPECT_EQ(mdb_map_total(), 5);
    mdb_ctx_release();
    fil_open_image(4, false);
    device_.remove_card("CARD1");
    mdb_reload();
    EXPECT_TRUE(keys(4).empty());
    EXPECT_EQ(mdb_map_total(), 2);
}

std::atomic<bool> g_given{false};
std::atomic<bool> g_build_saw_given{false};

// A reload waits while a find holds the search semaphore.
TEST_F(Life, ReloadWaitsForARunningFind) {
    place(2, maps_image(2));
    mdb_start();
    tsk_sem *sem = nullptr;
    mdb_ctx_search(&sem);
    ASSERT_EQ(tsk_sem_take(sem), 1);
    g_given = false;
    g_build_saw_given = false;
    g_on_event = [](vpm_evt_code code) {
        if (code == 200)
            g_build_saw_given = g_given.load();
    };
    std::thread reload([] { mdb_reload(); });
    // The reload cannot build before the find ends.
    g_given = true;
    tsk_sem_give(sem);
    reload.join();
    EXPECT_TRUE(g_build_saw_given);
    EXPECT_EQ(mdb_map_total(), 2);
}

// The storage-change handling stops a running build from another thread: the slot being read is
// dropped without event 194.
TEST_F(Life, StopFromAnotherThread) {
    place(2, maps_image(20));
    static std::thread *release = nullptr;
    g_on_event = [](vpm_evt_code code) {
        if (code != 200 || release)
            return;
        release = new std::thread([] { mdb_ctx_release(); });
        while (!mdb_stop_flag())
            std::this_thread::yield();
    };
    std::thread reload([] { mdb_reload(); });
    reload.join();
    g_on_event = nullptr;
    ASSERT_NE(release, nullptr);
    release->join();
    delete release;
    release = nullptr;
    EXPECT_EQ(mdb_map_total(), 0);
    EXPECT_FALSE(raised(194));
    EXPECT_FALSE(mdb_stop_flag());
}

// After the settings store is loaded again from its files, the list writes its map sets where
// they now lie.
TEST_F(Life, ReloadedStoreIsBoundAgain) {
    place(2, maps_image(3));
    mdb_start();
    nvm_flush();
    nvm_term();
    nvm_init();
    mdb_load_nvm();
    const mdb_obj_key k = map_key_of(0x2002);
    EXPECT_EQ(mdb_map_set_enable(&k, 0), 0u);
    const auto sets = stored(tagfile::kMapSetTag);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(get_le(sets[0], 12 + 8, 4) >> 31, 0u) << "the map set was written";
    EXPECT_EQ(get_le(sets[0], 12 + 4, 4) >> 31, 1u);
}

// Switching maps on and off, one at a time.
TEST_F(Life, SwitchingOneMap) {
    place(2, maps_image(2));
    mdb_start();
    mdb_obj_key k = map_key_of(0x2001);
    struct Case {
        const char *what;
        mdb_obj_key key;
        std::uint32_t result;
        bool event;
    };
    mdb_obj_key no_map = k, other_type = k, index = k, unknown = k;
    no_map.map_key = 0;
    other_type.type = 3;
    index.data[1] = 0x00, index.data[2] = 0x80;
    unknown.map_key = 4242;
    const Case cases[] = {
        {"map key 0", no_map, 1, false},      {"not a map", other_type, 1, false},
        {"a product index", index, 1, false}, {"no entry has the key", unknown, 0, false},
        {"a listed map", k, 0, true},
    };
    for (const Case &c : cases) {
        clear_events();
        EXPECT_EQ(mdb_map_set_enable(&c.key, 0), c.result) << c.what;
        EXPECT_EQ(raised(40), c.event) << c.what;
    }
    EXPECT_FALSE(mdb_map_enabled(0x2001));
    EXPECT_FALSE(mdb_map_shown(0x2001));
    EXPECT_TRUE(mdb_map_enabled(0x2000));
    EXPECT_EQ(mdb_map_prod_state(0x2000), 1);
    mdb_map_set_enable(&k, 1);
    EXPECT_EQ(mdb_map_prod_state(0x2000), 2);
    EXPECT_EQ(mdb_map_prod_state(0x2005), 0);
}

// Many maps at once: by product classes or by the product of a map, over chosen chunks.
TEST_F(Life, SwitchingByProductOrClass) {
    // The store's base map makes slot 1 the base-map slot.
    place(1, maps_image(0));
    auto chunk = [](unsigned slot, std::vector<std::uint16_t> kinds, std::uint32_t base) {
        std::vector<ListedMap> maps(kinds.size());
        for (std::size_t i = 0; i < kinds.size(); ++i)
            maps[i].name = "M", maps[i].key = base + static_cast<std::uint32_t>(i),
            maps[i].prod_kind = kinds[i];
        Layout none;
        none.parts.resize(1);
        const Bytes l = map_list_record(maps, none);
        const Bytes s = map_set_record(maps, {true, false});
        mdb_lst_link(slot, l.data(), l.size(), s.data(), s.size());
    };
    // Classes: kind 1 is class 0, kind 6 class 1, kind 7 class 2.
    struct Case {
        std::uint32_t value, mode;
        std::vector<bool> on; // maps 0x1000, 0x1001, 0x2000, 0x2001
    };
    const Case cases[] = {
        {0x1, 0x0, {true, false, false, false}},    {0x2, 0x100, {true, true, true, true}},
        {0x2, 0x1, {false, true, true, false}},     {0x4, 0x2, {true, false, true, false}},
        {0x1001, 0x20, {false, true, false, true}}, {0x1001, 0x120, {true, false, true, false}},
        {0x1001, 0x220, {true, true, true, true}},  {0xFFFF, 0x20, {false, false, false, false}},
        {0x4, 0x3, {false, false, true, false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " mode " << c.mode);
        mdb_lst_clear();
        chunk(1, {1, 6}, 10);
        chunk(2, {7, 6}, 20);
        clear_events();
        EXPECT_EQ(mdb_map_set_list(c.value, c.mode), 0);
        EXPECT_TRUE(raised(40));
        const std::vector<bool> on = {mdb_map_enabled(0x1000), mdb_map_enabled(0x1001),
                                      mdb_map_enabled(0x2000), mdb_map_enabled(0x2001)};
        EXPECT_EQ(on, c.on);
    }
}

} // namespace
