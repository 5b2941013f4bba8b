// Dates and times as texts of the device locale, English (United States), and the name of the
// user's language.
#pragma once

#include "ce/types.h"

// The locale's own pictures: the short date "M/d/yy", the long date "dddd, MMMM dd, yyyy", the
// time "h:mm:ss tt" (shaped by the TIME_ flags). A picture in `format` replaces the locale's:
// d dd ddd dddd, M MM MMM MMMM, y yy yyyy (dates); h hh H HH m mm s ss t tt (times); text in
// single quotes as it stands. NULL `time` takes the local time now.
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

// The user's language (GetUserDefaultLangID) by name in its own language, as
// "Deutsch (Deutschland)": LOCALE_SLANGUAGE only, for LOCALE_USER_DEFAULT or
// LOCALE_SYSTEM_DEFAULT. A language without a name here reads as English (United States).
// Returns the characters written with the terminating zero (with `size` 0, those needed); 0 with
// ERROR_INVALID_PARAMETER or ERROR_INSUFFICIENT_BUFFER.
using LCTYPE = DWORD;
inline constexpr LCTYPE LOCALE_SLANGUAGE = 0x00000002;
int GetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR out, int size);
