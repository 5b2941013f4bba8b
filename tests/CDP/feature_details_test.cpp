// The texts of a map feature over a scripted attribute source: the detail lines of marine aids
// and their lights, tracks, marina facilities, the list of texts, tide events, the address block,
// the chart lines and the map's paragraphs.

#include "CDP/CDP_FeatureDetails.h"
#include "CDP/cdp_utl_text.h"
#include "GEO/geo.h"
#include "SYS/sys.h"
#include "TXT/txt.h"
#include "support/device/device.h"
#include "support/featureattrs/feature_attrs.h"
#include "support/settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using tessel::test::edit_settings;
using tessel::test::feature_key;
using tessel::test::le_f32;
using tessel::test::le_u16;
using tessel::test::le_u32;
using Attrs = tessel::test::ScriptedFeatureAttrs;
using Bytes = Attrs::Bytes;

// Not-a-number and infinity stand for stored values that no line may show. A plain range check
// lets NaN through when it is written as a rejection, because each ordered comparison with NaN is
// false.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The tests hand no attribute source to the functions they call, only a key, so the Attrs object
// that is alive answers the requests. SetUp pins the language, the heading reference 17 (shown as
// T) and the 24 hour clock, because the expected texts depend on all three.
class FeatureDetails : public ::testing::Test {
protected:
    void SetUp() override {
        txt_set_language(0);
        edit_settings([](sys_settings &s) {
            s.north_ref = 17;
            s.clock_12h = 0;
        });
    }
    // GetDetails has to return true even when no line is produced: the cases that expect "" go
    // through here as well. An empty text is therefore a valid answer, not a failure.
    std::string details() {
        PLM_String s;
        EXPECT_TRUE(CDP_FeatureDetails::GetDetails(key, &s));
        return s.GetBuffer();
    }
    tessel::test::Device device;
    Attrs attrs;
    mdb_obj_key key = feature_key(7, 5);
};

// Packs each pair as four bytes, light time first, both little-endian. The times are in tenths of
// a second, so {10, 20} is later shown as 1.0s, 2.0s.
Bytes flash(const std::vector<std::pair<std::uint16_t, std::uint16_t>> &pairs) {
    Bytes out;
    for (auto [light, dark] : pairs) {
        const Bytes l = le_u16(light), d = le_u16(dark);
        out.insert(out.end(), l.begin(), l.end());
        out.insert(out.end(), d.begin(), d.end());
    }
    return out;
}

// Every request of the flash attribute takes the next 4-byte value.
std::vector<Bytes> flash_values(const Bytes &all) {
    std::vector<Bytes> v;
    // Twenty values are scripted whatever the input length, and places past the end get
    // 0xFFFFFFFF, which reads as the pair 0xFFFF, 0xFFFF that ends a sequence. The input must be a
    // multiple of 4 bytes long, or the last slice would run past its end.
    for (std::size_t i = 0; i < 20; ++i)
        v.push_back(i * 4 < all.size() ? Bytes(all.begin() + i * 4, all.begin() + i * 4 + 4)
                                       : le_u32(0xFFFFFFFF));
    return v;
}

// Each attribute number carries a list of values because some attributes, such as the flash pairs,
// are asked for repeatedly. The expected text is the whole output of GetDetails, so a line too
// many fails a case just as a missing one does.
struct LineCase {
    const char *what;
    std::vector<std::pair<std::uint32_t, std::vector<Bytes>>> values;
    std::string shown;
};

TEST_F(FeatureDetails, DetailLinesShowTheirValuesAndLeaveOutWhatHasNone) {
    const Bytes pairs = flash({{10, 20}, {5, 30}, {0xFFFF, 0xFFFF}});
    // Zero is not treated alike everywhere: colour code 0 and position quality 0 have texts of
    // their own, while period 0, depth 0.0 and a flash list without pairs give no line. Angles
    // count from 0 up to but not including 360, so 359.9 is shown and 360.0 is not. Horizontal
    // lights of 0x0A give 2 and 0x08 gives none, so 0x08 alone says nothing about the count. The
    // working channel keeps the space after 9 although no region name follows it.
    const std::vector<LineCase> cases = {
        {"Morse light with its letter",
         {{79, {{11}}}, {67, {{'A'}}}},
         "Light Type: Morse Code \"A\"\n"},
        {"Morse light without a letter", {{79, {{11}}}}, "Light Type: Morse Code\n"},
        {"light colour code 0", {{74, {{0}}}}, "Light Color: Unlit\n"},
        {"foundation colour", {{46, {{6}}}}, "Foundation Color: Black-Yellow\n"},
        {"colour beyond its table", {{46, {{26}}}, {74, {{9}}}, {79, {{34}}}}, ""},
        {"period", {{75, {le_f32(2.5f)}}}, "Period: 2.5s\n"},
        {"period 0", {{75, {le_f32(0.0f)}}}, ""},
        {"period NaN", {{75, {le_f32(kNaN)}}}, ""},
        {"flash pairs", {{77, flash_values(pairs)}}, "Flash Sequence:\n1.0s, 2.0s, 0.5s, 3.0s\n"},
        {"flash without pairs", {{77, flash_values({})}}, ""},
        {"angle 360.0", {{73, {le_f32(360.0f)}}}, ""},
        {"angle 359.9 true", {{73, {le_f32(359.9f)}}}, "Leading Angle: 359.9\xB0T\n"},
        {"angle NaN", {{73, {le_f32(kNaN)}}}, ""},
        {"angle below 0", {{73, {le_f32(-1.0f)}}}, ""},
        {"depth 0.0", {{63, {le_f32(0.0f)}}}, ""},
        {"height NaN and infinite", {{68, {le_f32(kNaN)}}, {69, {le_f32(-kInf)}}}, ""},
        {"racon", {{71, {{1}}}}, "Racon: Yes\n"},
        {"two horizontal lights", {{60, {{0x0A}}}}, "2 Horizontal Double Lights\n"},
        {"no double lights", {{60, {{0x08}}}}, ""},
        {"position quality 0", {{61, {{0}}}}, "Position Unknown\n"},
        {"depth quality beyond its table", {{62, {{200}}}}, ""},
        {"channels",
         {{38, {{16}}}, {40, {{1}}}, {43, {{9}}}, {41, {{7}}}},
         "Monitored VHF Channel: 16 USA\nWorking VHF Channel: 9 "},
        {"designations and notes",
         {{72, {{'F', 'l', 0}}}, {70, {{'E', '1', 0}}}, {80, {{'N', 0}}}},
         "Local Designation: Fl\nInternational Designation: E1\nNotes: N\n"},
    };
    // A fresh source for each case keeps values scripted by an earlier case from adding lines to a
    // later one.
    for (const LineCase &c : cases) {
        SCOPED_TRACE(c.what);
        Attrs scripted;
        for (const auto &[attr, values] : c.values)
            scripted.set(key, attr, values);
        EXPECT_EQ(details(), c.shown);
    }
}

TEST_F(FeatureDetails, NumberLinesShowTheirValueInTheDepthUnit) {
    attrs.set(key, 63, le_f32(12.0f));
    char number[CDP_TEXT_VALUE_MAX];
    // The expected number comes from the same formatter, so the test checks the label and the
    // choice of value, not the rounding or the unit text.
    cdp_format_number(number, 12.0f, 16, 0x1806, 1);
    EXPECT_EQ(details(), std::string("Depth: ") + number + "\n");
    // For this line GetDetailLine delivers the float itself, not text, and the label is added by
    // GetDetails. The bytes are copied into a float with memcpy because a char buffer need not be
    // aligned for one.
    char raw[8];
    ASSERT_TRUE(CDP_FeatureDetails::GetDetailLine(key, 15, raw, sizeof raw));
    float v;
    std::memcpy(&v, raw, sizeof v);
    EXPECT_EQ(v, 12.0f);
    // An infinite depth makes the call return false and still writes CDP_DETAIL_MISSING into the
    // buffer, so a caller that looks only at the value can also tell that there is none.
    attrs.set(key, 63, le_f32(kInf));
    EXPECT_FALSE(CDP_FeatureDetails::GetDetailLine(key, 15, raw, sizeof raw));
    std::memcpy(&v, raw, sizeof v);
    EXPECT_EQ(v, CDP_DETAIL_MISSING);
}

TEST_F(FeatureDetails, AFlashSequenceEndsAfterTheLastWholePairThatFits) {
    // The heading with its line break takes 16 characters, the first pair 16 and each further pair
    // 18 with its leading comma. Three pairs make 68 characters, and a fourth would make 86, over
    // the limit of 80 checked below. The last 18 characters must be a whole pair, so a cut inside
    // a number fails.
    std::vector<std::pair<std::uint16_t, std::uint16_t>> twenty(20, {12345, 54321});
    attrs.set(key, 77, flash_values(flash(twenty)));
    // Request i has its place at byte 4 * i of these 200 bytes, so request 3 starts at byte 12 and
    // may be told of at most 188. A larger size would let the source write past the end.
    char line[200];
    ASSERT_TRUE(CDP_FeatureDetails::GetDetailLine(key, 4, line, sizeof line));
    const std::string text = line;
    EXPECT_LT(text.size(), 80u);
    EXPECT_EQ(text.rfind("Flash Sequence:\n1234.5s, 5432.1s", 0), 0u);
    EXPECT_EQ(text.substr(text.size() - 18), ", 1234.5s, 5432.1s");
    // No request may be told of more room than is left behind its place in the buffer.
    for (std::size_t i = 0; i < attrs.last_sizes().size(); ++i)
        EXPECT_LE(4 * i + attrs.last_sizes()[i], sizeof line);
}

TEST_F(FeatureDetails, ALeadingAngleNamesTheUserHeadingReference) {
    attrs.set(key, 73, le_f32(90.0f));
    const std::vector<std::pair<std::uint8_t, char>> refs = {{18, 'M'}, {57, 'M'}, {19, 'G'}};
    for (auto [ref, letter] : refs) {
        // The value is copied into r because a structured binding such as ref cannot be captured
        // by a lambda before C++20.
        edit_settings([&, r = ref](sys_settings &s) { s.north_ref = r; });
        char line[64];
        ASSERT_TRUE(CDP_FeatureDetails::GetDetailLine(key, 5, line, sizeof line));
        const std::string t = line;
        SCOPED_TRACE(t);
        // A single line comes without a closing line break, so the reference letter is the last
        // character. GetDetails adds the break when it joins the lines.
        EXPECT_EQ(t.back(), letter);
        EXPECT_EQ(t.substr(t.size() - 2, 1), "\xB0");
        // stod needs the text to begin with the number, so this also checks that the "Leading
        // Angle:" label is not part of the single line. Only the range of the converted angle is
        // tested, not its value.
        const double deg = std::stod(t);
        EXPECT_GE(deg, 0.0);
        // The limit lies a little above 360 because the text has one decimal: an angle of 359.97
        // is printed as 360.0.
        EXPECT_LT(deg, 360.05);
    }
}

TEST_F(FeatureDetails, TrackLinesGiveTheWaysBearingsAndDepth) {
    // Flag 0x0008 gives the two way line, where 0x0004 further down gives the one way line. Only a
    // two way track gets the reverse bearing, here 200.0 - 180 = 20.0.
    attrs.set(key, 83, le_u16(0x0008 | 0x0001 | 0x0010));
    attrs.set(key, 82, le_f32(5.0f));
    attrs.set(key, 81, le_f32(200.0f));
    PLM_String s;
    ASSERT_TRUE(CDP_FeatureDetails::GetTrackLines(key, &s));
    const std::string text = s.GetBuffer();
    EXPECT_EQ(text.rfind("Two way track\nDeep water route\n200.0\xB0, 20.0\xB0\n", 0), 0u) << text;
    EXPECT_NE(text.find(" Minimum depth stated"), std::string::npos) << text;

    // One way: the bearing without its reverse; a missing depth and no flags: nothing more.
    attrs.set(key, 83, le_u16(0x0004));
    attrs.set(key, 82, le_f32(1e25f));
    attrs.set(key, 81, le_f32(kNaN));
    // Track lines are appended to what the string holds, with one line break between, so callers
    // can build a longer text in steps.
    s = "Before";
    ASSERT_TRUE(CDP_FeatureDetails::GetTrackLines(key, &s));
    EXPECT_STREQ(s.GetBuffer(), "Before\nOne way track");
    attrs.set(key, 83, le_u16(0));
    s.Empty();
    // No flags, no bearing and no depth leave nothing to write. The result is then false and the
    // string gets no stray line break.
    EXPECT_FALSE(CDP_FeatureDetails::GetTrackLines(key, &s));
    EXPECT_TRUE(s.IsEmpty());
}

TEST_F(FeatureDetails, MarinaFacilitiesAreListedByGroup) {
    // Each bit is one facility, and facilities of a group share a line: bits 7 and 8 below both
    // land under Fuel. Groups without a set bit have no line, and the top four bits (0xF0000000)
    // add nothing.
    attrs.set(key, 37, le_u32(1u | 1u << 3 | 1u << 25));
    EXPECT_EQ(details(), "Open All Year\nHookups: water\nCredit Cards: VISA\n");
    attrs.set(key, 37, le_u32(0xF0000000u | 1u << 7 | 1u << 8 | 1u << 16));
    EXPECT_EQ(details(), "Fuel: gas, diesel\nOther: pump-out\n");
}

TEST_F(FeatureDetails, TheListOfTextsSkipsPosition12AndCutsAtTheField) {
    std::vector<Bytes> texts(18, Bytes(51, 0));
    const std::string long_text(51, 'x');
    texts[0] = Bytes{'A', 0};
    texts[2] = Bytes{'C', 0};
    texts[12] = Bytes{'H', 0};
    // This text fills its 51 bytes without a terminator, so the reader has to end it at the field
    // size instead of running on.
    texts[17] = Bytes(long_text.begin(), long_text.end());
    attrs.set(key, 22, texts);
    // The mask and the texts must agree before a text is shown. Position 1 is marked but empty,
    // position 2 has a text but no mark, and position 12 has both and is still left out, which
    // leaves positions 0 and 17.
    attrs.set(key, 21, le_u32(1u | 1u << 1 | 1u << 12 | 1u << 17));
    EXPECT_EQ(details(), "A, " + long_text);
}

TEST_F(FeatureDetails, TideEventsAreListedInTimeOrder) {
    const mdb_obj_key station = feature_key(9, 32);
    // The high tide is scripted before the earlier low one, so the output is right only if the
    // events are sorted. The TIDE_NONE entry has the earliest time and must still be dropped.
    attrs.set_tides(
        station,
        {{TIDE_HIGH, 13 * 3600 + 5 * 60, 1.5f}, {TIDE_LOW, 30 * 60, 0.25f}, {TIDE_NONE, 60, 9.0f}});
    const auto lines = [&] {
        PLM_String s;
        EXPECT_TRUE(CDP_FeatureDetails::GetTideLines(station, &s));
        return std::string(s.GetBuffer());
    };
    char low[CDP_TEXT_VALUE_MAX], high[CDP_TEXT_VALUE_MAX];
    cdp_format_number(low, 0.25f, 16, 0x1806, 1);
    cdp_format_number(high, 1.5f, 16, 0x1806, 1);
    // Every event line begins with its line break, so the text can follow directly after a heading
    // or a name.
    EXPECT_EQ(lines(), std::string("\nLow 00:30 lcl (") + low + ")\nHigh 13:05 lcl (" + high + ")");
    // The hour just after midnight is the edge case of this clock: 00:30 becomes 12:30 am, not
    // 00:30 am, and 13:05 becomes 01:05 pm.
    edit_settings([](sys_settings &s) { s.clock_12h = 1; });
    EXPECT_EQ(lines(), std::string("\nLow 12:30 am (") + low + ")\nHigh 01:05 pm (" + high + ")");

    // Not a tide station, or a station that cannot be predicted.
    PLM_String s;
    EXPECT_FALSE(CDP_FeatureDetails::GetTideLines(key, &s));
    // True here means that the object is a tide station, not that there are lines. Callers have to
    // test the string for content.
    EXPECT_TRUE(CDP_FeatureDetails::GetTideLines(feature_key(10, 32), &s));
    EXPECT_TRUE(s.IsEmpty());
}

TEST_F(FeatureDetails, TheAddressBlockFollowsTheObjectType) {
    const mdb_obj_key address = feature_key(1, 1), point = feature_key(2, 2),
                      city = feature_key(3, 4), exit = feature_key(4, 8);
    attrs.set_line(address, 18, 0, "12 Rue Grimaldi");
    attrs.set_line(address, 10, 0, "Monaco, 98000");
    attrs.set_line(point, 9, 0, "Cafe de Paris");
    attrs.set_line(point, 18, 0, "Place du Casino");
    attrs.set_line(point, 18, 2, "Casino");
    attrs.set_line(point, 4, 2, "Monte-Carlo");
    attrs.set(point, 74, Bytes{1});
    attrs.set_line(city, 18, 0, "Unknown");
    attrs.set_line(city, 3, 2, "Monaco");
    attrs.set_line(exit, 13, 2, "Exit 56");
    attrs.set_line(exit, 12, 2, "A8");
    attrs.set_line(exit, 14, 2, "Fuel");
    // For the point, "Casino" already occurs in the street line, so it is not repeated, but the
    // space meant to separate it stays after "Place du Casino". The detail lines follow the place
    // directly. For the city, the text "Unknown" is replaced by "City".
    const std::vector<std::pair<mdb_obj_key, std::string>> cases = {
        {address, "12 Rue Grimaldi\nMonaco, 98000"},
        {point, "Cafe de Paris\nPlace du Casino \nMonte-Carlo\nLight Color: Red\n"},
        {city, "City\nMonaco"},
        {exit, "Exit 56\nA8\nServices: Fuel"},
    };
    for (const auto &[k, shown] : cases) {
        PLM_String s;
        EXPECT_TRUE(CDP_FeatureDetails::GetAddress(k, &s));
        EXPECT_EQ(std::string(s.GetBuffer()), shown);
    }
    // A secondary street text that does not occur yet is shown in parentheses.
    attrs.set_line(point, 18, 2, "Avenue des Beaux-Arts");
    PLM_String s;
    EXPECT_TRUE(CDP_FeatureDetails::GetAddress(point, &s));
    // The 53 characters are the name with its break (14), the street and a space (16) and the text
    // in parentheses (23). What follows is not compared.
    EXPECT_EQ(std::string(s.GetBuffer()).substr(0, 53),
              "Cafe de Paris\nPlace du Casino (Avenue des Beaux-Arts)");

    // A type without an address form yields "N/A", while an unusable key or a dropped map yields
    // an empty string. All of them return false, and none may leave the text of the previous call
    // in the string.
    EXPECT_FALSE(CDP_FeatureDetails::GetAddress(feature_key(5, 6), &s));
    EXPECT_STREQ(s.GetBuffer(), "N/A");
    EXPECT_FALSE(CDP_FeatureDetails::GetAddress(feature_key(5, 2, 0), &s));
    EXPECT_TRUE(s.IsEmpty());
    attrs.drop_map(0x1234);
    EXPECT_FALSE(CDP_FeatureDetails::GetAddress(address, &s));
    EXPECT_TRUE(s.IsEmpty());
}

// Stored as month, day, then the year in little-endian order: 7 March 2004 is 03 07 D4 07.
Bytes date(std::uint8_t month, std::uint8_t day, std::uint16_t year) {
    const Bytes y = le_u16(year);
    return {month, day, y[0], y[1]};
}

struct ChartCase {
    const char *what;
    std::vector<std::pair<std::uint32_t, Bytes>> values;
    std::string shown;
};

TEST_F(FeatureDetails, ChartLinesAreLabelledAndJoinedByOneLineBreak) {
    // A month outside 1 to 12 is printed as three spaces, so the rest of the date keeps its
    // columns, but a date of all zeros gives no line. Edition and print dates leave out the day.
    // Among the sounding codes, 7 is shown as Unknown while 5 counts as no value.
    const std::vector<ChartCase> cases = {
        {"scale only", {{59, le_u32(50000)}}, "Scale: 1:50000"},
        {"dates",
         {{52, date(3, 1, 1998)}, {48, date(3, 7, 2004)}},
         "Edition Date: MAR-98\nCorrection Date: 07-MAR-04"},
        {"month 0 and 13",
         {{57, date(13, 1, 2001)}, {48, date(0, 2, 2002)}},
         "Print Date:    -01\nCorrection Date: 02-   -02"},
        {"sounding code 7", {{51, {7}}}, "Soundings Stored in: Unknown"},
        {"empty markers",
         {{51, {5}}, {53, {2}}, {58, {29}}, {59, le_u32(0)}, {57, date(0, 0, 0)}},
         ""},
        {"names and codes",
         {{55, {'B', 'a', 'y', 0}}, {54, {'N', 'o', 'r', 't', 'h', 0}}, {53, {1}}, {58, {26}}},
         "Bay\nNorth\nIALA Region: B (Red to Starboard)\nReference Ellipsoid: WGS-84"},
    };
    for (const ChartCase &c : cases) {
        SCOPED_TRACE(c.what);
        Attrs scripted;
        for (const auto &[attr, v] : c.values)
            scripted.set(key, attr, v);
        PLM_String s;
        // The return value has to agree with the text: true exactly when at least one line was
        // written.
        EXPECT_EQ(CDP_FeatureDetails::GetAttributes(key, &s), !c.shown.empty());
        EXPECT_EQ(std::string(s.GetBuffer()), c.shown);
    }
}

TEST_F(FeatureDetails, AChartTextIsCutAtItsField) {
    // The name is longer than the field, which holds 1024 bytes with the terminator, so 1023
    // characters remain.
    const std::string name(1100, 'n');
    attrs.set_text(key, 55, name, false);
    PLM_String s;
    ASSERT_TRUE(CDP_FeatureDetails::GetAttributes(key, &s));
    EXPECT_EQ(std::string(s.GetBuffer()), name.substr(0, 1023));
}

TEST_F(FeatureDetails, ChartShiftsAreShownInThePositionFormat) {
    attrs.set(key, 49, le_u32(0x00100000));
    // The negative shift is stored as the two's complement of its value, so the reader must take
    // the four bytes as signed.
    attrs.set(key, 50, le_u32(static_cast<std::uint32_t>(-0x00100000)));
    PLM_String s;
    ASSERT_TRUE(CDP_FeatureDetails::GetAttributes(key, &s));
    const std::string text = s.GetBuffer();
    char lat[GEO_POS_TEXT_SIZE], lon[GEO_POS_TEXT_SIZE], unused[GEO_POS_TEXT_SIZE];
    // Each position holds one shift and zero for the other coordinate. The conversion always
    // writes both texts, so the one not needed goes to a scratch buffer.
    const utl_pos_sc la{0x00100000, 0}, lo{0, -0x00100000};
    const std::uint8_t user = sys_set_get().pos_fmt;
    // Only the user formats 0 and 2 are kept for shifts, and each other setting falls back to 1.
    const std::uint8_t fmt = user == 0 || user == 2 ? user : 1;
    geo_cnvt_position(&la, lat, unused, fmt);
    geo_cnvt_position(&lo, unused, lon, fmt);
    EXPECT_EQ(text, std::string("WGS-84 Lat Delta: ") + lat + "\nWGS-84 Lon Delta: " + lon);
}

TEST_F(FeatureDetails, InfoParagraphsAreTheChartLinesThenTheMapParagraphs) {
    attrs.set(key, 59, le_u32(25000));
    // The number after the text tells whether the paragraph goes on: 1 joins the next piece, 0
    // closes it. "Harbour " and "entrance." become one paragraph with id 4, while "never " is
    // never closed and is therefore dropped. The chart lines come first under id 0.
    attrs.set_paragraphs(
        key, {{"Harbour ", 1, 4}, {"entrance.", 0, 4}, {"Tides.", 0, 7}, {"never ", 1, 9}});
    CDP_ParagraphText list;
    ASSERT_TRUE(CDP_FeatureDetails::GetInfoParagraphs(key, &list));
    std::vector<std::pair<int, std::string>> got;
    for (std::uint16_t i = 0; i < list.GetCount(); ++i) {
        CDP_Paragraph p;
        list.Get(i, &p);
        got.emplace_back(p.id, p.text.GetBuffer());
    }
    const std::vector<std::pair<int, std::string>> want = {
        {0, "Scale: 1:25000"}, {4, "Harbour entrance."}, {7, "Tides."}};
    EXPECT_EQ(got, want);

    // Nothing at all: an empty list.
    const mdb_obj_key bare = feature_key(8, 5);
    attrs.set(bare, 5, Bytes{0});
    // The list still holds the three paragraphs of the previous call, so this also checks that it
    // is emptied when there is nothing to add.
    EXPECT_FALSE(CDP_FeatureDetails::GetInfoParagraphs(bare, &list));
    EXPECT_EQ(list.GetCount(), 0);
}

TEST_F(FeatureDetails, AParagraphWalkThatNeverEndsStops) {
    // Each of the 5000 pieces says that more follows. The limit of 1000 requests is reached well
    // before the source runs out, so the stop has to come from the reader's own bound, and the
    // unfinished paragraph is not delivered.
    std::vector<Attrs::Chunk> endless(5000, {std::string(100, 'p'), 1, 3});
    attrs.set_paragraphs(key, endless);
    CDP_ParagraphText list;
    EXPECT_FALSE(CDP_FeatureDetails::GetInfoParagraphs(key, &list));
    std::size_t chunks = 0;
    for (std::uint32_t a : attrs.asked())
        chunks += a == 120 || a == 121;
    EXPECT_LE(chunks, 1000u);
}

} // namespace
