// Dates and times as texts of the device locale, its regional pictures and names, and the name
// of the user's language.
#pragma once

#include "ce/types.h"

// The locale's own pictures (for English (United States) the short date "M/d/yy", the long date
// "dddd, MMMM dd, yyyy", the time "h:mm:ss tt"; the time shaped by the TIME_ flags). A picture
// in `format` replaces the locale's: d dd ddd dddd, M MM MMM MMMM, y yy yyyy (dates); h hh H HH
// m mm s ss t tt (times); text in single quotes as it stands. Names are the locale's.
// NULL `time` takes the local time now.
// Returns the characters written with the terminating zero, or with `size` 0 the characters
// needed; 0 with ERROR_INVALID_PARAMETER for a date that does not exist or flags that clash, or
// ERROR_INSUFFICIENT_BUFFER when the text does not fit.
using LCID = DWORD;
inline constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
inline constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
inline constexpr DWORD DATE_SHORTDATE = 0x00000001;
inline constexpr DWORD DATE_LONGDATE = 0x00000002;
inline constexpr DWORD TIME_NOMINUTESORSECONDS = 0x00000001;
inline constexpr DWORD TIME_NOSECONDS = 0x00000002;
inline constexpr DWORD TIME_NOTIMEMARKER = 0x00000004;
inline constexpr DWORD TIME_FORCE24HOURFORMAT = 0x00000008;
int GetDateFormatW(LCID locale, DWORD flags, const SYSTEMTIME *time, LPCWSTR format, LPWSTR out,
                   int size);
int GetTimeFormatW(LCID locale, DWORD flags, const SYSTEMTIME *time, LPCWSTR format, LPWSTR out,
                   int size);

// The device locale's texts: the user's language (GetUserDefaultLangID) by name in its own
// language, as "Deutsch (Deutschland)" (a language without a name here reads as English (United
// States)); the regional short-date, long-date and time pictures, the time separator, the
// morning and afternoon markers and the day names, Monday (LOCALE_SDAYNAME1) to Sunday. The
// regional texts are those of English (United States), German (Germany), French (France),
// Italian (Italy) and Spanish (Spain); another country takes its language's, another language
// English (United States). Only for LOCALE_USER_DEFAULT or LOCALE_SYSTEM_DEFAULT.
// Returns the characters written with the terminating zero (with `size` 0, those needed); 0 with
// ERROR_INVALID_PARAMETER or ERROR_INSUFFICIENT_BUFFER.
using LCTYPE = DWORD;
inline constexpr LCTYPE LOCALE_SLANGUAGE = 0x00000002;
inline constexpr LCTYPE LOCALE_STIME = 0x0000001E;
inline constexpr LCTYPE LOCALE_SSHORTDATE = 0x0000001F;
inline constexpr LCTYPE LOCALE_SLONGDATE = 0x00000020;
inline constexpr LCTYPE LOCALE_S1159 = 0x00000028;
inline constexpr LCTYPE LOCALE_S2359 = 0x00000029;
inline constexpr LCTYPE LOCALE_SDAYNAME1 = 0x0000002A;
inline constexpr LCTYPE LOCALE_SDAYNAME7 = 0x00000030;
inline constexpr LCTYPE LOCALE_STIMEFORMAT = 0x00001003;
int GetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR out, int size);
