// Dialogs: templates in dialog units, creation order and focus, the dialog keys, modal loops
// with their owners, BUTTON and STATIC under the pen, and message boxes.

#include "support/golden.h"
#include "support/ui/ui.h"
#include "support/ui/window.h"
#include "support/wait_until.h"

#include "ce/kernel.h"
#include "gwe/dialog.h"
#include "gwe/gdi.h"
#include "host/log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

using gwe::res::DialogItem;
using gwe::res::DialogTemplate;
using gwe::res::kButton;
using gwe::res::kStatic;
using tessel::test::create_window;
using tessel::test::MessageSpy;
using tessel::test::Ui;
using tessel::test::WindowParams;

namespace {

// What the dialog procedure of a test does; set before the dialog is made.
struct Probe {
    // Written on the window's thread at WM_INITDIALOG and read by the test's thread, hence atomic.
    std::atomic<HWND> dialog{nullptr};
    // When set, it decides the answer to each message and the default handling in probe_proc is
    // skipped.
    std::function<INT_PTR(HWND, UINT, WPARAM, LPARAM)> on;
    // Control ids in the order their WM_COMMAND arrived. The notification code in the high word is
    // not kept.
    std::vector<int> commands;
};
// A dialog procedure is a plain function with no place for a test's state, so probe_proc finds it
// here.
Probe *g_probe = nullptr;

// Recording comes before `on` is asked, so a test's own handler never has to repeat it. Without
// `on` the procedure plays a plain dialog that closes on its standard buttons.
INT_PTR probe_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_INITDIALOG)
        g_probe->dialog = hwnd;
    if (msg == WM_COMMAND)
        g_probe->commands.push_back(LOWORD(wparam));
    if (g_probe->on)
        return g_probe->on(hwnd, msg, wparam, lparam);
    // TRUE leaves the initial focus to the dialog manager; FALSE would mean the procedure had set
    // it.
    if (msg == WM_INITDIALOG)
        return TRUE;
    // The standard ids from IDOK to IDNO (1 to 7) close the dialog with themselves as the result.
    // The tests' own controls have ids from 10 up, so their commands are recorded and nothing
    // more.
    if (msg == WM_COMMAND && LOWORD(wparam) <= IDNO) {
        EndDialog(hwnd, LOWORD(wparam));
        return TRUE;
    }
    return FALSE;
}

// Must be alive for as long as a dialog using probe_proc gets messages, since the procedure reads
// g_probe each time. Use one at a time: the destructor clears the pointer and does not restore an
// earlier one.
struct ProbeScope {
    Probe probe;
    ProbeScope() { g_probe = &probe; }
    ~ProbeScope() { g_probe = nullptr; }
};

// In screen coordinates, which is what the pen functions take.
POINT centre(HWND hwnd) {
    RECT r;
    GetWindowRect(hwnd, &r);
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

void tap_on(Ui &ui, HWND hwnd) {
    const POINT p = centre(hwnd);
    ui.tap(p.x, p.y);
}

// A dialog of the common kind: a label, an edit-like custom control, a radio group and OK and
// Cancel, the way a settings screen lays itself out.
const DialogItem kItems[] = {
    {kStatic, u"&Name:", 0, 100, SS_LEFT, 0, {4, 4, 40, 14}},
    {kButton,
     u"One",
     0,
     101,
     BS_AUTORADIOBUTTON | WS_TABSTOP | WS_GROUP | WS_VISIBLE,
     0,
     {4, 18, 60, 28}},
    {kButton, u"Two", 0, 102, BS_AUTORADIOBUTTON | WS_VISIBLE, 0, {4, 30, 60, 40}},
    {kButton, u"Three", 0, 103, BS_AUTORADIOBUTTON | WS_VISIBLE, 0, {4, 42, 60, 52}},
    {kButton,
     u"Check",
     0,
     104,
     BS_AUTOCHECKBOX | WS_TABSTOP | WS_GROUP | WS_VISIBLE,
     0,
     {4, 56, 60, 66}},
    {kButton,
     u"OK",
     0,
     IDOK,
     BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP | WS_VISIBLE,
     0,
     {10, 72, 50, 86}},
    {kButton,
     u"Cancel",
     0,
     IDCANCEL,
     BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE,
     0,
     {60, 72, 100, 86}},
};
// There is no WS_VISIBLE, so a test that creates it modeless has to call ShowWindow. With no font
// named, it gets the default one.
const DialogTemplate kDialog{1,           WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_CENTER,
                             0,           {0, 0, 110, 92},
                             u"Settings", nullptr,
                             0,           kItems};

TEST(Dialog, DialogUnitsComeFromTheDialogFont) {
    Ui ui;
    struct Case {
        const char16_t *font;
        int points;
    } cases[] = {{nullptr, 0}, {u"Tahoma", 8}, {u"Tahoma", 12}};
    for (const Case &c : cases) {
        const DialogItem items[] = {{kStatic, u"x", 0, 7, SS_LEFT | WS_VISIBLE, 0, {4, 8, 44, 24}}};
        // DS_SETFONT is given only together with a font name; without it the dialog must fall back
        // to the default font.
        const DialogTemplate t{
            0,    WS_POPUP | (c.font ? DS_SETFONT : 0), 0, {10, 10, 110, 70}, u"", c.font, c.points,
            items};
        ui.call([&] {
            // The owner is borderless at the screen's origin, so the dialog's offset from its
            // client area can be read straight from its screen position.
            HWND owner = create_window(WindowParams{WS_POPUP | WS_VISIBLE, 0, {0, 0, 240, 320}});
            HWND d = CreateDialogIndirectParamW(nullptr, &t, owner, nullptr, 0);
            ASSERT_NE(d, nullptr);
            HFONT font = reinterpret_cast<HFONT>(SendMessageW(d, WM_GETFONT, 0, 0));
            HDC dc = GetDC(nullptr);
            HGDIOBJ old = SelectObject(dc, font);
            TEXTMETRICW tm{};
            GetTextMetricsW(dc, &tm);
            // The earlier font goes back before the DC is released, because this DC belongs to the
            // whole screen.
            SelectObject(dc, old);
            ReleaseDC(nullptr, dc);
            // The low word is the width of four horizontal dialog units, the high word the height
            // of eight vertical ones.
            const LONG units = gwe::dialog_base_units(font);
            const int bux = LOWORD(units), buy = HIWORD(units);
            EXPECT_EQ(buy, tm.tmHeight);
            // Comparing with the default font shows that the requested size was really used, and
            // not merely that units and metrics agree.
            if (c.points == 12) {
                EXPECT_GT(buy, HIWORD(gwe::dialog_base_units(nullptr)));
            }
            // The control: (4, 8)-(44, 24) in dialog units.
            HWND s = GetDlgItem(d, 7);
            RECT r;
            GetWindowRect(s, &r);
            // Controls are placed from the client area's corner, not from the window's, so that
            // corner is the origin for the offsets below.
            POINT o{0, 0};
            ClientToScreen(d, &o);
            // Four units across are 4 * bux / 4, just bux, and eight down are 8 * buy / 8, just
            // buy.
            EXPECT_EQ(r.left - o.x, bux);
            EXPECT_EQ(r.top - o.y, buy);
            // Each edge is scaled by itself and the size is the difference. With bux 6 the edges
            // are 66 and 6, a width of 60; with buy 13 they are 39 and 13, a height of 26.
            EXPECT_EQ(r.right - r.left, 44 * bux / 4 - bux);
            EXPECT_EQ(r.bottom - r.top, 24 * buy / 8 - 8 * buy / 8);
            // The dialog sits at (10, 10) dialog units from its owner's client area.
            RECT dr;
            GetWindowRect(d, &dr);
            // The division truncates: a bux of 5 gives 12, not 12.5.
            EXPECT_EQ(dr.left, 10 * bux / 4);
            RECT mapped{4, 8, 44, 24};
            MapDialogRect(d, &mapped);
            EXPECT_EQ(mapped.right, 44 * bux / 4);
            // The dialog goes before its owner, as destroying an owner takes its owned windows
            // along and would leave `d` stale.
            DestroyWindow(d);
            DestroyWindow(owner);
        });
    }
}

TEST(Dialog, ControlsAreMadeInOrderEachWithItsFontAndTheFocusGoesToTheFirstTabStop) {
    Ui ui;
    ProbeScope scope;
    // The spy has to exist before the dialog is created, or the first messages would be missed.
    MessageSpy spy;
    HWND d = nullptr;
    ui.call([&] {
        d = CreateDialogIndirectParamW(nullptr, &kDialog, nullptr, probe_proc, 0);
        ASSERT_NE(d, nullptr);
        ShowWindow(d, SW_SHOW);
    });
    std::vector<std::pair<int, UINT>> order; // control id (0 for the dialog), message
    // GetDlgCtrlID needs living windows, so the list is built before the dialog is destroyed at
    // the end.
    for (const auto &e : spy.entries())
        if (e.msg == WM_CREATE || e.msg == WM_SETFONT || e.msg == WM_INITDIALOG)
            order.emplace_back(e.hwnd == d ? 0 : GetDlgCtrlID(e.hwnd), e.msg);
    // The dialog has its font before any control is made, and WM_INITDIALOG comes last, when its
    // handler can already find each control. Ids 1 and 2 are IDOK and IDCANCEL.
    const std::vector<std::pair<int, UINT>> want{
        {0, WM_CREATE},    {0, WM_SETFONT},   {100, WM_CREATE}, {100, WM_SETFONT},
        {101, WM_CREATE},  {101, WM_SETFONT}, {102, WM_CREATE}, {102, WM_SETFONT},
        {103, WM_CREATE},  {103, WM_SETFONT}, {104, WM_CREATE}, {104, WM_SETFONT},
        {1, WM_CREATE},    {1, WM_SETFONT},   {2, WM_CREATE},   {2, WM_SETFONT},
        {0, WM_INITDIALOG}};
    EXPECT_EQ(order, want);
    ui.call([&] {
        EXPECT_EQ(GetFocus(), GetDlgItem(d, 101)) << "the static is no tab stop";
        RECT r, work;
        GetWindowRect(d, &r);
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
        // One pixel of slack, because halving an odd width or height rounds.
        EXPECT_NEAR((r.left + r.right) / 2, (work.left + work.right) / 2, 1) << "DS_CENTER";
        EXPECT_NEAR((r.top + r.bottom) / 2, (work.top + work.bottom) / 2, 1);
        DestroyWindow(d);
    });
}

TEST(Dialog, AnUnknownClassFailsTheCreationWithALogLine) {
    Ui ui;
    std::vector<std::string> lines;
    // The hook refers to the local `lines`, so it is taken off again before the assertions that
    // could leave the test early.
    host::set_log_hook([&](std::string_view l) { lines.emplace_back(l); });
    const DialogItem items[] = {{u"NoSuchClass", u"", 0, 5, WS_VISIBLE, 0, {0, 0, 10, 10}}};
    const DialogTemplate t{0, WS_POPUP, 0, {0, 0, 50, 50}, u"", nullptr, 0, items};
    ui.call([&] {
        EXPECT_EQ(CreateDialogIndirectParamW(nullptr, &t, nullptr, nullptr, 0), nullptr);
        // A modal dialog reports a failed creation as -1, since 0 is a result EndDialog could
        // give.
        EXPECT_EQ(DialogBoxIndirectParamW(nullptr, &t, nullptr, nullptr, 0), -1);
        // The dialog's own window is made before its controls, so a failing control means it has
        // to be torn down again.
        EXPECT_EQ(FindWindowW(u"Dialog", nullptr), nullptr) << "nothing is left behind";
    });
    host::set_log_hook(nullptr);
    // One line for each of the two attempts.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("NoSuchClass"), std::string::npos);
}

// Focus starts on 101, the first tab stop. Tab goes to 104, OK, Cancel and back to 101, so four
// presses wrap around. 101 to 103 form one group, ended by the WS_GROUP of 104: Down twice from
// 101 reaches 103, and Up from 101 wraps to 103 as well.
TEST(Dialog, KeysOfTheDialogManager) {
    struct Case {
        const char *name;
        std::vector<UINT> keys;
        int focus_before; // control to focus first (0: leave it)
        int result;       // what the dialog ended with (0: still open)
        int focus_after;
        std::vector<int> checked; // radio and check states afterwards
    } cases[] = {
        {"Enter takes the default button", {VK_RETURN}, 0, IDOK, 0, {}},
        {"Enter on a push button takes that button", {VK_RETURN}, IDCANCEL, IDCANCEL, 0, {}},
        {"Escape cancels", {VK_ESCAPE}, 0, IDCANCEL, 0, {}},
        {"Tab goes to the next tab stop", {VK_TAB}, 0, 0, 104, {}},
        {"Tab wraps around", {VK_TAB, VK_TAB, VK_TAB, VK_TAB}, 0, 0, 101, {}},
        {"Down moves in the radio group and checks", {VK_DOWN, VK_DOWN}, 101, 0, 103, {103}},
        {"Up wraps in the group", {VK_UP}, 101, 0, 103, {103}},
        {"Space toggles a check box", {VK_SPACE}, 104, 0, 104, {104}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new harness and probe for each case, so no focus, check mark or recorded command
        // carries over.
        Ui ui;
        ProbeScope scope;
        std::atomic<INT_PTR> result{0};
        // The modal call does not return until the dialog ends, so it is started on the harness's
        // thread while the test goes on pressing keys. `result` is written only when the loop is
        // over.
        ui.run(
            [&] { result = DialogBoxIndirectParamW(nullptr, &kDialog, nullptr, probe_proc, 0); });
        HWND d = scope.probe.dialog;
        ASSERT_NE(d, nullptr);
        if (c.focus_before)
            ui.call([&] { SetFocus(GetDlgItem(d, c.focus_before)); });
        for (UINT k : c.keys)
            ui.press(k);
        // These cases closed the dialog, so `d` is no longer a window and the checks of focus and
        // marks are skipped.
        if (c.result) {
            EXPECT_TRUE(ui.finished());
            EXPECT_EQ(result, c.result);
            continue;
        }
        ui.call([&] {
            EXPECT_EQ(GetDlgCtrlID(GetFocus()), c.focus_after);
            // All four are checked each time, so a mark that should not be there fails as well as
            // one that is missing.
            for (int id : {101, 102, 103, 104}) {
                const bool want =
                    std::find(c.checked.begin(), c.checked.end(), id) != c.checked.end();
                EXPECT_EQ(IsDlgButtonChecked(d, id) == BST_CHECKED, want) << id;
            }
            // 9 is no control's id here, so this result can only come from this call and not from
            // one of the keys.
            EndDialog(d, 9);
        });
        // EndDialog only tells the modal loop to stop; the loop has to run on before the call
        // returns.
        ui.settle();
        EXPECT_TRUE(ui.finished());
        EXPECT_EQ(result, 9);
    }
}

TEST(Dialog, AModalDialogDisablesItsOwnerAndEnablesItBeforeItGoes) {
    Ui ui;
    ProbeScope scope;
    // Each starts as the opposite of what is expected, so a handler that never ran would fail the
    // test.
    std::atomic<bool> enabled_while_open{true}, enabled_at_destroy{false};
    std::atomic<int> frame_posts{0};
    HWND frame = nullptr;
    ui.call([&] {
        frame = create_window(WindowParams{WS_POPUP | WS_VISIBLE, 0, {0, 0, 240, 320}},
                              [&](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
                                  if (m == WM_APP + 6)
                                      ++frame_posts;
                                  return std::nullopt;
                              });
    });
    scope.probe.on = [&](HWND hwnd, UINT msg, WPARAM wparam, LPARAM) -> INT_PTR {
        if (msg == WM_INITDIALOG) {
            enabled_while_open = IsWindowEnabled(frame) != FALSE;
            return TRUE;
        }
        // The owner must be enabled by the time the dialog is destroyed. Were it still disabled,
        // it could not take the activation, which would pass to some other window.
        if (msg == WM_DESTROY)
            enabled_at_destroy = IsWindowEnabled(frame) != FALSE;
        if (msg == WM_COMMAND) {
            EndDialog(hwnd, LOWORD(wparam));
            EndDialog(hwnd, 77); // the first result holds
            return TRUE;
        }
        return FALSE;
    };
    std::atomic<INT_PTR> result{0};
    ui.run([&] { result = DialogBoxIndirectParamW(nullptr, &kDialog, frame, probe_proc, 0); });
    // Read at WM_INITDIALOG, so the owner was disabled before the dialog's own code first ran.
    EXPECT_FALSE(enabled_while_open);
    // The engine's events still reach the frame under the modal dialog.
    PostMessageW(frame, WM_APP + 6, 0, 0);
    // Disabling a window holds back the pen and the keys, not posted messages, and the modal loop
    // dispatches those for other windows too.
    ui.settle();
    EXPECT_EQ(frame_posts, 1);
    // A tap on the disabled frame goes nowhere.
    ui.tap(5, 310);
    EXPECT_FALSE(ui.finished());
    // The dialog is still open, so Cancel ends it now; the handler's second EndDialog, with 77,
    // must not replace IDCANCEL.
    tap_on(ui, GetDlgItem(scope.probe.dialog, IDCANCEL));
    EXPECT_TRUE(ui.finished());
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_TRUE(enabled_at_destroy);
    ui.call([&] {
        EXPECT_TRUE(IsWindowEnabled(frame));
        // The active window is kept per thread, so it has to be asked for on the frame's own.
        EXPECT_EQ(GetActiveWindow(), frame);
        DestroyWindow(frame);
    });
}

TEST(Dialog, ADialogDestroyedInItsOwnHandlerEndsItsLoop) {
    Ui ui;
    ProbeScope scope;
    scope.probe.on = [](HWND hwnd, UINT msg, WPARAM, LPARAM) -> INT_PTR {
        if (msg == WM_COMMAND) {
            // EndDialog is not called at all, so the modal loop has to notice by itself that its
            // window is gone; otherwise the thread would stay in it for good.
            DestroyWindow(hwnd);
            return TRUE;
        }
        return msg == WM_INITDIALOG;
    };
    ui.run([&] { DialogBoxIndirectParamW(nullptr, &kDialog, nullptr, probe_proc, 0); });
    EXPECT_FALSE(ui.finished());
    // Enter reaches the handler as WM_COMMAND from the default button.
    ui.press(VK_RETURN);
    EXPECT_TRUE(ui.finished());
}

// Uses the check box because it shows a click twice, as a recorded command and as a changed mark.
// Its id is above IDNO, so the dialog stays open.
TEST(Buttons, APressActsOnlyOnAPenUpInside) {
    Ui ui;
    ProbeScope scope;
    HWND d = nullptr;
    ui.call([&] {
        d = CreateDialogIndirectParamW(nullptr, &kDialog, nullptr, probe_proc, 0);
        ShowWindow(d, SW_SHOW);
    });
    HWND check = GetDlgItem(d, 104);
    RECT r;
    GetWindowRect(check, &r);
    const POINT in = centre(check);
    // Down inside, out, back in, up inside: one click.
    gwe::inject::stylus_down(in.x, in.y);
    // Injected input is handled on the window's thread, so the test waits for it before asking for
    // the state.
    ui.settle();
    // The state also carries the check mark and the focus, so only the pushed bit is compared.
    EXPECT_EQ(SendMessageW(check, BM_GETSTATE, 0, 0) & BST_PUSHED, BST_PUSHED);
    gwe::inject::stylus_move(in.x, r.bottom + 20);
    ui.settle();
    // Leaving the button while the pen is down lifts it visually without ending the press, so
    // coming back in can still make a click.
    EXPECT_EQ(SendMessageW(check, BM_GETSTATE, 0, 0) & BST_PUSHED, 0u);
    gwe::inject::stylus_move(in.x, in.y);
    ui.settle();
    gwe::inject::stylus_up(in.x, in.y);
    ui.settle();
    EXPECT_EQ(scope.probe.commands, std::vector<int>{104});
    EXPECT_EQ(IsDlgButtonChecked(d, 104), BST_CHECKED);
    // Down inside, up outside: nothing.
    ui.drag(in, POINT{in.x, r.bottom + 20});
    // The list still has its single entry and the mark is unchanged; a second click would have
    // added 104 again and cleared the check.
    EXPECT_EQ(scope.probe.commands, std::vector<int>{104});
    EXPECT_EQ(IsDlgButtonChecked(d, 104), BST_CHECKED);
    EXPECT_EQ(GetCapture(), nullptr);
    // Radio buttons of a group uncheck each other.
    tap_on(ui, GetDlgItem(d, 102));
    // The tap on 102 comes first so that this one has a mark to clear.
    tap_on(ui, GetDlgItem(d, 103));
    EXPECT_EQ(IsDlgButtonChecked(d, 102), BST_UNCHECKED);
    EXPECT_EQ(IsDlgButtonChecked(d, 103), BST_CHECKED);
    ui.call([&] { DestroyWindow(d); });
}

// The message box runs its own loop inside the WM_COMMAND handler, before the click on the check
// box has returned. If the button still held the capture at that point, the tap on No would go to
// it and not to the box.
TEST(Buttons, AModalBoxOpenedOnAClickGetsThePen) {
    Ui ui;
    ProbeScope scope;
    std::atomic<int> answer{0};
    scope.probe.on = [&](HWND hwnd, UINT msg, WPARAM wparam, LPARAM) -> INT_PTR {
        if (msg == WM_COMMAND && LOWORD(wparam) == 104) {
            answer = MessageBoxW(hwnd, u"Sure?", u"Check", MB_YESNO);
            return TRUE;
        }
        return msg == WM_INITDIALOG;
    };
    // Does nothing on purpose: with a responder installed the box stays open for the test's tap
    // instead of being answered with its default.
    gwe::set_message_box_responder([](HWND, const gwe::MessageBoxCall &) {});
    ui.run([&] { DialogBoxIndirectParamW(nullptr, &kDialog, nullptr, probe_proc, 0); });
    tap_on(ui, GetDlgItem(scope.probe.dialog, 104));
    HWND box = nullptr;
    ui.call([&] { box = GetActiveWindow(); });
    // Had no box opened, the dialog itself would still be the active window.
    ASSERT_NE(box, scope.probe.dialog.load());
    tap_on(ui, GetDlgItem(box, IDNO));
    EXPECT_EQ(answer, IDNO);
    gwe::set_message_box_responder(nullptr);
    // The handler replaces the default closing, so nothing but this call ends the dialog.
    ui.call([&] { EndDialog(scope.probe.dialog, 0); });
    EXPECT_TRUE(ui.finished());
}

// The ids 10 and 11 are above IDNO, so probe_proc records a command from them and keeps the dialog
// open.
TEST(Statics, OnlyANotifyingStaticReportsATap) {
    Ui ui;
    ProbeScope scope;
    const DialogItem items[] = {
        {kStatic, u"plain", 0, 10, SS_LEFT | WS_VISIBLE, 0, {4, 4, 60, 14}},
        {kStatic, u"notify", 0, 11, SS_LEFT | SS_NOTIFY | WS_VISIBLE, 0, {4, 20, 60, 30}}};
    const DialogTemplate t{0, WS_POPUP | WS_VISIBLE, 0, {0, 0, 100, 50}, u"", nullptr, 0, items};
    HWND d = nullptr;
    ui.call([&] { d = CreateDialogIndirectParamW(nullptr, &t, nullptr, probe_proc, 0); });
    tap_on(ui, GetDlgItem(d, 10));
    tap_on(ui, GetDlgItem(d, 11));
    // Both were tapped, so a report from the plain one would stand first in the list.
    EXPECT_EQ(scope.probe.commands, std::vector<int>{11});
    ui.call([&] { DestroyWindow(d); });
}

// In the last case the default is the second button, Retry, while the tap is on the third, which
// shows that the tap decides the answer.
TEST(MessageBox, ResponderAnswersAndRecordsTheCall) {
    Ui ui;
    struct Case {
        UINT type;
        int tap; // the button the responder taps (0: the caption's "ok")
        int answer;
    } cases[] = {{MB_OK, 0, IDOK},
                 {MB_YESNO | MB_ICONQUESTION, IDNO, IDNO},
                 {MB_RETRYCANCEL, IDRETRY, IDRETRY},
                 {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDIGNORE, IDIGNORE}};
    for (const Case &c : cases) {
        std::atomic<HWND> seen{nullptr};
        // The responder only notes which window to tap. It refers to this round's `seen`, so each
        // round installs a new one and the last is removed after the loop.
        gwe::set_message_box_responder([&](HWND box, const gwe::MessageBoxCall &) { seen = box; });
        std::atomic<int> answer{0};
        ui.run([&] { answer = MessageBoxW(nullptr, u"Text", u"Caption", c.type); });
        ASSERT_NE(seen.load(), nullptr);
        if (c.tap) {
            tap_on(ui, GetDlgItem(seen, c.tap));
        } else {
            RECT r;
            GetWindowRect(seen, &r);
            // A box with MB_OK alone is answered from its caption, near the right end.
            ui.tap(r.right - 16, r.top + 10); // the "ok" of its caption
        }
        EXPECT_TRUE(ui.finished()) << c.type;
        EXPECT_EQ(answer, c.answer) << c.type;
    }
    gwe::set_message_box_responder(nullptr);
}

TEST(MessageBox, HeadlessWithoutResponderAnswersTheDefaultOnAnyThread) {
    // The record is shared by all tests in the process, so it is emptied for the count of one
    // below to hold.
    gwe::clear_message_boxes();
    // A thread with no windows of its own (a task's fatal assertion).
    struct Box {
        // A static member has the plain function signature CreateThread needs. The answer goes
        // back through the pointer argument.
        static DWORD main(LPVOID out) {
            *static_cast<int *>(out) =
                MessageBoxW(nullptr, u"Fatal", u"Task", MB_YESNO | MB_DEFBUTTON2);
            return 0;
        }
    };
    int answer = 0;
    HANDLE t = CreateThread(nullptr, 0, &Box::main, &answer, 0, nullptr);
    // `answer` is read only after the thread has ended, so the plain int needs no further locking.
    ASSERT_TRUE(
        tessel::test::wait_until([&] { return WaitForSingleObject(t, 0) == WAIT_OBJECT_0; }));
    CloseHandle(t);
    // MB_DEFBUTTON2 makes the second button of Yes and No the default, so the answer is No
    // although nobody tapped.
    EXPECT_EQ(answer, IDNO);
    ASSERT_EQ(gwe::message_boxes().size(), 1u);
    EXPECT_EQ(gwe::message_boxes()[0].text, u"Fatal");
}

// Compares the whole screen, so the box's place counts along with its buttons, icon and wrapped
// text.
TEST(MessageBox, LayoutOfEachButtonSet) {
    Ui ui;
    struct Case {
        const char *golden;
        UINT type;
        const char16_t *text;
    } cases[] = {
        {"msgbox_ok", MB_OK | MB_ICONEXCLAMATION, u"The map is not loaded."},
        {"msgbox_okcancel", MB_OKCANCEL | MB_ICONASTERISK,
         u"Delete all waypoints of this route? This cannot be undone."},
        {"msgbox_abortretryignore", MB_ABORTRETRYIGNORE | MB_ICONHAND, u"The card is not ready."},
        {"msgbox_yesnocancel", MB_YESNOCANCEL | MB_ICONQUESTION | MB_DEFBUTTON3,
         u"Save the track log before leaving?"},
        {"msgbox_yesno", MB_YESNO | MB_ICONQUESTION, u"Navigate to this place?"},
        {"msgbox_retrycancel", MB_RETRYCANCEL, u"No GPS receiver was found."},
    };
    for (const Case &c : cases) {
        std::atomic<HWND> seen{nullptr};
        gwe::set_message_box_responder([&](HWND box, const gwe::MessageBoxCall &) { seen = box; });
        ui.run([&] { MessageBoxW(nullptr, c.text, u"Morvex Kez", c.type); });
        ASSERT_NE(seen.load(), nullptr);
        EXPECT_GOLDEN(c.golden, ui.screen());
        // Ended directly, not by a tap, so one way works for all the button sets, even those
        // without a Cancel. The answer is not looked at.
        ui.call([&] { EndDialog(seen, IDCANCEL); });
        EXPECT_TRUE(ui.finished());
    }
    gwe::set_message_box_responder(nullptr);
}

} // namespace
