// Date and time texts in the handheld's regional formats and the program's time-of-day setting.
#pragma once

#include "UTL/utl.h"

#include <cstdint>

// Format codes of cdp_txt_date_time (an even code and the odd one after it share a text).
inline constexpr std::uint8_t CDP_TIME_DATE = 2;
inline constexpr std::uint8_t CDP_TIME_CLOCK = 4;      // with seconds
inline constexpr std::uint8_t CDP_TIME_HOUR_MIN = 6;   // without seconds
inline constexpr std::uint8_t CDP_TIME_DURATION = 8;   // m:ss below an hour, else h:mm
inline constexpr std::uint8_t CDP_TIME_HMS = 10;       // h:mm:ss
inline constexpr std::uint8_t CDP_TIME_DATE_TIME = 12; // date and time on one line
inline constexpr std::uint8_t CDP_TIME_DATE_LF = 14;   // date, LF, time with seconds

// The text of a program time (a duration for codes 8 and 10) into the buffer, cut to size - 1
// characters. Style bit 0x10 says the text goes to the system font; otherwise the seconds of a
// short duration are the program fonts' small digits and " AM"/" PM" their unit glyphs. An
// unknown code gives an empty text and a logged warning.
void cdp_txt_date_time(utl_time time, std::uint8_t code, std::uint32_t style, char *buffer,
                       std::uint16_t size);
// The text of a track point's local time: "Today", "Yesterday", the weekday within the last
// week or the date ("05-MAR-04"), then the hour and minutes with am/pm, utc or lcl.
void cdp_trk_time_text(utl_time local, char *buffer, std::uint16_t size);
// The locale's time separator.
const char *cdp_time_separator();

// The text with the long words of map product names (regions, the version word, product lines,
// the base map's full name) replaced by their short forms, into the buffer, cut to size - 1
// characters.
void cdp_txt_abbreviate(char *buffer, const char *text, std::uint16_t size);
// The name a map is listed under for a find type, abbreviated as above, into the buffer; empty
// when the map cannot be asked.
void cdp_txt_map_name(std::uint16_t map, std::uint32_t find_type, char *buffer, std::uint16_t size);
