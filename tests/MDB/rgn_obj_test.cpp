// Objects of the region subfile read by id: what the builder placed (types, labels, subtypes,
// coordinates in semicircles) must come out, from plain, indexed and extended sections.

#include "MDB/rgn_fixture.h"

#include <cstring>
#include <vector>

namespace {

using namespace mdb_test;

constexpr std::int32_t kLat = 0x00100000, kLon = 0x00200000; // centre of the test map
constexpr unsigned kU = 256;                                 // one unit at 24 bits

std::int32_t at(std::int32_t base, int units) {
    return base + units * static_cast<std::int32_t>(kU);
}

StreamPoint sp(int dlat, int dlon, std::uint32_t extra = 0) {
    return StreamPoint{at(kLat, dlat), at(kLon, dlon), extra};
}

// Two levels: one general subdivision over one detailed one that holds the objects.
RgnMap one_subdiv_map(const Subdiv &detail) {
    RgnMap m;
    Subdiv top;
    top.lat = kLat;
    top.lon = kLon;
    top.children.push_back(detail);
    m.top.push_back(top);
    return m;
}

Subdiv objects() {
    Subdiv s;
    s.lat = kLat;
    s.lon = kLon;
    s.points = {{0x2A, at(kLat, 5), at(kLon, -7), 0x123, false, false, 0},
                {0x2B, at(kLat, -3), at(kLon, 2), 0x4567, true, true, 0xC5},
                {0x10, at(kLat, 0), at(kLon, 0), 0x3FFFFF, false, true, 3}};
    s.indexed = {{0x01, at(kLat, 10), at(kLon, 10), 0x77, false, false, 0},
                 {0x02, at(kLat, 11), at(kLon, -10), 0x78, false, false, 0}};
    RgnLine road;
    road.type = 0x06;
    road.points = {sp(0, 0, 1), sp(3, 4, 0), sp(-2, 9, 1), sp(1, 1, 1)};
    road.label = 0x1234;
    road.net_ref = true;
    road.extra_bit = true;
    road.direction = true;
    RgnLine river;
    river.type = 0x1F;
    river.points = {sp(-20, -20), sp(-19, -15), sp(-25, 0)};
    river.label = 0x2222;
    river.long_length = true;
    s.lines = {road, river};
    RgnLine lake;
    lake.type = 0x41;
    lake.points = {sp(30, 30), sp(30, 40), sp(40, 40), sp(40, 30)};
    lake.label = 0x99;
    s.areas = {lake};
    RgnExt buoy;
    buoy.type = 0x03;
    buoy.subtype = 0x11;
    buoy.points = {sp(7, 7)};
    buoy.has_label = true;
    buoy.label = 0x345;
    buoy.attr = {0x80, 0x12}; // a one-byte payload (bits 5-7: 4)
    RgnExt marker;
    marker.type = 0x05;
    marker.subtype = 2;
    marker.points = {sp(-7, 8)};
    marker.has_label = true;
    marker.label = 0x400001; // bit 22: not a usable label
    s.ext[2] = {buoy, marker};
    RgnExt contour;
    contour.type = 0x01;
    contour.subtype = 4;
    contour.points = {sp(1, 1, 2), sp(2, 5, 3), sp(9, -4, 1)};
    contour.extra_width = 2;
    contour.opt_values = {0x12, 0x3456, 300};
    s.ext[1] = {contour};
    RgnExt shoal;
    shoal.type = 0x02;
    shoal.points = {sp(-30, -30), sp(-30, -20), sp(-22, -25)};
    shoal.has_label = true;
    shoal.label = 0x10;
    s.ext[0] = {shoal};
    s.ext_kinds = 0x5;
    return s;
}

class RgnObj : public RgnTest {
protected:
    mdb_obj_id id(std::size_t tree_index, unsigned index, bool ext = false) const {
        return std::uint32_t(built_.numbers.at(tree_index)) << 16 | (ext ? MDB_OBJ_EXT : 0) | index;
    }
};

TEST_F(RgnObj, PointsFromIndexedPlainAndExtendedSections) {
    RgnMap m = one_subdiv_map(objects());
    m.ext_sect[1].opt_codes = {0, 1, 3};
    open(m);
    struct Case {
        mdb_obj_id id;
        std::uint16_t type;
        std::uint8_t subtype;
        std::uint32_t label, prop;
        int dlat, dlon;
    } cases[] = {
        {id(1, 1), 0x01, 0, 0x77, 0xFFFFFFFF, 10, 10},          // indexed points first
        {id(1, 2), 0x02, 0, 0x78, 0xFFFFFFFF, 11, -10},         // the last indexed point
        {id(1, 3), 0x2A, 0, 0x123, 0xFFFFFFFF, 5, -7},          // then the plain points
        {id(1, 4), 0x2B, 0x05, 0xFFFFFFFF, 0x4567, -3, 2},      // property, 6-bit subtype
        {id(1, 5), 0x10, 3, 0x3FFFFF, 0xFFFFFFFF, 0, 0},        // behind a 9-byte record
        {id(1, 1, true), 0x103, 0x11, 0x345, 0xFFFFFFFF, 7, 7}, // extended, with attributes
        {id(1, 2, true), 0x105, 2, 0, 0xFFFFFFFF, -7, 8},       // label with bit 22: 0
    };
    // In order, backwards and in order again: the reading state rewinds when it must.
    for (int round = 0; round < 3; ++round) {
        for (std::size_t k = 0; k < std::size(cases); ++k) {
            const Case &c = cases[round == 1 ? std::size(cases) - 1 - k : k];
            mdb_rgn_obj obj{};
            obj.id = c.id;
            std::uint8_t ext[MDB_EXT_ATTR_SIZE];
            std::memset(ext, 0xEE, sizeof ext);
            ASSERT_EQ(mdb_rgn_obj_by_id(ctx_.get(), &obj, ext), 0) << std::hex << c.id;
            EXPECT_EQ(obj.type, c.type) << std::hex << c.id;
            EXPECT_EQ(obj.subtype, c.subtype) << std::hex << c.id;
            EXPECT_EQ(obj.label, c.label) << std::hex << c.id;
            EXPECT_EQ(obj.prop, c.prop) << std::hex << c.id;
            EXPECT_EQ(obj.lat, at(kLat, c.dlat)) << std::hex << c.id;
            EXPECT_EQ(obj.lon, at(kLon, c.dlon)) << std::hex << c.id;
            // Every read clears the record; the buoy's block makes it a depth (kind 3).
            EXPECT_EQ(ext[0], c.type == 0x103 ? 3 : 0) << std::hex << c.id;
        }
    }
    mdb_rgn_obj obj{};
    obj.id = id(1, 6);
    EXPECT_EQ(mdb_rgn_obj_by_id(ctx_.get(), &obj, nullptr), 3);
    obj.id = id(1, 3, true);
    EXPECT_EQ(mdb_rgn_obj_by_id(ctx_.get(), &obj, nullptr), 3);
    obj.id = id(0, 1); // the general subdivision has no points
    EXPECT_EQ(mdb_rgn_obj_by_id(ctx_.get(), &obj, nullptr), 3);
}

TEST_F(RgnObj, PolylinesWithRoadReferencesExtraBitsAndExtendedStreams) {
    RgnMap m = one_subdiv_map(objects());
    m.ext_sect[1].opt_codes = {0, 1, 3};
    m.ext_sect[1].presence_mask = true;
    m.ext_sect[1].fixed_word = 0x9; // 1 + 2 trailing bytes
    open(m);
    const Subdiv s = objects();
    std::vector<utl_pos_sc> pts(16);
    auto read = [&](mdb_obj_id i, unsigned max, mdb_rgn_ref_obj *r) {
        *r = {};
        r->obj.id = i;
        r->obj.points = pts.data();
        return mdb_rgn_obj_read(ctx_.get(), r, max, nullptr);
    };
    mdb_rgn_ref_obj r{};
    // The road: a NET reference, no label of its own, one extra bit per point.
    ASSERT_EQ(read(id(1, 1), 16, &r), 0);
    EXPECT_EQ(r.obj.type, 0x06);
    EXPECT_EQ(r.dir, 1);
    EXPECT_EQ(r.net_ref, 0x1234u);
    EXPECT_EQ(r.obj.label, 0xFFFFFFFFu);
    ASSERT_EQ(r.obj.count, 4);
    for (unsigned i = 0; i < 4; ++i) {
        EXPECT_EQ(pts[i].lat, s.lines[0].points[i].lat) << i;
        EXPECT_EQ(pts[i].lon, s.lines[0].points[i].lon) << i;
    }
    EXPECT_EQ(r.obj.bounds.north, at(kLat, 3));
    EXPECT_EQ(r.obj.bounds.south, at(kLat, -2));
    EXPECT_EQ(r.obj.bounds.east, at(kLon, 9));
    EXPECT_EQ(r.obj.bounds.west, at(kLon, 0));
    // Keeping the extra bits puts each point's bit into its latitude.
    ASSERT_EQ(read(id(1, 1), 16 | MDB_MAX_KEEP_EXTRA, &r), 0);
    for (unsigned i = 0; i < 4; ++i)
        EXPECT_EQ(pts[i].lat & 0xFF, static_cast<std::int32_t>(s.lines[0].points[i].extra)) << i;

    // The river: a label, a 2-byte length field.
    ASSERT_EQ(read(id(1, 2), 16, &r), 0);
    EXPECT_EQ(r.obj.type, 0x1F);
    EXPECT_EQ(r.net_ref, 0xFFFFFFFFu);
    EXPECT_EQ(r.obj.label, 0x2222u);
    EXPECT_EQ(r.obj.count, 3);
    EXPECT_EQ(pts[2].lat, at(kLat, -25));

    // Header only, first point only, too small.
    ASSERT_EQ(read(id(1, 2), 0, &r), 0);
    EXPECT_EQ(r.obj.count, 0);
    EXPECT_EQ(r.obj.label, 0x2222u);
    ASSERT_EQ(read(id(1, 2), 1, &r), 0);
    EXPECT_EQ(r.obj.count, 1);
    EXPECT_EQ(r.obj.bounds.north, at(kLat, -20));
    EXPECT_EQ(r.obj.bounds.west, at(kLon, -20));
    EXPECT_EQ(read(id(1, 2), 2, &r), 2);
    EXPECT_EQ(r.obj.count, 0);

    // The extended contour: type + 64, subtype, optional fields with a presence mask and fixed
    // trailing bytes between it and nothing (it is the last record), extra bits never kept.
    ASSERT_EQ(read(id(1, 1, true), 16 | MDB_MAX_KEEP_EXTRA, &r), 0);
    EXPECT_EQ(r.obj.type, 0x41);
    EXPECT_EQ(r.obj.subtype, 4);
    EXPECT_EQ(r.obj.label, 0u);
    EXPECT_EQ(r.net_ref, 0xFFFFFFFFu);
    ASSERT_EQ(r.obj.count, 3);
    EXPECT_EQ(pts[1].lat, at(kLat, 2));
    EXPECT_EQ(pts[2].lon, at(kLon, -4));

    // A reference never names an extended object.
    EXPECT_EQ(mdb_obj_ref_to_id(std::uint32_t(built_.numbers[1]) << 8 | 1) & MDB_OBJ_EXT, 0u);
    EXPECT_EQ(read(id(1, 3), 16, &r), 3);
}

TEST_F(RgnObj, PolygonsPlainAndExtended) {
    RgnMap m = one_subdiv_map(objects());
    open(m);
    std::vector<utl_pos_sc> pts(8);
    mdb_rgn_obj o{};
    o.id = id(1, 1);
    o.points = pts.data();
    ASSERT_EQ(mdb_rgn_obj_filt(ctx_.get(), &o, 8, nullptr), 0);
    EXPECT_EQ(o.type, 0x41);
    EXPECT_EQ(o.label, 0x99u);
    EXPECT_EQ(o.count, 4);
    EXPECT_EQ(o.bounds.north, at(kLat, 40));
    EXPECT_EQ(o.bounds.east, at(kLon, 40));
    o = {};
    o.id = id(1, 1, true);
    o.points = pts.data();
    ASSERT_EQ(mdb_rgn_obj_filt(ctx_.get(), &o, 8, nullptr), 0);
    EXPECT_EQ(o.type, 0x82);
    EXPECT_EQ(o.label, 0x10u);
    EXPECT_EQ(o.count, 3);
    EXPECT_EQ(pts[2].lat, at(kLat, -22));
}

TEST_F(RgnObj, ARecordReachingPastItsSectionIsNoSuchObject) {
    RgnMap m = one_subdiv_map(objects());
    open(m);
    // Damage the river's length so that its stream would run into the polygons' section.
    MapFiles f;
    f.tre = built_.tre;
    f.rgn = built_.rgn;
    const std::uint32_t data = built_.data_at[1];
    // Table: 3 entries (indexed, lines, areas follow points); lines start at entry 1.
    const std::uint32_t lines = data + (f.rgn[data + 2] | f.rgn[data + 3] << 8);
    // The road's record: 9 bytes, its stream; the river follows.
    const std::uint32_t river = lines + 9 + f.rgn[lines + 8] + 1;
    f.rgn[river + 8] = 0xFF; // low byte of its 2-byte length
    f.rgn[river + 9] = 0x0F;
    mdb_map_close(ctx_.get());
    mdb_lst_clear();
    load(f);
    ASSERT_EQ(mdb_map_open(ctx_.get(), kFirst), 0);
    mdb_rgn_ref_obj r{};
    std::vector<utl_pos_sc> pts(16);
    r.obj.id = id(1, 2);
    r.obj.points = pts.data();
    EXPECT_EQ(mdb_rgn_obj_read(ctx_.get(), &r, 16, nullptr), 3);
    r.obj.id = id(1, 1); // the road before it still reads
    EXPECT_EQ(mdb_rgn_obj_read(ctx_.get(), &r, 16, nullptr), 0);
}

} // namespace
