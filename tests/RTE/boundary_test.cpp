// Boundary tables of the routing subfile: exact places found by binary search in the table the
// stage chooses, longitudes beyond 90 degrees, and tables that cannot be searched.

#include "MDB/mdb_fixture.h"
#include "RTE/rte_srch.h"
#include "UTL/utl.h"
#include "mapimg/nod.h"

namespace {

using namespace mdb_test;

class Boundaries : public MdbTest {
protected:
    // One group a place (the places lie too far apart to share a base), one node in each.
    NodFile file(const std::vector<std::pair<std::int32_t, std::int32_t>> &places) {
        NodFile nod;
        for (const auto &[lat, lon] : places) {
            NodGroup g;
            g.base_lat = lat;
            g.base_lon = lon;
            NodNode n;
            n.lat = lat;
            n.lon = lon;
            n.boundary = true;
            g.nodes.push_back(n);
            nod.groups.push_back(g);
        }
        return nod;
    }

    void open(const Bytes &bytes) {
        MapFiles f;
        f.nod = bytes;
        load({f});
        ASSERT_EQ(mdb_map_open(ctx_.get(), kFirst), 0);
        ASSERT_EQ(mdb_rte_map_open(ctx_.get(), &e_, false, false), 0);
    }

    mdb_rte_map_ent e_{};
};

TEST_F(Boundaries, PlacesFoundInTheTableOfTheStage) {
    // Places east of 90 degrees (longitude above 2^30) and west of -90 need the sign of all 24
    // bits of the stored longitude.
    const std::vector<std::pair<std::int32_t, std::int32_t>> places = {{0x01000000, 0x00800000},
                                                                       {0x01000100, 0x00800000},
                                                                       {0x01000000, 0x48000000},
                                                                       {0x01000200, -0x48000000},
                                                                       {0x01000300, 0x00800100}};
    NodFile nod = file(places);
    for (std::uint32_t i = 0; i < places.size(); ++i)
        nod.table1.push_back({places[i].first, places[i].second, NodRef{i, 0}});
    nod.table2.push_back({places[4].first, places[4].second, NodRef{4, 0}});
    nod.bnd_threshold = 2;
    NodLayout layout;
    open(nod_build(nod, &layout));
    for (std::uint32_t i = 0; i < places.size(); ++i) {
        const utl_pos_sc p{places[i].first, places[i].second};
        std::uint32_t node = 0;
        ASSERT_EQ(mdb_rte_bnd_find(&e_, &p, &node, 0), 0) << i;
        EXPECT_EQ(node, layout.node_offsets[i][0]) << i;
        // From the threshold on, table 2 serves, and it lists the last place only.
        EXPECT_EQ(mdb_rte_bnd_find(&e_, &p, &node, 2), i == 4 ? 0 : 3) << i;
    }
    const utl_pos_sc off{0x01000000, 0x00800100};
    std::uint32_t node = 0;
    EXPECT_EQ(mdb_rte_bnd_find(&e_, &off, &node, 0), 3) << "no record at that exact place";
    mdb_map_close(ctx_.get());
}

TEST_F(Boundaries, TablesThatCannotBeSearched) {
    NodFile nod = file({{0x01000000, 0x00800000}});
    NodLayout layout;
    open(nod_build(nod, &layout));
    const utl_pos_sc p{0x01000000, 0x00800000};
    std::uint32_t node = 0;
    EXPECT_EQ(mdb_rte_bnd_find(&e_, &p, &node, 0), 3) << "no table";
    e_.nod.v49 = 100;
    e_.nod.v53 = 18;
    e_.nod.v57 = 0;
    EXPECT_EQ(mdb_rte_bnd_find(&e_, &p, &node, 0), 1) << "a record size of 0";
    mdb_map_close(ctx_.get());
}

} // namespace
