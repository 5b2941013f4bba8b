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

LRESULT monthcal_window_proc(HWND, UINT, WPARAM, LPARAM);
LRESULT datetime_window_proc(HWND, UINT, WPARAM, LPARAM);

} // namespace commctrl::detail
