// Dates written with the month names of the current language.

#include "TXT/txt.h"

#include <cstdio>
#include <cstring>

unsigned utl_str_fmt_date(char *dst, unsigned max_len, utl_date date) {
    // Ids 468 to 479 must hold the months in order: March reads id 470.
    const char *month = date.month >= 1 && date.month <= 12 ? txt_get(468 + date.month - 1) : "---";
    char text[16];
    const int len = std::snprintf(text, sizeof text, "%02u-%3.3s-%02u", date.day % 100u, month,
                                  static_cast<unsigned>(date.year % 100));
    // The full 9 characters and NUL are copied before any cut, so a small max_len does not reduce
    // the room dst needs.
    std::memcpy(dst, text, static_cast<std::size_t>(len) + 1);
    if (max_len < static_cast<unsigned>(len))
        dst[max_len] = 0;
    return static_cast<unsigned>(len);
}
