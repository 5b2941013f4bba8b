// Input: where taps and keys go (capture, disabled windows, activation, focus), double taps, the
// hold flag, key repeat on the clock and hot keys.

#include "support/ui/ui.h"
#include "support/ui/window.h"

#include "ce/kernel.h"
#include "ce/library.h"
#include "host/log.h"

#include <gtest/gtest.h>

using tessel::test::create_window;
using tessel::test::Handler;
using tessel::test::MessageSpy;
using tessel::test::Ui;
using tessel::test::WindowParams;

namespace {

// A pen message cut down to its number and client point, so that a whole expected sequence can be
// written as a braced list and compared with one ==. The wparam is left out; the capture test
// checks it separately.
struct Pen {
    UINT msg;
    int x, y;
    bool operator==(const Pen &) const = default;
};

// Lets a failing comparison print readable entries. The number is shown in hex, and std::dec comes
// before the coordinates because the stream would otherwise keep printing in hex.
std::ostream &operator<<(std::ostream &o, const Pen &p) {
    return o << std::hex << p.msg << std::dec << "@" << p.x << "," << p.y;
}

// Pen messages (and their client coordinates) that reached a window.
std::vector<Pen> pens(const MessageSpy &spy, HWND w) {
    std::vector<Pen> out;
    // The entries are walked in the order they were recorded, so the result can be compared as a
    // sequence. GET_X_LPARAM and GET_Y_LPARAM extend the sign: a low word of 0xFFF1 comes out as
    // -15, not 65521.
    for (const auto &e : spy.entries())
        if (e.hwnd == w && e.msg >= WM_MOUSEFIRST && e.msg <= WM_MOUSELAST)
            out.push_back(Pen{e.msg, GET_X_LPARAM(e.lparam), GET_Y_LPARAM(e.lparam)});
    return out;
}

TEST(Input, CaptureSurvivesPenUpAndSeesNegativeCoordinates) {
    Ui ui;
    MessageSpy spy;
    HWND w = nullptr;
    // The window's corner is at (50, 50), so a screen point loses 50 on both axes. The drag from
    // (60, 60) to (10, 20) in two steps passes (35, 40), which gives client points (-15, -10) and
    // (-40, -30).
    ui.call([&] {
        w = create_window(WindowParams{WS_POPUP | WS_VISIBLE, 0, {50, 50, 150, 150}},
                          [](HWND self, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
                              // The capture is taken once the pen is down, so the moves that
                              // follow outside the window still belong to it.
                              if (m == WM_LBUTTONDOWN)
                                  SetCapture(self);
                              return std::nullopt;
                          });
    });
    gwe::inject::stylus_move(70, 70); // no pen, no move
    ui.drag(POINT{60, 60}, POINT{10, 20}, 2);
    ui.tap(200, 300); // outside any window: the capture still has it
    EXPECT_EQ(pens(spy, w), (std::vector<Pen>{{WM_LBUTTONDOWN, 10, 10},
                                              {WM_MOUSEMOVE, -15, -10},
                                              {WM_MOUSEMOVE, -40, -30},
                                              {WM_LBUTTONUP, -40, -30},
                                              {WM_LBUTTONDOWN, 150, 250},
                                              {WM_LBUTTONUP, 150, 250}}));
    // The button flag is expected on WM_LBUTTONUP as well as on the downs and moves.
    for (const auto &e : spy.entries())
        EXPECT_TRUE(e.msg < WM_MOUSEFIRST || e.msg > WM_MOUSELAST || e.wparam == MK_LBUTTON);
    // GetCapture and ReleaseCapture work on the calling thread's own state, so they have to run on
    // the thread that made the window.
    ui.call([&] {
        EXPECT_EQ(GetCapture(), w);
        ReleaseCapture();
    });
    spy.clear();
    // The same tap reached the window while it held the capture. With the spy cleared and the
    // capture released, it must leave no trace there.
    ui.tap(200, 300);
    EXPECT_TRUE(pens(spy, w).empty());
    ui.call([&] { DestroyWindow(w); });
}

TEST(Input, DisabledWindowsPassTapsOn) {
    Ui ui;
    MessageSpy spy;
    HWND parent = nullptr, child = nullptr, owner = nullptr, popup = nullptr, cover = nullptr;
    ui.call([&] {
        parent = create_window(WindowParams{WS_POPUP | WS_VISIBLE, 0, {0, 0, 100, 100}});
        child = create_window(
            WindowParams{WS_CHILD | WS_VISIBLE | WS_DISABLED, 0, {10, 10, 40, 40}, parent, 3});
    });
    // The point lies inside the disabled child (10 to 40 on both axes). The parent receives it in
    // its own client coordinates, which equal the screen's because its corner is at (0, 0).
    ui.tap(20, 25);
    EXPECT_EQ(pens(spy, parent),
              (std::vector<Pen>{{WM_LBUTTONDOWN, 20, 25}, {WM_LBUTTONUP, 20, 25}}));
    EXPECT_TRUE(pens(spy, child).empty());

    // A disabled top-level window brings its enabled pop-up forward, with a beep.
    ui.call([&] {
        owner = create_window(WindowParams{WS_POPUP | WS_VISIBLE, 0, {100, 100, 240, 320}});
        popup = create_window(WindowParams{WS_POPUP | WS_VISIBLE, 0, {110, 110, 200, 200}, owner});
        // The cover is created last, which makes it the foreground window before the tap. It ends
        // at y = 210 and the pop-up at 200, so the tap at (150, 250) can only hit the disabled
        // owner.
        cover = create_window(WindowParams{WS_POPUP | WS_VISIBLE, 0, {100, 100, 210, 210}});
        EnableWindow(owner, FALSE);
    });
    EXPECT_EQ(GetForegroundWindow(), cover);
    // Beeps recorded earlier must not count towards the single one expected from the tap.
    gwe::clear_message_boxes();
    spy.clear();
    ui.tap(150, 250);
    EXPECT_TRUE(pens(spy, owner).empty());
    EXPECT_EQ(GetForegroundWindow(), popup);
    EXPECT_EQ(gwe::message_beeps().size(), 1u);
    ui.call([&] {
        // The pop-up is not listed because destroying an owner destroys the windows it owns. The
        // child likewise goes with its parent.
        for (HWND h : {parent, owner, cover})
            DestroyWindow(h);
    });
}

TEST(Input, ATapActivatesItsTopLevelWindowFirst) {
    Ui ui;
    MessageSpy spy;
    HWND a = nullptr, b = nullptr, shy = nullptr;
    ui.call([&] {
        a = create_window(WindowParams{WS_POPUP | WS_VISIBLE, 0, {0, 0, 100, 100}});
        b = create_window(WindowParams{WS_POPUP | WS_VISIBLE, 0, {100, 0, 200, 100}});
        shy = create_window(
            WindowParams{WS_POPUP | WS_VISIBLE, WS_EX_NOACTIVATE, {0, 200, 100, 300}});
    });
    // The window made last has WS_EX_NOACTIVATE, so creating it left b in the foreground. The tap
    // on a therefore has a real change of activation to cause.
    EXPECT_EQ(GetForegroundWindow(), b);
    spy.clear();
    ui.tap(50, 50);
    // The first list takes WM_ACTIVATE from all windows, to show who loses and who gains. The
    // second looks at a alone, to show that its activation comes ahead of the pen message.
    std::vector<std::pair<HWND, WPARAM>> activations;
    std::vector<UINT> order;
    for (const auto &e : spy.entries()) {
        // The low word of wparam holds the activation state. The high word tells whether the
        // window is minimised and is dropped.
        if (e.msg == WM_ACTIVATE)
            activations.emplace_back(e.hwnd, LOWORD(e.wparam));
        if (e.hwnd == a && (e.msg == WM_ACTIVATE || e.msg == WM_LBUTTONDOWN))
            order.push_back(e.msg);
    }
    EXPECT_EQ(activations,
              (std::vector<std::pair<HWND, WPARAM>>{{b, WA_INACTIVE}, {a, WA_CLICKACTIVE}}));
    EXPECT_EQ(order, (std::vector<UINT>{WM_ACTIVATE, WM_LBUTTONDOWN}));
    spy.clear();
    ui.tap(50, 250);
    EXPECT_EQ(GetForegroundWindow(), a) << "a WS_EX_NOACTIVATE window takes taps, not activation";
    // The two messages are the down and the up.
    EXPECT_EQ(pens(spy, shy).size(), 2u);

    // The display's window losing the host's focus deactivates the foreground window.
    spy.clear();
    gwe::inject::host_focus(false);
    // The focus change is only injected; settling gives it time to be handled before the
    // foreground window is read.
    ui.settle();
    EXPECT_EQ(GetForegroundWindow(), nullptr);
    gwe::inject::host_focus(true);
    ui.settle();
    EXPECT_EQ(GetForegroundWindow(), a);
    // One message for losing the activation and one for getting it back.
    EXPECT_EQ(spy.messages(a, {WM_ACTIVATE}), (std::vector<UINT>{WM_ACTIVATE, WM_ACTIVATE}));
    ui.call([&] {
        for (HWND h : {a, b, shy})
            DestroyWindow(h);
    });
}

TEST(Input, DoubleTapsOnlyWhereTheClassAsksAndOnlyCloseInTimeAndPlace) {
    Ui ui;
    MessageSpy spy;
    HWND dbl = nullptr, plain = nullptr;
    ui.call([&] {
        // The closing true is what sets this window's class apart from the plain one: it asks for
        // double taps.
        dbl = create_window(
            WindowParams{WS_POPUP | WS_VISIBLE, 0, {0, 0, 100, 100}, nullptr, 0, u"", true});
        plain = create_window(WindowParams{WS_POPUP | WS_VISIBLE, 0, {100, 0, 200, 100}});
    });
    // A case taps at (x, y), waits gap_ms, then taps again dx pixels to the right. The first down
    // must be an ordinary one; second is the message expected for the other.
    struct Case {
        const char *what;
        HWND w;
        int x, y;
        std::uint64_t gap_ms;
        int dx;
        UINT second;
    } cases[] = {
        {"quick", dbl, 50, 50, 300, 0, WM_LBUTTONDBLCLK},
        {"within 4 px", dbl, 50, 50, 100, 4, WM_LBUTTONDBLCLK},
        {"too far", dbl, 50, 50, 100, 5, WM_LBUTTONDOWN},
        {"too late", dbl, 50, 50, 501, 0, WM_LBUTTONDOWN},
        {"no CS_DBLCLKS", plain, 150, 50, 100, 0, WM_LBUTTONDOWN},
    };
    for (const Case &c : cases) {
        // A second of clock time keeps the last tap of one case from pairing with the first tap of
        // the next, since 501 ms is already too late.
        ui.advance(1000);
        spy.clear();
        ui.tap(c.x, c.y);
        ui.advance(c.gap_ms);
        ui.tap(c.x + c.dx, c.y);
        std::vector<UINT> downs;
        // Only the ups are dropped. A stray move would stay in the list and fail the comparison.
        for (const Pen &p : pens(spy, c.w))
            if (p.msg != WM_LBUTTONUP)
                downs.push_back(p.msg);
        EXPECT_EQ(downs, (std::vector<UINT>{WM_LBUTTONDOWN, c.second})) << c.what;
    }
    ui.call([&] {
        DestroyWindow(dbl);
        DestroyWindow(plain);
    });
}

TEST(Input, TheStylusHasOneButtonAndAHoldFlag) {
    Ui ui;
    MessageSpy spy;
    std::vector<bool> holds;
    HWND w = nullptr;
    ui.call([&] {
        w = create_window(WindowParams{WS_POPUP | WS_VISIBLE, 0, {0, 0, 240, 320}},
                          [&](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
                              // The flag describes the latest pen-down, so it is read while that
                              // message is being handled, before another tap can replace it.
                              if (m == WM_LBUTTONDOWN)
                                  holds.push_back(gwe::last_pen_down_was_hold());
                              return std::nullopt;
                          });
    });
    // The hold comes first so that the ordinary tap after it also shows the flag being reset.
    ui.hold_tap(10, 10);
    ui.advance(1000);
    ui.tap(10, 10);
    EXPECT_EQ(holds, (std::vector<bool>{true, false}));
    // The three numbers are the right button's down, up and double-click messages. A hold must not
    // be turned into them.
    for (const auto &e : spy.entries())
        EXPECT_TRUE(e.msg != 0x0204 && e.msg != 0x0205 && e.msg != 0x0206) << "no right button";
    ui.call([&] { DestroyWindow(w); });
}

TEST(Input, KeysGoToTheFocusAndRepeatOnTheClock) {
    Ui ui;
    MessageSpy spy;
    HWND frame = nullptr, edit = nullptr;
    ui.call([&] {
        frame = create_window(WindowParams{WS_POPUP | WS_VISIBLE, 0, {0, 0, 240, 320}});
        edit = create_window(WindowParams{WS_CHILD | WS_VISIBLE, 0, {0, 0, 100, 20}, frame, 9});
    });
    spy.clear();
    // SetFocus returns the window that had the focus before. Here that is the frame, which got it
    // when it was activated on creation.
    ui.call([&] { EXPECT_EQ(SetFocus(edit), frame); });
    EXPECT_EQ(spy.messages(frame, {WM_KILLFOCUS}), std::vector<UINT>{WM_KILLFOCUS});
    EXPECT_EQ(spy.messages(edit, {WM_SETFOCUS}), std::vector<UINT>{WM_SETFOCUS});
    spy.clear();
    ui.key_down(VK_DOWN);
    // With the press itself that makes four WM_KEYDOWN; the next repeat would be due at 800 ms,
    // after the key is up.
    ui.advance(750); // repeats at 500, 600 and 700 ms
    ui.key_up(VK_DOWN);
    ui.type(u"ok");
    // For WM_CHAR the character in wparam is kept. For the key messages lparam is kept, because it
    // shows the repeat state.
    std::vector<std::pair<UINT, LPARAM>> keys;
    for (const auto &e : spy.entries())
        if (e.hwnd == edit && e.msg >= WM_KEYFIRST && e.msg <= WM_KEYLAST)
            keys.emplace_back(e.msg, e.msg == WM_CHAR ? static_cast<LPARAM>(e.wparam) : e.lparam);
    // The low word of lparam is the repeat count, 1 throughout. Bit 30 says the key was already
    // down, which gives 0x40000001 for repeats, and bit 31 marks a release, which gives
    // 0xC0000001. Typed text arrives as WM_CHAR without key messages around it.
    const std::vector<std::pair<UINT, LPARAM>> want{
        {WM_KEYDOWN, 1},          {WM_KEYDOWN, 0x40000001}, {WM_KEYDOWN, 0x40000001},
        {WM_KEYDOWN, 0x40000001}, {WM_KEYUP, 0xC0000001},   {WM_CHAR, u'o'},
        {WM_CHAR, u'k'}};
    EXPECT_EQ(keys, want);
    ui.call([&] { DestroyWindow(frame); });
}

TEST(Input, HotKeysPerPressRepeatAndRelease) {
    Ui ui;
    MessageSpy spy;
    HWND frame = nullptr;
    ui.call([&] {
        frame = create_window(WindowParams{WS_POPUP | WS_VISIBLE, 0, {0, 0, 240, 320}});
    });
    spy.watch(frame);

    // Freeing the button from the shell, as the program does it, then registering from another
    // thread than the window's.
    HMODULE core = LoadLibraryW(u"coredll.dll");
    ASSERT_NE(core, nullptr);
    auto unregister_func1 =
        ce::entry_as<BOOL (*)(UINT, UINT)>(GetProcAddressW(core, u"UnregisterFunc1"));
    ASSERT_NE(unregister_func1, nullptr);
    // The key must be freed first, or the registration that follows would find it taken.
    EXPECT_TRUE(unregister_func1(MOD_WIN, VK_APP1));
    // The key code doubles as the hot key's id, so the wparam of WM_HOTKEY names the button. Only
    // this registration asks for the release to be reported.
    ASSERT_TRUE(RegisterHotKey(frame, VK_APP1, MOD_WIN | MOD_KEYUP, VK_APP1));
    ASSERT_TRUE(RegisterHotKey(frame, VK_APP2, MOD_WIN, VK_APP2));
    // The error is zeroed so that the value read afterwards can only come from the call under
    // test.
    SetLastError(0);
    // Another id, no window and no MOD_KEYUP do not make it a different hot key: the modifier and
    // key pair is already taken.
    EXPECT_FALSE(RegisterHotKey(nullptr, 1, MOD_WIN, VK_APP1));
    EXPECT_EQ(GetLastError(), ERROR_HOTKEY_ALREADY_REGISTERED);
    SetLastError(0);
    EXPECT_FALSE(UnregisterHotKey(frame, VK_APP3));
    EXPECT_EQ(GetLastError(), ERROR_HOTKEY_NOT_REGISTERED);

    // Takes the WM_HOTKEY entries gathered since the last call and clears the spy, so the checks
    // do not see one another's messages. It also fails if a plain key message shows up in between.
    auto hotkeys = [&] {
        std::vector<std::pair<WPARAM, LPARAM>> out;
        for (const auto &e : spy.entries())
            if (e.msg == WM_HOTKEY)
                out.emplace_back(e.wparam, e.lparam);
            else
                EXPECT_FALSE(e.msg == WM_KEYDOWN || e.msg == WM_KEYUP) << "hot keys are not keys";
        spy.clear();
        return out;
    };
    // The lparam of WM_HOTKEY has the modifiers in its low word and the key in its high word. A
    // release differs by the added MOD_KEYUP.
    const LPARAM press1 = MAKELPARAM(MOD_WIN, VK_APP1);
    const LPARAM release1 = MAKELPARAM(MOD_WIN | MOD_KEYUP, VK_APP1);
    ui.press(VK_APP1);
    EXPECT_EQ(hotkeys(),
              (std::vector<std::pair<WPARAM, LPARAM>>{{VK_APP1, press1}, {VK_APP1, release1}}));
    ui.key_down(VK_APP1);
    ui.advance(1200); // repeats at 500, 600, ... 1200
    ui.key_up(VK_APP1);
    auto held = hotkeys();
    // One press, eight repeats and one release make ten. The size is asserted because held.back()
    // needs a non-empty vector.
    ASSERT_EQ(held.size(), 10u);
    EXPECT_EQ(std::count(held.begin(), held.end(), std::pair<WPARAM, LPARAM>{VK_APP1, press1}), 9);
    EXPECT_EQ(held.back(), (std::pair<WPARAM, LPARAM>{VK_APP1, release1}));
    ui.press(VK_APP2); // registered without MOD_KEYUP: the release says nothing
    EXPECT_EQ(hotkeys(),
              (std::vector<std::pair<WPARAM, LPARAM>>{{VK_APP2, MAKELPARAM(MOD_WIN, VK_APP2)}}));

    // A button nobody registered is dropped with a log line.
    int lines = 0;
    // Only lines that mention the button's code are counted, so other log output does not disturb
    // the result. The hook refers to a local variable and is taken out again before that ends.
    host::set_log_hook([&](std::string_view l) { lines += l.find("0xC3") != l.npos; });
    ui.press(VK_APP3);
    host::set_log_hook(nullptr);
    EXPECT_EQ(lines, 1);
    EXPECT_TRUE(hotkeys().empty());

    // The second hot key is removed by hand and the first is left registered, to show that
    // destroying the window removes it.
    EXPECT_TRUE(UnregisterHotKey(frame, VK_APP2));
    ui.call([&] { DestroyWindow(frame); });
    SetLastError(0);
    EXPECT_FALSE(UnregisterHotKey(frame, VK_APP1)) << "gone with its window";
    EXPECT_TRUE(FreeLibrary(core));
}

TEST(Input, ClosingTheDisplayClosesTheUnownedWindows) {
    Ui ui;
    MessageSpy spy;
    HWND frame = nullptr, popup = nullptr;
    ui.call([&] {
        frame = create_window(WindowParams{WS_POPUP | WS_VISIBLE, 0, {0, 0, 240, 320}});
        popup = create_window(WindowParams{WS_POPUP | WS_VISIBLE, 0, {10, 10, 50, 50}, frame});
    });
    // The pop-up is owned by the frame, so it gets no WM_CLOSE of its own and disappears when the
    // frame is destroyed.
    gwe::inject::close_display();
    ui.settle();
    EXPECT_EQ(spy.messages(frame, {WM_CLOSE}), std::vector<UINT>{WM_CLOSE});
    EXPECT_TRUE(spy.messages(popup, {WM_CLOSE}).empty());
    EXPECT_FALSE(IsWindow(frame));
    EXPECT_FALSE(IsWindow(popup));
}

} // namespace

namespace {

TEST(Input, InputThatNobodyTakesIsCappedAndSaysSoOnce) {
    int lines = 0;
    host::set_log_hook(
        [&](std::string_view l) { lines += l.find("input is not being taken") != l.npos; });
    // This thread's window has the focus and this thread does not fetch while the keys come.
    HWND w = create_window(WindowParams{WS_POPUP | WS_VISIBLE, 0, {0, 0, 240, 320}});
    // There is no Ui here: the window belongs to the test's own thread, so nobody fetches its
    // messages until the loop below runs.
    SetFocus(w);
    // 12000 characters are 1999 more than the 10001 that can be kept, so many are dropped, yet
    // only one log line may appear.
    for (int i = 0; i < 12000; ++i)
        gwe::inject::text(u"x");
    host::set_log_hook(nullptr);
    EXPECT_EQ(lines, 1);
    int chars = 0;
    MSG m;
    // The queue is emptied with PM_REMOVE until nothing is left, which makes the count of WM_CHAR
    // the number of characters that were kept.
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        chars += m.message == WM_CHAR;
        DispatchMessageW(&m);
    }
    EXPECT_EQ(chars, 10001) << "the one routed at once and the 10000 that waited";
    DestroyWindow(w);
}

} // namespace
