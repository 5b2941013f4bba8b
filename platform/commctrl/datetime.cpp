// The date-time picker: a white field with a 1-px black frame showing the date (and a 13-px arrow
// cell at its right) or the time by fields.
#include "commctrl/commctrl.h"

#include "controls/controls.h"
#include "datetime_internal.h"
#include "wm.h"

#include <algorithm>
#include <string>
#include <vector>

namespace commctrl::detail {

namespace {

using gwe::detail::control_state;
using gwe::detail::fill_solid;

// Keeps a date and time for each picker window and lets the user change it in one of two ways,
// chosen by the window style. In the time style a tap or the left and right keys select a field,
// and up and down step it. Otherwise a click drops a month calendar, and a nested message loop
// runs until a day is picked or the drop is cancelled. Both ways pass the new value through
// set_value, which checks it against the range, before the parent is notified. Painting and
// tapping share one layout function, so they agree on where the fields stand.
constexpr int kDatetimeArrow = 13;

// The pieces of the locale's time, "h:mm:ss tt": fields and the text between them.
enum class Field { Hour, Minute, Second, Marker, None };
struct Piece {
    Field field;
    const char16_t *picture; // a field's picture, or the literal text
};
// The order here is the order on screen. Each piece is formatted on its own, so that its width can
// be measured and it can be highlighted alone.
constexpr Piece kTimePieces[] = {
    {Field::Hour, u"h"},    {Field::None, u":"}, {Field::Minute, u"mm"}, {Field::None, u":"},
    {Field::Second, u"ss"}, {Field::None, u" "}, {Field::Marker, u"tt"}};
// The number of Field values before None. The arrow keys wrap with a modulo of it, so the real
// fields must keep the values 0 to 3.
constexpr int kFields = 4;

struct Picker {
    HFONT font = nullptr;
    SYSTEMTIME value{};
    // False until datetime_state first fills the value from the clock.
    bool has_value = false;
    DWORD range_flags = 0;
    SYSTEMTIME range[2]{};
    HWND calendar = nullptr; // while dropped
    // Set by the calendar's MCN_SELECT or by Enter; the loop in drop tests it to know when to end.
    bool picked = false;     // the drop-down's calendar reported a day
    // Holds a Field as an integer, from 0 for Hour to 3 for Marker.
    int field = 0;           // the selected time field
    gwe::detail::Press press;
};

// Reach the state through this function rather than control_state, because the first call gives
// the value the current local time. Later calls leave the value alone.
Picker &datetime_state(HWND hwnd) {
    Picker &p = control_state<Picker>(hwnd);
    if (!p.has_value) {
        GetLocalTime(&p.value);
        p.value.wMilliseconds = 0;
        p.has_value = true;
    }
    return p;
}

DWORD style_of(HWND hwnd) {
    return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
}

bool time_style(HWND hwnd) {
    // Compares with the whole constant because DTS_TIMEFORMAT has more than one bit; a style with
    // only some of them still shows a date.
    return (style_of(hwnd) & DTS_TIMEFORMAT) == DTS_TIMEFORMAT;
}

RECT datetime_arrow_rect(HWND hwnd) {
    RECT c;
    GetClientRect(hwnd, &c);
    // In a client area 100 px wide the cell starts at 87. One narrower than 13 px becomes all
    // arrow, as the left edge stops at the client's own.
    c.left = std::max(c.left, c.right - kDatetimeArrow);
    return c;
}

bool valid_time(const SYSTEMTIME &t) {
    return t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60 && t.wMilliseconds < 1000;
}

// Works the day of the week out from the date, so a wrong one handed in by a caller does not last.
// A date that does not exist comes back unchanged.
SYSTEMTIME with_weekday(SYSTEMTIME t) {
    if (const auto day = day_number(t))
        t.wDayOfWeek = date_of(*day).wDayOfWeek;
    return t;
}

void notify_code(HWND hwnd, UINT code) {
    HWND parent = GetParent(hwnd);
    // GetParent gives the owner for a popup window, so the style is tested too and only a real
    // parent gets the notification.
    if (!parent || !(style_of(hwnd) & WS_CHILD))
        return;
    NMHDR h{hwnd, static_cast<UINT_PTR>(GetDlgCtrlID(hwnd)), code};
    SendMessageW(parent, WM_NOTIFY, static_cast<WPARAM>(h.idFrom), reinterpret_cast<LPARAM>(&h));
}

void notify_change(HWND hwnd) {
    HWND parent = GetParent(hwnd);
    if (!parent || !(style_of(hwnd) & WS_CHILD))
        return;
    NMDATETIMECHANGE n{};
    n.nmhdr = NMHDR{hwnd, static_cast<UINT_PTR>(GetDlgCtrlID(hwnd)), DTN_DATETIMECHANGE};
    n.dwFlags = GDT_VALID;
    // Reads the value back from the state, so set_value must have stored the new one before this
    // is called.
    n.st = with_weekday(datetime_state(hwnd).value);
    SendMessageW(parent, WM_NOTIFY, static_cast<WPARAM>(n.nmhdr.idFrom),
                 reinterpret_cast<LPARAM>(&n));
}

// Takes a new value when it exists and lies in the range; false (the value kept) otherwise.
bool set_value(HWND hwnd, const SYSTEMTIME &t) {
    // Sends no notification itself: callers acting for the user follow a true result with
    // notify_change, while the message handlers stay silent.
    Picker &p = datetime_state(hwnd);
    if (!valid_time(t) || !in_range(t, p.range_flags, p.range))
        return false;
    p.value = with_weekday(t);
    InvalidateRect(hwnd, nullptr, FALSE);
    return true;
}

// Gives the literal text for a separator and the locale's formatting of the value for a field, or
// an empty text when formatting fails.
std::u16string piece_text(const Picker &p, const Piece &piece) {
    if (piece.field == Field::None)
        return piece.picture;
    char16_t buf[16];
    if (!GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &p.value, piece.picture, buf, 16))
        return u"";
    return buf;
}

// The texts of the time's pieces and their left and right edges from x.
struct Laid {
    std::u16string text;
    int left, right;
    Field field;
};
// The font must already be selected into `dc`, since the widths are measured with it. Each piece
// starts where the last one ended: with x at 3 and a first piece 6 px wide, the second starts at
// 9.
std::vector<Laid> lay_out_time(HWND hwnd, HDC dc, int x) {
    std::vector<Laid> out;
    for (const Piece &piece : kTimePieces) {
        const std::u16string t = piece_text(datetime_state(hwnd), piece);
        SIZE s{};
        GetTextExtentPoint32W(dc, t.c_str(), static_cast<int>(t.size()), &s);
        out.push_back(Laid{t, x, x + static_cast<int>(s.cx), piece.field});
        x += static_cast<int>(s.cx);
    }
    return out;
}

int field_index(Field f) {
    return static_cast<int>(f);
}

std::u16string datetime_date_text(HWND hwnd) {
    char16_t buf[64];
    const DWORD flags = (style_of(hwnd) & DTS_LONGDATEFORMAT) ? DATE_LONGDATE : DATE_SHORTDATE;
    if (!GetDateFormatW(LOCALE_USER_DEFAULT, flags, &datetime_state(hwnd).value, nullptr, buf, 64))
        return u"";
    return buf;
}

void datetime_paint(HWND hwnd) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    if (!dc)
        return;
    Picker &p = datetime_state(hwnd);
    RECT all;
    GetClientRect(hwnd, &all);
    const bool enabled = IsWindowEnabled(hwnd) != FALSE;
    const bool focused = GetFocus() == hwnd;
    fill_solid(dc, all, RGB(255, 255, 255));
    // The old font is put back before EndPaint, so the device context is not released with the
    // control's font still selected.
    HGDIOBJ old = SelectObject(dc, gwe::detail::control_font(p.font));
    SetBkMode(dc, TRANSPARENT);
    const COLORREF text = enabled ? RGB(0, 0, 0) : gwe::detail::kGreyText;
    RECT field = all;
    InflateRect(&field, -2, -1);
    if (time_style(hwnd)) {
        // The inset of 2 plus 1 starts the text at x = 3, the same start that field_at uses;
        // change both together or taps will select the wrong field.
        for (const Laid &l : lay_out_time(hwnd, dc, field.left + 1)) {
            RECT r{l.left, field.top, l.right, field.bottom};
            const bool selected =
                focused && l.field != Field::None && field_index(l.field) == p.field;
            if (selected)
                fill_solid(dc, r, gwe::detail::kHighlight);
            SetTextColor(dc, selected ? RGB(255, 255, 255) : text);
            DrawTextW(dc, l.text.c_str(), static_cast<int>(l.text.size()), &r,
                      DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        }
    } else {
        field.right = datetime_arrow_rect(hwnd).left - 1;
        // While the calendar is down the date loses its highlight, though the picker still has the
        // focus.
        if (focused && !p.calendar) {
            fill_solid(dc, field, gwe::detail::kHighlight);
            SetTextColor(dc, RGB(255, 255, 255));
        } else {
            SetTextColor(dc, text);
        }
        const std::u16string s = datetime_date_text(hwnd);
        RECT t = field;
        t.left += 1;
        DrawTextW(dc, s.c_str(), static_cast<int>(s.size()), &t,
                  DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
        const RECT arrow = datetime_arrow_rect(hwnd);
        const bool down = p.calendar || (p.press.tracking && p.press.inside);
        fill_solid(dc, arrow, down ? RGB(0, 0, 0) : gwe::detail::kFace);
        HBRUSH mark = static_cast<HBRUSH>(GetStockObject(down ? WHITE_BRUSH : BLACK_BRUSH));
        const int cx = (arrow.left + arrow.right) / 2;
        const int cy = (arrow.top + arrow.bottom) / 2 - 1;
        // Draws a triangle pointing down as four rows, each 1 px high and 2 px narrower than the
        // one above: 7, 5, 3 and 1 px wide.
        for (int k = 0; k < 4; ++k) {
            RECT a{cx - 3 + k, cy + k, cx + 4 - k, cy + k + 1};
            FillRect(dc, &a, mark);
        }
        RECT line{arrow.left, all.top, arrow.left + 1, all.bottom};
        FillRect(dc, &line, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    }
    // Drawn last so that the fills above cannot cover the frame.
    FrameRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    SelectObject(dc, old);
    EndPaint(hwnd, &ps);
}

// Shows the month calendar below the picker and runs the nested loop until it closes.
void drop(HWND hwnd) {
    if (datetime_state(hwnd).calendar)
        return;
    notify_code(hwnd, DTN_DROPDOWN);
    // The parent's handler for the notification may have destroyed the picker, and its state must
    // not be touched after that.
    if (!IsWindow(hwnd))
        return;
    CalendarLink link{hwnd, datetime_state(hwnd).font};
    // Made without an owner, so the link tells it whom to notify. It does not take the activation
    // either, which leaves the keys with the picker for the loop below to pass on.
    HWND cal = CreateWindowExW(WS_EX_TOPMOST | WS_EX_NOACTIVATE, MONTHCAL_CLASSW, u"",
                               WS_POPUP | WS_BORDER, 0, 0, 0, 0, nullptr, nullptr, nullptr, &link);
    if (!cal)
        return;
    RECT need{};
    SendMessageW(cal, MCM_GETMINREQRECT, 0, reinterpret_cast<LPARAM>(&need));
    // Adds the 1-px border on each side to the size the calendar asks for.
    const int w = need.right + 2, h = need.bottom + 2;
    RECT wr;
    GetWindowRect(hwnd, &wr);
    // Keeps the calendar on the screen sideways; one wider than the screen starts at 0, as the
    // inner max stops the upper bound from going negative.
    int left = std::clamp<int>(wr.left, 0, std::max(0, kScreenWidth - w));
    int top = wr.bottom;
    // Goes above the picker only when it does not fit below and does fit above; otherwise it stays
    // below, even if its end is cut off.
    if (top + h > kScreenHeight && wr.top - h >= 0)
        top = wr.top - h;
    MoveWindow(cal, left, top, w, h, FALSE);
    Picker &p = datetime_state(hwnd);
    SendMessageW(cal, MCM_SETRANGE, p.range_flags, reinterpret_cast<LPARAM>(p.range));
    SendMessageW(cal, MCM_SETCURSEL, 0, reinterpret_cast<LPARAM>(&p.value));
    p.calendar = cal;
    p.picked = false;
    ShowWindow(cal, SW_SHOWNA);
    UpdateWindow(cal);
    InvalidateRect(hwnd, nullptr, FALSE);
    bool cancelled = false;
    // The first function ends the loop and the second returns true for messages it has dealt with.
    // The window tests come first in the end condition, so the state of a destroyed picker is not
    // asked for.
    gwe::run_modal(
        [&] {
            return !IsWindow(hwnd) || !IsWindow(cal) || datetime_state(hwnd).picked || cancelled;
        },
        [&](MSG &m) {
            if (m.message >= WM_MOUSEFIRST && m.message <= WM_MOUSELAST) {
                // Mouse messages for the calendar, or sent while it holds the capture, go on as
                // usual. Others are dropped, but only a press cancels; a mere move outside does
                // not.
                if (m.hwnd == cal || GetCapture() == cal)
                    return false;
                if (m.message == WM_LBUTTONDOWN || m.message == WM_LBUTTONDBLCLK) {
                    // A tap outside closes the calendar and goes nowhere else.
                    cancelled = true;
                    gwe::detail::swallow_rest_of_press();
                }
                return true;
            }
            if (m.message == WM_KEYDOWN) {
                switch (m.wParam) {
                case VK_ESCAPE:
                    cancelled = true;
                    return true;
                case VK_RETURN:
                    // Enter accepts the day the calendar has selected at that moment, which is
                    // read after the loop.
                    datetime_state(hwnd).picked = true;
                    return true;
                case VK_LEFT:
                case VK_RIGHT:
                case VK_UP:
                case VK_DOWN:
                    SendMessageW(cal, WM_KEYDOWN, m.wParam, m.lParam);
                    return true;
                default:
                    return false;
                }
            }
            return false;
        });
    if (!IsWindow(hwnd))
        return;
    SYSTEMTIME day{};
    // The day must be read before the calendar is destroyed below, and a calendar that has already
    // gone counts as no choice.
    const bool picked = datetime_state(hwnd).picked && IsWindow(cal) &&
                        SendMessageW(cal, MCM_GETCURSEL, 0, reinterpret_cast<LPARAM>(&day));
    // Cleared before the window is destroyed, so that nothing run by its destruction finds a
    // calendar that is going away.
    datetime_state(hwnd).calendar = nullptr;
    datetime_state(hwnd).picked = false;
    if (IsWindow(cal))
        DestroyWindow(cal);
    InvalidateRect(hwnd, nullptr, FALSE);
    if (picked) {
        SYSTEMTIME t = datetime_state(hwnd).value;
        // Picking the day already shown sends no change notification. For another day only the
        // date is replaced; the time of day is kept.
        const bool changed = t.wYear != day.wYear || t.wMonth != day.wMonth || t.wDay != day.wDay;
        t.wYear = day.wYear;
        t.wMonth = day.wMonth;
        t.wDay = day.wDay;
        if (changed && set_value(hwnd, t))
            notify_change(hwnd);
    }
    // Tested again because the change notification may have led the parent to destroy the picker.
    // The close notification follows the change, and it is sent after a cancel too.
    if (IsWindow(hwnd))
        notify_code(hwnd, DTN_CLOSEUP);
}

// Steps a time field by `delta`, wrapping within it.
void step_field(HWND hwnd, int delta) {
    SYSTEMTIME t = datetime_state(hwnd).value;
    switch (static_cast<Field>(datetime_state(hwnd).field)) {
    case Field::Hour:
        // Adding 24 first keeps the sum from going negative: hour 0 stepped by -1 gives 23. The
        // minutes and seconds do the same with 60, and 59 stepped up gives 0 without a carry into
        // the next field.
        t.wHour = static_cast<WORD>((t.wHour + 24 + delta) % 24);
        break;
    case Field::Minute:
        t.wMinute = static_cast<WORD>((t.wMinute + 60 + delta) % 60);
        break;
    case Field::Second:
        t.wSecond = static_cast<WORD>((t.wSecond + 60 + delta) % 60);
        break;
    case Field::Marker:
        // Moves the hour by half a day whatever the sign of `delta`: 9 becomes 21, and 21 becomes
        // 9.
        t.wHour = static_cast<WORD>((t.wHour + 12) % 24);
        break;
    case Field::None:
        return;
    }
    if (set_value(hwnd, t))
        notify_change(hwnd);
}

// The time field under a client x, or -1.
int field_at(HWND hwnd, int x) {
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = SelectObject(dc, gwe::detail::control_font(datetime_state(hwnd).font));
    const std::vector<Laid> laid = lay_out_time(hwnd, dc, 3);
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    int nearest = -1, best = 1 << 30;
    for (const Laid &l : laid) {
        if (l.field == Field::None)
            continue;
        // The distance is 0 inside a field, whose right edge is exclusive. A tap on a separator or
        // beyond the text therefore selects the nearest field, and on a tie the one further left.
        const int d = x < l.left ? l.left - x : x >= l.right ? x - l.right + 1 : 0;
        if (d < best) {
            best = d;
            nearest = field_index(l.field);
        }
    }
    return nearest;
}

} // namespace

LRESULT datetime_window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
    case WM_GETDLGCODE:
        // Makes a dialog pass the arrow keys to the picker instead of moving the focus with them.
        return DLGC_WANTARROWS;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        if (style_of(hwnd) & WS_TABSTOP)
            SetFocus(hwnd);
        if (time_style(hwnd)) {
            const int f = field_at(hwnd, GET_X_LPARAM(lparam));
            if (f >= 0 && f != datetime_state(hwnd).field) {
                datetime_state(hwnd).field = f;
                InvalidateRect(hwnd, nullptr, FALSE);
            }
            return 0;
        }
        [[fallthrough]];
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
    case WM_CAPTURECHANGED: {
        if (time_style(hwnd))
            return 0;
        // The press is tracked over the whole window, so a click on the date drops the calendar
        // just as one on the arrow does.
        const auto r = datetime_state(hwnd).press.on(hwnd, msg, lparam);
        if (r != gwe::detail::Press::Result::None)
            InvalidateRect(hwnd, nullptr, FALSE);
        if (r == gwe::detail::Press::Result::Clicked)
            drop(hwnd);
        return 0;
    }
    case WM_KEYDOWN:
        if (!time_style(hwnd))
            return 0;
        switch (wparam) {
        case VK_UP:
            step_field(hwnd, 1);
            break;
        case VK_DOWN:
            step_field(hwnd, -1);
            break;
        case VK_LEFT:
        case VK_RIGHT:
            datetime_state(hwnd).field =
                (datetime_state(hwnd).field + (wparam == VK_LEFT ? kFields - 1 : 1)) % kFields;
            InvalidateRect(hwnd, nullptr, FALSE);
            break;
        default:
            break;
        }
        return 0;
    case WM_NOTIFY: {
        const auto *h = reinterpret_cast<const NMHDR *>(lparam);
        // Only the picker's own calendar counts. The flag just ends the loop in drop, which then
        // reads the day and closes the calendar.
        if (h && h->hwndFrom == datetime_state(hwnd).calendar && h->code == MCN_SELECT)
            datetime_state(hwnd).picked = true;
        return 0;
    }
    case DTM_GETSYSTEMTIME:
        if (!lparam)
            return static_cast<LRESULT>(GDT_ERROR);
        *reinterpret_cast<SYSTEMTIME *>(lparam) = with_weekday(datetime_state(hwnd).value);
        return GDT_VALID;
    case DTM_SETSYSTEMTIME:
        // Only GDT_VALID is accepted, as the picker has no state without a date.
        if (wparam != GDT_VALID || !lparam)
            return FALSE;
        return set_value(hwnd, *reinterpret_cast<const SYSTEMTIME *>(lparam)) ? TRUE : FALSE;
    case DTM_SETRANGE: {
        Picker &p = datetime_state(hwnd);
        if (!set_range(wparam, lparam, &p.range_flags, p.range))
            return FALSE;
        // The value moves into the new range, keeping its time.
        SYSTEMTIME t = p.value;
        const long day = *day_number(t);
        const long to = clamp_day(day, p.range_flags, p.range);
        // A value already inside the range is left alone, and one that is moved sends no
        // notification.
        if (to != day) {
            const SYSTEMTIME d = date_of(to);
            t.wYear = d.wYear;
            t.wMonth = d.wMonth;
            t.wDay = d.wDay;
            set_value(hwnd, t);
        }
        if (p.calendar)
            SendMessageW(p.calendar, MCM_SETRANGE, p.range_flags, lparam);
        return TRUE;
    }
    case DTM_GETRANGE:
        return get_range(lparam, datetime_state(hwnd).range_flags, datetime_state(hwnd).range);
    case DTM_GETMONTHCAL:
        return reinterpret_cast<LRESULT>(datetime_state(hwnd).calendar);
    case WM_DESTROY:
        // Closes a calendar still down when the picker goes; the loop in drop then ends on its
        // window tests.
        if (HWND cal = datetime_state(hwnd).calendar) {
            datetime_state(hwnd).calendar = nullptr;
            DestroyWindow(cal);
        }
        return 0;
    default:
        return gwe::detail::control_default<Picker>(hwnd, msg, wparam, lparam, datetime_paint);
    }
}

} // namespace commctrl::detail
