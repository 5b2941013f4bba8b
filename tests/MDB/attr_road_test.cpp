// Attributes of addresses found on a numbered town's streets (number, street, city, side of the
// road), of roads (classes and the distance along to a position) and the text measurements.

#include "bld_fixture.h"

#include "MDB/mdb_find_name.h"
#include "MDB/mdb_find_req.h"
#include "MDB/mdb_obj.h"
#include "RTE/rte_net.h"
#include "TXT/txt.h"
#include "UTL/utl.h"
#include "UTL/utl_le.h"
#include "support/scene/scene.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

namespace scene = tessel::scene;

// One request together with everything it points at: the destination and the size record. The
// requests built from it hold raw pointers to both, so a vector of these must not grow between
// building the requests and running the query. The destination is aligned because some tests read
// it as an array of keys.
struct RoadAsk {
    std::uint32_t id;
    // Told to the query as the room in the destination. For attribute 104 it counts keys instead
    // of bytes, so those tests lower it to 4: four keys of 16 bytes fill the 64 bytes exactly.
    std::uint16_t size = 64;
    alignas(16) std::uint8_t out[64] = {};
    mdb_attr_size rec{};
    std::string text() const { return reinterpret_cast<const char *>(out); }
    std::uint32_t u32(unsigned at = 0) const { return utl_le_u32(out + at); }
};

// Runs all the asks as a single query and returns its status. The size records are written here,
// from each ask's size and with a context of 0, so a test that needs another context has to build
// its requests itself.
int query(const mdb_obj_key &k, std::vector<RoadAsk> &asks) {
    std::vector<mdb_attr_req> q;
    for (RoadAsk &a : asks) {
        a.rec = {a.size, 0, 0, 0};
        q.push_back({a.id, &a.rec, a.out});
    }
    return mdb_obj_attr_query(&k, static_cast<std::uint32_t>(q.size()), q.data());
}

// The position an intersection key carries.
std::array<std::uint8_t, 8> a_pos(const mdb_obj_key &k) {
    // Each coordinate is kept as 24 bits in two places: the top byte in data[0] or data[1], the
    // next two, low byte first, from data[3] or data[5]. The lowest 8 bits come back as zero.
    // Latitude bytes 0x12, 0x34 and 0x56 in that order give 0x12563400.
    std::array<std::uint8_t, 8> p{};
    utl_le_put32(p.data(),
                 std::uint32_t{k.data[0]} << 24 | std::uint32_t{utl_le_u16(k.data + 3)} << 8);
    utl_le_put32(p.data() + 4,
                 std::uint32_t{k.data[1]} << 24 | std::uint32_t{utl_le_u16(k.data + 5)} << 8);
    return p;
}

// The asks keep the order of the ids, and the tests read the answers by that index. A size other
// than the default is set on the element before the query.
std::vector<RoadAsk> asks(std::initializer_list<std::uint32_t> ids) {
    std::vector<RoadAsk> out;
    for (std::uint32_t id : ids)
        out.push_back(RoadAsk{id});
    return out;
}

// Fixture for one drawn map on the device. A test calls load first, because the lookups open the
// map at 0x2000 and the keys need map_key_; built_ then supplies the road references and nodes
// that the expectations are worked out from.
class AttrRoads : public bld_test::BldTest {
protected:
    void SetUp() override {
        BldTest::SetUp();
        txt_init();
        mdb_glbl_lists_clear(); // the point and intersection stores of earlier tests
    }
    // Undoes SetUp in reverse, the texts before the base fixture.
    void TearDown() override {
        txt_reset();
        BldTest::TearDown();
    }
    void load(const scene::SceneMap &m) {
        built_ = m;
        scene::load(device_, {}, {built_}, &loaded_);
        mdb_obj_key map{};
        mdb_map_get_info(0x2000, &map);
        map_key_ = map.map_key;
        // A key with map key 0 stands for no map, so every query built on it would fail for the
        // wrong reason.
        ASSERT_NE(map_key_, 0u);
    }
    // The label of a road of the map.
    std::uint32_t road_label(std::uint32_t road) {
        mdb_map_ctx ctx{};
        // Starts as all ones so that a lookup that writes nothing cannot pass for label 0.
        std::uint32_t label = 0xFFFFFFFF;
        EXPECT_EQ(mdb_map_open(&ctx, 0x2000), 0);
        mdb_net_road_lbls(&ctx, road, 0xFFFFFFFF, 0, &label, nullptr);
        mdb_map_close(&ctx);
        return label;
    }
    // Find type 2 in the map: the keys found.
    std::vector<mdb_find_res> find_number(const char *number, std::uint32_t street,
                                          std::uint32_t cap = 10) {
        mdb_find_blk blk{};
        mdb_map_get_info(0x2000, &blk.scope);
        mdb_find_res street_key{};
        mdb_obj_key_empty(&street_key);
        // A street is handed to the find as a key of type 0x17 whose ref is the label of its name,
        // not the reference of a road. That is why callers pass the result of road_label.
        street_key.map_key = map_key_;
        street_key.ref = street;
        street_key.type = 0x17;
        std::uint32_t n = 0;
        mdb_find_req02 req{};
        req.text = number;
        req.streets = &street_key;
        req.cap = cap;
        req.count = &n;
        // Holds at least one element, so the find gets a real pointer even with a cap of 0.
        std::vector<mdb_find_res> res(std::max(cap, 1u));
        EXPECT_EQ(mdb_find_start(2, &blk, &req, res.data()), 0);
        // Cut to the number found: an empty vector means no match, and callers check for that
        // before they take the first key.
        res.resize(n);
        return res;
    }

    scene::SceneMap built_;
    scene::Loaded loaded_;
    mdb_map_key map_key_ = 0;
};

// Finds three house numbers on the first street and reads each key back through one query of
// twelve attributes. The expected city and code come from the scene's own town_city and town_zip
// for the same segment and side, so the test follows the drawn town instead of fixed strings.
TEST_F(AttrRoads, AddressesReadBackTheirNumberStreetAndCity) {
    scene::TownOptions o;
    o.streets = 3;
    o.segments = 4;
    scene::SceneMap town = scene::numbered_town(o);
    // Added in this order, and before the load that writes the labels, so that number k from
    // town_zip reads back as 1710k: 3 gives 17103.
    for (const char *zip : {"17101", "17102", "17103", "17104"})
        town.lbl.index.push_back(town.lbl.labels.add(zip));
    load(town);
    const std::uint32_t street = road_label(built_.road_refs.at(0));
    struct Case {
        const char *number;
        int segment, side;
    } cases[] = {{"23", 1, 0}, {"24", 1, 1}, {"61", 3, 0}};
    // Positions in the order of the cases; the first two, of 23 and 24, are compared after the
    // loop.
    std::vector<utl_pos_sc> shown;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.number);
        const std::vector<mdb_find_res> found = find_number(c.number, street);
        ASSERT_FALSE(found.empty());
        const mdb_find_res &k = found[0];
        EXPECT_EQ(k.type, 1);
        // The top bit of the first data byte carries the side of the road: 0 for 23 and 61, 1 for
        // 24.
        EXPECT_EQ(k.data[0] >> 7, c.side);
        std::vector<RoadAsk> a = asks({89, 102, 108, 5, 107, 7, 94, 24, 99, 104, 29, 93});
        a[9].size = 4;
        ASSERT_EQ(query(k, a), 0);
        EXPECT_EQ(a[0].text(), std::string(c.number) + " STREET 1");
        EXPECT_EQ(a[1].text(), c.number);
        EXPECT_EQ(a[2].text(), "STREET 1");
        const char *cities[] = {"ALDER", "BIRCH", "CEDAR"};
        // City numbers start at 1, so 1 is ALDER in the array above, and the same number is
        // expected as the ref of the city's key in attribute 104.
        const std::uint32_t city = scene::town_city(0, c.segment, c.side, o.segments);
        EXPECT_EQ(a[3].text(), cities[city - 1]);
        // City 3 differs from the other two on purpose: attribute 107 is empty for it and
        // attribute 7 gives SOUTHLAND, which shows that both texts follow the city and not the
        // map.
        EXPECT_EQ(a[4].text(), city == 3 ? "" : "UPLAND");
        EXPECT_EQ(a[5].text(), city == 3 ? "SOUTHLAND" : "NORTHLAND");
        EXPECT_EQ(a[6].text(), "1710" + std::to_string(scene::town_zip(0, c.segment, c.side)));
        shown.push_back(
            {static_cast<std::int32_t>(a[7].u32()), static_cast<std::int32_t>(a[7].u32(4))});
        EXPECT_EQ(a[8].u32(), k.ref);
        const auto *rel = reinterpret_cast<const mdb_obj_key *>(a[9].out);
        EXPECT_EQ(rel[0].type, 0x17);
        EXPECT_EQ(rel[1].type, 4);
        EXPECT_EQ(rel[1].ref, city);
        EXPECT_EQ(rel[2].type, 0x11);
        // The list of related keys has three entries here; the unused fourth place is marked by
        // map key 0.
        EXPECT_EQ(rel[3].map_key, 0u);
        EXPECT_LE(a[10].out[0], 7) << "a speed class";
        EXPECT_FALSE(a[11].text().empty());
    }
    // 23 and 24 lie at the same share of the segment, on either side: 2 x 0x200 apart.
    const double apart =
        std::hypot(double(shown[0].lat) - shown[1].lat, double(shown[0].lon) - shown[1].lon);
    EXPECT_NEAR(apart, 1024.0, 8.0);
    // A road past the map's roads cannot be read.
    mdb_obj_key bad = find_number("23", street).at(0);
    // Only the reference is spoiled; the rest of the key stays as the find made it, so the failure
    // comes from reading the road.
    bad.ref = 0x3FFFFF;
    std::vector<RoadAsk> a = asks({24, 89});
    EXPECT_NE(query(bad, a), 0);
    // The destination began as zeros, so this marker shows that the preset ran although the query
    // failed.
    EXPECT_EQ(a[0].u32(), 0xBFFFFFFFu);
    EXPECT_EQ(a[1].text(), "");
}

// A map whose flags say its house numbers follow the street name: the full address reads
// street first; a number that would not fit after the street goes in front as elsewhere.
TEST_F(AttrRoads, TheStreetComesFirstWhereTheMapSaysSo) {
    scene::TownOptions o;
    o.streets = 1;
    o.segments = 4;
    scene::SceneMap town = scene::numbered_town(o);
    // Set before load, since the flag has to be in the map that is written to the device.
    town.listed.flags |= 0x1000;
    load(town);
    const std::vector<mdb_find_res> found = find_number("23", road_label(built_.road_refs.at(0)));
    ASSERT_FALSE(found.empty());
    struct Case {
        std::uint16_t size;
        // "STREET 1 23" has 11 characters and needs 12 bytes with its terminator, so 12 just fits.
        // With 11 bytes the number goes in front and the text is cut to 10 characters, "23 STREET
        // " with its trailing blank.
        const char *full;
    } cases[] = {{64, "STREET 1 23"}, {12, "STREET 1 23"}, {11, "23 STREET "}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        std::vector<RoadAsk> a = asks({89, 102});
        a[0].size = c.size;
        ASSERT_EQ(query(found[0], a), 0);
        EXPECT_EQ(a[0].text(), c.full);
        EXPECT_EQ(a[1].text(), "23");
    }
}

// Two streets meeting, the first in two pieces: both names once, city and place, and the same
// intersection asked again answered from the store.
TEST_F(AttrRoads, IntersectionsNameTheirStreetsOnce) {
    scene::AsciiMap m;
    m.drawing = {"a-------b-------c", //
                 "        |        ", //
                 "        |        ", //
                 "        d        "};
    m.roads = {{"ab", "MAIN ST"}, {"bc", "MAIN ST"}, {"bd", "ELM ST"}};
    load(m.build());
    mdb_find_res first{}, second{};
    mdb_obj_key_empty(&first);
    mdb_obj_key_empty(&second);
    first.map_key = second.map_key = map_key_;
    first.type = second.type = 0x17;
    // Index 0 is the piece a-b and index 2 is b-d, in the order of m.roads; index 1 is the second
    // piece of MAIN ST and would give the same name again.
    first.ref = road_label(built_.road_refs.at(0));
    second.ref = road_label(built_.road_refs.at(2));
    mdb_find_blk blk{};
    mdb_map_get_info(0x2000, &blk.scope);
    std::uint32_t n = 0;
    mdb_find_req07 req{&first, &second, nullptr, nullptr, 0, 1, 5, &n, nullptr};
    mdb_find_res res[5];
    ASSERT_EQ(mdb_find_start(7, &blk, &req, res), 0);
    ASSERT_GE(n, 1u);
    const mdb_obj_key k = res[0];
    ASSERT_EQ(k.type, 0x0F);
    mdb_glbl_list store{};
    mdb_glbl_list_get(0x0F, &store);
    ASSERT_NE(store.count, nullptr);
    // Taken before the first query, so that the entry it adds to the store can be told from what
    // was there.
    const std::uint16_t before = *store.count;
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        std::vector<mdb_attr_req> q;
        // Repeating an id asks for the next street in turn: the first 106 gives one name, the
        // second the other, and the third finds none left and stays empty.
        std::vector<RoadAsk> a = asks({106, 106, 106, 108, 108, 108, 24, 104});
        a[7].size = 4;
        for (RoadAsk &x : a) {
            // With 0x4000 the names come bare, which lets the texts be compared exactly; the query
            // helper cannot be used because it sets this field to 0.
            x.rec = {x.size, 0, 0x4000, 0};
            q.push_back({x.id, &x.rec, x.out});
        }
        ASSERT_EQ(mdb_obj_attr_query(&k, static_cast<std::uint32_t>(q.size()), q.data()), 0);
        EXPECT_EQ(a[0].text(), "MAIN ST");
        EXPECT_EQ(a[1].text(), "ELM ST");
        EXPECT_EQ(a[2].text(), "") << "two streets";
        // The order of the 108 entries is not part of the check, so they are sorted; the empty one
        // comes first.
        std::vector<std::string> listed{a[3].text(), a[4].text(), a[5].text()};
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, (std::vector<std::string>{"", "ELM ST", "MAIN ST"}))
            << "the street in two pieces once";
        const auto b = m.node('b');
        // The key drops the lowest 8 bits of a coordinate, so up to 256 units may be lost.
        EXPECT_NEAR(static_cast<std::int32_t>(a[6].u32()), b.lat, 256);
        EXPECT_NEAR(static_cast<std::int32_t>(a[6].u32(4)), b.lon, 256);
        const auto *rel = reinterpret_cast<const mdb_obj_key *>(a[7].out);
        EXPECT_EQ(rel[0].ref, first.ref);
        EXPECT_EQ(rel[1].ref, second.ref);
        // The same value is expected in both passes: the first adds one entry, and the second must
        // find it and add none. The remainder covers a count that wraps at the store's capacity.
        EXPECT_EQ(*store.count, (before + 1) % store.cap) << "searched once, kept";
    }
    // With the direction the street leaves in, when the label has no letter of its own.
    char name[40] = {};
    mdb_attr_size size{40, 0, 0, 0};
    // The second entry has no destination; it must be passed over without failing the query.
    mdb_attr_req one[2] = {{106, &size, name}, {5, &size, nullptr}};
    ASSERT_EQ(mdb_obj_attr_query(&k, 2, one), 0);
    const std::string named = name;
    EXPECT_EQ(named.rfind("MAIN ST", 0), 0u) << named;
    // MAIN ST is 7 characters, so more than 10 leaves room for a blank, two brackets and at least
    // one letter.
    EXPECT_TRUE(named == "MAIN ST" || (named.size() > 10 && named.back() == ')')) << named;
    // The position alone needs no search.
    std::uint8_t pos[8] = {};
    mdb_attr_req only{24, &size, pos};
    mdb_obj_key moved = k;
    moved.ref = 0x7FFF0FFF; // no such line: a search would fail
    ASSERT_EQ(mdb_obj_attr_query(&moved, 1, &only), 0);
    // Both keys share the same data bytes, so the answer must match a_pos exactly, with no
    // tolerance.
    EXPECT_EQ(std::memcmp(pos, a_pos(k).data(), 8), 0);
}

// A position on a straight road a-b-c: the section a to c measured against points beside, before
// and beyond it, given both ways, and points along it.
TEST_F(AttrRoads, RoadPositionsAgainstASection) {
    scene::AsciiMap m;
    m.drawing = {"a-------b-------c"};
    m.roads = {{"abc", "MAIN ST"}};
    load(m.build());
    const std::uint32_t road = built_.road_refs.at(0);
    mdb_obj_desc d{};
    d.map_key = map_key_;
    // For a road position the lat field carries the road's reference, and ref stays all ones; the
    // node variant below puts the routing node in ref.
    d.lat = static_cast<std::int32_t>(road);
    d.ref = 0xFFFFFFFF;
    d.a.lat = 0; // the road's start
    // An arbitrary value that attribute 101 must hand back unchanged.
    d.b.pos.code = 5;
    mdb_obj_key k;
    ASSERT_EQ(mdb_obj_key_make(MDB_OBJ_ROAD_POS, &k, &d), 0);
    const auto node = [&](char c) {
        const auto p = m.node(c);
        return utl_pos_sc{p.lat, p.lon};
    };
    const utl_pos_sc a = node('a'), b = node('b'), c = node('c');

    std::vector<RoadAsk> plain = asks({24, 101, 27, 89, 28});
    std::vector<mdb_attr_req> q;
    for (RoadAsk &x : plain) {
        x.rec = {x.size, 0, 0x4000, 0};
        q.push_back({x.id, &x.rec, x.out});
    }
    ASSERT_EQ(mdb_obj_attr_query(&k, static_cast<std::uint32_t>(q.size()), q.data()), 0);
    EXPECT_NEAR(static_cast<std::int32_t>(plain[0].u32()), a.lat, 256);
    EXPECT_NEAR(static_cast<std::int32_t>(plain[0].u32(4)), a.lon, 256);
    EXPECT_EQ(plain[1].out[0], 5);
    EXPECT_EQ(reinterpret_cast<const mdb_obj_key *>(plain[2].out)->ref, road);
    EXPECT_EQ(plain[3].text(), "MAIN ST");
    std::vector<RoadAsk> city = asks({5});
    EXPECT_EQ(query(k, city), 1) << "no city of a road position";

    // At a routing node the position is the node's (the drawn road has no direction of its own, so
    // its name takes no suffix).
    for (char at : {'b', 'c'}) {
        SCOPED_TRACE(at);
        mdb_obj_desc n = d;
        n.ref = built_.nodes.at(at);
        mdb_obj_key nk;
        ASSERT_EQ(mdb_obj_key_make(MDB_OBJ_ROAD_NODE, &nk, &n), 0);
        std::vector<RoadAsk> pos = asks({24, 89});
        ASSERT_EQ(query(nk, pos), 0);
        EXPECT_NEAR(static_cast<std::int32_t>(pos[0].u32()), node(at).lat, 256);
        EXPECT_NEAR(static_cast<std::int32_t>(pos[0].u32(4)), node(at).lon, 256);
        EXPECT_EQ(pos[1].text(), "MAIN ST");
    }

    // Attribute 110: {piece, P, A, B} -> {distance, along, section length, bearing}.
    const auto measure = [&](utl_pos_sc p, utl_pos_sc from, utl_pos_sc to) {
        // 4 bytes for the piece and three positions of 8 bytes make 28: P at offset 4, A at 12, B
        // at 20, each latitude first.
        std::uint8_t in[28], out[16] = {};
        utl_le_put32(in, 0xFFFFFFFF);
        const utl_pos_sc pos[3] = {p, from, to};
        for (unsigned i = 0; i < 3; ++i) {
            utl_le_put32(in + 4 + 8 * i, static_cast<std::uint32_t>(pos[i].lat));
            utl_le_put32(in + 8 + 8 * i, static_cast<std::uint32_t>(pos[i].lon));
        }
        // The second field of this request is the input record, not a size record. The query is
        // therefore not told how large the destination is, and it has to hold all 16 bytes.
        mdb_attr_req r{110, in, out};
        EXPECT_EQ(mdb_obj_attr_query(&k, 1, &r), 0);
        return std::array<std::uint32_t, 4>{utl_le_u32(out), utl_le_u32(out + 4),
                                            utl_le_u32(out + 8), utl_le_u32(out + 12)};
    };
    // A step in longitude covers less ground away from the equator, so expected east-west
    // distances are scaled by the cosine of the latitude. At 60 degrees, 0x2000 units would
    // measure 0x1000.
    const std::int32_t cosv = mth_sc_cos(a.lat);
    const auto east = [&](utl_pos_sc p, std::int32_t units) {
        return utl_pos_sc{p.lat, p.lon + units};
    };
    const auto beside = measure({b.lat + 0x400, b.lon}, a, c);
    const std::uint32_t len = beside[2];
    ASSERT_GT(len, 0u);
    EXPECT_NEAR(double(beside[0]), 0x400, 16);
    EXPECT_NEAR(double(beside[1]), len / 2.0, len * 0.02);
    // P lies past the end, so the distance along stops at the section's length and the distance is
    // taken to c itself, not to the line extended.
    const auto beyond = measure(east(c, 0x2000), a, c);
    EXPECT_NEAR(double(beyond[0]), double(mth_q31_mul(0x2000, cosv)), 16) << "straight to c";
    EXPECT_EQ(beyond[1], len);
    const auto before = measure(east(a, -0x2000), a, c);
    EXPECT_NEAR(double(before[0]), double(mth_q31_mul(0x2000, cosv)), 16) << "straight to a";
    EXPECT_EQ(before[1], 0u);
    const auto back = measure({b.lat + 0x400, b.lon}, c, a);
    EXPECT_EQ(back[2], len);
    // The subtraction is unsigned and wraps, so it gives the same difference whichever bearing is
    // larger.
    EXPECT_EQ(back[3] - beside[3], 0x7FFFFFFFu) << "the bearing turned";
    // The same sections again, and a fifth one: each answered alike from or past the cache.
    for (int round = 0; round < 2; ++round)
        for (std::int32_t off : {0x100, 0x200, 0x300, 0x400, 0x500})
            EXPECT_NEAR(double(measure({b.lat + off, b.lon}, east(a, off), c)[0]), off, 16);

    // Attribute 111: {d, A, B} -> the point d along the section, clamped to its ends.
    struct Case {
        // Wide enough for both a negative distance and twice the unsigned length. The record keeps
        // the low 32 bits, so -5 goes in as 0xFFFFFFFB; expecting a for it shows that it is read
        // as signed, since as a huge distance it would end at c.
        std::int64_t d;
        utl_pos_sc want;
    } cases[] = {{-5, a}, {std::int64_t{len} * 2, c}, {len / 2, b}, {0, a}};
    for (const Case &e : cases) {
        SCOPED_TRACE(e.d);
        std::uint8_t in[20], out[8] = {};
        utl_le_put32(in, static_cast<std::uint32_t>(e.d));
        utl_le_put32(in + 4, static_cast<std::uint32_t>(a.lat));
        utl_le_put32(in + 8, static_cast<std::uint32_t>(a.lon));
        utl_le_put32(in + 12, static_cast<std::uint32_t>(c.lat));
        utl_le_put32(in + 16, static_cast<std::uint32_t>(c.lon));
        mdb_attr_req r{111, in, out};
        ASSERT_EQ(mdb_obj_attr_query(&k, 1, &r), 0);
        EXPECT_NEAR(static_cast<std::int32_t>(utl_le_u32(out)), e.want.lat, 512);
        EXPECT_NEAR(static_cast<std::int32_t>(utl_le_u32(out + 4)), e.want.lon, 512);
    }
}

// Takes the road's length from its own record and checks that attribute 26 gives the matching
// share of it at each node.
TEST_F(AttrRoads, RoadClassesAndTheDistanceAlong) {
    scene::AsciiMap m;
    m.drawing = {"a-------b-------c"};
    m.roads = {{"abc", "MAIN ST"}};
    load(m.build());
    mdb_obj_key k;
    mdb_obj_key_empty(&k);
    k.map_key = map_key_;
    k.ref = built_.road_refs.at(0);
    k.type = 0x0E;
    mdb_map_ctx ctx{};
    ASSERT_EQ(mdb_map_open(&ctx, 0x2000), 0);
    mdb_net_road_rec rec{};
    // The road is an input of the read and must be set before the call, which fills in the length
    // used below.
    rec.road = k.ref;
    ASSERT_EQ(mdb_net_road_read(&ctx, &rec, 0, nullptr, 0), 0);
    mdb_map_close(&ctx);
    struct Case {
        char node;
        // The drawing has equal stretches on both sides of b, which puts it at half the length.
        double share;
    } cases[] = {{'a', 0.0}, {'b', 0.5}, {'c', 1.0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.node);
        const auto p = m.node(c.node);
        utl_pos_sc at{p.lat, p.lon};
        // The class bytes start at 0xEE, above both limits, so a value that was never written
        // fails the checks below.
        std::uint8_t along[4] = {}, cls = 0xEE, spd = 0xEE;
        mdb_attr_size fixed{1, 0, 0, 0};
        // Attribute 26 takes the position to measure to in the second field, where the other two
        // have their size record.
        mdb_attr_req q[3] = {{26, &at, along}, {28, &fixed, &cls}, {29, &fixed, &spd}};
        ASSERT_EQ(mdb_obj_attr_query(&k, 3, q), 0);
        // The added 2 gives the start, where the share is 0, a little more than the 2 percent
        // margin.
        EXPECT_NEAR(double(utl_le_u32(along)), c.share * rec.length, rec.length * 0.02 + 2);
        EXPECT_LE(cls, 4);
        EXPECT_LE(spd, 7);
    }
}

// Attribute 100 moves a number of characters from a place in a text and stops at the text's ends:
// 40 from the start gives 11, and -9 from the fifth character gives -4. Attribute 109 then
// measures the whole text.
TEST_F(AttrRoads, TextMeasurements) {
    scene::AsciiMap m;
    m.drawing = {"a---b"};
    m.roads = {{"ab", "MAIN ST"}};
    load(m.build());
    mdb_obj_key k;
    mdb_obj_key_empty(&k);
    k.map_key = map_key_;
    k.ref = 1;
    k.type = 0x0E; // any object of the map
    const char text[] = "RUE DU PORT";
    struct Case {
        std::int16_t count;
        std::uint8_t mode;
        const char *from;
        std::int16_t want;
    } cases[] = {
        {3, 0, text, 3},       {0, 0, text, 0}, {40, 0, text, 11}, {-2, 0, text + 4, -2},
        {-9, 0, text + 4, -4}, {5, 1, text, 5}, {0, 1, text, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " mode " << int{c.mode});
        mdb_text_pos_req in{c.from, c.count, text, c.mode};
        // Preset to a value no case expects, so that a result never written is noticed.
        std::uint16_t pos = 0xEEEE;
        mdb_attr_req q[2] = {{100, &in, &pos}, {24, nullptr, nullptr}};
        ASSERT_EQ(mdb_obj_attr_query(&k, 2, q), 0);
        // Steps back are stored in two's complement, so -2 arrives as 0xFFFE and has to be read as
        // signed.
        EXPECT_EQ(static_cast<std::int16_t>(pos), c.want);
    }
    std::uint8_t len[8] = {};
    // The text itself goes in the second field, which is not const, hence the cast. The result is
    // two 32-bit counts, both 11 for this text.
    mdb_attr_req q{109, const_cast<char *>(text), len};
    ASSERT_EQ(mdb_obj_attr_query(&k, 1, &q), 0);
    EXPECT_EQ(utl_le_u32(len), 11u);
    EXPECT_EQ(utl_le_u32(len + 4), 11u);
}

} // namespace
