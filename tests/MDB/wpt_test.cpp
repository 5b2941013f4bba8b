// The map-object reference table: records built from live objects and kept when their maps are
// gone, through a restart, full, with duplicates and damaged chunks; addresses, intersection names
// and the attribute query that falls back to the table.

#include "MDB/obj_fixture.h"

#include "DBM/dbm.h"
#include "MDB/mdb_int.h"
#include "MDB/mdb_smbl.h"
#include "NVM/nvm.h"
#include "support/tagfile/tagfile.h"

namespace {

using namespace obj_test;
namespace tagfile = tessel::test::tagfile;

class Wpt : public ObjTest {
protected:
    static std::vector<std::string> chunks() {
        std::vector<std::string> out;
        nvm_chunk_ref ref = nullptr;
        for (std::uint32_t n = nvm_get(tagfile::kRefTableTag, &ref); n != NVM_NONE;
             n = nvm_get(tagfile::kRefTableTag, &ref))
            out.emplace_back(static_cast<const char *>(ref), n);
        return out;
    }
    static void put_chunk(const std::string &b) {
        nvm_chunk_ref ref = nullptr;
        nvm_write(tagfile::kRefTableTag, b.data(), static_cast<std::uint32_t>(b.size()), &ref);
    }
    static std::string name(std::uint16_t slot, unsigned size = 51) {
        std::vector<char> out(size);
        mdb_wpt_name(slot, out.data(), size);
        return out.data();
    }
    static std::string text_attr(const mdb_obj_key &k, std::uint32_t id) {
        char buf[51] = "junk";
        mdb_attr_size size{51, 0, 0, 0};
        mdb_attr_req q{id, &size, buf};
        return mdb_obj_attr_query(&k, 1, &q) == 0 ? buf : "(failed)";
    }
};

// A point keeps its name, position and symbol after its map is gone.
TEST_F(Wpt, SavedObjectOutlivesItsMap) {
    load(MapFiles{});
    g_live[7] = {0x10000100, 0x20000200, "BLUE LAGOON CAFE", "", "", "", 0x2A, 14, 77};
    const mdb_obj_key k = key(5, 7);
    std::uint16_t slot = 0;
    ASSERT_EQ(mdb_wpt_add(0, &k, &slot), 0);
    EXPECT_EQ(slot, 0);
    ASSERT_EQ(chunks().size(), 1u);
    const std::string rec = chunks()[0];
    ASSERT_EQ(rec.size(), 29u + 16u);
    EXPECT_EQ(rec.substr(26, 2), std::string("\x2A\x0E", 2));
    EXPECT_EQ(rec.substr(28), std::string("BLUE LAGOON CAFE") + '\0');
    std::uint16_t sym = 0;
    ASSERT_EQ(mdb_wpt_get(10, slot, &sym), 0);
    EXPECT_EQ(sym, 77) << "the live map's symbol";
    EXPECT_EQ(mdb_wpt_get(8, slot, &sym), 0) << "its map is loaded";

    mdb_lst_clear();
    g_live.clear();
    EXPECT_EQ(name(slot), "BLUE LAGOON CAFE");
    EXPECT_EQ(text_attr(k, 89), "BLUE LAGOON CAFE");
    std::int32_t pos[2] = {};
    mdb_attr_size s8{8, 0, 0, 0};
    mdb_attr_req q{24, &s8, pos};
    ASSERT_EQ(mdb_obj_attr_query(&k, 1, &q), 0);
    EXPECT_EQ(pos[0], 0x10000100);
    ASSERT_EQ(mdb_wpt_get(10, slot, &sym), 0);
    EXPECT_EQ(sym, mdb_poi_sub_symbol(0x2A, 14, nullptr));
    EXPECT_EQ(mdb_wpt_get(8, slot, &sym), 1);
    std::uint8_t cat = 0;
    ASSERT_EQ(mdb_wpt_get(4, slot, &cat), 0);
    EXPECT_EQ(cat, 3);
    txt_set_language(0);
    EXPECT_EQ(text_attr(k, 91), "Cafe/Diner");
    EXPECT_EQ(text_attr(key(5, 8), 89), "(failed)") << "in neither map nor table";

    // Through a restart: the tag files are written and read again.
    nvm_term();
    nvm_init();
    mdb_wpt_load();
    EXPECT_EQ(name(slot), "BLUE LAGOON CAFE");
    std::uint16_t walk = MDB_WPT_NONE;
    EXPECT_TRUE(mdb_wpt_next(&walk));
    EXPECT_EQ(walk, 0);
    EXPECT_FALSE(mdb_wpt_next(&walk));
    mdb_wpt_del(slot);
    EXPECT_TRUE(chunks().empty());
    EXPECT_EQ(mdb_wpt_name(slot, nullptr, 0), 1);
}

TEST_F(Wpt, DuplicatesAndAFullTable) {
    load(MapFiles{});
    g_live[1] = {1, 2, "A", "", "", "", 0x2B, 1, 0};
    mdb_obj_key k = key(20, 1);
    std::uint16_t slot = 0, again = 0;
    ASSERT_EQ(mdb_wpt_add(0, &k, &slot), 0);
    k.data[3] = 0x55; // bytes 10-15 do not name a type-20 object
    EXPECT_EQ(mdb_wpt_add(1, &k, &again), 9);
    EXPECT_EQ(again, slot);
    EXPECT_EQ(chunks().size(), 1u) << "nothing written";

    // A full table from stored chunks.
    tagfile::RefRecord r;
    r.part = std::string("\x2A\x00X\x00", 4);
    for (unsigned s = 0; s < MDB_WPT_SLOTS; ++s) {
        r.slot = static_cast<std::uint16_t>(s);
        r.key = {};
        r.key[4] = static_cast<std::uint8_t>(s);
        r.key[5] = static_cast<std::uint8_t>(s >> 8);
        r.key[8] = 5;
        put_chunk(tagfile::ref_record(r));
    }
    mdb_wpt_load();
    EXPECT_EQ(chunks().size(), MDB_WPT_SLOTS) << "the duplicate slot 0 was deleted";
    const mdb_obj_key fresh = key(5, 0xABCDE);
    ASSERT_EQ(mdb_wpt_add(0, &fresh, &slot), 10);
    EXPECT_EQ(slot, MDB_WPT_NONE);
    std::uint16_t last = 4093;
    EXPECT_TRUE(mdb_wpt_next(&last));
    EXPECT_EQ(last, 4094);
    EXPECT_FALSE(mdb_wpt_next(&last));
}

// A store that holds one object in two slots answers with the lower one, and with the other once
// the lower is deleted; an object looked up in a table of thousands is found in its slot.
TEST_F(Wpt, LookUpsAmongDuplicatesAndManyRecords) {
    load(MapFiles{});
    tagfile::RefRecord r;
    r.part = std::string("\x2A\x00X\x00", 4);
    const auto stored_key = [](unsigned id) {
        std::array<std::uint8_t, 16> k{};
        k[4] = static_cast<std::uint8_t>(id);
        k[5] = static_cast<std::uint8_t>(id >> 8);
        k[8] = 5;
        return k;
    };
    for (unsigned s = 0; s < 3000; ++s) {
        r.slot = static_cast<std::uint16_t>(s);
        r.key = stored_key(s == 2900 ? 7 : s);
        put_chunk(tagfile::ref_record(r));
    }
    mdb_wpt_load();
    const auto find = [&](unsigned id) {
        mdb_obj_key k{};
        mdb_obj_key_unpack(stored_key(id).data(), &k);
        std::uint16_t slot = MDB_WPT_NONE;
        return mdb_wpt_find(3, &k, &slot) == 0 ? slot : MDB_WPT_NONE;
    };
    EXPECT_EQ(find(7), 7);
    EXPECT_EQ(find(2899), 2899);
    EXPECT_EQ(find(2900), MDB_WPT_NONE) << "slot 2900 holds object 7";
    EXPECT_EQ(find(4000), MDB_WPT_NONE);
    mdb_wpt_del(7);
    EXPECT_EQ(find(7), 2900);
    mdb_wpt_del(2900);
    EXPECT_EQ(find(7), MDB_WPT_NONE);
    // An added object takes the lowest free slot and is found there.
    const mdb_obj_key fresh = key(5, 0xABCDE);
    std::uint16_t slot = MDB_WPT_NONE;
    ASSERT_EQ(mdb_wpt_add(0, &fresh, &slot), 0);
    EXPECT_EQ(slot, 7);
    std::uint16_t found = MDB_WPT_NONE;
    EXPECT_EQ(mdb_wpt_find(3, &fresh, &found), 0);
    EXPECT_EQ(found, 7);
}

// Records added to a slot and deleted again and again leave the store as many chunks as the
// table has records, through a restart too; a slot deleted before a restart is taken again after.
TEST_F(Wpt, SlotsReusedWithoutGrowth) {
    load(MapFiles{});
    const char *const names[] = {"FIRST", "SECOND", "THIRD", "FOURTH", "FIFTH"};
    for (std::uint32_t id = 0; id < 6; ++id)
        g_live[id] = {1, 2, id < 5 ? names[id] : "KEPT", "", "", "", 0x2A, 1, 0};
    auto add = [&](std::uint32_t id) {
        const mdb_obj_key k = key(5, id);
        std::uint16_t slot = MDB_WPT_NONE;
        EXPECT_EQ(mdb_wpt_add(0, &k, &slot), 0) << id;
        return slot;
    };
    auto store_chunks = [] {
        nvm_stats st{};
        nvm_get_stats(&st);
        return st.chunks;
    };
    ASSERT_EQ(add(0), 0);
    ASSERT_EQ(add(5), 1);
    const std::uint32_t before = store_chunks();
    for (std::uint32_t id = 1; id < 5; ++id) {
        mdb_wpt_del(0);
        ASSERT_EQ(add(id), 0);
        EXPECT_EQ(store_chunks(), before) << id;
        EXPECT_EQ(chunks().size(), 2u) << id;
        EXPECT_EQ(name(0), names[id]);
    }
    mdb_wpt_del(0);
    nvm_term();
    nvm_init();
    mdb_wpt_load();
    EXPECT_EQ(chunks().size(), 1u) << "the deleted record is not saved";
    EXPECT_EQ(name(1), "KEPT");
    ASSERT_EQ(add(4), 0) << "the slot deleted before the restart";
    EXPECT_EQ(name(0), "FIFTH");
    mdb_wpt_del(0);
    ASSERT_EQ(add(3), 0);
    EXPECT_EQ(chunks().size(), 2u);
    nvm_term();
    nvm_init();
    mdb_wpt_load();
    EXPECT_EQ(name(0), "FOURTH");
    EXPECT_EQ(name(1), "KEPT");
    // A store cleared after a delete no longer knows the deleted chunk: the next record of the
    // slot is a new chunk.
    mdb_wpt_del(0);
    nvm_clear_all();
    ASSERT_EQ(add(2), 0);
    EXPECT_EQ(name(0), "THIRD");
    EXPECT_EQ(chunks().size(), 1u);
}

// Damaged chunks are deleted at load; a chunk of an unknown type stays and answers 1.
TEST_F(Wpt, DamagedChunks) {
    using D = tagfile::RefDamage;
    auto rec = [](std::uint16_t slot, std::uint8_t type, const std::string &part, D d) {
        tagfile::RefRecord r;
        r.key[0] = 1;
        r.key[4] = static_cast<std::uint8_t>(slot);
        r.key[8] = type;
        r.slot = slot;
        r.part = part;
        return tagfile::ref_record(r, d);
    };
    put_chunk(rec(0, 5, std::string("\x01\x02SHORT", 7), D::Short));
    put_chunk(rec(1, 5, std::string("\x01\x02LONG", 6), D::Long));
    put_chunk(rec(4095, 5, std::string("\x01\x02OUTSIDE\0", 10), D::None));
    put_chunk(rec(2, 5, std::string("\x01\x02UNENDED", 9), D::Unterminated));
    put_chunk(rec(3, 77, std::string("\x01\x02STRANGE\0", 10), D::None));
    put_chunk(rec(2, 5, std::string("\x01\x02TWICE\0", 8), D::None));
    mdb_wpt_load();
    ASSERT_EQ(chunks().size(), 2u);
    EXPECT_EQ(name(2), "UNENDED") << "the text ends at the chunk's end";
    mdb_wpt_desc d;
    EXPECT_EQ(mdb_wpt_get(7, 3, &d), 1);
    EXPECT_EQ(name(3), "");
    std::uint8_t cat = 0;
    ASSERT_EQ(mdb_wpt_get(4, 3, &cat), 0);
    EXPECT_EQ(cat, 9);
    for (std::uint16_t s : {0, 1})
        EXPECT_EQ(mdb_wpt_get(5, s, &d), 1);
}

// House numbers kept as numbers or as text, by add and by update.
TEST_F(Wpt, HouseNumbers) {
    load(MapFiles{});
    struct Case {
        const char *number;
        std::uint32_t stored;
        const char *street;
    };
    const Case adds[] = {{"12A", 0, "12A MAIN ST"},
                         {"0012", 12, "MAIN ST"},
                         {"99999999", 0, "99999999 MAIN ST"},
                         {"16777215", 16777215, "MAIN ST"},
                         {"", 0, "MAIN ST"}};
    std::uint32_t ref = 100;
    for (const Case &c : adds) {
        g_live[ref] = {5, 6, "", "MAIN ST", c.number, "", 0, 0, 0};
        const mdb_obj_key k = key(1, ref++);
        std::uint16_t slot = 0;
        ASSERT_EQ(mdb_wpt_add(0, &k, &slot), 0) << c.number;
        mdb_wpt_desc d;
        ASSERT_EQ(mdb_wpt_get(7, slot, &d), 0);
        EXPECT_STREQ(d.text1, c.street) << c.number;
        EXPECT_EQ(d.text2, c.stored ? std::to_string(c.stored) : std::string()) << c.number;
    }
    // Update: only a number that prints back the same is kept as a number.
    mdb_wpt_desc d{};
    std::snprintf(d.text1, sizeof d.text1, "MAIN ST");
    for (const char *number : {"0012", "12"}) {
        std::snprintf(d.text2, sizeof d.text2, "%s", number);
        ASSERT_EQ(mdb_wpt_obj(11, 0, &d), 0);
        mdb_wpt_desc back;
        ASSERT_EQ(mdb_wpt_get(7, 0, &back), 0);
        EXPECT_STREQ(back.text1, std::string(number) == "12" ? "MAIN ST" : "0012 MAIN ST");
    }
    mdb_lst_clear();
    EXPECT_EQ(name(0), "12 MAIN ST") << "the number leads without map information";
    EXPECT_EQ(text_attr(key(1, 100), 102), "12");
}

// Intersection names with " & " always fit the buffer.
TEST_F(Wpt, IntersectionNamesCut) {
    load(MapFiles{});
    g_live[9] = {0, 0, "", "NORTH RIVER PARKWAY", "", "ELM", 0, 0, 0};
    const mdb_obj_key k = key(15, 9);
    std::uint16_t slot = 0;
    ASSERT_EQ(mdb_wpt_add(0, &k, &slot), 0);
    mdb_lst_clear(); // names from the table
    struct Case {
        unsigned size;
        const char *name;
    };
    const Case cases[] = {{51, "NORTH RIVER PARKWAY & ELM"},
                          {26, "NORTH RIVER PARKWAY & ELM"},
                          {20, "NORTH RIVER P & ELM"},
                          {10, "NOR & ELM"},
                          {8, "NO & EL"},
                          {4, " & "}};
    for (const Case &c : cases) {
        const std::string n = name(slot, c.size);
        EXPECT_EQ(n, c.name) << c.size;
        EXPECT_LE(n.size(), c.size - 1);
    }
    EXPECT_EQ(text_attr(k, 89), "NORTH RIVER PARKWAY & ELM");
}

// A query refuses more than 32 requests; the table more than 31.
TEST_F(Wpt, RequestCounts) {
    load(MapFiles{});
    g_live[3] = {0, 0, "X", "", "", "", 0, 0, 0};
    std::vector<char> bufs(33 * 51);
    mdb_attr_size size{51, 0, 0, 0};
    std::vector<mdb_attr_req> q(33);
    for (unsigned i = 0; i < 33; ++i)
        q[i] = {89, &size, bufs.data() + 51 * i};
    const mdb_obj_key k = key(5, 3);
    EXPECT_EQ(mdb_obj_get_attr(&k, 33, q.data()), 1);
    EXPECT_EQ(mdb_obj_attr_query(&k, 33, q.data()), 1);
    EXPECT_EQ(mdb_obj_get_attr(&k, 32, q.data()), 0);
    EXPECT_STREQ(bufs.data() + 51 * 31, "X");
    g_calls = 0;
    EXPECT_EQ(mdb_wpt_obj_get_attr(&k, 32, q.data()), 1);
    mdb_obj_key none = k;
    none.map_key = 0;
    EXPECT_NE(mdb_obj_attr_query(&none, 1, q.data()), 0) << "the table refuses map key 0";
}

// User points: the waypoint class of map objects, references from 0xFFFFF000 on.
TEST_F(Wpt, UserPoints) {
    mdb_obj_key a, b;
    std::uint16_t wa = 0, wb = 0;
    ASSERT_TRUE(mdb_usr_pt_make(0x1000000, 0x2000000, "HOME", &a, &wa));
    ASSERT_TRUE(mdb_usr_pt_make(0x1000000, 0x2000000, "HOME TOO", &b, &wb));
    EXPECT_EQ(a.ref, 0xFFFFF000u);
    EXPECT_EQ(b.ref, 0xFFFFF001u);
    EXPECT_EQ(a.map_key, 0x80010000u);
    EXPECT_EQ(dbm_wpt_class(wa), 2);
    char n[26];
    ASSERT_EQ(dbm_wpt_get(10, wb, n), 1);
    EXPECT_STREQ(n, "HOME TOO");
    EXPECT_EQ(dbm_wpt_get_kind(wa), 3);
    utl_pos_sc pos{};
    ASSERT_EQ(dbm_wpt_get(11, wa, &pos), 1);
    EXPECT_EQ(pos.lat, 0x1000000);
    std::uint16_t sym = 0;
    ASSERT_EQ(dbm_wpt_get(12, wa, &sym), 1);
    EXPECT_EQ(sym, MDB_SMBL_DEFAULT) << "user points have no symbol of their own";
    std::uint8_t raw[16];
    ASSERT_EQ(dbm_wpt_get(7, wa, raw), 1);
    EXPECT_EQ(packed(a), std::vector<std::uint8_t>(raw, raw + 16));
    std::uint16_t again = 0;
    ASSERT_EQ(dbm_wpt_create(3, raw, &again), 1) << "held already";
    EXPECT_EQ(again, wa);
    EXPECT_EQ(dbm_wpt_get(10, 0x3000, n), 0);
    EXPECT_STREQ(n, "__________");
    EXPECT_EQ(dbm_wpt_get_kind(0xFFFF), 20);
}

// Type-34 objects of a map: the records of the label section at 208.
TEST_F(Wpt, Type34Lists) {
    struct Case {
        Bytes section;
        std::uint16_t rec_size;
        unsigned listed;
        int one;
    };
    const Case cases[] = {{Bytes(36), 12, 3, 1}, {Bytes(12), 12, 1, 0}, {Bytes(24), 0, 0, 1}};
    for (const Case &c : cases) {
        MapFiles m;
        m.lbl = lbl_header().section(208, c.section, c.rec_size).build();
        load(m);
        mdb_find_res res[2];
        unsigned count = 9;
        const mdb_obj_key k = key(5, 1);
        ASSERT_EQ(mdb_map_t34_list(&k, 2, &count, res), 0);
        EXPECT_EQ(count, std::min(c.listed, 2u));
        if (count) {
            EXPECT_EQ(res[count - 1].ref, count);
            EXPECT_EQ(res[count - 1].type, 34);
        }
        EXPECT_EQ(mdb_map_t34_one(&k, res), c.one);
        mdb_map_close(mdb_ctx_search(nullptr));
        mdb_lst_clear();
    }
}

} // namespace
