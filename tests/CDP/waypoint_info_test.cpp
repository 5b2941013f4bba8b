// The waypoint information field: its children's texts and layout, and the Edit button's round
// trip through the waypoint screen's entry.

#include "BMP/bmp.h"
#include "CDP/CDP_WaypointInfoField.h"
#include "GFX/gfx.h"
#include "NVM/nvm.h"
#include "UDB/udb.h"
#include "field_fixture.h"
#include "support/standin/user_data.h"

#include "gwe/window.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace sd = tessel::test::standin;
using fieldtest::crop;
using fieldtest::on_screen;

// Background index 14 in the high byte, text index 1 in the low byte.
constexpr std::uint16_t kWaypointOnWhite = 0x0E01;

// What the waypoint screen answers, and for which waypoint it ran.
bool g_answer = false;
// Minus one means that the editor did not run. A 16-bit slot widened to int can never have that
// value.
int g_ran_for = -1;
// Returns the prepared answer: true for an accepted edit, false for a cancelled one.
bool fake_editor(std::uint16_t waypoint, CWnd *) {
    g_ran_for = waypoint;
    return g_answer;
}

class WaypointInfo : public fieldtest::WhiteParentTest {
protected:
    WaypointInfo() : WhiteParentTest({0, 30, 240, 290}) {}
    void SetUp() override {
        WhiteParentTest::SetUp();
        nvm_init();
        udb_wpt_init();
        g_ran_for = -1;
    }
    void TearDown() override {
        cdp_set_waypoint_editor(nullptr);
        // As a member, the field would otherwise be destroyed only after TearDown, when the store
        // and the parent window have already been taken down.
        field_.reset();
        nvm_term();
        WhiteParentTest::TearDown();
    }
    // Builds the field inside its own host window, which stays separate from the fixture's parent
    // so that the commands reaching it can be recorded.
    CDP_WaypointInfoField &make(std::uint16_t slot) {
        // The field's parent records the commands it is sent.
        tessel::test::WindowParams p;
        p.style = WS_CHILD | WS_VISIBLE;
        p.rect = {0, 0, 240, 200};
        p.parent = parent_;
        p.white = true;
        host_ = tessel::test::create_window(
            p, [this](HWND, UINT msg, WPARAM w, LPARAM l) -> std::optional<LRESULT> {
                if (msg == WM_COMMAND)
                    told_.emplace_back(w, l);
                // An empty result leaves the message to the normal handling; the host only
                // listens.
                return std::nullopt;
            });
        field_ = std::make_unique<CDP_WaypointInfoField>(slot, kWaypointOnWhite);
        EXPECT_TRUE(field_->CreateField({0, 0, 220, 120}, CWnd::FromHandle(host_), 5));
        return *field_;
    }
    // A RECT is two points in a row, so a count of 2 converts both corners from screen to parent
    // coordinates.
    static RECT rect_in_parent(HWND w) {
        RECT r;
        ::GetWindowRect(w, &r);
        ::MapWindowPoints(nullptr, ::GetParent(w), reinterpret_cast<POINT *>(&r), 2);
        return r;
    }
    // Sends the notification a pressed button would send. SendMessage returns after the handler
    // has finished, so the editor's effects can be checked at once.
    void click_edit() {
        ::SendMessageW(field_->GetSafeHwnd(), WM_COMMAND,
                       MAKEWPARAM(CDP_WaypointInfoField::kEditId, BN_CLICKED),
                       reinterpret_cast<LPARAM>(field_->EditButton().GetSafeHwnd()));
    }

    HWND host_ = nullptr;
    std::vector<std::pair<WPARAM, LPARAM>> told_;
    sd::UserData data_;
    std::unique_ptr<CDP_WaypointInfoField> field_;
};

TEST_F(WaypointInfo, SymbolNameCommentAndButtonLaidOut) {
    const std::uint16_t slot = data_.add_waypoint({"HARBOUR GATE", {}, 1});
    // 0xFFFF means that no slot was given, and the rest of the test needs a real one.
    ASSERT_NE(slot, 0xFFFF);
    ASSERT_EQ(udb_wpt_update(11, slot, "Open from six"), UDB_OK);
    CDP_WaypointInfoField &f = make(slot);
    EXPECT_EQ(f.Name().Text(), "HARBOUR GATE");
    EXPECT_EQ(f.Comment().Text(), "Open from six");
    EXPECT_EQ(f.Symbol().GetSymbol(), 1);

    const RECT sym = rect_in_parent(f.Symbol().GetSafeHwnd());
    const RECT name = rect_in_parent(f.Name().GetSafeHwnd());
    const RECT comment = rect_in_parent(f.Comment().GetSafeHwnd());
    const RECT button = rect_in_parent(f.EditButton().GetSafeHwnd());
    const gfx_buf *bitmap = bmp_get_by_set(1);
    // The first row is as high as the taller of symbol and name, each with 6 pixels added. A 16 by
    // 16 bitmap and a name height of 18, for example, give 24: the symbol is then 24 by 24 and the
    // name starts at 26.
    const int top = std::max<int>(bitmap->height + 6, f.Name().GetPreferredHeight() + 6);
    EXPECT_EQ(sym.left, 0);
    EXPECT_EQ(sym.top, 0);
    EXPECT_EQ(sym.bottom, top);
    EXPECT_EQ(sym.right, std::max(bitmap->width + 6, top)) << "a square at least";
    EXPECT_EQ(name.left, sym.right + 2);
    EXPECT_EQ(name.right, 220);
    EXPECT_EQ(name.bottom, top);
    EXPECT_EQ(comment.top, top + 2);
    EXPECT_EQ(comment.bottom - comment.top, static_cast<int>(f.Comment().GetPreferredHeight()) + 6);
    EXPECT_EQ(button.top, comment.bottom + 2);
    EXPECT_EQ(button.bottom - button.top, 20);
    EXPECT_EQ(button.right, 220);
    // The preferred height ends at the bottom of the comment. The button, 2 pixels lower and 20
    // high, is not included.
    EXPECT_EQ(f.GetPreferredHeight(),
              static_cast<std::uint32_t>(top + comment.bottom - comment.top + 2));

    wchar_t title[32] = {};
    ::GetWindowTextW(f.Name().GetSafeHwnd(), reinterpret_cast<LPWSTR>(title), 32);
    // The window text consists of 16-bit units, so it is compared as char16_t and does not depend
    // on the width of the host's wchar_t.
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(title)), u"WPT_NAME_FIELD");
    // Without a waypoint screen the button cannot be used.
    EXPECT_FALSE(::IsWindowEnabled(f.EditButton().GetSafeHwnd()));

    ::RedrawWindow(host_, nullptr, nullptr,
                   RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    EXPECT_GOLDEN("cdp_waypoint_info", crop(on_screen(f.GetSafeHwnd())));
}

TEST_F(WaypointInfo, AnEditTellsTheParentACancelNothing) {
    // Installed before the field is made; the button is then expected to be enabled from the
    // start.
    cdp_set_waypoint_editor(fake_editor);
    const std::uint16_t slot = data_.add_waypoint({"CAMP", {}, 2});
    CDP_WaypointInfoField &f = make(slot);
    EXPECT_TRUE(::IsWindowEnabled(f.EditButton().GetSafeHwnd()));

    g_answer = false;
    click_edit();
    EXPECT_EQ(g_ran_for, slot);
    EXPECT_TRUE(told_.empty()) << "a cancelled edit tells nothing";

    g_answer = true;
    // Reset so that the second check proves a second run and not the value left by the first.
    g_ran_for = -1;
    click_edit();
    EXPECT_EQ(g_ran_for, slot);
    ASSERT_EQ(told_.size(), 1u);
    // The command carries 1 in its low word, not the id 5 the field was created with. The parent
    // recognises the sender by the window handle in the second parameter.
    EXPECT_EQ(told_[0].first, MAKEWPARAM(1, 0));
    EXPECT_EQ(told_[0].second, reinterpret_cast<LPARAM>(f.GetSafeHwnd()));
}

TEST_F(WaypointInfo, AMissingWaypointShowsNothing) {
    // No waypoint has been added, so slot 0 is empty. The field must still be created, which
    // make() checks, with empty texts and no symbol.
    CDP_WaypointInfoField &f = make(0);
    EXPECT_EQ(f.Name().Text(), "");
    EXPECT_EQ(f.Comment().Text(), "");
    EXPECT_EQ(f.Symbol().GetSymbol(), CDP_NO_SYMBOL);
}

} // namespace
