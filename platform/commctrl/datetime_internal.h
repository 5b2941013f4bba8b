// What the date-time picker and its drop-down month calendar share.
#pragma once

#include "commctrl/commctrl.h"

#include <optional>

namespace commctrl::detail {

// A month calendar made as a picker's drop-down (the lpCreateParams of its creation) notifies
// the picker rather than its owner.
struct CalendarLink {
    HWND notify;
    HFONT font;
};

// A date as a count of days, for comparing and stepping; nullopt for a date that does not exist.
std::optional<long> day_number(const SYSTEMTIME &t);
// The date of a day number, time fields 0 and the day of the week set.
SYSTEMTIME date_of(long day);
// Whether `t` lies within the range given by `flags` (GDTR_MIN, GDTR_MAX) and `range`, by date.
bool in_range(const SYSTEMTIME &t, DWORD flags, const SYSTEMTIME range[2]);
// A day number moved into the range given by `flags` and `range` (whose ends are dates).
long clamp_day(long day, DWORD flags, const SYSTEMTIME range[2]);
// Takes the range of a set-range message (the GDTR_ flags in `wparam`, the two dates at `lparam`)
// into `flags` and `range`; false, and nothing changed, when an end it sets is not a date.
bool set_range(WPARAM wparam, LPARAM lparam, DWORD *flags, SYSTEMTIME range[2]);
// Answers a get-range message: the ends into the two dates at `lparam` (zeros for an end not
// set), the flags as the result.
LRESULT get_range(LPARAM lparam, DWORD flags, const SYSTEMTIME range[2]);

LRESULT monthcal_window_proc(HWND, UINT, WPARAM, LPARAM);
LRESULT datetime_window_proc(HWND, UINT, WPARAM, LPARAM);

} // namespace commctrl::detail
