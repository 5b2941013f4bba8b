// House numbers: how the compiler reads a number's form, and a small extract whose addresses land
// on the segments and sides of their street, read back from the road's address block with the
// tests' own decoder; what cannot be placed is counted, not fatal.

#include "MDB/mdb_addr.h"
#include "MDB/mdb_lbl.h"
#include "addresses.h"
#include "osm2img_fixture.h"
#include "osm_xml.h"
#include "support/idxdec/idxdec.h"

#include <cmath>

namespace {

using namespace osm2img_test;
using tessel::osm2img::read_house_number;
namespace idx = tessel::test::idxdec;

// A side's numbered segments in road order, with their postal codes and cities: each house
// number has an address segment of its own around the foot of its house, and the numbers between
// two houses of a side spread over the segments between them.
struct Numbered {
    idx::Range range;
    std::uint32_t zip = idx::kNone, city = idx::kNone;
    bool operator==(const Numbered &) const = default;
};
std::vector<Numbered> numbered(const idx::AddrRoad &r, int side, bool ext = false) {
    std::vector<Numbered> out;
    const auto s = static_cast<std::size_t>(side);
    for (const idx::AddrSegment &g : r.segments) {
        if (!ext && g.numbers[s].first != 0)
            out.push_back({g.numbers[s], g.zip[s], g.city[s]});
        if (ext)
            for (const idx::SubRange &e : g.ext)
                if (e.side[s].first != 0)
                    out.push_back({e.side[s], g.zip[s], g.city[s]});
    }
    return out;
}
std::vector<idx::Range> ranges(const std::vector<Numbered> &list) {
    std::vector<idx::Range> out;
    for (const Numbered &n : list)
        out.push_back(n.range);
    return out;
}

TEST(HouseNumberForms, TextsReadAsTheSearchReadsThem) {
    struct Case {
        const char *text;
        unsigned kind, sub;
        std::uint32_t number;
        bool digits_only = false;
    };
    const Case cases[] = {
        {"123", 0, 0, 123},
        {"0123", 14, 0, 123},     // a leading zero is a form of its own
        {"N123", 5, 0, 123},      // compass letter before the digits
        {"A12", 1, 0, 12},        // letter before the digits: kind by the letter
        {"Q7", 3, 0, 7},          // 'Q' is letter 16: kind 3, sub-code 0
        {"123E", 6, 0, 123},      // E or W after the digits
        {"12N345", 7, 0, 12345},  // digits, compass letter, up to three digits
        {"N12W34", 8, 0, 12034},  // two compass letters: NW
        {"s1e2345", 9, 3, 12345}, // lower case is read as upper case; SE, four digits
        {"12-34", 11, 0, 1234},   // digits, "-", digits
        {"12-345", 12, 0, 12345},
        {"12A", 0, 0, 12, true}, // no form holds it: its digits, marked
        {"17 bis", 0, 0, 17, true},
    };
    for (const Case &c : cases) {
        const auto n = read_house_number(c.text);
        ASSERT_TRUE(n) << c.text;
        EXPECT_EQ(n->form & 31, c.kind) << c.text;
        EXPECT_EQ(n->form >> 5, c.sub) << c.text;
        EXPECT_EQ(n->number, c.number) << c.text;
        EXPECT_EQ(n->digits_only, c.digits_only) << c.text;
    }
    for (const char *bad : {"", "abc", "-", "12345678901"})
        EXPECT_FALSE(read_house_number(bad)) << bad;
}

// Rue A runs east from a over m, where Rue B leaves it, to b: two address segments. North of it
// (its left, side 0) the odd numbers, south the even ones and "N12"; 1 and 2 have postal codes.
//
//        1  3 (3) 5   |   7     9                 (11: 550 m north)
//   a --------------- m ------------ b   Rue A
//          2    4     |    12A  N12
//                     | Rue B
constexpr const char *kStreet = R"(<?xml version='1.0' encoding='UTF-8'?>
<osm version='0.6'>
 <bounds minlat='43.725' minlon='7.415' maxlat='43.740' maxlon='7.430'/>
 <node id='1' version='1' lat='43.7300' lon='7.4200'/>
 <node id='2' version='1' lat='43.7300' lon='7.4212'/>
 <node id='3' version='1' lat='43.7300' lon='7.4224'/>
 <node id='4' version='1' lat='43.7290' lon='7.4212'/>
 <way id='10' version='1'><nd ref='1'/><nd ref='2'/><nd ref='3'/>
  <tag k='highway' v='residential'/><tag k='name' v='Rue A'/></way>
 <way id='11' version='1'><nd ref='2'/><nd ref='4'/>
  <tag k='highway' v='residential'/><tag k='name' v='Rue B'/></way>
 <node id='101' version='1' lat='43.7302' lon='7.4203'><tag k='addr:postcode' v='98000'/><tag k='addr:housenumber' v='1'/><tag k='addr:street' v='Rue A'/></node>
 <node id='102' version='1' lat='43.7302' lon='7.4206'><tag k='addr:housenumber' v='3'/><tag k='addr:street' v='Rue A'/></node>
 <node id='103' version='1' lat='43.7302' lon='7.4209'><tag k='addr:housenumber' v='5'/><tag k='addr:street' v='Rue A'/></node>
 <node id='104' version='1' lat='43.7298' lon='7.4204'><tag k='addr:postcode' v='98001'/><tag k='addr:housenumber' v='2'/><tag k='addr:street' v='Rue A'/></node>
 <node id='105' version='1' lat='43.7298' lon='7.4208'><tag k='addr:housenumber' v='4'/><tag k='addr:street' v='Rue A'/></node>
 <node id='106' version='1' lat='43.7302' lon='7.4215'><tag k='addr:housenumber' v='7'/><tag k='addr:street' v='Rue A'/></node>
 <node id='107' version='1' lat='43.7302' lon='7.4220'><tag k='addr:housenumber' v='9'/><tag k='addr:street' v='Rue A'/></node>
 <node id='108' version='1' lat='43.7298' lon='7.4216'><tag k='addr:housenumber' v='12A'/><tag k='addr:street' v='Rue A'/></node>
 <node id='109' version='1' lat='43.7298' lon='7.4221'><tag k='addr:housenumber' v='N12'/><tag k='addr:street' v='Rue A'/></node>
 <node id='110' version='1' lat='43.7350' lon='7.4210'><tag k='addr:housenumber' v='11'/><tag k='addr:street' v='Rue A'/></node>
 <node id='111' version='1' lat='43.7302' lon='7.4210'><tag k='addr:housenumber' v='13'/><tag k='addr:street' v='Rue Nowhere'/></node>
 <node id='112' version='1' lat='43.7302' lon='7.4211'><tag k='addr:housenumber' v='15'/></node>
 <node id='113' version='1' lat='43.7302' lon='7.4213'><tag k='addr:housenumber' v='abc'/><tag k='addr:street' v='Rue A'/></node>
 <node id='114' version='1' lat='43.7302' lon='7.4207'><tag k='addr:housenumber' v='3'/><tag k='addr:street' v='Rue A'/></node>
</osm>
)";

class Addresses : public MapsTest {
protected:
    // The detailed map's road subfile of a compiled folder, whose maps go on the device with
    // their routing subfiles and sort table.
    Bytes detail_net(const fs::path &folder) {
        load(folder, {"NET", "NOD", "SRT"});
        fil_sub_hdl *h = nullptr;
        EXPECT_EQ(fil_sub_open(&h, "2:????????.NET", FIL_NO_HINT), FIL_OK);
        if (!h)
            return {};
        Bytes net(h->size);
        EXPECT_EQ(mdb_sub_read_at(h, 0, net.data(), static_cast<std::uint16_t>(net.size())), 0);
        fil_sub_close(&h);
        return net;
    }
    // That the search of the open map finds `number` of a street running along latitude 43.73
    // exactly, first, within 5 m of the point of the street at `lon`.
    void expect_found_at(const Bytes &net, const std::string &street, const char *number,
                         double lon) {
        SCOPED_TRACE(street + " " + number);
        std::uint32_t label = MDB_ADDR_NONE;
        for (const auto &e : idx::sorted_roads(net)) {
            const idx::AddrRoad r = idx::road_addresses(net, e.road, {2, 0});
            char text[64] = {};
            ASSERT_EQ(mdb_lbl_read(ctx_.get(), r.label_refs[e.label], text, sizeof text, 0), 0);
            if (text == street)
                label = r.label_refs[e.label];
        }
        ASSERT_NE(label, MDB_ADDR_NONE);
        mdb_addr_req q{};
        q.text = number;
        q.street = label;
        q.place = q.zip = MDB_ADDR_NONE;
        mdb_rgn_ref_obj obj{};
        obj.obj.points = buf_.data();
        mdb_addr_match res[8];
        ASSERT_EQ(mdb_addr_find(ctx_.get(), &q, &obj, static_cast<std::uint16_t>(buf_.size() - 2),
                                res, 8, 0),
                  0);
        ASSERT_NE(res[0].number, static_cast<std::int32_t>(MDB_ADDR_NONE));
        EXPECT_EQ(res[0].score & (MDB_ADDR_INEXACT | MDB_ADDR_FORM_OTHER | MDB_ADDR_FORM_NEAR), 0u);
        constexpr double kDeg = 180.0 / 2147483648.0;
        const double metres_per_lon = 111320.0 * std::cos(43.73 * std::acos(-1.0) / 180);
        const double de = (res[0].lon * kDeg - lon) * metres_per_lon;
        const double dn = (res[0].lat * kDeg - 43.73) * 111320.0;
        EXPECT_LT(std::hypot(de, dn), 5.0) << de << " m east, " << dn << " m north";
    }
};

TEST_F(Addresses, NumbersLandOnTheSegmentAndSideOfTheirStreet) {
    const auto c = compile_xml(kStreet, {"--road-refs"});
    ASSERT_EQ(c->run.status, 0) << c->run.err;
    const json &net_counts = c->manifest["maps"][1]["network"];
    EXPECT_EQ(net_counts.value("addresses_kept", 0), 9);
    EXPECT_EQ(net_counts.value("addresses_digits_only", 0), 1);
    EXPECT_EQ(net_counts.value("addresses_dropped_no_road_within_200m", 0), 2);
    EXPECT_EQ(net_counts.value("addresses_dropped_no_street", 0), 1);
    EXPECT_EQ(net_counts.value("addresses_dropped_not_numeric", 0), 1);
    EXPECT_EQ(net_counts.value("addresses_dropped_duplicate", 0), 1);

    const Bytes net = detail_net(c->dir.path / "out");
    open(2);
    EXPECT_EQ(idx::net_index(net).house_width, 5u);

    std::optional<idx::AddrRoad> rue_a;
    for (const auto &e : idx::sorted_roads(net)) {
        idx::AddrRoad r = idx::road_addresses(net, e.road, {2, 0});
        char text[64] = {};
        ASSERT_EQ(mdb_lbl_read(ctx_.get(), r.label_refs[e.label], text, sizeof text, 0), 0);
        if (std::string(text) == "RUE A")
            rue_a = std::move(r);
        else
            EXPECT_TRUE(r.segments.empty()) << text << " has no numbers";
    }
    ASSERT_TRUE(rue_a);
    // Each number on its side in road order; between 4 and 12 (entered as its digits) the
    // numbers between. "N12" in the extension stream under its form (kind 5, N).
    using R = idx::Range;
    const auto north = numbered(*rue_a, 0), south = numbered(*rue_a, 1);
    EXPECT_EQ(
        ranges(north),
        (std::vector<R>{{1, 1, 2, 0}, {3, 3, 2, 0}, {5, 5, 2, 0}, {7, 7, 2, 0}, {9, 9, 2, 0}}));
    EXPECT_EQ(ranges(south), (std::vector<R>{{2, 2, 1, 0},
                                             {4, 4, 1, 0},
                                             {6, 6, 1, 0},
                                             {8, 8, 1, 0},
                                             {10, 10, 1, 0},
                                             {12, 12, 1, 0}}));
    ASSERT_TRUE(rue_a->extension);
    EXPECT_EQ(ranges(numbered(*rue_a, 1, true)), (std::vector<R>{{12, 12, 1, 5}}));
    EXPECT_TRUE(numbered(*rue_a, 0, true).empty());
    // The postal codes of 1 and 2, none on the others.
    auto zip_text = [&](std::uint32_t n) {
        mdb_lbl_ref ref = 0;
        EXPECT_EQ(mdb_lbl_idx_ref(ctx_.get(), n, &ref), 0);
        char text[32] = {};
        EXPECT_EQ(mdb_lbl_read(ctx_.get(), ref, text, sizeof text, 0), 0);
        return std::string(text);
    };
    EXPECT_EQ(zip_text(north[0].zip), "98000");
    EXPECT_EQ(zip_text(south[0].zip), "98001");
    for (std::size_t i = 1; i < north.size(); ++i)
        EXPECT_EQ(north[i].zip, idx::kNone) << i;
    for (std::size_t i = 1; i < south.size(); ++i)
        EXPECT_EQ(south[i].zip, idx::kNone) << i;
    mdb_map_close(ctx_.get());
}

// The search finds each number of Rue A where its house's foot lies on the street (Rue A runs
// along latitude 43.73), within 5 m: each number has an address segment of its own around it.
TEST_F(Addresses, EachNumberIsFoundAtTheFootOfItsHouse) {
    const auto c = compile_xml(kStreet, {"--road-refs"});
    ASSERT_EQ(c->run.status, 0) << c->run.err;
    EXPECT_GT(c->manifest["counts"].value("address_points", 0), 0);
    const Bytes net = detail_net(c->dir.path / "out");
    open(2);
    const std::pair<const char *, double> houses[] = {
        {"1", 7.4203}, {"3", 7.4206}, {"5", 7.4209},  {"2", 7.4204},   {"4", 7.4208},
        {"7", 7.4215}, {"9", 7.4220}, {"12", 7.4216}, {"N12", 7.4221},
    };
    for (const auto &[number, lon] : houses)
        expect_found_at(net, "RUE A", number, lon);
    mdb_map_close(ctx_.get());
}

// Rue F runs east along latitude 43.73. North of it "4bis" (first in the file) and, 160 m on,
// "4": the search reads both as 4 and the street keeps one 4 a side, the plain one. The building
// numbered 6 is a closed way whose first node lies east of the others: the address stands at the
// mean of its three distinct nodes, not pulled east by the node that closes the way.
constexpr const char *kTwins = R"(<?xml version='1.0' encoding='UTF-8'?>
<osm version='0.6'>
 <bounds minlat='43.725' minlon='7.415' maxlat='43.740' maxlon='7.430'/>
 <node id='1' version='1' lat='43.7300' lon='7.4200'/>
 <node id='2' version='1' lat='43.7300' lon='7.4240'/>
 <way id='10' version='1'><nd ref='1'/><nd ref='2'/>
  <tag k='highway' v='residential'/><tag k='name' v='Rue F'/></way>
 <node id='101' version='1' lat='43.7302' lon='7.4205'><tag k='addr:housenumber' v='4bis'/><tag k='addr:street' v='Rue F'/></node>
 <node id='102' version='1' lat='43.7302' lon='7.4225'><tag k='addr:housenumber' v='4'/><tag k='addr:street' v='Rue F'/></node>
 <node id='201' version='1' lat='43.7303' lon='7.4230'/>
 <node id='202' version='1' lat='43.7303' lon='7.4210'/>
 <node id='203' version='1' lat='43.7306' lon='7.4210'/>
 <way id='20' version='1'><nd ref='201'/><nd ref='202'/><nd ref='203'/><nd ref='201'/>
  <tag k='building' v='yes'/><tag k='addr:housenumber' v='6'/><tag k='addr:street' v='Rue F'/></way>
</osm>
)";

TEST_F(Addresses, ThePlainNumberAndTheBuildingsMiddleStand) {
    const auto c = compile_xml(kTwins, {"--road-refs"});
    ASSERT_EQ(c->run.status, 0) << c->run.err;
    EXPECT_EQ(c->manifest["maps"][1]["network"].value("addresses_dropped_duplicate", 0), 1);
    const Bytes net = detail_net(c->dir.path / "out");
    open(2);
    expect_found_at(net, "RUE F", "4", 7.4225);
    expect_found_at(net, "RUE F", "6", (7.4230 + 7.4210 + 7.4210) / 3);
    mdb_map_close(ctx_.get());
}

// Rue Longue runs east through m, where Rue Courte leaves it: two segments. Towns Ouest and Est
// lie at its ends; the city area Nord (admin level 8) holds the north side of its east half.
// Each side of a segment takes the city of its addresses: the area that holds them, else the
// nearest town.
//
//                          +------- Nord -----------+
//   Ouest        1         |  m              3      |      Est
//        a ---------------------- m -------------------- b
//                  2              |          4
std::string two_towns() {
    Osm o;
    o.node(200, 1000, {{"place", "town"}, {"name", "Ouest"}});
    o.node(1800, 1000, {{"place", "town"}, {"name", "Est"}});
    const long a = o.node(100, 800), m = o.node(1000, 800), b = o.node(1900, 800);
    const long c = o.node(1000, 300);
    o.way({a, m, b}, {{"highway", "residential"}, {"name", "Rue Longue"}});
    o.way({m, c}, {{"highway", "residential"}, {"name", "Rue Courte"}});
    const Tags street = {{"addr:street", "Rue Longue"}};
    auto number = [&](double e, double n, const char *text) {
        Tags t = street;
        t.emplace_back("addr:housenumber", text);
        o.node(e, n, t);
    };
    number(400, 830, "1");
    number(400, 770, "2");
    number(1500, 830, "3");
    number(1500, 770, "4");
    const long ring = o.ring({{1100, 810}, {1950, 810}, {1950, 1950}, {1100, 1950}}, {});
    o.relation({{'w', ring, "outer"}}, {{"type", "boundary"},
                                        {"boundary", "administrative"},
                                        {"admin_level", "8"},
                                        {"name", "Nord"}});
    return o.xml();
}

TEST_F(Addresses, EachSideTakesTheCityThatHoldsItsAddresses) {
    const auto c = compile_xml(two_towns(), {"--road-refs"});
    ASSERT_EQ(c->run.status, 0) << c->run.err;
    const Bytes net = detail_net(c->dir.path / "out");
    open(2);
    // The name of a city number, from the map's city section.
    const mdb_sect &cities = ctx_->lbl.city;
    auto city = [&](std::uint32_t n) -> std::string {
        if (n == idx::kNone || n == 0 || n > cities.count)
            return "";
        // The city's own label, or the label of the point that names it.
        mdb_lbl_city_obj c{};
        c.city = n;
        EXPECT_EQ(mdb_lbl_obj_lookup(ctx_.get(), &c), 0);
        char text[64] = {};
        EXPECT_EQ(mdb_lbl_read(ctx_.get(), c.label, text, sizeof text, 0), 0);
        return text;
    };
    std::optional<idx::AddrRoad> longue;
    for (const auto &e : idx::sorted_roads(net)) {
        idx::AddrRoad r = idx::road_addresses(net, e.road, {0, cities.count});
        char text[64] = {};
        ASSERT_EQ(mdb_lbl_read(ctx_.get(), r.label_refs[e.label], text, sizeof text, 0), 0);
        if (std::string(text) == "RUE LONGUE")
            longue = std::move(r);
    }
    ASSERT_TRUE(longue);
    const auto north = numbered(*longue, 0), south = numbered(*longue, 1);
    ASSERT_EQ(north.size(), 2u);
    ASSERT_EQ(south.size(), 2u);
    EXPECT_EQ(city(north[0].city), "OUEST");
    EXPECT_EQ(city(south[0].city), "OUEST");
    EXPECT_EQ(city(north[1].city), "NORD"); // the area before the nearer town
    EXPECT_EQ(city(south[1].city), "EST");
    EXPECT_EQ(north[1].range, (idx::Range{3, 3, 2, 0}));
    mdb_map_close(ctx_.get());
}

namespace interp {

using tessel::osm2img::Address;
using tessel::osm2img::Interpolation;
using tessel::osm2img::Kept;
using tessel::osm2img::Pt;

// Numbered nodes 1 and 2 at the ends of a way 1000 units long (a third node at 300 in between).
Kept way(const std::string &scheme, const std::string &first, const std::string &last) {
    Kept k;
    k.addresses.push_back({"n1", first, "Rue C", Pt{0, 0}, "98000", "Monaco"});
    k.addresses.push_back({"n2", last, "Rue C", Pt{0, 1000}, "", ""});
    k.interpolations.push_back(
        {7, scheme, "", "", {1, 3, 2}, {Pt{0, 0}, Pt{0, 300}, Pt{0, 1000}}, ""});
    return k;
}

TEST(Interpolation, NumbersOfTheSchemeSpacedBetweenTheEnds) {
    struct Case {
        const char *scheme, *first, *last;
        std::vector<std::string> made;
        const char *counted = nullptr; // the drop counted
    };
    const Case cases[] = {
        {"odd", "1", "9", {"3", "5", "7"}},
        {"even", "10", "2", {"4", "6", "8"}},
        {"all", "4", "7", {"5", "6"}},
        {"odd", "1", "3", {}},
        {"odd", "2", "8", {}, "interpolations_dropped_parity"},
        {"even", "2", "7", {}, "interpolations_dropped_parity"},
        {"alphabetic", "1A", "1D", {}, "interpolations_dropped_scheme"},
        {"all", "1", "12A", {}, "interpolations_dropped_ends_missing"},
        {"all", "1", "5000", {}, "interpolations_dropped_long"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.scheme) + " " + c.first + "-" + c.last);
        Kept k = way(c.scheme, c.first, c.last);
        tessel::osm2img::Counts counts;
        tessel::osm2img::interpolate_addresses(k, counts);
        ASSERT_EQ(k.addresses.size(), 2 + c.made.size());
        for (std::size_t i = 0; i < c.made.size(); ++i) {
            const Address &a = k.addresses[2 + i];
            EXPECT_EQ(a.housenumber, c.made[i]);
            EXPECT_EQ(a.street, "Rue C");
            EXPECT_EQ(a.postcode, "98000") << "the first end's";
            EXPECT_EQ(a.city, "Monaco") << "the first end's";
            EXPECT_EQ(a.osm, "w7");
            // Evenly spaced along the way's length, from its first end.
            ASSERT_TRUE(a.pt);
            const double first = std::stod(c.first), last = std::stod(c.last);
            EXPECT_EQ(a.pt->lon, std::lround(1000 * std::abs(std::stod(a.housenumber) - first) /
                                             std::abs(last - first)));
        }
        EXPECT_EQ(counts["addresses_interpolated"], c.made.size());
        if (c.counted) {
            EXPECT_EQ(counts[c.counted], 1u);
        }
    }
}

TEST(Interpolation, TheWaysStreetAndEveryNumberedNodeCount) {
    // Three numbered nodes: two gaps filled; the way's own street wins.
    Kept k;
    k.addresses.push_back({"n1", "2", "Rue X", Pt{0, 0}, "", ""});
    k.addresses.push_back({"n3", "6", "Rue X", Pt{0, 400}, "", ""});
    k.addresses.push_back({"n2", "12", "Rue X", Pt{0, 1000}, "", ""});
    k.interpolations.push_back(
        {8, "even", "Rue C", "98010", {1, 3, 2}, {Pt{0, 0}, Pt{0, 400}, Pt{0, 1000}}, ""});
    tessel::osm2img::Counts counts;
    tessel::osm2img::interpolate_addresses(k, counts);
    std::vector<std::pair<std::string, std::int32_t>> made;
    for (std::size_t i = 3; i < k.addresses.size(); ++i) {
        EXPECT_EQ(k.addresses[i].street, "Rue C");
        EXPECT_EQ(k.addresses[i].postcode, "98010");
        made.push_back({k.addresses[i].housenumber, k.addresses[i].pt->lon});
    }
    EXPECT_EQ(made, (std::vector<std::pair<std::string, std::int32_t>>{
                        {"4", 200}, {"8", 600}, {"10", 800}}));
}

// Rue C runs east; odd numbers interpolated north of it, even ones south.
constexpr const char *kInterpolated = R"(<?xml version='1.0' encoding='UTF-8'?>
<osm version='0.6'>
 <bounds minlat='43.725' minlon='7.415' maxlat='43.740' maxlon='7.430'/>
 <node id='1' version='1' lat='43.7300' lon='7.4200'/>
 <node id='2' version='1' lat='43.7300' lon='7.4224'/>
 <way id='10' version='1'><nd ref='1'/><nd ref='2'/>
  <tag k='highway' v='residential'/><tag k='name' v='Rue C'/></way>
 <node id='101' version='1' lat='43.7302' lon='7.4203'><tag k='addr:housenumber' v='1'/><tag k='addr:street' v='Rue C'/></node>
 <node id='102' version='1' lat='43.7302' lon='7.4221'><tag k='addr:housenumber' v='11'/><tag k='addr:street' v='Rue C'/></node>
 <node id='103' version='1' lat='43.7298' lon='7.4203'><tag k='addr:housenumber' v='2'/><tag k='addr:street' v='Rue C'/></node>
 <node id='104' version='1' lat='43.7298' lon='7.4221'><tag k='addr:housenumber' v='12'/><tag k='addr:street' v='Rue C'/></node>
 <way id='20' version='1'><nd ref='101'/><nd ref='102'/><tag k='addr:interpolation' v='odd'/></way>
 <way id='21' version='1'><nd ref='103'/><nd ref='104'/><tag k='addr:interpolation' v='even'/></way>
 <way id='22' version='1'><nd ref='101'/><nd ref='104'/><tag k='addr:interpolation' v='alphabetic'/></way>
</osm>
)";

TEST_F(Addresses, InterpolatedNumbersFillBothSides) {
    const auto c = compile_xml(kInterpolated, {"--road-refs"});
    ASSERT_EQ(c->run.status, 0) << c->run.err;
    EXPECT_EQ(c->manifest["counts"].value("addresses_interpolated", 0), 8);
    EXPECT_EQ(c->manifest["counts"].value("interpolations_dropped_scheme", 0), 1);
    EXPECT_EQ(c->manifest["maps"][1]["network"].value("addresses_kept", 0), 12);
    const Bytes net = detail_net(c->dir.path / "out");
    const auto sorted = idx::sorted_roads(net);
    ASSERT_EQ(sorted.size(), 1u);
    const idx::AddrRoad r = idx::road_addresses(net, sorted[0].road, {0, 0});
    using R = idx::Range;
    EXPECT_EQ(
        ranges(numbered(r, 0)),
        (std::vector<R>{
            {1, 1, 2, 0}, {3, 3, 2, 0}, {5, 5, 2, 0}, {7, 7, 2, 0}, {9, 9, 2, 0}, {11, 11, 2, 0}}));
    EXPECT_EQ(ranges(numbered(r, 1)), (std::vector<R>{{2, 2, 1, 0},
                                                      {4, 4, 1, 0},
                                                      {6, 6, 1, 0},
                                                      {8, 8, 1, 0},
                                                      {10, 10, 1, 0},
                                                      {12, 12, 1, 0}}));
}

// Rue D runs east with the road data's zip codes on its sides; its numbers carry none. A second
// road's zip tag is no zip.
constexpr const char *kRoadZips = R"(<?xml version='1.0' encoding='UTF-8'?>
<osm version='0.6'>
 <bounds minlat='43.725' minlon='7.415' maxlat='43.740' maxlon='7.430'/>
 <node id='1' version='1' lat='43.7300' lon='7.4200'/>
 <node id='2' version='1' lat='43.7300' lon='7.4224'/>
 <node id='3' version='1' lat='43.7320' lon='7.4224'/>
 <way id='10' version='1'><nd ref='1'/><nd ref='2'/>
  <tag k='highway' v='residential'/><tag k='name' v='Rue D'/>
  <tag k='tiger:zip_left' v='17101'/><tag k='tiger:zip_right' v='17102;17103'/></way>
 <way id='11' version='1'><nd ref='2'/><nd ref='3'/>
  <tag k='highway' v='residential'/><tag k='name' v='Rue E'/><tag k='tiger:zip_left' v='1710x'/></way>
 <node id='101' version='1' lat='43.7302' lon='7.4203'><tag k='addr:housenumber' v='1'/><tag k='addr:street' v='Rue D'/></node>
 <node id='102' version='1' lat='43.7298' lon='7.4203'><tag k='addr:housenumber' v='2'/><tag k='addr:street' v='Rue D'/></node>
</osm>
)";

TEST_F(Addresses, NumberedSidesTakeTheRoadsZipCodes) {
    const auto c = compile_xml(kRoadZips, {"--road-refs"});
    ASSERT_EQ(c->run.status, 0) << c->run.err;
    EXPECT_EQ(c->manifest["counts"].value("tiger_zips_listed", 0), 1);
    EXPECT_EQ(c->manifest["counts"].value("tiger_zips_malformed", 0), 1);
    const Bytes net = detail_net(c->dir.path / "out");
    unsigned roads = 0;
    for (const auto &e : idx::sorted_roads(net)) {
        const idx::AddrRoad r = idx::road_addresses(net, e.road, {2, 0});
        const auto north = numbered(r, 0), south = numbered(r, 1);
        if (north.empty() && south.empty())
            continue;
        ++roads;
        // The postal codes in sort order: 17101 first, 17102 second.
        ASSERT_EQ(north.size(), 1u);
        ASSERT_EQ(south.size(), 1u);
        EXPECT_EQ(north[0].zip, 1u);
        EXPECT_EQ(south[0].zip, 2u);
    }
    EXPECT_EQ(roads, 1u);
}

// Rue G runs east; house 1 north of it names its postal code, house 2 south of it names none
// and lies in the postal area 98010 (a boundary relation), house 4 south of it outside.
constexpr const char *kPostalArea = R"(<?xml version='1.0' encoding='UTF-8'?>
<osm version='0.6'>
 <bounds minlat='43.725' minlon='7.415' maxlat='43.740' maxlon='7.430'/>
 <node id='1' version='1' lat='43.7300' lon='7.4200'/>
 <node id='2' version='1' lat='43.7300' lon='7.4212'/>
 <node id='3' version='1' lat='43.7300' lon='7.4224'/>
 <node id='4' version='1' lat='43.7310' lon='7.4230'/>
 <way id='10' version='1'><nd ref='1'/><nd ref='2'/><nd ref='3'/><nd ref='4'/>
  <tag k='highway' v='residential'/><tag k='name' v='Rue G'/></way>
 <way id='11' version='1'><nd ref='2'/><nd ref='5'/>
  <tag k='highway' v='residential'/><tag k='name' v='Rue H'/></way>
 <node id='5' version='1' lat='43.7280' lon='7.4212'/>
 <node id='101' version='1' lat='43.7302' lon='7.4203'><tag k='addr:housenumber' v='1'/><tag k='addr:street' v='Rue G'/><tag k='addr:postcode' v='98000'/></node>
 <node id='102' version='1' lat='43.7298' lon='7.4203'><tag k='addr:housenumber' v='2'/><tag k='addr:street' v='Rue G'/></node>
 <node id='103' version='1' lat='43.7298' lon='7.4218'><tag k='addr:housenumber' v='4'/><tag k='addr:street' v='Rue G'/></node>
 <node id='201' version='1' lat='43.7260' lon='7.4190'/>
 <node id='202' version='1' lat='43.7260' lon='7.4210'/>
 <node id='203' version='1' lat='43.7299' lon='7.4210'/>
 <node id='204' version='1' lat='43.7299' lon='7.4190'/>
 <way id='20' version='1'><nd ref='201'/><nd ref='202'/><nd ref='203'/><nd ref='204'/><nd ref='201'/></way>
 <relation id='30' version='1'><member type='way' ref='20' role='outer'/>
  <tag k='type' v='boundary'/><tag k='boundary' v='postal_code'/><tag k='postal_code' v='98010'/></relation>
</osm>
)";

TEST_F(Addresses, ASideWithoutAPostalCodeTakesItsPostalArea) {
    const auto c = compile_xml(kPostalArea, {"--road-refs"});
    ASSERT_EQ(c->run.status, 0) << c->run.err;
    EXPECT_EQ(c->manifest["counts"].value("postal_areas", 0), 1);
    EXPECT_EQ(c->manifest["maps"][1]["network"].value("address_sides_postal_area", 0), 1);
    const Bytes net = detail_net(c->dir.path / "out");
    unsigned roads = 0;
    for (const auto &e : idx::sorted_roads(net)) {
        const idx::AddrRoad r = idx::road_addresses(net, e.road, {2, 0});
        if (r.segments.empty())
            continue;
        ++roads;
        // Rue G's 1: 98000 (first in sort order); 2: the area's 98010; 4 lies outside it.
        const auto north = numbered(r, 0), south = numbered(r, 1);
        ASSERT_EQ(north.size(), 1u);
        ASSERT_EQ(south.size(), 2u);
        EXPECT_EQ(north[0].zip, 1u);
        EXPECT_EQ(south[0].zip, 2u);
        EXPECT_EQ(south[1].zip, idx::kNone);
    }
    EXPECT_EQ(roads, 1u);
}

// Rue Sinueuse winds over the box in eleven rows with a side street every 18 m: more routing
// nodes than a road's address block holds. Its two houses keep their numbers: the street is cut
// into roads that each hold few enough.
TEST_F(Addresses, ANumberedStreetOfMoreNodesThanABlockHoldsIsCut) {
    Osm o;
    std::vector<long> street;
    for (int row = 0; row < 11; ++row)
        for (int k = 0; k <= 100; ++k) {
            const double east = 100 + 18.0 * (row % 2 ? 100 - k : k), north = 100 + 150.0 * row;
            const long n = o.node(east, north);
            street.push_back(n);
            o.way({n, o.node(east, north + 40)}, {{"highway", "residential"}});
        }
    o.way(street, {{"highway", "residential"}, {"name", "Rue Sinueuse"}});
    o.node(150, 120, {{"addr:housenumber", "1"}, {"addr:street", "Rue Sinueuse"}});
    o.node(150, 80, {{"addr:housenumber", "2"}, {"addr:street", "Rue Sinueuse"}});
    const auto c = compile_xml(o.xml(), {"--road-refs"});
    ASSERT_EQ(c->run.status, 0) << c->run.err;
    EXPECT_EQ(c->manifest["counts"].value("roads_cut_for_house_numbers", 0), 1);
    const auto &network = c->manifest["maps"][1]["network"];
    EXPECT_EQ(network.value("addresses_kept", 0), 2);
    EXPECT_EQ(network.value("addresses_dropped_long_road", 0), 0);
}

} // namespace interp

} // namespace

// The city areas' banded point test answers as the plain one does, on edges and corners too: a
// star-shaped outer ring of many edges (many bands) with a hole, probed on a grid through its
// corners and beyond its box.
TEST(CityAreas, TheBandedTestAnswersAsThePlainOne) {
    using tessel::osm2img::Pt;
    using tessel::osm2img::Ring;
    Ring outer;
    for (int k = 0; k < 96; ++k) {
        const double r = k % 2 ? 400 : 1000, t = 2 * 3.14159265358979 * k / 96;
        outer.push_back({static_cast<std::int32_t>(std::lround(r * std::sin(t))),
                         static_cast<std::int32_t>(std::lround(r * std::cos(t)))});
    }
    const Ring hole{{-100, -100}, {-100, 100}, {100, 100}, {100, -100}};
    const std::vector<Ring> rings{outer, hole};
    const tessel::osm2img::RingsTest banded{rings};
    std::size_t in = 0;
    for (std::int32_t lat = -1100; lat <= 1100; lat += 25)
        for (std::int32_t lon = -1100; lon <= 1100; lon += 25) {
            const Pt p{lat, lon};
            ASSERT_EQ(banded.inside(p), tessel::osm2img::inside(rings, p)) << lat << "," << lon;
            in += banded.inside(p);
        }
    for (const Ring &r : rings)
        for (const Pt &p : r)
            ASSERT_EQ(banded.inside(p), tessel::osm2img::inside(rings, p)) << p.lat << "," << p.lon;
    EXPECT_GT(in, 0u);
    EXPECT_FALSE(banded.inside({0, 0})); // in the hole
    EXPECT_FALSE(tessel::osm2img::RingsTest{}.inside({0, 0}));
}

// The nearest place answers as a scan of every place by metres_between does (ties to the later
// place, nothing beyond kCityNodeMetres), at the equator, in middle latitudes and near a pole,
// where a degree of longitude is a few kilometres: places scattered within 30 km of each centre,
// some of them on the same spot, probed on a grid around it.
TEST(CityPlaces, TheNearestIsTheScansNearest) {
    using tessel::osm2img::Pt;
    constexpr double kSemicircles = 2147483648.0 / 180; // per degree
    for (const double centre : {0.0, 40.27, -52.5, 84.9}) {
        tessel::osm2img::Model model;
        std::vector<std::string> names;
        std::uint32_t seed = 12345;
        const auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 8 & 0xFFFF; };
        const auto deg = [&](double lat, double lon) {
            return Pt{static_cast<std::int32_t>(lat * kSemicircles),
                      static_cast<std::int32_t>(lon * kSemicircles)};
        };
        for (int k = 0; k < 120; ++k) {
            names.emplace_back("P");
            names.back() += std::to_string(k);
            const Pt pt = k % 10 == 9 ? model.cities_around.back().second
                                      : deg(centre + (next() / 65536.0 - 0.5) * 0.5,
                                            -77 + (next() / 65536.0 - 0.5) * 3);
            model.cities_around.emplace_back(names.back(), pt);
        }
        const tessel::osm2img::CityFinder finder(model, names);
        std::size_t found = 0;
        for (double lat = centre - 0.35; lat <= centre + 0.35; lat += 0.02)
            for (double lon = -79; lon <= -75; lon += 0.05) {
                const Pt p = deg(lat, lon);
                std::uint32_t best = 0;
                double metres = tessel::osm2img::kCityNodeMetres;
                for (std::size_t k = 0; k < model.cities_around.size(); ++k)
                    if (const double m =
                            tessel::osm2img::metres_between(p, model.cities_around[k].second);
                        m <= metres) {
                        metres = m;
                        best = static_cast<std::uint32_t>(k + 1);
                    }
                ASSERT_EQ(finder.near(p), best) << centre << ": " << lat << "," << lon;
                found += best != 0;
            }
        EXPECT_GT(found, 100u) << centre;
    }
}
