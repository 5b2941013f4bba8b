// The waypoint index space: its classes, the user class over the user waypoint store, the sweep
// of map waypoints nothing refers to, and point information of every reference kind.

#include "DBM/dbm.h"
#include "MDB/mdb.h"
#include "MDB/mdb_obj.h"
#include "NAV/nav_stub.h"
#include "NVM/nvm.h"
#include "TSK/tsk.h"
#include "UDB/udb.h"
#include "VPM/vpm_hub.h"
#include "support/device/device.h"
#include "support/engine/engine.h"

#include "ce/files.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The hooks below are plain functions or lambdas without captures, so the values they answer with
// have to live at file level. 0xFFFF stands for no destination.
std::uint16_t g_dest = 0xFFFF;
// Vias by route number. For route_get and route_find a number without an entry here is a route
// that does not exist.
std::map<std::uint8_t, std::vector<std::uint16_t>> g_routes;
std::vector<std::uint16_t> g_deleted; // indexes of the map manager's "deleted" changes

// Members are built in the order declared and destroyed in reverse, so the device is there before
// the engine starts and until after it has gone. SetUp runs when all three stand.
class Space : public ::testing::Test {
protected:
    // The file-level variables outlive a test, so they are put back here before the hooks that
    // read them go in.
    void SetUp() override {
        dbm_init();
        g_dest = 0xFFFF;
        g_routes.clear();
        g_deleted.clear();
        nav_stub_set(&kNav);
        udb_data_set(&kRoutes);
        // Starting from the default hub keeps its other entries filled; the three assignments
        // below replace just what the tests steer or watch.
        hub_ = vpm_hub_default();
        hub_.post_ui = [](std::uint16_t, std::uintptr_t) {};
        hub_.dest_wpt = [] { return g_dest; };
        // Events come untyped, so kind 31 is picked out and its first two bytes are copied as the
        // index. Other kinds, and a null pointer, leave g_deleted alone.
        hub_.map_event = [](std::uint8_t kind, const void *data) {
            std::uint16_t w = 0;
            if (kind == 31 && data) {
                std::memcpy(&w, data, 2);
                g_deleted.push_back(w);
            }
        };
        vpm_hub_set(&hub_);
    }
    // GoogleTest calls this before the members are destroyed, so hub_ is withdrawn while it still
    // exists.
    void TearDown() override {
        vpm_hub_set(nullptr);
        udb_data_set(nullptr);
        nav_stub_set(nullptr);
    }

    // A map waypoint of a user point object at a place (its reference r tells them apart).
    static dbm_wpt_idx map_wpt(std::uint32_t r, std::int32_t lat = 0x100000, std::int32_t lon = 0) {
        // With the place left at its default, two of these objects differ in the reference alone:
        // r = 0 gives 0xFFFFF000, r = 1 gives 0xFFFFEFFF. Equal values of r would describe the
        // same object.
        mdb_obj_desc d{};
        d.map_key = 0x80010000;
        d.lat = lat;
        d.lon = lon;
        d.ref = 0xFFFFF000u - r;
        mdb_obj_key key{};
        mdb_obj_key_make(MDB_OBJ_AT_POS, &key, &d);
        std::uint8_t packed[16];
        mdb_obj_key_pack(key, packed);
        dbm_wpt_idx idx = 0xFFFF;
        // A create of kind 3 takes the packed 16-byte key, yet the index it hands out lies in
        // class 2, from 0x2000 up.
        EXPECT_EQ(dbm_wpt_create(3, packed, &idx), 1) << r;
        return idx;
    }
    // Kind 0 takes a whole record. A name longer than the field is cut by snprintf, which still
    // ends it with a zero.
    static dbm_wpt_idx user_wpt(const char *name, utl_pos_sc pos = {0x1000, 0x2000}) {
        udb_wpt_rec w{};
        w.symbol = 26;
        w.altitude = 12.5f;
        w.pos = pos;
        std::snprintf(w.name, sizeof w.name, "%s", name);
        dbm_wpt_idx idx = 0xFFFF;
        EXPECT_EQ(dbm_wpt_create(0, &w, &idx), 1) << name;
        return idx;
    }
    // Kind 20 is the answer for an index with nothing behind it, be it 0xFFFF or an empty slot.
    static bool held(dbm_wpt_idx idx) { return dbm_wpt_get_kind(idx) != 20; }

    // The table is filled by position, so the destination lambda has to stay sixth. It reads the
    // same g_dest as the hub's dest_wpt, and the two therefore agree.
    static constexpr nav_stub_hooks kNav = {
        nullptr, nullptr, nullptr, nullptr, nullptr, [] { return g_dest; },
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
        nullptr, nullptr};
    // Answers the header request alone; another request or an unknown route gives 0 and leaves out
    // untouched. The record goes out as a memory handle, not as a pointer.
    static std::uint8_t route_get(std::uint8_t request, std::uint8_t route, void *out) {
        const auto it = g_routes.find(route);
        if (request != UDB_RTE_HDR || it == g_routes.end())
            return 0;
        tsk_mhndl h = 0;
        tsk_mem_alloc(sizeof(udb_rte_rec), TSK_MEM_UNOWNED, &h);
        auto *rec = static_cast<udb_rte_rec *>(tsk_mem_lock(h));
        // Fields the fake does not fill read as zero.
        std::memset(static_cast<void *>(rec), 0, sizeof *rec);
        rec->count = static_cast<std::uint16_t>(it->second.size());
        // Two bytes for each via. The list in g_routes has to fit into vias; the tests use one
        // entry.
        std::memcpy(rec->vias, it->second.data(), 2u * rec->count);
        *static_cast<tsk_mhndl *>(out) = h;
        return UDB_OK;
    }
    // Gives the position of the first match. 1501 answers both for an unknown route and for a
    // waypoint that is not on it.
    static std::uint16_t route_find(std::uint16_t wpt, std::uint8_t route) {
        const auto it = g_routes.find(route);
        if (it == g_routes.end())
            return 1501;
        for (std::size_t i = 0; i < it->second.size(); ++i)
            if (it->second[i] == wpt)
                return static_cast<std::uint16_t>(i);
        return 1501;
    }
    static constexpr udb_data_hooks kRoutes = {&route_get, &route_find};

    tessel::test::Device device_;
    vpm_hub_callees hub_{};
    tessel::test::EngineStart engine_;
};

TEST_F(Space, ClassesAndConversions) {
    // Both ends of the first three ranges of 0x1000 indexes are tried; from 0x3000 on, 0xFFFF
    // included, the class is 3.
    struct Case {
        dbm_wpt_idx idx;
        std::uint8_t cls;
    } const cases[] = {{0, 0},      {0x0FFF, 0}, {0x1000, 1}, {0x1FFF, 1},
                       {0x2000, 2}, {0x2FFF, 2}, {0x3000, 3}, {0xFFFF, 3}};
    for (const Case &c : cases)
        EXPECT_EQ(dbm_wpt_class(c.idx), c.cls) << c.idx;
    // Mode 1 turns a number within a class into an index, mode 0 goes back: class 1 makes 0x1005
    // into 5. "None" is 0xFFFF as an index but 255 within class 1, so it has to be translated
    // rather than masked.
    struct Conv {
        std::uint8_t cls, mode;
        std::uint16_t in, out;
    } const convs[] = {{1, 1, 255, 0xFFFF}, {1, 0, 0x1005, 5},      {1, 0, 0xFFFF, 255},
                       {2, 0, 0x2007, 7},   {2, 1, 0xFFFF, 0xFFFF}, {0, 1, 12, 12},
                       {3, 1, 12, 0xFFFF}};
    for (const Conv &c : convs) {
        // No row expects 0x4242, so a call that leaves the result unwritten fails.
        std::uint16_t out = 0x4242;
        dbm_wpt_call(&out, &c.in, c.cls, c.mode);
        EXPECT_EQ(out, c.out) << int(c.cls) << " " << int(c.mode) << " " << c.in;
    }
    char name[26];
    // The call fails and still fills the name, with ten underscores, so a caller that shows the
    // buffer has something to show.
    EXPECT_EQ(dbm_wpt_get(10, 0xFFFF, name), 0);
    EXPECT_STREQ(name, "__________");
    EXPECT_EQ(dbm_wpt_get_kind(0xFFFF), 20);
}

TEST_F(Space, TheUserClassAnswersFromTheStore) {
    const dbm_wpt_idx w = user_wpt("Harbour Master Office");
    ASSERT_EQ(dbm_wpt_class(w), 0);
    // The summary is 36 bytes: the name at 0, the symbol at 26 and the position at 28, which is 26
    // + 2 + 8.
    std::uint8_t sum[36] = {};
    ASSERT_EQ(dbm_wpt_get(5, w, sum), 1);
    EXPECT_STREQ(reinterpret_cast<const char *>(sum), "Harbour Master Office");
    std::uint16_t symbol = 0;
    std::memcpy(&symbol, sum + 26, 2);
    EXPECT_EQ(symbol, 26);
    utl_pos_sc pos{};
    std::memcpy(&pos, sum + 28, 8);
    EXPECT_EQ(pos.lat, 0x1000);
    EXPECT_EQ(pos.lon, 0x2000);
    EXPECT_EQ(dbm_wpt_get_kind(w), 0);
    float alt = 0;
    ASSERT_EQ(dbm_wpt_get(8, w, &alt), 1);
    // The tolerance leaves room for a store that keeps the altitude more coarsely than a float.
    EXPECT_NEAR(alt, 12.5f, 0.12f);
    std::uint8_t category = 0;
    EXPECT_EQ(dbm_wpt_get(9, w, &category), 0) << "user waypoints have no category";
    udb_wpt_rec rec{};
    ASSERT_EQ(dbm_wpt_get(7, w, &rec), 1);
    EXPECT_STREQ(rec.name, "Harbour Master Office");

    // An empty slot.
    char name[26];
    EXPECT_EQ(dbm_wpt_get(10, w + 1, name), 0);
    EXPECT_STREQ(name, "__________");
    EXPECT_EQ(dbm_wpt_get_kind(w + 1), 20);

    // Names for fields of a given size: cut, or shortened.
    char out[10];
    // Ten bytes hold nine characters and the zero. Mode 1 cuts the name there, in the middle of
    // "Master"; mode 0 has to find another text that fits.
    EXPECT_EQ(dbm_wpt_get_name(1, w, out, sizeof out), 1);
    EXPECT_STREQ(out, "Harbour M");
    EXPECT_EQ(dbm_wpt_get_name(0, w, out, sizeof out), 1);
    EXPECT_LE(std::strlen(out), 9u);
    EXPECT_STRNE(out, "Harbour M") << "shortened, not cut: " << out;
    // Unlike request 10, this call gives an empty string for an empty slot, not underscores.
    EXPECT_EQ(dbm_wpt_get_name(1, w + 1, out, sizeof out), 0);
    EXPECT_STREQ(out, "");
}

// The reference table full of map waypoints of which only the destination is referenced: the
// next create sweeps the others away and succeeds.
TEST_F(Space, AFullTableIsSweptOnceAndTheCreateTriedAgain) {
    std::vector<dbm_wpt_idx> made;
    for (std::uint32_t r = 0; r < MDB_WPT_SLOTS; ++r)
        made.push_back(map_wpt(r));
    // Slots are handed out in order, so the last create got the last index and the table is now
    // full.
    ASSERT_EQ(made.back(), 0x2000 + MDB_WPT_SLOTS - 1);
    // The picks avoid slot 0, so the sweep can free it and the new waypoint lands at 0x2000.
    // made[0] then names the new waypoint, which is why made[1] is checked as a swept one.
    const dbm_wpt_idx dest = made[100], active = made[200], saved = made[300];
    g_dest = dest;
    g_routes[52] = {active};
    g_routes[7] = {saved}; // a saved route keeps its vias by value
    const dbm_wpt_idx fresh = map_wpt(MDB_WPT_SLOTS);
    EXPECT_EQ(fresh, 0x2000) << "the first slot freed";
    EXPECT_TRUE(held(dest));
    EXPECT_TRUE(held(active));
    EXPECT_FALSE(held(saved));
    EXPECT_FALSE(held(made[1]));
    EXPECT_TRUE(g_deleted.empty()) << "no events for swept waypoints";
}

TEST_F(Space, InUseAndDelete) {
    const dbm_wpt_idx user = user_wpt("HOME");
    const dbm_wpt_idx dest = map_wpt(1), via = map_wpt(2), loose = map_wpt(3);
    g_dest = dest;
    g_routes[50] = {via};
    // The user waypoint counts as in use though neither the destination nor a route names it.
    struct Case {
        dbm_wpt_idx idx;
        bool in_use;
    } const cases[] = {{user, true},   {dest, true},    {via, true},
                       {loose, false}, {0x1000, false}, {0xFFFF, false}};
    for (const Case &c : cases)
        EXPECT_EQ(dbm_wpt_in_use(c.idx), c.in_use) << c.idx;

    // Request 13 spares a waypoint in use, while 14 removes it even from a route. Request 12
    // refuses the destination. The refusals leave no event, so g_deleted holds just two indexes,
    // in the order of deletion.
    EXPECT_EQ(dbm_wpt_delete(13, via), 0);
    EXPECT_EQ(dbm_wpt_delete(13, loose), 1);
    EXPECT_FALSE(held(loose));
    EXPECT_EQ(dbm_wpt_delete(14, via), 1);
    EXPECT_FALSE(held(via));
    EXPECT_EQ(dbm_wpt_delete(12, dest), 0);
    EXPECT_TRUE(held(dest));
    EXPECT_EQ(g_deleted, (std::vector<std::uint16_t>{loose, via}));

    // Every held waypoint of every class, class by class.
    std::vector<dbm_wpt_idx> all;
    // The cursor starts before the first index of class 0 and is moved on by the call itself, so
    // the loop has no step of its own.
    for (dbm_wpt_cursor c{0, 0xFFFF}; dbm_wpt_next_any(&c);)
        all.push_back(c.idx);
    EXPECT_EQ(all, (std::vector<dbm_wpt_idx>{user, dest}));
}

TEST_F(Space, AFullUserStoreFailsWithoutASweep) {
    const dbm_wpt_idx loose = map_wpt(1);
    // user_wpt expects each create to succeed, so the loop also proves that 998 waypoints fit.
    for (int i = 0; i < 998; ++i) {
        char n[16];
        std::snprintf(n, sizeof n, "U%03d", i);
        user_wpt(n);
    }
    udb_wpt_rec w{};
    std::snprintf(w.name, sizeof w.name, "ONE MORE");
    dbm_wpt_idx idx = 0;
    EXPECT_EQ(dbm_wpt_create(0, &w, &idx), 0);
    // The failed create overwrites the 0 with 0xFFFF; 0 would be a valid user index.
    EXPECT_EQ(idx, 0xFFFF);
    EXPECT_TRUE(held(loose));
}

TEST_F(Space, PointInformationOfEveryReferenceKind) {
    const dbm_wpt_idx user = user_wpt("CAMP", {0x3000, 0x4000});
    mdb_obj_key post{};
    dbm_wpt_idx map = 0xFFFF;
    ASSERT_TRUE(mdb_usr_pt_make(0x5000, 0x6000, "POST", &post, &map));
    std::uint16_t local = 0;
    // Kind 2 below takes the number within class 2, so the index from mdb_usr_pt_make is converted
    // first.
    dbm_wpt_call(&local, &map, 2, 0);
    std::uint8_t key[16];
    mdb_obj_key_pack(post, key);

    // Kinds 0 and 1 carry a waypoint index, 2 a number within the map class and 3 the packed key.
    // The last two name the same point and must agree.
    dbm_pt_ref refs[4] = {};
    refs[0].kind = 0, refs[0].wpt = user;
    refs[1].kind = 1, refs[1].wpt = user;
    refs[2].kind = 2, refs[2].wpt = local;
    refs[3].kind = 3, std::memcpy(refs[3].key, key, 16);
    struct Want {
        const char *name;
        std::int32_t lat;
        std::uint16_t symbol;
    } const want[4] = {
        {"CAMP", 0x3000, 26}, {"CAMP", 0x3000, 26}, {"POST", 0x5000, 148}, {"POST", 0x5000, 148}};
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        std::uint8_t sum[36] = {};
        ASSERT_EQ(dbm_pt_get_info(15, &refs[k], sum), 1);
        EXPECT_STREQ(reinterpret_cast<const char *>(sum), want[k].name);
        std::uint16_t symbol = 0;
        std::memcpy(&symbol, sum + 26, 2);
        EXPECT_EQ(symbol, want[k].symbol);
        utl_pos_sc pos{};
        ASSERT_EQ(dbm_pt_get_info(17, &refs[k], &pos), 1);
        EXPECT_EQ(pos.lat, want[k].lat);
        // Cleared so that the value left from the summary cannot pass for an answer.
        symbol = 0;
        ASSERT_EQ(dbm_pt_get_smbl(&refs[k], 0, &symbol), 1);
        EXPECT_EQ(symbol, want[k].symbol);
        // The junk shows that the name is really written. Request 19 then fails for all four
        // kinds.
        char name[26] = "junk";
        ASSERT_EQ(dbm_pt_get_info(16, &refs[k], name), 1);
        EXPECT_STREQ(name, want[k].name);
        EXPECT_EQ(dbm_pt_get_info(19, &refs[k], name), 0);
    }

    // A key nobody knows: no answer, and the symbol of a feature without one.
    dbm_pt_ref unknown{};
    unknown.kind = 3;
    std::uint16_t symbol = 0;
    EXPECT_EQ(dbm_pt_get_info(18, &unknown, &symbol), 0);
    // The symbol is written although the call returns 0.
    EXPECT_EQ(symbol, 148);
    dbm_pt_ref odd{};
    // The kinds end at 3, so 4 is refused and leaves a line in the error log. Just part of that
    // line is compared.
    odd.kind = 4;
    EXPECT_EQ(dbm_pt_get_info(15, &odd, &symbol), 0);
    EXPECT_NE(device_.read_file(u"\\Morvex\\ERRLOG.TXT").find("reference of unknown kind 4"),
              std::string::npos);
}

} // namespace
