// Dialog data exchange both ways, a refused exchange that keeps everything as it was, and
// property sheets: pages made when first shown, a page that refuses to be left, OK reaching the
// pages that were made.

#include "library.h"

#include "support/golden.h"

#include "mfc/afx.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

using gwe::res::DialogItem;
using gwe::res::DialogTemplate;

namespace {

// The radio ids have to stay consecutive: CheckRadioButton takes kRadio1 to kRadio3 as a range and
// clears the other buttons within it.
enum : int {
    kName = 10,
    kCount = 11,
    kCheck = 12,
    kRadio1 = 13,
    kRadio2 = 14,
    kRadio3 = 15,
    kCombo = 16,
    kSlider = 17,
    kSmall = 18
};

// Order and WS_GROUP matter here. The group opened by "One" runs until the next item with
// WS_GROUP, which is the combo box, so DDX_Radio counts exactly three buttons from kRadio1.
// Without the flag on the combo box the group would run on past "Three".
const DialogItem kItems[] = {
    {gwe::res::kEdit, u"", 0, kName, WS_BORDER | WS_TABSTOP | WS_VISIBLE, 0, {4, 4, 100, 16}},
    {gwe::res::kEdit, u"", 0, kCount, WS_BORDER | WS_TABSTOP | WS_VISIBLE, 0, {4, 20, 100, 32}},
    {gwe::res::kButton,
     u"Check",
     0,
     kCheck,
     BS_AUTOCHECKBOX | WS_TABSTOP | WS_VISIBLE,
     0,
     {4, 36, 100, 46}},
    {gwe::res::kButton,
     u"One",
     0,
     kRadio1,
     BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP | WS_VISIBLE,
     0,
     {4, 50, 60, 60}},
    {gwe::res::kButton, u"Two", 0, kRadio2, BS_AUTORADIOBUTTON | WS_VISIBLE, 0, {4, 62, 60, 72}},
    {gwe::res::kButton, u"Three", 0, kRadio3, BS_AUTORADIOBUTTON | WS_VISIBLE, 0, {4, 74, 60, 84}},
    {gwe::res::kComboBox,
     u"",
     0,
     kCombo,
     CBS_DROPDOWNLIST | WS_GROUP | WS_TABSTOP | WS_VISIBLE,
     0,
     {4, 88, 100, 100}},
    {TRACKBAR_CLASSW, u"", 0, kSlider, WS_TABSTOP | WS_VISIBLE, 0, {4, 104, 100, 116}},
    {gwe::res::kEdit, u"", 0, kSmall, WS_BORDER | WS_TABSTOP | WS_VISIBLE, 0, {4, 120, 100, 132}},
};
const DialogTemplate kTemplate{
    0, WS_POPUP | WS_CAPTION | DS_MODALFRAME, 0, {0, 0, 110, 140}, u"Data", nullptr, 0, kItems};

// The defaults double as the expected control contents after initialisation. The comparison covers
// all seven members, since the test uses it to prove that a refusal stored nothing; a member added
// here needs a term there too, or a partial store of it would go unseen.
struct Values {
    CString name = u"Home";
    int count = 12;
    int check = 1;
    int radio = 2;
    int combo = 1;
    int slider = 30;
    UINT small = 7;
    bool operator==(const Values &o) const {
        return name == o.name && count == o.count && check == o.check && radio == o.radio &&
               combo == o.combo && slider == o.slider && small == o.small;
    }
};

class DataDialog : public CDialog {
public:
    // The slider is a common control, so its window class has to be registered before the dialog
    // is created from the template.
    DataDialog() {
        InitCommonControls();
        InitModalIndirect(&kTemplate);
    }
    Values v;
    // Runs in both directions, with dx telling which. DDV_MaxChars has to follow the exchange of
    // the name directly, because a failed check puts the focus on the control exchanged last. The
    // unsigned edit comes last on purpose for the test: when "-1" is refused there, the six values
    // before it have already been read, and still none may reach v.
    void DoDataExchange(CDataExchange *dx) override {
        DDX_Text(dx, kName, v.name);
        DDV_MaxChars(dx, v.name, 8);
        DDX_Text(dx, kCount, v.count);
        DDX_Check(dx, kCheck, v.check);
        DDX_Radio(dx, kRadio1, v.radio);
        DDX_CBIndex(dx, kCombo, v.combo);
        DDX_Slider(dx, kSlider, v.slider);
        DDX_Text(dx, kSmall, v.small);
    }
    BOOL OnInitDialog() override {
        // The entries go in before the base call, which performs the first exchange: DDX_CBIndex
        // can select index 1 ("Track") only once the list holds it.
        for (const char16_t *s : {u"North", u"Track", u"Course"})
            SendDlgItemMessage(kCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
        return CDialog::OnInitDialog();
    }
};

// Reads a control's text through a fixed buffer of 64 units. The returned length leaves out the
// terminator, so resizing to it drops the unused tail; longer texts would be cut at 63.
std::u16string item_text(HWND d, int id) {
    std::u16string s(64, u'\0');
    s.resize(static_cast<std::size_t>(GetDlgItemTextW(d, id, s.data(), 64)));
    return s;
}

// Runs the dialog modally on the UI thread while the test thread changes the controls through jobs
// and calls UpdateData itself. The good case comes last in the table, so each refusal is compared
// with the untouched defaults, and the OK button is tried only afterwards.
TEST(DataExchange, BothWaysAndARefusalStoresNothing) {
    mfctest::Library lib;
    DataDialog dlg;
    // -5 stands for "DoModal has not returned"; neither IDOK nor IDCANCEL has that value. It is
    // atomic because the UI thread writes it and the test thread reads it.
    std::atomic<INT_PTR> result{-5};
    lib.ui.run([&] { result = dlg.DoModal(); });
    HWND d = dlg.m_hWnd;
    ASSERT_NE(d, nullptr);
    // The members went into the controls at initialisation.
    lib.ui.call([&] {
        EXPECT_EQ(item_text(d, kName), u"Home");
        EXPECT_EQ(item_text(d, kCount), u"12");
        EXPECT_EQ(IsDlgButtonChecked(d, kCheck), BST_CHECKED);
        // The radio value counts from zero within the group, so 2 is the third button.
        EXPECT_EQ(IsDlgButtonChecked(d, kRadio3), BST_CHECKED);
        EXPECT_EQ(SendDlgItemMessageW(d, kCombo, CB_GETCURSEL, 0, 0), 1);
        EXPECT_EQ(SendDlgItemMessageW(d, kSlider, TBM_GETPOS, 0, 0), 30);
        EXPECT_EQ(SendDlgItemMessageW(d, kName, EM_GETLIMITTEXT, 0, 0), 8) << "DDV_MaxChars";
    });
    // Each bad row spoils one field only, so the focus afterwards shows which field was refused.
    // 99999999999 is above the int maximum of 2147483647, and "Far away place" has 14 characters
    // against the limit of 8. The focus of the good row is not looked at.
    struct Case {
        const char *what;
        const char16_t *name, *count, *small;
        bool good;
        int focus; // the control that has the focus after a refusal
    } cases[] = {
        {"not a number", u"Work", u"12x", u"3", false, kCount},
        {"too large for an int", u"Work", u"99999999999", u"3", false, kCount},
        {"negative for an unsigned", u"Work", u"5", u"-1", false, kSmall},
        {"blank", u"Work", u"  ", u"3", false, kCount},
        {"longer than allowed", u"Far away place", u"5", u"3", false, kName},
        {"good, with blanks around", u"Work", u" -40 ", u"3", true, 0},
    };
    for (const Case &c : cases) {
        gwe::clear_message_boxes();
        const Values before = dlg.v;
        BOOL ok = FALSE;
        lib.ui.call([&] {
            // Zero lifts the limit of 8 that DDV_MaxChars gave the edit control, so the control
            // itself cannot be what stops the long name and the refusal has to come from the
            // exchange.
            SendDlgItemMessageW(d, kName, EM_LIMITTEXT, 0, 0);
            SetDlgItemTextW(d, kName, c.name);
            SetDlgItemTextW(d, kCount, c.count);
            SetDlgItemTextW(d, kSmall, c.small);
            // The check box and the radio group are changed as well, from 1 and 2 to 0 and 0, so
            // that a store of only some members would show in the comparison with the earlier
            // values.
            CheckDlgButton(d, kCheck, BST_UNCHECKED);
            CheckRadioButton(d, kRadio1, kRadio3, kRadio1);
            ok = dlg.UpdateData(TRUE);
        });
        EXPECT_EQ(ok != FALSE, c.good) << c.what;
        if (c.good) {
            EXPECT_TRUE(gwe::message_boxes().empty()) << c.what;
            EXPECT_EQ(dlg.v.name, CString(u"Work"));
            EXPECT_EQ(dlg.v.count, -40);
            EXPECT_EQ(dlg.v.check, 0);
            EXPECT_EQ(dlg.v.radio, 0);
            EXPECT_EQ(dlg.v.small, 3u);
            continue;
        }
        // One box and no more: the exchange ends at the first refused field instead of reporting
        // the later ones too.
        EXPECT_EQ(gwe::message_boxes().size(), 1u) << c.what;
        EXPECT_TRUE(dlg.v == before) << c.what << ": nothing stored";
        HWND focus = nullptr;
        // GetFocus answers for the calling thread's windows, so it has to be asked on the UI
        // thread.
        lib.ui.call([&] { focus = GetFocus(); });
        EXPECT_EQ(focus, GetDlgItem(d, c.focus)) << c.what;
    }
    // OK ends the dialog only after a good exchange.
    lib.ui.call([&] { SetDlgItemTextW(d, kCount, u"many"); });
    // Posted, not called directly, so that the command arrives through the dialog's own modal loop
    // as a tap on OK would.
    lib.ui.call([&] { dlg.PostMessage(WM_COMMAND, IDOK); });
    lib.ui.settle();
    // Still the starting value, so DoModal is still running after the refused OK.
    EXPECT_EQ(result, -5);
    lib.ui.call([&] { SetDlgItemTextW(d, kCount, u"8"); });
    lib.ui.call([&] { dlg.PostMessage(WM_COMMAND, IDOK); });
    lib.ui.settle();
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(dlg.v.count, 8);
}

// ---- Dates and the list control ----

enum : int { kDate = 20, kTime = 21, kCalendar = 22, kIcons = 23 };

// One picker shows only the date and the other only the time, yet the test expects the full date
// and time back from both: the format governs the display, not what the control holds.
const DialogItem kDateItems[] = {
    {DATETIMEPICK_CLASSW,
     u"",
     0,
     kDate,
     DTS_SHORTDATEFORMAT | WS_TABSTOP | WS_VISIBLE,
     0,
     {4, 4, 80, 16}},
    {DATETIMEPICK_CLASSW,
     u"",
     0,
     kTime,
     DTS_TIMEFORMAT | WS_TABSTOP | WS_VISIBLE,
     0,
     {84, 4, 150, 16}},
    {MONTHCAL_CLASSW, u"", 0, kCalendar, WS_TABSTOP | WS_VISIBLE, 0, {4, 20, 120, 100}},
    {WC_LISTVIEWW, u"", 0, kIcons, LVS_ICON | LVS_SINGLESEL | WS_VISIBLE, 0, {4, 104, 150, 150}},
};
const DialogTemplate kDateTemplate{
    0, WS_POPUP | WS_CAPTION | DS_MODALFRAME, 0, {0, 0, 160, 160}, u"When", nullptr, 0, kDateItems};

class DateDialog : public CDialog {
public:
    // The pickers, the calendar and the list view are common controls too, so their classes are
    // registered before the template is used.
    DateDialog() {
        InitCommonControls();
        InitModalIndirect(&kDateTemplate);
    }
    CTime date, time, day;
    CListCtrl icons;
    // DDX_Control attaches the member to its window on the first exchange and leaves an attached
    // one alone, so UpdateData can be repeated in either direction.
    void DoDataExchange(CDataExchange *dx) override {
        DDX_DateTimeCtrl(dx, kDate, date);
        DDX_DateTimeCtrl(dx, kTime, time);
        DDX_MonthCalCtrl(dx, kCalendar, day);
        DDX_Control(dx, kIcons, icons);
    }
};

// Renders the time in local fields. Narrowing each UTF-16 unit to a char loses nothing because
// this format yields only digits, hyphens, colons and a space.
std::string local_text(const CTime &t) {
    const CString s = t.Format(u"%Y-%m-%d %H:%M:%S");
    return std::string(s.GetString(), s.GetString() + s.GetLength());
}

// Times go into the pickers and the calendar and come back as they were, around the changes to
// and from daylight time and on 29 February; the calendar keeps the day only. The hour that
// occurs twice in autumn is left out: a local time names its first occurrence.
TEST(DataExchange, DatesRoundTripThroughPickersAndCalendar) {
    mfctest::Library lib;
    // Daylight time from the second Sunday of March, 2:00, to the first Sunday of November, 2:00
    // (UTC-5, daylight UTC-4).
    TIME_ZONE_INFORMATION tz{};
    // Biases are in minutes and are added to local time to get UTC: 300 in winter, 300 - 60 = 240
    // in summer.
    tz.Bias = 300;
    tz.DaylightBias = -60;
    // With a year of 0 the fields read as month, weekday, which occurrence of it in the month, and
    // hour: month 11, Sunday (0), the first, at 2:00.
    tz.StandardDate = {0, 11, 0, 1, 2, 0, 0, 0};
    tz.DaylightDate = {0, 3, 0, 2, 2, 0, 0, 0};
    // Has to come before the cases are built, since CTime turns local fields into an instant when
    // it is constructed.
    ASSERT_TRUE(SetTimeZoneInformation(&tz));
    DateDialog dlg;
    lib.ui.run([&] { dlg.DoModal(); });
    ASSERT_NE(dlg.m_hWnd, nullptr);
    // The two spring cases sit on either side of the jump: 01:59:59 is 06:59:59 UTC and 03:00:00
    // is 07:00:00 UTC, one second apart. A conversion using the wrong offset would be out by an
    // hour.
    struct Case {
        const char *what;
        CTime t;
        const char *day; // what the calendar gives back
    } cases[] = {
        {"29 February", CTime(2024, 2, 29, 12, 34, 56), "2024-02-29 00:00:00"},
        {"before the spring change", CTime(2024, 3, 10, 1, 59, 59), "2024-03-10 00:00:00"},
        {"after the spring change", CTime(2024, 3, 10, 3, 0, 0), "2024-03-10 00:00:00"},
        {"the day after", CTime(2024, 3, 11, 2, 30, 0), "2024-03-11 00:00:00"},
        {"before the autumn change", CTime(2024, 11, 3, 0, 59, 59), "2024-11-03 00:00:00"},
        {"after the autumn change", CTime(2024, 11, 3, 2, 0, 0), "2024-11-03 00:00:00"},
        {"the last of February 2100, a common year", CTime(2100, 2, 28, 23, 59, 59),
         "2100-02-28 00:00:00"},
    };
    for (const Case &c : cases) {
        BOOL ok = FALSE;
        lib.ui.call([&] {
            dlg.date = dlg.time = dlg.day = c.t;
            dlg.UpdateData(FALSE);
            // The members are emptied between the two exchanges, so the values compared below can
            // only have come out of the controls.
            dlg.date = dlg.time = dlg.day = CTime();
            ok = dlg.UpdateData(TRUE);
        });
        EXPECT_TRUE(ok) << c.what;
        EXPECT_EQ(local_text(dlg.date), local_text(c.t)) << c.what;
        EXPECT_EQ(dlg.date, c.t) << c.what;
        EXPECT_EQ(dlg.time, c.t) << c.what;
        EXPECT_EQ(local_text(dlg.day), c.day) << c.what;
    }
    // A range refuses what lies outside it; the exchange leaves the control as it was.
    lib.ui.call([&] {
        CDateTimeCtrl picker;
        picker.Attach(dlg.GetDlgItem(kDate)->m_hWnd);
        // 1 June 2024 lies inside this range and 1 June 2025 outside it. The second
        // UpdateData(FALSE) therefore changes nothing in the picker, and reading back replaces the
        // 2025 member with the 2024 time.
        const CTime min(2024, 1, 1, 0, 0, 0), max(2024, 12, 31, 0, 0, 0);
        EXPECT_TRUE(picker.SetRange(&min, &max));
        CTime got_min, got_max;
        EXPECT_EQ(picker.GetRange(&got_min, &got_max), GDTR_MIN | GDTR_MAX);
        EXPECT_EQ(got_min, min);
        dlg.date = CTime(2024, 6, 1, 8, 0, 0);
        dlg.UpdateData(FALSE);
        dlg.date = CTime(2025, 6, 1, 8, 0, 0);
        dlg.UpdateData(FALSE);
        dlg.UpdateData(TRUE);
        EXPECT_EQ(local_text(dlg.date), "2024-06-01 08:00:00");
        // The window belongs to the dialog. Letting go of the handle keeps the local wrapper's
        // destructor from destroying the control.
        picker.Detach();
    });
    // The list control bound by DDX_Control.
    lib.ui.call([&] {
        CListCtrl &l = dlg.icons;
        // A failed ASSERT inside a job returns from that lambda only, so the test still goes on to
        // end the dialog below.
        ASSERT_NE(l.m_hWnd, nullptr);
        EXPECT_EQ(l.InsertItem(0, u"Home"), 0);
        EXPECT_EQ(l.InsertItem(1, u"A rather longer name than fits"), 1);
        EXPECT_TRUE(l.SetItemData(1, 77));
        EXPECT_EQ(l.GetItemCount(), 2);
        EXPECT_EQ(l.GetItemData(1), 77u);
        EXPECT_EQ(l.GetItemText(1, 0), CString(u"A rather longer name than fits"));
        EXPECT_TRUE(l.SetItemState(1, LVIS_SELECTED, LVIS_SELECTED));
        EXPECT_EQ(l.GetNextItem(-1, LVNI_SELECTED), 1);
        RECT icon{};
        ASSERT_TRUE(l.GetItemRect(1, &icon, LVIR_ICON));
        UINT flags = 0;
        // The centre of the icon rectangle is used so that the hit is reported on the icon and not
        // on the label.
        EXPECT_EQ(
            l.HitTest(CPoint((icon.left + icon.right) / 2, (icon.top + icon.bottom) / 2), &flags),
            1);
        EXPECT_EQ(flags, LVHT_ONITEMICON);
        // Removing the first item moves the second down to index 0, text included.
        EXPECT_TRUE(l.DeleteItem(0));
        EXPECT_EQ(l.GetItemText(0, 0), CString(u"A rather longer name than fits"));
    });
    // The running job refers to dlg, a local of this test, so the modal loop has to finish before
    // dlg goes out of scope.
    lib.ui.call([&] { dlg.EndDialog(IDCANCEL); });
    lib.ui.settle();
}

// ---- Property sheets ----

const DialogItem kPageItems[] = {
    {gwe::res::kEdit, u"", 0, kCount, WS_BORDER | WS_TABSTOP | WS_VISIBLE, 0, {4, 4, 100, 16}},
    {gwe::res::kStatic, u"A page of settings", 0, 99, WS_VISIBLE, 0, {4, 20, 120, 30}},
};
// The three templates share their items and differ in caption, which a property sheet uses as the
// text of the page's tab.
const DialogTemplate kPageTemplate{
    0, WS_POPUP | WS_CAPTION, 0, {0, 0, 160, 100}, u"Map", nullptr, 0, kPageItems};
const DialogTemplate kPage2Template{
    0, WS_POPUP | WS_CAPTION, 0, {0, 0, 160, 100}, u"Road", nullptr, 0, kPageItems};
const DialogTemplate kPage3Template{
    0, WS_POPUP | WS_CAPTION, 0, {0, 0, 160, 100}, u"Units", nullptr, 0, kPageItems};

// Logs each notification before passing it to the base class, so the log shows the order in which
// the sheet asks, even when the base then refuses. The log belongs to the test and has to outlive
// the page.
class Page : public CPropertyPage {
public:
    Page(const DialogTemplate *t, std::vector<std::string> *log, std::string name)
        : CPropertyPage(t), log_(log), name_(std::move(name)) {}
    int value = 5;
    bool refuse_leaving = false;
    void DoDataExchange(CDataExchange *dx) override { DDX_Text(dx, kCount, value); }
    BOOL OnInitDialog() override {
        log_->push_back(name_ + ":init");
        return CPropertyPage::OnInitDialog();
    }
    BOOL OnSetActive() override {
        log_->push_back(name_ + ":set-active");
        return CPropertyPage::OnSetActive();
    }
    BOOL OnKillActive() override {
        log_->push_back(name_ + ":kill-active");
        if (refuse_leaving)
            return FALSE;
        // The base runs the page's exchange and returns FALSE when it fails, which is how a bad
        // number keeps the page active.
        return CPropertyPage::OnKillActive();
    }
    void OnOK() override { log_->push_back(name_ + ":ok"); }

private:
    std::vector<std::string> *log_;
    std::string name_;
};

// Follows the log through opening, two refused page changes, one that succeeds, and OK. The pages
// are declared before the sheet, so they outlive the sheet that points to them.
TEST(PropertySheet, LazyPagesRefusedChangeAndOk) {
    mfctest::Library lib;
    std::vector<std::string> log; // written on the UI thread, read between its jobs
    Page map(&kPageTemplate, &log, "map"), road(&kPage2Template, &log, "road"),
        units(&kPage3Template, &log, "units");
    CPropertySheet sheet(u"Map Setup");
    sheet.AddPage(&map);
    sheet.AddPage(&road);
    sheet.AddPage(&units);
    std::atomic<INT_PTR> result{-5};
    lib.ui.run([&] { result = sheet.DoModal(); });
    ASSERT_NE(sheet.m_hWnd, nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"map:init", "map:set-active"}));
    EXPECT_EQ(road.m_hWnd, nullptr) << "made when first shown";
    RECT wr{};
    lib.ui.call([&] { GetWindowRect(sheet.m_hWnd, &wr); });
    EXPECT_EQ(wr.top, 26);
    EXPECT_EQ(wr.bottom, 294);
    // The tab control reports item rectangles in its own client coordinates, while a tap takes
    // screen coordinates.
    auto tab_centre = [&](int i) {
        RECT r{};
        lib.ui.call([&] {
            sheet.GetTabControl()->GetItemRect(i, &r);
            sheet.GetTabControl()->ClientToScreen(&r);
        });
        return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    };
    const POINT road_tab = tab_centre(1);
    // 294 is the sheet's lower edge checked above, so the tab's centre has to lie below 272, in
    // the last 22 rows.
    EXPECT_GT(road_tab.y, 294 - 22) << "the tabs run along the bottom";
    // A page that refuses to be left keeps its tab.
    log.clear();
    map.refuse_leaving = true;
    lib.ui.tap(road_tab.x, road_tab.y);
    // The page being left is asked first; after its refusal the next page is not even created.
    EXPECT_EQ(log, (std::vector<std::string>{"map:kill-active"}));
    EXPECT_EQ(road.m_hWnd, nullptr);
    lib.ui.call([&] { EXPECT_EQ(sheet.GetActiveIndex(), 0); });
    // A bad number refuses too, through the page's exchange.
    map.refuse_leaving = false;
    lib.ui.call([&] { SetDlgItemTextW(map.m_hWnd, kCount, u"x"); });
    gwe::clear_message_boxes();
    lib.ui.tap(road_tab.x, road_tab.y);
    EXPECT_EQ(gwe::message_boxes().size(), 1u);
    lib.ui.call([&] { EXPECT_EQ(sheet.GetActiveIndex(), 0); });
    lib.ui.call([&] { SetDlgItemTextW(map.m_hWnd, kCount, u"9"); });
    // The attempt refused for the bad number logged a kill-active of its own, which must not mix
    // with the successful change.
    log.clear();
    lib.ui.tap(road_tab.x, road_tab.y);
    EXPECT_EQ(log, (std::vector<std::string>{"map:kill-active", "road:init", "road:set-active"}));
    // Leaving the page already stores its number; OK is not needed for that.
    EXPECT_EQ(map.value, 9);
    lib.ui.call([&] {
        EXPECT_EQ(sheet.GetActiveIndex(), 1);
        EXPECT_FALSE(IsWindowVisible(map.m_hWnd));
        // Activating the active page again does nothing.
        log.clear();
        EXPECT_TRUE(sheet.SetActivePage(1));
        EXPECT_TRUE(log.empty());
    });
    EXPECT_GOLDEN("property_sheet", lib.ui.screen());
    // OK (the task bar's "ok") reaches the two pages that were made, not the third.
    log.clear();
    lib.ui.call([&] { sheet.PostMessage(WM_COMMAND, IDOK); });
    lib.ui.settle();
    EXPECT_EQ(result, IDOK);
    // Only the active page is asked whether it can be left. After that both created pages get
    // OnOK, in the order they were added.
    EXPECT_EQ(log, (std::vector<std::string>{"road:kill-active", "map:ok", "road:ok"}));
    EXPECT_EQ(units.m_hWnd, nullptr);
}

} // namespace
