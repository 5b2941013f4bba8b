// The navigation arrow field: the integer figure of each mode, the stem's lean, the half size of
// a cell, and the three modes as they are drawn.

#include "CDP/CDP_NaviField.h"
#include "field_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace {

using fieldtest::crop;
using fieldtest::on_screen;

constexpr std::uint16_t kNaviBlack = 1, kNaviWhite = 14;
// Passed as a value, this makes Figure return no polygons, and the last field drawn in
// ThreeModesDrawn uses it too.
constexpr float kNone = 1e25f;

// Pairs compare with == and gtest prints them, so a mismatch lists the coordinates of all thirteen
// points of the outline.
std::vector<std::pair<int, int>> points(const std::array<gfx_point, 13> &p) {
    std::vector<std::pair<int, int>> out;
    for (const gfx_point &q : p)
        out.emplace_back(q.x, q.y);
    return out;
}

TEST(NaviGeometry, HalfSizeOfACellLessItsMargin) {
    // Half of the shorter side less the margin: 30 / 2 - 3 = 12.
    EXPECT_EQ(CDP_NaviField::HalfSize({0, 0, 40, 30}, 3), 12);
    EXPECT_EQ(CDP_NaviField::HalfSize({10, 10, 42, 42}, 0), 16);
    // A margin as large as half the cell leaves nothing to draw in: 6 / 2 - 3 = 0.
    EXPECT_LE(CDP_NaviField::HalfSize({0, 0, 6, 6}, 3), 0);
}

TEST(NaviGeometry, StemLeansAgainstTheTurn) {
    // The lean has the opposite sign to the value and the same size for both turns. It does not
    // simply grow with the value: 1.0 gives -9, but 3.0, close to a half turn, only -1.
    const struct {
        float v;
        int lean;
    } cases[] = {
        {0.0f, 0}, {1.0f, -9}, {0.2f, -2}, {3.0f, -1}, {-1.0f, 9}, {-0.2f, 2}, {-3.0f, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CDP_NaviField::Lean(c.v), c.lean) << c.v;
}

TEST(NaviGeometry, PointerArrowUpInASquareOfTwelve) {
    // Size 12: tip 12, head base at 1 (head length 11), tail at -10, half widths 5, 2 and 2.
    const cdp_navi_figure f = CDP_NaviField::Figure(CDP_NAVI_POINTER, 0.0f, 12, 20, 15, 0, 0);
    EXPECT_EQ(f.flags, 0x0011);
    ASSERT_EQ(f.polygons.size(), 1u);
    // The centre is (20, 15) and y grows downwards, so the tip is at 15 - 12 = 3, the head base at
    // 15 - 1 = 14 and the tail at 15 + 10 = 25. The stem spans x = 20 ± 2 and the head 20 ± 5. The
    // outline starts and ends at (18, 14), and index 9 is the tip, which the later tests rely on.
    const std::vector<std::pair<int, int>> want = {{18, 14}, {18, 25}, {18, 25}, {20, 25}, {20, 25},
                                                   {22, 25}, {22, 25}, {22, 14}, {25, 14}, {20, 3},
                                                   {20, 3},  {15, 14}, {18, 14}};
    EXPECT_EQ(points(f.polygons[0]), want);
    // The joint sits at the middle of the tail.
    EXPECT_EQ(f.joints[0].x, 20);
    EXPECT_EQ(f.joints[0].y, 25);
    EXPECT_EQ(f.layers[0].circle, 1);
}

TEST(NaviGeometry, PointerTurnsClockwiseWithTheValue) {
    const cdp_navi_figure right =
        CDP_NaviField::Figure(CDP_NAVI_POINTER, std::numbers::pi_v<float> / 2, 12, 20, 15, 0, 0);
    const gfx_point tip = right.polygons[0][9];
    // A quarter turn takes the tip from 12 above the centre to 12 right of it: 20 + 12 = 32.
    EXPECT_EQ(tip.x, 32);
    // The cosine of a float pi / 2 is not exactly zero, so rounding may put the tip a pixel off
    // the centre line.
    EXPECT_NEAR(tip.y, 15, 1);
    const cdp_navi_figure found = CDP_NaviField::Figure(CDP_NAVI_FOUND, 0.0f, 12, 20, 15, 0, 0);
    EXPECT_EQ(found.polygons[0][9].y, 3); // 100 % of the size above the centre
}

TEST(NaviGeometry, NoValueDrawsOnlyTheBackground) {
    for (std::uint8_t mode : {CDP_NAVI_POINTER, CDP_NAVI_TURN, CDP_NAVI_FOUND}) {
        const cdp_navi_figure f = CDP_NaviField::Figure(mode, kNone, 12, 20, 15, 0, 0);
        // Figures with a value carry 0x0010 as well as 0x0001; without one only the first bit
        // goes, in each of the modes.
        EXPECT_EQ(f.flags & 0x0010, 0) << int(mode);
        EXPECT_EQ(f.flags & 0x0001, 1) << int(mode);
        EXPECT_TRUE(f.polygons.empty());
    }
}

TEST(NaviGeometry, TurnArrowStemReachesDownAndStaysInTheSquare) {
    for (float v : {1.0f, 0.2f, 3.0f, -1.0f, -3.0f, 0.0f}) {
        const int size = 16, cx = 50, cy = 50;
        const cdp_navi_figure f = CDP_NaviField::Figure(CDP_NAVI_TURN, v, size, cx, cy, 0, 0);
        // The stem comes first and the arrow second. The checks below index both, so the test
        // stops here if either is missing.
        ASSERT_EQ(f.polygons.size(), 2u) << v;
        EXPECT_EQ(f.flags, 0x6011);
        // The stem's layer carries the lean as its offset, while the circle belongs to the arrow's
        // layer.
        EXPECT_EQ(f.layers[0].offset, CDP_NaviField::Lean(v));
        EXPECT_EQ(f.layers[1].circle, 1);
        EXPECT_EQ(f.layers[0].circle, 0);
        // The stem's tail runs down towards the square's bottom edge.
        EXPECT_LE(f.polygons[0][3].y, cy + size) << v;
        // With the centre at 50 and size 16 the tail must end between y = 63 and 66, whatever the
        // lean.
        EXPECT_GE(f.polygons[0][3].y, cy + size - 3) << v;
        for (const auto &poly : f.polygons)
            for (const gfx_point &p : poly) {
                // One pixel of slack on each side allows for rounding of the turned points.
                EXPECT_GE(p.x, cx - size - 1) << v;
                EXPECT_LE(p.x, cx + size + 1) << v;
                EXPECT_GE(p.y, cy - size - 1) << v;
            }
    }
    // A right turn's arrow ends right of the stem, a left turn's left of it.
    const auto right = CDP_NaviField::Figure(CDP_NAVI_TURN, 1.0f, 16, 50, 50, 0, 0);
    const auto left = CDP_NaviField::Figure(CDP_NAVI_TURN, -1.0f, 16, 50, 50, 0, 0);
    EXPECT_GT(right.polygons[1][9].x, right.joints[1].x);
    EXPECT_LT(left.polygons[1][9].x, left.joints[1].x);
}

class NaviFields : public fieldtest::WhiteParentTest {
protected:
    NaviFields() : WhiteParentTest({0, 30, 240, 110}) {}
};

TEST_F(NaviFields, ThreeModesDrawn) {
    // The constructor takes the fixed mode; the second member reaches the field through SetMode
    // only when the fixed one is CDP_NAVI_NO_MODE.
    struct Case {
        std::uint8_t fixed;
        std::uint8_t mode;
        float value;
    } cases[] = {
        {CDP_NAVI_NO_MODE, CDP_NAVI_POINTER, 0.0f}, {CDP_NAVI_NO_MODE, CDP_NAVI_POINTER, 2.2f},
        {CDP_NAVI_NO_MODE, CDP_NAVI_TURN, 1.0f},    {CDP_NAVI_NO_MODE, CDP_NAVI_TURN, -2.6f},
        {CDP_NAVI_FOUND, CDP_NAVI_FOUND, -0.7f},    {CDP_NAVI_NO_MODE, CDP_NAVI_POINTER, kNone},
    };
    std::vector<std::unique_ptr<CDP_NaviField>> fields;
    // Six fields 38 wide at steps of 39 end at 2 + 5 * 39 + 38 = 235, inside the parent's 240.
    int x = 2;
    for (const Case &c : cases) {
        auto f = std::make_unique<CDP_NaviField>(c.fixed, cdp_color_word(kNaviBlack, kNaviWhite),
                                                 c.fixed == CDP_NAVI_FOUND ? 0 : 3);
        if (c.fixed == CDP_NAVI_NO_MODE)
            f->SetMode(c.mode);
        f->SetValue(c.value);
        ASSERT_TRUE(f->CreateField({x, 2, x + 38, 40}, parent(), 100));
        x += 39;
        // Moving the pointer leaves the field object at its address, and the vector keeps it alive
        // until the picture is taken.
        fields.push_back(std::move(f));
    }
    // The parent and then each field are painted at once, since the crop below reads the pixels
    // already on the screen.
    UpdateWindow(parent_);
    for (auto &f : fields)
        f->UpdateWindow();
    // All fields share top and bottom, so stretching the first one's rectangle to the last one's
    // right edge covers the whole row with its gaps.
    RECT all = on_screen(*fields.front());
    all.right = on_screen(*fields.back()).right;
    EXPECT_GOLDEN("cdp_navi_modes", crop(all));
}

} // namespace
