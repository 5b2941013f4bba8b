// The label subfile's indexes of a compiled map, read back with the tests' own decoder: points of
// interest by type and name, the highways with their exits along them and the facilities near
// each exit; the exits' property records name their highway and facilities as the map
// database reads them.

#include "MDB/mdb_lbl.h"
#include "MDB/mdb_rgn.h"
#include "MDB/mdb_srt.h"
#include "osm2img_fixture.h"
#include "osm_xml.h"
#include "support/idxdec/idxdec.h"

#include <set>

namespace {

using namespace osm2img_test;
namespace idx = tessel::test::idxdec;

// A motorway runs east through two junctions, West at x 600 and East at x 1400; a fuel station
// 200 m north and a restaurant 400 m west of West, a hotel 900 m north of it (too far). A third
// junction lies on no road.
//
//         hotel (600, 1900)
//         fuel  (600, 1200)
//   a --- rest - West ------------ East ---- b    "Autoroute Nord", ref "A 8;E 80"
//                      lost (1000, 300)
//                      bistro (1000, 100): 985 m from either junction
std::string extract() {
    Osm o;
    const long a = o.node(100, 1000);
    const long west =
        o.node(600, 1000, {{"highway", "motorway_junction"}, {"name", "Sortie Ouest"}});
    const long east =
        o.node(1400, 1000, {{"highway", "motorway_junction"}, {"name", "Sortie Est"}});
    const long b = o.node(1900, 1000);
    o.way({a, west, east, b},
          {{"highway", "motorway"}, {"name", "Autoroute Nord"}, {"ref", "A 8;E 80"}});
    o.node(600, 1200, {{"amenity", "fuel"}, {"name", "Station Nord"}});
    o.node(200, 1000, {{"amenity", "restaurant"}, {"name", "Chez Paul"}});
    o.node(1000, 100, {{"amenity", "restaurant"}, {"name", "Bistro"}});
    o.node(600, 1900, {{"tourism", "hotel"}, {"name", "Hotel Loin"}});
    o.node(1000, 300, {{"highway", "motorway_junction"}, {"name", "Sortie Perdue"}});
    return o.xml();
}

class LblIndex : public MapsTest {
protected:
    void SetUp() override {
        MapsTest::SetUp();
        compiled_ = compile_xml(extract(), {"--road-refs", "--country", "Monaco"});
        ASSERT_EQ(compiled_->run.status, 0) << compiled_->run.err;
        load(compiled_->dir.path / "out", {"NET", "NOD", "SRT"});
        open(2);
        fil_sub_hdl *h = nullptr;
        ASSERT_EQ(fil_sub_open(&h, "2:????????.LBL", FIL_NO_HINT), FIL_OK);
        lbl_.resize(h->size);
        for (std::uint32_t at = 0; at < lbl_.size(); at += 0x8000) {
            const auto n =
                static_cast<std::uint16_t>(std::min<std::size_t>(0x8000, lbl_.size() - at));
            ASSERT_EQ(mdb_sub_read_at(h, at, lbl_.data() + at, n), 0);
        }
        fil_sub_close(&h);
        index_ = idx::lbl_index(lbl_);
    }
    void TearDown() override {
        mdb_map_close(ctx_.get());
        MapsTest::TearDown();
    }
    // The point a 3-byte reference names, read by the map database.
    mdb_rgn_obj point(std::uint32_t subdivision, unsigned index) {
        mdb_rgn_obj o{};
        o.id = subdivision << 16 | index;
        EXPECT_EQ(mdb_rgn_obj_by_id(ctx_.get(), &o, nullptr), 0) << std::hex << o.id;
        return o;
    }
    std::string name_of(const mdb_rgn_obj &o) {
        if (o.prop == 0xFFFFFFFF)
            return idx::lbl_text(lbl_, o.label);
        mdb_poi_props p{};
        EXPECT_EQ(mdb_poi_props_read(ctx_.get(), &o, &p), 0);
        return idx::lbl_text(lbl_, p.label);
    }

    std::unique_ptr<Compiled> compiled_;
    Bytes lbl_;
    idx::LblIndex index_;
};

TEST_F(LblIndex, PointsListedByTypeThenName) {
    // Every named point once: its type's run holds it, and the runs are in name order.
    std::multiset<std::string> names;
    std::uint8_t last_type = 0;
    for (const auto &t : index_.types) {
        EXPECT_GT(t.type, last_type) << "types in ascending order";
        last_type = t.type;
        std::string previous;
        for (std::uint32_t k = t.first; k < t.first + t.count; ++k) {
            const auto &e = index_.pois.at(k - 1);
            const mdb_rgn_obj o = point(e.subdivision, e.index);
            EXPECT_EQ(o.type, t.type);
            EXPECT_EQ(o.subtype, e.subtype);
            const std::string name = name_of(o);
            if (!previous.empty()) {
                EXPECT_LE(mdb_srt_cmp(&ctx_->srt, previous.c_str(), name.c_str(), 1000, 8), 0)
                    << previous << " before " << name;
            }
            previous = name;
            names.insert(name);
        }
    }
    EXPECT_EQ(names, (std::multiset<std::string>{"BISTRO", "CHEZ PAUL", "HOTEL LOIN", "SORTIE EST",
                                                 "SORTIE OUEST", "SORTIE PERDUE", "STATION NORD"}));
    // The restaurants' run: two entries of type 0x2A.
    const auto food = std::find_if(index_.types.begin(), index_.types.end(),
                                   [](const auto &t) { return t.type == 0x2A; });
    ASSERT_NE(food, index_.types.end());
    EXPECT_EQ(food->count, 2u);
    // The map's summary says it has points of interest (bits 4 and 18) and highways (bit 8).
    mdb_map_info info{};
    ASSERT_EQ(mdb_map_info_get(ctx_.get(), &info, 0, nullptr), 0);
    EXPECT_EQ(info.flags & (0x10 | 0x100 | 0x40000), 0x10u | 0x100 | 0x40000);
}

TEST_F(LblIndex, HighwaysListTheirExitsAlongThemWithFacilities) {
    // One record per name and route number, in the map's sort order.
    std::vector<std::string> names;
    for (const auto &h : index_.highways)
        names.push_back(idx::lbl_text(lbl_, h.label));
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              (std::set<std::string>{"AUTOROUTE NORD",
                                     "\x04"
                                     "A 8",
                                     "\x04"
                                     "E 80"}));
    for (std::size_t i = 1; i < names.size(); ++i)
        EXPECT_LE(mdb_srt_cmp(&ctx_->srt, names[i - 1].c_str(), names[i].c_str(), 1000, 8), 0);

    // Each run: the country's marker, then West and East from west to east.
    ASSERT_EQ(index_.highways.size(), 3u);
    for (const auto &h : index_.highways) {
        SCOPED_TRACE(idx::lbl_text(lbl_, h.label));
        ASSERT_EQ(h.count, 3u);
        const auto &m = index_.exits.at(h.first - 1);
        ASSERT_TRUE(m.marker);
        mdb_lbl_ref country = 0, region = 0;
        ASSERT_EQ(mdb_lbl_city_region(ctx_.get(), m.parent, &country, &region), 0);
        EXPECT_EQ(idx::lbl_text(lbl_, country), "MONACO");
        std::vector<std::string> exits;
        for (std::uint32_t k = h.first + 1; k < h.first + h.count; ++k) {
            const auto &e = index_.exits.at(k - 1);
            ASSERT_FALSE(e.marker);
            exits.push_back(name_of(point(e.subdivision, e.index)));
        }
        EXPECT_EQ(exits, (std::vector<std::string>{"SORTIE OUEST", "SORTIE EST"}));
    }

    // West has services: its property record names its highway and its facilities, nearest
    // first, the group ended by the last; East has none.
    for (const auto &e : index_.exits) {
        if (e.marker)
            continue;
        const mdb_rgn_obj o = point(e.subdivision, e.index);
        mdb_poi_props p{};
        ASSERT_EQ(mdb_poi_props_read(ctx_.get(), &o, &p), 0);
        ASSERT_GE(p.exit1, 1u);
        ASSERT_LE(p.exit1, index_.highways.size());
        EXPECT_EQ(idx::lbl_text(lbl_, index_.highways[p.exit1 - 1].label), names[p.exit1 - 1]);
        EXPECT_EQ(p.exit_label, index_.highways[p.exit1 - 1].label);
        if (name_of(o) == "SORTIE EST") {
            EXPECT_EQ(o.type, 0x20);
            EXPECT_EQ(p.exit2, 0xFFFFFFFFu) << "no facilities";
            continue;
        }
        EXPECT_EQ(o.type, 0x21);
        EXPECT_EQ(o.subtype, 1 | 2) << "food and fuel";
        ASSERT_EQ(p.exit2, 1u);
        ASSERT_EQ(index_.facilities.size(), 2u);
        const auto &fuel = index_.facilities[0], &food = index_.facilities[1];
        EXPECT_EQ(idx::lbl_text(lbl_, fuel.label), "STATION NORD");
        EXPECT_EQ(fuel.kind, 2u);
        EXPECT_EQ(fuel.side, 0u); // north
        EXPECT_FALSE(fuel.last);
        EXPECT_EQ(idx::lbl_text(lbl_, food.label), "CHEZ PAUL");
        EXPECT_EQ(food.kind, 3u);
        EXPECT_EQ(food.side, 3u); // west
        EXPECT_TRUE(food.last);
    }
    EXPECT_EQ(compiled_->manifest["counts"].value("exits_off_highway", 0), 1);
}

} // namespace
