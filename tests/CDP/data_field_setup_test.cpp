// The data-field setup: row choices both ways, the translucency slider's colours and positions,
// and the kinds taken back from the strip with "None" cells leaving a saved row.

#include "CDP/CDP_DataFieldSetup.h"
#include "CDP/CDP_MapDataFields.h"

#include <gtest/gtest.h>

namespace {

TEST(DataFieldSetup, RowChoicesBothWays) {
    const struct {
        std::uint8_t count, size, choice;
    } cases[] = {
        {0, 1, 0}, {1, 2, 1}, {3, 2, 3}, {1, 1, 4}, {4, 1, 7}, {1, 0, 8}, {4, 0, 11},
    };
    for (const auto &c : cases) {
        const CDP_DataFieldRow row{c.count, 0, c.size, {}};
        EXPECT_EQ(cdp_df_row_choice(row), c.choice) << int(c.count) << " " << int(c.size);
        CDP_DataFieldRow back{};
        cdp_df_choice_row(c.choice, &back);
        EXPECT_EQ(back.count, c.count);
        if (c.count != 0) {
            EXPECT_EQ(back.size, c.size);
        }
    }
    // No choice holds four large cells.
    for (std::uint8_t choice = 0; choice < CDP_DF_ROW_CHOICES; ++choice) {
        CDP_DataFieldRow row{};
        cdp_df_choice_row(choice, &row);
        EXPECT_FALSE(row.size == 2 && row.count == 4);
    }
}

TEST(DataFieldSetup, SliderColoursAndPositions) {
    const struct {
        int position;
        std::uint16_t word;
        std::uint8_t blend;
    } cases[] = {
        {1, 0x010E, 0}, {2, 0x010E, 8}, {32, 0x010E, 248}, {33, 0x0E01, 248}, {64, 0x0E01, 0},
    };
    for (const auto &c : cases) {
        std::uint16_t word = 0;
        std::uint8_t blend = 0;
        cdp_df_slider_colors(c.position, &word, &blend);
        EXPECT_EQ(word, c.word) << c.position;
        EXPECT_EQ(blend, c.blend) << c.position;
        EXPECT_EQ(cdp_df_slider_position(c.word, c.blend), c.position);
    }
}

TEST(DataFieldSetup, NoneCellsLeaveASavedRow) {
    // "3 Medium" with Heading, None, Address is saved as "2 Medium" with Heading, Address.
    CDP_DataFieldLayout working{};
    working.rows[0] = {3, 0, 1, {4, 5, 3, 0}};
    working.rows[2] = {1, 1, 2, {2, 0, 0, 0}};
    CDP_DataFieldLayout strip{};
    strip.rows[0] = {3, 0, 1, {4, 0, 3, 0}};
    strip.rows[1] = {1, 1, 2, {16, 0, 0, 0}};
    CDP_DataFieldLayout kept = working;
    cdp_df_take_kinds(&kept, strip, false);
    EXPECT_EQ(kept.rows[0].count, 3);
    EXPECT_EQ(kept.rows[0].kind[1], 0);
    EXPECT_EQ(kept.rows[2].kind[0], 16); // the second row with cells takes the strip's second
    cdp_df_take_kinds(&working, strip, true);
    EXPECT_EQ(working.rows[0].count, 2);
    EXPECT_EQ(working.rows[0].kind[0], 4);
    EXPECT_EQ(working.rows[0].kind[1], 3);
    EXPECT_EQ(working.rows[0].size, 1);
}

TEST(DataFieldSetup, MenuKindsAreCellsOrSeparators) {
    for (std::uint8_t k : cdp_df_mapping_kinds)
        EXPECT_LE(k, CDP_DF_SEPARATOR);
    for (std::uint8_t k : cdp_df_routing_kinds)
        EXPECT_LE(k, CDP_DF_SEPARATOR);
    EXPECT_EQ(cdp_df_routing_kinds[5], CDP_DF_NEXT_TURN);
}

} // namespace
