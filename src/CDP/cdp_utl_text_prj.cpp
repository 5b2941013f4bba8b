// Date and time texts: the program time turned into the handheld's date and time structure by
// the time-of-day setting, then formatted by the platform with the user's default locale.

#include "CDP/cdp_utl_text_prj.h"

#include "CDP/CDP_MapFeature.h"
#include "CDP/cdp_cnvt.h"
#include "MDB/mdb_obj.h"
#include "SYS/sys.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"

#include "ce/locale.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Produces date, time, duration and track time texts, and shortens the product names of maps. A
// point in time is first shifted by the time-of-day setting and split into date and clock fields,
// then formatted by the platform in the user's locale and narrowed to 8 bits. Durations and the
// dashes for missing times are put together here instead. The text is built in full before it is
// cut to the caller's buffer, which must exist and have room for at least the terminator. For the
// program fonts, a last step replaces the AM or PM mark by a single glyph.
constexpr const char *kUtlTextPrjFile = "CDP/cdp_utl_text_prj.cpp";
// The small digits follow each other from this code on, so a digit is added to it: 7 gives 0x87.
constexpr char kSmallDigit = static_cast<char>(0x80);
constexpr char kAmGlyph = static_cast<char>(0xB5);
constexpr char kPmGlyph = static_cast<char>(0xB7);

// Local (or UTC) wall-clock time of a program time by the time-of-day setting.
SYSTEMTIME wall_clock(utl_time t) {
    // Only the UTC and local settings can be turned into a wall clock; any other value is a fatal
    // assertion.
    const std::uint8_t id = sys_set_get().cnvt[7];
    if (id != UTL_CNVT_UTC && id != UTL_CNVT_LOCAL)
        tsk_assert_fail(kUtlTextPrjFile, __LINE__);
    utl_time shown = t;
    // The shift to display time comes first. Date and clock are both split from the shifted value,
    // so they change together at the displayed midnight.
    utl_cnvt_run(id, &shown, &t, UTL_TO_DISPLAY);
    utl_date date{};
    utl_hms hms{};
    utl_cnvt_run(UTL_CNVT_DATE, &date, &shown, UTL_TO_DISPLAY);
    utl_cnvt_run(UTL_CNVT_TIME_OF_DAY, &hms, &shown, UTL_TO_DISPLAY);
    SYSTEMTIME st{};
    st.wYear = date.year;
    st.wMonth = date.month;
    st.wDay = date.day;
    st.wHour = static_cast<WORD>(hms.hours);
    st.wMinute = hms.minutes;
    st.wSecond = hms.seconds;
    return st;
}

// A platform text in the 8-bit code page of the texts (the locale texts are plain Latin).
std::string narrow(const WCHAR *text) {
    std::string out;
    // A null text gives an empty string, and a character above 255 becomes a question mark.
    for (; text && *text; ++text)
        out += *text < 256 ? static_cast<char>(*text) : '?';
    return out;
}

std::string date_text(const SYSTEMTIME &st) {
    WCHAR buf[64];
    // A date the platform refuses gives an empty text, not an error.
    if (!GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, buf, 64))
        return {};
    return narrow(buf);
}

std::string time_text(const SYSTEMTIME &st, bool seconds) {
    WCHAR buf[64];
    if (!GetTimeFormatW(LOCALE_USER_DEFAULT, seconds ? 0 : TIME_NOSECONDS, &st, nullptr, buf, 64))
        return {};
    return narrow(buf);
}

// Long words of map product names and their short forms, applied in this order.
constexpr struct {
    const char *full, *brief;
} kAbbreviations[] = {
    {"North America", "N Am"},  {"United States", "US"}, {"Northeast", "NE"},
    {"Northwest", "NW"},        {"Southeast", "SE"},     {"Southwest", "SW"},
    {"Street Detail", "StDet"}, {"Version", "v"},        {"Worldwide Base Map", "Base Map"},
};

// Zero counts as missing for points in time only; durations test for the marker alone, because a
// duration of 0 is valid.
bool missing_time(utl_time t) {
    return t == 0 || t == UTL_TIME_MISSING;
}

} // namespace

void cdp_txt_abbreviate(char *buffer, const char *text, std::uint16_t size) {
    // A size of 0 would make size - 1 wrap around in the copy below.
    if (!buffer || size == 0)
        tsk_assert_fail(kUtlTextPrjFile, __LINE__);
    std::string out = text ? text : "";
    for (const auto &a : kAbbreviations) {
        const std::size_t n = std::strlen(a.full);
        // The search goes on behind the short form just inserted, so each occurrence is replaced
        // once: "North America Street Detail" becomes "N Am StDet".
        for (std::size_t at = out.find(a.full); at != std::string::npos;
             at = out.find(a.full, at + std::strlen(a.brief)))
            out.replace(at, n, a.brief);
    }
    std::strncpy(buffer, out.c_str(), size - 1u);
    // strncpy writes no terminator when it cuts the text, so the last byte is set by hand.
    buffer[size - 1] = 0;
}

void cdp_txt_map_name(std::uint16_t map, std::uint32_t find_type, char *buffer,
                      std::uint16_t size) {
    // The longest product name the map database hands out, and the label options of the lists
    // that show it (mixed case, as the other names of those lists).
    constexpr std::uint16_t kNameMax = 151;
    constexpr std::uint32_t kListOptions = 0xC2C;
    char name[kNameMax] = {};
    mdb_obj_key key{};
    // The attribute query works on an object key, so the map number is turned into one first.
    mdb_map_get_info(static_cast<mdb_map_id>(map), &key);
    mdb_attr_size want{kNameMax, 0, kListOptions, find_type};
    mdb_attr_req req{105, &want, name};
    // After a failed query the array may hold part of a name; clearing it makes the result an
    // empty text.
    if (cdp_attr_query(&key, 1, &req) != 0)
        name[0] = 0;
    name[kNameMax - 1] = 0;
    cdp_txt_abbreviate(buffer, name, size);
}

const char *cdp_time_separator() {
    // The result points into a buffer of the calling thread that the next call overwrites, so
    // callers copy it. The copy below fills at most seven bytes, and the eighth stays zero from
    // static storage.
    static thread_local char separator[8];
    WCHAR text[8];
    if (!GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STIME, text, 8))
        return ":";
    const std::string narrowed = narrow(text);
    std::strncpy(separator, narrowed.c_str(), sizeof separator - 1);
    return separator;
}

void cdp_txt_date_time(utl_time time, std::uint8_t code, std::uint32_t style, char *buffer,
                       std::uint16_t size) {
    if (!buffer || size == 0)
        tsk_assert_fail(kUtlTextPrjFile, __LINE__);
    // Cleared first, because an unknown code returns early and must leave an empty text behind.
    buffer[0] = 0;
    const std::string sep = cdp_time_separator();
    std::string text;
    char num[40];
    switch (code) {
    // A missing time leaves the text empty for the codes 2 to 5, while the later ones show dashes
    // or a pattern.
    case 2:
    case 3:
        if (!missing_time(time))
            text = date_text(wall_clock(time));
        break;
    case 4:
    case 5:
        if (!missing_time(time))
            text = time_text(wall_clock(time), true);
        break;
    case 6:
        text = missing_time(time) ? "--:--" : time_text(wall_clock(time), false);
        break;
    case 8:
    case 10: {
        if (time == UTL_TIME_MISSING) {
            text = code == 8 ? "--" + sep + "--" : "--" + sep + "--" + sep + "--";
            break;
        }
        utl_hms d{};
        utl_cnvt_run(UTL_CNVT_DURATION, &d, &time, UTL_TO_DISPLAY);
        // Negative hours are shown as 0, since the value is printed unsigned.
        const unsigned h = static_cast<unsigned>(d.hours < 0 ? 0 : d.hours);
        if (code == 10) {
            std::snprintf(num, sizeof num, "%02u%s%02u%s%02u", h, sep.c_str(), unsigned{d.minutes},
                          sep.c_str(), unsigned{d.seconds});
            text = num;
        } else if (h == 0) {
            std::snprintf(num, sizeof num, "%02u%s", unsigned{d.minutes}, sep.c_str());
            text = num;
            // The system font has no small digits and gets plain ones. For a program font, 34
            // seconds become the bytes 0x83 and 0x84.
            if (style & 0x10) {
                std::snprintf(num, sizeof num, "%02u", unsigned{d.seconds});
                text += num;
            } else {
                text += static_cast<char>(kSmallDigit + d.seconds / 10);
                text += static_cast<char>(kSmallDigit + d.seconds % 10);
            }
        } else {
            std::snprintf(num, sizeof num, "%02u%s%02u", h, sep.c_str(), unsigned{d.minutes});
            text = num;
        }
        break;
    }
    case 12:
    case 13:
        if (missing_time(time)) {
            text = "dd-mm-yy --:--";
        } else {
            const SYSTEMTIME st = wall_clock(time);
            text = date_text(st) + " " + time_text(st, false);
        }
        break;
    case 14:
    case 15:
        if (missing_time(time)) {
            text = "dd-mm-yy\n--:--:--";
        } else {
            const SYSTEMTIME st = wall_clock(time);
            // The line feed makes this a text of two lines, which cdp_draw_text does not split.
            text = date_text(st) + "\n" + time_text(st, true);
        }
        break;
    default:
        tsk_assert_warn(kUtlTextPrjFile, __LINE__);
        return;
    }
    std::strncpy(buffer, text.c_str(), size - 1u);
    buffer[size - 1] = 0;
    if (!(style & 0x10)) {
        // The program fonts carry AM and PM as one unit glyph each.
        char *mark = std::strstr(buffer, " AM");
        char glyph = kAmGlyph;
        if (!mark) {
            mark = std::strstr(buffer, " PM");
            glyph = kPmGlyph;
        }
        if (mark) {
            mark[0] = glyph;
            mark[1] = 0;
        }
    }
}

// The time passed in is already shifted to display time, so it is split directly and not converted
// by the setting again.
void cdp_trk_time_text(utl_time local, char *buffer, std::uint16_t size) {
    if (!buffer || size == 0)
        tsk_assert_fail(kUtlTextPrjFile, __LINE__);
    const sys_settings set = sys_set_get();
    const std::uint8_t id = set.cnvt[SYS_CNVT_TIME_OF_DAY];
    if (id != UTL_CNVT_UTC && id != UTL_CNVT_LOCAL)
        tsk_assert_fail(kUtlTextPrjFile, __LINE__);
    utl_hms hms{};
    utl_cnvt_run(UTL_CNVT_TIME_OF_DAY, &hms, &local, UTL_TO_DISPLAY);
    unsigned hour = static_cast<unsigned>(hms.hours);
    std::uint8_t unit;
    if (set.clock_12h) {
        // The unit has to be chosen before the hour is reduced. Afterwards 15 is 3 and 0 is 12,
        // and the half of the day can no longer be told.
        unit = hour >= 12 ? 45 : 44;
        hour %= 12;
        if (hour == 0)
            hour = 12;
    } else {
        unit = set.tz_offset == 0 ? 47 : 46;
    }

    constexpr utl_time kDay = 86400;
    utl_time now = 0, today = 0;
    utl_get_gps_time(&now);
    // The current time is shifted by the same setting as the track time, so that both are compared
    // on one scale.
    utl_cnvt_run(id, &today, &now, UTL_TO_DISPLAY);
    // Taking off the remainder of the day gives the displayed midnight that the following ranges
    // are measured from.
    const utl_time midnight = today - today % kDay;
    std::string day;
    if (local >= midnight && local < midnight + kDay) {
        day = txt_get(764);
    } else if (local < midnight && local >= midnight - kDay) {
        // The day before today has its own word, so the weekday range below really starts two days
        // back.
        day = txt_get(781);
    } else if (local < midnight && local >= midnight - 518400) {
        const SYSTEMTIME st = [&] {
            utl_date date{};
            utl_cnvt_run(UTL_CNVT_DATE, &date, &local, UTL_TO_DISPLAY);
            // The weekday field stays 0, because the platform works the weekday out from the date.
            SYSTEMTIME t{};
            t.wYear = date.year;
            t.wMonth = date.month;
            t.wDay = date.day;
            return t;
        }();
        WCHAR name[64];
        if (GetDateFormatW(LOCALE_USER_DEFAULT, 0, &st, u"dddd", name, 64))
            day = narrow(name);
    } else {
        // Older times and those after today show a date with the last two digits of the year: 2024
        // gives 24.
        utl_date date{};
        utl_cnvt_run(UTL_CNVT_DATE, &date, &local, UTL_TO_DISPLAY);
        char text[32];
        // The clamp keeps the month's text id within 468 to 479 whatever month comes back.
        std::snprintf(text, sizeof text, "%02u-%3s-%02u", unsigned{date.day},
                      txt_get(static_cast<txt_id>(467 + std::clamp<unsigned>(date.month, 1, 12))),
                      unsigned{date.year % 100u});
        day = text;
    }
    char tail[32];
    // The hour has no leading zero but the minutes do: 15 hours 5 minutes on the 12-hour clock
    // give " 3:05 " and the unit text.
    std::snprintf(tail, sizeof tail, " %u:%02u %s", hour, unsigned{hms.minutes},
                  cdp_cnvt_get_unit(unit)->text);
    const std::string text = day + tail;
    std::strncpy(buffer, text.c_str(), size - 1u);
    buffer[size - 1] = 0;
}
