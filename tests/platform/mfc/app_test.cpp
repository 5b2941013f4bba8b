// CWinApp, CFrameWnd and CDialog: the pump and its PreTranslateMessage walk, idle time, command
// routing and command updates, modal and modeless dialogs, full-screen sizing.

#include "library.h"

#include "support/golden.h"
#include "support/ui/window.h"

#include "gwe/cursor.h"
#include "gwe/menu.h"

#include <gtest/gtest.h>

using mfctest::Library;
using mfctest::Log;
using mfctest::TestApp;
using mfctest::TestDialog;
using mfctest::TestFrame;

namespace {

// The application with its main frame loaded from string 128, in front.
struct Program {
    // Members are destroyed in reverse order, so the frame's window goes in the destructor body,
    // then the application and the log, and the library with its UI thread last.
    Library lib;
    Log log;
    TestApp app;
    // Not deleted by this struct: the frame object deletes itself when its window is destroyed, so
    // the pointer must not be used after that.
    TestFrame *frame = nullptr;
    HWND frame_hwnd = nullptr;
    // Written on the UI thread and read by the test thread, hence atomic. -1000 means that Run has
    // not returned yet.
    std::atomic<int> run_result{-1000};

    // Builds everything on the UI thread, which then owns the window. The log and the command bar
    // flag are set before LoadFrame, because creation already depends on them. A failing
    // ASSERT_TRUE leaves only the lambda, in which case frame_hwnd stays null.
    explicit Program(bool command_bar = false) {
        app.log = &log;
        lib.ui.call([&] {
            frame = new TestFrame(&log);
            frame->with_command_bar = command_bar;
            app.m_pMainWnd = frame;
            ASSERT_TRUE(frame->LoadFrame(mfctest::kTitle, WS_OVERLAPPED | FWS_ADDTOTITLE));
            frame->ShowWindow(SW_SHOW);
            frame->SetForegroundWindow();
            frame_hwnd = frame->m_hWnd;
        });
    }
    // The application's own pump on the UI thread, until WM_QUIT.
    void run() {
        // Returns while Run is still looping, so a test can go on sending input. run_result
        // changes only once the loop has ended.
        lib.ui.run([this] { run_result = app.Run(); });
    }
    ~Program() {
        lib.ui.call([&] {
            // Asks about the saved handle rather than the frame object, which is already gone in
            // tests that close the frame themselves.
            if (IsWindow(frame_hwnd))
                DestroyWindow(frame_hwnd);
        });
    }
};

TEST(Frame, LoadFrameTitlePlacementAndPane) {
    Program p;
    p.lib.ui.call([&] {
        EXPECT_EQ(afx::narrow(p.frame->m_strTitle.str()), "Morvex Kez");
        CString title;
        p.frame->GetWindowText(title);
        EXPECT_EQ(afx::narrow(title.str()), "Morvex Kez");
        CRect r;
        p.frame->GetWindowRect(&r);
        // The frame covers the full width of 240 and the 268 rows from 26 to 294; the rows above
        // belong to the task bar.
        EXPECT_EQ(r, CRect(0, 26, 240, 294)); // the visible desktop
        CRect client, pane;
        p.frame->GetClientRect(&client);
        ASSERT_EQ(p.frame->GetActiveView(), p.frame->view);
        p.frame->view->GetClientRect(&pane);
        EXPECT_EQ(pane, client);
        EXPECT_EQ(AfxGetMainWnd(), p.frame);
        EXPECT_EQ(CWnd::FromHandle(GetForegroundWindow()), p.frame);
    });
    // A frame whose creation fails is gone, object and all.
    p.lib.ui.call([&] {
        // No delete follows, since the failed LoadFrame disposes of the object. f is dangling
        // after that call and must not be read.
        auto *f = new TestFrame(&p.log);
        f->fail_create = true;
        EXPECT_FALSE(f->LoadFrame(mfctest::kTitle));
    });
    const auto lines = p.log.take();
    // The main frame is still alive here, so the single deletion in the log can only be that of
    // the failed frame.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "frame:deleted"), 1);
}

TEST(Frame, CommandsRouteViewFrameApplication) {
    Program p;
    p.lib.ui.call([&] {
        // One command for each level of the route: 32817 is taken by the view, 5000 by the frame
        // and 57664 by the application. 4242 has no handler and leaves no line, so four posts give
        // three entries.
        for (UINT id : {32817u, 5000u, 57664u, 4242u})
            p.frame->PostMessage(WM_COMMAND, id);
    });
    EXPECT_EQ(p.log.take(), (std::vector<std::string>{"view:find", "frame:command", "app:about"}));
    // The view's own routing comes first even for a command the frame also has.
    p.lib.ui.call([&] { EXPECT_TRUE(p.frame->OnCmdMsg(32817, CN_COMMAND, nullptr, nullptr)); });
    EXPECT_EQ(p.log.take(), std::vector<std::string>{"view:find"});
}

// A plain copy of an item's state, so that the checks work on values instead of querying the menu
// again.
struct ItemState {
    UINT id;
    bool grayed;
    bool checked;
};

// Reads the state of one menu level, in menu order. Submenus are not entered; a caller that wants
// one passes it in.
std::vector<ItemState> states(CMenu *menu) {
    std::vector<ItemState> out;
    for (UINT i = 0; i < menu->GetMenuItemCount(); ++i) {
        const UINT id = menu->GetMenuItemID(static_cast<int>(i));
        // Separators report id 0 and items that open a submenu report -1, so neither has a command
        // state to compare.
        if (id == 0 || id == static_cast<UINT>(-1))
            continue;
        const UINT s = menu->GetMenuState(i, MF_BYPOSITION);
        out.push_back({id, (s & MF_GRAYED) != 0, (s & MF_CHECKED) != 0});
    }
    return out;
}

TEST(Frame, InitMenuPopupRunsTheCommandUpdates) {
    Program p;
    struct Case {
        const char *name;
        bool map_ready;
        bool pan;
        bool update_submenus;
        // Looked up by id, so the order of the entries need not follow the menu.
        std::vector<std::pair<UINT, std::pair<bool, bool>>> expect; // id -> grayed, checked
    };
    const Case cases[] = {
        {"map ready, pan mode",
         true,
         true,
         false,
         {{57664, {false, false}},
          {32817, {false, false}},
          {32773, {false, false}},
          {32776, {false, true}},
          {32775, {false, false}},
          {4242, {true, false}}, // no handler at all: disabled by the frame's default
          {171, {false, false}}}},
        {"no map yet, zoom mode",
         false,
         false,
         false,
         {{57664, {false, false}},
          {32817, {true, false}},
          {32773, {true, false}},
          {32776, {true, false}},
          {32775, {true, true}},
          {4242, {true, false}},
          {171, {false, false}}}},
    };
    for (const auto &c : cases) {
        p.lib.ui.call([&] {
            p.frame->view->map_ready = c.map_ready;
            p.frame->view->pan_mode = c.pan;
            // Loaded afresh for each case, so the gray and check marks of the previous case cannot
            // carry over.
            CMenu bar;
            ASSERT_TRUE(bar.LoadMenu(mfctest::kMainMenu));
            CMenu *popup = bar.GetSubMenu(0);
            // Sent, not posted: the update handlers have finished when it returns and the item
            // states can be read at once. The zero lParam stands for position 0 and for a menu
            // that is not the window menu.
            p.frame->SendMessage(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(popup->m_hMenu), 0);
            for (const auto &s : states(popup)) {
                const auto it = std::find_if(c.expect.begin(), c.expect.end(),
                                             [&](const auto &e) { return e.first == s.id; });
                // Stops the lambda on an unlisted id before the iterator is dereferenced below.
                ASSERT_NE(it, c.expect.end()) << c.name << " " << s.id;
                EXPECT_EQ(s.grayed, it->second.first) << c.name << " " << s.id;
                EXPECT_EQ(s.checked, it->second.second) << c.name << " " << s.id;
            }
        });
    }
    // The frame's own pass over submenus leaves the item without handler enabled.
    p.lib.ui.call([&] {
        p.frame->update_submenus = true;
        p.frame->view->map_ready = false;
        CMenu bar;
        ASSERT_TRUE(bar.LoadMenu(mfctest::kMainMenu));
        CMenu *popup = bar.GetSubMenu(0);
        p.frame->SendMessage(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(popup->m_hMenu), 0);
        // Positions count from 0, so this is the eighth entry of the popup.
        CMenu *utilities = popup->GetSubMenu(7);
        ASSERT_NE(utilities, nullptr);
        const auto s = states(utilities);
        // Must hold before s[0] and s[1] are indexed.
        ASSERT_EQ(s.size(), 2u);
        EXPECT_FALSE(s[0].grayed); // Track Log: no handler, left enabled
        EXPECT_TRUE(s[1].grayed);  // Find: its update handler disables it
        EXPECT_FALSE(bar.LoadMenu(mfctest::kMissing));
        CMenu missing;
        EXPECT_FALSE(missing.LoadMenu(mfctest::kMissing));
    });
}

TEST(App, ThePumpWalksPreTranslateMessageUpToTheMainWindow) {
    Program p;
    // The walk belongs to the application's pump, so Run has to be going before the keys are
    // pressed.
    p.run();
    p.lib.ui.press(VK_DOWN);
    EXPECT_EQ(p.log.take(), (std::vector<std::string>{"view:pre", "frame:pre", "view:keydown"}));
    p.frame->view->eat_keys = true;
    p.lib.ui.press(VK_DOWN);
    // Once the view eats the key, the walk ends there: the frame is not asked and the key is not
    // dispatched, so neither of the other two lines appears.
    EXPECT_EQ(p.log.take(), std::vector<std::string>{"view:pre"});
    p.frame->view->eat_keys = false;
    // A modal dialog over the frame: the walk stops at the dialog, and a key eaten there never
    // reaches the dialog keys.
    TestDialog dlg(mfctest::kFullScreenDialog, p.frame);
    std::atomic<int> escapes{0};
    dlg.pre = [&](MSG *m) {
        // The counter is reached only for an Escape key press, as the tests before it
        // short-circuit. The first press sees 0, is eaten and leaves 1; the second sees 1, passes
        // on to the dialog and leaves 2.
        if (m->message == WM_KEYDOWN && m->wParam == VK_ESCAPE && escapes++ == 0)
            return TRUE;
        return FALSE;
    };
    // -5 is none of the results expected from DoModal, so it shows that the call has not returned.
    std::atomic<INT_PTR> result{-5};
    // DoModal blocks in its own loop until the dialog ends, so it is started with run, which lets
    // the test thread continue and press keys.
    p.lib.ui.run([&] { result = dlg.DoModal(); });
    p.lib.ui.press(VK_ESCAPE);
    EXPECT_EQ(result, -5); // eaten: the dialog is still there
    p.lib.ui.press(VK_ESCAPE);
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(escapes, 2);
    EXPECT_EQ(p.log.take(), std::vector<std::string>{}); // neither view nor frame was asked
    // Command 171 makes the frame destroy its window, which ends the application's Run before the
    // fixture is torn down.
    p.lib.ui.call([&] { p.frame->PostMessage(WM_COMMAND, 171); });
}

TEST(App, IdleTimeUpdatesAndDeletesTemporariesAndTheWaitCursorCounts) {
    Program p;
    p.run();
    EXPECT_GT(p.frame->idle_updates, 0);
    std::atomic<std::size_t> temporaries{99};
    p.lib.ui.call([&] {
        HWND plain = tessel::test::create_window({WS_POPUP, 0, {0, 0, 10, 10}});
        // The window was made without a CWnd, so FromHandle has to create a temporary object for
        // it. That object outlives the window until idle time clears it.
        CWnd::FromHandle(plain);
        DestroyWindow(plain);
    });
    // Counted in a call of its own, so that the pump gets idle time between the two. The starting
    // value of 99 makes sure that the 0 was really measured.
    p.lib.ui.call([&] { temporaries = afx::temporary_objects(); });
    EXPECT_EQ(temporaries, 0u);
    p.lib.ui.call([&] {
        // The count goes 1, 2, then 1 after the first decrement, where the cursor still shows, and
        // 0 after EndWaitCursor, which hides it.
        p.app.DoWaitCursor(1);
        p.app.BeginWaitCursor();
        EXPECT_TRUE(gwe::wait_cursor_shown());
        p.app.DoWaitCursor(-1);
        EXPECT_TRUE(gwe::wait_cursor_shown());
        EXPECT_EQ(p.app.wait_cursor_count(), 1);
        p.app.EndWaitCursor();
        EXPECT_FALSE(gwe::wait_cursor_shown());
        p.app.DoWaitCursor(-1); // not below 0
        EXPECT_EQ(p.app.wait_cursor_count(), 0);
    });
    p.lib.ui.call([&] { p.frame->PostMessage(WM_COMMAND, 171); });
}

TEST(App, TheMainFrameDestroyedFromItsOwnHandlerEndsTheRun) {
    Program p;
    p.app.exit_code = 7;
    p.run();
    p.lib.ui.call([&] { p.frame->PostMessage(WM_COMMAND, 171); });
    EXPECT_TRUE(p.lib.ui.finished());
    EXPECT_EQ(p.run_result, 7);
    // The order matters: the frame object is deleted while the loop winds down, and the
    // application's exit step runs only afterwards.
    EXPECT_EQ(p.log.take(), (std::vector<std::string>{"frame:exit handled, title Morvex Kez",
                                                      "frame:post-nc-destroy", "frame:deleted",
                                                      "app:exit-instance"}));
    EXPECT_EQ(AfxGetMainWnd(), nullptr);
    EXPECT_TRUE(p.lib.ui.quits().empty()); // the application's loop took its WM_QUIT
}

TEST(Dialog, DoModalResults) {
    Program p;
    struct Case {
        const char *name;
        // Ends the dialog by user input. The handle is needed only where a control has to be
        // located first.
        std::function<void(HWND)> act;
        INT_PTR result;
    };
    const Case cases[] = {
        {"Enter", [&](HWND) { p.lib.ui.press(VK_RETURN); }, IDOK},
        {"Escape", [&](HWND) { p.lib.ui.press(VK_ESCAPE); }, IDCANCEL},
        {"a button that ends with 7",
         [&](HWND d) {
             const POINT c = mfctest::item_centre(d, mfctest::kEnd7);
             p.lib.ui.tap(c.x, c.y);
         },
         7},
        {"the task bar's ok", [&](HWND) { p.lib.ui.tap(222, 13); }, IDOK},
    };
    for (const auto &c : cases) {
        TestDialog dlg(mfctest::kFullScreenDialog, p.frame);
        std::atomic<HWND> hwnd{nullptr};
        // Runs while DoModal is creating the dialog, which is the first moment the handle exists.
        // base_init then does the regular initialisation.
        dlg.init = [&](TestDialog &d) {
            hwnd = d.m_hWnd;
            return d.base_init();
        };
        std::atomic<INT_PTR> result{-5};
        p.lib.ui.run([&] { result = dlg.DoModal(); });
        ASSERT_NE(hwnd.load(), nullptr) << c.name;
        // Posted messages keep reaching the frame meanwhile.
        p.lib.ui.call([&] { PostMessageW(p.frame_hwnd, WM_APP + 6, 3, 0); });
        // Still -5: handling the posted message did not end the modal loop.
        EXPECT_EQ(result, -5) << c.name;
        c.act(hwnd);
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_FALSE(IsWindow(hwnd)) << c.name;
        EXPECT_EQ(dlg.m_hWnd, nullptr) << c.name;
    }
    // One message was posted in each of the four cases, and the dialogs' modal loops delivered
    // them all.
    EXPECT_EQ(p.frame->engine_events, 4);

    // A missing template, and a dialog ended in its initialisation: never shown.
    p.lib.ui.call([&] {
        TestDialog missing(mfctest::kMissing);
        EXPECT_EQ(missing.DoModal(), -1);
        tessel::test::MessageSpy spy;
        TestDialog quick(mfctest::kFullScreenDialog);
        HWND h = nullptr;
        quick.init = [&](TestDialog &d) {
            h = d.m_hWnd;
            // Ending the dialog here means that DoModal returns 42 without entering a visible
            // phase; the spy confirms that no WM_SHOWWINDOW reached the window.
            d.EndDialog(42);
            return TRUE;
        };
        EXPECT_EQ(quick.DoModal(), 42);
        EXPECT_TRUE(spy.messages(h, {WM_SHOWWINDOW}).empty());
    });
}

TEST(Dialog, InitModalIndirectAndAModelessDialogsLifetime) {
    Program p;
    // Static, like the template below that points to it, so both are still there when DoModal runs
    // in a later call.
    static const gwe::res::DialogItem items[] = {{gwe::res::kButton,
                                                  u"OK",
                                                  0,
                                                  IDOK,
                                                  BS_DEFPUSHBUTTON | WS_VISIBLE | WS_TABSTOP,
                                                  0,
                                                  {10, 10, 60, 24}}};
    static const gwe::res::DialogTemplate tmpl{
        0,    WS_POPUP | DS_MODALFRAME | DS_CENTER, 0, {0, 0, 80, 40}, u"Made here", nullptr, 0,
        items};
    // The id 0 names no resource; the dialog comes from the template given to InitModalIndirect.
    TestDialog indirect(0);
    EXPECT_TRUE(indirect.InitModalIndirect(&tmpl, p.frame));
    std::atomic<INT_PTR> result{-5};
    p.lib.ui.run([&] { result = indirect.DoModal(); });
    // OK is the default push button, so Enter ends the dialog with IDOK.
    p.lib.ui.press(VK_RETURN);
    EXPECT_EQ(result, IDOK);

    // Modeless: its keys come through the pump's PreTranslateMessage; Enter only hides it, and
    // it deletes itself when its window goes.
    struct Modeless : TestDialog {
        Log *log;
        Modeless(Log *l, CWnd *parent) : TestDialog(mfctest::kFullScreenDialog, parent), log(l) {}
        // The last call the object gets for its window. The log is written first because no member
        // may be touched after the delete, and the object must have come from new.
        void PostNcDestroy() override {
            log->add("modeless:post-nc-destroy");
            delete this;
        }
    };
    // A modeless dialog has no loop of its own, so the application's pump must run to bring it
    // keys.
    p.run();
    HWND h = nullptr;
    p.lib.ui.call([&] {
        auto *m = new Modeless(&p.log, p.frame);
        ASSERT_TRUE(m->Create(mfctest::kFullScreenDialog, p.frame));
        m->ShowWindow(SW_SHOW);
        m->SetForegroundWindow();
        // The handle is kept instead of the pointer, since the object deletes itself together with
        // its window.
        h = m->m_hWnd;
        EXPECT_FALSE(TestDialog(mfctest::kMissing).Create(mfctest::kMissing));
    });
    p.lib.ui.press(VK_RETURN);
    p.lib.ui.call([&] {
        EXPECT_TRUE(IsWindow(h));
        EXPECT_FALSE(IsWindowVisible(h));
        DestroyWindow(h);
    });
    EXPECT_EQ(p.log.take(), std::vector<std::string>{"modeless:post-nc-destroy"});
    p.lib.ui.call([&] { p.frame->PostMessage(WM_COMMAND, 171); });
}

TEST(Dialog, FullScreenSizing) {
    Program p;
    struct Case {
        const char *name;
        UINT id;
        bool clear_before_base;
        const char *golden;
    };
    const Case cases[] = {
        {"full screen by default", mfctest::kFullScreenDialog, false, "mfc_dialog_full_screen"},
        {"a DS_MODALFRAME box keeps its centred size", mfctest::kModalFrameBox, false,
         "mfc_dialog_modal_frame"},
        {"cleared before the base keeps the template size", mfctest::kFullScreenDialog, true,
         nullptr},
    };
    for (const auto &c : cases) {
        TestDialog dlg(c.id, p.frame);
        std::atomic<HWND> hwnd{nullptr};
        dlg.init = [&](TestDialog &d) {
            hwnd = d.m_hWnd;
            // The flag has to be cleared before base_init, which applies the full-screen size; the
            // dialog then keeps the size from its template.
            if (c.clear_before_base)
                d.m_bFullScreen = FALSE;
            return d.base_init();
        };
        std::atomic<INT_PTR> result{-5};
        p.lib.ui.run([&] { result = dlg.DoModal(); });
        RECT r{};
        GetWindowRect(hwnd, &r);
        const CRect got(r);
        if (c.id == mfctest::kModalFrameBox) {
            EXPECT_LT(got.Width(), 240) << c.name;
            // The screen is 240 wide, so its centre is 120. An odd width cannot be centred
            // exactly: 91 wide from 74 to 165 gives a centre of 119, hence the tolerance of 1.
            EXPECT_LE(std::abs(got.CenterPoint().x - 120), 1) << c.name;
        } else if (c.clear_before_base) {
            // Dialog units are quarters of the base width and eighths of the base height. The
            // template measures 120 by 80 units, so base units of 8 by 16 would give 240 by 160
            // pixels.
            const LONG units = GetDialogBaseUnits();
            RECT expect{0, 0, 120 * LOWORD(units) / 4, 80 * HIWORD(units) / 8};
            // Turns the client size into the window size for this style. The origin has no meaning
            // here, so only sizes are compared.
            AdjustWindowRectEx(&expect, WS_POPUP, FALSE, 0);
            EXPECT_EQ(got.Size(), CRect(expect).Size()) << c.name;
        } else {
            EXPECT_EQ(got, CRect(0, 26, 240, 294)) << c.name;
        }
        // A null golden name means that the case is checked by its size alone. The picture must be
        // taken before Escape closes the dialog.
        if (c.golden) {
            EXPECT_GOLDEN(c.golden, p.lib.ui.screen());
        }
        p.lib.ui.press(VK_ESCAPE);
        EXPECT_EQ(result, IDCANCEL) << c.name;
    }
}

} // namespace

namespace {

TEST(CommandBar, MenuDropDownAndToolButtonsPressedByUpdateHandlers) {
    Program p(true);
    // Button states are refreshed in the pump's idle time, so Run must be going before they are
    // read.
    p.run();
    CToolBarCtrl *bar = nullptr;
    p.lib.ui.call([&] {
        ASSERT_NE(p.frame->command_bar, nullptr);
        bar = &p.frame->command_bar->GetToolBarCtrl();
        EXPECT_EQ(p.frame->m_hWndMenuBar, p.frame->command_bar->m_hWnd);
        EXPECT_EQ(bar->GetButtonCount(), 6); // Menu, two buttons, a separator, two buttons
        EXPECT_EQ(p.frame->command_bar->GetItemID(0), 0xF000u);
        EXPECT_EQ(p.frame->command_bar->GetItemID(3), ID_SEPARATOR);
        // The bar takes no room: the pane fills the frame.
        CRect client, pane;
        p.frame->GetClientRect(&client);
        p.frame->view->GetClientRect(&pane);
        EXPECT_EQ(pane, client);
    });
    // Reads the state on the UI thread, where the bar lives, and hands it back once the call is
    // done.
    const auto pressed = [&](UINT id) {
        bool r = false;
        p.lib.ui.call([&] { r = bar->IsButtonChecked(static_cast<int>(id)) != FALSE; });
        return r;
    };
    const auto enabled = [&](UINT id) {
        bool r = false;
        p.lib.ui.call([&] { r = bar->IsButtonEnabled(static_cast<int>(id)) != FALSE; });
        return r;
    };
    EXPECT_TRUE(pressed(32776));
    EXPECT_FALSE(pressed(32775));
    EXPECT_GOLDEN("mfc_frame_command_bar", p.lib.ui.screen());
    // A tap on the zoom button runs the view's command; the next idle time presses it.
    const auto buttons = shell::menu_bar_buttons(p.frame->m_hWndMenuBar);
    // Guards the indexing below. Index 0 is the Menu button, 3 the separator and 4 the zoom
    // button.
    ASSERT_EQ(buttons.size(), 6u);
    const RECT zoom = buttons[4].rect;
    p.lib.ui.tap((zoom.left + zoom.right) / 2, (zoom.top + zoom.bottom) / 2);
    EXPECT_TRUE(pressed(32775));
    EXPECT_FALSE(pressed(32776));
    // Without a map the buttons go grey; the one without any update handler stays enabled.
    p.frame->view->map_ready = false;
    // WM_NULL does nothing by itself, but it wakes the pump, and the idle pass that follows picks
    // up the changed map_ready.
    p.lib.ui.call([&] { p.frame->PostMessage(WM_NULL); });
    EXPECT_FALSE(enabled(32817));
    EXPECT_FALSE(enabled(32775));
    // The "Menu" button drops its menu down; a choice reaches the view through the frame.
    p.frame->view->map_ready = true;
    const RECT menu = buttons[0].rect;
    EXPECT_EQ(afx::narrow(buttons[0].text), "Menu");
    p.lib.ui.tap((menu.left + menu.right) / 2, (menu.top + menu.bottom) / 2);
    RECT item{};
    // The item can only be found while the menu is dropped down, so this also proves that the tap
    // opened it; without a rectangle the next tap would have no target.
    ASSERT_TRUE(gwe::find_menu_item(u"&Find", &item));
    p.lib.ui.tap((item.left + item.right) / 2, (item.top + item.bottom) / 2);
    EXPECT_EQ(p.log.take(), std::vector<std::string>{"view:find"});
    p.lib.ui.call([&] {
        CToolBar missing;
        EXPECT_FALSE(p.frame->command_bar->LoadToolBar(mfctest::kMissing));
        EXPECT_FALSE(missing.LoadToolBar(mfctest::kToolBar)); // no window
    });
    p.lib.ui.call([&] { p.frame->PostMessage(WM_COMMAND, 171); });
}

} // namespace
