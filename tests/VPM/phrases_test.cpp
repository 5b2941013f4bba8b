// Voice phrases: speech kinds in each voice become the clips that the grammar of the language
// asks for, read from scripted guidance.

#include "phrases_fixture.h"

#include "ce/clock.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace vpm_phrases_test {
namespace {

// Each case sets voice, unit and distance, then compares the whole clip list, so an extra, missing
// or misplaced clip fails it. The same indexes are looked up through names_of in the case's own
// voice, which lets one table serve all four languages while the order of the words still differs.
TEST_F(Phrases, DistancesAndNumbersInEachVoice) {
    // Some distances sit near a limit. 170 m is about 558 feet and is expected as 500, not as the
    // nearest hundred; 200 m is about 0.124 mile and becomes "point one" with no clip before the
    // point. 1049 m drops to one kilometer and takes unit clip 108, where 1100 m takes 109.
    struct Case {
        const char *name;
        std::uint16_t voice;
        std::uint8_t unit;
        float metres;
        std::initializer_list<std::uint16_t> words; // between "in" and "turn right"
    } cases[] = {
        {"950 m", kEn, UTL_CNVT_KM, 950, {120, 127, 90, 115}},
        {"1049 m: one kilometer", kEn, UTL_CNVT_KM, 1049, {135, 108}},
        {"1100 m: one point one", kEn, UTL_CNVT_KM, 1100, {132, 138, 135, 109}},
        {"170 m statute: 500 feet", kEn, UTL_CNVT_MILES, 170, {93, 88}},
        {"200 m statute: point one miles", kEn, UTL_CNVT_MILES, 200, {138, 135, 117}},
        {"German 21: one and twenty", kDe, UTL_CNVT_KM, 21000, {132, 54, 187, 109}},
        {"French 71", kFr, UTL_CNVT_KM, 71000, {150, 54, 80, 109}},
        {"French 21", kFr, UTL_CNVT_KM, 21000, {188, 54, 132, 109}},
        {"Italian 21: elided tens", kIt, UTL_CNVT_KM, 21000, {188, 132, 109}},
        {"Italian 22", kIt, UTL_CNVT_KM, 22000, {187, 189, 109}},
        {"Italian 28: elided tens", kIt, UTL_CNVT_KM, 28000, {188, 76, 109}},
        {"12345 km: twelve thousand ...",
         kEn,
         UTL_CNVT_KM,
         12345000,
         {186, 128, 171, 127, 94, 92, 109}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vpm_set_voice(c.voice);
        guide_.state().distance_unit = c.unit;
        turn_right_in(c.metres);
        std::vector<std::string> want = voice::names_of(c.voice, {105});
        for (const std::string &w : voice::names_of(c.voice, c.words))
            want.push_back(w);
        for (const std::string &w : voice::names_of(c.voice, {183}))
            want.push_back(w);
        EXPECT_EQ(build(VPM_SAY_NEXT_TURN), want);
    }
}

TEST_F(Phrases, UnderFiftyMetresOnlyItalianSaysZero) {
    // The continue prompt speaks the distance as it is, without the 50 m rule of "in".
    guide_.state().maneuvers = {Maneuver{4, 0, 0, 0, 49}};
    // Both voices read the same 49 m; the English list stops after two clips and the Italian one
    // adds a third, 193.
    vpm_set_voice(kEn);
    EXPECT_EQ(build(VPM_SAY_CONTINUE), voice::names_of(kEn, {73, 141}));
    vpm_set_voice(kIt);
    EXPECT_EQ(build(VPM_SAY_CONTINUE), voice::names_of(kIt, {73, 141, 193}));
}

TEST_F(Phrases, RoundaboutExitByLanguage) {
    // The exit is held from zero in the bits from 6 up: 2 << 6 is 128, and 128 >> 6 is 2, which is
    // spoken as exit 3.
    guide_.state().maneuvers = {Maneuver{0, 15, 2 << 6, 0, 300}}; // exit 3
    vpm_set_voice(kDe);
    EXPECT_EQ(build(VPM_SAY_PREPARE), voice::names_of(kDe, {161, 3, 145}));
    // The clock stands still between the two builds of one kind, so the times kept from the first
    // are reset before the second.
    vpm_reset_times();
    vpm_set_voice(kEn);
    EXPECT_EQ(build(VPM_SAY_PREPARE), voice::names_of(kEn, {161, 3, 85}));
}

TEST_F(Phrases, OffRouteBySetting) {
    vpm_set_voice(kEn);
    // With tones on, the expected lists still hold no tone clip, and setting 3 must give a list
    // that is wholly empty.
    vpm_set_tones_on(1);
    struct Case {
        std::uint8_t setting;
        std::initializer_list<std::uint16_t> words;
    } cases[] = {{0, {118, 129}}, {1, {118, 129, 158, 143}}, {2, {118, 129, 158, 144}}, {3, {}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.setting));
        guide_.state().off_route = c.setting;
        EXPECT_EQ(build(VPM_SAY_OFF_ROUTE), voice::names_of(kEn, c.words));
    }
}

TEST_F(Phrases, AnnouncementQuietForFiveSecondsAfterAStatus) {
    vpm_set_voice(kEn);
    vpm_set_tones_on(1);
    turn_right_in(400);
    guide_.state().at_last = false;
    const auto announcement = voice::names_of(kEn, {57, 105, 96, 127, 115, 183});
    EXPECT_EQ(build(VPM_SAY_NEXT_TURN), announcement);
    // This status must really build clips, because it is what begins the quiet time measured
    // below.
    EXPECT_FALSE(build(VPM_SAY_STATUS).empty());
    // The limit is inclusive: at exactly 5000 ms the announcement is still held back, and at 5001
    // ms it returns whole, tone first.
    ce::clock::advance(5000);
    EXPECT_TRUE(build(VPM_SAY_NEXT_TURN).empty()); // not even the tone
    ce::clock::advance(1);
    EXPECT_EQ(build(VPM_SAY_NEXT_TURN), announcement);
}

TEST_F(Phrases, StatusWithoutARoute) {
    vpm_set_voice(kEn);
    guide_.state().rte_kind = 0;
    struct Case {
        const char *name;
        std::uint16_t fix;
        std::uint8_t link;
        std::optional<float> heading;
        std::initializer_list<std::uint16_t> words;
    } cases[] = {
        {"searching", 1, 2, std::nullopt, {146}},
        {"receiver off", 1, 0, std::nullopt, {98}},
        {"heading east", 3, 0, 1.5708f, {74, 75}},
        {"no heading", 3, 0, std::nullopt, {142}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        guide_.state().fix_type = c.fix;
        guide_.state().link_status = c.link;
        guide_.state().heading = c.heading;
        EXPECT_EQ(build(VPM_SAY_STATUS), voice::names_of(kEn, c.words));
    }
}

TEST_F(Phrases, ThenTheNextManeuverWhenItFollowsClosely) {
    vpm_set_voice(kEn);
    guide_.state().close_follow = true;
    // The first maneuver lies at 100 m and the second 30 m on. The 100 is a single clip, 133,
    // unlike the 950 m case above, where a digit clip precedes the hundred.
    guide_.state().maneuvers = {Maneuver{0, 6, 0, -1.0f, 100}, Maneuver{0, 24, 0, 0, 30}};
    EXPECT_EQ(build(VPM_SAY_NEXT_TURN), voice::names_of(kEn, {105, 133, 115, 182, 166, 106}));
}

TEST_F(Phrases, AStatusTakesTheNavigationLock) {
    vpm_set_voice(kEn);
    // Only the growth is checked, since starting the engine may already have taken the lock.
    const int before = guide_.locks();
    vpm_say(VPM_SAY_STATUS);
    EXPECT_GT(guide_.locks(), before);
}

} // namespace
} // namespace vpm_phrases_test
