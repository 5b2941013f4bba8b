// The month calendar and the date-time picker: the calendar's grid against the civil calendar,
// dates that do not exist or lie outside the range refused, notifications for the user's taps
// and keys only, the picker's drop-down in the nested loop, the time by fields.

#include "support/golden.h"
#include "support/ui/ui.h"
#include "support/ui/window.h"

#include "commctrl/commctrl.h"
#include "gwe/dialog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using tessel::test::create_window;
using tessel::test::Ui;
using tessel::test::WindowParams;

namespace {

// The values go in unchecked and only narrowed to WORD, so a test can build a date that does not
// exist, such as at(2023, 2, 29), and hand it to a control. The day of the week and the
// milliseconds stay zero.
SYSTEMTIME at(int y, int m, int d, int h = 0, int mi = 0, int s = 0) {
    SYSTEMTIME t{};
    t.wYear = static_cast<WORD>(y);
    t.wMonth = static_cast<WORD>(m);
    t.wDay = static_cast<WORD>(d);
    t.wHour = static_cast<WORD>(h);
    t.wMinute = static_cast<WORD>(mi);
    t.wSecond = static_cast<WORD>(s);
    return t;
}

// Tests compare dates as this string, so the day of the week and the milliseconds take no part.
// The buffer holds even garbage: six WORDs of at most five digits, five separators and the
// terminator make 36 characters.
std::string text(const SYSTEMTIME &t) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay,
                  t.wHour, t.wMinute, t.wSecond);
    return buf;
}

// A white full-screen parent that records its children's notifications and the taps that
// reach it.
struct DateParent {
    HWND hwnd = nullptr;
    std::vector<UINT> notes;
    // Counts only the pen-downs that arrive at the parent itself, which is how a test sees whether
    // a tap outside a drop-down leaked through.
    int taps = 0;

    // InitCommonControls comes first because it registers the classes that child() later asks for.
    // The window's handler captures `this`, so the object must stay where it is for as long as the
    // window lives.
    void create() {
        InitCommonControls();
        hwnd = create_window(
            WindowParams{WS_POPUP | WS_VISIBLE, 0, {0, 0, 240, 320}, nullptr, 0, u"", false, true},
            [this](HWND, UINT msg, WPARAM, LPARAM l) -> std::optional<LRESULT> {
                if (msg == WM_NOTIFY)
                    notes.push_back(reinterpret_cast<const NMHDR *>(l)->code);
                if (msg == WM_LBUTTONDOWN)
                    ++taps;
                // The handler only observes: it gives no result of its own for any message, the
                // ones it records included.
                return std::nullopt;
            });
    }
    // The rectangle is given by its edges and turned into a position and a size here.
    // CreateWindowExW takes a child's id in the menu argument, hence the cast.
    HWND child(const char16_t *cls, DWORD style, RECT r, int id) {
        return CreateWindowExW(0, cls, u"", WS_CHILD | WS_VISIBLE | style, r.left, r.top,
                               r.right - r.left, r.bottom - r.top, hwnd,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    }
    // The notes since the last call.
    std::vector<UINT> take() {
        // Swapping leaves `notes` empty, so each check sees just the notifications raised since
        // the one before.
        std::vector<UINT> out;
        out.swap(notes);
        return out;
    }
};

// A harness with a parent made on its thread, destroyed there before the harness ends.
class WithParent : public ::testing::Test {
protected:
    WithParent() {
        ui.call([this] { p.create(); });
    }
    ~WithParent() override {
        // DestroyWindow works only on the thread that created the window, so the call has to go
        // through `ui` while the harness still runs.
        ui.call([this] { DestroyWindow(p.hwnd); });
    }
    // The screen point at the middle of day cell `index` of a calendar.
    POINT cell_centre(HWND cal, int index) {
        POINT pt{};
        ui.call([&] {
            // monthcal_cell answers in the calendar's client coordinates, while ui.tap wants
            // screen coordinates, so the middle is converted before it is returned.
            const RECT r = commctrl::monthcal_cell(cal, index);
            pt = POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
            ClientToScreen(cal, &pt);
        });
        return pt;
    }

    // Members are destroyed in reverse order. Declared first, `p` is still there while `ui` shuts
    // down, and the pointer captured by the parent's handler stays valid until then.
    DateParent p; // outlives the harness
    Ui ui;
};

struct MonthCalendar : WithParent {
    HWND cal = nullptr;
    // The structure starts zeroed, so a calendar that fills in nothing shows up as "0000-00-00
    // 00:00:00" and not as stack garbage.
    SYSTEMTIME selection() {
        SYSTEMTIME t{};
        ui.call([&] { SendMessageW(cal, MCM_GETCURSEL, 0, reinterpret_cast<LPARAM>(&t)); });
        return t;
    }
};
struct DatePicker : WithParent {
    HWND picker = nullptr;
    SYSTEMTIME value() {
        SYSTEMTIME t{};
        ui.call([&] { SendMessageW(picker, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&t)); });
        return t;
    }
};

// The parent is a borderless popup at the screen's origin, so these client coordinates are screen
// coordinates too and the tests tap by them directly.
constexpr RECT kCalendarAt{36, 40, 204, 166}; // the calendar's least size, 168 x 126

// Every month from 1990 to 2125: the grid starts on the Sunday on or before the first, runs 42
// days, and tells the days of the month from those before and after.
TEST_F(MonthCalendar, GridOfEveryMonthFollowsTheCivilCalendar) {
    using namespace std::chrono;
    // The whole sweep, 1632 months of 42 cells, runs inside one call on the window's thread
    // instead of crossing threads for each message.
    ui.call([&] {
        cal = p.child(MONTHCAL_CLASSW, 0, kCalendarAt, 5);
        RECT need{};
        SendMessageW(cal, MCM_GETMINREQRECT, 0, reinterpret_cast<LPARAM>(&need));
        EXPECT_EQ(need.right, kCalendarAt.right - kCalendarAt.left);
        EXPECT_EQ(need.bottom, kCalendarAt.bottom - kCalendarAt.top);
        // The cells keep their places whatever month is shown, so their middles are worked out
        // once and reused for each month.
        POINT centres[42];
        for (int i = 0; i < 42; ++i) {
            const RECT r = commctrl::monthcal_cell(cal, i);
            centres[i] = POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        }
        // Stops a broken grid from flooding the log: at most five mismatches are printed, and no
        // further year is begun once five are counted. The year in progress is still finished.
        int wrong = 0;
        for (int y = 1990; y <= 2125 && wrong < 5; ++y) {
            for (unsigned m = 1; m <= 12; ++m) {
                // Selecting a day brings its month into view, and the 15th exists in each month.
                SYSTEMTIME mid = at(y, static_cast<int>(m), 15);
                // A fatal assertion returns from the lambda only, which here ends the sweep.
                ASSERT_TRUE(SendMessageW(cal, MCM_SETCURSEL, 0, reinterpret_cast<LPARAM>(&mid)));
                const sys_days first = year{y} / month{m} / day{1};
                // Subtracting weekdays gives 0 to 6 days. 1 February 2024 is a Thursday, so the
                // grid starts four days earlier, on 28 January, and cell 4 is the 1st. When the
                // first is itself a Sunday nothing is subtracted and it takes cell 0.
                const sys_days start = first - (weekday{first} - Sunday);
                for (int i = 0; i < 42; ++i) {
                    const year_month_day want{start + days{i}};
                    MCHITTESTINFO hit{sizeof hit, centres[i], 0, {}};
                    SendMessageW(cal, MCM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit));
                    // A day of another month is told apart by which side of the first it falls on.
                    // For February 2024 cells 0 to 3 belong to the month before, 4 to 32 to the
                    // month and 33 to 41 to the month after.
                    const UINT kind = want.month() == month{m}  ? MCHT_CALENDARDATE
                                      : start + days{i} < first ? MCHT_CALENDARDATEPREV
                                                                : MCHT_CALENDARDATENEXT;
                    // Cell 0 is a Sunday, which SYSTEMTIME numbers 0, so the column alone gives
                    // the expected day of the week.
                    const bool same = hit.st.wYear == static_cast<int>(want.year()) &&
                                      hit.st.wMonth == static_cast<unsigned>(want.month()) &&
                                      hit.st.wDay == static_cast<unsigned>(want.day()) &&
                                      hit.st.wDayOfWeek == i % 7 && hit.uHit == kind;
                    if (!same && ++wrong <= 5)
                        ADD_FAILURE() << y << "-" << m << " cell " << i << ": " << text(hit.st)
                                      << " hit " << std::hex << hit.uHit;
                }
            }
        }
    });
}

// The steps run in order on one calendar, each starting from the selection and the range left by
// the one before, so they cannot be reordered. A tap on a new day is expected to send
// MCN_SELCHANGE and then MCN_SELECT, a tap on the selected day only MCN_SELECT, and a key only
// MCN_SELCHANGE.
TEST_F(MonthCalendar, OnlyTheUserNotifiesAndRefusedDatesKeepTheSelection) {
    ui.call([&] { cal = p.child(MONTHCAL_CLASSW, WS_TABSTOP, kCalendarAt, 5); });
    // February 2024 starts on a Thursday: cell 4 is the 1st.
    struct Step {
        const char *what;
        // Runs on the test's thread; the lambdas cross to the window's thread by themselves.
        std::function<void()> act;
        std::string selection;
        std::vector<UINT> notes;
    };
    auto set = [&](SYSTEMTIME t, BOOL want) {
        ui.call([&] {
            EXPECT_EQ(SendMessageW(cal, MCM_SETCURSEL, 0, reinterpret_cast<LPARAM>(&t)), want)
                << text(t);
        });
    };
    auto tap_cell = [&](int i) {
        const POINT pt = cell_centre(cal, i);
        ui.tap(pt.x, pt.y);
    };
    const std::string leap = "2024-02-29 00:00:00";
    // Day d of February is cell 4 + (d - 1): 4 + 11 is the 12th and 4 + 4 the 5th, five days
    // before the range opens. The month has 29 days, so 4 + 29 is 1 March. Right moves a day, 12
    // to 13, and Down a week, 13 to 20.
    const Step steps[] = {
        {"a leap day set", [&] { set(at(2024, 2, 29), TRUE); }, leap, {}},
        {"29 February of a common year", [&] { set(at(2023, 2, 29), FALSE); }, leap, {}},
        {"30 February", [&] { set(at(2024, 2, 30), FALSE); }, leap, {}},
        {"month 13", [&] { set(at(2024, 13, 1), FALSE); }, leap, {}},
        {"a range around it",
         [&] {
             // The minimum comes first, then the maximum. Both sides of the 29th are covered, so
             // setting the range has no cause to move the selection.
             SYSTEMTIME r[2] = {at(2024, 2, 10), at(2024, 3, 20)};
             ui.call([&] {
                 SendMessageW(cal, MCM_SETRANGE, GDTR_MIN | GDTR_MAX, reinterpret_cast<LPARAM>(r));
             });
         },
         leap,
         {}},
        {"past the range", [&] { set(at(2024, 3, 21), FALSE); }, leap, {}},
        {"a tap on the 12th",
         [&] { tap_cell(4 + 11); },
         "2024-02-12 00:00:00",
         {MCN_SELCHANGE, MCN_SELECT}},
        {"a tap on the selected day",
         [&] { tap_cell(4 + 11); },
         "2024-02-12 00:00:00",
         {MCN_SELECT}},
        {"a tap on a day before the range", [&] { tap_cell(4 + 4); }, "2024-02-12 00:00:00", {}},
        {"Right", [&] { ui.press(VK_RIGHT); }, "2024-02-13 00:00:00", {MCN_SELCHANGE}},
        {"Down", [&] { ui.press(VK_DOWN); }, "2024-02-20 00:00:00", {MCN_SELCHANGE}},
        {"a tap on 1 March, shown in grey",
         [&] { tap_cell(4 + 29); },
         "2024-03-01 00:00:00",
         {MCN_SELCHANGE, MCN_SELECT}},
    };
    for (const Step &s : steps) {
        s.act();
        // The selection is read before the notes are taken, so a notification caused by the
        // reading itself would fail the step as well.
        EXPECT_EQ(text(selection()), s.selection) << s.what;
        EXPECT_EQ(p.take(), s.notes) << s.what;
    }
    // The 1st was in the month after: March shows now. Its arrows turn the month, silently.
    auto first_shown = [&] {
        MCHITTESTINFO hit{sizeof hit, {}, 0, {}};
        ui.call([&] {
            // Cell 10 is in the shown month whatever weekday it starts on: with 0 to 6 days before
            // the first, it holds a day from the 5th to the 11th.
            const RECT r = commctrl::monthcal_cell(cal, 10);
            hit.pt = POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
            SendMessageW(cal, MCM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit));
        });
        return static_cast<int>(hit.st.wMonth);
    };
    EXPECT_EQ(first_shown(), 3);
    ui.tap(kCalendarAt.left + 5, kCalendarAt.top + 5);
    ui.tap(kCalendarAt.left + 5, kCalendarAt.top + 5);
    // Two taps on the left arrow go from March to January. The range opens on 10 February, so the
    // view may turn to a month with no day to pick.
    EXPECT_EQ(first_shown(), 1);
    EXPECT_TRUE(p.take().empty());
    ui.tap(kCalendarAt.right - 5, kCalendarAt.top + 5);
    EXPECT_EQ(first_shown(), 2);
    set(at(2024, 2, 29), TRUE);
    // The crop leaves six pixels of the parent around the calendar, so drawing outside its edges
    // would show too.
    EXPECT_GOLDEN("month_calendar", golden::crop(ui.screen(), 30, 34, 210, 172));
}

TEST_F(DatePicker, DropDownPickAndTapOutside) {
    ui.call([&] {
        picker =
            p.child(DATETIMEPICK_CLASSW, DTS_SHORTDATEFORMAT | WS_TABSTOP, {20, 40, 140, 60}, 6);
        // The short date format has no time in it; the odd time is there to prove later that
        // picking a day keeps it.
        SYSTEMTIME t = at(2024, 2, 28, 13, 45, 10);
        EXPECT_TRUE(
            SendMessageW(picker, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&t)));
        t = at(2023, 2, 29);
        EXPECT_FALSE(
            SendMessageW(picker, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&t)));
        // The day is good and only the hour is out of its 0 to 23, so the time must be checked as
        // well as the date.
        t = at(2024, 2, 28, 24, 0, 0);
        EXPECT_FALSE(
            SendMessageW(picker, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&t)));
    });
    EXPECT_EQ(text(value()), "2024-02-28 13:45:10") << "refused values change nothing";
    EXPECT_TRUE(p.take().empty()) << "messages notify nobody";
    EXPECT_GOLDEN("date_picker_closed", golden::crop(ui.screen(), 10, 30, 150, 70));
    HWND cal = nullptr;
    // Tells whether the calendar is open and also refreshes `cal`. Call it after each opening,
    // before `cal` is used, because the handle from an earlier drop-down need not be the current
    // one.
    auto dropped = [&] {
        ui.call([&] { cal = reinterpret_cast<HWND>(SendMessageW(picker, DTM_GETMONTHCAL, 0, 0)); });
        return cal != nullptr;
    };
    ui.tap(80, 50);
    ASSERT_TRUE(dropped());
    RECT cr{};
    ui.call([&] { GetWindowRect(cal, &cr); });
    EXPECT_EQ(cr.top, 60) << "below the picker";
    EXPECT_EQ(cr.left, 20);
    EXPECT_GOLDEN("date_picker_open", golden::crop(ui.screen(), 10, 30, 200, 200));
    // The 29th: February 2024 starts on a Thursday, cell 4.
    const POINT leap = cell_centre(cal, 4 + 28);
    ui.tap(leap.x, leap.y);
    EXPECT_FALSE(dropped());
    EXPECT_EQ(text(value()), "2024-02-29 13:45:10") << "the day changes, the time stays";
    // The order counts: the change is reported while the drop-down is still closing, before
    // DTN_CLOSEUP.
    EXPECT_EQ(p.take(), (std::vector<UINT>{DTN_DROPDOWN, DTN_DATETIMECHANGE, DTN_CLOSEUP}));
    // Open again; a tap outside closes it, changes nothing and reaches nobody.
    const int taps = p.taps;
    ui.tap(80, 50);
    ASSERT_TRUE(dropped());
    // The point is on the bare parent, clear of the picker and its calendar, so a tap let through
    // would raise the parent's count.
    ui.tap(200, 300);
    EXPECT_FALSE(dropped());
    EXPECT_EQ(p.taps, taps);
    EXPECT_EQ(text(value()), "2024-02-29 13:45:10");
    EXPECT_EQ(p.take(), (std::vector<UINT>{DTN_DROPDOWN, DTN_CLOSEUP}));
    // The range holds in the drop-down too: a day past it is grey and cannot be picked.
    ui.call([&] {
        // The current value, the 29th, is the last day allowed, which makes 1 March the nearest
        // day to refuse.
        SYSTEMTIME r[2] = {at(2024, 2, 1), at(2024, 2, 29)};
        SendMessageW(picker, DTM_SETRANGE, GDTR_MIN | GDTR_MAX, reinterpret_cast<LPARAM>(r));
        SYSTEMTIME t = at(2024, 3, 1);
        EXPECT_FALSE(
            SendMessageW(picker, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&t)));
    });
    ui.tap(80, 50);
    ASSERT_TRUE(dropped());
    // Cell 33 is 1 March, visible in February's grid as a day of the month after.
    const POINT march = cell_centre(cal, 4 + 29);
    ui.tap(march.x, march.y);
    EXPECT_TRUE(dropped()) << "a day outside the range is no pick";
    ui.press(VK_ESCAPE);
    EXPECT_FALSE(dropped());
    EXPECT_EQ(text(value()), "2024-02-29 13:45:10");
    // No DTN_DATETIMECHANGE in between: neither the refused tap nor Escape counts as a change.
    EXPECT_EQ(p.take(), (std::vector<UINT>{DTN_DROPDOWN, DTN_CLOSEUP}));
}

TEST_F(DatePicker, TimeByFields) {
    ui.call([&] {
        picker = p.child(DATETIMEPICK_CLASSW, DTS_TIMEFORMAT | WS_TABSTOP, {20, 40, 140, 60}, 6);
        // One step before midnight on New Year's Eve, so that any carry out of a field would show
        // in the minutes, the hour or the date.
        SYSTEMTIME t = at(2024, 12, 31, 23, 59, 30);
        SendMessageW(picker, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&t));
        // Keys go to the focused window, and focus can only be set from the thread that owns it.
        SetFocus(picker);
    });
    // The hour is selected first; a field wraps within itself and leaves the others alone.
    struct Step {
        const char *what;
        UINT key;
        std::string value;
        bool notifies;
    } steps[] = {
        {"Up on the hour", VK_UP, "2024-12-31 00:59:30", true},
        {"Right to the minutes", VK_RIGHT, "2024-12-31 00:59:30", false},
        {"Up on the minutes", VK_UP, "2024-12-31 00:00:30", true},
        {"Right to the seconds", VK_RIGHT, "2024-12-31 00:00:30", false},
        {"Right to AM/PM", VK_RIGHT, "2024-12-31 00:00:30", false},
        {"Down on AM/PM", VK_DOWN, "2024-12-31 12:00:30", true},
        {"Right wraps to the hour", VK_RIGHT, "2024-12-31 12:00:30", false},
        {"Down on the hour", VK_DOWN, "2024-12-31 11:00:30", true},
    };
    // 23 goes up to 0 with the day unchanged, and minute 59 to 0 with the hour unchanged. Down on
    // AM/PM turns hour 0 into 12. The hour field steps through all 24 hours, so Down from 12 gives
    // 11 and the time is in the morning again.
    for (const Step &s : steps) {
        ui.press(s.key);
        EXPECT_EQ(text(value()), s.value) << s.what;
        EXPECT_EQ(p.take(),
                  s.notifies ? std::vector<UINT>{DTN_DATETIMECHANGE} : std::vector<UINT>{})
            << s.what;
    }
    // A tap selects the field under it: the seconds, right of the middle of "11:00:30 AM".
    int seconds_x = 0;
    ui.call([&] {
        HDC dc = GetDC(picker);
        // The picker's own font has to be selected before measuring, or the width would not match
        // the text it draws.
        SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(picker, WM_GETFONT, 0, 0)));
        SIZE s{};
        GetTextExtentPoint32W(dc, u"11:00:", 6, &s);
        // 20 is the picker's left edge, which turns the measured width into a screen position.
        seconds_x = 20 + 3 + static_cast<int>(s.cx) + 3;
        ReleaseDC(picker, dc);
    });
    ui.tap(seconds_x, 50);
    ui.press(VK_DOWN);
    // Before the tap the hour was selected, so a tap that missed would have given 10:00:30
    // instead.
    EXPECT_EQ(text(value()), "2024-12-31 11:00:29");
    EXPECT_GOLDEN("time_picker", golden::crop(ui.screen(), 10, 30, 150, 70));
}

} // namespace
