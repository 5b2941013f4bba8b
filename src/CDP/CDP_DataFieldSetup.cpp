// The data-field setup: row choices, the translucency slider and the kinds taken back from the
// strip.

#include "CDP/CDP_DataFieldSetup.h"

#include "TSK/tsk.h"

#include <algorithm>

namespace {

constexpr const char *kFile = "CDP/CDP_DataFieldSetup.cpp";
constexpr std::uint16_t kLightOnDark = 0x010E;
constexpr std::uint16_t kDarkOnLight = 0x0E01;

} // namespace

const std::uint16_t cdp_df_row_choice_text[CDP_DF_ROW_CHOICES] = {283, 1,  2,  3,  4,  5,
                                                                  8,   11, 12, 13, 14, 15};

const std::uint8_t cdp_df_mapping_kinds[22] = {0, 29, 2, 3,  1,  18, 5,  6,  19, 4,  20,
                                               7, 8,  9, 21, 22, 23, 24, 25, 26, 27, 28};
const std::uint8_t cdp_df_routing_kinds[31] = {0, 29, 10, 11, 12, 16, 13, 14, 15, 17, 29,
                                               2, 3,  1,  18, 5,  6,  19, 4,  20, 7,  8,
                                               9, 21, 22, 23, 24, 25, 26, 27, 28};

std::uint8_t cdp_df_row_choice(const CDP_DataFieldRow &row) {
    if (row.count == 0)
        return 0;
    switch (row.size) {
    case 2:
        return std::min<std::uint8_t>(row.count, 3);
    case 1:
        return static_cast<std::uint8_t>(std::min<std::uint8_t>(row.count, 4) + 3);
    case 0:
        return static_cast<std::uint8_t>(std::min<std::uint8_t>(row.count, 4) + 7);
    default:
        tsk_assert_fail(kFile, __LINE__);
    }
}

void cdp_df_choice_row(std::uint8_t choice, CDP_DataFieldRow *row) {
    if (choice == 0 || choice >= CDP_DF_ROW_CHOICES) {
        row->count = 0;
    } else if (choice <= 3) {
        row->count = choice;
        row->size = 2;
    } else if (choice <= 7) {
        row->count = static_cast<std::uint8_t>(choice - 3);
        row->size = 1;
    } else {
        row->count = static_cast<std::uint8_t>(choice - 7);
        row->size = 0;
    }
}

void cdp_df_slider_colors(int position, std::uint16_t *colour_word, std::uint8_t *blend) {
    const int p = std::clamp(position, CDP_DF_SLIDER_MIN, CDP_DF_SLIDER_MAX);
    if (p <= 32) {
        *colour_word = kLightOnDark;
        *blend = static_cast<std::uint8_t>((p - 1) * 8);
    } else {
        *colour_word = kDarkOnLight;
        *blend = static_cast<std::uint8_t>(512 - 8 * p);
    }
}

int cdp_df_slider_position(std::uint16_t colour_word, std::uint8_t blend) {
    if (colour_word == kLightOnDark)
        return std::clamp(blend / 8 + 1, CDP_DF_SLIDER_MIN, 32);
    return std::clamp(64 - blend / 8, 33, CDP_DF_SLIDER_MAX);
}

void cdp_df_compact_row(CDP_DataFieldRow *row) {
    std::uint8_t kinds[4] = {};
    std::uint8_t n = 0;
    for (std::uint8_t k : row->kind)
        if (k != 0)
            kinds[n++] = k;
    std::copy(kinds, kinds + 4, row->kind);
    if (n < row->count)
        row->count = n;
}

void cdp_df_take_kinds(CDP_DataFieldLayout *working, const CDP_DataFieldLayout &strip,
                       bool compact) {
    std::size_t j = 0;
    for (CDP_DataFieldRow &row : working->rows) {
        if (row.count == 0)
            continue;
        // The strip's rows in order, skipping none.
        while (j < 3 && strip.rows[j].count == 0)
            ++j;
        if (j >= 3)
            break;
        std::copy(strip.rows[j].kind, strip.rows[j].kind + 4, row.kind);
        ++j;
        if (compact)
            cdp_df_compact_row(&row);
    }
}
