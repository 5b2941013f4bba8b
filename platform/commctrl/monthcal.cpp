// The month calendar: a title row of 20 px (the month and year in bold, white on the highlight
// colour, an arrow cell of 20 px at each end), a row of day names of 16 px and six weeks of days
// in cells of a seventh of the width and 15 px.
#include "commctrl/commctrl.h"

#include "controls/controls.h"
#include "datetime_internal.h"

#include <algorithm>
#include <chrono>

namespace commctrl::detail {

// Runs a month calendar on plain day numbers, counted from 1 January 1970, so that ranges, steps
// and grid cells are simple arithmetic. day_number turns a date into such a number and refuses
// dates that do not exist or lie outside the years 1601 to 30827; date_of goes back. The grid is
// found from the month shown, which the arrows turn without moving the selected day. Clicks and
// keys check the range, then select the day and notify the picker or the parent, while messages
// that select do not notify.
std::optional<long> day_number(const SYSTEMTIME &t) {
    const std::chrono::year_month_day d{std::chrono::year{t.wYear}, std::chrono::month{t.wMonth},
                                        std::chrono::day{t.wDay}};
    if (t.wYear < 1601 || t.wYear > 30827 || !d.ok())
        return std::nullopt;
    return static_cast<long>(std::chrono::sys_days{d}.time_since_epoch().count());
}

// The inverse of day_number, with the time of day left at zero. Both weekday encodings count from
// Sunday as 0, so no conversion is needed: day 0 gives 1 January 1970 and wDayOfWeek 4, a
// Thursday.
SYSTEMTIME date_of(long day) {
    const std::chrono::sys_days d{std::chrono::days{day}};
    const std::chrono::year_month_day ymd{d};
    SYSTEMTIME t{};
    t.wYear = static_cast<WORD>(static_cast<int>(ymd.year()));
    t.wMonth = static_cast<WORD>(static_cast<unsigned>(ymd.month()));
    t.wDay = static_cast<WORD>(static_cast<unsigned>(ymd.day()));
    t.wDayOfWeek = static_cast<WORD>(std::chrono::weekday{d}.c_encoding());
    return t;
}

// Both limits are inclusive and compared by day, so a time of day in them has no effect. A date
// that does not exist is never in range, and a limit whose flag is not set is ignored.
bool in_range(const SYSTEMTIME &t, DWORD flags, const SYSTEMTIME range[2]) {
    const auto day = day_number(t);
    if (!day)
        return false;
    if (flags & GDTR_MIN) {
        const auto min = day_number(range[0]);
        if (min && *day < *min)
            return false;
    }
    if (flags & GDTR_MAX) {
        const auto max = day_number(range[1]);
        if (max && *day > *max)
            return false;
    }
    return true;
}

// Dereferences the limits without a test, so a flagged limit must be a valid date, which set_range
// makes sure of. With limits 10 and 20, day 5 becomes 10 and day 25 becomes 20.
long clamp_day(long day, DWORD flags, const SYSTEMTIME range[2]) {
    if (flags & GDTR_MIN)
        day = std::max(day, *day_number(range[0]));
    if (flags & GDTR_MAX)
        day = std::min(day, *day_number(range[1]));
    return day;
}

// Checks everything before it writes anything, so a refused call leaves the old range whole. No
// flags at all removes both limits, and then the pointer may be null.
bool set_range(WPARAM wparam, LPARAM lparam, DWORD *flags, SYSTEMTIME range[2]) {
    const auto *r = reinterpret_cast<const SYSTEMTIME *>(lparam);
    const DWORD f = static_cast<DWORD>(wparam) & (GDTR_MIN | GDTR_MAX);
    if (f && !r)
        return false;
    if (((f & GDTR_MIN) && !day_number(r[0])) || ((f & GDTR_MAX) && !day_number(r[1])))
        return false;
    *flags = f;
    if (f & GDTR_MIN)
        range[0] = r[0];
    if (f & GDTR_MAX)
        range[1] = r[1];
    return true;
}

// A limit that is not set comes back as all zeros. The flags are returned even when there is no
// array to fill.
LRESULT get_range(LPARAM lparam, DWORD flags, const SYSTEMTIME range[2]) {
    if (auto *r = reinterpret_cast<SYSTEMTIME *>(lparam)) {
        r[0] = (flags & GDTR_MIN) ? range[0] : SYSTEMTIME{};
        r[1] = (flags & GDTR_MAX) ? range[1] : SYSTEMTIME{};
    }
    return static_cast<LRESULT>(flags);
}

namespace {

using gwe::detail::control_state;
using gwe::detail::fill_solid;

constexpr int kTitle = 20;
constexpr int kNames = 16;
constexpr int kMonthcalRow = 15;
constexpr int kArrowCell = 20;
// Seven columns of 24 px make 168. MCM_GETMINREQRECT reports this width with a height of 20 + 16 +
// 6 * 15 = 126.
constexpr int kMinWidth = 7 * 24;

// Starts with Sunday, in step with first_cell. The letters are fixed, unlike the month's name,
// which is formatted for the user's locale.
const char16_t *const kDayLetters[] = {u"S", u"M", u"T", u"W", u"T", u"F", u"S"};

// The selected day and the month shown are independent: sel can lie outside the month on display.
struct Calendar {
    HFONT font = nullptr;
    long sel = 0;  // the selected day
    int year = 0;  // the month shown
    int month = 0; // 1-12
    DWORD range_flags = 0;
    SYSTEMTIME range[2]{};
    HWND notify = nullptr; // a picker's drop-down: the picker
    int down_cell = -1;    // the cell under the pen-down, -1 none
    UINT down_hit = 0;
};

Calendar &monthcal_state(HWND hwnd) {
    Calendar &c = control_state<Calendar>(hwnd);
    // 0 is no month, so it marks a state that has not been filled in yet. All access has to come
    // through this function for that to work.
    if (c.month == 0) {
        // A new calendar shows today.
        SYSTEMTIME now{};
        GetLocalTime(&now);
        c.sel = day_number(now).value_or(0);
        c.year = now.wYear;
        c.month = now.wMonth;
    }
    return c;
}

// The day of the first cell: the Sunday on or before the first of the month shown.
long first_cell(const Calendar &c) {
    const std::chrono::sys_days first{std::chrono::year_month_day{
        std::chrono::year{c.year}, std::chrono::month{static_cast<unsigned>(c.month)},
        std::chrono::day{1}}};
    // The weekday is the distance back to Sunday. For January 1970 the first is day 0, a Thursday,
    // so the grid starts at 0 - 4 = -4, which is 28 December 1969. The offset is at most 6, and 6
    // + 31 = 37 days always fit the 42 cells.
    return static_cast<long>(first.time_since_epoch().count()) -
           static_cast<long>(std::chrono::weekday{first}.c_encoding());
}

void show_month_of(HWND hwnd, long day) {
    Calendar &c = monthcal_state(hwnd);
    const SYSTEMTIME t = date_of(day);
    // Redraws just when the month changes; select_day invalidates on its own account as well, for
    // moves within a month.
    if (t.wYear != c.year || t.wMonth != c.month) {
        c.year = t.wYear;
        c.month = t.wMonth;
        InvalidateRect(hwnd, nullptr, FALSE);
    }
}

void turn_month(HWND hwnd, int delta) {
    Calendar &c = monthcal_state(hwnd);
    // Counts months from year 0 so that a step carries over the year. One back from January 2024
    // is 24288 - 1 = 24287, which splits into year 2023 and remainder 11, December.
    int m = c.year * 12 + (c.month - 1) + delta;
    // Stops at January 1601 and December 30827, the ends of what day_number accepts.
    m = std::clamp(m, 1601 * 12, 30827 * 12 + 11);
    c.year = m / 12;
    c.month = m % 12 + 1;
    InvalidateRect(hwnd, nullptr, FALSE);
}

bool selectable(const Calendar &c, long day) {
    return in_range(date_of(day), c.range_flags, c.range);
}

RECT cell_rect(HWND hwnd, int index) {
    RECT r;
    GetClientRect(hwnd, &r);
    const int w = static_cast<int>(r.right) / 7;
    // The pixels left over by the division are shared between both sides: a width of 170 gives
    // cells of 24 and a left margin of 1. Cell 9 is then in column 2 and row 1, at x = 1 + 48 = 49
    // and y = 36 + 15 = 51.
    const int left = (static_cast<int>(r.right) - 7 * w) / 2;
    const int x = left + index % 7 * w;
    const int y = kTitle + kNames + index / 7 * kMonthcalRow;
    return RECT{x, y, x + w, y + kMonthcalRow};
}

// What lies under a client point: the MCHT_ code and, for a day, its cell.
UINT monthcal_hit(HWND hwnd, POINT p, int *cell) {
    RECT r;
    GetClientRect(hwnd, &r);
    *cell = -1;
    // The tests go from the top down, and each relies on the ones before it having returned. *cell
    // stays -1 for anything but a day.
    if (!PtInRect(&r, p))
        return MCHT_NOWHERE;
    if (p.y < kTitle) {
        if (p.x < kArrowCell)
            return MCHT_TITLEBTNPREV;
        if (p.x >= r.right - kArrowCell)
            return MCHT_TITLEBTNNEXT;
        return MCHT_TITLE;
    }
    if (p.y < kTitle + kNames)
        return MCHT_CALENDARDAY;
    const RECT first = cell_rect(hwnd, 0);
    // A client area narrower than 7 px has cells of width 0; the minimum of 1 keeps the division
    // below defined.
    const int w = std::max<int>(1, first.right - first.left);
    if (p.x >= first.left && p.x < first.left + 7 * w && p.y < first.top + 6 * kMonthcalRow) {
        const int i = static_cast<int>(p.y - first.top) / kMonthcalRow * 7 +
                      static_cast<int>(p.x - first.left) / w;
        *cell = i;
        const Calendar &c = monthcal_state(hwnd);
        const SYSTEMTIME t = date_of(first_cell(c) + i);
        if (t.wMonth == c.month)
            return MCHT_CALENDARDATE;
        // Counting in months gets the turn of the year right: December 2023 is 2023 * 12 + 12 =
        // 24288, below the 24289 of January 2024. Such days still report their cell, so they can
        // be clicked.
        return t.wYear * 12 + t.wMonth < c.year * 12 + c.month ? MCHT_CALENDARDATEPREV
                                                               : MCHT_CALENDARDATENEXT;
    }
    // What is left is the narrow margin beside the columns and the space below the sixth week.
    return MCHT_CALENDAR;
}

void monthcal_notify(HWND hwnd, UINT code) {
    const Calendar &c = monthcal_state(hwnd);
    // A drop-down reports to its picker and any other calendar to its parent. The message is
    // handled before this returns, so the window may be gone afterwards.
    HWND to = c.notify ? c.notify : GetParent(hwnd);
    if (!to)
        return;
    NMSELCHANGE n{};
    n.nmhdr = NMHDR{hwnd, static_cast<UINT_PTR>(GetDlgCtrlID(hwnd)), code};
    n.stSelStart = n.stSelEnd = date_of(c.sel);
    SendMessageW(to, WM_NOTIFY, static_cast<WPARAM>(n.nmhdr.idFrom), reinterpret_cast<LPARAM>(&n));
}

// Neither checks the range nor notifies; callers do both as their case needs. Choosing a grey day
// of a neighbouring month turns the calendar to that month.
void select_day(HWND hwnd, long day) {
    Calendar &c = monthcal_state(hwnd);
    c.sel = day;
    show_month_of(hwnd, day);
    InvalidateRect(hwnd, nullptr, FALSE);
}

void draw_arrow(HDC dc, const RECT &cell, bool left) {
    HBRUSH white = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    const int cx = (cell.left + cell.right) / 2, cy = (cell.top + cell.bottom) / 2;
    // Four columns one pixel wide, 1, 3, 5 and 7 px high, make the triangle. In a 20 px cell both
    // arrows cover x 8 to 11: the left one has its tip at 8, the right one at 11.
    for (int k = 0; k < 4; ++k) {
        const int x = left ? cx - 2 + k : cx + 1 - k;
        RECT a{x, cy - k, x + 1, cy + k + 1};
        FillRect(dc, &a, white);
    }
}

void monthcal_paint(HWND hwnd) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    if (!dc)
        return;
    const Calendar &c = monthcal_state(hwnd);
    RECT all;
    GetClientRect(hwnd, &all);
    fill_solid(dc, all, RGB(255, 255, 255));
    SetBkMode(dc, TRANSPARENT);
    // The title: month and year.
    const RECT title{all.left, all.top, all.right, all.top + kTitle};
    fill_solid(dc, title, gwe::detail::kHighlight);
    draw_arrow(dc, RECT{title.left, title.top, title.left + kArrowCell, title.bottom}, true);
    draw_arrow(dc, RECT{title.right - kArrowCell, title.top, title.right, title.bottom}, false);
    // The title's font is the control's own with the weight raised, made anew for each painting.
    LOGFONTW lf{};
    GetObjectW(gwe::detail::control_font(c.font), sizeof lf, &lf);
    lf.lfWeight = 700;
    HFONT bold = CreateFontIndirectW(&lf);
    HGDIOBJ old = SelectObject(dc, bold);
    SYSTEMTIME first{};
    first.wYear = static_cast<WORD>(c.year);
    first.wMonth = static_cast<WORD>(c.month);
    // The title shows no day, but the date being formatted has to be a valid one.
    first.wDay = 1;
    char16_t text[64];
    GetDateFormatW(LOCALE_USER_DEFAULT, 0, &first, u"MMMM yyyy", text, 64);
    SetTextColor(dc, RGB(255, 255, 255));
    RECT t = title;
    DrawTextW(dc, text, -1, &t, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    // Takes the bold font out of the device context so that it can be deleted. old still holds
    // what was selected at the start and is put back at the end.
    SelectObject(dc, gwe::detail::control_font(c.font));
    DeleteObject(bold);
    // Day names, underlined.
    SetTextColor(dc, RGB(0, 0, 0));
    for (int i = 0; i < 7; ++i) {
        // Borrows the columns of the first week, moved up by the height of the names: y from 36
        // becomes 20 to 36.
        RECT n = cell_rect(hwnd, i);
        OffsetRect(&n, 0, -kNames);
        n.bottom = n.top + kNames;
        DrawTextW(dc, kDayLetters[i], 1, &n, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }
    // One pixel high, at y 34, just above the first week.
    const RECT rule{all.left + 2, kTitle + kNames - 2, all.right - 2, kTitle + kNames - 1};
    fill_solid(dc, rule, RGB(0, 0, 0));
    // The days.
    const long first_day = first_cell(c);
    for (int i = 0; i < 42; ++i) {
        const long day = first_day + i;
        const SYSTEMTIME d = date_of(day);
        const RECT cell = cell_rect(hwnd, i);
        // Days of the neighbouring months and days outside the range look alike, although the
        // former can be selected. The selected day's colours take precedence over grey.
        const bool grey = d.wMonth != c.month || !selectable(c, day);
        if (day == c.sel) {
            fill_solid(dc, cell, gwe::detail::kHighlight);
            SetTextColor(dc, RGB(255, 255, 255));
        } else {
            SetTextColor(dc, grey ? gwe::detail::kGreyText : RGB(0, 0, 0));
        }
        char16_t number[8];
        GetDateFormatW(LOCALE_USER_DEFAULT, 0, &d, u"d", number, 8);
        RECT tc = cell;
        DrawTextW(dc, number, -1, &tc, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }
    SelectObject(dc, old);
    EndPaint(hwnd, &ps);
}

// A date to select from a message: refused when it does not exist or lies outside the range.
std::optional<long> acceptable(const Calendar &c, const SYSTEMTIME *t) {
    if (!t)
        return std::nullopt;
    // The validity test comes first because its result is the day number that the range test and
    // the caller need.
    const auto day = day_number(*t);
    if (!day || !selectable(c, *day))
        return std::nullopt;
    return day;
}

} // namespace

LRESULT monthcal_window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
    case WM_CREATE: {
        const auto *cs = reinterpret_cast<const CREATESTRUCTW *>(lparam);
        // The creation parameter is taken as a CalendarLink for pop-up windows alone. Its fields
        // are copied here, so the link itself is not needed after creation.
        if (cs && cs->lpCreateParams && (static_cast<DWORD>(cs->style) & WS_POPUP)) {
            const auto *link = static_cast<const CalendarLink *>(cs->lpCreateParams);
            monthcal_state(hwnd).notify = link->notify;
            monthcal_state(hwnd).font = link->font;
        }
        return 0;
    }
    case WM_GETDLGCODE:
        return DLGC_WANTARROWS;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        // A drop-down leaves the focus where it is.
        if (!monthcal_state(hwnd).notify && (GetWindowLongW(hwnd, GWL_STYLE) & WS_TABSTOP))
            SetFocus(hwnd);
        int cell = -1;
        const UINT h = monthcal_hit(hwnd, POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)}, &cell);
        if (h == MCHT_TITLEBTNPREV || h == MCHT_TITLEBTNNEXT) {
            // The arrows turn the month at once.
            turn_month(hwnd, h == MCHT_TITLEBTNPREV ? -1 : 1);
            return 0;
        }
        // Selecting waits for the pen to be lifted; the press just remembers its cell, or -1 when
        // it was not on a day.
        monthcal_state(hwnd).down_cell = cell;
        monthcal_state(hwnd).down_hit = h;
        SetCapture(hwnd);
        return 0;
    }
    case WM_LBUTTONUP: {
        Calendar &c = monthcal_state(hwnd);
        // Saved before the capture is released, because WM_CAPTURECHANGED resets the field.
        const int down = c.down_cell;
        c.down_cell = -1;
        if (GetCapture() == hwnd)
            ReleaseCapture();
        int cell = -1;
        monthcal_hit(hwnd, POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)}, &cell);
        // Lifting the pen on another cell cancels the click, as does a press that began outside
        // the days.
        if (down < 0 || cell != down)
            return 0;
        // Worked out before select_day, which may turn the month and so move the grid under the
        // cell.
        const long day = first_cell(c) + cell;
        if (!selectable(c, day))
            return 0;
        // Must be compared before select_day overwrites the old selection.
        const bool changed = day != c.sel;
        select_day(hwnd, day);
        if (changed)
            monthcal_notify(hwnd, MCN_SELCHANGE);
        // An accepted click sends MCN_SELECT even when the day was already selected. The window is
        // tested first, as the handler of MCN_SELCHANGE may have destroyed it.
        if (IsWindow(hwnd))
            monthcal_notify(hwnd, MCN_SELECT);
        return 0;
    }
    case WM_CAPTURECHANGED:
        monthcal_state(hwnd).down_cell = -1;
        return 0;
    case WM_KEYDOWN: {
        Calendar &c = monthcal_state(hwnd);
        long step = 0;
        switch (wparam) {
        case VK_LEFT:
            step = -1;
            break;
        case VK_RIGHT:
            step = 1;
            break;
        case VK_UP:
            step = -7;
            break;
        case VK_DOWN:
            step = 7;
            break;
        default:
            return 0;
        }
        // A step beyond the range is refused, not shortened: with the maximum two days ahead, Down
        // does nothing while Right still works.
        if (!selectable(c, c.sel + step))
            return 0;
        select_day(hwnd, c.sel + step);
        monthcal_notify(hwnd, MCN_SELCHANGE);
        return 0;
    }
    case MCM_GETCURSEL:
        if (!lparam)
            return FALSE;
        *reinterpret_cast<SYSTEMTIME *>(lparam) = date_of(monthcal_state(hwnd).sel);
        return TRUE;
    case MCM_SETCURSEL: {
        const auto day =
            acceptable(monthcal_state(hwnd), reinterpret_cast<const SYSTEMTIME *>(lparam));
        if (!day)
            return FALSE;
        select_day(hwnd, *day);
        return TRUE;
    }
    case MCM_SETRANGE: {
        Calendar &c = monthcal_state(hwnd);
        if (!set_range(wparam, lparam, &c.range_flags, c.range))
            return FALSE;
        // The selection moves into the new range.
        const long sel = clamp_day(c.sel, c.range_flags, c.range);
        // A selection already inside the range stays put, and so does the month shown, which
        // select_day might otherwise turn.
        if (sel != c.sel)
            select_day(hwnd, sel);
        // Needed even when the selection stays, since the new limits change which days are grey.
        InvalidateRect(hwnd, nullptr, FALSE);
        return TRUE;
    }
    case MCM_GETRANGE:
        return get_range(lparam, monthcal_state(hwnd).range_flags, monthcal_state(hwnd).range);
    case MCM_GETMINREQRECT:
        if (!lparam)
            return FALSE;
        *reinterpret_cast<RECT *>(lparam) =
            RECT{0, 0, kMinWidth, kTitle + kNames + 6 * kMonthcalRow};
        return TRUE;
    case MCM_HITTEST: {
        auto *info = reinterpret_cast<MCHITTESTINFO *>(lparam);
        if (!info)
            return static_cast<LRESULT>(MCHT_NOWHERE);
        int cell = -1;
        info->uHit = monthcal_hit(hwnd, info->pt, &cell);
        // The date is filled in for any day cell, those of the neighbouring months included, and
        // is all zeros elsewhere.
        info->st = cell >= 0 ? date_of(first_cell(monthcal_state(hwnd)) + cell) : SYSTEMTIME{};
        return static_cast<LRESULT>(info->uHit);
    }
    default:
        return gwe::detail::control_default<Calendar>(hwnd, msg, wparam, lparam, monthcal_paint);
    }
}

} // namespace commctrl::detail

// Gives a day cell in client coordinates. Indexes outside the six weeks are pulled to the nearest
// end: -1 gives cell 0 and 50 gives cell 41.
RECT commctrl::monthcal_cell(HWND calendar, int index) {
    return detail::cell_rect(calendar, std::clamp(index, 0, 41));
}
