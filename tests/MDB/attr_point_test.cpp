// Attributes of point-like objects on a drawn map: a city point, a point of interest with a full
// property record and three entrances, a point named only by its property record, typed points
// answered as a city point or a point of interest, label objects and regions; and the city record
// a city point's name chooses by distance.

#include "bld_fixture.h"

#include "MDB/mdb_find_near.h"
#include "MDB/mdb_obj.h"
#include "MDB/mdb_smbl.h"
#include "TXT/txt.h"
#include "UTL/utl_le.h"
#include "support/scene/scene.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using tessel::mapimg::PropRecord;
namespace scene = tessel::scene;

//  a---b---c---d---e
scene::AsciiMap drawn() {
    scene::AsciiMap m;
    m.drawing = {"a---b---c---d---e"};
    m.roads = {{"abcde", "MAIN ST"}};
    m.points = {{'a', "ALDER", 0x04, 0},
                {'b', "", 0x2A, 1},
                {'c', "POOL", 0x05, 0},
                {'d', "HARBOUR", 0x2B, 2},
                {'e', "", 0x45, 0}};
    return m;
}

// One request's destination of 64 bytes.
struct Ask {
    std::uint32_t id;
    std::uint16_t size = 64;
    alignas(16) std::uint8_t out[64] = {};
    mdb_attr_size rec{};
    std::string text() const { return reinterpret_cast<const char *>(out); }
    std::uint32_t u32() const { return utl_le_u32(out); }
};

class AttrPoints : public bld_test::BldTest {
protected:
    void SetUp() override {
        BldTest::SetUp();
        txt_init();             // type and category names in English
        mdb_glbl_lists_clear(); // the point and intersection stores of earlier tests
        map_ = drawn();
        built_ = map_.build();
        tessel::mapimg::Lbl &lbl = built_.lbl;
        auto add = [&](const std::string &t) { return lbl.labels.add(t); };
        lbl.countries = {add("NORTHLAND"), add("SOUTHLAND")};
        downs_ = add("DOWNS");
        lbl.regions = {{1, add("UPLAND")}, {2, downs_}};
        // ALDER is named by its city point 'a' (point 1 of the lowest level's subdivision),
        // which gives the record its position; BIRCH by its label alone.
        add("ALDER");
        lbl.cities = {{2u << 8 | 1, 0x8000 | 1}, {add("BIRCH"), 2}};
        lbl.index = {add("10000"), add("20000")};
        lbl.prop_flags = 0x19F; // number, street, city, postal code, phone, fields 7 and 8
        main_ = add("MAIN ST");
        tessel::mapimg::Subdiv &sub = built_.rgn.top.at(0).children.at(0);
        PropRecord r;
        r.label = add("CAFE NORD");
        r.house = tessel::mapimg::Digits{"12", {}};
        r.street = main_;
        r.city = 2;
        r.zip = 1;
        r.phone = tessel::mapimg::Digits{"5550100", {}};
        r.f7 = PropRecord::Field7{0x5D, add("OPEN LATE"), 0, 0xCAFE, 3, 1, 0};
        PropRecord::Field8 f8;
        f8.wide = true;
        for (unsigned k = 0; k < 3; ++k) {
            const auto at = map_.node('b');
            gates_.push_back(
                {(at.lat + static_cast<std::int32_t>(k + 1) * 0x1000) & ~0xFF, at.lon & ~0xFF});
            f8.entries.push_back({static_cast<std::uint32_t>(gates_[k].lat >> 8) & 0xFFFFFF,
                                  static_cast<std::uint32_t>(gates_[k].lon >> 8) & 0x7FFFFF,
                                  add("GATE " + std::to_string(k + 1))});
        }
        r.f8 = f8;
        sub.points.at(1).property = true;
        sub.points.at(1).label = lbl.add_property(r);
        scene::load(device_, {}, {built_}, &loaded_);
        mdb_obj_key map{};
        mdb_map_get_info(0x2000, &map);
        map_key_ = map.map_key;
        ASSERT_NE(map_key_, 0u);
    }

    void TearDown() override {
        txt_reset();
        BldTest::TearDown();
    }

    mdb_obj_key key(std::uint8_t type, std::uint32_t ref) const {
        mdb_obj_key k;
        mdb_obj_key_empty(&k);
        k.map_key = map_key_;
        k.ref = ref;
        k.type = type;
        return k;
    }
    static std::uint32_t point(unsigned index) { return 2u << 16 | index; }

    // Asks the ids in one query; the status.
    static int query(const mdb_obj_key &k, std::vector<Ask> &asks, std::uint32_t options = 0) {
        std::vector<mdb_attr_req> q;
        for (Ask &a : asks) {
            a.rec = {a.size, 0, options, 0};
            q.push_back({a.id, &a.rec, a.out});
        }
        return mdb_obj_attr_query(&k, static_cast<std::uint32_t>(q.size()), q.data());
    }
    static std::vector<Ask> asks(std::initializer_list<std::uint32_t> ids) {
        std::vector<Ask> out;
        for (std::uint32_t id : ids)
            out.push_back(Ask{id});
        return out;
    }

    scene::AsciiMap map_;
    scene::SceneMap built_;
    scene::Loaded loaded_;
    mdb_map_key map_key_ = 0;
    std::uint32_t main_ = 0, downs_ = 0;
    std::vector<utl_pos_sc> gates_;
};

TEST_F(AttrPoints, PointOfInterestFromItsPropertyRecord) {
    std::vector<Ask> a = asks({89, 5,  7,  107, 24,  37,  38,  43, 39, 42, 40, 41,
                               90, 92, 94, 95,  102, 108, 122, 99, 8,  93, 25, 103});
    const mdb_obj_key k = key(0x14, point(2));
    ASSERT_EQ(query(k, a), 0);
    const auto at = map_.node('b');
    struct Want {
        unsigned i;
        std::string text;
    } texts[] = {{0, "CAFE NORD"}, {1, "BIRCH"},    {2, "SOUTHLAND"}, {3, "DOWNS"},
                 {8, "OPEN LATE"}, {9, ""},         {14, "10000"},    {16, "12"},
                 {17, "MAIN ST"},  {18, "5550100"}, {23, ""}};
    for (const Want &w : texts)
        EXPECT_EQ(a[w.i].text(), w.text) << "id " << a[w.i].id;
    EXPECT_NEAR(static_cast<std::int32_t>(a[4].u32()), at.lat, 256);
    EXPECT_NEAR(static_cast<std::int32_t>(utl_le_u32(a[4].out + 4)), at.lon, 256);
    EXPECT_EQ(a[5].u32(), 0xCAFEu);
    EXPECT_EQ(a[6].out[0], 1) << "second byte field";
    EXPECT_EQ(a[7].out[0], 3) << "first byte field";
    EXPECT_EQ(a[10].out[0], 1) << "presence of the second byte field (flag bits 4-5)";
    EXPECT_EQ(a[11].out[0], 3) << "presence of the first byte field (flag bits 2-3)";
    EXPECT_EQ(a[12].out[0], 1);
    EXPECT_EQ(utl_le_u16(a[13].out), 0x2A);
    EXPECT_EQ(a[15].u32(), 3u) << "entrances";
    EXPECT_EQ(a[19].u32(), main_) << "the street's label";
    EXPECT_EQ(a[20].u32(), 0u) << "key bytes 12-15";
    EXPECT_FALSE(a[21].text().empty()) << "a category";
    const mdb_attr_req unit{103, &a[23].rec, a[23].out};
    EXPECT_TRUE(mdb_attr_is_empty(&unit)) << "no unit";
}

TEST_F(AttrPoints, EntrancesOfAPointOfInterest) {
    std::vector<Ask> keys = asks({97});
    keys[0].size = 2;
    ASSERT_EQ(query(key(0x14, point(2)), keys), 0);
    const auto *got = reinterpret_cast<const mdb_obj_key *>(keys[0].out);
    for (unsigned k = 0; k < 2; ++k) {
        EXPECT_EQ(got[k].ref, point(2));
        EXPECT_EQ(got[k].type, 0x14);
        EXPECT_EQ(got[k].data[0], k + 1) << "byte 9 selects entrance " << k + 1;
    }
    EXPECT_EQ(got[2].map_key, 0u) << "nothing past the two asked";
    for (unsigned n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        mdb_obj_key k = key(0x14, point(2));
        k.data[0] = static_cast<std::uint8_t>(n);
        std::vector<Ask> a = asks({96, 24, 98, 99, 89});
        ASSERT_EQ(query(k, a), 0);
        EXPECT_EQ(a[0].text(), "GATE " + std::to_string(n));
        EXPECT_EQ(static_cast<std::int32_t>(a[1].u32()), gates_[n - 1].lat);
        EXPECT_EQ(static_cast<std::int32_t>(utl_le_u32(a[1].out + 4)), gates_[n - 1].lon);
        EXPECT_EQ(std::memcmp(a[1].out, a[2].out, 8), 0);
        EXPECT_NE(a[3].u32(), main_) << "the entrance's label, not the street";
        EXPECT_EQ(a[4].text(), "CAFE NORD");
    }
    // A key of type 0x15 is refused by the map path.
    std::vector<Ask> a = asks({89});
    mdb_obj_key k15 = key(0x15, point(2));
    std::vector<mdb_attr_req> q{{89, &a[0].rec, a[0].out}};
    a[0].rec = {64, 0, 0, 0};
    EXPECT_EQ(mdb_obj_get_attr(&k15, 1, q.data()), 1);
}

TEST_F(AttrPoints, CityRecordsAndCityPoints) {
    // A city record: its name and its region, no point of its own.
    std::vector<Ask> rec = asks({5, 89, 7, 107, 24, 6, 92});
    ASSERT_EQ(query(key(4, 2), rec), 0);
    EXPECT_EQ(rec[0].text(), "BIRCH");
    EXPECT_EQ(rec[1].text(), "BIRCH");
    EXPECT_EQ(rec[2].text(), "SOUTHLAND");
    EXPECT_EQ(rec[3].text(), "DOWNS");
    EXPECT_EQ(rec[4].u32(), 0xBFFFFFFFu) << "no position";
    EXPECT_EQ(reinterpret_cast<const mdb_obj_key *>(rec[5].out)->map_key, 0u);
    EXPECT_EQ(utl_le_u16(rec[6].out), 0xFFFF);
    // A city point: its own position; the city of its name gives country and region.
    mdb_glbl_list store{};
    mdb_glbl_list_get(5, &store);
    ASSERT_NE(store.count, nullptr);
    const std::uint16_t before = *store.count;
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        std::vector<Ask> pt = asks({89, 7, 107, 24, 6, 92, 91});
        ASSERT_EQ(query(key(5, point(1)), pt), 0);
        EXPECT_EQ(pt[0].text(), "ALDER");
        EXPECT_EQ(pt[1].text(), "NORTHLAND");
        EXPECT_EQ(pt[2].text(), "UPLAND");
        EXPECT_NEAR(static_cast<std::int32_t>(pt[3].u32()), map_.node('a').lat, 256);
        const auto *self = reinterpret_cast<const mdb_obj_key *>(pt[4].out);
        EXPECT_EQ(self->ref, point(1));
        EXPECT_EQ(self->type, 5);
        EXPECT_EQ(utl_le_u16(pt[5].out), 0x04);
        EXPECT_EQ(*store.count, (before + 1) % store.cap) << "stored once, found there again";
    }
    // The region field of the key names the region at once.
    mdb_obj_key k = key(5, point(1));
    utl_le_put16(k.data + 3, 2);
    std::vector<Ask> word = asks({7, 107});
    ASSERT_EQ(query(k, word), 0);
    EXPECT_EQ(word[0].text(), "SOUTHLAND");
    EXPECT_EQ(word[1].text(), "DOWNS");
    // A city point without a city record of its name: empty country and region.
    std::vector<Ask> pool = asks({89, 7, 107});
    ASSERT_EQ(query(key(5, point(3)), pool), 0);
    EXPECT_EQ(pool[0].text(), "POOL");
    EXPECT_EQ(pool[1].text(), "");
    EXPECT_EQ(pool[2].text(), "");
}

TEST_F(AttrPoints, TypedPointsAnsweredByTheirKind) {
    struct Case {
        unsigned index;
        std::string name;
        bool city;
    } cases[] = {{3, "POOL", true}, {4, "HARBOUR", false}, {2, "CAFE NORD", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (std::uint8_t type : {0x12, 0x20}) {
            std::vector<Ask> a = asks({89, 92, 6, 95});
            ASSERT_EQ(query(key(type, point(c.index)), a), 0);
            EXPECT_EQ(a[0].text(), c.name);
            EXPECT_EQ(reinterpret_cast<const mdb_obj_key *>(a[2].out)->map_key != 0, c.city)
                << "a city point's key";
            EXPECT_EQ(a[3].u32(), c.index == 2 ? 3u : 0u) << "entrances of a point of interest";
        }
    }
    // The marine service names in code order, whatever the object.
    std::vector<Ask> svc(18, Ask{22});
    ASSERT_EQ(query(key(0x12, point(5)), svc), 0);
    for (unsigned k = 0; k < 18; ++k)
        EXPECT_EQ(svc[k].text(), mdb_marine_svc_text(k)) << k;
    // A point read by its key's position: its name, type and the key's place.
    mdb_obj_desc d{};
    d.map_key = map_key_;
    d.lat = 0x01234500;
    d.lon = 0x00543200;
    d.ref = point(4);
    mdb_obj_key k3;
    ASSERT_EQ(mdb_obj_key_make(MDB_OBJ_AT_POS, &k3, &d), 0);
    std::vector<Ask> at = asks({24, 89, 92, 90});
    ASSERT_EQ(query(k3, at), 0);
    utl_pos_sc want{};
    ASSERT_TRUE(mdb_obj_key_pos(k3, &want));
    EXPECT_EQ(static_cast<std::int32_t>(at[0].u32()), want.lat);
    EXPECT_EQ(at[1].text(), "HARBOUR");
    EXPECT_EQ(utl_le_u16(at[2].out), 0x2B);
    EXPECT_EQ(at[3].out[0], 2);
}

TEST_F(AttrPoints, UnreadablePointsKeepTheirMarkers) {
    for (std::uint8_t type : {0x03, 0x05, 0x12, 0x14}) {
        SCOPED_TRACE(static_cast<int>(type));
        // Past the subdivision's points, and in a subdivision the map does not have.
        for (std::uint32_t ref : {point(9), 77u << 16 | 1}) {
            std::vector<Ask> a = asks({89, 24, 92, 25});
            std::fill(std::begin(a[0].out), std::end(a[0].out), 'x');
            const int rc = query(key(type, ref), a);
            EXPECT_EQ(a[0].text(), "");
            if (type != 0x03) {
                EXPECT_EQ(a[1].u32(), 0xBFFFFFFFu);
            }
            EXPECT_EQ(utl_le_u16(a[2].out), 0xFFFF);
            if (type == 0x05) {
                EXPECT_NE(rc, 0) << "nothing answered: the reading's status";
            } else {
                EXPECT_EQ(rc, 0);
            }
        }
    }
}

TEST_F(AttrPoints, LabelObjectsAndRegions) {
    tessel::mapimg::Lbl &lbl = built_.lbl;
    const std::uint32_t country = lbl.countries.at(1);
    std::vector<Ask> a = asks({7});
    ASSERT_EQ(query(key(6, country), a), 0);
    EXPECT_EQ(a[0].text(), "SOUTHLAND");
    a = asks({89});
    ASSERT_EQ(query(key(6, country), a), 0);
    EXPECT_EQ(a[0].text(), "SOUTHLAND");
    a = asks({24});
    EXPECT_EQ(query(key(6, country), a), 1) << "nothing else of a label object";

    struct Case {
        std::uint16_t index;
        std::string country;
    } cases[] = {{2, "SOUTHLAND"}, {1, "NORTHLAND"}, {9, ""}, {0, ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        mdb_obj_key k = key(0x16, downs_);
        utl_le_put16(k.data + 1, c.index);
        // An id it does not know last: still answered.
        std::vector<Ask> r = asks({89, 7, 107, 24});
        ASSERT_EQ(query(k, r), 0);
        EXPECT_EQ(r[0].text(), "DOWNS");
        EXPECT_EQ(r[1].text(), c.country);
        EXPECT_EQ(r[2].text(), "DOWNS");
        EXPECT_EQ(r[3].u32(), 0xBFFFFFFFu);
    }
}

} // namespace

namespace {

// A city point named like city records about 24 km and 36 km to its south (records that name
// their city by one of the map's points), and like one record without a point of its own.
//
//     a        the city point asked
//     x        24 km south
//     y        36 km south
class AttrCityRule : public bld_test::BldTest {
protected:
    void SetUp() override {
        BldTest::SetUp();
        mdb_glbl_lists_clear();
        map_.drawing.assign(16, "");
        map_.drawing[0] = "a";
        map_.drawing[10] = "x";
        map_.drawing[15] = "y";
        map_.cell = 1000; // 24-bit units: 10 rows are 0.215 degrees of latitude
        map_.routing = false;
        map_.points = {{'a', "ALDER", 0x04, 0}, {'x', "ALDER", 0x0B, 0}, {'y', "ALDER", 0x0B, 0}};
    }
    void TearDown() override {
        txt_reset();
        BldTest::TearDown();
    }
    // The region of the city point with these city records: {point, region}, each named by
    // that point of the lowest level's subdivision, or (point 0) by the label "ALDER" alone.
    std::string region(const std::vector<std::pair<unsigned, std::uint16_t>> &records) {
        scene::SceneMap built = map_.build();
        tessel::mapimg::Lbl &lbl = built.lbl;
        auto add = [&](const std::string &t) { return lbl.labels.add(t); };
        lbl.countries = {add("NORTHLAND")};
        lbl.regions = {{1, add("NEAR")}, {1, add("FAR")}, {1, add("UNPLACED")}};
        const std::uint32_t alder = add("ALDER");
        lbl.cities.clear();
        for (const auto &[point, r] : records)
            lbl.cities.push_back(
                point ? tessel::mapimg::Lbl::City{2u << 8 | point,
                                                  static_cast<std::uint16_t>(0x8000 | r)}
                      : tessel::mapimg::Lbl::City{alder, r});
        scene::Loaded loaded;
        scene::load(device_, {}, {built}, &loaded);
        mdb_obj_key map{};
        mdb_map_get_info(0x2000, &map);
        mdb_obj_key k;
        mdb_obj_key_empty(&k);
        k.map_key = map.map_key;
        k.ref = 2u << 16 | 1; // point 1 of the lowest level's subdivision: 'a'
        k.type = 5;
        char out[64] = {};
        mdb_attr_size size{64, 0, 0, 0};
        mdb_attr_req q{107, &size, out};
        EXPECT_EQ(mdb_obj_attr_query(&k, 1, &q), 0);
        // The point store keeps the city found, the map contexts the map read: the next case's
        // map is another.
        mdb_glbl_lists_clear();
        mdb_ctx_release();
        fil_open_image(2, false);
        return out;
    }

    scene::AsciiMap map_;
};

// The city of a city point is the nearest record of its name within 30 km; a record without a
// place of its own has no distance and never serves.
TEST_F(AttrCityRule, TheNearestRecordOfTheNameWithinThirtyKilometres) {
    struct Case {
        const char *what;
        std::vector<std::pair<unsigned, std::uint16_t>> records;
        const char *region;
    } cases[] = {
        {"the nearer of two", {{3, 2}, {2, 1}}, "NEAR"},
        {"none within 30 km", {{3, 2}}, ""},
        {"none within 30 km, one without a place", {{3, 2}, {0, 3}}, ""},
        {"one within 30 km before one without a place", {{0, 3}, {2, 1}}, "NEAR"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(region(c.records), c.region);
    }
}

} // namespace
