// Text tables: every text the user interface shows, in five built-in languages, addressed by a
// 16-bit text id.
#pragma once

#include "UTL/utl.h"

#include "ce/types.h"

#include <cstdint>

using txt_id = std::uint16_t;

// Number of texts of every language; ids from here on (and 0xFFFF) give the empty text.
inline constexpr txt_id TXT_COUNT = 1562;
inline constexpr std::uint8_t TXT_LANG_NONE = 255;

// The text in the current language; static, never changed or freed by the caller. Fatal assertion
// while no language is selected.
const char *txt_get(txt_id id);

// Makes language `index` (0 English, 1 German, 2 French, 3 Italian, 4 Spanish) the current one.
// When another selection was in force, the map database gets the language's map-label code and
// the system event hub hears that the language changed. An index of 5 or above is ignored.
void txt_set_language(std::uint8_t index);
std::uint8_t txt_get_language(); // TXT_LANG_NONE before any selection
std::uint8_t txt_get_language_count();

// Per language; fatal assertion for an index of 5 or above.
UINT txt_get_codepage(std::uint8_t index);
const char *txt_get_pool(std::uint8_t index);

// The code page in which 8-bit texts are converted to and from wide ones: the current language's,
// 1252 when that gives 0 or while no language is selected.
UINT txt_conv_codepage();

// "dd-MON-yy" of a date (the month abbreviation of the current language, "---" for a month
// outside 1-12), cut by a NUL at `max_len`; `dst` holds 10 bytes. Answers the full length.
unsigned utl_str_fmt_date(char *dst, unsigned max_len, utl_date date);

void txt_init();  // start-up hook: English, without telling the map database
void txt_reset(); // no language selected
void txt_pwrup(); // power-up hook; nothing to do
