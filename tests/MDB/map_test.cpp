// Opening a map: the order and outcomes of its subfiles, the RGN, LBL, NET and NOD headers,
// damaged headers refused, the directory hints of the map list, the elevation levels.

#include "mapimg/srt.h"
#include "mdb_fixture.h"

#include <functional>

namespace {

using namespace mdb_test;

// A map with every subfile, all valid.
MapFiles full_map(const std::string &name = "12345678") {
    MapFiles m(name);
    m.net = net_header().records(21, 4, 1).set(29, 1, 2).records(30, 2, 1).build();
    m.nod = nod_header().set(29, 4, 0x100).build();
    Dem d;
    d.levels = {DemLevel{}};
    m.dem = d.build();
    return m;
}

class MapOpen : public MdbTest {};

TEST_F(MapOpen, ReadsEveryHeader) {
    load(full_map());
    ASSERT_EQ(mdb_map_open(ctx_.get(), kFirst), 0);
    EXPECT_STREQ(ctx_->name, "2:12345678");
    EXPECT_EQ(ctx_->id, kFirst);
    EXPECT_NE(ctx_->tre.hdl, nullptr);
    EXPECT_NE(ctx_->rgn.hdl, nullptr);
    EXPECT_NE(ctx_->lbl.hdl, nullptr);
    EXPECT_NE(ctx_->net.hdl, nullptr);
    EXPECT_NE(ctx_->net.hdl_sorted, nullptr);
    EXPECT_NE(ctx_->nod.hdl, nullptr);
    EXPECT_NE(ctx_->dem.hdl, nullptr);
    EXPECT_EQ(ctx_->srt.hdl, nullptr) << "the record lists no sort table";
    EXPECT_EQ(ctx_->net.road_size, 4u);
    EXPECT_EQ(ctx_->net.road_shift, 2);
    EXPECT_EQ(ctx_->net.sec2_size, 2u);
    EXPECT_EQ(ctx_->net.level_idx[0], 0);
    EXPECT_EQ(ctx_->net.level_idx[1], 1);
    EXPECT_EQ(ctx_->net.level_idx[2], 0xFF);
    EXPECT_EQ(ctx_->nod.flags, 0x100u);
    EXPECT_EQ(ctx_->tre.props & 0x20, 0x20u) << "bit 8 of the NOD flags";
    EXPECT_EQ(ctx_->dem.level[0].in_use, 1);
    EXPECT_EQ(ctx_->world.north, 0x40000000);
    EXPECT_EQ(ctx_->iter[MDB_POINTS].first, 1);

    mdb_map_close(ctx_.get());
    EXPECT_EQ(ctx_->key, 0u);
    EXPECT_EQ(ctx_->tre.hdl, nullptr);
    EXPECT_TRUE(no_handle_leaked());
}

TEST_F(MapOpen, SameMapTwiceReadsNothing) {
    load(full_map());
    ASSERT_EQ(mdb_map_open(ctx_.get(), kFirst), 0);
    ctx_->level = 7; // a reopen would reset it
    ASSERT_EQ(mdb_map_open(ctx_.get(), kFirst), 0);
    EXPECT_EQ(ctx_->level, 7);
}

TEST_F(MapOpen, OtherMapClosesTheFirst) {
    load({full_map("11111111"), full_map("22222222")});
    list_[48 + 72 + 44] = 0x12; // a different key for the second map
    relink();
    ASSERT_EQ(mdb_map_open(ctx_.get(), kFirst), 0);
    ASSERT_EQ(mdb_map_open(ctx_.get(), kFirst + 1), 0);
    EXPECT_STREQ(ctx_->name, "2:22222222");
    EXPECT_EQ(mdb_map_open(ctx_.get(), MDB_NO_MAP), 1);
    EXPECT_EQ(ctx_->key, 0u);
    EXPECT_EQ(mdb_map_open(ctx_.get(), kFirst + 2), 1) << "no record";
    EXPECT_TRUE(no_handle_leaked());
}

TEST_F(MapOpen, OptionalSubfiles) {
    MapFiles m = full_map();
    m.net->at(4) = 'X'; // "MORVEX NXT"
    m.nod.reset();
    m.dem.reset();
    load(m);
    ASSERT_EQ(mdb_map_open(ctx_.get(), kFirst), 0);
    EXPECT_EQ(ctx_->net.hdl, nullptr);
    EXPECT_EQ(ctx_->net.road_size, 0u);
    EXPECT_EQ(ctx_->nod.hdl, nullptr);
    EXPECT_EQ(ctx_->dem.hdl, nullptr);
    mdb_map_info info;
    ASSERT_EQ(mdb_map_info_get(ctx_.get(), &info, 0, nullptr), 0);
    EXPECT_EQ(info.flags & (0x2 | 0x4000), 0u);
    mdb_map_close(ctx_.get());
    EXPECT_TRUE(no_handle_leaked());
}

TEST_F(MapOpen, NetContentBitsGiveRoadNetworkFlags) {
    struct Case {
        std::uint32_t content, flags;
    } cases[] = {
        {1u << 5, 0x2000 | 0x40000 | 0x10 | 0x400000},
        {1u << 9, 0x2000 | 0x40000 | 0x10 | 0x400000},
        {1u << 6, 0x10 | 0x400000},
        {1u << 12, 0x4000000},
        {1u << 4, 0},
    };
    for (const auto &c : cases) {
        MapFiles m = full_map();
        m.net = net_header().set(59, 4, c.content).set(63, 4, 0x1).build();
        load(m);
        ASSERT_EQ(mdb_map_open(ctx_.get(), kFirst), 0);
        EXPECT_EQ(ctx_->net.flags, c.flags | 0x1) << std::hex << c.content;
        mdb_map_close(ctx_.get());
        fil_close_slot(2);
        mdb_lst_clear();
    }
}

TEST_F(MapOpen, NodFlagReplacesPropertyBit5) {
    for (std::uint32_t nod_flags : {0x0u, 0x100u}) {
        Tre t;
        t.props = 0x20;
        MapFiles m("12345678", t);
        m.nod = nod_header().set(29, 4, nod_flags).build();
        load(m);
        ASSERT_EQ(mdb_map_open(ctx_.get(), kFirst), 0);
        EXPECT_EQ(ctx_->tre.props, nod_flags ? 0x20u : 0u);
        mdb_map_close(ctx_.get());
        fil_close_slot(2);
        mdb_lst_clear();
    }
}

TEST_F(MapOpen, ShortLblHeaderKeepsTheSectionsItReaches) {
    MapFiles m;
    m.lbl = lbl_header(100)
                .records(31, 3, 3)
                .records(45, 2, 2)
                .records(59, 5, 4)
                .records(73, 6, 4)
                .section(87, Bytes(8, 0))
                .set(95, 1, 2)
                .records(100, 7, 2)
                .build();
    load(m);
    ASSERT_EQ(mdb_map_open(ctx_.get(), kFirst), 0);
    const mdb_lbl_vals &l = ctx_->lbl;
    EXPECT_EQ(l.country.count, 3u);
    EXPECT_EQ(l.region.count, 2u);
    EXPECT_EQ(l.city.count, 5u);
    EXPECT_EQ(l.city_flag, 1);
    EXPECT_EQ(l.poi.count, 6u);
    EXPECT_EQ(l.prop_size, 8u);
    EXPECT_EQ(l.prop_shift, 2);
    EXPECT_EQ(l.s100.count, 0u) << "the block at 100 lies beyond the header";
}

TEST_F(MapOpen, LblCityFlagIsBit15Clear) {
    MapFiles m;
    // The record size keeps its low 15 bits.
    m.lbl = lbl_header().records(59, 5, 4).set(67, 2, 0x8004).set(71, 2, 0x8000).build();
    load(m);
    ASSERT_EQ(mdb_map_open(ctx_.get(), kFirst), 0);
    EXPECT_EQ(ctx_->lbl.city_flag, 0);
    EXPECT_EQ(ctx_->lbl.city.rec_size, 4u);
    EXPECT_EQ(ctx_->lbl.city.count, 5u);
}

TEST_F(MapOpen, SortTableByTheRecordsPosition) {
    MapFiles m;
    Srt srt;
    srt.orders = {builtin_like_order()};
    srt.orders[0].sort_id = 0; // the identifiers of the LBL header
    m.srt = srt.build();
    load(m);
    ASSERT_EQ(mdb_map_open(ctx_.get(), kFirst), 0);
    EXPECT_STREQ(ctx_->srt_name, "2:????????");
    EXPECT_NE(ctx_->srt.hdl, nullptr);
}

TEST_F(MapOpen, UnusableSortTableLeavesTheMapWithoutOne) {
    MapFiles m;
    m.srt = Bytes(10, 0);
    load(m);
    EXPECT_EQ(mdb_map_open(ctx_.get(), kFirst), 0) << "names compare without a sort table";
    EXPECT_EQ(ctx_->srt.hdl, nullptr);
    mdb_map_close(ctx_.get());
    EXPECT_TRUE(no_handle_leaked());
}

TEST_F(MapOpen, HintsFollowTheExtension) {
    load({full_map("11111111"), full_map("22222222")});
    // The first map's NOD hint points at the second map's NOD.
    const std::uint16_t other = position_of("22222222.NOD");
    list_[48 + 8] = static_cast<std::uint8_t>(other);
    list_[48 + 9] = static_cast<std::uint8_t>(other >> 8);
    relink();
    auto opened = [](const char *name) {
        fil_sub_hdl *h = nullptr;
        if (mdb_sub_open_ext(kFirst, &h, name) != 0)
            return std::string("-");
        char actual[9];
        fil_sub_name(h, actual);
        fil_sub_close(&h);
        return std::string(actual);
    };
    EXPECT_EQ(opened("2:????????.NOD"), "22222222");
    EXPECT_EQ(opened("2:????????.NET"), "11111111");
    EXPECT_EQ(opened("2:????????.TRE"), "11111111");
    EXPECT_EQ(opened("2:????????.SRT"), "-") << "the map has no sort table: no search";
    EXPECT_EQ(opened("2:22222222.XYZ"), "-");
}

TEST_F(MapOpen, ProductIndexesTakeTheirOwnHints) {
    MapFiles m = full_map("11111111");
    Image img;
    auto &p = img.partition();
    p.add("11111111.TRE", m.tre);
    p.add("INDEX1.MDR", Bytes(30, 1));
    p.add("INDEX2.MDR", Bytes(40, 2));
    p.add("SORT1.SRT", Bytes(50, 3));
    image_ = img.build(&layout_);
    put_in_store(device_, Kind::Supplementary, image_);
    fil_open_image(2, true);
    Bytes idx(12 + 20, 0);
    put_le(idx, 0, 2, 1);
    put_le(idx, 12 + 2, 2, position_of("INDEX2.MDR"));
    put_le(idx, 12 + 4, 2, position_of("SORT1.SRT"));
    mdb_lst_idx_set(2, idx.data(), idx.size());
    auto size_of = [](mdb_map_id id, const char *name) {
        fil_sub_hdl *h = nullptr;
        if (mdb_sub_open_ext(id, &h, name) != 0)
            return -1;
        const int size = static_cast<int>(h->size);
        fil_sub_close(&h);
        return size;
    };
    EXPECT_EQ(size_of(0x8000, "2:????????.MDR"), 40);
    EXPECT_EQ(size_of(0x8000, "2:????????.SRT"), 50);
    EXPECT_EQ(size_of(0x8000, "2:????????.TRE"), static_cast<int>(m.tre.size())) << "no hint";
    EXPECT_EQ(size_of(0x8001, "2:????????.MDR"), 30) << "no such index: no hint";
}

TEST_F(MapOpen, ProductOfTheSlotsImage) {
    load(full_map());
    std::uint8_t rec[MDB_PROD_INFO_SIZE];
    ASSERT_TRUE(mdb_slot_prod_info(rec, 2));
    EXPECT_EQ(rec[0], 6);
    EXPECT_EQ(rec[1], 105);
    EXPECT_STREQ(reinterpret_cast<const char *>(rec + 2), "1.00");
    EXPECT_STREQ(reinterpret_cast<const char *>(rec + 8), "ROADS OF TESTLAND");
    EXPECT_FALSE(mdb_slot_prod_info(rec, 3));
    char text[40];
    std::uint16_t version = 0;
    mdb_map_product_name(10, text, sizeof text, &version); // image kind 10: slot 2
    EXPECT_EQ(version, 100);
    EXPECT_STREQ(text, "ROADS OF TESTLAND 1.00");
    mdb_map_product_name(10, text, 8, nullptr);
    EXPECT_STREQ(text, "ROADS O");
    mdb_map_product_name(22, text, sizeof text, &version);
    EXPECT_STREQ(text, "None");
    EXPECT_EQ(version, 65535);
}

// ---------------------------------------------------------------------------------------------
// Damaged maps

struct DamageCase {
    const char *what;
    std::function<void(MapFiles &)> damage;
};

void set16(Bytes &b, std::size_t at, std::uint32_t v) {
    put_le(b, at, 2, v);
}
void set32(Bytes &b, std::size_t at, std::uint32_t v) {
    put_le(b, at, 4, v);
}

Tre levels(std::vector<TreLevel> l) {
    Tre t;
    t.levels = std::move(l);
    return t;
}

const DamageCase kDamage[] = {
    {"TRE of another type", [](MapFiles &m) { m.tre[9] = 'X'; }},
    {"TRE version 2", [](MapFiles &m) { set16(m.tre, 12, 2); }},
    {"TRE header longer than the subfile",
     [](MapFiles &m) { set16(m.tre, 0, static_cast<std::uint32_t>(m.tre.size() + 1)); }},
    {"TRE header too short for its fields", [](MapFiles &m) { set16(m.tre, 0, 40); }},
    {"TRE subfile shorter than a header", [](MapFiles &m) { m.tre.resize(15); }},
    {"ten levels",
     [](MapFiles &m) {
         m.tre = levels({{0, 24},
                         {1, 23},
                         {2, 22},
                         {3, 21},
                         {4, 20},
                         {5, 19},
                         {6, 18},
                         {7, 17},
                         {8, 16},
                         {8, 15}})
                     .build();
     }},
    {"level number 9",
     [](MapFiles &m) {
         m.tre = levels({{0, 24}, {9, 22}}).build();
     }},
    {"a level twice",
     [](MapFiles &m) {
         m.tre = levels({{1, 24}, {1, 22}}).build();
     }},
    {"resolution 0",
     [](MapFiles &m) {
         m.tre = levels({{0, 24}, {1, 0}}).build();
     }},
    {"resolution 25",
     [](MapFiles &m) {
         m.tre = levels({{0, 25}, {1, 22}}).build();
     }},
    {"level section running past the data",
     [](MapFiles &m) { set32(m.tre, 33, static_cast<std::uint32_t>(m.tre.size() - 4)); }},
    {"level section offset past the data", [](MapFiles &m) { set32(m.tre, 33, 0xFFFFFFF0); }},
    {"subdivision section past the data", [](MapFiles &m) { set32(m.tre, 41, 0x01000000); }},
    {"overview past the data", [](MapFiles &m) { set32(m.tre, 106, 0x01000000); }},
    {"extended overviews past the data", [](MapFiles &m) { set16(m.tre, 148, 0xFFF); }},
    {"map-text section past the data", [](MapFiles &m) { set32(m.tre, 49, 0xFFFFFFFF); }},
    {"scrambled level section",
     [](MapFiles &m) {
         Tre t;
         t.scramble = 0x12345678;
         m.tre = t.build();
     }},
    {"RGN missing", [](MapFiles &m) { m.rgn.clear(); }},
    {"RGN of another type", [](MapFiles &m) { m.rgn[11] = 'X'; }},
    {"RGN data past the subfile", [](MapFiles &m) { set32(m.rgn, 25, 1000); }},
    {"RGN code tables past the subfile", [](MapFiles &m) { set32(m.rgn, 113, 1000); }},
    {"LBL version 0x8001", [](MapFiles &m) { set16(m.lbl, 12, 0x8001); }},
    {"LBL label section past the subfile", [](MapFiles &m) { set32(m.lbl, 25, 5000); }},
    {"LBL city section past the subfile",
     [](MapFiles &m) { m.lbl = lbl_header().records(59, 5, 4).set(63, 4, 5000).build(); }},
    {"LBL text blocks past the subfile",
     [](MapFiles &m) { m.lbl = lbl_header().set(222, 4, 5000).build(); }},
};

class DamagedMap : public MdbTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedMap, IsRefused) {
    MapFiles m = full_map();
    m.key = 12345678; // listed under the number its subfiles are named by
    GetParam().damage(m);
    if (m.rgn.empty()) {
        // Without its RGN subfile.
        std::vector<MapFiles> maps{m};
        Image img;
        auto &p = img.partition();
        p.add(m.name + ".TRE", m.tre);
        p.add(m.name + ".LBL", m.lbl);
        image_ = img.build(&layout_);
        put_in_store(device_, Kind::Supplementary, image_);
        fil_open_image(2, true);
        ListedMap l;
        l.name = m.name;
        l.key = m.key;
        list_ = map_list_record({l}, layout_);
        mdb_lst_link(2, list_.data(), list_.size(), nullptr, 0);
    } else {
        load(m);
    }
    EXPECT_EQ(mdb_map_open(ctx_.get(), kFirst), 1);
    EXPECT_EQ(ctx_->key, 0u);
    EXPECT_TRUE(no_handle_leaked());
    // The error log names the map, also when its TRE subfile is refused before its name is read.
    const std::string log = device_.read_file(u"\\Morvex\\ERRLOG.TXT");
    EXPECT_NE(log.find("2:12345678."), std::string::npos) << log;
    EXPECT_EQ(log.find('?'), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedMap, ::testing::ValuesIn(kDamage),
                         [](const auto &info) { return test_name(info.param.what); });

// Damaged elevations cost the map its elevations, not the map itself.
const DamageCase kDamagedDem[] = {
    {"DEM level outside the map's levels",
     [](MapFiles &m) {
         Dem d;
         d.levels = {DemLevel{}};
         d.levels[0].tre_level = 5;
         m.dem = d.build();
     }},
    {"DEM step 0",
     [](MapFiles &m) {
         Dem d;
         d.levels = {DemLevel{}};
         d.levels[0].lat_step = 0;
         m.dem = d.build();
     }},
    {"DEM reaching past the pole",
     [](MapFiles &m) {
         Dem d;
         d.levels = {DemLevel{}};
         d.levels[0].north = 0x40000000;
         d.levels[0].rows = 2;
         m.dem = d.build();
         // south = north - 128 samples stays inside; move north outside instead
         set32(*m.dem, 41 + 44, 0x40000001);
     }},
    {"DEM of another type", [](MapFiles &m) { m.dem = Bytes(41, 0); }},
    {"DEM level records past the subfile",
     [](MapFiles &m) {
         Dem d;
         d.levels = {DemLevel{}};
         m.dem = d.build();
         set16(*m.dem, 25, 40);
     }},
};

class DamagedElevations : public MdbTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedElevations, LeaveTheMapUsableWithoutThem) {
    MapFiles m = full_map();
    GetParam().damage(m);
    load(m);
    ASSERT_EQ(mdb_map_open(ctx_.get(), kFirst), 0);
    EXPECT_NE(ctx_->key, 0u);
    EXPECT_EQ(ctx_->dem.hdl, nullptr);
    for (const auto &l : ctx_->dem.level)
        EXPECT_EQ(l.in_use, 0);
    mdb_map_close(ctx_.get());
    EXPECT_TRUE(no_handle_leaked());
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedElevations, ::testing::ValuesIn(kDamagedDem),
                         [](const auto &info) { return test_name(info.param.what); });

TEST_F(MapOpen, DamagedNetOrNodLeavesTheMapUsable) {
    MapFiles m = full_map();
    put_le(*m.net, 25, 4, 100000); // road section past the subfile
    put_le(*m.nod, 0, 2, 5000);    // header longer than the subfile
    load(m);
    ASSERT_EQ(mdb_map_open(ctx_.get(), kFirst), 0);
    EXPECT_EQ(ctx_->net.hdl, nullptr);
    EXPECT_EQ(ctx_->net.road_size, 0u);
    EXPECT_EQ(ctx_->nod.hdl, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Elevations

TEST_F(MapOpen, ElevationLevels) {
    MapFiles m = full_map();
    Dem d;
    d.version = 0x8001; // only bits 0-14 count
    d.flags = 1;
    DemLevel world;
    world.tre_level = 1;
    world.west = INT32_MIN;
    world.north = 0x100000;
    world.cols = 3;
    world.tile_w = 100;
    world.last_col_w = 50;
    world.rows = 2;
    world.tile_h = 10;
    world.last_row_h = 5;
    world.lat_step = 2;
    world.lon_step = 0x100000;
    DemLevel skipped;
    skipped.in_use = false;
    skipped.tre_level = 7; // would be refused, but is not in use
    DemLevel wraps;
    wraps.tre_level = 0;
    wraps.west = 0x7FFFFF00;
    wraps.cols = 1;
    wraps.tile_w = 1;
    wraps.last_col_w = 0x200;
    d.levels = {world, skipped, wraps};
    m.dem = d.build();
    load(m);
    ASSERT_EQ(mdb_map_open(ctx_.get(), kFirst), 0);
    const mdb_dem_area &a = ctx_->dem;
    EXPECT_EQ(a.unit_flag, 0);
    EXPECT_EQ(a.cur_level, 9);
    EXPECT_EQ(a.cur_tile, 0xFFFF);
    const mdb_dem_level &w = a.level[1];
    ASSERT_EQ(w.in_use, 1);
    EXPECT_EQ(w.cols, 3u);
    EXPECT_EQ(w.rows, 2u);
    EXPECT_EQ(w.south, 0x100000 - (10 + 5) * 2);
    EXPECT_EQ(w.east, INT32_MAX) << "a level from the date line covers the world";
    const mdb_dem_level &x = a.level[0];
    ASSERT_EQ(x.in_use, 1);
    EXPECT_EQ(x.east, static_cast<std::int32_t>(0x7FFFFF00u + 0x200u)) << "wraps past 2^31";
}

TEST_F(MapOpen, ElevationsWithoutUsableLevelsAreDropped) {
    for (auto make : std::vector<std::function<Bytes()>>{[] {
                                                             Dem d;
                                                             DemLevel l;
                                                             l.in_use = false;
                                                             d.levels = {l, l};
                                                             return d.build();
                                                         },
                                                         [] {
                                                             Dem d;
                                                             d.levels = {DemLevel{}};
                                                             d.version = 2;
                                                             return d.build();
                                                         },
                                                         [] {
                                                             Dem d;
                                                             d.levels = {DemLevel{}};
                                                             d.flags = 2;
                                                             return d.build();
                                                         }}) {
        MapFiles m = full_map();
        m.dem = make();
        load(m);
        ASSERT_EQ(mdb_map_open(ctx_.get(), kFirst), 0);
        EXPECT_EQ(ctx_->dem.hdl, nullptr);
        mdb_map_close(ctx_.get());
        EXPECT_TRUE(no_handle_leaked());
        fil_close_slot(2);
        mdb_lst_clear();
    }
}

} // namespace
