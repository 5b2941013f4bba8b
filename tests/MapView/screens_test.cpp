// The small controls, entry dialogs and the setup sheet that the screens share: rows reordered by
// dragging and tap-and-hold in the two list kinds, the drop-down list widened to either side, the
// name entry over the input panel, the date-time dialog across a daylight-saving change, and the
// sheet with its tabs at the bottom, relabelled and refreshed when the language changes.

#include "PropPageWithRefresh.h"
#include "PropSheetFullScreen.h"
#include "ScreenDlgs.h"
#include "Tessel.h"

#include "CDP/CDP_EventSubject.h"
#include "CDP/CDP_intf.h"
#include "CDP/cdp_utl_text.h"
#include "FNT/fnt.h"
#include "GFX/gfx.h"
#include "SYS/sys.h"
#include "TXT/txt.h"
#include "UTL/utl.h"

#include "commctrl/commctrl.h"
#include "commctrl/datetime.h"
#include "gwe/inject.h"
#include "shell/aygshell.h"
#include "support/engine/engine.h"
#include "support/golden.h"
#include "support/settings/settings.h"
#include "support/ui/ui.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using tessel::test::Ui;

// The parent of the controls: it records the tap-and-hold notifications.
class ScreensParent : public CWnd {
public:
    // Win32 ties a window to the thread that creates it, and that thread must destroy it too, so
    // the tests build and reset this object inside Ui::call.
    ScreensParent() {
        CreateEx(0, AfxRegisterWndClass(0), u"parent", WS_POPUP | WS_VISIBLE, 0, 0, 240, 320,
                 nullptr, nullptr);
    }
    ~ScreensParent() override { DestroyWindow(); }
    // Answers each notification with TRUE and a zero result, so none goes on to the base class.
    // For a tap-and-hold it keeps WPARAM, the id of the control that sent it.
    BOOL OnNotify(WPARAM w, LPARAM l, LRESULT *result) override {
        const auto *hdr = reinterpret_cast<const NMHDR *>(l);
        if (hdr->code == GN_CONTEXTMENU)
            holds.push_back(static_cast<int>(w));
        *result = 0;
        return TRUE;
    }
    std::vector<int> holds;
};

class Screens : public ::testing::Test {
protected:
    void SetUp() override {
        sys_set_init();
        settings_ = std::make_unique<tessel::test::Settings>();
        gfx_init();
        fnt_init();
        cdp_font_table_init();
        app_register_resources();
        InitCommonControls();
        // The full-screen screens measure the screen through the main window.
        ui_.call([this] {
            main_ = std::make_unique<ScreensParent>();
            app_.m_pMainWnd = main_.get();
        });
    }
    void TearDown() override {
        ui_.settle();
        ui_.call([this] {
            // app_ holds a plain pointer, so it is cleared before main_ destroys the window and
            // cannot be followed to a dead object.
            app_.m_pMainWnd = nullptr;
            main_.reset();
        });
        // The windows are gone by now. The graphics go next and the settings last, the reverse of
        // the order in SetUp.
        gfx_term();
        settings_.reset();
    }

    // Members are built in this order and destroyed in reverse, so ui_ exists before the others
    // and outlives them. main_ stays empty until SetUp fills it.
    Ui ui_;
    std::unique_ptr<tessel::test::Settings> settings_;
    tessel::test::EngineStart engine_;
    CWinApp app_;
    std::unique_ptr<ScreensParent> main_;
};

// ---------------------------------------------------------------------------------------------
// The drag list

class DragList : public Screens {
protected:
    // The via list's kind (dragging, tap-and-hold anywhere) unless told otherwise.
    void make(bool drag = true, bool rows_only = false) {
        // Assigning parent_ destroys the previous parent while an old list_ may still be its
        // child. A test that calls make more than once must therefore reset list_ and then parent_
        // in between.
        ui_.call([&] {
            parent_ = std::make_unique<ScreensParent>();
            list_ = std::make_unique<CDragListBox>(1298, true, drag, rows_only);
            list_->Create(WS_CHILD | WS_VISIBLE | LBS_NOTIFY, CRect(10, 10, 230, 200),
                          parent_.get(), 1298);
            // Row i gets the text "r" plus i and the data 100 + i. The pair identifies the row
            // wherever it is moved, and rows() relies on it.
            for (int i = 0; i < 5; ++i) {
                list_->AddString(CString(std::string("r").append(std::to_string(i)).c_str()));
                list_->SetItemData(i, 100 + i);
            }
        });
    }
    void TearDown() override {
        ui_.call([&] {
            list_.reset();
            parent_.reset();
        });
        Screens::TearDown();
    }
    // A point of a row in screen coordinates: its upper or lower quarter.
    POINT at(int row, bool lower) {
        POINT p{};
        ui_.call([&] {
            RECT r{};
            list_->GetItemRect(row, &r);
            const int h = r.bottom - r.top;
            // Both points keep clear of the row's middle, where the drop side changes. For a row
            // 16 pixels high they lie 4 pixels below its top, or 5 above its bottom edge.
            p = POINT{r.left + 20, lower ? r.bottom - h / 4 - 1 : r.top + h / 4};
            list_->ClientToScreen(&p);
        });
        return p;
    }
    // Joins the row texts in list order with a space after each, so expected strings end in a
    // space too. On the way it checks that the item data travelled with the text.
    std::string rows() {
        std::string out;
        ui_.call([&] {
            for (int i = 0; i < list_->GetCount(); ++i) {
                CString t;
                list_->GetText(i, t);
                out += cdp_cstring_narrow(t);
                // The digit in the text gives the row's first index: "r3" must still carry 103.
                // This reads a single digit, so it holds for up to ten rows.
                EXPECT_EQ(list_->GetItemData(i), static_cast<DWORD_PTR>(100 + (t[1] - u'0')));
                out += ' ';
            }
        });
        return out;
    }
    static std::string cdp_cstring_narrow(const CString &t) {
        std::string s;
        for (int i = 0; i < t.GetLength(); ++i)
            s += static_cast<char>(t[i]);
        return s;
    }
    int selection() {
        // GetCurSel gives -1 when nothing is selected. Starting from -2 keeps that answer apart
        // from a call that did not run.
        int s = -2;
        ui_.call([&] { s = list_->GetCurSel(); });
        return s;
    }

    std::unique_ptr<ScreensParent> parent_;
    std::unique_ptr<CDragListBox> list_;
};

// An upper-half drop goes before the row under the pen, a lower-half drop after it. Taking r1 to
// the upper half of r3 means the gap before index 3. Removing r1 from above shifts that gap up by
// one, so the row ends, selected, at index 2.
TEST_F(DragList, ADropLandsByTheHalfOfTheRowUnderThePen) {
    const struct Case {
        const char *name;
        int from, to;
        bool lower;
        const char *rows;
        int selected;
    } cases[] = {
        {"up, lower half", 3, 1, true, "r0 r1 r3 r2 r4 ", 2},
        {"up, upper half", 3, 1, false, "r0 r3 r1 r2 r4 ", 1},
        {"down into the last row's lower half", 3, 4, true, "r0 r1 r2 r4 r3 ", 4},
        {"down, upper half", 1, 3, false, "r0 r2 r1 r3 r4 ", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        make();
        ui_.drag(at(c.from, false), at(c.to, c.lower), 4);
        ui_.settle();
        EXPECT_EQ(rows(), c.rows);
        EXPECT_EQ(selection(), c.selected);
        ui_.call([&] {
            list_.reset();
            parent_.reset();
        });
    }
}

TEST_F(DragList, ATapSelectsAndMovesNothing) {
    make();
    const POINT p = at(2, false);
    ui_.tap(p.x, p.y);
    EXPECT_EQ(rows(), "r0 r1 r2 r3 r4 ");
    EXPECT_EQ(selection(), 2);
    EXPECT_TRUE(parent_->holds.empty());
}

TEST_F(DragList, AListRefilledDuringTheDragMovesNothing) {
    make();
    // Both points are measured while all five rows exist. After the refill there is no row 4 left
    // to ask for its rectangle.
    const POINT from = at(4, false), to = at(0, false);
    gwe::inject::stylus_down(from.x, from.y);
    ui_.settle();
    gwe::inject::stylus_move(from.x, from.y - 20);
    ui_.settle();
    ui_.call([&] {
        // The row picked up had index 4, and the list now ends at index 1. The release must not
        // act on the stale index. The new rows get the data 100 and 101 because rows() checks it.
        list_->ResetContent();
        list_->AddString(u"r0");
        list_->SetItemData(0, 100);
        list_->AddString(u"r1");
        list_->SetItemData(1, 101);
    });
    gwe::inject::stylus_up(to.x, to.y);
    ui_.settle();
    EXPECT_EQ(rows(), "r0 r1 ");
}

TEST_F(DragList, TapAndHoldOutsideTheRowsOnlyInTheViaList) {
    for (const bool rows_only : {true, false}) {
        SCOPED_TRACE(rows_only ? "saved routes" : "vias");
        // The two kinds are opposites here: the rows-only list is made without dragging, the other
        // with it.
        make(!rows_only, rows_only);
        // In the list's client coordinates, so the five rows must be less than 30 pixels high each
        // for this point to lie below them.
        POINT below{120, 150}; // under the five rows
        ui_.call([&] { list_->ClientToScreen(&below); });
        ui_.hold_tap(below.x, below.y);
        EXPECT_EQ(parent_->holds, rows_only ? std::vector<int>{} : std::vector<int>{1298});
        EXPECT_EQ(selection(), -1);
        // On a row both lists recognise it.
        const POINT row = at(1, false);
        ui_.hold_tap(row.x, row.y);
        // holds still contains the result of the first tap, so one more notification makes 1 in
        // the rows-only list and 2 in the other.
        EXPECT_EQ(parent_->holds.size(), rows_only ? 1u : 2u);
        EXPECT_EQ(selection(), 1);
        EXPECT_EQ(rows(), "r0 r1 r2 r3 r4 ");
        ui_.call([&] {
            list_.reset();
            parent_.reset();
        });
    }
}

// ---------------------------------------------------------------------------------------------
// The drop-width combo box

class RecordingCombo : public CDropWidthComboBox {
protected:
    // The drop-down list is a window of its own, and its colour request is a chance to get hold of
    // it. The message arrives as an offset from WM_CTLCOLORMSGBOX, 2 for a list box. The rectangle
    // is read after the base class has handled the request, and a later request overwrites it.
    HBRUSH OnCtlColor(CDC *dc, CWnd *wnd, UINT ctl_color) override {
        HBRUSH b = CDropWidthComboBox::OnCtlColor(dc, wnd, ctl_color);
        if (wnd && wnd->m_hWnd && ctl_color == WM_CTLCOLORLISTBOX - WM_CTLCOLORMSGBOX)
            wnd->GetWindowRect(&list);
        return b;
    }

public:
    CRect list;
};

TEST_F(Screens, TheDropDownListTakesItsWidthOnEitherSide) {
    for (const bool right : {false, true}) {
        SCOPED_TRACE(right ? "right" : "left");
        std::unique_ptr<ScreensParent> parent;
        std::unique_ptr<RecordingCombo> combo;
        CRect box;
        ui_.call([&] {
            parent = std::make_unique<ScreensParent>();
            combo = std::make_unique<RecordingCombo>();
            combo->Create(WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST, CRect(60, 20, 180, 120),
                          parent.get(), 7);
            combo->AddString(u"A long entry of the list");
            // The box is 120 pixels wide, from 60 to 180. A list of 200 aligned left spans 60 to
            // 260, and aligned right -20 to 180, so it sticks out by 80 on the other side.
            combo->m_drop_width = 200;
            combo->m_drop_align_right = right ? 1 : 0;
            combo->GetWindowRect(&box);
        });
        ui_.run([&] { combo->ShowDropDown(TRUE); });
        ui_.settle();
        EXPECT_EQ(combo->list.Width(), 200);
        if (right) {
            EXPECT_EQ(combo->list.right, box.right);
        } else {
            EXPECT_EQ(combo->list.left, box.left);
        }
        // Closes the list before the combo box and its parent are destroyed.
        ui_.press(VK_ESCAPE);
        ui_.settle();
        ui_.call([&] {
            combo.reset();
            parent.reset();
        });
    }
}

// ---------------------------------------------------------------------------------------------
// The entry dialogs

TEST_F(Screens, TheNameEntryRaisesTheKeyboardAndGivesTheName) {
    std::unique_ptr<ScreensParent> parent;
    std::unique_ptr<CNameEntryDlg> dlg;
    INT_PTR result = 0;
    ui_.call([&] {
        parent = std::make_unique<ScreensParent>();
        dlg = std::make_unique<CNameEntryDlg>(parent.get());
    });
    // DoModal does not return until the dialog ends, so it is started with run and the test goes
    // on to type into the dialog. result is meaningful only after the dialog has closed.
    ui_.run([&] { result = dlg->DoModal(); });
    ui_.settle();
    ui_.type(u"Home");
    ui_.settle();
    EXPECT_GOLDEN("screens_name_entry", ui_.screen());
    ui_.call([&] { dlg->PostMessage(WM_COMMAND, IDOK); });
    ui_.settle();
    EXPECT_EQ(result, IDOK);
    CString name;
    // The dialog's window is gone after DoModal, so the name has to come from the dialog object,
    // not from its edit control.
    dlg->GetName(name);
    EXPECT_EQ(name, CString(u"Home"));
    ui_.call([&] {
        dlg.reset();
        parent.reset();
    });
}

// 12:34:56 UTC on a winter and a summer day, five hours west with daylight saving: the picker
// shows the local minute without seconds, and the time comes back whole minutes.
TEST_F(Screens, TheDateTimeDialogShowsTheLocalMinute) {
    sys_settings set = sys_set_get();
    set.tz_offset = -5 * 3600;
    set.dst_mode = SYS_DST_AUTO;
    sys_set_put(set);
    // Dates are month, day, year. 12:34 UTC less five hours is 7:34 in January, and daylight
    // saving adds one hour in July, giving 8:34.
    const struct Case {
        utl_date date;
        int hour;
    } cases[] = {{{1, 15, 2024}, 7}, {{7, 15, 2024}, 8}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hour);
        utl_time day = 0;
        utl_cnvt_run(UTL_CNVT_DATE, &day, &c.date, UTL_TO_INTERNAL);
        // Midnight of the day plus 45,296 seconds. The last 56 are there to be dropped: the dialog
        // must give back midnight plus 45,240.
        const utl_time utc = day + (12 * 60 + 34) * 60 + 56;
        std::unique_ptr<CDateTimeDlg> dlg;
        ui_.call([&] {
            dlg = std::make_unique<CDateTimeDlg>(nullptr);
            dlg->SetTime(utc);
        });
        INT_PTR result = 0;
        ui_.run([&] { result = dlg->DoModal(); });
        ui_.settle();
        // The controls are read while the dialog is open, since their windows vanish with it.
        SYSTEMTIME shown{}, date{};
        ui_.call([&] {
            ::SendMessageW(::GetDlgItem(dlg->m_hWnd, DATE_TIME_PICKER), DTM_GETSYSTEMTIME, 0,
                           reinterpret_cast<LPARAM>(&shown));
            ::SendMessageW(::GetDlgItem(dlg->m_hWnd, DATE_TIME_CALENDAR), MCM_GETCURSEL, 0,
                           reinterpret_cast<LPARAM>(&date));
        });
        EXPECT_EQ(shown.wHour, c.hour);
        EXPECT_EQ(shown.wMinute, 34);
        EXPECT_EQ(shown.wSecond, 0);
        EXPECT_EQ(date.wDay, c.date.day);
        EXPECT_EQ(date.wMonth, c.date.month);
        if (c.hour == 7) {
            EXPECT_GOLDEN("screens_date_time", ui_.screen());
        }
        ui_.call([&] { dlg->PostMessage(WM_COMMAND, IDOK); });
        ui_.settle();
        EXPECT_EQ(result, IDOK);
        EXPECT_EQ(dlg->GetTime(), utc - 56);
        ui_.call([&] { dlg.reset(); });
    }
}

// ---------------------------------------------------------------------------------------------
// The setup sheet

const gwe::res::DialogItem kPageItems[] = {
    {gwe::res::kStatic, u"Setting", 0, 1001, SS_LEFT | WS_VISIBLE, 0, {6, 10, 120, 20}},
};
// A child-style template, since the page lives inside the sheet. Its one control, 1001, is the
// mark by which the scroll test measures how far the page has moved.
const gwe::res::DialogTemplate kPageTemplate{0,   WS_CHILD, 0, {0, 0, 137, 140},
                                             u"", nullptr,  0, kPageItems};

// A page that records what reaches it.
class TestPage : public CPropPageWithRefresh {
public:
    TestPage() : CPropPageWithRefresh(&kPageTemplate) {}
    void Refresh(std::uint32_t, std::uint32_t) override { ++refreshes; }
    BOOL OnSetActive() override {
        ++activations;
        return CPropPageWithRefresh::OnSetActive();
    }
    // Only counts; the base class is not called.
    void OnOK() override { ++oks; }
    // WM_VSCROLL carries the scroll code in the low word and the thumb position in the high word.
    // SendMessage returns after the page has handled it, so the new position can be checked at
    // once.
    void scroll(int code, int thumb = 0) { SendMessage(WM_VSCROLL, MAKEWPARAM(code, thumb)); }
    int refreshes = 0, activations = 0, oks = 0;
};

class Sheet : public Screens {
protected:
    void open(UINT first = 0) {
        ui_.call([&] {
            sheet_ = std::make_unique<CPropSheetFullScreen>(u"System Setup", nullptr, first);
            // One number per page, in tab order; the first language test expects them to read
            // General, Units, Buttons and Language.
            const std::uint32_t ids[] = {675, 769, 79, 230};
            for (int i = 0; i < 4; ++i) {
                // The test owns the pages and the sheet is given plain pointers, so the pages must
                // stay alive as long as the sheet is open.
                pages_.push_back(std::make_unique<TestPage>());
                sheet_->AddPage(pages_.back().get(), ids[i]);
            }
        });
        ui_.run([&] { result_ = sheet_->DoModal(); });
        ui_.settle();
    }
    void TearDown() override {
        // Some tests end with the sheet still open. It is cancelled first, so that its modal loop
        // has ended before the pages and the sheet are freed.
        if (sheet_ && sheet_->m_hWnd) {
            ui_.call([&] { sheet_->PostMessage(WM_COMMAND, IDCANCEL); });
            ui_.settle();
        }
        ui_.call([&] {
            pages_.clear();
            sheet_.reset();
        });
        // The language is global state; put back so that a test which changed it does not affect
        // the next one.
        txt_set_language(0);
        Screens::TearDown();
    }
    std::vector<std::string> tabs() {
        std::vector<std::string> out;
        ui_.call([&] {
            CTabCtrl *t = sheet_->GetTabControl();
            for (int i = 0; i < t->GetItemCount(); ++i) {
                WCHAR text[64] = {};
                TCITEMW item{};
                item.mask = TCIF_TEXT;
                item.pszText = text;
                item.cchTextMax = 64;
                t->GetItem(i, &item);
                std::string s;
                for (const WCHAR *c = text; *c; ++c)
                    s += static_cast<char>(*c);
                out.push_back(s);
            }
        });
        return out;
    }
    std::unique_ptr<CPropSheetFullScreen> sheet_;
    std::vector<std::unique_ptr<TestPage>> pages_;
    INT_PTR result_ = 0;
};

TEST_F(Sheet, TabsFollowTheLanguageAndPagesRefreshOnce) {
    open();
    EXPECT_EQ(tabs(), (std::vector<std::string>{"General", "Units", "Buttons", "Language"}));
    EXPECT_GOLDEN("screens_setup_sheet", ui_.screen());
    txt_set_language(1);
    // The test changes the language and then broadcasts the display event itself; the new tab
    // labels are checked after both steps.
    ui_.call([] { CDP_EventSubject::Get()->Broadcast(CDP_EVT_DISPLAY, 0); });
    ui_.settle();
    EXPECT_EQ(tabs(), (std::vector<std::string>{"Allgemein", "Einheiten", "Tasten", "Sprache"}));
    // Only the page that has a window refreshes, once, from the message loop.
    EXPECT_EQ(pages_[0]->refreshes, 1);
    EXPECT_EQ(pages_[1]->refreshes, 0);
}

TEST_F(Sheet, FillsTheScreenWithTheTabsAtTheBottomWhateverPageIsActive) {
    for (const UINT first : {0u, 3u}) {
        SCOPED_TRACE(first);
        open(first);
        // The first pass tries to resize the sheet and the second repaints it. Neither may disturb
        // the layout.
        for (const bool paint : {false, true}) {
            ui_.call([&] {
                if (paint) {
                    sheet_->Invalidate();
                    sheet_->UpdateWindow();
                } else {
                    // Asks for a height of 200, which would end at 226. The sheet must still reach
                    // from 26 down to 320.
                    sheet_->MoveWindow(0, 26, 240, 200);
                }
            });
            ui_.settle();
            CRect sheet, tabs;
            ui_.call([&] {
                sheet_->GetWindowRect(&sheet);
                sheet_->GetTabControl()->GetWindowRect(&tabs);
                EXPECT_EQ(sheet_->GetActiveIndex(), static_cast<int>(first));
            });
            EXPECT_EQ(sheet, CRect(0, 26, 240, 320));
            EXPECT_EQ(tabs.bottom, 320);
            EXPECT_EQ(tabs.left, 0);
            EXPECT_EQ(tabs.right, 240);
        }
        ui_.call([&] { sheet_->PostMessage(WM_COMMAND, IDCANCEL); });
        ui_.settle();
        ui_.call([&] {
            // open appends to pages_, so without this the second round would find the first
            // round's pages at indexes 0 to 3.
            pages_.clear();
            sheet_.reset();
        });
    }
}

TEST_F(Sheet, CyclingToTheNextScreenEndsItAsOk) {
    open();
    LRESULT r = 0;
    ui_.call([&] { r = sheet_->SendMessage(PROPSHEET_WM_NEXT_PAGE, 0); });
    ui_.settle();
    // The reply of 1 comes straight from the message, while result_ is set only when DoModal has
    // returned, hence the settle before both checks.
    EXPECT_EQ(r, 1);
    EXPECT_EQ(result_, IDOK);
    EXPECT_EQ(pages_[0]->oks, 1);
}

TEST_F(Sheet, APageScrollsByTwentyPixelsWithinItsFivePositions) {
    open();
    TestPage *page = pages_[0].get();
    // Measures the label in the page's client coordinates, so the place of the sheet on the screen
    // does not enter into it.
    const auto top = [&] {
        CRect r;
        ui_.call([&] {
            page->GetDlgItem(1001)->GetWindowRect(&r);
            page->ScreenToClient(&r);
        });
        return r.top;
    };
    const int start = top();
    // The steps build on each other: each starts where the one before ended. Line down goes from 0
    // to 1, page down stops at the last position, 4, and another line down stays there. After the
    // thumb and bottom steps, page up returns to 0, where line up and the end of scrolling change
    // nothing.
    const struct Case {
        int code, thumb, pos;
    } cases[] = {
        {SB_LINEDOWN, 0, 1}, {SB_PAGEDOWN, 0, 4}, {SB_LINEDOWN, 0, 4}, {SB_THUMBTRACK, 2, 2},
        {SB_BOTTOM, 0, 4},   {SB_PAGEUP, 0, 0},   {SB_LINEUP, 0, 0},   {SB_ENDSCROLL, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.code << " to " << c.pos);
        ui_.call([&] { page->scroll(c.code, c.thumb); });
        EXPECT_EQ(page->GetScrollPosition(), c.pos);
        // Scrolling down moves the contents up: at position 4 the label sits 80 pixels above its
        // start.
        EXPECT_EQ(top(), start - 20 * c.pos);
    }
}

} // namespace
