// What a decoded label becomes for display: alternative names, shield prefixes, abbreviations and
// numbers in the user's units; the choice among a road's labels; type names and release texts.

#include "MDB/lbl_fixture.h"

#include "SYS/sys.h"
#include "UTL/utl.h"
#include "support/settings.h"

#include <string>

namespace {

using namespace mdb_test;

// Runs labels and dates through the map database's display functions and compares the results with
// tables. The fmt helper formats a raw label in a buffer of its own, in place, while LabelFormat
// adds control over the unit settings, which the formatter takes from program-wide state and not
// from an argument. RoadLabels opens one small label subfile and installs invented roads whose
// labels refer to it, so that the choice among labels can be followed from road to road. The
// tables for mdb_lbl_prefix_match show the rule for a single label; those for mdb_lbl_road_best
// show it at work, fallback included.
std::string fmt(std::string text, std::uint32_t options, unsigned size = 64) {
    std::string buf = text;
    // The buffer holds at least the text and its terminator, even when the size told to the
    // formatter is smaller: "1000" with size 1 still gets 5 bytes. Cases that expect an oversized
    // number to be kept whole depend on this.
    buf.resize(size > text.size() + 1 ? size : text.size() + 1, '\0');
    mdb_lbl_fmt(buf.data(), size, options);
    // Going through c_str() cuts the string at the first NUL; otherwise the padding would count in
    // the comparison.
    return buf.c_str();
}

// Saves the system settings around each test, because units() changes values that outlive the
// fixture.
class LabelFormat : public LblTest {
protected:
    void SetUp() override {
        LblTest::SetUp();
        saved_ = sys_set_get();
    }
    void TearDown() override {
        // Put back before the base fixture is torn down, so that later tests don't inherit these
        // units.
        sys_set_put(saved_);
        LblTest::TearDown();
    }
    // Changes just the two conversions and leaves the other settings as they stand. A test passes
    // 0 for the one its case doesn't use.
    void units(std::uint8_t elevation, std::uint8_t depth) {
        tessel::test::edit_settings([&](sys_settings &set) {
            set.cnvt[SYS_CNVT_ELEVATION] = elevation;
            set.cnvt[SYS_CNVT_DEPTH] = depth;
        });
    }
    sys_settings saved_{};
};

TEST_F(LabelFormat, NamesShieldsAndMarks) {
    struct Case {
        // Literals are split after a control byte when a hex digit follows, since a hex escape
        // takes as many digits as it can: "\x02" "41" is three characters, but "\x0241" would be a
        // single escape. In "\x1DSR" the S ends it.
        const char *text;
        std::uint32_t options;
        // Capacity with the terminator included. A shield 41 in 4 bytes gives "US ", three
        // characters and the NUL; in 3 bytes with MDB_LBL_O_SHIELD_END the prefix shrinks to "U"
        // so that the \x1B mark still fits.
        unsigned size;
        const char *expected;
    } cases[] = {
        {"MAIN ST\x1DSR-12", 0, 64, "MAIN ST"},
        {"MAIN ST\x1DSR-12", MDB_LBL_O_ALT, 64, "SR-12"},
        {"MAIN ST\x1DSR-12", MDB_LBL_O_ALT_ONLY, 64, "SR-12"},
        {"MAIN ST", MDB_LBL_O_ALT_ONLY, 64, ""},
        {"MAIN ST\x1DSR-12", MDB_LBL_O_RAW, 64, "MAIN ST\x1DSR-12"},
        {"\x02"
         "41",
         MDB_LBL_O_SHIELD, 64, "US 41"},
        {"\x02"
         "41",
         MDB_LBL_O_SHIELD | MDB_LBL_O_ABBR, 64, "41"},
        {"\x02"
         "41",
         MDB_LBL_O_ABBR, 64,
         "\x02"
         "41"},
        {"\x01"
         "95",
         MDB_LBL_O_SHIELD, 64, "I-95"},
        {"\x03"
         "7",
         MDB_LBL_O_SHIELD, 64, "HWY 7"},
        {"\x05"
         "9",
         MDB_LBL_O_SHIELD, 64, " 9"},
        {"\x05"
         "9",
         MDB_LBL_O_SHIELD | MDB_LBL_O_HWY, 64, "HWY 9"},
        {"\x02"
         "41",
         MDB_LBL_O_SHIELD | MDB_LBL_O_SHIELD_END, 64,
         "US \x1B"
         "41"},
        {"\x02", MDB_LBL_O_SHIELD | MDB_LBL_O_SHIELD_END, 64, "US\x1B"},
        {"\x02"
         "41",
         MDB_LBL_O_SHIELD | MDB_LBL_O_SHIELD_END, 3, "U\x1B"},
        {"\x02"
         "4\x1E"
         "1",
         MDB_LBL_O_SHIELD | MDB_LBL_O_SHIELD_END, 64,
         "US 4\x1E"
         "1"},
        {"\x02"
         "41",
         MDB_LBL_O_SHIELD, 4, "US "},
        {"COUNTY ROAD\x1E"
         "12\x1F",
         MDB_LBL_O_ABBR, 64, "12"},
        {"COUNTY ROAD\x1E"
         "12\x1F",
         0, 64, "COUNTY ROAD 12 "},
        {"\x02"
         "US\x1B"
         "41\x1C"
         "N",
         MDB_LBL_O_ABBR, 64,
         "\x02"
         "41"},
        {"OLD RD\x1F"
         "X",
         MDB_LBL_O_ABBR, 64, "OLD RD"},
        {"A\x1B"
         "B\x1C"
         "C",
         0, 64, "ABC"},
        {"RIVER\x1F"
         "100",
         MDB_LBL_O_AFTER_MARK, 64, " 100"},
        {"A\x1C"
         "B",
         MDB_LBL_O_AFTER_MARK, 64, "B"},
        {"PLAIN", MDB_LBL_O_AFTER_MARK, 64, ""},
        {"A\x1E"
         "B",
         MDB_LBL_O_SHIELD_END, 64,
         "A\x1E"
         "B"},
    };
    // PrintToString shows the control bytes as escapes, which would be invisible if the text were
    // streamed as it is.
    for (const Case &c : cases)
        EXPECT_EQ(fmt(c.text, c.options, c.size), c.expected)
            << testing::PrintToString(c.text) << " options " << std::hex << c.options;
}

TEST_F(LabelFormat, NumbersInTheUsersUnits) {
    struct Case {
        std::uint8_t elevation, depth;
        const char *text;
        std::uint32_t options;
        unsigned size;
        const char *expected;
    } cases[] = {
        {UTL_CNVT_METRES, 0, "1000", MDB_LBL_O_ELEV, 64, "305 M"},
        {UTL_CNVT_KM, 0, "1000", MDB_LBL_O_ELEV, 64, "305 M"},
        {UTL_CNVT_METRES, 0, "1000", MDB_LBL_O_ELEV | MDB_LBL_O_ABBR, 64, "305"},
        {UTL_CNVT_FEET, 0, "1000", MDB_LBL_O_ELEV, 64, "1000 FT"},
        {UTL_CNVT_FEET, 0, "  1000", MDB_LBL_O_ELEV, 64, "1000 FT"},
        {0, UTL_CNVT_FATHOMS, "60", MDB_LBL_O_DEPTH, 64, "10 FA"},
        {0, UTL_CNVT_METRES, "60", MDB_LBL_O_DEPTH, 64, "18 M"},
        {0, UTL_CNVT_FEET, "60", MDB_LBL_O_DEPTH, 64, "60 FT"},
        {UTL_CNVT_METRES, 0, "123456", MDB_LBL_O_ELEV, 64, "123456"}, // six characters: kept
        {UTL_CNVT_METRES, 0, "12A", MDB_LBL_O_ELEV, 64, "4 M"},       // what follows is dropped
        {UTL_CNVT_METRES, 0, "PEAK", MDB_LBL_O_ELEV, 64, "PEAK"},     // no number, no unit
        {UTL_CNVT_METRES, 0, "1000", MDB_LBL_O_ELEV, 5, "1000"},      // does not fit: kept
        {UTL_CNVT_METRES, 0, "1000", MDB_LBL_O_ELEV, 1, "1000"},
        {UTL_CNVT_METRES, 0,
         "MT HOOD\x1F"
         "11239",
         MDB_LBL_O_ELEV_MARKS, 64, "MT HOOD, 3426 M"},
        {UTL_CNVT_METRES, 0,
         "A\x1E"
         "B\x1F"
         "100\x1F"
         "200",
         MDB_LBL_O_ELEV_MARKS, 64, "A B, 30 M, 61 M"},
        {0, UTL_CNVT_FATHOMS,
         "ROCK\x1F"
         "12",
         MDB_LBL_O_DEPTH_MARKS, 64, "ROCK, 2 FA"},
    };
    for (const Case &c : cases) {
        // Has to come before fmt: the formatter has no unit argument, so it would otherwise use
        // the units of the previous case.
        units(c.elevation, c.depth);
        EXPECT_EQ(fmt(c.text, c.options, c.size), c.expected) << testing::PrintToString(c.text);
    }
}

// A plain TEST, since the match needs neither an open map nor settings. At class 0 plain names
// pass and route numbers such as "CR-12" or "TH 61" don't, while at class 7 "CR-12" passes. At
// class 2 the same name passes at index 0 and fails at index 1. The shield code \x01 passes before
// "95" but not before "-".
TEST(LabelPrefixMatch, WhichLabelsMayNameARoad) {
    struct Case {
        const char *text;
        // The row with 0xF5 has the upper four bits set, like the lbl_use bytes that road()
        // stores, where the class is in the lower four.
        std::uint8_t road_class;
        unsigned index;
        bool expected;
    } cases[] = {
        {"MAIN ST", 0, 0, true},
        {"CR-12", 0, 0, false},
        {"SR-5", 0, 1, false},
        {"CO RD 7", 0, 0, false},
        {"TH 61", 0, 0, false},
        {"CR-12", 7, 0, true},
        {"MAIN ST", 6, 0, false},
        {"MAIN ST", 2, 0, true},
        {"MAIN ST", 2, 1, false},
        {"MAIN ST", 0xF5, 3, true},
        {"", 5, 0, false},
        {"\x03"
         "5",
         5, 0, false},
        {"\x01"
         "95",
         0, 0, true},
        {"\x01"
         "-",
         0, 0, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mdb_lbl_prefix_match(c.text, c.road_class, c.index), c.expected)
            << c.text << " class " << int(c.road_class) << " index " << c.index;
}

class RoadLabels : public LblTest {
protected:
    void SetUp() override {
        LblTest::SetUp();
        cr_ = lbl_.labels.add("CR-12");
        main_ = lbl_.labels.add("MAIN ST");
        oak_ = lbl_.labels.add("OAK AVE");
        us_ = lbl_.labels.add("\x02"
                              "41");
        // Comes after the last add, because open builds the subfile from the labels present at
        // that moment.
        open(lbl_);
    }
    // The road is both input and result: the call overwrites it with the road whose label was
    // chosen. The index starts at 0xFF, which no case expects, so an index left unwritten shows up
    // as a mismatch.
    int best(std::uint32_t *road, mdb_lbl_ref *label, bool follow, bool shield = false) {
        std::uint8_t index = 0xFF;
        const int rc = mdb_lbl_road_best(ctx_.get(), road, label, &index, follow, shield);
        index_ = index;
        return rc;
    }
    Lbl lbl_;
    std::uint32_t cr_, main_, oak_, us_;
    // Wider than the byte the call fills in, so that a failed comparison prints a number and not a
    // character.
    unsigned index_ = 0;
};

// Road 1 skips "CR-12" and takes label 1. Road 2 gives its shield at index 0 or its name at index
// 1, depending on the shield argument. When no label qualifies, label 0 of the starting road is
// the answer: road 3 without following gives "CR-12", index 0.
TEST_F(RoadLabels, TheBestLabel) {
    std::vector<mdb_net_test_road> roads = {
        road(1, {cr_, main_}),             // a route number, then a name
        road(2, {us_, main_}),             // a shield first
        road(3, {cr_, cr_, cr_, cr_}),     // four route numbers ...
        road(4, {oak_}),                   // ... and a further road with a name
        road(5, {cr_, main_, oak_}, 0xF2), // class 2: only label 0 may name it
    };
    // Element 2 is road 3; its link leads to road 4, and the case with follow set expects road 4
    // back.
    roads[2].further = 4;
    mdb_net_test_roads(roads.data(), static_cast<unsigned>(roads.size()));
    struct Case {
        std::uint32_t road;
        bool follow, shield;
        std::uint32_t label, chosen_road;
        unsigned index;
    } cases[] = {
        {1, false, false, main_, 1, 1}, {2, false, true, us_, 2, 0},
        {2, false, false, main_, 2, 1}, {3, true, false, oak_, 4, 0},
        {3, false, false, cr_, 3, 0},   {5, false, false, cr_, 5, 0},
    };
    for (const Case &c : cases) {
        // A copy, since the call may change it and the table's number is still needed for the
        // messages.
        std::uint32_t r = c.road;
        mdb_lbl_ref l = 0;
        EXPECT_EQ(best(&r, &l, c.follow, c.shield), 0);
        EXPECT_EQ(l, c.label) << "road " << c.road;
        EXPECT_EQ(r, c.chosen_road) << "road " << c.road;
        EXPECT_EQ(index_, c.index) << "road " << c.road;
    }
    // No such road is installed. The label starts as 0, so MDB_LBL_NONE proves that the call
    // writes it on failure too.
    std::uint32_t r = 99;
    mdb_lbl_ref l = 0;
    EXPECT_EQ(best(&r, &l, true), 1) << "a road that cannot be read";
    EXPECT_EQ(l, MDB_LBL_NONE);
}

TEST_F(RoadLabels, LanguageOfTheLabels) {
    mdb_net_test_road r = road(1, {main_, oak_});
    r.lbl_lang[0] = 1;
    r.lbl_lang[1] = 2;
    mdb_net_test_roads(&r, 1);
    for (std::uint8_t lang : {0, 1, 2}) {
        // This setting lives outside the context; LblTest::TearDown sets it back to 0. Both names
        // are acceptable, so language 2 alone moves the choice from label 0 to label 1, and 0 and
        // 1 both give "MAIN ST".
        mdb_lbl_lang_set(lang);
        std::uint32_t road_ref = 1;
        mdb_lbl_ref l = 0;
        EXPECT_EQ(best(&road_ref, &l, false), 0);
        EXPECT_EQ(l, lang == 2 ? oak_ : main_) << "language " << int(lang);
    }
}

TEST_F(RoadLabels, FurtherRoadsEndEvenWhenTheyRunInACircle) {
    // A circle of route-number roads, and a chain longer than is followed.
    std::vector<mdb_net_test_road> roads;
    for (std::uint32_t k = 10; k < 13; ++k) {
        roads.push_back(road(k, {cr_, cr_, cr_, cr_}));
        // Links 10 to 11, 11 to 12 and 12 back to 10. No label on the way qualifies, so a name
        // can't end the walk.
        roads.back().further = k == 12 ? 10 : k + 1;
    }
    for (std::uint32_t k = 20; k < 31; ++k) {
        roads.push_back(road(k, {cr_, cr_, cr_, cr_}));
        // Road 30 links to 31, the one road here with a proper name, whose own link road() leaves
        // at 0xFFFFFFFF.
        roads.back().further = k + 1;
    }
    roads.push_back(road(31, {main_}));
    mdb_net_test_roads(roads.data(), static_cast<unsigned>(roads.size()));
    // Success is expected although the walk finds no name: the result is the fallback label.
    std::uint32_t r = 10;
    mdb_lbl_ref l = 0;
    EXPECT_EQ(best(&r, &l, true), 0);
    EXPECT_EQ(l, cr_);
    r = 23; // eight further roads reach road 31
    EXPECT_EQ(best(&r, &l, true), 0);
    EXPECT_EQ(l, main_);
    EXPECT_EQ(r, 31u);
    r = 22; // road 31 would be the ninth
    EXPECT_EQ(best(&r, &l, true), 0);
    EXPECT_EQ(l, cr_);
}

TEST_F(LabelFormat, TypeNamesAndReleaseTexts) {
    struct Case {
        char kind; // 'l' line, 'a' area, 'p' point
        std::uint16_t type;
        std::uint8_t subtype;
        const char *expected;
    } cases[] = {
        {'l', 7, 0, "Alley"},
        {'l', 9, 0, "Ramp"},
        {'l', 33, 0, "Contour Line"},
        {'l', 50, 0, "Line"},
        {'l', 65, 0, "Line"},
        {'a', 60, 0, "Lake"},
        {'a', 65, 0, "Small Lake"},
        {'a', 31, 0, "Park"},
        {'a', 129, 0, "Area"},
        {'a', 99, 0, "Area"},
        {'p', 22, 2, "Radio Beacon"},
        {'p', 25, 9, "Unlit Navaid"},
        {'p', 24, 40, "Navaid"},
        {'p', 28, 0, "Obstruction"},
        {'p', 42, 1, "Unnamed American"},
        {'p', 34, 0, ""},
        {'p', 300, 0, "Point"},
        // Extended types are named by their symbol tables.
        {'l', 67, 0, "Depth Contour"},
        {'a', 133, 6, "Nature Reserve"},
        {'p', 258, 0xFF, "Marine Buoy"},
        {'p', 257, 0xFF, "Marine Light"},
    };
    for (const Case &c : cases) {
        // Only points have a prefix. It stays 0 for lines and areas and then adds nothing to the
        // expected text.
        txt_id prefix = 0, name = 0;
        if (c.kind == 'l')
            name = mdb_lbl_line_txt(c.type, c.subtype);
        else if (c.kind == 'a')
            name = mdb_lbl_area_txt(c.type, c.subtype);
        else
            name = mdb_lbl_point_txt(c.type, c.subtype, &prefix);
        EXPECT_EQ(std::string(prefix ? txt_get(prefix) : "") + txt_get(name), c.expected)
            << c.kind << " " << c.type;
    }
    // The year counts from 1900, so 104 is 2004 and 99 is 1999. Months outside 1 to 12 give an
    // empty text. So does a buffer that is too small: "MAR 2004" needs 9 bytes with its
    // terminator, and 8 yields nothing, not a shortened date.
    struct Rel {
        std::uint8_t month, year;
        unsigned size;
        const char *expected;
    } rels[] = {{3, 104, 16, "MAR 2004"},
                {12, 99, 16, "DEC 1999"},
                {0, 104, 16, ""},
                {13, 104, 16, ""},
                {3, 104, 8, ""}};
    for (const Rel &r : rels) {
        // Starts non-empty, so that the cases expecting "" prove that the function writes the
        // terminator.
        char out[16] = "x";
        const std::uint8_t date[2] = {r.month, r.year};
        mdb_map_rel_text(date, out, r.size);
        EXPECT_STREQ(out, r.expected) << int(r.month) << " " << r.size;
    }
}

} // namespace
