// Which outlines of an extract become areas: closed ways and multipolygons whose tags key a row
// of an area or a point of the table, and postal-code areas; not a way that says it is no area,
// nor an open or too short one, nor one whose tags key no such row.

#include "model.h"
#include "osm_xml.h"
#include "tagmap.h"
#include "xml_extract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace tessel::osm2img;
using namespace osm2img_test;

Extract read(const Osm &osm) {
    return xml_extract(osm.xml());
}

std::vector<std::pair<double, double>> square(double at) {
    return {{at, at}, {at + 300, at}, {at + 300, at + 300}, {at, at + 300}};
}

struct Outline {
    const char *what;
    Tags tags;
    enum Shape { Ring, Open, Multipolygon } shape = Ring;
    // What the outline gives: areas, points at an area's middle, postal-code areas.
    std::size_t areas = 0, points = 0, postal = 0;
};

const Outline kOutlines[] = {
    {"a forest", {{"landuse", "forest"}}, Outline::Ring, 1},
    {"a forest that is no area", {{"landuse", "forest"}, {"area", "no"}}, Outline::Ring},
    {"an open forest", {{"landuse", "forest"}}, Outline::Open},
    {"a restaurant's building",
     {{"building", "yes"}, {"amenity", "restaurant"}},
     Outline::Ring,
     0,
     1},
    {"a key of the table's areas with a value of none", {{"landuse", "moon"}}, Outline::Ring},
    {"tags of no area", {{"foo", "bar"}, {"highway", "residential"}}, Outline::Ring},
    {"a postal-code area",
     {{"boundary", "postal_code"}, {"postal_code", "98000"}},
     Outline::Ring,
     0,
     0,
     1},
    {"a wood of a multipolygon",
     {{"type", "multipolygon"}, {"natural", "wood"}},
     Outline::Multipolygon,
     1},
    {"a multipolygon of no area",
     {{"type", "multipolygon"}, {"foo", "bar"}},
     Outline::Multipolygon},
    {"a postal-code boundary",
     {{"type", "boundary"}, {"boundary", "postal_code"}, {"postal_code", "98000"}},
     Outline::Multipolygon,
     0,
     0,
     1},
};

TEST(Areas, OutlinesBecomeAreasByTheirTags) {
    for (const Outline &o : kOutlines) {
        SCOPED_TRACE(o.what);
        Osm osm;
        // A way that makes no area before and after the outline.
        osm.ring(square(0), {{"foo", "bar"}});
        long id = 0;
        switch (o.shape) {
        case Outline::Ring:
            id = osm.ring(square(500), o.tags);
            break;
        case Outline::Open:
            id = osm.line(square(500), o.tags);
            break;
        case Outline::Multipolygon: {
            const long ring = osm.ring(square(500), {});
            id = osm.relation({{'w', ring, "outer"}}, o.tags);
            break;
        }
        }
        osm.ring(square(1000), {{"foo", "bar"}});
        const Extract ex = read(osm);
        const std::string osm_id =
            std::string(o.shape == Outline::Multipolygon ? "r" : "w").append(std::to_string(id));
        ASSERT_EQ(ex.areas.size(), o.areas);
        for (const auto &a : ex.areas)
            EXPECT_EQ(a.osm, osm_id);
        ASSERT_EQ(ex.points.size(), o.points);
        for (const auto &p : ex.points)
            EXPECT_EQ(p.osm, osm_id);
        EXPECT_EQ(ex.kept.postal_areas.size(), o.postal);
    }
}

// A multipolygon is assembled once its last way has come, whichever relations share its ways
// and however often one lists a way; one whose way the extract lacks is counted broken.
TEST(Areas, MultipolygonsAreAssembledFromTheWaysTheyList) {
    Osm osm;
    const Tags wood = {{"type", "multipolygon"}, {"natural", "wood"}};
    const long ring = osm.ring(square(100), {});
    // Two halves of a square, each an open way.
    const long a = osm.node(1000, 1000), b = osm.node(1300, 1000), c = osm.node(1300, 1300),
               d = osm.node(1000, 1300);
    const long south = osm.way({a, b, c}, {});
    const long north = osm.way({c, d, a}, {});
    const long shared = osm.relation({{'w', ring, "outer"}}, wood);
    const long halves = osm.relation({{'w', north, "outer"}, {'w', south, "outer"}}, wood);
    const long twice = osm.relation({{'w', ring, "outer"}, {'w', ring, "outer"}}, wood);
    const long also = osm.relation({{'n', a, "label"}, {'w', ring, "outer"}}, wood);
    osm.relation({{'w', ring, "outer"}, {'w', 99, "outer"}}, wood);
    const Extract ex = read(osm);
    std::vector<std::string> got;
    for (const auto &area : ex.areas)
        got.push_back(area.osm);
    std::sort(got.begin(), got.end());
    std::vector<std::string> want;
    for (const long r : {shared, halves, twice, also})
        want.push_back(std::string("r").append(std::to_string(r)));
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    EXPECT_EQ(ex.counts.at("dropped_broken_multipolygons"), 1u);
}

// A ring of two distinct nodes outlines nothing; one of three does.
TEST(Areas, ARingNeedsThreeDistinctNodes) {
    for (const std::size_t corners : {2u, 3u}) {
        Osm osm;
        std::vector<long> nodes;
        for (std::size_t k = 0; k < corners; ++k)
            nodes.push_back(osm.node(100 + 300.0 * double(k), 100 + 200.0 * double(k % 2)));
        nodes.push_back(nodes.front());
        osm.way(nodes, {{"landuse", "forest"}});
        EXPECT_EQ(read(osm).areas.size(), corners == 3 ? 1u : 0u) << corners << " corners";
    }
}

} // namespace
