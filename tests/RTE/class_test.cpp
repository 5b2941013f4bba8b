// The class and speed class of a road without routing data come from the line type of its first
// polyline; a road with routing data takes them from its road-data record.

#include "MDB/mdb_fixture.h"
#include "RTE/rte_road.h"
#include "mapimg/net.h"
#include "mapimg/rgnmap.h"

namespace {

using namespace mdb_test;

class RoadClass : public MdbTest {
protected:
    // One road drawn by one polyline of the type at the most detailed level (subdivision 2).
    void open_road(std::uint8_t type) {
        RgnMap m;
        Subdiv top;
        Subdiv child;
        RgnLine line;
        line.type = type;
        line.points = {{0, 0}, {0x1000, 0x1000}}; // on the 24-bit grid
        line.net_ref = true;
        child.lines = {line};
        top.children = {child};
        m.top = {top};
        const RgnMap::Built built = m.build();
        NetFile net;
        NetRoad r;
        r.labels = {{0x1234, std::nullopt}};
        r.length = 10;
        r.levels = {{NetObjRef{1, 2}}};
        net.roads = {r};
        std::vector<std::uint32_t> refs;
        MapFiles f;
        f.tre = built.tre;
        f.rgn = built.rgn;
        f.net = net_build(net, &refs);
        load({f});
        ASSERT_EQ(mdb_map_open(ctx_.get(), kFirst), 0);
        ctx_->level = ctx_->tre.lo_level;
        rec_.road = refs.at(0);
        ASSERT_EQ(mdb_net_road_read(ctx_.get(), &rec_, 0, nullptr, 0), 0);
    }
    mdb_net_road_rec rec_{};
};

TEST_F(RoadClass, FromTheLineTypeWithoutRoutingData) {
    struct Case {
        std::uint8_t type, cls, spd;
    } cases[] = {{0, 4, 0},  {1, 4, 6},  {2, 3, 5},  {4, 2, 4},  {5, 1, 3},   {6, 0, 2},
                 {10, 0, 1}, {12, 4, 1}, {11, 4, 6}, {13, 4, 0}, {0x1F, 4, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(int{c.type});
        open_road(c.type);
        std::uint8_t cls = 9, spd = 9, kind = 9, ends = 9;
        EXPECT_EQ(mdb_road_class(ctx_.get(), &rec_, &cls, &spd, &kind, &ends), 0);
        EXPECT_EQ(cls, c.cls);
        EXPECT_EQ(spd, c.spd);
        EXPECT_EQ(kind, 0) << "without routing data no kind";
        EXPECT_EQ(ends, 0);
        std::uint16_t type = 0xFFFF;
        EXPECT_EQ(mdb_road_line_type(ctx_.get(), &rec_, &type), 0);
        EXPECT_EQ(type, c.type);
        mdb_map_close(ctx_.get());
        mdb_lst_clear();
    }
}

} // namespace
