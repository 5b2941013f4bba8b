// The maneuver list: rows for the turns ahead (the destination left to the screen's own row),
// scrolling and following the maneuver being approached, highlight and press colours, the
// tapped row's turn-list position, and what a row shows for the start, a turn and the
// destination.

#include "CDP/CDP_ManeuverListField.h"
#include "CDP/CDP_Settings.h"
#include "CDP/cdp_turn_list.h"
#include "GFX/gfx.h"
#include "NVM/nvm.h"
#include "SYS/sys.h"
#include "field_fixture.h"
#include "support/settings.h"
#include "support/settings/settings.h"
#include "support/turnlist/turn_script.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using turnscript::g;
using turnscript::kScripted;
using turnscript::turns;

std::uint32_t palette(std::uint16_t index) {
    std::uint32_t rgb = 0;
    gfx_palette_rgb(&rgb, index);
    return rgb;
}

class ManeuverList : public fieldtest::WhiteParentTest {
protected:
    ManeuverList() : WhiteParentTest({0, 30, 240, 290}) {}
    void SetUp() override {
        WhiteParentTest::SetUp();
        nvm_init();
        settings_ = std::make_unique<tessel::test::Settings>();
        g = turnscript::Script{};
        g.turns = turns(5);
        cdp_turn_list_set_ops(&kScripted);
        CDP_ManeuverItemField scratch(CDP_NO_TURN);
        row_h_ = static_cast<int>(scratch.GetPreferredHeight());
    }
    void TearDown() override {
        cdp_turn_list_set_ops(nullptr);
        settings_.reset();
        nvm_term();
        WhiteParentTest::TearDown();
    }
    // A list whose client height is `height`.
    std::unique_ptr<CDP_ManeuverListField> make(int height) {
        auto list = std::make_unique<CDP_ManeuverListField>();
        EXPECT_TRUE(list->CreateField({0, 0, 220, height}, parent(), 7));
        return list;
    }
    std::unique_ptr<tessel::test::Settings> settings_;
    int row_h_ = 0;
};

TEST_F(ManeuverList, RowsFitTheHeightAndTheDestinationIsLeftOut) {
    const struct Case {
        int height;
        std::size_t rows;
        bool partial;
    } cases[] = {
        {5 * (row_h_ + 1), 6, false}, // an exact multiple builds one row more
        {5 * (row_h_ + 1) - 10, 5, true},
        {row_h_, 1, true},
    };
    for (const Case &c : cases) {
        auto list = make(c.height);
        ASSERT_EQ(list->GetRowCount(), c.rows) << c.height;
        EXPECT_EQ(list->IsPartial(), c.partial) << c.height;
    }
    // Five entries in six rows: the first four turns, the destination is the screen's.
    auto list = make(5 * (row_h_ + 1));
    for (std::size_t i = 0; i < 6; ++i) {
        const auto *row = list->GetRow(i);
        EXPECT_EQ(row->IsHidden(), i >= 4) << i;
        if (i < 4) {
            EXPECT_EQ(row->GetIndex(), i);
        }
    }
    // The last row starts at the client's bottom edge.
    RECT last;
    list->GetRow(5)->GetWindowRect(&last);
    EXPECT_EQ(last.top, 5 * (row_h_ + 1));
}

// Scrolled to the bottom, the list stands on the last turn it shows (the turn list's last entry is
// the screen's own destination row): never on rows that are all hidden.
TEST_F(ManeuverList, ScrollingStopsAtTheLastTurnAndEndsFollowing) {
    auto list = make(5 * (row_h_ + 1));
    EXPECT_TRUE(list->IsFollowing());
    g.next = 2;
    list->Notify(15, 0);
    EXPECT_EQ(list->GetFirst(), 2);
    EXPECT_TRUE(list->IsFollowing());
    ::SendMessageW(list->GetSafeHwnd(), WM_VSCROLL, SB_BOTTOM, 0);
    EXPECT_EQ(list->GetFirst(), 3); // the entry before the turn list's last
    EXPECT_EQ(list->GetRow(0)->GetIndex(), 3);
    EXPECT_FALSE(list->GetRow(0)->IsHidden());
    for (std::size_t i = 1; i < list->GetRowCount(); ++i)
        EXPECT_TRUE(list->GetRow(i)->IsHidden());
    EXPECT_FALSE(list->IsFollowing());
    // No longer following: route events leave the list where the user put it.
    g.next = 1;
    list->Notify(16, 0);
    EXPECT_EQ(list->GetFirst(), 3);
    ::SendMessageW(list->GetSafeHwnd(), WM_VSCROLL, SB_LINEUP, 0);
    EXPECT_EQ(list->GetFirst(), 2);
    EXPECT_EQ(list->GetRow(0)->GetIndex(), 2);
    EXPECT_FALSE(list->GetRow(0)->IsHidden());
}

// A screen's scheme (black on white here) stays on the rows that are not approached.
TEST_F(ManeuverList, ARowKeepsTheColoursItIsGiven) {
    g.next = 1;
    CDP_ManeuverItemField row(2);
    row.SetColors(0x0E01);
    EXPECT_EQ(row.GetBackground(), palette(14));
    EXPECT_EQ(row.GetForeground(), palette(1));
    row.UpdateHighlight();
    EXPECT_EQ(row.GetBackground(), palette(14));
}

TEST_F(ManeuverList, TheApproachedRowIsSwappedAPressedOneShowsThePressColours) {
    g.next = 1;
    auto list = make(5 * (row_h_ + 1));
    const auto *current = list->GetRow(1);
    EXPECT_EQ(current->GetBackground(), palette(14));
    EXPECT_EQ(list->GetRow(0)->GetBackground(), palette(1));
    EXPECT_EQ(list->GetRow(2)->GetBackground(), palette(1));

    RECT r;
    current->GetWindowRect(&r);
    list->OnPenDown(r.left + 5, r.top + 5);
    EXPECT_EQ(current->GetBackground(), palette(8));
    list->OnTap(r.left + 5, r.top + 5);
    EXPECT_EQ(current->GetBackground(), palette(14));
    // The list passes the tap on to its parent: the turn-list position, not the route entry.
    MSG m;
    while (PeekMessageW(&m, list->GetSafeHwnd(), 0, 0, PM_REMOVE))
        DispatchMessageW(&m);
    ASSERT_TRUE(
        PeekMessageW(&m, parent_, CDP_WM_MANEUVER_CHOSEN, CDP_WM_MANEUVER_CHOSEN, PM_REMOVE));
    EXPECT_EQ(m.lParam, 1);
    // A lift over another row than the pressed one chooses nothing.
    RECT other;
    list->GetRow(2)->GetWindowRect(&other);
    list->OnPenDown(r.left + 5, r.top + 5);
    list->OnTap(other.left + 5, other.top + 5);
    while (PeekMessageW(&m, list->GetSafeHwnd(), 0, 0, PM_REMOVE))
        DispatchMessageW(&m);
    EXPECT_FALSE(
        PeekMessageW(&m, parent_, CDP_WM_MANEUVER_CHOSEN, CDP_WM_MANEUVER_CHOSEN, PM_REMOVE));
}

TEST_F(ManeuverList, StartTurnAndDestinationRows) {
    const struct Case {
        const char *name;
        std::uint16_t position;
        bool approaching;
        bool symbol;
        std::uint16_t bitmap;
        std::uint8_t mode;
        float value;
        bool arrival;
    } cases[] = {
        {"start", 0, false, true, 228, 1, 0.0f, false},
        {"turn", 2, false, false, 133, 6, 0.6f, true},
        {"destination", 4, false, false, 133, 1, -0.25f, true},
        {"destination close by", 4, true, true, 226, 1, -0.25f, true},
    };
    for (const Case &c : cases) {
        g.approaching = c.approaching;
        g.turns[4].distance = c.approaching ? 60.0f : 2000.0f;
        CDP_ManeuverItemField row(c.position);
        EXPECT_EQ(row.GetIndex(), c.position) << c.name;
        EXPECT_EQ(row.GetInstructionEntry(), c.position + 100) << c.name;
        EXPECT_EQ(row.ShowsSymbol(), c.symbol) << c.name;
        EXPECT_EQ(row.GetSymbol(), c.bitmap) << c.name;
        EXPECT_EQ(row.GetArrowMode(), c.mode) << c.name;
        if (!c.symbol) {
            EXPECT_FLOAT_EQ(row.GetArrowValue(), c.value) << c.name;
        }
        EXPECT_FLOAT_EQ(row.GetDistance(), g.turns[c.position].distance) << c.name;
        EXPECT_EQ(row.GetTimeToGo(), g.turns[c.position].time) << c.name;
        EXPECT_EQ(row.GetArrival(), c.arrival ? g.now + g.turns[c.position].time : 0x7FFFFFFFu)
            << c.name;
    }
    // Beyond the list a row shows the last entry; unknown measures show as missing.
    g.turns[4].known = false;
    g.approaching = false;
    CDP_ManeuverItemField beyond(CDP_NO_TURN);
    EXPECT_EQ(beyond.GetIndex(), 4);
    EXPECT_GE(beyond.GetDistance(), 9.9e24f);
    EXPECT_EQ(beyond.GetTimeToGo(), 0x7FFFFFFFu);
    // Without a route every row is empty with a plain arrow.
    g.kind = 0;
    CDP_ManeuverItemField none(2);
    EXPECT_EQ(none.GetInstructionEntry(), CDP_NO_TURN);
    EXPECT_EQ(none.GetArrowMode(), 6);
    EXPECT_GE(none.GetArrowValue(), 9.9e24f);
    EXPECT_FALSE(none.ShowsSymbol());
}

TEST_F(ManeuverList, RowPictures) {
    // The units and the clock of a fresh device, on UTC.
    sys_set_defaults();
    tessel::test::edit_settings([](sys_settings &set) {
        set.tz_offset = 0;
        set.dst_mode = SYS_DST_NEVER;
    });
    g.next = 2;
    const struct Case {
        const char *golden;
        std::uint16_t position;
    } cases[] = {{"cdp_maneuver_row_start", 0},
                 {"cdp_maneuver_row_turn", 2},
                 {"cdp_maneuver_row_destination", 4}};
    for (const Case &c : cases) {
        CDP_ManeuverItemField row(c.position);
        ASSERT_TRUE(row.CreateField({10, 10, 230, 10 + row_h_}, parent(), 3));
        UpdateWindow(row.GetSafeHwnd());
        EXPECT_GOLDEN(c.golden, fieldtest::crop(fieldtest::on_screen(row.GetSafeHwnd())));
    }
}

} // namespace
