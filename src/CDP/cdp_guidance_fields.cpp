// The small fields of the guidance fields.

#include "CDP/cdp_guidance_fields.h"

#include "CDP/cdp_utl_text.h"

#include <cstdio>

namespace {

// Each field keeps one value and asks for a redraw when it is set; the time text is built anew
// whenever it is requested.
constexpr utl_time kNoTime = 0x7FFFFFFF;

} // namespace

cdp_time_field::cdp_time_field(bool elapsed, std::uint32_t style, std::uint16_t colour_word)
    : CDP_Field(style, colour_word, false), elapsed(elapsed) {}

void cdp_time_field::SetTime(utl_time t) {
    time = t;
    Redraw();
}

const char *cdp_time_field::GetValueText() {
    char buffer[32];
    // The marker is tested first, as it would otherwise print as a huge time. 3725 seconds give
    // "1:02:05" elapsed and "01:02" as a time of day, where hours wrap at 24.
    if (time == kNoTime)
        std::snprintf(buffer, sizeof buffer, elapsed ? "--:--:--" : "--:--");
    else if (elapsed)
        std::snprintf(buffer, sizeof buffer, "%u:%02u:%02u", time / 3600, time / 60 % 60,
                      time % 60);
    else
        std::snprintf(buffer, sizeof buffer, "%02u:%02u", time / 3600 % 24, time / 60 % 60);
    // The text moves into the member because the buffer ends with the call; the returned pointer
    // holds until the next one.
    m_text = buffer;
    return m_text.c_str();
}

cdp_instruction_field::cdp_instruction_field(std::uint32_t style, std::uint16_t colour_word)
    : CDP_TextField("", style, colour_word, false) {}

void cdp_instruction_field::SetManeuver(std::uint16_t e) {
    entry = e;
    Redraw();
}

cdp_arrow_field::cdp_arrow_field(std::uint16_t colour_word) : CDP_ItemArrowField(colour_word) {
    SetMargins(3, 3, 3, 3);
}

void cdp_arrow_field::SetMode(std::uint8_t m) {
    mode = m;
    Redraw();
}

void cdp_arrow_field::DrawContent(const RECT *area) {
    // NaN fails this comparison as well, so it draws no arrow.
    if (GetValue() < 9.9e24f)
        CDP_ItemArrowField::DrawContent(area);
}
