// The best map at a position: a base map against detailed maps, by resolution, priority and
// coverage area.
//
//   base map (slot 1): 12-18 bits, the whole test area
//   detailed map (slot 2): 20-24 bits, bounds around a coverage polygon (type 75)
//
//        +---------------- detailed map bounds ---------------+
//        |     +------ coverage area ------+                   |
//        |     |   in                      |          out      |
//        |     +---------------------------+                   |
//        +-----------------------------------------------------+

#include "MDB/mdb_fixture.h"
#include "MDB/mdb_rgn.h"
#include "mapimg/rgnmap.h"

#include <vector>

namespace {

using namespace mdb_test;

constexpr std::int32_t kLat = 0x00100000, kLon = 0x00200000;
constexpr std::int32_t kU = 256;

struct Summary {
    std::vector<std::uint8_t> res; // usable levels, most detailed first
    std::uint8_t prio = 0;
    std::uint16_t kind = 0;
    std::uint32_t flags = 0;
    mdb_rect bounds{kLat + 0x10000, kLon + 0x10000, kLat - 0x10000, kLon - 0x10000};
};

struct Listed {
    MapFiles files;
    Summary s;
};

// The coverage area follows a lake in the polygon overview; with `kind_bytes` the overview's plain
// records carry kind bytes, and records of two other kinds come first.
MapFiles coverage_map(const std::string &name, bool kind_bytes = false, std::int32_t lon = kLon) {
    auto at = [lon](std::int32_t dlon) { return static_cast<std::int32_t>(lon + 0u + dlon); };
    RgnMap m;
    Subdiv top;
    top.lat = kLat;
    top.lon = lon;
    Subdiv d = top;
    RgnLine area;
    area.type = 75;
    area.points = {{kLat - 10 * kU, at(-10 * kU)},
                   {kLat - 10 * kU, at(10 * kU)},
                   {kLat + 10 * kU, at(10 * kU)},
                   {kLat + 10 * kU, at(-10 * kU)}};
    RgnLine lake;
    lake.type = 0x3C;
    lake.points = {{kLat + 20 * kU, at(20 * kU)},
                   {kLat + 20 * kU, at(40 * kU)},
                   {kLat + 40 * kU, at(30 * kU)}};
    d.areas = {lake, area};
    top.children = {d};
    m.top = {top};
    m.tre.ovw[kAreas] = {{0x3C, 1}, {75, 1}};
    if (kind_bytes) {
        m.tre.ext_flags = 1u << 7;
        m.tre.ovw[kAreas] = {{0x3C, 1, 0, 1}, {0x3D, 1, 0, 2}, {75, 1, 0, 0}};
    }
    const auto built = m.build();
    MapFiles f(name);
    f.tre = built.tre;
    f.rgn = built.rgn;
    return f;
}

class FindAtPos : public MdbTest {
protected:
    // Puts maps into a slot's container and lists them with their summaries.
    void put(unsigned slot, const std::vector<Listed> &maps) {
        Image img;
        auto &p = img.partition();
        std::vector<ListedMap> listed;
        for (const auto &m : maps) {
            p.add(m.files.name + ".TRE", m.files.tre);
            p.add(m.files.name + ".RGN", m.files.rgn);
            p.add(m.files.name + ".LBL", m.files.lbl);
            ListedMap l;
            l.name = m.files.name;
            l.key = m.files.key + static_cast<std::uint32_t>(listed.size()) + slot * 16;
            l.flags = m.s.flags;
            l.prod_kind = m.s.kind;
            l.north = m.s.bounds.north;
            l.east = m.s.bounds.east;
            l.south = m.s.bounds.south;
            l.west = m.s.bounds.west;
            listed.push_back(l);
        }
        Layout layout;
        const Bytes image = img.build(&layout);
        put_in_store(device_, slot == 1 ? Kind::Base : Kind::Supplementary, image);
        fil_open_image(static_cast<fil_slot>(slot), true);
        Bytes list = map_list_record(listed, layout);
        for (std::size_t i = 0; i < maps.size(); ++i) {
            const std::size_t s = 48 + 72 * i + 28;
            list[s] = static_cast<std::uint8_t>(maps[i].s.res.size());
            for (std::size_t k = 0; k < maps[i].s.res.size(); ++k)
                list[s + 1 + k] = maps[i].s.res[k];
            list[s + 10] = maps[i].s.prio;
        }
        lists_.push_back(list);
        sets_.push_back(map_set_record(listed, std::vector<bool>(listed.size(), true)));
        mdb_lst_link(slot, lists_.back().data(), lists_.back().size(), sets_.back().data(),
                     sets_.back().size());
    }

    mdb_map_id find(std::int32_t lat, std::int32_t lon, std::uint8_t r, int mode = 2) {
        const utl_pos_sc p{lat, lon};
        mdb_pos_req req{mode, &obj_, 16};
        obj_.points = pts_.data();
        return mdb_find_at_pos(ctx_.get(), &p, &req, r, &finest_);
    }

    std::vector<Bytes> lists_, sets_;
    std::vector<utl_pos_sc> pts_ = std::vector<utl_pos_sc>(16);
    mdb_rgn_obj obj_{};
    std::uint8_t finest_ = 0;
};

constexpr mdb_map_id kBase = 0x1000, kDetail = 0x2000;

TEST_F(FindAtPos, BaseMapAgainstADetailedMapWithACoverageArea) {
    Summary base{{18, 16, 12}};
    Summary detail{{24, 20}};
    detail.flags = 0x20; // it has coverage areas
    put(1, {{MapFiles("BASEMAP1"), base}});
    put(2, {{coverage_map("DETAIL01"), detail}});

    EXPECT_EQ(find(kLat, kLon, 22), kDetail);
    EXPECT_EQ(finest_, 24);
    EXPECT_EQ(ctx_->id, kDetail); // the context keeps the map it opened
    EXPECT_EQ(find(kLat, kLon, 16), kBase);
    // Inside the detailed map's bounds, outside its coverage area (but inside another area).
    EXPECT_EQ(find(kLat + 30 * kU, kLon + 30 * kU, 22), kBase);
    EXPECT_EQ(find(kLat - 0x8000, kLon + 0x8000, 22), kBase);
    // Outside every map.
    EXPECT_EQ(find(kLat + 0x20000, kLon, 22), MDB_NO_MAP);
}

// Plain overview records with kind bytes make extended entries of the overview cache too: with
// more of them than extended records the coverage check still sees the whole overview.
TEST_F(FindAtPos, ACoverageAreaBehindOverviewRecordsWithKindBytes) {
    Summary base{{18, 16, 12}};
    Summary detail{{24, 20}};
    detail.flags = 0x20;
    put(1, {{MapFiles("BASEMAP1"), base}});
    put(2, {{coverage_map("DETAIL01", true), detail}});
    EXPECT_EQ(find(kLat, kLon, 22), kDetail);
    EXPECT_EQ(find(kLat + 30 * kU, kLon + 30 * kU, 22), kBase);
}

// The box in which the coverage area is looked for wraps around 180 degrees like every other
// longitude: positions just west and just east of it.
TEST_F(FindAtPos, CoverageAreasAcross180) {
    constexpr std::int32_t k180 = 0x7FFFFF00; // the map's centre, just west of 180
    Summary detail{{24, 20}};
    detail.flags = 0x20;
    detail.bounds = {kLat + 0x10000, static_cast<std::int32_t>(k180 + 0u + 0x10000), kLat - 0x10000,
                     k180 - 0x10000};
    put(2, {{coverage_map("DETAIL01", false, k180), detail}});
    for (std::int32_t lon : {INT32_MAX - 100, INT32_MAX, INT32_MIN, INT32_MIN + 100}) {
        SCOPED_TRACE(lon);
        EXPECT_EQ(find(kLat, lon, 22), kDetail);
    }
    // Outside the coverage area no map answers: the map whose bounds hold the position does.
    EXPECT_EQ(find(kLat, k180 - 0x8000, 22), kDetail);
}

// A position just off a coast: inside the maps' bounds, outside every coverage area. The best of
// the maps whose bounds hold it answers, and the context holds it open; outside every map's bounds
// there is still none.
TEST_F(FindAtPos, NoCoverageAreaAnsweringFallsBackToAMapWhoseBoundsHoldThePosition) {
    Summary base{{18, 16, 12}};
    base.flags = 0x20;
    Summary detail{{24, 20}};
    detail.flags = 0x20;
    put(1, {{coverage_map("BASEMAP1"), base}});
    put(2, {{coverage_map("DETAIL01"), detail}});
    const std::int32_t lat = kLat - 0x8000, lon = kLon + 0x8000; // outside both coverage areas
    for (const auto &[r, answer] : {std::pair{std::uint8_t{22}, kDetail}, {16, kBase}}) {
        SCOPED_TRACE(int{r});
        EXPECT_EQ(find(kLat, kLon, r), answer) << "inside the coverage areas";
        EXPECT_EQ(find(lat, lon, r), answer);
        EXPECT_EQ(ctx_->id, answer);
    }
    EXPECT_EQ(find(kLat + 0x20000, kLon, 22), MDB_NO_MAP);
}

TEST_F(FindAtPos, PriorityFinenessAndCoarsenessDecideBetweenDetailedMaps) {
    Summary a{{24, 20}}, b{{24, 20}}, c{{18, 14}};
    a.prio = 3;
    b.prio = 5;
    c.prio = 9;
    put(2, {{MapFiles("DETAIL01"), a}, {MapFiles("DETAIL02"), b}, {MapFiles("COARSE01"), c}});
    EXPECT_EQ(find(kLat, kLon, 22), kDetail + 1); // both cover 22: the higher priority
    EXPECT_EQ(find(kLat, kLon, 16), kDetail + 2); // only the coarse one covers 16
    EXPECT_EQ(find(kLat, kLon, 26), kDetail + 1); // all too coarse: the finest, then priority
    EXPECT_EQ(find(kLat, kLon, 12), kDetail + 2); // all too fine: the least detailed
}

TEST_F(FindAtPos, MapsFarTooDetailedAreDroppedUnlessBaseOrOfSomeKinds) {
    Summary fine{{20, 16}};
    put(2, {{MapFiles("DETAIL01"), fine}});
    EXPECT_EQ(find(kLat, kLon, 10), MDB_NO_MAP);
    EXPECT_EQ(find(kLat, kLon, 12), kDetail); // lo 16 is not above 12 + 4
}

TEST_F(FindAtPos, FarTooDetailedProductKindsThatStay) {
    Summary fine{{20, 16}};
    fine.kind = 7;
    put(2, {{MapFiles("DETAIL01"), fine}});
    EXPECT_EQ(find(kLat, kLon, 10), kDetail);
}

TEST_F(FindAtPos, FarTooDetailedBaseMapStays) {
    Summary fine{{20, 16}};
    put(1, {{MapFiles("BASEMAP1"), fine}});
    EXPECT_EQ(find(kLat, kLon, 10), kBase);
}

TEST_F(FindAtPos, ModesSelectMapsByRoadsAndRouting) {
    Summary roads{{24, 20}}, routing{{24, 20}};
    roads.flags = 0x2;
    routing.flags = 0x4000;
    put(2, {{MapFiles("ROADS001"), roads}, {MapFiles("ROUTE001"), routing}});
    EXPECT_EQ(find(kLat, kLon, 22, 0), kDetail + 1);
    EXPECT_EQ(find(kLat, kLon, 22, 1), kDetail);
}

TEST_F(FindAtPos, AreasAtAPointFillTheEntriesTheyDoNotUse) {
    put(2, {{coverage_map("DETAIL01"), Summary{{24, 20}}}});
    ASSERT_EQ(mdb_map_open(ctx_.get(), kDetail), 0);
    const utl_pos_sc in{kLat, kLon};
    std::uint32_t ids[3] = {0, 0, 0};
    std::uint8_t ext[3 * MDB_EXT_ATTR_SIZE] = {};
    obj_.points = pts_.data();
    const mdb_rect before = ctx_->search;
    ASSERT_EQ(mdb_area_at_pt(ctx_.get(), &in, &obj_, 16, ids, ext, 3), 0);
    EXPECT_EQ(ids[0] & 0xFFFF, 2u); // the second polygon of its subdivision
    EXPECT_EQ(ids[1], 0xFFFFFFFFu);
    EXPECT_EQ(ids[2], 0xFFFFFFFFu);
    EXPECT_EQ(ext[MDB_EXT_ATTR_SIZE], 0xFF);
    EXPECT_EQ(ext[2 * MDB_EXT_ATTR_SIZE], 0xFF);
    EXPECT_EQ(ctx_->search.north, before.north); // the search rectangle is restored
    const utl_pos_sc out{kLat + 0x8000, kLon};
    EXPECT_EQ(mdb_area_at_pt(ctx_.get(), &out, &obj_, 16, ids, nullptr, 3), 3);
    EXPECT_EQ(ids[0], 0xFFFFFFFFu);
}

TEST_F(FindAtPos, MapRecordAccessors) {
    Summary s{{24, 20, 18}};
    s.flags = 0x4021;
    put(2, {{MapFiles("DETAIL01"), s}});
    EXPECT_EQ(mdb_prod_fld_get(kDetail, 5, 2), 1u);
    EXPECT_EQ(mdb_prod_fld_get(kDetail, 0, 32), 0x4021u);
    std::uint8_t coarse = 0, fine = 0;
    ASSERT_EQ(mdb_prod_lvl_get(kDetail, &coarse, &fine), 0);
    EXPECT_EQ(coarse, 18);
    EXPECT_EQ(fine, 24);
    EXPECT_EQ(mdb_prod_lvl_get(kDetail, nullptr, &fine), 0);
    std::uint8_t info[MDB_INFO_SIZE] = {};
    ASSERT_EQ(mdb_prod_info_get(kDetail, info), 0);
    EXPECT_EQ(info[0], 3);
    EXPECT_EQ(mdb_prod_info_get(kDetail + 5, info), 1);
    EXPECT_EQ(mdb_prod_lvl_get(MDB_NO_MAP, &coarse, &fine), 1);
}

} // namespace
