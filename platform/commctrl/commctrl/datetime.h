// The month calendar and the date-time picker.
//
// The month calendar ("SysMonthCal32") shows one month: a title row with the month and year
// between two arrows that turn the month, a row of day names from Sunday, and six weeks of days,
// those of the months before and after in grey. A tap on a day selects it (and shows its month)
// and sends MCN_SELCHANGE and MCN_SELECT; the arrow keys move the selection by a day or a week
// with MCN_SELCHANGE. MCM_SETCURSEL notifies nobody. Days outside the range (MCM_SETRANGE) are
// grey and cannot be selected; a date outside the range, or one that does not exist, is refused
// and the selection stays.
//
// The date-time picker ("SysDateTimePick32") holds a date and a time. With DTS_SHORTDATEFORMAT
// or DTS_LONGDATEFORMAT it shows the date and a 13-px arrow cell; a tap drops a month calendar
// below it (above when there is no room), which the picker runs in the nested loop: a day
// picked there (or Enter) sets the date, keeping the time, and closes it; a tap outside
// (consumed) or Escape closes it unchanged. Opening sends DTN_DROPDOWN, closing DTN_CLOSEUP,
// after DTN_DATETIMECHANGE when the date changed. With DTS_TIMEFORMAT it shows the time by
// fields (hour, minutes, seconds, AM/PM): a tap selects a field, Up and Down change it (with
// DTN_DATETIMECHANGE), Left and Right select another. Texts follow the device locale
// (GetDateFormatW, GetTimeFormatW). DTM_SETSYSTEMTIME refuses a date outside the range
// (DTM_SETRANGE) or one that does not exist, keeping the value; so does a change by the user.
#pragma once

#include "commctrl/commctrl.h"

#include "ce/locale.h"
#include "ce/time.h"

using LPSYSTEMTIME = SYSTEMTIME *;

// Range flags of both controls.
inline constexpr DWORD GDTR_MIN = 0x0001;
inline constexpr DWORD GDTR_MAX = 0x0002;

// Month calendar
inline constexpr const char16_t *MONTHCAL_CLASSW = u"SysMonthCal32";
inline constexpr UINT MCM_FIRST = 0x1000;
inline constexpr UINT MCM_GETCURSEL = MCM_FIRST + 1;
inline constexpr UINT MCM_SETCURSEL = MCM_FIRST + 2;
inline constexpr UINT MCM_GETMINREQRECT = MCM_FIRST + 9;
inline constexpr UINT MCM_HITTEST = MCM_FIRST + 14;
inline constexpr UINT MCM_GETRANGE = MCM_FIRST + 17;
inline constexpr UINT MCM_SETRANGE = MCM_FIRST + 18;
inline constexpr UINT MCN_FIRST = 0U - 750U;
inline constexpr UINT MCN_SELCHANGE = MCN_FIRST + 1;
inline constexpr UINT MCN_SELECT = MCN_FIRST + 4;

inline constexpr UINT MCHT_NOWHERE = 0x00000000;
inline constexpr UINT MCHT_TITLE = 0x00010000;
inline constexpr UINT MCHT_CALENDAR = 0x00020000;
inline constexpr UINT MCHT_NEXT = 0x01000000;
inline constexpr UINT MCHT_PREV = 0x02000000;
inline constexpr UINT MCHT_TITLEBTNNEXT = MCHT_TITLE | MCHT_NEXT | 0x0003;
inline constexpr UINT MCHT_TITLEBTNPREV = MCHT_TITLE | MCHT_PREV | 0x0003;
inline constexpr UINT MCHT_CALENDARDATE = MCHT_CALENDAR | 0x0001;
inline constexpr UINT MCHT_CALENDARDATENEXT = MCHT_CALENDARDATE | MCHT_NEXT;
inline constexpr UINT MCHT_CALENDARDATEPREV = MCHT_CALENDARDATE | MCHT_PREV;
inline constexpr UINT MCHT_CALENDARDAY = MCHT_CALENDAR | 0x0002;

struct MCHITTESTINFO {
    UINT cbSize;
    POINT pt;
    UINT uHit;
    SYSTEMTIME st;
};
struct NMSELCHANGE {
    NMHDR nmhdr;
    SYSTEMTIME stSelStart;
    SYSTEMTIME stSelEnd;
};
using NMSELECT = NMSELCHANGE;

// Date-time picker
inline constexpr const char16_t *DATETIMEPICK_CLASSW = u"SysDateTimePick32";
inline constexpr DWORD DTS_SHORTDATEFORMAT = 0x0000;
inline constexpr DWORD DTS_LONGDATEFORMAT = 0x0004;
inline constexpr DWORD DTS_TIMEFORMAT = 0x0009;
inline constexpr UINT DTM_FIRST = 0x1000;
inline constexpr UINT DTM_GETSYSTEMTIME = DTM_FIRST + 1;
inline constexpr UINT DTM_SETSYSTEMTIME = DTM_FIRST + 2;
inline constexpr UINT DTM_GETRANGE = DTM_FIRST + 3;
inline constexpr UINT DTM_SETRANGE = DTM_FIRST + 4;
inline constexpr UINT DTM_GETMONTHCAL = DTM_FIRST + 8;
inline constexpr DWORD GDT_ERROR = 0xFFFFFFFF;
inline constexpr DWORD GDT_VALID = 0;
inline constexpr DWORD GDT_NONE = 1;
inline constexpr UINT DTN_FIRST = 0U - 760U;
inline constexpr UINT DTN_DATETIMECHANGE = DTN_FIRST + 1;
inline constexpr UINT DTN_DROPDOWN = DTN_FIRST + 6;
inline constexpr UINT DTN_CLOSEUP = DTN_FIRST + 7;

struct NMDATETIMECHANGE {
    NMHDR nmhdr;
    DWORD dwFlags;
    SYSTEMTIME st;
};

namespace commctrl {
// The rectangle of cell `index` (0-41, row by row from the Sunday of the first week) of a month
// calendar's day grid, in its client coordinates.
RECT monthcal_cell(HWND calendar, int index);
} // namespace commctrl
