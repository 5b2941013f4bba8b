// The label subfile's index sections against an independent decoder: points and their type runs,
// highways with their exit runs and markers, exit facilities in both record forms; values a field
// cannot hold are refused.

#include "mapimg/lbl.h"
#include "support/idxdec/idxdec.h"

#include <gtest/gtest.h>

namespace {

using namespace tessel::mapimg;
namespace dec = tessel::test::idxdec;

TEST(LblIndexSections, WrittenSectionsDecodeToWhatWasGiven) {
    for (const bool short_form : {false, true}) {
        SCOPED_TRACE(short_form ? "4-byte facilities" : "5-byte facilities");
        Lbl lbl;
        const std::uint32_t a8 = lbl.labels.add("A8"), fuel = lbl.labels.add("FUEL");
        // A point's object reference holds the subdivision above an 8-bit object index: 0x0201
        // reads back as subdivision 2, index 1, and 0xFFFF01 reaches the largest 16-bit
        // subdivision.
        lbl.pois = {{0x0201, 3}, {0x0105, 0}, {0xFFFF01, 0x1F}};
        // The second member is the one-based number of the run's first point, and no count is
        // given. Type 0x2A starts at 1 and the next type at 3, so 0x2A covers two points.
        lbl.poi_types = {{0x2A, 1}, {0x2F, 3}};
        // First exits count from 1 in the same way, so starts of 1 and 4 over five words give runs
        // of three and two.
        lbl.exits = {{a8, 1}, {fuel, 4}};
        // Both runs open with a marker word whose low 15 bits are the parent value. The other
        // words hold a subdivision and an object index, as 0x0307 does for 3 and 7.
        lbl.exit_list = {Lbl::kExitMarker | 0x4001, 0x0307, 0x0402, Lbl::kExitMarker | 0x7FFF,
                         0x0101};
        lbl.facilities = {{fuel, false, 6, 13, 0x80}, {a8, true, 0, 2, 7}};
        lbl.short_facilities = short_form;
        const dec::LblIndex d = dec::lbl_index(lbl.build());

        ASSERT_EQ(d.pois.size(), 3u);
        EXPECT_EQ(d.pois[0].subdivision, 2u);
        EXPECT_EQ(d.pois[0].index, 1u);
        EXPECT_EQ(d.pois[0].subtype, 3);
        EXPECT_EQ(d.pois[2].subdivision, 0xFFFFu);
        EXPECT_EQ(d.pois[2].subtype, 0x1F);
        ASSERT_EQ(d.types.size(), 2u);
        EXPECT_EQ(d.types[0].type, 0x2A);
        EXPECT_EQ(d.types[0].count, 2u);
        EXPECT_EQ(d.types[1].first, 3u);
        EXPECT_EQ(d.types[1].count, 1u); // the last run ends with the points

        ASSERT_EQ(d.highways.size(), 2u);
        // The text is looked up in a second build, which relies on build() giving the same label
        // offsets when called again.
        EXPECT_EQ(dec::lbl_text(lbl.build(), d.highways[0].label), "A8");
        EXPECT_EQ(d.highways[0].count, 3u);
        EXPECT_EQ(d.highways[1].count, 2u); // to the list's end
        ASSERT_EQ(d.exits.size(), 5u);
        EXPECT_TRUE(d.exits[0].marker);
        EXPECT_EQ(d.exits[0].parent, 0x4001);
        EXPECT_EQ(d.exits[1].subdivision, 3u);
        EXPECT_EQ(d.exits[1].index, 7u);
        EXPECT_EQ(d.exits[3].parent, 0x7FFF);

        ASSERT_EQ(d.facilities.size(), 2u);
        EXPECT_EQ(d.facilities[0].label, fuel);
        EXPECT_FALSE(d.facilities[0].last);
        EXPECT_EQ(d.facilities[0].side, 6u);
        EXPECT_EQ(d.facilities[0].kind, 13u);
        // The 4-byte record has no room for the services byte, so the 0x80 given above reads back
        // as 0.
        EXPECT_EQ(d.facilities[0].services, short_form ? 0u : 0x80u);
        EXPECT_TRUE(d.facilities[1].last);
        EXPECT_EQ(d.facilities[1].kind, 2u);
    }
}

// The bit-width cases use the first value past the limit, such as 0x1000000 for 24 bits and 32 for
// 5, so a check that is off by one shows up.
TEST(LblIndexSections, ValuesAFieldCannotHoldAreRefused) {
    struct Case {
        const char *what;
        void (*set)(Lbl &);
    };
    const Case cases[] = {
        {"object reference over 24 bits",
         [](Lbl &l) {
             l.pois = {{0x1000000, 0}};
         }},
        {"first point over 24 bits",
         [](Lbl &l) {
             l.poi_types = {{1, 0x1000000}};
         }},
        {"highway label over 22 bits",
         [](Lbl &l) {
             l.exits = {{0x400000, 1}};
         }},
        {"first exit over 22 bits",
         [](Lbl &l) {
             l.exits = {{1, 0x400000}};
         }},
        {"facility kind over 5 bits",
         [](Lbl &l) {
             l.facilities = {{1, true, 0, 32, 0}};
         }},
        {"road side over 3 bits",
         [](Lbl &l) {
             l.facilities = {{1, true, 8, 0, 0}};
         }},
        {"facility label over 22 bits",
         [](Lbl &l) {
             l.facilities = {{0x400000, true, 0, 0, 0}};
         }},
        {"parent word with bit 15", [](Lbl &l) { l.exit_list = {Lbl::kExitMarker | 0x8000}; }},
        {"exit with object index 0", [](Lbl &l) { l.exit_list = {0x0300}; }},
    };
    for (const Case &c : cases) {
        // A fresh subfile for each case keeps the bad value of one case from causing the throw of
        // the next.
        Lbl lbl;
        c.set(lbl);
        EXPECT_THROW(lbl.build(), LabelError) << c.what;
    }
}

} // namespace
