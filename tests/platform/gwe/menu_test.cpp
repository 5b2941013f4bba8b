// Menus: the calls that build and query them, pop-up tracking (WM_INITMENUPOPUP, the posted
// command, a tap outside, a hold), placement on the screen, and the clipboard.

#include "support/golden.h"
#include "support/ui/ui.h"
#include "support/ui/window.h"

#include "ce/kernel.h"
#include "ce/memory.h"
#include "gwe/clipboard.h"
#include "gwe/menu.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

using tessel::test::create_window;
using tessel::test::Handler;
using tessel::test::MessageSpy;
using tessel::test::Ui;
using tessel::test::WindowParams;

namespace {

// Opens a sample menu, taps it or presses keys, and checks what the tracking call returns, which
// messages the owner gets and where the menu windows lie; menu editing and clipboard ownership are
// tested by direct calls. The menu tests share one six-item menu with its submenu at position 4,
// so they depend on its texts, ids and order. The tracking call keeps running until the menu
// closes, while the test body finds items by text, taps them and reads the outcome. Menus
// therefore have to be closed before the fixture that owns them is torn down.
HMENU sample_menu() {
    HMENU utilities = CreatePopupMenu();
    AppendMenuW(utilities, MF_STRING, 32785, u"Track Log");
    AppendMenuW(utilities, MF_STRING, 183, u"Sun and Moon");
    HMENU m = CreatePopupMenu();
    AppendMenuW(m, MF_STRING, 57664, u"&About");
    AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(m, MF_STRING | MF_GRAYED, 32780, u"Map Setup");
    AppendMenuW(m, MF_STRING | MF_CHECKED, 32817, u"Find\tF3");
    AppendMenuW(m, MF_POPUP, reinterpret_cast<UINT_PTR>(utilities), u"Utilities");
    AppendMenuW(m, MF_STRING, 171, u"E&xit && Save");
    return m;
}

POINT centre(const RECT &r) {
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// The text has to match as it was appended, ampersands included, and the menu holding it must be
// open. A failed lookup is only an EXPECT, since ASSERT cannot be used in a function that returns
// a value; the rectangle then stays all zero and the caller goes on with the point (0, 0).
RECT item(const char16_t *text) {
    RECT r{};
    EXPECT_TRUE(gwe::find_menu_item(text, &r)) << "no open menu item";
    return r;
}

TEST(Menus, BuildModifyAndQuery) {
    HMENU m = sample_menu();
    EXPECT_EQ(GetMenuItemCount(m), 6);
    EXPECT_EQ(GetMenuItemID(m, 0), 57664u);
    EXPECT_EQ(GetMenuItemID(m, 4), static_cast<UINT>(-1)) << "a submenu has no id";
    HMENU sub = GetSubMenu(m, 4);
    ASSERT_NE(sub, nullptr);
    // CheckMenuItem returns the previous state, not the new one: this first call reports
    // unchecked, and the next one, which clears the mark, reports checked.
    EXPECT_EQ(CheckMenuItem(m, 183, MF_BYCOMMAND | MF_CHECKED), MF_UNCHECKED)
        << "found in the submenu";
    EXPECT_EQ(CheckMenuItem(m, 183, MF_BYCOMMAND | MF_UNCHECKED), MF_CHECKED);
    EXPECT_EQ(EnableMenuItem(m, 32780, MF_BYCOMMAND | MF_ENABLED), MF_GRAYED);
    EXPECT_EQ(EnableMenuItem(m, 9999, MF_BYCOMMAND), static_cast<DWORD>(-1));
    // Inserting at position 0 moves every later item down by one, so the submenu goes from
    // position 4 to 5. The RemoveMenu call below relies on that.
    EXPECT_TRUE(InsertMenuW(m, 0, MF_BYPOSITION | MF_STRING, 5, u"First"));
    EXPECT_TRUE(ModifyMenuW(m, 5, MF_BYCOMMAND | MF_STRING, 6, u"Changed"));
    char16_t text[32];
    // The mask selects the id, type and state. The last two fields give the text buffer and its
    // capacity in characters, which the call needs in order to copy the item's text out.
    MENUITEMINFOW info{
        sizeof info, MIIM_ID | MIIM_TYPE | MIIM_STATE, 0, 0, 0, nullptr, nullptr, nullptr, 0, text,
        32};
    ASSERT_TRUE(GetMenuItemInfoW(m, 0, TRUE, &info));
    EXPECT_EQ(info.wID, 6u);
    EXPECT_EQ(std::u16string(text), u"Changed");
    // Remove keeps a submenu alive, Delete destroys it.
    EXPECT_TRUE(RemoveMenu(m, 5, MF_BYPOSITION));
    EXPECT_TRUE(IsMenu(sub));
    // After RemoveMenu no menu refers to the submenu, so destroying the parent would not free it.
    // Appending it again hands it back, and DeleteMenu on the last position can then destroy it
    // with its item.
    AppendMenuW(m, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), u"Again");
    EXPECT_TRUE(DeleteMenu(m, GetMenuItemCount(m) - 1, MF_BYPOSITION));
    EXPECT_FALSE(IsMenu(sub));
    EXPECT_TRUE(DestroyMenu(m));
    EXPECT_FALSE(IsMenu(m));
    EXPECT_FALSE(DestroyMenu(m));
}

struct MenuFixture {
    Ui ui;
    MessageSpy spy;
    HWND owner = nullptr;
    HMENU menu = nullptr;
    // Starts at -1, which is neither TRUE, FALSE nor one of the sample ids, so a tracking call
    // that has not returned yet cannot pass for a finished one. It is atomic because the tracking
    // call's result is stored from the work given to the Ui while the test body reads it.
    std::atomic<BOOL> result{-1};

    MenuFixture() {
        ui.call([&] {
            WindowParams p{WS_POPUP | WS_VISIBLE, 0, {0, 0, 240, 320}};
            p.white = true;
            owner = create_window(p);
            menu = sample_menu();
        });
        spy.watch(owner);
    }
    ~MenuFixture() {
        ui.call([&] {
            DestroyMenu(menu);
            DestroyWindow(owner);
        });
    }
    // Returns while the menu is still up, so the test can go on to tap it. The flags and
    // coordinates are captured by value because the parameters are gone once this function
    // returns, while the lambda may still be running.
    void open(UINT flags, int x, int y) {
        ui.run([&, flags, x, y] { result = TrackPopupMenuEx(menu, flags, x, y, owner, nullptr); });
    }
    std::vector<MessageSpy::Entry> of(UINT msg) const {
        std::vector<MessageSpy::Entry> out;
        for (const auto &e : spy.entries())
            if (e.msg == msg)
                out.push_back(e);
        return out;
    }
};

TEST(Menus, ATapChoosesAndTheCommandIsPostedAfterTheMenuCloses) {
    MenuFixture f;
    f.open(0, 20, 40);
    ASSERT_FALSE(f.ui.finished());
    auto inits = f.of(WM_INITMENUPOPUP);
    ASSERT_EQ(inits.size(), 1u);
    EXPECT_EQ(reinterpret_cast<HMENU>(inits[0].wparam), f.menu);
    // A disabled item and a separator do nothing.
    const POINT grey = centre(item(u"Map Setup"));
    f.ui.tap(grey.x, grey.y);
    EXPECT_FALSE(f.ui.finished());
    // A submenu opens on a tap and tells the owner first.
    const POINT util = centre(item(u"Utilities"));
    f.ui.tap(util.x, util.y);
    // The spy's log accumulates, so the entry at index 0 is still the one for the top menu and
    // index 1 belongs to the submenu. The low word of its lparam is the position of the item that
    // opened it, here 4.
    inits = f.of(WM_INITMENUPOPUP);
    ASSERT_EQ(inits.size(), 2u);
    EXPECT_EQ(reinterpret_cast<HMENU>(inits[1].wparam), GetSubMenu(f.menu, 4));
    EXPECT_EQ(LOWORD(inits[1].lparam), 4);
    const POINT sun = centre(item(u"Sun and Moon"));
    f.ui.tap(sun.x, sun.y);
    EXPECT_TRUE(f.ui.finished());
    EXPECT_EQ(f.result, TRUE);
    const auto cmds = f.of(WM_COMMAND);
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].wparam, 183u);
    EXPECT_TRUE(gwe::open_menus().empty());
}

TEST(Menus, ReturnCmdAndNoNotify) {
    MenuFixture f;
    f.open(TPM_RETURNCMD | TPM_NONOTIFY, 20, 40);
    const POINT p = centre(item(u"E&xit && Save"));
    f.ui.tap(p.x, p.y);
    // With TPM_RETURNCMD the chosen id is the return value itself, 171 here, instead of TRUE.
    EXPECT_EQ(f.result, 171);
    EXPECT_TRUE(f.of(WM_INITMENUPOPUP).empty());
    // A WM_COMMAND would be posted, not sent, so pending messages get a chance to arrive before
    // the test concludes that there are none.
    f.ui.settle();
    EXPECT_TRUE(f.of(WM_COMMAND).empty());
}

TEST(Menus, ATapOutsideCancelsAndGoesNowhereElse) {
    MenuFixture f;
    f.open(0, 20, 40);
    // The point (200, 300) is off the menu but inside the 240 by 320 owner, so a tap that leaked
    // through would show up as button messages there.
    f.ui.tap(200, 300);
    EXPECT_TRUE(f.ui.finished());
    EXPECT_EQ(f.result, FALSE);
    EXPECT_TRUE(f.of(WM_LBUTTONDOWN).empty());
    EXPECT_TRUE(f.of(WM_LBUTTONUP).empty());
    EXPECT_TRUE(f.of(WM_COMMAND).empty());
}

TEST(Menus, TheHoldThatOpensAMenuNeverChooses) {
    Ui ui;
    MessageSpy spy;
    HWND owner = nullptr;
    HMENU menu = nullptr;
    ui.call([&] {
        menu = sample_menu();
        owner = create_window(WindowParams{WS_POPUP | WS_VISIBLE, 0, {0, 0, 240, 320}},
                              [&](HWND self, UINT m, WPARAM, LPARAM lp) -> std::optional<LRESULT> {
                                  // The handler refers to the test's own locals, not to the
                                  // enclosing lambda's, so they are still alive when the message
                                  // arrives. Tracking runs inside this button-down handler, which
                                  // does not return until the menu closes.
                                  if (m == WM_LBUTTONDOWN && gwe::last_pen_down_was_hold()) {
                                      POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
                                      // The message carries client coordinates, whereas the menu
                                      // is placed in screen coordinates.
                                      ClientToScreen(self, &p);
                                      TrackPopupMenu(menu, 0, p.x, p.y, 0, self, nullptr);
                                      return 0;
                                  }
                                  return std::nullopt;
                              });
    });
    // The menu opens under the pen: its pen-up lands on "&About" and chooses nothing.
    gwe::inject::stylus_down(30, 50, true);
    ui.settle();
    ASSERT_EQ(gwe::open_menus().size(), 1u);
    const RECT about = item(u"&About");
    gwe::inject::stylus_up(about.left + 5, about.top + 5);
    ui.settle();
    EXPECT_EQ(gwe::open_menus().size(), 1u);
    const POINT p = centre(about);
    // A full tap on the same item does choose it, which shows that the earlier pen-up was ignored
    // because of the hold and not because of where it landed.
    ui.tap(p.x, p.y);
    EXPECT_TRUE(gwe::open_menus().empty());
    std::vector<WPARAM> cmds;
    for (const auto &e : spy.entries())
        if (e.hwnd == owner && e.msg == WM_COMMAND)
            cmds.push_back(e.wparam);
    EXPECT_EQ(cmds, std::vector<WPARAM>{57664});
    ui.call([&] {
        DestroyMenu(menu);
        DestroyWindow(owner);
    });
}

TEST(Menus, PlacementAlignsClampsAndFlips) {
    // A zero in one of the four edges means that edge is not compared. For the point (20, 310),
    // for example, the menu does not fit in the 10 pixels below, so only its bottom edge is
    // checked, at 310.
    struct Case {
        const char *name;
        UINT flags;
        int x, y;
        // Which corner of the menu lands where: -1 for "clamped to the screen's edge".
        int left, top, right, bottom;
    } cases[] = {
        {"top left at the point", TPM_LEFTALIGN | TPM_TOPALIGN, 20, 40, 20, 40, 0, 0},
        {"right and bottom aligned", TPM_RIGHTALIGN | TPM_BOTTOMALIGN, 200, 300, 0, 0, 200, 300},
        {"flips above a point near the bottom", 0, 20, 310, 0, 0, 0, 310},
        {"flips left of a point near the right", 0, 235, 40, 0, 40, 235, 0},
        {"kept on the screen", TPM_CENTERALIGN, 0, 40, 0, 40, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own owner and menu, so nothing carries over from the previous
        // placement.
        MenuFixture f;
        f.open(c.flags, c.x, c.y);
        const auto open = gwe::open_menus();
        ASSERT_EQ(open.size(), 1u);
        RECT r;
        GetWindowRect(open[0], &r);
        if (c.left) {
            EXPECT_EQ(r.left, c.left);
        }
        if (c.top) {
            EXPECT_EQ(r.top, c.top);
        }
        if (c.right) {
            EXPECT_EQ(r.right, c.right);
        }
        if (c.bottom) {
            EXPECT_EQ(r.bottom, c.bottom);
        }
        // These bounds hold for every case. For the centred menu at x = 0 they are the only check
        // on its horizontal position, as half of it would otherwise lie left of the screen.
        EXPECT_GE(r.left, 0);
        EXPECT_LE(r.right, 240);
        EXPECT_GE(r.top, 0);
        EXPECT_LE(r.bottom, 320);
        f.ui.press(VK_ESCAPE);
        EXPECT_TRUE(f.ui.finished());
    }
}

// A submenu with room on neither side of its menu opens on the side with more room, as far out
// as the screen allows, covering as little of its menu as it can.
TEST(Menus, ASubmenuWithoutRoomOnEitherSideStaysBesideItsMenu) {
    MenuFixture f;
    f.open(TPM_LEFTALIGN | TPM_TOPALIGN, 60, 40);
    ASSERT_EQ(gwe::open_menus().size(), 1u);
    const POINT p = centre(item(u"Utilities"));
    f.ui.tap(p.x, p.y);
    const auto open = gwe::open_menus();
    ASSERT_EQ(open.size(), 2u);
    RECT menu, sub;
    GetWindowRect(open[0], &menu);
    GetWindowRect(open[1], &sub);
    // These two conditions prove that the sizes really leave no room on either side. Without them,
    // a change in item widths could let the test pass or fail for another reason.
    ASSERT_GT(menu.right + (sub.right - sub.left), 240) << "no room on the right";
    ASSERT_LT(menu.left, sub.right - sub.left) << "no room on the left";
    // The submenu is pushed against the right edge of the screen, and its left edge must still be
    // to the right of its menu's left edge, so part of the menu stays visible.
    EXPECT_EQ(sub.right, 240);
    EXPECT_GT(sub.left, menu.left);
    f.ui.press(VK_ESCAPE);
    f.ui.press(VK_ESCAPE);
}

TEST(Menus, APopUpMenuLooksLikeThis) {
    MenuFixture f;
    f.open(0, 30, 60);
    const POINT util = centre(item(u"Utilities"));
    f.ui.tap(util.x, util.y);
    EXPECT_GOLDEN("menu_popup", f.ui.screen());
    // Escape closes one level at a time, so the submenu and its menu need one press each before
    // the tracking call returns.
    f.ui.press(VK_ESCAPE);
    f.ui.press(VK_ESCAPE);
    EXPECT_TRUE(f.ui.finished());
}

// Makes a block as CF_UNICODETEXT expects it, with the terminating null: "kept" takes (4 + 1) * 2
// = 10 bytes. The caller owns the handle until SetClipboardData accepts it.
HLOCAL text_block(const std::u16string &s) {
    HLOCAL h = LocalAlloc(LMEM_MOVEABLE, (s.size() + 1) * 2);
    auto *p = static_cast<char16_t *>(LocalLock(h));
    std::memcpy(p, s.c_str(), (s.size() + 1) * 2);
    LocalUnlock(h);
    return h;
}

TEST(Clipboard, TakesOverItsBlocksAndIsOpenedByOneWindowAtATime) {
    Ui ui;
    ui.call([&] {
        HWND a = create_window(WindowParams{WS_POPUP, 0, {0, 0, 10, 10}});
        HWND b = create_window(WindowParams{WS_POPUP, 0, {0, 0, 10, 10}});
        // Without OpenClipboard the caller keeps its block.
        HLOCAL kept = text_block(u"kept");
        EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, kept), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_CLIPBOARD_NOT_OPEN);
        EXPECT_EQ(LocalFree(kept), nullptr) << "still the caller's to free";

        ASSERT_TRUE(OpenClipboard(a));
        EXPECT_FALSE(OpenClipboard(b));
        EXPECT_TRUE(EmptyClipboard());
        HLOCAL first = text_block(u"first");
        EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, first), first);
        EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, reinterpret_cast<HANDLE>(0x1234)), nullptr)
            << "only a block of LocalAlloc";
        HLOCAL second = text_block(u"second");
        SetClipboardData(CF_UNICODETEXT, second);
        // LocalSize gives 0 for a handle that is no longer valid, which is how the test sees that
        // a block was freed.
        EXPECT_EQ(LocalSize(first), 0u) << "the replaced block was freed";
        EXPECT_TRUE(CloseClipboard());
        EXPECT_EQ(GetClipboardOwner(), a);
        EXPECT_EQ(gwe::clipboard_text(), u"second");
        EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));

        ASSERT_TRUE(OpenClipboard(b));
        // The same handle comes back, not a copy, so it still belongs to the clipboard and the
        // reader must not free it.
        EXPECT_EQ(GetClipboardData(CF_UNICODETEXT), second);
        EmptyClipboard();
        EXPECT_EQ(LocalSize(second), 0u);
        // Ownership passes to b through EmptyClipboard, not through opening: a remained the owner
        // after closing the clipboard.
        EXPECT_EQ(GetClipboardOwner(), b);
        CloseClipboard();
        // The clipboard is already closed, so a second close has to fail.
        EXPECT_FALSE(CloseClipboard());
        DestroyWindow(a);
        DestroyWindow(b);
    });
}

} // namespace
