// Windows: creation and destruction order, frames and geometry, moves that change nothing,
// painting and erasing, clipping between windows and the composed screen.

#include "support/ui/ui.h"
#include "support/ui/window.h"

#include "ce/kernel.h"
#include "gwe/gdi.h"
#include "gwe/inject.h"

#include <gtest/gtest.h>

using tessel::test::create_window;
using tessel::test::Handler;
using tessel::test::MessageSpy;
using tessel::test::Ui;
using tessel::test::WindowParams;

namespace {

// The life-cycle messages of the spy's entries, as "<name>:<message>".
std::vector<std::string> life(const MessageSpy &spy, const std::map<HWND, std::string> &names) {
    // Turns the spy's record into short readable lines. Other messages and windows missing from
    // `names` are skipped, so a test can compare the complete result.
    std::vector<std::string> out;
    for (const auto &e : spy.entries()) {
        const char *m = e.msg == WM_CREATE       ? "create"
                        : e.msg == WM_SIZE       ? "size"
                        : e.msg == WM_MOVE       ? "move"
                        : e.msg == WM_SHOWWINDOW ? "show"
                        : e.msg == WM_DESTROY    ? "destroy"
                        : e.msg == WM_NCDESTROY  ? "ncdestroy"
                                                 : nullptr;
        auto n = names.find(e.hwnd);
        if (m && n != names.end())
            out.push_back(n->second + ":" + m);
    }
    return out;
}

TEST(WindowTree, CreationAndDestructionOrder) {
    Ui ui;
    MessageSpy spy;
    std::vector<std::string> hooked;
    HWND frame = nullptr, a = nullptr, b = nullptr, popup = nullptr;
    ui.call([&] {
        // The hook refers to the local `hooked`, so it is taken off again once the four windows
        // exist.
        gwe::set_create_hook([&](HWND, const CREATESTRUCTW &cs) {
            hooked.push_back(std::string(cs.lpszName ? "named" : "unnamed"));
        });
        frame = create_window(WindowParams{WS_POPUP | WS_VISIBLE, 0, {0, 0, 240, 320}});
        a = create_window(WindowParams{WS_CHILD | WS_VISIBLE, 0, {0, 0, 50, 50}, frame, 1});
        // Made without WS_VISIBLE, which is why the expected list has no "b:show".
        b = create_window(WindowParams{WS_CHILD, 0, {0, 60, 50, 110}, a, 2});
        // The parent given is `b`, a child two levels down. A pop-up can't be owned by a child, so
        // ownership climbs from b through a to the frame.
        popup = create_window(WindowParams{WS_POPUP | WS_VISIBLE, 0, {20, 20, 100, 100}, b});
        gwe::set_create_hook(nullptr);
    });
    EXPECT_EQ(hooked.size(), 4u);
    EXPECT_EQ(GetParent(popup), frame) << "a pop-up is owned by its parent's top-level window";
    EXPECT_EQ(GetWindow(popup, GW_OWNER), frame);
    EXPECT_EQ(GetParent(b), a);
    const std::map<HWND, std::string> names{{frame, "frame"}, {a, "a"}, {b, "b"}, {popup, "popup"}};
    EXPECT_EQ(life(spy, names),
              (std::vector<std::string>{"frame:create", "frame:size", "frame:move", "frame:show",
                                        "a:create", "a:size", "a:move", "a:show", "b:create",
                                        "b:size", "b:move", "popup:create", "popup:size",
                                        "popup:move", "popup:show"}));
    spy.clear();
    ui.call([&] { DestroyWindow(frame); });
    // The owned pop-up goes first and completely. In the tree below the frame, WM_DESTROY then
    // runs from parent to child and WM_NCDESTROY from child to parent, so a parent hears its last
    // message after its children have heard theirs.
    EXPECT_EQ(
        life(spy, names),
        (std::vector<std::string>{"popup:destroy", "popup:ncdestroy", "frame:destroy", "a:destroy",
                                  "b:destroy", "b:ncdestroy", "a:ncdestroy", "frame:ncdestroy"}));
    for (HWND h : {frame, a, b, popup})
        EXPECT_FALSE(IsWindow(h));

    // A window whose WM_CREATE answers -1 is not made.
    HWND refused = reinterpret_cast<HWND>(1);
    ui.call([&] {
        // `refused` starts out non-null, so the null checked below must be what creation returned.
        refused = create_window(WindowParams{},
                                [](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
                                    if (m == WM_CREATE)
                                        return -1;
                                    return std::nullopt;
                                });
    });
    EXPECT_EQ(refused, nullptr);
}

TEST(WindowTree, FramesShapeTheClientArea) {
    // Frame widths come off the 100 x 80 window: a border takes 1 pixel a side (98 x 78), a dialog
    // frame 2 (96 x 76). A caption takes the border and 20 rows, 80 - 2 - 20 = 58. A scroll bar
    // takes 13, so a bordered window with a vertical one is 98 - 13 = 85 wide.
    struct Case {
        DWORD style;
        DWORD ex_style;
        RECT client; // for a 100 x 80 window
    } cases[] = {
        {WS_POPUP, 0, {0, 0, 100, 80}},
        {WS_POPUP | WS_BORDER, 0, {0, 0, 98, 78}},
        {WS_POPUP | WS_DLGFRAME, 0, {0, 0, 96, 76}},
        {WS_POPUP | WS_CAPTION, 0, {0, 0, 98, 58}},
        {WS_POPUP | WS_BORDER | WS_VSCROLL, 0, {0, 0, 85, 78}},
        {WS_POPUP | WS_HSCROLL | WS_VSCROLL, 0, {0, 0, 87, 67}},
        {WS_POPUP, WS_EX_DLGMODALFRAME, {0, 0, 96, 76}},
    };
    for (const Case &c : cases) {
        // The window stands at (10, 10), yet the client rectangle has to start at (0, 0), as it is
        // relative to itself.
        HWND w = create_window(WindowParams{c.style, c.ex_style, {10, 10, 110, 90}});
        RECT r{};
        GetClientRect(w, &r);
        EXPECT_EQ(r, c.client) << std::hex << c.style;
        DestroyWindow(w);
    }

    // A style change that moves the frame recomputes it at once and reports the new size.
    std::vector<LPARAM> sizes;
    HWND w = create_window(WindowParams{WS_POPUP, 0, {0, 0, 100, 80}},
                           [&](HWND, UINT m, WPARAM, LPARAM lp) -> std::optional<LRESULT> {
                               if (m == WM_SIZE)
                                   sizes.push_back(lp);
                               return std::nullopt;
                           });
    // Creation has already reported a size; dropping it leaves just what the style changes cause.
    sizes.clear();
    SetWindowLongW(w, GWL_STYLE, static_cast<LONG>(WS_POPUP | WS_BORDER));
    // The new border takes 2 pixels from each dimension: 100 x 80 becomes 98 x 78, packed as width
    // in the low word and height in the high word.
    EXPECT_EQ(sizes, std::vector<LPARAM>{MAKELPARAM(98, 78)});
    // WS_DISABLED changes how the window behaves but not its frame, so the count stays at 1.
    SetWindowLongW(w, GWL_STYLE, static_cast<LONG>(WS_POPUP | WS_BORDER | WS_DISABLED));
    EXPECT_EQ(sizes.size(), 1u) << "no frame change, no WM_SIZE";
    DestroyWindow(w);
}

TEST(WindowTree, AMoveToTheSameRectangleSendsAndInvalidatesNothing) {
    Ui ui;
    MessageSpy spy;
    HWND top = nullptr, child = nullptr;
    ui.call([&] {
        top = create_window(WindowParams{WS_POPUP | WS_VISIBLE, 0, {0, 0, 240, 320}});
        child = create_window(WindowParams{WS_CHILD | WS_VISIBLE, 0, {10, 10, 60, 40}, top, 5});
    });
    spy.watch(top);
    spy.watch(child);
    // Messages from creation and the first paint would hide whether the moves below send anything.
    spy.clear();
    ui.call([&] {
        // The child was made as (10, 10, 60, 40), which is position (10, 10) and size 50 x 30.
        // MoveWindow takes a size where create_window took the far corner, so both calls name the
        // rectangles already in force.
        MoveWindow(child, 10, 10, 50, 30, TRUE);
        SetWindowPos(top, nullptr, 0, 0, 240, 320, SWP_NOZORDER | SWP_NOACTIVATE);
    });
    EXPECT_TRUE(spy.entries().empty());
    // Two pixels to the right with the same size: WM_MOVE and a repaint, but no WM_SIZE.
    ui.call([&] { MoveWindow(child, 12, 10, 50, 30, TRUE); });
    EXPECT_EQ(spy.messages(child, {WM_SIZE, WM_MOVE, WM_PAINT}),
              (std::vector<UINT>{WM_MOVE, WM_PAINT}));
    RECT r{};
    GetWindowRect(child, &r);
    // The parent is frameless at (0, 0), so the child's position in it is also its screen
    // position: 12 + 50 = 62 on the right.
    EXPECT_EQ(r, (RECT{12, 10, 62, 40}));
    POINT p{0, 0};
    ClientToScreen(child, &p);
    EXPECT_EQ(p.x, 12);
    ui.call([&] { DestroyWindow(top); });
}

TEST(WindowTree, PaintErasesFirstAndValidates) {
    Ui ui;
    MessageSpy spy;
    int paints = 0;
    HWND w = nullptr;
    ui.call([&] {
        w = create_window(
            WindowParams{WS_POPUP | WS_VISIBLE, 0, {0, 0, 100, 100}, nullptr, 0, u"", false, true},
            [&](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
                if (m != WM_PAINT)
                    return std::nullopt;
                ++paints;
                PAINTSTRUCT ps;
                // BeginPaint erases if that was asked for and validates the window. The pair is
                // needed although nothing is drawn.
                BeginPaint(h, &ps);
                EndPaint(h, &ps);
                return 0;
            });
    });
    EXPECT_EQ(paints, 1);
    EXPECT_EQ(gwe::screen_pixel(50, 50), 0xFFFF) << "erased with the class brush";
    spy.clear();
    ui.call([&] {
        // Two requests before the thread returns to its loop merge into one paint. The first asks
        // for an erase, and the second, which doesn't, must not cancel it.
        InvalidateRect(w, nullptr, TRUE);
        InvalidateRect(w, nullptr, FALSE);
    });
    // WM_ERASEBKGND comes from inside BeginPaint, within WM_PAINT.
    EXPECT_EQ(spy.messages(w, {WM_PAINT, WM_ERASEBKGND}),
              (std::vector<UINT>{WM_PAINT, WM_ERASEBKGND}));
    spy.clear();
    ui.call([&] { InvalidateRect(w, nullptr, FALSE); });
    EXPECT_EQ(spy.messages(w, {WM_PAINT, WM_ERASEBKGND}), std::vector<UINT>{WM_PAINT});
    // One paint from creation and one from each of the two invalidating calls above.
    EXPECT_EQ(paints, 3);

    // UpdateWindow paints at once; a window that ignores WM_PAINT is validated by the dispatch.
    ui.call([&] {
        // The checks sit inside the callback because the UI thread's loop can't run there: the
        // fourth paint must therefore come from UpdateWindow itself.
        InvalidateRect(w, nullptr, FALSE);
        UpdateWindow(w);
        EXPECT_EQ(paints, 4);
        EXPECT_FALSE(GetUpdateRect(w, nullptr, FALSE));
    });
    HWND lazy = nullptr;
    int lazy_paints = 0;
    ui.call([&] {
        lazy = create_window(WindowParams{WS_POPUP | WS_VISIBLE, 0, {0, 0, 10, 10}},
                             [&](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
                                 if (m == WM_PAINT) {
                                     // This handler answers WM_PAINT without BeginPaint. Were the
                                     // window left invalid, WM_PAINT would come again and the
                                     // count would pass 1.
                                     ++lazy_paints;
                                     return 0;
                                 }
                                 return std::nullopt;
                             });
    });
    EXPECT_EQ(lazy_paints, 1);
    ui.call([&] {
        DestroyWindow(w);
        DestroyWindow(lazy);
    });
}

// Fills the window's client area in one RGB565 colour through its own device context.
void paint_all(HWND w, COLORREF c) {
    // Drawing through GetDC needs no WM_PAINT and leaves the update region alone, so tests can
    // colour a window at a moment of their choosing.
    HDC dc = GetDC(w);
    RECT r;
    GetClientRect(w, &r);
    HBRUSH b = CreateSolidBrush(c);
    FillRect(dc, &r, b);
    // FillRect takes the brush as an argument and doesn't select it into the context, so it can be
    // deleted at once.
    DeleteObject(b);
    ReleaseDC(w, dc);
}

TEST(WindowTree, WindowsClipTheirChildrenAndTheSiblingsAbove) {
    const std::uint16_t desktop = 0x1234;
    // A background unlike the colours painted below, so a pixel that shows the desktop can't be
    // mistaken for a window's.
    gwe::screen_fill(desktop);
    HWND top = create_window(WindowParams{WS_POPUP | WS_VISIBLE, 0, {0, 0, 100, 100}});
    // The siblings overlap from (30, 30) to (50, 50), and the probe at (40, 40) lies in that
    // square.
    HWND first = create_window(WindowParams{WS_CHILD | WS_VISIBLE, 0, {10, 10, 50, 50}, top, 1});
    HWND second = create_window(WindowParams{WS_CHILD | WS_VISIBLE, 0, {30, 30, 70, 70}, top, 2});
    paint_all(top, RGB(255, 0, 0));
    paint_all(second, RGB(0, 0, 255));
    paint_all(first, RGB(0, 255, 0)); // made first, so above its sibling
    struct Probe {
        int x, y;
        std::uint16_t want;
    } probes[] = {
        {5, 5, 0xF800},   // the parent, beside its children
        {20, 20, 0x07E0}, // first
        {40, 40, 0x07E0}, // first over second
        {60, 60, 0x001F}, // second
        {80, 80, 0xF800}, {150, 150, desktop},
    };
    for (const Probe &p : probes)
        EXPECT_EQ(gwe::screen_pixel(p.x, p.y), p.want) << p.x << "," << p.y;
    // A hidden child no longer clips its parent's drawing.
    ShowWindow(first, SW_HIDE);
    // The parent is painted last this time. (20, 20) turns red because the hidden child has
    // stopped clipping, while (60, 60) stays blue because the visible one still does.
    paint_all(top, RGB(255, 0, 0));
    EXPECT_EQ(gwe::screen_pixel(20, 20), 0xF800);
    EXPECT_EQ(gwe::screen_pixel(60, 60), 0x001F);
    DestroyWindow(top);
    // Destroying the parent takes its children along and uncovers the background filled in at the
    // start.
    EXPECT_EQ(gwe::screen_pixel(20, 20), desktop);
}

TEST(WindowTree, TopLevelWindowsAreComposedInZOrderWithoutRepainting) {
    Ui ui;
    gwe::screen_fill(0);
    HWND back = nullptr, front = nullptr;
    int back_paints = 0;
    ui.call([&] {
        // The windows share the square from (50, 50) to (100, 100). The probe at (75, 75) lies
        // inside it, so its colour tells which window is on top: red for `back`, blue for `front`.
        back = create_window(WindowParams{WS_POPUP | WS_VISIBLE, 0, {0, 0, 100, 100}},
                             [&](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
                                 if (m != WM_PAINT)
                                     return std::nullopt;
                                 ++back_paints;
                                 PAINTSTRUCT ps;
                                 BeginPaint(h, &ps);
                                 EndPaint(h, &ps);
                                 // Drawn after EndPaint through a context of its own, so the whole
                                 // client area is filled and not just the part being updated.
                                 paint_all(h, RGB(255, 0, 0));
                                 return 0;
                             });
        front = create_window(WindowParams{WS_POPUP | WS_VISIBLE, 0, {50, 50, 150, 150}});
        paint_all(front, RGB(0, 0, 255));
    });
    EXPECT_EQ(gwe::screen_pixel(75, 75), 0x001F);
    EXPECT_EQ(GetForegroundWindow(), front);
    // Taken before the front window is hidden, so any WM_PAINT caused by the uncovering would show
    // as a difference.
    const int paints = back_paints;
    ui.call([&] { ShowWindow(front, SW_HIDE); });
    EXPECT_EQ(gwe::screen_pixel(75, 75), 0xF800) << "the back window's own pixels";
    EXPECT_EQ(back_paints, paints) << "uncovering needs no repaint";
    EXPECT_EQ(GetForegroundWindow(), back) << "activation passes on";
    ui.call([&] {
        ShowWindow(front, SW_SHOW);
        // SWP_NOMOVE and SWP_NOSIZE make the four zeros count for nothing; just the stacking order
        // changes. `front` then comes directly below.
        SetWindowPos(back, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    });
    EXPECT_EQ(gwe::screen_pixel(75, 75), 0xF800);
    EXPECT_EQ(GetWindow(back, GW_HWNDNEXT), front);
    // A topmost window stays above the others.
    ui.call([&] {
        SetWindowPos(front, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        // Raises `back` above the ordinary windows, but `front` is now topmost and stays over it.
        BringWindowToTop(back);
    });
    // The test coloured `front` a single time, before it was hidden, so this blue also shows that
    // its pixels outlived the hiding.
    EXPECT_EQ(gwe::screen_pixel(75, 75), 0x001F);
    ui.call([&] {
        DestroyWindow(back);
        DestroyWindow(front);
    });
}

TEST(WindowTree, TextAndLongsAndLookups) {
    Ui ui;
    HWND w = nullptr;
    int gettext_calls = 0;
    ui.call([&] {
        w = create_window(WindowParams{WS_POPUP, 0, {0, 0, 10, 10}, nullptr, 0, u"Morvex Kez"},
                          [&](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
                              // Counts and passes on: returning no value leaves the text itself to
                              // the default handling.
                              if (m == WM_GETTEXT)
                                  ++gettext_calls;
                              return std::nullopt;
                          });
    });
    char16_t buf[32];
    // The return value counts the 10 characters without the terminator.
    EXPECT_EQ(GetWindowTextW(w, buf, 32), 10);
    EXPECT_EQ(std::u16string(buf), u"Morvex Kez");
    EXPECT_EQ(gettext_calls, 0) << "another thread reads the stored title";
    ui.call([&] {
        // On the window's own thread the text is asked for with WM_GETTEXT, hence the count of 1
        // below. A buffer of 4 holds 3 characters and the terminator.
        GetWindowTextW(w, buf, 4);
        EXPECT_EQ(std::u16string(buf), u"Mor");
    });
    EXPECT_EQ(gettext_calls, 1);
    EXPECT_TRUE(SetWindowTextW(w, u"Other"));
    EXPECT_EQ(FindWindowW(nullptr, u"Other"), w);
    EXPECT_EQ(FindWindowW(u"uitestwindow", nullptr), w) << "class names ignore case";
    EXPECT_EQ(GetWindowThreadProcessId(w, nullptr), ui.thread_id());
    // 0 could also be a stored value, so the error code is what tells a bad index apart; it has to
    // be cleared first.
    SetLastError(0);
    EXPECT_EQ(GetWindowLongW(w, 64), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX);
    // Setting returns the value held before, 0 for a new window, and reading then gives the 77.
    EXPECT_EQ(SetWindowLongPtrW(w, GWLP_USERDATA, 77), 0);
    EXPECT_EQ(GetWindowLongPtrW(w, GWLP_USERDATA), 77);
    ui.call([&] { DestroyWindow(w); });
}

} // namespace
