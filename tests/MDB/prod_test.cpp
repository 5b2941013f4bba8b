// What the builder reads beside the maps: the product file, the product indexes and the sort
// tables of a container, and the limit of 32 chunks.

#include "bld_fixture.h"

#include "MDB/mdb_mdr.h"
#include "mapimg/srt.h"

namespace {

using namespace bld_test;

class Product : public BldTest {
protected:
    // Three maps (keys 1000-1002) and the given further subfiles in slot 2.
    void three_maps_with(const std::vector<std::pair<std::string, Bytes>> &files) {
        Image img = maps_image(3);
        for (const auto &[name, bytes] : files)
            img.partition().add(name, bytes);
        place(2, img, &layout_);
    }
    std::uint16_t position(const std::string &name) const {
        const auto &part = layout_.parts.at(0);
        return static_cast<std::uint16_t>(part.entry_sector(name) - part.first_sector);
    }
    std::string log() const { return device_.read_file(u"\\Morvex\\ERRLOG.TXT"); }
    Layout layout_;
};

Bytes l_record(std::uint16_t id, std::vector<std::uint32_t> keys, bool key_list = true) {
    ProductMaps p;
    p.product_id = id;
    p.texts = {"ROADS", "OF", "TESTLAND"};
    p.key_list = key_list;
    p.keys = std::move(keys);
    return product_maps(p);
}

// 'L' records give maps their product: by their key lists, or (without one) in turn; records of
// other types are skipped.
TEST_F(Product, ProductFileGivesProducts) {
    const Bytes keyed = l_record(7, {1002, 1001});
    const Bytes keyless = l_record(9, {}, false);
    const Bytes mps = mps_file({{'X', Bytes(5, 'L')}, {'L', keyed}, {'L', keyless}});
    three_maps_with({{"PRODUCT1.MPS", mps}});
    mdb_start();
    ASSERT_EQ(mdb_map_total(), 3);
    const std::uint32_t keyed_at = 3 + 5,
                        keyless_at = keyed_at + 3 + static_cast<std::uint32_t>(keyed.size());
    struct Want {
        mdb_map_id id;
        std::uint32_t offset;
        std::uint16_t product;
    };
    for (const Want w :
         {Want{0x2000, keyless_at, 0}, Want{0x2001, keyed_at, 7}, Want{0x2002, keyed_at, 7}}) {
        const mdb_map_rec *r = mdb_map_get(w.id);
        EXPECT_EQ(get_le(Bytes(r, r + MDB_REC_SIZE), 16, 4), w.offset) << w.id;
        EXPECT_EQ(r[70] | r[71] << 8, w.product) << w.id;
        EXPECT_TRUE(mdb_rec_flags(r) & (1u << 10)) << "the container has a product file";
    }
    const auto lists = stored(tagfile::kMapListTag);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(get_le(lists[0], 4, 2), position("PRODUCT1.MPS"));
}

// A damaged product file ends the container's build: event 194, the slot stays empty, nothing of
// it is stored.
TEST_F(Product, DamagedProductFiles) {
    Bytes unended = l_record(7, {1000});
    unended.resize(8 + 5); // the first text runs to the record's end
    Bytes no_zero_key = l_record(7, {1000, 1001});
    no_zero_key.erase(no_zero_key.end() - 8, no_zero_key.end() - 4); // the 0 key is gone
    struct Case {
        const char *what;
        Bytes mps;
    };
    Bytes past = mps_file({{'L', l_record(7, {1000})}});
    past[1] = static_cast<std::uint8_t>(past[1] + 1);
    const Case cases[] = {
        {"an 'L' record of 257 bytes", mps_file({{'L', Bytes(257, 'A')}})},
        {"a record running past the file", past},
        {"a text not ended inside its record", mps_file({{'L', unended}})},
        {"a key list without its end", mps_file({{'L', no_zero_key}})},
        {"a record head cut", Bytes{'L', 4}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        nvm_clear_all();
        fil_open_image(2, false);
        three_maps_with({{"PRODUCT1.MPS", c.mps}});
        clear_events();
        mdb_start();
        EXPECT_EQ(mdb_map_total(), 0);
        EXPECT_TRUE(raised(194));
        EXPECT_TRUE(stored(tagfile::kMapListTag).empty());
        EXPECT_TRUE(stored(tagfile::kFeatureTag).empty());
    }
    EXPECT_NE(log().find("Product file of slot 2 refused"), std::string::npos);
    // A record of 256 bytes is fine.
    nvm_clear_all();
    fil_open_image(2, false);
    Bytes fine = l_record(7, {1000});
    fine.resize(256, 0);
    three_maps_with({{"PRODUCT1.MPS", mps_file({{'L', fine}})}});
    mdb_start();
    EXPECT_EQ(mdb_map_total(), 3);
}

// A product index is listed in location 8 with its flags from its header and section 9.
TEST_F(Product, ProductIndexes) {
    Mdr index;
    index.maps({1000, 1001});
    index.records(9, {1, 12}, 3);
    index.records(7, {0, 0}, 5, 1u << 6);
    index.records(20, {0}, 4);
    Mdr bad_type = index;
    Bytes not_index = bad_type.build();
    not_index[9] = 'X';
    Mdr past = index;
    Bytes past_bytes = past.build();
    put_le(past_bytes, 29 + 4, 4, 0x10000); // section 1 claims more than the subfile holds
    three_maps_with({{"PRODUCT1.MDR", index.build()},
                     {"PRODUCT2.MDR", not_index},
                     {"PRODUCT3.MDR", past_bytes}});
    mdb_start();
    EXPECT_EQ(mdb_map_total(), 3) << "the maps stay listed";
    EXPECT_FALSE(raised(194));
    ASSERT_TRUE(mdb_map_is_idx(0x8000));
    EXPECT_FALSE(mdb_map_is_idx(0x8001)) << "the two damaged indexes are left out";
    const std::uint8_t *e = mdb_idx_get(0x8000);
    const Bytes rec(e, e + 20);
    const std::uint32_t flags = 0x1 | 0x4 | 0x20 | 0x40 | 1u << 27;
    EXPECT_EQ(rec[0], 2);
    EXPECT_EQ(get_le(rec, 2, 2), position("PRODUCT1.MDR"));
    EXPECT_EQ(get_le(rec, 4, 2), 0xFFFFu);
    EXPECT_EQ(get_le(rec, 8, 4), 1000u);
    EXPECT_EQ(get_le(rec, 12, 4), flags);
    EXPECT_EQ(mdb_lst_loc_flags(2) & flags, flags);
    EXPECT_EQ(mdb_map_next(0x2002, 0x42), 0x8000);
    EXPECT_NE(log().find("PRODUCT2 left out"), std::string::npos);
    EXPECT_NE(log().find("section 1 past the subfile"), std::string::npos);
    EXPECT_EQ(stored(tagfile::kProductIndexTag).size(), 1u);
    mdb_obj_key k{};
    mdb_map_get_info(0x8000, &k);
    EXPECT_EQ(k.map_key, 0x80000000u);
}

TEST_F(Product, ElevenIndexesListTen) {
    Mdr index;
    index.maps({1000});
    std::vector<std::pair<std::string, Bytes>> files;
    for (const char *name : {"PRODIDX0", "PRODIDX1", "PRODIDX2", "PRODIDX3", "PRODIDX4", "PRODIDX5",
                             "PRODIDX6", "PRODIDX7", "PRODIDX8", "PRODIDX9", "PRODIDXX"})
        files.push_back({std::string(name) + ".MDR", index.build()});
    three_maps_with(files);
    mdb_start();
    EXPECT_TRUE(mdb_map_is_idx(0x8009));
    EXPECT_FALSE(mdb_map_is_idx(0x800A));
}

// A map's sort table is its container's first with a descriptor for the map's sort ids.
TEST_F(Product, SortTablesOfTheMaps) {
    auto srt = [](std::uint16_t id, std::uint16_t second) {
        Srt s;
        SortOrder o = builtin_like_order();
        o.sort_id = id;
        o.second_id = second;
        s.orders.push_back(o);
        return s.build();
    };
    Image img;
    Partition &p = img.partition();
    const std::uint16_t ids[3][2] = {{7, 1}, {5, 0}, {9, 0}};
    for (unsigned i = 0; i < 3; ++i) {
        SmallMap m;
        m.name = map_name(i);
        m.key = 1000 + i;
        m.sort_id1 = ids[i][0];
        m.sort_id2 = ids[i][1];
        add_small_map(p, m);
    }
    p.add("SORTA.SRT", srt(5, 0));
    p.add("SORTB.SRT", srt(7, 2));
    place(2, img, &layout_);
    mdb_start();
    auto srt_of = [](mdb_map_id id) { return mdb_rec_hint(mdb_map_get(id), MDB_SUB_SRT); };
    EXPECT_EQ(srt_of(0x2000), position("SORTB.SRT"));
    EXPECT_EQ(srt_of(0x2001), position("SORTA.SRT"));
    EXPECT_EQ(srt_of(0x2002), 0xFFFF);
}

// Map texts: the first three after the first map text of each map, no text twice, at most four.
TEST_F(Product, MapTexts) {
    Image img;
    Partition &p = img.partition();
    const std::vector<std::vector<std::string>> texts = {
        {"NORTH", "SOUTH"}, {"SOUTH", "EAST"}, {"WEST", "MORE"}};
    for (unsigned i = 0; i < 3; ++i) {
        SmallMap m;
        m.name = map_name(i);
        m.key = 1000 + i;
        m.texts = texts[i];
        add_small_map(p, m);
    }
    place(2, img);
    mdb_start();
    const auto lists = stored(tagfile::kMapListTag);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0][1], 0xA4);
    const std::uint32_t keys[4] = {1000, 1000, 1001, 1002};
    for (unsigned t = 0; t < 4; ++t)
        EXPECT_EQ(get_le(lists[0], 20 + 8 * t, 4), keys[t]) << t;
}

// At most 32 chunks: the listing stops there with event 195.
TEST_F(Product, ThirtyTwoChunks) {
    place(2, maps_image(32 * 75 + 1));
    mdb_start();
    EXPECT_EQ(mdb_map_total(), 32 * 75);
    EXPECT_TRUE(raised(195));
    EXPECT_EQ(stored(tagfile::kMapListTag).size(), 32u);
    EXPECT_EQ(mdb_slot_map_capacity(3), 75);
    EXPECT_EQ(mdb_slot_map_capacity(2), 2400);
}

} // namespace
