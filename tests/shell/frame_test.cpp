// The main frame once the program runs: the hardware buttons' press and hold on the clock,
// storage cards coming and going, the command bar's menu and buttons, and the full-screen
// layouts of the screens.

#include "program.h"

#include "MyCeCommandBar.h"
#include "STFullScreen.h"

#include "CDP/CDP_Settings.h"
#include "PVT/pvt.h"

#include "TSK/tsk.h"

#include "ce/device.h"
#include "gwe/dialog.h"
#include "gwe/menu.h"
#include "host/log.h"
#include "pim/pimstore.h"
#include "shell/aygshell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include <sys/stat.h>

using shelltest::Program;

namespace {

constexpr UINT kApp1 = 0xC1;

// Counts the user-interface events of one code that reach the observers.
class EventCounter : public CDP_EventObserver {
public:
    explicit EventCounter(CDP_EventCode code) : code_(code) {}
    void Notify(CDP_EventCode code, std::uintptr_t) override {
        if (code == code_)
            ++count;
    }
    int count = 0;

private:
    CDP_EventCode code_;
};

int count_of(const std::vector<UINT> &messages, UINT msg) {
    return static_cast<int>(std::count(messages.begin(), messages.end(), msg));
}

} // namespace

struct HoldCase {
    std::uint64_t held_ms;
    int presses; // press functions run (mark a waypoint: WM_COMMAND 32773 to the map view)
    int holds;   // hold functions run (speak the status: WM_APP+12 to the map view)
};

class HardwareButton : public ::testing::TestWithParam<HoldCase> {};

// Repeats come 500 ms after the key-down, then every 100 ms; the hold function runs at the
// first repeat more than 1000 ms after the first key-down, and the key-up after it does nothing.
TEST_P(HardwareButton, PressRunsAtKeyUpAndHoldOnceAfterASecond) {
    const HoldCase c = GetParam();
    Program p;
    ASSERT_TRUE(p.wait_started());
    HWND view = nullptr;
    p.ui.call([&] {
        cdp_set_button_assignment(0, BTN_MARK_WAYPOINT);
        cdp_set_button_assignment(4, BTN_SPEAK_STATUS);
        // The frame takes the buttons again after the assignments changed.
        CMainFrame::Instance()->SendMessage(MAINFRM_WM_RESET_BUTTONS);
        view = CMainFrame::Instance()->MapView()->m_hWnd;
    });
    tessel::test::MessageSpy spy;
    spy.watch(view);
    p.ui.key_down(kApp1);
    p.ui.advance(c.held_ms);
    p.ui.key_up(kApp1);
    p.ui.settle();
    const auto got = spy.messages(view, {WM_COMMAND, WM_APP + 12});
    EXPECT_EQ(count_of(got, WM_COMMAND), c.presses);
    EXPECT_EQ(count_of(got, WM_APP + 12), c.holds);
}

INSTANTIATE_TEST_SUITE_P(Timing, HardwareButton,
                         ::testing::Values(HoldCase{200, 1, 0}, HoldCase{1000, 1, 0},
                                           HoldCase{1100, 0, 1}, HoldCase{3000, 0, 1}));

TEST(HardwareButtons, BothAssignmentsUnusedLeaveTheButtonToTheShell) {
    Program p;
    ASSERT_TRUE(p.wait_started());
    p.ui.call([] {
        for (std::uint8_t slot : {0, 4})
            cdp_set_button_assignment(slot, BTN_UNUSED);
        cdp_set_button_assignment(1, BTN_FIND);
        CMainFrame *f = CMainFrame::Instance();
        f->SendMessage(MAINFRM_WM_RESET_BUTTONS);
        // Button 1 is free for another window; button 2 (assigned) is the frame's.
        HWND other = f->MapView()->m_hWnd;
        EXPECT_TRUE(RegisterHotKey(other, 1, MOD_WIN | MOD_KEYUP, kApp1));
        UnregisterHotKey(other, 1);
        EXPECT_FALSE(RegisterHotKey(other, 2, MOD_WIN | MOD_KEYUP, kApp1 + 1));
    });
}

struct CardCase {
    const char *name;
    std::vector<std::string> before, after;
    int result;
};

class StorageCards : public ::testing::TestWithParam<CardCase> {};

TEST_P(StorageCards, ChangeIsAddedRemovedOrNone) {
    const CardCase c = GetParam();
    Program p;
    for (const auto &n : c.before)
        p.ui.device().add_card(n);
    ASSERT_TRUE(p.wait_started());
    for (const auto &n : c.before)
        if (std::find(c.after.begin(), c.after.end(), n) == c.after.end())
            p.ui.device().remove_card(n);
    for (const auto &n : c.after)
        if (std::find(c.before.begin(), c.before.end(), n) == c.before.end())
            p.ui.device().add_card(n);
    p.ui.call([&] {
        CMainFrame *f = CMainFrame::Instance();
        // The cards present at start-up were taken by the start-up thread.
        EXPECT_EQ(f->StorageCards().size(), c.before.size());
        EXPECT_EQ(f->CheckCardChange(), c.result);
        EXPECT_EQ(f->StorageCards().size(), c.after.size());
        EXPECT_EQ(f->CheckCardChange(), 0); // the change is seen once
    });
}

INSTANTIATE_TEST_SUITE_P(Cases, StorageCards,
                         ::testing::Values(CardCase{"added", {}, {"SD Card"}, 1},
                                           CardCase{"removed", {"SD Card"}, {}, -1},
                                           CardCase{"swapped", {"SD Card"}, {"Storage Card"}, 1},
                                           CardCase{"unchanged", {"SD Card"}, {"SD Card"}, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(StorageCards, ACardIsSeenWithinTwoSecondsOnce) {
    Program p;
    ASSERT_TRUE(p.wait_started());
    EventCounter storage(CDP_EVT_STORAGE);
    p.ui.call([&] { cdp_observer_attach(&storage); });
    p.ui.device().add_card("SD Card");
    p.ui.advance(2000);
    p.ui.advance(2000);
    p.ui.call([&] {
        EXPECT_EQ(storage.count, 1);
        cdp_observer_detach(&storage);
    });
}

// The "Vorlap Properties" item (command 190) is not offered while the receiver is the card.
TEST(CommandBar, MenuWithTheCardPortHasNoReceiverProperties) {
    Program p;
    ASSERT_TRUE(p.wait_started());
    for (std::uint8_t port : {std::uint8_t{255}, std::uint8_t{1}}) {
        p.ui.call([&] {
            pvt_set_port(port);
            CMainFrame *f = CMainFrame::Instance();
            ASSERT_TRUE(f->SetupCommandBar());
            EXPECT_EQ(f->MenuGpsPort(), port);
            CToolBarCtrl &bar = f->CommandBar()->GetToolBarCtrl();
            TBBUTTON first{};
            ASSERT_TRUE(bar.GetButton(0, &first));
            EXPECT_EQ(first.idCommand, static_cast<int>(CMDBAR_MENU_COMMAND));
            auto menu = reinterpret_cast<HMENU>(first.dwData);
            bool has_properties = false;
            for (int i = 0; i < GetMenuItemCount(menu); ++i)
                has_properties |= GetMenuItemID(menu, i) == 190;
            EXPECT_EQ(has_properties, port != 255) << int(port);
            // "Menu", six tool buttons, a separator, two tool buttons.
            std::vector<int> commands;
            for (int i = 0; i < bar.GetButtonCount(); ++i) {
                TBBUTTON b{};
                bar.GetButton(i, &b);
                commands.push_back(b.fsStyle & TBSTYLE_SEP ? 0 : b.idCommand);
            }
            EXPECT_EQ(commands, (std::vector<int>{0xF000, 32815, 32773, 32787, 32774, 32837, 32817,
                                                  0, 32775, 32776}));
        });
    }
}

// "Menu" and every button after it show whole on the screen's width.
TEST(CommandBar, EveryButtonShowsWhole) {
    Program p;
    ASSERT_TRUE(p.wait_started());
    p.ui.call([] {
        CToolBarCtrl &bar = CMainFrame::Instance()->CommandBar()->GetToolBarCtrl();
        CRect client;
        ::GetClientRect(bar.m_hWnd, &client);
        ASSERT_GT(client.Width(), 0);
        ASSERT_EQ(bar.GetButtonCount(), 10);
        for (int i = 0; i < bar.GetButtonCount(); ++i) {
            RECT r{};
            ASSERT_TRUE(bar.GetItemRect(i, &r));
            EXPECT_LE(r.right, client.right) << "button " << i;
        }
    });
}

// Menu texts lose their '&' and what follows a tab.
TEST(CommandBar, MenuTextsLoseMnemonicsAndAccelerators) {
    tessel::test::Ui ui;
    ui.call([] {
        HMENU menu = CreatePopupMenu();
        AppendMenuW(menu, MF_STRING, 1, u"&Find\tCtrl+F");
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(menu, MF_STRING, 2, u"Plain");
        CMyCeCommandBar::cmdbar_strip_menu_text(menu);
        char16_t text[32] = {};
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_TYPE;
        info.dwTypeData = text;
        info.cch = 31;
        GetMenuItemInfoW(menu, 0, TRUE, &info);
        EXPECT_EQ(std::u16string(text), u"Find");
        info.cch = 31;
        GetMenuItemInfoW(menu, 2, TRUE, &info);
        EXPECT_EQ(std::u16string(text), u"Plain");
        DestroyMenu(menu);
    });
}

struct LayoutCase {
    std::uint32_t flags;
    std::uint32_t full_screen;
    RECT rect;
    bool taskbar_hidden, sip_button_hidden, start_hidden;
};

class FullScreenLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(FullScreenLayout, DialogCoversItsRectangleAndHidesTheBars) {
    const LayoutCase c = GetParam();
    Program p;
    ASSERT_TRUE(p.wait_started());
    p.ui.call([&] {
        auto *dlg = new CSTFullScreenDialogLite(188, nullptr);
        dlg->SetFullScreen(c.full_screen);
        dlg->SetFullScreenFlags(c.flags, 0);
        ASSERT_TRUE(dlg->Create(188, nullptr));
        dlg->ShowWindow(SW_SHOW);
        dlg->ApplyFullScreen();
        const RECT expect = st_fullscreen_rect(c.flags, c.full_screen);
        EXPECT_TRUE(EqualRect(&expect, &c.rect));
        RECT r;
        dlg->GetWindowRect(&r);
        EXPECT_TRUE(EqualRect(&r, &c.rect))
            << r.left << "," << r.top << "," << r.right << "," << r.bottom;
        const auto state = shell::state(dlg->m_hWnd);
        EXPECT_EQ(state.taskbar_hidden, c.taskbar_hidden);
        EXPECT_EQ(state.sip_button_hidden, c.sip_button_hidden);
        EXPECT_EQ(state.start_icon_hidden, c.start_hidden);
        // Toggling twice returns to the first layout.
        dlg->ToggleFullScreen();
        dlg->ToggleFullScreen();
        dlg->GetWindowRect(&r);
        EXPECT_TRUE(EqualRect(&r, &c.rect));
        EXPECT_EQ(open_dialog_list_size(), 1u);
        dlg->DestroyWindow();
        delete dlg;
        EXPECT_EQ(open_dialog_list_size(), 0u);
    });
}

INSTANTIATE_TEST_SUITE_P(Flags, FullScreenLayout,
                         ::testing::Values(LayoutCase{15, 1, {0, 0, 240, 320}, true, true, true},
                                           LayoutCase{5, 1, {0, 26, 240, 320}, false, true, false},
                                           LayoutCase{0, 1, {0, 26, 240, 294}, false, false, false},
                                           LayoutCase{
                                               15, 0, {0, 26, 240, 294}, false, false, false}));

// WM_APP+15 closes a nested screen and each screen below it, down to the map view.
TEST(FullScreen, CloseForButtonClosesNestedScreens) {
    Program p;
    ASSERT_TRUE(p.wait_started());
    p.ui.call([&] {
        CWnd *view = CMainFrame::Instance()->MapView();
        auto *outer = new CSTFullScreenDialogLite(188, view);
        ASSERT_TRUE(outer->Create(188, view));
        outer->ShowWindow(SW_SHOW);
        auto *inner = new CSTFullScreenDialogLite(188, outer);
        ASSERT_TRUE(inner->Create(188, outer));
        inner->ShowWindow(SW_SHOW);
        // The newest screen that is the window or below it comes forward.
        EXPECT_TRUE(CSTFullScreenDialogLite::BringTopDialogForward(outer->m_hWnd));
        EXPECT_EQ(::GetForegroundWindow(), inner->m_hWnd);
        EXPECT_EQ(inner->SendMessage(ST_WM_CLOSE_FOR_BUTTON), 1);
        EXPECT_FALSE(inner->IsWindowVisible());
        EXPECT_FALSE(outer->IsWindowVisible());
        delete inner;
        delete outer;
    });
}

// A volume broadcast switches the map set (UI event 18 first); a record too short to name its
// device type is dropped.
TEST(DeviceChange, VolumeRecordsAreHandledAndShortOnesDropped) {
    Program p;
    ASSERT_TRUE(p.wait_started());
    EventCounter storage(CDP_EVT_STORAGE);
    p.ui.call([&] {
        cdp_observer_attach(&storage);
        CMainFrame *f = CMainFrame::Instance();
        const std::uint32_t short_record[2] = {8, 2};
        f->SendMessage(0x0219, 0x8000, reinterpret_cast<LPARAM>(short_record));
        const std::uint32_t volume[4] = {16, 2, 0, 0};
        f->SendMessage(0x0219, 0x8000, reinterpret_cast<LPARAM>(volume));
    });
    p.ui.settle();
    p.ui.call([&] {
        EXPECT_EQ(storage.count, 1);
        cdp_observer_detach(&storage);
    });
}

// UI event 17 (an engine task ended by an exception) ends the program through its normal exit,
// with a failure status.
TEST(EngineEvents, ATaskEndedByAnExceptionEndsTheProgram) {
    Program p;
    ASSERT_TRUE(p.wait_started());
    p.ui.start([] { cdp_post_event(CDP_EVT_TASK_ASSERT, 0); });
    EXPECT_EQ(p.wait_exit(), 1) << "a failure status";
    EXPECT_EQ(CMainFrame::Instance(), nullptr); // the engine was taken down
    EXPECT_TRUE(std::filesystem::exists(p.ui.device().host_path(u"\\Morvex\\MORVEX.NVM")));
}

// A fatal assertion on the user-interface thread is reported and ends the program with a failure
// status.
TEST(FatalAssertion, OnTheUserInterfaceThreadEndsWithAFailureStatus) {
    Program p;
    ASSERT_TRUE(p.wait_started());
    std::u16string text;
    gwe::set_message_box_responder([&](HWND box, const gwe::MessageBoxCall &call) {
        text = call.text;
        ::PostMessageW(box, WM_COMMAND, IDOK, 0);
    });
    p.ui.start([] { tsk_assert_fail("MapView", 1); });
    EXPECT_EQ(p.wait_exit(), 1);
    gwe::set_message_box_responder({});
    EXPECT_EQ(text.rfind(u"Assert failed at MapView : 1", 0), 0u);
}

// A run that failed leaves nothing behind for the next run of the program in the same process:
// after a start-up step that failed, or a fatal assertion on the user-interface thread, the
// program starts again and ends with success.
TEST(FailedRun, TheNextRunInTheProcessStartsAndEndsCleanly) {
    const struct Case {
        const char *fail_step; // a step of the start-up thread, or none
        bool assert_on_ui;
    } cases[] = {{"mpm_init", false}, {nullptr, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.assert_on_ui ? "fatal assertion" : c.fail_step);
        {
            Program::Options o;
            if (c.fail_step)
                o.fail = {c.fail_step};
            Program failed(o);
            gwe::set_message_box_responder([](HWND box, const gwe::MessageBoxCall &) {
                ::PostMessageW(box, WM_COMMAND, IDOK, 0);
            });
            if (c.assert_on_ui) {
                ASSERT_TRUE(failed.wait_started());
                failed.ui.start([] { tsk_assert_fail("MapView", 1); });
            }
            EXPECT_EQ(failed.wait_exit(), 1);
            gwe::set_message_box_responder({});
        }
        Program next;
        ASSERT_TRUE(next.wait_started());
        EXPECT_EQ(next.close(), 0);
    }
}

// The end of the start-up (WM_APP+26) is taken once, from the start-up's own post: another one,
// from anywhere, is ignored and the program goes on.
TEST(StartupEnd, IsTakenOnceFromTheStartUpOnly) {
    Program p;
    ASSERT_TRUE(p.wait_started());
    std::vector<std::string> lines;
    host::set_log_hook([&](std::string_view line) { lines.emplace_back(line); });
    p.ui.call([] { ::PostMessageW(CMainFrame::Instance()->m_hWnd, WM_APP + 26, 0, 0); });
    p.ui.settle();
    p.ui.advance(1000);
    host::set_log_hook({});
    p.ui.call([] {
        ASSERT_NE(CMainFrame::Instance(), nullptr) << "the program runs on";
        EXPECT_NE(CMainFrame::Instance()->m_hWnd, nullptr);
    });
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string &l) {
                               return l.find("did not post is ignored") != std::string::npos;
                           }),
              lines.end());
    EXPECT_EQ(p.close(), 0);
}

// The device holds the user's waypoints, travelled tracks, registry and contacts: after a run of
// the program, with a contact stored, nothing in its folder (the lock files included) is open to
// another local user.
TEST(DeviceFolder, NothingTheProgramKeepsIsOpenToOtherUsers) {
    Program::Options o;
    // The maps were copied onto the device as anyone's files; the program's own process opens
    // its device folder when it starts.
    o.before_start = [] { ASSERT_TRUE(ce::device::open(ce::device::root())); };
    Program p(o);
    ASSERT_TRUE(p.wait_started());
    p.ui.call([] { pim::add_contact(pim::Contact{}); });
    ASSERT_EQ(p.close(), 0);
    const std::filesystem::path root = p.ui.device().folder();
    std::vector<std::string> open_to_others;
    auto check = [&](const std::filesystem::path &path) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode) && (st.st_mode & 0077) != 0)
            open_to_others.push_back(path.lexically_relative(root).string());
    };
    check(root);
    for (const auto &e : std::filesystem::recursive_directory_iterator(root))
        check(e.path());
    EXPECT_EQ(open_to_others, std::vector<std::string>{});
}

// A FIFO in place of the detailed maps' image neither hangs the start nor the close: it is refused
// as not a regular file, with a log line, and the program runs without those maps.
TEST(MapFiles, AFifoInPlaceOfAnImageIsRefused) {
    std::mutex lock;
    std::vector<std::string> lines;
    host::set_log_hook([&](std::string_view line) {
        std::lock_guard lk(lock);
        lines.emplace_back(line);
    });
    Program::Options o;
    o.before_start = [] {
        const std::filesystem::path img = ce::device::root() / "store" / "Morvex" / "ZORMSUPP.IMG";
        std::filesystem::remove(img);
        ASSERT_EQ(::mkfifo(img.c_str(), 0600), 0);
    };
    {
        Program p(o);
        EXPECT_TRUE(p.wait_started());
        EXPECT_EQ(p.close(), 0);
    }
    host::set_log_hook({});
    std::lock_guard lk(lock);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string &l) {
        return l.find("ZORMSUPP.IMG is not a regular file; not opened") != std::string::npos;
    }));
}
