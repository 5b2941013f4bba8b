// Link lists in every form the format allows, written by the builder and read through the
// decoders and the tests' own decoder: length forms, chord forms, far targets with the index in
// the link word and in the next byte, 4-bit bearings shared by two run starts, runs of zero
// units under each length shift, per-link extra data, road-table entries shorter than 5 bytes.

#include "MDB/mdb_fixture.h"
#include "RTE/rte_state.h"
#include "mapimg/nod.h"
#include "support/netnod/netnod.h"

#include <functional>

namespace {

using namespace mdb_test;
namespace dec = tessel::test::netnod;

class Links : public MdbTest {
protected:
    void check(const NodFile &nod) {
        NodLayout layout;
        const Bytes bytes = nod_build(nod, &layout);
        MapFiles f;
        f.nod = bytes;
        load({f});
        ASSERT_EQ(mdb_map_open(ctx_.get(), kFirst), 0);
        mdb_rte_map_ent e{};
        ASSERT_EQ(mdb_rte_map_open(ctx_.get(), &e, false, false), 0);
        const dec::NodHeader h = dec::nod_header(bytes);
        for (const auto &group : layout.node_offsets)
            for (const std::uint32_t off : group) {
                SCOPED_TRACE(off);
                const dec::Node want = dec::nod_node(bytes, h, off);
                mdb_rte_grp_rec g{};
                mdb_rte_node_rec n{};
                n.offset = off;
                ASSERT_EQ(mdb_rte_rd_nod(&e, &g, &n), 0);
                EXPECT_EQ(n.lat, want.lat);
                EXPECT_EQ(n.lon, want.lon);
                mdb_rte_link_rec got[16];
                unsigned count = 0;
                ASSERT_EQ(mdb_rte_rd_links(&e, off, got, 16, &count, nullptr, nullptr, true), 0);
                ASSERT_EQ(count, want.links.size());
                for (unsigned i = 0; i < count; ++i) {
                    const dec::Link &l = want.links[i];
                    EXPECT_EQ(got[i].target, l.target) << i;
                    EXPECT_EQ(got[i].length, l.metres) << i;
                    EXPECT_EQ(got[i].bearing, l.bearing) << i;
                    EXPECT_EQ(got[i].chord_bearing, l.chord_bearing) << i;
                    EXPECT_EQ(got[i].chord_ratio, l.chord_ratio) << i;
                    EXPECT_EQ((got[i].flags & MDB_LINK_CHORD) != 0, l.chord) << i;
                    EXPECT_EQ((got[i].flags & MDB_LINK_RUN) != 0, l.continues) << i;
                    const dec::RoadEntry &r = want.group.roads.at(l.road_index);
                    EXPECT_EQ(got[i].road, r.road) << i;
                    EXPECT_EQ(mdb_link_access(got[i].flags), r.access) << i;
                    EXPECT_EQ(mdb_link_speed(got[i].flags), r.flags & 7u) << i;
                }
            }
        mdb_map_close(ctx_.get());
        mdb_lst_clear();
    }

    // A group of `n` nodes in a row, each linking to the next with `make(i)`.
    static NodFile row(unsigned n, const std::function<NodLink(unsigned)> &make) {
        NodFile nod;
        NodGroup g;
        g.base_lat = 0x01000000;
        g.base_lon = 0x00800000;
        g.roads = {{0x1111, 0x3FF, 0x2B}, {0x2222, 0x100, 0x01}};
        for (unsigned i = 0; i < n; ++i) {
            NodNode node;
            node.lat = g.base_lat + static_cast<std::int32_t>(i) * 0x100;
            node.lon = g.base_lon;
            g.nodes.push_back(node);
        }
        for (unsigned i = 0; i + 1 < n; ++i) {
            NodLink l = make(i);
            if (!l.near && l.far < 0)
                l.near = NodRef{0, i + 1};
            g.nodes[i].links.push_back(l);
        }
        nod.groups = {g};
        return nod;
    }
};

TEST_F(Links, LengthAndChordForms) {
    const NodLen forms[] = {NodLen::Short, NodLen::Long7, NodLen::Long6, NodLen::Long22};
    for (const NodLen form : forms)
        for (const bool chord : {false, true}) {
            // Long6 carries no chord; Long7 and Long22 always do.
            if ((form == NodLen::Long6) == chord && form != NodLen::Short)
                continue;
            check(row(4, [&](unsigned i) {
                NodLink l;
                l.form = form;
                l.units = form == NodLen::Long22 ? 40000 + i : 300 + i;
                l.bearing = static_cast<std::uint8_t>(17 * i);
                if (chord)
                    l.chord = NodChord{static_cast<std::uint8_t>(i % 2 ? 8 * i : 40 + i),
                                       static_cast<std::uint8_t>(i % 2 ? 144 + 16 * (i % 3) : 200),
                                       i % 2 == 1};
                return l;
            }));
        }
}

TEST_F(Links, RunsBearingsFarTargetsAndExtraData) {
    for (const unsigned shift : {0u, 2u, 3u, 5u})
        for (const unsigned extra : {0u, 1u, 2u, 3u}) {
            SCOPED_TRACE(shift * 10 + extra);
            NodFile nod = row(3, [](unsigned) { return NodLink{}; });
            nod.net_flags = shift << 5 | extra << 3;
            NodGroup &g = nod.groups[0];
            g.far = {NodFar{NodRef{0, 2}, 0}, NodFar{NodRef{0, 0}, 0}};
            NodNode &a = g.nodes[0];
            a.bearing4 = true;
            a.links.clear();
            // A run along road 0 (zero units), a far link with the index in the word, one with
            // the index in the next byte, and a run start on road 1.
            NodLink l1;
            l1.near = NodRef{0, 1};
            l1.units = 0;
            l1.bearing = 0x30;
            NodLink l2;
            l2.far = 0;
            l2.units = 0;
            NodLink l3;
            l3.far = 1;
            l3.far_byte = true;
            l3.direction = true;
            l3.units = 7;
            l3.bearing = 0xA0;
            NodLink l4;
            l4.near = NodRef{0, 2};
            l4.road = 1;
            l4.road_byte = true;
            l4.units = 9;
            l4.bearing = 0x50;
            for (NodLink *l : {&l1, &l2, &l3, &l4})
                if (extra)
                    l->extra = extra == 3 ? Bytes{0x02, 0xAA, 0xBB, 0xCC} : Bytes(extra, 0x5A);
            a.links = {l1, l2, l3, l4};
            for (auto &node : g.nodes)
                for (auto &l : node.links)
                    if (extra && l.extra.empty())
                        l.extra = extra == 3 ? Bytes{0x00, 0x11} : Bytes(extra, 0x5A);
            check(nod);
        }
}

TEST_F(Links, ShortRoadTableEntries) {
    for (const std::uint16_t size : {3, 4, 5, 7}) {
        SCOPED_TRACE(size);
        NodFile nod = row(3, [](unsigned i) {
            NodLink l;
            l.road = static_cast<std::uint8_t>(i % 2);
            l.units = 5;
            return l;
        });
        nod.road_entry_size = size;
        if (size < 5)
            for (auto &r : nod.groups[0].roads) {
                r.access &= 0x300; // the bytes past the entry read as 0
                if (size < 4)
                    r.flags = 0;
            }
        check(nod);
    }
}

} // namespace
