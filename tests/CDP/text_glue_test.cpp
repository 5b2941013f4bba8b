// Window texts from 8-bit texts and text ids, measured in the window's font, and a control
// centred on its text.

#include "CDP/CDP_intf.h"
#include "CDP/cdp_utl_text.h"
#include "FNT/fnt.h"
#include "NVM/nvm.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"
#include "support/device/device.h"

#include "ce/files.h"
#include "commctrl/commctrl.h"
#include "gwe/menu.h"
#include "gwe/res.h"
#include "gwe/window.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

// Gives each test a 200 by 100 popup with a 100 by 20 child window, whose top left corner lies at
// (10, 40) in the popup. The tests set, measure and move the child.
class WindowText : public ::testing::Test {
protected:
    void SetUp() override {
        txt_init();
        // The static registers the window class once for all tests; a second registration of the
        // same name would return 0 and fail the check below.
        static const ATOM atom = [] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = DefWindowProcW;
            wc.lpszClassName = u"TesselGlueTest";
            return RegisterClassW(&wc);
        }();
        ASSERT_NE(atom, 0);
        parent_ = make(nullptr, WS_POPUP | WS_VISIBLE, {20, 30, 220, 130});
        control_ = make(parent_, WS_CHILD | WS_VISIBLE, {10, 40, 110, 60});
    }
    // Destroying the parent takes its child windows with it, so control_ needs no call of its own.
    void TearDown() override { DestroyWindow(parent_); }
    static HWND make(HWND parent, DWORD style, RECT r) {
        return CreateWindowExW(0, u"TesselGlueTest", u"", style, r.left, r.top, r.right - r.left,
                               r.bottom - r.top, parent, nullptr, nullptr, nullptr);
    }
    // Turns screen coordinates into the parent's client coordinates, with the RECT mapped as two
    // points. The child starts at screen column 30 in a parent at 20, which gives a left edge of
    // 10.
    RECT in_parent(HWND w) const {
        RECT r{};
        GetWindowRect(w, &r);
        MapWindowPoints(nullptr, parent_, reinterpret_cast<POINT *>(&r), 2);
        return r;
    }
    std::u16string text_of(HWND w) const {
        char16_t buffer[64] = {};
        GetWindowTextW(w, buffer, 64);
        return buffer;
    }
    tessel::test::Device device;
    HWND parent_ = nullptr, control_ = nullptr;
};

TEST_F(WindowText, TextsAndTextIdsReachTheWindow) {
    cdp_set_window_text(control_, "Z\xFCrich");
    EXPECT_EQ(text_of(control_), u"Zürich");
    cdp_set_window_text_id(control_, 109);
    EXPECT_EQ(text_of(control_), u"Copy");
    EXPECT_THROW(cdp_set_window_text(nullptr, "x"), tsk_exception);
}

TEST_F(WindowText, ExtentsAddTheMarginOnBothSides) {
    SIZE plain{}, with_margin{};
    cdp_text_extent(control_, "Measured", 0, &plain);
    cdp_text_extent(control_, "Measured", 7, &with_margin);
    EXPECT_GT(plain.cx, 0);
    EXPECT_GT(plain.cy, 0);
    EXPECT_EQ(with_margin.cx, plain.cx + 14);
    EXPECT_EQ(cdp_text_extent_width(control_, "Measured", 3), plain.cx + 6);
    // The margins are not added to an empty text, so the result is 0 and not 10.
    EXPECT_EQ(cdp_window_text_width(control_, 5), 0u) << "no text";
    cdp_set_window_text(control_, "Measured");
    EXPECT_EQ(cdp_window_text_width(control_, 5), static_cast<std::uint32_t>(plain.cx + 10));
    EXPECT_THROW(cdp_text_extent(control_, nullptr, 0, &plain), tsk_exception);
}

TEST_F(WindowText, AControlCentresOnItsText) {
    // Without text nothing moves.
    cdp_center_window_on_text(control_, 5);
    RECT r = in_parent(control_);
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.right, 110);

    // A text and margin that need 70 pixels: the 100-pixel control keeps its centre.
    std::string text = "i";
    // Builds the longest run of "i" up to 60 pixels wide by measuring one letter ahead, which
    // leaves at least 10 pixels for the margins.
    while (cdp_text_extent_width(control_, (text + "i").c_str(), 0) <= 60)
        text += "i";
    const int width = cdp_text_extent_width(control_, text.c_str(), 0);
    ASSERT_LE(width, 60);
    const std::uint32_t margin = static_cast<std::uint32_t>((70 - width) / 2);
    // The integer division can lose a pixel: a width of 59 gives a margin of 5 and a total of 69,
    // so the expected width is computed again and not fixed at 70.
    const int expected = width + 2 * static_cast<int>(margin);
    cdp_set_window_text(control_, text.c_str());
    cdp_center_window_on_text(control_, margin);
    r = in_parent(control_);
    EXPECT_EQ(r.right - r.left, expected);
    // Half of the difference is taken off each side: for 70 pixels, 10 - (70 - 100) / 2 = 25.
    EXPECT_EQ(r.left, 10 - (expected - 100) / 2);
    EXPECT_EQ(r.top, 40);
    EXPECT_EQ(r.bottom, 60);
    if (expected == 70) {
        EXPECT_EQ(r.left, 25) << "15 pixels to the right";
    }
}

TEST_F(WindowText, MenuItemsShowTheAmpersandOfATextId) {
    HMENU menu = CreatePopupMenu();
    cdp_append_menu_id(menu, 0xE122, 109, MF_STRING);
    // The ampersand of a text id is doubled, since a menu takes a single one as the mark of the
    // underlined letter. The variant for plain texts leaves it alone, so its callers can set such
    // a mark.
    cdp_append_menu_id(menu, 40, 122, MF_STRING | MF_GRAYED); // "Date & Time"
    cdp_append_menu_text(menu, 41, "&Mark", MF_STRING);
    const auto item = [&](int position) {
        char16_t buffer[64] = {};
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_TYPE | MIIM_ID | MIIM_STATE;
        info.dwTypeData = buffer;
        info.cch = 64;
        // TRUE makes the lookup go by position and not by command id. cch has to hold the room in
        // the buffer before the call.
        GetMenuItemInfoW(menu, static_cast<UINT>(position), TRUE, &info);
        return std::pair{info.wID, std::u16string(buffer)};
    };
    EXPECT_EQ(item(0), (std::pair<UINT, std::u16string>{0xE122, u"Copy"}));
    EXPECT_EQ(item(1), (std::pair<UINT, std::u16string>{40, u"Date && Time"}));
    EXPECT_EQ(item(2), (std::pair<UINT, std::u16string>{41, u"&Mark"})) << "a text stays as given";
    EXPECT_THROW(cdp_append_menu_text(menu, 42, nullptr, MF_STRING), tsk_exception);
    // The menu is attached to no window, so nothing else would free it.
    DestroyMenu(menu);
}

TEST_F(WindowText, CommandBarButtonsFromTextIds) {
    // Registers the toolbar class that CreateToolbarEx needs.
    InitCommonControls();
    HWND bar = CreateToolbarEx(parent_, WS_CHILD | WS_VISIBLE, 7, 0, nullptr, 0, nullptr, 0, 0, 0,
                               16, 16, sizeof(TBBUTTON));
    ASSERT_NE(bar, nullptr);
    cdp_insert_command_button(bar, 0, 300, 727); // "OK"
    // Goes in at position 0 again and pushes "OK" to position 1, which is why button 0 below has
    // the id 301.
    cdp_insert_command_button(bar, 0, 301, 633); // "Cancel", before it
    auto text = [&](int command) {
        char16_t buffer[64] = {};
        SendMessageW(bar, TB_GETBUTTONTEXTW, static_cast<WPARAM>(command),
                     reinterpret_cast<LPARAM>(buffer));
        return std::u16string(buffer);
    };
    ASSERT_EQ(SendMessageW(bar, TB_BUTTONCOUNT, 0, 0), 2);
    TBBUTTON first{};
    SendMessageW(bar, TB_GETBUTTON, 0, reinterpret_cast<LPARAM>(&first));
    EXPECT_EQ(first.idCommand, 301);
    EXPECT_EQ(first.fsState & TBSTATE_ENABLED, TBSTATE_ENABLED);
    EXPECT_EQ(first.iBitmap, I_IMAGENONE);
    EXPECT_EQ(text(300), u"OK");
    EXPECT_EQ(text(301), u"Cancel");
    EXPECT_NE(cdp_set_command_button_text(bar, 300, 109), 0);
    EXPECT_EQ(text(300), u"Copy");
    EXPECT_EQ(cdp_set_command_button_text(bar, 999, 109), 0) << "no such button";
}

TEST_F(WindowText, HooksAndTheSafeModeTest) {
    EXPECT_FALSE(cdp_nop_handler());
    // The task and semaphore services come up first, then the storage, the fonts and the
    // interface; the settings are loaded last, while this thread holds their lock.
    tsk_ctrl_init();
    tsk_sem_init();
    CreateDirectoryW(u"\\Morvex", nullptr);
    nvm_init();
    fnt_init();
    cdp_intf_start(); // the settings lock, created held by this thread
    cdp_settings_load_all();
    EXPECT_NE(cdp_font_style_rec(3)->font_a, nullptr) << "the field fonts come first";
    EXPECT_NE(cdp_font_style_rec(3)->font_b, nullptr);
    cdp_intf_stop();
    nvm_term();
    tsk_kill_all();
    tsk_sem_term();
}

} // namespace
