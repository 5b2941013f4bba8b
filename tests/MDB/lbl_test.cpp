// Labels: texts through the builder's encoders and back in every encoding and across sectors, the
// decoder's edge cases from a few annotated bytes, and the label of each kind of object with the
// options of mdb_obj_lbl_get.

#include "MDB/lbl_fixture.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace mdb_test;

constexpr mdb_obj_id kNoObj = 0xFFFFFFFF;

std::string str(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes)
        s += static_cast<char>(b);
    return s;
}

// Every character the 6-bit tables hold.
std::string six_bit_chars() {
    std::string s = " ";
    for (char c = 'A'; c <= 'Z'; ++c)
        s += c;
    s +=
        str({0x1D, 0x1E, 0x1F, '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 1, 2, 3, 4, 5, 6});
    s += '`';
    for (char c = 'a'; c <= 'z'; ++c)
        s += c;
    s += str({0x7B, 0x7C, 0x7D, 0x7E, 0x1B, 0x1C, '@'});
    for (int c = 0x21; c <= 0x2F; ++c)
        s += static_cast<char>(c);
    s += str({0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0xB0, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F});
    return s;
}

// Bytes from 1 to last, without 0x07 (which starts a skipped value), and what they read as:
// 0x08-0x1A and 0x7F (and 0x07 in the 7-bit encoding) become blanks.
std::string all_bytes(int last) {
    std::string s;
    for (int c = 1; c <= last; ++c)
        if (c != 7)
            s += static_cast<char>(c);
    return s;
}
std::string blanked(std::string s) {
    for (char &c : s) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 0x07 && u <= 0x1A) || u == 0x7F)
            c = ' ';
    }
    return s;
}

class Labels : public LblTest {};

TEST_F(Labels, TextsComeBackInEveryEncodingAcrossSectors) {
    struct Case {
        std::uint8_t encoding, shift;
        std::string text, expected;
    } cases[] = {
        {6, 0, six_bit_chars(), six_bit_chars()},
        {6, 2, "MAIN ST", "MAIN ST"},
        {7, 0, all_bytes(127), blanked(all_bytes(127))},
        {9, 0, all_bytes(255), blanked(all_bytes(255))},
        {9, 1, "Rue de l'\xC9glise", "Rue de l'\xC9glise"},
        {10, 0, all_bytes(255), blanked(all_bytes(255))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "encoding " << int(c.encoding) << " shift " << int(c.shift));
        Lbl lbl;
        lbl.labels = LabelSection(c.encoding, c.shift);
        // Enough copies (with a growing prefix) that some lie across sector boundaries.
        std::vector<std::uint32_t> refs;
        for (int k = 0; k < 12; ++k)
            refs.push_back(lbl.labels.add(std::string(k, 'X') + c.text));
        open(lbl);
        for (int k = 0; k < 12; ++k) {
            int rc = -1;
            EXPECT_EQ(text(refs[k], MDB_LBL_O_RAW, 400, &rc), std::string(k, 'X') + c.expected)
                << "label " << k;
            EXPECT_EQ(rc, 0);
        }
        mdb_map_close(ctx_.get());
    }
}

TEST_F(Labels, DecoderEdgeCases) {
    struct Case {
        const char *what;
        std::uint8_t encoding;
        std::uint16_t codepage;
        std::string bytes; // as stored
        std::string expected;
        int status;
    } cases[] = {
        // 0x04 0x20 0xC0: codes 01 02 03 00; then 0xFF gives code 0x3F, the end.
        {"6-bit letters", 6, 1252, str({0x04, 0x20, 0xC0, 0xFF}), "ABC ", 0},
        // 011011 101011 111111: a shift to table 1, whose 0x2B is the control byte 0x1B.
        {"shifted control byte", 6, 1252, str({0x6E, 0xBF, 0xFF}), "\x1B", 0},
        // 011100 100000 111111: table 2's 0x20 is the degree sign.
        {"degree sign", 6, 1252, str({0x72, 0x0F, 0xFF}), "\xB0", 0},
        // 000001 011100 110101: "A", a shift, then 0x35 ends the label all the same.
        {"end after a shift", 6, 1252, str({0x05, 0xCD, 0x40}), "A", 0},
        {"7-bit last mark", 7, 1252, str({'A', 0x07, 'B' | 0x80, 'C'}), "A B", 0},
        {"values skipped, zero bytes inside", 9, 1252, str({'A', 7, 0, 0, 'B', 0}), "AB", 0},
        {"a third value is damage", 9, 1252,
         str({'A', 7, 1, 1, 'B', 7, 2, 2, 'C', 7, 3, 3, 'D', 0}), "ABC", 2},
        {"trail byte 0 under code page 932", 10, 932, str({0x82, 0x00, 'A', 0}),
         str({0x82, 0, 'A'}), 0},
        {"0xFF is no lead byte", 10, 932, str({0xFF, 'A', 0}), str({0xFF, 'A'}), 0},
        {"no double bytes under 1252", 10, 1252, str({0x82, 0x00, 'A', 0}), "\x82", 0},
        {"no double bytes in encoding 9", 9, 932, str({0x82, 0x00, 'A', 0}), "\x82", 0},
        // 0x0B after a lead byte: a trail byte in encoding 10, a blank in encoding 9.
        {"control byte after a lead byte, encoding 9", 9, 932, str({0x82, 0x0B, 'A', 0}), "\x82 A",
         0},
        {"control byte as trail byte, encoding 10", 10, 936, str({0x82, 0x0B, 'A', 0}),
         "\x82\x0B"
         "A",
         0},
        {"unknown encoding: empty", 5, 1252, str({'A', 0}), "", 0},
        {"runs off its section", 9, 1252, str({'A', 'B'}), "", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Lbl lbl;
        lbl.labels = LabelSection(c.encoding, 0);
        lbl.codepage = c.codepage;
        const std::uint32_t ref = lbl.labels.add_raw(Bytes(c.bytes.begin(), c.bytes.end()));
        open(lbl);
        char out[32];
        std::memset(out, 0x7F, sizeof out);
        EXPECT_EQ(mdb_lbl_read(ctx_.get(), ref, out, sizeof out, MDB_LBL_O_RAW), c.status);
        EXPECT_EQ(std::string(out, c.expected.size() + 1), c.expected + '\0');
        mdb_map_close(ctx_.get());
    }
}

TEST_F(Labels, ReferencesAndBuffers) {
    Lbl lbl;
    lbl.labels = LabelSection(9, 1);
    const std::uint32_t ref = lbl.labels.add("ELM STREETS"); // ends the section evenly
    const auto end = static_cast<std::uint32_t>(lbl.labels.bytes().size() + 1) >> 1;
    open(lbl);
    int rc = -1;
    EXPECT_EQ(text(0, 0, 151, &rc), "");
    EXPECT_EQ(rc, 0) << "reference 0 is the empty label";
    text(end, 0, 151, &rc);
    EXPECT_EQ(rc, 3) << "a reference at the section's end";
    text(MDB_LBL_NONE, 0, 151, &rc);
    EXPECT_EQ(rc, 3);
    // The decoder fills at most size - 1 characters.
    char out[5];
    EXPECT_EQ(mdb_lbl_read(ctx_.get(), ref, out, sizeof out, 0), 0);
    EXPECT_STREQ(out, "ELM ");
    EXPECT_EQ(text(ref, MDB_LBL_O_CUT, 6), "ELM S");
    EXPECT_EQ(text(ref, 0, 1), "") << "no room but for the terminator";
}

TEST_F(Labels, LongLabelShortenedToTheCallersBuffer) {
    Lbl lbl;
    const std::uint32_t ref = lbl.labels.add("SAINT LOUIS MISSOURI"); // 20 characters
    open(lbl);
    EXPECT_EQ(text(ref, 0, 10), "SNTLSMSRI") << "shortened, not cut";
    EXPECT_EQ(text(ref, MDB_LBL_O_CUT, 10), "SAINT LOU");
    EXPECT_EQ(text(ref, 0, 11), "SANTLSMSRI");
    EXPECT_EQ(text(ref, 0, 17), "SAINTLOUISMISORI");
}

// A map with objects: a point with a label, a point with a property record, an area, a ramp and a
// road polyline without a label of its own.
class ObjLabels : public LblTest {
protected:
    static constexpr std::int32_t kLat = 0x00100000, kLon = 0x00200000;

    void SetUp() override {
        LblTest::SetUp();
        cafe_ = lbl_.labels.add("CAFE");
        lake_ = lbl_.labels.add("");
        main_ = lbl_.labels.add("MAIN ST");
        ramp_ = lbl_.labels.add("");
        idx_ = lbl_.labels.add("OAK AVE");
        exit_ = lbl_.labels.add("12");
        lbl_.index = {idx_, main_};
        PropRecord p;
        p.label = cafe_;
        prop_ = lbl_.add_property(p);
        lbl_.exits = {{main_, 1}, {idx_, 4}};
        lbl_.exit_list_count = 5;
    }

    mdb_obj_id id(unsigned index) const {
        return std::uint32_t(built_.numbers.at(1)) << 16 | index;
    }

    void open_objects(std::optional<Bytes> net = {}) {
        Subdiv s;
        s.lat = kLat;
        s.lon = kLon;
        s.points = {{0x2B, kLat, kLon, cafe_, false, false, 0},
                    {0x2C, kLat + 256, kLon, prop_, true, false, 0},
                    {35, kLat - 256, kLon, exit_, false, false, 0},
                    {34, kLat - 512, kLon, 0, false, false, 0}};
        RgnLine lake;
        lake.type = 60;
        lake.label = lake_;
        lake.points = {{kLat, kLon}, {kLat + 2560, kLon}, {kLat + 2560, kLon + 2560}};
        s.areas = {lake};
        RgnLine road;
        road.type = 6;
        road.net_ref = true;
        road.label = 0x77;
        road.points = {{kLat, kLon}, {kLat + 256, kLon + 256}};
        RgnLine ramp;
        ramp.type = 9;
        ramp.label = ramp_;
        ramp.points = road.points;
        s.lines = {road, ramp};
        const RgnMap m = two_level_map(s);
        open(lbl_, &m, std::move(net));
    }

    std::string get(void *record, mdb_lbl_src kind, std::uint32_t options = 0,
                    int *status = nullptr, unsigned size = 64) {
        std::string out(size, '\x7F');
        const int rc = mdb_obj_lbl_get(ctx_.get(), record, kind, out.data(), size, options);
        if (status)
            *status = rc;
        return out.c_str();
    }

    Lbl lbl_;
    std::uint32_t cafe_, lake_, main_, ramp_, idx_, exit_, prop_;
};

TEST_F(ObjLabels, EachKindFindsItsLabel) {
    open_objects();
    mdb_net_test_road r = road(0x77, {main_, idx_});
    r.first_poly = id(1);
    mdb_net_test_roads(&r, 1);

    // Kind 4: a point read by its id; a point whose label lies in its property record.
    mdb_rgn_obj pt{};
    pt.id = id(1);
    pt.label = MDB_LBL_NONE;
    pt.prop = MDB_LBL_NONE;
    EXPECT_EQ(get(&pt, MDB_LBL_POINT), "CAFE");
    EXPECT_EQ(pt.label, cafe_) << "the reference is left in the record";
    pt = {};
    pt.id = id(2);
    pt.label = MDB_LBL_NONE;
    pt.prop = MDB_LBL_NONE;
    EXPECT_EQ(get(&pt, MDB_LBL_POINT), "CAFE");
    // Only the reference: no text, the record filled.
    pt = {};
    pt.id = id(2);
    pt.label = MDB_LBL_NONE;
    pt.prop = MDB_LBL_NONE;
    EXPECT_EQ(mdb_obj_lbl_get(ctx_.get(), &pt, MDB_LBL_POINT, nullptr, 0, 0), 0);
    EXPECT_EQ(pt.prop, prop_);
    EXPECT_EQ(pt.label, cafe_);

    // Kind 0: an area read by id first; with option 8 its empty label gives the type name.
    mdb_rgn_obj area{};
    area.id = id(1);
    area.label = MDB_LBL_NONE;
    EXPECT_EQ(get(&area, MDB_LBL_AREA), "");
    EXPECT_EQ(area.type, 60);
    EXPECT_EQ(get(&area, MDB_LBL_AREA, MDB_LBL_O_TYPE), "Lake");

    // Kind 2: a polyline of a road takes the road's first label; by the road alone its first
    // polyline is read.
    mdb_rgn_ref_obj line{};
    line.obj.id = id(1);
    line.net_ref = 0xFFFFFFFF;
    line.obj.label = MDB_LBL_NONE;
    EXPECT_EQ(get(&line, MDB_LBL_LINE), "MAIN ST");
    line = {};
    line.obj.id = 0xFFFFFFFF;
    line.net_ref = 0x77;
    line.obj.label = MDB_LBL_NONE;
    EXPECT_EQ(get(&line, MDB_LBL_LINE), "MAIN ST");
    EXPECT_EQ(line.obj.id, id(1));
    EXPECT_EQ(line.obj.type, 6);
    // An unlabelled ramp is named only with 0x8 or 0x40; a road only with 0x8.
    line = {};
    line.obj.id = id(2);
    line.net_ref = 0xFFFFFFFF;
    line.obj.label = MDB_LBL_NONE;
    EXPECT_EQ(get(&line, MDB_LBL_LINE, MDB_LBL_O_RAMP), "Ramp");
    mdb_lbl_road rr{0xFFFFFFFF, 0, 6, 0};
    EXPECT_EQ(get(&rr, MDB_LBL_ROAD, MDB_LBL_O_RAMP), "");
    EXPECT_EQ(get(&rr, MDB_LBL_ROAD, MDB_LBL_O_TYPE), "Road");

    // Kind 3: a road record with only its road reference.
    rr = {0x77, MDB_LBL_NONE, 6, 0};
    EXPECT_EQ(get(&rr, MDB_LBL_ROAD), "MAIN ST");

    // Kind 6: index records; 0 is the empty label, past the count is missing.
    std::uint32_t n = 1;
    EXPECT_EQ(get(&n, MDB_LBL_INDEX), "OAK AVE");
    n = 0;
    int rc = -1;
    EXPECT_EQ(get(&n, MDB_LBL_INDEX, 0, &rc), "");
    EXPECT_EQ(rc, 0);
    n = 3;
    get(&n, MDB_LBL_INDEX, 0, &rc);
    EXPECT_EQ(rc, 3);

    // Kind 1: an exit road read by its number.
    mdb_exit_road e{2, MDB_LBL_NONE, 0xFFFFFFFF, 0};
    EXPECT_EQ(get(&e, MDB_LBL_EXIT), "OAK AVE");
    EXPECT_EQ(e.count, 2) << "the last road's range runs to the list's end";

    // Kinds 8 and above have no label.
    get(&n, static_cast<mdb_lbl_src>(8), 0, &rc);
    EXPECT_EQ(rc, 3);
}

// Cities named by their own label or by a map point (whose label may lie in its property
// record), under a region or directly under a country.
TEST_F(ObjLabels, CityLookupNamesTheCityAndItsParents) {
    const std::uint32_t north = lbl_.labels.add("NORTHLAND"), up = lbl_.labels.add("UPLAND");
    const std::uint32_t alder = lbl_.labels.add("ALDER");
    lbl_.countries = {north};
    lbl_.regions = {{1, up}};
    // A point reference: the index in byte 0, the detailed subdivision (number 2) above it.
    auto pt_ref = [](std::uint32_t index) { return 2u << 8 | index; };
    lbl_.cities = {{alder, 1},
                   {pt_ref(1), 0x8000 | 0x4000 | 1},
                   {pt_ref(2), 0x8000 | 1},
                   {pt_ref(9), 0x8000 | 1},
                   {alder, 0}};
    open_objects();
    ASSERT_EQ(built_.numbers.at(1), 2);
    struct Case {
        std::uint32_t city;
        int status;
        mdb_obj_id obj;
        mdb_lbl_ref label, country, region;
    } cases[] = {
        {1, 0, kNoObj, alder, north, up},
        {2, 0, id(1), cafe_, north, 0},         // the point's own label
        {3, 0, id(2), cafe_, north, up},        // its property record's label
        {4, 3, id(9), MDB_LBL_NONE, north, up}, // no such point
        {5, 0, kNoObj, alder, 0, 0},            // no parent
        {0, 3, kNoObj, MDB_LBL_NONE, 0, 0},
        {6, 3, kNoObj, MDB_LBL_NONE, 0, 0},
    };
    for (const Case &c : cases) {
        mdb_lbl_city_obj rec{c.city, 7, 7, 7, 7};
        EXPECT_EQ(mdb_lbl_obj_lookup(ctx_.get(), &rec), c.status) << c.city;
        EXPECT_EQ(rec.obj, c.obj) << c.city;
        EXPECT_EQ(rec.label, c.label) << c.city;
        EXPECT_EQ(rec.country, c.country) << c.city;
        EXPECT_EQ(rec.region, c.region) << c.city;
    }
}

TEST_F(ObjLabels, ExitsAndUnitsByPointType) {
    open_objects();
    mdb_rgn_obj pt{};
    pt.id = id(3); // type 35 labelled 12
    pt.label = MDB_LBL_NONE;
    pt.prop = MDB_LBL_NONE;
    EXPECT_EQ(get(&pt, MDB_LBL_POINT), "Exit 12");
    EXPECT_EQ(get(&pt, MDB_LBL_POINT, MDB_LBL_O_ABBR), "12") << "no prefix in the short form";
    pt = {};
    pt.id = id(4); // type 34, empty label
    pt.label = MDB_LBL_NONE;
    pt.prop = MDB_LBL_NONE;
    EXPECT_EQ(get(&pt, MDB_LBL_POINT), "Exit") << "the prefix without its blank";
}

TEST_F(ObjLabels, RoadOptions) {
    std::uint32_t shield = lbl_.labels.add("\x02"
                                           "41");
    std::uint32_t de = lbl_.labels.add("HAUPTSTRASSE");
    open_objects();
    mdb_net_test_road r = road(0x77, {shield, main_, de});
    r.first_poly = id(1);
    r.lbl_lang[2] = 5;
    r.lbl_dir[1] = 3;
    r.xflags = 0x04; // the road has language codes
    mdb_net_test_roads(&r, 1);
    auto line = [&] {
        mdb_rgn_ref_obj l{};
        l.obj.id = id(1);
        l.net_ref = 0x77;
        l.obj.label = MDB_LBL_NONE;
        return l;
    };
    mdb_rgn_ref_obj l = line();
    EXPECT_EQ(get(&l, MDB_LBL_LINE, MDB_LBL_O_SHIELD), "US 41") << "the first label";
    l = line();
    EXPECT_EQ(get(&l, MDB_LBL_LINE, MDB_LBL_O_BEST | MDB_LBL_O_DIR), "MAIN ST E")
        << "the best name, with its direction";
    // With the label language the road's labels of that language win, shields first.
    mdb_lbl_lang_set(5);
    l = line();
    EXPECT_EQ(get(&l, MDB_LBL_LINE, MDB_LBL_O_LANG | MDB_LBL_O_SHIELD), "US 41");
    r.labels[0].lbl = main_;
    r.labels[1].lbl = shield;
    mdb_net_test_roads(&r, 1);
    l = line();
    EXPECT_EQ(get(&l, MDB_LBL_LINE, MDB_LBL_O_LANG | MDB_LBL_O_MIXED), "Hauptstrasse");
}

TEST_F(ObjLabels, SortedRoadEntries) {
    const std::uint32_t oak = lbl_.labels.add("OAK AVE");
    // Sorted-road entries of 5 bytes, addressed by number << 5: the road reference in bytes 2-4.
    Bytes sorted(64, 0);
    sorted[2] = 0x77;
    sorted[32 + 2] = 0x78;
    open_objects(net_header(67).section(39, sorted, 5).set(53, 1, 1).set(54, 1, 0).build());
    mdb_net_test_road roads[2] = {road(0x77, {main_}), road(0x78, {cafe_, oak})};
    roads[0].labels[0].idx_ref = 0;
    roads[1].labels[1].idx_ref = 1;
    roads[0].first_poly = id(2);
    mdb_net_test_roads(roads, 2);
    mdb_lbl_sorted e{1, 0, 0};
    EXPECT_EQ(get(&e, MDB_LBL_SORTED), "OAK AVE") << "the label the entry names";
    EXPECT_EQ(e.net_ref, 0x78u);
    e = {0, 0, 0};
    EXPECT_EQ(get(&e, MDB_LBL_SORTED), "MAIN ST");
    e = {2, 0, 0}; // at 64, past the 12 whole records
    int rc = -1;
    get(&e, MDB_LBL_SORTED, 0, &rc);
    EXPECT_EQ(rc, 3) << "past the section";
}

} // namespace
