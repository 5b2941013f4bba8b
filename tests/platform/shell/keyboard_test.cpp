// The input panel's keyboard: typing by taps into the focused edit without taking the focus or
// the activation, its pages, and full-screen dialogs that follow the panel up and down.

#include "support/golden.h"
#include "support/ui/ui.h"
#include "support/ui/user.h"
#include "support/ui/window.h"

#include "gwe/dialog.h"
#include "gwe/res.h"
#include "mfc/afx.h"
#include "shell/aygshell.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

using tessel::test::create_window;
using tessel::test::Ui;
using tessel::test::User;
using tessel::test::WindowParams;

namespace {

struct ShellUi {
    Ui ui;
    ShellUi() {
        ui.call([] {
            shell::start();
            SipShowIM(SIPF_OFF);
        });
    }
    // A foreground window with an edit that has the focus, the input panel up: the edit.
    HWND focused_edit(HWND *frame) {
        HWND edit = nullptr;
        ui.call([&] {
            *frame = create_window(WindowParams{
                WS_POPUP | WS_VISIBLE, 0, {0, 26, 240, 294}, nullptr, 0, u"Find", false, true});
            SetForegroundWindow(*frame);
            edit = CreateWindowExW(0, gwe::res::kEdit, u"", WS_CHILD | WS_VISIBLE | WS_BORDER, 10,
                                   20, 200, 20, *frame, nullptr, nullptr, nullptr);
            SetFocus(edit);
            SipShowIM(SIPF_ON);
        });
        return edit;
    }
    ~ShellUi() {
        ui.call([] {
            SipShowIM(SIPF_OFF);
            shell::stop();
        });
    }
};

// The centre of key `index` of a row on the keyboard, for keys 24 px wide from the left.
POINT key(int row, int x) {
    return POINT{x, 214 + row * 20 + 10};
}

TEST(Keyboard, TapsTypeIntoTheFocusWindowWithoutTakingIt) {
    ShellUi s;
    HWND frame = nullptr;
    const HWND edit = s.focused_edit(&frame);
    // Pages: letters (abc), figures (123 at 0-36 of the last row), accents (áü at 36-72).
    const POINT accents = key(3, 54), letters = key(3, 18), figures = key(3, 18);
    const POINT shift = key(2, 18), e_acute = key(0, 228), space = key(3, 120);
    const std::vector<std::pair<const char *, POINT>> taps = {
        {"áü", accents},    {"Shift", shift},   {"É", e_acute},    {"abc", letters},
        {"l", key(1, 204)}, {"y", key(0, 132)}, {"s", key(1, 36)}, {"áü", accents},
        {"é", e_acute},     {"abc", letters},   {"e", key(0, 60)}, {"space", space},
        {"123", figures},   {"1", key(0, 12)},  {"2", key(0, 36)},
    };
    for (const auto &[what, p] : taps) {
        s.ui.tap(p.x, p.y);
        if (std::string(what) == "Shift") {
            EXPECT_GOLDEN("keyboard_accents", golden::crop(s.ui.screen(), 0, 214, 240, 294));
        }
    }
    std::u16string text(32, u'\0');
    HWND focus = nullptr, active = nullptr, front = nullptr;
    s.ui.call([&] {
        text.resize(static_cast<std::size_t>(GetWindowTextW(edit, text.data(), 32)));
        focus = GetFocus();
        active = GetActiveWindow();
        front = GetForegroundWindow();
    });
    EXPECT_EQ(text, u"Élysée 12");
    EXPECT_EQ(focus, edit);
    EXPECT_EQ(active, frame);
    EXPECT_EQ(front, frame);
    EXPECT_GOLDEN("keyboard_figures", golden::crop(s.ui.screen(), 0, 214, 240, 294));
    s.ui.tap(letters.x, letters.y);
    EXPECT_GOLDEN("keyboard_letters", golden::crop(s.ui.screen(), 0, 214, 240, 294));
    // Back, then with no focus window a key goes nowhere.
    s.ui.tap(key(2, 222).x, key(2, 222).y);
    s.ui.call([&] { SetFocus(nullptr); });
    s.ui.tap(key(0, 12).x, key(0, 12).y);
    s.ui.call([&] {
        text.resize(32);
        text.resize(static_cast<std::size_t>(GetWindowTextW(edit, text.data(), 32)));
    });
    EXPECT_EQ(text, u"Élysée 1");
    s.ui.call([&] { DestroyWindow(frame); });
}

// The scripted user types by taps alone, switching pages and Shift as a text needs them, from
// whatever page and Shift the keyboard was left at; a character no key types is refused.
TEST(Keyboard, TheScriptedUserTypesAnyTextOfItsKeys) {
    ShellUi s;
    User user(s.ui);
    HWND frame = nullptr;
    const HWND edit = s.focused_edit(&frame);
    s.ui.tap(key(3, 18).x, key(3, 18).y); // "123"
    s.ui.tap(key(2, 18).x, key(2, 18).y); // Shift
    const std::u16string text = u"Rue Œ 12, Élysée-Ü #4";
    EXPECT_TRUE(user.type(text));
    // Ω is on no key: refused, with the one failure it reports.
    ::testing::TestPartResultArray failures;
    bool typed = true;
    {
        ::testing::ScopedFakeTestPartResultReporter quiet(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        typed = user.type(u"\u03A9");
    }
    EXPECT_FALSE(typed);
    EXPECT_EQ(failures.size(), 1);
    std::u16string shown(64, u'\0');
    s.ui.call([&] {
        shown.resize(static_cast<std::size_t>(GetWindowTextW(edit, shown.data(), 64)));
        DestroyWindow(frame);
    });
    EXPECT_EQ(shown, text);
}

const gwe::res::DialogItem kItems[] = {
    {gwe::res::kStatic, u"Name", 0, 100, WS_VISIBLE, 0, {4, 4, 60, 14}}};
const gwe::res::DialogTemplate kDialog{
    0, WS_POPUP | WS_CAPTION, 0, {0, 0, 100, 60}, u"Name", nullptr, 0, kItems};

TEST(Keyboard, FullScreenDialogsFollowThePanel) {
    ShellUi s;
    struct Probe : CDialog {
        Probe() { InitModalIndirect(&kDialog); }
        std::vector<int> heights;
        void OnSize(UINT type, int cx, int cy) override {
            heights.push_back(cy);
            CDialog::OnSize(type, cx, cy);
        }
    } dlg;
    std::atomic<INT_PTR> result{-5};
    s.ui.run([&] { result = dlg.DoModal(); });
    ASSERT_NE(dlg.m_hWnd, nullptr);
    dlg.heights.clear();
    s.ui.call([&] { SipShowIM(SIPF_ON); });
    s.ui.call([&] { SipShowIM(SIPF_OFF); });
    // The client areas: the visible desktop less the caption (20) and the border (2).
    EXPECT_EQ(dlg.heights, (std::vector<int>{214 - 26 - 22, 294 - 26 - 22}));
    s.ui.call([&] { dlg.EndDialog(IDCANCEL); });
    EXPECT_EQ(result, IDCANCEL);
}

} // namespace
