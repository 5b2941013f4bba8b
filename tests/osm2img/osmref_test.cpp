// The reference reading of extracts on a small drawn case: what it reads is what the case says, so
// that the checks of the compiled maps against it rest on a reading that is itself checked.
#include "osm2img_fixture.h"
#include "osm_xml.h"
#include "support/osmref/osmref.h"

#include <algorithm>
#include <fstream>
#include <map>

namespace osm2img_test {
namespace {

namespace ref = tessel::test::osmref;

std::string tag_table() {
    return (source_dir() / "tools" / "osm2img" / "tagmap").string();
}

// A street along y = 1000 m from x = 200 to 1800, numbered houses on both sides, an odd
// interpolation on its north side, an even one whose ends disagree with its scheme, a motorway with
// a junction, a village, a city area over the west half and a fuel station drawn as a building.
struct SmallCase {
    TempDir dir;
    ref::Extract ex;
    SmallCase() {
        Osm o;
        o.line({{200, 1000}, {1000, 1000}, {1800, 1000}}, {{"highway", "residential"},
                                                           {"name", "Rue Haute"},
                                                           {"tiger:zip_left", "17101;17102"},
                                                           {"tiger:zip_right", "1710"}});
        o.node(400, 1030, {{"addr:housenumber", "2"}, {"addr:street", "Rue Haute"}});
        o.node(
            400, 970,
            {{"addr:housenumber", "3B"}, {"addr:street", "Rue Haute"}, {"addr:postcode", "98000"}});
        // Odd numbers 11..19 north of the street, 300 m of way: 13, 15, 17 every 75 m.
        const long a = o.node(1000, 1040, {{"addr:housenumber", "11"}});
        const long b = o.node(1150, 1040);
        const long c = o.node(1300, 1040, {{"addr:housenumber", "19"}});
        o.way({a, b, c}, {{"addr:interpolation", "odd"}, {"addr:street", "Rue Haute"}});
        const long d = o.node(1000, 960, {{"addr:housenumber", "10"}});
        const long e = o.node(1300, 960, {{"addr:housenumber", "20"}});
        o.way({d, e}, {{"addr:interpolation", "odd"}, {"addr:street", "Rue Haute"}});
        const long j = o.node(1000, 1500, {{"highway", "motorway_junction"}, {"ref", "7"}});
        const long m1 = o.node(200, 1500), m2 = o.node(1800, 1500);
        o.way({m1, j, m2}, {{"highway", "motorway"}, {"ref", "A8"}});
        o.node(500, 200, {{"place", "village"}, {"name", "Lavoir"}});
        o.ring({{100, 800}, {900, 800}, {900, 1200}, {100, 1200}},
               {{"boundary", "administrative"}, {"admin_level", "8"}, {"name", "Ville"}});
        o.ring({{1500, 500}, {1540, 500}, {1540, 540}, {1500, 540}},
               {{"building", "yes"}, {"amenity", "fuel"}, {"name", "Station"}});
        const fs::path osm = dir.path / "case.osm";
        std::ofstream(osm) << o.xml();
        ex = ref::read(osm.string(), tag_table());
    }
    const ref::Address *address(const std::string &number) const {
        for (const auto &a : ex.addresses)
            if (a.number == number)
                return &a;
        return nullptr;
    }
};

TEST(OsmRef, RoadsPlacesPointsAndJunctionsOfADrawnCase) {
    SmallCase c;
    ASSERT_EQ(c.ex.roads_named("Rue Haute").size(), 1u);
    const ref::Road &street = *c.ex.roads_named("Rue Haute")[0];
    EXPECT_EQ(street.type, 0x06u);
    EXPECT_EQ(street.tiger_zip[0], "17101"); // the first of a list
    EXPECT_EQ(street.tiger_zip[1], "");      // not five digits
    ASSERT_EQ(c.ex.places.size(), 1u);
    EXPECT_EQ(c.ex.places[0].name, "Lavoir");
    EXPECT_EQ(c.ex.places[0].type, 0x0Bu);
    // The junction is a point of its own type; the fuel station, a building, lies at the middle
    // of its outline.
    ASSERT_EQ(c.ex.points.size(), 2u);
    EXPECT_EQ(c.ex.points[0].type, 0x20u);
    EXPECT_EQ(c.ex.points[0].subtype, -1);
    const ref::Point &fuel = c.ex.points[1];
    EXPECT_EQ(fuel.osm.front(), 'w');
    EXPECT_EQ(fuel.type, 0x2Fu);
    EXPECT_EQ(fuel.subtype, 0x01);
    EXPECT_NEAR(fuel.pos.lat, lat_of(520), 1e-6);
    EXPECT_NEAR(fuel.pos.lon, lon_of(1520), 1e-6);
    ASSERT_EQ(c.ex.junctions.size(), 1u);
    EXPECT_EQ(c.ex.junctions[0].ref, "7");
    EXPECT_EQ(c.ex.junctions[0].highways.size(), 1u);
    // The city: the area holding a position, else the place within 10 km.
    EXPECT_EQ(c.ex.city_at({lat_of(1000), lon_of(400)}), "Ville");
    EXPECT_EQ(c.ex.city_at({lat_of(1000), lon_of(1400)}), "Lavoir");
}

TEST(OsmRef, AddressesLieOnTheSideAndPlaceOfTheirStreet) {
    SmallCase c;
    // The odd way spelled out every 75 m, the even-ended one dropped.
    const std::map<std::string, double> spelled = {{"13", 1075}, {"15", 1150}, {"17", 1225}};
    for (const auto &[number, east] : spelled) {
        const ref::Address *a = c.address(number);
        ASSERT_NE(a, nullptr) << number;
        EXPECT_TRUE(a->interpolated);
        EXPECT_EQ(a->street, "Rue Haute");
        EXPECT_LT(ref::metres(a->pos, {lat_of(1040), lon_of(east)}), 0.5) << number;
    }
    EXPECT_EQ(c.address("12"), nullptr);
    EXPECT_EQ(c.ex.interpolations_dropped, 1u);

    struct Case {
        const char *number;
        int side;
        double east, metres;
    } cases[] = {{"2", 0, 400, 30}, {"3B", 1, 400, 30}, {"15", 0, 1150, 40}};
    for (const auto &k : cases) {
        const auto on = c.ex.place_on_street(*c.address(k.number));
        ASSERT_TRUE(on) << k.number;
        EXPECT_EQ(on->side, k.side) << k.number;
        EXPECT_NEAR(on->metres, k.metres, 0.5) << k.number;
        EXPECT_LT(ref::metres(on->at, {lat_of(1000), lon_of(k.east)}), 0.5) << k.number;
    }
    EXPECT_EQ(c.address("3B")->postcode, "98000");
    // Beyond the distance asked: no road.
    EXPECT_FALSE(c.ex.place_on_street(*c.address("2"), 20));
}

} // namespace
} // namespace osm2img_test
