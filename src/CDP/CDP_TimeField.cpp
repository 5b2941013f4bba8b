// The time field: a date, a time of day, a date and time or an elapsed time; the odd formats are
// clocks that follow the current time from a 100 ms timer (1 s for the date) and redraw only
// when the shown second changes.

#include "CDP/CDP_ValueField.h"

#include "CDP/cdp_utl_text.h"
#include "CDP/cdp_utl_text_prj.h"
#include "SYS/sys.h"
#include "TSK/tsk.h"

#include <cstring>
#include <string>

CDP_TimeField::CDP_TimeField(utl_time time, std::uint8_t format, std::uint32_t style,
                             std::uint16_t colour_word)
    : CDP_Field((format == 14 || format == 15) ? style | CDP_STYLE_MULTILINE : style, colour_word,
                false),
      m_period(format == 3 ? 1000 : 100), m_set(time == 0xFFFFFFFFu ? UTL_TIME_MISSING : time),
      m_format(format) {
    m_variant = (format == 2 || format == 3) ? 1 : 0;
    // A set time equal to the initial shown time still needs its text.
    if (!UpdateText(false))
        cdp_txt_date_time(m_set, m_format, m_style, m_text, sizeof m_text);
}

bool CDP_TimeField::UpdateText(bool force) {
    utl_time t = m_set;
    if (IsClock() && !force) {
        if (!utl_get_gps_time(&t))
            t = m_shown;
    }
    if (t == m_shown)
        return false;
    m_shown = t;
    cdp_txt_date_time(t, m_format, m_style, m_text, sizeof m_text);
    if ((m_format >= 4 && m_format <= 7) || m_format >= 12) {
        // A locale without day-half markers leaves "??" in the picture.
        if (std::strstr(m_text, "??")) {
            utl_time local = t;
            utl_cnvt_run(sys_set_get().cnvt[7], &local, &t, UTL_TO_DISPLAY);
            utl_hms hms{};
            utl_cnvt_run(UTL_CNVT_TIME_OF_DAY, &hms, &local, UTL_TO_DISPLAY);
            const char *half = hms.hours < 12 ? "AM" : "PM";
            for (char *p = std::strstr(m_text, "??"); p; p = std::strstr(p + 2, "??"))
                std::memcpy(p, half, 2);
        }
    }
    return true;
}

void CDP_TimeField::SetTime(utl_time time) {
    m_set = time == 0xFFFFFFFFu ? UTL_TIME_MISSING : time;
    UpdateText(false);
    Redraw();
}

void CDP_TimeField::OnTimer(std::uint32_t id) {
    if (id == CDP_TIME_TIMER && UpdateText(false))
        Redraw();
}

void CDP_TimeField::DrawContent(const RECT *area) {
    if (IsClock() && m_timer == 0) {
        CDP_GFXField::SetTimer(CDP_TIME_TIMER, m_period);
        m_timer = CDP_TIME_TIMER;
    }
    // Under an hour the system font shows the seconds a size smaller, as the program fonts do
    // with their small digits.
    const std::size_t n = std::strlen(m_text);
    if (m_format == 8 && m_set < 3600 && (GetStyle() & CDP_STYLE_SYSFONT) && n > 2)
        DrawSmallSeconds(area, n - 2);
    else
        CDP_Field::DrawContent(area);
}

void CDP_TimeField::DrawSmallSeconds(const RECT *area, std::size_t split) {
    const std::string minutes(m_text, split);
    const char *seconds = m_text + split;
    const std::uint32_t style = GetStyle();
    const std::uint32_t small = cdp_style_add_size(style, -1);
    const RECT box = ContentBox(*area);
    const int hl = cdp_font_line_height(style, m_variant);
    const int hs = cdp_font_line_height(small, m_variant);
    const int wl = cdp_text_width_style(minutes.c_str(), style, m_variant);
    const int ws = cdp_text_width_style(seconds, small, m_variant);
    int top = box.top + ((box.bottom - box.top) - hl) / 2;
    if ((style & CDP_STYLE_VALIGN) == CDP_STYLE_TOP)
        top = box.top;
    else if ((style & CDP_STYLE_VALIGN) == CDP_STYLE_BOTTOM)
        top = box.bottom - hl;
    int xl = box.left, xs = 0;
    switch (cdp_style_text_align(style)) {
    case 2: // left
        xs = xl + wl + 1;
        break;
    case 1: // centred
        xl = box.left + ((box.right - box.left) - (wl + ws)) / 2;
        xs = xl + wl + 1;
        break;
    default: // right
        xs = box.right - ws;
        xl = xs - 1 - wl;
        break;
    }
    const int top_s = box.bottom - hs -
                      (cdp_font_ascent(style, m_variant) - cdp_font_ascent(small, m_variant)) / 2;
    // Each part is placed here, so both are drawn left-aligned at their own place.
    DrawTextLine(minutes.c_str(), style & ~CDP_STYLE_ALIGN, xl, top, box.right, top + hl);
    DrawTextLine(seconds, small & ~CDP_STYLE_ALIGN, xs, top_s, box.right, top_s + hs);
}

std::uint32_t CDP_TimeField::GetPreferredWidth() {
    if (m_format == 8 || m_format == 10)
        return CDP_Field::GetPreferredWidth();
    // The widest text of the format: a late evening in late November.
    const utl_date date{11, 22, 2000};
    const utl_hms hms{23, 59, 59};
    utl_time day = 0;
    std::int32_t seconds = 0;
    utl_cnvt_run(UTL_CNVT_DATE, &day, &date, UTL_TO_INTERNAL);
    utl_cnvt_run(UTL_CNVT_TIME_OF_DAY, &seconds, &hms, UTL_TO_INTERNAL);
    const utl_time local = day + static_cast<utl_time>(seconds);
    utl_time sample = local;
    utl_cnvt_run(sys_set_get().cnvt[7], &sample, &local, UTL_TO_INTERNAL);
    const utl_time keep_set = m_set, keep_shown = m_shown;
    char keep_text[sizeof m_text];
    std::memcpy(keep_text, m_text, sizeof m_text);
    m_set = sample;
    UpdateText(true);
    const std::uint32_t width = CDP_Field::GetPreferredWidth();
    m_set = keep_set;
    m_shown = keep_shown;
    std::memcpy(m_text, keep_text, sizeof m_text);
    return width;
}
