// The cells of the text list: the check box's geometry, and the found-item cells following the
// vehicle (distance kept for small moves of the reference, arrow while moving, heading text after
// a run of slow fixes) and the count of a result that stands for several items.

#include "CDP/CDP_FoundItemCells.h"
#include "CDP/CDP_ListCells.h"
#include "CDP/CDP_Searcher.h"
#include "CDP/CDP_Settings.h"
#include "CDP/CDP_TextListField.h"
#include "CDP/CDP_intf.h"
#include "NVM/nvm.h"
#include "field_fixture.h"
#include "support/golden.h"
#include "support/receiver/fix_standin.h"
#include "support/searcher/searcher.h"
#include "support/settings/settings.h"
#include "support/standin/navigation.h"

#include "gwe/window.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

namespace sd = tessel::test::standin;

constexpr std::uint16_t kCellOnWhite = 0x0E01;
constexpr std::uint16_t kCellBlack = 1, kCellWhite = 14;
// About 1 km north of the vehicle.
constexpr utl_pos_sc kHome{0x1C000000, 0x02000000};
constexpr utl_pos_sc kItem{0x1C000000 + 107173, 0x02000000};
constexpr std::int32_t kMetre = 107; // semicircles, near enough

utl_pos_sc north_of(utl_pos_sc p, std::int32_t metres) {
    return {p.lat + metres * kMetre, p.lon};
}

class ListCells : public fieldtest::WhiteParentTest {
protected:
    ListCells() : WhiteParentTest({0, 30, 240, 290}) {}
    void SetUp() override {
        WhiteParentTest::SetUp();
        nvm_init();
        settings_ = std::make_unique<tessel::test::Settings>();
        nav_.set_fix(sd::off_road(kHome, 0.0));
    }
    void TearDown() override {
        settings_.reset();
        nvm_term();
        WhiteParentTest::TearDown();
    }
    void move_to(utl_pos_sc p) { nav_.set_fix(sd::off_road(p, 0.0)); }
    void fix(float speed, bool track) {
        tessel::test::ReceiverFix f;
        f.fix_type = 4;
        f.speed_valid = true;
        f.speed = speed;
        f.track_valid = track;
        f.track = 0.5f;
        rx_.set(f);
    }

    sd::Navigation nav_;
    tessel::test::FixStandin rx_;
    std::unique_ptr<tessel::test::Settings> settings_;
};

TEST_F(ListCells, CheckBoxIsASquareInTheMiddleWithATickOfParallelStrokes) {
    // A content box of 15 x 21: the square is 15 wide, 3 pixels down, the tick 5 strokes.
    CDP_CheckItemField box(cdp_color_word(kCellBlack, kCellWhite), true);
    ASSERT_TRUE(box.CreateField({20, 20, 20 + 17, 20 + 23}, parent(), 1));
    UpdateWindow(box.GetSafeHwnd());
    const host::Image image = fieldtest::crop(fieldtest::on_screen(box.GetSafeHwnd()));
    EXPECT_GOLDEN("cdp_check_cell_ticked", image);
    // Nothing of the square above row 1 + 3 or below it.
    const auto row_blank = [&](int y) {
        for (int x = 0; x < image.width; ++x)
            if (image.at(x, y) != image.at(0, 0))
                return false;
        return true;
    };
    for (int y = 0; y < 4; ++y)
        EXPECT_TRUE(row_blank(y)) << y;
    EXPECT_FALSE(row_blank(4));
    EXPECT_FALSE(row_blank(18));
    for (int y = 19; y < image.height; ++y)
        EXPECT_TRUE(row_blank(y)) << y;

    // A check cell with a window of its own reports its toggle to the parent.
    box.OnPenDown(3, 3);
    EXPECT_FALSE(box.IsChecked());
    MSG m;
    ASSERT_TRUE(PeekMessageW(&m, parent_, CDP_WM_CHECK_TOGGLED, CDP_WM_CHECK_TOGGLED, PM_REMOVE));
    EXPECT_EQ(m.wParam, reinterpret_cast<WPARAM>(box.GetSafeHwnd()));
}

TEST_F(ListCells, DistanceKeepsItsValueUntilTheReferenceMovesAbout100Metres) {
    CDP_DistanceItemField cell(&kItem, 0x22, kCellOnWhite);
    const float start = cell.GetValue();
    EXPECT_NEAR(start, 1000.0f, 5.0f);
    const struct Step {
        std::int32_t metres; // north of home
        bool recomputed;
    } steps[] = {{50, false}, {-50, false}, {200, true}, {230, false}, {0, true}};
    float last = start;
    for (const Step &s : steps) {
        move_to(north_of(kHome, s.metres));
        cell.Notify(CDP_EVT_NEW_FIX, 0);
        if (s.recomputed)
            EXPECT_NE(cell.GetValue(), last) << s.metres;
        else
            EXPECT_EQ(cell.GetValue(), last) << s.metres;
        last = cell.GetValue();
    }
    // A move across half the globe is no overflow: the distance is recomputed.
    move_to({static_cast<mth_binary_angle>(kHome.lat - 0x60000000), kHome.lon + 0x70000000});
    cell.Notify(CDP_EVT_FIX_STATE, 0);
    EXPECT_GT(cell.GetValue(), 5.0e6f);

    // Near the map pointer the vehicle's moves do not count.
    cdp_set_find_near_mode(1);
    const float pointer = cell.GetValue();
    move_to(kHome);
    cell.Notify(CDP_EVT_NEW_FIX, 0);
    EXPECT_EQ(cell.GetValue(), pointer);
}

TEST_F(ListCells, DirectionShowsAnArrowWhileMovingAndTheHeadingAfter30SlowFixes) {
    fix(0.0f, true);
    CDP_DirectionItemField cell(&kItem, 0x02, kCellOnWhite);
    ASSERT_TRUE(cell.CreateField({10, 10, 60, 29}, parent(), 1));
    // A new cell shows the text until the receiver first moves.
    EXPECT_FALSE(cell.ShowsArrow());
    EXPECT_EQ(cell.HeadingText().Text(), "N");
    fix(1.0f, true);
    cell.Notify(CDP_EVT_NEW_FIX, 0);
    ASSERT_TRUE(cell.ShowsArrow());
    // The arrow turns by the bearing less the track.
    EXPECT_NEAR(cell.Arrow().GetValue(), -0.5f, 1e-3f);
    fix(0.1f, true);
    for (int i = 1; i <= 29; ++i) {
        cell.Notify(CDP_EVT_NEW_FIX, 0);
        ASSERT_TRUE(cell.ShowsArrow()) << i;
    }
    cell.Notify(CDP_EVT_NEW_FIX, 0);
    EXPECT_FALSE(cell.ShowsArrow());

    // Without a track there is no arrow, however fast.
    fix(5.0f, false);
    cell.Notify(CDP_EVT_NEW_FIX, 0);
    EXPECT_FALSE(cell.ShowsArrow());
    // Near the map pointer always the text.
    cdp_set_find_near_mode(1);
    fix(5.0f, true);
    cell.Update();
    EXPECT_FALSE(cell.ShowsArrow());
}

TEST_F(ListCells, AResultForSeveralItemsShowsItsCountInPlaceOfDistanceAndDirection) {
    auto results = tessel::test::numbered_results(2, "Fuel");
    results[0].pos = kItem;
    results[1].pos = kItem;
    results[1].item_count = 5;
    tessel::test::TableSearcher searcher(results, true);
    CDP_TextListField list(0x202, kCellOnWhite, 1);
    list.AddColumn(CDP_LIST_TEXT, false);
    list.AddColumn(CDP_LIST_FOUND_ITEM, false);
    ASSERT_TRUE(list.CreateField({0, 0, 200, 100}, parent(), 1));
    list.SetSearcher(&searcher, 0);
    EXPECT_EQ(list.GetRowHeight(), 19u);
    ASSERT_EQ(list.GetRowCount(), 2u);
    const auto *single = list.GetCell(0, 1);
    const auto *count = static_cast<CDP_TextField *>(list.GetCell(1, 3));
    EXPECT_FALSE(single->IsHidden());
    EXPECT_TRUE(list.GetCell(0, 3)->IsHidden());
    EXPECT_TRUE(list.GetCell(1, 1)->IsHidden());
    EXPECT_TRUE(list.GetCell(1, 2)->IsHidden());
    EXPECT_FALSE(count->IsHidden());
    EXPECT_EQ(count->Text(), "5 Found");
    RECT a, b;
    list.GetCell(0, 0)->GetWindowRect(&a);
    list.GetCell(1, 0)->GetWindowRect(&b);
    EXPECT_EQ(a.right - a.left, b.right - b.left);
    EXPECT_GT(a.right - a.left, 0);
    // The distance cell was given the result's position.
    EXPECT_NEAR(static_cast<const CDP_DistanceItemField *>(list.GetCell(0, 2))->GetValue(), 1000.0f,
                5.0f);
}

} // namespace
