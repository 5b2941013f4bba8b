// Damaged road records and routing data: every offset that would leave its section answers 1 (a
// reference past the road section 3), never a read beyond the section. The maps are written by
// the builders, then single bytes are damaged where the layout put them.

#include "MDB/mdb_fixture.h"
#include "RTE/rte_net.h"
#include "RTE/rte_road.h"
#include "RTE/rte_state.h"
#include "UTL/utl_le.h"
#include "mapimg/net.h"
#include "mapimg/nod.h"

#include <functional>

namespace {

using namespace mdb_test;

class Damaged : public MdbTest {
public: // the damage of a case reaches the bytes
    // Two roads; the second has routing data at `data_ref` and lies last in its section.
    void build(std::uint32_t data_ref = 0) {
        NodFile nod;
        NodGroup g;
        g.base_lat = 0x01000000;
        g.base_lon = 0x00800000;
        g.roads = {{0, 0, 0x23}};
        NodNode a, b;
        a.lat = g.base_lat;
        a.lon = g.base_lon;
        b.lat = g.base_lat + 0x1000;
        b.lon = g.base_lon;
        NodLink ab;
        ab.near = NodRef{0, 1};
        ab.units = 40;
        ab.direction = true;
        NodLink ba = ab;
        ba.near = NodRef{0, 0};
        ba.direction = false;
        a.links = {ab};
        b.links = {ba};
        g.nodes = {a, b};
        nod.groups = {g};
        NodRoadData rd;
        rd.speed = 3;
        rd.cls = 2;
        rd.first = NodRef{0, 0};
        rd.node_bits = {true, true};
        nod.roads = {rd};
        nod_bytes_ = nod_build(nod, &layout_);

        NetFile net;
        NetRoad r;
        r.labels = {{0x1234, std::nullopt}};
        r.length = 100;
        r.levels = {{NetObjRef{1, 1}}};
        NetRoad last = r;
        last.routing = NetRouting{0, 0, data_ref ? data_ref : layout_.road_data.at(0), 0, 0, {}};
        net.roads = {r, last};
        net_bytes_ = net_build(net, &refs_);
        road_ofs_ = utl_le_u32(net_bytes_.data() + 21);
    }
    void open_map() {
        MapFiles f;
        f.net = net_bytes_;
        f.nod = nod_bytes_;
        load({f});
        ASSERT_EQ(mdb_map_open(ctx_.get(), kFirst), 0);
        ctx_->level = ctx_->tre.lo_level;
        ASSERT_EQ(mdb_rte_map_open(ctx_.get(), &entry_, false, false), 0);
    }
    // A byte of a road record (from its start), or of a node record.
    std::uint8_t &net_at(unsigned road, unsigned at) {
        return net_bytes_.at(road_ofs_ + refs_.at(road) + at);
    }
    std::uint8_t &node_at(unsigned node, unsigned at) {
        const std::uint32_t nodes = utl_le_u32(nod_bytes_.data() + 21);
        return nod_bytes_.at(nodes + layout_.node_offsets[0][node] + at);
    }
    int read(unsigned road) {
        mdb_net_road_rec rec{};
        rec.road = refs_.at(road);
        return mdb_net_road_read(ctx_.get(), &rec, 0, nullptr, 0);
    }

    Bytes net_bytes_, nod_bytes_;
    NodLayout layout_;
    std::vector<std::uint32_t> refs_;
    std::uint32_t road_ofs_ = 0;
    mdb_rte_map_ent entry_{};
};

TEST_F(Damaged, RoadRecords) {
    // Record: label (3 bytes), flag byte, length (3 bytes), level count, references.
    struct Case {
        const char *what;
        std::function<void(Damaged &)> damage;
        unsigned road;
        int status;
    } cases[] = {
        {"intact", [](Damaged &) {}, 1, 0},
        {"level counts without a last entry", [](Damaged &t) { t.net_at(1, 7) &= 0x7F; }, 1, 1},
        {"segment list past the section", [](Damaged &t) { t.net_at(1, 7) = 0xFF; }, 1, 1},
        {"label-use byte before the section", [](Damaged &t) { t.net_at(0, 3) &= ~4; }, 0, 1},
        {"16-bit level counts cut by the section", [](Damaged &t) { t.net_at(1, 3) |= 1; }, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        build();
        c.damage(*this);
        open_map();
        EXPECT_EQ(read(c.road), c.status);
        mdb_map_close(ctx_.get());
        mdb_lst_clear();
    }
    build();
    open_map();
    mdb_net_road_rec rec{};
    rec.road = static_cast<std::uint32_t>(net_bytes_.size()); // beyond the section
    EXPECT_EQ(mdb_net_road_read(ctx_.get(), &rec, 0, nullptr, 0), 3);
    std::uint32_t four[4];
    EXPECT_EQ(mdb_net_road_lbls(ctx_.get(), rec.road, 0xFFFFFFFF, 4, four, nullptr), 3);
    EXPECT_EQ(four[0], 0xFFFFFFFFu);
}

TEST_F(Damaged, RoutingDataReference) {
    build(0x7FFF); // beyond the road-data section
    open_map();
    mdb_net_road_rec rec{};
    rec.road = refs_[1];
    ASSERT_EQ(mdb_net_road_read(ctx_.get(), &rec, 0, nullptr, 0), 0);
    std::uint8_t cls = 9;
    std::uint32_t pos;
    EXPECT_EQ(mdb_nod_road_ptr(ctx_.get(), &rec, &pos, nullptr), 1);
    EXPECT_EQ(mdb_road_class(ctx_.get(), &rec, &cls, nullptr, nullptr, nullptr), 1);
}

TEST_F(Damaged, NodesAndLinks) {
    // Node record: d, flags, 3 delta bytes, then the link word, the target byte, the road index.
    struct Case {
        const char *what;
        std::function<void(Damaged &)> damage;
        int status;
    } cases[] = {
        {"intact", [](Damaged &) {}, 0},
        {"road index beyond the road table", [](Damaged &t) { t.node_at(0, 8) = 5; }, 1},
        {"far-node index beyond the table",
         [](Damaged &t) { t.node_at(0, 6) = static_cast<std::uint8_t>(0x80 | 0x40 | 10); }, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        build();
        c.damage(*this);
        open_map();
        mdb_rte_link_rec links[4];
        unsigned count = 9;
        EXPECT_EQ(mdb_rte_rd_links(&entry_, layout_.node_offsets[0][0], links, 4, &count, nullptr,
                                   nullptr, true),
                  c.status);
        if (c.status == 0) {
            ASSERT_EQ(count, 1u);
            EXPECT_EQ(links[0].target, layout_.node_offsets[0][1]);
            EXPECT_EQ(links[0].road, 0u);
        }
        mdb_map_close(ctx_.get());
        mdb_lst_clear();
    }
    build();
    open_map();
    mdb_rte_grp_rec g{};
    mdb_rte_node_rec n{};
    n.offset = 0xFFFFFF; // past the nodes section
    EXPECT_EQ(mdb_rte_rd_nod(&entry_, &g, &n), 1);
    g.pos = 0xFFFFFF;
    EXPECT_EQ(mdb_rte_rd_grp(&entry_, &g, nullptr), 1);
    // A road index not below the group's road count reads no other table as a road.
    n.offset = layout_.node_offsets[0][0];
    ASSERT_EQ(mdb_rte_rd_nod(&entry_, &g, &n), 0);
    mdb_rte_road_rec r{};
    r.key = entry_.key;
    r.pos = n.grp;
    r.index = 0;
    EXPECT_EQ(mdb_rte_rd_road_ref(&entry_, nullptr, &r), 0);
    r.index = 1;
    EXPECT_EQ(mdb_rte_rd_road_ref(&entry_, nullptr, &r), 1);
}

} // namespace
