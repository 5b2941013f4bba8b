// The map list: records of stored map-list chunks walked in place, ids across chunks, product
// indexes of location 8 and enumeration over selections of locations.

#include "mdb_fixture.h"

#include "ce/files.h"

#include <cstring>
#include <functional>
#include <memory>

namespace {

using namespace mdb_test;

// Stored records in memory, as the settings store would hold them.
class List : public MdbTest {
protected:
    // A chunk of n maps with keys base, base + 1, ...
    const std::uint8_t *chunk(unsigned slot, unsigned n, std::uint32_t base) {
        std::vector<ListedMap> maps(n);
        for (unsigned i = 0; i < n; ++i) {
            maps[i].name = "M" + std::to_string(i);
            maps[i].key = base + i;
            maps[i].flags = i == 0 ? 0x4000 : 0;
        }
        Layout empty;
        empty.parts.resize(1);
        records_.push_back(map_list_record(maps, empty));
        sets_.push_back(map_set_record(maps, std::vector<bool>(n, true)));
        sets_.back()[12 + 3] &= 0x7F; // the first map of every chunk is disabled
        mdb_lst_link(slot, records_.back().data(), records_.back().size(), sets_.back().data(),
                     sets_.back().size());
        return records_.back().data();
    }
    // A product-index record of n entries.
    void indexes(unsigned slot, unsigned n) {
        Bytes r(12 + 20 * n, 0);
        put_le(r, 0, 2, n);
        for (unsigned i = 0; i < n; ++i) {
            r[12 + 20 * i] = static_cast<std::uint8_t>(slot);
            put_le(r, 12 + 20 * i + 8, 4, slot * 100 + i);
        }
        records_.push_back(r);
        mdb_lst_idx_set(slot, records_.back().data(), records_.back().size());
    }
    std::vector<mdb_map_id> all(mdb_loc_sel sel, bool backwards = false) {
        std::vector<mdb_map_id> ids;
        mdb_map_id id = MDB_NO_MAP;
        while ((id = backwards ? mdb_map_prev(id, sel) : mdb_map_next(id, sel)) != MDB_NO_MAP &&
               ids.size() < 1000)
            ids.push_back(id);
        return ids;
    }
    std::vector<Bytes> records_, sets_;
};

TEST_F(List, Empty) {
    EXPECT_EQ(mdb_map_next(MDB_NO_MAP, 0xFF), MDB_NO_MAP);
    EXPECT_EQ(mdb_map_prev(MDB_NO_MAP, 0xFF), MDB_NO_MAP);
    for (int kind : {0, 1, 2})
        EXPECT_EQ(mdb_map_count(kind), 0);
    for (mdb_map_id id : {0x0000, 0x2000, 0x8000, 0xFFFF})
        EXPECT_EQ(mdb_map_get(static_cast<mdb_map_id>(id)), nullptr);
    EXPECT_FALSE(mdb_oth_loc_unflagged());
}

TEST_F(List, IdsRunOnAcrossChunks) {
    const std::uint8_t *first = chunk(2, 75, 1000);
    const std::uint8_t *second = chunk(2, 3, 2000);
    EXPECT_EQ(mdb_map_total(), 78);
    EXPECT_EQ(mdb_map_get(0x2000), first + 48);
    EXPECT_EQ(mdb_map_get(0x204A), first + 48 + 72 * 74);
    EXPECT_EQ(mdb_map_get(0x204B), second + 48) << "the 76th map has index 75";
    EXPECT_EQ(mdb_map_key_of_id(0x204D), 2002u);
    EXPECT_EQ(mdb_map_get(0x204E), nullptr) << "index equal to the count";
    EXPECT_FALSE(mdb_map_id_valid(0x204E));
    EXPECT_TRUE(mdb_map_id_valid(0x204D));
    EXPECT_EQ(mdb_map_id_of_key(2001), 0x204C);
    EXPECT_EQ(mdb_map_id_of_key(1074), 0x204A);
    EXPECT_EQ(mdb_map_id_of_key(5), MDB_NO_MAP);
    EXPECT_EQ(mdb_map_id_of_key(0), MDB_NO_MAP);
    EXPECT_FALSE(mdb_map_enabled(0x2000));
    EXPECT_TRUE(mdb_map_enabled(0x2001));
    EXPECT_FALSE(mdb_map_enabled(0x204B));
    EXPECT_TRUE(mdb_map_enabled(0x204C));
}

TEST_F(List, EnumerationOverSelections) {
    // The store's base map makes slot 1 the base-map slot.
    Image base;
    base.partition().add("BASE.BIN", Bytes(10, 0));
    put_in_store(device_, Kind::Base, base.build());
    fil_open_image(1, true);
    chunk(1, 2, 10);
    chunk(3, 1, 30);
    chunk(5, 2, 50);
    indexes(3, 2);
    indexes(6, 1);
    using V = std::vector<mdb_map_id>;
    EXPECT_EQ(all(0x1), (V{0x1000, 0x1001}));
    EXPECT_EQ(all(0x2), (V{0x3000, 0x5000, 0x5001}));
    EXPECT_EQ(all(0x3), (V{0x1000, 0x1001, 0x3000, 0x5000, 0x5001}));
    EXPECT_EQ(all(0x43), (V{0x1000, 0x1001, 0x3000, 0x5000, 0x5001, 0x8000, 0x8001, 0x8002}));
    EXPECT_EQ(all(0x40), (V{0x8000, 0x8001, 0x8002}));
    EXPECT_EQ(all(0x43, true), (V{0x8002, 0x8001, 0x8000, 0x5001, 0x5000, 0x3000, 0x1001, 0x1000}));
    EXPECT_EQ(all(0x2, true), (V{0x5001, 0x5000, 0x3000}));

    // An id the selection excludes restarts the enumeration.
    EXPECT_EQ(mdb_map_next(0x8000, 0x3), 0x1000);
    EXPECT_EQ(mdb_map_next(0x1001, 0x2), 0x3000);
    EXPECT_EQ(mdb_map_prev(0x1000, 0x2), 0x5001);

    EXPECT_EQ(mdb_map_count(1), 2);
    EXPECT_EQ(mdb_map_count(2), 3);
    EXPECT_EQ(mdb_map_count(0), 5);
    EXPECT_TRUE(mdb_map_is_idx(0x8002));
    EXPECT_FALSE(mdb_map_is_idx(0x8003));
    EXPECT_TRUE(mdb_map_id_valid(0x8002));
    ASSERT_NE(mdb_idx_get(0x8002), nullptr);
    EXPECT_EQ(mdb_idx_get(0x8002)[0], 6) << "the last index comes from the second slot";
    EXPECT_EQ(mdb_idx_get(0x8003), nullptr);
    EXPECT_EQ(mdb_map_get(0x8000), nullptr);

    EXPECT_TRUE(mdb_map_cur_loc_on(0x1000));
    EXPECT_FALSE(mdb_map_cur_loc_on(0x3000));
    EXPECT_TRUE(mdb_map_oth_loc_on(0x3000));
    EXPECT_FALSE(mdb_map_oth_loc_on(0x1001));
    EXPECT_FALSE(mdb_map_oth_loc_on(0x4000)) << "a slot without maps";

    // Detailed maps that cannot route.
    EXPECT_TRUE(mdb_oth_loc_unflagged());
    mdb_lst_loc_flags_set(5, 0x4000);
    EXPECT_FALSE(mdb_oth_loc_unflagged());
}

TEST_F(List, WithoutBaseMapSlotBit0SelectsNothing) {
    chunk(0, 2, 10);
    chunk(3, 1, 30);
    EXPECT_EQ(mdb_map_next(MDB_NO_MAP, 0x1), MDB_NO_MAP);
    EXPECT_EQ(mdb_map_next(MDB_NO_MAP, 0x2), 0x0000);
    EXPECT_EQ(mdb_map_count(1), 0);
    EXPECT_EQ(mdb_map_count(2), 3);
    EXPECT_FALSE(mdb_map_cur_loc_on(0x0000));
}

TEST_F(List, MapProductKeys) {
    chunk(3, 2, 30); // keys 30 (flag 0x4000) and 31
    indexes(4, 1);
    mdb_obj_key key;
    mdb_map_get_info(0x3001, &key);
    EXPECT_EQ(key.map_key, 31u);
    EXPECT_EQ(key.ref, 0xFFFFFFFFu);
    EXPECT_EQ(key.type, MDB_KEY_MAP);
    EXPECT_EQ(mdb_key_map_id(key), 0x3001);
    EXPECT_TRUE(mdb_obj_key_has_map(&key));
    EXPECT_FALSE(mdb_map_key_flagged(&key));
    EXPECT_FALSE(mdb_obj_is_idx_prod(&key));

    // By the key already in it.
    key = mdb_obj_key{};
    key.map_key = 30;
    mdb_map_get_info(MDB_NO_MAP, &key);
    EXPECT_EQ(mdb_key_map_id(key), 0x3000);
    EXPECT_TRUE(mdb_map_key_flagged(&key));

    mdb_map_get_info(0x8000, &key);
    EXPECT_EQ(key.map_key, 0x80000000u);
    EXPECT_TRUE(mdb_obj_is_idx_prod(&key));

    key.map_key = 99;
    mdb_map_get_info(MDB_NO_MAP, &key);
    EXPECT_EQ(key.map_key, 0u);
    EXPECT_EQ(key.type, 0);
    EXPECT_EQ(key.ref, 0xFFFFFFFFu);
    EXPECT_FALSE(mdb_obj_key_has_map(&key));

    mdb_map_id id;
    char name[11];
    EXPECT_EQ(mdb_obj_map_name(31, &id, name), 0);
    EXPECT_EQ(id, 0x3001);
    EXPECT_STREQ(name, "3:????????");
    EXPECT_EQ(mdb_obj_map_name(99, &id, name), 1);
    EXPECT_EQ(id, MDB_NO_MAP);
    EXPECT_STREQ(name, "");
}

TEST_F(List, ShownMapsAreEnabled) {
    chunk(3, 2, 30); // the first map of a chunk is disabled
    EXPECT_FALSE(mdb_map_shown(0x3000));
    EXPECT_TRUE(mdb_map_shown(0x3001));
    EXPECT_FALSE(mdb_map_shown(0x3002));
    EXPECT_FALSE(mdb_map_shown(MDB_NO_MAP));
}

TEST_F(List, FindByProductKind) {
    chunk(3, 3, 30);
    chunk(5, 2, 50);
    put_le(records_[0], 48 + 72 * 2 + 40, 2, 17);
    put_le(records_[1], 48 + 72 * 1 + 40, 2, 17);
    mdb_obj_key key;
    ASSERT_EQ(mdb_map_find_kind(MDB_NO_MAP, 17, nullptr, &key), 0);
    EXPECT_EQ(mdb_key_map_id(key), 0x3002);
    ASSERT_EQ(mdb_map_find_kind(0x3002, 17, nullptr, &key), 0);
    EXPECT_EQ(mdb_key_map_id(key), 0x5001);
    EXPECT_EQ(mdb_map_find_kind(0x5001, 17, nullptr, &key), 1);
    EXPECT_EQ(key.map_key, 0u);
    EXPECT_EQ(mdb_map_find_kind(MDB_NO_MAP, 18, nullptr, &key), 1);
}

// Two maps belong to the same product when their draw priority, product kind and product id agree;
// the other fields of the summary do not matter.
TEST_F(List, ProductIdentity) {
    Bytes a(MDB_INFO_SIZE, 0);
    a[10] = 0x26;
    put_le(a, 12, 2, 0x1234);
    put_le(a, 42, 2, 0xABCD);
    struct Case {
        unsigned at;
        bool same;
    };
    const Case cases[] = {{0, true},   {1, true},   {11, true}, {14, true},  {16, true},
                          {20, true},  {24, true},  {40, true}, {10, false}, {12, false},
                          {13, false}, {42, false}, {43, false}};
    for (const Case &c : cases) {
        Bytes b = a;
        b[c.at] ^= 0x5A;
        EXPECT_EQ(mdb_map_ver(a.data()) == mdb_map_ver(b.data()), c.same) << "byte " << c.at;
    }
}

// The stored records come from the tag files: a record whose counts claim more than it holds, or
// more than the format allows, is not linked and says so in the error log.
TEST_F(List, RecordsWhoseCountsDoNotFitAreNotLinked) {
    std::vector<ListedMap> two(2);
    two[0].name = "M0";
    two[1].name = "M1";
    Layout empty;
    empty.parts.resize(1);
    const Bytes list = map_list_record(two, empty);
    const Bytes set = map_set_record(two, {true, true});
    Bytes idx(12 + 20 * 2, 0);
    put_le(idx, 0, 2, 2);
    ASSERT_TRUE(CreateDirectoryW(u"\\Morvex", nullptr)); // where the error log goes
    enum What { kList, kSet, kIdx };
    struct Case {
        const char *what;
        What which;
        std::function<void(Bytes &)> damage;
    };
    const Case cases[] = {
        {"list claiming a third map", kList, [](Bytes &b) { put_le(b, 2, 2, 3); }},
        {"list claiming 76 maps", kList,
         [](Bytes &b) {
             put_le(b, 2, 2, 76);
             b.resize(48 + 72 * 76);
         }},
        {"list without maps", kList, [](Bytes &b) { put_le(b, 2, 2, 0); }},
        {"list with a negative count", kList, [](Bytes &b) { put_le(b, 2, 2, 0x8002); }},
        {"list shorter than its header", kList, [](Bytes &b) { b.resize(40); }},
        {"list cut inside its last map", kList, [](Bytes &b) { b.pop_back(); }},
        {"list with five map texts", kList, [](Bytes &b) { b[1] = 0xA5; }},
        {"map set claiming 76 entries", kSet, [](Bytes &b) { put_le(b, 0, 2, 76); }},
        {"map set cut inside its entries", kSet, [](Bytes &b) { b.pop_back(); }},
        {"map set shorter than its header", kSet, [](Bytes &b) { b.resize(8); }},
        {"product indexes claiming a third", kIdx, [](Bytes &b) { put_le(b, 0, 2, 3); }},
        {"eleven product indexes", kIdx,
         [](Bytes &b) {
             put_le(b, 0, 2, 11);
             b.resize(12 + 20 * 11);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        mdb_lst_clear();
        // Exactly as large as the damaged record: a read past it is a sanitizer report.
        Bytes l = list, st = set, ix = idx;
        c.damage(c.which == kList ? l : c.which == kSet ? st : ix);
        auto exact = [](const Bytes &b) { return std::make_unique<std::uint8_t[]>(b.size()); };
        auto lp = exact(l), sp = exact(st), ip = exact(ix);
        std::memcpy(lp.get(), l.data(), l.size());
        std::memcpy(sp.get(), st.data(), st.size());
        std::memcpy(ip.get(), ix.data(), ix.size());
        if (c.which == kIdx) {
            EXPECT_FALSE(mdb_lst_idx_set(3, ip.get(), ix.size()));
            EXPECT_FALSE(mdb_map_is_idx(0x8000));
        } else {
            EXPECT_EQ(mdb_lst_link(3, lp.get(), l.size(), sp.get(), st.size()), MDB_LST_REFUSED);
            EXPECT_EQ(mdb_map_total(), 0);
        }
        EXPECT_EQ(mdb_map_next(MDB_NO_MAP, 0x43), MDB_NO_MAP);
        EXPECT_NE(device_.read_file(u"\\Morvex\\ERRLOG.TXT").find("refused"), std::string::npos);
    }
    // The undamaged records are taken.
    mdb_lst_clear();
    EXPECT_GE(mdb_lst_link(3, list.data(), list.size(), set.data(), set.size()), 0);
    EXPECT_TRUE(mdb_lst_idx_set(3, idx.data(), idx.size()));
    EXPECT_EQ(mdb_map_total(), 2);
    EXPECT_TRUE(mdb_map_is_idx(0x8001));
}

// A record rewritten in the settings store is checked again where it now lies.
TEST_F(List, AMovedRecordIsCheckedAgain) {
    chunk(3, 2, 30);
    const int node = 0;
    Bytes moved = records_.back();
    Bytes moved_set = sets_.back();
    moved_set[12 + 3] |= 0x80; // the first map enabled now
    EXPECT_TRUE(
        mdb_lst_node_moved(node, moved.data(), moved.size(), moved_set.data(), moved_set.size()));
    EXPECT_EQ(mdb_map_get(0x3000), moved.data() + 48);
    EXPECT_TRUE(mdb_map_enabled(0x3000));
    EXPECT_FALSE(
        mdb_lst_node_moved(node, moved.data(), 48 + 72, moved_set.data(), moved_set.size()));
    EXPECT_EQ(mdb_map_total(), 0);
    EXPECT_EQ(mdb_map_get(0x3000), nullptr);
}

} // namespace
