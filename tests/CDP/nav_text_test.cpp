// Maneuver instructions: the templates by type, flag and variant, the compass words, the verb
// "Go" dropped in a narrow field, and some in German for their word order.

#include "CDP/CDP_NavTextField.h"
#include "field_fixture.h"

#include <gtest/gtest.h>

#include <numbers>
#include <string>

namespace {

// Directions are in radians, clockwise from north: 0 is North, kPi / 2 East, kPi South.
constexpr float kPi = std::numbers::pi_v<float>;

// Builds a maneuver from Oak St to Main St. All three next_road slots hold the same name, so a
// test that uses it unchanged does not depend on which slot a template reads. With alert set the
// text tells the turn, without it the text starts from the previous road; full picks the long
// wording, so type 2 gives "Turn right on Main St" or just "Right on Main St".
cdp_nav_mnvr road(std::uint8_t type, std::uint8_t flags, bool alert, bool full) {
    cdp_nav_mnvr m;
    m.type = type;
    m.flags = flags;
    m.alert = alert;
    m.full = full;
    m.prev_road = "Oak St";
    m.next_road[0] = m.next_road[1] = m.next_road[2] = "Main St";
    m.angle_side = 1;
    m.style = 0x43;
    return m;
}

// The language is state shared by the whole program, so it is set back to 0 on both sides of each
// test; otherwise the German test would change the wording expected by the others.
class Instructions : public ::testing::Test {
protected:
    void SetUp() override { txt_set_language(0); }
    void TearDown() override { txt_set_language(0); }
    fieldtest::Engine engine_;
};

TEST_F(Instructions, TemplatesByTypeFlagsAndVariant) {
    // In these cases flag 0x20 turns "on" into "to", and for type 10 flag 0x40 turns right into
    // left. For roundabout exits the top two flag bits are a count added to a base of 1 for types
    // 15 and 16 and of 5 for type 18: 0xC0 is 3, so type 16 reads 4th, and 0x80 is 2, so type 18
    // reads 7th. Types 9, 20 and 27 give an empty text.
    const struct {
        cdp_nav_mnvr m;
        const char *want;
    } cases[] = {
        {road(2, 0, true, true), "Turn right on Main St"},
        {road(2, 0, true, false), "Right on Main St"},
        {road(2, 0x20, true, false), "Right to Main St"},
        {road(6, 0, true, true), "Turn left on Main St"},
        {road(1, 0, true, true), "Bear right on Main St"},
        {road(5, 0, true, true), "Turn sharp left on Main St"},
        {road(10, 0xC0, true, true), "Exit left on Main St"},
        {road(10, 0xE0, true, true), "Exit left to Main St"},
        {road(10, 0x80, true, false), "Exit right on Main St"},
        {road(18, 0x80, true, true), "Take 7th exit to Main St"},
        {road(15, 0x00, true, false), "1st exit to Main St"},
        {road(16, 0xC0, true, true), "Take 4th exit to Main St"},
        {road(11, 0, true, true), "Merge onto Main St"},
        {road(12, 0, true, true), "Board Main St"},
        {road(13, 0, true, true), "Leave ferry on Main St"},
        {road(23, 0, true, true), "Turn right off of Oak St"},
        {road(24, 0, true, true), "Keep left on Main St"},
        {road(25, 0, true, false), "Keep right on Main St"},
        {road(17, 0, true, true), "Turn onto Main St"},
        {road(4, 0, true, true), "Make a U-turn"},
        {road(9, 0, true, true), ""},
        {road(20, 0, true, true), ""},
        {road(27, 0, true, true), ""},
    };
    // Type and flags are widened to int so that a failure prints them as numbers; a stream would
    // print a byte as a character.
    for (const auto &c : cases)
        EXPECT_EQ(cdp_nav_text_maneuver(c.m), c.want)
            << "type " << int(c.m.type) << " flags " << int(c.m.flags) << " full " << c.m.full;
}

TEST_F(Instructions, RampRoundaboutUTurnAndTrailingDirection) {
    cdp_nav_mnvr ramp = road(10, 0, true, true);
    // The name already says "ramp to", so the template becomes "Take ... on right" and the side
    // moves to the end.
    ramp.next_road[0] = "ramp to I-5";
    EXPECT_EQ(cdp_nav_text_maneuver(ramp), "Take ramp to I-5 on right");

    // The roundabout itself carries no exit number; it comes from the maneuver that follows. Type
    // 15 with 0x40 counts 1 + 1, the 2nd exit.
    cdp_nav_mnvr round = road(14, 0, true, true);
    round.has_following = true;
    round.following_type = 15;
    round.following_flags = 0x40;
    EXPECT_EQ(cdp_nav_text_maneuver(round), "Take roundabout to 2nd exit");

    cdp_nav_mnvr uturn = road(4, 0, true, true);
    // The table's type 4 case, without these two set, reads plain "Make a U-turn".
    uturn.current = uturn.approaching = true;
    EXPECT_EQ(cdp_nav_text_maneuver(uturn), "When possible, make a U-turn");

    cdp_nav_mnvr exit = road(17, 0x40, true, true);
    exit.departure = 0.0f;
    EXPECT_EQ(cdp_nav_text_maneuver(exit), "Exit to Main St North");

    cdp_nav_mnvr cont = road(0, 0, true, true);
    // Here the compass word stands before the road, while the type 17 text above puts it at the
    // end.
    cont.departure = kPi / 2;
    EXPECT_EQ(cdp_nav_text_maneuver(cont), "Continue East on Main St");
}

TEST_F(Instructions, WithoutAlertGoIsDroppedWhenTooNarrow) {
    cdp_nav_mnvr m = road(2, 0, false, true);
    m.target_bearing = kPi / 4;
    EXPECT_EQ(cdp_nav_text_maneuver(m), "Go Northeast on Oak St to Main St");
    // At this width the verb goes and the compass word also shrinks from "Northeast" to "NE".
    m.width = 60;
    const std::string narrow = cdp_nav_text_maneuver(m);
    EXPECT_EQ(narrow, "NE on Oak St to Main St");
    m.full = false; // variant 1 has no verb
    // The width is made ample again so that the missing verb can only come from full being false.
    m.width = 10000;
    EXPECT_EQ(cdp_nav_text_maneuver(m), "Oak St to Main St");
    // With prev_replaced the " to Main St" part goes as well, and setting full again brings back
    // "Go Northeast".
    m.prev_replaced = true; // the previous road's name went: template A17
    m.index = 3;
    m.full = true;
    EXPECT_EQ(cdp_nav_text_maneuver(m), "Go Northeast on Oak St");
}

TEST_F(Instructions, RoadTextsByExitRoadAndTowards) {
    // The last argument overwrites all three next_road slots that road() filled. Passing "" takes
    // away the fallback name, which is how the cases with nothing known of the road are made.
    auto b = [](std::uint8_t type, std::uint8_t flags, bool alert, bool full, const char *exit,
                const char *road_text, const char *towards, const char *next = "Main St") {
        cdp_nav_road r{road(type, flags, alert, full), exit, road_text, towards};
        r.m.next_road[0] = r.m.next_road[1] = r.m.next_road[2] = next;
        return r;
    };
    // The parts are exit, road and towards, and each may be empty. Full wording says "towards",
    // short wording "to". A towards name keeps the next road out: exit 25 with Harrisburg does not
    // mention Main St although next_road holds it.
    const struct {
        cdp_nav_road r;
        const char *want;
    } cases[] = {
        {b(2, 0, true, true, "25", "Main St", ""), "Exit 25 on right to Main St"},
        {b(2, 0, true, false, "25", "Main St", ""), "Exit 25 right to Main St"},
        {b(2, 0, true, true, "", "Main St", "Harrisburg"),
         "Turn right onto Main St towards Harrisburg"},
        {b(2, 0, true, false, "", "Main St", "Harrisburg"), "Right onto Main St to Harrisburg"},
        {b(0, 0, true, true, "", "Main St", ""), "Continue on Main St"},
        {b(10, 0, true, true, "", "I-5", ""), "Turn right on ramp to I-5"},
        {b(10, 0, true, false, "", "I-5", ""), "Right to I-5"},
        {b(10, 0, true, true, "", "", "Harrisburg", ""), "Ramp right towards Harrisburg"},
        {b(2, 0, true, true, "25", "", "Harrisburg"), "Exit 25 on right towards Harrisburg"},
        // A road text equal to the exit text goes; the next road takes its place.
        {b(2, 0, true, true, "25", "25", ""), "Exit 25 on right to Main St"},
        {b(2, 0, true, true, "25", "", "", ""), "Exit 25 on right"},
        {b(0, 0, true, true, "25", "", "", ""), "Exit 25"},
        {b(6, 0, true, true, "", "", "", ""), ""}, // nothing known of the road: template A
        {b(24, 0, true, false, "", "Main St", ""), "Keep left onto Main St"},
        // Without a guidance alert: from the previous road.
        {b(2, 0, false, true, "", "Main St", ""), "Oak St to Main St"},
        {b(2, 0, false, true, "25", "Main St", ""), "Oak St to Exit 25: Main St"},
        {b(2, 0, false, true, "", "", "Harrisburg", ""), ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(cdp_nav_text_road(c.r), c.want)
            << "type " << int(c.r.m.type) << " exit '" << c.r.exit << "' road '" << c.r.road
            << "' towards '" << c.r.towards << "' full " << c.r.m.full;

    cdp_nav_road turn = b(14, 0, true, true, "", "Main St", "");
    turn.m.angle_side = 2; // the side of a roundabout comes from its turn angle
    EXPECT_EQ(cdp_nav_text_road(turn), "Turn left onto Main St");
    // Without an alert the text would start from Oak St, as in the table; route_view keeps the
    // turn wording.
    turn.m.alert = false;
    turn.m.route_view = true;
    EXPECT_EQ(cdp_nav_text_road(turn), "Turn left onto Main St");

    // The compass word is short here even though full is set, unlike cdp_nav_text_maneuver, which
    // says "Go Northeast on Oak St".
    cdp_nav_road replaced = b(2, 0, false, true, "", "Main St", "");
    replaced.m.prev_replaced = true;
    replaced.m.target_bearing = kPi / 4;
    EXPECT_EQ(cdp_nav_text_road(replaced), "NE on Oak St");
}

TEST_F(Instructions, ViaPointTexts) {
    // next_is_go chooses between "Via Point: Home" and a turn order such as "Turn right at Home".
    auto via = [](float turn, bool current, bool approaching, bool full, bool next_is_go = true) {
        cdp_nav_via v;
        v.name = "Home";
        v.turn = turn;
        v.alert = true;
        v.current = current;
        v.approaching = approaching;
        v.full = full;
        v.next_is_go = next_is_go;
        return v;
    };
    // A positive turn is right, a negative one left, and kPi itself counts as right. Zero and
    // 1e25f, which stands for an unknown angle, give no side. In the via point wording the side
    // appears only when current is set, while the turn orders name it without that.
    const struct {
        cdp_nav_via v;
        const char *want;
    } cases[] = {
        {via(1.0f, false, false, true), "Via Point: Home"},
        {via(1.0f, true, false, true), "Via Point: Home on right"},
        {via(kPi, true, true, true), "Approaching Home on right"},
        {via(-1.0f, true, true, true), "Approaching Home on left"},
        {via(-1.0f, true, true, false), "Home on left"}, // compact with a turn: no word
        {via(0.0f, true, true, false), "Approaching Home"},
        {via(1e25f, true, true, true), "Approaching Home"},
        {via(1.0f, false, false, true, false), "Turn right at Home"},
        {via(-1.0f, false, false, true, false), "Turn left at Home"},
        {via(1e25f, false, false, true, false), "Turn at Home"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(cdp_nav_text_via(c.v), c.want)
            << "turn " << c.v.turn << " current " << c.v.current << " full " << c.v.full;
    // The table has the same via point with its alert on, and there it ends in "on right".
    cdp_nav_via quiet = via(1.0f, true, false, true);
    quiet.alert = false; // in route view without an alert the side is not said
    EXPECT_EQ(cdp_nav_text_via(quiet), "Via Point: Home");
}

TEST_F(Instructions, DestinationTextsAndTheSideOfTheLastTurn) {
    EXPECT_EQ(cdp_nav_text_destination("Home", false, kPi), "Arrive at Home on right");
    EXPECT_EQ(cdp_nav_text_destination("Home", true, -1.0f), "Arriving at Home on left");
    // No turn, or none known: nothing behind the name.
    EXPECT_EQ(cdp_nav_text_destination("Home", false, 0.0f), "Arrive at Home");
    EXPECT_EQ(cdp_nav_text_destination("Home", false, 1e25f), "Arrive at Home");
    // A missing name becomes "Destination", and the side is dropped with it: a turn of 1.0 would
    // otherwise add "on right".
    EXPECT_EQ(cdp_nav_text_destination("", false, 1.0f), "Arrive at Destination");
}

TEST_F(Instructions, DirectionWords) {
    // Angles are wrapped and rounded to a compass point: -kPi / 2 is West, and -0.1, about 6
    // degrees west of north, is still North. 9.9e24f is empty too, so an unknown angle is not
    // recognised by equality with 1e25f alone.
    const struct {
        float a;
        const char *want;
    } cases[] = {
        {0.0f, "North"},  {kPi / 4, "Northeast"},     {kPi, "South"}, {-kPi / 2, "West"},
        {-0.1f, "North"}, {7 * kPi / 4, "Northwest"}, {1e25f, ""},    {9.9e24f, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(cdp_nav_direction_word(c.a, 10000, 0x43), c.want) << c.a;
    // The width decides the form: 5 is too narrow for "Northeast", 10000 is not.
    EXPECT_EQ(cdp_nav_direction_word(kPi / 4, 5, 0x43), "NE");
}

TEST_F(Instructions, GermanWordOrder) {
    txt_set_language(1);
    // German puts the side before the verb, so the words cannot be joined in the English order;
    // the road name stays as it is.
    EXPECT_EQ(cdp_nav_text_maneuver(road(2, 0, true, true)), "Rechts abbiegen auf Main St");
    EXPECT_EQ(cdp_nav_text_maneuver(road(10, 0xC0, true, false)), "Links ausfahren auf Main St");
}

TEST(RoadLabels, MarkedLeadingPartIsCut) {
    const struct {
        // The marked text only shows where to cut. If it is empty, or its mark cuts nothing off,
        // the plain text is used whole. The literal "\x1B" is split from "Elm Rd" because a hex
        // escape takes in every hex digit after it, and E is one.
        const char *plain, *marked, *want;
    } cases[] = {
        {"I-5 Main St", "I-5\x1E Main St", "Main St"}, // 0x1E ends the leading part
        {"US 101 Elm Rd",
         "US 101 \x1B"
         "Elm Rd",
         "Elm Rd"},                            // 0x1B starts the name
        {"Main St", "Main St", "Main St"},     // no mark: whole
        {"Main St", "\x1EMain St", "Main St"}, // a mark at the start: whole
        {"Main St", "Main St\x1E", "Main St"}, // a mark at the end: whole
        {"  Oak Ave", "", "Oak Ave"},          // leading blanks go
        {"", "\x1E", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(cdp_road_label_cut(c.plain, c.marked), c.want) << c.plain;
}

TEST(RoadLabels, NextRoadPassesOverGenericNames) {
    std::string out[3];
    // Each entry is a road name and a maneuver type. "Ramp" is generic and the empty name is
    // passed over, so the search reaches I-5: slot 2 gets the bare name, slot 1 the generic word
    // in lower case, and slot 0 both, joined by "to".
    cdp_next_road_names({{"Ramp", 10}, {"", 0}, {"I-5", 0}}, "Ramp", "Road", "to", out);
    EXPECT_EQ(out[0], "ramp to I-5");
    EXPECT_EQ(out[1], "ramp");
    EXPECT_EQ(out[2], "I-5");
    // A proper name at the front ends the search at once, so Oak Ave is not reached.
    cdp_next_road_names({{"Main St", 2}, {"Oak Ave", 0}}, "Ramp", "Road", "to", out);
    EXPECT_EQ(out[0], "Main St");
    EXPECT_EQ(out[2], "Main St");
    // The search ends at a type 23 maneuver and at the end of the route.
    cdp_next_road_names({{"", 23}, {"Oak Ave", 0}}, "Ramp", "Road", "to", out);
    EXPECT_EQ(out[2], "");
    // With no proper name behind it, the generic name itself is kept. The same out array serves
    // all these calls, so the empty results also prove that old values are cleared.
    cdp_next_road_names({{"Road", 2}}, "Ramp", "Road", "to", out);
    EXPECT_EQ(out[0], "Road");
    cdp_next_road_names({}, "Ramp", "Road", "to", out);
    EXPECT_EQ(out[0], "");
    // Names are cut at 50 characters after joining: "ramp to " and 60 letters make 68, and both
    // that and the bare 60 come out as 50.
    const std::string long_name(60, 'x');
    cdp_next_road_names({{"Ramp", 10}, {long_name, 0}}, "Ramp", "Road", "to", out);
    EXPECT_EQ(out[0].size(), 50u);
    EXPECT_EQ(out[2].size(), 50u);
}

} // namespace
