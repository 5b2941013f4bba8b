// The shell: the task bar and its "ok", full-screen states, the input panel, tap-and-hold
// gestures, full-screen dialogs and the wait cursor.

#include "support/golden.h"
#include "support/ui/ui.h"
#include "support/ui/window.h"

#include "ce/library.h"
#include "commctrl/commctrl.h"
#include "gwe/cursor.h"
#include "gwe/menu.h"
#include "shell/aygshell.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

using gwe::res::DialogItem;
using gwe::res::DialogTemplate;
using tessel::test::create_window;
using tessel::test::MessageSpy;
using tessel::test::Ui;
using tessel::test::WindowParams;

namespace {

// The harness with the shell's task bar running on its UI thread.
struct ShellBarUi {
    // The constructor and destructor bodies both run their shell call through this member; it is
    // destroyed only after the destructor body, so shell::stop() still has its UI thread.
    Ui ui;
    ShellBarUi() {
        ui.call([] { shell::start(); });
    }
    ~ShellBarUi() {
        ui.call([] { shell::stop(); });
    }
};

// Callers run this inside Ui::call, so the window belongs to the UI thread. Each new window is
// brought to the foreground: of two made in a row, the second is in front.
HWND white_window(RECT r, const char16_t *title, DWORD style = WS_POPUP | WS_VISIBLE,
                  DWORD ex = 0) {
    WindowParams p{style, ex, r};
    p.title = title;
    p.white = true;
    HWND h = create_window(p);
    SetForegroundWindow(h);
    return h;
}

// The WM_COMMAND parameters sent to one window, in order, since the spy was made. The list is
// never cleared, so later checks in a test expect the earlier commands too. The whole wparam is
// kept, so it equals a bare id only when its high word is 0.
std::vector<WPARAM> commands(const MessageSpy &spy, HWND w) {
    std::vector<WPARAM> out;
    for (const auto &e : spy.entries())
        if (e.hwnd == w && e.msg == WM_COMMAND)
            out.push_back(e.wparam);
    return out;
}

TEST(TaskBar, ShowsTheFrontWindowsTitleAndItsOk) {
    ShellBarUi s;
    MessageSpy spy;
    HWND w = nullptr;
    s.ui.call([&] { w = white_window({0, 26, 240, 294}, u"Trip Computer"); });
    s.ui.settle();
    EXPECT_TRUE(IsWindowVisible(shell::taskbar()));
    s.ui.call([&] { EXPECT_TRUE(SHDoneButton(w, SHDB_SHOW)); });
    EXPECT_GOLDEN("shell_taskbar_ok", s.ui.screen());
    // The middle of the "ok" at the right end of the bar, which takes the top 26 rows of the
    // screen.
    s.ui.tap(222, 13);
    s.ui.tap(10, 13); // the Start icon does nothing
    // One IDOK after two taps covers both: the "ok" sent it and the Start icon added nothing.
    EXPECT_EQ(commands(spy, w), std::vector<WPARAM>{IDOK});
    // Without the style the "ok" is gone and a tap there does nothing.
    s.ui.call([&] { SHDoneButton(w, SHDB_HIDE); });
    s.ui.tap(222, 13);
    // Still the one command from before the style was taken away.
    EXPECT_EQ(commands(spy, w).size(), 1u);
    s.ui.call([&] { DestroyWindow(w); });
}

TEST(TaskBar, TheShellsOrdinal69PutsOkIntoAnOwnCaption) {
    ShellBarUi s;
    MessageSpy spy;
    HWND w = nullptr;
    s.ui.call([&] {
        // WS_CAPTION is what matters here: the "ok" then goes into this window's own caption and
        // not into the task bar.
        w = white_window({10, 100, 230, 200}, u"Note", WS_POPUP | WS_VISIBLE | WS_CAPTION);
        HMODULE ayg = LoadLibraryW(u"aygshell.dll");
        ASSERT_NE(ayg, nullptr);
        // The export is found by number, not by name, so nothing checks its signature: the type
        // given here has to match the function.
        auto ok = ce::entry_as<BOOL (*)(HWND, DWORD)>(GetProcAddressW(ayg, MAKEINTRESOURCEW(69)));
        ASSERT_NE(ok, nullptr);
        EXPECT_TRUE(ok(w, 1));
        // The pointer in ok is not to be called after this, as the library may be unloaded.
        FreeLibrary(ayg);
    });
    s.ui.tap(222, 13); // not in the task bar: the window has a caption of its own
    EXPECT_TRUE(commands(spy, w).empty());
    RECT r;
    GetWindowRect(w, &r);
    // Measured from the window's top right corner: with the right edge at 230 and the top at 100,
    // the tap falls on (214, 110).
    s.ui.tap(r.right - 16, r.top + 10);
    EXPECT_EQ(commands(spy, w), std::vector<WPARAM>{IDOK});
    s.ui.call([&] { DestroyWindow(w); });
}

TEST(FullScreen, StateIsKeptPerWindowAndAppliedWhileItIsInFront) {
    ShellBarUi s;
    HWND a = nullptr, b = nullptr;
    s.ui.call([&] {
        // Created first and covering the whole screen, a ends up behind b, so the state asked for
        // next is stored while a is not in front.
        a = white_window({0, 0, 240, 320}, u"Map");
        b = white_window({0, 26, 240, 294}, u"Find");
        EXPECT_TRUE(SHFullScreen(a, SHFS_HIDETASKBAR | SHFS_HIDESTARTICON));
        // A handle that is no window is refused.
        EXPECT_FALSE(SHFullScreen(reinterpret_cast<HWND>(0x77), SHFS_HIDETASKBAR));
    });
    s.ui.settle();
    // state() is what a window asked for, applied() what the screen follows now. The two differ
    // here until a comes to the front.
    EXPECT_TRUE(shell::state(a).taskbar_hidden);
    EXPECT_TRUE(shell::state(a).start_icon_hidden);
    EXPECT_FALSE(shell::state(a).sip_button_hidden);
    EXPECT_FALSE(shell::applied().taskbar_hidden) << "b is in front";
    EXPECT_TRUE(IsWindowVisible(shell::taskbar()));
    s.ui.call([&] { SetForegroundWindow(a); });
    s.ui.settle();
    EXPECT_TRUE(shell::applied().taskbar_hidden);
    EXPECT_FALSE(IsWindowVisible(shell::taskbar()));
    // This time a is already in front, so the change takes effect without another switch of
    // windows.
    s.ui.call([&] { SHFullScreen(a, SHFS_SHOWTASKBAR); });
    s.ui.settle();
    EXPECT_TRUE(IsWindowVisible(shell::taskbar()));
    s.ui.call([&] {
        DestroyWindow(a);
        DestroyWindow(b);
    });
}

TEST(InputPanel, RectanglesAndTheSettingChange) {
    ShellBarUi s;
    MessageSpy spy;
    HWND w = nullptr;
    s.ui.call([&] { w = white_window({0, 26, 240, 294}, u"Find"); });
    // Counts from the start of the test, so the numbers in the cases below are running totals, not
    // messages per step.
    auto changes = [&] {
        int n = 0;
        for (const auto &e : spy.entries())
            if (e.hwnd == w && e.msg == WM_SETTINGCHANGE && e.wparam == SPI_SETSIPINFO)
                ++n;
        return n;
    };
    // The cases run in order on one panel, and only a real change sends the message: up (1), up
    // again and "unchanged" (still 1), forced down (2), down when already down (still 2), up again
    // (3).
    struct Case {
        SIPSTATE state;
        bool up;
        int changes;
    } cases[] = {{SIP_UP, true, 1},         {SIP_UP, true, 1},    {SIP_UNCHANGED, true, 1},
                 {SIP_FORCEDOWN, false, 2}, {SIP_DOWN, false, 2}, {SIP_UP, true, 3}};
    for (const Case &c : cases) {
        s.ui.call([&] { EXPECT_TRUE(SHSipPreference(w, c.state)); });
        SIPINFO si{sizeof si, 0, {}, {}, 0, nullptr};
        ASSERT_TRUE(SipGetInfo(&si));
        EXPECT_EQ((si.fdwFlags & SIPF_ON) != 0, c.up) << c.state;
        EXPECT_TRUE(si.fdwFlags & SIPF_DOCKED);
        // The panel's own rectangle is the same whether it is up or down. Only the visible desktop
        // changes, losing the panel's 80 rows: its bottom is 214 with the panel up and 294
        // without.
        EXPECT_EQ(si.rcSipRect.top, 214);
        EXPECT_EQ(si.rcSipRect.bottom, 294);
        EXPECT_EQ(si.rcVisibleDesktop.top, 26);
        EXPECT_EQ(si.rcVisibleDesktop.bottom, c.up ? 214 : 294);
        EXPECT_EQ(changes(), c.changes) << c.state;
    }
    // Left up, the panel goes down with the shell: a shell started again starts without it.
    s.ui.call([&] {
        // The last case left the panel up, so the shell stops with it showing. The new start is
        // matched by the stop in ShellBarUi's destructor.
        DestroyWindow(w);
        shell::stop();
        shell::start();
    });
    SIPINFO si{sizeof si, 0, {}, {}, 0, nullptr};
    ASSERT_TRUE(SipGetInfo(&si));
    EXPECT_EQ(si.fdwFlags & SIPF_ON, 0u);
    EXPECT_EQ(si.rcVisibleDesktop.bottom, 294);
}

// A window whose pen-down asks for a gesture; what it answered and what else it got.
struct GestureWindow {
    // Stays -1 until the gesture call returns. Atomic, since the UI thread writes it while the
    // test's thread reads it.
    std::atomic<int> answer{-1};
    // One number tells who was notified: the parent adds 1 and the child 100, so 100 means the
    // child once and the parent not at all.
    std::atomic<int> notifies{0};
    HWND parent = nullptr, hwnd = nullptr;

    // The window procedures run long after the constructor has returned, so flags is captured by
    // copy. They also write to this object's members, so the windows have to be destroyed before
    // it goes.
    GestureWindow(Ui &ui, DWORD flags) {
        ui.call([&, flags] {
            parent = create_window(WindowParams{WS_POPUP | WS_VISIBLE, 0, {0, 0, 240, 320}},
                                   [&](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
                                       if (m == WM_NOTIFY) {
                                           ++notifies;
                                           // An answer unlike the child's 5, so that a test can
                                           // see whose reply SHRecognizeGesture handed back.
                                           return 7;
                                       }
                                       return std::nullopt;
                                   });
            // The child covers its parent completely, so a pen-down anywhere lands on the child.
            hwnd = create_window(
                WindowParams{WS_CHILD | WS_VISIBLE, 0, {0, 0, 240, 320}, parent, 9},
                [&, flags](HWND self, UINT m, WPARAM, LPARAM lp) -> std::optional<LRESULT> {
                    if (m == WM_LBUTTONDOWN) {
                        SHRGINFO rg{sizeof rg, self, {GET_X_LPARAM(lp), GET_Y_LPARAM(lp)}, flags};
                        // Does not return until the gesture is decided. Meanwhile the pen-down is
                        // still being handled and answer keeps its -1.
                        answer = static_cast<int>(SHRecognizeGesture(&rg));
                        return 0;
                    }
                    if (m == WM_NOTIFY) {
                        notifies += 100;
                        return 5;
                    }
                    return std::nullopt;
                });
        });
    }
};

TEST(Gesture, HoldTimeToleranceAndTheTapAfterAShortPress) {
    struct Case {
        const char *name;
        DWORD flags;
        std::uint64_t hold_for; // ms the pen stays down before what follows
        int move;               // then a move by this many pixels (0: none)
        bool up;                // then a pen-up
        int answer;             // -1: still waiting
        bool window_gets_up;
    } cases[] = {
        {"a 500-ms hold", SHRG_RETURNCMD, 500, 0, false, GN_CONTEXTMENU, false},
        {"not yet at 499 ms", SHRG_RETURNCMD, 499, 0, false, -1, false},
        {"a long delay needs 1000 ms", SHRG_RETURNCMD | SHRG_LONGDELAY, 999, 0, false, -1, false},
        {"a small move is dropped", SHRG_RETURNCMD, 0, 4, false, -1, false},
        {"a move beyond 5 px ends it", SHRG_RETURNCMD, 100, 6, false, 0, false},
        {"a short press is a tap", SHRG_RETURNCMD, 200, 0, true, 0, true},
    };
    // Each case gets its own Ui, spy and windows, so no pen state or recorded message carries
    // over.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Ui ui;
        MessageSpy spy;
        GestureWindow g(ui, c.flags);
        gwe::inject::stylus_down(100, 100);
        ui.settle();
        ui.advance(c.hold_for);
        if (c.move) {
            gwe::inject::stylus_move(100 + c.move, 100);
            ui.settle();
        }
        if (c.up) {
            gwe::inject::stylus_up(100, 100);
            ui.settle();
        }
        EXPECT_EQ(g.answer, c.answer);
        // A case still waiting is ended by lifting the pen, which answers 0. The window procedure
        // can then return before its window is destroyed.
        if (c.answer == -1) {
            gwe::inject::stylus_up(100, 100);
            ui.settle();
            EXPECT_EQ(g.answer, 0);
        }
        // The limit of 105 separates the two moves: the one by 4 px arrives at x = 104 and must
        // not reach the window, while the one by 6 px ends at 106 and is not counted.
        bool got_up = false, got_small_move = false;
        for (const auto &e : spy.entries())
            if (e.hwnd == g.hwnd) {
                got_up |= e.msg == WM_LBUTTONUP;
                got_small_move |= e.msg == WM_MOUSEMOVE && GET_X_LPARAM(e.lparam) < 105;
            }
        // Checked one way only: a false in the table makes no claim about the pen-up.
        if (c.window_gets_up) {
            EXPECT_TRUE(got_up) << "the window still gets its tap";
        }
        EXPECT_FALSE(got_small_move);
        // The child goes with its parent.
        ui.call([&] { DestroyWindow(g.parent); });
    }
}

TEST(Gesture, NotifyModesAndTheHoldFlag) {
    // With SHRG_RETURNCMD the gesture itself is the answer and nobody is notified. With
    // SHRG_NOTIFYPARENT the parent's 7 comes back, and with no flags the window notifies itself
    // and gets its own 5.
    struct Case {
        DWORD flags;
        int answer;
        int notifies;
    } cases[] = {{SHRG_RETURNCMD, GN_CONTEXTMENU, 0}, {SHRG_NOTIFYPARENT, 7, 1}, {0, 5, 100}};
    for (const Case &c : cases) {
        Ui ui;
        GestureWindow g(ui, c.flags);
        // The right button: a hold at once, no waiting.
        gwe::inject::stylus_down(50, 50, true);
        ui.settle();
        EXPECT_EQ(g.answer, c.answer) << c.flags;
        EXPECT_EQ(g.notifies, c.notifies) << c.flags;
        gwe::inject::stylus_up(50, 50);
        ui.call([&] { DestroyWindow(g.parent); });
    }
}

TEST(Gesture, TestsSetTheTiming) {
    Ui ui;
    // A 200 ms hold and a 10 px tolerance: the 8 px move below would end the gesture under the
    // usual 5 px, but here the hold still completes.
    shell::set_gesture_timing(200, 10);
    GestureWindow g(ui, SHRG_RETURNCMD);
    gwe::inject::stylus_down(100, 100);
    ui.settle();
    gwe::inject::stylus_move(108, 100);
    ui.settle();
    ui.advance(200);
    EXPECT_EQ(g.answer, GN_CONTEXTMENU);
    gwe::inject::stylus_up(108, 100);
    // Puts back the 500 ms and 5 px that the first gesture test counts on. The check above is an
    // EXPECT, so a failure there still gets here.
    shell::set_gesture_timing(500, 5);
    ui.call([&] { DestroyWindow(g.parent); });
}

// The part of a dialog procedure that asks for the full screen and the "ok" when the dialog
// starts; everything else is left to the default handling.
INT_PTR full_screen_proc(HWND hwnd, UINT msg, WPARAM, LPARAM) {
    if (msg == WM_INITDIALOG) {
        SHINITDLGINFO info{SHIDIM_FLAGS, hwnd, SHIDIF_DONEBUTTON | SHIDIF_SIZEDLGFULLSCREEN};
        SHInitDialog(&info);
        return TRUE;
    }
    return FALSE;
}

TEST(FullScreen, ADialogWithDoneFillsTheDesktop) {
    ShellBarUi s;
    const DialogItem items[] = {
        {gwe::res::kStatic, u"Odometer", 0, 10, SS_LEFT | WS_VISIBLE, 0, {4, 4, 60, 14}},
        {gwe::res::kStatic, u"1234.5 km", 0, 11, SS_RIGHT | WS_VISIBLE, 0, {64, 4, 120, 14}},
        {gwe::res::kButton,
         u"&Reset",
         0,
         12,
         BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE,
         0,
         {4, 20, 60, 34}},
        {gwe::res::kButton,
         u"Metric",
         0,
         13,
         BS_AUTOCHECKBOX | WS_TABSTOP | WS_VISIBLE,
         0,
         {4, 40, 80, 50}},
        {gwe::res::kButton, u"Units", 0, 14, BS_GROUPBOX | WS_VISIBLE, 0, {4, 56, 120, 96}},
        {gwe::res::kButton,
         u"Kilometres",
         0,
         15,
         BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP | WS_VISIBLE,
         0,
         {10, 66, 100, 76}},
        {gwe::res::kButton, u"Miles", 0, 16, BS_AUTORADIOBUTTON | WS_VISIBLE, 0, {10, 80, 100, 90}},
    };
    // The 100 x 100 size is only a starting value that SHIDIF_SIZEDLGFULLSCREEN replaces. There is
    // no caption, so the "ok" appears in the task bar.
    const DialogTemplate t{0, WS_POPUP, 0, {0, 0, 100, 100}, u"Trip Computer", nullptr, 0, items};
    HWND d = nullptr;
    MessageSpy spy;
    // Started with run and not call: the modal dialog returns only after EndDialog, and the test
    // has to go on and tap in the meantime.
    s.ui.run([&] {
        DialogBoxIndirectParamW(
            nullptr, &t, nullptr,
            [](HWND h, UINT m, WPARAM w, LPARAM l) -> INT_PTR {
                // The task bar's "ok" arrives as this command, and ending the dialog is left to
                // the program.
                if (m == WM_COMMAND && LOWORD(w) == IDOK) {
                    EndDialog(h, IDOK);
                    return TRUE;
                }
                return full_screen_proc(h, m, w, l);
            },
            0);
    });
    d = GetForegroundWindow();
    RECT r;
    GetWindowRect(d, &r);
    EXPECT_EQ(r.top, 26);
    EXPECT_EQ(r.bottom, 294);
    EXPECT_EQ(r.right - r.left, 240);
    s.ui.call([&] { CheckRadioButton(d, 15, 16, 15); });
    EXPECT_GOLDEN("shell_fullscreen_dialog", s.ui.screen());
    s.ui.tap(222, 13);
    // The modal call has returned, so the tap on "ok" did end the dialog.
    EXPECT_TRUE(s.ui.finished());
}

// A program's menu bar: a text button with the main menu and two image buttons.
const HINSTANCE kModule = reinterpret_cast<HINSTANCE>(0x5A000);
// The text of the first bar button, which refers to it by 264.
const gwe::res::StringEntry kStrings[] = {{264, u"Menu"}};
const gwe::res::MenuItem kMainItems[] = {{57664, u"&About", MF_STRING, {}},
                                         {0, nullptr, MF_SEPARATOR, {}},
                                         {171, u"E&xit", MF_STRING, {}}};
const gwe::res::MenuItem kBarMenu[] = {{0, u"Menu", MF_POPUP, kMainItems}};
const gwe::res::MenuTemplate kMenus[] = {{5, kBarMenu}};
// The first value picks a picture from the strip, 0 or 1, and the second is the command: the test
// gets 32773 from a tap on the last button and finds the middle one's tool tip under 32815.
const gwe::res::MenuBarButton kBarButtons[] = {{I_IMAGENONE, 0xF000, 0x04, 0x98, 264, 0},
                                               {0, 32815, 0x04, 0, 0, 0xFFFF},
                                               {1, 32773, 0x04, 0, 0, 0xFFFF}};
const gwe::res::MenuBarTemplate kBars[] = {{28700, 5, kBarButtons}};
// Two 18 x 18 images side by side: a blue square and a red diamond on the magenta key colour.
const std::vector<std::uint16_t> &bar_images() {
    // Built on the first call and kept for the rest of the run, so the reference handed out stays
    // valid.
    static const std::vector<std::uint16_t> px = [] {
        std::vector<std::uint16_t> v(36 * 18, 0xF81F);
        for (int y = 3; y < 15; ++y)
            for (int x = 3; x < 15; ++x) {
                // Rows are 36 pixels wide, both pictures together; the second picture starts 18
                // further along the same row.
                v[static_cast<std::size_t>(y * 36 + x)] = 0x001F;
                // The distance along x plus the distance along y from (9, 9) makes the diamond:
                // (9, 3) gives 6 and is red, (4, 7) gives 7 and keeps the key colour.
                if (std::abs(x - 9) + std::abs(y - 9) < 7)
                    v[static_cast<std::size_t>(y * 36 + 18 + x)] = 0xF800;
            }
        return v;
    }();
    return px;
}

TEST(MenuBar, ButtonsCommandsAndAnUpwardDropDown) {
    static const gwe::res::Bitmap565 bitmaps[] = {{128, 36, 18, bar_images()}};
    gwe::res::Module m{};
    m.strings = kStrings;
    m.menus = kMenus;
    m.menubars = kBars;
    m.bitmaps565 = bitmaps;
    // Has to come before SHCreateMenuBar, which is given only kModule and the numbers 28700 and
    // 128 to find the bar and its pictures by. The handle is a made-up value, not a loaded
    // library.
    gwe::res::register_module(kModule, m);
    ShellBarUi s;
    MessageSpy spy;
    HWND frame = nullptr, bar = nullptr;
    s.ui.call([&] {
        frame = white_window({0, 26, 240, 294}, u"Morvex Kez");
        SetActiveWindow(frame);
        SHMENUBARINFO mb{sizeof mb, frame, SHCMBF_HIDESIPBUTTON, 28700, kModule, 128, 2,
                         nullptr,   0};
        ASSERT_TRUE(SHCreateMenuBar(&mb));
        // The call hands the new bar back through the structure.
        bar = mb.hwndMB;
    });
    RECT r;
    GetWindowRect(bar, &r);
    // The bar takes the bottom 26 rows, directly below the frame; the taps at y = 307 hit its
    // middle.
    EXPECT_EQ(r.top, 294);
    EXPECT_EQ(r.bottom, 320);
    EXPECT_TRUE(IsWindowVisible(bar));
    const auto buttons = shell::menu_bar_buttons(bar);
    ASSERT_EQ(buttons.size(), 3u);
    EXPECT_EQ(buttons[0].text, u"Menu");
    EXPECT_EQ(buttons[1].rect.right - buttons[1].rect.left, 25);
    EXPECT_EQ(buttons[1].rect.bottom - buttons[1].rect.top, 24);
    // An image button posts its command to the owner.
    s.ui.tap((buttons[2].rect.left + buttons[2].rect.right) / 2, 307);
    EXPECT_EQ(commands(spy, frame), std::vector<WPARAM>{32773});
    // The text button drops its menu down upwards.
    s.ui.tap((buttons[0].rect.left + buttons[0].rect.right) / 2, 307);
    const auto open = gwe::open_menus();
    ASSERT_EQ(open.size(), 1u);
    RECT menu;
    GetWindowRect(open[0], &menu);
    // The menu's lower edge rests on the bar's upper edge.
    EXPECT_EQ(menu.bottom, 294);
    EXPECT_GOLDEN("shell_menubar", s.ui.screen());
    RECT item{};
    ASSERT_TRUE(gwe::find_menu_item(u"E&xit", &item));
    s.ui.tap(item.left + 5, item.top + 5);
    // The earlier 32773 is still in the list; 171 is the new command, from "Exit".
    EXPECT_EQ(commands(spy, frame), (std::vector<WPARAM>{32773, 171}));
    // Holding a button shows its tool tip, above it, and runs nothing.
    LPCWSTR tips[] = {u"Menu", u"Data Fields", u"Mark Waypoint"};
    // One text for each button, in the bar's order.
    s.ui.call([&] { CommandBar_AddToolTips(bar, 3, tips); });
    const POINT held{(buttons[1].rect.left + buttons[1].rect.right) / 2, 307};
    // The right button counts as a hold at once, so the clock need not be advanced.
    gwe::inject::stylus_down(held.x, held.y, true);
    s.ui.settle();
    HWND tip = reinterpret_cast<HWND>(SendMessageW(bar, TB_GETTOOLTIPS, 0, 0));
    EXPECT_TRUE(IsWindowVisible(tip));
    char16_t text[32] = {};
    // The tool is looked up by the bar and the button's command, not its position, and its text is
    // written into the buffer given here.
    TOOLINFOW ti{sizeof ti, 0, bar, 32815, {}, nullptr, text, 0};
    SendMessageW(tip, TTM_GETTEXTW, 0, reinterpret_cast<LPARAM>(&ti));
    EXPECT_EQ(std::u16string(text), u"Data Fields");
    RECT tr;
    GetWindowRect(tip, &tr);
    EXPECT_EQ(tr.bottom, 294);
    gwe::inject::stylus_up(held.x, held.y);
    s.ui.settle();
    EXPECT_FALSE(IsWindowVisible(tip));
    // The same list as before the hold, so letting go ran no command.
    EXPECT_EQ(commands(spy, frame), (std::vector<WPARAM>{32773, 171}));
    // Shown only while its owner is active.
    HWND other = nullptr;
    // Coming to the front, this window takes the activation from the frame, and the frame's bar
    // hides.
    s.ui.call([&] { other = white_window({0, 26, 240, 294}, u"Other"); });
    EXPECT_FALSE(IsWindowVisible(bar));
    s.ui.call([&] {
        DestroyWindow(other);
        SetActiveWindow(frame);
    });
    EXPECT_TRUE(IsWindowVisible(bar));
    s.ui.call([&] { DestroyWindow(frame); });
    EXPECT_FALSE(IsWindow(bar)) << "it goes with its owner";
}

TEST(MenuBar, AnEmptyMenuForADialogGoesWithIt) {
    ShellBarUi s;
    HWND dlg = nullptr;
    s.ui.call([&] {
        dlg = white_window({0, 26, 240, 294}, u"Setup");
        SetActiveWindow(dlg);
        SHINITDLGINFO info{SHIDIM_FLAGS, dlg, SHIDIF_SIZEDLGFULLSCREEN | SHIDIF_EMPTYMENU};
        ASSERT_TRUE(SHInitDialog(&info));
    });
    // SHInitDialog does not return the bar it makes, so it is looked up by a point in the bottom
    // strip. The owner check below makes sure it is this dialog's.
    HWND bar = WindowFromPoint(POINT{120, 300});
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(GetWindow(bar, GW_OWNER), dlg);
    EXPECT_EQ(SendMessageW(bar, TB_BUTTONCOUNT, 0, 0), 0);
    EXPECT_TRUE(shell::menu_bar_buttons(bar).empty());
    s.ui.call([&] { DestroyWindow(dlg); });
    EXPECT_FALSE(IsWindow(bar));
}

TEST(WaitCursor, IsARingInTheMiddleOfTheScreen) {
    Ui ui;
    ui.call([] { SetCursor(LoadCursorW(nullptr, IDC_WAIT)); });
    EXPECT_TRUE(gwe::wait_cursor_shown());
    // Taken while the cursor is shown, to be compared with a second picture after it is gone.
    const host::Image shot = ui.screen();
    ui.call([] { SetCursor(nullptr); });
    EXPECT_FALSE(gwe::wait_cursor_shown());
    // The middle of the screen is (120, 160); this pixel, 10 above it, lies on the ring and
    // changes once the cursor is taken away.
    EXPECT_NE(shot.at(120, 150), ui.screen().at(120, 150));
}

} // namespace
