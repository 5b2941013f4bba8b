// The road-data extension of a road, written by the builders: property flags in the three table
// kinds, road information records of a range of node points, label groups of an item, and the
// texts of tagged label words.

#include "MDB/mdb_fixture.h"
#include "RTE/rte_road.h"
#include "mapimg/addr.h"
#include "mapimg/net.h"
#include "mapimg/nod.h"

namespace {

using namespace mdb_test;

class Ext : public MdbTest {
protected:
    // One road with routing data and the extension.
    void open_road(const NodExt &ext) {
        const MapFiles f = road_with_ext(ext, &road_);
        load({f});
        ASSERT_EQ(mdb_map_open(ctx_.get(), kFirst), 0);
        rec_.road = road_;
        ASSERT_EQ(mdb_net_road_read(ctx_.get(), &rec_, 0, nullptr, 0), 0);
    }
    std::uint8_t flags(std::uint16_t key) {
        std::uint32_t pos = 0;
        std::uint8_t kind = 0, info = 9;
        EXPECT_EQ(mdb_nod_road_next(ctx_.get(), &rec_, &pos, &kind, &info), 0);
        std::uint8_t f = 0xEE;
        EXPECT_EQ(mdb_nod_tbl_read(ctx_.get(), pos, kind, key, &f), 0);
        return f;
    }
    std::uint32_t road_ = 0;
    mdb_net_road_rec rec_{};
};

TEST_F(Ext, PropertyTables) {
    NodExt one;
    one.prop_kind = 1;
    one.prop = {0x35};
    open_road(one);
    EXPECT_EQ(flags(5), 0x09);
    EXPECT_EQ(flags(4), 0);
    mdb_map_close(ctx_.get());
    mdb_lst_clear();

    NodExt table;
    table.prop_kind = 3;
    table.info = nod_info_block(0, 0, false, false, {{1, 0, 0, 0x55, 0}});
    table.prop = nod_prop_table(3, {{2, 0x01}, {5, 0x21}, {9, 0x3F}}, 8, 0x3F, true);
    open_road(table);
    EXPECT_EQ(flags(5), 0x21);
    EXPECT_EQ(flags(9), 0x3F);
    EXPECT_EQ(flags(6), 0) << "between listed keys";
    EXPECT_EQ(flags(10), 0) << "past the last";
    mdb_map_close(ctx_.get());
    mdb_lst_clear();

    // Entries of 6 bytes: key and flags in the first 4, the rest passed over.
    NodExt wide;
    wide.prop_kind = 3;
    wide.info = nod_info_block(0, 0, false, false, {{1, 0, 0, 0x55, 0}});
    wide.prop = nod_prop_table(3, {{2, 0x01}, {5, 0x21}, {9, 0x3F}}, 8, 0x3F, false, 6);
    open_road(wide);
    EXPECT_EQ(flags(2), 0x01);
    EXPECT_EQ(flags(9), 0x3F);
    EXPECT_EQ(flags(6), 0);
}

// A road whose postal code is one label index for the whole road still leads to its routing
// data: the address part's length comes from the address reader.
TEST_F(Ext, RoadDataBehindAnAddressPartOfOneIndex) {
    using namespace tessel::mapimg;
    NodExt ext;
    ext.prop_kind = 1;
    ext.prop = {0x35};
    MapFiles f = road_with_ext(ext, &road_);
    // The same road again, its address part before its routing part.
    NodFile nod;
    NodRoadData rd;
    rd.speed = 2;
    rd.cls = 1;
    rd.node_info = true;
    rd.first_offset = 0;
    rd.node_bits = {true, false, true};
    rd.ext = ext;
    nod.roads = {rd};
    NodLayout layout;
    f.nod = nod_build(nod, &layout);
    NetFile net;
    NetRoad r;
    r.labels = {{0x1234, std::nullopt}};
    r.length = 100;
    r.levels = {{NetObjRef{1, 1}}};
    r.routing = NetRouting{0, 0, layout.road_data.at(0), 0, 0, {}};
    AddrBlock b;
    b.nodes = 2;
    b.zips.coding = 2;
    b.zips.index = 1;
    b.number_coding = 3;
    b.city_count = 0;
    addr_apply(r, b);
    net.roads = {r};
    net.house_width = 12; // a map with addresses
    std::vector<std::uint32_t> refs;
    f.net = net_build(net, &refs);
    road_ = refs.at(0);
    load({f});
    ASSERT_EQ(mdb_map_open(ctx_.get(), kFirst), 0);
    rec_.road = road_;
    ASSERT_EQ(mdb_net_road_read(ctx_.get(), &rec_, 0, nullptr, 0), 0);
    ASSERT_TRUE(rec_.has_addr);
    std::uint32_t pos = 0;
    std::uint8_t rbyte = 0;
    ASSERT_EQ(mdb_nod_road_ptr(ctx_.get(), &rec_, &pos, &rbyte), 0);
    EXPECT_EQ(flags(5), 0x09) << "the road's own property table";
}

TEST_F(Ext, RoadInformationOfARange) {
    NodExt ext;
    ext.info = nod_info_block(1, 0, true, false,
                              {{1, 2, 1, 0x101, 1}, {4, 0, 0, 0x104, 0}, {8, 1, 3, 0x108, 2}});
    open_road(ext);
    mdb_nod_info_req q{};
    q.first = 10; // the wrong way round: read as [2, 10)
    q.end = 2;
    q.road = road_;
    ASSERT_EQ(mdb_net_rd_road(ctx_.get(), &q), 0);
    EXPECT_EQ(q.field1, 4);
    EXPECT_EQ(q.label, 0x104u);
    EXPECT_EQ(q.kind, 0);
    ASSERT_EQ(mdb_net_rd_segs(ctx_.get(), &q), 0);
    EXPECT_EQ(q.field1, 8);
    EXPECT_EQ(q.field2, 1);
    EXPECT_EQ(q.kind, 4 * 3 + 2);
    EXPECT_EQ(mdb_net_rd_segs(ctx_.get(), &q), 3);
}

TEST_F(Ext, LabelGroupsOfAnItem) {
    NodExt ext;
    ext.info = nod_info_block(0, 0, false, false, {{1, 0, 0, 0x55, 0}});
    NodLabelItem first{{{0x11}}, 1};
    NodLabelItem second{{{0x21, 0x400022}, {0x31}}, 5}; // groups 1 and 3
    ext.labels = nod_label_block(1, 2, false, {{3, {first}}, {7, {first, second}}});
    open_road(ext);
    mdb_nod_lbl_req q{};
    q.road = road_;
    q.key = 7;
    q.item = 1;
    std::uint32_t out[8];
    std::uint8_t count = 0;
    ASSERT_EQ(mdb_net_rd_info(ctx_.get(), &q, out, 8, &count), 0);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(out[0], 0x21u);
    EXPECT_EQ(out[1], 0x22u | 1u << 23) << "the word's flag bit";
    EXPECT_EQ(out[2], 0x31u | 4u << 23) << "third group";
    q.key = 5;
    EXPECT_EQ(mdb_net_rd_info(ctx_.get(), &q, out, 8, &count), 3);
    q.key = 7;
    ASSERT_EQ(mdb_net_rd_info(ctx_.get(), &q, out, 2, &count), 0);
    EXPECT_EQ(count, 2);
}

TEST(ExtText, TaggedHexadecimal) {
    struct Case {
        std::uint32_t value;
        std::uint16_t size;
        const char *text;
        int status;
    } cases[] = {{0x2A, 8, "2A", 0},
                 {0, 8, "0", 0},
                 {0, 1, "", 0},
                 {0x2A, 2, "", 2},
                 {0x3FFFFF, 7, "3FFFFF", 0}};
    for (const Case &c : cases) {
        char buf[8];
        EXPECT_EQ(mdb_net_lbl_text(nullptr, c.value, buf, c.size), c.status) << c.value;
        EXPECT_STREQ(buf, c.text) << c.value;
    }
}

} // namespace
